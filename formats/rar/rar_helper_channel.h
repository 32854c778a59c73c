// RarHelperChannel: the records the RAR reader (RarHelperBackend) and its helper process (the
// program cindervox-rar-reader, RarHelperServer) exchange over their socket. A record is a u32
// little-endian size of what follows, a type byte and its fields: little-endian numbers, and byte
// strings as a u32 length and the bytes (wide strings as their wchar_t units). A record may carry
// one descriptor (SCM_RIGHTS), received in order with the records.
//
// The helper runs a library that may be made to misbehave by what it reads: every record the
// reader takes from it is bounded (kMaxRecord, and each field by its own limit) and checked field
// by field; a record that does not parse ends the helper's use like its death.
//
// Records written are kept until flush(), so the helper can send many headers in one write;
// every blocking wait for the other side flushes first.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "core/zt_types.h"
#include "formats/rar/rar_backend.h"

class RarHelperChannel {
public:
    enum Type : u8 {
        // The reader's requests.
        kOpen = 1,  // u32 mode, u32 comment size, wide name, bytes temporary folder
        kRead,      // read the next header
        kProcess,   // u32 operation, for the header read last
        kAnswer,    // i32 answer, bytes buffer: what the reader's callback answered
        // The helper's records.
        kOpened,     // i32 result, u32 comment size, bytes comment, bytes message
        kHeader,     // i32 code, u8 what the helper goes on to (Ahead), the header's fields
        kProcessed,  // i32 code, u8 where the data is (Data), bytes held data, u64 file size
        kAsk,        // u32 message, i64 p2, bytes buffer: a callback of the library
        kAlive,      // the library is still at work
    };
    // What the helper does after a header without being asked: nothing, or that header's
    // processFile (a listing steps over every entry; a small plain entry is extracted at once).
    enum Ahead : u8 { kAheadNone = 0, kAheadSkip = 1, kAheadExtract = 2 };
    // Where an entry's data is after kProcessed.
    enum Data : u8 { kDataNone = 0, kDataHeld = 1, kDataFile = 2 };

    // kOpened's result when the library cannot be loaded (its message says why).
    static constexpr i32 kUnavailable = -1;
    // The largest record either side accepts.
    static constexpr u32 kMaxRecord = 1u << 20;

    // Over the socket `fd`, which the channel does not own.
    explicit RarHelperChannel(int fd) noexcept : fd_(fd) {}
    ~RarHelperChannel();
    RarHelperChannel(const RarHelperChannel&) = delete;
    RarHelperChannel& operator=(const RarHelperChannel&) = delete;

    // ---- Writing --------------------------------------------------------------------------------
    void begin(Type type);
    void putU8(u8 value);
    void putU32(u32 value);
    void putU64(u64 value);
    void putBytes(const void* data, size_t size);
    void putText(const std::string& text) { putBytes(text.data(), text.size()); }
    // Bytes that are wiped from the channel's buffer once sent (a password).
    void putSecret(const void* data, size_t size);
    void putWide(const std::wstring& text);
    void putHeader(const RarHeaderData& header);
    // Ends the record; `fd` (not taken) goes with it when not -1.
    void end(int fd = -1);
    // Sends every record ended; false when the other side is gone. Wipes what was sent when it
    // held a secret.
    bool flush();
    // The bytes of the records ended and not yet sent.
    size_t pending() const noexcept { return out_.size(); }

    // ---- Reading --------------------------------------------------------------------------------
    enum class Got { kRecord, kEnd, kTimeout, kError };
    // Waits up to `timeoutMs` (negative: no limit) for the next record, after flushing what is
    // pending. kEnd: the other side closed its end; kError: it broke the framing or the socket
    // failed.
    Got next(int timeoutMs);
    Type type() const noexcept { return type_; }
    // The fields of the record read last, in order; false when the record has no such field, or
    // one over `limit` bytes.
    bool getU8(u8& value);
    bool getU32(u32& value);
    bool getU64(u64& value);
    bool getText(std::string& text, size_t limit);
    bool getWide(std::wstring& text, size_t limit);
    bool getHeader(RarHeaderData& header);
    // Whether every field of the record was read.
    bool atEnd() const noexcept { return field_ == recordEnd_; }
    // The next descriptor that came with the records, in order (the caller owns it); -1 none.
    int takeFd();
    // Overwrites what was received up to the end of the record read last (a password came
    // through it).
    void wipeReceived() noexcept;

private:
    bool fill(int timeoutMs, Got& failure);
    // The next field as a little-endian number of `bytes` bytes.
    bool getLe(u64& value, size_t bytes);
    bool sendFrom(size_t start, size_t end, int fd);

    int fd_;
    // Written: the records ended, and the descriptors that go with them (by record start).
    std::vector<u8> out_;
    size_t recordStart_ = 0;
    std::vector<std::pair<size_t, int>> outFds_;
    bool secret_ = false;
    // Read: what came in and where the record read last ends.
    std::vector<u8> in_;
    size_t inEnd_ = 0;    // the bytes received
    size_t inStart_ = 0;  // the next record's start
    size_t field_ = 0;    // the next field of the current record
    size_t recordEnd_ = 0;
    Type type_ = kAlive;
    std::deque<int> inFds_;
};
