// The fuzz run of a reader whose archive is one file (UU/XX/Base64, BinHex, Unix compress, BZip2):
// the input is opened from memory through its directory, and its item extracted decoded (with
// checks) and as stored, and walked through extractArchive; then opened again as a pipe and walked
// in one pass. Every way must end in a result or an engine exception, never a crash, a leak or
// undefined behaviour. Outputs go to a sink that stops after 128 KiB, so a small input that
// decodes to much data costs little time and no memory.
#pragma once

#include <cstdint>

#include "api/stream_factories.h"
#include "engine/archive_context.h"
#include "engine/extract_archive.h"
#include "engine/session.h"
#include "fuzz_pipe.h"
#include "tests/support/stub_streams.h"

namespace {

constexpr u64 kFuzzOutputLimit = u64{128} << 10;

u32 fuzzExtractEach(ZtArchiveContext*, ZtArchiveItem* item, u32 step, ZtPtr<ZtStream>& target, u32,
                    void*) {
    if (step == ZT_EXTRACT_STEP_DATA)
        target = ZtPtr<ZtStream>(ztNew<cvtest::CountingSink>(kFuzzOutputLimit));
    ZtString name;
    item->getFullName(name, nullptr, true);
    return 0;
}

// `make` gives a new reader; `load` loads its directory (false: not of the format).
template <class Make>
void fuzzSingleFileReader(const uint8_t* data, size_t size, Make make,
                          bool (*load)(ExtractArchive*, ZtArchiveContext*)) {
    static ZtPtr<Session> session = Session::create(nullptr, L"");
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());

    if (size != 0) {
        ZtPtr<ZtStream> memory = ztCreateMemoryStream(nullptr, static_cast<u32>(size));
        memory->write(data, static_cast<u32>(size));
        memory->seek(0, ZT_SEEK_BEGIN, 0);
        try {
            ZtPtr<ExtractArchive> reader = make();
            reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
            reader->initializeStream(memory.get());
            if (load(reader.get(), context.get())) {
                ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
                while (ZtArchiveItem* item = it->next()) {
                    ZtStat st;
                    st.setUsageMask(0xFFFF);
                    item->getStat(st, 0, nullptr);
                    for (u32 mode : {0x0Eu, 0x01u}) {
                        try {
                            ZtPtr<cvtest::CountingSink> sink(
                                ztNew<cvtest::CountingSink>(kFuzzOutputLimit));
                            reader->extractToStream(context.get(), item, sink.get(), mode);
                        } catch (const ZtException&) {
                        }
                    }
                }
                reader->extractArchive(context.get(), fuzzExtractEach, nullptr, 0x0E);
            }
        } catch (const ZtException&) {
        }
    }

    try {
        ZtPtr<PipeLike> pipe(ztNew<PipeLike>(data, size));
        ZtPtr<ExtractArchive> reader = make();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(pipe.get());
        reader->extractArchive(context.get(), fuzzExtractEach, nullptr, 0x0E);
    } catch (const ZtException&) {
    }
}

}  // namespace
