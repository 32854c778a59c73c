// HashStream: a pass-through stream that feeds every byte read or written to a list of hashes (at
// most one per algorithm) and can decide whether the data looks like text. Archive writers use it
// for an item's CRC-32 (and ZIP's text/binary attribute) while the data is written, readers to
// verify checksums on extraction. Without an inner stream it is a write-only hashing sink.
//
// Text detection looks at the first 8192 bytes over all calls: one byte that text does not
// contain (fixed table, see text_detection.h) decides binary, 8192 bytes without one decide text.
#pragma once

#include <vector>

#include "api/zt_content_type.h"
#include "api/zt_hash.h"
#include "api/zt_stream.h"

class ZtSession;

// Interface id 23.
class ZtHashStream : public ZtStream {
public:
    // The current value of the hash of that algorithm: a 4-byte value read as a little-endian u32,
    // a 2-byte value as a little-endian u16, anything else (or no such hash) 0.
    virtual u32 getCheckSum(u16 algorithm) = 0;
    // Null 104; nothing happens when a hash of the same algorithm is already there.
    virtual void addHash(ZtHash* hash) = 0;
    // The hash of that algorithm, made with ztCreateHash and added when missing (104 when none
    // can be made).
    virtual ZtPtr<ZtHash> createHash(u16 algorithm) = 0;
    virtual ZtPtr<ZtHash> getHash(u16 algorithm) = 0;
    // Resets every hash and starts text detection again.
    virtual void reset() = 0;
};

class HashStream final : public ZtObjectImpl<ZtHashStream> {
public:
    // Takes references to the session and the inner stream (both may be null); a non-zero
    // `algorithm` makes its hash at once.
    static ZtPtr<HashStream> create(ZtSession* session, ZtStream* inner, u16 algorithm);

    HashStream(ZtSession* session, ZtStream* inner);
    ~HashStream() override;

    ZtObject* getInterface(u32 id) override;
    u32 read(void* buffer, u32 length) override;
    u32 write(const void* data, u32 length) override;
    void flush() override;
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    u32 getSegment() override;
    u32 getSegmentCount() override;
    bool isOpen() override { return static_cast<bool>(inner_); }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override;
    bool setSize(u64 size) override;
    u32 getStat(ZtStat* stat) override;
    bool reserve(u32 count, u32 flags) override;
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;

    u32 getCheckSum(u16 algorithm) override;
    void addHash(ZtHash* hash) override;
    ZtPtr<ZtHash> createHash(u16 algorithm) override;
    ZtPtr<ZtHash> getHash(u16 algorithm) override;
    void reset() override;

    // An undecided type is reported as text.
    ZT_CONTENT_TYPE getContentType() const noexcept {
        return contentType_ == ZT_CONTENT_UNDECIDED ? ZT_CONTENT_TEXT : contentType_;
    }
    // Setting ZT_CONTENT_UNDECIDED (re)starts detection, continuing the examined count.
    void setContentType(ZT_CONTENT_TYPE type) noexcept { contentType_ = type; }

private:
    static constexpr u32 kTextDecision = 8192;

    ZtStream* inner() const;
    void feed(const u8* data, u32 length);
    ZtHash* find(u16 algorithm) const;

    ZtPtr<ZtObject> session_;
    ZtSession* sessionInterface_;
    ZtPtr<ZtStream> inner_;
    std::vector<ZtPtr<ZtHash>> hashes_;
    ZT_CONTENT_TYPE contentType_ = ZT_CONTENT_BINARY;
    u32 examined_ = 0;
};

// = HashStream::create.
ZtPtr<ZtHashStream> ztCreateHashStream(ZtSession* session, ZtStream* inner, u16 algorithm);
