// ZtArchiveOptions: the settings of an archive as a whole (temporary folder, wiping of sources,
// item limits, segment size, self-extractor, signers, central-directory compression, encryption
// and hash, time-stamp authority, the date of the saved file, limits of the multi-threaded writer).
// The desktop job and the option layer make one with ztCreateArchiveOptions and hand it to the
// factory functions, the update archive or a writer's initialize; writers and readers keep a
// reference to that very object. It stores itself as a byte record (ZtPersistMemory).
//
// The interface chain is linear: ZtArchiveOptions (id 5) <- ZtArchiveOptionsCD (53) <-
// ZtArchiveOptions2 (70) <- ZtArchiveOptions3 (72); the one implementation, ArchiveOptions (class
// id 105), answers all of them with itself, and 35 and 44 with its record and signer faces.
#pragma once

#include "api/zt_archive_type.h"
#include "api/zt_crypto_provider.h"
#include "api/zt_hash.h"
#include "api/zt_sfx_engine.h"
#include "api/zt_signature_list.h"
#include "core/compress_method.h"
#include "core/zt_obj_base.h"
#include "core/zt_persist.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

enum ZT_FILE_WIPE : u32;  // the wiping modes of the file-system layer (0 delete .. 3)

// Which dates the saved archive file gets.
enum ZT_ARCHIVE_DATE : u32 {
    ZT_ARCHIVE_DATE_NONE = 0,    // the file keeps the time it is written
    ZT_ARCHIVE_DATE_NEWEST = 1,  // the newest modification date among the file items
    ZT_ARCHIVE_DATE_OLDEST = 2,
    ZT_ARCHIVE_DATE_SOURCE = 3,  // the dates of the archive file being updated
};

// How the spanning writer treats each new removable volume.
enum ZT_DISK_FMT : u32 {
    ZT_DISK_FMT_CHECK_SPACE = 0,  // a volume without 64 KiB free counts as full
    ZT_DISK_FMT_NO_SPACE_TEST = 1,
    ZT_DISK_FMT_NO_SPACE_TEST2 = 2,
    ZT_DISK_FMT_WIPE_VOLUME = 3,
};

// Bits of the flags word.
inline constexpr u32 ZT_AOPT_KEEP_SFX = 0x01;      // a save keeps the source's self-extractor
inline constexpr u32 ZT_AOPT_STREAM = 0x02;        // stream mode; no search for further segments
inline constexpr u32 ZT_AOPT_REFUSE_EMPTY = 0x04;  // saving no items fails with 1012
// A save does not carry the source's central-directory encryption over.
inline constexpr u32 ZT_AOPT_NO_CD_CRYPT_COPY = 0x08;
inline constexpr u32 ZT_AOPT_UTF8_NAMES = 0x10;        // ZIP names written in UTF-8
inline constexpr u32 ZT_AOPT_NO_SHARING = 0x20;        // reopen the saved file with share mode 0
inline constexpr u32 ZT_AOPT_ARMOUR = 0x40;            // ASCII-armoured OpenPGP output
inline constexpr u32 ZT_AOPT_ZIP_STREAM = 0x80;        // the ZIP writer writes in stream mode
inline constexpr u32 ZT_AOPT_EXTRACT_PROFILE = 0x100;  // the OpenPGP reader keeps its own names
// The OpenPGP reader reads encrypted data without an integrity check (tag 9); refused otherwise.
inline constexpr u32 ZT_AOPT_PGP_NO_INTEGRITY = 0x200;
// A save or copy of an archive whose load found damage writes what did load (the rest is lost);
// without it such a save fails with the load's code. Never over the archive's own file.
inline constexpr u32 ZT_AOPT_SALVAGE = 0x400;

// Bounds of the multi-threaded writer's settings.
inline constexpr u32 ZT_THREAD_LIMIT_DEFAULT = 8;
inline constexpr u32 ZT_THREAD_LIMIT_MAX = 16;
inline constexpr u32 ZT_THREAD_BUFFER_DEFAULT = 0x40000;
inline constexpr u32 ZT_THREAD_BUFFER_MIN = 0x8000;  // what a size of 0 becomes
inline constexpr u32 ZT_THREAD_BUFFER_MAX = 0x40000000;

// Interface id 5. Setters validate: a refused value throws 104 and changes nothing.
class ZtArchiveOptions : public ZtObject, public ZtSignatureList, public ZtPersistMemory {
public:
    virtual ZT_ARCHIVE_DATE getArchiveDate() const = 0;
    virtual void setArchiveDate(ZT_ARCHIVE_DATE date) = 0;  // low 8 bits kept
    virtual u16 getAuthMethod() const = 0;
    // Signing requests for the archive as a whole (0x04 sign the central directory, 0x08 also
    // time-stamp it); low 8 bits kept.
    virtual void setAuthMethod(u16 method) = 0;
    virtual u16 getExtraData() const = 0;
    virtual void setExtraData(u16 selection) = 0;  // low 8 bits kept
    virtual ZT_FILE_WIPE getFileWipe() const = 0;
    virtual void setFileWipe(ZT_FILE_WIPE mode) = 0;  // above 3: 104
    virtual u64 getItemLimit() const = 0;
    virtual void setItemLimit(u64 limit) = 0;
    virtual u64 getItemSizeLimit() const = 0;
    virtual void setItemSizeLimit(u64 limit) = 0;
    virtual ZtPtr<ZtSfxEngine> getSfxEngine() const = 0;
    virtual ZtPtr<ZtSfxOptions> getSfxOptions() const = 0;
    // Replaces both at once; either may be null.
    virtual void setSfxEngine(ZtSfxEngine* engine, ZtSfxOptions* options) = 0;
    // 0 never split; all bits set: span removable volumes; otherwise the segment size in bytes.
    virtual u64 getSegmentSize() const = 0;
    virtual void setSegmentSize(u64 size) = 0;
    virtual const wchar_t* getTempPath() const = 0;
    // A path that is not an existing folder (or null) gives the system temporary folder.
    virtual void setTempPath(const wchar_t* path) = 0;
    virtual ZT_DISK_FMT getFormatOption() const = 0;
    virtual void setFormatOption(ZT_DISK_FMT option) = 0;  // above 3: stored as 0
    // Every setting back to its default, except the self-extractor and the outer comment; the
    // archive type is not consulted.
    virtual void reset(ZT_ARCHIVE_TYPE type) = 0;
    virtual u32 getFlags() const = 0;
    virtual void setFlags(u32 flags) = 0;
};

// Interface id 53: how the ZIP writer compresses, encrypts and hashes its central directory.
class ZtArchiveOptionsCD : public ZtArchiveOptions {
public:
    // Out-pointers may be null.
    virtual ZT_COMPRESS_METHOD getCompressMethodID(u16* level, u16* options) const = 0;
    virtual void setCompressMethodID(ZT_COMPRESS_METHOD method, u16 level, u16 options) = 0;
    virtual ZT_ENCRYPT_METHOD getEncryptMethod(u32* keyLength, u32* flags) const = 0;
    // The key length follows the method (RC2 and RC4 take 0, 40, 64 or 128 from the caller);
    // flags 0 with a method become 0x0101. An unknown method or key length: 104.
    virtual void setEncryptMethod(ZT_ENCRYPT_METHOD method, u32 keyLength, u32 flags) = 0;
    virtual ZT_HASH_ALG getHashAlg() const = 0;
    // 0, 1 and the five digest ids; anything else 104.
    virtual void setHashAlg(ZT_HASH_ALG hashAlg) = 0;
};

// Interface id 70: the time-stamp authority asked when the central directory is signed. The URL
// may carry a user name and password: texts meant for people use ztMaskTimestampURL.
class ZtArchiveOptions2 : public ZtArchiveOptionsCD {
public:
    virtual const wchar_t* getTimestampURL() = 0;          // never null; empty for none
    virtual void setTimestampURL(const wchar_t* url) = 0;  // null stores the empty text
};

// Interface id 72: worker threads and buffer size of the multi-threaded writer and save.
class ZtArchiveOptions3 : public ZtArchiveOptions2 {
public:
    virtual u32 getThreadLimit() const = 0;
    virtual void setThreadLimit(u32 limit) = 0;  // 0 becomes 8, above 16 becomes 16
    virtual u32 getThreadBufferSize() const = 0;
    // 0 becomes 0x8000, above 0x40000000 becomes 0x40000000.
    virtual void setThreadBufferSize(u32 bytes) = 0;
};

// New options with the defaults (`type` is passed to reset), holding one reference; 101 when out
// of memory.
ZtPtr<ZtArchiveOptions3> ztCreateArchiveOptions(ZT_ARCHIVE_TYPE type);

// `url` as progress and error texts may show it: whatever stands between "scheme://" (or the
// start) and the last '@', the user name and password, becomes "***" ("https://***@tsa.example/");
// null gives the empty text.
ZtString ztMaskTimestampURL(const wchar_t* url);
