// ZtCompressMethod: the small value that names how an item is compressed: a ZIP compression method
// id with a level and an option value. Item and archive options, compress filters and profiles,
// the ZIP writer and the session's table of offered methods hold it by value. It also answers,
// per method, the display name, the version needed to extract and the capability bits, and it
// persists itself as a fixed 6-byte record. It compresses nothing itself.
//
// The level is held in a per-method code: the dictionary size in KiB for the Implode methods (6,
// 10), the model order plus an option flag bit for PPMd (98), the level itself for the others.
#pragma once

#include "core/zt_persist.h"
#include "core/zt_types.h"

// ZIP compression method ids. 0x10000 (Unix compress) is known to the stream factory only; a
// record keeps the low 8 bits of any id.
enum ZT_COMPRESS_METHOD : u32 {
    ZT_COMPRESS_STORE = 0,
    ZT_COMPRESS_SHRUNK = 1,
    ZT_COMPRESS_REDUCE1 = 2,
    ZT_COMPRESS_REDUCE2 = 3,
    ZT_COMPRESS_REDUCE3 = 4,
    ZT_COMPRESS_REDUCE4 = 5,
    ZT_COMPRESS_IMPLODE = 6,
    ZT_COMPRESS_TOKENIZE = 7,
    ZT_COMPRESS_DEFLATE = 8,
    ZT_COMPRESS_DEFLATE64 = 9,
    ZT_COMPRESS_NORL_IMPLODE = 10,
    ZT_COMPRESS_BZIP2 = 12,
    ZT_COMPRESS_LZMA = 14,
    ZT_COMPRESS_IBM_CMPSC = 16,
    ZT_COMPRESS_WAVPACK = 97,
    ZT_COMPRESS_PPMD = 98,
    ZT_COMPRESS_END = 255,  // ends the session's method table
    ZT_COMPRESS_UNIX_COMPRESS = 0x10000,
};

// Capability bits of getCapabilities.
enum ZT_COMPRESS_CAPS : u32 {
    ZT_COMPRESS_CAP_COMPRESS = 0x1,  // the engine can compress with it
    ZT_COMPRESS_CAP_OFFERED = 0x2,   // offered at all (Implode only for extraction)
    ZT_COMPRESS_CAP_CENTRAL = 0x4,   // may compress a ZIP central directory
    ZT_COMPRESS_CAP_DEFLATE_LIKE = 0x8,
};

class ZtCompressMethod : public ZtPersistMemory {
public:
    // Deflate, level 5, options 0.
    ZtCompressMethod() noexcept = default;
    // The method with its default level, options 0.
    explicit ZtCompressMethod(ZT_COMPRESS_METHOD id) noexcept;
    ZtCompressMethod(const ZtCompressMethod&) = default;
    ZtCompressMethod& operator=(const ZtCompressMethod&) = default;
    ~ZtCompressMethod() override = default;

    ZT_COMPRESS_METHOD getMethodID() const noexcept { return ZT_COMPRESS_METHOD(method_); }
    // Keeps the level code and options, which are then read in the new method's encoding.
    void setMethodID(ZT_COMPRESS_METHOD id) noexcept { method_ = static_cast<u8>(id); }
    // Bytes for the Implode methods (1024, 2048, 4096), the order for PPMd, else the level.
    u16 getLevel() const noexcept;
    // Normalises `level` by the current method's rules and replaces the level code.
    void setLevel(u16 level) noexcept;
    // PPMd answers 0x100 when its option flag is set.
    u16 getOptions() const noexcept;
    // PPMd: 256 or more stores the option flag; others keep the low 8 bits.
    void setOptions(u16 value) noexcept;
    // The id, then the level and the options by the rules of setLevel and setOptions.
    void setMethod(ZT_COMPRESS_METHOD id, u16 level, u16 options) noexcept;

    const wchar_t* getName() const noexcept { return getName(getMethodID()); }
    u16 getVersion() const noexcept { return getVersion(getMethodID()); }
    u32 getCapabilities() const noexcept { return getCapabilities(getMethodID()); }
    // Table look-ups on the full 32-bit id ("Unknown", 0 and 0 beyond the table).
    static const wchar_t* getName(ZT_COMPRESS_METHOD id) noexcept;
    static u16 getVersion(ZT_COMPRESS_METHOD id) noexcept;
    static u32 getCapabilities(ZT_COMPRESS_METHOD id) noexcept;

    // The record: three little-endian u16, the method id, the level code as held and the options
    // byte. load applies them through setMethod, so every record the setters make reads back
    // equal; a size below 6 throws 104, a null record or size 0 102.
    u32 sizeMax(u32 form = 0) const override;
    u32 load(const void* record, u32 size, u32 form = 0) override;
    u32 save(void* out, u32 size, u32 form = 0) const override;

    bool operator==(const ZtCompressMethod& other) const noexcept {
        return method_ == other.method_ && levelCode_ == other.levelCode_ &&
               options_ == other.options_;
    }
    bool operator!=(const ZtCompressMethod& other) const noexcept { return !(*this == other); }

private:
    static constexpr u8 kPpmdOptionFlag = 0x80;
    static u8 levelCodeFor(u8 method, u16 level) noexcept;

    u8 method_ = ZT_COMPRESS_DEFLATE;
    u8 levelCode_ = 5;
    u8 options_ = 0;
};
