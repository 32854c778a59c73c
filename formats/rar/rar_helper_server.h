// RarHelperServer: the helper process's side of RarHelperBackend (the program cindervox-rar-reader
// runs it). It opens one archive through the UnRAR library (RarUnrarBackend) as the reader's kOpen
// record asks, answers the reader's requests with the library's answers, and hands each callback
// of the library to the reader (kAsk) and the reader's answer back to the library; it ends when
// the reader closes its end of the socket.
//
// It does not wait to be asked where the answer cannot differ: after a header it goes on at once
// with what the reader does next in every case (a listing steps over each entry; an entry that
// needs no passphrase, stays in its volume and is at most kAheadLimit bytes is extracted), and
// after each entry it reads the next header. A callback the library makes meanwhile waits until
// the reader takes it, inside the same call it would have come in had the helper waited, so the
// reader sees the same callbacks in the same order either way; the helper only does some work
// the reader might not have asked for. Records go out in batches that grow while the reader is
// busy, and the socket's buffer holds the helper back when it runs too far ahead.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "formats/rar/rar_helper_channel.h"
#include "formats/rar/rar_unrar_backend.h"

class RarHelperServer {
public:
    // The largest entry extracted before the reader asks for it.
    static constexpr u64 kAheadLimit = 64 * 1024;
    // How often, at most, the helper says it is still at work while the library decodes data.
    static constexpr int kAliveMs = 1000;

    // Serves over the socket `fd` (not owned), loading the library by `sonames` (the listed ones
    // when empty).
    RarHelperServer(int fd, std::vector<std::string> sonames);
    RarHelperServer(const RarHelperServer&) = delete;
    RarHelperServer& operator=(const RarHelperServer&) = delete;

    // Serves one archive; the process's exit status (0, or 2 when the reader broke the framing).
    int run();

private:
    static int callback(u32 message, intptr_t userData, intptr_t p1, intptr_t p2);
    int ask(u32 message, char* buffer, intptr_t p2);
    bool alive();
    void readHeader();
    void process(int operation);
    void maybeFlush();

    RarHelperChannel channel_;
    std::vector<std::string> sonames_;
    std::unique_ptr<RarUnrarHandle> handle_;
    bool listing_ = false;
    bool closing_ = false;  // the reader is gone: every callback answers "stop"
    bool broken_ = false;   // the reader sent what it may not
    u32 batch_ = 1;         // records sent at most per write, until the next wait
    u32 unsent_ = 0;
    long long lastAlive_ = 0;
    std::vector<char> comment_;
};
