/*
 * Keeps an encryption profile in step between its XML element, its fields and the item options
 * used for archiving. loadXML resets the settings from the owning set's type and product flags,
 * lays the element's values over them and cuts the result back to what the product allows; saveXML
 * writes the fields in a form loadXML can rebuild. initOptions hands method, key length, options
 * and recipient to an item. Remembered passphrases stay scrambled in their buffers until a getter
 * copies them out.
 */
#include "options/encrypt_profile_data.h"

#include "api/zt_algorithm_ids.h"
#include "core/zt_exception.h"
#include "options/builtin_names.h"
#include "options/common_option_data.h"
#include "options/option_helpers.h"
#include "options/option_xml.h"
#include "streams/xml_attribute_base64.h"

// The cipher words are the names in the crypto layer's cipher table, which the option layer sits
// below; a test holds the two together. A word read gives its first row, so the longest key of a
// cipher comes first.
const NAME_CODE tblCryptMethod[] = {
    {"none", ZT_ENCRYPT_NONE},
    {"talvex", ZT_ENCRYPT_TRADITIONAL},
    {"DES", ZT_ALG_DES},
    {"3DES", ZT_ALG_3DES},
    {"3DES", ZT_ALG_3DES_112},
    {"RC2", ZT_ALG_RC2},
    {"RC4", ZT_ALG_RC4},
    {"AES", ZT_ALG_AES_256},
    {"AES", ZT_ALG_AES_192},
    {"AES", ZT_ALG_AES_128},
    {"AE1", ZT_ENCRYPT_AE1},
    {"AE2", ZT_ENCRYPT_AE2},
    {"CAST5", ZT_ALG_CAST5},
    {"IDEA", ZT_ALG_IDEA},
    {nullptr, 0},
};

namespace {

// Product flags that allow strong encryption (0x04) and the OpenPGP output (0x40).
constexpr u64 kProductStrong = 0x04;
constexpr u64 kProductOpenPGP = 0x40;
// Product flag that enables the password composition rules.
constexpr u64 kProductPasswordRules = 0x800;

// `value` read as a number when the attribute is present and numeric, else `absent`.
u32 readOr(ZtXMLElement* element, const char* name, u32 absent) {
    u32 value = absent;
    OptionXML::readU32(element, name, value);
    return value;
}

// A remembered passphrase of an older file: the Base64 text decoded into wiped memory, as held
// (scrambled). Text that does not decode leaves nothing.
void readSecret(ZtXMLElement* element, const char* name, ZtSimpleSecureBuffer& held) {
    // An absent attribute keeps what the buffer already holds, since reset leaves passphrases
    // alone; an empty one clears it.
    const char* text = element->getAttributeValue(name);
    if (!text) return;
    held.release();
    if (!*text) return;
    try {
        if (ztDecodeBase64(held, text, ZT_ALL) == 0) held.release();
    } catch (const ZtException& e) {
        // Malformed text counts as no passphrase, so a damaged attribute does not stop the load;
        // running out of memory still does.
        held.release();
        if (e.code == ZT_E_OUT_OF_MEMORY) throw;
    }
}

// Stores a scrambled copy of clear bytes; null or empty input forgets the old one. `held` is
// released before `data` is read, so `data` must not point into it.
void putSecret(ZtSimpleSecureBuffer& held, const u8* data, u32 size) {
    held.release();
    if (!data || size == 0) return;
    u8* bytes = static_cast<u8*>(held.allocate(size, false));
    xor_buff(data, bytes, size);
}

// The same xor_buff call scrambles in putSecret and unscrambles here, so it has to stay its own
// inverse. `out` is left empty when nothing is held.
void takeSecret(const ZtSimpleSecureBuffer& held, ZtBuffer& out) {
    out.release();
    if (held.getLength() == 0) return;
    u8* bytes = static_cast<u8*>(out.allocate(held.getLength(), false));
    xor_buff(held.bytes(), bytes, held.getLength());
}

}  // namespace

EncryptProfileData::EncryptProfileData(bool openPGP) : openPGP_(openPGP) { reset(nullptr); }

EncryptProfileData::~EncryptProfileData() = default;

// Options 0x4100 are the smart-card and win2k bits alone: neither passphrase nor recipients is
// chosen.
void EncryptProfileData::applyDefaultEncryption() {
    method_ = openPGP_ ? u32{ZT_ALG_AES_256} : u32{ZT_ENCRYPT_TRADITIONAL};
    keyLength_ = 0;
    options_ = 0x4100;
}

// A command-line set gets the plain defaults whatever its product flags. Otherwise flag 0x04 gives
// options 0x4103 (passphrase and recipients on), and 0x40 without it gives 0x4101 (passphrase
// alone).
void EncryptProfileData::resetEncryption(ZT_OPTION_TYPE type, u64 productFlags) {
    commandLine_ = type == ZT_OPTION_TYPE_CLI;
    if (!commandLine_ && (productFlags & (kProductStrong | kProductOpenPGP))) {
        method_ = ZT_ALG_AES_256;
        keyLength_ = 256;
        options_ = (productFlags & kProductStrong) ? 0x4103 : 0x4101;
        return;
    }
    applyDefaultEncryption();
}

void EncryptProfileData::reset(ZtCommonOptionData* set) {
    flags_ = 0;
    strictFlags_ = 0xFF;
    crlFlags_ = 2;
    enforce_ = 1;
    minLength_ = 8;
    maxLength_ = 250;
    for (u32& rule : rules_) rule = 0;
    recipient_.clear();
    auto* common =
        set ? static_cast<CommonOptionData*>(set->getInterface(ZT_CID_COMMON_OPTION_DATA))
            : nullptr;
    if (!common) {
        commandLine_ = true;
        applyDefaultEncryption();
        return;
    }
    resetEncryption(common->getOptionType(), common->getProductFlags());
}

bool EncryptProfileData::loadXML(ZtXMLElement* element, ZtCommonOptionData* set, u32 flags) {
    if (!element || !set) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Must come before the reads: a missing attribute leaves its field alone, so the field has to
    // hold the default by then.
    reset(set);
    element_ = element;

    OptionXML::readWord(element, "alg", tblCryptMethod, method_);
    // Has to precede the length step, which then applies to the replaced method too: "talvex" with
    // length 128 in an OpenPGP profile ends as AES-128.
    if (openPGP_ && method_ == ZT_ENCRYPT_TRADITIONAL) method_ = ZT_ALG_AES_256;

    OptionXML::readU32(element, "length", keyLength_);
    // The word "AES" always reads as AES-256, and the length picks the variant: 192 and 128 switch
    // the method, 0 becomes 256. 3DES with length 112 is told apart the same way.
    if (method_ == ZT_ALG_AES_256) {
        if (keyLength_ == 192)
            method_ = ZT_ALG_AES_192;
        else if (keyLength_ == 128)
            method_ = ZT_ALG_AES_128;
        else if (keyLength_ == 0)
            keyLength_ = 256;
    } else if (method_ == ZT_ALG_3DES && keyLength_ == 112) {
        method_ = ZT_ALG_3DES_112;
    }

    OptionXML::readU32(element, "options", options_);
    // Traditional encryption keeps no bit of the low byte, so passphrase and recipients fall away:
    // 0x4103 becomes 0x4100. Other methods keep those two bits.
    options_ &= method_ == ZT_ENCRYPT_TRADITIONAL ? 0xFF00 : 0xFF03;
    // An OpenPGP profile outside the command line gets the passphrase bit when it has neither; the
    // product check further down may still take it away.
    if (openPGP_ && !commandLine_ &&
        !(options_ & (ZT_ENCRYPT_OPT_PASSPHRASE | ZT_ENCRYPT_OPT_RECIPIENTS)))
        options_ |= ZT_ENCRYPT_OPT_PASSPHRASE;

    OptionXML::readU32(element, "flags", flags_);

    // Absent (or unreadable) switches are on.
    u32 number;
    // `number` is looked at only after a successful read. The switch overrides the same bit in
    // `options`, so 0x100 there with smart_card 0 ends up off.
    bool on = !OptionXML::readU32(element, "smart_card", number) || number != 0;
    options_ = on ? options_ | ZT_ENCRYPT_OPT_SMART_CARD : options_ & ~ZT_ENCRYPT_OPT_SMART_CARD;
    on = !OptionXML::readU32(element, "win2k", number) || number != 0;
    options_ = on ? options_ | ZT_ENCRYPT_OPT_WIN2K : options_ & ~ZT_ENCRYPT_OPT_WIN2K;

    strictFlags_ = readOr(element, "strict_flags", 0xFF);
    crlFlags_ = readOr(element, "crl_flags", 2);

    OptionXML::readScrambled(element, "personal_filter_issuer", personalIssuer_, flags);
    OptionXML::readScrambled(element, "personal_filter_subject", personalSubject_, flags);

    enforce_ = readOr(element, "enforce_pwd", 1) != 0 ? 1 : 0;
    // These steps force 1 <= minimum <= maximum <= 260: a minimum of 0 becomes 1, and 20 with a
    // maximum of 10 gives 20 and 20.
    minLength_ = readOr(element, "min_pwd_len", 8);
    if (minLength_ == 0) minLength_ = 1;
    if (minLength_ > kMaxPasswordLength) minLength_ = kMaxPasswordLength;
    maxLength_ = readOr(element, "max_pwd_len", kMaxPasswordLength);
    if (maxLength_ > kMaxPasswordLength) maxLength_ = kMaxPasswordLength;
    if (maxLength_ < minLength_) maxLength_ = minLength_;

    const u32 productId = set->getProductID();
    const u64 productFlags = set->getProductFlags();
    for (u32& rule : rules_) rule = 0;
    // The rules count only for a product with an id and flag 0x800; for others they stay zero even
    // if the element has them.
    if (productId != 0 && (productFlags & kProductPasswordRules)) {
        static constexpr const char* kMinimums[] = {"min_pwd_ucase", "min_pwd_lcase",
                                                    "min_pwd_digit", "min_pwd_symbol"};
        static constexpr const char* kOptions[] = {"pwd_ucase_opt", "pwd_lcase_opt",
                                                   "pwd_digit_opt", "pwd_symbol_opt"};
        u64 sum = 0;
        for (u32 i = 0; i < 4; ++i) {
            rules_[i] = readOr(element, kMinimums[i], 0);
            sum += rules_[i];
        }
        // A password meeting all four minimums has at least their sum of characters, so 3, 3, 2
        // and 2 lift a minimum length of 8 to 10. The sum is 64 bits wide because four u32 values
        // can overflow 32.
        if (sum > minLength_) minLength_ = static_cast<u32>(sum > 0xFFFFFFFF ? 0xFFFFFFFF : sum);
        for (u32 i = 0; i < 4; ++i) rules_[4 + i] = readOr(element, kOptions[i], 0) & 0xFFFF;
        rules_[8] = readOr(element, "max_pwd_repeat", 0);
    }

    recipient_.loadID(element, false);

    // Runs after the reads because it takes back options the product does not allow; with neither
    // flag, the method, length and options just read all give way to the defaults. Product id 0
    // keeps what was read.
    if (productId != 0) {
        if (!(productFlags & kProductStrong)) options_ &= ~ZT_ENCRYPT_OPT_RECIPIENTS;
        if (openPGP_ && !(productFlags & kProductOpenPGP)) options_ &= ~ZT_ENCRYPT_OPT_PASSPHRASE;
        if (!(productFlags & (kProductStrong | kProductOpenPGP))) applyDefaultEncryption();
    }

    readSecret(element, "passphrase", passphrase_);
    readSecret(element, "key_passphrase", keyPassphrase_);
    return true;
}

void EncryptProfileData::saveXML(ZtXMLElement* element, u32 flags) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!(flags & 0x1)) element_ = element;

    element->addAttribute("name", kEncryptProfileKey, 0);
    element->addAttribute("description", kEncryptProfileDescription, 0);
    // The word does not tell the AES or 3DES variants apart, so the length must agree with the
    // method: ZT_ALG_AES_192 saved with length 0 would load as AES-256.
    OptionXML::writeWord(element, "alg", tblCryptMethod, method_);
    OptionXML::writeDecimal(element, "length", keyLength_);
    OptionXML::writeHex(element, "flags", flags_);
    // Options 0x4103 are written as 0x3 with smart_card and win2k 1; loadXML puts the two bits
    // back from those attributes.
    OptionXML::writeHex(element, "options",
                        options_ & ~(ZT_ENCRYPT_OPT_SMART_CARD | ZT_ENCRYPT_OPT_WIN2K));
    OptionXML::writeDecimal(element, "smart_card", (options_ & ZT_ENCRYPT_OPT_SMART_CARD) ? 1 : 0);
    OptionXML::writeDecimal(element, "win2k", (options_ & ZT_ENCRYPT_OPT_WIN2K) ? 1 : 0);
    OptionXML::writeHex(element, "strict_flags", strictFlags_);
    OptionXML::writeHex(element, "crl_flags", crlFlags_);
    OptionXML::writeScrambled(element, "personal_filter_issuer", personalIssuer_.c_str());
    OptionXML::writeScrambled(element, "personal_filter_subject", personalSubject_.c_str());
    OptionXML::writeDecimal(element, "enforce_pwd", enforce_);
    OptionXML::writeDecimal(element, "min_pwd_len", minLength_);
    OptionXML::writeDecimal(element, "max_pwd_len", maxLength_);
    OptionXML::writeDecimal(element, "min_pwd_ucase", rules_[0]);
    OptionXML::writeDecimal(element, "min_pwd_lcase", rules_[1]);
    OptionXML::writeDecimal(element, "min_pwd_digit", rules_[2]);
    OptionXML::writeDecimal(element, "min_pwd_symbol", rules_[3]);
    OptionXML::writeHex(element, "pwd_ucase_opt", rules_[4]);
    OptionXML::writeHex(element, "pwd_lcase_opt", rules_[5]);
    OptionXML::writeHex(element, "pwd_digit_opt", rules_[6]);
    OptionXML::writeHex(element, "pwd_symbol_opt", rules_[7]);
    OptionXML::writeDecimal(element, "max_pwd_repeat", rules_[8]);
    // Passphrases are never written to option files; an older file's are dropped.
    element->removeAttribute("passphrase");
    element->removeAttribute("key_passphrase");
    recipient_.saveID(element, !(flags & 0x10));
}

ZtCertificate* EncryptProfileData::getRecipient(ZtSession* session, ZtCertificateSearch* search) {
    // Flags 3: the user's own certificates and every certificate the user knows.
    return recipient_.get(session, search, ZT_CERT_SEARCH_OWN | ZT_CERT_SEARCH_KNOWN, accept());
}

void EncryptProfileData::setRecipient(ZtSession* session, ZtCertificate* certificate) {
    recipient_.set(session, certificate, accept());
}

void EncryptProfileData::getPassphrase(ZtBuffer& out) const { takeSecret(passphrase_, out); }

void EncryptProfileData::setPassphrase(const u8* data, u32 size) {
    putSecret(passphrase_, data, size);
}

void EncryptProfileData::getKeyPassphrase(ZtBuffer& out) const { takeSecret(keyPassphrase_, out); }

void EncryptProfileData::setKeyPassphrase(const u8* data, u32 size) {
    putSecret(keyPassphrase_, data, size);
}

void EncryptProfileData::initOptions(ZtSession* session, ZtCertificateSearch* search,
                                     ZtArchiveOptions* /*archive*/, ZtItemOptions* item,
                                     u32 /*flags*/) {
    if (!item) return;
    // Methods 0 and 1, none and traditional, take no recipients, so the item's list is left
    // untouched for them.
    if (method_ >= 2) {
        if (!(options_ & ZT_ENCRYPT_OPT_RECIPIENTS)) {
            // Clears a list set on the item earlier, which would otherwise stay beside a method
            // that is not to use recipients.
            item->setRecipientList(nullptr);
        } else if (getRecipient(session, search)) {
            item->setRecipientList(recipient_.store());
        }
    }
    item->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(method_), keyLength_, options_);
}
