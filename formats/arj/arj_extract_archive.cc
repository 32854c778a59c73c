#include "formats/arj/arj_extract_archive.h"

#include <algorithm>

#include "api/progress_reporter.h"
#include "engine/extract_archive_item_stream.h"
#include "engine/extract_archive_steps.h"
#include "formats/arj/arj_archive_item.h"
#include "formats/arj/arj_extract.h"
#include "formats/arj/arj_extract_stream.h"

namespace {

// Puts the stream at the next header block that reads at `from` or after it in the current
// volume; false when none follows. The window looked through grows from 1 KiB, so that a scan
// costs about as much as the bytes it steps over.
bool seekNextHeader(ZtStream* stream, i64 from) {
    const i64 end = stream->seek(0, ZT_SEEK_END, ZT_SEGMENT_CURRENT);
    ArjExtract scan;
    u32 window = 1024;
    while (from + 2 < end) {
        stream->seek(from, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        i64 found = -1;
        try {
            found = scan.findHeader(stream, window);
        } catch (const ZtException& e) {
            if (e.code == ZT_E_ARJ_ARCHIVE) return false;  // a candidate cut by the end
            throw;
        }
        if (found >= 0) {
            stream->seek(from + found, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
            return true;
        }
        from += window;
        window = std::min<u32>(window * 2, ArjExtract::kScanLimit);
    }
    return false;
}

}  // namespace

ZtPtr<ArjExtractArchive> ArjExtractArchive::create() {
    return ZtPtr<ArjExtractArchive>(ztNew<ArjExtractArchive>());
}

ZtObject* ArjExtractArchive::getInterface(u32 id) {
    if (id == ZT_CID_ARJ_EXTRACT_ARCHIVE) return static_cast<ZtExtractArchive*>(this);
    return ExtractArchive::getInterface(id);
}

void ArjExtractArchive::loadDirectory(ZtArchiveContext* context) {
    if (!loadArchive(context)) throw ZtException(ZT_E_ARJ_ARCHIVE);
}

bool ArjExtractArchive::initializeStream(ZtStream* stream) {
    if (!ExtractArchive::initializeStream(stream)) return false;
    // Headers are found by seeking (the scan, the next volume): over a stream that only goes
    // forward nothing would be listed, and the empty listing would pass for an empty archive.
    if (flags_ & ZT_ARCHIVE_SEQUENTIAL) throw ZtException(ZT_E_SEEK);
    return true;
}

bool ArjExtractArchive::loadArchive(ZtArchiveContext* context) {
    loadResult_ = 0;
    return ztLoadWithProgress(this, context, [&] {
        ProgressReporter* reporter = ztProgressReporterOf(context);
        u32 count = 0;
        u32 links = 0;
        ZtStream* stream = getArchiveStream();
        if (!stream) throw ZtException(ZT_E_NO_OBJECT);
        ArjExtract extract;
        stream->seek(0, ZT_SEEK_BEGIN, 0);
        const i64 first = extract.findHeader(stream);
        if (first < 0) return false;
        stream->seek(first, ZT_SEEK_BEGIN, 0);
        // The first header must be the main header: when it is damaged the scan finds the first
        // file's header instead, which would be taken for it and lost.
        if (!extract.readHeader(stream) || extract.header().fileType != ArjHeader::kFileMain)
            return false;
        root().setSfxSize(static_cast<u32>(first));
        for (;;) {
            ZtPtr<ArjArchiveItem> item = ArjArchiveItem::create();
            const i64 at = stream->tell();
            bool read;
            try {
                read = item->readHeader(stream, &extract);
            } catch (const ZtException& e) {
                // A damaged or cut archive keeps the files listed before the damage.
                if (e.code != ZT_E_ARJ_ARCHIVE || count == 0) throw;
                loadResult_ = e.code;
                break;
            }
            if (!read) {
                // A damaged header is reported; the listing goes on at the next header that
                // reads, as far as one can be found.
                if (!extract.headerDamaged()) break;
                loadResult_ = ZT_E_ARJ_ARCHIVE;
                if (!seekNextHeader(stream, at + 1)) break;
                continue;
            }
            // A file continued in the next volumes: one item with the sizes of all its parts.
            bool lastVolume = false;
            while (extract.header().flags & ArjHeader::kContinues) {
                // A stream of one volume has no next one to go on in: what follows the file is
                // in a volume it cannot reach.
                const u32 next = stream->getSegment() + 1;
                stream->seek(0, ZT_SEEK_BEGIN, next);
                if (stream->getSegment() != next) {
                    loadResult_ = ZT_E_SEGMENT_OPEN;
                    lastVolume = true;
                    break;
                }
                ZtPtr<ArjArchiveItem> part = ArjArchiveItem::create();
                if (!extract.readHeader(stream) || !part->readHeader(stream, &extract)) break;
                item->setCompressSize(item->getCompressSize() + part->getCompressSize());
                item->setSize(item->getSize() + part->getSize());
                item->setCheckSum(part->getCheckSum());
            }
            addLoadedItem(context, item.get(), ZT_ADD_RENAME);
            ++count;
            if (item->getFlags() & ZT_ITEM_LINK) ++links;
            if (reporter && reporter->notifyProgress(this, item.get(), ZT_PROGRESS_LOAD_DIRECTORY,
                                                     nullptr, count, 0) == ZT_E_CANCEL)
                throw ZtException(ZT_E_CANCEL);
            if (lastVolume) break;
        }
        // Hard links' targets are marked, so that extraction records where they went.
        establishLink(links);
        root().setSegmentCount(stream->getSegmentCount());
        return true;
    });
}

ZtPtr<ZtStream> ArjExtractArchive::extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                                 u32 mode) {
    ZtPtr<ZtStream> source = archiveStreamFor(context);
    if (!item) {
        if (mode != ZT_EXTRACT_RAW) throw ZtException(ZT_E_BAD_ARGUMENT);
        return source;
    }
    if (!item->getInterface(ZT_CID_ARJ_ARCHIVE_ITEM)) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!source) throw ZtException(ZT_E_NO_OBJECT);
    source->seek(static_cast<i64>(item->getStreamOffset(0)), ZT_SEEK_BEGIN,
                 item->getStreamSegment(0));
    ZtPtr<ZtStream> stream = source;
    if (!(mode & ZT_EXTRACT_RAW)) {
        // Garbled (encrypted) ARJ data cannot be opened.
        if (item->getFlags() & ZT_ITEM_ENCRYPTED) throw ZtException(ZT_E_PASSWORD_DECLINED);
        stream = ArjExtractStream::create(source.get(), item);
    }
    return ExtractArchiveItemStream::create(stream.get(), item, mode, nullptr, nullptr, nullptr);
}

u64 ArjExtractArchive::extractVerify(ZtArchiveContext* context, ZtArchiveItem* item,
                                     ZtStream* source, ZtStream* target) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 flags = 0;
    if (auto* itemStream =
            ztGetInterface<ExtractArchiveItemStream>(source, ZT_CID_EXTRACT_ARCHIVE_ITEM_STREAM))
        flags = itemStream->getExtractFlags();
    ZtPtr<ZtStream> output = prepareExtractTarget(target, flags);
    const u64 written = ztCopyAndClose(source, output.get(), ~u64(0));
    auto* decoder = ztGetInterface<ArjExtractStream>(source, ZT_CID_ARJ_EXTRACT_STREAM);
    if (!decoder || (flags & ZT_EXTRACT_RAW)) return written;
    ztReportCheck(this, context, item, decoder->getResult());
    return written;
}
