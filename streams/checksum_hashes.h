// The four checksums behind ZtHash: CRC-32 (ZIP), CRC-16 (reflected 0xA001), CRC-24 (OpenPGP
// armour) and Adler-32. They need no crypto provider and have no states: getHashValue never
// changes them and calculate may go on after it.
#pragma once

#include "api/zt_hash.h"
#include "core/zt_obj_base.h"

// The ZIP CRC-32 through zlib. The value held is always the finished CRC.
class Crc32Hash : public ZtObjectImpl<ZtHash> {
public:
    static ZtPtr<Crc32Hash> create();

    ZtObject* getInterface(u32 id) override;
    u32 getAlgorithmID() override { return ZT_HASH_CRC32; }
    // A null data pointer returns the value to 0 (zlib's rule).
    void calculate(const void* data, u32 length) override;
    // 4 bytes, least significant first.
    void getHashValue(ZtBuffer& value) override;
    void setHashValue(const void* value, u32 length) override;
    void reset() override { value_ = 0; }

private:
    u32 value_ = 0;
};

// Reflected CRC-16 without inversion; type 3 (polynomial 0xA001) is the only type.
class Crc16Hash : public ZtObjectImpl<ZtHash> {
public:
    // Type other than 3: 104.
    static ZtPtr<Crc16Hash> create(u16 type);
    explicit Crc16Hash(u16 type);

    ZtObject* getInterface(u32 id) override;
    u32 getAlgorithmID() override { return type_; }
    void calculate(const void* data, u32 length) override;
    // 2 bytes, least significant first.
    void getHashValue(ZtBuffer& value) override;
    void setHashValue(const void* value, u32 length) override;
    void reset() override { value_ = 0; }
    void makeTable();

private:
    u16 type_;
    u16 table_[256];
    u16 value_ = 0;
};

// The OpenPGP CRC-24 (initial value 0xB704CE, polynomial 0x1864CFB).
class Crc24Hash : public ZtObjectImpl<ZtHash> {
public:
    static ZtPtr<Crc24Hash> create();

    ZtObject* getInterface(u32 id) override;
    u32 getAlgorithmID() override { return ZT_HASH_CRC24; }
    void calculate(const void* data, u32 length) override;
    // 3 bytes, most significant first.
    void getHashValue(ZtBuffer& value) override;
    void setHashValue(const void* value, u32 length) override;
    void reset() override { value_ = kInitial; }

private:
    static constexpr u32 kInitial = 0xB704CE;
    u32 value_ = kInitial;
};

// Adler-32: sum B in the high 16 bits, sum A in the low 16 bits.
class Adler32Hash : public ZtObjectImpl<ZtHash> {
public:
    static ZtPtr<Adler32Hash> create();

    ZtObject* getInterface(u32 id) override;
    u32 getAlgorithmID() override { return ZT_HASH_ADLER32; }
    void calculate(const void* data, u32 length) override;
    // 4 bytes, most significant first.
    void getHashValue(ZtBuffer& value) override;
    void setHashValue(const void* value, u32 length) override;
    void reset() override { value_ = 1; }

private:
    u32 value_ = 1;
};
