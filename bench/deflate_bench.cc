// Deflate benchmark: our codec at levels 1, 5 and 9 beside zlib at the same levels and
// libdeflate at 6 and 12, over the files of a corpus folder (made by corpus.sh). Prints one line
// per codec and level: codec level compressed_bytes compress_MBps decompress_MBps, where MB is
// 10^6 bytes of uncompressed data. Every round trip is checked.
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compression/codec/codec_library.h"

#ifdef CINDERVOX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;
using Clock = std::chrono::steady_clock;

struct Sink {
    Bytes* out;
};
void appendOut(const void* data, u32 size, void* user) {
    auto* out = static_cast<Bytes*>(user);
    out->insert(out->end(), static_cast<const u8*>(data), static_cast<const u8*>(data) + size);
}
struct Source {
    const Bytes* in;
    size_t pos;
};
u32 readIn(void* buffer, u32 size, void* user) {
    auto* s = static_cast<Source*>(user);
    size_t n = std::min<size_t>(size, s->in->size() - s->pos);
    std::memcpy(buffer, s->in->data() + s->pos, n);
    s->pos += n;
    return static_cast<u32>(n);
}
// Writes into a preallocated buffer, like the other codecs' decoders do.
struct Target {
    u8* data;
    size_t pos;
    size_t cap;
    Source src;
};
void writeTarget(const void* data, u32 size, void* user) {
    auto* t = static_cast<Target*>(user);
    if (t->pos + size > t->cap) size = static_cast<u32>(t->cap - t->pos);
    std::memcpy(t->data + t->pos, data, size);
    t->pos += size;
}
u32 readTarget(void* buffer, u32 size, void* user) {
    return readIn(buffer, size, &static_cast<Target*>(user)->src);
}

struct Codec {
    std::string name;
    int level;
    // Compress `in` into `out`; decompress `packed` into `out` (sized to the original).
    void (*compress)(const Bytes& in, Bytes& out, int level, void* work);
    bool (*decompress)(const Bytes& packed, Bytes& out, void* work);
};

void oursCompress(const Bytes& in, Bytes& out, int level, void* work) {
    out.clear();
    out.reserve(in.size() + in.size() / 100 + 64);
    ztdeflate_reset(appendOut, work, &out, static_cast<u32>(level), 1);
    ztdeflate_write(work, in.data(), static_cast<u32>(in.size()));
    ztdeflate_flush(work);
}
bool oursDecompress(const Bytes& packed, Bytes& out, void* work) {
    Target t{out.data(), 0, out.size(), {&packed, 0}};
    return ztinflate(readTarget, writeTarget, work, &t, 1) == 0 && t.pos == out.size();
}

void zlibCompress(const Bytes& in, Bytes& out, int level, void*) {
    z_stream z{};
    deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    out.resize(deflateBound(&z, in.size()));
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
}
bool zlibDecompress(const Bytes& packed, Bytes& out, void*) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = const_cast<Bytef*>(packed.data());
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    bool ok = rc == Z_STREAM_END && z.total_out == out.size();
    inflateEnd(&z);
    return ok;
}

#ifdef CINDERVOX_HAVE_LIBDEFLATE
void ldCompress(const Bytes& in, Bytes& out, int level, void*) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    out.resize(libdeflate_deflate_compress_bound(c, in.size()));
    out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
}
bool ldDecompress(const Bytes& packed, Bytes& out, void*) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t got = 0;
    auto rc = libdeflate_deflate_decompress(d, packed.data(), packed.size(), out.data(), out.size(),
                                            &got);
    libdeflate_free_decompressor(d);
    return rc == LIBDEFLATE_SUCCESS && got == out.size();
}
#endif

Bytes readFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    std::vector<Bytes> files;
    size_t total = 0;
    for (const auto& e : std::filesystem::directory_iterator(argv[1])) {
        if (!e.is_regular_file()) continue;
        files.push_back(readFile(e.path()));
        total += files.back().size();
    }
    if (files.empty()) {
        std::fprintf(stderr, "no files in %s\n", argv[1]);
        return 2;
    }
    std::vector<Codec> codecs = {
        {"ours", 1, oursCompress, oursDecompress},   {"ours", 5, oursCompress, oursDecompress},
        {"ours", 9, oursCompress, oursDecompress},   {"zlib", 1, zlibCompress, zlibDecompress},
        {"zlib", 5, zlibCompress, zlibDecompress},   {"zlib", 9, zlibCompress, zlibDecompress},
#ifdef CINDERVOX_HAVE_LIBDEFLATE
        {"libdeflate", 6, ldCompress, ldDecompress}, {"libdeflate", 12, ldCompress, ldDecompress},
#endif
    };
    std::vector<u8> work(std::max(ztGetDeflateBufferSize(), ztGetInflateBufferSize()));
    std::printf("# %zu files, %zu bytes\n", files.size(), total);
    for (const auto& c : codecs) {
        std::vector<Bytes> packed(files.size());
        auto t0 = Clock::now();
        size_t compressed = 0;
        for (size_t i = 0; i < files.size(); ++i) {
            c.compress(files[i], packed[i], c.level, work.data());
            compressed += packed[i].size();
        }
        auto t1 = Clock::now();
        // Decompression is short; repeat it for a steadier figure.
        const int rounds = 3;
        bool ok = true;
        for (int r = 0; r < rounds; ++r) {
            for (size_t i = 0; i < files.size(); ++i) {
                Bytes out(files[i].size());
                ok &= c.decompress(packed[i], out, work.data());
                if (r == 0) ok &= out == files[i];
            }
        }
        auto t2 = Clock::now();
        double cs = std::chrono::duration<double>(t1 - t0).count();
        double ds = std::chrono::duration<double>(t2 - t1).count() / rounds;
        std::printf("%s %d %zu %.1f %.1f%s\n", c.name.c_str(), c.level, compressed,
                    total / cs / 1e6, total / ds / 1e6, ok ? "" : " ROUND-TRIP-FAILED");
        std::fflush(stdout);
    }
    // The same streams through both decoders: zlib's level 6 output.
    {
        std::vector<Bytes> packed(files.size());
        for (size_t i = 0; i < files.size(); ++i) zlibCompress(files[i], packed[i], 6, nullptr);
        for (int which = 0; which < 2; ++which) {
            auto t0 = Clock::now();
            bool ok = true;
            for (int r = 0; r < 3; ++r) {
                for (size_t i = 0; i < files.size(); ++i) {
                    Bytes out(files[i].size());
                    ok &= which == 0 ? oursDecompress(packed[i], out, work.data())
                                     : zlibDecompress(packed[i], out, nullptr);
                }
            }
            double ds = std::chrono::duration<double>(Clock::now() - t0).count() / 3;
            std::printf("# %s inflate of zlib level 6 streams: %.1f MBps%s\n",
                        which == 0 ? "ours" : "zlib", total / ds / 1e6, ok ? "" : " FAILED");
        }
    }
    return 0;
}
