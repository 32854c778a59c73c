// BZip2 at block size 9 against the bzip2 program (the same library) on one text file of the
// corpus, in one run. One line per tool and operation:
//
//   TOOL OP SECONDS BYTES
//
// SECONDS is the median wall time of the runs, the tools taking turns run after run; BYTES the
// size of what the operation wrote.
//   compress    cxx-headers.tar into a .bz2: cindervox (the BZip2 writer at level 9, its blocks
//               on as many threads as the processors the run may use, at most 4: taskset sets
//               them) beside bzip2 -9 -c
//   decompress  the .bz2 bzip2 -9 made, decoded: cindervox (the BZip2 reader) beside bzip2 -dc
// Then the goals as "# goals" lines: bzip2's median time over ours, above 1 when we are faster.
// The .bz2 the engine writes is checked with bzip2 -t and compared with bzip2's.
//
// Usage: bzip2_bench CORPUS [RUNS]   (CORPUS: the folder ../shared/bench/corpus.sh writes; RUNS
// default 5). Build it in a Release configuration.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "engine/item_options.h"
#include "engine/session.h"
#include "formats/bzip2/bzip2_create_archive.h"
#include "formats/bzip2/bzip2_extract_archive.h"
#include "fs/file_stream.h"

namespace {

using bench::fileSize;
using bench::Job;
using bench::measure;
using bench::shell;
using bench::wide;

ZtPtr<ZtStream> createFile(const std::string& path) {
    return ztCreateFileStream(wide(path).c_str(), ZT_ACCESS_READ_WRITE, 0, ZT_CREATE_ALWAYS,
                              nullptr, nullptr, 0);
}
ZtPtr<ZtStream> openFile(const std::string& path) {
    return ztCreateFileStream(wide(path).c_str(), ZT_ACCESS_READ, 1, ZT_OPEN_EXISTING, nullptr,
                              nullptr, 0);
}

bool engineCompress(ZtSession* session, const std::string& in, const std::string& out) {
    try {
        ZtPtr<ZtStream> output = createFile(out);
        ZtPtr<BZip2CreateArchive> bz = BZip2CreateArchive::create();
        bz->initialize(session, nullptr, output.get(), nullptr, 0);
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_BZIP2);
        options->setCompressMethod(ZT_COMPRESS_BZIP2, 9, 0);
        ZtStat stat(L"data", ZtStat::USE_NAME);
        ZtPtr<ZtStream> input = openFile(in);
        bz->addItem(nullptr, stat, nullptr, input.get(), options.get());
        bz->save(nullptr);
        return true;
    } catch (const ZtException& e) {
        std::fprintf(stderr, "cindervox compress: %u\n", e.code);
        return false;
    }
}

bool engineDecompress(ZtSession* session, const std::string& in, const std::string& out) {
    try {
        ZtPtr<ZtStream> input = openFile(in);
        ZtPtr<BZip2ExtractArchive> bz = BZip2ExtractArchive::create();
        bz->initialize(session, nullptr, nullptr, nullptr, nullptr);
        bz->initializeStream(input.get());
        if (!bz->loadDirectoryEx(nullptr)) return false;
        ZtPtr<ZtStream> output = createFile(out);
        bz->extractToStream(nullptr, bz->getItem(0, ZT_QUERY_FILES), output.get(), 14);
        output->close();
        return true;
    } catch (const ZtException& e) {
        std::fprintf(stderr, "cindervox decompress: %u\n", e.code);
        return false;
    }
}

// The peer's median time (second job) over ours (first), 0 when either failed.
double peerOverOurs(const std::vector<Job>& jobs) {
    if (!jobs[0].measured() || !jobs[1].measured()) return 0;
    return jobs[1].median() / jobs[0].median();
}

}  // namespace

int main(int argc, char** argv) {
    std::string corpus;
    int runs = 0;
    if (!bench::corpusArguments(argc, argv, "bzip2_bench", corpus, runs)) return 2;
    const std::string in = corpus + "/cxx-headers.tar";
    if (!shell("command -v bzip2")) {
        std::fprintf(stderr, "bzip2 is missing\n");
        return 1;
    }
    char scratchTemplate[] = "/tmp/bzip2-bench-XXXXXX";
    if (!::mkdtemp(scratchTemplate)) return 1;
    const std::string scratch = scratchTemplate;
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    const std::string ours = scratch + "/ours.bz2";
    const std::string peer = scratch + "/peer.bz2";
    const std::string plain = scratch + "/plain";

    std::vector<Job> compress;
    compress.push_back({"cindervox", "compress",
                        [&] { return engineCompress(session.get(), in, ours); },
                        [=] { return fileSize(ours); }});
    compress.push_back({"bzip2", "compress",
                        [=] { return shell("bzip2 -9 -c '" + in + "' > '" + peer + "'"); },
                        [=] { return fileSize(peer); }});
    measure(compress, runs);
    const double compressRatio = peerOverOurs(compress);
    if (!compress[0].failed && !shell("bzip2 -t '" + ours + "'"))
        std::printf("cindervox check FAILED bzip2 -t\n");
    // Blocks cut where libbz2 ends them make its very bytes, on any number of threads.
    if (!compress[0].failed && !compress[1].failed)
        std::printf("# compress: ours %s bzip2's bytes\n",
                    shell("cmp -s '" + ours + "' '" + peer + "'") ? "is" : "is NOT");

    std::vector<Job> decompress;
    decompress.push_back({"cindervox", "decompress",
                          [&] { return engineDecompress(session.get(), peer, plain); },
                          [=] { return fileSize(plain); }});
    decompress.push_back({"bzip2", "decompress",
                          [=] { return shell("bzip2 -dc '" + peer + "' > '" + plain + "'"); },
                          [=] { return fileSize(plain); }});
    measure(decompress, runs);
    const double decompressRatio = peerOverOurs(decompress);

    std::printf("#\n# goals (ratios of the median times, bzip2 / ours)\n");
    std::printf("# bzip2 -9 compress of cxx-headers.tar: %.2f (goal >= 1.00)\n", compressRatio);
    std::printf("# bzip2 decompress of cxx-headers.tar: %.2f (goal >= 1.00)\n", decompressRatio);
    shell("rm -rf '" + scratch + "'");
    return 0;
}
