// The desktop product's archive list view (interface id 2009): its columns, sort order, splitter
// position, view mode and context-menu flags. The desktop option set owns one and keeps it in its
// document; the desktop application reads and changes it.
#pragma once

#include "core/zt_obj_base.h"
#include "core/zt_types.h"

// Interface id 2009.
class ZtViewOptionData : public ZtObject {
public:
    struct ColumnInfo {
        u32 flags;
        u32 id;
        u32 width;
    };

    virtual u32 getContextMenuFlags() = 0;
    virtual void setContextMenuFlags(u32 value) = 0;
    // (flags AND NOT clear) OR set.
    virtual void setContextMenuFlags(u32 set, u32 clear) = 0;
    virtual u32 getSort() = 0;
    virtual void setSort(u32 sort) = 0;
    virtual u32 getSplitPos() = 0;
    virtual void setSplitPos(u32 position) = 0;
    virtual u32 getViewMode() = 0;
    virtual void setViewMode(u32 mode) = 0;
    virtual u32 getColumnCount() = 0;
    // Copies the first min(count, column count) columns in order.
    virtual void getColumns(u32 count, ColumnInfo* out) = 0;
    // The list becomes the `count` given columns (null with a count: 104).
    virtual void setColumns(u32 count, const ColumnInfo* columns) = 0;
    virtual bool isDirty() = 0;
    virtual void setDirty(bool dirty) = 0;

protected:
    ~ZtViewOptionData() override = default;
};
