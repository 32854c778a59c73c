// Compressed tar extraction from a file against the peers, in one run. The whole corpus folder is
// packed by GNU tar into one .tar.bz2 (bzip2 -9) and one .tar.gz (gzip -6); each is extracted by:
//   cindervox         opened by the factories and extracted whole (the one pass)
//   cindervox-listed  the same after a listing (the tree used first: the directory, then the walk)
//   tar               tar -xjf / tar -xzf
//   bsdtar            bsdtar -xf
// One line per tool and archive:
//
//   TOOL OP SECONDS BYTES
//
// SECONDS is the median wall time of the runs, the tools taking turns run after run; BYTES the
// size of the tree the run left. Then, for the one pass, the time from the start until the first
// progress report and the share of the file it reported by then. Then the goals as "# goals"
// lines: GNU tar's median time over ours, above 1 when we are faster.
//
// Usage: tar_bench CORPUS [RUNS]   (CORPUS: the folder ../shared/bench/corpus.sh writes; RUNS
// default 5). Build it in a Release configuration.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/zt_listeners.h"
#include "bench/bench_support.h"
#include "bench/engine_extract.h"
#include "engine/session.h"

namespace {

using Clock = std::chrono::steady_clock;
using bench::engineExtract;
using bench::fileSize;
using bench::Job;
using bench::measure;
using bench::onPath;
using bench::shell;
using bench::treeSize;

// Notes when the first progress report of the load phase or of an item's bytes came, and how far
// the load phase was by then.
class FirstProgress : public ZtObjectImpl<ZtProgressListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PROGRESS_LISTENER ? static_cast<ZtProgressListener*>(this) : nullptr;
    }
    u32 onProgressBegin(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS, const wchar_t*,
                        u64) override {
        return 0;
    }
    u32 onProgress(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase, const wchar_t*,
                   u64 done, u64 total) override {
        if (phase == ZT_PROGRESS_LOAD_DIRECTORY && total != 0 && !seen) {
            seen = true;
            at = Clock::now();
            share = static_cast<double>(done) / static_cast<double>(total);
        }
        return 0;
    }
    u32 onProgressEnd(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS, const wchar_t*,
                      u32) override {
        return 0;
    }
    bool seen = false;
    Clock::time_point at;
    double share = 0;
};

}  // namespace

int main(int argc, char** argv) {
    std::string corpus;
    int runs = 0;
    if (!bench::corpusArguments(argc, argv, "tar_bench", corpus, runs)) return 2;
    if (!onPath("tar") || !onPath("bzip2") || !onPath("gzip")) {
        std::fprintf(stderr, "tar_bench needs tar, bzip2 and gzip\n");
        return 2;
    }
    char scratchTemplate[] = "/tmp/tar-bench-XXXXXX";
    if (!::mkdtemp(scratchTemplate)) return 1;
    const std::string scratch = scratchTemplate;
    const std::string plain = scratch + "/corpus.tar";
    const std::string bz2 = scratch + "/corpus.tar.bz2";
    const std::string gz = scratch + "/corpus.tar.gz";
    if (!shell("tar -C '" + corpus + "/..' -cf '" + plain + "' '" +
               corpus.substr(corpus.rfind('/') + 1) + "'") ||
        !shell("bzip2 -9 -k -c '" + plain + "' > '" + bz2 + "'") ||
        !shell("gzip -6 -c '" + plain + "' > '" + gz + "'")) {
        std::fprintf(stderr, "tar_bench: could not pack the corpus\n");
        return 1;
    }
    std::printf("# corpus.tar %llu bytes, .tar.bz2 %llu, .tar.gz %llu\n", fileSize(plain),
                fileSize(bz2), fileSize(gz));
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    const bool bsdtar = onPath("bsdtar");
    const std::string out = scratch + "/x";
    std::vector<std::string> goals;

    struct Form {
        const char* op;
        std::string path;
        ZT_ARCHIVE_TYPE type;
        const char* tarFlag;
        double goal;
    } forms[] = {{"extract-tar.bz2", bz2, ZT_ARCHIVE_TAR_IN_BZIP2, "j", 1.0},
                 {"extract-tar.gz", gz, ZT_ARCHIVE_TAR_IN_GZIP, "z", 1.5}};
    for (const Form& form : forms) {
        const std::string in = form.path;
        const ZT_ARCHIVE_TYPE type = form.type;
        std::vector<Job> jobs;
        const auto extracted = [=] { return treeSize(out); };
        jobs.push_back({"cindervox", form.op,
                        [=, &session] {
                            return engineExtract(session.get(), in, type, ZT_ARCHIVE_TAR_PAX, out);
                        },
                        extracted});
        jobs.push_back({"cindervox-listed", form.op,
                        [=, &session] {
                            return engineExtract(session.get(), in, type, ZT_ARCHIVE_TAR_PAX, out,
                                                 true);
                        },
                        extracted});
        jobs.push_back(
            {"tar", form.op,
             [=] { return shell("cd '" + out + "' && tar -x" + form.tarFlag + "f '" + in + "'"); },
             extracted});
        if (bsdtar) {
            jobs.push_back({"bsdtar", form.op,
                            [=] { return shell("cd '" + out + "' && bsdtar -xf '" + in + "'"); },
                            extracted});
        }
        measure(jobs, runs, [=] { shell("rm -rf '" + out + "' && mkdir -p '" + out + "'"); });

        // How soon the one pass says how far it is.
        shell("rm -rf '" + out + "' && mkdir -p '" + out + "'");
        ZtPtr<FirstProgress> watch(ztNew<FirstProgress>());
        const auto start = Clock::now();
        engineExtract(session.get(), in, type, ZT_ARCHIVE_TAR_PAX, out, false, watch.get());
        const double whole = std::chrono::duration<double>(Clock::now() - start).count();
        if (watch->seen) {
            std::printf("# %s: first progress after %.3f s of %.3f s, at %.1f %% of the file\n",
                        form.op, std::chrono::duration<double>(watch->at - start).count(), whole,
                        watch->share * 100);
        } else {
            std::printf("# %s: no progress reported in %.3f s\n", form.op, whole);
        }

        const Job& ours = jobs[0];
        if (!ours.measured()) continue;
        for (size_t i = 2; i < jobs.size(); ++i) {
            const Job& peer = jobs[i];
            if (!peer.measured()) continue;
            char line[200];
            if (peer.tool == "tar") {
                std::snprintf(line, sizeof line, "# %s: tar time / ours %.2f (goal >= %.2f)",
                              form.op, peer.median() / ours.median(), form.goal);
            } else {
                std::snprintf(line, sizeof line, "# %s: %s time / ours %.2f", form.op,
                              peer.tool.c_str(), peer.median() / ours.median());
            }
            goals.push_back(line);
        }
    }
    std::printf("#\n# goals (ratios of the median times)\n");
    for (const std::string& line : goals) std::printf("%s\n", line.c_str());
    shell("rm -rf '" + scratch + "'");
    return 0;
}
