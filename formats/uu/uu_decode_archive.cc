/*
 * Finds the first header line of an encoded text and gives the data behind it as one item. On a
 * seekable source loadDirectoryEx reads the header, notes where the data starts and decodes it
 * once just to count the bytes; extractStream later decodes it again. On a sequential source
 * readSequentialItem keeps its line stream for a single extractStream call. Both ways need
 * readHeader to run first, since it may change encoding_, which the decoders are created with.
 */
#include "formats/uu/uu_decode_archive.h"

#include <cstring>
#include <limits>

#include "api/progress_reporter.h"
#include "core/text_convert.h"
#include "engine/extract_archive_item_stream.h"
#include "formats/uu/uu_archive_item.h"
#include "streams/decode_stream.h"
#include "streams/line_stream.h"
#include "streams/progress_stream.h"

namespace {

constexpr u32 kUuDecodeBufferSize = 4096;
constexpr u64 kUuDecodeAll = std::numeric_limits<u64>::max();
// Permission, set-id and sticky bits: never a file type.
constexpr u32 kModeBits = 07777;

}  // namespace

ZtPtr<UUDecodeArchive> UUDecodeArchive::create(ZT_ENCODE_TYPE encoding) {
    if (encoding > ZT_ENCODE_XX) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<UUDecodeArchive>(ztNew<UUDecodeArchive>(encoding));
}

ZtObject* UUDecodeArchive::getInterface(u32 id) {
    if (id == ZT_CID_UU_DECODE_ARCHIVE) return static_cast<ZtExtractArchive*>(this);
    return ExtractArchive::getInterface(id);
}

ZT_ARCHIVE_TYPE UUDecodeArchive::getArchiveType() {
    return encoding_ == ZT_ENCODE_XX ? ZT_ARCHIVE_XX : ZT_ARCHIVE_UU;
}

// The first length test also keeps the unsigned subtraction below from wrapping. For "begin 644
// a.txt" the digits give 6, 52, then 420 (octal 644), and the name is the 5 bytes of "a.txt".
bool UUDecodeArchive::parseHeaderLine(const u8* line, u32 length, Header& header) noexcept {
    header = Header();
    if (!line || length < 5 || std::memcmp(line, "begin", 5) != 0) return false;
    u32 at = 5;
    if (length - at >= 7 && std::memcmp(line + at, "-base64", 7) == 0) {
        header.base64 = true;
        at += 7;
    }
    if (at >= length || line[at] != ' ') return false;
    ++at;
    u32 mode = 0;
    while (at < length && line[at] >= '0' && line[at] <= '9') {
        // Only the low twelve bits are ever used: the ones shifted out do not matter.
        mode = mode * 8 + static_cast<u32>(line[at] - '0');
        ++at;
    }
    // One blank at most is dropped here, so further blanks belong to the name.
    if (at < length && line[at] == ' ') ++at;
    if (at >= length) return false;
    header.mode = mode;
    header.name = line + at;
    header.nameLength = length - at;
    return true;
}

bool UUDecodeArchive::readHeader(ZtArchiveContext*, ZtStream* lines, ZtStat& stat) {
    if (!lines) throw ZtException(ZT_E_NO_OBJECT);
    u8 line[kMaxHeaderLine + 1];
    bool rest = false;  // the next read continues a line too long for a header
    for (;;) {
        const u32 n = lines->read(line, kMaxHeaderLine);
        // An empty line also reads as 0 bytes, so the at-end flag is what tells the end of the
        // text.
        if (n == 0 && (lines->getStat(nullptr) & ZT_CAP_AT_END)) return false;
        const bool cut = n >= kMaxHeaderLine;
        // A long line comes in pieces: 2500 bytes read as 1024, 1024 and 452. The 452 are dropped
        // because rest is still set, so a tail that happens to start with "begin" is not taken for
        // a header.
        if (rest || cut) {
            rest = cut;
            continue;
        }
        Header header;
        if (!parseHeaderLine(line, n, header)) continue;
        // Kept for the decoders made later; an archive created for XX answers as UU from here on.
        if (header.base64) encoding_ = ZT_ENCODE_UU_BASE64;
        stat.setUsageMask(0);
        if (stream_) stream_->getStat(&stat);
        // The archive's own size, link and owner say nothing about the item.
        stat.setUsageMask(0, ZtStat::USE_SIZE | ZtStat::USE_LINK_NAME | ZtStat::USE_LINK_COUNT |
                                 ZtStat::USE_DEVICE | ZtStat::USE_COMMENT);
        ZtString name(reinterpret_cast<const char*>(header.name), header.nameLength,
                      ZT_CP_FILESYSTEM);
        stat.setName(name.c_str());
        // The mode goes into the upper 16 bits: 0100644 is masked to 0644 (0x1A4) and stored as
        // 0x1A40000.
        stat.setAttributes((header.mode & kModeBits) << 16);
        return true;
    }
}

bool UUDecodeArchive::loadDirectoryEx(ZtArchiveContext* context) {
    if (!stream_) throw ZtException(ZT_E_NO_OBJECT);
    LoadReport report(context, this);
    try {
        // The archive's size, measured where the text starts.
        const i64 start = stream_->tell();
        const i64 end = stream_->seek(0, ZT_SEEK_END, ZT_SEGMENT_CURRENT);
        // Going back is needed because the line stream reads on from the current position.
        stream_->seek(start, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        const u64 archiveSize = end > 0 ? static_cast<u64>(end) : 0;

        ZtPtr<ZtStream> lines = LineStream::create(stream_.get(), 0, kUuDecodeBufferSize);
        ZtStat stat;
        if (!readHeader(context, lines.get(), stat)) {
            report.finish(ZT_E_WRONG_STREAM);
            return false;
        }
        ZtPtr<BaseArchiveItem> item(ztNew<BaseArchiveItem>());
        item->setName(stat.getName().c_str());
        item->setAttributes(stat.getAttributes());
        if (stat.getUsageMask() & ZtStat::USE_MODIFY_DATE)
            item->setDate(stat.getModifyDate(), ZT_DATE_MODIFY);
        // Taken before the decoder reads on from the same line stream, while that still stands
        // just after the header.
        const i64 dataOffset = lines->tell();
        item->setStreamPosition(static_cast<u64>(dataOffset), 0, 0);
        placeItem(item.get());

        // The size: the bytes the data decodes to, counted as extraction will read them.
        ZtPtr<ProgressStream> counter = ProgressStream::create(context, this);
        // No stream stands behind the counter, so the decoded bytes are only counted.
        counter->reset(nullptr, item.get(), ZT_PROGRESS_READ_SOURCE, archiveSize, nullptr);
        ZtPtr<ZtStream> decoder = DecodeStream::create(lines.get(), encoding_, kUuDecodeBufferSize);
        try {
            decoder->copyTo(counter.get(), kUuDecodeAll, nullptr, nullptr);
        } catch (const ZtException& e) {
            // Data that stops decoding is extraction's to report; a cancel ends the load.
            if (e.code == ZT_E_CANCEL) throw;
        }
        const u64 decoded = counter->getDone();
        counter->close();
        // The whole text, header included; extractStream takes the data offset off again for its
        // progress total.
        item->setCompressSize(archiveSize);
        item->setSize(decoded);
        report.finish(0);
        return true;
    } catch (const ZtException& e) {
        // A cancel rethrown by the inner handler arrives here too, so the report learns of the
        // failure before the error goes on.
        report.fail(e.code);
        throw;
    }
}

void UUDecodeArchive::loadDirectory(ZtArchiveContext* context) {
    if (!loadDirectoryEx(context)) throw ZtException(ZT_E_WRONG_STREAM);
}

ZtPtr<BaseArchiveItem> UUDecodeArchive::readSequentialItem(ZtArchiveContext* context,
                                                           ZtStream* source) {
    ZtPtr<ZtStream> lines = LineStream::create(source, 0, kUuDecodeBufferSize);
    ZtStat stat;
    if (!readHeader(context, lines.get(), stat)) return nullptr;
    // The line stream may have read ahead of the header's end, so extraction must go on from this
    // one and not from source.
    sequentialLines_ = lines;
    return ZtPtr<BaseArchiveItem>(UUArchiveItem::create(stat));
}

ZtPtr<ZtStream> UUDecodeArchive::extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                               u32 extractFlags) {
    if (!item) return wholeSource(context, extractFlags);
    if (flags_ & ZT_ARCHIVE_SEQUENTIAL) {
        // The text goes by once: the data is what follows the header read by the walk.
        if (!sequentialLines_ || (extractFlags & ZT_EXTRACT_RAW)) throw ZtException(ZT_E_NO_OBJECT);
        // Moved out, so a second call without a new header read finds nothing and throws.
        ZtPtr<ZtStream> lines = std::move(sequentialLines_);
        ZtPtr<ZtStream> decoder = DecodeStream::create(lines.get(), encoding_, kUuDecodeBufferSize);
        return ZtPtr<ZtStream>(ExtractArchiveItemStream::create(decoder.get(), item, extractFlags,
                                                                lines.get(), nullptr, nullptr));
    }
    ZtPtr<ZtStream> source = itemSource(context, item);
    if (extractFlags & ZT_EXTRACT_RAW) {
        // The text as stored, header and all.
        source->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        return ZtPtr<ZtStream>(ExtractArchiveItemStream::create(source.get(), item, extractFlags,
                                                                nullptr, nullptr, nullptr));
    }
    ZtPtr<ProgressStream> progress;
    ZtStream* text = source.get();
    const u64 offset = item->getStreamOffset(0);
    const u64 stored = item->getCompressSize();
    // Progress counts encoded text on its way into the decoder: 1000 stored bytes with the data at
    // 40 give a total of 960. The comparison keeps the unsigned difference from wrapping.
    if (ztProgressReporterOf(context) && stored > offset) {
        progress = ProgressStream::create(context, this);
        progress->reset(source.get(), item, ZT_PROGRESS_EXTRACT, stored - offset, nullptr);
        text = progress.get();
    }
    ZtPtr<ZtStream> decoder = DecodeStream::create(text, encoding_, kUuDecodeBufferSize);
    return ZtPtr<ZtStream>(ExtractArchiveItemStream::create(decoder.get(), item, extractFlags,
                                                            source.get(), nullptr, progress.get()));
}
