// Archive type detection on hostile bytes, under every kind of name (which chooses the order of
// the checks): detection must never throw, never read outside its buffers (ASan watches) and read
// only a bounded amount of the data. The data is also handed out in small pieces, which must give
// the same answer as whole reads.
#include <cstdlib>
#include <vector>

#include "api/stream_factories.h"
#include "api/zt_archive_factory.h"
#include "archive/file_format.h"
#include "streams/filtered_stream.h"

namespace {

// Hands out at most `piece` bytes per read and counts the bytes read.
class PieceStream : public FilteredStream {
public:
    PieceStream(ZtStream* inner, u32 piece) : FilteredStream(inner), piece_(piece) {}
    u32 read(void* buffer, u32 length) override {
        u32 n = inner()->read(buffer, length < piece_ ? length : piece_);
        bytes += n;
        return n;
    }
    u32 write(const void*, u32) override { throw ZtException(ZT_E_NOT_WRITABLE); }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    u64 bytes = 0;

private:
    u32 piece_;
};

const wchar_t* const kNames[] = {
    nullptr,  L"x.zip", L"x.jar", L"x.uue",     L"x.xxe",        L"x.hqx", L"x.gpg",
    L"x.asc", L"x.exe", L"x.gz",  L"x.tar.gz",  L"x.tgz",        L"x.bz2", L"x.tbz2",
    L"x.tar", L"x.7z",  L"x.iso", L"x.cab",     L"x.rar",        L"x.Z",   L"x.lzh",
    L"x.arj", L"x.bin", L"noext", L"x.TAR.BZ2", L"dir.zip/file",
};
constexpr u32 kNameCount = sizeof(kNames) / sizeof(kNames[0]);

// The most detection may read: the header, the disk-image probe, the end-record search and a
// Zip64 record, the executable's mark and cabinet window; the text lines are bounded by the data.
constexpr u64 kFixedReads = 2048 + 0x9900 + 65557 + 4096 + 4 + 65536;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    const wchar_t* name = kNames[data[0] % kNameCount];
    const bool details = (data[1] & 1) != 0;
    const u32 piece = 1 + (data[1] >> 1);
    std::vector<u8> copy(data + 2, data + size);
    if (copy.empty()) copy.push_back(0);
    const u32 length = static_cast<u32>(copy.size());

    ZtPtr<ZtStream> whole = ztCreateMemoryStream(copy.data(), length);
    ZtPtr<PieceStream> counted(ztNew<PieceStream>(whole.get(), 1u << 20));
    FileFormat format;
    const ZT_ARCHIVE_TYPE type = format.getFormat(details, name, ZT_ALL, counted.get());
    // Text checks read lines up to the data's end at most once more.
    if (counted->bytes > kFixedReads + 2 * static_cast<u64>(length)) std::abort();

    ZtPtr<ZtStream> again = ztCreateMemoryStream(copy.data(), length);
    ZtPtr<PieceStream> pieces(ztNew<PieceStream>(again.get(), piece));
    u32 formatFlags = 0;
    if (ztDetectArchiveFileEx(nullptr, name, pieces.get(), details ? &formatFlags : nullptr) !=
        type) {
        std::abort();
    }
    if (details && formatFlags != format.getFormatFlags()) std::abort();
    return 0;
}
