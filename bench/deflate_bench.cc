// Deflate benchmark: our codec at levels 1 to 9 beside zlib (1, 5, 6, 9) and libdeflate (1, 6, 9,
// 12), over the files at the top of a corpus folder (made by corpus.sh).
//
//   deflate_bench CORPUS_FOLDER [REPETITIONS [compress|inflate]]
//
// The machine this runs on is shared, so times are the thread's processor time (time spent
// waiting for a processor does not count), every figure is the median of REPETITIONS runs
// (default 5) taken in rounds that interleave all codecs, and each line shows the spread of its
// runs ((max - min) / median). Ratios between two codecs are the medians of their ratios within
// each round. MB is 10^6 bytes of uncompressed data. Printed:
//   - one line per encoder: compressed bytes, compress MB/s, and its own decoder's MB/s (ours:
//     the whole-buffer form, then the streaming forms: pull into the caller's buffer and push
//     through a write callback);
//   - a cross table: each decoder inflating each encoder's level-1, 6 and 9 streams;
//   - the goals: our inflate against libdeflate's on the same streams (whole-buffer and
//     streaming), our size and speed at levels 1, 6 and 9 against libdeflate's, and our level 9
//     against zlib's.
// The last argument runs only the compression or only the inflate rounds. Every round trip is
// checked once.
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "compression/codec/codec_library.h"

#ifdef CINDERVOX_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace {

using Bytes = std::vector<unsigned char>;

// ---- Our codec ---------------------------------------------------------------------------------

std::vector<u8>& workArea() {
    static std::vector<u8> work(std::max(ztGetDeflateBufferSize(), ztGetInflateBufferSize()));
    return work;
}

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

// The push form writes into a preallocated buffer, as a caller that keeps the output would.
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

void oursCompress(const Bytes& in, Bytes& out, int level) {
    out.clear();
    out.reserve(in.size() + in.size() / 100 + 64);
    void* work = workArea().data();
    ztdeflate_reset(appendOut, work, &out, static_cast<u32>(level), 1);
    ztdeflate_write(work, in.data(), static_cast<u32>(in.size()));
    ztdeflate_flush(work);
}
bool oursPushDecompress(const Bytes& packed, Bytes& out) {
    Target t{out.data(), 0, out.size(), {&packed, 0}};
    return ztinflate(readTarget, writeTarget, workArea().data(), &t, 1) == 0 && t.pos == out.size();
}
// The whole-buffer form: the compressed data in memory, the output size known.
bool oursWholeDecompress(const Bytes& packed, Bytes& out) {
    size_t produced = 0;
    return ztinflate_buffer(packed.data(), packed.size(), out.data(), out.size(), 1, nullptr,
                            &produced) == 0 &&
           produced == out.size();
}
// The pull form asked for the whole output at once: it decodes straight into the caller's buffer.
bool oursPullDecompress(const Bytes& packed, Bytes& out) {
    Source src{&packed, 0};
    void* work = workArea().data();
    ztinflate_reset(readIn, work, &src, 1);
    size_t got = 0;
    while (got < out.size()) {
        u32 n = ztinflate_read(work, out.data() + got,
                               static_cast<u32>(std::min<size_t>(out.size() - got, 1u << 30)));
        if (n == 0) break;
        got += n;
    }
    u8 extra;
    return ztinflate_read(work, &extra, 1) == 0 && ztinflate_error(work) == 0 && got == out.size();
}

// ---- zlib --------------------------------------------------------------------------------------

void zlibCompress(const Bytes& in, Bytes& out, int level) {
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
bool zlibDecompress(const Bytes& packed, Bytes& out) {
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

// ---- libdeflate --------------------------------------------------------------------------------

#ifdef CINDERVOX_HAVE_LIBDEFLATE
void ldCompress(const Bytes& in, Bytes& out, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    out.resize(libdeflate_deflate_compress_bound(c, in.size()));
    out.resize(libdeflate_deflate_compress(c, in.data(), in.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
}
bool ldDecompress(const Bytes& packed, Bytes& out) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    size_t got = 0;
    auto rc = libdeflate_deflate_decompress(d, packed.data(), packed.size(), out.data(), out.size(),
                                            &got);
    libdeflate_free_decompressor(d);
    return rc == LIBDEFLATE_SUCCESS && got == out.size();
}
#endif

// ---- Measuring ---------------------------------------------------------------------------------

using CompressFn = void (*)(const Bytes&, Bytes&, int);
using DecompressFn = bool (*)(const Bytes&, Bytes&);

struct Encoder {
    std::string name;
    int level;
    CompressFn compress;
    DecompressFn decompress;  // its own decoder
    std::vector<Bytes> packed;
    size_t bytes = 0;
    std::vector<double> compressTimes;
    std::vector<double> decompressTimes;
    std::vector<double> pullTimes;  // ours only: the streaming forms
    std::vector<double> pushTimes;
};

Encoder makeEncoder(const char* name, int level, CompressFn c, DecompressFn d) {
    Encoder e;
    e.name = name;
    e.level = level;
    e.compress = c;
    e.decompress = d;
    return e;
}

struct Decoder {
    std::string name;
    DecompressFn decompress;
};

struct Stats {
    double median = 0;
    double spread = 0;  // (max - min) / median
};

Stats stats(std::vector<double> v) {
    Stats s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    s.spread = s.median > 0 ? (v.back() - v.front()) / s.median : 0;
    return s;
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double seconds(const std::function<void()>& f) {
    const double t0 = threadSeconds();
    f();
    return threadSeconds() - t0;
}

// The median over rounds of a's speed relative to b's (b's time over a's).
double pairRatio(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] > 0) r.push_back(b[i] / a[i]);
    return stats(r).median;
}

Bytes readFile(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER [REPETITIONS [compress|inflate]]\n", argv[0]);
        return 2;
    }
    const int reps = argc >= 3 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::string only = argc == 4 ? argv[3] : "";
    const bool timeCompress = only != "inflate";
    const bool timeInflate = only != "compress";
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

    std::vector<Encoder> encoders;
    for (int level = 1; level <= 9; ++level)
        encoders.push_back(makeEncoder("ours", level, oursCompress, oursWholeDecompress));
    for (int level : {1, 5, 6, 9})
        encoders.push_back(makeEncoder("zlib", level, zlibCompress, zlibDecompress));
#ifdef CINDERVOX_HAVE_LIBDEFLATE
    for (int level : {1, 6, 9, 12})
        encoders.push_back(makeEncoder("libdeflate", level, ldCompress, ldDecompress));
#endif
    std::vector<Decoder> decoders = {{"ours", oursWholeDecompress},
                                     {"ours-pull", oursPullDecompress},
                                     {"ours-push", oursPushDecompress},
                                     {"zlib", zlibDecompress}};
#ifdef CINDERVOX_HAVE_LIBDEFLATE
    decoders.push_back({"libdeflate", ldDecompress});
#endif

    std::printf("# %zu files, %zu bytes; %d interleaved repetitions, medians\n", files.size(),
                total, reps);
    std::fflush(stdout);

    bool ok = true;
    // Compression rounds: every encoder once per round (once without timing for the streams
    // when only inflate is measured).
    for (int r = 0; r < (timeCompress ? reps : 1); ++r) {
        for (auto& e : encoders) {
            std::vector<Bytes> packed(files.size());
            e.compressTimes.push_back(seconds([&] {
                for (size_t i = 0; i < files.size(); ++i) e.compress(files[i], packed[i], e.level);
            }));
            size_t bytes = 0;
            for (const auto& p : packed) bytes += p.size();
            if (r == 0) {
                e.packed = std::move(packed);
                e.bytes = bytes;
            } else if (bytes != e.bytes) {
                std::printf("# %s %d: output size changed between runs\n", e.name.c_str(), e.level);
                ok = false;
            }
        }
    }
    // Round trips, checked once with the codec's own decoder (and our push form for ours).
    for (auto& e : encoders) {
        for (size_t i = 0; i < files.size(); ++i) {
            Bytes out(files[i].size());
            if (!e.decompress(e.packed[i], out) || out != files[i]) {
                std::printf("# %s %d: ROUND TRIP FAILED on file %zu\n", e.name.c_str(), e.level, i);
                ok = false;
            }
            if (e.name == "ours") {
                Bytes pull(files[i].size());
                if (!oursPullDecompress(e.packed[i], pull) || pull != files[i]) {
                    std::printf("# ours %d: PULL ROUND TRIP FAILED on file %zu\n", e.level, i);
                    ok = false;
                }
                Bytes push(files[i].size());
                if (!oursPushDecompress(e.packed[i], push) || push != files[i]) {
                    std::printf("# ours %d: PUSH ROUND TRIP FAILED on file %zu\n", e.level, i);
                    ok = false;
                }
            }
        }
    }

    std::vector<Bytes> outs;
    for (const auto& f : files) outs.emplace_back(f.size());
    auto inflateAll = [&](DecompressFn fn, const std::vector<Bytes>& packed) {
        return seconds([&] {
            for (size_t i = 0; i < files.size(); ++i) ok &= fn(packed[i], outs[i]);
        });
    };

    // Decompression rounds: own decoders, then the cross table, interleaved per round.
    std::vector<Encoder*> crossStreams;
    for (auto& e : encoders) {
        if (e.level == 1 || e.level == 6 || e.level == 9) crossStreams.push_back(&e);
    }
    // cross[d][s]: decoder d on stream set s.
    std::vector<std::vector<std::vector<double>>> cross(
        decoders.size(), std::vector<std::vector<double>>(crossStreams.size()));
    for (int r = 0; r < (timeInflate ? reps : 0); ++r) {
        for (auto& e : encoders) {
            e.decompressTimes.push_back(inflateAll(e.decompress, e.packed));
            if (e.name == "ours") {
                e.pullTimes.push_back(inflateAll(oursPullDecompress, e.packed));
                e.pushTimes.push_back(inflateAll(oursPushDecompress, e.packed));
            }
        }
        for (size_t s = 0; s < crossStreams.size(); ++s) {
            for (size_t d = 0; d < decoders.size(); ++d)
                cross[d][s].push_back(inflateAll(decoders[d].decompress, crossStreams[s]->packed));
        }
    }

    auto mbps = [&](const Stats& s) { return s.median > 0 ? total / s.median / 1e6 : 0.0; };
    std::printf("#\n# codec level bytes compress_MBps (spread) decompress_MBps (spread)%s\n",
                " [ours: pull and push forms MBps (spread)]");
    for (const auto& e : encoders) {
        Stats c = stats(e.compressTimes), d = stats(e.decompressTimes);
        std::printf("%-10s %2d %9zu %7.1f (%4.1f%%) %7.1f (%4.1f%%)", e.name.c_str(), e.level,
                    e.bytes, mbps(c), 100 * c.spread, mbps(d), 100 * d.spread);
        if (!e.pushTimes.empty()) {
            Stats l = stats(e.pullTimes), p = stats(e.pushTimes);
            std::printf(" [pull %7.1f (%4.1f%%) push %7.1f (%4.1f%%)]", mbps(l), 100 * l.spread,
                        mbps(p), 100 * p.spread);
        }
        std::printf("\n");
    }

    std::printf(
        "#\n# cross table: decompress MB/s (spread) of each decoder on each encoder's "
        "streams\n# %-14s",
        "streams");
    for (const auto& d : decoders) std::printf(" %18s", d.name.c_str());
    std::printf("\n");
    for (size_t s = 0; s < crossStreams.size(); ++s) {
        std::printf("%-10s %2d    ", crossStreams[s]->name.c_str(), crossStreams[s]->level);
        for (size_t d = 0; d < decoders.size(); ++d) {
            Stats st = stats(cross[d][s]);
            std::printf("   %7.1f (%4.1f%%)", mbps(st), 100 * st.spread);
        }
        std::printf("\n");
    }

#ifdef CINDERVOX_HAVE_LIBDEFLATE
    auto find = [&](const std::string& name, int level) -> const Encoder* {
        for (const auto& e : encoders)
            if (e.name == name && e.level == level) return &e;
        return nullptr;
    };
    std::printf("#\n# goals (ratios: medians of the per-round ratios)\n");
    const size_t ld = decoders.size() - 1;
    for (size_t s = 0; timeInflate && s < crossStreams.size(); ++s) {
        const double whole = pairRatio(cross[0][s], cross[ld][s]);
        const double pull = pairRatio(cross[1][s], cross[ld][s]);
        const double push = pairRatio(cross[2][s], cross[ld][s]);
        std::printf(
            "# inflate of %s %d streams: ours/libdeflate whole-buffer %.2f (goal >= 1.00), "
            "streaming %.2f (pull %.2f, push %.2f; goal >= 0.90)\n",
            crossStreams[s]->name.c_str(), crossStreams[s]->level, whole, std::min(pull, push),
            pull, push);
    }
    struct LevelGoal {
        int level;
        double size;   // at most
        double speed;  // at least
    };
    for (const LevelGoal& g :
         {LevelGoal{1, 1.000, 0.90}, LevelGoal{6, 1.005, 0.95}, LevelGoal{9, 1.005, 0.90}}) {
        const Encoder* o = find("ours", g.level);
        const Encoder* l = find("libdeflate", g.level);
        double size = static_cast<double>(o->bytes) / static_cast<double>(l->bytes);
        std::printf("# level %d: size ours/libdeflate %.4f (goal <= %.3f)", g.level, size, g.size);
        if (timeCompress)
            std::printf(", speed %.2f (goal >= %.2f)",
                        pairRatio(o->compressTimes, l->compressTimes), g.speed);
        std::printf("\n");
    }
    if (timeCompress) {
        const Encoder* o = find("ours", 9);
        const Encoder* z = find("zlib", 9);
        std::printf("# level 9: speed ours/zlib %.2f (goal >= 3.00)\n",
                    pairRatio(o->compressTimes, z->compressTimes));
    }
#endif
    if (!ok) std::printf("# FAILED: a round trip or a decoder failed\n");
    return ok ? 0 : 1;
}
