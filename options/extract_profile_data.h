// ExtractProfileData: how items are extracted, as one profile inside a common option set (held by
// value, dies with the set; addRef and release do nothing). The set's option ids read and write
// its fields, its XML form is the element `extract_profile` (the first child of
// `extract_profile_list`), and initOptions turns it into engine settings on archive and item
// options. The profile remembers the element it was last loaded from or saved into.
//
// Attributes: `name` "{1546-default}", `description` "{1547-default}", `mode` (tblExtractMode),
// `alt_stream` (0-3), `attribute_add` and `attribute_mask` ("0x%x"), `eol` (tblEolExtract),
// `extended_attrib` (0 or 1), `overwrite` (tblOverwrite), `time_mask` and `flags` ("0x%x") and
// `select_filter` (a filter name, without value when none).
#pragma once

#include "api/zt_archive_options.h"
#include "api/zt_item_filter.h"
#include "api/zt_item_options.h"
#include "api/zt_option_data.h"
#include "core/xml_document.h"
#include "core/zt_obj_base.h"

// Bits of the extract flags.
inline constexpr u32 ZT_EXTRACT_FULL_STATUS = 0x0001;    // extract-file flag 0x1
inline constexpr u32 ZT_EXTRACT_LOWER_CASE = 0x0002;     // item option flag 0x04
inline constexpr u32 ZT_EXTRACT_UPPER_CASE = 0x0004;     // item option flag 0x08
inline constexpr u32 ZT_EXTRACT_FILE_FLAG_2 = 0x0008;    // extract-file flag 0x2 (command line)
inline constexpr u32 ZT_EXTRACT_RESTORE_OWNER = 0x0010;  // item option flag 0x40
inline constexpr u32 ZT_EXTRACT_RESTORE_GROUP = 0x0020;  // item option flag 0x80
inline constexpr u32 ZT_EXTRACT_FOLLOW_LINKS = 0x4000;   // item option flag 0x10
inline constexpr u32 ZT_EXTRACT_HARD_LINKS = 0x8000;     // item option flag 0x20
inline constexpr u32 ZT_EXTRACT_OWN_NAMES = 0x10000;     // archive option flag 0x100

class ExtractProfileData : public ZtObject {
public:
    explicit ExtractProfileData(ZT_OPTION_TYPE type);
    ~ExtractProfileData() override;
    ExtractProfileData(const ExtractProfileData&) = delete;
    ExtractProfileData& operator=(const ExtractProfileData&) = delete;

    u32 addRef() override { return 0; }
    u32 release() override { return 0; }
    // 39: the select filter's own answer; 2104: the profile.
    ZtObject* getInterface(u32 id) override;

    // The defaults; a command-line profile with a set takes the set's advanced extract filter.
    void reset(ZtCommonOptionData* set);
    // Null element or set: 104.
    bool loadXML(ZtXMLElement* element, ZtCommonOptionData* set, u32 flags);
    // Remembers `element` unless flags bit 0x1 is set. Null: 104.
    void saveXML(ZtXMLElement* element, u32 flags);
    void initOptions(ZtArchiveOptions* archive, ZtItemOptions* item, u32 flags);
    // A copy of the select filter held by the profile until the next call, or null.
    ZtItemFilter* getExtractFileFilter();
    u32 getExtractFileFlags() const;

    u32 getFlags() const noexcept { return flags_; }
    void setFlags(u32 flags) noexcept { flags_ = flags; }
    u32 getAttributeMask() const noexcept { return attributeMask_; }
    void setAttributeMask(u32 mask) noexcept { attributeMask_ = mask; }
    u32 getAttributeAdd() const noexcept { return attributeAdd_; }
    void setAttributeAdd(u32 add) noexcept { attributeAdd_ = add; }
    u32 getEOL() const noexcept { return eol_; }
    void setEOL(u32 eol) noexcept { eol_ = eol; }
    u32 getMode() const noexcept { return mode_; }
    void setMode(u32 mode) noexcept { mode_ = mode; }
    u32 getOverwrite() const noexcept { return overwrite_; }
    void setOverwrite(u32 overwrite) noexcept { overwrite_ = overwrite; }
    u16 getTimeMask() const noexcept { return timeMask_; }
    void setTimeMask(u16 mask) noexcept { timeMask_ = mask; }
    // 0-3.
    u32 getAltStreams() const noexcept { return streamBits_ & 0x3; }
    void setAltStreams(u32 value) noexcept {
        streamBits_ = u16((streamBits_ & ~0x3) | (value & 0x3));
    }
    bool getExtendedAttributes() const noexcept { return (streamBits_ & 0x4) != 0; }
    void setExtendedAttributes(bool on) noexcept {
        streamBits_ = u16((streamBits_ & ~0x4) | (on ? 0x4 : 0));
    }
    ZtItemFilter* getSelectFilter() const noexcept { return selectFilter_.get(); }
    void setSelectFilter(ZtItemFilter* filter) { selectFilter_ = filter; }
    ZtXMLElement* getElement() const noexcept { return element_.get(); }
    void setElement(ZtXMLElement* element) { element_ = element; }
    ZT_OPTION_TYPE getOptionType() const noexcept { return optionType_; }

private:
    u32 flags_ = 1;
    u32 attributeMask_ = 0xF1FFFFFF;
    u32 attributeAdd_ = 0;
    u32 eol_ = 0;
    u32 mode_ = 0;
    u32 overwrite_ = 4;
    ZtPtr<ZtItemFilter> selectFilter_;
    u16 timeMask_ = 7;
    u16 streamBits_ = 0x5;  // bits 0-1 alternate streams, bit 2 extended attributes
    ZtPtr<ZtXMLElement> element_;
    ZT_OPTION_TYPE optionType_;
    ZtPtr<ZtItemFilter> extractFileFilter_;
};
