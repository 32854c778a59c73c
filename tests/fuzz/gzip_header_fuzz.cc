// The GZip member header on hostile bytes: read from a seekable stream (with the trailer) and from
// one that hands out odd pieces, and the stored-name search detection runs on a file's first
// bytes. Only ZtException may leave the reader, nothing may be read outside the input, and the
// stream must be left right after the header the reader took.
#include <cstdlib>
#include <vector>

#include "api/stream_factories.h"
#include "formats/gzip/gzip_archive_item.h"
#include "streams/filtered_stream.h"

namespace {

class PieceStream : public FilteredStream {
public:
    PieceStream(ZtStream* inner, u32 piece) : FilteredStream(inner), piece_(piece) {}
    u32 read(void* buffer, u32 length) override {
        return inner()->read(buffer, length < piece_ ? length : piece_);
    }
    u32 write(const void*, u32) override { throw ZtException(ZT_E_NOT_WRITABLE); }
    // Cannot seek: the trailer is not looked for.
    u32 getStat(ZtStat* stat) override {
        return FilteredStream::getStat(stat) & ~(ZT_CAP_REWIND | ZT_CAP_RANDOM);
    }
    ZtPtr<ZtStream> clone() override { return nullptr; }

private:
    u32 piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 1 || size > (1u << 18)) return 0;
    const u8* name = nullptr;
    u32 nameLength = 0;
    if (GZipArchiveItem::findStoredName(data, static_cast<u32>(size), &name, &nameLength)) {
        if (name < data || name + nameLength > data + size) std::abort();
    }

    std::vector<u8> copy(data, data + size);
    u32 results[2] = {};
    u64 offsets[2] = {};
    for (int pass = 0; pass < 2; ++pass) {
        ZtPtr<ZtStream> memory = ztCreateMemoryStream(copy.data(), static_cast<u32>(copy.size()));
        ZtPtr<ZtStream> stream = memory;
        if (pass == 1) stream = ZtPtr<ZtStream>(ztNew<PieceStream>(memory.get(), 1 + data[0] % 7));
        ZtPtr<GZipArchiveItem> item = GZipArchiveItem::create();
        try {
            results[pass] = item->readHeader(stream.get(), 0, true);
        } catch (const ZtException&) {
            results[pass] = 1;
        }
        if (results[pass] == 0) {
            offsets[pass] = item->getDataOffset();
            if (offsets[pass] > size || static_cast<u64>(memory->tell()) != offsets[pass]) {
                std::abort();
            }
        }
    }
    if (results[0] != results[1] || offsets[0] != offsets[1]) std::abort();
    return 0;
}
