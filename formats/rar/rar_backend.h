// RarBackend: the library the RAR reader (RarExtractArchive) reads archives through, as a small
// adapter shaped like the calls the reader makes: open an archive by its file name in list or
// extract mode, set the callback, read the next header, skip the entry or read its data, close.
// While a call runs, the back end calls the callback on the calling thread to ask for a volume it
// cannot find, to tell which volume it opened, and to ask for a password; the reader's callback
// answers from the context's listeners.
//
// Three back ends exist: RarUnrarBackend (formats/rar/rar_unrar_backend.h), over the UnRAR
// library; RarHelperBackend (formats/rar/rar_helper_backend.h), which the format row uses: the
// same adapter run in a helper process of its own per handle, so that the library never runs in
// the program; and the tests' scripted one, which drives every request and failure on cue.
//
// Names handed through the callback are bytes in the file-system form (code page 0); the buffers
// they come in are writable and RAR_VOLUME_NAME_SIZE or `p2` bytes long, and what is written back
// ends with a 0 byte inside them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/zt_types.h"

// Open modes.
enum RAR_OPEN_MODE : u32 {
    RAR_OM_LIST = 0,
    RAR_OM_EXTRACT = 1,
};

// What the calls answer: 0, or the library's codes.
enum RAR_RESULT : int {
    RAR_SUCCESS = 0,
    RAR_END_ARCHIVE = 10,
    RAR_NO_MEMORY = 11,
    RAR_BAD_DATA = 12,  // also what a wrong password gives
    RAR_BAD_ARCHIVE = 13,
    RAR_UNKNOWN_FORMAT = 14,
    RAR_EOPEN = 15,
    RAR_ECREATE = 16,
    RAR_ECLOSE = 17,
    RAR_EREAD = 18,
    RAR_EWRITE = 19,
    RAR_SMALL_BUF = 20,
    RAR_UNKNOWN = 21,
    RAR_MISSING_PASSWORD = 22,  // encrypted headers or data and no password given
    RAR_EREFERENCE = 23,        // a file copy whose source entry cannot be read
    RAR_BAD_PASSWORD = 24,      // the password does not match the archive's check value
    // A back end that cannot decrypt: an encrypted entry, or an archive whose headers are
    // encrypted.
    RAR_ENCRYPTION_UNSUPPORTED = 100,
    // The library's process ended or stopped answering while it read the archive: the library
    // could not read it. The handle answers nothing else from then on.
    RAR_LIBRARY_FAILED = 101,
};

// Operations of processFile.
enum RAR_OPERATION : int {
    RAR_SKIP = 0,
    // The entry's data is read next, through readData.
    RAR_EXTRACT = 2,
};

// Header flags (RarHeaderData::flags).
inline constexpr u32 RAR_HDF_SPLIT_BEFORE = 0x01;  // continued from the previous volume
inline constexpr u32 RAR_HDF_SPLIT_AFTER = 0x02;   // continues in the next volume
inline constexpr u32 RAR_HDF_ENCRYPTED = 0x04;
inline constexpr u32 RAR_HDF_SOLID = 0x10;
inline constexpr u32 RAR_HDF_DIRECTORY = 0x20;

// Host systems (RarHeaderData::hostOS).
enum RAR_HOST_OS : u32 {
    RAR_HOST_MSDOS = 0,
    RAR_HOST_OS2 = 1,
    RAR_HOST_WIN32 = 2,
    RAR_HOST_UNIX = 3,
    RAR_HOST_MACOS = 4,
};

// Kinds of redirection (RarHeaderData::redirType).
enum RAR_REDIR_TYPE : u32 {
    RAR_REDIR_NONE = 0,
    RAR_REDIR_UNIX_SYMLINK = 1,
    RAR_REDIR_WIN_SYMLINK = 2,
    RAR_REDIR_JUNCTION = 3,
    RAR_REDIR_HARD_LINK = 4,
    RAR_REDIR_FILE_COPY = 5,
};

// Kinds of checksum (RarHeaderData::hashType).
enum RAR_HASH_TYPE : u32 {
    RAR_HASH_NONE = 0,
    RAR_HASH_CRC32 = 1,
};

// Callback messages.
enum RAR_CALLBACK_MESSAGE : u32 {
    // p1: a volume's name in a writable buffer of RAR_VOLUME_NAME_SIZE bytes; p2: RAR_VOL_ASK (the
    // volume cannot be found: answer 0 after writing the name to try instead, -1 to give up) or
    // RAR_VOL_NOTIFY (the volume was opened).
    RAR_CHANGE_VOLUME = 0,
    // p1: data, p2: its length (the library's way to hand data over; answered 0).
    RAR_PROCESS_DATA = 1,
    // p1: a buffer for the password, p2: its size. Answer 0 with the password (or nothing) in the
    // buffer, or -1 to stop.
    RAR_NEED_PASSWORD = 2,
};
inline constexpr intptr_t RAR_VOL_ASK = 0;
inline constexpr intptr_t RAR_VOL_NOTIFY = 1;
inline constexpr u32 RAR_VOLUME_NAME_SIZE = 4096;
// The size of the password buffer the back ends hand to the callback.
inline constexpr u32 RAR_PASSWORD_SIZE = 128;

// The callback: a plain function; `userData` is the value given to setCallback.
using RarCallback = int (*)(u32 message, intptr_t userData, intptr_t p1, intptr_t p2);

// What open takes and gives.
struct RarOpenData {
    const wchar_t* archiveName = nullptr;
    // Called already while the archive is opened (a password for encrypted headers); the handle's
    // setCallback replaces it.
    RarCallback callback = nullptr;
    intptr_t userData = 0;
    u32 openMode = RAR_OM_LIST;
    int openResult = RAR_SUCCESS;  // out
    // The archive's comment goes here (listing only), ending with a 0 byte inside the buffer.
    char* commentBuffer = nullptr;
    u32 commentBufferSize = 0;
    u32 commentSize = 0;  // out: the bytes of the comment
    // Where the back end keeps what it spools (file-system bytes); empty: TMPDIR, else /tmp.
    std::string tempFolder;
    // Called on the calling thread while a call runs: with each piece of an entry's data the
    // library decodes (the helper process's sign of life), and by the helper back end at each
    // sign of life of its process and every RarHelperBackend::kPollMs it waits for one. False
    // stops the work: the entry, or for the helper back end the helper itself (the handle then
    // answers RAR_LIBRARY_FAILED). May be empty.
    std::function<bool()> decoding;
};

// One header, as readHeader fills it. Sizes are whole 64-bit values; an unknown size is all ones.
struct RarHeaderData {
    static constexpr u64 kUnknownSize = ~u64(0);

    std::string fileName;    // bytes, code page 0; used when fileNameW is empty
    std::wstring fileNameW;  // the name, '/' separated
    u32 flags = 0;           // RAR_HDF_...
    u64 packSize = 0;
    u64 unpSize = 0;
    u32 hostOS = RAR_HOST_UNIX;
    u32 fileCRC = 0;
    u32 hashType = RAR_HASH_NONE;
    u32 fileTime = 0;  // DOS date (high word) and time (low word), local time; 0 none
    u64 mtime = 0;     // FILETIME (100 ns since 1601, UTC), 0 none; preferred to fileTime
    u32 method = 0;    // '0' (stored) to '5'
    u32 fileAttr = 0;  // a Unix mode or DOS attributes, as hostOS says
    u32 redirType = RAR_REDIR_NONE;
    std::wstring redirName;
    // The library gives no data for the entry, whatever its size says: a format 5 link or file
    // copy, which its target names (a format 4 link's target is its data).
    bool noData = false;
    // The entry's comment: the caller may lend a buffer; the back end writes up to its size.
    char* cmtBuf = nullptr;
    u32 cmtBufSize = 0;
    u32 cmtSize = 0;
};

// One open archive. Calls come from one thread at a time.
class RarHandle {
public:
    virtual ~RarHandle() = default;
    virtual void setCallback(RarCallback callback, intptr_t userData) = 0;
    // 0 and the next header; RAR_END_ARCHIVE after the last one; another code on failure.
    virtual int readHeader(RarHeaderData& header) = 0;
    // Once per header: RAR_SKIP, or RAR_EXTRACT, after which readData gives the entry's data.
    virtual int processFile(int operation) = 0;
    // Up to `size` bytes of the entry's data into `buffer`; `got` is 0 at its end.
    virtual int readData(void* buffer, u32 size, u32& got) = 0;
    // Closes the archive; the handle is then only destroyed.
    virtual int close() = 0;
};

class RarBackend {
public:
    virtual ~RarBackend() = default;
    // The archive named in `data`, or null with data.openResult set.
    virtual std::unique_ptr<RarHandle> open(RarOpenData& data) = 0;
};
