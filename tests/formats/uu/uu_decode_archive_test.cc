// The UU, XX and Base64 reader on texts made here: header lines as the reader takes them apart, the
// one item it lists (name, mode, date, decoded size), where the data starts (after the header, not
// at the top of the text), one-pass reading from a stream that cannot seek, and the refusals:
// no header, headers too long, data cut short.
#include "formats/uu/uu_decode_archive.h"

#include <string>

#include "engine/archive_context.h"
#include "support/fake_session.h"
#include "support/format_reader.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {

// "hello, uu\n" as uuencode writes it, and as a Base64 body.
const std::string kHelloUu = "begin 644 a.txt\n*:&5L;&\\L('5U\"@``\n`\nend\n";
const std::string kHelloB64 = "begin-base64 600 b.txt\naGVsbG8sIHV1Cg==\n====\n";
const std::string kHello = "hello, uu\n";

class UUDecode : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        session = cvtest::fakeSession();
        context = ArchiveContext::create(session.get());
        listener =
            ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
        context->addProgressListener(listener.get());
    }

    // A reader over `text` written to a file named `name` (seekable), its directory loaded.
    ZtPtr<UUDecodeArchive> open(const std::string& text, ZT_ENCODE_TYPE encoding = ZT_ENCODE_UU,
                                const std::string& name = "in.uu") {
        cvtest::writeFile(tmp.file(name), text);
        ZtPtr<UUDecodeArchive> reader = UUDecodeArchive::create(encoding);
        cvtest::openReader(reader.get(), session.get(), cvtest::fileStream(tmp.file(name)).get(),
                           context.get());
        return reader;
    }

    ZtPtr<cvtest::FakeSession> session;
    ZtPtr<ArchiveContext> context;
    ZtPtr<cvtest::RecordingProgressListener> listener;
};

TEST(UUHeaderLine, TakesTheLineApartAsTheFormatWritesIt) {
    struct Case {
        const char* line;
        bool header;
        bool base64;
        u32 mode;
        const char* name;
    } cases[] = {
        {"begin 644 a.txt", true, false, 0644, "a.txt"},
        {"begin-base64 600 b.txt", true, true, 0600, "b.txt"},
        // Two blanks and no mode: the name starts after the second.
        {"begin  name", true, false, 0, "name"},
        // Digits 8 and 9 count as they stand.
        {"begin 0789 n", true, false, ((0 * 8 + 7) * 8 + 8) * 8 + 9, "n"},
        {"begin 644 with blanks ", true, false, 0644, "with blanks "},
        {"begin 644", false, false, 0, ""},   // no name
        {"begin 644 ", false, false, 0, ""},  // an empty name
        {"beginning of the text", false, false, 0, ""},
        {"begin\t644 x", false, false, 0, ""},
        {"Begin 644 x", false, false, 0, ""},
        {"begin-base64x 644 x", false, false, 0, ""},
        {"begin", false, false, 0, ""},
        {"", false, false, 0, ""},
    };
    for (const Case& c : cases) {
        UUDecodeArchive::Header h;
        const std::string line = c.line;
        EXPECT_EQ(UUDecodeArchive::parseHeaderLine(reinterpret_cast<const u8*>(line.data()),
                                                   static_cast<u32>(line.size()), h),
                  c.header)
            << line;
        if (!c.header) continue;
        EXPECT_EQ(h.base64, c.base64) << line;
        EXPECT_EQ(h.mode, c.mode) << line;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(h.name), h.nameLength), c.name);
    }
}

TEST_F(UUDecode, ListsOneItemWithModeDateAndDecodedSize) {
    ZtPtr<UUDecodeArchive> reader = open(kHelloUu);
    EXPECT_EQ(reader->getArchiveType(), ZT_ARCHIVE_UU);
    EXPECT_EQ(reader->getArchiveFlags() & 0x20, 0x20u);
    ASSERT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 1u);
    ZtArchiveItem* item = reader->getItem(0, ZT_QUERY_FILES);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(ZtString(item->getName()).toUtf8(), "a.txt");
    EXPECT_EQ(item->getAttributes(), 0x1A40000u);
    EXPECT_EQ(item->getSize(), kHello.size());
    EXPECT_EQ(item->getCompressSize(), kHelloUu.size());
    ZtStat file;
    cvtest::fileStream(tmp.file("in.uu"))->getStat(&file);
    EXPECT_EQ(item->getDate(ZT_DATE_MODIFY), file.getModifyDate());
    EXPECT_EQ(cvtest::itemData(reader.get(), context.get()), kHello);
    // Loading reported its phase and the measuring of the data.
    EXPECT_EQ(listener->ends(ZT_PROGRESS_LOAD_DIRECTORY), std::vector<std::string>{"E10 - 0"});
    EXPECT_EQ(listener->ends(ZT_PROGRESS_READ_SOURCE), std::vector<std::string>{"E1 - 0"});
}

TEST_F(UUDecode, Base64SectionsAreTheLinesUuencodeMWrites) {
    ZtPtr<UUDecodeArchive> reader = open(kHelloB64);
    EXPECT_EQ(reader->getEncoding(), ZT_ENCODE_UU_BASE64);
    EXPECT_EQ(reader->getArchiveType(), ZT_ARCHIVE_UU);
    ZtArchiveItem* item = reader->getItem(0, ZT_QUERY_FILES);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(ZtString(item->getName()).toUtf8(), "b.txt");
    EXPECT_EQ(item->getAttributes(), 0600u << 16);
    EXPECT_EQ(item->getSize(), kHello.size());
    EXPECT_EQ(cvtest::itemData(reader.get(), context.get()), kHello);
    // An XX reader that meets a Base64 section reads it too, as type 11.
    ZtPtr<UUDecodeArchive> xx = open(kHelloB64, ZT_ENCODE_XX, "xx.uu");
    EXPECT_EQ(xx->getArchiveType(), ZT_ARCHIVE_UU);
    EXPECT_EQ(cvtest::itemData(xx.get(), context.get()), kHello);
}

TEST_F(UUDecode, TextBeforeTheHeaderNeitherEndsNorSkewsTheData) {
    const std::string texts[] = {
        // Mail headers, prose and a line that begins with the letters of "begin".
        "From: a@example.com\nSubject: 100% of it\n\nbeginning of the text:\n\n" + kHelloUu,
        "\n\n\n" + kHelloUu,                       // blank lines
        "begin 644\n" + kHelloUu,                  // a header without a name is text like any other
        std::string(3000, 'x') + "\n" + kHelloUu,  // a line too long to be a header
    };
    for (const std::string& text : texts) {
        ZtPtr<UUDecodeArchive> reader = open(text);
        ZtArchiveItem* item = reader->getItem(0, ZT_QUERY_FILES);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->getSize(), kHello.size());
        EXPECT_EQ(cvtest::itemData(reader.get(), context.get()), kHello);
    }
}

TEST_F(UUDecode, OnlyTheFirstSectionIsListedAndRead) {
    const std::string second = "begin 755 other.txt\n#=W=W\n`\nend\n";
    ZtPtr<UUDecodeArchive> reader = open(kHelloUu + "\n" + second);
    ASSERT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 1u);
    EXPECT_EQ(ZtString(reader->getItem(0, ZT_QUERY_FILES)->getName()).toUtf8(), "a.txt");
    EXPECT_EQ(cvtest::itemData(reader.get(), context.get()), kHello);
}

TEST_F(UUDecode, TextWithoutAHeaderIsNotRecognised) {
    const std::string texts[] = {
        "",
        "no header here\n",
        "begin\n",
        "begin 644\n",
        // The header line is as long as the limit: refused, and so is the name inside it.
        "begin 644 " + std::string(UUDecodeArchive::kMaxHeaderLine, 'n') + "\n`\nend\n",
    };
    for (const std::string& text : texts) {
        cvtest::writeFile(tmp.file("none.uu"), text);
        ZtPtr<UUDecodeArchive> reader = UUDecodeArchive::create(ZT_ENCODE_UU);
        ZtPtr<ZtStream> stream = cvtest::fileStream(tmp.file("none.uu"));
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        listener->lines.clear();
        EXPECT_FALSE(reader->loadDirectoryEx(context.get())) << text.size();
        EXPECT_EQ(listener->ends(ZT_PROGRESS_LOAD_DIRECTORY),
                  std::vector<std::string>{"E10 - 1009"});
        EXPECT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 0u);
        EXPECT_EQ(cvtest::errorCode([&] { reader->loadDirectory(nullptr); }), ZT_E_WRONG_STREAM);
    }
}

TEST_F(UUDecode, ModesGivePermissionBitsOnly) {
    // 040644 never makes a folder; set-id bits are kept for extraction to clear.
    ZtPtr<UUDecodeArchive> reader = open("begin 40644 d\n`\nend\n");
    ZtArchiveItem* item = reader->getItem(0, ZT_QUERY_FILES);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getAttributes(), 0644u << 16);
    EXPECT_FALSE(item->getFlags() & ZT_ITEM_FOLDER);
    reader = open("begin 104755 s\n`\nend\n", ZT_ENCODE_UU, "s.uu");
    EXPECT_EQ(reader->getItem(0, ZT_QUERY_FILES)->getAttributes(), 04755u << 16);
    // A name that ends with '/' still names a file.
    reader = open("begin 644 dir/\n`\nend\n", ZT_ENCODE_UU, "slash.uu");
    item = reader->getItem(0, ZT_QUERY_ALL);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->getFlags() & ZT_ITEM_FOLDER);
    EXPECT_EQ(ZtString(item->getName()).toUtf8(), "dir");
}

TEST_F(UUDecode, NamesThatAreNoUtf8ListAndComeBackAsTheirBytes) {
    ZtPtr<UUDecodeArchive> reader = open("begin 644 caf\xe9 \xff.txt\n`\nend\n");
    ZtArchiveItem* item = reader->getItem(0, ZT_QUERY_FILES);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::wstring(item->getName()), std::wstring(L"caf\xDCE9 \xDCFF.txt"));
    EXPECT_EQ(cvtest::extractAll(reader.get(), context.get(), tmp.file("out")), 1u);
    EXPECT_TRUE(cvtest::fileExists(tmp.file("out/caf\xe9 \xff.txt")));
}

TEST_F(UUDecode, DataCutShortOrBrokenIsReportedAtExtraction) {
    struct Case {
        std::string text;
        u32 code;
    } cases[] = {
        {"begin 644 a.txt\n*:&5L;&\\L('5U\"@``\n", ZT_E_TRUNCATED},  // no end line
        {"begin 644 a.txt\n*:&5L;&\n`\nend\n", ZT_E_TRUNCATED},      // a line shorter than said
        {"begin 644 a.txt\n*:&5L;&\\L('5U\"@``\n~~~~\nend\n", ZT_E_BAD_DATA},
    };
    for (const Case& c : cases) {
        ZtPtr<UUDecodeArchive> reader = open(c.text);
        ZtArchiveItem* item = reader->getItem(0, ZT_QUERY_FILES);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(cvtest::errorCode([&] { cvtest::itemData(reader.get(), context.get()); }),
                  c.code);
    }
}

TEST_F(UUDecode, ReadsInOnePassFromAStreamThatCannotSeek) {
    const std::string text = "Subject: see below\n\n" + kHelloUu + "trailing text\n";
    ZtPtr<UUDecodeArchive> reader = UUDecodeArchive::create(ZT_ENCODE_UU);
    ZtPtr<ZtStream> pipe = cvtest::bytesStream(text, false);
    cvtest::openReader(reader.get(), session.get(), pipe.get(), context.get());
    ASSERT_TRUE(reader->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL);
    EXPECT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 0u);
    EXPECT_EQ(cvtest::extractAll(reader.get(), context.get(), tmp.file("out")), 1u);
    EXPECT_EQ(cvtest::readFile(tmp.file("out/a.txt")), kHello);
    // The rest of the text was read, as a pipe's writer expects.
    EXPECT_TRUE(pipe->getStat(nullptr) & ZT_CAP_AT_END);

    // Without a header nothing is extracted, and the walk says why.
    ZtPtr<UUDecodeArchive> none = UUDecodeArchive::create(ZT_ENCODE_UU);
    ZtPtr<ZtStream> text2 = cvtest::bytesStream("no header\n", false);
    cvtest::openReader(none.get(), session.get(), text2.get(), context.get());
    EXPECT_EQ(
        cvtest::errorCode([&] { cvtest::extractAll(none.get(), context.get(), tmp.file("none")); }),
        ZT_E_WRONG_STREAM);
}

TEST_F(UUDecode, StreamsOfTheWholeArchiveAndTheStoredText) {
    ZtPtr<UUDecodeArchive> reader = open("Subject: x\n" + kHelloUu);
    ZtPtr<ZtStream> whole = reader->extractStream(context.get(), nullptr, 1);
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(cvtest::errorCode([&] { reader->extractStream(context.get(), nullptr, 2); }),
              ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtStream> raw =
        reader->extractStream(context.get(), reader->getItem(0, ZT_QUERY_FILES), 1);
    EXPECT_EQ(cvtest::readAllOf(raw.get()), "Subject: x\n" + kHelloUu);
    EXPECT_EQ(reader->getInterface(ZT_CID_UU_DECODE_ARCHIVE),
              static_cast<ZtObject*>(static_cast<ZtExtractArchive*>(reader.get())));
    EXPECT_EQ(cvtest::errorCode([] { UUDecodeArchive::create(static_cast<ZT_ENCODE_TYPE>(4)); }),
              ZT_E_BAD_ARGUMENT);
}

TEST_F(UUDecode, ACancelWhileLoadingEndsTheLoad) {
    listener->answerWith = [](const std::string& kind, u32 phase, const std::string&) {
        return kind == "B" && phase == ZT_PROGRESS_LOAD_DIRECTORY ? 4u : 0u;
    };
    EXPECT_EQ(cvtest::errorCode([&] { open(kHelloUu); }), ZT_E_CANCEL);
    EXPECT_EQ(listener->ends(ZT_PROGRESS_LOAD_DIRECTORY), std::vector<std::string>{"E10 - 4"});
}

}  // namespace
