#include "fs/file_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/stream_factories.h"
#include "core/zt_exception.h"
#include "tests/support/chunked_stream.h"
#include "tests/support/test_support.h"

namespace {
namespace file_stream_test {
namespace {

ZtString wide(const std::string& path) { return ZtString(path.c_str(), ZT_ALL, 0); }

u32 openCode(const std::string& path, u32 access, u32 disposition) {
    u32 error = 12345;
    ZtPtr<FileStream> stream =
        FileStream::create(wide(path).c_str(), access, 0, disposition, &error, nullptr, 0);
    EXPECT_EQ(error == 0, static_cast<bool>(stream));
    return error;
}

class FileStreamTest : public cvtest::TempDirTest {};

TEST_F(FileStreamTest, DispositionsCreateOpenAndRefuseAsCoded) {
    struct Case {
        const char* name;
        bool exists;
        u32 disposition;
        u32 code;
        const char* contentAfter;  // null: the file must not exist afterwards
    } cases[] = {
        {"open existing, missing", false, ZT_OPEN_EXISTING, 302, nullptr},
        {"open existing, present", true, ZT_OPEN_EXISTING, 0, "old"},
        {"open always, missing", false, ZT_OPEN_ALWAYS, 0, ""},
        {"create new, present", true, ZT_CREATE_NEW, 301, "old"},
        {"create new, missing", false, ZT_CREATE_NEW, 0, ""},
        {"truncate existing, missing", false, ZT_TRUNCATE_EXISTING, 302, nullptr},
        {"truncate existing, present", true, ZT_TRUNCATE_EXISTING, 0, ""},
        {"create always, present", true, ZT_CREATE_ALWAYS, 0, ""},
    };
    int i = 0;
    for (const Case& c : cases) {
        std::string path = tmp.file("case" + std::to_string(i++));
        if (c.exists) cvtest::writeFile(path, "old");
        EXPECT_EQ(openCode(path, ZT_ACCESS_READ_WRITE, c.disposition), c.code) << c.name;
        if (c.contentAfter) {
            EXPECT_EQ(cvtest::readFile(path), c.contentAfter) << c.name;
        } else {
            EXPECT_FALSE(cvtest::fileExists(path)) << c.name;
        }
    }
}

TEST_F(FileStreamTest, FailureWithoutErrorPointerThrowsFileException) {
    std::string path = tmp.file("missing");
    try {
        FileStream::create(wide(path).c_str(), ZT_ACCESS_READ, 0, ZT_OPEN_EXISTING, nullptr,
                           nullptr, 0);
        FAIL() << "no exception";
    } catch (const ZtFileException& e) {
        EXPECT_EQ(e.getCode(), 302u);
        EXPECT_EQ(e.getSystemError(), static_cast<u32>(ENOENT));
        EXPECT_EQ(e.getFileName(), wide(path));
    }
}

TEST_F(FileStreamTest, CreateFoldersFlagMakesThreeMissingParents) {
    std::string path = tmp.file("a/b/c/file.bin");
    ZtPtr<FileStream> stream =
        FileStream::create(wide(path).c_str(), ZT_ACCESS_WRITE, 0,
                           ZT_CREATE_ALWAYS | ZT_CREATE_FOLDERS, nullptr, nullptr, 0);
    ztStreamWriteAll(stream.get(), "data", 4);
    stream->close();
    EXPECT_EQ(cvtest::readFile(path), "data");
}

TEST_F(FileStreamTest, ReadsWritesAndSeeksWithItsOwnPosition) {
    std::string path = tmp.file("rw");
    ZtPtr<FileStream> stream = FileStream::create(wide(path).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                                  ZT_CREATE_NEW, nullptr, nullptr, 0);
    ztStreamWriteAll(stream.get(), "0123456789", 10);
    EXPECT_EQ(stream->tell(), 10);
    EXPECT_EQ(stream->seek(2, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT), 2);
    char buffer[3] = {};
    EXPECT_EQ(stream->read(buffer, 3), 3u);
    EXPECT_EQ(std::string(buffer, 3), "234");
    // Writing right after reading lands at the stream's position.
    ztStreamWriteAll(stream.get(), "xy", 2);
    EXPECT_EQ(stream->tell(), 7);
    EXPECT_EQ(stream->seek(-3, ZT_SEEK_END, ZT_SEGMENT_LAST), 7);
    EXPECT_EQ(cvtest::readAll(stream.get(), 7), "789");
    EXPECT_TRUE(stream->getStat(nullptr) & ZT_CAP_AT_END);
    stream->seek(0, ZT_SEEK_BEGIN, 0);
    EXPECT_EQ(cvtest::readAll(stream.get(), 7), "01234xy789");
}

TEST_F(FileStreamTest, BadSeeksThrow206AndKeepThePosition) {
    std::string path = tmp.file("seek");
    cvtest::writeFile(path, "abcdef");
    ZtPtr<FileStream> stream = FileStream::create(wide(path).c_str(), ZT_ACCESS_READ, 0,
                                                  ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    stream->seek(3, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    struct Case {
        i64 offset;
        ZT_SEEK_DIR direction;
        u32 segment;
    } cases[] = {{-1, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT},
                 {-4, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT},
                 {-7, ZT_SEEK_END, ZT_SEGMENT_CURRENT},
                 {0, ZT_SEEK_BEGIN, 1}};
    for (const Case& c : cases) {
        try {
            stream->seek(c.offset, c.direction, c.segment);
            ADD_FAILURE() << "seek " << c.offset << " did not throw";
        } catch (const ZtException& e) {
            EXPECT_EQ(e.getCode(), 206u);
        }
        EXPECT_EQ(stream->tell(), 3);
    }
}

TEST_F(FileStreamTest, ZeroByteWriteSucceedsEvenReadOnly) {
    std::string path = tmp.file("ro");
    cvtest::writeFile(path, "x");
    ZtPtr<FileStream> stream = FileStream::create(wide(path).c_str(), ZT_ACCESS_READ, 0,
                                                  ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    EXPECT_EQ(stream->write("", 0), 0u);
    EXPECT_THROW(stream->write("abc", 3), ZtFileException);
}

TEST_F(FileStreamTest, SetSizeTruncatesAndLeavesPositionAtNewEnd) {
    std::string path = tmp.file("size");
    cvtest::writeFile(path, "0123456789");
    ZtPtr<FileStream> stream = FileStream::create(wide(path).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                                  ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    stream->seek(8, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    ztStreamWriteAll(stream.get(), "ab", 2);  // buffered; must not land beyond the new end
    EXPECT_TRUE(stream->setSize(4));
    EXPECT_EQ(stream->tell(), 4);
    stream->close();
    EXPECT_EQ(cvtest::readFile(path), "0123");
}

TEST_F(FileStreamTest, TemporaryFileVanishesOnCloseButNotThroughItsClone) {
    ZtPtr<FileStream> temp =
        FileStream::createTemp(wide(tmp.path()).c_str(), nullptr, ZT_FILE_DELETE_ON_CLOSE);
    std::string name = temp->getPath().toFileSystem();
    EXPECT_EQ(name.rfind(tmp.path() + "/Zt", 0), 0u) << name;
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ztStreamWriteAll(temp.get(), "spill", 5);
    temp->flush();
    ZtPtr<ZtStream> copy = temp->clone();
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->tell(), 5);
    copy->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    EXPECT_EQ(cvtest::readAll(copy.get(), 7), "spill");
    copy->close();
    EXPECT_TRUE(cvtest::fileExists(name));
    temp->close();
    EXPECT_FALSE(cvtest::fileExists(name));
}

TEST_F(FileStreamTest, AnswersItsInterfacesAndDescribesHardLinks) {
    std::string path = tmp.file("linked");
    cvtest::writeFile(path, "abc");
    ASSERT_EQ(::link(path.c_str(), tmp.file("second").c_str()), 0);
    ZtPtr<FileStream> stream = FileStream::create(wide(path).c_str(), ZT_ACCESS_READ, 0,
                                                  ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    EXPECT_EQ(stream->getInterface(ZT_IID_STREAM), static_cast<ZtStream*>(stream.get()));
    EXPECT_EQ(stream->getInterface(ZT_CID_FILE_STREAM), static_cast<ZtStream*>(stream.get()));
    auto* extra = static_cast<ZtExtraStat*>(stream->getInterface(ZT_IID_EXTRA_STAT));
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(stream->getInterface(ZT_IID_FILE_SYSTEM), nullptr);
    ZtStat stat;
    ZtExtraStat::Info info;
    u32 caps = extra->getExtraStat(&stat, &info);
    EXPECT_EQ(caps, 0x21Au);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(info.serial, static_cast<u64>(st.st_ino));
    EXPECT_EQ(info.device, static_cast<i64>(st.st_dev));
    EXPECT_EQ(info.linkCount, 2u);
    EXPECT_EQ(stat.getSize(), 3u);
    EXPECT_EQ(stat.getName(), wide(path));
}

TEST_F(FileStreamTest, HandleWithoutNameDescribesARegularFile) {
    FILE* handle = std::tmpfile();
    ASSERT_NE(handle, nullptr);
    std::fputs("abcd", handle);
    ZtPtr<ZtStream> stream = ztCreateFileStreamFromHandle(handle, 0);
    EXPECT_EQ(stream->tell(), 4);
    ZtStat stat;
    EXPECT_EQ(stream->getStat(&stat), 0x018u);
    EXPECT_EQ(stat.getAttributes(), (0x81A4u << 16) | 0x80u);
    EXPECT_FALSE(stream->clone());
}

// A handle over a pipe is a stream that cannot seek even when the caller does not say so: readers
// then take the one-pass road instead of looking for a directory they cannot reach.
TEST_F(FileStreamTest, HandleOverAPipeCannotSeek) {
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "abcd", 4), 4);
    ::close(ends[1]);
    FILE* handle = ::fdopen(ends[0], "r");
    ASSERT_NE(handle, nullptr);
    ZtPtr<ZtStream> stream = ztCreateFileStreamFromHandle(handle, 0);
    ZtStat stat;
    EXPECT_EQ(stream->getStat(&stat), 0u);
    try {
        stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        ADD_FAILURE() << "a pipe's handle seeked";
    } catch (const ZtException& e) {
        EXPECT_EQ(e.code, ZT_E_SEEK);
    }
    char data[8] = {};
    EXPECT_EQ(stream->read(data, sizeof data), 4u);
    EXPECT_STREQ(data, "abcd");
}

// Every failure a caller can meet when writing or reading carries the mapped code and the errno.
TEST_F(FileStreamTest, SystemFailuresCarryMappedCodes) {
    // A full device: the buffered data fails when it is flushed, and again at close.
    ZtPtr<FileStream> full =
        FileStream::create(L"/dev/full", ZT_ACCESS_WRITE, 0, ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    ztStreamWriteAll(full.get(), "data", 4);
    try {
        full->flush();
        ADD_FAILURE() << "flush to /dev/full succeeded";
    } catch (const ZtFileException& e) {
        EXPECT_EQ(e.getCode(), 310u);
        EXPECT_EQ(e.getSystemError(), static_cast<u32>(ENOSPC));
    }
    ztStreamWriteAll(full.get(), "more", 4);
    try {
        full->close();
        ADD_FAILURE() << "close after a failed write succeeded";
    } catch (const ZtFileException& e) {
        EXPECT_EQ(e.getCode(), 310u);
    }
    EXPECT_FALSE(full->isOpen());

    // Reading a folder is a read error (EISDIR), never an empty file.
    ZtPtr<FileStream> folder = FileStream::create(wide(tmp.path()).c_str(), ZT_ACCESS_READ, 0,
                                                  ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    char buffer[16];
    try {
        folder->read(buffer, sizeof buffer);
        ADD_FAILURE() << "reading a folder returned data";
    } catch (const ZtFileException& e) {
        EXPECT_EQ(e.getCode(), 324u);
    }
    // Opening a folder for writing.
    EXPECT_EQ(openCode(tmp.path(), ZT_ACCESS_WRITE, ZT_OPEN_EXISTING), 324u);
    // A file under a regular file (ENOTDIR maps to the general code).
    cvtest::writeFile(tmp.file("plain"), "x");
    EXPECT_EQ(openCode(tmp.file("plain/child"), ZT_ACCESS_READ, ZT_OPEN_EXISTING), 300u);
    // A name longer than a component may be.
    EXPECT_EQ(openCode(tmp.file(std::string(300, 'n')), ZT_ACCESS_WRITE, ZT_CREATE_NEW), 300u);
    // A link loop.
    ASSERT_EQ(::symlink("loop", tmp.file("loop").c_str()), 0);
    EXPECT_EQ(openCode(tmp.file("loop"), ZT_ACCESS_READ, ZT_OPEN_EXISTING), 316u);
}

TEST_F(FileStreamTest, UnreadableFileGives307) {
    std::string path = tmp.file("secret");
    cvtest::writeFile(path, "x");
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    if (::geteuid() != 0) {
        EXPECT_EQ(openCode(path, ZT_ACCESS_READ, ZT_OPEN_EXISTING), 307u);
        return;
    }
    // Root reads anything: the check runs in a child that has given up root for "nobody".
    passwd* nobody = ::getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user \"nobody\" to drop root privileges to";
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(90);
        u32 error = 0;
        ZtPtr<FileStream> stream = FileStream::create(wide(path).c_str(), ZT_ACCESS_READ, 0,
                                                      ZT_OPEN_EXISTING, &error, nullptr, 0);
        ::_exit(static_cast<int>(error == 307 ? 0 : error % 256 ? error % 256 : 91));
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "90: could not drop root; other values: the code got";
}

}  // namespace

namespace {

// FileStream's faster copy gives the same counters as the generic copy loop, including a count of
// 0 (nothing is read) and a target that fills up (reading goes on, the caller compares counters).
TEST_F(FileStreamTest, CopyToKeepsTheGenericCopyResults) {
    std::string path = tmp.file("source");
    cvtest::writeFile(path, cvtest::randomString(300000, 7));
    struct Case {
        u64 count;
        u32 targetSize;  // 0: no target
    } cases[] = {{0, 1000}, {10, 1000}, {1000, 1000}, {~0ull, 0}, {~0ull, 100}, {290000, 400000}};
    for (const Case& c : cases) {
        u64 results[2][2];
        for (int form = 0; form < 2; ++form) {
            ZtPtr<ZtStream> source = ztCreateFileStream(wide(path).c_str(), ZT_ACCESS_READ, 0,
                                                        ZT_OPEN_EXISTING, nullptr, nullptr, 0);
            ZtPtr<ZtStream> target =
                c.targetSize ? ztCreateMemoryStream(nullptr, c.targetSize) : nullptr;
            u64 r = 99, w = 99;
            if (form == 0) {
                source->copyTo(target.get(), c.count, &r, &w);
            } else {
                ztStreamCopyTo(source.get(), target.get(), c.count, &r, &w);
            }
            results[form][0] = r;
            results[form][1] = w;
        }
        EXPECT_EQ(results[0][0], results[1][0]) << c.count << " " << c.targetSize;
        EXPECT_EQ(results[0][1], results[1][1]) << c.count << " " << c.targetSize;
    }
}

// A copy of a regular file ends where the file ends when it is read: one that is unchanged since
// opening, one that grew (past the copy buffer too) and one that shrank all come out whole, as
// they are then, and the stream says it is at the end.
TEST_F(FileStreamTest, CopyTakesTheFileAsItIsWhenRead) {
    struct Case {
        u32 size;
        i64 change;  // bytes added (or, negative, cut) after opening
    } cases[] = {{0, 0},          {1, 0},  {4095, 0},     {4096, 0},    {70000, 0},
                 {300000, 0},     {0, 5},  {1, 1},        {1, 100000},  {4095, 2},
                 {70000, 300000}, {1, -1}, {5000, -4000}, {300000, -1}, {300000, 10}};
    for (const Case& c : cases) {
        std::string path = tmp.file("changing");
        const std::string content = cvtest::randomString(c.size, c.size + 3);
        cvtest::writeFile(path, content);
        ZtPtr<ZtStream> source = ztCreateFileStream(wide(path).c_str(), ZT_ACCESS_READ, 0,
                                                    ZT_OPEN_EXISTING, nullptr, nullptr, 0);
        std::string now = content;
        if (c.change > 0) {
            now += cvtest::randomString(static_cast<u32>(c.change), 99);
        } else {
            now.resize(static_cast<size_t>(c.size + c.change));
        }
        cvtest::writeFile(path, now);
        ZtPtr<ZtStream> target = ztCreateMemoryStream(nullptr, 700000);
        u64 read = 0, written = 0;
        source->copyTo(target.get(), ~0ull, &read, &written);
        EXPECT_EQ(read, now.size()) << c.size << " " << c.change;
        EXPECT_EQ(written, now.size()) << c.size << " " << c.change;
        EXPECT_NE(source->getStat(nullptr) & ZT_CAP_AT_END, 0u) << c.size << " " << c.change;
        std::string copied(static_cast<size_t>(read), '\0');
        target->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        if (read) ztStreamReadFully(target.get(), copied.data(), static_cast<u32>(read));
        EXPECT_TRUE(copied == now) << c.size << " " << c.change;
        // A short read at the end says so, and the next read finds nothing.
        source->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        std::string again(now.size() + 10, '\0');
        EXPECT_EQ(ztStreamReadFully(source.get(), again.data(), static_cast<u32>(again.size())),
                  now.size());
        EXPECT_NE(source->getStat(nullptr) & ZT_CAP_AT_END, 0u);
        char more[4];
        EXPECT_EQ(source->read(more, sizeof more), 0u);
    }
}

// A regular file open for reading is read through a view of its own: every mix of seeks and
// reads, small and larger than the view, gives the file's bytes at the stream's position.
TEST_F(FileStreamTest, ReadingThroughTheViewGivesTheBytesAtEveryPosition) {
    std::string path = tmp.file("view");
    std::string content;
    for (u32 i = 0; i < 300000; ++i) content += static_cast<char>((i * 131 + i / 977) & 0xFF);
    cvtest::writeFile(path, content);
    ZtPtr<FileStream> stream = FileStream::create(wide(path).c_str(), ZT_ACCESS_READ, 0,
                                                  ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    struct Step {
        i64 at;  // -1: read on from where the stream stands
        u32 length;
    } steps[] = {{0, 30},      {-1, 100}, {70000, 46}, {65530, 20}, {-1, 200000},  {10, 131072},
                 {299990, 50}, {1000, 1}, {-1, 65536}, {64, 65535}, {200000, 100}, {199990, 20}};
    std::vector<char> got;
    i64 position = 0;
    for (const Step& step : steps) {
        if (step.at >= 0) {
            EXPECT_EQ(stream->seek(step.at, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT), step.at);
            position = step.at;
        }
        got.assign(step.length, 0);
        u32 n = ztStreamReadFully(stream.get(), got.data(), step.length);
        u32 expected = static_cast<u32>(
            std::min<i64>(step.length, static_cast<i64>(content.size()) - position));
        ASSERT_EQ(n, expected) << "at " << position;
        EXPECT_EQ(std::string(got.data(), n), content.substr(static_cast<size_t>(position), n))
            << "at " << position;
        position += n;
        EXPECT_EQ(stream->tell(), position);
    }
    // A read that meets the end says so until the next seek.
    stream->seek(299990, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    char end[64];
    EXPECT_EQ(stream->read(end, 50), 10u);
    EXPECT_NE(stream->getStat(nullptr) & ZT_CAP_AT_END, 0u);
    EXPECT_EQ(stream->seek(-4, ZT_SEEK_END, ZT_SEGMENT_CURRENT), 299996);
    EXPECT_EQ(stream->getStat(nullptr) & ZT_CAP_AT_END, 0u);
    char tail[8];
    EXPECT_EQ(stream->read(tail, sizeof tail), 4u);
    EXPECT_EQ(std::string(tail, 4), content.substr(299996));
    EXPECT_EQ(stream->read(tail, sizeof tail), 0u);
}

// Going back reads the file as it is now, as reading through the standard library did: an archive
// cut short while open is found cut short.
TEST_F(FileStreamTest, ASeekBackReadsTheFileAsItIsNow) {
    std::string path = tmp.file("changing");
    cvtest::writeFile(path, std::string(1000, 'a'));
    ZtPtr<FileStream> stream = FileStream::create(wide(path).c_str(), ZT_ACCESS_READ, 0,
                                                  ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    stream->seek(900, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    char buffer[200];
    ASSERT_EQ(stream->read(buffer, 50), 50u);
    ASSERT_EQ(::truncate(path.c_str(), 100), 0);
    stream->seek(50, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    EXPECT_EQ(ztStreamReadFully(stream.get(), buffer, 200), 50u);
    EXPECT_EQ(stream->seek(0, ZT_SEEK_END, ZT_SEGMENT_CURRENT), 100);
}

// A read that fails while the view is refilled is an error, never the end of the data.
TEST_F(FileStreamTest, AReadErrorBehindTheViewIsAnError) {
    std::string path = tmp.file("failing");
    cvtest::writeFile(path, std::string(200000, 'x'));
    ZtPtr<FileStream> stream = FileStream::create(wide(path).c_str(), ZT_ACCESS_READ, 0,
                                                  ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    char buffer[100];
    ASSERT_EQ(stream->read(buffer, sizeof buffer), sizeof buffer);
    // The stream's descriptor is swapped for one that cannot be read (open for writing only), so
    // the next refill fails the way a failing device would.
    int own = -1;
    for (int fd = 3; fd < 1024 && own < 0; ++fd) {
        char link[64];
        char target[4096];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = ::readlink(link, target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) own = fd;
    }
    ASSERT_GE(own, 0);
    int writeOnly = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writeOnly, 0);
    ASSERT_EQ(::dup2(writeOnly, own), own);
    ::close(writeOnly);
    // What the view holds is still read; the read past it fails.
    EXPECT_EQ(stream->read(buffer, sizeof buffer), sizeof buffer);
    stream->seek(100000, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    EXPECT_EQ(cvtest::errorCode([&] { stream->read(buffer, sizeof buffer); }), 300u);
    std::vector<char> large(100000);
    EXPECT_EQ(cvtest::errorCode([&] { stream->read(large.data(), 100000); }), 300u);
}

// The stream extraction writes a file through: small writes gathered, large ones straight
// through, the descriptor left open at close, a full device an error at the write that meets it.
TEST_F(FileStreamTest, DescriptorWriteStreamGathersWritesAndLeavesTheDescriptor) {
    std::string path = tmp.file("out");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ZtPtr<ZtStream> stream = ztCreateDescriptorWriteStream(fd, wide(path).c_str());
    std::string expected;
    for (u32 length : {1u, 10u, 5000u, 70000u, 3u, 65536u, 2u}) {
        std::string piece(length, static_cast<char>('a' + length % 26));
        ztStreamWriteAll(stream.get(), piece.data(), length);
        expected += piece;
        EXPECT_EQ(stream->tell(), static_cast<i64>(expected.size()));
    }
    stream->close();
    EXPECT_FALSE(stream->isOpen());
    EXPECT_EQ(cvtest::errorCode([&] { stream->write("x", 1); }), ZT_E_STREAM_CLOSED);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);  // still open
    ::close(fd);
    EXPECT_EQ(cvtest::readFile(path), expected);

    int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    ZtPtr<ZtStream> toFull = ztCreateDescriptorWriteStream(full, L"/dev/full");
    ztStreamWriteAll(toFull.get(), "data", 4);
    EXPECT_EQ(cvtest::errorCode([&] { toFull->close(); }), 310u);
    ZtPtr<ZtStream> again = ztCreateDescriptorWriteStream(full, L"/dev/full");
    std::string large(100000, 'z');
    EXPECT_EQ(cvtest::errorCode([&] { again->write(large.data(), 100000); }), 310u);
    ::close(full);
}

}  // namespace

}  // namespace file_stream_test
}  // namespace
