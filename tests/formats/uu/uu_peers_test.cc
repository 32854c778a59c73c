// UU, XX and Base64 text against the peers, both ways, as one table: what uuencode, uuencode -m
// and uuenview -x write (also behind a mail header, and with a second section after the first),
// and traditional UU with a blank as its zero character (Python's binascii), we list and extract
// byte for byte; what we write, uudecode and uudeview decode byte for byte.
// uudecode knows no XX, and uudeview wants a few lines of data before it believes a section, so
// those two are asked only what they can answer.
#include <map>
#include <string>

#include "engine/archive_context.h"
#include "formats/uu/uu_decode_archive.h"
#include "formats/uu/uu_encode_archive.h"
#include "support/fake_session.h"
#include "support/format_reader.h"
#include "support/test_support.h"

namespace {

const char* const kSources[] = {"empty.bin", "short.txt", "text.txt", "bytes.bin"};
// Sources large enough for uudeview to take a section for one.
bool uudeviewReads(const std::string& source) {
    return source == "text.txt" || source == "bytes.bin";
}

class UUPeers : public ::testing::Test {
protected:
    void SetUp() override {
        session = cvtest::fakeSession();
        context = ArchiveContext::create(session.get());
    }

    std::string fixture(const std::string& name) const {
        return cvtest::formatFixtures("uu").path() + "/" + name;
    }

    cvtest::TempDir tmp;
    ZtPtr<cvtest::FakeSession> session;
    ZtPtr<ArchiveContext> context;
};

TEST_F(UUPeers, WeReadWhatThePeersWrite) {
    REQUIRE_PEER("uuencode");
    REQUIRE_PEER("uuenview");
    REQUIRE_PEER("python3");
    ASSERT_TRUE(cvtest::formatFixtures("uu").ok());
    struct Kind {
        const char* suffix;
        ZT_ENCODE_TYPE encoding;
    } kinds[] = {
        {".uu", ZT_ENCODE_UU},      {".b64", ZT_ENCODE_UU},      {".xx", ZT_ENCODE_XX},
        {".mail.uu", ZT_ENCODE_UU}, {".mail.b64", ZT_ENCODE_UU}, {".mail.xx", ZT_ENCODE_XX},
        {".two.uu", ZT_ENCODE_UU},  {".blank.uu", ZT_ENCODE_UU},
    };
    for (const char* source : kSources) {
        const std::string plain = cvtest::readFile(fixture(std::string("src/") + source));
        const u32 mode = std::string(source) == "text.txt" ? 0640 : 0644;
        for (const Kind& kind : kinds) {
            const std::string file = source + std::string(kind.suffix);
            SCOPED_TRACE(file);
            ZtPtr<UUDecodeArchive> reader = UUDecodeArchive::create(kind.encoding);
            cvtest::openReader(reader.get(), session.get(), cvtest::fileStream(fixture(file)).get(),
                               context.get());
            ASSERT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 1u);
            ZtArchiveItem* item = reader->getItem(0, ZT_QUERY_FILES);
            ASSERT_NE(item, nullptr);
            EXPECT_EQ(ZtString(item->getName()).toUtf8(), source);
            EXPECT_EQ(item->getAttributes() >> 16, mode);
            EXPECT_EQ(item->getSize(), plain.size());
            const std::string target = tmp.file(file);
            EXPECT_EQ(cvtest::extractAll(reader.get(), context.get(), target), 1u);
            EXPECT_TRUE(cvtest::readFile(target + "/" + source) == plain);
        }
    }
}

TEST_F(UUPeers, ThePeersReadWhatWeWrite) {
    REQUIRE_PEER("uudecode");
    REQUIRE_PEER("uudeview");
    ASSERT_TRUE(cvtest::formatFixtures("uu").ok());
    for (const char* source : kSources) {
        const std::string plain = cvtest::readFile(fixture(std::string("src/") + source));
        for (ZT_ENCODE_TYPE encoding : {ZT_ENCODE_UU, ZT_ENCODE_XX}) {
            const bool xx = encoding == ZT_ENCODE_XX;
            const std::string text = tmp.file(source + std::string(xx ? ".xx" : ".uu"));
            SCOPED_TRACE(text);
            ZtPtr<ZtStream> out =
                FileStream::create(ZtString(text.c_str(), ZT_ALL, 0).c_str(), ZT_ACCESS_READ_WRITE,
                                   0, ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
            ZtPtr<UUEncodeArchive> writer = UUEncodeArchive::create(encoding);
            writer->initialize(session.get(), context.get(), out.get(), nullptr, 0);
            ZtStat stat;
            stat.setUsageMask(0);
            stat.setName(ZtString(source, ZT_ALL, 0).c_str());
            stat.setAttributes(0x81A40000);
            stat.setSize(plain.size());
            ZtPtr<ZtStream> data = cvtest::bytesStream(plain);
            writer->addItem(context.get(), stat, nullptr, data.get(), nullptr);
            writer->save(context.get());
            out.reset();
            if (!xx) {
                const std::string decoded = tmp.file(std::string("uudecode-") + source);
                EXPECT_EQ(cvtest::run({"uudecode", "-o", decoded, text}).status, 0);
                EXPECT_TRUE(cvtest::readFile(decoded) == plain);
            }
            if (uudeviewReads(source)) {
                const std::string folder =
                    tmp.file(std::string("uudeview-") + (xx ? "xx-" : "uu-") + source);
                cvtest::runShell("mkdir -p " + folder);
                cvtest::RunResult r =
                    cvtest::run({"uudeview", "-i", "-o", "-q", "-p", folder + "/", text});
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_TRUE(cvtest::readFile(folder + "/" + source) == plain);
            }
        }
    }
}

}  // namespace

namespace {

// As the desktop application does it: a new UU or XX archive of one file, saved, then opened with
// its type detected and extracted.
TEST(UUDesktop, CreateThenExtractByDetection) {
    REQUIRE_PEER("uudecode");
    cvtest::TempDir tmp;
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    const std::string plain = cvtest::randomString(5000, 11);
    cvtest::writeFile(tmp.file("file.bin"), plain);
    for (ZT_ARCHIVE_TYPE type : {ZT_ARCHIVE_UU, ZT_ARCHIVE_XX}) {
        SCOPED_TRACE(type);
        const std::string archive = tmp.file(type == ZT_ARCHIVE_UU ? "out.uu" : "out.xx");
        cvtest::saveNewArchive(session.get(), context.get(), type, tmp.file("file.bin"), archive);
        EXPECT_EQ(cvtest::readFile(archive).substr(0, 20),
                  "begin 644 file.bin\n" + std::string(1, type == ZT_ARCHIVE_UU ? 'M' : 'h'));
        ZT_ARCHIVE_TYPE detected = ZT_ARCHIVE_DETECT;
        const std::string target = tmp.file(type == ZT_ARCHIVE_UU ? "uu" : "xx");
        EXPECT_EQ(cvtest::extractDetected(session.get(), context.get(), archive, target, &detected),
                  1u);
        EXPECT_EQ(detected, type);
        EXPECT_TRUE(cvtest::readFile(target + "/file.bin") == plain);
    }
    // uudecode reads what the update archive saved.
    EXPECT_EQ(cvtest::run({"uudecode", "-o", tmp.file("decoded"), tmp.file("out.uu")}).status, 0);
    EXPECT_TRUE(cvtest::readFile(tmp.file("decoded")) == plain);
}

// Traditional UU with blanks for zero, opened as the desktop does (type detected), extracted byte
// for byte as uudecode does. (The empty file's record, a lone blank line, tells no alphabet from
// the other: it is read above with its type given.)
TEST_F(UUPeers, BlankZeroThroughDetection) {
    REQUIRE_PEER("python3");
    REQUIRE_PEER("uudecode");
    ASSERT_TRUE(cvtest::formatFixtures("uu").ok());
    for (const char* source : {"short.txt", "text.txt", "bytes.bin"}) {
        SCOPED_TRACE(source);
        const std::string file = fixture(source + std::string(".blank.uu"));
        const std::string plain = cvtest::readFile(fixture(std::string("src/") + source));
        EXPECT_EQ(cvtest::run({"uudecode", "-o", tmp.file("peer"), file}).status, 0);
        EXPECT_TRUE(cvtest::readFile(tmp.file("peer")) == plain);
        ZT_ARCHIVE_TYPE detected = ZT_ARCHIVE_DETECT;
        const std::string target = tmp.file(std::string("blank-") + source);
        EXPECT_EQ(cvtest::extractDetected(session.get(), context.get(), file, target, &detected),
                  1u);
        EXPECT_EQ(detected, ZT_ARCHIVE_UU);
        EXPECT_TRUE(cvtest::readFile(target + "/" + source) == plain);
    }
}

}  // namespace
