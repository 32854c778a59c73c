// The update archive over real ZIP archives made by Info-ZIP zip: the tree is zipinfo's listing
// and shares the reader's entries, every entry reads back the bytes the files had, and an edited
// archive reads its source entries through the ZIP reader and its pending ones through their
// links.

#include <sys/stat.h>

#include <algorithm>

#include "archive/delay_archive.h"
#include "archive/delay_archive_item.h"
#include "engine/archive_context.h"
#include "fs/file_stream.h"
#include "streams/memory_stream.h"
#include "support/fake_session.h"
#include "support/test_support.h"
#include "zip/zip_extract_archive.h"

namespace {
namespace delay_archive_zip_test {
namespace {

// The tests zip a small tree with makeZip(), load it through open() and lay a DelayArchive over
// that reader. One leaves the archive unedited and compares names and entry pointers; the other
// adds one file, replaces another, and decodes entries through read(). Both use the fixture's
// single session and context, and the reader has its directory loaded before DelayArchive::create
// receives it.
ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

class DelayArchiveZipTest : public cvtest::TempDirTest {
protected:
    // Declared before context because members are initialised in declaration order and context is
    // created from this session.
    ZtPtr<ZtSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());

    // zip -r of a small tree; returns the archive's path.
    std::string makeZip() {
        const std::string tree = tmp.file("tree");
        ::mkdir(tree.c_str(), 0755);
        ::mkdir((tree + "/docs").c_str(), 0755);
        ::mkdir((tree + "/docs/empty").c_str(), 0755);
        cvtest::writeFile(tree + "/top.txt", "top level text\n");
        cvtest::writeFile(tree + "/docs/a.txt", std::string(5000, 'a') + "end");
        // The second test calls randomString with the same arguments to get the expected bytes, so
        // length and second argument must stay equal in both places.
        cvtest::writeFile(tree + "/docs/random.bin", cvtest::randomString(20000, 7));
        const std::string archive = tmp.file("made.zip");
        // Running zip on "." from inside the tree keeps the temporary folder's path out of the
        // entry names, giving top.txt and docs/a.txt, the names the tests look up.
        auto result = cvtest::runShell("cd '" + tree + "' && zip -q -r -9 '" + archive + "' .");
        EXPECT_EQ(result.status, 0) << result.err;
        return archive;
    }
    // The order matters: the session is set first, then the stream to read from, and only then is
    // the directory loaded from that stream. The file stream's own pointer ends with its
    // statement, so later reads depend on the reader holding a reference.
    ZtPtr<ZipExtractArchive> open(const std::string& path) {
        ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(FileStream::create(wide(path).c_str(), ZT_ACCESS_READ, 1,
                                                    ZT_OPEN_EXISTING, nullptr, nullptr, 0)
                                     .get());
        reader->loadDirectory(context.get());
        return reader;
    }
    // Extracts into a fixed 64 KiB block, which is ample for the largest entry here, 20000 bytes.
    // The result is cut by the returned count and not at a zero byte, so binary entries compare
    // whole.
    std::string read(ZtExtractArchive* archive, ZtArchiveItem* item) {
        std::vector<u8> block(1 << 16);
        ZtPtr<ZtStream> out = MemoryStream::create(block.data(), static_cast<u32>(block.size()));
        // Decoded data (the ZIP reader's decode bit); pending entries ignore the flags.
        u64 n = archive->extractToStream(context.get(), item, out.get(), 0x4);
        return std::string(reinterpret_cast<char*>(block.data()), n);
    }
};

TEST_F(DelayArchiveZipTest, LoadsZipsTreeSharingItsEntries) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("zipinfo");
    const std::string path = makeZip();
    ZtPtr<ZipExtractArchive> reader = open(path);
    ZtPtr<DelayArchive> archive =
        DelayArchive::create(session.get(), ZT_ARCHIVE_DETECT, reader.get(), nullptr);
    // The archive was created with ZT_ARCHIVE_DETECT, so the ZIP type must come from the reader
    // behind it.
    EXPECT_EQ(archive->getArchiveType(), ZT_ARCHIVE_ZIP);
    EXPECT_EQ(archive->getDelayFlags(true), 0x07u);
    EXPECT_EQ(archive->getArchivePath().toUtf8(), path);

    auto listed = cvtest::runShell("zipinfo -1 '" + path + "'");
    std::vector<std::string> expected;
    size_t start = 0;
    while (start < listed.out.size()) {
        size_t end = listed.out.find('\n', start);
        // For a last line without a newline, end is npos; the huge count is clamped by substr to
        // the rest of the text, and the loop then stops.
        std::string line = listed.out.substr(start, end - start);
        if (line.rfind("./", 0) == 0) line = line.substr(2);
        if (!line.empty()) expected.push_back(line);
        start = end == std::string::npos ? listed.out.size() : end + 1;
    }
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> got;
    ZtPtr<ZtIterator> it = archive->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    while (ZtArchiveItem* item = it->next()) {
        ZtString name;
        item->getFullName(name, nullptr, true);
        got.push_back(name.toUtf8());
        // Folders are compared by name only; for files the pointers must be equal, which proves
        // that the tree holds the reader's own item and not a copy.
        if (!(item->getFlags() & ZT_ITEM_FOLDER)) {
            EXPECT_EQ(item, reader->findItem(name.c_str(), ZT_QUERY_ALL)) << name.toUtf8();
        }
    }
    std::sort(got.begin(), got.end());
    // Both lists are sorted since the two sources may order entries differently; a missing, extra
    // or repeated name still makes them unequal.
    EXPECT_EQ(got, expected);
}

TEST_F(DelayArchiveZipTest, ReadsZipEntriesAndPendingLinksOfAnEditedArchive) {
    REQUIRE_PEER("zip");
    const std::string path = makeZip();
    ZtPtr<ZipExtractArchive> reader = open(path);
    ZtPtr<DelayArchive> archive =
        DelayArchive::create(session.get(), ZT_ARCHIVE_ZIP, reader.get(), nullptr);
    cvtest::writeFile(tmp.file("added.txt"), "added later");
    cvtest::writeFile(tmp.file("swap.txt"), "swapped in");
    ZtArchiveItem* added = archive->addFile(context.get(), wide(tmp.file("added.txt")).c_str(),
                                            nullptr, L"docs/added.txt", nullptr, nullptr, 0);
    ASSERT_NE(added, nullptr);
    ZtArchiveItem* top = archive->findItem(L"top.txt", ZT_QUERY_ALL);
    ASSERT_NE(top, nullptr);
    ZtPtr<ZtDataLink> link = ztCreateDataLinkFile(wide(tmp.file("swap.txt")).c_str());
    ZtArchiveItem* swapped =
        archive->modifyItem(context.get(), top, nullptr, nullptr, link.get(), nullptr);
    ASSERT_NE(swapped, nullptr);
    EXPECT_EQ(swapped->getFlags() & 0x0F, 0x04u);
    // The unedited archive in the other test gives 0x07 for the same call; after one added and one
    // replaced item, 0x10 is set as well.
    EXPECT_EQ(archive->getDelayFlags(true), 0x17u);

    EXPECT_EQ(read(archive.get(), archive->findItem(L"docs/a.txt", ZT_QUERY_ALL)),
              std::string(5000, 'a') + "end");
    EXPECT_EQ(read(archive.get(), archive->findItem(L"docs/random.bin", ZT_QUERY_ALL)),
              cvtest::randomString(20000, 7));
    EXPECT_EQ(read(archive.get(), added), "added later");
    EXPECT_EQ(read(archive.get(), swapped), "swapped in");
    // The replaced entry's original data is still the ZIP entry's.
    ZtPtr<ZtStream> original =
        ztDelayArchiveItemOf(swapped)->getOriginalDataLink()->getStream(context.get(), 0x4);
    std::string text(64, '\0');
    // Shrinks the 64-byte buffer to what was read, 15 bytes for this text, so the comparison sees
    // no trailing zeros.
    text.resize(original->read(text.data(), 64));
    EXPECT_EQ(text, "top level text\n");
    // The compressed size of the updated copy is what ZIP stored for its own entries plus the
    // sizes of the pending ones.
    EXPECT_GT(archive->getCompressSize(), 0u);
}

}  // namespace

}  // namespace delay_archive_zip_test
}  // namespace
