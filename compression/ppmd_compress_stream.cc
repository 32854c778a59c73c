/*
 * Compresses a whole source in one copyFrom call, as write is refused. The level and options
 * become the model order and memory size, sent as two bytes ahead of the coded data. Adapters on
 * both sides count what passes, and those counts become the totals.
 */
#include "compression/ppmd_compress_stream.h"

#include "compression/ppmd_stream_adapter.h"

namespace {

// Releases the sub-allocator however the codec call ends.
struct SubAllocatorHolder {
    PpmdSubAllocator* allocator;
    ~SubAllocatorHolder() { StopSubAllocator(allocator); }
};

}  // namespace

ZtPtr<PPMdCompressStream> PPMdCompressStream::create(ZtStream* stream, u16 level, u16 options) {
    ZtPtr<PPMdCompressStream> result(ztNew<PPMdCompressStream>());
    result->reset(stream, level, options);
    return result;
}

ZtObject* PPMdCompressStream::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_COMPRESS_STREAM_COPY_FROM: return static_cast<ZtCompressStreamCopyFrom*>(this);
        case ZT_CID_PPMD_COMPRESS_STREAM: return static_cast<ZtCompressStream*>(this);
        default: return CompressStream::getInterface(id);
    }
}

u32 PPMdCompressStream::write(const void*, u32) { throw ZtException(ZT_E_NOT_WRITABLE); }

void PPMdCompressStream::copyFrom(ZtStream* source, u64, u64* bytesRead, u64* bytesWritten) {
    if (!source) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtStream* out = wrapped();
    u32 order = level_ < 2 ? 2 : level_ > 16 ? 16 : level_;
    u32 memory = options_ == 0 ? 16 : options_ > 256 ? 256 : options_;

    MyPPMDStream input(source);
    MyPPMDStream output(out);
    // Order fills bits 0 to 3 and memory bits 4 to 11, each less one, which the clamps above
    // guarantee to fit. Order 8 with 16 MiB gives 0x00F7, written low byte first as F7 00.
    u16 header = static_cast<u16>((order - 1) | ((memory - 1) << 4));
    output.put(header & 0xFF);
    output.put(header >> 8);

    SubAllocatorHolder holder{StartSubAllocator(memory)};
    if (!holder.allocator) throw ZtException(ZT_E_OUT_OF_MEMORY);
    EncodeFile(holder.allocator, &output, &input, order, PPMD_RESTORE_RESTART);

    normalBytes_ = input.count;
    // Includes the header, since both of its bytes went through the adapter.
    compressBytes_ = output.count;
    if (bytesRead) *bytesRead = input.count;
    if (bytesWritten) *bytesWritten = output.count;
}
