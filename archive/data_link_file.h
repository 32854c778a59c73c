// DataLinkFile (class id 125): a data link to a file on disk, the link of every file the update
// archive adds from disk. It holds only the path and the add flags it was made with; the file is
// opened when the entry is written or read. Stored as the record: type byte 1, u16 byte length,
// the path in 16-bit units (see core/zt_persist.h); the flags are not stored.
#pragma once

#include "archive/data_link_ex.h"
#include "core/zt_persist.h"

class DataLinkFile final : public ZtObjectImpl<DataLinkEx>, public ZtPersistMemory {
public:
    // Null path: 104.
    static ZtPtr<DataLinkFile> create(const wchar_t* path, u32 flags);

    // 19, 125 and 217 the link, 35 its record face.
    ZtObject* getInterface(u32 id) override;
    void getName(ZtString& out) override { out = path_; }
    u32 getType() override { return ZT_DATA_LINK_FILE; }
    // The file opened for reading (shared for writing too when the flags have 0x40).
    ZtPtr<ZtStream> getStream(ZtArchiveContext* context, u32 extractFlags) override;
    // processLinkEx with add flags 2; the writer must be a CreateArchive (else 104).
    u32 processLink(ZtArchiveContext* context, ZtCreateArchive* writer, ZtStat& stat,
                    ZtArchiveFolder* folder, ZtItemOptions* options,
                    ZtArchiveItem** written) override;
    // The writer base's performAddFile (links, special files and hard links as it handles them).
    u32 processLinkEx(ZtArchiveContext* context, CreateArchive* writer, ZtStat& stat,
                      ZtArchiveFolder* folder, ZtItemOptions* options, u32 addFlags,
                      ZtArchiveItem** written) override;

    // Exactly what save writes.
    u32 sizeMax(u32 form) const override;
    // Replaces the path only when the whole record is sound; the flags become 0.
    u32 load(const void* record, u32 size, u32 form) override;
    u32 save(void* out, u32 size, u32 form) const override;

    const ZtString& getPath() const noexcept { return path_; }
    u32 getFlags() const noexcept { return flags_; }

private:
    ZtString path_;
    u32 flags_ = 0;
};
