#include "formats/tar/tar_extract_archive.h"

#include <algorithm>
#include <limits>

#include "api/progress_reporter.h"
#include "api/zt_compress_stream.h"
#include "engine/extract_archive_item_stream.h"
#include "streams/sub_stream.h"
#include "streams/temp_buffer_stream.h"

namespace {

constexpr u64 kTarExtractAll = std::numeric_limits<u64>::max();

u64 paddedToBlock(u64 size) { return (size + 511) & ~u64(511); }

bool canSeek(ZtStream* stream) { return (stream->getStat(nullptr) & ZT_CAP_RANDOM) != 0; }

// After the end of the tar data, a decompression stream is read to its own end: the check that
// ends compressed data (a GZip trailer, the BZip2 stream CRC) comes after the tar's end blocks,
// and its failure is thrown here, so that damage only that check can see is never passed off as
// good.
void readCompressedEnd(ZtStream* stream) {
    if (!ztGetInterface<ZtCompressStream>(stream, ZT_IID_COMPRESS_STREAM)) return;
    u64 read = 0;
    u64 written = 0;
    stream->copyTo(nullptr, kTarExtractAll, &read, &written);
}

// Over a decompression stream of a file: the size of the file and the bytes of it decoded so far,
// the measure of a walk's progress (the tar data's own size is known only at its end). Null
// when the stream is no such stream.
ZtCompressStream* compressedSource(ZtStream* stream, u64* fileSize) {
    auto* compress = ztGetInterface<ZtCompressStream>(stream, ZT_IID_COMPRESS_STREAM);
    if (!compress) return nullptr;
    ZtStat status;
    status.setUsageMask(ZtStat::USE_SIZE);
    stream->getStat(&status);
    if (!(status.getUsageMask() & ZtStat::USE_SIZE) || status.getSize() == 0) return nullptr;
    *fileSize = status.getSize();
    return compress;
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
    u64 end = kTarExtractAll;
    if (seekable) {
        ZtStat status;
        status.setUsageMask(ZtStat::USE_SIZE);
        stream->getStat(&status);
        if (status.getUsageMask() & ZtStat::USE_SIZE) end = status.getSize();
    }
    // Over a decompression stream the progress is the share of the compressed file read so far,
    // known from the first entry on; otherwise the count of entries.
    u64 fileSize = 0;
    ZtCompressStream* compressed = compressedSource(stream.get(), &fileSize);
    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (reporter && reporter->notifyProgressBegin(asRoot(), nullptr, ZT_PROGRESS_LOAD_DIRECTORY,
                                                  nullptr, fileSize) == ZT_ANSWER_CANCEL) {
        throw ZtException(ZT_E_CANCEL);
    }
    loadResult_ = 0;
    firstHeader_.reset();
    byOffset_.clear();
    u32 links = 0;
    u64 count = 0;
    try {
        for (;;) {
            ZtPtr<TarArchiveItem> entry = TarArchiveItem::create();
            if (!entry->readHeader(stream.get())) {
                readCompressedEnd(stream.get());
                if (!entry->endBlocksRead()) loadResult_ = ZT_E_TAR_SHORT_DATA;
                break;
            }
            const u64 offset = entry->getStreamOffset(0);
            const u64 size = entry->getSize();
            ZtArchiveItem* taken =
                addLoadedItem(context, entry.get(), ZT_ADD_RENAME | ZT_ADD_DROP_EMPTY);
            if (taken) {
                ++count;
                byOffset_[offset] = ZtPtr<ZtArchiveItem>(taken);
                if (reporter &&
                    reporter->notifyProgress(
                        asRoot(), taken, ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                        compressed ? std::min(compressed->getCompressBytes(), fileSize) : count,
                        fileSize) == ZT_ANSWER_CANCEL) {
                    throw ZtException(ZT_E_CANCEL);
                }
                if (entry->getFlags() & ZT_ITEM_LINK) ++links;
            }
            if (end != kTarExtractAll && (offset > end || paddedToBlock(size) > end - offset)) {
                // The entry stays (its extraction fails with 1207 when its data is cut, and
                // succeeds when only its padding is); whatever followed it is lost.
                loadResult_ = ZT_E_TAR_SHORT_DATA;
                break;
            }
            if (!skip(stream.get(), paddedToBlock(size), seekable)) {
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

void TarExtractArchive::loadOrPutOff(ZtArchiveContext* context) {
    ZtPtr<ZtStream> stream = archiveStreamFor(context);
    u64 fileSize = 0;
    if (!stream || (flags_ & ZT_ARCHIVE_SEQUENTIAL) || canSeek(stream.get()) ||
        !compressedSource(stream.get(), &fileSize)) {
        loadDirectory(context);
        return;
    }
    ZtPtr<TarArchiveItem> first = TarArchiveItem::create();
    bool read = false;
    try {
        read = first->readHeader(stream.get());
    } catch (const ZtException&) {
        read = false;
    }
    if (!read) {
        // No entry (an empty archive, damage, no tar at all): the directory walk gives its
        // answer as it always did.
        stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        loadDirectory(context);
        return;
    }
    flags_ |= ZT_ARCHIVE_SOLID;
    loadResult_ = 0;
    byOffset_.clear();
    fileCount_ = 0;
    firstHeader_ = first;
    firstHeaderStream_ = stream.get();
    afterFirstHeader_ = stream->tell();
    putOffDirectory();
}

void TarExtractArchive::loadPutOffDirectory(ZtArchiveContext* context) {
    ZtPtr<ZtStream> stream = archiveStreamFor(context);
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    firstHeader_.reset();
    stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    loadDirectory(context);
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
    archive->copyTo(copy.get(), kTarExtractAll, &read, &written);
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

bool TarExtractArchive::stepOver(ZtStream* stream, u64 count) {
    if (skip(stream, count, false)) return true;
    // The walk meets the end of the data where the directory walk would have; whatever followed
    // is lost, which the extraction reports once the walk is over, also when no directory was
    // loaded (a pipe).
    loadResult_ = ZT_E_TAR_SHORT_DATA;
    return false;
}

u32 TarExtractArchive::extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                                      u32 extractFlags) {
    if (!callback) throw ZtException(ZT_E_BAD_ARGUMENT);
    // A directory put off is listed by this walk, which then reads the data once.
    const bool listing = takePutOffDirectory();
    if (!listing && !(flags_ & (ZT_ARCHIVE_SOLID | ZT_ARCHIVE_SEQUENTIAL))) {
        return ExtractArchive::extractArchive(context, callback, user, extractFlags);
    }
    if (!listing) return walk(context, callback, user, extractFlags, false);
    ProgressReporter* reporter = ztProgressReporterOf(context);
    bool begun = false;
    try {
        ZtPtr<ZtStream> stream = archiveStreamFor(context);
        if (!stream) throw ZtException(ZT_E_NO_OBJECT);
        u64 fileSize = 0;
        compressedSource(stream.get(), &fileSize);
        if (reporter) {
            begun = true;
            if (reporter->notifyProgressBegin(asRoot(), nullptr, ZT_PROGRESS_LOAD_DIRECTORY,
                                              nullptr, fileSize) == ZT_ANSWER_CANCEL)
                throw ZtException(ZT_E_CANCEL);
        }
        const u32 count = walk(context, callback, user, extractFlags, true);
        if (reporter) {
            begun = false;
            reporter->notifyProgressEnd(asRoot(), nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                        loadResult_);
        }
        return count;
    } catch (const ZtException& e) {
        if (begun) {
            reporter->notifyProgressEnd(asRoot(), nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                        e.code);
        }
        forgetPartialListing();
        throw;
    } catch (...) {
        if (begun) {
            reporter->notifyProgressEnd(asRoot(), nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                        ZT_RESULT_FOREIGN_EXCEPTION);
        }
        forgetPartialListing();
        throw;
    }
}

void TarExtractArchive::forgetPartialListing() noexcept {
    // The walk ended before the tar's end (cancelled, or a callback failed): what it listed is
    // not the directory. The next use of the tree lists the archive anew.
    try {
        if (root_) root_->removeAll();
    } catch (...) {
    }
    byOffset_.clear();
    fileCount_ = 0;
    loadResult_ = 0;
    firstHeader_.reset();
    restorePutOffDirectory();
}

u32 TarExtractArchive::walk(ZtArchiveContext* context, ItemCallback callback, void* user,
                            u32 extractFlags, bool listing) {
    ZtPtr<ZtStream> stream = archiveStreamFor(context);
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    const bool sequential = (flags_ & ZT_ARCHIVE_SEQUENTIAL) != 0;
    ZtPtr<TarArchiveItem> pending;
    if (listing) {
        // The header the loader read stands in front of the stream unless something moved it.
        if (firstHeader_ && stream.get() == firstHeaderStream_ &&
            stream->tell() == afterFirstHeader_) {
            pending = firstHeader_;
        } else {
            stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        }
        firstHeader_.reset();
    } else if (!sequential) {
        stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    }
    u64 fileSize = 0;
    ZtCompressStream* compressed = listing ? compressedSource(stream.get(), &fileSize) : nullptr;
    ProgressReporter* reporter = listing ? ztProgressReporterOf(context) : nullptr;
    u32 links = 0;
    u32 count = 0;
    bool stopped = false;  // the callback wanted nothing more
    for (;;) {
        ZtPtr<TarArchiveItem> header = std::move(pending);
        if (!header) {
            header = TarArchiveItem::create();
            bool read = false;
            if (listing) {
                // A header that fails ends the listing with the entries met so far, as it ends
                // the directory walk: the extraction reports the code once the walk is over.
                try {
                    read = header->readHeader(stream.get());
                } catch (const ZtException& e) {
                    if (e.code == ZT_E_CANCEL) throw;
                    loadResult_ = e.code;
                    break;
                }
            } else {
                read = header->readHeader(stream.get());
            }
            if (!read) {
                // Damage found after the last entry is the archive's: extraction reports it
                // once the walk is over, as it reports a directory that loaded only in part.
                try {
                    readCompressedEnd(stream.get());
                } catch (const ZtException& e) {
                    if (e.code == ZT_E_CANCEL) throw;
                    loadResult_ = e.code;
                }
                if (!header->endBlocksRead() && loadResult_ == 0) {
                    loadResult_ = ZT_E_TAR_SHORT_DATA;
                }
                break;
            }
        }
        const u64 size = header->getSize();
        ZtPtr<ZtArchiveItem> entry;
        if (sequential || listing) {
            // Any file met may be the target of a later hard link: its path is recorded, since
            // the walk cannot go back for its data.
            if (!(header->getFlags() & (ZT_ITEM_FOLDER | ZT_ITEM_LINK))) {
                header->setFlags(ZT_ITEM_LINK_TARGET, 0);
            }
            // Every walk takes the entries as the directory walk takes them: an empty entry that
            // names the top ("./") is no folder of its own; a name made unique is reported.
            entry = addLoadedItem(context, header.get(), ZT_ADD_RENAME | ZT_ADD_DROP_EMPTY);
            if (listing && entry) {
                byOffset_[header->getStreamOffset(0)] = entry;
                if (header->getFlags() & ZT_ITEM_LINK) ++links;
                if (reporter &&
                    reporter->notifyProgress(
                        asRoot(), entry.get(), ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                        compressed ? std::min(compressed->getCompressBytes(), fileSize) : 0,
                        fileSize) == ZT_ANSWER_CANCEL) {
                    throw ZtException(ZT_E_CANCEL);
                }
            }
        } else {
            auto found = byOffset_.find(header->getStreamOffset(0));
            if (found != byOffset_.end()) entry = found->second;
        }
        if (!entry) {
            if (!stepOver(stream.get(), paddedToBlock(size))) break;
            continue;
        }
        ZtPtr<ZtStream> target;
        const u32 begin = callback(context, entry.get(), ZT_EXTRACT_STEP_BEGIN, target, 0, user);
        if (begin == ZT_EXTRACT_ANSWER_STOP) {
            stopped = true;
            break;
        }
        if (begin == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
        if (begin != 0) {
            if (!stepOver(stream.get(), paddedToBlock(size))) break;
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
                if (result == ZT_E_TAR_SHORT_DATA || !stepOver(stream.get(), rest)) {
                    result = ZT_E_TAR_SHORT_DATA;
                    loadResult_ = ZT_E_TAR_SHORT_DATA;
                } else {
                    // Whole data keeps its item where the archive stops inside the padding: the
                    // stop is the archive's damage, reported once the walk is over.
                    stepOver(stream.get(), paddedToBlock(size) - size);
                }
                dataLeft = false;
            }
        }
        // An entry not extracted (a target check said no, or its target could not be made) is
        // stepped over like any other: one refused entry never ends the walk for the rest.
        if (dataLeft) {
            if (!stepOver(stream.get(), paddedToBlock(size)) && result == 0) {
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
    if (listing && stopped) {
        // What was listed before the stop is not the whole directory.
        forgetPartialListing();
    } else if (listing) {
        // The tree is now what the directory walk makes: only the entries that links name are
        // marked as their targets.
        for (const auto& [offset, item] : byOffset_) {
            if (TarArchiveItem* tar = tarEntry(item.get())) tar->setFlags(0, ZT_ITEM_LINK_TARGET);
        }
        establishLink(links);
        fileCount_ = root().itemCount(ZT_QUERY_FILES, true);
    }
    return count;
}
