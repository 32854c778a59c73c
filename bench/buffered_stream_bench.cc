// Copies 1 GiB through a buffered reader and a buffered writer over memory streams, in calls of
// 1 byte and of 64 KiB, beside a plain memcpy of the same data. A 16 MiB block is copied again
// and again to reach 1 GiB. Usage: buffered_stream_bench [buffer size in bytes, default 65536]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "api/stream_factories.h"

namespace {

constexpr u32 kBlock = 16u << 20;
constexpr u64 kTotal = 1ull << 30;
constexpr u32 kLaps = static_cast<u32>(kTotal / kBlock);

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void report(const char* what, double s) {
    std::printf("%-34s %8.3f s  %9.1f MiB/s\n", what, s,
                static_cast<double>(kTotal) / (1 << 20) / s);
}

// One lap: rewind both streams and copy the block in calls of `piece` bytes.
double copyThrough(std::vector<u8>& source, std::vector<u8>& target, u32 bufferSize, u32 piece) {
    ZtPtr<ZtStream> in = ztCreateMemoryStream(source.data(), kBlock);
    ZtPtr<ZtStream> out = ztCreateMemoryStream(target.data(), kBlock);
    ZtPtr<ZtStream> reader = ztCreateBufferedStream(in.get(), bufferSize);
    ZtPtr<ZtStream> writer = ztCreateBufferedStream(out.get(), bufferSize);
    std::vector<u8> chunk(piece);
    auto start = std::chrono::steady_clock::now();
    for (u32 lap = 0; lap < kLaps; ++lap) {
        reader->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        writer->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        if (piece == 1) {
            u8 byte;
            while (reader->read(&byte, 1) == 1) writer->write(&byte, 1);
        } else {
            for (;;) {
                u32 got = reader->read(chunk.data(), piece);
                if (got == 0) break;
                writer->write(chunk.data(), got);
            }
        }
    }
    writer->flush();
    double s = seconds(start);
    if (std::memcmp(source.data(), target.data(), kBlock) != 0) {
        std::fprintf(stderr, "copy differs\n");
        std::exit(1);
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    u32 bufferSize = argc > 1 ? static_cast<u32>(std::strtoul(argv[1], nullptr, 10)) : 65536;
    std::vector<u8> source(kBlock), target(kBlock);
    std::mt19937 random(1);
    for (auto& b : source) b = static_cast<u8>(random());

    std::printf("1 GiB (%u laps of 16 MiB), buffer %u bytes\n", kLaps, bufferSize);
    auto start = std::chrono::steady_clock::now();
    for (u32 lap = 0; lap < kLaps; ++lap) {
        std::memcpy(target.data(), source.data(), kBlock);
        asm volatile("" : : "r"(target.data()) : "memory");
    }
    report("memcpy", seconds(start));
    std::memset(target.data(), 0, kBlock);
    report("BufferedStream, 64 KiB calls", copyThrough(source, target, bufferSize, 65536));
    std::memset(target.data(), 0, kBlock);
    report("BufferedStream, 1-byte calls", copyThrough(source, target, bufferSize, 1));
    return 0;
}
