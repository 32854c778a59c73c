// ZipCreateArchive (class id 166): the ZIP writer, the engine's writer for archive type 0. The
// caller initialises it on an output stream (a file, a pipe, or the multi-segment stream of a split
// set), adds entries one after another (each written completely, local header and data, before the
// next begins: new data, folders, caller-written data, copies of entries of other archives and
// alternate streams) and calls save, which writes the central directory and the end records. The
// entries stay in memory as ZipArchiveItems in the writer's folder tree until then.
//
// How an entry's bytes reach the output depends on what the output allows:
//   - rewrite in place (a seekable output): the local header's room is reserved, the data written
//     after it, and the header then written into its room with the final sizes and CRC-32; a
//     small entry's input is read once into memory instead and its data staged there, and the
//     output takes the finished header and the data in one piece (the same bytes);
//   - temporary buffer (an output that cannot be rewritten, such as a pipe): the data goes into a
//     TempBufferStream (memory, spilling to an unnamed 0600 file), header and data follow once the
//     sizes are known;
//   - data descriptor (archive-options flag 0x80): the header goes first with zero sizes and a
//     Zip64 field, the data follows, then a 24-byte descriptor;
//   - caller-driven (addItemBegin/addItemEnd): the caller writes the data; one of the three above.
// The chain of one entry, in the order the bytes flow: progress, end-of-line translation, hash
// (CRC-32), compression, encryption, the output gate (zip_output_gate.h), the output or buffer.
//
// Failures of one entry: codes 4, 202, 310, 315, 318, 323, 1120 and exceptions that are not
// ZtExceptions abandon the archive (abort: the output is deleted); any other code undoes that entry
// (the output is cut back to where it began, the item leaves the tree) and reaches the caller, who
// may go on. An entry whose bytes already went into an output that cannot be cut back cannot be
// undone: the archive is abandoned then too. Any failure while saving abandons the archive: a save
// never leaves an output without its complete directory.
//
// Encryption is the writer's ZipEntryEncryption part: setEncryptMethod chooses an entry's method
// and asks for its passphrase or recipients, the part puts the cipher into the chain; the
// directory's strong encryption is set up in initialize and written in save. An entry the options
// want encrypted with a method no ZIP entry can carry, or one flagged encrypted without its
// cipher, is refused (103) rather than written in the clear.
//
// save has the writer's ZipDirectoryWriter part write the central directory and the end records.
//
// Copies of entries of other archives (addExistingItem, addExistingItemAltStream, writeCopy) are
// the writer's ZipEntryCopier part, which writes them through the entry operations here. A copy of
// data that was stored encrypted (see setStoredEncryption) is never written in the clear because
// the password listener skipped the encryption asked for it: the skip fails that entry with 1008,
// before any of its data is written.
//
// Signing: setupHash adds each signer's digest to the entry's hash stream and saveHash signs it
// (field 0x0015, through signHash). A signed directory gets the signer field 0x0016 and the
// certificate store 0x0014 in the first central header and the signature record (ZipDS) right in
// front of the directory, so that the end record still follows the directory for every reader. A
// directory signature that cannot be made fails the save: an archive whose 0x0016 field promises
// a signature is never left without it. Signing a compressed or encrypted directory or the
// directory of a split set is refused (103). Copies of signed entries keep their signatures (or
// are signed again from their data read back, as the copy mode says) and bring their source's
// certificate store along; a source directory's own signer and store fields are never copied.
//
// One thread uses a writer at a time; nothing in it is locked.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "api/zt_alt_stream.h"
#include "api/zt_zip_extract_archive.h"
#include "engine/create_archive.h"
#include "zip/object_vector.h"
#include "zip/zip_archive_item.h"
#include "zip/zip_create_item_data.h"
#include "zip/zip_directory_writer.h"
#include "zip/zip_ds.h"
#include "zip/zip_entry_copier.h"
#include "zip/zip_entry_encryption.h"
#include "zip/zip_signature_host.h"

class ZipCreateArchive : public CreateArchive,
                         public ZtCreateArchiveAltStream,
                         public ZtZipEvidenceRecordList,
                         public ZipSignatureHost {
    // The writer's parts reach its output, flags and entry helpers.
    friend class ZipEntryEncryption;
    friend class ZipDirectoryWriter;
    friend class ZipEntryCopier;

public:
    // Bits of the writer's header flags (handed to every header write).
    static constexpr u32 kHeaderMasked = ZipArchiveItem::kHeaderMasked;
    static constexpr u32 kHeaderReserve = ZipArchiveItem::kHeaderReserve;
    // Archive flags this class reads or sets besides the base's.
    static constexpr u32 kFlagMultiThreaded = 0x100;  // a new compressing stream for each entry
    static constexpr u32 kFlagDescriptors = 0x200;    // every entry in the data-descriptor form
    // Copy modes (item-option flags) of addExistingItem.
    static constexpr u16 kCopyKeepSignatures = 0x0800;
    static constexpr u16 kCopyReencrypt = 0x1000;
    static constexpr u16 kCopyRecompress = 0x2000;
    static constexpr u16 kCopySign = 0x4000;
    static constexpr u16 kCopyNoLocalFields = 0x8000;
    // Item-option flag: keep the compressed form even when it came out larger (one pass).
    static constexpr u16 kOptionSinglePass = 0x0100;

    // A new writer with one reference; out of memory 101.
    static ZtPtr<ZipCreateArchive> create();
    // The writer behind an object that answers class id 166, or null.
    static ZipCreateArchive* from(ZtObject* object);

    ZipCreateArchive();
    ~ZipCreateArchive() override;

    u32 addRef() override { return CreateArchive::addRef(); }
    u32 release() override { return CreateArchive::release(); }
    // 63 the alternate-stream face, 166 the writer; everything else as CreateArchive answers.
    ZtObject* getInterface(u32 id) override;

    // ZtZipEvidenceRecordList: the directory's evidence record once the save made one.
    u32 getEvidenceRecordCount() override;
    ZtPtr<ZtZipEvidenceRecord> getEvidenceRecord(u32 index) override;

    ZT_ARCHIVE_TYPE getArchiveType() override { return ZT_ARCHIVE_ZIP; }

    // Archive-options flag 0x80 asks for data descriptors (create flags 0x208). A seekable output
    // gets its headers rewritten in place; any other output (or stream mode) makes the writer
    // write each entry once it is complete. Names are written in the archive's code page (UTF-8
    // with options flag 0x10), and in UTF-8 with general flag 0x0800 for an entry whose name or
    // comment that code page cannot hold.
    void initialize(ZtSession* session, ZtArchiveContext* context, ZtStream* output,
                    ZtArchiveOptions* options, u32 createFlags) override;

    ZtArchiveItem* addItemEx(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             const wchar_t* sourcePath, ZtStream* data, ZtItemOptions* options,
                             u32 addFlags) override;
    // A second addItemBeginEx while an entry is open finishes that entry first.
    ZtArchiveItem* addItemBeginEx(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                                  ZtPtr<ZtStream>& dataStream, ZtItemOptions* options,
                                  u32 addFlags) override;
    // keep false discards the entry (phase 9 ends with 3). An entry that cannot be undone (its
    // bytes went into an output that cannot be cut back) abandons the archive and throws 1008.
    void addItemEnd(ZtArchiveContext* context, bool keep) override;
    ZtArchiveItem* addFolder(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             ZtItemOptions* options) override;
    void abort(ZtArchiveContext* context) override;
    // Once abort ran, also for an entry that could not be undone: the update archive then fails
    // its save with that entry's code rather than try the entry's stored data again.
    bool isAbandoned() const noexcept override { return gaveUp_.load(); }
    // A split or spanned set's stream: closed, let go, and opened again for reading over the
    // same segments (null with archive flag 0x40). Other outputs as the writer base does it.
    ZtPtr<ZtStream> makeExtractStream(ZtArchiveContext* context, const ZtStat* stat) override;
    // A split or spanned set's stream: let go, and every file it created removed. Other outputs
    // as the writer base does it.
    u32 deleteArchive() override;
    // Writes the central directory and the end records, then closes the output (giving it its
    // status record) and returns the ZIP reader over it and over this writer's tree; null when
    // the output is not a file that can be opened again.
    ZtPtr<ZtExtractArchive> save(ZtArchiveContext* context) override;

    // ZtCreateArchiveAltStream: 1 when the stream entry was written.
    u32 addItemAltStream(ZtArchiveContext* context, ZtArchiveItem* item, const wchar_t* streamName,
                         u32 kind, ZtStream* data, ZtItemOptions* options, u32 flags) override;
    u32 addExistingItemAltStream(ZtArchiveContext* context, ZtExtractArchive* source,
                                 ZtArchiveItem* sourceStreamItem, ZtArchiveItem* item,
                                 const wchar_t* streamName, u32 kind, ZtItemOptions* options,
                                 u32 flags) override;

    // ---- Operations the multi-threaded writer replaces (each keeps the contract stated here).
    // Makes the entry's item (a copy of `copyOf`, or new from `stat`) and places it into the tree;
    // writes nothing. A folder that gets no ZIP entry of its own only enters the tree: its tree
    // entry is returned and the record keeps no item. Both `copyOf` and `stat` null, or no
    // record: 104; the tree refuses the item: the record is cleared, 1005.
    virtual ZtArchiveItem* insertItem(ZipArchiveItem* copyOf, ZtStat* stat, ZtArchiveFolder* folder,
                                      ZtItemOptions* options, u32 insertFlags,
                                      ZipCreateItemData* data);
    // Writes the entry inserted into `data` from `input` (null: an entry without data), with
    // `method` and a second try stored when the compressed form grew. Applies the entry error
    // rule. No record 104, no item 105.
    virtual ZipArchiveItem* saveItem(ZtArchiveContext* context, const ZtCompressMethod& method,
                                     ZtStream* input, ZtItemOptions* options,
                                     ZipCreateItemData* data);
    // Writes the local header of a folder entry. Null record 104, no item 105.
    virtual void writeFolder(ZipCreateItemData* data);
    // Writes the entry inserted into `data` from `sourceItem` of the ZIP archive `source`: the
    // stored bytes unchanged (with the source's local extra fields and, for an entry that keeps
    // general flag 0x0008, its data descriptor), decrypted and encrypted again, or decompressed
    // and compressed again, as the options' copy mode says. Null arguments 104, no item 105.
    virtual void writeCopy(ZtArchiveContext* context, ZtExtractArchive* source,
                           ZipArchiveItem* sourceItem, ZtItemOptions* options,
                           ZipCreateItemData* data);

    // The method for an entry: the options' compression profile's choice for `stat`, else the
    // options' method (the writer's item options when `options` is null).
    ZtCompressMethod getCompressMethod(const ZtStat& stat, ZtItemOptions* options);
    // Takes over an archive extra data record (the update engine carries a rewritten archive's
    // record this way). Null or empty: 104.
    void setCentralExtraData(const u8* data, u32 length);
    // Sets the archive comment to one read from an existing archive (the update engine carries an
    // unchanged comment this way). It is written as it stands while it is still the comment at
    // save, even when it holds the end record's signature, which a comment set anew may not: the
    // archive it was read from held it too. Its length is still checked (104).
    void keepReadComment(const wchar_t* comment);

    // Which entries of other archives hold data that was stored encrypted (the entry's data, or
    // the whole of an archive whose names or message were encrypted): `test` is asked with the
    // source and entry of each copy. Without a test, an entry flagged encrypted. Archive-options
    // flag 0x08 (the source's encryption is not carried over) counts none.
    using StoredEncryptionTest = std::function<bool(ZtExtractArchive* source, ZtArchiveItem* item)>;
    void setStoredEncryption(StoredEncryptionTest test) { storedEncryption_ = std::move(test); }
    // Whether this thread is writing a copy of such data for this writer: its encryption may not
    // be skipped.
    bool isCopyingStoredEncryption() const noexcept;

    // Gives the signature state a copy of `store`: kind 20 for the certificate store (field
    // 0x0014), 25 for the directory's recipients (0x0019); other kinds are ignored. Null 104;
    // a writer without signature state 102.
    void setCertificateStore(u16 kind, ZtCertificateStore* store);
    // The signature state (null before initialize).
    ZipDS* getSignatureState() const noexcept override { return signatureState_.get(); }

    u32 getHeaderFlags() const noexcept { return headerFlags_; }
    u32 getNameCodePage() const noexcept { return nameCodePage_; }
    u64 getEntryCount() const noexcept { return itemCount_; }

protected:
    ZtArchiveItem* copyExistingItem(ZtArchiveContext* context, ZtExtractArchive* source,
                                    ZtArchiveItem* item, ZtArchiveFolder* folder, ZtStat* stat,
                                    ZtItemOptions* options) override;

    // ---- Entry data (the layouts)
    // Compressing stream for `method` over `target`: stored streams are always new; the writer's
    // cached stream is reset and reused for the next entry of the same method (unless archive
    // flag 0x100 asks for a new one each time).
    ZtPtr<ZtCompressStream> getCompressStream(ZtArchiveContext* context, ZtStream* target,
                                              const ZtCompressMethod& method);
    // Rewrite in place, or the data-descriptor form under archive flag 0x200. False when the
    // compressed data came out larger than the input and nothing of the entry stays in the output
    // (the caller writes it again stored).
    bool writeStatic(ZtArchiveContext* context, ZtStream* input, ZtItemOptions* options,
                     const ZtCompressMethod& method, ZipCreateItemData* data);
    // Through a temporary buffer: nothing reaches the output before the data is complete.
    bool writeStaticTemp(ZtArchiveContext* context, ZtStream* input, ZtItemOptions* options,
                         const ZtCompressMethod& method, ZipCreateItemData* data);
    // Caller-driven: the stream the caller writes the entry's data into, and its completion.
    ZtPtr<ZtStream> writeDynamicStart(ZtArchiveContext* context, ZtItemOptions* options,
                                      const ZtCompressMethod& method, ZipCreateItemData* data);
    void writeDynamicEnd(ZtArchiveContext* context, ZipCreateItemData* data);

    // ---- Encryption: the writer's part decides (setEncryptMethod, see ZipEntryEncryption) and
    // puts the cipher into the chain. A writer with several adding threads calls it under its
    // lock.
    virtual void setEncryptMethod(ZtArchiveContext* context, ZtItemOptions* options,
                                  ZipCreateItemData* data);
    ZipEntryEncryption& encryption() noexcept { return *encryption_; }
    // Replaces the encryption part (before initialize): a test seam.
    void useEncryption(std::unique_ptr<ZipEntryEncryption> encryption) noexcept {
        encryption_ = std::move(encryption);
    }

    // ---- Hashes: the entry's CRC-32 (and, with signing, its digests) over `target`; saveHash
    // stores the CRC-32 and the content type.
    void setupHash(ZtArchiveContext* context, ZtStream* target, ZtItemOptions* options,
                   ZipCreateItemData* data);
    void saveHash(ZtArchiveContext* context, ZipCreateItemData* data);
    // The data a symbolic link entry is stored with: its target's bytes in the file system's
    // form, stored (`method` is set to it), which is where readers of the Unix link convention
    // (the Unix type in the external attributes) take the target from; the 0x000D field carries
    // it as well. Null for any other entry, and for a link whose item lost its Unix mode.
    static ZtPtr<ZtStream> linkTargetData(ZipArchiveItem* item, const ZtStat& stat,
                                          ZtCompressMethod& method);
    // The Finder information of the file at `sourcePath`, when it has any, as field 0x0010.
    void addFinderInfo(ZipArchiveItem* item, const wchar_t* sourcePath);
    // An entry without data (a folder, or a file given no input): stored, unencrypted, sizes 0,
    // reported as stored; a file still gets its (empty) CRC-32 and signatures.
    void storeWithoutData(ZtArchiveContext* context, ZipArchiveItem* item, ZtItemOptions* options,
                          ZipCreateItemData* data);
    // Signs the entry with each signer of `data` (field 0x0015 each); the signatures made. A
    // signer that fails is reported under phase 30 and skipped, unless the listener cancels.
    u32 signHash(ZtArchiveContext* context, ZipCreateItemData* data);
    // The authentication report of an entry (its signers) or, with `signer`, of the directory.
    void reportAuthenticationInformation(ZtArchiveContext* context, ZipArchiveItem* item,
                                         ZipCreateItemData* data, ZtCertificate* signer,
                                         u16 hashAlg);

    // ---- Entry bookkeeping
    // Records where `data`'s entry begins (an undo cuts back to there), after writing the span
    // marker a one-pass archive starts with when this is its first entry.
    void beginEntry(ZipCreateItemData* data);
    // The extra selection of local headers (the archive options' getExtraData).
    u16 extraSelect();
    // The code page for `item`'s name and comment: the archive's, or UTF-8 (general flag
    // 0x0800 set) when the archive's cannot hold them.
    u32 codePageFor(ZipArchiveItem* item);
    // The header flags for a local header of `item` written once its sizes are known: the
    // writer's, plus force Zip64 when a size or the offset needs it.
    u32 finalHeaderFlags(ZipArchiveItem* item, u32 extra = 0);
    // Writes `item`'s local header at the output's position, sized into data->headerInfo.
    void writeLocalHeaderNow(ZipCreateItemData* data, u32 headerFlags);
    // Writes the data descriptor of `item` (24 bytes when `zip64`, else 16).
    void writeDataDescriptor(ZipArchiveItem* item, bool zip64);
    // Whether the output can be cut back (seekable and resizable).
    bool canCutOutput();
    // Undoes a failed or discarded entry: the output is cut back to where it began and the item
    // leaves the tree (a folder entry keeps its tree folder, a stream leaves its main item). False
    // when bytes of the entry reached an output that cannot be cut back. The multi-threaded writer
    // does it under the lock its tree is edited under.
    virtual bool rollbackItem(ZipCreateItemData* data);
    // The entry error rule after a failure with `code` (`foreign`: not a ZtException): ends
    // progress phase 9 when it was begun, then abandons the archive or undoes the entry. Never
    // throws.
    void entryFailed(ZtArchiveContext* context, ZipCreateItemData* data, bool progressBegun,
                     u32 code, bool foreign) noexcept;
    // Progress phase 9 for `item`; an answer of 4 throws 4.
    void beginItemProgress(ZtArchiveContext* context, ZtArchiveItem* item);
    void endItemProgress(ZtArchiveContext* context, ZtArchiveItem* item, u32 result) noexcept;
    // The output, or 1003 when the writer has none (never initialised, aborted or saved).
    ZtStream* requireOutput();
    ZtArchiveRootFolder* asRoot() { return static_cast<ZtCreateArchive*>(this); }
    // Pushes or pulls `input` through the chain ending in `compress` (see the class comment).
    void runChain(ZtArchiveContext* context, ZtStream* input, ZtItemOptions* options,
                  ZipCreateItemData* data, ProgressStream* progress, bool stored);
    // Sizes, CRC-32 and version from the finished chain.
    void finishSizes(ZtArchiveContext* context, ZipCreateItemData* data);
    // Closes the chain of an entry written into its temporary buffer. False when the compressed
    // data came out larger than the input: the buffer is cut, the chain and the buffer let go and
    // `progress` closed (the caller writes the entry again stored). Else the sizes are taken,
    // `progress` closed and the chain let go; the buffer stays for the output.
    bool closeTempChain(ZtArchiveContext* context, const ZtCompressMethod& method,
                        ZipCreateItemData* data, ProgressStream* progress);
    // Writes the local header, the entry's finished temporary buffer and (general flag 0x0008)
    // its data descriptor to the output.
    void writeTempToOutput(ZtArchiveContext* context, ZipCreateItemData* data);

private:
    ZipArchiveItem* saveItemBody(ZtArchiveContext* context, const ZtCompressMethod& method,
                                 ZtStream* input, bool rewindable, ZtItemOptions* options,
                                 ZipCreateItemData* data);
    bool writeData(ZtArchiveContext* context, ZtStream* input, ZtItemOptions* options,
                   const ZtCompressMethod& method, ZipCreateItemData* data);
    void releaseCachedCompressor() noexcept;
    // A small entry's input (by its status) read whole into memory, for every pass over it; null
    // (and `input` back at its start) when the entry turns out larger, or empty.
    ZtPtr<ZtStream> holdSmallInput(ZtStream* input, ZipArchiveItem* item);
    // Whether the copy of `item` of `source` holds data that was stored encrypted (see
    // setStoredEncryption).
    bool holdsStoredEncryption(ZtExtractArchive* source, ZtArchiveItem* item);
    // The ZIP reader over the reopened output and this writer's tree (null without a stream).
    ZtPtr<ZtExtractArchive> openResult(ZtStream* reopened);

    u32 headerFlags_ = 0;
    u32 nameCodePage_ = 1;
    // Raised by the multi-threaded writer's adders and its output thread at once.
    std::atomic<u64> itemCount_{0};
    bool finished_ = false;            // aborted or saved: no more entries
    std::atomic<bool> gaveUp_{false};  // aborted (isAbandoned)
    bool spanMarkerPending_ = false;
    ZtPtr<ZtCompressStream> cachedCompressor_;
    // A small entry's data between its compression and the output (emptied for each entry), and
    // the blocks its input and its local header are held in.
    ZtPtr<ZtStream> stage_;
    ZtBuffer heldInput_;
    ZtBuffer headerBlock_;
    ZtPtr<ZipCreateItemData> pendingItem_;
    std::unique_ptr<ZipEntryEncryption> encryption_;
    // Copies of entries of other archives, and which of them hold data stored encrypted.
    std::unique_ptr<ZipEntryCopier> copier_;
    StoredEncryptionTest storedEncryption_;
    // The central directory and what it carries over from elsewhere.
    std::unique_ptr<ZipDirectoryWriter> directory_;
    // The signature state, made by initialize.
    ZtPtr<ZipDS> signatureState_;
};
