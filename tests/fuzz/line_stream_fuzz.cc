// Lines from hostile text: every flag combination, small read buffers and inner streams that hand
// out odd pieces. The lines must not depend on how the inner stream splits the data.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "api/stream_factories.h"
#include "streams/filtered_stream.h"
#include "streams/line_stream.h"

namespace {

// Hands out at most `piece` bytes per read.
class PieceStream : public FilteredStream {
public:
    PieceStream(ZtStream* inner, u32 piece) : FilteredStream(inner), piece_(piece) {}
    u32 read(void* buffer, u32 length) override {
        return inner()->read(buffer, length < piece_ ? length : piece_);
    }
    u32 write(const void*, u32) override { throw ZtException(ZT_E_NOT_WRITABLE); }
    ZtPtr<ZtStream> clone() override { return nullptr; }

private:
    u32 piece_;
};

std::vector<std::string> lines(const u8* text, u32 size, u32 flags, u32 bufferSize, u32 piece,
                               u32 length) {
    std::vector<std::string> out;
    if (size == 0) return out;
    ZtPtr<ZtStream> memory = ztCreateMemoryStream(const_cast<u8*>(text), size);
    ZtPtr<ZtStream> pieces(ztNew<PieceStream>(memory.get(), piece));
    ZtPtr<ZtStream> s = LineStream::create(pieces.get(), flags, bufferSize);
    std::vector<char> buffer(length);
    for (u32 guard = 0; guard <= 2 * size + 2; ++guard) {
        u32 n = s->read(buffer.data(), length);
        if (n > length) std::abort();
        if (n == 0 && (s->getStat(nullptr) & ZT_CAP_AT_END)) return out;
        out.emplace_back(buffer.data(), n);
    }
    std::abort();  // more reads than the data can give lines
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 4 || size > 65536) return 0;
    u32 flags = data[0] & 7;
    u32 bufferSize = 1 + data[1] % 64;
    u32 length = 1 + data[2] % 64;
    u32 piece = 1 + data[3] % 16;
    const u8* text = data + 4;
    u32 textSize = static_cast<u32>(size - 4);
    if (lines(text, textSize, flags, bufferSize, piece, length) !=
        lines(text, textSize, flags, 4096, 4096, length)) {
        std::abort();
    }
    return 0;
}
