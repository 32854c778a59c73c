/*
 * Runs the Base64 stream coders over memory blocks in a single pass. Decoding reads the caller's
 * text through a memory stream into a scratch block and copies the result out; encoding writes
 * through a memory stream straight into the caller's buffer.
 */
#include "streams/base64_helpers.h"

#include <cstring>

#include "api/stream_factories.h"
#include "core/zt_exception.h"
#include "streams/text_coding.h"

namespace {

constexpr u32 kStreamBuffer = 4096;

}  // namespace

u32 ztBase64Decode(ZtBuffer& out, const char* text, u32 size) {
    if (!text || size == 0) return 0;
    if (size == ZT_ALL) {
        size_t length = std::strlen(text);
        if (length >= ZT_ALL) throw ZtException(ZT_E_BAD_ARGUMENT);
        size = static_cast<u32>(length);
        if (size == 0) return 0;
    }
    // Decoded bytes may be secrets (scrambled settings): the scratch block is wiped when freed.
    ZtSimpleSecureBuffer scratch;
    // Four characters give at most three bytes: 8 characters get 10 bytes of room for 6. The
    // product is taken in 64 bits so that it cannot wrap.
    u8* block = static_cast<u8*>(scratch.allocate(static_cast<u32>(u64(size) * 3 / 4 + 4), true));
    // The memory stream only reads the caller's text.
    ZtPtr<ZtStream> source =
        ztCreateMemoryStream(reinterpret_cast<u8*>(const_cast<char*>(text)), size);
    ZtPtr<ZtStream> decoder = ztCreateDecodeStream(source.get(), ZT_ENCODE_BASE64, kStreamBuffer);
    u32 count = ztStreamReadFully(decoder.get(), block, scratch.getLength());
    decoder->close();
    // `out` is first touched here, so a throw while reading or closing leaves its old content.
    if (count)
        out.assign(block, count);
    else
        out.release();
    return count;
}

u32 ztBase64Encode(ZtBuffer& out, const u8* bytes, u32 size) {
    if (!bytes || size == 0) return 0;
    // Leaves at least one zero after the text: 1 byte gets room for 5 and encodes to 4 characters.
    u64 room = u64(size) * 4 / 3 + 4;
    if (room >= ZT_ALL) throw ZtException(ZT_E_OUT_OF_MEMORY);
    u8* block = static_cast<u8*>(out.allocate(static_cast<u32>(room), true));
    ZtPtr<ZtStream> target = ztCreateMemoryStream(block, static_cast<u32>(room));
    ZtPtr<ZtStream> encoder =
        ztCreateEncodeStream(target.get(), ZT_ENCODE_BASE64, ZT_EOL_NONE, kStreamBuffer);
    ztStreamWriteAll(encoder.get(), bytes, size);
    encoder->close();
    return out.getLength();
}
