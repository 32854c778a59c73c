// The desktop application's main job against the engine alone, on one corpus, in one run: the
// corpus folder zipped by the real program (cindervox --compress CORPUS: offscreen, encryption
// off, no notification server, a configuration and instance folder of its own; the whole process
// is timed) and by the engine's ZIP writer in this process, both at Deflate level 9 on one
// thread. One line each:
//
//   TOOL create SECONDS BYTES
//
// TOOL is cindervox-9 (the engine, as zip_bench writes that line) and cindervox-app; SECONDS the
// best wall time of the runs, BYTES the archive's size. The goal: cindervox-app within 10 % of
// cindervox-9's time and 1 % of its size. Both archives are checked with unzip -t when it is
// there.
//
// Usage: app_bench CORPUS [RUNS]   (CORPUS: the folder ../shared/bench/corpus.sh writes; RUNS
// default 3). The program writes CORPUS.zip beside the corpus folder, which must not exist yet.
// Build it in a Release configuration.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/archive_context.h"
#include "engine/create_archive_file.h"
#include "engine/item_options.h"
#include "engine/session.h"
#include "fs/file_stream.h"
#include "zip/zip_create_archive.h"

#ifndef CINDERVOX_PROGRAM
#define CINDERVOX_PROGRAM "cindervox"
#endif

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

unsigned long long fileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
}

// Runs `argv` with `env` added to this process's environment, output dropped; true on exit 0.
bool runQuiet(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
    std::vector<std::string> args = argv;
    std::vector<char*> rawArgs;
    for (std::string& a : args) rawArgs.push_back(a.data());
    rawArgs.push_back(nullptr);
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    for (const std::string& add : env) {
        const std::string name = add.substr(0, add.find('=') + 1);
        std::erase_if(vars, [&](const std::string& v) { return v.rfind(name, 0) == 0; });
        vars.push_back(add);
    }
    std::vector<char*> rawEnv;
    for (std::string& v : vars) rawEnv.push_back(v.data());
    rawEnv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned =
        ::posix_spawnp(&pid, rawArgs[0], &actions, nullptr, rawArgs.data(), rawEnv.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The best wall time of `runs` runs of `job`, or -1 when one failed.
double best(int runs, const std::function<bool()>& job) {
    double result = -1;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        if (!job()) return -1;
        const double s = std::chrono::duration<double>(Clock::now() - start).count();
        if (result < 0 || s < result) result = s;
    }
    return result;
}

// The engine's ZIP writer on the corpus folder, Deflate 9, as zip_bench's cindervox-9 line.
bool engineCreate(ZtSession* session, const std::string& corpus, const std::string& archive) {
    char* here = ::getcwd(nullptr, 0);
    const std::string cwd = here ? here : "/";
    ::free(here);
    bool ok = false;
    try {
        if (::chdir(corpus.c_str()) != 0) return false;
        ZtPtr<ZtArchiveContext> context = ArchiveContext::create(session);
        ZtPtr<ZtStream> stream = ztCreateFileStream(wide(archive).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                                    ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        ZtPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
        writer->initialize(session, context.get(), stream.get(), nullptr, 0);
        stream.reset();
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        options->setCompressMethod(ZT_COMPRESS_DEFLATE, 9, 0);
        options->setPathStorage(1);
        ZtPtr<CreateArchiveFile> front = CreateArchiveFile::create(writer.get());
        front->addFilePattern(context.get(), L"*", nullptr, options.get(), nullptr,
                              ZT_ADD_FILE_RECURSE);
        front->save(context.get());
        ok = true;
    } catch (const ZtException& e) {
        std::fprintf(stderr, "cindervox-9: error %u\n", e.code);
    }
    if (::chdir(cwd.c_str()) != 0) return false;
    return ok;
}

void line(const char* tool, double seconds, const std::string& archive) {
    if (seconds < 0) {
        std::printf("%s create failed 0\n", tool);
    } else {
        std::printf("%s create %.3f %llu\n", tool, seconds, fileSize(archive));
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: app_bench CORPUS [RUNS]\n");
        return 2;
    }
    std::string corpus = argv[1];
    while (corpus.size() > 1 && corpus.back() == '/') corpus.pop_back();
    if (corpus[0] != '/') {
        char* here = ::getcwd(nullptr, 0);
        corpus = std::string(here ? here : "") + "/" + corpus;
        ::free(here);
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string appArchive = corpus + ".zip";
    if (fileSize(appArchive) != 0 || ::access(appArchive.c_str(), F_OK) == 0) {
        std::fprintf(stderr, "app_bench: %s exists; the program would write beside it\n",
                     appArchive.c_str());
        return 1;
    }
    char work[] = "/tmp/app_benchXXXXXX";
    if (!::mkdtemp(work)) return 1;
    const std::string tmp = work;
    const bool haveUnzip = runQuiet({"sh", "-c", "command -v unzip"});

    ZtPtr<ZtSession> session = Session::create(nullptr, nullptr);
    const std::string engineArchive = tmp + "/engine.zip";
    const double engine = best(runs, [&] {
        ::unlink(engineArchive.c_str());
        return engineCreate(session.get(), corpus, engineArchive);
    });
    if (engine >= 0 && haveUnzip && !runQuiet({"unzip", "-t", "-qq", engineArchive}))
        std::fprintf(stderr, "cindervox-9: unzip -t refuses the archive\n");
    line("cindervox-9", engine, engineArchive);

    // The program's own surroundings: encryption off, no welcome page, no notification server.
    runQuiet({"mkdir", "-p", tmp + "/config/cindervox", tmp + "/runtime"});
    ::chmod((tmp + "/runtime").c_str(), 0700);
    if (FILE* f = std::fopen((tmp + "/config/cindervox/cindervox.conf").c_str(), "w")) {
        std::fputs("[General]\nencrypt=false\ninstall-thank-you=true\n", f);
        std::fclose(f);
    }
    const std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                          "XDG_CONFIG_HOME=" + tmp + "/config",
                                          "XDG_RUNTIME_DIR=" + tmp + "/runtime",
                                          "DBUS_SESSION_BUS_ADDRESS=unix:path=" + tmp + "/none"};
    const double app = best(runs, [&] {
        ::unlink(appArchive.c_str());
        return runQuiet({CINDERVOX_PROGRAM, "--compress", corpus}, env) && fileSize(appArchive) > 0;
    });
    if (app >= 0 && haveUnzip && !runQuiet({"unzip", "-t", "-qq", appArchive}))
        std::fprintf(stderr, "cindervox-app: unzip -t refuses the archive\n");
    line("cindervox-app", app, appArchive);
    ::unlink(appArchive.c_str());
    runQuiet({"rm", "-rf", tmp});
    return 0;
}
