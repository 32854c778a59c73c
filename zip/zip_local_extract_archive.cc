#include "zip/zip_local_extract_archive.h"

#include <cstring>

#include "api/progress_reporter.h"
#include "api/stream_factories.h"
#include "core/text_convert.h"
#include "core/zt_persist.h"
#include "engine/archive_folder_item.h"
#include "streams/filtered_stream.h"
#include "zip/extra_field.h"
#include "zip/zip_archive_item.h"
#include "zip/zip_extra_layouts.h"
#include "zip/zip_general_flags.h"
#include "zip/zip_multi_stream.h"

namespace {

constexpr u32 kLocalReaderLocalSignature = 0x04034B50;    // "PK\x03\x04"
constexpr u32 kLocalReaderCentralSignature = 0x02014B50;  // "PK\x01\x02"
constexpr u32 kLocalReaderEndSignature = 0x06054B50;      // "PK\x05\x06"
constexpr u32 kWalkBuffer = 0x8000;

// A split set as the walk reads it: each read from one segment alone. A set's stream reads on
// into the next segment within one read, and the walk's buffer would then hold the bytes of two
// segments under the position of the second: a header in the first one's part of it would be
// taken in the second segment, at the wrong place, and its entry read from there. Here a read
// stops at a segment's end and the next one starts the next segment; the set's own stream makes
// one transfer a read while this one stands over it.
class SegmentReads final : public FilteredStream {
public:
    explicit SegmentReads(ZipMultiStream* set) : FilteredStream(set), set_(set) {
        oneTransfer_ = set->getFlags() & MultiStream::FLAG_ONE_TRANSFER;
        set->setFlags(MultiStream::FLAG_ONE_TRANSFER, 0);
    }
    ~SegmentReads() override {
        if (!oneTransfer_) set_->setFlags(0, MultiStream::FLAG_ONE_TRANSFER);
    }
    SegmentReads(const SegmentReads&) = delete;
    SegmentReads& operator=(const SegmentReads&) = delete;

    u32 read(void* buffer, u32 length) override {
        for (;;) {
            const u32 got = inner()->read(buffer, length);
            if (got != 0 || length == 0) return got;
            // The segment ended: on into the next one, as the set's stream reads on.
            const u32 segment = inner()->getSegment();
            if (!(set_->getFlags() & MultiStream::FLAG_READ_PAST_COUNT) &&
                segment + 1 >= inner()->getSegmentCount())
                return 0;
            try {
                inner()->seek(0, ZT_SEEK_BEGIN, segment + 1);
            } catch (const ZtException& e) {
                if (e.code == ZT_E_SEGMENT_OPEN) return 0;
                throw;
            }
        }
    }
    u32 write(const void*, u32) override { throw ZtException(ZT_E_NOT_WRITABLE); }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override {
        ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
    }

private:
    ZtPtr<ZipMultiStream> set_;
    bool oneTransfer_ = false;
};

}  // namespace

ZtPtr<ZipLocalExtractArchive> ZipLocalExtractArchive::create(u32 flags) {
    return ZtPtr<ZipLocalExtractArchive>(ztNew<ZipLocalExtractArchive>(flags));
}

ZtObject* ZipLocalExtractArchive::getInterface(u32 id) {
    if (id == ZT_CID_ZIP_LOCAL_EXTRACT_ARCHIVE) return static_cast<ZtExtractArchive*>(this);
    return ZipExtractArchive::getInterface(id);
}

void ZipLocalExtractArchive::loadDirectory(ZtArchiveContext* context) {
    loadLocalDirectory(context);
}

bool ZipLocalExtractArchive::loadLocalDirectory(ZtArchiveContext* context) {
    if (!stream_) throw ZtException(ZT_E_BAD_ARGUMENT);
    root();  // 102 without a tree
    ZtArchiveContext* engine = ztEngineContextOf(context);
    ProgressReporter* reporter = ztProgressReporterOf(engine);
    loadResult_ = 0;
    directory_.restart();
    walked_.clear();
    centrals_.clear();
    // A split set reads on from segment to segment until the one with the last segment's name,
    // whatever count it knows.
    ZipMultiStream::readPastCount(stream_.get());
    ZtPtr<ZtStream> source = stream_;
    if (auto* set = ztGetInterface<ZipMultiStream>(stream_.get(), ZT_CID_ZIP_MULTI_STREAM))
        source = ZtPtr<ZtStream>(ztNew<SegmentReads>(set));
    ZtPtr<ZtStream> stream = ztCreateBufferedStream(source.get(), kWalkBuffer);
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    if (reporter && reporter->notifyProgressBegin(this, nullptr, ZT_PROGRESS_LOAD_DIRECTORY,
                                                  nullptr, 0) == ZT_E_CANCEL)
        throw ZtException(ZT_E_CANCEL);
    u32 code = 0;
    try {
        u8 window[4];
        u32 held = 0;
        // An archive ends with its end record: a walk that meets none after its last entry read
        // an archive cut short, whose lost entries no header tells of.
        bool ended = false;
        // The directory is the run of central headers that no local header or end record
        // follows but its own end record: the headers of an archive stored in an entry are
        // followed by the entries behind it, or by that archive's end record.
        bool afterEnd = false;
        // The disk the last end record says it is on, and the segment the walk met it in: a walk
        // that began in the set's last segment (its first one missing, or the last volume of a
        // spanned set taken for the whole set) read only the entries there.
        u32 endDisk = 0;
        u32 endSegment = 0;
        for (;;) {
            if (ztStreamReadFully(stream.get(), window + held, 4 - held) != 4 - held) break;
            held = 0;
            const u32 signature = ztGetLE32(window);
            if (signature == kLocalReaderCentralSignature) {
                if (afterEnd) centrals_.clear();
                afterEnd = false;
                loadCentral(engine, stream.get());
            } else if (signature == kLocalReaderLocalSignature) {
                ended = false;
                afterEnd = false;
                centrals_.clear();
                loadLocal(engine, stream.get());
            } else if (signature == kLocalReaderEndSignature) {
                ended = true;
                afterEnd = true;
                u8 disk[2];
                if (ztStreamReadFully(stream.get(), disk, 2) == 2) {
                    endDisk = ztGetLE16(disk);
                    endSegment = stream_->getSegment();
                }
            } else {
                // Resynchronise on a possible signature start at the window's end.
                if (window[1] == 'P' && window[2] == 'K' &&
                    (window[3] == 0x01 || window[3] == 0x03 || window[3] == 0x05)) {
                    held = 3;
                } else if (window[2] == 'P' && window[3] == 'K') {
                    held = 2;
                } else if (window[3] == 'P') {
                    held = 1;
                }
                std::memmove(window, window + 4 - held, held);
            }
        }
        // The set's stream reads on across segments again.
        stream.reset();
        source.reset();
        if (!ended) throw ZtException(ZT_E_TRUNCATED);
        if (endDisk != 0xFFFF && endDisk != endSegment) throw ZtException(ZT_E_TRUNCATED);
        centrals_.seal();
        if (const u32 joins = checkSplitSetJoins(engine, centrals_)) throw ZtException(joins);
    } catch (const ZtException& e) {
        if (e.code == ZT_E_CANCEL) {
            if (reporter)
                reporter->notifyProgressEnd(this, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                            ZT_E_CANCEL);
            throw;
        }
        code = e.code;
    } catch (...) {
        code = ZT_E_OTHER;
    }
    stream.reset();
    source.reset();
    walked_.clear();
    loadResult_ = code;
    if (code == 0) {
        // Central headers that took their local twins' places bring Info-ZIP fields and links,
        // resolved as when the directory is loaded.
        try {
            directory_.resolveInfoZip(stream_.get());
            directory_.markLinks();
        } catch (const ZtException& e) {
            if (e.code == ZT_E_CANCEL) throw;
            loadResult_ = code = e.code;
        }
    }
    if (reporter)
        reporter->notifyProgressEnd(this, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr, code);
    return root().itemCount(ZT_QUERY_ALL, false) != 0;
}

void ZipLocalExtractArchive::loadLocal(ZtArchiveContext* context, ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    const i64 position = stream->tell() - 4;
    const u32 segment = stream->getSegment();
    ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setStreamPosition(position > 0 ? static_cast<u64>(position) : 0, segment, 0);
    item->readLocalHeader(stream, ZipArchiveItem::kReadSignatureConsumed, ZT_CP_DOS);
    // A header whose sizes are in a data descriptor was written before its data: its CRC-32 and
    // sizes are none of the entry's, whatever they hold (a writer streaming onto a pipe puts the
    // uncompressed size there, the plain size as a stored encrypted entry's compressed size, and
    // traditional encryption's check in the CRC-32). As the one-pass walk does, the extraction
    // then delimits the data by the descriptor and takes them from there.
    const u64 compressed = item->getCompressSize();
    if (item->getGeneralFlags() & kZipFlagDescriptor) {
        item->setCompressSize(0);
        item->setSize(0);
        item->setCheckSum(0);
    }
    u32 result = 0;
    // addToTree reports a changed name (phase 28) and a refused one.
    if (addToTree(context, item.get(), ZT_ADD_RENAME, &result))
        walked_[{segment, item->getStreamOffset(0)}] = item;
    if (ProgressReporter* reporter = ztProgressReporterOf(context)) {
        ++itemsTaken_;
        if (reporter->notifyProgress(this, item.get(), ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                     itemsTaken_, 0) == ZT_E_CANCEL)
            throw ZtException(ZT_E_CANCEL);
    }
    if (createFlags_ & kSkipData) {
        u8 scratch[512];
        u64 left = compressed;
        while (left) {
            const u32 want = left < sizeof(scratch) ? static_cast<u32>(left) : sizeof(scratch);
            const u32 got = stream->read(scratch, want);
            if (got == 0) break;
            left -= got;
        }
    }
}

void ZipLocalExtractArchive::loadCentral(ZtArchiveContext* context, ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    const i64 position = stream->tell() - 4;
    const u32 segment = stream->getSegment();
    ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->readCentralHeader(stream, ZipArchiveItem::kReadSignatureConsumed, ZT_CP_DOS);
    // The signature fields: the handler takes the directory's signer and certificate store out
    // of the header, so that the entries' own signatures verify when they are extracted.
    ZipDS* signatures = getSignatureState();
    if (!signatures) throw ZtException(ZT_E_NO_OBJECT);
    signatures->parseItem(item.get());
    // The joins of a split set are checked against the directory, which starts at the first
    // central header of the run the walk meets last (see loadLocalDirectory).
    if (centrals_.isEmpty())
        centrals_.setDirectoryStart(segment, position > 0 ? static_cast<u64>(position) : 0);
    centrals_.add(item->getStreamSegment(0), item->getStreamOffset(0), centrals_.size(),
                  item->getCompressSize(), item->getGeneralFlags() & kZipFlagDescriptor,
                  item->getCheckSum(), item->getSize());
    auto walked = walked_.find({item->getStreamSegment(0), item->getStreamOffset(0)});
    // A central header that names its local header's entry differently is reported; the walk
    // keeps the local name, as it does for every entry it takes.
    if (walked != walked_.end() && walked->second->storedNameDiffers(*item)) {
        reportNameMismatch(context, walked->second.get(), ZtString(item->getName()));
        return;
    }
    ZtArchiveItem* found = root().findItem(item->getName(), ZT_QUERY_ALL | ZT_QUERY_NO_LINKS);
    if (!found) return;
    ZipArchiveItem* local = ZipArchiveItem::from(found);
    // Only the central header of that very local header takes its place.
    if (!local || local->getStreamOffset(0) != item->getStreamOffset(0) ||
        local->getStreamSegment(0) != item->getStreamSegment(0))
        return;
    if (ArchiveFolderItem* folder = ztArchiveFolderItemOf(found)) {
        // A folder keeps what lies below it; only its own entry changes.
        if (!(item->getFlags() & ZT_ITEM_FOLDER)) return;
        ZtString name(found->getName());
        item->setName(name.c_str());
        folder->setRealItem(item.get());
        return;
    }
    ArchiveFolder* parent = ztArchiveFolderOf(found->getParentFolder());
    if (!parent) parent = &root();
    ZtPtr<ZtArchiveItem> keep(found);
    parent->removeItem(found);
    if (root().addItem(item.get(), 0)) {
        if (item->getFlags() & ZT_ITEM_LINK) directory_.countLink();
        directory_.noteFields(item.get());
    } else {
        // The central header's name does not fit where the local one was: keep the local item.
        if (auto* update =
                ztGetInterface<ZtArchiveItemUpdate>(keep.get(), ZT_IID_ARCHIVE_ITEM_UPDATE))
            parent->insertItem(update, 0);
    }
}
