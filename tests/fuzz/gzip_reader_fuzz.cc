// The GZip reader on hostile bytes: the first member's header from a stream that seeks (with its
// trailer) and every member decoded and checked, the first member read as the tar inside a
// .tar.gz (decoded, walked and checked against its trailer), then the one-pass walk over a stream
// that only goes forward. Only ZtException may leave the reader, nothing may be read outside the
// input, and what extraction writes is bounded by the sink.
#include <vector>

#include "api/stream_factories.h"
#include "engine/archive_context.h"
#include "formats/gzip/gzip_extract_archive.h"
#include "formats/gzip/gzip_member_stream.h"
#include "formats/tar/tar_extract_archive.h"
#include "forward_walk_fuzz.h"
#include "support/fake_session.h"
#include "support/stub_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 1 || size > (1u << 18)) return 0;
    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    std::vector<u8> copy(data, data + size);
    {
        ZtPtr<ZtStream> memory = ztCreateMemoryStream(copy.data(), static_cast<u32>(copy.size()));
        ZtPtr<GZipExtractArchive> gz = fuzzOpen<GZipExtractArchive>(session.get(), memory.get());
        if (gz->load(context.get())) {
            ZtArchiveItem* item = gz->getItem(0, ZT_QUERY_FILES);
            for (u32 flags : {14u, u32(ZT_EXTRACT_RAW)}) {
                ZtPtr<ZtStream> sink(ztNew<cvtest::CountingSink>());
                try {
                    gz->extractToStream(context.get(), item, sink.get(), flags);
                } catch (const ZtException&) {
                }
            }
        }
    }
    {
        ZtPtr<ZtStream> memory = ztCreateMemoryStream(copy.data(), static_cast<u32>(copy.size()));
        ZtPtr<GZipArchiveItem> header = GZipArchiveItem::create();
        if (header->readHeader(memory.get(), 0, true) == 0) {
            ZtPtr<GZipMemberStream> member = GZipMemberStream::create(memory.get());
            ZtPtr<TarExtractArchive> tar = fuzzOpen<TarExtractArchive>(session.get(), member.get());
            tar->loadDirectory(context.get());  // damage only ends the walk
        }
    }
    fuzzWalkForward<GZipExtractArchive>(session.get(), context.get(), copy);
    return 0;
}
