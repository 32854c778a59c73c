#include "options/item_filter_data.h"

#include <vector>

#include "core/multi_string.h"
#include "core/zt_exception.h"
#include "options/option_xml.h"

namespace {

const char* dateElementName(ZT_DATE_TYPE kind) {
    switch (kind) {
        case ZT_DATE_ACCESS: return "access_date";
        case ZT_DATE_CREATE: return "create_date";
        default: return "modify_date";
    }
}

// Every usage bit of the date rules on `kind`.
u32 dateRuleBits(ZT_DATE_TYPE kind) {
    return (ZT_FILTER_USE_MIN_DATE | ZT_FILTER_USE_MAX_DATE | ZT_FILTER_USE_OLDER |
            ZT_FILTER_USE_NEWER) *
           kind;
}

// The ";"-joined text as the filter's list form (patterns ended by 0, the list by a second 0).
std::vector<wchar_t> decodePatterns(const ZtString& line) {
    std::vector<wchar_t> list(ztMultiStringDecode(nullptr, line.c_str(), L';'));
    ztMultiStringDecode(list.data(), line.c_str(), L';');
    return list;
}

// The pattern list `list` (null when empty) as the attribute `name`: without value for an empty
// list; a list that joins to nothing leaves the attribute as it was.
void savePatterns(ZtXMLElement* element, const char* name, const wchar_t* list) {
    if (!list) {
        OptionXML::writeEmpty(element, name);
        return;
    }
    std::vector<wchar_t> line(ztMultiStringEncode(nullptr, list, L';'));
    ztMultiStringEncode(line.data(), list, L';');
    if (line.empty() || line[0] == 0) return;
    OptionXML::writeText(element, name, line.data());
}

void saveDate(ZtXMLElement* element, const char* name, const ZtDate& date) {
    if (date.getStdTime64() == 0) {
        OptionXML::writeEmpty(element, name);
        return;
    }
    char text[24];
    ztWriteDate(text, date);
    element->addAttribute(name, text, 0);
}

// A date that reads but that the text form cannot hold again (a year beyond 9999) counts as
// malformed: a filter loads only what it can save.
void loadDate(ZtXMLElement* element, const char* name, ZtDate& date, bool& present) {
    const char* text = element->getAttributeValue(name);
    present = text && *text && ztReadDate(text, date);
    if (!present) return;
    try {
        char check[24];
        ztWriteDate(check, date);
    } catch (const ZtException& e) {
        if (e.code != ZT_E_BAD_ARGUMENT) throw;
        present = false;
    }
}

}  // namespace

ZtPtr<ItemFilterData> ItemFilterData::create(ZtItemFilter* filter) {
    ZtPtr<ZtItemFilter> held(filter);
    if (!held) held = ztCreateItemFilter();
    return ZtPtr<ItemFilterData>(ztNew<ItemFilterData>(held.get()));
}

ZtObject* ItemFilterData::getInterface(u32 id) {
    if (id == ZT_IID_ITEM_FILTER) return static_cast<ZtObject*>(filter_.get());
    if (id == ZT_CID_ITEM_FILTER_DATA) return this;
    return nullptr;
}

bool ItemFilterData::loadXML(ZtXMLElement* element, u32 /*flags*/) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    element_ = element;
    loadFilter(element, filter_.get());
    usage_ = element->getAttributeUINT32("type", ZT_FILTER_USAGE_STORE);
    return true;
}

void ItemFilterData::saveXML(ZtXMLElement* element, u32 flags) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!(flags & 0x1)) element_ = element;
    saveFilter(element, filter_.get());
    OptionXML::writeHex(element, "type", usage_);
}

void ItemFilterData::loadFilter(ZtXMLElement* element, ZtItemFilter* filter) {
    if (!element || !filter) throw ZtException(ZT_E_BAD_ARGUMENT);
    filter->reset();
    ZtString text;
    if (OptionXML::readText(element, "name", text)) filter->setName(text.c_str());
    if (OptionXML::readText(element, "description", text)) filter->setDescription(text.c_str());

    // The flags come first: whether patterns are lower-cased depends on them.
    u32 number;
    if (OptionXML::readU32(element, "flags", number)) filter->setFilterFlags(number);
    if (OptionXML::readU32(element, "include_filetypes", number))
        filter->setIncludeFileTypes(number);
    if (OptionXML::readU32(element, "exclude_filetypes", number))
        filter->setExcludeFileTypes(number);
    if (OptionXML::readU32(element, "usage", number)) filter->setUsageMask(number);

    if (OptionXML::readText(element, "include", text) && !text.isEmpty())
        filter->setIncludePattern(decodePatterns(text).data());
    if (OptionXML::readText(element, "exclude", text) && !text.isEmpty())
        filter->setExcludePattern(decodePatterns(text).data());

    u64 size;
    if (OptionXML::readU64(element, "min_size", size)) filter->setMinSize(size);
    if (OptionXML::readU64(element, "max_size", size)) filter->setMaxSize(size);

    for (ZT_DATE_TYPE kind : {ZT_DATE_MODIFY, ZT_DATE_CREATE, ZT_DATE_ACCESS}) {
        ZtPtr<ZtXMLElement> child = OptionXML::findChild(element, dateElementName(kind));
        if (child) loadDateFilter(child.get(), filter, kind);
    }
}

void ItemFilterData::loadDateFilter(ZtXMLElement* element, ZtItemFilter* filter,
                                    ZT_DATE_TYPE kind) {
    if (!element || !filter) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtDate date;
    bool present = false;
    loadDate(element, "min", date, present);
    if (present) filter->setMinDate(date, kind);
    loadDate(element, "max", date, present);
    if (present) filter->setMaxDate(date, kind);
    u64 seconds;
    if (OptionXML::readU64(element, "older", seconds))
        filter->setOlderDate(ZtDateSpan(static_cast<i64>(seconds)), kind);
    if (OptionXML::readU64(element, "newer", seconds))
        filter->setNewerDate(ZtDateSpan(static_cast<i64>(seconds)), kind);
}

void ItemFilterData::saveFilter(ZtXMLElement* element, ZtItemFilter* filter) {
    if (!element || !filter) throw ZtException(ZT_E_BAD_ARGUMENT);
    const wchar_t* name = filter->getName();
    if (name && *name) OptionXML::writeText(element, "name", name);
    const wchar_t* description = filter->getDescription();
    if (description && *description) OptionXML::writeText(element, "description", description);
    OptionXML::writeHex(element, "flags", filter->getFilterFlags());
    OptionXML::writeHex(element, "usage", filter->getUsageMask());
    savePatterns(element, "include", filter->getIncludePattern());
    savePatterns(element, "exclude", filter->getExcludePattern());
    OptionXML::writeHex(element, "include_filetypes", filter->getIncludeFileTypes());
    OptionXML::writeHex(element, "exclude_filetypes", filter->getExcludeFileTypes());
    if (filter->getMinSize() == 0)
        OptionXML::writeEmpty(element, "min_size");
    else
        OptionXML::writeDecimal(element, "min_size", filter->getMinSize());
    if (filter->getMaxSize() == ~0ull)
        OptionXML::writeEmpty(element, "max_size");
    else
        OptionXML::writeDecimal(element, "max_size", filter->getMaxSize());

    // The modification rules are always written; creation and access rules whenever the filter
    // has one, so that no save drops them (a stale child of a remembered element goes).
    saveDateFilter(OptionXML::findOrAddChild(element, "modify_date").get(), filter, ZT_DATE_MODIFY);
    for (ZT_DATE_TYPE kind : {ZT_DATE_CREATE, ZT_DATE_ACCESS}) {
        const char* childName = dateElementName(kind);
        if (filter->getUsageMask() & dateRuleBits(kind))
            saveDateFilter(OptionXML::findOrAddChild(element, childName).get(), filter, kind);
        else
            element->removeElement(childName);
    }
}

void ItemFilterData::saveDateFilter(ZtXMLElement* element, ZtItemFilter* filter,
                                    ZT_DATE_TYPE kind) {
    if (!element || !filter) throw ZtException(ZT_E_BAD_ARGUMENT);
    saveDate(element, "min", filter->getMinDate(kind));
    saveDate(element, "max", filter->getMaxDate(kind));
    // A span is a rule only while its usage bit is set (a span of 0 is a rule too), so it is
    // written exactly then; reading it back sets the bit again.
    u32 usage = filter->getUsageMask();
    if (usage & (ZT_FILTER_USE_OLDER * kind))
        OptionXML::writeDecimal(element, "older",
                                static_cast<u64>(filter->getOlderDate(kind).getTotalSeconds()));
    else
        element->removeAttribute("older");
    if (usage & (ZT_FILTER_USE_NEWER * kind))
        OptionXML::writeDecimal(element, "newer",
                                static_cast<u64>(filter->getNewerDate(kind).getTotalSeconds()));
    else
        element->removeAttribute("newer");
}
