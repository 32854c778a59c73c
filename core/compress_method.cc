/*
 * Keeps a compression method, its level and its options in three bytes and converts between the
 * level callers use and the code that is held. levelCodeFor encodes and getLevel decodes, while
 * PPMd's top code bit carries an option that setOptions and getOptions translate. The constructor
 * and the static look-ups share one table through infoOf. save writes the held bytes as they are;
 * load decodes them and goes through setMethod, so a record passes the same rules as a caller's
 * values.
 */
#include "core/compress_method.h"

namespace {

// defaultLevelCode is in the held form, not the one getLevel answers: 4 stands for a 4096-byte
// Implode dictionary.
struct MethodInfo {
    u32 id;
    const wchar_t* name;
    u16 version;
    u32 capabilities;
    u8 defaultLevelCode;
};

const MethodInfo kMethods[] = {
    {0, L"Store", 10, 0, 0},       {1, L"Shrunk", 0, 0, 0},           {2, L"Reduce", 0, 0, 0},
    {3, L"Reduce", 0, 0, 0},       {4, L"Reduce", 0, 0, 0},           {5, L"Reduce", 0, 0, 0},
    {6, L"Implode", 10, 0x2, 4},   {7, L"Tokenize", 0, 0, 0},         {8, L"Deflate", 20, 0xF, 5},
    {9, L"Deflate64", 21, 0xF, 5}, {10, L"Norl Implode", 25, 0xF, 4}, {12, L"BZip2", 46, 0xF, 9},
    {14, L"LZMA", 63, 0x3, 0},     {16, L"IBMCMPSC", 64, 0, 0},       {97, L"WavPack", 63, 0, 0},
    {98, L"PPMd", 63, 0x3, 16},
};
const MethodInfo kUnknown = {0xFFFFFFFF, L"Unknown", 0, 0, 0};

// Compares the whole 32-bit id. Ids without a row, such as 11 or 255, end at kUnknown, so the
// reference is valid for any id.
const MethodInfo& infoOf(u32 id) noexcept {
    for (const MethodInfo& m : kMethods) {
        if (m.id == id) return m;
    }
    return kUnknown;
}

bool isImplode(u8 method) {
    return method == ZT_COMPRESS_IMPLODE || method == ZT_COMPRESS_NORL_IMPLODE;
}

}  // namespace

// The table is asked for the truncated id, the same one that is stored: 0x10000 is held as method
// 0 with Store's code 0, though the static look-ups answer "Unknown" for it.
ZtCompressMethod::ZtCompressMethod(ZT_COMPRESS_METHOD id) noexcept
    : method_(static_cast<u8>(id)), levelCode_(infoOf(static_cast<u8>(id)).defaultLevelCode) {}

// The Implode mask limits the result to 63 * 1024 = 64512, which fits 16 bits even for a code that
// setMethodID carried over from another method. The PPMd mask hides the option flag: code 0x90
// answers order 16.
u16 ZtCompressMethod::getLevel() const noexcept {
    if (isImplode(method_)) return static_cast<u16>((levelCode_ & 0x3F) * 1024);
    if (method_ == ZT_COMPRESS_PPMD) return levelCode_ & 0x7F;
    return levelCode_;
}

// Levels out of range are mapped, not refused. Zero gives 5 for Deflate, 9 for BZip2 and 16 for
// PPMd, and an Implode size other than 1024 or 2048 becomes 4096, held as 4.
u8 ZtCompressMethod::levelCodeFor(u8 method, u16 level) noexcept {
    switch (method) {
        case ZT_COMPRESS_STORE: return 0;
        case ZT_COMPRESS_IMPLODE:
        case ZT_COMPRESS_NORL_IMPLODE:
            if (level != 1024 && level != 2048) level = 4096;
            return static_cast<u8>(level / 1024);
        case ZT_COMPRESS_DEFLATE:
        case ZT_COMPRESS_DEFLATE64: return level == 0 ? 5 : static_cast<u8>(level > 9 ? 9 : level);
        case ZT_COMPRESS_BZIP2: return level == 0 ? 9 : static_cast<u8>(level > 9 ? 9 : level);
        case ZT_COMPRESS_PPMD:
            if (level == 0) return 16;
            if (level == 1) return 2;
            return static_cast<u8>(level > 16 ? 16 : level);
        default: return static_cast<u8>(level);
    }
}

void ZtCompressMethod::setLevel(u16 level) noexcept { levelCode_ = levelCodeFor(method_, level); }

u16 ZtCompressMethod::getOptions() const noexcept {
    if (method_ == ZT_COMPRESS_PPMD && (levelCode_ & kPpmdOptionFlag))
        return static_cast<u16>(options_ | 0x100);
    return options_;
}

void ZtCompressMethod::setOptions(u16 value) noexcept {
    if (method_ == ZT_COMPRESS_PPMD) {
        // The option moves into the level code and the low bits are dropped, so 0x105 reads back
        // as 0x100.
        if (value >= 256) {
            options_ = 0;
            levelCode_ |= kPpmdOptionFlag;
        } else {
            options_ = static_cast<u8>(value);
            levelCode_ &= static_cast<u8>(~kPpmdOptionFlag);
        }
        return;
    }
    options_ = static_cast<u8>(value);
}

// The order matters: setLevel works by the new method's rules and replaces the whole level code,
// PPMd's flag included, so setOptions has to come last to set that flag.
void ZtCompressMethod::setMethod(ZT_COMPRESS_METHOD id, u16 level, u16 options) noexcept {
    method_ = static_cast<u8>(id);
    setLevel(level);
    setOptions(options);
}

const wchar_t* ZtCompressMethod::getName(ZT_COMPRESS_METHOD id) noexcept { return infoOf(id).name; }
u16 ZtCompressMethod::getVersion(ZT_COMPRESS_METHOD id) noexcept { return infoOf(id).version; }
u32 ZtCompressMethod::getCapabilities(ZT_COMPRESS_METHOD id) noexcept {
    return infoOf(id).capabilities;
}

u32 ZtCompressMethod::sizeMax(u32) const { return 6; }

u32 ZtCompressMethod::save(void* out, u32 size, u32) const {
    ztPersistCheckSave(out, size, sizeMax(0));
    u8* p = static_cast<u8*>(out);
    ztPutLE16(p, method_);
    ztPutLE16(p + 2, levelCode_);
    ztPutLE16(p + 4, options_);
    return 6;
}

u32 ZtCompressMethod::load(const void* record, u32 size, u32) {
    ztPersistCheckLoad(record, size);
    u32 left = size;
    u16 method = 0, level = 0, options = 0;
    const u8* p = static_cast<const u8*>(record);
    p = ztLoadVerifyUINT16(p, left, method);
    p = ztLoadVerifyUINT16(p, left, level);
    ztLoadVerifyUINT16(p, left, options);
    // The record holds the level code; setMethod expects the level and options as getLevel and
    // getOptions answer them. Turning the code back into that form first makes load the inverse
    // of save for every record the setters make (a 1 or 2 KiB Implode dictionary stays, PPMd's
    // option value 256 comes back from the flag bit), while a stored value outside the method's
    // range is normalised by the setters' rules.
    const u8 id = static_cast<u8>(method);
    if (isImplode(id)) {
        // Code 2 becomes 2048 and is encoded as 2 again; handed on unchanged, it would come out of
        // setLevel as 4096. Values above 0xFF do not fit a code and go on as levels.
        if (level <= 0xFF) level = static_cast<u16>((level & 0x3F) * 1024);
    } else if (id == ZT_COMPRESS_PPMD) {
        if (level <= 0xFF) {
            // Code 0x88 with options 0 becomes order 8 and options 0x100, from which setMethod
            // builds 0x88 again. The flag must be read before the mask below removes it.
            if ((level & kPpmdOptionFlag) && options <= 0xFF)
                options = static_cast<u16>(options | 0x100);
            level &= 0x7F;
        }
    }
    setMethod(ZT_COMPRESS_METHOD(id), level, options);
    return 6;
}
