// CertConfigData: the certificate-store configuration of a common option set (see
// api/zt_cert_config_data.h): the ordered entries where recipients' certificates are looked for,
// the drop bits of the built-in directories, and its XML element `cert_config` (attribute `flags`,
// the drop bits as "0x%x"; one child per entry in list order, `local_store` or `ldap_connect`).
//
// The local entry is one object made once and kept across reset and loading. A desktop
// configuration always offers the built-in global directory, and with product flag 0x20 the
// outside authority's directory, unless the drop bits remove them; their hosts come from
// directory_hosts.h and a host left empty offers nothing. Loading moves entries that name the
// former host of the global directory to its current host.
#pragma once

#include <vector>

#include "api/zt_cert_config_data.h"
#include "api/zt_option_data.h"
#include "core/xml_document.h"
#include "core/zt_obj_base.h"
#include "options/cert_store_local_data.h"
#include "options/directory_hosts.h"
#include "options/ldap_connect_data.h"

class CertConfigData : public ZtObjectImpl<ZtCertConfigData> {
public:
    // The entry names of the built-in directories.
    static constexpr const wchar_t* kGlobalDirectoryName = L"Cindervox Global Directory";
    static constexpr const wchar_t* kGlobalDirectoryDescription =
        L"Cindervox Global Directory LDAP";
    static constexpr const wchar_t* kAuthorityDirectoryName = L"VeriSign";
    static constexpr const wchar_t* kAuthorityDirectoryDescription = L"VeriSign public LDAP";
    // Product flag: directories other than the built-in global one may exist.
    static constexpr u64 kProductOtherDirectories = 0x20;

    // A configuration in its reset state.
    static ZtPtr<CertConfigData> create(ZT_OPTION_TYPE type, u32 productId, u64 productFlags,
                                        const DirectoryHosts& hosts = DirectoryHosts::configured());

    CertConfigData(ZT_OPTION_TYPE type, u32 productId, u64 productFlags,
                   const DirectoryHosts& hosts);

    // 35, 2013 and 2114: the configuration.
    ZtObject* getInterface(u32 id) override;

    u32 getFlags() override { return dropBits_; }
    void setFlags(u32 flags) override;
    ZtPtr<ZtCertStoreData> createStore(const wchar_t* name, ZT_CERT_STORE_ENTRY_TYPE type) override;
    void addStore(ZtCertStoreData* entry, u32 index) override;
    ZtPtr<ZtCertStoreData> findStore(const wchar_t* name, ZT_CERT_STORE_ENTRY_TYPE type,
                                     u32* index) override;
    u32 getStoreCount() override { return static_cast<u32>(entries_.size()); }
    ZtPtr<ZtCertStoreData> getStore(u32 index) override;
    bool removeStore(ZtCertStoreData* entry) override;
    void clearStoreList() override { entries_.clear(); }
    void reset() override;

    // The `cert_config` element as stand-alone XML text (formatted).
    u32 sizeMax(u32 form) const override;
    // Null text or length 0: 104. Text that does not parse, or holds no `cert_config` element,
    // changes nothing and answers 0; otherwise the element is loaded and the answer is `length`.
    u32 load(const void* text, u32 length, u32 form) override;
    u32 save(void* buffer, u32 size, u32 form) const override;

    // Drop bits 0 and no entries.
    void clear();
    // Rebuilds the configuration from a `cert_config` element (`form` is handed to the entries).
    // Null: 104.
    bool loadXML(ZtXMLElement* element, u32 form);
    // Writes the configuration into `element`, replacing its entry children. Null: 104.
    void saveXML(ZtXMLElement* element, u32 form) const;

    // 1 for an LDAP entry naming the global directory's host (or its former host), 2 for one
    // naming the authority's host, else 0; what setFlags removes by drop bit.
    u32 removeFlagOf(ZtCertStoreData* entry) const;
    // Whether the user made `entry`: true for directories other than the two built-ins (for any
    // directory with `anyDirectory`), false for the local store.
    bool isCustomStore(ZtCertStoreData* entry, bool anyDirectory) const;

private:
    // The built-in directories as new entries with entry flags 0, or null when their host is
    // empty.
    ZtPtr<LdapConnectData> createComodoStore() const;
    ZtPtr<LdapConnectData> createVerisignStore() const;
    void ensureLocal();
    void append(ZtCertStoreData* entry);
    bool isDesktop() const noexcept { return optionType_ != ZT_OPTION_TYPE_CLI; }

    u32 dropBits_ = 0;
    std::vector<ZtPtr<ZtCertStoreData>> entries_;
    ZtPtr<CertStoreLocalData> local_;
    ZT_OPTION_TYPE optionType_;
    u32 productId_;
    u64 productFlags_;
    DirectoryHosts hosts_;
};

// removeFlagOf with the configured hosts (directory_hosts.h).
u32 ztGetRemoveFlagStoreLDAP(ZtCertStoreData* entry);
