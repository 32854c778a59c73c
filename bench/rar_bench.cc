// RAR extraction against `unrar x`, on three archives `rar` makes from the corpus:
//   many    100 000 entries of one byte each (100 folders of 1000)
//   big     one entry of 200 MB (the corpus files one after the other, over and over)
//   solid   a solid archive of 10 000 small files (the corpus's two tars cut into equal pieces)
// Each is extracted whole into an empty folder by:
//   cindervox  opened by the factories and extracted whole through the engine (the listing and
//              the one pass), the UnRAR library's helper process included
//   unrar      unrar x
// One line per tool and archive:
//
//   TOOL OP SECONDS BYTES
//
// SECONDS is the median wall time of the runs, the tools taking turns run after run; BYTES the
// size of the tree the run left. Then the goals as "# goals" lines: our median time over unrar's,
// at most 1.2 on each archive.
//
// Usage: rar_bench CORPUS [RUNS [WORK]]   (CORPUS: the folder ../shared/bench/corpus.sh writes;
// RUNS default 5; WORK: a folder that keeps the archives for the next call, since making them takes
// minutes; by default a temporary one, removed at the end).
//        rar_bench --extract ARCHIVE FOLDER   one extraction as above, for timing the whole
//        process beside `unrar x` from outside.
// Build it in a Release configuration.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/engine_extract.h"
#include "engine/session.h"

namespace {

using bench::engineExtract;
using bench::Job;
using bench::measure;
using bench::onPath;
using bench::shell;
using bench::treeSize;

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Makes the three archives in `work` from `corpus`, unless they are there already.
bool makeArchives(const std::string& corpus, const std::string& work) {
    const std::string src = work + "/src";
    if (!exists(work + "/many.rar")) {
        if (!shell("rm -rf '" + src + "/many' && mkdir -p '" + src + "/many' && cd '" + src +
                   "/many' && for d in $(seq -w 0 99); do mkdir d$d && (cd d$d && "
                   "for f in $(seq -w 0 999); do printf x > f$f; done); done") ||
            !shell("cd '" + src + "/many' && rar a -r -y -idq -m3 '" + work + "/many.rar' ."))
            return false;
    }
    if (!exists(work + "/big.rar")) {
        const std::string parts = "'" + corpus + "/cxx-headers.tar' '" + corpus +
                                  "/linux-headers.tar' '" + corpus + "/cmake.bin' '" + corpus +
                                  "/cc1plus.part' '" + corpus + "/random.bin' '" + corpus +
                                  "/zeros.bin'";
        if (!shell("rm -rf '" + src + "/big' && mkdir -p '" + src +
                   "/big' && (for i in 1 2 3 4 5; " + "do cat " + parts +
                   "; done) | head -c 200000000 > '" + src + "/big/big.bin'") ||
            !shell("cd '" + src + "/big' && rar a -y -idq -m3 '" + work + "/big.rar' big.bin"))
            return false;
    }
    if (!exists(work + "/solid.rar")) {
        if (!shell("rm -rf '" + src + "/solid' && mkdir -p '" + src + "/solid' && cat '" + corpus +
                   "/cxx-headers.tar' '" + corpus + "/linux-headers.tar' > '" + src +
                   "/both.tar' && cd '" + src +
                   "/solid' && split -a 4 -d -n 10000 ../both.tar s") ||
            !shell("cd '" + src + "/solid' && rar a -s -y -idq -m3 '" + work + "/solid.rar' ."))
            return false;
    }
    shell("rm -rf '" + src + "'");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--extract") == 0) {
        ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
        return engineExtract(session.get(), argv[2], ZT_ARCHIVE_RAR, ZT_ARCHIVE_RAR, argv[3]) ? 0
                                                                                              : 1;
    }
    std::string corpus;
    int runs = 0;
    if (!bench::corpusArguments(argc, argv, "rar_bench", corpus, runs)) return 2;
    if (!onPath("rar") || !onPath("unrar")) {
        std::fprintf(stderr, "rar_bench needs rar and unrar\n");
        return 2;
    }
    std::string work;
    const bool keep = argc > 3;
    if (keep) {
        work = argv[3];
        ::mkdir(work.c_str(), 0755);
    } else {
        char scratch[] = "/tmp/rar-bench-XXXXXX";
        if (!::mkdtemp(scratch)) return 1;
        work = scratch;
    }
    if (!makeArchives(corpus, work)) {
        std::fprintf(stderr, "rar_bench: could not make the archives in %s\n", work.c_str());
        return 1;
    }
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    const std::string out = work + "/x";
    std::vector<std::string> goals;
    for (const char* name : {"many", "big", "solid"}) {
        const std::string in = work + "/" + name + ".rar";
        const std::string op = std::string("extract-") + name;
        std::vector<Job> jobs;
        const auto extracted = [=] { return treeSize(out); };
        jobs.push_back({"cindervox", op,
                        [=, &session] {
                            return engineExtract(session.get(), in, ZT_ARCHIVE_RAR, ZT_ARCHIVE_RAR,
                                                 out);
                        },
                        extracted});
        jobs.push_back({"unrar", op,
                        [=] { return shell("cd '" + out + "' && unrar x -idq -y '" + in + "'"); },
                        extracted});
        measure(jobs, runs, [=] { shell("rm -rf '" + out + "' && mkdir -p '" + out + "'"); });
        if (!jobs[0].measured() || !jobs[1].measured()) continue;
        if (jobs[0].bytes != jobs[1].bytes) {
            std::printf("# %s: the trees differ (%llu bytes, unrar %llu)\n", name, jobs[0].bytes,
                        jobs[1].bytes);
        }
        char line[200];
        std::snprintf(line, sizeof line, "# %s: our time / unrar's %.2f (goal <= 1.20)", op.c_str(),
                      jobs[0].median() / jobs[1].median());
        goals.push_back(line);
    }
    std::printf("#\n# goals (ratios of the median times)\n");
    for (const std::string& line : goals) std::printf("%s\n", line.c_str());
    shell("rm -rf '" + out + "'");
    if (!keep) shell("rm -rf '" + work + "'");
    return 0;
}
