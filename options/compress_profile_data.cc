/*
 * Converts a compression profile between the engine object and its XML element. A record is paired
 * with one profile at creation; loading empties that profile and refills it, and saving writes it
 * back out. The profile's own method and the method of each exception go through the same two
 * helpers, so both share one attribute format. Exceptions refer to their filters by name, so the
 * filters must be in the set before a profile that uses them is loaded.
 */
#include "options/compress_profile_data.h"

#include "core/zt_exception.h"
#include "options/item_filter_data.h"
#include "options/option_xml.h"

// Read in both directions, from word to id on loading and from id to word on saving; the null row
// ends the table. Changing a word makes elements that already use it load as Deflate.
const NAME_CODE CompressProfileData::tblCompressMethod[] = {
    {"store", 0},         {"implode", 6}, {"deflate", 8}, {"deflate64", 9},
    {"norl_implode", 10}, {"bucc", 11},   {"bzip2", 12},  {"x3", 13},
    {"lzma", 14},         {"ppmd", 98},   {nullptr, 0},
};

ZtPtr<CompressProfileData> CompressProfileData::create(ZtCompressProfile* profile) {
    // Keeps the profile alive, whether passed in or newly made, until the record's own pointer has
    // taken hold of it.
    ZtPtr<ZtCompressProfile> held(profile);
    if (!held) held = ztCreateCompressProfile();
    return ZtPtr<CompressProfileData>(ztNew<CompressProfileData>(held.get()));
}

ZtObject* CompressProfileData::getInterface(u32 id) {
    if (id == ZT_IID_COMPRESS_PROFILE) return static_cast<ZtObject*>(profile_.get());
    if (id == ZT_CID_COMPRESS_PROFILE_DATA) return this;
    return nullptr;
}

void CompressProfileData::loadMethod(ZtXMLElement* element, ZtCompressMethod& method) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The presets are the defaults, because a read that finds nothing usable leaves its variable
    // alone: an element with only alg="lzma" gives method 14, level 0, options 0.
    u32 id = ZT_COMPRESS_DEFLATE;
    OptionXML::readWord(element, "alg", tblCompressMethod, id);
    u16 level = 0;
    OptionXML::readU16(element, "level", level);
    u16 options = 0;
    OptionXML::readU16(element, "options", options);
    method.setMethod(static_cast<ZT_COMPRESS_METHOD>(id), level, options);
}

void CompressProfileData::saveMethod(ZtXMLElement* element, const ZtCompressMethod& method) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    OptionXML::writeWord(element, "alg", tblCompressMethod, method.getMethodID());
    OptionXML::writeDecimal(element, "level", method.getLevel());
    OptionXML::writeHex(element, "options", method.getOptions());
}

bool CompressProfileData::loadXML(ZtXMLElement* element, ZtCommonOptionData* set, u32 /*flags*/) {
    if (!element || !set) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!profile_) throw ZtException(ZT_E_NO_OBJECT);
    // The profile is emptied in place, not replaced, so other holders of it see the loaded values.
    // An exception thrown further down leaves it partly filled.
    element_ = element;
    profile_->setName(nullptr);
    profile_->setDescription(nullptr);
    profile_->setCompressMethod(ZtCompressMethod());
    profile_->clearFilterList();

    ZtString text;
    if (OptionXML::readText(element, "name", text)) profile_->setName(text.c_str());
    if (OptionXML::readText(element, "description", text)) profile_->setDescription(text.c_str());
    ZtCompressMethod method;
    loadMethod(element, method);
    profile_->setCompressMethod(method);

    u32 count = element->getElementCount();
    for (u32 i = 0; i < count; ++i) {
        ZtPtr<ZtXMLElement> child = element->getElement(i);
        if (!child) throw ZtException(ZT_E_NO_OBJECT);
        if (!OptionXML::isNamed(child.get(), "compress_filter")) continue;
        // An exception counts only with its filter: without it, it would catch every item.
        ZtString reference;
        if (!OptionXML::readText(child.get(), "filter_ref", reference)) continue;
        ZtPtr<ZtItemFilter> filter = set->findFilter(reference.c_str(), ZT_FILTER_USAGE_STORE);
        if (!filter) continue;
        ZtPtr<ZtCompressFilter> exception = ztCreateCompressFilter(filter.get());
        if (!exception) throw ZtException(ZT_E_NO_OBJECT);
        ZtCompressMethod childMethod;
        // Attributes missing here fall back to Deflate, level 0 and options 0, not to the method
        // of the profile itself.
        loadMethod(child.get(), childMethod);
        exception->setCompressMethod(childMethod);
        profile_->addFilter(exception.get());
    }
    return true;
}

void CompressProfileData::saveXML(ZtXMLElement* element, u32 flags) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!(flags & 0x1)) element_ = element;
    if (!profile_) throw ZtException(ZT_E_NO_OBJECT);
    OptionXML::writeText(element, "name", profile_->getName());
    OptionXML::writeText(element, "description", profile_->getDescription());
    saveMethod(element, profile_->getCompressMethod());

    // The old exceptions go first; otherwise each save would add the whole list once more.
    element->removeElement("compress_filter");
    ZtPtr<ZtCompressFilterIterator> filters = profile_->getFilterIterator();
    if (!filters) return;
    filters->reset();
    for (ZtPtr<ZtCompressFilter> exception = filters->next(); exception;
         exception = filters->next()) {
        ZtItemFilter* filter = exception->getItemFilter();
        const wchar_t* name = filter ? filter->getName() : nullptr;
        // An exception without a filter name could not be found again on loading. The test comes
        // before the child is added, so no incomplete element is left behind.
        if (!name || !*name) continue;
        ZtPtr<ZtXMLElement> child = element->addElement("compress_filter", false);
        if (!child) throw ZtException(ZT_E_NO_OBJECT);
        saveMethod(child.get(), exception->getCompressMethod());
        OptionXML::writeText(child.get(), "filter_ref", name);
    }
}
