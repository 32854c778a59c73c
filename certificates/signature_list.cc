/*
 * Keeps a list of signer certificates, each with a hash id and a certificate store, and converts
 * it to and from a compact record. The record names a signer only by issuer and serial, so loading
 * has to search the session's stores and keeps just the signers it finds. save() must use the same
 * layout that sizeMax() adds up and loadFrom() parses. The closing function is independent of the
 * list and asks the session which algorithms it offers.
 */
#include "certificates/signature_list.h"

#include <new>

#include "api/zt_certificate_factories.h"
#include "api/zt_hash.h"
#include "core/zt_exception.h"

namespace {

// The issuer and serial blobs of a signer; 102 when either is missing.
void idOf(ZtCertificate* cert, ZtBuffer& issuer, ZtBuffer& serial) {
    if (!cert->getBlob(issuer, ZT_CERT_ISSUER) || !cert->getBlob(serial, ZT_CERT_SERIAL))
        throw ZtException(ZT_E_NO_OBJECT);
}

}  // namespace

bool SignatureList::isSignerHash(u32 hashAlg) noexcept {
    switch (hashAlg) {
        case ZT_HASH_MD5:
        case ZT_HASH_SHA1:
        case ZT_HASH_SHA256:
        case ZT_HASH_SHA384:
        case ZT_HASH_SHA512: return true;
        default: return false;
    }
}

u32 SignatureList::addSignature(ZtCertificate* certificate, u16 hashAlg, const u8*, u32 length) {
    // The signature pointer is ignored and its length must be 0, so an entry begins as a
    // certificate and a hash id only.
    if (!certificate || !isSignerHash(hashAlg) || length != 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    for (const Entry& e : entries_) {
        // Duplicates are judged per hash: adding a certificate again with SHA-256 changes nothing,
        // while adding it with SHA-384 makes a second entry.
        if (e.hashAlg != hashAlg) continue;
        if (e.certificate.get() == certificate || e.certificate->isEqual(certificate))
            return getSignatureCount();
    }
    try {
        entries_.push_back(
            Entry{hashAlg, ZtPtr<ZtCertificate>(certificate),
                  ztQueryInterface<ZtCertificateStore>(certificate, ZT_IID_CERTIFICATE_STORE)});
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    return getSignatureCount();
}

ZtPtr<ZtCertificate> SignatureList::getSignature(u32 index, u16* hashAlg, u16* flags) {
    if (index >= entries_.size()) throw ZtException(ZT_E_BAD_ARGUMENT);
    const Entry& e = entries_[index];
    if (hashAlg) *hashAlg = e.hashAlg;
    if (flags) *flags = 4;
    return e.certificate;
}

void SignatureList::removeSignature(u32 index) {
    if (index >= entries_.size()) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Later entries move down by one, so indexes above this one are stale afterwards.
    entries_.erase(entries_.begin() + index);
}

u32 SignatureList::sizeMax(u32) const {
    // Two bytes hold the count, and each signer adds 6 for its hash id and two lengths plus both
    // blobs: one signer with a 100-byte issuer and an 8-byte serial needs 2 + 6 + 108 = 116. The
    // 64-bit sum keeps the range check below meaningful.
    u64 size = 2;
    for (const Entry& e : entries_) {
        ZtBuffer issuer, serial;
        e.certificate->getBlob(issuer, ZT_CERT_ISSUER);
        e.certificate->getBlob(serial, ZT_CERT_SERIAL);
        size += 6 + u64(issuer.getLength()) + serial.getLength();
    }
    if (size > 0xFFFFFFFFu) throw ZtException(ZT_E_BAD_ARGUMENT);
    return static_cast<u32>(size);
}

u32 SignatureList::save(void* out, u32 size, u32 form) const {
    ztPersistCheckSave(out, size, sizeMax(form));
    // The count and both blob lengths are 16-bit fields, so larger values are refused instead of
    // being cut by the casts.
    if (entries_.size() > 0xFFFF) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8* p = static_cast<u8*>(out);
    u32 left = size;
    p = ztSaveUINT16(p, left, static_cast<u16>(entries_.size()));
    for (const Entry& e : entries_) {
        ZtBuffer issuer, serial;
        idOf(e.certificate.get(), issuer, serial);
        if (issuer.getLength() > 0xFFFF || serial.getLength() > 0xFFFF)
            throw ZtException(ZT_E_BAD_ARGUMENT);
        p = ztSaveUINT16(p, left, e.hashAlg);
        p = ztSaveUINT16(p, left, static_cast<u16>(issuer.getLength()));
        p = ztSaveBytes(p, left, issuer.getData(), issuer.getLength());
        p = ztSaveUINT16(p, left, static_cast<u16>(serial.getLength()));
        p = ztSaveBytes(p, left, serial.getData(), serial.getLength());
    }
    // `left` shrinks with each write, so the difference is the number of bytes written.
    return size - left;
}

u32 SignatureList::load(const void* record, u32 size, u32) {
    ztPersistCheckLoad(record, size);
    ZtPtr<ZtSession> session = session_.resolve();
    // A null session is passed on as it is; loadFrom refuses it only when the record names
    // signers.
    return loadFrom(session.get(), record, size);
}

u32 SignatureList::loadFrom(ZtSession* session, const void* record, u32 size) {
    ztPersistCheckLoad(record, size);
    // The whole record is read before the list changes: a record cut short costs nothing.
    struct Signer {
        u16 hashAlg;
        // Both blob pointers refer into the caller's record, which must stay in place until the
        // lookups are done.
        const u8* issuer;
        u16 issuerLength;
        const u8* serial;
        u16 serialLength;
    };
    const u8* p = static_cast<const u8*>(record);
    u32 left = size;
    u16 count = 0;
    p = ztLoadVerifyUINT16(p, left, count);
    // An empty list needs no session, and 2 is the size of the count field just read.
    if (count == 0) {
        entries_.clear();
        return 2;
    }
    if (left == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::vector<Signer> signers;
    try {
        for (u32 i = 0; i < count; ++i) {
            Signer s{};
            p = ztLoadVerifyUINT16(p, left, s.hashAlg);
            p = ztLoadVerifyUINT16(p, left, s.issuerLength);
            // Checked before the pointer moves, so neither `p` nor `left` can run past the record.
            if (s.issuerLength > left) throw ZtException(ZT_E_BAD_ARGUMENT);
            s.issuer = p;
            p += s.issuerLength;
            left -= s.issuerLength;
            p = ztLoadVerifyUINT16(p, left, s.serialLength);
            if (s.serialLength > left) throw ZtException(ZT_E_BAD_ARGUMENT);
            s.serial = p;
            p += s.serialLength;
            left -= s.serialLength;
            signers.push_back(s);  // each takes at least 6 bytes of the record
        }
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }

    // Tested after parsing, so a malformed record is reported as such even without a session.
    if (!session) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ZtCertificateStore> stores = ztCreateCertificateStore(session, kLookupStores, nullptr);
    std::vector<Entry> found;
    try {
        for (const Signer& s : signers) {
            // A signer without an issuer or serial cannot be looked up and is dropped, as is one
            // that the search does not find, so the list may end up shorter than the stored count.
            if (!stores || s.issuerLength == 0 || s.serialLength == 0) continue;
            ZtPtr<ZtCertificate> cert =
                stores->findByID(s.issuer, s.issuerLength, s.serial, s.serialLength);
            if (cert) found.push_back(Entry{s.hashAlg, std::move(cert), stores});
        }
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    // The old list is replaced only here, so an exception during the lookups leaves it intact.
    entries_ = std::move(found);
    // Counts the bytes consumed, including those of signers that were dropped.
    return size - left;
}

bool ztIsValidHashAlg(ZtSession* session, u32 hashAlgId) {
    if (!session) return false;
    ZtPtr<ZtCryptoAlgIterator> it = session->getCryptoAlgIterator(0x8000);
    if (!it) return false;
    // The answer follows what the session's iterator hands out, not the fixed set in isSignerHash;
    // a null ends the walk.
    while (ZtPtr<ZtCryptoAlg> alg = it->next()) {
        if (alg->id() == hashAlgId) return true;
    }
    return false;
}
