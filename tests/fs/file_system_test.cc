/*
 * Exercises the file system layer on real files and compares what it reports with what POSIX calls
 * see. Failures reach the caller in three ways that the tests keep apart: a numeric code from
 * openFile, a false return, and a thrown exception that carries the code. Special entries are
 * described by a status record with the Unix mode in the upper 16 bits of its attributes;
 * statOfType builds such records and the fixture's open hands them to openFile. The fixture tests
 * share the one g_pFileSystem and keep their entries under the tmp folder.
 */
#include "fs/file_system.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "core/zt_exception.h"
#include "fs/file_stream.h"
#include "platform/finder_info.h"
#include "platform/removable_drive.h"
#include "tests/support/test_support.h"

namespace {
namespace file_system_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

// Uses lstat, so a symbolic link reports itself and a dangling one still counts as present. Zero
// means that lstat failed; it cannot be mistaken for a type, since the file types have nonzero
// S_IFMT values.
mode_t entryType(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & S_IFMT;
}

// Builds the record from which openFile learns the entry type. The mode goes to the upper half of
// the attributes: 0120777 is 0xA1FF, so they become 0xA1FF0000. extraUsage is added to the bits
// already in the mask and does not replace them.
ZtStat statOfType(u32 mode, u16 extraUsage = 0) {
    ZtStat stat;
    stat.setUsageMask(0);
    stat.setAttributes(mode << 16);
    stat.setUsageMask(static_cast<u16>(stat.getUsageMask() | extraUsage), extraUsage);
    return stat;
}

class FileSystemTest : public cvtest::TempDirTest {
protected:
    // Returns the code of openFile. Without a handle argument the opened file is closed here; with
    // one, local stays null and the caller owns the file and must fclose it.
    u32 open(const std::string& path, u32 disposition, const ZtStat* stat,
             FILE** handle = nullptr) {
        FILE* local = nullptr;
        u32 code = g_pFileSystem->openFile(handle ? handle : &local, wide(path).c_str(),
                                           ZT_ACCESS_READ_WRITE, 0, disposition, 0, stat);
        if (local) std::fclose(local);
        return code;
    }
};

TEST(FileSystemErrors, SystemErrorsMapByName) {
    // The mapping cannot be reversed: EPERM and EACCES both give 307, ENOMEM and ENOSPC both give
    // 310. The last five errors give the general 300, so a caller who must tell them apart needs
    // the system error itself.
    struct Case {
        int error;
        u32 code;
    } cases[] = {{0, 0},           {EPERM, 307},  {ENOENT, 302}, {ENOMEM, 310},
                 {EACCES, 307},    {EEXIST, 301}, {EISDIR, 324}, {EINVAL, 314},
                 {EFBIG, 318},     {ENOSPC, 310}, {ESPIPE, 206}, {EROFS, 309},
                 {EPIPE, 201},     {ELOOP, 316},  {EDQUOT, 315}, {ENOTDIR, 300},
                 {ENOTEMPTY, 300}, {EXDEV, 300},  {EIO, 300},    {ENAMETOOLONG, 300}};
    for (const Case& c : cases) {
        EXPECT_EQ(FileSystem::lookupError(static_cast<u32>(c.error)), c.code)
            << std::strerror(c.error);
    }
}

TEST(FileSystemObject, GlobalAndNewInstancesAnswerTheirIds) {
    ASSERT_NE(g_pFileSystem, nullptr);
    ZtPtr<ZtFileSystem2> other = ztCreateFileSystem();
    EXPECT_NE(static_cast<ZtFileSystem2*>(g_pFileSystem), other.get());
    for (ZtObject* object : {static_cast<ZtObject*>(static_cast<ZtFileSystem2*>(g_pFileSystem)),
                             static_cast<ZtObject*>(other.get())}) {
        EXPECT_NE(object->getInterface(ZT_IID_FILE_SYSTEM), nullptr);
        EXPECT_NE(object->getInterface(ZT_IID_FILE_SYSTEM2), nullptr);
        EXPECT_NE(object->getInterface(ZT_CID_FILE_SYSTEM), nullptr);
        EXPECT_EQ(object->getInterface(ZT_IID_STREAM), nullptr);
    }
    EXPECT_FALSE(other->isUnicodeAPI());
    EXPECT_THROW(other->isFolder(nullptr), ZtException);
}

TEST_F(FileSystemTest, MakesLinksAndSpecialFilesFromAStatusRecord) {
    // A link without its target text.
    ZtStat noTarget = statOfType(0120777);
    // Without USE_LINK_NAME in the mask the record has no target, which gives 312. The lstat check
    // that follows shows that nothing was created.
    EXPECT_EQ(open(tmp.file("l0"), ZT_CREATE_NEW, &noTarget), 312u);
    EXPECT_EQ(entryType(tmp.file("l0")), 0u);

    ZtStat link = statOfType(0120777, ZtStat::USE_LINK_NAME);
    // Nothing named target exists here, so the link dangles: making a link must not depend on its
    // target.
    link.setLinkName(L"target");
    EXPECT_EQ(open(tmp.file("l1"), ZT_CREATE_NEW, &link), 0u);
    EXPECT_EQ(entryType(tmp.file("l1")), static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(open(tmp.file("l1"), ZT_CREATE_NEW, &link), 301u);
    EXPECT_EQ(open(tmp.file("l1"), ZT_CREATE_ALWAYS, &link), 0u);
    // A missing parent folder gives 303, apart from the 302 to which plain ENOENT maps.
    EXPECT_EQ(open(tmp.file("missing/l2"), ZT_CREATE_NEW, &link), 303u);

    ZtStat fifo = statOfType(0010644);
    EXPECT_EQ(open(tmp.file("fifo"), ZT_CREATE_NEW, &fifo), 0u);
    EXPECT_EQ(entryType(tmp.file("fifo")), static_cast<mode_t>(S_IFIFO));
    EXPECT_EQ(open(tmp.file("missing/fifo"), ZT_CREATE_NEW, &fifo), 303u);

    ZtStat device = statOfType(0020644);
    EXPECT_EQ(open(tmp.file("dev"), ZT_CREATE_NEW, &device), 311u);

    cvtest::writeFile(tmp.file("original"), "shared");
    // A hard link is described by the type of a regular file, a link count of 2 and a link name,
    // which is the full path of the existing file.
    ZtStat hard = statOfType(0100644, ZtStat::USE_LINK_NAME);
    hard.setLinkCount(2);
    hard.setLinkName(wide(tmp.file("original")).c_str());
    EXPECT_EQ(open(tmp.file("hard"), ZT_CREATE_NEW, &hard), 0u);
    EXPECT_EQ(cvtest::readFile(tmp.file("hard")), "shared");

    // A FileStream making a FIFO under missing folders creates them, then the FIFO; it holds no
    // handle afterwards.
    u32 error = 1;
    ZtPtr<FileStream> stream =
        FileStream::create(wide(tmp.file("x/y/fifo")).c_str(), ZT_ACCESS_WRITE, 0,
                           ZT_CREATE_NEW | ZT_CREATE_FOLDERS, &error, &fifo, 0);
    EXPECT_EQ(error, 0u);
    ASSERT_TRUE(stream);
    EXPECT_FALSE(stream->isOpen());
    EXPECT_THROW(stream->write("a", 1), ZtException);
    EXPECT_EQ(entryType(tmp.file("x/y/fifo")), static_cast<mode_t>(S_IFIFO));
}

TEST_F(FileSystemTest, UnixSocketsAreMadeAndConnected) {
    // One record serves both uses and the disposition chooses: ZT_CREATE_NEW makes the socket
    // file, ZT_OPEN_EXISTING connects to it and gives a FILE over the connection.
    ZtStat socketStat = statOfType(0140600);
    std::string path = tmp.file("sock");
    // Making the socket file, then a listener that nobody accepts from yet: refused is 325.
    EXPECT_EQ(open(path, ZT_CREATE_NEW, &socketStat), 0u);
    EXPECT_EQ(entryType(path), static_cast<mode_t>(S_IFSOCK));
    EXPECT_EQ(open(path, ZT_OPEN_EXISTING, &socketStat), 325u);

    ::unlink(path.c_str());
    // The unlink above has to come first: bind fails with EADDRINUSE when the name exists, even if
    // nothing is bound to it any more.
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    FILE* handle = nullptr;
    // The connection completes once it is in the listener's queue, so this single thread can
    // connect first and accept afterwards without blocking.
    ASSERT_EQ(open(path, ZT_OPEN_EXISTING, &socketStat, &handle), 0u);
    ASSERT_NE(handle, nullptr);
    int peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    std::fputs("hello", handle);
    // Without the flush the five bytes could stay in the stdio buffer, and the read below would
    // block.
    std::fflush(handle);
    char buffer[8] = {};
    EXPECT_EQ(::read(peer, buffer, 5), 5);
    EXPECT_STREQ(buffer, "hello");
    std::fclose(handle);
    ::close(peer);
    ::close(listener);

    // A name longer than a socket address holds is refused, not cut.
    std::string longPath = tmp.file(std::string(120, 's'));
    // sun_path holds 108 bytes on Linux, so the 120-character last name is over the limit by
    // itself, however short the folder's path is.
    EXPECT_EQ(open(longPath, ZT_CREATE_NEW, &socketStat), 319u);
}

TEST_F(FileSystemTest, FoldersAreMadeAndRemoved) {
    FileSystem& fs = *g_pFileSystem;
    EXPECT_TRUE(fs.createFolder(wide(tmp.file("a/b/c/")).c_str(), nullptr));
    EXPECT_TRUE(fs.isFolder(wide(tmp.file("a/b/c")).c_str()));
    EXPECT_TRUE(fs.createFolder(wide(tmp.file("a/b")).c_str(), nullptr));
    cvtest::writeFile(tmp.file("a/file"), "x");
    try {
        fs.createFolder(wide(tmp.file("a/file")).c_str(), nullptr);
        ADD_FAILURE() << "a file was taken for a folder";
    } catch (const ZtFileException& e) {
        EXPECT_EQ(e.getCode(), 301u);
    }
    try {
        fs.deleteFolder(wide(tmp.file("a")).c_str(), false);
        ADD_FAILURE() << "a folder with contents was removed";
    } catch (const ZtFileException& e) {
        // 300 is the general code, so the reason has to come from getSystemError, which keeps the
        // errno.
        EXPECT_EQ(e.getCode(), 300u);
        EXPECT_EQ(e.getSystemError(), static_cast<u32>(ENOTEMPTY));
    }
    // A link inside the tree goes; the folder it names keeps its contents.
    ASSERT_TRUE(fs.createFolder(wide(tmp.file("other")).c_str(), nullptr));
    cvtest::writeFile(tmp.file("other/keep"), "k");
    // The link sits inside a/b, so the recursive removal must check the type of what it finds
    // without following links; otherwise it would empty other.
    ASSERT_EQ(::symlink(tmp.file("other").c_str(), tmp.file("a/b/link").c_str()), 0);
    EXPECT_TRUE(fs.deleteFolder(wide(tmp.file("a")).c_str(), true));
    EXPECT_FALSE(cvtest::fileExists(tmp.file("a")));
    EXPECT_EQ(cvtest::readFile(tmp.file("other/keep")), "k");
    EXPECT_TRUE(fs.deleteFile(wide(tmp.file("other/keep")).c_str()));
    EXPECT_FALSE(fs.deleteFile(wide(tmp.file("other/keep")).c_str()));
}

TEST_F(FileSystemTest, FullPathsResolveLinksAndAllowAMissingLastName) {
    FileSystem& fs = *g_pFileSystem;
    ASSERT_EQ(::mkdir(tmp.file("real").c_str(), 0755), 0);
    ASSERT_EQ(::symlink(tmp.file("real").c_str(), tmp.file("via").c_str()), 0);
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(tmp.file("real").c_str(), resolved), nullptr);
    ZtString out;
    // via is resolved to real, then the missing last name is appended as it stands. The folder
    // before it must exist, as the next case shows.
    fs.getFullPath(out, wide(tmp.file("via/new.txt")).c_str());
    EXPECT_EQ(out.toFileSystem(), std::string(resolved) + "/new.txt");
    try {
        fs.getFullPath(out, wide(tmp.file("nothere/new.txt")).c_str());
        ADD_FAILURE() << "a missing folder was resolved";
    } catch (const ZtFileException& e) {
        EXPECT_EQ(e.getCode(), 302u);
    }
    // The input is the buffer of the very string to be filled. Writing the result would overwrite
    // the path being read, so the call has to throw.
    EXPECT_THROW(fs.getFullPath(out, out.c_str()), ZtException);
    // Longer than the system takes: refused, never cut to another name.
    std::string longPath = tmp.path();
    while (longPath.size() < PATH_MAX + 10) longPath += "/" + std::string(200, 'p');
    EXPECT_THROW(fs.getFullPath(out, wide(longPath).c_str()), ZtException);

    // Works on the text alone, so these folders need not exist: the dot is dropped and y is
    // cancelled by the two dots, which leaves /x/z.
    fs.getFullPathNoResolveLinks(out, L"/x/./y/../z");
    EXPECT_EQ(out, L"/x/z");
    ZtString cwd;
    fs.getCurrentFolder(cwd);
    char here[PATH_MAX];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    EXPECT_EQ(cwd.toFileSystem(), here);
    fs.getFullPathNoResolveLinks(out, L"rel/../f");
    EXPECT_EQ(out.toFileSystem(), std::string(here) + "/f");
}

TEST_F(FileSystemTest, AttributesAndStatus) {
    FileSystem& fs = *g_pFileSystem;
    // The cases cross two independent properties: a leading dot in the name decides the hidden bit
    // 0x02, the type of the entry decides the folder bit 0x10.
    struct Case {
        const char* name;
        bool folder;
        bool hidden;
    } cases[] = {{".hidden", false, true},
                 {"visible", false, false},
                 {".dir", true, true},
                 {"dir", true, false}};
    for (const Case& c : cases) {
        std::string path = tmp.file(c.name);
        if (c.folder) {
            ASSERT_EQ(::mkdir(path.c_str(), 0750), 0);
        } else {
            cvtest::writeFile(path, "x");
        }
        u32 attributes = 0;
        ASSERT_TRUE(fs.getFileAttributes(attributes, wide(path).c_str()));
        EXPECT_EQ((attributes & 0x02) != 0, c.hidden) << c.name;
        EXPECT_EQ((attributes & 0x10) != 0, c.folder) << c.name;
        EXPECT_EQ(fs.isFolder(wide(path).c_str()), c.folder) << c.name;
    }
    u32 attributes = 0;
    EXPECT_FALSE(fs.getFileAttributes(attributes, wide(tmp.file("none")).c_str()));

    // A link: the record describes the target, the link record the link and its text.
    ASSERT_EQ(::symlink("visible", tmp.file(".link").c_str()), 0);
    ZtStat stat;
    ZtStat link;
    ASSERT_TRUE(fs.getFileStat(stat, wide(tmp.file(".link")).c_str(), &link));
    EXPECT_EQ((stat.getAttributes() >> 16) & S_IFMT, static_cast<u32>(S_IFREG));
    EXPECT_EQ((link.getAttributes() >> 16) & S_IFMT, static_cast<u32>(S_IFLNK));
    EXPECT_EQ(link.getLinkName(), L"visible");
    // The usage bit says so too: whoever stores the link by this record finds its target.
    EXPECT_TRUE(link.getUsageMask() & ZtStat::USE_LINK_NAME);
    // Name and hidden bit come from the path asked for, .link, although the type comes from the
    // target, whose own name has no dot.
    EXPECT_EQ(stat.getName(), L".link");
    EXPECT_TRUE(stat.getAttributes() & 0x02);
    EXPECT_FALSE(fs.getFileStat(stat, wide(tmp.file("gone")).c_str(), nullptr));
    // Callers read the reason from errno, so nothing done after the failing call may change it.
    // The name is filled in even on failure.
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(stat.getName(), L"gone");
    // A link that leads nowhere: no status, but its own record for those who keep links as links.
    ASSERT_EQ(::symlink("gone", tmp.file("dangling").c_str()), 0);
    EXPECT_FALSE(fs.getFileStat(stat, wide(tmp.file("dangling")).c_str(), &link));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ((link.getAttributes() >> 16) & S_IFMT, static_cast<u32>(S_IFLNK));
    // link still held the earlier record with the text visible; reading gone shows that it was
    // filled anew although the call returned false.
    EXPECT_EQ(link.getLinkName(), L"gone");
    EXPECT_TRUE(link.getUsageMask() & ZtStat::USE_LINK_NAME);
    EXPECT_EQ(link.getName(), L"dangling");
    // A target longer than a kilobyte is read whole.
    const std::string longTarget = std::string(1500, 'a') + "/" + std::string(1500, 'b');
    ASSERT_EQ(::symlink(longTarget.c_str(), tmp.file("long").c_str()), 0);
    EXPECT_FALSE(fs.getFileStat(stat, wide(tmp.file("long")).c_str(), &link));
    EXPECT_EQ(link.getLinkName().toUtf8(), longTarget);
    EXPECT_TRUE(fs.getFileStat(stat, wide(tmp.file("visible")).c_str(), &link));
    // link still carries the record of the previous call. For an entry that is no link the mask
    // has to be cleared, or a caller would take the old target text as valid.
    EXPECT_EQ(link.getUsageMask(), 0u);

    // Permissions and dates.
    ZtStat wanted;
    wanted.setUsageMask(0);
    wanted.setAttributes(0100640u << 16);
    wanted.setModifyDate(ZtDate::fromSeconds(1200000000));
    fs.setFileStat(wide(tmp.file("visible")).c_str(), wanted, 0x1);
    struct stat st;
    ASSERT_EQ(::stat(tmp.file("visible").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1200000000);
    EXPECT_EQ(st.st_atime, 1200000000);
    // Here the mode is passed unshifted, unlike in a record. The 0600 it leaves differs from the
    // 0640 in wanted, which the link check below relies on.
    fs.setFileAttributes(wide(tmp.file("visible")).c_str(), 0100600, 0x1);
    ASSERT_EQ(::stat(tmp.file("visible").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Through a link nothing but the owner changes.
    fs.setFileStat(wide(tmp.file(".link")).c_str(), wanted, 0x1);
    ASSERT_EQ(::stat(tmp.file("visible").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_THROW(fs.setFileAttributes(wide(tmp.file("gone")).c_str(), 0644, 0), ZtFileException);
}

// On Linux a chown clears the set-user-ID bit of an executable file. If the mode were set first,
// the owner change after it would leave 0755, so 04755 at the end proves the order.
TEST_F(FileSystemTest, AsRootOwnerIsSetBeforeSetIdBits) {
    if (::geteuid() != 0) GTEST_SKIP() << "owner changes need root";
    passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user \"nobody\"";
    std::string path = tmp.file("setuid");
    cvtest::writeFile(path, "#!/bin/sh\n");
    ZtStat wanted;
    wanted.setUsageMask(0);
    wanted.setAttributes(0104755u << 16);
    wanted.setUserID(nobody->pw_uid);
    wanted.setGroupID(nobody->pw_gid);
    g_pFileSystem->setFileStat(wide(path).c_str(), wanted, 0x1);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, nobody->pw_uid);
    EXPECT_EQ(st.st_mode & 07777, 04755u);
}

TEST_F(FileSystemTest, TemporaryPlaces) {
    FileSystem& fs = *g_pFileSystem;
    ZtString name;
    fs.getTempName(name, wide(tmp.path()).c_str());
    std::string bytes = name.toFileSystem();
    // rfind with position 0 can match at the start alone, which makes it a prefix test: the folder
    // asked for, then Zt.
    EXPECT_EQ(bytes.rfind(tmp.path() + "/Zt", 0), 0u) << bytes;
    // The name stays taken by an empty private file, so nobody can slip in a file of that name.
    struct stat st;
    ASSERT_EQ(::lstat(bytes.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_THROW(fs.getTempName(name, L""), ZtException);

    ZtString folder;
    fs.createTempFolder(folder, wide(tmp.path()).c_str());
    EXPECT_TRUE(fs.isFolder(folder.c_str()));

    // A folder that cannot take files falls back to TMPDIR.
    cvtest::ScopedEnv tmpdir("TMPDIR", tmp.path());
    FILE* handle = nullptr;
    // Gives back a code and an open handle, which the caller must close. Success does not tell
    // which folder was used, so the name is checked as well.
    EXPECT_EQ(fs.getTempFile(&handle, name, L"/nonexistent-folder", 0), 0u);
    ASSERT_NE(handle, nullptr);
    std::fclose(handle);
    EXPECT_EQ(name.toFileSystem().rfind(tmp.path() + "/Zt", 0), 0u);
    ZtString tempPath;
    fs.getTempPath(tempPath);
    char resolved[PATH_MAX];
    ASSERT_NE(::realpath(tmp.path().c_str(), resolved), nullptr);
    EXPECT_EQ(tempPath.toFileSystem(), resolved);
    ::unsetenv("TMPDIR");
    fs.getTempPath(tempPath);
    EXPECT_EQ(tempPath, L"/tmp");
}

TEST_F(FileSystemTest, MovesSpaceHomeAndDrives) {
    FileSystem& fs = *g_pFileSystem;
    cvtest::writeFile(tmp.file("from"), "m");
    EXPECT_TRUE(fs.moveFile(wide(tmp.file("from")).c_str(), wide(tmp.file("to")).c_str()));
    EXPECT_EQ(cvtest::readFile(tmp.file("to")), "m");
    // from is gone after the first move. A missing source throws, so checking the return value
    // alone is not enough.
    EXPECT_THROW(fs.moveFile(wide(tmp.file("from")).c_str(), wide(tmp.file("to")).c_str()),
                 ZtFileException);
    u64 bytes = 0;
    EXPECT_TRUE(fs.getFreeSpace(wide(tmp.path()).c_str(), bytes));
    EXPECT_GT(bytes, 0u);
    ZtString home;
    EXPECT_TRUE(fs.getUserDirectory(home, 0));
    EXPECT_THROW(fs.getUserDirectory(home, 1), ZtException);
    EXPECT_EQ(fs.getDriveType(wide(tmp.file("to")).c_str()), 0u);
    // 0 is also the answer for a path that does not exist, so the drive type says nothing about
    // existence.
    EXPECT_EQ(fs.getDriveType(wide(tmp.file("none")).c_str()), 0u);
    ZtString label;
    EXPECT_THROW(fs.getVolumeLabel(label, L"/"), ZtException);
}

TEST_F(FileSystemTest, RemovableTestReadsSysfsOfTheDiskOrItsParent) {
    // A small sysfs: disk 8:0 (removable) with partition 8:1, disk 8:16 (fixed).
    std::string sys = tmp.file("sys");
    // The links are relative: from sys/dev/block, ../../block/sdb leads to sys/block/sdb. The
    // partition folder sdb1 gets a partition file but no removable file, so the answer for 8:1 has
    // to come from its parent sdb, which holds 1.
    ASSERT_EQ(
        cvtest::runShell("mkdir -p " + sys + "/block/sdb/sdb1 " + sys + "/block/sdc " + sys +
                         "/dev/block && echo 1 > " + sys + "/block/sdb/removable && echo 1 > " +
                         sys + "/block/sdb/sdb1/partition && echo 0 > " + sys +
                         "/block/sdc/removable && ln -s " + "../../block/sdb " + sys +
                         "/dev/block/8:0 && ln -s ../../block/sdb/sdb1 " + sys +
                         "/dev/block/8:1 && ln -s ../../block/sdc " + sys + "/dev/block/8:16")
            .status,
        0);
    EXPECT_TRUE(ztIsRemovableBlockDevice(8, 0, sys));
    EXPECT_TRUE(ztIsRemovableBlockDevice(8, 1, sys));
    EXPECT_FALSE(ztIsRemovableBlockDevice(8, 16, sys));
    EXPECT_FALSE(ztIsRemovableBlockDevice(9, 9, sys));
}

TEST_F(FileSystemTest, FinderInformationRoundTripsThroughExtendedAttributes) {
    // External tools check each direction on its own, so a mistake made alike in writing and
    // reading cannot cancel itself out.
    REQUIRE_PEER("getfattr");
    REQUIRE_PEER("setfattr");
    FileSystem& fs = *g_pFileSystem;
    std::string path = tmp.file("mac");
    cvtest::writeFile(path, "data");
    u8 info[32];
    // Gives 32 different bytes from 1 to 218, so a shifted, shortened or reordered copy would
    // show.
    for (int i = 0; i < 32; ++i) info[i] = static_cast<u8>(i * 7 + 1);
    if (!fs.setMacCmnFinderData(wide(path).c_str(), info, 32, 0)) {
        // errno has to survive the call: ENOTSUP means that the file system lacks such attributes
        // and skips the test, while other errors fail it.
        if (errno == ENOTSUP)
            GTEST_SKIP() << "the file system of the temporary folder has no user attributes";
        FAIL() << "setting Finder information failed: " << std::strerror(errno);
    }
    cvtest::RunResult got =
        cvtest::run({"getfattr", "--only-values", "-n", "user.com.apple.FinderInfo", path});
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.out, std::string(reinterpret_cast<char*>(info), 32));

    ASSERT_EQ(
        cvtest::run({"setfattr", "-n", "user.com.apple.FinderInfo", "-v",
                     "0x54455854747478740000000000000000000000000000000000000000000000ff", path})
            .status,
        0);
    u8 back[40] = {};
    // A larger buffer is accepted: 40 bytes are offered for the 32 stored. The 31 bytes offered
    // below are too few and throw.
    ASSERT_TRUE(fs.getMacCmnFinderData(wide(path).c_str(), back, 40, 1));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 8), "TEXTttxt");
    EXPECT_EQ(back[31], 0xFF);
    EXPECT_THROW(fs.getMacCmnFinderData(wide(path).c_str(), back, 31, 0), ZtException);
    EXPECT_FALSE(fs.getMacCmnFinderData(wide(tmp.file("none")).c_str(), back, 32, 0));
    // A wrong-sized attribute is not Finder information.
    ASSERT_EQ(
        cvtest::run({"setfattr", "-n", "user.com.apple.FinderInfo", "-v", "0x0102", path}).status,
        0);
    EXPECT_FALSE(fs.getMacCmnFinderData(wide(path).c_str(), back, 32, 0));

    // Resource forks: a round trip, and a fork larger than the file system takes fails alone.
    std::string fork(3000, 'r');
    ASSERT_TRUE(ztWriteResourceFork(path, fork.data(), static_cast<u32>(fork.size())));
    ZtBuffer read;
    ASSERT_TRUE(ztReadResourceFork(path, read));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.getData()), read.getLength()), fork);
    // 200000 bytes is above the 64 KiB that Linux allows for the value of one extended attribute.
    std::string huge(200000, 'h');
    EXPECT_FALSE(ztWriteResourceFork(path, huge.data(), static_cast<u32>(huge.size())));
    EXPECT_EQ(cvtest::readFile(path), "data");
    EXPECT_FALSE(ztReadResourceFork(tmp.file("none"), read));
}

}  // namespace

}  // namespace file_system_test
}  // namespace
