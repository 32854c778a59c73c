/*
 * Holds the command line program's options and moves them between memory, XML and the engine's
 * option objects. Three static tables describe the numbers, texts and string lists by option id: a
 * call looks its id up there and reads or writes the member through the row's functions, and an id
 * found in none is handed to common_ where the operation has such a path. Several options also
 * have an on/off switch, a bit kept in flags_ or in the scan record apart from the value. dirty_
 * records unsaved changes, and together with that of common_ answers isDirty. Loading starts from
 * reset, so values the XML does not name keep their defaults, and clears dirty_ last.
 */
#include "options/cli_option_data.h"

#include <string>

#include "core/zt_exception.h"
#include "options/gui_option_data.h"
#include "options/option_file.h"
#include "options/option_status.h"
#include "options/option_xml.h"

// Words of the "view" attribute and their numbers; the null name ends the table. A number without
// a word here cannot be written, and saveXML then removes the attribute.
const NAME_CODE tblView[] = {{"normal", 0}, {"brief", 1}, {"detail", 2}, {nullptr, 0}};
// A leading minus adds bit 0x8000 to the same key: "size" is 3 and "-size" 0x8003, "name" is
// 0x3001 and "-name" 0xB001. Keep both forms in step when adding a key; "none" has no second form.
const NAME_CODE tblSort[] = {{"compress", 5},
                             {"-compress", 0x8005},
                             {"crc", 8},
                             {"-crc", 0x8008},
                             {"date", 4},
                             {"-date", 0x8004},
                             {"extension", 0x2002},
                             {"-extension", 0xA002},
                             {"name", 0x3001},
                             {"-name", 0xB001},
                             {"natural", 10},
                             {"-natural", 0x800A},
                             {"none", 0},
                             {"ratio", 6},
                             {"-ratio", 0x8006},
                             {"size", 3},
                             {"-size", 0x8003},
                             {"comment", 0x2009},
                             {"-comment", 0xA009},
                             {nullptr, 0}};

namespace {

// Flag of saveXML: of the attributes and lists in "orbikc", file_wipe alone is written. The common
// part and the three records are saved all the same.
constexpr u32 kOnlyFileWipe = 0x10;

// Bits of the flag word.
constexpr u32 kEncodeOn = 0x001;
// The header's switch is separate from its text: resetOwn changes it, and getOwnString reports it
// whether or not there is a text.
constexpr u32 kHeaderOn = 0x040;
constexpr u32 kSpecialData = 0x800;  // ZT_OPT_SPECIAL_DATA
// Used in both logTargets_ and errorLogTargets_, not in flags_.
constexpr u32 kLogFileNamed = 0x8;
constexpr u16 kItemSpecialData = 0x200;

bool hasText(const ZtString& s) { return !s.isEmpty(); }

// Replaces the string's characters; the old ones are overwritten first (the secure strings also
// wipe what they free).
void assign(ZtString& s, const wchar_t* text) {
    // The loop runs up to the current length, so it must come before truncate. Because it zeroes
    // the old characters, text must not point into s; setOwnString makes a copy for that case.
    if (s.getLength() > 0) {
        wchar_t* p = s.getBuffer();
        for (u32 i = 0; i < s.getLength(); ++i) p[i] = 0;
    }
    s.truncate(0);
    // A null text leaves the string empty.
    if (text) s.append(text);
}

// Items of the lists of these kinds are the same when they differ in letter case only.
bool sameItem(CLIOptionData::Kind kind, const wchar_t* a, const wchar_t* b) {
    // The other kinds compare exactly: "Abc" and "abc" are one entry in the sponsor lists but two
    // in the recipient list.
    return (kind == CLIOptionData::Kind::CaseFreeList || kind == CLIOptionData::Kind::SingleItem)
               ? ZtString::compareIgnoreCase(a, b) == 0
               : ZtString::compare(a, b) == 0;
}

}  // namespace

ZtPtr<ZtCLIOptionData> ztCreateCLIOptionData(ZtSession* session, u32 productId, u64 productFlags) {
    return ZtPtr<ZtCLIOptionData>(CLIOptionData::create(session, productId, productFlags));
}

ZtPtr<CLIOptionData> CLIOptionData::create(ZtSession* session, u32 productId, u64 productFlags) {
    // Checked before anything is allocated, so a null session never reaches the constructor.
    if (!session) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<CLIOptionData>(ztNew<CLIOptionData>(session, productId, productFlags));
}

CLIOptionData::CLIOptionData(ZtSession* session, u32 productId, u64 productFlags)
    : WrappedOptionSet(ZT_OPTION_TYPE_CLI, session, productId, productFlags) {
    // The start values come from reset alone, so a new set and a reset one hold the same.
    // markSaved has to follow it, once the values are in place.
    reset();
    markSaved();
}

CLIOptionData::~CLIOptionData() = default;

// Ids of the set itself are answered with this object, those of an applied policy by the policy,
// and the rest by the common options. The result is null when the part asked for is absent.
ZtObject* CLIOptionData::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_PERSIST_MEMORY:
        case ZT_IID_COMMON_OPTION_DATA:
        case ZT_IID_CLI_OPTION_DATA:
        case ZT_IID_OPTION_SET:
        case ZT_IID_OPTION_STRING_LIST:
        case ZT_CID_CLI_OPTION_DATA: return static_cast<ZtCLIOptionData*>(this);
        // Cast to the warning base of its own: the two bases are different subobjects, so
        // returning the pointer of the case above would give callers the wrong one.
        case ZT_IID_CLI_WARN_DATA: return static_cast<ZtCLIWarnData*>(this);
        // The policy applied to the set, if any.
        case ZT_IID_POLICY_DATA:
        case ZT_IID_POLICY_DATA2:
        case ZT_IID_POLICY_DATA3: return policy_ ? policy_->getInterface(id) : nullptr;
        default: return common_ ? common_->getInterface(id) : nullptr;
    }
}

// ---- The rows

struct CLIOptionData::Rows {
    using Set = CLIOptionData;

    // A bit of the flag word.
    template <u32 Bit>
    static u64 flag(Set& s) {
        // Gives 0 or 1 and not the bit itself, so that the result can be compared with the row's
        // default: flag<0x100> on a word of 0x101 gives 1.
        return (s.flags_ & Bit) ? 1 : 0;
    }
    template <u32 Bit>
    static void setFlag(Set& s, u64 on) {
        // Any nonzero value switches the bit on; the other bits of the word stay as they are.
        s.flags_ = on ? (s.flags_ | Bit) : (s.flags_ & ~Bit);
    }

    // A number member of the set, or of one of its records.
    template <auto Member>
    static u64 number(Set& s) {
        return s.*Member;
    }
    // The table's setters share one signature with a u64 value; the members take its low 32 bits.
    // setOwnInt32 passes a u32, so nothing is lost there.
    template <auto Member>
    static void setNumber(Set& s, u64 value) {
        s.*Member = static_cast<u32>(value);
    }
    // The first member pointer picks the record and the second the field in it: with &Set::ftp_
    // and &FtpConnectData::timeout this reads s.ftp_.timeout. The record variants below work the
    // same way.
    template <auto Record, auto Member>
    static u64 recordNumber(Set& s) {
        return (s.*Record).*Member;
    }
    template <auto Record, auto Member>
    static void setRecordNumber(Set& s, u64 value) {
        (s.*Record).*Member = static_cast<u32>(value);
    }

    // A text or a list of the set, or of one of its records.
    template <auto Member>
    static ZtString& text(Set& s) {
        // Returned by reference, since setOwnString and resetOwn overwrite the field in place.
        return s.*Member;
    }
    template <auto Record, auto Member>
    static ZtString& recordText(Set& s) {
        return (s.*Record).*Member;
    }
    // Gives the vector itself, not a copy, so the list functions change the stored items through
    // it.
    template <auto Member>
    static std::vector<ZtString>* list(Set& s) {
        return &(s.*Member);
    }
    template <auto Record, auto Member>
    static std::vector<ZtString>* recordList(Set& s) {
        return &((s.*Record).*Member);
    }

    // A named log file marks its targets word (a null text unmarks it).
    template <auto Targets>
    static void logFileNamed(Set& s, const wchar_t* value) {
        // Example: error log targets of 2 become 0xA when a file is named and 2 again on null. The
        // test is for null alone, so an empty text sets the bit too.
        s.*Targets = value ? (s.*Targets | kLogFileNamed) : (s.*Targets & ~kLogFileNamed);
    }

    // The tables are members of this nested struct so that they can name the private members of
    // the set.
    static const NumberRow kNumbers[];
    static const TextRow kTexts[];
    static const ListRow kLists[];
};

// Columns: id, kind, getter, setter, default. getOwnInt32 compares with the default and resetOwn
// restores it, while reset assigns its own values, so a changed default has to be changed in both
// places, such as the 1 and 2 of the log targets.
const CLIOptionData::NumberRow CLIOptionData::Rows::kNumbers[] = {
    {ZT_OPT_CLI_BIT1, Kind::Flag, flag<0x002>, setFlag<0x002>, 1},
    {ZT_OPT_CLI_BIT2, Kind::Flag, flag<0x004>, setFlag<0x004>, 0},
    {ZT_OPT_CLI_BIT3, Kind::Flag, flag<0x008>, setFlag<0x008>, 0},
    {ZT_OPT_CLI_BIT4, Kind::Flag, flag<0x010>, setFlag<0x010>, 0},
    {ZT_OPT_CLI_BIT8, Kind::Flag, flag<0x100>, setFlag<0x100>, 0},
    {ZT_OPT_CLI_BIT5, Kind::Flag, flag<0x020>, setFlag<0x020>, 0},
    {ZT_OPT_CLI_BIT7, Kind::Flag, flag<0x080>, setFlag<0x080>, 0},
    {ZT_OPT_CLI_BIT9, Kind::Flag, flag<0x200>, setFlag<0x200>, 0},
    {ZT_OPT_CLI_BIT10, Kind::Flag, flag<0x400>, setFlag<0x400>, 0},
    {ZT_OPT_SPECIAL_DATA, Kind::Flag, flag<kSpecialData>, setFlag<kSpecialData>, 0},
    {ZT_OPT_SCANNER_OPTION, Kind::Flag,
     [](Set& s) -> u64 { return (s.scan_.flags & VirusScanData::kScannerOption) ? 1 : 0; },
     [](Set& s, u64 on) {
         // This bit lives in the scan record's flags, which the flag templates above, bound to
         // flags_, do not reach.
         if (on)
             s.scan_.flags |= VirusScanData::kScannerOption;
         else
             s.scan_.flags &= ~VirusScanData::kScannerOption;
     },
     0},
    {ZT_OPT_COMMENT_MASK, Kind::Value, number<&Set::commentMask_>, setNumber<&Set::commentMask_>,
     0},
    {ZT_OPT_DISPLAY_MASK, Kind::Value, number<&Set::displayMask_>, setNumber<&Set::displayMask_>,
     kDefaultDisplayMask},
    {ZT_OPT_ENCODE_TYPE, Kind::EncodeType, number<&Set::encodeType_>, setNumber<&Set::encodeType_>,
     kDefaultEncodeType},
    {ZT_OPT_MORE, Kind::Value, number<&Set::more_>, setNumber<&Set::more_>, 0},
    {ZT_OPT_PRIORITY, Kind::Value, number<&Set::priority_>, setNumber<&Set::priority_>,
     kDefaultPriority},
    {ZT_OPT_SORT, Kind::Value, number<&Set::sort_>, setNumber<&Set::sort_>, 0},
    {ZT_OPT_VIEW, Kind::Value, number<&Set::view_>, setNumber<&Set::view_>, 0},
    {ZT_OPT_FTP_TIMEOUT, Kind::Value, recordNumber<&Set::ftp_, &FtpConnectData::timeout>,
     setRecordNumber<&Set::ftp_, &FtpConnectData::timeout>, FtpConnectData::kDefaultTimeout},
    {ZT_OPT_LOG_TARGETS, Kind::Value, number<&Set::logTargets_>, setNumber<&Set::logTargets_>, 1},
    {ZT_OPT_ERROR_LOG_TARGETS, Kind::Value, number<&Set::errorLogTargets_>,
     setNumber<&Set::errorLogTargets_>, 2},
    {ZT_OPT_LOG_FLAGS, Kind::Value, number<&Set::logFlags_>, setNumber<&Set::logFlags_>, 0},
    {ZT_OPT_SNMP_PORT, Kind::Value, number<&Set::snmpPort_>, setNumber<&Set::snmpPort_>,
     kDefaultSnmpPort},
    {ZT_OPT_MAIL_FLAGS, Kind::Value, recordNumber<&Set::mail_, &MailConnectData::flags>,
     setRecordNumber<&Set::mail_, &MailConnectData::flags>, 0},
    {ZT_OPT_FILE_WIPE, Kind::Value, number<&Set::fileWipe_>, setNumber<&Set::fileWipe_>, 0},
    {ZT_OPT_TIMEOUT, Kind::Value, number<&Set::timeout_>, setNumber<&Set::timeout_>,
     kDefaultTimeout},
};

// Columns: id, kind, field, a function run after a new text is stored, default text. A null
// default means that going back to the default empties the field and frees its storage.
const CLIOptionData::TextRow CLIOptionData::Rows::kTexts[] = {
    {ZT_OPT_HEADER, Kind::Header, text<&Set::header_>, nullptr, nullptr},
    {ZT_OPT_FTP_SERVER, Kind::Text, recordText<&Set::ftp_, &FtpConnectData::server>, nullptr,
     nullptr},
    {ZT_OPT_FTP_USER, Kind::Text, recordText<&Set::ftp_, &FtpConnectData::user>, nullptr, nullptr},
    {ZT_OPT_FTP_PASSWORD, Kind::Text, recordText<&Set::ftp_, &FtpConnectData::password>, nullptr,
     nullptr},
    {ZT_OPT_FTP_AUTHENTICATION, Kind::Text, recordText<&Set::ftp_, &FtpConnectData::authentication>,
     nullptr, nullptr},
    {ZT_OPT_FTP_REMOTE_PATH, Kind::Text, recordText<&Set::ftp_, &FtpConnectData::remotePath>,
     nullptr, nullptr},
    {ZT_OPT_LOG_FILE, Kind::NamedText, text<&Set::logFile_>, logFileNamed<&Set::logTargets_>,
     nullptr},
    {ZT_OPT_ERROR_LOG_FILE, Kind::NamedText, text<&Set::errorLogFile_>,
     logFileNamed<&Set::errorLogTargets_>, nullptr},
    {ZT_OPT_SNMP_SERVER, Kind::NamedText, text<&Set::snmpServer_>, nullptr, nullptr},
    {ZT_OPT_SNMP_COMMUNITY, Kind::Community, text<&Set::snmpCommunity_>, nullptr,
     kDefaultCommunity},
    {ZT_OPT_MAIL_SERVER, Kind::Text, recordText<&Set::mail_, &MailConnectData::server>, nullptr,
     nullptr},
    {ZT_OPT_MAIL_USER, Kind::Text, recordText<&Set::mail_, &MailConnectData::user>, nullptr,
     nullptr},
    {ZT_OPT_MAIL_PASSWORD, Kind::Text, recordText<&Set::mail_, &MailConnectData::password>, nullptr,
     nullptr},
    {ZT_OPT_MAIL_FROM, Kind::Text, recordText<&Set::mail_, &MailConnectData::from>, nullptr,
     nullptr},
    {ZT_OPT_MAIL_REPLY_TO, Kind::Text, recordText<&Set::mail_, &MailConnectData::replyTo>, nullptr,
     nullptr},
    {ZT_OPT_MAIL_SUBJECT, Kind::Text, recordText<&Set::mail_, &MailConnectData::subject>, nullptr,
     nullptr},
    {ZT_OPT_MAIL_BODY, Kind::Text, recordText<&Set::mail_, &MailConnectData::body>, nullptr,
     nullptr},
    {ZT_OPT_TEMP_PATH, Kind::SilentText, text<&Set::tempPath_>, nullptr, nullptr},
    {ZT_OPT_SCANNER_PROGRAM, Kind::ScannerProgram, recordText<&Set::scan_, &VirusScanData::program>,
     [](Set& s, const wchar_t* value) {
         // Taking the program away switches the scanner off. Naming one does not switch it on;
         // that is done through setStatus.
         if (!value) s.scan_.flags &= ~VirusScanData::kScannerOn;
     },
     nullptr},
    {ZT_OPT_SCANNER_ARGUMENTS, Kind::Text, recordText<&Set::scan_, &VirusScanData::arguments>,
     nullptr, nullptr},
    {ZT_OPT_SCANNER_DESCRIPTION, Kind::Text, recordText<&Set::scan_, &VirusScanData::description>,
     nullptr, nullptr},
    {ZT_OPT_OWNER, Kind::SilentText, text<&Set::owner_>, nullptr, nullptr},
    {ZT_OPT_AUDIT_LOG, Kind::NamedText, text<&Set::auditLog_>, nullptr, nullptr},
};

// Columns: id, kind, items, name of the XML element. ZT_OPT_SPONSOR_ADD has no vector, so code
// must test for Kind::SingleItem before it calls items. Rows without an element name, the mail
// addresses, are passed over by the list loops of loadXML and saveXML.
const CLIOptionData::ListRow CLIOptionData::Rows::kLists[] = {
    {ZT_OPT_RECIPIENT_LIST, Kind::List, list<&Set::recipients_>, "recipient"},
    {ZT_OPT_PGP_RECIPIENT_LIST, Kind::List, list<&Set::recipientsPgp_>, "recipient_pgp"},
    {ZT_OPT_SPONSOR_ADD, Kind::SingleItem, nullptr, "sponsor_add"},
    {ZT_OPT_SPONSOR_EXTRACT_LIST, Kind::CaseFreeList, list<&Set::sponsorsExtract_>,
     "sponsor_extract"},
    {ZT_OPT_VERIFY_SIGNER_LIST, Kind::List, list<&Set::verifySigners_>, "verify_signer"},
    {ZT_OPT_PGP_VERIFY_SIGNER_LIST, Kind::List, list<&Set::verifySignersPgp_>, "verify_signer_pgp"},
    {ZT_OPT_MAIL_TO, Kind::AddressList, recordList<&Set::mail_, &MailConnectData::to>, nullptr},
    {ZT_OPT_MAIL_CC, Kind::AddressList, recordList<&Set::mail_, &MailConnectData::cc>, nullptr},
    {ZT_OPT_MAIL_BCC, Kind::AddressList, recordList<&Set::mail_, &MailConnectData::bcc>, nullptr},
};

std::span<const CLIOptionData::NumberRow> CLIOptionData::numberRows() { return Rows::kNumbers; }
std::span<const CLIOptionData::TextRow> CLIOptionData::textRows() { return Rows::kTexts; }
std::span<const CLIOptionData::ListRow> CLIOptionData::listRows() { return Rows::kLists; }

// Finds the word and the bit of an option's separate switch. For other kinds the result is null
// and bit is left untouched, so test the pointer first.
u32* CLIOptionData::switchOf(Kind kind, u32& bit) {
    switch (kind) {
        case Kind::EncodeType: bit = kEncodeOn; return &flags_;
        case Kind::Header: bit = kHeaderOn; return &flags_;
        case Kind::ScannerProgram: bit = VirusScanData::kScannerOn; return &scan_.flags;
        default: return nullptr;
    }
}

// ---- Numbers

u32 CLIOptionData::getOwnInt32(u32 id, u32* value) {
    const NumberRow* row = ztFindOptionRow(numberRows(), id);
    // An id that is not in the table is reported as not handled, which lets getInt32 go on to the
    // common options.
    if (!row) return ztOptionNotHandled();
    const u64 number = row->get(*this);
    // value may be null when the caller wants the status alone.
    if (value) *value = static_cast<u32>(number);
    switch (row->kind) {
        case Kind::Flag: return ztOptionSwitchStatus(number != 0, row->defaultValue != 0);
        case Kind::EncodeType:
            // Value and switch are reported independently: the default type with the switch on
            // gives both ZT_OPTION_DEFAULT and ZT_OPTION_ON, another type with it off gives 0.
            return (number == row->defaultValue ? ZT_OPTION_DEFAULT : 0) |
                   ((flags_ & kEncodeOn) ? ZT_OPTION_ON : 0);
        // Plain values have no switch, so a status of 0 means found, with a value other than the
        // default.
        default: return number == row->defaultValue ? ZT_OPTION_DEFAULT : 0;
    }
}

u32 CLIOptionData::getInt32(u32 id, u32* value) {
    // The set's own rows come first; common_ is asked for the ids they do not hold, and may be
    // null.
    return ztOptionChain(
        [&] { return getOwnInt32(id, value); },
        [&] { return common_ ? common_->getInt32(id, value) : ztOptionNotHandled(); });
}

bool CLIOptionData::setOwnInt32(u32 id, u32 value) {
    const NumberRow* row = ztFindOptionRow(numberRows(), id);
    if (!row) return false;
    // The value is stored without a range check. False above means that the id is not one of the
    // set's numbers, not that the value was refused.
    row->set(*this, value);
    return true;
}

u32 CLIOptionData::getInt64(u32 id, u64* value) {
    // The set has no 64-bit options of its own, so these ids go straight to the common part.
    return common_ ? common_->getInt64(id, value) : ztOptionNotHandled();
}

u32 CLIOptionData::setInt64(u32 id, u64 value) {
    return common_ ? common_->setInt64(id, value) : ztOptionNotHandled();
}

// ---- Texts

u32 CLIOptionData::getOwnString(u32 id, const wchar_t** value) {
    const TextRow* row = ztFindOptionRow(textRows(), id);
    if (!row) return ztOptionNotHandled();
    const ZtString& field = row->field(*this);
    // The caller gets a pointer into the stored field, not a copy; it must not be used after that
    // text is changed or reset.
    if (value) *value = field.c_str();
    const bool text = hasText(field);
    switch (row->kind) {
        // Judged by the switch alone: an empty header that is switched on still reports
        // ZT_OPTION_ON.
        case Kind::Header: return (flags_ & kHeaderOn) ? ZT_OPTION_ON : 0;
        // For these texts, being set is the same as being on; there is no switch to consult.
        case Kind::NamedText: return text ? ZT_OPTION_ON : ZT_OPTION_DEFAULT;
        // Never reports ZT_OPTION_DEFAULT: the default here is a text itself, so an empty field is
        // not the default.
        case Kind::Community: return text ? ZT_OPTION_ON : 0;
        // The text is handed out, but the status tells nothing about whether there is one.
        case Kind::SilentText: return 0;
        case Kind::ScannerProgram:
            // The two bits are independent: a scanner switched on without a program reports both
            // ZT_OPTION_ON and ZT_OPTION_DEFAULT.
            return ((scan_.flags & VirusScanData::kScannerOn) ? ZT_OPTION_ON : 0) |
                   (text ? 0 : ZT_OPTION_DEFAULT);
        default: return text ? 0 : ZT_OPTION_DEFAULT;
    }
}

u32 CLIOptionData::getString(u32 id, const wchar_t** value) {
    return ztOptionChain(
        [&] { return getOwnString(id, value); },
        [&] { return common_ ? common_->getString(id, value) : ztOptionNotHandled(); });
}

bool CLIOptionData::setOwnString(u32 id, const wchar_t* value) {
    const TextRow* row = ztFindOptionRow(textRows(), id);
    if (!row) return false;
    ZtString& field = row->field(*this);
    if (value && field.aliases(value)) {
        // The caller passed the stored text back: copy it before it is overwritten.
        ZtSimpleSecureString copy(value);
        assign(field, copy.c_str());
    } else {
        assign(field, value);
    }
    // Runs after the field is written. If value pointed into the field, its characters have been
    // overwritten by now, so these functions may test it for null but must not read it.
    if (row->stored) row->stored(*this, value);
    return true;
}

// ---- Status

bool CLIOptionData::resetOwn(u32 id, u32 set, u32 clear) {
    // Without ZT_OPTION_DEFAULT the value stays and at most the switch changes. The result tells
    // whether the set took the id; false makes setStatus try the common options.
    const bool toDefault = set & ZT_OPTION_DEFAULT;
    Kind kind;
    if (const NumberRow* row = ztFindOptionRow(numberRows(), id)) {
        kind = row->kind;
        if (toDefault) row->set(*this, row->defaultValue);
    } else if (const TextRow* text = ztFindOptionRow(textRows(), id)) {
        kind = text->kind;
        if (toDefault) {
            ZtString& field = text->field(*this);
            // assign overwrites the old characters first, and release then gives up the storage.
            // The other way round there would be nothing left to overwrite.
            assign(field, text->defaultText);
            if (!text->defaultText) field.release();
        }
    } else if (const ListRow* list = ztFindOptionRow(listRows(), id)) {
        // Of the lists, the mail addresses alone can be put back to their default here; the others
        // are emptied through clearStringList.
        if (list->kind != Kind::AddressList) return false;
        if (toDefault) list->items(*this)->clear();
        // Lists have no switch, so the part below does not concern them.
        return true;
    } else {
        return false;
    }
    // The options with a switch of their own: the default switches it off.
    u32 bit = 0;
    if (u32* word = switchOf(kind, bit)) {
        // Clearing comes before setting, so ON wins when both are asked for: ZT_OPT_HEADER with
        // set of DEFAULT and ON empties the header and leaves it switched on.
        if ((clear & ZT_OPTION_ON) || toDefault) *word &= ~bit;
        if (set & ZT_OPTION_ON) *word |= bit;
    }
    return true;
}

u32 CLIOptionData::setStatus(u32 id, u32 set, u32 clear) {
    // Stays 0 when the set handles the id itself; otherwise it becomes the answer of the common
    // options.
    u32 status = 0;
    if (!resetOwn(id, set, clear)) {
        if (!common_) return ztOptionNotHandled();
        status = common_->setStatus(id, set, clear);
        // Returned before dirty_ is touched, since an id that nobody took has changed nothing.
        if (!ztOptionIsHandled(status)) return status;
    }
    // Clearing ZT_OPTION_DEFAULT by itself changes no value and does not count as a change. The
    // other requests count even if the option was in that state already.
    if ((set & (ZT_OPTION_ON | ZT_OPTION_DEFAULT)) || (clear & ZT_OPTION_ON)) dirty_ = true;
    return status;
}

// ---- Lists and the rest of the common operations

void CLIOptionData::reset() {
    // Puts the members back to their defaults but leaves dirty_ alone; loadXML clears it when it
    // is done. A new member needs its line here, or it would survive a load from XML that does not
    // name it.
    commentMask_ = 0;
    displayMask_ = kDefaultDisplayMask;
    embedProcess_ = 0;
    encodeType_ = kDefaultEncodeType;
    embedNoProcess_ = 0;
    fileWipe_ = 0;
    flags_ = kDefaultFlags;
    header_.release();
    more_ = 0;
    owner_.release();
    recipients_.clear();
    recipientsPgp_.clear();
    sort_ = 0;
    tempPath_.release();
    timeout_ = kDefaultTimeout;
    verifySigners_.clear();
    verifySignersPgp_.clear();
    view_ = 0;
    // These two characters are in none of the tables; getChar and setChar reach them as number 0
    // and 1.
    listChar_ = '@';
    optionChar_ = '-';
    priority_ = kDefaultPriority;
    sponsorAdd_.release();
    sponsorsExtract_.clear();
    // The same defaults as in kNumbers. Neither holds kLogFileNamed (8), which fits the log file
    // names released below.
    logTargets_ = 1;
    errorLogTargets_ = 2;
    logFile_.release();
    errorLogFile_.release();
    logFlags_ = 0;
    snmpServer_.release();
    snmpPort_ = kDefaultSnmpPort;
    // The one text whose default is not empty, so it is assigned and not released.
    snmpCommunity_ = kDefaultCommunity;
    auditLog_.release();
    clearWarnings(0);
    clearWarnings(1);
    if (common_) common_->reset();
    ftp_.reset();
    mail_.reset();
    scan_.reset();
}

void CLIOptionData::getEmbedArchiveTypes(u32& process, u32& noProcess) {
    process = embedProcess_;
    noProcess = embedNoProcess_;
}

void CLIOptionData::setEmbedArchiveTypes(u32 process, u32 noProcess) {
    embedProcess_ = process;
    embedNoProcess_ = noProcess;
    dirty_ = true;
}

// The common options keep a dirty mark of their own, so a change made there counts as a change of
// the set.
bool CLIOptionData::isDirty() { return dirty_ || (common_ && common_->isDirty()); }

wchar_t CLIOptionData::getChar(u16 which) {
    switch (which) {
        case 0: return static_cast<wchar_t>(listChar_);
        case 1: return static_cast<wchar_t>(optionChar_);
        default: return 0;
    }
}

void CLIOptionData::setChar(u16 which, wchar_t c) {
    if (which == 0) listChar_ = static_cast<u32>(c);
    if (which == 1) optionChar_ = static_cast<u32>(c);
    dirty_ = true;
}

// ---- String lists

u32 CLIOptionData::getStringCount(u32 list, u32* count) {
    const ListRow* row = ztFindOptionRow(listRows(), list);
    if (!row) return ztOptionNotHandled();
    // The single item counts as a list of one, or of none while it is empty. It has to be told
    // apart before items is called, which its row leaves null.
    const u32 n = row->kind == Kind::SingleItem ? (hasText(sponsorAdd_) ? 1 : 0)
                                                : static_cast<u32>(row->items(*this)->size());
    if (count) *count = n;
    return 0;
}

u32 CLIOptionData::getStringItem(u32 list, u32 index, const wchar_t** text) {
    const ListRow* row = ztFindOptionRow(listRows(), list);
    if (!row) return ztOptionNotHandled();
    const ZtString* item = nullptr;
    if (row->kind == Kind::SingleItem) {
        if (index == 0 && hasText(sponsorAdd_)) item = &sponsorAdd_;
    } else {
        std::vector<ZtString>* items = row->items(*this);
        if (index < items->size()) item = &(*items)[index];
    }
    // An index past the end gets the same status as an unknown list, but sets the text to null as
    // well. A caller can therefore walk the list until the call is not handled.
    if (!item) {
        if (text) *text = nullptr;
        return ztOptionNotHandled();
    }
    // Points into the stored item; adding to, removing from or clearing the list may make it
    // invalid.
    if (text) *text = item->c_str();
    return 0;
}

u32 CLIOptionData::addStringItem(u32 list, const wchar_t* text) {
    if (!text) return ztOptionNotHandled();
    const ListRow* row = ztFindOptionRow(listRows(), list);
    if (!row) return ztOptionNotHandled();
    if (row->kind == Kind::SingleItem) {
        // A text that differs in case only keeps the stored spelling: with "Abc" stored, adding
        // "ABC" changes nothing and leaves dirty_ as it was. The check for an empty field lets the
        // first text in whatever the comparison says.
        if (!sameItem(row->kind, sponsorAdd_.c_str(), text) || !hasText(sponsorAdd_)) {
            sponsorAdd_ = text;
            dirty_ = true;
        }
        return 0;
    }
    std::vector<ZtString>* items = row->items(*this);
    // A duplicate is reported as success, and the first spelling and position are kept. New items
    // go to the end, so the list stays in the order of adding.
    for (const ZtString& item : *items)
        if (sameItem(row->kind, item.c_str(), text)) return 0;
    items->emplace_back(text);
    dirty_ = true;
    return 0;
}

u32 CLIOptionData::removeStringItem(u32 list, const wchar_t* text) {
    if (!text) return ztOptionNotHandled();
    const ListRow* row = ztFindOptionRow(listRows(), list);
    if (!row) return ztOptionNotHandled();
    if (row->kind == Kind::SingleItem) {
        // Removing a text that is not there is no error: the result is 0 and dirty_ stays as it
        // was.
        if (hasText(sponsorAdd_) && sameItem(row->kind, sponsorAdd_.c_str(), text)) {
            sponsorAdd_.release();
            dirty_ = true;
        }
        return 0;
    }
    std::vector<ZtString>* items = row->items(*this);
    for (auto it = items->begin(); it != items->end(); ++it) {
        if (sameItem(row->kind, it->c_str(), text)) {
            // erase makes the iterator invalid, so the loop has to end here. One match is enough,
            // since addStringItem adds no duplicates.
            items->erase(it);
            dirty_ = true;
            break;
        }
    }
    return 0;
}

u32 CLIOptionData::clearStringList(u32 list) {
    const ListRow* row = ztFindOptionRow(listRows(), list);
    if (!row) return ztOptionNotHandled();
    if (row->kind == Kind::SingleItem)
        sponsorAdd_.release();
    else
        row->items(*this)->clear();
    dirty_ = true;
    return 0;
}

// ---- Warnings

CLIOptionData::Warnings& CLIOptionData::warnings(u8 set) {
    // There are two sets, 0 saved as "warn_error" and 1 as "warn_prompt". Every access goes
    // through this check, so a wrong set throws instead of reading past the array.
    if (set > 1) throw ZtException(ZT_E_BAD_ARGUMENT);
    return warnings_[set];
}

bool CLIOptionData::getWarning(u8 set, u32 number) {
    Warnings& w = warnings(set);
    // A wrong set has thrown by now; a number out of range is merely a warning that is off.
    if (number > 127) return false;
    // The 128 warnings lie in two 64-bit words: number 70 is bit 6 of word 1.
    return (w.bits[number / 64] >> (number % 64)) & 1;
}

void CLIOptionData::setWarning(u8 set, u32 number, bool on) {
    Warnings& w = warnings(set);
    if (number > 127) return;
    // The 1 must be 64 bits wide, as the shift can reach 63.
    const u64 bit = u64(1) << (number % 64);
    if (on)
        w.bits[number / 64] |= bit;
    else
        w.bits[number / 64] &= ~bit;
}

u32 CLIOptionData::getWarningText(u8 set, ZtString& out) {
    warnings(set);
    std::wstring text;
    u32 count = 0;
    for (u32 n = 0; n < 128; ++n) {
        if (!getWarning(set, n)) continue;
        // The count is still 0 at the first number, so commas stand between numbers only: warnings
        // 3 and 70 give "3,70" and a count of 2.
        if (count++) text += L',';
        text += std::to_wstring(n);
    }
    // Replaces what out held; with no warning on it becomes empty.
    out = text.c_str();
    return count;
}

void CLIOptionData::setWarningText(u8 set, const wchar_t* text) {
    // Called for its check alone, so that a wrong set throws even when the text is null.
    warnings(set);
    if (!text) return;
    // Numbers beyond any warning stop growing, so no long run of digits wraps to a valid one.
    constexpr u32 kBeyond = 1000;
    // Entries are separated by commas, and a minus switches the warning off: "5,-7" sets 5 and
    // clears 7. Warnings not named keep their state. Other characters are skipped without ending a
    // number, so "1 2" reads as 12.
    u32 number = 0;
    bool on = true;
    for (const wchar_t* p = text; *p; ++p) {
        if (*p >= L'0' && *p <= L'9') {
            number = number * 10 + static_cast<u32>(*p - L'0');
            // At the cap the next step gives at most 10009, which is cut to 1000 again; setWarning
            // ignores anything above 127.
            if (number > kBeyond) number = kBeyond;
        } else if (*p == L'-') {
            on = false;
        } else if (*p == L',') {
            // Zero stands for no number read, so the empty entry in "3,,5" does nothing. The sign
            // starts afresh with each entry.
            if (number) setWarning(set, number, on);
            number = 0;
            on = true;
        }
    }
    // The last entry has no comma after it and is applied here.
    if (number) setWarning(set, number, on);
}

void CLIOptionData::clearWarnings(u8 set) { warnings(set) = Warnings(); }

// ---- Engine options

void CLIOptionData::initOptions(ZtArchiveOptions* archive, ZtItemOptions* item, u32 flags) {
    // The common options go first, so what this set writes into the same objects below comes last
    // and stands.
    if (common_) {
        common_->setSessionFlags();
        common_->initOptions(archive, item, flags);
    }
    if (archive) {
        archive->setFileWipe(static_cast<ZT_FILE_WIPE>(fileWipe_));
        // An empty path is passed as null, not as an empty text.
        archive->setTempPath(hasText(tempPath_) ? tempPath_.c_str() : nullptr);
    }
    if (item) {
        // Read, changed and written back, so that the item's other option flags survive. With the
        // switch off the bit is taken away, not just left unset.
        const u16 options = item->getOptionFlags();
        item->setOptionFlags(static_cast<u16>((flags_ & kSpecialData)
                                                  ? (options | kItemSpecialData)
                                                  : (options & ~kItemSpecialData)));
    }
}

// ---- XML

bool CLIOptionData::loadXML(ZtXMLElement* element, bool root, u32 flags) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Must come before any reading: lists are added to and warnings are merged, so old entries
    // would otherwise remain.
    reset();
    ZtPtr<ZtXMLElement> holder = element;
    if (root) {
        holder = ztFindTopElement(element, "orbik");
        // The set has already been reset at this point, so after a false result it holds defaults,
        // not its former values.
        if (!holder) return false;
    }
    // Without this element the set's own values stay at their defaults, and the sections after it
    // are still read.
    if (ZtPtr<ZtXMLElement> c = OptionXML::findChild(holder.get(), "orbikc")) {
        ZtXMLElement* e = c.get();
        // An absent flag word reads as 0, not as the reset default.
        flags_ = 0;
        OptionXML::readU32(e, "comment_mask", commentMask_);
        OptionXML::readU32(e, "display_mask", displayMask_);
        OptionXML::readU32(e, "embed_process", embedProcess_);
        OptionXML::readU32(e, "embed_no_process", embedNoProcess_);
        OptionXML::readU32(e, "encode_type", encodeType_);
        OptionXML::readWord(e, "file_wipe", tblFileWipe, fileWipe_);
        OptionXML::readU32(e, "flags", flags_);
        OptionXML::readText(e, "header", header_);
        OptionXML::readU32(e, "more", more_);
        OptionXML::readText(e, "owner", owner_);
        OptionXML::readU32(e, "priority", priority_);
        OptionXML::readWord(e, "sort", tblSort, sort_);
        OptionXML::readText(e, "temp_path", tempPath_);
        OptionXML::readU32(e, "timeout", timeout_);
        OptionXML::readWord(e, "view", tblView, view_);
        // An empty attribute keeps the default character. Going through unsigned char keeps bytes
        // from 0x80 up positive: 0xE9 becomes 233, where a signed char would be extended to a huge
        // number.
        if (const char* c0 = e->getAttributeValue("listchar"))
            if (*c0) listChar_ = static_cast<unsigned char>(*c0);
        if (const char* c1 = e->getAttributeValue("optionchar"))
            if (*c1) optionChar_ = static_cast<unsigned char>(*c1);
        OptionXML::readText(e, "log_audit", auditLog_);
        OptionXML::readU32(e, "log_targets", logTargets_);
        const bool logFile = OptionXML::readText(e, "log_file", logFile_);
        OptionXML::readU32(e, "error_log_targets", errorLogTargets_);
        const bool errorLogFile = OptionXML::readText(e, "error_log_file", errorLogFile_);
        // The presence of the file name decides this bit, not the saved number: log_targets of 9
        // without a log_file becomes 1. Both attributes must have been read before.
        logTargets_ = logFile ? (logTargets_ | kLogFileNamed) : (logTargets_ & ~kLogFileNamed);
        errorLogTargets_ =
            errorLogFile ? (errorLogTargets_ | kLogFileNamed) : (errorLogTargets_ & ~kLogFileNamed);
        OptionXML::readU32(e, "log_flags", logFlags_);
        OptionXML::readText(e, "log_snmp_server", snmpServer_);
        OptionXML::readU32(e, "log_snmp_port", snmpPort_);
        OptionXML::readText(e, "log_snmp_community", snmpCommunity_);
        // An attribute that is present but empty would leave no community, so the default is put
        // back.
        if (snmpCommunity_.isEmpty()) snmpCommunity_ = kDefaultCommunity;
        ZtString text;
        if (OptionXML::readText(e, "warn_error", text)) setWarningText(0, text.c_str());
        if (OptionXML::readText(e, "warn_prompt", text)) setWarningText(1, text.c_str());

        const u32 count = e->getElementCount();
        size_t items = 0;
        // kMaxListItems limits the items of all lists together, not of each one.
        for (u32 i = 0; i < count && items < kMaxListItems; ++i) {
            ZtPtr<ZtXMLElement> child = e->getElement(i);
            if (!child || !child->getName()) continue;
            const char* value = child->getText();
            if (!value || !*value) continue;
            for (const ListRow& list : listRows()) {
                if (!list.element || !OptionXML::isNamed(child.get(), list.element)) continue;
                ZtString item;
                ztDecodeUTF8(item, value);
                // Goes through the normal way in, which drops duplicates; a second "sponsor_add"
                // element replaces the first if its text differs. It also sets dirty_, which is
                // cleared at the end.
                addStringItem(list.id, item.c_str());
                // Counted even when addStringItem dropped a duplicate, so repeated elements use up
                // the limit too.
                ++items;
                break;
            }
        }
    }
    // common() is used here and not common_, which may still be null.
    if (ZtPtr<ZtXMLElement> c = OptionXML::findChild(holder.get(), "common"))
        common().loadXML(c.get(), flags, ztDocumentOf(element).get());
    else
        common().setDirty(false);  // only reset: nothing to save
    // reset has already put the three records at their defaults, so a section that is absent
    // leaves them so.
    if (ZtPtr<ZtXMLElement> f = OptionXML::findChild(holder.get(), "ftp_connect"))
        ftp_.loadXML(f.get(), flags);
    if (ZtPtr<ZtXMLElement> m = OptionXML::findChild(holder.get(), "mail_connect"))
        mail_.loadXML(m.get(), flags);
    if (ZtPtr<ZtXMLElement> s = OptionXML::findChild(holder.get(), "virus_scan"))
        scan_.loadXML(s.get(), flags);
    // Has to be last, as adding the list items above set it. What was just read counts as saved.
    dirty_ = false;
    return true;
}

void CLIOptionData::saveXML(ZtXMLElement* element, bool root, u32 flags) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtXMLElement> holder = element;
    if (root) {
        holder = ztFindTopElement(element, "orbik");
        // An existing top element is reused, and a new one is added when the document has none.
        if (!holder) holder = element->addElement("orbik", false);
        if (!holder) throw ZtException(ZT_E_NO_OBJECT);
        holder->addAttribute("version", "8.1", 0);
    }
    ZtPtr<ZtXMLElement> c = OptionXML::findOrAddChild(holder.get(), "orbikc");
    ZtXMLElement* e = c.get();
    // writeWord fails for a number without a word in the table. The attribute is then removed, so
    // that an older word in the same document is not read back in its place.
    if (!OptionXML::writeWord(e, "file_wipe", tblFileWipe, fileWipe_))
        e->removeAttribute("file_wipe");
    if (!(flags & kOnlyFileWipe)) {
        OptionXML::writeHex(e, "comment_mask", commentMask_);
        OptionXML::writeHex(e, "display_mask", displayMask_);
        OptionXML::writeHex(e, "embed_process", embedProcess_);
        OptionXML::writeHex(e, "embed_no_process", embedNoProcess_);
        OptionXML::writeHex(e, "encode_type", encodeType_);
        OptionXML::writeHex(e, "flags", flags_);
        OptionXML::writeText(e, "header", header_.c_str());
        OptionXML::writeDecimal(e, "more", more_);
        OptionXML::writeText(e, "owner", owner_.c_str());
        OptionXML::writeDecimal(e, "priority", priority_);
        if (!OptionXML::writeWord(e, "sort", tblSort, sort_)) e->removeAttribute("sort");
        OptionXML::writeText(e, "temp_path", tempPath_.c_str());
        OptionXML::writeDecimal(e, "timeout", timeout_);
        if (!OptionXML::writeWord(e, "view", tblView, view_)) e->removeAttribute("view");
        // The attributes are byte strings, so the low byte of the character is written, followed
        // by the ending zero.
        const char listChar[2] = {static_cast<char>(listChar_ & 0xFF), 0};
        const char optionChar[2] = {static_cast<char>(optionChar_ & 0xFF), 0};
        e->addAttribute("listchar", listChar, 0);
        e->addAttribute("optionchar", optionChar, 0);
        // For these an absent attribute, not an empty one, means no text. It matters for the log
        // files, since loadXML sets kLogFileNamed by whether the attribute is there.
        auto textOrRemove = [e](const char* name, const ZtString& value) {
            if (hasText(value))
                OptionXML::writeText(e, name, value.c_str());
            else
                e->removeAttribute(name);
        };
        textOrRemove("log_audit", auditLog_);
        OptionXML::writeDecimal(e, "log_targets", logTargets_);
        textOrRemove("log_file", logFile_);
        OptionXML::writeDecimal(e, "error_log_targets", errorLogTargets_);
        textOrRemove("error_log_file", errorLogFile_);
        OptionXML::writeHex(e, "log_flags", logFlags_);
        OptionXML::writeText(e, "log_snmp_server", snmpServer_.c_str());
        OptionXML::writeDecimal(e, "log_snmp_port", snmpPort_);
        OptionXML::writeText(e, "log_snmp_community", snmpCommunity_.c_str());
        ZtString text;
        getWarningText(0, text);
        OptionXML::writeText(e, "warn_error", text.c_str());
        getWarningText(1, text);
        OptionXML::writeText(e, "warn_prompt", text.c_str());
        for (const ListRow& list : listRows()) {
            if (!list.element) continue;
            // The removal has to come before the loop below, or it would take out elements just
            // written. It also runs for an empty list, whose old items must not stay.
            e->removeElement(list.element);
            u32 count = 0;
            // Count and items are fetched through the public list functions, so the single sponsor
            // item needs no case of its own here.
            getStringCount(list.id, &count);
            for (u32 i = 0; i < count; ++i) {
                const wchar_t* item = nullptr;
                getStringItem(list.id, i, &item);
                ZtPtr<ZtXMLElement> child = e->addElement(list.element, false);
                if (!child) throw ZtException(ZT_E_NO_OBJECT);
                // Item texts are stored as UTF-8, which loadXML decodes again.
                child->setText(ZtString(item).toUtf8().c_str());
            }
        }
    }
    if (common_) {
        ZtPtr<ZtXMLElement> commonElement = OptionXML::findOrAddChild(holder.get(), "common");
        // With kFreshDocument the common options are given no document; otherwise they get the one
        // that holds the element.
        common_->saveXML(commonElement.get(), flags,
                         (flags & kFreshDocument) ? nullptr : ztDocumentOf(element).get());
    }
    // The pointer from findOrAddChild lives until the end of the full statement, so the element
    // stays held while the record writes into it.
    ftp_.saveXML(OptionXML::findOrAddChild(holder.get(), "ftp_connect").get(), flags);
    mail_.saveXML(OptionXML::findOrAddChild(holder.get(), "mail_connect").get(), flags);
    scan_.saveXML(OptionXML::findOrAddChild(holder.get(), "virus_scan").get(), flags);
}

// ---- Files and memory

u32 CLIOptionData::load(const wchar_t* path, u32 flags) {
    return loadFile(path, flags, ZT_OPTION_LOAD_NOT_LOADED);
}

u32 CLIOptionData::save(const wchar_t* path, u32 flags) {
    // saveFile answers with a bool; it is turned into the same status values that load uses.
    return saveFile(path, flags) ? ZT_OPTION_LOAD_OK : ZT_OPTION_LOAD_NOT_LOADED;
}
