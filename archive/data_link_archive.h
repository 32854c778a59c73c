// DataLinkArchive (class id 124): a data link to an entry of an archive open in this process. The
// update archive gives one to every source entry it converts into an update entry (the entry's
// original data) and hands them out through createLocalLink. The link keeps the archive alive; the
// entry is kept by the archive's tree.
#pragma once

#include "api/zt_data_link.h"
#include "api/zt_extract_archive.h"

class DataLinkArchive final : public ZtObjectImpl<ZtDataLink2> {
public:
    // A folder entry of a tree stands for its real entry; a virtual folder gives a link without
    // an entry. Null archive or entry, or an update entry (which has no stored data): 104.
    static ZtPtr<DataLinkArchive> create(ZtExtractArchive* archive, ZtArchiveItem* entry);

    // 19, 71 and 124 the link; any other id the entry's answer, else the archive's.
    ZtObject* getInterface(u32 id) override;
    // The entry's full name; empty without an entry.
    void getName(ZtString& out) override;
    u32 getType() override { return ZT_DATA_LINK_ARCHIVE; }
    // The entry's decoded data; null without an entry.
    ZtPtr<ZtStream> getStream(ZtArchiveContext* context, u32 extractFlags) override;
    // Copies the entry as it is stored (addExistingItem); a virtual folder becomes a folder of the
    // status given.
    u32 processLink(ZtArchiveContext* context, ZtCreateArchive* writer, ZtStat& stat,
                    ZtArchiveFolder* folder, ZtItemOptions* options,
                    ZtArchiveItem** written) override;
    // The name in the archive's own status record. No archive: 102.
    void getArchiveName(ZtString& out) override;

    ZtExtractArchive* getArchive() const noexcept { return archive_.get(); }
    ZtArchiveItem* getEntry() const noexcept { return entry_; }

private:
    ZtPtr<ZtExtractArchive> archive_;
    ZtArchiveItem* entry_ = nullptr;  // not counted: the archive's tree holds it
};
