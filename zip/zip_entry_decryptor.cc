#include "zip/zip_entry_decryptor.h"

#include "api/zt_certificate_factories.h"
#include "api/zt_listeners.h"
#include "api/zt_password_listener.h"
#include "core/zt_stat.h"
#include "crypto/crypto_method.h"
#include "crypto/crypto_provider.h"
#include "crypto/talvex_cipher.h"
#include "crypto/talvex_decrypt_stream.h"
#include "engine/extract_archive_item_stream.h"
#include "engine/passphrase_prompt.h"
#include "engine/password_cache.h"
#include "engine/session.h"
#include "streams/transform_stream.h"
#include "streams/transform_stream_with_hash.h"
#include "zip/object_vector.h"
#include "zip/win_zip_aes_stream.h"
#include "zip/zip_archive_item.h"
#include "zip/zip_decryption_header.h"
#include "zip/zip_encryption_report.h"

namespace {

// Traditional and AES data is passed to and from the stored bytes in pieces of this size.
constexpr u32 kCipherBuffer = 1024;
constexpr const wchar_t* kDecryptMethods = L"zt_DecryptMethods";
constexpr const wchar_t* kDecryptorMyStore = L"zt_MyStore";
constexpr u32 kStreamBuffer = 0x4000;
constexpr u32 kDecryptorMyStoreKind = 0xF0001;
constexpr u32 kEitherMode = ZT_METHOD_PASSPHRASE | ZT_METHOD_CERTIFICATES;

// The context's object `name` as `T` (class or interface `id`), made by `make` and stored when the
// context has none. `hold` keeps the object alive.
template <class T, class Make>
T* contextObject(ZtArchiveContext* context, const wchar_t* name, u32 id, ZtPtr<ZtObject>& hold,
                 Make make) {
    hold = context->getObject(name);
    if (T* found = ztGetInterface<T>(hold.get(), id)) return found;
    ZtPtr<ZtObject> made = make();
    if (made) context->setObject(name, made.get());
    hold = context->getObject(name);
    return ztGetInterface<T>(hold.get(), id);
}

// Errors that end the key search instead of counting as a key that does not fit.
bool endsSearch(u32 code) {
    return code == ZT_E_CANCEL || code == ZT_E_OUT_OF_MEMORY || code == ZT_E_FIPS_REFUSED ||
           code == ZT_E_ALG_NOT_SUPPORTED;
}

// The stream's bytes from its position on, or all ones when it does not tell.
u64 bytesLeft(ZtStream* stream) {
    ZtStat stat;
    stat.setUsageMask(ZtStat::USE_SIZE);
    stream->getStat(&stat);
    if (!(stat.getUsageMask() & ZtStat::USE_SIZE)) return ~u64(0);
    const i64 here = stream->tell();
    if (here < 0 || u64(here) > stat.getSize()) return ~u64(0);
    return stat.getSize() - u64(here);
}

void forget(ZtSimpleSecureBuffer& secret) {
    secret.zeroMemory();
    secret.release();
}

}  // namespace

// ---- Any entry ----------------------------------------------------------------------------------

ZtPtr<ZtStream> ZipEntryDecryptor::open(ZtArchiveContext* context, ZtStream* data,
                                        ZtArchiveItem* item) {
    if (!context || !data || !item) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZipArchiveItem* zip = ZipArchiveItem::from(item);
    if (!zip) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!zip->isEncrypted()) return ZtPtr<ZtStream>(data);
    if (zip->isStrongEncrypted()) return openStrong(context, data, zip);
    return openWithPassphrase(context, data, zip);
}

// ---- Traditional and AES encryption -------------------------------------------------------------

ZtPtr<ZtStream> ZipEntryDecryptor::tryPassphrase(ZtArchiveContext* context, ZtStream* data,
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

ZtPtr<ZtStream> ZipEntryDecryptor::tryRecipientRecord(ZtArchiveContext* context, ZtStream* data,
                                                      ZipArchiveItem* item, ZtBuffer& header) {
    // The entry's recipient record may give the key to one of the user's own certificates
    // ("zt_MyStore"). A record that cannot be used (malformed: 1115, or a certificate's key that
    // could not be unlocked) leaves the passphrase. The call also reads the header and checks the
    // entry, whose own failures (a stored size too small for the AES overhead: 1107) end every
    // attempt anyway.
    try {
        return WinZipAesStream::createDecrypt(context, data, nullptr, 0, item, header,
                                              kCipherBuffer);
    } catch (const ZtException& e) {
        if (!header.getLength() || e.code == ZT_E_CANCEL || e.code == ZT_E_OUT_OF_MEMORY ||
            e.code == ZT_E_FIPS_REFUSED || e.code == ZT_E_ZIP_AES_AUTH)
            throw;
        return nullptr;
    }
}

ZtPtr<ZtStream> ZipEntryDecryptor::openWithPassphrase(ZtArchiveContext* context, ZtStream* data,
                                                      ZipArchiveItem* item) {
    if (!context || !data || !item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (ztIsFIPS()) throw ZtException(ZT_E_FIPS_REFUSED);
    u32 bits = 0;
    const u32 method = item->getEncryptMethod(&bits, nullptr);

    ZtPtr<PasswordCache> cache = PasswordCache::of(context);
    PassphrasePrompt prompt(context->getPasswordListener().get(), &archive_,
                            ZT_PASSWORD_DECRYPT_ITEM, (method << 16) | 1);
    prompt.remember(cache.get());
    // The encryption header, read once and handed to every attempt.
    ZtBuffer header;
    ZtSimpleSecureBuffer passphrase;
    while (prompt.nextRemembered(passphrase)) {
        ZtPtr<ZtStream> stream = tryPassphrase(context, data, item, passphrase, header);
        passphrase.release();
        if (stream) return stream;
    }
    if (item->isWinZipAES()) {
        if (ZtPtr<ZtStream> stream = tryRecipientRecord(context, data, item, header)) return stream;
    }

    if (!prompt.canAsk()) throw ZtException(ZT_E_NO_PASSWORD_LISTENER);
    ZtStat stat;
    stat.setUsageMask(0xFFFF);
    item->getStat(stat, ZT_STAT_FULL_NAME, nullptr);
    for (;;) {
        const ZtPasswordAnswer answer = prompt.ask(stat, passphrase);
        if (answer == ZtPasswordAnswer::CANCEL) throw ZtException(ZT_E_CANCEL);
        if (answer != ZtPasswordAnswer::OK) {
            throw ZtException(prompt.attempt() == 0 ? ZT_E_PASSWORD_DECLINED : ZT_E_PASSWORD_WRONG);
        }
        ZtPtr<ZtStream> stream = tryPassphrase(context, data, item, passphrase, header);
        if (stream) {
            cache->addItem(passphrase);
            return stream;
        }
        // A wrong passphrase: asked again, without a limit (the listener decides when to stop).
        prompt.rejected();
    }
}

u32 ZipEntryDecryptor::authenticationResult(ZtStream* source, ZipArchiveItem* item) {
    if (!item->isWinZipAES()) return 0;
    auto* itemStream =
        ztGetInterface<ExtractArchiveItemStream>(source, ZT_CID_EXTRACT_ARCHIVE_ITEM_STREAM);
    auto* aes = itemStream ? ztGetInterface<WinZipAesStream>(itemStream->getKeptStream2(),
                                                             ZT_CID_WIN_ZIP_AES_STREAM)
                           : nullptr;
    // The code covers all of the stored data: whatever the decoder left unread still counts.
    return aes ? aes->verify() : 0;
}

// ---- Strong encryption --------------------------------------------------------------------------

struct ZipEntryDecryptor::StrongSearch {
    ZtArchiveContext* context = nullptr;
    ZtStream* data = nullptr;
    ZipArchiveItem* item = nullptr;  // null: the directory
    Session* session = nullptr;
    ZtPtr<PasswordCache> cache;

    // The decryption header, its method (loaded afresh for every passphrase asked) and what the
    // header allows.
    ZipDecryptionHeader header;
    ZtPtr<CryptoMethod> headerMethod;
    ZtPtr<ZtCryptoAlg> headerAlgorithm;
    u32 headerFlags = 0;
    u32 mode = 0;

    // The methods a recipient key opened before (newest first) and how far the search is in
    // them; the cached passphrases and the questions to the listener.
    ZtPtr<ZtObject> listHold;
    ObjectVector* methods = nullptr;
    u32 listNext = 0;
    PassphrasePrompt prompt{nullptr, nullptr, 0, 0};
    // The passphrase the listener gave last (wiped for every new candidate).
    ZtSimpleSecureBuffer password;

    // The input block read ahead for a transform that holds its last block back.
    ZtBuffer ahead;
    bool aheadRead = false;
    // What the candidate that fits leaves: the keyed method, its transform and its MAC.
    ZtPtr<ZtCryptoMethod> keyed;
    ZtPtr<ZtDataTransform> transform;
    ZtPtr<ZtHash> mac;

    // A fresh method loaded from the header's record.
    ZtPtr<CryptoMethod> loadHeader() const {
        ZtPtr<CryptoMethod> method = session->createMethod();
        if (!method) throw ZtException(ZT_E_NO_OBJECT);
        method->load(header.record().getData(), header.record().getLength(), 0);
        return method;
    }
};

ZtPtr<ZtStream> ZipEntryDecryptor::openStrong(ZtArchiveContext* context, ZtStream* data,
                                              ZipArchiveItem* item) {
    if (!context || !data) throw ZtException(ZT_E_BAD_ARGUMENT);
    StrongSearch search;
    search.context = context;
    search.data = data;
    search.item = item;
    search.session = ztSessionOf(archive_.getSession());
    if (!search.session) throw ZtException(ZT_E_NOT_AVAILABLE);
    search.cache = PasswordCache::of(context);

    search.header.read(data, bytesLeft(data), item != nullptr, item ? item->getCheckSum() : 0,
                       item ? item->getSize() : 0);
    search.headerMethod = search.loadHeader();
    search.headerAlgorithm = search.headerMethod->getAlgorithm();
    if (!search.headerAlgorithm) throw ZtException(ZT_E_NO_OBJECT);
    search.headerFlags = search.headerMethod->getFlags();
    search.mode = search.headerFlags & ZT_METHOD_MODE_MASK;
    search.prompt = PassphrasePrompt(context->getPasswordListener().get(), &archive_,
                                     item ? ZT_PASSWORD_DECRYPT_ITEM : ZT_PASSWORD_OPEN_ARCHIVE,
                                     search.headerFlags | (search.headerAlgorithm->id() << 16));
    search.prompt.remember(search.cache.get());
    if (search.headerFlags & ZT_METHOD_CERTIFICATES) {
        search.methods = contextObject<ObjectVector>(
            context, kDecryptMethods, ZT_CID_OBJECT_VECTOR, search.listHold,
            [] { return ZtPtr<ZtObject>(ObjectVector::create()); });
        if (!search.methods) throw ZtException(ZT_E_OUT_OF_MEMORY);
        search.listNext = search.methods->size();
    }

    // What the job opened before comes first; the user is asked only when none of it fits, and
    // asked again after a wrong passphrase.
    ZtPtr<ZtCryptoMethod> candidate;
    bool asked = false;
    for (;;) {
        forget(search.password);
        candidate = nextRemembered(search);
        asked = !candidate;
        if (asked) candidate = askForKey(search);
        if (fitsHeader(search, candidate.get())) break;
        if (!asked) continue;
        // The asked candidate opened nothing: a wrong passphrase asks again with a fresh header
        // method, a recipient key that fits no data ends the search (before any passphrase).
        if (search.password.getLength() != 0)
            search.prompt.rejected();
        else if (search.prompt.attempt() == 0)
            throw ZtException(ZT_E_NO_RECIPIENT_KEY);
        search.headerMethod = search.loadHeader();
    }
    if (asked) {
        if (search.password.getLength() != 0)
            search.cache->addItem(search.password);
        else if (search.methods)
            search.methods->push_back(candidate.get());
    }
    forget(search.password);
    if (!item) centralMethod_ = search.keyed;

    ZtPtr<ZtStream> result;
    if (search.mac) {
        result =
            TransformStreamWithHash::create(false, search.mac.get(), context->getSession().get(),
                                            search.transform.get(), data, kStreamBuffer);
    } else {
        result = TransformStream::create(search.transform.get(), data, kStreamBuffer);
    }
    if (context->getFlags() & 0x2) reportStrong(search);
    return result;
}

ZtPtr<ZtCryptoMethod> ZipEntryDecryptor::nextRemembered(StrongSearch& search) {
    while (search.listNext > 0) {
        if (ZtCryptoMethod* method = ztGetInterface<ZtCryptoMethod>(
                search.methods->at(--search.listNext), ZT_IID_CRYPTO_METHOD))
            return ZtPtr<ZtCryptoMethod>(method);
    }
    if (!(search.headerFlags & ZT_METHOD_PASSPHRASE)) return nullptr;
    ZtSimpleSecureBuffer passphrase;
    while (search.prompt.nextRemembered(passphrase)) {
        ZtPtr<CryptoMethod> fresh = search.loadHeader();
        // In either mode the recipient bit stays pending after the passphrase key is made: the
        // validation data, not the state, tells whether it fits.
        bool keyed = false;
        if (passphrase.getLength() != 0) {
            try {
                fresh->deriveKey(passphrase.getData(), passphrase.getLength());
                keyed = true;
            } catch (const ZtException& e) {
                if (endsSearch(e.code)) throw;
            }
        }
        forget(passphrase);
        if (keyed) return ZtPtr<ZtCryptoMethod>(fresh.get());
    }
    return nullptr;
}

ZtPtr<ZtCryptoMethod> ZipEntryDecryptor::askForKey(StrongSearch& search) {
    CryptoMethod* method = search.headerMethod.get();
    const u32 state = method->status(nullptr);
    bool passphrase = state == ZT_METHOD_NEEDS_PASSPHRASE;
    if (state == ZT_METHOD_NEEDS_CERTIFICATES) passphrase = !keyFromOwnCertificates(search);
    if (passphrase) {
        askPassphrase(search);
    } else if (state != ZT_METHOD_READY && state != ZT_METHOD_NEEDS_CERTIFICATES) {
        throw ZtException(ZT_E_KEY_KIND_NOT_ALLOWED);
    }
    return ZtPtr<ZtCryptoMethod>(method);
}

bool ZipEntryDecryptor::keyFromOwnCertificates(StrongSearch& search) {
    if (!(search.headerFlags & ZT_METHOD_CERTIFICATES))
        throw ZtException(ZT_E_KEY_KIND_NOT_ALLOWED);
    CryptoMethod* method = search.headerMethod.get();
    Session* session = search.session;
    ZtPtr<ZtObject> storeHold;
    ZtCertificateStore* store = contextObject<ZtCertificateStore>(
        search.context, kDecryptorMyStore, ZT_IID_CERTIFICATE_STORE, storeHold, [&] {
            return ZtPtr<ZtObject>(session->createStore(kDecryptorMyStoreKind, nullptr).get());
        });
    method->setRecipientInfo(ZT_RECIPIENTS_OWN_STORE, store);
    u32 found = ZT_METHOD_NEEDS_CERTIFICATES;
    try {
        found = method->deriveKey(nullptr, 0);
    } catch (const ZtException& e) {
        // Looking for a recipient key may not be possible here at all (103); a record that a
        // passphrase opens too still has that way.
        if (e.code != ZT_E_NOT_AVAILABLE || search.mode != kEitherMode) throw;
    }
    // In certificate-only mode the method answers ready once it has a store; only a key tells
    // that one of this user's certificates opened it.
    if (found == ZT_METHOD_READY && !method->getKey()) found = ZT_METHOD_NEEDS_CERTIFICATES;
    if (found == ZT_METHOD_READY) return true;
    if (search.mode != kEitherMode) throw ZtException(ZT_E_NO_RECIPIENT_KEY);
    // Either kind opens it: no key of this user fits, so a passphrase is asked.
    method->setRecipientInfo(ZT_RECIPIENTS_OWN_STORE, nullptr);
    return false;
}

void ZipEntryDecryptor::askPassphrase(StrongSearch& search) {
    if (!(search.headerFlags & ZT_METHOD_PASSPHRASE)) throw ZtException(ZT_E_KEY_KIND_NOT_ALLOWED);
    if (!search.prompt.canAsk()) throw ZtException(ZT_E_NO_PASSWORD_LISTENER);
    ZtStat stat;
    stat.setUsageMask(0xFFFF);
    if (search.item)
        search.item->getStat(stat, 1, nullptr);
    else
        archive_.getStat(&stat);
    const ZtPasswordAnswer answer = search.prompt.ask(stat, search.password);
    if (answer == ZtPasswordAnswer::CANCEL) throw ZtException(ZT_E_CANCEL);
    // An empty passphrase opens nothing: it counts as declining, so that a listener that has
    // nothing to give is not asked forever.
    if (answer != ZtPasswordAnswer::OK || search.password.getLength() == 0) {
        if (search.prompt.attempt() == 0) throw ZtException(ZT_E_PASSWORD_DECLINED);
        throw ZtException(search.mode == kEitherMode ? ZT_E_PASSWORD_WRONG_EITHER
                                                     : ZT_E_PASSWORD_WRONG);
    }
    search.headerMethod->deriveKey(search.password.getData(), search.password.getLength());
}

bool ZipEntryDecryptor::fitsHeader(StrongSearch& search, ZtCryptoMethod* candidate) {
    const u8* iv = search.header.iv().bytes();
    const u32 ivLength = search.header.iv().getLength();
    ZtCryptoAlg* expected = search.headerAlgorithm.get();
    bool valid = false;
    bool damaged = false;
    try {
        ZtPtr<ZtCryptoAlg> algorithm = candidate->getAlgorithm();
        const u32 id = algorithm ? algorithm->id() : 0;
        const bool sameId =
            id == expected->id() || (expected->id() == ZT_ALG_RC2_OLD && id == ZT_ALG_RC2);
        if (algorithm && sameId && algorithm->length() == expected->length()) {
            search.keyed = candidate->adjustKey(iv, ivLength);
            search.transform = search.keyed->createDecryptor(iv, ivLength);
            const bool holds = search.transform->capabilities() & ZT_TRANSFORM_HOLDS_LAST_BLOCK;
            if (holds && !search.aheadRead) {
                const u32 block = search.transform->inputBlockSize();
                if (block) search.ahead.allocate(block, false);
                // Padded data always holds a whole block: less is no ciphertext, whatever the
                // key.
                if (block && ztStreamReadFully(search.data, search.ahead.bytes(), block) != block) {
                    damaged = true;
                    throw ZtException(ZT_E_TRANSFORM);
                }
                search.aheadRead = true;
            }
            valid = search.headerMethod->isValid(search.transform.get(),
                                                 holds ? search.ahead.getLength() : 0,
                                                 holds ? search.ahead.getData() : nullptr);
        }
    } catch (const ZtException& e) {
        if (damaged || endsSearch(e.code)) throw;
        valid = false;
    }
    if (!valid) {
        search.keyed.reset();
        search.transform.reset();
        return false;
    }
    if (CryptoMethod* impl = ztCryptoMethodOf(search.keyed.get())) search.mac = impl->getMAC();
    if (search.mac && search.aheadRead && search.ahead.getLength() != 0)
        search.mac->calculate(search.ahead.getData(), search.ahead.getLength());
    return true;
}

void ZipEntryDecryptor::reportStrong(StrongSearch& search) {
    ZtPtr<ZtCertificateStore> store;
    CryptoMethod* impl = ztCryptoMethodOf(search.keyed.get());
    if (CryptoMethod* parent = impl ? impl->getParent() : nullptr) impl = parent;
    if (impl && impl->getRecipientStore()) {
        store = ztCreateCertificateMemStore(search.session, impl->getRecipientStore(), 1);
        if (!store) throw ZtException(ZT_E_NO_OBJECT);
    }
    if (search.item) {
        reportEncryptionInformation(search.context, search.item->getArchive(), search.item,
                                    store.get(), 0, 0, 0);
    } else {
        reportEncryptionInformation(search.context, &archive_, nullptr, store.get(),
                                    search.headerAlgorithm->id(), search.headerFlags,
                                    search.headerAlgorithm->length());
    }
}

u32 ZipEntryDecryptor::trailerResult(ZtStream* source) {
    auto* itemStream =
        ztGetInterface<ExtractArchiveItemStream>(source, ZT_CID_EXTRACT_ARCHIVE_ITEM_STREAM);
    auto* trailer =
        itemStream ? dynamic_cast<TransformStreamWithHash*>(itemStream->getKeptStream2()) : nullptr;
    if (!trailer || !trailer->getHash()) return kNoTrailer;
    // The decoder may stop at the item's size before the trailer is reached: the rest of the
    // enciphered data still counts in the MAC.
    u8 rest[4096];
    while (trailer->read(rest, sizeof rest) != 0) {
    }
    return trailer->isValid() ? 0u : u32(ZT_E_DATA_CHECK);
}
