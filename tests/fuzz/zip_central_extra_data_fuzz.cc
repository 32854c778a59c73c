// Hostile archive extra data records in front of a compressed central directory. The input is a
// control byte (bit 0: the end record names SHA-256 as the directory's hash, bit 1: the record's
// size word lies by the next byte), a u16 length, that many bytes of fields with 4-byte sizes
// (0x0014, 0x0016, 0x0019 ...) and the bytes that follow the stored directory, where a central
// signature record and its evidence block may be. The archive (one stored entry, its directory
// deflated behind the record, Zip64 end records of version 62) is loaded and the entry
// extracted: the signature state takes the fields out of the record, looks for the signature
// record and checks the plain directory's digest. Damage must become a status, never a crash or
// a read out of bounds.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/stream_factories.h"
#include "api/zt_session.h"
#include "engine/archive_context.h"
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
void put64(std::vector<u8>& out, u64 v) {
    put32(out, static_cast<u32>(v));
    put32(out, static_cast<u32>(v >> 32));
}

std::vector<u8> deflated(const std::vector<u8>& plain) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::vector<u8> out(deflateBound(&z, plain.size()));
    z.next_in = const_cast<Bytef*>(plain.data());
    z.avail_in = static_cast<uInt>(plain.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<u8> archiveOf(u8 control, u8 lie, const u8* fields, u32 fieldsLength, const u8* behind,
                          u32 behindLength) {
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

    std::vector<u8> plain;
    put32(plain, 0x08064B50);
    put32(plain, (control & 2) ? fieldsLength + lie : fieldsLength);
    plain.insert(plain.end(), fields, fields + fieldsLength);
    put32(plain, 0x02014B50);
    put16(plain, 20);
    put16(plain, 10);
    put16(plain, 0);
    put16(plain, 0);
    put32(plain, 0);
    put32(plain, crc);
    put32(plain, 1);
    put32(plain, 1);
    put16(plain, 1);
    put16(plain, 0);
    put16(plain, 0);
    put16(plain, 0);
    put16(plain, 0);
    put32(plain, 0);
    put32(plain, 0);
    plain.push_back('a');
    const std::vector<u8> stored = deflated(plain);

    const u64 directory = z.size();
    z.insert(z.end(), stored.begin(), stored.end());
    z.insert(z.end(), behind, behind + behindLength);
    const u64 zip64 = z.size();
    put32(z, 0x06064B50);
    put64(z, 72);
    put16(z, 0x0041);
    put16(z, 62);
    put32(z, 0);
    put32(z, 0);
    put64(z, 1);
    put64(z, 1);
    put64(z, stored.size() + behindLength);
    put64(z, directory);
    put16(z, 8);
    put64(z, stored.size());
    put64(z, plain.size());
    put16(z, 0);
    put16(z, 0);
    put16(z, 0);
    put16(z, (control & 1) ? 0x800C : 0);
    put16(z, 0);
    put32(z, 0x07064B50);
    put32(z, 0);
    put64(z, zip64);
    put32(z, 1);
    put32(z, 0x06054B50);
    put16(z, 0);
    put16(z, 0);
    put16(z, 0);
    put16(z, 0xFFFF);
    put32(z, 0xFFFFFFFF);
    put32(z, 0xFFFFFFFF);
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
    if (size < 4 || size > 200000) return 0;
    const u8 control = data[0];
    const u8 lie = data[1];
    u32 fieldsLength = data[2] | (data[3] << 8);
    const u32 rest = static_cast<u32>(size - 4);
    if (fieldsLength > rest) fieldsLength = rest;
    std::vector<u8> zip = archiveOf(control, lie, data + 4, fieldsLength, data + 4 + fieldsLength,
                                    rest - fieldsLength);
    ZtPtr<ZtStream> stream = ztCreateMemoryStream(zip.data(), static_cast<u32>(zip.size()));
    ZtPtr<ArchiveContext> context = ArchiveContext::create(g_session);
    ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    try {
        reader->initialize(g_session, nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        reader->loadDirectory(context.get());
    } catch (const ZtException&) {
        return 0;
    }
    if (ZipDS* state = reader->getSignatureState()) state->getVerdict();
    try {
        reader->getRecipientList();
    } catch (const ZtException&) {
    }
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
