// ZipSequentialReader on crafted archives (tests/zip/zip_fixtures.py) arriving through a pipe: the
// walk's steps and what it counts, the end record it meets, a local name that stands against the
// central header's, a masked local header it cannot walk; and the data-descriptor window on its
// own, which delimits an entry whose sizes follow its data and takes them from its descriptor.
// Then the one-pass road as the extract job takes it (a real pipe, the type given) over damaged
// copies of an archive zip makes at test time, against the file road, unzip and bsdtar reading
// from a pipe: a cut, a local header lost, a directory that disagrees with the entries walked,
// names stored in UTF-8 without the flag, an entry count that kept only its low 16 bits,
// folders given data and a descriptor, as writers that stream every entry write them, and an
// encrypted folder with a descriptor, also read by local headers (type 17).

#include "zip/zip_sequential_reader.h"

#include <sys/stat.h>

#include <algorithm>

#include "api/zt_delay_archive.h"
#include "api/zt_session.h"
#include "streams/zip_data_sub_stream.h"
#include "support/tree_snapshot.h"
#include "support/zip_entry.h"
#include "zip/zip_directory_loader.h"
#include "zip/zip_entry_decryptor.h"
#include "zip/zip_local_extract_archive.h"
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
        // The end record was read: its entry count is the archive's, and the directory is the
        // entries walked.
        EXPECT_EQ(piped->getCentralDirEnd().getItemCount(), 4u);
        EXPECT_EQ(piped->getLoadResult(), 0u);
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
    // Bytes stood where the record after g1.txt should have begun.
    EXPECT_EQ(walker->damage(), u32(ZT_E_ZIP_LOCAL_HEADER));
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

namespace {
namespace zip_sequential_reader_test {
namespace {

using cvtest::shellQuote;

u32 le(const std::string& bytes, size_t at, size_t width) {
    u32 value = 0;
    for (size_t i = width; i-- > 0;)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

void putLE(std::string& bytes, size_t at, size_t width, u32 value) {
    for (size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// One entry of an archive, as its directory places it.
struct Placed {
    std::string name;
    size_t central = 0;  // its central header
    size_t local = 0;    // its local header
    size_t data = 0;     // its data
    size_t end = 0;      // the end of its data
};

const std::string kEndSignature("PK\x05\x06", 4);

std::vector<Placed> placesOf(const std::string& zip) {
    std::vector<Placed> out;
    const size_t end = zip.rfind(kEndSignature);
    size_t at = le(zip, end + 16, 4);
    for (u32 i = le(zip, end + 10, 2); i > 0; --i) {
        Placed p;
        const size_t nameLength = le(zip, at + 28, 2);
        p.name = zip.substr(at + 46, nameLength);
        p.central = at;
        p.local = le(zip, at + 42, 4);
        p.data = p.local + 30 + le(zip, p.local + 26, 2) + le(zip, p.local + 28, 2);
        p.end = p.data + le(zip, at + 20, 4);
        out.push_back(p);
        at += 46 + nameLength + le(zip, at + 30, 2) + le(zip, at + 32, 2);
    }
    return out;
}

// `bytes` with `bit` flipped at `offset`.
std::string flipped(std::string bytes, size_t offset, u8 bit) {
    bytes[offset] = static_cast<char>(bytes[offset] ^ bit);
    return bytes;
}

// A damaged copy and what the one-pass road makes of it: the code the extraction ends with, the
// items it reports as failed and the files it leaves; and whether unzip fails the file.
struct DamagedRow {
    const char* what;
    std::string bytes;
    u32 code;
    std::vector<std::string> failed;
    std::vector<std::string> files;
    bool unzipFails;
};

// How one road took an archive: the code the extraction ended with, the items it reported as
// failed ("dir/b.bin 1101") and the files it left.
struct Verdict {
    u32 code = 0;
    std::vector<std::string> failed;
    std::vector<std::string> files;
    std::string folder;  // where it extracted
};

class ZipOnePassRoad : public cvtest::TempDirTest {
protected:
    ZipOnePassRoad() { context->addProgressListener(listener.get()); }

    // zip's archive of a.txt, dir/, dir/b.bin (stored: its bytes do not compress), the name
    // "café crème.txt" (UTF-8 bytes, without the UTF-8 flag: zip writes what the file system
    // holds) and last.txt, in that order.
    std::string made() {
        const std::string src = tmp.file("src");
        cvtest::runShell("mkdir -p " + shellQuote(src + "/dir"));
        cvtest::writeFile(src + "/a.txt", "first entry\n");
        cvtest::writeFile(src + "/dir/b.bin", cvtest::randomString(300, 7));
        cvtest::writeFile(src + "/caf\xC3\xA9 cr\xC3\xA8me.txt", "accented\n");
        cvtest::writeFile(src + "/last.txt", "last entry\n");
        const std::string archive = tmp.file("made.zip");
        EXPECT_EQ(cvtest::runShell("cd " + shellQuote(src) + " && zip -q " + shellQuote(archive) +
                                   " a.txt dir dir/b.bin 'caf\xC3\xA9 cr\xC3\xA8me.txt' last.txt")
                      .status,
                  0);
        return cvtest::readFile(archive);
    }

    // `bytes` extracted as the extract job does into a new folder: through a real pipe as an
    // archive of the type given, or from a file with its type detected (or `fileType`).
    Verdict extract(const std::string& bytes, bool pipe,
                    ZT_ARCHIVE_TYPE fileType = ZT_ARCHIVE_DETECT) {
        const std::string target = tmp.file("out" + std::to_string(++runs_));
        ::mkdir(target.c_str(), 0755);
        listener->lines.clear();
        listener->prefix = target + "/";
        Verdict verdict;
        verdict.folder = target;
        verdict.code = cvtest::errorCode([&] {
            if (pipe) {
                cvtest::PipeFeed feed(bytes);
                ZtPtr<ZtDelayArchive> opened = ztOpenDelayStream(
                    session.get(), context.get(), feed.stream(), ZT_ARCHIVE_ZIP, nullptr);
                if (!opened) throw ZtException(ZT_E_NO_OBJECT);
                cvtest::extractEverything(opened.get(), context.get(), target);
                return;
            }
            const std::string path = target + ".zip";
            cvtest::writeFile(path, bytes);
            ZtPtr<ZtDelayArchive> opened = ztOpenDelayFile(
                session.get(), context.get(), cvtest::wideOf(path).c_str(), fileType, nullptr);
            if (!opened) throw ZtException(ZT_E_NO_OBJECT);
            cvtest::extractEverything(opened.get(), context.get(), target);
        });
        for (const std::string& line : listener->ends(ZT_PROGRESS_EXTRACT_ITEM)) {
            if (line.substr(line.rfind(' ') + 1) != "0") verdict.failed.push_back(line.substr(4));
        }
        const std::string files =
            cvtest::runShell("cd " + shellQuote(target) + " && find . -type f | cut -c3- | sort")
                .out;
        for (size_t at = 0; at < files.size();) {
            const size_t line = files.find('\n', at);
            verdict.files.push_back(files.substr(at, line - at));
            at = line == std::string::npos ? files.size() : line + 1;
        }
        return verdict;
    }

    // bsdtar reading `bytes` from a pipe into a new folder `out`: its exit status.
    int bsdtarPiped(const std::string& bytes, std::string& out) {
        const std::string path = tmp.file("peer.zip");
        cvtest::writeFile(path, bytes);
        out = tmp.file("peer" + std::to_string(++runs_));
        ::mkdir(out.c_str(), 0755);
        return cvtest::runShell("cat " + shellQuote(path) + " | (cd " + shellQuote(out) +
                                " && bsdtar -xf -)")
            .status;
    }
    // Whether bsdtar reading `bytes` from a pipe fails them, and unzip the file.
    bool bsdtarFails(const std::string& bytes) {
        std::string out;
        return bsdtarPiped(bytes, out) != 0;
    }
    // The last check the extraction reported: the archive's own once its items are out.
    std::string archiveWarning() const {
        const std::vector<std::string> checks = listener->ends(ZT_PROGRESS_VERIFY_CRC);
        return checks.empty() ? std::string() : checks.back();
    }
    bool unzipFails(const std::string& bytes) {
        const std::string path = tmp.file("peer.zip");
        cvtest::writeFile(path, bytes);
        return cvtest::runShell("unzip -tqq " + shellQuote(path)).status != 0;
    }
    // The row's copy through a pipe gives the row's code, failed items and files.
    void expectPiped(const DamagedRow& row) {
        const Verdict pipe = extract(row.bytes, true);
        EXPECT_EQ(pipe.code, row.code);
        EXPECT_EQ(pipe.failed, row.failed);
        EXPECT_EQ(pipe.files, row.files);
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::RecordingProgressListener> listener{ztNew<cvtest::RecordingProgressListener>()};

private:
    int runs_ = 0;
};

const std::string kAccented = "caf\xC3\xA9 cr\xC3\xA8me.txt";
const std::vector<std::string> kAllFiles = {"a.txt", kAccented, "dir/b.bin", "last.txt"};

// An archive is whole only with its end record: data that ends before it, at an entry's end,
// inside an entry, before or inside the directory or the end record, was cut short (405) once
// the entries before the cut are out (an entry the cut goes through fails on its own), as the
// file road says. unzip fails every cut; bsdtar from a pipe the ones before the directory.
TEST_F(ZipOnePassRoad, DataThatEndsBeforeTheEndRecordIsCutShort) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("bsdtar");
    const std::string good = made();
    const std::vector<Placed> at = placesOf(good);
    ASSERT_EQ(at.size(), 5u);
    const size_t end = good.rfind(kEndSignature);
    const struct {
        const char* what;
        size_t cut;
        std::vector<std::string> files;
        std::vector<std::string> failed;
        bool bsdtarFails;
        u32 fileCode;  // the file road's (it reads the archive by its local headers)
    } rows[] = {
        {"right after the first entry", at[0].end, {"a.txt"}, {}, true, ZT_E_TRUNCATED},
        {"inside the third entry's local header",
         at[2].local + 20,
         {"a.txt"},
         {},
         true,
         ZT_E_ZIP_LOCAL_HEADER},
        {"inside the third entry's data",
         (at[2].data + at[2].end) / 2,
         {"a.txt"},
         {"dir/b.bin 1002"},
         true,
         ZT_E_TRUNCATED},
        {"right after the last entry", at[4].end, kAllFiles, {}, true, ZT_E_TRUNCATED},
        {"before the directory's second header",
         at[1].central,
         kAllFiles,
         {},
         false,
         ZT_E_TRUNCATED},
        {"before the end record", end, kAllFiles, {}, false, ZT_E_TRUNCATED},
        {"inside the end record", end + 12, kAllFiles, {}, false, ZT_E_ZIP_END_RECORD},
    };
    const Verdict whole = extract(good, true);
    EXPECT_EQ(whole.code, 0u);
    EXPECT_EQ(whole.files, kAllFiles);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string bytes = good.substr(0, row.cut);
        EXPECT_TRUE(unzipFails(bytes));
        EXPECT_EQ(bsdtarFails(bytes), row.bsdtarFails);
        EXPECT_EQ(extract(bytes, false).code, row.fileCode);
        const Verdict pipe = extract(bytes, true);
        EXPECT_EQ(pipe.code, u32(ZT_E_TRUNCATED));
        EXPECT_EQ(archiveWarning(), "E18 - 405");
        EXPECT_EQ(pipe.failed, row.failed);
        EXPECT_EQ(pipe.files, row.files);
    }
}

// A local header must begin where the entry before it ended. One that is not there (its
// signature damaged, or the entry before it says its data runs longer than it does) loses its
// entry: the walk steps over the bytes to the next record and extracts what follows, and the
// entry the directory then misses is a failed item (1101, as the file road fails it), the
// directory's disagreement the archive's damage (1102). Data that runs on to the end loses the
// rest (405). Bytes between entries that lose none are still the archive's damage (1101). unzip
// fails every one but the last.
TEST_F(ZipOnePassRoad, ALocalHeaderMissingWhereTheEntryBeforeEndedIsReported) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    const std::string good = made();
    const std::vector<Placed> at = placesOf(good);
    ASSERT_EQ(at.size(), 5u);
    ASSERT_EQ(le(good, at[2].local + 18, 4), 300u);  // dir/b.bin is stored
    // Four bytes between dir/b.bin and the entry after it, which the directory steps over.
    std::string between = good.substr(0, at[3].local) + "junk" + good.substr(at[3].local);
    const size_t end = between.rfind(kEndSignature);
    putLE(between, end + 16, 4, le(between, end + 16, 4) + 4);
    for (size_t i = 3; i < at.size(); ++i)
        putLE(between, at[i].central + 4 + 42, 4, at[i].local + 4);
    const DamagedRow rows[] = {
        {"dir/b.bin's local-header signature, first byte",
         flipped(good, at[2].local, 0x01),
         ZT_E_ZIP_CENTRAL_HEADER,
         {"dir/b.bin 1101"},
         {"a.txt", kAccented, "last.txt"},
         true},
        {"dir/b.bin's local-header signature, last byte",
         flipped(good, at[2].local + 3, 0x10),
         ZT_E_ZIP_CENTRAL_HEADER,
         {"dir/b.bin 1101"},
         {"a.txt", kAccented, "last.txt"},
         true},
        {"dir/b.bin's compressed size 16 more: its data runs into the next header",
         flipped(good, at[2].local + 18, 0x10),
         ZT_E_ZIP_CENTRAL_HEADER,
         {kAccented + " 1101"},
         {"a.txt", "dir/b.bin", "last.txt"},
         true},
        {"dir/b.bin's compressed size 4 fewer: its last bytes stand before the next header",
         flipped(good, at[2].local + 18, 0x04),
         ZT_E_ZIP_CENTRAL_HEADER,
         {"dir/b.bin 1002"},
         {"a.txt", kAccented, "last.txt"},
         true},
        {"dir/b.bin's compressed size 64 KiB more: its data runs to the end",
         flipped(good, at[2].local + 20, 0x01),
         ZT_E_TRUNCATED,
         {},
         {"a.txt", "dir/b.bin"},
         true},
        {"bytes between two entries", between, ZT_E_ZIP_LOCAL_HEADER, {}, kAllFiles, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(unzipFails(row.bytes), row.unzipFails);
        // The file road fails the entry whose local header is not where the directory says.
        const Verdict file = extract(row.bytes, false);
        EXPECT_EQ(file.code != 0 || !file.failed.empty(), row.unzipFails);
        expectPiped(row);
    }
}

// Once the walk has read the directory, it holds it against the entries it walked: an end
// record that counts one more or one fewer than the central headers read or places the directory
// elsewhere, a central header that places its entry elsewhere, describes other data than its
// local header or needs a version of 6.6 or more where the local header did not (6.5 is still
// extracted; unzip refuses both), or a central entry whose local header and data are missing (a
// failed item), is a directory that disagrees with the archive (1102), as the file road fails it
// (unzip too, but for the CRC-32, which it takes from the local header). Bytes in front of the
// archive move its entries as far as its directory: read as the file road reads them.
TEST_F(ZipOnePassRoad, EveryCentralEntryMustMatchAnEntryWalked) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    const std::string good = made();
    const std::vector<Placed> at = placesOf(good);
    ASSERT_EQ(at.size(), 5u);
    const size_t end = good.rfind(kEndSignature);
    auto counting = [&](u32 count) {
        std::string bytes = good;
        putLE(bytes, end + 8, 2, count);
        putLE(bytes, end + 10, 2, count);
        return bytes;
    };
    // dir/b.bin's central header needing `version` to extract; its local header needs 1.0.
    ASSERT_EQ(le(good, at[2].local + 4, 2), 10u);
    auto needing = [&](u32 version) {
        std::string bytes = good;
        putLE(bytes, at[2].central + 6, 2, version);
        return bytes;
    };
    // dir/b.bin's local header and data taken out, the directory's offsets moved to match.
    const size_t gone = at[3].local - at[2].local;
    std::string missing = good.substr(0, at[2].local) + good.substr(at[3].local);
    putLE(missing, end - gone + 16, 4, le(good, end + 16, 4) - gone);
    for (size_t i = 3; i < at.size(); ++i)
        putLE(missing, at[i].central - gone + 42, 4, at[i].local - gone);
    // Bytes in front: the offsets as they were, or moved past them as zip -A moves them.
    const std::string stub = "#!/bin/sh\nexit 0\n";
    std::string moved = stub + good;
    putLE(moved, stub.size() + end + 16, 4, le(good, end + 16, 4) + stub.size());
    for (const Placed& p : at) putLE(moved, stub.size() + p.central + 42, 4, p.local + stub.size());
    const DamagedRow rows[] = {
        {"as made", counting(5), 0, {}, kAllFiles, false},
        {"bytes in front, the offsets as they were", stub + good, 0, {}, kAllFiles, true},
        {"bytes in front, the offsets moved past them", moved, 0, {}, kAllFiles, false},
        {"an end record that counts one more",
         counting(6),
         ZT_E_ZIP_CENTRAL_HEADER,
         {},
         kAllFiles,
         true},
        {"an end record that counts one fewer",
         counting(4),
         ZT_E_ZIP_CENTRAL_HEADER,
         {},
         kAllFiles,
         true},
        {"an end record that places the directory elsewhere",
         flipped(good, end + 16, 0x01),
         ZT_E_ZIP_CENTRAL_HEADER,
         {},
         kAllFiles,
         true},
        {"a central header that places its entry elsewhere",
         flipped(good, at[2].central + 42, 0x01),
         ZT_E_ZIP_CENTRAL_HEADER,
         {},
         kAllFiles,
         true},
        {"a central header whose CRC-32 is not its local header's",
         flipped(good, at[2].central + 16, 0x01),
         ZT_E_ZIP_CENTRAL_HEADER,
         {},
         kAllFiles,
         false},
        {"a central header needing version 6.5", needing(65), 0, {}, kAllFiles, true},
        {"a central header needing version 6.6",
         needing(66),
         ZT_E_ZIP_CENTRAL_HEADER,
         {},
         kAllFiles,
         true},
        {"a central entry without its local header and data",
         missing,
         ZT_E_ZIP_CENTRAL_HEADER,
         {"dir/b.bin 1101"},
         {"a.txt", kAccented, "last.txt"},
         true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(unzipFails(row.bytes), row.unzipFails);
        const Verdict file = extract(row.bytes, false);
        EXPECT_EQ(file.code != 0 || !file.failed.empty(), row.code != 0);
        expectPiped(row);
        if (row.code) {
            EXPECT_EQ(archiveWarning(), "E18 - 1102");
        }
    }
}

// zip stores the names a Unix file system holds, UTF-8 here, without the UTF-8 flag; the file
// road learns the writer's system from the central header, the one-pass road from the local
// header's Unix fields, before any central header comes: both name the entry as the file system
// did, and so does bsdtar reading from a pipe. The local-header road over an archive cut before
// its directory names it so too.
TEST_F(ZipOnePassRoad, NamesStoredInUtf8WithoutTheFlagAreTheFileRoads) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("bsdtar");
    const std::string good = made();
    const std::vector<Placed> at = placesOf(good);
    ASSERT_EQ(at[3].name, "caf\xC3\xA9 cr\xC3\xA8me.txt");
    ASSERT_EQ(le(good, at[3].local + 6, 2) & 0x0800, 0u);
    const Verdict file = extract(good, false);
    EXPECT_EQ(file.files, kAllFiles);
    const Verdict pipe = extract(good, true);
    EXPECT_EQ(pipe.code, 0u);
    EXPECT_EQ(pipe.files, file.files);
    const std::string peer = tmp.file("bsdtar");
    ::mkdir(peer.c_str(), 0755);
    cvtest::writeFile(tmp.file("peer.zip"), good);
    ASSERT_EQ(cvtest::runShell("cat " + shellQuote(tmp.file("peer.zip")) + " | (cd " +
                               shellQuote(peer) + " && bsdtar -xf -)")
                  .status,
              0);
    EXPECT_EQ(cvtest::readFile(peer + "/" + at[3].name), "accented\n");

    ZtPtr<ZtStream> cut = cvtest::memoryStreamOf(good.substr(0, at[0].central));
    ZtPtr<ZipLocalExtractArchive> local = ZipLocalExtractArchive::create(0);
    local->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
    local->initializeStream(cut.get());
    EXPECT_TRUE(local->loadLocalDirectory(nullptr));
    EXPECT_NE(local->findItem(L"caf\u00e9 cr\u00e8me.txt", ZT_QUERY_FILES), nullptr);
}

// Without a Zip64 record the end record's count has 16 bits. 70 070 entries whose writer kept only
// the count's low bits (4 534) come out whole and clean through a pipe, as the directory's reader
// loads them from the file: the walk holds the central headers it read against the count by the
// same rule. A count the rule refuses (one more) is still a directory that disagrees, once every
// entry is out.
TEST_F(ZipOnePassRoad, ACountOfSixteenBitsMayHaveLostItsHighBits) {
    constexpr u32 kEntries = 70070;
    const std::string archive = cvtest::zipOfEmptyEntries(kEntries);
    const size_t end = archive.rfind(kEndSignature);
    ASSERT_EQ(le(archive, end + 10, 2), 4534u);
    for (u32 count : {4534u, 4535u}) {
        SCOPED_TRACE(count);
        std::string bytes = archive;
        putLE(bytes, end + 8, 2, count);
        putLE(bytes, end + 10, 2, count);
        const u32 code = count == 4534 ? 0u : u32(ZT_E_ZIP_CENTRAL_HEADER);
        const Verdict pipe = extract(bytes, true);
        EXPECT_EQ(pipe.code, code);
        EXPECT_EQ(pipe.failed, std::vector<std::string>{});
        ASSERT_EQ(pipe.files.size(), kEntries);
        EXPECT_EQ(pipe.files.front(), "f00000");
        EXPECT_EQ(pipe.files.back(), "f111b5");
        if (code) {
            EXPECT_EQ(archiveWarning(), "E18 - 1102");
        }
    }
}

// Writers that stream their archive (Java's jar, Python's zipfile onto a pipe) write every entry
// deflated with a data descriptor, folders included: a folder's data is an empty Deflate block and
// its descriptor follows it. The walk reads such a folder's data and descriptor as a file's and
// goes on to the entries behind it: from a pipe the same tree and data come out as bsdtar makes
// from the pipe and the file road makes from the file.
TEST_F(ZipOnePassRoad, AFolderWithDataAndADescriptorIsReadAsAFile) {
    REQUIRE_PEER("jar");
    REQUIRE_PEER("python3");
    REQUIRE_PEER("bsdtar");
    const std::string src = tmp.file("tree");
    cvtest::runShell("mkdir -p " + shellQuote(src + "/sub/deeper"));
    cvtest::writeFile(src + "/sub/a.txt", "hi\n");
    cvtest::writeFile(src + "/sub/empty.txt", "");
    const std::string jar = tmp.file("made.jar");
    ASSERT_EQ(
        cvtest::runShell("jar cf " + shellQuote(jar) + " -C " + shellQuote(src) + " .").status, 0);
    // Python's zipfile writes a data descriptor behind every entry of an archive it cannot seek
    // in; the last entry is a folder too.
    const std::string streamed = tmp.file("streamed.zip");
    const cvtest::RunResult python =
        cvtest::runShell("python3 - | cat > " + shellQuote(streamed), R"(
import sys, zipfile
with zipfile.ZipFile(sys.stdout.buffer, "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in [("META-INF/", b""), ("META-INF/MANIFEST.MF", b"Manifest-Version: 1.0\r\n\r\n"),
                       ("sub/", b""), ("sub/empty.txt", b""), ("sub/a.txt", b"hi\n"),
                       ("sub/deeper/", b"")]:
        info = zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.external_attr = (0o40755 << 16 | 0x10) if name.endswith("/") else 0o100644 << 16
        z.writestr(info, data)
)");
    ASSERT_EQ(python.status, 0) << python.err;
    const struct {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"jar", cvtest::readFile(jar)},
        {"zipfile onto a pipe", cvtest::readFile(streamed)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The first entry is the folder META-INF/, deflated, with a data descriptor.
        const std::vector<Placed> at = placesOf(row.bytes);
        ASSERT_FALSE(at.empty());
        ASSERT_EQ(at[0].name, "META-INF/");
        ASSERT_EQ(le(row.bytes, at[0].local + 6, 2) & 0x0008, 0x0008u);
        ASSERT_EQ(le(row.bytes, at[0].local + 8, 2), 8u);
        ASSERT_EQ(row.bytes.substr(at[0].data, 2), std::string("\x03\x00", 2));
        std::string peer;
        ASSERT_EQ(bsdtarPiped(row.bytes, peer), 0);
        ASSERT_EQ(cvtest::readFile(peer + "/sub/a.txt"), "hi\n");
        const Verdict pipe = extract(row.bytes, true);
        EXPECT_EQ(pipe.code, 0u);
        EXPECT_EQ(pipe.failed, std::vector<std::string>{});
        EXPECT_EQ(cvtest::compareTrees(peer, pipe.folder, cvtest::kTreeBytes), "");
        const Verdict file = extract(row.bytes, false);
        EXPECT_EQ(file.code, 0u);
        EXPECT_EQ(cvtest::compareTrees(file.folder, pipe.folder, cvtest::kTreeBytes), "");
    }
    // The folder's data is checked as a file's: a descriptor whose CRC-32 is not that of the data
    // fails the folder (the file road, which reads no folder's data, passes it), and the walk goes
    // on to the entries behind it.
    const std::string bytes = cvtest::readFile(streamed);
    const std::string damaged = flipped(bytes, placesOf(bytes)[0].data + 2 + 4, 0x01);
    const Verdict pipe = extract(damaged, true);
    EXPECT_EQ(pipe.code, 0u);
    EXPECT_EQ(pipe.failed, std::vector<std::string>{"META-INF 1002"});
    EXPECT_EQ(pipe.files,
              (std::vector<std::string>{"META-INF/MANIFEST.MF", "sub/a.txt", "sub/empty.txt"}));
    EXPECT_EQ(extract(damaged, false).code, 0u);
}

// A folder's entry encrypted as a file's: its flags say encrypted (bit 0) and sizes in a data
// descriptor (bit 3), its data is the encryption header of nothing. No peer here encrypts a
// folder, but zip -P writing onto a pipe makes such an entry of an empty file (traditional
// encryption, an encryption header and a descriptor): renamed to a folder's name and given a
// folder's attributes, it is the archive's first entry, with a file in it and one more behind it.
// The one-pass roads (a pipe, and the file read by its local headers, type 17) read past it: with
// the passphrase they give the tree the file road gives (bsdtar from the pipe too, and unzip tests
// it clean); without one, the encrypted files fail as on the file road and nothing else is lost.
// Cut before its directory, the archive gives the same on the one-pass roads and says it was cut
// (405).
TEST_F(ZipOnePassRoad, AnEncryptedFolderWithADescriptorLosesNothingBehindIt) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("bsdtar");
    const std::string src = tmp.file("encrypted");
    cvtest::runShell("mkdir -p " + shellQuote(src + "/sub"));
    cvtest::writeFile(src + "/sub_", "");
    cvtest::writeFile(src + "/sub/a.txt", "inside the folder\n");
    cvtest::writeFile(src + "/last.txt", "last entry\n");
    const std::string piped = tmp.file("piped.zip");
    ASSERT_EQ(cvtest::runShell("cd " + shellQuote(src) +
                               " && zip -q -P secret - sub_ sub/a.txt last.txt | cat > " +
                               shellQuote(piped))
                  .status,
              0);
    std::string bytes = cvtest::readFile(piped);
    const std::vector<Placed> at = placesOf(bytes);
    ASSERT_EQ(at.size(), 3u);
    ASSERT_EQ(at[0].name, "sub_");
    for (size_t name : {at[0].local + 30, at[0].central + 46}) bytes[name + 3] = '/';
    putLE(bytes, at[0].central + 38, 4, (040755u << 16) | 0x10);
    ASSERT_EQ(le(bytes, at[0].local + 6, 2) & 0x09, 0x09u);
    ASSERT_EQ(le(bytes, at[0].central + 20, 4), 12u);  // the encryption header alone
    const std::vector<std::string> files = {"last.txt", "sub/a.txt"};

    for (bool passphrase : {false, true}) {
        SCOPED_TRACE(passphrase ? "with the passphrase" : "without one");
        ZtPtr<cvtest::ScriptedPasswordListener> passwords(
            ztNew<cvtest::ScriptedPasswordListener>());
        passwords->script = std::vector<cvtest::ScriptedPasswordListener::Step>(8, {"secret"});
        context->setPasswordListener(passphrase ? passwords.get() : nullptr);
        const Verdict file = extract(bytes, false);
        EXPECT_EQ(file.code, 0u);
        EXPECT_EQ(file.files, passphrase ? files : std::vector<std::string>{});
        EXPECT_TRUE(cvtest::fileExists(file.folder + "/sub"));
        if (passphrase) {
            const std::string peer = tmp.file("bsdtar");
            const std::string copy = tmp.file("peer.zip");
            cvtest::writeFile(copy, bytes);
            ASSERT_EQ(::mkdir(peer.c_str(), 0755), 0);
            ASSERT_EQ(cvtest::runShell("cat " + shellQuote(copy) + " | (cd " + shellQuote(peer) +
                                       " && bsdtar --passphrase secret -xf -)")
                          .status,
                      0);
            EXPECT_EQ(cvtest::compareTrees(peer, file.folder, cvtest::kTreeBytes), "");
            EXPECT_EQ(cvtest::runShell("unzip -P secret -tqq " + shellQuote(copy)).status, 0);
        }
        const std::string cut = bytes.substr(0, at[0].central);
        const struct {
            const char* what;
            const std::string& bytes;
            bool pipe;
            ZT_ARCHIVE_TYPE fileType;
            u32 code;
        } roads[] = {
            {"a pipe", bytes, true, ZT_ARCHIVE_DETECT, 0},
            {"by local headers", bytes, false, ZT_ARCHIVE_ZIP_LOCAL, 0},
            {"a pipe, cut before the directory", cut, true, ZT_ARCHIVE_DETECT, ZT_E_TRUNCATED},
            {"by local headers, cut before the directory", cut, false, ZT_ARCHIVE_ZIP_LOCAL,
             ZT_E_TRUNCATED},
        };
        for (const auto& road : roads) {
            SCOPED_TRACE(road.what);
            const Verdict onePass = extract(road.bytes, road.pipe, road.fileType);
            EXPECT_EQ(onePass.code, road.code);
            EXPECT_EQ(onePass.failed, file.failed);
            EXPECT_EQ(cvtest::compareTrees(file.folder, onePass.folder, cvtest::kTreeBytes), "");
        }
    }
}

}  // namespace
}  // namespace zip_sequential_reader_test
}  // namespace
