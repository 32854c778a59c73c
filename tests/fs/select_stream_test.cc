/*
 * Exercises the streams that wrap raw descriptors: the select, block and plain file kinds. Most
 * tests put a stream on one end of a pipe, socket pair or FIFO and drive the other end directly or
 * through a second stream, then check bytes, positions and error codes. A stream made without the
 * borrowed flag takes over its descriptor, so pipe ends are released from their holder first.
 * Where the two ends would wait for each other, one side runs on its own thread and is joined
 * before the results are checked.
 */
#include "fs/select_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "core/zt_exception.h"
#include "fs/file_stream.h"
#include "tests/support/test_support.h"

namespace {

// Asks the kernel how many bytes lie unread in the pipe, without consuming them. If the ioctl
// fails, n keeps its -1, which no expected count matches.
int pending(int fd) {
    int n = -1;
    ::ioctl(fd, FIONREAD, &n);
    return n;
}

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe(fds), 0); }
    ~Pipe() {
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    }
    // Gives up ownership of one end, 0 for reading or 1 for writing. The slot becomes -1 so that
    // the destructor does not close a number that its new owner closes, or that the system has
    // since reused.
    int release(int i) {
        int fd = fds[i];
        fds[i] = -1;
        return fd;
    }
    int fds[2] = {-1, -1};
};

TEST(SelectStreamTest, ReadAheadServesSmallReadsFromOneSystemRead) {
    Pipe pipe;
    std::string data = cvtest::randomString(100, 1);
    ASSERT_EQ(::write(pipe.fds[1], data.data(), data.size()), 100);
    ZtPtr<ZtStream> stream = ztCreateFileStreamFromDescriptor(
        pipe.fds[0], ZT_DESCRIPTOR_SELECT | ZT_DESCRIPTOR_READ_AHEAD | ZT_FILE_BORROWED_HANDLE, 0,
        5, nullptr);
    ASSERT_NE(stream->getInterface(ZT_CID_SELECT_STREAM), nullptr);
    char buffer[10];
    ASSERT_EQ(stream->read(buffer, 10), 10u);
    EXPECT_EQ(std::string(buffer, 10), data.substr(0, 10));
    EXPECT_EQ(pending(pipe.fds[0]), 0);  // the one read took everything there was
    // The writer is still open: a second trip to the pipe would block, the buffer answers.
    ASSERT_EQ(stream->read(buffer, 10), 10u);
    EXPECT_EQ(std::string(buffer, 10), data.substr(10, 10));
    EXPECT_EQ(stream->tell(), 20);
    // Both forms of seek are refused, even though the read-ahead buffer still holds 80 bytes that
    // a short forward move could have skipped.
    EXPECT_EQ(cvtest::errorCode([&] { stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT); }), 206u);
    EXPECT_EQ(cvtest::errorCode([&] { stream->seek(1, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT); }),
              206u);
    EXPECT_EQ(cvtest::errorCode([&] { stream->setSize(0); }), 209u);
    EXPECT_EQ(cvtest::errorCode([&] { stream->reserve(1, 0); }), 209u);
    ZtStat stat;
    EXPECT_EQ(stream->getStat(&stat), 6u);
    // The upper half is the Unix mode 0x81A4, octal 100644: the pipe is reported as a regular
    // file.
    EXPECT_EQ(stat.getAttributes(), (0x81A4u << 16) | 0x80u);
    // The rest arrives, then the end of the data.
    ::close(pipe.release(1));
    std::string rest(100, '\0');
    // Of the 100 bytes sent, 20 were read above, so a request for 100 comes back short with 80.
    // The next read returns 0 instead of waiting because the write end is closed.
    EXPECT_EQ(stream->read(rest.data(), 100), 80u);
    EXPECT_EQ(rest.substr(0, 80), data.substr(20));
    EXPECT_EQ(stream->read(buffer, 10), 0u);
    stream->close();
    EXPECT_FALSE(stream->isOpen());
    EXPECT_EQ(cvtest::errorCode([&] { stream->read(buffer, 1); }), 201u);
    EXPECT_EQ(cvtest::errorCode([&] { stream->write(buffer, 1); }), 201u);
    EXPECT_GE(::fcntl(pipe.fds[0], F_GETFD), 0);  // borrowed: still open
}

TEST(SelectStreamTest, SilentSocketPeerExpiresTheWait) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ZtPtr<ZtStream> stream = ztCreateFileStreamFromDescriptor(
        pair[0], ZT_DESCRIPTOR_SELECT | ZT_DESCRIPTOR_SOCKET, 0, 1, nullptr);
    char buffer[4];
    try {
        // The peer stays open and sends nothing, so there is neither data nor an end of stream:
        // the read can finish only by throwing when the wait runs out.
        stream->read(buffer, sizeof buffer);
        ADD_FAILURE() << "read returned with nothing sent";
    } catch (const ZtFileException& e) {
        EXPECT_EQ(e.getCode(), 323u);
    }
    // Owned socket: closing shuts it down, so the peer sees the end.
    stream->close();
    EXPECT_EQ(::read(pair[1], buffer, sizeof buffer), 0);
    ::close(pair[1]);
}

TEST(SelectStreamTest, NonBlockingDescriptorsWaitInsteadOfFailing) {
    Pipe pipe;
    ASSERT_EQ(::fcntl(pipe.fds[0], F_SETFL, O_NONBLOCK), 0);
    ASSERT_EQ(::fcntl(pipe.fds[1], F_SETFL, O_NONBLOCK), 0);
    // Each stream owns its released end, so closing the writer really closes the last write end of
    // the pipe.
    ZtPtr<SelectStream> writer = SelectStream::create(pipe.release(1), 0, false, false, true);
    ZtPtr<SelectStream> reader = SelectStream::create(pipe.release(0), 0, false, false, true);
    // Far more than the pipe holds: the writer meets EAGAIN and waits for the reader.
    std::string data = cvtest::randomString(1 << 20, 7);
    std::thread producer([&] {
        writer->write(data.data(), static_cast<u32>(data.size()));
        writer->close();
    });
    // One byte more than is sent, 1048577 against 1048576, so the full read can finish only on
    // reaching the end of the data. That end comes from the producer's close; without it the
    // reader would go on waiting.
    std::string got(data.size() + 1, '\0');
    u32 n = ztStreamReadFully(reader.get(), got.data(), static_cast<u32>(got.size()));
    producer.join();
    EXPECT_EQ(n, data.size());
    EXPECT_TRUE(got.compare(0, data.size(), data) == 0);
}

TEST(SelectStreamTest, FifoCarriesDataBetweenTwoStreams) {
    cvtest::TempDir tmp;
    std::string fifo = tmp.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string data = cvtest::randomString(50000, 9);
    // Opening a FIFO for one direction blocks until the other direction is opened too, so the two
    // opens must be on different threads.
    std::thread producer([&] {
        int fd = ::open(fifo.c_str(), O_WRONLY);
        ZtPtr<ZtStream> out =
            ztCreateFileStreamFromDescriptor(fd, ZT_DESCRIPTOR_SELECT, 0, 0, nullptr);
        ztStreamWriteAll(out.get(), data.data(), static_cast<u32>(data.size()));
        out->close();
    });
    int fd = ::open(fifo.c_str(), O_RDONLY);
    ZtPtr<ZtStream> in = ztCreateFileStreamFromDescriptor(
        fd, ZT_DESCRIPTOR_SELECT | ZT_DESCRIPTOR_READ_AHEAD, 0, 5, nullptr);
    std::string got;
    char buffer[300];
    while (u32 n = in->read(buffer, sizeof buffer)) got.append(buffer, n);
    producer.join();
    EXPECT_EQ(got, data);
    EXPECT_EQ(in->tell(), 50000);
}

TEST(BlockStreamTest, WritesWholeBlocksAndPadsTheLastOnClose) {
    Pipe pipe;
    ZtPtr<ZtStream> stream =
        ztCreateFileStreamFromDescriptor(pipe.release(1), ZT_DESCRIPTOR_BLOCK, 512, 0, nullptr);
    ASSERT_NE(stream->getInterface(ZT_CID_BLOCK_STREAM), nullptr);
    std::string data = cvtest::randomString(1000, 4);
    EXPECT_EQ(stream->write(data.data(), 1000), 1000u);
    // Of the 1000 bytes accepted, only one whole block has gone out; the other 488 are held back.
    // The position counts accepted bytes, not those written to the pipe.
    EXPECT_EQ(pending(pipe.fds[0]), 512);
    EXPECT_EQ(stream->tell(), 1000);
    stream->close();
    // Larger than the expected 1024 bytes, so surplus padding would show in the count. The close
    // fills the held 488 bytes up to 512 with 24 zeros.
    std::string got(2048, '\0');
    ssize_t n = ::read(pipe.fds[0], got.data(), got.size());
    ASSERT_EQ(n, 1024);
    EXPECT_EQ(got.substr(0, 1000), data);
    EXPECT_EQ(got.substr(1000, 24), std::string(24, '\0'));
}

TEST(BlockStreamTest, ReadsWholeBlocksAndKeepsTheRest) {
    Pipe pipe;
    std::string data = cvtest::randomString(1536, 5);
    ASSERT_EQ(::write(pipe.fds[1], data.data(), data.size()), 1536);
    ::close(pipe.release(1));
    ZtPtr<BlockStream> stream = BlockStream::create(pipe.release(0), 512, 0, true);
    std::string got(2000, '\0');
    EXPECT_EQ(stream->read(got.data(), 100), 100u);
    EXPECT_EQ(stream->tell(), 100);
    EXPECT_EQ(stream->read(got.data() + 100, 1000),
              1000u);  // 412 kept + one block + 76 of the next
    EXPECT_EQ(stream->tell(), 1100);
    // The last block has 512 - 76 = 436 bytes left, so the request for 900 ends short at the end
    // of the data.
    EXPECT_EQ(stream->read(got.data() + 1100, 900), 436u);
    EXPECT_EQ(got.substr(0, 1536), data);
    EXPECT_EQ(stream->read(got.data(), 10), 0u);
    EXPECT_EQ(cvtest::errorCode([] { BlockStream::create(0, 0, 0, false); }), 104u);
}

TEST(DescriptorStreamTest, PlainDescriptorStreamIsAnUnseekableFileStream) {
    cvtest::TempDir tmp;
    cvtest::writeFile(tmp.file("f"), "abcdef");
    int fd = ::open(tmp.file("f").c_str(), O_RDONLY);
    ZtPtr<ZtStream> stream = ztCreateFileStreamFromDescriptor(fd, 0, 0, 0, "r");
    ASSERT_NE(stream->getInterface(ZT_CID_FILE_STREAM), nullptr);
    char buffer[3];
    EXPECT_EQ(stream->read(buffer, 3), 3u);
    EXPECT_EQ(stream->tell(), 3);
    // The descriptor is a regular file, which the system itself could seek; the refusal comes from
    // the stream. The capability bits below must agree with it.
    EXPECT_EQ(cvtest::errorCode([&] { stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT); }), 206u);
    EXPECT_EQ(stream->getStat(nullptr) & (ZT_CAP_REWIND | ZT_CAP_RANDOM), 0u);
}

}  // namespace
