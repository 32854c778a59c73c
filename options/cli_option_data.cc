#include "options/cli_option_data.h"

#include <string>

#include "core/zt_exception.h"
#include "options/gui_option_data.h"
#include "options/option_file.h"
#include "options/option_status.h"
#include "options/option_xml.h"

const NAME_CODE tblView[] = {{"normal", 0}, {"brief", 1}, {"detail", 2}, {nullptr, 0}};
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

constexpr u32 kOnlyFileWipe = 0x10;

// Bits of the flag word.
constexpr u32 kEncodeOn = 0x001;
constexpr u32 kHeaderOn = 0x040;
constexpr u32 kItemFlag136 = 0x800;
constexpr u32 kLogFileNamed = 0x8;
constexpr u16 kItemOption136 = 0x200;

struct FlagOption {
    u32 id;
    u32 bit;
};
// Id 68 is on by default; the others are off.
constexpr FlagOption kFlagOptions[] = {{68, 0x002}, {69, 0x004}, {70, 0x008}, {71, 0x010},
                                       {72, 0x100}, {73, 0x020}, {74, 0x080}, {75, 0x200},
                                       {76, 0x400}, {136, 0x800}};

const FlagOption* flagOption(u32 id) {
    for (const FlagOption& f : kFlagOptions)
        if (f.id == id) return &f;
    return nullptr;
}

// The string lists, their element names in `orbikc` (none for the mail lists) and their order.
struct ListName {
    u32 id;
    const char* element;
};
constexpr ListName kOwnLists[] = {{83, "recipient"},      {188, "recipient_pgp"},
                                  {100, "sponsor_add"},   {101, "sponsor_extract"},
                                  {102, "verify_signer"}, {191, "verify_signer_pgp"}};

constexpr u32 kSponsorAdd = 100;
constexpr u32 kSponsorsExtract = 101;

bool hasText(const ZtString& s) { return !s.isEmpty(); }

// Replaces the string's characters; the old ones are overwritten first (the secure strings also
// wipe what they free).
void assign(ZtString& s, const wchar_t* text) {
    if (s.getLength() > 0) {
        wchar_t* p = s.getBuffer();
        for (u32 i = 0; i < s.getLength(); ++i) p[i] = 0;
    }
    s.truncate(0);
    if (text) s.append(text);
}

bool sameItem(u32 list, const wchar_t* a, const wchar_t* b) {
    return (list == kSponsorsExtract || list == kSponsorAdd)
               ? ZtString::compareIgnoreCase(a, b) == 0
               : ZtString::compare(a, b) == 0;
}

}  // namespace

ZtPtr<ZtCLIOptionData> ztCreateCLIOptionData(ZtSession* session, u32 productId, u64 productFlags) {
    return ZtPtr<ZtCLIOptionData>(CLIOptionData::create(session, productId, productFlags));
}

ZtPtr<CLIOptionData> CLIOptionData::create(ZtSession* session, u32 productId, u64 productFlags) {
    if (!session) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<CLIOptionData>(ztNew<CLIOptionData>(session, productId, productFlags));
}

CLIOptionData::CLIOptionData(ZtSession* session, u32 productId, u64 productFlags)
    : WrappedOptionSet(ZT_OPTION_TYPE_CLI, session, productId, productFlags) {
    reset();
    markSaved();
}

CLIOptionData::~CLIOptionData() = default;

ZtObject* CLIOptionData::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_PERSIST_MEMORY:
        case ZT_IID_COMMON_OPTION_DATA:
        case ZT_IID_CLI_OPTION_DATA:
        case ZT_IID_OPTION_SET:
        case ZT_IID_OPTION_STRING_LIST:
        case ZT_CID_CLI_OPTION_DATA: return static_cast<ZtCLIOptionData*>(this);
        case ZT_IID_CLI_WARN_DATA: return static_cast<ZtCLIWarnData*>(this);
        // The policy applied to the set, if any.
        case ZT_IID_POLICY_DATA:
        case ZT_IID_POLICY_DATA2:
        case ZT_IID_POLICY_DATA3: return policy_ ? policy_->getInterface(id) : nullptr;
        default: return common_ ? common_->getInterface(id) : nullptr;
    }
}

u32* CLIOptionData::numberField(u32 id) {
    switch (id) {
        case 77: return &commentMask_;
        case 78: return &displayMask_;
        case 79: return &encodeType_;
        case 81: return &more_;
        case 82: return &priority_;
        case 84: return &sort_;
        case 85: return &view_;
        case 108: return &ftp_.timeout;
        case 109: return &logTargets_;
        case 110: return &errorLogTargets_;
        case 113: return &logFlags_;
        case 115: return &snmpPort_;
        case 127: return &mail_.flags;
        case 128: return &fileWipe_;
        case 134: return &timeout_;
        default: return nullptr;
    }
}

ZtString* CLIOptionData::stringField(u32 id) {
    switch (id) {
        case 80: return &header_;
        case 103: return &ftp_.server;
        case 104: return &ftp_.user;
        case 105: return &ftp_.password;
        case 106: return &ftp_.authentication;
        case 107: return &ftp_.remotePath;
        case 111: return &logFile_;
        case 112: return &errorLogFile_;
        case 114: return &snmpServer_;
        case 116: return &snmpCommunity_;
        case 120: return &mail_.server;
        case 121: return &mail_.user;
        case 122: return &mail_.password;
        case 123: return &mail_.from;
        case 124: return &mail_.replyTo;
        case 125: return &mail_.subject;
        case 126: return &mail_.body;
        case 129: return &tempPath_;
        case 130: return &scan_.program;
        case 131: return &scan_.arguments;
        case 132: return &scan_.description;
        case 142: return &owner_;
        case 205: return &auditLog_;
        default: return nullptr;
    }
}

std::vector<ZtString>* CLIOptionData::listField(u32 id) {
    switch (id) {
        case 83: return &recipients_;
        case 188: return &recipientsPgp_;
        case 101: return &sponsorsExtract_;
        case 102: return &verifySigners_;
        case 191: return &verifySignersPgp_;
        case 117: return &mail_.to;
        case 118: return &mail_.cc;
        case 119: return &mail_.bcc;
        default: return nullptr;
    }
}

// ---- Integers

u32 CLIOptionData::getOwnInt32(u32 id, u32* value) {
    if (const FlagOption* f = flagOption(id)) {
        const bool on = flags_ & f->bit;
        if (value) *value = on ? 1 : 0;
        if (id == 68) return on ? (ZT_OPTION_ON | ZT_OPTION_DEFAULT) : 0;
        return on ? ZT_OPTION_ON : ZT_OPTION_DEFAULT;
    }
    if (id == 133) {
        const bool on = scan_.flags & VirusScanData::kScannerOption;
        if (value) *value = on ? 1 : 0;
        return on ? ZT_OPTION_ON : ZT_OPTION_DEFAULT;
    }
    u32* field = numberField(id);
    if (!field) return ztOptionNotHandled();
    u32 defaultValue = 0;
    switch (id) {
        case 78: defaultValue = kDefaultDisplayMask; break;
        case 79: return ztOptionAnswer<u32>(value, *field, kDefaultEncodeType, flags_ & kEncodeOn);
        case 82: defaultValue = kDefaultPriority; break;
        case 108: defaultValue = FtpConnectData::kDefaultTimeout; break;
        case 109: defaultValue = 1; break;
        case 110: defaultValue = 2; break;
        case 115: defaultValue = kDefaultSnmpPort; break;
        case 134: defaultValue = kDefaultTimeout; break;
        default: break;
    }
    return ztOptionAnswer<u32>(value, *field, defaultValue);
}

u32 CLIOptionData::getInt32(u32 id, u32* value) {
    return ztOptionChain(
        [&] { return getOwnInt32(id, value); },
        [&] { return common_ ? common_->getInt32(id, value) : ztOptionNotHandled(); });
}

bool CLIOptionData::setOwnInt32(u32 id, u32 value) {
    if (const FlagOption* f = flagOption(id)) {
        flags_ = value ? (flags_ | f->bit) : (flags_ & ~f->bit);
        return true;
    }
    if (id == 133) {
        if (value)
            scan_.flags |= VirusScanData::kScannerOption;
        else
            scan_.flags &= ~VirusScanData::kScannerOption;
        return true;
    }
    u32* field = numberField(id);
    if (!field) return false;
    *field = value;
    return true;
}

u32 CLIOptionData::getInt64(u32 id, u64* value) {
    return common_ ? common_->getInt64(id, value) : ztOptionNotHandled();
}

u32 CLIOptionData::setInt64(u32 id, u64 value) {
    return common_ ? common_->setInt64(id, value) : ztOptionNotHandled();
}

// ---- Strings

u32 CLIOptionData::getOwnString(u32 id, const wchar_t** value) {
    ZtString* field = stringField(id);
    if (!field) return ztOptionNotHandled();
    if (value) *value = field->c_str();
    const bool text = hasText(*field);
    switch (id) {
        case 80: return (flags_ & kHeaderOn) ? ZT_OPTION_ON : 0;
        case 111:
        case 112:
        case 114:
        case 205: return text ? ZT_OPTION_ON : ZT_OPTION_DEFAULT;
        case 116: return text ? ZT_OPTION_ON : 0;
        case 129:
        case 142: return 0;
        case 130:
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
    ZtString* field = stringField(id);
    if (!field) return false;
    if (value && field->aliases(value)) {
        // The caller passed the stored text back: copy it before it is overwritten.
        ZtSimpleSecureString copy(value);
        assign(*field, copy.c_str());
    } else {
        assign(*field, value);
    }
    switch (id) {
        case 111:
            logTargets_ = value ? (logTargets_ | kLogFileNamed) : (logTargets_ & ~kLogFileNamed);
            break;
        case 112:
            errorLogTargets_ =
                value ? (errorLogTargets_ | kLogFileNamed) : (errorLogTargets_ & ~kLogFileNamed);
            break;
        case 130:
            if (!value) scan_.flags &= ~VirusScanData::kScannerOn;
            break;
        default: break;
    }
    return true;
}

// ---- Objects and status

bool CLIOptionData::resetOwn(u32 id, u32 set, u32 clear) {
    const bool toDefault = set & ZT_OPTION_DEFAULT;
    if (const FlagOption* f = flagOption(id)) {
        if (toDefault) flags_ = (flags_ & ~f->bit) | (kDefaultFlags & f->bit);
        return true;
    }
    if (id == 133) {
        if (toDefault) scan_.flags &= ~VirusScanData::kScannerOption;
        return true;
    }
    if (id == 117 || id == 118 || id == 119) {
        if (toDefault) listField(id)->clear();
        return true;
    }
    u32* number = numberField(id);
    ZtString* text = stringField(id);
    if (!number && !text) return false;
    if (toDefault) {
        if (number) {
            u32 value = 0;
            switch (id) {
                case 78: value = kDefaultDisplayMask; break;
                case 79: value = kDefaultEncodeType; break;
                case 82: value = kDefaultPriority; break;
                case 108: value = FtpConnectData::kDefaultTimeout; break;
                case 109: value = 1; break;
                case 110: value = 2; break;
                case 115: value = kDefaultSnmpPort; break;
                case 134: value = kDefaultTimeout; break;
                default: break;
            }
            *number = value;
        } else if (id == 116) {
            assign(*text, kDefaultCommunity);
        } else {
            assign(*text, nullptr);
            text->release();
        }
    }
    // The options with an on-bit of their own.
    u32* onWord = nullptr;
    u32 onBit = 0;
    switch (id) {
        case 79: onWord = &flags_, onBit = kEncodeOn; break;
        case 80: onWord = &flags_, onBit = kHeaderOn; break;
        case 130: onWord = &scan_.flags, onBit = VirusScanData::kScannerOn; break;
        default: break;
    }
    if (onWord) {
        if ((clear & ZT_OPTION_ON) || toDefault) *onWord &= ~onBit;
        if (set & ZT_OPTION_ON) *onWord |= onBit;
    }
    return true;
}

u32 CLIOptionData::setStatus(u32 id, u32 set, u32 clear) {
    u32 status = 0;
    if (!resetOwn(id, set, clear)) {
        if (!common_) return ztOptionNotHandled();
        status = common_->setStatus(id, set, clear);
        if (!ztOptionIsHandled(status)) return status;
    }
    if ((set & (ZT_OPTION_ON | ZT_OPTION_DEFAULT)) || (clear & ZT_OPTION_ON)) dirty_ = true;
    return status;
}

// ---- Lists and the rest of the common operations

void CLIOptionData::reset() {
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
    listChar_ = '@';
    optionChar_ = '-';
    priority_ = kDefaultPriority;
    sponsorAdd_.release();
    sponsorsExtract_.clear();
    logTargets_ = 1;
    errorLogTargets_ = 2;
    logFile_.release();
    errorLogFile_.release();
    logFlags_ = 0;
    snmpServer_.release();
    snmpPort_ = kDefaultSnmpPort;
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
    u32 n = 0;
    if (list == kSponsorAdd) {
        n = hasText(sponsorAdd_) ? 1 : 0;
    } else if (std::vector<ZtString>* items = listField(list)) {
        n = static_cast<u32>(items->size());
    } else {
        return ztOptionNotHandled();
    }
    if (count) *count = n;
    return 0;
}

u32 CLIOptionData::getStringItem(u32 list, u32 index, const wchar_t** text) {
    const ZtString* item = nullptr;
    if (list == kSponsorAdd) {
        if (index == 0 && hasText(sponsorAdd_)) item = &sponsorAdd_;
    } else if (std::vector<ZtString>* items = listField(list)) {
        if (index < items->size()) item = &(*items)[index];
    } else {
        return ztOptionNotHandled();
    }
    if (!item) {
        if (text) *text = nullptr;
        return ztOptionNotHandled();
    }
    if (text) *text = item->c_str();
    return 0;
}

u32 CLIOptionData::addStringItem(u32 list, const wchar_t* text) {
    if (!text) return ztOptionNotHandled();
    if (list == kSponsorAdd) {
        if (!sameItem(list, sponsorAdd_.c_str(), text) || !hasText(sponsorAdd_)) {
            sponsorAdd_ = text;
            dirty_ = true;
        }
        return 0;
    }
    std::vector<ZtString>* items = listField(list);
    if (!items) return ztOptionNotHandled();
    for (const ZtString& item : *items)
        if (sameItem(list, item.c_str(), text)) return 0;
    items->emplace_back(text);
    dirty_ = true;
    return 0;
}

u32 CLIOptionData::removeStringItem(u32 list, const wchar_t* text) {
    if (!text) return ztOptionNotHandled();
    if (list == kSponsorAdd) {
        if (hasText(sponsorAdd_) && sameItem(list, sponsorAdd_.c_str(), text)) {
            sponsorAdd_.release();
            dirty_ = true;
        }
        return 0;
    }
    std::vector<ZtString>* items = listField(list);
    if (!items) return ztOptionNotHandled();
    for (auto it = items->begin(); it != items->end(); ++it) {
        if (sameItem(list, it->c_str(), text)) {
            items->erase(it);
            dirty_ = true;
            break;
        }
    }
    return 0;
}

u32 CLIOptionData::clearStringList(u32 list) {
    if (list == kSponsorAdd) {
        sponsorAdd_.release();
    } else if (std::vector<ZtString>* items = listField(list)) {
        items->clear();
    } else {
        return ztOptionNotHandled();
    }
    dirty_ = true;
    return 0;
}

// ---- Warnings

CLIOptionData::Warnings& CLIOptionData::warnings(u8 set) {
    if (set > 1) throw ZtException(ZT_E_BAD_ARGUMENT);
    return warnings_[set];
}

bool CLIOptionData::getWarning(u8 set, u32 number) {
    Warnings& w = warnings(set);
    if (number > 127) return false;
    return (w.bits[number / 64] >> (number % 64)) & 1;
}

void CLIOptionData::setWarning(u8 set, u32 number, bool on) {
    Warnings& w = warnings(set);
    if (number > 127) return;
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
        if (count++) text += L',';
        text += std::to_wstring(n);
    }
    out = text.c_str();
    return count;
}

void CLIOptionData::setWarningText(u8 set, const wchar_t* text) {
    warnings(set);
    if (!text) return;
    // Numbers beyond any warning stop growing, so no long run of digits wraps to a valid one.
    constexpr u32 kBeyond = 1000;
    u32 number = 0;
    bool on = true;
    for (const wchar_t* p = text; *p; ++p) {
        if (*p >= L'0' && *p <= L'9') {
            number = number * 10 + static_cast<u32>(*p - L'0');
            if (number > kBeyond) number = kBeyond;
        } else if (*p == L'-') {
            on = false;
        } else if (*p == L',') {
            if (number) setWarning(set, number, on);
            number = 0;
            on = true;
        }
    }
    if (number) setWarning(set, number, on);
}

void CLIOptionData::clearWarnings(u8 set) { warnings(set) = Warnings(); }

// ---- Engine options

void CLIOptionData::initOptions(ZtArchiveOptions* archive, ZtItemOptions* item, u32 flags) {
    if (common_) {
        common_->setSessionFlags();
        common_->initOptions(archive, item, flags);
    }
    if (archive) {
        archive->setFileWipe(static_cast<ZT_FILE_WIPE>(fileWipe_));
        archive->setTempPath(hasText(tempPath_) ? tempPath_.c_str() : nullptr);
    }
    if (item) {
        const u16 options = item->getOptionFlags();
        item->setOptionFlags(static_cast<u16>(
            (flags_ & kItemFlag136) ? (options | kItemOption136) : (options & ~kItemOption136)));
    }
}

// ---- XML

bool CLIOptionData::loadXML(ZtXMLElement* element, bool root, u32 flags) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    reset();
    ZtPtr<ZtXMLElement> holder = element;
    if (root) {
        holder = ztFindTopElement(element, "orbik");
        if (!holder) return false;
    }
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
        if (const char* c0 = e->getAttributeValue("listchar"))
            if (*c0) listChar_ = static_cast<unsigned char>(*c0);
        if (const char* c1 = e->getAttributeValue("optionchar"))
            if (*c1) optionChar_ = static_cast<unsigned char>(*c1);
        OptionXML::readText(e, "log_audit", auditLog_);
        OptionXML::readU32(e, "log_targets", logTargets_);
        const bool logFile = OptionXML::readText(e, "log_file", logFile_);
        OptionXML::readU32(e, "error_log_targets", errorLogTargets_);
        const bool errorLogFile = OptionXML::readText(e, "error_log_file", errorLogFile_);
        logTargets_ = logFile ? (logTargets_ | kLogFileNamed) : (logTargets_ & ~kLogFileNamed);
        errorLogTargets_ =
            errorLogFile ? (errorLogTargets_ | kLogFileNamed) : (errorLogTargets_ & ~kLogFileNamed);
        OptionXML::readU32(e, "log_flags", logFlags_);
        OptionXML::readText(e, "log_snmp_server", snmpServer_);
        OptionXML::readU32(e, "log_snmp_port", snmpPort_);
        OptionXML::readText(e, "log_snmp_community", snmpCommunity_);
        if (snmpCommunity_.isEmpty()) snmpCommunity_ = kDefaultCommunity;
        ZtString text;
        if (OptionXML::readText(e, "warn_error", text)) setWarningText(0, text.c_str());
        if (OptionXML::readText(e, "warn_prompt", text)) setWarningText(1, text.c_str());

        const u32 count = e->getElementCount();
        size_t items = 0;
        for (u32 i = 0; i < count && items < kMaxListItems; ++i) {
            ZtPtr<ZtXMLElement> child = e->getElement(i);
            if (!child || !child->getName()) continue;
            const char* value = child->getText();
            if (!value || !*value) continue;
            for (const ListName& list : kOwnLists) {
                if (!OptionXML::isNamed(child.get(), list.element)) continue;
                ZtString item;
                ztDecodeUTF8(item, value);
                addStringItem(list.id, item.c_str());
                ++items;
                break;
            }
        }
    }
    if (ZtPtr<ZtXMLElement> c = OptionXML::findChild(holder.get(), "common"))
        common().loadXML(c.get(), flags, ztDocumentOf(element).get());
    else
        common().setDirty(false);  // only reset: nothing to save
    if (ZtPtr<ZtXMLElement> f = OptionXML::findChild(holder.get(), "ftp_connect"))
        ftp_.loadXML(f.get(), flags);
    if (ZtPtr<ZtXMLElement> m = OptionXML::findChild(holder.get(), "mail_connect"))
        mail_.loadXML(m.get(), flags);
    if (ZtPtr<ZtXMLElement> s = OptionXML::findChild(holder.get(), "virus_scan"))
        scan_.loadXML(s.get(), flags);
    dirty_ = false;
    return true;
}

void CLIOptionData::saveXML(ZtXMLElement* element, bool root, u32 flags) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtXMLElement> holder = element;
    if (root) {
        holder = ztFindTopElement(element, "orbik");
        if (!holder) holder = element->addElement("orbik", false);
        if (!holder) throw ZtException(ZT_E_NO_OBJECT);
        holder->addAttribute("version", "8.1", 0);
    }
    ZtPtr<ZtXMLElement> c = OptionXML::findOrAddChild(holder.get(), "orbikc");
    ZtXMLElement* e = c.get();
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
        const char listChar[2] = {static_cast<char>(listChar_ & 0xFF), 0};
        const char optionChar[2] = {static_cast<char>(optionChar_ & 0xFF), 0};
        e->addAttribute("listchar", listChar, 0);
        e->addAttribute("optionchar", optionChar, 0);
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
        for (const ListName& list : kOwnLists) {
            e->removeElement(list.element);
            u32 count = 0;
            getStringCount(list.id, &count);
            for (u32 i = 0; i < count; ++i) {
                const wchar_t* item = nullptr;
                getStringItem(list.id, i, &item);
                ZtPtr<ZtXMLElement> child = e->addElement(list.element, false);
                if (!child) throw ZtException(ZT_E_NO_OBJECT);
                child->setText(ZtString(item).toUtf8().c_str());
            }
        }
    }
    if (common_) {
        ZtPtr<ZtXMLElement> commonElement = OptionXML::findOrAddChild(holder.get(), "common");
        common_->saveXML(commonElement.get(), flags,
                         (flags & kFreshDocument) ? nullptr : ztDocumentOf(element).get());
    }
    ftp_.saveXML(OptionXML::findOrAddChild(holder.get(), "ftp_connect").get(), flags);
    mail_.saveXML(OptionXML::findOrAddChild(holder.get(), "mail_connect").get(), flags);
    scan_.saveXML(OptionXML::findOrAddChild(holder.get(), "virus_scan").get(), flags);
}

// ---- Files and memory

u32 CLIOptionData::load(const wchar_t* path, u32 flags) {
    return loadFile(path, flags, ZT_OPTION_LOAD_NOT_LOADED);
}

u32 CLIOptionData::save(const wchar_t* path, u32 flags) {
    return saveFile(path, flags) ? ZT_OPTION_LOAD_OK : ZT_OPTION_LOAD_NOT_LOADED;
}
