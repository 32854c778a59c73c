/*
 * Moves bytes between a descriptor and the caller in pieces of at most chunkSize_, trying again
 * after interrupted calls and polling when the descriptor is not ready. BlockStream sits on top:
 * its read and write call those of SelectStream one block at a time and keep what does not fill a
 * block in two buffers of its own. Both share fd_, where -1 means closed, and position_, which
 * reads and writes advance alike. A BlockStream has to be closed for its last partial block to go
 * out.
 */
#include "fs/select_stream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>

#include "core/zt_exception.h"
#include "core/zt_stat.h"
#include "fs/file_system.h"

namespace {

constexpr u32 kSocket = 0x1;
constexpr u32 kReadAhead = 0x2;
constexpr u32 kOwning = 0x4;

[[noreturn]] void throwSystemError(int error) {
    throw ZtFileException(FileSystem::lookupError(static_cast<u32>(error)), nullptr,
                          static_cast<u32>(error));
}

}  // namespace

// ---- SelectStream -------------------------------------------------------------------------------

ZtPtr<SelectStream> SelectStream::create(int fd, u16 timeout, bool socket, bool readAhead,
                                         bool owning) {
    if (fd < 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<SelectStream>(ztNew<SelectStream>(fd, timeout, socket, readAhead, owning));
}

SelectStream::SelectStream(int fd, u16 timeout, bool socket, bool readAhead, bool owning)
    : fd_(fd), timeout_(readAhead ? 0 : timeout) {
    // The result is -1 when the descriptor has no such limit or the call fails; 1024 then serves
    // as the piece size.
    long pipeBuffer = ::fpathconf(fd, _PC_PIPE_BUF);
    chunkSize_ = pipeBuffer > 0 ? static_cast<u64>(pipeBuffer) : 1024;
    if (socket) flags_ |= kSocket;
    if (owning) flags_ |= kOwning;
    if (readAhead) {
        flags_ |= kReadAhead;
        readAhead_.allocate(static_cast<u32>(chunkSize_), false);
    }
}

SelectStream::~SelectStream() {
    try {
        SelectStream::close();
    } catch (...) {
    }
}

ZtObject* SelectStream::getInterface(u32 id) {
    return (id == ZT_IID_STREAM || id == ZT_CID_SELECT_STREAM) ? static_cast<ZtStream*>(this)
                                                               : nullptr;
}

void SelectStream::waitFor(short events, bool useTimeout) {
    using Clock = std::chrono::steady_clock;
    // Fixed once before the loop, so signals that interrupt the wait cannot stretch it: each round
    // polls just for the time that is left.
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_);
    for (;;) {
        int waitMs = -1;
        if (useTimeout) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                    .count();
            // Past the deadline poll still looks once without blocking. The longest time-out,
            // 65535 s, is 65,535,000 ms and fits an int.
            waitMs = left > 0 ? static_cast<int>(left) : 0;
        }
        pollfd p{fd_, events, 0};
        int ready = ::poll(&p, 1, waitMs);
        if (ready > 0) {
            if (p.revents & POLLNVAL) throwSystemError(EBADF);
            return;  // ready, or hung up / in error: the transfer itself tells which
        }
        if (ready == 0)
            throw ZtFileException(ZT_E_DESCRIPTOR_TIMEOUT, nullptr, ZT_E_DESCRIPTOR_TIMEOUT);
        // An interrupted wait is waited again; a failed one is a system error, not a cancel.
        if (errno != EINTR) throwSystemError(errno);
    }
}

u32 SelectStream::readOnce(void* buffer, u32 length) {
    for (;;) {
        ssize_t n = ::read(fd_, buffer, length);
        if (n >= 0) return static_cast<u32>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A non-blocking descriptor with nothing to give is waited for instead of being tried
            // in a busy loop; with a time-out of 0 that wait has no limit.
            waitFor(POLLIN, timeout_ != 0);
            continue;
        }
        throwSystemError(errno);
    }
}

u32 SelectStream::read(void* buffer, u32 length) {
    if (fd_ == -1) throw ZtException(ZT_E_STREAM_CLOSED);
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (length == 0) return 0;
    u8* out = static_cast<u8*>(buffer);
    u32 delivered = 0;
    // Bytes left from an earlier read-ahead come first, as they precede whatever the descriptor
    // gives next. If they do not fill the request, buffered_ is 0 when the loop starts, so the
    // loop may overwrite the buffer.
    if (buffered_) {
        u32 n = static_cast<u32>(buffered_ < length ? buffered_ : length);
        std::memcpy(out, readAhead_.bytes() + aheadStart_, n);
        aheadStart_ += n;
        buffered_ -= n;
        delivered = n;
    }
    while (delivered < length) {
        if (timeout_) waitFor(POLLIN, true);
        u32 wanted = length - delivered;
        // A request smaller than a piece reads up to a whole piece and keeps the surplus. With
        // 4096-byte pieces, a request for 100 that gets 300 leaves aheadStart_ at 100 and
        // buffered_ at 200; a next request for 250 takes those 200 and reads again for 50.
        if ((flags_ & kReadAhead) && wanted < chunkSize_) {
            u32 n = readOnce(readAhead_.getData(), static_cast<u32>(chunkSize_));
            if (n == 0) break;
            u32 give = n < wanted ? n : wanted;
            std::memcpy(out + delivered, readAhead_.bytes(), give);
            delivered += give;
            aheadStart_ = give;
            buffered_ = n - give;
        } else {
            u32 n = readOnce(out + delivered,
                             static_cast<u32>(wanted < chunkSize_ ? wanted : chunkSize_));
            if (n == 0) break;
            delivered += n;
        }
    }
    // Leaves out the bytes still held ahead, so that a tell agrees with what the caller received.
    position_ += delivered;
    return delivered;
}

u32 SelectStream::write(const void* data, u32 length) {
    if (fd_ == -1) throw ZtException(ZT_E_STREAM_CLOSED);
    if (length == 0) return 0;
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u8* in = static_cast<const u8*>(data);
    u32 done = 0;
    u64 chunk = chunkSize_;
    while (done < length) {
        if (timeout_) waitFor(POLLOUT, true);
        u32 left = length - done;
        u32 want = static_cast<u32>(left < chunk ? left : chunk);
        ssize_t n = ::write(fd_, in + done, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                waitFor(POLLOUT, timeout_ != 0);
                continue;
            }
            // A datagram too large for the descriptor: smaller pieces, down to one byte, then fail.
            if (errno == EMSGSIZE && chunk > 1) {
                // Halves what was really tried, not the limit: with 1000 bytes left and a limit of
                // 4096 the next try is 500. The smaller limit lasts for this call only.
                chunk = want / 2 ? want / 2 : 1;
                continue;
            }
            throwSystemError(errno);
        }
        done += static_cast<u32>(n);
        position_ += static_cast<u64>(n);
    }
    return length;
}

i64 SelectStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    if (offset == 0 && direction == ZT_SEEK_CURRENT && segment == ZT_SEGMENT_CURRENT)
        return static_cast<i64>(position_);
    throw ZtException(ZT_E_SEEK);
}

bool SelectStream::setSize(u64) { throw ZtException(ZT_E_SIZE_NOT_SUPPORTED); }
bool SelectStream::reserve(u32, u32) { throw ZtException(ZT_E_SIZE_NOT_SUPPORTED); }

u32 SelectStream::getStat(ZtStat* stat) {
    if (stat) {
        stat->setUsageMask(0);
        stat->setAttributes((0x81A4u << 16) | 0x80);
    }
    return ZT_CAP_READ | ZT_CAP_WRITE;
}

void SelectStream::copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) {
    ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}

void SelectStream::close() {
    if (fd_ != -1 && (flags_ & kOwning)) {
        if (flags_ & kSocket) ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
    }
    // Set also when the descriptor is not owned, so later reads and writes throw and a second
    // close leaves the descriptor alone.
    fd_ = -1;
    position_ = 0;
    buffered_ = 0;
}

// ---- BlockStream --------------------------------------------------------------------------------

ZtPtr<BlockStream> BlockStream::create(int fd, u16 blockSize, u16 timeout, bool owning) {
    if (blockSize == 0 || fd < 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<BlockStream>(ztNew<BlockStream>(fd, blockSize, timeout, owning));
}

BlockStream::BlockStream(int fd, u16 blockSize, u16 timeout, bool owning)
    : SelectStream(fd, timeout, false, false, owning), blockSize_(blockSize) {
    readBlock_.allocate(blockSize, false);
    writeBlock_.allocate(blockSize, true);
}

// Has to call its own close before the base destructor runs, since that one closes the descriptor
// without writing the partial block. An exception leaving a destructor would end the program, so a
// caller that needs the error calls close first.
BlockStream::~BlockStream() {
    try {
        BlockStream::close();
    } catch (...) {
    }
}

ZtObject* BlockStream::getInterface(u32 id) {
    return (id == ZT_IID_STREAM || id == ZT_CID_BLOCK_STREAM) ? static_cast<ZtStream*>(this)
                                                              : nullptr;
}

u32 BlockStream::read(void* buffer, u32 length) {
    if (fd_ == -1) throw ZtException(ZT_E_STREAM_CLOSED);
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8* out = static_cast<u8*>(buffer);
    u32 delivered = 0;
    if (readBuffered_) {
        u32 n = readBuffered_ < length ? readBuffered_ : length;
        std::memcpy(out, readBlock_.bytes() + readStart_, n);
        readStart_ += n;
        readBuffered_ -= n;
        delivered = n;
    }
    // Whole blocks go directly into the caller's memory, and a short one means the end of the
    // data. The block size must be above 0, which create ensures; with 0 this loop would not end.
    while (length - delivered >= blockSize_) {
        u32 n = SelectStream::read(out + delivered, blockSize_);
        delivered += n;
        if (n < blockSize_) return delivered;
    }
    // The tail asks for a full block and keeps the surplus. With 512-byte blocks and nothing held,
    // a read of 1300 takes 1024 directly, then 276 of a third block; readStart_ becomes 276 and
    // readBuffered_ 236.
    if (delivered < length) {
        u32 rest = length - delivered;
        u32 n = SelectStream::read(readBlock_.getData(), blockSize_);
        u32 give = n < rest ? n : rest;
        std::memcpy(out + delivered, readBlock_.bytes(), give);
        delivered += give;
        readStart_ = give;
        readBuffered_ = n - give;
    }
    return delivered;
}

u32 BlockStream::write(const void* data, u32 length) {
    if (fd_ == -1) throw ZtException(ZT_E_STREAM_CLOSED);
    if (length == 0) return 0;
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u8* in = static_cast<const u8*>(data);
    u32 done = 0;
    while (done < length) {
        // With 512-byte blocks and 500 bytes held, a write of 600 first adds 12 and sends a block,
        // then sends 512 more and keeps 76.
        u32 room = blockSize_ - writeFill_;
        u32 n = length - done < room ? length - done : room;
        std::memcpy(writeBlock_.bytes() + writeFill_, in + done, n);
        writeFill_ += n;
        done += n;
        if (writeFill_ == blockSize_) {
            SelectStream::write(writeBlock_.getData(), blockSize_);
            writeFill_ = 0;
        }
    }
    return length;
}

i64 BlockStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    // position_ counts what passed the descriptor, so bytes read but not handed out are taken off
    // and bytes held for writing are added. After reading 100 bytes of a 512-byte block: 512 - 412
    // + 0 = 100; after writing 600 instead: 512 - 0 + 88 = 600.
    if (offset == 0 && direction == ZT_SEEK_CURRENT && segment == ZT_SEGMENT_CURRENT)
        return static_cast<i64>(position_ - readBuffered_ + writeFill_);
    throw ZtException(ZT_E_SEEK);
}

void BlockStream::close() {
    if (fd_ == -1) return;
    // Kept until the descriptor is released and then thrown on; thrown at once it would skip
    // SelectStream::close.
    std::exception_ptr failure;
    if (writeFill_) {
        std::memset(writeBlock_.bytes() + writeFill_, 0, blockSize_ - writeFill_);
        try {
            SelectStream::write(writeBlock_.getData(), blockSize_);
        } catch (...) {
            failure = std::current_exception();
        }
        writeFill_ = 0;
    }
    readBuffered_ = 0;
    SelectStream::close();
    if (failure) std::rethrow_exception(failure);
}
