// LhaExtractArchive (class id 205): the LHA reader (archive type 9). It walks the headers of
// levels 0, 1 and 2 from the start of the archive (over all its parts, "x.l01" ...) into
// LhaArchiveItems; each entry's data comes out through an LhaExtractStream over exactly its
// compressed bytes. Entries of methods it does not decode (-lzs-, -lh1- to -lh3-, -lh8-) are
// listed and fail with 1277 when extracted. The CRC-16 of every extraction is reported as phase
// 18 and a mismatch fails the entry. LHA is never written.
#pragma once

#include "engine/extract_archive.h"

class LhaExtractArchive : public ExtractArchive {
public:
    // Out of memory: 101.
    static ZtPtr<LhaExtractArchive> create();

    // 205 with itself, then the base's answers.
    ZtObject* getInterface(u32 id) override;
    ZT_ARCHIVE_TYPE getArchiveType() override { return ZT_ARCHIVE_LHA; }
    // A stream that only goes forward (or a stream-mode option) is refused with 206: the reader
    // walks its headers by seeking.
    bool initializeStream(ZtStream* stream) override;
    // Null item: the archive stream itself, for mode ZT_EXTRACT_RAW only (else 104). An item of
    // another class: 104. With ZT_EXTRACT_RAW the compressed bytes; an undecoded method: 1277.
    ZtPtr<ZtStream> extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                  u32 mode) override;
    // Copies the decoded data into `target` (null: only checks it), reports the CRC-16 result as
    // phase 18 and throws 1002 when it failed. Null item: 104.
    u64 extractVerify(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* source,
                      ZtStream* target) override;
    // As loadArchive; data without any named entry throws 1276.
    void loadDirectory(ZtArchiveContext* context) override;
    u32 getLoadResult() const noexcept override { return loadResult_; }

    // Loads the directory: the headers up to the end mark, the end of the data or the first
    // header that is not sound. False when no named entry was found. No stream: 102; a progress
    // listener's cancel: 4. When an entry's data needs a part that is not there, the entries
    // listed so far are kept and getLoadResult tells 203; after a header that begins but is not
    // sound, they are kept and getLoadResult tells 1276. Data that ends before the end mark (no
    // mark after the last entry, a header or an entry's data cut short) keeps them too and
    // getLoadResult tells 405.
    bool loadArchive(ZtArchiveContext* context);

private:
    u32 loadResult_ = 0;
};
