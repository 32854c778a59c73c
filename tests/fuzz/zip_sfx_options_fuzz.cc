// The self-extractor options block reader on arbitrary bytes: the search, the block's length and
// records, the display forms of what was read, and the executable-format test of the same bytes.
// The same bytes are also read as a block's plain content, framed and scrambled as the writer
// does it, so that the record reader sees what the fuzzer varies (a scrambled block is out of its
// reach otherwise). Each must end in a result or an engine exception, never a read past the input.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "api/stream_factories.h"
#include "core/text_convert.h"
#include "core/zt_persist.h"
#include "zip/zip_sfx_options.h"

namespace {

// Loads a block from `stream` and uses what was read.
void loadFrom(ZipSfxOptions* options, ZtStream* stream) {
    try {
        if (options->load(stream)) {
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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    // An exact copy, so that the sanitizer sees any read past the input.
    ZtPtr<ZtStream> memory = ztCreateMemoryStream(const_cast<u8*>(data), static_cast<u32>(size));
    ZtPtr<ZipSfxOptions> options = ZipSfxOptions::create();
    loadFrom(options.get(), memory.get());

    // The input as the plain content of a block of the current version: header, then the format,
    // flags and records; the length field and the content scrambled by their stream positions.
    std::vector<u8> block(ZipSfxOptions::kHeaderSize + size);
    ztPutLE32(block.data(), ZipSfxOptions::kSignature);
    ztPutLE32(block.data() + 4, ZipSfxOptions::kVersion);
    ztPutLE32(block.data() + 8, static_cast<u32>(block.size()));
    std::copy(data, data + size, block.begin() + ZipSfxOptions::kHeaderSize);
    ZipSfxOptions::scramble(block.data() + 8, static_cast<u32>(block.size() - 8), 8);
    ZtPtr<ZtStream> framed = ztCreateMemoryStream(block.data(), static_cast<u32>(block.size()));
    loadFrom(options.get(), framed.get());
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
