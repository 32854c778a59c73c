#include "formats/lha/lha_extract_archive.h"

#include "api/progress_reporter.h"
#include "engine/extract_archive_item_stream.h"
#include "engine/extract_archive_steps.h"
#include "formats/lha/lha_archive_item.h"
#include "formats/lha/lha_extract_stream.h"
#include "streams/sub_stream.h"
#include "streams/volume_set_stream.h"

namespace {

// What comes next where a header may begin: the end mark, a header, or the end of the data.
// Looked at without asking for a part that is not there, so that an archive that stops here
// never asks for a part that was never made; once a header has begun, the rest of it is read as
// any data is (a part it runs into is asked for).
enum class Next { EndMark, Header, EndOfData };

Next peekNext(ZtStream* stream, VolumeSetStream* set) {
    u8 first = 0;
    if (set) set->setQuietVolumes(true);
    u32 got = 0;
    try {
        got = stream->read(&first, 1);
    } catch (...) {
        if (set) set->setQuietVolumes(false);
        throw;
    }
    if (set) set->setQuietVolumes(false);
    if (got != 1) return Next::EndOfData;
    if (first == 0) return Next::EndMark;
    stream->seek(-1, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
    return Next::Header;
}

}  // namespace

ZtPtr<LhaExtractArchive> LhaExtractArchive::create() {
    return ZtPtr<LhaExtractArchive>(ztNew<LhaExtractArchive>());
}

ZtObject* LhaExtractArchive::getInterface(u32 id) {
    if (id == ZT_CID_LHA_EXTRACT_ARCHIVE) return static_cast<ZtExtractArchive*>(this);
    return ExtractArchive::getInterface(id);
}

void LhaExtractArchive::loadDirectory(ZtArchiveContext* context) {
    if (!loadArchive(context)) throw ZtException(ZT_E_LHA_ARCHIVE);
}

bool LhaExtractArchive::initializeStream(ZtStream* stream) {
    if (!ExtractArchive::initializeStream(stream)) return false;
    // The headers are walked by seeking over each entry's data: over a stream that only goes
    // forward nothing would be listed, and the empty listing would pass for an empty archive.
    if (flags_ & ZT_ARCHIVE_SEQUENTIAL) throw ZtException(ZT_E_SEEK);
    return true;
}

bool LhaExtractArchive::loadArchive(ZtArchiveContext* context) {
    loadResult_ = 0;
    return ztLoadWithProgress(this, context, [&] {
        ProgressReporter* reporter = ztProgressReporterOf(context);
        u32 count = 0;
        ZtStream* stream = getArchiveStream();
        if (!stream) throw ZtException(ZT_E_NO_OBJECT);
        root();  // 102 without a tree
        auto* set = dynamic_cast<VolumeSetStream*>(stream);
        stream->seek(0, ZT_SEEK_BEGIN, 0);
        for (;;) {
            const Next next = peekNext(stream, set);
            if (next == Next::EndMark) break;
            if (next == Next::EndOfData) {
                // Writers end an archive with its end mark, and nothing else in it tells how
                // many entries it held: data that stops before the mark (between two entries,
                // after the last one, inside an entry's data) cannot be told from a copy cut
                // short that lost entries. What was read stays listed and extracts; the missing
                // mark is the load's result.
                loadResult_ = ZT_E_TRUNCATED;
                break;
            }
            ZtPtr<LhaArchiveItem> item = LhaArchiveItem::create();
            if (!item->readHeader(stream)) {
                // A header begins here but does not read: the listing keeps what came before,
                // and the damage is the load's result; a header that runs into the end of the
                // data was cut short.
                loadResult_ =
                    peekNext(stream, set) == Next::EndOfData ? ZT_E_TRUNCATED : ZT_E_LHA_ARCHIVE;
                break;
            }
            const u64 skip = item->getCompressSize();
            if (*item->getName()) {
                addLoadedItem(context, item.get(), ZT_ADD_RENAME);
                ++count;
                if (reporter &&
                    reporter->notifyProgress(this, item.get(), ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                             count, 0) == ZT_E_CANCEL)
                    throw ZtException(ZT_E_CANCEL);
            }
            if (set) {
                if (!set->skip(skip)) {
                    loadResult_ = ZT_E_SEGMENT_OPEN;
                    break;
                }
            } else if (skip > static_cast<u64>(INT64_MAX) ||
                       stream->seek(static_cast<i64>(skip), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT) <
                           0) {
                loadResult_ = ZT_E_TRUNCATED;
                break;
            }
        }
        root().setSegmentCount(stream->getSegmentCount());
        return count > 0;
    });
}

ZtPtr<ZtStream> LhaExtractArchive::extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                                 u32 mode) {
    ZtPtr<ZtStream> source = archiveStreamFor(context);
    if (!item) {
        if (mode != ZT_EXTRACT_RAW) throw ZtException(ZT_E_BAD_ARGUMENT);
        return source;
    }
    LhaArchiveItem* lha = LhaArchiveItem::from(item);
    if (!lha) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!source) throw ZtException(ZT_E_NO_OBJECT);
    source->seek(static_cast<i64>(item->getStreamOffset(0)), ZT_SEEK_BEGIN,
                 item->getStreamSegment(0));
    ZtPtr<ZtStream> data = SubStream::create(source.get(), item->getCompressSize());
    if (mode & ZT_EXTRACT_RAW)
        return ExtractArchiveItemStream::create(data.get(), item, mode, nullptr, nullptr, nullptr);
    ZtPtr<LhaExtractStream> decoder = LhaExtractStream::create(data.get(), item, lha->getMethod());
    // The decoder is kept first, for extractVerify to read its result.
    return ExtractArchiveItemStream::create(decoder.get(), item, mode, decoder.get(), nullptr,
                                            nullptr);
}

u64 LhaExtractArchive::extractVerify(ZtArchiveContext* context, ZtArchiveItem* item,
                                     ZtStream* source, ZtStream* target) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    auto* itemStream =
        ztGetInterface<ExtractArchiveItemStream>(source, ZT_CID_EXTRACT_ARCHIVE_ITEM_STREAM);
    const u32 flags = itemStream ? itemStream->getExtractFlags() : 0;
    ZtPtr<ZtStream> output = prepareExtractTarget(target, flags);
    const u64 written = ztCopyAndClose(source, output.get(), item->getSize());
    auto* decoder =
        itemStream ? dynamic_cast<LhaExtractStream*>(itemStream->getKeptStream1()) : nullptr;
    if (!decoder) return written;
    ztReportCheck(this, context, item, decoder->getResult());
    return written;
}
