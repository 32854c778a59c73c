// CommonOptionData: the settings that the command-line and the desktop option sets share, answered
// by numeric option id (api/zt_option_data.h): the create, extract, encrypt and sign profiles
// (X.509 and OpenPGP), the item filters and compression profiles with the built-in ones always
// present, the self-extractor settings, the certificate-store configuration, FIPS mode and the
// group file. Each option set owns one and forwards to it the ids it does not handle; the
// security policy copies locked values onto it through the same ids.
//
// Every id the set answers is one row (numberRows, textRows, objectRows): its kind, which decides
// the status word and what setStatus does, how its value is read and written, and its defaults.
// An id without a row answers ZT_OPTION_NOT_HANDLED from every operation.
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
#include <span>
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
    // What getObject hands one thread: kept until that thread's next getObject.
    struct Scratch {
        ZtSimpleSecureBuffer passphrase;
        ZtPtr<ZtObject> object;

        // Keeps `held` for the thread and answers it.
        template <class T>
        void* hold(T* held) {
            object = held;
            return held;
        }
        // The profile's passphrase (`key`: its key passphrase) copied in; null when empty.
        void* holdPassphrase(const EncryptProfileData& profile, bool key);
    };

public:
    // What an option id is. The kind decides the status word beyond "0x10 at default" and what
    // setStatus(id, set, clear) does with 0x10 in `set` (reset to the default) and 0x01 in `set`
    // and `clear` (switch on and off); a kind whose setStatus is "not handled" answers
    // ZT_OPTION_NOT_HANDLED there.
    enum class Kind : u8 {
        // Numbers, through getInt32 and setInt32 (getInt64 and setInt64 widen them).
        Switch,        // 0 or 1: 0x01 on; setStatus: the default, then off, then on
        QuietSwitch,   // as Switch, but never reports 0x01
        SilentSwitch,  // as Switch, but its status is always 0
        Flag,          // 0x01 when not 0; setStatus: the default only
        Bit,           // status 0x01 when on, never 0x10; setStatus: off, then on
        FixedBit,      // status as Bit; setStatus not handled
        // Status as Bit; setStatus as Switch, whose default is on only in a desktop set of a
        // product with strong encryption.
        StrongBit,
        Value,                // setStatus: the default
        WideValue,            // a 64-bit Value, reached only through getInt64 and setInt64
        Derived,              // computed by its record: status 0; get only; setStatus not handled
        FipsMode,             // a Value; 1 switches FIPS mode on (enableFIPS)
        EncryptSwitch,        // status as Switch; setStatus switches encryption on and off
        SignSwitch,           // status as Switch; setStatus: off, then on
        EncryptionMethod,     // status: 0x01 while encryption is on, never 0x10; setStatus: the
                              // profile's encryption defaults, then switches encryption
        PgpEncryptionMethod,  // the same for the OpenPGP profile
        EncryptionValue,      // status as EncryptionMethod; setStatus changes nothing
        EncryptionWord,       // status as EncryptionMethod; setStatus: the default bits ORed in
        PgpEncryptionWord,    // status as EncryptionMethod; setStatus keeps the low byte alone
        SigningValue,         // a Value with 0x01 while signing is on; setStatus: the default, then
                              // switches signing
        // Texts, through getString and setString: the set's own text, null when empty.
        Text,      // 0x10 when empty; setStatus: emptied
        FreeText,  // 0x01 when set, 0x10 when empty; setStatus not handled
        // Objects, through getObject and setObject.
        CompressProfile,   // 0x10 when it is the default; null is not set; setStatus: the default
        BuiltInFilter,     // 0x10 when it is the built-in filter; setStatus: the built-in filter
                           // with its rules reset (nothing when it is missing)
        BuiltInSelection,  // as BuiltInFilter, but the built-in filter's rules stay
        OptionalFilter,    // 0x01 when present, else 0; setStatus: the option type's default
        DerivedObject,     // 0x01 when present, else 0; get only; setStatus not handled
        Held,              // 0x01 when present, 0x10 when absent; setStatus: cleared
        Session,           // set only, null is not set; setStatus not handled
    };

    // The rows of the ids. A null getter or setter makes the id set only or get only.
    struct NumberRow {
        ZT_OPTION_ID id;
        Kind kind;
        u64 (*get)(CommonOptionData&);
        void (*set)(CommonOptionData&, u64);
        u64 defaults[2];  // in a command-line set and in a desktop set
    };
    struct TextRow {
        ZT_OPTION_ID id;
        Kind kind;
        const ZtString& (*get)(CommonOptionData&);
        void (*set)(CommonOptionData&, const wchar_t*);
    };
    struct ObjectRow {
        ZT_OPTION_ID id;
        Kind kind;
        // The value handed out; what it points into is kept in the calling thread's scratch.
        void* (*get)(CommonOptionData&, Scratch&);
        void (*set)(CommonOptionData&, void*);
        void* (*fallback)(CommonOptionData&);  // the default, for the kinds that have one
    };
    static std::span<const NumberRow> numberRows();
    static std::span<const TextRow> textRows();
    static std::span<const ObjectRow> objectRows();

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
    // The group file name and the free string (ZT_OPT_FREE_STRING) are kept.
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
    // Whether the encryption (signing) settings are allowed in FIPS mode:
    // ZT_OPT_ENCRYPT_FIPS_READY and ZT_OPT_SIGN_FIPS_READY.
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
    static const NumberRow kNumberRows[];
    static const TextRow kTextRows[];
    static const ObjectRow kObjectRows[];

    // The default of a number row for this set's option type.
    u64 defaultOf(const NumberRow& row) const noexcept;
    u32 numberStatus(const NumberRow& row, u64 value) const;
    u32 resetNumber(const NumberRow& row, u32 set, u32 clear);
    u32 resetText(const TextRow& row, u32 set);
    u32 resetObject(const ObjectRow& row, u32 set);
    // Stores FIPS mode (16 bits); 1 switches it on first.
    void setFIPSMode(u64 value);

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
    ZtString freeString_;  // ZT_OPT_FREE_STRING, not persisted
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
