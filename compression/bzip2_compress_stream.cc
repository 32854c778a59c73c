#include "compression/bzip2_compress_stream.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <utility>
#include <vector>

#include "compression/block_workers.h"
#include "compression/bzip2_blocks.h"
#include "compression/compression_libraries.h"
#include "compression/part_buffers.h"

namespace {

namespace bz = bzip2_blocks;

// A block's input is cut here whatever libbz2 would do: long runs of one byte shrink so much
// before the block is sorted that a block can hold tens of megabytes of them. Each of the parts
// is a block of its own, as valid as libbz2's.
constexpr size_t kMaxBlockInput = 4u << 20;

// libbz2's room for a block: 100 000 bytes per level, less what the last run written may add.
constexpr u32 blockRoom(int level) { return 100000u * static_cast<u32>(level) - 19; }

// libbz2's bound for the stream of `size` bytes: 1 % more and 600 bytes.
constexpr size_t streamBound(size_t size) { return size + size / 100 + 600; }

}  // namespace

struct BZip2CompressStream::Blocks {
    struct Shared : JobEnds, bz::KeptMemory {
        explicit Shared(size_t most) : KeptMemory(most) {}
    };

    // One block's data, compressed on a worker into a stream of its own.
    struct Block {
        std::vector<u8> input;
        std::vector<u8> output;
        bool last = false;
        bool failed = false;
        bool outOfMemory = false;
        bool finished = false;  // under JobEnds::mutex

        void run(bz::KeptMemory& memory, int level) noexcept {
            bz_stream bz{};
            memory.bind(bz);
            const int started = ztBz2().BZ2_bzCompressInit(&bz, level, 0, 30);
            if (started != BZ_OK) {
                failed = true;
                outOfMemory = started == BZ_MEM_ERROR;
                return;
            }
            try {
                output.resize(streamBound(input.size()));
                bz.next_in = reinterpret_cast<char*>(input.data());
                bz.avail_in = static_cast<unsigned>(input.size());
                size_t used = 0;
                for (;;) {
                    bz.next_out = reinterpret_cast<char*>(output.data() + used);
                    bz.avail_out = static_cast<unsigned>(output.size() - used);
                    const int r = ztBz2().BZ2_bzCompress(&bz, BZ_FINISH);
                    used = output.size() - bz.avail_out;
                    if (r == BZ_STREAM_END) break;
                    if (r != BZ_FINISH_OK) {
                        failed = true;
                        break;
                    }
                    if (bz.avail_out == 0) output.resize(output.size() * 2);
                }
                output.resize(failed ? 0 : used);
            } catch (const std::bad_alloc&) {
                failed = true;
                outOfMemory = true;
            }
            ztBz2().BZ2_bzCompressEnd(&bz);
        }
    };

    Blocks(u32 threadCount, int blockLevel)
        : threads(threadCount),
          level(blockLevel),
          room(blockRoom(blockLevel)),
          // A coder takes four blocks of memory, and as many coders run as threads.
          shared(std::make_shared<Shared>(4 * threadCount)),
          // An input and an output for each block in flight, and the open block's input.
          buffers(2 * (threadCount + 2)),
          joiner(static_cast<u8>('0' + blockLevel)) {}
    ~Blocks() {
        shared->cancel();
        workers.reset();  // waits for the jobs running
    }

    // Takes data into the open block, handing each block on once it is whole.
    void take(const u8* data, size_t length, BZip2CompressStream& stream);
    // Hands the open block on: to the workers, or at the end of the data (`last`) and while
    // there are none, compressed here.
    void submit(bool last, BZip2CompressStream& stream);
    // Writes the oldest block out once it is done, compressing queued blocks meanwhile.
    void writeFront(BZip2CompressStream& stream);

    const u32 threads;
    const int level;
    const u32 room;
    std::shared_ptr<Shared> shared;
    std::unique_ptr<BlockWorkers> workers;        // once a second block is known
    std::deque<std::shared_ptr<Block>> inFlight;  // oldest first
    PartBuffers buffers;                          // of the blocks written, for the next
    bz::StreamJoiner joiner;
    bool joined = false;  // a block is through the joiner

    // The open block, and how libbz2 counts it: its run-length step keeps runs of 4 to 255 of
    // one byte as 5 bytes, and the block is full once that count reaches `room`. The run being
    // read is not counted yet.
    std::vector<u8> open;
    u32 runByte = 256;  // none
    u32 runLength = 0;
    u32 counted = 0;
};

void BZip2CompressStream::Blocks::take(const u8* data, size_t length, BZip2CompressStream& stream) {
    const u8* p = data;
    const u8* const end = data + length;
    while (p < end) {
        const u8* const from = p;
        const u8* const stop = p + std::min<size_t>(end - p, kMaxBlockInput - open.size());
        bool full = false;
        for (; p < stop; ++p) {
            // libbz2 looks before each byte whether the block is full; when it is, the run the
            // last byte began goes to the next block.
            if (counted >= room) {
                full = true;
                break;
            }
            const u32 b = *p;
            if (b != runByte || runLength == 255) {
                if (runByte < 256) counted += runLength < 4 ? runLength : 5;
                runByte = b;
                runLength = 1;
            } else {
                ++runLength;
            }
        }
        if (open.capacity() == 0) open = buffers.take(room);
        open.insert(open.end(), from, p);
        if (full) {
            const u8 begun = open.back();
            open.pop_back();
            submit(false, stream);
            open.push_back(begun);
            counted = 0;
        } else if (open.size() >= kMaxBlockInput) {
            submit(false, stream);
            runByte = 256;
            runLength = 0;
            counted = 0;
        }
    }
}

void BZip2CompressStream::Blocks::submit(bool last, BZip2CompressStream& stream) {
    auto block = std::make_shared<Block>();
    block->input = std::move(open);
    block->output = buffers.take(streamBound(block->input.size()));
    block->last = last;
    open = last ? std::vector<u8>() : buffers.take(room);
    inFlight.push_back(block);
    if (!last && !workers) workers = std::make_unique<BlockWorkers>(threads - 1);
    if (!workers) {
        block->run(*shared, level);
        block->finished = true;
    } else {
        Shared* memory = shared.get();
        const int blockLevel = level;
        JobEnds::submit(*workers, shared, &block->finished,
                        [block, memory, blockLevel] { block->run(*memory, blockLevel); });
    }
    // One block more than threads keeps every thread busy while the oldest is written.
    while (inFlight.size() > threads + 1) writeFront(stream);
}

void BZip2CompressStream::Blocks::writeFront(BZip2CompressStream& stream) {
    std::shared_ptr<Block> block = inFlight.front();
    shared->wait(workers.get(), block->finished);
    inFlight.pop_front();
    if (block->failed) throw ZtException(block->outOfMemory ? ZT_E_OUT_OF_MEMORY : ZT_E_CODEC_RUN);
    std::vector<u8>* bytes = &block->output;
    if (block->last && !joined) {
        // The data was one block: its stream is the whole stream.
    } else if (block->last && block->input.empty()) {
        // Nothing after the last block cut: only the end is left.
        joiner.finish();
        bytes = &joiner.bytes();
    } else {
        if (!joiner.append(block->output.data(), block->output.size()))
            throw ZtException(ZT_E_CODEC_RUN);
        joined = true;
        if (block->last) joiner.finish();
        bytes = &joiner.bytes();
    }
    // A block's bytes stay below streamBound(kMaxBlockInput): one write.
    const u32 length = static_cast<u32>(bytes->size());
    stream.compressBytes_ += length;
    if (stream.wrapped()->write(bytes->data(), length) < length)
        throw ZtException(ZT_E_SHORT_WRITE);
    joiner.bytes().clear();
    buffers.give(std::move(block->input));
    buffers.give(std::move(block->output));
}

ZtPtr<BZip2CompressStream> BZip2CompressStream::create(ZtStream* stream, u16 level, u32 bufferSize,
                                                       u32 threads) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (threads == 0) threads = BlockWorkers::usableThreads(kMaxThreads);
    ZtPtr<BZip2CompressStream> result(ztNew<BZip2CompressStream>(bufferSize, threads));
    result->reset(stream, (level >= 1 && level <= 9) ? level : 9, 0);
    return result;
}

BZip2CompressStream::BZip2CompressStream(u32 bufferSize, u32 threads) noexcept
    : CompressStream(true), bufferSize_(bufferSize ? bufferSize : 1), threads_(threads) {}

BZip2CompressStream::~BZip2CompressStream() {
    try {
        close();
    } catch (...) {
        // Callers that need the error call close themselves.
    }
    if (coding_) ztBz2().BZ2_bzCompressEnd(&bz_);
}

void BZip2CompressStream::algorithmStart() {
    blocks_.reset();
    // libbz2 is loaded here, on the caller's thread: a job without it fails here with its
    // message, before any worker calls it.
    ztBz2();
    const int level = (level_ >= 1 && level_ <= 9) ? level_ : 9;
    if (threads_ > 1) {
        try {
            blocks_ = std::make_unique<Blocks>(threads_, level);
        } catch (const std::bad_alloc&) {
            throw ZtException(ZT_E_OUT_OF_MEMORY);
        }
    } else {
        std::memset(&bz_, 0, sizeof(bz_));
        if (output_.getLength() != bufferSize_) output_.allocate(bufferSize_, false);
        if (ztBz2().BZ2_bzCompressInit(&bz_, level, 0, 30) != BZ_OK)
            throw ZtException(ZT_E_CODEC_START);
        coding_ = true;
    }
    CompressStream::algorithmStart();
}

void BZip2CompressStream::algorithmEnd() {
    if (!isRunning()) return;
    flags_ &= static_cast<u16>(~FLAG_RUNNING);
    blocks_.reset();
    if (coding_) {
        coding_ = false;
        if (ztBz2().BZ2_bzCompressEnd(&bz_) != BZ_OK) throw ZtException(ZT_E_CODEC_END);
    }
    CompressStream::algorithmEnd();
}

void BZip2CompressStream::flushOutput() {
    ZtStream* out = wrapped();
    u32 pending = bufferSize_ - bz_.avail_out;
    if (pending != 0) {
        compressBytes_ += pending;
        if (out->write(output_.bytes(), pending) < pending) throw ZtException(ZT_E_SHORT_WRITE);
    }
    bz_.next_out = reinterpret_cast<char*>(output_.bytes());
    bz_.avail_out = bufferSize_;
}

u32 BZip2CompressStream::write(const void* data, u32 length) {
    wrapped();
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!isRunning()) throw ZtException(ZT_E_STREAM_CLOSED);
    if (blocks_) {
        // A block lost on the way ends the stream.
        endOnFailure([&] { blocks_->take(static_cast<const u8*>(data), length, *this); });
        normalBytes_ += length;
        return length;
    }
    bz_.next_in = const_cast<char*>(static_cast<const char*>(data));
    bz_.avail_in = length;
    normalBytes_ += length;
    bz_.next_out = reinterpret_cast<char*>(output_.bytes());
    bz_.avail_out = bufferSize_;
    int r = BZ_RUN_OK;
    while (length != 0) {
        if (bz_.avail_out == 0) flushOutput();
        r = ztBz2().BZ2_bzCompress(&bz_, BZ_RUN);
        if (r < 0 || bz_.avail_in == 0) break;
    }
    flushOutput();
    if (r < 0) throw ZtException(ZT_E_CODEC_RUN);
    return length;
}

void BZip2CompressStream::flush() {
    wrapped();
    if (coding_ && bz_.next_out) flushOutput();
}

void BZip2CompressStream::close() {
    try {
        if (stream_ && isRunning() && blocks_) {
            endOnFailure([&] {
                blocks_->submit(true, *this);
                while (!blocks_->inFlight.empty()) blocks_->writeFront(*this);
            });
        } else if (stream_ && isRunning()) {
            bz_.next_in = nullptr;
            bz_.avail_in = 0;
            bz_.next_out = reinterpret_cast<char*>(output_.bytes());
            bz_.avail_out = bufferSize_;
            for (;;) {
                int r = ztBz2().BZ2_bzCompress(&bz_, BZ_FINISH);
                if (r < 0) throw ZtException(ZT_E_CODEC_END);
                bool roomLeft = bz_.avail_out != 0;
                flushOutput();
                if (r == BZ_STREAM_END || roomLeft) break;
            }
        }
        algorithmEnd();
    } catch (...) {
        stream_.reset();
        throw;
    }
    stream_.reset();
}
