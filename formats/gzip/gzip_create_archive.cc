#include "formats/gzip/gzip_create_archive.h"

#include <exception>
#include <limits>

#include "api/progress_reporter.h"
#include "api/zt_extract_archive.h"
#include "compression/deflate_compress_stream.h"
#include "compression/deflate_extract_stream.h"
#include "formats/gzip/gzip_extract_archive.h"
#include "formats/gzip/gzip_member_stream.h"
#include "fs/file_name.h"
#include "streams/hash_stream.h"
#include "streams/pass_on_stream.h"
#include "streams/progress_stream.h"

namespace {

constexpr u64 kGzipCreateAll = std::numeric_limits<u64>::max();
constexpr u16 kGzipCreateCrc32 = 1;
// Option flags at or above this bit ask for more than a member's bytes as they stand.
constexpr u16 kRawCopyLimit = 0x7FF;

u32 codeOf(const ZtException& e) { return e.code; }

// Copies the stored bytes of a GZip file's first member from `data` (its first compressed byte
// on) to `out`, decoding them on the way: each member is checked against its trailer (length and
// CRC-32), and a member cut short or that fails its check throws the code its extraction would
// give (405, 1002) once what was read of it is written. Anything after the last trailer is copied
// as it stands. Answers the bytes written.
u64 copyCheckedMembers(ZtStream* data, ZtStream* out) {
    return ztCopyStoredChecked(
               data, out,
               [](ZtStream* passing) { return ZtPtr<ZtStream>(GZipMemberStream::create(passing)); })
        .passed;
}

// Copies a ZIP entry's Deflate data from `data` to `out` as it stands, decoding it on the way:
// data the decoder refuses fails the copy with its code, and data that decodes to other than the
// entry's length and CRC-32 with 1002, as extracting the entry does, once what was read is
// written. The member's trailer is the entry's CRC-32 and length: it would vouch for data that
// does not have them.
void copyCheckedDeflate(ZtStream* data, ZtStream* out, ZtArchiveItem* entry) {
    const ZtStoredCopy copied = ztCopyStoredChecked(data, out, [](ZtStream* passing) {
        return ZtPtr<ZtStream>(DeflateExtractStream::create(passing, ZT_COMPRESS_DEFLATE, false));
    });
    if (copied.decoded != entry->getSize() || copied.crc32 != entry->getCheckSum())
        throw ZtException(ZT_E_DATA_CHECK);
}

}  // namespace

ZtPtr<GZipCreateArchive> GZipCreateArchive::create() {
    return ZtPtr<GZipCreateArchive>(ztNew<GZipCreateArchive>());
}

GZipCreateArchive::GZipCreateArchive() = default;

GZipCreateArchive::~GZipCreateArchive() = default;

ZtObject* GZipCreateArchive::getInterface(u32 id) {
    if (id == ZT_CID_G_ZIP_CREATE_ARCHIVE) return static_cast<ZtCreateArchive*>(this);
    return CreateArchive::getInterface(id);
}

ZtStream* GZipCreateArchive::requireOutput() const {
    ZtStream* out = output();
    if (!out) throw ZtException(ZT_E_STREAM_CLOSED);
    return out;
}

void GZipCreateArchive::beginProgress(ZtArchiveContext* context, ZtArchiveItem* item, u64 total) {
    if (isOuterWriter()) return;
    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (reporter && reporter->notifyProgressBegin(asRoot(), item, ZT_PROGRESS_ADD_ITEM, nullptr,
                                                  total) == ZT_ANSWER_CANCEL) {
        throw ZtException(ZT_E_CANCEL);
    }
}

void GZipCreateArchive::endProgress(ZtArchiveContext* context, ZtArchiveItem* item,
                                    u32 result) noexcept {
    if (isOuterWriter()) return;
    try {
        if (ProgressReporter* reporter = ztProgressReporterOf(context)) {
            reporter->notifyProgressEnd(asRoot(), item, ZT_PROGRESS_ADD_ITEM, nullptr, result);
        }
    } catch (...) {
    }
}

void GZipCreateArchive::dropStreams() noexcept {
    if (progress_) {
        try {
            progress_->close();
        } catch (...) {
        }
    }
    progress_.reset();
    hash_.reset();
    compress_.reset();
}

ZtArchiveItem* GZipCreateArchive::addItemBeginEx(ZtArchiveContext* context, ZtStat& stat,
                                                 ZtArchiveFolder*, ZtPtr<ZtStream>& dataStream,
                                                 ZtItemOptions* options, u32 addFlags) {
    ZtStream* out = requireOutput();
    if (item_) throw ZtException(ZT_E_SINGLE_ITEM);
    if (!options) options = getItemOptions();
    if (!options) throw ZtException(ZT_E_NO_OBJECT);
    // A GZip member holds a file name, never a path.
    ZtString own(ztFileNameFindName(stat.getName().c_str(), ZT_ALL));
    stat.setName(own.c_str());

    ZtPtr<GZipArchiveItem> item = GZipArchiveItem::create();
    item->setFlags(addFlags & 0x7, ZT_ITEM_STATE_MASK);
    item->setStat(stat, 0);
    item->setOptions(options);
    root()->insertItem(item.get(), 0);
    item_ = item;
    bool begun = false;
    try {
        beginProgress(context, item.get(), item->getSize());
        begun = true;
        item->writeHeader(out, 0);
        const u16 level = options->getCompressMethod().getLevel();
        ZtPtr<DeflateCompressStream> compress =
            DeflateCompressStream::create(out, ZT_COMPRESS_DEFLATE, level);
        compress_ = compress;
        hash_ = HashStream::create(nullptr, compress.get(), kGzipCreateCrc32);
        progress_ = ProgressStream::create(isOuterWriter() ? nullptr : context, asRoot());
        ZtPtr<ZtStream> translated = getTranslateStream(context, hash_.get(), options);
        progress_->reset(translated.get(), item.get(), ZT_PROGRESS_COMPRESS, item->getSize(),
                         nullptr);
        dataStream = progress_.get();
    } catch (const ZtException& e) {
        root()->removeItem(item.get());
        item_.reset();
        if (begun) endProgress(context, nullptr, codeOf(e));
        dropStreams();
        abort(context);
        throw;
    } catch (...) {
        root()->removeItem(item.get());
        item_.reset();
        if (begun) endProgress(context, nullptr, ZT_RESULT_FOREIGN_EXCEPTION);
        dropStreams();
        abort(context);
        throw;
    }
    return item.get();
}

void GZipCreateArchive::addItemEnd(ZtArchiveContext* context, bool commit) {
    if (!item_ || !compress_) return;
    ZtStream* out = requireOutput();
    ZtPtr<GZipArchiveItem> item = item_;
    if (commit) {
        // The caller's stream first: its end-of-line layer may still hold bytes.
        if (progress_) progress_->close();
        auto* compress = static_cast<DeflateCompressStream*>(compress_.get());
        compress->close();
        item->setCheckSum(hash_->getCheckSum(kGzipCreateCrc32));
        item->setSize(compress->getNormalBytes());
        item->setCompressSize(compress->getCompressBytes());
        item->setUsageBits(ZT_ITEM_USE_COMPRESS_SIZE | ZtStat::USE_SIZE | ZT_ITEM_USE_CHECKSUM, 0);
        item->writeTrailer(out);
        dropStreams();
        endProgress(context, item.get(), 0);
        return;
    }
    // A drop leaves an empty output: the compressor's last bytes may still reach it while it goes
    // away, so the output is cut only afterwards.
    dropStreams();
    out->setSize(0);
    if (out->getStat(nullptr) & ZT_CAP_RANDOM) out->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    root()->removeItem(item.get());
    item_.reset();
    endProgress(context, nullptr, ZT_EXTRACT_ANSWER_STOP);
}

ZtArchiveItem* GZipCreateArchive::addItemEx(ZtArchiveContext* context, ZtStat& stat,
                                            ZtArchiveFolder* folder, const wchar_t*, ZtStream* data,
                                            ZtItemOptions* options, u32 addFlags) {
    requireOutput();
    if (item_) throw ZtException(ZT_E_SINGLE_ITEM);
    ZtPtr<ZtStream> stream;
    ZtArchiveItem* item = addItemBeginEx(context, stat, folder, stream, options, addFlags);
    if (item && data && stream) {
        std::exception_ptr failure;
        u32 code = 0;
        try {
            u64 read = 0;
            u64 written = 0;
            data->copyTo(stream.get(), kGzipCreateAll, &read, &written);
        } catch (const ZtException& e) {
            code = codeOf(e);
            failure = std::current_exception();
        } catch (...) {
            code = ZT_RESULT_FOREIGN_EXCEPTION;
            failure = std::current_exception();
        }
        if (failure) {
            ZtPtr<ZtArchiveItem> keep(item);
            dropStreams();
            endProgress(context, item, code);
            abort(context);
            std::rethrow_exception(failure);
        }
    }
    addItemEnd(context, true);
    return item;
}

ZtArchiveItem* GZipCreateArchive::addFolder(ZtArchiveContext*, ZtStat&, ZtArchiveFolder*,
                                            ZtItemOptions*) {
    requireOutput();
    return nullptr;
}

ZtArchiveItem* GZipCreateArchive::copyExistingItem(ZtArchiveContext* context,
                                                   ZtExtractArchive* source,
                                                   ZtArchiveItem* sourceItem,
                                                   ZtArchiveFolder* folder, ZtStat* stat,
                                                   ZtItemOptions* options) {
    ZtStream* out = requireOutput();
    if (!source || !sourceItem) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (item_) throw ZtException(ZT_E_SINGLE_ITEM);
    if (!options) options = getItemOptions();
    if (!options) throw ZtException(ZT_E_NO_OBJECT);

    ZtStat made;
    if (stat) {
        made.copy(*stat);
        made.setUsageMask(stat->getUsageMask());
    } else {
        made.setUsageMask(0xFFFF);
        sourceItem->getStat(made, 0, nullptr);
    }
    ZtString own(ztFileNameFindName(made.getName().c_str(), ZT_ALL));
    made.setName(own.c_str());

    const u32 sourceType = source->getArchiveType();
    const u16 optionFlags = options->getOptionFlags();
    const bool gzipMember = sourceType == ZT_ARCHIVE_GZIP && optionFlags <= kRawCopyLimit;
    const bool deflateEntry = sourceType == ZT_ARCHIVE_ZIP &&
                              sourceItem->getCompressMethodID() == ZT_COMPRESS_DEFLATE &&
                              !(optionFlags & ZT_IOPT_TAKE_COMPRESSION);
    ZtPtr<ZtStream> data;
    bool deflateCopy = false;
    // Stored bytes go on as they stand only for a file: a link's are its target or nothing, and
    // its copy is copyData's, as on every road.
    if ((gzipMember || deflateEntry) && !isCopiedLink(context, source, sourceItem)) {
        if (gzipMember) {
            data = source->extractStream(context, sourceItem, ZT_EXTRACT_RAW);
        } else {
            data = source->extractStream(context, sourceItem, 2);
            deflateCopy = true;
        }
    }
    if (!data) {
        // A hard link is its entry's data; a symbolic link no GZip file can hold.
        ZtPtr<ZtStream> decoded = copyData(context, source, sourceItem, made, 0);
        return addItemEx(context, made, folder, nullptr, decoded.get(), options, ZT_ADD_APPEND);
    }

    ZtPtr<GZipArchiveItem> item = GZipArchiveItem::create();
    item->setFlags(ZT_ITEM_UNCHANGED, ZT_ITEM_STATE_MASK);
    const u32 usage = sourceItem->getUsageMask();
    if (usage & ZT_ITEM_USE_CHECKSUM) {
        item->setCheckSum(sourceItem->getCheckSum());
        item->setUsageBits(ZT_ITEM_USE_CHECKSUM, 0);
    }
    if (usage & ZT_ITEM_USE_COMPRESS_SIZE) {
        item->setCompressSize(sourceItem->getCompressSize());
        item->setUsageBits(ZT_ITEM_USE_COMPRESS_SIZE, 0);
    }
    item->setStat(made, 0);
    root()->insertItem(item.get(), 0);
    item_ = item;
    bool begun = false;
    try {
        beginProgress(context, item.get(), sourceItem->getSize());
        begun = true;
        item->writeHeader(out, 0);
        ZtPtr<ProgressStream> progress =
            ProgressStream::create(isOuterWriter() ? nullptr : context, asRoot());
        progress->reset(out, item.get(), ZT_PROGRESS_COPY_STORED, item->getCompressSize(), nullptr);
        u64 written = 0;
        if (deflateCopy) {
            copyCheckedDeflate(data.get(), progress.get(), sourceItem);
        } else {
            // A member is never passed on cut short or failing its check, as the other writers
            // refuse the entries they copy.
            written = copyCheckedMembers(data.get(), progress.get());
        }
        progress->close();
        if (deflateCopy) {
            // The ZIP entry's own CRC-32 and size close the member: its data is copied as it is.
            item->writeTrailer(out);
        } else {
            item->setCompressSize(written >= GZipArchiveItem::kTrailerSize
                                      ? written - GZipArchiveItem::kTrailerSize
                                      : 0);
        }
        endProgress(context, item.get(), 0);
    } catch (const ZtException& e) {
        if (begun) endProgress(context, item.get(), codeOf(e));
        abort(context);
        throw;
    } catch (...) {
        if (begun) endProgress(context, item.get(), ZT_RESULT_FOREIGN_EXCEPTION);
        abort(context);
        throw;
    }
    return item.get();
}

void GZipCreateArchive::abort(ZtArchiveContext*) {
    // The compressor goes without finishing its data: nothing more is written for the item.
    progress_.reset();
    hash_.reset();
    compress_.reset();
    deleteArchive();
}

ZtPtr<ZtExtractArchive> GZipCreateArchive::save(ZtArchiveContext* context) {
    requireOutput();
    if (itemCount(ZT_QUERY_FOLDERS | ZT_QUERY_FILES, false) == 0) {
        throw ZtException(ZT_E_WRITER_SAVE);
    }
    // An item still open is finished with its trailer: a member without one would pass for whole
    // with a reader that cannot check it, and gzip refuses it.
    if (item_ && compress_) addItemEnd(context, true);
    // An output that only goes forward cannot be read back.
    if (getArchiveFlags() & ZT_WRITER_STREAM_MODE) {
        setArchiveFlags(getArchiveFlags() | ZT_WRITER_NO_REOPEN);
    }
    ZtStat stat;
    stat.setUsageMask(0);
    if (item_) {
        stat.setUsageMask(0xFFFF);
        item_->getStat(stat, 0, nullptr);
        item_->setFlags(ZT_ITEM_UNCHANGED, ZT_ITEM_STATE_MASK);
    }
    ZtPtr<ZtStream> stream = makeExtractStream(context, &stat);
    if (!stream) return nullptr;
    ZtPtr<GZipExtractArchive> reader = GZipExtractArchive::create();
    reader->initialize(getSession(), getArchiveOptions(), getItemOptions(), stream.get(), root());
    return ZtPtr<ZtExtractArchive>(reader.get());
}
