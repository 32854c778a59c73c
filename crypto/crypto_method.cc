/*
 * Keeps the keys and settings of strong archive encryption, turns them into binary records and
 * back, and hands out ciphers for single items. A master method gets its algorithm and flags from
 * init or load, then its key from deriveKey, which draws on a passphrase, on recipient
 * certificates or on both. adjustKey and adjustKeyForWriting then build an item method from the
 * master and the item's IV; it holds its own file key and reaches the shared settings through
 * parentMethod_. On writing, createEncryptor of the item method produces the validation data, so
 * it has to run before a full record is saved; on reading, isValid checks that data with the
 * item's decryptor. The encrypted random data stays in the master, and with the MAC flag it is
 * replaced for each item written.
 */
#include "crypto/crypto_method.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "core/zt_persist.h"
#include "crypto/base_crypto_key.h"
#include "crypto/cipher_table.h"
#include "crypto/crypto_hmac.h"

namespace {

// An id without a row in the cipher table counts as not AES; no exception is raised here.
bool isAes(u32 id) {
    const CipherEntry* cipher = ztFindCipher(id);
    return cipher && cipher->family == ZT_CIPHER_AES;
}

// The mode is a set of two key sources, passphrase and certificates, and 3 means both. Mode 0
// names no source and is refused, as is a masked value above 3.
bool validMode(u32 flags) {
    const u32 mode = flags & ZT_METHOD_MODE_MASK;
    return mode >= 1 && mode <= 3;
}

u32 crc32Of(const u8* data, u32 length) { return static_cast<u32>(::crc32(0L, data, length)); }

// A digest row that PBKDF2 may use (`prf`) or that has an HMAC identifier (the MAC hash).
ZtPtr<ZtCryptoAlg> digestAlgorithm(CryptoProvider* provider, u32 id, bool prf) {
    // The two uses need different properties of the row: PBKDF2 needs the prf mark, while the MAC
    // hash needs an HMAC identifier because initMAC feeds that identifier into the MAC. An unknown
    // id fails the same way as an unsuitable one.
    const DigestEntry* digest = ztFindDigest(id);
    if (!digest || (prf && !digest->prf) || (!prf && !digest->hmacOid))
        throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    return provider->createAlgorithm(id, 0);
}

// Reads the fields of a record; every field is checked against what remains before it is read.
// A shortfall is a truncated record (1115).
class RecordCursor {
public:
    // Keeps a bare pointer, so the record must outlive the cursor. Fields are copied out by
    // bytes(), which lets load keep them after the record is gone.
    RecordCursor(const u8* data, u32 size) : data_(data), size_(size) {}

    // Cannot wrap below zero: pos_ moves on only after need() has confirmed that the bytes are
    // there.
    u32 left() const noexcept { return size_ - pos_; }
    u32 position() const noexcept { return pos_; }
    u16 u16le() {
        need(2);
        const u16 v = ztGetLE16(data_ + pos_);
        pos_ += 2;
        return v;
    }
    u32 u32le() {
        need(4);
        const u32 v = ztGetLE32(data_ + pos_);
        pos_ += 4;
        return v;
    }
    void bytes(ZtBuffer& out, u32 count) {
        need(count);
        // An empty field clears the target instead of leaving its former content, and no pointer
        // past the last byte is handed to assign.
        if (count == 0) {
            out.release();
            return;
        }
        out.assign(data_ + pos_, count);
        pos_ += count;
    }

private:
    void need(u32 count) const {
        // Compares with the bytes left rather than with pos_ + count, a sum that could wrap for a
        // huge count and pass the test.
        if (count > left()) throw ZtException(ZT_E_STRONG_RECORD_TRUNCATED);
    }

    const u8* data_;
    u32 size_;
    u32 pos_ = 0;
};

// Writes record fields; the callers have checked the size against sizeMax.
class RecordWriter {
public:
    explicit RecordWriter(u8* out) : out_(out) {}
    void u16le(u32 v) {
        // Keeps the low 16 bits, so a length of 0x10001 would be written as 1. Lengths have to be
        // bounded before they get here; saveKey does so for recipient entries.
        ztPutLE16(out_ + pos_, static_cast<u16>(v));
        pos_ += 2;
    }
    void u32le(u32 v) {
        ztPutLE32(out_ + pos_, v);
        pos_ += 4;
    }
    void bytes(const void* data, u32 count) {
        // An empty buffer may have a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (count) std::memcpy(out_ + pos_, data, count);
        pos_ += count;
    }
    u32 position() const noexcept { return pos_; }

private:
    u8* out_;
    u32 pos_ = 0;
};

// Puts the wrapping key's IV back however the wrap ends.
class SavedIV {
public:
    // Takes a copy of the bytes, since getIV returns a reference to the key's own buffer and the
    // coming setIV changes it. The guard must be built before setIV, and the key must outlive the
    // guard. If the key had no IV, there is nothing to put back.
    explicit SavedIV(BaseCryptoKey* key) : key_(key) {
        const ZtBuffer& iv = key->getIV();
        if (!iv.isEmpty()) saved_.assign(iv.getData(), iv.getLength());
    }
    ~SavedIV() {
        // A destructor is noexcept by default, so an exception leaving it would end the program,
        // also while another one is already unwinding the stack.
        try {
            if (!saved_.isEmpty()) key_->setIV(saved_.bytes(), saved_.getLength());
        } catch (...) {
            // setIV only refuses an empty IV, which is never saved.
        }
    }

private:
    BaseCryptoKey* key_;
    ZtBuffer saved_;
};

}  // namespace

// Gives null for null and for an object of some other class behind the interface, so callers have
// to test the result.
CryptoMethod* ztCryptoMethodOf(ZtCryptoMethod* method) noexcept {
    return dynamic_cast<CryptoMethod*>(method);
}

ZtPtr<CryptoMethod> CryptoMethod::create(ZtSession* session) {
    return ZtPtr<CryptoMethod>(ztNew<CryptoMethod>(session));
}

// The default provider may turn out to be null; the constructor accepts that, and init and load
// report it as not available.
CryptoMethod::CryptoMethod(ZtSession* session)
    : session_(session), provider_(ztGetDefaultProvider()) {}

CryptoMethod::~CryptoMethod() = default;  // keys wipe themselves; the rest is not secret

ZtObject* CryptoMethod::getInterface(u32 id) {
    return id == ZT_IID_CRYPTO_METHOD ? static_cast<ZtCryptoMethod*>(this) : nullptr;
}

// A master returns itself. initMAC uses this to reach algorithm_ and macAlgorithm_, which item
// methods leave unset.
const CryptoMethod* CryptoMethod::root() const noexcept {
    const CryptoMethod* m = this;
    while (m->parentMethod_) m = m->parentMethod_.get();
    return m;
}

// The pointer leads to the whole entry, the key hash first and then the exported key if the entry
// has one. It is valid until recipients_ is replaced by load or saveKey. An index out of range
// gives null here and 0 in getRecipientEntrySize.
const u8* CryptoMethod::getRecipientHash(u32 index) const noexcept {
    return index < recipients_.size() ? recipients_[index].bytes() : nullptr;
}

u32 CryptoMethod::getRecipientEntrySize(u32 index) const noexcept {
    return index < recipients_.size() ? recipients_[index].getLength() : 0;
}

void CryptoMethod::setVerificationInfo(const void* data, u32 length) {
    // Null or empty input is ignored, so this call cannot clear validation data that is already
    // set.
    if (data && length) validationData_.assign(data, length);
}

// ---- Set-up and state ---------------------------------------------------------------------------

void CryptoMethod::init(u32 flags, u32 algorithmId, u32 bits) {
    if (!provider_) throw ZtException(ZT_E_NOT_AVAILABLE);
    ZtPtr<ZtCryptoAlg> algorithm = provider_->createAlgorithm(algorithmId, bits);
    init(flags, algorithm.get());
}

void CryptoMethod::init(u32 flags, ZtCryptoAlg* algorithm) {
    if (!algorithm) throw ZtException(ZT_E_NO_OBJECT);
    // A method that is already set up, by init or by load, or that belongs to a parent is left
    // alone without an error. The caller's new flags and algorithm then have no effect.
    if (algorithm_ || parentMethod_) return;
    if (!provider_) throw ZtException(ZT_E_NOT_AVAILABLE);
    if ((flags & ZT_METHOD_FORBIDDEN) || (flags & ~0x1FFFFu) || !validMode(flags))
        throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!ztFindCipher(algorithm->id())) throw ZtException(ZT_E_ALG_NOT_SUPPORTED);

    u32 f = flags;
    const bool certificates = (f & ZT_METHOD_CERTIFICATES) != 0;
    // Flags that do not fit together are dropped, not refused. The 3DES master key and the key
    // transport flag make sense only with certificates, and the MAC only with AES. Example:
    // certificates, 3DES master and MAC together lose the 3DES master under AES, but lose the MAC
    // under another cipher.
    if (!certificates || (algorithm->flags() & ZT_ALG_NO_3DES_MASTER)) f &= ~ZT_METHOD_3DES_MASTER;
    if (!certificates) f &= ~ZT_METHOD_NO_KEY_TRANSPORT;
    if (isAes(algorithm->id())) {
        if (f & ZT_METHOD_MAC) f &= ~ZT_METHOD_3DES_MASTER;
    } else {
        f &= ~ZT_METHOD_MAC;
    }

    // Everything that can fail comes first, so a failed init leaves the method as it was.
    ZtPtr<ZtCryptoAlg> master;
    if (f & ZT_METHOD_3DES_MASTER) master = provider_->createAlgorithm(ZT_ALG_3DES, 168);
    ZtPtr<ZtCryptoAlg> prf;
    ZtPtr<ZtCryptoAlg> macAlgorithm;
    ZtBuffer salt;
    // The salt is drawn in certificate mode as well, but masterRecordSize and saveMaster include
    // it only when the passphrase flag is set.
    if (f & ZT_METHOD_MAC) {
        prf = digestAlgorithm(provider_.get(), ZT_HASH_SHA256, true);
        macAlgorithm = digestAlgorithm(provider_.get(), ZT_HASH_SHA256, false);
        salt.allocate(kSaltSize, false);
        provider_->getRandom(salt.getData(), kSaltSize);
    }

    // From here on members are only assigned. Setting algorithm_ also arms the test above that
    // turns a second init into a no-op.
    masterKeyAlgorithm_ = master;
    algorithm_ = algorithm;
    flags_ = f;
    // One bit for each key source still awaited. setRecipientInfo and deriveKey clear them, and
    // status reports ready once both are gone.
    pendingKeys_ = f & 3;
    if (f & ZT_METHOD_MAC) {
        prfAlgorithm_ = prf;
        iterationExponent_ = kDefaultIterationExponent;
        macAlgorithm_ = macAlgorithm;
        salt_ = std::move(salt);
    }
    // Marks a master that may make its own random data. adjust consults it to decide between
    // creating an item key and opening the stored one.
    createdByInit_ = true;
}

// Certificates are reported before the passphrase when both are awaited. An item method borrows
// the parent's algorithm for the first test and has no pending bits, so it reports ready; its
// flagsOut is its own flags_, which is 0, whereas getFlags asks the parent.
u32 CryptoMethod::status(u32* flagsOut) {
    if (!getAlgorithm()) throw ZtException(ZT_E_NOT_AVAILABLE);
    if (flagsOut) *flagsOut = flags_;
    if (pendingKeys_ & ZT_METHOD_CERTIFICATES) return ZT_METHOD_NEEDS_CERTIFICATES;
    if (pendingKeys_ & ZT_METHOD_PASSPHRASE) return ZT_METHOD_NEEDS_PASSPHRASE;
    return ZT_METHOD_READY;
}

ZtPtr<ZtCryptoAlg> CryptoMethod::getAlgorithm() {
    return parentMethod_ ? parentMethod_->getAlgorithm() : algorithm_;
}

u32 CryptoMethod::getFlags() {
    // Returns just the 16 bits that fit the record's flag field; what lies above them is internal.
    return parentMethod_ ? parentMethod_->getFlags() : (flags_ & 0xFFFF);
}

u32 CryptoMethod::versionToExtract() {
    if (parentMethod_) return parentMethod_->versionToExtract();
    if (!algorithm_) throw ZtException(ZT_E_NOT_AVAILABLE);
    u32 version = algorithm_->version();
    // Each step can only raise the version. An algorithm at version 51 gives 65 with the MAC, 61
    // with the key transport flag alone and 51 with neither; one at version 20 with neither flag
    // is lifted to 50.
    if ((flags_ & ZT_METHOD_MAC) && version < 65) version = 65;
    if ((flags_ & ZT_METHOD_NO_KEY_TRANSPORT) && version < 61) version = 61;
    if (version < 50) version = 50;
    return version;
}

// ---- Records ------------------------------------------------------------------------------------

u32 CryptoMethod::masterRecordSize() const {
    // Has to stay in step with saveMaster, whose writer does no bounds checks of its own. The 14
    // is four 16-bit header fields, the 2-byte length of the random data and the 4-byte recipient
    // count. Without MAC, 32 bytes of random data and one 148-byte entry give 14 + 32 + 4 + 148 +
    // 2 = 200.
    u32 size = 14 + encryptedRandomData_.getLength();
    if (!recipients_.empty()) {
        size += 4;
        for (const ZtBuffer& entry : recipients_) size += entry.getLength() + 2;
    }
    if ((flags_ & ZT_METHOD_PASSPHRASE) && (flags_ & ZT_METHOD_MAC)) size += 6 + salt_.getLength();
    if (flags_ & ZT_METHOD_MAC) size += 2;
    return size;
}

// Forms other than 1 and 2, including 0, get the size of the full record, to which an item method
// adds its validation data and a 2-byte length. Form 2 holds hashes without keys: two recipients
// with 20-byte hashes take 16 + 2 * 20 = 56 bytes.
u32 CryptoMethod::sizeMax(u32 form) const {
    if (parentMethod_) {
        if (form == 1 || form == 2) return parentMethod_->sizeMax(form);
        return parentMethod_->masterRecordSize() + 2 + validationData_.getLength();
    }
    if (form == 1) return 8;
    if (form == 2)
        return recipients_.empty() ? 12
                                   : 16 + static_cast<u32>(recipients_.size()) * recipientHashSize_;
    return masterRecordSize();
}

u32 CryptoMethod::save(void* out, u32 size, u32 form) const {
    // Form 0 stands for the full record, form 3.
    if (form == 0) form = 3;
    if (form < 1 || form > 3) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!out) throw ZtException(ZT_E_NO_OBJECT);
    if (size < sizeMax(form)) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (parentMethod_) {
        // The parent writes its part first and the item's validation data follows directly behind
        // it. load demands that last field in a full record, so a record it can read back comes
        // from an item method and not from the master alone.
        if (form == 3 && validationData_.isEmpty()) throw ZtException(ZT_E_NOT_AVAILABLE);
        const u32 written = parentMethod_->save(out, size, form);
        if (form != 3) return written;
        RecordWriter w(static_cast<u8*>(out) + written);
        w.u16le(validationData_.getLength());
        w.bytes(validationData_.getData(), validationData_.getLength());
        return written + w.position();
    }
    return saveMaster(static_cast<u8*>(out), size, form);
}

// All the checks come before the first write, so a refused call leaves the output untouched. Form
// 3 needs random data, which adjust creates. With the MAC flag the next item written replaces that
// data, so an item's record has to be saved before the master is adjusted for another one.
u32 CryptoMethod::saveMaster(u8* out, u32, u32 form) const {
    if (!algorithm_) throw ZtException(ZT_E_NOT_AVAILABLE);
    if (form == 3 && (flags_ & ZT_METHOD_CERTIFICATES) && recipients_.empty())
        throw ZtException(ZT_E_NOT_AVAILABLE);
    if (form == 3 && encryptedRandomData_.isEmpty()) throw ZtException(ZT_E_NOT_AVAILABLE);
    const bool mac = (flags_ & ZT_METHOD_MAC) != 0;
    if (form == 3 && mac && (flags_ & ZT_METHOD_PASSPHRASE) && !prfAlgorithm_)
        throw ZtException(ZT_E_NO_OBJECT);
    if (form == 3 && mac && !macAlgorithm_) throw ZtException(ZT_E_NOT_AVAILABLE);

    RecordWriter w(out);
    // Format 4 is how a full record tells of the MAC flag, because the flag field keeps only the
    // low 16 bits; load turns format 4 back into the flag.
    w.u16le(form == 3 && mac ? 4 : form);
    w.u16le(algorithm_->id());
    w.u16le(algorithm_->length());
    w.u16le(flags_ & 0xFFFF);
    if (form == 1) return w.position();
    if (form == 2) {
        w.u32le(static_cast<u32>(recipients_.size()));
        if (!recipients_.empty()) {
            w.u16le(recipientHashAlg_);
            w.u16le(recipientHashSize_);
            // Writes the hash at the front of each entry and leaves out the exported key behind
            // it.
            for (const ZtBuffer& entry : recipients_) w.bytes(entry.getData(), recipientHashSize_);
        }
        return w.position();
    }
    w.u16le(encryptedRandomData_.getLength());
    w.bytes(encryptedRandomData_.getData(), encryptedRandomData_.getLength());
    w.u32le(static_cast<u32>(recipients_.size()));
    if (!recipients_.empty()) {
        w.u16le(recipientHashAlg_);
        w.u16le(recipientHashSize_);
        for (const ZtBuffer& entry : recipients_) {
            w.u16le(entry.getLength());
            w.bytes(entry.getData(), entry.getLength());
        }
    }
    // The exponent, PRF id and salt describe the PBKDF2 run and are of use only with a passphrase.
    // Their order, with the MAC id after them, is the one load parses.
    if (mac && (flags_ & ZT_METHOD_PASSPHRASE)) {
        w.u16le(iterationExponent_);
        w.u16le(prfAlgorithm_->id());
        w.u16le(salt_.getLength());
        w.bytes(salt_.getData(), salt_.getLength());
    }
    if (mac) w.u16le(macAlgorithm_->id());
    return w.position();
}

// Fills the method from a record and returns the number of bytes used. It is refused once a key is
// present, since that key would belong to the earlier settings.
u32 CryptoMethod::load(const void* record, u32 size, u32 form) {
    if (!record) throw ZtException(ZT_E_NO_OBJECT);
    if (!provider_ || key_) throw ZtException(ZT_E_NOT_AVAILABLE);
    if (size < 2) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u8* data = static_cast<const u8*>(record);
    const u16 format = ztGetLE16(data);
    // A form of 0 accepts whichever format the record states; otherwise the two must be the same
    // number, so a MAC record has to be asked for as 4, not 3.
    if (format > 4 || (form != 0 && form != format)) throw ZtException(ZT_E_STRONG_RECORD_FORM);
    if (size < 8) throw ZtException(ZT_E_STRONG_RECORD_TRUNCATED);
    const u16 algorithmId = ztGetLE16(data + 2);
    const u16 bits = ztGetLE16(data + 4);
    const u16 recordFlags = ztGetLE16(data + 6);
    if ((recordFlags & ZT_METHOD_FORBIDDEN) || !validMode(recordFlags))
        throw ZtException(ZT_E_STRONG_RECORD_TRUNCATED);
    const bool mac = format == 4;
    // Formats 0 and 1 share the bare 8-byte header, and 3 and 4 share the full layout, with the
    // MAC fields present in 4 alone.
    const u32 layout = format <= 1 ? 1 : (format == 2 ? 2 : 3);

    // Parse the whole record into locals first: a malformed record changes nothing.
    RecordCursor c(data + 8, size - 8);
    ZtBuffer erd;
    ZtBuffer salt;
    ZtBuffer vdata;
    std::vector<ZtBuffer> entries;
    u32 count = 0;
    u16 hashAlg = 0;
    u16 hashSize = 0;
    u16 exponent = 0;
    u16 prfId = 0;
    u16 macId = 0;
    try {
        if (layout == 3) c.bytes(erd, c.u16le());
        if (layout >= 2) {
            count = c.u32le();
            if (count) {
                hashAlg = c.u16le();
                hashSize = c.u16le();
                // Each entry takes at least its own bytes (form 2: HSize, form 3: a length
                // field), so a count the record cannot hold is refused before anything is
                // allocated.
                const u64 least =
                    layout == 2 ? static_cast<u64>(count) * hashSize : static_cast<u64>(count) * 2;
                // The product is 64 bits wide because 0x80000000 entries of 2 bytes would wrap to
                // 0 in 32 bits and pass. A hash size of 0 is refused as it would make the form 2
                // minimum 0 and let any count through to resize.
                if (hashSize == 0 || least > c.left())
                    throw ZtException(ZT_E_STRONG_RECORD_TRUNCATED);
                entries.resize(count);
                for (ZtBuffer& entry : entries) {
                    const u32 n = layout == 2 ? hashSize : c.u16le();
                    // Guarantees that an entry holds at least a full hash; saving in form 2 reads
                    // that many bytes from it without a further test.
                    if (n < hashSize) throw ZtException(ZT_E_STRONG_RECORD_TRUNCATED);
                    c.bytes(entry, n);
                }
            }
        }
        if (layout == 3) {
            if (mac && (recordFlags & ZT_METHOD_PASSPHRASE)) {
                exponent = c.u16le();
                // A record must not make the reader run PBKDF2 for hours.
                if (exponent > kMaxIterationExponent)
                    throw ZtException(ZT_E_STRONG_RECORD_TRUNCATED);
                prfId = c.u16le();
                c.bytes(salt, c.u16le());
            }
            if (mac) macId = c.u16le();
            c.bytes(vdata, c.u16le());
        }
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    // Bytes after the last field are not an error. They stay uncounted, so the caller can tell
    // from the result where the record ended.
    const u32 consumed = layout == 1 ? 8 : 8 + c.position();

    // Then the algorithms; an unknown or refused one (509, 510) still changes nothing.
    ZtPtr<ZtCryptoAlg> algorithm = provider_->createAlgorithm(algorithmId, bits);
    if (!ztFindCipher(algorithm->id())) throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    ZtPtr<ZtCryptoAlg> master;
    if (recordFlags & ZT_METHOD_3DES_MASTER) master = provider_->createAlgorithm(ZT_ALG_3DES, 168);
    ZtPtr<ZtCryptoAlg> prf;
    ZtPtr<ZtCryptoAlg> macAlgorithm;
    if (layout == 3 && mac && (recordFlags & ZT_METHOD_PASSPHRASE))
        prf = digestAlgorithm(provider_.get(), prfId, true);
    if (layout == 3 && mac) macAlgorithm = digestAlgorithm(provider_.get(), macId, false);

    masterKeyAlgorithm_ = master;
    algorithm_ = algorithm;
    // Puts back the MAC flag that the 16-bit field could not carry.
    flags_ = recordFlags | (mac ? ZT_METHOD_MAC : 0u);
    pendingKeys_ = flags_ & 3;
    // The shorter layouts leave the random data, salt, MAC algorithm and validation data as they
    // were, so reading a form 2 record after a full one keeps what is needed to open items.
    if (layout == 3) {
        encryptedRandomData_ = std::move(erd);
        if (prf) {
            salt_ = std::move(salt);
            iterationExponent_ = exponent;
            prfAlgorithm_ = prf;
        } else {
            salt_.release();
            iterationExponent_ = 0;
            prfAlgorithm_.reset();
        }
        macAlgorithm_ = macAlgorithm;
        validationData_ = std::move(vdata);
    }
    if (layout >= 2) {
        recipientHashAlg_ = hashAlg;
        recipientHashSize_ = hashSize;
    }
    // The central record (form 2) carries hashes only: it never replaces entries that hold keys.
    if (layout == 3 || recipients_.empty()) recipients_ = std::move(entries);
    return consumed;
}

// Compares a form 2 record with the current state without parsing it into a method. Recipients
// must appear in the same order, and bytes behind the last hash are ignored. An item method has no
// algorithm_ of its own and so never matches.
bool CryptoMethod::isEqual(const void* data, u32 length, u32 form) {
    if (form != 2 || !data || !algorithm_ || length < 12) return false;
    const u8* p = static_cast<const u8*>(data);
    if (ztGetLE16(p) != 2 || ztGetLE16(p + 2) != algorithm_->id() ||
        ztGetLE16(p + 4) != algorithm_->length() || ztGetLE16(p + 6) != (flags_ & 0xFFFF))
        return false;
    const u32 count = ztGetLE32(p + 8);
    if (count != recipients_.size()) return false;
    if (count == 0) return true;
    if (length < 16 || ztGetLE16(p + 12) != recipientHashAlg_ ||
        ztGetLE16(p + 14) != recipientHashSize_)
        return false;
    // The subtraction cannot wrap, since a length below 16 has just been refused. With two 20-byte
    // hashes the second starts at offset 36 and the record needs 56 bytes.
    if (static_cast<u64>(count) * recipientHashSize_ > length - 16) return false;
    for (u32 i = 0; i < count; ++i) {
        const ZtBuffer& entry = recipients_[i];
        if (entry.getLength() < recipientHashSize_ ||
            std::memcmp(p + 16 + static_cast<u64>(i) * recipientHashSize_, entry.getData(),
                        recipientHashSize_) != 0)
            return false;
    }
    return true;
}

// ---- Keys ---------------------------------------------------------------------------------------

void CryptoMethod::setRecipientInfo(u32 kind, ZtCertificateStore* store) {
    // The failure store is accepted in any mode because it plays no part in finding a key. It has
    // to be set before deriveKey for saveKey to make use of it.
    if (kind == ZT_RECIPIENTS_FAILED) {
        failedRecipientStore_ = store;
        return;
    }
    if (kind > ZT_RECIPIENTS_FAILED) return;
    if (!(flags_ & ZT_METHOD_CERTIFICATES)) throw ZtException(ZT_E_BAD_ARGUMENT);
    recipientStore_ = store;
    // The certificate bit follows the presence of a store: setting one clears it, and passing null
    // raises it again.
    if (store)
        pendingKeys_ &= ~static_cast<u32>(ZT_METHOD_CERTIFICATES);
    else
        pendingKeys_ |= ZT_METHOD_CERTIFICATES;
}

// Exports the master key once for each recipient and joins each result to the hash of the
// certificate's key. Certificates are counted in a first pass to reserve the space, then the
// iterator is rewound for the real work.
void CryptoMethod::saveKey(ZtCryptoKey* key) {
    if (!key || !recipientStore_) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtCertificateIterator> iterator = recipientStore_->getIterator(0);
    if (!iterator) throw ZtException(ZT_E_NO_OBJECT);
    u32 n = 0;
    while (iterator->next()) ++n;
    // A store without certificates is no error here; deriveKey sees that recipients_ is still
    // empty and deals with it.
    if (n == 0) return;
    // Without 0x0100 the certificate is asked for its key-transport form (0x40), which X.509
    // certificates of the key store refuse; those recipients end in the failure store.
    const u32 exportFlags = (flags_ & ZT_METHOD_NO_KEY_TRANSPORT) ? 0x10000u : 0x10040u;
    std::vector<ZtBuffer> entries;
    try {
        entries.reserve(n);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    iterator->reset();
    u16 hashSize = recipientHashSize_;
    while (entries.size() < n) {
        ZtPtr<ZtCertificate> certificate = iterator->next();
        if (!certificate) break;
        auto* base = ztGetInterface<ZtBaseCert>(certificate.get(), ZT_IID_BASE_CERT);
        if (!base) continue;
        try {
            ZtBuffer blob;
            base->exportKey(session_.get(), key, blob, exportFlags);
            ZtBuffer hash;
            // Hash and key together must fit the 16-bit entry length of the record. A 20-byte hash
            // leaves at most 65515 bytes for the exported key.
            if (!base->getBlob(hash, ZT_CERT_KEY_SHA1) || hash.getLength() == 0 ||
                hash.getLength() > 0xFFFF || blob.getLength() > 0xFFFFu - hash.getLength())
                throw ZtException(ZT_E_KEY_EXPORT);
            hashSize = static_cast<u16>(hash.getLength());
            ZtBuffer entry;
            entry.allocate(hash.getLength() + blob.getLength(), false);
            std::memcpy(entry.bytes(), hash.getData(), hash.getLength());
            std::memcpy(entry.bytes() + hash.getLength(), blob.getData(), blob.getLength());
            entries.push_back(std::move(entry));
        } catch (const ZtException&) {
            // Without a failure store the first recipient that cannot be served aborts the whole
            // call. With one, that certificate is noted there and the others still get the key.
            if (!failedRecipientStore_) throw;
            failedRecipientStore_->add(certificate.get(), 2, nullptr);
        } catch (const std::bad_alloc&) {
            throw ZtException(ZT_E_OUT_OF_MEMORY);
        }
    }
    if (entries.empty()) return;
    // Replaced only after the loop, so an exception on the way leaves the former recipients in
    // place.
    recipients_ = std::move(entries);
    recipientHashSize_ = hashSize;
    recipientHashAlg_ = ZT_HASH_SHA1;
}

// Looks for a certificate whose key hash heads one of the entries and lets it import the key
// stored behind the hash. Null means that nobody in the store could open the record; a missing
// store or an empty recipient list is an exception instead.
ZtPtr<ZtCryptoKey> CryptoMethod::findKey() {
    if (!recipientStore_ || recipients_.empty()) throw ZtException(ZT_E_NOT_AVAILABLE);
    matchedCertificate_.reset();
    std::vector<ZtCertificateStore::ZtSelect> selectors;
    selectors.reserve(recipients_.size());
    for (const ZtBuffer& entry : recipients_) {
        if (entry.getLength() < recipientHashSize_) continue;
        // The selector points into recipients_ instead of copying the hash, so the list must not
        // change until select has returned.
        selectors.push_back({ZT_CERT_KEY_SHA1, recipientHashSize_, entry.getData()});
    }
    if (selectors.empty()) return nullptr;
    ZtPtr<ZtCertificateIterator> selected =
        recipientStore_->select(static_cast<u32>(selectors.size()), selectors.data(), 0x80000150u);
    if (!selected) throw ZtException(ZT_E_NO_OBJECT);
    // Mirrors the choice in saveKey: the 0x40 bit is used for import exactly when it was used for
    // export, which both sides read from the same flag.
    const u32 importFlags = (flags_ & ZT_METHOD_NO_KEY_TRANSPORT) ? 0u : 0x40u;
    ZtCryptoAlg* keyAlgorithm = masterKeyAlgorithm_ ? masterKeyAlgorithm_.get() : algorithm_.get();
    while (ZtPtr<ZtCertificate> certificate = selected->next()) {
        auto* base = ztGetInterface<ZtBaseCert>(certificate.get(), ZT_IID_BASE_CERT);
        if (!base) continue;
        try {
            ZtBuffer hash;
            if (!base->getBlob(hash, ZT_CERT_KEY_SHA1)) continue;
            for (const ZtBuffer& entry : recipients_) {
                // The entry must be longer than the hash, not just as long: entries from a form 2
                // record consist of the hash alone and have no key to import.
                if (hash.getLength() != recipientHashSize_ ||
                    entry.getLength() <= recipientHashSize_ ||
                    std::memcmp(entry.getData(), hash.getData(), recipientHashSize_) != 0)
                    continue;
                ZtPtr<ZtCryptoKey> found;
                try {
                    found = base->importKey(session_.get(), entry.bytes() + recipientHashSize_,
                                            entry.getLength() - recipientHashSize_, importFlags);
                } catch (const ZtException&) {
                    // Goes on to the next entry for the same certificate, so one that cannot be
                    // opened does not end the search.
                    continue;
                }
                // No key (a certificate whose key was not unlocked, say): another entry or
                // another of the user's certificates may still hold it.
                if (!found) continue;
                // A key of another algorithm or length is not the master key: it would only
                // decipher garbage, so it is refused here rather than trusted.
                if (keyAlgorithm) {
                    ZtPtr<ZtCryptoAlg> algorithm = found->getAlgorithm();
                    if (!algorithm || algorithm->id() != keyAlgorithm->id() ||
                        algorithm->length() != keyAlgorithm->length())
                        continue;
                }
                matchedCertificate_ = certificate;
                return found;
            }
        } catch (...) {
            // Whatever a certificate's key code throws, the user's next certificate may still
            // hold the key.
            continue;
        }
    }
    return nullptr;
}

// Obtains the master key and returns the resulting status. A recipient list that is already filled
// means reading, where certificates are tried first; an empty one with a store set means writing,
// where the key is made and then exported. An item method already has its key and just reports its
// state.
u32 CryptoMethod::deriveKey(const void* passphrase, u32 length) {
    if (parentMethod_) return status(nullptr);
    const u32 mode = flags_ & ZT_METHOD_MODE_MASK;
    const bool given = passphrase && length;
    // With a passphrase as the only source, a missing one is a caller's error. In mode 3 it is
    // allowed, because a certificate may still supply the key.
    if (mode == ZT_METHOD_PASSPHRASE && !given) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!algorithm_ || !provider_) throw ZtException(ZT_E_NOT_AVAILABLE);

    if (flags_ & ZT_METHOD_CERTIFICATES) {
        if (!recipientStore_) {
            if (mode != 3) return status(nullptr);
        } else if (!recipients_.empty()) {
            // Reading: the user's own certificates may hold the master key.
            ZtPtr<ZtCryptoKey> found = findKey();
            if (found) {
                key_ = found;
                // A key opened through a certificate makes the passphrase unnecessary, so that bit
                // must go too or status would keep asking for it.
                pendingKeys_ &= ~static_cast<u32>(ZT_METHOD_PASSPHRASE);
                return ZT_METHOD_READY;
            }
            // In mode 3 the passphrase below is the second chance; with certificates alone there
            // is nothing further to try.
            if (mode != 3) return status(nullptr);
        }
    }

    ZtCryptoAlg* keyAlgorithm = masterKeyAlgorithm_ ? masterKeyAlgorithm_.get() : algorithm_.get();
    if (pendingKeys_ & ZT_METHOD_PASSPHRASE) {
        if (!key_ && !given) return status(nullptr);
        if (given) {
            if (flags_ & ZT_METHOD_MAC) {
                if (salt_.isEmpty() || !prfAlgorithm_ || iterationExponent_ == 0)
                    throw ZtException(ZT_E_NOT_AVAILABLE);
                if (iterationExponent_ > kMaxIterationExponent)
                    throw ZtException(ZT_E_BAD_ARGUMENT);
                // The stored exponent is offset by 10, so 1 means 1 << 11 = 2048 rounds and 5
                // means 1 << 15 = 32768. Salt, exponent and PRF are all written to the record, as
                // a reader needs the same values to arrive at the same key.
                key_ = provider_->createKey(algorithm_->id(), static_cast<const u8*>(passphrase),
                                            length, salt_.bytes(), salt_.getLength(),
                                            1u << (iterationExponent_ + 10), prfAlgorithm_->id(),
                                            algorithm_->length(), ZT_MODE_CBC, nullptr);
            } else {
                // Without the MAC flag the key comes from a single SHA-1 over the passphrase, and
                // it is made for the master algorithm, which may be 3DES while the items use
                // another cipher.
                ZtPtr<ZtHash> hash = provider_->createHash(ZT_HASH_SHA1);
                hash->calculate(passphrase, length);
                key_ = provider_->createKey(keyAlgorithm->id(), hash.get(), keyAlgorithm->length(),
                                            false);
            }
            pendingKeys_ &= ~static_cast<u32>(ZT_METHOD_PASSPHRASE);
        }
    }

    // An empty recipient list marks writing. In mode 3 the key already comes from the passphrase
    // and that same key is exported, so either source opens the archive later; with certificates
    // alone a random key is made.
    if ((flags_ & ZT_METHOD_CERTIFICATES) && recipientStore_ && recipients_.empty()) {
        // Writing to recipients: the master key (a random one without a passphrase) goes to each.
        if (!key_ && mode != 3)
            key_ = provider_->createKey(keyAlgorithm->id(), static_cast<ZtHash*>(nullptr),
                                        keyAlgorithm->length(), false);
        if (key_) saveKey(key_.get());
        if (!recipients_.empty()) {
            pendingKeys_ &= ~static_cast<u32>(ZT_METHOD_CERTIFICATES);
        } else {
            // No recipient received the key. The store is dropped, and mode 3 falls back to the
            // passphrase alone, since saveMaster refuses a full record that has the certificate
            // flag but no recipients. With certificates alone, status asks for certificates again.
            setRecipientInfo(ZT_RECIPIENTS_ENCRYPT, nullptr);
            if (flags_ & ZT_METHOD_PASSPHRASE) {
                flags_ = (flags_ & ~static_cast<u32>(ZT_METHOD_MODE_MASK)) | ZT_METHOD_PASSPHRASE;
                pendingKeys_ &= ZT_METHOD_PASSPHRASE;
            }
        }
    }
    return status(nullptr);
}

void CryptoMethod::derive(ZtHash* hash, CryptoMethod* parent) {
    // Takes the parent's item algorithm, not its master key algorithm. adjust may replace
    // algorithm_ while it opens old RC2 data, so derive has to run after that step.
    ZtCryptoAlg* algorithm = parent->algorithm_.get();
    key_ = provider_->createKey(algorithm->id(), hash, algorithm->length(), false);
    parentMethod_ = parent;
    flags_ = 0;
    pendingKeys_ = 0;
}

// Opens the stored random data with the master key and the given IV and returns its true length,
// which can be shorter than the buffer because the final step may remove padding.
u32 CryptoMethod::drd(ZtSimpleSecureBuffer& out, const void* iv, u32 ivLength) {
    ZtPtr<ZtDataTransform> transform = createDecryptor(iv, ivLength);
    u32 inBlock = transform->inputBlockSize();
    u32 outBlock = transform->outputBlockSize();
    if (inBlock == 0) inBlock = 1;
    if (outBlock == 0) outBlock = 1;
    const u32 erdLength = encryptedRandomData_.getLength();
    // Rounds up to whole blocks: 100 bytes with 16-byte blocks give (100 + 15) / 16 = 7 blocks, so
    // 112 bytes. No data at all, or a result above 0x100000 bytes, is reported as a transform
    // error.
    const u64 size = static_cast<u64>(outBlock) * ((erdLength + inBlock - 1) / inBlock);
    if (size == 0 || size > 0x100000) throw ZtException(ZT_E_TRANSFORM);
    out.allocate(static_cast<u32>(size), true);
    return transform->transform(encryptedRandomData_.getData(), erdLength, out.getData(),
                                static_cast<u32>(size), true);
}

// Makes a random key for one item and stores it in out, enciphered by the master key under the
// item's IV. The link to the parent is set last, so a failure does not leave a method that looks
// attached.
void CryptoMethod::wrap(ZtBuffer& out, const void* iv, u32 ivLength, ZtCryptoKey* masterKey,
                        CryptoMethod* parent) {
    BaseCryptoKey* wrapping = ztGetInterface<BaseCryptoKey>(masterKey, ZT_CID_BASE_CRYPTO_KEY);
    if (!wrapping || !parent) throw ZtException(ZT_E_NO_OBJECT);
    ZtCryptoAlg* algorithm = parent->algorithm_.get();
    {
        // The master key is shared by the items, so its IV is changed only within this block; the
        // guard restores it on a normal exit and on an exception alike.
        SavedIV saved(wrapping);
        wrapping->setIV(static_cast<const u8*>(iv), ivLength);
        key_ = provider_->createKey(algorithm->id(), static_cast<ZtHash*>(nullptr),
                                    algorithm->length(), false);
        wrapping->wrap(key_.get(), out);
    }
    parentMethod_ = parent;
    flags_ = 0;
    pendingKeys_ = 0;
}

// The reading side of wrap. It needs the same master key and the same item IV, and takes the
// algorithm of the resulting key from the parent.
void CryptoMethod::unwrap(const ZtBuffer& erd, const void* iv, u32 ivLength, ZtCryptoKey* masterKey,
                          CryptoMethod* parent) {
    BaseCryptoKey* wrapping = ztGetInterface<BaseCryptoKey>(masterKey, ZT_CID_BASE_CRYPTO_KEY);
    if (!wrapping || !parent) throw ZtException(ZT_E_NO_OBJECT);
    {
        SavedIV saved(wrapping);
        wrapping->setIV(static_cast<const u8*>(iv), ivLength);
        key_ = wrapping->unwrap(provider_.get(), parent->algorithm_.get(), erd.bytes(),
                                erd.getLength(), ZT_MODE_CBC);
    }
    parentMethod_ = parent;
    flags_ = 0;
    pendingKeys_ = 0;
}

// Prepares the MAC for an item from the IV, the file key and the validation data. It does nothing
// when the master has no MAC algorithm, which lets createEncryptor call it for each item method
// without a test.
void CryptoMethod::initMAC(const void* iv, u32 ivLength) {
    const CryptoMethod* top = root();
    ZtCryptoAlg* macAlgorithm = top->macAlgorithm_.get();
    if (!macAlgorithm) return;
    BaseCryptoKey* fileKey = ztGetInterface<BaseCryptoKey>(key_.get(), ZT_CID_BASE_CRYPTO_KEY);
    if (!fileKey) return;
    u32 hmacOidLength = 0;
    const u8* hmacOid = ztGet_HMAC_DER_OID(macAlgorithm->id(), hmacOidLength);
    u32 cipherOidLength = 0;
    const u8* cipherOid =
        top->algorithm_ ? ztGet_HMAC_DER_OID(top->algorithm_->id(), cipherOidLength) : nullptr;
    if (!hmacOid || !cipherOid) throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    // The validation data is part of what is authenticated, so it must be in place first: adjust
    // copies it before calling, and createEncryptor has just produced it.
    if (validationData_.isEmpty()) throw ZtException(ZT_E_NOT_AVAILABLE);

    ZtPtr<ZtHash> sha = provider_->createHash(ZT_HASH_SHA512);
    // The MAC key is SHA-512 over the IV followed by the file key. Its 64 bytes are passed on
    // whole below, and items with different IVs get different MAC keys.
    if (iv && ivLength) sha->calculate(iv, ivLength);
    const ZtBuffer& keyBytes = fileKey->getKeyData();
    sha->calculate(keyBytes.getData(), keyBytes.getLength());
    ZtSimpleSecureBuffer macKey;
    sha->getHashValue(macKey);
    ZtPtr<ZtHash> mac = CryptoHMAC::create(macAlgorithm, macKey.getData(), 64);
    // The order of these three inputs is part of the result. Reading and writing both come through
    // here, so changing it would make existing archives fail their check.
    mac->calculate(hmacOid, hmacOidLength);
    mac->calculate(cipherOid, cipherOidLength);
    mac->calculate(validationData_.getData(), validationData_.getLength());
    // Stored at the end, so a failure above leaves the earlier MAC object untouched.
    mac_ = mac;
}

// Differs from adjustKeyForWriting only for a master that came from load: reading opens the stored
// random data, while with the MAC flag writing replaces it. For a master with createdByInit_ set,
// both calls do the same.
ZtPtr<ZtCryptoMethod> CryptoMethod::adjustKey(const void* iv, u32 ivLength) {
    return adjust(iv, ivLength, false);
}

ZtPtr<ZtCryptoMethod> CryptoMethod::adjustKeyForWriting(const void* iv, u32 ivLength) {
    return adjust(iv, ivLength, true);
}

ZtPtr<ZtCryptoMethod> CryptoMethod::adjust(const void* iv, u32 ivLength, bool writing) {
    // An item method passes the request up, so the new method becomes its sibling under the same
    // master and the tree stays one level deep.
    if (parentMethod_) return parentMethod_->adjust(iv, ivLength, writing);
    if (flags_ == 0 || !provider_ || !key_) throw ZtException(ZT_E_NOT_AVAILABLE);
    if (!iv || ivLength == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    // A method read from a record without random data cannot give an item it reads its key.
    if (!createdByInit_ && !writing && encryptedRandomData_.isEmpty())
        throw ZtException(ZT_E_BAD_STRONG_RECORD);

    ZtPtr<CryptoMethod> method = create(session_.get());
    if (flags_ & ZT_METHOD_MAC) {
        // Every written item wraps a fresh file key, also under a master loaded from a record
        // (the method that opened a directory, encrypting the next archive): the record's wrapped
        // key belongs to the item it was read with and opens under that item's IV only.
        if (createdByInit_ || writing) encryptedRandomData_.release();
        // Both calls run on the new method but use this master's buffer: unwrap reads the item key
        // from it, and wrap fills it for the record that is saved later.
        if (!encryptedRandomData_.isEmpty())
            method->unwrap(encryptedRandomData_, iv, ivLength, key_.get(), this);
        else
            method->wrap(encryptedRandomData_, iv, ivLength, key_.get(), this);
        // Validation data is at hand when a record was loaded or setVerificationInfo was called.
        // Otherwise the MAC has to wait for createEncryptor, which makes the data first. The
        // master then shares the item's MAC object.
        if (!validationData_.isEmpty()) {
            method->validationData_ = validationData_;
            method->initMAC(iv, ivLength);
            mac_ = method->mac_;
        }
        return ZtPtr<ZtCryptoMethod>(method);
    }

    ZtSimpleSecureBuffer rd;
    u32 rdLength = 0;
    // Without the MAC flag the random data is made once and reused for later items; the file keys
    // still differ because each one is hashed together with the item's IV.
    if (!encryptedRandomData_.isEmpty()) {
        try {
            rdLength = drd(rd, iv, ivLength);
        } catch (const ZtException& first) {
            // Old RC2 records: keys above 40 bits may need the other RC2 id to open the ERD.
            ZtPtr<ZtCryptoAlg> keyAlgorithm = key_->getAlgorithm();
            if (first.code != ZT_E_TRANSFORM || !keyAlgorithm ||
                keyAlgorithm->id() != ZT_ALG_RC2_OLD || keyAlgorithm->length() < 41)
                throw;
            BaseCryptoKey* base = ztGetInterface<BaseCryptoKey>(key_.get(), ZT_CID_BASE_CRYPTO_KEY);
            if (!base) throw ZtException(ZT_E_NO_OBJECT);
            ZtPtr<ZtCryptoAlg> other =
                provider_->createAlgorithm(ZT_ALG_RC2, keyAlgorithm->length());
            ZtPtr<ZtCryptoAlg> previous = base->switchAlgorithm(other.get());
            try {
                rdLength = drd(rd, iv, ivLength);
            } catch (...) {
                // The second attempt failed too, so the key gets its former algorithm back and the
                // caller sees the first error, as if nothing had been tried.
                base->switchAlgorithm(previous.get());
                throw first;
            }
            // The switch worked and stays in force on the key, so the method's own algorithms
            // follow; otherwise item keys and saved records would keep the old id.
            if (algorithm_->id() == ZT_ALG_RC2_OLD) algorithm_ = other;
            if (masterKeyAlgorithm_ && masterKeyAlgorithm_->id() == ZT_ALG_RC2_OLD)
                masterKeyAlgorithm_ = other;
        }
    } else {
        rd.allocate(kRandomDataSize, false);
        provider_->getRandom(rd.getData(), kRandomDataSize);
        rdLength = kRandomDataSize;
        // On a master, createEncryptor returns the bare cipher without producing validation data,
        // which is what is needed here.
        ZtPtr<ZtDataTransform> transform = createEncryptor(iv, ivLength);
        u32 inBlock = transform->inputBlockSize();
        u32 outBlock = transform->outputBlockSize();
        if (inBlock == 0) inBlock = 1;
        if (outBlock == 0) outBlock = 1;
        // A block cipher gets one block more than the data fills, as room for what the final step
        // adds. With 16-byte blocks that is 16 * (kRandomDataSize / 16) + 16; a cipher working
        // byte by byte needs no extra.
        const u32 size =
            outBlock * (kRandomDataSize / inBlock) + ((inBlock > 1 || outBlock > 1) ? outBlock : 0);
        ZtBuffer erd;
        erd.allocate(size, true);
        const u32 produced =
            transform->transform(rd.getData(), kRandomDataSize, erd.getData(), size, true);
        // Keeps just the bytes actually produced, since this length goes into the record and
        // decides how much drd deciphers.
        encryptedRandomData_.assign(erd.getData(), produced);
    }
    ZtPtr<ZtHash> hash = provider_->createHash(ZT_HASH_SHA1);
    // The file key depends on the IV first and the random data second. The order must stay, or
    // archives written earlier would give other keys.
    hash->calculate(iv, ivLength);
    hash->calculate(rd.getData(), rdLength);
    method->derive(hash.get(), this);
    method->validationData_ = validationData_;
    return ZtPtr<ZtCryptoMethod>(method);
}

ZtPtr<ZtDataTransform> CryptoMethod::createEncryptor(const void* iv, u32 ivLength) {
    if (!provider_ || !key_) throw ZtException(ZT_E_NOT_AVAILABLE);
    ZtPtr<ZtDataTransform> transform = provider_->createTransform(true, key_.get(), iv, ivLength);
    // A master enciphers only the random data, which has no validation data in front.
    if (!parentMethod_) return transform;

    // The validation data: random bytes and their CRC-32, enciphered as the start of the item's
    // cipher chain (no final step: the item data continues it).
    u32 inBlock = transform->inputBlockSize();
    u32 outBlock = transform->outputBlockSize();
    if (inBlock == 0) inBlock = 1;
    if (outBlock == 0) outBlock = 1;
    // Cuts the length down to whole blocks, but never below one, so that the cipher chain can go
    // on without a final step. If the size were 20 with 16-byte blocks, n would be 20 - 4 = 16.
    const u32 n = inBlock > kRandomDataSize ? inBlock : kRandomDataSize - kRandomDataSize % inBlock;
    ZtSimpleSecureBuffer plain;
    plain.allocate(n, false);
    // The last 4 of the n bytes are kept for the CRC over the random part, which is where isValid
    // looks for it.
    provider_->getRandom(plain.getData(), n - 4);
    ztPutLE32(plain.bytes() + n - 4, crc32Of(plain.bytes(), n - 4));
    const u32 size = outBlock * (n / inBlock);
    ZtBuffer enciphered;
    enciphered.allocate(size, true);
    const u32 produced =
        transform->transform(plain.getData(), n, enciphered.getData(), size, false);
    // Replaces earlier validation data, so a full record for this item has to be saved after this
    // call. initMAC must follow, as it feeds these enciphered bytes to the MAC.
    validationData_.assign(enciphered.getData(), produced);
    initMAC(iv, ivLength);
    return transform;
}

// Leaves the validation data to the caller: it precedes the item in the cipher chain, so isValid
// has to pass it through this transform before any item data.
ZtPtr<ZtDataTransform> CryptoMethod::createDecryptor(const void* iv, u32 ivLength) {
    if (!provider_ || !key_) throw ZtException(ZT_E_NOT_AVAILABLE);
    return provider_->createTransform(false, key_.get(), iv, ivLength);
}

// Tells whether the key fits by deciphering the validation data and comparing its CRC. The
// transform moves forward as it does so and must be the item's fresh decryptor, not one already
// used. A wrong key gives false; a missing transform or missing validation data throws.
bool CryptoMethod::isValid(ZtDataTransform* transform, u32 extraLength, const void* extraData) {
    if (!transform) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u32 length = validationData_.getLength();
    // Four bytes are the CRC itself, so at least one more is needed for it to cover anything.
    if (length <= 4) throw ZtException(ZT_E_NOT_AVAILABLE);
    try {
        u32 outBlock = transform->outputBlockSize();
        if (outBlock == 0) outBlock = 1;
        // Two spare blocks are added to the input sizes: 16 bytes of validation data with 16-byte
        // blocks and no extra data give 16 + 32 = 48. The sum is made in 64 bits and limited
        // before it is narrowed for the allocation.
        const u64 room = static_cast<u64>(length) + (extraData ? extraLength : 0) + 2 * outBlock;
        if (room > 0x7FFFFFFF) throw ZtException(ZT_E_BAD_ARGUMENT);
        ZtSimpleSecureBuffer plain;
        plain.allocate(static_cast<u32>(room), true);
        u32 produced = transform->transform(validationData_.getData(), length, plain.getData(),
                                            static_cast<u32>(room), false);
        // A decryptor may hold back its last block until more input arrives. The extra data, the
        // bytes that follow in the chain, pushes that block out; its own plain text lands behind
        // the validation data and is not compared.
        if (produced < length && extraData && extraLength)
            produced += transform->transform(extraData, extraLength, plain.bytes() + produced,
                                             static_cast<u32>(room) - produced, false);
        if (produced < length) return false;
        return crc32Of(plain.bytes(), length - 4) == ztGetLE32(plain.bytes() + length - 4);
    } catch (const ZtException& e) {
        // A transform error here means that the data did not decipher, which is an answer to the
        // question asked; other errors go on to the caller.
        if (e.code == ZT_E_TRANSFORM) return false;
        throw;
    }
}
