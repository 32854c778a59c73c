/*
 * Keeps the list view's settings and its ordered columns, and moves them to and from an XML
 * element. The value setters raise dirty_, and loadXML and saveXML lower it as their last step.
 * reset puts back the defaults without touching that flag, and loadXML starts from it, so an
 * element without children keeps the default columns.
 */
#include "options/view_option_data.h"

#include "api/zt_option_data.h"
#include "core/zt_exception.h"
#include "options/option_xml.h"

ZtPtr<ViewOptionData> ViewOptionData::create() {
    return ZtPtr<ViewOptionData>(ztNew<ViewOptionData>());
}

ViewOptionData::ViewOptionData() {
    reset();
    dirty_ = false;
}

ZtObject* ViewOptionData::getInterface(u32 id) {
    return id == ZT_IID_VIEW_OPTION_DATA || id == ZT_CID_VIEW_OPTION_DATA ? this : nullptr;
}

void ViewOptionData::setContextMenuFlags(u32 value) {
    contextMenuFlags_ = value;
    dirty_ = true;
}

// Clears first and sets second, so a bit given in both ends up set: 0x5 with set 0x2 and clear 0x4
// becomes 0x1, then 0x3.
void ViewOptionData::setContextMenuFlags(u32 set, u32 clear) {
    contextMenuFlags_ = (contextMenuFlags_ & ~clear) | set;
    dirty_ = true;
}

void ViewOptionData::setSort(u32 sort) {
    sort_ = sort;
    dirty_ = true;
}

void ViewOptionData::setSplitPos(u32 position) {
    splitPos_ = position;
    dirty_ = true;
}

void ViewOptionData::setViewMode(u32 mode) {
    viewMode_ = mode;
    dirty_ = true;
}

void ViewOptionData::getColumns(u32 count, ColumnInfo* out) {
    if (!out) return;
    // Copies the smaller of the two counts: with 17 columns and a count of 20, the last three
    // entries of `out` are left untouched.
    const u32 n = count < columns_.size() ? count : static_cast<u32>(columns_.size());
    for (u32 i = 0; i < n; ++i) out[i] = columns_[i];
}

void ViewOptionData::setColumns(u32 count, const ColumnInfo* columns) {
    // Null is accepted with a count of 0, which empties the list.
    if (count && !columns) throw ZtException(ZT_E_BAD_ARGUMENT);
    columns_.assign(columns, columns + count);
    dirty_ = true;
}

void ViewOptionData::reset() {
    contextMenuFlags_ = 0;
    sort_ = 0;
    splitPos_ = 0;
    viewMode_ = kDefaultViewMode;
    // setDefaultColumns appends, so without this a second reset would leave 34 columns.
    columns_.clear();
    setDefaultColumns();
}

void ViewOptionData::setDefaultColumns() {
    // The order of the ids is the order of the list: these six come first with a leading 1, then
    // the eleven below with 0.
    for (u32 id : {0u, 1u, 2u, 4u, 5u, 12u}) columns_.push_back({1, id, 0});
    for (u32 id : {3u, 16u, 6u, 7u, 8u, 9u, 10u, 11u, 13u, 14u, 15u})
        columns_.push_back({0, id, 0});
}

bool ViewOptionData::loadXML(ZtXMLElement* element, u32 /*flags*/) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    reset();
    OptionXML::readU32(element, "context_menu_flags", contextMenuFlags_);
    OptionXML::readU32(element, "sort", sort_);
    OptionXML::readU32(element, "split_pos", splitPos_);
    OptionXML::readU32(element, "mode", viewMode_);
    const u32 count = element->getElementCount();
    if (count > 0) {
        columns_.clear();
        // The limit counts columns kept, not children visited, so children with other names do not
        // use it up.
        for (u32 i = 0; i < count && columns_.size() < kMaxColumns; ++i) {
            ZtPtr<ZtXMLElement> child = element->getElement(i);
            if (!child || !OptionXML::isNamed(child.get(), "column")) continue;
            // Starts from zeros, so no value carries over from the column before.
            ColumnInfo column{0, 0, 0};
            OptionXML::readU32(child.get(), "id", column.id);
            OptionXML::readU32(child.get(), "flags", column.flags);
            OptionXML::readU32(child.get(), "width", column.width);
            columns_.push_back(column);
        }
    }
    dirty_ = false;
    return true;
}

void ViewOptionData::saveXML(ZtXMLElement* element, u32 /*flags*/) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    OptionXML::writeHex(element, "context_menu_flags", contextMenuFlags_);
    OptionXML::writeDecimal(element, "sort", sort_);
    OptionXML::writeDecimal(element, "split_pos", splitPos_);
    OptionXML::writeHex(element, "mode", viewMode_);
    // The old children go before the list is added; otherwise each save would add another set of
    // columns.
    element->removeElement("column");
    for (const ColumnInfo& column : columns_) {
        ZtPtr<ZtXMLElement> child = element->addElement("column", false);
        // Leaves before dirty_ is lowered, so a failed save does not mark the record as saved.
        if (!child) throw ZtException(ZT_E_NO_OBJECT);
        OptionXML::writeDecimal(child.get(), "id", column.id);
        OptionXML::writeHex(child.get(), "flags", column.flags);
        OptionXML::writeDecimal(child.get(), "width", column.width);
    }
    dirty_ = false;
}
