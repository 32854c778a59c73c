// ZipDirectoryLoader on crafted archives (tests/zip/zip_fixtures.py) and one Info-ZIP made: the
// central directory loads into the reader's tree wherever it stands (behind a prefix the offsets
// count or not, compressed), the entries' bounds come with it, the directory's stream stands at
// the first header, and a directory too far from where the end record says loads nothing.

#include "zip/zip_directory_loader.h"

#include "zip/zip_entry_decryptor.h"
#include "zip_reader_support.h"

namespace {

using cvtest::craftedZip;

class ZipDirectoryLoaderTest : public cvtest::TempDirTest {
protected:
    // A reader over the archive at `path` with nothing loaded, and a loader of its own over it.
    void prepare(const std::string& path) {
        stream = cvtest::fileStreamOf(path);
        reader = ZipExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        decryptor = std::make_unique<ZipEntryDecryptor>(*reader);
        loader = std::make_unique<ZipDirectoryLoader>(*reader, *decryptor);
    }
    // The whole load as the reader does it; false without end records.
    bool load(const std::string& path) {
        prepare(path);
        if (!loader->loadEndRecords(stream.get())) return false;
        loader->load(context.get(), stream.get(), nullptr, reader->getSignatureState(), false);
        return true;
    }
    // The bound of the entry `name` in the loaded table.
    std::string boundOf(const wchar_t* name) {
        ZtArchiveItem* item = reader->findItem(name, ZT_QUERY_ALL);
        if (!item) return "missing";
        u64 end = 0;
        if (!loader->spans().limit(item->getStreamSegment(0), item->getStreamOffset(0),
                                   item->getStreamOffset(ZipArchiveItem::kSecondaryPosition), &end))
            return "refused";
        return end == ZipEntrySpans::kNoLimit ? "none" : std::to_string(end);
    }

    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<ZtStream> stream;
    ZtPtr<ZipExtractArchive> reader;
    std::unique_ptr<ZipEntryDecryptor> decryptor;
    std::unique_ptr<ZipDirectoryLoader> loader;
};

TEST_F(ZipDirectoryLoaderTest, LoadsTheTreeAndTheEntriesBounds) {
    REQUIRE_PEER("python3");
    for (const char* file : {"plain.zip", "garbage_before_directory.zip", "cd_deflated.zip"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(load(craftedZip(file)));
        EXPECT_EQ(cvtest::listNames(reader.get()),
                  (std::vector<std::string>{"dir/", "dir/b.bin", "a.txt"}));
        // Each entry ends before the next one's header, the last before the directory.
        ZtArchiveItem* a = reader->findItem(L"a.txt", ZT_QUERY_FILES);
        ZtArchiveItem* dir = reader->findItem(L"dir", ZT_QUERY_FOLDERS);
        ZtArchiveItem* b = reader->findItem(L"dir/b.bin", ZT_QUERY_FILES);
        ASSERT_TRUE(a && dir && b);
        ZipArchiveItem* folder = ZipArchiveItem::from(dir);
        if (!folder) folder = ZipArchiveItem::from(ztArchiveFolderItemOf(dir)->getRealItem());
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(boundOf(L"a.txt"), std::to_string(folder->getStreamOffset(0)));
        EXPECT_EQ(boundOf(L"dir/b.bin"), std::to_string(loader->end().getDirectoryOffset() +
                                                        reader->getRootFolder()->getSfxSize()));
        EXPECT_EQ(loader->isMasked(), std::string(file) == "cd_deflated.zip");
    }
}

TEST_F(ZipDirectoryLoaderTest, TheDirectorysStreamStandsAtTheFirstHeader) {
    REQUIRE_PEER("python3");
    for (const char* file : {"plain.zip", "cd_deflated.zip", "cd_bzip2.zip"}) {
        SCOPED_TRACE(file);
        prepare(craftedZip(file));
        ASSERT_TRUE(loader->loadEndRecords(stream.get()));
        ZtPtr<ZtStream> headers = loader->openDirectory(context.get(), stream.get());
        u8 signature[4] = {};
        ASSERT_EQ(ztStreamReadFully(headers.get(), signature, 4), 4u);
        EXPECT_EQ(ztGetLE32(signature), 0x02014B50u);
    }
}

TEST_F(ZipDirectoryLoaderTest, ADirectoryMoreThanOneMegabyteAwayLoadsNothing) {
    REQUIRE_PEER("python3");
    EXPECT_EQ(cvtest::errorCode([&] { load(craftedZip("garbage_1mib.zip")); }),
              u32(ZT_E_ZIP_CENTRAL_HEADER));
    EXPECT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 0u);
}

TEST_F(ZipDirectoryLoaderTest, NoEndRecordsNoLoad) {
    const std::string path = tmp.file("noise.bin");
    cvtest::writeFile(path, cvtest::randomString(5000, 3));
    EXPECT_FALSE(load(path));
}

TEST_F(ZipDirectoryLoaderTest, InfoZipFieldsAreNotedAndTheirTimesTaken) {
    REQUIRE_PEER("zip");
    const std::string tree = tmp.file("tree");
    cvtest::runShell("mkdir -p " + cvtest::shellQuote(tree));
    cvtest::writeFile(tree + "/f.txt", "text\n");
    cvtest::runShell("touch -d '2001-02-03 04:05:06.5 UTC' " + cvtest::shellQuote(tree + "/f.txt"));
    const std::string archive = tmp.file("made.zip");
    ASSERT_EQ(cvtest::runShell("cd " + cvtest::shellQuote(tree) + " && zip -q -X- " +
                               cvtest::shellQuote(archive) + " f.txt")
                  .status,
              0);
    ASSERT_TRUE(load(archive));
    EXPECT_TRUE(loader->getFlags() & ZipDirectoryLoader::kInfoZip);
    EXPECT_FALSE(loader->getFlags() & ZipDirectoryLoader::kWrapped);
    ZtArchiveItem* item = reader->findItem(L"f.txt", ZT_QUERY_FILES);
    ASSERT_NE(item, nullptr);
    // The extended timestamp's whole second, not the DOS time's two.
    EXPECT_EQ(item->getDate(ZT_DATE_MODIFY).getStdTime64(), 981173106);
}

}  // namespace
