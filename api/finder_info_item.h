// FinderInfoItem: the face of an archive item that carries a Mac file's Finder information (the
// ZIP item keeps it in its extra field 0x0010). Extraction stores it with the file it writes
// without knowing the item's format; a format whose items carry it implements the face.
#pragma once

#include "api/zt_archive_item.h"
#include "core/zt_types.h"

class FinderInfoItem {
public:
    // The 32 bytes of Finder information, or null when the item carries none in a form it knows.
    // The bytes stay valid while the item lives and is not changed.
    virtual const u8* getFinderInfo() = 0;

protected:
    ~FinderInfoItem() = default;
};

// The face of `item`, or null for a null item or one without it. No reference is added.
inline FinderInfoItem* ztFinderInfoItemOf(ZtArchiveItem* item) noexcept {
    return dynamic_cast<FinderInfoItem*>(item);
}
