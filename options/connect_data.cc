/*
 * Moves the FTP and mail settings between their records and XML elements. Each load first resets
 * the record and then reads what the element has, so nothing from an earlier load remains. Each
 * save writes the plain fields and strips the secrets, so loading an element and saving to it
 * again removes its stored password. Neither record remembers the element, so the caller passes it
 * each time.
 */
#include "options/connect_data.h"

#include "api/zt_option_data.h"
#include "core/zt_exception.h"
#include "options/option_xml.h"

namespace {

// Overwrites the characters before the string gives them up.
void wipe(ZtString& s) {
    // A string without capacity has no characters to overwrite, so its buffer is not asked for.
    if (s.getCapacity() > 0) {
        wchar_t* p = s.getBuffer();
        for (u32 i = 0; i < s.getLength(); ++i) p[i] = 0;
    }
    s.release();
}

}  // namespace

ZtObject* FtpConnectData::getInterface(u32 id) {
    return id == ZT_CID_FTP_CONNECT_DATA ? this : nullptr;
}

// Runs in the constructor and at the start of each load, so it has to cope with strings that are
// still empty as well as with old credentials. Those are overwritten, while server and path are
// just released.
void FtpConnectData::reset() {
    server.release();
    wipe(user);
    wipe(password);
    wipe(authentication);
    remotePath.release();
    flags = 0;
    timeout = kDefaultTimeout;
}

bool FtpConnectData::loadXML(ZtXMLElement* element, u32 loadFlags) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Makes the defaults stand for absent attributes: an element without `timeout` loads as 3000,
    // even if the record held another value before.
    reset();
    OptionXML::readU32(element, "flags", flags);
    OptionXML::readText(element, "server", server);
    OptionXML::readText(element, "user", user);
    OptionXML::readScrambled(element, "password", password, loadFlags);
    OptionXML::readScrambled(element, "auth", authentication, loadFlags);
    OptionXML::readText(element, "remote_path", remotePath);
    OptionXML::readU32(element, "timeout", timeout);
    return true;
}

void FtpConnectData::saveXML(ZtXMLElement* element, u32 /*flags*/) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    OptionXML::writeHex(element, "flags", flags);
    OptionXML::writeText(element, "server", server.c_str());
    OptionXML::writeText(element, "user", user.c_str());
    // Secrets stay out of the file, even scrambled; an older file's are dropped on saving.
    element->removeAttribute("password");
    element->removeAttribute("auth");
    OptionXML::writeText(element, "remote_path", remotePath.c_str());
    OptionXML::writeDecimal(element, "timeout", timeout);
}

ZtObject* MailConnectData::getInterface(u32 id) {
    return id == ZT_CID_MAIL_CONNECT_DATA ? this : nullptr;
}

void MailConnectData::reset() {
    server.release();
    wipe(user);
    wipe(password);
    // Loading appends to these lists, so without the clearing a second load would put its
    // addresses behind those of the first.
    to.clear();
    cc.clear();
    bcc.clear();
    from.release();
    replyTo.release();
    subject.release();
    body.release();
    flags = 0;
}

bool MailConnectData::loadXML(ZtXMLElement* element, u32 loadFlags) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    reset();
    OptionXML::readU32(element, "flags", flags);
    OptionXML::readText(element, "server", server);
    OptionXML::readText(element, "user", user);
    OptionXML::readScrambled(element, "password", password, loadFlags);
    const u32 count = element->getElementCount();
    for (u32 i = 0; i < count; ++i) {
        ZtPtr<ZtXMLElement> child = element->getElement(i);
        // A child that cannot be used is skipped, and the rest of the element is still read.
        if (!child || !child->getName()) continue;
        // Stays null for a child that is not an address, which sends it on to the `subject` and
        // `body` tests below.
        std::vector<ZtString>* list = nullptr;
        if (OptionXML::isNamed(child.get(), "to"))
            list = &to;
        else if (OptionXML::isNamed(child.get(), "cc"))
            list = &cc;
        else if (OptionXML::isNamed(child.get(), "bcc"))
            list = &bcc;
        const char* text = child->getText();
        if (list) {
            // Empty addresses are left out. The limit holds for each list on its own: of 5000 `to`
            // children the first 4096 are kept, and `cc` can still take its own 4096.
            if (text && *text && list->size() < kMaxAddresses) {
                ZtString address;
                ztDecodeUTF8(address, text);
                list->push_back(std::move(address));
            }
        } else if (OptionXML::isNamed(child.get(), "subject")) {
            ztDecodeUTF8(subject, text);
        } else if (OptionXML::isNamed(child.get(), "body")) {
            ztDecodeUTF8(body, text);
        }
    }
    OptionXML::readText(element, "from", from);
    OptionXML::readText(element, "reply_to", replyTo);
    return true;
}

void MailConnectData::saveXML(ZtXMLElement* element, u32 /*flags*/) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    OptionXML::writeHex(element, "flags", flags);
    OptionXML::writeText(element, "server", server.c_str());
    OptionXML::writeText(element, "user", user.c_str());
    element->removeAttribute("password");
    // The address children are written anew below, so the old ones must go first; otherwise two
    // loaded `to` addresses would be four after saving to the same element.
    element->removeElement("to");
    element->removeElement("cc");
    element->removeElement("bcc");
    auto add = [element](const char* name, const std::vector<ZtString>& list) {
        for (const ZtString& address : list) {
            ZtPtr<ZtXMLElement> child = element->addElement(name, false);
            // Fails the whole save instead of silently losing an address.
            if (!child) throw ZtException(ZT_E_NO_OBJECT);
            child->setText(address.toUtf8().c_str());
        }
    };
    add("to", to);
    add("cc", cc);
    add("bcc", bcc);
    OptionXML::writeText(element, "from", from.c_str());
    OptionXML::writeText(element, "reply_to", replyTo.c_str());
    // Subject and body are child elements, unlike `from` and `reply_to`, because that is where
    // loadXML looks for them.
    OptionXML::writeChildText(element, "subject", subject.c_str());
    OptionXML::writeChildText(element, "body", body.c_str());
}
