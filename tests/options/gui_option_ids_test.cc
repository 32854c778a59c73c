// The desktop option set by option id: every desktop switch, number and text with its default,
// status word, a change and setStatus back to the default; the mail bits (166 inverted); the
// office word; ids that reach the common set; the lock state of an attached policy; folders,
// the dirty flag, the interfaces and initOptions on real archive and item options.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "api/zt_crypto_provider.h"
#include "options/gui_option_data.h"
#include "support/common_option_set.h"
#include "support/fake_policy.h"

namespace {
namespace gui_option_ids_test {
namespace {

class GUIOptionIdsTest : public cvtest::CommonOptionSetTest {
protected:
    // Without product flags the office word, id 139, reads as 0; the office test passes
    // kProductOffice to see the real value.
    ZtPtr<GUIOptionData> makeGui(u64 productFlags = 0) {
        return GUIOptionData::create(session.get(), 0, productFlags);
    }
};

// One row is a full round trip: read the default, write setTo, read back, then return to the
// default. In the status words 0x10 says the value is the default and 0x01 that a switch is on.
struct IntCase {
    u32 id;
    u32 defaultValue;
    u32 defaultStatus;
    u32 setTo;
    // Differs from setTo where the setter normalizes or cuts: id 89 turns 7 into 1, and id 98
    // keeps the low 16 bits of 0x10020, which is 0x20.
    u32 readBack;
    // The default bit 0x10 is gone after a change, so a switch turned on leaves 0x01 and one
    // turned off leaves 0.
    u32 changedStatus;
};

// The integer ids the desktop set answers itself.
const IntCase kIntCases[] = {
    // Desktop switches: default-on and inverted ones report 0x11 when on, plain ones 0x10 off.
    {86, 1, 0x11, 0, 0, 0},
    {137, 1, 0x11, 0, 0, 0},
    {143, 1, 0x11, 0, 0, 0},
    {144, 0, 0x10, 1, 1, 0x01},
    {88, 1, 0x11, 0, 0, 0},
    {89, 0, 0x10, 7, 1, 0x01},
    {90, 0, 0x10, 1, 1, 0x01},
    {91, 0, 0x10, 1, 1, 0x01},
    {92, 0, 0x10, 1, 1, 0x01},
    {93, 1, 0x11, 0, 0, 0},
    {94, 0, 0x10, 1, 1, 0x01},
    {95, 0, 0x10, 1, 1, 0x01},
    {96, 0, 0x10, 1, 1, 0x01},
    {97, 0, 0x10, 1, 1, 0x01},
    {140, 1, 0x11, 0, 0, 0},
    {177, 0, 0x10, 1, 1, 0x01},
    // Numbers (87, 98, 99 keep 16 bits).
    {87, 0, 0x10, 2, 2, 0},
    {98, 10, 0x10, 0x10020, 0x20, 0},
    {99, 0, 0x10, 0x10001, 1, 0},
    {128, 0, 0x10, 3, 3, 0},
    {133, 0, 0x10, 1, 1, 0x01},
    // The office word reads as 0 without the office product flag.
    {139, 0, 0, 0x20, 0, 0},
    {145, 0xE084F, 0x10, 0, 0, 0},
    // Mail bits: the value is the option, the status only tells whether it is at its default.
    {165, 1, 0x10, 0, 0, 0},
    {173, 1, 0x10, 0, 0, 0},
    {170, 1, 0x10, 0, 0, 0},
    {164, 1, 0x10, 0, 0, 0},
    {167, 0, 0x10, 1, 1, 0},
    {172, 0, 0x10, 1, 1, 0},
    {174, 1, 0x10, 0, 0, 0},
    {171, 0, 0x10, 1, 1, 0},
    {168, 0, 0x10, 1, 1, 0},
    {166, 1, 0x10, 0, 0, 0},
    {169, 0, 0x10, 1, 1, 0},
};

TEST_F(GUIOptionIdsTest, IntegerIdsDefaultsChangesAndResets) {
    for (const IntCase& c : kIntCases) {
        SCOPED_TRACE("id " + std::to_string(c.id));
        ZtPtr<GUIOptionData> gui = makeGui();
        // No row has this value as its default, so a getter that returns a status without writing
        // the value is caught.
        u32 value = 0xDEAD;
        EXPECT_EQ(gui->getInt32(c.id, &value), c.defaultStatus);
        EXPECT_EQ(value, c.defaultValue);
        EXPECT_FALSE(gui->isDirty());
        EXPECT_EQ(gui->setInt32(c.id, c.setTo), 0u);
        // This holds for id 139 too: without the product flag its value goes on reading as 0, yet
        // the write is accepted and marks the set dirty.
        EXPECT_TRUE(gui->isDirty());
        EXPECT_EQ(gui->getInt32(c.id, &value), c.changedStatus);
        EXPECT_EQ(value, c.readBack);
        gui->setDirty(false);
        // The mail record has a dirty flag of its own. Both are cleared so that the dirty state
        // checked below has to come from setStatus.
        gui->getMailAttach()->setDirty(false);
        // The second argument names status bits to set, the third bits to clear. Setting the
        // default bit puts the default value back.
        EXPECT_EQ(gui->setStatus(c.id, ZT_OPTION_DEFAULT, 0), 0u);
        EXPECT_TRUE(gui->isDirty());
        EXPECT_EQ(gui->getInt32(c.id, &value), c.defaultStatus);
        EXPECT_EQ(value, c.defaultValue);
        // The value pointer may be null when just the status is wanted.
        EXPECT_EQ(gui->getInt32(c.id, nullptr), c.defaultStatus);
    }
}

TEST_F(GUIOptionIdsTest, SwitchesMapToTheirBits) {
    struct Bit {
        u32 id;
        u32 bit;
        bool inverted;
    } bits[] = {
        {86, 0x1, false},     {137, 0x4, true},     {143, 0x8, true},     {144, 0x10, false},
        {88, 0x100, false},   {89, 0x200, false},   {90, 0x400, false},   {91, 0x800, false},
        {92, 0x1000, false},  {93, 0x2000, false},  {94, 0x4000, false},  {95, 0x8000, false},
        {96, 0x10000, false}, {97, 0x20000, false}, {140, 0x40000, true}, {177, 0x1000000, false}};
    for (const Bit& b : bits) {
        ZtPtr<GUIOptionData> gui = makeGui();
        // A fresh file says flags 0; every switch reads its bit from it.
        ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
        // Writing 1 sets the bit of a plain switch and clears the bit of an inverted one, so id
        // 137 set to 1 leaves 0x4 clear in the saved word.
        gui->setInt32(b.id, 1);
        gui->saveXML(document.get(), true, 0);
        const u32 word = document->findElement("orbik/orbikw")->getAttributeUINT32("flags", 0);
        EXPECT_EQ((word & b.bit) != 0, !b.inverted) << b.id;
        // The default word 0x2101 is 0x1, 0x100 and 0x2000, the bits of ids 86, 88 and 93.
        // Inverted switches are on by default with their bits clear and add nothing. For id 89 the
        // saved word is 0x2301, and masking out its 0x200 leaves 0x2101, which shows that no other
        // bit moved.
        EXPECT_EQ(word & ~b.bit, 0x2101u & ~b.bit) << b.id;
    }
    // Mail bits through option 145.
    struct MailBit {
        u32 id;
        u32 bit;
        bool inverted;
    } mail[] = {{165, 0x1, false},   {173, 0x2, false},  {170, 0x4, false},   {164, 0x8, false},
                {167, 0x10, false},  {172, 0x20, false}, {174, 0x40, false},  {171, 0x80, false},
                {168, 0x100, false}, {166, 0x200, true}, {169, 0x1000, false}};
    for (const MailBit& m : mail) {
        ZtPtr<GUIOptionData> gui = makeGui();
        // From an empty word, turning one option on has to show its bit alone. For the inverted id
        // 166, on means a clear bit, so the word stays 0.
        gui->setInt32(145, 0);
        gui->setInt32(m.id, 1);
        u32 word = 0;
        gui->getInt32(145, &word);
        EXPECT_EQ(word, m.inverted ? 0u : m.bit) << m.id;
        // The same from a full word: turning an option off clears its bit and no other, while off
        // for id 166 means a set bit and leaves all 32 bits set.
        gui->setInt32(145, 0xFFFFFFFF);
        gui->setInt32(m.id, 0);
        gui->getInt32(145, &word);
        EXPECT_EQ(word, m.inverted ? 0xFFFFFFFFu : ~m.bit) << m.id;
        // On/off through setStatus acts on the raw bit (so 0x01 in `set` turns 166 off).
        gui->setStatus(m.id, 0, ZT_OPTION_ON);
        gui->getInt32(145, &word);
        // After the step above, the plain ids already have their bit clear. For id 166 the word
        // was still full, so here its bit really changes.
        EXPECT_EQ(word & m.bit, 0u) << m.id;
        gui->setStatus(m.id, ZT_OPTION_ON, 0);
        gui->getInt32(145, &word);
        EXPECT_EQ(word & m.bit, m.bit) << m.id;
    }
}

TEST_F(GUIOptionIdsTest, OfficeWordFollowsTheProductFlagAndBitOne) {
    ZtPtr<GUIOptionData> gui = makeGui(GUIOptionData::kProductOffice);
    u32 value = 0;
    EXPECT_EQ(gui->getInt32(139, &value), ZT_OPTION_DEFAULT);
    EXPECT_EQ(value, 235u);
    // In these rows bit 0x2 of the stored word follows bit 0x20, whatever the caller passes for
    // it: 0x20 becomes 0x22 and 0xE1 becomes 0xE3, while 0x3 loses it and becomes 0x1. The default
    // 235 is 0xEB, has both bits and passes unchanged.
    struct Case {
        u32 in;
        u32 stored;
    } cases[] = {{0x20, 0x22}, {0x2, 0x0}, {0xE1, 0xE3}, {0x3, 0x1}, {235, 235}};
    for (const Case& c : cases) {
        gui->setInt32(139, c.in);
        EXPECT_EQ(gui->getInt32(139, &value), c.stored == 235 ? ZT_OPTION_DEFAULT : 0u);
        EXPECT_EQ(value, c.stored) << c.in;
    }
    // The office filter reports 0x01 while bit 0 of the word is set.
    const wchar_t* filter = nullptr;
    // This relies on the last row above having left 235 stored, which has bit 0 set. The status is
    // 0x01 alone, without the default bit, although the text is the default filter. Writing 0x20
    // further down stores 0x22, whose bit 0 is clear.
    EXPECT_EQ(gui->getString(138, &filter), ZT_OPTION_ON);
    EXPECT_STREQ(filter, GUIOptionData::kDefaultOfficeFilter);
    gui->setInt32(139, 0x20);
    EXPECT_EQ(gui->getString(138, &filter), 0u);
}

struct StringCase {
    u32 id;
    const wchar_t* defaultValue;  // null: none
};

const StringCase kStringCases[] = {
    {129, nullptr},
    {130, nullptr},
    {131, nullptr},
    {132, nullptr},
    {146, nullptr},
    {147, L"zip"},
    {148, L"Cindervox Attachments"},
    {150, L"*.zip;*.gif;*.jpeg;*.jpg;*.png"},
    {157, L"15,7,1"},
    {203, nullptr},
    {204, nullptr},
};

TEST_F(GUIOptionIdsTest, StringIdsDefaultsChangesAndResets) {
    for (const StringCase& c : kStringCases) {
        SCOPED_TRACE("id " + std::to_string(c.id));
        ZtPtr<GUIOptionData> gui = makeGui();
        // A start value that is neither null nor a default tells a getter that writes null from
        // one that leaves the pointer alone.
        const wchar_t* value = L"unset";
        EXPECT_EQ(gui->getString(c.id, &value), ZT_OPTION_DEFAULT);
        if (c.defaultValue) {
            EXPECT_STREQ(value, c.defaultValue);
        } else {
            EXPECT_EQ(value, nullptr);
        }
        // Two plain entries pass through the list ids and the simple text ids alike, so one value
        // serves the whole table.
        EXPECT_EQ(gui->setString(c.id, L"a;b"), 0u);
        EXPECT_TRUE(gui->isDirty());
        EXPECT_EQ(gui->getString(c.id, &value), 0u);
        EXPECT_STREQ(value, L"a;b");
        EXPECT_EQ(gui->setStatus(c.id, ZT_OPTION_DEFAULT, 0), 0u);
        EXPECT_EQ(gui->getString(c.id, &value), ZT_OPTION_DEFAULT);
        if (c.defaultValue) {
            EXPECT_STREQ(value, c.defaultValue);
        } else {
            EXPECT_EQ(value, nullptr);
        }
        // Null empties.
        gui->setString(c.id, nullptr);
        gui->getString(c.id, &value);
        EXPECT_EQ(value, nullptr);
    }
    // Mail lists keep their own rules; the extension is stored as given.
    ZtPtr<GUIOptionData> gui = makeGui();
    const wchar_t* value = nullptr;
    // The empty entries at the start, in the middle and at the end are dropped and the two
    // patterns are joined again with one semicolon. Id 147 below gets no such treatment and keeps
    // its outer semicolons.
    gui->setString(150, L";*.a;;*.b;");
    gui->getString(150, &value);
    EXPECT_STREQ(value, L"*.a;*.b");
    gui->setString(147, L";7z;");
    gui->getString(147, &value);
    EXPECT_STREQ(value, L";7z;");
    // The default is 0, so the variable starts at 9 to show that getInt64 writes it.
    u64 size = 9;
    EXPECT_EQ(gui->getInt64(149, &size), ZT_OPTION_DEFAULT);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(gui->setInt64(149, 1u << 20), 0u);
    EXPECT_EQ(gui->getInt64(149, &size), 0u);
    EXPECT_EQ(size, 1u << 20);
    gui->setStatus(149, ZT_OPTION_DEFAULT, 0);
    EXPECT_EQ(gui->getInt64(149, &size), ZT_OPTION_DEFAULT);
}

TEST_F(GUIOptionIdsTest, ScannerStringsAreAnsweredAndSwitchedThroughSetStatus) {
    ZtPtr<GUIOptionData> gui = makeGui();
    gui->setString(130, L"/usr/bin/scan");
    gui->setString(131, L"--quiet");
    const wchar_t* value = nullptr;
    EXPECT_EQ(gui->getString(130, &value), 0u);
    EXPECT_STREQ(value, L"/usr/bin/scan");
    // For id 130 the on bit is a state of its own next to the text: setting it raises kScannerOn
    // and leaves the default bit out of the status.
    EXPECT_EQ(gui->setStatus(130, ZT_OPTION_ON, 0), 0u);
    EXPECT_EQ(gui->getString(130, &value), ZT_OPTION_ON);
    EXPECT_EQ(gui->getVirusScan().flags, VirusScanData::kScannerOn);
    gui->setStatus(130, 0, ZT_OPTION_ON);
    EXPECT_EQ(gui->getString(130, &value), 0u);
    // Switched on again so that removing the program in the next step has something to switch off.
    gui->setStatus(130, ZT_OPTION_ON, 0);
    gui->setString(130, nullptr);  // no program: the scanner is off
    EXPECT_EQ(gui->getVirusScan().flags, 0u);
    // The flags are compared as a whole, so this also shows that id 133 does not bring kScannerOn
    // back.
    gui->setInt32(133, 1);
    EXPECT_EQ(gui->getVirusScan().flags, VirusScanData::kScannerOption);
    // 0x01 means nothing to the other desktop ids.
    gui->setStatus(89, ZT_OPTION_ON, 0);
    u32 v = 0;
    EXPECT_EQ(gui->getInt32(89, &v), ZT_OPTION_DEFAULT);
}

// The ids the desktop set does not own answer as a common set of the desktop type does.
TEST_F(GUIOptionIdsTest, OtherIdsReachTheCommonSet) {
    std::set<u32> own;
    for (const IntCase& c : kIntCases) own.insert(c.id);
    ZtPtr<GUIOptionData> gui = makeGui();
    ZtPtr<CommonOptionData> common = makeSet(ZT_OPTION_TYPE_GUI);
    for (u32 id = 0; id < 260; ++id) {
        if (own.count(id)) continue;
        // Both start from the same value, so an id that neither set writes compares equal, and one
        // that a single side writes does not.
        u32 a = 0xAAAA, b = 0xAAAA;
        EXPECT_EQ(gui->getInt32(id, &a), common->getInt32(id, &b)) << id;
        EXPECT_EQ(a, b) << id;
    }
    u32 value = 0x5555;
    // An id that nobody handles leaves the caller's variable as it was, and trying to write it or
    // change its status does not make the set dirty.
    EXPECT_EQ(gui->getInt32(4000, &value), ZT_OPTION_NOT_HANDLED);
    EXPECT_EQ(value, 0x5555u);
    EXPECT_EQ(gui->setInt32(4000, 1), ZT_OPTION_NOT_HANDLED);
    EXPECT_FALSE(gui->isDirty());
    EXPECT_EQ(gui->setStatus(4000, ZT_OPTION_DEFAULT, 0), ZT_OPTION_NOT_HANDLED);
    EXPECT_FALSE(gui->isDirty());
    // A common id changed through the desktop set is the common set's and marks both dirty.
    u32 fips = 0;
    // The current value is read first and then flipped, so the write is a real change whatever the
    // default is.
    gui->getInt32(162, &fips);
    EXPECT_EQ(gui->setInt32(162, fips ? 0 : 1), 0u);
    EXPECT_TRUE(gui->isDirty());
    EXPECT_TRUE(gui->getCommon()->isDirty());
}

TEST_F(GUIOptionIdsTest, PolicyLockBitsShowInStatusWords) {
    ZtPtr<GUIOptionData> gui = makeGui();
    ZtPtr<cvtest::FakePolicy> policy = cvtest::FakePolicy::create();
    policy->locks[162] = ZT_OPTION_LOCKED;
    policy->locks[86] = ZT_OPTION_PARTLY_LOCKED;
    policy->locks[157] = ZT_OPTION_LOCKED;
    policy->locks[149] = ZT_OPTION_LOCKED;
    policy->locks[4000] = ZT_OPTION_LOCKED;

    // Taken before a policy is attached, this is the baseline for id 162; the later checks compare
    // with it instead of assuming a fixed status word.
    u32 withoutPolicy = gui->getInt32(162, nullptr);
    EXPECT_EQ(withoutPolicy & (ZT_OPTION_LOCKED | ZT_OPTION_PARTLY_LOCKED), 0u);
    gui->setPolicy(policy.get());
    EXPECT_EQ(gui->getInt32(162, nullptr), withoutPolicy | ZT_OPTION_LOCKED);
    // Lock bits are added to the normal status word and replace nothing: 0x11, default and on, is
    // still there beside the partial lock.
    EXPECT_EQ(gui->getInt32(86, nullptr), 0x11u | ZT_OPTION_PARTLY_LOCKED);
    EXPECT_EQ(gui->getString(157, nullptr), ZT_OPTION_DEFAULT | ZT_OPTION_LOCKED);
    EXPECT_EQ(gui->getInt64(149, nullptr), ZT_OPTION_DEFAULT | ZT_OPTION_LOCKED);
    EXPECT_EQ(gui->getInt32(89, nullptr), ZT_OPTION_DEFAULT);
    // The policy does hold a lock for 4000, but the answer for an unhandled id is returned without
    // lock bits mixed in.
    EXPECT_EQ(gui->getInt32(4000, nullptr), ZT_OPTION_NOT_HANDLED);

    // setStatus passes its bits on, for desktop and common ids alike.
    EXPECT_EQ(gui->setStatus(89, ZT_OPTION_LOCKED, 0), 0u);
    gui->setStatus(162, 0, ZT_OPTION_LOCKED);
    // Calls are recorded in order as id, bits to set, bits to clear. The policy also applies them,
    // so id 89 reads as locked below and id 162 is back at its baseline.
    ASSERT_EQ(policy->lockCalls.size(), 2u);
    EXPECT_EQ(policy->lockCalls[0], std::make_tuple(89u, ZT_OPTION_LOCKED, 0u));
    EXPECT_EQ(policy->lockCalls[1], std::make_tuple(162u, 0u, ZT_OPTION_LOCKED));
    EXPECT_EQ(gui->getInt32(89, nullptr), ZT_OPTION_DEFAULT | ZT_OPTION_LOCKED);
    EXPECT_EQ(gui->getInt32(162, nullptr), withoutPolicy);
    // Lock bits alone change no value and leave the set clean.
    EXPECT_FALSE(gui->isDirty());
    gui->setStatus(4000, ZT_OPTION_LOCKED, 0);
    // Still two: an unhandled id is turned away before the policy hears of it.
    EXPECT_EQ(policy->lockCalls.size(), 2u);

    EXPECT_EQ(gui->getInterface(ZT_IID_POLICY_DATA3), static_cast<ZtObject*>(policy.get()));
    gui->setPolicy(nullptr);
    EXPECT_EQ(gui->getInterface(ZT_IID_POLICY_DATA3), nullptr);
    EXPECT_EQ(gui->getInt32(162, nullptr), withoutPolicy);
}

TEST_F(GUIOptionIdsTest, FoldersDirtyFlagAndInterfaces) {
    EXPECT_THROW(GUIOptionData::create(nullptr, 0, 0), ZtException);
    EXPECT_THROW(ztCreateGUIOptionData(nullptr, 0, 0), ZtException);
    ZtPtr<ZtGUIOptionData> set = ztCreateGUIOptionData(session.get(), 0, 0);
    ASSERT_TRUE(set);
    EXPECT_FALSE(set->isDirty());
    // The path types that have a slot. Type 4 lies between them and has none, so a plain range
    // check would not be enough.
    for (u32 type : {0u, 1u, 2u, 3u, 5u}) {
        auto t = static_cast<ZT_PATH_TYPE>(type);
        EXPECT_EQ(set->getPath(t), nullptr);
        EXPECT_EQ(set->getPathMode(t), 2u);
        set->setPath(t, (L"/data/" + std::to_wstring(type)).c_str());
        set->setPathMode(t, type);
    }
    // Reading back in a second loop, after all the writes, with a different path and mode for each
    // type, exposes two types that share a slot.
    for (u32 type : {0u, 1u, 2u, 3u, 5u}) {
        auto t = static_cast<ZT_PATH_TYPE>(type);
        EXPECT_STREQ(set->getPath(t), (L"/data/" + std::to_wstring(type)).c_str());
        EXPECT_EQ(set->getPathMode(t), type);
    }
    for (u32 type : {4u, 6u, 100u}) {
        auto t = static_cast<ZT_PATH_TYPE>(type);
        EXPECT_EQ(set->getPath(t), nullptr);
        // Reading a type without a slot answers like an unset folder, null and mode 2; writing to
        // one throws.
        EXPECT_EQ(set->getPathMode(t), 2u);
        EXPECT_THROW(set->setPath(t, L"/x"), ZtException);
        EXPECT_THROW(set->setPathMode(t, 1), ZtException);
    }
    EXPECT_TRUE(set->isDirty());
    set->setDirty(false);
    EXPECT_FALSE(set->isDirty());
    set->setPath(ZT_PATH_ADD, nullptr);
    EXPECT_EQ(set->getPath(ZT_PATH_ADD), nullptr);

    ZtObject* self = set.get();
    for (u32 id : {35u, 2024u, 2026u, 2027u, 2108u}) EXPECT_EQ(set->getInterface(id), self) << id;
    EXPECT_NE(dynamic_cast<ZtPersistMemory*>(set->getInterface(35)), nullptr);
    // The cast is valid only as long as ztCreateGUIOptionData hands out a GUIOptionData. The
    // checks below compare pointers, so the interfaces have to be the set's own records and not
    // copies.
    auto* gui = static_cast<GUIOptionData*>(set.get());
    EXPECT_EQ(set->getInterface(2009), static_cast<ZtObject*>(gui->getView()));
    EXPECT_EQ(set->getInterface(2017), static_cast<ZtObject*>(gui->getMailAttach()));
    EXPECT_EQ(set->getInterface(2122), static_cast<ZtObject*>(gui->getMailAttach()));
    EXPECT_EQ(set->getInterface(2022), nullptr);
    EXPECT_EQ(set->getInterface(2028), nullptr);
    EXPECT_EQ(set->getInterface(2100), static_cast<ZtObject*>(gui->getCommon()));
    // The side records' own changes count as the set's.
    gui->getView()->setSort(3);
    EXPECT_TRUE(set->isDirty());
    EXPECT_EQ(set->getProductID(), 0u);
    EXPECT_EQ(set->getCompressProfileCount(), gui->getCommon()->getCompressProfileCount());
}

TEST_F(GUIOptionIdsTest, ResetRestoresEverythingButTheDirtyFlagAndPolicy) {
    ZtPtr<GUIOptionData> gui = makeGui();
    ZtPtr<cvtest::FakePolicy> policy = cvtest::FakePolicy::create();
    gui->setPolicy(policy.get());
    // All rows are written to one set here, so that a single reset has many changes to undo. Id
    // 145 clears the mail word first, and the mail ids after it then change single bits.
    for (const IntCase& c : kIntCases) gui->setInt32(c.id, c.setTo);
    for (const StringCase& c : kStringCases) gui->setString(c.id, L"x");
    gui->setPath(ZT_PATH_SAVE, L"/s");
    gui->reset();
    for (const IntCase& c : kIntCases) {
        u32 value = 0;
        EXPECT_EQ(gui->getInt32(c.id, &value), c.defaultStatus) << c.id;
        EXPECT_EQ(value, c.defaultValue) << c.id;
    }
    for (const StringCase& c : kStringCases) {
        // The domain lists belong to the mail record, whose reset keeps them.
        if (c.id == 203 || c.id == 204) continue;
        EXPECT_EQ(gui->getString(c.id, nullptr), ZT_OPTION_DEFAULT) << c.id;
    }
    EXPECT_EQ(gui->getPath(ZT_PATH_SAVE), nullptr);
    // The values are back at their defaults, but the set still differs from what it was before
    // reset, so the dirty flag from the changes above stays.
    EXPECT_TRUE(gui->isDirty());
    EXPECT_EQ(gui->getPolicy(), policy.get());
}

TEST_F(GUIOptionIdsTest, InitOptionsCarriesDesktopAndMailSettings) {
    ZtPtr<GUIOptionData> gui = makeGui();
    gui->setInt32(128, 1);
    cvtest::TempDir work;
    // Widens the path one char at a time, which gives the right text for plain ASCII paths.
    const std::wstring workPath(work.path().begin(), work.path().end());
    gui->setString(129, workPath.c_str());
    gui->setInt32(144, 1);
    ZtPtr<ZtArchiveOptions3> archive = ztCreateArchiveOptions(ZT_ARCHIVE_TYPE(0));
    ZtPtr<ZtItemOptions> item = ztCreateItemOptions(ZT_ARCHIVE_TYPE(0));
    gui->initOptions(archive.get(), item.get(), ZT_INIT_CREATE);
    EXPECT_EQ(static_cast<u32>(archive->getFileWipe()), 1u);
    EXPECT_STREQ(archive->getTempPath(), workPath.c_str());
    EXPECT_EQ(archive->getFlags() & 0x20, 0x20u);
    EXPECT_EQ(item->getOptionFlags() & 0x100, 0u);
    gui->setInt32(144, 0);
    // The same archive is used again with bit 0x20 set by the first call, so switching id 144 off
    // has to clear the bit actively.
    gui->initOptions(archive.get(), item.get(), ZT_INIT_CREATE);
    EXPECT_EQ(archive->getFlags() & 0x20, 0u);

    // A policy that locks item settings marks created items.
    ZtPtr<cvtest::FakePolicy> policy = cvtest::FakePolicy::create();
    policy->lockFlags = 0x01;
    gui->setPolicy(policy.get());
    gui->initOptions(nullptr, item.get(), ZT_INIT_CREATE);
    EXPECT_EQ(item->getOptionFlags() & 0x100, 0x100u);

    // Mail attachments without the encrypt (0x10) and sign (0x20) bits are neither.
    archive->setEncryptMethod(ZT_ENCRYPT_TRADITIONAL, 0, 0);
    archive->setAuthMethod(3);
    item->setEncryptMethod(ZT_ENCRYPT_TRADITIONAL, 0, 0);
    item->setAuthMethod(3);
    // The masked bits 0x10 and 0x20 are those of ids 167 and 172.
    gui->setInt32(145, MailAttachData::kDefaultFlags & ~0x30u);
    gui->initOptions(archive.get(), item.get(), 0x04);
    EXPECT_EQ(archive->getEncryptMethod(nullptr, nullptr), ZT_ENCRYPT_NONE);
    EXPECT_EQ(static_cast<u32>(archive->getCompressMethodID(nullptr, nullptr)), 0u);
    EXPECT_EQ(item->getEncryptMethod(nullptr, nullptr), ZT_ENCRYPT_NONE);
    EXPECT_EQ(archive->getAuthMethod(), 0u);
    EXPECT_EQ(item->getAuthMethod(), 0u);
    // Without flag 0x04 the mail settings stay out.
    archive->setAuthMethod(3);
    gui->initOptions(archive.get(), nullptr, 0);
    EXPECT_EQ(archive->getAuthMethod(), 3u);
}

}  // namespace

}  // namespace gui_option_ids_test
}  // namespace
