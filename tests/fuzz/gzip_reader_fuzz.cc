// The GZip reader on hostile bytes: the first member's header from a stream that seeks (with its
// trailer) and every member decoded and checked, then the one-pass walk over a stream that only
// goes forward. Only ZtException may leave the reader, nothing may be read outside the input, and
// what extraction writes is bounded by the sink.
#include <string>
#include <vector>

#include "api/stream_factories.h"
#include "engine/archive_context.h"
#include "formats/gzip/gzip_extract_archive.h"
#include "support/fake_session.h"
#include "support/stub_streams.h"

namespace {

class Forward : public cvtest::PassThroughStream {
public:
    using PassThroughStream::PassThroughStream;
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override {
        if (offset == 0 && direction == ZT_SEEK_CURRENT)
            return inner()->seek(0, direction, segment);
        throw ZtException(ZT_E_SEEK);
    }
    u32 getStat(ZtStat* stat) override {
        return inner()->getStat(stat) & ~u32(ZT_CAP_RANDOM | ZT_CAP_REWIND);
    }
};

ZtPtr<GZipExtractArchive> open(ZtSession* session, ZtStream* stream) {
    ZtPtr<GZipExtractArchive> gz = GZipExtractArchive::create();
    gz->initialize(session, nullptr, nullptr, nullptr, nullptr);
    gz->initializeStream(stream);
    return gz;
}

u32 walkStep(ZtArchiveContext*, ZtArchiveItem*, u32 step, ZtPtr<ZtStream>& target, u32, void*) {
    if (step == ZT_EXTRACT_STEP_DATA) target = ZtPtr<ZtStream>(ztNew<cvtest::CountingSink>());
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 1 || size > (1u << 18)) return 0;
    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    std::vector<u8> copy(data, data + size);
    {
        ZtPtr<ZtStream> memory = ztCreateMemoryStream(copy.data(), static_cast<u32>(copy.size()));
        ZtPtr<GZipExtractArchive> gz = open(session.get(), memory.get());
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
        ZtPtr<ZtStream> forward(ztNew<Forward>(memory.get()));
        ZtPtr<GZipExtractArchive> gz = open(session.get(), forward.get());
        try {
            gz->extractArchive(context.get(), walkStep, nullptr, 14);
        } catch (const ZtException&) {
        }
    }
    return 0;
}
