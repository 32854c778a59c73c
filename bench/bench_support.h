// Small helpers the benchmark programs share: their corpus arguments, running a shell line
// quietly, finding a peer program, the sizes of files and trees, and timing tools that take turns.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/zt_string.h"

namespace bench {

// The arguments CORPUS [RUNS] of a benchmark called `name`: the corpus folder's real path and the
// number of runs (default 5). False, with the usage line on standard error when CORPUS is missing,
// when there is no such folder.
inline bool corpusArguments(int argc, char** argv, const char* name, std::string& corpus,
                            int& runs) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS [RUNS]\n", name);
        return false;
    }
    char resolved[4096];
    if (!::realpath(argv[1], resolved)) return false;
    corpus = resolved;
    runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    return true;
}

// Runs `command` with its output thrown away; true when it exits with 0.
inline bool shell(const std::string& command) {
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

inline bool onPath(const std::string& program) { return shell("command -v '" + program + "'"); }

inline unsigned long long fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
}

// The bytes of the files below `path`, as `du` counts them.
inline unsigned long long treeSize(const std::string& path) {
    FILE* p = ::popen(("du -sb --apparent-size '" + path + "' | cut -f1").c_str(), "r");
    unsigned long long size = 0;
    if (p) {
        if (std::fscanf(p, "%llu", &size) != 1) size = 0;
        ::pclose(p);
    }
    return size;
}

inline ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

// One line of a timed comparison: `tool` doing `op` by `run`, whose result is `size()` bytes
// (asked after each run).
struct Job {
    Job(std::string t, std::string o, std::function<bool()> r,
        std::function<unsigned long long()> s)
        : tool(std::move(t)), op(std::move(o)), run(std::move(r)), size(std::move(s)) {}
    std::string tool;
    std::string op;
    std::function<bool()> run;
    std::function<unsigned long long()> size;
    std::vector<double> times;  // wall seconds of each run, sorted once measured
    unsigned long long bytes = 0;
    bool failed = false;

    bool measured() const { return !failed && !times.empty(); }
    double median() const { return times.empty() ? 0 : times[times.size() / 2]; }
};

// Runs every job `runs` times, the jobs taking turns and `before` (if any) ahead of each run; a job
// that fails once runs no more. Then prints a line per job: TOOL OP MEDIAN_SECONDS BYTES, or
// TOOL OP failed.
inline void measure(std::vector<Job>& jobs, int runs,
                    const std::function<void()>& before = nullptr) {
    using Clock = std::chrono::steady_clock;
    for (int r = 0; r < runs; ++r) {
        for (Job& job : jobs) {
            if (job.failed) continue;
            if (before) before();
            auto start = Clock::now();
            job.failed = !job.run();
            job.times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            job.bytes = job.size();
        }
    }
    for (Job& job : jobs) {
        if (!job.measured()) {
            std::printf("%s %s failed\n", job.tool.c_str(), job.op.c_str());
            continue;
        }
        std::sort(job.times.begin(), job.times.end());
        std::printf("%s %s %.3f %llu\n", job.tool.c_str(), job.op.c_str(), job.median(), job.bytes);
        std::fflush(stdout);
    }
}

}  // namespace bench
