// BZip2ExtractArchive (class id 112): reads a BZip2 file (".bz2": one or more bzip2 streams and
// nothing around them) as an archive of type 1 that holds one item, the decompressed file, named
// after the archive file (BZip2ArchiveItem::itemName). Listing reads only the signature "BZ";
// the item's size becomes known once it was extracted. Streams that follow one another decode as
// one file, as with `bzip2 -dc`; data errors come from BZip2ExtractStream (404, 405) while the
// item is read.
//
// Extraction reports its progress by the bytes written, so that a small file that expands to a
// great deal can be cancelled while it is written. Mode 1 (and mode 2) give the file's bytes as
// stored, which a BZip2 writer copies without decoding them.
#pragma once

#include "engine/single_item_extract_archive.h"

class BZip2ExtractArchive : public SingleItemExtractArchive {
public:
    // The decoder's input buffer.
    static constexpr u32 kBufferSize = 32768;

    // Out of memory: 101.
    static ZtPtr<BZip2ExtractArchive> create();

    // 112 with itself, then as the base.
    ZtObject* getInterface(u32 id) override;
    ZT_ARCHIVE_TYPE getArchiveType() override { return ZT_ARCHIVE_BZIP2; }
    // Without an item: the archive stream for mode 1 (else 104). With one: the stored bytes for
    // modes 1 and 2, the decoded data otherwise.
    ZtPtr<ZtStream> extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                  u32 extractFlags) override;
    // loadDirectoryEx; a file without the signature throws 1009.
    void loadDirectory(ZtArchiveContext* context) override;

    // Lists the one item when the archive stream begins with "BZ"; otherwise no item, phase 10
    // ended with 1009 and false (reported, not thrown). The stream is left where it stood.
    bool loadDirectoryEx(ZtArchiveContext* context);

protected:
    ZtPtr<BaseArchiveItem> readSequentialItem(ZtArchiveContext* context, ZtStream* source) override;
};
