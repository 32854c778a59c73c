/*
 * Serves one archive over the channel: run() takes the open request, opens the archive through
 * RarUnrarBackend and then answers read and process requests until the socket ends. After the
 * opening and after each processed entry it reads the next header unasked, and it goes on through
 * entries that need no decision from the reader. Callbacks that arrive during a library call use
 * the same channel, so no record may be half written when the handle is called. closing_ (the
 * reader is gone) and broken_ (it sent a bad answer) are checked after such calls to stop the
 * work.
 */
#include "formats/rar/rar_helper_server.h"

#include <time.h>

#include <cstring>

#include "core/library_loader.h"
#include "core/zt_exception.h"
#include "core/zt_memory.h"
#include "core/zt_string.h"

namespace {

// The longest archive name and temporary folder a kOpen record may carry, and its largest comment
// buffer.
constexpr size_t kMaxOpenName = 64 * 1024;
constexpr u32 kMaxCommentBuffer = 1u << 16;
// The buffer for an entry's comment (the library's header has room for one; it writes none).
constexpr u32 kItemComment = 256;
// The records sent at most per write, and their bytes.
constexpr u32 kMaxBatch = 256;
constexpr size_t kBatchBytes = 64 * 1024;

// The monotonic clock does not jump when the system time is set. The coarse one ticks in
// milliseconds, precise enough for spacing signs of life, and is cheap to read often.
long long nowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace

RarHelperServer::RarHelperServer(int fd, std::vector<std::string> sonames)
    : channel_(fd), sonames_(std::move(sonames)) {}

// Returns 0 when the socket ends or the archive cannot be opened, and 2 when a record from the
// reader has the wrong type or fields.
int RarHelperServer::run() {
    // The names must be given before the backend below first needs the library.
    if (!sonames_.empty()) ZtLibraryLoader::of(ZtLibraryId::unrar).loadBy(sonames_);
    if (channel_.next(-1) != RarHelperChannel::Got::kRecord) return 0;
    u32 mode = 0, commentSize = 0;
    std::wstring name;
    RarOpenData data;
    if (channel_.type() != RarHelperChannel::kOpen || !channel_.getU32(mode) ||
        !channel_.getU32(commentSize) || commentSize > kMaxCommentBuffer ||
        !channel_.getWide(name, kMaxOpenName) || !channel_.getText(data.tempFolder, kMaxOpenName))
        return 2;
    listing_ = mode == RAR_OM_LIST;
    comment_.assign(commentSize, 0);
    // Only pointers are handed over here: name lives until run() returns, and comment_ is a
    // member.
    data.archiveName = name.c_str();
    data.openMode = mode;
    data.callback = &RarHelperServer::callback;
    data.userData = reinterpret_cast<intptr_t>(this);
    data.commentBuffer = commentSize ? comment_.data() : nullptr;
    data.commentBufferSize = commentSize;
    data.decoding = [this] { return alive(); };
    std::string unavailable;
    try {
        RarUnrarBackend backend;
        handle_ = backend.openHandle(data);
    } catch (const ZtException& e) {
        unavailable = e.messageSet ? e.message.toUtf8() : std::string("the library is missing");
    }
    // The reader can go away during the open, noticed in alive() or ask(). There is then nobody to
    // answer.
    if (closing_) return 0;
    channel_.begin(RarHelperChannel::kOpened);
    if (!unavailable.empty()) {
        // Both branches write the same four fields in the same order. The negative result travels
        // as its 32-bit pattern, -1 as 0xFFFFFFFF.
        channel_.putU32(static_cast<u32>(RarHelperChannel::kUnavailable));
        channel_.putU32(0);
        channel_.putText(std::string());
        channel_.putText(unavailable);
    } else {
        channel_.putU32(static_cast<u32>(data.openResult));
        channel_.putU32(data.commentSize);
        const size_t length = commentSize ? strnlen(comment_.data(), commentSize) : 0;
        channel_.putBytes(comment_.data(), length);
        channel_.putText(std::string());
    }
    channel_.end();
    // A failed open leaves no handle, but its result must be sent before the helper ends.
    if (!channel_.flush() || !handle_) return 0;
    handle_->setCallback(&RarHelperServer::callback, reinterpret_cast<intptr_t>(this));
    // The first header is read at once, like every next one after an entry.
    readHeader();
    while (!closing_ && !broken_) {
        // The reader is waiting after a request, so the first record of the answer is sent at
        // once. maybeFlush() then lets the batches grow.
        batch_ = 1;
        const RarHelperChannel::Got got = channel_.next(-1);
        if (got != RarHelperChannel::Got::kRecord) break;
        if (channel_.type() == RarHelperChannel::kRead) {
            readHeader();
        } else if (channel_.type() == RarHelperChannel::kProcess) {
            u32 operation = 0;
            // The operation must be read out before process(): a callback in there receives its
            // answer through this channel, which replaces the current record.
            if (!channel_.getU32(operation)) return 2;
            process(static_cast<int>(operation));
            if (!closing_ && !broken_) readHeader();
        } else {
            return 2;
        }
    }
    handle_->close();
    return broken_ ? 2 : 0;
}

// Sends a header and, when it need not wait, processes that entry and reads on. A listing runs
// this way until a header read does not succeed. An extraction pauses at the first entry that is
// large, encrypted or split, and run() waits for the reader's choice.
void RarHelperServer::readHeader() {
    // Each entry's data is read after its header, and the header after it at once: the loop
    // stays here while the reader need not be asked.
    for (;;) {
        RarHeaderData header;
        char comment[kItemComment] = {};
        header.cmtBuf = comment;
        header.cmtBufSize = sizeof comment;
        const int code = handle_->readHeader(header);
        if (closing_ || broken_) return;
        RarHelperChannel::Ahead ahead = RarHelperChannel::kAheadNone;
        if (code == RAR_SUCCESS) {
            // An encrypted entry may need a password and a split one another volume, so these wait
            // until the reader asks for them.
            const bool plain =
                !(header.flags & (RAR_HDF_ENCRYPTED | RAR_HDF_SPLIT_BEFORE | RAR_HDF_SPLIT_AFTER));
            if (listing_) {
                ahead = RarHelperChannel::kAheadSkip;
            } else if (plain && header.unpSize <= kAheadLimit) {
                ahead = RarHelperChannel::kAheadExtract;
            }
        }
        channel_.begin(RarHelperChannel::kHeader);
        channel_.putU32(static_cast<u32>(code));
        // Tells the reader that a kProcessed record will follow without a request. The header's
        // fields come only with RAR_SUCCESS, so the code must be looked at first.
        channel_.putU8(ahead);
        if (code == RAR_SUCCESS) channel_.putHeader(header);
        channel_.end();
        maybeFlush();
        if (ahead == RarHelperChannel::kAheadNone || closing_) return;
        process(ahead == RarHelperChannel::kAheadSkip ? RAR_SKIP : RAR_EXTRACT);
        if (closing_ || broken_) return;
    }
}

// Data is taken only after a successful extraction. A skip or a failure sends the code with no
// data and size 0.
void RarHelperServer::process(int operation) {
    const int code = handle_->processFile(operation);
    if (closing_ || broken_) return;
    std::string held;
    UniqueFd file;
    u64 size = 0;
    if (code == RAR_SUCCESS && operation == RAR_EXTRACT) handle_->takeData(held, file, size);
    channel_.begin(RarHelperChannel::kProcessed);
    channel_.putU32(static_cast<u32>(code));
    // A file takes precedence. A successful extraction without one reports kDataHeld even when the
    // entry is empty, so that it differs from a skip.
    channel_.putU8(file.get() >= 0                                   ? RarHelperChannel::kDataFile
                   : code == RAR_SUCCESS && operation == RAR_EXTRACT ? RarHelperChannel::kDataHeld
                                                                     : RarHelperChannel::kDataNone);
    channel_.putText(held);
    channel_.putU64(size);
    channel_.end(file.get());
    ztCleanseMemory(held.data(), held.size());
    if (file.get() >= 0) {
        // The descriptor must go before the file is closed here.
        if (!channel_.flush()) closing_ = true;
        unsent_ = 0;
    } else {
        maybeFlush();
    }
}

// The batch doubles with each send: after a request, records go out in groups of 1, 2, 4 and so on
// up to 256, or earlier once 64 KiB are pending. The first results arrive quickly, and a long
// listing still needs few writes.
void RarHelperServer::maybeFlush() {
    if (++unsent_ < batch_ && channel_.pending() < kBatchBytes) return;
    if (!channel_.flush()) closing_ = true;
    unsent_ = 0;
    if (batch_ < kMaxBatch) batch_ *= 2;
}

// Called while the library works, and sends at most one sign of life per kAliveMs. The flush also
// sends the records waiting in the batch, hence the reset of unsent_. False means that the reader
// is gone.
bool RarHelperServer::alive() {
    if (closing_) return false;
    const long long now = nowMs();
    if (now - lastAlive_ < kAliveMs) return true;
    lastAlive_ = now;
    channel_.begin(RarHelperChannel::kAlive);
    channel_.end();
    if (!channel_.flush()) closing_ = true;
    unsent_ = 0;
    return !closing_;
}

int RarHelperServer::callback(u32 message, intptr_t userData, intptr_t p1, intptr_t p2) {
    auto* server = reinterpret_cast<RarHelperServer*>(userData);
    char* buffer = reinterpret_cast<char*>(p1);
    // Cleared first, so that a request left unanswered leaves an empty password and not stray
    // bytes.
    if (message == RAR_NEED_PASSWORD && buffer && p2 > 0)
        std::memset(buffer, 0, static_cast<size_t>(p2));
    if (!server || (message != RAR_NEED_PASSWORD && message != RAR_CHANGE_VOLUME)) return 0;
    return server->ask(message, buffer, p2);
}

// Passes the library's question to the reader and blocks until the answer comes. A lost connection
// or a bad answer returns -1 and sets the flag that stops the outer loops.
int RarHelperServer::ask(u32 message, char* buffer, intptr_t p2) {
    const bool password = message == RAR_NEED_PASSWORD;
    const int stop = password ? 0 : -1;
    if (closing_ || broken_ || !buffer) return password ? -1 : stop;
    const size_t size = password ? (p2 > 0 ? static_cast<size_t>(p2) : 0) : RAR_VOLUME_NAME_SIZE;
    if (size == 0) return 0;
    channel_.begin(RarHelperChannel::kAsk);
    channel_.putU32(message);
    channel_.putU64(static_cast<u64>(static_cast<i64>(p2)));
    if (password) {
        // The password buffer has nothing to tell and goes empty, while a volume change sends the
        // name it holds.
        channel_.putText(std::string());
    } else {
        channel_.putBytes(buffer, strnlen(buffer, size));
    }
    channel_.end();
    // next() flushes the records still batched along with the question, so the reader sees the
    // earlier headers and data first.
    unsent_ = 0;
    if (channel_.next(-1) != RarHelperChannel::Got::kRecord) {
        closing_ = true;
        return -1;
    }
    u32 answer = 0;
    std::string given;
    // The limit leaves room for the terminator added below: a 128-byte buffer takes an answer of
    // at most 127 bytes.
    if (channel_.type() != RarHelperChannel::kAnswer || !channel_.getU32(answer) ||
        !channel_.getText(given, size - 1)) {
        broken_ = true;
        channel_.wipeReceived();
        return -1;
    }
    std::memcpy(buffer, given.data(), given.size());
    buffer[given.size()] = 0;
    ztCleanseMemory(given.data(), given.size());
    channel_.wipeReceived();
    return static_cast<int>(answer);
}
