// SevenZipModule: the 7-Zip archive-handler module, a shared library outside the program that
// reads 7z archives and HFS, ISO 9660 and UDF images for us. It is loaded once per process, at
// first use, from the absolute path fixed when the program is built (never from a path a user
// or the environment could change), and stays loaded.
//
// Nothing of the module's own project is used: the types below are declared from what our
// callers pass and get, and the layout of its objects' method tables is chosen by what the module
// reports of itself. Property 0 of its "GetModuleProp" names the interface type: 0, the method
// tables start with QueryInterface, AddRef and Release; 1, two destructor slots follow Release.
// Any other answer, or a missing export, and the module is not used (the reader reports 103).
//
// On this platform wchar_t is 4 bytes, as the module's strings are; a property value is 16 bytes:
// a 16-bit kind, three reserved 16-bit words and an 8-byte value.
#pragma once

#include <string>
#include <vector>

#include "core/zt_date.h"
#include "core/zt_types.h"

// A class or interface id as the module lays it out.
struct SevenZipGuid {
    u32 data1;
    u16 data2;
    u16 data3;
    u8 data4[8];
};

inline bool operator==(const SevenZipGuid& a, const SevenZipGuid& b) noexcept {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
    for (int i = 0; i < 8; ++i) {
        if (a.data4[i] != b.data4[i]) return false;
    }
    return true;
}

// Kinds of property values.
enum SevenZipValueKind : u16 {
    SZ_VALUE_EMPTY = 0,
    SZ_VALUE_TEXT = 8,  // a module string (length-prefixed, NUL-terminated wide text)
    SZ_VALUE_BOOL = 11,
    SZ_VALUE_U32 = 19,
    SZ_VALUE_U64 = 21,
    SZ_VALUE_FILETIME = 64,
};

struct SevenZipValue {
    u16 kind = SZ_VALUE_EMPTY;
    u16 reserved1 = 0;
    u16 reserved2 = 0;
    u16 reserved3 = 0;
    union {
        u64 u64Value = 0;
        u32 u32Value;
        i16 boolValue;  // true is all ones
        wchar_t* text;
        struct {
            u32 low;
            u32 high;
        } time;  // a FILETIME
    };
};
static_assert(sizeof(SevenZipValue) == 16, "the module's property value is 16 bytes");
static_assert(sizeof(wchar_t) == 4, "the module's strings have 4-byte characters");

// The module's result codes (32-bit).
using SevenZipResult = i32;
inline constexpr SevenZipResult SZ_OK = 0;
inline constexpr SevenZipResult SZ_FALSE = 1;
inline constexpr SevenZipResult SZ_E_NOINTERFACE = static_cast<SevenZipResult>(0x80004002u);
inline constexpr SevenZipResult SZ_E_ABORT = static_cast<SevenZipResult>(0x80004004u);
inline constexpr SevenZipResult SZ_E_FAIL = static_cast<SevenZipResult>(0x80004005u);
inline constexpr SevenZipResult SZ_E_OUTOFMEMORY = static_cast<SevenZipResult>(0x8007000Eu);
inline constexpr SevenZipResult SZ_E_INVALIDARG = static_cast<SevenZipResult>(0x80070057u);
// Answered for a password request in FIPS mode.
inline constexpr SevenZipResult SZ_E_FIPS = static_cast<SevenZipResult>(0x80280036u);

class SevenZipModule {
public:
    // A plain method slot; each is cast to its own signature where it is called or filled in.
    using Slot = void (*)();

    using CreateObjectFn = SevenZipResult (*)(const SevenZipGuid* classId,
                                              const SevenZipGuid* interfaceId, void** object);
    using SysAllocStringFn = wchar_t* (*)(const wchar_t* text);
    using SysStringLenFn = u32 (*)(const wchar_t* text);
    using VariantClearFn = SevenZipResult (*)(SevenZipValue* value);
    using GetModulePropFn = SevenZipResult (*)(u32 property, SevenZipValue* value);
    using GetNumberOfFormatsFn = SevenZipResult (*)(u32* count);
    using GetHandlerPropertyFn = SevenZipResult (*)(u32 format, u32 property, SevenZipValue* value);

    // The loaded module, loading it on the first call; null when it cannot be loaded or fails its
    // checks (the next call tries again). Safe from any thread.
    static const SevenZipModule* get() noexcept;
    // The file loaded: the build's path, or the one a test put in its place.
    static std::string path();
    // For tests only: loads `path` (an absolute path; null puts the build's path back) from the
    // next get() on. Not synchronised with running readers.
    static void setPathForTests(const char* path);

    u32 interfaceType() const noexcept { return interfaceType_; }
    // The module's version as it reports it (major << 16 | minor).
    u32 version() const noexcept { return version_; }
    // The slots of the table of a module object, or of one of ours, before its first own method:
    // QueryInterface, AddRef, Release and the destructor slots of the interface type.
    u32 baseSlots() const noexcept { return interfaceType_ == 1 ? 5 : 3; }

    // Calls method `index` (counted after the base slots) of the module object `object`.
    template <class Result, class... Args>
    Result call(void* object, u32 index, Args... args) const {
        Slot* table = *static_cast<Slot**>(object);
        using Method = Result (*)(void*, Args...);
        return reinterpret_cast<Method>(table[baseSlots() + index])(object, args...);
    }
    // Release of a module object (slot 2 in both layouts).
    void release(void* object) const noexcept;

    CreateObjectFn createObject = nullptr;
    SysAllocStringFn sysAllocString = nullptr;
    VariantClearFn variantClear = nullptr;
    SysStringLenFn sysStringLen = nullptr;  // optional: bounds the strings the module gives

    // The class ids of the module's archive handlers, in its order, with their names; empty when
    // the module does not enumerate them.
    struct Format {
        std::wstring name;
        SevenZipGuid classId;
    };
    std::vector<Format> formats() const;

private:
    void* library_ = nullptr;
    u32 interfaceType_ = 0;
    u32 version_ = 0;
    GetNumberOfFormatsFn getNumberOfFormats_ = nullptr;
    GetHandlerPropertyFn getHandlerProperty_ = nullptr;

    static SevenZipModule* load(const std::string& path) noexcept;
};

// Copies a module string into `out` (at most `size` characters including the final NUL, which is
// always written); the module's own length bounds the copy when it reports one. The module's
// UTF-16 pairs become one character each (half a pair alone U+FFFD), and a byte that an archive
// kept as U+EF80..U+EFFF (a name that was not UTF-8) becomes U+DC80..U+DCFF, the same byte in the
// file-system form.
void ztSevenZipCopyText(const SevenZipModule& module, const wchar_t* text, wchar_t* out, u32 size);
// Appends a module string to `out` as ztSevenZipCopyText copies it, up to `limit` characters of
// `out`; false when characters were left over.
bool ztSevenZipAppendText(const SevenZipModule& module, const wchar_t* text, std::wstring& out,
                          size_t limit);
// The same for the `count` UTF-16 units at `units` (the module's raw text), up to a 0 unit.
bool ztSevenZipAppendUnits(const u16* units, size_t count, std::wstring& out, size_t limit);
