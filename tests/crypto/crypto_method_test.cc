/*
 * Exercises CryptoMethod without a session, covering flag handling, the binary records, and
 * passphrase keys used for real items. A master method goes through init and deriveKey, then gives
 * one method per item through adjustKey. writeItem follows that path and keeps the record and
 * enciphered bytes, and readItem starts again from those alone, so a round trip passes only if the
 * saved record is enough to open the item. Records that a writer would not produce are built by
 * hand with Rec and the formTwo and formFour helpers. Refusals are compared by their numeric error
 * code.
 */
#include "crypto/crypto_method.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "core/zt_persist.h"
#include "streams/transform_stream.h"
#include "streams/transform_stream_with_hash.h"
#include "support/chunked_stream.h"
#include "support/stub_cert_store.h"
#include "support/test_support.h"

namespace {
namespace crypto_method_test {
namespace {

using Bytes = std::vector<u8>;
using cvtest::errorCode;

// Algorithm ids as they stand in the record's second 16-bit field, at offset 2, right after the
// format number.
constexpr u32 kAes128 = 0x660E;
constexpr u32 kAes192 = 0x660F;
constexpr u32 kAes256 = 0x6610;
constexpr u32 k3des = 0x6603;

ZtPtr<CryptoMethod> newMethod() { return CryptoMethod::create(nullptr); }

// Makes a copy, so a value taken before another adjustKey can still be compared with the one found
// after it.
Bytes bytesOf(const ZtBuffer& b) { return Bytes(b.bytes(), b.bytes() + b.getLength()); }

// sizeMax sizes the buffer and save returns the number of bytes really written, so the result is
// cut to that length. Comparisons of whole records rely on this cut.
Bytes saveOf(ZtCryptoMethod* m, u32 form) {
    Bytes out(m->sizeMax(form));
    const u32 n = m->save(out.data(), u32(out.size()), form);
    out.resize(n);
    return out;
}

// Little-endian record builder for hand-made records.
struct Rec {
    // The record so far. Each method appends to it and returns the builder, so a chain of calls
    // reads in the order of the stored fields.
    Bytes b;
    // Keeps only the low 16 bits. A flags value of 0x10001 is therefore written as 0x0001, which
    // is what the expected form-1 record in InitNormalisesTheFlags needs.
    Rec& u16(u32 v) {
        b.push_back(u8(v));
        b.push_back(u8(v >> 8));
        return *this;
    }
    Rec& u32le(u32 v) {
        // Lowest byte first: 0x7FFFFFFF becomes FF FF FF 7F.
        for (int i = 0; i < 4; ++i) b.push_back(u8(v >> (8 * i)));
        return *this;
    }
    Rec& raw(const Bytes& x) {
        b.insert(b.end(), x.begin(), x.end());
        return *this;
    }
    Rec& fill(size_t n, u8 v) {
        b.insert(b.end(), n, v);
        return *this;
    }
};

Bytes iv16(u32 seed) { return cvtest::randomBytes(16, seed); }

// What a writer stores for one item: the IV, the per-file record (form 3) and the enciphered
// data (with the MAC trailer when the method has one).
struct Written {
    // Kept beside the record because the reader must pass the same IV to adjustKey and
    // createDecryptor, and readItem takes it from here.
    Bytes iv;
    Bytes record;
    std::string stored;
    // The writer's own per-file method, kept so that tests can ask it for the validation data and
    // the MAC. readItem uses it in no way.
    ZtPtr<ZtCryptoMethod> fileMethod;
};

// Stores one item under a master method whose key is already derived. The order is adjustKey,
// createEncryptor, save, then the data, all through the one transform made here. The reader
// mirrors this: its transform goes through isValid before it deciphers the data.
Written writeItem(CryptoMethod* master, const std::string& data, u32 seed) {
    Written w;
    w.iv = iv16(seed);
    w.fileMethod = master->adjustKey(w.iv.data(), 16);
    ZtPtr<ZtDataTransform> t = w.fileMethod->createEncryptor(w.iv.data(), 16);
    // Taken from the per-file method, not the master, whose record ends before the validation data
    // and would be refused by load. It is copied now because in the MAC form the next adjustKey
    // makes a different ERD.
    w.record = saveOf(w.fileMethod.get(), 3);
    ZtPtr<cvtest::ChunkedStream> sink = cvtest::ChunkedStream::create("");
    // Null unless the method has the 0x10000 flag, and that decides which kind of stream is
    // needed.
    ZtPtr<ZtHash> mac = ztCryptoMethodOf(w.fileMethod.get())->getMAC();
    if (mac) {
        ZtPtr<TransformStreamWithHash> s =
            TransformStreamWithHash::create(true, mac.get(), nullptr, t.get(), sink.get(), 0x4000);
        if (!data.empty()) s->write(data.data(), u32(data.size()));
        // Closing is needed even for empty data: it writes the final padding block and here also
        // the MAC trailer. An empty AES item in the MAC form is stored as 16 + 38 = 54 bytes.
        s->close();
    } else {
        ZtPtr<TransformStream> s = TransformStream::createWriter(t.get(), sink.get(), 0x4000);
        if (!data.empty()) s->write(data.data(), u32(data.size()));
        s->close();
    }
    w.stored = sink->data();
    return w;
}

// A master method in passphrase mode, ready for adjustKey. The passphrase must not be empty, since
// deriveKey refuses that with 104.
ZtPtr<CryptoMethod> writer(u32 flags, u32 alg, u32 bits, const std::string& passphrase) {
    ZtPtr<CryptoMethod> m = newMethod();
    m->init(flags, alg, bits);
    EXPECT_EQ(m->deriveKey(passphrase.data(), u32(passphrase.size())), 0u);
    return m;
}

// Reads an item the way the ZIP reader does: load the record, derive the key, make the per-file
// method, check the validation data (with one block of the data read ahead when the transform
// holds back its output), then decipher the rest. "invalid" when the key does not fit.
std::string readItem(const Written& w, const std::string& passphrase, bool* macValid = nullptr) {
    ZtPtr<CryptoMethod> header = newMethod();
    // Form 0 accepts whichever format the record names, so the same reader serves format 3 and the
    // MAC form's format 4.
    header->load(w.record.data(), u32(w.record.size()), 0);
    header->deriveKey(passphrase.data(), u32(passphrase.size()));
    ZtPtr<ZtCryptoMethod> file;
    try {
        // A wrong key shows as a padding failure of the ERD (508) or, in the MAC form, as a
        // key that does not unwrap (506).
        file = header->adjustKey(w.iv.data(), u32(w.iv.size()));
    } catch (const ZtException& e) {
        // Only these two codes stand for a wrong key. Another error is passed on, so that a real
        // failure is not mistaken for a wrong passphrase.
        if (e.code == 506 || e.code == 508) return "invalid";
        throw;
    }
    ZtPtr<ZtDataTransform> t = file->createDecryptor(w.iv.data(), u32(w.iv.size()));
    std::string rest = w.stored;
    std::string ahead;
    // The decryptor gives out a block only when more input follows. Feeding it the first data
    // block releases the last block of validation data, while the plaintext of that data block
    // stays inside and comes out on the later reads. With 5 bytes under AES, 16 bytes are stored:
    // ahead takes all of them and rest is empty.
    if (t->capabilities() & ZT_TRANSFORM_HOLDS_LAST_BLOCK) {
        ahead = rest.substr(0, t->inputBlockSize());
        rest = rest.substr(ahead.size());
    }
    // Must run before the data is read and on the same transform, because the validation data was
    // enciphered ahead of the item's data and the cipher state carries on from one to the other.
    if (!header->isValid(t.get(), u32(ahead.size()), ahead.data())) return "invalid";
    ZtPtr<ZtHash> mac = ztCryptoMethodOf(file.get())->getMAC();
    // 7, 100, 3 and the 33 used for reading are not multiples of an 8- or 16-byte cipher block, so
    // the pieces do not line up with the blocks.
    ZtPtr<cvtest::ChunkedStream> source = cvtest::ChunkedStream::create(rest, {7, 100, 3});
    if (mac) {
        // The hash stream sees only rest, so the block read ahead has to be hashed by hand, and
        // first. Otherwise the MAC would cover fewer bytes than the writer's did.
        mac->calculate(ahead.data(), u32(ahead.size()));
        ZtPtr<TransformStreamWithHash> s =
            TransformStreamWithHash::create(false, mac.get(), nullptr, t.get(), source.get(), 64);
        std::string out = cvtest::readAll(s.get(), 33);
        // Asked only after reading to the end, because the MAC trailer follows the data.
        if (macValid) *macValid = s->isValid();
        return out;
    }
    ZtPtr<TransformStream> s = TransformStream::create(t.get(), source.get(), 64);
    return cvtest::readAll(s.get(), 33);
}

// ---- init and the records' head -----------------------------------------------------------------

TEST(CryptoMethod, InitNormalisesTheFlags) {
    // In the status column 6 asks for a passphrase and 7 for certificates. Mode 3 allows either
    // and starts at 7. The refused rows have a low byte other than 1, 2 or 3, or one of the bits
    // 0x0200, 0x0800 and 0x8000.
    const struct {
        u32 flags;
        u32 alg;
        u32 bits;
        u32 expected;  // 0: refused with 104
        u32 status;
    } rows[] = {
        {0x0101, kAes256, 256, 0x0001, 6},    // 0x0100 only with certificates
        {0x0102, kAes256, 256, 0x0102, 7},    // kept with certificates
        {0x4102, kAes256, 256, 0x4102, 7},    // 3DES master key for an AES item
        {0x4102, k3des, 168, 0x0102, 7},      // never for an algorithm with table flag 0x04
        {0x4003, 0x6706, 128, 0x4003, 7},     // CAST5 keeps it too
        {0x4001, kAes256, 256, 0x0001, 6},    // not in passphrase mode
        {0x10001, k3des, 168, 0x0001, 6},     // the MAC extension is for AES only
        {0x10001, kAes256, 256, 0x10001, 6},  // ... where it stays
        {0x14002, kAes128, 128, 0x10002, 7},  // and drops the 3DES master key
        {0x0003, kAes192, 192, 0x0003, 7},   {0x0000, kAes256, 256, 0, 0},
        {0x0004, kAes256, 256, 0, 0},        {0x00FF, kAes256, 256, 0, 0},
        {0x0801, kAes256, 256, 0, 0},        {0x8001, kAes256, 256, 0, 0},
        {0x0201, kAes256, 256, 0, 0},
    };
    for (const auto& row : rows) {
        ZtPtr<CryptoMethod> m = newMethod();
        if (row.expected == 0) {
            EXPECT_EQ(errorCode([&] { m->init(row.flags, row.alg, row.bits); }), 104u)
                << std::hex << row.flags;
            // A refused init leaves the method without an algorithm, so status fails as it does on
            // a new method.
            EXPECT_EQ(errorCode([&] { m->status(nullptr); }), 103u);
            continue;
        }
        m->init(row.flags, row.alg, row.bits);
        u32 flags = 0;
        EXPECT_EQ(m->status(&flags), row.status) << std::hex << row.flags;
        EXPECT_EQ(flags, row.expected) << std::hex << row.flags;
        // getFlags reports the 16 bits that are stored, while status also shows the MAC flag
        // 0x10000. For 0x14002 with AES-128, status gives 0x10002 and getFlags 0x0002.
        EXPECT_EQ(m->getFlags(), row.expected & 0xFFFF);
        EXPECT_EQ(saveOf(m.get(), 1), Rec().u16(1).u16(row.alg).u16(row.bits).u16(row.expected).b);
        // A second init changes nothing.
        m->init(0x0001, k3des, 168);
        EXPECT_EQ(m->getAlgorithm()->id(), row.alg);
    }
    ZtPtr<CryptoMethod> m = newMethod();
    // A missing algorithm object gives 102, whereas an id that names no usable cipher gives 509.
    EXPECT_EQ(errorCode([&] { m->init(1, nullptr); }), 102u);
    EXPECT_EQ(errorCode([&] { m->init(1, 0x1234, 0); }), 509u);
    EXPECT_EQ(errorCode([&] { m->init(1, 0x8004, 0); }), 509u);    // a digest is no cipher
    EXPECT_EQ(errorCode([&] { m->init(1, 0x6705, 128); }), 509u);  // IDEA cannot run here
}

TEST(CryptoMethod, VersionToExtract) {
    // The MAC flag outranks the rest: 0x10102 has certificates too and still needs 65, not 61.
    // Certificates in turn outrank the cipher, as AES-256 rises from 51 to 61 with 0x0102.
    // Otherwise the cipher decides.
    const struct {
        u32 flags;
        u32 alg;
        u32 bits;
        u32 version;
    } rows[] = {
        {0x0001, kAes256, 256, 51},  {0x0102, kAes256, 256, 61}, {0x10001, kAes256, 256, 65},
        {0x10102, kAes128, 128, 65}, {0x0001, k3des, 168, 50},   {0x0001, 0x6702, 64, 52},
        {0x0001, 0x6801, 40, 50},
    };
    for (const auto& row : rows) {
        ZtPtr<CryptoMethod> m = newMethod();
        m->init(row.flags, row.alg, row.bits);
        EXPECT_EQ(m->versionToExtract(), row.version) << std::hex << row.alg << " " << row.flags;
    }
    EXPECT_EQ(errorCode([&] { newMethod()->versionToExtract(); }), 103u);
}

// ---- Records ------------------------------------------------------------------------------------

Bytes formTwo(u32 count, u32 hashSize, u32 flags = 0x0002) {
    // Builds a central record, which holds recipient hashes but no keys. The hash algorithm and
    // size are present only when count is not zero: formTwo(0, 0) is 12 bytes long and formTwo(3,
    // 20) is 12 + 4 + 60 = 76.
    Rec r;
    r.u16(2).u16(kAes256).u16(256).u16(flags).u32le(count);
    if (count) {
        r.u16(0x8004).u16(hashSize);
        // A different fill byte for each recipient, so a mixed-up index shows: the third hash is
        // made of 0x12 bytes.
        for (u32 i = 0; i < count; ++i) r.fill(hashSize, u8(0x10 + i));
    }
    return r.b;
}

// A MAC-form record for one recipient, 110 bytes long. The entry's size of 30 counts both its
// 20-byte hash and the 10 key bytes behind it.
Bytes formFourCertificates() {
    return Rec()
        .u16(4)
        .u16(kAes256)
        .u16(256)
        .u16(0x0002)
        .u16(40)
        .fill(40, 0xE1)  // ERD
        .u32le(1)
        .u16(0x8004)
        .u16(20)  // one recipient
        .u16(30)
        .fill(20, 0xAA)
        .fill(10, 0xBB)
        .u16(0x800C)  // MAC hash, no PBKDF2 fields without 0x0001
        .u16(16)
        .fill(16, 0xCC)  // VData
        .b;
}

// A MAC-form record for a passphrase, 208 bytes long. Tests patch it by offset: the exponent is at
// 38, the PRF id at 40, the salt size at 42, the salt at 44 and the MAC id at 76. A change to the
// field sizes here must be carried over to those offsets.
Bytes formFourPassphrase(u32 exponent = 4) {
    return Rec()
        .u16(4)
        .u16(kAes128)
        .u16(128)
        .u16(0x0001)
        .u16(24)
        .fill(24, 0xE2)
        .u32le(0)
        .u16(exponent)
        .u16(0x800C)
        .u16(32)
        .fill(32, 0x5A)
        .u16(0x800C)
        .u16(128)
        .fill(128, 0xC3)
        .b;
}

TEST(CryptoMethod, SizeMaxValues) {
    ZtPtr<CryptoMethod> m = newMethod();
    m->init(1, kAes256, 256);
    // The head is four 16-bit fields, 8 bytes. Form 2 adds a 32-bit recipient count to make 12,
    // and form 3 also adds the 16-bit ERD size to make 14.
    EXPECT_EQ(m->sizeMax(1), 8u);
    EXPECT_EQ(m->sizeMax(2), 12u);
    EXPECT_EQ(m->sizeMax(3), 14u);  // no ERD yet
    m->deriveKey("pw", 2);
    const Bytes iv = iv16(1);
    ZtPtr<ZtCryptoMethod> file = m->adjustKey(iv.data(), 16);
    file->createEncryptor(iv.data(), 16);
    // 144 is 128 bytes plus a full padding block of 16. Only the per-file method adds the
    // validation data, as 2 bytes of size and 128 of content.
    EXPECT_EQ(m->sizeMax(3), 14u + 144u);
    EXPECT_EQ(file->sizeMax(3), 14u + 144u + 2u + 128u);
    EXPECT_EQ(file->sizeMax(0), file->sizeMax(3));
    EXPECT_EQ(file->sizeMax(1), 8u);
    EXPECT_EQ(file->sizeMax(2), 12u);

    ZtPtr<CryptoMethod> mac = newMethod();
    mac->init(0x10001, kAes256, 256);
    mac->deriveKey("pw", 2);
    ZtPtr<ZtCryptoMethod> macFile = mac->adjustKey(iv.data(), 16);
    macFile->createEncryptor(iv.data(), 16);
    // ERD 40 (a wrapped 32-byte key), exponent, PRF, salt size, 32 salt bytes, MAC id.
    EXPECT_EQ(mac->sizeMax(3), 14u + 40u + 6u + 32u + 2u);
    // 94 is the master's size from the line above, 14 + 40 + 6 + 32 + 2.
    EXPECT_EQ(macFile->sizeMax(3), 94u + 2u + 128u);

    ZtPtr<CryptoMethod> three = newMethod();
    const Bytes r = formTwo(3, 20);
    EXPECT_EQ(three->load(r.data(), u32(r.size()), 2), 76u);
    EXPECT_EQ(three->sizeMax(2), 76u);
    EXPECT_EQ(three->getRecipientCount(), 3u);
    EXPECT_EQ(three->getRecipientHash(2)[0], 0x12);
    // The index one past the last recipient gives null, not an error.
    EXPECT_EQ(three->getRecipientHash(3), nullptr);

    ZtPtr<CryptoMethod> four = newMethod();
    const Bytes f = formFourCertificates();
    EXPECT_EQ(four->load(f.data(), u32(f.size()), 0), f.size());
    // A loaded method's form-3 size ends at the MAC id. The record has 110 bytes, and without the
    // 2 + 16 bytes of VSize and VData that leaves 92.
    EXPECT_EQ(four->sizeMax(3), 14u + 40u + 4u + 32u + 2u);
}

TEST(CryptoMethod, FormThreeSavesAndLoadsBack) {
    for (u32 flags : {0x0001u, 0x10001u}) {
        ZtPtr<CryptoMethod> m = writer(flags, kAes256, 256, "secret");
        const Bytes iv = iv16(2);
        ZtPtr<ZtCryptoMethod> file = m->adjustKey(iv.data(), 16);
        file->createEncryptor(iv.data(), 16);
        // Form 0 saves the full per-file record, and the flags choose its format number: 3 without
        // the MAC and 4 with it.
        const Bytes record = saveOf(file.get(), 0);
        const CryptoMethod* written = ztCryptoMethodOf(file.get());
        const Bytes erd = bytesOf(m->getEncryptedRandomData());
        const Bytes vdata = bytesOf(written->getValidationData());
        if (flags == 1) {
            EXPECT_EQ(record.size(), 14u + 144u + 2u + 128u);
            EXPECT_EQ(Rec().u16(3).u16(kAes256).u16(256).u16(1).u16(144).b,
                      Bytes(record.begin(), record.begin() + 10));
        } else {
            EXPECT_EQ(ztGetLE16(record.data()), 4u);
        }

        ZtPtr<CryptoMethod> back = newMethod();
        EXPECT_EQ(back->load(record.data(), u32(record.size()), 0), record.size());
        EXPECT_EQ(back->getAlgorithm()->id(), kAes256);
        EXPECT_EQ(back->getAlgorithm()->length(), 256u);
        u32 loaded = 0;
        EXPECT_EQ(back->status(&loaded), 6u);
        // The MAC flag does not fit the 16-bit flags field, so for 0x10001 it has to come back
        // from the format number.
        EXPECT_EQ(loaded, flags);
        EXPECT_EQ(bytesOf(back->getEncryptedRandomData()), erd);
        EXPECT_EQ(bytesOf(back->getValidationData()), vdata);
        EXPECT_EQ(back->getRecipientCount(), 0u);
        EXPECT_EQ(back->getRecipientHashSize(), 0u);
        if (flags != 1) {
            EXPECT_EQ(back->getIterationExponent(), 4u);
            EXPECT_EQ(bytesOf(back->getSalt()), bytesOf(m->getSalt()));
        }
        // A master method saves up to the MAC id; loading it as a whole record fails (no VSize).
        const Bytes head = saveOf(m.get(), 3);
        EXPECT_EQ(head, Bytes(record.begin(), record.begin() + head.size()));
        EXPECT_EQ(errorCode([&] { newMethod()->load(head.data(), u32(head.size()), 0); }), 1115u);
    }
}

TEST(CryptoMethod, FormatFourCarriesTheMacIdWithoutPbkdf2FieldsForCertificates) {
    const Bytes f = formFourCertificates();
    ZtPtr<CryptoMethod> m = newMethod();
    EXPECT_EQ(m->load(f.data(), u32(f.size()), 4), f.size());
    u32 flags = 0;
    EXPECT_EQ(m->status(&flags), 7u);
    // The record stores only 0x0002. Being format 4 is what adds 0x10000 on loading.
    EXPECT_EQ(flags, 0x10002u);
    EXPECT_EQ(m->getFlags(), 0x0002u);
    EXPECT_EQ(m->getIterationExponent(), 0u);
    EXPECT_TRUE(m->getSalt().isEmpty());
    EXPECT_EQ(m->getRecipientCount(), 1u);
    EXPECT_EQ(m->getRecipientEntrySize(0), 30u);
    EXPECT_EQ(m->getRecipientHashAlg(), 0x8004u);
    EXPECT_EQ(m->getRecipientHashSize(), 20u);
    EXPECT_EQ(m->versionToExtract(), 65u);
    // The central record of the loaded method keeps the hashes only.
    EXPECT_EQ(
        saveOf(m.get(), 2),
        Rec().u16(2).u16(kAes256).u16(256).u16(2).u32le(1).u16(0x8004).u16(20).fill(20, 0xAA).b);
    // A form other than 0 must match the record's own format number, so a format 4 record asked
    // for as form 3 is refused before its content matters.
    EXPECT_EQ(errorCode([&] { newMethod()->load(f.data(), u32(f.size()), 3); }), 1114u);
}

TEST(CryptoMethod, LoadRefusesBadForms) {
    Bytes bigCount = formTwo(0, 0);
    // formTwo(0, 0) ends right after the count at offset 8, so the count is patched and the hash
    // algorithm and size are appended by hand. The 40 bytes that follow would hold just two
    // hashes.
    ztPutLE32(bigCount.data() + 8, 0xFFFFFFFFu);
    bigCount.insert(bigCount.end(), {0x04, 0x80, 20, 0});
    bigCount.resize(bigCount.size() + 40, 0x11);
    Bytes zeroHash = formTwo(0, 0);
    // Five hashes of size 0 need no bytes at all, so a check of the remaining length alone would
    // let this record pass.
    ztPutLE32(zeroHash.data() + 8, 5);
    zeroHash.insert(zeroHash.end(), {0x04, 0x80, 0, 0});
    const Bytes hugeEntries = Rec()
                                  .u16(3)
                                  .u16(kAes256)
                                  .u16(256)
                                  .u16(2)
                                  .u16(16)
                                  .fill(16, 1)
                                  .u32le(0x7FFFFFFF)
                                  .u16(0x8004)
                                  .u16(20)
                                  .fill(64, 0)
                                  .b;
    // Each field is complete, down to a VSize of 0. What is wrong is that the entry's 19 bytes
    // cannot hold the 20-byte hash.
    const Bytes shortEntry = Rec()
                                 .u16(3)
                                 .u16(kAes256)
                                 .u16(256)
                                 .u16(2)
                                 .u16(16)
                                 .fill(16, 1)
                                 .u32le(1)
                                 .u16(0x8004)
                                 .u16(20)
                                 .u16(19)
                                 .fill(19, 0)
                                 .u16(0)
                                 .b;
    Bytes badPrf = formFourPassphrase();
    // Offset 40 is the PRF id: head 8, ERD size 2, ERD 24, recipient count 4, exponent 2.
    ztPutLE16(badPrf.data() + 8 + 2 + 24 + 4 + 2, 0x8003);  // MD5 is no PBKDF2 function
    Bytes cipherPrf = formFourPassphrase();
    ztPutLE16(cipherPrf.data() + 8 + 2 + 24 + 4 + 2, kAes256);
    Bytes badMac = formFourPassphrase();
    // Offset 76 is the MAC id, behind the 6 bytes of exponent, PRF and salt size and the 32 bytes
    // of salt.
    ztPutLE16(badMac.data() + 8 + 2 + 24 + 4 + 6 + 32, 0x8003);
    Bytes unknownAlg = formTwo(0, 0, 1);
    ztPutLE16(unknownAlg.data() + 2, 0x1234);
    Bytes digestAlg = formTwo(0, 0, 1);
    ztPutLE16(digestAlg.data() + 2, 0x8004);
    Bytes wrongBits = formTwo(0, 0, 1);
    ztPutLE16(wrongBits.data() + 2, 0x6801);
    ztPutLE16(wrongBits.data() + 4, 100);

    // The codes fall into groups: 104 when there is not even a format number, 1114 for a format
    // that is unknown or not the one asked for, 1115 for broken or cut content, and 509 for an
    // algorithm that cannot be used.
    const struct {
        const char* what;
        Bytes record;
        u32 form;
        u32 code;
    } rows[] = {
        {"one byte", {2}, 0, 104},
        {"format 5", Rec().u16(5).u16(kAes256).u16(256).u16(1).b, 0, 1114},
        {"format 4 asked as 3", formFourPassphrase(), 3, 1114},
        {"format 3 asked as 2", Rec().u16(3).fill(20, 0).b, 2, 1114},
        {"head cut", Rec().u16(1).u16(kAes256).u16(256).b, 0, 1115},
        {"mode 0", Rec().u16(1).u16(kAes256).u16(256).u16(0).b, 0, 1115},
        {"mode 4", Rec().u16(1).u16(kAes256).u16(256).u16(4).b, 0, 1115},
        {"bit 0x0200", Rec().u16(1).u16(kAes256).u16(256).u16(0x0201).b, 0, 1115},
        {"bit 0x8000", Rec().u16(1).u16(kAes256).u16(256).u16(0x8003).b, 0, 1115},
        {"RCount beyond the record", bigCount, 0, 1115},
        {"recipients of hash size 0", zeroHash, 0, 1115},
        {"entries beyond the record", hugeEntries, 0, 1115},
        {"entry shorter than its hash", shortEntry, 0, 1115},
        {"iteration exponent 11", formFourPassphrase(11), 0, 1115},
        {"iteration exponent 0xFFFF", formFourPassphrase(0xFFFF), 0, 1115},
        {"PRF MD5", badPrf, 0, 509},
        {"PRF a cipher", cipherPrf, 0, 509},
        {"MAC MD5", badMac, 0, 509},
        {"unknown algorithm", unknownAlg, 0, 509},
        {"digest as cipher", digestAlg, 0, 509},
        {"RC4 of 100 bits", wrongBits, 0, 509},
    };
    const Bytes good = formTwo(2, 20);
    for (const auto& row : rows) {
        ZtPtr<CryptoMethod> m = newMethod();
        // Loaded first so that there is a state to lose. A load that set fields before it had
        // checked the whole record would show up in the comparison below.
        m->load(good.data(), u32(good.size()), 2);
        EXPECT_EQ(errorCode([&] { m->load(row.record.data(), u32(row.record.size()), row.form); }),
                  row.code)
            << row.what;
        // A refused record leaves the method as it was.
        EXPECT_EQ(saveOf(m.get(), 2), good) << row.what;
    }
    // 10 is the highest iteration exponent accepted, as 11 is refused in the table above.
    EXPECT_EQ(
        newMethod()->load(formFourPassphrase(10).data(), u32(formFourPassphrase(10).size()), 0),
        formFourPassphrase(10).size());
    EXPECT_EQ(errorCode([&] { newMethod()->load(nullptr, 10, 0); }), 102u);
}

// Every cut of a valid record is a truncation, and leaves the method unchanged.
TEST(CryptoMethod, EveryTruncationIsRefused) {
    ZtPtr<CryptoMethod> w = writer(1, k3des, 168, "x");
    const Bytes iv = iv16(3);
    ZtPtr<ZtCryptoMethod> file = w->adjustKey(iv.data(), 16);
    file->createEncryptor(iv.data(), 16);
    const std::vector<Bytes> records = {formTwo(3, 20), formFourCertificates(),
                                        formFourPassphrase(), saveOf(file.get(), 3)};
    for (const Bytes& record : records) {
        // Starts at 2 because a single byte has no whole format number and is refused with 104
        // instead of 1115.
        for (size_t cut = 2; cut < record.size(); ++cut) {
            ZtPtr<CryptoMethod> m = newMethod();
            ASSERT_EQ(errorCode([&] { m->load(record.data(), u32(cut), 0); }), 1115u)
                << cut << " of " << record.size();
            EXPECT_EQ(errorCode([&] { m->status(nullptr); }), 103u);
        }
    }
}

TEST(CryptoMethod, LoadKeepsAnExistingRecipientListForTheShortForms) {
    ZtPtr<CryptoMethod> m = newMethod();
    const Bytes four = formFourCertificates();
    m->load(four.data(), u32(four.size()), 0);
    const Bytes two = formTwo(2, 20);
    m->load(two.data(), u32(two.size()), 2);
    EXPECT_EQ(m->getRecipientCount(), 1u);  // the entries with keys stay
    EXPECT_EQ(m->getRecipientEntrySize(0), 30u);
    // Form 1 ends after the flags and says nothing about recipients, so loading it must not clear
    // the list.
    const Bytes head = Rec().u16(1).u16(kAes256).u16(256).u16(2).b;
    EXPECT_EQ(m->load(head.data(), u32(head.size()), 0), 8u);
    EXPECT_EQ(m->getRecipientCount(), 1u);

    ZtPtr<CryptoMethod> fresh = newMethod();
    fresh->load(two.data(), u32(two.size()), 0);
    EXPECT_EQ(fresh->getRecipientCount(), 2u);
    // Without an earlier list the hashes themselves become the entries, so an entry is as long as
    // its hash and has no key behind it.
    EXPECT_EQ(fresh->getRecipientEntrySize(1), 20u);
}

TEST(CryptoMethod, IsEqualComparesTheCentralRecord) {
    const Bytes record = formTwo(3, 20);
    ZtPtr<CryptoMethod> m = newMethod();
    m->load(record.data(), u32(record.size()), 2);
    // Changes one byte of a copy. The offsets are 0 format, 2 algorithm, 4 key length, 6 flags, 8
    // count, 12 hash algorithm, 14 hash size and 16 the first hash. At 2, the byte 0x0F turns
    // AES-256 (0x6610) into AES-192 (0x660F), and 16 + 2 * 20 + 5 = 61 lies in the third hash.
    auto changed = [&](size_t at, u8 value) {
        Bytes copy = record;
        copy[at] = value;
        return copy;
    };
    const struct {
        const char* what;
        Bytes data;
        u32 form;
        bool equal;
    } rows[] = {
        {"same", record, 2, true},
        {"as form 1", record, 1, false},
        {"as form 3", record, 3, false},
        {"format 1", changed(0, 1), 2, false},
        {"other algorithm", changed(2, 0x0F), 2, false},
        {"other length", changed(4, 0x01), 2, false},
        {"other flags", changed(6, 0x03), 2, false},
        {"fewer recipients", changed(8, 2), 2, false},
        {"other hash algorithm", changed(12, 0x0C), 2, false},
        {"other hash size", changed(14, 19), 2, false},
        {"other hash byte", changed(16 + 2 * 20 + 5, 0), 2, false},
        {"last hash cut", Bytes(record.begin(), record.end() - 1), 2, false},
        {"no count", Bytes(record.begin(), record.begin() + 11), 2, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(m->isEqual(row.data.data(), u32(row.data.size()), row.form), row.equal)
            << row.what;
    EXPECT_FALSE(m->isEqual(nullptr, 76, 2));
    EXPECT_FALSE(newMethod()->isEqual(record.data(), u32(record.size()), 2));  // no algorithm

    ZtPtr<CryptoMethod> plain = newMethod();
    plain->init(1, kAes128, 128);
    const Bytes two = saveOf(plain.get(), 2);
    EXPECT_EQ(two.size(), 12u);
    EXPECT_TRUE(plain->isEqual(two.data(), 12, 2));
    // The first 8 bytes agree apart from the format number, but form 2 also needs the count.
    EXPECT_FALSE(plain->isEqual(saveOf(plain.get(), 1).data(), 8, 2));
    EXPECT_FALSE(plain->isEqual(record.data(), u32(record.size()), 2));
}

TEST(CryptoMethod, SaveArguments) {
    ZtPtr<CryptoMethod> m = newMethod();
    Bytes out(400);
    EXPECT_EQ(errorCode([&] { m->save(out.data(), 400, 1); }), 103u);  // no algorithm
    m->init(1, kAes256, 256);
    // load accepts 4 as a form but save does not. The MAC form is saved through form 3 or 0.
    EXPECT_EQ(errorCode([&] { m->save(out.data(), 400, 4); }), 104u);
    EXPECT_EQ(errorCode([&] { m->save(nullptr, 400, 1); }), 102u);
    // One byte less than the 8 that form 1 needs. The other calls offer 400 bytes, so their errors
    // do not come from a lack of room.
    EXPECT_EQ(errorCode([&] { m->save(out.data(), 7, 1); }), 104u);
    EXPECT_EQ(errorCode([&] { m->save(out.data(), 400, 3); }), 103u);  // no ERD before adjustKey
    ZtPtr<CryptoMethod> certs = newMethod();
    certs->init(2, kAes256, 256);
    EXPECT_EQ(errorCode([&] { certs->save(out.data(), 400, 3); }), 103u);  // no recipients
}

// ---- Keys ---------------------------------------------------------------------------------------

TEST(CryptoMethod, PassphraseItemsRoundTripForEveryCipher) {
    // Without the MAC the erd column is 128 bytes padded to the next whole block: 144 for 16-byte
    // blocks, 136 for 8-byte ones and 128 where there is no padding. In the MAC form it is the
    // item's wrapped key, 8 bytes longer than the key itself: 24 for AES-128 and 40 for AES-256.
    const struct {
        u32 flags;
        u32 alg;
        u32 bits;
        u32 erd;
        u32 block;
    } rows[] = {
        {1, kAes128, 128, 144, 16},      {1, kAes192, 192, 144, 16},
        {1, kAes256, 256, 144, 16},      {1, k3des, 168, 136, 8},
        {1, 0x6702, 128, 136, 8},        {1, 0x6706, 128, 136, 8},
        {1, 0x6801, 128, 128, 1},        {0x10001, kAes128, 128, 24, 16},
        {0x10001, kAes256, 256, 40, 16},
    };
    u32 seed = 100;
    for (const auto& row : rows) {
        ZtPtr<CryptoMethod> m = writer(row.flags, row.alg, row.bits, "pass phrase");
        // A size of exactly one block matters because it still gets a whole block of padding: 16
        // bytes are stored as 32. 5000 bytes under AES become (5000 / 16 + 1) * 16 = 5008.
        for (size_t size : {size_t(0), size_t(1), size_t(row.block), size_t(5000)}) {
            const std::string data = cvtest::randomString(size, ++seed);
            Written w = writeItem(m.get(), data, seed);
            EXPECT_EQ(bytesOf(m->getEncryptedRandomData()).size(), row.erd);
            EXPECT_EQ(bytesOf(ztCryptoMethodOf(w.fileMethod.get())->getValidationData()).size(),
                      128u);
            // Padded ciphers always store at least one block, empty data included.
            const size_t padded = row.block > 1 ? (size / row.block + 1) * row.block : size;
            const size_t trailer = (row.flags & 0x10000) ? 38 : 0;
            EXPECT_EQ(w.stored.size(), padded + trailer) << std::hex << row.alg << " " << size;
            bool macValid = false;
            EXPECT_EQ(readItem(w, "pass phrase", &macValid), data)
                << std::hex << row.alg << " " << std::dec << size;
            if (trailer) {
                EXPECT_TRUE(macValid);
            }
            // The passphrase differs only in the case of its last letter.
            EXPECT_EQ(readItem(w, "pass phrasE"), "invalid") << std::hex << row.alg;
        }
    }
}

TEST(CryptoMethod, OneErdServesEveryItemWithoutTheMac) {
    ZtPtr<CryptoMethod> m = writer(1, kAes256, 256, "pw");
    Written a = writeItem(m.get(), "first", 1);
    const Bytes erd = bytesOf(m->getEncryptedRandomData());
    Written b = writeItem(m.get(), "second", 2);
    EXPECT_EQ(bytesOf(m->getEncryptedRandomData()), erd);
    EXPECT_NE(a.iv, b.iv);
    // Each item deciphers the ERD under its own IV: the file keys differ, so one item's
    // validation data is not valid under the other's key.
    ZtPtr<ZtCryptoMethod> again = m->adjustKey(a.iv.data(), 16);
    // A new decryptor for each check, since isValid runs the validation data through the transform
    // and changes its state.
    ZtPtr<ZtDataTransform> same = again->createDecryptor(a.iv.data(), 16);
    Bytes ahead(a.stored.begin(), a.stored.begin() + 16);
    EXPECT_TRUE(a.fileMethod->isValid(same.get(), 16, ahead.data()));
    ZtPtr<ZtCryptoMethod> other = m->adjustKey(b.iv.data(), 16);
    // Uses a's IV with the key made for b, so the key is the only difference from the valid case
    // above.
    ZtPtr<ZtDataTransform> wrong = other->createDecryptor(a.iv.data(), 16);
    EXPECT_FALSE(a.fileMethod->isValid(wrong.get(), 16, ahead.data()));
}

TEST(CryptoMethod, TheMacFormWrapsAFreshKeyForEveryItem) {
    ZtPtr<CryptoMethod> m = writer(0x10001, kAes256, 256, "pw");
    Written a = writeItem(m.get(), "one", 1);
    // The ERD lies behind the 10-byte head and is 40 bytes long, so it covers offsets 10 to 49.
    const Bytes erdA = Bytes(a.record.begin() + 10, a.record.begin() + 50);
    Written b = writeItem(m.get(), "two", 2);
    const Bytes erdB = Bytes(b.record.begin() + 10, b.record.begin() + 50);
    EXPECT_EQ(ztGetLE16(a.record.data() + 8), 40u);
    EXPECT_NE(erdA, erdB);
    ZtPtr<ZtHash> mac = ztCryptoMethodOf(a.fileMethod.get())->getMAC();
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->getAlgorithmID(), 0x820Cu);
    EXPECT_EQ(readItem(a, "pw"), "one");
    EXPECT_EQ(readItem(b, "pw"), "two");
    // A changed byte of the data is caught by the MAC.
    Written c = b;
    // The trailer takes the last 38 bytes, so this hits the data: "two" is stored as 16 + 38 = 54
    // bytes and the changed byte has index 14, inside the only data block.
    c.stored[c.stored.size() - 40] ^= 1;
    // Starts as true so that the test passes only if the MAC is really found wrong or deciphering
    // fails. If readItem stopped early with "invalid", the value would stay true and the test
    // would fail.
    bool macValid = true;
    try {
        readItem(c, "pw", &macValid);
    } catch (const ZtException&) {
        macValid = false;  // or by the padding
    }
    EXPECT_FALSE(macValid);
    // A wrong passphrase does not unwrap the file key.
    EXPECT_EQ(readItem(a, "wrong"), "invalid");
}

TEST(CryptoMethod, DeriveKeyStates) {
    ZtPtr<CryptoMethod> pass = newMethod();
    pass->init(1, kAes256, 256);
    EXPECT_EQ(errorCode([&] { pass->deriveKey(nullptr, 0); }), 104u);
    EXPECT_EQ(errorCode([&] { pass->deriveKey("", 0); }), 104u);
    EXPECT_EQ(errorCode([&] { pass->adjustKey(iv16(1).data(), 16); }), 103u);  // no key yet
    EXPECT_EQ(pass->deriveKey("right", 5), 0u);
    // Once a key exists, deriveKey reports success without looking at the new passphrase, as the
    // item written next opens with "right".
    EXPECT_EQ(pass->deriveKey("other", 5), 0u);  // the key stays
    Written w = writeItem(pass.get(), "data", 4);
    EXPECT_EQ(readItem(w, "right"), "data");
    EXPECT_EQ(errorCode([&] { pass->setRecipientInfo(1, nullptr); }), 104u);
    pass->setRecipientInfo(9, nullptr);  // other kinds are ignored

    ZtPtr<CryptoMethod> either = newMethod();
    either->init(3, kAes256, 256);
    EXPECT_EQ(either->deriveKey(nullptr, 0), 7u);
    ZtPtr<cvtest::VectorCertStore> store = cvtest::VectorCertStore::create();
    either->setRecipientInfo(1, store.get());
    // Mode 3 asks for certificates first. With a store set it asks for the passphrase, even though
    // this store is empty.
    EXPECT_EQ(either->status(nullptr), 6u);
    EXPECT_EQ(either->deriveKey(nullptr, 0), 6u);
    // A store without certificates takes no key: with a passphrase the method falls back to the
    // passphrase alone, without one it needs certificates again.
    EXPECT_EQ(either->deriveKey("pw", 2), 0u);
    EXPECT_EQ(either->getFlags() & 0xFF, 1u);
    // The store that gave no recipient is dropped, and mode 3 becomes mode 1, so later records are
    // written for the passphrase alone.
    EXPECT_EQ(either->getRecipientStore(), nullptr);

    ZtPtr<CryptoMethod> certs = newMethod();
    certs->init(2, kAes256, 256);
    EXPECT_EQ(certs->deriveKey(nullptr, 0), 7u);
    certs->setRecipientInfo(1, store.get());
    // With certificates as the only way in there is nothing to fall back to. The empty store is
    // dropped and the state is 7 again.
    EXPECT_EQ(certs->deriveKey(nullptr, 0), 7u);
    EXPECT_EQ(certs->getRecipientStore(), nullptr);
}

TEST(CryptoMethod, IsValidArguments) {
    ZtPtr<CryptoMethod> m = writer(1, kAes128, 128, "pw");
    Written w = writeItem(m.get(), "x", 1);
    EXPECT_EQ(errorCode([&] { w.fileMethod->isValid(nullptr, 0, nullptr); }), 104u);
    ZtPtr<ZtDataTransform> t = w.fileMethod->createDecryptor(w.iv.data(), 16);
    // Validation data belongs to the per-file method. The master that made it has none, which is
    // an error of state (103) and not an answer of false.
    EXPECT_EQ(errorCode([&] { m->isValid(t.get(), 0, nullptr); }), 103u);  // no VData
    // Without the block read ahead the last VData block stays inside the transform.
    EXPECT_FALSE(w.fileMethod->isValid(t.get(), 0, nullptr));
}

TEST(CryptoMethod, RecordWithoutRandomDataOpensNothing) {
    // An ERD size of 0 is well formed, so load and deriveKey accept the record and the refusal
    // comes from adjustKey, with 507.
    const Bytes record =
        Rec().u16(3).u16(kAes256).u16(256).u16(1).u16(0).u32le(0).u16(16).fill(16, 7).b;
    ZtPtr<CryptoMethod> m = newMethod();
    m->load(record.data(), u32(record.size()), 0);
    m->deriveKey("pw", 2);
    EXPECT_EQ(errorCode([&] { m->adjustKey(iv16(1).data(), 16); }), 507u);
}

// Old RC2 records: a failing ERD of a key above 40 bits is tried once more under the other RC2
// id; when that fails too, the first failure is reported and the key keeps its algorithm.
TEST(CryptoMethod, Rc2RetryRestoresTheAlgorithmWhenItFails) {
    // 128 bits takes the way through the second attempt, while 40 bits is not above the limit and
    // fails at once. Both must end with the same code and the same id.
    for (u32 bits : {128u, 40u}) {
        const Bytes record = Rec()
                                 .u16(3)
                                 .u16(0x6602)
                                 .u16(bits)
                                 .u16(1)
                                 .u16(15)
                                 .fill(15, 3)  // not a whole number of blocks
                                 .u32le(0)
                                 .u16(16)
                                 .fill(16, 7)
                                 .b;
        ZtPtr<CryptoMethod> m = newMethod();
        m->load(record.data(), u32(record.size()), 0);
        m->deriveKey("pw", 2);
        EXPECT_EQ(errorCode([&] { m->adjustKey(iv16(1).data(), 16); }), 508u) << bits;
        // The second attempt runs under another id, so without putting the old one back a failed
        // adjustKey would change the method, and with it the records it saves.
        EXPECT_EQ(m->getAlgorithm()->id(), 0x6602u);
    }
}

}  // namespace

}  // namespace crypto_method_test
}  // namespace
