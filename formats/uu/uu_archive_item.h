// UUArchiveItem: the one entry of a UU, XX or Base64 text read in one pass from a source that
// cannot seek, made from the header line's status record. The directory of a text read from a file
// holds a plain BaseArchiveItem instead; both carry the same name, mode and date.
#pragma once

#include "core/zt_stat.h"
#include "engine/base_archive_item.h"

class UUArchiveItem : public BaseArchiveItem {
public:
    // Name, attributes, modification date and compressed size of `stat`, each as far as its
    // usage mask holds it. The size stays unknown until the data was decoded. Out of memory: 101.
    static ZtPtr<UUArchiveItem> create(const ZtStat& stat);

    // Name and attributes of a header line, the method, compressed size and position, the date
    // when the record had one, and the size once it is known.
    u32 getUsageMask() override { return usage_; }
    // Stores the size and marks it known.
    void setSize(u64 size) override;

private:
    u32 usage_ = 0x1A0042;
};
