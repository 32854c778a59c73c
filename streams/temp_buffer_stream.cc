#include "streams/temp_buffer_stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/text_convert.h"
#include "core/zt_stat.h"
#include "fs/file_stream.h"
#include "fs/file_system.h"

namespace {

// The folder in the file-system form; an empty one means TMPDIR, else "/tmp".
std::string spillFolder(const ZtString& folder) {
    if (!folder.isEmpty()) {
        ZtBuffer bytes;
        u32 count = 0;
        const char* text = ztUnicode2Code(bytes, folder.c_str(), ZT_ALL, &count, ZT_CP_FILESYSTEM);
        return std::string(text, count);
    }
    const char* tmp = std::getenv("TMPDIR");
    return (tmp && *tmp) ? std::string(tmp) : std::string("/tmp");
}

[[noreturn]] void throwSpillError(const std::string& folder, int error) {
    ZtString name(folder.c_str(), ZT_ALL, ZT_CP_FILESYSTEM);
    throw ZtFileException(FileSystem::lookupError(static_cast<u32>(error)), name.c_str(),
                          static_cast<u32>(error));
}

// The spill file is created exclusively with mode 0600 and has no name from the start
// (O_TMPFILE), or loses it at once (mkstemp and unlink): nobody else can open it, and nothing is
// left behind however the process ends. It is used only through its descriptor.
ZtPtr<ZtStream> createSpillFile(const ZtString& folder) {
    std::string dir = spillFolder(folder);
    // O_EXCL with O_TMPFILE also forbids giving the file a name later through /proc.
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // The file system cannot make unnamed files.
        std::string pattern = dir + "/ZtXXXXXX";
        fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd >= 0 && ::unlink(pattern.c_str()) != 0) {
            int error = errno;
            ::close(fd);
            throwSpillError(dir, error);
        }
    }
    if (fd < 0) throwSpillError(dir, errno);
    FILE* handle = ::fdopen(fd, "w+b");
    if (!handle) {
        int error = errno;
        ::close(fd);
        throwSpillError(dir, error);
    }
    try {
        // No name: the stream can be neither cloned nor reopened, and it deletes nothing.
        return ZtPtr<ZtStream>(FileStream::create(handle, 0, nullptr));
    } catch (...) {
        std::fclose(handle);
        throw;
    }
}

}  // namespace

ZtPtr<ZtStream> TempBufferStream::create(const wchar_t* folder, u32 limit) {
    if (!folder) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<ZtStream>(ztNew<TempBufferStream>(folder, limit));
}

TempBufferStream::~TempBufferStream() {
    if (spillFile_) {
        try {
            spillFile_->close();
        } catch (...) {
            // Destructors never throw; the file has no name, so nothing is left behind.
        }
    }
}

ZtObject* TempBufferStream::getInterface(u32 id) {
    if (id == ZT_IID_STREAM) return static_cast<ZtStream*>(this);
    if (id == ZT_CID_FILE_STREAM) return spillFile_ ? spillFile_->getInterface(id) : nullptr;
    return nullptr;
}

void TempBufferStream::noteSpillEnd() {
    u64 at = static_cast<u64>(spillFile_->tell());
    if (at > spillSize_) spillSize_ = at;
}

u32 TempBufferStream::spill(const void* data, u32 length) {
    if (!spillFile_) spillFile_ = createSpillFile(folder_);
    spilled_ = true;
    // Everything held moves, also bytes after a position that was sought back to: the stream
    // goes on from the same position in the file.
    spillFile_->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    spillSize_ = 0;
    if (size_) {
        ztStreamWriteAll(spillFile_.get(), block_.bytes(), size_);
        spillSize_ = size_;
        if (position_ != size_) spillFile_->seek(position_, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    }
    position_ = 0;
    size_ = 0;
    u32 written = spillFile_->write(data, length);
    noteSpillEnd();
    return written;
}

u32 TempBufferStream::write(const void* data, u32 length) {
    if (spilled_) {
        u32 written = spillFile_->write(data, length);
        noteSpillEnd();
        return written;
    }
    if (length == 0) return 0;
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Summed in 64 bits: a 32-bit sum could wrap below the limit and write past the block.
    if (static_cast<u64>(position_) + length > limit_) return spill(data, length);
    if (block_.isEmpty()) block_.allocate(limit_, false);
    std::memcpy(block_.bytes() + position_, data, length);
    position_ += length;
    if (position_ > size_) size_ = position_;
    return length;
}

u32 TempBufferStream::read(void* buffer, u32 length) {
    if (spilled_) return spillFile_->read(buffer, length);
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 count = std::min(length, size_ - position_);
    if (count) std::memcpy(buffer, block_.bytes() + position_, count);
    position_ += count;
    return count;
}

void TempBufferStream::flush() {
    if (spilled_) spillFile_->flush();
}

i64 TempBufferStream::seek(i64 offset, ZT_SEEK_DIR direction, u32) {
    if (spilled_) return spillFile_->seek(offset, direction, ZT_SEGMENT_CURRENT);
    i64 size = size_;
    switch (direction) {
        case ZT_SEEK_BEGIN:
            if (offset < 0) throw ZtException(ZT_E_SEEK);
            position_ = offset >= size ? size_ : static_cast<u32>(offset);
            break;
        case ZT_SEEK_CURRENT:
            if (offset < -static_cast<i64>(position_) || offset > size - position_)
                throw ZtException(ZT_E_SEEK);
            position_ = static_cast<u32>(position_ + offset);
            break;
        case ZT_SEEK_END:
            if (offset > 0 || offset < -size) throw ZtException(ZT_E_SEEK);
            position_ = static_cast<u32>(size + offset);
            break;
        default: throw ZtException(ZT_E_SEEK);
    }
    return position_;
}

bool TempBufferStream::isOpen() { return !block_.isEmpty() || spillFile_; }

void TempBufferStream::close() {
    spilled_ = false;
    position_ = 0;
    size_ = 0;
    spillSize_ = 0;
    if (spillFile_) spillFile_->setSize(0);
}

u32 TempBufferStream::getStat(ZtStat* stat) {
    if (stat) stat->setSize(spilled_ ? spillSize_ : size_);
    return 0;
}

void TempBufferStream::copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) {
    if (spilled_) return ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
    // Held in memory: written to the target straight from the block.
    const u32 length = static_cast<u32>(std::min<u64>(count, size_ - position_));
    const u8* from = block_.bytes() + position_;
    position_ += length;
    const u32 written = target && length ? target->write(from, length) : 0;
    if (bytesRead) *bytesRead = length;
    if (bytesWritten) *bytesWritten = written;
}
