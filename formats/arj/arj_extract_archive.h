// ArjExtractArchive (class id 172): the ARJ reader (archive type 10). It finds the first header
// within the scan range (a self-extracting program may stand in front), reads the main header and
// then every local header into an ArjArchiveItem; a file continued over volumes ("x.a01" ...) is
// listed once with the sizes of all its parts. Each item's data comes out through an
// ArjExtractStream; its CRC-32 is checked part by part, reported as phase 18 and a mismatch fails
// the item. ARJ is never written.
#pragma once

#include "engine/extract_archive.h"

class ArjExtractArchive : public ExtractArchive {
public:
    // Out of memory: 101.
    static ZtPtr<ArjExtractArchive> create();

    // 172 with itself, then the base's answers.
    ZtObject* getInterface(u32 id) override;
    ZT_ARCHIVE_TYPE getArchiveType() override { return ZT_ARCHIVE_ARJ; }
    // A stream that only goes forward (or a stream-mode option) is refused with 206: the reader
    // walks its headers by seeking.
    bool initializeStream(ZtStream* stream) override;
    // Null item: the archive stream itself, for mode ZT_EXTRACT_RAW only (else 104). With
    // ZT_EXTRACT_RAW the stored bytes from the item's header on; a garbled item throws 11.
    ZtPtr<ZtStream> extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                  u32 mode) override;
    // Copies the decoded data into `target` (null: only checks it), reports the CRC-32 result as
    // phase 18 and throws 1002 when it failed. Null item: 104.
    u64 extractVerify(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* source,
                      ZtStream* target) override;
    // As loadArchive; data that holds no ARJ archive throws 1251.
    void loadDirectory(ZtArchiveContext* context) override;
    u32 getLoadResult() const noexcept override { return loadResult_; }

    // Loads the directory: false when no ARJ header is found in the scan range or the first one
    // found is no main header (a damaged main header). A header cut short after the first item
    // ends the directory there and keeps what was read (getLoadResult tells 1251); before it, it
    // throws 1251. A damaged header (or no header where one must stand) is getLoadResult's 1251,
    // and the listing goes on at the next header found. No stream: 102; a progress listener's
    // cancel: 4; a volume that cannot be opened: 203.
    bool loadArchive(ZtArchiveContext* context);

private:
    u32 loadResult_ = 0;
};
