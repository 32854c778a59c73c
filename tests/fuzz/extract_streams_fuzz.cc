// libFuzzer target: the extracting streams around the fuzzed codecs (Deflate and Deflate64 in
// both forms, the stream-record classes, old and Norl Implode, Shrink, Unix compress, BZip2) over
// arbitrary bytes that the input stream hands out in pieces. The first byte picks the stream, the
// piece size and the form. Checks:
// - nothing crashes, hangs or reads out of bounds; failures are exceptions;
// - a stream that reads gives the same bytes read in small pieces as in large ones, and the same
//   as its copyTo where it has both;
// - after a successful read to the end, the input read ahead has been handed back: the input
//   stands inside the data, and the bytes before it decode alone to the same output;
// - Deflate with sizes (right, wrong, or above the one-step limit) copies exactly as without.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "compression/bzip2_extract_stream.h"
#include "compression/compress_lzw_extract_stream.h"
#include "compression/deflate_extract_stream.h"
#include "compression/norl_extract_stream.h"
#include "compression/norl_implode_extract_stream.h"
#include "compression/shrunk_extract_stream.h"
#include "streams/sink_stream.h"
#include "tests/compression/test_streams.h"

namespace {

// Output beyond this ends the run as a full target would (hostile input may expand a lot).
constexpr size_t kOutputLimit = 8u << 20;

// A target that takes bytes up to kOutputLimit, then nothing.
class Sink : public SinkStream {
public:
    std::string data;

protected:
    u32 take(const void* bytes, u32 length) override {
        if (data.size() >= kOutputLimit) return 0;
        data.append(static_cast<const char*>(bytes), length);
        return length;
    }
};

enum Kind {
    DEFLATE,
    DEFLATE64,
    NORL_DEFLATE,
    NORL_DEFLATE64,
    NORL_IMPLODE_RECORD,
    IMPLODE_OLD,
    IMPLODE_NORL,
    SHRINK,
    LZW,
    BZIP2,
    DEFLATE_SIZED,
    DEFLATE64_SIZED,
    KIND_COUNT
};

// The sizes a sized Deflate stream is told: the normal size from the flags, the compressed size
// the input's, one less or one more.
u64 normalSizeOf(u16 flags) {
    static const u64 kNormal[8] = {
        0, 1, 100, 4096, 65536, 1u << 20, (8u << 20) - 1, DeflateExtractStream::kWholeLimit + 1};
    return kNormal[flags & 7];
}

ZtPtr<ZtCompressStream> make(Kind kind, ZtStream* in, bool incremental, u16 flags,
                             u64 compressedSize = 0) {
    switch (kind) {
        case DEFLATE: return DeflateExtractStream::create(in, ZT_COMPRESS_DEFLATE, incremental);
        case DEFLATE64: return DeflateExtractStream::create(in, ZT_COMPRESS_DEFLATE64, incremental);
        case NORL_DEFLATE: return NorlExtractStream::create(in, ZT_COMPRESS_DEFLATE, 1 + flags * 3);
        case NORL_DEFLATE64:
            return NorlExtractStream::create(in, ZT_COMPRESS_DEFLATE64, 1 + flags * 3);
        case NORL_IMPLODE_RECORD:
            return NorlExtractStream::create(in, ZT_COMPRESS_NORL_IMPLODE, 1 + flags * 3);
        case IMPLODE_OLD:
            return NorlImplodeExtractStream::create(in, ZT_COMPRESS_IMPLODE, flags & 6,
                                                    (flags & 1) ? 5000 : ~u64(0));
        case IMPLODE_NORL: return NorlImplodeExtractStream::create(in, ZT_COMPRESS_NORL_IMPLODE, 0);
        case SHRINK: return ShrunkExtractStream::create(in);
        case LZW: return CompressLZWExtractStream::create(in);
        case BZIP2: return BZip2ExtractStream::create(in, 1 + flags * 97);
        case DEFLATE_SIZED:
            return DeflateExtractStream::createSized(in, ZT_COMPRESS_DEFLATE, compressedSize,
                                                     normalSizeOf(flags));
        case DEFLATE64_SIZED:
            return DeflateExtractStream::createSized(in, ZT_COMPRESS_DEFLATE64, compressedSize,
                                                     normalSizeOf(flags));
        default: std::abort();
    }
}

bool readable(Kind kind) {
    return kind <= NORL_IMPLODE_RECORD || kind == IMPLODE_NORL || kind == BZIP2 ||
           kind == DEFLATE_SIZED || kind == DEFLATE64_SIZED;
}

// Reads `s` to its end in pieces of `piece` bytes; nothing when it fails.
std::optional<std::string> readAll(ZtStream* s, u32 piece) {
    std::string out;
    std::string buffer(piece, '\0');
    try {
        while (out.size() < kOutputLimit) {
            u32 got = s->read(buffer.data(), piece);
            if (got == 0) return out;
            out.append(buffer.data(), got);
        }
    } catch (const ZtException&) {
    }
    return std::nullopt;
}

std::optional<std::string> copyAll(ZtCompressStream* s) {
    ZtPtr<Sink> out(ztNew<Sink>());
    try {
        s->copyTo(out.get(), ~u64(0), nullptr, nullptr);
    } catch (const ZtException&) {
        return std::nullopt;
    }
    if (out->data.size() >= kOutputLimit) return std::nullopt;
    return out->data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const Kind kind = static_cast<Kind>(data[0] % KIND_COUNT);
    const u16 flags = data[1] & 7;
    const u32 inPiece = 1 + (data[1] >> 3);
    const std::vector<u8> bytes(data + 2, data + size);

    auto input = [&](u32 chunk) {
        ZtPtr<VecStream> in = VecStream::make(bytes);
        in->readChunk = chunk;
        return in;
    };

    // The one-shot form (copyTo), where the stream has one.
    const u64 compressedSize = bytes.size() + (inPiece % 3) - 1;
    std::optional<std::string> copied;
    if (kind != NORL_DEFLATE && kind != NORL_DEFLATE64 && kind != NORL_IMPLODE_RECORD) {
        ZtPtr<VecStream> in = input(inPiece);
        try {
            copied = copyAll(make(kind, in.get(), false, flags, compressedSize).get());
        } catch (const ZtException&) {
        }
    }
    if (kind == DEFLATE_SIZED || kind == DEFLATE64_SIZED) {
        // Whatever the sizes, the copy is the one of the stream without them.
        ZtPtr<VecStream> in = input(inPiece);
        std::optional<std::string> plain;
        try {
            plain = copyAll(
                make(kind == DEFLATE_SIZED ? DEFLATE : DEFLATE64, in.get(), false, flags).get());
        } catch (const ZtException&) {
        }
        if (plain != copied) std::abort();
    }
    if (!readable(kind)) return 0;

    ZtPtr<VecStream> in = input(inPiece);
    std::optional<std::string> small, large;
    size_t handedBack = 0;
    try {
        ZtPtr<ZtCompressStream> s = make(kind, in.get(), true, flags, compressedSize);
        small = readAll(s.get(), 1 + (inPiece % 5));
        handedBack = in->pos;
    } catch (const ZtException&) {
    }
    ZtPtr<VecStream> in2 = input(ZT_ALL);
    try {
        ZtPtr<ZtCompressStream> s = make(kind, in2.get(), true, flags, compressedSize);
        large = readAll(s.get(), 65536);
    } catch (const ZtException&) {
    }
    if (small.has_value() != large.has_value()) std::abort();
    if (small && *small != *large) std::abort();
    // The one-shot form may refuse what reading accepts only for its own checks (old Implode's
    // size), never give other bytes.
    if (small && copied && *small != *copied) std::abort();

    if (small && kind != BZIP2 && kind != IMPLODE_NORL) {
        // The read-ahead went back: the input stands inside the data, and the data before it is
        // the whole compressed item.
        if (handedBack > bytes.size()) std::abort();
        ZtPtr<VecStream> prefix =
            VecStream::make(std::vector<u8>(bytes.begin(), bytes.begin() + handedBack));
        std::optional<std::string> again;
        try {
            ZtPtr<ZtCompressStream> s = make(kind, prefix.get(), true, flags, handedBack);
            again = readAll(s.get(), 4096);
        } catch (const ZtException&) {
        }
        if (!again || *again != *small) std::abort();
    }
    return 0;
}
