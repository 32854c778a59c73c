/*
 * Four running checksums behind the engine's hash interface. Each object carries its state in
 * value_ between calls to calculate, so data may come in pieces, and a value saved with
 * getHashValue can be put back with setHashValue to carry on from there. The stored byte order
 * differs: CRC-32 and CRC-16 put the low byte first, CRC-24 and Adler-32 the high byte.
 */
#include "streams/checksum_hashes.h"

#include <zlib.h>

#include "core/zt_persist.h"

namespace {

ZtObject* answerHash(ZtHash* self, u32 id) { return id == ZT_IID_HASH ? self : nullptr; }

// Runs before the setters read or store anything, so a refused value leaves the checksum as it
// was.
void checkValueLength(const void* value, u32 length, u32 expected) {
    if (!value) throw ZtException(ZT_E_NO_OBJECT);
    if (length != expected) throw ZtException(ZT_E_BAD_ARGUMENT);
}

}  // namespace

// ---- CRC-32 -------------------------------------------------------------------------------------

ZtPtr<Crc32Hash> Crc32Hash::create() { return ZtPtr<Crc32Hash>(ztNew<Crc32Hash>()); }

ZtObject* Crc32Hash::getInterface(u32 id) { return answerHash(this, id); }

void Crc32Hash::calculate(const void* data, u32 length) {
    // Null data starts the checksum over at 0; the other three classes ignore null.
    if (!data) {
        value_ = 0;
        return;
    }
    // zlib's crc32 does the inversion before and after by itself, so value_ is a finished CRC
    // after every call and can be passed in again as it is. The text "123456789" gives 0xCBF43926
    // however it is split.
    value_ = static_cast<u32>(crc32(value_, static_cast<const Bytef*>(data), length));
}

void Crc32Hash::getHashValue(ZtBuffer& value) {
    u8 bytes[4];
    ztPutLE32(bytes, value_);
    value.assign(bytes, 4);
}

void Crc32Hash::setHashValue(const void* value, u32 length) {
    checkValueLength(value, length, 4);
    value_ = ztGetLE32(static_cast<const u8*>(value));
}

// ---- CRC-16 -------------------------------------------------------------------------------------

ZtPtr<Crc16Hash> Crc16Hash::create(u16 type) {
    if (type != ZT_HASH_CRC16) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<Crc16Hash>(ztNew<Crc16Hash>(type));
}

Crc16Hash::Crc16Hash(u16 type) : type_(type) {
    makeTable();
    reset();
}

// Builds the table for a CRC that takes the lowest bit first, which is why the entries shift right
// and the polynomial is in its bit-reversed form. Entry 1 goes through 0xA001, 0xF001 and so on to
// 0xC0C1 after eight steps.
void Crc16Hash::makeTable() {
    const u16 polynomial = 0xA001;
    for (u32 i = 0; i < 256; ++i) {
        u16 entry = static_cast<u16>(i);
        for (int bit = 0; bit < 8; ++bit) {
            entry = (entry & 1) ? static_cast<u16>((entry >> 1) ^ polynomial)
                                : static_cast<u16>(entry >> 1);
        }
        table_[i] = entry;
    }
}

ZtObject* Crc16Hash::getInterface(u32 id) { return answerHash(this, id); }

void Crc16Hash::calculate(const void* data, u32 length) {
    if (!data) return;
    const u8* p = static_cast<const u8*>(data);
    u16 v = value_;
    // The low byte of the state, combined with the data byte, picks the entry that replaces eight
    // single-bit steps. With a state of 0, the byte 1 gives table_[1], 0xC0C1.
    for (u32 i = 0; i < length; ++i) v = static_cast<u16>((v >> 8) ^ table_[(v ^ p[i]) & 0xFF]);
    value_ = v;
}

void Crc16Hash::getHashValue(ZtBuffer& value) {
    u8 bytes[2];
    ztPutLE16(bytes, value_);
    value.assign(bytes, 2);
}

void Crc16Hash::setHashValue(const void* value, u32 length) {
    checkValueLength(value, length, 2);
    value_ = ztGetLE16(static_cast<const u8*>(value));
}

// ---- CRC-24 -------------------------------------------------------------------------------------

ZtPtr<Crc24Hash> Crc24Hash::create() { return ZtPtr<Crc24Hash>(ztNew<Crc24Hash>()); }

ZtObject* Crc24Hash::getInterface(u32 id) { return answerHash(this, id); }

// Works bit by bit from the highest bit, without a table. The polynomial includes bit 24, so the
// XOR also clears the bit just shifted out: 0x800000 becomes 0x1000000, then 0x864CFB.
void Crc24Hash::calculate(const void* data, u32 length) {
    if (!data) return;
    const u8* p = static_cast<const u8*>(data);
    u32 v = value_;
    for (u32 i = 0; i < length; ++i) {
        v ^= u32(p[i]) << 16;
        for (int bit = 0; bit < 8; ++bit) {
            v <<= 1;
            if (v & 0x1000000) v ^= 0x1864CFB;
        }
    }
    value_ = v & 0xFFFFFF;
}

void Crc24Hash::getHashValue(ZtBuffer& value) {
    const u8 bytes[3] = {static_cast<u8>(value_ >> 16), static_cast<u8>(value_ >> 8),
                         static_cast<u8>(value_)};
    value.assign(bytes, 3);
}

void Crc24Hash::setHashValue(const void* value, u32 length) {
    checkValueLength(value, length, 3);
    const u8* p = static_cast<const u8*>(value);
    value_ = (u32(p[0]) << 16) | (u32(p[1]) << 8) | p[2];
}

// ---- Adler-32 -----------------------------------------------------------------------------------

ZtPtr<Adler32Hash> Adler32Hash::create() { return ZtPtr<Adler32Hash>(ztNew<Adler32Hash>()); }

ZtObject* Adler32Hash::getInterface(u32 id) { return answerHash(this, id); }

void Adler32Hash::calculate(const void* data, u32 length) {
    // zlib's adler32 computes exactly the RFC 1950 sums; only its null-pointer rule (back to 1)
    // differs from ours (unchanged), so null is caught here.
    if (!data || length == 0) return;
    value_ = static_cast<u32>(adler32(value_, static_cast<const Bytef*>(data), length));
}

// The high byte goes first, as in the trailer of a zlib stream: the text "abc" has the value
// 0x024D0127, stored as 02 4D 01 27.
void Adler32Hash::getHashValue(ZtBuffer& value) {
    u8 bytes[4];
    ztPutBE32(bytes, value_);
    value.assign(bytes, 4);
}

void Adler32Hash::setHashValue(const void* value, u32 length) {
    checkValueLength(value, length, 4);
    value_ = ztGetBE32(static_cast<const u8*>(value));
}
