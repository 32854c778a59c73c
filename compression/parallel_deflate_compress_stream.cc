#include "compression/parallel_deflate_compress_stream.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <utility>

#include "compression/codec/codec_library.h"

namespace {

void appendOutput(const void* data, u32 size, void* user) {
    auto* out = static_cast<std::vector<u8>*>(user);
    const u8* bytes = static_cast<const u8*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

u32 crcOf(const u8* data, size_t length) {
    uLong crc = crc32(0, nullptr, 0);
    while (length) {
        const uInt piece = static_cast<uInt>(std::min<size_t>(length, 1u << 30));
        crc = crc32(crc, data, piece);
        data += piece;
        length -= piece;
    }
    return static_cast<u32>(crc);
}

}  // namespace

void deflatePart(u16 level, const u8* dictionary, u32 dictionaryLength, const u8* data, u32 length,
                 i32 dataType, bool last, std::vector<u8>& out) {
    // The work area stays with the thread: a worker compresses part after part in it.
    thread_local std::unique_ptr<u64[]> work;
    if (!work) work.reset(new u64[(ztGetDeflateBufferSize() + 7) / 8]);
    // Level-9 text packs to about a third; the vector grows beyond that when it must.
    out.reserve(out.size() + length / 2 + 64);
    ztdeflate_part(appendOutput, work.get(), &out, level, dictionary, dictionaryLength, data,
                   length, dataType, last);
}

struct ParallelDeflateCompressStream::Part {
    std::shared_ptr<PartBuffers> buffers;
    std::vector<u8> input;  // dictionary, then data
    u32 dictionary = 0;
    u16 level = 5;
    i32 dataType = -1;
    bool last = false;
    std::vector<u8> output;  // taken from `buffers` before the part runs
    u32 length = 0;          // of the data
    u32 crc = 0;
    bool finished = false;  // under JobEnds::mutex
    std::exception_ptr failure;

    void run() noexcept {
        try {
            const u8* data = input.data() + dictionary;
            length = static_cast<u32>(input.size()) - dictionary;
            crc = crcOf(data, length);
            deflatePart(level, input.data(), dictionary, data, length, dataType, last, output);
        } catch (...) {
            failure = std::current_exception();
        }
        buffers->give(std::exchange(input, {}));
    }
};

ZtPtr<ParallelDeflateCompressStream> ParallelDeflateCompressStream::create(
    ZtStream* stream, u16 level, std::shared_ptr<BlockWorkers> workers, u32 partSize,
    std::shared_ptr<PartBuffers> buffers) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (level == 0) level = 5;
    if (level > 9) level = 9;
    if (!buffers) {
        // Every part in flight holds an input and an output, the open part an input.
        const u32 inFlight = (workers ? workers->threadCount() : 0) + 2;
        try {
            buffers = std::make_shared<PartBuffers>(2 * (inFlight + 1));
        } catch (const std::bad_alloc&) {
            throw ZtException(ZT_E_OUT_OF_MEMORY);
        }
    }
    ZtPtr<ParallelDeflateCompressStream> result(
        ztNew<ParallelDeflateCompressStream>(std::move(workers), partSize, std::move(buffers)));
    result->reset(stream, level, 0);
    return result;
}

ParallelDeflateCompressStream::ParallelDeflateCompressStream(
    std::shared_ptr<BlockWorkers> workers, u32 partSize,
    std::shared_ptr<PartBuffers> buffers) noexcept
    : CompressStream(true),
      workers_(std::move(workers)),
      buffers_(std::move(buffers)),
      partSize_(std::max(partSize, kDictionarySize)),
      // A part for each worker and two more keep every thread busy while the oldest part is
      // written, and bound the memory one entry holds to a few parts a thread (the workers are
      // shared by every entry in flight).
      maxInFlight_((workers_ ? workers_->threadCount() : 0) + 2) {}

ParallelDeflateCompressStream::~ParallelDeflateCompressStream() {
    try {
        close();
    } catch (...) {
        // A destructor never throws; callers that need the error call close() themselves.
    }
    algorithmEnd();
}

void ParallelDeflateCompressStream::algorithmStart() {
    algorithmEnd();
    ends_ = std::make_shared<JobEnds>();
    open_.clear();
    openDictionary_ = 0;
    dataType_ = -1;
    crc_ = 0;
    partCount_ = 0;
    flags_ |= FLAG_RUNNING;
    callbackError_.clear();
}

void ParallelDeflateCompressStream::algorithmEnd() {
    // Parts still queued are skipped; a part a worker runs keeps its own buffers alive.
    if (ends_) ends_->cancel();
    inFlight_.clear();
    if (buffers_) buffers_->give(std::exchange(open_, {}));
    flags_ &= static_cast<u16>(~FLAG_RUNNING);
}

void ParallelDeflateCompressStream::makeRoom() {
    if (open_.capacity() >= openDictionary_ + partSize_) return;
    std::vector<u8> larger = buffers_->take(openDictionary_ + partSize_);
    larger.assign(open_.begin(), open_.end());
    buffers_->give(std::exchange(open_, std::move(larger)));
}

u32 ParallelDeflateCompressStream::write(const void* data, u32 length) {
    wrapped();
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The compressed data has been finished: more input would be lost.
    if (!isRunning()) throw ZtException(ZT_E_NO_OBJECT);
    const u8* from = static_cast<const u8*>(data);
    u32 left = length;
    // A part lost on the way ends the stream.
    endOnFailure([&] {
        while (left) {
            makeRoom();
            const u32 room = openDictionary_ + partSize_ - static_cast<u32>(open_.size());
            const u32 piece = std::min(left, room);
            open_.insert(open_.end(), from, from + piece);
            from += piece;
            left -= piece;
            normalBytes_ += piece;
            // A full part waits for more data, which tells whether it is the last one.
            if (left) submit(false);
        }
    });
    return length;
}

void ParallelDeflateCompressStream::submit(bool last) {
    auto part = std::make_shared<Part>();
    part->dictionary = openDictionary_;
    part->level = level_;
    const u8* data = open_.data() + openDictionary_;
    const u32 length = static_cast<u32>(open_.size()) - openDictionary_;
    if (partCount_ == 0) dataType_ = ztget_data_type(data, length);
    // A single part is the plain encoder's stream: its own test gives the same choice.
    part->dataType = last && partCount_ == 0 ? -1 : dataType_;
    part->last = last;
    // The next part's dictionary: the last 32 KiB of this one's data (and dictionary).
    std::vector<u8> next;
    if (!last) {
        const u32 keep = std::min<u32>(kDictionarySize, static_cast<u32>(open_.size()));
        next = buffers_->take(keep + partSize_);
        next.insert(next.end(), open_.end() - keep, open_.end());
        openDictionary_ = keep;
    }
    // The room deflatePart reserves for the compressed bytes.
    part->output = buffers_->take(length / 2 + 64);
    part->buffers = buffers_;
    part->input = std::move(open_);
    open_ = std::move(next);
    ++partCount_;
    inFlight_.push_back(part);
    if (!workers_ || (last && partCount_ == 1)) {
        part->run();
        part->finished = true;
    } else {
        JobEnds::submit(*workers_, ends_, &part->finished, [part] { part->run(); });
    }
    while (inFlight_.size() > maxInFlight_) writeFront();
}

void ParallelDeflateCompressStream::writeFront() {
    std::shared_ptr<Part> part = inFlight_.front();
    ends_->wait(workers_.get(), part->finished);
    inFlight_.erase(inFlight_.begin());
    if (part->failure) {
        try {
            std::rethrow_exception(part->failure);
        } catch (const std::bad_alloc&) {
            throw ZtException(ZT_E_OUT_OF_MEMORY);
        } catch (const ZtException&) {
            throw;
        } catch (...) {
            throw ZtException(ZT_E_CODEC_RUN);
        }
    }
    const u64 length = part->output.size();
    callbackError_.clear();
    for (u64 at = 0; at < length;) {
        const u32 piece = static_cast<u32>(std::min<u64>(length - at, 1u << 30));
        codecWrite(stream_.get(), part->output.data() + at, piece, compressBytes_);
        callbackError_.throwIfSet();
        at += piece;
    }
    crc_ = static_cast<u32>(crc32_combine(crc_, part->crc, static_cast<z_off_t>(part->length)));
    buffers_->give(std::exchange(part->output, {}));
}

void ParallelDeflateCompressStream::flush() {
    callbackError_.clear();
    if (!stream_ || !isRunning()) return;
    // The stream is finished whatever happens; it must not be flushed twice.
    endOnFailure([&] {
        submit(true);
        while (!inFlight_.empty()) writeFront();
    });
    algorithmEnd();
}

void ParallelDeflateCompressStream::close() {
    try {
        flush();
    } catch (const ZtException&) {
        stream_.reset();
        throw;
    }
    stream_.reset();
}
