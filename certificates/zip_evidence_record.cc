/*
 * Keeps a chain of timestamp tokens in which the first covers a given digest and each later one
 * covers the hash of the token before it. A record starts either from a newly requested token or
 * from decode, and update extends it by hashing the last token and requesting another. encode
 * builds the DER form on demand and caches it in encoding_, which update clears and decode fills
 * with its input. verify walks the chain again from the original digest. Malformed input throws,
 * while verify's own checks answer false.
 */
#include "certificates/zip_evidence_record.h"

#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>

#include "api/hash_factory.h"

namespace {

[[noreturn]] void failEvidence(u32 code) { throw ZtException(code); }

struct AlgorFree {
    void operator()(X509_ALGOR* a) const noexcept { X509_ALGOR_free(a); }
};
using AlgorPtr = std::unique_ptr<X509_ALGOR, AlgorFree>;

// These are bare tag numbers, as DERDecodeData reports them after masking: the byte 0x30 that
// encode writes for a SEQUENCE reads back as 16.
constexpr u32 kSequence = 16;
constexpr u32 kInteger = 2;

// The bytes of a definite DER length field for `length`: one byte below 128, else 0x81..0x84 and
// the shortest big-endian form.
u32 lengthFieldSize(u32 length) noexcept {
    if (length < 0x80) return 1;
    if (length <= 0xFF) return 2;
    if (length <= 0xFFFF) return 3;
    if (length <= 0xFFFFFF) return 4;
    return 5;
}

// Tag byte, then the length field.
u8* writeHeader(u8* out, u8 tag, u32 length) {
    *out++ = tag;
    // The long form starts with 0x80 plus the number of length bytes. For 300 (0x12C) field is 3,
    // so the bytes are 82 01 2C.
    const u32 field = lengthFieldSize(length);
    if (field == 1) {
        *out++ = static_cast<u8>(length);
        return out;
    }
    *out++ = static_cast<u8>(0x80 + field - 1);
    for (u32 i = field - 1; i > 0; --i) *out++ = static_cast<u8>(length >> (8 * (i - 1)));
    return out;
}

// The header size plus content for a content of `length` bytes (h(x) + x).
u64 elementSize(u64 length) { return 1 + lengthFieldSize(static_cast<u32>(length)) + length; }

// The element that follows `element` inside `parent`, which must be tag 16 and fit in it.
DerElement childSequence(const u8* at, const u8* parentEnd) {
    DerElement child;
    // Testing the order of the pointers first keeps the subtraction from wrapping to a huge size.
    // When at equals the end, nothing is available and the decoding fails, so a missing element
    // throws too.
    if (at > parentEnd || !DERDecodeData(at, static_cast<u32>(parentEnd - at), child) ||
        child.tag != kSequence) {
        failEvidence(ZT_E_BAD_ARGUMENT);
    }
    return child;
}

// The engine's own provider of `session` (class id 123), or null.
ZtCryptoProvider* ownProvider(ZtSession* session) {
    return ztGetInterface<ZtCryptoProvider>(session, ZT_CID_CRYPTO_PROVIDER);
}

ZtPtr<ZtHash> hashWith(ZtCryptoProvider* provider, u32 hashAlgId) {
    HashFactory* factory = provider ? dynamic_cast<HashFactory*>(provider) : nullptr;
    if (!factory) failEvidence(ZT_E_NO_OBJECT);
    ZtPtr<ZtHash> hash = factory->createHash(hashAlgId);
    if (!hash) failEvidence(ZT_E_HASH);
    return hash;
}

void digestOfData(ZtHash* hash, const ZtBuffer& data, ZtBuffer& out) {
    hash->calculate(data.getData(), data.getLength());
    hash->getHashValue(out);
}

}  // namespace

// Reads one header and points element into data without copying, so data must outlive it. On
// false, element may be partly filled and must not be used.
bool DERDecodeData(const u8* data, u32 available, DerElement& element) {
    if (!data || available < 2) return false;
    u32 at = 0;
    const u8 first = data[at++];
    element.start = data;
    element.constructed = (first & 0x20) != 0;
    element.tag = first & 0x1F;
    if (element.tag == 0x1F) {
        // High tag numbers: skip the continuation bytes (top bit set) and the last one.
        while (at < available && (data[at] & 0x80)) ++at;
        if (at >= available) return false;
        ++at;
    }
    if (at >= available) return false;
    const u8 lead = data[at++];
    u32 length = 0;
    if (lead < 0x80) {
        length = lead;
    } else {
        // The low seven bits count the length bytes that follow: 82 01 2C gives count 2 and length
        // 300. More than four would not fit in the u32.
        const u32 count = lead & 0x7F;
        if (count == 0 || count > 4 || count > available - at) return false;  // indefinite too
        for (u32 i = 0; i < count; ++i) length = (length << 8) | data[at++];
    }
    // Compares with what is left instead of adding at and length, a sum that could wrap for a
    // length near 0xFFFFFFFF.
    if (length > available - at) return false;
    element.content = data + at;
    element.length = length;
    return true;
}

// ---- Creation -----------------------------------------------------------------------------------

ZipEvidenceRecord::ZipEvidenceRecord(ZtSession* session) : session_(session) {}

ZtObject* ZipEvidenceRecord::getInterface(u32 id) {
    return id == ZT_IID_ZIP_EVIDENCE_RECORD ? static_cast<ZtZipEvidenceRecord*>(this) : nullptr;
}

ZtPtr<ZipEvidenceRecord> ZipEvidenceRecord::create(ZtSession* session, u32 hashAlgId,
                                                   const ZtBuffer& digest, const wchar_t* url,
                                                   const char* policy, u32 reserved, u32 timeout,
                                                   const HttpCancelCheck& cancel) {
    if (!session || !session->getInterface(ZT_CID_SESSION)) failEvidence(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZipEvidenceRecord> record(ztNew<ZipEvidenceRecord>(session));
    // All arguments are checked before the token is requested, including that the hash algorithm
    // has an identifier usable in a timestamp.
    if (!ownProvider(session) || digest.getLength() == 0 || !url ||
        ztTimestampNidOfHashId(hashAlgId) == NID_undef) {
        failEvidence(ZT_E_BAD_ARGUMENT);
    }
    ZtPtr<ZipTimestamp> token =
        ZipTimestamp::create(session, hashAlgId, digest, url, policy, reserved, timeout, cancel);
    record->tokens_.push_back(token);
    record->encoding_.release();
    record->version_ = token->getVersion();
    record->status_ = token->getStatus();
    return record;
}

ZtPtr<ZipEvidenceRecord> ZipEvidenceRecord::create(ZtSession* session, const ZtBuffer& encoding) {
    if (!session || !session->getInterface(ZT_CID_SESSION)) failEvidence(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZipEvidenceRecord> record(ztNew<ZipEvidenceRecord>(session));
    record->decode(encoding);
    return record;
}

ZtPtr<ZtZipTimestamp> ZipEvidenceRecord::getTimestamp(u32 index) {
    if (index >= tokens_.size()) return nullptr;
    return ZtPtr<ZtZipTimestamp>(tokens_[index].get());
}

// ---- Renewal ------------------------------------------------------------------------------------

void ZipEvidenceRecord::update(u32 hashAlgId, const wchar_t* url, const char* policy, u32 reserved,
                               u32 timeout, const HttpCancelCheck& cancel) {
    ZtCryptoProvider* provider =
        session_ && session_->getInterface(ZT_CID_SESSION) ? ownProvider(session_.get()) : nullptr;
    if (!provider) failEvidence(ZT_E_NOT_AVAILABLE);
    update(provider, hashAlgId, url, policy, reserved, timeout, cancel);
}

void ZipEvidenceRecord::update(ZtCryptoProvider* provider, u32 hashAlgId, const wchar_t* url,
                               const char* policy, u32 reserved, u32 timeout,
                               const HttpCancelCheck& cancel) {
    if (!url || tokens_.empty()) failEvidence(ZT_E_BAD_ARGUMENT);
    // One hash algorithm serves the whole chain, because verify takes a single id for all tokens
    // and encode writes a single algorithm. Renewing a SHA-256 record with SHA-512 therefore
    // throws 104, before any request is made.
    for (const ZtPtr<ZipTimestamp>& token : tokens_) {
        if (!token) failEvidence(ZT_E_NO_OBJECT);
        if (token->getHashAlgID() != hashAlgId) failEvidence(ZT_E_BAD_ARGUMENT);
    }
    if (!provider || !provider->getInterface(ZT_CID_CRYPTO_PROVIDER)) failEvidence(ZT_E_NO_OBJECT);
    ZtPtr<ZtHash> hash = hashWith(provider, hashAlgId);
    ZtBuffer digest;
    // The new token covers the complete bytes of the last one. verify hashes the same getToken
    // bytes, so the two must change together. The token is appended only once create has returned;
    // a throw leaves the record as it was.
    digestOfData(hash.get(), tokens_.back()->getToken(), digest);
    ZtPtr<ZipTimestamp> token = ZipTimestamp::create(session_.get(), hashAlgId, digest, url, policy,
                                                     reserved, timeout, cancel);
    tokens_.push_back(token);
    encoding_.release();
}

// ---- Encoding -----------------------------------------------------------------------------------

const ZtBuffer& ZipEvidenceRecord::encode() {
    if (version_ != 1) failEvidence(ZT_E_BAD_ARGUMENT);
    // A decoded record returns the bytes it was read from until update clears them.
    if (!encoding_.isEmpty()) return encoding_;

    u64 tokens = 0;
    for (const ZtPtr<ZipTimestamp>& token : tokens_) {
        if (!token) failEvidence(ZT_E_NO_OBJECT);
        tokens += token->getToken().getLength();
    }
    // SHA-1 stands when there are no tokens or the first one uses an algorithm not listed below.
    int nid = NID_sha1;
    if (!tokens_.empty()) {
        const u32 first = tokens_.front()->getHashAlgID();
        if (first == ZT_HASH_MD5 || first == ZT_HASH_SHA256 || first == ZT_HASH_SHA384 ||
            first == ZT_HASH_SHA512) {
            nid = ztTimestampNidOfHashId(first);
        }
    }
    AlgorPtr algorithm(X509_ALGOR_new());
    if (!algorithm || !X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(nid), V_ASN1_NULL, nullptr)) {
        return encoding_;
    }
    const int algorithmSize = i2d_X509_ALGOR(algorithm.get(), nullptr);
    if (algorithmSize <= 0) return encoding_;

    // Sizes are built from the inside out, each value being the content length of the next
    // wrapper. With 1000 token bytes and a 15-byte algorithm: chain 1004, sequence 1008,
    // outerContent 3 + 15 + 1012 = 1030, total 1034.
    const u64 chain = elementSize(tokens);    // the token SEQUENCE
    const u64 sequence = elementSize(chain);  // the chain
    const u64 outerContent = 3 + u64(algorithmSize) + elementSize(sequence);
    const u64 total = elementSize(outerContent);
    // The sums are 64-bit and cannot wrap on the way here; the casts to u32 below rely on this
    // limit.
    if (total > 0x7FFFFFFF) failEvidence(ZT_E_BAD_ARGUMENT);

    ZtBuffer out;
    u8* p = static_cast<u8*>(out.allocate(static_cast<u32>(total), false));
    p = writeHeader(p, 0x30, static_cast<u32>(outerContent));
    *p++ = 0x02;
    *p++ = 0x01;
    *p++ = 0x01;
    // i2d_X509_ALGOR moves the pointer it is given, so it gets a copy and p advances by the size
    // measured earlier.
    unsigned char* a = p;
    i2d_X509_ALGOR(algorithm.get(), &a);
    p += algorithmSize;
    p = writeHeader(p, 0x30, static_cast<u32>(sequence));
    p = writeHeader(p, 0x30, static_cast<u32>(chain));
    p = writeHeader(p, 0x30, static_cast<u32>(tokens));
    for (const ZtPtr<ZipTimestamp>& token : tokens_) {
        const ZtBuffer& der = token->getToken();
        if (der.getLength()) std::memcpy(p, der.getData(), der.getLength());
        p += der.getLength();
    }
    encoding_ = std::move(out);
    return encoding_;
}

// ---- Decoding -----------------------------------------------------------------------------------

void ZipEvidenceRecord::decode(const ZtBuffer& encoding) {
    if (encoding.getLength() == 0) failEvidence(ZT_E_BAD_ARGUMENT);
    const u8* data = encoding.bytes();

    DerElement outer;
    if (!DERDecodeData(data, encoding.getLength(), outer) || outer.tag != kSequence) {
        failEvidence(ZT_E_BAD_ARGUMENT);
    }
    DerElement version;
    // Up to four bytes fit in versionValue. Versions other than 1 are accepted here, but encode
    // and verify refuse them later.
    if (!DERDecodeData(outer.content, outer.length, version) || version.tag != kInteger ||
        version.length == 0 || version.length > 4) {
        failEvidence(ZT_E_BAD_ARGUMENT);
    }
    u32 versionValue = 0;
    for (u32 i = 0; i < version.length; ++i)
        versionValue = (versionValue << 8) | version.content[i];

    DerElement algorithm = childSequence(version.end(), outer.end());
    std::vector<ZtPtr<ZipTimestamp>> tokens;
    const unsigned char* a = algorithm.start;
    AlgorPtr parsed(d2i_X509_ALGOR(nullptr, &a, algorithm.size()));
    if (parsed) {
        const ASN1_OBJECT* oid = nullptr;
        X509_ALGOR_get0(&oid, nullptr, nullptr, parsed.get());
        if (!oid || ztTimestampHashIdOfNid(OBJ_obj2nid(oid)) == 0) failEvidence(ZT_E_BAD_ARGUMENT);

        // Steps through the three nested headers that encode writes: sequence follows the
        // algorithm, chain is the first element inside it, and list holds the tokens.
        DerElement sequence = childSequence(algorithm.end(), outer.end());
        DerElement chain = childSequence(sequence.content, sequence.end());
        DerElement list = childSequence(chain.content, chain.end());
        for (const u8* at = list.content; at < list.end();) {
            DerElement token = childSequence(at, list.end());
            ZtPtr<ZipTimestamp> stamp =
                ZipTimestamp::create(session_.get(), token.start, token.size());
            if (!stamp) failEvidence(ZT_E_OUT_OF_MEMORY);
            // Bytes that are no PKCS#7 structure at all make no token.
            if (stamp->getToken().isEmpty()) failEvidence(ZT_E_BAD_ARGUMENT);
            tokens.push_back(std::move(stamp));
            at = token.end();
        }
    }
    // An AlgorithmIdentifier that does not parse ends the reading quietly, with no tokens.
    ZtBuffer copy(encoding);
    // The members change only after everything has parsed and the copy is made, so a throw above
    // leaves the record as it was.
    tokens_ = std::move(tokens);
    version_ = versionValue;
    encoding_ = std::move(copy);
}

// ---- Verification -------------------------------------------------------------------------------

bool ZipEvidenceRecord::verify(u32 hashAlgId, const ZtBuffer& digest, ZtDate date) {
    if (digest.getLength() == 0 || version_ != 1 || tokens_.empty()) return false;
    // For three tokens, the first is checked against the caller's digest, the second against the
    // hash of the first token and the third against the hash of the second. One failure, or a
    // token without a signer, fails the whole record.
    ZtBuffer expected(digest);
    for (size_t i = 0; i < tokens_.size(); ++i) {
        ZipTimestamp* token = tokens_[i].get();
        if (!token || !token->getSigner()) return false;
        if (i > 0) {
            ZtPtr<ZtHash> hash = ztCreateHash(session_.get(), hashAlgId);
            if (!hash) return false;
            digestOfData(hash.get(), tokens_[i - 1]->getToken(), expected);
        }
        if (!token->verify(hashAlgId, expected, date)) return false;
    }
    return true;
}
