#include "formats/tar/tar_extract_archive.h"

#include <limits>

#include "api/progress_reporter.h"
#include "api/zt_compress_stream.h"
#include "engine/extract_archive_item_stream.h"
#include "streams/sub_stream.h"
#include "streams/temp_buffer_stream.h"

namespace {

constexpr u64 kAll = std::numeric_limits<u64>::max();

u64 padded(u64 size) { return (size + 511) & ~u64(511); }

bool canSeek(ZtStream* stream) { return (stream->getStat(nullptr) & ZT_CAP_RANDOM) != 0; }

// After the end of the tar data, a decompression stream is read to its own end: the check that
// ends compressed data (a GZip trailer, the BZip2 stream CRC) comes after the tar's end blocks,
// and its failure is thrown here, so that damage only that check can see is never passed off as
// good.
void readCompressedEnd(ZtStream* stream) {
    if (!ztGetInterface<ZtCompressStream>(stream, ZT_IID_COMPRESS_STREAM)) return;
    u64 read = 0;
    u64 written = 0;
    stream->copyTo(nullptr, kAll, &read, &written);
}

// The entry behind a tree answer (a folder's answer is its folder entry, whose real item is the
// tar entry).
TarArchiveItem* tarEntry(ZtArchiveItem* item) {
    ZtObject* answer = item ? item->getInterface(ZT_CID_TAR_ARCHIVE_ITEM) : nullptr;
    return answer ? static_cast<TarArchiveItem*>(static_cast<ZtArchiveItemUpdate*>(answer))
                  : nullptr;
}

}  // namespace

ZtPtr<TarExtractArchive> TarExtractArchive::create() {
    return ZtPtr<TarExtractArchive>(ztNew<TarExtractArchive>());
}

ZtObject* TarExtractArchive::getInterface(u32 id) {
    if (id == ZT_CID_TAR_EXTRACT_ARCHIVE) return static_cast<ZtExtractArchive*>(this);
    return ExtractArchive::getInterface(id);
}

ZT_ARCHIVE_TYPE TarExtractArchive::getArchiveType() {
    if (stream_) {
        auto* compress = ztGetInterface<ZtCompressStream>(stream_.get(), ZT_IID_COMPRESS_STREAM);
        if (compress) {
            const u32 method = compress->getCompressMethodID();
            if (method == ZT_COMPRESS_DEFLATE) return ZT_ARCHIVE_TAR_IN_GZIP;
            if (method == ZT_COMPRESS_BZIP2) return ZT_ARCHIVE_TAR_IN_BZIP2;
        }
    }
    return ZT_ARCHIVE_TAR_V7;
}

bool TarExtractArchive::skip(ZtStream* stream, u64 count, bool seekable) {
    if (count == 0) return true;
    if (seekable) {
        stream->seek(static_cast<i64>(count), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
        return true;
    }
    u64 read = 0;
    u64 written = 0;
    stream->copyTo(nullptr, count, &read, &written);
    return read == count;
}

void TarExtractArchive::loadDirectory(ZtArchiveContext* context) {
    ZtPtr<ZtStream> stream = archiveStreamFor(context);
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    const bool seekable = canSeek(stream.get());
    if (!seekable) flags_ |= ZT_ARCHIVE_SOLID;
    // Where the data of a file ends: an entry whose data runs past it was cut short.
    u64 end = kAll;
    if (seekable) {
        ZtStat status;
        status.setUsageMask(ZtStat::USE_SIZE);
        stream->getStat(&status);
        if (status.getUsageMask() & ZtStat::USE_SIZE) end = status.getSize();
    }
    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (reporter && reporter->notifyProgressBegin(asRoot(), nullptr, ZT_PROGRESS_LOAD_DIRECTORY,
                                                  nullptr, 0) == ZT_ANSWER_CANCEL) {
        throw ZtException(ZT_E_CANCEL);
    }
    loadResult_ = 0;
    byOffset_.clear();
    u32 links = 0;
    u64 count = 0;
    try {
        for (;;) {
            ZtPtr<TarArchiveItem> entry = TarArchiveItem::create();
            if (!entry->readHeader(stream.get())) {
                readCompressedEnd(stream.get());
                break;
            }
            const u64 offset = entry->getStreamOffset(0);
            const u64 size = entry->getSize();
            ZtArchiveItem* taken = root().addItem(entry.get(), ZT_ADD_RENAME | ZT_ADD_DROP_EMPTY);
            if (taken) {
                ++count;
                byOffset_[offset] = ZtPtr<ZtArchiveItem>(taken);
                if (reporter &&
                    reporter->notifyProgress(asRoot(), taken, ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                             count, 0) == ZT_ANSWER_CANCEL) {
                    throw ZtException(ZT_E_CANCEL);
                }
                if (entry->getFlags() & ZT_ITEM_LINK) ++links;
            }
            if (end != kAll && (offset > end || size > end - offset)) {
                // The entry stays (its extraction fails with 1207); nothing follows it.
                loadResult_ = ZT_E_TAR_SHORT_DATA;
                break;
            }
            if (!skip(stream.get(), padded(size), seekable)) {
                loadResult_ = ZT_E_TAR_SHORT_DATA;
                break;
            }
        }
        establishLink(links);
        if (reporter) {
            reporter->notifyProgressEnd(asRoot(), nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                        loadResult_);
        }
    } catch (const ZtException& e) {
        if (reporter) {
            reporter->notifyProgressEnd(asRoot(), nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                        e.code);
        }
        if (e.code == ZT_E_CANCEL) throw;
        // The entries read so far stay; extraction reports the code as a warning.
        loadResult_ = e.code;
        establishLink(links);
    } catch (...) {
        if (reporter) {
            reporter->notifyProgressEnd(asRoot(), nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                        ZT_RESULT_FOREIGN_EXCEPTION);
        }
        throw;
    }
    fileCount_ = root().itemCount(ZT_QUERY_FILES, true);
}

ZtPtr<ZtStream> TarExtractArchive::temporaryCopy(ZtArchiveContext* context, ZtStream* archive) {
    ZtPtr<ZtStream> copy;
    if (context) {
        ZtPtr<ZtObject> kept = context->getArchiveObject(asRoot(), kTempObjectName);
        copy = ZtPtr<ZtStream>(ztGetInterface<ZtStream>(kept.get(), ZT_IID_STREAM));
    } else {
        copy = ownCopy_;
    }
    if (copy) return copy;
    if (!archiveOptions_) throw ZtException(ZT_E_NO_OBJECT);
    const wchar_t* folder = archiveOptions_->getTempPath();
    // A spill file from the first byte: created 0600 with no name (or unlinked at once), so it is
    // gone with its last reference whatever way the extraction ends.
    copy = TempBufferStream::create(folder ? folder : L"", 0);
    archive->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    u64 read = 0;
    u64 written = 0;
    archive->copyTo(copy.get(), kAll, &read, &written);
    if (context) {
        context->setArchiveObject(asRoot(), kTempObjectName, copy.get());
    } else {
        ownCopy_ = copy;
    }
    return copy;
}

ZtPtr<ZtStream> TarExtractArchive::extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                                 u32 extractFlags) {
    ZtPtr<ZtStream> stream = archiveStreamFor(context);
    if (!item) {
        if (extractFlags & ZT_EXTRACT_RAW) return stream;
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    if (item->getFlags() & ZT_ITEM_FOLDER) return nullptr;
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    TarArchiveItem* entry = tarEntry(item);
    if (entry && entry->isSparse()) throw ZtException(ZT_E_ZIP_METHOD);
    const u64 offset = item->getStreamOffset(0);
    ZtPtr<ZtStream> at = stream;
    if (!(flags_ & ZT_ARCHIVE_SOLID)) {
        stream->seek(static_cast<i64>(offset), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    } else if (fileCount_ < kCopyFromFiles) {
        // A decompression stream starts again from the beginning.
        stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        if (!skip(stream.get(), offset, false)) throw ZtException(ZT_E_TAR_SHORT_DATA);
    } else {
        at = temporaryCopy(context, stream.get());
        at->seek(static_cast<i64>(offset), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    }
    ZtPtr<ZtStream> window = SubStream::create(at.get(), item->getSize());
    return ExtractArchiveItemStream::create(window.get(), item, extractFlags, at.get(), nullptr,
                                            nullptr);
}

u64 TarExtractArchive::extractVerify(ZtArchiveContext*, ZtArchiveItem* item, ZtStream* source,
                                     ZtStream* target) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 flags = 0;
    if (auto* itemStream =
            ztGetInterface<ExtractArchiveItemStream>(source, ZT_CID_EXTRACT_ARCHIVE_ITEM_STREAM)) {
        flags = itemStream->getExtractFlags();
    }
    ZtPtr<ZtStream> output = prepareExtractTarget(target, flags);
    const u64 size = item->getSize();
    u64 read = 0;
    u64 written = 0;
    if (source && size > 0) source->copyTo(output.get(), size, &read, &written);
    if (output) output->close();
    if (read != size) throw ZtException(ZT_E_TAR_SHORT_DATA);
    return written;
}

u32 TarExtractArchive::extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                                      u32 extractFlags) {
    if (!(flags_ & (ZT_ARCHIVE_SOLID | ZT_ARCHIVE_SEQUENTIAL))) {
        return ExtractArchive::extractArchive(context, callback, user, extractFlags);
    }
    if (!callback) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtStream> stream = archiveStreamFor(context);
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    const bool sequential = (flags_ & ZT_ARCHIVE_SEQUENTIAL) != 0;
    if (!sequential) stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    u32 count = 0;
    for (;;) {
        ZtPtr<TarArchiveItem> header = TarArchiveItem::create();
        if (!header->readHeader(stream.get())) {
            // Damage found after the last entry is the archive's: extraction reports it once
            // the walk is over, as it reports a directory that loaded only in part.
            try {
                readCompressedEnd(stream.get());
            } catch (const ZtException& e) {
                if (e.code == ZT_E_CANCEL) throw;
                loadResult_ = e.code;
            }
            break;
        }
        const u64 size = header->getSize();
        ZtPtr<ZtArchiveItem> entry;
        if (sequential) {
            // Any file met may be the target of a later hard link: its path is recorded, since
            // the walk cannot go back for its data.
            if (!(header->getFlags() & (ZT_ITEM_FOLDER | ZT_ITEM_LINK))) {
                header->setFlags(ZT_ITEM_LINK_TARGET, 0);
            }
            entry = root().addItem(header.get(), ZT_ADD_RENAME);
        } else {
            auto found = byOffset_.find(header->getStreamOffset(0));
            if (found != byOffset_.end()) entry = found->second;
        }
        if (!entry) {
            if (!skip(stream.get(), padded(size), false)) break;
            continue;
        }
        ZtPtr<ZtStream> target;
        const u32 begin = callback(context, entry.get(), ZT_EXTRACT_STEP_BEGIN, target, 0, user);
        if (begin == ZT_EXTRACT_ANSWER_STOP) break;
        if (begin == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
        if (begin != 0) {
            if (!skip(stream.get(), padded(size), false)) break;
            continue;
        }
        const u32 answer = callback(context, entry.get(), ZT_EXTRACT_STEP_DATA, target, 0, user);
        if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
        u32 result = answer;
        bool dataLeft = true;  // the entry's data and padding still stand in front of the stream
        if (answer == 0) {
            ++count;
            TarArchiveItem* tar = tarEntry(entry.get());
            if (tar && tar->isSparse()) {
                result = ZT_E_ZIP_METHOD;
            } else if (target && size > 0) {
                ZtPtr<ZtStream> window = SubStream::create(stream.get(), size);
                ZtPtr<ZtStream> data = ExtractArchiveItemStream::create(
                    window.get(), entry.get(), extractFlags, stream.get(), nullptr, nullptr);
                try {
                    extractVerify(context, entry.get(), data.get(), target.get());
                } catch (const ZtException& e) {
                    if (e.code == ZT_E_CANCEL) throw;
                    result = e.code;
                }
                // Whatever the copy took, the rest of the entry is stepped over below.
                const i64 taken = window->tell();
                const u64 rest = taken > 0 && static_cast<u64>(taken) < size
                                     ? size - static_cast<u64>(taken)
                                     : (taken > 0 ? 0 : size);
                const u64 padding = padded(size) - size;
                if (result == ZT_E_TAR_SHORT_DATA || !skip(stream.get(), rest + padding, false)) {
                    result = ZT_E_TAR_SHORT_DATA;
                }
                dataLeft = false;
            }
        }
        // An entry not extracted (a target check said no, or its target could not be made) is
        // stepped over like any other: one refused entry never ends the walk for the rest.
        if (dataLeft) {
            if (!skip(stream.get(), padded(size), false) && result == 0) {
                result = ZT_E_TAR_SHORT_DATA;
            }
            dataLeft = false;
        }
        if (callback(context, entry.get(), ZT_EXTRACT_STEP_END, target, result, user) ==
            ZT_E_CANCEL) {
            throw ZtException(ZT_E_CANCEL);
        }
        if (result == ZT_E_TAR_SHORT_DATA) break;
    }
    return count;
}
