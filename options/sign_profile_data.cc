/*
 * Carries a signing profile between its XML element, its fields and the options of an archive or
 * item. loadXML sets the defaults and then reads the attributes; saveXML writes the same names
 * back. initOptions turns the methods word, hash and time-stamp URL into option settings, deciding
 * the archive and item levels separately. Both levels get their signer through getCertificate, and
 * a level that finds none ends with method 0.
 */
#include "options/sign_profile_data.h"

#include <strings.h>

#include "core/zt_exception.h"
#include "options/option_xml.h"

const NAME_CODE tblHashMethod[] = {
    {"sha1", ZT_HASH_SHA1},     {"sha256", ZT_HASH_SHA256}, {"sha384", ZT_HASH_SHA384},
    {"sha512", ZT_HASH_SHA512}, {"md5", ZT_HASH_MD5},       {nullptr, 0},
};

namespace {

// Product flag without which a signer is not kept.
constexpr u64 kProductSigning = 0x02;
// Caller flag of initOptions: sign whatever the methods say.
constexpr u32 kForceSigning = 0x200;

// Whether `text` is a URL as a person writes it (the scrambled form is Base64, which never holds
// a colon).
bool isPlainURL(const char* text) {
    // The lengths 5 and 6 take in the colon, so "HTTP:" matches and "httpx" does not.
    return strncasecmp(text, "http:", 5) == 0 || strncasecmp(text, "https:", 6) == 0;
}

}  // namespace

SignProfileData::SignProfileData(bool openPGP) : openPGP_(openPGP) { reset(nullptr); }

SignProfileData::~SignProfileData() = default;

void SignProfileData::reset(ZtCommonOptionData* /*set*/) {
    methods_ = ZT_SIGN_ITEMS | ZT_SIGN_CENTRAL;
    hash_ = ZT_HASH_SHA1;
    flags_ = 0;
    strictFlags_ = 0xFF;
    timestampURL_ = ZtString();
    signer_.clear();
}

bool SignProfileData::loadXML(ZtXMLElement* element, ZtCommonOptionData* set, u32 flags) {
    if (!element || !set) throw ZtException(ZT_E_BAD_ARGUMENT);
    reset(set);
    element_ = element;

    OptionXML::readU32(element, "methods", methods_);
    OptionXML::readWord(element, "hash", tblHashMethod, hash_);
    OptionXML::readU32(element, "flags", flags_);
    OptionXML::readU32(element, "strict_flags", strictFlags_);
    OptionXML::readScrambled(element, "personal_filter_issuer", personalIssuer_, flags);
    OptionXML::readScrambled(element, "personal_filter_subject", personalSubject_, flags);

    if (const char* url = element->getAttributeValue("timestamp_url")) {
        if (isPlainURL(url))
            ztDecodeUTF8(timestampURL_, url);
        else
            OptionXML::readScrambled(element, "timestamp_url", timestampURL_, flags);
    }

    signer_.loadID(element, true);
    // A product id of 0 skips this check. Otherwise product flags 0x05 drop the signer just read
    // (0x05 & 0x02 is 0), while 0x06 keep it.
    if (set->getProductID() != 0 && !(set->getProductFlags() & kProductSigning)) signer_.clear();
    return true;
}

void SignProfileData::saveXML(ZtXMLElement* element, u32 flags) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    // With flags 0x11 the remembered element stays and saveID gets false; with flags 0 this
    // element is remembered and saveID gets true.
    if (!(flags & 0x1)) element_ = element;

    OptionXML::writeHex(element, "methods", methods_);
    OptionXML::writeWord(element, "hash", tblHashMethod, hash_);
    OptionXML::writeHex(element, "flags", flags_);
    OptionXML::writeHex(element, "strict_flags", strictFlags_);
    OptionXML::writeScrambled(element, "personal_filter_issuer", personalIssuer_.c_str());
    OptionXML::writeScrambled(element, "personal_filter_subject", personalSubject_.c_str());
    // Written scrambled in every case, so a URL loaded in plain form is saved in the other one.
    OptionXML::writeScrambled(element, "timestamp_url", timestampURL_.c_str());
    signer_.saveID(element, !(flags & 0x10));
}

ZtCertificate* SignProfileData::getCertificate(ZtSession* session, ZtCertificateSearch* search) {
    // Flags 1: the user's own certificates.
    return signer_.get(session, search, ZT_CERT_SEARCH_OWN, accept());
}

void SignProfileData::setCertificate(ZtSession* session, ZtCertificate* certificate) {
    signer_.set(session, certificate, accept());
}

void SignProfileData::initOptions(ZtSession* session, ZtCertificateSearch* search,
                                  ZtArchiveOptions* archive, ZtItemOptions* item, u32 flags) {
    // setAuthMethod is given 16 bits, so higher bits are dropped here. Without a URL the
    // time-stamp bit goes too: 0xE becomes 0x6.
    u32 methods = methods_ & 0xFFFF;
    if (timestampURL_.isEmpty()) methods &= ~ZT_SIGN_TIMESTAMP;
    const bool force = (flags & kForceSigning) != 0;

    // Each level starts from the profile's methods: a profile that signs only items still signs
    // them when archive options are given too.
    if (archive) {
        u32 m = methods;
        // Emptied before the decision, so signers from an earlier call do not stay when this level
        // is not signed.
        archive->clearSignatureList();
        // Methods 0x2 give 0x2 & 0xC = 0 here, so the archive gets method 0, while the item test
        // below, 0x2 & 0xA, is 0x2 and goes on to look for a signer.
        if (!(m & (ZT_SIGN_CENTRAL | ZT_SIGN_TIMESTAMP)) && !force) {
            m = 0;
        } else if (ZtCertificate* signer = getCertificate(session, search)) {
            archive->addSignature(signer, static_cast<u16>(hash_), nullptr, 0);
        } else {
            m = 0;
        }
        archive->setAuthMethod(static_cast<u16>(m));
        // The URL goes only to options that offer this interface, and is passed on even when the
        // method came out as 0.
        if (auto* archive2 = ztGetInterface<ZtArchiveOptions2>(archive, ZT_IID_ARCHIVE_OPTIONS2))
            archive2->setTimestampURL(timestampURL_.c_str());
    }
    if (item) {
        u32 m = methods;
        item->clearSignatureList();
        if (!(m & (ZT_SIGN_ITEMS | ZT_SIGN_TIMESTAMP)) && !force) {
            m = 0;
        } else if (ZtCertificate* signer = getCertificate(session, search)) {
            item->addSignature(signer, static_cast<u16>(hash_), nullptr, 0);
        } else {
            m = 0;
        }
        item->setAuthMethod(static_cast<u16>(m));
    }
}
