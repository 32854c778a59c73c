// Extraction onto a file system that ignores the case of names (a FAT volume, mounted through
// FUSE): an archive's A.txt and a.txt, its folders Dir and dir (and Virt and virt, which only their
// files' paths make) and its file LICENSE beside its folder License reach one name each there. A
// clash is decided as any other name clash, by the overwrite rule and the listener, and each
// item's result names where it went; two of the archive's folders are never merged into one.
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

    std::unique_ptr<cvtest::ScopedFatVolume> volume;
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
    for (const Case& c : {Case{"numbered", ZT_OVERWRITE_NUMBER, false},
                          Case{"asked, renamed by the listener", ZT_OVERWRITE_ASK, true},
                          Case{"never", ZT_OVERWRITE_NEVER, false},
                          Case{"asked, nobody to ask", ZT_OVERWRITE_ASK, false},
                          Case{"always", ZT_OVERWRITE_ALWAYS, false}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(cvtest::run({"sh", "-c", "rm -rf \"$0\"/*", target}).status, 0);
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
            // The rule replaces what is there: a.txt takes the place of A.txt; LICENSE cannot
            // take the place of a folder, which its result says.
            EXPECT_EQ(got["a.txt"].path, "a.txt");
            EXPECT_EQ(got["a.txt"].code, 0u);
            EXPECT_NE(got["LICENSE"].code, 0u);
        } else if (c.overwrite == ZT_OVERWRITE_NEVER ||
                   (c.overwrite == ZT_OVERWRITE_ASK && !c.listener)) {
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

}  // namespace
}  // namespace extract_case_folding_test
}  // namespace
