// EncryptProfileData: how archives are encrypted, as one profile inside a common option set (the
// set holds an X.509 one and an OpenPGP one by value; addRef and release do nothing): the
// algorithm, key length and options, the rules a new passphrase must meet, the recipient
// certificate, the personal-certificate filters and a remembered passphrase. The set's option ids
// read and write its fields, its XML form is the element `encrypt_profile` (the first child of
// `encrypt_profile_list` or `encrypt_pgp_profile_list`), and initOptions puts the method and the
// recipients on item options.
//
// Attributes: `name` "{1540-default}", `description` "{1541-default}", `alg` (tblCryptMethod),
// `length` (decimal), `flags` ("0x%x"), `options` ("0x%x", without bits 0x100 and 0x4000, which
// are `smart_card` and `win2k`, 0 or 1), `strict_flags`, `crl_flags` ("0x%x"),
// `personal_filter_issuer` and `personal_filter_subject` (scrambled; absent when empty),
// `enforce_pwd`, `min_pwd_len`, `max_pwd_len`, `min_pwd_ucase`, `min_pwd_lcase`,
// `min_pwd_digit`, `min_pwd_symbol` (decimal), `pwd_ucase_opt`, `pwd_lcase_opt`,
// `pwd_digit_opt`, `pwd_symbol_opt` ("0x%x"), `max_pwd_repeat` (decimal), and one child
// `cert_id` with the recipient's issuer and serial.
//
// Older files may hold a remembered passphrase in `passphrase` and `key_passphrase`. They are
// read, into wiped memory only, and never written back: a save removes both attributes.
#pragma once

#include "api/zt_archive_options.h"
#include "api/zt_certificate_search.h"
#include "api/zt_item_options.h"
#include "api/zt_option_data.h"
#include "core/xml_attribute_text.h"
#include "core/xml_document.h"
#include "core/zt_buffer.h"
#include "core/zt_obj_base.h"
#include "core/zt_string.h"
#include "options/profile_certificate.h"

// Bits of the encryption options word.
inline constexpr u32 ZT_ENCRYPT_OPT_PASSPHRASE = 0x0001;
inline constexpr u32 ZT_ENCRYPT_OPT_RECIPIENTS = 0x0002;  // initOptions hands the recipient on
inline constexpr u32 ZT_ENCRYPT_OPT_SMART_CARD = 0x0100;
inline constexpr u32 ZT_ENCRYPT_OPT_WIN2K = 0x4000;

// The words of the encryption methods: "none" 0, "talvex" 1, "DES" 0x6601, "3DES" 0x6603 and
// 0x6609, "RC2" 0x6702, "RC4" 0x6801, "AES" 0x6610, 0x660F and 0x660E, "AE1" 2, "AE2" 3, "CAST5"
// 0x6706, "IDEA" 0x6705. A word read gives its first code; the key length tells the others apart.
extern const NAME_CODE tblCryptMethod[];

class EncryptProfileData : public ZtObject {
public:
    // The highest password length a profile accepts.
    static constexpr u32 kMaxPasswordLength = 260;

    explicit EncryptProfileData(bool openPGP);
    ~EncryptProfileData() override;
    EncryptProfileData(const EncryptProfileData&) = delete;
    EncryptProfileData& operator=(const EncryptProfileData&) = delete;

    u32 addRef() override { return 0; }
    u32 release() override { return 0; }
    ZtObject* getInterface(u32) override { return nullptr; }

    // The defaults; the method, key length and options by the product rule of `set` (a desktop
    // set with product flag 0x04 or 0x40 encrypts with AES-256). The personal filters and the
    // remembered passphrases stay.
    void reset(ZtCommonOptionData* set);
    // Only the method, key length and options of reset.
    void resetEncryption(ZT_OPTION_TYPE type, u64 productFlags);
    // Resets from `set`, remembers `element` and reads it; absent, unknown or malformed values
    // keep the reset value. Null element or set: 104.
    bool loadXML(ZtXMLElement* element, ZtCommonOptionData* set, u32 flags);
    // Writes into `element`; remembers it unless flags bit 0x1 is set; with bit 0x10 writes no
    // `cert_id`. Null: 104.
    void saveXML(ZtXMLElement* element, u32 flags);

    // The recipient (held by the profile) or null; the OpenPGP profile takes only OpenPGP keys.
    ZtCertificate* getRecipient(ZtSession* session, ZtCertificateSearch* search);
    void setRecipient(ZtSession* session, ZtCertificate* certificate);
    bool hasRecipientID() const noexcept { return recipient_.hasID(); }

    // The remembered passphrases, in clear, into `out` (emptied when there is none). The profile
    // holds them scrambled in wiped memory.
    void getPassphrase(ZtBuffer& out) const;
    void setPassphrase(const u8* data, u32 size);
    void getKeyPassphrase(ZtBuffer& out) const;
    void setKeyPassphrase(const u8* data, u32 size);
    bool hasPassphrase() const noexcept { return passphrase_.getLength() != 0; }
    bool hasKeyPassphrase() const noexcept { return keyPassphrase_.getLength() != 0; }

    // The method, key length and options on `item`, and with options bit 0x2 the recipient as its
    // recipient list (without a recipient the list stays as it is). Nothing without item options.
    void initOptions(ZtSession* session, ZtCertificateSearch* search, ZtArchiveOptions* archive,
                     ZtItemOptions* item, u32 flags);

    u32 getMethod() const noexcept { return method_; }
    void setMethod(u32 method) noexcept { method_ = method; }
    u32 getKeyLength() const noexcept { return keyLength_; }
    void setKeyLength(u32 length) noexcept { keyLength_ = length; }
    u32 getOptions() const noexcept { return options_; }
    void setOptions(u32 options) noexcept { options_ = options; }
    u32 getFlags() const noexcept { return flags_; }
    void setFlags(u32 flags) noexcept { flags_ = flags; }
    u32 getStrictFlags() const noexcept { return strictFlags_; }
    void setStrictFlags(u32 flags) noexcept { strictFlags_ = flags; }
    u32 getCrlFlags() const noexcept { return crlFlags_; }
    void setCrlFlags(u32 flags) noexcept { crlFlags_ = flags; }
    bool getEnforcePassword() const noexcept { return enforce_ != 0; }
    void setEnforcePassword(bool on) noexcept { enforce_ = on ? 1 : 0; }
    u32 getMinLength() const noexcept { return minLength_; }
    void setMinLength(u32 length) noexcept { minLength_ = length; }
    u32 getMaxLength() const noexcept { return maxLength_; }
    void setMaxLength(u32 length) noexcept { maxLength_ = length; }
    // The nine password-rule fields: 0 upper-case, 1 lower-case, 2 digits, 3 symbols (minimum
    // counts), 4-7 the same four options, 8 maximum repeated characters.
    u32 getRule(u32 index) const noexcept { return index < 9 ? rules_[index] : 0; }
    void setRule(u32 index, u32 value) noexcept {
        if (index < 9) rules_[index] = value;
    }
    const ZtString& getPersonalIssuer() const noexcept { return personalIssuer_; }
    void setPersonalIssuer(const wchar_t* text) { personalIssuer_ = ZtString(text ? text : L""); }
    const ZtString& getPersonalSubject() const noexcept { return personalSubject_; }
    void setPersonalSubject(const wchar_t* text) { personalSubject_ = ZtString(text ? text : L""); }
    ZtXMLElement* getElement() const noexcept { return element_.get(); }
    void setElement(ZtXMLElement* element) { element_ = element; }
    bool isOpenPGP() const noexcept { return openPGP_; }

private:
    void applyDefaultEncryption();
    ProfileCertificate::Accept accept() const noexcept {
        return openPGP_ ? &ztIsOpenPGPKey : &ztIsAnyCertificate;
    }

    u32 method_ = 1;
    u32 keyLength_ = 0;
    u32 options_ = 0x4100;
    u32 flags_ = 0;
    u32 strictFlags_ = 0xFF;
    u32 crlFlags_ = 2;
    u8 enforce_ = 1;
    u32 minLength_ = 8;
    u32 maxLength_ = 250;
    u32 rules_[9] = {};
    ZtString personalIssuer_;
    ZtString personalSubject_;
    ZtPtr<ZtXMLElement> element_;
    ProfileCertificate recipient_;
    ZtSimpleSecureBuffer passphrase_;     // scrambled with xor_buff
    ZtSimpleSecureBuffer keyPassphrase_;  // scrambled with xor_buff
    bool openPGP_;
    bool commandLine_ = true;  // the owning set is a command-line set (or there is none)
};
