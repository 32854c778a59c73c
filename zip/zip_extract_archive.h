// ZipExtractArchive (class id 167): the reader of ZIP archives. It finds the end records, loads
// the central directory (plain, or compressed into one block; an archive extra data record,
// bytes prepended to the archive, alternate streams, a wrapped inner archive) into the item tree,
// and hands out each item's data: the stored bytes, or the content through the decoder of the
// item's method, copied into a target while its CRC-32 and sizes are checked. From a stream that
// cannot seek it reads front to back instead, extracting each entry as its local header comes and
// picking up the central headers and the end record when it reaches them. The factory makes one
// for archive type 0; ZipLocalExtractArchive (type 17, reading by local headers) derives from it.
//
// Its parts: ZipDirectoryLoader holds the end records and loads the directory, ZipSequentialReader
// walks a stream that cannot seek and delimits entries by their data descriptors,
// ZipEntryDecryptor finds the keys of encrypted entries and of an encrypted directory.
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
// Decryption: getDecryptStream makes the decrypting stream of an encrypted item (passphrases of
// the context's password cache, the password listener, the user's keys for strong encryption);
// an AES entry whose authentication code fails is reported and thrown as 1107, and extractVerify
// checks a strongly encrypted entry's MAC trailer. Signatures: the directory signature is verified
// while the directory loads (over the digest of its plain bytes) and item signatures while an item
// is extracted; both are reported at the end of a load and of an extraction.
#pragma once

#include <map>
#include <utility>

#include "api/zt_crypto_method.h"
#include "api/zt_signature_list.h"
#include "api/zt_zip_extract_archive.h"
#include "engine/extract_archive.h"
#include "zip/zip_directory_loader.h"
#include "zip/zip_ds.h"
#include "zip/zip_entry_decryptor.h"
#include "zip/zip_sequential_reader.h"
#include "zip/zip_signature_host.h"

class ZipArchiveItem;

class ZipExtractArchive : public ExtractArchive,
                          public ZtZipExtractArchive,
                          public ZtSignatureList,
                          public ZtZipEvidenceRecordList,
                          public ZipSignatureHost {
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
    // The item's stored bytes decrypted (extract flags 0x2, still compressed) copied into
    // `target`, each once and in order, while the item's decoder reads them on their way and
    // extractVerify checks what it decodes: a copy that writes them again (encrypted anew) carries
    // nothing its extraction would refuse. Bytes the decoder leaves unread are copied before the
    // checks. What the checks or the decoder throw (1002, 1107, 404 ...) fails the copy once what
    // was read is written; the codes of extractStream as there. The bytes copied.
    u64 copyDecryptedChecked(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* target);
    // Sequential archives are walked front to back (each local header's entry extracted as it
    // comes, the central headers taken in when reached and held against the entries walked);
    // what the walk found wrong with the archive is then the load result (ZipSequentialReader::
    // damage). Others as the reader base walks them.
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
    // and then fails with it). For a sequential archive, what its last walk found wrong.
    u32 getLoadResult() const noexcept override;

    // The stream that decrypts an encrypted item's data (the data stream itself for an item that
    // is not encrypted): ZipEntryDecryptor::open, whose codes it throws.
    ZtPtr<ZtStream> getDecryptStream(ZtArchiveContext* context, ZtStream* data,
                                     ZtArchiveItem* item) {
        return decryptor_.open(context, data, item);
    }
    // The decoder of the item's method over `data`; extract flag 0x10 tries the stream-record
    // decoder for method 10 first. Unknown method 1106; null data or item, or not a ZIP item: 104.
    ZtPtr<ZtStream> getDecompressStream(ZtArchiveContext* context, ZtStream* data,
                                        ZtArchiveItem* item, u32 extractFlags);
    const ZipCentralDirEnd& getCentralDirEnd() const noexcept { return directory_.end(); }
    ZipExtractArchive* getDelegate() const noexcept { return delegate_.get(); }
    // The keyed method that opened the encrypted central directory, or null.
    ZtCryptoMethod* getCentralDecryptMethod() const noexcept {
        return decryptor_.getCentralMethod();
    }

    // Makes `state` the signature handler: the writer hands its own to the reader over the
    // archive it just saved, so that the reader knows the signer and stores without a reload.
    void setSignatureState(ZipDS* state) noexcept { signatureState_ = state; }
    // The signature handler (null before initialize): the wrapped archive's when there is one.
    // The desktop's verdict and the stores come from it.
    ZipDS* getSignatureState() const noexcept override {
        return delegate_ ? delegate_->getSignatureState() : signatureState_.get();
    }

    // Whether the segments of the archive's split or spanned set join as `spans` says
    // (ZipEntrySpans::checkJoins): 0 for them, and for a single stream; 405 when a segment is cut
    // short, 1101 when bytes no entry holds lie in one. A segment the split listener cannot give
    // throws its code (203). A set whose segments do not join is damaged as an archive cut short
    // is: the load says so. A spanned set's volumes are asked for once each, in their order.
    // Each entry that does not join is reported (phase 28 with its code, the entry's name as the
    // text; 4 cancels) and its data is refused with that code wherever it is asked for, also by a
    // salvage that copies what the load's result failed: its bytes would be another entry's.
    u32 checkSplitSetJoins(ZtArchiveContext* context, const ZipEntrySpans& spans);

    // Whether the archive stream cannot seek: the archive is read front to back.
    bool isSequential() const noexcept { return (flags_ & ZT_ARCHIVE_SEQUENTIAL) != 0; }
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

protected:
    bool inner_ = false;  // a wrapped archive's reader: no phase 10 of its own
    u32 nesting_ = 0;     // how many archives wrap this one
    u32 loadResult_ = 0;  // see getLoadResult
    // The decryption and the directory: the end records, the central headers' loading and what
    // it noted.
    ZipEntryDecryptor decryptor_;
    ZipDirectoryLoader directory_;
    // The walk of a stream that cannot seek, and the data-descriptor window of the entry read.
    ZipSequentialReader sequential_;

private:
    // Seeks to the item's local header, checks it against the item (flags, method, sizes, CRC-32)
    // and against the other entries, and steps over it. A name that differs from the central
    // header's is no reason to refuse the data that is decoded: it is reported (see
    // reportNameMismatch). The stored bytes themselves (`stored`) go into another archive under
    // one of the two names, and which is the entry's no reader can tell: there it throws 1101.
    void enterLocalHeader(ZtArchiveContext* context, ZtStream* stream, ZipArchiveItem* item,
                          bool stored);
    // The inner archive of a wrapped one: made the delegate when the tree is exactly that.
    void openWrapped(ZtArchiveContext* context, const ZtDate* date);

    // The signature handler: the archive's signature fields, records and their verification.
    ZtPtr<ZipDS> signatureState_;
    ZtPtr<ZipExtractArchive> delegate_;
    bool localZip64_ = false;  // the local header just entered has a Zip64 field
    // The entries of a set that do not join (checkSplitSetJoins), by their local header's place,
    // with the code their data is refused with.
    std::map<std::pair<u32, u64>, u32> brokenJoins_;
};
