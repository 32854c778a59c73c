// The LHA reader on arbitrary bytes in memory: the directory is loaded, every item's name, status
// and method are asked for, and every item is extracted with its checks into a sink that counts
// (and stops at 4 MiB, so that a small input that decodes to much data costs little time); each
// step must end in a result or an engine exception, never a crash, a leak or undefined behaviour.
#include <cstdint>

#include "api/stream_factories.h"
#include "core/zt_stat.h"
#include "engine/archive_context.h"
#include "engine/session.h"
#include "formats/lha/lha_extract_archive.h"
#include "tests/support/stub_streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static ZtPtr<Session> session = Session::create(nullptr, L"");
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<ZtStream> memory = ztCreateMemoryStream(nullptr, static_cast<u32>(size));
    memory->write(data, static_cast<u32>(size));
    memory->seek(0, ZT_SEEK_BEGIN, 0);
    try {
        ZtPtr<LhaExtractArchive> reader = LhaExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(memory.get());
        if (!reader->loadArchive(context.get())) return 0;
        ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
        while (ZtArchiveItem* item = it->next()) {
            ZtStat st;
            st.setUsageMask(0xFFFF);
            item->getStat(st, ZT_STAT_FULL_NAME, nullptr);
            ZtString method;
            item->getCompressMethodName(method, 0);
            try {
                ZtPtr<cvtest::CountingSink> sink(ztNew<cvtest::CountingSink>(u64{4} << 20));
                reader->extractToStream(context.get(), item, sink.get(), 0x0E);
            } catch (const ZtException&) {
            }
        }
    } catch (const ZtException&) {
    }
    return 0;
}
