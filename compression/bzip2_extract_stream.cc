#include "compression/bzip2_extract_stream.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <vector>

#include "compression/block_workers.h"
#include "compression/bzip2_blocks.h"
#include "compression/compression_libraries.h"

namespace {

namespace bz = bzip2_blocks;

constexpr u32 kMaxThreads = 4;
constexpr u32 kReadPiece = 1u << 16;  // input read at a time while blocks are cut out
// Longer than any block's coded bits can be (about 2.3 MB at level 9): past it, what follows the
// last mark is no block.
constexpr u64 kMaxBlockBytes = 4u << 20;
// A block's data held before it is handed on; a block that decodes to more (long runs of one
// byte) is decoded again by the reading thread as it is read.
constexpr size_t kMaxHeldOutput = 4u << 20;
constexpr size_t kFirstOutput = 1u << 20;
// Freed libbz2 blocks and job buffers kept for the next blocks, at most.
constexpr size_t kKeptBlocks = 2 * kMaxThreads + 2;

}  // namespace

namespace bzip2_jobs {

// The jobs' ends (once the stream closed, jobs not begun are skipped), and libbz2's memory,
// which each block's decoder takes and gives back for the next.
struct Shared : JobEnds, bz::KeptMemory {
    Shared() : KeptMemory(kKeptBlocks) {}
};

// One block to decode, or a step in the order of the data: the end, or the one-thread decoder
// taking over.
struct Job {
    enum class Kind : u8 { block, fallBack, end };
    Kind kind = Kind::block;
    std::vector<u8> input;  // the block as a stream of its own
    u64 streamStart = 0;    // input offset of the stream it belongs to
    u64 inputEnd = 0;       // input offset just past the block (the end: past all input)
    bool laterStream = false;
    bool submitted = false;
    // Set by the decoding thread before `finished`, under JobEnds::mutex.
    bool finished = false;
    bool failed = false;
    bool tooLarge = false;  // more than kMaxHeldOutput: output dropped
    std::vector<u8> output;

    // Decodes the block into `output` (whose room stays for the next block whatever happens).
    void run(Shared& shared) noexcept {
        bz_stream bz{};
        shared.bind(bz);
        if (ztBz2().BZ2_bzDecompressInit(&bz, 0, 0) != BZ_OK) {
            failed = true;
            return;
        }
        try {
            bz.next_in = reinterpret_cast<char*>(input.data());
            bz.avail_in = static_cast<unsigned>(input.size());
            // All the room a block may take at once, so that growing never moves the data; only
            // what is written is touched.
            output.reserve(kMaxHeldOutput);
            output.resize(kFirstOutput);
            size_t used = 0;
            for (;;) {
                if (used == output.size()) {
                    if (output.size() >= kMaxHeldOutput) {
                        tooLarge = true;
                        break;
                    }
                    output.resize(std::min(output.size() * 2, kMaxHeldOutput));
                }
                bz.next_out = reinterpret_cast<char*>(output.data() + used);
                bz.avail_out = static_cast<unsigned>(output.size() - used);
                const int r = ztBz2().BZ2_bzDecompress(&bz);
                used = output.size() - bz.avail_out;
                if (r == BZ_STREAM_END) break;
                // BZ_OK with room left means the block wants bits it does not have.
                if (r != BZ_OK || bz.avail_out != 0) {
                    failed = true;
                    break;
                }
            }
            output.resize(tooLarge || failed ? 0 : used);
        } catch (const std::bad_alloc&) {
            failed = true;
            output.clear();
        }
        ztBz2().BZ2_bzDecompressEnd(&bz);
    }
};

}  // namespace bzip2_jobs

struct BZip2ExtractStream::Parallel {
    using Job = bzip2_jobs::Job;
    using Shared = bzip2_jobs::Shared;
    enum class Scan : u8 { header, blocks, done };

    explicit Parallel(u32 threadCount) : threads(threadCount) {}
    ~Parallel() {
        shared->cancel();
        workers.reset();  // waits for the jobs running
        if (throughOn) ztBz2().BZ2_bzDecompressEnd(&through);
    }

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    const u32 threads;
    std::unique_ptr<BlockWorkers> workers;  // once a second block is known
    std::deque<std::shared_ptr<Job>> queue;

    // The block being handed on, and where it stands.
    std::shared_ptr<Job> head;
    size_t headPos = 0;
    bz_stream through{};  // the head decoded as it is read (tooLarge)
    bool throughOn = false;
    u64 deliveredStream = 0;  // the stream the bytes handed on last belong to
    u64 delivered = 0;        // bytes of its data handed on

    // The input: buf holds the bytes from offset bufStart up to inRead.
    std::vector<u8> buf;
    u64 bufStart = 0;
    u64 inRead = 0;
    bool inputDone = false;
    Scan scan = Scan::header;
    u64 streamStart = 0;
    bool laterStream = false;
    u8 level = '9';
    u32 combined = 0;
    u64 blockBit = 0;  // input bit offset of the open block's mark
    u64 scanBit = 0;   // where the search for the next mark goes on

    // Job buffers kept for the next jobs (only this thread takes and gives them).
    std::vector<std::vector<u8>> spare;
    std::vector<u8> takeBuffer() {
        if (spare.empty()) return {};
        std::vector<u8> buffer = std::move(spare.back());
        spare.pop_back();
        return buffer;
    }
    void giveBuffers(Job& job) {
        for (std::vector<u8>* buffer : {&job.input, &job.output}) {
            if (spare.size() >= kKeptBlocks) return;
            buffer->clear();
            spare.push_back(std::move(*buffer));
        }
    }

    // Reads until the input holds `offset` bytes, or has no more.
    void want(BZip2ExtractStream& s, u64 offset) {
        while (inRead < offset && !inputDone) {
            const size_t at = buf.size();
            buf.resize(at + kReadPiece);
            const u32 n = s.wrapped()->read(buf.data() + at, kReadPiece);
            buf.resize(at + n);
            if (n == 0) {
                inputDone = true;
                break;
            }
            inRead += n;
        }
    }
    // Drops the bytes before `offset` once there are many of them.
    void drop(u64 offset) {
        if (offset - bufStart < kReadPiece) return;
        buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(offset - bufStart));
        bufStart = offset;
    }
    const u8* bytesAt(u64 offset) const { return buf.data() + (offset - bufStart); }

    void push(Job::Kind kind, u64 start, bool later) {
        auto job = std::make_shared<Job>();
        job->kind = kind;
        job->streamStart = start;
        job->inputEnd = inRead;
        job->laterStream = later;
        queue.push_back(std::move(job));
        if (kind != Job::Kind::block) scan = Scan::done;
    }
    // The block in input bits [begin, end) of the open stream.
    void pushBlock(u64 begin, u64 end) {
        const u8* base = bytesAt(begin / 8);
        const u64 from = begin / 8 * 8;
        auto job = std::make_shared<Job>();
        job->streamStart = streamStart;
        job->laterStream = laterStream;
        job->inputEnd = (end + 7) / 8;
        job->input = takeBuffer();
        job->output = takeBuffer();
        bz::blockStream(base, begin - from, end - from, level, job->input);
        combined = bz::combineCrc(combined, bz::readBits(base, begin - from + bz::kMarkBits, 32));
        queue.push_back(job);
        submit(job);
    }
    void submit(const std::shared_ptr<Job>& job) {
        if (!workers) {
            // A second block: from now on the blocks are decoded on the other threads.
            u32 blocks = 0;
            for (const auto& j : queue) blocks += j->kind == Job::Kind::block;
            if (blocks < 2) return;
            workers = std::make_unique<BlockWorkers>(threads - 1);
            for (const auto& j : queue) {
                if (j->kind == Job::Kind::block && !j->submitted && j != job) hand(j);
            }
        }
        hand(job);
    }
    void hand(const std::shared_ptr<Job>& job) {
        job->submitted = true;
        JobEnds::submit(*workers, shared, &job->finished,
                        [job, memory = shared] { job->run(*memory); });
    }

    // Adds the next entry to the queue: a block, the end, or the one-thread decoder's turn.
    void scanOne(BZip2ExtractStream& s) {
        if (scan == Scan::header) {
            // "BZh", the level, and the first mark right after them.
            const u64 headerEnd = streamStart + bz::kHeaderBytes;
            want(s, headerEnd + bz::kMarkBits / 8);
            if (inRead == streamStart && inputDone && laterStream) {
                push(Job::Kind::end, streamStart, laterStream);
                return;
            }
            const u64 markBit = headerEnd * 8;
            u64 at = 0;
            const u8* h = bytesAt(streamStart);
            const bz::Mark first = inRead >= headerEnd + bz::kMarkBits / 8
                                       ? bz::findMark(h, bz::kHeaderBytes + bz::kMarkBits / 8,
                                                      bz::kHeaderBytes * 8, &at)
                                       : bz::Mark::none;
            if (first == bz::Mark::none || h[0] != 'B' || h[1] != 'Z' || h[2] != 'h' ||
                h[3] < '1' || h[3] > '9') {
                push(Job::Kind::fallBack, streamStart, laterStream);
                return;
            }
            level = h[3];
            combined = 0;
            blockBit = markBit;
            scanBit = markBit + (first == bz::Mark::block ? bz::kMarkBits : 0);
            scan = Scan::blocks;
        }
        for (;;) {
            const u64 base = blockBit / 8;  // buf covers it
            u64 at = 0;
            const bz::Mark mark =
                bz::findMark(bytesAt(base), inRead - base, scanBit - base * 8, &at);
            if (mark == bz::Mark::none) {
                if (inputDone || inRead - base > kMaxBlockBytes) {
                    push(Job::Kind::fallBack, streamStart, laterStream);
                    return;
                }
                // Search on from where a mark could still begin.
                scanBit = std::max(
                    scanBit, (inRead > bz::kMarkBits / 8 ? inRead - bz::kMarkBits / 8 : 0) * 8);
                want(s, inRead + 1);
                continue;
            }
            const u64 markBit = base * 8 + at;
            if (markBit > blockBit) pushBlock(blockBit, markBit);
            if (mark == bz::Mark::block) {
                blockBit = markBit;
                scanBit = markBit + bz::kMarkBits;
                drop(blockBit / 8);
                return;
            }
            // The end mark, the stream's CRC, and padding to the byte.
            const u64 endBits = markBit + bz::kMarkBits + 32;
            want(s, (endBits + 7) / 8);
            if (inRead * 8 < endBits ||
                bz::readBits(bytesAt(base), endBits - 32 - base * 8, 32) != combined) {
                push(Job::Kind::fallBack, streamStart, laterStream);
                return;
            }
            streamStart = (endBits + 7) / 8;
            laterStream = true;
            scan = Scan::header;
            drop(streamStart);
            return;
        }
    }
};

BZip2ExtractStream::BZip2ExtractStream(u32 bufferSize) noexcept
    : CompressStream(false), bufferSize_(bufferSize ? bufferSize : 1) {}

ZtPtr<BZip2ExtractStream> BZip2ExtractStream::create(ZtStream* stream, u32 bufferSize) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<BZip2ExtractStream> result(ztNew<BZip2ExtractStream>(bufferSize));
    result->reset(stream, 0xFFFF, 0);
    return result;
}

BZip2ExtractStream::~BZip2ExtractStream() {
    try {
        CompressStream::close();
    } catch (...) {
    }
    parallel_.reset();
    if (isRunning()) ztBz2().BZ2_bzDecompressEnd(&bz_);
}

void BZip2ExtractStream::algorithmStart() {
    parallel_.reset();
    mode_ = Mode::undecided;
    skip_ = 0;
    std::memset(&bz_, 0, sizeof(bz_));
    if (input_.getLength() != bufferSize_) input_.allocate(bufferSize_, false);
    if (ztBz2().BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) throw ZtException(ZT_E_CODEC_START);
    ended_ = false;
    inputDone_ = false;
    followsStream_ = false;
    CompressStream::algorithmStart();
}

void BZip2ExtractStream::algorithmEnd() {
    if (!isRunning()) return;
    parallel_.reset();
    flags_ &= static_cast<u16>(~FLAG_RUNNING);
    if (ztBz2().BZ2_bzDecompressEnd(&bz_) != BZ_OK) throw ZtException(ZT_E_CODEC_END);
    CompressStream::algorithmEnd();
}

bool BZip2ExtractStream::fill() {
    if (inputDone_) return false;
    u32 n = wrapped()->read(input_.bytes(), bufferSize_);
    if (n == 0) {
        inputDone_ = true;
        return false;
    }
    compressBytes_ += n;
    bz_.next_in = reinterpret_cast<char*>(input_.bytes());
    bz_.avail_in = n;
    return true;
}

u32 BZip2ExtractStream::fallBack(u64 streamStart, bool laterStream, u64 skip, u8* out, u32 produced,
                                 u32 length) {
    normalBytes_ += produced;
    const u64 readSoFar = parallel_->inRead;
    parallel_.reset();
    mode_ = Mode::sequential;
    wrapped()->seek(-static_cast<i64>(readSoFar - streamStart), ZT_SEEK_CURRENT,
                    ZT_SEGMENT_CURRENT);
    compressBytes_ = streamStart;
    bz_.avail_in = 0;
    followsStream_ = laterStream;
    skip_ = skip;
    return produced + readSequential(out + produced, length - produced);
}

u32 BZip2ExtractStream::read(void* buffer, u32 length) {
    wrapped();
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (length == 0 || ended_) return 0;
    if (!isRunning()) throw ZtException(ZT_E_STREAM_CLOSED);
    u8* out = static_cast<u8*>(buffer);
    if (mode_ == Mode::undecided) {
        const u32 threads = threads_ ? threads_ : BlockWorkers::usableThreads(kMaxThreads);
        mode_ = !singleStream_ && threads > 1 && (wrapped()->getStat(nullptr) & ZT_CAP_RANDOM)
                    ? Mode::parallel
                    : Mode::sequential;
        if (mode_ == Mode::parallel) parallel_ = std::make_unique<Parallel>(threads);
    }
    if (mode_ == Mode::sequential) return readSequential(out, length);

    Parallel& p = *parallel_;
    u32 produced = 0;
    while (produced < length) {
        if (p.head) {
            u32 n = 0;
            bool finished = false;
            if (p.throughOn) {
                p.through.next_out = reinterpret_cast<char*>(out + produced);
                p.through.avail_out = length - produced;
                const int r = ztBz2().BZ2_bzDecompress(&p.through);
                n = length - produced - p.through.avail_out;
                if (r == BZ_STREAM_END) {
                    finished = true;
                } else if (r != BZ_OK || p.through.avail_out != 0) {
                    // Handed on already: the one-thread decoder skips them and then answers.
                    const Parallel::Job& job = *p.head;
                    return fallBack(job.streamStart, job.laterStream, p.delivered + n, out,
                                    produced + n, length);
                }
            } else {
                n = static_cast<u32>(
                    std::min<size_t>(length - produced, p.head->output.size() - p.headPos));
                std::memcpy(out + produced, p.head->output.data() + p.headPos, n);
                p.headPos += n;
                finished = p.headPos == p.head->output.size();
            }
            produced += n;
            p.delivered += n;
            if (finished) {
                if (p.throughOn) ztBz2().BZ2_bzDecompressEnd(&p.through);
                p.throughOn = false;
                p.giveBuffers(*p.head);
                p.head.reset();
            }
            continue;
        }
        while (p.scan != Parallel::Scan::done && p.queue.size() < p.threads + 1) p.scanOne(*this);
        std::shared_ptr<Parallel::Job> job = p.queue.front();
        const u64 skip = job->streamStart == p.deliveredStream ? p.delivered : 0;
        if (job->kind == Parallel::Job::Kind::end) {
            compressBytes_ = job->inputEnd;
            ended_ = true;
            p.queue.pop_front();
            break;
        }
        if (job->kind == Parallel::Job::Kind::fallBack) {
            return fallBack(job->streamStart, job->laterStream, skip, out, produced, length);
        }
        if (!job->submitted) {
            job->run(*p.shared);
            job->finished = true;
        }
        p.shared->wait(p.workers.get(), job->finished);
        p.queue.pop_front();
        if (job->failed) {
            return fallBack(job->streamStart, job->laterStream, skip, out, produced, length);
        }
        if (job->streamStart != p.deliveredStream) {
            p.deliveredStream = job->streamStart;
            p.delivered = 0;
        }
        if (job->tooLarge) {
            std::memset(&p.through, 0, sizeof(p.through));
            p.shared->bind(p.through);
            if (ztBz2().BZ2_bzDecompressInit(&p.through, 0, 0) != BZ_OK)
                throw ZtException(ZT_E_CODEC_START);
            p.throughOn = true;
            p.through.next_in = reinterpret_cast<char*>(job->input.data());
            p.through.avail_in = static_cast<unsigned>(job->input.size());
        }
        // The input counts as read up to the end of the block being handed on (not as far as
        // the blocks ahead of it), so that progress follows the data.
        compressBytes_ = std::max(compressBytes_, job->inputEnd);
        p.head = std::move(job);
        p.headPos = 0;
    }
    normalBytes_ += produced;
    return produced;
}

u32 BZip2ExtractStream::readSequential(u8* buffer, u32 length) {
    // What the blocks decoded on other threads handed on already is decoded again and dropped.
    while (skip_ != 0) {
        u8 scratch[16384];
        const u32 n =
            decodeSequential(scratch, static_cast<u32>(std::min<u64>(skip_, sizeof scratch)));
        normalBytes_ -= n;
        skip_ -= n;
        if (n == 0) throw ZtException(ZT_E_BAD_DATA);
    }
    return decodeSequential(buffer, length);
}

u32 BZip2ExtractStream::decodeSequential(u8* buffer, u32 length) {
    if (length == 0 || ended_) return 0;
    bz_.next_out = reinterpret_cast<char*>(buffer);
    bz_.avail_out = length;
    while (bz_.avail_out != 0 && !ended_) {
        if (bz_.avail_in == 0 && !fill()) throw ZtException(ZT_E_TRUNCATED);
        int r = ztBz2().BZ2_bzDecompress(&bz_);
        if (r == BZ_DATA_ERROR_MAGIC && followsStream_) {
            // Bytes after a whole stream that do not begin another are no data of it (what
            // `bzip2 -dc` calls trailing garbage): the data ends with the last stream.
            ended_ = true;
            break;
        }
        if (r == BZ_DATA_ERROR) throw ZtException(ZT_E_BAD_DATA);
        if (r < 0) throw ZtException(ZT_E_CODEC_RUN);
        if (r == BZ_STREAM_END) {
            if (singleStream_) {
                ended_ = true;
                const unsigned leftCount = bz_.avail_in;
                bz_.avail_in = 0;
                compressBytes_ -= leftCount;
                ZtStream* in = wrapped();
                if (leftCount && (in->getStat(nullptr) & ZT_CAP_RANDOM))
                    in->seek(-static_cast<i64>(leftCount), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
                break;
            }
            if (bz_.avail_in == 0 && !fill()) {
                ended_ = true;
                break;
            }
            // Another BZip2 stream follows: its data continues this one's.
            char* leftIn = bz_.next_in;
            unsigned leftCount = bz_.avail_in;
            char* out = bz_.next_out;
            unsigned outRoom = bz_.avail_out;
            ztBz2().BZ2_bzDecompressEnd(&bz_);
            std::memset(&bz_, 0, sizeof(bz_));
            if (ztBz2().BZ2_bzDecompressInit(&bz_, 0, 0) != BZ_OK) {
                ended_ = true;
                flags_ &= static_cast<u16>(~FLAG_RUNNING);
                compressBytes_ -= leftCount;
                ZtStream* in = wrapped();
                if (in->getStat(nullptr) & ZT_CAP_RANDOM)
                    in->seek(-static_cast<i64>(leftCount), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
                bz_.avail_out = outRoom;
                break;
            }
            followsStream_ = true;
            bz_.next_in = leftIn;
            bz_.avail_in = leftCount;
            bz_.next_out = out;
            bz_.avail_out = outRoom;
        }
    }
    u32 produced = length - bz_.avail_out;
    normalBytes_ += produced;
    return produced;
}
