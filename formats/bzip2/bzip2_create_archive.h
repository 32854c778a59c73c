// BZip2CreateArchive (class id 111): writes one item as a BZip2 file (type 1), and serves as the
// outer writer of a tar archive inside BZip2 (type 0x104). A BZip2 file keeps no name, date or
// size of its item: save names the item after the written file, as the reader does.
//
// How a caller writes the one item, plainly:
//   writer->initialize(session, context, output, options, flags);  // or the factory
//   ZtPtr<ZtStream> data;
//   writer->addItemBegin(context, stat, nullptr, data, nullptr);    // data: write the item here
//   ... data->write(...) ...
//   writer->addItemEnd(context, true);                              // finishes the bzip2 stream
//   writer->save(context);                                          // a reader over the file
// or addItem(context, stat, nullptr, source, nullptr) in one call. The block size is the level of
// the item options' compression method (1 to 9 times 100 000 bytes; 9 when unset). A second item
// throws 1005; addItemEnd(context, false) or a failure while adding empties the output and leaves
// no item, so that the item can be added again; abort removes the output. The outer writer of a
// pair (setOuterWriter) reports no progress of its own.
#pragma once

#include "api/zt_compress_stream.h"
#include "engine/create_archive.h"

class BZip2CreateArchive : public CreateArchive {
public:
    // The compressor's output buffer.
    static constexpr u32 kBufferSize = 32768;

    // Out of memory: 101.
    static ZtPtr<BZip2CreateArchive> create();

    BZip2CreateArchive() noexcept;
    ~BZip2CreateArchive() override;

    // 111 with itself, then as the base.
    ZtObject* getInterface(u32 id) override;
    // As the base, and a file added from disk is named by its own name: the format keeps no
    // folder path.
    void initialize(ZtSession* session, ZtArchiveContext* context, ZtStream* output,
                    ZtArchiveOptions* options, u32 flags) override;
    ZT_ARCHIVE_TYPE getArchiveType() override { return ZT_ARCHIVE_BZIP2; }

    // No output: 201; an item already added: 1005. Returns, in `dataStream`, the stream that
    // compresses what the caller writes (with the line-end translation the options ask for).
    ZtArchiveItem* addItemBeginEx(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                                  ZtPtr<ZtStream>& dataStream, ZtItemOptions* options,
                                  u32 addFlags) override;
    // addItemBeginEx, all of `data` (null: none), addItemEnd. `sourcePath` is not stored.
    ZtArchiveItem* addItemEx(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             const wchar_t* sourcePath, ZtStream* data, ZtItemOptions* options,
                             u32 addFlags) override;
    // Finishes the bzip2 stream and records the item's sizes; without success the output is
    // emptied and the item goes. Nothing open: nothing happens.
    void addItemEnd(ZtArchiveContext* context, bool success) override;
    // Adds nothing (no output: 201).
    ZtArchiveItem* addFolder(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             ZtItemOptions* options) override;
    // Drops an open item and removes the output.
    void abort(ZtArchiveContext* context) override;
    // Finishes an item still open; without any item: 1012. Answers a BZip2ExtractArchive over the
    // written file (null when the output cannot be read back).
    ZtPtr<ZtExtractArchive> save(ZtArchiveContext* context) override;

protected:
    // The item of a BZip2 archive, or a BZip2 (method 12) item of a ZIP archive, is copied as its
    // compressed bytes stand (progress phase 27), decoded on the way: data cut short or damaged,
    // or a ZIP entry's that decodes to other than its length and CRC-32, fails the copy with the
    // code its extraction gives. Any other item is decoded and compressed anew; a link, whatever
    // its compression, is refused (1008) or, a hard link, its file's data
    // (CreateArchive::copyData). Null archive or item: 104.
    ZtArchiveItem* copyExistingItem(ZtArchiveContext* context, ZtExtractArchive* source,
                                    ZtArchiveItem* item, ZtArchiveFolder* folder, ZtStat* stat,
                                    ZtItemOptions* options) override;

private:
    void reportBegin(ZtArchiveContext* context, ZtArchiveItem* item, u64 total);
    void reportEnd(ZtArchiveContext* context, ZtArchiveItem* item, u32 result) noexcept;
    // Takes the item back: the output emptied (where it can be rewritten), the item out of the
    // tree.
    void dropItem() noexcept;
    // How many threads compress the data's blocks: as many as the process may run on, within
    // the archive options' thread limit.
    u32 blockThreads();

    ZtPtr<ZtArchiveItemUpdate> item_;
    ZtPtr<ZtCompressStream> compress_;  // the open item's compressor
    ZtPtr<ZtStream> data_;              // what the caller writes into
};
