// Base64 attribute text through the engine's streams: a memory stream under the Base64 coding
// (coding 4) of the text decode and encode streams. Kept apart from the other helpers so that
// they link without the streams.
#include <cstring>

#include "core/xml_attribute_text.h"
#include "core/zt_exception.h"
#include "streams/stream_factories.h"
#include "streams/text_coding.h"

namespace {

constexpr ZT_ENCODE_TYPE kBase64 = ZT_ENCODE_BASE64;
constexpr u32 kStreamBuffer = 4096;

}  // namespace

u32 ztDecodeBase64(ZtBuffer& out, const char* text, u32 size) {
    if (size == 0) return 0;
    if (!text) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (size == ZT_ALL) {
        size_t length = std::strlen(text);
        if (length >= ZT_ALL) throw ZtException(ZT_E_BAD_ARGUMENT);
        size = u32(length);
        if (size == 0) return 0;
    }
    ZtSimpleSecureBuffer scratch;
    u8* block = static_cast<u8*>(scratch.allocate(u32(u64(size) * 3 / 4 + 4), true));
    // The memory stream only reads the caller's text here.
    ZtPtr<ZtStream> source = ztCreateMemoryStream(reinterpret_cast<u8*>(const_cast<char*>(text)), size);
    ZtPtr<ZtStream> decoder = ztCreateDecodeStream(source.get(), kBase64, kStreamBuffer);
    u32 count = ztStreamReadFully(decoder.get(), block, scratch.getLength());
    decoder->close();
    if (count == 0) {
        out.release();
    } else {
        out.assign(block, count);
    }
    return count;
}

u32 ztEncodeBase64(ZtBuffer& out, const u8* bytes, u32 size) {
    if (!bytes && size != 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    u64 room = u64(size) * 4 / 3 + 4;
    if (room > ZT_ALL - 1) throw ZtException(ZT_E_OUT_OF_MEMORY);
    u8* block = static_cast<u8*>(out.allocate(u32(room), true));
    if (size == 0) return out.getLength();
    ZtPtr<ZtStream> target = ztCreateMemoryStream(block, u32(room));
    ZtPtr<ZtStream> encoder = ztCreateEncodeStream(target.get(), kBase64, ZT_EOL_NONE, kStreamBuffer);
    ztStreamWriteAll(encoder.get(), bytes, size);
    encoder->close();
    return out.getLength();
}
