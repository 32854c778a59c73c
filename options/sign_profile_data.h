// SignProfileData: how archives are signed, as one profile inside a common option set (the set
// holds an X.509 one and an OpenPGP one by value; addRef and release do nothing): what is signed
// (items, the central directory, a time stamp), with which hash, by which certificate, and which
// time-stamp authority is asked. The set's option ids read and write its fields, its XML form is
// the element `sign_profile` (the first child of `sign_profile_list` or `sign_pgp_profile_list`),
// and initOptions puts the signer lists, the authentication methods and the time-stamp URL on
// archive and item options.
//
// Attributes: `methods` ("0x%x"), `hash` (tblHashMethod), `flags`, `strict_flags` ("0x%x"),
// `personal_filter_issuer`, `personal_filter_subject` and `timestamp_url` (scrambled; absent when
// empty), and one child `cert_id` with the signer's issuer and serial. A `timestamp_url` written
// by hand as a plain "http:" or "https:" URL is taken as it stands.
#pragma once

#include "api/zt_algorithm_ids.h"
#include "api/zt_archive_options.h"
#include "api/zt_certificate_search.h"
#include "api/zt_item_options.h"
#include "api/zt_option_data.h"
#include "core/xml_attribute_text.h"
#include "core/xml_document.h"
#include "core/zt_obj_base.h"
#include "core/zt_string.h"
#include "options/profile_certificate.h"

// Bits of the signing methods word.
inline constexpr u32 ZT_SIGN_ITEMS = 0x2;
inline constexpr u32 ZT_SIGN_CENTRAL = 0x4;
inline constexpr u32 ZT_SIGN_TIMESTAMP = 0x8;

// "sha1" 0x8004, "sha256" 0x800C, "sha384" 0x800D, "sha512" 0x800E, "md5" 0x8003.
extern const NAME_CODE tblHashMethod[];

class SignProfileData : public ZtObject {
public:
    explicit SignProfileData(bool openPGP);
    ~SignProfileData() override;
    SignProfileData(const SignProfileData&) = delete;
    SignProfileData& operator=(const SignProfileData&) = delete;

    u32 addRef() override { return 0; }
    u32 release() override { return 0; }
    ZtObject* getInterface(u32) override { return nullptr; }

    // The defaults (the set is not consulted); the personal filters stay.
    void reset(ZtCommonOptionData* set);
    // Resets, remembers `element` and reads it. Null element or set: 104.
    bool loadXML(ZtXMLElement* element, ZtCommonOptionData* set, u32 flags);
    // Remembers `element` unless flags bit 0x1; with bit 0x10 writes no `cert_id`. Null: 104.
    void saveXML(ZtXMLElement* element, u32 flags);

    // The signer (held by the profile) or null: the X.509 profile takes no OpenPGP key, the
    // OpenPGP profile nothing else.
    ZtCertificate* getCertificate(ZtSession* session, ZtCertificateSearch* search);
    void setCertificate(ZtSession* session, ZtCertificate* certificate);
    bool hasCertificateID() const noexcept { return signer_.hasID(); }

    // Signer lists and authentication methods of `archive` (the central directory and the time
    // stamp) and `item` (the items), each from the profile's methods; caller flag 0x200 signs at
    // both levels whatever the methods say. Without a signer nothing is signed at that level.
    void initOptions(ZtSession* session, ZtCertificateSearch* search, ZtArchiveOptions* archive,
                     ZtItemOptions* item, u32 flags);

    u32 getMethods() const noexcept { return methods_; }
    void setMethods(u32 methods) noexcept { methods_ = methods; }
    u32 getHash() const noexcept { return hash_; }
    void setHash(u32 hash) noexcept { hash_ = hash; }
    u32 getFlags() const noexcept { return flags_; }
    void setFlags(u32 flags) noexcept { flags_ = flags; }
    u32 getStrictFlags() const noexcept { return strictFlags_; }
    void setStrictFlags(u32 flags) noexcept { strictFlags_ = flags; }
    const ZtString& getTimestampURL() const noexcept { return timestampURL_; }
    void setTimestampURL(const wchar_t* url) { timestampURL_ = ZtString(url ? url : L""); }
    const ZtString& getPersonalIssuer() const noexcept { return personalIssuer_; }
    void setPersonalIssuer(const wchar_t* text) { personalIssuer_ = ZtString(text ? text : L""); }
    const ZtString& getPersonalSubject() const noexcept { return personalSubject_; }
    void setPersonalSubject(const wchar_t* text) { personalSubject_ = ZtString(text ? text : L""); }
    ZtXMLElement* getElement() const noexcept { return element_.get(); }
    void setElement(ZtXMLElement* element) { element_ = element; }
    bool isOpenPGP() const noexcept { return openPGP_; }

private:
    ProfileCertificate::Accept accept() const noexcept {
        return openPGP_ ? &ztIsOpenPGPKey : &ztIsNotOpenPGPKey;
    }

    u32 methods_ = ZT_SIGN_ITEMS | ZT_SIGN_CENTRAL;
    u32 hash_ = ZT_HASH_SHA1;
    u32 flags_ = 0;
    u32 strictFlags_ = 0xFF;
    ZtString timestampURL_;
    ZtString personalIssuer_;
    ZtString personalSubject_;
    ZtPtr<ZtXMLElement> element_;
    ProfileCertificate signer_;
    bool openPGP_;
};
