// ZIP benchmark over a corpus folder (made by /work/shared/bench/corpus.sh): the whole folder is
// written as one archive by the engine at Deflate levels 9 and 5 and by the peers Info-ZIP zip
// (zip -r -9 -q) and 7-Zip (7zz a -tzip -mx9 -mmt=1), in one run on one thread each. Prints one
// line per tool:
//   TOOL create SECONDS BYTES
// with TOOL one of cindervox-9, cindervox-5, zip-9, 7zz-mx9 and BYTES the archive's size. Every
// archive written by the engine is tested with unzip -t when unzip is there. Run the Release build:
//   zip_bench CORPUS [WORKDIR]
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/archive_context.h"
#include "engine/create_archive_file.h"
#include "engine/item_options.h"
#include "engine/session.h"
#include "fs/file_stream.h"
#include "zip/zip_create_archive.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

bool haveProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Writes `corpus` (its folder and everything below) into `archive` at Deflate `level`.
void engineCreate(const std::string& corpus, const std::string& archive, u16 level) {
    ZtPtr<Session> session = Session::create(nullptr, L"");
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<ZtStream> out =
        FileStream::create(ZtString(archive.c_str(), ZT_ALL, 0).c_str(), ZT_ACCESS_READ_WRITE, 0,
                           ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
    ZtPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
    writer->initialize(session.get(), context.get(), out.get(), nullptr, 0);
    out.reset();
    ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
    options->setCompressMethod(ZT_COMPRESS_DEFLATE, level, 0);
    options->setPathStorage(1);
    ZtPtr<CreateArchiveFile> front = CreateArchiveFile::create(writer.get());
    front->addFile(context.get(), ZtString(corpus.c_str(), ZT_ALL, 0).c_str(), nullptr, nullptr,
                   options.get(), nullptr, ZT_ADD_FILE_RECURSE);
    front->save(context.get());
}

void report(const char* tool, double elapsed, const std::string& archive) {
    std::error_code error;
    const auto bytes = fs::file_size(archive, error);
    std::printf("%s create %.3f %llu\n", tool, elapsed,
                error ? 0ull : static_cast<unsigned long long>(bytes));
    std::fflush(stdout);
}

// Runs `command` in `dir`; returns the seconds it took, or a negative value when it failed.
double timed(const std::string& dir, const std::string& command) {
    const auto start = Clock::now();
    const int status = std::system(("cd " + quoted(dir) + " && " + command).c_str());
    const double elapsed = seconds(start);
    return (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0) ? elapsed : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS [WORKDIR]\n", argv[0]);
        return 2;
    }
    const fs::path corpus = fs::absolute(argv[1]);
    const fs::path work = argc > 2 ? fs::absolute(argv[2]) : fs::temp_directory_path();
    const std::string parent = corpus.parent_path().string();
    const std::string leaf = corpus.filename().string();
    const bool unzip = haveProgram("unzip");
    int failures = 0;

    for (u16 level : {u16(9), u16(5)}) {
        const std::string archive = (work / ("zip_bench_engine" + std::to_string(level) + ".zip"));
        fs::remove(archive);
        const auto start = Clock::now();
        try {
            // Named by the folder's own name, like the peers' archives below.
            fs::current_path(parent);
            engineCreate(leaf, archive, level);
        } catch (const ZtException& e) {
            std::fprintf(stderr, "engine level %u failed with %u\n", level, e.code);
            ++failures;
            continue;
        }
        const double elapsed = seconds(start);
        report(level == 9 ? "cindervox-9" : "cindervox-5", elapsed, archive);
        if (unzip && timed(parent, "unzip -t -qq " + quoted(archive)) < 0) {
            std::fprintf(stderr, "unzip -t refused %s\n", archive.c_str());
            ++failures;
        }
    }

    struct Peer {
        const char* tool;
        const char* program;
        std::string command;
    };
    const std::string zipArchive = (work / "zip_bench_zip9.zip").string();
    const std::string sevenArchive = (work / "zip_bench_7zz.zip").string();
    const Peer peers[] = {
        {"zip-9", "zip", "zip -r -9 -q " + quoted(zipArchive) + " " + quoted(leaf)},
        {"7zz-mx9", "7zz",
         "7zz a -tzip -mx9 -mmt=1 " + quoted(sevenArchive) + " " + quoted(leaf) + " >/dev/null"},
    };
    for (const Peer& peer : peers) {
        const std::string& archive = peer.tool[0] == 'z' ? zipArchive : sevenArchive;
        fs::remove(archive);
        if (!haveProgram(peer.program)) {
            std::fprintf(stderr, "%s missing: %s skipped\n", peer.program, peer.tool);
            continue;
        }
        const double elapsed = timed(parent, peer.command);
        if (elapsed < 0) {
            std::fprintf(stderr, "%s failed\n", peer.tool);
            ++failures;
            continue;
        }
        report(peer.tool, elapsed, archive);
    }
    return failures ? 1 : 0;
}
