/*
 * Carries extraction settings from a profile's XML element to the archive and item options.
 * loadXML starts from the defaults of reset, reads the element and looks up the select filter by
 * name in the owning set; saveXML writes the fields back, the filter as its name only. initOptions
 * then puts the settings on the options it is given, while getExtractFileFilter and
 * getExtractFileFlags derive a filter and a flag word from the same state.
 */
#include "options/extract_profile_data.h"

#include "core/zt_exception.h"
#include "options/builtin_names.h"
#include "options/item_filter_data.h"
#include "options/option_xml.h"
#include "options/profile_tables.h"

ExtractProfileData::ExtractProfileData(ZT_OPTION_TYPE type) : optionType_(type) { reset(nullptr); }

ExtractProfileData::~ExtractProfileData() = default;

// The filter interface is passed on to the select filter, so a caller gets null for it while none
// is chosen.
ZtObject* ExtractProfileData::getInterface(u32 id) {
    if (id == ZT_IID_ITEM_FILTER) return selectFilter_ ? selectFilter_->getInterface(id) : nullptr;
    if (id == ZT_CID_EXTRACT_PROFILE_DATA) return this;
    return nullptr;
}

void ExtractProfileData::reset(ZtCommonOptionData* set) {
    flags_ = 1;
    attributeMask_ = 0xF1FFFFFF;
    attributeAdd_ = 0;
    eol_ = 0;
    mode_ = 0;
    overwrite_ = 4;
    timeMask_ = 7;
    streamBits_ = 0x1 | 0x4;
    selectFilter_.reset();
    // Only a command-line set begins with a filter, looked up here; the constructor passes no set
    // and so starts without one.
    if (optionType_ == ZT_OPTION_TYPE_CLI && set)
        selectFilter_ = set->findFilter(kAdvancedFilterName, ZT_FILTER_USAGE_EXTRACT);
}

bool ExtractProfileData::loadXML(ZtXMLElement* element, ZtCommonOptionData* set, u32 /*flags*/) {
    if (!element || !set) throw ZtException(ZT_E_BAD_ARGUMENT);
    reset(set);
    element_ = element;
    OptionXML::readWord(element, "mode", tblExtractMode, mode_);
    u32 number;
    if (OptionXML::readU32(element, "alt_stream", number)) setAltStreams(number);
    OptionXML::readU32(element, "attribute_add", attributeAdd_);
    OptionXML::readU32(element, "attribute_mask", attributeMask_);
    OptionXML::readWord(element, "eol", tblEolExtract, eol_);
    // Just bit 0 counts: 3 is on, 2 is off.
    if (OptionXML::readU32(element, "extended_attrib", number)) setExtendedAttributes(number & 0x1);
    OptionXML::readWord(element, "overwrite", tblOverwrite, overwrite_);
    OptionXML::readU16(element, "time_mask", timeMask_);
    OptionXML::readU32(element, "flags", flags_);
    // Drops the filter reset may have found, so an element without select_filter means no filter,
    // even in a command-line set.
    selectFilter_.reset();
    ZtString reference;
    if (OptionXML::readText(element, "select_filter", reference))
        selectFilter_ = set->findFilter(reference.c_str(), ZT_FILTER_USAGE_EXTRACT);
    return true;
}

void ExtractProfileData::saveXML(ZtXMLElement* element, u32 flags) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!(flags & 0x1) && element != element_.get()) element_ = element;
    element->addAttribute("name", kExtractProfileName, 0);
    element->addAttribute("description", kExtractProfileDescription, 0);
    OptionXML::writeWord(element, "mode", tblExtractMode, mode_);
    OptionXML::writeDecimal(element, "alt_stream", getAltStreams());
    OptionXML::writeHex(element, "attribute_add", attributeAdd_);
    OptionXML::writeHex(element, "attribute_mask", attributeMask_);
    OptionXML::writeWord(element, "eol", tblEolExtract, eol_);
    OptionXML::writeDecimal(element, "extended_attrib", getExtendedAttributes() ? 1 : 0);
    OptionXML::writeWord(element, "overwrite", tblOverwrite, overwrite_);
    OptionXML::writeHex(element, "time_mask", timeMask_);
    OptionXML::writeHex(element, "flags", flags_);
    OptionXML::writeText(element, "select_filter",
                         selectFilter_ ? selectFilter_->getName() : nullptr);
}

void ExtractProfileData::initOptions(ZtArchiveOptions* archive, ZtItemOptions* item,
                                     u32 /*flags*/) {
    if (archive) {
        // Clearing first makes bit 0x4 follow the profile even if it was set before, and the other
        // bits stay: extra data 0x5 becomes 0x1 with extended attributes off.
        u16 extra = u16(archive->getExtraData() & ~0x4);
        if (getExtendedAttributes()) extra |= 0x4;
        archive->setExtraData(extra);
        u32 archiveFlags = archive->getFlags() & ~ZT_AOPT_EXTRACT_PROFILE;
        if (flags_ & ZT_EXTRACT_OWN_NAMES) archiveFlags |= ZT_AOPT_EXTRACT_PROFILE;
        archive->setFlags(archiveFlags);
    }
    if (!item) return;
    struct Bit {
        u32 profile;
        u16 item;
    };
    static constexpr Bit kBits[] = {
        {ZT_EXTRACT_LOWER_CASE, ZT_IOPT_LOWER_CASE},
        {ZT_EXTRACT_UPPER_CASE, ZT_IOPT_UPPER_CASE},
        {ZT_EXTRACT_RESTORE_OWNER, ZT_IOPT_RESTORE_OWNER},
        {ZT_EXTRACT_RESTORE_GROUP, ZT_IOPT_RESTORE_GROUP},
        {ZT_EXTRACT_FOLLOW_LINKS, ZT_IOPT_FOLLOW_LINKS},
        {ZT_EXTRACT_HARD_LINKS, ZT_IOPT_HARD_LINKS},
    };
    u16 optionFlags = item->getOptionFlags();
    // Each mapped bit is cleared before it is copied, so a flag that is off in the profile goes
    // off on the item; item bits outside the table survive.
    for (const Bit& bit : kBits) {
        optionFlags = u16(optionFlags & ~bit.item);
        if (flags_ & bit.profile) optionFlags |= bit.item;
    }
    item->setOptionFlags(optionFlags);
    item->setAttributeAdd(attributeAdd_);
    item->setAttributeMask(attributeMask_);
    item->setEOLMode(static_cast<ZT_EOL>(eol_));
    item->setTimeMask(timeMask_);
    item->setProcessMode(static_cast<ZT_PROCESS_MODE>(mode_));
    item->setOverwrite(static_cast<ZT_OVERWRITE>(overwrite_));
}

// Drops the filter of the previous call and builds a new one, which the profile keeps: a caller
// must not rely on the returned pointer after calling again. Merging into a fresh filter avoids
// handing out the set's own. Null means no filter is chosen.
ZtItemFilter* ExtractProfileData::getExtractFileFilter() {
    extractFileFilter_.reset();
    if (!selectFilter_) return nullptr;
    extractFileFilter_ = ztCreateItemFilter();
    if (!extractFileFilter_) throw ZtException(ZT_E_NO_OBJECT);
    extractFileFilter_->merge(selectFilter_.get(), 0xFFFFFFFF);
    return extractFileFilter_.get();
}

u32 ExtractProfileData::getExtractFileFlags() const {
    u32 result = flags_ & ZT_EXTRACT_FULL_STATUS;
    // Desktop sets get 0x2 whatever the profile says; others need the profile's flag, and
    // command-line ones add 0x4. With alternate streams at 1 and that flag off, a command-line set
    // adds 0x24 in all, a desktop set 0x22.
    if (optionType_ == ZT_OPTION_TYPE_GUI) {
        result |= 0x2;
    } else {
        if (flags_ & ZT_EXTRACT_FILE_FLAG_2) result |= 0x2;
        if (optionType_ == ZT_OPTION_TYPE_CLI) result |= 0x4;
    }
    switch (getAltStreams()) {
        case 2: result |= 0x40; break;
        case 1: result |= 0x20; break;
        default: break;
    }
    return result;
}
