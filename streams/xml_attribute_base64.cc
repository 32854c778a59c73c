/*
 * Puts the argument checks and the empty cases in front of the shared Base64 helpers; since
 * decoding tests the size before the pointer, a null text of size 0 returns 0 and leaves `out`
 * alone.
 */
#include "streams/xml_attribute_base64.h"

#include "core/zt_exception.h"
#include "streams/base64_helpers.h"

u32 ztDecodeBase64(ZtBuffer& out, const char* text, u32 size) {
    if (size == 0) return 0;
    if (!text) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ztBase64Decode(out, text, size);
}

u32 ztEncodeBase64(ZtBuffer& out, const u8* bytes, u32 size) {
    if (!bytes && size != 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (size == 0) {
        // The block an encoding of 0 bytes would have: floor(0 * 4 / 3) + 4 bytes.
        out.allocate(4, true);
        return out.getLength();
    }
    return ztBase64Encode(out, bytes, size);
}
