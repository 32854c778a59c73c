/*
 * Checks that wiping overwrites a file's bytes before its name goes, and that it leaves everything
 * outside the given path alone. The pass patterns are checked on PassRecorder, a stream in memory;
 * whole paths are checked on real files, often through a descriptor opened beforehand, which still
 * reads the data once the name is gone. SetUp ties a WipeLog to the context, so its callbacks run
 * in the middle of a wipe and can look at the file or cancel. ztFileWipe takes both files and
 * folders; wipeFile, wipeFolder and renameToTemp are also called directly.
 */
#include "fs/file_wipe.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "engine/archive_context.h"
#include "support/fake_session.h"
#include "support/stub_streams.h"
#include "support/test_support.h"

namespace {
namespace file_wipe_test {
namespace {

std::wstring wide(const std::string& s) {
    return ZtString(s.c_str(), static_cast<u32>(s.size()), 0).toWString();
}

// lstat makes a dangling link count as existing, so a link whose target went first is not mistaken
// for a removed one.
bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// A folder that cannot be opened gives an empty set, the same as an empty folder, so an empty
// result proves something just when the folder is known to exist.
std::set<std::string> listFolder(const std::string& path) {
    std::set<std::string> names;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.insert(e->d_name);
        }
        ::closedir(dir);
    }
    return names;
}

// A stream over memory that keeps a copy of its contents at every flush (the end of each pass).
class PassRecorder : public cvtest::StreamStub {
public:
    // Starts filled with 0x5A, which differs from the fixed patterns 0x00, 0xFF and 0xF6, so bytes
    // that such a pass leaves out show up. With stuck set, write takes nothing and returns 0.
    explicit PassRecorder(size_t size, bool stuck = false) : data(size, 0x5A), stuck_(stuck) {}
    u32 write(const void* bytes, u32 length) override {
        if (stuck_) return 0;
        // Grows when written past the end, so an overrun shows as a changed size and does not
        // corrupt memory.
        if (position_ + length > data.size()) data.resize(position_ + length);
        std::memcpy(data.data() + position_, bytes, length);
        position_ += length;
        written += length;
        return length;
    }
    void flush() override { passes.push_back(data); }
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32) override {
        if (direction == ZT_SEEK_END) position_ = data.size() + offset;
        if (direction == ZT_SEEK_BEGIN) position_ = static_cast<size_t>(offset);
        return static_cast<i64>(position_);
    }

    std::vector<u8> data;
    std::vector<std::vector<u8>> passes;
    u64 written = 0;

private:
    size_t position_ = 0;
    bool stuck_;
};

// Records progress calls; runs `onProgressCall` at each onProgress and answers with its result.
class WipeLog : public ZtObjectImpl<ZtProgressListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PROGRESS_LISTENER ? this : nullptr;
    }
    u32 onProgressBegin(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase, const wchar_t*,
                        u64 total) override {
        // The letters B, P and E mark the begin, progress and end calls, followed by the phase and
        // the numbers: P7/32768/120000 is phase 7 with 32768 of 120000 done.
        calls.push_back("B" + std::to_string(phase) + "/" + std::to_string(total));
        return 0;
    }
    u32 onProgress(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase, const wchar_t*,
                   u64 done, u64 total) override {
        calls.push_back("P" + std::to_string(phase) + "/" + std::to_string(done) + "/" +
                        std::to_string(total));
        // The call is logged before the callback runs, so a cancelled step is still in the log.
        // Without a callback the answer is 0, which lets the wipe go on.
        return onProgressCall ? onProgressCall(phase, done) : 0;
    }
    u32 onProgressEnd(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase, const wchar_t*,
                      u32 result) override {
        calls.push_back("E" + std::to_string(phase) + "/" + std::to_string(result));
        if (onEnd) onEnd(phase);
        return 0;
    }
    std::function<u32(u32, u64)> onProgressCall;
    std::function<void(u32)> onEnd;
    std::vector<std::string> calls;
};

class FileWipeTest : public cvtest::TempDirTest {
protected:
    // The fixture keeps its own pointer to the listener, so a test can set callbacks before the
    // wipe and read the calls after it.
    void SetUp() override {
        context = ArchiveContext::create(cvtest::fakeSession().get());
        log = ZtPtr<WipeLog>(ztNew<WipeLog>());
        context->addProgressListener(log.get());
    }
    // Reads `count` bytes at `offset` through a descriptor opened before the wipe.
    static std::vector<u8> readAt(int fd, size_t offset, size_t count) {
        std::vector<u8> out(count);
        ssize_t n = ::pread(fd, out.data(), count, static_cast<off_t>(offset));
        out.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return out;
    }
    static bool allBytes(const std::vector<u8>& bytes, u8 value) {
        for (u8 b : bytes) {
            if (b != value) return false;
        }
        // Empty input counts as false; otherwise a read that failed would pass as a fully
        // overwritten file.
        return !bytes.empty();
    }

    ZtPtr<ArchiveContext> context;
    ZtPtr<WipeLog> log;
};

// ---- Passes -------------------------------------------------------------------------------------

TEST_F(FileWipeTest, SevenPassesOnThreeBytes) {
    ZtPtr<PassRecorder> stream(ztNew<PassRecorder>(3));
    EXPECT_TRUE(
        ztFileWipeStream(nullptr, nullptr, nullptr, L"x", stream.get(), ZT_FILE_WIPE_SEVEN));
    EXPECT_EQ(stream->written, 21u);
    const u8 expected[] = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xF6};
    ASSERT_EQ(stream->passes.size(), 7u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(stream->passes[i], std::vector<u8>(3, expected[i])) << i;
}

TEST_F(FileWipeTest, ThreeAndOnePassModes) {
    // 70000 bytes take three chunks per pass, ending at 32768, 65536 and 70000, so the random
    // value of the last pass must stay the same across chunk borders.
    ZtPtr<PassRecorder> three(ztNew<PassRecorder>(70000));
    EXPECT_TRUE(ztFileWipeStream(nullptr, nullptr, nullptr, L"x", three.get(), ZT_FILE_WIPE_THREE));
    ASSERT_EQ(three->passes.size(), 3u);
    EXPECT_TRUE(allBytes(three->passes[0], 0x00));
    EXPECT_TRUE(allBytes(three->passes[1], 0xFF));
    EXPECT_TRUE(allBytes(three->passes[2], three->passes[2][0]));  // one repeated random value
    EXPECT_EQ(three->data.size(), 70000u);

    for (u32 mode : {1u, 7u}) {  // every other mode is one random pass
        ZtPtr<PassRecorder> once(ztNew<PassRecorder>(5));
        EXPECT_TRUE(ztFileWipeStream(nullptr, nullptr, nullptr, L"x", once.get(),
                                     static_cast<ZT_FILE_WIPE>(mode)));
        ASSERT_EQ(once->passes.size(), 1u);
        EXPECT_TRUE(allBytes(once->passes[0], once->passes[0][0]));
    }
    ZtPtr<PassRecorder> none(ztNew<PassRecorder>(5));
    EXPECT_TRUE(ztFileWipeStream(nullptr, nullptr, nullptr, L"x", none.get(), ZT_FILE_WIPE_DELETE));
    EXPECT_EQ(none->written, 0u);
}

TEST_F(FileWipeTest, StreamProgressAndRefusedWrites) {
    ZtPtr<PassRecorder> stream(ztNew<PassRecorder>(40000));
    ztFileWipeStream(context.get(), nullptr, nullptr, L"x", stream.get(), ZT_FILE_WIPE_THREE);
    // Progress counts bytes over the whole wipe: 3 times 40000 gives 120000. A pass has one chunk
    // of 32768 and one of 7232, so the second pass reports 40000 + 32768 = 72768 and then 80000.
    EXPECT_EQ(log->calls, (std::vector<std::string>{
                              "B7/120000", "P7/32768/120000", "P7/40000/120000", "P7/72768/120000",
                              "P7/80000/120000", "P7/112768/120000", "P7/120000/120000", "E7/0"}));
    // A stream that takes 0 bytes has to end in an error; a loop that kept retrying would not
    // finish.
    ZtPtr<PassRecorder> stuck(ztNew<PassRecorder>(10, true));
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztFileWipeStream(nullptr, nullptr, nullptr, L"x", stuck.get(), ZT_FILE_WIPE_ONCE);
              }),
              u32(ZT_E_SHORT_WRITE));
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztFileWipeStream(nullptr, nullptr, nullptr, L"x", nullptr, ZT_FILE_WIPE_ONCE);
              }),
              104u);
}

TEST_F(FileWipeTest, EveryPassLandsInTheFile) {
    const size_t size = 40000;  // two chunks per pass
    std::string path = tmp.file("secret.bin");
    cvtest::writeFile(path, std::string(size, 'S'));
    // Opened before the wipe because the file is renamed and then unlinked; the open descriptor
    // keeps the data readable without a name.
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const u8 values[] = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xF6};
    std::vector<std::string> problems;
    log->onProgressCall = [&](u32 phase, u64 done) -> u32 {
        if (phase != ZT_PROGRESS_WIPE_FILE) return 0;
        // One is subtracted because done counts finished bytes: at 40000 the result is 39999 /
        // 40000 = 0, still the first pass, and at 72768 it is 1, with 32768 bytes within that
        // pass.
        u64 pass = (done - 1) / size;  // 0-based pass of this chunk
        u64 within = done - pass * size;
        // A second descriptor sees just what has left the writer's own buffers, so a chunk must
        // have been handed to the system before its progress is reported.
        u8 head = readAt(fd, 0, 1).at(0);
        u8 tail = readAt(fd, size - 1, 1).at(0);
        if (head != values[pass]) problems.push_back("head at " + std::to_string(done));
        // After the first chunk of a pass the end still holds the previous pass.
        u8 expectedTail = within == size ? values[pass] : (pass == 0 ? 'S' : values[pass - 1]);
        if (tail != expectedTail) problems.push_back("tail at " + std::to_string(done));
        return 0;
    };
    bool endSeen = false;
    log->onEnd = [&](u32 phase) {
        if (phase != ZT_PROGRESS_WIPE_FILE) return;
        // Without this flag a missing end call would go unnoticed, as the check in the callback
        // would simply not run.
        endSeen = true;
        EXPECT_TRUE(allBytes(readAt(fd, 0, size), 0xF6));
    };
    EXPECT_TRUE(
        ztFileWipe(context.get(), nullptr, nullptr, wide(path).c_str(), ZT_FILE_WIPE_SEVEN));
    EXPECT_TRUE(endSeen);
    // The message is built just when the check fails, so front() is not called on an empty vector.
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(log->calls.size(), 16u);  // begin, two per pass, end
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(listFolder(tmp.path()).empty());  // no temporary name left either
    ::close(fd);
}

TEST_F(FileWipeTest, RandomPassesRepeatOneValue) {
    std::string path = tmp.file("r.bin");
    cvtest::writeFile(path, std::string(1000, 'S'));
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    std::vector<u8> before;
    log->onEnd = [&](u32) { before = readAt(fd, 0, 1000); };
    EXPECT_TRUE(
        ztFileWipe(context.get(), nullptr, nullptr, wide(path).c_str(), ZT_FILE_WIPE_THREE));
    EXPECT_TRUE(allBytes(before, before.at(0)));
    EXPECT_FALSE(exists(path));
    ::close(fd);
}

TEST_F(FileWipeTest, ModeZeroOnlyDeletes) {
    std::string path = tmp.file("plain.txt");
    cvtest::writeFile(path, "keep these bytes");
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(
        ztFileWipe(context.get(), nullptr, nullptr, wide(path).c_str(), ZT_FILE_WIPE_DELETE));
    EXPECT_FALSE(exists(path));
    std::vector<u8> left = readAt(fd, 0, 100);
    // The old bytes can still be read through the descriptor, which proves that nothing was
    // overwritten.
    EXPECT_EQ(std::string(left.begin(), left.end()), "keep these bytes");
    EXPECT_TRUE(log->calls.empty());
    ::close(fd);
}

TEST_F(FileWipeTest, EmptyFileHasNoProgressBetweenBeginAndEnd) {
    std::string path = tmp.file("empty");
    cvtest::writeFile(path, "");
    EXPECT_TRUE(
        ztFileWipe(context.get(), nullptr, nullptr, wide(path).c_str(), ZT_FILE_WIPE_SEVEN));
    // With no bytes there is no chunk to report, but the begin and end calls still come as a pair.
    EXPECT_EQ(log->calls, (std::vector<std::string>{"B7/0", "E7/0"}));
    EXPECT_FALSE(exists(path));
}

TEST_F(FileWipeTest, CancelStopsAfterTheFirstChunk) {
    const size_t size = 100000;
    std::string path = tmp.file("big.bin");
    cvtest::writeFile(path, std::string(size, 'S'));
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Cancels at the first progress call, when 32768 bytes of the first pass are written. The wipe
    // ends with error 4, and the bytes behind that chunk keep their old value.
    log->onProgressCall = [](u32, u64) -> u32 { return ZT_ANSWER_CANCEL; };
    EXPECT_EQ(cvtest::errorCode([&] {
                  ztFileWipe(context.get(), nullptr, nullptr, wide(path).c_str(),
                             ZT_FILE_WIPE_SEVEN);
              }),
              4u);
    EXPECT_TRUE(allBytes(readAt(fd, 0, 32768), 0x00));
    EXPECT_TRUE(allBytes(readAt(fd, 32768, size - 32768), 'S'));
    // The file stays, partly overwritten, under its temporary name.
    EXPECT_FALSE(exists(path));
    std::set<std::string> left = listFolder(tmp.path());
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.begin()->rfind("Zt", 0), 0u);
    ::close(fd);
}

// ---- What is never written ----------------------------------------------------------------------

TEST_F(FileWipeTest, LinksHardLinksAndFifosLoseOnlyTheirName) {
    std::string outsideFile = tmp.file("outside.txt");
    cvtest::writeFile(outsideFile, "outside data");
    ASSERT_EQ(::mkdir(tmp.file("work").c_str(), 0755), 0);
    std::string link = tmp.file("work/link");
    ASSERT_EQ(::symlink(outsideFile.c_str(), link.c_str()), 0);
    std::string hard = tmp.file("work/hard");
    // A second name for the same data. Overwriting through it would destroy outside.txt, so a file
    // with more than one link may lose just this name.
    ASSERT_EQ(::link(outsideFile.c_str(), hard.c_str()), 0);
    std::string fifo = tmp.file("work/fifo");
    // Opening a FIFO for writing alone blocks until a reader comes, so it has to be recognised by
    // its type before anything opens it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);

    for (const std::string& path : {link, hard, fifo}) {
        EXPECT_TRUE(
            ztFileWipe(context.get(), nullptr, nullptr, wide(path).c_str(), ZT_FILE_WIPE_SEVEN))
            << path;
        EXPECT_FALSE(exists(path)) << path;
    }
    EXPECT_EQ(cvtest::readFile(outsideFile), "outside data");
    struct stat st;
    ASSERT_EQ(::stat(outsideFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_TRUE(listFolder(tmp.file("work")).empty());
    // A P7 call would mean that a chunk was written; begin and end calls are not ruled out here.
    for (const std::string& call : log->calls) EXPECT_NE(call.rfind("P7", 0), 0u) << call;
}

TEST_F(FileWipeTest, WipeFileDirectlyOnALinkUnlinksIt) {
    std::string target = tmp.file("target.txt");
    cvtest::writeFile(target, "target");
    std::string link = tmp.file("link");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    EXPECT_TRUE(wipeFile(nullptr, nullptr, nullptr, wide(link).c_str(), ZT_FILE_WIPE_ONCE));
    EXPECT_FALSE(exists(link));
    EXPECT_EQ(cvtest::readFile(target), "target");
}

TEST_F(FileWipeTest, FolderTreeIsWipedBottomUpWithoutLeavingIt) {
    std::string outside = tmp.file("outside");
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    cvtest::writeFile(outside + "/keep.txt", "keep me");
    cvtest::writeFile(tmp.file("lonely.txt"), "lonely");
    std::string tree = tmp.file("tree");
    // Parents are listed before their children, since mkdir makes one level at a time; the empty
    // string makes the tree folder itself.
    for (const char* d : {"", "/a", "/a/b", "/empty", "/.hidden"})
        ASSERT_EQ(::mkdir((tree + d).c_str(), 0755), 0);
    for (const char* f : {"/top.txt", "/a/mid.txt", "/a/b/low.txt", "/.hidden/h.txt"})
        cvtest::writeFile(tree + f, std::string(5000, 'T'));
    ASSERT_EQ(::symlink(outside.c_str(), (tree + "/a/dirlink").c_str()), 0);
    ASSERT_EQ(::symlink((outside + "/keep.txt").c_str(), (tree + "/a/b/filelink").c_str()), 0);
    ASSERT_EQ(::link(tmp.file("lonely.txt").c_str(), (tree + "/hard").c_str()), 0);
    ASSERT_EQ(::mkfifo((tree + "/a/fifo").c_str(), 0644), 0);

    EXPECT_TRUE(
        ztFileWipe(context.get(), nullptr, nullptr, wide(tree + "/").c_str(), ZT_FILE_WIPE_THREE));
    EXPECT_FALSE(exists(tree));
    EXPECT_EQ(cvtest::readFile(outside + "/keep.txt"), "keep me");
    EXPECT_EQ(cvtest::readFile(tmp.file("lonely.txt")), "lonely");
    EXPECT_EQ(listFolder(outside), std::set<std::string>{"keep.txt"});

    // 12 entries below the folder: one begin, 12 steps and the end, besides the per-file phases.
    std::vector<std::string> folderCalls;
    for (const std::string& c : log->calls) {
        if (c.find("24/") == 1) folderCalls.push_back(c);
    }
    // The 12 entries are four folders, four regular files, two symbolic links, the hard link and
    // the FIFO. What lies behind the links is not counted.
    ASSERT_EQ(folderCalls.size(), 14u);
    EXPECT_EQ(folderCalls.front(), "B24/12");
    EXPECT_EQ(folderCalls[12], "P24/12/12");
    EXPECT_EQ(folderCalls.back(), "E24/0");
    int filePasses = 0;
    for (const std::string& c : log->calls) filePasses += c.rfind("B7/", 0) == 0;
    EXPECT_EQ(filePasses, 4);  // the four regular files with one link each
}

TEST_F(FileWipeTest, WildcardsInFolderNamesDoNotWidenTheWipe) {
    // The name holds a real asterisk. Read as a pattern it would match abc too, and y would be
    // lost.
    ASSERT_EQ(::mkdir(tmp.file("a*").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(tmp.file("abc").c_str(), 0755), 0);
    cvtest::writeFile(tmp.file("a*/x"), "x");
    cvtest::writeFile(tmp.file("abc/y"), "y");
    EXPECT_TRUE(
        ztFileWipe(nullptr, nullptr, nullptr, wide(tmp.file("a*")).c_str(), ZT_FILE_WIPE_ONCE));
    EXPECT_FALSE(exists(tmp.file("a*")));
    EXPECT_EQ(cvtest::readFile(tmp.file("abc/y")), "y");
}

TEST_F(FileWipeTest, FolderLinkIsOnlyUnlinked) {
    std::string real = tmp.file("real");
    ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
    cvtest::writeFile(real + "/f", "f");
    std::string link = tmp.file("link");
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    // With a trailing slash the system follows the link, so lstat on that path would describe the
    // folder real. The slash has to go before the type is checked, or the contents of real would
    // be wiped.
    EXPECT_TRUE(wipeFolder(nullptr, nullptr, nullptr, wide(link + "/").c_str(), ZT_FILE_WIPE_ONCE));
    EXPECT_FALSE(exists(link));
    EXPECT_EQ(cvtest::readFile(real + "/f"), "f");
    EXPECT_TRUE(
        ztFileWipe(nullptr, nullptr, nullptr, wide(real + "/f").c_str(), ZT_FILE_WIPE_ONCE));
}

TEST_F(FileWipeTest, FolderThatCannotBeRemovedGivesFalse) {
    std::string tree = tmp.file("tree");
    ASSERT_EQ(::mkdir(tree.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((tree + "/stuck").c_str(), 0755), 0);
    cvtest::writeFile(tree + "/gone.txt", "gone");
    // An immutable folder cannot be removed, even by root.
    std::string stuck = tree + "/stuck";
    if (cvtest::runShell("chattr +i '" + stuck + "' 2>/dev/null").status != 0) {
        // Root ignores permission bits, so the chmod fallback helps other users alone: without
        // write permission on tree they cannot remove its entries.
        if (::geteuid() == 0) GTEST_SKIP() << "no way to make an entry that cannot be removed";
        ASSERT_EQ(::chmod(tree.c_str(), 0555), 0);
    }
    // The result is kept and checked later, because the flag and the mode must be set back first,
    // or the temporary folder could not be cleaned up.
    bool result =
        ztFileWipe(context.get(), nullptr, nullptr, wide(tree).c_str(), ZT_FILE_WIPE_ONCE);
    cvtest::runShell("chattr -i '" + stuck + "' 2>/dev/null");
    ::chmod(tree.c_str(), 0755);
    EXPECT_FALSE(result);
    EXPECT_TRUE(exists(stuck));
    // The phase is closed even on failure, with result 5 in place of the 0 that a complete wipe
    // gives.
    EXPECT_EQ(log->calls.back(), "E24/5");
}

// ---- Names and arguments ------------------------------------------------------------------------

TEST_F(FileWipeTest, RenameToTempStaysInTheFolder) {
    std::string path = tmp.file("name.txt");
    cvtest::writeFile(path, "n");
    ZtString temp;
    ASSERT_TRUE(renameToTemp(temp, wide(path).c_str()));
    std::string t = temp.toFileSystem();
    EXPECT_EQ(t.rfind(tmp.path() + "/Zt", 0), 0u) << t;
    EXPECT_FALSE(exists(path));
    EXPECT_EQ(cvtest::readFile(t), "n");
    // A single entry shows that the file was renamed, not copied, and that no placeholder for the
    // temporary name stays behind.
    EXPECT_EQ(listFolder(tmp.path()).size(), 1u);
    // The root folder has no last name that could be replaced, so it is refused with 104, the same
    // code as a null path.
    EXPECT_EQ(cvtest::errorCode([&] { renameToTemp(temp, L"/"); }), 104u);
}

TEST_F(FileWipeTest, MissingPathsAndNullArguments) {
    // For a missing path ztFileWipe returns false, while wipeFile, called directly at the end of
    // this test, throws ZT_E_FILE_NOT_FOUND.
    EXPECT_FALSE(ztFileWipe(nullptr, nullptr, nullptr, wide(tmp.file("missing")).c_str(),
                            ZT_FILE_WIPE_ONCE));
    EXPECT_EQ(cvtest::errorCode(
                  [] { ztFileWipe(nullptr, nullptr, nullptr, nullptr, ZT_FILE_WIPE_ONCE); }),
              104u);
    EXPECT_EQ(
        cvtest::errorCode([] { wipeFile(nullptr, nullptr, nullptr, nullptr, ZT_FILE_WIPE_ONCE); }),
        104u);
    EXPECT_EQ(cvtest::errorCode(
                  [] { wipeFolder(nullptr, nullptr, nullptr, nullptr, ZT_FILE_WIPE_ONCE); }),
              104u);
    ZtString out;
    EXPECT_EQ(cvtest::errorCode([&] { renameToTemp(out, nullptr); }), 104u);
    // Opening a file that is gone is a file error.
    std::wstring missing = wide(tmp.file("missing"));
    EXPECT_EQ(cvtest::errorCode(
                  [&] { wipeFile(nullptr, nullptr, nullptr, missing.c_str(), ZT_FILE_WIPE_ONCE); }),
              u32(ZT_E_FILE_NOT_FOUND));
}

}  // namespace

}  // namespace file_wipe_test
}  // namespace
