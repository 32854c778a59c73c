// For the fuzz targets of readers that also walk an archive in one pass (GZip, tar): a reader made
// ready over a stream, and that one-pass walk over a stream that only goes forward, every file's
// data sent to a sink that counts it. Only ZtException may leave the reader.
#pragma once

#include <vector>

#include "api/stream_factories.h"
#include "engine/archive_context.h"
#include "support/stub_streams.h"

// A new `Reader` over `stream`, its directory not loaded.
template <class Reader>
ZtPtr<Reader> fuzzOpen(ZtSession* session, ZtStream* stream) {
    ZtPtr<Reader> reader = Reader::create();
    reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
    reader->initializeStream(stream);
    return reader;
}

inline u32 fuzzWalkStep(ZtArchiveContext*, ZtArchiveItem*, u32 step, ZtPtr<ZtStream>& target, u32,
                        void*) {
    if (step == ZT_EXTRACT_STEP_DATA) target = ZtPtr<ZtStream>(ztNew<cvtest::CountingSink>());
    return 0;
}

// The one-pass walk of a new `Reader` over `bytes` as a stream that only goes forward.
template <class Reader>
void fuzzWalkForward(ZtSession* session, ZtArchiveContext* context, std::vector<u8>& bytes) {
    ZtPtr<ZtStream> memory = ztCreateMemoryStream(bytes.data(), static_cast<u32>(bytes.size()));
    ZtPtr<ZtStream> forward(ztNew<cvtest::ForwardOnly>(memory.get()));
    ZtPtr<Reader> reader = fuzzOpen<Reader>(session, forward.get());
    try {
        reader->extractArchive(context, fuzzWalkStep, nullptr, 14);
    } catch (const ZtException&) {
    }
}
