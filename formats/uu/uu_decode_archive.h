// UUDecodeArchive (class id 163): reads a text that carries one file between a "begin" line and
// its end line (uuencoded, xxencoded, or "begin-base64" as `uuencode -m` writes it) as an archive
// with one item. The factory makes it for type 11 with UU and for type 12 with XX; the UU and XX
// writer makes one to read back what it wrote. DecodeStream does the decoding; this class finds
// the section, names the item and hands out its data.
//
// The header line, as accepted ("begin[-base64] MODE NAME"): "begin", case and all; "-base64"
// right after it switches the coding to the Base64 body (which ends at "===="); one blank; a run
// of digits read as an octal mode (8 and 9 taken as they stand, the run may be empty); one blank
// when present; the name, the rest of the line. A line that is not such a header (a word such as
// "beginning", an empty name, a line of kMaxHeaderLine bytes or more) is skipped like any other
// text, so mail headers and prose before the section do no harm.
//
// The item's data starts on the line after the header: nothing in front of the header reaches the
// decoder, and the listed size is what extraction gives. Only the first section is read. The mode
// gives permission bits only (a directory type never makes the item a folder); set-id and sticky
// bits are left to extraction, which clears them.
#pragma once

#include "core/zt_stat.h"
#include "engine/single_item_extract_archive.h"
#include "streams/text_coding.h"

class UUDecodeArchive : public SingleItemExtractArchive {
public:
    // Lines as long as this or longer are never a header.
    static constexpr u32 kMaxHeaderLine = 1024;

    // One header line taken apart; `name` points into the line.
    struct Header {
        bool base64 = false;
        u32 mode = 0;  // the digits as read; only the low twelve bits are used
        const u8* name = nullptr;
        u32 nameLength = 0;
    };

    // Encodings 0 to 3 (ZT_ENCODE_TYPE); above: 104. Out of memory: 101.
    static ZtPtr<UUDecodeArchive> create(ZT_ENCODE_TYPE encoding);

    explicit UUDecodeArchive(ZT_ENCODE_TYPE encoding) noexcept : encoding_(encoding) {}

    // 163 with itself, then as the base.
    ZtObject* getInterface(u32 id) override;
    // 12 for XX, else 11 (a Base64 section reads as 11).
    ZT_ARCHIVE_TYPE getArchiveType() override;
    // Without an item: the archive stream for mode 1 (else 104). With one: its decoded data; mode 1
    // gives the whole text as stored.
    ZtPtr<ZtStream> extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                  u32 extractFlags) override;
    // loadDirectoryEx; a text without a header throws 1009.
    void loadDirectory(ZtArchiveContext* context) override;

    // Finds the header, lists its one item and measures the decoded size (phase 1 reports the
    // measuring). False, with phase 10 ended by 1009, when the text holds no header. Data that
    // stops decoding lists the bytes decoded before it; extraction reports the failure.
    bool loadDirectoryEx(ZtArchiveContext* context);

    // Reads lines from `lines` (a line stream that keeps empty lines) up to and including the
    // first header line; true with `stat` filled from the archive stream's status, the name (code
    // page 0) and the mode as attributes. False at the end of the text.
    bool readHeader(ZtArchiveContext* context, ZtStream* lines, ZtStat& stat);

    // Takes one line (without its line end) apart; false when it is no header. Never reads
    // outside the `length` bytes.
    static bool parseHeaderLine(const u8* line, u32 length, Header& header) noexcept;

    ZT_ENCODE_TYPE getEncoding() const noexcept { return encoding_; }

protected:
    ZtPtr<BaseArchiveItem> readSequentialItem(ZtArchiveContext* context, ZtStream* source) override;

private:
    ZT_ENCODE_TYPE encoding_;
    // A sequential source's lines, standing after the header for extractStream.
    ZtPtr<ZtStream> sequentialLines_;
};
