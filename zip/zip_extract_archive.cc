#include "zip/zip_extract_archive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "api/progress_reporter.h"
#include "api/stream_factories.h"
#include "api/zt_alt_stream.h"
#include "certificates/signature_list.h"
#include "certificates/zip_evidence_record.h"
#include "compression/bzip2_extract_stream.h"
#include "compression/deflate_extract_stream.h"
#include "compression/lzma_extract_stream.h"
#include "compression/norl_extract_stream.h"
#include "compression/norl_implode_extract_stream.h"
#include "compression/ppmd_extract_stream.h"
#include "compression/shrunk_extract_stream.h"
#include "compression/wav_pack_extract_stream.h"
#include "compression/zos_cmpsc_extract_stream.h"
#include "core/text_convert.h"
#include "core/zt_persist.h"
#include "core/zt_stat.h"
#include "engine/extract_archive_item_stream.h"
#include "streams/buffer_window_stream.h"
#include "streams/eol_translation_stream.h"
#include "streams/hash_stream.h"
#include "streams/memory_stream.h"
#include "streams/multi_stream.h"
#include "streams/pass_on_stream.h"
#include "streams/sink_stream.h"
#include "streams/sub_stream.h"
#include "streams/transform_stream_with_hash.h"
#include "streams/zip_data_sub_stream.h"
#include "zip/extra_field.h"
#include "zip/zip64_extra_field.h"
#include "zip/zip_archive_item.h"
#include "zip/zip_extra_layouts.h"
#include "zip/zip_general_flags.h"
#include "zip/zip_item_signatures.h"
#include "zip/zip_local_header.h"
#include "zip/zip_multi_stream.h"
#include "zip/zip_record_len_stream.h"

namespace {

constexpr u64 kExtractAll = std::numeric_limits<u64>::max();
constexpr u32 kEscape32 = 0xFFFFFFFFu;
// Window and buffer of a sequential archive stream.
constexpr u32 kSequentialWindow = 4096;
constexpr u32 kExtractDirectoryBuffer = 0x8000;
constexpr u32 kExtractCodecBuffer = 0x8000;

// The codes that end a directory load with an exception; every other one leaves the items read
// so far.
bool endsLoad(u32 code) {
    return code == ZT_E_CANCEL || (code >= 6 && code <= 11) || code == ZT_E_OTHER ||
           (code >= 500 && code <= 511) || code == ZT_E_ZIP_METHOD;
}

// How a stored name fares under the tree's trimming: whether it tries to leave the folder it is
// put in (a leading '/', or a ".." component), and whether nothing is left of it ("./", "/").
struct NameShape {
    bool escapes = false;
    bool empty = true;
};

NameShape shapeOf(const wchar_t* name) {
    NameShape shape;
    if (!name) return shape;
    if (*name == L'/') shape.escapes = true;
    const wchar_t* p = name;
    for (;;) {
        const wchar_t* end = p;
        while (*end && *end != L'/') ++end;
        const size_t length = static_cast<size_t>(end - p);
        if (length == 2 && p[0] == L'.' && p[1] == L'.') {
            shape.escapes = true;
        } else if (length > 0 && !(length == 1 && p[0] == L'.')) {
            shape.empty = false;
        }
        if (!*end) break;
        p = end + 1;
    }
    return shape;
}

// Counts the decoded bytes of an item on their way to the checks and the target, and stops a
// decoder that delivers more than the item's recorded size (codecs that push their output ignore
// the count they are asked for). Without translation below it, a target that takes fewer bytes
// than offered is a short write.
class DecodedCounter final : public FilteredStream {
public:
    DecodedCounter(ZtStream* inner, u64 limit, bool exact) noexcept
        : FilteredStream(inner), limit_(limit), exact_(exact) {}

    u32 read(void*, u32) override { throw ZtException(ZT_E_NOT_READABLE); }
    u32 write(const void* data, u32 length) override {
        if (length == 0) return 0;
        const u64 room = limit_ - count_;
        if (length > room) {
            pass(data, static_cast<u32>(room));
            overflow_ = true;
            throw ZtException(ZT_E_DATA_CHECK);
        }
        pass(data, length);
        return length;
    }
    ZtPtr<ZtStream> clone() override { return nullptr; }

    u64 count() const noexcept { return count_; }
    bool overflowed() const noexcept { return overflow_; }

private:
    void pass(const void* data, u32 length) {
        if (length == 0) return;
        const u32 taken = inner()->write(data, length);
        if (exact_ && taken != length) throw ZtException(ZT_E_SHORT_WRITE);
        count_ += length;
    }

    u64 limit_;
    bool exact_;
    u64 count_ = 0;
    bool overflow_ = false;
};

// The target of the decoded bytes of copyDecryptedChecked: it keeps nothing, and closing it
// passes on the stored bytes the decoder left unread. extractVerify closes its target once the
// decoder is done and before it reads the decrypting stream to its end for the authentication
// code or trailer, which would otherwise take those bytes without passing them on.
class PassRestOnClose final : public SinkStream {
public:
    explicit PassRestOnClose(PassOnStream* pass) noexcept : pass_(pass) {}
    void close() override {
        if (!pass_) return;
        ZtPtr<PassOnStream> pass = std::move(pass_);
        pass->copyTo(nullptr, kExtractAll, nullptr, nullptr);
    }

protected:
    u32 take(const void*, u32 length) override { return length; }

private:
    ZtPtr<PassOnStream> pass_;
};

}  // namespace

// ---- Object ------------------------------------------------------------------------------------

ZtPtr<ZipExtractArchive> ZipExtractArchive::create() {
    return ZtPtr<ZipExtractArchive>(ztNew<ZipExtractArchive>());
}

ZipExtractArchive::ZipExtractArchive() noexcept
    : decryptor_(*static_cast<ExtractArchive*>(this)),
      directory_(*this, decryptor_),
      sequential_(*this, directory_) {}

ZipExtractArchive::~ZipExtractArchive() = default;

ZtObject* ZipExtractArchive::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_ZIP_CENTRAL_END:
        case ZT_IID_ZIP_CENTRAL_END_COMPRESS: return directory_.end().getInterface(id);
        case ZT_IID_ZIP_CENTRAL_EXTRA_DATA:
            return static_cast<ZtZipCentralExtraData*>(&directory_.extraData());
        case ZT_CID_ZIP_EXTRACT_ARCHIVE:
        case ZT_IID_ZIP_EXTRACT_ARCHIVE:
        case ZT_IID_SIGNATURE_LIST:
        case ZT_IID_ZIP_EVIDENCE_RECORD_LIST: return static_cast<ZtExtractArchive*>(this);
        case ZT_IID_ZIP_EVIDENCE_RECORD: {
            ZipDS* state = getSignatureState();
            return state ? state->getInterface(id) : nullptr;
        }
        default: return ExtractArchive::getInterface(id);
    }
}

// ---- The directory signature ------------------------------------------------------------------

namespace {

ZipDS& requireState(ZipDS* state) {
    if (!state) throw ZtException(ZT_E_NO_OBJECT);
    return *state;
}

// The directory signer's hash algorithm; 0 when the directory names no signer.
u16 signerHashId(const ZipDS& state) {
    return (state.getFlags() & ZipDS::kSignerField) ? state.getCentralHashAlgorithm() : 0;
}

}  // namespace

u16 ZipExtractArchive::getAuthMethod() {
    return (requireState(getSignatureState()).getFlags() & ZipDS::kSignerField) ? 0x4 : 0;
}

bool ZipExtractArchive::getZtDSInfo(ZtCertificate** signer) {
    ZipDS& state = requireState(getSignatureState());
    if (signer) {
        *signer = state.getSigner();
        if (*signer) (*signer)->addRef();
    }
    return state.getFlags() & ZipDS::kVerified;
}

void ZipExtractArchive::reportZtDSStatus(ZtArchiveContext* context) {
    if (!context || !context->getInterface(ZT_CID_ARCHIVE_CONTEXT)) return;
    if (delegate_) delegate_->reportZtDSStatus(context);
    if (!signatureState_ || !(signatureState_->getFlags() & ZipDS::kSignerField)) return;
    signatureState_->reportCentralDS(context, this);
}

ZtPtr<ZtCertificateStore> ZipExtractArchive::getCertificateStore() {
    return ZtPtr<ZtCertificateStore>(requireState(getSignatureState()).getCertificateStore());
}

void ZipExtractArchive::addCertificate(ZtCertificate* certificate) {
    requireState(getSignatureState()).addCertificate(certificate);
}

ZtPtr<ZtStream> ZipExtractArchive::getArchiveStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                                    u32 kind) {
    if (delegate_) return delegate_->getArchiveStream(context, item, kind);
    if (!stream_) throw ZtException(ZT_E_NO_OBJECT);
    const ZipCentralDirEnd& end = directory_.end();
    const auto seekTo = [&](u64 offset, u32 segment, u32 code) {
        if (offset > static_cast<u64>(std::numeric_limits<i64>::max())) throw ZtException(code);
        stream_->seek(static_cast<i64>(offset), ZT_SEEK_BEGIN, segment);
        return stream_;
    };
    // An archive with items whose end records were never located (read by its local headers)
    // has no position to give; an empty one has its end record at offset 0.
    const auto unlocated = [&](u64 offset, u32 segment) {
        return offset == 0 && segment == 0 && ExtractArchive::itemCount(ZT_QUERY_ALL, false) != 0;
    };
    switch (kind) {
        case kStreamLocalHeader:
            if (!item) return seekTo(0, 0, ZT_E_ZIP_LOCAL_HEADER);
            return seekTo(item->getStreamOffset(0), item->getStreamSegment(0),
                          ZT_E_ZIP_LOCAL_HEADER);
        case kStreamCentralHeader: {
            const bool plain = !directory_.isMasked();
            const u64 offset = item ? item->getStreamOffset(ZipArchiveItem::kSecondaryPosition) : 0;
            if (item && plain) {
                seekTo(offset, item->getStreamSegment(ZipArchiveItem::kSecondaryPosition),
                       ZT_E_ZIP_CENTRAL_HEADER);
                return ztCreateBufferedStream(stream_.get(), kExtractDirectoryBuffer);
            }
            ZtPtr<ZtStream> directory =
                directory_.openDirectory(ztEngineContextOf(context), stream_.get());
            if (!item) return directory;
            // A masked directory is read through its decoder: its headers lie that far into it.
            u64 read = 0;
            ztStreamCopyTo(directory.get(), nullptr, offset, &read, nullptr);
            if (read != offset) throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
            return directory;
        }
        case kStreamEndRecords: {
            const u64 offset = end.getRecordPosition();
            const u32 segment = end.getRecordSegment();
            if (unlocated(offset, segment)) return nullptr;
            return seekTo(offset, segment, ZT_E_ZIP_END_RECORD);
        }
        case kStreamSignatureRecord: {
            ZipDS& state = requireState(signatureState_.get());
            u64 offset = state.getRecordPosition();
            u32 segment = state.getRecordSegment();
            if (offset == 0 && segment == 0) {
                offset = end.getRecordPosition();
                segment = end.getRecordSegment();
                if (unlocated(offset, segment)) return nullptr;
            }
            return seekTo(offset, segment, ZT_E_ZIP_END_RECORD);
        }
        default: return nullptr;
    }
}

ZtPtr<ZtCertificateStore> ZipExtractArchive::getRecipientList() {
    return ZtPtr<ZtCertificateStore>(requireState(getSignatureState()).getRecipientStore());
}

u32 ZipExtractArchive::addSignature(ZtCertificate*, u16, const u8*, u32) {
    return ZT_E_NOT_AVAILABLE;  // a loaded directory's signer cannot be changed here
}

u32 ZipExtractArchive::getSignatureCount() {
    return signerHashId(requireState(signatureState_.get())) ? 1 : 0;
}

ZtPtr<ZtCertificate> ZipExtractArchive::getSignature(u32, u16* hashAlg, u16* status) {
    ZipDS& state = requireState(getSignatureState());
    const u32 flags = state.getFlags();
    if (status) {
        *status = 0;
        u16 word = (flags & ZipDS::kVerified) ? 0x01 : 0x02;
        if (flags & ZipDS::kHashValid) word |= 0x08;
        if (flags & ZipDS::kHashRefused) word |= 0x10;
        if (!(flags & ZipDS::kRecordLoaded)) word |= 0x40;
        *status = word;
    }
    if (hashAlg) *hashAlg = signerHashId(state);
    return ZtPtr<ZtCertificate>(state.getSigner());
}

u32 ZipExtractArchive::getEvidenceRecordCount() {
    const u32 inner = delegate_ ? delegate_->getEvidenceRecordCount() : 0;
    return inner + (requireState(signatureState_.get()).getEvidenceRecord() ? 1 : 0);
}

ZtPtr<ZtZipEvidenceRecord> ZipExtractArchive::getEvidenceRecord(u32 index) {
    if (delegate_) {
        const u32 inner = delegate_->getEvidenceRecordCount();
        if (index < inner) return delegate_->getEvidenceRecord(index);
        index -= inner;
    }
    ZipDS& state = requireState(signatureState_.get());
    if (index != 0 || !state.getEvidenceRecord()) return nullptr;
    return ZtPtr<ZtZipEvidenceRecord>(state.getEvidenceRecord());
}

ZtPtr<ZtIterator> ZipExtractArchive::itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                                  u32 excludeMask) {
    if (delegate_) return delegate_->itemIterator(kindMask, recurse, sort, excludeMask);
    return ExtractArchive::itemIterator(kindMask, recurse, sort, excludeMask);
}

u32 ZipExtractArchive::itemCount(u32 kindMask, bool recurse) {
    if (delegate_) return delegate_->itemCount(kindMask, recurse);
    return ExtractArchive::itemCount(kindMask, recurse);
}

ZtArchiveItem* ZipExtractArchive::getItem(u32 index, u32 kindMask) {
    if (delegate_) return delegate_->getItem(index, kindMask);
    return ExtractArchive::getItem(index, kindMask);
}

ZtArchiveItem* ZipExtractArchive::findItem(const wchar_t* path, u32 flags) {
    if (delegate_) return delegate_->findItem(path, flags);
    return ExtractArchive::findItem(path, flags);
}

u32 ZipExtractArchive::getArchiveFlags() {
    if (delegate_) return delegate_->getArchiveFlags();
    u32 flags = ExtractArchive::getArchiveFlags();
    if (stream_ && stream_->getSegmentCount() >= 2) {
        flags |= ZT_ARCHIVE_SEGMENTED;
        auto* multi = ztGetInterface<MultiStream>(stream_.get(), ZT_CID_MULTI_STREAM);
        if (multi && (multi->getFlags() & 0x4)) flags |= ZT_ARCHIVE_SEGMENTED | kArchiveSpanned;
    }
    return flags;
}

u64 ZipExtractArchive::getCompressSize() {
    if (delegate_) return delegate_->getCompressSize();
    return ExtractArchive::getCompressSize();
}

u64 ZipExtractArchive::getSize() {
    if (delegate_) return delegate_->getSize();
    return ExtractArchive::getSize();
}

u32 ZipExtractArchive::getLoadResult() const noexcept {
    return delegate_ ? delegate_->getLoadResult() : loadResult_;
}

void ZipExtractArchive::closeStream() {
    // The inner archive's reader stays for browsing; only its stream goes.
    if (delegate_) delegate_->closeStream();
    sequential_.reset();
    ExtractArchive::closeStream();
}

void ZipExtractArchive::initialize(ZtSession* session, ZtArchiveOptions* archiveOptions,
                                   ZtItemOptions* itemOptions, ZtStream* stream,
                                   ArchiveRootFolder* root) {
    ExtractArchive::initialize(session, archiveOptions, itemOptions, stream, root);
    signatureState_ = ZipDS::create(session);
    if (stream) initializeStream(stream);
}

bool ZipExtractArchive::initializeStream(ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!(stream->getStat(nullptr) & ZT_CAP_RANDOM)) flags_ |= ZT_ARCHIVE_SEQUENTIAL;
    if (flags_ & ZT_ARCHIVE_SEQUENTIAL) {
        // Headers are peeked at and stepped back over; the window holds what that needs.
        ZtPtr<ZtStream> buffered = ztCreateBufferedStream(stream, kSequentialWindow);
        stream_ = BufferWindowStream::create(buffered.get(), kSequentialWindow);
    } else {
        stream_ = stream;
    }
    return true;
}

// ---- Loading the directory ----------------------------------------------------------------------

void ZipExtractArchive::loadDirectory(ZtArchiveContext* context) {
    loadDirectoryEx(context, nullptr);
}

bool ZipExtractArchive::loadDirectoryEx(ZtArchiveContext* context, const ZtDate* date) {
    if (!stream_) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtArchiveContext* engine = ztEngineContextOf(context);
    ProgressReporter* reporter = ztProgressReporterOf(engine);
    loadResult_ = 0;
    // A stream that cannot seek cannot be searched from its end: extractArchive reads it in
    // order and meets the directory last.
    if (flags_ & ZT_ARCHIVE_SEQUENTIAL) return false;
    // A split set's stream loads the end records from its last segment.
    if (!directory_.loadEndRecords(stream_.get())) return false;
    const ZipCentralDirEnd& end = directory_.end();

    const u32 needed = end.getVersionToExtract() & 0xFF;
    if (needed >= 66) {
        if (reporter)
            reporter->notifyProgressResult(this, nullptr, ZT_PROGRESS_VERSION_NEEDED, nullptr,
                                           needed);
        throw ZtException(ZT_E_ZIP_DIRECTORY_LOAD);
    }
    root().setComment(end.getComment().c_str());
    root().setSegmentCount(end.getSegment() + 1);

    const bool report = reporter && !inner_;
    if (report && reporter->notifyProgressBegin(this, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                                end.getItemCount()) == ZT_E_CANCEL)
        throw ZtException(ZT_E_CANCEL);
    u32 code = 0;
    try {
        directory_.load(engine, stream_.get(), date, signatureState_.get(), report);
        // A split set looks for its first segment under an ".exe" name only behind a stub.
        ZipMultiStream::noteSfx(stream_.get(), root().getSfxSize() != 0);
        openWrapped(engine, date);
        // A wrapped archive's signature is reported first, then this one's.
        if (report) reportZtDSStatus(engine);
        if (const u32 joins = checkSplitSetJoins(engine, directory_.spans()))
            throw ZtException(joins);
        if (report)
            reporter->notifyProgressEnd(this, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr, 0);
    } catch (const ZtException& e) {
        if (report)
            reporter->notifyProgressEnd(this, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr, e.code);
        if (e.code == ZT_E_CANCEL) throw;
        code = e.code;
    } catch (...) {
        if (report)
            reporter->notifyProgressEnd(this, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                        ZT_E_OTHER);
        code = ZT_E_OTHER;
    }
    if (endsLoad(code)) throw ZtException(code);
    loadResult_ = code;
    return true;
}

u32 ZipExtractArchive::checkSplitSetJoins(ZtArchiveContext* context, const ZipEntrySpans& spans) {
    brokenJoins_.clear();
    // A spanned set is checked as a split set is: its volumes are asked for once each, in their
    // order, and a volume grown or cut would otherwise pass its neighbour's bytes as an entry's.
    auto* multi = ztGetInterface<MultiStream>(stream_.get(), ZT_CID_MULTI_STREAM);
    if (!multi || multi->getSegmentCount() < 2) return 0;
    std::vector<ZipEntrySpans::Break> breaks;
    const u32 code = spans.checkJoins(stream_.get(), &breaks);
    if (breaks.empty()) return code;
    for (const ZipEntrySpans::Break& broken : breaks)
        brokenJoins_.emplace(std::make_pair(broken.segment, broken.offset), broken.code);
    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (!reporter) return code;
    ZtPtr<ZtIterator> it = root().itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    if (!it) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* entry = it->next()) {
        ZipArchiveItem* zip = ZipArchiveItem::from(entry);
        if (!zip) continue;
        auto broken = brokenJoins_.find({zip->getStreamSegment(0), zip->getStreamOffset(0)});
        if (broken == brokenJoins_.end()) continue;
        if (reporter->notifyProgressResult(this, zip, ZT_PROGRESS_ENTRY_REFUSED, zip->getName(),
                                           broken->second) == ZT_E_CANCEL)
            throw ZtException(ZT_E_CANCEL);
    }
    return code;
}

ZtArchiveItem* ZipExtractArchive::addToTree(ZtArchiveContext* context, ZipArchiveItem* item,
                                            u32 addFlags, u32* result) {
    ZtString stored(item->getName() ? item->getName() : L"");
    const NameShape shape = shapeOf(stored.c_str());
    // A folder entry that names the archive's own top ("./", written by some archivers) adds
    // nothing; a file keeps a made-up name.
    const bool folder = (item->getFlags() & ZT_ITEM_FOLDER) || stored.endsWith(L'/');
    ZtArchiveItem* placed = root().addItem(item, addFlags | (folder ? ZT_ADD_DROP_EMPTY : 0));
    reportRenamedFolders(context);
    u32 code = 0;
    if (!placed) {
        if (!(folder && shape.empty)) code = ZT_E_SINGLE_ITEM;
    } else {
        if (shape.escapes) item->setFlags(ZT_ITEM_NAME_CHANGED, 0);
        if ((item->getFlags() & ZT_ITEM_NAME_CHANGED) && !renameToldBefore(placed))
            code = ZT_E_CANNOT_EDIT;
    }
    if (result) *result = code;
    ProgressReporter* reporter = code ? ztProgressReporterOf(context) : nullptr;
    if (reporter && reporter->notifyProgressResult(this, item, ZT_PROGRESS_ENTRY_REFUSED,
                                                   stored.c_str(), code) == ZT_E_CANCEL)
        throw ZtException(ZT_E_CANCEL);
    return placed;
}

void ZipExtractArchive::openWrapped(ZtArchiveContext* context, const ZtDate* date) {
    // An archive can carry another one as its single stored item "data", marked by field 0x0020.
    if (!(directory_.getFlags() & ZipDirectoryLoader::kWrapped) ||
        directory_.end().getItemCount() != 1)
        return;
    if (nesting_ >= kMaxNesting) return;
    ZtArchiveItem* data = root().findItem(L"data", ZT_QUERY_FILES);
    ZipArchiveItem* zip = ZipArchiveItem::from(data);
    if (!zip || zip->getMethodID() != 0) return;
    ZtPtr<ZtStream> inner = extractStream(context, data, 14);
    if (!inner) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ZipExtractArchive> reader = create();
    reader->inner_ = true;
    reader->nesting_ = nesting_ + 1;
    reader->initialize(session_.get(), archiveOptions_.get(), itemOptions_.get(), nullptr, nullptr);
    reader->initializeStream(inner.get());
    // An inner stream without an archive leaves the item as it is.
    if (reader->loadDirectoryEx(context, date)) delegate_ = reader;
}

// ---- Item data ----------------------------------------------------------------------------------

void ZipExtractArchive::reportNameMismatch(ZtArchiveContext* context, ZipArchiveItem* item,
                                           const ZtString& lost) {
    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (reporter &&
        reporter->notifyProgressResult(this, item, ZT_PROGRESS_ENTRY_REFUSED, lost.c_str(),
                                       ZT_E_ZIP_LOCAL_HEADER) == ZT_E_CANCEL)
        throw ZtException(ZT_E_CANCEL);
}

void ZipExtractArchive::enterLocalHeader(ZtArchiveContext* context, ZtStream* stream,
                                         ZipArchiveItem* item, bool stored) {
    const u64 offset = item->getStreamOffset(0);
    const u32 segment = item->getStreamSegment(0);
    u64 limit = kExtractAll;
    if (!directory_.spans().limit(
            segment, offset, item->getStreamOffset(ZipArchiveItem::kSecondaryPosition), &limit))
        throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
    // The set's segments do not join at this entry: its bytes would be another's.
    auto broken = brokenJoins_.find({segment, offset});
    if (broken != brokenJoins_.end()) throw ZtException(broken->second);
    if (offset > static_cast<u64>(std::numeric_limits<i64>::max()))
        throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
    stream->seek(static_cast<i64>(offset), ZT_SEEK_BEGIN, segment);
    ZipLocalHeader header;
    header.read(stream, false);
    const u16 flags = item->getGeneralFlags();
    if ((header.generalFlags ^ flags) & (kZipFlagEncrypted | kZipFlagStrong | kZipFlagPatched))
        throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
    localZip64_ = header.hasZip64Field();
    if (!(header.generalFlags & kZipFlagMasked)) {
        // The local header must describe the same data as the central one: a reader that
        // trusted either alone could be made to decode something else than was listed.
        if (header.method != item->getMethodID()) throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
        if (!(header.generalFlags & kZipFlagDescriptor)) {
            u64 size = header.size;
            u64 compressed = header.compressedSize;
            u32 fieldSize = 0;
            if (const u8* field =
                    ztGetExtraFieldData(ZipZip64ExtraField::kId, fieldSize, header.extraBytes,
                                        header.extraLength, ZT_EXTRA_WIDTH_HEADER))
                ZipZip64ExtraField::resolve(field, fieldSize, size, compressed, nullptr, nullptr);
            if (size != item->getSize() || compressed != item->getCompressSize() ||
                header.crc32 != item->getCheckSum())
                throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
        }
    }
    // The data must end before the next entry's header (or the directory).
    const u64 dataStart = offset + header.headerSize(0);
    if (limit != kExtractAll && (dataStart > limit || item->getCompressSize() > limit - dataStart))
        throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
    // A masked header hides its name behind a number.
    if (!(header.generalFlags & kZipFlagMasked) &&
        item->storedNameDiffers(header.nameBytes, header.nameLength)) {
        if (stored) throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
        reportNameMismatch(
            context, item,
            item->decodeName(header.nameBytes, header.nameLength, header.generalFlags));
    }
}

ZtPtr<ZtStream> ZipExtractArchive::extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                                 u32 extractFlags) {
    if (delegate_) return delegate_->extractStream(context, item, extractFlags);
    ZtArchiveContext* engine = ztEngineContextOf(context);
    ZtPtr<ZtStream> archive = archiveStreamFor(context);
    if (!item) {
        if (extractFlags == ZT_EXTRACT_RAW) return archive;
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    ZipArchiveItem* zip = ZipArchiveItem::from(item);
    if (!zip) throw ZtException(ZT_E_BAD_ARGUMENT);
    // A folder has no data to read, save one met in one pass whose data runs up to a data
    // descriptor (writers that stream every entry give each folder an empty Deflate block): that
    // is read and checked as a file's, and the walk goes on behind its descriptor. An encrypted
    // one is only stepped over to its descriptor: a folder holds nothing to ask a passphrase for.
    if ((zip->getFlags() & ZT_ITEM_FOLDER) &&
        !((flags_ & ZT_ARCHIVE_SEQUENTIAL) && (zip->getGeneralFlags() & kZipFlagDescriptor) &&
          !(zip->getFlags() & ZT_ITEM_ENCRYPTED)))
        return nullptr;
    if (!(extractFlags & ZT_EXTRACT_RAW)) {
        const u32 needed = zip->getVersionToExtract() & 0xFF;
        if (needed >= 66) {
            if (ProgressReporter* reporter = ztProgressReporterOf(engine))
                reporter->notifyProgressResult(this, item, ZT_PROGRESS_VERSION_NEEDED, nullptr,
                                               needed);
            return nullptr;
        }
    }
    if (!archive) throw ZtException(ZT_E_NO_OBJECT);
    ZipMultiStream::takeListener(archive.get(), context);

    const u16 generalFlags = zip->getGeneralFlags();
    const bool descriptor = generalFlags & kZipFlagDescriptor;
    const u64 compressed = zip->getCompressSize();
    ZtPtr<ZtStream> data;
    if (flags_ & ZT_ARCHIVE_SEQUENTIAL) {
        // The archive stream stands at the entry's data.
        if (descriptor) {
            const bool zip64 = sequential_.zip64For(zip, compressed == kEscape32);
            data = sequential_.window(archive.get(), zip, zip64);
        } else {
            data = ztCreateSubStream(archive.get(), compressed);
        }
    } else {
        enterLocalHeader(engine, archive.get(), zip, !(extractFlags & 0x4));
        // An entry taken from its local header alone (the local-header reader) knows its sizes
        // only from the descriptor behind its data.
        if (descriptor && compressed == 0 && zip->getSize() == 0 && zip->getCheckSum() == 0)
            data = sequential_.window(archive.get(), zip, localZip64_);
        else
            data = ztCreateSubStream(archive.get(), compressed);
    }

    const bool encrypted = zip->getFlags() & ZT_ITEM_ENCRYPTED;
    ZtPtr<ZtStream> outer;
    ZtPtr<ZtStream> inner;
    ZtPtr<ZtArchiveContext> ownContext;
    auto decryptContext = [&]() -> ZtArchiveContext* {
        if (engine) return engine;
        ownContext = ztCreateArchiveContext(session_.get());
        return ownContext.get();
    };
    if (extractFlags & ZT_EXTRACT_RAW) {
        outer = data;
    } else if (extractFlags & 0x4) {
        if (encrypted) {
            inner = getDecryptStream(decryptContext(), data.get(), zip);
            if (!inner) return nullptr;
            outer = getDecompressStream(engine, inner.get(), zip, extractFlags);
        } else {
            outer = getDecompressStream(engine, data.get(), zip, extractFlags);
        }
    } else if (extractFlags & 0x2) {
        if (encrypted) {
            inner = getDecryptStream(decryptContext(), data.get(), zip);
            outer = inner;
        } else {
            outer = data;
        }
    }
    return ExtractArchiveItemStream::create(outer.get(), item, extractFlags, archive.get(),
                                            inner.get(), nullptr);
}

ZtPtr<ZtStream> ZipExtractArchive::getDecompressStream(ZtArchiveContext* context, ZtStream* data,
                                                       ZtArchiveItem* item, u32 extractFlags) {
    (void)context;
    if (!data || !item) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZipArchiveItem* zip = ZipArchiveItem::from(item);
    if (!zip) throw ZtException(ZT_E_BAD_ARGUMENT);
    // An entry with a data descriptor read from its local header does not know its size yet.
    const bool sizeUnknown = (zip->getGeneralFlags() & kZipFlagDescriptor) && zip->getSize() == 0 &&
                             (zip->getCompressSize() == 0 || (flags_ & ZT_ARCHIVE_SEQUENTIAL));
    const u64 size = sizeUnknown ? kExtractAll : zip->getSize();
    // An AES entry names its real method in its AES field.
    const u32 method = zip->getCompressMethodID();
    switch (method) {
        case 0: return ZtPtr<ZtStream>(data);
        case 1: return ShrunkExtractStream::create(data);
        case 6:
            return NorlImplodeExtractStream::create(data, ZT_COMPRESS_IMPLODE,
                                                    zip->getGeneralFlags(), size);
        case 8:
        case 9:
            // With its sizes known, a plain entry of moderate size decodes in one step in memory.
            if (!sizeUnknown && !zip->isEncrypted())
                return DeflateExtractStream::createSized(
                    data, static_cast<ZT_COMPRESS_METHOD>(method), zip->getCompressSize(), size);
            return DeflateExtractStream::create(data, static_cast<ZT_COMPRESS_METHOD>(method),
                                                false);
        case 10:
            if (extractFlags & 0x10) {
                if (ZtPtr<ZtStream> records =
                        NorlExtractStream::create(data, ZT_COMPRESS_NORL_IMPLODE, 0x8000))
                    return records;
            }
            return NorlImplodeExtractStream::create(data, ZT_COMPRESS_NORL_IMPLODE, 0);
        case 12:
            return ztCreateCompressStreamEx(session_.get(), data, false, ZT_COMPRESS_BZIP2, 0, 0,
                                            kExtractCodecBuffer);
        case 14: return LZMAExtractStream::create(data, size);
        case 16: return ZOS_CMPSCExtractStream::create(data, size);
        // The WavPack library asks for the compressed length (0: unknown).
        case 97:
            return WavPackExtractStream::create(
                data, sizeUnknown ? 0 : std::min<u64>(zip->getCompressSize(), 0xFFFFFFFFu));
        case 98: return PPMdExtractStream::create(data, size);
        default: throw ZtException(ZT_E_ZIP_METHOD);
    }
}

u64 ZipExtractArchive::extractToStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                       ZtStream* target, u32 extractFlags) {
    if (delegate_) return delegate_->extractToStream(context, item, target, extractFlags);
    return ExtractArchive::extractToStream(context, item, target, extractFlags);
}

u64 ZipExtractArchive::extractVerify(ZtArchiveContext* context, ZtArchiveItem* item,
                                     ZtStream* source, ZtStream* target) {
    if (delegate_) return delegate_->extractVerify(context, item, source, target);
    ZipArchiveItem* zip = ZipArchiveItem::from(item);
    if (!zip) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtArchiveContext* engine = ztEngineContextOf(context);
    ProgressReporter* reporter = ztProgressReporterOf(engine);
    u32 extractFlags = 0;
    if (auto* itemStream =
            ztGetInterface<ExtractArchiveItemStream>(source, ZT_CID_EXTRACT_ARCHIVE_ITEM_STREAM))
        extractFlags = itemStream->getExtractFlags();
    // The decrypting stream the item stream keeps gives the strong-encryption trailer result
    // (ZipEntryDecryptor::trailerResult).
    const bool raw = extractFlags & ZT_EXTRACT_RAW;

    ZtPtr<ZtStream> output(target);
    const u32 mode = (extractFlags & ZT_EXTRACT_EOL_MASK) >> ZT_EXTRACT_EOL_SHIFT;
    if (target && mode) {
        const u32 host = zip->getVersionCreatedBy() >> 8;
        if ((zip->getInternalAttributes() & 0x0002) && (host == 11 || host == 18)) {
            output = ZipRecordLenStream::create(target, mode);
        } else {
            output = EOLTranslationStream::create(target, static_cast<ZT_EOL>(mode),
                                                  (zip->getFlags() & ZT_ITEM_TEXT) ? 0 : 0x2000);
        }
    }
    ZtSession* session = engine ? engine->getSession().get() : session_.get();
    ZtPtr<HashStream> hash = HashStream::create(session, output.get(), 0);
    const bool crcValid = !raw && zip->isCRC32Valid();
    if (crcValid) hash->createHash(1);
    // Each item signature field (0x0015) adds its digest to `hash`; the item's signatures are
    // verified below.
    const u32 signatures = raw || !signatureState_
                               ? 0
                               : ZipItemSignatures::count(zip->getExtraData(), zip->getExtraSize());
    for (u32 i = 0; i < signatures; ++i) {
        ZipSignatureRecord record;
        if (!ZipItemSignatures::record(zip->getExtraData(), zip->getExtraSize(), i, record) ||
            !ztIsValidHashAlg(session, record.hashAlgorithm))
            continue;
        try {
            hash->createHash(record.hashAlgorithm);
        } catch (const ZtException& e) {
            if (e.code == ZT_E_CANCEL) throw;
        }
    }

    const u16 generalFlags = zip->getGeneralFlags();
    const bool descriptor = generalFlags & kZipFlagDescriptor;
    const bool delimited = sequential_.isDelimited(zip);  // by its descriptor
    u64 length = zip->getSize();
    if (raw || delimited) {
        length = kExtractAll;
    } else if (length == 0 &&
               (descriptor || ((generalFlags & kZipFlagMasked) && zip->getCompressSize() != 0 &&
                               zip->getMethodID() != 0))) {
        length = kExtractAll;
    }
    // A known size bounds the copy; the decoder must deliver exactly that much.
    ZtPtr<DecodedCounter> counter(
        ztNew<DecodedCounter>(hash.get(), length, !target || output.get() == target));
    bool overflow = false;
    try {
        if (source) source->copyTo(counter.get(), length, nullptr, nullptr);
    } catch (const ZtException& e) {
        overflow = counter->overflowed() && e.code == ZT_E_DATA_CHECK;
        if (!overflow) {
            try {
                if (output) output->close();
            } catch (...) {
            }
            throw;
        }
    } catch (...) {
        try {
            if (output) output->close();
        } catch (...) {
        }
        throw;
    }
    if (output) output->close();
    const u64 read = counter->count();

    u32 result = 0;
    // The strong-encryption MAC trailer, read before a data descriptor that follows it.
    const u32 trailer =
        source && !raw ? ZipEntryDecryptor::trailerResult(source) : ZipEntryDecryptor::kNoTrailer;
    if (source && !raw) {
        // An AES entry's authentication code, read before a data descriptor that follows it.
        const u32 authentication = ZipEntryDecryptor::authenticationResult(source, zip);
        bool sizeKnown = !(descriptor && length == kExtractAll);
        if (descriptor) {
            ZtPtr<ZtStream> archive = archiveStreamFor(context);
            if (delimited) {
                if (!sequential_.finish(archive.get(), zip))
                    throw ZtException(ZT_E_ZIP_NEXT_HEADER);
                sizeKnown = true;
            } else if (zip->getCheckSum() == 0 && crcValid && archive) {
                // (An AE-2 entry stores no CRC-32 by design: its authentication code stands in.)
                if (zip->readDataDescriptor(archive.get(), zip->getSize() >= kEscape32, nullptr) !=
                    0)
                    sizeKnown = true;
            }
        }
        if (overflow) result = ZT_E_DATA_CHECK;
        if (crcValid && zip->getCheckSum() != hash->getCheckSum(1)) result = ZT_E_DATA_CHECK;
        // The decoded bytes must be exactly the size recorded: fewer and the data ended early
        // (or lies about its size), which a checksum made for the short data would not show.
        if (result == 0 && sizeKnown && read != zip->getSize()) result = ZT_E_DATA_CHECK;
        // Data that fails its authentication code is reported as such, whatever its CRC-32.
        if (authentication != 0) result = authentication;
    }
    if (reporter && !raw)
        reporter->notifyProgressResult(this, item, ZT_PROGRESS_VERIFY_CRC, nullptr, result);
    // Strong encryption's MAC trailer: data that fails it is never passed off as good.
    if (trailer != ZipEntryDecryptor::kNoTrailer) {
        if (reporter)
            reporter->notifyProgressResult(this, item, ZT_PROGRESS_AUTHENTICATION, nullptr,
                                           trailer);
        if (result == 0) result = trailer;
    }
    if (signatures) signatureState_->verifyItemDS(engine, this, zip, hash.get());
    if (result) throw ZtException(result);
    return read;
}

u64 ZipExtractArchive::copyDecryptedChecked(ZtArchiveContext* context, ZtArchiveItem* item,
                                            ZtStream* target) {
    if (delegate_) return delegate_->copyDecryptedChecked(context, item, target);
    if (!item || !target || !ZipArchiveItem::from(item)) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtStream> stored = extractStream(context, item, 0x2);
    if (!stored) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<PassOnStream> pass = PassOnStream::create(stored.get(), target);
    ZtPtr<ZtStream> decoded = getDecompressStream(ztEngineContextOf(context), pass.get(), item, 0);
    // The item stream extractVerify reads, as an extraction's: the decoder on top, the
    // decrypting stream second (its authentication code or trailer).
    auto* storedItem =
        ztGetInterface<ExtractArchiveItemStream>(stored.get(), ZT_CID_EXTRACT_ARCHIVE_ITEM_STREAM);
    ZtPtr<ExtractArchiveItemStream> checked = ExtractArchiveItemStream::create(
        decoded.get(), item, 0x6 | ZT_EXTRACT_COPY, stored.get(),
        storedItem ? storedItem->getKeptStream2() : nullptr, nullptr);
    ZtPtr<PassRestOnClose> sink(ztNew<PassRestOnClose>(pass.get()));
    extractVerify(context, item, checked.get(), sink.get());
    sink->close();
    return pass->passed();
}

// ---- Sequential reading -------------------------------------------------------------------------

u32 ZipExtractArchive::extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                                      u32 extractFlags) {
    if (delegate_) return delegate_->extractArchive(context, callback, user, extractFlags);
    if (!(flags_ & ZT_ARCHIVE_SEQUENTIAL))
        return ExtractArchive::extractArchive(context, callback, user, extractFlags);
    if (!callback) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtStream> stream = archiveStreamFor(context);
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    loadResult_ = 0;
    const u32 count = sequential_.walk(context, stream.get(), callback, user, extractFlags);
    // The walk read the archive's directory, if it reached it: what it found wrong is the load
    // result, which fails the extraction once the items are out.
    loadResult_ = sequential_.damage();
    return count;
}
