// libFuzzer target: the OpenPGP reader's packet loop over outside bytes, binary or armoured, read
// from a seekable source (directory, then the item's data) and in one pass from a source that
// cannot seek. Input: one selector octet (bit 0 one pass, bit 1 a passphrase is answered, bit 2
// data without an integrity check is allowed, bit 3 own names are kept), then the message. A
// literal named as a Tar archive is read through the Tar reader. Checks: nothing crashes, reads
// outside its buffers or grows without bound; failures are exceptions.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "api/stream_factories.h"
#include "api/zt_archive_context.h"
#include "api/zt_archive_options.h"
#include "api/zt_password_listener.h"
#include "openpgp/pgp_extract_archive.h"
#include "streams/sink_stream.h"

namespace {

class FixedListener : public ZtObjectImpl<ZtPasswordListener> {
public:
    ZtObject* getInterface(u32) override { return nullptr; }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32, u32, u32, ZtBuffer& passphrase,
                       ZtPtr<ZtCertificateStore>*) override {
        if (!answer) return 1;
        passphrase.assign("sk-pw", 5);
        return 0;
    }
    bool answer = false;
};

// Takes everything, up to a bound: a decompression bomb stops there.
class BoundedSink : public SinkStream {
protected:
    u32 take(const void*, u32 length) override {
        if (taken() + length > (u64{64} << 20)) throw ZtException(ZT_E_SHORT_WRITE);
        return length;
    }
};

// A stream that cannot seek over the input.
class Forward : public ZtObjectImpl<ZtStream> {
public:
    Forward(const u8* data, size_t size) : data_(data), size_(size) {}
    ZtObject* getInterface(u32 id) override { return id == ZT_IID_STREAM ? this : nullptr; }
    u32 read(void* buffer, u32 length) override {
        const size_t n = std::min<size_t>(length, size_ - pos_);
        if (n) std::memcpy(buffer, data_ + pos_, n);
        pos_ += n;
        return static_cast<u32>(n);
    }
    u32 write(const void*, u32) override { return 0; }
    void flush() override {}
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32) override {
        if (offset == 0 && direction == ZT_SEEK_CURRENT) return static_cast<i64>(pos_);
        throw ZtException(ZT_E_SEEK);
    }
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override {}
    bool setSize(u64) override { return false; }
    u32 getStat(ZtStat*) override { return 0x202; }
    bool reserve(u32, u32) override { return false; }
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override {
        u8 block[4096];
        u64 read = 0, written = 0;
        while (read < count) {
            const u32 n =
                this->read(block, static_cast<u32>(std::min<u64>(sizeof block, count - read)));
            if (n == 0) break;
            read += n;
            if (target) written += target->write(block, n);
        }
        if (bytesRead) *bytesRead = read;
        if (bytesWritten) *bytesWritten = written;
    }

private:
    const u8* data_;
    size_t size_;
    size_t pos_ = 0;
};

// The session's services make the Tar reader inside a message.
struct World {
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<FixedListener> listener{ztNew<FixedListener>()};
};

World& world() {
    static World w;
    return w;
}

u32 takeItem(ZtArchiveContext*, ZtArchiveItem*, u32 step, ZtPtr<ZtStream>& target, u32,
             void* user) {
    if (step == ZT_EXTRACT_STEP_DATA) target = ZtPtr<ZtStream>(static_cast<ZtStream*>(user));
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 0x40000) return 0;
    World& w = world();
    const u8 selector = data[0];
    ++data;
    --size;
    w.listener->answer = (selector & 2) != 0;
    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(w.session.get());
    ctx->setPasswordListener(w.listener.get());
    ZtPtr<PGPExtractArchive> reader = PGPExtractArchive::create();
    ZtPtr<BoundedSink> sink(ztNew<BoundedSink>());
    try {
        reader->initialize(w.session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->getArchiveOptions()->setFlags(((selector & 4) ? ZT_AOPT_PGP_NO_INTEGRITY : 0) |
                                              ((selector & 8) ? ZT_AOPT_EXTRACT_PROFILE : 0));
        ZtPtr<ZtStream> stream;
        if (selector & 1) {
            stream = ZtPtr<ZtStream>(ztNew<Forward>(data, size));
        } else {
            if (size == 0) return 0;
            stream = ztCreateMemoryStream(nullptr, static_cast<u32>(size));
            stream->write(data, static_cast<u32>(size));
            stream->seek(0, ZT_SEEK_BEGIN, 0);
        }
        if (!reader->initializeStream(stream.get())) return 0;
        if (selector & 1) {
            reader->extractArchive(ctx.get(), &takeItem, sink.get(), 0);
        } else {
            reader->loadDirectory(ctx.get());
            reader->getKeyRing();
            ZtArchiveItem* item = reader->messageItem();
            ZtPtr<ZtStream> itemData = reader->extractStream(ctx.get(), item, 0);
            if (itemData) reader->extractVerify(ctx.get(), item, itemData.get(), sink.get());
        }
    } catch (const ZtException&) {
    }
    return 0;
}
