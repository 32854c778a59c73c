#include "formats/gzip/gzip_member_stream.h"

#include <zlib.h>

#include "core/zt_persist.h"
#include "formats/gzip/gzip_archive_item.h"
#include "streams/buffer_window_stream.h"

namespace {

// Room to step back over what the decoder read ahead of the end of the Deflate data.
constexpr u32 kMemberWindow = 0x10000;

}  // namespace

ZtPtr<GZipMemberStream> GZipMemberStream::create(ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtStream> source(stream);
    if (!(stream->getStat(nullptr) & ZT_CAP_RANDOM))
        source = ZtPtr<ZtStream>(BufferWindowStream::create(stream, kMemberWindow));
    ZtPtr<GZipMemberStream> result(ztNew<GZipMemberStream>());
    result->reset(source.get(), 0xFFFF, 0);
    return result;
}

void GZipMemberStream::algorithmStart() {
    DeflateExtractStream::algorithmStart();
    crc_ = 0;
    size_ = 0;
    checked_ = false;
    failure_ = 0;
}

u32 GZipMemberStream::read(void* buffer, u32 length) {
    for (;;) {
        if (failure_) throw ZtException(failure_);
        if (checked_ || length == 0) return 0;
        const u32 got = DeflateExtractStream::read(buffer, length);
        if (got > 0) {
            crc_ = static_cast<u32>(::crc32(crc_, static_cast<const Bytef*>(buffer), got));
            size_ += got;
            return got;
        }
        // The decoder has handed back what it read past the data: the trailer comes next.
        checked_ = true;
        u8 trailer[GZipArchiveItem::kTrailerSize];
        if (ztStreamReadFully(wrapped(), trailer, sizeof trailer) != sizeof trailer ||
            ztGetLE32(trailer) != crc_ || ztGetLE32(trailer + 4) != static_cast<u32>(size_)) {
            failure_ = ZT_E_DATA_CHECK;  // and so is every later read
            throw ZtException(failure_);
        }
        if (!nextMember()) return 0;
    }
}

bool GZipMemberStream::nextMember() {
    ZtPtr<GZipArchiveItem> header = GZipArchiveItem::create();
    const u32 code = header->readHeader(wrapped(), 0, false);
    if (code == ZT_E_DATA_CHECK) {
        failure_ = code;
        throw ZtException(failure_);
    }
    if (code != 0) return false;
    restart();
    return true;
}
