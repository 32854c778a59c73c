// ItemFilterData: an engine item filter as the option layer keeps it: in the common set's filter
// list under a usage tag, and as the XML element `filter` of `filter_list`. The record remembers
// the element it was last loaded from or saved to, so a later save rewrites that element and keeps
// the attributes and children it does not know.
//
// Element `filter`: `name`, `description` (UTF-8, written when the filter has them), `flags`,
// `usage` (the filter's own usage mask), `include` and `exclude` (patterns joined by ";", a ";"
// inside a pattern doubled; without value when the list is empty), `include_filetypes`,
// `exclude_filetypes` (all four "0x%x"), `min_size` and `max_size` (decimal; without value at 0
// and at no limit), the date-rule children `modify_date`, `create_date` and `access_date`
// (attributes `min`, `max` as "YYYY-MM-DD hh:mm:ss" UTC or without value, `older` and `newer` in
// seconds) and `type`, the usage tag ("0x%x", read with default 1). Every date kind is written as
// it was read, so a save keeps creation and access rules.
#pragma once

#include "api/zt_item_filter.h"
#include "api/zt_option_data.h"
#include "core/xml_document.h"
#include "core/zt_obj_base.h"
#include "core/zt_stat.h"

// Usage tags of the common set's filter lists.
enum ZT_FILTER_USAGE : u32 {
    ZT_FILTER_USAGE_STORE = 0x01,    // store filter of compression profiles
    ZT_FILTER_USAGE_CREATE = 0x02,   // select filter of the create profile
    ZT_FILTER_USAGE_EXTRACT = 0x04,  // select filter of the extract profile
    ZT_FILTER_USAGE_TEXT = 0x10,
    ZT_FILTER_USAGE_BINARY = 0x20,
};

class ItemFilterData : public ZtObjectImpl<ZtObject> {
public:
    // Wraps `filter`, or a new empty engine filter for null. Usage 1.
    static ZtPtr<ItemFilterData> create(ZtItemFilter* filter);

    explicit ItemFilterData(ZtItemFilter* filter) : filter_(filter) {}

    // 39: the wrapped filter; 2105: the record.
    ZtObject* getInterface(u32 id) override;

    // Remembers `element` and loads the filter and the usage tag from it. Null: 104.
    bool loadXML(ZtXMLElement* element, u32 flags);
    // Writes the filter and the usage tag; remembers `element` unless flags bit 0 is set.
    // Null: 104.
    void saveXML(ZtXMLElement* element, u32 flags);

    // The attribute mapping, for any engine filter. Loading resets the filter first, so absent
    // attributes mean empty rules. Null arguments: 104.
    static void loadFilter(ZtXMLElement* element, ZtItemFilter* filter);
    static void saveFilter(ZtXMLElement* element, ZtItemFilter* filter);
    static void loadDateFilter(ZtXMLElement* element, ZtItemFilter* filter, ZT_DATE_TYPE kind);
    static void saveDateFilter(ZtXMLElement* element, ZtItemFilter* filter, ZT_DATE_TYPE kind);

    ZtItemFilter* getFilter() const noexcept { return filter_.get(); }
    u32 getUsage() const noexcept { return usage_; }
    void setUsage(u32 usage) noexcept { usage_ = usage; }
    // The remembered element, or null.
    ZtXMLElement* getElement() const noexcept { return element_.get(); }
    void setElement(ZtXMLElement* element) { element_ = element; }

private:
    ZtPtr<ZtItemFilter> filter_;
    ZtPtr<ZtXMLElement> element_;
    u32 usage_ = ZT_FILTER_USAGE_STORE;
};
