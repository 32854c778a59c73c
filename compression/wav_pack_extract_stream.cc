/*
 * Unpacks WavPack data into the stored file header, the samples as little-endian PCM and the
 * stored trailer. The library pulls its input through static callbacks that receive the stream
 * object as their id, while copyTo steps through the phases HEADER, SAMPLES, TRAILER and DONE.
 * Each phase fills the one output buffer, and deliver must empty it before the next step may
 * refill it. Context, phase and buffer are members, so a copyTo that stops at its count can be
 * continued by another call.
 */
#include "compression/wav_pack_extract_stream.h"

#include <algorithm>
#include <cstring>

#include "compression/compression_libraries.h"
#include "core/text_convert.h"

namespace {

constexpr u32 kOutputCapacity = 262144;
constexpr u32 kFramesPerCall = 4096;

u32 roundUp4K(u32 n) { return (n + 4095) & ~4095u; }

}  // namespace

ZtPtr<WavPackExtractStream> WavPackExtractStream::create(ZtStream* stream, u64 length) {
    if (!stream) return nullptr;
    ZtPtr<WavPackExtractStream> result(ztNew<WavPackExtractStream>(length));
    result->reset(stream, 0xFFFF, 0);
    return result;
}

WavPackExtractStream::WavPackExtractStream(u64 length) noexcept
    : CompressStream(false), length_(length) {
    reader_.read_bytes = readBytes;
    reader_.get_pos = getPos;
    reader_.set_pos_abs = setPosAbs;
    reader_.set_pos_rel = setPosRel;
    reader_.push_back_byte = pushBackByte;
    reader_.get_length = getLength;
    reader_.can_seek = canSeek;
    reader_.write_bytes = writeBytes;
}

WavPackExtractStream::~WavPackExtractStream() {
    if (context_) ztWavPack().WavpackCloseFile(context_);
}

ZtObject* WavPackExtractStream::getInterface(u32 id) {
    if (id == ZT_CID_WAV_PACK_EXTRACT_STREAM) return static_cast<ZtCompressStream*>(this);
    return CompressStream::getInterface(id);
}

u32 WavPackExtractStream::getStat(ZtStat* stat) { return extractStat(stat); }

// ---- the library's stream reader ----------------------------------------------------------------
// Exceptions never cross the library: a read error is kept and rethrown once the library returns,
// so it is never taken for the end of the data.

int32_t WavPackExtractStream::readBytes(void* id, void* data, int32_t count) {
    auto* self = static_cast<WavPackExtractStream*>(id);
    // Once an error is recorded, further reads give nothing, so the library winds down and
    // checkPending can rethrow it.
    if (!self || count <= 0 || self->callbackError_) return 0;
    try {
        u8* out = static_cast<u8*>(data);
        int32_t done = 0;
        // The pushed-back byte comes before fresh data: with one held and 32 asked for, the slot
        // gives 1 and the stream 31.
        if (self->pushedBack_ >= 0) {
            out[done++] = static_cast<u8>(self->pushedBack_);
            self->pushedBack_ = -1;
        }
        return done + static_cast<int32_t>(
                          ztStreamReadFully(self, out + done, static_cast<u32>(count - done)));
    } catch (...) {
        self->callbackError_.recordCurrent();
    }
    return 0;
}

uint32_t WavPackExtractStream::getPos(void* id) {
    auto* self = static_cast<WavPackExtractStream*>(id);
    try {
        return self ? static_cast<uint32_t>(self->tell()) : 0;
    } catch (...) {
        return 0;
    }
}

int WavPackExtractStream::setPosAbs(void* id, uint32_t pos) {
    auto* self = static_cast<WavPackExtractStream*>(id);
    try {
        if (self) self->seek(pos, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        return 0;
    } catch (...) {
        return -1;  // the library takes any non-zero answer as a failed seek
    }
}

int WavPackExtractStream::setPosRel(void* id, int32_t delta, int mode) {
    auto* self = static_cast<WavPackExtractStream*>(id);
    try {
        if (self) self->seek(delta, static_cast<ZT_SEEK_DIR>(mode), ZT_SEGMENT_CURRENT);
        return 0;
    } catch (...) {
        return -1;
    }
}

int WavPackExtractStream::pushBackByte(void* id, int c) {
    auto* self = static_cast<WavPackExtractStream*>(id);
    // There is room for one byte, and -1 marks the slot empty; a second push before a read is
    // refused rather than losing the first.
    if (!self || self->pushedBack_ >= 0) return -1;
    self->pushedBack_ = c & 0xFF;
    return c;
}

uint32_t WavPackExtractStream::getLength(void* id) {
    auto* self = static_cast<WavPackExtractStream*>(id);
    return self ? static_cast<uint32_t>(self->length_) : 0;
}

// Answering no makes the library work through the data front to back, without jumping to its end.
int WavPackExtractStream::canSeek(void*) { return 0; }

int32_t WavPackExtractStream::writeBytes(void*, void*, int32_t) { return 0; }

// ---- decoding -----------------------------------------------------------------------------------

void WavPackExtractStream::checkPending() { callbackError_.throwIfSet(); }

void WavPackExtractStream::open() {
    pushedBack_ = -1;
    char error[1025] = {};
    context_ = ztWavPack().WavpackOpenFileInputEx(&reader_, this, nullptr, error, OPEN_WRAPPER, 0);
    // A read error outranks the library's own verdict: a failed open caused by the source must not
    // be reported as bad data.
    checkPending();
    if (!context_) {
        ZtBuffer text;
        const wchar_t* message = nullptr;
        // Failing to convert the text must not replace the real error, so the exception then goes
        // out without a message.
        try {
            message = ztCode2Unicode(text, error, ZT_ALL, ZT_CP_FILESYSTEM);
        } catch (...) {
        }
        throw ZtException(ZT_E_BAD_DATA, message);
    }
    channels_ = ztWavPack().WavpackGetNumChannels(context_);
    bytesPerSample_ = ztWavPack().WavpackGetBytesPerSample(context_);
    // frameSize_ is a divisor in fillSamples, so it must not be zero, and the sample switch there
    // handles widths of 1 to 4 bytes.
    if (channels_ <= 0 || bytesPerSample_ < 1 || bytesPerSample_ > 4)
        throw ZtException(ZT_E_BAD_DATA);
    frameSize_ = static_cast<u32>(channels_ * bytesPerSample_);
    capacity_ = kOutputCapacity;
    u32 wrapper = ztWavPack().WavpackGetWrapperBytes(context_);
    // The HEADER phase copies the wrapper without a size check and relies on this growth: 300000
    // bytes make a capacity of 303104, which is 74 times 4096.
    if (wrapper > capacity_) capacity_ = roundUp4K(wrapper);
    output_.allocate(capacity_, false);
    pendingBytes_ = 0;
    outputEnd_ = 0;
    // The library unpacks each sample into 32 bits whatever its stored width, so a stereo call
    // needs 2 * 4096 * 4 = 32768 bytes.
    samples_.allocate(static_cast<u32>(channels_) * kFramesPerCall * 4, false);
}

bool WavPackExtractStream::fillSamples() {
    auto* samples = reinterpret_cast<int32_t*>(samples_.bytes());
    // Only whole frames go in. With 24-bit stereo a frame is 6 bytes, so 262144 bytes hold 43690
    // frames: ten calls of 4096, one of 2730, and 4 bytes left unused.
    while ((capacity_ - outputEnd_) / frameSize_ != 0) {
        u32 frames = std::min((capacity_ - outputEnd_) / frameSize_, kFramesPerCall);
        u32 got = ztWavPack().WavpackUnpackSamples(context_, samples, frames);
        checkPending();
        if (got == 0) break;
        samplesDone_ += got;
        u8* out = output_.bytes() + outputEnd_;
        u32 n = got * static_cast<u32>(channels_);
        for (u32 i = 0; i < n; i++) {
            u32 v = static_cast<u32>(samples[i]);
            switch (bytesPerSample_) {
                // 8-bit PCM in WAV files is unsigned while the library gives signed values: -128
                // becomes 0 and 127 becomes 255.
                case 1: *out++ = static_cast<u8>(v + 128); break;
                case 2:
                    *out++ = static_cast<u8>(v);
                    *out++ = static_cast<u8>(v >> 8);
                    break;
                case 3:
                    *out++ = static_cast<u8>(v);
                    *out++ = static_cast<u8>(v >> 8);
                    *out++ = static_cast<u8>(v >> 16);
                    break;
                default:
                    std::memcpy(out, &v, 4);  // little-endian host
                    out += 4;
            }
        }
        outputEnd_ += got * frameSize_;
    }
    pendingBytes_ = outputEnd_;
    // Samples gathered before the library ran dry still count as success; the next call, finding
    // none, returns false and ends the phase.
    return pendingBytes_ != 0;
}

bool WavPackExtractStream::takeTrailer() {
    u32 count = ztWavPack().WavpackGetWrapperBytes(context_);
    if (count == 0) return false;
    // Replacing the buffer loses nothing, because copyTo comes here only when no bytes are
    // pending.
    if (count > capacity_) {
        capacity_ = roundUp4K(count);
        output_.allocate(capacity_, false);
    }
    std::memcpy(output_.bytes(), ztWavPack().WavpackGetWrapperData(context_), count);
    // The data pointer belongs to the library, so the copy has to come before this call releases
    // it.
    ztWavPack().WavpackFreeWrapper(context_);
    pendingBytes_ = outputEnd_ = count;
    // Lets the library gather whatever wrapper data still follows.
    ztWavPack().WavpackUnpackSamples(context_, reinterpret_cast<int32_t*>(samples_.bytes()), 1);
    checkPending();
    return true;
}

void WavPackExtractStream::deliver(ZtStream* target, u64& remaining, u64& delivered) {
    while (pendingBytes_ != 0 && remaining != 0) {
        u32 n = static_cast<u32>(std::min<u64>({pendingBytes_, remaining, 0xFFFFFFFFu}));
        // Pending bytes are the tail of the filled range: with 1000 filled and 400 pending, the
        // next write starts at offset 600.
        const u8* from = output_.bytes() + (outputEnd_ - pendingBytes_);
        // Without a target the bytes are dropped but still counted. A partial write is fine, as
        // the loop offers the rest again; only zero is an error.
        u32 written = target ? target->write(from, n) : n;
        if (written == 0) throw ZtException(ZT_E_SHORT_WRITE);
        pendingBytes_ -= written;
        remaining -= written;
        delivered += written;
    }
    // Gives fillSamples the whole buffer again; it appends at outputEnd_.
    if (pendingBytes_ == 0) outputEnd_ = 0;
}

void WavPackExtractStream::copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) {
    wrapped();
    u64 compressedBefore = compressBytes_;
    u64 remaining = count;
    u64 delivered = 0;
    checkPending();
    if (!context_) open();

    while (remaining != 0 && phase_ != DONE) {
        // Leftovers go first, including those of an earlier call that reached its count, since
        // every phase below overwrites the buffer or its marks.
        if (pendingBytes_ != 0) {
            deliver(target, remaining, delivered);
            continue;
        }
        switch (phase_) {
            case HEADER: {
                u32 wrapper = ztWavPack().WavpackGetWrapperBytes(context_);
                if (wrapper != 0) {
                    std::memcpy(output_.bytes(), ztWavPack().WavpackGetWrapperData(context_),
                                wrapper);
                    ztWavPack().WavpackFreeWrapper(context_);
                    pendingBytes_ = outputEnd_ = wrapper;
                }
                phase_ = SAMPLES;
                break;
            }
            case SAMPLES:
                if (!fillSamples()) {
                    // Every sample the header announces must have come, intact.
                    int64_t expected = ztWavPack().WavpackGetNumSamples64(context_);
                    // A negative count means the total is unknown, so the check is skipped. Both
                    // numbers are in frames: 4096 stereo frames add 4096, not 8192.
                    if (expected >= 0 && samplesDone_ < static_cast<u64>(expected))
                        throw ZtException(ZT_E_TRUNCATED);
                    if (ztWavPack().WavpackGetNumErrors(context_) != 0)
                        throw ZtException(ZT_E_BAD_DATA);
                    phase_ = TRAILER;
                }
                break;
            case TRAILER:
                // The phase repeats until no wrapper data is left, as takeTrailer may make the
                // library gather more.
                if (!takeTrailer()) phase_ = DONE;
                break;
            case DONE: break;
        }
    }
    // Reports this call's share alone, while compressBytes_ runs on across calls.
    if (bytesRead) *bytesRead = compressBytes_ - compressedBefore;
    if (bytesWritten) *bytesWritten = delivered;
}
