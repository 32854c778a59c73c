// EOLTranslationStream: converts the line ends of text data to one style (ZT_EOL) while it is read
// or written. Archive writers translate files added as text, extraction translates items on their
// way to disk. With a detection limit it first looks at the leading bytes and switches itself off
// for good when they do not look like text; when writing over a HashStream it then tells that
// stream whether the data is text or binary (the ZIP writer records it in the item's attributes).
//
// A CR at the end of one chunk and an LF at the start of the next are one CR LF: the CR flag
// carries the last byte of each chunk over to the next.
#pragma once

#include "api/stream_factories.h"
#include "core/zt_buffer.h"
#include "streams/filtered_stream.h"

class EOLTranslationStream final : public FilteredStream {
public:
    // Null inner 104. Style 4 becomes LF; an unknown style becomes none.
    static ZtPtr<ZtStream> create(ZtStream* inner, ZT_EOL style, u32 detectionLimit);

    EOLTranslationStream(ZtStream* inner, ZT_EOL style, u32 detectionLimit);

    ZtObject* getInterface(u32 id) override;
    u32 read(void* buffer, u32 length) override;
    // Returns the number of translated bytes written, which may differ from `length`. Above
    // 0x3FFFFFFE bytes: 204.
    u32 write(const void* data, u32 length) override;
    // Only seek(0, begin) (a rewind to where the stream was made) and seek(0, current); else 206.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override { return 0; }
    u32 getStat(ZtStat* stat) override;
    ZtPtr<ZtStream> clone() override;

    ZT_EOL getStyle() const noexcept { return style_; }

private:
    static constexpr u32 kChunk = 32768;

    // Switches translation off when the leading bytes hold a byte that text does not contain.
    void detect(const u8* data, u32 length);
    // Translates `length` bytes into out_ (which must hold 2 * length + 1) and returns the count.
    u32 translate(const u8* data, u32 length);
    u8* outputFor(u32 length);

    ZT_EOL style_;
    u32 detectionLimit_;
    bool crFlag_ = false;
    u64 count_ = 0;
    ZtBuffer out_;
    u32 outFill_ = 0;
    u32 outIndex_ = 0;
    ZtBuffer scratch_;
};
