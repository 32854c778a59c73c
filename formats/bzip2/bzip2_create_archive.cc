#include "formats/bzip2/bzip2_create_archive.h"

#include <algorithm>
#include <limits>

#include "api/progress_reporter.h"
#include "compression/block_workers.h"
#include "compression/bzip2_compress_stream.h"
#include "compression/bzip2_extract_stream.h"
#include "engine/create_archive_steps.h"
#include "formats/bzip2/bzip2_archive_item.h"
#include "formats/bzip2/bzip2_extract_archive.h"
#include "fs/file_name.h"
#include "streams/pass_on_stream.h"
#include "streams/progress_stream.h"

namespace {

constexpr u64 kAll = std::numeric_limits<u64>::max();
// extractStream's modes: the stored bytes, an item's compressed bytes.
constexpr u32 kStoredBytes = 1;
constexpr u32 kCompressedBytes = 2;
// The End result of phase 9 for an item taken back.
constexpr u32 kItemTakenBack = 3;
// Item option flags that forbid a copy of the compressed bytes: any from 0x800 up for a BZip2
// source, 0x2000 (recompress) for a ZIP source.
constexpr u16 kNoRawCopyFromBZip2 = 0xF800;
constexpr u16 kRecompress = 0x2000;

// The status the written file takes from its item: the date, and the permissions when the item
// has any (an item without them must not leave a file nobody may read).
ZtStat fileStatusOf(ZtArchiveItem* item) {
    ZtStat stat;
    stat.setUsageMask(ZtStat::USE_ATTRIBUTES | ZtStat::USE_MODIFY_DATE);
    item->getStat(stat, 0, nullptr);
    u16 keep = stat.getUsageMask() & ZtStat::USE_MODIFY_DATE;
    if ((stat.getAttributes() >> 16) & 0777) keep |= ZtStat::USE_ATTRIBUTES;
    stat.setUsageMask(keep);
    return stat;
}

}  // namespace

ZtPtr<BZip2CreateArchive> BZip2CreateArchive::create() {
    return ZtPtr<BZip2CreateArchive>(ztNew<BZip2CreateArchive>());
}

BZip2CreateArchive::BZip2CreateArchive() noexcept = default;

// Members go compressor first, then the item.
BZip2CreateArchive::~BZip2CreateArchive() {
    data_.reset();
    compress_.reset();
    item_.reset();
}

void BZip2CreateArchive::initialize(ZtSession* session, ZtArchiveContext* context, ZtStream* output,
                                    ZtArchiveOptions* options, u32 flags) {
    CreateArchive::initialize(session, context, output, options, flags | ZT_WRITER_OWN_NAMES);
}

ZtObject* BZip2CreateArchive::getInterface(u32 id) {
    if (id == ZT_CID_B_ZIP2_CREATE_ARCHIVE) return static_cast<ZtCreateArchive*>(this);
    return CreateArchive::getInterface(id);
}

void BZip2CreateArchive::reportBegin(ZtArchiveContext* context, ZtArchiveItem* item, u64 total) {
    if (isOuterWriter()) return;
    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (reporter && reporter->notifyProgressBegin(this, item, ZT_PROGRESS_ADD_ITEM, nullptr,
                                                  total) == ZT_ANSWER_CANCEL) {
        reportEnd(context, item, ZT_E_CANCEL);
        throw ZtException(ZT_E_CANCEL);
    }
}

void BZip2CreateArchive::reportEnd(ZtArchiveContext* context, ZtArchiveItem* item,
                                   u32 result) noexcept {
    if (!isOuterWriter()) ztEndAddProgress(this, context, item, result);
}

void BZip2CreateArchive::dropItem() noexcept {
    data_.reset();
    compress_.reset();
    ztEmptyOutput(output(), getArchiveFlags());
    try {
        if (ArchiveRootFolder* tree = root()) tree->removeItem(item_.get());
    } catch (...) {
    }
    item_.reset();
}

u32 BZip2CreateArchive::blockThreads() {
    u32 threads = BlockWorkers::usableThreads(BZip2CompressStream::kMaxThreads);
    if (auto* limits =
            ztGetInterface<ZtArchiveOptions3>(getArchiveOptions(), ZT_IID_ARCHIVE_OPTIONS3))
        threads = std::min(threads, limits->getThreadLimit());
    return threads;
}

ZtArchiveItem* BZip2CreateArchive::addItemBeginEx(ZtArchiveContext* context, ZtStat& stat,
                                                  ZtArchiveFolder*, ZtPtr<ZtStream>& dataStream,
                                                  ZtItemOptions* options, u32 addFlags) {
    if (!output()) throw ZtException(ZT_E_STREAM_CLOSED);
    if (item_) throw ZtException(ZT_E_SINGLE_ITEM);
    if (!options) options = getItemOptions();
    ZtPtr<BZip2ArchiveItem> item = BZip2ArchiveItem::create();
    item->setStat(stat, 0);
    item->setFlags(addFlags & 7, 15);
    // The file keeps no name: the tree holds the last component only.
    if (!stat.getName().isEmpty())
        item->setName(ztFileNameFindName(stat.getName().c_str(), stat.getName().getLength()));
    bool begun = false;
    try {
        if (!root()->insertItem(item.get(), 0)) throw ZtException(ZT_E_NO_OBJECT);
        item_ = item;
        reportBegin(context, item.get(), stat.getSize());
        begun = true;
        const u16 level = options ? options->getCompressMethod().getLevel() : 9;
        compress_ = BZip2CompressStream::create(output(), level, kBufferSize, blockThreads());
        ZtPtr<ProgressStream> progress =
            ProgressStream::create(isOuterWriter() ? nullptr : context, this);
        ZtPtr<ZtStream> translated = getTranslateStream(context, compress_.get(), options);
        progress->reset(translated.get(), item.get(), ZT_PROGRESS_COMPRESS, stat.getSize(),
                        nullptr);
        data_ = progress;
    } catch (const ZtException& e) {
        if (begun) reportEnd(context, item.get(), e.code);
        dropItem();
        abort(context);
        throw;
    }
    dataStream = data_;
    return item.get();
}

ZtArchiveItem* BZip2CreateArchive::addItemEx(ZtArchiveContext* context, ZtStat& stat,
                                             ZtArchiveFolder* folder, const wchar_t*,
                                             ZtStream* data, ZtItemOptions* options, u32 addFlags) {
    if (!output()) throw ZtException(ZT_E_STREAM_CLOSED);
    if (item_) throw ZtException(ZT_E_SINGLE_ITEM);
    ZtPtr<ZtStream> out;
    ZtArchiveItem* item = addItemBeginEx(context, stat, folder, out, options, addFlags);
    try {
        if (data) {
            if (!out) throw ZtException(ZT_E_NO_OBJECT);
            data->copyTo(out.get(), kAll, nullptr, nullptr);
        }
        addItemEnd(context, true);
    } catch (const ZtException& e) {
        if (item_) {
            reportEnd(context, item_.get(), e.code);
            dropItem();
        }
        abort(context);
        throw;
    }
    return item;
}

void BZip2CreateArchive::addItemEnd(ZtArchiveContext* context, bool success) {
    if (!item_ || !compress_) return;
    if (!output()) throw ZtException(ZT_E_STREAM_CLOSED);
    ZtPtr<ZtArchiveItemUpdate> item = item_;
    if (success) {
        try {
            // The translation between the caller and the compressor passes on what it holds when
            // closed; closing the progress stream ends only its report.
            if (data_) {
                ZtStream* translated = static_cast<ProgressStream*>(data_.get())->getInner();
                data_->close();
                if (translated && translated != compress_.get()) translated->close();
            }
            compress_->close();
        } catch (const ZtException& e) {
            reportEnd(context, item.get(), e.code);
            dropItem();
            throw;
        }
        item->setSize(compress_->getNormalBytes());
        item->setCompressSize(compress_->getCompressBytes());
        data_.reset();
        compress_.reset();
        reportEnd(context, item.get(), 0);
        return;
    }
    reportEnd(context, item.get(), kItemTakenBack);
    dropItem();
}

ZtArchiveItem* BZip2CreateArchive::addFolder(ZtArchiveContext*, ZtStat&, ZtArchiveFolder*,
                                             ZtItemOptions*) {
    if (!output()) throw ZtException(ZT_E_STREAM_CLOSED);
    return nullptr;
}

ZtArchiveItem* BZip2CreateArchive::copyExistingItem(ZtArchiveContext* context,
                                                    ZtExtractArchive* source, ZtArchiveItem* item,
                                                    ZtArchiveFolder*, ZtStat* stat,
                                                    ZtItemOptions* options) {
    if (!output()) throw ZtException(ZT_E_STREAM_CLOSED);
    if (!source || !item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (item_) throw ZtException(ZT_E_SINGLE_ITEM);
    if (!options) options = getItemOptions();
    ZtStat record;
    if (stat) {
        record = *stat;
        record.setUsageMask(stat->getUsageMask());
    } else {
        record.setUsageMask(0xFFFF);
        item->getStat(record, 0, nullptr);
    }
    const u16 optionFlags = options ? options->getOptionFlags() : 0;
    const bool bzip2Stream =
        source->getArchiveType() == ZT_ARCHIVE_BZIP2 && !(optionFlags & kNoRawCopyFromBZip2);
    const bool bzip2Entry = source->getArchiveType() == ZT_ARCHIVE_ZIP &&
                            item->getCompressMethodID() == ZT_COMPRESS_BZIP2 &&
                            !(optionFlags & kRecompress);
    ZtPtr<ZtStream> raw;
    bool zipEntry = false;
    // Stored bytes go on as they stand only for a file: a link's are its target or nothing, and
    // its copy is copyData's, as on every road.
    if ((bzip2Stream || bzip2Entry) && !isCopiedLink(context, source, item)) {
        if (bzip2Stream) {
            raw = source->extractStream(context, item, kStoredBytes);
        } else {
            raw = source->extractStream(context, item, kCompressedBytes);
            zipEntry = true;
        }
    }
    if (!raw) {
        // A hard link is its entry's data; a symbolic link no BZip2 file can hold.
        ZtPtr<ZtStream> data = copyData(context, source, item, record, 0);
        return addItemEx(context, record, nullptr, nullptr, data.get(), options, ZT_ITEM_UNCHANGED);
    }
    ZtPtr<BZip2ArchiveItem> copy = BZip2ArchiveItem::create();
    copy->setFlags(ZT_ITEM_UNCHANGED, 15);
    copy->setStat(record, 0);
    // A size only as far as it is known: a BZip2 source knows none before it was read.
    const u32 known = stat ? stat->getUsageMask() : item->getUsageMask();
    if (known & ZtStat::USE_SIZE) copy->setSize(record.getSize());
    copy->setCompressSize(item->getCompressSize());
    if (!record.getName().isEmpty())
        copy->setName(ztFileNameFindName(record.getName().c_str(), record.getName().getLength()));
    bool begun = false;
    try {
        if (!root()->insertItem(copy.get(), 0)) throw ZtException(ZT_E_NO_OBJECT);
        item_ = copy;
        reportBegin(context, copy.get(), copy->getSize());
        begun = true;
        ZtPtr<ProgressStream> progress =
            ProgressStream::create(isOuterWriter() ? nullptr : context, this);
        progress->reset(output(), copy.get(), ZT_PROGRESS_COPY_STORED, item->getCompressSize(),
                        nullptr);
        // The bytes go on as they stand, decoded on the way: a stream cut short or damaged
        // fails the copy with its extraction's code, as every copy the writers make fails.
        const ZtStoredCopy copied =
            ztCopyStoredChecked(raw.get(), progress.get(), [](ZtStream* in) {
                return ZtPtr<ZtStream>(
                    BZip2ExtractStream::create(in, BZip2ExtractArchive::kBufferSize));
            });
        // A ZIP entry's data decodes to its own length and CRC-32, as extracting it checks.
        if (zipEntry && (copied.decoded != item->getSize() || copied.crc32 != item->getCheckSum()))
            throw ZtException(ZT_E_DATA_CHECK);
        progress->close();
        copy->setCompressSize(copied.passed);
    } catch (const ZtException& e) {
        if (begun) reportEnd(context, copy.get(), e.code);
        dropItem();
        abort(context);
        throw;
    }
    reportEnd(context, copy.get(), 0);
    return copy.get();
}

void BZip2CreateArchive::abort(ZtArchiveContext*) {
    data_.reset();
    compress_.reset();
    deleteArchive();
}

ZtPtr<ZtExtractArchive> BZip2CreateArchive::save(ZtArchiveContext* context) {
    if (!output()) throw ZtException(ZT_E_STREAM_CLOSED);
    if (itemCount(ZT_QUERY_ALL, false) == 0) throw ZtException(ZT_E_WRITER_SAVE);
    addItemEnd(context, true);
    ZtStat stat;
    if (item_) {
        stat = fileStatusOf(item_.get());
        item_->setFlags(ZT_ITEM_UNCHANGED, ZT_ITEM_STATE_MASK);
    }
    ZtPtr<ZtStream> stream = makeExtractStream(context, item_ ? &stat : nullptr);
    if (!stream) return nullptr;
    ZtPtr<BZip2ExtractArchive> reader = BZip2ExtractArchive::create();
    reader->initialize(getSession(), getArchiveOptions(), getItemOptions(), stream.get(), root());
    if (ZtArchiveItem* first = reader->getItem(0, ZT_QUERY_ALL)) {
        if (auto* update = ztGetInterface<ZtArchiveItemUpdate>(first, ZT_IID_ARCHIVE_ITEM_UPDATE))
            SetBZip2ItemData(stream.get(), update);
    }
    return ZtPtr<ZtExtractArchive>(reader);
}
