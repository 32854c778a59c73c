/*
 * Provides a readable, writable and seekable stream over a nameless POSIX file. create opens the
 * file and hands the descriptor to the object, which owns it until close or destruction. The
 * operations that touch the file fetch it through descriptor, which throws once the stream is
 * closed, and failed system calls go through throwErrno, which turns errno into a library code and
 * keeps the raw number too. read records in atEnd_ whether it ran out of data, for getStat to
 * report.
 */
#include "streams/spill_file_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "core/text_convert.h"
#include "core/zt_stat.h"

namespace {

u32 codeOfErrno(int error) {
    switch (error) {
        case EEXIST: return ZT_E_FILE_EXISTS;
        case ENOENT:
        case ENOTDIR: return ZT_E_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EROFS: return ZT_E_ACCESS_DENIED;
        case ENOSPC: return ZT_E_DISK_FULL;
        case EDQUOT: return ZT_E_QUOTA;
        case ENOMEM: return ZT_E_OUT_OF_MEMORY;
        default: return ZT_E_FILE;
    }
}

[[noreturn]] void throwErrno(const wchar_t* name, int error) {
    throw ZtFileException(codeOfErrno(error), name, static_cast<u32>(error));
}

std::string folderBytes(const wchar_t* folder) {
    if (folder && *folder) {
        ZtBuffer bytes;
        u32 count = 0;
        const char* text = ztUnicode2Code(bytes, folder, ZT_ALL, &count, ZT_CP_FILESYSTEM);
        return std::string(text, count);
    }
    // An empty TMPDIR counts as unset.
    const char* tmp = std::getenv("TMPDIR");
    return (tmp && *tmp) ? std::string(tmp) : std::string("/tmp");
}

}  // namespace

ZtPtr<ZtStream> SpillFileStream::create(const wchar_t* folder) {
    std::string dir = folderBytes(folder);
    ZtString name(dir.c_str(), ZT_ALL, ZT_CP_FILESYSTEM);
    // O_EXCL with O_TMPFILE also forbids giving the file a name later through /proc.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    // EOPNOTSUPP comes from a file system without O_TMPFILE support, and EISDIR from a kernel that
    // does not know the flag and sees a directory opened for writing. Errors such as ENOENT or
    // EACCES skip the fallback and are thrown below.
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // The file system cannot make unnamed files: a unique name, removed at once.
        std::string pattern = dir + "/ZtXXXXXX";
        // mkostemp replaces the X characters in place, so pattern then holds the real name that
        // unlink needs. It opens the file for reading and writing with mode 0600 by itself.
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0 && ::unlink(pattern.c_str()) != 0) {
            // Saved first, because close may overwrite errno.
            int error = errno;
            ::close(fd);
            throwErrno(name.c_str(), error);
        }
    }
    if (fd < 0) throwErrno(name.c_str(), errno);
    // The nothrow form returns null instead of throwing, which leaves a chance to close the
    // descriptor that no object owns yet.
    SpillFileStream* stream = new (std::nothrow) SpillFileStream(fd);
    if (!stream) {
        ::close(fd);
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    return ZtPtr<ZtStream>(stream);
}

SpillFileStream::~SpillFileStream() {
    if (fd_ >= 0) ::close(fd_);
}

ZtObject* SpillFileStream::getInterface(u32 id) {
    return id == ZT_IID_STREAM ? static_cast<ZtStream*>(this) : nullptr;
}

int SpillFileStream::descriptor() const {
    if (fd_ < 0) throw ZtException(ZT_E_STREAM_CLOSED);
    return fd_;
}

u32 SpillFileStream::read(void* buffer, u32 length) {
    int fd = descriptor();
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8* out = static_cast<u8*>(buffer);
    u32 done = 0;
    while (done < length) {
        ssize_t got = ::read(fd, out + done, length - done);
        if (got < 0) {
            if (errno == EINTR) continue;
            throwErrno(L"", errno);  // a read error is an error, never an end of data
        }
        if (got == 0) break;
        done += static_cast<u32>(got);
    }
    // Set only when the file gave less than was asked. Reading exactly 10 bytes of a 10-byte file
    // leaves the flag clear; the next read returns 0 and sets it.
    atEnd_ = done < length;
    return done;
}

u32 SpillFileStream::write(const void* data, u32 length) {
    int fd = descriptor();
    if (length == 0) return 0;
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u8* in = static_cast<const u8*>(data);
    u32 done = 0;
    while (done < length) {
        ssize_t took = ::write(fd, in + done, length - done);
        if (took < 0) {
            if (errno == EINTR) continue;
            throwErrno(L"", errno);
        }
        // Without this check, a call that makes no progress would repeat forever.
        if (took == 0) throw ZtException(ZT_E_SHORT_WRITE);
        done += static_cast<u32>(took);
    }
    return length;
}

i64 SpillFileStream::seek(i64 offset, ZT_SEEK_DIR direction, u32) {
    int fd = descriptor();
    int whence = direction == ZT_SEEK_BEGIN ? SEEK_SET
                 : direction == ZT_SEEK_CURRENT ? SEEK_CUR
                 : direction == ZT_SEEK_END     ? SEEK_END
                                                : -1;
    if (whence < 0) throw ZtException(ZT_E_SEEK);
    off_t result = ::lseek(fd, static_cast<off_t>(offset), whence);
    if (result < 0) {
        // lseek reports a resulting position before the start of the file as EINVAL, which is a
        // bad seek and not a file error.
        if (errno == EINVAL) throw ZtException(ZT_E_SEEK);
        throwErrno(L"", errno);
    }
    // Asking for the position moves nothing, so it must not clear the end flag.
    if (!(direction == ZT_SEEK_CURRENT && offset == 0)) atEnd_ = false;
    return static_cast<i64>(result);
}

void SpillFileStream::close() {
    if (fd_ >= 0) ::close(fd_);
    // Marks the stream closed, so a second close or the destructor does not close a descriptor
    // number that may by then belong to something else.
    fd_ = -1;
}

bool SpillFileStream::setSize(u64 size) {
    int fd = descriptor();
    if (size > static_cast<u64>(INT64_MAX)) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (::ftruncate(fd, static_cast<off_t>(size)) != 0) throwErrno(L"", errno);
    // ftruncate leaves the file offset alone, so the position is moved to the new end here, which
    // also clears atEnd_.
    seek(static_cast<i64>(size), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    return true;
}

u32 SpillFileStream::getStat(ZtStat* stat) {
    int fd = descriptor();
    if (stat) {
        struct stat st;
        if (::fstat(fd, &st) != 0) throwErrno(L"", errno);
        *stat = st;
    }
    u32 caps = ZT_CAP_READ | ZT_CAP_WRITE | ZT_CAP_REWIND | ZT_CAP_RANDOM | ZT_CAP_SET_SIZE |
               ZT_CAP_READ2;
    return atEnd_ ? caps | ZT_CAP_AT_END : caps;
}

bool SpillFileStream::reserve(u32 count, u32) {
    return setSize(static_cast<u64>(tell()) + count);
}

void SpillFileStream::copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) {
    ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}
