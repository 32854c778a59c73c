#include "zip/zip_extract_archive.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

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

constexpr u32 kLocalSignature = 0x04034B50;      // "PK\x03\x04"
constexpr u32 kCentralSignature = 0x02014B50;    // "PK\x01\x02"
constexpr u32 kEndSignature = 0x06054B50;        // "PK\x05\x06"
constexpr u32 kZip64EndSignature = 0x06064B50;   // "PK\x06\x06"
constexpr u32 kExtraDataSignature = 0x08064B50;  // "PK\x06\x08"

constexpr u64 kAll = std::numeric_limits<u64>::max();
constexpr u32 kEscape32 = 0xFFFFFFFFu;
// The most bytes the scan for a misplaced first central header steps over.
constexpr u64 kGarbageLimit = 0x100000;
// Window and buffer of a sequential archive stream.
constexpr u32 kSequentialWindow = 4096;
constexpr u32 kDirectoryBuffer = 0x8000;
constexpr u32 kCodecBuffer = 0x8000;

// The codes that end a directory load with an exception; every other one leaves the items read
// so far.
bool endsLoad(u32 code) {
    return code == ZT_E_CANCEL || (code >= 6 && code <= 11) || code == ZT_E_OTHER ||
           (code >= 500 && code <= 511) || code == ZT_E_ZIP_METHOD;
}

// The stream's size, or all ones when it does not tell.
u64 streamSize(ZtStream* stream) {
    ZtStat stat;
    stat.setUsageMask(ZtStat::USE_SIZE);
    stream->getStat(&stat);
    return (stat.getUsageMask() & ZtStat::USE_SIZE) ? stat.getSize() : kAll;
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

// The write end of a compressed directory's copy in memory: it grows as bytes arrive (never
// beyond `limit`, later bytes are counted and dropped) and then becomes a memory stream.
class DirectoryCopy final : public ZtObjectImpl<ZtStream> {
public:
    explicit DirectoryCopy(u32 limit) noexcept : limit_(limit) {}
    ~DirectoryCopy() override { std::free(block_); }

    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_STREAM ? static_cast<ZtStream*>(this) : nullptr;
    }
    u32 read(void*, u32) override { throw ZtException(ZT_E_NOT_READABLE); }
    u32 write(const void* data, u32 length) override {
        if (!data && length) throw ZtException(ZT_E_BAD_ARGUMENT);
        const u64 room = limit_ - size_;
        const u32 keep = static_cast<u32>(std::min<u64>(length, room));
        if (keep) {
            if (size_ + keep > capacity_) grow(size_ + keep);
            std::memcpy(block_ + size_, data, keep);
            size_ += keep;
        }
        total_ += length;
        return length;
    }
    void flush() override {}
    i64 seek(i64, ZT_SEEK_DIR, u32) override { return static_cast<i64>(total_); }
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override {}
    bool setSize(u64) override { return false; }
    u32 getStat(ZtStat* stat) override {
        if (stat) stat->setUsageMask(0);
        return ZT_CAP_WRITE;
    }
    bool reserve(u32, u32) override { return false; }
    void copyTo(ZtStream*, u64, u64* read, u64* written) override {
        if (read) *read = 0;
        if (written) *written = 0;
    }

    u64 total() const noexcept { return total_; }
    // The bytes kept, as a memory stream that owns them.
    ZtPtr<ZtStream> detach() {
        if (size_ == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
        ZtPtr<ZtStream> stream(ztNew<MemoryStream>(block_, size_, true));
        block_ = nullptr;
        size_ = capacity_ = 0;
        return stream;
    }

private:
    void grow(u64 needed) {
        u64 next = std::max<u64>(capacity_ ? capacity_ * 2 : 0x10000, needed);
        next = std::min<u64>(next, limit_);
        u8* block = static_cast<u8*>(std::realloc(block_, static_cast<size_t>(next)));
        if (!block) throw ZtException(ZT_E_OUT_OF_MEMORY);
        block_ = block;
        capacity_ = static_cast<u32>(next);
    }

    u8* block_ = nullptr;
    u32 size_ = 0;
    u32 capacity_ = 0;
    u32 limit_;
    u64 total_ = 0;
};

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

// Whether a local header's extra block holds a Zip64 field: its data descriptor then has 8-byte
// sizes.
bool hasZip64Field(const ZipLocalHeader& header) {
    u32 size = 0;
    return header.compressedSize == kEscape32 || header.size == kEscape32 ||
           ztGetExtraFieldData(ZipZip64ExtraField::kId, size, header.extraBytes, header.extraLength,
                               ZT_EXTRA_WIDTH_HEADER) != nullptr;
}

// Reads and drops `count` bytes; returns the bytes that could be read.
u64 skipBytes(ZtStream* stream, u64 count) {
    u64 read = 0;
    if (count) ztStreamCopyTo(stream, nullptr, count, &read, nullptr);
    return read;
}

}  // namespace

// ---- Object ------------------------------------------------------------------------------------

ZtPtr<ZipExtractArchive> ZipExtractArchive::create() {
    return ZtPtr<ZipExtractArchive>(ztNew<ZipExtractArchive>());
}

ZipExtractArchive::ZipExtractArchive() noexcept : end_(ZT_CP_DOS) {}

ZipExtractArchive::~ZipExtractArchive() = default;

ZtObject* ZipExtractArchive::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_ZIP_CENTRAL_END:
        case ZT_IID_ZIP_CENTRAL_END_COMPRESS: return end_.getInterface(id);
        case ZT_IID_ZIP_CENTRAL_EXTRA_DATA: return static_cast<ZtZipCentralExtraData*>(&extraData_);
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
            const bool plain =
                end_.getCompressMethodID() == 0 && end_.getEncryptMethod(nullptr, nullptr) == 0;
            const u64 offset = item ? item->getStreamOffset(ZipArchiveItem::kSecondaryPosition) : 0;
            if (item && plain) {
                seekTo(offset, item->getStreamSegment(ZipArchiveItem::kSecondaryPosition),
                       ZT_E_ZIP_CENTRAL_HEADER);
                return ztCreateBufferedStream(stream_.get(), kDirectoryBuffer);
            }
            ZtPtr<ZtStream> directory =
                getCentralDirStream(ztEngineContextOf(context), stream_.get());
            if (!item) return directory;
            // A masked directory is read through its decoder: its headers lie that far into it.
            u64 read = 0;
            ztStreamCopyTo(directory.get(), nullptr, offset, &read, nullptr);
            if (read != offset) throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
            return directory;
        }
        case kStreamEndRecords: {
            const u64 offset = end_.getRecordPosition();
            const u32 segment = end_.getRecordSegment();
            if (unlocated(offset, segment)) return nullptr;
            return seekTo(offset, segment, ZT_E_ZIP_END_RECORD);
        }
        case kStreamSignatureRecord: {
            ZipDS& state = requireState(signatureState_.get());
            u64 offset = state.getRecordPosition();
            u32 segment = state.getRecordSegment();
            if (offset == 0 && segment == 0) {
                offset = end_.getRecordPosition();
                segment = end_.getRecordSegment();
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
    descriptorData_.reset();
    descriptorItem_ = nullptr;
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
    if (!ZipMultiStream::loadEndRecords(stream_.get(), end_)) return false;

    const u32 needed = end_.getVersionToExtract() & 0xFF;
    if (needed >= 66) {
        if (reporter)
            reporter->notifyProgressResult(this, nullptr, ZT_PROGRESS_VERSION_NEEDED, nullptr,
                                           needed);
        throw ZtException(ZT_E_ZIP_DIRECTORY_LOAD);
    }
    root().setComment(end_.getComment().c_str());
    root().setSegmentCount(end_.getSegment() + 1);

    const bool report = reporter && !inner_;
    if (report && reporter->notifyProgressBegin(this, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                                end_.getItemCount()) == ZT_E_CANCEL)
        throw ZtException(ZT_E_CANCEL);
    u32 code = 0;
    try {
        loadCentralDirectory(engine, stream_.get(), date);
        // A split set looks for its first segment under an ".exe" name only behind a stub.
        ZipMultiStream::noteSfx(stream_.get(), root().getSfxSize() != 0);
        openWrapped(engine, date);
        // A wrapped archive's signature is reported first, then this one's.
        if (report) reportZtDSStatus(engine);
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

ZtPtr<ZtStream> ZipExtractArchive::getCentralDirStream(ZtArchiveContext* context,
                                                       ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    if (!(flags_ & ZT_ARCHIVE_SEQUENTIAL)) {
        const u64 offset = end_.getDirectoryOffset();
        if (offset > static_cast<u64>(std::numeric_limits<i64>::max()))
            throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
        const u32 segment =
            stream->getSegmentCount() <= 1 || end_.getDirectorySegment() == end_.getSegment()
                ? ZT_SEGMENT_CURRENT
                : end_.getDirectorySegment();
        stream->seek(static_cast<i64>(offset), ZT_SEEK_BEGIN, segment);
    }
    const u16 method = end_.getCompressMethodID();
    const u16 algorithm = end_.getEncryptMethod(nullptr, nullptr);
    if (method == 0 && algorithm == 0) return ztCreateBufferedStream(stream, kDirectoryBuffer);

    // A masked directory is one block of its compressed size, which the stream must hold.
    const u64 compressed = end_.getCompressSize();
    if (compressed > streamSize(stream)) throw ZtException(ZT_E_ZIP_CENTRAL);
    ZtPtr<ZtStream> block = ztCreateSubStream(stream, compressed);
    TransformStreamWithHash* trailer = nullptr;
    if (algorithm != 0) {
        // An encrypted directory needs its decrypting stream; its trailer check then sends the
        // block the memory way with a phase 50 report.
        if (!context) throw ZtException(ZT_E_NO_OBJECT);
        block = getStrongDecryptStream(context, block.get(), nullptr);
        trailer = dynamic_cast<TransformStreamWithHash*>(block.get());
        if (trailer && !trailer->getHash()) trailer = nullptr;
    }
    if (!trailer) {
        if (method == 12) return BZip2ExtractStream::create(block.get(), kCodecBuffer);
        if (method == 0) return block;
    }

    const u64 normal = end_.getNormalSize();
    if (normal > 0xFFFFFFFEu) throw ZtException(ZT_E_ZIP_CENTRAL);
    if (normal == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtStream> decoder;
    switch (method) {
        case 0: decoder = block; break;
        case 12: decoder = BZip2ExtractStream::create(block.get(), kCodecBuffer); break;
        case 14: decoder = LZMAExtractStream::create(block.get(), normal); break;
        case 8:
        case 9:
            decoder = DeflateExtractStream::create(block.get(),
                                                   static_cast<ZT_COMPRESS_METHOD>(method), false);
            break;
        case 10:
            decoder = NorlImplodeExtractStream::create(block.get(), ZT_COMPRESS_NORL_IMPLODE, 0);
            break;
        default: throw ZtException(ZT_E_ZIP_METHOD);
    }
    if (!decoder) throw ZtException(ZT_E_ZIP_METHOD);
    ZtPtr<DirectoryCopy> copy(ztNew<DirectoryCopy>(static_cast<u32>(normal)));
    u64 read = 0;
    u64 written = 0;
    decoder->copyTo(copy.get(), normal, &read, &written);
    if (copy->total() != normal) throw ZtException(ZT_E_ZIP_CENTRAL);
    if (trailer) {
        // The MAC covers every enciphered byte: what the decoder left unread is read too. A
        // directory that fails it is refused, never loaded.
        u8 rest[4096];
        while (trailer->read(rest, sizeof rest) != 0) {
        }
        const u32 result = trailer->isValid() ? 0u : u32(ZT_E_DATA_CHECK);
        ztProgressReporterOf(context)->notifyProgressResult(
            this, nullptr, ZT_PROGRESS_AUTHENTICATION, nullptr, result);
        if (result) throw ZtException(result);
    }
    return copy->detach();
}

void ZipExtractArchive::loadCentralDirectory(ZtArchiveContext* context, ZtStream* stream,
                                             const ZtDate* date) {
    (void)date;  // the date an evidence record proves, for the signature check
    const u16 method = end_.getCompressMethodID();
    const bool masked = method != 0 || end_.getEncryptMethod(nullptr, nullptr) != 0;
    ZtPtr<ZtStream> directory = getCentralDirStream(context, stream);
    // Signatures: the headers of a compressed or encrypted directory are read through a hash
    // stream that makes the digest of their plain bytes (from the archive extra data record on)
    // with the algorithm the end record names, which the central signature is checked against.
    // A plain directory's bytes are hashed again from the archive once it is known to be signed.
    ZtStream* headers = directory.get();
    ZtPtr<HashStream> plainHash;
    const u16 hashAlgorithm = end_.getHashAlgID();
    if (masked && signatureState_) {
        ZtSession* session = context ? context->getSession().get() : session_.get();
        plainHash = HashStream::create(session, directory.get(), 0);
        if (ztIsValidHashAlg(session, hashAlgorithm)) {
            try {
                plainHash->createHash(hashAlgorithm);
            } catch (const ZtException& e) {
                if (e.code == ZT_E_CANCEL) throw;
            }
        }
        headers = plainHash.get();
    }
    ProgressReporter* reporter = ztProgressReporterOf(context);
    const bool report = reporter && !inner_;
    const u64 total = end_.getItemCount();
    const u32 directorySegment = end_.getDirectorySegment();

    spans_.clear();
    linkCount_ = 0;
    directoryFlags_ = 0;
    u64 index = 0;
    u64 skipped = 0;
    u32 lowestSegment = std::numeric_limits<u32>::max();
    u64 lowestOffset = kAll;
    bool altStreams = false;
    bool signedDirectory = false;  // set by the signature handler; ends the loop at the count
    for (;;) {
        u8 window[4];
        const u32 got = ztStreamReadFully(headers, window, 4);
        if (got == 0) break;
        if (got < 4) throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
        u32 signature = ztGetLE32(window);
        if (signature == kEndSignature || signature == kZip64EndSignature) break;
        if (index == 0 && masked && signature == kExtraDataSignature) {
            u8 length[4];
            if (ztStreamReadFully(headers, length, 4) != 4)
                throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
            const u32 size = ztGetLE32(length);
            if (size && extraData_.read(headers, size) != size)
                throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
            // The directory's signer, certificate store and recipients.
            if (size && signatureState_ &&
                (signatureState_->parseCentral(&extraData_) & ZipDS::kSignerField))
                signedDirectory = true;
            if (ztStreamReadFully(headers, window, 4) != 4)
                throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
            signature = ztGetLE32(window);
        }
        if (index == 0 && !masked && signature != kCentralSignature) {
            // The directory is not where the end record says (bytes were put in front of the
            // archive): scan forward for the first central header, a partial match kept at the
            // window's end.
            while (signature != kCentralSignature) {
                u32 keep = 0;
                if (window[1] == 'P' && window[2] == 'K' && window[3] == 0x01) {
                    keep = 3;
                } else if (window[2] == 'P' && window[3] == 'K') {
                    keep = 2;
                } else if (window[3] == 'P') {
                    keep = 1;
                }
                const u32 fresh = 4 - keep;
                skipped += fresh;
                if (skipped >= kGarbageLimit) throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
                std::memmove(window, window + fresh, keep);
                if (ztStreamReadFully(headers, window + keep, fresh) != fresh)
                    throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
                signature = ztGetLE32(window);
            }
        }
        if (signature != kCentralSignature) break;

        ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->readCentralHeader(headers, ZipArchiveItem::kReadSignatureConsumed, ZT_CP_DOS);
        u64 offset = item->getStreamOffset(0);
        const u32 segment = item->getStreamSegment(0);
        if (skipped && segment == directorySegment) {
            offset += skipped;
            item->setStreamPosition(offset, segment, 0);
        }
        // The signature fields: the handler takes the directory's signer and certificate store
        // out of the header.
        if (!masked && signatureState_ &&
            (signatureState_->parseItem(item.get()) & ZipDS::kSignerField))
            signedDirectory = true;
        const u8* extra = item->getExtraData();
        const u32 extraSize = item->getExtraSize();
        u32 fieldSize = 0;
        if (ztGetExtraFieldData(ZT_ZIP_EXTRA_SIGNATURE_0020, fieldSize, extra, extraSize,
                                ZT_EXTRA_WIDTH_HEADER))
            directoryFlags_ |= kDirectoryWrapped;
        for (u16 id :
             {ZT_ZIP_EXTRA_EXT_TIME, ZT_ZIP_EXTRA_INFOZIP_UNIX1, ZT_ZIP_EXTRA_INFOZIP_UNIX2}) {
            if (ztGetExtraFieldData(id, fieldSize, extra, extraSize, ZT_EXTRA_WIDTH_HEADER))
                directoryFlags_ |= kDirectoryInfoZip;
        }
        if (segment < lowestSegment) {
            lowestSegment = segment;
            lowestOffset = offset;
        } else if (segment == lowestSegment && offset < lowestOffset) {
            lowestOffset = offset;
        }
        if (item->getGeneralFlags() & kZipFlagAltStreams) altStreams = true;
        spans_.push_back(
            Span{segment, offset, item->getStreamOffset(ZipArchiveItem::kSecondaryPosition)});

        u32 result = 0;
        ZtArchiveItem* placed = addToTree(context, item.get(), ZT_ADD_RENAME, &result);
        if (placed && (item->getFlags() & ZT_ITEM_LINK)) ++linkCount_;
        if (report && reporter->notifyProgress(this, item.get(), ZT_PROGRESS_LOAD_DIRECTORY,
                                               item->getName(), index + 1, total) == ZT_E_CANCEL)
            throw ZtException(ZT_E_CANCEL);
        ++index;
        if (index == total && signedDirectory) break;
    }
    std::sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) {
        if (a.segment != b.segment) return a.segment < b.segment;
        if (a.offset != b.offset) return a.offset < b.offset;
        return a.central < b.central;
    });
    directoryBound_ = true;
    directoryBoundSegment_ = directorySegment;
    directoryBoundOffset_ = end_.getDirectoryOffset() + skipped;

    if (altStreams) loadAltStreams();

    // Bytes in front of the first entry (or of an empty archive's directory) are a
    // self-extractor prefix; a split set's first entry at offset 4 follows its marker.
    u64 sfx = 0;
    if (lowestSegment == std::numeric_limits<u32>::max()) {
        if (end_.getDirectoryOffset() >= 5) sfx = end_.getDirectoryOffset();
    } else if (lowestSegment == 0) {
        if (lowestOffset >= 5) sfx = lowestOffset;
    } else if (!(flags_ & ZT_ARCHIVE_SEQUENTIAL)) {
        sfx = lowestOffset;
    }
    root().setSfxSize(static_cast<u32>(std::min<u64>(sfx, 0xFFFFFFFFu)));

    if (signedDirectory && masked && !(flags_ & ZT_ARCHIVE_SEQUENTIAL)) {
        // The record follows the directory's stored bytes.
        const u64 start = end_.getDirectoryOffset();
        ZtPtr<ZtHash> digest = plainHash ? plainHash->getHash(hashAlgorithm) : nullptr;
        if (hashAlgorithm != signatureState_->getCentralHashAlgorithm()) digest.reset();
        verifyDirectorySignature(context, stream, start, start + end_.getCompressSize(),
                                 digest.get(), date);
    } else if (signedDirectory && !(flags_ & ZT_ARCHIVE_SEQUENTIAL)) {
        const u64 start = end_.getDirectoryOffset() + skipped;
        const i64 end = headers->tell();
        if (end > 0 && static_cast<u64>(end) >= start)
            verifyDirectorySignature(context, stream, start, static_cast<u64>(end), nullptr, date);
    }

    resolveInfoZip(stream);
    establishLink(linkCount_);
}

void ZipExtractArchive::verifyDirectorySignature(ZtArchiveContext* context, ZtStream* stream,
                                                 u64 start, u64 end, ZtHash* plainDigest,
                                                 const ZtDate* date) {
    // How far in front of the directory a signature record (with its evidence) is looked for.
    constexpr u32 kRecordWindow = 256 * 1024;
    ZtSession* session = context ? context->getSession().get() : session_.get();
    const u16 algorithm = signatureState_->getCentralHashAlgorithm();
    // A compressed or encrypted directory's digest comes from its plain bytes, never from the
    // stored ones.
    const bool masked =
        end_.getCompressMethodID() != 0 || end_.getEncryptMethod(nullptr, nullptr) != 0;
    ZtPtr<ZtHash> digest(plainDigest);
    if (!plainDigest && !masked && ztIsValidHashAlg(session, algorithm)) {
        try {
            digest = ztCreateHash(session, algorithm);
        } catch (const ZtException& e) {
            if (e.code == ZT_E_CANCEL) throw;
        }
    }
    if (digest && !plainDigest) {
        stream->seek(static_cast<i64>(start), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        u8 buffer[16384];
        for (u64 left = end - start; left > 0;) {
            const u32 want = static_cast<u32>(std::min<u64>(left, sizeof(buffer)));
            if (ztStreamReadFully(stream, buffer, want) != want)
                throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
            digest->calculate(buffer, want);
            left -= want;
        }
    }
    // The record stands right behind the directory, or (as this engine writes it, so that the
    // end record follows the directory) right in front of it.
    u64 at = end;
    u8 probe[4];
    stream->seek(static_cast<i64>(end), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    if ((ztStreamReadFully(stream, probe, 4) != 4 || ztGetLE32(probe) != ZipDS::kRecordSignature) &&
        start >= 6) {
        const u32 window = static_cast<u32>(std::min<u64>(start, kRecordWindow));
        ZtBuffer bytes;
        bytes.allocate(window, false);
        stream->seek(static_cast<i64>(start - window), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        if (ztStreamReadFully(stream, bytes.bytes(), window) == window) {
            const u8* b = bytes.bytes();
            for (u32 p = window - 6 + 1; p-- > 0;) {
                if (ztGetLE32(b + p) != ZipDS::kRecordSignature) continue;
                const u64 recordEnd = u64(p) + 6 + ztGetLE16(b + p + 4);
                bool fits = recordEnd == window;
                if (!fits && recordEnd + 8 <= window &&
                    ztGetLE32(b + recordEnd) == ZipDS::kEvidenceSignature)
                    fits = recordEnd + 8 + ztGetLE32(b + recordEnd + 4) == window;
                if (fits) {
                    at = start - window + p;
                    break;
                }
            }
        }
    }
    stream->seek(static_cast<i64>(at), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    ZtDate when = date ? *date : ZtDate();
    signatureState_->verifyCentralDS(context, this, stream, digest.get(), date ? &when : nullptr);
}

void ZipExtractArchive::resolveInfoZip(ZtStream* stream) {
    if (!(directoryFlags_ & kDirectoryInfoZip) || !stream ||
        !(stream->getStat(nullptr) & ZT_CAP_RANDOM))
        return;
    // Info-ZIP keeps exact times, owners and link targets in the local headers.
    ZtPtr<ZtIterator> it = root().itemIterator(ZT_QUERY_ALL, true, ZT_SORT_POSITION, 0);
    if (!it) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* entry = it->next()) {
        ZipArchiveItem* zip = ZipArchiveItem::from(entry);
        if (!zip) continue;
        try {
            zip->resolveInfoZIPUnix(stream);
        } catch (const ZtException& e) {
            // An entry whose local header cannot be read keeps what its central header says;
            // extracting it reports the bad header.
            if (e.code == ZT_E_CANCEL) throw;
        }
    }
}

void ZipExtractArchive::loadAltStreams() {
    ZtPtr<ZtIterator> it = root().itemIterator(ZT_QUERY_FILES, true, ZT_SORT_CHECKSUM, 0);
    if (!it) throw ZtException(ZT_E_NO_OBJECT);
    // Collected first: attaching takes items out of the tree under the walk.
    std::vector<ZtPtr<ZipArchiveItem>> streams;
    while (ZtArchiveItem* entry = it->next()) {
        ZipArchiveItem* zip = ZipArchiveItem::from(entry);
        if (zip && (zip->getGeneralFlags() & kZipFlagAltStreams)) streams.emplace_back(zip);
    }
    it.reset();
    for (const ZtPtr<ZipArchiveItem>& zip : streams) {
        ZtString base;
        ZtString streamName;
        u32 kind = 0;
        if (!ztAltStreamParseName(zip->getName(), base, kind, streamName)) continue;
        ArchiveFolder* folder = ztArchiveFolderOf(zip->getParentFolder());
        if (!folder) continue;
        ZipArchiveItem* owner = ZipArchiveItem::from(folder->findItem(base.c_str(), ZT_QUERY_ALL));
        if (!owner || owner == zip.get()) continue;
        folder->removeItem(zip.get());
        zip->setName(streamName.c_str());
        try {
            owner->addAltStream(zip.get(), kind);
        } catch (const ZtException&) {
            // A duplicate stream name: the stream is dropped, as a second copy would be.
        }
    }
}

ZtArchiveItem* ZipExtractArchive::addToTree(ZtArchiveContext* context, ZipArchiveItem* item,
                                            u32 addFlags, u32* result) {
    ZtString stored(item->getName() ? item->getName() : L"");
    const NameShape shape = shapeOf(stored.c_str());
    // A folder entry that names the archive's own top ("./", written by some archivers) adds
    // nothing; a file keeps a made-up name.
    const bool folder = (item->getFlags() & ZT_ITEM_FOLDER) || stored.endsWith(L'/');
    ZtArchiveItem* placed = root().addItem(item, addFlags | (folder ? ZT_ADD_DROP_EMPTY : 0));
    u32 code = 0;
    if (!placed) {
        if (!(folder && shape.empty)) code = ZT_E_SINGLE_ITEM;
    } else {
        if (shape.escapes) item->setFlags(ZT_ITEM_NAME_CHANGED, 0);
        if (item->getFlags() & ZT_ITEM_NAME_CHANGED) code = ZT_E_CANNOT_EDIT;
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
    if (!(directoryFlags_ & kDirectoryWrapped) || end_.getItemCount() != 1) return;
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
                                         ZipArchiveItem* item) {
    const u64 offset = item->getStreamOffset(0);
    const u32 segment = item->getStreamSegment(0);
    u64 limit = kAll;
    if (!spanLimit(segment, offset, item->getStreamOffset(ZipArchiveItem::kSecondaryPosition),
                   &limit))
        throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
    if (offset > static_cast<u64>(std::numeric_limits<i64>::max()))
        throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
    stream->seek(static_cast<i64>(offset), ZT_SEEK_BEGIN, segment);
    ZipLocalHeader header;
    header.read(stream, false);
    const u16 flags = item->getGeneralFlags();
    if ((header.generalFlags ^ flags) & (kZipFlagEncrypted | kZipFlagStrong | kZipFlagPatched))
        throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
    localZip64_ = hasZip64Field(header);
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
    if (limit != kAll && (dataStart > limit || item->getCompressSize() > limit - dataStart))
        throw ZtException(ZT_E_ZIP_LOCAL_HEADER);
    // A masked header hides its name behind a number.
    if (!(header.generalFlags & kZipFlagMasked) &&
        item->storedNameDiffers(header.nameBytes, header.nameLength))
        reportNameMismatch(
            context, item,
            item->decodeName(header.nameBytes, header.nameLength, header.generalFlags));
}

bool ZipExtractArchive::spanLimit(u32 segment, u64 offset, u64 central, u64* limit) const {
    *limit = kAll;
    if (directoryBound_ && segment == directoryBoundSegment_) {
        if (offset >= directoryBoundOffset_) return false;
        *limit = directoryBoundOffset_;
    }
    auto at = std::lower_bound(spans_.begin(), spans_.end(), Span{segment, offset, 0},
                               [](const Span& a, const Span& b) {
                                   if (a.segment != b.segment) return a.segment < b.segment;
                                   if (a.offset != b.offset) return a.offset < b.offset;
                                   return a.central < b.central;
                               });
    // Another entry earlier in the directory starts here: two names for one piece of data.
    if (at != spans_.end() && at->segment == segment && at->offset == offset &&
        at->central != central)
        return false;
    while (at != spans_.end() && at->segment == segment && at->offset == offset) ++at;
    if (at != spans_.end() && at->segment == segment && at->offset < *limit) *limit = at->offset;
    return true;
}

ZtPtr<ZipDataSubStream> ZipExtractArchive::descriptorWindow(ZtStream* stream, ZipArchiveItem* item,
                                                            bool zip64) {
    const bool stored = item->getMethodID() == 0 && !(item->getGeneralFlags() & kZipFlagEncrypted);
    ZtPtr<ZipDataSubStream> window = ZipDataSubStream::create(stream, zip64, stored);
    descriptorData_ = window;
    descriptorItem_ = item;
    descriptorZip64_ = zip64;
    descriptorRead_ = false;
    return window;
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
    if (zip->getFlags() & ZT_ITEM_FOLDER) return nullptr;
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
            const bool zip64 = descriptorItem_ == zip ? descriptorZip64_ : compressed == kEscape32;
            data = descriptorWindow(archive.get(), zip, zip64);
        } else {
            data = ztCreateSubStream(archive.get(), compressed);
        }
    } else {
        enterLocalHeader(engine, archive.get(), zip);
        // An entry taken from its local header alone (the local-header reader) knows its sizes
        // only from the descriptor behind its data.
        if (descriptor && compressed == 0 && zip->getSize() == 0 && zip->getCheckSum() == 0)
            data = descriptorWindow(archive.get(), zip, localZip64_);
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

ZtPtr<ZtStream> ZipExtractArchive::getDecryptStream(ZtArchiveContext* context, ZtStream* data,
                                                    ZtArchiveItem* item) {
    if (!context || !data || !item) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZipArchiveItem* zip = ZipArchiveItem::from(item);
    if (!zip) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!zip->isEncrypted()) return ZtPtr<ZtStream>(data);
    if (zip->isStrongEncrypted()) return getStrongDecryptStream(context, data, zip);
    return getPassphraseDecryptStream(context, data, zip);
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
    const u64 size = sizeUnknown ? kAll : zip->getSize();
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
                                            kCodecBuffer);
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

bool ZipExtractArchive::finishDescriptorEntry(ZtStream* stream, ZipArchiveItem* item) {
    if (descriptorItem_ == item && descriptorRead_) return true;
    if (!stream) return false;
    try {
        ZtPtr<ZipDataSubStream> window = descriptorData_;
        if (!window || descriptorItem_ != item) {
            const bool zip64 = descriptorItem_ == item && descriptorZip64_;
            window = descriptorWindow(stream, item, zip64);
        }
        window->drain();
        if (!window->foundTerminator()) return false;
        if (item->readDataDescriptor(stream, descriptorZip64_, nullptr) == 0) return false;
        descriptorRead_ = true;
        return true;
    } catch (const ZtException& e) {
        if (e.code == ZT_E_CANCEL) throw;
        return false;
    }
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
    // (getStrongTrailerResult, below).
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
    const bool delimited = descriptorItem_ == zip && descriptorData_;  // by its descriptor
    u64 length = zip->getSize();
    if (raw || delimited) {
        length = kAll;
    } else if (length == 0 &&
               (descriptor || ((generalFlags & kZipFlagMasked) && zip->getCompressSize() != 0 &&
                               zip->getMethodID() != 0))) {
        length = kAll;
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
    const u32 trailer = source && !raw ? getStrongTrailerResult(source) : kNoTrailer;
    if (source && !raw) {
        // An AES entry's authentication code, read before a data descriptor that follows it.
        const u32 authentication = getAuthenticationResult(source, zip);
        bool sizeKnown = !(descriptor && length == kAll);
        if (descriptor) {
            ZtPtr<ZtStream> archive = archiveStreamFor(context);
            if (delimited) {
                if (!finishDescriptorEntry(archive.get(), zip))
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
    if (trailer != kNoTrailer) {
        if (reporter)
            reporter->notifyProgressResult(this, item, ZT_PROGRESS_AUTHENTICATION, nullptr,
                                           trailer);
        if (result == 0) result = trailer;
    }
    if (signatures) signatureState_->verifyItemDS(engine, this, zip, hash.get());
    if (result) throw ZtException(result);
    return read;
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
    root();  // 102 without a tree
    walked_.clear();
    u32 count = 0;
    u8 window[4];
    u32 held = 0;
    for (;;) {
        if (ztStreamReadFully(stream.get(), window + held, 4 - held) != 4 - held) break;
        held = 0;
        const u32 signature = ztGetLE32(window);
        if (signature == kLocalSignature) {
            const u32 outcome =
                extractLocalItem(context, callback, user, stream.get(), extractFlags);
            if (outcome == 0) {
                ++count;
            } else if (outcome != ZT_EXTRACT_SKIPPED) {
                break;  // stopped by the callback, or the entry could not be stepped over
            }
        } else if (signature == kCentralSignature) {
            ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
            item->readCentralHeader(stream.get(), ZipArchiveItem::kReadSignatureConsumed,
                                    ZT_CP_DOS);
            auto local = walked_.find({item->getStreamSegment(0), item->getStreamOffset(0)});
            if (local != walked_.end() && local->second->storedNameDiffers(*item)) {
                // The entry is on disk under its local name already: that name stays.
                reportNameMismatch(context, local->second.get(), ZtString(item->getName()));
                continue;
            }
            // Takes the place of the entry its local header made; the name was reported then.
            addToTree(nullptr, item.get(), ZT_ADD_REPLACE, nullptr);
        } else if (signature == kEndSignature || signature == kZip64EndSignature) {
            end_.readStream(stream.get(), signature == kZip64EndSignature);
            root().setComment(end_.getComment().c_str());
            root().setSegmentCount(end_.getSegment() + 1);
            break;
        } else if (window[0] == 'P' && window[1] == 'K' &&
                   ((window[2] >= 1 && window[2] <= 8 && window[3] >= 1 && window[3] <= 8) ||
                    (window[2] == '0' && window[3] == '0'))) {
            // Another record (a descriptor, a split marker, a signature record): passed over.
        } else {
            // Resynchronise without losing a partial signature at the window's end.
            if (window[1] == 'P' && window[2] == 'K') {
                held = 3;
            } else if (window[2] == 'P' && window[3] == 'K') {
                held = 2;
            } else if (window[3] == 'P') {
                held = 1;
            }
            std::memmove(window, window + 4 - held, held);
        }
    }
    descriptorData_.reset();
    descriptorItem_ = nullptr;
    walked_.clear();
    return count;
}

u32 ZipExtractArchive::skipLocalItem(ZtStream* stream, ZipArchiveItem* item, u64 dataStart) {
    if (item->getGeneralFlags() & kZipFlagDescriptor) {
        if (!finishDescriptorEntry(stream, item)) throw ZtException(ZT_E_ZIP_NEXT_HEADER);
        return ZT_EXTRACT_SKIPPED;
    }
    const u64 compressed = item->getCompressSize();
    const i64 position = stream->tell();
    const u64 consumed =
        position > static_cast<i64>(dataStart) ? static_cast<u64>(position) - dataStart : 0;
    if (consumed >= compressed) return ZT_EXTRACT_SKIPPED;
    const u64 rest = compressed - consumed;
    return skipBytes(stream, rest) < rest ? ZT_E_ZIP_ENTRY_SKIP : ZT_EXTRACT_SKIPPED;
}

u32 ZipExtractArchive::extractLocalItem(ZtArchiveContext* context, ItemCallback callback,
                                        void* user, ZtStream* stream, u32 extractFlags) {
    if (!stream || !callback) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtArchiveContext* engine = ztEngineContextOf(context);
    const i64 headerStart = stream->tell() - 4;
    const u32 segment = stream->getSegment();
    ZipLocalHeader header;
    header.read(stream, true);
    if (header.generalFlags & kZipFlagMasked) throw ZtException(ZT_E_ZIP_MASKED_LOCAL);
    // The item reads the header as it stands (the same bytes, once more from memory).
    ZtBuffer bytes;
    bytes.allocate(header.headerSize(0), false);
    const u32 length = header.assemble(bytes.bytes(), nullptr, 0);
    ZtPtr<ZtStream> memory = ztCreateMemoryStream(bytes.bytes(), length);
    ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->readLocalHeader(memory.get(), 0, ZT_CP_DOS);
    item->setStreamPosition(headerStart > 0 ? static_cast<u64>(headerStart) : 0, segment, 0);
    const i64 dataStart = stream->tell();
    descriptorData_.reset();
    descriptorItem_ = item.get();
    descriptorZip64_ = hasZip64Field(header);
    descriptorRead_ = false;

    u32 added = 0;
    if (!addToTree(engine, item.get(), ZT_ADD_REPLACE, &added))
        return skipLocalItem(stream, item.get(), static_cast<u64>(dataStart));
    walked_[{segment, item->getStreamOffset(0)}] = item;

    ZtPtr<ZtStream> target;
    u32 answer = callback(context, item.get(), ZT_EXTRACT_STEP_BEGIN, target, 0, user);
    if (answer != 0) {
        if (answer == ZT_EXTRACT_ANSWER_STOP) return ZT_EXTRACT_ANSWER_STOP;
        if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
        return skipLocalItem(stream, item.get(), static_cast<u64>(dataStart));
    }
    answer = callback(context, item.get(), ZT_EXTRACT_STEP_DATA, target, 0, user);
    if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    // A target that could not be made is the entry's result; its data is then stepped over.
    u32 result = answer;
    if (result == 0) {
        try {
            ZtPtr<ZtStream> data = extractStream(context, item.get(), extractFlags);
            if (data) {
                extractVerify(context, item.get(), data.get(), target.get());
            } else if (!(item->getFlags() & ZT_ITEM_FOLDER)) {
                result = ZT_EXTRACT_SKIPPED;
            }
        } catch (const ZtException& e) {
            result = e.code;
        }
    }
    answer = callback(context, item.get(), ZT_EXTRACT_STEP_END, target, result, user);
    if (answer == ZT_E_CANCEL || result == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    // Whatever became of the data, the walk goes on behind it: an entry with a descriptor is
    // read through to its descriptor, any other stepped over by its size.
    const u32 skip = skipLocalItem(stream, item.get(), static_cast<u64>(dataStart));
    if (skip != ZT_EXTRACT_SKIPPED) return skip;
    return result ? ZT_EXTRACT_SKIPPED : 0;
}
