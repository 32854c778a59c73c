// ViewOptionData: the archive list view of the desktop option set (api/zt_view_option_data.h) and
// its XML form, the element `view` with one `column` child per column. The desktop set makes one
// on its first reset and saves it inside its document.
#pragma once

#include <vector>

#include "api/zt_view_option_data.h"
#include "core/xml_document.h"

class ViewOptionData : public ZtObjectImpl<ZtViewOptionData> {
public:
    static constexpr u32 kDefaultViewMode = 0x80001;
    // The most columns a document may give; the view has 17 kinds, so more is only hostile input.
    static constexpr u32 kMaxColumns = 1024;

    static ZtPtr<ViewOptionData> create();
    ViewOptionData();

    // 2009 and 2111: the record.
    ZtObject* getInterface(u32 id) override;
    u32 getContextMenuFlags() override { return contextMenuFlags_; }
    void setContextMenuFlags(u32 value) override;
    void setContextMenuFlags(u32 set, u32 clear) override;
    u32 getSort() override { return sort_; }
    void setSort(u32 sort) override;
    u32 getSplitPos() override { return splitPos_; }
    void setSplitPos(u32 position) override;
    u32 getViewMode() override { return viewMode_; }
    void setViewMode(u32 mode) override;
    u32 getColumnCount() override { return static_cast<u32>(columns_.size()); }
    void getColumns(u32 count, ColumnInfo* out) override;
    void setColumns(u32 count, const ColumnInfo* columns) override;
    bool isDirty() override { return dirty_; }
    void setDirty(bool dirty) override { dirty_ = dirty; }

    // Every value and the columns to their defaults; the dirty flag stays.
    void reset();
    // Appends the 17 default columns.
    void setDefaultColumns();
    // Resets, reads the attributes present and, when the element has child elements, the
    // `column` children in order (more than kMaxColumns are not read); clears the dirty flag.
    // Null element: 104.
    bool loadXML(ZtXMLElement* element, u32 flags);
    // Writes the attributes, replaces every `column` child by the list; clears the dirty flag.
    void saveXML(ZtXMLElement* element, u32 flags);

private:
    bool dirty_ = false;
    u32 contextMenuFlags_ = 0;
    u32 sort_ = 0;
    u32 splitPos_ = 0;
    u32 viewMode_ = kDefaultViewMode;
    std::vector<ColumnInfo> columns_;
};
