// The ZIP reader on archives that arrive through a pipe: what zip, an unseekable Python writer and
// bsdtar write to a pipe extracts like bsdtar -xf - extracts it, and archives cut off at many
// places list like bsdtar -tf - lists them, without a crash.

#include <sys/stat.h>

#include <set>
#include <sstream>

#include "engine/archive_options.h"
#include "support/tree_snapshot.h"
#include "zip_reader_support.h"

namespace {
namespace zip_reader_stream_test {
namespace {

using cvtest::shellQuote;

void makeTree(const std::string& root) {
    cvtest::runShell("mkdir -p " + shellQuote(root + "/d/e") + " " +
                     shellQuote(root + "/emptydir"));
    std::string text;
    for (int i = 0; i < 4000; ++i) text += "row " + std::to_string(i * 31 % 977) + "\n";
    cvtest::writeFile(root + "/a.txt", text);
    cvtest::writeFile(root + "/d/r.bin", cvtest::randomString(50000, 11));
    cvtest::writeFile(root + "/d/e/zeros.bin", std::string(9000, '\0'));
    cvtest::writeFile(root + "/empty.txt", "");
    cvtest::writeFile(root + "/d/e/n.txt", text.substr(0, 3000));
}

struct PipeMaker {
    const char* name;
    const char* peer;
    const char* command;  // run in the tree's folder, writing the archive to its standard output
    // bsdtar -xf - reads it (it fails on streamed BZip2 and LZMA data it cannot find the end of).
    bool bsdtarReads = true;
};

// Python's zipfile on a file object that cannot tell or seek: every entry with a data
// descriptor; stored and Deflate in turn, or BZip2 and LZMA with the argument "more".
#define PYTHON_PIPE_WRITER                                                                  \
    "python3 -c 'import os, sys, zipfile\n"                                                 \
    "class Pipe:\n"                                                                         \
    "    def __init__(self, f): self.f = f\n"                                               \
    "    def write(self, b): return self.f.write(b)\n"                                      \
    "    def flush(self): self.f.flush()\n"                                                 \
    "methods = [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED]\n"                                \
    "if sys.argv[1:] == [\"more\"]: methods = [zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA]\n"      \
    "with zipfile.ZipFile(Pipe(sys.stdout.buffer), \"w\") as z:\n"                          \
    "    i = 0\n"                                                                           \
    "    for root, dirs, files in sorted(os.walk(\".\")):\n"                                \
    "        for d in sorted(dirs): z.write(os.path.join(root, d))\n"                       \
    "        for f in sorted(files):\n"                                                     \
    "            z.write(os.path.join(root, f), compress_type=methods[i % len(methods)])\n" \
    "            i += 1\n"                                                                  \
    "'"

const PipeMaker kPipeMakers[] = {
    {"zip", "zip", "zip -q -r - ."},
    {"zip_stored", "zip", "zip -q -0 -r - ."},
    {"zip_fz", "zip", "zip -q -fz -r - ."},
    {"python", "python3", PYTHON_PIPE_WRITER},
    {"python_bzip2_lzma", "python3", PYTHON_PIPE_WRITER " more", false},
    {"bsdtar", "bsdtar", "bsdtar --format zip -cf - ."},
    {"bsdtar_stored", "bsdtar", "bsdtar --format zip --options zip:compression=store -cf - ."},
};

class ZipReaderPipes : public ::testing::TestWithParam<PipeMaker> {
protected:
    void SetUp() override {
        REQUIRE_PEER(GetParam().peer);
        REQUIRE_PEER("bsdtar");
        tree = tmp.file("tree");
        makeTree(tree);
        // Through cat: the writer sees a pipe and cannot go back to fill in its headers.
        cvtest::RunResult r =
            cvtest::runShell("cd " + shellQuote(tree) + " && " + GetParam().command + " | cat");
        ASSERT_EQ(r.status, 0) << r.err;
        bytes = r.out;
        ASSERT_GT(bytes.size(), 100u);
    }

    cvtest::TempDir tmp;
    std::string tree;
    std::string bytes;
};

TEST_P(ZipReaderPipes, ExtractsLikeBsdtarFromStandardInput) {
    std::string theirs = tmp.file("theirs");
    std::string ours = tmp.file("ours");
    ::mkdir(theirs.c_str(), 0755);
    ::mkdir(ours.c_str(), 0755);
    if (GetParam().bsdtarReads) {
        cvtest::RunResult r = cvtest::run({"bsdtar", "-xf", "-", "-C", theirs}, bytes);
        ASSERT_EQ(r.status, 0) << r.err;
    }

    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::RecordingProgressListener> listener(ztNew<cvtest::RecordingProgressListener>());
    context->addProgressListener(listener.get());
    cvtest::PipeFeed feed(bytes);
    ZtPtr<ZipExtractArchive> reader = cvtest::openZip(feed.stream(), context.get(), session.get());
    EXPECT_TRUE(reader->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL);
    EXPECT_EQ(cvtest::extractEverything(reader.get(), context.get(), ours), 8u);
    // Names, kinds, bytes and link targets against bsdtar's tree (bsdtar reading standard input
    // sets modes of its own); against the source tree the modes too, folders' included.
    const unsigned parts = cvtest::kTreeBytes | cvtest::kTreeLinkTarget;
    if (GetParam().bsdtarReads) {
        EXPECT_EQ(cvtest::compareTrees(ours, theirs, parts), "");
    }
    EXPECT_EQ(cvtest::compareTrees(ours, tree, parts | cvtest::kTreeMode), "");
    for (const std::string& line : listener->ends(ZT_PROGRESS_EXTRACT_ITEM))
        EXPECT_EQ(line.substr(line.size() - 2), " 0") << line;
    // The walk took the directory in at its end: the items know their sizes.
    ZtArchiveItem* item = reader->findItem(L"d/r.bin", ZT_QUERY_FILES);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getSize(), 50000u);
}

INSTANTIATE_TEST_SUITE_P(Writers, ZipReaderPipes, ::testing::ValuesIn(kPipeMakers),
                         [](const ::testing::TestParamInfo<PipeMaker>& info) {
                             return std::string(info.param.name);
                         });

// The names the sequential walk meets in `bytes` arriving through a pipe (every entry skipped).
u32 listOne(ZtArchiveContext*, ZtArchiveItem* item, u32 step, ZtPtr<ZtStream>&, u32, void* user) {
    if (step == ZT_EXTRACT_STEP_BEGIN) {
        ZtString name;
        item->getFullName(name, nullptr, true);
        static_cast<std::vector<std::string>*>(user)->push_back(name.toUtf8());
    }
    return 1;
}

std::vector<std::string> walkNames(const std::string& bytes) {
    std::vector<std::string> names;
    cvtest::PipeFeed feed(bytes);
    try {
        ZtPtr<ZipExtractArchive> reader = cvtest::openZip(feed.stream());
        reader->extractArchive(nullptr, listOne, &names, 0x0E);
    } catch (const ZtException&) {
        // A cut-off archive ends the walk with its error; the names met so far stand.
    }
    return names;
}

std::vector<std::string> bsdtarNames(const std::string& bytes) {
    cvtest::RunResult r = cvtest::run({"bsdtar", "-tf", "-"}, bytes);
    std::vector<std::string> names;
    std::stringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // The tree keeps names without "./".
        while (line.rfind("./", 0) == 0) line = line.substr(2);
        if (!line.empty()) names.push_back(line);
    }
    return names;
}

TEST(ZipReaderTruncated, ListsLikeBsdtarWhereverTheArchiveIsCut) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("bsdtar");
    cvtest::TempDir tmp;
    std::string tree = tmp.file("tree");
    makeTree(tree);
    for (const char* command :
         {"zip -q -r - . | cat", "zip -q -r - . > ../file.zip && cat ../file.zip"}) {
        SCOPED_TRACE(command);
        cvtest::RunResult r = cvtest::runShell("cd " + shellQuote(tree) + " && " + command);
        ASSERT_EQ(r.status, 0);
        const std::string whole = r.out;
        std::set<size_t> cuts;
        for (size_t i = 0; i <= 30; ++i) cuts.insert(whole.size() * i / 30);
        // Around every header and descriptor: inside the signature, the fixed part, the name.
        for (const char* signature : {"PK\x03\x04", "PK\x07\x08", "PK\x01\x02"}) {
            for (size_t at = whole.find(signature); at != std::string::npos;
                 at = whole.find(signature, at + 1)) {
                for (size_t d : {1, 3, 4, 20, 31, 40}) cuts.insert(std::min(whole.size(), at + d));
            }
        }
        for (size_t cut : cuts) {
            SCOPED_TRACE(cut);
            const std::string part = whole.substr(0, cut);
            EXPECT_EQ(walkNames(part), bsdtarNames(part));
        }
    }
}

TEST(ZipReaderSequential, AnOptionMakesAFileReadFrontToBack) {
    REQUIRE_PEER("zip");
    cvtest::TempDir tmp;
    std::string tree = tmp.file("tree");
    makeTree(tree);
    std::string archive = tmp.file("a.zip");
    ASSERT_EQ(
        cvtest::runShell("cd " + shellQuote(tree) + " && zip -q -r " + shellQuote(archive) + " .")
            .status,
        0);
    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveOptions> options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    options->setFlags(options->getFlags() | ZT_AOPT_STREAM);
    ZtPtr<ZtStream> stream = cvtest::fileStreamOf(archive);
    ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    reader->initialize(session.get(), options.get(), nullptr, nullptr, nullptr);
    reader->initializeStream(stream.get());
    EXPECT_FALSE(reader->loadDirectoryEx(nullptr, nullptr));
    EXPECT_TRUE(reader->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL);
    std::string out = tmp.file("out");
    ::mkdir(out.c_str(), 0755);
    EXPECT_EQ(cvtest::extractEverything(reader.get(), nullptr, out), 8u);
    EXPECT_EQ(cvtest::compareTrees(out, tree), "");
}

}  // namespace

}  // namespace zip_reader_stream_test
}  // namespace
