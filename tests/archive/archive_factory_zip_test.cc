// The factories' ZIP rows with the real ZIP reader and writer: archives made by zip are detected
// and opened from a file and from a stream (also behind a self-extractor stub and, without their
// directory, by their local headers), data that is no ZIP archive is refused with 1009, and the
// archives the factories create pass unzip -t and give back every byte.
#include <string>

#include "api/zt_archive_factory.h"
#include "engine/archive_context.h"
#include "engine/session.h"
#include "fs/file_stream.h"
#include "support/chunked_stream.h"
#include "support/test_support.h"

namespace {
namespace archive_factory_zip_test {
namespace {

// Checks ZIP detection, reading and writing against the command-line zip and unzip tools, so that
// the engine's reader and writer cannot merely agree with each other. Before each test the fixture
// builds a small folder and has zip pack it into x.zip. The reading tests open that archive, or a
// rearranged or cut copy of it, while the refusal test writes its own text file. The writing test
// packs the same folder or one of its files, saves, and only then lets unzip look at the result.
// Paths are widened on their way into the factories, and extracted bytes are compared with the
// fixture's two strings.
ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

// An item's bytes, decrypted, decompressed and checked.
std::string itemData(ZtExtractArchive* archive, ZtArchiveContext* context, const wchar_t* name) {
    // A name that isn't found gives a marker string instead of a null dereference, so the caller's
    // comparison fails with a readable message.
    ZtArchiveItem* item = archive->findItem(name, ZT_QUERY_ALL);
    if (!item) return "(missing)";
    ZtPtr<cvtest::ChunkedStream> out = cvtest::ChunkedStream::create("");
    archive->extractToStream(context, item, out.get(), 0x0E);
    return out->data();
}

// The member initialisers run before SetUp, so both contents exist when the files are written. The
// session is declared ahead of the context because creating the context uses it.
class FactoryZipTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("zip");
        ASSERT_EQ(::mkdir(tmp.file("src").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(tmp.file("src/dir").c_str(), 0755), 0);
        cvtest::writeFile(tmp.file("src/a.txt"), text);
        cvtest::writeFile(tmp.file("src/dir/b.bin"), binary);
        // Running zip inside src stores names relative to it: a.txt and dir/b.bin, with no src/ in
        // front. The look-ups in the tests depend on this.
        ASSERT_EQ(
            cvtest::runShell("cd " + tmp.file("src") + " && zip -q -r ../x.zip a.txt dir").status,
            0);
    }

    const std::string text = "hello from a peer's archive\n";
    const std::string binary = cvtest::randomString(5000, 3);
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
};

TEST_F(FactoryZipTest, PeerArchivesOpenFromAFileAndAStream) {
    ZtPtr<ZtExtractArchiveFile> file = ztOpenArchiveFile(
        session.get(), context.get(), wide(tmp.file("x.zip")).c_str(), ZT_ARCHIVE_DETECT, nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->getArchiveType(), ZT_ARCHIVE_ZIP);
    // zip -r also stores an entry for the folder dir itself; the query for files leaves it out, so
    // the count is 2 and not 3.
    EXPECT_EQ(file->itemCount(ZT_QUERY_FILES, true), 2u);
    EXPECT_EQ(itemData(file.get(), context.get(), L"a.txt"), text);
    EXPECT_EQ(itemData(file.get(), context.get(), L"dir/b.bin"), binary);

    ZtPtr<ZtStream> stream = FileStream::create(wide(tmp.file("x.zip")).c_str(), ZT_ACCESS_READ, 1,
                                                ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    ZtPtr<ZtExtractArchive> reader =
        ztOpenArchiveStream(session.get(), context.get(), stream.get(), ZT_ARCHIVE_DETECT, nullptr);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(itemData(reader.get(), context.get(), L"dir/b.bin"), binary);

    // Behind a self-extractor stub, under an executable's name.
    ASSERT_EQ(cvtest::runShell("cd " + tmp.path() +
                               " && { printf 'MZ stub'; head -c 5000 /dev/zero; cat x.zip; } > "
                               "setup.exe && zip -q -A setup.exe")
                  .status,
              0);
    // The stub is 7 + 5000 = 5007 bytes long, so each offset in the directory is short by that
    // much until zip -A rewrites it: the header of a.txt moves from 0 to 5007.
    ZtPtr<ZtExtractArchiveFile> sfx =
        ztOpenArchiveFile(session.get(), context.get(), wide(tmp.file("setup.exe")).c_str(),
                          ZT_ARCHIVE_DETECT, nullptr);
    ASSERT_NE(sfx, nullptr);
    EXPECT_EQ(itemData(sfx.get(), context.get(), L"a.txt"), text);
    // And through the context, as links to other archives open them.
    ZtPtr<ZtExtractArchiveFile> again =
        context->openArchiveFile(wide(tmp.file("x.zip")).c_str(), ZT_ARCHIVE_DETECT);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->itemCount(ZT_QUERY_FILES, true), 2u);
}

TEST_F(FactoryZipTest, WithoutItsDirectoryAnArchiveIsReadByItsLocalHeaders) {
    std::string bytes = cvtest::readFile(tmp.file("x.zip"));
    // This is the signature of a central directory header. The search takes the first match, so
    // the packed items must not contain these four bytes themselves.
    const size_t directory = bytes.find("PK\x01\x02");
    ASSERT_NE(directory, std::string::npos);
    // Keeps the local headers with their data and drops the directory together with the end record
    // behind it.
    cvtest::writeFile(tmp.file("cut.zip"), bytes.substr(0, directory));
    EXPECT_EQ(ztDetectArchiveFile(nullptr, wide(tmp.file("cut.zip")).c_str(), nullptr),
              ZT_ARCHIVE_ZIP_LOCAL);
    ZtPtr<ZtExtractArchiveFile> archive =
        ztOpenArchiveFile(session.get(), context.get(), wide(tmp.file("cut.zip")).c_str(),
                          ZT_ARCHIVE_DETECT, nullptr);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(itemData(archive.get(), context.get(), L"a.txt"), text);
    // Read as a ZIP archive with a directory, it is none.
    EXPECT_EQ(cvtest::errorCode([&] {
                  // Naming the type leaves no room for falling back to local headers, so the same
                  // file that detection just opened has to throw here.
                  ztOpenArchiveFile(session.get(), context.get(), wide(tmp.file("cut.zip")).c_str(),
                                    ZT_ARCHIVE_ZIP, nullptr);
              }),
              ZT_E_WRONG_STREAM);
}

TEST_F(FactoryZipTest, DataThatIsNoZipArchiveIs1009) {
    // The name ends in .zip but the content is 18 bytes of plain text, so the extension alone must
    // not be enough to open it.
    cvtest::writeFile(tmp.file("text.zip"), "no archive at all\n");
    for (u32 type : {0u, 17u}) {
        EXPECT_EQ(cvtest::errorCode([&] {
                      ztOpenArchiveFile(session.get(), context.get(),
                                        wide(tmp.file("text.zip")).c_str(),
                                        static_cast<ZT_ARCHIVE_TYPE>(type), nullptr);
                  }),
                  ZT_E_WRONG_STREAM)
            << type;
    }
}

TEST_F(FactoryZipTest, CreatedArchivesPassUnzip) {
    REQUIRE_PEER("unzip");
    // The flags become part of the file name, so the second round writes a new file and doesn't
    // replace made-0.zip.
    for (u32 flags : {0u, ZT_CREATE_THREADED}) {
        const std::string path = tmp.file("made-" + std::to_string(flags) + ".zip");
        ZtPtr<ZtCreateArchiveFile> archive =
            ztCreateArchiveFileEx(session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_ZIP,
                                  nullptr, nullptr, flags);
        ASSERT_NE(archive, nullptr);
        // The folder itself is added, so unlike in x.zip the stored names begin with src/, as in
        // src/a.txt.
        archive->addFile(context.get(), wide(tmp.file("src")).c_str(), nullptr, nullptr, nullptr,
                         nullptr, ZT_ADD_FILE_RECURSE);
        archive->save(context.get());
        auto test = cvtest::run({"unzip", "-t", path});
        EXPECT_EQ(test.status, 0) << test.out << test.err;
        // unzip -p prints nothing but the item's bytes, which allows an exact comparison.
        EXPECT_EQ(cvtest::run({"unzip", "-p", path, "src/a.txt"}).out, text);
        // And back through the factories.
        ZtPtr<ZtExtractArchiveFile> reader = ztOpenArchiveFile(
            session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_DETECT, nullptr);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(itemData(reader.get(), context.get(), L"src/dir/b.bin"), binary);
    }
    // Into a caller's stream.
    const std::string path = tmp.file("stream.zip");
    ZtPtr<ZtStream> out = FileStream::create(wide(path).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                             ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
    ZtPtr<ZtCreateArchive> archive =
        ztCreateArchiveStream(session.get(), context.get(), out.get(), ZT_ARCHIVE_ZIP, nullptr);
    ASSERT_NE(archive, nullptr);
    ZtStat stat(L"note.txt", ZtStat::USE_NAME);
    // ZIP keeps a Unix mode in the upper 16 bits of the external attributes. Octal 0100644, a
    // regular file with rw-r--r--, is 0x81A4 and becomes 0x81A40000; the u suffix keeps the shift
    // unsigned, as the result doesn't fit a signed 32-bit int.
    stat.setAttributes(0100644u << 16);
    stat.setModifyDate(ZtDate::fromSeconds(1600000000));
    ZtPtr<ZtStream> data = FileStream::create(wide(tmp.file("src/a.txt")).c_str(), ZT_ACCESS_READ,
                                              1, ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    // The stored name comes from the stat, so the bytes of a.txt are found under note.txt below.
    archive->addItem(context.get(), stat, nullptr, data.get(), nullptr);
    archive->save(context.get());
    // The test created this stream and closes it itself, after save has written to it and before
    // unzip opens the path.
    out->close();
    auto test = cvtest::run({"unzip", "-t", path});
    EXPECT_EQ(test.status, 0) << test.out << test.err;
    EXPECT_EQ(cvtest::run({"unzip", "-p", path, "note.txt"}).out, text);
}

}  // namespace

}  // namespace archive_factory_zip_test
}  // namespace
