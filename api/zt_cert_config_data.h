// The certificate-store configuration: the ordered list of places where the desktop application
// looks for recipients' certificates, each a named entry with flags: the local store (the
// session's stores, or a store opened from a location) and LDAP directories. The common option set
// owns one and saves it as the element `cert_config`; the certificate store manager turns the
// entries into live connections (entry flag ZT_CERT_STORE_ENTRY_SEARCHED: the entry is searched).
#pragma once

#include "api/zt_option_data.h"
#include "core/zt_obj_base.h"
#include "core/zt_persist.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

// Entry types of getType and createStore.
enum ZT_CERT_STORE_ENTRY_TYPE : u32 {
    ZT_CERT_STORE_ENTRY_LOCAL = 0,
    ZT_CERT_STORE_ENTRY_LDAP = 1,
};

inline constexpr u32 ZT_CERT_STORE_ENTRY_SEARCHED = 0x1;

// Drop bits of ZtCertConfigData::getFlags: built-in directories the user removed.
inline constexpr u32 ZT_CERT_CONFIG_DROP_GLOBAL = 0x1;
inline constexpr u32 ZT_CERT_CONFIG_DROP_AUTHORITY = 0x2;

// Interface id 2015: one entry.
class ZtCertStoreData : public ZtProfileData {
public:
    virtual u32 getFlags() = 0;
    virtual void setFlags(u32 flags) = 0;
    virtual ZT_CERT_STORE_ENTRY_TYPE getType() = 0;

protected:
    ~ZtCertStoreData() override = default;
};

// Interface id 2016: the local store. Open flags 0 and no location mean the session's stores;
// otherwise both go to the store factory.
class ZtCertStoreLocalData : public ZtCertStoreData {
public:
    virtual u32 getOpenFlags() = 0;
    virtual void setOpenFlags(u32 flags) = 0;
    virtual const wchar_t* getLocation() = 0;  // never null
    virtual void setLocation(const wchar_t* location) = 0;

protected:
    ~ZtCertStoreLocalData() override = default;
};

// Interface id 2012: an LDAP directory. The password lives in wiped memory only.
class ZtLdapConnectData : public ZtCertStoreData {
public:
    virtual const wchar_t* getServer() = 0;  // never null
    virtual void setServer(const wchar_t* server) = 0;
    virtual u32 getPort() = 0;
    virtual void setPort(u32 port) = 0;  // 0 stores 389
    virtual void getLogin(ZtString& user, ZtSimpleSecureString& password) = 0;
    // The old values are wiped.
    virtual void setLogin(const wchar_t* user, const wchar_t* password) = 0;
    virtual const wchar_t* getBase() = 0;  // never null
    virtual void setBase(const wchar_t* base) = 0;
    virtual u32 getTimeout() = 0;
    virtual void setTimeout(u32 seconds) = 0;
    // Handed to the directory client's open.
    virtual u32 getConnectFlags() = 0;
    virtual void setConnectFlags(u32 flags) = 0;

protected:
    ~ZtLdapConnectData() override = default;
};

// Interface id 2013; its ZtPersistMemory face (35) is the `cert_config` element as XML text.
class ZtCertConfigData : public ZtObject, public ZtPersistMemory {
public:
    // The drop bits (ZT_CERT_CONFIG_DROP_*). Setting them removes or re-adds built-in directories.
    virtual u32 getFlags() = 0;
    virtual void setFlags(u32 flags) = 0;
    // A new entry, not added to the list: an LDAP entry in its cleared state or a local store.
    // Another type: 104.
    virtual ZtPtr<ZtCertStoreData> createStore(const wchar_t* name,
                                               ZT_CERT_STORE_ENTRY_TYPE type) = 0;
    // Inserts before `index`; an index at or past the end (ZT_ALL) appends. Null entry: 104.
    virtual void addStore(ZtCertStoreData* entry, u32 index) = 0;
    // The first entry of `type` named exactly `name`, and its position; null when none.
    virtual ZtPtr<ZtCertStoreData> findStore(const wchar_t* name, ZT_CERT_STORE_ENTRY_TYPE type,
                                             u32* index) = 0;
    virtual u32 getStoreCount() = 0;
    // An index at or past the end: 104.
    virtual ZtPtr<ZtCertStoreData> getStore(u32 index) = 0;
    // True when that very entry was in the list.
    virtual bool removeStore(ZtCertStoreData* entry) = 0;
    virtual void clearStoreList() = 0;
    virtual void reset() = 0;
};
