// GZipCreateArchive (class id 142): writes a GZip file (archive type 3) of exactly one member. The
// factories build it for type 3 and, quiet, as the outer writer of tar in GZip (0x304), where the
// tar writer writes into the stream its one item hands out.
//
// While the item is open the caller writes into a progress stream over the optional end-of-line
// translation over a CRC-32 hash stream over the Deflate compressor over the output, so the
// checksum covers the bytes as stored. addExistingItem copies a GZip member or a ZIP Deflate
// entry without recompressing it where the options allow; a link, whatever its compression, is
// refused (1008) or, a hard link, its file's data (CreateArchive::copyData).
#pragma once

#include "engine/create_archive.h"
#include "formats/gzip/gzip_archive_item.h"

class CompressStream;
class HashStream;
class ProgressStream;

class GZipCreateArchive final : public CreateArchive {
public:
    // Out of memory: 101.
    static ZtPtr<GZipCreateArchive> create();

    GZipCreateArchive();
    ~GZipCreateArchive() override;

    // 142 with the writer, then the base's answers.
    ZtObject* getInterface(u32 id) override;
    ZT_ARCHIVE_TYPE getArchiveType() override { return ZT_ARCHIVE_GZIP; }

    void addItemEnd(ZtArchiveContext* context, bool commit) override;
    // Folders are not stored: null (201 without an output).
    ZtArchiveItem* addFolder(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             ZtItemOptions* options) override;
    void abort(ZtArchiveContext* context) override;
    ZtPtr<ZtExtractArchive> save(ZtArchiveContext* context) override;
    ZtArchiveItem* addItemBeginEx(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                                  ZtPtr<ZtStream>& dataStream, ZtItemOptions* options,
                                  u32 addFlags) override;
    ZtArchiveItem* addItemEx(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             const wchar_t* sourcePath, ZtStream* data, ZtItemOptions* options,
                             u32 addFlags) override;

protected:
    ZtArchiveItem* copyExistingItem(ZtArchiveContext* context, ZtExtractArchive* source,
                                    ZtArchiveItem* item, ZtArchiveFolder* folder, ZtStat* stat,
                                    ZtItemOptions* options) override;

private:
    ZtArchiveRootFolder* asRoot() { return static_cast<ZtCreateArchive*>(this); }
    ZtStream* requireOutput() const;
    void beginProgress(ZtArchiveContext* context, ZtArchiveItem* item, u64 total);
    void endProgress(ZtArchiveContext* context, ZtArchiveItem* item, u32 result) noexcept;
    void dropStreams() noexcept;

    ZtPtr<GZipArchiveItem> item_;
    ZtPtr<ZtStream> compress_;
    ZtPtr<HashStream> hash_;
    ZtPtr<ProgressStream> progress_;
};
