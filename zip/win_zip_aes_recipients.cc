// WinZipAesStream: the recipient record of a WinZip AES entry (extra field 0x0021). Writing, the
// entry's key material is enciphered with a random wrapping key (CBC with padding) and the wrapping
// key goes to each recipient certificate (its exportKey blob, behind the SHA-1 hash of the
// certificate's public-key information). Reading, the user's own certificate whose hash an entry
// names imports the wrapping key (version 2), or the AES and authentication keys themselves
// (version 1, read only).
//
// Version 2, little-endian: u16 version, u8 AES mode, u32 CRC-32 of the entry's AES header, u8
// count n, n times (u16 size s, s bytes: 20-byte hash, enciphered wrapping key), u8 IV length, the
// IV, u8 enciphered length, the enciphered key material. Version 1 has the same head, then n times
// (u16 size s, the 20-byte hash, two enciphered keys of (s - 20) / 2 bytes each), and no trailer.
//
// A record is parsed and checked whole before any certificate is asked, so a malformed one gives
// 1115 whatever the user's store holds; a record made for another header (the CRC-32) or another
// strength is not this entry's and answers false without touching a certificate. Wrapping key, IV
// and key material come from the provider's random generator and live in wiped buffers.
#include <cstring>

#include "api/certificate_store_factory.h"
#include "api/progress_reporter.h"
#include "api/zt_listeners.h"
#include "api/zt_session.h"
#include "api/zt_zip_archive_item.h"
#include "core/zt_memory.h"
#include "crypto/base_crypto_key.h"
#include "crypto/crypto_provider.h"
#include "crypto/talvex_cipher.h"
#include "zip/win_zip_aes_stream.h"

namespace {

constexpr u32 kHashSize = 20;
constexpr u32 kTripleDESBits = 168;
// Iterator filters: certificates with an RSA key; with 0x10 and 0x40 those with a private key,
// hidden ones included.
constexpr u32 kFilterWrite = 0x100;
constexpr u32 kFilterRead = 0x150;
// Export of a plain key blob to a certificate.
constexpr u32 kExportFlags = 0x10000;
constexpr u32 kMyStoreKind = 0xF0001;
constexpr const wchar_t* kMyStore = L"zt_MyStore";

u32 keyBytes(u32 mode) { return 8 * mode + 8; }
// Modes 1, 2 and 3 are AES-128, AES-192 and AES-256, whose ids follow one another.
u32 aesAlgorithm(u32 mode) { return ZT_ALG_AES_128 - 1 + mode; }

u32 headerCrc(const u8* header, u32 length) {
    return ztcrc32(header, length, 0xFFFFFFFFu) ^ 0xFFFFFFFFu;
}

[[noreturn]] void malformed() { throw ZtException(ZT_E_STRONG_RECORD_TRUNCATED); }

// One recipient entry of a parsed record: the hash, and the key blob(s) after it.
struct Entry {
    const u8* hash;
    const u8* blob;
    u32 blobLength;
};

// A record parsed whole. Version 1 keeps entries only.
struct Record {
    u32 version = 0;
    std::vector<Entry> entries;
    const u8* iv = nullptr;
    u32 ivLength = 0;
    const u8* enciphered = nullptr;
    u32 encipheredLength = 0;
};

// The entries (and the version-2 trailer) of `data`, whose head was checked; 1115 when an entry
// or the trailer does not lie inside the field. Nothing is allocated before the count is known to
// fit: each entry takes at least 2 + 21 bytes.
void parseRecord(const u8* data, u32 length, Record& record) {
    const u32 count = data[7];
    const u32 minimum = record.version == 2 ? kHashSize + 1 : kHashSize + 2;
    if (static_cast<u64>(count) * (2 + minimum) > length - 8) malformed();
    record.entries.reserve(count);
    u32 at = 8;
    for (u32 i = 0; i < count; ++i) {
        if (length - at < 2) malformed();
        const u32 size = ztGetLE16(data + at);
        at += 2;
        if (size < minimum || size > length - at) malformed();
        record.entries.push_back({data + at, data + at + kHashSize, size - kHashSize});
        at += size;
    }
    if (record.version != 2) return;
    if (length - at < 1) malformed();
    record.ivLength = data[at++];
    if (record.ivLength > length - at) malformed();
    record.iv = data + at;
    at += record.ivLength;
    if (length - at < 1) malformed();
    record.encipheredLength = data[at++];
    if (record.encipheredLength > length - at) malformed();
    record.enciphered = data + at;
}

// The key bytes of `key` (null when it is not one of ours).
const ZtBuffer* keyDataOf(ZtCryptoKey* key) {
    auto* base = ztGetInterface<BaseCryptoKey>(key, ZT_CID_BASE_CRYPTO_KEY);
    return base ? &base->getKeyData() : nullptr;
}

// A wrapping key of the record's kind: the AES of the entry's strength or 3DES-168, with exactly
// that algorithm's key length. Anything else would only decipher garbage.
bool isWrappingKey(ZtCryptoKey* key, u32 mode) {
    ZtPtr<ZtCryptoAlg> algorithm = key ? key->getAlgorithm() : nullptr;
    const ZtBuffer* bytes = keyDataOf(key);
    if (!algorithm || !bytes) return false;
    if (algorithm->id() == aesAlgorithm(mode))
        return algorithm->length() == 64 * mode + 64 && bytes->getLength() == keyBytes(mode);
    if (algorithm->id() == ZT_ALG_3DES) return bytes->getLength() == 24;
    return false;
}

void report(ZtArchiveContext* context, ZtCertificate* certificate) {
    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (!reporter) return;
    ZtString name;
    certificate->getText(name, ZT_CERT_SUBJECT);
    reporter->notifyProgressResult(nullptr, nullptr, ZT_PROGRESS_RECIPIENT, name.c_str(), 5);
}

// A user's certificate with the hash of its public-key information.
struct Own {
    ZtPtr<ZtCertificate> certificate;
    ZtBaseCert* base;
    ZtBuffer hash;
};

// The certificates of `it` that offer ZtBaseCert and a 20-byte hash. An engine exception from one
// certificate only leaves that one out.
std::vector<Own> ownCertificates(ZtCertificateIterator* it) {
    std::vector<Own> own;
    it->reset();
    while (ZtPtr<ZtCertificate> certificate = it->next()) {
        auto* base = ztGetInterface<ZtBaseCert>(certificate.get(), ZT_IID_BASE_CERT);
        if (!base) continue;
        try {
            ZtBuffer hash;
            if (!base->getBlob(hash, ZT_CERT_KEY_SHA1) || hash.getLength() != kHashSize) continue;
            own.push_back({certificate, base, std::move(hash)});
        } catch (const ZtException&) {
        }
    }
    return own;
}

// The key `own` imports from `blob`, or null (an engine exception counts as no key).
ZtPtr<ZtCryptoKey> importFrom(const Own& own, ZtSession* session, const u8* blob, u32 length) {
    try {
        return own.base->importKey(session, blob, length, 0);
    } catch (const ZtException& e) {
        if (e.code == ZT_E_OUT_OF_MEMORY) throw;
        return nullptr;
    }
}

bool openVersion2(const Record& record, const std::vector<Own>& own, ZtSession* session,
                  CryptoProvider* provider, u32 mode, ZtBuffer& out) {
    const u32 material = 2 * keyBytes(mode);
    for (const Entry& entry : record.entries) {
        for (const Own& mine : own) {
            if (std::memcmp(mine.hash.bytes(), entry.hash, kHashSize) != 0) continue;
            ZtPtr<ZtCryptoKey> key = importFrom(mine, session, entry.blob, entry.blobLength);
            if (!key) continue;
            if (!isWrappingKey(key.get(), mode) || key->getIVSize() != record.ivLength) continue;
            // Deciphered into a wiped buffer; only exactly 2k bytes are taken.
            ZtSimpleSecureBuffer plain;
            plain.allocate(record.encipheredLength + 32, true);
            u32 n = 0;
            try {
                ZtPtr<ZtDataTransform> transform =
                    provider->createTransform(false, key.get(), record.iv, record.ivLength);
                n = transform->transform(record.enciphered, record.encipheredLength, plain.bytes(),
                                         plain.getLength(), true);
            } catch (const ZtException& e) {
                if (e.code == ZT_E_OUT_OF_MEMORY) throw;
                continue;
            }
            if (n != material) continue;
            out.assign(plain.getData(), material);
            return true;
        }
    }
    return false;
}

bool openVersion1(const Record& record, const std::vector<Own>& own, ZtSession* session, u32 mode,
                  ZtBuffer& out) {
    const u32 k = keyBytes(mode);
    for (const Entry& entry : record.entries) {
        const u32 half = entry.blobLength / 2;
        for (const Own& mine : own) {
            if (std::memcmp(mine.hash.bytes(), entry.hash, kHashSize) != 0) continue;
            ZtPtr<ZtCryptoKey> aes = importFrom(mine, session, entry.blob, half);
            if (!aes) continue;
            ZtPtr<ZtCryptoKey> auth = importFrom(mine, session, entry.blob + half, half);
            const ZtBuffer* first = keyDataOf(aes.get());
            const ZtBuffer* second = keyDataOf(auth.get());
            // Both keys of the entry's strength, or neither is used.
            if (!first || !second || first->getLength() != k || second->getLength() != k) continue;
            ZtSimpleSecureBuffer both;
            both.allocate(2 * k, false);
            std::memcpy(both.bytes(), first->getData(), k);
            std::memcpy(both.bytes() + k, second->getData(), k);
            out.assign(both.getData(), 2 * k);
            return true;
        }
    }
    return false;
}

}  // namespace

bool WinZipAesStream::recipientEncryptDecrypt(bool encrypt, ZtArchiveContext* context, u32 mode,
                                              const u8* header, u32 headerLength, const u8* data,
                                              u32 dataLength, ZtBuffer& out,
                                              ZtCertificateStore* store, u32 recipientFlags,
                                              u32 fieldRoom, RecipientOutcome* outcome) {
    if (!store) return false;
    if (!context || !header || !data || mode < 1 || mode > 3) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtSession> session = context->getSession();
    auto* provider =
        session ? dynamic_cast<CryptoProvider*>(session->getInterface(ZT_CID_CRYPTO_PROVIDER))
                : nullptr;
    if (!provider) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (headerLength != 4 * mode + 6) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u32 crc = headerCrc(header, headerLength);
    const u32 k = keyBytes(mode);

    if (!encrypt) {
        // The head first: a record of another strength or header is not this entry's, and no
        // certificate is asked for it.
        if (dataLength < 9) return false;
        Record record;
        record.version = ztGetLE16(data);
        if (record.version != 1 && record.version != 2) return false;
        if (data[2] != mode || ztGetLE32(data + 3) != crc || data[7] == 0) return false;
        parseRecord(data, dataLength, record);
        ZtPtr<ZtCertificateIterator> it = store->getIterator(kFilterRead);
        if (!it) return false;
        const std::vector<Own> own = ownCertificates(it.get());
        if (own.empty()) return false;
        return record.version == 2 ? openVersion2(record, own, session.get(), provider, mode, out)
                                   : openVersion1(record, own, session.get(), mode, out);
    }

    if (dataLength != 2 * k) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtCertificateIterator> it = store->getIterator(kFilterWrite);
    if (!it) return false;

    // The wrapping key, its IV and the enciphered key material come first: their sizes fix the
    // trailer, and the entries then fill what is left of the room.
    const bool tripleDES = recipientFlags & kRecipientTripleDES;
    ZtPtr<ZtCryptoKey> wrapping = provider->createKey(
        tripleDES ? ZT_ALG_3DES : aesAlgorithm(mode), static_cast<ZtHash*>(nullptr),
        tripleDES ? kTripleDESBits : 64 * mode + 64, false);
    const u32 ivLength = wrapping->getIVSize();
    const u32 block = wrapping->getBlockSize() ? wrapping->getBlockSize() : 1;
    const u32 outRoom = ((2 * k + block - 1) / block + 1) * block;
    if (ivLength > 255 || outRoom > 255) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtSimpleSecureBuffer iv;
    if (ivLength) {
        iv.allocate(ivLength, false);
        provider->getRandom(iv.getData(), ivLength);
    }
    ZtSimpleSecureBuffer enciphered;
    enciphered.allocate(outRoom, true);
    ZtPtr<ZtDataTransform> transform = provider->createTransform(
        true, wrapping.get(), ivLength ? iv.getData() : nullptr, ivLength);
    const u32 encipheredLength =
        transform->transform(data, dataLength, enciphered.getData(), outRoom, true);
    if (encipheredLength == 0 || encipheredLength > 255) throw ZtException(ZT_E_CRYPTO);

    const u64 fixed = 8 + 1 + ivLength + 1 + encipheredLength;
    std::vector<ZtBuffer> entries;
    RecipientOutcome local;
    RecipientOutcome& result = outcome ? *outcome : local;
    u64 size = fixed;
    auto refuse = [&](ZtCertificate* certificate) {
        result.refused.emplace_back(certificate);
        if (!outcome) report(context, certificate);
    };
    it->reset();
    while (ZtPtr<ZtCertificate> certificate = it->next()) {
        auto* base = ztGetInterface<ZtBaseCert>(certificate.get(), ZT_IID_BASE_CERT);
        if (!base) continue;
        // The count byte holds no more.
        if (entries.size() >= kMaxRecipients) {
            refuse(certificate.get());
            continue;
        }
        ZtBuffer blob;
        ZtBuffer hash;
        try {
            base->exportKey(session.get(), wrapping.get(), blob, kExportFlags);
            if (!base->getBlob(hash, ZT_CERT_KEY_SHA1)) hash.release();
        } catch (const ZtException& e) {
            if (e.code == ZT_E_OUT_OF_MEMORY) throw;
            refuse(certificate.get());
            continue;
        }
        // An unusable answer, or an entry (with its size word) the room cannot take: the
        // certificate is left out.
        if (hash.getLength() != kHashSize || blob.getLength() == 0 ||
            blob.getLength() > 0xFFFFu - kHashSize ||
            size + 2 + kHashSize + blob.getLength() > fieldRoom) {
            refuse(certificate.get());
            continue;
        }
        ZtBuffer entry;
        entry.allocate(kHashSize + blob.getLength(), false);
        std::memcpy(entry.bytes(), hash.getData(), kHashSize);
        std::memcpy(entry.bytes() + kHashSize, blob.getData(), blob.getLength());
        size += 2 + entry.getLength();
        entries.push_back(std::move(entry));
        result.written.push_back(certificate);
    }
    if (entries.empty()) return false;

    ZtBuffer record;
    record.allocate(static_cast<u32>(size), false);
    u8* p = record.bytes();
    ztPutLE16(p, 2);
    p[2] = static_cast<u8>(mode);
    ztPutLE32(p + 3, crc);
    p[7] = static_cast<u8>(entries.size());
    p += 8;
    for (const ZtBuffer& entry : entries) {
        ztPutLE16(p, static_cast<u16>(entry.getLength()));
        std::memcpy(p + 2, entry.getData(), entry.getLength());
        p += 2 + entry.getLength();
    }
    *p++ = static_cast<u8>(ivLength);
    if (ivLength) std::memcpy(p, iv.getData(), ivLength);
    p += ivLength;
    *p++ = static_cast<u8>(encipheredLength);
    std::memcpy(p, enciphered.getData(), encipheredLength);
    out = std::move(record);
    return true;
}

bool WinZipAesStream::openRecipientRecord(ZtArchiveContext* context, ZtArchiveItem* item, u32 mode,
                                          const ZtBuffer& header, ZtBuffer& out) {
    ZtZipArchiveItem* zip = ztZipArchiveItemOf(item);
    if (!context || !zip) return false;
    // The entry's field 0x0021, when it has one.
    const u8* block = zip->getExtraData();
    u32 remaining = zip->getExtraSize();
    const u8* field = nullptr;
    u16 fieldLength = 0;
    for (const u8* p = block; p && remaining;) {
        u16 id = 0;
        u16 size = 0;
        const u8* data = zip->parseExtraField(p, id, size, remaining);
        if (!data) break;
        if (id == kRecipientField) {
            field = data;
            fieldLength = size;
            break;
        }
        remaining -= size;
        p = data + size;
    }
    if (!field) return false;

    // The user's own certificates: the context's, else the session's store of the user's keys,
    // kept in the context for the rest of the job.
    ZtPtr<ZtObject> held = context->getObject(kMyStore);
    ZtPtr<ZtCertificateStore> store(
        ztGetInterface<ZtCertificateStore>(held.get(), ZT_IID_CERTIFICATE_STORE));
    if (!store) {
        ZtPtr<ZtSession> session = context->getSession();
        CertificateStoreFactory* factory = ztCertificateStoreFactoryOf(session.get());
        if (!factory) return false;
        store = factory->createStore(kMyStoreKind, nullptr);
        if (!store) return false;
        context->setObject(kMyStore, store.get());
    }
    return recipientEncryptDecrypt(false, context, mode, header.bytes(), header.getLength(), field,
                                   fieldLength, out, store.get(), 0);
}
