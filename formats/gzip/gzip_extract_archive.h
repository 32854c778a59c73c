// GZipExtractArchive (class id 143): a GZip file (archive type 3) read as an archive of one item.
// The item is named and dated by its first member's header (GZipArchiveItem); its data is the
// Deflate data of that member. extractVerify, which the engine's extraction goes through, writes
// the data of every member of a file made of concatenated members, as gzip -dc does, and checks
// each member's CRC-32 and length (ISIZE, modulo 2^32) against its trailer; a mismatch, a trailer
// cut short or a further member whose header fails its header CRC fails the item with 1002 after
// it is reported as the result of progress phase 18.
//
// The decoder reads through a 64 KiB window over the archive stream, so that after the Deflate
// data of a member the window stands exactly on its trailer: trailers and further members are
// read without seeking the archive stream, which may be a pipe.
#pragma once

#include "engine/extract_archive.h"
#include "formats/gzip/gzip_archive_item.h"

class GZipExtractArchive final : public ExtractArchive {
public:
    // Out of memory: 101.
    static ZtPtr<GZipExtractArchive> create();

    GZipExtractArchive() noexcept;

    // 143 with the reader, then the base's answers.
    ZtObject* getInterface(u32 id) override;
    ZT_ARCHIVE_TYPE getArchiveType() override { return ZT_ARCHIVE_GZIP; }

    // Reads the first member's header and adds its item; false (reported as the result of
    // progress phase 10: 1301 or 1302) when the header does not read.
    bool load(ZtArchiveContext* context);
    // load, throwing the header's code when it fails.
    void loadDirectory(ZtArchiveContext* context) override;
    // Flags bit 0x01: the stored bytes from the first compressed byte to the end of the file (a
    // null item gives the archive stream itself); otherwise the decoded data of the first member.
    ZtPtr<ZtStream> extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                  u32 extractFlags) override;
    // Every member's data into `target`, each checked against its trailer. Null item: 104.
    u64 extractVerify(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* source,
                      ZtStream* target) override;
    // The one-pass walk over the one item (the engine's callback protocol); 1 when extracted.
    u32 extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                       u32 extractFlags) override;

private:
    ZtArchiveRootFolder* asRoot() { return static_cast<ZtExtractArchive*>(this); }

    u32 headerCode_ = 0;  // what the last load's header read gave
};
