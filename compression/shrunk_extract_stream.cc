/*
 * Decodes Shrink data in a single library run that reads and writes through callbacks, then turns
 * the library's return code into the engine's exceptions.
 */
#include "compression/shrunk_extract_stream.h"

#include "compression/codec/codec_library.h"

ZtPtr<ShrunkExtractStream> ShrunkExtractStream::create(ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ShrunkExtractStream> result(ztNew<ShrunkExtractStream>());
    result->reset(stream, 0xFFFF, 0);
    return result;
}

void ShrunkExtractStream::copyTo(ZtStream* target, u64, u64* bytesRead, u64* bytesWritten) {
    beginCopy(target);
    u32 size = ztGetBufferSize(0x8001);
    if (work_.getLength() != size) work_.allocate(size, false);
    i32 rc = ztunshrink(readCallback, writeCallback, work_.getData(), this);
    // An error kept by a callback goes first: the return code only reflects how the library
    // reacted to it, and would hide the real cause.
    callbackError_.throwIfSet();
    switch (rc) {
        case 0: break;
        case 3:
        case 5:
        case 6: throw ZtException(ZT_E_BAD_DATA);
        case 7: throw ZtException(ZT_E_TRUNCATED);
        default: throw ZtException(ZT_E_CODEC_RUN);
    }
    reportCounts(bytesRead, bytesWritten);
}
