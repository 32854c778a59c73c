// ZIP against the peers on one corpus, in one run. The corpus folder is zipped once with
// `zip -r -9 -q`. First the corpus is written as one archive by each writer, one line per writer:
//
//   TOOL create SECONDS BYTES
//
// TOOL is cindervox-9 and cindervox-5 (the ZIP writer at Deflate levels 9 and 5), zip-9
// (`zip -r -9 -q`) and 7zz-mx9 (`7zz a -tzip -mx9 -mmt=1`), all on one thread; SECONDS the best
// wall time of the runs, BYTES the size of the archive that writer made. Beside them the
// multi-threaded writer at Deflate 9 with N = 1, 2, 4 and 8 adding threads (cindervox-9-tN; each
// thread adds its share of the corpus's files) and `7zz a -tzip -mx9 -mmt=8` (7zz-mx9-mmt8). Every
// archive the engine writes is checked with unzip -t.
//
// Then reading, every tool as a process of its own (the engine through this program's own
// --extract, --list and --create modes), the tools taking turns run after run, one line each:
//
//   TOOL WHAT SECONDS BYTES PEAK_KIB
//
// SECONDS is the median wall time of the runs, PEAK_KIB the largest resident size of one more run
// (through /usr/bin/time; 0 without it), BYTES the size of the archive read. WHAT is
//   extract        the corpus archive, extracted (cindervox, unzip -q, bsdtar -xf, 7zz x)
//   extract-small  100 000 one-byte entries in 100 folders, extracted (cindervox, unzip -qo,
//                  bsdtar -xf); the tree, its archive (made by zip -r) and the extraction folder
//                  lie on tmpfs (/dev/shm, ZIP_BENCH_TMPFS names another folder), so the line
//                  measures the work per entry rather than a disk
//   extract-one    an archive of one small entry, extracted: start-up more than work
//   list           the 100 000-entry archive listed (cindervox, unzip -l, bsdtar -tf)
//   create-small   the 100 000 one-byte files written as one archive at Deflate 5 (cindervox,
//                  zip -r -5 -q); BYTES is then the archive's size
//   create-one     one 64 MiB file (cc1plus.part repeated) written at Deflate 9 by the
//                  multi-threaded writer with 1 and 8 threads (cindervox-9-t1, cindervox-9-t8),
//                  taking turns; BYTES is the archive's size and there is no PEAK_KIB
//   create-mt      the corpus's files written at Deflate 9 through the same adding loop by the
//                  single-thread writer (cindervox-9-st) and by the multi-threaded writer with 1
//                  and 2 threads (cindervox-9-t1, cindervox-9-t2), taking turns; the line is
//                  TOOL create-mt SECONDS CPU_SECONDS BYTES, CPU_SECONDS the median processor
//                  time of the runs (user and system, all threads)
// A tool that is missing is left out. Last, the goals as "# goals" lines: the extract line's time
// against unzip (at least 2.2x) and bsdtar (1.5x), extract-one's against unzip (within 1.1x),
// extract-small's against unzip (1.2x), the list line's peak memory (at most 16 MiB) beside
// unzip's and bsdtar's, and create-mt's (the single-thread writer's time over the threaded
// writer's at 1 thread, and the threaded writer's processor time at 2 threads over 1 thread).
//
// Usage: zip_bench CORPUS [RUNS]   (CORPUS: the folder ../shared/bench/corpus.sh writes; RUNS
// default 5). ZIP_BENCH_TOOLS="cindervox bsdtar" limits the reading lines to the tools named,
// ZIP_BENCH_LINES="extract list" the run to the kinds of line named (create for the writers'
// lines); ZIP_BENCH_TOOLS names the create-mt writers to run as well. Build it in a Release
// configuration.
//
//   zip_bench --extract ARCHIVE FOLDER | --list ARCHIVE | --create FOLDER ARCHIVE
// are the engine's sides of the reading lines: extraction with paths into FOLDER, a listing of
// every item's name and size on standard output, the contents of FOLDER written as ARCHIVE.
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/create_archive_file.h"
#include "engine/extract_archive_file.h"
#include "engine/item_options.h"
#include "engine/session.h"
#include "fs/file_stream.h"
#include "zip/zip_create_archive.h"
#include "zip/zip_create_archive_mt.h"
#include "zip/zip_extract_archive.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Runs `argv` (searched on PATH) in `workDir` with its output dropped; true when it exits 0.
bool runQuiet(const std::vector<std::string>& argv, const std::string& workDir = std::string()) {
    std::vector<std::string> args = argv;
    if (!workDir.empty()) {
        // posix_spawn has no working-directory argument everywhere: go through the shell.
        std::string line = "cd '" + workDir + "' && exec";
        for (const std::string& a : argv) line += " '" + a + "'";
        args = {"/bin/sh", "-c", line};
    }
    std::vector<char*> raw;
    for (std::string& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool onPath(const std::string& program) {
    return runQuiet({"/bin/sh", "-c", "command -v '" + program + "'"});
}

// Whether `tool` is to be measured (ZIP_BENCH_TOOLS, a space-separated list; all when unset).
bool wanted(const std::string& tool) {
    const char* list = std::getenv("ZIP_BENCH_TOOLS");
    if (!list || !*list) return true;
    std::string padded = " " + std::string(list) + " ";
    return padded.find(" " + tool + " ") != std::string::npos;
}

u_int64_t fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<u_int64_t>(st.st_size) : 0;
}

// A whole file's bytes (empty when it cannot be read).
std::string readAll(const std::string& path) {
    std::string bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, n);
    std::fclose(file);
    return bytes;
}

bool writeAll(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

// Best wall time of `runs` calls of `job` into a fresh `out` folder each; negative on failure.
double best(int runs, const std::string& out, const std::function<bool()>& job) {
    double result = -1;
    for (int i = 0; i < runs; ++i) {
        runQuiet({"rm", "-rf", out});
        if (::mkdir(out.c_str(), 0755) != 0) return -1;
        auto start = Clock::now();
        bool ok = job();
        double s = std::chrono::duration<double>(Clock::now() - start).count();
        if (!ok) return -1;
        if (result < 0 || s < result) result = s;
    }
    runQuiet({"rm", "-rf", out});
    return result;
}

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

// The engine's ZIP writer on the corpus folder (the current folder), every entry compressed with
// Deflate at `level`, as the desktop application adds a folder's contents.
bool engineCreate(ZtSession* session, const std::string& corpus, const std::string& archive,
                  u16 level) {
    try {
        if (::chdir(corpus.c_str()) != 0) return false;
        ZtPtr<ZtArchiveContext> context = ArchiveContext::create(session);
        ZtPtr<ZtStream> stream = ztCreateFileStream(wide(archive).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                                    ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        ZtPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
        writer->initialize(session, context.get(), stream.get(), nullptr, 0);
        stream.reset();
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        options->setCompressMethod(ZT_COMPRESS_DEFLATE, level, 0);
        options->setPathStorage(1);
        ZtPtr<CreateArchiveFile> front = CreateArchiveFile::create(writer.get());
        front->addFilePattern(context.get(), L"*", nullptr, options.get(), nullptr,
                              ZT_ADD_FILE_RECURSE);
        front->save(context.get());
        return true;
    } catch (const ZtException& e) {
        std::fprintf(stderr, "cindervox-%u: error %u\n", level, e.code);
        return false;
    }
}

std::vector<std::string>* g_walked = nullptr;

int collectFile(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_F) g_walked->push_back(path[0] == '.' && path[1] == '/' ? path + 2 : path);
    return 0;
}

// The multi-threaded writer on the corpus folder (the current folder): `threads` threads take
// the corpus's regular files one after another and add each with Deflate at `level`. The writer's
// thread limit is `threads` too: a large file's parts are compressed by that many threads. With
// `threaded` false the single-thread writer takes the files instead (`threads` must be 1).
bool engineCreateThreads(ZtSession* session, const std::string& corpus, const std::string& archive,
                         u16 level, u32 threads, bool threaded = true) {
    try {
        if (::chdir(corpus.c_str()) != 0) return false;
        std::vector<std::string> files;
        g_walked = &files;
        ::nftw(".", collectFile, 32, FTW_PHYS);
        g_walked = nullptr;
        ZtPtr<ZtArchiveContext> context = ArchiveContext::create(session);
        ZtPtr<ZtStream> stream = ztCreateFileStream(wide(archive).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                                    ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        ZtPtr<ZipCreateArchive> writer =
            threaded ? ZipCreateArchiveMT::create() : ZipCreateArchive::create();
        ZtPtr<ArchiveOptions> archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        archiveOptions->setThreadLimit(threads);
        writer->initialize(session, context.get(), stream.get(), archiveOptions.get(),
                           threaded ? ZipCreateArchive::kFlagMultiThreaded : 0);
        stream.reset();
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        options->setCompressMethod(ZT_COMPRESS_DEFLATE, level, 0);
        options->setPathStorage(1);
        std::atomic<size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> workers;
        for (u32 t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                for (size_t i; (i = next++) < files.size() && !failed;) {
                    try {
                        struct stat st {};
                        if (::stat(files[i].c_str(), &st) != 0) continue;
                        ZtPtr<ZtStream> input = ztCreateFileStream(wide(files[i]).c_str(), 1, 1, 3,
                                                                   nullptr, nullptr, 0);
                        ZtStat status;
                        status.setName(wide(files[i]).c_str());
                        status.setAttributes((u32(st.st_mode) << 16) | 0x20);
                        status.setSize(static_cast<u64>(st.st_size));
                        status.setModifyDate(ZtDate(static_cast<u64>(st.st_mtime)));
                        writer->addItem(context.get(), status, nullptr, input.get(), options.get());
                    } catch (const ZtException& e) {
                        std::fprintf(stderr, "cindervox-%u-t%u: %s: error %u\n", level, threads,
                                     files[i].c_str(), e.code);
                        failed = true;
                    }
                }
            });
        }
        for (auto& worker : workers) worker.join();
        if (failed) {
            writer->abort(context.get());
            return false;
        }
        writer->save(context.get());
        return true;
    } catch (const ZtException& e) {
        std::fprintf(stderr, "cindervox-%u-t%u: error %u\n", level, threads, e.code);
        return false;
    }
}

// The engine's extraction of the whole archive with paths, as the desktop application asks.
bool engineExtract(ZtSession* session, const std::string& archive, const std::string& out) {
    try {
        ZtPtr<ZtArchiveContext> context = ArchiveContext::create(session);
        ZtPtr<ZtStream> stream =
            ztCreateFileStream(wide(archive).c_str(), 1, 1, 3, nullptr, nullptr, 0);
        ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
        reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        reader->loadDirectory(context.get());
        ZtPtr<ExtractArchiveFile> file = ExtractArchiveFile::create(reader.get());
        file->extractFileSet(context.get(), nullptr, wide(out).c_str(), nullptr, nullptr, nullptr,
                             ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE, ZT_QUERY_ALL, 0,
                             ZT_SET_DEPTH_ALL);
        reader->closeStream();
        return true;
    } catch (const ZtException& e) {
        std::fprintf(stderr, "cindervox: error %u\n", e.code);
        return false;
    }
}

// A whole process's run and its wall time.
struct Run {
    bool ok = false;
    double seconds = 0;
};

// Runs `argv` (searched on PATH) with its output dropped and measures it.
Run measure(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    for (std::string& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Run run;
    pid_t pid = 0;
    auto start = Clock::now();
    int rc = posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return run;
    int status = 0;
    if (::waitpid(pid, &status, 0) < 0) return run;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// Stands in a tool's arguments for the fresh empty folder of each run.
constexpr const char* kOut = "@OUT@";

// One tool of a reading line: its name and command.
struct Tool {
    std::string name;
    std::vector<std::string> argv;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The peak resident size of one run of `argv`, in KiB, through /usr/bin/time (0 without it). A
// process started from this one would count this program's own size into its peak (the kernel
// keeps the largest size a process had, from before its exec on), so the tool is started from the
// small time program instead.
long peakOf(const std::vector<std::string>& argv, const std::string& work) {
    static const bool haveTime = ::access("/usr/bin/time", X_OK) == 0;
    if (!haveTime) return 0;
    const std::string report = work + "/peak.txt";
    std::vector<std::string> timed = {"/usr/bin/time", "-f", "%M", "-o", report};
    timed.insert(timed.end(), argv.begin(), argv.end());
    if (!measure(timed).ok) return 0;
    FILE* file = std::fopen(report.c_str(), "r");
    long kib = 0;
    if (file) {
        if (std::fscanf(file, "%ld", &kib) != 1) kib = 0;
        std::fclose(file);
    }
    return kib;
}

// One tool's result on a reading line (seconds negative: failed).
struct Result {
    std::string tool;
    double seconds = -1;
    long peakKib = 0;
};

// Runs the tools in turn, `runs` rounds, each into a fresh `out`, then once more each for its
// peak memory, and prints a line per tool.
std::vector<Result> compare(const char* what, const std::vector<Tool>& tools, int runs,
                            const std::string& out, u_int64_t bytes) {
    std::vector<Result> results;
    std::vector<std::vector<double>> seconds(tools.size());
    std::vector<long> peak(tools.size(), 0);
    std::vector<bool> failed(tools.size(), false);
    const std::string work = out.substr(0, out.rfind('/'));
    for (int round = 0; round <= runs; ++round) {
        for (size_t t = 0; t < tools.size(); ++t) {
            if (failed[t]) continue;
            runQuiet({"rm", "-rf", out});
            if (::mkdir(out.c_str(), 0755) != 0) return results;
            std::vector<std::string> argv = tools[t].argv;
            for (std::string& a : argv) {
                size_t at = a.find(kOut);
                if (at != std::string::npos) a.replace(at, std::strlen(kOut), out);
            }
            if (round == runs) {
                peak[t] = peakOf(argv, work);
                continue;
            }
            Run run = measure(argv);
            if (!run.ok) {
                failed[t] = true;
                continue;
            }
            seconds[t].push_back(run.seconds);
        }
    }
    runQuiet({"rm", "-rf", out});
    for (size_t t = 0; t < tools.size(); ++t) {
        if (failed[t] || seconds[t].empty()) {
            std::printf("%s %s failed %llu\n", tools[t].name.c_str(), what,
                        static_cast<unsigned long long>(bytes));
        } else {
            std::printf("%s %s %.3f %llu %ld\n", tools[t].name.c_str(), what, median(seconds[t]),
                        static_cast<unsigned long long>(bytes), peak[t]);
            results.push_back({tools[t].name, median(seconds[t]), peak[t]});
        }
    }
    std::fflush(stdout);
    return results;
}

// The result of `tool` on a line, or null.
const Result* resultOf(const std::vector<Result>& results, const std::string& tool) {
    for (const Result& r : results)
        if (r.tool == tool) return &r;
    return nullptr;
}

// A speed goal: the peer's median time over ours, at least `goal`.
void speedGoal(const std::vector<Result>& results, const char* line, const std::string& peer,
               double goal) {
    const Result* ours = resultOf(results, "cindervox");
    const Result* theirs = resultOf(results, peer);
    if (!ours || !theirs || ours->seconds <= 0) return;
    std::printf("# %s: %s/cindervox time %.2f (goal >= %.2f)\n", line, peer.c_str(),
                theirs->seconds / ours->seconds, goal);
}

// The processor time this process has used so far (user and system, all threads), in seconds.
double processorSeconds() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Whether lines of kind `what` are to be run (ZIP_BENCH_LINES; all when unset).
bool lineWanted(const std::string& what) {
    const char* list = std::getenv("ZIP_BENCH_LINES");
    if (!list || !*list) return true;
    std::string padded = " " + std::string(list) + " ";
    return padded.find(" " + what + " ") != std::string::npos;
}

// 100 000 one-byte files in 100 folders under `folder`.
bool makeSmallTree(const std::string& folder) {
    if (::mkdir(folder.c_str(), 0755) != 0) return false;
    for (int d = 0; d < 100; ++d) {
        std::string sub = folder + "/d" + std::to_string(d);
        if (::mkdir(sub.c_str(), 0755) != 0) return false;
        for (int f = 0; f < 1000; ++f) {
            std::string file = sub + "/f" + std::to_string(f);
            int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) return false;
            char byte = static_cast<char>('a' + (f % 26));
            bool written = ::write(fd, &byte, 1) == 1;
            ::close(fd);
            if (!written) return false;
        }
    }
    return true;
}

// The engine's side of the reading lines, in a process of its own.
int childExtract(const std::string& archive, const std::string& out) {
    ZtPtr<Session> session = Session::create(nullptr, L"");
    return engineExtract(session.get(), archive, out) ? 0 : 1;
}

int childList(const std::string& archive) {
    try {
        ZtPtr<Session> session = Session::create(nullptr, L"");
        ZtPtr<ZtArchiveContext> context = ArchiveContext::create(session.get());
        ZtPtr<ZtStream> stream =
            ztCreateFileStream(wide(archive).c_str(), 1, 1, 3, nullptr, nullptr, 0);
        ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        reader->loadDirectory(context.get());
        ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
        ZtString name;
        while (ZtArchiveItem* item = it->next()) {
            item->getFullName(name, nullptr, true);
            std::printf("%10llu  %s\n", static_cast<unsigned long long>(item->getSize()),
                        name.toFileSystem().c_str());
        }
        reader->closeStream();
        return 0;
    } catch (const ZtException& e) {
        std::fprintf(stderr, "cindervox: error %u\n", e.code);
        return 1;
    }
}

int childCreate(const std::string& folder, const std::string& archive) {
    ZtPtr<Session> session = Session::create(nullptr, L"");
    return engineCreate(session.get(), folder, archive, 5) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--extract") return childExtract(argv[2], argv[3]);
    if (argc == 3 && std::string(argv[1]) == "--list") return childList(argv[2]);
    if (argc == 4 && std::string(argv[1]) == "--create") return childCreate(argv[2], argv[3]);
    if (argc < 2) {
        std::fprintf(stderr, "usage: zip_bench CORPUS [RUNS]\n");
        return 2;
    }
    std::string corpus = argv[1];
    int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    char pattern[] = "/tmp/zip_bench.XXXXXX";
    if (!::mkdtemp(pattern)) return 1;
    std::string work = pattern;
    std::string archive = work + "/corpus.zip";
    std::string out = work + "/out";
    char self[4096];
    ssize_t selfLength = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (selfLength <= 0) return 1;
    const std::string program(self, static_cast<size_t>(selfLength));

    // Only the corpus lines read the corpus archive.
    if ((lineWanted("extract") || lineWanted("create") || lineWanted("create-one") ||
         lineWanted("create-mt")) &&
        !runQuiet({"zip", "-r", "-9", "-q", archive, "."}, corpus)) {
        std::fprintf(stderr, "zip failed on %s\n", corpus.c_str());
        return 1;
    }
    u_int64_t bytes = fileSize(archive);

    ZtPtr<Session> session = Session::create(nullptr, L"");
    char here[4096];
    const std::string cwd = ::getcwd(here, sizeof(here)) ? here : "/";
    std::string absoluteCorpus = corpus;
    if (absoluteCorpus.empty() || absoluteCorpus[0] != '/') absoluteCorpus = cwd + "/" + corpus;
    std::string created = work + "/created.zip";
    auto createLine = [&](const char* tool, double seconds) {
        if (seconds < 0) {
            std::printf("%s create failed 0\n", tool);
        } else {
            std::printf("%s create %.3f %llu\n", tool, seconds,
                        static_cast<unsigned long long>(fileSize(created)));
        }
        std::fflush(stdout);
        ::unlink(created.c_str());
    };
    const bool haveUnzip = onPath("unzip");
    if (lineWanted("create")) {
        for (u16 level : {u16(9), u16(5)}) {
            const double seconds = best(runs, out, [&] {
                ::unlink(created.c_str());
                return engineCreate(session.get(), absoluteCorpus, created, level);
            });
            if (::chdir(cwd.c_str()) != 0) return 1;
            if (seconds >= 0 && haveUnzip && !runQuiet({"unzip", "-t", "-qq", created})) {
                std::fprintf(stderr, "cindervox-%u: unzip -t refuses the archive\n", level);
            }
            createLine(level == 9 ? "cindervox-9" : "cindervox-5", seconds);
        }
        for (u32 threads : {1u, 2u, 4u, 8u}) {
            const double seconds = best(runs, out, [&] {
                ::unlink(created.c_str());
                return engineCreateThreads(session.get(), absoluteCorpus, created, 9, threads);
            });
            if (::chdir(cwd.c_str()) != 0) return 1;
            if (seconds >= 0 && haveUnzip && !runQuiet({"unzip", "-t", "-qq", created})) {
                std::fprintf(stderr, "cindervox-9-t%u: unzip -t refuses the archive\n", threads);
            }
            const std::string tool = "cindervox-9-t" + std::to_string(threads);
            createLine(tool.c_str(), seconds);
        }
        createLine("zip-9", best(runs, out, [&] {
                       ::unlink(created.c_str());
                       return runQuiet({"zip", "-r", "-9", "-q", created, "."}, corpus);
                   }));
        if (onPath("7zz")) {
            createLine(
                "7zz-mx9", best(runs, out, [&] {
                    ::unlink(created.c_str());
                    return runQuiet({"7zz", "a", "-tzip", "-mx9", "-mmt=1", created, "."}, corpus);
                }));
        }

        if (onPath("7zz")) {
            createLine(
                "7zz-mx9-mmt8", best(runs, out, [&] {
                    ::unlink(created.c_str());
                    return runQuiet({"7zz", "a", "-tzip", "-mx9", "-mmt=8", created, "."}, corpus);
                }));
        }
    }

    // One 64 MiB file (the corpus's binary part repeated), written by the multi-threaded writer
    // with one thread and with eight: the eight cut it into parts compressed at once. The two
    // take turns run after run; SECONDS is the median.
    if (lineWanted("create-one")) {
        const std::string oneFolder = work + "/one-big";
        const std::string part = readAll(absoluteCorpus + "/cc1plus.part");
        bool made = !part.empty() && ::mkdir(oneFolder.c_str(), 0755) == 0;
        if (made) {
            std::string big;
            while (big.size() < (64u << 20)) big += part;
            big.resize(64u << 20);
            made = writeAll(oneFolder + "/big.bin", big);
        }
        const u32 counts[] = {1, 8};
        std::vector<double> times[2];
        u_int64_t sizes[2] = {0, 0};
        bool failed[2] = {!made, !made};
        for (int round = 0; round < runs && made; ++round) {
            for (int t = 0; t < 2; ++t) {
                if (failed[t]) continue;
                ::unlink(created.c_str());
                const auto start = Clock::now();
                failed[t] = !engineCreateThreads(session.get(), oneFolder, created, 9, counts[t]);
                times[t].push_back(std::chrono::duration<double>(Clock::now() - start).count());
                if (::chdir(cwd.c_str()) != 0) return 1;
                sizes[t] = fileSize(created);
                if (!failed[t] && round == 0 && haveUnzip &&
                    !runQuiet({"unzip", "-t", "-qq", created})) {
                    std::fprintf(stderr, "cindervox-9-t%u: unzip -t refuses the archive\n",
                                 counts[t]);
                }
            }
        }
        for (int t = 0; t < 2; ++t) {
            if (failed[t] || times[t].empty()) {
                std::printf("cindervox-9-t%u create-one failed 0\n", counts[t]);
            } else {
                std::printf("cindervox-9-t%u create-one %.3f %llu\n", counts[t], median(times[t]),
                            static_cast<unsigned long long>(sizes[t]));
            }
        }
        std::fflush(stdout);
        ::unlink(created.c_str());
        runQuiet({"rm", "-rf", oneFolder});
    }

    // The writers themselves through one adding loop: the single-thread writer, and the
    // multi-threaded one at 1 and 2 threads, taking turns run after run.
    std::vector<std::string> goals;
    if (lineWanted("create-mt")) {
        struct Writer {
            const char* tool;
            u32 threads;
            bool threaded;
            std::vector<double> seconds, processor;
            u_int64_t bytes = 0;
            bool failed = false;
        };
        Writer writers[] = {{"cindervox-9-st", 1, false, {}, {}},
                            {"cindervox-9-t1", 1, true, {}, {}},
                            {"cindervox-9-t2", 2, true, {}, {}}};
        for (int round = 0; round < runs; ++round) {
            for (Writer& w : writers) {
                if (w.failed || !wanted(w.tool)) continue;
                ::unlink(created.c_str());
                const double cpu = processorSeconds();
                const auto start = Clock::now();
                w.failed = !engineCreateThreads(session.get(), absoluteCorpus, created, 9,
                                                w.threads, w.threaded);
                w.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
                w.processor.push_back(processorSeconds() - cpu);
                if (::chdir(cwd.c_str()) != 0) return 1;
                w.bytes = fileSize(created);
                if (!w.failed && round == 0 && haveUnzip &&
                    !runQuiet({"unzip", "-t", "-qq", created})) {
                    std::fprintf(stderr, "%s: unzip -t refuses the archive\n", w.tool);
                }
            }
        }
        for (const Writer& w : writers) {
            if (!wanted(w.tool)) continue;
            if (w.failed || w.seconds.empty()) {
                std::printf("%s create-mt failed 0 0\n", w.tool);
            } else {
                std::printf("%s create-mt %.3f %.3f %llu\n", w.tool, median(w.seconds),
                            median(w.processor), static_cast<unsigned long long>(w.bytes));
            }
        }
        std::fflush(stdout);
        ::unlink(created.c_str());
        char line[200];
        auto done = [](const Writer& w) { return !w.failed && !w.seconds.empty(); };
        if (done(writers[0]) && done(writers[1])) {
            std::snprintf(line, sizeof line,
                          "# create-mt: single-thread writer time / threaded writer at 1 thread "
                          "%.2f (goal >= 0.97)",
                          median(writers[0].seconds) / median(writers[1].seconds));
            goals.push_back(line);
        }
        if (done(writers[1]) && done(writers[2])) {
            std::snprintf(line, sizeof line,
                          "# create-mt: threaded writer's processor time at 2 threads / at 1 "
                          "thread %.2f (goal <= 1.05)",
                          median(writers[2].processor) / median(writers[1].processor));
            goals.push_back(line);
        }
    }

    // The reading lines' tools, those present and wanted.
    auto tools = [&](const std::string& file, bool with7zz) {
        std::vector<Tool> list;
        if (wanted("cindervox")) list.push_back({"cindervox", {program, "--extract", file, kOut}});
        if (wanted("unzip") && haveUnzip)
            list.push_back({"unzip", {"unzip", "-qo", file, "-d", kOut}});
        if (wanted("bsdtar") && onPath("bsdtar"))
            list.push_back({"bsdtar", {"bsdtar", "-xf", file, "-C", kOut}});
        if (with7zz && wanted("7zz") && onPath("7zz"))
            list.push_back({"7zz", {"7zz", "x", "-y", std::string("-o") + kOut, file}});
        return list;
    };
    // The goals, printed at the end.
    std::vector<Result> extractLine, oneLine, smallLine, listLine;
    if (lineWanted("extract"))
        extractLine = compare("extract", tools(archive, true), runs, out, bytes);

    const std::string one = work + "/one.zip";
    if (lineWanted("extract-one") &&
        runQuiet({"zip", "-q", "-j", "-9", one, absoluteCorpus + "/tree/c++/algorithm"})) {
        const std::vector<Tool> list = tools(one, false);
        oneLine = compare("extract-one", list, runs, out, fileSize(one));
    }

    // The many small entries on tmpfs, where the file system costs least.
    std::string smallWork = work;
    const char* tmpfs = std::getenv("ZIP_BENCH_TMPFS");
    std::string tmpfsPattern =
        std::string(tmpfs && *tmpfs ? tmpfs : "/dev/shm") + "/zip_bench.XXXXXX";
    if (::mkdtemp(tmpfsPattern.data())) smallWork = tmpfsPattern;
    const std::string smallTree = smallWork + "/small";
    const std::string small = smallWork + "/small.zip";
    const std::string smallOut = smallWork + "/out";
    bool smallWanted =
        lineWanted("extract-small") || lineWanted("list") || lineWanted("create-small");
    if (smallWanted && makeSmallTree(smallTree) &&
        runQuiet({"zip", "-r", "-q", small, "."}, smallTree)) {
        if (lineWanted("extract-small"))
            smallLine =
                compare("extract-small", tools(small, false), runs, smallOut, fileSize(small));
        if (lineWanted("list")) {
            std::vector<Tool> list;
            if (wanted("cindervox")) list.push_back({"cindervox", {program, "--list", small}});
            if (wanted("unzip") && haveUnzip) list.push_back({"unzip", {"unzip", "-l", small}});
            if (wanted("bsdtar") && onPath("bsdtar"))
                list.push_back({"bsdtar", {"bsdtar", "-tf", small}});
            listLine = compare("list", list, runs, out, fileSize(small));
        }
        if (lineWanted("create-small")) {
            // OUT is a fresh folder each run; the archive goes there.
            std::vector<Tool> list;
            if (wanted("cindervox"))
                list.push_back(
                    {"cindervox",
                     {program, "--create", smallTree, std::string(kOut) + "/small.zip"}});
            list.push_back({"zip",
                            {"/bin/sh", "-c", "cd \"$0\" && exec zip -r -5 -q \"$1\" .", smallTree,
                             std::string(kOut) + "/small.zip"}});
            compare("create-small", list, runs, out, fileSize(small));
        }
    }

    if (!extractLine.empty() || !oneLine.empty() || !smallLine.empty() || !listLine.empty() ||
        !goals.empty()) {
        std::printf("#\n# goals\n");
        speedGoal(extractLine, "extract", "unzip", 2.2);
        speedGoal(extractLine, "extract", "bsdtar", 1.5);
        speedGoal(oneLine, "extract-one", "unzip", 0.91);
        speedGoal(smallLine, "extract-small", "unzip", 1.2);
        if (const Result* ours = resultOf(listLine, "cindervox"); ours && ours->peakKib > 0) {
            std::printf("# list: cindervox peak %.1f MiB (goal <= 16.0)", ours->peakKib / 1024.0);
            for (const char* peer : {"unzip", "bsdtar"}) {
                if (const Result* r = resultOf(listLine, peer); r && r->peakKib > 0)
                    std::printf(", %s %.1f MiB", peer, r->peakKib / 1024.0);
            }
            std::printf("\n");
        }
        for (const std::string& goal : goals) std::printf("%s\n", goal.c_str());
    }
    runQuiet({"rm", "-rf", work});
    if (smallWork != work) runQuiet({"rm", "-rf", smallWork});
    return 0;
}
