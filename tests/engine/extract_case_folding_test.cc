// Extraction onto a file system that ignores the case of names (a FAT volume, mounted through
// FUSE): an archive's A.txt and a.txt, its folders Dir and dir (and Virt and virt, which only their
// files' paths make) and its file LICENSE beside its folder License reach one name each there. A
// clash is decided as any other name clash, by the overwrite rule and the listener, and each
// item's result names where it went; two of the archive's folders are never merged into one but
// on the listener's word (its answer 0 for the folder there), on the folder walk and the solid one.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/extraction_fixture.h"
#include "support/scoped_fat_volume.h"

namespace {
namespace extract_case_folding_test {
namespace {

using cvtest::ScriptedArchiveReader;

// The files by their stored names, with their data.
const std::map<std::string, std::string> kFiles = {
    {"A.txt", "upper A\n"},    {"a.txt", "lower a, longer\n"}, {"Dir/x", "x in Dir\n"},
    {"dir/y", "y in dir\n"},   {"LICENSE", "licence\n"},       {"License/z", "z in License\n"},
    {"Virt/p", "p in Virt\n"}, {"virt/q", "q in virt\n"},
};

std::vector<cvtest::ScriptedEntry> caseEntries() {
    std::vector<cvtest::ScriptedEntry> entries = {cvtest::scriptedFolder(L"Dir"),
                                                  cvtest::scriptedFolder(L"dir"),
                                                  cvtest::scriptedFolder(L"License")};
    for (const auto& [name, data] : kFiles)
        entries.push_back(cvtest::scriptedFile(cvtest::wide(name).c_str(), data));
    return entries;
}

std::string folded(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string parentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// The name the listener gives an existing target, as the desktop application does: "a.txt"
// becomes "a copy.txt", "dir" becomes "dir copy".
std::string copyName(std::string path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + " copy";
    return path.insert(dot, " copy");
}

// Each item's result of phase 13 by the item's stored name: the path it went to (below the target)
// and its code.
class ItemResults : public ZtObjectImpl<ZtProgressListener> {
public:
    struct Result {
        std::string path;
        u32 code;
    };
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PROGRESS_LISTENER ? static_cast<ZtProgressListener*>(this) : nullptr;
    }
    u32 onProgressBegin(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS, const wchar_t*,
                        u64) override {
        return 0;
    }
    u32 onProgress(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS, const wchar_t*, u64,
                   u64) override {
        return 0;
    }
    u32 onProgressEnd(ZtArchiveRootFolder*, ZtArchiveItem* item, ZT_PROGRESS phase,
                      const wchar_t* text, u32 code) override {
        if (phase != ZT_PROGRESS_EXTRACT_ITEM || !item || !text) return 0;
        ZtString stored;
        item->getFullName(stored, nullptr, true);
        std::string name = stored.toUtf8();
        if (!name.empty() && name.back() == '/') name.pop_back();
        std::string path = ZtString(text).toUtf8();
        if (path.rfind(prefix, 0) == 0) path = path.substr(prefix.size());
        byName[name] = {path, code};
        return 0;
    }
    std::string prefix;
    std::map<std::string, Result> byName;
};

class CaseFoldingTarget : public cvtest::ExtractionTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("fusefat");
        REQUIRE_PEER("mkfs.vfat");
        ExtractionTest::SetUp();
        volume = std::make_unique<cvtest::ScopedFatVolume>(tmp.file("fat.img"), tmp.file("fat"));
        if (!volume->mounted()) GTEST_SKIP() << "no FAT volume can be mounted through FUSE here";
        target = volume->path() + "/target";
        ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
        listener->prefix = target + "/";
    }
    void TearDown() override { volume.reset(); }

    // An empty target folder of its own for the next case. One emptied in place would not do:
    // the FUSE mount answers a name it looked up lately (a "dir" that reached "Dir") from its
    // cache for a while, with the folder that was removed.
    void freshTarget() {
        target = volume->path() + "/case" + std::to_string(++cases);
        ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
        listener->prefix = target + "/";
    }

    std::unique_ptr<cvtest::ScopedFatVolume> volume;
    u32 cases = 0;
};

TEST_F(CaseFoldingTarget, TheVolumeFoldsCase) {
    cvtest::writeFile(in("Probe"), "p");
    EXPECT_EQ(cvtest::readFile(in("probe")), "p");
}

TEST_F(CaseFoldingTarget, EachRuleKeepsTheItemsApartAndNamesWhereEachWent) {
    struct Case {
        const char* what;
        ZT_OVERWRITE overwrite;
        bool listener;
    };
    // A listener set beside a rule that asks nobody ("always", "never") is not asked: the rule
    // decides, for folders too.
    for (const Case& c : {Case{"numbered", ZT_OVERWRITE_NUMBER, false},
                          Case{"asked, renamed by the listener", ZT_OVERWRITE_ASK, true},
                          Case{"never", ZT_OVERWRITE_NEVER, false},
                          Case{"never, with a listener", ZT_OVERWRITE_NEVER, true},
                          Case{"asked, nobody to ask", ZT_OVERWRITE_ASK, false},
                          Case{"always", ZT_OVERWRITE_ALWAYS, false},
                          Case{"always, with a listener", ZT_OVERWRITE_ALWAYS, true}}) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(freshTarget());
        options->setOverwrite(c.overwrite);
        ZtPtr<cvtest::ScriptedFilterListener> namer(ztNew<cvtest::ScriptedFilterListener>());
        namer->fileRename = copyName;
        namer->folderRename = copyName;
        context->setFilterListener(c.listener ? namer.get() : nullptr);
        ZtPtr<ItemResults> results(ztNew<ItemResults>());
        results->prefix = target + "/";
        context->addProgressListener(results.get());
        auto reader = ScriptedArchiveReader::create(caseEntries());
        extractAll(reader.get());
        context->removeProgressListener(results.get());

        std::map<std::string, ItemResults::Result> got = results->byName;
        for (const auto& [name, data] : kFiles)
            ASSERT_TRUE(got.count(name)) << name << " has no result";
        for (const char* folder : {"Dir", "dir", "License"})
            ASSERT_TRUE(got.count(folder)) << folder << " has no result";
        // Folders that only their files' paths make report nothing of their own: their files'
        // paths name them.
        got["Virt"] = {parentOf(got["Virt/p"].path), 0};
        got["virt"] = {parentOf(got["virt/q"].path), 0};

        // The names the volume took first keep their items.
        EXPECT_EQ(got["Dir"].path, "Dir");
        EXPECT_EQ(got["License"].path, "License");
        EXPECT_EQ(got["A.txt"].path, "A.txt");
        // No two of the archive's folders at one name: each file lies in the folder its folder's
        // result names.
        std::set<std::string> folderNames;
        for (const char* folder : {"Dir", "dir", "License", "Virt", "virt"}) {
            EXPECT_TRUE(folderNames.insert(folded(got[folder].path)).second)
                << folder << " merged into " << got[folder].path;
        }
        for (const auto& [name, data] : kFiles) {
            const std::string parent = parentOf(name);
            if (!parent.empty()) {
                EXPECT_EQ(parentOf(got[name].path), got[parent].path) << name;
            }
        }
        // Each file extracted (0) holds its data at the path its result names, but the one the
        // rule replaced.
        const bool always = c.overwrite == ZT_OVERWRITE_ALWAYS;
        for (const auto& [name, data] : kFiles) {
            if (got[name].code != 0 || (always && name == "A.txt")) continue;
            EXPECT_EQ(cvtest::readFile(in(got[name].path)), data)
                << name << " at " << got[name].path;
        }

        if (always) {
            if (c.listener) {
                EXPECT_TRUE(namer->asked.empty());
            }
            // The rule replaces what is there: a.txt takes the place of A.txt; LICENSE cannot
            // take the place of a folder, which its result says.
            EXPECT_EQ(got["a.txt"].path, "a.txt");
            EXPECT_EQ(got["a.txt"].code, 0u);
            EXPECT_NE(got["LICENSE"].code, 0u);
        } else if (c.overwrite == ZT_OVERWRITE_NEVER ||
                   (c.overwrite == ZT_OVERWRITE_ASK && !c.listener)) {
            if (c.listener) {
                EXPECT_TRUE(namer->asked.empty());
            }
            // The rule keeps what is there, and the item's result says so.
            EXPECT_EQ(got["a.txt"].code, ZT_EXTRACT_TARGET_EXISTS);
            EXPECT_EQ(got["LICENSE"].code, ZT_EXTRACT_TARGET_EXISTS);
            EXPECT_EQ(cvtest::readFile(in("A.txt")), kFiles.at("A.txt"));
        } else {
            // Numbered, or renamed by the listener: everything extracted, each under a name of
            // its own.
            for (const auto& [name, data] : kFiles) EXPECT_EQ(got[name].code, 0u) << name;
            EXPECT_NE(folded(got["a.txt"].path), "a.txt");
            EXPECT_NE(folded(got["LICENSE"].path), "license");
            if (c.listener) {
                EXPECT_EQ(got["dir"].path, "dir copy");
                EXPECT_EQ(got["a.txt"].path, "a copy.txt");
            }
        }
    }
}

// The folder clashes alone: the stored folders Dir and dir, dir holding a folder that only a path
// makes, and Virt and virt, which only their files' paths make.
const std::map<std::string, std::string> kFolderFiles = {
    {"Dir/x", "x in Dir\n"},   {"dir/y", "y in dir\n"},   {"dir/deeper/w", "w deeper in dir\n"},
    {"Virt/p", "p in Virt\n"}, {"virt/q", "q in virt\n"},
};

std::vector<cvtest::ScriptedEntry> folderEntries() {
    std::vector<cvtest::ScriptedEntry> entries = {cvtest::scriptedFolder(L"Dir"),
                                                  cvtest::scriptedFolder(L"dir")};
    for (const auto& [name, data] : kFolderFiles)
        entries.push_back(cvtest::scriptedFile(cvtest::wide(name).c_str(), data));
    return entries;
}

// What the volume holds below `root`, each file with its data ("Dir/x=x in Dir\n"); names as the
// volume keeps them.
std::set<std::string> filesBelow(const std::string& root) {
    const cvtest::RunResult found =
        cvtest::run({"sh", "-c", "cd \"$0\" && find . -type f | sed 's|^\\./||' | sort", root});
    std::set<std::string> files;
    std::string line;
    for (char c : found.out) {
        if (c != '\n') {
            line += c;
            continue;
        }
        files.insert(line + "=" + cvtest::readFile(root + "/" + line));
        line.clear();
    }
    return files;
}

// Each answer of the listener to the folder clash, on the folder walk, the solid walk and the walk
// of a split set in stored order: where each item went (its result's path and code) and what the
// volume holds.
TEST_F(CaseFoldingTarget, AFolderClashFollowsTheListenersAnswerAndMergesOnlyOnItsWord) {
    struct Case {
        const char* what;
        ZT_OVERWRITE overwrite;
        u32 answer;
        // Where dir and virt went, and the code of dir and of every entry of the two.
        const char* dir;
        const char* virt;
        u32 code;
    };
    for (u32 archiveFlags : {0u, u32{ZT_ARCHIVE_SOLID}, u32{ZT_ARCHIVE_SEGMENTED}}) {
        for (const Case& c :
             {Case{"skip", ZT_OVERWRITE_ASK, 1, "dir", "virt", 1},
              Case{"skip all", ZT_OVERWRITE_ASK, 2, "dir", "virt", 2},
              Case{"number", ZT_OVERWRITE_ASK, ZT_REPLACE_INCREMENT, "dir(1)", "virt(1)", 0},
              Case{"replace: merged", ZT_OVERWRITE_ASK, 0, "dir", "virt", 0},
              Case{"always, not asked", ZT_OVERWRITE_ALWAYS, 1, "dir(1)", "virt(1)", 0}}) {
            SCOPED_TRACE(std::string(c.what) + (archiveFlags == 0 ? ", folder walk"
                                                : archiveFlags == ZT_ARCHIVE_SOLID
                                                    ? ", solid walk"
                                                    : ", split set"));
            ASSERT_NO_FATAL_FAILURE(freshTarget());
            options->setOverwrite(c.overwrite);
            ZtPtr<cvtest::ScriptedFilterListener> asker(ztNew<cvtest::ScriptedFilterListener>());
            asker->folderAnswer = c.answer;
            context->setFilterListener(asker.get());
            ZtPtr<ItemResults> results(ztNew<ItemResults>());
            results->prefix = target + "/";
            context->addProgressListener(results.get());
            auto reader = ScriptedArchiveReader::create(folderEntries(), archiveFlags);
            extractAll(reader.get());
            context->removeProgressListener(results.get());
            context->setFilterListener(nullptr);
            std::map<std::string, ItemResults::Result> got = results->byName;

            const std::vector<std::string> asked = {in("dir"), in("virt")};
            EXPECT_EQ(asker->asked,
                      c.overwrite == ZT_OVERWRITE_ASK ? asked : std::vector<std::string>());
            // What took its name first is untouched by the clash.
            EXPECT_EQ(got["Dir"].path, "Dir");
            EXPECT_EQ(got["Dir"].code, 0u);
            EXPECT_EQ(got["Dir/x"].path, "Dir/x");
            EXPECT_EQ(got["Virt/p"].path, "Virt/p");
            // The clashing folder and every entry in it, each named below where the folder went.
            EXPECT_EQ(got["dir"].path, c.dir);
            EXPECT_EQ(got["dir"].code, c.code);
            for (const char* below : {"y", "deeper/w"}) {
                const std::string name = std::string("dir/") + below;
                ASSERT_TRUE(got.count(name)) << name << " has no result";
                EXPECT_EQ(got[name].path, std::string(c.dir) + "/" + below);
                EXPECT_EQ(got[name].code, c.code) << name;
            }
            ASSERT_TRUE(got.count("virt/q")) << "virt/q has no result";
            EXPECT_EQ(got["virt/q"].path, std::string(c.virt) + "/q");
            EXPECT_EQ(got["virt/q"].code, c.code);

            // On the volume: the skipped contents nowhere, the numbered ones in folders of their
            // own, the merged ones in the folder there.
            std::set<std::string> expected = {"Dir/x=x in Dir\n", "Virt/p=p in Virt\n"};
            if (c.code == 0) {
                const bool merged = std::string(c.dir) == "dir";
                const std::string dir = merged ? "Dir" : c.dir;
                const std::string virt = merged ? "Virt" : c.virt;
                expected.insert(dir + "/y=y in dir\n");
                expected.insert(dir + "/deeper/w=w deeper in dir\n");
                expected.insert(virt + "/q=q in virt\n");
            }
            EXPECT_EQ(filesBelow(target), expected);
        }
    }
}

}  // namespace
}  // namespace extract_case_folding_test
}  // namespace
