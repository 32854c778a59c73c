// ZipSequentialReader on crafted archives (tests/zip/zip_fixtures.py) arriving through a pipe: the
// walk's steps and what it counts, the end record it meets, a local name that stands against the
// central header's, a masked local header it cannot walk; and the data-descriptor window on its
// own, which delimits an entry whose sizes follow its data and takes them from its descriptor.

#include "zip/zip_sequential_reader.h"

#include "streams/zip_data_sub_stream.h"
#include "zip/zip_directory_loader.h"
#include "zip/zip_entry_decryptor.h"
#include "zip/zip_local_header.h"
#include "zip_reader_support.h"

namespace {

using cvtest::craftedZip;

// Each step of the walk as "begin a.txt", "end a.txt 0"; the data goes into memory.
struct Steps {
    std::vector<std::string> lines;
};

u32 recordSteps(ZtArchiveContext*, ZtArchiveItem* item, u32 step, ZtPtr<ZtStream>& target,
                u32 result, void* user) {
    auto* steps = static_cast<Steps*>(user);
    const std::string name = ZtString(item->getName()).toUtf8();
    if (step == ZT_EXTRACT_STEP_BEGIN) steps->lines.push_back("begin " + name);
    if (step == ZT_EXTRACT_STEP_DATA) target = ztCreateMemoryStream(nullptr, 1 << 16);
    if (step == ZT_EXTRACT_STEP_END)
        steps->lines.push_back("end " + name + " " + std::to_string(result));
    return 0;
}

class ZipSequentialReaderTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        listener =
            ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
        context->addProgressListener(listener.get());
    }
    // A reader over `stream` with nothing loaded, and the parts of its own this test drives.
    void prepare(ZtStream* stream) {
        reader = ZipExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream);
        decryptor = std::make_unique<ZipEntryDecryptor>(*reader);
        directory = std::make_unique<ZipDirectoryLoader>(*reader, *decryptor);
        walker = std::make_unique<ZipSequentialReader>(*reader, *directory);
    }
    // The walk over `bytes` arriving through a pipe: the entries it counted.
    u32 walkPiped(const std::string& bytes, Steps& steps) {
        cvtest::PipeFeed feed(bytes);
        prepare(feed.stream());
        // The reader's own stream: a window over the pipe that headers are peeked at through.
        return walker->walk(context.get(), reader->ExtractArchive::getArchiveStream(), recordSteps,
                            &steps, 0x0E);
    }

    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::RecordingProgressListener> listener;
    ZtPtr<ZipExtractArchive> reader;
    std::unique_ptr<ZipEntryDecryptor> decryptor;
    std::unique_ptr<ZipDirectoryLoader> directory;
    std::unique_ptr<ZipSequentialReader> walker;
};

// Through the reader's own walk: its extraction and the walk share the entry's window.
TEST_F(ZipSequentialReaderTest, WalksEveryEntryAndStopsAtTheEndRecord) {
    REQUIRE_PEER("python3");
    for (const char* file : {"descriptor_signed.zip", "descriptor_plain64.zip"}) {
        SCOPED_TRACE(file);
        cvtest::PipeFeed feed(cvtest::readFile(craftedZip(file)));
        ZtPtr<ZipExtractArchive> piped = cvtest::openZip(feed.stream(), context.get());
        Steps steps;
        EXPECT_EQ(piped->extractArchive(context.get(), recordSteps, &steps, 0x0E), 4u);
        EXPECT_EQ(steps.lines, (std::vector<std::string>{"begin stored.bin", "end stored.bin 0",
                                                         "begin deflated.txt", "end deflated.txt 0",
                                                         "begin zeros.bin", "end zeros.bin 0",
                                                         "begin empty.txt", "end empty.txt 0"}));
        // The end record was read: its entry count is the archive's.
        EXPECT_EQ(piped->getCentralDirEnd().getItemCount(), 4u);
        // The central headers took the local headers' places: the sizes are known now.
        ZtArchiveItem* item = piped->findItem(L"zeros.bin", ZT_QUERY_FILES);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->getSize(), 5000u);
    }
}

TEST_F(ZipSequentialReaderTest, GarbageBetweenRecordsIsSteppedOver) {
    REQUIRE_PEER("python3");
    Steps steps;
    EXPECT_EQ(walkPiped(cvtest::readFile(craftedZip("garbage_between.zip")), steps), 2u);
    EXPECT_EQ(steps.lines, (std::vector<std::string>{"begin g1.txt", "end g1.txt 0", "begin g2.txt",
                                                     "end g2.txt 0"}));
}

TEST_F(ZipSequentialReaderTest, TheLocalNameStandsAgainstTheCentralHeaders) {
    REQUIRE_PEER("python3");
    Steps steps;
    EXPECT_EQ(walkPiped(cvtest::readFile(craftedZip("name_mismatch.zip")), steps), 2u);
    EXPECT_NE(reader->findItem(L"local.txt", ZT_QUERY_FILES), nullptr);
    EXPECT_EQ(reader->findItem(L"central.txt", ZT_QUERY_FILES), nullptr);
    EXPECT_EQ(listener->ends(ZT_PROGRESS_ENTRY_REFUSED),
              (std::vector<std::string>{"E28 central.txt 1101"}));
}

TEST_F(ZipSequentialReaderTest, AMaskedLocalHeaderCannotBeWalked) {
    // A local header whose general flags say its values are masked.
    std::string bytes(30, '\0');
    u8* p = reinterpret_cast<u8*>(bytes.data());
    ztPutLE32(p, 0x04034B50);
    ztPutLE16(p + 4, 20);
    ztPutLE16(p + 6, 0x2000);
    bytes += std::string(100, 'x');
    Steps steps;
    EXPECT_EQ(cvtest::errorCode([&] { walkPiped(bytes, steps); }), u32(ZT_E_ZIP_MASKED_LOCAL));
    EXPECT_TRUE(steps.lines.empty());
}

TEST_F(ZipSequentialReaderTest, TheWindowDelimitsAnEntryByItsDescriptor) {
    REQUIRE_PEER("python3");
    // deflated.txt of the plain-descriptor archive, read from its data on.
    ZtPtr<ZtStream> stream = cvtest::fileStreamOf(craftedZip("descriptor_plain.zip"));
    prepare(stream.get());
    ZtPtr<ZtStream> probe = cvtest::fileStreamOf(craftedZip("descriptor_plain.zip"));
    ZtPtr<ZipExtractArchive> listed = cvtest::openZip(probe.get(), context.get(), session.get());
    ZipArchiveItem* central =
        ZipArchiveItem::from(listed->findItem(L"deflated.txt", ZT_QUERY_FILES));
    ASSERT_NE(central, nullptr);
    stream->seek(static_cast<i64>(central->getStreamOffset(0)), ZT_SEEK_BEGIN, 0);
    u8 signature[4];
    ASSERT_EQ(ztStreamReadFully(stream.get(), signature, 4), 4u);
    ZipLocalHeader header;
    header.read(stream.get(), true);
    ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    ZtPtr<ZipArchiveItem> other = ZipArchiveItem::create();
    item->setGeneralFlags(kZipFlagDescriptor);
    item->setCompressMethodID(ZT_COMPRESS_DEFLATE);

    ZtPtr<ZipDataSubStream> window = walker->window(stream.get(), item.get(), false);
    EXPECT_TRUE(walker->isDelimited(item.get()));
    EXPECT_FALSE(walker->isDelimited(other.get()));
    EXPECT_FALSE(walker->zip64For(item.get(), true));
    EXPECT_TRUE(walker->zip64For(other.get(), true));
    // Part of the data read, the rest and the descriptor are read by finish: the item takes its
    // CRC-32 and sizes from there.
    u8 some[10];
    EXPECT_EQ(window->read(some, sizeof some), sizeof some);
    ASSERT_TRUE(walker->finish(stream.get(), item.get()));
    EXPECT_EQ(item->getCheckSum(), central->getCheckSum());
    EXPECT_EQ(item->getCompressSize(), central->getCompressSize());
    EXPECT_EQ(item->getSize(), central->getSize());
    // Read once: a second finish reads nothing more.
    const i64 after = stream->tell();
    EXPECT_TRUE(walker->finish(stream.get(), item.get()));
    EXPECT_EQ(stream->tell(), after);
    walker->reset();
    EXPECT_FALSE(walker->isDelimited(item.get()));
}

}  // namespace
