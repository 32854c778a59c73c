#include "options/gui_option_data.h"

#include <string>

#include "api/zt_crypto_provider.h"
#include "core/zt_exception.h"
#include "options/option_file.h"
#include "options/option_status.h"
#include "options/option_xml.h"

const NAME_CODE tblFileWipe[] = {
    {"none", 0}, {"random", 1}, {"dod5220", 3}, {"nsa", 2}, {nullptr, 0}};
const NAME_CODE tblTempDelete[] = {{"prompt", 0}, {"require", 1}, {"noprompt", 2}, {nullptr, 0}};

namespace {

// Caller flags of initOptions beyond the common set's.
constexpr u32 kInitMail = 0x04;
constexpr u32 kInitMailEncrypt = 0x100;
constexpr u32 kInitMailSign = 0x200;
// Mail flag bits that allow encryption and signing of the attachment archive.
constexpr u32 kMailEncrypt = 0x10;
constexpr u32 kMailSign = 0x20;
// The archive-option flag that option 144 drives, and the item-option flag a locked policy adds.
constexpr u32 kArchiveFlag144 = 0x20;
constexpr u16 kItemPolicyLocked = 0x100;
constexpr u32 kPolicyLocksItems = 0x01;

enum class Switch { Plain, DefaultOn, Inverted };

struct FlagOption {
    u32 id;
    u32 bit;
    Switch kind;
};

constexpr FlagOption kFlagOptions[] = {
    {86, 0x1, Switch::DefaultOn},     {137, 0x4, Switch::Inverted},
    {143, 0x8, Switch::Inverted},     {144, 0x10, Switch::Plain},
    {88, 0x100, Switch::DefaultOn},   {89, 0x200, Switch::Plain},
    {90, 0x400, Switch::Plain},       {91, 0x800, Switch::Plain},
    {92, 0x1000, Switch::Plain},      {93, 0x2000, Switch::DefaultOn},
    {94, 0x4000, Switch::Plain},      {95, 0x8000, Switch::Plain},
    {96, 0x10000, Switch::Plain},     {97, 0x20000, Switch::Plain},
    {140, 0x40000, Switch::Inverted}, {177, 0x1000000, Switch::Plain},
};

struct MailBit {
    u32 id;
    u32 bit;
    bool inverted;
};

constexpr MailBit kMailBits[] = {
    {165, 0x0001, false}, {173, 0x0002, false}, {170, 0x0004, false}, {164, 0x0008, false},
    {167, 0x0010, false}, {172, 0x0020, false}, {174, 0x0040, false}, {171, 0x0080, false},
    {168, 0x0100, false}, {166, 0x0200, true},  {169, 0x1000, false},
};

const FlagOption* flagOption(u32 id) {
    for (const FlagOption& f : kFlagOptions)
        if (f.id == id) return &f;
    return nullptr;
}

const MailBit* mailBit(u32 id) {
    for (const MailBit& m : kMailBits)
        if (m.id == id) return &m;
    return nullptr;
}

// The attribute names of the folders, by ZT_PATH_TYPE (none for type 4).
struct FolderNames {
    const char* path;
    const char* mode;
};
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

const wchar_t* orNull(const ZtString& s) { return s.isEmpty() ? nullptr : s.c_str(); }

u32 stringStatus(const ZtString& value, const wchar_t* defaultValue) {
    return ZtString::compare(value.c_str(), defaultValue) == 0 ? ZT_OPTION_DEFAULT : 0;
}

// Bit 1 of the office word follows bits 5-7.
u32 officeWord(u32 value) { return (value & 0xE0) ? (value | 0x2) : (value & ~0x2u); }

}  // namespace

ZtPtr<ZtGUIOptionData> ztCreateGUIOptionData(ZtSession* session, u32 productId, u64 productFlags) {
    return ZtPtr<ZtGUIOptionData>(GUIOptionData::create(session, productId, productFlags));
}

ZtPtr<GUIOptionData> GUIOptionData::create(ZtSession* session, u32 productId, u64 productFlags) {
    if (!session) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<GUIOptionData>(ztNew<GUIOptionData>(session, productId, productFlags));
}

GUIOptionData::GUIOptionData(ZtSession* session, u32 productId, u64 productFlags)
    : WrappedOptionSet(ZT_OPTION_TYPE_GUI, session, productId, productFlags) {
    reset();
    markSaved();
}

GUIOptionData::~GUIOptionData() = default;

ZtObject* GUIOptionData::getInterface(u32 id) {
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
    if (!mail_) throw ZtException(ZT_E_NO_OBJECT);
    return *mail_;
}

u32 GUIOptionData::withLock(u32 id, u32 status) {
    if (!policy_) return status;
    return ztOptionWithLock(status, policy_->getLockStatus(id));
}

// ---- Integers

u32 GUIOptionData::getOwnInt32(u32 id, u32* value) {
    if (const FlagOption* f = flagOption(id)) {
        const bool bitSet = flags_ & f->bit;
        const bool on = f->kind == Switch::Inverted ? !bitSet : bitSet;
        if (value) *value = on ? 1 : 0;
        if (f->kind == Switch::Plain) return on ? ZT_OPTION_ON : ZT_OPTION_DEFAULT;
        return on ? (ZT_OPTION_ON | ZT_OPTION_DEFAULT) : 0;
    }
    if (const MailBit* m = mailBit(id)) {
        const u32 word = mail_ ? mail_->getFlags() : 0;
        const bool bitSet = word & m->bit;
        const bool defaultSet = MailAttachData::kDefaultFlags & m->bit;
        if (value) *value = (m->inverted ? !bitSet : bitSet) ? 1 : 0;
        return bitSet == defaultSet ? ZT_OPTION_DEFAULT : 0;
    }
    switch (id) {
        case 87: return ztOptionAnswer<u32>(value, tempDelete_, 0);
        case 98: return ztOptionAnswer<u32>(value, recentLength_, 10);
        case 99: return ztOptionAnswer<u32>(value, showLog_, 0);
        case 128: return ztOptionAnswer<u32>(value, fileWipe_, 0);
        case 133: {
            const bool on = scan_.flags & VirusScanData::kScannerOption;
            if (value) *value = on ? 1 : 0;
            return on ? ZT_OPTION_ON : ZT_OPTION_DEFAULT;
        }
        case 139:
            if (!(productFlags_ & kProductOffice)) {
                if (value) *value = 0;
                return 0;
            }
            return ztOptionAnswer<u32>(value, office_, kDefaultOffice);
        case 145:
            if (!mail_) {
                if (value) *value = 0;
                return 0;
            }
            return ztOptionAnswer<u32>(value, mail_->getFlags(), MailAttachData::kDefaultFlags);
        default: return ztOptionNotHandled();
    }
}

u32 GUIOptionData::getInt32(u32 id, u32* value) {
    u32 status = ztOptionChain(
        [&] { return getOwnInt32(id, value); },
        [&] { return common_ ? common_->getInt32(id, value) : ztOptionNotHandled(); });
    return withLock(id, status);
}

bool GUIOptionData::setOwnInt32(u32 id, u32 value) {
    if (const FlagOption* f = flagOption(id)) {
        const bool on = value != 0;
        const bool setBit = f->kind == Switch::Inverted ? !on : on;
        flags_ = setBit ? (flags_ | f->bit) : (flags_ & ~f->bit);
        return true;
    }
    if (const MailBit* m = mailBit(id)) {
        if (mail_) {
            const bool setBit = m->inverted ? value == 0 : value != 0;
            mail_->setFlags(setBit ? m->bit : 0, setBit ? 0 : m->bit);
        }
        return true;
    }
    switch (id) {
        case 87: tempDelete_ = static_cast<u16>(value); return true;
        case 98: recentLength_ = static_cast<u16>(value); return true;
        case 99: showLog_ = static_cast<u16>(value); return true;
        case 128: fileWipe_ = value; return true;
        case 133:
            if (value)
                scan_.flags |= VirusScanData::kScannerOption;
            else
                scan_.flags &= ~VirusScanData::kScannerOption;
            return true;
        case 139: office_ = officeWord(value); return true;
        case 145:
            if (mail_) mail_->setFlags(value);
            return true;
        default: return false;
    }
}

u32 GUIOptionData::getInt64(u32 id, u64* value) {
    u32 status;
    if (id == 149) {
        status = mail_ ? ztOptionAnswer<u64>(value, mail_->getMinSize(), 0) : 0;
        if (!mail_ && value) *value = 0;
    } else {
        status = common_ ? common_->getInt64(id, value) : ztOptionNotHandled();
    }
    return withLock(id, status);
}

u32 GUIOptionData::setInt64(u32 id, u64 value) {
    if (id == 149) {
        if (mail_) mail_->setMinSize(value);
        return 0;
    }
    return common_ ? common_->setInt64(id, value) : ztOptionNotHandled();
}

// ---- Strings

u32 GUIOptionData::getOwnString(u32 id, const wchar_t** value) {
    auto answer = [value](const ZtString& s, u32 status) {
        if (value) *value = orNull(s);
        return status;
    };
    switch (id) {
        case 129: return answer(tempPath_, stringStatus(tempPath_, L""));
        // The stored scanner settings, so that a policy that copies them keeps them; 0x01 on 130
        // tells that the scanner is switched on.
        case 130:
            return answer(scan_.program,
                          stringStatus(scan_.program, L"") |
                              ((scan_.flags & VirusScanData::kScannerOn) ? ZT_OPTION_ON : 0));
        case 131: return answer(scan_.arguments, stringStatus(scan_.arguments, L""));
        case 132: return answer(scan_.description, stringStatus(scan_.description, L""));
        case 138: return answer(officeFilter_, (office_ & 0x1) ? ZT_OPTION_ON : 0);
        case 157: return answer(certExpire_, stringStatus(certExpire_, kDefaultCertExpire));
        default: break;
    }
    const wchar_t* text = nullptr;
    const wchar_t* defaultText = L"";
    switch (id) {
        case 146: text = mail().getCompressPattern(); break;
        case 147:
            text = mail().getExtension();
            defaultText = MailAttachData::kDefaultExtension;
            break;
        case 148:
            text = mail().getName();
            defaultText = MailAttachData::kDefaultName;
            break;
        case 150:
            text = mail().getSkipPattern();
            defaultText = MailAttachData::kDefaultSkipPattern;
            break;
        case 203: text = mail().getFilter(ZT_MAIL_FILTER_COMPRESS_DOMAINS); break;
        case 204: text = mail().getFilter(ZT_MAIL_FILTER_SKIP_DOMAINS); break;
        default: return ztOptionNotHandled();
    }
    if (value) *value = text;
    return ZtString::compare(text ? text : L"", defaultText) == 0 ? ZT_OPTION_DEFAULT : 0;
}

u32 GUIOptionData::getString(u32 id, const wchar_t** value) {
    u32 status = ztOptionChain(
        [&] { return getOwnString(id, value); },
        [&] { return common_ ? common_->getString(id, value) : ztOptionNotHandled(); });
    return withLock(id, status);
}

bool GUIOptionData::setOwnString(u32 id, const wchar_t* value) {
    const wchar_t* text = value ? value : L"";
    switch (id) {
        case 129: tempPath_ = text; return true;
        case 130:
            scan_.program = text;
            if (!value) scan_.flags &= ~VirusScanData::kScannerOn;
            return true;
        case 131: scan_.arguments = text; return true;
        case 132: scan_.description = text; return true;
        case 138: officeFilter_ = text; return true;
        case 146: mail().setCompressPattern(text); return true;
        case 147: mail().setExtension(text); return true;
        case 148: mail().setName(text); return true;
        case 150: mail().setSkipPattern(text); return true;
        case 157: certExpire_ = text; return true;
        case 203: mail().setFilter(ZT_MAIL_FILTER_COMPRESS_DOMAINS, text); return true;
        case 204: mail().setFilter(ZT_MAIL_FILTER_SKIP_DOMAINS, text); return true;
        default: return false;
    }
}

// ---- Objects and status

bool GUIOptionData::resetOwn(u32 id, u32 set, u32 clear) {
    const bool toDefault = set & ZT_OPTION_DEFAULT;
    if (const FlagOption* f = flagOption(id)) {
        if (toDefault) flags_ = (flags_ & ~f->bit) | (kDefaultFlags & f->bit);
        return true;
    }
    if (const MailBit* m = mailBit(id)) {
        if (!mail_) return true;
        if (clear & ZT_OPTION_ON) mail_->setFlags(0, m->bit);
        if (set & ZT_OPTION_ON) mail_->setFlags(m->bit, 0);
        if (toDefault) {
            const u32 bit = MailAttachData::kDefaultFlags & m->bit;
            mail_->setFlags(bit, m->bit & ~bit);
        }
        return true;
    }
    switch (id) {
        case 87:
            if (toDefault) tempDelete_ = 0;
            return true;
        case 98:
            if (toDefault) recentLength_ = 10;
            return true;
        case 99:
            if (toDefault) showLog_ = 0;
            return true;
        case 128:
            if (toDefault) fileWipe_ = 0;
            return true;
        case 129:
            if (toDefault) tempPath_ = L"";
            return true;
        case 130:
            if (clear & ZT_OPTION_ON) scan_.flags &= ~VirusScanData::kScannerOn;
            if (set & ZT_OPTION_ON) scan_.flags |= VirusScanData::kScannerOn;
            if (toDefault) {
                scan_.program = L"";
                scan_.flags &= ~VirusScanData::kScannerOn;
            }
            return true;
        case 131:
            if (toDefault) scan_.arguments = L"";
            return true;
        case 132:
            if (toDefault) scan_.description = L"";
            return true;
        case 133:
            if (toDefault) scan_.flags &= ~VirusScanData::kScannerOption;
            return true;
        case 138:
            if (toDefault) officeFilter_ = kDefaultOfficeFilter;
            return true;
        case 139:
            if (toDefault) office_ = kDefaultOffice;
            return true;
        case 157:
            if (toDefault) certExpire_ = kDefaultCertExpire;
            return true;
        default: break;
    }
    switch (id) {
        case 145:
        case 146:
        case 147:
        case 148:
        case 149:
        case 150:
        case 203:
        case 204: break;
        default: return false;
    }
    if (!mail_ || !toDefault) return true;
    switch (id) {
        case 145: mail_->setFlags(MailAttachData::kDefaultFlags); break;
        case 146: mail_->setCompressPattern(L""); break;
        case 147: mail_->setExtension(MailAttachData::kDefaultExtension); break;
        case 148: mail_->setName(MailAttachData::kDefaultName); break;
        case 149: mail_->setMinSize(0); break;
        case 150: mail_->setSkipPattern(MailAttachData::kDefaultSkipPattern); break;
        case 203: mail_->setFilter(ZT_MAIL_FILTER_COMPRESS_DOMAINS, L""); break;
        case 204: mail_->setFilter(ZT_MAIL_FILTER_SKIP_DOMAINS, L""); break;
        default: break;
    }
    return true;
}

u32 GUIOptionData::setStatus(u32 id, u32 set, u32 clear) {
    u32 status = 0;
    if (!resetOwn(id, set, clear)) {
        if (!common_) return ztOptionNotHandled();
        status = common_->setStatus(id, set, clear);
        if (!ztOptionIsHandled(status)) return status;
    }
    if ((set & (ZT_OPTION_ON | ZT_OPTION_DEFAULT)) || (clear & ZT_OPTION_ON)) dirty_ = true;
    if (policy_) policy_->setLockStatus(id, set, clear);
    return status;
}

// ---- Lists and the rest of the common operations

void GUIOptionData::reset() {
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
    return dirty_ || (common_ && common_->isDirty()) || (mail_ && mail_->isDirty()) ||
           (view_ && view_->isDirty());
}

// ---- Engine options

void GUIOptionData::initOptions(ZtArchiveOptions* archive, ZtItemOptions* item, u32 flags) {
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
        const u32 archiveFlags = archive->getFlags();
        archive->setFlags((flags_ & 0x10) ? (archiveFlags | kArchiveFlag144)
                                          : (archiveFlags & ~kArchiveFlag144));
    }
    if ((flags & ZT_INIT_CREATE) && item && policy_ &&
        (policy_->getLockFlags() & kPolicyLocksItems))
        item->setOptionFlags(static_cast<u16>(item->getOptionFlags() | kItemPolicyLocked));
    if ((flags & kInitMail) && mail_) {
        const u32 m = mail_->getFlags();
        if (!(m & kMailEncrypt)) {
            auto* central =
                archive ? ztGetInterface<ZtArchiveOptionsCD>(archive, ZT_IID_ARCHIVE_OPTIONS_CD)
                        : nullptr;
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
    dirty_ = false;
    return true;
}

void GUIOptionData::saveXML(ZtXMLElement* element, bool whole, u32 flags) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!mail_ || !view_) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ZtXMLElement> top = element;
    if (whole) {
        top = ztFindTopElement(element, "orbik");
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
    for (ZT_PATH_TYPE type : kFolderOrder) {
        OptionXML::writeDecimal(w.get(), kFolderNames[type].mode, folders_[type].mode);
        OptionXML::writeText(w.get(), kFolderNames[type].path, folders_[type].path.c_str());
    }
    ZtPtr<ZtXMLElement> c = OptionXML::findOrAddChild(top.get(), "common");
    common().saveXML(c.get(), flags,
                     (flags & kFreshDocument) ? nullptr : ztDocumentOf(element).get());
    mail_->saveXML(OptionXML::findOrAddChild(top.get(), "mail_attach").get(), flags);
    ZtPtr<ZtXMLElement> o = OptionXML::findOrAddChild(top.get(), "office");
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
