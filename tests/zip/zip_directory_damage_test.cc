// Damage the central directory or a cut shows, on archives Info-ZIP zip makes at test time: a
// directory whose headers disagree with the end record's count, and an archive cut short of its
// end record, which the local-header road reads. Either loads what it can read and says that the
// archive is damaged, so that extracting it as the desktop job does never reads as a success.
#include <sys/stat.h>

#include "api/zt_archive_factory.h"
#include "api/zt_delay_archive.h"
#include "api/zt_session.h"
#include "support/zip_entry.h"
#include "zip/zip_local_extract_archive.h"
#include "zip_reader_support.h"

namespace {
namespace zip_directory_damage_test {
namespace {

using cvtest::shellQuote;

class ZipDirectoryDamage : public cvtest::TempDirTest {
protected:
    ZipDirectoryDamage() { context->addProgressListener(listener.get()); }

    // Info-ZIP zip's archive of a.txt, dir/ and dir/b.bin, in that order.
    std::string made() {
        const std::string src = tmp.file("src");
        cvtest::runShell("mkdir -p " + shellQuote(src + "/dir"));
        cvtest::writeFile(src + "/a.txt", "first entry\n");
        cvtest::writeFile(src + "/dir/b.bin", cvtest::randomString(300, 5));
        const std::string archive = tmp.file("made.zip");
        EXPECT_EQ(cvtest::runShell("cd " + shellQuote(src) + " && zip -q " + shellQuote(archive) +
                                   " a.txt dir dir/b.bin")
                      .status,
                  0);
        return cvtest::readFile(archive);
    }

    // `bytes` as an archive file opened by detection and extracted into a new folder `target`,
    // as the extract job does; the code it ended with.
    u32 extract(const std::string& bytes, const std::string& target, ZT_ARCHIVE_TYPE* type) {
        const std::string path = tmp.file(target + ".zip");
        cvtest::writeFile(path, bytes);
        listener->lines.clear();
        return cvtest::errorCode([&] {
            ZtPtr<ZtDelayArchive> opened =
                ztOpenDelayFile(session.get(), context.get(), cvtest::wideOf(path).c_str(),
                                ZT_ARCHIVE_DETECT, nullptr);
            if (!opened) throw ZtException(ZT_E_NO_OBJECT);
            *type = opened->getArchiveType();
            cvtest::extractEverything(opened.get(), context.get(), tmp.file(target));
        });
    }

    // The results the extraction reported before it ended (phase 18 without an item: a directory
    // that loaded in part).
    std::vector<std::string> warnings() const {
        std::vector<std::string> out;
        for (const std::string& line : listener->ends(ZT_PROGRESS_VERIFY_CRC)) {
            if (line.substr(line.rfind(' ') + 1) != "0") out.push_back(line);
        }
        return out;
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::RecordingProgressListener> listener{ztNew<cvtest::RecordingProgressListener>()};
};

size_t nth(const std::string& bytes, const std::string& signature, int n) {
    size_t at = bytes.find(signature);
    while (n-- > 0 && at != std::string::npos) at = bytes.find(signature, at + 1);
    return at;
}

void putLE16(std::string& bytes, size_t at, u32 value) {
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

const std::string kCentral("PK\x01\x02", 4);
const std::string kLocal("PK\x03\x04", 4);
const std::string kEnd("PK\x05\x06", 4);

// The end record's counts (on this disk and in all) set to `count`.
std::string withCount(std::string bytes, u32 count) {
    const size_t end = bytes.rfind(kEnd);
    putLE16(bytes, end + 8, count);
    putLE16(bytes, end + 10, count);
    return bytes;
}

// The end record counts the central headers: as many as it says load as they are; one more or
// one fewer, or a header whose signature is damaged (the walk stops there and loses the entries
// behind it), is a directory that loaded in part. Its entries stay and are extracted, and the
// extraction warns before and fails after, as unzip and 7zz fail such an archive.
TEST_F(ZipDirectoryDamage, ACountThatDisagreesWithTheHeadersReadIsReported) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    const std::string good = made();
    std::string badSignature = good;
    badSignature[nth(good, kCentral, 1) + 2] ^= 0x10;
    const struct {
        const char* what;
        std::string bytes;
        u32 code;
        std::vector<std::string> names;
    } rows[] = {
        {"as made", good, 0, {"a.txt", "dir/", "dir/b.bin"}},
        {"count as made, set again", withCount(good, 3), 0, {"a.txt", "dir/", "dir/b.bin"}},
        {"count one more",
         withCount(good, 4),
         ZT_E_ZIP_CENTRAL_HEADER,
         {"a.txt", "dir/", "dir/b.bin"}},
        {"count one fewer",
         withCount(good, 2),
         ZT_E_ZIP_CENTRAL_HEADER,
         {"a.txt", "dir/", "dir/b.bin"}},
        {"second header's signature damaged", badSignature, ZT_E_ZIP_CENTRAL_HEADER, {"a.txt"}},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = tmp.file("row" + std::to_string(n) + ".zip");
        cvtest::writeFile(path, row.bytes);
        // The peer agrees on which are damaged.
        EXPECT_EQ(cvtest::runShell("unzip -tq " + shellQuote(path)).status == 0, row.code == 0);
        ZtPtr<ZtStream> stream = cvtest::fileStreamOf(path);
        ZtPtr<ZipExtractArchive> reader = cvtest::openZip(stream.get(), nullptr, session.get());
        EXPECT_EQ(reader->getLoadResult(), row.code);
        std::vector<std::string> names = cvtest::listNames(reader.get());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, row.names);

        const std::string target = "out" + std::to_string(n++);
        ZT_ARCHIVE_TYPE type = ZT_ARCHIVE_DETECT;
        EXPECT_EQ(extract(row.bytes, target, &type), row.code);
        EXPECT_EQ(type, ZT_ARCHIVE_ZIP);
        EXPECT_EQ(warnings().size(), row.code ? 1u : 0u);
        EXPECT_EQ(cvtest::readFile(tmp.file(target + "/a.txt")), "first entry\n");
    }
}

// Without a Zip64 record the end record's count has 16 bits: an archive of 65 537 entries whose
// writer kept the count's low bits (1) loads whole and clean; a count of 2 is still damage.
TEST_F(ZipDirectoryDamage, ACountOfSixteenBitsMayHaveLostItsHighBits) {
    constexpr u32 kEntries = 0x10001;
    const std::string archive = cvtest::zipOfEmptyEntries(kEntries);
    for (u32 count : {1u, 2u}) {
        SCOPED_TRACE(count);
        const std::string path = tmp.file("many.zip");
        cvtest::writeFile(path, withCount(archive, count));
        ZtPtr<ZtStream> stream = cvtest::fileStreamOf(path);
        ZtPtr<ZipExtractArchive> reader = cvtest::openZip(stream.get(), nullptr, session.get());
        EXPECT_EQ(reader->itemCount(ZT_QUERY_ALL, true), kEntries);
        EXPECT_EQ(reader->getLoadResult(), count == 1 ? 0u : u32(ZT_E_ZIP_CENTRAL_HEADER));
    }
}

// An archive cut short of its end record has no directory to find: the local-header road reads
// it, keeps the entries it meets and says the archive was cut short (405), wherever the cut is,
// at an entry boundary included, as unzip and 7zz fail it. The whole archive read by the same
// road, and an archive streamed with data descriptors, read clean.
TEST_F(ZipDirectoryDamage, AnArchiveCutShortOfItsEndRecordIsTruncated) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    const std::string good = made();
    const size_t end = good.rfind(kEnd);
    std::string endDamaged = good;
    endDamaged[end + 1] ^= 0x01;
    const struct {
        const char* what;
        std::string bytes;
        std::vector<std::string> extracted;
    } rows[] = {
        {"cut before the second entry", good.substr(0, nth(good, kLocal, 1)), {"a.txt"}},
        {"cut before the third entry", good.substr(0, nth(good, kLocal, 2)), {"a.txt", "dir"}},
        {"cut before the directory",
         good.substr(0, good.find(kCentral)),
         {"a.txt", "dir", "dir/b.bin"}},
        {"cut inside the directory",
         good.substr(0, nth(good, kCentral, 1)),
         {"a.txt", "dir", "dir/b.bin"}},
        {"cut before the end record", good.substr(0, end), {"a.txt", "dir", "dir/b.bin"}},
        {"end record's signature damaged", endDamaged, {"a.txt", "dir", "dir/b.bin"}},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = tmp.file("cut" + std::to_string(n) + ".zip");
        cvtest::writeFile(path, row.bytes);
        EXPECT_NE(cvtest::runShell("unzip -tq " + shellQuote(path)).status, 0);
        const std::string target = "cut" + std::to_string(n++);
        ZT_ARCHIVE_TYPE type = ZT_ARCHIVE_DETECT;
        EXPECT_EQ(extract(row.bytes, target, &type), u32(ZT_E_TRUNCATED));
        EXPECT_EQ(warnings(), std::vector<std::string>{"E18 - 405"});
        for (const std::string& name : row.extracted) {
            struct stat st {};
            EXPECT_EQ(::lstat(tmp.file(target + "/" + name).c_str(), &st), 0) << name;
        }
    }

    // The same road over whole archives.
    ASSERT_EQ(
        cvtest::runShell("cd " + shellQuote(tmp.file("src")) +
                         " && zip -q - a.txt dir/b.bin | cat > " + shellQuote(tmp.file("s.zip")))
            .status,
        0);
    const std::string streamed = cvtest::readFile(tmp.file("s.zip"));
    ASSERT_NE(streamed.find("PK\x07\x08"), std::string::npos);
    for (const std::string& whole : {good, streamed}) {
        ZtPtr<ZtStream> stream = cvtest::memoryStreamOf(whole);
        ZtPtr<ZipLocalExtractArchive> reader = ZipLocalExtractArchive::create(0);
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        EXPECT_TRUE(reader->loadLocalDirectory(context.get()));
        EXPECT_EQ(reader->getLoadResult(), 0u);
        // Cut right behind the last entry's data descriptor, or its data.
        const std::string cut = whole.substr(0, whole.find(kCentral));
        ZtPtr<ZtStream> cutStream = cvtest::memoryStreamOf(cut);
        ZtPtr<ZipLocalExtractArchive> cutReader = ZipLocalExtractArchive::create(0);
        cutReader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        cutReader->initializeStream(cutStream.get());
        EXPECT_TRUE(cutReader->loadLocalDirectory(context.get()));
        EXPECT_EQ(cutReader->getLoadResult(), u32(ZT_E_TRUNCATED));
    }
}

}  // namespace
}  // namespace zip_directory_damage_test
}  // namespace
