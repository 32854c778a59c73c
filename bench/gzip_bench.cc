// GZip and tar in GZip against the peers on one corpus, in one run. One line per tool and
// operation:
//
//   TOOL OP SECONDS BYTES
//
// SECONDS is the median wall time of the runs, the tools taking turns run after run; BYTES the
// size of what the operation wrote (the compressed file for compress and create, the data for
// decompress and extract).
//   compress-FILE    cxx-headers.tar, cc1plus.part and random.bin into a .gz: cindervox-6 and
//                    cindervox-9 (the GZip writer at Deflate 6 and 9) beside gzip-6 and gzip-9
//   decompress-FILE  the .gz gzip -6 made, decoded: cindervox (the GZip reader with its CRC
//                    check) beside gzip -dc and pigz -p1 -dc
//   create-tree      tree/ as .tar.gz: cindervox (tar in GZip, Deflate 6), tar -czf, bsdtar -czf
//                    (both at gzip's default level 6)
//   extract-tree     that .tar.gz (as tar made it) extracted: cindervox, tar -xzf, bsdtar -xzf
// Every .gz the engine writes is checked with gzip -t; a tool that is missing is left out.
// After the decompress lines, the goals as "# goals" lines: the peers' median time over ours for
// the text file (cxx-headers.tar), above 1 when we are faster.
//
// Usage: gzip_bench CORPUS [RUNS]   (CORPUS: the folder ../shared/bench/corpus.sh writes; RUNS
// default 5). Build it in a Release configuration.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "bench/bench_support.h"
#include "bench/engine_extract.h"
#include "engine/archive_context.h"
#include "engine/create_archive_file.h"
#include "engine/item_options.h"
#include "engine/session.h"
#include "formats/gzip/gzip_create_archive.h"
#include "formats/gzip/gzip_extract_archive.h"
#include "formats/tar/tar_create_archive.h"
#include "fs/file_stream.h"

namespace {

using bench::fileSize;
using bench::Job;
using bench::measure;
using bench::onPath;
using bench::shell;
using bench::treeSize;
using bench::wide;

ZtPtr<ZtStream> createFile(const std::string& path) {
    return ztCreateFileStream(wide(path).c_str(), ZT_ACCESS_READ_WRITE, 0, ZT_CREATE_ALWAYS,
                              nullptr, nullptr, 0);
}
ZtPtr<ZtStream> openFile(const std::string& path) {
    return ztCreateFileStream(wide(path).c_str(), ZT_ACCESS_READ, 1, ZT_OPEN_EXISTING, nullptr,
                              nullptr, 0);
}

bool engineCompress(ZtSession* session, const std::string& in, const std::string& out, u16 level) {
    try {
        ZtPtr<ZtStream> output = createFile(out);
        ZtPtr<GZipCreateArchive> gz = GZipCreateArchive::create();
        gz->initialize(session, nullptr, output.get(), nullptr, 0);
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_GZIP);
        options->setCompressMethod(ZT_COMPRESS_DEFLATE, level, 0);
        ZtStat stat(L"data", ZtStat::USE_NAME);
        ZtPtr<ZtStream> input = openFile(in);
        gz->addItem(nullptr, stat, nullptr, input.get(), options.get());
        gz->save(nullptr);
        return true;
    } catch (const ZtException& e) {
        std::fprintf(stderr, "cindervox compress %s: %u\n", in.c_str(), e.code);
        return false;
    }
}

bool engineDecompress(ZtSession* session, const std::string& in, const std::string& out) {
    try {
        ZtPtr<ZtStream> input = openFile(in);
        ZtPtr<GZipExtractArchive> gz = GZipExtractArchive::create();
        gz->initialize(session, nullptr, nullptr, nullptr, nullptr);
        gz->initializeStream(input.get());
        if (!gz->load(nullptr)) return false;
        ZtPtr<ZtStream> output = createFile(out);
        gz->extractToStream(nullptr, gz->getItem(0, ZT_QUERY_FILES), output.get(), 14);
        output->close();
        return true;
    } catch (const ZtException& e) {
        std::fprintf(stderr, "cindervox decompress %s: %u\n", in.c_str(), e.code);
        return false;
    }
}

// Tar in GZip as the factories pair the writers, with the GZip member at Deflate 6 (the
// factories' pair takes the writer's default level).
bool engineCreateTree(ZtSession* session, const std::string& corpus, const std::string& out) {
    try {
        if (::chdir(corpus.c_str()) != 0) return false;
        ZtPtr<ArchiveContext> context = ArchiveContext::create(session);
        ZtPtr<ZtStream> output = createFile(out);
        ZtPtr<GZipCreateArchive> gz = GZipCreateArchive::create();
        gz->initialize(session, context.get(), output.get(), nullptr, 0);
        gz->setOuterWriter(true);
        ZtPtr<ItemOptions> level = ItemOptions::create(ZT_ARCHIVE_GZIP);
        level->setCompressMethod(ZT_COMPRESS_DEFLATE, 6, 0);
        ZtStat inner(L"tree.tar", ZtStat::USE_NAME);
        ZtPtr<ZtStream> innerStream;
        gz->addItemBegin(context.get(), inner, nullptr, innerStream, level.get());
        ZtPtr<TarCreateArchive> tar = TarCreateArchive::create(ZT_ARCHIVE_TAR_PAX);
        tar->initialize(session, context.get(), innerStream.get(), nullptr, 0);
        ZtPtr<CreateArchiveFile> front = CreateArchiveFile::create(tar.get());
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_TAR_PAX);
        options->setOptionFlags(ZT_IOPT_REAL_FOLDERS);
        front->addFile(context.get(), L"tree", nullptr, nullptr, options.get(), nullptr,
                       ZT_ADD_FILE_RECURSE);
        tar->save(context.get());
        innerStream.reset();
        gz->addItemEnd(context.get(), true);
        gz->save(context.get());
        return true;
    } catch (const ZtException& e) {
        std::fprintf(stderr, "cindervox create: %u\n", e.code);
        return false;
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string corpus;
    int runs = 0;
    if (!bench::corpusArguments(argc, argv, "gzip_bench", corpus, runs)) return 2;
    char scratchTemplate[] = "/tmp/gzip-bench-XXXXXX";
    if (!::mkdtemp(scratchTemplate)) return 1;
    const std::string scratch = scratchTemplate;
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    const bool gzip = onPath("gzip");
    const bool tar = onPath("tar");
    const bool bsdtar = onPath("bsdtar");
    const bool pigz = onPath("pigz");
    std::vector<std::string> goals;

    for (const std::string name : {"cxx-headers.tar", "cc1plus.part", "random.bin"}) {
        const std::string in = corpus + "/" + name;
        std::vector<Job> jobs;
        for (u16 level : {6, 9}) {
            const std::string out = scratch + "/ours" + std::to_string(level) + ".gz";
            jobs.push_back({"cindervox-" + std::to_string(level), "compress-" + name,
                            [=, &session] { return engineCompress(session.get(), in, out, level); },
                            [=] { return fileSize(out); }});
            if (gzip) {
                const std::string peer = scratch + "/gzip" + std::to_string(level) + ".gz";
                jobs.push_back({"gzip-" + std::to_string(level), "compress-" + name,
                                [=] {
                                    return shell("gzip -" + std::to_string(level) + " -c '" + in +
                                                 "' > '" + peer + "'");
                                },
                                [=] { return fileSize(peer); }});
            }
        }
        measure(jobs, runs);
        for (u16 level : {6, 9}) {
            const std::string ours = scratch + "/ours" + std::to_string(level) + ".gz";
            if (gzip && !shell("gzip -t '" + ours + "'")) {
                std::printf("cindervox-%u check-%s FAILED gzip -t\n", level, name.c_str());
            }
        }
        if (!gzip) continue;
        const std::string packed = scratch + "/gzip6.gz";
        const std::string plain = scratch + "/plain";
        std::vector<Job> decode;
        decode.push_back({"cindervox", "decompress-" + name,
                          [=, &session] { return engineDecompress(session.get(), packed, plain); },
                          [=] { return fileSize(plain); }});
        decode.push_back({"gzip", "decompress-" + name,
                          [=] { return shell("gzip -dc '" + packed + "' > '" + plain + "'"); },
                          [=] { return fileSize(plain); }});
        if (pigz) {
            decode.push_back(
                {"pigz-p1", "decompress-" + name,
                 [=] { return shell("pigz -p1 -dc '" + packed + "' > '" + plain + "'"); },
                 [=] { return fileSize(plain); }});
        }
        measure(decode, runs);
        if (name != "cxx-headers.tar" || !decode[0].measured()) continue;
        const double ours = decode[0].median();
        for (size_t i = 1; i < decode.size(); ++i) {
            if (!decode[i].measured()) continue;
            const double peer = decode[i].median();
            char line[160];
            std::snprintf(line, sizeof line, "# gunzip of %s: %s time / ours %.2f (goal >= 1.00)",
                          name.c_str(), decode[i].tool.c_str(), peer / ours);
            goals.push_back(line);
        }
    }
    std::printf("#\n# goals (ratios of the median times)\n");
    for (const std::string& line : goals) std::printf("%s\n", line.c_str());
    std::fflush(stdout);

    // tree/ as .tar.gz, created and extracted.
    std::vector<Job> create;
    const std::string oursTgz = scratch + "/ours.tar.gz";
    create.push_back({"cindervox", "create-tree",
                      [=, &session] { return engineCreateTree(session.get(), corpus, oursTgz); },
                      [=] { return fileSize(oursTgz); }});
    if (tar) {
        const std::string out = scratch + "/tar.tar.gz";
        create.push_back(
            {"tar", "create-tree",
             [=] { return shell("cd '" + corpus + "' && tar -czf '" + out + "' tree"); },
             [=] { return fileSize(out); }});
    }
    if (bsdtar) {
        const std::string out = scratch + "/bsdtar.tar.gz";
        create.push_back(
            {"bsdtar", "create-tree",
             [=] { return shell("cd '" + corpus + "' && bsdtar -czf '" + out + "' tree"); },
             [=] { return fileSize(out); }});
    }
    measure(create, runs);
    if (gzip && !shell("gzip -t '" + oursTgz + "'")) std::printf("cindervox create-tree FAILED\n");
    if (!tar) return 0;
    const std::string source = scratch + "/tar.tar.gz";
    const std::string out = scratch + "/x";
    std::vector<Job> extract;
    extract.push_back({"cindervox", "extract-tree",
                       [=, &session] {
                           return bench::engineExtract(session.get(), source,
                                                       ZT_ARCHIVE_TAR_IN_GZIP, ZT_ARCHIVE_TAR_PAX,
                                                       out);
                       },
                       [=] { return treeSize(out); }});
    extract.push_back({"tar", "extract-tree",
                       [=] { return shell("cd '" + out + "' && tar -xzf '" + source + "'"); },
                       [=] { return treeSize(out); }});
    if (bsdtar) {
        extract.push_back(
            {"bsdtar", "extract-tree",
             [=] { return shell("cd '" + out + "' && bsdtar -xzf '" + source + "'"); },
             [=] { return treeSize(out); }});
    }
    measure(extract, runs, [=] { shell("rm -rf '" + out + "' && mkdir -p '" + out + "'"); });
    shell("rm -rf '" + scratch + "'");
    return 0;
}
