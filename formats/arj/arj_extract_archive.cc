#include "formats/arj/arj_extract_archive.h"

#include "api/progress_reporter.h"
#include "engine/extract_archive_item_stream.h"
#include "formats/arj/arj_archive_item.h"
#include "formats/arj/arj_extract.h"
#include "formats/arj/arj_extract_stream.h"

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

bool ArjExtractArchive::loadArchive(ZtArchiveContext* context) {
    ProgressReporter* reporter = ztProgressReporterOf(context);
    loadResult_ = 0;
    if (reporter && reporter->notifyProgressBegin(this, nullptr, ZT_PROGRESS_LOAD_DIRECTORY,
                                                  nullptr, 0) == ZT_E_CANCEL)
        throw ZtException(ZT_E_CANCEL);
    auto end = [&](u32 code) {
        if (reporter)
            reporter->notifyProgressEnd(this, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr, code);
    };
    u32 count = 0;
    try {
        ZtStream* stream = getArchiveStream();
        if (!stream) throw ZtException(ZT_E_NO_OBJECT);
        ArjExtract extract;
        stream->seek(0, ZT_SEEK_BEGIN, 0);
        const i64 first = extract.findHeader(stream);
        if (first < 0) {
            end(0);
            return false;
        }
        stream->seek(first, ZT_SEEK_BEGIN, 0);
        if (!extract.readHeader(stream)) {
            end(0);
            return false;
        }
        root().setSfxSize(static_cast<u32>(first));
        for (;;) {
            ZtPtr<ArjArchiveItem> item = ArjArchiveItem::create();
            bool read;
            try {
                read = item->readHeader(stream, &extract);
            } catch (const ZtException& e) {
                // A damaged or cut archive keeps the files listed before the damage.
                if (e.code != ZT_E_ARJ_ARCHIVE || count == 0) throw;
                loadResult_ = e.code;
                break;
            }
            if (!read) break;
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
            root().addItem(item.get(), ZT_ADD_RENAME);
            ++count;
            if (reporter && reporter->notifyProgress(this, item.get(), ZT_PROGRESS_LOAD_DIRECTORY,
                                                     nullptr, count, 0) == ZT_E_CANCEL)
                throw ZtException(ZT_E_CANCEL);
            if (lastVolume) break;
        }
        root().setSegmentCount(stream->getSegmentCount());
        end(loadResult_);
        return true;
    } catch (const ZtException& e) {
        end(e.code);
        throw;
    } catch (...) {
        end(ZT_E_OTHER);
        throw;
    }
}

ZtPtr<ZtStream> ArjExtractArchive::extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                                 u32 mode) {
    ZtPtr<ZtStream> source = archiveStreamFor(context);
    if (!item) {
        if (mode != ZT_EXTRACT_RAW) throw ZtException(ZT_E_BAD_ARGUMENT);
        return source;
    }
    if (!ztGetInterface<ArjArchiveItem>(item, ZT_CID_ARJ_ARCHIVE_ITEM))
        throw ZtException(ZT_E_BAD_ARGUMENT);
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
    u64 written = 0;
    if (source) {
        try {
            source->copyTo(output.get(), ~u64(0), nullptr, &written);
        } catch (...) {
            try {
                if (output) output->close();
            } catch (...) {
            }
            throw;
        }
    }
    if (output) output->close();
    auto* decoder = ztGetInterface<ArjExtractStream>(source, ZT_CID_ARJ_EXTRACT_STREAM);
    if (!decoder || (flags & ZT_EXTRACT_RAW)) return written;
    const u32 result = decoder->getResult();
    if (ProgressReporter* reporter = ztProgressReporterOf(context))
        reporter->notifyProgressResult(this, item, ZT_PROGRESS_VERIFY_CRC, nullptr, result);
    // A file whose data fails its check is never passed off as good.
    if (result) throw ZtException(result);
    return written;
}
