// The numbered options of the common set as one table, written from the option tables: for each
// id and both option types the value and status at default, a set and its read-back, and the
// reset through setStatus 0x10; then the quirks of single ids, and every id the set does not
// handle answering "not handled" from every operation without touching the caller's variable.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "support/common_option_set.h"

namespace {

// The kind picks the branch of the table test and the operations it calls. Of the integer kinds,
// kInt64 reads and sets through the 64-bit calls alone, while kInt sets through setInt32 and reads
// through both getters.
enum Kind { kInt, kInt64, kString, kObject };

// Row flags.
constexpr u32 kGetOnly = 0x1;  // set answers 0x1000
// Rows with this flag skip the checks that follow the reset, since a refused setStatus leaves
// nothing to compare. Each get-only row carries it as well, because the get-only branches expect
// the reset to be refused too.
constexpr u32 kNoReset = 0x2;  // setStatus answers 0x1000
// Only the kObject branch looks at this flag, so on a row of another kind it would have no effect.
constexpr u32 kSetOnly = 0x4;  // get answers 0x1000

// The two status bits combine: ON | D is a switch that is on by default, ON alone is on but
// changed, and 0 is neither. The same bits are passed to setStatus, where the second argument
// names the bits to raise (D asks for the reset) and the third the bits to clear.
constexpr u32 D = ZT_OPTION_DEFAULT;
constexpr u32 ON = ZT_OPTION_ON;

// Rows are filled by position, so a field added anywhere but at the end shifts the meaning of the
// values in the whole table. A row that leaves out the last value has no flags.
struct Row {
    u32 id;
    Kind kind;
    // Held in 64 bits so that the all-ones default of id 19 fits. The 32-bit ids are compared
    // zero-extended, so 0xFFFFFFFF for id 12 means 0x00000000FFFFFFFF here.
    u64 defaultCli, defaultGui;  // integer values (strings: empty; objects: see the object test)
    u32 statusCli, statusGui;    // status at default
    // The two differ where a set keeps only part of what it is given: id 15 takes 0xFFFF and reads
    // 0xC00, id 156 takes 7 and reads 3, and id 161 takes 1 but still reads 0.
    u64 setTo, reads;            // set, then read back
    // Status after the set, used for the integer and string kinds. It still holds D when the value
    // set equals the declared default, as for id 29, which reads 0 at first with status 0 and
    // answers ON | D once it is set to 1.
    u32 setStatusCli, setStatusGui;
    u32 flags = 0;
};

// Product id 0 and flags 0: every default is the plain one.
const Row kRows[] = {
    // Create profile.
    {0, kInt, 0, 0, D, D, 1, 1, ON, ON},
    {1, kInt, 0, 1, D, ON | D, 1, 1, ON, ON | D},
    {2, kInt, 1, 1, ON | D, ON | D, 0, 0, 0, 0},
    {3, kInt, 1, 1, ON | D, ON | D, 0, 0, 0, 0},
    {4, kInt, 1, 1, ON | D, ON | D, 0, 0, 0, 0},
    {5, kInt, 0, 0, D, D, 1, 1, ON, ON},
    {6, kInt, 0, 0, D, D, 1, 1, ON, ON},
    {7, kInt, 0, 0, D, D, 1, 1, ON, ON},
    {8, kInt, 0, 0, D, D, 1, 1, ON, ON},
    {9, kInt, 0, 0, D, D, 4, 4, 0, 0},
    {10, kInt, 0, 0, D, D, 2, 2, 0, 0},
    {11, kInt, 0, 0, D, D, 0x20, 0x20, 0, 0},
    {12, kInt, 0xFFFFFFFF, 0xFFFFFFFF, D, D, 0xFFFFFFFE, 0xFFFFFFFE, 0, 0},
    {13, kInt, 0, 0, D, D, 3, 3, 0, 0},
    {14, kInt, 0, 0, D, D, 3, 3, 0, 0},
    {15, kInt, 0, 0, D, D, 0xFFFF, 0xC00, 0, 0},
    {16, kInt, 0, 0, D, D, 1, 1, 0, 0},
    {17, kInt, 3, 4, D, D, 0, 0, 0, 0},
    {18, kInt, 0, 1, D, D, 3, 3, 0, 0},
    {19, kInt64, ~0ull, ~0ull, D, D, 1457664, 1457664, 0, 0},
    {25, kInt, 0x04, 0x15, 0, 0, 0, 0, 0, 0, kGetOnly | kNoReset},
    {154, kInt, 0, 0, D, D, 1, 1, 0, 0},
    {156, kInt, 0, 0, D, D, 7, 3, 0, 0},
    {161, kInt, 0, 0, D, D, 1, 0, D, D},  // the set marks the encryption options only
    {162, kInt, 0, 0, D, D, 1, 1, ON, ON},
    {187, kInt, 0, 0, 0, 0, 1, 1, ON, ON},
    {189, kInt, 0, 0, D, D, 1, 1, ON, ON},
    {190, kInt, 0, 0, 0, 0, 1, 1, ON, ON},
    {194, kInt, 6, 6, D, D, 3, 3, 0, 0},
    // X.509 encryption profile (encryption off: the group never reports "at default").
    {26, kInt, 1, 1, 0, 0, 0x6603, 0x6603, 0, 0},
    {27, kInt, 0, 0, 0, 0, 256, 256, 0, 0},
    {28, kInt, 0x4100, 0x4100, 0, 0, 0x4103, 0x4103, 0, 0},
    {29, kInt, 0, 0, 0, 0, 1, 1, ON | D, ON | D},
    {30, kInt, 0, 0, 0, 0, 1, 1, ON, ON},
    {31, kInt, 1, 1, ON | D, ON | D, 0, 0, 0, 0},
    {151, kInt, 1, 1, ON | D, ON | D, 0, 0, 0, 0},
    {32, kInt, 0, 0, D, D, 1, 1, ON, ON},
    {33, kInt, 0, 0, D, D, 1, 1, ON, ON},
    {34, kInt, 8, 8, D, D, 12, 12, 0, 0},
    {35, kInt, 250, 250, D, D, 100, 100, 0, 0},
    {36, kInt, 0, 0, D, D, 2, 2, 0, 0},
    {37, kInt, 0, 0, D, D, 2, 2, 0, 0},
    {38, kInt, 0, 0, D, D, 2, 2, 0, 0},
    {39, kInt, 0, 0, D, D, 2, 2, 0, 0},
    {40, kInt, 0, 0, D, D, 0x10, 0x10, 0, 0},
    {41, kInt, 0, 0, D, D, 0x10, 0x10, 0, 0},
    {42, kInt, 0, 0, D, D, 0x10, 0x10, 0, 0},
    {43, kInt, 0, 0, D, D, 0x10, 0x10, 0, 0},
    {44, kInt, 0, 0, D, D, 3, 3, 0, 0},
    {158, kInt, 1, 1, 0, 0, 5, 1, 0, 0},
    {159, kInt, 0xFF, 0xFF, D, D, 0x3, 0x3, 0, 0},
    {197, kInt, 2, 2, D, D, 0x1A, 0x1A, 0, 0},
    {199, kString, 0, 0, D, D, 0, 0, 0, 0},
    {201, kString, 0, 0, D, D, 0, 0, 0, 0},
    // X.509 signing profile (signing off).
    {48, kInt, 6, 6, D, D, 0xE, 0xE, 0, 0},
    {49, kInt, 0x8004, 0x8004, D, D, 0x800C, 0x800C, 0, 0},
    {51, kInt, 0, 0, D, D, 1, 1, ON, ON},
    {52, kInt, 0, 0, D, D, 1, 1, ON, ON},
    {160, kInt, 0xFF, 0xFF, D, D, 0x7, 0x7, 0, 0},
    {178, kString, 0, 0, D, D, 0, 0, 0, 0},
    {200, kString, 0, 0, D, D, 0, 0, 0, 0},
    {202, kString, 0, 0, D, D, 0, 0, 0, 0},
    // Extraction profile.
    {53, kInt, 1, 1, ON | D, ON | D, 0, 0, 0, 0},
    {54, kInt, 0, 0, D, D, 2, 2, ON, ON},
    {55, kInt, 0, 0, D, D, 1, 1, ON, ON},
    {56, kInt, 0, 0, D, D, 1, 1, ON, ON},
    {57, kInt, 0, 0, D, D, 1, 1, ON, ON},
    {58, kInt, 0, 0, D, D, 2, 2, 0, 0},
    {59, kInt, 0, 0, D, D, 0x20, 0x20, 0, 0},
    {60, kInt, 0xF1FFFFFF, 0xF1FFFFFF, D, D, 0xFFFFFFFF, 0xFFFFFFFF, 0, 0},
    {61, kInt, 0, 0, D, D, 9, 9, 0, 0},
    {62, kInt, 0, 0, D, D, 0xFF, 3, 0, 0},
    {63, kInt, 4, 4, D, D, 0, 0, 0, 0},
    {64, kInt, 7, 7, D, D, 3, 3, 0, 0},
    {67, kInt, 0x25, 0x23, 0, 0, 0, 0, 0, 0, kGetOnly | kNoReset},
    {155, kInt, 1, 1, D, D, 6, 2, 0, 0},
    {176, kInt, 1, 1, ON | D, ON | D, 0, 0, 0, 0},
    {192, kInt, 0, 0, 0, 0, 1, 1, ON, ON},
    {195, kInt, 0, 0, 0, 0, 1, 1, ON, ON, kNoReset},
    // OpenPGP profiles (encryption and signing off).
    {179, kInt, 0x6610, 0x6610, 0, 0, 0x660E, 0x660E, 0, 0},
    {180, kInt, 0, 0, 0, 0, 128, 128, 0, 0},
    {181, kInt, 0x4100, 0x4100, 0, 0, 0x4103, 0x03, 0, 0},
    {182, kInt, 0, 0, 0, 0, 1, 1, ON | D, ON | D},
    {183, kInt, 0, 0, 0, 0, 1, 1, ON, ON},
    {185, kInt, 0x8004, 0x8004, D, D, 0x800E, 0x800E, 0, 0},
    // The set's own.
    {135, kInt, 0, 0, D, D, 0, 0, D, D},
    {198, kInt, 0, 0, D, D, 0, 0, D, D},
    {152, kInt, 0, 0, 0, 0, 0, 0, 0, 0, kGetOnly | kNoReset},
    {153, kInt, 0, 0, 0, 0, 0, 0, 0, 0, kGetOnly | kNoReset},
    {193, kString, 0, 0, D, D, 0, 0, 0, 0},
    {206, kString, 0, 0, D, D, 0, 0, ON, ON, kNoReset},
    // Objects (their values are checked in ObjectIdsAnswerTheirRecords).
    {20, kObject, 0, 0, D, D, 0, 0, 0, 0},
    {21, kObject, 0, 0, D, D, 0, 0, 0, 0},
    {22, kObject, 0, 0, D, D, 0, 0, 0, 0},
    {23, kObject, 0, 0, D, D, 0, 0, 0, 0},
    {24, kObject, 0, 0, ON, ON, 0, 0, 0, 0, kGetOnly | kNoReset},
    {45, kObject, 0, 0, D, D, 0, 0, 0, 0},
    {46, kObject, 0, 0, D, D, 0, 0, 0, 0},
    {47, kObject, 0, 0, D, D, 0, 0, 0, 0},
    {50, kObject, 0, 0, D, D, 0, 0, 0, 0},
    {65, kObject, 0, 0, ON, 0, 0, 0, 0, 0},
    {66, kObject, 0, 0, ON, 0, 0, 0, 0, 0, kGetOnly | kNoReset},
    {163, kObject, 0, 0, ON, ON, 0, 0, 0, 0, kGetOnly | kNoReset},
    {184, kObject, 0, 0, D, D, 0, 0, 0, 0},
    {186, kObject, 0, 0, D, D, 0, 0, 0, 0},
    {141, kObject, 0, 0, 0, 0, 0, 0, 0, 0, kSetOnly | kNoReset},
};

// The name becomes part of the test name, where googletest accepts only letters, digits and
// underscores and refuses duplicates. An id may therefore stand in the table only once.
std::string rowName(const ::testing::TestParamInfo<Row>& info) {
    return "id" + std::to_string(info.param.id);
}

// Joins the fixture that supplies makeSet with one table row as the parameter, so that each row
// runs and fails as a test of its own.
class CommonOptionIdTest : public cvtest::CommonOptionSetTest,
                           public ::testing::WithParamInterface<Row> {};

// Reads an integer id through the operation of its kind.
u32 readInt(CommonOptionData* set, const Row& row, u64& value) {
    // The 32-bit getter refuses id 19, so the comparison of both getters below would not hold for
    // it.
    if (row.kind == kInt64) return set->getInt64(row.id, &value);
    // A marker: if the getter answered without writing, the caller's comparison would see this
    // number instead of a plausible 0.
    u32 narrow = 0xDEADBEEF;
    const u32 status = set->getInt32(row.id, &narrow);
    value = narrow;
    // The 64-bit getter answers the same for every id.
    u64 wide = 0;
    // A mismatch is recorded as a failure, but the function goes on and returns the status of the
    // 32-bit getter.
    EXPECT_EQ(set->getInt64(row.id, &wide), status);
    EXPECT_EQ(wide, value);
    return status;
}

// For each option type a set is taken through its whole life: read at default, change, read back,
// reset, read again. The row supplies the expected answers, and the kind decides which calls are
// made.
TEST_P(CommonOptionIdTest, DefaultSetAndReset) {
    const Row& row = GetParam();
    // The break statements inside the switch leave only the switch, so a row that ends early for
    // the command line is still tested for the desktop.
    for (ZT_OPTION_TYPE type : {ZT_OPTION_TYPE_CLI, ZT_OPTION_TYPE_GUI}) {
        SCOPED_TRACE(type == ZT_OPTION_TYPE_CLI ? "command line" : "desktop");
        const bool gui = type == ZT_OPTION_TYPE_GUI;
        // A new set for each type, so the changes of the first pass cannot colour the defaults
        // read in the second.
        ZtPtr<CommonOptionData> set = makeSet(type);
        const u64 defaultValue = gui ? row.defaultGui : row.defaultCli;
        const u32 defaultStatus = gui ? row.statusGui : row.statusCli;
        const u32 resetAnswer = (row.flags & kNoReset) ? ZT_OPTION_NOT_HANDLED : 0u;

        switch (row.kind) {
            case kInt:
            case kInt64: {
                u64 value = 0;
                EXPECT_EQ(readInt(set.get(), row, value), defaultStatus);
                EXPECT_EQ(value, defaultValue);
                // For a get-only id both the set and the reset must be refused, and there is no
                // changed value to follow.
                if (row.flags & kGetOnly) {
                    EXPECT_EQ(set->setInt32(row.id, 1), ZT_OPTION_NOT_HANDLED);
                    EXPECT_EQ(set->setStatus(row.id, D, 0), resetAnswer);
                    break;
                }
                // Cleared first so that the dirty mark checked below can only come from this one
                // set.
                set->setDirty(false);
                // Id 19 refuses setInt32, so it needs the wide call. The cast loses nothing for
                // the kInt rows, whose values all fit in 32 bits.
                const u32 answer = row.kind == kInt64
                                       ? set->setInt64(row.id, row.setTo)
                                       : set->setInt32(row.id, static_cast<u32>(row.setTo));
                EXPECT_EQ(answer, 0u);
                // A set that is taken marks the set dirty even when the value read does not
                // change: ids 135 and 198 are set from 0 to 0, and id 161 goes on reading 0.
                EXPECT_TRUE(set->isDirty());
                EXPECT_EQ(readInt(set.get(), row, value),
                          gui ? row.setStatusGui : row.setStatusCli);
                EXPECT_EQ(value, row.reads);

                // Cleared again, so that the next dirty check speaks for the reset and not for the
                // set before it.
                set->setDirty(false);
                EXPECT_EQ(set->setStatus(row.id, D, 0), resetAnswer);
                // Reached by id 195, which can be set but whose reset is refused, so neither the
                // dirty mark nor a default value can be expected.
                if (row.flags & kNoReset) break;
                EXPECT_TRUE(set->isDirty());
                // The returned status is dropped here and only the value is compared below, but
                // the checks inside readInt still hold the two getters to the same answer.
                readInt(set.get(), row, value);
                // The id 29 and 182 switches reset to their declared default (on) although the
                // reset options word of this product has them off; 161, 162, 187, 190 and 192
                // change only by the switch bits. The key lengths' reset only marks the set dirty,
                // the X.509 options' ORs 0x4100 in and the OpenPGP options' keeps the low 8 bits.
                if (row.id == 29 || row.id == 182) {
                    EXPECT_EQ(value, 1u);
                } else if (row.id == 162 || row.id == 187 || row.id == 190 || row.id == 192 ||
                           row.id == 27 || row.id == 180) {
                    EXPECT_EQ(value, row.reads);
                } else if (row.id == 28) {
                    // With the row's value this is 0x4103 | 0x4100, which stays 0x4103.
                    EXPECT_EQ(value, row.reads | 0x4100);
                } else if (row.id == 181) {
                    EXPECT_EQ(value, row.reads & 0xFF);
                } else {
                    // Id 161 needs no branch of its own, because its set left the value at 0,
                    // which is also its default.
                    EXPECT_EQ(value, defaultValue);
                }
                break;
            }
            case kString: {
                // A non-null marker, so that the null check below proves that the getter wrote the
                // null itself for an empty string.
                const wchar_t* text = L"sentinel";
                EXPECT_EQ(set->getString(row.id, &text), defaultStatus);
                EXPECT_EQ(text, nullptr);
                EXPECT_EQ(set->setInt32(row.id, 1), ZT_OPTION_NOT_HANDLED);
                EXPECT_EQ(set->setString(row.id, L"https://tsa.example/x"), 0u);
                EXPECT_EQ(set->getString(row.id, &text), gui ? row.setStatusGui : row.setStatusCli);
                // ASSERT leaves the whole test on failure, so the desktop pass would not run
                // either.
                ASSERT_NE(text, nullptr);
                EXPECT_STREQ(text, L"https://tsa.example/x");
                EXPECT_EQ(set->setStatus(row.id, D, 0), resetAnswer);
                // Id 206 keeps its string here because its reset is refused; for that row the null
                // set below is what brings the default back.
                if (!(row.flags & kNoReset)) {
                    EXPECT_EQ(set->getString(row.id, &text), defaultStatus);
                    EXPECT_EQ(text, nullptr);
                }
                // Setting null clears the string and also brings the default status back, without
                // any call to setStatus.
                EXPECT_EQ(set->setString(row.id, nullptr), 0u);
                EXPECT_EQ(set->getString(row.id, &text), defaultStatus);
                break;
            }
            case kObject: {
                // The address of the row serves only as a recognisable non-null pointer and is
                // never read through. The const_cast is needed because getObject takes a plain
                // void pointer variable.
                void* object = const_cast<Row*>(&row);
                const u32 status = set->getObject(row.id, &object);
                if (row.flags & kSetOnly) {
                    EXPECT_EQ(status, ZT_OPTION_NOT_HANDLED);
                    // A refused get must leave the caller's pointer as it was.
                    EXPECT_EQ(object, &row);
                } else {
                    EXPECT_EQ(status, defaultStatus);
                }
                // Object ids refuse the integer getter, and the 7 must survive the refusal.
                u32 number = 7;
                EXPECT_EQ(set->getInt32(row.id, &number), ZT_OPTION_NOT_HANDLED);
                EXPECT_EQ(number, 7u);
                if (row.flags & kGetOnly)
                    EXPECT_EQ(set->setObject(row.id, nullptr), ZT_OPTION_NOT_HANDLED);
                EXPECT_EQ(set->setStatus(row.id, D, 0), resetAnswer);
                // A set-only id has no readable status, and an id without reset has nothing new to
                // show, so both skip the second read.
                if (!(row.flags & (kNoReset | kSetOnly)))
                    EXPECT_EQ(set->getObject(row.id, &object), defaultStatus);
                break;
            }
        }
    }
}

// A new row in kRows adds a test here and at the same time takes its id out of the sweep for ids
// that are not handled.
INSTANTIATE_TEST_SUITE_P(Table, CommonOptionIdTest, ::testing::ValuesIn(kRows), rowName);

class CommonOptionQuirkTest : public cvtest::CommonOptionSetTest {};

TEST_F(CommonOptionQuirkTest, EveryIdOutsideTheTablesAnswersNotHandledAndWritesNothing) {
    // Built from the table itself, so an id below 400 that the set starts to handle fails this
    // test until it gets a row.
    std::set<u32> known;
    for (const Row& row : kRows) known.insert(row.id);
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
    for (u32 id = 0; id < 400; ++id) {
        if (known.count(id)) continue;
        SCOPED_TRACE(id);
        // Each variable starts with its own marker, so a getter that refuses an id but still
        // writes is caught. The object pointer is compared by address only.
        u32 narrow = 0xA5A5A5A5;
        u64 wide = 0x5A5A5A5A5A5A5A5Aull;
        const wchar_t* text = L"sentinel";
        void* object = &narrow;
        EXPECT_EQ(set->getInt32(id, &narrow), ZT_OPTION_NOT_HANDLED);
        EXPECT_EQ(set->getInt64(id, &wide), ZT_OPTION_NOT_HANDLED);
        EXPECT_EQ(set->getString(id, &text), ZT_OPTION_NOT_HANDLED);
        EXPECT_EQ(set->getObject(id, &object), ZT_OPTION_NOT_HANDLED);
        EXPECT_EQ(narrow, 0xA5A5A5A5u);
        EXPECT_EQ(wide, 0x5A5A5A5A5A5A5A5Aull);
        EXPECT_STREQ(text, L"sentinel");
        EXPECT_EQ(object, &narrow);
        // Cleared for each id, so that a setter that refuses the id but marks the set dirty is
        // noticed for that id.
        set->setDirty(false);
        EXPECT_EQ(set->setInt32(id, 1), ZT_OPTION_NOT_HANDLED);
        EXPECT_EQ(set->setInt64(id, 1), ZT_OPTION_NOT_HANDLED);
        EXPECT_EQ(set->setString(id, L"x"), ZT_OPTION_NOT_HANDLED);
        EXPECT_EQ(set->setObject(id, nullptr), ZT_OPTION_NOT_HANDLED);
        // Asks for the reset, for switching on and for switching off in one call, so no part of
        // setStatus may react to the id.
        EXPECT_EQ(set->setStatus(id, D | ON, ON), ZT_OPTION_NOT_HANDLED);
        EXPECT_FALSE(set->isDirty());
    }
    // Named examples of the ranges the two option sets handle.
    u32 v = 9;
    EXPECT_EQ(set->getInt32(300, &v), ZT_OPTION_NOT_HANDLED);
    EXPECT_EQ(v, 9u);
}

// Zero stands for the default (8 for id 34, 250 for id 35) and values above 260 become 260.
// Anything between is kept, even a maximum of 7 that lies below the default minimum.
TEST_F(CommonOptionQuirkTest, PasswordLengthsAreClamped) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_CLI);
    struct Case {
        // The member set is the number to store, while the outer variable of the same name is the
        // option set; the loop uses both in one call.
        u32 id, set, reads;
    } cases[] = {{34, 0, 8},   {34, 1000, 260}, {34, 260, 260}, {34, 1, 1},
                 {35, 0, 250}, {35, 1000, 260}, {35, 261, 260}, {35, 7, 7}};
    for (const Case& c : cases) {
        u32 value = 0;
        EXPECT_EQ(set->setInt32(c.id, c.set), 0u);
        set->getInt32(c.id, &value);
        EXPECT_EQ(value, c.reads) << c.id << " " << c.set;
    }
}

TEST_F(CommonOptionQuirkTest, OpenPGPAlgorithmAndOptions) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
    u32 value = 0;
    // The value is ignored rather than stored, so the read gives the default 0x6610 again.
    set->setInt32(179, 1);  // traditional is no OpenPGP cipher
    set->getInt32(179, &value);
    EXPECT_EQ(value, 0x6610u);
    // Only the low 8 bits are kept: 0x4103 & 0xFF is 0x03.
    set->setInt32(181, 0x4103);
    set->getInt32(181, &value);
    EXPECT_EQ(value, 0x03u);
    // Any setStatus truncates the word (the reset's 0x4100 does not survive).
    set->getEncryptProfile(true).setOptions(0x4101);
    // Both masks are 0, so the call asks for no change, yet the 0x4101 written directly into the
    // profile comes back as 0x01.
    EXPECT_EQ(set->setStatus(181, 0, 0), 0u);
    set->getInt32(181, &value);
    EXPECT_EQ(value, 0x01u);
}

// Ids 54 and 55 share one flags word: 54 set to 2 stands as 0x82 (bits 1 and 7), 55 as 0x04.
// Setting either one to a nonzero value clears the bits of the other.
TEST_F(CommonOptionQuirkTest, ExtractSplitFlagsExcludeEachOther) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_CLI);
    u32 v54 = 9, v55 = 9;
    // Id 55 goes first so that setting 54 afterwards has something to clear.
    set->setInt32(55, 1);
    set->setInt32(54, 2);
    EXPECT_EQ(set->getInt32(55, &v55), D);
    EXPECT_EQ(set->getInt32(54, &v54), ON);
    EXPECT_EQ(v55, 0u);
    EXPECT_EQ(v54, 2u);
    // The mask 0x86 covers the three bits the two ids use (0x80, 0x04 and 0x02), so other flags in
    // the word cannot disturb the comparison.
    EXPECT_EQ(set->getExtractProfile().getFlags() & 0x86, 0x82u);
    set->setInt32(55, 1);  // clears 54 and bit 7
    set->getInt32(54, &v54);
    set->getInt32(55, &v55);
    EXPECT_EQ(v54, 0u);
    EXPECT_EQ(v55, 1u);
    EXPECT_EQ(set->getExtractProfile().getFlags() & 0x86, 0x04u);
    set->setInt32(55, 0);
    EXPECT_EQ(set->getExtractProfile().getFlags() & 0x86, 0x00u);
}

TEST_F(CommonOptionQuirkTest, EncryptedCentralDirectoryNeedsStrongEncryption) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
    // Ids 0 and 26 must be set before id 6, because setting 6 to 1 is what adjusts them: algorithm
    // 1 becomes 0x6610 and id 0 goes back to 0.
    set->setInt32(0, 1);
    set->setInt32(26, 1);
    set->setInt32(6, 1);
    u32 alg = 0, compatible = 9;
    set->getInt32(26, &alg);
    set->getInt32(0, &compatible);
    EXPECT_EQ(alg, 0x6610u);
    EXPECT_EQ(compatible, 0u);
    // An algorithm already strong stays.
    set->setInt32(26, 0x6603);
    set->setInt32(6, 1);
    set->getInt32(26, &alg);
    EXPECT_EQ(alg, 0x6603u);
    // Switching it off touches nothing else.
    set->setInt32(0, 1);
    // Id 0 was switched on again while id 6 was still on, and it keeps its 1 when 6 goes off.
    set->setInt32(6, 0);
    set->getInt32(0, &compatible);
    EXPECT_EQ(compatible, 1u);
}

TEST_F(CommonOptionQuirkTest, SixtyFourBitSetsAboveThirtyTwoBitsAreRefused) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_CLI);
    u32 value = 0;
    // 0x100000000 is the smallest value that needs a 33rd bit. Cut to 32 bits it would be 0, the
    // same as the default, so it is the status that tells a refusal from a truncation.
    EXPECT_EQ(set->setInt64(10, 0x100000000ull), ZT_OPTION_NOT_HANDLED);
    set->getInt32(10, &value);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(set->setInt64(10, 5), 0u);
    set->getInt32(10, &value);
    EXPECT_EQ(value, 5u);
    // The segment size takes all 64 bits.
    u64 size = 0;
    EXPECT_EQ(set->setInt64(19, 0x123456789ull), 0u);
    EXPECT_EQ(set->getInt64(19, &size), 0u);
    EXPECT_EQ(size, 0x123456789ull);
    EXPECT_EQ(set->getInt32(19, &value), ZT_OPTION_NOT_HANDLED);
    EXPECT_EQ(set->setInt32(19, 1), ZT_OPTION_NOT_HANDLED);
}

// Setting id 161 as an integer succeeds but does not turn encryption on; it raises bit 0x1000 in
// the options of both profiles. The real switch is the ON bit given to setStatus, and several ids
// of a group lead to the same switch.
TEST_F(CommonOptionQuirkTest, EncryptionSwitchChangesOnlyThroughStatusAndLoading) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
    EXPECT_EQ(set->setInt32(161, 1), 0u);
    u32 on = 9;
    EXPECT_EQ(set->getInt32(161, &on), D);
    EXPECT_EQ(on, 0u);
    EXPECT_EQ(set->getEncryptProfile(false).getOptions() & 0x1000, 0x1000u);
    EXPECT_EQ(set->getEncryptProfile(true).getOptions() & 0x1000, 0x1000u);

    // The switch through setStatus of 161, 26 or 179; the group's values report it.
    for (u32 id : {161u, 26u, 179u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(set->setStatus(id, ON, 0), 0u);
        EXPECT_EQ(set->getInt32(161, &on), ON);
        u32 alg = 0;
        // For these ids the ON bit tells the state of the group's switch and not whether their own
        // number is nonzero.
        EXPECT_EQ(set->getInt32(26, &alg), ON);
        EXPECT_EQ(set->getInt32(181, &alg), ON);
        EXPECT_EQ(set->setStatus(id, 0, ON), 0u);
        EXPECT_EQ(set->getInt32(161, &on), D);
    }
    // Signing the same way through 162, 48 and 185.
    for (u32 id : {162u, 48u, 185u}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(set->setStatus(id, ON, 0), 0u);
        u32 methods = 0;
        // Unlike the encryption ids above, the signing values still count as default while the
        // switch is on, so D stays beside ON.
        EXPECT_EQ(set->getInt32(48, &methods), ON | D);
        EXPECT_EQ(set->getInt32(185, &methods), ON | D);
        EXPECT_EQ(set->setStatus(id, 0, ON), 0u);
        EXPECT_EQ(set->getInt32(48, &methods), D);
    }
    // Off first, then on.
    EXPECT_EQ(set->setStatus(161, ON, ON), 0u);
    EXPECT_EQ(set->getInt32(161, &on), ON);
}

// The default of id 17 is 4 for the desktop and 3 for the command line, so the same stored 4 is at
// default in one set and changed in the other.
TEST_F(CommonOptionQuirkTest, OverwriteDefaultDependsOnTheOptionType) {
    ZtPtr<CommonOptionData> gui = makeSet(ZT_OPTION_TYPE_GUI);
    ZtPtr<CommonOptionData> cli = makeSet(ZT_OPTION_TYPE_CLI);
    gui->setInt32(17, 4);
    cli->setInt32(17, 4);
    u32 value;
    EXPECT_EQ(gui->getInt32(17, &value), D);
    EXPECT_EQ(cli->getInt32(17, &value), 0u);
}

// The command line type ignores the product flags. For the desktop, 0x04 or 0x40 raises the
// algorithm to 0x6610 with length 256; 0x04 also adds the low bits 0x3 to the options and turns id
// 30 on, while 0x40 adds only 0x1.
TEST_F(CommonOptionQuirkTest, ProductFlagsDecideTheEncryptionDefaults) {
    struct Case {
        ZT_OPTION_TYPE type;
        u64 flags;
        u32 alg, length, options, id30;
    } cases[] = {
        {ZT_OPTION_TYPE_CLI, 0x44, 1, 0, 0x4100, 0},
        {ZT_OPTION_TYPE_GUI, 0, 1, 0, 0x4100, 0},
        {ZT_OPTION_TYPE_GUI, 0x04, 0x6610, 256, 0x4103, 1},
        {ZT_OPTION_TYPE_GUI, 0x40, 0x6610, 256, 0x4101, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        ZtPtr<CommonOptionData> set = makeSet(c.type, 0, c.flags);
        u32 alg = 0, length = 0, options = 0, id30 = 9;
        set->getInt32(26, &alg);
        set->getInt32(27, &length);
        set->getInt32(28, &options);
        set->getInt32(30, &id30);
        EXPECT_EQ(alg, c.alg);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(options, c.options);
        EXPECT_EQ(id30, c.id30);
        // The reset of 30 follows the same rule.
        set->setInt32(30, !c.id30);
        set->setStatus(30, D, 0);
        set->getInt32(30, &id30);
        EXPECT_EQ(id30, c.id30);
        // 26's reset restores the three values; 28's ORs 0x4100 back in.
        set->setInt32(26, 0x6603);
        set->setInt32(27, 168);
        set->setInt32(28, 0x3);
        set->setStatus(28, D, 0);
        set->getInt32(28, &options);
        // 0x3 | 0x4100 gives 0x4103 in each case, whatever options the product starts with.
        EXPECT_EQ(options, 0x4103u);
        set->setStatus(27, D, 0);
        set->getInt32(27, &length);
        // The reset of the length is accepted but leaves the 168 in place.
        EXPECT_EQ(length, 168u);
        set->setStatus(26, D, 0);
        set->getInt32(26, &alg);
        set->getInt32(27, &length);
        set->getInt32(28, &options);
        EXPECT_EQ(alg, c.alg);
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(options, c.options);
    }
}

// The objects are compared by address: the getter must hand out the very record that the set finds
// by name, not an equal copy.
TEST_F(CommonOptionQuirkTest, ObjectIdsAnswerTheirRecords) {
    for (ZT_OPTION_TYPE type : {ZT_OPTION_TYPE_CLI, ZT_OPTION_TYPE_GUI}) {
        ZtPtr<CommonOptionData> set = makeSet(type);
        void* object = nullptr;
        EXPECT_EQ(set->getObject(20, &object), D);
        EXPECT_EQ(object, set->getDefaultCompressProfile().get());
        EXPECT_EQ(set->getObject(21, &object), D);
        EXPECT_EQ(object, set->findFilter(L"{1508-ascii}", 0x10).get());
        EXPECT_EQ(set->getObject(22, &object), D);
        EXPECT_EQ(object, set->findFilter(L"{1510-binary}", 0x20).get());
        EXPECT_EQ(set->getObject(23, &object), D);
        EXPECT_EQ(object, set->findFilter(L"{1504-standard}", 2).get());
        // Only the command line starts with a filter for id 65. The desktop answers status 0 with
        // a null object, which is a handled id without a record.
        EXPECT_EQ(set->getObject(65, &object), type == ZT_OPTION_TYPE_CLI ? ON : 0u);
        EXPECT_EQ(object, type == ZT_OPTION_TYPE_CLI ? set->findFilter(L"{1506-advanced}", 4).get()
                                                     : nullptr);
        EXPECT_EQ(set->getObject(163, &object), ON);
        // A void pointer carries no type, so the expected pointer is first brought to
        // ZtCertConfigData; comparing a pointer to another base of the same object could give a
        // different address.
        EXPECT_EQ(object, static_cast<ZtCertConfigData*>(set->getCertConfig()));

        // Setting a compression profile to null is ignored; filters may be cleared.
        ZtPtr<ZtCompressProfile> maximum = set->findCompressProfile(L"{1526-maximum}");
        EXPECT_EQ(set->setObject(20, maximum.get()), 0u);
        EXPECT_EQ(set->getObject(20, &object), 0u);
        EXPECT_EQ(object, maximum.get());
        // The call answers 0 although nothing changes, so success alone does not show that the
        // profile was replaced.
        EXPECT_EQ(set->setObject(20, nullptr), 0u);
        EXPECT_EQ(set->getObject(20, &object), 0u);
        EXPECT_EQ(object, maximum.get());
        EXPECT_EQ(set->setStatus(20, D, 0), 0u);
        EXPECT_EQ(set->getObject(20, &object), D);

        EXPECT_EQ(set->setObject(23, nullptr), 0u);
        // Status 0 with a null object tells a cleared filter from one at default, which would
        // answer D.
        EXPECT_EQ(set->getObject(23, &object), 0u);
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(set->setStatus(23, D, 0), 0u);
        EXPECT_EQ(set->getObject(23, &object), D);

        // The text filter's reset empties its rules and takes it again.
        ZtPtr<ZtItemFilter> ascii = set->findFilter(L"{1508-ascii}", 0x10);
        // The pattern goes into the set's own record, and the local pointer keeps that record
        // reachable after id 21 lets go of it. The reset must take the same record again, without
        // the pattern but with its name.
        ascii->addIncludePattern(L"*.txt");
        set->setObject(21, nullptr);
        EXPECT_EQ(set->setStatus(21, D, 0), 0u);
        EXPECT_EQ(set->getObject(21, &object), D);
        EXPECT_EQ(ascii->getIncludePattern(), nullptr);
        EXPECT_STREQ(ascii->getName(), L"{1508-ascii}");
    }
}

TEST_F(CommonOptionQuirkTest, PassphrasesAreHandedOutInClearAndHeldScrambled) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
    // The length is 11, the characters without the closing zero, so the text is later rebuilt from
    // bytes and length and not as a C string.
    ZtSimpleSecureBuffer secret("open sesame", 11);
    EXPECT_EQ(set->setObject(46, &secret), 0u);
    void* object = nullptr;
    EXPECT_EQ(set->getObject(46, &object), ON);
    ASSERT_NE(object, nullptr);
    auto* out = static_cast<ZtBuffer*>(object);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out->bytes()), out->getLength()),
              "open sesame");
    // Ids 46 and 47 are separate: a passphrase stored under 46 leaves 47 empty and at default.
    EXPECT_EQ(set->getObject(47, &object), D);
    EXPECT_EQ(object, nullptr);
    // Handing a handed-out buffer back works.
    EXPECT_EQ(set->getObject(46, &object), ON);
    EXPECT_EQ(set->setObject(47, object), 0u);
    EXPECT_EQ(set->getObject(47, &object), ON);
    EXPECT_EQ(static_cast<ZtBuffer*>(object)->getLength(), 11u);
    EXPECT_EQ(set->setStatus(46, D, 0), 0u);
    EXPECT_EQ(set->getObject(46, &object), D);
    // Null clears the passphrase and brings the default status back, as the reset does for id 46.
    EXPECT_EQ(set->setObject(47, nullptr), 0u);
    EXPECT_EQ(set->getObject(47, &object), D);
}

// Ids 135 and 198 show the same stored mode, which is why one is often changed here and the other
// read. Switching it on also replaces settings that do not fit: the algorithm, the signing hash
// and id 0.
TEST_F(CommonOptionQuirkTest, FIPSModeSwitchesOnWithItsAdjustmentsAndOffWhenCleared) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
    u32 value = 0;
    // Switched on first so that the adjustment can be seen turning it off again.
    set->setInt32(0, 1);
    EXPECT_EQ(set->setStatus(135, ON, 0), 0u);
    EXPECT_EQ(set->getInt32(198, &value), 0u);
    EXPECT_EQ(value, 1u);
    set->getInt32(26, &value);
    EXPECT_EQ(value, 0x6610u);
    set->getInt32(49, &value);
    EXPECT_EQ(value, 0x800Cu);  // SHA-1 is no FIPS signing hash here
    set->getInt32(0, &value);
    EXPECT_EQ(value, 0u);
    // Clearing switches it off (stored 0).
    EXPECT_EQ(set->setStatus(135, 0, ON), 0u);
    EXPECT_EQ(set->getInt32(135, &value), D);
    EXPECT_EQ(value, 0u);
    // setInt32 runs the adjustments for the stored value 1 only.
    set->setInt32(26, 2);
    // The number given is not 1, but it reads back as 1 and the adjustments run, so what counts is
    // the value after storing.
    set->setInt32(198, 0x10001);
    set->getInt32(26, &value);
    EXPECT_EQ(value, 0x6610u);
    set->getInt32(135, &value);
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(set->setStatus(198, D, 0), 0u);
    EXPECT_EQ(set->getInt32(135, &value), D);
}

// Id 152 follows the algorithm and id 153 the signing hash, each without regard to the other:
// 0x660E with hash 0x8003 gives 1 and 0, algorithm 2 with hash 0x800C gives 0 and 1. Zero in
// either place counts as compatible.
TEST_F(CommonOptionQuirkTest, FIPSCompatibilityIds) {
    ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI);
    struct Case {
        u32 alg, length, hash;
        u32 id152, id153;
    } cases[] = {
        {0, 0, 0, 1, 1},
        {1, 0, 0x8004, 0, 0},
        {2, 0, 0x800C, 0, 1},
        {0x6610, 256, 0x800E, 1, 1},
        {0x660E, 128, 0x8003, 1, 0},
        {0x6603, 168, 0x800D, 1, 1},
        {0x6609, 112, 0, 0, 1},
        {0x6801, 128, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alg);
        set->setInt32(26, c.alg);
        set->setInt32(27, c.length);
        set->setInt32(49, c.hash);
        u32 value = 9;
        // For these two ids the ON bit goes with the value 1, and D is never reported, whatever
        // the stored settings are.
        EXPECT_EQ(set->getInt32(152, &value), c.id152 ? ON : 0u);
        EXPECT_EQ(value, c.id152);
        EXPECT_EQ(set->getInt32(153, &value), c.id153 ? ON : 0u);
        EXPECT_EQ(value, c.id153);
    }
}

// Product flag 0x40 enables option 2 and flag 0x04 enables option 4. Id 0 overrides both: with
// flags 0x44 they are on while it is 0 and off once it is 1.
TEST_F(CommonOptionQuirkTest, CreateOptionsEnabledByProduct) {
    struct Case {
        u64 flags;
        bool compatible;
        bool two, four;
    } cases[] = {{0, false, false, false},
                 {0x04, false, false, true},
                 {0x40, false, true, false},
                 {0x44, false, true, true},
                 {0x44, true, false, false}};
    for (const Case& c : cases) {
        ZtPtr<CommonOptionData> set = makeSet(ZT_OPTION_TYPE_GUI, 0x02000000, c.flags);
        // The bool becomes 0 or 1. It is set before the queries because the answer depends on the
        // current value of id 0 and not only on the product.
        set->setInt32(0, c.compatible);
        EXPECT_EQ(set->isCreateOptionEnabled(2), c.two) << c.flags;
        EXPECT_EQ(set->isCreateOptionEnabled(4), c.four) << c.flags;
        EXPECT_FALSE(set->isCreateOptionEnabled(3));
        // Signing needs the product flag and a signer.
        EXPECT_FALSE(set->isCreateOptionEnabled(1));
    }
}

}  // namespace
