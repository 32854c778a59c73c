// Follows the partial-length chain of arbitrary bytes read as an OpenPGP packet body.
#include <algorithm>
#include <cstring>

#include "streams/pgp_packet_framing.h"
#include "streams/segmented_stream.h"
#include "tests/support/stub_streams.h"

namespace {

// Serves the fuzz input from memory without copying it, so the bytes must outlive the stream. read
// and seek share position_, which both keep at or below size_.
class InputStream : public cvtest::StreamStub {
public:
    InputStream(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    u32 read(void* buffer, u32 length) override {
        // Since position_ never passes size_, the subtraction cannot wrap. With 10 bytes, position
        // 8 and length 5, n is 2; at the end it is 0.
        size_t n = std::min<size_t>(length, size_ - position_);
        std::memcpy(buffer, data_ + position_, n);
        position_ += n;
        return static_cast<u32>(n);
    }
    u32 write(const void*, u32) override { throw ZtException(ZT_E_NOT_WRITABLE); }
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32) override {
        // Other directions leave the position alone and just report it. An offset past the end is
        // clamped, which keeps the subtraction in read valid.
        if (direction == ZT_SEEK_BEGIN)
            position_ = std::min<size_t>(static_cast<size_t>(offset), size_);
        return static_cast<i64>(position_);
    }
    u32 getStat(ZtStat*) override { return ZT_CAP_READ | ZT_CAP_REWIND; }
    void copyTo(ZtStream* t, u64 c, u64* r, u64* w) override { ztStreamCopyTo(this, t, c, r, w); }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZtPtr<InputStream> input(new InputStream(data, size));
    try {
        unsigned char header[5];
        unsigned int first = 0;
        bool final = false;
        if (!ztGetPGPNewPacketSize(input.get(), header, 5, first, final)) return 0;
        auto body = SegmentedStream::create(input.get(), first, false);
        unsigned char buffer[4096];
        // Reads until a call returns 0, discarding the content.
        while (body->read(buffer, sizeof buffer) != 0) {
        }
        // Rewinding after the full pass makes the next read start over on a stream already used to
        // its end.
        body->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        body->read(buffer, sizeof buffer);
    } catch (const ZtException&) {
    }
    return 0;
}
