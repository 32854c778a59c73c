/*
 * Reads each open archive in a helper process of its own, exchanging records with it over a
 * socket. Requests go out through the channel, and next() takes what comes back, answering the
 * library's questions on the way. The helper works ahead of the reader, so headerComing_ and
 * ahead_ track which record is already due; if they went wrong, both sides would fall out of step.
 * An entry's data arrives whole with its kProcessed record, and readData then reads it without the
 * helper. A broken record, a long silence or a cancel ends the helper, and the handle stays dead.
 */
#include "formats/rar/rar_helper_backend.h"

#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/library_loader.h"
#include "core/text_convert.h"
#include "core/zt_exception.h"
#include "core/zt_memory.h"
#include "core/zt_string.h"
#include "formats/rar/rar_entry_data.h"
#include "formats/rar/rar_helper_channel.h"
#include "fs/unique_fd.h"
#include "platform/helper_process.h"

namespace {

// How long a helper may take to end by itself once its socket is closed.
constexpr int kHelperEndGraceMs = 2000;
// The largest password buffer the helper may ask to have filled, and comment it may send.
constexpr size_t kMaxAskedPassword = 4096;
constexpr size_t kMaxOpenedComment = 1u << 16;
constexpr size_t kMaxOpenedMessage = 4096;

[[noreturn]] void unavailable(const std::string& text) {
    const ZtString message(text.c_str(), ZT_ALL, ZT_CP_UTF8);
    throw ZtException(ZT_E_NOT_AVAILABLE, message.c_str());
}

// One open archive in a helper process.
class HelperHandle final : public RarHandle {
public:
    HelperHandle(std::unique_ptr<HelperProcess> process, int silenceMs)
        : process_(std::move(process)), channel_(process_->socket()), silenceMs_(silenceMs) {}
    ~HelperHandle() override { close(); }
    HelperHandle(const HelperHandle&) = delete;
    HelperHandle& operator=(const HelperHandle&) = delete;

    // Sends kOpen and waits for kOpened, answering the callbacks of the opening.
    void open(RarOpenData& data) {
        // Set before the first record goes out, because the library may ask for a password or a
        // volume while it is still opening the archive.
        callback_ = data.callback;
        userData_ = data.userData;
        wanted_ = data.decoding;
        const std::wstring name = data.archiveName ? data.archiveName : L"";
        channel_.begin(RarHelperChannel::kOpen);
        channel_.putU32(data.openMode);
        channel_.putU32(data.commentBuffer ? data.commentBufferSize : 0);
        channel_.putWide(name);
        channel_.putText(data.tempFolder);
        channel_.end();
        data.commentSize = 0;
        if (data.commentBuffer && data.commentBufferSize) data.commentBuffer[0] = 0;
        if (!next() || channel_.type() != RarHelperChannel::kOpened) {
            die();
            data.openResult = RAR_LIBRARY_FAILED;
            return;
        }
        u32 result = 0, commentSize = 0;
        std::string comment, message;
        if (!channel_.getU32(result) || !channel_.getU32(commentSize) ||
            !channel_.getText(comment, kMaxOpenedComment) ||
            !channel_.getText(message, kMaxOpenedMessage)) {
            die();
            data.openResult = RAR_LIBRARY_FAILED;
            return;
        }
        // Codes travel as u32 and get their sign back here. This one means that the helper could
        // not offer the library at all, so it becomes an exception with the helper's own words and
        // not an openResult.
        if (static_cast<i32>(result) == RarHelperChannel::kUnavailable) {
            close();
            unavailable(message);
        }
        data.openResult = static_cast<int>(result);
        if (data.commentBuffer && data.commentBufferSize) {
            // Leaves room for the closing zero: with a buffer of 10 bytes, a comment of 20 is cut
            // to 9 and the zero goes to index 9.
            const size_t length = std::min<size_t>(comment.size(), data.commentBufferSize - 1);
            std::memcpy(data.commentBuffer, comment.data(), length);
            data.commentBuffer[length] = 0;
            data.commentSize = commentSize;
        }
        // The helper reads the first header without being asked.
        headerComing_ = data.openResult == RAR_SUCCESS;
    }

    void setCallback(RarCallback callback, intptr_t userData) override {
        // Replaces the callback given to open for the questions that come from now on; wanted_
        // stays the one from open.
        callback_ = callback;
        userData_ = userData;
    }

    int readHeader(RarHeaderData& header) override {
        // The previous entry's data ends here, so readData cannot hand out its bytes under the new
        // header.
        dropData();
        if (dead_) return RAR_LIBRARY_FAILED;
        // Two headers in a row: the first one's entry is stepped over, as the library does.
        if (ahead_ != RarHelperChannel::kAheadNone) {
            // The helper is already at work on that entry, so its kProcessed record comes before
            // the next header and has to be taken first. This also sets headerComing_, so no kRead
            // is sent below.
            const int skipped = processFile(RAR_SKIP);
            if (dead_) return RAR_LIBRARY_FAILED;
            (void)skipped;
        }
        if (!headerComing_) {
            channel_.begin(RarHelperChannel::kRead);
            channel_.end();
        }
        headerComing_ = false;
        // A record of another type means that the two sides no longer agree on where they are.
        // There is no way to get back in step, so the helper is ended.
        if (!next() || channel_.type() != RarHelperChannel::kHeader) return die();
        u32 code = 0;
        u8 ahead = 0;
        if (!channel_.getU32(code) || !channel_.getU8(ahead) ||
            ahead > RarHelperChannel::kAheadExtract)
            return die();
        // The header's fields follow only a successful code; with any other code the record must
        // end after the ahead byte.
        if (static_cast<int>(code) == RAR_SUCCESS && !channel_.getHeader(header)) return die();
        if (!channel_.atEnd()) return die();
        ahead_ = static_cast<RarHelperChannel::Ahead>(ahead);
        return static_cast<int>(code);
    }

    int processFile(int operation) override {
        dropData();
        if (dead_) return RAR_LIBRARY_FAILED;
        const RarHelperChannel::Ahead ahead = ahead_;
        // Cleared before waiting, since the result being fetched is the only one due for this
        // entry. A kProcess is sent only when nothing was done ahead; otherwise the helper would
        // be asked for the same entry twice.
        ahead_ = RarHelperChannel::kAheadNone;
        if (ahead == RarHelperChannel::kAheadNone) {
            channel_.begin(RarHelperChannel::kProcess);
            channel_.putU32(static_cast<u32>(operation));
            channel_.end();
        }
        if (!next() || channel_.type() != RarHelperChannel::kProcessed) return die();
        // The next header comes without being asked.
        headerComing_ = true;
        u32 code = 0;
        u8 where = 0;
        u64 size = 0;
        std::string held;
        if (!channel_.getU32(code) || !channel_.getU8(where) ||
            where > RarHelperChannel::kDataFile || !channel_.getText(held, kMaxHeld) ||
            !channel_.getU64(size) || !channel_.atEnd())
            return die();
        UniqueFd file;
        // The descriptor is taken before the operation is looked at, so that it does not stay
        // behind in the channel when the entry is only stepped over.
        if (where == RarHelperChannel::kDataFile) {
            file.reset(channel_.takeFd());
            if (file.get() < 0) return die();
        }
        const int answer = static_cast<int>(code);
        if (ahead == RarHelperChannel::kAheadExtract && operation != RAR_EXTRACT) {
            // Extracted ahead but stepped over: what was read goes, and a failure of its data
            // is no failure of a step over it.
            return answer == RAR_BAD_DATA ? RAR_SUCCESS : answer;
        }
        // Without data the answer goes back as it is, and data_ stays empty from the dropData
        // above.
        if (operation != RAR_EXTRACT || answer != RAR_SUCCESS ||
            where == RarHelperChannel::kDataNone)
            return answer;
        // The data stream checks the size against the header's.
        if (where == RarHelperChannel::kDataFile) {
            data_.hold(std::move(file), size);
        } else {
            data_.hold(held);
        }
        return answer;
    }

    int readData(void* buffer, u32 size, u32& got) override {
        got = 0;
        if (dead_) return RAR_LIBRARY_FAILED;
        // A failure here is one of reading the held data, not of the archive, hence RAR_EREAD.
        return data_.read(buffer, size, got) ? RAR_SUCCESS : RAR_EREAD;
    }

    int close() override {
        dropData();
        // A helper that died gets no time to end by itself, a working one up to 2000 ms.
        // Afterwards the handle counts as dead, so later calls answer RAR_LIBRARY_FAILED.
        if (process_) process_->stop(dead_ ? 0 : kHelperEndGraceMs);
        dead_ = true;
        return RAR_SUCCESS;
    }

private:
    // The most entry data, 1 MiB, accepted inside a record; the other way for it to come is as a
    // file descriptor.
    static constexpr size_t kMaxHeld = 1u << 20;

    // The next record the reader waits for, after the callbacks and signs of life before it;
    // false when the helper is gone, silent too long, or broke the form, or when the caller no
    // longer wants the work (asked at each sign of life and every kPollMs of waiting).
    bool next() {
        using Clock = std::chrono::steady_clock;
        // Each record starts the silence anew, so a long extraction may go on as long as signs of
        // life keep coming.
        Clock::time_point heard = Clock::now();
        for (;;) {
            const auto silent =
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - heard).count();
            // Waits for what is left of the allowed silence, in steps of at most kPollMs so that a
            // cancel is noticed. With 1000 ms allowed and 990 gone, it waits no more than 10; the
            // lower bound keeps a late round from giving a negative wait.
            const int wait = static_cast<int>(
                std::clamp<long long>(silenceMs_ - silent, 0, RarHelperBackend::kPollMs));
            const RarHelperChannel::Got got = channel_.next(wait);
            if (got == RarHelperChannel::Got::kTimeout) {
                if (!stillWanted() || Clock::now() - heard >= std::chrono::milliseconds(silenceMs_))
                    return false;
                continue;
            }
            if (got != RarHelperChannel::Got::kRecord) return false;
            heard = Clock::now();
            if (channel_.type() == RarHelperChannel::kAlive) {
                if (!channel_.atEnd() || !stillWanted()) return false;
                continue;
            }
            if (channel_.type() != RarHelperChannel::kAsk) return true;
            if (!answer()) return false;
        }
    }

    bool stillWanted() { return !wanted_ || wanted_(); }

    // A callback of the library: the reader's callback answers it, as in process.
    bool answer() {
        u32 message = 0;
        u64 p2 = 0;
        std::string given;
        // The limit of one less than the buffer keeps the closing zero when the name is copied
        // into it below.
        if (!channel_.getU32(message) || !channel_.getU64(p2) ||
            !channel_.getText(given, RAR_VOLUME_NAME_SIZE - 1) || !channel_.atEnd())
            return false;
        const i64 mode = static_cast<i64>(p2);
        int result = 0;
        std::vector<char> buffer;
        if (message == RAR_CHANGE_VOLUME) {
            if (mode != RAR_VOL_ASK && mode != RAR_VOL_NOTIFY) return false;
            buffer.assign(RAR_VOLUME_NAME_SIZE, 0);
            std::memcpy(buffer.data(), given.data(), given.size());
            result = callback_ ? callback_(message, userData_,
                                           reinterpret_cast<intptr_t>(buffer.data()), mode)
                               : (mode == RAR_VOL_ASK ? -1 : 0);
        } else if (message == RAR_NEED_PASSWORD) {
            // Checked before the size is used: as size_t, a negative value would ask for an
            // enormous buffer. 4096 is accepted, 4097 ends the exchange.
            if (mode <= 0 || static_cast<u64>(mode) > kMaxAskedPassword) return false;
            buffer.assign(static_cast<size_t>(mode), 0);
            result = callback_ ? callback_(message, userData_,
                                           reinterpret_cast<intptr_t>(buffer.data()), mode)
                               : 0;
        } else {
            return false;
        }
        // Ends the text whatever the callback wrote, so a buffer of 128 bytes sends at most 127.
        // It is never empty here, as both branches give it at least one byte.
        buffer.back() = 0;
        channel_.begin(RarHelperChannel::kAnswer);
        channel_.putU32(static_cast<u32>(result));
        channel_.putSecret(buffer.data(), strnlen(buffer.data(), buffer.size()));
        channel_.end();
        // The buffer may hold a password, so it is wiped once the answer has been written.
        ztCleanseMemory(buffer.data(), buffer.size());
        return true;
    }

    // The helper is ended; every call answers RAR_LIBRARY_FAILED from now on.
    int die() {
        dropData();
        if (!dead_ && process_) {
            // Read before the stop, for the log line. Only a death by a signal other than SIGKILL
            // is logged, such as a crash with SIGSEGV; a normal exit leaves no entry.
            const pid_t pid = process_->pid();
            const int status = process_->stop(0);
            if (WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL) {
                ::syslog(LOG_USER | LOG_WARNING,
                         "cindervox: the RAR library's process %d ended with signal %d", pid,
                         WTERMSIG(status));
            }
        }
        dead_ = true;
        return RAR_LIBRARY_FAILED;
    }

    void dropData() noexcept { data_.clear(); }

    // Must stay declared before channel_: members are built in this order, and channel_ takes its
    // socket from process_.
    std::unique_ptr<HelperProcess> process_;
    RarHelperChannel channel_;
    int silenceMs_;
    RarCallback callback_ = nullptr;
    intptr_t userData_ = 0;
    std::function<bool()> wanted_;  // whether the caller still wants the work
    bool dead_ = false;
    bool headerComing_ = false;  // the helper sends the next header without being asked
    // What the last header said the helper is already doing with its entry; with kAheadNone it
    // waits for a kProcess.
    RarHelperChannel::Ahead ahead_ = RarHelperChannel::kAheadNone;
    RarEntryData data_;
};

}  // namespace

std::shared_ptr<RarBackend> RarHelperBackend::instance() {
    static std::shared_ptr<RarBackend> backend = std::make_shared<RarHelperBackend>();
    return backend;
}

RarHelperBackend::RarHelperBackend(std::string program, int silenceMs)
    : program_(std::move(program)), silenceMs_(silenceMs) {}

std::unique_ptr<RarHandle> RarHelperBackend::open(RarOpenData& data) {
    // A program given to the constructor replaces the usual helper, which is looked up by name
    // only when none was given.
    const std::string program = program_.empty() ? HelperProcess::pathOf(kProgram) : program_;
    if (program.empty() || ::access(program.c_str(), X_OK) != 0) {
        unavailable(std::string("Reading RAR archives needs the program ") + kProgram +
                    ", which comes with Cindervox, but it is missing (" + program +
                    "): install Cindervox again.");
    }
    auto process = std::make_unique<HelperProcess>();
    int error = 0;
    if (!process->start(program, ZtLibraryLoader::of(ZtLibraryId::unrar).sonames(), error)) {
        unavailable(std::string("Reading RAR archives needs the program ") + kProgram +
                    ", which could not be started: " + strerrordesc_np(error) + ".");
    }
    // Noted before the archive is opened, so it names the helper even when the opening fails.
    lastHelper_ = process->pid();
    auto handle = std::make_unique<HelperHandle>(std::move(process), silenceMs_);
    data.openResult = RAR_SUCCESS;
    handle->open(data);
    // Trouble with the archive gives null, with the reason in data.openResult, while a helper that
    // cannot run throws. Dropping the handle here closes its process.
    if (data.openResult != RAR_SUCCESS) return nullptr;
    return handle;
}
