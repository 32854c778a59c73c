// LdapConnectData: an LDAP directory entry of the certificate-store configuration
// (cert_config_data.h), and its element `ldap_connect`: `name`, `description` (UTF-8), `flags`
// ("0x%x", read default 1), `server` (UTF-8), `port` (decimal, read default 389; 0 is kept),
// `user` (UTF-8), `base` (UTF-8), `timeout` and `connect_flags` (decimal, read default 0).
//
// The password lives only in wiped memory. A scrambled `password` attribute of an older file is
// read into it; saving never writes one and removes one that is there, since scrambling is no
// protection. Keeping a password across runs belongs to the desktop's secret store.
#pragma once

#include "api/zt_cert_config_data.h"
#include "core/xml_document.h"
#include "core/zt_obj_base.h"
#include "core/zt_string.h"

class LdapConnectData : public ZtObjectImpl<ZtLdapConnectData> {
public:
    static constexpr u32 kDefaultPort = 389;

    static ZtPtr<LdapConnectData> create();

    // 2012, 2015 and 2113: the entry.
    ZtObject* getInterface(u32 id) override;

    const wchar_t* getName() override { return name_.c_str(); }
    void setName(const wchar_t* name) override { name_ = ZtString(name ? name : L""); }
    const wchar_t* getDescription() override { return description_.c_str(); }
    void setDescription(const wchar_t* description) override {
        description_ = ZtString(description ? description : L"");
    }
    u32 getFlags() override { return flags_; }
    void setFlags(u32 flags) override { flags_ = flags; }
    ZT_CERT_STORE_ENTRY_TYPE getType() override { return ZT_CERT_STORE_ENTRY_LDAP; }
    const wchar_t* getServer() override { return server_.c_str(); }
    void setServer(const wchar_t* server) override { server_ = ZtString(server ? server : L""); }
    u32 getPort() override { return port_; }
    void setPort(u32 port) override { port_ = port ? port : kDefaultPort; }
    void getLogin(ZtString& user, ZtSimpleSecureString& password) override;
    void setLogin(const wchar_t* user, const wchar_t* password) override;
    const wchar_t* getBase() override { return base_.c_str(); }
    void setBase(const wchar_t* base) override { base_ = ZtString(base ? base : L""); }
    u32 getTimeout() override { return timeout_; }
    void setTimeout(u32 seconds) override { timeout_ = seconds; }
    u32 getConnectFlags() override { return connectFlags_; }
    void setConnectFlags(u32 flags) override { connectFlags_ = flags; }

    // Back to the cleared state: empty texts (the old login wiped), port 389, time-out 0, flags 1,
    // connect flags 0.
    void clear();
    // Clears, then reads the element; a scrambled password is read with `form` as the
    // descrambling flags. Null: 104.
    void loadXML(ZtXMLElement* element, u32 form);
    // Writes any LDAP entry into `element`, without its password. Null arguments: 104.
    static void saveXML(ZtXMLElement* element, ZtLdapConnectData* entry);

private:
    ZtString name_;
    ZtString description_;
    ZtString server_;
    u32 port_ = kDefaultPort;
    ZtSimpleSecureString user_;
    ZtSimpleSecureString password_;
    ZtString base_;
    u32 timeout_ = 0;
    u32 flags_ = ZT_CERT_STORE_ENTRY_SEARCHED;
    u32 connectFlags_ = 0;
};
