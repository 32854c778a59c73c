#include "compression/codec/lzma_codec.h"

#include <cstdlib>
#include <memory>

#include "compression/compression_libraries.h"
#include "core/zt_persist.h"

namespace {

constexpr u32 kBlock = 1u << 16;
constexpr u8 kLzmaHeader[4] = {4, 0x41, 5, 0};

struct LzmaEnd {
    lzma_stream* s;
    ~LzmaEnd() { ztLzma().lzma_end(s); }
};

// Runs `s` over the callbacks until the coder reports its end. `finishAtEnd` asks the encoder to
// finish once the input is used up; the decoder is never asked, so input that stops early shows as
// a truncation instead of being taken for the end.
lzma_ret pump(lzma_stream* s, ZtCodecRead read, ZtCodecWrite write, void* readUser, void* writeUser,
              bool encoding, bool* inputEnded, u64 outputLimit = ~u64(0)) {
    auto in = std::make_unique<u8[]>(kBlock);
    auto out = std::make_unique<u8[]>(kBlock);
    lzma_action action = LZMA_RUN;
    *inputEnded = false;
    s->next_out = out.get();
    s->avail_out = kBlock;
    for (;;) {
        if (s->avail_in == 0 && !*inputEnded) {
            u32 n = read(in.get(), kBlock, readUser);
            s->next_in = in.get();
            s->avail_in = n;
            if (n == 0) {
                *inputEnded = true;
                if (encoding) action = LZMA_FINISH;
            }
        }
        lzma_ret r = ztLzma().lzma_code(s, action);
        // Once the item's size is decoded the item is complete, whatever data follows.
        if (s->total_out >= outputLimit) r = LZMA_STREAM_END;
        if (s->avail_out == 0 || r == LZMA_STREAM_END) {
            u32 n = kBlock - static_cast<u32>(s->avail_out);
            if (n) write(out.get(), n, writeUser);
            s->next_out = out.get();
            s->avail_out = kBlock;
        }
        if (r == LZMA_STREAM_END) return r;
        if (r != LZMA_OK && r != LZMA_BUF_ERROR) return r;
        // liblzma answers LZMA_BUF_ERROR once no progress is possible: the decoder wants input
        // that will never come.
        if (r == LZMA_BUF_ERROR) return r;
    }
}

}  // namespace

i32 ztLZMA(ZtCodecRead read, ZtCodecWrite write, void* readUser, void* writeUser, u32 level,
           u32 options, u32 dictionarySize) {
    (void)options;
    write(kLzmaHeader, 4, writeUser);

    lzma_options_lzma opt;
    if (ztLzma().lzma_lzma_preset(&opt, 6)) return ZT_LZMA_BAD_PROPERTIES;
    opt.dict_size = dictionarySize < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : dictionarySize;
    opt.lc = dictionarySize > 0xC00000 ? 4 : 3;
    opt.lp = 0;
    opt.pb = 2;
    opt.mode = (level & 1) ? LZMA_MODE_NORMAL : LZMA_MODE_FAST;
    opt.nice_len = 128;
    opt.mf = LZMA_MF_BT4;
    opt.depth = 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};

    u8 props[5];
    if (ztLzma().lzma_properties_encode(filters, props) != LZMA_OK) return ZT_LZMA_BAD_PROPERTIES;

    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret r = ztLzma().lzma_raw_encoder(&s, filters);
    LzmaEnd end{&s};
    if (r == LZMA_MEM_ERROR) return ZT_LZMA_NO_MEMORY;
    if (r != LZMA_OK) return ZT_LZMA_BAD_PROPERTIES;
    write(props, 5, writeUser);

    bool inputEnded;
    r = pump(&s, read, write, readUser, writeUser, true, &inputEnded);
    if (r == LZMA_STREAM_END) return ZT_LZMA_OK;
    return r == LZMA_MEM_ERROR ? ZT_LZMA_NO_MEMORY : ZT_LZMA_FAILED;
}

i32 ztLZMAExtract(ZtCodecRead read, ZtCodecWrite write, void* readUser, void* writeUser,
                  u64 expectedSize) {
    u8 header[4];
    if (ztCodecReadFully(read, readUser, header, 4) != 4) return ZT_LZMA_BAD_HEADER;
    if (ztGetLE16(header + 2) != 5) return ZT_LZMA_BAD_HEADER;
    u8 props[5];
    if (ztCodecReadFully(read, readUser, props, 5) != 5) return ZT_LZMA_BAD_HEADER;

    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    if (ztLzma().lzma_properties_decode(&filters[0], nullptr, props, 5) != LZMA_OK)
        return ZT_LZMA_BAD_PROPERTIES;
    std::unique_ptr<lzma_options_lzma, void (*)(void*)> opt(
        static_cast<lzma_options_lzma*>(filters[0].options), std::free);

    // A dictionary need never exceed the output; beyond that, a fixed limit keeps hostile
    // properties from claiming gigabytes.
    const bool sizeKnown = expectedSize != ~u64(0);
    u64 dictionary = opt->dict_size;
    if (sizeKnown && expectedSize < dictionary)
        dictionary = expectedSize < LZMA_DICT_SIZE_MIN ? LZMA_DICT_SIZE_MIN : expectedSize;
    if (dictionary > ZT_LZMA_MAX_DICTIONARY) return ZT_LZMA_NO_MEMORY;
    opt->dict_size = static_cast<u32>(dictionary);

    // The extended form takes the size (a marker right after it is allowed); without a size it
    // runs to the marker.
    filters[0].id = LZMA_FILTER_LZMA1EXT;
    opt->ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    opt->ext_size_low = static_cast<u32>(expectedSize);
    opt->ext_size_high = static_cast<u32>(expectedSize >> 32);

    lzma_stream s = LZMA_STREAM_INIT;
    lzma_ret r = ztLzma().lzma_raw_decoder(&s, filters);
    LzmaEnd end{&s};
    if (r == LZMA_MEM_ERROR) return ZT_LZMA_NO_MEMORY;
    if (r != LZMA_OK) return ZT_LZMA_BAD_PROPERTIES;

    bool inputEnded;
    r = pump(&s, read, write, readUser, writeUser, false, &inputEnded, expectedSize);
    if (r == LZMA_STREAM_END) return ZT_LZMA_OK;
    if (r == LZMA_MEM_ERROR) return ZT_LZMA_NO_MEMORY;
    if (r == LZMA_BUF_ERROR && inputEnded) return ZT_LZMA_TRUNCATED;
    return ZT_LZMA_FAILED;
}
