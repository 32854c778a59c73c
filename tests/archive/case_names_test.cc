// Names that differ only in case are two names on this platform: a tree holding A.txt beside a.txt,
// the folders Dir and dir, and the file LICENSE beside the folder License, put into an archive by
// each peer that makes a type the engine reads, extracts with every name as stored and each file's
// bytes (from the file, and through a pipe where the type reads in one pass), and every reader
// says its names compare by code point (archive flag 0x01). Each type the engine writes is updated
// by adding a file, in place and as a copy into a stream that only goes forward, and written anew
// from the folder: a peer's listing then holds every stored name byte for byte, and the peer
// extracts the tree with the added file. A tar inside an OpenPGP message extracts the same way.
#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_delay_archive.h"
#include "engine/archive_context.h"
#include "engine/item_options.h"
#include "support/chunked_stream.h"
#include "support/format_reader.h"
#include "support/pgp_test_keys.h"
#include "support/recording_listener.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace case_names_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

// The tree every archive holds, below `root`.
void makeCaseTree(const std::string& root) {
    ASSERT_EQ(
        cvtest::runShell("mkdir -p " + cvtest::shellQuote(root) + "/Dir " +
                         cvtest::shellQuote(root) + "/dir " + cvtest::shellQuote(root) + "/License")
            .status,
        0);
    cvtest::writeFile(root + "/A.txt", "upper A\n");
    cvtest::writeFile(root + "/a.txt", "lower a, longer than the other\n");
    cvtest::writeFile(root + "/Dir/x", "x in Dir\n");
    cvtest::writeFile(root + "/dir/y", "y in dir\n");
    cvtest::writeFile(root + "/LICENSE", "the licence text\n");
    cvtest::writeFile(root + "/License/z", "z in License\n");
}

// The top names as the peers are given them.
constexpr const char* kTopNames = "A.txt a.txt Dir dir LICENSE License";

// The names a listing command prints, one a line, as a set.
std::set<std::string> linesOf(const std::string& text) {
    std::set<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) lines.insert(line);
    }
    return lines;
}

std::string joined(const std::set<std::string>& names) {
    std::string out;
    for (const std::string& name : names) out += name + "\n";
    return out;
}

// `command` with every "ARCH" replaced by the quoted archive path and "OUT" by the quoted folder.
std::string fill(std::string command, const std::string& archive, const std::string& out = "") {
    for (size_t at; (at = command.find("ARCH")) != std::string::npos;)
        command.replace(at, 4, cvtest::shellQuote(archive));
    for (size_t at; (at = command.find("OUT")) != std::string::npos;)
        command.replace(at, 3, cvtest::shellQuote(out));
    return command;
}

struct Row {
    const char* name;
    std::vector<const char*> peers;
    const char* file;  // the archive's file name
    // Run in the folder that holds the tree's top names; ARCH is the archive.
    const char* make;
    // The engine reads the type through a pipe (in one pass).
    bool pipe;
    // For a type the engine writes: the peer's listing of ARCH, one stored name a line, and the
    // peer's extraction of ARCH into the folder OUT.
    const char* listing = nullptr;
    const char* unpack = nullptr;
};

std::ostream& operator<<(std::ostream& out, const Row& row) { return out << row.name; }

class CaseNames : public cvtest::TempDirTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override {
        for (const char* peer : GetParam().peers) REQUIRE_PEER(peer);
        source = tmp.file("src");
        makeCaseTree(source);
        archive = tmp.file(GetParam().file);
        const cvtest::RunResult made = cvtest::runShell("cd " + cvtest::shellQuote(source) +
                                                        " && " + fill(GetParam().make, archive));
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        type = ztDetectArchiveFile(nullptr, wide(archive).c_str(), nullptr);
        added = tmp.file("added.txt");
        cvtest::writeFile(added, "the file the update adds\n");
        // The tree the updated archive holds.
        expected = tmp.file("expected");
        ASSERT_EQ(cvtest::runShell("cp -a " + cvtest::shellQuote(source) + " " +
                                   cvtest::shellQuote(expected) + " && cp " +
                                   cvtest::shellQuote(added) + " " + cvtest::shellQuote(expected))
                      .status,
                  0);
    }

    std::set<std::string> listing(const std::string& path) {
        const cvtest::RunResult listed = cvtest::runShell(fill(GetParam().listing, path));
        EXPECT_EQ(listed.status, 0) << listed.err;
        return linesOf(listed.out);
    }

    // What the peer extracts of the archive at `path` compared with the expected tree: empty when
    // the same.
    std::string peerTree(const std::string& path, const std::string& into) {
        const cvtest::RunResult unpacked = cvtest::runShell(
            "mkdir -p " + cvtest::shellQuote(into) + " && " + fill(GetParam().unpack, path, into));
        EXPECT_EQ(unpacked.status, 0) << unpacked.err;
        return cvtest::compareTrees(expected, into, cvtest::kTreeBytes);
    }

    // The update archive over the file at `path` with the added file at its top.
    ZtPtr<ZtDelayArchive> openWithAddedFile(const std::string& path) {
        ZtPtr<ZtDelayArchive> update = ztOpenDelayFile(
            session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_DETECT, nullptr);
        if (!update) return nullptr;
        ZtPtr<ItemOptions> options = ItemOptions::create(update->getArchiveType());
        if (!update->addFile(context.get(), wide(added).c_str(), nullptr, nullptr, options.get(),
                             nullptr, 0))
            return nullptr;
        return update;
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    std::string source, archive, added, expected;
    ZT_ARCHIVE_TYPE type = ZT_ARCHIVE_DETECT;
};

TEST_P(CaseNames, EveryReaderComparesNamesByCodePoint) {
    ZtPtr<ZtExtractArchiveFile> opened;
    ASSERT_EQ(cvtest::errorCode([&] {
                  opened = ztOpenArchiveFile(session.get(), context.get(), wide(archive).c_str(),
                                             ZT_ARCHIVE_DETECT, nullptr);
              }),
              0u);
    ASSERT_NE(opened, nullptr);
    EXPECT_NE(opened->getArchiveFlags() & ZT_ARCHIVE_CASE_SENSITIVE, 0u);
    // A look-up finds each spelling as stored, and no other.
    for (const wchar_t* name : {L"A.txt", L"a.txt", L"Dir/x", L"dir/y", L"LICENSE", L"License/z"})
        EXPECT_NE(opened->findItem(name, ZT_QUERY_ALL), nullptr) << ZtString(name).c_str();
    EXPECT_EQ(opened->findItem(L"DIR/x", ZT_QUERY_ALL), nullptr);
    EXPECT_EQ(opened->findItem(L"dir/x", ZT_QUERY_ALL), nullptr);
}

TEST_P(CaseNames, ExtractsEveryNameAsStored) {
    const std::string out = tmp.file("out");
    u32 count = 0;
    ASSERT_EQ(cvtest::errorCode([&] {
                  count = cvtest::extractDetected(session.get(), context.get(), archive, out);
              }),
              0u);
    EXPECT_EQ(cvtest::compareTrees(source, out, cvtest::kTreeBytes), "");
    EXPECT_GE(count, 6u);
    if (!GetParam().pipe) return;
    const std::string piped = tmp.file("piped");
    ASSERT_EQ(cvtest::openAndExtract(session.get(), context.get(), archive, type, true, piped), 0u);
    EXPECT_EQ(cvtest::compareTrees(source, piped, cvtest::kTreeBytes), "");
}

// The types the engine writes.
class CaseNamesWritten : public CaseNames {};

TEST_P(CaseNamesWritten, AnUpdateKeepsEveryStoredName) {
    std::set<std::string> names = listing(archive);
    ASSERT_EQ(names.count("a.txt"), 1u) << joined(names);
    ASSERT_EQ(names.count("A.txt"), 1u) << joined(names);
    names.insert("added.txt");

    // Saved over its own file.
    const std::string inPlace = tmp.file("in-place/" + std::string(GetParam().file));
    ASSERT_EQ(cvtest::runShell("mkdir -p " + cvtest::shellQuote(tmp.file("in-place")) + " && cp " +
                               cvtest::shellQuote(archive) + " " + cvtest::shellQuote(inPlace))
                  .status,
              0);
    ASSERT_EQ(cvtest::errorCode([&] {
                  ZtPtr<ZtDelayArchive> update = openWithAddedFile(inPlace);
                  if (!update) throw ZtException(ZT_E_NO_OBJECT);
                  update->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
              }),
              0u);
    EXPECT_EQ(joined(listing(inPlace)), joined(names));
    EXPECT_EQ(peerTree(inPlace, tmp.file("in-place-out")), "");

    // Copied into a stream that only goes forward (as a pipe), from the original file.
    const std::string piped = tmp.file("piped-" + std::string(GetParam().file));
    ASSERT_EQ(cvtest::errorCode([&] {
                  ZtPtr<ZtDelayArchive> update = openWithAddedFile(archive);
                  if (!update) throw ZtException(ZT_E_NO_OBJECT);
                  ZtPtr<cvtest::ChunkedStream> sink =
                      cvtest::ChunkedStream::create(std::string(), {}, false);
                  update->saveCopyStream(context.get(), sink.get(), update->getArchiveType(),
                                         nullptr, nullptr, ZT_SORT_NONE);
                  cvtest::writeFile(piped, sink->data());
              }),
              0u);
    EXPECT_EQ(joined(listing(piped)), joined(names));
    EXPECT_EQ(peerTree(piped, tmp.file("piped-out")), "");
}

// A new archive of the type written from the folder by the writer the factory makes, files added
// from disk as a program adds them.
TEST_P(CaseNamesWritten, ANewArchiveFromTheFolderKeepsBothSpellings) {
    const std::string made = tmp.file("new-" + std::string(GetParam().file));
    ASSERT_EQ(cvtest::errorCode([&] {
                  ZtPtr<ZtCreateArchiveFile> writer = ztCreateArchiveFile(
                      session.get(), context.get(), wide(made).c_str(), type, nullptr, nullptr);
                  if (!writer) throw ZtException(ZT_E_NO_OBJECT);
                  ZtPtr<ItemOptions> options = ItemOptions::create(type);
                  options->setOptionFlags(ZT_IOPT_REAL_FOLDERS);
                  for (const char* top : {"A.txt", "a.txt", "Dir", "dir", "LICENSE", "License"})
                      writer->addFile(context.get(), wide(source + "/" + top).c_str(), nullptr,
                                      nullptr, options.get(), nullptr, ZT_ADD_FILE_RECURSE);
                  writer->addFile(context.get(), wide(added).c_str(), nullptr, nullptr,
                                  options.get(), nullptr, 0);
                  writer->save(context.get());
              }),
              0u);
    const std::set<std::string> names = listing(made);
    for (const char* name : {"A.txt", "a.txt", "Dir/x", "dir/y", "LICENSE", "License/z"})
        EXPECT_EQ(names.count(name), 1u) << name << " in\n" << joined(names);
    EXPECT_EQ(peerTree(made, tmp.file("new-out")), "");
}

const Row kWritten[] = {Row{"zip",
                            {"zip", "zipinfo", "unzip"},
                            "x.zip",
                            "zip -qr ARCH A.txt a.txt Dir dir LICENSE License",
                            true,
                            "zipinfo -1 ARCH",
                            "unzip -q ARCH -d OUT"},
                        Row{"tar",
                            {"tar"},
                            "x.tar",
                            "tar -cf ARCH A.txt a.txt Dir dir LICENSE License",
                            true,
                            "tar -tf ARCH",
                            "tar -xf ARCH -C OUT"},
                        Row{"tar_gz",
                            {"tar", "gzip"},
                            "x.tar.gz",
                            "tar -czf ARCH A.txt a.txt Dir dir LICENSE License",
                            true,
                            "tar -tzf ARCH",
                            "tar -xzf ARCH -C OUT"},
                        Row{"tar_bz2",
                            {"tar", "bzip2"},
                            "x.tar.bz2",
                            "tar -cjf ARCH A.txt a.txt Dir dir LICENSE License",
                            true,
                            "tar -tjf ARCH",
                            "tar -xjf ARCH -C OUT"},
                        Row{"bsdtar_pax",
                            {"bsdtar"},
                            "x.tar",
                            "bsdtar --format pax -cf ARCH A.txt a.txt Dir dir LICENSE License",
                            true,
                            "bsdtar -tf ARCH",
                            "bsdtar -xf ARCH -C OUT"}};

const Row kReadOnly[] = {
    Row{"seven_zip",
        {"7zz"},
        "x.7z",
        "7zz a -bd -bso0 ARCH A.txt a.txt Dir dir LICENSE License",
        false},
    Row{"iso_rock_ridge", {"xorriso"}, "x.iso", "xorriso -as mkisofs -quiet -R -o ARCH .", false},
    Row{"iso_joliet", {"genisoimage"}, "x.iso", "genisoimage -quiet -J -o ARCH .", false},
    Row{"iso_rock_ridge_and_joliet",
        {"genisoimage"},
        "x.iso",
        "genisoimage -quiet -R -J -o ARCH .",
        false},
    Row{"udf", {"genisoimage"}, "x.iso", "genisoimage -quiet -udf -o ARCH .", false},
    Row{"rar", {"rar"}, "x.rar", "rar a -r -idq ARCH A.txt a.txt Dir dir LICENSE License", false},
    Row{"lha", {"jlha"}, "x.lzh", "jlha aq ARCH A.txt a.txt Dir dir LICENSE License", false},
    Row{"arj",
        {"arj"},
        "x.arj",
        "arj a -r -y ARCH A.txt a.txt Dir dir LICENSE License >/dev/null",
        false}};

std::string rowName(const ::testing::TestParamInfo<Row>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Written, CaseNames, ::testing::ValuesIn(kWritten), rowName);
INSTANTIATE_TEST_SUITE_P(ReadOnly, CaseNames, ::testing::ValuesIn(kReadOnly), rowName);
INSTANTIATE_TEST_SUITE_P(Peers, CaseNamesWritten, ::testing::ValuesIn(kWritten), rowName);

// A tar inside an OpenPGP message that gpg encrypted: read as the tar it holds, every name as
// stored.
TEST(CaseNamesOpenPgp, ATarInsideAMessageExtractsEveryNameAsStored) {
    REQUIRE_PEER("gpg");
    REQUIRE_PEER("tar");
    cvtest::TempDir tmp;
    const std::string source = tmp.file("src");
    makeCaseTree(source);
    const std::string tar = tmp.file("x.tar");
    ASSERT_EQ(cvtest::runShell("cd " + cvtest::shellQuote(source) + " && tar -cf " +
                               cvtest::shellQuote(tar) + " " + kTopNames)
                  .status,
              0);
    cvtest::GpgHome home;
    const std::string message = tmp.file("x.tar.gpg");
    const cvtest::RunResult made =
        home.gpg({"--s2k-count", "65536", "--passphrase", "pw", "-o", message, "-c", tar});
    ASSERT_EQ(made.status, 0) << made.err;

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::ScriptedPasswordListener> listener(ztNew<cvtest::ScriptedPasswordListener>());
    listener->script = {{"pw", 0}, {"pw", 0}};
    context->setPasswordListener(listener.get());
    const std::string out = tmp.file("out");
    ASSERT_EQ(cvtest::errorCode(
                  [&] { cvtest::extractDetected(session.get(), context.get(), message, out); }),
              0u);
    EXPECT_EQ(cvtest::compareTrees(source, out, cvtest::kTreeBytes), "");
}

}  // namespace
}  // namespace case_names_test
}  // namespace
