// CommonOptionData: the settings that the command-line and the desktop option sets share, answered
// by numeric option id (api/zt_option_data.h): the create, extract, encrypt and sign profiles
// (X.509 and OpenPGP), the item filters and compression profiles with the built-in ones always
// present, the self-extractor settings, the certificate-store configuration, FIPS mode and the
// group file. Each option set owns one and forwards to it the ids it does not handle; the
// security policy copies locked values onto it through the same ids.
//
// Its XML form is the element `common` (loadXML, saveXML): FIPS mode (`fips140`), `group_file`,
// `filter_list`, `compress_profile_list`, the four encrypt and sign profile lists,
// `create_profile_list`, `extract_profile_list`, `sfx_option` and `cert_config`, in that order.
// The records remember the elements they were loaded from or saved into, so a save into the
// loaded document updates it in place and keeps what the set does not know; the set holds that
// document for as long as any record may refer into it.
//
// Jobs on several threads may share one set. Everything that looks certificates up or fills a
// cache (getObject, initOptions, isCreateOptionEnabled, verifyCertificates and the default
// certificates) runs under the set's lock, and what getObject hands out stays valid for the
// calling thread until that thread's next getObject. Changing the set (the setters, reset,
// loadXML) while jobs read it is the owner's to avoid.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "api/zt_archive_options.h"
#include "api/zt_certificate_search.h"
#include "api/zt_item_options.h"
#include "api/zt_option_data.h"
#include "core/xml_attribute_text.h"
#include "core/xml_document.h"
#include "core/zt_buffer.h"
#include "core/zt_string.h"
#include "options/cert_config_data.h"
#include "options/compress_profile_data.h"
#include "options/create_profile_data.h"
#include "options/encrypt_profile_data.h"
#include "options/extract_profile_data.h"
#include "options/item_filter_data.h"
#include "options/sfx_option_data.h"
#include "options/sign_profile_data.h"

// Caller flags of CommonOptionData::initOptions (0x100 and 0x200 are ZT_INIT_KEEP_ENCRYPTION and
// ZT_INIT_KEEP_SIGNING of create_profile_data.h).
inline constexpr u32 ZT_INIT_CREATE = 0x01;
inline constexpr u32 ZT_INIT_EXTRACT = 0x02;
inline constexpr u32 ZT_INIT_OPENPGP = 0x400;

// "disable" 0, "enable" 1: the `fips140` attribute of `common`.
extern const NAME_CODE tblFIPS140[];

class CommonOptionData : public ZtObjectImpl<ZtCommonOptionData> {
public:
    // The product flags the set reads.
    static constexpr u64 kProductSigning = 0x02;
    static constexpr u64 kProductStrongEncryption = 0x04;
    static constexpr u64 kProductOpenPGP = 0x40;

    // A set in its reset state (the built-in filters and compression profiles present). Without
    // a search, one over the session's stores is made. A null session: 104.
    static ZtPtr<CommonOptionData> create(ZT_OPTION_TYPE type, ZtSession* session,
                                          ZtCertificateSearch* search, u32 productId,
                                          u64 productFlags);

    CommonOptionData(ZT_OPTION_TYPE type, ZtSession* session, ZtCertificateSearch* search,
                     u32 productId, u64 productFlags);
    ~CommonOptionData() override;

    // 2024 and 2100: the set; 40: the default compression profile's answer; 43: the certificate
    // search; 47, 48 and 2010: the self-extractor settings; 2013: the certificate-store
    // configuration; anything else: the session's answer.
    ZtObject* getInterface(u32 id) override;

    u32 getInt32(u32 id, u32* value) override;
    u32 setInt32(u32 id, u32 value) override;
    u32 getInt64(u32 id, u64* value) override;
    u32 setInt64(u32 id, u64 value) override;
    u32 getString(u32 id, const wchar_t** value) override;
    u32 setString(u32 id, const wchar_t* value) override;
    u32 getObject(u32 id, void** value) override;
    u32 setObject(u32 id, void* value) override;
    u32 setStatus(u32 id, u32 set, u32 clear) override;

    void addFilter(ZtItemFilter* filter, u32 usage) override;
    ZtPtr<ZtItemFilter> findFilter(const wchar_t* name, u32 usage) override;
    u32 getFilterCount(u32 usage) override;
    ZtPtr<ZtItemFilter> getFilter(u32 index, u32 usage) override;
    void removeFilter(ZtItemFilter* filter, u32 usage) override;
    void addCompressProfile(ZtCompressProfile* profile) override;
    ZtPtr<ZtCompressProfile> findCompressProfile(const wchar_t* name) override;
    u32 getCompressProfileCount() override;
    ZtPtr<ZtCompressProfile> getCompressProfile(u32 index) override;
    void removeCompressProfile(ZtCompressProfile* profile) override;
    ZtPtr<ZtCompressProfile> getDefaultCompressProfile() override;
    void setDefaultCompressProfile(ZtCompressProfile* profile) override;
    // Every value to its default; the built-ins are restored, user filters and profiles stay.
    // The group file name and the free string (id 206) are kept.
    void reset() override;
    u32 getProductID() override { return productId_; }
    u64 getProductFlags() override { return productFlags_; }
    // 1: signing is possible; 2 and 4: the product offers OpenPGP output or strong encryption and
    // compatibility mode is off.
    bool isCreateOptionEnabled(u32 what) override;
    // Replaces a recipient or signer that is missing, has no private key or fails the profile's
    // checks by the default certificate, when there is one.
    void verifyCertificates() override;

    // Releases every filter and compression-profile record and clears the dirty flag.
    void clear();
    // Loads `common`. `document` is the document `common` belongs to (the root made by
    // ztCreateXMLDocument): the set holds it, since its records remember elements of it. Null
    // `common` or `document`: 104. On a failure the built-ins are restored before the exception
    // goes on.
    bool loadXML(ZtXMLElement* common, u32 flags, ZtXMLElement* document);
    // Writes the set into `common`. Flags bit 0x1: fresh child elements, remembered by nothing
    // (`document` may then be null); otherwise the records reuse their remembered elements and
    // remember the new ones, and `document` (104 when null) is held. Saving into another
    // document than the one held first makes every record forget its element. Bit 0x10 leaves
    // out the certificate ids.
    void saveXML(ZtXMLElement* common, u32 flags, ZtXMLElement* document);

    // The built-in filters and compression profiles that are missing are added (dirty); user
    // entries are never touched.
    void validateFilters();
    void validateCompressProfiles();
    // With `reset` both profiles are reset; with `fill` a recipient (signer) that is missing, has
    // no private key or fails the strict check and the personal filters becomes the default
    // certificate when there is one.
    void validateEncryptProfiles(bool reset, bool fill);
    void validateSignProfiles(bool reset, bool fill);

    // The profiles as engine settings (flags ZT_INIT_*; either pointer may be null).
    void initOptions(ZtArchiveOptions* archive, ZtItemOptions* item, u32 flags);
    // The revocation bits of the session from the profiles, and its FIPS flag in FIPS mode. No
    // session: 102.
    void setSessionFlags();

    // FIPS mode on: compatibility mode off, traditional and AES (method 99) encryption become
    // AES-256, and an algorithm or hash that FIPS mode does not allow becomes the first one it does
    // (with none at all, encryption or signing is switched off).
    void enableFIPS();
    // Whether the encryption (signing) settings are allowed in FIPS mode: ids 152 and 153.
    bool verifyEncryptFIPS();
    bool verifySignatureFIPS();

    // The user's own certificate for the X.509 profiles: one with a private key that passes the
    // check (strict with `flags` bit 0, revocation bits kept with bit 1) and the personal
    // filters; without bit 0 the first certificate with a private key is second choice. Null
    // when there is none: a certificate without a private key is never chosen. The personal
    // store cannot be made: 102.
    ZtPtr<ZtCertificate> getDefaultCertificate(bool forEncryption, u32 flags);
    // The same among OpenPGP keys with a private key.
    ZtPtr<ZtCertificate> getDefaultCertificatePGP(bool forEncryption);
    // The store the default certificates are chosen from: unless set, the session's store of the
    // user's own certificates (kind 0xF0001), made on first use. Null goes back to that.
    void setPersonalStore(ZtCertificateStore* store);
    // ztMatchPersonalCertificate with the personal filters of the X.509 encrypt or sign profile.
    bool matchCertificate(ZtCertificate* certificate, bool forEncryption);

    ZT_OPTION_TYPE getOptionType() const noexcept { return optionType_; }
    bool isDirty() const noexcept { return dirty_.load(std::memory_order_relaxed); }
    void setDirty(bool dirty) noexcept { dirty_.store(dirty, std::memory_order_relaxed); }
    u16 getFIPSMode() const noexcept { return fipsMode_; }
    ZtSession* getSession() const noexcept { return session_.get(); }
    ZtCertificateSearch* getSearch() const noexcept { return search_.get(); }

    CreateProfileData& getCreateProfile() noexcept { return createProfile_; }
    ExtractProfileData& getExtractProfile() noexcept { return extractProfile_; }
    EncryptProfileData& getEncryptProfile(bool openPGP) noexcept {
        return openPGP ? encryptPgpProfile_ : encryptProfile_;
    }
    SignProfileData& getSignProfile(bool openPGP) noexcept {
        return openPGP ? signPgpProfile_ : signProfile_;
    }
    SfxOptionData* getSfxOptions() const noexcept { return sfx_.get(); }
    CertConfigData* getCertConfig() const noexcept { return certConfig_.get(); }

private:
    // What getObject hands one thread: kept until that thread's next getObject.
    struct Scratch {
        ZtSimpleSecureBuffer passphrase;
        ZtPtr<ZtObject> object;
    };

    u32 getCreateInt(u32 id, u32* value);
    u32 setCreateInt(u32 id, u32 value);
    u32 getEncryptInt(u32 id, u32* value);
    u32 setEncryptInt(u32 id, u32 value);
    u32 getSignInt(u32 id, u32* value);
    u32 setSignInt(u32 id, u32 value);
    u32 getExtractInt(u32 id, u32* value);
    u32 setExtractInt(u32 id, u32 value);
    // The default value of an integer id (meaningful for the ids reset by value).
    u32 resetInt(u32 id, u32 set, u32 clear);
    u32 getObjectLocked(u32 id, void** value, Scratch& scratch);

    bool encryptionOn() const noexcept { return createProfile_.getFlags() & ZT_CREATE_ENCRYPT; }
    bool signingOn() const noexcept { return createProfile_.getFlags() & ZT_CREATE_SIGN; }
    void switchEncryption(u32 set, u32 clear);
    void switchSigning(u32 set, u32 clear);
    void markDirty() noexcept { setDirty(true); }

    // The personal store (kind 0xF0001), made on first use; 102 when it cannot be made.
    ZtCertificateStore* personalStore();
    // Whether a held recipient or signer may stay: it has a private key and, with `flags` bit 0,
    // passes the strict check for `usage` and the personal filters.
    bool keepsCertificate(ZtCertificate* certificate, u32 flags, u32 strictFlags, u32 usage,
                          bool forEncryption);
    // The check status of `certificate` as the default-certificate rules test it.
    u32 testedStatus(ZtCertificate* certificate, u32 flags, u32 strictFlags, u32 usage);
    // Loading replaces the filter and compression-profile objects: a reference kept from before
    // (the default compression profile, the profiles of a list the document lacks) moves to the
    // listed object of the same name, so that editing the list reaches what the profiles use.
    void rebindReferences();
    ZtPtr<ZtCompressProfile> listedProfile(ZtCompressProfile* profile);
    ZtPtr<ZtItemFilter> listedFilter(ZtItemFilter* filter, u32 usage);
    // Every record forgets the element it remembered.
    void forgetElements();
    void holdDocument(ZtXMLElement* document);

    std::atomic<bool> dirty_{false};
    ZT_OPTION_TYPE optionType_;
    std::vector<ZtPtr<ItemFilterData>> filters_;
    std::vector<ZtPtr<CompressProfileData>> compressProfiles_;
    ZtPtr<ZtCompressProfile> defaultCompressProfile_;
    CreateProfileData createProfile_;
    EncryptProfileData encryptProfile_{false};
    SignProfileData signProfile_{false};
    ExtractProfileData extractProfile_;
    EncryptProfileData encryptPgpProfile_{true};
    SignProfileData signPgpProfile_{true};
    ZtPtr<SfxOptionData> sfx_;
    ZtPtr<CertConfigData> certConfig_;
    ZtString freeString_;  // id 206, not persisted
    ZtPtr<ZtSession> session_;
    ZtPtr<ZtCertificateStore> personalStore_;
    ZtPtr<ZtCertificateSearch> search_;
    u32 productId_;
    u64 productFlags_;
    u16 fipsMode_ = 0;
    ZtString groupFile_;
    ZtPtr<ZtXMLElement> document_;  // the document the records' elements belong to

    std::recursive_mutex lookupMutex_;
    std::map<std::thread::id, Scratch> scratch_;  // under lookupMutex_
};
