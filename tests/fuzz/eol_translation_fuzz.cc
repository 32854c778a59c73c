// libFuzzer target: end-of-line translation of extracted data, read through the stream and written
// through it (as extraction writes items to disk), in pieces of every size, to every style. Without
// text detection the result must not depend on the pieces, must be the same both ways and must
// equal a plain reference translation; with detection nothing may crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/stream_factories.h"
#include "streams/eol_translation_stream.h"
#include "tests/compression/test_streams.h"

namespace {

// Every CR, CR LF and lone LF becomes the style's line end.
std::string reference(const std::string& in, ZT_EOL style) {
    if (style == ZT_EOL_NONE) return in;
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        if (c == '\n' && i > 0 && in[i - 1] == '\r') continue;
        u8 end[2];
        out.append(reinterpret_cast<char*>(end), ztPutLineEnd(style, end));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const ZT_EOL styles[] = {ZT_EOL_NONE,   ZT_EOL_CRLF,   ZT_EOL_CR, ZT_EOL_LF,
                             ZT_EOL_LF_ALT, ZT_EOL_REMOVE, ZT_EOL(7)};
    const ZT_EOL style = styles[data[0] % 7];
    const u32 detection = (data[0] & 0x80) ? data[1] : 0;
    const u32 piece = 1 + (data[1] & 63);
    const std::string text(data + 2, data + size);

    // Read: the inner stream hands out `piece` bytes at a time, the reader asks for odd sizes.
    ZtPtr<VecStream> in = VecStream::make(text);
    in->readChunk = piece;
    ZtPtr<ZtStream> reader = EOLTranslationStream::create(in.get(), style, detection);
    std::string readOut;
    std::vector<u8> buffer(1 + piece * 3);
    while (u32 got = reader->read(buffer.data(), static_cast<u32>(buffer.size())))
        readOut.append(buffer.begin(), buffer.begin() + got);

    // Write: the data goes in in pieces of `piece` bytes.
    ZtPtr<VecStream> out = VecStream::make();
    ZtPtr<ZtStream> writer = EOLTranslationStream::create(out.get(), style, detection);
    for (size_t at = 0; at < text.size(); at += piece) {
        size_t n = std::min<size_t>(piece, text.size() - at);
        writer->write(text.data() + at, static_cast<u32>(n));
    }
    if (detection != 0) return 0;

    const ZT_EOL effective = style == ZT_EOL_LF_ALT ? ZT_EOL_LF
                             : style == ZT_EOL(7)   ? ZT_EOL_NONE
                                                    : style;
    const std::string expected = reference(text, effective);
    if (readOut != expected || out->str() != expected) std::abort();
    return 0;
}
