// ZipDirectoryWriter on its own, over a writer on a file: the central headers in the order the
// entries were written and the places it records for them (output positions in a plain
// directory, offsets within the plain bytes of a transformed one), the progress phase the
// reopening runs in, a refused empty archive, and a comment read from an existing archive that
// is written as it stands.

#include "zip/zip_directory_writer.h"

#include "zip_writer_fixture.h"

namespace {

constexpr u32 kCentralSignature = 0x02014B50;
constexpr u32 kWriteCentral = ZT_PROGRESS_WRITE_CENTRAL;

class ZipDirectoryWriterTest : public cvtest::ZipWriterTest {
protected:
    // A writer on out.zip with the entries a.txt and b.txt.
    void openWithTwo() {
        open();
        addData(L"a.txt", "first entry's bytes");
        addData(L"b.txt", "second");
    }
    ZipArchiveItem* item(const wchar_t* name) {
        return ZipArchiveItem::from(writer->findItem(name, ZT_QUERY_FILES));
    }
    std::string readArchive() {
        writer.reset();
        return cvtest::readFile(archivePath);
    }
};

TEST_F(ZipDirectoryWriterTest, PlainHeadersFollowTheWritingOrderAtTheirOutputPositions) {
    openWithTwo();
    ZipDirectoryWriter directory(*writer);
    ZtPtr<ZtStream> sink = ztCreateMemoryStream(nullptr, 1 << 16);
    u64 entries = 0;
    u64 segmentEntries = 0;
    const u64 written = directory.writeCentralHeaders(context.get(), sink.get(), 0, 1000, entries,
                                                      segmentEntries, 0);
    EXPECT_EQ(entries, 2u);
    EXPECT_EQ(segmentEntries, 2u);
    ASSERT_EQ(written, static_cast<u64>(sink->tell()));
    std::string bytes(static_cast<size_t>(written), '\0');
    sink->seek(0, ZT_SEEK_BEGIN, 0);
    ztStreamReadFully(sink.get(), bytes.data(), static_cast<u32>(written));

    const u64 a = item(L"a.txt")->getStreamOffset(ZipArchiveItem::kSecondaryPosition);
    const u64 b = item(L"b.txt")->getStreamOffset(ZipArchiveItem::kSecondaryPosition);
    EXPECT_EQ(a, 1000u);
    ASSERT_GT(b, a);
    ASSERT_LT(b - 1000, written);
    EXPECT_EQ(ztGetLE32(reinterpret_cast<const u8*>(bytes.data())), kCentralSignature);
    EXPECT_EQ(ztGetLE32(reinterpret_cast<const u8*>(bytes.data() + (b - 1000))), kCentralSignature);
    EXPECT_EQ(bytes.substr(46, 5), "a.txt");
    EXPECT_EQ(bytes.substr(static_cast<size_t>(b - 1000) + 46, 5), "b.txt");
    // One progress step per header, counted against the entries.
    EXPECT_EQ(listener->phase(kWriteCentral),
              (std::vector<std::string>{"P" + std::to_string(kWriteCentral) + " - 1/2",
                                        "P" + std::to_string(kWriteCentral) + " - 2/2"}));
    writer->abort(context.get());
}

TEST_F(ZipDirectoryWriterTest, TransformedHeadersArePlacedWithinThePlainBytesBehindTheRecord) {
    openWithTwo();
    ZipDirectoryWriter directory(*writer);
    // The fields of an archive extra data record (one field 0xCAFE of four bytes), and the
    // record written with them (signature, length, fields).
    const std::string fields("\xFE\xCA\x04\x00wxyz", 8);
    const std::string record = std::string("PK\x06\x08\x08\x00\x00\x00", 8) + fields;
    directory.setCentralExtraData(reinterpret_cast<const u8*>(fields.data()),
                                  static_cast<u32>(fields.size()));
    ZtPtr<ZtStream> sink = ztCreateMemoryStream(nullptr, 1 << 16);
    u64 entries = 0;
    u64 segmentEntries = 0;
    directory.writeCentralHeaders(context.get(), sink.get(), 3, 5000, entries, segmentEntries,
                                  ZipDirectoryWriter::kCompressed);
    ZipArchiveItem* a = item(L"a.txt");
    EXPECT_EQ(a->getStreamOffset(ZipArchiveItem::kSecondaryPosition), record.size());
    EXPECT_EQ(a->getStreamSegment(ZipArchiveItem::kSecondaryPosition), 0u);
    std::string bytes(static_cast<size_t>(sink->tell()), '\0');
    sink->seek(0, ZT_SEEK_BEGIN, 0);
    ztStreamReadFully(sink.get(), bytes.data(), static_cast<u32>(bytes.size()));
    EXPECT_EQ(bytes.substr(0, record.size()), record);
    writer->abort(context.get());
}

TEST_F(ZipDirectoryWriterTest, ReopeningRunsInsideThePhaseAfterTheEndRecords) {
    openWithTwo();
    ZipDirectoryWriter directory(*writer);
    std::vector<std::string> seen;
    int calls = 0;
    ZtPtr<ZtExtractArchive> result = directory.write(context.get(), [&]() {
        ++calls;
        seen = listener->phase(kWriteCentral);
        return ZtPtr<ZtExtractArchive>();
    });
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(calls, 1);
    const std::string phase = std::to_string(kWriteCentral);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.front(), "B" + phase + " - 2");
    const std::vector<std::string> all = listener->phase(kWriteCentral);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all.back(), "E" + phase + " - 0");

    // The end record closes the file: two entries, the directory right in front of it.
    const std::string bytes = readArchive();
    ASSERT_GE(bytes.size(), 22u);
    const u8* end = reinterpret_cast<const u8*>(bytes.data() + bytes.size() - 22);
    EXPECT_EQ(ztGetLE32(end), 0x06054B50u);
    EXPECT_EQ(ztGetLE16(end + 10), 2u);
    EXPECT_EQ(ztGetLE32(end + 12) + ztGetLE32(end + 16), bytes.size() - 22);
}

TEST_F(ZipDirectoryWriterTest, EmptyArchiveTheOptionsRefuseIsNotWritten) {
    archiveOptions->setFlags(archiveOptions->getFlags() | ZT_AOPT_REFUSE_EMPTY);
    open();
    ZipDirectoryWriter directory(*writer);
    int calls = 0;
    try {
        directory.write(context.get(), [&]() {
            ++calls;
            return ZtPtr<ZtExtractArchive>();
        });
        ADD_FAILURE() << "an empty archive was saved";
    } catch (const ZtException& e) {
        EXPECT_EQ(e.code, ZT_E_WRITER_SAVE);
    }
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(listener->phase(kWriteCentral).empty());
    writer->abort(context.get());
}

TEST_F(ZipDirectoryWriterTest, CommentReadFromAnArchiveIsWrittenAsItStandsWhileUnchanged) {
    // A comment holding the end record's signature: refused when set anew, kept when it is the
    // comment read from an existing archive.
    const std::wstring held = std::wstring(L"note PK") + wchar_t(5) + wchar_t(6) + L" end";
    openWithTwo();
    writer->setComment(held.c_str());
    EXPECT_THROW(writer->save(context.get()), ZtException);

    openWithTwo();
    writer->keepReadComment(held.c_str());
    save();
    const std::string bytes = readArchive();
    EXPECT_NE(bytes.find(std::string("note PK\x05\x06 end")), std::string::npos);
}

}  // namespace
