// Extraction of deep trees against bsdtar, in one run. The archives hold a chain of folders, one
// inside the other, as the fixture scripts of the deep-tree tests write it: ISO 9660 images with
// Rock Ridge names, each name going on in a continuation area of its own
// (tests/fixtures/sevenzip/make_deep_iso.py), and pax tars and ZIP archives
// (tests/fixtures/tar/make_deep_tar.py), with an entry per folder or with one file whose path
// implies them all ("1file"). Extraction's cost should follow the archive: each entry's path
// handled once, a folder's path from its parent's, not the chain's depth times its paths' length.
// Each is extracted whole by
//   cindervox          opened by the factories and extracted with paths, no listener set
//   cindervox-desktop  the same with the listeners the desktop application sets for an
//                      extraction, as they meet the engine (tests/support/desktop_listeners.h:
//                      the application's own classes would bring their toolkit's pages into
//                      every child's peak)
//   bsdtar             bsdtar --no-same-owner -xf (as root bsdtar would set owners, which fails
//                      past 4 096 bytes of path on its 3.6 releases; this engine sets them, and
//                      succeeds)
// each in a child process of its own, whose peak resident memory the kernel reports when it ends.
// The archives: images of 999 folders with names of 40 bytes (bsdtar refuses images with paths of
// more than 1 000 components) and of 1 023 folders (the depth the archive tree takes) with names
// of 200 and of 1 000 bytes (longer than a file system takes: every folder fails, in both tools),
// a tar of 1 023 folders with names of 100 to 200 bytes, and one file below 900 folders with names
// of 200 bytes in a tar, below 1 023 folders with names of 63 bytes in a ZIP (a name of 65 482
// bytes, nearly the most a ZIP entry takes) and below 1 023 folders with names of 200 bytes in a
// 7z archive (read through the 7-Zip module). One line per tool and archive:
//
//   TOOL OP SECONDS PEAK_MIB RESULT
//
// SECONDS is the median wall time of the runs, the tools taking turns run after run; PEAK_MIB
// the largest peak of the runs; RESULT "ok" when every run ended with success, else what the
// first failing run ended with (our code, or bsdtar's exit status). Then, for each archive that
// bsdtar extracted, a "# goals" line per line of ours: its time and peak over bsdtar's.
//
// Usage: deep_tree_bench [RUNS [PART]]   (RUNS default 3; PART: only the archives whose OP holds
// that text). Build it in a Release configuration; it needs python3, 7zz for the 7z archive, and
// bsdtar for its lines.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/engine_extract.h"
#include "tests/support/desktop_listeners.h"

#ifndef CINDERVOX_FIXTURES_DIR
#error "CINDERVOX_FIXTURES_DIR names tests/fixtures"
#endif

namespace {

using Clock = std::chrono::steady_clock;

// One run in a child process: its wall time, its peak and how it ended.
struct Run {
    double seconds = 0;
    long peakKiB = 0;
    int status = -1;  // the child's exit status; -1 when it did not exit
};

// Forks; the child runs `child` and leaves with what it returns.
Run inChild(const std::function<int()>& child) {
    Run run;
    std::fflush(nullptr);
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) ::_exit(child());
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) return run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.peakKiB = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

struct Line {
    std::string tool;
    std::string op;
    std::function<Run()> run;
    std::vector<double> times;
    long peakKiB = 0;
    std::string result = "ok";
};

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const std::string part = argc > 2 ? argv[2] : "";
    if (!bench::onPath("python3")) {
        std::fprintf(stderr, "deep_tree_bench needs python3\n");
        return 2;
    }
    const bool bsdtar = bench::onPath("bsdtar");
    char scratchTemplate[] = "/tmp/deep-tree-bench-XXXXXX";
    if (!::mkdtemp(scratchTemplate)) return 1;
    const std::string scratch = scratchTemplate;
    const std::string out = scratch + "/x";
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    {
        rusage self{};
        ::getrusage(RUSAGE_SELF, &self);
        // What each child starts from (the pages it shares with this process count in its peak).
        std::printf("# this process before the runs: %.1f MiB\n",
                    static_cast<double>(self.ru_maxrss) / 1024);
    }

    struct Archive {
        const char* script;  // below tests/fixtures
        const char* kind;
        int depth;
        const char* lengths;
        bool fileOnly;            // one file, its folders implied
        ZT_ARCHIVE_TYPE options;  // the item options extraction takes, as for that type
    };
    const char* const iso = "sevenzip/make_deep_iso.py";
    const char* const chain = "tar/make_deep_tar.py";
    const Archive archives[] = {{iso, "iso", 999, "40", false, ZT_ARCHIVE_ISO9660},
                                {iso, "iso", 1023, "200", false, ZT_ARCHIVE_ISO9660},
                                {iso, "iso", 1023, "1000", false, ZT_ARCHIVE_ISO9660},
                                {chain, "tar", 1023, "100-200", false, ZT_ARCHIVE_TAR_PAX},
                                {chain, "tar", 900, "200", true, ZT_ARCHIVE_TAR_PAX},
                                {chain, "zip", 1023, "63", true, ZT_ARCHIVE_ZIP},
                                {chain, "7z", 1023, "200", true, ZT_ARCHIVE_7Z}};
    std::vector<Line> lines;
    for (const Archive& archive : archives) {
        const std::string op = std::string("extract-") + archive.kind + "-" +
                               (archive.fileOnly ? "1file-" : "") + std::to_string(archive.depth) +
                               "x" + archive.lengths;
        if (op.find(part) == std::string::npos) continue;
        const std::string in = scratch + "/" + op + "." + archive.kind;
        if (!bench::shell(std::string("python3 '") + CINDERVOX_FIXTURES_DIR + "/" + archive.script +
                          "' '" + in + "' " + std::to_string(archive.depth) + " " +
                          archive.lengths + (archive.fileOnly ? " --file-only" : ""))) {
            std::fprintf(stderr, "deep_tree_bench: could not make %s\n", in.c_str());
            return 1;
        }
        std::printf("# %s: %d folders, names of %s bytes, %llu bytes\n", in.c_str(), archive.depth,
                    archive.lengths, bench::fileSize(in));
        const ZT_ARCHIVE_TYPE options = archive.options;
        lines.push_back({"cindervox",
                         op,
                         [=, &session] {
                             return inChild([&] {
                                 return bench::engineExtract(session.get(), in, ZT_ARCHIVE_DETECT,
                                                             options, out)
                                            ? 0
                                            : 1;
                             });
                         },
                         {}});
        lines.push_back({"cindervox-desktop",
                         op,
                         [=, &session] {
                             return inChild([&] {
                                 ZtPtr<cvtest::DesktopFilterListener> filter(
                                     ztNew<cvtest::DesktopFilterListener>());
                                 ZtPtr<cvtest::DesktopProgressListener> progress(
                                     ztNew<cvtest::DesktopProgressListener>());
                                 if (!bench::engineExtract(session.get(), in, ZT_ARCHIVE_DETECT,
                                                           options, out, false, progress.get(),
                                                           filter.get()))
                                     return 1;
                                 // What the desktop's result counts as failed.
                                 return progress->failed == 0 ? 0 : 3;
                             });
                         },
                         {}});
        if (bsdtar) {
            lines.push_back({"bsdtar",
                             op,
                             [=] {
                                 return inChild([&] {
                                     ::execlp("sh", "sh", "-c",
                                              ("exec bsdtar --no-same-owner -xf '" + in + "' -C '" +
                                               out + "' 2>/dev/null")
                                                  .c_str(),
                                              static_cast<char*>(nullptr));
                                     return 127;
                                 });
                             },
                             {}});
        }
    }
    std::fflush(stdout);
    for (int r = 0; r < runs; ++r) {
        for (Line& line : lines) {
            // The trees' paths are longer than a path the system takes; rm walks them by folder.
            bench::shell("rm -rf '" + out + "' && mkdir -p '" + out + "'");
            const Run run = line.run();
            line.times.push_back(run.seconds);
            line.peakKiB = std::max(line.peakKiB, run.peakKiB);
            if (run.status != 0 && line.result == "ok")
                line.result =
                    run.status < 0 ? "failed" : "failed(" + std::to_string(run.status) + ")";
        }
    }
    bench::shell("rm -rf '" + scratch + "'");
    for (Line& line : lines) {
        std::sort(line.times.begin(), line.times.end());
        std::printf("%s %s %.3f %.1f %s\n", line.tool.c_str(), line.op.c_str(),
                    line.times[line.times.size() / 2], static_cast<double>(line.peakKiB) / 1024,
                    line.result.c_str());
    }
    // Against bsdtar where it extracted the archive: our median time over its, and our peak over
    // its (the goals: within 3 times its time and 2 times its peak).
    for (const Line& peer : lines) {
        if (peer.tool != "bsdtar" || peer.result != "ok") continue;
        for (const Line& ours : lines) {
            if (ours.op != peer.op || ours.tool == "bsdtar" || ours.result != "ok") continue;
            const double time =
                ours.times[ours.times.size() / 2] / peer.times[peer.times.size() / 2];
            const double peak = static_cast<double>(ours.peakKiB) / peer.peakKiB;
            std::printf("# goals %s %s: %.2f times bsdtar's time (%s), %.2f times its peak (%s)\n",
                        ours.tool.c_str(), ours.op.c_str(), time, time <= 3 ? "met" : "missed",
                        peak, peak <= 2 ? "met" : "missed");
        }
    }
    return 0;
}
