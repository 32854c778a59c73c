// Helpers of the text coding tests: encode or decode a whole string through the streams, in
// pieces of a chosen size and over inner streams that split the data as told.
#pragma once

#include <string>
#include <vector>

#include "streams/decode_stream.h"
#include "streams/encode_stream.h"
#include "support/chunked_stream.h"

namespace cvtest {

// Writes `data` in calls of `piece` bytes and closes the encoder.
inline std::string encodeText(ZT_ENCODE_TYPE type, ZT_EOL lineEnd, const std::string& data,
                              u32 piece = 4096, u32 bufferSize = 4096) {
    ZtPtr<ChunkedStream> sink = ChunkedStream::create(std::string());
    ZtPtr<ZtStream> encoder = ztCreateEncodeStream(sink.get(), type, lineEnd, bufferSize);
    for (size_t i = 0; i < data.size(); i += piece) {
        u32 n = static_cast<u32>(std::min<size_t>(piece, data.size() - i));
        EXPECT_EQ(encoder->write(data.data() + i, n), n);
    }
    encoder->close();
    return sink->data();
}

// Reads everything in calls of `piece` bytes from a decoder over `text` split into `chunks`, then
// closes the decoder (which checks the armour checksum).
inline std::string decodeText(ZT_ENCODE_TYPE type, const std::string& text,
                              std::vector<u32> chunks = {}, u32 piece = 4096,
                              u32 bufferSize = 4096) {
    ZtPtr<ChunkedStream> source = ChunkedStream::create(text, std::move(chunks));
    ZtPtr<ZtStream> decoder = ztCreateDecodeStream(source.get(), type, bufferSize);
    std::string out = readAll(decoder.get(), piece);
    decoder->close();
    return out;
}

// The code a decoder throws while reading or closing, 0 when none.
inline u32 decodeError(ZT_ENCODE_TYPE type, const std::string& text) {
    return errorCode([&] { decodeText(type, text); });
}

}  // namespace cvtest
