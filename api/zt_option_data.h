// The option layer's interfaces: the option type, the status word every option getter answers
// with, the interface and class ids of the layer, and ZtCommonOptionData, the option set that the
// records of the layer (filters, compression profiles, create, extract, encrypt and sign profiles,
// self-extractor settings, certificate-store configuration) ask for filters by name, for the
// default compression profile and for the product. The desktop and command-line sets begin with
// the operations of ZtCommonOptionData in the same order; the policy's interfaces are in
// zt_policy_data.h. options/option_status.h builds and chains status words.
#pragma once

#include "api/zt_compress_profile.h"
#include "api/zt_item_filter.h"
#include "core/zt_obj_base.h"
#include "core/zt_types.h"

// Which product's option set: decides defaults and which set a policy holds.
enum ZT_OPTION_TYPE : u32 {
    ZT_OPTION_TYPE_CLI = 0,  // the command-line product
    ZT_OPTION_TYPE_GUI = 1,  // the desktop product
};

// Bits of the status word. 0 means a handled value that is neither on nor at its default. The
// set operations answer 0 when they handled the id and ZT_OPTION_NOT_HANDLED otherwise;
// setStatus takes ZT_OPTION_DEFAULT (reset to the default) and ZT_OPTION_ON (switch on) in `set`
// and ZT_OPTION_ON in `clear` (switch off); the policy's setLockStatus takes the lock bits.
inline constexpr u32 ZT_OPTION_ON = 0x01;
inline constexpr u32 ZT_OPTION_LOCKED = 0x04;         // locked by the attached policy
inline constexpr u32 ZT_OPTION_PARTLY_LOCKED = 0x08;  // partly locked by the attached policy
inline constexpr u32 ZT_OPTION_DEFAULT = 0x10;        // the value equals its default
// The id is unknown to this set; the caller's out value is left as it was.
inline constexpr u32 ZT_OPTION_NOT_HANDLED = 0x1000;

// Interface ids of the option layer.
enum ZT_OPTION_IID : u32 {
    ZT_IID_VIEW_OPTION_DATA = 2009,
    ZT_IID_SFX_OPTION_DATA = 2010,
    ZT_IID_LDAP_CONNECT_DATA = 2012,
    ZT_IID_CERT_CONFIG_DATA = 2013,
    ZT_IID_CLI_WARN_DATA = 2014,
    ZT_IID_CERT_STORE_DATA = 2015,
    ZT_IID_CERT_STORE_LOCAL_DATA = 2016,
    ZT_IID_MAIL_ATTACH_DATA = 2017,
    ZT_IID_POLICY_DATA = 2022,
    ZT_IID_COMMON_OPTION_DATA = 2024,
    ZT_IID_CLI_OPTION_DATA = 2025,
    ZT_IID_GUI_OPTION_DATA = 2026,
    ZT_IID_OPTION_SET = 2027,  // both option sets answer it with themselves
    ZT_IID_OPTION_STRING_LIST = 2028,
    ZT_IID_POLICY_DATA2 = 2029,
    ZT_IID_POLICY_DATA3 = 2030,
    // The key-management settings a policy's apply looks for. Nothing implements it, so that step
    // of apply always finds nothing.
    ZT_IID_KEY_MANAGEMENT_DATA = 2121,
    ZT_IID_MAIL_ATTACH_DATA2 = 2122,
};

// Class ids of the option layer.
enum ZT_OPTION_CID : u32 {
    ZT_CID_COMMON_OPTION_DATA = 2100,
    ZT_CID_COMPRESS_PROFILE_DATA = 2101,
    ZT_CID_CREATE_PROFILE_DATA = 2102,
    ZT_CID_EXTRACT_PROFILE_DATA = 2104,
    ZT_CID_ITEM_FILTER_DATA = 2105,
    ZT_CID_CLI_OPTION_DATA = 2107,
    ZT_CID_GUI_OPTION_DATA = 2108,
    ZT_CID_VIRUS_SCAN_DATA = 2110,
    ZT_CID_VIEW_OPTION_DATA = 2111,
    ZT_CID_SFX_OPTION_DATA = 2112,
    ZT_CID_LDAP_CONNECT_DATA = 2113,
    ZT_CID_CERT_CONFIG_DATA = 2114,
    ZT_CID_CERT_STORE_LOCAL_DATA = 2115,
    ZT_CID_MAIL_ATTACH_DATA = 2116,
    ZT_CID_POLICY_DATA = 2117,
    ZT_CID_FTP_CONNECT_DATA = 2118,
    ZT_CID_MAIL_CONNECT_DATA = 2119,
};

// The root of the option sets' interfaces.
class ZtOptionData : public ZtObject {};

// Interface id 2024. Getters return a status word and write the value only when they handle the
// id; string and object values are the set's own (no copy, no added reference).
class ZtCommonOptionData : public ZtOptionData {
public:
    virtual u32 getInt32(u32 id, u32* value) = 0;
    virtual u32 setInt32(u32 id, u32 value) = 0;
    virtual u32 getInt64(u32 id, u64* value) = 0;
    virtual u32 setInt64(u32 id, u64 value) = 0;
    virtual u32 getString(u32 id, const wchar_t** value) = 0;
    virtual u32 setString(u32 id, const wchar_t* value) = 0;
    virtual u32 getObject(u32 id, void** value) = 0;
    // The set adds its own reference.
    virtual u32 setObject(u32 id, void* value) = 0;
    virtual u32 setStatus(u32 id, u32 set, u32 clear) = 0;
    // Item filters are kept in lists by usage tag (1 store filter of compression profiles,
    // 2 select filter of the create profile, 4 of the extract profile, 0x10 text, 0x20 binary).
    virtual void addFilter(ZtItemFilter* filter, u32 usage) = 0;
    // A new reference, or null.
    virtual ZtPtr<ZtItemFilter> findFilter(const wchar_t* name, u32 usage) = 0;
    virtual u32 getFilterCount(u32 usage) = 0;
    virtual ZtPtr<ZtItemFilter> getFilter(u32 index, u32 usage) = 0;
    virtual void removeFilter(ZtItemFilter* filter, u32 usage) = 0;
    virtual void addCompressProfile(ZtCompressProfile* profile) = 0;
    virtual ZtPtr<ZtCompressProfile> findCompressProfile(const wchar_t* name) = 0;
    virtual u32 getCompressProfileCount() = 0;
    virtual ZtPtr<ZtCompressProfile> getCompressProfile(u32 index) = 0;
    virtual void removeCompressProfile(ZtCompressProfile* profile) = 0;
    virtual ZtPtr<ZtCompressProfile> getDefaultCompressProfile() = 0;
    virtual void setDefaultCompressProfile(ZtCompressProfile* profile) = 0;
    virtual void reset() = 0;
    virtual u32 getProductID() = 0;
    virtual u64 getProductFlags() = 0;
    virtual bool isCreateOptionEnabled(u32 what) = 0;
    virtual void verifyCertificates() = 0;

protected:
    ~ZtCommonOptionData() override = default;
};

// The base of named records of the layer (profiles, certificate-store entries).
class ZtProfileData : public ZtObject {
public:
    // Never null; empty for none.
    virtual const wchar_t* getName() = 0;
    virtual void setName(const wchar_t* name) = 0;  // null empties it
    virtual const wchar_t* getDescription() = 0;
    virtual void setDescription(const wchar_t* description) = 0;

protected:
    ~ZtProfileData() override = default;
};
