// Tar inside GZip and BZip2 through the factory functions with the real writers and readers: a tree
// written as .tar.gz and .tar.bz2 (to a file and to an output that only goes forward) that gzip or
// bzip2 checks and GNU tar and bsdtar extract to the same tree; peer files of both that an update
// archive adds to; peer .tar.gz and .gz files opened by detection; and GZip members made by copying
// a GZip member or a ZIP Deflate entry without recompression.
#include <sys/stat.h>

#include "api/zt_archive_factory.h"
#include "api/zt_delay_archive.h"
#include "archive/archive_factory.h"
#include "archive/nested_create_archive.h"
#include "engine/archive_context.h"
#include "engine/create_archive_file.h"
#include "engine/extract_archive_file.h"
#include "engine/item_options.h"
#include "formats/gzip/gzip_create_archive.h"
#include "fs/file_stream.h"
#include "support/chunked_stream.h"
#include "support/stub_streams.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace tar_compound_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

constexpr unsigned kTree = cvtest::kTreeContent | cvtest::kTreeSeconds | cvtest::kTreeLinkCount;

class TarCompoundTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        options->setOptionFlags(ZT_IOPT_REAL_FOLDERS | ZT_IOPT_HARD_LINKS);
        ASSERT_EQ(cvtest::runShell("mkdir -p " + src() + "/dir/sub && cd " + src() +
                                   " && printf 'hello\\n' > a.txt && head -c 90000 /dev/urandom"
                                   " > dir/sub/r.bin && ln -s a.txt sym && ln a.txt hard &&"
                                   " chmod 600 dir/sub/r.bin && find . -exec touch -h -d"
                                   " @1600000000 {} +")
                      .status,
                  0);
    }
    std::string src() { return tmp.file("src"); }

    u32 extractAll(ZtExtractArchive* archive, const std::string& target) {
        cvtest::runShell("mkdir -p " + target);
        ZtPtr<ExtractArchiveFile> file = ExtractArchiveFile::create(archive);
        return file->extractFileSet(context.get(), nullptr, wide(target).c_str(), nullptr,
                                    extractOptions.get(), nullptr,
                                    ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE, ZT_QUERY_ALL,
                                    ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_TAR_PAX);
    ZtPtr<ItemOptions> extractOptions = ItemOptions::create(ZT_ARCHIVE_TAR_PAX);
};

// Each outer layer: its compound type, the archive's extension, the peer that checks the container
// and the tar option that unpacks it.
struct Outer {
    ZT_ARCHIVE_TYPE type;
    const char* extension;
    const char* peer;
    const char* unpack;
};
constexpr Outer kOuters[] = {
    {ZT_ARCHIVE_TAR_IN_GZIP, "gz", "gzip", "z"},
    {ZT_ARCHIVE_TAR_IN_BZIP2, "bz2", "bzip2", "j"},
};

TEST_F(TarCompoundTest, ATreeAsCompressedTarForThePeersAndTheTars) {
    REQUIRE_PEER("gzip");
    REQUIRE_PEER("bzip2");
    REQUIRE_PEER("tar");
    REQUIRE_PEER("bsdtar");
    for (const Outer& outer : kOuters) {
        SCOPED_TRACE(outer.extension);
        const std::string name = std::string("tree.tar.") + outer.extension;
        const std::string path = tmp.file(name);
        ZtStat stat(wide(name).c_str(), ZtStat::USE_NAME);
        ZtPtr<ZtCreateArchiveFile> archive = ztCreateArchiveFile(
            session.get(), context.get(), wide(path).c_str(), outer.type, &stat, nullptr);
        ASSERT_NE(archive, nullptr);
        // The pair's inner writer is the real tar writer.
        EXPECT_NE(archive->getInterface(ZT_CID_TAR_CREATE_ARCHIVE), nullptr);
        ASSERT_NE(archive->addFile(context.get(), wide(src()).c_str(), nullptr, nullptr,
                                   options.get(), nullptr, ZT_ADD_FILE_RECURSE),
                  nullptr);
        ZtPtr<ZtExtractArchive> back = archive->save(context.get());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->getArchiveType(), outer.type);
        EXPECT_EQ(cvtest::runShell(std::string(outer.peer) + " -t " + path).status, 0);
        // A GZip member is named after the archive; BZip2 keeps no name.
        if (outer.type == ZT_ARCHIVE_TAR_IN_GZIP) {
            EXPECT_EQ(cvtest::readFile(path).substr(10, 9), std::string("tree.tar") + '\0');
        }
        for (const char* tool : {"tar", "bsdtar"}) {
            const std::string out = tmp.file(std::string("peer-") + tool + "-" + outer.extension);
            cvtest::RunResult r = cvtest::runShell("mkdir -p " + out + " && cd " + out + " && " +
                                                   tool + " -x" + outer.unpack + "f " + path);
            EXPECT_EQ(r.status, 0) << tool << ": " << r.err;
            EXPECT_EQ(cvtest::compareTrees(src(), out + "/src", kTree), "") << tool;
        }
        // The reader save gave back: the tar through the decoder of the outer layer.
        const std::string ours = tmp.file(std::string("ours-") + outer.extension);
        extractAll(back.get(), ours);
        EXPECT_EQ(cvtest::compareTrees(src(), ours + "/src", kTree), "");
        // And opened again by detection.
        ZtPtr<ZtExtractArchiveFile> opened = ztOpenArchiveFile(
            session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_DETECT, nullptr);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->getArchiveType(), outer.type);
    }
}

TEST_F(TarCompoundTest, ACompressedTarWrittenToAnOutputThatOnlyGoesForward) {
    REQUIRE_PEER("gzip");
    REQUIRE_PEER("bzip2");
    REQUIRE_PEER("tar");
    for (const Outer& outer : kOuters) {
        SCOPED_TRACE(outer.extension);
        const std::string path = tmp.file(std::string("piped.tar.") + outer.extension);
        ZtPtr<ZtStream> file = FileStream::create(wide(path).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                                  ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        ZtPtr<ZtStream> pipe(ztNew<cvtest::ForwardOnly>(file.get()));
        ZtPtr<ZtCreateArchive> archive = ztCreateArchiveStreamEx(
            session.get(), context.get(), pipe.get(), outer.type, nullptr, 0);
        ZtStat item(L"a.txt", ZtStat::USE_NAME | ZtStat::USE_SIZE);
        item.setSize(6);
        ZtPtr<ZtStream> data = cvtest::ChunkedStream::create("hello\n");
        archive->addItem(context.get(), item, nullptr, data.get(), nullptr);
        // Nothing can be read back from an output that only goes forward.
        EXPECT_EQ(archive->save(context.get()), nullptr);
        file->close();
        EXPECT_EQ(cvtest::runShell(std::string(outer.peer) + " -t " + path).status, 0);
        EXPECT_EQ(
            cvtest::runShell(std::string(outer.peer) + " -dc " + path + " | tar -xOf - a.txt").out,
            "hello\n");
    }
}

TEST_F(TarCompoundTest, PeerFilesOpenByDetection) {
    REQUIRE_PEER("tar");
    REQUIRE_PEER("gzip");
    ASSERT_EQ(cvtest::runShell("cd " + tmp.path() + " && tar -czf peer.tgz src && " +
                               "gzip -c src/a.txt > single.gz")
                  .status,
              0);
    ZtPtr<ZtExtractArchiveFile> tgz =
        ztOpenArchiveFile(session.get(), context.get(), wide(tmp.file("peer.tgz")).c_str(),
                          ZT_ARCHIVE_DETECT, nullptr);
    ASSERT_NE(tgz, nullptr);
    EXPECT_EQ(tgz->getArchiveType(), ZT_ARCHIVE_TAR_IN_GZIP);
    extractAll(tgz.get(), tmp.file("tgz"));
    EXPECT_EQ(cvtest::compareTrees(src(), tmp.file("tgz/src"), kTree), "");
    ZtPtr<ZtExtractArchiveFile> gz =
        ztOpenArchiveFile(session.get(), context.get(), wide(tmp.file("single.gz")).c_str(),
                          ZT_ARCHIVE_DETECT, nullptr);
    ASSERT_NE(gz, nullptr);
    EXPECT_EQ(gz->getArchiveType(), ZT_ARCHIVE_GZIP);
    extractAll(gz.get(), tmp.file("gz"));
    // gzip stored the file's own name in the member.
    EXPECT_EQ(cvtest::readFile(tmp.file("gz/a.txt")), "hello\n");
}

TEST_F(TarCompoundTest, GZipMembersCopiedFromGZipAndZipPassGzip) {
    REQUIRE_PEER("gzip");
    const std::string data = cvtest::randomString(20000, 7) + std::string(30000, 'x');
    cvtest::writeFile(tmp.file("data.bin"), data);
    // A ZIP archive with one Deflate entry, written by the engine.
    ZtPtr<ZtCreateArchiveFile> zip =
        ztCreateArchiveFile(session.get(), context.get(), wide(tmp.file("src.zip")).c_str(),
                            ZT_ARCHIVE_ZIP, nullptr, nullptr);
    zip->addFile(context.get(), wide(tmp.file("data.bin")).c_str(), nullptr, nullptr, nullptr,
                 nullptr, 0);
    ZtPtr<ZtExtractArchive> zipReader = zip->save(context.get());
    ASSERT_NE(zipReader, nullptr);
    ZtArchiveItem* entry = zipReader->getItem(0, ZT_QUERY_FILES);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->getCompressMethodID(), ZT_COMPRESS_DEFLATE);

    auto gzipOf = [&](const std::string& name, ZtExtractArchive* source, ZtArchiveItem* item) {
        const std::string path = tmp.file(name);
        ZtPtr<ZtCreateArchiveFile> gz = ztCreateArchiveFile(
            session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_GZIP, nullptr, nullptr);
        gz->addExistingItem(context.get(), source, item, nullptr, nullptr, nullptr);
        return gz->save(context.get());
    };
    ZtPtr<ZtExtractArchive> fromZip = gzipOf("from-zip.gz", zipReader.get(), entry);
    EXPECT_EQ(cvtest::runShell("gzip -t " + tmp.file("from-zip.gz")).status, 0);
    EXPECT_EQ(cvtest::runShell("gzip -dc " + tmp.file("from-zip.gz")).out, data);
    // The ZIP entry's compressed bytes stand in the member as they were.
    EXPECT_EQ(cvtest::readFile(tmp.file("from-zip.gz")).size(),
              10 + std::string("data.bin").size() + 1 + entry->getCompressSize() + 8);
    ASSERT_NE(fromZip, nullptr);
    ZtPtr<ZtExtractArchive> fromGz =
        gzipOf("from-gz.gz", fromZip.get(), fromZip->getItem(0, ZT_QUERY_FILES));
    EXPECT_EQ(cvtest::runShell("gzip -t " + tmp.file("from-gz.gz")).status, 0);
    EXPECT_EQ(cvtest::runShell("gzip -dc " + tmp.file("from-gz.gz")).out, data);
}

// The update archive writes its tree in name order, where a hard link ("a.txt") can come before
// its target ("hard"): the tar writer puts the link after it, as GNU tar needs.
TEST_F(TarCompoundTest, AnUpdatedCompressedTarKeepsItsEntriesAndTakesTheNewOne) {
    REQUIRE_PEER("tar");
    REQUIRE_PEER("gzip");
    REQUIRE_PEER("bzip2");
    ASSERT_EQ(cvtest::runShell("cd " + tmp.path() +
                               " && tar -czf up.tar.gz src && tar -cjf up.tar.bz2 src && " +
                               "printf 'added\\n' > new.txt")
                  .status,
              0);
    for (const Outer& outer : kOuters) {
        SCOPED_TRACE(outer.extension);
        const std::string path = tmp.file(std::string("up.tar.") + outer.extension);
        ZtPtr<ZtDelayArchive> archive = ztOpenDelayFile(
            session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_DETECT, nullptr);
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(archive->getArchiveType(), outer.type);
        archive->addFile(context.get(), wide(tmp.file("new.txt")).c_str(), nullptr, nullptr,
                         options.get(), nullptr, 0);
        archive->save(context.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
        EXPECT_EQ(cvtest::runShell(std::string(outer.peer) + " -t " + path).status, 0);
        cvtest::RunResult listing =
            cvtest::runShell(std::string("tar -t") + outer.unpack + "f " + path + " | sort");
        EXPECT_EQ(listing.status, 0) << listing.err;
        EXPECT_NE(listing.out.find("new.txt\n"), std::string::npos) << listing.out;
        EXPECT_NE(listing.out.find("src/dir/sub/r.bin\n"), std::string::npos) << listing.out;
        const std::string out = tmp.file(std::string("updated-") + outer.extension);
        ASSERT_EQ(cvtest::runShell("mkdir -p " + out + " && cd " + out + " && tar -x" +
                                   outer.unpack + "f " + path)
                      .status,
                  0);
        EXPECT_EQ(cvtest::compareTrees(src(), out + "/src", kTree), "");
        EXPECT_EQ(cvtest::readFile(out + "/new.txt"), "added\n");
    }
}

// A .tar.gz read by its type over a stream whose GZip header is damaged is no archive to read:
// every extraction fails with 1001, from a stream that seeks and from one that only goes forward,
// where the empty archive it starts as used to extract nothing as a success. A save of it fails
// the same way (the added file alone is not the archive); the roads of that save are
// CopyCheckTest's.
TEST_F(TarCompoundTest, ADamagedGZipHeaderUnderItsTypeFailsEveryExtraction) {
    REQUIRE_PEER("tar");
    ASSERT_EQ(cvtest::runShell("cd " + tmp.path() + " && tar -czf a.tgz src").status, 0);
    std::string bytes = cvtest::readFile(tmp.file("a.tgz"));
    bytes[1] = '\x8A';  // the magic's second byte
    auto walk = [](ZtArchiveContext*, ZtArchiveItem*, u32, ZtPtr<ZtStream>&, u32, void*) -> u32 {
        return 0;
    };
    for (bool seekable : {true, false}) {
        SCOPED_TRACE(seekable ? "a stream that seeks" : "a stream that only goes forward");
        ZtPtr<ZtStream> stream(cvtest::ChunkedStream::create(bytes, {}, seekable));
        ZtPtr<ZtDelayArchive> opened = ztOpenDelayStream(session.get(), context.get(), stream.get(),
                                                         ZT_ARCHIVE_TAR_IN_GZIP, nullptr);
        ASSERT_NE(opened, nullptr);
        EXPECT_EQ(opened->itemCount(ZT_QUERY_ALL, true), 0u);
        const std::string target = tmp.file(seekable ? "seek" : "pipe");
        EXPECT_EQ(cvtest::errorCode([&] { extractAll(opened.get(), target); }),
                  u32{ZT_E_UNKNOWN_ARCHIVE});
        EXPECT_EQ(cvtest::errorCode([&] {
                      opened->extractFilePattern(context.get(), L"*", wide(target).c_str(), nullptr,
                                                 nullptr, nullptr, ZT_EXTRACT_RECURSE);
                  }),
                  u32{ZT_E_UNKNOWN_ARCHIVE});
        EXPECT_EQ(
            cvtest::errorCode([&] { opened->extractArchive(context.get(), walk, nullptr, 0); }),
            u32{ZT_E_UNKNOWN_ARCHIVE});
        EXPECT_EQ(cvtest::runShell("find " + target + " -mindepth 1").out, "");
    }
    ZtPtr<ZtStream> stream(cvtest::ChunkedStream::create(bytes));
    ZtPtr<ZtDelayArchive> update = ztOpenDelayStream(session.get(), context.get(), stream.get(),
                                                     ZT_ARCHIVE_TAR_IN_GZIP, nullptr);
    ASSERT_NE(update, nullptr);
    ASSERT_NE(update->addFile(context.get(), wide(src() + "/a.txt").c_str(), nullptr, nullptr,
                              options.get(), nullptr, 0),
              nullptr);
    EXPECT_EQ(cvtest::errorCode([&] {
                  update->save(context.get(), wide(tmp.file("new.tgz")).c_str(), nullptr, nullptr,
                               nullptr, ZT_SORT_NONE);
              }),
              u32{ZT_E_UNKNOWN_ARCHIVE});
    EXPECT_FALSE(cvtest::fileExists(tmp.file("new.tgz")));
}

}  // namespace

}  // namespace tar_compound_test
}  // namespace
