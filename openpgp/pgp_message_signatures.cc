#include "openpgp/pgp_message_signatures.h"

#include "api/progress_reporter.h"
#include "api/zt_listeners.h"
#include "api/zt_session.h"
#include "core/zt_persist.h"
#include "openpgp/pgp_signature_check.h"

namespace {

constexpr u32 kVerified = PGPMessageSignatures::kVerified;
constexpr u32 kNotVerified = PGPMessageSignatures::kNotVerified;
constexpr u32 kDataChanged = PGPMessageSignatures::kDataChanged;
constexpr u32 kNoSigner = ZT_E_ZIP_NO_SIGNATURE;  // 1105: signer not found or not verified
constexpr u32 kProgressOnePass = ZT_PROGRESS_PGP_PACKET | 4;
constexpr u32 kProgressSignatureFirst = ZT_PROGRESS_PGP_PACKET | 2;

// The signature type and hash octets of a version 3 (with 5 as its second octet) or version 4
// body; false for any other.
bool typeAndHash(const u8* body, u32 length, u8& type, u8& hash) {
    if (length < 17) return false;
    if (body[0] == 3 && body[1] == 5) {
        type = body[2];
        hash = body[16];
        return true;
    }
    if (body[0] == 4) {
        type = body[1];
        hash = body[3];
        return true;
    }
    return false;
}

}  // namespace

PGPMessageSignatures::PGPMessageSignatures(ZtArchiveContext* context, ZtArchiveRootFolder* reader)
    : context_(context), reader_(reader) {}

void PGPMessageSignatures::notify(u32 phase, u64 value) {
    if (ProgressReporter* reporter = ztProgressReporterOf(context_)) {
        if (reporter->notifyProgress(reader_, nullptr, static_cast<ZT_PROGRESS>(phase), nullptr,
                                     value, 0) == ZT_ANSWER_CANCEL)
            throw ZtException(ZT_E_CANCEL);
    }
}

void PGPMessageSignatures::prepareHashes(u8 pgpHash, u8 type) {
    if (!context_) throw ZtException(ZT_E_NO_OBJECT);
    // A hash the engine does not compute (RIPEMD-160, SHA-3 ...) leaves an empty place, which
    // keeps the pairing of one-pass packets and signatures: the signature that takes it cannot be
    // checked, but the data it signs is read all the same.
    ZtPtr<ZtSession> session = context_->getSession();
    binary_.push_back({PGPSignatureCheck::createHash(session.get(), pgpHash), pgpHash});
    if (type != 0)
        text_.push_back({PGPSignatureCheck::createHash(session.get(), pgpHash), pgpHash});
}

void PGPMessageSignatures::readSignature1(const u8* body, u32 length) {
    if (!context_) throw ZtException(ZT_E_NO_OBJECT);
    if (!body || length <= 12) throw ZtException(ZT_E_BAD_ARGUMENT);
    // From the first one-pass packet on, signatures follow their data.
    onePassSeen_ = true;
    if (body[0] != 3 || body[1] > 1) return;
    prepareHashes(body[2], body[1]);
    notify(kProgressOnePass, ztGetBE64(body + 4));
}

void PGPMessageSignatures::readSignature(const u8* body, u32 length) {
    if (!context_) throw ZtException(ZT_E_NO_OBJECT);
    if (!body || length <= 19) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!onePassSeen_) {
        waiting_.emplace_back();
        waiting_.back().assign(body, length);
        setupSignature(body, length);
        return;
    }
    verifySignature(body, length);
}

void PGPMessageSignatures::setupSignature(const u8* body, u32 length) {
    if (!body || !context_ || length < 17) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8 type = 0;
    u8 hash = 0;
    if (!typeAndHash(body, length, type, hash)) return;
    prepareHashes(hash, type);
    // The signer's key id where it can be read without the data: version 3 holds it at 7.
    notify(kProgressSignatureFirst, body[0] == 3 ? ztGetBE64(body + 7) : 0);
}

void PGPMessageSignatures::verifySignatures() {
    if (!context_) throw ZtException(ZT_E_NO_OBJECT);
    while (!waiting_.empty()) {
        ZtBuffer body = std::move(waiting_.back());
        waiting_.pop_back();
        verifySignature(body.bytes(), body.getLength());
    }
}

void PGPMessageSignatures::verifySignature(const u8* body, u32 length) {
    if (!body || !context_ || length < 20) throw ZtException(ZT_E_BAD_ARGUMENT);
    ++signatureCount_;
    u8 type = 0;
    u8 hash = 0;
    Prepared binary;
    Prepared text;
    if (typeAndHash(body, length, type, hash)) {
        if (!binary_.empty()) {
            binary = binary_.back();
            binary_.pop_back();
        }
        if (type != 0 && !text_.empty()) {
            text = text_.back();
            text_.pop_back();
        }
    }
    if (!binary.hash) {
        // Nothing was prepared for it (its one-pass packet was of a kind not handled, or its hash
        // is one the engine does not compute): it cannot be checked, which is reported, and the
        // data already read stays.
        reportSignStatus(nullptr, kNotVerified);
        return;
    }
    PGPSignatureCheck::Parts parts;
    PGPSignatureCheck::feedTrailer(binary.hash.get(), text.hash.get(), body, length, parts);
    if (parts.valueLength <= 2) {
        reportSignStatus(nullptr, kNotVerified);
        return;
    }
    if (binary.pgpHash != parts.hashAlg || (text.hash && text.pgpHash != parts.hashAlg))
        throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 keyAlg = 0;
    u32 hashAlg = 0;
    if (!PGPSignatureCheck::mapAlgorithms(parts, keyAlg, hashAlg)) {
        // No key of the engine's checks it (a key of an algorithm outside the maps, such as EdDSA
        // or ECDSA, or a hash only the quick check computes), but the quick check of its digest's
        // two octets still finds data that was changed; data that passes it cannot be checked.
        // The data already read stays either way.
        const bool changed =
            !PGPSignatureCheck::quickCheck(binary.hash.get(), parts.value, parts.valueLength) &&
            !(text.hash &&
              PGPSignatureCheck::quickCheck(text.hash.get(), parts.value, parts.valueLength));
        if (changed) ++mismatchCount_;
        reportSignStatus(nullptr, changed ? kDataChanged : kNotVerified);
        return;
    }
    ZtPtr<ZtCertificate> binarySigner;
    ZtPtr<ZtCertificate> textSigner;
    // Whether the data was found to differ from what was signed: every hash either failed the
    // quick check of its two digest octets or was refused by the signer's key. A hash that
    // passed the quick check but found no key to check it with leaves the signature unchecked.
    ZtPtr<ZtSession> session = context_->getSession();
    bool quick = false;
    // Only a key's verification counts: the quick check of two digest octets proves nothing
    // about who signed.
    const bool binaryOk = PGPSignatureCheck::verifySignature(
        binarySigner, quick, context_, session.get(), binary.hash.get(), parts.keyId, 8,
        parts.value, parts.valueLength, nullptr);
    bool mismatch = !quick || binarySigner;
    bool textOk = false;
    if (text.hash) {
        textOk = PGPSignatureCheck::verifySignature(textSigner, quick, context_, session.get(),
                                                    text.hash.get(), parts.keyId, 8, parts.value,
                                                    parts.valueLength, nullptr);
        mismatch = mismatch && (!quick || textSigner);
    }
    if (textOk) {
        reportSignStatus(textSigner.get(), kVerified);
    } else if (binaryOk) {
        reportSignStatus(binarySigner.get(), kVerified);
    } else {
        if (mismatch) ++mismatchCount_;
        reportSignStatus(type != 0 && textSigner ? textSigner.get() : binarySigner.get(),
                         mismatch ? kDataChanged : kNotVerified);
    }
}

void PGPMessageSignatures::reportSignStatus(ZtCertificate* signer, u32 status) {
    ProgressReporter* reporter = ztProgressReporterOf(context_);
    if (!reporter) return;
    if (!signer) {
        reporter->notifyProgressResult(reader_, item_, ZT_PROGRESS_SIGNATURE, nullptr, kNoSigner);
        if (status != kVerified)
            reporter->notifyProgressResult(reader_, item_, ZT_PROGRESS_SIGNATURE_STATUS, nullptr,
                                           status);
        return;
    }
    ZtString name;
    try {
        signer->getText(name, ZT_CERT_SUBJECT_CN);
    } catch (const ZtException&) {
    }
    reporter->notifyProgressBegin(reader_, item_, ZT_PROGRESS_SIGNATURE, name.c_str(), 0);
    try {
        if (signer->check(0, nullptr) & 0x01)
            reporter->notifyProgressResult(reader_, item_, ZT_PROGRESS_SIGNER_STATUS, name.c_str(),
                                           1);
        reporter->notifyProgressResult(reader_, item_, ZT_PROGRESS_SIGNATURE_STATUS, name.c_str(),
                                       status);
    } catch (const ZtException& e) {
        reporter->notifyProgressEnd(reader_, item_, ZT_PROGRESS_SIGNATURE, name.c_str(), e.code);
        if (e.code == ZT_E_CANCEL) throw;
        return;
    } catch (...) {
        reporter->notifyProgressEnd(reader_, item_, ZT_PROGRESS_SIGNATURE, name.c_str(),
                                    ZT_E_OTHER);
        throw;
    }
    reporter->notifyProgressEnd(reader_, item_, ZT_PROGRESS_SIGNATURE, name.c_str(), 0);
}

void PGPMessageSignatures::reportMissingSignatures() {
    if (!context_) throw ZtException(ZT_E_NO_OBJECT);
    if (binary_.empty()) return;
    binary_.pop_back();
    reportSignStatus(nullptr, kNotVerified);
}

void PGPMessageSignatures::update(const void* data, u32 length) {
    if (!data || length == 0) return;
    for (const Prepared& prepared : binary_) {
        if (prepared.hash) prepared.hash->calculate(data, length);
    }
    if (text_.empty()) return;
    // Text signatures hash the data with CR LF line ends: a LF without its CR gets one.
    const u8* p = static_cast<const u8*>(data);
    u8 translated[4096];
    u32 fill = 0;
    auto flush = [&]() {
        for (const Prepared& prepared : text_) {
            if (prepared.hash) prepared.hash->calculate(translated, fill);
        }
        fill = 0;
    };
    for (u32 i = 0; i < length; ++i) {
        if (fill + 2 > sizeof translated) flush();
        if (p[i] == '\n' && !textAfterCR_) translated[fill++] = '\r';
        translated[fill++] = p[i];
        textAfterCR_ = p[i] == '\r';
    }
    flush();
}
