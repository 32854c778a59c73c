#include "zip/zip_create_archive_mt.h"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <exception>
#include <memory>

#include "compression/compress_stream.h"
#include "compression/parallel_deflate_compress_stream.h"
#include "fs/file_system.h"
#include "streams/temp_buffer_stream.h"
#include "zip/zip_extra_layouts.h"

namespace {

constexpr u32 kDefaultPool = 8;
constexpr u32 kDefaultBuffer = 0x40000;
// Entries above this size are compressed in parts by several threads; smaller ones are one
// thread's work as they are (a part is 1 MiB, so this keeps four threads busy at least).
constexpr u64 kPartedEntryMin = 4u << 20;
// The part buffers kept between parts and entries, per thread: a part in flight holds two (its
// data and its compressed bytes), and an entry keeps a part per worker and two more in flight.
constexpr u32 kPartBuffersPerThread = 8;

std::atomic<ZipCreateArchiveMT::TestHook> g_compressHook{nullptr};
std::atomic<ZipCreateArchiveMT::TestHook> g_outputHook{nullptr};

bool isStoredMethod(const ZtCompressMethod& method) {
    return method.getMethodID() == ZT_COMPRESS_STORE;
}

// The writer whose output thread this is (null on every other thread).
thread_local const ZipCreateArchiveMT* t_outputOf = nullptr;

}  // namespace

void ZipCreateArchiveMT::setTestHooks(TestHook compressHook, TestHook outputHook) noexcept {
    g_compressHook = compressHook;
    g_outputHook = outputHook;
}

ZtPtr<ZipCreateArchive> ZipCreateArchiveMT::create() {
    return ZtPtr<ZipCreateArchive>(ztNew<ZipCreateArchiveMT>());
}

ZipCreateArchiveMT::ZipCreateArchiveMT() = default;

ZipCreateArchiveMT::~ZipCreateArchiveMT() {
    // save or abort ends the output thread; a writer let go without either stops it here.
    stopQueues();
    joinOutputThread();
}

// ---- Set-up -------------------------------------------------------------------------------------

void ZipCreateArchiveMT::initialize(ZtSession* session, ZtArchiveContext* context, ZtStream* output,
                                    ZtArchiveOptions* options, u32 createFlags) {
    if (started_.load()) throw ZtException(ZT_E_WRITER_STATE);
    ZipCreateArchive::initialize(session, context, output, options,
                                 createFlags | kFlagMultiThreaded);
    ZtArchiveOptions* archiveOptions = getArchiveOptions();
    if (!archiveOptions) throw ZtException(ZT_E_NO_OBJECT);
    poolSize_ = kDefaultPool;
    bufferSize_ = kDefaultBuffer;
    if (auto* threads =
            ztGetInterface<ZtArchiveOptions3>(archiveOptions, ZT_IID_ARCHIVE_OPTIONS3)) {
        poolSize_ = 8 * threads->getThreadLimit();
        threadLimit_ = threads->getThreadLimit();
        bufferSize_ = threads->getThreadBufferSize();
    }
    // An empty pool would make every adder wait for a buffer that never comes.
    if (poolSize_ == 0) poolSize_ = 1;
    tempPath_ = archiveOptions->getTempPath();
    for (u32 i = 0; i < poolSize_; ++i) {
        bufferPool_.push(TempBufferStream::create(tempPath_.c_str(), bufferSize_));
    }
    outputThread_ = std::thread([this] {
        // Asynchronous signals go to the other threads.
        sigset_t set;
        sigfillset(&set);
        for (int kept : {SIGILL, SIGTRAP, SIGABRT, SIGFPE, SIGBUS, SIGSEGV, SIGSYS, SIGPIPE})
            sigdelset(&set, kept);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        t_outputOf = this;
        doOutputThread();
    });
    started_ = true;
}

// ---- Adding (on the callers' threads) -----------------------------------------------------------

ZtArchiveItem* ZipCreateArchiveMT::insertItem(ZipArchiveItem* copyOf, ZtStat* stat,
                                              ZtArchiveFolder* folder, ZtItemOptions* options,
                                              u32 insertFlags, ZipCreateItemData* data) {
    std::lock_guard<std::mutex> lock(outputMutex_);
    return ZipCreateArchive::insertItem(copyOf, stat, folder, options, insertFlags, data);
}

bool ZipCreateArchiveMT::rollbackItem(ZipCreateItemData* data) {
    std::lock_guard<std::mutex> lock(outputMutex_);
    return ZipCreateArchive::rollbackItem(data);
}

void ZipCreateArchiveMT::setEncryptMethod(ZtArchiveContext* context, ZtItemOptions* options,
                                          ZipCreateItemData* data) {
    // The listener's requests, the job's list of master methods and the writer's "skip all"
    // answers are shared by every adder.
    std::lock_guard<std::mutex> lock(outputMutex_);
    ZipCreateArchive::setEncryptMethod(context, options, data);
}

void ZipCreateArchiveMT::throwStopped() {
    const u32 code = outputError_.load();
    throw ZtException(code ? code : ZT_E_WRITER_STATE);
}

ZtArchiveItem* ZipCreateArchiveMT::addEntry(ZtArchiveContext* context, ZtStat& stat,
                                            ZtArchiveFolder* folder, const wchar_t* sourcePath,
                                            ZtStream* data, ZtItemOptions* options, u32 addFlags,
                                            ZtArchiveItem** placed) {
    if (outputError_.load()) throwStopped();
    // Saved: nothing more is written.
    if (itemQueue_.isClosed() || !started_.load()) throw ZtException(ZT_E_WRITER_STATE);
    if (!options) options = getItemOptions();
    ZtPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    *placed = insertItem(nullptr, &stat, folder, options, addFlags, record.get());
    if (!record->item) return *placed;
    ZtCompressMethod method;
    ZtPtr<ZtStream> target = data ? nullptr : linkTargetData(record->item.get(), stat, method);
    if (target) {
        data = target.get();
    } else if (data && (record->item->getFlags() & ZT_ITEM_FILE)) {
        method = getCompressMethod(stat, options);
    }
    if (sourcePath) addFinderInfo(record->item.get(), sourcePath);
    // The record now belongs to the item queue (or was cleared by a failure).
    return saveItem(context, method, data, options, record.get());
}

ZtArchiveItem* ZipCreateArchiveMT::addItemEx(ZtArchiveContext* context, ZtStat& stat,
                                             ZtArchiveFolder* folder, const wchar_t* sourcePath,
                                             ZtStream* data, ZtItemOptions* options, u32 addFlags) {
    ZtArchiveItem* placed = nullptr;
    return addEntry(context, stat, folder, sourcePath, data, options, addFlags, &placed);
}

ZtArchiveItem* ZipCreateArchiveMT::addFolder(ZtArchiveContext* context, ZtStat& stat,
                                             ZtArchiveFolder* folder, ZtItemOptions* options) {
    stat.setFolder(true);
    // The tree's folder entry: what the caller adds the folder's contents under.
    ZtArchiveItem* placed = nullptr;
    addEntry(context, stat, folder, nullptr, nullptr, options, 2, &placed);
    return placed;
}

ZtArchiveItem* ZipCreateArchiveMT::addItemBeginEx(ZtArchiveContext*, ZtStat&, ZtArchiveFolder*,
                                                  ZtPtr<ZtStream>&, ZtItemOptions*, u32) {
    return nullptr;
}

void ZipCreateArchiveMT::addItemEnd(ZtArchiveContext*, bool) {}

ZtArchiveItem* ZipCreateArchiveMT::copyExistingItem(ZtArchiveContext* context,
                                                    ZtExtractArchive* source, ZtArchiveItem* item,
                                                    ZtArchiveFolder* folder, ZtStat* stat,
                                                    ZtItemOptions* options) {
    ZtArchiveItem* placed = nullptr;
    runOnOutput([&] {
        placed = ZipCreateArchive::copyExistingItem(context, source, item, folder, stat, options);
    });
    return placed;
}

u32 ZipCreateArchiveMT::addItemAltStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                         const wchar_t* streamName, u32 kind, ZtStream* data,
                                         ZtItemOptions* options, u32 flags) {
    u32 result = 0;
    runOnOutput([&] {
        result = ZipCreateArchive::addItemAltStream(context, item, streamName, kind, data, options,
                                                    flags);
    });
    return result;
}

u32 ZipCreateArchiveMT::addExistingItemAltStream(ZtArchiveContext* context,
                                                 ZtExtractArchive* source,
                                                 ZtArchiveItem* sourceStreamItem,
                                                 ZtArchiveItem* item, const wchar_t* streamName,
                                                 u32 kind, ZtItemOptions* options, u32 flags) {
    u32 result = 0;
    runOnOutput([&] {
        result = ZipCreateArchive::addExistingItemAltStream(context, source, sourceStreamItem, item,
                                                            streamName, kind, options, flags);
    });
    return result;
}

void ZipCreateArchiveMT::runOnOutput(std::function<void()> task) {
    if (outputError_.load()) throwStopped();
    if (itemQueue_.isClosed() || !started_.load()) throw ZtException(ZT_E_WRITER_STATE);
    struct Outcome {
        std::mutex mutex;
        std::condition_variable done;
        bool started = false;
        bool finished = false;
        bool cancelled = false;
        std::exception_ptr failure;
    };
    auto outcome = std::make_shared<Outcome>();
    ZtPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    record->outputTask = [outcome, task = std::move(task)] {
        {
            std::lock_guard<std::mutex> lock(outcome->mutex);
            if (outcome->cancelled) return;
            outcome->started = true;
        }
        std::exception_ptr failure;
        try {
            task();
        } catch (...) {
            failure = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(outcome->mutex);
        outcome->failure = failure;
        outcome->finished = true;
        outcome->done.notify_all();
    };
    itemQueue_.push(record);
    record.reset();
    std::unique_lock<std::mutex> lock(outcome->mutex);
    // The output may end before this task's turn (an abort, a failure): then it never runs, and
    // the caller stops waiting. A task that started is always waited for.
    while (!outcome->finished) {
        outcome->done.wait_for(lock, std::chrono::milliseconds(20));
        if (!outcome->finished && !outcome->started && outputError_.load()) {
            outcome->cancelled = true;
            lock.unlock();
            throwStopped();
        }
    }
    if (outcome->failure) std::rethrow_exception(outcome->failure);
}

bool ZipCreateArchiveMT::onOutputThread() const noexcept { return t_outputOf == this; }

void ZipCreateArchiveMT::writeFolder(ZipCreateItemData* data) {
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (onOutputThread()) return ZipCreateArchive::writeFolder(data);
    itemQueue_.push(ZtPtr<ZipCreateItemData>(data));
}

ZipArchiveItem* ZipCreateArchiveMT::saveItem(ZtArchiveContext* context,
                                             const ZtCompressMethod& method, ZtStream* input,
                                             ZtItemOptions* options, ZipCreateItemData* data) {
    // The output thread's own work (a copy that is compressed again, an alternate stream) is
    // written straight through, as the single-threaded writer does it.
    if (onOutputThread()) return ZipCreateArchive::saveItem(context, method, input, options, data);
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!data->item) throw ZtException(ZT_E_BAD_COMBINATION);
    if (!options) options = getItemOptions();
    if (!options) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ZipArchiveItem> item = data->item;
    data->context = context;
    bool begun = false;
    try {
        beginItemProgress(context, item.get());
        begun = true;
        item->setOptions(options);
        if ((item->getFlags() & ZT_ITEM_FOLDER) || !input) {
            storeWithoutData(context, item.get(), options, data);
            writeFolder(data);
        } else {
            setEncryptMethod(context, options, data);
            data->setSinglePass(options->getOptionFlags() & kOptionSinglePass);
            const bool rewindable = input->getStat(nullptr) & ZT_CAP_REWIND;
            if (!rewindable) data->setSinglePass(true);
            ZtCompressMethod current = method;
            item->setCompressMethod(current);
            bool queued = compressItem(context, input, options, current, data);
            if (!queued && rewindable && !isStoredMethod(current) && !outputError_.load() &&
                !bufferPool_.isAborted()) {
                // The compressed form came out larger: stored on the second attempt.
                current.setMethod(ZT_COMPRESS_STORE, 0, 0);
                setEncryptMethod(context, options, data);
                item->setCompressMethod(current);
                input->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
                queued = compressItem(context, input, options, current, data);
            }
            if (!queued) throwStopped();
        }
        endItemProgress(context, item.get(), 0);
        return item.get();
    } catch (const ZtException& e) {
        if (begun) endItemProgress(context, item.get(), e.code);
        if (ztIsStoppingError(e.code)) {
            abort(context);
        } else {
            // Nothing of the entry reached the output: only the tree forgets it.
            rollbackItem(data);
        }
        data->clear();
        throw;
    } catch (...) {
        if (begun) endItemProgress(context, item.get(), ZT_E_OTHER);
        abort(context);
        data->clear();
        throw;
    }
}

ZtPtr<ZtCompressStream> ZipCreateArchiveMT::threadCompressor(ZtStream* target,
                                                             const ZtCompressMethod& method,
                                                             u64 size) {
    const ZT_COMPRESS_METHOD id = method.getMethodID();
    if (id == ZT_COMPRESS_STORE) return CompressStream::create(target, true);
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (id == ZT_COMPRESS_DEFLATE && size > kPartedEntryMin && threadLimit_ > 1) {
        if (!blockWorkers_) {
            blockWorkers_ = std::make_shared<BlockWorkers>(threadLimit_ - 1);
            partBuffers_ = std::make_shared<PartBuffers>(kPartBuffersPerThread * threadLimit_);
        }
        return ParallelDeflateCompressStream::create(
            target, method.getLevel(), blockWorkers_,
            ParallelDeflateCompressStream::kDefaultPartSize, partBuffers_);
    }
    ZtPtr<ZtCompressStream>& entry = compressors_[pthread_self()];
    if (entry && entry->getCompressMethodID() == id) {
        entry->reset(target, method.getLevel(), method.getOptions());
        return entry;
    }
    entry = CompressStream::create(getSession(), target, true, id, method.getLevel(),
                                   method.getOptions(), 0x8000);
    return entry;
}

void ZipCreateArchiveMT::forgetThreadCompressor() noexcept {
    // A compressor that failed half-way is not reset onto the next entry.
    std::lock_guard<std::mutex> lock(outputMutex_);
    auto found = compressors_.find(pthread_self());
    if (found != compressors_.end()) found->second.reset();
}

void ZipCreateArchiveMT::recycleBuffer(ZtPtr<ZtStream> buffer) noexcept {
    // Emptied, the buffer keeps its memory block and its spill file (cut to nothing): the next
    // entry touches neither the allocator nor the disk for it.
    try {
        buffer->close();
        bufferPool_.push(std::move(buffer));
    } catch (...) {
        buffer.reset();
        refillPool();
    }
}

void ZipCreateArchiveMT::refillPool() noexcept {
    try {
        bufferPool_.push(TempBufferStream::create(tempPath_.c_str(), bufferSize_));
    } catch (...) {
        // Out of memory: the pool shrinks by one, but it is never left empty while entries wait.
        bufferPool_.abort();
        failOutput(ZT_E_OUT_OF_MEMORY);
    }
}

bool ZipCreateArchiveMT::compressItem(ZtArchiveContext* context, ZtStream* source,
                                      ZtItemOptions* options, const ZtCompressMethod& method,
                                      ZipCreateItemData* data) {
    if (!source || !options || !data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!data->item) throw ZtException(ZT_E_BAD_COMBINATION);
    ZipArchiveItem* item = data->item.get();
    item->setCompressMethodID(method.getMethodID());
    ZtPtr<ZtStream> buffer;
    if (!bufferPool_.pop(buffer) || !buffer) return false;
    bool handedOver = false;
    try {
        ZtPtr<ProgressStream> progress = ProgressStream::create(context, asRoot());
        data->tempStream = buffer;
        data->gate = ZipOutputGate::create(buffer.get());
        // The cipher sits between the compressor and the buffer: nothing in the buffer (or its
        // spill file) is plaintext of an encrypted entry.
        ZtPtr<ZtStream> cipher = encryption().openCipherStream(context, data->gate.get(), data);
        data->compressStream = threadCompressor(cipher.get(), method, item->getSize());
        // The parts of a threaded Deflate entry carry their CRC-32 values, which combine into
        // the entry's: the data is not hashed a second time here.
        auto* parted = dynamic_cast<ParallelDeflateCompressStream*>(data->compressStream.get());
        if (parted) {
            data->flags |= ZipCreateItemData::kCrcByCompressor;
        } else {
            data->flags &= ~ZipCreateItemData::kCrcByCompressor;
        }
        runChain(context, source, options, data, progress.get(), isStoredMethod(method));
        if (TestHook hook = g_compressHook.load()) hook(item);
        if (!closeTempChain(context, method, data, progress.get())) {
            recycleBuffer(std::move(buffer));
            return false;
        }
        data->transform.reset();
        handedOver = true;
        itemQueue_.push(ZtPtr<ZipCreateItemData>(data));
        return true;
    } catch (...) {
        if (!handedOver) {
            if (data->gate) data->gate->cut();
            data->compressStream.reset();
            data->hashStream.reset();
            data->gate.reset();
            data->tempStream.reset();
            buffer.reset();
            forgetThreadCompressor();
            refillPool();
        }
        throw;
    }
}

// ---- The output thread --------------------------------------------------------------------------

void ZipCreateArchiveMT::failOutput(u32 code) noexcept {
    u32 expected = 0;
    if (code == ZT_E_ITEM_HANDLED) code = ZT_E_OUTPUT_STOPPED;
    if (code == ZT_E_NO_RECIPIENT_KEY) code = ZT_E_OUTPUT_REFUSED;
    outputError_.compare_exchange_strong(expected, code);
    stopQueues();
}

void ZipCreateArchiveMT::stopQueues() noexcept {
    itemQueue_.abort();
    bufferPool_.abort();
}

void ZipCreateArchiveMT::writeOne(ZipCreateItemData* data) {
    if (data->outputTask) {
        // The task reports its own failure to its caller; a stopping one aborted the writer.
        std::function<void()> task = std::move(data->outputTask);
        task();
        return;
    }
    if (!data->item) throw ZtException(ZT_E_NO_OBJECT);
    if (TestHook hook = g_outputHook.load()) hook(data->item.get());
    beginEntry(data);
    if (data->tempStream) {
        ZtPtr<ZtStream> buffer = data->tempStream;
        writeTempToOutput(data->context.get(), data);
        recycleBuffer(std::move(buffer));
    } else {
        ZipCreateArchive::writeFolder(data);
    }
}

void ZipCreateArchiveMT::doOutputThread() {
    ZtPtr<ZipCreateItemData> data;
    while (itemQueue_.pop(data)) {
        try {
            writeOne(data.get());
        } catch (const ZtException& e) {
            failOutput(e.code);
        } catch (...) {
            failOutput(ZT_E_OTHER);
        }
        if (data->tempStream) {
            // A failed entry's buffer goes too; the pool gets a fresh one.
            data->tempStream.reset();
            refillPool();
        }
        // The tree keeps the item; the record's streams and references go.
        data->context.reset();
        data.reset();
    }
}

void ZipCreateArchiveMT::joinOutputThread() noexcept {
    std::lock_guard<std::mutex> lock(joinMutex_);
    if (!outputThread_.joinable()) return;
    if (outputThread_.get_id() == std::this_thread::get_id()) return;
    outputThread_.join();
}

// ---- Ending -------------------------------------------------------------------------------------

void ZipCreateArchiveMT::finishAbort(ZtArchiveContext* context) noexcept {
    std::lock_guard<std::mutex> lock(outputMutex_);
    if (abandoned_) return;
    abandoned_ = true;
    try {
        ZipCreateArchive::abort(context);
    } catch (...) {
    }
}

void ZipCreateArchiveMT::abort(ZtArchiveContext* context) {
    u32 expected = 0;
    outputError_.compare_exchange_strong(expected, ZT_E_CANCEL);
    stopQueues();
    joinOutputThread();
    finishAbort(context);
}

ZtPtr<ZtExtractArchive> ZipCreateArchiveMT::save(ZtArchiveContext* context) {
    itemQueue_.close();
    joinOutputThread();
    if (const u32 code = outputError_.load()) {
        stopQueues();
        finishAbort(context);
        throw ZtException(code);
    }
    {
        std::lock_guard<std::mutex> lock(outputMutex_);
        compressors_.clear();
        blockWorkers_.reset();
        partBuffers_.reset();
    }
    return ZipCreateArchive::save(context);
}
