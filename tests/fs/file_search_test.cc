/*
 * Runs the file search and FileFind over a small tree of folders, files and links in a temporary
 * folder, and compares what they list with find(1) or with sets written out by hand. SetUp builds
 * the tree anew for each test; search() runs a fresh search below root, and results() turns its
 * entries into paths relative to a base folder. ProgressLog and EntryListener record the calls a
 * search makes and return planned answers, which shows how skipping, stopping early and cancelling
 * act on the results.
 */
#include "fs/file_search.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "engine/archive_context.h"
#include "fs/file_find.h"
#include "support/fake_session.h"
#include "support/test_support.h"

namespace {
namespace file_search_test {
namespace {

using Paths = std::set<std::string>;

std::wstring wide(const std::string& s) {
    return ZtString(s.c_str(), static_cast<u32>(s.size()), 0).toWString();
}
std::string narrow(const ZtString& s) { return s.toFileSystem(); }

// Records the search's progress calls and answers from a script keyed by call number.
class ProgressLog : public ZtObjectImpl<ZtProgressListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PROGRESS_LISTENER ? this : nullptr;
    }
    u32 onProgressBegin(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase,
                        const wchar_t* text, u64) override {
        return record("B", phase, text);
    }
    u32 onProgress(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase, const wchar_t* text,
                   u64, u64) override {
        return record("P", phase, text);
    }
    u32 onProgressEnd(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase, const wchar_t* text,
                      u32) override {
        return record("E", phase, text);
    }
    // Answer `answer` at the call whose text ends with `suffix` and whose kind is `kind`.
    void answerAt(const std::string& kind, const std::string& suffix, u32 answer) {
        kind_ = kind;
        suffix_ = suffix;
        answer_ = answer;
    }
    std::vector<std::string> calls;

private:
    // The call is logged before the answer is worked out, so a call that stops or cancels the
    // search still shows up in the log.
    u32 record(const char* kind, ZT_PROGRESS phase, const wchar_t* text) {
        std::string t = text ? narrow(ZtString(text)) : "";
        calls.push_back(std::string(kind) + std::to_string(phase) + " " + t);
        // An empty kind_ means no script, and each call gets 0. The length test comes first
        // because the subtraction after it is unsigned and would wrap for a text shorter than the
        // suffix.
        if (!kind_.empty() && kind_ == kind && t.size() >= suffix_.size() &&
            t.compare(t.size() - suffix_.size(), suffix_.size(), suffix_) == 0)
            return answer_;
        return 0;
    }
    std::string kind_;
    std::string suffix_;
    u32 answer_ = 0;
};

// Answers per entry name suffix; records every entry offered.
class EntryListener : public ZtObjectImpl<ZtItemFilterListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_ITEM_FILTER_LISTENER ? this : nullptr;
    }
    u32 onFilterItem(ZtArchiveRootFolder*, const wchar_t* name, ZtStat&,
                     FILTER_ACTION action) override {
        std::string n = narrow(ZtString(name));
        offered.push_back(n);
        EXPECT_EQ(action, FILTER_ADD);
        // The first suffix that fits decides, so a longer suffix has to stand before a shorter one
        // that also ends the name.
        for (const auto& [suffix, answer] : answers) {
            if (n.size() >= suffix.size() &&
                n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0)
                return answer;
        }
        return 0;
    }
    u32 onReplaceItem(ZtArchiveRootFolder*, const wchar_t*, const ZtStat&, const ZtStat&,
                      FILTER_ACTION, ZtString&) override {
        return 0;
    }
    std::vector<std::pair<std::string, u32>> answers;
    std::vector<std::string> offered;
};

class FileSearchTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        root = tmp.file("root");
        outside = tmp.file("outside");
        // Parents come before their children, since mkdir creates one level at a time and does not
        // make missing folders above it.
        for (const char* d :
             {"root", "root/.hiddendir", "root/docs", "root/docs/sub", "root/docs/sub/deep",
              "root/empty", "root/other", "outside", "outside/inner"})
            ASSERT_EQ(::mkdir(tmp.file(d).c_str(), 0755), 0);
        for (const char* f : {"root/a.txt", "root/b.log", "root/.hidden.txt",
                              "root/.hiddendir/inner.txt", "root/docs/x.txt", "root/docs/y.md",
                              "root/docs/sub/x.txt", "root/docs/sub/deep/z.txt", "root/other/x.txt",
                              "root/other/y.TXT", "outside/out.txt", "outside/inner/in.txt"})
            cvtest::writeFile(tmp.file(f), "data");
        // Link targets are read from the folder that holds the link: from root/docs/sub, ../.. is
        // root itself, which closes a loop, and ../outside from root leads out of the searched
        // tree.
        ASSERT_EQ(::symlink("a.txt", tmp.file("root/linkfile").c_str()), 0);
        ASSERT_EQ(::symlink("../outside", tmp.file("root/outlink").c_str()), 0);
        ASSERT_EQ(::symlink("nowhere", tmp.file("root/dangling").c_str()), 0);
        ASSERT_EQ(::symlink("../..", tmp.file("root/docs/sub/loop").c_str()), 0);
    }

    // The search's results as paths relative to `base`.
    static Paths results(ZtFileSearch* search, const std::string& base) {
        Paths out;
        for (u32 i = 0; i < search->getCount(); ++i) {
            ZtString name;
            search->getFileName(i, name);
            std::string n = narrow(name);
            EXPECT_EQ(n.compare(0, base.size() + 1, base + "/"), 0) << n;
            out.insert(n.substr(base.size() + 1));
        }
        return out;
    }
    Paths search(const std::string& pattern, u32 flags, ZtItemFilter* filter = nullptr) {
        ZtPtr<ZtFileSearch> s = ztCreateFileSearch(nullptr);
        s->find(wide(pattern).c_str(), flags, filter, nullptr);
        return results(s.get(), root);
    }
    // What find(1) lists, run in `folder` with `arguments`, as paths without the leading "./".
    static Paths find(const std::string& folder, const std::string& arguments) {
        // Running inside the folder makes find print relative paths. Its error output is dropped,
        // because with -L it complains there about the loop link, which it leaves out of its list.
        cvtest::RunResult r =
            cvtest::runShell("cd '" + folder + "' && find " + arguments + " 2>/dev/null");
        Paths out;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("./", 0) == 0) line = line.substr(2);
            if (!line.empty() && line != ".") out.insert(line);
        }
        return out;
    }

    std::string root;
    std::string outside;
};

// ---- Against find(1) ----------------------------------------------------------------------------

TEST_F(FileSearchTest, ResultSetsEqualFind) {
    REQUIRE_PEER("find");
    struct Case {
        const char* pattern;  // relative to root
        u32 flags;
        const char* findArguments;
    } cases[] = {
        {"/*", 0x01 | 0x04, ". -mindepth 1"},
        {"/*", 0x01, ". -mindepth 1 ! -type d"},
        {"/*", 0x01 | 0x04 | 0x10, "-L . -mindepth 1"},
        {"/*", 0x01 | 0x10, "-L . -mindepth 1 ! -type d"},
        {"/*.txt", 0x01, ". -name '*.txt' ! -type d"},
        {"/*.txt", 0x01 | 0x10, "-L . -name '*.txt' ! -type d"},
        {"/*.txt", 0, ". -mindepth 1 -maxdepth 1 -name '*.txt' ! -type d"},
        {"/*", 0x04, ". -mindepth 1 -maxdepth 1 ! -type d"},  // folders are entered only by pattern
        {"/*/*.txt", 0, ". -mindepth 2 -maxdepth 2 -name '*.txt' ! -type d"},
        {"/*/*/*", 0, ". -mindepth 3 -maxdepth 3 ! -type d"},
        {"/*/*/*", 0x10, "-L . -mindepth 3 -maxdepth 3 ! -type d"},
        {"/d*/*/x.txt", 0, ". -mindepth 3 -maxdepth 3 -path './d*/*/x.txt' ! -type d"},
        {"/docs/*", 0x01 | 0x04, "docs -mindepth 1"},
        {"/docs/sub/x.txt", 0, "docs/sub -maxdepth 1 -name x.txt"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(search(root + c.pattern, c.flags), find(root, c.findArguments))
            << c.pattern << " flags " << c.flags << " | find " << c.findArguments;
    }
}

TEST_F(FileSearchTest, HiddenEntriesLeftOutByTheFilter) {
    REQUIRE_PEER("find");
    ZtPtr<ZtItemFilter> filter = ztCreateItemFilter();
    // 0x02 is the attribute bit that a name with a leading dot gets, so the exclusion matches
    // find's -name '.*' -prune: .hiddendir/inner.txt is missing although its own name has no dot.
    filter->setExcludeFileTypes(0x02);
    // Hidden folders are not entered at all.
    EXPECT_EQ(search(root + "/*", 0x01 | 0x04, filter.get()),
              find(root, ". -mindepth 1 -name '.*' -prune -o -print"));
    ZtPtr<ZtItemFilter> files = ztCreateItemFilter();
    // 0x80 lets through regular files alone and, as the -prune shows, no hidden ones. Folders are
    // still entered though they are not listed: docs is absent, docs/x.txt is present.
    files->setIncludeFileTypes(0x80);
    EXPECT_EQ(search(root + "/*", 0x01 | 0x04, files.get()),
              find(root, ". -mindepth 1 -name '.*' -prune -o -type f -print"));
}

// ---- Patterns -----------------------------------------------------------------------------------

TEST_F(FileSearchTest, BareNameInTheRelativeFolder) {
    ZtPtr<ZtFileSearch> s = ztCreateFileSearch(nullptr);
    s->setRelativePath(wide(root).c_str());
    EXPECT_EQ(narrow(ZtString(s->getRelativePath())), root + "/");
    EXPECT_EQ(s->find(L"a.txt", 0, nullptr, nullptr), 1u);
    EXPECT_EQ(results(s.get(), root), Paths{"a.txt"});
    // A new find() drops the earlier results: the count falls to 0 here though a.txt was found
    // before.
    EXPECT_EQ(s->find(L"missing.txt", 0, nullptr, nullptr), 0u);
    EXPECT_EQ(s->find(L"docs/x.txt", 0, nullptr, nullptr), 1u);
    EXPECT_EQ(results(s.get(), root), Paths{"docs/x.txt"});
    EXPECT_EQ(narrow(ZtString(s->getSearchPath())), root + "/docs/");
    s->setRelativePath(nullptr);
    EXPECT_STREQ(s->getRelativePath(), L"");
}

TEST_F(FileSearchTest, BareNameInTheCurrentFolder) {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(::chdir(root.c_str()), 0);
    ZtPtr<ZtFileSearch> s = ztCreateFileSearch(nullptr);
    // Only the count is taken while the working folder is changed. The old folder is restored
    // before the checks, since it belongs to the whole process and later tests would start in a
    // temporary folder.
    u32 count = s->find(L"b.log", 0, nullptr, nullptr);
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(count, 1u);
    // A bare pattern still gives full names, as results() requires the prefix root.
    EXPECT_EQ(results(s.get(), root), Paths{"b.log"});
}

TEST_F(FileSearchTest, ParentPatternClimbsFromTheRelativePath) {
    ZtPtr<ZtFileSearch> s = ztCreateFileSearch(nullptr);
    s->setRelativePath(wide(root + "/docs/sub").c_str());
    // Each ../ takes one folder off root/docs/sub, which leaves root; .hidden.txt is found too
    // because '*' matches a leading dot.
    s->find(L"../../*.txt", 0, nullptr, nullptr);
    EXPECT_EQ(results(s.get(), root), (Paths{"a.txt", ".hidden.txt"}));
    // Path storage 2 became 1, with the climbed folder as the relative path.
    EXPECT_EQ(s->getPathStorage(), 1u);
    EXPECT_EQ(narrow(ZtString(s->getRelativePath())), root + "/");
    ZtStat stat;
    s->getItem(0, stat);
    EXPECT_TRUE(stat.getName() == L"a.txt" || stat.getName() == L".hidden.txt");
}

TEST_F(FileSearchTest, AbsolutePatternWithoutWildcardDoesNotRecurse) {
    // Without a wildcard 0x01 has no effect; 0x80 forces the descent and so finds the x.txt in
    // docs/sub as well.
    EXPECT_EQ(search(root + "/docs/x.txt", 0x01), Paths{"docs/x.txt"});
    EXPECT_EQ(search(root + "/docs/x.txt", 0x01 | 0x80), (Paths{"docs/x.txt", "docs/sub/x.txt"}));
    // With 0x08 the whole pattern names the folder.
    EXPECT_EQ(search(root + "/docs/sub", 0x08), (Paths{"docs/sub/x.txt", "docs/sub/loop"}));
}

TEST_F(FileSearchTest, ExcludePatternsGoWhereTheyMatch) {
    ZtPtr<ZtItemFilter> filter = ztCreateItemFilter();
    filter->addExcludePattern(L"*.md");                          // entry names
    filter->addExcludePattern(L"sub/*");                         // relative paths
    filter->addExcludePattern(wide(root + "/other/*").c_str());  // full paths
    filter->addIncludePattern(L"*.log");                         // not taken over
    Paths found = search(root + "/docs/*", 0x01, filter.get());
    EXPECT_EQ(found, Paths{"docs/x.txt"});
    Paths all = search(root + "/*", 0x01, filter.get());
    EXPECT_TRUE(all.count("a.txt"));
    EXPECT_TRUE(all.count("docs/x.txt"));
    EXPECT_FALSE(all.count("docs/y.md"));
    EXPECT_FALSE(all.count("docs/sub/x.txt"));
    EXPECT_FALSE(all.count("other/x.txt"));
    // A relative search drops its own folder part from the excludes first.
    ZtPtr<ZtFileSearch> s = ztCreateFileSearch(nullptr);
    s->setRelativePath(wide(root).c_str());
    ZtPtr<ZtItemFilter> relative = ztCreateItemFilter();
    relative->addExcludePattern(L"docs/sub");
    s->find(L"docs/*", 0x01 | 0x04, relative.get(), nullptr);
    Paths r = results(s.get(), root);
    EXPECT_FALSE(r.count("docs/sub"));
    EXPECT_TRUE(r.count("docs/x.txt"));
}

TEST_F(FileSearchTest, FiltersTypesSizesAndCase) {
    ZtPtr<ZtItemFilter> filter = ztCreateItemFilter();
    filter->setIncludeFileTypes(0x80);
    EXPECT_EQ(search(root + "/other/*", 0x01 | 0x04, filter.get()),
              (Paths{"other/x.txt", "other/y.TXT"}));
    // Searches are case-sensitive.
    EXPECT_EQ(search(root + "/other/*.txt", 0x02), Paths{"other/x.txt"});
    EXPECT_EQ(search(root + "/other/*.txt", 0), Paths{"other/x.txt"});
}

// ---- Folders, links, order ----------------------------------------------------------------------

TEST_F(FileSearchTest, FoldersComeBeforeTheirContents) {
    ZtPtr<ZtFileSearch> s = ztCreateFileSearch(nullptr);
    s->find(wide(root + "/*").c_str(), 0x01 | 0x04, nullptr, nullptr);
    std::vector<std::string> order;
    for (u32 i = 0; i < s->getCount(); ++i) {
        ZtString name;
        s->getFileName(i, name);
        order.push_back(narrow(name).substr(root.size() + 1));
    }
    auto at = [&](const std::string& p) {
        return std::find(order.begin(), order.end(), p) - order.begin();
    };
    EXPECT_LT(at("docs"), at("docs/x.txt"));
    EXPECT_LT(at("docs/sub"), at("docs/sub/deep"));
    EXPECT_LT(at("docs/sub/deep"), at("docs/sub/deep/z.txt"));
    // Breadth first: everything of the root before anything below it.
    EXPECT_LT(at("b.log"), at("docs/x.txt"));
    EXPECT_LT(at("other/x.txt"), at("docs/sub/deep"));
    for (u32 i = 0; i < s->getCount(); ++i) {
        if (order[i] == "docs") {
            EXPECT_EQ(s->getFileAttributes(i) & 0x10, 0x10u);
            // The attribute word has two halves: DOS-style bits below, and the st_mode value in
            // the upper 16 bits, hence the shift.
            EXPECT_EQ((s->getFileAttributes(i) >> 16) & S_IFMT, u32(S_IFDIR));
        }
        if (order[i] == ".hidden.txt") {
            // The bit comes from the leading dot of the name; the file was written like the
            // others.
            EXPECT_EQ(s->getFileAttributes(i) & 0x02, 0x02u);
        }
    }
}

TEST_F(FileSearchTest, LinksAreDescribedByThemselvesUnlessFollowed) {
    ZtPtr<ZtFileSearch> s = ztCreateFileSearch(nullptr);
    s->find(wide(root + "/*").c_str(), 0x01 | 0x04, nullptr, nullptr);
    // The checks on the link run only if the loop meets it, so this flag proves that it did.
    bool sawOutlink = false;
    for (u32 i = 0; i < s->getCount(); ++i) {
        ZtString name;
        s->getFileName(i, name);
        std::string n = narrow(name);
        EXPECT_EQ(n.find("outlink/"), std::string::npos) << "entered a link: " << n;
        if (n == root + "/outlink") {
            sawOutlink = true;
            ZtStat stat;
            s->getItem(i, stat);
            EXPECT_EQ((stat.getAttributes() >> 16) & S_IFMT, u32(S_IFLNK));
            EXPECT_TRUE(stat.getLinkName() == L"../outside");
        }
    }
    EXPECT_TRUE(sawOutlink);
    Paths followed = search(root + "/*", 0x01 | 0x04 | 0x10);
    EXPECT_TRUE(followed.count("outlink/inner/in.txt"));
    EXPECT_FALSE(followed.count("docs/sub/loop"));  // the loop back to the root is left out
}

TEST_F(FileSearchTest, FolderReachedTwiceThroughLinksIsListedOnce) {
    ASSERT_EQ(::symlink("docs", tmp.file("root/again").c_str()), 0);
    ASSERT_EQ(::symlink("../../docs", tmp.file("root/docs/sub/docs2").c_str()), 0);
    Paths found = search(root + "/*.txt", 0x01 | 0x10);
    // The folder docs can be reached as docs, as again and as docs/sub/docs2. Which path is taken
    // first depends on the order of the folder's entries, so the test counts the copies and names
    // no winner.
    int copies = 0;
    for (const char* p : {"docs/x.txt", "again/x.txt", "docs/sub/docs2/x.txt"})
        copies += found.count(p);
    EXPECT_EQ(copies, 1);
}

TEST_F(FileSearchTest, StoredNamesFollowThePathStorage) {
    // The search starts in root/docs and finds the file two folders below. Storage 0 keeps the
    // name, 2 the path from the searched folder, 1 the path from the relative path, root, and 3
    // the full path, whose leading slash root.substr(1) leaves out.
    struct Case {
        ZT_PATH_STORE storage;
        std::wstring expected;
    } cases[] = {
        {0, L"z.txt"},
        {2, L"sub/deep/z.txt"},
        {3, wide(root.substr(1) + "/docs/sub/deep/z.txt")},
        {1, L"docs/sub/deep/z.txt"},
    };
    for (const Case& c : cases) {
        ZtPtr<ZtFileSearch> s = ztCreateFileSearch(nullptr);
        s->setRelativePath(wide(root).c_str());
        s->setPathStorage(c.storage);
        ASSERT_EQ(s->find(L"docs/*z.txt", 0x01, nullptr, nullptr), 1u);
        ZtStat stat;
        s->getItem(0, stat);
        EXPECT_EQ(stat.getName().toWString(), c.expected) << c.storage;
    }
    ZtPtr<ZtFileSearch> dos = ztCreateFileSearch(nullptr);
    dos->setNameConvert(ZT_NAME_DOS);
    ASSERT_EQ(dos->find(wide(root + "/docs/sub/deep/z.txt").c_str(), 0, nullptr, nullptr), 1u);
    ZtStat stat;
    dos->getItem(0, stat);
    EXPECT_EQ(stat.getName().toWString(), L"Z.TXT");
}

// ---- Listeners and progress ---------------------------------------------------------------------

TEST_F(FileSearchTest, FilterListenerSkipsAndCancels) {
    ZtPtr<EntryListener> listener(ztNew<EntryListener>());
    // 1 and 17 both leave the entry out and let the search go on: the two files are offered and
    // neither is listed. The folder sub is not offered in a search that lists no folders.
    listener->answers = {{"/docs/x.txt", 1}, {"/docs/y.md", 17}};
    ZtPtr<ZtFileSearch> s = ztCreateFileSearch(nullptr);
    s->find(wide(root + "/docs/*").c_str(), 0, nullptr, listener.get());
    EXPECT_EQ(results(s.get(), root), Paths{});
    EXPECT_EQ(listener->offered.size(), 2u);

    ZtPtr<ArchiveContext> context = ArchiveContext::create(cvtest::fakeSession().get());
    ZtPtr<ProgressLog> log(ztNew<ProgressLog>());
    context->addProgressListener(log.get());
    ZtPtr<ZtFileSearch> cancelled = ztCreateFileSearch(context.get());
    // 4 ends the search with an error of the same number. This script replaces the first one, so
    // x.txt now gets 0.
    listener->answers = {{"/docs/y.md", 4}};
    EXPECT_EQ(cvtest::errorCode([&] {
                  cancelled->find(wide(root + "/docs/*").c_str(), 0, nullptr, listener.get());
              }),
              4u);
    // A cancel in the middle of a folder still sends the end call for it.
    ASSERT_EQ(log->calls.size(), 2u);
    EXPECT_EQ(log->calls[0], "B40 " + root + "/docs/");
    EXPECT_EQ(log->calls[1], "E40 " + root + "/docs/");
}

TEST_F(FileSearchTest, ProgressPerFolderAndItsAnswers) {
    ZtPtr<ArchiveContext> context = ArchiveContext::create(cvtest::fakeSession().get());
    ZtPtr<ProgressLog> log(ztNew<ProgressLog>());
    context->addProgressListener(log.get());
    ZtPtr<ZtFileSearch> s = ztCreateFileSearch(context.get());
    EXPECT_NE(s->getInterface(ZT_IID_ARCHIVE_CONTEXT), nullptr);
    EXPECT_EQ(s->getInterface(ZT_IID_FILE_SEARCH), static_cast<ZtObject*>(s.get()));
    EXPECT_EQ(s->getInterface(ZT_IID_STREAM), nullptr);

    s->find(wide(root + "/docs/*").c_str(), 0x01, nullptr, nullptr);
    const std::string docs = root + "/docs";
    // The starting folder is reported with a slash at its end and subfolders without one; the
    // answers below rely on this to pick one of them by its suffix.
    EXPECT_EQ(log->calls,
              (std::vector<std::string>{"B40 " + docs + "/", "E40 " + docs + "/",
                                        "B40 " + docs + "/sub", "E40 " + docs + "/sub",
                                        "B40 " + docs + "/sub/deep", "E40 " + docs + "/sub/deep"}));
    EXPECT_EQ(s->getCount(), 5u);  // x.txt, y.md, sub/x.txt, sub/loop (a link), sub/deep/z.txt

    // 3 at a subfolder's start ends the search with what was found so far.
    log->calls.clear();
    log->answerAt("B", "/docs/sub", 3);
    // docs is read to its end before sub is begun, so x.txt and y.md are already in. The three
    // calls are the begin and end of docs and the begin of sub: a folder refused at its start gets
    // no end call.
    EXPECT_EQ(s->find(wide(root + "/docs/*").c_str(), 0x01, nullptr, nullptr), 2u);
    EXPECT_EQ(results(s.get(), root), (Paths{"docs/x.txt", "docs/y.md"}));
    EXPECT_EQ(log->calls.size(), 3u);
    // 3 at a folder's end likewise.
    log->answerAt("E", "/docs/sub", 3);
    // By the end of sub its own two entries, x.txt and loop, have joined the first two, which
    // makes 4; deep is not begun.
    EXPECT_EQ(s->find(wide(root + "/docs/*").c_str(), 0x01, nullptr, nullptr), 4u);
    // 4 cancels.
    log->answerAt("B", "/docs/sub/deep", 4);
    EXPECT_EQ(
        cvtest::errorCode([&] { s->find(wide(root + "/docs/*").c_str(), 0x01, nullptr, nullptr); }),
        4u);
    log->answerAt("E", "/docs/", 4);
    EXPECT_EQ(
        cvtest::errorCode([&] { s->find(wide(root + "/docs/*").c_str(), 0x01, nullptr, nullptr); }),
        4u);
}

TEST_F(FileSearchTest, BadArguments) {
    ZtPtr<ZtFileSearch> s = ztCreateFileSearch(nullptr);
    EXPECT_EQ(cvtest::errorCode([&] { s->find(nullptr, 0, nullptr, nullptr); }), 104u);
    s->find(wide(root + "/a.txt").c_str(), 0, nullptr, nullptr);
    ASSERT_EQ(s->getCount(), 1u);
    ZtStat stat;
    ZtString name;
    EXPECT_EQ(cvtest::errorCode([&] { s->getItem(1, stat); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { s->getFileName(5, name); }), 104u);
    EXPECT_EQ(cvtest::errorCode([&] { s->getFileAttributes(1); }), 104u);
    ZtPtr<FileSearch> concrete = FileSearch::create(nullptr, nullptr);
    // The pattern / has a folder part but no name after it; performSearch() called directly
    // rejects it with the code that find() gives for a null pattern.
    EXPECT_EQ(cvtest::errorCode([&] { concrete->performSearch(L"/", 0, nullptr, nullptr); }), 104u);
    // A folder that cannot be opened contributes nothing.
    EXPECT_EQ(s->find(wide(root + "/missing/*").c_str(), 0x01, nullptr, nullptr), 0u);
}

// ---- FileFind -----------------------------------------------------------------------------------

TEST_F(FileSearchTest, FileFindListsMatchingEntries) {
    FileFind finder;
    std::set<std::wstring> names;
    // find() stands on the first match and next() moves on; both give false when there is nothing
    // there, so an empty search skips the body and getName() is called only on an entry.
    for (bool more = finder.find(wide(root + "/*.txt").c_str()); more; more = finder.next()) {
        ZtString name;
        finder.getName(name, ZT_NAME_KEEP);
        names.insert(name.toWString());
        EXPECT_FALSE(finder.isDots());
    }
    EXPECT_EQ(names, (std::set<std::wstring>{L"a.txt", L".hidden.txt"}));
    EXPECT_FALSE(finder.find(wide(root + "/missing/*").c_str()));

    ASSERT_TRUE(finder.find(wide(root + "/linkfile").c_str()));
    ZtStat stat;
    ZtStat link;
    // For a link the first ZtStat describes the target and the one passed by pointer the link
    // itself: 4 bytes and a regular file against a link with the target a.txt.
    finder.getStat(stat, ZT_NAME_KEEP, &link);
    EXPECT_EQ((stat.getAttributes() >> 16) & S_IFMT, u32(S_IFREG));
    EXPECT_EQ(stat.getSize(), 4u);
    EXPECT_EQ((link.getAttributes() >> 16) & S_IFMT, u32(S_IFLNK));
    EXPECT_TRUE(link.getLinkName() == L"a.txt");
    EXPECT_TRUE(link.getName() == L"linkfile");
    // A target longer than a kilobyte is read whole.
    const std::string longTarget = std::string(1500, 'a') + "/" + std::string(1500, 'b');
    // 1500 + 1 + 1500 makes 3001 characters. symlink() stores the text without looking for the
    // target, so a name that leads nowhere will do.
    ASSERT_EQ(::symlink(longTarget.c_str(), (root + "/longlink").c_str()), 0);
    ASSERT_TRUE(finder.find(wide(root + "/longlink").c_str()));
    finder.getStat(stat, ZT_NAME_KEEP, &link);
    EXPECT_EQ(link.getLinkName().toUtf8(), longTarget);
    ::unlink((root + "/longlink").c_str());

    ASSERT_TRUE(finder.find(wide(root + "/.hidden.txt").c_str()));
    finder.getStat(stat, ZT_NAME_KEEP, &link);
    // link still holds the data of the call before; for an entry that is no link it must be
    // emptied, not left alone.
    EXPECT_EQ(link.getUsageMask(), 0u);
    EXPECT_EQ(stat.getAttributes() & 0x02, 0x02u);

    ASSERT_TRUE(finder.find(wide(root + "/dangling").c_str()));
    finder.getStat(stat, ZT_NAME_KEEP, &link);
    // With no target to read, stat keeps the name alone, while link still gets the type of the
    // link itself.
    EXPECT_EQ(stat.getUsageMask(), u32(ZtStat::USE_NAME));
    EXPECT_EQ((link.getAttributes() >> 16) & S_IFMT, u32(S_IFLNK));
}

}  // namespace

}  // namespace file_search_test
}  // namespace
