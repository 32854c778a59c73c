// BZip2 blocks compressed and decoded on several threads against one thread. The input makes data
// of a few hundred kB (so the stream has several blocks at level 1 or 2), which is compressed on
// one thread and on three (the bytes must be the same), then damaged as the input says (bits
// flipped, the end cut, bytes appended); the damaged stream is decoded over input that can seek
// (blocks on several threads) and over input that cannot (one thread), in reads of the same size.
// Both must fail alike or give the same data.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/stream_factories.h"
#include "compression/bzip2_compress_stream.h"
#include "compression/bzip2_extract_stream.h"
#include "tests/support/stub_streams.h"

namespace {

constexpr size_t kOutputLimit = 4u << 20;

struct Outcome {
    std::string data;
    u32 code = 0;
};

// `raw` must not be empty.
Outcome decode(std::string& raw, bool seekable, u32 readSize) {
    Outcome o;
    try {
        ZtPtr<ZtStream> in =
            ztCreateMemoryStream(reinterpret_cast<u8*>(raw.data()), static_cast<u32>(raw.size()));
        if (!seekable) in = ZtPtr<ZtStream>(ztNew<cvtest::ForwardOnly>(in.get()));
        ZtPtr<BZip2ExtractStream> s = BZip2ExtractStream::create(in.get(), 32768);
        s->setThreads(3);
        std::vector<char> buf(readSize);
        while (o.data.size() < kOutputLimit) {
            const u32 n = s->read(buf.data(), readSize);
            if (n == 0) break;
            o.data.append(buf.data(), n);
        }
    } catch (const ZtException& e) {
        o.code = e.code;
    }
    return o;
}

// Data from the input: its bytes, runs of one byte, and noise, to about `target` bytes.
std::string dataOf(const uint8_t* data, size_t size, size_t target) {
    std::string out;
    u32 noise = 0x9E3779B9u;
    for (size_t i = 0; out.size() < target; i = (i + 1) % size) {
        const u8 b = data[i];
        if (b < 0x20) {
            out.append(static_cast<size_t>(b) * 997 + 4, static_cast<char>(data[(i + 1) % size]));
        } else if (b < 0x60) {
            for (u32 k = 0; k < b * 64u; ++k) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                out.push_back(static_cast<char>(noise));
            }
        } else {
            out.append(reinterpret_cast<const char*>(data), size);
        }
    }
    return out;
}

// `plain` compressed at `level` on `threads` threads; every failure is a finding.
std::string compress(const std::string& plain, u16 level, u32 threads) {
    std::string raw;
    try {
        ZtPtr<ZtStream> out = ztCreateMemoryStream(nullptr, static_cast<u32>(plain.size() * 2));
        ZtPtr<BZip2CompressStream> c =
            BZip2CompressStream::create(out.get(), level, 32768, threads);
        c->write(plain.data(), static_cast<u32>(plain.size()));
        c->close();
        raw.resize(static_cast<size_t>(out->seek(0, ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT)));
        out->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        out->read(raw.data(), static_cast<u32>(raw.size()));
    } catch (const ZtException&) {
        abort();
    }
    return raw;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Byte 0: level and read size; bytes 1 to 12: three damages of 4 bytes; the rest: the data.
    if (size < 14) return 0;
    const u16 level = static_cast<u16>(1 + (data[0] & 1));
    const u32 readSize = (data[0] & 2) ? 4096 : 100000;
    const std::string plain = dataOf(data + 13, size - 13, 150000 + (data[0] >> 2) * 1000u);

    // Compressed on one thread, then on three: the blocks cut where libbz2 ends them must give
    // its very bytes.
    std::string raw = compress(plain, level, 1);
    if (compress(plain, level, 3) != raw) abort();
    for (int d = 0; d < 3; ++d) {
        const uint8_t* m = data + 1 + 4 * d;
        const size_t at = (static_cast<size_t>(m[1]) << 16 | m[2] << 8 | m[3]) % (raw.size() + 1);
        switch (m[0] & 3) {
            case 0: break;
            case 1:
                if (at < raw.size()) raw[at] = static_cast<char>(raw[at] ^ (1 << (m[0] >> 5)));
                break;
            case 2: raw.resize(at); break;
            case 3: raw.append(reinterpret_cast<const char*>(m), 4); break;
        }
    }

    if (raw.empty()) return 0;
    const Outcome one = decode(raw, false, readSize);
    const Outcome many = decode(raw, true, readSize);
    if (one.code != many.code) abort();
    const size_t common = std::min(one.data.size(), many.data.size());
    if (one.data.compare(0, common, many.data, 0, common) != 0) abort();
    if (one.code == 0 && one.data != many.data) abort();
    if (one.code != 0 && many.data.size() + readSize < one.data.size()) abort();
    return 0;
}
