// The command-line option set: every id it owns with its default, status word, a change and
// setStatus back to the default; ids that reach the common set; the string lists (101 ignores
// case, 100 holds one text), the warning sets ("3,-5,17"), the log-file bits; its document
// against the hand-written golden (tests/fixtures/options/cli_changed.xml) with xmllint and
// xmlstarlet, the sibling placement of `common`, `ftp_connect`, `mail_connect` and `virus_scan`,
// passwords read from older files but never written, files written 0600, and the memory form.
#include "options/cli_option_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <string>

#include "options/option_file.h"
#include "options/option_helpers.h"
#include "support/common_option_set.h"
#include "support/xml_text.h"

namespace {
namespace cli_option_data_test {
namespace {

using cvtest::parseXml;

// Widens byte by byte, which is right for ASCII only. It is used for paths here, so those must
// stay plain ASCII.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Returns what the expression prints and ignores the exit status, so a failing query shows up as a
// text that differs from the expected one.
std::string xmlstarlet(const std::string& file, const std::string& xpath) {
    return cvtest::run({"xmlstarlet", "sel", "-t", "-v", xpath, file}).out;
}

// Adds the command-line set to the common set's fixture, from which it takes the session and
// makeSet(). Tests create their sets through makeCli(), so each begins from the defaults.
class CLIOptionDataTest : public cvtest::CommonOptionSetTest {
protected:
    ZtPtr<CLIOptionData> makeCli() { return CLIOptionData::create(session.get(), 0, 0); }
    ZtPtr<CLIOptionData> loadedFrom(const std::string& text) {
        ZtPtr<CLIOptionData> cli = makeCli();
        ZtPtr<ZtXMLElement> document = parseXml(text);
        // An EXPECT, since an ASSERT contains a plain return and cannot be used in a function that
        // returns a value. A failed load is reported, and the set is returned all the same.
        EXPECT_TRUE(cli->loadXML(document.get(), true, 0));
        return cli;
    }
    // A member of the fixture, so each test gets a directory of its own.
    cvtest::TempDir files;
};

// One integer id with what a fresh set reports, the value to store, and the status expected after
// storing it. In the status words 0x10 marks a default.
struct IntCase {
    u32 id;
    u32 defaultValue;
    u32 defaultStatus;
    u32 setTo;
    u32 changedStatus;
};

// The ids stored as 1 report status 0x01 afterwards, so for them the on-bit follows the value. Id
// 68 is the reverse case: on by default (0x11), and 0 once switched off. The numeric ids after
// them just lose the default mark and report 0.
const IntCase kIntCases[] = {
    {68, 1, 0x11, 0, 0},      {69, 0, 0x10, 1, 0x01},   {70, 0, 0x10, 1, 0x01},
    {71, 0, 0x10, 1, 0x01},   {72, 0, 0x10, 1, 0x01},   {73, 0, 0x10, 1, 0x01},
    {74, 0, 0x10, 1, 0x01},   {75, 0, 0x10, 1, 0x01},   {76, 0, 0x10, 1, 0x01},
    {136, 0, 0x10, 1, 0x01},  {133, 0, 0x10, 1, 0x01},  {77, 0, 0x10, 5, 0},
    {81, 0, 0x10, 5, 0},      {84, 0, 0x10, 0xB001, 0}, {85, 0, 0x10, 2, 0},
    {113, 0, 0x10, 5, 0},     {127, 0, 0x10, 5, 0},     {128, 0, 0x10, 3, 0},
    {78, 0xFFED, 0x10, 5, 0}, {79, 11, 0x10, 5, 0},     {82, 20, 0x10, 5, 0},
    {108, 3000, 0x10, 5, 0},  {109, 1, 0x10, 5, 0},     {110, 2, 0x10, 5, 0},
    {115, 162, 0x10, 5, 0},   {134, 30, 0x10, 5, 0},
};

// Uses a new set per id, so the dirty flag and the defaults seen for one id cannot be the result
// of a change to another.
TEST_F(CLIOptionDataTest, IntegerIdsDefaultsChangesAndResets) {
    for (const IntCase& c : kIntCases) {
        SCOPED_TRACE("id " + std::to_string(c.id));
        ZtPtr<CLIOptionData> cli = makeCli();
        // A value that is not a default in the table, so the comparison below fails if getInt32
        // leaves the output unwritten.
        u32 value = 0xDEAD;
        EXPECT_EQ(cli->getInt32(c.id, &value), c.defaultStatus);
        EXPECT_EQ(value, c.defaultValue);
        // Reading must not count as a change; the flag may turn on only after the setInt32 below.
        EXPECT_FALSE(cli->isDirty());
        EXPECT_EQ(cli->setInt32(c.id, c.setTo), 0u);
        EXPECT_TRUE(cli->isDirty());
        EXPECT_EQ(cli->getInt32(c.id, &value), c.changedStatus);
        // What is read back equals what was stored: 5 and 0xB001 are taken by the first arm, and
        // the second gives 1 for 1 and 0 for 0.
        EXPECT_EQ(value, c.setTo == 5 || c.setTo > 1 ? c.setTo : (c.setTo ? 1u : 0u));
        // Setting the default status undoes the stored value as well as the mark, as the two
        // checks after it show.
        EXPECT_EQ(cli->setStatus(c.id, ZT_OPTION_DEFAULT, 0), 0u);
        EXPECT_EQ(cli->getInt32(c.id, &value), c.defaultStatus);
        EXPECT_EQ(value, c.defaultValue);
    }
    // The encode type has an on-bit of its own, switched through setStatus.
    ZtPtr<CLIOptionData> cli = makeCli();
    // The second argument holds the bits to set, the third the bits to clear. Switching id 79 on
    // leaves its value at the default, so both bits are reported together until the on-bit is
    // cleared again.
    cli->setStatus(79, ZT_OPTION_ON, 0);
    EXPECT_EQ(cli->getInt32(79, nullptr), ZT_OPTION_ON | ZT_OPTION_DEFAULT);
    cli->setStatus(79, 0, ZT_OPTION_ON);
    EXPECT_EQ(cli->getInt32(79, nullptr), ZT_OPTION_DEFAULT);
}

// Three kinds of status appear: ids 80, 129 and 142 report 0 with or without text, 111, 112, 114
// and 205 turn to 1 when they hold a text, and the rest only lose the default mark.
TEST_F(CLIOptionDataTest, StringIdsAndTheirStatusRules) {
    struct Case {
        u32 id;
        u32 emptyStatus;
        u32 textStatus;
    } cases[] = {
        {80, 0, 0},     {103, 0x10, 0}, {104, 0x10, 0}, {105, 0x10, 0}, {106, 0x10, 0},
        {107, 0x10, 0}, {120, 0x10, 0}, {121, 0x10, 0}, {122, 0x10, 0}, {123, 0x10, 0},
        {124, 0x10, 0}, {125, 0x10, 0}, {126, 0x10, 0}, {131, 0x10, 0}, {132, 0x10, 0},
        {111, 0x10, 1}, {112, 0x10, 1}, {114, 0x10, 1}, {205, 0x10, 1}, {129, 0, 0},
        {142, 0, 0},    {130, 0x10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id));
        ZtPtr<CLIOptionData> cli = makeCli();
        // Starts as null; an empty option must still deliver a pointer to an empty text, which the
        // EXPECT_STREQ against L"" tells apart from null.
        const wchar_t* value = nullptr;
        EXPECT_EQ(cli->getString(c.id, &value), c.emptyStatus);
        EXPECT_STREQ(value, L"");
        EXPECT_EQ(cli->setString(c.id, L"text"), 0u);
        EXPECT_TRUE(cli->isDirty());
        EXPECT_EQ(cli->getString(c.id, &value), c.textStatus);
        EXPECT_STREQ(value, L"text");
        // Passing the stored text back keeps it.
        cli->setString(c.id, value);
        // Fetched again, because the setter may have moved the text and the earlier pointer is not
        // relied on.
        cli->getString(c.id, &value);
        EXPECT_STREQ(value, L"text");
        EXPECT_EQ(cli->setStatus(c.id, ZT_OPTION_DEFAULT, 0), 0u);
        EXPECT_EQ(cli->getString(c.id, &value), c.emptyStatus);
        EXPECT_STREQ(value, L"");
    }
    ZtPtr<CLIOptionData> cli = makeCli();
    const wchar_t* value = nullptr;
    // Id 116 is on from the start and carries a text, but does not report the default mark.
    // Storing null turns its status to 0, and a reset to the default brings the text back.
    EXPECT_EQ(cli->getString(116, &value), ZT_OPTION_ON);
    EXPECT_STREQ(value, L"mondra");
    cli->setString(116, nullptr);
    EXPECT_EQ(cli->getString(116, &value), 0u);
    cli->setStatus(116, ZT_OPTION_DEFAULT, 0);
    EXPECT_STREQ(value, L"mondra");
    // Header and scanner program have on-bits of their own.
    cli->setStatus(80, ZT_OPTION_ON, 0);
    // The header is switched on here without holding any text, so its on-bit does not follow from
    // the text.
    EXPECT_EQ(cli->getString(80, nullptr), ZT_OPTION_ON);
    cli->setString(130, L"/usr/bin/scan");
    cli->setStatus(130, ZT_OPTION_ON, 0);
    EXPECT_EQ(cli->getString(130, nullptr), ZT_OPTION_ON);
    cli->setString(130, nullptr);
    // Removing the scanner program also takes away the on-bit set just before; only the default
    // mark is left.
    EXPECT_EQ(cli->getString(130, nullptr), ZT_OPTION_DEFAULT);
    // A named log file shows in the log targets.
    u32 targets = 0;
    cli->setString(111, L"/var/log/cv.log");
    cli->getInt32(109, &targets);
    // The log file contributes 8 to the targets: the default 1 becomes 1 + 8 = 9, and it returns
    // to 1 once the name is removed.
    EXPECT_EQ(targets, 9u);
    cli->setString(111, nullptr);
    cli->getInt32(109, &targets);
    EXPECT_EQ(targets, 1u);
    cli->setString(112, L"/var/log/err.log");
    cli->getInt32(110, &targets);
    // The same for the error log, whose default is 2: 2 + 8 = 10. Id 112 belongs to the targets of
    // id 110, as 111 does to those of 109.
    EXPECT_EQ(targets, 10u);
}

// Runs the same ids through the command-line set and a plain common set and expects equal answers,
// which shows that ids the command-line set does not own are passed on unchanged.
TEST_F(CLIOptionDataTest, OtherIdsReachTheCommonSet) {
    std::set<u32> own;
    for (const IntCase& c : kIntCases) own.insert(c.id);
    ZtPtr<CLIOptionData> cli = makeCli();
    ZtPtr<CommonOptionData> common = makeSet(ZT_OPTION_TYPE_CLI);
    for (u32 id = 0; id < 260; ++id) {
        // Ids owned as integers are left out because the two sets answer them differently. String
        // ids such as 80 stay in the loop: asked for as an integer, they must look the same as in
        // the common set.
        if (own.count(id)) continue;
        // Both outputs start from the same marker, so an id that neither set writes compares
        // equal, while one written by just one of them does not.
        u32 a = 0xAAAA, b = 0xAAAA;
        EXPECT_EQ(cli->getInt32(id, &a), common->getInt32(id, &b)) << id;
        EXPECT_EQ(a, b) << id;
    }
    EXPECT_EQ(cli->getInt32(80, nullptr), ZT_OPTION_NOT_HANDLED);
    EXPECT_EQ(cli->setInt32(4000, 1), ZT_OPTION_NOT_HANDLED);
    EXPECT_EQ(cli->setStatus(4000, ZT_OPTION_DEFAULT, 0), ZT_OPTION_NOT_HANDLED);
    // The refused calls above must not mark the set as changed.
    EXPECT_FALSE(cli->isDirty());
    EXPECT_EQ(cli->getInterface(ZT_IID_POLICY_DATA3), nullptr);
    // The object has several interface bases, whose addresses can differ. The cast through
    // ZtCLIOptionData fixes which ZtObject address the queries below have to return.
    ZtObject* self = static_cast<ZtCLIOptionData*>(cli.get());
    for (u32 id : {35u, 2024u, 2025u, 2027u, 2028u, 2107u})
        EXPECT_EQ(cli->getInterface(id), self) << id;
    // Equal addresses alone do not prove the type, so the dynamic casts check that the string list
    // and the memory form can be reached from what was returned.
    EXPECT_NE(dynamic_cast<ZtOptionStringList*>(cli->getInterface(2028)), nullptr);
    EXPECT_NE(dynamic_cast<ZtPersistMemory*>(cli->getInterface(35)), nullptr);
    auto* warn = ztGetInterface<ZtCLIWarnData>(static_cast<ZtCLIOptionData*>(cli.get()),
                                               ZT_IID_CLI_WARN_DATA);
    ASSERT_NE(warn, nullptr);
    EXPECT_FALSE(warn->getWarning(0, 3));
    EXPECT_THROW(ztCreateCLIOptionData(nullptr, 0, 0), ZtException);
}

TEST_F(CLIOptionDataTest, StringListsAndWarnings) {
    ZtPtr<CLIOptionData> cli = makeCli();
    // Two texts are added to each list, and countAfter tells whether the second was taken as a
    // duplicate. "Sponsor" and "SPONSOR" are one entry in list 101 but two in list 83, which
    // compares case.
    struct Case {
        u32 list;
        const wchar_t* first;
        const wchar_t* second;
        u32 countAfter;
    } cases[] = {
        {101, L"Sponsor", L"SPONSOR", 1},
        {83, L"Sponsor", L"SPONSOR", 2},
        {188, L"a", L"a", 1},
        {102, L"a", L"b", 2},
        {191, L"a", L"A", 2},
        {117, L"x@test", L"x@test", 1},
        {118, L"x@test", L"X@test", 2},
        {119, L"x@test", L"y@test", 2},
        {100, L"One", L"one", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cli->addStringItem(c.list, c.first), 0u);
        // Adding a duplicate still returns 0; only the count shows that it was not stored.
        EXPECT_EQ(cli->addStringItem(c.list, c.second), 0u);
        u32 count = 0;
        EXPECT_EQ(cli->getStringCount(c.list, &count), 0u);
        EXPECT_EQ(count, c.countAfter) << c.list;
        const wchar_t* text = nullptr;
        EXPECT_EQ(cli->getStringItem(c.list, 0, &text), 0u);
        EXPECT_STREQ(text, c.first);
        // An index past the end gives the not-handled status and resets the pointer, so a caller
        // is not left with the text of the previous call.
        EXPECT_EQ(cli->getStringItem(c.list, 5, &text), ZT_OPTION_NOT_HANDLED);
        EXPECT_EQ(text, nullptr);
        // Removal compares the way adding does: in list 101 "SPONSOR" removes the stored "Sponsor"
        // and the count goes from 1 to 0, while in list 83 it removes its own entry and goes from
        // 2 to 1.
        EXPECT_EQ(cli->removeStringItem(c.list, c.second), 0u);
        cli->getStringCount(c.list, &count);
        EXPECT_EQ(count, c.countAfter - 1) << c.list;
        EXPECT_EQ(cli->clearStringList(c.list), 0u);
        cli->getStringCount(c.list, &count);
        EXPECT_EQ(count, 0u);
    }
    // List 100 holds one text: a different one replaces it.
    cli->addStringItem(100, L"One");
    cli->addStringItem(100, L"Two");
    const wchar_t* text = nullptr;
    cli->getStringItem(100, 0, &text);
    EXPECT_STREQ(text, L"Two");
    EXPECT_EQ(cli->getStringItem(100, 1, &text), ZT_OPTION_NOT_HANDLED);
    EXPECT_EQ(cli->addStringItem(999, L"x"), ZT_OPTION_NOT_HANDLED);
    EXPECT_EQ(cli->addStringItem(83, nullptr), ZT_OPTION_NOT_HANDLED);
    EXPECT_EQ(cli->getStringCount(999, nullptr), ZT_OPTION_NOT_HANDLED);

    // Numbers from 1 to 127 are accepted, and a minus sign switches a warning off. In "3,-5,17"
    // the -5 clears a warning that was not set, so "3,17" with a count of 2 remains. Other
    // characters are passed over, so " x9" gives 9, and a number too large to hold adds nothing.
    struct Warn {
        const wchar_t* in;
        const wchar_t* out;
        u32 count;
    } warns[] = {
        {L"3,-5,17", L"3,17", 2}, {L"0,1,127,128,200", L"1,127", 2},
        {L" 4 , x9", L"4,9", 2},  {L"99999999999999999999", L"", 0},
        {L"-", L"", 0},           {L"", L"", 0},
    };
    for (const Warn& w : warns) {
        // The text is applied on top of what the set already holds, so without this the numbers of
        // the previous row would still be there.
        cli->clearWarnings(0);
        cli->setWarningText(0, w.in);
        ZtString out;
        EXPECT_EQ(cli->getWarningText(0, out), w.count) << out.toUtf8();
        EXPECT_STREQ(out.c_str(), w.out);
    }
    cli->clearWarnings(1);
    cli->setWarning(1, 5, true);
    // Warning 5 is on at this point; "-5" removes it and "6" is added, which leaves "6" alone.
    cli->setWarningText(1, L"-5,6");  // the set is not cleared first
    ZtString out;
    cli->getWarningText(1, out);
    EXPECT_STREQ(out.c_str(), L"6");
    // A number outside the range is ignored without an error, whereas a set index other than 0 or
    // 1 throws, as the next lines check.
    cli->setWarning(1, 200, true);
    EXPECT_FALSE(cli->getWarning(1, 200));
    EXPECT_THROW(cli->getWarning(2, 1), ZtException);
    EXPECT_THROW(cli->setWarningText(2, L"1"), ZtException);

    EXPECT_EQ(cli->getChar(0), L'@');
    EXPECT_EQ(cli->getChar(1), L'-');
    // An index past the two characters returns 0.
    EXPECT_EQ(cli->getChar(2), 0);
    cli->setChar(0, L'#');
    EXPECT_EQ(cli->getChar(0), L'#');
}

// One set with changes in every area the document covers, shared by the golden, file and memory
// tests. The FTP and mail credentials contain the words "secret" or "token", which the golden test
// then looks for in the saved file. A value changed here must be changed in the golden document
// too.
ZtPtr<CLIOptionData> changedSet(ZtSession* session) {
    ZtPtr<CLIOptionData> cli = CLIOptionData::create(session, 0, 0);
    cli->setInt32(69, 1);
    cli->setInt32(84, 0xB001);
    cli->setInt32(85, 2);
    cli->setInt32(128, 3);
    cli->addStringItem(83, L"alice@example.org");
    cli->addStringItem(83, L"bob@example.org");
    cli->addStringItem(100, L"Sponsor");
    cli->addStringItem(101, L"Extract");
    // Saved in its reduced form: the golden test expects "3,17" in the warn_error attribute.
    cli->setWarningText(0, L"3,-5,17");
    cli->setWarningText(1, L"4");
    cli->setString(103, L"ftp.example.org");
    cli->setString(104, L"uploader");
    cli->setString(105, L"ftp-secret");
    cli->setString(106, L"ftp-token");
    cli->setString(107, L"/in");
    cli->setString(120, L"smtp.example.org");
    cli->setString(121, L"mailer");
    cli->setString(122, L"mail-secret");
    cli->addStringItem(117, L"to@example.org");
    cli->addStringItem(118, L"cc@example.org");
    cli->setString(123, L"from@example.org");
    cli->setString(125, L"Results");
    cli->setString(126, L"See attached.");
    // Naming a log file also raises the log targets to 9, a value checked again after the file is
    // loaded back.
    cli->setString(111, L"/var/log/cv.log");
    cli->setChar(0, L'#');
    return cli;
}

TEST_F(CLIOptionDataTest, ChangedSetSavesAsTheGolden) {
    REQUIRE_PEER("xmllint");
    REQUIRE_PEER("xmlstarlet");
    ZtPtr<CLIOptionData> cli = changedSet(session.get());
    const std::string file = files.file("cli.xml");
    ASSERT_EQ(cli->save(wide(file).c_str(), 0), 0u);
    // A successful save clears the changed state.
    EXPECT_FALSE(cli->isDirty());

    ZtPtr<ZtXMLElement> golden =
        parseXml(cvtest::readFile(cvtest::sourceDir() + "/tests/fixtures/options/cli_changed.xml"));
    ZtPtr<ZtXMLElement> saved = parseXml(cvtest::readFile(file));
    ZtPtr<ZtXMLElement> goldenTop = ztFindTopElement(golden.get(), "orbik");
    ZtPtr<ZtXMLElement> savedTop = ztFindTopElement(saved.get(), "orbik");
    // The element pointers are used right after this, so the test has to stop here if either top
    // element is missing.
    ASSERT_TRUE(goldenTop && savedTop);
    EXPECT_EQ(cvtest::xmlAttributes(savedTop.get()), cvtest::xmlAttributes(goldenTop.get()));
    // An ASSERT, because the loop below indexes both documents with the golden's count.
    ASSERT_EQ(savedTop->getElementCount(), goldenTop->getElementCount());
    for (u32 i = 0; i < goldenTop->getElementCount(); ++i) {
        ZtPtr<ZtXMLElement> g = goldenTop->getElement(i);
        ZtPtr<ZtXMLElement> s = savedTop->getElement(i);
        EXPECT_STREQ(s->getName(), g->getName());
        // `common` is the common set's, with a golden of its own.
        if (std::string(g->getName()) != "common")
            cvtest::expectEquivalentXml(g.get(), s.get(), g->getName());
    }

    EXPECT_EQ(cvtest::run({"xmllint", "--noout", file}).status, 0);
    // Queries by an independent XML tool. They pin the order of the elements below orbik, the
    // absence of common and ftp_connect inside orbikc, and that no password or auth attribute
    // exists at any depth.
    struct Case {
        const char* xpath;
        const char* expected;
    } cases[] = {
        {"concat(/orbik/@version, ' ', name(/orbik/*[1]), ' ', name(/orbik/*[2]), ' ', "
         "name(/orbik/*[3]), ' ', name(/orbik/*[4]), ' ', name(/orbik/*[5]))",
         "8.1 orbikc common ftp_connect mail_connect virus_scan"},
        {"concat(count(/orbik/orbikc/*[name()='common' or name()='ftp_connect']), ' ', "
         "/orbik/orbikc/@warn_error, ' ', count(/orbik/orbikc/recipient))",
         "0 3,17 2"},
        {"concat(/orbik/ftp_connect/@user, ' ', normalize-space(/orbik/mail_connect/to), ' ', "
         "normalize-space(/orbik/mail_connect/subject))",
         "uploader to@example.org Results"},
        {"count(//@password) + count(//@auth)", "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(xmlstarlet(file, c.xpath), c.expected) << c.xpath;
    // The attribute count above covers passwords in any form; these two searches cover their plain
    // text anywhere in the file.
    EXPECT_EQ(cvtest::readFile(file).find("secret"), std::string::npos);
    EXPECT_EQ(cvtest::readFile(file).find("token"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type, leaving read and write for the
    // owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The file loads back into the same values (the passwords, never saved, are gone).
    ZtPtr<CLIOptionData> again = makeCli();
    ASSERT_EQ(again->load(wide(file).c_str(), 0), 0u);
    // Loading counts as a starting state and not as a change.
    EXPECT_FALSE(again->isDirty());
    const wchar_t* text = nullptr;
    again->getString(104, &text);
    EXPECT_STREQ(text, L"uploader");
    EXPECT_EQ(again->getString(105, &text), ZT_OPTION_DEFAULT);
    u32 value = 0;
    again->getInt32(84, &value);
    EXPECT_EQ(value, 0xB001u);
    again->getInt32(109, &value);
    // The default 1 plus 8 for the log file, whose name came back from the document.
    EXPECT_EQ(value, 9u);
    EXPECT_EQ(again->getChar(0), L'#');
    ZtString warnings;
    EXPECT_EQ(again->getWarningText(0, warnings), 2u);
    ASSERT_EQ(again->save(wide(file).c_str(), 0), 0u);
    const std::string first = cvtest::readFile(file);
    ASSERT_EQ(again->save(wide(file).c_str(), 0), 0u);
    // Saving twice without a change must give identical bytes. The first result is read before the
    // second save overwrites the same file.
    EXPECT_EQ(cvtest::readFile(file), first);
}

TEST_F(CLIOptionDataTest, LoadingRules) {
    // Scrambled passwords of older files are read into the set.
    ZtBuffer scrambled;
    // Made with the library's own function, so the document below carries passwords in the form
    // the loader has to undo. The result is read up to its terminating zero.
    ztScrambleString(scrambled, L"old-secret");
    const std::string password(static_cast<const char*>(scrambled.getData()));
    ZtPtr<CLIOptionData> cli = loadedFrom(
        "<orbik><orbikc listchar=\"ab\" sort=\"-SIZE\" view=\"bogus\" "
        "log_snmp_community=\"\" error_log_file=\"/e\">"
        "<recipient>r1</recipient><recipient/><sponsor_extract>S</sponsor_extract>"
        "<sponsor_extract>s</sponsor_extract><other>x</other>"
        "<common/><ftp_connect server=\"inside\"/></orbikc>"
        "<ftp_connect password=\"" +
        password + "\" auth=\"" + password + "\"/><mail_connect password=\"" + password +
        "\"><to>a@test</to><to>a@test</to><subject>S</subject></mail_connect></orbik>");
    u32 value = 0;
    EXPECT_EQ(cli->getInt32(68, &value), 0u);  // no flags attribute: 0
    // Only the first character of "ab" is taken.
    EXPECT_EQ(cli->getChar(0), L'a');
    cli->getInt32(84, &value);
    // The value expected for the sort text "-SIZE".
    EXPECT_EQ(value, 0x8003u);
    cli->getInt32(85, &value);
    // An unknown view name falls back to 0, the default of id 85, and does not make the load fail.
    EXPECT_EQ(value, 0u);
    cli->getInt32(110, &value);
    // The document names an error log file, so the default 2 becomes 2 + 8 = 10.
    EXPECT_EQ(value, 10u);
    const wchar_t* text = nullptr;
    cli->getString(116, &text);
    EXPECT_STREQ(text, L"mondra");
    u32 count = 0;
    cli->getStringCount(83, &count);
    // Two recipient elements were given, but the empty one is not stored.
    EXPECT_EQ(count, 1u);
    cli->getStringCount(101, &count);
    // "S" and "s" are the same text to list 101, which ignores case when loading as well as when
    // adding.
    EXPECT_EQ(count, 1u);
    // Elements inside orbikc are not the siblings: the FTP server stays empty.
    EXPECT_EQ(cli->getString(103, &text), ZT_OPTION_DEFAULT);
    cli->getString(105, &text);
    EXPECT_STREQ(text, L"old-secret");
    cli->getString(106, &text);
    EXPECT_STREQ(text, L"old-secret");
    cli->getString(122, &text);
    EXPECT_STREQ(text, L"old-secret");
    cli->getStringCount(117, &count);
    EXPECT_EQ(count, 2u);  // a file's duplicates stay
    EXPECT_EQ(cli->addStringItem(117, L"a@test"), 0u);
    cli->getStringCount(117, &count);
    // "a@test" is already in the list, so adding it changes nothing: the two loaded duplicates
    // stay two.
    EXPECT_EQ(count, 2u);

    // Saving drops the passwords; flags 0x10 writes only file_wipe of orbikc.
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    cli->saveXML(document.get(), true, 0);
    ZtPtr<ZtXMLElement> ftp = document->findElement("orbik/ftp_connect");
    EXPECT_FALSE(ftp->findAttribute("password"));
    EXPECT_FALSE(ftp->findAttribute("auth"));
    EXPECT_FALSE(document->findElement("orbik/mail_connect")->findAttribute("password"));
    // The existing recipient differs from the "r1" in the set. With flags 0x10 it must survive
    // with its own text, which shows that the other contents of orbikc are neither replaced nor
    // removed.
    ZtPtr<ZtXMLElement> only =
        parseXml("<orbik><orbikc><recipient>keep</recipient></orbikc></orbik>");
    cli->saveXML(only.get(), true, 0x10);
    ZtPtr<ZtXMLElement> orbikc = only->findElement("orbik/orbikc");
    EXPECT_EQ(cvtest::xmlAttributes(orbikc.get()), "file_wipe=none\n");
    EXPECT_STREQ(orbikc->findElement("recipient")->getText(), "keep");

    // A document without orbik: false, and the set at its defaults.
    cli->setInt32(69, 1);
    document = parseXml("<other/>");
    EXPECT_FALSE(cli->loadXML(document.get(), true, 0));
    EXPECT_EQ(cli->getInt32(69, nullptr), ZT_OPTION_DEFAULT);
    EXPECT_THROW(cli->loadXML(nullptr, true, 0), ZtException);
}

TEST_F(CLIOptionDataTest, FilesAndMemory) {
    ZtPtr<CLIOptionData> cli = changedSet(session.get());
    const std::string file = files.file("unknown.xml");
    // Holds an element the option set does not know. A normal save has to carry it along, while a
    // save with flag 0x01 writes the file without it.
    cvtest::writeFile(file, "<orbik><orbikc/><unknown_x a=\"1\"/></orbik>");
    ASSERT_EQ(cli->load(wide(file).c_str(), 0), 0u);
    ASSERT_EQ(cli->save(wide(file).c_str(), 0), 0u);
    EXPECT_NE(cvtest::readFile(file).find("unknown_x"), std::string::npos);
    ASSERT_EQ(cli->save(wide(file).c_str(), 0x01), 0u);
    EXPECT_EQ(cvtest::readFile(file).find("unknown_x"), std::string::npos);
    // Result 5 stands for three failures here: a file that does not exist, a directory on the way
    // that does not exist, and a path that is itself a directory. Null is a caller's error and
    // throws instead.
    EXPECT_EQ(cli->load(wide(files.file("missing.xml")).c_str(), 0), 5u);
    EXPECT_EQ(cli->save(wide(files.file("none/x.xml")).c_str(), 0), 5u);
    EXPECT_EQ(cli->save(wide(files.path()).c_str(), 0), 5u);
    // The cast gives null a type, which selects the overload that takes a file name.
    EXPECT_THROW(cli->load(static_cast<const wchar_t*>(nullptr), 0), ZtException);

    ZtPtr<CLIOptionData> source = changedSet(session.get());
    // Seen through this interface, load and save take a buffer and its size instead of a file
    // name.
    ZtPersistMemory& memory = *source;
    // Asked with the same flags as the save below, since the size depends on what is written; the
    // save is then expected to fill the buffer exactly.
    const u32 size = memory.sizeMax(0x01);
    std::string text(size, '\0');
    ASSERT_EQ(memory.save(text.data(), size, 0x01), size);
    // Drops the last byte of the saved form, so the load below gets the text without it and must
    // report having used everything it was given.
    text.pop_back();
    ZtPtr<CLIOptionData> target = makeCli();
    ZtPersistMemory& targetMemory = *target;
    EXPECT_EQ(targetMemory.load(text.data(), static_cast<u32>(text.size()), 0), text.size());
    u32 count = 0;
    target->getStringCount(83, &count);
    EXPECT_EQ(count, 2u);
    target->setInt32(69, 0);
    // The quote after 0x4 is not closed, so this is not well-formed XML and the load reports 0
    // bytes used.
    const std::string junk = "<orbik><orbikc flags=\"0x4/></orbik>";
    EXPECT_EQ(targetMemory.load(junk.data(), static_cast<u32>(junk.size()), 0), 0u);
    EXPECT_EQ(target->getInt32(69, nullptr), ZT_OPTION_DEFAULT);
    target->getStringCount(83, &count);
    // The failed load puts id 69 back to its default, yet the texts in list 83 are still there.
    EXPECT_EQ(count, 2u);
    // A null buffer with a size above zero throws, unlike malformed text, which returns 0.
    EXPECT_THROW(targetMemory.load(nullptr, 1, 0), ZtException);
}

// Ids 128 and 129 reach the archive options as the wipe mode and the temporary path, and id 136
// becomes bit 0x200 of the item's flags.
TEST_F(CLIOptionDataTest, InitOptionsCarriesFileWipeTempPathAndItemFlag) {
    ZtPtr<CLIOptionData> cli = makeCli();
    cli->setInt32(128, 2);
    cli->setInt32(136, 1);
    cli->setString(129, wide(files.path()).c_str());
    ZtPtr<ZtArchiveOptions3> archive = ztCreateArchiveOptions(ZT_ARCHIVE_TYPE(0));
    ZtPtr<ZtItemOptions> item = ztCreateItemOptions(ZT_ARCHIVE_TYPE(0));
    cli->initOptions(archive.get(), item.get(), ZT_INIT_CREATE);
    EXPECT_EQ(static_cast<u32>(archive->getFileWipe()), 2u);
    EXPECT_STREQ(archive->getTempPath(), wide(files.path()).c_str());
    EXPECT_EQ(item->getOptionFlags() & 0x200, 0x200u);
    cli->setInt32(136, 0);
    // Null archive options are accepted and the item is still filled in. It is the same item as
    // before with bit 0x200 set, so the check below shows that the bit is cleared when id 136 is
    // off, and not merely left unset.
    cli->initOptions(nullptr, item.get(), ZT_INIT_CREATE);
    EXPECT_EQ(item->getOptionFlags() & 0x200, 0u);
}

}  // namespace

}  // namespace cli_option_data_test
}  // namespace
