/*
 * Encrypts and decrypts the data of one WinZip AES entry as a stream filter: salt and verifier in
 * front, AES counter-mode data, then a ten-byte HMAC-SHA1 code. createDecrypt and createEncrypt
 * set up counter_ and hmac_ through init and initKeys. The HMAC covers the enciphered bytes, so
 * reading authenticates before it deciphers and writing enciphers before it authenticates. Both
 * directions run strictly forward, with dataRead_ counting the data bytes passed. A reader learns
 * from verify whether the code matched; a writer must end with flush or close, which append the
 * code.
 */
#include "zip/win_zip_aes_stream.h"

#include <openssl/crypto.h>

#include <cstring>

#include "api/zt_session.h"
#include "api/zt_zip_archive_item.h"
#include "core/zt_memory.h"
#include "core/zt_persist.h"
#include "crypto/base_crypto_key.h"
#include "crypto/crypto_hmac.h"
#include "crypto/crypto_provider.h"
#include "zip/zip_general_flags.h"

namespace {

// PBKDF2 rounds. The count is not stored in the entry, so with another value a password would no
// longer open existing entries.
constexpr u32 kIterations = 1000;
// The largest Zip64 field a central header may add (with its field header).
constexpr u32 kZip64FieldRoom = 32;

u32 streamKeyBytes(u32 mode) { return 8 * mode + 8; }
// Modes 1, 2 and 3 give salts of 8, 12 and 16 bytes, half the key length.
u32 saltBytes(u32 mode) { return 4 * mode + 4; }
// Modes 1, 2 and 3 are AES-128, AES-192 and AES-256, whose ids follow one another.
u32 streamAesAlgorithm(u32 mode) { return ZT_ALG_AES_128 - 1 + mode; }

// The session's provider when the context leads to one, else null; `session` holds it.
CryptoProvider* providerOf(ZtArchiveContext* context, ZtPtr<ZtSession>& session) {
    if (!context) return nullptr;
    session = context->getSession();
    if (!session) return nullptr;
    return dynamic_cast<CryptoProvider*>(session->getInterface(ZT_CID_CRYPTO_PROVIDER));
}

bool holdsCertificate(ZtCertificateStore* store) {
    if (!store) return false;
    ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
    if (!it) return false;
    it->reset();
    return static_cast<bool>(it->next());
}

}  // namespace

// Maps the item's key strength to a mode and sets headerSize to the salt plus two verifier bytes:
// 192 bits gives mode 2 and 12 + 2 = 14. A non-zip item, another method or another strength throws
// and leaves headerSize as it was.
u32 ztGetModeAndHeaderSize(ZtArchiveItem* item, u32& headerSize) {
    if (!ztZipArchiveItemOf(item)) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 bits = 0;
    const ZT_ENCRYPT_METHOD method = item->getEncryptMethod(&bits, nullptr);
    if (method != ZT_ENCRYPT_AE1 && method != ZT_ENCRYPT_AE2)
        throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    u32 mode = 0;
    switch (bits) {
        case 128: mode = 1; break;
        case 192: mode = 2; break;
        case 256: mode = 3; break;
        default: throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    }
    headerSize = saltBytes(mode) + 2;
    return mode;
}

// The bytes an entry grows by: salt, verifier and code. For 128 bits that is 128 / 16 + 12 = 20,
// made of 8 + 2 + 10. A strength of 0 counts like 256 bits, the largest case, with 28.
u32 ztGetOverheadAE(u32 encryptionMethod, u32 bits) {
    if (encryptionMethod != ZT_ENCRYPT_AE1 && encryptionMethod != ZT_ENCRYPT_AE2) return 0;
    if (bits == 0) return 28;
    return bits / 16 + 12;
}

// Attaching writes the header into `contained` at once; a null `contained` just drops the present
// output. The result is the stream passed in, not a new one.
ZtPtr<WinZipAesStream> ztSetWinZipAesContainedStreamAndWriteHeader(ZtStream* aesStream,
                                                                   ZtStream* contained) {
    auto* aes = ztGetInterface<WinZipAesStream>(aesStream, ZT_CID_WIN_ZIP_AES_STREAM);
    if (!aes) throw ZtException(ZT_E_BAD_ARGUMENT);
    aes->attach(contained);
    return ZtPtr<WinZipAesStream>(aes);
}

// ---- Making the streams -------------------------------------------------------------------------

ZtPtr<WinZipAesStream> WinZipAesStream::createDecrypt(ZtArchiveContext* context, ZtStream* stream,
                                                      const u8* password, u32 passwordLength,
                                                      ZtArchiveItem* item, ZtBuffer& header,
                                                      u32 bufferSize) {
    if (!stream || !item || bufferSize == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 headerSize = 0;
    const u32 mode = ztGetModeAndHeaderSize(item, headerSize);
    if (ztIsFIPS()) throw ZtException(ZT_E_FIPS_REFUSED);

    const u64 stored = item->getCompressSize();
    // A size of 0 means unknown only with the descriptor flag. Without it, 0 fails the next check,
    // which demands room for header and code, 28 bytes for AES-256.
    const bool sizeUnknown =
        stored == 0 && (ztZipArchiveItemOf(item)->getGeneralFlags() & kZipFlagDescriptor) != 0;
    if (!sizeUnknown && stored < headerSize + kCodeSize) throw ZtException(ZT_E_ZIP_AES_AUTH);

    // The caller's buffer keeps the header even when the answer is null, so another password can
    // be tried without reading the stream again. A buffer that comes in filled means the stream
    // already stands behind the header.
    if (header.isEmpty()) {
        ZtBuffer bytes;
        bytes.allocate(headerSize, false);
        if (ztStreamReadFully(stream, bytes.bytes(), headerSize) != headerSize)
            throw ZtException(ZT_E_DECRYPT_SETUP);
        header = std::move(bytes);
    }
    if (header.getLength() != headerSize) throw ZtException(ZT_E_DECRYPT_SETUP);

    ZtPtr<WinZipAesStream> aes(ztNew<WinZipAesStream>(stream));
    aes->header_.assign(header.getData(), headerSize);
    aes->reading_ = true;
    if (!password || passwordLength == 0) {
        // Only a recipient record can give the key: the user's own certificates open it.
        ZtSimpleSecureBuffer material;
        if (!openRecipientRecord(context, item, mode, header, material)) return nullptr;
        aes->initKeys(context, mode, material.bytes());
    } else {
        const u16 verifier = aes->init(context, password, passwordLength, mode);
        const u8* stored_verifier = header.bytes() + headerSize - 2;
        // Null reports a wrong password. The verifier has 16 bits, so about one wrong password in
        // 65536 passes here and shows up only when the code fails.
        if (verifier != ztGetLE16(stored_verifier)) return nullptr;
    }
    aes->io_.allocate(bufferSize, false);
    aes->dataLength_ = sizeUnknown ? kUnknownLength : stored - headerSize - kCodeSize;
    // With no data the code comes next in the stream, so the result is known before any read.
    if (aes->dataLength_ == 0) aes->checkCode();
    return aes;
}

ZtPtr<WinZipAesStream> WinZipAesStream::createEncrypt(ZtArchiveContext* context, ZtStream* stream,
                                                      const u8* password, u32 passwordLength,
                                                      ZtArchiveItem* item,
                                                      ZtCertificateStore* recipients,
                                                      u32 recipientFlags, u32 bufferSize,
                                                      RecipientOutcome* outcome) {
    ZtPtr<ZtSession> session;
    CryptoProvider* provider = providerOf(context, session);
    if (!provider || !item || !password || passwordLength == 0 || bufferSize == 0)
        throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtZipArchiveItem* zip = ztZipArchiveItemOf(item);
    if (!zip) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 headerSize = 0;
    const u32 mode = ztGetModeAndHeaderSize(item, headerSize);
    if (ztIsFIPS()) throw ZtException(ZT_E_FIPS_REFUSED);

    ZtPtr<WinZipAesStream> aes(ztNew<WinZipAesStream>(nullptr));
    // init takes the salt from header_ and demands the full header length, so the buffer is sized
    // and salted first.
    aes->header_.allocate(headerSize, true);
    provider->getRandom(aes->header_.bytes(), saltBytes(mode));
    ZtSimpleSecureBuffer material;
    const u16 verifier = aes->init(context, password, passwordLength, mode, &material);
    // The verifier must be in place before a recipient record is made, because the record's CRC-32
    // covers the whole header.
    aes->header_.bytes()[headerSize - 2] = static_cast<u8>(verifier);
    aes->header_.bytes()[headerSize - 1] = static_cast<u8>(verifier >> 8);
    // A record from an earlier encryption belongs to another header, so it goes even when no
    // recipients follow.
    zip->delExtraField(kRecipientField);
    if (holdsCertificate(recipients)) {
        // The record shares the extra block with the item's other fields and a Zip64 field the
        // headers may add; its own field header takes 4 bytes.
        const u32 used = zip->getExtraSize() + kZip64FieldRoom + 4;
        // With 100 bytes of other fields, used is 136 and 65399 remain. A full block gives 0
        // instead of wrapping around; no certificate then fits, the call below answers false and
        // no field is added.
        const u32 room = used < 0xFFFF ? 0xFFFF - used : 0;
        ZtBuffer record;
        if (recipientEncryptDecrypt(true, context, mode, aes->header_.bytes(), headerSize,
                                    material.bytes(), material.getLength(), record, recipients,
                                    recipientFlags, room, outcome))
            zip->addExtraField(kRecipientField, record.bytes(), record.getLength());
    }
    aes->io_.allocate(bufferSize, false);
    // In the reading state write throws and flush does nothing, so closing a stream that got no
    // output appends no code.
    aes->reading_ = true;  // until an output is attached
    if (stream) aes->attach(stream);
    return aes;
}

WinZipAesStream::~WinZipAesStream() {
    // No code is appended here: a stream dropped while its entry is being undone must not write
    // into an output that was cut back. Writers close it.
    inner_.reset();
}

ZtObject* WinZipAesStream::getInterface(u32 id) {
    if (id == ZT_CID_WIN_ZIP_AES_STREAM) return static_cast<ZtStream*>(this);
    return FilteredStream::getInterface(id);
}

// Derives the keys from the password and the salt in header_, and returns the verifier for the
// caller to compare or store. The first k derived bytes arrive in the key object, the rest in
// `extra`: for AES-256, 32 bytes of AES key, then 32 of HMAC key and 2 of verifier. keyMaterial,
// if given, receives both keys, which is what a recipient record enciphers.
u16 WinZipAesStream::init(ZtArchiveContext* context, const u8* password, u32 passwordLength,
                          u32 mode, ZtSimpleSecureBuffer* keyMaterial) {
    const u32 k = streamKeyBytes(mode);
    const u32 salt = saltBytes(mode);
    if (!password || passwordLength == 0 || mode < 1 || mode > 3 || header_.getLength() < salt + 2)
        throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtSession> session;
    CryptoProvider* provider = providerOf(context, session);
    ZtPtr<CryptoProvider> fallback;
    if (!provider) {
        fallback = ztGetDefaultProvider();
        provider = fallback.get();
    }
    // PBKDF2 gives 2k + 2 bytes: the AES key, the HMAC key and the verifier.
    ZtSimpleSecureBuffer extra;
    extra.allocate(k + 2, true);
    ZtPtr<ZtCryptoKey> key =
        provider->createKey(streamAesAlgorithm(mode), password, passwordLength, header_.bytes(),
                            salt, kIterations, ZT_HASH_SHA1, 0, 0, &extra);
    BaseCryptoKey* base = ztGetInterface<BaseCryptoKey>(key.get(), ZT_CID_BASE_CRYPTO_KEY);
    // The copy below takes k bytes from the key object, so any other length is refused first.
    if (!base || base->getKeyData().getLength() != k) throw ZtException(ZT_E_KEY_DERIVATION);
    ZtSimpleSecureBuffer material;
    material.allocate(2 * k, false);
    std::memcpy(material.bytes(), base->getKeyData().bytes(), k);
    std::memcpy(material.bytes() + k, extra.bytes(), k);
    initKeys(context, mode, material.bytes());
    if (keyMaterial) keyMaterial->assign(material.getData(), 2 * k);
    return static_cast<u16>(extra.bytes()[k] | extra.bytes()[k + 1] << 8);
}

// Expects 2k bytes, the AES key followed by the HMAC key, either from init or from an opened
// recipient record. The provider serves only to make the SHA-1 algorithm.
void WinZipAesStream::initKeys(ZtArchiveContext* context, u32 mode, const u8* keyMaterial) {
    const u32 k = streamKeyBytes(mode);
    ZtPtr<ZtSession> session;
    CryptoProvider* provider = providerOf(context, session);
    ZtPtr<CryptoProvider> fallback;
    if (!provider) {
        fallback = ztGetDefaultProvider();
        provider = fallback.get();
    }
    counter_.init(keyMaterial, k);
    ZtPtr<ZtCryptoAlg> sha1 = provider->createAlgorithm(ZT_HASH_SHA1, 0);
    hmac_ = CryptoHMAC::create(sha1.get(), keyMaterial + k, k);
}

void WinZipAesStream::attach(ZtStream* contained) {
    inner_ = contained;
    if (!contained) return;
    // Taken before the header is written, so both values mark where the header starts.
    startPosition_ = contained->tell();
    startSegment_ = contained->getSegment();
    reading_ = false;
    if (!header_.isEmpty()) ztStreamWriteAll(contained, header_.bytes(), header_.getLength());
}

// ---- Reading ------------------------------------------------------------------------------------

void WinZipAesStream::checkCode() {
    // The inner stream must stand just behind the data. Setting checked_ first keeps a later call
    // from taking ten more bytes, and storing the failure first means a short read or an exception
    // leaves the entry unauthenticated.
    if (checked_) return;
    checked_ = true;
    authResult_ = ZT_E_ZIP_AES_AUTH;
    if (!hmac_) return;
    if (!inner_) throw ZtException(ZT_E_NO_OBJECT);
    ZtBuffer mac;
    hmac_->getHashValue(mac);
    u8 code[kCodeSize];
    // SHA-1 gives 20 bytes, of which the first ten are compared. CRYPTO_memcmp takes the same time
    // wherever the bytes differ.
    if (ztStreamReadFully(inner_.get(), code, kCodeSize) == kCodeSize &&
        mac.getLength() >= kCodeSize && CRYPTO_memcmp(code, mac.bytes(), kCodeSize) == 0)
        authResult_ = 0;
}

void WinZipAesStream::checkHeldCode() {
    if (checked_) return;
    checked_ = true;
    authResult_ = ZT_E_ZIP_AES_AUTH;
    // Fewer than ten held bytes mean the stream ended before a whole code.
    if (!hmac_ || heldCount_ != kCodeSize) return;
    ZtBuffer mac;
    hmac_->getHashValue(mac);
    if (mac.getLength() >= kCodeSize && CRYPTO_memcmp(held_, mac.bytes(), kCodeSize) == 0)
        authResult_ = 0;
}

// A code that does not match raises no exception here, since the data is already delivered; the
// caller has to ask verify.
u32 WinZipAesStream::read(void* buffer, u32 length) {
    if (!reading_) throw ZtException(ZT_E_NOT_READABLE);
    ZtStream* in = inner();
    if (!buffer || length == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8* out = static_cast<u8*>(buffer);
    const u32 chunk = io_.getLength();
    u32 done = 0;
    if (dataLength_ == kUnknownLength) {
        // The data runs to the end of the inner stream; its last ten bytes are the code, so ten
        // bytes are always held back until the end shows.
        while (done < length && !checked_) {
            const u32 want = length - done < chunk ? length - done : chunk;
            const u32 n = in->read(io_.bytes(), want);
            if (n == 0) {
                checkHeldCode();
                break;
            }
            const u32 total = heldCount_ + n;
            // With 10 bytes held and 4 read, total is 14 and 4 are delivered, all from held_; the
            // other 6 and the 4 new ones form the next tail. With none held and 6 read, nothing is
            // delivered and the loop reads on, so 0 is not returned before the end.
            const u32 deliver = total > kCodeSize ? total - kCodeSize : 0;
            const u32 fromHeld = deliver < heldCount_ ? deliver : heldCount_;
            std::memcpy(out + done, held_, fromHeld);
            std::memcpy(out + done + fromHeld, io_.bytes(), deliver - fromHeld);
            // What is not delivered becomes the new held tail.
            u8 tail[kCodeSize];
            u32 t = 0;
            for (u32 i = fromHeld; i < heldCount_; ++i) tail[t++] = held_[i];
            for (u32 i = deliver - fromHeld; i < n; ++i) tail[t++] = io_.bytes()[i];
            std::memcpy(held_, tail, t);
            heldCount_ = t;
            hmac_->calculate(out + done, deliver);
            counter_.apply(out + done, deliver);
            done += deliver;
            dataRead_ += deliver;
        }
        return done;
    }
    while (done < length && dataRead_ < dataLength_) {
        u32 want = length - done < chunk ? length - done : chunk;
        // Stops short of the code, which checkCode reads itself. The cast loses nothing, as the
        // value is below a u32.
        if (dataLength_ - dataRead_ < want) want = static_cast<u32>(dataLength_ - dataRead_);
        const u32 n = in->read(out + done, want);
        // An early end leaves the code unchecked; verify turns that into a failure.
        if (n == 0) break;
        hmac_->calculate(out + done, n);
        counter_.apply(out + done, n);
        done += n;
        dataRead_ += n;
    }
    if (dataRead_ == dataLength_) checkCode();
    return done;
}

// Reads and discards whatever data is left, because the HMAC needs every byte; after this call a
// reader has nothing more to deliver.
u32 WinZipAesStream::verify() {
    if (!reading_ || checked_) return authResult_;
    u8 scratch[1024];
    while (!checked_ && read(scratch, sizeof(scratch)) != 0) {
    }
    // The scratch buffer held deciphered data.
    ztCleanseMemory(scratch, sizeof(scratch));
    if (!checked_) {
        // The stored data ended before its declared length.
        checked_ = true;
        authResult_ = ZT_E_ZIP_AES_AUTH;
    }
    return authResult_;
}

// ---- Writing ------------------------------------------------------------------------------------

u32 WinZipAesStream::write(const void* data, u32 length) {
    if (reading_) throw ZtException(ZT_E_NOT_WRITABLE);
    ZtStream* out = inner();
    if (length == 0) return 0;
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The code is written: more data would follow it.
    if (flushed_) throw ZtException(ZT_E_NO_OBJECT);
    const u8* p = static_cast<const u8*>(data);
    const u32 chunk = io_.getLength();
    for (u32 done = 0; done < length;) {
        const u32 n = length - done < chunk ? length - done : chunk;
        // Enciphering works in place, so it is done on a copy and the caller's data stays
        // unchanged.
        std::memcpy(io_.bytes(), p + done, n);
        counter_.apply(io_.bytes(), n);
        hmac_->calculate(io_.bytes(), n);
        ztStreamWriteAll(out, io_.bytes(), n);
        done += n;
    }
    dataRead_ += length;
    return length;
}

// Ends the entry instead of merely pushing bytes out: the code is appended and later writes of
// data throw. Call it after the last byte.
void WinZipAesStream::flush() {
    if (reading_ || flushed_) return;
    ZtStream* out = inner();
    // Set before the code is written, so a flush repeated after a failure cannot append a second
    // one.
    flushed_ = true;
    ZtBuffer mac;
    hmac_->getHashValue(mac);
    if (mac.getLength() < kCodeSize) throw ZtException(ZT_E_CRYPTO);
    ztStreamWriteAll(out, mac.bytes(), kCodeSize);
    out->flush();
}

void WinZipAesStream::close() {
    try {
        flush();
    } catch (...) {
        // The base class is closed even when the code cannot be written, and the caller still gets
        // the exception.
        FilteredStream::close();
        throw;
    }
    FilteredStream::close();
}

i64 WinZipAesStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    inner();
    // Counter and HMAC advance with the data, so the one seek accepted is a move by 0 from the
    // current place, which answers the data bytes passed so far, header and code not included.
    if (offset != 0 || direction != ZT_SEEK_CURRENT ||
        (segment != 0 && segment != ZT_SEGMENT_CURRENT))
        throw ZtException(ZT_E_SEEK);
    return static_cast<i64>(dataRead_);
}

u32 WinZipAesStream::getStat(ZtStat* stat) {
    const u32 caps = inner()->getStat(stat);
    // The two masks differ in two bits: 0x4 is withheld while reading, 0x2 while writing.
    return caps & ~(reading_ ? 0x17Cu : 0x17Au);
}
