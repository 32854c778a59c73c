// ZipDirectoryLoader: the ZIP reader's central directory. It holds the end records and the archive
// extra data record, and loads the central headers into the reader's tree: from a plain directory
// through a buffer over the archive stream, from a compressed or encrypted one through its decoder
// (the block copied into memory only as its bytes arrive, never beyond its declared size), with a
// scan of at most 1 MiB for a directory that bytes put in front of the archive moved. While it
// loads it records where every entry starts (ZipEntrySpans), hands the signature fields to the
// reader's signature handler and, for a signed directory, has the directory's signature verified
// over the digest of its plain bytes; then it attaches alternate streams to their items, takes
// the exact times, owners and links Info-ZIP keeps in local headers, and marks link targets.
//
// The reader owns its loader; one thread uses a reader (and so its loader) at a time.
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_hash.h"
#include "api/zt_stream.h"
#include "core/zt_date.h"
#include "zip/zip_central_dir_end.h"
#include "zip/zip_central_extra_data.h"
#include "zip/zip_entry_spans.h"

class HashStream;
class TransformStreamWithHash;
class ZipDS;
class ZipArchiveItem;
class ZipEntryDecryptor;
class ZipExtractArchive;

class ZipDirectoryLoader {
public:
    // What the central headers carried (getFlags).
    static constexpr u32 kWrapped = 0x400;  // field 0x0020: the archive wraps another one
    static constexpr u32 kInfoZip = 0x800;  // field 0x5455, 0x5855 or 0x7855

    // `reader` is the reader whose tree is loaded and whose name reports carry; `decryptor` opens
    // an encrypted directory. Both own the loader or outlive it.
    ZipDirectoryLoader(ZipExtractArchive& reader, ZipEntryDecryptor& decryptor) noexcept;
    ZipDirectoryLoader(const ZipDirectoryLoader&) = delete;
    ZipDirectoryLoader& operator=(const ZipDirectoryLoader&) = delete;

    // Finds and reads the end records of `stream` (a split set's from its last segment); false
    // when there are none.
    bool loadEndRecords(ZtStream* stream);
    // Reads the central directory from `stream` (the archive stream, its end records loaded) into
    // the tree, then attaches alternate streams, resolves the Info-ZIP fields and marks link
    // targets. The signature fields go to `signatures` (the reader's own handler; may be null),
    // which verifies a signed directory against `date`. Each header is reported as progress of
    // phase 10 when `report` is set. A header that cannot be read ends the load with its code
    // (1102 ...), the items read before it staying; a cancel (4) too. A walk that read another
    // number of headers than the end record counts (it stopped at a header whose signature is
    // wrong) throws 1102 once the items it read are in place.
    void load(ZtArchiveContext* context, ZtStream* stream, const ZtDate* date, ZipDS* signatures,
              bool report);
    // The stream the central headers are read from, at their start: buffered over `stream` for a
    // plain directory, the directory's block decoded (through memory where needed) for a masked
    // one. A block larger than the stream 1100; a plain size beyond 4 GiB 1100 or of 0 104; an
    // unknown method 1106; an encrypted directory that fails its MAC trailer 1002 (reported as
    // phase 50); the decryption's codes.
    ZtPtr<ZtStream> openDirectory(ZtArchiveContext* context, ZtStream* stream);
    // With Info-ZIP fields seen and a stream that can seek: every item takes the exact times,
    // owners and link target its local header holds.
    void resolveInfoZip(ZtStream* stream);
    // Notes the fields of `item`'s central header that the loader looks for (getFlags).
    void noteFields(ZipArchiveItem* item);
    // Counts a link item placed in the tree; the targets of the counted links are marked after
    // a load (markLinks).
    void countLink() noexcept { ++linkCount_; }
    // Forgets the links counted and the fields seen, as a new walk through the archive begins.
    void restart() noexcept;
    // Marks the targets of the links counted.
    void markLinks();

    ZipCentralDirEnd& end() noexcept { return end_; }
    const ZipCentralDirEnd& end() const noexcept { return end_; }
    ZipCentralExtraData& extraData() noexcept { return extraData_; }
    const ZipEntrySpans& spans() const noexcept { return spans_; }
    u32 getFlags() const noexcept { return flags_; }
    // Whether the directory is compressed or encrypted.
    bool isMasked() const;

private:
    // What one load carries from header to header.
    struct Walk;

    // The archive extra data record in front of a masked directory's first header (its
    // signature read into `window`): the record is taken, the next signature read.
    void readExtraDataRecord(Walk& walk, ZtStream* headers, u8 window[4]);
    // Scans forward from a misplaced first header for the first central header signature (a
    // partial match kept at the window's end), at most 1 MiB.
    void findFirstHeader(Walk& walk, ZtStream* headers, u8 window[4]);
    // One central header read into the tree.
    void takeHeader(ZtArchiveContext* context, Walk& walk, ZtStream* headers);
    // Bytes in front of the first entry (or of an empty archive's directory) are a
    // self-extractor prefix.
    void setSfxSize(const Walk& walk);
    // The masked directory's block decoded into memory (through its MAC check when encrypted).
    ZtPtr<ZtStream> decodeBlock(ZtArchiveContext* context, ZtStream* block,
                                TransformStreamWithHash* trailer, u16 method);
    // Finds the central signature record (behind the directory [start, end), or in front of it)
    // and verifies it against `digest`, the digest of the directory's plain bytes; without one
    // (a plain directory) the bytes [start, end) of `stream` are hashed.
    void verifySignature(ZtArchiveContext* context, ZipDS* signatures, ZtStream* stream, u64 start,
                         u64 end, ZtHash* digest, const ZtDate* date);
    // Where the signature record of the directory [start, end) starts: right behind it, or
    // right in front of it (with its evidence block); `end` when neither holds one.
    static u64 findSignatureRecord(ZtStream* stream, u64 start, u64 end);
    // Attaches the items named as alternate streams to their base items.
    void loadAltStreams();

    ZipExtractArchive& reader_;
    ZipEntryDecryptor& decryptor_;
    ZipCentralDirEnd end_;
    ZipCentralExtraData extraData_;
    ZipEntrySpans spans_;
    u32 linkCount_ = 0;
    u32 flags_ = 0;
};
