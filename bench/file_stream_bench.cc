// File stream copy against cat(1): copies one 1 GiB file with FileStream::copyTo and with
// `cat SRC > DST`, alternating, and prints the best and median times of each and the speed ratio
// (cat time / stream time; 1.0 means as fast as cat).
//
// Usage: file_stream_bench [FOLDER [MEBIBYTES [ROUNDS]]]   (defaults: TMPDIR or /tmp, 1024, 3)
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "fs/file_stream.h"

namespace {

using Clock = std::chrono::steady_clock;

ZtString wide(const std::string& path) { return ZtString(path.c_str(), ZT_ALL, 0); }

// Fills the file from a xorshift generator with a fixed seed, so each run copies the same bytes.
// Only whole 1 MiB blocks are written: a size that is not a multiple of 1 MiB is rounded up, and 0
// leaves an empty file.
void makeSource(const std::string& path, u64 bytes) {
    ZtPtr<FileStream> out = FileStream::create(wide(path).c_str(), ZT_ACCESS_WRITE, 0,
                                               ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
    std::vector<u8> block(1 << 20);
    // The seed must not be 0, since shifts and xors would keep a zero state at zero and fill the
    // file with zeros.
    u64 state = 0x9E3779B97F4A7C15ull;
    for (u64 done = 0; done < bytes; done += block.size()) {
        for (size_t i = 0; i < block.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            // Stores the state low byte first by shifting, so the content does not depend on the
            // host's byte order.
            for (int k = 0; k < 8; ++k) block[i + k] = static_cast<u8>(state >> (8 * k));
        }
        ztStreamWriteAll(out.get(), block.data(), static_cast<u32>(block.size()));
    }
    out->close();
}

// The time covers opening and closing both files as well as the copy, since cat also opens and
// closes its files within its measured time.
double streamCopy(const std::string& from, const std::string& to) {
    auto start = Clock::now();
    ZtPtr<FileStream> in = FileStream::create(wide(from).c_str(), ZT_ACCESS_READ, 0,
                                              ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    ZtPtr<FileStream> out = FileStream::create(wide(to).c_str(), ZT_ACCESS_WRITE, 0,
                                               ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
    u64 read = 0;
    u64 written = 0;
    // A count of 0 copies nothing: ask for everything.
    in->copyTo(out.get(), ~u64(0), &read, &written);
    // Closed before the clock is read, so whatever the close still has to do counts as copy time.
    out->close();
    in->close();
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (read != written) {
        std::fprintf(stderr, "copy incomplete: %llu read, %llu written\n",
                     static_cast<unsigned long long>(read),
                     static_cast<unsigned long long>(written));
        std::exit(1);
    }
    return seconds;
}

// The time includes starting the shell and the cat process. The shell's redirection creates or
// truncates the target, and a failure there also gives a nonzero status.
double catCopy(const std::string& from, const std::string& to) {
    std::string command = "cat '" + from + "' > '" + to + "'";
    auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "cat failed\n");
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper middle
// value: of 4 times, index 2, the third smallest. The vector must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const char* tmp = std::getenv("TMPDIR");
    // The argument wins, then a TMPDIR that is set and not empty, then /tmp.
    std::string folder = argc > 1 ? argv[1] : (tmp && *tmp ? tmp : "/tmp");
    u64 mebibytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    std::string source = folder + "/file_stream_bench.src";
    std::string target = folder + "/file_stream_bench.dst";
    try {
        // Shifting by 20 turns MiB into bytes: 1024 becomes 1073741824.
        makeSource(source, mebibytes << 20);
        std::vector<double> stream;
        std::vector<double> cat;
        catCopy(source, target);  // warms the page cache for both
        for (int i = 0; i < rounds; ++i) {
            cat.push_back(catCopy(source, target));
            ::unlink(target.c_str());
            stream.push_back(streamCopy(source, target));
            // The last round keeps its target for the cmp below: with 3 rounds, the stream copies
            // of rounds 0 and 1 are removed and that of round 2 stays.
            if (i + 1 < rounds) ::unlink(target.c_str());
        }
        // Runs outside the timed sections, so reading both files again does not affect the
        // results.
        if (std::system(("cmp -s '" + source + "' '" + target + "'").c_str()) != 0) {
            std::fprintf(stderr, "stream copy differs from its source\n");
            return 1;
        }
        ::unlink(source.c_str());
        ::unlink(target.c_str());
        double mib = static_cast<double>(mebibytes);
        std::printf("file copy of %llu MiB, %d rounds\n",
                    static_cast<unsigned long long>(mebibytes), rounds);
        std::printf("  cat          best %.3f s (%.0f MiB/s)  median %.3f s\n",
                    *std::min_element(cat.begin(), cat.end()),
                    mib / *std::min_element(cat.begin(), cat.end()), median(cat));
        std::printf("  FileStream   best %.3f s (%.0f MiB/s)  median %.3f s\n",
                    *std::min_element(stream.begin(), stream.end()),
                    mib / *std::min_element(stream.begin(), stream.end()), median(stream));
        // Cat's time is the numerator, so higher is better for the stream: 0.60 s against 0.50 s
        // prints 1.20x.
        std::printf("  speed relative to cat (median): %.2fx\n", median(cat) / median(stream));
    } catch (const ZtException& e) {
        std::fprintf(stderr, "failed with code %u\n", e.getCode());
        ::unlink(source.c_str());
        ::unlink(target.c_str());
        return 1;
    }
    return 0;
}
