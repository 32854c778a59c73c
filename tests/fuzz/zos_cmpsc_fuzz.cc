// z/OS CMPSC: arbitrary items through the stream (header, dictionary, symbols), with the header
// forced valid half of the time so that hostile dictionaries are reached.
#include <vector>

#include "api/stream_factories.h"
#include "compression/zos_cmpsc_extract_stream.h"
#include "core/zt_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::vector<u8> in(data, data + size);
    if (size >= 6 && (in[0] & 0x80)) {
        in[0] = 1;
        in[1] = static_cast<u8>((in[1] & 0x40) | 0x80 | (9 + (in[1] & 3)));
        u32 dict = (in[2] & 1) ? (8u << (in[1] & 0x0F)) : static_cast<u32>(size / 2);
        if ((in[1] & 0x40) == 0) dict = dict > size - 6 ? static_cast<u32>(size - 6) : dict;
        for (int i = 0; i < 4; ++i) in[2 + i] = static_cast<u8>(dict >> (8 * i));
    }
    ZtPtr<ZtStream> mem = ztCreateMemoryStream(in.data(), static_cast<u32>(in.size()));
    ZtPtr<ZOS_CMPSCExtractStream> s = ZOS_CMPSCExtractStream::create(mem.get(), ~u64(0));
    u8 buf[300];
    u64 total = 0;
    try {
        while (u32 n = s->read(buf, 1 + (total % 300))) {
            total += n;
            if (total > (size + 16) * 300) __builtin_trap();
        }
    } catch (const ZtException&) {
    }
    return 0;
}
