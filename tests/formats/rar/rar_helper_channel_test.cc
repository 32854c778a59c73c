// The reader's side of the channel to the RAR helper process takes only records of the form: bytes
// written into a socket pair stand for a helper that sends whatever it likes. A record's size
// counts its type byte, so a size that leaves no room for it (0) is a broken record, as is one
// past the largest record; the sizes just inside both bounds come through whole.

#include "formats/rar/rar_helper_channel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "support/test_support.h"

namespace {

// A socket pair: the channel reads one end, the test writes the other.
class RarChannelPair {
public:
    RarChannelPair() {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0) {
            reader_ = ends[0];
            writer_ = ends[1];
        }
    }
    ~RarChannelPair() {
        if (reader_ >= 0) ::close(reader_);
        closeWriter();
    }
    RarChannelPair(const RarChannelPair&) = delete;
    RarChannelPair& operator=(const RarChannelPair&) = delete;

    int reader() const noexcept { return reader_; }
    // Writes every byte of `bytes` (the channel reads meanwhile on another thread when they do
    // not fit the socket's buffer).
    bool write(const std::string& bytes) const {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t wrote = ::send(writer_, bytes.data() + at, bytes.size() - at, 0);
            if (wrote <= 0) return false;
            at += static_cast<size_t>(wrote);
        }
        return true;
    }
    void closeWriter() {
        if (writer_ >= 0) ::close(writer_);
        writer_ = -1;
    }

private:
    int reader_ = -1;
    int writer_ = -1;
};

// A record of `size` (the size field) with the type byte kAlive and `size - 1` more bytes; the
// size field alone when `size` is 0.
std::string rarRecordOfSize(u32 size) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(size >> (8 * i)));
    if (size == 0) return bytes;
    bytes.push_back(static_cast<char>(RarHelperChannel::kAlive));
    bytes.append(size - 1, 'x');
    return bytes;
}

TEST(RarHelperChannelTest, ARecordsSizeMustHoldItsTypeAndStayWithinTheLargest) {
    const u32 largest = RarHelperChannel::kMaxRecord;
    struct Case {
        const char* what;
        u32 size;
        bool taken;
    };
    const Case cases[] = {
        {"no room for the type byte", 0, false},
        {"the type byte alone", 1, true},
        {"the largest record", largest, true},
        {"one byte past the largest", largest + 1, false},
        {"the largest size field", 0xFFFFFFFFu, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RarChannelPair pair;
        ASSERT_GE(pair.reader(), 0);
        RarHelperChannel channel(pair.reader());
        // The size field, then as much of the record as there is (a bounded part for the sizes
        // past the largest: the channel must refuse them on their size alone).
        std::string bytes = rarRecordOfSize(c.taken ? c.size : std::min<u32>(c.size, 64));
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(c.size >> (8 * i));
        std::thread writer([&] {
            pair.write(bytes);
            pair.closeWriter();
        });
        const RarHelperChannel::Got got = channel.next(60 * 1000);
        writer.join();
        if (c.taken) {
            ASSERT_EQ(got, RarHelperChannel::Got::kRecord);
            EXPECT_EQ(channel.type(), RarHelperChannel::kAlive);
            // Every byte after the type is the record's: the next read meets the writer's end.
            u8 byte = 0;
            u32 rest = 0;
            while (channel.getU8(byte)) ++rest;
            EXPECT_EQ(rest, c.size - 1);
            EXPECT_EQ(channel.next(60 * 1000), RarHelperChannel::Got::kEnd);
        } else {
            EXPECT_EQ(got, RarHelperChannel::Got::kError);
        }
    }
}

}  // namespace
