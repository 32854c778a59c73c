/*
 * Holds an ordered list of certificate store entries, local and LDAP, with flag bits that record
 * which built-in directories are dropped, and carries both to and from a cert_config XML element.
 * reset builds the default list, loadXML rebuilds it from a document and fills in built-in
 * directories that are neither present nor dropped, and setFlags adds or removes them on a live
 * list. Built-in directories are recognised by server through the hosts given at construction. The
 * member local_ and its place in the list share one object, so a change through either shows in
 * both.
 */
#include "options/cert_config_data.h"

#include <algorithm>
#include <deque>
#include <string>

#include "core/zt_exception.h"
#include "options/option_xml.h"

namespace {

constexpr u32 kFormatted = 1;

// Gives the drop flag that governs an entry, or 0 when none does. A directory on a former host
// counts as the global one, so dropping the global directory takes it away too.
u32 removeFlag(ZtCertStoreData* entry, const DirectoryHosts& hosts) {
    if (!entry || entry->getType() != ZT_CERT_STORE_ENTRY_LDAP) return 0;
    auto* ldap = ztGetInterface<LdapConnectData>(entry, ZT_CID_LDAP_CONNECT_DATA);
    if (!ldap) return 0;
    const wchar_t* server = ldap->getServer();
    if (DirectoryHosts::names(server, hosts.builtIn) || DirectoryHosts::names(server, hosts.former))
        return ZT_CERT_CONFIG_DROP_GLOBAL;
    if (DirectoryHosts::names(server, hosts.authority)) return ZT_CERT_CONFIG_DROP_AUTHORITY;
    return 0;
}

// The first element named `cert_config` in the document, searched breadth first (a declaration
// holds the rest of a file).
ZtPtr<ZtXMLElement> findConfig(ZtXMLElement* document) {
    std::deque<ZtPtr<ZtXMLElement>> todo{ZtPtr<ZtXMLElement>(document)};
    while (!todo.empty()) {
        ZtPtr<ZtXMLElement> element = todo.front();
        todo.pop_front();
        if (OptionXML::isNamed(element.get(), "cert_config")) return element;
        // Children go to the back of the queue, so one depth is finished before the next begins,
        // and a shallow match wins over a deeper one that stands earlier in the text.
        for (u32 i = 0; i < element->getElementCount(); ++i) todo.push_back(element->getElement(i));
    }
    return nullptr;
}

}  // namespace

ZtPtr<CertConfigData> CertConfigData::create(ZT_OPTION_TYPE type, u32 productId, u64 productFlags,
                                             const DirectoryHosts& hosts) {
    return ZtPtr<CertConfigData>(ztNew<CertConfigData>(type, productId, productFlags, hosts));
}

CertConfigData::CertConfigData(ZT_OPTION_TYPE type, u32 productId, u64 productFlags,
                               const DirectoryHosts& hosts)
    : optionType_(type), productId_(productId), productFlags_(productFlags), hosts_(hosts) {
    // reset reads productFlags_ and hosts_, so it can run only after the initializers above.
    reset();
}

ZtObject* CertConfigData::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_PERSIST_MEMORY:
        case ZT_IID_CERT_CONFIG_DATA:
        case ZT_CID_CERT_CONFIG_DATA: return this;
        default: return nullptr;
    }
}

ZtPtr<LdapConnectData> CertConfigData::createComodoStore() const {
    // Without a configured host there is no such directory; callers take the null as nothing to
    // add.
    if (hosts_.builtIn.isEmpty()) return nullptr;
    ZtPtr<LdapConnectData> entry = LdapConnectData::create();
    entry->setName(kGlobalDirectoryName);
    entry->setDescription(kGlobalDirectoryDescription);
    entry->setServer(hosts_.builtIn.c_str());
    entry->setBase(hosts_.builtInBase.c_str());
    entry->setPort(LdapConnectData::kDefaultPort);
    entry->setConnectFlags(1);
    // The entry starts without the searched flag. reset and loadXML set it afterwards, while
    // setFlags appends the entry as it is.
    entry->setFlags(0);
    return entry;
}

ZtPtr<LdapConnectData> CertConfigData::createVerisignStore() const {
    if (hosts_.authority.isEmpty()) return nullptr;
    ZtPtr<LdapConnectData> entry = LdapConnectData::create();
    entry->setName(kAuthorityDirectoryName);
    entry->setDescription(kAuthorityDirectoryDescription);
    entry->setServer(hosts_.authority.c_str());
    entry->setPort(LdapConnectData::kDefaultPort);
    entry->setConnectFlags(1);
    entry->setFlags(0);
    return entry;
}

void CertConfigData::ensureLocal() {
    // The object is made once and kept, so reset puts the same local entry back in the list with
    // the settings it has by then.
    if (!local_) local_ = CertStoreLocalData::create();
}

void CertConfigData::append(ZtCertStoreData* entry) {
    try {
        // Allocation failure is turned into the engine's exception, the type that callers handle
        // for the other errors here.
        entries_.emplace_back(entry);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

void CertConfigData::clear() {
    dropBits_ = 0;
    entries_.clear();
}

void CertConfigData::reset() {
    clear();
    ensureLocal();
    append(local_.get());
    // Outside the desktop product the default list is the local store alone.
    if (!isDesktop()) return;
    if (ZtPtr<LdapConnectData> global = createComodoStore()) {
        global->setFlags(ZT_CERT_STORE_ENTRY_SEARCHED);
        append(global.get());
    }
    if (productFlags_ & kProductOtherDirectories) {
        if (ZtPtr<LdapConnectData> authority = createVerisignStore()) append(authority.get());
    }
}

void CertConfigData::setFlags(u32 flags) {
    const u32 old = dropBits_;
    dropBits_ = flags;
    const u32 builtIns = ZT_CERT_CONFIG_DROP_GLOBAL | ZT_CERT_CONFIG_DROP_AUTHORITY;
    // Only a change of the two built-in bits touches the list. Setting the global bit on a clear
    // value leaves that bit in the XOR, so the code goes on; other bits are just stored.
    if (((old ^ flags) & builtIns) == 0) return;
    u32 kept = 0;  // the remove flags of the entries that stay
    std::erase_if(entries_, [&](const ZtPtr<ZtCertStoreData>& entry) {
        u32 value = removeFlag(entry.get(), hosts_);
        if (value & flags) return true;
        // Gathering the flags of the entries that stay keeps the steps below from adding a
        // directory that is still in the list.
        kept |= value;
        return false;
    });
    // A directory returns when its drop bit is clear and no remaining entry stands for it. It goes
    // to the end of the list, not to its earlier place, and with the default settings.
    if (!(flags & ZT_CERT_CONFIG_DROP_GLOBAL) && !(kept & ZT_CERT_CONFIG_DROP_GLOBAL)) {
        if (ZtPtr<LdapConnectData> global = createComodoStore()) append(global.get());
    }
    if (!(flags & ZT_CERT_CONFIG_DROP_AUTHORITY) && !(kept & ZT_CERT_CONFIG_DROP_AUTHORITY)) {
        if (ZtPtr<LdapConnectData> authority = createVerisignStore()) append(authority.get());
    }
}

ZtPtr<ZtCertStoreData> CertConfigData::createStore(const wchar_t* name,
                                                   ZT_CERT_STORE_ENTRY_TYPE type) {
    ZtPtr<ZtCertStoreData> entry;
    if (type == ZT_CERT_STORE_ENTRY_LDAP)
        entry = LdapConnectData::create();
    else if (type == ZT_CERT_STORE_ENTRY_LOCAL)
        entry = CertStoreLocalData::create();
    else
        throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!entry) throw ZtException(ZT_E_NO_OBJECT);
    // The new entry is not in the list yet; the caller hands it to addStore for that.
    entry->setName(name);
    return entry;
}

void CertConfigData::addStore(ZtCertStoreData* entry, u32 index) {
    if (!entry) throw ZtException(ZT_E_BAD_ARGUMENT);
    // An index at or past the end appends. With three entries, index 1 puts the new one between
    // the first and the second, and index 3 or 100 puts it last.
    if (index < entries_.size()) {
        try {
            entries_.emplace(entries_.begin() + index, entry);
        } catch (const std::bad_alloc&) {
            throw ZtException(ZT_E_OUT_OF_MEMORY);
        }
    } else {
        append(entry);
    }
}

ZtPtr<ZtCertStoreData> CertConfigData::findStore(const wchar_t* name, ZT_CERT_STORE_ENTRY_TYPE type,
                                                 u32* index) {
    for (u32 i = 0; i < entries_.size(); ++i) {
        ZtCertStoreData* entry = entries_[i].get();
        if (!entry || entry->getType() != type) continue;
        // A null name is looked up as the empty name. `index` is written only on a match, so the
        // caller's value survives a miss.
        if (ZtString::compare(entry->getName(), name ? name : L"") != 0) continue;
        if (index) *index = i;
        return ZtPtr<ZtCertStoreData>(entry);
    }
    return nullptr;
}

ZtPtr<ZtCertStoreData> CertConfigData::getStore(u32 index) {
    if (index >= entries_.size()) throw ZtException(ZT_E_BAD_ARGUMENT);
    return entries_[index];
}

// Compares object identity, not name or server, and takes out the first occurrence. The drop bits
// stay as they are, so on the desktop a built-in directory removed this way comes back after a
// save and load unless its drop bit is set as well.
bool CertConfigData::removeStore(ZtCertStoreData* entry) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const ZtPtr<ZtCertStoreData>& e) { return e.get() == entry; });
    if (!entry || it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

bool CertConfigData::loadXML(ZtXMLElement* element, u32 form) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    clear();
    ensureLocal();
    // Has to follow clear, which zeroes dropBits_. The bits are read before the children because
    // they decide which of those are kept.
    dropBits_ = element->getAttributeUINT32("flags", 0);
    const bool dropGlobal = dropBits_ & ZT_CERT_CONFIG_DROP_GLOBAL;
    const bool dropAuthority = dropBits_ & ZT_CERT_CONFIG_DROP_AUTHORITY;
    const bool others = productFlags_ & kProductOtherDirectories;
    bool globalSeen = false, authoritySeen = false, localSeen = false;

    const u32 count = element->getElementCount();
    for (u32 i = 0; i < count; ++i) {
        ZtPtr<ZtXMLElement> child = element->getElement(i);
        if (!child) throw ZtException(ZT_E_NO_OBJECT);
        if (OptionXML::isNamed(child.get(), "local_store")) {
            // One local entry: a document with several local stores keeps the last one's
            // settings at the place of the first.
            local_->loadXML(child.get(), form);
            // The entry joins the list only once, at the first local_store, since a second append
            // would list the same object twice.
            if (!localSeen) append(local_.get());
            localSeen = true;
            continue;
        }
        // Elements of other names are skipped rather than refused.
        if (!OptionXML::isNamed(child.get(), "ldap_connect")) continue;
        ZtPtr<LdapConnectData> entry = LdapConnectData::create();
        entry->loadXML(child.get(), form);
        // Outside the desktop product directories are kept as read, without matching them to the
        // built-in hosts, and only when the product flag allows other directories.
        if (!isDesktop()) {
            if (others) append(entry.get());
            continue;
        }
        const wchar_t* server = entry->getServer();
        if (DirectoryHosts::names(server, hosts_.builtIn)) {
            if (!dropGlobal) append(entry.get());
            globalSeen = true;
        } else if (DirectoryHosts::names(server, hosts_.former)) {
            // A directory saved under a former host keeps its other settings and gets the current
            // host. If the global directory was already seen, the old entry is left out, so the
            // move does not make a second one.
            if (!dropGlobal && !globalSeen) {
                entry->setServer(hosts_.builtIn.c_str());
                append(entry.get());
            }
            globalSeen = true;
        } else if (!others) {
            // Without product flag 0x20 only the built-in global directory exists.
        } else if (DirectoryHosts::names(server, hosts_.authority)) {
            if (!dropAuthority) append(entry.get());
            authoritySeen = true;
        } else {
            append(entry.get());
        }
    }
    // A document without a local_store element still gives a local entry, placed after the
    // directories that were read.
    if (!localSeen) append(local_.get());
    if (isDesktop()) {
        // A global directory that is missing but not marked as dropped is filled in; the drop bit
        // is thus what makes its absence last.
        if (!globalSeen && !dropGlobal) {
            if (ZtPtr<LdapConnectData> global = createComodoStore()) {
                global->setFlags(ZT_CERT_STORE_ENTRY_SEARCHED);
                append(global.get());
            }
        }
        if (!authoritySeen && others && !dropAuthority) {
            if (ZtPtr<LdapConnectData> authority = createVerisignStore()) append(authority.get());
        }
    }
    return true;
}

void CertConfigData::saveXML(ZtXMLElement* element, u32 /*form*/) const {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    OptionXML::writeHex(element, "flags", dropBits_);
    // The loop below adds a new element for each entry, so those of an earlier save into the same
    // element have to go first.
    element->removeElement("ldap_connect");
    element->removeElement("local_store");
    for (const ZtPtr<ZtCertStoreData>& entry : entries_) {
        if (!entry) throw ZtException(ZT_E_NO_OBJECT);
        if (entry->getType() == ZT_CERT_STORE_ENTRY_LOCAL) {
            // Entries are written through their interface rather than the concrete class, so one
            // that addStore took from another implementation can be saved too.
            auto* local =
                ztGetInterface<ZtCertStoreLocalData>(entry.get(), ZT_IID_CERT_STORE_LOCAL_DATA);
            if (local)
                CertStoreLocalData::saveXML(element->addElement("local_store", false).get(), local);
        } else if (entry->getType() == ZT_CERT_STORE_ENTRY_LDAP) {
            auto* ldap = ztGetInterface<ZtLdapConnectData>(entry.get(), ZT_IID_LDAP_CONNECT_DATA);
            if (ldap)
                LdapConnectData::saveXML(element->addElement("ldap_connect", false).get(), ldap);
        }
    }
}

// The size comes from a save without a buffer, so it costs the building of the whole document.
u32 CertConfigData::sizeMax(u32 form) const { return save(nullptr, 0, form); }

u32 CertConfigData::save(void* buffer, u32 size, u32 form) const {
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> element = document->addElement("cert_config", false);
    if (!element) throw ZtException(ZT_E_NO_OBJECT);
    saveXML(element.get(), form);
    // The element is written without the document around it; load finds it at whatever depth it
    // stands.
    return element->save(buffer, size, kFormatted);
}

u32 CertConfigData::load(const void* text, u32 length, u32 form) {
    if (!text || length == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The text need not be terminated: parse a terminated copy of exactly `length` bytes.
    std::string copy(static_cast<const char*>(text), length);
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(copy.c_str());
    if (!document) return 0;
    ZtPtr<ZtXMLElement> element = findConfig(document.get());
    // Nothing has been changed by this point, because loadXML is what clears the list; a result of
    // 0 means the former settings still hold.
    if (!element) return 0;
    loadXML(element.get(), form);
    return length;
}

u32 CertConfigData::removeFlagOf(ZtCertStoreData* entry) const { return removeFlag(entry, hosts_); }

// Tells whether an entry is something other than the local store or an unrenamed built-in
// directory. With anyDirectory each LDAP entry counts as custom, the built-in ones included.
bool CertConfigData::isCustomStore(ZtCertStoreData* entry, bool anyDirectory) const {
    if (!entry || entry->getType() == ZT_CERT_STORE_ENTRY_LOCAL) return false;
    if (entry->getType() != ZT_CERT_STORE_ENTRY_LDAP) return true;
    auto* ldap = ztGetInterface<ZtLdapConnectData>(entry, ZT_IID_LDAP_CONNECT_DATA);
    if (anyDirectory || !ldap) return true;
    const wchar_t* name = ldap->getName();
    const wchar_t* server = ldap->getServer();
    // Name and server must both match: an entry on the built-in host under another name is custom,
    // and so is one with the built-in name on another host.
    if (ZtString::compare(name, kGlobalDirectoryName) == 0 &&
        DirectoryHosts::names(server, hosts_.builtIn))
        return false;
    if (ZtString::compare(name, kAuthorityDirectoryName) == 0 &&
        DirectoryHosts::names(server, hosts_.authority))
        return false;
    return true;
}

// Works without a CertConfigData, so it judges by the configured hosts, which can differ from
// those an object was created with; removeFlagOf uses the object's own.
u32 ztGetRemoveFlagStoreLDAP(ZtCertStoreData* entry) {
    return removeFlag(entry, DirectoryHosts::configured());
}
