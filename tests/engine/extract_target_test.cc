// Extraction's disk side in each way it can make a file: unnamed and linked by its descriptor,
// unnamed and linked through its /proc name (without the privilege linking by descriptor takes),
// and written beside its name under a temporary one where the file system has no unnamed files.
// Each must give the same tree, modes and dates, and leave nothing of a failed item under its name.
#include "engine/extract_target.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/extraction_fixture.h"
#include "fs/contained_root.h"

namespace {
namespace extract_target_test {
namespace {

using cvtest::ExtractionTest;
using cvtest::ScriptedArchiveReader;
using cvtest::ScriptedEntry;
using Unnamed = ContainedRoot::UnnamedFiles;

constexpr i64 kItemDate = 1000000000;

class FileMaking : public ExtractionTest, public ::testing::WithParamInterface<Unnamed> {
protected:
    void SetUp() override {
        ExtractionTest::SetUp();
        ContainedRoot::setDefaultUnnamedFiles(GetParam());
    }
    void TearDown() override { ContainedRoot::setDefaultUnnamedFiles(Unnamed::Auto); }

    // No temporary name is left anywhere in the target.
    void expectNoTemporaryNames() {
        EXPECT_EQ(cvtest::runShell("find '" + target + "' -name '.Zt*' | wc -l").out, "0\n");
    }
};

TEST_P(FileMaking, FilesFoldersModesAndDates) {
    ScriptedEntry file = cvtest::scriptedFile(L"d/e/f", "data", 0640, kItemDate);
    file.accessed = kItemDate + 50;
    ScriptedEntry setId = cvtest::scriptedFile(L"d/setid", "x", 04755, kItemDate + 1);
    ScriptedEntry readOnly = cvtest::scriptedFile(L"d/ro", "r", 0444, kItemDate + 2);
    ScriptedEntry dos = cvtest::scriptedFile(L"dos", "d");
    dos.attributes = 0x20;  // no Unix mode stored
    ScriptedEntry empty = cvtest::scriptedFile(L"empty", "", 0600, kItemDate + 3);
    std::string large(300000, 'L');
    for (size_t i = 0; i < large.size(); i += 7) large[i] = static_cast<char>(i);
    ScriptedEntry big = cvtest::scriptedFile(L"d/e/big", large, 0644, kItemDate + 4);
    auto reader = ScriptedArchiveReader::create({cvtest::scriptedFolder(L"d", 0750, kItemDate + 10),
                                                 file, setId, readOnly, dos, empty, big},
                                                0);
    mode_t mask = ::umask(022);
    extractAll(reader.get());
    ::umask(mask);
    struct Expected {
        const char* name;
        mode_t mode;
        i64 modified;
    } expected[] = {
        {"d/e/f", 0640, kItemDate},       {"d/setid", 0755, kItemDate + 1},
        {"d/ro", 0444, kItemDate + 2},    {"empty", 0600, kItemDate + 3},
        {"d/e/big", 0644, kItemDate + 4}, {"d", 0750, kItemDate + 10},
    };
    for (const Expected& e : expected) {
        struct stat st = cvtest::lstatOf(in(e.name));
        EXPECT_EQ(st.st_mode & 07777, e.mode) << e.name;
        EXPECT_EQ(st.st_mtime, e.modified) << e.name;
    }
    EXPECT_EQ(cvtest::lstatOf(in("d/e/f")).st_atime, kItemDate + 50);
    EXPECT_EQ(cvtest::lstatOf(in("dos")).st_mode & 07777, 0644u);
    // A folder made on the way: open, less the umask.
    EXPECT_EQ(cvtest::lstatOf(in("d/e")).st_mode & 07777, 0755u);
    // Read last: reading sets the access date.
    EXPECT_EQ(cvtest::readFile(in("d/e/f")), "data");
    EXPECT_EQ(cvtest::readFile(in("d/e/big")), large);
    EXPECT_EQ(cvtest::readFile(in("empty")), "");
    expectNoTemporaryNames();
}

TEST_P(FileMaking, ReplacingAnExistingFileAndKeepingIt) {
    cvtest::writeDated(in("f"), "old", kItemDate - 100);
    ASSERT_EQ(::link(in("f").c_str(), in("other name").c_str()), 0);
    auto reader = ScriptedArchiveReader::create({cvtest::scriptedFile(L"f", "new", 0600)}, 0);
    options->setOverwrite(ZT_OVERWRITE_NEVER);
    extractAll(reader.get());
    EXPECT_EQ(cvtest::readFile(in("f")), "old");
    options->setOverwrite(ZT_OVERWRITE_ALWAYS);
    extractAll(reader.get());
    EXPECT_EQ(cvtest::readFile(in("f")), "new");
    EXPECT_EQ(cvtest::lstatOf(in("f")).st_mode & 07777, 0600u);
    // The old file was replaced, not written into: its other name keeps the old data.
    EXPECT_EQ(cvtest::readFile(in("other name")), "old");
    expectNoTemporaryNames();
}

TEST_P(FileMaking, AFailedItemLeavesNothingUnderItsName) {
    struct Row {
        const char* what;
        u32 dataFailure;
        u32 verifyFailure;
        bool existing;
        const char* file;  // what "f" holds afterwards ("" absent)
    } rows[] = {
        {"CRC", 0, 1002, false, ""},
        {"CRC over an existing file", 0, 1002, true, "old"},
        {"decoder error keeps what it got", 402, 0, false, "new"},
        {"decoder error never costs the old file", 402, 0, true, "old"},
    };
    options->setOverwrite(ZT_OVERWRITE_ALWAYS);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink(in("f").c_str());
        if (row.existing) cvtest::writeDated(in("f"), "old", kItemDate - 100);
        ScriptedEntry entry = cvtest::scriptedFile(L"f", "new data", 0644, kItemDate);
        entry.dataFailure = row.dataFailure;
        entry.failAfter = 3;
        entry.verifyFailure = row.verifyFailure;
        auto reader = ScriptedArchiveReader::create({entry}, 0);
        extractAll(reader.get());
        EXPECT_EQ(cvtest::fileExists(in("f")) ? cvtest::readFile(in("f")) : "", row.file);
        expectNoTemporaryNames();
    }
}

// The safety rules hold in every way: a link planted in the target is never followed, whether it
// stands where a folder is expected or where the file goes.
TEST_P(FileMaking, LinksInTheTargetAreNeverFollowed) {
    std::string outside = tmp.file("outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    ASSERT_EQ(::symlink(outside.c_str(), in("d").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/victim").c_str(), in("f").c_str()), 0);
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedFile(L"d/x", "x"), cvtest::scriptedFile(L"f", "f")}, 0);
    options->setOverwrite(ZT_OVERWRITE_ALWAYS);
    extractAll(reader.get());
    EXPECT_EQ(resultOf("d/x"), "316");
    EXPECT_EQ(cvtest::runShell("ls -A '" + outside + "'").out, "");
    // The link named like the file is replaced by the file itself, not written through.
    EXPECT_TRUE(S_ISREG(cvtest::lstatOf(in("f")).st_mode));
    EXPECT_EQ(cvtest::readFile(in("f")), "f");
}

// A name taken by someone else while the data was written: without leave to replace, the commit
// fails with 301, what is there stays, and the checked data waits for the caller's choice: another
// name, leave to replace, or nothing (it goes); with leave, the new file takes the name. (Written
// beside, the new name is held by a placeholder meanwhile, so it cannot be taken.)
TEST_P(FileMaking, ANameTakenWhileTheDataIsWritten) {
    if (GetParam() == Unnamed::Never) GTEST_SKIP() << "the name is held by a placeholder";
    enum Then { Rename, AllowReplace, Discard };
    for (bool replace : {false, true}) {
        for (Then then : {Rename, AllowReplace, Discard}) {
            if (replace && then != Rename) continue;
            SCOPED_TRACE(replace ? "may replace" : "may not replace");
            SCOPED_TRACE(then);
            ::unlink(in("f").c_str());
            ::unlink(in("f copy").c_str());
            ExtractTarget disk;
            disk.setFolder(cvtest::wide(target).c_str(), false);
            ZtStat status;
            status.setUsageMask(0);
            status.setAttributes((0100644u << 16) | 0x20);
            const ZtString path = cvtest::wide(in("f"));
            ZtPtr<ZtStream> out = disk.create(path, status, nullptr, replace);
            ASSERT_TRUE(out);
            ztStreamWriteAll(out.get(), "mine", 4);
            out->close();
            cvtest::writeFile(in("f"), "theirs");
            if (replace) {
                disk.commit();
                EXPECT_EQ(cvtest::readFile(in("f")), "mine");
            } else {
                EXPECT_EQ(cvtest::errorCode([&] { disk.commit(); }), 301u);
                EXPECT_EQ(cvtest::readFile(in("f")), "theirs");
                EXPECT_EQ(disk.lastMade(), ExtractTarget::Made::File);
                if (then == Rename) {
                    disk.renameMade(cvtest::wide(in("f copy")));
                    disk.commit();
                    EXPECT_EQ(cvtest::readFile(in("f copy")), "mine");
                    EXPECT_EQ(cvtest::readFile(in("f")), "theirs");
                } else if (then == AllowReplace) {
                    disk.allowReplace();
                    disk.commit();
                    EXPECT_EQ(cvtest::readFile(in("f")), "mine");
                } else {
                    disk.discard(false);
                    EXPECT_EQ(cvtest::readFile(in("f")), "theirs");
                    EXPECT_FALSE(cvtest::fileExists(in("f copy")));
                }
            }
            expectNoTemporaryNames();
        }
    }
}

// A symbolic link is made at the end: when another writer took its name since create found it
// free, the caller says where it goes instead (another name, or in place of that entry), or it
// fails with 301 as before.
TEST_P(FileMaking, ALinkNameTakenBeforeTheLinksAreMade) {
    enum Then { Rename, Replace, Refuse, NobodyAsked };
    for (Then then : {Rename, Replace, Refuse, NobodyAsked}) {
        SCOPED_TRACE(then);
        for (const char* name : {"l", "l copy"}) ::unlink(in(name).c_str());
        ExtractTarget disk;
        disk.setFolder(cvtest::wide(target).c_str(), false);
        ZtStat status;
        status.setUsageMask(0);
        status.setAttributes((0120777u << 16) | 0x20);
        status.setLinkName(L"t");
        EXPECT_EQ(disk.create(cvtest::wide(in("l")), status, nullptr, false), nullptr);
        EXPECT_EQ(disk.lastMade(), ExtractTarget::Made::KeptLink);
        cvtest::writeFile(in("l"), "theirs");
        int asked = 0;
        ExtractTarget::TakenName taken = [&](ZtString& path, const ZtStat& link, bool& replace) {
            ++asked;
            EXPECT_EQ(path, cvtest::wide(in("l")));
            EXPECT_EQ(ZtString(link.getLinkName()), ZtString(L"t"));
            if (then == Rename) path = cvtest::wide(in("l copy"));
            replace = then == Replace;
            return then != Refuse;
        };
        const std::vector<ExtractTarget::FailedLink> failed =
            disk.makeKeptLinks(then == NobodyAsked ? nullptr : taken);
        EXPECT_EQ(asked, then == NobodyAsked ? 0 : 1);
        const char* at = then == Rename ? "l copy" : "l";
        if (then == Rename || then == Replace) {
            EXPECT_TRUE(failed.empty());
            EXPECT_EQ(cvtest::runShell("readlink '" + in(at) + "'").out, "t\n");
        } else {
            ASSERT_EQ(failed.size(), 1u);
            EXPECT_EQ(failed[0].code, 301u);
        }
        if (then != Replace) {
            EXPECT_EQ(cvtest::readFile(in("l")), "theirs");
        }
        expectNoTemporaryNames();
    }
}

// A new file whose size is known small is made empty under its name at once and gets its data only
// when committed, so unchecked data never shows under the name; data that grows past the limit
// (more than the size said) goes on beside the name. Either way a discarded file leaves nothing,
// or with keepPartial what it got.
TEST_P(FileMaking, ASmallFileGetsItsDataOnlyWhenCommitted) {
    const std::string small = "checked";
    const std::string grown(ExtractTarget::kPendingLimit + 5000, 'g');
    struct Row {
        const char* what;
        const std::string* data;
        int end;    // 0 commit, 1 discard, 2 discard keeping what it got
        bool kept;  // "f" holds the data afterwards (else nothing is there)
    } rows[] = {
        {"small, committed", &small, 0, true},    {"small, discarded", &small, 1, false},
        {"small, kept in part", &small, 2, true}, {"grown, committed", &grown, 0, true},
        {"grown, discarded", &grown, 1, false},   {"grown, kept in part", &grown, 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ::unlink(in("f").c_str());
        ExtractTarget disk;
        disk.setFolder(cvtest::wide(target).c_str(), false);
        ZtStat status;
        status.setUsageMask(0);
        status.setAttributes((0100644u << 16) | 0x20);
        status.setSize(small.size());
        const ZtString path = cvtest::wide(in("f"));
        ZtPtr<ZtStream> out = disk.create(path, status, nullptr, false);
        ASSERT_TRUE(out);
        ztStreamWriteAll(out.get(), row.data->data(), static_cast<u32>(row.data->size()));
        out->close();
        // Until it is committed the name holds nothing of the data.
        if (cvtest::fileExists(in("f"))) {
            EXPECT_EQ(cvtest::readFile(in("f")), "");
        }
        // A second item may not take the name meanwhile.
        ExtractTarget other;
        other.setFolder(cvtest::wide(target).c_str(), false);
        EXPECT_EQ(cvtest::errorCode([&] { other.create(path, status, nullptr, false); }), 301u);
        if (row.end == 0) {
            disk.commit();
        } else {
            disk.discard(row.end == 2);
        }
        if (row.kept) {
            EXPECT_EQ(cvtest::readFile(in("f")), *row.data);
        } else {
            EXPECT_FALSE(cvtest::fileExists(in("f")));
        }
        expectNoTemporaryNames();
    }
}

class WalkPlaces : public ExtractionTest {
protected:
    bool isFolder(const std::string& name) const {
        struct stat st;
        return ::lstat(in(name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
};

// A walk names each folder by the handle of the folder above it and where its own name stands in
// the walk's path, read in place. What it says holds only for the path it was made for, in the
// buffer it was made in, while the target knows its folders: given with another path, or once the
// target forgot its folders (the end of a set), the path is placed by its text.
TEST_F(WalkPlaces, AWalksPlaceHoldsOnlyForThePathItWasMadeFor) {
    ExtractTarget disk;
    disk.setFolder(cvtest::wide(target).c_str(), false);
    const ZtString top = cvtest::wide(in("a"));
    disk.makeFolder(top);
    const ExtractTarget::FolderRef a = disk.folderRef(top, top.getLength());
    ASSERT_NE(a.root, nullptr);
    auto knownIn = [](const ExtractTarget::FolderRef& above, const ZtString& path, u32 start) {
        ExtractTarget::Known known;
        known.above = above;
        known.text = path.c_str();
        known.start = start;
        known.end = path.getLength();
        return known;
    };
    const ZtString b = cvtest::wide(in("a/b"));
    const ExtractTarget::Known inA = knownIn(a, b, top.getLength() + 1);
    disk.makeFolder(b, false, &inA);
    EXPECT_TRUE(isFolder("a/b"));
    ZtStat status;
    EXPECT_TRUE(disk.getStat(b, status, &inA));
    // Another path, with what the walk said of the first: placed by its own text.
    const ZtString c = cvtest::wide(in("c"));
    disk.makeFolder(c, false, &inA);
    EXPECT_TRUE(isFolder("c"));
    EXPECT_FALSE(cvtest::fileExists(in("a/c")));
    // What the walk said of a path in the folder "a", given after the target forgot its folders:
    // the path "c/d" is placed by its text, not in "a".
    const ExtractTarget::FolderRef childOfA = disk.childRef(a, L"b", 1);
    ASSERT_NE(childOfA.root, nullptr);
    disk.applyKeptFolders();
    const ZtString d = cvtest::wide(in("c/d"));
    const ExtractTarget::Known stale = knownIn(a, d, c.getLength() + 1);
    disk.makeFolder(d, false, &stale);
    EXPECT_TRUE(isFolder("c/d"));
    EXPECT_FALSE(cvtest::fileExists(in("a/d")));
    EXPECT_EQ(disk.childRef(childOfA, L"e", 1).root, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Ways, FileMaking,
                         ::testing::Values(Unnamed::Auto, Unnamed::ByProcName, Unnamed::Never),
                         [](const ::testing::TestParamInfo<Unnamed>& info) {
                             switch (info.param) {
                                 case Unnamed::Auto: return "Unnamed";
                                 case Unnamed::ByProcName: return "UnnamedByProcName";
                                 default: return "Beside";
                             }
                         });

}  // namespace

}  // namespace extract_target_test
}  // namespace
