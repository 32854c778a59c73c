// DataLinkMoniker (class id 126): a data link to an entry of an archive known only by its file
// name. The archive is opened through the archive context (which keeps one reader per name for the
// job) each time the link is used. Stored as the record: type byte 2, then the archive name and the
// entry name, each a u16 byte length and 16-bit units (see core/zt_persist.h).
#pragma once

#include "api/zt_data_link.h"
#include "api/zt_extract_archive.h"
#include "core/zt_persist.h"

class DataLinkMoniker final : public ZtObjectImpl<ZtDataLink2>, public ZtPersistMemory {
public:
    // Null archive name: 104; a null entry name is empty (the archive's first entry).
    static ZtPtr<DataLinkMoniker> create(const wchar_t* archiveName, const wchar_t* entryName);

    // 19, 71 and 126 the link, 35 its record face.
    ZtObject* getInterface(u32 id) override;
    // "archive@entry".
    void getName(ZtString& out) override;
    u32 getType() override { return ZT_DATA_LINK_MONIKER; }
    // The entry's decoded data. The context must be the engine's (else 104); an archive that
    // cannot be opened: ZtFileException 302; no such entry: 1007 with the entry name.
    ZtPtr<ZtStream> getStream(ZtArchiveContext* context, u32 extractFlags) override;
    // Copies the entry as stored while holding the archive's extract lock; 302, 1 (lock refused)
    // and 1007 come back as results.
    u32 processLink(ZtArchiveContext* context, ZtCreateArchive* writer, ZtStat& stat,
                    ZtArchiveFolder* folder, ZtItemOptions* options,
                    ZtArchiveItem** written) override;
    void getArchiveName(ZtString& out) override { out = archiveName_; }

    u32 sizeMax(u32 form) const override;
    // Replaces both names only when the whole record is sound.
    u32 load(const void* record, u32 size, u32 form) override;
    u32 save(void* out, u32 size, u32 form) const override;

    const ZtString& getArchiveFileName() const noexcept { return archiveName_; }
    const ZtString& getEntryName() const noexcept { return entryName_; }
    // The entry the link names in `archive`, or null.
    ZtArchiveItem* findEntry(ZtExtractArchive* archive);

private:
    ZtString archiveName_;
    ZtString entryName_;
};
