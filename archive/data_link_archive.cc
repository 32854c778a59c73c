/*
 * Represents one entry of an open archive as a link: the name and data are read through the held
 * entry and archive, and processLink copies the entry into a writer. Once create has stored the
 * pair, interface requests the link cannot answer itself are passed on to them.
 */
#include "archive/data_link_archive.h"

#include "api/zt_create_archive.h"
#include "engine/archive_folder_item.h"
#include "engine/create_archive.h"

ZtPtr<DataLinkArchive> DataLinkArchive::create(ZtExtractArchive* archive, ZtArchiveItem* entry) {
    if (!archive || !entry) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (entry->getInterface(ZT_CID_DELAY_ARCHIVE_ITEM)) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtArchiveItem* target = entry;
    // A folder item is replaced by the real item behind it. Should that be null, getName gives an
    // empty name, getStream gives null and processLink can only add a folder described by stat.
    if (ArchiveFolderItem* folder = ztArchiveFolderItemOf(entry)) target = folder->getRealItem();
    ZtPtr<DataLinkArchive> link(ztNew<DataLinkArchive>());
    link->archive_ = archive;
    link->entry_ = target;
    return link;
}

ZtObject* DataLinkArchive::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_DATA_LINK:
        case ZT_IID_DATA_LINK2:
        case ZT_CID_DATA_LINK_ARCHIVE: return static_cast<ZtDataLink2*>(this);
        default: break;
    }
    // The entry is asked first, so its answer wins for an id the archive supports too.
    if (entry_) {
        if (ZtObject* answer = entry_->getInterface(id)) return answer;
    }
    return archive_ ? archive_->getInterface(id) : nullptr;
}

void DataLinkArchive::getName(ZtString& out) {
    out = ZtString();
    if (entry_) entry_->getFullName(out, nullptr, true);
}

ZtPtr<ZtStream> DataLinkArchive::getStream(ZtArchiveContext* context, u32 extractFlags) {
    if (!entry_) return nullptr;
    if (!archive_) throw ZtException(ZT_E_NO_OBJECT);
    return archive_->extractStream(context, entry_, extractFlags);
}

u32 DataLinkArchive::processLink(ZtArchiveContext* context, ZtCreateArchive* writer, ZtStat& stat,
                                 ZtArchiveFolder* folder, ZtItemOptions* options,
                                 ZtArchiveItem** written) {
    // Cleared first, so a returned error code leaves no stale item with the caller.
    if (written) *written = nullptr;
    if (!writer) throw ZtException(ZT_E_BAD_ARGUMENT);
    try {
        ZtArchiveItem* made = nullptr;
        if (entry_) {
            made = writer->addExistingItem(context, archive_.get(), entry_, folder, &stat, options);
        } else if (stat.isFolder()) {
            made = writer->addFolder(context, stat, folder, options);
        }
        if (written) *written = made;
        return 0;
    } catch (const ZtException& e) {
        // One entry that cannot be copied is left out; what ends the whole save goes on.
        if (ztIsStoppingError(e.code)) throw;
        return e.code;
    }
}

void DataLinkArchive::getArchiveName(ZtString& out) {
    if (!archive_) throw ZtException(ZT_E_NO_OBJECT);
    ZtStat status(nullptr, 0xFFFF);
    archive_->getStat(&status);
    // The name counts only when the usage mask marks it as filled; otherwise the result is an
    // empty string.
    out = (status.getUsageMask() & ZtStat::USE_NAME) ? status.getName() : ZtString();
}
