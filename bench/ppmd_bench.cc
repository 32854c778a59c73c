// PPMd benchmark: our variant I encoder and decoder beside 7zz's, same order and memory, on the
// single-file members of the benchmark corpus (made by corpus.sh). Plain driver:
//   ppmd_bench CORPUS_DIR [order] [memMiB]
// For 7zz the time of `7zz a -tzip -mm=PPMd:o=N:mem=Mm` and of `7zz t` on that archive is taken
// as a subprocess, so it includes process start and ZIP handling (a few milliseconds).
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "compression/codec/ppmd_codec.h"

namespace {

// Bytes are appended at the end of data_ while reads advance pos_ from the front, so one object
// serves as the coder's source or its sink. The driver takes results straight from data_.
class MemStream : public PPMDStream {
public:
    explicit MemStream(std::string data = std::string()) : data_(std::move(data)) {}
    // The cast to u8 keeps byte 0xFF at 255; a plain signed char would give -1, the same value as
    // the end of the data.
    int get() override { return pos_ < data_.size() ? static_cast<u8>(data_[pos_++]) : -1; }
    void put(int b) override { data_.push_back(static_cast<char>(b)); }
    u32 read(u8* buffer, u32 length) override {
        // pos_ never passes the size, so the subtraction cannot wrap; at the end n is 0 and the
        // caller gets 0.
        size_t n = std::min<size_t>(length, data_.size() - pos_);
        std::memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        return static_cast<u32>(n);
    }
    void write(const u8* data, u32 length) override {
        data_.append(reinterpret_cast<const char*>(data), length);
    }
    std::string data_;
    size_t pos_ = 0;
};

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A failed command is reported on stderr, but its elapsed time is still returned and ends up in
// the table.
double timeShell(const std::string& command) {
    double t0 = now();
    int rc = std::system(command.c_str());
    double t = now() - t0;
    if (rc != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR [order] [memMiB]\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    u32 order = argc > 2 ? static_cast<u32>(std::atoi(argv[2])) : 6;
    u32 mem = argc > 3 ? static_cast<u32>(std::atoi(argv[3])) : 16;
    const char* files[] = {"cxx-headers.tar", "linux-headers.tar", "cmake.bin",
                           "cc1plus.part",    "random.bin",        "zeros.bin"};
    std::string tmp = "/tmp/ppmd_bench_" + std::to_string(getpid());
    mkdir(tmp.c_str(), 0700);

    std::printf("PPMd order %u, %u MiB; MB/s of plain data (7zz includes process start)\n", order,
                mem);
    std::printf("%-18s %9s %9s | %9s %9s %9s | %9s %9s %9s\n", "file", "MB", "ratio", "our enc",
                "our dec", "ok", "7zz enc", "7zz dec", "7zz size");
    for (const char* name : files) {
        std::string path = dir + "/" + name;
        std::string plain = readAll(path);
        // Skipping empty input also keeps the divisions by plain.size() below from dividing by
        // zero.
        if (plain.empty()) continue;
        double mb = plain.size() / 1e6;

        // One allocator serves both directions and is set up outside the timed spans.
        PpmdSubAllocator* a = StartSubAllocator(mem);
        MemStream in(plain), coded;
        double t0 = now();
        EncodeFile(a, &coded, &in, order, PPMD_RESTORE_RESTART);
        double tEnc = now() - t0;
        // Decoding works on a copy with its own read position, which leaves coded.data_ intact for
        // the ratio.
        MemStream codedIn(coded.data_), back;
        t0 = now();
        // Order and restore method must match the encoder's, or the two models diverge.
        PPMD_RESULT r = DecodeFile(a, &back, &codedIn, order, PPMD_RESTORE_RESTART, plain.size());
        double tDec = now() - t0;
        StopSubAllocator(a);
        bool ok = r == PPMD_OK && back.data_ == plain;

        std::string zip = tmp + "/b.zip";
        // 7zz's a command updates an existing archive, so a leftover one would distort time and
        // size.
        std::remove(zip.c_str());
        double tPeerEnc =
            timeShell("7zz a -tzip -mm=PPMd:o=" + std::to_string(order) +
                      ":mem=" + std::to_string(mem) + "m '" + zip + "' '" + path + "' >/dev/null");
        double tPeerDec = timeShell("7zz t '" + zip + "' >/dev/null");
        struct stat st {};
        stat(zip.c_str(), &st);
        // Speeds are plain megabytes over seconds: 50,000,000 bytes coded in 2.5 s print as 20.00.
        // Both size columns are fractions of the plain size, and 7zz's includes the ZIP headers.
        std::printf("%-18s %9.2f %9.3f | %9.2f %9.2f %9s | %9.2f %9.2f %9.3f\n", name, mb,
                    double(coded.data_.size()) / plain.size(), mb / tEnc, mb / tDec,
                    ok ? "yes" : "NO", mb / tPeerEnc, mb / tPeerDec,
                    double(st.st_size) / plain.size());
        // rmdir after the loop succeeds only on an empty folder.
        std::remove(zip.c_str());
    }
    rmdir(tmp.c_str());
    return 0;
}
