/*
 * Finds the BinHex text inside a stream, reads its record header into one item and extracts the
 * data fork. A line stream locates the marker and the ':', and a BinHexDecodeStream takes over
 * from there. When loading from a seekable archive, the offset and lengths are remembered, and
 * extractStream decodes the header again to reach the data. A sequential source cannot go back, so
 * its decoder is kept and handed on. extractVerify must then use that same decoder, because the
 * CRCs and the resource fork follow directly on the data.
 */
#include "formats/binhex/binhex_extract_archive.h"

#include <algorithm>
#include <cstring>

#include "api/progress_reporter.h"
#include "core/text_convert.h"
#include "core/zt_persist.h"
#include "engine/extract_archive_item_stream.h"
#include "streams/line_stream.h"
#include "streams/sub_stream.h"

namespace {

constexpr u32 kLineBuffer = 4096;
// Marker lines are looked at in pieces of this many bytes.
constexpr u32 kMarkerPiece = 100;
// The beginning that every BinHex 4.0 marker line shares.
constexpr char kMarker[] = "(This file must be converted";
constexpr u32 kMarkerLength = sizeof kMarker - 1;
// Type, creator, Finder flags and the two fork lengths; the data fork length is at offset 10.
constexpr u32 kBinHexFixedFields = 18;
constexpr u32 kDataLengthAt = 10;
constexpr u32 kResourceLengthAt = 14;

// Reads exactly `length` bytes; false when the record ends before (also when the text is cut
// short before its closing ':').
bool readBinHexExactly(ZtStream* stream, u8* buffer, u32 length) {
    // One read call is enough, since the decoder returns fewer bytes only at the end of its data.
    // A length of 0 succeeds without touching the stream.
    try {
        return length == 0 || stream->read(buffer, length) == length;
    } catch (const ZtException& e) {
        if (e.code == ZT_E_TRUNCATED) return false;
        throw;
    }
}

// The attributes a file extracted from the archive file gets: its permission bits, never its kind
// (a BinHex text read from a pipe is no pipe).
u32 permissionsOf(const ZtStat& stat) { return stat.getAttributes() & (07777u << 16); }

}  // namespace

ZtPtr<BinHexExtractArchive> BinHexExtractArchive::create() {
    return ZtPtr<BinHexExtractArchive>(ztNew<BinHexExtractArchive>());
}

// Works in two stages: pieces of lines until one holds the marker, then single bytes until the
// ':'. Single bytes leave `lines` standing exactly behind the ':', which both callers rely on to
// start decoding.
bool BinHexExtractArchive::findStart(ZtStream* lines) {
    u8 piece[kMarkerPiece + 1];
    for (;;) {
        const u32 n = lines->read(piece, kMarkerPiece);
        if (n == 0) {
            // A read of 0 bytes does not by itself mean the end; the search goes on until the
            // status word says so.
            if (lines->getStat(nullptr) & ZT_CAP_AT_END) return false;
            continue;
        }
        if (n < kMinMarkerLine) continue;
        if (std::search(piece, piece + n, kMarker, kMarker + kMarkerLength) != piece + n) break;
    }
    for (;;) {
        u8 c = 0;
        if (lines->read(&c, 1) == 0) {
            if (lines->getStat(nullptr) & ZT_CAP_AT_END) return false;
            continue;
        }
        if (c == ':') return true;
    }
}

bool BinHexExtractArchive::locateHeader() {
    if (!stream_) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ZtStream> lines = LineStream::create(stream_.get(), ZT_LINE_SKIP_EMPTY, kLineBuffer);
    if (!findStart(lines.get())) return false;
    // Asked of the line stream, whose position is just behind the ':'; the archive stream may
    // already have been read further to fill the line buffer.
    dataOffset_ = static_cast<u64>(lines->tell());
    return true;
}

// Reads the fields in record order, since the decoder only goes forward, and leaves it at the
// first byte of the data fork. The decoder must be new, so that its CRC starts at the name length.
bool BinHexExtractArchive::readRecordHeader(BinHexDecodeStream* decoder,
                                            ZtArchiveItemUpdate* item) {
    u8 nameLength = 0;
    // The length is checked before it is used, as it decides how much goes into the fixed array
    // below.
    if (!readBinHexExactly(decoder, &nameLength, 1) || nameLength > kMaxName) return false;
    u8 name[kMaxName + 1];
    u8 fixed[kBinHexFixedFields];
    // The extra byte is the version that follows the name; a name of 63 bytes fills the 64-byte
    // array exactly.
    if (!readBinHexExactly(decoder, name, nameLength + 1u) ||
        !readBinHexExactly(decoder, fixed, kBinHexFixedFields)) {
        return false;
    }
    // Taken before the stored CRC is read, because those two bytes would be counted into it as
    // well.
    const u16 crc = decoder->getCheckSum();
    u8 stored[2];
    if (!readBinHexExactly(decoder, stored, 2)) return false;
    if (ztGetBE16(stored) != crc) throw ZtException(ZT_E_BINHEX_HEADER);
    // Length byte, version, 18 fixed bytes and CRC make 22 besides the name: a name of 5 bytes
    // gives 27.
    headerLength_ = nameLength + 22u;
    // Mac names are not UTF-8: bytes that are not map to characters that give them back on disk.
    ZtString text(reinterpret_cast<const char*>(name), nameLength, ZT_CP_FILESYSTEM);
    item->setName(text.c_str());
    item->setSize(ztGetBE32(fixed + kDataLengthAt));
    resourceLength_ = ztGetBE32(fixed + kResourceLengthAt);
    return true;
}

bool BinHexExtractArchive::readHeader(ZtArchiveContext*, ZtArchiveItemUpdate* item) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!locateHeader()) return false;
    ZtStat stat;
    // With the mask emptied first, a date bit found further down was set by the stream itself.
    stat.setUsageMask(0);
    stream_->getStat(&stat);
    // The line stream has moved the archive stream, so it is set back to the first coded character
    // for the new decoder.
    stream_->seek(static_cast<i64>(dataOffset_), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    ZtPtr<BinHexDecodeStream> decoder = BinHexDecodeStream::create(stream_.get());
    if (!readRecordHeader(decoder.get(), item)) return false;
    item->setAttributes(permissionsOf(stat));
    if (stat.getUsageMask() & ZtStat::USE_MODIFY_DATE)
        item->setDate(stat.getModifyDate(), ZT_DATE_MODIFY);
    item->setCompressSize(stat.getSize());
    item->setStreamPosition(dataOffset_, 0, 0);
    return true;
}

// Each way out ends the report once: with 1402 when no text is found, with 0 on success, or with
// the exception's code before it is passed on.
bool BinHexExtractArchive::loadDirectoryEx(ZtArchiveContext* context) {
    LoadReport report(context, this);
    try {
        ZtPtr<BaseArchiveItem> item(ztNew<BaseArchiveItem>());
        if (!readHeader(context, item.get())) {
            report.finish(ZT_E_BINHEX_ARCHIVE);
            return false;
        }
        placeItem(item.get());
        report.finish(0);
        return true;
    } catch (const ZtException& e) {
        report.fail(e.code);
        throw;
    }
}

void BinHexExtractArchive::loadDirectory(ZtArchiveContext* context) {
    if (!loadDirectoryEx(context)) throw ZtException(ZT_E_BINHEX_ARCHIVE);
}

// The item gets no compressed size or stream position here. The decoder is stored only once the
// header was read whole, so extractStream finds it at the data fork.
ZtPtr<BaseArchiveItem> BinHexExtractArchive::readSequentialItem(ZtArchiveContext*,
                                                                ZtStream* source) {
    // The decoder reads on from the line stream that found the ':'.
    ZtPtr<ZtStream> lines = LineStream::create(source, ZT_LINE_SKIP_EMPTY, kLineBuffer);
    if (!findStart(lines.get())) return nullptr;
    ZtPtr<BinHexDecodeStream> decoder = BinHexDecodeStream::create(lines.get());
    ZtPtr<BaseArchiveItem> item(ztNew<BaseArchiveItem>());
    if (!readRecordHeader(decoder.get(), item.get())) return nullptr;
    ZtStat stat;
    stat.setUsageMask(0);
    source->getStat(&stat);
    item->setAttributes(permissionsOf(stat));
    if (stat.getUsageMask() & ZtStat::USE_MODIFY_DATE)
        item->setDate(stat.getModifyDate(), ZT_DATE_MODIFY);
    sequentialDecoder_ = decoder;
    return item;
}

ZtPtr<ZtStream> BinHexExtractArchive::extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                                    u32 extractFlags) {
    if (!item) return wholeSource(context, extractFlags);
    ZtPtr<ZtStream> source;
    ZtPtr<BinHexDecodeStream> decoder;
    if (flags_ & ZT_ARCHIVE_SEQUENTIAL) {
        // The coded text has already gone through the decoder, so raw bytes cannot be had. Moving
        // the decoder out makes a second extraction of the same item throw.
        if (!sequentialDecoder_ || (extractFlags & ZT_EXTRACT_RAW))
            throw ZtException(ZT_E_NO_OBJECT);
        decoder = std::move(sequentialDecoder_);
    } else {
        source = itemSource(context, item);
        if (extractFlags & ZT_EXTRACT_RAW) {
            return ZtPtr<ZtStream>(ExtractArchiveItemStream::create(
                source.get(), item, extractFlags, nullptr, nullptr, nullptr));
        }
        decoder = BinHexDecodeStream::create(source.get());
        u8 header[kMaxName + 22];
        // The data fork cannot be reached by seeking: runs and six-bit groups make the coded
        // header's length vary, so it is decoded and dropped. The largest header is 63 + 22 = 85
        // bytes, the size of the array.
        if (headerLength_ > sizeof header ||
            !readBinHexExactly(decoder.get(), header, headerLength_))
            throw ZtException(ZT_E_TRUNCATED);
    }
    // From here the CRC covers the data fork alone.
    decoder->resetCheckSum();
    // The window ends at the data fork's length, so that the CRC and the resource fork stay in the
    // decoder for extractVerify, which gets it back as the first kept stream.
    ZtPtr<ZtStream> window = SubStream::create(decoder.get(), item->getSize());
    return ZtPtr<ZtStream>(ExtractArchiveItemStream::create(window.get(), item, extractFlags,
                                                            decoder.get(), source.get(), nullptr));
}

u64 BinHexExtractArchive::extractVerify(ZtArchiveContext* context, ZtArchiveItem* item,
                                        ZtStream* source, ZtStream* target) {
    if (!item || !source) throw ZtException(ZT_E_BAD_ARGUMENT);
    auto* itemStream =
        ztGetInterface<ExtractArchiveItemStream>(source, ZT_CID_EXTRACT_ARCHIVE_ITEM_STREAM);
    auto* decoder = itemStream ? ztGetInterface<BinHexDecodeStream>(itemStream->getKeptStream1(),
                                                                    ZT_CID_BIN_HEX_DECODE_STREAM)
                               : nullptr;
    // A stream made for raw bytes keeps no decoder and is refused here.
    if (!decoder) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtStream> output = prepareExtractTarget(target, itemStream->getExtractFlags());
    const u64 size = item->getSize();
    u64 read = 0;
    u64 written = 0;
    source->copyTo(output.get(), size, &read, &written);
    // The record ended inside the data fork.
    if (read < size) throw ZtException(ZT_E_TRUNCATED);
    if (output) output->close();
    // As with the header, the CRC must be fetched before the stored one passes through the
    // decoder.
    const u16 crc = decoder->getCheckSum();
    u8 stored[2];
    if (!readBinHexExactly(decoder, stored, 2)) throw ZtException(ZT_E_TRUNCATED);
    u32 result = ztGetBE16(stored) == crc ? 0u : static_cast<u32>(ZT_E_DATA_CHECK);
    // The resource fork and its CRC end the record: one cut there is a cut record.
    decoder->resetCheckSum();
    u8 skip[4096];
    for (u32 left = resourceLength_; left > 0;) {
        const u32 n = std::min<u32>(left, sizeof skip);
        if (!readBinHexExactly(decoder, skip, n)) throw ZtException(ZT_E_TRUNCATED);
        left -= n;
    }
    const u16 resourceCrc = decoder->getCheckSum();
    if (!readBinHexExactly(decoder, stored, 2)) throw ZtException(ZT_E_TRUNCATED);
    if (result == 0 && ztGetBE16(stored) != resourceCrc) result = ZT_E_DATA_CHECK;
    // The result is reported after both forks were read, so a cut record throws before this report
    // is made.
    if (ProgressReporter* reporter = ztProgressReporterOf(context)) {
        if (reporter->notifyProgressResult(this, item, ZT_PROGRESS_VERIFY_CRC, nullptr, result) ==
            ZT_ANSWER_CANCEL)
            throw ZtException(ZT_E_CANCEL);
    }
    // When prepareExtractTarget returned something other than `target`, the answer is the number
    // of bytes decoded.
    return output.get() != target ? read : written;
}
