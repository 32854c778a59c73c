// ZipEntryCopier: the ZIP writer's copies of entries of other archives (the update engine's way of
// keeping what it did not change) and of their alternate streams. A ZIP entry's stored bytes are
// copied as they are (with the source's local extra fields and, for an entry that keeps general
// flag 0x0008, its data descriptor), decrypted and encrypted again, or decompressed and
// compressed again, as the options' copy mode says (the writer's kCopy... flags); an entry of any
// other format is extracted and added through the writer as a new entry: a symbolic link as a
// link (its Unix type, its target as its data), a hard link as the data of the entry it stands
// for (engine/copy_link.h).
//
// A copy is one entry like any other: it is placed and written by the writer's entry operations
// (insertItem, writeCopy) and a failure follows the writer's entry error rule. Copies of signed
// entries keep their signatures, or are signed again from their data read back as the copy mode
// says; an archive whose every entry must carry the archive signer's signature refuses a copy
// that cannot get it (1120). The certificate store of a ZIP reader
// whose signed entries were copied goes to the writer's directory part; a source directory's own
// signer, store and recipient fields are never copied.
//
// The writer owns its copier; it runs on the thread that writes the output.
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_extract_archive.h"
#include "api/zt_item_options.h"
#include "core/zt_buffer.h"

class ZipArchiveItem;
class ZipCreateArchive;
class ZipCreateItemData;

class ZipEntryCopier {
public:
    // `writer` is the writer the copies go into; it owns the copier and outlives it.
    explicit ZipEntryCopier(ZipCreateArchive& writer) noexcept;
    ~ZipEntryCopier();
    ZipEntryCopier(const ZipEntryCopier&) = delete;
    ZipEntryCopier& operator=(const ZipEntryCopier&) = delete;

    // The writer's addExistingItem: `item` of `source` placed into `folder` by its own name, or by
    // its full path without a folder (`stat`, when given, names and describes it), and written,
    // then its alternate streams. Null source or item, or a source that says ZIP but is not the
    // ZIP reader: 104. Null options: the writer's.
    ZtArchiveItem* addExistingItem(ZtArchiveContext* context, ZtExtractArchive* source,
                                   ZtArchiveItem* item, ZtArchiveFolder* folder, ZtStat* stat,
                                   ZtItemOptions* options);
    // The writer's addExistingItemAltStream: the stream `sourceStreamItem` of `source` as the
    // stream `streamName` of the writer's `item`. 1 when the stream entry was written; 0 when the
    // source gives no data for it. A bad main item or null arguments: 104.
    u32 addExistingItemAltStream(ZtArchiveContext* context, ZtExtractArchive* source,
                                 ZtArchiveItem* sourceStreamItem, ZtArchiveItem* item,
                                 const wchar_t* streamName, u32 kind, ZtItemOptions* options,
                                 u32 flags);
    // The writer's writeCopy: the entry inserted into `data` from `sourceItem` of the ZIP archive
    // `source`, as the options' copy mode says. Null arguments 104, a record without item 105.
    void writeCopy(ZtArchiveContext* context, ZtExtractArchive* source, ZipArchiveItem* sourceItem,
                   ZtItemOptions* options, ZipCreateItemData* data);

private:
    ZtArchiveItem* copyZipItem(ZtArchiveContext* context, ZtExtractArchive* source,
                               ZipArchiveItem* sourceItem, ZtArchiveFolder* folder, ZtStat* stat,
                               ZtItemOptions* options);
    void copyAltStreams(ZtArchiveContext* context, ZtExtractArchive* source,
                        ZipArchiveItem* sourceItem, ZipArchiveItem* mainCopy,
                        ZtItemOptions* options);
    ZipArchiveItem* copyAltStream(ZtArchiveContext* context, ZtExtractArchive* source,
                                  ZipArchiveItem* sourceStream, ZipArchiveItem* mainItem,
                                  const wchar_t* name, u32 kind, ZtItemOptions* options,
                                  bool reportProgress);
    // The stored bytes unchanged, behind the source's local extra fields (`keepLocalFields`) or
    // the copy's own.
    void writeRaw(ZtArchiveContext* context, ZtExtractArchive* source, ZipArchiveItem* sourceItem,
                  ZtBuffer& localFields, u32 localLength, bool keepLocalFields,
                  ZipCreateItemData* data);
    // Decompressed and compressed again (with a second try stored when it grew).
    void writeRecompressed(ZtArchiveContext* context, ZtExtractArchive* source,
                           ZipArchiveItem* sourceItem, ZtItemOptions* options,
                           ZipCreateItemData* data);
    // Decrypted and encrypted again, still compressed as it was.
    void writeReencrypted(ZtArchiveContext* context, ZtExtractArchive* source,
                          ZipArchiveItem* sourceItem, ZtItemOptions* options,
                          ZipCreateItemData* data);
    // Whether the copy's data is signed when it is read back: the archive's signer must sign
    // every entry, or the options' signers sign entries.
    bool signingApplies(ZtItemOptions* options);
    // Whether `sourceItem` already carries the archive signer's signature with its algorithm.
    bool carriesArchiveSigner(ZipArchiveItem* sourceItem);
    // Reads the copy's data back through its hash stream: its CRC-32 and, with `sign`, the
    // signatures of the entry's signers (appended to the signatures it keeps).
    void hashCopy(ZtArchiveContext* context, ZtExtractArchive* source, ZipArchiveItem* sourceItem,
                  ZtItemOptions* options, ZipCreateItemData* data, bool sign);
    // Adds the certificate store of a ZIP reader whose signed entries were copied, once.
    void keepCertificateStore(ZtExtractArchive* source);

    ZipCreateArchive& writer_;
};
