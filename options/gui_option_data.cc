/*
 * Reads, writes and resets an option id by finding its row, whose function pointers reach a member
 * of the set or of its mail settings; an id without a row goes on to the wrapped common set. The
 * status of a read then passes through withLock, which merges in the attached policy's lock state.
 * The constructor's reset puts the defaults in place and creates the mail and view settings that
 * saveXML requires. loadXML resets first and overlays what the document holds, so absent values
 * stand at their defaults. initOptions lets the common set fill the engine options, then applies
 * the desktop's overrides.
 */
#include "options/gui_option_data.h"

#include <string>

#include "api/zt_crypto_provider.h"
#include "core/zt_exception.h"
#include "options/option_file.h"
#include "options/option_status.h"
#include "options/option_xml.h"

// The row with the null name ends the table. The header's extern declaration gives the table
// external linkage; a const array at namespace scope would otherwise be private to this source
// file. The numbers, not the positions, are what fileWipe_ holds: "dod5220" comes third but stands
// for 3, and "nsa" after it for 2.
const NAME_CODE tblFileWipe[] = {
    {"none", 0}, {"random", 1}, {"dod5220", 3}, {"nsa", 2}, {nullptr, 0}};
const NAME_CODE tblTempDelete[] = {{"prompt", 0}, {"require", 1}, {"noprompt", 2}, {nullptr, 0}};

namespace {

// Caller flags of initOptions beyond the common set's.
constexpr u32 kInitMail = 0x04;
// initOptions adds these two to the caller's flags from the mail settings before it calls the
// common set.
constexpr u32 kInitMailEncrypt = 0x100;
constexpr u32 kInitMailSign = 0x200;
// Mail flag bits that allow encryption and signing of the attachment archive.
constexpr u32 kMailEncrypt = 0x10;
constexpr u32 kMailSign = 0x20;
// The desktop flag of ZT_OPT_NO_SHARING, the archive-option flag it drives, and the item-option
// flag a locked policy adds.
constexpr u32 kNoSharing = 0x10;
constexpr u32 kArchiveNoSharing = 0x20;
constexpr u16 kItemPolicyLocked = 0x100;
constexpr u32 kPolicyLocksItems = 0x01;

// The attribute names of the folders, by ZT_PATH_TYPE (none for type 4).
struct FolderNames {
    const char* path;
    const char* mode;
};
// Indexed directly by ZT_PATH_TYPE, like folders_, so a new type needs an entry here at the same
// position. The null entry at index 4 does not reach the XML calls, because loading and saving
// walk kFolderOrder, which leaves that type out. A type missing from kFolderOrder is neither
// loaded nor saved.
constexpr FolderNames kFolderNames[] = {
    {"extract_path", "extract_path_mode"},
    {"add_path", "add_path_mode"},
    {"open_path", "open_path_mode"},
    {"save_path", "save_path_mode"},
    {nullptr, nullptr},
    {"save_secure_path", "save_secure_path_mode"},
};
// The order the folders are written in.
constexpr ZT_PATH_TYPE kFolderOrder[] = {ZT_PATH_ADD, ZT_PATH_OPEN, ZT_PATH_EXTRACT, ZT_PATH_SAVE,
                                         ZT_PATH_SAVE_SECURE};

// The interface reports an empty text as null, while the members hold an empty string. The pointer
// refers to the string's own buffer, so it must not be used after that member is assigned again.
const wchar_t* orNull(const ZtString& s) { return s.isEmpty() ? nullptr : s.c_str(); }

// Bit 1 of the office word follows bits 5-7.
u32 officeWord(u32 value) { return (value & 0xE0) ? (value | 0x2) : (value & ~0x2u); }

}  // namespace

ZtPtr<ZtGUIOptionData> ztCreateGUIOptionData(ZtSession* session, u32 productId, u64 productFlags) {
    return ZtPtr<ZtGUIOptionData>(GUIOptionData::create(session, productId, productFlags));
}

ZtPtr<GUIOptionData> GUIOptionData::create(ZtSession* session, u32 productId, u64 productFlags) {
    // Tested before the object is built, so the constructor can count on a session.
    if (!session) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<GUIOptionData>(ztNew<GUIOptionData>(session, productId, productFlags));
}

GUIOptionData::GUIOptionData(ZtSession* session, u32 productId, u64 productFlags)
    : WrappedOptionSet(ZT_OPTION_TYPE_GUI, session, productId, productFlags) {
    // This first reset also creates the mail and view settings, which are still null here.
    // markSaved has to follow it, so that filling in the defaults does not count as a change.
    reset();
    markSaved();
}

GUIOptionData::~GUIOptionData() = default;

ZtObject* GUIOptionData::getInterface(u32 id) {
    // Ids of the side objects are passed to the object that holds them and give null while it is
    // absent. The remaining ids fall through to the common set, so an id that set answers but the
    // desktop must refuse needs its own case, as the string list has.
    switch (id) {
        case ZT_IID_PERSIST_MEMORY:
        case ZT_IID_COMMON_OPTION_DATA:
        case ZT_IID_GUI_OPTION_DATA:
        case ZT_IID_OPTION_SET:
        case ZT_CID_GUI_OPTION_DATA: return static_cast<ZtGUIOptionData*>(this);
        case ZT_IID_VIEW_OPTION_DATA: return view_ ? view_->getInterface(id) : nullptr;
        case ZT_IID_MAIL_ATTACH_DATA:
        case ZT_IID_MAIL_ATTACH_DATA2: return mail_ ? mail_->getInterface(id) : nullptr;
        case ZT_IID_POLICY_DATA:
        case ZT_IID_POLICY_DATA2:
        case ZT_IID_POLICY_DATA3: return policy_ ? policy_->getInterface(id) : nullptr;
        // The desktop set has no string list.
        case ZT_IID_OPTION_STRING_LIST: return nullptr;
        default: return common_ ? common_->getInterface(id) : nullptr;
    }
}

MailAttachData& GUIOptionData::mail() {
    // For accessors that have no way to report a missing value. The number rows test mail_
    // themselves instead and read as absent or zero.
    if (!mail_) throw ZtException(ZT_E_NO_OBJECT);
    return *mail_;
}

u32 GUIOptionData::withLock(u32 id, u32 status) {
    // Without a policy the status passes through unchanged. The id is looked up in the policy
    // whether this set or the common set gave the answer, so a policy can lock options of both.
    if (!policy_) return status;
    return ztOptionWithLock(status, policy_->getLockStatus(id));
}

// ---- The rows

struct GUIOptionData::Rows {
    using Set = GUIOptionData;

    // A bit of the desktop flags, and one that is on while the bit is clear.
    template <u32 Bit>
    static std::optional<u64> flag(Set& s) {
        return (s.flags_ & Bit) ? 1 : 0;
    }
    template <u32 Bit>
    static void setFlag(Set& s, u64 on) {
        s.flags_ = on ? (s.flags_ | Bit) : (s.flags_ & ~Bit);
    }
    template <u32 Bit>
    static std::optional<u64> clearFlag(Set& s) {
        return (s.flags_ & Bit) ? 0 : 1;
    }
    template <u32 Bit>
    static void setClearFlag(Set& s, u64 on) {
        // Writing 1 clears the bit and writing 0 sets it. With flags 0x2101, switching
        // ZT_OPT_GUI_NOT_BIT2 off gives 0x2105, and switching it on again gives 0x2101.
        setFlag<Bit>(s, on == 0);
    }

    // A bit of the mail-attachment flags (none without mail settings), and an inverted one.
    template <u32 Bit>
    static std::optional<u64> attachBit(Set& s) {
        // Missing mail settings count as a flag word of 0, so a plain bit reads 0 and an inverted
        // one reads 1. An option whose default equals that reading still reports the default
        // status.
        const u32 word = s.mail_ ? s.mail_->getFlags() : 0;
        return (word & Bit) ? 1 : 0;
    }
    template <u32 Bit>
    static void setAttachBit(Set& s, u64 on) {
        // The first argument carries the bit to turn on, the second the bit to turn off. Without
        // mail settings the write is dropped without an error.
        if (s.mail_) s.mail_->setFlags(on ? Bit : 0, on ? 0 : Bit);
    }
    template <u32 Bit>
    static std::optional<u64> clearAttachBit(Set& s) {
        // The dereference needs no test, because attachBit returns a number even without mail
        // settings.
        return *attachBit<Bit>(s) ? 0 : 1;
    }
    template <u32 Bit>
    static void setClearAttachBit(Set& s, u64 on) {
        setAttachBit<Bit>(s, on == 0);
    }

    // A number member of the set, stored with the member's width.
    template <auto Member>
    static std::optional<u64> number(Set& s) {
        return s.*Member;
    }
    template <auto Member>
    static void setNumber(Set& s, u64 value) {
        // The cast cuts the value to the type of the member. For the 16-bit recentLength_, 65546
        // is stored as 10.
        s.*Member = static_cast<std::remove_reference_t<decltype(s.*Member)>>(value);
    }

    // A text member of the set.
    template <auto Member>
    static const wchar_t* text(Set& s) {
        return orNull(s.*Member);
    }
    template <auto Member>
    static void setText(Set& s, const wchar_t* value) {
        s.*Member = value ? value : L"";
    }
    // A text of the mail settings.
    template <auto Get>
    static const wchar_t* attachText(Set& s) {
        // Goes through mail(), so reading or writing a mail text without mail settings throws,
        // unlike the mail numbers.
        return (s.mail().*Get)();
    }
    template <auto Put>
    static void setAttachText(Set& s, const wchar_t* value) {
        (s.mail().*Put)(value ? value : L"");
    }
    template <ZT_MAIL_FILTER Filter>
    static const wchar_t* attachFilter(Set& s) {
        return s.mail().getFilter(Filter);
    }
    template <ZT_MAIL_FILTER Filter>
    static void setAttachFilter(Set& s, const wchar_t* value) {
        s.mail().setFilter(Filter, value ? value : L"");
    }

    static const NumberRow kNumbers[];
    static const TextRow kTexts[];
};

// The last column must agree with what reset puts into the members, or a fresh set would not
// report its options as being at default. kDefaultFlags 0x2101 has bits 0, 8 and 13 set, which are
// the plain flags with default 1 here; the inverted flags have default 1 because their bits 2, 3
// and 18 are clear.
const GUIOptionData::NumberRow GUIOptionData::Rows::kNumbers[] = {
    // The desktop flags.
    {ZT_OPT_GUI_BIT0, Kind::Flag, flag<0x1>, setFlag<0x1>, 1},
    {ZT_OPT_GUI_NOT_BIT2, Kind::Flag, clearFlag<0x4>, setClearFlag<0x4>, 1},
    {ZT_OPT_GUI_NOT_BIT3, Kind::Flag, clearFlag<0x8>, setClearFlag<0x8>, 1},
    {ZT_OPT_NO_SHARING, Kind::Flag, flag<kNoSharing>, setFlag<kNoSharing>, 0},
    {ZT_OPT_GUI_BIT8, Kind::Flag, flag<0x100>, setFlag<0x100>, 1},
    {ZT_OPT_GUI_BIT9, Kind::Flag, flag<0x200>, setFlag<0x200>, 0},
    {ZT_OPT_GUI_BIT10, Kind::Flag, flag<0x400>, setFlag<0x400>, 0},
    {ZT_OPT_GUI_BIT11, Kind::Flag, flag<0x800>, setFlag<0x800>, 0},
    {ZT_OPT_GUI_BIT12, Kind::Flag, flag<0x1000>, setFlag<0x1000>, 0},
    {ZT_OPT_GUI_BIT13, Kind::Flag, flag<0x2000>, setFlag<0x2000>, 1},
    {ZT_OPT_GUI_BIT14, Kind::Flag, flag<0x4000>, setFlag<0x4000>, 0},
    {ZT_OPT_GUI_BIT15, Kind::Flag, flag<0x8000>, setFlag<0x8000>, 0},
    {ZT_OPT_GUI_BIT16, Kind::Flag, flag<0x10000>, setFlag<0x10000>, 0},
    {ZT_OPT_GUI_BIT17, Kind::Flag, flag<0x20000>, setFlag<0x20000>, 0},
    {ZT_OPT_GUI_NOT_BIT18, Kind::Flag, clearFlag<0x40000>, setClearFlag<0x40000>, 1},
    {ZT_OPT_GUI_BIT24, Kind::Flag, flag<0x1000000>, setFlag<0x1000000>, 0},

    // The desktop's numbers.
    {ZT_OPT_TEMP_DELETE, Kind::Value, number<&Set::tempDelete_>, setNumber<&Set::tempDelete_>, 0},
    {ZT_OPT_RECENT_LENGTH, Kind::Value, number<&Set::recentLength_>, setNumber<&Set::recentLength_>,
     10},
    {ZT_OPT_SHOW_LOG, Kind::Value, number<&Set::showLog_>, setNumber<&Set::showLog_>, 0},
    {ZT_OPT_FILE_WIPE, Kind::Value, number<&Set::fileWipe_>, setNumber<&Set::fileWipe_>, 0},
    {ZT_OPT_SCANNER_OPTION, Kind::Flag,
     [](Set& s) -> std::optional<u64> {
         return (s.scan_.flags & VirusScanData::kScannerOption) ? 1 : 0;
     },
     [](Set& s, u64 on) {
         // Touches this one bit, so the scanner's on bit, kept in the same word, survives.
         if (on)
             s.scan_.flags |= VirusScanData::kScannerOption;
         else
             s.scan_.flags &= ~VirusScanData::kScannerOption;
     },
     0},
    // The office word is held only by the office product.
    {ZT_OPT_OFFICE_FLAGS, Kind::Value,
     [](Set& s) -> std::optional<u64> {
         // Without the office product the option reads as absent, 0 with status 0. The setter
         // below has no such test: it stores the word in any case, and saveXML writes it.
         if (!(s.productFlags_ & kProductOffice)) return std::nullopt;
         return s.office_;
     },
     [](Set& s, u64 value) { s.office_ = officeWord(static_cast<u32>(value)); }, kDefaultOffice},

    // The mail-attachment settings.
    {ZT_OPT_ATTACH_FLAGS, Kind::Value,
     [](Set& s) -> std::optional<u64> {
         // The whole word reads as absent without mail settings, whereas the single-bit rows below
         // read it as 0.
         if (!s.mail_) return std::nullopt;
         return s.mail_->getFlags();
     },
     [](Set& s, u64 value) {
         if (s.mail_) s.mail_->setFlags(static_cast<u32>(value));
     },
     MailAttachData::kDefaultFlags},
    {ZT_OPT_ATTACH_MIN_SIZE, Kind::WideValue,
     [](Set& s) -> std::optional<u64> {
         if (!s.mail_) return std::nullopt;
         return s.mail_->getMinSize();
     },
     [](Set& s, u64 value) {
         if (s.mail_) s.mail_->setMinSize(value);
     },
     0},
    {ZT_OPT_ATTACH_BIT0, Kind::AttachBit, attachBit<0x0001>, setAttachBit<0x0001>, 1},
    {ZT_OPT_ATTACH_BIT1, Kind::AttachBit, attachBit<0x0002>, setAttachBit<0x0002>, 1},
    {ZT_OPT_ATTACH_BIT2, Kind::AttachBit, attachBit<0x0004>, setAttachBit<0x0004>, 1},
    {ZT_OPT_ATTACH_BIT3, Kind::AttachBit, attachBit<0x0008>, setAttachBit<0x0008>, 1},
    {ZT_OPT_ATTACH_ENCRYPT, Kind::AttachBit, attachBit<kMailEncrypt>, setAttachBit<kMailEncrypt>,
     0},
    {ZT_OPT_ATTACH_SIGN, Kind::AttachBit, attachBit<kMailSign>, setAttachBit<kMailSign>, 0},
    {ZT_OPT_ATTACH_BIT6, Kind::AttachBit, attachBit<0x0040>, setAttachBit<0x0040>, 1},
    {ZT_OPT_ATTACH_BIT7, Kind::AttachBit, attachBit<0x0080>, setAttachBit<0x0080>, 0},
    {ZT_OPT_ATTACH_BIT8, Kind::AttachBit, attachBit<0x0100>, setAttachBit<0x0100>, 0},
    {ZT_OPT_ATTACH_NOT_BIT9, Kind::InvertedAttachBit, clearAttachBit<0x0200>,
     setClearAttachBit<0x0200>, 1},
    {ZT_OPT_ATTACH_BIT12, Kind::AttachBit, attachBit<0x1000>, setAttachBit<0x1000>, 0},
};

// The default texts are compared with an empty string standing in for null, so an option without a
// default text uses L"" here and not null.
const GUIOptionData::TextRow GUIOptionData::Rows::kTexts[] = {
    {ZT_OPT_TEMP_PATH, Kind::Text, text<&Set::tempPath_>, setText<&Set::tempPath_>, L""},
    {ZT_OPT_CERT_EXPIRE_WARNING, Kind::Text, text<&Set::certExpire_>, setText<&Set::certExpire_>,
     kDefaultCertExpire},
    {ZT_OPT_OFFICE_FILTER, Kind::OfficeFilter, text<&Set::officeFilter_>,
     setText<&Set::officeFilter_>, kDefaultOfficeFilter},

    // The stored scanner settings, so that a policy that copies them keeps them.
    {ZT_OPT_SCANNER_PROGRAM, Kind::ScannerProgram, [](Set& s) { return orNull(s.scan_.program); },
     [](Set& s, const wchar_t* value) {
         // Null and an empty string differ here: both empty the program, but null also switches
         // the scanner off, while an empty string leaves the on bit as it was.
         s.scan_.program = value ? value : L"";
         if (!value) s.scan_.flags &= ~VirusScanData::kScannerOn;
     },
     L""},
    {ZT_OPT_SCANNER_ARGUMENTS, Kind::Text, [](Set& s) { return orNull(s.scan_.arguments); },
     [](Set& s, const wchar_t* value) { s.scan_.arguments = value ? value : L""; }, L""},
    {ZT_OPT_SCANNER_DESCRIPTION, Kind::Text, [](Set& s) { return orNull(s.scan_.description); },
     [](Set& s, const wchar_t* value) { s.scan_.description = value ? value : L""; }, L""},

    // The mail-attachment settings.
    {ZT_OPT_ATTACH_COMPRESS_PATTERN, Kind::AttachText,
     attachText<&MailAttachData::getCompressPattern>,
     setAttachText<&MailAttachData::setCompressPattern>, L""},
    {ZT_OPT_ATTACH_EXTENSION, Kind::AttachText, attachText<&MailAttachData::getExtension>,
     setAttachText<&MailAttachData::setExtension>, MailAttachData::kDefaultExtension},
    {ZT_OPT_ATTACH_ARCHIVE_NAME, Kind::AttachText, attachText<&MailAttachData::getName>,
     setAttachText<&MailAttachData::setName>, MailAttachData::kDefaultName},
    {ZT_OPT_ATTACH_SKIP_PATTERN, Kind::AttachText, attachText<&MailAttachData::getSkipPattern>,
     setAttachText<&MailAttachData::setSkipPattern>, MailAttachData::kDefaultSkipPattern},
    {ZT_OPT_ATTACH_COMPRESS_DOMAINS, Kind::AttachText,
     attachFilter<ZT_MAIL_FILTER_COMPRESS_DOMAINS>,
     setAttachFilter<ZT_MAIL_FILTER_COMPRESS_DOMAINS>, L""},
    {ZT_OPT_ATTACH_SKIP_DOMAINS, Kind::AttachText, attachFilter<ZT_MAIL_FILTER_SKIP_DOMAINS>,
     setAttachFilter<ZT_MAIL_FILTER_SKIP_DOMAINS>, L""},
};

std::span<const GUIOptionData::NumberRow> GUIOptionData::numberRows() { return Rows::kNumbers; }
std::span<const GUIOptionData::TextRow> GUIOptionData::textRows() { return Rows::kTexts; }

// ---- Numbers

template <class T>
u32 GUIOptionData::answerNumber(const NumberRow& row, T* out) {
    // A row that holds no value still writes 0 to the output, so the caller does not read an
    // uninitialised number, and its status claims neither on nor default.
    const std::optional<u64> number = row.get(*this);
    if (out) *out = static_cast<T>(number.value_or(0));
    if (!number) return 0;
    // Only the Flag kind can report on. An attach bit takes the comparison below:
    // ZT_OPT_ATTACH_BIT0 has default 1, so it gives ZT_OPTION_DEFAULT while set and 0 while clear.
    if (row.kind == Kind::Flag) return ztOptionSwitchStatus(*number != 0, row.defaultValue != 0);
    return *number == row.defaultValue ? ZT_OPTION_DEFAULT : 0;
}

u32 GUIOptionData::getOwnInt32(u32 id, u32* value) {
    const NumberRow* row = ztFindOptionRow(numberRows(), id);
    // A 64-bit row is refused here, so that its value is not cut to 32 bits. The id then goes to
    // the common set like one without a row.
    if (!row || row->kind == Kind::WideValue) return ztOptionNotHandled();
    return answerNumber(*row, value);
}

u32 GUIOptionData::getInt32(u32 id, u32* value) {
    u32 status = ztOptionChain(
        [&] { return getOwnInt32(id, value); },
        [&] { return common_ ? common_->getInt32(id, value) : ztOptionNotHandled(); });
    // Applied after the chain, so the lock state is also merged into an answer from the common
    // set.
    return withLock(id, status);
}

bool GUIOptionData::setOwnInt32(u32 id, u32 value) {
    const NumberRow* row = ztFindOptionRow(numberRows(), id);
    if (!row || row->kind == Kind::WideValue) return false;
    // Neither the dirty flag nor a policy lock is looked at here; true just tells the caller that
    // the id belongs to this set and needs no forwarding.
    row->set(*this, value);
    return true;
}

u32 GUIOptionData::getInt64(u32 id, u64* value) {
    const NumberRow* row = ztFindOptionRow(numberRows(), id);
    u32 status;
    // The reverse of the test in getOwnInt32: 32-bit rows are not answered here, and their ids go
    // to the common set.
    if (row && row->kind == Kind::WideValue)
        status = answerNumber(*row, value);
    else
        status = common_ ? common_->getInt64(id, value) : ztOptionNotHandled();
    return withLock(id, status);
}

u32 GUIOptionData::setInt64(u32 id, u64 value) {
    const NumberRow* row = ztFindOptionRow(numberRows(), id);
    if (row && row->kind == Kind::WideValue) {
        // The mail settings mark themselves changed.
        row->set(*this, value);
        return 0;
    }
    return common_ ? common_->setInt64(id, value) : ztOptionNotHandled();
}

// ---- Texts

u32 GUIOptionData::getOwnString(u32 id, const wchar_t** value) {
    const TextRow* row = ztFindOptionRow(textRows(), id);
    if (!row) return ztOptionNotHandled();
    const wchar_t* text = row->get(*this);
    if (value) *value = text;
    // The stored text is compared, not a record of whether it was set, so writing the default text
    // by hand also counts as default.
    const u32 atDefault =
        ZtString::compare(text ? text : L"", row->defaultText) == 0 ? ZT_OPTION_DEFAULT : 0;
    switch (row->kind) {
        case Kind::ScannerProgram:
            // The two bits are independent: an empty program with the on bit set reports both
            // default and on.
            return atDefault | ((scan_.flags & VirusScanData::kScannerOn) ? ZT_OPTION_ON : 0);
        // Drops the default bit worked out above; the status tells whether bit 0 of the office
        // word is set. With the default word 235 (0xEB) that bit is set, so a fresh set answers
        // on.
        case Kind::OfficeFilter: return (office_ & 0x1) ? ZT_OPTION_ON : 0;
        default: return atDefault;
    }
}

u32 GUIOptionData::getString(u32 id, const wchar_t** value) {
    u32 status = ztOptionChain(
        [&] { return getOwnString(id, value); },
        [&] { return common_ ? common_->getString(id, value) : ztOptionNotHandled(); });
    return withLock(id, status);
}

bool GUIOptionData::setOwnString(u32 id, const wchar_t* value) {
    const TextRow* row = ztFindOptionRow(textRows(), id);
    if (!row) return false;
    row->set(*this, value);
    return true;
}

// ---- Status

void GUIOptionData::resetNumber(const NumberRow& row, u32 set, u32 clear) {
    // The order below decides when a request combines commands: clear comes first, then set, then
    // the default, so a later one wins.
    const bool toDefault = set & ZT_OPTION_DEFAULT;
    switch (row.kind) {
        case Kind::AttachBit:
        case Kind::InvertedAttachBit: {
            // The commands address the bit itself: an inverted option reads off when it is set.
            const u64 bitSet = row.kind == Kind::AttachBit ? 1 : 0;
            // For ZT_OPT_ATTACH_NOT_BIT9 bitSet is 0, so clearing on writes 1 to the option, which
            // clears bit 0x200. Setting on writes 0, which sets the bit and makes the option read
            // 0.
            if (clear & ZT_OPTION_ON) row.set(*this, 1 - bitSet);
            if (set & ZT_OPTION_ON) row.set(*this, bitSet);
            break;
        }
        default: break;
    }
    // The plain kinds react to this command alone; a request to switch a Flag on or off through
    // setStatus leaves its value unchanged.
    if (toDefault) row.set(*this, row.defaultValue);
}

void GUIOptionData::resetText(const TextRow& row, u32 set, u32 clear) {
    const bool toDefault = set & ZT_OPTION_DEFAULT;
    switch (row.kind) {
        case Kind::AttachText:
            // The test is needed because the row's setter goes through mail(), which would throw.
            if (mail_ && toDefault) row.set(*this, row.defaultText);
            return;
        case Kind::ScannerProgram:
            if (clear & ZT_OPTION_ON) scan_.flags &= ~VirusScanData::kScannerOn;
            if (set & ZT_OPTION_ON) scan_.flags |= VirusScanData::kScannerOn;
            // Empty, and the scanner off.
            if (toDefault) row.set(*this, nullptr);
            return;
        default:
            if (toDefault) row.set(*this, row.defaultText);
            return;
    }
}

bool GUIOptionData::resetOwn(u32 id, u32 set, u32 clear) {
    if (const NumberRow* row = ztFindOptionRow(numberRows(), id)) {
        resetNumber(*row, set, clear);
        return true;
    }
    if (const TextRow* row = ztFindOptionRow(textRows(), id)) {
        resetText(*row, set, clear);
        return true;
    }
    return false;
}

u32 GUIOptionData::setStatus(u32 id, u32 set, u32 clear) {
    u32 status = 0;
    if (!resetOwn(id, set, clear)) {
        if (!common_) return ztOptionNotHandled();
        // The common set gets the commands for ids without a row. If it does not know the id
        // either, the function leaves before the dirty flag and the policy are touched.
        status = common_->setStatus(id, set, clear);
        if (!ztOptionIsHandled(status)) return status;
    }
    // Judged by the request and not by comparing values, so resetting an option that is already at
    // its default still marks the set changed.
    if ((set & (ZT_OPTION_ON | ZT_OPTION_DEFAULT)) || (clear & ZT_OPTION_ON)) dirty_ = true;
    if (policy_) policy_->setLockStatus(id, set, clear);
    return status;
}

// ---- Lists and the rest of the common operations

void GUIOptionData::reset() {
    // The dirty flag is left alone: loadXML clears it at its end, and other callers have to settle
    // it themselves.
    certExpire_ = kDefaultCertExpire;
    flags_ = kDefaultFlags;
    fileWipe_ = 0;
    recentLength_ = 10;
    showLog_ = 0;
    tempDelete_ = 0;
    tempPath_ = L"";
    for (Folder& f : folders_) {
        f.path = L"";
        f.mode = 2;
    }
    office_ = kDefaultOffice;
    officeFilter_ = kDefaultOfficeFilter;
    if (common_) common_->reset();
    // Existing mail and view objects are reset in place, so pointers handed out by getMailAttach
    // and getView stay valid. The objects are created just when missing, as on the call from the
    // constructor.
    if (mail_)
        mail_->reset();
    else
        mail_ = MailAttachData::create(productId_, productFlags_);
    if (view_)
        view_->reset();
    else
        view_ = ViewOptionData::create();
    scan_.reset();
}

// ---- Folders and the dirty flag

GUIOptionData::Folder* GUIOptionData::folder(ZT_PATH_TYPE type) {
    // The upper bound is the last index of the six-entry folders_. The getters turn the null into
    // a neutral answer, mode 2 or no path, while the setters throw.
    if (type == ZT_PATH_NONE || type > ZT_PATH_SAVE_SECURE) return nullptr;
    return &folders_[type];
}

u32 GUIOptionData::getPathMode(ZT_PATH_TYPE type) {
    Folder* f = folder(type);
    return f ? f->mode : 2;
}

void GUIOptionData::setPathMode(ZT_PATH_TYPE type, u32 mode) {
    Folder* f = folder(type);
    if (!f) throw ZtException(ZT_E_BAD_ARGUMENT);
    f->mode = mode;
    dirty_ = true;
}

const wchar_t* GUIOptionData::getPath(ZT_PATH_TYPE type) {
    Folder* f = folder(type);
    return f ? orNull(f->path) : nullptr;
}

void GUIOptionData::setPath(ZT_PATH_TYPE type, const wchar_t* path) {
    Folder* f = folder(type);
    if (!f) throw ZtException(ZT_E_BAD_ARGUMENT);
    f->path = path ? path : L"";
    dirty_ = true;
}

bool GUIOptionData::isDirty() {
    // Changes in the wrapped and side objects are tracked there, so clearing dirty_ alone does not
    // make the whole set clean.
    return dirty_ || (common_ && common_->isDirty()) || (mail_ && mail_->isDirty()) ||
           (view_ && view_->isDirty());
}

// ---- Engine options

void GUIOptionData::initOptions(ZtArchiveOptions* archive, ZtItemOptions* item, u32 flags) {
    // The mail settings must become caller flags before the common set runs, as it receives the
    // combined word. Caller flags 0x04 with mail flags 0x10 give 0x104. Bits are added here and
    // not removed, so a caller's own 0x100 or 0x200 stays in the word.
    if ((flags & kInitMail) && mail_) {
        const u32 m = mail_->getFlags();
        if (m & kMailEncrypt) flags |= kInitMailEncrypt;
        if (m & kMailSign) flags |= kInitMailSign;
    }
    if (common_) {
        common_->setSessionFlags();
        common_->initOptions(archive, item, flags);
    }
    if (archive) {
        archive->setFileWipe(static_cast<ZT_FILE_WIPE>(fileWipe_));
        archive->setTempPath(orNull(tempPath_));
        // The bit is written in both directions, so options reused from an earlier call do not
        // keep an outdated 0x20; the other archive flags are preserved.
        const u32 archiveFlags = archive->getFlags();
        archive->setFlags((flags_ & kNoSharing) ? (archiveFlags | kArchiveNoSharing)
                                                : (archiveFlags & ~kArchiveNoSharing));
    }
    if ((flags & ZT_INIT_CREATE) && item && policy_ &&
        (policy_->getLockFlags() & kPolicyLocksItems))
        item->setOptionFlags(static_cast<u16>(item->getOptionFlags() | kItemPolicyLocked));
    if ((flags & kInitMail) && mail_) {
        // This has to follow the common set's initOptions, which could otherwise put its own
        // encryption or signing method back. With mail flags 0x10 encryption is left as the common
        // set made it, and the authentication method is set to 0.
        const u32 m = mail_->getFlags();
        if (!(m & kMailEncrypt)) {
            auto* central =
                archive ? ztGetInterface<ZtArchiveOptionsCD>(archive, ZT_IID_ARCHIVE_OPTIONS_CD)
                        : nullptr;
            // Archive options that do not offer this interface keep their central settings; the
            // item is handled separately below.
            if (central) {
                central->setEncryptMethod(ZT_ENCRYPT_NONE, 0, 0);
                central->setCompressMethodID(static_cast<ZT_COMPRESS_METHOD>(0), 0, 0);
            }
            if (item) item->setEncryptMethod(ZT_ENCRYPT_NONE, 0, 0);
        }
        if (!(m & kMailSign)) {
            if (archive) archive->setAuthMethod(0);
            if (item) item->setAuthMethod(0);
        }
    }
}

// ---- XML

bool GUIOptionData::loadXML(ZtXMLElement* element, bool whole, u32 flags) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Done before the document is searched, so a false return for a missing `orbik` leaves the
    // defaults and not the earlier values.
    reset();
    ZtPtr<ZtXMLElement> top = element;
    if (whole) {
        top = ztFindTopElement(element, "orbik");
        if (!top) return false;
    }
    if (ZtPtr<ZtXMLElement> w = OptionXML::findChild(top.get(), "orbikw")) {
        OptionXML::readWord(w.get(), "file_wipe", tblFileWipe, fileWipe_);
        OptionXML::readU32(w.get(), "flags", flags_);
        OptionXML::readU16(w.get(), "mru", recentLength_);
        OptionXML::readU16(w.get(), "showlog", showLog_);
        // tempDelete_ has 16 bits while readWord fills a 32-bit number, hence the detour. The
        // member is assigned only when a word was read, so otherwise the reset value stays.
        u32 tempDelete = tempDelete_;
        if (OptionXML::readWord(w.get(), "temp_delete", tblTempDelete, tempDelete))
            tempDelete_ = static_cast<u16>(tempDelete);
        OptionXML::readText(w.get(), "cert_expire_threshold", certExpire_);
        OptionXML::readText(w.get(), "temp_path", tempPath_);
        for (ZT_PATH_TYPE type : kFolderOrder) {
            OptionXML::readU32(w.get(), kFolderNames[type].mode, folders_[type].mode);
            OptionXML::readText(w.get(), kFolderNames[type].path, folders_[type].path);
        }
    }
    if (ZtPtr<ZtXMLElement> c = OptionXML::findChild(top.get(), "common"))
        common().loadXML(c.get(), flags, ztDocumentOf(element).get());
    else
        common().setDirty(false);  // only reset: nothing to save
    if (ZtPtr<ZtXMLElement> m = OptionXML::findChild(top.get(), "mail_attach"))
        mail().loadXML(m.get(), flags);
    if (ZtPtr<ZtXMLElement> o = OptionXML::findChild(top.get(), "office")) {
        // Loading treats bit 1 differently from the option's setter. A loaded 0x02 without bits
        // 5-7 becomes 0xE2, whereas the setter would turn 0x02 into 0. A loaded 0x20 becomes 0x22
        // in both cases. Without a readable attribute the reset value is kept.
        u32 word = office_;
        if (OptionXML::readU32(o.get(), "flags", word)) {
            if (word & 0xE0)
                word |= 0x2;
            else if (word & 0x2)
                word |= 0xE0;
            office_ = word;
        }
        OptionXML::readText(o.get(), "open_filter", officeFilter_);
    }
    if (ZtPtr<ZtXMLElement> v = OptionXML::findChild(top.get(), "view")) {
        if (!view_) throw ZtException(ZT_E_NO_OBJECT);
        view_->loadXML(v.get(), flags);
    }
    if (ZtPtr<ZtXMLElement> s = OptionXML::findChild(top.get(), "virus_scan"))
        scan_.loadXML(s.get(), flags);
    // Reached only after the parts have loaded; an exception on the way leaves the flag as it was
    // and the set partly filled.
    dirty_ = false;
    return true;
}

void GUIOptionData::saveXML(ZtXMLElement* element, bool whole, u32 flags) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Tested before the first write, so that a missing part does not leave the caller's tree half
    // updated.
    if (!mail_ || !view_) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ZtXMLElement> top = element;
    if (whole) {
        top = ztFindTopElement(element, "orbik");
        // An existing `orbik` is reused, which keeps elements this set does not know; adding a
        // second one would split the settings.
        if (!top) top = element->addElement("orbik", false);
        if (!top) throw ZtException(ZT_E_NO_OBJECT);
        top->addAttribute("version", "7.0", 0);
    }
    ZtPtr<ZtXMLElement> w = OptionXML::findOrAddChild(top.get(), "orbikw");
    // A value without a name leaves no stale word of an earlier save behind.
    if (!OptionXML::writeWord(w.get(), "file_wipe", tblFileWipe, fileWipe_))
        w->removeAttribute("file_wipe");
    OptionXML::writeHex(w.get(), "flags", flags_);
    OptionXML::writeDecimal(w.get(), "mru", recentLength_);
    OptionXML::writeDecimal(w.get(), "showlog", showLog_);
    if (!OptionXML::writeWord(w.get(), "temp_delete", tblTempDelete, tempDelete_))
        w->removeAttribute("temp_delete");
    OptionXML::writeText(w.get(), "cert_expire_threshold", certExpire_.c_str());
    OptionXML::writeText(w.get(), "temp_path", tempPath_.c_str());
    // The same order and name table as in loadXML, so what is written here is found again. Empty
    // paths are handed on as empty strings and not as null.
    for (ZT_PATH_TYPE type : kFolderOrder) {
        OptionXML::writeDecimal(w.get(), kFolderNames[type].mode, folders_[type].mode);
        OptionXML::writeText(w.get(), kFolderNames[type].path, folders_[type].path.c_str());
    }
    ZtPtr<ZtXMLElement> c = OptionXML::findOrAddChild(top.get(), "common");
    common().saveXML(c.get(), flags,
                     (flags & kFreshDocument) ? nullptr : ztDocumentOf(element).get());
    mail_->saveXML(OptionXML::findOrAddChild(top.get(), "mail_attach").get(), flags);
    ZtPtr<ZtXMLElement> o = OptionXML::findOrAddChild(top.get(), "office");
    // Written without normalising: both the setter and loadXML have already tied bit 1 to bits
    // 5-7. The default is written as 235.
    OptionXML::writeDecimal(o.get(), "flags", office_);
    OptionXML::writeText(o.get(), "open_filter", officeFilter_.c_str());
    view_->saveXML(OptionXML::findOrAddChild(top.get(), "view").get(), flags);
    scan_.saveXML(OptionXML::findOrAddChild(top.get(), "virus_scan").get(), flags);
}

// ---- Files and memory

u32 GUIOptionData::load(const wchar_t* path, u32 flags) {
    return loadFile(path, flags, ZT_OPTION_LOAD_FAILED);
}

bool GUIOptionData::save(const wchar_t* path, u32 flags) { return saveFile(path, flags); }
