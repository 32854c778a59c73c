// ZipExtractArchive: the passphrase decryption of traditionally and AES (method 99) encrypted
// entries, and the AES authentication result that extractVerify reports. Passphrases that opened an
// entry are kept in the context's password cache ("zt_PwdCache"), so one question serves every
// entry of the job that the same passphrase opens.
#include "api/zt_listeners.h"
#include "core/zt_stat.h"
#include "crypto/crypto_provider.h"
#include "crypto/talvex_cipher.h"
#include "crypto/talvex_decrypt_stream.h"
#include "engine/extract_archive_item_stream.h"
#include "engine/password_cache.h"
#include "zip/win_zip_aes_stream.h"
#include "zip/zip_archive_item.h"
#include "zip/zip_extract_archive.h"

namespace {

// The data is passed to and from the stored bytes in pieces of this size.
constexpr u32 kCipherBuffer = 1024;

}  // namespace

ZtPtr<ZtStream> ZipExtractArchive::tryPassphrase(ZtArchiveContext* context, ZtStream* data,
                                                 ZipArchiveItem* item,
                                                 const ZtSimpleSecureBuffer& passphrase,
                                                 ZtBuffer& header) {
    // An empty passphrase opens nothing (the ciphers need at least one byte).
    if (passphrase.getLength() == 0) return nullptr;
    if (item->isWinZipAES()) {
        return WinZipAesStream::createDecrypt(context, data, passphrase.bytes(),
                                              passphrase.getLength(), item, header, kCipherBuffer);
    }
    const u8 check =
        ztcrypt_check_byte(item->getGeneralFlags(), item->getCheckSum(), item->getRawDosDateTime());
    return TalvexDecryptStream::create(data, passphrase.bytes(), passphrase.getLength(), check,
                                       header, kCipherBuffer);
}

ZtPtr<ZtStream> ZipExtractArchive::getPassphraseDecryptStream(ZtArchiveContext* context,
                                                              ZtStream* data,
                                                              ZipArchiveItem* item) {
    if (!context || !data || !item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (ztIsFIPS()) throw ZtException(ZT_E_FIPS_REFUSED);
    u32 bits = 0;
    const u32 method = item->getEncryptMethod(&bits, nullptr);

    ZtPtr<PasswordCache> cache = PasswordCache::of(context);
    // The encryption header, read once and handed to every attempt.
    ZtBuffer header;
    ZtSimpleSecureBuffer passphrase;
    for (u32 i = 0; i < cache->getCount(); ++i) {
        cache->getItem(i, passphrase);
        ZtPtr<ZtStream> stream = tryPassphrase(context, data, item, passphrase, header);
        passphrase.release();
        if (stream) return stream;
    }

    if (item->isWinZipAES()) {
        // Without a passphrase the entry's recipient record may give the key to one of the
        // user's own certificates ("zt_MyStore"). A record that cannot be used (malformed: 1115,
        // or a certificate's key that could not be unlocked) leaves the passphrase. The call also
        // reads the header and checks the entry, whose own failures (a stored size too small for
        // the AES overhead: 1107) end every attempt anyway.
        try {
            if (ZtPtr<WinZipAesStream> stream = WinZipAesStream::createDecrypt(
                    context, data, nullptr, 0, item, header, kCipherBuffer))
                return stream;
        } catch (const ZtException& e) {
            if (!header.getLength() || e.code == ZT_E_CANCEL || e.code == ZT_E_OUT_OF_MEMORY ||
                e.code == ZT_E_FIPS_REFUSED || e.code == ZT_E_ZIP_AES_AUTH)
                throw;
        }
    }
    ZtPtr<ZtPasswordListener> listener = context->getPasswordListener();
    if (!listener) throw ZtException(ZT_E_NO_PASSWORD_LISTENER);
    ZtStat stat;
    stat.setUsageMask(0xFFFF);
    item->getStat(stat, ZT_STAT_FULL_NAME, nullptr);
    const u32 kind = (method << 16) | 1;
    for (u32 attempt = 0;; ++attempt) {
        passphrase.release();
        const u32 answer =
            listener->onNeedPassword(static_cast<ZtExtractArchive*>(this), stat,
                                     ZT_PASSWORD_DECRYPT_ITEM, kind, attempt, passphrase, nullptr);
        if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
        if (answer != 0) {
            throw ZtException(attempt == 0 ? ZT_E_PASSWORD_DECLINED : ZT_E_PASSWORD_WRONG);
        }
        ZtPtr<ZtStream> stream = tryPassphrase(context, data, item, passphrase, header);
        if (stream) {
            cache->addItem(passphrase);
            return stream;
        }
        // A wrong passphrase: asked again, without a limit (the listener decides when to stop).
    }
}

u32 ZipExtractArchive::getAuthenticationResult(ZtStream* source, ZipArchiveItem* item) {
    if (!item->isWinZipAES()) return 0;
    auto* itemStream =
        ztGetInterface<ExtractArchiveItemStream>(source, ZT_CID_EXTRACT_ARCHIVE_ITEM_STREAM);
    auto* aes = itemStream ? ztGetInterface<WinZipAesStream>(itemStream->getKeptStream2(),
                                                             ZT_CID_WIN_ZIP_AES_STREAM)
                           : nullptr;
    // The code covers all of the stored data: whatever the decoder left unread still counts.
    return aes ? aes->verify() : 0;
}
