// libFuzzer target: the readers of XML attribute text that option and policy files hand to the
// engine: numbers, dates, UTF-8 and Base64. Checks: nothing crashes or reads past the text; a
// number or date read writes back to text that reads as the same value; UTF-8 decoded and encoded
// again decodes to the same text; Base64 decoding never writes outside its buffer, and bytes
// encoded decode back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/xml_attribute_text.h"
#include "core/zt_exception.h"
#include "streams/xml_attribute_base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The attribute text as the XML reader hands it over: terminated at its first 0.
    const std::string text(reinterpret_cast<const char*>(data), size);
    const char* c = text.c_str();

    u64 n64 = 0;
    if (ztReadUINT64(c, n64)) {
        for (i32 base : {8, 10, 16}) {
            char out[24];
            ztWriteUINT64(out, n64, base);
            u64 back = 0;
            if (!ztReadUINT64(out, back) || back != n64) std::abort();
        }
    }
    u32 n32 = 0;
    if (ztReadUINT32(c, n32) && n32 != static_cast<u32>(n64)) std::abort();
    u16 n16 = 0;
    if (ztReadUINT16(c, n16) && n16 != static_cast<u16>(n64)) std::abort();

    try {
        ZtDate date;
        if (ztReadDate(c, date)) {
            char out[20];
            if (ztWriteDate(out, date) != 19) std::abort();
            ZtDate back;
            if (!ztReadDate(out, back) || !(back == date)) std::abort();
        }
    } catch (const ZtException&) {
        // A date outside the years the text form holds is refused with 104.
    }

    ZtString wide;
    ztDecodeUTF8(wide, c);
    ZtBuffer utf8;
    ztEncodeUTF8(utf8, wide.c_str());
    ZtString again;
    ztDecodeUTF8(again, static_cast<const char*>(utf8.getData()));
    if (ZtString::compare(wide.c_str(), again.c_str()) != 0) std::abort();

    try {
        ZtBuffer bytes;
        u32 got = ztDecodeBase64(bytes, text.data(), static_cast<u32>(text.size()));
        if (got > bytes.getLength() && got != 0) std::abort();
    } catch (const ZtException&) {
    }
    ZtBuffer encoded;
    ztEncodeBase64(encoded, data, static_cast<u32>(size));
    ZtBuffer decoded;
    u32 back = ztDecodeBase64(decoded, static_cast<const char*>(encoded.getData()), ZT_ALL);
    if (back != size || (size && std::memcmp(decoded.getData(), data, size) != 0)) std::abort();
    return 0;
}
