// ztReplaceArchiveFile: the new archive takes the old one's place by a rename, or across file
// systems by a copy beside the old file renamed over it; the old file is never gone before the new
// one is whole (and flushed to the disk), and a wiped old file's data is overwritten only when no
// other name keeps it.

#include "archive/replace_archive_file.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/archive_context.h"
#include "engine/session.h"
#include "support/fake_volumes.h"
#include "support/flush_recorder.h"
#include "support/test_support.h"

namespace {
namespace replace_archive_file_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

// A small tmpfs below `path` for the test's life; false where mounting is not allowed.
class ScopedTmpfs {
public:
    explicit ScopedTmpfs(std::string path) : path_(std::move(path)) {
        ::mkdir(path_.c_str(), 0755);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~ScopedTmpfs() {
        if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
    }
    ScopedTmpfs(const ScopedTmpfs&) = delete;
    ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;
    bool mounted() const { return mounted_; }
    bool makeReadOnly() const {
        return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, "size=1m") == 0;
    }

private:
    std::string path_;
    bool mounted_ = false;
};

class ReplaceArchiveFileTest : public cvtest::TempDirTest {
protected:
    void replace(const std::string& archive, const std::string& temp, ZtStat* stat,
                 ZT_FILE_WIPE wipe = ZT_FILE_WIPE_DELETE) {
        EXPECT_TRUE(ztReplaceArchiveFile(context.get(), nullptr, wide(archive).c_str(),
                                         wide(temp).c_str(), stat, wipe, 0));
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
};

TEST_F(ReplaceArchiveFileTest, OnOneFileSystemTheNewFileIsRenamedOverTheOld) {
    const std::string archive = tmp.file("a.zip"), temp = tmp.file("ZtNew");
    cvtest::writeFile(archive, "old archive");
    cvtest::writeFile(temp, "new archive");
    replace(archive, temp, nullptr);
    EXPECT_EQ(cvtest::readFile(archive), "new archive");
    EXPECT_EQ(cvtest::namesIn(tmp.path()), std::vector<std::string>{"a.zip"});
}

TEST_F(ReplaceArchiveFileTest, AWipedOldFileIsOverwrittenUnlessAnotherNameKeepsIt) {
    const std::string old(4096, 'o');
    for (const bool linked : {false, true}) {
        const std::string archive = tmp.file("w.zip"), temp = tmp.file("ZtWipe");
        cvtest::writeFile(archive, old);
        cvtest::writeFile(temp, "new archive");
        if (linked) {
            ASSERT_EQ(::link(archive.c_str(), tmp.file("other-name").c_str()), 0);
        }
        // A descriptor of the test's own sees what became of the old file's data.
        const int fd = ::open(archive.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        replace(archive, temp, nullptr, ZT_FILE_WIPE_SEVEN);
        std::string seen(old.size(), '\0');
        ASSERT_EQ(::pread(fd, seen.data(), seen.size(), 0), static_cast<ssize_t>(seen.size()));
        ::close(fd);
        EXPECT_EQ(cvtest::readFile(archive), "new archive");
        if (linked) {
            EXPECT_EQ(seen, old);
            EXPECT_EQ(cvtest::readFile(tmp.file("other-name")), old);
            ::unlink(tmp.file("other-name").c_str());
        } else {
            EXPECT_EQ(seen.find('o'), std::string::npos);
        }
    }
}

TEST_F(ReplaceArchiveFileTest, AcrossFileSystemsACopyBesideTheOldFileIsFlushedAndRenamedOverIt) {
    ScopedTmpfs other(tmp.file("other"));
    if (!other.mounted()) GTEST_SKIP() << "no tmpfs mount here (needs root)";
    const std::string folder = tmp.file("here");
    ::mkdir(folder.c_str(), 0755);
    const std::string archive = folder + "/a.zip", temp = tmp.file("other/ZtNew");
    cvtest::writeFile(archive, "old archive");
    const std::string fresh = cvtest::randomString(100000, 4);
    cvtest::writeFile(temp, fresh);
    // The status the copy gets: that of a reference file.
    const std::string reference = tmp.file("reference");
    cvtest::writeFile(reference, "");
    ::chmod(reference.c_str(), 0640);
    const timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
    ::utimensat(AT_FDCWD, reference.c_str(), times, 0);
    struct stat ref {};
    ASSERT_EQ(::stat(reference.c_str(), &ref), 0);
    ZtStat stat(ref);
    ZtPtr<cvtest::FlushRecorder> recorder(ztNew<cvtest::FlushRecorder>());
    {
        cvtest::ScopedFileSystem scoped(recorder.get());
        replace(archive, temp, &stat);
    }
    EXPECT_EQ(cvtest::readFile(archive), fresh);
    EXPECT_EQ(cvtest::namesIn(folder), std::vector<std::string>{"a.zip"});
    // The copy beside the old file (a name of its own in the archive's folder) is flushed before
    // it takes the archive's name, and the folder after.
    ASSERT_EQ(recorder->calls.size(), 4u) << ::testing::PrintToString(recorder->calls);
    EXPECT_EQ(recorder->calls[1], "move " + temp + " " + archive);
    EXPECT_EQ(recorder->calls[2].rfind("sync " + folder + "/Zt", 0), 0u) << recorder->calls[2];
    EXPECT_EQ(recorder->calls[3], "sync " + folder);
    EXPECT_FALSE(cvtest::fileExists(temp));
    struct stat st {};
    ASSERT_EQ(::stat(archive.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1500000000);
}

TEST_F(ReplaceArchiveFileTest, AcrossFileSystemsAFailedCopyKeepsBothFiles) {
    ScopedTmpfs target(tmp.file("target"));
    if (!target.mounted()) GTEST_SKIP() << "no tmpfs mount here (needs root)";
    const std::string archive = tmp.file("target/a.zip"), temp = tmp.file("ZtNew");
    cvtest::writeFile(archive, "old archive");
    cvtest::writeFile(temp, "new archive");
    ASSERT_TRUE(target.makeReadOnly());
    try {
        replace(archive, temp, nullptr);
        ADD_FAILURE() << "replaced on a read-only file system";
    } catch (const ZtException& e) {
        EXPECT_EQ(e.code, ZT_E_REPLACE_ARCHIVE);
    }
    EXPECT_EQ(cvtest::readFile(archive), "old archive");
    EXPECT_EQ(cvtest::readFile(temp), "new archive");
    EXPECT_EQ(cvtest::namesIn(tmp.file("target")), std::vector<std::string>{"a.zip"});
}

// A power loss right after the save must find the new archive whole under the archive's name:
// the new file is flushed before the rename, the folder after it (fsync itself cannot be watched
// from a test; the order of the requests can).
TEST_F(ReplaceArchiveFileTest, TheNewFileIsFlushedBeforeTheRenameAndTheFolderAfter) {
    const std::string archive = tmp.file("a.zip"), temp = tmp.file("ZtNew");
    cvtest::writeFile(archive, "old archive");
    cvtest::writeFile(temp, "new archive");
    ZtPtr<cvtest::FlushRecorder> recorder(ztNew<cvtest::FlushRecorder>());
    {
        cvtest::ScopedFileSystem scoped(recorder.get());
        replace(archive, temp, nullptr);
    }
    EXPECT_EQ(recorder->calls,
              (std::vector<std::string>{"sync " + temp, "move " + temp + " " + archive,
                                        "sync " + tmp.path()}));
    EXPECT_EQ(cvtest::readFile(archive), "new archive");
}

TEST_F(ReplaceArchiveFileTest, ANewFileThatCannotBeFlushedReplacesNothing) {
    const std::string archive = tmp.file("a.zip"), temp = tmp.file("ZtNew");
    cvtest::writeFile(archive, "old archive");
    cvtest::writeFile(temp, "new archive");
    ZtPtr<cvtest::FlushRecorder> recorder(ztNew<cvtest::FlushRecorder>());
    recorder->failFiles = true;
    u32 code = 0;
    {
        cvtest::ScopedFileSystem scoped(recorder.get());
        code = cvtest::errorCode([&] {
            ztReplaceArchiveFile(context.get(), nullptr, wide(archive).c_str(), wide(temp).c_str(),
                                 nullptr, ZT_FILE_WIPE_DELETE, 0);
        });
    }
    EXPECT_EQ(code, u32(ZT_E_FILE_WRITE));
    EXPECT_EQ(cvtest::readFile(archive), "old archive");
    EXPECT_EQ(cvtest::readFile(temp), "new archive");
}

}  // namespace

}  // namespace replace_archive_file_test
}  // namespace
