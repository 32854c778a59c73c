/*
 * Builds and parses length-prefixed records over one socket, using a byte buffer for each
 * direction. Writing goes begin(), the put calls, end(), then flush(), which sends the queued
 * records and their descriptors together. Reading goes next(), then the get calls in the order the
 * fields were put, each moving one cursor through the current record. next() flushes before it
 * waits, so neither side waits for an answer to a record still in its own buffer. Received
 * descriptors queue apart from the bytes, for takeFd() to hand out.
 */
#include "formats/rar/rar_helper_channel.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/zt_memory.h"

namespace {

// The longest names and comments a header record may carry: the library's own buffers are
// smaller.
constexpr size_t kMaxHeaderName = 64 * 1024;
constexpr size_t kMaxHeaderComment = 64 * 1024;
// How much one receive asks for at most.
constexpr size_t kReceiveChunk = 256 * 1024;
// The descriptors one receive takes at most (every record carries one at most).
constexpr size_t kFdsPerReceive = 8;

// Low byte first whatever the machine's own order: 0x0102 in 4 bytes is appended as 02 01 00 00.
void putLe(std::vector<u8>& out, u64 value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<u8>(value >> (8 * i)));
}

}  // namespace

// Descriptors nobody took are still owned here and are closed. Both buffers may have carried
// passwords or file data, so they are wiped before the vectors free them. fd_ stays open for its
// owner.
RarHelperChannel::~RarHelperChannel() {
    for (int fd : inFds_) ::close(fd);
    ztCleanseMemory(in_.data(), in_.size());
    ztCleanseMemory(out_.data(), out_.size());
}

// The four zero bytes hold the place of the size, which end() fills in. There is one recordStart_,
// so a record must be ended before the next is begun.
void RarHelperChannel::begin(Type type) {
    recordStart_ = out_.size();
    putLe(out_, 0, 4);
    out_.push_back(type);
}

void RarHelperChannel::putU8(u8 value) { out_.push_back(value); }
void RarHelperChannel::putU32(u32 value) { putLe(out_, value, 4); }
void RarHelperChannel::putU64(u64 value) { putLe(out_, value, 8); }

void RarHelperChannel::putBytes(const void* data, size_t size) {
    putU32(static_cast<u32>(size));
    const u8* bytes = static_cast<const u8*>(data);
    out_.insert(out_.end(), bytes, bytes + size);
}

// The flag covers the whole pending buffer, not just these bytes: the next flush() wipes every
// record sent with them.
void RarHelperChannel::putSecret(const void* data, size_t size) {
    secret_ = true;
    putBytes(data, size);
}

// The length counts bytes, not characters: three characters of a 4-byte wchar_t give 12. The units
// go as they lie in memory, so both sides need the same wchar_t.
void RarHelperChannel::putWide(const std::wstring& text) {
    putBytes(text.data(), text.size() * sizeof(wchar_t));
}

// The fields carry no tags. Their order and widths here must match getHeader(), so a change to one
// needs the same change in the other.
void RarHelperChannel::putHeader(const RarHeaderData& header) {
    putText(header.fileName);
    putWide(header.fileNameW);
    putU32(header.flags);
    putU64(header.packSize);
    putU64(header.unpSize);
    putU32(header.hostOS);
    putU32(header.fileCRC);
    putU32(header.hashType);
    putU32(header.fileTime);
    putU64(header.mtime);
    putU32(header.method);
    putU32(header.fileAttr);
    putU32(header.redirType);
    putWide(header.redirName);
    putU8(header.noData ? 1 : 0);
    // strnlen stops at the buffer's size if the comment has no terminator, and a missing buffer is
    // sent as an empty comment.
    const size_t comment =
        header.cmtBuf && header.cmtBufSize ? strnlen(header.cmtBuf, header.cmtBufSize) : 0;
    putBytes(header.cmtBuf, comment);
}

void RarHelperChannel::end(int fd) {
    // The size counts the type byte but not its own four bytes, so a record without fields takes 5
    // bytes and has size 1.
    const size_t size = out_.size() - recordStart_ - 4;
    for (int i = 0; i < 4; ++i) out_[recordStart_ + i] = static_cast<u8>(size >> (8 * i));
    // Only the number is noted, so the caller must keep the descriptor open until flush() has run.
    // Records are appended, which keeps this list sorted by start.
    if (fd >= 0) outFds_.emplace_back(recordStart_, fd);
}

// Sends the bytes from start up to end, looping because a socket may take only part of them. An
// empty range sends nothing and succeeds.
bool RarHelperChannel::sendFrom(size_t start, size_t end, int fd) {
    while (start < end) {
        iovec part{out_.data() + start, end - start};
        msghdr message{};
        message.msg_iov = &part;
        message.msg_iovlen = 1;
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        if (fd >= 0) {
            std::memset(control, 0, sizeof control);
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN(sizeof(int));
            std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
        }
        // Without MSG_NOSIGNAL, writing to a side that has closed would raise SIGPIPE and by
        // default end the process instead of returning an error.
        const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        start += static_cast<size_t>(sent);
        fd = -1;  // it went with the first part
    }
    return true;
}

// Splits the buffer at each record that carries a descriptor. With descriptors on the records at
// 40 and 100 of 150 bytes, the sends are 0-40, 40-100 with the first and 100-150 with the second.
// After a failure the remaining sends are skipped, but the buffers are still wiped if needed and
// emptied, so nothing is sent again later.
bool RarHelperChannel::flush() {
    bool ok = true;
    size_t at = 0;
    for (const auto& [start, fd] : outFds_) {
        ok = ok && sendFrom(at, start, -1);
        at = start;
        // The record that carries the descriptor starts its own send, so the descriptor comes
        // with the record's first bytes.
        size_t next = out_.size();
        for (const auto& later : outFds_) {
            if (later.first > start) {
                next = later.first;
                break;
            }
        }
        ok = ok && sendFrom(at, next, fd);
        at = next;
    }
    ok = ok && sendFrom(at, out_.size(), -1);
    if (secret_) ztCleanseMemory(out_.data(), out_.size());
    secret_ = false;
    out_.clear();
    outFds_.clear();
    recordStart_ = 0;
    return ok;
}

// Does one receive, which may bring part of a record or several. A negative timeout skips poll()
// and leaves the waiting to recvmsg().
bool RarHelperChannel::fill(int timeoutMs, Got& failure) {
    if (timeoutMs >= 0) {
        pollfd wait{fd_, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&wait, 1, timeoutMs);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            failure = Got::kTimeout;
            return false;
        }
        if (ready < 0) {
            failure = Got::kError;
            return false;
        }
    }
    // The buffer only grows: what lies past the bytes received is not cleared for each receive.
    if (in_.size() < inEnd_ + kReceiveChunk) in_.resize(inEnd_ + kReceiveChunk);
    iovec part{in_.data() + inEnd_, kReceiveChunk};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kFdsPerReceive)];
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got;
    do {
        // The close-on-exec flag is set as the descriptors arrive, so a program started from
        // another thread cannot inherit them in between.
        got = ::recvmsg(fd_, &message, MSG_CMSG_CLOEXEC);
    } while (got < 0 && errno == EINTR);
    if (got > 0) inEnd_ += static_cast<size_t>(got);
    // Descriptors are stored before the failure checks below, so that those of a rejected receive
    // are still closed by the destructor.
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            inFds_.push_back(fd);
        }
    }
    // MSG_CTRUNC means that some control data was dropped. The descriptors could then no longer be
    // matched to their records by order.
    if (got < 0 || (message.msg_flags & MSG_CTRUNC)) {
        failure = Got::kError;
        return false;
    }
    if (got == 0) {
        failure = Got::kEnd;
        return false;
    }
    return true;
}

RarHelperChannel::Got RarHelperChannel::next(int timeoutMs) {
    if (!out_.empty() && !flush()) return Got::kError;
    // The record read last goes; what came after it moves to the front now and then.
    inStart_ = recordEnd_ > inStart_ ? recordEnd_ : inStart_;
    // With both marks at the start of the next record the current one is empty: if this call
    // returns no record, the getters fail instead of reading old fields.
    field_ = recordEnd_ = inStart_;
    // Moving the rest for every small record would be costly, so it waits until over 256 KiB are
    // used up, or until nothing is left and the move is free.
    if (inStart_ > 0 && (inStart_ > kReceiveChunk || inStart_ == inEnd_)) {
        std::memmove(in_.data(), in_.data() + inStart_, inEnd_ - inStart_);
        inEnd_ -= inStart_;
        inStart_ = field_ = recordEnd_ = 0;
    }
    // The deadline covers the whole record, so one that arrives in small pieces does not restart
    // the wait with each piece.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const size_t have = inEnd_ - inStart_;
        if (have >= 4) {
            u32 size = 0;
            for (int i = 0; i < 4; ++i) size |= u32{in_[inStart_ + i]} << (8 * i);
            // Checked as soon as the size is known, before more is buffered for it. Zero cannot be
            // right because the type byte counts, and the upper bound keeps size + 4 from
            // overflowing.
            if (size == 0 || size > kMaxRecord) return Got::kError;
            if (have >= size + 4u) {
                type_ = static_cast<Type>(in_[inStart_ + 4]);
                field_ = inStart_ + 5;
                recordEnd_ = inStart_ + 4 + size;
                return Got::kRecord;
            }
        }
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // Once the time is up the wait is 0, which still takes bytes that have already
            // arrived.
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        Got failure = Got::kError;
        if (!fill(wait, failure)) return failure;
    }
}

bool RarHelperChannel::getLe(u64& value, size_t bytes) {
    // field_ never passes recordEnd_, so the subtraction cannot wrap, and a field cannot run into
    // the next record.
    if (recordEnd_ - field_ < bytes) return false;
    value = 0;
    for (size_t i = 0; i < bytes; ++i) value |= u64{in_[field_ + i]} << (8 * i);
    field_ += bytes;
    return true;
}

bool RarHelperChannel::getU8(u8& value) {
    u64 read = 0;
    if (!getLe(read, 1)) return false;
    value = static_cast<u8>(read);
    return true;
}

bool RarHelperChannel::getU32(u32& value) {
    u64 read = 0;
    if (!getLe(read, 4)) return false;
    value = static_cast<u32>(read);
    return true;
}

bool RarHelperChannel::getU64(u64& value) { return getLe(value, 8); }

// The length is checked against the caller's limit and the rest of the record before anything is
// copied. A failure may leave the cursor past the length, so the record cannot be read on from
// there.
bool RarHelperChannel::getText(std::string& text, size_t limit) {
    u32 size = 0;
    if (!getU32(size) || size > limit || size > recordEnd_ - field_) return false;
    text.assign(reinterpret_cast<const char*>(in_.data() + field_), size);
    field_ += size;
    return true;
}

bool RarHelperChannel::getWide(std::wstring& text, size_t limit) {
    u32 size = 0;
    if (!getU32(size) || size > limit || size % sizeof(wchar_t) != 0 || size > recordEnd_ - field_)
        return false;
    text.resize(size / sizeof(wchar_t));
    // Copied bytewise because the field may start at an address not aligned for wchar_t.
    std::memcpy(text.data(), in_.data() + field_, size);
    field_ += size;
    return true;
}

bool RarHelperChannel::getHeader(RarHeaderData& header) {
    // The comment buffer belongs to the caller, so its pointer and size are kept while the other
    // fields are reset.
    char* const cmtBuf = header.cmtBuf;
    const u32 cmtBufSize = header.cmtBufSize;
    header = RarHeaderData();
    header.cmtBuf = cmtBuf;
    header.cmtBufSize = cmtBufSize;
    u8 noData = 0;
    std::string comment;
    const bool ok = getText(header.fileName, kMaxHeaderName) &&
                    getWide(header.fileNameW, kMaxHeaderName) && getU32(header.flags) &&
                    getU64(header.packSize) && getU64(header.unpSize) && getU32(header.hostOS) &&
                    getU32(header.fileCRC) && getU32(header.hashType) && getU32(header.fileTime) &&
                    getU64(header.mtime) && getU32(header.method) && getU32(header.fileAttr) &&
                    getU32(header.redirType) && getWide(header.redirName, kMaxHeaderName) &&
                    getU8(noData) && getText(comment, kMaxHeaderComment);
    if (!ok) return false;
    header.noData = noData != 0;
    if (cmtBuf && cmtBufSize) {
        // One byte is kept for the terminator: a 300-byte comment for a 256-byte buffer gives 255
        // bytes and a zero, with cmtSize 255.
        const size_t length = comment.size() < cmtBufSize - 1 ? comment.size() : cmtBufSize - 1;
        std::memcpy(cmtBuf, comment.data(), length);
        cmtBuf[length] = 0;
        header.cmtSize = static_cast<u32>(length);
    }
    return true;
}

// The queue does not know which record a descriptor came with. The caller must take one for each
// record that carries one, or later records get the wrong file.
int RarHelperChannel::takeFd() {
    if (inFds_.empty()) return -1;
    const int fd = inFds_.front();
    inFds_.pop_front();
    return fd;
}

// Call it once the fields are copied out. Bytes past recordEnd_ may belong to a record not yet
// read and are left alone.
void RarHelperChannel::wipeReceived() noexcept { ztCleanseMemory(in_.data(), recordEnd_); }
