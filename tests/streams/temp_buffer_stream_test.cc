/*
 * Exercises a stream that keeps written data in memory up to a limit and moves it to a nameless
 * file in a chosen folder when a write would pass that limit. Because such a file has no folder
 * entry, the tests detect it by comparing snapshots of /proc/self/fd, which ties them to Linux.
 * The first snapshot must be taken before the stream spills, and nothing else may open a
 * descriptor in between. Other tests cover positions and contents across the spill, reuse after
 * close, and what remains when a process dies.
 */
#include "streams/temp_buffer_stream.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "core/zt_stat.h"
#include "support/chunked_stream.h"
#include "support/test_support.h"

namespace {
namespace temp_buffer_stream_test {
namespace {

using cvtest::errorCode;

ZtString wide(const std::string& path) { return ZtString(path.c_str(), ZT_ALL, 0); }

// Leaves out the two dot entries, so an empty folder gives an empty set.
std::set<std::string> entriesOf(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") names.insert(name);
        }
        closedir(dir);
    }
    return names;
}

std::set<int> openDescriptors() {
    std::set<int> fds;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return fds;
    while (dirent* e = readdir(dir)) {
        // atoi would turn "." and ".." into 0, which would pass for standard input.
        if (e->d_name[0] == '.') continue;
        int fd = std::atoi(e->d_name);
        if (fd != dirfd(dir)) fds.insert(fd);  // not the listing's own descriptor
    }
    closedir(dir);
    return fds;
}

// The descriptors in `after` that are not in `before`.
std::vector<int> newDescriptors(const std::set<int>& before, const std::set<int>& after) {
    std::vector<int> fresh;
    for (int fd : after) {
        if (!before.count(fd)) fresh.push_back(fd);
    }
    return fresh;
}

// Fixture whose streams spill into the test's own temporary folder, where a leftover file would
// show up in entriesOf.
class TempBufferStreamTest : public cvtest::TempDirTest {
protected:
    ZtPtr<ZtStream> make(u32 limit) {
        // The temporary ZtString lives until the end of this full expression, so its pointer is
        // valid during create but not afterwards.
        return TempBufferStream::create(wide(tmp.path()).c_str(), limit);
    }
    // The cast is unchecked: pass only streams that came from TempBufferStream::create.
    static bool spilled(ZtStream* s) { return static_cast<TempBufferStream*>(s)->isSpilled(); }
    const std::string data = cvtest::randomString(200, 5);
};

TEST_F(TempBufferStreamTest, DataThatFitsStaysInMemory) {
    const std::set<int> before = openDescriptors();
    ZtPtr<ZtStream> s = make(100);
    // A new stream counts as not open until something is written.
    EXPECT_FALSE(s->isOpen());
    EXPECT_EQ(s->write(data.data(), 60), 60u);
    // 60 + 40 = 100 equals the limit exactly, and that still fits. Only a write that goes beyond
    // it spills.
    EXPECT_EQ(s->write(data.data() + 60, 40), 40u);
    EXPECT_FALSE(spilled(s.get()));
    EXPECT_TRUE(s->isOpen());
    ZtStat stat;
    EXPECT_EQ(s->getStat(&stat), 0u);
    EXPECT_EQ(stat.getSize(), 100u);
    EXPECT_EQ(s->seek(0, ZT_SEEK_BEGIN, 0), 0);
    std::vector<char> out(1000);
    EXPECT_EQ(s->read(out.data(), 1000), 100u);
    EXPECT_EQ(std::string(out.data(), 100), data.substr(0, 100));
    EXPECT_EQ(s->read(out.data(), 1000), 0u);
    EXPECT_EQ(s->getInterface(ZT_CID_FILE_STREAM), nullptr);
    EXPECT_TRUE(newDescriptors(before, openDescriptors()).empty());  // no file was made
}

// A limit and the sizes of successive writes that together pass it.
struct SpillCase {
    u32 limit;
    std::vector<u32> writes;
};

TEST_F(TempBufferStreamTest, SpillKeepsEverythingInOrder) {
    // The cases cover a spill by the second write (60 + 50 = 110), by the very first byte, by one
    // byte after an exact fit with more appended to the file, by a single large write with nothing
    // held, and after several small writes (64, then 65). The longest run, 10 + 1 + 100 = 111
    // bytes, stays within the 200 bytes of data.
    const std::vector<SpillCase> cases = {
        {100, {60, 50}}, {0, {1, 9}}, {10, {10, 1, 100}}, {100, {101}}, {64, {1, 1, 1, 61, 1}},
    };
    for (const auto& c : cases) {
        ZtPtr<ZtStream> s = make(c.limit);
        // Serves both as the offset of the next piece in data and as the total expected
        // afterwards.
        size_t at = 0;
        for (u32 n : c.writes) {
            ASSERT_EQ(s->write(data.data() + at, n), n);
            at += n;
        }
        EXPECT_TRUE(spilled(s.get()));
        ZtStat stat;
        EXPECT_EQ(s->getStat(&stat), 0u);  // no capability is claimed, spilled or not
        EXPECT_EQ(stat.getSize(), at);
        EXPECT_EQ(s->tell(), static_cast<i64>(at));
        EXPECT_EQ(s->seek(0, ZT_SEEK_BEGIN, 0), 0);
        EXPECT_EQ(cvtest::readAll(s.get(), 7), data.substr(0, at)) << c.limit;
    }
}

TEST_F(TempBufferStreamTest, SpillAfterSeekingBackKeepsTheHeldBytes) {
    ZtPtr<ZtStream> s = make(10);
    s->write("0123456789", 10);
    EXPECT_EQ(s->seek(4, ZT_SEEK_BEGIN, 0), 4);
    // What counts is the position plus the length, not the size held plus the length. Bytes 0 to 3
    // must reach the file and 4 to 9 are overwritten.
    EXPECT_EQ(s->write("abcdefg", 7), 7u);  // 4 + 7 passes the limit
    ASSERT_TRUE(spilled(s.get()));
    EXPECT_EQ(s->tell(), 11);
    s->seek(0, ZT_SEEK_BEGIN, 0);
    EXPECT_EQ(cvtest::readAll(s.get(), 64), "0123abcdefg");

    // The same, but the position comes from a read and not a seek: 3 + 8 = 11 passes the limit of
    // 10.
    ZtPtr<ZtStream> t = make(10);
    t->write("0123456789", 10);
    t->seek(0, ZT_SEEK_BEGIN, 0);
    char head[3];
    t->read(head, 3);
    t->write("ABCDEFGH", 8);
    t->seek(0, ZT_SEEK_BEGIN, 0);
    EXPECT_EQ(cvtest::readAll(t.get(), 64), "012ABCDEFGH");
}

// One seek, with the direction as a plain number so that the table can hold 7, which must be
// rejected. The results show 0 counting from the beginning, 1 from the current position and 2 from
// the end.
struct SeekCase {
    i64 offset;
    u32 direction;
    i64 expected;  // -1: 206
};

TEST_F(TempBufferStreamTest, MemorySeeksStayWithinTheHeldData) {
    // All start at 20 with 50 bytes held. From the current position 30 reaches the end and is
    // allowed, while 40 would give 60 and fails. Counted from the beginning, a target past the end
    // is instead clamped, so 1000 gives 50. 20 + INT64_MAX does not fit in 64 bits, so the range
    // check must not depend on a wrapped sum.
    const std::vector<SeekCase> cases = {
        {40, 1, -1},  {-60, 2, -1},       {-10, 2, 40},       {0, 2, 50},         {1000, 0, 50},
        {-1, 0, -1},  {1, 2, -1},         {0, 7, -1},         {-20, 1, 0},        {30, 1, 50},
        {-21, 1, -1}, {INT64_MIN, 1, -1}, {INT64_MAX, 1, -1}, {INT64_MIN, 2, -1}, {7, 0, 7},
    };
    ZtPtr<ZtStream> s = make(100);
    s->write(data.data(), 50);
    for (const auto& c : cases) {
        s->seek(20, ZT_SEEK_BEGIN, 0);
        if (c.expected < 0) {
            EXPECT_EQ(
                errorCode([&] { s->seek(c.offset, static_cast<ZT_SEEK_DIR>(c.direction), 0); }),
                206u)
                << c.offset << " from " << c.direction;
            // A refused seek must leave the position alone.
            EXPECT_EQ(s->tell(), 20);
        } else {
            EXPECT_EQ(s->seek(c.offset, static_cast<ZT_SEEK_DIR>(c.direction), 0), c.expected)
                << c.offset << " from " << c.direction;
        }
    }
}

TEST_F(TempBufferStreamTest, CloseEmptiesForReuseAndKeepsTheFile) {
    const std::set<int> before = openDescriptors();
    {
        // The inner scope destroys the stream before the last descriptor check below.
        ZtPtr<ZtStream> s = make(8);
        s->write(data.data(), 20);
        ASSERT_EQ(newDescriptors(before, openDescriptors()).size(), 1u);
        // Close is a reset here: the stream stays open, empty and at position 0, and goes back to
        // holding data in memory.
        s->close();
        EXPECT_FALSE(spilled(s.get()));
        EXPECT_TRUE(s->isOpen());
        EXPECT_EQ(s->tell(), 0);
        char out[4];
        EXPECT_EQ(s->read(out, 4), 0u);
        EXPECT_EQ(newDescriptors(before, openDescriptors()).size(), 1u);  // kept, empty

        // Reused: small data in memory again, then the same file for a second spill.
        s->write("abc", 3);
        EXPECT_FALSE(spilled(s.get()));
        // 3 + 30 = 33 passes the limit of 8 again. The count of new descriptors staying at one
        // shows that the kept file is used a second time.
        s->write(data.data(), 30);
        EXPECT_TRUE(spilled(s.get()));
        EXPECT_EQ(newDescriptors(before, openDescriptors()).size(), 1u);
        s->seek(0, ZT_SEEK_BEGIN, 0);
        EXPECT_EQ(cvtest::readAll(s.get(), 5), "abc" + data.substr(0, 30));
        ZtStat stat;
        s->getStat(&stat);
        EXPECT_EQ(stat.getSize(), 33u);
    }
    EXPECT_TRUE(newDescriptors(before, openDescriptors()).empty());  // closed at destruction
}

TEST_F(TempBufferStreamTest, SpillFileIsPrivateAndNameless) {
    const std::set<int> before = openDescriptors();
    ZtPtr<ZtStream> s = make(4);
    EXPECT_EQ(s->getInterface(ZT_CID_FILE_STREAM), nullptr);
    s->write(data.data(), 50);
    s->seek(0, ZT_SEEK_BEGIN, 0);  // moves the data out of the handle's buffer
    EXPECT_NE(s->getInterface(ZT_CID_FILE_STREAM), nullptr);  // the spill file answers
    std::vector<int> fresh = newDescriptors(before, openDescriptors());
    // Exactly one new descriptor is what makes fresh[0] the spill file.
    ASSERT_EQ(fresh.size(), 1u);
    const std::string link = "/proc/self/fd/" + std::to_string(fresh[0]);
    struct stat st;
    // Following the link under /proc reaches the open file itself, which works without a name. The
    // size checked below relies on the earlier seek, as bytes still in a buffer would not be
    // counted.
    ASSERT_EQ(stat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u);  // no name in any folder, even while in use
    EXPECT_EQ(st.st_size, 50);
    char target[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    ASSERT_GT(n, 0);
    // rfind with position 0 tests for a prefix. The link text still names the folder in which the
    // file was made.
    EXPECT_EQ(std::string(target, n).rfind(tmp.path() + "/", 0), 0u) << std::string(target, n);
    EXPECT_TRUE(entriesOf(tmp.path()).empty());
}

TEST_F(TempBufferStreamTest, NothingIsLeftBehindWhenTheProcessEnds) {
    // One child ends normally without destroying its stream, one is killed while spilled.
    for (bool kill : {false, true}) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ZtPtr<ZtStream> s = make(4);
            s->write(data.data(), 100);
            s->addRef();  // never destroyed
            if (kill) raise(SIGKILL);
            // _exit skips destructors and the fixture's clean-up, which must not run in the child
            // while the parent uses the folder. The status tells the parent whether the spill took
            // place.
            _exit(spilled(s.get()) ? 0 : 1);
        }
        int status = 0;
        // Waiting first ensures that the child has ended before the folder is listed.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        if (kill) {
            EXPECT_TRUE(WIFSIGNALED(status));
        } else {
            EXPECT_EQ(WEXITSTATUS(status), 0);
        }
        EXPECT_TRUE(entriesOf(tmp.path()).empty());
    }
    {
        ZtPtr<ZtStream> s = make(4);
        s->write(data.data(), 100);
        s->close();
    }
    EXPECT_TRUE(entriesOf(tmp.path()).empty());
}

TEST_F(TempBufferStreamTest, EmptyFolderMeansTmpdir) {
    cvtest::ScopedEnv tmpdir("TMPDIR", tmp.path());
    const std::set<int> before = openDescriptors();
    ZtPtr<ZtStream> s = TempBufferStream::create(L"", 0);
    // With a limit of 0 this one byte spills at once, so the file is made while TMPDIR still
    // points to the test's folder.
    s->write("x", 1);
    std::vector<int> fresh = newDescriptors(before, openDescriptors());
    tmpdir.restore();
    ASSERT_EQ(fresh.size(), 1u);
    char target[4096];
    ssize_t n =
        readlink(("/proc/self/fd/" + std::to_string(fresh[0])).c_str(), target, sizeof target - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(target, n).rfind(tmp.path() + "/", 0), 0u);
}

TEST_F(TempBufferStreamTest, MissingFolderFailsTheSpillingWrite) {
    // Creation succeeds with a missing folder, and so does a write that fits. The error comes only
    // when a file is needed, at 3 + 5 = 8 bytes against a limit of 4.
    ZtPtr<ZtStream> s = TempBufferStream::create(wide(tmp.file("missing")).c_str(), 4);
    EXPECT_EQ(s->write("abc", 3), 3u);
    try {
        s->write("defgh", 5);
        ADD_FAILURE() << "no exception";
    } catch (const ZtFileException& e) {
        EXPECT_EQ(e.code, 302u);
        // The exception names the folder, not a file inside it.
        EXPECT_EQ(e.getFileName().toUtf8(), tmp.file("missing"));
    }
}

TEST_F(TempBufferStreamTest, SizeCannotBeSetAndArgumentsAreChecked) {
    // A null folder is an error, unlike the empty one, which selects TMPDIR.
    EXPECT_EQ(errorCode([] { TempBufferStream::create(nullptr, 10); }), 104u);
    ZtPtr<ZtStream> s = make(100);
    s->write("abcdef", 6);
    EXPECT_FALSE(s->setSize(10));
    EXPECT_FALSE(s->reserve(10, 1));
    EXPECT_EQ(s->tell(), 6);
    EXPECT_EQ(s->write("", 0), 0u);
    EXPECT_EQ(errorCode([&] { s->write(nullptr, 1); }), 104u);
    EXPECT_EQ(errorCode([&] { s->read(nullptr, 1); }), 104u);
    EXPECT_EQ(s->getSegment(), 0u);
    EXPECT_EQ(s->getSegmentCount(), 1u);
    EXPECT_FALSE(s->clone());
    EXPECT_EQ(s->getInterface(ZT_IID_STREAM), static_cast<ZtObject*>(s.get()));
    EXPECT_EQ(s->getInterface(ZT_CID_MEMORY_STREAM), nullptr);
    // copyTo starts at the current position, so without this rewind from 6 there would be nothing
    // to copy. The huge count means up to the end.
    s->seek(0, ZT_SEEK_BEGIN, 0);
    ZtPtr<cvtest::ChunkedStream> target = cvtest::ChunkedStream::create("");
    u64 r = 0, w = 0;
    s->copyTo(target.get(), ~0ull, &r, &w);
    EXPECT_EQ(target->data(), "abcdef");
}

}  // namespace

}  // namespace temp_buffer_stream_test
}  // namespace
