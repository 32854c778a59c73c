// ZipDS: signing, verification and the reports of a ZIP archive's signatures.
#include "zip/zip_ds.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "api/zt_certificate_factories.h"
#include "certificates/authentication_information.h"
#include "certificates/signature_list.h"
#include "core/zt_persist.h"
#include "crypto/crypto_provider.h"
#include "zip/extra_field.h"
#include "zip/zip_extra_layouts.h"
#include "zip/zip_item_signatures.h"

namespace {

// Both the first request for a time stamp and a renewal in requestTimeStamp pass this value.
constexpr u32 kTimestampTimeout = 120;
// A directory signature or evidence record that did not verify.
constexpr u32 kNotVerified = 5;
// A memory store of the kind the signature fields use.
constexpr u32 kMemoryStoreKind = 32;
constexpr u32 kStoreAddNewer = 6;
// What takeSignatureFields took out of a block.
constexpr u32 kTookStore = 1;
constexpr u32 kTookRecipients = 2;
// The bits combine: a block that gave up its store and its signer field yields 1 + 4 = 5.
constexpr u32 kTookSigner = 4;

// Removes from `block` (an entry or the archive extra data record) the fields that
// takeSignatureFields took.
template <class Block>
void removeTaken(Block& block, u32 taken) {
    // Fields are deleted only after the walk has ended, because takeSignatureFields reads straight
    // from the block's own bytes and a deletion during the walk would move them.
    if (taken & kTookStore) block.delExtraField(ZT_ZIP_EXTRA_CERT_STORE);
    if (taken & kTookRecipients) block.delExtraField(ZT_ZIP_EXTRA_RECIPIENTS);
    if (taken & kTookSigner) block.delExtraField(ZT_ZIP_EXTRA_CENTRAL_SIGNER);
}

// The verification time wherever a caller passes no date, in seconds since the epoch.
ZtDate nowDate() { return ZtDate(static_cast<u64>(std::time(nullptr))); }

// Null stands both for no certificate and for one without the base interface, so callers need a
// single test for either case.
ZtBaseCert* baseCertOf(ZtCertificate* certificate) {
    return certificate ? static_cast<ZtBaseCert*>(certificate->getInterface(ZT_IID_BASE_CERT))
                       : nullptr;
}

// The name is only shown in progress reports, so a subject that cannot be read must not make
// signing or verification fail. The exception is swallowed and the name stays as far as it was
// filled, normally empty.
ZtString nameOf(ZtCertificate* certificate) {
    ZtString name;
    if (certificate) {
        try {
            certificate->getText(name, u32{ZT_CERT_SUBJECT} | ZT_CERT_OPT_ATTRIBUTE);
        } catch (const ZtException&) {
        }
    }
    return name;
}

// Whether the algorithm table knows `id` and refuses it now (FIPS mode).
bool isRefused(u32 id) {
    // The row tells the two kinds of refusal apart: false with a row is a known algorithm that is
    // not allowed now, false without one is an algorithm the table does not know.
    const CryptoProvider::ZtAlg* row = nullptr;
    return !ztIsAlgorithmValid(id, &row) && row;
}

}  // namespace

ZtPtr<ZipDS> ZipDS::create(ZtSession* session) { return ZtPtr<ZipDS>(ztNew<ZipDS>(session)); }

ZipDS::ZipDS(ZtSession* session) : session_(session) {}

// Clears the private keys of the cached signers before the members drop their references to the
// certificates.
ZipDS::~ZipDS() { clearSignatureCertCache(); }

// Answers for the evidence record only, and only while one exists, that is after a time stamp was
// requested or an evidence block was decoded. Any other id gives null.
ZtObject* ZipDS::getInterface(u32 id) {
    if (id == ZT_IID_ZIP_EVIDENCE_RECORD && evidenceRecord_)
        return evidenceRecord_->getInterface(id);
    return nullptr;
}

// The context's session wins over the one given at construction. The result is a borrowed pointer:
// the context or this object must keep the session alive while it is used.
ZtSession* ZipDS::sessionOf(ZtArchiveContext* context) {
    if (context) {
        if (ZtPtr<ZtSession> s = context->getSession()) return s.get();
    }
    return session_.get();
}

// Never returns null. A store that cannot be made throws ZT_E_NO_OBJECT, so callers use the result
// without a test.
ZtPtr<ZtCertificateStore> ZipDS::newMemoryStore() {
    ZtPtr<ZtCertificateStore> store =
        ztCreateCertificateMemStore(session_.get(), nullptr, kMemoryStoreKind);
    if (!store) throw ZtException(ZT_E_NO_OBJECT);
    return store;
}

void ZipDS::hashTest() {
    // Sorts the record's algorithm into three cases that centralStatus later tells apart: usable
    // (kHashValid), known but refused (kHashRefused), and unknown (neither flag).
    const u16 id = central_.getHashAlgorithm();
    if (ztIsValidHashAlg(session_.get(), id)) {
        flags_ |= kHashValid;
    } else {
        flags_ &= ~kHashValid;
    }
    if (isRefused(id)) flags_ |= kHashRefused;
}

// ---- Writing ------------------------------------------------------------------------------------

void ZipDS::signInit(ZtArchiveContext* context, ZtArchiveOptions* options) {
    (void)context;
    if (!options) throw ZtException(ZT_E_BAD_ARGUMENT);
    authMethod_ = options->getAuthMethod();
    // Only the first signature of the options is used. Without one, the signer and the hash
    // algorithm stay as they were.
    if (options->getSignatureCount() != 0) {
        u16 hashAlg = 0;
        signer_ = options->getSignature(0, &hashAlg, nullptr);
        central_.setHashAlgorithm(hashAlg);
    }
}

// Prepares the directory's signer and fills `field` with the record for field 0x0016: hash
// algorithm and certificate ID, but no signature yet. Returns the field's length, or 0 with an
// empty field when the directory is not to be signed. It must run before signCentral, which
// completes the same central_, so that the field and the record behind the directory name the same
// algorithm; verifyCentralDS treats a difference as damage.
u32 ZipDS::signCentralInit(ZtArchiveContext* context, ZtArchiveRootFolder* folder,
                           ZtArchiveOptions* options, ZtBuffer& field) {
    (void)context;
    if (!folder || !options) throw ZtException(ZT_E_BAD_ARGUMENT);
    field.release();
    signer_.reset();
    signFailure_ = 0;
    authMethod_ = options->getAuthMethod();
    if (ZtArchiveOptions2* more =
            ztGetInterface<ZtArchiveOptions2>(options, ZT_IID_ARCHIVE_OPTIONS2)) {
        timestampUrl_ = more->getTimestampURL();
    }
    // Asking for a time stamp alone is enough to sign, because the stamp is made over the
    // signature value and requestTimeStamp refuses a record without one.
    if (!(authMethod_ & (kAuthCentral | kAuthTimestamp))) return 0;
    if (options->getSignatureCount() != 0) {
        u16 hashAlg = 0;
        signer_ = options->getSignature(0, &hashAlg, nullptr);
        central_.setHashAlgorithm(hashAlg);
    }
    // Covers both no signature in the options and a certificate without the base interface.
    // Resetting signer_ makes a later signCentral return 0 without writing anything.
    ZtBaseCert* base = baseCertOf(signer_.get());
    if (!base) {
        signer_.reset();
        return 0;
    }
    CertificateID id;
    base->getCertificateID(id);
    // Puts the signer and its chain into store_, so this has to happen before buildStoreField
    // serializes that store.
    addSignatureCert(signer_.get(), id);
    central_.setVersion(1);
    central_.setStatus(0);
    central_.getCertificateID() = id;
    // The signature covers the directory and cannot exist yet. A value left from an earlier
    // signing would otherwise end up in the field.
    central_.getSignature().release();
    const u32 size = central_.sizeMax(0);
    ZtBuffer bytes;
    bytes.allocate(size, false);
    // sizeMax only gives an upper bound; save returns the real length, and just that many bytes go
    // into the field.
    const u32 length = central_.save(bytes.bytes(), size, 0);
    field.assign(bytes.bytes(), length);
    // Puts the object in the state it would have after reading such a field. On a fresh object
    // centralStatus now gives kNotVerified, until signCentral sets kVerified.
    flags_ |= kSignerField | kRecordLoaded | kHashValid;
    return length;
}

// Remembers the certificate so that clearSignatureCertCache can clear its private key later. The
// cache compares pointers, so a second object for the same certificate is cached too, while the
// store recognizes it by issuer and serial number. Returns false, with the store untouched, when
// this very object is already held.
bool ZipDS::addSignatureCert(ZtCertificate* certificate, CertificateID& id) {
    if (!certificate) throw ZtException(ZT_E_BAD_ARGUMENT);
    for (const ZtPtr<ZtCertificate>& held : signerCache_) {
        if (held.get() == certificate) return false;
    }
    signerCache_.emplace_back(certificate);
    addCertificate(certificate, id);
    return true;
}

void ZipDS::addCertificate(ZtCertificate* certificate) {
    ZtBaseCert* base = baseCertOf(certificate);
    if (!base) throw ZtException(ZT_E_BAD_ARGUMENT);
    CertificateID id;
    base->getCertificateID(id);
    addCertificate(certificate, id);
}

void ZipDS::addCertificate(ZtCertificate* certificate, CertificateID& id) {
    if (!store_) store_ = newMemoryStore();
    // Issuer and serial number identify a certificate. One that the store already has ends the
    // call here, and its chain is not walked again.
    if (store_->findByID(id.getIssuer(), id.getIssuerSize(), id.getSerial(), id.getSerialSize()))
        return;
    store_->add(certificate, kStoreAddNewer, nullptr);
    // The chain as far as it can be built, so that a reader can check the signer.
    ZtPtr<ZtCertificate> issuer = certificate->getIssuer();
    // For a signer under an intermediate and a root, depth 0 adds the intermediate and depth 1 the
    // root, whose issuer is itself, which ends the loop. The limit of 16 ends chains that never
    // reach a self-signed certificate, such as two that issued each other.
    for (u32 depth = 0; issuer && depth < 16; ++depth) {
        store_->add(issuer.get(), kStoreAddNewer, nullptr);
        ZtPtr<ZtCertificate> next = issuer->getIssuer();
        if (next && next->isEqual(issuer.get())) break;  // a self-signed root
        issuer = next;
    }
}

// Merges the certificates of `store` into the recipients or the signer store, chosen by the field
// number; other numbers are ignored. Unlike setRecipientStore it keeps what the target already
// holds.
void ZipDS::addStore(u16 kind, ZtCertificateStore* store) {
    if (!store) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtCertificateStore>* target = nullptr;
    if (kind == ZT_ZIP_EXTRA_RECIPIENTS) {
        target = &recipients_;
    } else if (kind == ZT_ZIP_EXTRA_CERT_STORE) {
        target = &store_;
    } else {
        return;
    }
    // The target is created before the source is looked at, so it exists afterwards even when the
    // source has no certificates.
    if (!*target) *target = newMemoryStore();
    ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
    if (!it) return;
    while (ZtPtr<ZtCertificate> certificate = it->next()) {
        (*target)->add(certificate.get(), kStoreAddNewer, nullptr);
    }
}

// Replaces the recipients with those of `store` that do not occur in `except`. A null `store`
// leaves no recipient store at all, and buildStoreField then returns false for that kind.
void ZipDS::setRecipientStore(ZtCertificateStore* store, ZtCertificateStore* except) {
    recipients_.reset();
    if (!store) return;
    recipients_ = newMemoryStore();
    ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
    while (ZtPtr<ZtCertificate> certificate = it ? it->next() : nullptr) {
        bool left = false;
        // The exceptions are walked from the start for each certificate, so a new iterator is
        // needed every time round.
        ZtPtr<ZtCertificateIterator> out = except ? except->getIterator(0) : nullptr;
        while (ZtPtr<ZtCertificate> refused = out ? out->next() : nullptr) {
            if (refused->isEqual(certificate.get())) {
                left = true;
                break;
            }
        }
        if (!left) recipients_->add(certificate.get(), kStoreAddNewer, nullptr);
    }
}

// Serializes the chosen store as field data. False means there is no field to write: no store, a
// store that cannot be saved to memory, nothing in it, too much for one field, or a failed save.
bool ZipDS::buildStoreField(u16 kind, ZtBuffer& field) {
    ZtCertificateStore* store = kind == ZT_ZIP_EXTRA_RECIPIENTS ? recipients_.get() : store_.get();
    ZtPersistMemory* persist = store ? dynamic_cast<ZtPersistMemory*>(store) : nullptr;
    if (!persist) return false;
    try {
        const u32 size = persist->sizeMax(0);
        // Field data is the store plus a 2-byte word, and a header's extra field adds 4 bytes for
        // id and size. The largest store, 65529 bytes, gives 65529 + 2 + 4 = 65535, the most a
        // 16-bit length can express.
        if (size == 0 || size > 0xFFFF - 6) return false;
        ZtBuffer bytes;
        bytes.allocate(size + 2, false);
        // The leading word must not be 0: takeSignatureFields passes over a store field that
        // starts with 0, and loadStore loads nothing from it.
        ztPutLE16(bytes.bytes(), 1);
        const u32 written = persist->save(bytes.bytes() + 2, size, 0);
        field.assign(bytes.bytes(), written + 2);
        return true;
    } catch (const ZtException&) {
        field.release();
        return false;
    }
}

// Signs the directory hash collected by `hashStream` and writes the record to `output`;
// signCentralInit must have run. Returns the bytes written. A return of 0 has two meanings that
// signFailure_ tells apart: 0 there means no signer, anything else is the code of the failure,
// since exceptions from the signing steps are caught here.
u32 ZipDS::signCentral(ZtArchiveContext* context, ZtArchiveRootFolder* folder,
                       ZtHashStream* hashStream, ZtStream* output) {
    if (!hashStream || !output) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!signer_) return 0;
    signFailure_ = 0;
    ProgressReporter* reporter = ztProgressReporterOf(context);
    const ZtString name = nameOf(signer_.get());
    try {
        if (reporter && reporter->notifyProgressBegin(folder, nullptr, ZT_PROGRESS_SIGN_CENTRAL,
                                                      name.c_str(), 0) == ZT_ANSWER_CANCEL)
            throw ZtException(ZT_E_CANCEL);
        // The digest has to use the algorithm already announced in field 0x0016, so it is taken
        // from central_ and not from the options.
        ZtPtr<ZtHash> digest = hashStream->getHash(central_.getHashAlgorithm());
        if (!digest) throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
        ZtBaseCert* base = baseCertOf(signer_.get());
        if (!base) throw ZtException(ZT_E_NO_OBJECT);
        // A call that reports success but leaves no signature bytes is a failure too, since an
        // empty signature can never verify.
        if (!base->signHash(sessionOf(context), digest.get(), central_.getSignature(), 0) ||
            central_.getSignature().getLength() == 0)
            throw ZtException(ZT_E_NO_OBJECT);
        // The zeros keep the signature's length, so the record is as long as a real one. kVerified
        // is not set here, and a time stamp requested below covers the zeros.
        if (authMethod_ & kAuthZeros) {
            ZtBuffer& signature = central_.getSignature();
            std::fill(signature.bytes(), signature.bytes() + signature.getLength(), u8(0));
        } else {
            flags_ |= kVerified;
        }
        // saveCentralDS writes whatever evidence_ holds, so evidence made for an earlier signature
        // has to go first.
        evidence_.release();
        // A time stamp that cannot be had does not stop signing: the record is then written
        // without evidence, and only a cancel or a refused precondition gets out of the request.
        // The check decodes evidence_ again, so it tests the very bytes that will be written.
        if ((authMethod_ & kAuthTimestamp) && !timestampUrl_.isEmpty()) {
            if (requestTimeStamp(context, folder, central_, timestampUrl_.c_str(), false) == 0)
                evidenceStatus_ = verifyEvidenceRecord(context, nullptr);
        }
        // The certificate check only sets a flag. A signer that fails it still signs.
        if (signer_->check(0, nullptr) == 0) flags_ |= kSignerChecked;
        // Writing comes after signing and stamping, so a failure in either leaves no part of the
        // record in the output.
        const u32 length = saveCentralDS(nullptr, output);
        if (reporter)
            reporter->notifyProgressEnd(folder, nullptr, ZT_PROGRESS_SIGN_CENTRAL, name.c_str(), 0);
        return length;
    } catch (const ZtException& e) {
        // The code is kept because the return value 0 alone would look like a directory without a
        // signer. If the user cancels in answer to the report, ZT_E_CANCEL replaces it.
        signFailure_ = e.code;
        if (reporter && reporter->notifyProgressEnd(folder, nullptr, ZT_PROGRESS_SIGN_CENTRAL,
                                                    name.c_str(), e.code) == ZT_ANSWER_CANCEL)
            signFailure_ = ZT_E_CANCEL;
        if (e.code == ZT_E_CANCEL) signFailure_ = ZT_E_CANCEL;
        return 0;
    } catch (...) {
        signFailure_ = ZT_E_OTHER;
        if (reporter && reporter->notifyProgressEnd(folder, nullptr, ZT_PROGRESS_SIGN_CENTRAL,
                                                    name.c_str(), ZT_E_OTHER) == ZT_ANSWER_CANCEL)
            signFailure_ = ZT_E_CANCEL;
        return 0;
    }
}

// Gets a time stamp over the record's signature, or with `renew` extends the present evidence
// record, and keeps the encoded result in evidence_. Returns 0 or kNotVerified; what it throws are
// unmet preconditions and a cancel.
u32 ZipDS::requestTimeStamp(ZtArchiveContext* context, ZtArchiveRootFolder* folder,
                            CAVMethod& record, const wchar_t* url, bool renew) {
    if (record.getSignature().getLength() == 0 || !url) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Renewing extends a record: without one there is nothing to renew.
    if (renew && !evidenceRecord_) throw ZtException(ZT_E_BAD_COMBINATION);
    // The password a URL may carry is never shown.
    const ZtString display = ztMaskTimestampURL(url);
    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (reporter && reporter->notifyProgressBegin(folder, nullptr, ZT_PROGRESS_TIMESTAMP_REQUEST,
                                                  display.c_str(), 0) == ZT_ANSWER_CANCEL)
        throw ZtException(ZT_E_CANCEL);
    ZtSession* session = sessionOf(context);
    u32 status = 0;
    try {
        const u32 hashId = record.getHashAlgorithm();
        ZtPtr<ZtHash> hash = ztCreateHash(session, hashId);
        if (!hash) throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
        // The imprint is the hash of the signature value, not of the directory.
        // verifyEvidenceRecord computes it again from the same bytes, so the signature must not
        // change once it is stamped.
        hash->calculate(record.getSignature().bytes(), record.getSignature().getLength());
        ZtBuffer imprint;
        hash->getHashValue(imprint);
        if (renew) {
            if (!evidenceRecord_) throw ZtException(ZT_E_BAD_COMBINATION);
            evidenceRecord_->update(hashId, url, nullptr, 0, kTimestampTimeout);
        } else {
            // Dropping the old record first means a failed request leaves none behind. evidence_
            // is assigned only after encoding succeeds, so a failed renewal keeps the bytes it
            // had.
            evidenceRecord_.reset();
            evidenceRecord_ = ZipEvidenceRecord::create(session, hashId, imprint, url, nullptr, 0,
                                                        kTimestampTimeout);
        }
        if (evidenceRecord_) evidence_ = evidenceRecord_->encode();
    } catch (const ZtException& e) {
        // A cancel has to reach the caller. Any other failure becomes a status, which is also
        // shown in the closing progress report.
        if (e.code == ZT_E_CANCEL) throw;
        status = kNotVerified;
    }
    if (reporter && reporter->notifyProgressEnd(folder, nullptr, ZT_PROGRESS_TIMESTAMP_REQUEST,
                                                display.c_str(), status) == ZT_ANSWER_CANCEL)
        throw ZtException(ZT_E_CANCEL);
    return status;
}

// Renews the evidence in memory only; nothing is written until saveCentralDS runs. Options without
// a time stamp URL give kNotVerified, while a missing evidence record makes requestTimeStamp throw
// ZT_E_BAD_COMBINATION.
u32 ZipDS::renewTimestamp(ZtArchiveContext* context, ZtArchiveRootFolder* folder,
                          ZtArchiveOptions* options) {
    ZtArchiveOptions2* more =
        options ? ztGetInterface<ZtArchiveOptions2>(options, ZT_IID_ARCHIVE_OPTIONS2) : nullptr;
    if (!more) return kNotVerified;
    const wchar_t* url = more->getTimestampURL();
    if (!url || !*url) return kNotVerified;
    authMethod_ |= kAuthTimestamp;
    const u32 status = requestTimeStamp(context, folder, central_, url, true);
    if (status != 0) return status;
    evidenceStatus_ = verifyEvidenceRecord(context, nullptr);
    return evidenceStatus_;
}

// Writes the signature record and, if there is evidence, the evidence block right behind it, and
// returns the bytes written. The whole is built in one buffer and noted in recordPosition_ and
// recordSegment_.
u32 ZipDS::saveCentralDS(ZtArchiveContext* context, ZtStream* output) {
    (void)context;
    if (!output) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u32 size = central_.sizeMax(0);
    // The record's length is stored in 16 bits.
    if (size > 0xFFFF) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u32 evidence = evidence_.getLength();
    // The record has 6 bytes in front (signature, 2-byte length), the evidence 10 (signature,
    // 4-byte length, 2-byte version). A record of 300 bytes with 1000 bytes of evidence needs 6 +
    // 300 + 10 + 1000 = 1316.
    const u64 total = 6ull + size + (evidence ? 10ull + evidence : 0ull);
    if (total > 0xFFFFFFF0ull) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtBuffer bytes;
    bytes.allocate(static_cast<u32>(total), false);
    u8* p = bytes.bytes();
    ztPutLE32(p, kRecordSignature);
    const u32 length = central_.save(p + 6, size, 0);
    // The length goes in after save, because only save knows it; the evidence then follows the
    // real end of the record and not the upper bound from sizeMax.
    ztPutLE16(p + 4, static_cast<u16>(length));
    p += 6 + length;
    if (evidence) {
        ztPutLE32(p, kEvidenceSignature);
        // The stored length counts the 2-byte version but not the 8 bytes before it: 1000 bytes of
        // evidence are stored as 1002, and verifyCentralDS takes the 2 off again.
        ztPutLE32(p + 4, evidence + 2);
        ztPutLE16(p + 8, evidenceVersion_);
        std::memcpy(p + 10, evidence_.bytes(), evidence);
        p += 10 + evidence;
    }
    const u32 count = static_cast<u32>(p - bytes.bytes());
    // Taken before the write, so that the position is the record's first byte.
    recordPosition_ = static_cast<u64>(output->tell());
    recordSegment_ = output->getSegment();
    ztStreamWriteAll(output, bytes.bytes(), count);
    return count;
}

void ZipDS::clearSignatureCertCache() noexcept {
    // Each certificate has its own try, so one that fails does not keep the keys of the others
    // from being cleared, and nothing leaves this noexcept method.
    for (ZtPtr<ZtCertificate>& certificate : signerCache_) {
        try {
            if (ZtBaseCert* base = baseCertOf(certificate.get())) base->clearPrivateKey();
        } catch (...) {
        }
    }
    signerCache_.clear();
}

// ---- Reading ------------------------------------------------------------------------------------

void ZipDS::loadStore(ZtPtr<ZtCertificateStore>& target, const u8* data, u32 size) {
    // The old store goes first, so an empty or damaged field leaves none. The new one is loaded
    // separately and handed over only when complete, so a half-loaded store is never seen.
    target.reset();
    if (size <= 2 || ztGetLE16(data) == 0) return;
    try {
        ZtPtr<ZtCertificateStore> store = newMemoryStore();
        ZtPersistMemory* persist = dynamic_cast<ZtPersistMemory*>(store.get());
        if (!persist) return;
        persist->load(data + 2, size - 2, 0);
        target = store;
    } catch (const ZtException&) {
        // A damaged store is dropped: its signers count as not found.
    }
}

void ZipDS::takeSignerField(const u8* data, u32 size) {
    // Set before anything is parsed: an archive whose signer field cannot be read is still a
    // signed one, and getVerdict calls it Invalid instead of Unsigned.
    flags_ |= kSignerField;
    try {
        central_ = CAVMethod();
        // The record must fill the field exactly; bytes left over count as damage just like a
        // record that is cut short.
        if (central_.load(data, size, 0) != size) throw ZtException(ZT_E_BAD_ARGUMENT);
        flags_ |= kRecordLoaded;
        hashTest();
    } catch (const ZtException& e) {
        // An unsupported record version is not damage. It only leaves kRecordLoaded clear, and
        // verifyCentralDS then returns before it reads the record.
        if (e.code == ZT_E_ZIP_SIGNATURE_VERSION) {
            flags_ &= ~kRecordLoaded;
        } else {
            flags_ |= kRecordDamaged;
        }
    }
}

// Walks the extra fields of a block, loads the signature fields into store_, recipients_ and
// central_, and returns bits for those the caller should remove. `width` selects the size format
// of the fields; `record` is true for the archive extra data record and false for an entry.
u32 ZipDS::takeSignatureFields(const u8* block, u32 length, u32 width, bool record) {
    u32 taken = 0;
    u32 remaining = length;
    const u8* p = block;
    u16 id = 0;
    u32 size = 0;
    while (const u8* data = ztParseExtraField(p, id, size, remaining, width)) {
        switch (id) {
            case ZT_ZIP_EXTRA_CERT_STORE:
                // The size test protects the 2-byte read. A store field that starts with 0 is not
                // taken and stays in the block; one that is taken is removed even if its store
                // proves damaged.
                if (size >= 2 && ztGetLE16(data) != 0) {
                    taken |= kTookStore;
                    loadStore(store_, data, size);
                    if (store_) flags_ |= kStoreLoaded;
                }
                break;
            case ZT_ZIP_EXTRA_RECIPIENTS:
                // Recipients are accepted from the archive extra data record only. In an entry the
                // field is left where it is.
                if (record && size >= 2 && ztGetLE16(data) != 0) {
                    taken |= kTookRecipients;
                    loadStore(recipients_, data, size);
                }
                break;
            case ZT_ZIP_EXTRA_CENTRAL_SIGNER:
                // Marked as taken before it is parsed, so the field is removed from the block even
                // when it cannot be loaded.
                taken |= kTookSigner;
                takeSignerField(data, size);
                break;
            case ZT_ZIP_EXTRA_SIGNATURE_0020:
                if (!record) flags_ |= kWrapped;
                break;
            case ZT_ZIP_EXTRA_EXT_TIME:
            case ZT_ZIP_EXTRA_INFOZIP_UNIX1:
            case ZT_ZIP_EXTRA_INFOZIP_UNIX2:
                if (!record) flags_ |= kInfoZipTimes;
                break;
            default: break;
        }
        p = data + size;
        remaining -= size;
    }
    return taken;
}

// Moves the signature fields of a compressed or encrypted directory from its archive extra data
// record into this object. A signer field has to be loaded here or in parseItem before
// verifyCentralDS, which does nothing more without kRecordLoaded.
u32 ZipDS::parseCentral(ZipCentralExtraData* extra) {
    if (!extra) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The record's fields have 4-byte sizes; a field whose size runs past the block ends the
    // walk, and what stands before it still counts.
    removeTaken(*extra, takeSignatureFields(extra->getExtraData(), extra->getExtraSize(),
                                            ZT_EXTRA_WIDTH_RECORD, true));
    return flags_;
}

// Does for an entry, where a plain directory carries these fields, what parseCentral does for the
// archive extra data record. With evidence present it also checks that the entry has a signature
// of the directory's hash algorithm.
u32 ZipDS::parseItem(ZipArchiveItem* item) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    removeTaken(*item, takeSignatureFields(item->getExtraData(), item->getExtraSize(),
                                           ZT_EXTRA_WIDTH_HEADER, false));
    // Entries without data are exempt. For the others one signature with the directory's algorithm
    // is enough; if all use another, kItemUnstamped is set and verifyEvidenceRecord reports
    // ZT_E_ZIP_HASH_MISMATCH. The extra data is fetched again here because removeTaken may have
    // changed it.
    if (evidence_.getLength() && item->getSize() != 0) {
        const u32 count = ZipItemSignatures::count(item->getExtraData(), item->getExtraSize());
        bool matched = false;
        for (u32 i = 0; i < count && !matched; ++i) {
            ZipSignatureRecord record;
            if (ZipItemSignatures::record(item->getExtraData(), item->getExtraSize(), i, record) &&
                record.hashAlgorithm == central_.getHashAlgorithm())
                matched = true;
        }
        if (!matched) flags_ |= kItemUnstamped;
    }
    return flags_;
}

// Looks the signer up by the issuer and serial number in the record. Not found, no store and a
// failing lookup all give null; only a cancel passes through. A hit proves nothing yet, that is
// the work of verifySignature.
ZtPtr<ZtCertificate> ZipDS::findSigner(const CAVMethod& record) {
    if (!store_) return nullptr;
    const CertificateID& id = record.getCertificateID();
    try {
        return store_->findByID(id.getIssuer(), id.getIssuerSize(), id.getSerial(),
                                id.getSerialSize());
    } catch (const ZtException& e) {
        if (e.code == ZT_E_CANCEL) throw;
        return nullptr;
    }
}

// Reads the record at the stream's position, which must be right behind the directory, and checks
// it against `digest`, the directory's hash. Damage does not throw but sets a flag. The results
// stay in flags_, signer_, evidenceStatus_ and trustedTime_, from which centralStatus, getVerdict
// and reportCentralDS draw their answers.
void ZipDS::verifyCentralDS(ZtArchiveContext* context, ZtArchiveRootFolder* folder,
                            ZtStream* stream, ZtHash* digest, ZtDate* date) {
    if (!folder || !stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Results of an earlier verification must not mix with this one; above all an old trustedTime_
    // would set the time at which the signer is judged.
    signer_.reset();
    evidenceVersion_ = 1;
    evidence_.release();
    evidenceRecord_.reset();
    trustedTime_ = ZtDate();
    recordPosition_ = static_cast<u64>(stream->tell());
    recordSegment_ = stream->getSegment();
    if (!(flags_ & kRecordLoaded)) return;  // version not supported: nothing more is read

    u8 head[10];
    u32 n = 0;
    // The 6 bytes are the record signature and a 16-bit length. A signer field promises a record,
    // so its absence or a length of 0 is damage and not an unsigned archive.
    if (ztStreamReadFully(stream, head, 6) != 6 || ztGetLE32(head) != kRecordSignature ||
        (n = ztGetLE16(head + 4)) == 0) {
        flags_ |= kRecordDamaged;
        return;
    }
    ZtBuffer record;
    record.allocate(n, false);
    if (ztStreamReadFully(stream, record.bytes(), n) != n) {
        flags_ |= kRecordDamaged;
        return;
    }
    // The record behind the directory must name the signer the 0x0016 field named.
    CAVMethod stored;
    try {
        if (stored.load(record.bytes(), n, 0) != n) throw ZtException(ZT_E_BAD_ARGUMENT);
    } catch (const ZtException& e) {
        if (e.code == ZT_E_ZIP_SIGNATURE_VERSION) {
            flags_ &= ~kRecordLoaded;
            return;
        }
        flags_ |= kRecordDamaged;
        return;
    }
    if (stored.getHashAlgorithm() != central_.getHashAlgorithm()) {
        flags_ |= kRecordDamaged;
        return;
    }
    // From here on central_ is the record behind the directory, which carries the signature value
    // that the 0x0016 field lacks.
    central_ = stored;

    // The evidence block: a length below 2 or beyond what the archive holds is damage; a length
    // of 0 means no evidence.
    if (ztStreamReadFully(stream, head, 10) == 10 && ztGetLE32(head) == kEvidenceSignature) {
        const u32 length = ztGetLE32(head + 4);
        if (length != 0) {
            const i64 here = stream->tell();
            // Seeking to the end and back shows how many bytes are left. The length is compared
            // with that before memory is allocated, so a wrong one cannot ask for gigabytes: a
            // length of 1002 needs 1000 more bytes.
            const i64 end = stream->seek(0, ZT_SEEK_END, ZT_SEGMENT_CURRENT);
            stream->seek(here, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
            // The 10 bytes read include the version, which the length counts.
            if (length < 2 || static_cast<u64>(length - 2) > static_cast<u64>(end - here)) {
                flags_ |= kRecordDamaged;
                return;
            }
            evidenceVersion_ = ztGetLE16(head + 8);
            // A length of exactly 2 holds the version alone, so there is no evidence to read.
            if (length > 2) {
                evidence_.allocate(length - 2, false);
                if (ztStreamReadFully(stream, evidence_.bytes(), length - 2) != length - 2) {
                    evidence_.release();
                    flags_ |= kRecordDamaged;
                    return;
                }
            }
        }
    }

    signer_ = findSigner(central_);
    if (signer_) flags_ |= kSignerFound;
    // The signer is judged at the caller's date or now, unless a valid stamp gives an earlier
    // proof. A certificate that has since expired can then still pass, because it was valid when
    // the stamp was made.
    ZtDate checkTime = date ? *date : nowDate();
    if (evidence_.getLength()) {
        evidenceStatus_ = verifyEvidenceRecord(context, date);
        // A stamp that backs nothing leaves the signer checked at the verification time.
        if (trustedTime_.getStdTime64()) checkTime = trustedTime_;
    }
    const u32 bits = verifySignature(folder, signer_.get(), digest, central_, &checkTime);
    if (bits & kVerified) flags_ |= kVerified;
    if (bits & kSignerChecked) flags_ |= kSignerChecked;
    // A signature that verified shows that its hash could be computed, so the algorithm counts as
    // valid even if the earlier test did not say so, except when it was refused.
    if ((flags_ & (kHashValid | kVerified | kHashRefused)) == kVerified) flags_ |= kHashValid;
    if ((flags_ & (kRecordLoaded | kHashValid | kVerified | kSignerChecked)) ==
        (kHashValid | kVerified | kSignerChecked))
        flags_ |= kRecordLoaded;
}

// Checks evidence_ against the signature in central_ and returns the status. Only status 0 sets
// trustedTime_ to the time of the last stamp, and this time then replaces the present wherever the
// signer's certificate is judged.
u32 ZipDS::verifyEvidenceRecord(ZtArchiveContext* context, ZtDate* date) {
    const u16 hashId = central_.getHashAlgorithm();
    u32 status = 0;
    if (ztIsValidHashAlg(session_.get(), hashId)) {
        ZtSession* session = sessionOf(context);
        bool verified = false;
        ZtPtr<ZtCertificate> authority;
        ZtDate stampTime;
        const ZtDate when = date ? *date : nowDate();
        try {
            ZtPtr<ZtHash> hash = ztCreateHash(session, hashId);
            ZtBuffer imprint;
            if (hash) {
                hash->calculate(central_.getSignature().bytes(),
                                central_.getSignature().getLength());
                hash->getHashValue(imprint);
            }
            evidenceRecord_.reset();
            evidenceRecord_ = ZipEvidenceRecord::create(session, evidence_);
            verified = evidenceRecord_->verify(hashId, imprint, when);
            // The last stamp in the record supplies both the time and the authority. The earlier
            // ones are covered by the verify call on the whole record.
            const u32 count = evidenceRecord_->getTimestampCount();
            if (count) {
                ZtPtr<ZtZipTimestamp> last = evidenceRecord_->getTimestamp(count - 1);
                stampTime = last->getTime();
                authority = last->getSigner();
            }
        } catch (const ZtException& e) {
            // Any other failure leaves `authority` null, which leads to kNotVerified below.
            if (e.code == ZT_E_CANCEL) throw;
        }
        ZtDate notBefore;
        ZtDate notAfter;
        // A time stamp backs the signer's check only when its authority is trusted at the
        // stamp's time: a self-made authority cannot back-date an expired signer.
        bool authorityTrusted = false;
        if (authority) {
            try {
                ZtDate at = stampTime;
                authorityTrusted = authority->checkEx(0, &at, nullptr) == 0;
            } catch (const ZtException& e) {
                if (e.code == ZT_E_CANCEL) throw;
            }
        }
        // The first case that applies decides. The authority's certificate must be within its
        // validity at the verification time, both ends included, as well as trusted at the stamp's
        // time; a record that has outlived it gives ZT_E_ZIP_TIMESTAMP_TIME.
        if (flags_ & kItemUnstamped) {
            status = ZT_E_ZIP_HASH_MISMATCH;
        } else if (!authority) {
            status = kNotVerified;
        } else if (!authority->getDate(notBefore, ZT_CERT_NOT_BEFORE) ||
                   !authority->getDate(notAfter, ZT_CERT_NOT_AFTER) ||
                   when.getStdTime64() < notBefore.getStdTime64() ||
                   when.getStdTime64() > notAfter.getStdTime64()) {
            status = ZT_E_ZIP_TIMESTAMP_TIME;
        } else if (verified && authorityTrusted) {
            status = 0;
        } else {
            status = kNotVerified;
        }
        if (status == 0) trustedTime_ = stampTime;
        if (evidenceRecord_) evidenceRecord_->setStatus(status);
    } else {
        // The hash algorithm cannot be used, so the evidence is not even decoded. The flags and
        // the status record whether it is refused or unknown.
        flags_ &= ~kHashValid;
        if (isRefused(hashId)) {
            flags_ |= kHashRefused;
            status = ZT_E_FIPS_REFUSED;
        } else {
            status = ZT_E_ALG_NOT_SUPPORTED;
        }
    }
    return status;
}

// Returns what could be established as bits and leaves flags_ alone, so it serves both the
// directory and single entries. kVerified (the signature fits the digest) and kSignerChecked (the
// certificate holds at `date`) are independent: a good signature by an expired signer has only the
// first.
u32 ZipDS::verifySignature(ZtArchiveRootFolder* folder, ZtCertificate* signer, ZtHash* digest,
                           const CAVMethod& record, ZtDate* date) {
    if (!folder) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!signer) return 0;
    u32 bits = kSignerFound;
    ZtBaseCert* base = baseCertOf(signer);
    if (!base) return bits;
    try {
        if (digest) {
            bits = kSignerFound | kHashValid;
            const ZtBuffer& signature = record.getSignature();
            if (signature.getLength() && base->verifyHash(session_.get(), digest, signature.bytes(),
                                                          signature.getLength(), 0))
                bits |= kVerified;
        } else {
            // Without a digest the signature cannot be compared; the bits pass on whether the
            // algorithm was refused.
            bits = kSignerFound | (flags_ & kHashRefused);
        }
        // Starts as a failure, so a call that leaves it untouched does not count as a checked
        // signer. The call is made for this status; its return value is not used.
        u32 status = 1;
        ztCertificateGetIssuer(signer, 0, date, &status, nullptr);
        if (status == 0) bits |= kSignerChecked;
    } catch (const ZtException& e) {
        // Bits found before the failure are still returned: a verified signature stays verified if
        // the certificate check then throws.
        if (e.code == ZT_E_CANCEL) throw;
    }
    return bits;
}

// Checks every signature of an entry against the hashes collected by `hashStream`, which must have
// seen the entry's data. Each signature gets its own status and report, and an error in one does
// not stop the next; only a cancel ends the loop.
void ZipDS::verifyItemDS(ZtArchiveContext* context, ZtArchiveRootFolder* folder,
                         ZipArchiveItem* item, ZtHashStream* hashStream) {
    if (!folder || !item || !hashStream) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u32 count = ZipItemSignatures::count(item->getExtraData(), item->getExtraSize());
    for (u32 i = 0; i < count; ++i) {
        ZtPtr<ZtCertificate> signer;
        u32 status = 0;
        try {
            u32 size = 0;
            const u8* data =
                ZipItemSignatures::field(item->getExtraData(), item->getExtraSize(), i, &size);
            CAVMethod record;
            bool loaded = false;
            try {
                loaded = data && record.load(data, size, 0) == size;
            } catch (const ZtException& e) {
                if (e.code == ZT_E_CANCEL) throw;
                // An unsupported version is reported as such; every other load error is damage.
                status = e.code == ZT_E_ZIP_SIGNATURE_VERSION ? ZT_E_ZIP_SIGNATURE_VERSION
                                                              : ZT_E_ZIP_SIGNATURE_DAMAGED;
            }
            if (!loaded) {
                if (status == 0) status = ZT_E_ZIP_SIGNATURE_DAMAGED;
            } else {
                signer = findSigner(record);
                const u16 hashId = record.getHashAlgorithm();
                ZtPtr<ZtHash> digest = hashStream->getHash(hashId);
                u32 bits = 0;
                // Without the signer's certificate there is no key to check with, so the bits stay
                // 0 and the status byte below records the signature as not verified.
                if (!signer) {
                    status = ZT_E_ZIP_NO_SIGNATURE;
                } else if (digest) {
                    bits = verifySignature(folder, signer.get(), digest.get(), record, nullptr);
                    if (bits & kVerified) {
                        status = 0;
                    } else if (bits & kHashRefused) {
                        status = ZT_E_FIPS_REFUSED;
                    } else if (bits & kHashValid) {
                        status = ZT_E_ZIP_NO_SIGNATURE;
                    } else {
                        status = ZT_E_ZIP_HASH_UNSUPPORTED;
                    }
                } else {
                    status = isRefused(hashId) ? ZT_E_FIPS_REFUSED : ZT_E_ZIP_HASH_UNSUPPORTED;
                }
                u8 byte = record.getStatus();
                // The mask clears bits 0x01, 0x02, 0x08 and 0x10 from an earlier check and keeps
                // the rest. A stored 0x06 becomes 0x04; if the signature verifies, 0x01 and 0x08
                // are added, giving 0x0D. If the signer is missing, only 0x02 is added, giving
                // 0x06.
                byte = static_cast<u8>((byte & ~0x1Bu) | ((bits & kVerified) ? 1u : 2u));
                if (bits & kHashValid) byte |= 0x08;
                if (!(bits & kHashValid) && (bits & kHashRefused)) byte |= 0x10;
                item->setSignatureStatus(i, byte);
            }
        } catch (const ZtException& e) {
            if (e.code == ZT_E_CANCEL) throw;
            status = e.code == ZT_E_BAD_ARGUMENT ? ZT_E_ZIP_SIGNATURE_DAMAGED : e.code;
        }
        // Stands outside the try, so a cancel during the report goes to the caller and the report
        // is made for failed signatures too.
        reportStatus(context, folder, item, signer.get(), status);
    }
}

// Derives one status from the flags; the order of the tests matters, as the first that applies
// wins. Signer field, loaded record and valid hash without kVerified give kNotVerified (5). The
// certificate's trust plays no part here; getVerdict adds it.
u32 ZipDS::centralStatus() const noexcept {
    if (!(flags_ & kSignerField)) return ZT_E_ZIP_NO_SIGNATURE;
    if (!(flags_ & kRecordLoaded)) return ZT_E_ZIP_SIGNATURE_VERSION;
    if (flags_ & kRecordDamaged) return ZT_E_ZIP_SIGNATURE_DAMAGED;
    if (flags_ & kHashValid) return (flags_ & kVerified) ? 0 : kNotVerified;
    if (flags_ & kHashRefused) return ZT_E_FIPS_REFUSED;
    return ZT_E_ZIP_HASH_UNSUPPORTED;
}

ZipDS::Verdict ZipDS::getVerdict() {
    if (!(flags_ & kSignerField)) return Verdict::Unsigned;
    if (centralStatus() != 0 || !signer_) return Verdict::Invalid;
    // With a valid time stamp the certificate is judged at the stamp's time, otherwise at the
    // present. An exception leaves the value 1, so a certificate that cannot be checked gives
    // Untrusted.
    ZtDate* when = trustedTime_.getStdTime64() ? &trustedTime_ : nullptr;
    u32 certificate = 1;
    try {
        certificate = when ? getCertStatus(signer_.get(), when) : signer_->check(0, nullptr);
    } catch (const ZtException&) {
    }
    return certificate == 0 ? Verdict::Trusted : Verdict::Untrusted;
}

// Reports the results verifyCentralDS left behind and verifies nothing itself. Without a context
// there is nobody to report to; evidence is reported only if the archive had any.
void ZipDS::reportCentralDS(ZtArchiveContext* context, ZtArchiveRootFolder* folder) {
    if (!folder) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!context) return;
    reportStatus(context, folder, nullptr, signer_.get(), centralStatus());
    if (evidence_.getLength()) reportEvidenceRecord(context, folder, nullptr, evidenceStatus_);
}

void ZipDS::reportStatus(ZtArchiveContext* context, ZtArchiveRootFolder* folder,
                         ZtArchiveItem* item, ZtCertificate* signer, u32 status) {
    if (!folder) throw ZtException(ZT_E_BAD_ARGUMENT);
    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (!reporter) return;
    // Without a signer there is a single result and no begin and end. A status of 0 is turned into
    // ZT_E_ZIP_NO_SIGNATURE, so this case is never reported as a success.
    if (!signer) {
        reporter->notifyProgressResult(folder, item, ZT_PROGRESS_SIGNATURE, nullptr,
                                       status ? status : ZT_E_ZIP_NO_SIGNATURE);
        return;
    }
    const ZtString name = nameOf(signer);
    try {
        reporter->notifyProgressBegin(folder, item, ZT_PROGRESS_SIGNATURE, name.c_str(), 0);
        // Two separate results follow: whether the signature fits the data, and whether the
        // signer's certificate is good, at the time of a valid stamp if there is one.
        reporter->notifyProgressResult(folder, item, ZT_PROGRESS_SIGNATURE_STATUS, nullptr, status);
        u32 certificate = 1;
        if (trustedTime_.getStdTime64()) {
            certificate = getCertStatus(signer, &trustedTime_);
        } else {
            certificate = signer->check(0, nullptr);
        }
        reporter->notifyProgressResult(folder, item, ZT_PROGRESS_SIGNER_STATUS, nullptr,
                                       certificate);
        reporter->notifyProgressEnd(folder, item, ZT_PROGRESS_SIGNATURE, name.c_str(), 0);
    } catch (const ZtException& e) {
        // The end is sent after an exception too, so that each begin is closed. Errors other than
        // a cancel stop at this point.
        reporter->notifyProgressEnd(folder, item, ZT_PROGRESS_SIGNATURE, name.c_str(), e.code);
        if (e.code == ZT_E_CANCEL) throw;
    }
}

void ZipDS::reportEvidenceRecord(ZtArchiveContext* context, ZtArchiveRootFolder* folder,
                                 ZtArchiveItem* item, u32 status) {
    if (!folder) throw ZtException(ZT_E_BAD_ARGUMENT);
    ProgressReporter* reporter = ztProgressReporterOf(context);
    // There may be evidence bytes but no record, when they could not be decoded; then there are no
    // stamps to list.
    if (!reporter || !evidenceRecord_) return;
    if (reporter->notifyProgressBegin(folder, item, ZT_PROGRESS_EVIDENCE_RECORD, nullptr, 0) ==
        ZT_ANSWER_CANCEL)
        throw ZtException(ZT_E_CANCEL);
    const u32 count = evidenceRecord_->getTimestampCount();
    for (u32 i = 0; i < count; ++i) {
        ZtPtr<ZtZipTimestamp> stamp = evidenceRecord_->getTimestamp(i);
        if (!stamp) continue;
        ZtPtr<ZtCertificate> authority = stamp->getSigner();
        // A stamp's own status uses 1 for good, whereas reports use 0 for success, hence the
        // conversion.
        reportTimestamp(context, folder, nullptr, authority.get(), stamp->getTime(),
                        stamp->getStatus() == 1 ? 0u : u32{ZT_E_ZIP_TIMESTAMP});
    }
    if (reporter->notifyProgressEnd(folder, item, ZT_PROGRESS_EVIDENCE_RECORD, nullptr, status) ==
        ZT_ANSWER_CANCEL)
        throw ZtException(ZT_E_CANCEL);
}

void ZipDS::reportTimestamp(ZtArchiveContext* context, ZtArchiveRootFolder* folder,
                            ZtArchiveItem* item, ZtCertificate* authority, const ZtDate& time,
                            u32 status) {
    if (!folder) throw ZtException(ZT_E_BAD_ARGUMENT);
    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (!reporter) return;
    // As in reportStatus, a missing signer gives a single result that is never 0.
    if (!authority) {
        reporter->notifyProgressResult(folder, item, ZT_PROGRESS_TIMESTAMP, nullptr,
                                       status ? status : kNotVerified);
        return;
    }
    tm parts{};
    time.getGmtTm(&parts);
    char text[64];
    // tm counts years from 1900 and months from 0, so tm_year 124 with tm_mon 0 prints as 2024-01.
    // The time is in GMT.
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    const ZtString when(text, ZT_ALL, 0);
    const ZtString name = nameOf(authority);
    try {
        reporter->notifyProgressBegin(folder, item, ZT_PROGRESS_TIMESTAMP, name.c_str(), 0);
        reporter->notifyProgressResult(folder, item, ZT_PROGRESS_TIMESTAMP_STATUS, when.c_str(),
                                       status);
        // getCertStatus takes a pointer to a date it may change, so it gets a copy. The authority
        // is judged at the time of its own stamp, not at the present.
        ZtDate at = time;
        reporter->notifyProgressResult(folder, item, ZT_PROGRESS_TIMESTAMP_SIGNER_STATUS,
                                       name.c_str(), getCertStatus(authority, &at));
        reporter->notifyProgressEnd(folder, item, ZT_PROGRESS_TIMESTAMP, name.c_str(), status);
    } catch (const ZtException& e) {
        reporter->notifyProgressEnd(folder, item, ZT_PROGRESS_TIMESTAMP, name.c_str(), e.code);
        if (e.code == ZT_E_CANCEL) throw;
    }
}

u32 ZipDS::getCertStatus(ZtCertificate* certificate, ZtDate* date) {
    if (!certificate) throw ZtException(ZT_E_BAD_ARGUMENT);
    // A result for a given date is not cached, since the cache is keyed by the certificate alone
    // and would return it for other dates.
    if (date) return certificate->checkEx(0, date, nullptr);
    auto found = statusCache_.find(certificate);
    if (found != statusCache_.end()) return found->second;
    const u32 status = certificate->checkEx(0, nullptr, nullptr);
    // The cache key is a bare pointer. Holding a reference keeps the certificate alive, so its
    // address cannot be reused by another certificate that would then inherit this status.
    statusCacheHold_.emplace_back(certificate);
    statusCache_[certificate] = status;
    return status;
}
