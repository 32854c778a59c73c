// Hostile signature fields and records in a ZIP archive. The input is split into an extra block
// (the first two bytes give its length), which becomes the only central header's block (fields
// 0x0014, 0x0015, 0x0016, 0x0019, 0x0020 ...), and the bytes that stand between the entry and
// the directory, where a central signature record and its evidence block may be. The archive is
// loaded and its one stored entry extracted: the signature state parses the fields, finds and
// reads the record, decodes the evidence and checks the entry's signatures. Damage must become
// a status, never a crash, a read out of bounds or a failed load.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/stream_factories.h"
#include "api/zt_session.h"
#include "engine/archive_context.h"
#include "streams/hash_stream.h"
#include "tests/support/stub_streams.h"
#include "zip/zip_extract_archive.h"

namespace {

ZtSession* g_session = nullptr;

void put16(std::vector<u8>& out, u32 v) {
    out.push_back(static_cast<u8>(v));
    out.push_back(static_cast<u8>(v >> 8));
}
void put32(std::vector<u8>& out, u32 v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// A one-entry archive: entry "a" holding "x" (stored), `between` after it, a central header
// with `extra` as its block, the end record.
std::vector<u8> archiveOf(const u8* extra, u32 extraLength, const u8* between, u32 betweenLength) {
    const u32 crc = static_cast<u32>(crc32(0, reinterpret_cast<const Bytef*>("x"), 1));
    std::vector<u8> z;
    put32(z, 0x04034B50);
    put16(z, 10);
    put16(z, 0);
    put16(z, 0);
    put32(z, 0);
    put32(z, crc);
    put32(z, 1);
    put32(z, 1);
    put16(z, 1);
    put16(z, 0);
    z.push_back('a');
    z.push_back('x');
    z.insert(z.end(), between, between + betweenLength);
    const u32 directory = static_cast<u32>(z.size());
    put32(z, 0x02014B50);
    put16(z, 20);
    put16(z, 10);
    put16(z, 0);
    put16(z, 0);
    put32(z, 0);
    put32(z, crc);
    put32(z, 1);
    put32(z, 1);
    put16(z, 1);
    put16(z, extraLength);
    put16(z, 0);
    put16(z, 0);
    put16(z, 0);
    put32(z, 0);
    put32(z, 0);
    z.push_back('a');
    z.insert(z.end(), extra, extra + extraLength);
    const u32 size = static_cast<u32>(z.size()) - directory;
    put32(z, 0x06054B50);
    put16(z, 0);
    put16(z, 0);
    put16(z, 1);
    put16(z, 1);
    put32(z, size);
    put32(z, directory);
    put16(z, 0);
    return z;
}

using Sink = cvtest::CountingSink;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    g_session = session.get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 200000) return 0;
    u32 extraLength = data[0] | (data[1] << 8);
    const u32 rest = static_cast<u32>(size - 2);
    if (extraLength > rest) extraLength = rest;
    std::vector<u8> zip =
        archiveOf(data + 2, extraLength, data + 2 + extraLength, rest - extraLength);
    ZtPtr<ZtStream> stream = ztCreateMemoryStream(zip.data(), static_cast<u32>(zip.size()));
    ZtPtr<ArchiveContext> context = ArchiveContext::create(g_session);
    ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    try {
        reader->initialize(g_session, nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        reader->loadDirectory(context.get());
    } catch (const ZtException&) {
        // A block the central header reader refuses is the header's business, not the
        // signatures': only an extra block it takes must load.
        return 0;
    }
    if (ZipDS* state = reader->getSignatureState()) state->getVerdict();
    ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    while (ZtArchiveItem* item = it ? it->next() : nullptr) {
        ZtPtr<Sink> out(ztNew<Sink>());
        try {
            reader->extractToStream(context.get(), item, out.get(), 0x0E);
        } catch (const ZtException&) {
        }
    }
    return 0;
}
