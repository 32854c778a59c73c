// FormatProbe: what the format rows' recognisers (engine/archive_format.h) look at while type
// detection (archive/file_format.h) decides the type of some data: its first bytes, read once,
// a longer beginning on request, the stream itself, the type the file's extension names, and the
// details a ZIP caller asked for. It also carries the answer of the recogniser that is bidding.
//
// What it reads is bounded whatever the data: kHeaderSize bytes, and one longer beginning of the
// size a recogniser asks for. Stream errors pass through to the detection, which then answers
// nothing. One probe serves one detection.
#pragma once

#include "api/zt_archive_type.h"
#include "api/zt_stream.h"
#include "core/zt_buffer.h"

class FormatProbe {
public:
    // The bytes of the header.
    static constexpr u32 kHeaderSize = 2048;
    // The bids of a recogniser: no bid, and the sure bid that ends the walk.
    static constexpr u32 kNoBid = 0;
    static constexpr u32 kSureBid = 1000;

    // Bits of Details::formatFlags; the low 16 bits are the end record's version needed to
    // extract.
    static constexpr u32 kVersionAbove64 = 0x10000;
    static constexpr u32 kSegmented = 0x20000;
    static constexpr u32 kDirectoryEncrypted = 0x40000;

    // The details of a ZIP archive's end record: its format flags and how the central directory
    // is encrypted.
    struct Details {
        u32 formatFlags = 0;
        u32 encryptMethod = 0;
        u32 keyBits = 0;
        u32 encryptFlags = 0;
    };

    // `stream` must stay alive; `named` is the type the extension gives (255: none); `details`
    // asks the ZIP recogniser for its details.
    FormatProbe(ZtStream* stream, ZT_ARCHIVE_TYPE named, bool details) noexcept
        : stream_(stream), named_(named), details_(details) {}
    FormatProbe(const FormatProbe&) = delete;
    FormatProbe& operator=(const FormatProbe&) = delete;

    // The first bytes of the data, at most kHeaderSize (fewer when the data is shorter).
    const u8* header();
    u32 headerLength();
    // The first `count` bytes, or null when the data is shorter.
    const u8* prefix(u32 count);

    ZtStream* stream() const noexcept { return stream_; }
    ZT_ARCHIVE_TYPE named() const noexcept { return named_; }
    bool details() const noexcept { return details_; }

    // The type the bidding recogniser answers: its row's own until it names another (255: the
    // mark it found makes the data of no type of its kind).
    void answer(ZT_ARCHIVE_TYPE type) noexcept { answer_ = type; }
    ZT_ARCHIVE_TYPE answered() const noexcept { return answer_; }

    void setDetails(const Details& details) noexcept { found_ = details; }
    const Details& foundDetails() const noexcept { return found_; }

private:
    ZtStream* stream_;
    ZT_ARCHIVE_TYPE named_;
    bool details_;
    ZT_ARCHIVE_TYPE answer_ = ZT_ARCHIVE_DETECT;
    Details found_;
    ZtBuffer header_;
    u32 headerLength_ = 0;
    bool headerRead_ = false;
    ZtBuffer prefix_;
    u32 prefixLength_ = 0;
};
