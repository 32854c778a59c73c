// ZipExtractArchive: strong decryption of items and of the central directory. The decryption
// header in front of the data names the cipher and how a key opens it; the key is searched among
// the methods a recipient key opened before in this context ("zt_DecryptMethods"), the passphrases
// that worked before ("zt_PwdCache"), the user's private keys, and finally the password listener,
// and each candidate is checked against the header's validation data before any data is
// deciphered. extractVerify checks the MAC trailer of the MAC form (getStrongTrailerResult).
#include "api/zt_certificate_factories.h"
#include "api/zt_password_listener.h"
#include "core/zt_stat.h"
#include "crypto/crypto_method.h"
#include "engine/extract_archive_item_stream.h"
#include "engine/password_cache.h"
#include "engine/session.h"
#include "streams/transform_stream.h"
#include "streams/transform_stream_with_hash.h"
#include "zip/object_vector.h"
#include "zip/zip_archive_item.h"
#include "zip/zip_decryption_header.h"
#include "zip/zip_encryption_report.h"
#include "zip/zip_extract_archive.h"

namespace {

constexpr const wchar_t* kDecryptMethods = L"zt_DecryptMethods";
constexpr const wchar_t* kMyStore = L"zt_MyStore";
constexpr u32 kStreamBuffer = 0x4000;
constexpr u32 kMyStoreKind = 0xF0001;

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

}  // namespace

ZtPtr<ZtStream> ZipExtractArchive::getStrongDecryptStream(ZtArchiveContext* context, ZtStream* data,
                                                          ZipArchiveItem* item) {
    if (!context || !data) throw ZtException(ZT_E_BAD_ARGUMENT);
    Session* session = ztSessionOf(session_.get());
    if (!session) throw ZtException(ZT_E_NOT_AVAILABLE);
    ZtPtr<ZtPasswordListener> listener = context->getPasswordListener();
    ZtPtr<PasswordCache> cache = PasswordCache::of(context);

    ZipDecryptionHeader header;
    header.read(data, bytesLeft(data), item != nullptr, item ? item->getCheckSum() : 0,
                item ? item->getSize() : 0);
    const u8* iv = header.iv().bytes();
    const u32 ivLength = header.iv().getLength();
    auto loadHeader = [&]() {
        ZtPtr<CryptoMethod> method = session->createMethod();
        if (!method) throw ZtException(ZT_E_NO_OBJECT);
        method->load(header.record().getData(), header.record().getLength(), 0);
        return method;
    };
    ZtPtr<CryptoMethod> headerMethod = loadHeader();
    ZtPtr<ZtCryptoAlg> headerAlgorithm = headerMethod->getAlgorithm();
    if (!headerAlgorithm) throw ZtException(ZT_E_NO_OBJECT);
    const u32 headerFlags = headerMethod->getFlags();
    const u32 mode = headerFlags & ZT_METHOD_MODE_MASK;

    // The methods a recipient key opened before, newest first.
    ZtPtr<ZtObject> listHold;
    ObjectVector* methods = nullptr;
    if (headerFlags & ZT_METHOD_CERTIFICATES) {
        methods =
            contextObject<ObjectVector>(context, kDecryptMethods, ZT_CID_OBJECT_VECTOR, listHold,
                                        [] { return ZtPtr<ZtObject>(ObjectVector::create()); });
        if (!methods) throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    u32 listNext = methods ? methods->size() : 0;
    auto nextListed = [&]() -> ZtPtr<ZtCryptoMethod> {
        while (listNext > 0) {
            if (ZtCryptoMethod* m =
                    ztGetInterface<ZtCryptoMethod>(methods->at(--listNext), ZT_IID_CRYPTO_METHOD))
                return ZtPtr<ZtCryptoMethod>(m);
        }
        return nullptr;
    };

    ZtSimpleSecureBuffer password;
    ZtBuffer ahead;  // the input block read ahead for a transform that holds its last block back
    bool aheadRead = false;
    u32 cachedNext = 0;
    u32 attempt = 0;
    ZtPtr<ZtCryptoMethod> candidate = nextListed();
    ZtPtr<ZtCryptoMethod> keyed;
    ZtPtr<ZtDataTransform> transform;
    ZtPtr<ZtHash> mac;
    bool asked = false;

    for (;;) {
        password.zeroMemory();
        password.release();
        asked = false;
        if (!candidate && (headerFlags & ZT_METHOD_PASSPHRASE) && cachedNext < cache->getCount()) {
            ZtPtr<CryptoMethod> fresh = loadHeader();
            cache->getItem(cachedNext++, password);
            // In either mode the recipient bit stays pending after the passphrase key is made:
            // the validation data, not the state, tells whether it fits.
            if (password.getLength() != 0) {
                try {
                    fresh->deriveKey(password.getData(), password.getLength());
                    candidate = fresh;
                } catch (const ZtException& e) {
                    if (endsSearch(e.code)) throw;
                }
            }
            password.zeroMemory();
            password.release();
            if (!candidate) continue;
        }
        if (!candidate) {
            asked = true;
            if (!headerMethod) headerMethod = loadHeader();
            candidate = headerMethod;
            const u32 state = headerMethod->status(nullptr);
            bool passphrase = state == ZT_METHOD_NEEDS_PASSPHRASE;
            if (state == ZT_METHOD_NEEDS_CERTIFICATES) {
                if (!(headerFlags & ZT_METHOD_CERTIFICATES))
                    throw ZtException(ZT_E_KEY_KIND_NOT_ALLOWED);
                ZtPtr<ZtObject> storeHold;
                ZtCertificateStore* store = contextObject<ZtCertificateStore>(
                    context, kMyStore, ZT_IID_CERTIFICATE_STORE, storeHold, [&] {
                        return ZtPtr<ZtObject>(session->createStore(kMyStoreKind, nullptr).get());
                    });
                headerMethod->setRecipientInfo(ZT_RECIPIENTS_OWN_STORE, store);
                u32 found = ZT_METHOD_NEEDS_CERTIFICATES;
                try {
                    found = headerMethod->deriveKey(nullptr, 0);
                } catch (const ZtException& e) {
                    // Looking for a recipient key may not be possible here at all (103); a
                    // record that a passphrase opens too still has that way.
                    if (e.code != ZT_E_NOT_AVAILABLE ||
                        mode != (ZT_METHOD_PASSPHRASE | ZT_METHOD_CERTIFICATES))
                        throw;
                }
                // In certificate-only mode the method answers ready once it has a store; only
                // a key tells that one of this user's certificates opened it.
                if (found == ZT_METHOD_READY && !headerMethod->getKey())
                    found = ZT_METHOD_NEEDS_CERTIFICATES;
                if (found != ZT_METHOD_READY) {
                    if (mode != (ZT_METHOD_PASSPHRASE | ZT_METHOD_CERTIFICATES))
                        throw ZtException(ZT_E_NO_RECIPIENT_KEY);
                    // Either kind opens it: no key of this user fits, so a passphrase is asked.
                    headerMethod->setRecipientInfo(ZT_RECIPIENTS_OWN_STORE, nullptr);
                    passphrase = true;
                }
            }
            if (passphrase) {
                if (!(headerFlags & ZT_METHOD_PASSPHRASE))
                    throw ZtException(ZT_E_KEY_KIND_NOT_ALLOWED);
                if (!listener) throw ZtException(ZT_E_NO_PASSWORD_LISTENER);
                ZtStat stat;
                stat.setUsageMask(0xFFFF);
                if (item)
                    item->getStat(stat, 1, nullptr);
                else
                    getStat(&stat);
                const u32 answer = listener->onNeedPassword(
                    this, stat, item ? ZT_PASSWORD_DECRYPT_ITEM : ZT_PASSWORD_OPEN_ARCHIVE,
                    headerFlags | (headerAlgorithm->id() << 16), attempt, password, nullptr);
                if (answer == ZT_ANSWER_CANCEL) throw ZtException(ZT_E_CANCEL);
                // An empty passphrase opens nothing: it counts as declining, so that a listener
                // that has nothing to give is not asked forever.
                if (answer != 0 || password.getLength() == 0) {
                    if (attempt == 0) throw ZtException(ZT_E_PASSWORD_DECLINED);
                    throw ZtException(mode == (ZT_METHOD_PASSPHRASE | ZT_METHOD_CERTIFICATES)
                                          ? ZT_E_PASSWORD_WRONG_EITHER
                                          : ZT_E_PASSWORD_WRONG);
                }
                headerMethod->deriveKey(password.getData(), password.getLength());
                ++attempt;
            } else if (state != ZT_METHOD_READY && state != ZT_METHOD_NEEDS_CERTIFICATES) {
                throw ZtException(ZT_E_KEY_KIND_NOT_ALLOWED);
            }
        }

        // The candidate against the header: the same cipher and length, then the validation
        // data deciphered under the item's IV.
        bool valid = false;
        bool damaged = false;
        try {
            ZtPtr<ZtCryptoAlg> algorithm = candidate->getAlgorithm();
            const u32 id = algorithm ? algorithm->id() : 0;
            const bool sameId = id == headerAlgorithm->id() ||
                                (headerAlgorithm->id() == ZT_ALG_RC2_OLD && id == ZT_ALG_RC2);
            if (algorithm && sameId && algorithm->length() == headerAlgorithm->length()) {
                keyed = candidate->adjustKey(iv, ivLength);
                transform = keyed->createDecryptor(iv, ivLength);
                const bool holds = transform->capabilities() & ZT_TRANSFORM_HOLDS_LAST_BLOCK;
                if (holds && !aheadRead) {
                    const u32 block = transform->inputBlockSize();
                    if (block) ahead.allocate(block, false);
                    // Padded data always holds a whole block: less is no ciphertext, whatever
                    // the key.
                    if (block && ztStreamReadFully(data, ahead.bytes(), block) != block) {
                        damaged = true;
                        throw ZtException(ZT_E_TRANSFORM);
                    }
                    aheadRead = true;
                }
                valid = headerMethod->isValid(transform.get(), holds ? ahead.getLength() : 0,
                                              holds ? ahead.getData() : nullptr);
            }
        } catch (const ZtException& e) {
            if (damaged || endsSearch(e.code)) throw;
            valid = false;
        }
        if (valid) {
            if (CryptoMethod* impl = ztCryptoMethodOf(keyed.get())) mac = impl->getMAC();
            if (mac && aheadRead && ahead.getLength() != 0)
                mac->calculate(ahead.getData(), ahead.getLength());
            break;
        }
        keyed.reset();
        transform.reset();
        if (!asked) {
            candidate = nextListed();
            continue;
        }
        // The asked candidate opened nothing: a recipient key that fits no data ends the search,
        // a wrong passphrase asks again with a fresh header method.
        if (attempt == 0) throw ZtException(ZT_E_NO_RECIPIENT_KEY);
        candidate.reset();
        headerMethod = loadHeader();
    }
    if (asked) {
        if (password.getLength() != 0)
            cache->addItem(password);
        else if (methods)
            methods->push_back(candidate.get());
    }
    password.zeroMemory();
    password.release();
    if (!item) centralDecryptMethod_ = keyed;

    ZtPtr<ZtStream> result;
    if (mac) {
        result = TransformStreamWithHash::create(false, mac.get(), context->getSession().get(),
                                                 transform.get(), data, kStreamBuffer);
    } else {
        result = TransformStream::create(transform.get(), data, kStreamBuffer);
    }

    if (context->getFlags() & 0x2) {
        ZtPtr<ZtCertificateStore> store;
        CryptoMethod* impl = ztCryptoMethodOf(keyed.get());
        if (CryptoMethod* parent = impl ? impl->getParent() : nullptr) impl = parent;
        if (impl && impl->getRecipientStore()) {
            store = ztCreateCertificateMemStore(session, impl->getRecipientStore(), 1);
            if (!store) throw ZtException(ZT_E_NO_OBJECT);
        }
        if (item) {
            reportEncryptionInformation(context, item->getArchive(), item, store.get(), 0, 0, 0);
        } else {
            reportEncryptionInformation(context, this, nullptr, store.get(), headerAlgorithm->id(),
                                        headerFlags, headerAlgorithm->length());
        }
    }
    return result;
}

u32 ZipExtractArchive::getStrongTrailerResult(ZtStream* source) {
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
