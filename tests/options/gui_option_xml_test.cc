// The desktop option set's document and files: a fresh set saves as the hand-written golden
// (tests/fixtures/options/gui_default.xml), which xmllint accepts and xmlstarlet reads as the
// tables say; loading reads each element (office bits, unknown words, absent numbers); a save
// into the loaded document keeps what the set does not know, a fresh save drops it; files are
// written 0600 through a temporary file, and a failed save leaves the old file and no temporary
// file; files that are missing, empty, oversized or unparsable do not load; the memory form.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "options/gui_option_data.h"
#include "options/option_file.h"
#include "support/common_option_set.h"
#include "support/xml_text.h"

namespace {
namespace gui_option_xml_test {
namespace {

using cvtest::parseXml;
using cvtest::xmlText;

std::string fixture(const std::string& name) {
    return cvtest::readFile(cvtest::sourceDir() + "/tests/fixtures/options/" + name);
}

// Each byte becomes one wchar_t with no UTF-8 decoding, so the result is right for ASCII text such
// as the file names these tests pass.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Returns what the query prints and drops the exit status, so a query that fails shows up as a
// text mismatch in the calling test. The -v output carries no newline here, which is why the
// expected strings have none.
std::string xmlstarlet(const std::string& file, const std::string& xpath) {
    return cvtest::run({"xmlstarlet", "sel", "-t", "-v", xpath, file}).out;
}

// Names in the folder that look like a left-behind temporary file.
std::vector<std::string> temporaries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        std::string name = entry.path().filename().string();
        // With start position 0, rfind can match at index 0 alone, which makes this a prefix test:
        // ".tmp-x" is collected, "a.tmp-x" is not.
        if (name.rfind(".tmp-", 0) == 0) names.push_back(name);
    }
    return names;
}

// The fixture adds a scratch folder to the session it gets from its base class. Tests build sets
// with makeGui, or with loadedFrom when XML text is all they need, and place their files with
// path.
class GUIOptionXmlTest : public cvtest::CommonOptionSetTest {
protected:
    // Every call creates a new set, so a test can make a second one just to read default values
    // for comparison.
    ZtPtr<GUIOptionData> makeGui(u64 productFlags = 0) {
        return GUIOptionData::create(session.get(), 0, productFlags);
    }
    // Loads with `whole` true, so the text needs an `orbik` element to succeed. The check is
    // non-fatal: on a mismatch the test is marked failed, but the set is still returned and later
    // checks run.
    ZtPtr<GUIOptionData> loadedFrom(const std::string& text, bool expectOk = true) {
        ZtPtr<GUIOptionData> gui = makeGui();
        ZtPtr<ZtXMLElement> document = parseXml(text);
        EXPECT_EQ(gui->loadXML(document.get(), true, 0), expectOk);
        return gui;
    }
    std::string path(const std::string& name) { return files.file(name); }

    cvtest::TempDir files;
};

TEST_F(GUIOptionXmlTest, FreshSetSavesAsTheGolden) {
    REQUIRE_PEER("xmllint");
    REQUIRE_PEER("xmlstarlet");
    // This test goes through ztCreateGUIOptionData and the ZtGUIOptionData interface, while the
    // others here create GUIOptionData directly.
    ZtPtr<ZtGUIOptionData> set = ztCreateGUIOptionData(session.get(), 0, 0);
    const std::string file = path("options.xml");
    ASSERT_TRUE(set->save(wide(file).c_str(), 0));

    ZtPtr<ZtXMLElement> golden = parseXml(fixture("gui_default.xml"));
    ZtPtr<ZtXMLElement> saved = parseXml(cvtest::readFile(file));
    ASSERT_TRUE(golden && saved);
    // Both trees are compared from `orbik` down, so whatever stands beside that element at
    // document level plays no part.
    ZtPtr<ZtXMLElement> goldenTop = ztFindTopElement(golden.get(), "orbik");
    ZtPtr<ZtXMLElement> savedTop = ztFindTopElement(saved.get(), "orbik");
    ASSERT_TRUE(goldenTop && savedTop);
    cvtest::expectEquivalentXml(goldenTop.get(), savedTop.get(), "orbik");
    // The tree comparison cannot see how the file starts, so the raw bytes are checked: the
    // declaration comes first, and `orbik` opens the second line.
    EXPECT_EQ(cvtest::readFile(file).rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<orbik", 0),
              0u);

    cvtest::RunResult lint = cvtest::run({"xmllint", "--noout", file});
    EXPECT_EQ(lint.status, 0) << lint.err;
    // Most queries pack several values into one string. The second names the six children in
    // order, and its trailing count of 6 rules out a seventh. The office flags are written in
    // decimal (235 is 0xEB), the other flags in hex. The view query expects 17 columns, 6 of them
    // with flag 0x1, and id 3 in seventh place. The last query adds two counts, so 0 means that no
    // element carries a password or auth attribute.
    struct Case {
        const char* xpath;
        const char* expected;
    } cases[] = {
        {"/orbik/@version", "7.0"},
        {"concat(name(/orbik/*[1]), ' ', name(/orbik/*[2]), ' ', name(/orbik/*[3]), ' ', "
         "name(/orbik/*[4]), ' ', name(/orbik/*[5]), ' ', name(/orbik/*[6]), ' ', count(/orbik/*))",
         "orbikw common mail_attach office view virus_scan 6"},
        {"concat(/orbik/orbikw/@flags, ' ', /orbik/orbikw/@mru, ' ', /orbik/orbikw/@file_wipe, ' "
         "', "
         "/orbik/orbikw/@temp_delete, ' ', /orbik/orbikw/@cert_expire_threshold)",
         "0x2101 10 none prompt 15,7,1"},
        {"concat(/orbik/mail_attach/@flags, ' ', /orbik/mail_attach/@name, ' ', "
         "/orbik/mail_attach/@extension)",
         "0xe084f Cindervox Attachments zip"},
        {"concat(/orbik/office/@flags, ' ', /orbik/office/@open_filter)",
         "235 *.doc;*.xls;*.ppt;*.docx;*.xlsx;*.pptx;*.txt;*.csv"},
        {"concat(count(/orbik/view/column), ' ', count(/orbik/view/column[@flags='0x1']), ' ', "
         "/orbik/view/column[7]/@id, ' ', /orbik/view/@mode)",
         "17 6 3 0x80001"},
        {"concat(/orbik/virus_scan/@flags, ' ', count(/orbik/virus_scan/*))", "0x0 3"},
        {"count(//@password) + count(//@auth)", "0"},
    };
    for (const Case& c : cases) EXPECT_EQ(xmlstarlet(file, c.xpath), c.expected) << c.xpath;

    struct stat st {};
    // st_mode also holds the file type, so the mask 0777 leaves just the permission bits. The stat
    // tool then confirms the same mode from outside the process.
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(cvtest::run({"stat", "-c", "%a", file}).out, "600\n");
    // The rename turns the temporary file into the target, so a successful save may not leave a
    // name starting with .tmp- either.
    EXPECT_TRUE(temporaries(files.path()).empty());
}

TEST_F(GUIOptionXmlTest, GoldenLoadsAndSavesBackToAFixedPoint) {
    const std::string file = path("golden.xml");
    cvtest::writeFile(file, fixture("gui_default.xml"));
    ZtPtr<GUIOptionData> gui = makeGui();
    // Gives the set a value of its own before loading. The loop below expects 89 to match a fresh
    // set again, so loading has to replace earlier values, not merge with them.
    gui->setInt32(89, 1);
    EXPECT_EQ(gui->load(wide(file).c_str(), 0), ZT_OPTION_LOAD_OK);
    EXPECT_FALSE(gui->isDirty());
    // The golden describes a fresh set, so each loaded value must equal the one a newly created
    // set reports.
    for (u32 id : {86u, 89u, 98u, 137u, 145u}) {
        u32 fresh = 0, loaded = 0;
        makeGui()->getInt32(id, &fresh);
        gui->getInt32(id, &loaded);
        EXPECT_EQ(loaded, fresh) << id;
    }
    ASSERT_TRUE(gui->save(wide(file).c_str(), 0));
    // The first save may be laid out differently from the hand-written golden, so the fixed point
    // is measured from here: loading this text into another set and saving it must give the same
    // bytes.
    const std::string first = cvtest::readFile(file);
    ZtPtr<GUIOptionData> again = makeGui();
    EXPECT_EQ(again->load(wide(file).c_str(), 0), ZT_OPTION_LOAD_OK);
    ASSERT_TRUE(again->save(wide(file).c_str(), 0));
    EXPECT_EQ(cvtest::readFile(file), first);
}

TEST_F(GUIOptionXmlTest, LoadingReadsEachElement) {
    // The values are chosen unlike the defaults, such as office flags 2 against 235 and
    // cert_expire_threshold 3,-5,17 against 15,7,1, so a value left by the reset cannot pass for a
    // loaded one. The document leaves out mru on purpose; its default of 10 is checked below.
    ZtPtr<GUIOptionData> gui = loadedFrom(
        "<orbik><orbikw flags=\"0x10\" file_wipe=\"DOD5220\" temp_delete=\"noprompt\" "
        "temp_path=\"/t\" add_path=\"/a\" add_path_mode=\"1\" save_secure_path=\"/s\" "
        "cert_expire_threshold=\"3,-5,17\"/>"
        "<office flags=\"2\" open_filter=\"*.odt\"/>"
        "<mail_attach flags=\"0x30\" min_size=\"100\" skip_domain=\"a.test\"/>"
        "<view sort=\"2\"><column id=\"3\"/></view>"
        "<virus_scan flags=\"0x1\"><program>/bin/scan</program></virus_scan></orbik>");
    u32 value = 0;
    gui->getInt32(144, &value);
    EXPECT_EQ(value, 1u);
    gui->getInt32(86, &value);  // the word replaced the default
    EXPECT_EQ(value, 0u);
    gui->getInt32(128, &value);
    EXPECT_EQ(value, 3u);
    gui->getInt32(87, &value);
    EXPECT_EQ(value, 2u);
    gui->getInt32(98, &value);  // absent: the default
    EXPECT_EQ(value, 10u);
    EXPECT_STREQ(gui->getPath(ZT_PATH_ADD), L"/a");
    EXPECT_EQ(gui->getPathMode(ZT_PATH_ADD), 1u);
    EXPECT_STREQ(gui->getPath(ZT_PATH_SAVE_SECURE), L"/s");
    // The document names no path of this kind, and the getter answers null for it, not an empty
    // string.
    EXPECT_EQ(gui->getPath(ZT_PATH_OPEN), nullptr);
    const wchar_t* text = nullptr;
    // The list comes back exactly as written, with the negative number still in it.
    EXPECT_EQ(gui->getString(157, &text), 0u);
    EXPECT_STREQ(text, L"3,-5,17");
    gui->getString(138, &text);
    EXPECT_STREQ(text, L"*.odt");
    gui->getString(204, &text);
    EXPECT_STREQ(text, L"a.test");
    EXPECT_EQ(gui->getMailAttach()->getFlags(), 0x30u);
    // One column child is enough to replace the whole default list of 17 columns.
    EXPECT_EQ(gui->getView()->getColumnCount(), 1u);
    EXPECT_EQ(gui->getView()->getSort(), 2u);
    // The return value is the option's state, while the text comes out through the pointer: here
    // ON, with the content of the program child.
    EXPECT_EQ(gui->getString(130, &text), ZT_OPTION_ON);
    EXPECT_STREQ(text, L"/bin/scan");
    EXPECT_FALSE(gui->isDirty());

    // Office bit 1 alone stands for bits 5-7.
    ZtPtr<GUIOptionData> office =
        GUIOptionData::create(session.get(), 0, GUIOptionData::kProductOffice);
    ZtPtr<ZtXMLElement> document = parseXml("<orbik><office flags=\"2\"/></orbik>");
    office->loadXML(document.get(), true, 0);
    office->getInt32(139, &value);
    // The loaded 0x02 gains bits 5-7, which are 0xE0 together: 0x02 | 0xE0 = 0xE2. The set is
    // created with kProductOffice for this case.
    EXPECT_EQ(value, 0xE2u);

    // Unknown words leave the reset value; a document without orbik resets and answers false.
    gui = loadedFrom("<orbik><orbikw file_wipe=\"shred\" temp_delete=\"later\"/></orbik>");
    EXPECT_EQ(gui->getInt32(128, nullptr), ZT_OPTION_DEFAULT);
    EXPECT_EQ(gui->getInt32(87, nullptr), ZT_OPTION_DEFAULT);
    // Turned on first, so that the ZT_OPTION_DEFAULT read after the failed load proves a reset
    // took place.
    gui->setInt32(89, 1);
    document = parseXml("<other/>");
    EXPECT_FALSE(gui->loadXML(document.get(), true, 0));
    EXPECT_EQ(gui->getInt32(89, nullptr), ZT_OPTION_DEFAULT);
    // A null element throws in both directions, whereas a document that merely lacks `orbik` is
    // answered with false.
    EXPECT_THROW(gui->loadXML(nullptr, true, 0), ZtException);
    EXPECT_THROW(gui->saveXML(nullptr, true, 0), ZtException);

    // Without `whole` the elements sit directly below the given one (a policy's element).
    document = parseXml("<policy><orbikw mru=\"4\"/></policy>");
    ZtPtr<ZtXMLElement> policy = document->findElement("policy");
    EXPECT_TRUE(gui->loadXML(policy.get(), false, 0));
    gui->getInt32(98, &value);
    EXPECT_EQ(value, 4u);
    // Saving follows the same rule as loading: `common` is created straight below the policy
    // element, and no `orbik` is added.
    gui->saveXML(policy.get(), false, 0);
    EXPECT_TRUE(policy->findElement("common"));
    EXPECT_FALSE(document->findElement("orbik"));
}

TEST_F(GUIOptionXmlTest, UnknownElementsSurviveOnlyASaveIntoTheLoadedDocument) {
    REQUIRE_PEER("xmlstarlet");
    const std::string file = path("options.xml");
    // The unknown names sit at different depths: an attribute and a child of `orbik`, an attribute
    // of `orbikw` and a child of `common`. A save that rebuilt any of these elements from scratch
    // would lose one of them.
    cvtest::writeFile(file,
                      "<?xml version=\"1.0\"?>\n<orbik version=\"7.0\" unknown_a=\"1\">"
                      "<orbikw mru=\"5\" unknown_b=\"2\"/><unknown_c><x/></unknown_c>"
                      "<common><unknown_d/></common></orbik>\n");
    ZtPtr<GUIOptionData> gui = makeGui();
    ASSERT_EQ(gui->load(wide(file).c_str(), 0), ZT_OPTION_LOAD_OK);
    ASSERT_TRUE(gui->save(wide(file).c_str(), 0));
    // "1211 5 1" reads as unknown_a 1, unknown_b 2, one x, one unknown_d, then mru 5 and a single
    // orbikw. The last number shows that the save updated the existing element and did not append
    // a second.
    EXPECT_EQ(xmlstarlet(file,
                         "concat(/orbik/@unknown_a, /orbik/orbikw/@unknown_b, "
                         "count(/orbik/unknown_c/x), count(/orbik/common/unknown_d), ' ', "
                         "/orbik/orbikw/@mru, ' ', count(/orbik/orbikw))"),
              "1211 5 1");
    // Flag 0x01 asks for a fresh document even though the set was loaded from one. Both unknown
    // counts drop to 0, while mru is still 5 because the set itself holds that value.
    ASSERT_TRUE(gui->save(wide(file).c_str(), 0x01));
    EXPECT_EQ(xmlstarlet(file,
                         "concat(count(//*[starts-with(name(), 'unknown_')]), "
                         "count(//@*[starts-with(name(), 'unknown_')]), ' ', "
                         "/orbik/orbikw/@mru)"),
              "00 5");
}

TEST_F(GUIOptionXmlTest, FilesThatDoNotLoad) {
    const std::string empty = path("empty.xml");
    cvtest::writeFile(empty, "");
    const std::string huge = path("huge.xml");
    cvtest::writeFile(huge, "<orbik>");
    // truncate extends the file with zero bytes to one byte past the limit, the smallest size that
    // has to be refused.
    ASSERT_EQ(::truncate(huge.c_str(), OptionFile::kMaxSize + 1), 0);
    const std::string text = path("text.xml");
    cvtest::writeFile(text, "no markup at all");
    const std::string broken = path("broken.xml");
    // The quote after 5 is missing, so the attribute value does not end and the text cannot be
    // parsed.
    cvtest::writeFile(broken, "<orbik><orbikw mru=\"5/></orbik>");
    const std::string other = path("other.xml");
    cvtest::writeFile(other, "<other mru=\"3\"/>");
    const std::string folder = path("folder");
    std::filesystem::create_directory(folder);
    struct Case {
        std::string path;
        // Tells apart two outcomes that share the result ZT_OPTION_LOAD_NOT_LOADED. Where no
        // document comes out of the file, the set keeps its values; where one does but has no
        // `orbik`, the set falls back to its defaults.
        bool resets;
    } cases[] = {{path("missing.xml"), false},
                 {empty, false},
                 {huge, false},
                 {broken, false},
                 {folder, false},
                 // Text without markup reads as a document without `orbik`.
                 {text, true},
                 {other, true}};
    for (const Case& c : cases) {
        ZtPtr<GUIOptionData> gui = makeGui();
        // With 89 on beforehand, the state read after the load shows which outcome happened:
        // ZT_OPTION_ON means kept, ZT_OPTION_DEFAULT means reset.
        gui->setInt32(89, 1);
        EXPECT_EQ(gui->load(wide(c.path).c_str(), 0), ZT_OPTION_LOAD_NOT_LOADED) << c.path;
        EXPECT_EQ(gui->getInt32(89, nullptr), c.resets ? ZT_OPTION_DEFAULT : ZT_OPTION_ON)
            << c.path;
    }
    // The cast gives the null the type of a path. A null path throws, unlike a path to a missing
    // file, which is an ordinary load result.
    EXPECT_THROW(makeGui()->load(static_cast<const wchar_t*>(nullptr), 0), ZtException);
    EXPECT_THROW(makeGui()->save(static_cast<const wchar_t*>(nullptr), 0), ZtException);
}

TEST_F(GUIOptionXmlTest, FailedSavesLeaveTheOldFile) {
    ZtPtr<GUIOptionData> gui = makeGui();
    // The target is a folder: the rename fails and the temporary file goes.
    const std::string folder = path("taken");
    std::filesystem::create_directory(folder);
    EXPECT_FALSE(gui->save(wide(folder).c_str(), 0));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    EXPECT_TRUE(temporaries(files.path()).empty());
    // A folder that does not exist.
    EXPECT_FALSE(gui->save(wide(path("none/options.xml")).c_str(), 0));

    // A read-only folder (root may write anyway, so only for other users).
    if (::geteuid() != 0) {
        const std::string locked = path("locked");
        std::filesystem::create_directory(locked);
        const std::string file = locked + "/options.xml";
        ASSERT_TRUE(gui->save(wide(file).c_str(), 0));
        const std::string before = cvtest::readFile(file);
        ::chmod(locked.c_str(), 0555);
        // Changes the set so that its document would differ from the file. Without this, a save
        // that did overwrite the file could go unnoticed in the comparison with `before`.
        gui->setInt32(98, 3);
        // Mode 0555 stops new names in the folder, but the file's own mode still lets its owner
        // write. Writing in place would therefore succeed, so the expected failure also shows that
        // the new content goes to a separate file in the same folder.
        EXPECT_FALSE(gui->save(wide(file).c_str(), 0));
        ::chmod(locked.c_str(), 0755);
        EXPECT_EQ(cvtest::readFile(file), before);
        EXPECT_TRUE(temporaries(locked).empty());
    }
}

// A file system too small for the new file: needs a tmpfs mount, so it runs where the test may
// mount (as root in a namespace that allows it) and skips elsewhere.
TEST_F(GUIOptionXmlTest, FullFileSystemLeavesTheOldFile) {
    const std::string mountPoint = path("small");
    std::filesystem::create_directory(mountPoint);
    if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here";
    // Unmounts when the test body ends, also when an ASSERT returns early. As a local it is
    // destroyed before the fixture's `files`, so the mount is gone by the time the scratch folder
    // is cleaned up.
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount(at.c_str()); }
    } unmount{mountPoint};
    ZtPtr<GUIOptionData> gui = makeGui();
    const std::string file = mountPoint + "/options.xml";
    // The first save has to fit while the file system is still empty; it supplies the old file
    // that must survive.
    ASSERT_TRUE(gui->save(wide(file).c_str(), 0));
    const std::string before = cvtest::readFile(file);
    // Fill the rest of the file system.
    cvtest::runShell("dd if=/dev/zero of='" + mountPoint + "/filler' bs=4096 2>/dev/null");
    gui->setInt32(98, 3);
    // The old file stays in place until the rename, so a save needs room for a second copy, and
    // the filler has taken it.
    EXPECT_FALSE(gui->save(wide(file).c_str(), 0));
    EXPECT_EQ(cvtest::readFile(file), before);
    // A temporary file that was created but could not be filled has to be removed again, or it
    // would go on using up space.
    EXPECT_TRUE(temporaries(mountPoint).empty());
}

TEST_F(GUIOptionXmlTest, MemoryFormKeepsTheSetOnTextThatDoesNotParse) {
    ZtPtr<GUIOptionData> gui = makeGui();
    gui->setInt32(98, 7);
    // The reference selects the memory form of save and load, whose arguments are a buffer and its
    // size, not a path.
    ZtPersistMemory& memory = *gui;
    const u32 size = memory.sizeMax(0);
    ASSERT_GT(size, 1u);
    std::vector<char> buffer(size);
    // Here save fills exactly the size that sizeMax announced, and that count includes the
    // terminating zero in the last byte.
    EXPECT_EQ(memory.save(buffer.data(), size, 0), size);
    EXPECT_EQ(buffer[size - 1], '\0');
    const std::string text(buffer.data());
    EXPECT_NE(text.find("mru=\"7\""), std::string::npos);

    ZtPtr<GUIOptionData> other = makeGui();
    ZtPersistMemory& otherMemory = *other;
    // The length passed in leaves out the terminating zero, and a successful load answers the
    // number of bytes it was given.
    EXPECT_EQ(otherMemory.load(text.data(), static_cast<u32>(text.size()), 0), text.size());
    u32 value = 0;
    other->getInt32(98, &value);
    EXPECT_EQ(value, 7u);
    ZtXMLElement* kept = other->getDocument();
    // The value 8 differs from the 7 in the kept document and from the 5 in the junk, so reading 8
    // afterwards proves that the failed load neither applied the junk nor reloaded the old
    // document.
    other->setInt32(98, 8);
    const std::string junk = "<orbik><orbikw mru=\"5/></orbik>";
    EXPECT_EQ(otherMemory.load(junk.data(), static_cast<u32>(junk.size()), 0), 0u);
    other->getInt32(98, &value);
    EXPECT_EQ(value, 8u);
    EXPECT_EQ(other->getDocument(), kept);
    // A null buffer and a zero length are both caller errors and throw, while text that cannot be
    // parsed is answered with 0.
    EXPECT_THROW(otherMemory.load(nullptr, 4, 0), ZtException);
    EXPECT_THROW(otherMemory.load(text.data(), 0, 0), ZtException);
    // A document without orbik resets the set and answers 0.
    const std::string bare = "<other/>";
    // The answer is 0 as for the junk above, but the set has changed this time, so a caller cannot
    // tell from 0 alone that the old values are still there.
    EXPECT_EQ(otherMemory.load(bare.data(), static_cast<u32>(bare.size()), 0), 0u);
    EXPECT_EQ(other->getInt32(98, nullptr), ZT_OPTION_DEFAULT);
}

}  // namespace

}  // namespace gui_option_xml_test
}  // namespace
