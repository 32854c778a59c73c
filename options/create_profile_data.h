// CreateProfileData: how files are added to an archive, as one profile inside a common option set
// (the set holds it by value and it dies with the set; addRef and release do nothing). The set's
// option ids read and write its fields, its XML form is the element `create_profile` (the first
// child of `create_profile_list`), and initOptions turns it into engine settings on archive and
// item options. The profile remembers the element it was last loaded from or saved into, so a
// later save rewrites that element and keeps the attributes it does not know.
//
// Attributes: `name` "{1544-default}", `description` "{1545-default}", `mode` (tblAddMode),
// `alt_stream` (0 or 1), `archive_date`, `attribute_add` and `attribute_mask` ("0x%x"),
// `disk_format`, `eol`, `name_convert`, `open_write`, `overwrite`, `archive_each_overwrite`,
// `path_storage` (words of profile_tables.h), `segment_size` (decimal, without value when not
// set), `flags` ("0x%x"), `compress_profile_ref`, `encrypt_profile_ref` "{1540-default}",
// `sign_profile_ref` "{1542-default}" and the filters `ascii_filter`, `binary_filter`,
// `select_filter` (names, without value when none).
#pragma once

#include "api/zt_archive_options.h"
#include "api/zt_compress_profile.h"
#include "api/zt_item_filter.h"
#include "api/zt_item_options.h"
#include "api/zt_option_data.h"
#include "core/xml_document.h"
#include "core/zt_obj_base.h"

// Bits of the create flags.
inline constexpr u32 ZT_CREATE_COMPATIBLE = 0x0001;  // archives every ZIP reader can open
inline constexpr u32 ZT_CREATE_ADD_ALL = 0x0002;     // add-file flags base 0x15 instead of 0x04
inline constexpr u32 ZT_CREATE_UTF8_NAMES = 0x0008;  // archive option flag 0x10
inline constexpr u32 ZT_CREATE_EXTRA_ATTRIBUTES = 0x0010;     // archive extra-data bit 0x4
inline constexpr u32 ZT_CREATE_ENCRYPT_CENTRAL = 0x0040;      // (the common set's initOptions)
inline constexpr u32 ZT_CREATE_DELETE_SOURCES = 0x0100;       // item save action 0x2
inline constexpr u32 ZT_CREATE_DELETE_IF_ENCRYPTED = 0x0200;  // item save action 0x4
inline constexpr u32 ZT_CREATE_ENCRYPT = 0x1000;              // keep the encryption settings
inline constexpr u32 ZT_CREATE_SIGN = 0x2000;                 // keep the signing settings
inline constexpr u32 ZT_CREATE_FOLLOW_LINKS = 0x4000;         // item option flag 0x10
inline constexpr u32 ZT_CREATE_HARD_LINKS = 0x8000;           // item option flag 0x20

// Caller flags of initOptions.
inline constexpr u32 ZT_INIT_KEEP_ENCRYPTION = 0x100;
inline constexpr u32 ZT_INIT_KEEP_SIGNING = 0x200;

class CreateProfileData : public ZtObject {
public:
    // The segment size that means "not split".
    static constexpr u64 kNoSegmentSize = ~0ull;

    explicit CreateProfileData(ZT_OPTION_TYPE type);
    ~CreateProfileData() override;
    CreateProfileData(const CreateProfileData&) = delete;
    CreateProfileData& operator=(const CreateProfileData&) = delete;

    // The profile lives inside its set: counting does nothing.
    u32 addRef() override { return 0; }
    u32 release() override { return 0; }
    // 39: the select filter's own answer (null without one); 40: the compress profile's own
    // answer; 2102: the profile.
    ZtObject* getInterface(u32 id) override;

    // The defaults of the option type; with a set, its default compress profile and the built-in
    // text, binary and select filters, and encryption on by the product rule.
    void reset(ZtCommonOptionData* set);
    // Resets from `set`, remembers `element` and reads it; absent, unknown or malformed values
    // keep the reset value. Null element or set: 104.
    bool loadXML(ZtXMLElement* element, ZtCommonOptionData* set, u32 flags);
    // Writes into `element`; remembers it unless flags bit 0x1 is set. Null: 104.
    void saveXML(ZtXMLElement* element, u32 flags);
    // The profile as engine settings; either pointer may be null. ZT_INIT_KEEP_ENCRYPTION and
    // ZT_INIT_KEEP_SIGNING keep those settings although the profile has them off.
    void initOptions(ZtArchiveOptions* archive, ZtItemOptions* item, u32 flags);
    // A filter for adding files built from the select filter (and the compatibility size cap),
    // held by the profile until the next call; null when there is nothing to filter.
    ZtItemFilter* getAddFileFilter();
    u32 getAddFileFlags() const;

    u32 getFlags() const noexcept { return flags_; }
    void setFlags(u32 flags) noexcept { flags_ = flags; }
    u32 getMode() const noexcept { return mode_; }
    void setMode(u32 mode) noexcept { mode_ = mode; }
    u32 getArchiveDate() const noexcept { return archiveDate_; }
    void setArchiveDate(u32 date) noexcept { archiveDate_ = date; }
    u32 getAttributeAdd() const noexcept { return attributeAdd_; }
    void setAttributeAdd(u32 add) noexcept { attributeAdd_ = add; }
    u32 getAttributeMask() const noexcept { return attributeMask_; }
    void setAttributeMask(u32 mask) noexcept { attributeMask_ = mask; }
    u32 getDiskFormat() const noexcept { return diskFormat_; }
    void setDiskFormat(u32 format) noexcept { diskFormat_ = format; }
    u32 getEOL() const noexcept { return eol_; }
    void setEOL(u32 eol) noexcept { eol_ = eol; }
    u32 getNameConvert() const noexcept { return nameConvert_; }
    void setNameConvert(u32 convert) noexcept { nameConvert_ = convert; }
    u32 getOverwrite() const noexcept { return overwrite_; }
    void setOverwrite(u32 overwrite) noexcept { overwrite_ = overwrite; }
    u32 getArchiveEachOverwrite() const noexcept { return archiveEachOverwrite_; }
    void setArchiveEachOverwrite(u32 overwrite) noexcept { archiveEachOverwrite_ = overwrite; }
    u32 getPathStorage() const noexcept { return pathStorage_; }
    void setPathStorage(u32 storage) noexcept { pathStorage_ = storage; }
    u64 getSegmentSize() const noexcept { return segmentSize_; }
    void setSegmentSize(u64 size) noexcept { segmentSize_ = size; }
    bool getAltStreams() const noexcept { return (streamBits_ & 0x1) != 0; }
    void setAltStreams(bool on) noexcept { streamBits_ = u16((streamBits_ & ~0x1) | (on ? 1 : 0)); }
    // 0 never, 1 prompt, 2 all (tblOpenWrite).
    u32 getOpenWrite() const noexcept { return (streamBits_ >> 1) & 0x3; }
    void setOpenWrite(u32 mode) noexcept {
        streamBits_ = u16((streamBits_ & ~0x6) | ((mode & 0x3) << 1));
    }
    ZtCompressProfile* getCompressProfile() const noexcept { return compressProfile_.get(); }
    void setCompressProfile(ZtCompressProfile* profile) { compressProfile_ = profile; }
    ZtItemFilter* getTextFilter() const noexcept { return textFilter_.get(); }
    void setTextFilter(ZtItemFilter* filter) { textFilter_ = filter; }
    ZtItemFilter* getBinaryFilter() const noexcept { return binaryFilter_.get(); }
    void setBinaryFilter(ZtItemFilter* filter) { binaryFilter_ = filter; }
    ZtItemFilter* getSelectFilter() const noexcept { return selectFilter_.get(); }
    void setSelectFilter(ZtItemFilter* filter) { selectFilter_ = filter; }
    ZtXMLElement* getElement() const noexcept { return element_.get(); }
    void setElement(ZtXMLElement* element) { element_ = element; }
    ZT_OPTION_TYPE getOptionType() const noexcept { return optionType_; }

private:
    u32 flags_ = 0;
    u32 mode_ = 0;
    u32 archiveDate_ = 0;
    u32 attributeAdd_ = 0;
    u32 attributeMask_ = 0xFFFFFFFF;
    u32 diskFormat_ = 0;
    u32 eol_ = 0;
    u32 nameConvert_ = 0;
    u32 overwrite_ = 0;
    u32 archiveEachOverwrite_ = 6;
    u32 pathStorage_ = 0;
    u64 segmentSize_ = kNoSegmentSize;
    u16 streamBits_ = 0;  // bit 0 alternate streams, bits 1-2 open-write mode
    ZtPtr<ZtCompressProfile> compressProfile_;
    ZtPtr<ZtItemFilter> textFilter_;
    ZtPtr<ZtItemFilter> binaryFilter_;
    ZtPtr<ZtItemFilter> selectFilter_;
    ZtPtr<ZtXMLElement> element_;
    ZT_OPTION_TYPE optionType_;
    ZtPtr<ZtItemFilter> addFileFilter_;
};
