/*
 * Buffers a writer's output for a later release. Each write adds to size_, which seek and getStat
 * report and passOn takes as the exact count to copy. Closing only bars further writes, so passOn
 * still works afterwards.
 */
#include "archive/held_stream.h"

#include "core/zt_stat.h"
#include "streams/temp_buffer_stream.h"

namespace {
// What is held in memory before it goes to a temporary file.
constexpr u32 kHeldInMemory = 16u << 20;
}  // namespace

HeldStream::HeldStream(ZtStream* target, ZtPtr<ZtStream> held)
    : target_(target), held_(std::move(held)) {}

ZtPtr<HeldStream> HeldStream::create(ZtStream* target, const wchar_t* folder) {
    if (!target) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtStream> held = TempBufferStream::create(folder ? folder : L"", kHeldInMemory);
    return ZtPtr<HeldStream>(ztNew<HeldStream>(target, std::move(held)));
}

ZtObject* HeldStream::getInterface(u32 id) {
    return id == ZT_IID_STREAM ? static_cast<ZtStream*>(this) : nullptr;
}

u32 HeldStream::read(void*, u32) { throw ZtException(ZT_E_BAD_ARGUMENT); }

u32 HeldStream::write(const void* data, u32 length) {
    // Checked before the length, so even an empty write throws once closed; while open, length 0
    // passes with null data.
    if (!open_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (length == 0) return 0;
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u32 written = held_->write(data, length);
    if (written != length) throw ZtException(ZT_E_SHORT_WRITE);
    size_ += written;
    return written;
}

i64 HeldStream::seek(i64 offset, ZT_SEEK_DIR direction, u32) {
    // After writes of 10 and 5 bytes, the one permitted move returns 15.
    if (offset != 0 || direction != ZT_SEEK_CURRENT) throw ZtException(ZT_E_SEEK);
    return static_cast<i64>(size_);
}

u32 HeldStream::getStat(ZtStat* stat) {
    if (stat) {
        stat->setSize(size_);
        stat->setUsageMask(ZtStat::USE_SIZE);
    }
    return ZT_CAP_WRITE;
}

void HeldStream::copyTo(ZtStream*, u64, u64*, u64*) { throw ZtException(ZT_E_BAD_ARGUMENT); }

void HeldStream::passOn() {
    if (size_ != 0) {
        // Writing leaves the store positioned at its end, so copying needs a rewind first.
        if (held_->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT) != 0) throw ZtException(ZT_E_SEEK);
        u64 read = 0;
        u64 written = 0;
        held_->copyTo(target_.get(), size_, &read, &written);
        if (read != size_ || written != size_) throw ZtException(ZT_E_SHORT_WRITE);
    }
    target_->flush();
    held_->close();
    // Cleared last: when a step above throws, the count stays, though the target may already hold
    // some bytes.
    size_ = 0;
}
