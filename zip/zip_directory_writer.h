// ZipDirectoryWriter: the ZIP writer's central directory. At save it writes every central header
// (in the order the entries were written, each entry's streams after it), plain or compressed
// and/or strongly encrypted behind an archive extra data record, the directory's signature
// record, and the end records with Zip64 where a count, size or offset needs it.
//
// A signed plain directory is staged first: its signature record goes in front of it, so that the
// end record follows the directory directly, as every reader expects. A compressed or encrypted
// one, which only readers of those directories read, is followed by it. The signer field 0x0016
// and the certificate store 0x0014 go into the first central header of a plain directory and into
// the archive extra data record of a transformed one, only for the time they are written.
//
// The writer owns its directory part, which keeps what the directory carries over from elsewhere
// (an archive extra data record, a comment read from an existing archive, the certificate stores
// of archives whose signed entries were copied).
#pragma once

#include <functional>
#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_certificate_store.h"
#include "api/zt_extract_archive.h"
#include "api/zt_stream.h"
#include "core/zt_buffer.h"
#include "core/zt_string.h"
#include "zip/zip_central_extra_data.h"

class ZipCentralDirEnd;
class ZipCreateArchive;
class ZipCreateItemData;

class ZipDirectoryWriter {
public:
    // Directory flags of writeCentralHeaders.
    static constexpr u32 kBySegment = 0x1;
    static constexpr u32 kCompressed = 0x2;
    static constexpr u32 kEncrypted = 0x4;

    // `writer` is the writer whose directory is written; it owns the part and outlives it.
    explicit ZipDirectoryWriter(ZipCreateArchive& writer) noexcept;
    ~ZipDirectoryWriter();
    ZipDirectoryWriter(const ZipDirectoryWriter&) = delete;
    ZipDirectoryWriter& operator=(const ZipDirectoryWriter&) = delete;

    // Takes over an archive extra data record. Null or empty: 104.
    void setCentralExtraData(const u8* data, u32 length);
    // Remembers `comment` as the comment read from an existing archive: while it is still the
    // archive's comment at save it is written as it stands.
    void keepReadComment(const wchar_t* comment);
    // Adds the certificate store of an archive whose signed entries were copied, once: its
    // certificates join the archive's store (field 0x0014) at save.
    void keepCertificateStore(ZtCertificateStore* store);

    // Writes every central header into `stream` and returns the bytes written; `entryCount`
    // receives the headers written, `segmentEntryCount` those in the segment where the
    // directory ends. Each item's secondary position becomes its header's place: its output
    // position, or in a transformed directory its offset within the plain bytes. Null stream 104.
    u64 writeCentralHeaders(ZtArchiveContext* context, ZtStream* stream, u32 startSegment,
                            u64 startOffset, u64& entryCount, u64& segmentEntryCount,
                            u32 directoryFlags);
    // Writes the directory, its signature record and the end records to the writer's output, in
    // progress phase 10 (write central). `reopen` runs inside the phase once the end records are
    // written and gives the result. An empty archive the options refuse to save fails; a
    // directory signature that cannot be made fails (an archive whose field 0x0016 promises a
    // signature is never left without it).
    ZtPtr<ZtExtractArchive> write(ZtArchiveContext* context,
                                  const std::function<ZtPtr<ZtExtractArchive>()>& reopen);

private:
    // The stream the directory's headers pass into, from the hash down to the output gate.
    struct Chain;
    // Strong encryption (never of an empty directory) and compression of the directory as the
    // options' directory settings ask, put into `chain`.
    void setUpTransform(ZtArchiveContext* context, u64 entries, Chain& chain);
    // The signer field and the store field of the directory; the signer field's length (0: the
    // directory is not signed).
    u32 setUpSigning(ZtArchiveContext* context, u64 entries);
    // Moves every header's recorded place behind the signature record of `signatureSize` bytes.
    void shiftHeaders(u32 startSegment, u64 signatureSize);
    // The end records' values for the directory written through `chain`.
    void describe(ZipCentralDirEnd& end, const Chain& chain, u64 entries, u64 segmentEntries,
                  u64 plainSize, u64 storedSize);

    ZipCreateArchive& writer_;
    // The archive extra data record written in front of a compressed or encrypted directory.
    ZipCentralExtraData centralExtraData_;
    // The comment as it was read from an existing archive, with whether there is one.
    ZtString readComment_;
    bool hasReadComment_ = false;
    // The certificate stores of the archives whose signed entries were copied.
    std::vector<ZtPtr<ZtCertificateStore>> certificateStores_;
    // Fields 0x0016 and 0x0014 for the first central header of a signed directory.
    ZtBuffer signerField_;
    ZtBuffer storeField_;
};
