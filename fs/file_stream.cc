#include "fs/file_stream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "core/zt_exception.h"
#include "fs/select_stream.h"

namespace {

FileSystem* fileSystem() {
    if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
    return g_pFileSystem;
}

bool isSpecialType(u32 mode) {
    u32 type = mode & S_IFMT;
    return type == S_IFIFO || type == S_IFCHR || type == S_IFBLK || type == S_IFSOCK;
}

// The copy buffer of FileStream::copyTo: large transfers cost fewer system calls.
constexpr u32 kCopyBufferSize = 256 * 1024;
// Below this size a copy needs no buffer from the heap.
constexpr u32 kSmallCopySize = 4096;
// DescriptorWriteStream's buffer; larger writes go straight to the file.
constexpr u32 kWriteBufferSize = 64 * 1024;
constexpr u32 kFirstWriteBuffer = 4096;
// The read view of a regular file open for reading: headers and small entries come out of it
// without a system call each; reads at least this large go straight to the caller's buffer. A
// refill that goes on where the view ended fills all of it; one elsewhere (the reader jumped)
// only kJumpRead bytes, so reading entries out of order does not copy a full view each time.
constexpr u32 kViewSize = 64 * 1024;
constexpr u32 kJumpRead = 4096;

u32 writeError(int error) {
    u32 code = error ? FileSystem::lookupError(static_cast<u32>(error)) : 0;
    return code == 0 || code == ZT_E_FILE ? ZT_E_FILE_WRITE : code;
}

class DescriptorWriteStream final : public ZtObjectImpl<ZtStream> {
public:
    DescriptorWriteStream(int fd, const wchar_t* path) : fd_(fd), path_(path ? path : L"") {}
    ~DescriptorWriteStream() override {
        try {
            close();
        } catch (...) {
            // Destructors close quietly; callers that need the error call close themselves.
        }
    }

    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_STREAM ? static_cast<ZtStream*>(this) : nullptr;
    }
    u32 read(void*, u32) override { throw ZtException(ZT_E_NOT_READABLE); }
    u32 write(const void* data, u32 length) override {
        if (fd_ < 0) throw ZtException(ZT_E_STREAM_CLOSED);
        if (length == 0) return 0;
        if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
        const u8* bytes = static_cast<const u8*>(data);
        if (used_ + length > capacity_ && capacity_ < kWriteBufferSize &&
            length < kWriteBufferSize) {
            // The small buffer inside first (most extracted files fit), the full size once a
            // file needs it.
            drain();
            capacity_ = kWriteBufferSize;
            buffer_.reset(new u8[capacity_]);
            data_ = buffer_.get();
        }
        if (used_ + length <= capacity_) {
            std::memcpy(data_ + used_, bytes, length);
            used_ += length;
        } else {
            drain();
            writeOut(bytes, length);
        }
        position_ += length;
        return length;
    }
    void flush() override {
        if (fd_ >= 0) drain();
    }
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override {
        if (fd_ < 0) throw ZtException(ZT_E_STREAM_CLOSED);
        if (segment != ZT_SEGMENT_CURRENT && segment != ZT_SEGMENT_LAST && segment != 0)
            throw ZtException(ZT_E_SEEK);
        if (direction == ZT_SEEK_CURRENT && offset == 0) return position_;
        drain();
        int whence = direction == ZT_SEEK_BEGIN ? SEEK_SET
                     : direction == ZT_SEEK_END ? SEEK_END
                                                : SEEK_CUR;
        off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence);
        if (at < 0) throw ZtFileException(ZT_E_SEEK, path_.c_str(), static_cast<u32>(errno));
        position_ = at;
        return position_;
    }
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return fd_ >= 0; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override {
        if (fd_ < 0) return;
        try {
            drain();
        } catch (...) {
            fd_ = -1;
            throw;
        }
        fd_ = -1;
        buffer_.reset();
        data_ = small_;
        capacity_ = sizeof small_;
    }
    bool setSize(u64 size) override {
        if (fd_ < 0) throw ZtException(ZT_E_STREAM_CLOSED);
        drain();
        if (::ftruncate(fd_, static_cast<off_t>(size)) != 0)
            throw ZtFileException(writeError(errno), path_.c_str(), static_cast<u32>(errno));
        return true;
    }
    u32 getStat(ZtStat* stat) override {
        if (fd_ < 0) throw ZtException(ZT_E_STREAM_CLOSED);
        if (stat) {
            stat->setUsageMask(0);
            struct stat st;
            if (::fstat(fd_, &st) == 0) *stat = st;
            if (!path_.isEmpty()) stat->setName(path_.c_str());
        }
        return 0x05C;  // what a FileStream open for writing answers
    }
    bool reserve(u32 count, u32) override {
        setSize(static_cast<u64>(position_) + count);
        return true;
    }
    void copyTo(ZtStream*, u64, u64*, u64*) override { throw ZtException(ZT_E_NOT_READABLE); }

private:
    void drain() {
        if (used_ == 0) return;
        u32 length = used_;
        used_ = 0;
        writeOut(data_, length);
    }
    void writeOut(const u8* data, u32 length) {
        ztWriteDescriptor(fd_, data, length, path_.c_str());
    }

    int fd_;
    ZtString path_;
    u8 small_[kFirstWriteBuffer];
    std::unique_ptr<u8[]> buffer_;
    u8* data_ = small_;
    u32 capacity_ = sizeof small_;
    u32 used_ = 0;
    i64 position_ = 0;
};

}  // namespace

// ---- Creation -----------------------------------------------------------------------------------

ZtPtr<FileStream> FileStream::create(const wchar_t* path, u32 access, u32 share, u32 disposition,
                                     u32* error, const ZtStat* stat, u16 flags) {
    if (!path || !*path) throw ZtException(ZT_E_BAD_ARGUMENT);
    FileSystem* system = fileSystem();
    ZtPtr<FileStream> stream(ztNew<FileStream>());
    stream->path_ = ZtString(path);
    stream->access_ = access;
    stream->share_ = share;
    stream->disposition_ = disposition & ~static_cast<u32>(ZT_CREATE_FOLDERS);
    stream->flags_ = flags;

    u32 code = stream->open(stat);
    int systemError = errno;
    if ((code == ZT_E_FILE_NOT_FOUND || code == 303) && (disposition & ZT_CREATE_FOLDERS)) {
        u32 slash = ZtString::lastIndexOf(path, L'/');
        if (slash != ZT_ALL && slash > 0) {
            ZtString parent(path, slash);
            if (system->createFolder(parent.c_str(), nullptr)) {
                code = stream->open(stat);
                systemError = errno;
            }
        }
    }
    if (error) *error = code;
    if (code != 0) {
        stream->flags_ &= static_cast<u16>(~ZT_FILE_DELETE_ON_CLOSE);
        if (error) return nullptr;
        // The system's own error number travels with the code when the open set one.
        throw ZtFileException(code, path, static_cast<u32>(systemError));
    }
    return stream;
}

ZtPtr<FileStream> FileStream::createTemp(const wchar_t* folder, u32* error, u16 flags) {
    if (!folder || !*folder) throw ZtException(ZT_E_BAD_ARGUMENT);
    FileSystem* system = fileSystem();
    ZtPtr<FileStream> stream(ztNew<FileStream>());
    stream->access_ = ZT_ACCESS_READ_WRITE;
    stream->share_ = 0;
    stream->disposition_ = ZT_CREATE_ALWAYS;
    stream->flags_ = flags;
    FILE* handle = nullptr;
    u32 code = system->getTempFile(&handle, stream->path_, folder, 0);
    if (error) *error = code;
    if (code != 0) {
        if (error) return nullptr;
        throw ZtFileException(code, stream->path_.c_str(), 0);
    }
    stream->file_ = handle;
    return stream;
}

ZtPtr<FileStream> FileStream::create(FILE* handle, u16 flags, const wchar_t* name) {
    if (!handle) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<FileStream> stream(ztNew<FileStream>());
    if (name) stream->path_ = ZtString(name);
    // A handle over a pipe, socket or terminal cannot seek, whatever the caller's flags say: a
    // reader that believed it could would look for a directory it can never reach.
    struct stat st;
    if (::fstat(::fileno(handle), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        flags |= ZT_FILE_SPECIAL;
    stream->flags_ = flags;
    stream->file_ = handle;
    off_t at = ::ftello(handle);
    stream->position_ = at < 0 ? 0 : at;
    return stream;
}

FileStream::~FileStream() { closeQuietly(); }

u32 FileStream::open(const ZtStat* stat) {
    closeQuietly();
    FILE* handle = nullptr;
    u32 code =
        fileSystem()->openFile(&handle, path_.c_str(), access_, share_, disposition_, 0, stat);
    if (code == 0) {
        file_ = handle;
        if (stat && (stat->getUsageMask() & ZtStat::USE_ATTRIBUTES) &&
            isSpecialType(stat->getAttributes() >> 16))
            flags_ |= ZT_FILE_SPECIAL;
        struct stat st;
        viewed_ = access_ == ZT_ACCESS_READ && !(flags_ & ZT_FILE_SPECIAL) &&
                  ::fstat(::fileno(handle), &st) == 0 && S_ISREG(st.st_mode);
        openSize_ = viewed_ ? static_cast<i64>(st.st_size) : -1;
    }
    position_ = 0;
    lastOp_ = LastOp::None;
    return code;
}

ZtObject* FileStream::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_STREAM:
        case ZT_CID_FILE_STREAM: return static_cast<ZtStream*>(this);
        case ZT_IID_EXTRA_STAT: return static_cast<ZtExtraStat*>(this);
        default: return nullptr;
    }
}

// ---- Data ---------------------------------------------------------------------------------------

void FileStream::throwSystemError(int systemError) const {
    throw ZtFileException(FileSystem::lookupError(static_cast<u32>(systemError)), path_.c_str(),
                          static_cast<u32>(systemError));
}

void FileStream::switchTo(LastOp op) {
    if (lastOp_ == op) return;
    if (lastOp_ == LastOp::Write) {
        if (std::fflush(file_) != 0) throwSystemError(errno);
    } else if (lastOp_ == LastOp::Read && !(flags_ & ZT_FILE_SPECIAL)) {
        // Drops the read-ahead so that the write lands at our position.
        if (::fseeko(file_, position_, SEEK_SET) != 0) throwSystemError(errno);
    }
    lastOp_ = op;
}

u32 FileStream::readViewed(u8* out, u32 length) {
    const int fd = ::fileno(file_);
    u32 done = 0;
    while (done < length) {
        if (position_ >= viewStart_ && position_ < viewStart_ + viewLength_) {
            u32 offset = static_cast<u32>(position_ - viewStart_);
            u32 n = std::min(viewLength_ - offset, length - done);
            std::memcpy(out + done, view_.get() + offset, n);
            done += n;
            position_ += n;
            continue;
        }
        u32 rest = length - done;
        // A read that reaches past the end the file had at opening goes straight to the caller
        // as well: the view would hold nothing more.
        bool direct = rest >= kViewSize || (openSize_ >= 0 && position_ + rest > openSize_);
        if (!direct && !view_) view_.reset(new u8[kViewSize]);
        const bool onward = viewLength_ > 0 && position_ == viewStart_ + viewLength_;
        const u32 fill = onward || rest > kJumpRead ? kViewSize : kJumpRead;
        ssize_t n = ::pread(fd, direct ? out + done : view_.get(), direct ? rest : fill,
                            static_cast<off_t>(position_));
        if (n < 0) {
            if (errno == EINTR) continue;
            // A failed read is never taken for the end of the file.
            viewLength_ = 0;
            throwSystemError(errno);
        }
        if (n == 0) {
            atEnd_ = true;
            break;
        }
        if (direct) {
            done += static_cast<u32>(n);
            position_ += n;
            if (static_cast<u32>(n) < rest && position_ == openSize_) {
                // A regular file gives less than asked only at its end: this one ends where it
                // ended at opening. (A file that grew or shrank since ends elsewhere and is read
                // on until a read finds nothing.)
                atEnd_ = true;
                break;
            }
        } else {
            viewStart_ = position_;
            viewLength_ = static_cast<u32>(n);
        }
    }
    return done;
}

u32 FileStream::read(void* buffer, u32 length) {
    if (!file_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (length == 0) return 0;
    if (viewed_) return readViewed(static_cast<u8*>(buffer), length);
    switchTo(LastOp::Read);
    size_t n = std::fread(buffer, 1, length, file_);
    position_ += static_cast<i64>(n);
    if (n < length && std::ferror(file_)) {
        // A failed read is never taken for the end of the file.
        int error = errno;
        std::clearerr(file_);
        throwSystemError(error);
    }
    return static_cast<u32>(n);
}

u32 FileStream::write(const void* data, u32 length) {
    if (!file_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (length == 0) return 0;
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    switchTo(LastOp::Write);
    errno = 0;
    size_t n = std::fwrite(data, 1, length, file_);
    int error = errno;
    position_ += static_cast<i64>(n);
    if (n == length && !std::ferror(file_)) return length;
    std::clearerr(file_);
    u32 code = error ? FileSystem::lookupError(static_cast<u32>(error)) : 0;
    if (code == 0 || code == ZT_E_FILE) code = ZT_E_FILE_WRITE;
    throw ZtFileException(code, path_.c_str(), static_cast<u32>(error));
}

void FileStream::flush() {
    if (!file_ || (access_ != ZT_ACCESS_WRITE && access_ != ZT_ACCESS_READ_WRITE)) return;
    errno = 0;
    if (std::fflush(file_) != 0 || std::ferror(file_)) {
        int error = errno;
        std::clearerr(file_);
        u32 code = error ? FileSystem::lookupError(static_cast<u32>(error)) : ZT_E_FILE;
        throw ZtFileException(code ? code : ZT_E_FILE, path_.c_str(), static_cast<u32>(error));
    }
}

i64 FileStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    if (!file_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (flags_ & ZT_FILE_SPECIAL) {
        if (offset == 0 && direction == ZT_SEEK_CURRENT) return position_;
        throw ZtException(ZT_E_SEEK);
    }
    if (segment != ZT_SEGMENT_CURRENT && segment != ZT_SEGMENT_LAST && segment != 0)
        throw ZtException(ZT_E_SEEK);
    i64 target = position_;
    switch (direction) {
        case ZT_SEEK_BEGIN:
            if (offset < 0) throw ZtException(ZT_E_SEEK);
            target = offset;
            break;
        case ZT_SEEK_CURRENT:
            if (offset == 0) return position_;
            if (offset < 0 && -offset > position_) throw ZtException(ZT_E_SEEK);
            target = position_ + offset;
            break;
        case ZT_SEEK_END: {
            if (viewed_) {
                struct stat st;
                if (::fstat(::fileno(file_), &st) != 0) throwSystemError(errno);
                if (offset < 0 && -offset > st.st_size) throw ZtException(ZT_E_SEEK);
                target = st.st_size + offset;
                break;
            }
            if (lastOp_ == LastOp::Write && std::fflush(file_) != 0) throwSystemError(errno);
            if (::fseeko(file_, 0, SEEK_END) != 0) throwSystemError(errno);
            off_t end = ::ftello(file_);
            if (end < 0) throwSystemError(errno);
            lastOp_ = LastOp::None;
            if (offset < 0 && -offset > end) throw ZtException(ZT_E_SEEK);
            target = end + offset;
            break;
        }
        default: break;
    }
    if (viewed_) {
        // The view is read ahead of the reader: a seek forward keeps what it holds, a seek back
        // drops it, so going back reads the file as it is now. The handle's own position is
        // never used.
        if (target < position_) viewLength_ = 0;
        atEnd_ = false;
        position_ = target;
        return position_;
    }
    if (::fseeko(file_, target, SEEK_SET) != 0) {
        int error = errno;
        position_ = -1;
        throwSystemError(error);
    }
    lastOp_ = LastOp::None;
    position_ = target;
    return position_;
}

bool FileStream::setSize(u64 size) {
    if (!file_) throw ZtException(ZT_E_STREAM_CLOSED);
    seek(static_cast<i64>(size), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    // The seek flushed pending writes, so nothing lands beyond the new end afterwards.
    if (::ftruncate(::fileno(file_), static_cast<off_t>(position_)) != 0) throwSystemError(errno);
    return true;
}

bool FileStream::reserve(u32 count, u32) {
    if (!file_) throw ZtException(ZT_E_STREAM_CLOSED);
    seek(count, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
    if (lastOp_ == LastOp::Write && std::fflush(file_) != 0) throwSystemError(errno);
    if (::ftruncate(::fileno(file_), static_cast<off_t>(position_)) != 0) throwSystemError(errno);
    return true;
}

void FileStream::copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) {
    // The same results as ztStreamCopyTo (count 0 copies nothing; a target that takes fewer bytes
    // is not an error here, the caller compares the counters), with a buffer large enough that a
    // file-to-file copy costs about as many system calls as cat(1).
    u64 totalRead = 0;
    u64 totalWritten = 0;
    if (count != 0) {
        // A small file is copied through a buffer on the stack, one byte larger than what is left
        // of it, so that the one read that takes it all also finds its end.
        u8 small[kSmallCopySize];
        ZtBuffer large;
        u64 size = count < kCopyBufferSize ? count : kCopyBufferSize;
        if (viewed_ && openSize_ >= position_ && static_cast<u64>(openSize_ - position_) < size)
            size = static_cast<u64>(openSize_ - position_) + 1;
        u8* buffer = small;
        if (size > sizeof small) {
            large.allocate(static_cast<u32>(size), false);
            buffer = large.bytes();
        }
        while (totalRead < count) {
            u64 left = count - totalRead;
            u32 want = static_cast<u32>(left < size ? left : size);
            u32 got = read(buffer, want);
            if (got == 0) break;
            totalRead += got;
            if (target) totalWritten += target->write(buffer, got);
            // The read met the end of the file: another would only find nothing.
            if (got < want && viewed_ && atEnd_) break;
        }
    }
    if (bytesRead) *bytesRead = totalRead;
    if (bytesWritten) *bytesWritten = totalWritten;
}

// ---- Status -------------------------------------------------------------------------------------

u32 FileStream::getExtraStat(ZtStat* stat, Info* info) {
    if (!file_) throw ZtException(ZT_E_STREAM_CLOSED);
    bool special = flags_ & ZT_FILE_SPECIAL;
    u32 word;
    switch (access_) {
        case ZT_ACCESS_READ_WRITE: word = special ? 0x206 : 0x25E; break;
        case ZT_ACCESS_WRITE: word = special ? 0x004 : 0x05C; break;
        case ZT_ACCESS_READ: word = special ? 0x202 : 0x21A; break;
        default: word = special ? 0 : 0x018; break;
    }
    if (share_ & 0x3) word |= ZT_CAP_SHARED;
    if (viewed_ ? atEnd_ : std::feof(file_) != 0) word |= ZT_CAP_AT_END;

    if (stat) {
        stat->setUsageMask(0);
        if (!path_.isEmpty()) {
            ZtString full;
            fileSystem()->getFullPath(full, path_.c_str());
            stat->setName(full.c_str());
            stat->setUsageMask(ZtStat::USE_NAME, ZtStat::USE_NAME);
        }
    }
    if ((stat || info) && !path_.isEmpty()) {
        struct stat st;
        if (::stat(path_.toFileSystem().c_str(), &st) == 0) {
            if (stat) *stat = st;
            if (info) {
                info->device = static_cast<i64>(st.st_dev);
                info->serial = static_cast<u64>(st.st_ino);
                info->linkCount = static_cast<u64>(st.st_nlink);
            }
        }
    } else if (stat) {
        stat->setAttributes((0x81A4u << 16) | 0x80);
    }
    return word;
}

// ---- Copies and closing -------------------------------------------------------------------------

ZtPtr<ZtStream> FileStream::clone() {
    if (path_.isEmpty()) return nullptr;
    ZtPtr<FileStream> copy =
        create(path_.c_str(), access_, share_, ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    copy->seek(position_, ZT_SEEK_BEGIN, getSegment());
    return copy;
}

void FileStream::close() {
    if (!file_) return;
    int error = 0;
    bool failed = false;
    if (!(flags_ & ZT_FILE_BORROWED_HANDLE)) {
        if (lastOp_ == LastOp::Write) {
            errno = 0;
            if (std::fflush(file_) != 0 || std::ferror(file_)) {
                failed = true;
                error = errno;
            }
        }
        errno = 0;
        if (std::fclose(file_) != 0 && !failed) {
            failed = true;
            error = errno;
        }
        if (flags_ & ZT_FILE_DELETE_ON_CLOSE) fileSystem()->deleteFile(path_.c_str());
    } else if (lastOp_ == LastOp::Write) {
        errno = 0;
        if (std::fflush(file_) != 0) {
            failed = true;
            error = errno;
        }
    }
    file_ = nullptr;
    position_ = 0;
    lastOp_ = LastOp::None;
    viewed_ = false;
    atEnd_ = false;
    openSize_ = -1;
    view_.reset();
    viewStart_ = 0;
    viewLength_ = 0;
    if (failed) {
        // Data that did not reach the file is an error: a short write, 306 unless named better.
        u32 code = error ? FileSystem::lookupError(static_cast<u32>(error)) : 0;
        if (code == 0 || code == ZT_E_FILE) code = ZT_E_FILE_WRITE;
        throw ZtFileException(code, path_.c_str(), static_cast<u32>(error));
    }
}

void FileStream::closeQuietly() noexcept {
    try {
        close();
    } catch (...) {
    }
}

// ---- Factories ----------------------------------------------------------------------------------

ZtPtr<ZtStream> ztCreateFileStream(const wchar_t* path, u32 access, u32 share, u32 disposition,
                                   u32* error, const ZtStat* stat, u16 flags) {
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    return FileStream::create(path, access, share, disposition, error, stat, flags);
}

ZtPtr<ZtStream> ztCreateFileStreamFromHandle(FILE* handle, u16 flags) {
    return FileStream::create(handle, flags, nullptr);
}

ZtPtr<ZtStream> ztCreateFileStreamFromDescriptor(int fd, u16 flags, u16 blockSize, u16 timeout,
                                                 const char* mode) {
    bool owning = !(flags & ZT_FILE_BORROWED_HANDLE);
    if (flags & ZT_DESCRIPTOR_BLOCK) return BlockStream::create(fd, blockSize, timeout, owning);
    if (flags & ZT_DESCRIPTOR_SELECT)
        return SelectStream::create(fd, timeout, flags & ZT_DESCRIPTOR_SOCKET,
                                    flags & ZT_DESCRIPTOR_READ_AHEAD, owning);
    if (fd < 0 || !mode) throw ZtException(ZT_E_BAD_ARGUMENT);
    FILE* handle = ::fdopen(fd, mode);
    if (!handle)
        throw ZtFileException(FileSystem::lookupError(static_cast<u32>(errno)), nullptr,
                              static_cast<u32>(errno));
    return FileStream::create(
        handle, static_cast<u16>((flags & ZT_FILE_BORROWED_HANDLE) | ZT_FILE_SPECIAL), nullptr);
}

void ztWriteDescriptor(int fd, const void* data, u32 length, const wchar_t* path) {
    const u8* bytes = static_cast<const u8*>(data);
    while (length > 0) {
        ssize_t n = ::write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error = n < 0 ? errno : 0;
            throw ZtFileException(writeError(error), path ? path : L"", static_cast<u32>(error));
        }
        bytes += n;
        length -= static_cast<u32>(n);
    }
}

ZtPtr<ZtStream> ztCreateDescriptorWriteStream(int fd, const wchar_t* path) {
    if (fd < 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<ZtStream>(ztNew<DescriptorWriteStream>(fd, path));
}
