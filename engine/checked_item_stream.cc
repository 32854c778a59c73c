#include "engine/checked_item_stream.h"

#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/thread_signals.h"
#include "streams/sink_stream.h"

namespace {

// What the copy writes before the reading side takes its turn.
constexpr u32 kTurnBytes = 0x10000;

}  // namespace

// What the two sides share; it outlives whichever of them goes first.
struct CheckedItemStream::Turns {
    std::mutex mutex;
    std::condition_variable changed;
    bool copyTurn = false;  // whose turn it is: the copy's, or the reading side's
    bool ended = false;     // the copy has ended (well when `failure` is null)
    bool givenUp = false;   // the reading side wants no more
    std::exception_ptr failure;
    std::vector<u8> buffer = std::vector<u8>(kTurnBytes);
    u32 begin = 0;
    u32 end = 0;

    // The copy's side: hands the turn over and waits for it to come back.
    void handOver(std::unique_lock<std::mutex>& lock) {
        copyTurn = false;
        changed.notify_all();
        changed.wait(lock, [this] { return copyTurn; });
    }
};

// The target extractVerify writes into: the shared buffer, the turn handed over when it is full.
// Closing it ends nothing: the copy closes its target before its checks.
class CheckedItemStream::Sink final : public SinkStream {
public:
    explicit Sink(std::shared_ptr<Turns> turns) : turns_(std::move(turns)) {}

protected:
    u32 take(const void* data, u32 length) override {
        Turns& turns = *turns_;
        std::unique_lock<std::mutex> lock(turns.mutex);
        const u8* from = static_cast<const u8*>(data);
        u32 left = length;
        while (left != 0) {
            if (turns.givenUp) throw ZtException(ZT_E_STREAM_CLOSED);
            if (turns.end == kTurnBytes) {
                // Only now, with bytes in hand: the item's last bytes never go before its checks.
                turns.handOver(lock);
                continue;
            }
            const u32 n = std::min(left, kTurnBytes - turns.end);
            std::memcpy(turns.buffer.data() + turns.end, from, n);
            turns.end += n;
            from += n;
            left -= n;
        }
        return length;
    }

private:
    std::shared_ptr<Turns> turns_;
};

ZtPtr<CheckedItemStream> CheckedItemStream::create(ZtArchiveContext* context,
                                                   ZtExtractArchive* reader, ZtArchiveItem* item,
                                                   u32 extractFlags, ZtStream* data) {
    return ZtPtr<CheckedItemStream>(
        ztNew<CheckedItemStream>(context, reader, item, extractFlags, data));
}

CheckedItemStream::CheckedItemStream(ZtArchiveContext* context, ZtExtractArchive* reader,
                                     ZtArchiveItem* item, u32 extractFlags, ZtStream* data)
    : context_(context), reader_(reader), item_(item), extractFlags_(extractFlags), data_(data) {
    if (!reader || !item || !data) throw ZtException(ZT_E_BAD_ARGUMENT);
    turns_ = std::make_shared<Turns>();
}

CheckedItemStream::~CheckedItemStream() { stop(); }

ZtObject* CheckedItemStream::getInterface(u32 id) {
    return id == ZT_IID_STREAM ? static_cast<ZtStream*>(this) : nullptr;
}

void CheckedItemStream::copyMain(std::shared_ptr<Turns> turns, ZtPtr<ZtArchiveContext> context,
                                 ZtPtr<ZtExtractArchive> reader, ZtPtr<ZtArchiveItem> item,
                                 ZtPtr<ZtStream> data) {
    bool givenUp = false;
    {
        std::unique_lock<std::mutex> lock(turns->mutex);
        turns->changed.wait(lock, [&] { return turns->copyTurn; });
        givenUp = turns->givenUp;
    }
    std::exception_ptr failure;
    if (!givenUp) {
        try {
            ZtPtr<Sink> sink(ztNew<Sink>(turns));
            reader->extractVerify(context.get(), item.get(), data.get(), sink.get());
        } catch (...) {
            failure = std::current_exception();
        }
    }
    // What the copy held goes on this thread, before the reading side may go on.
    data.reset();
    item.reset();
    reader.reset();
    context.reset();
    std::lock_guard<std::mutex> lock(turns->mutex);
    turns->failure = failure;
    turns->ended = true;
    turns->copyTurn = false;
    turns->changed.notify_all();
}

void CheckedItemStream::start() {
    if (copier_.joinable() || turns_->ended) return;
    // The copy's thread starts with every asynchronous signal blocked, as the save's workers do.
    sigset_t copyMask;
    sigset_t callerMask;
    ztWorkerSignalMask(copyMask);
    pthread_sigmask(SIG_SETMASK, &copyMask, &callerMask);
    try {
        copier_ =
            std::thread(&CheckedItemStream::copyMain, turns_, context_, reader_, item_, data_);
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
        throw ZtException(ZT_E_NOT_AVAILABLE_HERE);
    }
    pthread_sigmask(SIG_SETMASK, &callerMask, nullptr);
}

void CheckedItemStream::runCopy() {
    std::unique_lock<std::mutex> lock(turns_->mutex);
    turns_->begin = turns_->end = 0;
    turns_->copyTurn = true;
    turns_->changed.notify_all();
    turns_->changed.wait(lock, [this] { return !turns_->copyTurn; });
}

u32 CheckedItemStream::read(void* buffer, u32 length) {
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!data_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (length == 0) return 0;
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(turns_->mutex);
            if (turns_->failure) std::rethrow_exception(turns_->failure);
            if (turns_->begin < turns_->end) {
                const u32 n = std::min(length, turns_->end - turns_->begin);
                std::memcpy(buffer, turns_->buffer.data() + turns_->begin, n);
                turns_->begin += n;
                delivered_ += n;
                return n;
            }
            if (turns_->ended) return 0;
        }
        start();
        runCopy();
    }
}

u32 CheckedItemStream::write(const void*, u32) { throw ZtException(ZT_E_NOT_WRITABLE); }

i64 CheckedItemStream::seek(i64 offset, ZT_SEEK_DIR direction, u32) {
    if (offset == 0 && direction == ZT_SEEK_CURRENT) return static_cast<i64>(delivered_);
    if (offset != 0 || direction != ZT_SEEK_BEGIN || !data_ ||
        !(data_->getStat(nullptr) & ZT_CAP_REWIND))
        throw ZtException(ZT_E_SEEK);
    if (delivered_ == 0 && !copier_.joinable()) return 0;
    // The item is read again from its start, and checked again to its end.
    stop();
    data_.reset();
    turns_ = std::make_shared<Turns>();
    delivered_ = 0;
    data_ = reader_->extractStream(context_.get(), item_.get(), extractFlags_);
    if (!data_) throw ZtException(ZT_E_NO_OBJECT);
    return 0;
}

void CheckedItemStream::stop() noexcept {
    if (!copier_.joinable()) return;
    {
        std::unique_lock<std::mutex> lock(turns_->mutex);
        if (!turns_->ended) {
            turns_->givenUp = true;
            turns_->copyTurn = true;
            turns_->changed.notify_all();
            turns_->changed.wait(lock, [this] { return turns_->ended; });
        }
    }
    copier_.join();
}

void CheckedItemStream::close() {
    stop();
    data_.reset();
}

u32 CheckedItemStream::getStat(ZtStat* stat) {
    if (!data_) {
        if (stat) stat->setUsageMask(0);
        return 0;
    }
    const u32 caps = data_->getStat(stat);
    u32 result = ZT_CAP_READ | (caps & ZT_CAP_REWIND);
    std::lock_guard<std::mutex> lock(turns_->mutex);
    if (turns_->ended && !turns_->failure && turns_->begin == turns_->end) result |= ZT_CAP_AT_END;
    return result;
}

void CheckedItemStream::copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) {
    ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}
