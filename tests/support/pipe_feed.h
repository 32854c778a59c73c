// PipeFeed: the read end of a real pipe that a thread fills with given bytes and then closes, as
// when an archive arrives on standard input: a stream that cannot seek, for the tests of the
// readers' one-pass roads.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <utility>

#include "fs/file_stream.h"

namespace cvtest {

// The read end of a real pipe that a thread fills with `bytes` and then closes: a stream that
// cannot seek, as when an archive arrives on standard input.
class PipeFeed {
public:
    explicit PipeFeed(std::string bytes) : bytes_(std::move(bytes)) {
        // A reader that stops early closes its end: the writer then gets EPIPE, not a signal.
        ::signal(SIGPIPE, SIG_IGN);
        int fds[2];
        if (::pipe(fds) != 0) return;
        writer_ = std::thread([fd = fds[1], this] {
            size_t done = 0;
            while (done < bytes_.size()) {
                ssize_t n = ::write(fd, bytes_.data() + done, bytes_.size() - done);
                if (n <= 0) break;
                done += static_cast<size_t>(n);
            }
            ::close(fd);
        });
        stream_ = ztCreateFileStreamFromDescriptor(fds[0], 0, 0, 0, "rb");
    }
    ~PipeFeed() {
        // A reader that stopped early must not leave the writer blocked.
        if (stream_) stream_->close();
        stream_.reset();
        if (writer_.joinable()) writer_.join();
    }
    PipeFeed(const PipeFeed&) = delete;
    PipeFeed& operator=(const PipeFeed&) = delete;

    ZtStream* stream() const { return stream_.get(); }

private:
    std::string bytes_;
    std::thread writer_;
    ZtPtr<ZtStream> stream_;
};

}  // namespace cvtest
