// PGPArchiveItem (class id 213): the one item of an OpenPGP message, the data of its literal
// packet, for the message reader and the message writer alike. The reader first names it after the
// archive file (SetPGPItemData) and then takes the literal packet's own name and date when it has
// them; the compression method is that of the compressed packet around the literal data.
#pragma once

#include "api/zt_stream.h"
#include "core/compress_method.h"
#include "engine/base_archive_item.h"

class PGPArchiveItem : public BaseArchiveItem {
public:
    // Out of memory: 101.
    static ZtPtr<PGPArchiveItem> create();

    // The item's name for an archive file named `archiveName` (any path; null or empty: "data"):
    // its last component with ".gpg" or ".pgp" cut (cases ignored), ".out" added to any other
    // name, also to a name without extension.
    static ZtString itemName(const wchar_t* archiveName);

    // 213 with itself, then as the base.
    ZtObject* getInterface(u32 id) override;
    // 0 (stored) until setCompressMethodID.
    ZT_COMPRESS_METHOD getCompressMethodID() override { return compressMethod_; }
    const wchar_t* getCompressMethodName(ZtString& out, u32 reserved) override;
    // Name, attributes, modification date, comment, method, compressed size and position; the
    // size once it is known.
    u32 getUsageMask() override { return usage_; }
    void setCompressMethodID(ZT_COMPRESS_METHOD method) override { compressMethod_ = method; }
    void setSize(u64 size) override;

private:
    ZT_COMPRESS_METHOD compressMethod_ = ZT_COMPRESS_STORE;
    u32 usage_ = 0x1E004B;
};

// Names `item` after the archive stream (PGPArchiveItem::itemName of its status name) and takes
// the stream's size as the item's compressed size, and its permissions and modification date.
// The archive's size never becomes the item's size. Null arguments 102.
void SetPGPItemData(ZtStream* stream, ZtArchiveItemUpdate* item);
