// ZipCreateArchive: strong encryption of entries and of the central directory. A master method
// is set up once per algorithm, key length and flags for the whole job (one request to the
// password listener) and kept in the context's list "zt_EncryptMethods" (the directory's in
// "zt_CentralMethod"); every entry then draws its own IV, per-file key and decryption header, and
// its data is enciphered in the chain (zip_create_archive_data.cc: openCipherStream).
//
// Requested encryption is never dropped silently: without a passphrase or recipients the entry
// (or directory) is refused, unless the listener explicitly skipped the request, which is then
// reported as a result of phase 4 so that the job can say what went out unencrypted.
#include <cstring>

#include "api/progress_reporter.h"
#include "api/zt_password_listener.h"
#include "core/zt_stat.h"
#include "crypto/crypto_method.h"
#include "engine/session.h"
#include "streams/transform_stream.h"
#include "streams/transform_stream_with_hash.h"
#include "zip/crypto_method_cache.h"
#include "zip/extra_field.h"
#include "zip/zip_create_archive.h"
#include "zip/zip_decryption_header.h"
#include "zip/zip_encryption_report.h"

namespace {

constexpr const wchar_t* kEncryptMethods = L"zt_EncryptMethods";
constexpr const wchar_t* kCentralMethod = L"zt_CentralMethod";
constexpr u16 kStrongField = 0x0017;
constexpr u32 kStreamBuffer = 0x4000;
// Flags of a request that reach the method: the mode comes from what was given, the rest passes.
constexpr u32 kPassedFlags = 0x1FF00;

// Each certificate that could not take the master key, by its subject name.
void reportRefusedRecipients(ProgressReporter* reporter, ZtArchiveRootFolder* root,
                             ZtArchiveItem* item, ZtCertificateStore* failed) {
    ZtPtr<ZtCertificateIterator> it = failed->getIterator(0);
    if (!it) return;
    while (ZtPtr<ZtCertificate> certificate = it->next()) {
        ZtString name;
        certificate->getText(name, ZT_CERT_SUBJECT);
        reporter->notifyProgressResult(root, item, ZT_PROGRESS_RECIPIENT, name.c_str(), 5);
    }
}

bool hasCertificates(ZtCertificateStore* store) {
    if (!store) return false;
    ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
    return it && it->next();
}

}  // namespace

bool ZipCreateArchive::setupStrongEncryption(ZtArchiveContext* context, u32 method, u32 bits,
                                             u32 flags, ZtCertificateStore* recipients,
                                             ZipCreateItemData* data) {
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    Session* session = ztSessionOf(getSession());
    if (!session) throw ZtException(ZT_E_NOT_AVAILABLE);
    ZtArchiveContext* engine = ztEngineContextOf(context);
    ProgressReporter* reporter = ztProgressReporterOf(engine);
    ZipArchiveItem* item = data->item.get();
    // The algorithm is checked (509 unknown, 510 refused in FIPS mode) and its length made
    // explicit, so that a request of length 0 for a fixed-length cipher finds its kept method.
    ZtPtr<ZtCryptoAlg> algorithm = session->createAlgorithm(method, bits);
    bits = algorithm->length();

    if (!encryptMethods_) {
        ZtPtr<ZtObject> kept = engine ? engine->getObject(kEncryptMethods) : nullptr;
        encryptMethods_ = ztGetInterface<ObjectVector>(kept.get(), ZT_CID_OBJECT_VECTOR);
        if (!encryptMethods_) {
            encryptMethods_ = ObjectVector::create();
            if (engine) engine->setObject(kEncryptMethods, encryptMethods_.get());
        }
    }

    // A method already set up for the directory, or for an entry of these settings, is reused.
    ZtPtr<ZtCryptoMethod> master = centralMethod_;
    ZtPtr<ZtCertificateStore> store;
    if (!master) {
        for (u32 i = encryptMethods_->size(); i-- > 0;) {
            auto* entry = dynamic_cast<CryptoMethodCache*>(encryptMethods_->at(i));
            if (!entry) continue;
            ZtPtr<ZtCryptoAlg> kept = entry->getMethod()->getAlgorithm();
            if (!kept || kept->id() != method || kept->length() != bits) continue;
            if (entry->getMethod()->getFlags() != flags && entry->getRequestedFlags() != flags)
                continue;
            master = entry->getMethod();
            store = entry->getRecipients();
            break;
        }
    }

    if (!master) {
        ZtSimpleSecureBuffer passphrase;
        ZtPtr<ZtCertificateStore> chosen(recipients);
        ZtPtr<ZtPasswordListener> listener = engine ? engine->getPasswordListener() : nullptr;
        u32 answer = 0;
        if (listener && skipStrongRequests_) {
            answer = 2;
        } else if (listener) {
            ZtStat stat;
            stat.setUsageMask(0xFFFF);
            if (item)
                item->getStat(stat, 1, nullptr);
            else
                getStat(&stat);
            answer = listener->onNeedPassword(
                asRoot(), stat, item ? ZT_PASSWORD_ENCRYPT : ZT_PASSWORD_ENCRYPT | 0x10,
                (method << 16) | (flags & 0xFF), 0, passphrase, &chosen);
            if (answer == ZT_ANSWER_CANCEL) throw ZtException(ZT_E_CANCEL);
        } else if (!(flags & ZT_METHOD_CERTIFICATES)) {
            chosen.reset();
        }
        if (answer != 0) {
            // The listener's explicit skip: the entry (or directory) goes out unencrypted, and
            // the job hears of it.
            if (answer == 2) skipStrongRequests_ = true;
            if (item) {
                item->delExtraField(kStrongField);
                item->setEncryptMethod(ZT_ENCRYPT_NONE, 0, 0);
            }
            if (reporter)
                reporter->notifyProgressResult(asRoot(), item, ZT_PROGRESS_ENCRYPT, nullptr,
                                               answer);
            return false;
        }
        u32 mode = flags & kPassedFlags;
        if (hasCertificates(chosen.get())) mode |= ZT_METHOD_CERTIFICATES;
        if (passphrase.getLength() != 0) mode |= ZT_METHOD_PASSPHRASE;
        if ((mode & ZT_METHOD_MODE_MASK) == 0)
            throw ZtException(listener ? ZT_E_PASSWORD_DECLINED : ZT_E_NO_PASSWORD_LISTENER);

        ZtPtr<CryptoMethod> made = session->createMethod();
        made->init(mode, method, bits);
        // Recipients get the master key (saveKey); each certificate that cannot take it is
        // collected in a store of failures and reported (phase 33, result 5). When none takes
        // it and a passphrase was given, the method falls back to the passphrase alone.
        ZtPtr<ZtCertificateStore> failed;
        if (made->status(nullptr) == ZT_METHOD_NEEDS_CERTIFICATES) {
            made->setRecipientInfo(ZT_RECIPIENTS_ENCRYPT, chosen.get());
            failed = session->createMemStore(nullptr, ZT_CERT_STORE_COLLECTION);
            made->setRecipientInfo(ZT_RECIPIENTS_FAILED, failed.get());
        }
        u32 derived = 0;
        try {
            derived = made->status(nullptr) == ZT_METHOD_NEEDS_PASSPHRASE
                          ? made->deriveKey(passphrase.getData(), passphrase.getLength())
                          : made->deriveKey(nullptr, 0);
        } catch (...) {
            made->setRecipientInfo(ZT_RECIPIENTS_FAILED, nullptr);
            throw;
        }
        made->setRecipientInfo(ZT_RECIPIENTS_FAILED, nullptr);
        if (failed && reporter) reportRefusedRecipients(reporter, asRoot(), item, failed.get());
        // What the entry really carries: no recipients after the fallback.
        if (!made->getRecipientStore()) chosen.reset();
        if (derived != 0) throw ZtException(ZT_E_CRYPTO);
        master = made;
        store = chosen;
        if (item) {
            encryptMethods_->push_back(
                CryptoMethodCache::create(master.get(), store.get(), flags).get());
        } else {
            centralMethod_ = master;
            if (engine) engine->setObject(kCentralMethod, master.get());
            // The directory names its recipients (field 0x0019 of its archive extra data):
            // those that took the key.
            if (store && signatureState_)
                signatureState_->setRecipientStore(store.get(), failed.get());
        }
    }

    data->strongMethod = master;
    if (item) {
        item->delExtraField(kStrongField);
        const u32 size = master->sizeMax(2);
        ZtBuffer field;
        field.allocate(size, false);
        const u32 length = master->save(field.getData(), size, 2);
        if (u64(item->getExtraSize()) + 4 + length >= 0x10000)
            throw ZtException(ZT_E_ZIP_EXTRA_TOO_LARGE);
        item->addExtraField(kStrongField, field.bytes(), length);
        item->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(method), bits, master->getFlags());
        item->setVersion(static_cast<u16>(master->versionToExtract()));
    }
    keyStrongEntry(data);

    ZtCertificateStore* reported = store.get();
    reportEncryptionInformation(context, asRoot(), item, reported, method, master->getFlags(),
                                bits);
    return true;
}

void ZipCreateArchive::keyStrongEntry(ZipCreateItemData* data) {
    if (!data || !data->strongMethod) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8 iv[ZipDecryptionHeader::kIVSize];
    Session* session = ztSessionOf(getSession());
    if (!session) throw ZtException(ZT_E_NOT_AVAILABLE);
    session->getRandom(iv, sizeof iv);
    // A master loaded from a record (the method that opened the source's directory) is keyed
    // for writing too: in the MAC form each entry wraps a fresh file key.
    if (CryptoMethod* master = ztCryptoMethodOf(data->strongMethod.get()))
        data->cryptoMethod = master->adjustKeyForWriting(iv, sizeof iv);
    else
        data->cryptoMethod = data->strongMethod->adjustKey(iv, sizeof iv);
    data->transform = data->cryptoMethod->createEncryptor(iv, sizeof iv);
    const u32 size = data->cryptoMethod->sizeMax(3);
    ZtBuffer record;
    record.allocate(size, false);
    const u32 length = data->cryptoMethod->save(record.getData(), size, 3);
    ZipDecryptionHeader::build(data->decryptionHeader, iv, sizeof iv, record.bytes(), length);
    data->overhead = length + 22;
    data->flags &= ~(ZipCreateItemData::kMacPending | ZipCreateItemData::kStrongUsed);
    if (ZtPtr<ZtHash> mac = ztCryptoMethodOf(data->cryptoMethod.get())->getMAC()) {
        data->flags |= ZipCreateItemData::kMacPending;
        data->overhead += ztGetSizeHMAC(mac.get());
    }
}

ZtPtr<ZtStream> ZipCreateArchive::getStrongEncryptStream(ZtArchiveContext* context,
                                                         ZtStream* target,
                                                         ZipCreateItemData* data) {
    if (!target || !data || !data->transform) throw ZtException(ZT_E_BAD_ARGUMENT);
    // A transform serves one stream: a second write of the entry (stored after all, or again
    // with a Zip64 field) gets a fresh IV and per-file key.
    if (data->flags & ZipCreateItemData::kStrongUsed) keyStrongEntry(data);
    data->flags |= ZipCreateItemData::kStrongUsed;
    ztStreamWriteAll(target, data->decryptionHeader.getData(), data->decryptionHeader.getLength());
    ZtPtr<ZtHash> mac = ztCryptoMethodOf(data->cryptoMethod.get())->getMAC();
    if ((data->flags & ZipCreateItemData::kMacPending) && mac) {
        ZtPtr<ZtSession> session;
        if (context) session = context->getSession();
        if (!session) session = getSession();
        return ZtPtr<ZtStream>(TransformStreamWithHash::create(
            true, mac.get(), session.get(), data->transform.get(), target, kStreamBuffer));
    }
    return ZtPtr<ZtStream>(
        TransformStream::createWriter(data->transform.get(), target, kStreamBuffer));
}

void ZipCreateArchive::setupCentralEncryption(ZtArchiveContext* context,
                                              ZtArchiveOptions* options) {
    centralMethod_.reset();
    encryptMethods_.reset();
    skipStrongRequests_ = false;
    auto* settings = ztGetInterface<ZtArchiveOptionsCD>(options, ZT_IID_ARCHIVE_OPTIONS_CD);
    if (!settings) return;
    ZtArchiveContext* engine = ztEngineContextOf(context);
    if (engine && !centralMethod_) {
        ZtPtr<ZtObject> kept = engine->getObject(kCentralMethod);
        centralMethod_ = ztGetInterface<ZtCryptoMethod>(kept.get(), ZT_IID_CRYPTO_METHOD);
    }
    if (centralMethod_) {
        // A directory method of this job: the directory and every entry are encrypted with it.
        ZtPtr<ZtCryptoAlg> algorithm = centralMethod_->getAlgorithm();
        if (!algorithm) throw ZtException(ZT_E_NO_OBJECT);
        settings->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(algorithm->id()),
                                   algorithm->length(), centralMethod_->getFlags());
        headerFlags_ |= kHeaderMasked;
        return;
    }
    u32 bits = 0;
    u32 flags = 0;
    const u32 method = settings->getEncryptMethod(&bits, &flags);
    if (method < 4) return;
    if (!engine) throw ZtException(ZT_E_NO_PASSWORD_LISTENER);
    ZtPtr<ZipCreateItemData> directory = ZipCreateItemData::create();
    if (setupStrongEncryption(context, method, bits, flags, nullptr, directory.get())) {
        headerFlags_ |= kHeaderMasked;
        ZtPtr<ZtCryptoAlg> algorithm = centralMethod_->getAlgorithm();
        settings->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(method), algorithm->length(),
                                   centralMethod_->getFlags());
    } else {
        // Skipped by the listener (and reported): a plain directory.
        settings->setEncryptMethod(ZT_ENCRYPT_NONE, 0, 0);
        settings->setCompressMethodID(ZT_COMPRESS_STORE, 0, 0);
    }
}
