/*
 * Copies stored bytes to an output while a decoder consumes the same bytes, so one pass both
 * copies and checks them. The decoder pulls through PassOnStream::read, which writes each piece to
 * the copy before returning it, and the decoded output runs into a hash stream for the CRC-32.
 * Once the decoder is gone, the remaining input is drained through the same pass-on stream.
 */
#include "streams/pass_on_stream.h"

#include <limits>

#include "streams/hash_stream.h"

namespace {

constexpr u64 kPassAll = std::numeric_limits<u64>::max();
constexpr u16 kPassCrc32 = 1;

}  // namespace

ZtPtr<PassOnStream> PassOnStream::create(ZtStream* inner, ZtStream* copy) {
    if (!inner || !copy) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<PassOnStream>(ztNew<PassOnStream>(inner, copy));
}

u32 PassOnStream::read(void* buffer, u32 length) {
    const u32 got = inner()->read(buffer, length);
    if (got != 0) {
        // Comes before the count, so when the copy fails passed_ leaves this piece out.
        ztStreamWriteAll(copy_.get(), buffer, got);
        passed_ += got;
    }
    return got;
}

i64 PassOnStream::seek(i64 offset, ZT_SEEK_DIR direction, u32) {
    if (offset == 0 && direction == ZT_SEEK_CURRENT) return static_cast<i64>(passed_);
    throw ZtException(ZT_E_SEEK);
}

u32 PassOnStream::getStat(ZtStat* stat) {
    if (stat) stat->setUsageMask(0);
    return ZT_CAP_READ;
}

void PassOnStream::copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) {
    ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}

ZtStoredCopy ztCopyStoredChecked(ZtStream* stored, ZtStream* copy,
                                 const std::function<ZtPtr<ZtStream>(ZtStream*)>& decode) {
    ZtPtr<PassOnStream> pass = PassOnStream::create(stored, copy);
    ZtStoredCopy result;
    {
        ZtPtr<ZtStream> decoder = decode(pass.get());
        if (!decoder) throw ZtException(ZT_E_NO_OBJECT);
        ZtPtr<HashStream> hash = HashStream::create(nullptr, nullptr, kPassCrc32);
        // The bytes the hash took: a decoder's own count of what it read may be its input's.
        u64 read = 0;
        decoder->copyTo(hash.get(), kPassAll, &read, &result.decoded);
        result.crc32 = hash->getCheckSum(kPassCrc32);
    }
    u64 read = 0;
    u64 written = 0;
    // No target is needed, as reading alone feeds the copy. If the decoder read 990 of 1000 stored
    // bytes, this passes on the last 10.
    pass->copyTo(nullptr, kPassAll, &read, &written);
    result.passed = pass->passed();
    return result;
}
