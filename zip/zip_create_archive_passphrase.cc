// ZipCreateArchive: traditional and AES (method 99) encryption of entries. The passphrase is asked
// from the context's password listener for each entry (a listener that wants to ask its user
// once remembers the answer itself); the enciphering stream is made when the entry's data is
// about to be written, over the output (or the temporary buffer), so that no plaintext of an
// encrypted entry reaches either.
#include "api/progress_reporter.h"
#include "api/zt_listeners.h"
#include "api/zt_password_listener.h"
#include "crypto/crypto_provider.h"
#include "crypto/talvex_cipher.h"
#include "crypto/talvex_encrypt_stream.h"
#include "engine/session.h"
#include "zip/win_zip_aes_stream.h"
#include "zip/zip_create_archive.h"
#include "zip/zip_encryption_report.h"
#include "zip/zip_extra_layouts.h"
#include "zip/zip_general_flags.h"

namespace {

// Data passes to the output in pieces of this size.
constexpr u32 kCipherBuffer = 1024;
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

}  // namespace

void ZipCreateArchive::setupPassphraseEncryption(ZtArchiveContext* context, u32 method, u32 bits,
                                                 u32 flags, ZtCertificateStore* recipients,
                                                 ZipCreateItemData* data) {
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
    if (firstSetUp) {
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
            answer = listener->onNeedPassword(asRoot(), stat, ZT_PASSWORD_ENCRYPT,
                                              (method << 16) | 1, 0, data->passphrase,
                                              method == ZT_ENCRYPT_TRADITIONAL ? nullptr : &chosen);
        }
        if (answer == ZT_ANSWER_CANCEL) {
            data->passphrase.release();
            throw ZtException(ZT_E_CANCEL);
        }
        if (answer == kAnswerSkip || answer == kAnswerSkipAll) {
            // The listener's explicit choice: this entry goes out unencrypted, and the job hears
            // which one.
            data->passphrase.release();
            if (answer == kAnswerSkipAll) skipPassphraseRequests_ = true;
            item->setEncryptMethod(ZT_ENCRYPT_NONE, 0, 0);
            if (ProgressReporter* reporter = ztProgressReporterOf(context))
                reporter->notifyProgressResult(asRoot(), item, ZT_PROGRESS_ENCRYPT, nullptr,
                                               answer);
            data->passphraseMethod = method;
            return;
        }
        if (answer != 0 || data->passphrase.isEmpty()) {
            // Declined without choosing to skip, or an empty passphrase: never written in the
            // clear instead.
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
    }
    if (data->passphrase.isEmpty()) {
        // Skipped when first asked.
        item->setEncryptMethod(ZT_ENCRYPT_NONE, 0, 0);
        return;
    }
    item->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(method), bits, 0);
    if (method == ZT_ENCRYPT_TRADITIONAL) {
        data->flags |= ZipCreateItemData::kTraditional;
        data->overhead = 12;
        if (firstSetUp) reportEncryptionInformation(context, asRoot(), item, nullptr, 0, 0, 0);
        return;
    }
    data->overhead = ztGetOverheadAE(method, bits);
    // The stream for this pass, prepared now: its settings are checked (key length: 509) before
    // any of the entry's data is written, and its recipient record is the item's field 0x0021
    // before the local header is sized.
    WinZipAesStream::RecipientOutcome outcome;
    try {
        data->aesStream = WinZipAesStream::createEncrypt(
            context, nullptr, data->passphrase.bytes(), data->passphrase.getLength(), item,
            data->aesRecipients.get(), data->aesRecipientFlags, kCipherBuffer, &outcome);
    } catch (...) {
        dropAesSetup(item);
        throw;
    }
    if (!firstSetUp) return;
    ZtPtr<ZtCertificateStore> written;
    if (!outcome.written.empty()) {
        if (Session* session = ztSessionOf(getSession())) {
            written = session->createMemStore(nullptr, ZT_CERT_STORE_COLLECTION);
            for (const ZtPtr<ZtCertificate>& certificate : outcome.written)
                written->add(certificate.get(), 4, nullptr);
        }
    }
    if (ProgressReporter* reporter = ztProgressReporterOf(context)) {
        for (const ZtPtr<ZtCertificate>& certificate : outcome.refused) {
            ZtString name;
            certificate->getText(name, ZT_CERT_SUBJECT);
            reporter->notifyProgressResult(asRoot(), item, ZT_PROGRESS_RECIPIENT, name.c_str(), 5);
        }
    }
    reportEncryptionInformation(context, asRoot(), item, written.get(), 0, 0, 0);
}

ZtPtr<ZtStream> ZipCreateArchive::getPassphraseEncryptStream(ZtArchiveContext* context,
                                                             ZtStream* target,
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
            data->aesRecipients.get(), data->aesRecipientFlags, kCipherBuffer, &again);
    }
    // The CRC-32 is not known before the data has passed: the check byte comes from the DOS
    // time, which readers take when the sizes follow in a data descriptor.
    item->setGeneralFlags(static_cast<u16>(item->getGeneralFlags() | kZipFlagDescriptor));
    const u8 check = ztcrypt_check_byte(item->getGeneralFlags(), 0, item->getRawDosDateTime());
    return TalvexEncryptStream::create(target, data->passphrase.bytes(),
                                       data->passphrase.getLength(), check, kCipherBuffer);
}
