/*
 * Finds certificates by walking the iterator that the concrete store hands out and testing one
 * certificate after another, with no index of its own. The finders by id and by key hash stop at
 * the first hit, while the subject search gathers all hits and lets selectBestCert rank them. The
 * criteria searches go from select through shouldInclude to compareData, which decides between a
 * text and a byte comparison. A certificate that throws a ZtException while its pieces are
 * compared counts as no match, so one odd entry does not end a search. The static parts keep no
 * state between calls.
 */
#include "certificates/base_cert_store.h"

#include <bit>
#include <cstring>
#include <new>
#include <vector>

#include "certificates/certificate_id.h"
#include "core/zt_exception.h"

namespace {

using CertIterator = ObjectIterator<ZtPtr<ZtCertificate>>;

u32 storeKindOf(u32 kind) { return kind & ZT_CERT_DATA_MASK; }

bool equalText(const ZtString& a, const wchar_t* b, bool ignoreCase) {
    return ignoreCase ? ZtString::compareIgnoreCase(a.c_str(), b) == 0
                      : ZtString::compare(a.c_str(), b) == 0;
}

// True when `name` (a key id in base 16) matches the id text of `kind`: the whole id, or an
// 8-character name the low half of a 16-character id, letter case ignored.
bool keyIdMatches(ZtCertificate* cert, const wchar_t* name, u32 nameLength, u32 kind) {
    // An empty id is refused before comparing, so that an empty name cannot match a certificate
    // without a key id. The check for more than 8 characters keeps the offset inside the text.
    // With id 1122334455667788, the name 55667788 matches through its second half.
    ZtString id;
    if (!cert->getText(id, kind) || id.isEmpty()) return false;
    if (ZtString::compareIgnoreCase(id.c_str(), name) == 0) return true;
    return nameLength == 8 && id.getLength() > 8 &&
           ZtString::compareIgnoreCase(id.c_str() + 8, name) == 0;
}

bool subjectMatches(ZtCertificate* cert, const wchar_t* name, u32 mode) {
    auto* base = ztGetInterface<ZtBaseCert>(cert, ZT_IID_BASE_CERT);
    if (!base) return false;
    // The rendered common name is compared first, with letter case significant; hasName is asked
    // only when that comparison fails.
    if (mode == ZT_CERT_MATCH_CN) {
        ZtString cn;
        if (base->getText(cn, ZT_CERT_SUBJECT_CN) && ZtString::compare(cn.c_str(), name) == 0)
            return true;
        return base->hasName(name, ZT_CERT_NAME_CN);
    }
    if (mode == ZT_CERT_MATCH_EMAIL) return base->hasName(name, ZT_CERT_NAME_EMAIL);
    const u32 length = ZtString::length(name);
    // The wildcard is answered before a key id is read, so it does not depend on the certificate
    // having one.
    if (ZtString::compare(name, L"0000000000000000") == 0 ||
        (length == 8 && ZtString::compare(name, L"00000000") == 0)) {
        return true;  // wildcard key id
    }
    return keyIdMatches(base, name, length, ZT_CERT_PGP_KEY_ID) ||
           keyIdMatches(base, name, length, ZT_CERT_PGP_KEY_ID2);
}

// True when `data` is exactly one DER SEQUENCE with a definite length in its shortest form.
bool isOneDerSequence(const u8* data, u32 length) {
    // The bytes 30 03 and three more pass, since 2 + 3 is the whole length of 5. Trailing bytes or
    // a cut-off value make the sum differ and fail.
    if (length < 2 || data[0] != 0x30) return false;
    const u8 first = data[1];
    if (first < 0x80) return 2u + first == length;
    const u32 count = first & 0x7F;
    // A count of 0 is the indefinite form. The length test must come before the length bytes are
    // read below.
    if (count == 0 || count > 4 || length < 2 + count) return false;
    if (data[2] == 0) return false;  // not the fewest bytes
    u64 content = 0;
    for (u32 i = 0; i < count; ++i) content = (content << 8) | data[2 + i];
    // 30 81 7F fails here because 127 fits in one byte, while 30 82 01 00 gives 256 and needs a
    // total of 260. Four length bytes at most and a 64-bit sum rule out overflow.
    if (content < 0x80) return false;  // would fit the short form
    return 2u + count + content == length;
}

// A missing or unreadable date becomes 0. As an expiry, that makes the certificate not valid in
// selectBestCert and ranks it below one with a later expiry.
i64 dateOf(ZtCertificate* cert, u32 kind) {
    ZtDate date;
    try {
        if (cert->getDate(date, kind)) return date.getStdTime64();
    } catch (const ZtException&) {
    }
    return 0;
}

// Without the usage bit all certificates match, and with it but neither purpose none does; either
// way usage then favours no candidate. With both purposes, one certificate must serve both.
bool usageMatches(ZtCertificate* cert, u32 sel) {
    if (!(sel & ZT_CERT_SELECT_USAGE)) return true;
    const bool encrypt = sel & ZT_CERT_SELECT_ENCRYPT, sign = sel & ZT_CERT_SELECT_SIGN;
    if (encrypt && sign) return cert->isEncryptionKey() && cert->isSigningKey();
    if (encrypt) return cert->isEncryptionKey();
    if (sign) return cert->isSigningKey();
    return false;
}

void pushBack(CertIterator* it, ZtPtr<ZtCertificate> cert) { it->push_back(std::move(cert)); }

}  // namespace

BaseCertStore::~BaseCertStore() = default;

ZtPtr<ZtCertificate> BaseCertStore::findByID(const u8* issuer, u32 issuerLen, const u8* serial,
                                             u32 serialLen) {
    if (!issuer || !serial || issuerLen == 0 || serialLen == 0)
        throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtCertificateIterator> it = getIterator(0);
    if (!it) return nullptr;
    while (ZtPtr<ZtCertificate> cert = it->next()) {
        auto* base = ztGetInterface<ZtBaseCert>(cert.get(), ZT_IID_BASE_CERT);
        if (!base) continue;
        try {
            CertificateID id;
            base->getCertificateID(id);
            if (id.isEqual(issuer, issuerLen, serial, serialLen)) return cert;
        } catch (const ZtException&) {
            // A certificate without the pieces of an id matches nothing.
        }
    }
    return nullptr;
}

ZtPtr<ZtCertificate> BaseCertStore::findBySubject(const wchar_t* name, u32 flags) {
    if (!name) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Only flags of exactly 0 get the default. A preference bit alone, such as 0x1000000, has no
    // match mode and throws.
    const u32 f = flags ? flags : u32(ZT_CERT_MATCH_DEFAULT);
    // When several mode bits are set, the common name wins over e-mail, and e-mail over key id.
    u32 mode;
    if (f & ZT_CERT_MATCH_CN)
        mode = ZT_CERT_MATCH_CN;
    else if (f & ZT_CERT_MATCH_EMAIL)
        mode = ZT_CERT_MATCH_EMAIL;
    else if (f & ZT_CERT_MATCH_KEY_ID)
        mode = ZT_CERT_MATCH_KEY_ID;
    else
        throw ZtException(ZT_E_BAD_ARGUMENT);

    ZtPtr<ZtCertificateIterator> it = getIterator(0);
    if (!it) return nullptr;
    ZtCertificateList matches;
    while (ZtPtr<ZtCertificate> cert = it->next()) {
        bool match = false;
        try {
            match = subjectMatches(cert.get(), name, mode);
        } catch (const ZtException&) {
        }
        if (match) {
            try {
                matches.push_back(std::move(cert));
            } catch (const std::bad_alloc&) {
                throw ZtException(ZT_E_OUT_OF_MEMORY);
            }
        }
    }
    if (matches.empty()) return nullptr;
    // A single match is returned unranked, so the caller may get an expired certificate or one
    // with another usage.
    if (matches.size() == 1) return matches[0];
    u32 sel = ZT_CERT_SELECT_VALID_USAGE_EXPIRY;
    // Preferences only influence the ranking; they do not remove candidates. If both are given,
    // usageMatches asks for a certificate that can do both.
    if (f & ZT_CERT_MATCH_PREFER_ENCRYPT) sel |= ZT_CERT_SELECT_USAGE | ZT_CERT_SELECT_ENCRYPT;
    if (f & ZT_CERT_MATCH_PREFER_SIGN) sel |= ZT_CERT_SELECT_USAGE | ZT_CERT_SELECT_SIGN;
    return selectBestCert(matches, sel);
}

ZtPtr<ZtCertificate> BaseCertStore::findByPublicKeyHash(const u8* hash, u32 len, ZT_HASH_ALG alg) {
    if (!hash || len == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 kind;
    if (alg == ZT_HASH_SHA1)
        kind = ZT_CERT_KEY_SHA1;
    else if (alg == ZT_HASH_MD5)
        kind = ZT_CERT_KEY_MD5;
    else
        throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtCertificateIterator> it = getIterator(ZT_CERT_FILTER_HIDDEN);
    if (!it) return nullptr;
    while (ZtPtr<ZtCertificate> cert = it->next()) {
        ZtBuffer blob;
        try {
            if (!cert->getBlob(blob, kind)) continue;
        } catch (const ZtException&) {
            continue;
        }
        // Comparing the lengths first keeps memcmp within both buffers.
        if (blob.getLength() == len && std::memcmp(blob.getData(), hash, len) == 0) return cert;
    }
    return nullptr;
}

ZtPtr<ZtCertificate> BaseCertStore::getIssuer(ZtCertificate* cert, u32* status, u32* detail) {
    if (!cert) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The check runs before the issuer is fetched, so status and detail are filled in even when
    // the returned issuer is null.
    const u32 result = cert->checkEx(0, nullptr, detail);
    if (status) *status = result;
    return cert->getIssuer();
}

ZtPtr<ZtCertificateIterator> BaseCertStore::select(u32 count, ZtSelect* criteria, u32 flags) {
    if (count && !criteria) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ZtCertificateIterator> it = getIterator(flags);
    return select(it.get(), count, criteria, (flags & ZT_CERT_FILTER_ANY) != 0);
}

// Reads `it` to its end when there are criteria, so the caller cannot go on using it from its old
// position.
ZtPtr<ZtCertificateIterator> BaseCertStore::select(ZtCertificateIterator* it, u32 count,
                                                   ZtSelect* criteria, bool any) {
    if (count && !criteria) throw ZtException(ZT_E_NO_OBJECT);
    if (!it) return nullptr;
    if (count == 0) return ZtPtr<ZtCertificateIterator>(it);
    ZtPtr<CertIterator> result = CertIterator::create();
    while (ZtPtr<ZtCertificate> cert = it->next()) {
        if (shouldInclude(cert.get(), count, criteria, any))
            pushBack(result.get(), std::move(cert));
    }
    if (result->size() == 0) return nullptr;
    return ZtPtr<ZtCertificateIterator>(result.get());
}

bool BaseCertStore::shouldInclude(ZtCertificate* cert, u32 count, const ZtSelect* criteria,
                                  bool any) {
    if (!cert) return false;
    if (count == 0) return true;
    if (!criteria) throw ZtException(ZT_E_NO_OBJECT);
    for (u32 i = 0; i < count; ++i) {
        const bool match = compareData(cert, criteria[i]);
        if (any && match) return true;
        if (!any && !match) return false;
    }
    // Getting here means that no criterion decided early: in any mode none matched, in all mode
    // none failed.
    return !any;
}

bool BaseCertStore::compareData(ZtCertificate* cert, const ZtSelect& criterion) {
    // An empty criterion matches before its data or the certificate is looked at, so both may be
    // null here.
    if (criterion.length == 0) return true;
    if (!criterion.data || !cert) return false;
    // The masked kind only steers the choices here; getText and getBlob get the full kind with its
    // option bits.
    const u32 kind = storeKindOf(criterion.kind);
    if (kind == ZT_CERT_PGP_KEY_ID || kind == ZT_CERT_PGP_KEY_ID2) {
        if (criterion.length != 8) return false;
        static const u8 zeros[8] = {};
        if (std::memcmp(criterion.data, zeros, 8) == 0) return true;  // wildcard key id
    }
    try {
        if (shouldCompareAsText(criterion)) {
            ZtString text;
            if (!cert->getText(text, criterion.kind)) return false;
            // The criterion is wide text of at most length / 4 characters, ended early by a 0.
            const u32 most = criterion.length / sizeof(wchar_t);
            std::vector<wchar_t> wanted;
            wanted.reserve(most + 1);
            const u8* bytes = static_cast<const u8*>(criterion.data);
            for (u32 i = 0; i < most; ++i) {
                wchar_t c;
                // The criterion is raw bytes that may not be aligned for wchar_t, so each
                // character is copied out.
                std::memcpy(&c, bytes + i * sizeof(wchar_t), sizeof(wchar_t));
                if (c == 0) break;
                wanted.push_back(c);
            }
            // The lengths are compared before the terminator is added. The text comparison takes
            // no lengths, so this also rejects a certificate text that continues after an embedded
            // 0. With 4-byte characters, "ab" gives two characters whether passed as 8 bytes or as
            // 12 with its terminator.
            if (text.getLength() != wanted.size()) return false;
            wanted.push_back(0);
            return equalText(text, wanted.data(), kind == ZT_CERT_EMAIL);
        }
        ZtBuffer blob;
        if (!cert->getBlob(blob, criterion.kind)) return false;
        return blob.getLength() == criterion.length &&
               (criterion.length == 0 ||
                std::memcmp(blob.getData(), criterion.data, criterion.length) == 0);
    } catch (const ZtException&) {
        return false;  // a certificate without the piece does not match
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

// Subject and issuer criteria may be either text or an encoded name, so the bytes themselves
// decide.
bool BaseCertStore::shouldCompareAsText(const ZtSelect& criterion) {
    if (criterion.kind & (ZT_CERT_OPT_ATTRIBUTE | 0x10)) return true;
    const u32 kind = storeKindOf(criterion.kind);
    if (kind == ZT_CERT_EMAIL) return true;
    if (kind != ZT_CERT_SUBJECT && kind != ZT_CERT_ISSUER) return false;
    if (criterion.length < 4) return true;
    if (!criterion.data) return false;
    const u8* data = static_cast<const u8*>(criterion.data);
    if (data[0] != 0x30) return true;
    // Text can also begin with 0x30, the digit 0. In little-endian 4-byte characters "0" is 30 00
    // 00 00; read as DER it would be 2 bytes long, not 4, so it is taken as text.
    return !isOneDerSequence(data, criterion.length);
}

bool BaseCertStore::shouldInclude(ZtCertificate* cert, u32 filter) {
    if (!cert) return false;
    bool pass = true;
    if (filter & ZT_CERT_FILTER_PRIVATE) pass = cert->hasPrivateKey();
    if ((filter & ZT_CERT_FILTER_PUBLIC) && cert->hasPrivateKey()) pass = false;
    // The type filter judges only the two known types; a certificate of another type keeps the
    // result it had.
    if (pass && (filter & (ZT_CERT_FILTER_X509 | ZT_CERT_FILTER_PGP_SIGN))) {
        const u32 type = cert->getType();
        if (type == ZT_CERT_OPENPGP)
            pass = (filter & ZT_CERT_FILTER_PGP_SIGN) && cert->isSigningKey();
        else if (type == ZT_CERT_X509)
            pass = (filter & ZT_CERT_FILTER_X509) != 0;
    }
    if (pass && (filter & (ZT_CERT_FILTER_RSA | ZT_CERT_FILTER_PGP_ENC))) {
        // With the RSA bit alone the algorithm name decides; with the OpenPGP bit alone the
        // certificate must be an OpenPGP encryption key.
        if (!(filter & ZT_CERT_FILTER_PGP_ENC)) {
            ZtString algorithm;
            pass = cert->getText(algorithm, ZT_CERT_KEY_ALGORITHM) && algorithm == L"RSA";
        }
        if (pass && !(filter & ZT_CERT_FILTER_RSA))
            pass = cert->getType() == ZT_CERT_OPENPGP && cert->isEncryptionKey();
    }
    if (pass && !(filter & ZT_CERT_FILTER_HIDDEN) && (cert->getFlags() & ZT_CERT_FLAG_HIDDEN))
        pass = false;
    return pass;
}

// Keeps one running choice and compares each candidate with it. Modes 1 to 6 return a certificate
// for every non-empty list; the score modes can return null.
ZtPtr<ZtCertificate> BaseCertStore::selectBestCert(const ZtCertificateList& certs, u32 sel) {
    if (certs.empty()) return nullptr;
    for (const ZtPtr<ZtCertificate>& c : certs) {
        if (!c) throw ZtException(ZT_E_NO_OBJECT);
    }
    // The time is read once, so that all candidates are judged at the same moment.
    const i64 now = ZtDate::currentTime().getStdTime64();
    const u32 mode = sel & ZT_CERT_SELECT_MODE_MASK;

    ZtPtr<ZtCertificate> taken;
    i64 takenAfter = 0;
    bool takenValid = false, takenUsage = false;
    u32 bestScore = 0xFFFFFFFF;
    for (const ZtPtr<ZtCertificate>& cert : certs) {
        const i64 notBefore = dateOf(cert.get(), ZT_CERT_NOT_BEFORE);
        const i64 notAfter = dateOf(cert.get(), ZT_CERT_NOT_AFTER);
        const bool valid = notBefore < now && now < notAfter;
        const bool usage = usageMatches(cert.get(), sel);
        bool take = false;
        switch (mode) {
            case ZT_CERT_SELECT_FIRST: take = !taken; break;
            // Replaces the choice until a valid one is held; if none is valid, the last
            // certificate remains.
            case ZT_CERT_SELECT_FIRST_VALID: take = !taken || !takenValid; break;
            case ZT_CERT_SELECT_LAST: take = true; break;
            // The first certificate is a fallback that each valid one replaces; if none is valid,
            // it remains.
            case ZT_CERT_SELECT_LAST_VALID: take = !taken || valid; break;
            case ZT_CERT_SELECT_USAGE_EXPIRY:
            case ZT_CERT_SELECT_VALID_USAGE_EXPIRY:
                if (!taken) {
                    take = true;
                } else if (mode == ZT_CERT_SELECT_VALID_USAGE_EXPIRY && takenValid && !valid) {
                    // In mode 6 a valid choice is never given up for one that is not valid. After
                    // that usage decides, then the later expiry.
                    take = false;
                } else if (usage != takenUsage) {
                    take = usage;
                } else {
                    take = notAfter > takenAfter;
                }
                break;
            default: {
                u32 score = calcTrustScore(cert->check(0, nullptr), sel);
                // This break leaves the switch with take still false, so the certificate is passed
                // over even when nothing has been chosen yet.
                if (score >= 1000) break;
                // Trust scores are multiples of 10, so this 1 only separates certificates with
                // equal trust: 11 still beats 20.
                if ((sel & ZT_CERT_SELECT_USAGE) && !usage) score += 1;
                if (!taken || score < bestScore) {
                    take = true;
                } else if (score == bestScore) {
                    take = notAfter > takenAfter;
                }
                if (take) bestScore = score;
                break;
            }
        }
        if (take) {
            taken = cert;
            takenAfter = notAfter;
            takenValid = valid;
            takenUsage = usage;
        }
    }
    return taken;
}

// Each group outweighs the one below. The last mask has 8 bits, so with the chain time it adds at
// most 90, less than one step of 100. The nine bits of 0xFF20 give up to 900, and the time bit can
// raise that to 1000, the point of refusal.
u32 BaseCertStore::calcTrustScore(u32 status, u32 sel) {
    u32 score = 0;
    if (status & ZT_CERT_STATUS_EVALUATION) score += 10000;
    score += 1000 * std::popcount(status & 0x84u);
    if ((sel & ZT_CERT_SELECT_SCORE_TIME) && (status & ZT_CERT_STATUS_TIME)) score += 100;
    score += 100 * std::popcount(status & 0xFF20u);
    if ((sel & ZT_CERT_SELECT_SCORE_CHAIN) && (status & ZT_CERT_STATUS_CHAIN_TIME)) score += 10;
    score += 10 * std::popcount(status & 0x30F0050u);
    return score;
}

ZtPtr<ZtCertificateIterator> ztSelectIter(ZtCertificateIterator* it, u32 count,
                                          ZtCertificateStore::ZtSelect* criteria, u32 any) {
    // Only the low byte counts: 0x100 or the filter bit 0x80000000 passed as `any` means that all
    // criteria must match.
    return BaseCertStore::select(it, count, criteria, (any & 0xFF) != 0);
}

ZtPtr<ZtCertificate> ztSelectBestCert(const ZtCertificateList& certs, u32 sel) {
    return BaseCertStore::selectBestCert(certs, sel);
}
