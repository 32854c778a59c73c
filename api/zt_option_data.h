// The option layer's interfaces: the option type, the status word every option getter answers
// with, the interface and class ids of the layer, and ZtCommonOptionData, the option set that the
// records of the layer (filters, compression profiles, create, extract, encrypt and sign profiles,
// self-extractor settings, certificate-store configuration) ask for filters by name, for the
// default compression profile and for the product. The desktop and command-line sets begin with
// the operations of ZtCommonOptionData in the same order; the policy's interfaces are in
// zt_policy_data.h. options/option_status.h builds and chains status words.
#pragma once

#include "api/zt_compress_profile.h"
#include "api/zt_item_filter.h"
#include "core/zt_obj_base.h"
#include "core/zt_types.h"

// Which product's option set: decides defaults and which set a policy holds.
enum ZT_OPTION_TYPE : u32 {
    ZT_OPTION_TYPE_CLI = 0,  // the command-line product
    ZT_OPTION_TYPE_GUI = 1,  // the desktop product
};

// Bits of the status word. 0 means a handled value that is neither on nor at its default. The
// set operations answer 0 when they handled the id and ZT_OPTION_NOT_HANDLED otherwise;
// setStatus takes ZT_OPTION_DEFAULT (reset to the default) and ZT_OPTION_ON (switch on) in `set`
// and ZT_OPTION_ON in `clear` (switch off); the policy's setLockStatus takes the lock bits.
inline constexpr u32 ZT_OPTION_ON = 0x01;
inline constexpr u32 ZT_OPTION_LOCKED = 0x04;         // locked by the attached policy
inline constexpr u32 ZT_OPTION_PARTLY_LOCKED = 0x08;  // partly locked by the attached policy
inline constexpr u32 ZT_OPTION_DEFAULT = 0x10;        // the value equals its default
// The id is unknown to this set; the caller's out value is left as it was.
inline constexpr u32 ZT_OPTION_NOT_HANDLED = 0x1000;

// The option ids: the numbers the option sets answer through getInt32, getString, getObject and
// their setters, setStatus, and the policy's lock status. The common set answers the ids of the
// create, encrypt, sign and extract profiles and its own settings; the desktop and command-line
// sets add theirs and pass every other id to their common set, so callers address one flat id
// space. Switches without a fixed meaning are named after the bit they hold ("BIT3": bit 3 of
// that record's flags word; "NOT_BIT2": on while bit 2 is clear).
enum ZT_OPTION_ID : u32 {
    // The create profile.
    ZT_OPT_COMPATIBLE = 0,  // archives every ZIP reader can open
    ZT_OPT_ADD_ALL = 1,
    ZT_OPT_CREATE_BIT2 = 2,
    ZT_OPT_UTF8_NAMES = 3,
    ZT_OPT_EXTRA_ATTRIBUTES = 4,
    ZT_OPT_CREATE_BIT5 = 5,
    ZT_OPT_ENCRYPT_CENTRAL = 6,  // the central directory encrypted
    ZT_OPT_CREATE_BIT7 = 7,
    ZT_OPT_DELETE_SOURCES = 8,
    ZT_OPT_ADD_MODE = 9,
    ZT_OPT_ARCHIVE_DATE = 10,
    ZT_OPT_CREATE_ATTRIBUTE_ADD = 11,
    ZT_OPT_CREATE_ATTRIBUTE_MASK = 12,
    ZT_OPT_DISK_FORMAT = 13,
    ZT_OPT_CREATE_EOL = 14,
    ZT_OPT_CREATE_LINKS = 15,  // 0x400 follow symbolic links, 0x800 look for hard links
    ZT_OPT_NAME_CONVERT = 16,
    ZT_OPT_CREATE_OVERWRITE = 17,
    ZT_OPT_PATH_STORAGE = 18,
    ZT_OPT_SEGMENT_SIZE = 19,  // 64 bits
    ZT_OPT_COMPRESS_PROFILE = 20,
    ZT_OPT_TEXT_FILTER = 21,
    ZT_OPT_BINARY_FILTER = 22,
    ZT_OPT_CREATE_SELECT_FILTER = 23,
    ZT_OPT_ADD_FILE_FILTER = 24,
    ZT_OPT_ADD_FILE_FLAGS = 25,
    ZT_OPT_CREATE_ALT_STREAMS = 154,
    ZT_OPT_OPEN_WRITE = 156,
    ZT_OPT_ENCRYPT = 161,  // encrypt new archives
    ZT_OPT_SIGN = 162,     // sign new archives
    ZT_OPT_CREATE_BIT16 = 187,
    ZT_OPT_DELETE_IF_ENCRYPTED = 189,
    ZT_OPT_PGP_ARMOUR = 190,  // ASCII-armoured OpenPGP output
    ZT_OPT_ARCHIVE_EACH_OVERWRITE = 194,

    // The X.509 encryption profile.
    ZT_OPT_ENCRYPT_METHOD = 26,
    ZT_OPT_ENCRYPT_KEY_LENGTH = 27,
    ZT_OPT_ENCRYPT_OPTIONS = 28,  // the options word
    ZT_OPT_ENCRYPT_WITH_PASSPHRASE = 29,
    ZT_OPT_ENCRYPT_TO_RECIPIENTS = 30,
    ZT_OPT_SMART_CARD = 31,
    ZT_OPT_WIN2K = 151,
    ZT_OPT_ENCRYPT_STRICT = 32,      // check certificates strictly
    ZT_OPT_ENCRYPT_REVOCATION = 33,  // take revocation results into account
    ZT_OPT_MIN_PASSWORD_LENGTH = 34,
    ZT_OPT_MAX_PASSWORD_LENGTH = 35,
    ZT_OPT_MIN_PASSWORD_UPPER = 36,
    ZT_OPT_MIN_PASSWORD_LOWER = 37,
    ZT_OPT_MIN_PASSWORD_DIGITS = 38,
    ZT_OPT_MIN_PASSWORD_SYMBOLS = 39,
    ZT_OPT_PASSWORD_UPPER_RULE = 40,
    ZT_OPT_PASSWORD_LOWER_RULE = 41,
    ZT_OPT_PASSWORD_DIGIT_RULE = 42,
    ZT_OPT_PASSWORD_SYMBOL_RULE = 43,
    ZT_OPT_MAX_PASSWORD_REPEAT = 44,
    ZT_OPT_RECIPIENT = 45,
    ZT_OPT_PASSPHRASE = 46,
    ZT_OPT_KEY_PASSPHRASE = 47,
    ZT_OPT_ENFORCE_PASSWORD = 158,
    ZT_OPT_ENCRYPT_STRICT_FLAGS = 159,
    ZT_OPT_CRL_FLAGS = 197,
    ZT_OPT_ENCRYPT_PERSONAL_ISSUER = 199,
    ZT_OPT_ENCRYPT_PERSONAL_SUBJECT = 201,

    // The X.509 signing profile.
    ZT_OPT_SIGN_METHODS = 48,
    ZT_OPT_SIGN_HASH = 49,
    ZT_OPT_SIGNER = 50,
    ZT_OPT_SIGN_STRICT = 51,
    ZT_OPT_SIGN_REVOCATION = 52,
    ZT_OPT_SIGN_STRICT_FLAGS = 160,
    ZT_OPT_TIMESTAMP_URL = 178,
    ZT_OPT_SIGN_PERSONAL_ISSUER = 200,
    ZT_OPT_SIGN_PERSONAL_SUBJECT = 202,

    // The extraction profile.
    ZT_OPT_EXTRACT_FULL_STATUS = 53,
    ZT_OPT_EXTRACT_LOWER_CASE = 54,  // 0, 1, or 2 with bit 7
    ZT_OPT_EXTRACT_UPPER_CASE = 55,  // likewise
    ZT_OPT_EXTRACT_BIT3 = 56,
    ZT_OPT_EXTRACT_REVOCATION = 57,
    ZT_OPT_EXTRACT_MODE = 58,
    ZT_OPT_EXTRACT_ATTRIBUTE_ADD = 59,
    ZT_OPT_EXTRACT_ATTRIBUTE_MASK = 60,
    ZT_OPT_EXTRACT_EOL = 61,
    ZT_OPT_RESTORE_OWNERSHIP = 62,  // 0x1 the owner, 0x2 the group
    ZT_OPT_EXTRACT_OVERWRITE = 63,
    ZT_OPT_TIME_MASK = 64,
    ZT_OPT_EXTRACT_SELECT_FILTER = 65,
    ZT_OPT_EXTRACT_FILE_FILTER = 66,
    ZT_OPT_EXTRACT_FILE_FLAGS = 67,
    ZT_OPT_EXTRACT_ALT_STREAMS = 155,
    ZT_OPT_EXTENDED_ATTRIBUTES = 176,
    ZT_OPT_EXTRACT_BIT9 = 192,
    ZT_OPT_EXTRACT_OWN_NAMES = 195,

    // The OpenPGP encryption and signing profiles.
    ZT_OPT_PGP_ENCRYPT_METHOD = 179,
    ZT_OPT_PGP_KEY_LENGTH = 180,
    ZT_OPT_PGP_ENCRYPT_OPTIONS = 181,
    ZT_OPT_PGP_ENCRYPT_WITH_PASSPHRASE = 182,
    ZT_OPT_PGP_ENCRYPT_TO_RECIPIENTS = 183,
    ZT_OPT_PGP_RECIPIENT = 184,
    ZT_OPT_PGP_SIGN_HASH = 185,
    ZT_OPT_PGP_SIGNER = 186,

    // The common set's own settings.
    ZT_OPT_FIPS_MODE = 135,
    ZT_OPT_FIPS_MODE_ALIAS = 198,  // the same value; the policy copies it by this id
    ZT_OPT_ENCRYPT_FIPS_READY = 152,
    ZT_OPT_SIGN_FIPS_READY = 153,
    ZT_OPT_SESSION = 141,
    ZT_OPT_CERT_CONFIG = 163,
    ZT_OPT_GROUP_FILE = 193,
    ZT_OPT_FREE_STRING = 206,

    // The command-line set.
    ZT_OPT_CLI_BIT1 = 68,
    ZT_OPT_CLI_BIT2 = 69,
    ZT_OPT_CLI_BIT3 = 70,
    ZT_OPT_CLI_BIT4 = 71,
    ZT_OPT_CLI_BIT8 = 72,
    ZT_OPT_CLI_BIT5 = 73,
    ZT_OPT_CLI_BIT7 = 74,
    ZT_OPT_CLI_BIT9 = 75,
    ZT_OPT_CLI_BIT10 = 76,
    ZT_OPT_SPECIAL_DATA = 136,  // data of FIFOs, devices and sockets
    ZT_OPT_COMMENT_MASK = 77,
    ZT_OPT_DISPLAY_MASK = 78,
    ZT_OPT_ENCODE_TYPE = 79,
    ZT_OPT_HEADER = 80,
    ZT_OPT_MORE = 81,
    ZT_OPT_PRIORITY = 82,
    ZT_OPT_RECIPIENT_LIST = 83,
    ZT_OPT_SORT = 84,
    ZT_OPT_VIEW = 85,
    ZT_OPT_SPONSOR_ADD = 100,
    ZT_OPT_SPONSOR_EXTRACT_LIST = 101,
    ZT_OPT_VERIFY_SIGNER_LIST = 102,
    ZT_OPT_FTP_SERVER = 103,
    ZT_OPT_FTP_USER = 104,
    ZT_OPT_FTP_PASSWORD = 105,
    ZT_OPT_FTP_AUTHENTICATION = 106,
    ZT_OPT_FTP_REMOTE_PATH = 107,
    ZT_OPT_FTP_TIMEOUT = 108,
    ZT_OPT_LOG_TARGETS = 109,
    ZT_OPT_ERROR_LOG_TARGETS = 110,
    ZT_OPT_LOG_FILE = 111,
    ZT_OPT_ERROR_LOG_FILE = 112,
    ZT_OPT_LOG_FLAGS = 113,
    ZT_OPT_SNMP_SERVER = 114,
    ZT_OPT_SNMP_PORT = 115,
    ZT_OPT_SNMP_COMMUNITY = 116,
    ZT_OPT_MAIL_TO = 117,
    ZT_OPT_MAIL_CC = 118,
    ZT_OPT_MAIL_BCC = 119,
    ZT_OPT_MAIL_SERVER = 120,
    ZT_OPT_MAIL_USER = 121,
    ZT_OPT_MAIL_PASSWORD = 122,
    ZT_OPT_MAIL_FROM = 123,
    ZT_OPT_MAIL_REPLY_TO = 124,
    ZT_OPT_MAIL_SUBJECT = 125,
    ZT_OPT_MAIL_BODY = 126,
    ZT_OPT_MAIL_FLAGS = 127,
    ZT_OPT_TIMEOUT = 134,
    ZT_OPT_OWNER = 142,
    ZT_OPT_PGP_RECIPIENT_LIST = 188,
    ZT_OPT_PGP_VERIFY_SIGNER_LIST = 191,
    ZT_OPT_AUDIT_LOG = 205,

    // Both the desktop and the command-line set.
    ZT_OPT_FILE_WIPE = 128,
    ZT_OPT_TEMP_PATH = 129,
    ZT_OPT_SCANNER_PROGRAM = 130,
    ZT_OPT_SCANNER_ARGUMENTS = 131,
    ZT_OPT_SCANNER_DESCRIPTION = 132,
    ZT_OPT_SCANNER_OPTION = 133,

    // The desktop set.
    ZT_OPT_GUI_BIT0 = 86,
    ZT_OPT_GUI_NOT_BIT2 = 137,
    ZT_OPT_GUI_NOT_BIT3 = 143,
    ZT_OPT_NO_SHARING = 144,  // reopen a saved archive with share mode 0
    ZT_OPT_GUI_BIT8 = 88,
    ZT_OPT_GUI_BIT9 = 89,
    ZT_OPT_GUI_BIT10 = 90,
    ZT_OPT_GUI_BIT11 = 91,
    ZT_OPT_GUI_BIT12 = 92,
    ZT_OPT_GUI_BIT13 = 93,
    ZT_OPT_GUI_BIT14 = 94,
    ZT_OPT_GUI_BIT15 = 95,
    ZT_OPT_GUI_BIT16 = 96,
    ZT_OPT_GUI_BIT17 = 97,
    ZT_OPT_GUI_NOT_BIT18 = 140,
    ZT_OPT_GUI_BIT24 = 177,
    ZT_OPT_TEMP_DELETE = 87,
    ZT_OPT_RECENT_LENGTH = 98,
    ZT_OPT_SHOW_LOG = 99,
    ZT_OPT_OFFICE_FILTER = 138,
    ZT_OPT_OFFICE_FLAGS = 139,
    ZT_OPT_CERT_EXPIRE_WARNING = 157,
    // The mail-attachment settings.
    ZT_OPT_ATTACH_FLAGS = 145,
    ZT_OPT_ATTACH_COMPRESS_PATTERN = 146,
    ZT_OPT_ATTACH_EXTENSION = 147,
    ZT_OPT_ATTACH_ARCHIVE_NAME = 148,
    ZT_OPT_ATTACH_MIN_SIZE = 149,  // 64 bits
    ZT_OPT_ATTACH_SKIP_PATTERN = 150,
    ZT_OPT_ATTACH_COMPRESS_DOMAINS = 203,
    ZT_OPT_ATTACH_SKIP_DOMAINS = 204,
    ZT_OPT_ATTACH_BIT0 = 165,
    ZT_OPT_ATTACH_BIT1 = 173,
    ZT_OPT_ATTACH_BIT2 = 170,
    ZT_OPT_ATTACH_BIT3 = 164,
    ZT_OPT_ATTACH_ENCRYPT = 167,  // the attachment archive may be encrypted
    ZT_OPT_ATTACH_SIGN = 172,     // the attachment archive may be signed
    ZT_OPT_ATTACH_BIT6 = 174,
    ZT_OPT_ATTACH_BIT7 = 171,
    ZT_OPT_ATTACH_BIT8 = 168,
    ZT_OPT_ATTACH_NOT_BIT9 = 166,
    ZT_OPT_ATTACH_BIT12 = 169,

    // Locked by a policy, answered by no set: the key-management settings.
    ZT_OPT_KEY_MANAGEMENT = 196,
};

// Interface ids of the option layer.
enum ZT_OPTION_IID : u32 {
    ZT_IID_VIEW_OPTION_DATA = 2009,
    ZT_IID_SFX_OPTION_DATA = 2010,
    ZT_IID_LDAP_CONNECT_DATA = 2012,
    ZT_IID_CERT_CONFIG_DATA = 2013,
    ZT_IID_CLI_WARN_DATA = 2014,
    ZT_IID_CERT_STORE_DATA = 2015,
    ZT_IID_CERT_STORE_LOCAL_DATA = 2016,
    ZT_IID_MAIL_ATTACH_DATA = 2017,
    ZT_IID_POLICY_DATA = 2022,
    ZT_IID_COMMON_OPTION_DATA = 2024,
    ZT_IID_CLI_OPTION_DATA = 2025,
    ZT_IID_GUI_OPTION_DATA = 2026,
    ZT_IID_OPTION_SET = 2027,  // both option sets answer it with themselves
    ZT_IID_OPTION_STRING_LIST = 2028,
    ZT_IID_POLICY_DATA2 = 2029,
    ZT_IID_POLICY_DATA3 = 2030,
    // The key-management settings a policy's apply looks for. Nothing implements it, so that step
    // of apply always finds nothing.
    ZT_IID_KEY_MANAGEMENT_DATA = 2121,
    ZT_IID_MAIL_ATTACH_DATA2 = 2122,
};

// Class ids of the option layer.
enum ZT_OPTION_CID : u32 {
    ZT_CID_COMMON_OPTION_DATA = 2100,
    ZT_CID_COMPRESS_PROFILE_DATA = 2101,
    ZT_CID_CREATE_PROFILE_DATA = 2102,
    ZT_CID_EXTRACT_PROFILE_DATA = 2104,
    ZT_CID_ITEM_FILTER_DATA = 2105,
    ZT_CID_CLI_OPTION_DATA = 2107,
    ZT_CID_GUI_OPTION_DATA = 2108,
    ZT_CID_VIRUS_SCAN_DATA = 2110,
    ZT_CID_VIEW_OPTION_DATA = 2111,
    ZT_CID_SFX_OPTION_DATA = 2112,
    ZT_CID_LDAP_CONNECT_DATA = 2113,
    ZT_CID_CERT_CONFIG_DATA = 2114,
    ZT_CID_CERT_STORE_LOCAL_DATA = 2115,
    ZT_CID_MAIL_ATTACH_DATA = 2116,
    ZT_CID_POLICY_DATA = 2117,
    ZT_CID_FTP_CONNECT_DATA = 2118,
    ZT_CID_MAIL_CONNECT_DATA = 2119,
};

// The root of the option sets' interfaces.
class ZtOptionData : public ZtObject {};

// Interface id 2024. Getters return a status word and write the value only when they handle the
// id; string and object values are the set's own (no copy, no added reference).
class ZtCommonOptionData : public ZtOptionData {
public:
    virtual u32 getInt32(u32 id, u32* value) = 0;
    virtual u32 setInt32(u32 id, u32 value) = 0;
    virtual u32 getInt64(u32 id, u64* value) = 0;
    virtual u32 setInt64(u32 id, u64 value) = 0;
    virtual u32 getString(u32 id, const wchar_t** value) = 0;
    virtual u32 setString(u32 id, const wchar_t* value) = 0;
    virtual u32 getObject(u32 id, void** value) = 0;
    // The set adds its own reference.
    virtual u32 setObject(u32 id, void* value) = 0;
    virtual u32 setStatus(u32 id, u32 set, u32 clear) = 0;
    // Item filters are kept in lists by usage tag (1 store filter of compression profiles,
    // 2 select filter of the create profile, 4 of the extract profile, 0x10 text, 0x20 binary).
    virtual void addFilter(ZtItemFilter* filter, u32 usage) = 0;
    // A new reference, or null.
    virtual ZtPtr<ZtItemFilter> findFilter(const wchar_t* name, u32 usage) = 0;
    virtual u32 getFilterCount(u32 usage) = 0;
    virtual ZtPtr<ZtItemFilter> getFilter(u32 index, u32 usage) = 0;
    virtual void removeFilter(ZtItemFilter* filter, u32 usage) = 0;
    virtual void addCompressProfile(ZtCompressProfile* profile) = 0;
    virtual ZtPtr<ZtCompressProfile> findCompressProfile(const wchar_t* name) = 0;
    virtual u32 getCompressProfileCount() = 0;
    virtual ZtPtr<ZtCompressProfile> getCompressProfile(u32 index) = 0;
    virtual void removeCompressProfile(ZtCompressProfile* profile) = 0;
    virtual ZtPtr<ZtCompressProfile> getDefaultCompressProfile() = 0;
    virtual void setDefaultCompressProfile(ZtCompressProfile* profile) = 0;
    virtual void reset() = 0;
    virtual u32 getProductID() = 0;
    virtual u64 getProductFlags() = 0;
    virtual bool isCreateOptionEnabled(u32 what) = 0;
    virtual void verifyCertificates() = 0;

protected:
    ~ZtCommonOptionData() override = default;
};

// The base of named records of the layer (profiles, certificate-store entries).
class ZtProfileData : public ZtObject {
public:
    // Never null; empty for none.
    virtual const wchar_t* getName() = 0;
    virtual void setName(const wchar_t* name) = 0;  // null empties it
    virtual const wchar_t* getDescription() = 0;
    virtual void setDescription(const wchar_t* description) = 0;

protected:
    ~ZtProfileData() override = default;
};
