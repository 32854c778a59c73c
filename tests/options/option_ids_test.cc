// The option ids by name against the numbers of the option records, once: the option sets, the
// policy and the dialogs use the names, every other test may rely on them. Then the rows each set
// answers its ids from, against the option records: every id of a set has exactly one row, of the
// kind its status and reset rules call for, with the record's defaults.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "api/zt_option_data.h"
#include "options/cli_option_data.h"
#include "options/common_option_data.h"
#include "options/gui_option_data.h"

namespace {

// One entry ties an enumerator, which the code compiles against, to the number it must have.
// Because the number is written out by hand and not taken from the enumerator, a name that is
// inserted or moved in the enum shows up as a mismatch.
struct IdNumber {
    ZT_OPTION_ID id;
    u32 number;
};

// The entries run upwards by number and skip 175: ZT_OPT_ATTACH_BIT6 is 174 and
// ZT_OPT_EXTENDED_ATTRIBUTES is 176. A new option needs an entry here and one in the row table of
// the set that answers it; the size and the highest number expected in NoNumberHasTwoNames change
// with it.
const IdNumber kIdNumbers[] = {
    {ZT_OPT_COMPATIBLE, 0},
    {ZT_OPT_ADD_ALL, 1},
    {ZT_OPT_CREATE_BIT2, 2},
    {ZT_OPT_UTF8_NAMES, 3},
    {ZT_OPT_EXTRA_ATTRIBUTES, 4},
    {ZT_OPT_CREATE_BIT5, 5},
    {ZT_OPT_ENCRYPT_CENTRAL, 6},
    {ZT_OPT_CREATE_BIT7, 7},
    {ZT_OPT_DELETE_SOURCES, 8},
    {ZT_OPT_ADD_MODE, 9},
    {ZT_OPT_ARCHIVE_DATE, 10},
    {ZT_OPT_CREATE_ATTRIBUTE_ADD, 11},
    {ZT_OPT_CREATE_ATTRIBUTE_MASK, 12},
    {ZT_OPT_DISK_FORMAT, 13},
    {ZT_OPT_CREATE_EOL, 14},
    {ZT_OPT_CREATE_LINKS, 15},
    {ZT_OPT_NAME_CONVERT, 16},
    {ZT_OPT_CREATE_OVERWRITE, 17},
    {ZT_OPT_PATH_STORAGE, 18},
    {ZT_OPT_SEGMENT_SIZE, 19},
    {ZT_OPT_COMPRESS_PROFILE, 20},
    {ZT_OPT_TEXT_FILTER, 21},
    {ZT_OPT_BINARY_FILTER, 22},
    {ZT_OPT_CREATE_SELECT_FILTER, 23},
    {ZT_OPT_ADD_FILE_FILTER, 24},
    {ZT_OPT_ADD_FILE_FLAGS, 25},
    {ZT_OPT_ENCRYPT_METHOD, 26},
    {ZT_OPT_ENCRYPT_KEY_LENGTH, 27},
    {ZT_OPT_ENCRYPT_OPTIONS, 28},
    {ZT_OPT_ENCRYPT_WITH_PASSPHRASE, 29},
    {ZT_OPT_ENCRYPT_TO_RECIPIENTS, 30},
    {ZT_OPT_SMART_CARD, 31},
    {ZT_OPT_ENCRYPT_STRICT, 32},
    {ZT_OPT_ENCRYPT_REVOCATION, 33},
    {ZT_OPT_MIN_PASSWORD_LENGTH, 34},
    {ZT_OPT_MAX_PASSWORD_LENGTH, 35},
    {ZT_OPT_MIN_PASSWORD_UPPER, 36},
    {ZT_OPT_MIN_PASSWORD_LOWER, 37},
    {ZT_OPT_MIN_PASSWORD_DIGITS, 38},
    {ZT_OPT_MIN_PASSWORD_SYMBOLS, 39},
    {ZT_OPT_PASSWORD_UPPER_RULE, 40},
    {ZT_OPT_PASSWORD_LOWER_RULE, 41},
    {ZT_OPT_PASSWORD_DIGIT_RULE, 42},
    {ZT_OPT_PASSWORD_SYMBOL_RULE, 43},
    {ZT_OPT_MAX_PASSWORD_REPEAT, 44},
    {ZT_OPT_RECIPIENT, 45},
    {ZT_OPT_PASSPHRASE, 46},
    {ZT_OPT_KEY_PASSPHRASE, 47},
    {ZT_OPT_SIGN_METHODS, 48},
    {ZT_OPT_SIGN_HASH, 49},
    {ZT_OPT_SIGNER, 50},
    {ZT_OPT_SIGN_STRICT, 51},
    {ZT_OPT_SIGN_REVOCATION, 52},
    {ZT_OPT_EXTRACT_FULL_STATUS, 53},
    {ZT_OPT_EXTRACT_LOWER_CASE, 54},
    {ZT_OPT_EXTRACT_UPPER_CASE, 55},
    {ZT_OPT_EXTRACT_BIT3, 56},
    {ZT_OPT_EXTRACT_REVOCATION, 57},
    {ZT_OPT_EXTRACT_MODE, 58},
    {ZT_OPT_EXTRACT_ATTRIBUTE_ADD, 59},
    {ZT_OPT_EXTRACT_ATTRIBUTE_MASK, 60},
    {ZT_OPT_EXTRACT_EOL, 61},
    {ZT_OPT_RESTORE_OWNERSHIP, 62},
    {ZT_OPT_EXTRACT_OVERWRITE, 63},
    {ZT_OPT_TIME_MASK, 64},
    {ZT_OPT_EXTRACT_SELECT_FILTER, 65},
    {ZT_OPT_EXTRACT_FILE_FILTER, 66},
    {ZT_OPT_EXTRACT_FILE_FLAGS, 67},
    {ZT_OPT_CLI_BIT1, 68},
    {ZT_OPT_CLI_BIT2, 69},
    {ZT_OPT_CLI_BIT3, 70},
    {ZT_OPT_CLI_BIT4, 71},
    {ZT_OPT_CLI_BIT8, 72},
    {ZT_OPT_CLI_BIT5, 73},
    {ZT_OPT_CLI_BIT7, 74},
    {ZT_OPT_CLI_BIT9, 75},
    {ZT_OPT_CLI_BIT10, 76},
    {ZT_OPT_COMMENT_MASK, 77},
    {ZT_OPT_DISPLAY_MASK, 78},
    {ZT_OPT_ENCODE_TYPE, 79},
    {ZT_OPT_HEADER, 80},
    {ZT_OPT_MORE, 81},
    {ZT_OPT_PRIORITY, 82},
    {ZT_OPT_RECIPIENT_LIST, 83},
    {ZT_OPT_SORT, 84},
    {ZT_OPT_VIEW, 85},
    {ZT_OPT_GUI_BIT0, 86},
    {ZT_OPT_TEMP_DELETE, 87},
    {ZT_OPT_GUI_BIT8, 88},
    {ZT_OPT_GUI_BIT9, 89},
    {ZT_OPT_GUI_BIT10, 90},
    {ZT_OPT_GUI_BIT11, 91},
    {ZT_OPT_GUI_BIT12, 92},
    {ZT_OPT_GUI_BIT13, 93},
    {ZT_OPT_GUI_BIT14, 94},
    {ZT_OPT_GUI_BIT15, 95},
    {ZT_OPT_GUI_BIT16, 96},
    {ZT_OPT_GUI_BIT17, 97},
    {ZT_OPT_RECENT_LENGTH, 98},
    {ZT_OPT_SHOW_LOG, 99},
    {ZT_OPT_SPONSOR_ADD, 100},
    {ZT_OPT_SPONSOR_EXTRACT_LIST, 101},
    {ZT_OPT_VERIFY_SIGNER_LIST, 102},
    {ZT_OPT_FTP_SERVER, 103},
    {ZT_OPT_FTP_USER, 104},
    {ZT_OPT_FTP_PASSWORD, 105},
    {ZT_OPT_FTP_AUTHENTICATION, 106},
    {ZT_OPT_FTP_REMOTE_PATH, 107},
    {ZT_OPT_FTP_TIMEOUT, 108},
    {ZT_OPT_LOG_TARGETS, 109},
    {ZT_OPT_ERROR_LOG_TARGETS, 110},
    {ZT_OPT_LOG_FILE, 111},
    {ZT_OPT_ERROR_LOG_FILE, 112},
    {ZT_OPT_LOG_FLAGS, 113},
    {ZT_OPT_SNMP_SERVER, 114},
    {ZT_OPT_SNMP_PORT, 115},
    {ZT_OPT_SNMP_COMMUNITY, 116},
    {ZT_OPT_MAIL_TO, 117},
    {ZT_OPT_MAIL_CC, 118},
    {ZT_OPT_MAIL_BCC, 119},
    {ZT_OPT_MAIL_SERVER, 120},
    {ZT_OPT_MAIL_USER, 121},
    {ZT_OPT_MAIL_PASSWORD, 122},
    {ZT_OPT_MAIL_FROM, 123},
    {ZT_OPT_MAIL_REPLY_TO, 124},
    {ZT_OPT_MAIL_SUBJECT, 125},
    {ZT_OPT_MAIL_BODY, 126},
    {ZT_OPT_MAIL_FLAGS, 127},
    {ZT_OPT_FILE_WIPE, 128},
    {ZT_OPT_TEMP_PATH, 129},
    {ZT_OPT_SCANNER_PROGRAM, 130},
    {ZT_OPT_SCANNER_ARGUMENTS, 131},
    {ZT_OPT_SCANNER_DESCRIPTION, 132},
    {ZT_OPT_SCANNER_OPTION, 133},
    {ZT_OPT_TIMEOUT, 134},
    {ZT_OPT_FIPS_MODE, 135},
    {ZT_OPT_SPECIAL_DATA, 136},
    {ZT_OPT_GUI_NOT_BIT2, 137},
    {ZT_OPT_OFFICE_FILTER, 138},
    {ZT_OPT_OFFICE_FLAGS, 139},
    {ZT_OPT_GUI_NOT_BIT18, 140},
    {ZT_OPT_SESSION, 141},
    {ZT_OPT_OWNER, 142},
    {ZT_OPT_GUI_NOT_BIT3, 143},
    {ZT_OPT_NO_SHARING, 144},
    {ZT_OPT_ATTACH_FLAGS, 145},
    {ZT_OPT_ATTACH_COMPRESS_PATTERN, 146},
    {ZT_OPT_ATTACH_EXTENSION, 147},
    {ZT_OPT_ATTACH_ARCHIVE_NAME, 148},
    {ZT_OPT_ATTACH_MIN_SIZE, 149},
    {ZT_OPT_ATTACH_SKIP_PATTERN, 150},
    {ZT_OPT_WIN2K, 151},
    {ZT_OPT_ENCRYPT_FIPS_READY, 152},
    {ZT_OPT_SIGN_FIPS_READY, 153},
    {ZT_OPT_CREATE_ALT_STREAMS, 154},
    {ZT_OPT_EXTRACT_ALT_STREAMS, 155},
    {ZT_OPT_OPEN_WRITE, 156},
    {ZT_OPT_CERT_EXPIRE_WARNING, 157},
    {ZT_OPT_ENFORCE_PASSWORD, 158},
    {ZT_OPT_ENCRYPT_STRICT_FLAGS, 159},
    {ZT_OPT_SIGN_STRICT_FLAGS, 160},
    {ZT_OPT_ENCRYPT, 161},
    {ZT_OPT_SIGN, 162},
    {ZT_OPT_CERT_CONFIG, 163},
    {ZT_OPT_ATTACH_BIT3, 164},
    {ZT_OPT_ATTACH_BIT0, 165},
    {ZT_OPT_ATTACH_NOT_BIT9, 166},
    {ZT_OPT_ATTACH_ENCRYPT, 167},
    {ZT_OPT_ATTACH_BIT8, 168},
    {ZT_OPT_ATTACH_BIT12, 169},
    {ZT_OPT_ATTACH_BIT2, 170},
    {ZT_OPT_ATTACH_BIT7, 171},
    {ZT_OPT_ATTACH_SIGN, 172},
    {ZT_OPT_ATTACH_BIT1, 173},
    {ZT_OPT_ATTACH_BIT6, 174},
    {ZT_OPT_EXTENDED_ATTRIBUTES, 176},
    {ZT_OPT_GUI_BIT24, 177},
    {ZT_OPT_TIMESTAMP_URL, 178},
    {ZT_OPT_PGP_ENCRYPT_METHOD, 179},
    {ZT_OPT_PGP_KEY_LENGTH, 180},
    {ZT_OPT_PGP_ENCRYPT_OPTIONS, 181},
    {ZT_OPT_PGP_ENCRYPT_WITH_PASSPHRASE, 182},
    {ZT_OPT_PGP_ENCRYPT_TO_RECIPIENTS, 183},
    {ZT_OPT_PGP_RECIPIENT, 184},
    {ZT_OPT_PGP_SIGN_HASH, 185},
    {ZT_OPT_PGP_SIGNER, 186},
    {ZT_OPT_CREATE_BIT16, 187},
    {ZT_OPT_PGP_RECIPIENT_LIST, 188},
    {ZT_OPT_DELETE_IF_ENCRYPTED, 189},
    {ZT_OPT_PGP_ARMOUR, 190},
    {ZT_OPT_PGP_VERIFY_SIGNER_LIST, 191},
    {ZT_OPT_EXTRACT_BIT9, 192},
    {ZT_OPT_GROUP_FILE, 193},
    {ZT_OPT_ARCHIVE_EACH_OVERWRITE, 194},
    {ZT_OPT_EXTRACT_OWN_NAMES, 195},
    {ZT_OPT_KEY_MANAGEMENT, 196},
    {ZT_OPT_CRL_FLAGS, 197},
    {ZT_OPT_FIPS_MODE_ALIAS, 198},
    {ZT_OPT_ENCRYPT_PERSONAL_ISSUER, 199},
    {ZT_OPT_SIGN_PERSONAL_ISSUER, 200},
    {ZT_OPT_ENCRYPT_PERSONAL_SUBJECT, 201},
    {ZT_OPT_SIGN_PERSONAL_SUBJECT, 202},
    {ZT_OPT_ATTACH_COMPRESS_DOMAINS, 203},
    {ZT_OPT_ATTACH_SKIP_DOMAINS, 204},
    {ZT_OPT_AUDIT_LOG, 205},
    {ZT_OPT_FREE_STRING, 206},
};

TEST(OptionIdsTest, EveryNameHasItsNumber) {
    // A failed EXPECT_EQ does not end the loop, so a name inserted in the middle of the enum
    // reports each later entry that moved with it, not just the first.
    for (const IdNumber& entry : kIdNumbers) EXPECT_EQ(static_cast<u32>(entry.id), entry.number);
}

// Four checks together leave one possible result: 206 distinct values, none above 206, must be the
// 207 numbers from 0 to 206 with one missing, and the check for 175 says which one that is.
TEST(OptionIdsTest, NoNumberHasTwoNames) {
    // Filled with the enumerators' own values and not with the table's numbers, so the counts
    // below describe the enum itself.
    std::set<u32> numbers;
    // insert() returns false in `second` when the value is already there. An enumerator that was
    // given a number already in use therefore fails here, even if its table entry was edited to
    // match.
    for (const IdNumber& entry : kIdNumbers)
        EXPECT_TRUE(numbers.insert(entry.id).second) << "id " << entry.number;
    // 0 to 206 without 175, which no set answers.
    EXPECT_EQ(numbers.size(), 206u);
    // If one name were dropped and another given 175, the set would still hold 206 values; this
    // check tells the two states apart.
    EXPECT_EQ(numbers.count(175), 0u);
    // std::set keeps its values sorted, so the last one is the highest. Adding an option with
    // number 207 raises both this value and the size by one.
    EXPECT_EQ(*numbers.rbegin(), 206u);
}

// Each expected row against the set's rows: the same ids, each once, with the expected kind and
// defaults (`check` compares the rest of a row).
template <class Row, class Expected, class Check>
void expectRows(std::span<const Row> rows, const Expected& expected, Check check) {
    // Indexing the rows by id makes their order irrelevant to the comparison; where the order
    // matters, the caller has to check it itself. The map holds pointers into the set's rows, so
    // the storage behind the span has to live until this function returns.
    std::map<u32, const Row*> byId;
    // For a doubled id emplace keeps the first row and reports the second as a failure, so the
    // comparisons further down look at the first one.
    for (const Row& row : rows) EXPECT_TRUE(byId.emplace(row.id, &row).second) << "id " << row.id;
    // Equal counts plus a hit for every expected id mean that both sides hold the same ids,
    // provided the table itself repeats none. A row that the set has beyond the table is noticed
    // here alone, because the loop below walks the table and not the rows: an eighth common text
    // row would show as 8 against 7, without naming its id.
    EXPECT_EQ(byId.size(), std::size(expected));
    for (const auto& want : expected) {
        auto it = byId.find(want.id);
        if (it == byId.end()) {
            ADD_FAILURE() << "no row for id " << want.id;
            // The next comparison would dereference the end iterator without this. Going on
            // instead of returning lets one run report every missing or wrong row.
            continue;
        }
        // The casts make a mismatch print as two numbers, whichever set's Kind is compared.
        EXPECT_EQ(static_cast<int>(it->second->kind), static_cast<int>(want.kind))
            << "id " << want.id;
        // Runs even when the kind did not match. The set's row comes first and the expected entry
        // second, and the lambdas in the tests below depend on that order.
        check(*it->second, want);
    }
}

// A null default and an empty one count as the same text in these tests. The null check is needed
// because constructing a std::wstring from a null pointer is undefined behaviour. The string
// returned makes EXPECT_EQ compare characters and not addresses.
std::wstring textOf(const wchar_t* text) { return text ? text : L""; }

using CK = CommonOptionData::Kind;

// A number of the common set has two defaults, one for command-line use and one for the desktop.
// They differ for five ids: ZT_OPT_ADD_ALL, ZT_OPT_CREATE_OVERWRITE, ZT_OPT_PATH_STORAGE,
// ZT_OPT_ENCRYPT_TO_RECIPIENTS and ZT_OPT_PGP_ENCRYPT_TO_RECIPIENTS. If the two columns were
// swapped, those five alone would show it.
struct CommonNumber {
    ZT_OPTION_ID id;
    CK kind;
    // 64 bits wide because of ZT_OPT_SEGMENT_SIZE, whose default ~0ull has all 64 bits set. Cut to
    // 32 bits it would look the same as the 0xFFFFFFFF of ZT_OPT_CREATE_ATTRIBUTE_MASK.
    u64 cli, gui;
};

// The create, encrypt, sign and extract profiles and the set's own numbers.
const CommonNumber kCommonNumbers[] = {
    {ZT_OPT_COMPATIBLE, CK::Switch, 0, 0},
    {ZT_OPT_ADD_ALL, CK::Switch, 0, 1},
    {ZT_OPT_CREATE_BIT2, CK::Switch, 1, 1},
    {ZT_OPT_UTF8_NAMES, CK::Switch, 1, 1},
    {ZT_OPT_EXTRA_ATTRIBUTES, CK::Switch, 1, 1},
    {ZT_OPT_CREATE_BIT5, CK::Switch, 0, 0},
    {ZT_OPT_ENCRYPT_CENTRAL, CK::Switch, 0, 0},
    {ZT_OPT_CREATE_BIT7, CK::Switch, 0, 0},
    {ZT_OPT_DELETE_SOURCES, CK::Switch, 0, 0},
    {ZT_OPT_ADD_MODE, CK::Value, 0, 0},
    {ZT_OPT_ARCHIVE_DATE, CK::Value, 0, 0},
    {ZT_OPT_CREATE_ATTRIBUTE_ADD, CK::Value, 0, 0},
    {ZT_OPT_CREATE_ATTRIBUTE_MASK, CK::Value, 0xFFFFFFFF, 0xFFFFFFFF},
    {ZT_OPT_DISK_FORMAT, CK::Value, 0, 0},
    {ZT_OPT_CREATE_EOL, CK::Value, 0, 0},
    {ZT_OPT_CREATE_LINKS, CK::Value, 0, 0},
    {ZT_OPT_NAME_CONVERT, CK::Value, 0, 0},
    {ZT_OPT_CREATE_OVERWRITE, CK::Value, 3, 4},
    {ZT_OPT_PATH_STORAGE, CK::Value, 0, 1},
    {ZT_OPT_SEGMENT_SIZE, CK::WideValue, ~0ull, ~0ull},
    {ZT_OPT_ADD_FILE_FLAGS, CK::Derived, 0, 0},
    {ZT_OPT_CREATE_ALT_STREAMS, CK::QuietSwitch, 0, 0},
    {ZT_OPT_OPEN_WRITE, CK::Value, 0, 0},
    {ZT_OPT_ENCRYPT, CK::EncryptSwitch, 0, 0},
    {ZT_OPT_SIGN, CK::SignSwitch, 0, 0},
    {ZT_OPT_CREATE_BIT16, CK::Bit, 0, 0},
    {ZT_OPT_DELETE_IF_ENCRYPTED, CK::Switch, 0, 0},
    {ZT_OPT_PGP_ARMOUR, CK::Bit, 0, 0},
    {ZT_OPT_ARCHIVE_EACH_OVERWRITE, CK::Value, 6, 6},
    {ZT_OPT_ENCRYPT_METHOD, CK::EncryptionMethod, 1, 1},
    {ZT_OPT_ENCRYPT_KEY_LENGTH, CK::EncryptionValue, 0, 0},
    {ZT_OPT_ENCRYPT_OPTIONS, CK::EncryptionWord, 0x4100, 0x4100},
    {ZT_OPT_ENCRYPT_WITH_PASSPHRASE, CK::Switch, 1, 1},
    {ZT_OPT_ENCRYPT_TO_RECIPIENTS, CK::StrongBit, 0, 1},
    {ZT_OPT_SMART_CARD, CK::Switch, 1, 1},
    {ZT_OPT_WIN2K, CK::Switch, 1, 1},
    {ZT_OPT_ENCRYPT_STRICT, CK::Switch, 0, 0},
    {ZT_OPT_ENCRYPT_REVOCATION, CK::Switch, 0, 0},
    {ZT_OPT_MIN_PASSWORD_LENGTH, CK::Value, 8, 8},
    {ZT_OPT_MAX_PASSWORD_LENGTH, CK::Value, 250, 250},
    {ZT_OPT_MIN_PASSWORD_UPPER, CK::Value, 0, 0},
    {ZT_OPT_MIN_PASSWORD_LOWER, CK::Value, 0, 0},
    {ZT_OPT_MIN_PASSWORD_DIGITS, CK::Value, 0, 0},
    {ZT_OPT_MIN_PASSWORD_SYMBOLS, CK::Value, 0, 0},
    {ZT_OPT_PASSWORD_UPPER_RULE, CK::Value, 0, 0},
    {ZT_OPT_PASSWORD_LOWER_RULE, CK::Value, 0, 0},
    {ZT_OPT_PASSWORD_DIGIT_RULE, CK::Value, 0, 0},
    {ZT_OPT_PASSWORD_SYMBOL_RULE, CK::Value, 0, 0},
    {ZT_OPT_MAX_PASSWORD_REPEAT, CK::Value, 0, 0},
    {ZT_OPT_ENFORCE_PASSWORD, CK::SilentSwitch, 1, 1},
    {ZT_OPT_ENCRYPT_STRICT_FLAGS, CK::Value, 0xFF, 0xFF},
    {ZT_OPT_CRL_FLAGS, CK::Value, 2, 2},
    {ZT_OPT_SIGN_METHODS, CK::SigningValue, 6, 6},
    {ZT_OPT_SIGN_HASH, CK::Value, 0x8004, 0x8004},
    {ZT_OPT_SIGN_STRICT, CK::Switch, 0, 0},
    {ZT_OPT_SIGN_REVOCATION, CK::Switch, 0, 0},
    {ZT_OPT_SIGN_STRICT_FLAGS, CK::Value, 0xFF, 0xFF},
    {ZT_OPT_EXTRACT_FULL_STATUS, CK::Switch, 1, 1},
    {ZT_OPT_EXTRACT_LOWER_CASE, CK::Flag, 0, 0},
    {ZT_OPT_EXTRACT_UPPER_CASE, CK::Flag, 0, 0},
    {ZT_OPT_EXTRACT_BIT3, CK::Switch, 0, 0},
    {ZT_OPT_EXTRACT_REVOCATION, CK::Switch, 0, 0},
    {ZT_OPT_EXTRACT_MODE, CK::Value, 0, 0},
    {ZT_OPT_EXTRACT_ATTRIBUTE_ADD, CK::Value, 0, 0},
    {ZT_OPT_EXTRACT_ATTRIBUTE_MASK, CK::Value, 0xF1FFFFFF, 0xF1FFFFFF},
    {ZT_OPT_EXTRACT_EOL, CK::Value, 0, 0},
    {ZT_OPT_RESTORE_OWNERSHIP, CK::Value, 0, 0},
    {ZT_OPT_EXTRACT_OVERWRITE, CK::Value, 4, 4},
    {ZT_OPT_TIME_MASK, CK::Value, 7, 7},
    {ZT_OPT_EXTRACT_FILE_FLAGS, CK::Derived, 0, 0},
    {ZT_OPT_EXTRACT_ALT_STREAMS, CK::Value, 1, 1},
    {ZT_OPT_EXTENDED_ATTRIBUTES, CK::Switch, 1, 1},
    {ZT_OPT_EXTRACT_BIT9, CK::Bit, 0, 0},
    {ZT_OPT_EXTRACT_OWN_NAMES, CK::FixedBit, 0, 0},
    {ZT_OPT_PGP_ENCRYPT_METHOD, CK::PgpEncryptionMethod, 0x6610, 0x6610},
    {ZT_OPT_PGP_KEY_LENGTH, CK::EncryptionValue, 0, 0},
    {ZT_OPT_PGP_ENCRYPT_OPTIONS, CK::PgpEncryptionWord, 0x4100, 0x4100},
    {ZT_OPT_PGP_ENCRYPT_WITH_PASSPHRASE, CK::Switch, 1, 1},
    {ZT_OPT_PGP_ENCRYPT_TO_RECIPIENTS, CK::StrongBit, 0, 1},
    {ZT_OPT_PGP_SIGN_HASH, CK::SigningValue, 0x8004, 0x8004},
    {ZT_OPT_FIPS_MODE, CK::FipsMode, 0, 0},
    {ZT_OPT_FIPS_MODE_ALIAS, CK::FipsMode, 0, 0},
    {ZT_OPT_ENCRYPT_FIPS_READY, CK::FixedBit, 0, 0},
    {ZT_OPT_SIGN_FIPS_READY, CK::FixedBit, 0, 0},
};

// Used for rows whose defaults are not compared: the kind is the whole expectation, and for
// objects it also decides which accessors the row must have.
struct IdKind {
    ZT_OPTION_ID id;
    CK kind;
};

// ZT_OPT_FREE_STRING is the one entry that is not plain Text, and the kind is the one thing that
// tells its row from the others in this comparison.
const IdKind kCommonTexts[] = {
    {ZT_OPT_TIMESTAMP_URL, CK::Text},
    {ZT_OPT_ENCRYPT_PERSONAL_ISSUER, CK::Text},
    {ZT_OPT_ENCRYPT_PERSONAL_SUBJECT, CK::Text},
    {ZT_OPT_SIGN_PERSONAL_ISSUER, CK::Text},
    {ZT_OPT_SIGN_PERSONAL_SUBJECT, CK::Text},
    {ZT_OPT_GROUP_FILE, CK::Text},
    {ZT_OPT_FREE_STRING, CK::FreeText},
};

// The kind chosen here also settles what CommonSetRows demands of the row. A DerivedObject must
// have a getter and no setter, a Session a setter and no getter, and the remaining kinds must have
// both. Changing a kind in this table therefore changes the accessor checks too.
const IdKind kCommonObjects[] = {
    {ZT_OPT_COMPRESS_PROFILE, CK::CompressProfile},
    {ZT_OPT_TEXT_FILTER, CK::BuiltInFilter},
    {ZT_OPT_BINARY_FILTER, CK::BuiltInFilter},
    {ZT_OPT_CREATE_SELECT_FILTER, CK::BuiltInSelection},
    {ZT_OPT_ADD_FILE_FILTER, CK::DerivedObject},
    {ZT_OPT_RECIPIENT, CK::Held},
    {ZT_OPT_PASSPHRASE, CK::Held},
    {ZT_OPT_KEY_PASSPHRASE, CK::Held},
    {ZT_OPT_SIGNER, CK::Held},
    {ZT_OPT_PGP_RECIPIENT, CK::Held},
    {ZT_OPT_PGP_SIGNER, CK::Held},
    {ZT_OPT_EXTRACT_SELECT_FILTER, CK::OptionalFilter},
    {ZT_OPT_EXTRACT_FILE_FILTER, CK::DerivedObject},
    {ZT_OPT_SESSION, CK::Session},
    {ZT_OPT_CERT_CONFIG, CK::DerivedObject},
};

TEST(OptionRowsTest, CommonSetRows) {
    // The setter check compares two booleans, so it fails for a missing setter as well as for a
    // setter on a derived row. The two FIPS_READY ids are named one by one because their kind does
    // not decide the matter: ZT_OPT_EXTRACT_OWN_NAMES is a FixedBit as well, yet its row must have
    // a setter.
    expectRows(CommonOptionData::numberRows(), kCommonNumbers, [](auto& row, auto& want) {
        // Index 0 holds the command-line default and index 1 the desktop one. For
        // ZT_OPT_CREATE_OVERWRITE the row has to give 3 here and 4 on the next line.
        EXPECT_EQ(row.defaults[0], want.cli) << "id " << want.id;
        EXPECT_EQ(row.defaults[1], want.gui) << "id " << want.id;
        // Only what the record derives has no setter.
        EXPECT_EQ(row.set == nullptr, want.kind == CK::Derived ||
                                          want.id == ZT_OPT_ENCRYPT_FIPS_READY ||
                                          want.id == ZT_OPT_SIGN_FIPS_READY)
            << "id " << want.id;
    });
    // With an empty check, the text rows are held to their ids, their number and their kinds.
    expectRows(CommonOptionData::textRows(), kCommonTexts, [](auto&, auto&) {});
    expectRows(CommonOptionData::objectRows(), kCommonObjects, [](auto& row, auto& want) {
        // Three entries are derived objects: ZT_OPT_ADD_FILE_FILTER, ZT_OPT_EXTRACT_FILE_FILTER
        // and ZT_OPT_CERT_CONFIG.
        EXPECT_EQ(row.set == nullptr, want.kind == CK::DerivedObject) << "id " << want.id;
        // ZT_OPT_SESSION is the one object row without a getter, so code that walks objectRows()
        // has to test `get` before it calls it.
        EXPECT_EQ(row.get == nullptr, want.kind == CK::Session) << "id " << want.id;
    });
}

using GK = GUIOptionData::Kind;

// One default is enough here, unlike in CommonNumber, since a row of the desktop set carries a
// single defaultValue.
struct GuiNumber {
    ZT_OPTION_ID id;
    GK kind;
    u64 defaultValue;
};

// The default of ZT_OPT_ATTACH_FLAGS agrees with those of the numbered attach bits. 0xE084F has
// bits 0 to 3 and 6 set, so these rows expect 1, and bits 7, 8 and 12 clear, so these expect 0.
// Bit 9 is clear too, but its row is the inverted one and expects 1. Nothing in this test derives
// one from the other, so a new default for the word has to be carried over to the bit entries by
// hand.
const GuiNumber kGuiNumbers[] = {
    {ZT_OPT_GUI_BIT0, GK::Flag, 1},
    {ZT_OPT_GUI_NOT_BIT2, GK::Flag, 1},
    {ZT_OPT_GUI_NOT_BIT3, GK::Flag, 1},
    {ZT_OPT_NO_SHARING, GK::Flag, 0},
    {ZT_OPT_GUI_BIT8, GK::Flag, 1},
    {ZT_OPT_GUI_BIT9, GK::Flag, 0},
    {ZT_OPT_GUI_BIT10, GK::Flag, 0},
    {ZT_OPT_GUI_BIT11, GK::Flag, 0},
    {ZT_OPT_GUI_BIT12, GK::Flag, 0},
    {ZT_OPT_GUI_BIT13, GK::Flag, 1},
    {ZT_OPT_GUI_BIT14, GK::Flag, 0},
    {ZT_OPT_GUI_BIT15, GK::Flag, 0},
    {ZT_OPT_GUI_BIT16, GK::Flag, 0},
    {ZT_OPT_GUI_BIT17, GK::Flag, 0},
    {ZT_OPT_GUI_NOT_BIT18, GK::Flag, 1},
    {ZT_OPT_GUI_BIT24, GK::Flag, 0},
    {ZT_OPT_TEMP_DELETE, GK::Value, 0},
    {ZT_OPT_RECENT_LENGTH, GK::Value, 10},
    {ZT_OPT_SHOW_LOG, GK::Value, 0},
    {ZT_OPT_FILE_WIPE, GK::Value, 0},
    {ZT_OPT_SCANNER_OPTION, GK::Flag, 0},
    {ZT_OPT_OFFICE_FLAGS, GK::Value, 235},
    {ZT_OPT_ATTACH_FLAGS, GK::Value, 0xE084F},
    {ZT_OPT_ATTACH_MIN_SIZE, GK::WideValue, 0},
    {ZT_OPT_ATTACH_BIT0, GK::AttachBit, 1},
    {ZT_OPT_ATTACH_BIT1, GK::AttachBit, 1},
    {ZT_OPT_ATTACH_BIT2, GK::AttachBit, 1},
    {ZT_OPT_ATTACH_BIT3, GK::AttachBit, 1},
    {ZT_OPT_ATTACH_ENCRYPT, GK::AttachBit, 0},
    {ZT_OPT_ATTACH_SIGN, GK::AttachBit, 0},
    {ZT_OPT_ATTACH_BIT6, GK::AttachBit, 1},
    {ZT_OPT_ATTACH_BIT7, GK::AttachBit, 0},
    {ZT_OPT_ATTACH_BIT8, GK::AttachBit, 0},
    {ZT_OPT_ATTACH_NOT_BIT9, GK::InvertedAttachBit, 1},
    {ZT_OPT_ATTACH_BIT12, GK::AttachBit, 0},
};

// defaultText must not be null in this table, because it is compared with a std::wstring and that
// reads characters up to the terminator. An option without a default text is written L"", which
// also matches a null pointer in the set's row.
struct GuiText {
    ZT_OPTION_ID id;
    GK kind;
    const wchar_t* defaultText;
};

// An id that two sets answer need not have the same kind in both: ZT_OPT_TEMP_PATH is Text here
// and SilentText in kCliTexts.
const GuiText kGuiTexts[] = {
    {ZT_OPT_TEMP_PATH, GK::Text, L""},
    {ZT_OPT_CERT_EXPIRE_WARNING, GK::Text, L"15,7,1"},
    {ZT_OPT_OFFICE_FILTER, GK::OfficeFilter, L"*.doc;*.xls;*.ppt;*.docx;*.xlsx;*.pptx;*.txt;*.csv"},
    {ZT_OPT_SCANNER_PROGRAM, GK::ScannerProgram, L""},
    {ZT_OPT_SCANNER_ARGUMENTS, GK::Text, L""},
    {ZT_OPT_SCANNER_DESCRIPTION, GK::Text, L""},
    {ZT_OPT_ATTACH_COMPRESS_PATTERN, GK::AttachText, L""},
    {ZT_OPT_ATTACH_EXTENSION, GK::AttachText, L"zip"},
    {ZT_OPT_ATTACH_ARCHIVE_NAME, GK::AttachText, L"Cindervox Attachments"},
    {ZT_OPT_ATTACH_SKIP_PATTERN, GK::AttachText, L"*.zip;*.gif;*.jpeg;*.jpg;*.png"},
    {ZT_OPT_ATTACH_COMPRESS_DOMAINS, GK::AttachText, L""},
    {ZT_OPT_ATTACH_SKIP_DOMAINS, GK::AttachText, L""},
};

// The rows of this set are compared by id, kind and default; their setters and getters are not
// looked at, unlike in CommonSetRows.
TEST(OptionRowsTest, DesktopSetRows) {
    expectRows(GUIOptionData::numberRows(), kGuiNumbers, [](auto& row, auto& want) {
        EXPECT_EQ(row.defaultValue, want.defaultValue) << "id " << want.id;
    });
    expectRows(GUIOptionData::textRows(), kGuiTexts, [](auto& row, auto& want) {
        EXPECT_EQ(textOf(row.defaultText), want.defaultText) << "id " << want.id;
    });
}

using LK = CLIOptionData::Kind;

struct CliNumber {
    ZT_OPTION_ID id;
    LK kind;
    u64 defaultValue;
};

// ZT_OPT_FILE_WIPE and ZT_OPT_SCANNER_OPTION stand here and in kGuiNumbers, because each of the
// two sets has a row of its own for them. A default changed in one set leaves the other table as
// it is.
const CliNumber kCliNumbers[] = {
    {ZT_OPT_CLI_BIT1, LK::Flag, 1},
    {ZT_OPT_CLI_BIT2, LK::Flag, 0},
    {ZT_OPT_CLI_BIT3, LK::Flag, 0},
    {ZT_OPT_CLI_BIT4, LK::Flag, 0},
    {ZT_OPT_CLI_BIT8, LK::Flag, 0},
    {ZT_OPT_CLI_BIT5, LK::Flag, 0},
    {ZT_OPT_CLI_BIT7, LK::Flag, 0},
    {ZT_OPT_CLI_BIT9, LK::Flag, 0},
    {ZT_OPT_CLI_BIT10, LK::Flag, 0},
    {ZT_OPT_SPECIAL_DATA, LK::Flag, 0},
    {ZT_OPT_SCANNER_OPTION, LK::Flag, 0},
    {ZT_OPT_COMMENT_MASK, LK::Value, 0},
    {ZT_OPT_DISPLAY_MASK, LK::Value, 0xFFED},
    {ZT_OPT_ENCODE_TYPE, LK::EncodeType, 11},
    {ZT_OPT_MORE, LK::Value, 0},
    {ZT_OPT_PRIORITY, LK::Value, 20},
    {ZT_OPT_SORT, LK::Value, 0},
    {ZT_OPT_VIEW, LK::Value, 0},
    {ZT_OPT_FTP_TIMEOUT, LK::Value, 3000},
    {ZT_OPT_LOG_TARGETS, LK::Value, 1},
    {ZT_OPT_ERROR_LOG_TARGETS, LK::Value, 2},
    {ZT_OPT_LOG_FLAGS, LK::Value, 0},
    {ZT_OPT_SNMP_PORT, LK::Value, 162},
    {ZT_OPT_MAIL_FLAGS, LK::Value, 0},
    {ZT_OPT_FILE_WIPE, LK::Value, 0},
    {ZT_OPT_TIMEOUT, LK::Value, 30},
};

// The rule of GuiText holds here too: an empty default is written L"" and not null.
struct CliText {
    ZT_OPTION_ID id;
    LK kind;
    const wchar_t* defaultText;
};

// ZT_OPT_SNMP_COMMUNITY is the one entry with a default that is not empty. For the others the
// set's row may hold null or L"", which textOf makes equal.
const CliText kCliTexts[] = {
    {ZT_OPT_HEADER, LK::Header, L""},
    {ZT_OPT_FTP_SERVER, LK::Text, L""},
    {ZT_OPT_FTP_USER, LK::Text, L""},
    {ZT_OPT_FTP_PASSWORD, LK::Text, L""},
    {ZT_OPT_FTP_AUTHENTICATION, LK::Text, L""},
    {ZT_OPT_FTP_REMOTE_PATH, LK::Text, L""},
    {ZT_OPT_LOG_FILE, LK::NamedText, L""},
    {ZT_OPT_ERROR_LOG_FILE, LK::NamedText, L""},
    {ZT_OPT_SNMP_SERVER, LK::NamedText, L""},
    {ZT_OPT_SNMP_COMMUNITY, LK::Community, L"mondra"},
    {ZT_OPT_MAIL_SERVER, LK::Text, L""},
    {ZT_OPT_MAIL_USER, LK::Text, L""},
    {ZT_OPT_MAIL_PASSWORD, LK::Text, L""},
    {ZT_OPT_MAIL_FROM, LK::Text, L""},
    {ZT_OPT_MAIL_REPLY_TO, LK::Text, L""},
    {ZT_OPT_MAIL_SUBJECT, LK::Text, L""},
    {ZT_OPT_MAIL_BODY, LK::Text, L""},
    {ZT_OPT_TEMP_PATH, LK::SilentText, L""},
    {ZT_OPT_SCANNER_PROGRAM, LK::ScannerProgram, L""},
    {ZT_OPT_SCANNER_ARGUMENTS, LK::Text, L""},
    {ZT_OPT_SCANNER_DESCRIPTION, LK::Text, L""},
    {ZT_OPT_OWNER, LK::SilentText, L""},
    {ZT_OPT_AUDIT_LOG, LK::NamedText, L""},
};

struct CliList {
    ZT_OPTION_ID id;
    LK kind;
    // Null for the three mail lists, which have no element of their own. It is a narrow string, so
    // textOf cannot be used for it and the test turns null into "" itself.
    const char* element;
};

// In the order of their elements in `orbikc`; the mail lists are saved with the mail settings.
const CliList kCliLists[] = {
    {ZT_OPT_RECIPIENT_LIST, LK::List, "recipient"},
    {ZT_OPT_PGP_RECIPIENT_LIST, LK::List, "recipient_pgp"},
    {ZT_OPT_SPONSOR_ADD, LK::SingleItem, "sponsor_add"},
    {ZT_OPT_SPONSOR_EXTRACT_LIST, LK::CaseFreeList, "sponsor_extract"},
    {ZT_OPT_VERIFY_SIGNER_LIST, LK::List, "verify_signer"},
    {ZT_OPT_PGP_VERIFY_SIGNER_LIST, LK::List, "verify_signer_pgp"},
    {ZT_OPT_MAIL_TO, LK::AddressList, nullptr},
    {ZT_OPT_MAIL_CC, LK::AddressList, nullptr},
    {ZT_OPT_MAIL_BCC, LK::AddressList, nullptr},
};

// The content of the rows goes through expectRows, while the order of the list rows needs a loop
// of its own at the end: the map in expectRows sorts by id and loses the order.
TEST(OptionRowsTest, CommandLineSetRows) {
    expectRows(CLIOptionData::numberRows(), kCliNumbers, [](auto& row, auto& want) {
        EXPECT_EQ(row.defaultValue, want.defaultValue) << "id " << want.id;
    });
    expectRows(CLIOptionData::textRows(), kCliTexts, [](auto& row, auto& want) {
        EXPECT_EQ(textOf(row.defaultText), want.defaultText) << "id " << want.id;
    });
    expectRows(CLIOptionData::listRows(), kCliLists, [](auto& row, auto& want) {
        // Both sides become std::string so that characters are compared and not pointers, and the
        // conditional keeps a null element away from the constructor. For the mail lists this
        // compares "" with "".
        EXPECT_EQ(std::string(row.element ? row.element : ""),
                  std::string(want.element ? want.element : ""))
            << "id " << want.id;
    });
    // The elements are written in the order of the rows.
    size_t index = 0;
    // Swapping the rows of ZT_OPT_SPONSOR_ADD and ZT_OPT_SPONSOR_EXTRACT_LIST, for example, would
    // pass every check above and fail here. kCliLists therefore has to keep the order of the rows,
    // whereas the other tables in this file could be sorted in any way.
    for (const CLIOptionData::ListRow& row : CLIOptionData::listRows())
        EXPECT_EQ(row.id, kCliLists[index++].id);
}

// No id is answered by two value types of one set, and what the desktop or command-line set
// answers itself the common set does not.
TEST(OptionRowsTest, EachIdHasOneOwner) {
    // Number, text and object rows go into one set of ids, so an insert also fails when two
    // different row tables answer the same id. expectRows cannot notice that, since it sees one
    // table at a time. By the expected tables this ends at 84 + 7 + 15 = 106 ids.
    std::set<u32> common;
    for (const auto& row : CommonOptionData::numberRows())
        EXPECT_TRUE(common.insert(row.id).second);
    for (const auto& row : CommonOptionData::textRows()) EXPECT_TRUE(common.insert(row.id).second);
    for (const auto& row : CommonOptionData::objectRows())
        EXPECT_TRUE(common.insert(row.id).second);
    std::set<u32> desktop;
    for (const auto& row : GUIOptionData::numberRows()) EXPECT_TRUE(desktop.insert(row.id).second);
    for (const auto& row : GUIOptionData::textRows()) EXPECT_TRUE(desktop.insert(row.id).second);
    // Kept apart from `desktop` because the two may overlap. Six ids are in both:
    // ZT_OPT_FILE_WIPE, ZT_OPT_SCANNER_OPTION, ZT_OPT_TEMP_PATH and the scanner's program,
    // arguments and description. No check here compares these two sets with each other.
    std::set<u32> commandLine;
    for (const auto& row : CLIOptionData::numberRows())
        EXPECT_TRUE(commandLine.insert(row.id).second);
    for (const auto& row : CLIOptionData::textRows())
        EXPECT_TRUE(commandLine.insert(row.id).second);
    for (const auto& row : CLIOptionData::listRows())
        EXPECT_TRUE(commandLine.insert(row.id).second);
    // An id that moves from the common set to the desktop set has to lose its common row in the
    // same change, or it is reported here.
    for (u32 id : desktop) EXPECT_EQ(common.count(id), 0u) << "id " << id;
    for (u32 id : commandLine) EXPECT_EQ(common.count(id), 0u) << "id " << id;
    // Every named id has an owner, except the key-management settings, which a policy locks and
    // no set answers.
    for (const IdNumber& entry : kIdNumbers) {
        // One owner is enough. By the expected tables the common set has 106 ids, the desktop set
        // 47 and the command-line set 58, six of them shared by the last two: 106 + 47 + 58 - 6 =
        // 205, which is the 206 names less ZT_OPT_KEY_MANAGEMENT.
        const bool owned =
            common.count(entry.id) || desktop.count(entry.id) || commandLine.count(entry.id);
        // Works in both directions: a named id without a row fails, and so would a row for
        // ZT_OPT_KEY_MANAGEMENT. A new name in kIdNumbers therefore needs a row in some set before
        // this test passes.
        EXPECT_EQ(owned, entry.id != ZT_OPT_KEY_MANAGEMENT) << "id " << entry.number;
    }
}

}  // namespace
