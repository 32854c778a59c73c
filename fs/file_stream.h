// FileStream: the ZtStream over a file of the operating system. Every archive read or written on
// disk, every added or extracted file, every temporary spill file and every option or key file goes
// through it. It keeps its own position (tell never asks the system) over a standard-library
// handle; opening and creating, with the access and disposition codes of file_system.h, go through
// g_pFileSystem, which maps system errors to engine codes.
//
// Besides ZtStream it answers ZtExtraStat (id 190): the device, serial number and link count of the
// file, by which adding recognises hard links.
#pragma once

#include <cstdio>
#include <memory>

#include "api/zt_stream.h"
#include "core/zt_stat.h"
#include "core/zt_string.h"
#include "fs/file_system.h"

class ZtExtraStat : public ZtObject {
public:
    struct Info {
        i64 device = 0;  // the file system's device id, sign-extended
        u64 serial = 0;  // the inode number
        u64 linkCount = 0;
    };
    // The stream's capability word; fills `stat` and `info` when given.
    virtual u32 getExtraStat(ZtStat* stat, Info* info) = 0;
};

// Flags of FileStream.
enum ZT_FILE_STREAM_FLAGS : u16 {
    ZT_FILE_DELETE_ON_CLOSE = 0x0001,
    ZT_FILE_BORROWED_HANDLE = 0x0004,  // closing forgets the handle without closing it
    ZT_FILE_SPECIAL = 0x0020,          // FIFO, device, socket or raw descriptor: no seeking
};

class FileStream : public ZtObjectImpl<ZtStream, ZtExtraStat> {
public:
    // Opens or creates `path`. `stat` (may be null) describes a link or special file to make
    // instead (FileSystem::openFile). Disposition | 0x8000 creates missing parent folders. With
    // `error` a failure returns null and stores the code; without it a failure throws
    // ZtFileException(code, path, 0).
    static ZtPtr<FileStream> create(const wchar_t* path, u32 access, u32 share, u32 disposition,
                                    u32* error, const ZtStat* stat, u16 flags);
    // A new uniquely named file in `folder` (created exclusively, 0600), read and write. With flag
    // 0x0001 the file is removed when the stream closes.
    static ZtPtr<FileStream> createTemp(const wchar_t* folder, u32* error, u16 flags);
    // Wraps an open handle; `name` (may be null) becomes the path.
    static ZtPtr<FileStream> create(FILE* handle, u16 flags, const wchar_t* name);

    FileStream() = default;
    ~FileStream() override;

    // Closes, then opens the stored path again with the stored codes; returns openFile's code.
    u32 open(const ZtStat* stat);
    const ZtString& getPath() const noexcept { return path_; }

    ZtObject* getInterface(u32 id) override;
    u32 read(void* buffer, u32 length) override;
    u32 write(const void* data, u32 length) override;
    void flush() override;
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return file_ != nullptr; }
    ZtPtr<ZtStream> clone() override;
    // Throws when buffered data cannot be written; the handle is closed (and a temporary file
    // removed) in every case.
    void close() override;
    bool setSize(u64 size) override;
    u32 getStat(ZtStat* stat) override { return getExtraStat(stat, nullptr); }
    bool reserve(u32 count, u32 flags) override;
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;
    u32 getExtraStat(ZtStat* stat, Info* info) override;

private:
    friend class ContainedStreamMaker;  // sets the access code of streams it opened itself
    enum class LastOp { None, Read, Write };

    void closeQuietly() noexcept;
    [[noreturn]] void throwSystemError(int systemError) const;
    // C streams need a flush or a seek between a write and a read (and back).
    void switchTo(LastOp op);
    // Reading a regular file open for reading only: through the view, at our own position.
    u32 readViewed(u8* out, u32 length);

    ZtString path_;
    FILE* file_ = nullptr;
    u32 access_ = 0;
    u32 share_ = 0;
    u32 disposition_ = 0;
    u16 flags_ = 0;
    i64 position_ = 0;
    LastOp lastOp_ = LastOp::None;
    // A regular file open for reading only is read with pread through a view of its own, so a
    // seek forward costs nothing and a run of small reads one system call (a seek back drops the
    // view).
    bool viewed_ = false;
    bool atEnd_ = false;  // a read of the view met the end of the file (as feof would say)
    // The file's size when it was opened (viewed files only): a short read that ends right there
    // met the end of the file, and no second read is needed to learn it.
    i64 openSize_ = -1;
    std::unique_ptr<u8[]> view_;
    i64 viewStart_ = 0;
    u32 viewLength_ = 0;
};

// Null path 104, else FileStream::create.
ZtPtr<ZtStream> ztCreateFileStream(const wchar_t* path, u32 access, u32 share, u32 disposition,
                                   u32* error, const ZtStat* stat, u16 flags);
ZtPtr<ZtStream> ztCreateFileStreamFromHandle(FILE* handle, u16 flags);

// Flags of ztCreateFileStreamFromDescriptor, beside 0x0004 (the descriptor is borrowed).
enum ZT_DESCRIPTOR_FLAGS : u16 {
    ZT_DESCRIPTOR_BLOCK = 0x1000,       // BlockStream of `blockSize` bytes
    ZT_DESCRIPTOR_SELECT = 0x2000,      // SelectStream
    ZT_DESCRIPTOR_SOCKET = 0x4000,      // with ZT_DESCRIPTOR_SELECT: closing shuts the socket down
    ZT_DESCRIPTOR_READ_AHEAD = 0x8000,  // with ZT_DESCRIPTOR_SELECT
};
// A stream over a raw descriptor: a block or select stream by the flags, else a FileStream over
// fdopen(fd, mode) that does not seek.
ZtPtr<ZtStream> ztCreateFileStreamFromDescriptor(int fd, u16 flags, u16 blockSize, u16 timeout,
                                                 const char* mode);

// A write-only stream over the descriptor of a regular file that the caller keeps and closes (an
// extracted file that is linked under its name, and given its status, after the data is in). It
// gathers small writes in a buffer of its own; close writes what is gathered and leaves the
// descriptor open. A short write is an error, as FileStream's. `path` names the file in errors.
ZtPtr<ZtStream> ztCreateDescriptorWriteStream(int fd, const wchar_t* path);
// Writes all `length` bytes at `data` to the descriptor, as that stream writes what it gathered:
// a short write is an error, thrown with `path` naming the file.
void ztWriteDescriptor(int fd, const void* data, u32 length, const wchar_t* path);
