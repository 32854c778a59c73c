#include "zip/zip_directory_loader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "api/progress_reporter.h"
#include "api/stream_factories.h"
#include "api/zt_alt_stream.h"
#include "certificates/signature_list.h"
#include "compression/bzip2_extract_stream.h"
#include "compression/deflate_extract_stream.h"
#include "compression/lzma_extract_stream.h"
#include "compression/norl_implode_extract_stream.h"
#include "core/text_convert.h"
#include "core/zt_persist.h"
#include "core/zt_stat.h"
#include "engine/archive_item_less.h"
#include "streams/hash_stream.h"
#include "streams/memory_stream.h"
#include "streams/transform_stream_with_hash.h"
#include "zip/extra_field.h"
#include "zip/zip_archive_item.h"
#include "zip/zip_central_header.h"
#include "zip/zip_ds.h"
#include "zip/zip_entry_decryptor.h"
#include "zip/zip_extra_layouts.h"
#include "zip/zip_extract_archive.h"
#include "zip/zip_general_flags.h"
#include "zip/zip_multi_stream.h"

namespace {

constexpr u32 kCentralSignature = 0x02014B50;    // "PK\x01\x02"
constexpr u32 kEndSignature = 0x06054B50;        // "PK\x05\x06"
constexpr u32 kZip64EndSignature = 0x06064B50;   // "PK\x06\x06"
constexpr u32 kExtraDataSignature = 0x08064B50;  // "PK\x06\x08"

constexpr u64 kAll = std::numeric_limits<u64>::max();
// The most bytes the scan for a misplaced first central header steps over.
constexpr u64 kGarbageLimit = 0x100000;
constexpr u32 kDirectoryBuffer = 0x8000;
constexpr u32 kCodecBuffer = 0x8000;
// How far in front of the directory a signature record (with its evidence) is looked for.
constexpr u32 kRecordWindow = 256 * 1024;

// The stream's size, or all ones when it does not tell.
u64 streamSize(ZtStream* stream) {
    ZtStat stat;
    stat.setUsageMask(ZtStat::USE_SIZE);
    stream->getStat(&stat);
    return (stat.getUsageMask() & ZtStat::USE_SIZE) ? stat.getSize() : kAll;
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

ArchiveRootFolder& treeOf(ZipExtractArchive& reader) {
    ArchiveRootFolder* root = reader.getRootFolder();
    if (!root) throw ZtException(ZT_E_NO_OBJECT);
    return *root;
}

}  // namespace

struct ZipDirectoryLoader::Walk {
    bool masked = false;
    ZipDS* signatures = nullptr;
    ProgressReporter* reporter = nullptr;  // null: no progress of its own
    u64 total = 0;
    u32 directorySegment = 0;
    u64 index = 0;
    // The bytes a misplaced directory lies behind where the end record says.
    u64 skipped = 0;
    // Where the first entry starts.
    u32 lowestSegment = std::numeric_limits<u32>::max();
    u64 lowestOffset = kAll;
    bool altStreams = false;
    // Set by the signature handler: the loop then ends at the directory's count.
    bool signedDirectory = false;
};

ZipDirectoryLoader::ZipDirectoryLoader(ZipExtractArchive& reader,
                                       ZipEntryDecryptor& decryptor) noexcept
    : reader_(reader), decryptor_(decryptor), end_(ZT_CP_DOS) {}

bool ZipDirectoryLoader::loadEndRecords(ZtStream* stream) {
    return ZipMultiStream::loadEndRecords(stream, end_);
}

bool ZipDirectoryLoader::isMasked() const {
    return end_.getCompressMethodID() != 0 || end_.getEncryptMethod(nullptr, nullptr) != 0;
}

void ZipDirectoryLoader::restart() noexcept {
    linkCount_ = 0;
    flags_ = 0;
}

void ZipDirectoryLoader::markLinks() { reader_.establishLink(linkCount_); }

void ZipDirectoryLoader::noteFields(ZipArchiveItem* item) {
    const u8* extra = item->getExtraData();
    const u32 extraSize = item->getExtraSize();
    u32 fieldSize = 0;
    if (ztGetExtraFieldData(ZT_ZIP_EXTRA_SIGNATURE_0020, fieldSize, extra, extraSize,
                            ZT_EXTRA_WIDTH_HEADER))
        flags_ |= kWrapped;
    for (u16 id : {ZT_ZIP_EXTRA_EXT_TIME, ZT_ZIP_EXTRA_INFOZIP_UNIX1, ZT_ZIP_EXTRA_INFOZIP_UNIX2}) {
        if (ztGetExtraFieldData(id, fieldSize, extra, extraSize, ZT_EXTRA_WIDTH_HEADER))
            flags_ |= kInfoZip;
    }
}

// ---- The headers --------------------------------------------------------------------------------

void ZipDirectoryLoader::load(ZtArchiveContext* context, ZtStream* stream, const ZtDate* date,
                              ZipDS* signatures, bool report) {
    Walk walk;
    walk.masked = isMasked();
    walk.signatures = signatures;
    walk.total = end_.getItemCount();
    walk.directorySegment = end_.getDirectorySegment();
    ZtPtr<ZtStream> directory = openDirectory(context, stream);
    // Signatures: the headers of a compressed or encrypted directory are read through a hash
    // stream that makes the digest of their plain bytes (from the archive extra data record on)
    // with the algorithm the end record names, which the central signature is checked against.
    // A plain directory's bytes are hashed again from the archive once it is known to be signed.
    ZtStream* headers = directory.get();
    ZtPtr<HashStream> plainHash;
    const u16 hashAlgorithm = end_.getHashAlgID();
    if (walk.masked && signatures) {
        ZtSession* session = context ? context->getSession().get() : reader_.getSession();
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
    walk.reporter = report ? ztProgressReporterOf(context) : nullptr;

    spans_.clear();
    // Room for the entries the end record announces, as far as the directory can hold them.
    const u64 directoryBytes = walk.masked ? end_.getNormalSize() : end_.getDirectorySize();
    spans_.reserve(std::min<u64>(walk.total, directoryBytes / ZipCentralHeader::kFixedSize));
    restart();
    for (;;) {
        u8 window[4];
        const u32 got = ztStreamReadFully(headers, window, 4);
        if (got == 0) break;
        if (got < 4) throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
        const u32 signature = ztGetLE32(window);
        if (signature == kEndSignature || signature == kZip64EndSignature) break;
        if (walk.index == 0 && walk.masked && signature == kExtraDataSignature)
            readExtraDataRecord(walk, headers, window);
        if (walk.index == 0 && !walk.masked && ztGetLE32(window) != kCentralSignature)
            findFirstHeader(walk, headers, window);
        if (ztGetLE32(window) != kCentralSignature) break;
        takeHeader(context, walk, headers);
        if (walk.index == walk.total && walk.signedDirectory) break;
    }
    spans_.setDirectoryStart(walk.directorySegment, end_.getDirectoryOffset() + walk.skipped);
    spans_.seal();

    if (walk.altStreams) loadAltStreams();
    setSfxSize(walk);

    if (walk.signedDirectory && walk.masked && !reader_.isSequential()) {
        // The record follows the directory's stored bytes.
        const u64 start = end_.getDirectoryOffset();
        ZtPtr<ZtHash> digest = plainHash ? plainHash->getHash(hashAlgorithm) : nullptr;
        if (hashAlgorithm != signatures->getCentralHashAlgorithm()) digest.reset();
        verifySignature(context, signatures, stream, start, start + end_.getCompressSize(),
                        digest.get(), date);
    } else if (walk.signedDirectory && !reader_.isSequential()) {
        const u64 start = end_.getDirectoryOffset() + walk.skipped;
        const i64 end = headers->tell();
        if (end > 0 && static_cast<u64>(end) >= start)
            verifySignature(context, signatures, stream, start, static_cast<u64>(end), nullptr,
                            date);
    }

    resolveInfoZip(stream);
    markLinks();
    // The end record counts the directory's headers: a walk that read another number stopped at
    // a damaged header (the entries behind it are lost) or met a damaged count. The headers read
    // stay in the tree; the load says it is incomplete.
    if (!end_.countAgrees(walk.index)) throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
}

void ZipDirectoryLoader::readExtraDataRecord(Walk& walk, ZtStream* headers, u8 window[4]) {
    u8 length[4];
    if (ztStreamReadFully(headers, length, 4) != 4) throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
    const u32 size = ztGetLE32(length);
    if (size && extraData_.read(headers, size) != size) throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
    // The directory's signer, certificate store and recipients.
    if (size && walk.signatures &&
        (walk.signatures->parseCentral(&extraData_) & ZipDS::kSignerField))
        walk.signedDirectory = true;
    if (ztStreamReadFully(headers, window, 4) != 4) throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
}

void ZipDirectoryLoader::findFirstHeader(Walk& walk, ZtStream* headers, u8 window[4]) {
    // The directory is not where the end record says (bytes were put in front of the archive).
    while (ztGetLE32(window) != kCentralSignature) {
        u32 keep = 0;
        if (window[1] == 'P' && window[2] == 'K' && window[3] == 0x01) {
            keep = 3;
        } else if (window[2] == 'P' && window[3] == 'K') {
            keep = 2;
        } else if (window[3] == 'P') {
            keep = 1;
        }
        const u32 fresh = 4 - keep;
        walk.skipped += fresh;
        if (walk.skipped >= kGarbageLimit) throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
        std::memmove(window, window + fresh, keep);
        if (ztStreamReadFully(headers, window + keep, fresh) != fresh)
            throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
    }
}

void ZipDirectoryLoader::takeHeader(ZtArchiveContext* context, Walk& walk, ZtStream* headers) {
    ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->readCentralHeader(headers, ZipArchiveItem::kReadSignatureConsumed, ZT_CP_DOS);
    u64 offset = item->getStreamOffset(0);
    const u32 segment = item->getStreamSegment(0);
    if (walk.skipped && segment == walk.directorySegment) {
        offset += walk.skipped;
        item->setStreamPosition(offset, segment, 0);
    }
    // The signature fields: the handler takes the directory's signer and certificate store out
    // of the header.
    if (!walk.masked && walk.signatures &&
        (walk.signatures->parseItem(item.get()) & ZipDS::kSignerField))
        walk.signedDirectory = true;
    noteFields(item.get());
    if (segment < walk.lowestSegment) {
        walk.lowestSegment = segment;
        walk.lowestOffset = offset;
    } else if (segment == walk.lowestSegment && offset < walk.lowestOffset) {
        walk.lowestOffset = offset;
    }
    if (item->getGeneralFlags() & kZipFlagAltStreams) walk.altStreams = true;
    spans_.add(segment, offset, item->getStreamOffset(ZipArchiveItem::kSecondaryPosition),
               item->getCompressSize(), item->getGeneralFlags() & kZipFlagDescriptor,
               item->getCheckSum(), item->getSize());

    u32 result = 0;
    ZtArchiveItem* placed = reader_.addToTree(context, item.get(), ZT_ADD_RENAME, &result);
    if (placed && (item->getFlags() & ZT_ITEM_LINK)) countLink();
    if (walk.reporter &&
        walk.reporter->notifyProgress(&reader_, item.get(), ZT_PROGRESS_LOAD_DIRECTORY,
                                      item->getName(), walk.index + 1, walk.total) == ZT_E_CANCEL)
        throw ZtException(ZT_E_CANCEL);
    ++walk.index;
}

void ZipDirectoryLoader::setSfxSize(const Walk& walk) {
    // A split set's first entry at offset 4 follows its marker.
    u64 sfx = 0;
    if (walk.lowestSegment == std::numeric_limits<u32>::max()) {
        if (end_.getDirectoryOffset() >= 5) sfx = end_.getDirectoryOffset();
    } else if (walk.lowestSegment == 0) {
        if (walk.lowestOffset >= 5) sfx = walk.lowestOffset;
    } else if (!reader_.isSequential()) {
        sfx = walk.lowestOffset;
    }
    treeOf(reader_).setSfxSize(static_cast<u32>(std::min<u64>(sfx, 0xFFFFFFFFu)));
}

// ---- The directory's stream ---------------------------------------------------------------------

ZtPtr<ZtStream> ZipDirectoryLoader::openDirectory(ZtArchiveContext* context, ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    if (!reader_.isSequential()) {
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
        block = decryptor_.openStrong(context, block.get(), nullptr);
        trailer = dynamic_cast<TransformStreamWithHash*>(block.get());
        if (trailer && !trailer->getHash()) trailer = nullptr;
    }
    if (!trailer) {
        if (method == 12) return BZip2ExtractStream::create(block.get(), kCodecBuffer);
        if (method == 0) return block;
    }
    return decodeBlock(context, block.get(), trailer, method);
}

ZtPtr<ZtStream> ZipDirectoryLoader::decodeBlock(ZtArchiveContext* context, ZtStream* block,
                                                TransformStreamWithHash* trailer, u16 method) {
    const u64 normal = end_.getNormalSize();
    if (normal > 0xFFFFFFFEu) throw ZtException(ZT_E_ZIP_CENTRAL);
    if (normal == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtStream> decoder;
    switch (method) {
        case 0: decoder = block; break;
        case 12: decoder = BZip2ExtractStream::create(block, kCodecBuffer); break;
        case 14: decoder = LZMAExtractStream::create(block, normal); break;
        case 8:
        case 9:
            decoder =
                DeflateExtractStream::create(block, static_cast<ZT_COMPRESS_METHOD>(method), false);
            break;
        case 10:
            decoder = NorlImplodeExtractStream::create(block, ZT_COMPRESS_NORL_IMPLODE, 0);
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
            &reader_, nullptr, ZT_PROGRESS_AUTHENTICATION, nullptr, result);
        if (result) throw ZtException(result);
    }
    return copy->detach();
}

// ---- The directory's signature ------------------------------------------------------------------

void ZipDirectoryLoader::verifySignature(ZtArchiveContext* context, ZipDS* signatures,
                                         ZtStream* stream, u64 start, u64 end, ZtHash* plainDigest,
                                         const ZtDate* date) {
    ZtSession* session = context ? context->getSession().get() : reader_.getSession();
    const u16 algorithm = signatures->getCentralHashAlgorithm();
    // A compressed or encrypted directory's digest comes from its plain bytes, never from the
    // stored ones.
    ZtPtr<ZtHash> digest(plainDigest);
    if (!plainDigest && !isMasked() && ztIsValidHashAlg(session, algorithm)) {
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
    const u64 at = findSignatureRecord(stream, start, end);
    stream->seek(static_cast<i64>(at), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    ZtDate when = date ? *date : ZtDate();
    signatures->verifyCentralDS(context, &reader_, stream, digest.get(), date ? &when : nullptr);
}

u64 ZipDirectoryLoader::findSignatureRecord(ZtStream* stream, u64 start, u64 end) {
    // The record stands right behind the directory, or (as this engine writes it, so that the
    // end record follows the directory) right in front of it.
    u8 probe[4];
    stream->seek(static_cast<i64>(end), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    if (ztStreamReadFully(stream, probe, 4) == 4 && ztGetLE32(probe) == ZipDS::kRecordSignature)
        return end;
    if (start < 6) return end;
    const u32 window = static_cast<u32>(std::min<u64>(start, kRecordWindow));
    ZtBuffer bytes;
    bytes.allocate(window, false);
    stream->seek(static_cast<i64>(start - window), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    if (ztStreamReadFully(stream, bytes.bytes(), window) != window) return end;
    const u8* b = bytes.bytes();
    for (u32 p = window - 6 + 1; p-- > 0;) {
        if (ztGetLE32(b + p) != ZipDS::kRecordSignature) continue;
        const u64 recordEnd = u64(p) + 6 + ztGetLE16(b + p + 4);
        bool fits = recordEnd == window;
        if (!fits && recordEnd + 8 <= window &&
            ztGetLE32(b + recordEnd) == ZipDS::kEvidenceSignature)
            fits = recordEnd + 8 + ztGetLE32(b + recordEnd + 4) == window;
        if (fits) return start - window + p;
    }
    return end;
}

// ---- After the headers --------------------------------------------------------------------------

void ZipDirectoryLoader::resolveInfoZip(ZtStream* stream) {
    if (!(flags_ & kInfoZip) || !stream || !(stream->getStat(nullptr) & ZT_CAP_RANDOM)) return;
    // Info-ZIP keeps exact times, owners and link targets in the local headers, which are read
    // in the order they lie in the archive. The items are sorted as one plain array (an archive
    // may hold a great many) by the tree's own position order.
    ArchiveRootFolder& tree = treeOf(reader_);
    std::vector<ZipArchiveItem*> items;
    items.reserve(tree.itemCount(ZT_QUERY_ALL, true));
    {
        ZtPtr<ZtIterator> it = tree.itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
        if (!it) throw ZtException(ZT_E_NO_OBJECT);
        while (ZtArchiveItem* entry = it->next()) {
            if (ZipArchiveItem* zip = ZipArchiveItem::from(entry)) items.push_back(zip);
        }
    }
    std::sort(items.begin(), items.end(), ztArchiveItemLessPosition);
    for (ZipArchiveItem* zip : items) {
        try {
            zip->resolveInfoZIPUnix(stream);
        } catch (const ZtException& e) {
            // An entry whose local header cannot be read keeps what its central header says;
            // extracting it reports the bad header.
            if (e.code == ZT_E_CANCEL) throw;
        }
    }
}

void ZipDirectoryLoader::loadAltStreams() {
    ZtPtr<ZtIterator> it = treeOf(reader_).itemIterator(ZT_QUERY_FILES, true, ZT_SORT_CHECKSUM, 0);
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
