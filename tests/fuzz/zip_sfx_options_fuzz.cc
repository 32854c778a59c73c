// The self-extractor options block reader on arbitrary bytes: the search, the block's length and
// records, the display forms of what was read, and the executable-format test of the same bytes.
// Each must end in a result or an engine exception, never a read past the input.
#include <cstdint>

#include "api/stream_factories.h"
#include "core/text_convert.h"
#include "zip/zip_sfx_options.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    // An exact copy, so that the sanitizer sees any read past the input.
    ZtPtr<ZtStream> memory = ztCreateMemoryStream(const_cast<u8*>(data), static_cast<u32>(size));
    ZtPtr<ZipSfxOptions> options = ZipSfxOptions::create();
    try {
        if (options->load(memory.get())) {
            options->getProgramGroupName();
            options->getProgramGroupItems();
            options->getRegisterExtensionsDisplay();
            // What was read saves again.
            u8 out[1 << 16];
            if (options->getSize() + 12 <= sizeof(out)) {
                ZtPtr<ZtStream> target = ztCreateMemoryStream(out, sizeof(out));
                options->save(target.get());
            }
        }
    } catch (const ZtException&) {
    }
    // The display forms of any text.
    try {
        const ZtString text(reinterpret_cast<const char*>(data), static_cast<u32>(size),
                            ZT_CP_UTF8);
        options->setProgramGroups(text.c_str());
        options->setRegisterExtensions(text.c_str());
        options->getProgramGroupName();
        options->getProgramGroupItems();
        options->getRegisterExtensionsDisplay();
    } catch (const ZtException&) {
    }
    const u32 signature = size >= 2 ? u32(data[0]) | (u32(data[1]) << 8) : 0;
    options->getPlatform(memory.get(), signature);
    return 0;
}
