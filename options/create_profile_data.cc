/*
 * Holds the settings for adding files and carries them between three forms: the fields, the XML
 * element, and the engine's archive and item options. A load starts from the defaults that reset
 * takes from the set, then overwrites them with what the element has. The compress profile and the
 * filters are held as pointers but stored by name, so loading needs a set that can resolve them.
 * The compatibility flag has the last word when engine options are made, and it also caps the size
 * in the filter for adding files.
 */
#include "options/create_profile_data.h"

#include "core/zt_exception.h"
#include "options/builtin_names.h"
#include "options/item_filter_data.h"
#include "options/option_xml.h"
#include "options/profile_tables.h"

namespace {

// Add modes of tblAddMode that pick the engine's process mode.
constexpr u32 kModeFreshen = 1;
// Handled like kModeArchive in initOptions: all items are processed and save action 0x1 is added.
// A mode without a constant here, such as 0 or 3, also processes all items but adds no action.
constexpr u32 kModeIncremental = 2;
constexpr u32 kModeUpdate = 4;
constexpr u32 kModeArchive = 5;

// The product rule: product flag 0x4 with a product kind (bits 24-27 of the product id) of 2 or
// 4 to 9 switches encryption on.
bool productEncrypts(ZtCommonOptionData* set) {
    if (!(set->getProductFlags() & 0x4)) return false;
    // The mask drops the top four bits of the id: 0x52000000 shifts to 0x52 and leaves kind 2,
    // which encrypts, while 0x53000000 leaves kind 3, which does not.
    u32 kind = (set->getProductID() >> 24) & 0xF;
    return kind == 2 || (kind >= 4 && kind <= 9);
}

// The filter named by attribute `name`, looked up with `usage`; null when absent or unknown.
ZtPtr<ZtItemFilter> loadFilterRef(ZtXMLElement* element, const char* name, ZtCommonOptionData* set,
                                  u32 usage) {
    ZtString reference;
    if (!OptionXML::readText(element, name, reference)) return nullptr;
    return set->findFilter(reference.c_str(), usage);
}

// A missing filter is written as a null name, not skipped, so a name from an earlier save does not
// come back on the next load.
void saveFilterRef(ZtXMLElement* element, const char* name, ZtItemFilter* filter) {
    OptionXML::writeText(element, name, filter ? filter->getName() : nullptr);
}

}  // namespace

// The type must be set before reset, which chooses defaults by it. Without a set, the profile and
// filter pointers stay empty until a later reset or load supplies one.
CreateProfileData::CreateProfileData(ZT_OPTION_TYPE type) : optionType_(type) { reset(nullptr); }

CreateProfileData::~CreateProfileData() = default;

ZtObject* CreateProfileData::getInterface(u32 id) {
    if (id == ZT_IID_ITEM_FILTER) return selectFilter_ ? selectFilter_->getInterface(id) : nullptr;
    if (id == ZT_IID_COMPRESS_PROFILE)
        return compressProfile_ ? compressProfile_->getInterface(id) : nullptr;
    if (id == ZT_CID_CREATE_PROFILE_DATA) return this;
    return nullptr;
}

void CreateProfileData::reset(ZtCommonOptionData* set) {
    mode_ = 0;
    archiveDate_ = 0;
    attributeAdd_ = 0;
    diskFormat_ = 0;
    eol_ = 0;
    nameConvert_ = 0;
    attributeMask_ = 0xFFFFFFFF;
    // Clears bits 0 to 2, which turns alternate streams off and sets open-write mode 0; the higher
    // bits are kept.
    streamBits_ = u16(streamBits_ & ~0x7);
    segmentSize_ = kNoSegmentSize;
    archiveEachOverwrite_ = 6;
    // The two flag defaults differ in ZT_CREATE_ADD_ALL (0x2): 0x1E has it and 0x1C does not, so
    // getAddFileFlags starts from 0x15 for the other types and from 0x04 for the command line.
    if (optionType_ != ZT_OPTION_TYPE_CLI) {
        flags_ = 0x1E;
        pathStorage_ = 1;
        overwrite_ = 4;
    } else {
        flags_ = 0x1C;
        pathStorage_ = 0;
        overwrite_ = 3;
    }
    // Dropped even when no set is given, so nothing of an earlier set remains. The remembered
    // element is not touched by a reset.
    compressProfile_.reset();
    textFilter_.reset();
    binaryFilter_.reset();
    selectFilter_.reset();
    if (!set) return;
    compressProfile_ = set->getDefaultCompressProfile();
    textFilter_ = set->findFilter(kAsciiFilterName, ZT_FILTER_USAGE_TEXT);
    binaryFilter_ = set->findFilter(kBinaryFilterName, ZT_FILTER_USAGE_BINARY);
    selectFilter_ = set->findFilter(kStandardFilterName, ZT_FILTER_USAGE_CREATE);
    // Added to the defaults chosen above, for example 0x1E becomes 0x101E.
    if (productEncrypts(set)) flags_ |= ZT_CREATE_ENCRYPT;
}

bool CreateProfileData::loadXML(ZtXMLElement* element, ZtCommonOptionData* set, u32 /*flags*/) {
    if (!element || !set) throw ZtException(ZT_E_BAD_ARGUMENT);
    reset(set);
    element_ = element;

    OptionXML::readWord(element, "mode", tblAddMode, mode_);
    OptionXML::readWord(element, "archive_date", tblArchiveDate, archiveDate_);
    OptionXML::readWord(element, "disk_format", tblDiskFormat, diskFormat_);
    OptionXML::readWord(element, "eol", tblEol, eol_);
    OptionXML::readWord(element, "name_convert", tblNameConvert, nameConvert_);
    OptionXML::readWord(element, "overwrite", tblOverwrite, overwrite_);
    OptionXML::readWord(element, "archive_each_overwrite", tblOverwrite, archiveEachOverwrite_);
    OptionXML::readWord(element, "path_storage", tblPathStorage, pathStorage_);
    // Has no starting value, so it may be used only after a read reports success. Both values
    // share streamBits_ with each other and therefore go through setters, not straight into a
    // field. Of `alt_stream` just the lowest bit counts.
    u32 number;
    if (OptionXML::readWord(element, "open_write", tblOpenWrite, number)) setOpenWrite(number);
    if (OptionXML::readU32(element, "alt_stream", number)) setAltStreams(number & 0x1);
    OptionXML::readU32(element, "attribute_add", attributeAdd_);
    OptionXML::readU32(element, "attribute_mask", attributeMask_);
    // Replaces the whole flag word, including the encryption bit the product rule may have set in
    // reset; that rule decides only when the attribute is absent or unreadable.
    OptionXML::readU32(element, "flags", flags_);
    OptionXML::readU64(element, "segment_size", segmentSize_);

    // A reference to a profile the set does not have falls back to the set's default.
    ZtString reference;
    compressProfile_.reset();
    if (OptionXML::readText(element, "compress_profile_ref", reference))
        compressProfile_ = set->findCompressProfile(reference.c_str());
    if (!compressProfile_) compressProfile_ = set->getDefaultCompressProfile();

    // A loaded profile has only the filters its element names.
    textFilter_ = loadFilterRef(element, "ascii_filter", set, ZT_FILTER_USAGE_TEXT);
    binaryFilter_ = loadFilterRef(element, "binary_filter", set, ZT_FILTER_USAGE_BINARY);
    selectFilter_ = loadFilterRef(element, "select_filter", set, ZT_FILTER_USAGE_CREATE);
    return true;
}

void CreateProfileData::saveXML(ZtXMLElement* element, u32 flags) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!(flags & 0x1) && element != element_.get()) element_ = element;

    // A code without a word is not written, so an earlier value of that attribute stays.
    element->addAttribute("name", kCreateProfileName, 0);
    // Like the name and the encrypt and sign references, this is a fixed text, written whatever
    // the element held before; loadXML does not read any of the four.
    element->addAttribute("description", kCreateProfileDescription, 0);
    OptionXML::writeWord(element, "mode", tblAddMode, mode_);
    OptionXML::writeDecimal(element, "alt_stream", getAltStreams() ? 1 : 0);
    OptionXML::writeWord(element, "archive_date", tblArchiveDate, archiveDate_);
    OptionXML::writeHex(element, "attribute_add", attributeAdd_);
    OptionXML::writeHex(element, "attribute_mask", attributeMask_);
    OptionXML::writeWord(element, "disk_format", tblDiskFormat, diskFormat_);
    OptionXML::writeWord(element, "eol", tblEol, eol_);
    OptionXML::writeWord(element, "name_convert", tblNameConvert, nameConvert_);
    OptionXML::writeWord(element, "open_write", tblOpenWrite, getOpenWrite());
    OptionXML::writeWord(element, "overwrite", tblOverwrite, overwrite_);
    OptionXML::writeWord(element, "archive_each_overwrite", tblOverwrite, archiveEachOverwrite_);
    OptionXML::writeWord(element, "path_storage", tblPathStorage, pathStorage_);
    // The unsplit marker has all 64 bits set and is not meant as a size. The attribute without a
    // value makes loadXML keep the marker that reset has put in place.
    if (segmentSize_ == kNoSegmentSize)
        OptionXML::writeEmpty(element, "segment_size");
    else
        OptionXML::writeDecimal(element, "segment_size", segmentSize_);
    OptionXML::writeHex(element, "flags", flags_);
    if (compressProfile_)
        OptionXML::writeText(element, "compress_profile_ref", compressProfile_->getName());
    element->addAttribute("encrypt_profile_ref", kEncryptProfileKey, 0);
    element->addAttribute("sign_profile_ref", kSignProfileKey, 0);
    saveFilterRef(element, "ascii_filter", textFilter_.get());
    saveFilterRef(element, "binary_filter", binaryFilter_.get());
    saveFilterRef(element, "select_filter", selectFilter_.get());
}

void CreateProfileData::initOptions(ZtArchiveOptions* archive, ZtItemOptions* item, u32 flags) {
    // A second interface of the same archive object. It can be null although an archive was given,
    // so it has its own tests below.
    ZtArchiveOptionsCD* central =
        archive ? ztGetInterface<ZtArchiveOptionsCD>(archive, ZT_IID_ARCHIVE_OPTIONS_CD) : nullptr;
    const bool compatible = (flags_ & ZT_CREATE_COMPATIBLE) != 0;

    // Needed only by the compatibility part at the end. Without a profile it stays Deflate, which
    // that part accepts as it is.
    ZtCompressMethod method(ZT_COMPRESS_DEFLATE);
    if (compressProfile_) method = compressProfile_->getCompressMethod();

    if (archive) {
        archive->setArchiveDate(static_cast<ZT_ARCHIVE_DATE>(archiveDate_));
        // Bit 0x1 is set in all cases. With the default flags 0x1E, extra attributes are on and
        // compatibility is off, so the value is 0x5.
        archive->setExtraData(static_cast<u16>(0x1 | (compatible ? 0x2 : 0) |
                                               ((flags_ & ZT_CREATE_EXTRA_ATTRIBUTES) ? 0x4 : 0)));
        archive->setSegmentSize(segmentSize_);
        archive->setFormatOption(static_cast<ZT_DISK_FMT>(diskFormat_));
        // The bit is cleared and then set again if wanted, so a setting left from earlier use of
        // the options does not survive; the other archive flags stay.
        u32 archiveFlags = archive->getFlags() & ~ZT_AOPT_UTF8_NAMES;
        if (flags_ & ZT_CREATE_UTF8_NAMES) archiveFlags |= ZT_AOPT_UTF8_NAMES;
        archive->setFlags(archiveFlags);
    }

    if (item) {
        // The four flags this profile controls are cleared before they are decided again, and the
        // item's other flags are kept. Restoring owner and group is switched on regardless of the
        // profile.
        u16 optionFlags =
            u16(item->getOptionFlags() & ~(ZT_IOPT_REAL_FOLDERS | ZT_IOPT_UPPER_CASE |
                                           ZT_IOPT_FOLLOW_LINKS | ZT_IOPT_HARD_LINKS));
        if (selectFilter_ && (selectFilter_->getIncludeFileTypes() & ZT_KIND_FOLDER))
            optionFlags |= ZT_IOPT_REAL_FOLDERS;
        if (compatible) optionFlags |= ZT_IOPT_UPPER_CASE;
        if (flags_ & ZT_CREATE_FOLLOW_LINKS) optionFlags |= ZT_IOPT_FOLLOW_LINKS;
        if (flags_ & ZT_CREATE_HARD_LINKS) optionFlags |= ZT_IOPT_HARD_LINKS;
        optionFlags |= ZT_IOPT_RESTORE_OWNER | ZT_IOPT_RESTORE_GROUP;
        item->setOptionFlags(optionFlags);

        item->setAttributeAdd(attributeAdd_);
        item->setAttributeMask(attributeMask_);
        item->setContentType(ZT_CONTENT_AUTO);
        item->setEOLMode(static_cast<ZT_EOL>(eol_));
        item->setNameConvert(static_cast<ZT_NAME_CONVERT>(nameConvert_));
        item->setOverwrite(static_cast<ZT_OVERWRITE>(overwrite_));
        item->setPathStorage(static_cast<ZT_PATH_STORE>(pathStorage_));

        // The low three bits belong to this profile: 0x1 comes from the mode, 0x2 and 0x4 from the
        // delete flags. Mode 2 with ZT_CREATE_DELETE_SOURCES gives 0x3.
        u16 saveActions = u16(item->getSaveActions() & ~0x7);
        if (flags_ & ZT_CREATE_DELETE_SOURCES) saveActions |= ZT_SAVE_ACTION_DELETE;
        if (flags_ & ZT_CREATE_DELETE_IF_ENCRYPTED)
            saveActions |= ZT_SAVE_ACTION_DELETE_IF_ENCRYPTED;
        ZT_PROCESS_MODE process = ZT_PROCESS_ALL;
        switch (mode_) {
            case kModeFreshen: process = ZT_PROCESS_EXISTING; break;
            case kModeUpdate: process = ZT_PROCESS_NEWER; break;
            case kModeIncremental:
            case kModeArchive: saveActions |= 0x1; break;
            default: break;
        }
        item->setProcessMode(process);
        item->setSaveActions(saveActions);
        if (compressProfile_) item->setCompressProfile(compressProfile_.get());
    }

    // This step only switches encryption off. Either the caller's keep flag or the profile's own
    // flag is enough to leave the existing settings alone; no method is chosen here.
    if (!(flags & ZT_INIT_KEEP_ENCRYPTION) && !(flags_ & ZT_CREATE_ENCRYPT)) {
        if (central) central->setEncryptMethod(ZT_ENCRYPT_METHOD(0), 0, 0);
        if (item) item->setEncryptMethod(ZT_ENCRYPT_METHOD(0), 0, 0);
    }
    if (!(flags & ZT_INIT_KEEP_SIGNING) && !(flags_ & ZT_CREATE_SIGN)) {
        if (archive) archive->setAuthMethod(0);
        if (item) item->setAuthMethod(0);
    }

    // Compatibility overrides what was set above, even signing that ZT_INIT_KEEP_SIGNING has just
    // preserved, so this part has to stay last.
    if (!compatible) return;
    // What every ZIP reader opens: no signatures, at most 16383 items below 2 GiB, plain central
    // directory, Stored or Deflated items, traditional encryption at most, DOS names.
    if (archive) {
        archive->setAuthMethod(0);
        archive->setItemLimit(0x3FFF);
        archive->setItemSizeLimit(0x7FFFFFFF);
    }
    if (central) {
        central->setEncryptMethod(ZT_ENCRYPT_METHOD(0), 0, 0);
        central->setCompressMethodID(ZT_COMPRESS_STORE, 0, 0);
    }
    if (item) {
        item->setAuthMethod(0);
        ZtCompressMethod store;
        store.setMethod(ZT_COMPRESS_STORE, 0, 0);
        // Stored and plain Deflate can stay; a profile method such as LZMA makes the item use
        // Deflate instead.
        if (method != store && method != ZtCompressMethod(ZT_COMPRESS_DEFLATE))
            item->setCompressMethod(ZT_COMPRESS_DEFLATE, 0, 0);
        // The profile can carry exceptions with methods of their own, so it is detached from the
        // item, undoing the assignment made above.
        item->setCompressProfile(nullptr);
        // Lowers stronger methods to 1. Methods 0 and 1 stay, so an item without encryption does
        // not become encrypted.
        if (item->getEncryptMethod(nullptr, nullptr) >= 2)
            item->setEncryptMethod(ZT_ENCRYPT_METHOD(1), 0, 0);
        // Replaces the whole word, so the folder, link, owner and group bits set earlier are gone
        // and upper case alone remains.
        item->setOptionFlags(ZT_IOPT_UPPER_CASE);
        item->setNameConvert(ZT_NAME_CONVERT(1));
    }
}

ZtItemFilter* CreateProfileData::getAddFileFilter() {
    // The filter is built anew on each call, so a pointer from an earlier call must not be used
    // after this one.
    addFileFilter_.reset();
    if (selectFilter_) {
        // The select filter is merged into a fresh one because it may be shared with the set; the
        // size cap below then changes the copy alone.
        addFileFilter_ = ztCreateItemFilter();
        if (!addFileFilter_) throw ZtException(ZT_E_NO_OBJECT);
        addFileFilter_->merge(selectFilter_.get(), 0xFFFFFFFF);
    }
    if (flags_ & ZT_CREATE_COMPATIBLE) {
        // Without a select filter, compatibility still needs a filter to carry the cap. The cap
        // equals the item size limit in initOptions, and the two should change together.
        if (!addFileFilter_) addFileFilter_ = ztCreateItemFilter();
        if (addFileFilter_) addFileFilter_->setMaxSize(0x7FFFFFFF);
    }
    return addFileFilter_.get();
}

u32 CreateProfileData::getAddFileFlags() const {
    // The parts use separate bits and simply add up: with ZT_CREATE_ADD_ALL, alternate streams and
    // open-write mode 1 the result is 0x15 + 0x20 + 0x40 = 0x75.
    return ((flags_ & ZT_CREATE_ADD_ALL) ? 0x15 : 0x04) | (getAltStreams() ? 0x20 : 0) |
           (getOpenWrite() != 0 ? 0x40 : 0);
}
