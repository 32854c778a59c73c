/*
 * Holds one set of archive options in memory and maps numbered option ids onto it. Three tables
 * give an id its kind, accessors and default; the get and set calls find the row, and the kind
 * picks the status word and what setStatus does. The values live mostly in profile records for
 * creation, extraction, encryption and signing, which refer to shared filter and compression
 * profile lists, so those lists are completed before the records are reset or loaded. Loading and
 * saving tie the records to elements of one XML document. At the end of the path, initOptions and
 * setSessionFlags hand the settings to the engine's option objects and the session.
 */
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

// The entry with the null name ends the table, because the readers get a bare pointer and no
// length.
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
// Create flags bit 17 (ZT_OPT_PGP_ARMOUR): armoured OpenPGP output.
constexpr u32 kCreateArmour = 0x20000;
// Create flags that let an OpenPGP key stand in for a missing X.509 signer.
constexpr u32 kCreatePGPSignerBits = 0xBB;

using Common = CommonOptionData;
using Kind = CommonOptionData::Kind;

// Leaves the other bits alone: withBit(0x5, 0x4, false) gives 0x1, and with true the word stays
// 0x5.
u32 withBit(u32 word, u32 bit, bool on) { return on ? word | bit : word & ~bit; }

// The records the rows read and write.
CreateProfileData& createOf(Common& s) { return s.getCreateProfile(); }
ExtractProfileData& extractOf(Common& s) { return s.getExtractProfile(); }
// The argument picks the profile: false is X.509, true is OpenPGP. Both have the same type, so a
// row that names the wrong finder still compiles and edits the wrong profile.
EncryptProfileData& x509Encrypt(Common& s) { return s.getEncryptProfile(false); }
EncryptProfileData& pgpEncrypt(Common& s) { return s.getEncryptProfile(true); }
SignProfileData& x509Sign(Common& s) { return s.getSignProfile(false); }
SignProfileData& pgpSign(Common& s) { return s.getSignProfile(true); }

// The argument type of a record's setter.
template <class>
struct ArgOf;
// Pulls the parameter type out of a setter's member pointer, so that setField can cast the u64 of
// a row to exactly what the setter takes.
template <class Record, class Arg>
struct ArgOf<void (Record::*)(Arg)> {
    using type = Arg;
};
// Since C++17 noexcept is part of a function's type, so setters declared noexcept do not match the
// specialization above and need this one.
template <class Record, class Arg>
struct ArgOf<void (Record::*)(Arg) noexcept> {
    using type = Arg;
};

// A field of the record that `Record` finds, through its accessors `Get` and `Put`.
template <auto Record, auto Get>
u64 field(Common& s) {
    // The getter's result widens to u64, the one number type of the rows, whatever its own width
    // is.
    return (Record(s).*Get)();
}
// Narrows the row's u64 to the setter's own parameter type. High bits are dropped without notice:
// for a setter that takes a u16, 0x10001 arrives as 1.
template <auto Record, auto Put>
void setField(Common& s, u64 value) {
    (Record(s).*Put)(static_cast<typename ArgOf<decltype(Put)>::type>(value));
}
// Returns the record's own string by reference and not a copy, because getString hands out a
// pointer into it.
template <auto Record, auto Get>
const ZtString& textField(Common& s) {
    // A getter that returned its string by value would leave a dangling reference here, so a
    // getter used in a text row must return a reference to a stored string.
    return (Record(s).*Get)();
}
template <auto Record, auto Put>
void setTextField(Common& s, const wchar_t* value) {
    (Record(s).*Put)(value);
}

// One bit of a record's flags or options word, as 0 or 1.
template <auto Record, auto Get, u32 Bit>
u64 bit(Common& s) {
    return ((Record(s).*Get)() & Bit) ? 1 : 0;
}
// Reads the whole word, changes one bit and writes the word back through the setter. Any nonzero
// `on` counts as on, so a caller's 2 sets the bit just as 1 does.
template <auto Record, auto Get, auto Put, u32 Bit>
void setBit(Common& s, u64 on) {
    // The record is found once, so that the word read and the word written belong to the same
    // profile.
    auto& record = Record(s);
    (record.*Put)(withBit((record.*Get)(), Bit, on != 0));
}

// These variable templates are plain function pointers with the record and accessors already
// filled in. A row names just the bit, and a getter and setter with the same bit form a pair; give
// both the same constant when adding a row.
template <u32 Bit>
constexpr auto createBit = bit<createOf, &CreateProfileData::getFlags, Bit>;
template <u32 Bit>
constexpr auto setCreateBit =
    setBit<createOf, &CreateProfileData::getFlags, &CreateProfileData::setFlags, Bit>;
template <u32 Bit>
constexpr auto extractBit = bit<extractOf, &ExtractProfileData::getFlags, Bit>;
template <u32 Bit>
constexpr auto setExtractBit =
    setBit<extractOf, &ExtractProfileData::getFlags, &ExtractProfileData::setFlags, Bit>;
template <u32 Bit>
constexpr auto encryptOption = bit<x509Encrypt, &EncryptProfileData::getOptions, Bit>;
template <u32 Bit>
constexpr auto setEncryptOption =
    setBit<x509Encrypt, &EncryptProfileData::getOptions, &EncryptProfileData::setOptions, Bit>;
template <u32 Bit>
constexpr auto pgpOption = bit<pgpEncrypt, &EncryptProfileData::getOptions, Bit>;
template <u32 Bit>
constexpr auto setPgpOption =
    setBit<pgpEncrypt, &EncryptProfileData::getOptions, &EncryptProfileData::setOptions, Bit>;
// The flags word is separate from the options word used above. Its bits 0x1 and 0x2 ask for the
// strict check and for revocation results, as testedStatus reads them.
template <u32 Bit>
constexpr auto encryptFlag = bit<x509Encrypt, &EncryptProfileData::getFlags, Bit>;
template <u32 Bit>
constexpr auto setEncryptFlag =
    setBit<x509Encrypt, &EncryptProfileData::getFlags, &EncryptProfileData::setFlags, Bit>;
template <u32 Bit>
constexpr auto signFlag = bit<x509Sign, &SignProfileData::getFlags, Bit>;
template <u32 Bit>
constexpr auto setSignFlag =
    setBit<x509Sign, &SignProfileData::getFlags, &SignProfileData::setFlags, Bit>;

// The password rules of the X.509 encryption profile, by rule index.
template <u32 Index>
u64 rule(Common& s) {
    // Reading and writing use the same index, so the two accessors of one row must carry the same
    // number. The rows use 0 to 8.
    return x509Encrypt(s).getRule(Index);
}
template <u32 Index>
void setRule(Common& s, u64 value) {
    x509Encrypt(s).setRule(Index, static_cast<u32>(value));
}

// A password length: 0 stands for the default, and no length exceeds the longest passphrase.
template <auto Put, u32 Default>
void setPasswordLength(Common& s, u64 value) {
    // An example for the minimum length, whose default is 8: 0 passes 8 to the setter, 12 passes
    // 12, and a value above kMaxPasswordLength passes that limit. The minimum and the maximum are
    // not compared with each other here.
    const u32 length = static_cast<u32>(value);
    (x509Encrypt(s).*Put)(length == 0 ? Default
                                      : std::min(length, EncryptProfileData::kMaxPasswordLength));
}

// The two case conversions of extracted names share bit 7: 1 + bit 7 while their own bit is set.
template <u32 Own, u32 Other>
u64 caseConversion(Common& s) {
    // Own is the bit of the conversion asked for. With Own clear the result is 0 even if 0x80 is
    // set, since that bit then belongs to the other conversion; with Own set it is 1, or 2 when
    // 0x80 is set too.
    const u32 flags = extractOf(s).getFlags();
    return (flags & Own) ? 1 + ((flags & 0x80) ? 1 : 0) : 0;
}
// Own and Other swap places between the lower case and upper case rows, which is how one function
// serves both and keeps the two conversions from being on together.
template <u32 Own, u32 Other>
void setCaseConversion(Common& s, u64 value) {
    u32 flags = extractOf(s).getFlags();
    if (value == 0) {
        flags &= ~(Own | 0x80);
    } else {
        // The value 2 sets Own and 0x80, while 1 and any other nonzero value set Own and clear
        // 0x80. Other is dropped in the same step, so switching lower case on switches upper case
        // off.
        flags = withBit(flags | Own, 0x80, value == 2) & ~Other;
    }
    // The flags are written once, after all the bits are settled, so the record never holds both
    // conversions in between.
    extractOf(s).setFlags(flags);
}

}  // namespace

// ---- Creation ---------------------------------------------------------------------------------

ZtPtr<CommonOptionData> CommonOptionData::create(ZT_OPTION_TYPE type, ZtSession* session,
                                                 ZtCertificateSearch* search, u32 productId,
                                                 u64 productFlags) {
    // Checked before anything is built, because the certificate search and the profiles all work
    // through the session.
    if (!session) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Holds a search made here until the new set has taken it over; `search` itself is a bare
    // pointer in either case.
    ZtPtr<ZtCertificateSearch> ownSearch;
    if (!search) {
        ownSearch = ztCreateCertificateSearch(session, 0);
        search = ownSearch.get();
    }
    ZtPtr<CommonOptionData> set(
        ztNew<CommonOptionData>(type, session, search, productId, productFlags));
    // The constructor leaves the lists empty and creates no sfx_ or certConfig_. A set built
    // without this reset has no built-in filters, no default compression profile and no defaults
    // in its records.
    set->reset();
    return set;
}

// Fills in the members and does no work that can look things up in the set. The profiles receive
// the set later, through their reset, when it is fully constructed.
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

// Answers the ids of the set and of the objects it owns, then passes the rest to the session. An
// owned object that does not exist gives null and does not fall through to the session, so the
// caller cannot get a different object under that id.
ZtObject* CommonOptionData::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_COMMON_OPTION_DATA:
        case ZT_CID_COMMON_OPTION_DATA: return static_cast<ZtCommonOptionData*>(this);
        case ZT_IID_COMPRESS_PROFILE:
            // The default compression profile answers for this id, not the one the create profile
            // currently uses.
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
    // FIPS mode is switched off directly, without enableFIPS, as the records are about to take
    // their defaults anyway.
    fipsMode_ = 0;
    // The lists come first because the records below are handed the set and can look filters and
    // compression profiles up in it. Both calls add what is missing and keep the entries already
    // there, so a reset does not empty the lists.
    validateFilters();
    validateCompressProfiles();
    encryptProfile_.reset(this);
    encryptPgpProfile_.reset(this);
    signProfile_.reset(this);
    signPgpProfile_.reset(this);
    markDirty();
    // Chosen anew even if a default exists, because validateCompressProfiles fills it in only when
    // there is none. It must stand before the create profile is reset, which gets access to the
    // set.
    defaultCompressProfile_ = findCompressProfile(L"{1520-normal}");
    createProfile_.reset(this);
    extractProfile_.reset(this);
    // An existing object is reset in place, so pointers handed out through getInterface stay good;
    // it is created on the first reset only.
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

// Empties the two lists and leaves the profiles, the default compression profile and the document
// as they are. The built-ins are gone too, so a caller must run both validate methods afterwards,
// as loadXML does on success and on failure.
void CommonOptionData::clear() {
    filters_.clear();
    compressProfiles_.clear();
    setDirty(false);
}

// Makes sure the built-in filters exist. A filter is identified by its name and its usage
// together, which is why the advanced filter appears twice in the table with different file types.
void CommonOptionData::validateFilters() {
    struct BuiltIn {
        const wchar_t* name;
        u32 usage;
        const wchar_t* description;
        u32 includeTypes;  // 0: not set
    };
    // A 0 in the last column leaves the include types as the new filter has them and does not set
    // them to 0.
    static constexpr BuiltIn kFilters[] = {
        {kStandardFilterName, ZT_FILTER_USAGE_CREATE, kStandardFilterDescription, 0x80},
        {kAdvancedFilterName, ZT_FILTER_USAGE_CREATE, kAdvancedFilterDescription, 0x80},
        {kAdvancedFilterName, ZT_FILTER_USAGE_EXTRACT, kAdvancedFilterDescription, 0x3F80},
        {kAsciiFilterName, ZT_FILTER_USAGE_TEXT, kAsciiFilterDescription, 0},
        {kBinaryFilterName, ZT_FILTER_USAGE_BINARY, kBinaryFilterDescription, 0},
    };
    for (const BuiltIn& builtIn : kFilters) {
        // A filter that was loaded under a built-in name stays as it is, so changes to it survive.
        // Running the method again on a complete list adds nothing and does not mark the set
        // dirty.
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

// Makes sure the store filter and the five built-in compression profiles exist, and that there is
// a default profile. The store filter is settled first, since the speed and fast profiles are
// built with it.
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
    // Pairs the store filter with the method that stores without compressing. It is built on every
    // call, but goes only into profiles that are created below.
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
        // A profile already listed under the name is left untouched, with its own level and
        // filters; the table describes only newly made ones.
        ZtPtr<ZtCompressProfile> profile = findCompressProfile(builtIn.name);
        if (!profile) {
            profile = ztCreateCompressProfile();
            if (!profile) throw ZtException(ZT_E_NO_OBJECT);
            profile->setName(builtIn.name);
            profile->setDescription(builtIn.description);
            ZtCompressMethod method;
            method.setMethod(ZT_COMPRESS_DEFLATE, builtIn.level, 0);
            profile->setCompressMethod(method);
            // With this filter the speed and fast profiles store files that match the store
            // filter, by default *.bz2, and do not compress them again.
            if (builtIn.store) profile->addFilter(storeCompress.get());
            addCompressProfile(profile.get());
            markDirty();
        }
        // Runs for found and new profiles alike, but only while no default is set. A default
        // chosen by the user or read from a document is therefore kept.
        if (!defaultCompressProfile_ && ZtString::compare(builtIn.name, L"{1520-normal}") == 0)
            defaultCompressProfile_ = profile;
    }
}

// ---- Lists ------------------------------------------------------------------------------------

void CommonOptionData::addFilter(ZtItemFilter* filter, u32 usage) {
    if (!filter) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The usage is stored in the record and not in the filter, so the same filter object may be
    // listed under several usages.
    ZtPtr<ItemFilterData> record = ItemFilterData::create(filter);
    record->setUsage(usage);
    filters_.push_back(record);
}

// Returns the first match in list order, or null, also for a null name. Name and usage must both
// agree, so the extraction filter is not found when the creation filter of the same name is asked
// for.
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

// The index counts within one usage, not over the whole list, and goes with getFilterCount. Out of
// range gives null, where getCompressProfile throws.
ZtPtr<ZtItemFilter> CommonOptionData::getFilter(u32 index, u32 usage) {
    for (const ZtPtr<ItemFilterData>& record : filters_) {
        // The index goes down only for records with the right usage, because && stops earlier for
        // the others. With usages A, B, A and index 1 for A, the first record takes it to 0, the
        // second is skipped and the third is returned.
        if (record->getUsage() == usage && index-- == 0)
            return ZtPtr<ZtItemFilter>(record->getFilter());
    }
    return nullptr;
}

// Looks for the very same object under the given usage; an equal name is not enough. A filter that
// is not listed is ignored without an error.
void CommonOptionData::removeFilter(ZtItemFilter* filter, u32 usage) {
    if (!filter) throw ZtException(ZT_E_BAD_ARGUMENT);
    for (auto it = filters_.begin(); it != filters_.end(); ++it) {
        if ((*it)->getUsage() != usage || (*it)->getFilter() != filter) continue;
        // Saving rewrites the elements of listed records and does not touch others. Without this
        // step the removed filter's element would stay in the kept document and come back on the
        // next load.
        if (ZtXMLElement* element = (*it)->getElement()) element->clear();
        // The erase invalidates the iterator, so the method must leave the loop at once.
        filters_.erase(it);
        return;
    }
}

void CommonOptionData::addCompressProfile(ZtCompressProfile* profile) {
    if (!profile) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Names are unique in this list: a second profile with a listed name is dropped silently and
    // the first one stays. Records read by loadXML are pushed directly and do not pass this test.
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
    // Callers are expected to stay below getCompressProfileCount; anything else throws a bad
    // argument.
    if (index >= compressProfiles_.size()) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<ZtCompressProfile>(compressProfiles_[index]->getProfile());
}

void CommonOptionData::removeCompressProfile(ZtCompressProfile* profile) {
    if (!profile) throw ZtException(ZT_E_BAD_ARGUMENT);
    for (auto it = compressProfiles_.begin(); it != compressProfiles_.end(); ++it) {
        // Compared by object, as in removeFilter, so a different profile with the same name is not
        // removed.
        if ((*it)->getProfile() != profile) continue;
        if (ZtXMLElement* element = (*it)->getElement()) element->clear();
        compressProfiles_.erase(it);
        return;
    }
}

ZtPtr<ZtCompressProfile> CommonOptionData::getDefaultCompressProfile() {
    return defaultCompressProfile_;
}

// The profile is neither added to the list nor looked up there, and null is accepted. Saving
// writes just its name as the default, so a profile that is not listed will not be found by that
// name on loading.
void CommonOptionData::setDefaultCompressProfile(ZtCompressProfile* profile) {
    defaultCompressProfile_ = profile;
}

// ---- The rows ---------------------------------------------------------------------------------

const Common::NumberRow Common::kNumberRows[] = {
    // The create profile.
    {ZT_OPT_COMPATIBLE,
     Kind::Switch,
     createBit<ZT_CREATE_COMPATIBLE>,
     setCreateBit<ZT_CREATE_COMPATIBLE>,
     {0, 0}},
    {ZT_OPT_ADD_ALL,
     Kind::Switch,
     createBit<ZT_CREATE_ADD_ALL>,
     setCreateBit<ZT_CREATE_ADD_ALL>,
     {0, 1}},
    {ZT_OPT_CREATE_BIT2, Kind::Switch, createBit<0x0004>, setCreateBit<0x0004>, {1, 1}},
    {ZT_OPT_UTF8_NAMES,
     Kind::Switch,
     createBit<ZT_CREATE_UTF8_NAMES>,
     setCreateBit<ZT_CREATE_UTF8_NAMES>,
     {1, 1}},
    {ZT_OPT_EXTRA_ATTRIBUTES,
     Kind::Switch,
     createBit<ZT_CREATE_EXTRA_ATTRIBUTES>,
     setCreateBit<ZT_CREATE_EXTRA_ATTRIBUTES>,
     {1, 1}},
    {ZT_OPT_CREATE_BIT5, Kind::Switch, createBit<0x0020>, setCreateBit<0x0020>, {0, 0}},
    {ZT_OPT_ENCRYPT_CENTRAL,
     Kind::Switch,
     createBit<ZT_CREATE_ENCRYPT_CENTRAL>,
     [](Common& s, u64 on) {
         setCreateBit<ZT_CREATE_ENCRYPT_CENTRAL>(s, on);
         // Switching off changes this bit alone; the method and the compatibility setting that
         // switching on may have changed are not restored.
         if (on == 0) return;
         // An encrypted central directory needs strong encryption and no compatibility mode.
         if (s.encryptProfile_.getMethod() < 2) s.encryptProfile_.setMethod(kAES256);
         // Goes through setInt32 and not through the bit setter, so the change is handled like a
         // caller's own and marks the set dirty.
         s.setInt32(ZT_OPT_COMPATIBLE, 0);
     },
     {0, 0}},
    {ZT_OPT_CREATE_BIT7, Kind::Switch, createBit<0x0080>, setCreateBit<0x0080>, {0, 0}},
    {ZT_OPT_DELETE_SOURCES,
     Kind::Switch,
     createBit<ZT_CREATE_DELETE_SOURCES>,
     setCreateBit<ZT_CREATE_DELETE_SOURCES>,
     {0, 0}},
    {ZT_OPT_ADD_MODE,
     Kind::Value,
     field<createOf, &CreateProfileData::getMode>,
     setField<createOf, &CreateProfileData::setMode>,
     {0, 0}},
    {ZT_OPT_ARCHIVE_DATE,
     Kind::Value,
     field<createOf, &CreateProfileData::getArchiveDate>,
     setField<createOf, &CreateProfileData::setArchiveDate>,
     {0, 0}},
    {ZT_OPT_CREATE_ATTRIBUTE_ADD,
     Kind::Value,
     field<createOf, &CreateProfileData::getAttributeAdd>,
     setField<createOf, &CreateProfileData::setAttributeAdd>,
     {0, 0}},
    {ZT_OPT_CREATE_ATTRIBUTE_MASK,
     Kind::Value,
     field<createOf, &CreateProfileData::getAttributeMask>,
     setField<createOf, &CreateProfileData::setAttributeMask>,
     {0xFFFFFFFF, 0xFFFFFFFF}},
    {ZT_OPT_DISK_FORMAT,
     Kind::Value,
     field<createOf, &CreateProfileData::getDiskFormat>,
     setField<createOf, &CreateProfileData::setDiskFormat>,
     {0, 0}},
    {ZT_OPT_CREATE_EOL,
     Kind::Value,
     field<createOf, &CreateProfileData::getEOL>,
     setField<createOf, &CreateProfileData::setEOL>,
     {0, 0}},
    // The link flags as 0x400 and 0x800; other bits of the value are ignored.
    {ZT_OPT_CREATE_LINKS,
     Kind::Value,
     [](Common& s) -> u64 {
         const u32 flags = createOf(s).getFlags();
         // The public bits differ from the flag bits in the record, so they are translated: both
         // link flags set give 0xC00.
         return ((flags & ZT_CREATE_FOLLOW_LINKS) ? 0x400 : 0) |
                ((flags & ZT_CREATE_HARD_LINKS) ? 0x800 : 0);
     },
     [](Common& s, u64 value) {
         // The first bit is changed in a local copy that the next line builds on. Reading the
         // record's flags again there would lose this change, as nothing has been written back
         // yet.
         const u32 flags = withBit(createOf(s).getFlags(), ZT_CREATE_FOLLOW_LINKS, value & 0x400);
         createOf(s).setFlags(withBit(flags, ZT_CREATE_HARD_LINKS, value & 0x800));
     },
     {0, 0}},
    {ZT_OPT_NAME_CONVERT,
     Kind::Value,
     field<createOf, &CreateProfileData::getNameConvert>,
     setField<createOf, &CreateProfileData::setNameConvert>,
     {0, 0}},
    {ZT_OPT_CREATE_OVERWRITE,
     Kind::Value,
     field<createOf, &CreateProfileData::getOverwrite>,
     setField<createOf, &CreateProfileData::setOverwrite>,
     {3, 4}},
    {ZT_OPT_PATH_STORAGE,
     Kind::Value,
     field<createOf, &CreateProfileData::getPathStorage>,
     setField<createOf, &CreateProfileData::setPathStorage>,
     {0, 1}},
    {ZT_OPT_SEGMENT_SIZE,
     Kind::WideValue,
     field<createOf, &CreateProfileData::getSegmentSize>,
     setField<createOf, &CreateProfileData::setSegmentSize>,
     {CreateProfileData::kNoSegmentSize, CreateProfileData::kNoSegmentSize}},
    {ZT_OPT_ADD_FILE_FLAGS,
     Kind::Derived,
     field<createOf, &CreateProfileData::getAddFileFlags>,
     nullptr,
     {0, 0}},
    {ZT_OPT_CREATE_ALT_STREAMS,
     Kind::QuietSwitch,
     field<createOf, &CreateProfileData::getAltStreams>,
     setField<createOf, &CreateProfileData::setAltStreams>,
     {0, 0}},
    {ZT_OPT_OPEN_WRITE,
     Kind::Value,
     field<createOf, &CreateProfileData::getOpenWrite>,
     [](Common& s, u64 value) { createOf(s).setOpenWrite(value & 0x3); },
     {0, 0}},
    {ZT_OPT_ENCRYPT,
     Kind::EncryptSwitch,
     createBit<ZT_CREATE_ENCRYPT>,
     // Marks the options of both encryption profiles; the create profile's encryption switch
     // changes only through setStatus and loading.
     [](Common& s, u64 on) {
         // The two calls keep the X.509 and OpenPGP options in step, so it does not matter which
         // of the two profiles is used later.
         setEncryptOption<ZT_CREATE_ENCRYPT>(s, on);
         setPgpOption<ZT_CREATE_ENCRYPT>(s, on);
     },
     {0, 0}},
    {ZT_OPT_SIGN,
     Kind::SignSwitch,
     createBit<ZT_CREATE_SIGN>,
     setCreateBit<ZT_CREATE_SIGN>,
     {0, 0}},
    {ZT_OPT_CREATE_BIT16, Kind::Bit, createBit<0x10000>, setCreateBit<0x10000>, {0, 0}},
    {ZT_OPT_DELETE_IF_ENCRYPTED,
     Kind::Switch,
     createBit<ZT_CREATE_DELETE_IF_ENCRYPTED>,
     setCreateBit<ZT_CREATE_DELETE_IF_ENCRYPTED>,
     {0, 0}},
    {ZT_OPT_PGP_ARMOUR, Kind::Bit, createBit<kCreateArmour>, setCreateBit<kCreateArmour>, {0, 0}},
    {ZT_OPT_ARCHIVE_EACH_OVERWRITE,
     Kind::Value,
     field<createOf, &CreateProfileData::getArchiveEachOverwrite>,
     setField<createOf, &CreateProfileData::setArchiveEachOverwrite>,
     {6, 6}},

    // The X.509 encryption profile.
    {ZT_OPT_ENCRYPT_METHOD,
     Kind::EncryptionMethod,
     field<x509Encrypt, &EncryptProfileData::getMethod>,
     setField<x509Encrypt, &EncryptProfileData::setMethod>,
     {ZT_ENCRYPT_TRADITIONAL, ZT_ENCRYPT_TRADITIONAL}},
    {ZT_OPT_ENCRYPT_KEY_LENGTH,
     Kind::EncryptionValue,
     field<x509Encrypt, &EncryptProfileData::getKeyLength>,
     setField<x509Encrypt, &EncryptProfileData::setKeyLength>,
     {0, 0}},
    {ZT_OPT_ENCRYPT_OPTIONS,
     Kind::EncryptionWord,
     field<x509Encrypt, &EncryptProfileData::getOptions>,
     setField<x509Encrypt, &EncryptProfileData::setOptions>,
     {0x4100, 0x4100}},
    {ZT_OPT_ENCRYPT_WITH_PASSPHRASE,
     Kind::Switch,
     encryptOption<ZT_ENCRYPT_OPT_PASSPHRASE>,
     setEncryptOption<ZT_ENCRYPT_OPT_PASSPHRASE>,
     {1, 1}},
    {ZT_OPT_ENCRYPT_TO_RECIPIENTS,
     Kind::StrongBit,
     encryptOption<ZT_ENCRYPT_OPT_RECIPIENTS>,
     setEncryptOption<ZT_ENCRYPT_OPT_RECIPIENTS>,
     {0, 1}},
    {ZT_OPT_SMART_CARD,
     Kind::Switch,
     encryptOption<ZT_ENCRYPT_OPT_SMART_CARD>,
     setEncryptOption<ZT_ENCRYPT_OPT_SMART_CARD>,
     {1, 1}},
    {ZT_OPT_WIN2K,
     Kind::Switch,
     encryptOption<ZT_ENCRYPT_OPT_WIN2K>,
     setEncryptOption<ZT_ENCRYPT_OPT_WIN2K>,
     {1, 1}},
    {ZT_OPT_ENCRYPT_STRICT, Kind::Switch, encryptFlag<0x1>, setEncryptFlag<0x1>, {0, 0}},
    {ZT_OPT_ENCRYPT_REVOCATION, Kind::Switch, encryptFlag<0x2>, setEncryptFlag<0x2>, {0, 0}},
    {ZT_OPT_MIN_PASSWORD_LENGTH,
     Kind::Value,
     field<x509Encrypt, &EncryptProfileData::getMinLength>,
     setPasswordLength<&EncryptProfileData::setMinLength, 8>,
     {8, 8}},
    {ZT_OPT_MAX_PASSWORD_LENGTH,
     Kind::Value,
     field<x509Encrypt, &EncryptProfileData::getMaxLength>,
     setPasswordLength<&EncryptProfileData::setMaxLength, 250>,
     {250, 250}},
    {ZT_OPT_MIN_PASSWORD_UPPER, Kind::Value, rule<0>, setRule<0>, {0, 0}},
    {ZT_OPT_MIN_PASSWORD_LOWER, Kind::Value, rule<1>, setRule<1>, {0, 0}},
    {ZT_OPT_MIN_PASSWORD_DIGITS, Kind::Value, rule<2>, setRule<2>, {0, 0}},
    {ZT_OPT_MIN_PASSWORD_SYMBOLS, Kind::Value, rule<3>, setRule<3>, {0, 0}},
    {ZT_OPT_PASSWORD_UPPER_RULE, Kind::Value, rule<4>, setRule<4>, {0, 0}},
    {ZT_OPT_PASSWORD_LOWER_RULE, Kind::Value, rule<5>, setRule<5>, {0, 0}},
    {ZT_OPT_PASSWORD_DIGIT_RULE, Kind::Value, rule<6>, setRule<6>, {0, 0}},
    {ZT_OPT_PASSWORD_SYMBOL_RULE, Kind::Value, rule<7>, setRule<7>, {0, 0}},
    {ZT_OPT_MAX_PASSWORD_REPEAT, Kind::Value, rule<8>, setRule<8>, {0, 0}},
    {ZT_OPT_ENFORCE_PASSWORD,
     Kind::SilentSwitch,
     field<x509Encrypt, &EncryptProfileData::getEnforcePassword>,
     setField<x509Encrypt, &EncryptProfileData::setEnforcePassword>,
     {1, 1}},
    {ZT_OPT_ENCRYPT_STRICT_FLAGS,
     Kind::Value,
     field<x509Encrypt, &EncryptProfileData::getStrictFlags>,
     setField<x509Encrypt, &EncryptProfileData::setStrictFlags>,
     {0xFF, 0xFF}},
    {ZT_OPT_CRL_FLAGS,
     Kind::Value,
     field<x509Encrypt, &EncryptProfileData::getCrlFlags>,
     setField<x509Encrypt, &EncryptProfileData::setCrlFlags>,
     {2, 2}},

    // The X.509 signing profile.
    {ZT_OPT_SIGN_METHODS,
     Kind::SigningValue,
     field<x509Sign, &SignProfileData::getMethods>,
     setField<x509Sign, &SignProfileData::setMethods>,
     {kDefaultSignMethods, kDefaultSignMethods}},
    {ZT_OPT_SIGN_HASH,
     Kind::Value,
     field<x509Sign, &SignProfileData::getHash>,
     setField<x509Sign, &SignProfileData::setHash>,
     {kSHA1, kSHA1}},
    {ZT_OPT_SIGN_STRICT, Kind::Switch, signFlag<0x1>, setSignFlag<0x1>, {0, 0}},
    {ZT_OPT_SIGN_REVOCATION, Kind::Switch, signFlag<0x2>, setSignFlag<0x2>, {0, 0}},
    {ZT_OPT_SIGN_STRICT_FLAGS,
     Kind::Value,
     field<x509Sign, &SignProfileData::getStrictFlags>,
     setField<x509Sign, &SignProfileData::setStrictFlags>,
     {0xFF, 0xFF}},

    // The extraction profile.
    {ZT_OPT_EXTRACT_FULL_STATUS,
     Kind::Switch,
     extractBit<ZT_EXTRACT_FULL_STATUS>,
     setExtractBit<ZT_EXTRACT_FULL_STATUS>,
     {1, 1}},
    {ZT_OPT_EXTRACT_LOWER_CASE,
     Kind::Flag,
     caseConversion<ZT_EXTRACT_LOWER_CASE, ZT_EXTRACT_UPPER_CASE>,
     setCaseConversion<ZT_EXTRACT_LOWER_CASE, ZT_EXTRACT_UPPER_CASE>,
     {0, 0}},
    {ZT_OPT_EXTRACT_UPPER_CASE,
     Kind::Flag,
     caseConversion<ZT_EXTRACT_UPPER_CASE, ZT_EXTRACT_LOWER_CASE>,
     setCaseConversion<ZT_EXTRACT_UPPER_CASE, ZT_EXTRACT_LOWER_CASE>,
     {0, 0}},
    {ZT_OPT_EXTRACT_BIT3,
     Kind::Switch,
     extractBit<ZT_EXTRACT_FILE_FLAG_2>,
     setExtractBit<ZT_EXTRACT_FILE_FLAG_2>,
     {0, 0}},
    {ZT_OPT_EXTRACT_REVOCATION, Kind::Switch, extractBit<0x0040>, setExtractBit<0x0040>, {0, 0}},
    {ZT_OPT_EXTRACT_MODE,
     Kind::Value,
     field<extractOf, &ExtractProfileData::getMode>,
     setField<extractOf, &ExtractProfileData::setMode>,
     {0, 0}},
    {ZT_OPT_EXTRACT_ATTRIBUTE_ADD,
     Kind::Value,
     field<extractOf, &ExtractProfileData::getAttributeAdd>,
     setField<extractOf, &ExtractProfileData::setAttributeAdd>,
     {0, 0}},
    {ZT_OPT_EXTRACT_ATTRIBUTE_MASK,
     Kind::Value,
     field<extractOf, &ExtractProfileData::getAttributeMask>,
     setField<extractOf, &ExtractProfileData::setAttributeMask>,
     {0xF1FFFFFF, 0xF1FFFFFF}},
    {ZT_OPT_EXTRACT_EOL,
     Kind::Value,
     field<extractOf, &ExtractProfileData::getEOL>,
     setField<extractOf, &ExtractProfileData::setEOL>,
     {0, 0}},
    // The owner and group bits as 0x1 and 0x2.
    {ZT_OPT_RESTORE_OWNERSHIP,
     Kind::Value,
     [](Common& s) -> u64 {
         const u32 flags = extractOf(s).getFlags();
         // The translation works as for the link flags: 0x3 means that owner and group are both
         // restored, and 0 neither.
         return ((flags & ZT_EXTRACT_RESTORE_OWNER) ? 0x1 : 0) |
                ((flags & ZT_EXTRACT_RESTORE_GROUP) ? 0x2 : 0);
     },
     [](Common& s, u64 value) {
         // As with the link flags, both bits go into one local word that is written once. Bits of
         // the value above 0x2 are ignored.
         const u32 flags = withBit(extractOf(s).getFlags(), ZT_EXTRACT_RESTORE_OWNER, value & 0x1);
         extractOf(s).setFlags(withBit(flags, ZT_EXTRACT_RESTORE_GROUP, value & 0x2));
     },
     {0, 0}},
    {ZT_OPT_EXTRACT_OVERWRITE,
     Kind::Value,
     field<extractOf, &ExtractProfileData::getOverwrite>,
     setField<extractOf, &ExtractProfileData::setOverwrite>,
     {4, 4}},
    {ZT_OPT_TIME_MASK,
     Kind::Value,
     field<extractOf, &ExtractProfileData::getTimeMask>,
     setField<extractOf, &ExtractProfileData::setTimeMask>,
     {7, 7}},
    {ZT_OPT_EXTRACT_FILE_FLAGS,
     Kind::Derived,
     field<extractOf, &ExtractProfileData::getExtractFileFlags>,
     nullptr,
     {0, 0}},
    {ZT_OPT_EXTRACT_ALT_STREAMS,
     Kind::Value,
     field<extractOf, &ExtractProfileData::getAltStreams>,
     [](Common& s, u64 value) { extractOf(s).setAltStreams(value & 0x3); },
     {1, 1}},
    {ZT_OPT_EXTENDED_ATTRIBUTES,
     Kind::Switch,
     field<extractOf, &ExtractProfileData::getExtendedAttributes>,
     setField<extractOf, &ExtractProfileData::setExtendedAttributes>,
     {1, 1}},
    {ZT_OPT_EXTRACT_BIT9, Kind::Bit, extractBit<0x0200>, setExtractBit<0x0200>, {0, 0}},
    {ZT_OPT_EXTRACT_OWN_NAMES,
     Kind::FixedBit,
     extractBit<ZT_EXTRACT_OWN_NAMES>,
     setExtractBit<ZT_EXTRACT_OWN_NAMES>,
     {0, 0}},

    // The OpenPGP encryption and signing profiles.
    {ZT_OPT_PGP_ENCRYPT_METHOD,
     Kind::PgpEncryptionMethod,
     field<pgpEncrypt, &EncryptProfileData::getMethod>,
     // OpenPGP has no traditional encryption.
     [](Common& s, u64 value) {
         // The replacement happens on writing, so a later read reports AES-256 and not the
         // traditional method that was passed in.
         pgpEncrypt(s).setMethod(value == ZT_ENCRYPT_TRADITIONAL ? kAES256
                                                                 : static_cast<u32>(value));
     },
     {kAES256, kAES256}},
    {ZT_OPT_PGP_KEY_LENGTH,
     Kind::EncryptionValue,
     field<pgpEncrypt, &EncryptProfileData::getKeyLength>,
     setField<pgpEncrypt, &EncryptProfileData::setKeyLength>,
     {0, 0}},
    {ZT_OPT_PGP_ENCRYPT_OPTIONS,
     Kind::PgpEncryptionWord,
     field<pgpEncrypt, &EncryptProfileData::getOptions>,
     [](Common& s, u64 value) { pgpEncrypt(s).setOptions(value & 0xFF); },
     {0x4100, 0x4100}},
    {ZT_OPT_PGP_ENCRYPT_WITH_PASSPHRASE,
     Kind::Switch,
     pgpOption<ZT_ENCRYPT_OPT_PASSPHRASE>,
     setPgpOption<ZT_ENCRYPT_OPT_PASSPHRASE>,
     {1, 1}},
    {ZT_OPT_PGP_ENCRYPT_TO_RECIPIENTS,
     Kind::StrongBit,
     pgpOption<ZT_ENCRYPT_OPT_RECIPIENTS>,
     setPgpOption<ZT_ENCRYPT_OPT_RECIPIENTS>,
     {0, 1}},
    {ZT_OPT_PGP_SIGN_HASH,
     Kind::SigningValue,
     field<pgpSign, &SignProfileData::getHash>,
     setField<pgpSign, &SignProfileData::setHash>,
     {kSHA1, kSHA1}},

    // The set's own settings.
    {ZT_OPT_FIPS_MODE,
     Kind::FipsMode,
     [](Common& s) -> u64 { return s.fipsMode_; },
     [](Common& s, u64 value) { s.setFIPSMode(value); },
     {0, 0}},
    {ZT_OPT_FIPS_MODE_ALIAS,
     Kind::FipsMode,
     [](Common& s) -> u64 { return s.fipsMode_; },
     [](Common& s, u64 value) { s.setFIPSMode(value); },
     {0, 0}},
    {ZT_OPT_ENCRYPT_FIPS_READY,
     Kind::FixedBit,
     [](Common& s) -> u64 { return s.verifyEncryptFIPS() ? 1 : 0; },
     nullptr,
     {0, 0}},
    {ZT_OPT_SIGN_FIPS_READY,
     Kind::FixedBit,
     [](Common& s) -> u64 { return s.verifySignatureFIPS() ? 1 : 0; },
     nullptr,
     {0, 0}},
};

// Text rows have no default column: for a text, being empty is the default. The getters return
// stored strings by reference and the setters receive a text that is never null, because setString
// and resetText see to that.
const Common::TextRow Common::kTextRows[] = {
    {ZT_OPT_TIMESTAMP_URL, Kind::Text, textField<x509Sign, &SignProfileData::getTimestampURL>,
     setTextField<x509Sign, &SignProfileData::setTimestampURL>},
    {ZT_OPT_ENCRYPT_PERSONAL_ISSUER, Kind::Text,
     textField<x509Encrypt, &EncryptProfileData::getPersonalIssuer>,
     setTextField<x509Encrypt, &EncryptProfileData::setPersonalIssuer>},
    {ZT_OPT_ENCRYPT_PERSONAL_SUBJECT, Kind::Text,
     textField<x509Encrypt, &EncryptProfileData::getPersonalSubject>,
     setTextField<x509Encrypt, &EncryptProfileData::setPersonalSubject>},
    {ZT_OPT_SIGN_PERSONAL_ISSUER, Kind::Text,
     textField<x509Sign, &SignProfileData::getPersonalIssuer>,
     setTextField<x509Sign, &SignProfileData::setPersonalIssuer>},
    {ZT_OPT_SIGN_PERSONAL_SUBJECT, Kind::Text,
     textField<x509Sign, &SignProfileData::getPersonalSubject>,
     setTextField<x509Sign, &SignProfileData::setPersonalSubject>},
    {ZT_OPT_GROUP_FILE, Kind::Text, [](Common& s) -> const ZtString& { return s.groupFile_; },
     [](Common& s, const wchar_t* value) { s.groupFile_ = value; }},
    {ZT_OPT_FREE_STRING, Kind::FreeText, [](Common& s) -> const ZtString& { return s.freeString_; },
     [](Common& s, const wchar_t* value) { s.freeString_ = value; }},
};

// The three functions of a row are get, set and fallback. A row without get cannot be read and a
// row without set cannot be written; such calls come back as not handled. A fallback is needed for
// the kinds that are compared with it in getObject, which call it without a test.
const Common::ObjectRow Common::kObjectRows[] = {
    // The create profile.
    {ZT_OPT_COMPRESS_PROFILE, Kind::CompressProfile,
     [](Common& s, Scratch& kept) { return kept.hold(s.createProfile_.getCompressProfile()); },
     [](Common& s, void* value) {
         // The cast from void* does no pointer adjustment. The caller must pass a pointer that was
         // a ZtCompressProfile* when it became void*; a pointer to a derived class with several
         // bases could land on the wrong part.
         s.createProfile_.setCompressProfile(static_cast<ZtCompressProfile*>(value));
     },
     [](Common& s) -> void* { return s.defaultCompressProfile_.get(); }},
    {ZT_OPT_TEXT_FILTER, Kind::BuiltInFilter,
     [](Common& s, Scratch& kept) { return kept.hold(s.createProfile_.getTextFilter()); },
     [](Common& s, void* value) {
         s.createProfile_.setTextFilter(static_cast<ZtItemFilter*>(value));
     },
     [](Common& s) -> void* { return s.findFilter(kAsciiFilterName, ZT_FILTER_USAGE_TEXT).get(); }},
    {ZT_OPT_BINARY_FILTER, Kind::BuiltInFilter,
     [](Common& s, Scratch& kept) { return kept.hold(s.createProfile_.getBinaryFilter()); },
     [](Common& s, void* value) {
         s.createProfile_.setBinaryFilter(static_cast<ZtItemFilter*>(value));
     },
     [](Common& s) -> void* {
         return s.findFilter(kBinaryFilterName, ZT_FILTER_USAGE_BINARY).get();
     }},
    {ZT_OPT_CREATE_SELECT_FILTER, Kind::BuiltInSelection,
     [](Common& s, Scratch& kept) { return kept.hold(s.createProfile_.getSelectFilter()); },
     [](Common& s, void* value) {
         s.createProfile_.setSelectFilter(static_cast<ZtItemFilter*>(value));
     },
     [](Common& s) -> void* {
         return s.findFilter(kStandardFilterName, ZT_FILTER_USAGE_CREATE).get();
     }},
    {ZT_OPT_ADD_FILE_FILTER, Kind::DerivedObject,
     [](Common& s, Scratch& kept) { return kept.hold(s.createProfile_.getAddFileFilter()); },
     nullptr, nullptr},

    // The encryption and signing profiles.
    {ZT_OPT_RECIPIENT, Kind::Held,
     [](Common& s, Scratch& kept) {
         // Reading may look the certificate up through the session and the search, so it can cost
         // more than a field access and can give null.
         return kept.hold(s.encryptProfile_.getRecipient(s.session_.get(), s.search_.get()));
     },
     [](Common& s, void* value) {
         s.encryptProfile_.setRecipient(s.session_.get(), static_cast<ZtCertificate*>(value));
     },
     nullptr},
    {ZT_OPT_PASSPHRASE, Kind::Held,
     [](Common& s, Scratch& kept) { return kept.holdPassphrase(s.encryptProfile_, false); },
     [](Common& s, void* value) {
         // A null object clears the passphrase: the profile then gets a null pointer with length
         // 0. This is also how resetObject returns it to the default.
         auto* buffer = static_cast<ZtBuffer*>(value);
         s.encryptProfile_.setPassphrase(buffer ? buffer->bytes() : nullptr,
                                         buffer ? buffer->getLength() : 0);
     },
     nullptr},
    {ZT_OPT_KEY_PASSPHRASE, Kind::Held,
     [](Common& s, Scratch& kept) { return kept.holdPassphrase(s.encryptProfile_, true); },
     [](Common& s, void* value) {
         auto* buffer = static_cast<ZtBuffer*>(value);
         s.encryptProfile_.setKeyPassphrase(buffer ? buffer->bytes() : nullptr,
                                            buffer ? buffer->getLength() : 0);
     },
     nullptr},
    {ZT_OPT_SIGNER, Kind::Held,
     [](Common& s, Scratch& kept) {
         return kept.hold(s.signProfile_.getCertificate(s.session_.get(), s.search_.get()));
     },
     [](Common& s, void* value) {
         s.signProfile_.setCertificate(s.session_.get(), static_cast<ZtCertificate*>(value));
     },
     nullptr},
    {ZT_OPT_PGP_RECIPIENT, Kind::Held,
     [](Common& s, Scratch& kept) {
         return kept.hold(s.encryptPgpProfile_.getRecipient(s.session_.get(), s.search_.get()));
     },
     [](Common& s, void* value) {
         s.encryptPgpProfile_.setRecipient(s.session_.get(), static_cast<ZtCertificate*>(value));
     },
     nullptr},
    {ZT_OPT_PGP_SIGNER, Kind::Held,
     [](Common& s, Scratch& kept) {
         return kept.hold(s.signPgpProfile_.getCertificate(s.session_.get(), s.search_.get()));
     },
     [](Common& s, void* value) {
         s.signPgpProfile_.setCertificate(s.session_.get(), static_cast<ZtCertificate*>(value));
     },
     nullptr},

    // The extraction profile.
    {ZT_OPT_EXTRACT_SELECT_FILTER, Kind::OptionalFilter,
     [](Common& s, Scratch& kept) { return kept.hold(s.extractProfile_.getSelectFilter()); },
     [](Common& s, void* value) {
         s.extractProfile_.setSelectFilter(static_cast<ZtItemFilter*>(value));
     },
     // A command-line set selects with the built-in filter, a desktop set with none.
     [](Common& s) -> void* {
         if (s.optionType_ != ZT_OPTION_TYPE_CLI) return nullptr;
         return s.findFilter(kAdvancedFilterName, ZT_FILTER_USAGE_EXTRACT).get();
     }},
    {ZT_OPT_EXTRACT_FILE_FILTER, Kind::DerivedObject,
     [](Common& s, Scratch& kept) { return kept.hold(s.extractProfile_.getExtractFileFilter()); },
     nullptr, nullptr},

    // The set's own objects.
    {ZT_OPT_SESSION, Kind::Session, nullptr,
     [](Common& s, void* value) {
         auto* session = static_cast<ZtSession*>(value);
         // Setting the same session again is no change and must not throw away the personal store
         // that is already open. A null session does not get here, as setObject stops it.
         if (session == s.session_.get()) return;
         s.session_ = session;
         // The personal store belongs to the old session.
         s.personalStore_.reset();
     },
     nullptr},
    {ZT_OPT_CERT_CONFIG, Kind::DerivedObject,
     [](Common& s, Scratch& kept) { return kept.hold(s.certConfig_.get()); }, nullptr, nullptr},
};

// The spans point at static tables, so rows found through them stay valid for the life of the
// program and may be kept by pointer.
std::span<const Common::NumberRow> Common::numberRows() { return kNumberRows; }
std::span<const Common::TextRow> Common::textRows() { return kTextRows; }
std::span<const Common::ObjectRow> Common::objectRows() { return kObjectRows; }

// The first column is for the command line, the second for any other type. For the overwrite
// setting of creation, {3, 4}, a command-line set has the default 3 and a desktop set 4.
u64 CommonOptionData::defaultOf(const NumberRow& row) const noexcept {
    return row.defaults[optionType_ == ZT_OPTION_TYPE_CLI ? 0 : 1];
}

void CommonOptionData::setFIPSMode(u64 value) {
    // Cut to 16 bits before the test, so that the mode tested and the mode stored are the same.
    // The value 0x10001 becomes 1 and adjusts the algorithms; 2 is stored without adjusting
    // anything.
    const u16 mode = static_cast<u16>(value);
    // The mode actually stored decides: a value whose low 16 bits are 1 switches FIPS on.
    if (mode == 1) enableFIPS();
    // Stored even if enableFIPS found no permitted algorithm; in that case encryption or signing
    // has been switched off instead.
    fipsMode_ = mode;
}

// ---- Numbers ----------------------------------------------------------------------------------

u32 CommonOptionData::numberStatus(const NumberRow& row, u64 value) const {
    // Turns a value into the status word. The kinds differ in what they report: some compare with
    // the default, some say whether the value is on, and the encryption and signing kinds speak of
    // the create profile's switch.
    const u64 fallback = defaultOf(row);
    switch (row.kind) {
        case Kind::Switch:
        case Kind::Flag:
        case Kind::EncryptSwitch:
        case Kind::SignSwitch: return ztOptionSwitchStatus(value != 0, fallback != 0);
        case Kind::QuietSwitch:
        case Kind::Value:
        case Kind::WideValue:
        case Kind::FipsMode: return value == fallback ? ZT_OPTION_DEFAULT : 0;
        case Kind::Bit:
        case Kind::FixedBit:
        case Kind::StrongBit: return value != 0 ? ZT_OPTION_ON : 0;
        case Kind::EncryptionMethod:
        case Kind::PgpEncryptionMethod:
        case Kind::EncryptionValue:
        case Kind::EncryptionWord:
        // The value plays no part here. The method, key length and options report whether
        // encryption is switched on in the create profile, so their status changes without their
        // own value changing.
        case Kind::PgpEncryptionWord: return encryptionOn() ? ZT_OPTION_ON : 0;
        case Kind::SigningValue:
            // The two bits are independent: the default hash with signing on gives both, another
            // hash with signing off gives 0.
            return (value == fallback ? ZT_OPTION_DEFAULT : 0) | (signingOn() ? ZT_OPTION_ON : 0);
        default: return 0;  // SilentSwitch, Derived
    }
}

u32 CommonOptionData::getInt32(u32 id, u32* value) {
    const NumberRow* row = ztFindOptionRow(numberRows(), id);
    // A wide value is refused here and not cut to 32 bits, so a large segment size cannot come
    // back as a wrong small number. getInt64 is the call for it.
    if (!row || !row->get || row->kind == Kind::WideValue) return ZT_OPTION_NOT_HANDLED;
    const u64 number = row->get(*this);
    // The value pointer may be null when the caller wants only the status.
    if (value) *value = static_cast<u32>(number);
    return numberStatus(*row, number);
}

u32 CommonOptionData::setInt32(u32 id, u32 value) {
    const NumberRow* row = ztFindOptionRow(numberRows(), id);
    // Rows without a setter are computed values, such as the FIPS readiness checks, and are
    // reported as not handled.
    if (!row || !row->set || row->kind == Kind::WideValue) return ZT_OPTION_NOT_HANDLED;
    row->set(*this, value);
    // The set becomes dirty on each handled call, even if the new value equals the old one or the
    // setter adjusted it.
    markDirty();
    return 0;
}

// Works for all numbers: wide rows are read directly, the rest go through getInt32 and are
// widened. If the id is not handled, `value` is left untouched.
u32 CommonOptionData::getInt64(u32 id, u64* value) {
    const NumberRow* row = ztFindOptionRow(numberRows(), id);
    if (row && row->kind == Kind::WideValue) {
        const u64 number = row->get(*this);
        if (value) *value = number;
        return numberStatus(*row, number);
    }
    u32 narrow = 0;
    const u32 status = getInt32(id, &narrow);
    // Copied only when handled, since `narrow` would otherwise overwrite the caller's variable
    // with a meaningless 0.
    if (ztOptionIsHandled(status) && value) *value = narrow;
    return status;
}

u32 CommonOptionData::setInt64(u32 id, u64 value) {
    const NumberRow* row = ztFindOptionRow(numberRows(), id);
    if (row && row->kind == Kind::WideValue) {
        row->set(*this, value);
        markDirty();
        return 0;
    }
    // A value that needs more than 32 bits is refused for a narrow id. Cut down, 0x100000001 would
    // be stored as 1 and look like a success.
    if (value > 0xFFFFFFFFull) return ZT_OPTION_NOT_HANDLED;
    return setInt32(id, static_cast<u32>(value));
}

// ---- Texts ------------------------------------------------------------------------------------

u32 CommonOptionData::getString(u32 id, const wchar_t** value) {
    const TextRow* row = ztFindOptionRow(textRows(), id);
    if (!row) return ZT_OPTION_NOT_HANDLED;
    const ZtString& text = row->get(*this);
    // An empty text is reported as null together with the default status. Otherwise the pointer
    // leads into the set's own string and is good only until that text is changed or the set goes
    // away.
    if (value) *value = text.isEmpty() ? nullptr : text.c_str();
    if (text.isEmpty()) return ZT_OPTION_DEFAULT;
    // The free text reports on when it is filled; the other texts have no such bit and report 0.
    return row->kind == Kind::FreeText ? ZT_OPTION_ON : 0;
}

u32 CommonOptionData::setString(u32 id, const wchar_t* value) {
    const TextRow* row = ztFindOptionRow(textRows(), id);
    if (!row) return ZT_OPTION_NOT_HANDLED;
    // Copied first: `value` may be the set's own string.
    const ZtString text(value ? value : L"");
    // Null has become an empty text by now, so setting null and setting an empty string do the
    // same.
    row->set(*this, text.c_str());
    markDirty();
    return 0;
}

// ---- Objects ----------------------------------------------------------------------------------

void* CommonOptionData::Scratch::holdPassphrase(const EncryptProfileData& profile, bool key) {
    // Both branches fill the one buffer of this scratch, so a key passphrase replaces a passphrase
    // held before it.
    if (key)
        profile.getKeyPassphrase(passphrase);
    else
        profile.getPassphrase(passphrase);
    // An empty passphrase is reported as null, which lets getObject tell a held passphrase from
    // none. The buffer belongs to the scratch, not to the caller.
    return passphrase.getLength() != 0 ? static_cast<ZtBuffer*>(&passphrase) : nullptr;
}

// Returns an object that the calling thread's scratch keeps alive, so the caller need not release
// it but must use it, or take its own hold on it, before the same thread calls getObject again.
u32 CommonOptionData::getObject(u32 id, void** value) {
    std::lock_guard<std::recursive_mutex> lock(lookupMutex_);
    // One scratch for each thread: a call on another thread cannot release the object that this
    // thread is still using. The map itself is shared, which is one reason for the lock.
    Scratch& scratch = scratch_[std::this_thread::get_id()];
    // Runs before the id is looked up, so the earlier result is given up even when the new id is
    // unknown. It also keeps a passphrase from staying in the scratch longer than up to the next
    // call.
    scratch.passphrase.release();
    scratch.object.reset();
    const ObjectRow* row = ztFindOptionRow(objectRows(), id);
    if (!row || !row->get) return ZT_OPTION_NOT_HANDLED;
    void* object = row->get(*this, scratch);
    if (value) *value = object;
    switch (row->kind) {
        case Kind::CompressProfile:
        case Kind::BuiltInFilter:
        // Compares object identity, not content. A built-in filter that was edited still counts as
        // the default, while an equal copy of it does not.
        case Kind::BuiltInSelection: return object == row->fallback(*this) ? ZT_OPTION_DEFAULT : 0;
        case Kind::Held: return object ? ZT_OPTION_ON : ZT_OPTION_DEFAULT;
        default: return object ? ZT_OPTION_ON : 0;  // OptionalFilter, DerivedObject
    }
}

u32 CommonOptionData::setObject(u32 id, void* value) {
    std::lock_guard<std::recursive_mutex> lock(lookupMutex_);
    // Objects are looked up in their own table, so a number or text id is simply not handled here.
    const ObjectRow* row = ztFindOptionRow(objectRows(), id);
    if (!row || !row->set) return ZT_OPTION_NOT_HANDLED;
    // The set always has a compression profile and a session.
    if (!value && (row->kind == Kind::CompressProfile || row->kind == Kind::Session)) return 0;
    // The row's setter casts the pointer to the type that belongs to the id, without any check;
    // passing an object of another type is undefined behaviour.
    row->set(*this, value);
    markDirty();
    return 0;
}

// ---- setStatus --------------------------------------------------------------------------------

void CommonOptionData::switchEncryption(u32 set, u32 clear) {
    // Off is applied before on, so a call that names the bit in both `set` and `clear` leaves
    // encryption on. The work is done on a local copy and written once.
    u32 flags = createProfile_.getFlags();
    if (clear & ZT_OPTION_ON) flags &= ~ZT_CREATE_ENCRYPT;
    if (set & ZT_OPTION_ON) flags |= ZT_CREATE_ENCRYPT;
    createProfile_.setFlags(flags);
}

void CommonOptionData::switchSigning(u32 set, u32 clear) {
    // The same order as in switchEncryption: with the bit in both arguments, signing ends up on.
    u32 flags = createProfile_.getFlags();
    if (clear & ZT_OPTION_ON) flags &= ~ZT_CREATE_SIGN;
    if (set & ZT_OPTION_ON) flags |= ZT_CREATE_SIGN;
    createProfile_.setFlags(flags);
}

// Does the work of setStatus for a number. Here `set` and `clear` are commands and not a word to
// store: the default bit in `set` asks for the default, and the on bit in `set` or `clear`
// switches on or off. Kinds that have no use for a command ignore it and still count as handled.
u32 CommonOptionData::resetNumber(const NumberRow& row, u32 set, u32 clear) {
    const bool toDefault = set & ZT_OPTION_DEFAULT;
    const bool on = set & ZT_OPTION_ON;
    const bool off = clear & ZT_OPTION_ON;
    switch (row.kind) {
        case Kind::Switch:
        case Kind::QuietSwitch:
        case Kind::SilentSwitch:
        case Kind::StrongBit: {
            // Encrypting to recipients needs a product with strong encryption. Without it the
            // desktop default of 1 is replaced by 0, so that a reset does not switch on something
            // the product cannot do.
            u64 fallback = defaultOf(row);
            if (row.kind == Kind::StrongBit && !(productFlags_ & kProductStrongEncryption))
                fallback = 0;
            // The default first, then off, then on.
            if (toDefault) row.set(*this, fallback);
            // Later steps win. Asking for the default 1 together with off ends at 0, and asking
            // for off together with on ends at 1.
            if (off) row.set(*this, 0);
            if (on) row.set(*this, 1);
            return 0;
        }
        // These bits have no default to return to: the default command is accepted and changes
        // nothing.
        case Kind::Bit:
            if (off) row.set(*this, 0);
            if (on) row.set(*this, 1);
            return 0;
        case Kind::Flag:
        case Kind::Value:
        case Kind::WideValue:
            // On and off are ignored, because a plain value has no single number that would mean
            // on.
            if (toDefault) row.set(*this, defaultOf(row));
            return 0;
        case Kind::FipsMode:
            // The default means off and beats on when both are asked for. Off is applied last and
            // beats both, unlike the switches above, where on wins.
            if (toDefault) {
                fipsMode_ = 0;
            } else if (on) {
                fipsMode_ = 1;
                // Needed here because this branch does not go through setFIPSMode; with the mode
                // alone set, the present algorithms would stay unadjusted.
                enableFIPS();
            }
            // Switching off stores "off".
            if (off) fipsMode_ = 0;
            return 0;
        case Kind::EncryptSwitch: switchEncryption(set, clear); return 0;
        case Kind::SignSwitch: switchSigning(set, clear); return 0;
        case Kind::EncryptionMethod:
        case Kind::PgpEncryptionMethod:
            if (toDefault) {
                // The default for a method is more than one number, since it depends on the option
                // type and the product, so the profile resets its encryption settings itself.
                getEncryptProfile(row.kind == Kind::PgpEncryptionMethod)
                    .resetEncryption(optionType_, productFlags_);
            }
            // The on and off bits of a method act on the create profile's switch, matching what
            // numberStatus reports for it.
            switchEncryption(set, clear);
            return 0;
        case Kind::EncryptionValue: return 0;  // nothing but the dirty flag
        case Kind::EncryptionWord:
            // Adds the default bits and keeps those already set: 0x0002 becomes 0x4102. Options
            // the user chose are not lost by asking for the default.
            if (toDefault) row.set(*this, row.get(*this) | defaultOf(row));
            return 0;
        case Kind::PgpEncryptionWord: row.set(*this, row.get(*this) & 0xFF); return 0;
        case Kind::SigningValue:
            if (toDefault) row.set(*this, defaultOf(row));
            // As with the method, on and off belong to the signing switch in the create profile,
            // not to the value of this row.
            switchSigning(set, clear);
            return 0;
        default: return ZT_OPTION_NOT_HANDLED;  // FixedBit, Derived
    }
}

u32 CommonOptionData::resetText(const TextRow& row, u32 set) {
    // The free text is the one text kind that cannot be reset this way; it is emptied through
    // setString.
    if (row.kind != Kind::Text) return ZT_OPTION_NOT_HANDLED;
    if (set & ZT_OPTION_DEFAULT) row.set(*this, L"");
    return 0;
}

u32 CommonOptionData::resetObject(const ObjectRow& row, u32 set) {
    const bool toDefault = set & ZT_OPTION_DEFAULT;
    switch (row.kind) {
        case Kind::CompressProfile:
        case Kind::OptionalFilter:
        case Kind::Held:
            // Without a fallback the default is no object, so null goes to the setter, which
            // clears a held certificate or passphrase.
            if (toDefault) row.set(*this, row.fallback ? row.fallback(*this) : nullptr);
            return 0;
        case Kind::BuiltInFilter:
        case Kind::BuiltInSelection:
            if (!toDefault) return 0;
            // The built-in filter can be missing if it was removed from the list. Then the present
            // one stays, as these kinds should not be set to null by a reset.
            if (void* builtIn = row.fallback(*this)) {
                // The text and binary filters are also reset themselves, in place, so other
                // holders of the same object see it change. A selection filter is put back without
                // touching its content.
                if (row.kind == Kind::BuiltInFilter) static_cast<ZtItemFilter*>(builtIn)->reset();
                row.set(*this, builtIn);
            }
            return 0;
        default: return ZT_OPTION_NOT_HANDLED;  // DerivedObject, Session
    }
}

u32 CommonOptionData::setStatus(u32 id, u32 set, u32 clear) {
    // The lock must be recursive: resetting FIPS mode runs enableFIPS, which calls setStatus again
    // on the same thread.
    std::lock_guard<std::recursive_mutex> lock(lookupMutex_);
    u32 status = ZT_OPTION_NOT_HANDLED;
    // The tables are tried in turn and the first row found decides, so an id must not stand in
    // more than one of them.
    if (const NumberRow* row = ztFindOptionRow(numberRows(), id))
        status = resetNumber(*row, set, clear);
    else if (const TextRow* text = ztFindOptionRow(textRows(), id))
        status = resetText(*text, set);
    else if (const ObjectRow* object = ztFindOptionRow(objectRows(), id))
        status = resetObject(*object, set);
    if (!ztOptionIsHandled(status)) return status;
    // Judged by the command, not by its effect: asking for the default marks the set dirty even if
    // the value was at its default already. A call with neither bit changes no dirty flag.
    if ((set & (ZT_OPTION_DEFAULT | ZT_OPTION_ON)) || (clear & ZT_OPTION_ON)) markDirty();
    return 0;
}

// ---- FIPS mode --------------------------------------------------------------------------------

void CommonOptionData::enableFIPS() {
    // Compatibility mode does not go together with FIPS mode, so it is switched off first; loadXML
    // does the same for a loaded set.
    setInt32(ZT_OPT_COMPATIBLE, 0);

    u32 alg = encryptProfile_.getMethod();
    // Method 0 means that there is nothing to adjust, and encryption is left exactly as it is.
    if (alg != 0) {
        u32 length = encryptProfile_.getKeyLength();
        u32 options = encryptProfile_.getOptions();
        // The methods in this range are replaced as a whole by AES-256 with a 256-bit key. The low
        // byte of the options is rebuilt with just the passphrase bit and the high byte is kept,
        // so recipients chosen before are dropped.
        if (alg >= ZT_ENCRYPT_TRADITIONAL && alg <= ZT_ENCRYPT_AE2) {
            alg = kAES256;
            length = 256;
            options = (options & 0xFF00) | ZT_ENCRYPT_OPT_PASSPHRASE;
        }
        u32 count = 0;
        // Works on local copies of the method and key length and may change both; `count` tells
        // how many choices remain. The results are stored through setInt32, so they pass the same
        // setters as a caller's values.
        ztAdjustEncryptionAlgorithm(session_.get(), alg, length, count, true);
        setInt32(ZT_OPT_ENCRYPT_METHOD, alg);
        setInt32(ZT_OPT_ENCRYPT_KEY_LENGTH, length);
        setInt32(ZT_OPT_ENCRYPT_OPTIONS, options);
        // No choice remains, so encryption is switched off in the create profile. The call reaches
        // switchEncryption by way of setStatus and resetNumber.
        if (count == 0) setStatus(ZT_OPT_ENCRYPT_METHOD, 0, ZT_OPTION_ON);
    }

    u32 hash = signProfile_.getHash();
    if (hash != 0) {
        u32 count = 0;
        ztAdjustSigningAlgorithm(session_.get(), hash, count, true);
        // Stored even when `count` is 0, in which case the next line switches signing off.
        setInt32(ZT_OPT_SIGN_HASH, hash);
        if (count == 0) setStatus(ZT_OPT_SIGN_METHODS, 0, ZT_OPTION_ON);
    }
}

// Tests whether the present X.509 encryption would pass in FIPS mode, and changes nothing: the
// helper gets local copies. No encryption method at all counts as ready.
bool CommonOptionData::verifyEncryptFIPS() {
    u32 alg = encryptProfile_.getMethod();
    if (alg == 0) return true;
    // The methods up to this one are the ones enableFIPS replaces, so they are refused without
    // asking the session.
    if (alg <= ZT_ENCRYPT_AE2) return false;
    u32 length = encryptProfile_.getKeyLength();
    u32 count = 0;
    // Ready means that the helper returned false for the present choice and also found at least
    // one permitted algorithm.
    return !ztAdjustEncryptionAlgorithm(session_.get(), alg, length, count, true) && count != 0;
}

// The counterpart for the signing hash, again on a local copy. A hash of 0 is ready, because there
// is nothing to adjust.
bool CommonOptionData::verifySignatureFIPS() {
    u32 hash = signProfile_.getHash();
    if (hash == 0) return true;
    u32 count = 0;
    return !ztAdjustSigningAlgorithm(session_.get(), hash, count, true) && count != 0;
}

bool CommonOptionData::isCreateOptionEnabled(u32 what) {
    // Compatibility mode rules out strong encryption and OpenPGP below, whatever the product
    // allows, but has no influence on signing.
    const bool compatible = createProfile_.getFlags() & ZT_CREATE_COMPATIBLE;
    switch (what) {
        case 4: return (productFlags_ & kProductStrongEncryption) && !compatible;
        case 2: return (productFlags_ & kProductOpenPGP) && !compatible;
        case 1: break;
        default: return false;
    }
    // The product flag is tested first, so that a product without signing does not start a
    // certificate lookup.
    if (!(productFlags_ & kProductSigning)) return false;
    std::lock_guard<std::recursive_mutex> lock(lookupMutex_);
    bool enabled = signProfile_.getCertificate(session_.get(), search_.get()) != nullptr;
    // An OpenPGP key is considered only when there is no X.509 signer, FIPS mode is off and at
    // least one of the listed create flags is set. In FIPS mode it cannot make up for a missing
    // certificate.
    if (!enabled && fipsMode_ == 0 && (createProfile_.getFlags() & kCreatePGPSignerBits))
        enabled = signPgpProfile_.getCertificate(session_.get(), search_.get()) != nullptr;
    // A signer alone is not enough in FIPS mode: the session must also offer a permitted hash,
    // starting the search from SHA-1.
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
    // Opened on first use and kept, because setting up a certificate store for each lookup would
    // be wasteful. Replacing the session clears it, so the next call opens one for the new
    // session.
    if (!personalStore_) {
        personalStore_ = ztCreateCertificateStore(session_.get(), kPersonalStore, nullptr);
        if (!personalStore_) throw ZtException(ZT_E_NO_OBJECT);
    }
    return personalStore_.get();
}

void CommonOptionData::setPersonalStore(ZtCertificateStore* store) {
    std::lock_guard<std::recursive_mutex> lock(lookupMutex_);
    // Takes the place of the store the set would open itself. Null brings that back: the next
    // lookup opens the personal store again.
    personalStore_ = store;
}

u32 CommonOptionData::testedStatus(ZtCertificate* certificate, u32 flags, u32 strictFlags,
                                   u32 usage) {
    // A result of 0 means the certificate passed; any remaining bit is a failure.
    u32 status = certificate->check(0, nullptr);
    // A profile that does not ask for revocation must not fail because of it: 0x44 becomes 0,
    // while 0x45 still fails with 0x01.
    if (!(flags & 0x2)) status &= ~kRevocationBits;
    // The strict check starts from the status already cleared of unwanted revocation bits, and
    // adds the test for the usage and the profile's strict flags.
    if (flags & 0x1)
        status = ztCertificateStrictCheck(session_.get(), certificate, status, usage, strictFlags);
    return status;
}

bool CommonOptionData::matchCertificate(ZtCertificate* certificate, bool forEncryption) {
    // The issuer and subject wanted come from the X.509 profile of the purpose, also when the
    // certificate tested was found elsewhere.
    const ZtString& issuer =
        forEncryption ? encryptProfile_.getPersonalIssuer() : signProfile_.getPersonalIssuer();
    const ZtString& unit =
        forEncryption ? encryptProfile_.getPersonalSubject() : signProfile_.getPersonalSubject();
    return ztMatchPersonalCertificate(certificate, issuer.c_str(), unit.c_str());
}

// Searches the personal store for the first certificate that has a private key, passes the checks
// and fits the wanted issuer and subject. Failing that, it may offer the first one with a private
// key.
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
        // Without its private key a certificate cannot sign, and what is encrypted to it could not
        // be opened by the user, so it is not even a fallback.
        if (!certificate->hasPrivateKey()) continue;
        // Noted before the tests, so it is the first candidate in store order, whether or not it
        // passes them.
        if (!fallback) fallback = certificate;
        // The match with issuer and subject is tried only for certificates that passed. Both must
        // hold; an expired but matching certificate does not end the search.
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
    // OpenPGP keys are judged by the strict flags of the X.509 profiles; the OpenPGP profiles' own
    // are not consulted here.
    const u32 strictFlags =
        forEncryption ? encryptProfile_.getStrictFlags() : signProfile_.getStrictFlags();

    ZtPtr<ZtCertificate> fallback;
    certificates->reset();
    while (ZtPtr<ZtCertificate> certificate = certificates->next()) {
        if (certificate->getType() != ZT_CERT_OPENPGP || !certificate->hasPrivateKey()) continue;
        if (!fallback) fallback = certificate;
        const u32 status = certificate->check(0, nullptr);
        // The strict check is made for every candidate here, whatever the profile's flags say, and
        // no issuer or subject is compared. It only orders the choice, since an untested key can
        // still be returned below.
        if (ztCertificateStrictCheck(session_.get(), certificate.get(), status, usage,
                                     strictFlags) == 0)
            return certificate;
    }
    return fallback;
}

// Decides whether the certificate now in a profile may stay. One without a private key is
// replaced; otherwise it stays, unless the profile checks strictly and it fails a test or does not
// match the issuer and subject.
bool CommonOptionData::keepsCertificate(ZtCertificate* certificate, u32 flags, u32 strictFlags,
                                        u32 usage, bool forEncryption) {
    if (!certificate || !certificate->hasPrivateKey()) return false;
    // Without strict checking a user's choice is respected even if it is expired or belongs to
    // another issuer.
    if (!(flags & 0x1)) return true;
    return testedStatus(certificate, flags, strictFlags, usage) == 0 &&
           matchCertificate(certificate, forEncryption);
}

// With `reset` both encryption profiles return to their defaults, and with `fill` missing or unfit
// recipients are looked up. The order matters: filling uses the flags and strict flags that the
// reset has just set.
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
        // If nothing suitable is found the old recipient stays, unfit as it may be; it is not
        // cleared.
        if (ZtPtr<ZtCertificate> found = getDefaultCertificate(true, flags)) {
            encryptProfile_.setRecipient(session, found.get());
            markDirty();
        }
    }
    ZtCertificate* pgp = encryptPgpProfile_.getRecipient(session, search_.get());
    // The OpenPGP key is kept on the strength of its private key alone. No check or match is made
    // for it.
    if (!pgp || !pgp->hasPrivateKey()) {
        if (ZtPtr<ZtCertificate> found = getDefaultCertificatePGP(true)) {
            encryptPgpProfile_.setRecipient(session, found.get());
            markDirty();
        }
    }
}

// Works as validateEncryptProfiles does, with the signer in place of the recipient and the digital
// signature usage.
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

// Fills in both pairs of profiles without a reset. It may change the set and mark it dirty, in
// spite of its name.
void CommonOptionData::verifyCertificates() {
    validateEncryptProfiles(false, true);
    validateSignProfiles(false, true);
}

// ---- Engine options ---------------------------------------------------------------------------

void CommonOptionData::initOptions(ZtArchiveOptions* archive, ZtItemOptions* item, u32 flags) {
    // Held throughout, because the certificate lookups below share the personal store and the
    // records with the other locked methods. The profiles may look up certificates through the
    // session and search passed to them.
    std::lock_guard<std::recursive_mutex> lock(lookupMutex_);
    ZtSession* session = session_.get();
    ZtCertificateSearch* search = search_.get();
    // Read once at the start, so all decisions below rest on the same switches.
    const u32 createFlags = createProfile_.getFlags();
    // Not every archive option object has settings for a central directory. Then `central` is null
    // and the steps that need it are skipped, without an error.
    auto* central =
        archive ? ztGetInterface<ZtArchiveOptionsCD>(archive, ZT_IID_ARCHIVE_OPTIONS_CD) : nullptr;

    // The two families exclude each other: with the OpenPGP flag the X.509 profiles are not
    // applied, and without it the OpenPGP ones are not. Extraction, at the end, is common to both.
    if (!(flags & ZT_INIT_OPENPGP)) {
        bool encrypt = false;
        bool sign = false;
        if (flags & ZT_INIT_CREATE) {
            // The create profile sets up its part first; encryption and signing then add theirs to
            // the same objects.
            createProfile_.initOptions(archive, item, flags);
            encrypt = createFlags & ZT_CREATE_ENCRYPT;
            sign = createFlags & ZT_CREATE_SIGN;
        }
        // The keep flag applies the encryption profile even when no archive is created or the
        // switch is off. The signing flag further down does the same for signing.
        if (encrypt || (flags & ZT_INIT_KEEP_ENCRYPTION)) {
            encryptProfile_.initOptions(session, search, archive, item, flags);
            if (central && (createFlags & ZT_CREATE_ENCRYPT_CENTRAL)) {
                const u32 alg = encryptProfile_.getMethod();
                if (alg < 4) {
                    // A method below 4 cannot be used for the central directory, so its encryption
                    // is explicitly set to none and nothing left from an earlier use stays in the
                    // options.
                    central->setEncryptMethod(ZT_ENCRYPT_METHOD(0), 0, 0);
                } else {
                    central->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(alg),
                                              encryptProfile_.getKeyLength(),
                                              encryptProfile_.getOptions());
                    // Deflate is the method when the create profile has no compression profile;
                    // otherwise that profile's method is used for the directory as well.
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
            // The create profile's encryption switch is enough here; the separate switch for the
            // central directory is not asked.
            if (central && (createFlags & ZT_CREATE_ENCRYPT)) {
                central->setEncryptMethod(
                    static_cast<ZT_ENCRYPT_METHOD>(encryptPgpProfile_.getMethod()),
                    encryptPgpProfile_.getKeyLength(), encryptPgpProfile_.getOptions());
            }
            // Cleared before the switch is tested, so that with signing off no signature of an
            // earlier call remains, and with signing on the key is not added twice.
            archive->clearSignatureList();
            if (createFlags & ZT_CREATE_SIGN) {
                // Without a key nothing is added and no error is raised, so the archive stays
                // unsigned although the switch is on.
                if (ZtCertificate* key = signPgpProfile_.getCertificate(session, search))
                    archive->addSignature(key, static_cast<u16>(signPgpProfile_.getHash()), nullptr,
                                          0);
            }
            // Only adds the flag and keeps the archive's others. It does not remove armour that is
            // already set.
            if (createFlags & kCreateArmour)
                archive->setFlags(archive->getFlags() | kArchiveArmour);
        }
        // The archive is passed as null because its OpenPGP settings have been made above; the
        // profile fills in the item alone.
        if (item) encryptPgpProfile_.initOptions(session, search, nullptr, item, flags);
    }
    if (flags & ZT_INIT_EXTRACT) extractProfile_.initOptions(archive, item, flags);
}

void CommonOptionData::setSessionFlags() {
    if (!session_) throw ZtException(ZT_E_NO_OBJECT);
    // One session serves all profiles, so revocation checking goes on as soon as any of
    // extraction, X.509 signing or X.509 encryption asks for it.
    const bool revocation = (extractProfile_.getFlags() & 0x40) ||
                            (signProfile_.getFlags() & 0x2) || (encryptProfile_.getFlags() & 0x2);
    if (revocation) {
        const u32 value = encryptProfile_.getCrlFlags() & kSessionRevocationBits;
        // The first argument is set and the second cleared, so bits of an earlier choice do not
        // linger. With the default value 2, 0x02 is set and 0x18 is cleared.
        session_->setFlags(value, kSessionRevocationBits & ~value);
    } else {
        session_->setFlags(0, kSessionRevocationBits);
    }
    if (fipsMode_ == 1) session_->setFlags(kSessionFIPS, 0);
}

// ---- XML --------------------------------------------------------------------------------------

void CommonOptionData::forgetElements() {
    // The lists are included as they stand, so records that are to be dropped are treated before
    // they are erased.
    for (const ZtPtr<ItemFilterData>& record : filters_) record->setElement(nullptr);
    for (const ZtPtr<CompressProfileData>& record : compressProfiles_) record->setElement(nullptr);
    createProfile_.setElement(nullptr);
    extractProfile_.setElement(nullptr);
    encryptProfile_.setElement(nullptr);
    encryptPgpProfile_.setElement(nullptr);
    signProfile_.setElement(nullptr);
    signPgpProfile_.setElement(nullptr);
}

// Finds the listed counterpart of a profile: itself if it is listed, else the listed one of the
// same name, else the profile unchanged. Only null gives null, so a reference is never lost by
// this.
ZtPtr<ZtCompressProfile> CommonOptionData::listedProfile(ZtCompressProfile* profile) {
    if (!profile) return nullptr;
    for (const ZtPtr<CompressProfileData>& record : compressProfiles_) {
        if (record->getProfile() == profile) return ZtPtr<ZtCompressProfile>(profile);
    }
    // The case after loading: the old object is no longer in the list, but a new one with its name
    // usually is.
    ZtPtr<ZtCompressProfile> same = findCompressProfile(profile->getName());
    return same ? same : ZtPtr<ZtCompressProfile>(profile);
}

ZtPtr<ZtItemFilter> CommonOptionData::listedFilter(ZtItemFilter* filter, u32 usage) {
    if (!filter) return nullptr;
    for (const ZtPtr<ItemFilterData>& record : filters_) {
        // An identical object counts whatever its usage is; the usage matters only for the search
        // by name.
        if (record->getFilter() == filter) return ZtPtr<ZtItemFilter>(filter);
    }
    ZtPtr<ZtItemFilter> same = findFilter(filter->getName(), usage);
    return same ? same : ZtPtr<ZtItemFilter>(filter);
}

// Loading replaces the list entries by new objects, while the profiles still hold the old ones.
// Moving them to the new objects makes later edits of a listed filter reach the profiles and keeps
// getObject's comparison with the built-ins true.
void CommonOptionData::rebindReferences() {
    defaultCompressProfile_ = listedProfile(defaultCompressProfile_.get());
    CreateProfileData& create = createProfile_;
    // The temporary from listedProfile lives until the end of the statement, long enough for the
    // setter to take the bare pointer.
    create.setCompressProfile(listedProfile(create.getCompressProfile()).get());
    create.setTextFilter(listedFilter(create.getTextFilter(), ZT_FILTER_USAGE_TEXT).get());
    create.setBinaryFilter(listedFilter(create.getBinaryFilter(), ZT_FILTER_USAGE_BINARY).get());
    create.setSelectFilter(listedFilter(create.getSelectFilter(), ZT_FILTER_USAGE_CREATE).get());
    extractProfile_.setSelectFilter(
        listedFilter(extractProfile_.getSelectFilter(), ZT_FILTER_USAGE_EXTRACT).get());
}

void CommonOptionData::holdDocument(ZtXMLElement* document) {
    // Saving into the same document again keeps the remembered elements; for another one they are
    // forgotten, so that every record makes a new child there.
    if (document == document_.get()) return;
    // Done while the old document is still held, as in the destructor.
    forgetElements();
    document_ = document;
}

bool CommonOptionData::loadXML(ZtXMLElement* common, u32 flags, ZtXMLElement* document) {
    // The document is needed besides the element because the set keeps it for as long as its
    // records refer to elements in it.
    if (!common || !document) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Nothing may keep an element of an earlier document: a record the new one does not load
    // would otherwise save into the old document.
    forgetElements();
    document_ = document;
    // Runs after the elements are forgotten and empties the lists, so the loaded entries replace
    // the old ones. Profile records are not reset: a part missing from the document keeps its
    // present values.
    clear();

    try {
        u32 mode;
        // The mode is taken over without enableFIPS, because the profiles to be adjusted are still
        // to be loaded. A missing attribute leaves the present mode.
        if (OptionXML::readWord(common, "fips140", tblFIPS140, mode))
            fipsMode_ = static_cast<u16>(mode);

        if (ZtPtr<ZtXMLElement> group = OptionXML::findChild(common, "group_file")) {
            // Emptied first, so an element without a name gives an empty text. If the whole
            // element is missing the old name stays.
            groupFile_ = ZtString();
            OptionXML::readText(group.get(), "name", groupFile_);
        }

        if (ZtPtr<ZtXMLElement> list = OptionXML::findChild(common, "filter_list")) {
            const u32 count = list->getElementCount();
            for (u32 i = 0; i < count; ++i) {
                ZtPtr<ZtXMLElement> child = list->getElement(i);
                if (!child) throw ZtException(ZT_E_NO_OBJECT);
                // Other children are skipped without an error; they stay in the document.
                if (!OptionXML::isNamed(child.get(), "filter")) continue;
                ZtPtr<ItemFilterData> record = ItemFilterData::create(nullptr);
                record->loadXML(child.get(), flags);
                filters_.push_back(record);
            }
        }
        // After the loaded filters, so that a stored version of a built-in is found and not
        // doubled, and before the compression profiles, which get the set to look filters up in.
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
                // Set only if a listed profile has the name given as the default. Otherwise the
                // earlier default stays, and rebindReferences moves it to the new profile of the
                // same name.
                if (named && profile &&
                    ZtString::compare(profile->getName(), defaultName.c_str()) == 0)
                    defaultCompressProfile_ = profile;
            }
        }
        validateCompressProfiles();
        // Before the profiles are loaded: what they do not set again must already refer to the new
        // lists.
        rebindReferences();

        struct ProfileList {
            const char* name;
            EncryptProfileData* encrypt;
            SignProfileData* sign;
        };
        // Exactly one of the two record pointers is set in each entry, and the loop below takes
        // the non-null one.
        const ProfileList lists[] = {
            {"encrypt_profile_list", &encryptProfile_, nullptr},
            {"encrypt_pgp_profile_list", &encryptPgpProfile_, nullptr},
            {"sign_profile_list", nullptr, &signProfile_},
            {"sign_pgp_profile_list", nullptr, &signPgpProfile_},
        };
        for (const ProfileList& entry : lists) {
            ZtPtr<ZtXMLElement> list = OptionXML::findChild(common, entry.name);
            // Just the first child of a list is read, since the set has one profile of each sort.
            // An empty or missing list leaves the profile as it is.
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
                // Loaded after the filter and compression profile lists, because the record is
                // handed the set and can resolve its references there.
                createProfile_.loadXML(first.get(), this, flags);
            }
        }
        // A document may hold both FIPS mode and compatibility. FIPS mode wins, and any nonzero
        // mode counts here; the test must follow the loading of the create profile, which would
        // set the bit again.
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
            // The object exists after reset; this guards a set on which reset never ran.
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
        // The lists may have been left empty or half filled when the error came. The profiles keep
        // what was read up to that point, and the caller gets the original exception.
        validateCompressProfiles();
        throw;
    }
    return true;
}

void CommonOptionData::saveXML(ZtXMLElement* common, u32 flags, ZtXMLElement* document) {
    if (!common) throw ZtException(ZT_E_BAD_ARGUMENT);
    // With this flag the records ignore their remembered elements and write new children, and the
    // kept document is not changed. That suits a separate copy, and `document` may then be null.
    const bool fresh = flags & 0x1;
    if (!fresh) {
        if (!document) throw ZtException(ZT_E_BAD_ARGUMENT);
        // Before any record is written: records tied to another document must forget it, or their
        // settings would go there and not into `common`.
        holdDocument(document);
    }

    OptionXML::writeWord(common, "fips140", tblFIPS140, fipsMode_);

    ZtPtr<ZtXMLElement> group = OptionXML::findOrAddChild(common, "group_file");
    // Written even when the name is empty, so an older name in a kept document does not survive.
    group->addAttribute("name", groupFile_.toUtf8().c_str(), 0);

    // A record writes into its remembered element, or into a new child of `list`.
    auto target = [&](ZtXMLElement* list, ZtXMLElement* remembered, const char* name) {
        // Writing into the remembered element keeps the attributes and children the record does
        // not know, and keeps a second save from adding a second copy.
        if (!fresh && remembered) return ZtPtr<ZtXMLElement>(remembered);
        ZtPtr<ZtXMLElement> child = list->addElement(name, false);
        if (!child) throw ZtException(ZT_E_NO_OBJECT);
        return child;
    };

    ZtPtr<ZtXMLElement> filterList = OptionXML::findOrAddChild(common, "filter_list");
    for (const ZtPtr<ItemFilterData>& record : filters_)
        record->saveXML(target(filterList.get(), record->getElement(), "filter").get(), flags);

    ZtPtr<ZtXMLElement> profileList = OptionXML::findOrAddChild(common, "compress_profile_list");
    // The default is saved by name, so a profile without one is left out here and the attribute
    // stays as it was.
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
    // The same pairs as in loadXML, with the key for the default attribute added; the list names
    // must agree in both, or a saved profile is not found again.
    const ProfileList lists[] = {
        {"encrypt_profile_list", kEncryptProfileKey, &encryptProfile_, nullptr},
        {"encrypt_pgp_profile_list", kEncryptProfileKey, &encryptPgpProfile_, nullptr},
        {"sign_profile_list", kSignProfileKey, nullptr, &signProfile_},
        {"sign_pgp_profile_list", kSignProfileKey, nullptr, &signPgpProfile_},
    };
    for (const ProfileList& entry : lists) {
        ZtPtr<ZtXMLElement> list = OptionXML::findOrAddChild(common, entry.name);
        // The key is a fixed one, as each list has a single profile. Loading does not read it and
        // takes the first child.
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
    // The list elements are found or added and the record goes through `target`, so creation and
    // extraction follow the same rule as the profiles above.
    createProfile_.saveXML(
        target(createList.get(), createProfile_.getElement(), "create_profile").get(), flags);

    ZtPtr<ZtXMLElement> extractList = OptionXML::findOrAddChild(common, "extract_profile_list");
    extractList->addAttribute("default", kExtractProfileName, 0);
    extractProfile_.saveXML(
        target(extractList.get(), extractProfile_.getElement(), "extract_profile").get(), flags);

    // These two have one fixed child each and need no remembered element: the child is looked up
    // by name, or added, on every save.
    if (sfx_) sfx_->saveXML(OptionXML::findOrAddChild(common, "sfx_option").get(), flags);
    if (certConfig_)
        certConfig_->saveXML(OptionXML::findOrAddChild(common, "cert_config").get(), flags);
}
