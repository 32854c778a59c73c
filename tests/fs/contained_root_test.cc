#include "fs/contained_root.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "core/zt_exception.h"
#include "tests/support/chunked_stream.h"
#include "tests/support/test_support.h"
#include "tests/support/tree_snapshot.h"

namespace {
namespace contained_root_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

bool isEmptyFolder(const std::string& path) {
    return cvtest::runShell("test -z \"$(ls -A '" + path + "')\"").status == 0;
}

class ContainedRootTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        root = tmp.file("root");
        outside = tmp.file("outside");
        ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
        cvtest::writeFile(outside + "/victim", "outside data");
        // A hostile link already in the target folder.
        ASSERT_EQ(::symlink(outside.c_str(), (root + "/a").c_str()), 0);
        contained = ContainedRoot::open(wide(root).c_str());
    }

    u32 create(const std::string& name, u32 flags = 0) {
        ZtPtr<FileStream> stream;
        u32 code = contained->createFile(wide(name).c_str(), ZT_ACCESS_WRITE, 0644, flags, stream);
        if (code == 0) {
            ztStreamWriteAll(stream.get(), "new", 3);
            stream->close();
        }
        return code;
    }

    std::string root;
    std::string outside;
    ZtPtr<ContainedRoot> contained;
};

TEST_F(ContainedRootTest, NothingGoesThroughALinkToOutside) {
    ZtStat stat;
    stat.setUsageMask(0);
    stat.setAttributes(0100777u << 16);
    struct Case {
        const char* what;
        std::function<u32()> operation;
    } cases[] = {
        {"create a/x", [&] { return create("a/x"); }},
        {"create a/x making parents", [&] { return create("a/x", ZT_CONTAINED_MAKE_PARENTS); }},
        {"create a/deeper/x making parents",
         [&] { return create("a/deeper/x", ZT_CONTAINED_MAKE_PARENTS); }},
        {"folder a/d", [&] { return contained->makeFolder(L"a/d", ZT_CONTAINED_MAKE_PARENTS); }},
        {"fifo a/f", [&] { return contained->makeFifo(L"a/f", 0644, 0); }},
        {"symlink a/l", [&] { return contained->makeSymlink(L"a/l", L"x", 0); }},
        {"hard link a/h", [&] { return contained->makeHardLink(L"a/h", L"inside", 0); }},
        {"hard link to a/victim", [&] { return contained->makeHardLink(L"h", L"a/victim", 0); }},
        {"open a/victim",
         [&] {
             ZtPtr<FileStream> s;
             return contained->openFile(L"a/victim", ZT_ACCESS_WRITE, s);
         }},
        {"replace a/victim", [&] { return contained->replaceWith(L"inside", L"a/victim"); }},
        {"remove a/victim", [&] { return contained->remove(L"a/victim"); }},
        {"stat a/victim", [&] { return contained->setStat(L"a/victim", stat, 0); }},
        {"open special a/victim",
         [&] {
             int fd = -1;
             return contained->openSpecial(L"a/victim", ZT_ACCESS_WRITE, fd, nullptr);
         }},
        {"attribute of a/victim",
         [&] { return contained->setExtendedAttribute(L"a/victim", "user.test", "x", 1); }},
    };
    cvtest::writeFile(root + "/inside", "in");
    for (const Case& c : cases) {
        EXPECT_EQ(c.operation(), 316u) << c.what;
    }
    EXPECT_EQ(cvtest::runShell("ls -A '" + outside + "'").out, "victim\n");
    EXPECT_EQ(cvtest::readFile(outside + "/victim"), "outside data");
    struct stat st;
    ASSERT_EQ(::stat((outside + "/victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_NE(st.st_mode & 0777, 0777u);
    // The link itself is an entry of the root: opening or creating it as a file is refused too.
    ZtPtr<FileStream> stream;
    EXPECT_EQ(contained->openFile(L"a", ZT_ACCESS_READ, stream), 316u);
    EXPECT_EQ(create("a"), 301u);
}

TEST_F(ContainedRootTest, HostileNamesAreRefusedBeforeAnythingIsTouched) {
    const char* names[] = {"../x", "/abs", "a/../../b", "..", "x/..", "", "sub/../x", "./.."};
    for (const char* name : names) {
        EXPECT_EQ(create(name, ZT_CONTAINED_MAKE_PARENTS), 104u) << name;
        EXPECT_EQ(contained->makeFolder(wide(name).c_str(), ZT_CONTAINED_MAKE_PARENTS), 104u)
            << name;
        EXPECT_EQ(contained->makeHardLink(L"h", wide(name).c_str(), 0), 104u) << name;
    }
    EXPECT_EQ(contained->makeHardLink(L"h", wide(outside + "/victim").c_str(), 0), 104u);
    EXPECT_EQ(contained->makeHardLink(L"h", L"../outside/victim", 0), 104u);
    EXPECT_EQ(cvtest::runShell("ls -A '" + root + "'").out, "a\n");
    EXPECT_EQ(cvtest::runShell("ls -A '" + tmp.path() + "'").out, "outside\nroot\n");
    EXPECT_TRUE(!isEmptyFolder(outside));
}

TEST_F(ContainedRootTest, SymbolicLinksOnlyWhenTheTargetStaysInside) {
    struct Case {
        const char* name;
        const char* target;
        u32 code;
    } cases[] = {
        {"l1", "/etc/passwd", 312},
        {"l2", "../x", 312},
        {"d/l3", "../../x", 312},
        {"d/l4", "x/../../../y", 312},
        {"l5", "x", 0},
        {"d/l6", "../l5", 0},
        {"d/l7", "sub/file", 0},
        {"l8", "", 312},
        // ".." after another component climbs from wherever that component leads: "d/up" is a
        // link to the root, so "d/up/d/up/.." would name the root's parent.
        {"d/up", "..", 0},
        {"l9", "d/up/d/up/..", 312},
        {"l10", "d/../x", 312},
        {"d/l11", "../d/up/x", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(contained->makeSymlink(wide(c.name).c_str(), wide(c.target).c_str(),
                                         ZT_CONTAINED_MAKE_PARENTS),
                  c.code)
            << c.name << " -> " << c.target;
        bool exists = ::access((root + "/" + c.name).c_str(), F_OK) == 0 ||
                      cvtest::runShell("test -L '" + root + "/" + c.name + "'").status == 0;
        EXPECT_EQ(exists, c.code == 0) << c.name;
    }
}

// A hard link to a symbolic link is a second symbolic link with the same target, read from the
// new name's folder: "../x" stays inside from "d/e" but not from the root.
TEST_F(ContainedRootTest, HardLinksToSymbolicLinksOnlyWhereTheTargetStaysInside) {
    ASSERT_EQ(contained->makeSymlink(L"d/e/l", L"../x", ZT_CONTAINED_MAKE_PARENTS), 0u);
    struct Case {
        const char* name;
        const char* existing;
        u32 code;
    } cases[] = {
        {"h1", "d/e/l", 312},    // "../x" from the root: its parent
        {"d/h2", "d/e/l", 0},    // "../x" from "d": the root's "x"
        {"d/f/h3", "d/e/l", 0},  // the link's own depth
        {"h4", "a", 312},        // the hostile link to the outside folder
        {"d/h5", "a", 312},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(contained->makeHardLink(wide(c.name).c_str(), wide(c.existing).c_str(),
                                          ZT_CONTAINED_MAKE_PARENTS),
                  c.code)
            << c.name << " => " << c.existing;
        struct stat st;
        const bool exists = ::lstat((root + "/" + c.name).c_str(), &st) == 0;
        EXPECT_EQ(exists, c.code == 0) << c.name;
        if (exists) {
            EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.name;
        }
    }
    struct stat st;
    ASSERT_EQ(::lstat((root + "/d/e/l").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 3u);
}

TEST_F(ContainedRootTest, CreatesFoldersFilesLinksAndFifosInside) {
    EXPECT_EQ(contained->makeFolder(L"d/e", ZT_CONTAINED_MAKE_PARENTS), 0u);
    EXPECT_EQ(contained->makeFolder(L"d/e", 0), 0u);  // an existing folder is fine
    // Unless only a folder this call makes will do.
    EXPECT_EQ(contained->makeFolder(L"d/e", ZT_CONTAINED_EXCLUSIVE), 301u);
    EXPECT_EQ(contained->makeFolder(L"d/x", ZT_CONTAINED_EXCLUSIVE), 0u);
    EXPECT_EQ(create("d/e/file"), 0u);
    EXPECT_EQ(create("d/e/file"), 301u);  // never overwritten by creation
    EXPECT_EQ(contained->makeFolder(L"d/e/file", 0), 301u);
    EXPECT_EQ(contained->makeHardLink(L"d/hard", L"d/e/file", 0), 0u);
    EXPECT_EQ(contained->makeFifo(L"d/fifo", 0644, 0), 0u);
    struct stat st;
    ASSERT_EQ(::stat((root + "/d/hard").c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 2u);
    ASSERT_EQ(::lstat((root + "/d/fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    ZtStat stat;
    EXPECT_EQ(contained->getStat(L"a", stat), 0u);
    EXPECT_EQ((stat.getAttributes() >> 16) & S_IFMT, static_cast<u32>(S_IFLNK));
    EXPECT_EQ(contained->getStat(L"missing", stat), 302u);
    ZtPtr<FileStream> stream;
    EXPECT_EQ(contained->openFile(L"d/fifo", ZT_ACCESS_READ, stream),
              300u);  // never blocks on a FIFO
    EXPECT_EQ(contained->openFile(L"d/e", ZT_ACCESS_READ, stream), 324u);
    EXPECT_EQ(contained->openFile(L"d/hard", ZT_ACCESS_READ, stream), 0u);
    EXPECT_EQ(cvtest::readAll(stream.get(), 64), "new");
    EXPECT_EQ(contained->remove(L"d/fifo"), 0u);
    EXPECT_EQ(contained->remove(L"a"), 0u);  // the link goes, the folder it named stays
    EXPECT_TRUE(cvtest::fileExists(outside + "/victim"));
}

TEST_F(ContainedRootTest, SpecialBitsAreClearedUnlessKept) {
    ASSERT_EQ(create("plain"), 0u);
    ZtStat stat;
    stat.setUsageMask(0);
    stat.setAttributes(0106755u << 16);
    stat.setModifyDate(ZtDate::fromSeconds(1000000000));
    EXPECT_EQ(contained->setStat(L"plain", stat, 0), 0u);
    struct stat st;
    ASSERT_EQ(::stat((root + "/plain").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(contained->setStat(L"plain", stat, ZT_CONTAINED_KEEP_SPECIAL_BITS), 0u);
    ASSERT_EQ(::stat((root + "/plain").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 06755u);
}

TEST_F(ContainedRootTest, ReplacementIsWrittenBesideAndRenamedOver) {
    cvtest::writeFile(root + "/doc", "old");
    ZtString temp;
    ZtPtr<FileStream> stream;
    ASSERT_EQ(contained->createTempBeside(L"doc", temp, stream, 0), 0u);
    EXPECT_TRUE(temp.startsWith(L".Zt"));
    ztStreamWriteAll(stream.get(), "new", 3);
    stream->close();
    EXPECT_EQ(cvtest::readFile(root + "/doc"), "old");  // untouched until the new one is complete
    EXPECT_EQ(contained->replaceWith(temp.c_str(), L"doc"), 0u);
    EXPECT_EQ(cvtest::readFile(root + "/doc"), "new");
    EXPECT_EQ(cvtest::runShell("ls -A '" + root + "'").out, "a\ndoc\n");
}

TEST_F(ContainedRootTest, OpensAnExistingFifoForWritingAndRefusesOtherEntries) {
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    // The reader is there first, so opening the writing end does not wait.
    int reader = ::open((root + "/fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    int fd = -1;
    ZtStat stat;
    ASSERT_EQ(contained->openSpecial(L"fifo", ZT_ACCESS_WRITE, fd, &stat), 0u);
    EXPECT_EQ((stat.getAttributes() >> 16) & S_IFMT, u32{S_IFIFO});
    ASSERT_EQ(::write(fd, "abc", 3), 3);
    ::close(fd);
    char got[4] = {};
    EXPECT_EQ(::read(reader, got, 3), 3);
    EXPECT_STREQ(got, "abc");
    ::close(reader);

    ASSERT_EQ(create("plain"), 0u);
    EXPECT_EQ(contained->openSpecial(L"plain", ZT_ACCESS_WRITE, fd, nullptr), 300u);
    EXPECT_EQ(contained->openSpecial(L"a", ZT_ACCESS_WRITE, fd, nullptr), 316u);
    EXPECT_EQ(contained->openSpecial(L"missing", ZT_ACCESS_WRITE, fd, nullptr), 302u);
    EXPECT_EQ(fd, -1);
}

TEST_F(ContainedRootTest, ExtendedAttributesGoOnTheEntryItself) {
    ASSERT_EQ(create("plain"), 0u);
    u32 code = contained->setExtendedAttribute(L"plain", "user.cindervox.test", "fork", 4);
    if (code == 314 || code == 100) GTEST_SKIP() << "no user extended attributes here";
    ASSERT_EQ(code, 0u);
    char value[8] = {};
    EXPECT_EQ(::getxattr((root + "/plain").c_str(), "user.cindervox.test", value, sizeof value), 4);
    EXPECT_STREQ(value, "fork");
    EXPECT_EQ(contained->setExtendedAttribute(L"a", "user.cindervox.test", "x", 1), 316u);
}

TEST_F(ContainedRootTest, TheUmaskIsAppliedWhenAsked) {
    ASSERT_EQ(create("plain"), 0u);
    ZtStat stat;
    stat.setUsageMask(0);
    stat.setAttributes(0100777u << 16);
    mode_t mask = ::umask(027);
    EXPECT_EQ(contained->setStat(L"plain", stat, ZT_CONTAINED_APPLY_UMASK), 0u);
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat((root + "/plain").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
}

// An unnamed file appears under its name only when linked, with what was written; the name must
// still be free then.
TEST_F(ContainedRootTest, UnnamedFilesAppearOnlyWhenLinked) {
    for (auto mode : {ContainedRoot::UnnamedFiles::Auto, ContainedRoot::UnnamedFiles::ByProcName}) {
        contained->setUnnamedFiles(mode);
        ASSERT_EQ(contained->makeFolder(L"d", 0), 0u);
        int fd = -1;
        ASSERT_EQ(contained->createUnnamed(L"d/new", fd), 0u);
        if (fd < 0) GTEST_SKIP() << "no unnamed files on this file system";
        ASSERT_EQ(::write(fd, "data", 4), 4);
        EXPECT_TRUE(isEmptyFolder(root + "/d"));
        ASSERT_EQ(contained->linkUnnamed(fd, L"d/new"), 0u);
        EXPECT_EQ(cvtest::readFile(root + "/d/new"), "data");
        // A taken name stays as it is.
        EXPECT_EQ(contained->linkUnnamed(fd, L"d/new"), 301u);
        ::close(fd);
        // A replacement is linked beside the name, then renamed over it.
        ASSERT_EQ(contained->createUnnamed(L"d/new", fd), 0u);
        ASSERT_EQ(::write(fd, "other", 5), 5);
        ZtString temp;
        ASSERT_EQ(contained->linkUnnamedBeside(fd, L"d/new", temp), 0u);
        EXPECT_TRUE(temp.startsWith(L"d/.Zt"));
        EXPECT_EQ(cvtest::readFile(root + "/d/new"), "data");
        EXPECT_EQ(contained->replaceWith(temp.c_str(), L"d/new"), 0u);
        EXPECT_EQ(cvtest::readFile(root + "/d/new"), "other");
        ::close(fd);
        EXPECT_EQ(cvtest::runShell("ls -A '" + root + "/d'").out, "new\n");
        ASSERT_EQ(contained->remove(L"d/new"), 0u);
        ASSERT_EQ(contained->remove(L"d"), 0u);
    }
}

TEST_F(ContainedRootTest, WithoutUnnamedFilesTheCallerIsToldToWriteBeside) {
    contained->setUnnamedFiles(ContainedRoot::UnnamedFiles::Never);
    int fd = 7;
    EXPECT_EQ(contained->createUnnamed(L"new", fd), 0u);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(cvtest::runShell("ls -A '" + root + "'").out, "a\n");
}

// Unnamed files and parent folders obey the same rules as every other entry: no component may be
// a link, whether the folder was held before or not.
TEST_F(ContainedRootTest, UnnamedFilesAndHeldFoldersNeverGoThroughALink) {
    int fd = -1;
    EXPECT_EQ(contained->createUnnamed(L"a/x", fd), 316u);
    EXPECT_EQ(fd, -1);
    ZtString failed;
    EXPECT_EQ(contained->makeParentFolders(L"a/deeper/x", ZT_CONTAINED_OPEN_PARENTS, failed), 0u);
    EXPECT_EQ(contained->createUnnamed(L"a/deeper/x", fd), 316u);
    // A folder held open, then removed behind the root's back and put back as a link, is not
    // followed.
    ASSERT_EQ(contained->makeFolder(L"d", 0), 0u);
    ASSERT_EQ(contained->createUnnamed(L"d/x", fd), 0u);
    if (fd < 0) GTEST_SKIP() << "no unnamed files on this file system";
    ::close(fd);
    ASSERT_EQ(::rmdir((root + "/d").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (root + "/d").c_str()), 0);
    fd = -1;
    EXPECT_EQ(contained->createUnnamed(L"d/x", fd), 316u);
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(create("d/y"), 316u);
    EXPECT_EQ(cvtest::runShell("ls -A '" + outside + "'").out, "victim\n");
}

// A folder removed behind the root's back is resolved again, not written into.
TEST_F(ContainedRootTest, AHeldFolderThatWasRemovedIsResolvedAgain) {
    ASSERT_EQ(contained->makeFolder(L"d", 0), 0u);
    EXPECT_EQ(create("d/one"), 0u);
    ASSERT_EQ(cvtest::runShell("rm -r '" + root + "/d' && mkdir '" + root + "/d'").status, 0);
    int fd = -1;
    ASSERT_EQ(contained->createUnnamed(L"d/two", fd), 0u);
    if (fd < 0) GTEST_SKIP() << "no unnamed files on this file system";
    ASSERT_EQ(contained->linkUnnamed(fd, L"d/two"), 0u);
    ::close(fd);
    EXPECT_TRUE(cvtest::fileExists(root + "/d/two"));
}

TEST_F(ContainedRootTest, MissingParentsAreMadeOpenLessTheUmask) {
    mode_t mask = ::umask(027);
    ZtString failed;
    EXPECT_EQ(contained->makeParentFolders(L"p/q/file", ZT_CONTAINED_OPEN_PARENTS, failed), 0u);
    ::umask(mask);
    struct stat st;
    ASSERT_EQ(::stat((root + "/p/q").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    EXPECT_FALSE(cvtest::fileExists(root + "/p/q/file"));
    // Something that is not a folder on the way is for the entry's own creation to report.
    cvtest::writeFile(root + "/plainfile", "x");
    EXPECT_EQ(contained->makeParentFolders(L"plainfile/x", ZT_CONTAINED_OPEN_PARENTS, failed), 0u);
    EXPECT_NE(create("plainfile/x"), 0u);
}

// Permission bits and dates go through the open descriptor, set-id bits cleared unless kept.
TEST_F(ContainedRootTest, StatusThroughTheDescriptor) {
    ASSERT_EQ(create("plain"), 0u);
    int fd = ::open((root + "/plain").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ZtStat stat;
    stat.setUsageMask(0);
    stat.setAttributes(0106741u << 16);
    stat.setModifyDate(ZtDate::fromSeconds(1000000000));
    EXPECT_EQ(ContainedRoot::setStatOf(fd, stat, 0), 0u);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0741u);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(st.st_atime, 1000000000);
    EXPECT_EQ(ContainedRoot::setStatOf(fd, stat, ZT_CONTAINED_KEEP_SPECIAL_BITS), 0u);
    ASSERT_EQ(::fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 06741u);
    ::close(fd);
}

// A name longer than the system takes in one call (a deep tree's, past 4 096 bytes) resolves from
// a root that holds no folder yet, in pieces, each piece as safely as a short name: a link where a
// piece starts or inside one is refused, never followed, even where it leads on to a copy of the
// rest of the chain outside, through which the name would resolve.
TEST_F(ContainedRootTest, NamesLongerThanOneCallResolveInPiecesWithoutFollowingLinks) {
    std::vector<std::string> parts;
    std::string name;
    for (int level = 0; level < 60; ++level) {
        parts.push_back(std::string(200, static_cast<char>('b' + level % 24)));
        name += (name.empty() ? "" : "/") + parts.back();
        ASSERT_EQ(contained->makeFolder(wide(name).c_str(), 0), 0u) << level;
    }
    ASSERT_GT(name.size(), 2 * 4096u);
    ZtStat stat;
    stat.setUsageMask(0);
    stat.setAttributes(040700u << 16);
    ZtPtr<ContainedRoot> fresh = ContainedRoot::open(wide(root).c_str());
    EXPECT_EQ(fresh->setStat(wide(name).c_str(), stat, 0), 0u);
    ZtStat found;
    ZtPtr<ContainedRoot> again = ContainedRoot::open(wide(root).c_str());
    ASSERT_EQ(again->getStat(wide(name).c_str(), found), 0u);
    EXPECT_EQ((found.getAttributes() >> 16) & 07777, 0700u);

    // The folder that holds the first `count` folders of the chain, opened folder by folder.
    auto holder = [&](size_t count) {
        int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (size_t i = 0; i < count && fd >= 0; ++i) {
            const int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
        }
        return fd;
    };
    struct stat outsideBefore;
    ASSERT_EQ(::stat(outside.c_str(), &outsideBefore), 0);
    // The chain's folders are swapped for a link one at a time: the 21st, where the second piece
    // of a path the system takes in one call starts (20 folders of 201 bytes fill the first), the
    // 26th inside that piece, and the 50th, which a fresh root resolves alone (the last folders
    // above a name are each held).
    for (const size_t level : {size_t{20}, size_t{25}, size_t{49}}) {
        SCOPED_TRACE(level);
        // Outside, a copy of the folders below the swapped one, down to the name's own entry:
        // the name resolves through the link, had it been followed. Made folder by folder, as
        // its path is longer than the system takes.
        const std::string copy = outside + "/copy" + std::to_string(level);
        ASSERT_EQ(::mkdir(copy.c_str(), 0755), 0);
        int below = ::open(copy.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (size_t i = level + 1; i + 1 < parts.size() && below >= 0; ++i) {
            ASSERT_EQ(::mkdirat(below, parts[i].c_str(), 0755), 0);
            const int next = ::openat(below, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(below);
            below = next;
        }
        ASSERT_GE(below, 0);
        ASSERT_EQ(::mkdirat(below, parts.back().c_str(), 0755), 0);
        ASSERT_EQ(::fchmodat(below, parts.back().c_str(), 0755, 0), 0);
        const int fd = holder(level);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::renameat(fd, parts[level].c_str(), fd, "away"), 0);
        ASSERT_EQ(::symlinkat(copy.c_str(), fd, parts[level].c_str()), 0);
        ZtPtr<ContainedRoot> later = ContainedRoot::open(wide(root).c_str());
        EXPECT_NE(later->setStat(wide(name).c_str(), stat, 0), 0u);
        EXPECT_NE(later->getStat(wide(name).c_str(), found), 0u);
        ASSERT_EQ(::unlinkat(fd, parts[level].c_str(), 0), 0);
        ASSERT_EQ(::renameat(fd, "away", fd, parts[level].c_str()), 0);
        ::close(fd);
        struct stat copied;
        ASSERT_EQ(::fstatat(below, parts.back().c_str(), &copied, 0), 0);
        EXPECT_EQ(copied.st_mode & 07777, 0755u);
        ::close(below);
    }
    struct stat outsideAfter;
    ASSERT_EQ(::stat(outside.c_str(), &outsideAfter), 0);
    EXPECT_EQ(outsideAfter.st_mode, outsideBefore.st_mode);
    EXPECT_EQ(cvtest::readFile(outside + "/victim"), "outside data");
    EXPECT_EQ(cvtest::runShell("rm -rf '" + root + "/" + parts[0] + "'").status, 0);
}

// A folder that another process takes away after a call found it: moved out of the root, renamed
// aside inside it, replaced by a new folder of its name, or moved out with the folder above it.
enum class Move { Out, Aside, Replaced, AncestorOut };

const char* moveName(Move move) {
    switch (move) {
        case Move::Out: return "Out";
        case Move::Aside: return "Aside";
        case Move::Replaced: return "Replaced";
        case Move::AncestorOut: return "AncestorOut";
    }
    return "?";
}

// What an operation on the folder "p/d" (and "p/d/sub" in it) works with.
struct Held {
    // The name of the folder taken away, with its '/': "p/d/" (below a chain of folders, for a
    // root that watches only deep folders), and a name inside it.
    std::wstring path;
    ZtString in(const wchar_t* name) const { return ZtString((path + name).c_str()); }
    ContainedRoot::Folder p = ContainedRoot::kRoot;
    ContainedRoot::Folder d = ContainedRoot::kRoot;
    ContainedRoot::Folder sub = ContainedRoot::kRoot;
    int fd = -1;  // a file made by `prepare`
    ZtString temp;
};

// One call of the root on the folder taken away: `prepare` runs before the folder goes, `run`
// after; `replaced` is its code where a new folder stands in the old one's place, `made` what it
// then leaves in the new folder.
struct FolderCall {
    const char* name;
    std::function<u32(ContainedRoot&, Held&)> prepare;
    std::function<u32(ContainedRoot&, Held&)> run;
    u32 replaced;
    const char* made;
};

u32 writeNew(ContainedRoot& root, const wchar_t* name, u32 flags) {
    ZtPtr<FileStream> stream;
    const u32 code = root.createFile(name, ZT_ACCESS_WRITE, 0644, flags, stream);
    if (code == 0) {
        ztStreamWriteAll(stream.get(), "new", 3);
        stream->close();
    }
    return code;
}

ZtStat changedStatus() {
    ZtStat stat;
    stat.setUsageMask(0);
    stat.setAttributes(040500u << 16);
    stat.setModifyDate(ZtDate::fromSeconds(1000000000));
    return stat;
}

const FolderCall kFolderCalls[] = {
    {"CreateFile", nullptr,
     [](ContainedRoot& r, Held& h) { return writeNew(r, h.in(L"x").c_str(), 0); }, 0, "x"},
    {"CreateFileMakingParents", nullptr,
     [](ContainedRoot& r, Held& h) {
         return writeNew(r, h.in(L"new/x").c_str(), ZT_CONTAINED_MAKE_PARENTS);
     },
     0, "new/x"},
    {"CreateEmpty", nullptr,
     [](ContainedRoot& r, Held& h) {
         int fd = -1;
         const u32 code = r.createEmpty(h.in(L"x").c_str(), fd);
         if (fd >= 0) ::close(fd);
         return code;
     },
     0, "x"},
    {"UnnamedFile", nullptr,
     [](ContainedRoot& r, Held& h) {
         int fd = -1;
         u32 code = r.createUnnamed(h.in(L"x").c_str(), fd);
         if (code == 0 && fd >= 0) code = r.linkUnnamed(fd, h.in(L"x").c_str());
         if (fd >= 0) ::close(fd);
         return code;
     },
     0, "x"},
    // Made unnamed before, its data written meanwhile, linked after.
    {"UnnamedFileLinkedAfter",
     [](ContainedRoot& r, Held& h) {
         const u32 code = r.createUnnamed(h.in(L"x").c_str(), h.fd);
         return code == 0 && h.fd < 0 ? ZT_E_NOT_SUPPORTED : code;
     },
     [](ContainedRoot& r, Held& h) { return r.linkUnnamed(h.fd, h.in(L"x").c_str()); }, 0, "x"},
    {"FolderByHandle", nullptr,
     [](ContainedRoot& r, Held& h) { return r.makeFolder(L"x", 0, h.d); }, 0, "x"},
    {"FolderMakingParents", nullptr,
     [](ContainedRoot& r, Held& h) {
         return r.makeFolder(h.in(L"new/x").c_str(), ZT_CONTAINED_MAKE_PARENTS);
     },
     0, "new/x"},
    {"ParentFolders", nullptr,
     [](ContainedRoot& r, Held& h) {
         ZtString failed;
         return r.makeParentFolders(h.in(L"new/x").c_str(), ZT_CONTAINED_OPEN_PARENTS, failed);
     },
     0, "new"},
    {"SymbolicLink", nullptr,
     [](ContainedRoot& r, Held& h) { return r.makeSymlink(h.in(L"x").c_str(), L"first", 0); }, 0,
     "x"},
    {"HardLink", nullptr,
     [](ContainedRoot& r, Held& h) { return r.makeHardLink(h.in(L"x").c_str(), L"top", 0); }, 0,
     "x"},
    {"Fifo", nullptr,
     [](ContainedRoot& r, Held& h) { return r.makeFifo(h.in(L"x").c_str(), 0600, 0); }, 0, "x"},
    {"TemporaryBeside", nullptr,
     [](ContainedRoot& r, Held& h) {
         ZtString temp;
         ZtPtr<FileStream> stream;
         const u32 code = r.createTempBeside(h.in(L"x").c_str(), temp, stream, 0);
         if (stream) stream->close();
         return code;
     },
     0, nullptr},
    // Written beside before, renamed over its name after.
    {"ReplaceWith",
     [](ContainedRoot& r, Held& h) {
         ZtPtr<FileStream> stream;
         const u32 code = r.createTempBeside(h.in(L"first").c_str(), h.temp, stream, 0);
         if (stream) stream->close();
         return code;
     },
     [](ContainedRoot& r, Held& h) {
         return r.replaceWith(h.temp.c_str(), h.in(L"first").c_str());
     },
     ZT_E_FILE_NOT_FOUND, nullptr},
    {"StatusByHandle", nullptr,
     [](ContainedRoot& r, Held& h) { return r.setStat(L"first", changedStatus(), 0, h.d); },
     ZT_E_FILE_NOT_FOUND, nullptr},
    // The status of a folder inside the one taken away, as the statuses kept to the end go.
    {"FolderStatus", nullptr,
     [](ContainedRoot& r, Held& h) { return r.setFolderStat(h.sub, changedStatus(), 0); },
     ZT_E_TARGET_CHANGED, nullptr},
    {"ExtendedAttribute", nullptr,
     [](ContainedRoot& r, Held& h) {
         const u32 code = r.setExtendedAttribute(h.in(L"first").c_str(), "user.test", "v", 1);
         return code == 314 || code == 100 ? ZT_E_NOT_SUPPORTED : code;
     },
     ZT_E_FILE_NOT_FOUND, nullptr},
    // A file made before, confirmed at its name before its data goes in.
    {"ConfirmFile",
     [](ContainedRoot& r, Held& h) { return r.createEmpty(h.in(L"y").c_str(), h.fd); },
     [](ContainedRoot& r, Held& h) { return r.confirmFile(h.in(L"y").c_str(), h.fd); },
     ZT_E_TARGET_CHANGED, nullptr},
    {"Remove", nullptr, [](ContainedRoot& r, Held& h) { return r.remove(L"first", h.d); },
     ZT_E_FILE_NOT_FOUND, nullptr},
    {"Status", nullptr,
     [](ContainedRoot& r, Held& h) {
         ZtStat stat;
         return r.getStat(L"first", stat, h.d);
     },
     ZT_E_FILE_NOT_FOUND, nullptr},
    {"OpenFile", nullptr,
     [](ContainedRoot& r, Held& h) {
         ZtPtr<FileStream> stream;
         const u32 code = r.openFile(h.in(L"first").c_str(), ZT_ACCESS_WRITE, stream);
         if (stream) stream->close();
         return code;
     },
     ZT_E_FILE_NOT_FOUND, nullptr},
};

using Checks = ContainedRoot::FolderChecks;

// Whether the process watches folders (holds an inotify descriptor).
bool watchesFolders() {
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(fds)) {
        char target[64] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 &&
            std::string(target) == "anon_inode:inotify")
            found = true;
    }
    ::closedir(fds);
    return found;
}

class FolderTakenAway : public ContainedRootTest,
                        public ::testing::WithParamInterface<std::tuple<Checks, Move, size_t>> {};

// Every call of the root on a folder another process took away after an earlier call found it:
// nothing goes into the folder where it went (outside the root, or aside inside it); the call
// either works in the new folder at the old one's place or fails, with 304 where the folder the
// root found is gone. The root confirms its folders as extraction has it (Auto: the folder lies
// below 40 others of long names, a path just short of what the system takes in one call, and the
// calls before resolved their paths from the root until it watches them), by watching them from
// the first, or by resolving every path from the root.
TEST_P(FolderTakenAway, NothingGoesWhereTheFolderWent) {
    const Checks checks = std::get<0>(GetParam());
    const Move move = std::get<1>(GetParam());
    const FolderCall& call = kFolderCalls[std::get<2>(GetParam())];
    contained->setFolderChecks(checks);
    std::string top;
    if (checks == Checks::Auto) {
        for (int level = 0; level < 40; ++level)
            top += "c" + std::to_string(level) + std::string(88, 'x') + "/";
    }
    Held held;
    held.path = wide(top + "p/d/").toWString();
    ASSERT_EQ(contained->makeFolder(held.in(L"sub").c_str(), ZT_CONTAINED_MAKE_PARENTS), 0u);
    ASSERT_EQ(create(top + "p/d/first"), 0u);
    ASSERT_EQ(create("top"), 0u);
    ContainedRoot::Folder at = ContainedRoot::kRoot;
    for (size_t start = 0; start < top.size();) {
        const size_t slash = top.find('/', start);
        const ZtString name = wide(top.substr(start, slash - start));
        ASSERT_TRUE(contained->childFolder(at, name.c_str(), name.getLength(), at));
        start = slash + 1;
    }
    ASSERT_TRUE(contained->childFolder(at, L"p", 1, held.p));
    ASSERT_TRUE(contained->childFolder(held.p, L"d", 1, held.d));
    ASSERT_TRUE(contained->childFolder(held.d, L"sub", 3, held.sub));
    // The folders are found: the sub-folder's status is read through its handle (deep below, as
    // often as it takes the root to watch its folders instead of resolving their paths).
    ZtStat found;
    ASSERT_EQ(contained->getStat(L"sub", found, held.d), 0u);
    for (int calls = 0; checks == Checks::Auto && !watchesFolders() && calls < 4000; ++calls)
        ASSERT_EQ(contained->getStat(L"sub", found, held.d), 0u);
    if (checks != Checks::ByPath) ASSERT_TRUE(watchesFolders());
    if (call.prepare) {
        const u32 code = call.prepare(*contained, held);
        if (code == ZT_E_NOT_SUPPORTED) GTEST_SKIP() << "not on this file system";
        ASSERT_EQ(code, 0u);
    }
    struct CloseHeld {
        int& fd;
        ~CloseHeld() {
            if (fd >= 0) ::close(fd);
        }
    } closeHeld{held.fd};

    const std::string p = root + "/" + top + "p";
    const std::string d = p + "/d";
    switch (move) {
        case Move::Out: ASSERT_EQ(::rename(d.c_str(), (outside + "/d").c_str()), 0); break;
        case Move::Aside: ASSERT_EQ(::rename(d.c_str(), (p + "/aside").c_str()), 0); break;
        case Move::Replaced:
            ASSERT_EQ(::rename(d.c_str(), (outside + "/d").c_str()), 0);
            ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
            break;
        case Move::AncestorOut: ASSERT_EQ(::rename(p.c_str(), (outside + "/p").c_str()), 0); break;
    }
    const cvtest::TreeSnapshot outsideBefore = cvtest::snapshotTree(outside);
    const cvtest::TreeSnapshot asideBefore =
        move == Move::Aside ? cvtest::snapshotTree(p + "/aside") : cvtest::TreeSnapshot();

    const u32 code = call.run(*contained, held);
    if (code == ZT_E_NOT_SUPPORTED) GTEST_SKIP() << "not on this file system";
    EXPECT_EQ(code, move == Move::Replaced ? call.replaced : u32(ZT_E_TARGET_CHANGED));
    EXPECT_EQ(cvtest::diffTrees(outsideBefore, cvtest::snapshotTree(outside)), "");
    if (move == Move::Aside) {
        EXPECT_EQ(cvtest::diffTrees(asideBefore, cvtest::snapshotTree(p + "/aside")), "");
    }
    if (move == Move::Replaced && call.made) {
        struct stat st;
        EXPECT_EQ(::lstat((d + "/" + call.made).c_str(), &st), 0) << call.made;
    }
    if (move != Move::Replaced) {
        // Nothing made a folder in the old one's place either.
        struct stat st;
        EXPECT_NE(::lstat((move == Move::AncestorOut ? p : d).c_str(), &st), 0);
    }
}

const char* checksName(Checks checks) {
    switch (checks) {
        case Checks::Auto: return "Deep";
        case Checks::Watched: return "Watched";
        case Checks::ByPath: return "ByPath";
    }
    return "?";
}

// Watching folders has a price of its own: when the watches end, the system waits for whatever
// still reads them to let go. A deep tree walked down a few times (its folders made for a file's
// name, the file made and confirmed) resolves its paths from the root each time and is never
// watched; a walk that makes and looks at each folder in the one above, which would resolve a
// path as long as the tree at every level, is watched once its paths have cost enough.
TEST_F(ContainedRootTest, ADeepTreeIsWatchedOnlyWhenItsPathsAreResolvedAgainAndAgain) {
    std::string name;
    for (int level = 0; level < 1023; ++level)
        name += std::string(200, static_cast<char>('c' + level % 20)) + "/";
    name += "file";
    ZtString failed;
    ASSERT_EQ(contained->makeParentFolders(wide(name).c_str(), ZT_CONTAINED_OPEN_PARENTS, failed),
              0u);
    int fd = -1;
    ASSERT_EQ(contained->createEmpty(wide(name).c_str(), fd), 0u);
    EXPECT_EQ(contained->confirmFile(wide(name).c_str(), fd), 0u);
    ::close(fd);
    EXPECT_FALSE(watchesFolders());

    ZtPtr<ContainedRoot> walker = ContainedRoot::open(wide(root).c_str());
    const std::wstring own(200, L'w');
    ContainedRoot::Folder at = ContainedRoot::kRoot;
    for (int level = 0; level < 300; ++level) {
        ASSERT_EQ(walker->makeFolder(own.c_str(), 0, at), 0u) << level;
        ZtStat made;
        ASSERT_EQ(walker->getStat(own.c_str(), made, at), 0u) << level;
        ASSERT_TRUE(walker->childFolder(at, own.c_str(), 200, at));
    }
    EXPECT_TRUE(watchesFolders());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FolderTakenAway,
    ::testing::Combine(::testing::Values(Checks::Auto, Checks::Watched, Checks::ByPath),
                       ::testing::Values(Move::Out, Move::Aside, Move::Replaced, Move::AncestorOut),
                       ::testing::Range(size_t{0}, std::size(kFolderCalls))),
    [](const ::testing::TestParamInfo<std::tuple<Checks, Move, size_t>>& info) {
        return std::string(checksName(std::get<0>(info.param))) +
               moveName(std::get<1>(info.param)) + kFolderCalls[std::get<2>(info.param)].name;
    });

}  // namespace

}  // namespace contained_root_test
}  // namespace
