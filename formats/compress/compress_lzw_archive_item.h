// CompressLZWArchiveItem: the one entry of a Unix compress (".Z") file: the decompressed file,
// named after the archive file (cut ".Z" or ".z", else ".out" added; "data" without a name). Its
// size is unknown until it was extracted: compress files keep none.
#pragma once

#include "api/zt_stream.h"
#include "core/zt_stat.h"
#include "engine/base_archive_item.h"

class CompressLZWArchiveItem : public BaseArchiveItem {
public:
    // Out of memory: 101. Made with item flag 0x100 (compressed).
    static ZtPtr<CompressLZWArchiveItem> create();

    // The item's name for an archive file named `archiveName` (any path; null or empty: "data").
    static ZtString itemName(const wchar_t* archiveName);

    // Fills the item from the archive stream's status: the name (itemName), attributes (permission
    // bits only), modification date and compressed size (the archive file's size).
    void fill(ZtStream* archiveStream);

    // 0x10000, the method id of Unix compress.
    ZT_COMPRESS_METHOD getCompressMethodID() override;
    // "compress".
    const wchar_t* getCompressMethodName(ZtString& out, u32 reserved) override;
    // The base's mask without the size until setSize.
    u32 getUsageMask() override { return usage_; }
    void setSize(u64 size) override;

private:
    u32 usage_ = 0x1E004B;
};
