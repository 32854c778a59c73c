#include "zip/zip_entry_encryption.h"

#include "api/progress_reporter.h"
#include "api/zt_listeners.h"
#include "api/zt_password_listener.h"
#include "core/zt_stat.h"
#include "crypto/crypto_method.h"
#include "crypto/crypto_provider.h"
#include "crypto/talvex_cipher.h"
#include "crypto/talvex_encrypt_stream.h"
#include "engine/session.h"
#include "streams/transform_stream.h"
#include "streams/transform_stream_with_hash.h"
#include "zip/crypto_method_cache.h"
#include "zip/win_zip_aes_stream.h"
#include "zip/zip_create_archive.h"
#include "zip/zip_decryption_header.h"
#include "zip/zip_encryption_report.h"
#include "zip/zip_extra_layouts.h"
#include "zip/zip_general_flags.h"

namespace {

constexpr const wchar_t* kEncryptMethods = L"zt_EncryptMethods";
constexpr const wchar_t* kCentralMethod = L"zt_CentralMethod";
constexpr u16 kStrongField = 0x0017;
// Strong-encryption data passes in pieces of this size, traditional and AES in these.
constexpr u32 kEncryptStreamBuffer = 0x4000;
constexpr u32 kEncryptCipherBuffer = 1024;
// Flags of a request that reach the method: the mode comes from what was given, the rest passes.
constexpr u32 kPassedFlags = 0x1FF00;
// The password listener's skips: this entry, or this and every later one.
constexpr u32 kAnswerSkip = 1;
constexpr u32 kAnswerSkipAll = 2;

// Takes back an earlier AES set-up of `item`: the AES fields go and the real method returns.
void dropAesSetup(ZipArchiveItem* item) {
    if (!item->isWinZipAES()) return;
    const ZT_COMPRESS_METHOD real = item->getCompressMethodID();
    item->delExtraField(ZT_ZIP_EXTRA_AES);
    item->delExtraField(ZT_ZIP_EXTRA_AES_RECIPIENTS);
    item->setCompressMethodID(real);
}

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

ZipEntryEncryption::ZipEntryEncryption(ZipCreateArchive& writer) noexcept : writer_(writer) {}

ZipEntryEncryption::~ZipEntryEncryption() = default;

// ---- The choice and the chain -------------------------------------------------------------------

void ZipEntryEncryption::setEncryptMethod(ZtArchiveContext* context, ZtItemOptions* options,
                                          ZipCreateItemData* data) {
    if (!options || !data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!data->item) throw ZtException(ZT_E_BAD_COMBINATION);
    data->overhead = 0;
    data->flags &= ~ZipCreateItemData::kTraditional;
    data->cipherStream.reset();
    data->strongMethod.reset();
    data->cryptoMethod.reset();
    data->transform.reset();
    data->decryptionHeader.release();
    ZipArchiveItem* item = data->item.get();
    if (!(item->getFlags() & ZT_ITEM_FOLDER)) {
        // Strong encryption: the directory's method for every entry once the directory is
        // encrypted, else the options' algorithm.
        u32 bits = 0;
        u32 flags = 0;
        u32 method = options->getEncryptMethod(&bits, &flags);
        if (centralMethod_) {
            ZtPtr<ZtCryptoAlg> algorithm = centralMethod_->getAlgorithm();
            if (!algorithm) throw ZtException(ZT_E_NO_OBJECT);
            method = algorithm->id();
            bits = algorithm->length();
            flags = centralMethod_->getFlags();
        }
        if (method >= 4) {
            setupStrong(context, method, bits, flags, options->getRecipientList().get(), data);
            return;
        }
        if (method >= ZT_ENCRYPT_TRADITIONAL && method <= ZT_ENCRYPT_AE2) {
            setupPassphrase(context, method, bits, flags, options->getRecipientList().get(), data);
            return;
        }
    }
    if (!(item->getFlags() & ZT_ITEM_FOLDER) &&
        options->getEncryptMethod(nullptr, nullptr) != ZT_ENCRYPT_NONE) {
        // A method no ZIP entry can carry: refused, never written in the clear.
        throw ZtException(ZT_E_NOT_AVAILABLE);
    }
    // The directory's encryption would have covered the entry: a skip of it does not write data
    // that was stored encrypted in the clear either.
    if (centralSkipped_ && !(item->getFlags() & ZT_ITEM_FOLDER) &&
        writer_.isCopyingStoredEncryption())
        throw ZtException(ZT_E_CANNOT_SAVE);
    item->setEncryptMethod(ZT_ENCRYPT_NONE, 0, 0);
}

ZtPtr<ZtStream> ZipEntryEncryption::openCipherStream(ZtArchiveContext* context, ZtStream* target,
                                                     ZipCreateItemData* data) {
    if (!target || !data || !data->item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (data->item->isStrongEncrypted() && data->transform) {
        data->cipherStream = strongStream(context, target, data);
        return data->cipherStream;
    }
    if ((data->item->getGeneralFlags() & kZipFlagStrongEncrypted) == kZipFlagEncrypted &&
        !data->passphrase.isEmpty()) {
        data->cipherStream = passphraseStream(context, target, data);
        return data->cipherStream;
    }
    // An item marked encrypted without its cipher would be written in the clear under an
    // encrypted flag.
    if (data->item->getGeneralFlags() & kZipFlagEncrypted) throw ZtException(ZT_E_NOT_AVAILABLE);
    return ZtPtr<ZtStream>(target);
}

void ZipEntryEncryption::closeCipherStream(ZipCreateItemData* data) {
    if (!data || !data->cipherStream) return;
    ZtPtr<ZtStream> cipher = std::move(data->cipherStream);
    cipher->close();
}

// ---- Traditional and AES encryption -------------------------------------------------------------

void ZipEntryEncryption::setupPassphrase(ZtArchiveContext* context, u32 method, u32 bits, u32 flags,
                                         ZtCertificateStore* recipients, ZipCreateItemData* data) {
    if (!data || !data->item) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZipArchiveItem* item = data->item.get();
    dropAesSetup(item);
    data->aesStream.reset();
    data->overhead = 0;
    // Refused before anybody is asked for a passphrase.
    if (ztIsFIPS()) throw ZtException(ZT_E_FIPS_REFUSED);

    // The entry is set up again when it is written a second time; it is asked for and reported
    // once.
    const bool firstSetUp = data->passphraseMethod != method;
    if (firstSetUp && !askPassphrase(context, method, flags, recipients, data)) return;
    if (data->passphrase.isEmpty()) {
        // Skipped when first asked.
        item->setEncryptMethod(ZT_ENCRYPT_NONE, 0, 0);
        return;
    }
    item->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(method), bits, 0);
    if (method == ZT_ENCRYPT_TRADITIONAL) {
        data->flags |= ZipCreateItemData::kTraditional;
        data->overhead = 12;
        if (firstSetUp)
            reportEncryptionInformation(context, writer_.asRoot(), item, nullptr, 0, 0, 0);
        return;
    }
    data->overhead = ztGetOverheadAE(method, bits);
    prepareAes(context, firstSetUp, data);
}

bool ZipEntryEncryption::askPassphrase(ZtArchiveContext* context, u32 method, u32 flags,
                                       ZtCertificateStore* recipients, ZipCreateItemData* data) {
    ZipArchiveItem* item = data->item.get();
    data->passphrase.release();
    ZtPtr<ZtPasswordListener> listener =
        context ? context->getPasswordListener() : ZtPtr<ZtPasswordListener>();
    if (!listener) throw ZtException(ZT_E_NO_PASSWORD_LISTENER);
    u32 answer = kAnswerSkipAll;
    ZtPtr<ZtCertificateStore> chosen;
    if (!skipPassphraseRequests_) {
        ZtStat stat;
        stat.setUsageMask(0xFFFF);
        item->getStat(stat, ZT_STAT_FULL_NAME, nullptr);
        answer = listener->onNeedPassword(writer_.asRoot(), stat, ZT_PASSWORD_ENCRYPT,
                                          (method << 16) | 1, 0, data->passphrase,
                                          method == ZT_ENCRYPT_TRADITIONAL ? nullptr : &chosen);
    }
    if (answer == ZT_ANSWER_CANCEL) {
        data->passphrase.release();
        throw ZtException(ZT_E_CANCEL);
    }
    if (answer == kAnswerSkip || answer == kAnswerSkipAll) {
        // The listener's explicit choice: this entry goes out unencrypted, and the job hears
        // which one. Data that was stored encrypted never does: the skip fails its copy.
        data->passphrase.release();
        if (answer == kAnswerSkipAll) skipPassphraseRequests_ = true;
        if (writer_.isCopyingStoredEncryption()) throw ZtException(ZT_E_CANNOT_SAVE);
        item->setEncryptMethod(ZT_ENCRYPT_NONE, 0, 0);
        if (ProgressReporter* reporter = ztProgressReporterOf(context))
            reporter->notifyProgressResult(writer_.asRoot(), item, ZT_PROGRESS_ENCRYPT, nullptr,
                                           answer);
        data->passphraseMethod = method;
        return false;
    }
    if (answer != 0 || data->passphrase.isEmpty()) {
        // Declined without choosing to skip, or an empty passphrase: never written in the clear
        // instead.
        data->passphrase.release();
        throw ZtException(ZT_E_PASSWORD_DECLINED);
    }
    data->aesRecipients.reset();
    data->aesRecipientFlags = 0;
    if (method != ZT_ENCRYPT_TRADITIONAL) {
        data->aesRecipients = chosen ? chosen : ZtPtr<ZtCertificateStore>(recipients);
        data->aesRecipientFlags = flags;
    }
    data->passphraseMethod = method;
    return true;
}

void ZipEntryEncryption::prepareAes(ZtArchiveContext* context, bool firstSetUp,
                                    ZipCreateItemData* data) {
    ZipArchiveItem* item = data->item.get();
    // The stream for this pass, prepared now: its settings are checked (key length: 509) before
    // any of the entry's data is written, and its recipient record is the item's field 0x0021
    // before the local header is sized.
    WinZipAesStream::RecipientOutcome outcome;
    try {
        data->aesStream = WinZipAesStream::createEncrypt(
            context, nullptr, data->passphrase.bytes(), data->passphrase.getLength(), item,
            data->aesRecipients.get(), data->aesRecipientFlags, kEncryptCipherBuffer, &outcome);
    } catch (...) {
        dropAesSetup(item);
        throw;
    }
    if (!firstSetUp) return;
    ZtPtr<ZtCertificateStore> written;
    if (!outcome.written.empty()) {
        if (Session* session = ztSessionOf(writer_.getSession())) {
            written = session->createMemStore(nullptr, ZT_CERT_STORE_COLLECTION);
            for (const ZtPtr<ZtCertificate>& certificate : outcome.written)
                written->add(certificate.get(), 4, nullptr);
        }
    }
    if (ProgressReporter* reporter = ztProgressReporterOf(context)) {
        for (const ZtPtr<ZtCertificate>& certificate : outcome.refused) {
            ZtString name;
            certificate->getText(name, ZT_CERT_SUBJECT);
            reporter->notifyProgressResult(writer_.asRoot(), item, ZT_PROGRESS_RECIPIENT,
                                           name.c_str(), 5);
        }
    }
    reportEncryptionInformation(context, writer_.asRoot(), item, written.get(), 0, 0, 0);
}

ZtPtr<ZtStream> ZipEntryEncryption::passphraseStream(ZtArchiveContext* context, ZtStream* target,
                                                     ZipCreateItemData* data) {
    if (!target || !data || !data->item || data->passphrase.isEmpty())
        throw ZtException(ZT_E_BAD_ARGUMENT);
    ZipArchiveItem* item = data->item.get();
    if (item->isWinZipAES()) {
        // A fresh salt (and so fresh keys) for every pass over the entry: the stream prepared
        // with the item's field 0x0021 serves one pass; a later pass without a new set-up (the
        // same again with a Zip64 field) gets a new stream and record, whose size the recipients
        // keep (those left out before are left out quietly again).
        if (data->aesStream) {
            ZtPtr<ZtStream> prepared = std::move(data->aesStream);
            return ztSetWinZipAesContainedStreamAndWriteHeader(prepared.get(), target);
        }
        WinZipAesStream::RecipientOutcome again;
        return WinZipAesStream::createEncrypt(
            context, target, data->passphrase.bytes(), data->passphrase.getLength(), item,
            data->aesRecipients.get(), data->aesRecipientFlags, kEncryptCipherBuffer, &again);
    }
    // The CRC-32 is not known before the data has passed: the check byte comes from the DOS
    // time, which readers take when the sizes follow in a data descriptor.
    item->setGeneralFlags(static_cast<u16>(item->getGeneralFlags() | kZipFlagDescriptor));
    const u8 check = ztcrypt_check_byte(item->getGeneralFlags(), 0, item->getRawDosDateTime());
    return TalvexEncryptStream::create(target, data->passphrase.bytes(),
                                       data->passphrase.getLength(), check, kEncryptCipherBuffer);
}

// ---- Strong encryption --------------------------------------------------------------------------

bool ZipEntryEncryption::setupStrong(ZtArchiveContext* context, u32 method, u32 bits, u32 flags,
                                     ZtCertificateStore* recipients, ZipCreateItemData* data) {
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    Session* session = ztSessionOf(writer_.getSession());
    if (!session) throw ZtException(ZT_E_NOT_AVAILABLE);
    ZtArchiveContext* engine = ztEngineContextOf(context);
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

    ZtPtr<ZtCertificateStore> store;
    ZtPtr<ZtCryptoMethod> master = findMaster(method, bits, flags, store);
    if (!master) master = makeMaster(context, method, bits, flags, recipients, item, store);
    if (!master) return false;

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

    reportEncryptionInformation(context, writer_.asRoot(), item, store.get(), method,
                                master->getFlags(), bits);
    return true;
}

ZtPtr<ZtCryptoMethod> ZipEntryEncryption::findMaster(u32 method, u32 bits, u32 flags,
                                                     ZtPtr<ZtCertificateStore>& store) {
    // A method already set up for the directory, or for an entry of these settings, is reused.
    if (centralMethod_) return centralMethod_;
    for (u32 i = encryptMethods_->size(); i-- > 0;) {
        auto* entry = dynamic_cast<CryptoMethodCache*>(encryptMethods_->at(i));
        if (!entry) continue;
        ZtPtr<ZtCryptoAlg> kept = entry->getMethod()->getAlgorithm();
        if (!kept || kept->id() != method || kept->length() != bits) continue;
        if (entry->getMethod()->getFlags() != flags && entry->getRequestedFlags() != flags)
            continue;
        store = entry->getRecipients();
        return ZtPtr<ZtCryptoMethod>(entry->getMethod());
    }
    return nullptr;
}

ZtPtr<ZtCryptoMethod> ZipEntryEncryption::makeMaster(ZtArchiveContext* context, u32 method,
                                                     u32 bits, u32 flags,
                                                     ZtCertificateStore* recipients,
                                                     ZipArchiveItem* item,
                                                     ZtPtr<ZtCertificateStore>& store) {
    Session* session = ztSessionOf(writer_.getSession());
    ZtArchiveContext* engine = ztEngineContextOf(context);
    ProgressReporter* reporter = ztProgressReporterOf(engine);
    ZtSimpleSecureBuffer passphrase;
    ZtPtr<ZtCertificateStore> chosen(recipients);
    ZtPtr<ZtPasswordListener> listener = engine ? engine->getPasswordListener() : nullptr;
    u32 answer = 0;
    if (listener && skipStrongRequests_) {
        answer = kAnswerSkipAll;
    } else if (listener) {
        ZtStat stat;
        stat.setUsageMask(0xFFFF);
        if (item)
            item->getStat(stat, 1, nullptr);
        else
            writer_.getStat(&stat);
        answer = listener->onNeedPassword(writer_.asRoot(), stat,
                                          item ? ZT_PASSWORD_ENCRYPT : ZT_PASSWORD_ENCRYPT | 0x10,
                                          (method << 16) | (flags & 0xFF), 0, passphrase, &chosen);
        if (answer == ZT_ANSWER_CANCEL) throw ZtException(ZT_E_CANCEL);
    } else if (!(flags & ZT_METHOD_CERTIFICATES)) {
        chosen.reset();
    }
    if (answer != 0) {
        // The listener's explicit skip: the entry (or directory) goes out unencrypted, and the
        // job hears of it. Data that was stored encrypted never does: the skip fails its copy.
        if (answer == kAnswerSkipAll) skipStrongRequests_ = true;
        if (item && writer_.isCopyingStoredEncryption()) throw ZtException(ZT_E_CANNOT_SAVE);
        if (item) {
            item->delExtraField(kStrongField);
            item->setEncryptMethod(ZT_ENCRYPT_NONE, 0, 0);
        }
        if (reporter)
            reporter->notifyProgressResult(writer_.asRoot(), item, ZT_PROGRESS_ENCRYPT, nullptr,
                                           answer);
        return nullptr;
    }
    u32 mode = flags & kPassedFlags;
    if (hasCertificates(chosen.get())) mode |= ZT_METHOD_CERTIFICATES;
    if (passphrase.getLength() != 0) mode |= ZT_METHOD_PASSPHRASE;
    if ((mode & ZT_METHOD_MODE_MASK) == 0)
        throw ZtException(listener ? ZT_E_PASSWORD_DECLINED : ZT_E_NO_PASSWORD_LISTENER);

    ZtPtr<CryptoMethod> made = session->createMethod();
    made->init(mode, method, bits);
    // Recipients get the master key (saveKey); each certificate that cannot take it is collected
    // in a store of failures and reported (phase 33, result 5). When none takes it and a
    // passphrase was given, the method falls back to the passphrase alone.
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
    if (failed && reporter) reportRefusedRecipients(reporter, writer_.asRoot(), item, failed.get());
    // What the entry really carries: no recipients after the fallback.
    if (!made->getRecipientStore()) chosen.reset();
    if (derived != 0) throw ZtException(ZT_E_CRYPTO);
    store = chosen;
    if (item) {
        encryptMethods_->push_back(CryptoMethodCache::create(made.get(), store.get(), flags).get());
    } else {
        centralMethod_ = made;
        if (engine) engine->setObject(kCentralMethod, made.get());
        // The directory names its recipients (field 0x0019 of its archive extra data): those
        // that took the key.
        ZipDS* signatures = writer_.getSignatureState();
        if (store && signatures) signatures->setRecipientStore(store.get(), failed.get());
    }
    return made;
}

void ZipEntryEncryption::keyStrongEntry(ZipCreateItemData* data) {
    if (!data || !data->strongMethod) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8 iv[ZipDecryptionHeader::kIVSize];
    Session* session = ztSessionOf(writer_.getSession());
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

ZtPtr<ZtStream> ZipEntryEncryption::strongStream(ZtArchiveContext* context, ZtStream* target,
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
        if (!session) session = writer_.getSession();
        return ZtPtr<ZtStream>(TransformStreamWithHash::create(
            true, mac.get(), session.get(), data->transform.get(), target, kEncryptStreamBuffer));
    }
    return ZtPtr<ZtStream>(
        TransformStream::createWriter(data->transform.get(), target, kEncryptStreamBuffer));
}

// ---- The directory ------------------------------------------------------------------------------

bool ZipEntryEncryption::setupCentral(ZtArchiveContext* context, ZtArchiveOptions* options) {
    centralMethod_.reset();
    encryptMethods_.reset();
    skipStrongRequests_ = false;
    centralSkipped_ = false;
    auto* settings = ztGetInterface<ZtArchiveOptionsCD>(options, ZT_IID_ARCHIVE_OPTIONS_CD);
    if (!settings) return false;
    ZtArchiveContext* engine = ztEngineContextOf(context);
    if (engine) {
        ZtPtr<ZtObject> kept = engine->getObject(kCentralMethod);
        centralMethod_ = ztGetInterface<ZtCryptoMethod>(kept.get(), ZT_IID_CRYPTO_METHOD);
    }
    if (centralMethod_) {
        // A directory method of this job: the directory and every entry are encrypted with it.
        ZtPtr<ZtCryptoAlg> algorithm = centralMethod_->getAlgorithm();
        if (!algorithm) throw ZtException(ZT_E_NO_OBJECT);
        settings->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(algorithm->id()),
                                   algorithm->length(), centralMethod_->getFlags());
        return true;
    }
    u32 bits = 0;
    u32 flags = 0;
    const u32 method = settings->getEncryptMethod(&bits, &flags);
    if (method < 4) return false;
    if (!engine) throw ZtException(ZT_E_NO_PASSWORD_LISTENER);
    ZtPtr<ZipCreateItemData> directory = ZipCreateItemData::create();
    if (setupStrong(context, method, bits, flags, nullptr, directory.get())) {
        ZtPtr<ZtCryptoAlg> algorithm = centralMethod_->getAlgorithm();
        settings->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(method), algorithm->length(),
                                   centralMethod_->getFlags());
        return true;
    }
    // Skipped by the listener (and reported): a plain directory.
    centralSkipped_ = true;
    settings->setEncryptMethod(ZT_ENCRYPT_NONE, 0, 0);
    settings->setCompressMethodID(ZT_COMPRESS_STORE, 0, 0);
    return false;
}
