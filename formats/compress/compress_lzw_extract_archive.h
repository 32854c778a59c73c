// CompressLZWExtractArchive (class id 203): reads a Unix compress (".Z") file as an archive that
// holds one item, the decompressed file. Listing reads nothing of the compressed data and never
// fails on it: the item is named and dated after the archive file, and its size becomes known only
// once it was extracted. CompressLZWExtractStream decodes (header included); its data comes only
// through copyTo, so a plain read of the item's stream throws 207. Data that is no compress data
// (bad header, more than 16 bits, broken codes) is 404 at extraction, a header cut short 405.
//
// Extraction reports its progress by the bytes written, so that a small file that expands to a
// great deal can be cancelled while it is written.
#pragma once

#include "engine/single_item_extract_archive.h"

class CompressLZWExtractArchive : public SingleItemExtractArchive {
public:
    // Out of memory: 101.
    static ZtPtr<CompressLZWExtractArchive> create();

    // 203 with itself, then as the base.
    ZtObject* getInterface(u32 id) override;
    ZT_ARCHIVE_TYPE getArchiveType() override { return ZT_ARCHIVE_UNIX_COMPRESS; }
    // Without an item: the archive stream for mode 1 (else 104). With one: mode 1 gives the
    // compressed file as stored, any other mode the copy-only decompression stream.
    ZtPtr<ZtStream> extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                  u32 extractFlags) override;
    // Lists the one item (phase 10); never fails on the content.
    void loadDirectory(ZtArchiveContext* context) override;

protected:
    ZtPtr<BaseArchiveItem> readSequentialItem(ZtArchiveContext* context, ZtStream* source) override;
};
