/*
 * Decodes a whole item in one copyTo call, as read is refused. The two header bytes are read
 * straight from the wrapped stream, checked and unpacked into the model settings, and only then is
 * the model memory claimed and the decoder run between two counting adapters.
 */
#include "compression/ppmd_extract_stream.h"

#include "compression/ppmd_stream_adapter.h"
#include "core/zt_persist.h"

namespace {

struct ExtractSubAllocatorHolder {
    PpmdSubAllocator* allocator;
    ~ExtractSubAllocatorHolder() { StopSubAllocator(allocator); }
};

}  // namespace

ZtPtr<PPMdExtractStream> PPMdExtractStream::create(ZtStream* stream, u64 expectedSize) {
    ZtPtr<PPMdExtractStream> result(ztNew<PPMdExtractStream>(expectedSize));
    result->reset(stream, 0xFFFF, 0);
    return result;
}

ZtObject* PPMdExtractStream::getInterface(u32 id) {
    if (id == ZT_CID_PPMD_EXTRACT_STREAM) return static_cast<ZtCompressStream*>(this);
    return CompressStream::getInterface(id);
}

u32 PPMdExtractStream::read(void*, u32) { throw ZtException(ZT_E_NOT_READABLE); }

u32 PPMdExtractStream::getStat(ZtStat* stat) { return extractStat(stat); }

void PPMdExtractStream::copyTo(ZtStream* target, u64, u64* bytesRead, u64* bytesWritten) {
    if (!target) throw ZtException(ZT_E_BAD_ARGUMENT);
    MyPPMDStream input(wrapped());
    MyPPMDStream output(target);

    // The header may arrive in pieces; fewer than 2 bytes in all is damaged data, not an empty
    // item (an empty item still carries the header and the end-of-data code).
    u8 header[2];
    u32 got = ztStreamReadFully(wrapped(), header, 2);
    // The header bypassed the adapter, so its bytes are added by hand; otherwise the reported
    // input would be two bytes short.
    input.count = got;
    compressBytes_ = got;
    if (got != 2) throw ZtException(ZT_E_TRUNCATED);
    u32 value = ztGetLE16(header);
    // Bytes F7 00 read as 0x00F7: order 7 + 1 = 8, memory 15 + 1 = 16 MiB, restoration method 0.
    modelOrder_ = static_cast<u8>((value & 0x0F) + 1);
    memorySize_ = static_cast<u16>(((value >> 4) & 0xFF) + 1);
    u32 restore = value >> 12;
    if (modelOrder_ < PPMD_MIN_ORDER ||
        (restore != PPMD_RESTORE_RESTART && restore != PPMD_RESTORE_CUT_OFF))
        throw ZtException(ZT_E_BAD_DATA);

    ExtractSubAllocatorHolder holder{StartSubAllocator(memorySize_)};
    if (!holder.allocator) throw ZtException(ZT_E_OUT_OF_MEMORY);
    PPMD_RESULT result =
        DecodeFile(holder.allocator, &output, &input, modelOrder_, restore, expectedSize_);

    // The totals are stored before the result is judged, so they hold even when decoding fails;
    // the caller's pointers are filled on success alone.
    compressBytes_ = input.count;
    normalBytes_ = output.count;
    if (result == PPMD_TRUNCATED) throw ZtException(ZT_E_TRUNCATED);
    if (result != PPMD_OK) throw ZtException(ZT_E_BAD_DATA);
    if (bytesRead) *bytesRead = input.count;
    if (bytesWritten) *bytesWritten = output.count;
}
