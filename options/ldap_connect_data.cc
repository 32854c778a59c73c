/*
 * Keeps one LDAP directory entry in memory and moves it to and from its XML element. Loading goes
 * through clear() and then fills the fields straight from the attributes, while saving reads
 * whatever entry it is given through that entry's getters. The password goes one way: from an
 * element into memory, never back.
 */
#include "options/ldap_connect_data.h"

#include "core/zt_exception.h"
#include "options/option_helpers.h"
#include "options/option_xml.h"

ZtPtr<LdapConnectData> LdapConnectData::create() {
    return ZtPtr<LdapConnectData>(ztNew<LdapConnectData>());
}

ZtObject* LdapConnectData::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_LDAP_CONNECT_DATA:
        case ZT_IID_CERT_STORE_DATA:
        case ZT_CID_LDAP_CONNECT_DATA: return this;
        default: return nullptr;
    }
}

void LdapConnectData::getLogin(ZtString& user, ZtSimpleSecureString& password) {
    user = user_;
    password = password_;
}

void LdapConnectData::setLogin(const wchar_t* user, const wchar_t* password) {
    // Copied first: the new values may point into the old ones.
    ZtSimpleSecureString newUser(user ? user : L"");
    ZtSimpleSecureString newPassword(password ? password : L"");
    // The old login is dropped before the new one goes in. Null and empty arguments both end as
    // empty strings.
    user_.release();
    password_.release();
    user_ = newUser;
    password_ = newPassword;
}

void LdapConnectData::clear() {
    name_.truncate(0);
    description_.truncate(0);
    server_.truncate(0);
    // Loading starts from this state, so an element without `port` ends up with 389 and not 0.
    port_ = kDefaultPort;
    user_.release();
    password_.release();
    base_.truncate(0);
    timeout_ = 0;
    flags_ = ZT_CERT_STORE_ENTRY_SEARCHED;
    connectFlags_ = 0;
}

void LdapConnectData::loadXML(ZtXMLElement* element, u32 form) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    clear();
    OptionXML::readText(element, "name", name_);
    OptionXML::readText(element, "description", description_);
    OptionXML::readU32(element, "flags", flags_);
    OptionXML::readText(element, "server", server_);
    // Filled directly and not through setPort(), which would turn 0 into 389.
    OptionXML::readU32(element, "port", port_);
    OptionXML::readText(element, "user", user_);
    // Older files hold the password scrambled; it is taken into wiped memory only.
    if (const char* scrambled = element->getAttributeValue("password"))
        ztDescrambleString(password_, scrambled, form);
    OptionXML::readText(element, "base", base_);
    OptionXML::readU32(element, "timeout", timeout_);
    OptionXML::readU32(element, "connect_flags", connectFlags_);
}

void LdapConnectData::saveXML(ZtXMLElement* element, ZtLdapConnectData* entry) {
    if (!element || !entry) throw ZtException(ZT_E_BAD_ARGUMENT);
    // getLogin() hands out both parts at once, so the password needs a place here although only
    // the user is written.
    ZtString user;
    ZtSimpleSecureString password;
    entry->getLogin(user, password);
    OptionXML::writeText(element, "name", entry->getName());
    OptionXML::writeText(element, "description", entry->getDescription());
    OptionXML::writeHex(element, "flags", entry->getFlags());
    OptionXML::writeText(element, "server", entry->getServer());
    OptionXML::writeDecimal(element, "port", entry->getPort());
    OptionXML::writeText(element, "user", user.c_str());
    // An element loaded from an older file may still carry this attribute, and writing the others
    // would leave it there.
    element->removeAttribute("password");
    OptionXML::writeText(element, "base", entry->getBase());
    OptionXML::writeDecimal(element, "timeout", entry->getTimeout());
    OptionXML::writeDecimal(element, "connect_flags", entry->getConnectFlags());
}
