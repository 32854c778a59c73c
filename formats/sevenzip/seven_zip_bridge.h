// The bridge between the engine and the 7-Zip module (seven_zip_module.h): a few plain functions
// that open an archive in the module, list its items and extract them, and the small COM objects
// of our own that the module calls back. Every read, seek, write, password request and item
// result goes to the caller's ztSevenZipCallbacks; the bridge knows nothing of engine streams,
// items or listeners (the 7z reader implements the callbacks over them).
//
// Exceptions never pass through the module. Each entry point the module calls catches whatever
// the caller's callback throws, keeps it, answers the module E_ABORT for a cancel (code 4) and
// E_FAIL for anything else, and answers every later call of the same bridge call the same way;
// when the module returns, the bridge function throws the kept exception again.
//
// Threads: the module may call back on threads of its own (its multi-threaded decoders read the
// archive and write the data from worker threads). The callbacks do not depend on the thread they
// run on: the bridge holds one lock per bridge call around every callback, so the caller's code
// never runs on two threads at once, and the reference counts of the bridge's objects are atomic.
// A handle serves one bridge call at a time (calls from several threads wait for each other).
//
// Results are the module's 32-bit codes: 0 success, 1 (false), and the failures of
// seven_zip_module.h; a module result is passed on unchanged.
#pragma once

#include <string>

#include "core/zt_date.h"
#include "core/zt_types.h"
#include "formats/sevenzip/seven_zip_module.h"

// The most characters of an item's path the property record takes: room for a path of more
// components than the archive tree takes, each as long as a file system takes a name, so that
// the tree (or the disk), not the record, refuses what cannot be extracted; a longer path is
// refused as one too long, with what the record took of it.
inline constexpr u32 kSevenZipPathLimit = 1024 * 256;

// The property record of one item (ztSevenZipGetFileProperties).
struct _ztSevenZipFileProperties {
    // Which fields hold values: 0x01 attributes, 0x02 CRC, 0x04 always, 0x08 time 1, 0x10 time 2,
    // 0x20 time 3, 0x40 packed size, 0x80 size, 0x100 method, 0x200 path, 0x400 link target.
    u32 validMask;
    // DOS attributes in the low half, the Unix mode in the high half.
    u32 attributes;
    u32 crc;
    // 0x01 folder, 0x02 encrypted.
    u32 itemFlags;
    // The modification time, three times (time 3 is the one readers use).
    FILETIME time1;
    FILETIME time2;
    FILETIME time3;
    u64 packedSize;
    u64 size;
    // The module's method text, NUL-terminated, cut to 1023 characters.
    wchar_t method[1024];
    // The item's path (its own separators), cut only where the record is refused.
    std::wstring path;
    // A symbolic link's target as the archive's directory gives it (disk images with Unix
    // extensions); absent for archives that keep the target as the link's data.
    wchar_t link[1024];
};

// Valid-mask bits.
enum : u32 {
    SZ_PROP_ATTRIBUTES = 0x01,
    SZ_PROP_CRC = 0x02,
    SZ_PROP_ALWAYS = 0x04,
    SZ_PROP_TIME1 = 0x08,
    SZ_PROP_TIME2 = 0x10,
    SZ_PROP_TIME3 = 0x20,
    SZ_PROP_PACKED_SIZE = 0x40,
    SZ_PROP_SIZE = 0x80,
    SZ_PROP_METHOD = 0x100,
    SZ_PROP_PATH = 0x200,
    SZ_PROP_LINK = 0x400,
};
// Item flags.
enum : u32 {
    SZ_ITEM_FOLDER = 0x01,
    SZ_ITEM_ENCRYPTED = 0x02,
};
// The module's result for one extracted item (setOperationResult).
enum : int {
    SZ_RESULT_OK = 0,
    SZ_RESULT_UNSUPPORTED_METHOD = 1,
    SZ_RESULT_DATA_ERROR = 2,
    SZ_RESULT_CRC_ERROR = 3,
    SZ_RESULT_WRONG_PASSWORD = 9,
};

// What the caller of the bridge implements. The functions and user values of getReadBuf,
// getSeekBuf and getWriteBuf are taken once per object the module asks for; each may throw.
class ztSevenZipCallbacks {
public:
    // Bytes read into `data` (0 at the end).
    using ReadFunction = u32 (*)(void* data, u32 size, void* user);
    // origin 0 start, 1 current, 2 end; the new position goes to `position` when given.
    using SeekFunction = void (*)(i64 offset, u32 origin, u64* position, void* user);
    // Bytes written (all of them, or it throws).
    using WriteFunction = u32 (*)(const void* data, u32 size, void* user);

    // Writes the password into `buffer` (NUL-terminated, at most `size` characters) and answers
    // 0; any other answer goes to the module as the result of its request.
    virtual SevenZipResult getPassword(wchar_t* buffer, unsigned long size) = 0;
    // The module's result for the item just extracted; the answer goes to the module.
    virtual SevenZipResult setOperationResult(int result) = 0;
    // The module is about to extract item `index`: 0 gives it the data stream (getWriteBuf is
    // asked next), 1 skips the item, anything else goes to the module.
    virtual SevenZipResult setStream(unsigned index, int mode) = 0;
    virtual unsigned getCount() = 0;
    virtual ReadFunction getReadBuf(void** user) = 0;
    virtual SeekFunction getSeekBuf(void** user) = 0;
    // A null user value: no stream is given (the module gets no data stream for the item).
    virtual WriteFunction getWriteBuf(void** user) = 0;

protected:
    ~ztSevenZipCallbacks() = default;
};

// Makes a handle over the loaded module (SevenZipModule::get). Null `handle`: E_INVALIDARG. When
// the module cannot be loaded the answer is E_FAIL and `*handle` stays null.
SevenZipResult ztSevenZipInit(void** handle);
// Opens the archive (read through `callbacks`) with the handler of archive type `type` (21 7z,
// 22 HFS, 23 ISO 9660, 24 UDF) and answers its item count. The archive object stays in the handle
// (also after a failed open) until the next load or the release; the read and seek functions stay
// in use for every later call. Another type: E_FAIL. Throws what a callback threw.
SevenZipResult ztSevenZipLoadDirectory(void* handle, unsigned* count, unsigned type,
                                       ztSevenZipCallbacks* callbacks);
// Fills the property record of item `index`; E_INVALIDARG when the module gives no path for the
// item or one longer than the record takes (what it took is in the record). A path the module
// does not give as a property (its 7z handler gives none of 16 384 characters or more) is read as
// the archive keeps it, where the handler gives its raw properties.
SevenZipResult ztSevenZipGetFileProperties(void* handle, unsigned index,
                                           _ztSevenZipFileProperties* record);
// Extracts the items `indices` (ascending; null: every item). Throws what a callback threw.
SevenZipResult ztSevenZipExtract(void* handle, const u32* indices, u32 count,
                                 ztSevenZipCallbacks* callbacks);
// Extracts item `index` alone. Throws what a callback threw.
SevenZipResult ztSevenZipExtractStream(void* handle, unsigned index,
                                       ztSevenZipCallbacks* callbacks);
// Releases the archive object and frees the handle; `*handle` becomes null. The module stays
// loaded.
void ztSevenZipRelease(void** handle) noexcept;
