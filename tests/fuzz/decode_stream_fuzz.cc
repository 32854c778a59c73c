// Hostile text through every decoder, over inner streams that hand out odd pieces and with small
// buffers: the result (bytes, or the error code) must not depend on how the text is split. The
// same bytes, encoded and decoded again, must come back unchanged.
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/stream_factories.h"
#include "streams/decode_stream.h"
#include "streams/encode_stream.h"
#include "streams/filtered_stream.h"

namespace {

// Hands out at most `piece` bytes per read.
class PieceStream : public FilteredStream {
public:
    PieceStream(ZtStream* inner, u32 piece) : FilteredStream(inner), piece_(piece) {}
    u32 read(void* buffer, u32 length) override {
        return inner()->read(buffer, length < piece_ ? length : piece_);
    }
    u32 write(const void* data, u32 length) override { return inner()->write(data, length); }
    ZtPtr<ZtStream> clone() override { return nullptr; }

private:
    u32 piece_;
};

struct Decoded {
    std::string bytes;
    u32 error = 0;  // the code thrown, 0 when none
};

Decoded decode(u32 type, const u8* text, u32 size, u32 bufferSize, u32 piece, u32 length) {
    Decoded out;
    if (size == 0) return out;
    try {
        ZtPtr<ZtStream> memory = ztCreateMemoryStream(const_cast<u8*>(text), size);
        ZtPtr<ZtStream> pieces(ztNew<PieceStream>(memory.get(), piece));
        ZtPtr<ZtStream> decoder =
            ztCreateDecodeStream(pieces.get(), static_cast<ZT_ENCODE_TYPE>(type), bufferSize);
        std::string buffer(length, '\0');
        for (u32 guard = 0;; ++guard) {
            if (guard > 4 * size + 8) std::abort();  // more reads than the text can give
            u32 n = decoder->read(buffer.data(), length);
            if (n > length) std::abort();
            if (n == 0) {
                if (type != ZT_ENCODE_TEXT || (decoder->getStat(nullptr) & ZT_CAP_AT_END)) break;
                continue;
            }
            out.bytes.append(buffer.data(), n);
        }
        decoder->close();
    } catch (const ZtException& e) {
        out.error = e.code;
    }
    return out;
}

std::string encode(u32 type, const u8* data, u32 size) {
    std::string text(size * 3 + 256, '\0');
    ZtPtr<ZtStream> memory =
        ztCreateMemoryStream(reinterpret_cast<u8*>(text.data()), static_cast<u32>(text.size()));
    ZtPtr<ZtStream> encoder =
        ztCreateEncodeStream(memory.get(), static_cast<ZT_ENCODE_TYPE>(type), ZT_EOL_CRLF, 64);
    if (size) encoder->write(data, size);
    encoder->close();
    text.resize(static_cast<size_t>(memory->tell()));
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 4 || size > 65536) return 0;
    u32 type = data[0] % 10;
    u32 bufferSize = 1 + data[1] % 64;
    u32 piece = 1 + data[2] % 16;
    u32 length = 1 + data[3] % 64;
    const u8* text = data + 4;
    u32 textSize = static_cast<u32>(size - 4);

    Decoded split = decode(type, text, textSize, bufferSize, piece, length);
    Decoded whole = decode(type, text, textSize, 4096, 4096, 4096);
    // Bytes handed out before an error depend on the read sizes (an error ends the read that
    // finds it); the error itself and the bytes before it do not.
    if (split.error != whole.error) std::abort();
    if (split.error == 0 && split.bytes != whole.bytes) std::abort();
    const std::string& a = split.bytes;
    const std::string& b = whole.bytes;
    if (a.compare(0, b.size(), b) != 0 && b.compare(0, a.size(), a) != 0) std::abort();

    // The six-bit codings give back what they were given.
    if (type <= 4 || type == 9) {
        std::string encoded = encode(type, text, textSize);
        if (type == 2) encoded += "====\r\n";
        const u8* e = reinterpret_cast<const u8*>(encoded.data());
        Decoded back = decode(type, e, static_cast<u32>(encoded.size()), bufferSize, piece, length);
        if (back.error ||
            back.bytes != std::string(reinterpret_cast<const char*>(text), textSize)) {
            std::abort();
        }
    }
    return 0;
}
