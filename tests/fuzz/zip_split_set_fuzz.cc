// The ZIP reader over a split set made of arbitrary bytes: the input is cut into up to four
// segment files (x.z01, x.z02, ... x.zip) at points the input's first bytes choose, the set is
// opened through its last and through its first segment, every item extracted, and the set
// walked by its local headers. End records and directory entries that name segments the set
// does not have, offsets past a segment's end and segments of any length must end in a result
// or an engine exception.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/zt_stat.h"
#include "engine/archive_context.h"
#include "engine/session.h"
#include "tests/support/stub_streams.h"
#include "zip/zip_extract_archive.h"
#include "zip/zip_local_extract_archive.h"
#include "zip/zip_multi_stream.h"

namespace {

using Sink = cvtest::CountingSink;

const std::string& folder() {
    static const std::string made = [] {
        char pattern[] = "/tmp/cv-split-fuzz-XXXXXX";
        const char* dir = ::mkdtemp(pattern);
        if (!dir) std::abort();
        return std::string(dir) + "/";
    }();
    return made;
}

void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
}

std::string segmentName(u32 index, u32 count) {
    if (index + 1 == count) return "x.zip";
    char name[16];
    std::snprintf(name, sizeof(name), "x.z%02u", index + 1);
    return name;
}

void readThrough(ZtSession* session, ArchiveContext* context, const std::string& path, bool local) {
    const ZtString wide(path.c_str(), ZT_ALL, 0);
    try {
        ZtPtr<ZtStream> stream =
            ZipMultiStream::make(context, wide.c_str(), nullptr, ~u64(0), 0, nullptr, nullptr);
        ZtPtr<ZipExtractArchive> reader;
        if (local) {
            reader = ZipLocalExtractArchive::create(0);
        } else {
            reader = ZipExtractArchive::create();
        }
        reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        if (!reader->loadDirectoryEx(context, nullptr)) return;
        ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
        while (ZtArchiveItem* item = it->next()) {
            try {
                ZtPtr<Sink> sink(ztNew<Sink>(u64{16} << 20));
                reader->extractToStream(context, item, sink.get(), 0x0E);
            } catch (const ZtException&) {
            }
        }
    } catch (const ZtException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    static ZtPtr<Session> session = Session::create(nullptr, L"");
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());

    // The first byte: how many segments (1 to 4); each further cut is a 16-bit share of the rest.
    const u32 count = (data[0] & 3u) + 1;
    size_t header = 1 + 2 * (count - 1);
    if (size < header) return 0;
    const uint8_t* body = data + header;
    const size_t length = size - header;
    std::vector<size_t> cuts;
    for (u32 i = 0; i + 1 < count; ++i) {
        const u32 share = u32(data[1 + 2 * i]) | (u32(data[2 + 2 * i]) << 8);
        cuts.push_back(length * share / 0x10000);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.push_back(length);

    const std::string& dir = folder();
    for (const char* old : {"x.z01", "x.z02", "x.z03", "x.zip"}) ::unlink((dir + old).c_str());
    size_t from = 0;
    for (u32 i = 0; i < count; ++i) {
        writeFile(dir + segmentName(i, count), body + from, cuts[i] - from);
        from = cuts[i];
    }
    readThrough(session.get(), context.get(), dir + "x.zip", false);
    if (count > 1) readThrough(session.get(), context.get(), dir + "x.z01", false);
    readThrough(session.get(), context.get(), dir + "x.zip", true);
    return 0;
}
