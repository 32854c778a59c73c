#include "options/common_option_data.h"

#include <algorithm>

#include "api/zt_algorithm_ids.h"
#include "api/zt_certificate_factories.h"
#include "core/zt_exception.h"
#include "options/adjust_algorithm.h"
#include "options/builtin_names.h"
#include "options/option_helpers.h"
#include "options/option_status.h"
#include "options/option_xml.h"

const NAME_CODE tblFIPS140[] = {{"disable", 0}, {"enable", 1}, {nullptr, 0}};

namespace {

constexpr u32 kAES256 = ZT_ALG_AES_256;
constexpr u32 kSHA1 = ZT_HASH_SHA1;
constexpr u32 kDefaultSignMethods = ZT_SIGN_ITEMS | ZT_SIGN_CENTRAL;
// The kind of the personal store: the user's own certificates.
constexpr u32 kPersonalStore = 0xF0001;
// Key usages asked of the strict check: key encipherment and digital signature.
constexpr u32 kUsageEncrypt = 0x20;
constexpr u32 kUsageSign = 0x80;
// Check bits that stand for revocation results; ignored unless a profile asks for them.
constexpr u32 kRevocationBits = 0x44;
// The session's revocation bits, and its FIPS flag.
constexpr u32 kSessionRevocationBits = 0x1A;
constexpr u32 kSessionFIPS = 0x80;
// The archive flag of ASCII-armoured OpenPGP output.
constexpr u32 kArchiveArmour = 0x40;
// Create flags bit 17 (id 190): armoured OpenPGP output.
constexpr u32 kCreateArmour = 0x20000;
// Create flags that let an OpenPGP key stand in for a missing X.509 signer.
constexpr u32 kCreatePGPSignerBits = 0xBB;

// "on / at default" for a switch whose default is `defaultOn`.
u32 switchStatus(bool on, bool defaultOn) {
    return (on ? ZT_OPTION_ON : 0) | (on == defaultOn ? ZT_OPTION_DEFAULT : 0);
}

u32 answerSwitch(u32* out, bool on, bool defaultOn) {
    if (out) *out = on ? 1 : 0;
    return switchStatus(on, defaultOn);
}

// A switch whose status is the bit alone (never "at default").
u32 answerBit(u32* out, bool on) {
    if (out) *out = on ? 1 : 0;
    return on ? ZT_OPTION_ON : 0;
}

u32 withBit(u32 word, u32 bit, bool on) { return on ? word | bit : word & ~bit; }

u32 stringStatus(const ZtString& text) { return text.isEmpty() ? ZT_OPTION_DEFAULT : 0; }

// The bit of the create flags that an id switches, or 0.
u32 createBit(u32 id) {
    switch (id) {
        case 0: return 0x0001;
        case 1: return 0x0002;
        case 2: return 0x0004;
        case 3: return 0x0008;
        case 4: return 0x0010;
        case 5: return 0x0020;
        case 6: return 0x0040;
        case 7: return 0x0080;
        case 8: return 0x0100;
        case 189: return 0x0200;
        case 161: return ZT_CREATE_ENCRYPT;
        case 162: return ZT_CREATE_SIGN;
        case 187: return 0x10000;
        case 190: return kCreateArmour;
        default: return 0;
    }
}

// The bit of the extract flags that a switch id sets, or 0.
u32 extractBit(u32 id) {
    switch (id) {
        case 53: return 0x0001;
        case 56: return 0x0008;
        case 57: return 0x0040;
        case 192: return 0x0200;
        case 195: return 0x10000;
        default: return 0;
    }
}

// The ids of the password rules (36-44) as rule indexes.
bool isPasswordRule(u32 id) { return id >= 36 && id <= 44; }

}  // namespace

// ---- Creation ---------------------------------------------------------------------------------

ZtPtr<CommonOptionData> CommonOptionData::create(ZT_OPTION_TYPE type, ZtSession* session,
                                                 ZtCertificateSearch* search, u32 productId,
                                                 u64 productFlags) {
    if (!session) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtCertificateSearch> ownSearch;
    if (!search) {
        ownSearch = ztCreateCertificateSearch(session, 0);
        search = ownSearch.get();
    }
    ZtPtr<CommonOptionData> set(
        ztNew<CommonOptionData>(type, session, search, productId, productFlags));
    set->reset();
    return set;
}

CommonOptionData::CommonOptionData(ZT_OPTION_TYPE type, ZtSession* session,
                                   ZtCertificateSearch* search, u32 productId, u64 productFlags)
    : optionType_(type),
      createProfile_(type),
      extractProfile_(type),
      session_(session),
      search_(search),
      productId_(productId),
      productFlags_(productFlags) {}

CommonOptionData::~CommonOptionData() {
    // Records first: they refer into the document.
    filters_.clear();
    compressProfiles_.clear();
    forgetElements();
}

ZtObject* CommonOptionData::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_COMMON_OPTION_DATA:
        case ZT_CID_COMMON_OPTION_DATA: return static_cast<ZtCommonOptionData*>(this);
        case ZT_IID_COMPRESS_PROFILE:
            return defaultCompressProfile_ ? defaultCompressProfile_->getInterface(id) : nullptr;
        case ZT_IID_CERTIFICATE_SEARCH: return search_.get();
        case ZT_IID_SFX_OPTIONS:
        case ZT_IID_ZIP_SFX_OPTIONS:
        case ZT_IID_SFX_OPTION_DATA: return sfx_ ? sfx_->getInterface(id) : nullptr;
        case ZT_IID_CERT_CONFIG_DATA: return certConfig_ ? certConfig_->getInterface(id) : nullptr;
        default: return session_ ? session_->getInterface(id) : nullptr;
    }
}

// ---- reset and the built-ins ------------------------------------------------------------------

void CommonOptionData::reset() {
    fipsMode_ = 0;
    validateFilters();
    validateCompressProfiles();
    encryptProfile_.reset(this);
    encryptPgpProfile_.reset(this);
    signProfile_.reset(this);
    signPgpProfile_.reset(this);
    markDirty();
    defaultCompressProfile_ = findCompressProfile(L"{1520-normal}");
    createProfile_.reset(this);
    extractProfile_.reset(this);
    if (sfx_) {
        sfx_->reset();
    } else {
        sfx_ = SfxOptionData::create(
            SfxOptionData::kEngineIdBase | (optionType_ == ZT_OPTION_TYPE_GUI ? 1 : 0),
            optionType_);
    }
    if (certConfig_)
        certConfig_->reset();
    else
        certConfig_ = CertConfigData::create(optionType_, productId_, productFlags_);
}

void CommonOptionData::clear() {
    filters_.clear();
    compressProfiles_.clear();
    setDirty(false);
}

void CommonOptionData::validateFilters() {
    struct BuiltIn {
        const wchar_t* name;
        u32 usage;
        const wchar_t* description;
        u32 includeTypes;  // 0: not set
    };
    static constexpr BuiltIn kFilters[] = {
        {kStandardFilterName, ZT_FILTER_USAGE_CREATE, kStandardFilterDescription, 0x80},
        {kAdvancedFilterName, ZT_FILTER_USAGE_CREATE, kAdvancedFilterDescription, 0x80},
        {kAdvancedFilterName, ZT_FILTER_USAGE_EXTRACT, kAdvancedFilterDescription, 0x3F80},
        {kAsciiFilterName, ZT_FILTER_USAGE_TEXT, kAsciiFilterDescription, 0},
        {kBinaryFilterName, ZT_FILTER_USAGE_BINARY, kBinaryFilterDescription, 0},
    };
    for (const BuiltIn& builtIn : kFilters) {
        if (findFilter(builtIn.name, builtIn.usage)) continue;
        ZtPtr<ZtItemFilter> filter = ztCreateItemFilter();
        if (!filter) throw ZtException(ZT_E_NO_OBJECT);
        filter->setName(builtIn.name);
        filter->setDescription(builtIn.description);
        if (builtIn.includeTypes) filter->setIncludeFileTypes(builtIn.includeTypes);
        addFilter(filter.get(), builtIn.usage);
        markDirty();
    }
}

void CommonOptionData::validateCompressProfiles() {
    ZtPtr<ZtItemFilter> storeFilter = findFilter(kStoreFilterName, ZT_FILTER_USAGE_STORE);
    if (!storeFilter) {
        storeFilter = ztCreateItemFilter();
        if (!storeFilter) throw ZtException(ZT_E_NO_OBJECT);
        storeFilter->setName(kStoreFilterName);
        storeFilter->setDescription(kStoreFilterDescription);
        storeFilter->addIncludePattern(L"*.bz2");
        addFilter(storeFilter.get(), ZT_FILTER_USAGE_STORE);
        markDirty();
    }
    ZtPtr<ZtCompressFilter> storeCompress = ztCreateCompressFilter(storeFilter.get());
    if (!storeCompress) throw ZtException(ZT_E_NO_OBJECT);
    storeCompress->setCompressMethod(ZT_COMPRESS_STORE, 0, 0);

    struct BuiltIn {
        const wchar_t* name;
        const wchar_t* description;
        u16 level;
        bool store;
    };
    static constexpr BuiltIn kProfiles[] = {
        {L"{1520-normal}", L"{1521-normal}", 5, false},
        {L"{1522-speed}", L"{1523-speed}", 1, true},
        {L"{1524-fast}", L"{1525-fast}", 2, true},
        {L"{1526-maximum}", L"{1527-maximum}", 9, false},
        {L"{1528-custom}", L"{1529-custom}", 5, false},
    };
    for (const BuiltIn& builtIn : kProfiles) {
        ZtPtr<ZtCompressProfile> profile = findCompressProfile(builtIn.name);
        if (!profile) {
            profile = ztCreateCompressProfile();
            if (!profile) throw ZtException(ZT_E_NO_OBJECT);
            profile->setName(builtIn.name);
            profile->setDescription(builtIn.description);
            ZtCompressMethod method;
            method.setMethod(ZT_COMPRESS_DEFLATE, builtIn.level, 0);
            profile->setCompressMethod(method);
            if (builtIn.store) profile->addFilter(storeCompress.get());
            addCompressProfile(profile.get());
            markDirty();
        }
        if (!defaultCompressProfile_ && ZtString::compare(builtIn.name, L"{1520-normal}") == 0)
            defaultCompressProfile_ = profile;
    }
}

// ---- Lists ------------------------------------------------------------------------------------

void CommonOptionData::addFilter(ZtItemFilter* filter, u32 usage) {
    if (!filter) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ItemFilterData> record = ItemFilterData::create(filter);
    record->setUsage(usage);
    filters_.push_back(record);
}

ZtPtr<ZtItemFilter> CommonOptionData::findFilter(const wchar_t* name, u32 usage) {
    if (!name) return nullptr;
    for (const ZtPtr<ItemFilterData>& record : filters_) {
        ZtItemFilter* filter = record->getFilter();
        if (record->getUsage() == usage && filter &&
            ZtString::compare(filter->getName(), name) == 0)
            return ZtPtr<ZtItemFilter>(filter);
    }
    return nullptr;
}

u32 CommonOptionData::getFilterCount(u32 usage) {
    return static_cast<u32>(std::count_if(filters_.begin(), filters_.end(),
                                          [usage](auto& r) { return r->getUsage() == usage; }));
}

ZtPtr<ZtItemFilter> CommonOptionData::getFilter(u32 index, u32 usage) {
    for (const ZtPtr<ItemFilterData>& record : filters_) {
        if (record->getUsage() == usage && index-- == 0)
            return ZtPtr<ZtItemFilter>(record->getFilter());
    }
    return nullptr;
}

void CommonOptionData::removeFilter(ZtItemFilter* filter, u32 usage) {
    if (!filter) throw ZtException(ZT_E_BAD_ARGUMENT);
    for (auto it = filters_.begin(); it != filters_.end(); ++it) {
        if ((*it)->getUsage() != usage || (*it)->getFilter() != filter) continue;
        if (ZtXMLElement* element = (*it)->getElement()) element->clear();
        filters_.erase(it);
        return;
    }
}

void CommonOptionData::addCompressProfile(ZtCompressProfile* profile) {
    if (!profile) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (findCompressProfile(profile->getName())) return;
    compressProfiles_.push_back(CompressProfileData::create(profile));
}

ZtPtr<ZtCompressProfile> CommonOptionData::findCompressProfile(const wchar_t* name) {
    if (!name) return nullptr;
    for (const ZtPtr<CompressProfileData>& record : compressProfiles_) {
        ZtCompressProfile* profile = record->getProfile();
        if (profile && ZtString::compare(profile->getName(), name) == 0)
            return ZtPtr<ZtCompressProfile>(profile);
    }
    return nullptr;
}

u32 CommonOptionData::getCompressProfileCount() {
    return static_cast<u32>(compressProfiles_.size());
}

ZtPtr<ZtCompressProfile> CommonOptionData::getCompressProfile(u32 index) {
    if (index >= compressProfiles_.size()) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<ZtCompressProfile>(compressProfiles_[index]->getProfile());
}

void CommonOptionData::removeCompressProfile(ZtCompressProfile* profile) {
    if (!profile) throw ZtException(ZT_E_BAD_ARGUMENT);
    for (auto it = compressProfiles_.begin(); it != compressProfiles_.end(); ++it) {
        if ((*it)->getProfile() != profile) continue;
        if (ZtXMLElement* element = (*it)->getElement()) element->clear();
        compressProfiles_.erase(it);
        return;
    }
}

ZtPtr<ZtCompressProfile> CommonOptionData::getDefaultCompressProfile() {
    return defaultCompressProfile_;
}

void CommonOptionData::setDefaultCompressProfile(ZtCompressProfile* profile) {
    defaultCompressProfile_ = profile;
}

// ---- Integer ids ------------------------------------------------------------------------------

u32 CommonOptionData::getCreateInt(u32 id, u32* value) {
    const u32 flags = createProfile_.getFlags();
    const bool gui = optionType_ != ZT_OPTION_TYPE_CLI;
    switch (id) {
        case 0:
        case 5:
        case 6:
        case 7:
        case 8:
        case 189:
        case 161:
        case 162: return answerSwitch(value, flags & createBit(id), false);
        case 1: return answerSwitch(value, flags & createBit(id), gui);
        case 2:
        case 3:
        case 4: return answerSwitch(value, flags & createBit(id), true);
        case 187:
        case 190: return answerBit(value, flags & createBit(id));
        case 9: return ztOptionAnswer<u32>(value, createProfile_.getMode(), 0);
        case 10: return ztOptionAnswer<u32>(value, createProfile_.getArchiveDate(), 0);
        case 11: return ztOptionAnswer<u32>(value, createProfile_.getAttributeAdd(), 0);
        case 12: return ztOptionAnswer<u32>(value, createProfile_.getAttributeMask(), 0xFFFFFFFF);
        case 13: return ztOptionAnswer<u32>(value, createProfile_.getDiskFormat(), 0);
        case 14: return ztOptionAnswer<u32>(value, createProfile_.getEOL(), 0);
        case 15: {
            const u32 bits = ((flags & 0x4000) ? 0x400 : 0) | ((flags & 0x8000) ? 0x800 : 0);
            return ztOptionAnswer<u32>(value, bits, 0);
        }
        case 16: return ztOptionAnswer<u32>(value, createProfile_.getNameConvert(), 0);
        case 17: return ztOptionAnswer<u32>(value, createProfile_.getOverwrite(), gui ? 4 : 3);
        case 18: return ztOptionAnswer<u32>(value, createProfile_.getPathStorage(), gui ? 1 : 0);
        case 25:
            if (value) *value = createProfile_.getAddFileFlags();
            return 0;
        case 154: {
            const bool on = createProfile_.getAltStreams();
            if (value) *value = on ? 1 : 0;
            return on ? 0 : ZT_OPTION_DEFAULT;
        }
        case 156: return ztOptionAnswer<u32>(value, createProfile_.getOpenWrite(), 0);
        case 194: return ztOptionAnswer<u32>(value, createProfile_.getArchiveEachOverwrite(), 6);
        default: return ZT_OPTION_NOT_HANDLED;
    }
}

u32 CommonOptionData::setCreateInt(u32 id, u32 value) {
    CreateProfileData& profile = createProfile_;
    if (const u32 bit = createBit(id)) {
        profile.setFlags(withBit(profile.getFlags(), bit, value != 0));
        if (id == 6 && value != 0) {
            // An encrypted central directory needs strong encryption and no compatibility mode.
            if (encryptProfile_.getMethod() < 2) encryptProfile_.setMethod(kAES256);
            setInt32(0, 0);
        }
        return 0;
    }
    switch (id) {
        case 9: profile.setMode(value); return 0;
        case 10: profile.setArchiveDate(value); return 0;
        case 11: profile.setAttributeAdd(value); return 0;
        case 12: profile.setAttributeMask(value); return 0;
        case 13: profile.setDiskFormat(value); return 0;
        case 14: profile.setEOL(value); return 0;
        case 15: {
            u32 flags = withBit(profile.getFlags(), 0x4000, value & 0x400);
            profile.setFlags(withBit(flags, 0x8000, value & 0x800));
            return 0;
        }
        case 16: profile.setNameConvert(value); return 0;
        case 17: profile.setOverwrite(value); return 0;
        case 18: profile.setPathStorage(value); return 0;
        case 154: profile.setAltStreams(value != 0); return 0;
        case 156: profile.setOpenWrite(value & 0x3); return 0;
        case 194: profile.setArchiveEachOverwrite(value); return 0;
        default: return ZT_OPTION_NOT_HANDLED;
    }
}

u32 CommonOptionData::getEncryptInt(u32 id, u32* value) {
    const EncryptProfileData& x509 = encryptProfile_;
    const EncryptProfileData& pgp = encryptPgpProfile_;
    const u32 onStatus = encryptionOn() ? ZT_OPTION_ON : 0;
    auto plain = [&](u32 v) {
        if (value) *value = v;
        return onStatus;
    };
    switch (id) {
        case 26: return plain(x509.getMethod());
        case 27: return plain(x509.getKeyLength());
        case 28: return plain(x509.getOptions());
        case 29: return answerSwitch(value, x509.getOptions() & 0x1, true);
        case 30: return answerBit(value, x509.getOptions() & 0x2);
        case 31: return answerSwitch(value, x509.getOptions() & ZT_ENCRYPT_OPT_SMART_CARD, true);
        case 151: return answerSwitch(value, x509.getOptions() & ZT_ENCRYPT_OPT_WIN2K, true);
        case 32: return answerSwitch(value, x509.getFlags() & 0x1, false);
        case 33: return answerSwitch(value, x509.getFlags() & 0x2, false);
        case 34: return ztOptionAnswer<u32>(value, x509.getMinLength(), 8);
        case 35: return ztOptionAnswer<u32>(value, x509.getMaxLength(), 250);
        case 158:
            if (value) *value = x509.getEnforcePassword() ? 1 : 0;
            return 0;
        case 159: return ztOptionAnswer<u32>(value, x509.getStrictFlags(), 0xFF);
        case 197: return ztOptionAnswer<u32>(value, x509.getCrlFlags(), 2);
        case 179: return plain(pgp.getMethod());
        case 180: return plain(pgp.getKeyLength());
        case 181: return plain(pgp.getOptions());
        case 182: return answerSwitch(value, pgp.getOptions() & 0x1, true);
        case 183: return answerBit(value, pgp.getOptions() & 0x2);
        default:
            if (isPasswordRule(id)) return ztOptionAnswer<u32>(value, x509.getRule(id - 36), 0);
            return ZT_OPTION_NOT_HANDLED;
    }
}

u32 CommonOptionData::setEncryptInt(u32 id, u32 value) {
    EncryptProfileData& x509 = encryptProfile_;
    EncryptProfileData& pgp = encryptPgpProfile_;
    switch (id) {
        case 26: x509.setMethod(value); return 0;
        case 27: x509.setKeyLength(value); return 0;
        case 28: x509.setOptions(value); return 0;
        case 29: x509.setOptions(withBit(x509.getOptions(), 0x1, value != 0)); return 0;
        case 30: x509.setOptions(withBit(x509.getOptions(), 0x2, value != 0)); return 0;
        case 31:
            x509.setOptions(withBit(x509.getOptions(), ZT_ENCRYPT_OPT_SMART_CARD, value != 0));
            return 0;
        case 151:
            x509.setOptions(withBit(x509.getOptions(), ZT_ENCRYPT_OPT_WIN2K, value != 0));
            return 0;
        case 32: x509.setFlags(withBit(x509.getFlags(), 0x1, value != 0)); return 0;
        case 33: x509.setFlags(withBit(x509.getFlags(), 0x2, value != 0)); return 0;
        case 34:
            x509.setMinLength(value == 0 ? 8
                                         : std::min(value, EncryptProfileData::kMaxPasswordLength));
            return 0;
        case 35:
            x509.setMaxLength(value == 0 ? 250
                                         : std::min(value, EncryptProfileData::kMaxPasswordLength));
            return 0;
        case 158: x509.setEnforcePassword(value != 0); return 0;
        case 159: x509.setStrictFlags(value); return 0;
        case 197: x509.setCrlFlags(value); return 0;
        case 179: pgp.setMethod(value == ZT_ENCRYPT_TRADITIONAL ? kAES256 : value); return 0;
        case 180: pgp.setKeyLength(value); return 0;
        case 181: pgp.setOptions(value & 0xFF); return 0;
        case 182: pgp.setOptions(withBit(pgp.getOptions(), 0x1, value != 0)); return 0;
        case 183: pgp.setOptions(withBit(pgp.getOptions(), 0x2, value != 0)); return 0;
        default:
            if (!isPasswordRule(id)) return ZT_OPTION_NOT_HANDLED;
            x509.setRule(id - 36, value);
            return 0;
    }
}

u32 CommonOptionData::getSignInt(u32 id, u32* value) {
    const SignProfileData& x509 = signProfile_;
    const u32 onStatus = signingOn() ? ZT_OPTION_ON : 0;
    switch (id) {
        case 48:
            return ztOptionAnswer<u32>(value, x509.getMethods(), kDefaultSignMethods) | onStatus;
        case 49: return ztOptionAnswer<u32>(value, x509.getHash(), kSHA1);
        case 51: return answerSwitch(value, x509.getFlags() & 0x1, false);
        case 52: return answerSwitch(value, x509.getFlags() & 0x2, false);
        case 160: return ztOptionAnswer<u32>(value, x509.getStrictFlags(), 0xFF);
        case 185: return ztOptionAnswer<u32>(value, signPgpProfile_.getHash(), kSHA1) | onStatus;
        default: return ZT_OPTION_NOT_HANDLED;
    }
}

u32 CommonOptionData::setSignInt(u32 id, u32 value) {
    SignProfileData& x509 = signProfile_;
    switch (id) {
        case 48: x509.setMethods(value); return 0;
        case 49: x509.setHash(value); return 0;
        case 51: x509.setFlags(withBit(x509.getFlags(), 0x1, value != 0)); return 0;
        case 52: x509.setFlags(withBit(x509.getFlags(), 0x2, value != 0)); return 0;
        case 160: x509.setStrictFlags(value); return 0;
        case 185: signPgpProfile_.setHash(value); return 0;
        default: return ZT_OPTION_NOT_HANDLED;
    }
}

u32 CommonOptionData::getExtractInt(u32 id, u32* value) {
    const ExtractProfileData& profile = extractProfile_;
    const u32 flags = profile.getFlags();
    switch (id) {
        case 53: return answerSwitch(value, flags & 0x1, true);
        case 56:
        case 57: return answerSwitch(value, flags & extractBit(id), false);
        case 192:
        case 195: return answerBit(value, flags & extractBit(id));
        case 54:
        case 55: {
            const u32 bit = id == 54 ? 0x2 : 0x4;
            const u32 v = (flags & bit) ? 1 + ((flags & 0x80) ? 1 : 0) : 0;
            if (value) *value = v;
            return v ? ZT_OPTION_ON : ZT_OPTION_DEFAULT;
        }
        case 58: return ztOptionAnswer<u32>(value, profile.getMode(), 0);
        case 59: return ztOptionAnswer<u32>(value, profile.getAttributeAdd(), 0);
        case 60: return ztOptionAnswer<u32>(value, profile.getAttributeMask(), 0xF1FFFFFF);
        case 61: return ztOptionAnswer<u32>(value, profile.getEOL(), 0);
        case 62: {
            const u32 bits = ((flags & 0x10) ? 0x1 : 0) | ((flags & 0x20) ? 0x2 : 0);
            return ztOptionAnswer<u32>(value, bits, 0);
        }
        case 63: return ztOptionAnswer<u32>(value, profile.getOverwrite(), 4);
        case 64: return ztOptionAnswer<u32>(value, profile.getTimeMask(), 7);
        case 67:
            if (value) *value = extractProfile_.getExtractFileFlags();
            return 0;
        case 155: return ztOptionAnswer<u32>(value, profile.getAltStreams(), 1);
        case 176: return answerSwitch(value, profile.getExtendedAttributes(), true);
        default: return ZT_OPTION_NOT_HANDLED;
    }
}

u32 CommonOptionData::setExtractInt(u32 id, u32 value) {
    ExtractProfileData& profile = extractProfile_;
    if (const u32 bit = extractBit(id)) {
        profile.setFlags(withBit(profile.getFlags(), bit, value != 0));
        return 0;
    }
    switch (id) {
        case 54:
        case 55: {
            const u32 bit = id == 54 ? 0x2 : 0x4;
            const u32 other = id == 54 ? 0x4 : 0x2;
            u32 flags = profile.getFlags();
            if (value == 0) {
                flags &= ~(bit | 0x80);
            } else {
                flags = withBit(flags | bit, 0x80, value == 2) & ~other;
            }
            profile.setFlags(flags);
            return 0;
        }
        case 58: profile.setMode(value); return 0;
        case 59: profile.setAttributeAdd(value); return 0;
        case 60: profile.setAttributeMask(value); return 0;
        case 61: profile.setEOL(value); return 0;
        case 62: {
            u32 flags = withBit(profile.getFlags(), 0x10, value & 0x1);
            profile.setFlags(withBit(flags, 0x20, value & 0x2));
            return 0;
        }
        case 63: profile.setOverwrite(value); return 0;
        case 64: profile.setTimeMask(static_cast<u16>(value)); return 0;
        case 155: profile.setAltStreams(value & 0x3); return 0;
        case 176: profile.setExtendedAttributes(value != 0); return 0;
        default: return ZT_OPTION_NOT_HANDLED;
    }
}

u32 CommonOptionData::getInt32(u32 id, u32* value) {
    switch (id) {
        case 135:
        case 198: return ztOptionAnswer<u32>(value, fipsMode_, 0);
        case 152:
        case 153: {
            const bool ok = id == 152 ? verifyEncryptFIPS() : verifySignatureFIPS();
            if (value) *value = ok ? 1 : 0;
            return ok ? ZT_OPTION_ON : 0;
        }
        default: break;
    }
    u32 status = getCreateInt(id, value);
    if (ztOptionIsHandled(status)) return status;
    status = getEncryptInt(id, value);
    if (ztOptionIsHandled(status)) return status;
    status = getSignInt(id, value);
    if (ztOptionIsHandled(status)) return status;
    return getExtractInt(id, value);
}

u32 CommonOptionData::setInt32(u32 id, u32 value) {
    u32 status;
    switch (id) {
        case 135:
        case 198: {
            const u16 mode = static_cast<u16>(value);
            // The mode actually stored decides: a value whose low 16 bits are 1 switches FIPS on.
            if (mode == 1) enableFIPS();
            fipsMode_ = mode;
            status = 0;
            break;
        }
        case 161: {
            // Marks the options of both encryption profiles; the create profile's encryption
            // switch changes only through setStatus and loading.
            const u32 bit = ZT_CREATE_ENCRYPT;
            encryptProfile_.setOptions(withBit(encryptProfile_.getOptions(), bit, value != 0));
            encryptPgpProfile_.setOptions(
                withBit(encryptPgpProfile_.getOptions(), bit, value != 0));
            status = 0;
            break;
        }
        default:
            status = setCreateInt(id, value);
            if (!ztOptionIsHandled(status)) status = setEncryptInt(id, value);
            if (!ztOptionIsHandled(status)) status = setSignInt(id, value);
            if (!ztOptionIsHandled(status)) status = setExtractInt(id, value);
            break;
    }
    if (ztOptionIsHandled(status)) markDirty();
    return status;
}

u32 CommonOptionData::getInt64(u32 id, u64* value) {
    if (id == 19) {
        return ztOptionAnswer<u64>(value, createProfile_.getSegmentSize(),
                                   CreateProfileData::kNoSegmentSize);
    }
    u32 narrow = 0;
    const u32 status = getInt32(id, &narrow);
    if (ztOptionIsHandled(status) && value) *value = narrow;
    return status;
}

u32 CommonOptionData::setInt64(u32 id, u64 value) {
    if (id == 19) {
        createProfile_.setSegmentSize(value);
        markDirty();
        return 0;
    }
    if (value > 0xFFFFFFFFull) return ZT_OPTION_NOT_HANDLED;
    return setInt32(id, static_cast<u32>(value));
}

// ---- Strings ----------------------------------------------------------------------------------

u32 CommonOptionData::getString(u32 id, const wchar_t** value) {
    const ZtString* text;
    switch (id) {
        case 178: text = &signProfile_.getTimestampURL(); break;
        case 193: text = &groupFile_; break;
        case 199: text = &encryptProfile_.getPersonalIssuer(); break;
        case 200: text = &signProfile_.getPersonalIssuer(); break;
        case 201: text = &encryptProfile_.getPersonalSubject(); break;
        case 202: text = &signProfile_.getPersonalSubject(); break;
        case 206: text = &freeString_; break;
        default: return ZT_OPTION_NOT_HANDLED;
    }
    if (value) *value = text->isEmpty() ? nullptr : text->c_str();
    if (id == 206) return text->isEmpty() ? ZT_OPTION_DEFAULT : ZT_OPTION_ON;
    return stringStatus(*text);
}

u32 CommonOptionData::setString(u32 id, const wchar_t* value) {
    // Copied first: `value` may be the set's own string.
    const ZtString text(value ? value : L"");
    switch (id) {
        case 178: signProfile_.setTimestampURL(text.c_str()); break;
        case 193: groupFile_ = text; break;
        case 199: encryptProfile_.setPersonalIssuer(text.c_str()); break;
        case 200: signProfile_.setPersonalIssuer(text.c_str()); break;
        case 201: encryptProfile_.setPersonalSubject(text.c_str()); break;
        case 202: signProfile_.setPersonalSubject(text.c_str()); break;
        case 206: freeString_ = text; break;
        default: return ZT_OPTION_NOT_HANDLED;
    }
    markDirty();
    return 0;
}

// ---- Objects ----------------------------------------------------------------------------------

u32 CommonOptionData::getObject(u32 id, void** value) {
    std::lock_guard<std::recursive_mutex> lock(lookupMutex_);
    Scratch& scratch = scratch_[std::this_thread::get_id()];
    scratch.passphrase.release();
    scratch.object.reset();
    return getObjectLocked(id, value, scratch);
}

u32 CommonOptionData::getObjectLocked(u32 id, void** value, Scratch& scratch) {
    // `object` (kept for the thread) is what the answer points at.
    auto answer = [&](ZtObject* object, void* pointer, u32 status) {
        scratch.object = object;
        if (value) *value = pointer;
        return status;
    };
    auto filterAnswer = [&](ZtItemFilter* filter, u32 status) {
        return answer(filter, filter, status);
    };
    auto certificateAnswer = [&](ZtCertificate* certificate) {
        return answer(certificate, certificate, certificate ? ZT_OPTION_ON : ZT_OPTION_DEFAULT);
    };
    auto passphraseAnswer = [&](const EncryptProfileData& profile, bool key) {
        if (key)
            profile.getKeyPassphrase(scratch.passphrase);
        else
            profile.getPassphrase(scratch.passphrase);
        const bool present = scratch.passphrase.getLength() != 0;
        if (value) *value = present ? static_cast<ZtBuffer*>(&scratch.passphrase) : nullptr;
        return present ? ZT_OPTION_ON : ZT_OPTION_DEFAULT;
    };
    ZtSession* session = session_.get();
    ZtCertificateSearch* search = search_.get();

    switch (id) {
        case 20: {
            ZtCompressProfile* profile = createProfile_.getCompressProfile();
            return answer(profile, profile,
                          profile == defaultCompressProfile_.get() ? ZT_OPTION_DEFAULT : 0);
        }
        case 21:
        case 22:
        case 23: {
            ZtItemFilter* filter = id == 21   ? createProfile_.getTextFilter()
                                   : id == 22 ? createProfile_.getBinaryFilter()
                                              : createProfile_.getSelectFilter();
            ZtPtr<ZtItemFilter> builtIn =
                id == 21   ? findFilter(kAsciiFilterName, ZT_FILTER_USAGE_TEXT)
                : id == 22 ? findFilter(kBinaryFilterName, ZT_FILTER_USAGE_BINARY)
                           : findFilter(kStandardFilterName, ZT_FILTER_USAGE_CREATE);
            return filterAnswer(filter, filter == builtIn.get() ? ZT_OPTION_DEFAULT : 0);
        }
        case 24: {
            ZtItemFilter* filter = createProfile_.getAddFileFilter();
            return filterAnswer(filter, filter ? ZT_OPTION_ON : 0);
        }
        case 65: {
            ZtItemFilter* filter = extractProfile_.getSelectFilter();
            return filterAnswer(filter, filter ? ZT_OPTION_ON : 0);
        }
        case 66: {
            ZtItemFilter* filter = extractProfile_.getExtractFileFilter();
            return filterAnswer(filter, filter ? ZT_OPTION_ON : 0);
        }
        case 45: return certificateAnswer(encryptProfile_.getRecipient(session, search));
        case 184: return certificateAnswer(encryptPgpProfile_.getRecipient(session, search));
        case 50: return certificateAnswer(signProfile_.getCertificate(session, search));
        case 186: return certificateAnswer(signPgpProfile_.getCertificate(session, search));
        case 46: return passphraseAnswer(encryptProfile_, false);
        case 47: return passphraseAnswer(encryptProfile_, true);
        case 163: {
            ZtCertConfigData* config = certConfig_.get();
            return answer(config, config, config ? ZT_OPTION_ON : 0);
        }
        default: return ZT_OPTION_NOT_HANDLED;
    }
}

u32 CommonOptionData::setObject(u32 id, void* value) {
    std::lock_guard<std::recursive_mutex> lock(lookupMutex_);
    auto* filter = static_cast<ZtItemFilter*>(value);
    auto* certificate = static_cast<ZtCertificate*>(value);
    switch (id) {
        case 20:
            if (!value) return 0;
            createProfile_.setCompressProfile(static_cast<ZtCompressProfile*>(value));
            break;
        case 21: createProfile_.setTextFilter(filter); break;
        case 22: createProfile_.setBinaryFilter(filter); break;
        case 23: createProfile_.setSelectFilter(filter); break;
        case 65: extractProfile_.setSelectFilter(filter); break;
        case 45: encryptProfile_.setRecipient(session_.get(), certificate); break;
        case 184: encryptPgpProfile_.setRecipient(session_.get(), certificate); break;
        case 50: signProfile_.setCertificate(session_.get(), certificate); break;
        case 186: signPgpProfile_.setCertificate(session_.get(), certificate); break;
        case 46:
        case 47: {
            auto* buffer = static_cast<ZtBuffer*>(value);
            const u8* bytes = buffer ? buffer->bytes() : nullptr;
            const u32 size = buffer ? buffer->getLength() : 0;
            if (id == 46)
                encryptProfile_.setPassphrase(bytes, size);
            else
                encryptProfile_.setKeyPassphrase(bytes, size);
            break;
        }
        case 141:
            if (!value) return 0;
            if (static_cast<ZtSession*>(value) != session_.get()) {
                session_ = static_cast<ZtSession*>(value);
                // The personal store belongs to the old session.
                personalStore_.reset();
            }
            break;
        default: return ZT_OPTION_NOT_HANDLED;
    }
    markDirty();
    return 0;
}

// ---- setStatus --------------------------------------------------------------------------------

void CommonOptionData::switchEncryption(u32 set, u32 clear) {
    u32 flags = createProfile_.getFlags();
    if (clear & ZT_OPTION_ON) flags &= ~ZT_CREATE_ENCRYPT;
    if (set & ZT_OPTION_ON) flags |= ZT_CREATE_ENCRYPT;
    createProfile_.setFlags(flags);
}

void CommonOptionData::switchSigning(u32 set, u32 clear) {
    u32 flags = createProfile_.getFlags();
    if (clear & ZT_OPTION_ON) flags &= ~ZT_CREATE_SIGN;
    if (set & ZT_OPTION_ON) flags |= ZT_CREATE_SIGN;
    createProfile_.setFlags(flags);
}

u32 CommonOptionData::resetInt(u32 id, u32 set, u32 clear) {
    const bool toDefault = set & ZT_OPTION_DEFAULT;
    const bool gui = optionType_ != ZT_OPTION_TYPE_CLI;

    // Switches: the default first, then off, then on.
    auto switchTo = [&](u32 id, bool defaultOn) {
        if (toDefault) setInt32(id, defaultOn ? 1 : 0);
        if (clear & ZT_OPTION_ON) setInt32(id, 0);
        if (set & ZT_OPTION_ON) setInt32(id, 1);
        return 0u;
    };
    // Values: only the default.
    auto valueTo = [&](u32 id, u32 defaultValue) {
        if (toDefault) setInt32(id, defaultValue);
        return 0u;
    };

    switch (id) {
        case 0:
        case 5:
        case 6:
        case 7:
        case 8:
        case 189:
        case 32:
        case 33:
        case 51:
        case 52:
        case 56:
        case 57: return switchTo(id, false);
        case 1: return switchTo(id, gui);
        case 2:
        case 3:
        case 4:
        case 29:
        case 31:
        case 151:
        case 53:
        case 176:
        case 182: return switchTo(id, true);
        case 154: return switchTo(id, false);
        case 158: return switchTo(id, true);
        case 30:
        case 183: return switchTo(id, gui && (productFlags_ & kProductStrongEncryption));
        // Changed only by the switch bits.
        case 161: switchEncryption(set, clear); return 0;
        case 162: switchSigning(set, clear); return 0;
        case 187:
        case 190:
        case 192: {
            if (clear & ZT_OPTION_ON) setInt32(id, 0);
            if (set & ZT_OPTION_ON) setInt32(id, 1);
            return 0;
        }
        case 9: return valueTo(id, 0);
        case 10: return valueTo(id, 0);
        case 11: return valueTo(id, 0);
        case 12: return valueTo(id, 0xFFFFFFFF);
        case 13: return valueTo(id, 0);
        case 14: return valueTo(id, 0);
        case 15: return valueTo(id, 0);
        case 16: return valueTo(id, 0);
        case 17: return valueTo(id, gui ? 4 : 3);
        case 18: return valueTo(id, gui ? 1 : 0);
        case 19:
            if (toDefault) setInt64(19, CreateProfileData::kNoSegmentSize);
            return 0;
        case 156: return valueTo(id, 0);
        case 194: return valueTo(id, 6);
        case 26:
        case 179: {
            if (toDefault) getEncryptProfile(id == 179).resetEncryption(optionType_, productFlags_);
            switchEncryption(set, clear);
            return 0;
        }
        case 27:
        case 180: return 0;  // nothing but the dirty flag
        case 28:
            if (toDefault) encryptProfile_.setOptions(encryptProfile_.getOptions() | 0x4100);
            return 0;
        case 181: encryptPgpProfile_.setOptions(encryptPgpProfile_.getOptions() & 0xFF); return 0;
        case 34: return valueTo(id, 8);
        case 35: return valueTo(id, 250);
        case 159: return valueTo(id, 0xFF);
        case 197: return valueTo(id, 2);
        case 48: {
            if (toDefault) signProfile_.setMethods(kDefaultSignMethods);
            switchSigning(set, clear);
            return 0;
        }
        case 49: return valueTo(id, kSHA1);
        case 160: return valueTo(id, 0xFF);
        case 185: {
            if (toDefault) signPgpProfile_.setHash(kSHA1);
            switchSigning(set, clear);
            return 0;
        }
        case 54:
        case 55: return valueTo(id, 0);
        case 58: return valueTo(id, 0);
        case 59: return valueTo(id, 0);
        case 60: return valueTo(id, 0xF1FFFFFF);
        case 61: return valueTo(id, 0);
        case 62: return valueTo(id, 0);
        case 63: return valueTo(id, 4);
        case 64: return valueTo(id, 7);
        case 155: return valueTo(id, 1);
        case 135:
        case 198:
            if (toDefault) {
                fipsMode_ = 0;
            } else if (set & ZT_OPTION_ON) {
                fipsMode_ = 1;
                enableFIPS();
            }
            // Switching off stores "off".
            if (clear & ZT_OPTION_ON) fipsMode_ = 0;
            return 0;
        default:
            if (isPasswordRule(id)) return valueTo(id, 0);
            return ZT_OPTION_NOT_HANDLED;
    }
}

u32 CommonOptionData::setStatus(u32 id, u32 set, u32 clear) {
    std::lock_guard<std::recursive_mutex> lock(lookupMutex_);
    const bool toDefault = set & ZT_OPTION_DEFAULT;
    u32 status = 0;
    switch (id) {
        case 20:
            if (toDefault) createProfile_.setCompressProfile(defaultCompressProfile_.get());
            break;
        case 21:
        case 22:
            if (toDefault) {
                ZtPtr<ZtItemFilter> filter =
                    id == 21 ? findFilter(kAsciiFilterName, ZT_FILTER_USAGE_TEXT)
                             : findFilter(kBinaryFilterName, ZT_FILTER_USAGE_BINARY);
                if (filter) {
                    filter->reset();
                    if (id == 21)
                        createProfile_.setTextFilter(filter.get());
                    else
                        createProfile_.setBinaryFilter(filter.get());
                }
            }
            break;
        case 23:
            if (toDefault) {
                if (ZtPtr<ZtItemFilter> filter =
                        findFilter(kStandardFilterName, ZT_FILTER_USAGE_CREATE))
                    createProfile_.setSelectFilter(filter.get());
            }
            break;
        case 65:
            if (toDefault) {
                extractProfile_.setSelectFilter(
                    optionType_ == ZT_OPTION_TYPE_CLI
                        ? findFilter(kAdvancedFilterName, ZT_FILTER_USAGE_EXTRACT).get()
                        : nullptr);
            }
            break;
        case 45:
        case 184:
        case 50:
        case 186:
            if (toDefault) setObject(id, nullptr);
            break;
        case 46:
        case 47:
            if (toDefault) setObject(id, nullptr);
            break;
        case 178:
        case 193:
        case 199:
        case 200:
        case 201:
        case 202:
            if (toDefault) setString(id, nullptr);
            break;
        default: status = resetInt(id, set, clear); break;
    }
    if (!ztOptionIsHandled(status)) return status;
    if ((set & (ZT_OPTION_DEFAULT | ZT_OPTION_ON)) || (clear & ZT_OPTION_ON)) markDirty();
    return 0;
}

// ---- FIPS mode --------------------------------------------------------------------------------

void CommonOptionData::enableFIPS() {
    setInt32(0, 0);

    u32 alg = encryptProfile_.getMethod();
    if (alg != 0) {
        u32 length = encryptProfile_.getKeyLength();
        u32 options = encryptProfile_.getOptions();
        if (alg >= ZT_ENCRYPT_TRADITIONAL && alg <= ZT_ENCRYPT_AE2) {
            alg = kAES256;
            length = 256;
            options = (options & 0xFF00) | ZT_ENCRYPT_OPT_PASSPHRASE;
        }
        u32 count = 0;
        ztAdjustEncryptionAlgorithm(session_.get(), alg, length, count, true);
        setInt32(26, alg);
        setInt32(27, length);
        setInt32(28, options);
        if (count == 0) setStatus(26, 0, ZT_OPTION_ON);
    }

    u32 hash = signProfile_.getHash();
    if (hash != 0) {
        u32 count = 0;
        ztAdjustSigningAlgorithm(session_.get(), hash, count, true);
        setInt32(49, hash);
        if (count == 0) setStatus(48, 0, ZT_OPTION_ON);
    }
}

bool CommonOptionData::verifyEncryptFIPS() {
    u32 alg = encryptProfile_.getMethod();
    if (alg == 0) return true;
    if (alg <= ZT_ENCRYPT_AE2) return false;
    u32 length = encryptProfile_.getKeyLength();
    u32 count = 0;
    return !ztAdjustEncryptionAlgorithm(session_.get(), alg, length, count, true) && count != 0;
}

bool CommonOptionData::verifySignatureFIPS() {
    u32 hash = signProfile_.getHash();
    if (hash == 0) return true;
    u32 count = 0;
    return !ztAdjustSigningAlgorithm(session_.get(), hash, count, true) && count != 0;
}

bool CommonOptionData::isCreateOptionEnabled(u32 what) {
    const bool compatible = createProfile_.getFlags() & ZT_CREATE_COMPATIBLE;
    switch (what) {
        case 4: return (productFlags_ & kProductStrongEncryption) && !compatible;
        case 2: return (productFlags_ & kProductOpenPGP) && !compatible;
        case 1: break;
        default: return false;
    }
    if (!(productFlags_ & kProductSigning)) return false;
    std::lock_guard<std::recursive_mutex> lock(lookupMutex_);
    bool enabled = signProfile_.getCertificate(session_.get(), search_.get()) != nullptr;
    if (!enabled && fipsMode_ == 0 && (createProfile_.getFlags() & kCreatePGPSignerBits))
        enabled = signPgpProfile_.getCertificate(session_.get(), search_.get()) != nullptr;
    if (enabled && fipsMode_ == 1) {
        u32 hash = kSHA1;
        u32 count = 0;
        ztAdjustSigningAlgorithm(session_.get(), hash, count, true);
        enabled = count != 0;
    }
    return enabled;
}

// ---- Certificates -----------------------------------------------------------------------------

ZtCertificateStore* CommonOptionData::personalStore() {
    if (!personalStore_) {
        personalStore_ = ztCreateCertificateStore(session_.get(), kPersonalStore, nullptr);
        if (!personalStore_) throw ZtException(ZT_E_NO_OBJECT);
    }
    return personalStore_.get();
}

void CommonOptionData::setPersonalStore(ZtCertificateStore* store) {
    std::lock_guard<std::recursive_mutex> lock(lookupMutex_);
    personalStore_ = store;
}

u32 CommonOptionData::testedStatus(ZtCertificate* certificate, u32 flags, u32 strictFlags,
                                   u32 usage) {
    u32 status = certificate->check(0, nullptr);
    if (!(flags & 0x2)) status &= ~kRevocationBits;
    if (flags & 0x1)
        status = ztCertificateStrictCheck(session_.get(), certificate, status, usage, strictFlags);
    return status;
}

bool CommonOptionData::matchCertificate(ZtCertificate* certificate, bool forEncryption) {
    const ZtString& issuer =
        forEncryption ? encryptProfile_.getPersonalIssuer() : signProfile_.getPersonalIssuer();
    const ZtString& unit =
        forEncryption ? encryptProfile_.getPersonalSubject() : signProfile_.getPersonalSubject();
    return ztMatchPersonalCertificate(certificate, issuer.c_str(), unit.c_str());
}

ZtPtr<ZtCertificate> CommonOptionData::getDefaultCertificate(bool forEncryption, u32 flags) {
    std::lock_guard<std::recursive_mutex> lock(lookupMutex_);
    ZtPtr<ZtCertificateIterator> certificates = personalStore()->getIterator(0);
    if (!certificates) return nullptr;
    const u32 usage = forEncryption ? kUsageEncrypt : kUsageSign;
    const u32 strictFlags =
        forEncryption ? encryptProfile_.getStrictFlags() : signProfile_.getStrictFlags();

    ZtPtr<ZtCertificate> fallback;
    certificates->reset();
    while (ZtPtr<ZtCertificate> certificate = certificates->next()) {
        if (!forEncryption && certificate->getType() == ZT_CERT_OPENPGP) continue;
        if (!certificate->hasPrivateKey()) continue;
        if (!fallback) fallback = certificate;
        if (testedStatus(certificate.get(), flags, strictFlags, usage) == 0 &&
            matchCertificate(certificate.get(), forEncryption))
            return certificate;
    }
    // A certificate that passed no test is offered only when the profile does not check
    // strictly, and never one without a private key.
    if (flags & 0x1) return nullptr;
    return fallback;
}

ZtPtr<ZtCertificate> CommonOptionData::getDefaultCertificatePGP(bool forEncryption) {
    std::lock_guard<std::recursive_mutex> lock(lookupMutex_);
    ZtPtr<ZtCertificateIterator> certificates = personalStore()->getIterator(0);
    if (!certificates) return nullptr;
    const u32 usage = forEncryption ? kUsageEncrypt : kUsageSign;
    const u32 strictFlags =
        forEncryption ? encryptProfile_.getStrictFlags() : signProfile_.getStrictFlags();

    ZtPtr<ZtCertificate> fallback;
    certificates->reset();
    while (ZtPtr<ZtCertificate> certificate = certificates->next()) {
        if (certificate->getType() != ZT_CERT_OPENPGP || !certificate->hasPrivateKey()) continue;
        if (!fallback) fallback = certificate;
        const u32 status = certificate->check(0, nullptr);
        if (ztCertificateStrictCheck(session_.get(), certificate.get(), status, usage,
                                     strictFlags) == 0)
            return certificate;
    }
    return fallback;
}

bool CommonOptionData::keepsCertificate(ZtCertificate* certificate, u32 flags, u32 strictFlags,
                                        u32 usage, bool forEncryption) {
    if (!certificate || !certificate->hasPrivateKey()) return false;
    if (!(flags & 0x1)) return true;
    return testedStatus(certificate, flags, strictFlags, usage) == 0 &&
           matchCertificate(certificate, forEncryption);
}

void CommonOptionData::validateEncryptProfiles(bool reset, bool fill) {
    std::lock_guard<std::recursive_mutex> lock(lookupMutex_);
    if (reset) {
        encryptProfile_.reset(this);
        encryptPgpProfile_.reset(this);
        markDirty();
    }
    if (!fill) return;
    ZtSession* session = session_.get();
    const u32 flags = encryptProfile_.getFlags();
    ZtCertificate* recipient = encryptProfile_.getRecipient(session, search_.get());
    if (!keepsCertificate(recipient, flags, encryptProfile_.getStrictFlags(), kUsageEncrypt,
                          true)) {
        if (ZtPtr<ZtCertificate> found = getDefaultCertificate(true, flags)) {
            encryptProfile_.setRecipient(session, found.get());
            markDirty();
        }
    }
    ZtCertificate* pgp = encryptPgpProfile_.getRecipient(session, search_.get());
    if (!pgp || !pgp->hasPrivateKey()) {
        if (ZtPtr<ZtCertificate> found = getDefaultCertificatePGP(true)) {
            encryptPgpProfile_.setRecipient(session, found.get());
            markDirty();
        }
    }
}

void CommonOptionData::validateSignProfiles(bool reset, bool fill) {
    std::lock_guard<std::recursive_mutex> lock(lookupMutex_);
    if (reset) {
        signProfile_.reset(this);
        signPgpProfile_.reset(this);
        markDirty();
    }
    if (!fill) return;
    ZtSession* session = session_.get();
    const u32 flags = signProfile_.getFlags();
    ZtCertificate* signer = signProfile_.getCertificate(session, search_.get());
    if (!keepsCertificate(signer, flags, signProfile_.getStrictFlags(), kUsageSign, false)) {
        if (ZtPtr<ZtCertificate> found = getDefaultCertificate(false, flags)) {
            signProfile_.setCertificate(session, found.get());
            markDirty();
        }
    }
    ZtCertificate* pgp = signPgpProfile_.getCertificate(session, search_.get());
    if (!pgp || !pgp->hasPrivateKey()) {
        if (ZtPtr<ZtCertificate> found = getDefaultCertificatePGP(false)) {
            signPgpProfile_.setCertificate(session, found.get());
            markDirty();
        }
    }
}

void CommonOptionData::verifyCertificates() {
    validateEncryptProfiles(false, true);
    validateSignProfiles(false, true);
}

// ---- Engine options ---------------------------------------------------------------------------

void CommonOptionData::initOptions(ZtArchiveOptions* archive, ZtItemOptions* item, u32 flags) {
    std::lock_guard<std::recursive_mutex> lock(lookupMutex_);
    ZtSession* session = session_.get();
    ZtCertificateSearch* search = search_.get();
    const u32 createFlags = createProfile_.getFlags();
    auto* central =
        archive ? ztGetInterface<ZtArchiveOptionsCD>(archive, ZT_IID_ARCHIVE_OPTIONS_CD) : nullptr;

    if (!(flags & ZT_INIT_OPENPGP)) {
        bool encrypt = false;
        bool sign = false;
        if (flags & ZT_INIT_CREATE) {
            createProfile_.initOptions(archive, item, flags);
            encrypt = createFlags & ZT_CREATE_ENCRYPT;
            sign = createFlags & ZT_CREATE_SIGN;
        }
        if (encrypt || (flags & ZT_INIT_KEEP_ENCRYPTION)) {
            encryptProfile_.initOptions(session, search, archive, item, flags);
            if (central && (createFlags & ZT_CREATE_ENCRYPT_CENTRAL)) {
                const u32 alg = encryptProfile_.getMethod();
                if (alg < 4) {
                    central->setEncryptMethod(ZT_ENCRYPT_METHOD(0), 0, 0);
                } else {
                    central->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(alg),
                                              encryptProfile_.getKeyLength(),
                                              encryptProfile_.getOptions());
                    ZtCompressMethod method(ZT_COMPRESS_DEFLATE);
                    if (ZtCompressProfile* profile = createProfile_.getCompressProfile())
                        method = profile->getCompressMethod();
                    central->setCompressMethodID(method.getMethodID(), method.getLevel(),
                                                 method.getOptions());
                }
            }
        }
        if (sign || (flags & ZT_INIT_KEEP_SIGNING))
            signProfile_.initOptions(session, search, archive, item, flags);
    } else {
        if (archive) {
            if (central && (createFlags & ZT_CREATE_ENCRYPT)) {
                central->setEncryptMethod(
                    static_cast<ZT_ENCRYPT_METHOD>(encryptPgpProfile_.getMethod()),
                    encryptPgpProfile_.getKeyLength(), encryptPgpProfile_.getOptions());
            }
            archive->clearSignatureList();
            if (createFlags & ZT_CREATE_SIGN) {
                if (ZtCertificate* key = signPgpProfile_.getCertificate(session, search))
                    archive->addSignature(key, static_cast<u16>(signPgpProfile_.getHash()), nullptr,
                                          0);
            }
            if (createFlags & kCreateArmour)
                archive->setFlags(archive->getFlags() | kArchiveArmour);
        }
        if (item) encryptPgpProfile_.initOptions(session, search, nullptr, item, flags);
    }
    if (flags & ZT_INIT_EXTRACT) extractProfile_.initOptions(archive, item, flags);
}

void CommonOptionData::setSessionFlags() {
    if (!session_) throw ZtException(ZT_E_NO_OBJECT);
    const bool revocation = (extractProfile_.getFlags() & 0x40) ||
                            (signProfile_.getFlags() & 0x2) || (encryptProfile_.getFlags() & 0x2);
    if (revocation) {
        const u32 value = encryptProfile_.getCrlFlags() & kSessionRevocationBits;
        session_->setFlags(value, kSessionRevocationBits & ~value);
    } else {
        session_->setFlags(0, kSessionRevocationBits);
    }
    if (fipsMode_ == 1) session_->setFlags(kSessionFIPS, 0);
}

// ---- XML --------------------------------------------------------------------------------------

void CommonOptionData::forgetElements() {
    for (const ZtPtr<ItemFilterData>& record : filters_) record->setElement(nullptr);
    for (const ZtPtr<CompressProfileData>& record : compressProfiles_) record->setElement(nullptr);
    createProfile_.setElement(nullptr);
    extractProfile_.setElement(nullptr);
    encryptProfile_.setElement(nullptr);
    encryptPgpProfile_.setElement(nullptr);
    signProfile_.setElement(nullptr);
    signPgpProfile_.setElement(nullptr);
}

ZtPtr<ZtCompressProfile> CommonOptionData::listedProfile(ZtCompressProfile* profile) {
    if (!profile) return nullptr;
    for (const ZtPtr<CompressProfileData>& record : compressProfiles_) {
        if (record->getProfile() == profile) return ZtPtr<ZtCompressProfile>(profile);
    }
    ZtPtr<ZtCompressProfile> same = findCompressProfile(profile->getName());
    return same ? same : ZtPtr<ZtCompressProfile>(profile);
}

ZtPtr<ZtItemFilter> CommonOptionData::listedFilter(ZtItemFilter* filter, u32 usage) {
    if (!filter) return nullptr;
    for (const ZtPtr<ItemFilterData>& record : filters_) {
        if (record->getFilter() == filter) return ZtPtr<ZtItemFilter>(filter);
    }
    ZtPtr<ZtItemFilter> same = findFilter(filter->getName(), usage);
    return same ? same : ZtPtr<ZtItemFilter>(filter);
}

void CommonOptionData::rebindReferences() {
    defaultCompressProfile_ = listedProfile(defaultCompressProfile_.get());
    CreateProfileData& create = createProfile_;
    create.setCompressProfile(listedProfile(create.getCompressProfile()).get());
    create.setTextFilter(listedFilter(create.getTextFilter(), ZT_FILTER_USAGE_TEXT).get());
    create.setBinaryFilter(listedFilter(create.getBinaryFilter(), ZT_FILTER_USAGE_BINARY).get());
    create.setSelectFilter(listedFilter(create.getSelectFilter(), ZT_FILTER_USAGE_CREATE).get());
    extractProfile_.setSelectFilter(
        listedFilter(extractProfile_.getSelectFilter(), ZT_FILTER_USAGE_EXTRACT).get());
}

void CommonOptionData::holdDocument(ZtXMLElement* document) {
    if (document == document_.get()) return;
    forgetElements();
    document_ = document;
}

bool CommonOptionData::loadXML(ZtXMLElement* common, u32 flags, ZtXMLElement* document) {
    if (!common || !document) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Nothing may keep an element of an earlier document: a record the new one does not load
    // would otherwise save into the old document.
    forgetElements();
    document_ = document;
    clear();

    try {
        u32 mode;
        if (OptionXML::readWord(common, "fips140", tblFIPS140, mode))
            fipsMode_ = static_cast<u16>(mode);

        if (ZtPtr<ZtXMLElement> group = OptionXML::findChild(common, "group_file")) {
            groupFile_ = ZtString();
            OptionXML::readText(group.get(), "name", groupFile_);
        }

        if (ZtPtr<ZtXMLElement> list = OptionXML::findChild(common, "filter_list")) {
            const u32 count = list->getElementCount();
            for (u32 i = 0; i < count; ++i) {
                ZtPtr<ZtXMLElement> child = list->getElement(i);
                if (!child) throw ZtException(ZT_E_NO_OBJECT);
                if (!OptionXML::isNamed(child.get(), "filter")) continue;
                ZtPtr<ItemFilterData> record = ItemFilterData::create(nullptr);
                record->loadXML(child.get(), flags);
                filters_.push_back(record);
            }
        }
        validateFilters();

        if (ZtPtr<ZtXMLElement> list = OptionXML::findChild(common, "compress_profile_list")) {
            ZtString defaultName;
            const bool named = OptionXML::readText(list.get(), "default", defaultName);
            const u32 count = list->getElementCount();
            for (u32 i = 0; i < count; ++i) {
                ZtPtr<ZtXMLElement> child = list->getElement(i);
                if (!child) throw ZtException(ZT_E_NO_OBJECT);
                if (!OptionXML::isNamed(child.get(), "compress_profile")) continue;
                ZtPtr<CompressProfileData> record = CompressProfileData::create(nullptr);
                record->loadXML(child.get(), this, flags);
                compressProfiles_.push_back(record);
                ZtCompressProfile* profile = record->getProfile();
                if (named && profile &&
                    ZtString::compare(profile->getName(), defaultName.c_str()) == 0)
                    defaultCompressProfile_ = profile;
            }
        }
        validateCompressProfiles();
        rebindReferences();

        struct ProfileList {
            const char* name;
            EncryptProfileData* encrypt;
            SignProfileData* sign;
        };
        const ProfileList lists[] = {
            {"encrypt_profile_list", &encryptProfile_, nullptr},
            {"encrypt_pgp_profile_list", &encryptPgpProfile_, nullptr},
            {"sign_profile_list", nullptr, &signProfile_},
            {"sign_pgp_profile_list", nullptr, &signPgpProfile_},
        };
        for (const ProfileList& entry : lists) {
            ZtPtr<ZtXMLElement> list = OptionXML::findChild(common, entry.name);
            if (!list || list->getElementCount() == 0) continue;
            ZtPtr<ZtXMLElement> first = list->getElement(0);
            if (!first) throw ZtException(ZT_E_NO_OBJECT);
            if (entry.encrypt)
                entry.encrypt->loadXML(first.get(), this, flags);
            else
                entry.sign->loadXML(first.get(), this, flags);
        }

        if (ZtPtr<ZtXMLElement> list = OptionXML::findChild(common, "create_profile_list")) {
            if (list->getElementCount() != 0) {
                ZtPtr<ZtXMLElement> first = list->getElement(0);
                if (!first) throw ZtException(ZT_E_NO_OBJECT);
                createProfile_.loadXML(first.get(), this, flags);
            }
        }
        if (fipsMode_ != 0)
            createProfile_.setFlags(createProfile_.getFlags() & ~ZT_CREATE_COMPATIBLE);

        if (ZtPtr<ZtXMLElement> list = OptionXML::findChild(common, "extract_profile_list")) {
            if (list->getElementCount() != 0) {
                ZtPtr<ZtXMLElement> first = list->getElement(0);
                if (!first) throw ZtException(ZT_E_NO_OBJECT);
                extractProfile_.loadXML(first.get(), this, flags);
            }
        }

        if (ZtPtr<ZtXMLElement> element = OptionXML::findChild(common, "sfx_option")) {
            if (!sfx_) throw ZtException(ZT_E_NO_OBJECT);
            sfx_->loadXML(element.get(), flags);
        }
        if (ZtPtr<ZtXMLElement> element = OptionXML::findChild(common, "cert_config")) {
            if (!certConfig_) throw ZtException(ZT_E_NO_OBJECT);
            certConfig_->loadXML(element.get(), flags);
        }
    } catch (...) {
        // Whatever went wrong, the built-ins are there afterwards.
        validateFilters();
        validateCompressProfiles();
        throw;
    }
    return true;
}

void CommonOptionData::saveXML(ZtXMLElement* common, u32 flags, ZtXMLElement* document) {
    if (!common) throw ZtException(ZT_E_BAD_ARGUMENT);
    const bool fresh = flags & 0x1;
    if (!fresh) {
        if (!document) throw ZtException(ZT_E_BAD_ARGUMENT);
        holdDocument(document);
    }

    OptionXML::writeWord(common, "fips140", tblFIPS140, fipsMode_);

    ZtPtr<ZtXMLElement> group = OptionXML::findOrAddChild(common, "group_file");
    group->addAttribute("name", groupFile_.toUtf8().c_str(), 0);

    // A record writes into its remembered element, or into a new child of `list`.
    auto target = [&](ZtXMLElement* list, ZtXMLElement* remembered, const char* name) {
        if (!fresh && remembered) return ZtPtr<ZtXMLElement>(remembered);
        ZtPtr<ZtXMLElement> child = list->addElement(name, false);
        if (!child) throw ZtException(ZT_E_NO_OBJECT);
        return child;
    };

    ZtPtr<ZtXMLElement> filterList = OptionXML::findOrAddChild(common, "filter_list");
    for (const ZtPtr<ItemFilterData>& record : filters_)
        record->saveXML(target(filterList.get(), record->getElement(), "filter").get(), flags);

    ZtPtr<ZtXMLElement> profileList = OptionXML::findOrAddChild(common, "compress_profile_list");
    if (defaultCompressProfile_) {
        const wchar_t* name = defaultCompressProfile_->getName();
        if (name && *name) OptionXML::writeText(profileList.get(), "default", name);
    }
    for (const ZtPtr<CompressProfileData>& record : compressProfiles_) {
        record->saveXML(target(profileList.get(), record->getElement(), "compress_profile").get(),
                        flags);
    }

    struct ProfileList {
        const char* name;
        const char* defaultKey;
        EncryptProfileData* encrypt;
        SignProfileData* sign;
    };
    const ProfileList lists[] = {
        {"encrypt_profile_list", kEncryptProfileKey, &encryptProfile_, nullptr},
        {"encrypt_pgp_profile_list", kEncryptProfileKey, &encryptPgpProfile_, nullptr},
        {"sign_profile_list", kSignProfileKey, nullptr, &signProfile_},
        {"sign_pgp_profile_list", kSignProfileKey, nullptr, &signPgpProfile_},
    };
    for (const ProfileList& entry : lists) {
        ZtPtr<ZtXMLElement> list = OptionXML::findOrAddChild(common, entry.name);
        list->addAttribute("default", entry.defaultKey, 0);
        if (entry.encrypt) {
            entry.encrypt->saveXML(
                target(list.get(), entry.encrypt->getElement(), "encrypt_profile").get(), flags);
        } else {
            entry.sign->saveXML(target(list.get(), entry.sign->getElement(), "sign_profile").get(),
                                flags);
        }
    }

    ZtPtr<ZtXMLElement> createList = OptionXML::findOrAddChild(common, "create_profile_list");
    createList->addAttribute("default", kCreateProfileName, 0);
    createProfile_.saveXML(
        target(createList.get(), createProfile_.getElement(), "create_profile").get(), flags);

    ZtPtr<ZtXMLElement> extractList = OptionXML::findOrAddChild(common, "extract_profile_list");
    extractList->addAttribute("default", kExtractProfileName, 0);
    extractProfile_.saveXML(
        target(extractList.get(), extractProfile_.getElement(), "extract_profile").get(), flags);

    if (sfx_) sfx_->saveXML(OptionXML::findOrAddChild(common, "sfx_option").get(), flags);
    if (certConfig_)
        certConfig_->saveXML(OptionXML::findOrAddChild(common, "cert_config").get(), flags);
}
