// ZipExtractArchive (class id 167): the reader of ZIP archives. It finds the end records, loads
// the central directory (plain, or compressed into one block; an archive extra data record,
// bytes prepended to the archive, alternate streams, a wrapped inner archive) into the item tree,
// and hands out each item's data: the stored bytes, or the content through the decoder of the
// item's method, copied into a target while its CRC-32 and sizes are checked. From a stream that
// cannot seek it reads front to back instead, extracting each entry as its local header comes and
// picking up the central headers and the end record when it reaches them. The factory makes one
// for archive type 0; ZipLocalExtractArchive (type 17, reading by local headers) derives from it.
//
// Calling order: create -> initialize (stream and root, or the stream later by initializeStream)
// -> loadDirectory -> item access and extraction -> closeStream -> release. One thread uses a
// reader at a time; several contexts may extract at once when each has its own stream clone
// (lock with ZT_EXTRACT_LT_EXTRACT).
//
// Outside data is never trusted: the directory is read only as far as the stream's bytes reach,
// the scan for a misplaced directory stops after 1 MiB, a compressed directory is copied into
// memory only as its bytes arrive (never beyond its declared size), wrapped archives nest at most
// 8 deep, an entry whose data would run into another entry's header, or whose local header
// disagrees with its central header, is refused, and an entry's content is checked against its
// size and CRC-32 (a mismatch is reported and thrown, never passed off as good).
//
// Decryption: getDecryptStream makes the decrypting stream of an encrypted item. Traditional and
// AES entries (method 99) are opened with the passphrases of the context's password cache, then
// with those the password listener gives (zip_extract_archive_decrypt.cc); an AES entry whose
// authentication code fails is reported and thrown as 1107. getStrongDecryptStream
// (zip_extract_archive_strong.cc) opens strongly encrypted items and the encrypted directory, and
// extractVerify checks their MAC trailer. Signatures: the directory signature is verified while
// the directory loads (verifyDirectorySignature, over the digest of its plain bytes) and item
// signatures while an item is extracted; both are reported at the end of a load and of an
// extraction.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "api/zt_crypto_method.h"
#include "api/zt_signature_list.h"
#include "api/zt_zip_extract_archive.h"
#include "engine/extract_archive.h"
#include "zip/zip_central_dir_end.h"
#include "zip/zip_central_extra_data.h"
#include "zip/zip_ds.h"

class ZipArchiveItem;
class ZipDataSubStream;

class ZipExtractArchive : public ExtractArchive,
                          public ZtZipExtractArchive,
                          public ZtSignatureList,
                          public ZtZipEvidenceRecordList {
public:
    // Archive flag: the archive stream's segments lie on removable media (a spanned set).
    static constexpr u32 kArchiveSpanned = 0x80;
    // The deepest chain of wrapped archives that is opened; a deeper one stays an ordinary item.
    static constexpr u32 kMaxNesting = 8;

    // Out of memory: 101.
    static ZtPtr<ZipExtractArchive> create();

    ZipExtractArchive() noexcept;
    ~ZipExtractArchive() override;

    // 54 and 55 the end record, 56 the archive extra data record, 167 the reader, 34, 44 and 69
    // the directory signature's faces; the rest as the reader base.
    ZtObject* getInterface(u32 id) override;

    // ---- The directory signature (ZtZipExtractArchive). Without a signature handler: 102.
    u16 getAuthMethod() override;
    bool getZtDSInfo(ZtCertificate** signer) override;
    void reportZtDSStatus(ZtArchiveContext* context) override;
    ZtPtr<ZtCertificateStore> getCertificateStore() override;
    void addCertificate(ZtCertificate* certificate) override;
    // Asked of a wrapped archive, these answer for the inner archive (its reader's stream).
    // The archive stream standing at an item's local header (kind 0; at offset 0 without an
    // item), at the directory or an item's central header (0x1000; a masked directory is read
    // forward to it, and a directory that ends before it gives 1102), at the end records
    // (0x2000) or at the directory's signature record (0x3000; the end records when there is
    // none). Null for the end records or signature record of an archive with items whose end
    // records were never located (read by its local headers), and for any other kind. A
    // position beyond what a stream can seek to: 1101 (local header), 1102 (central header),
    // 1103 (end records).
    ZtPtr<ZtStream> getArchiveStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                     u32 kind) override;
    ZtPtr<ZtCertificateStore> getRecipientList() override;

    // ---- ZtSignatureList: the directory signer, read-only. The count is this archive's own;
    // the signer and its status word come from the wrapped archive when there is one: 0x01
    // verified, 0x02 not, 0x08 its hash algorithm enabled, 0x10 the algorithm refused, 0x40 no
    // signer record was loaded.
    u32 addSignature(ZtCertificate* certificate, u16 hashAlg, const u8* data, u32 length) override;
    u32 getSignatureCount() override;
    ZtPtr<ZtCertificate> getSignature(u32 index, u16* hashAlg, u16* status) override;
    void removeSignature(u32) override {}
    void clearSignatureList() override {}

    // ---- ZtZipEvidenceRecordList: the wrapped archives' records first, then this one's.
    u32 getEvidenceRecordCount() override;
    ZtPtr<ZtZipEvidenceRecord> getEvidenceRecord(u32 index) override;

    // Forwarded to the inner archive's reader when the archive wraps one.
    ZtPtr<ZtIterator> itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                   u32 excludeMask) override;
    u32 itemCount(u32 kindMask, bool recurse) override;
    ZtArchiveItem* getItem(u32 index, u32 kindMask) override;
    ZtArchiveItem* findItem(const wchar_t* path, u32 flags) override;
    // The base flags, plus ZT_ARCHIVE_SEGMENTED for a stream of two or more segments and 0x82
    // when those are spanned volumes.
    u32 getArchiveFlags() override;
    ZT_ARCHIVE_TYPE getArchiveType() override { return ZT_ARCHIVE_ZIP; }
    u64 getCompressSize() override;
    u64 getSize() override;

    // The item's data by extract flags: 0x1 the stored bytes, 0x2 decrypted, 0x4 decoded (0x8
    // with it: extractToStream copies through extractVerify), 0x10 method 10 through the
    // stream-record decoder. Null for a folder, and for an item whose version needed to extract
    // is 6.6 or more (reported as phase 23) unless raw. A null item gives the archive stream for
    // flags 0x1 and throws 104 otherwise; an item that is not a ZIP item 104; a bad local header
    // or one that disagrees with the central header, or data that would overlap another entry,
    // 1101; an unknown method 1106; for an encrypted item the codes of getDecryptStream (a
    // passphrase) or getStrongDecryptStream (strong encryption).
    ZtPtr<ZtStream> extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                  u32 extractFlags) override;
    u64 extractToStream(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* target,
                        u32 extractFlags) override;
    // Copies `source` into `target` (both may be null) through the end-of-line translation the
    // item stream's flags ask for, checking the item's size and CRC-32 and an AES entry's
    // authentication code: the outcome is reported as phase 18 (with a context), and a mismatch
    // then throws 1002, or 1107 for the authentication code. An entry with a data
    // descriptor gets its CRC-32 and sizes from the descriptor that follows its data.
    u64 extractVerify(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* source,
                      ZtStream* target) override;
    // Sequential archives are walked front to back (each local header's entry extracted as it
    // comes, the central headers taken in when reached); others as the reader base walks them.
    u32 extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                       u32 extractFlags) override;

    // Closes the inner archive's reader, then the archive stream.
    void closeStream() override;
    void initialize(ZtSession* session, ZtArchiveOptions* archiveOptions,
                    ZtItemOptions* itemOptions, ZtStream* stream, ArchiveRootFolder* root) override;
    // A stream that cannot seek to any position makes the archive sequential and is read through
    // a 4096-byte window over a 4096-byte buffer.
    bool initializeStream(ZtStream* stream) override;
    void loadDirectory(ZtArchiveContext* context) override;

    // Loads the end records and the central directory. False when no end record was found, and
    // for a sequential archive, which cannot be searched from its end and is read by
    // extractArchive instead. A version needed to extract of 6.6 or more in the end record is
    // reported (phase 23) and throws 1108. A directory that breaks off (1100, 1102, 1109 and
    // others) still loads the items read so far; getLoadResult then tells the code. Only 4, 6 to
    // 11, 109, 500 to 511 and 1106 end the load with an exception.
    bool loadDirectoryEx(ZtArchiveContext* context, const ZtDate* date);
    // 0 when the last load read the whole directory, else the code that cut it short (the
    // extraction front end reports it as a warning before it extracts the items that did load,
    // and then fails with it).
    u32 getLoadResult() const noexcept override;

    // The stream that decrypts an encrypted item's data (the data stream itself for an item that
    // is not encrypted). Null context, data or item, or an item that is not a ZIP item: 104. For
    // traditional and AES encryption: FIPS mode 510; no passphrase of the context's cache fits
    // and the context has no password listener 8; the listener declines the first request 11,
    // a later one (after a wrong passphrase) 6, or cancels 4. The passphrase that fits joins the
    // cache.
    ZtPtr<ZtStream> getDecryptStream(ZtArchiveContext* context, ZtStream* data,
                                     ZtArchiveItem* item);
    // The decoder of the item's method over `data`; extract flag 0x10 tries the stream-record
    // decoder for method 10 first. Unknown method 1106; null data or item, or not a ZIP item: 104.
    ZtPtr<ZtStream> getDecompressStream(ZtArchiveContext* context, ZtStream* data,
                                        ZtArchiveItem* item, u32 extractFlags);
    // One entry of the sequential walk, the stream standing right after its local header's
    // signature. Outcome: 0 extracted, 1 skipped or failed, 3 the callback stopped the walk, 1112
    // the rest of the entry could not be read. A masked local header throws 1113, the callback's
    // cancel 4, and 1118 when an entry with a data descriptor cannot be read through to its
    // descriptor.
    u32 extractLocalItem(ZtArchiveContext* context, ItemCallback callback, void* user,
                         ZtStream* stream, u32 extractFlags);

    const ZipCentralDirEnd& getCentralDirEnd() const noexcept { return end_; }
    ZipExtractArchive* getDelegate() const noexcept { return delegate_.get(); }
    // The keyed method that opened the encrypted central directory, or null.
    ZtCryptoMethod* getCentralDecryptMethod() const noexcept { return centralDecryptMethod_.get(); }

    // The signature handler (null before initialize); the desktop's verdict and the stores come
    // from it.
    // Makes `state` the signature handler: the writer hands its own to the reader over the
    // archive it just saved, so that the reader knows the signer and stores without a reload.
    void setSignatureState(ZipDS* state) noexcept { signatureState_ = state; }
    ZipDS* getSignatureState() const noexcept {
        return delegate_ ? delegate_->getSignatureState() : signatureState_.get();
    }

protected:
    // Finds the central signature record (behind the directory [start, end), or in front of it)
    // and verifies it against `digest`, the digest of the directory's plain bytes; without one
    // (a plain directory) the bytes [start, end) of `stream` are hashed.
    void verifyDirectorySignature(ZtArchiveContext* context, ZtStream* stream, u64 start, u64 end,
                                  ZtHash* digest, const ZtDate* date);
    // Reads the central directory from `stream` (the archive stream) into the tree.
    void loadCentralDirectory(ZtArchiveContext* context, ZtStream* stream, const ZtDate* date);
    // The stream the central headers are read from: buffered over the archive stream for a plain
    // directory, the directory's block (decoded, in memory where needed) for a masked one.
    ZtPtr<ZtStream> getCentralDirStream(ZtArchiveContext* context, ZtStream* stream);
    // Attaches the items named as alternate streams to their base items.
    void loadAltStreams();
    // Traditional or AES (method 99) decryption of an item's data (see getDecryptStream).
    ZtPtr<ZtStream> getPassphraseDecryptStream(ZtArchiveContext* context, ZtStream* data,
                                               ZipArchiveItem* item);
    // The decrypting stream when `passphrase` opens the item, else null; `header` carries the
    // encryption header between attempts.
    ZtPtr<ZtStream> tryPassphrase(ZtArchiveContext* context, ZtStream* data, ZipArchiveItem* item,
                                  const ZtSimpleSecureBuffer& passphrase, ZtBuffer& header);
    // For an AES item read through `source` (an item stream keeping its AES stream): the rest of
    // the data is read and its authentication code checked, 0 or 1107. 0 for other items.
    u32 getAuthenticationResult(ZtStream* source, ZipArchiveItem* item);
    // With Info-ZIP fields in the directory (kDirectoryInfoZip) and a stream that can seek: every
    // item takes the exact times, owners and link target its local header holds.
    void resolveInfoZip(ZtStream* stream);
    // Strong decryption of an item's data, or of the directory when `item` is null
    // (zip_extract_archive_strong.cc): the decryption header is read from `data`, a key found
    // (methods and passphrases that worked before in the context, the user's private keys, the
    // password listener) and checked against the header's validation data. Codes: 104 null
    // context or data (or a header without its own IV for the directory), 103 the session is not
    // the engine's, 507 a short or empty header, 54 a key kind the header does not allow, 7 no
    // recipient key fits, 8 no password listener, 11 the first request declined, 9 or 6 a later
    // one, 4 cancelled. The passphrase that opened it joins the context's password cache.
    ZtPtr<ZtStream> getStrongDecryptStream(ZtArchiveContext* context, ZtStream* data,
                                           ZipArchiveItem* item);
    // For an item read through `source` (an item stream keeping a decrypting stream with the MAC
    // trailer): the rest of its data is read and the trailer checked, 0 or 1002; kNoTrailer for
    // other items.
    static constexpr u32 kNoTrailer = ~0u;
    u32 getStrongTrailerResult(ZtStream* source);
    // Adds `item` to the tree in `addFlags` mode and reports what happened to its name: phase 28
    // with 1010 when the name had to change (renamed, or trimmed of ".." or a leading '/'), with
    // 1005 when the tree refused it. A folder entry naming the top itself ("./") is left out
    // without a report. Returns the tree's answer; 4 cancels.
    ZtArchiveItem* addToTree(ZtArchiveContext* context, ZipArchiveItem* item, u32 addFlags,
                             u32* result);

    // Reports that two headers of `item` name it differently, as the item's phase 28 result 1101
    // with the name that lost as the text. The central header's name wins wherever the directory
    // is read: it is the name the listing showed and the one every peer extracts under. A walk
    // through local headers (a stream that cannot seek, or the local-header reader) took the
    // entry under its local name before the central header came, and from a pipe has already
    // extracted it under that name: there the local name stands.
    void reportNameMismatch(ZtArchiveContext* context, ZipArchiveItem* item, const ZtString& lost);

    // The items a walk through local headers took, by where their headers start: a central header
    // met later finds the entry it describes there, whatever names the two headers give it.
    std::map<std::pair<u32, u64>, ZtPtr<ZipArchiveItem>> walked_;

    bool inner_ = false;      // a wrapped archive's reader: no phase 10 of its own
    u32 nesting_ = 0;         // how many archives wrap this one
    u32 loadResult_ = 0;      // see getLoadResult
    u32 linkCount_ = 0;       // link items met while loading
    u32 directoryFlags_ = 0;  // what the central headers carried (kDirectory... below)
    ZtPtr<ZtCryptoMethod> centralDecryptMethod_;  // what opened an encrypted directory

    static constexpr u32 kDirectoryWrapped = 0x400;  // a central header carried field 0x0020
    static constexpr u32 kDirectoryInfoZip = 0x800;  // ... carried 0x5455, 0x5855 or 0x7855

private:
    // Where each entry's local header starts, sorted: an entry's data must end before the next
    // header (or the directory), and two entries must not share one header.
    struct Span {
        u32 segment;
        u64 offset;
        u64 central;  // the entry's central header position: its identity and directory order
    };
    // The offset the entry at (segment, offset) must end before (all ones: no bound); false when
    // another entry earlier in the directory starts at the same place, or it starts at or beyond
    // the directory.
    bool spanLimit(u32 segment, u64 offset, u64 central, u64* limit) const;

    // Seeks to the item's local header, checks it against the item (flags, method, sizes, CRC-32)
    // and against the other entries, and steps over it. A name that differs from the central
    // header's is no reason to refuse the data: it is reported (see reportNameMismatch).
    void enterLocalHeader(ZtArchiveContext* context, ZtStream* stream, ZipArchiveItem* item);
    // The inner archive of a wrapped one: made the delegate when the tree is exactly that.
    void openWrapped(ZtArchiveContext* context, const ZtDate* date);
    // The data-descriptor window of `item` over `stream`, remembered as the current one.
    ZtPtr<ZipDataSubStream> descriptorWindow(ZtStream* stream, ZipArchiveItem* item, bool zip64);
    // Reads the rest of an entry with a data descriptor up to its descriptor, and the descriptor
    // (the item takes its CRC-32 and sizes); false when it cannot be found.
    bool finishDescriptorEntry(ZtStream* stream, ZipArchiveItem* item);
    // Steps over what is left of a sequential entry's data: outcome 1, or 1112 when it ends
    // early; an entry with a data descriptor that cannot be read through throws 1118.
    u32 skipLocalItem(ZtStream* stream, ZipArchiveItem* item, u64 dataStart);

    ZipCentralDirEnd end_;
    ZipCentralExtraData extraData_;
    // The signature handler: the archive's signature fields, records and their verification.
    ZtPtr<ZipDS> signatureState_;
    ZtPtr<ZipExtractArchive> delegate_;
    std::vector<Span> spans_;
    bool directoryBound_ = false;
    u32 directoryBoundSegment_ = 0;
    u64 directoryBoundOffset_ = 0;
    bool localZip64_ = false;  // the local header just entered has a Zip64 field
    // The entry whose data ends at its data descriptor (read sequentially, or from a local header
    // alone), its window and descriptor form, and whether its descriptor has been read. One
    // extraction at a time uses them: such archives are read in order.
    ZtPtr<ZipDataSubStream> descriptorData_;
    ZipArchiveItem* descriptorItem_ = nullptr;
    bool descriptorZip64_ = false;
    bool descriptorRead_ = false;
};
