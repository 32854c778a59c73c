#include "zip/zip_multi_stream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/fake_volumes.h"
#include "support/flush_recorder.h"
#include "support/recording_listener.h"
#include "support/test_pki.h"
#include "support/test_support.h"
#include "zip/zip_central_dir_end.h"
#include "zip/zip_extract_archive.h"
#include "zip_writer_fixture.h"

namespace {

using cvtest::FakeVolumes;
using cvtest::RecordingSplitListener;
using cvtest::wideOf;
using Lines = std::vector<std::string>;

// The plain files of a folder, sorted.
Lines filesIn(const std::string& folder) {
    cvtest::RunResult r =
        cvtest::runShell("cd '" + folder + "' && find . -maxdepth 1 -type f | sort");
    Lines names;
    size_t at = 0;
    while (at < r.out.size()) {
        size_t end = r.out.find('\n', at);
        if (end == std::string::npos) end = r.out.size();
        std::string line = r.out.substr(at, end - at);
        if (line.rfind("./", 0) == 0) line = line.substr(2);
        if (!line.empty()) names.push_back(line);
        at = end + 1;
    }
    return names;
}

u32 modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFFFFFFu;
}

std::string head(const std::string& path, size_t n) { return cvtest::readFile(path).substr(0, n); }

const std::string kSplitMarker("PK\x07\x08", 4);

// A self-extractor program of `size` bytes that looks like an ELF file.
class FakeStub : public ZtObjectImpl<ZtSfxEngine> {
public:
    explicit FakeStub(u32 size) : bytes_(cvtest::randomString(size, 99)) {
        bytes_.replace(0, 4,
                       "\x7f"
                       "ELF");
    }
    ZtObject* getInterface(u32 id) override { return id == ZT_IID_SFX_ENGINE ? this : nullptr; }
    u64 getSize() override { return bytes_.size(); }
    void save(ZtStream* target) override {
        ztStreamWriteAll(target, bytes_.data(), static_cast<u32>(bytes_.size()));
    }

private:
    std::string bytes_;
};

// Makes a file-size limit and ignores SIGXFSZ for its life: writes past the limit fail with EFBIG
// as they would on a full disk.
class FileSizeLimit {
public:
    FileSizeLimit() {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit() {
        lift();
        ::signal(SIGXFSZ, oldHandler_);
    }
    void set(rlim_t bytes) {
        rlimit limit = old_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    void lift() { ::setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
    sighandler_t oldHandler_;
};

class ZipSetTest : public cvtest::ZipWriterTest {
protected:
    void SetUp() override {
        ZipWriterTest::SetUp();
        split = ZtPtr<RecordingSplitListener>(ztNew<RecordingSplitListener>());
        context->setSplitListener(split.get());
    }

    // A ZIP writer over a new set at `path`.
    ZtPtr<ZipMultiStream> openSet(const std::string& path, u64 segmentSize, u16 flags = 0,
                                  const ZtStat* stat = nullptr) {
        archivePath = path;
        set = ZipMultiStream::create(context.get(), wideOf(path).c_str(), stat, segmentSize,
                                     static_cast<u16>(MultiStream::FLAG_WRITING | flags), nullptr,
                                     archiveOptions.get());
        writer = ZipCreateArchive::create();
        writer->initialize(session.get(), context.get(), set.get(), archiveOptions.get(), 0);
        return set;
    }
    // Three entries that fill three segments of 64 KiB, none of them over more than two.
    std::string writeThreeSegments(const std::string& path) {
        openSet(path, 65536);
        const std::string a = cvtest::randomString(50000, 1), b = cvtest::randomString(50000, 2),
                          c = cvtest::randomString(40000, 3);
        addData(L"a.bin", a);
        addData(L"b.bin", b);
        addData(L"dir/c.bin", c);
        addData(L"small.txt", "hello");
        save();
        return listing({{"a.bin", a}, {"b.bin", b}, {"dir/c.bin", c}, {"small.txt", "hello"}});
    }

    // A new stream over raw bytes: writing (with the span marker first) or reading.
    ZtPtr<ZipMultiStream> writingStream(const std::string& path, u64 segmentSize, u16 flags = 0,
                                        const ZtStat* stat = nullptr) {
        return ZipMultiStream::create(context.get(), wideOf(path).c_str(), stat, segmentSize,
                                      static_cast<u16>(MultiStream::FLAG_WRITING | flags), nullptr,
                                      nullptr);
    }
    void writeRaw(const std::string& path, u64 segmentSize, const std::string& data,
                  u16 flags = 0) {
        ZtPtr<ZipMultiStream> out = writingStream(path, segmentSize, flags);
        ztStreamWriteAll(out.get(), data.data(), static_cast<u32>(data.size()));
        out->close();
    }
    // Everything a reading stream over `path` gives from segment 0 on, with `count` segments.
    std::string readRaw(const std::string& path, u32 count) {
        ZtPtr<ZipMultiStream> in = ZipMultiStream::create(context.get(), wideOf(path).c_str(),
                                                          nullptr, ~u64(0), 0, nullptr, nullptr);
        in->setSegmentCount(count);
        in->seek(0, ZT_SEEK_BEGIN, 0);
        std::string bytes;
        char buffer[8192];
        for (u32 n; (n = in->read(buffer, sizeof(buffer))) != 0;) bytes.append(buffer, n);
        return bytes;
    }

    // name=size:first bytes, one line per entry.
    static std::string listing(const std::vector<std::pair<std::string, std::string>>& entries) {
        std::string out;
        for (const auto& [name, bytes] : entries) {
            out += name + "=" + std::to_string(bytes.size()) + ":" +
                   cvtest::toHex(bytes.substr(0, 8)) + "\n";
        }
        return out;
    }
    // Our reader over the set that `path` names, every entry's data as listing() shows it;
    // `sfx` receives the self-extractor size the reader saw.
    std::string readWithReader(const std::string& path, u32* sfx = nullptr) {
        ZtPtr<ZtStream> stream = ZipMultiStream::make(context.get(), wideOf(path).c_str(), nullptr,
                                                      ~u64(0), 0, nullptr, nullptr);
        ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        if (!reader->loadDirectoryEx(context.get(), nullptr)) return "no directory";
        if (sfx) *sfx = reader->getRootFolder()->getSfxSize();
        std::vector<std::pair<std::string, std::string>> entries;
        ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NAME, 0);
        while (ZtArchiveItem* item = it->next()) {
            ZtPtr<ZtStream> data = reader->extractStream(context.get(), item, 0x4);
            std::string bytes;
            char buffer[65536];
            for (u32 n; (n = data->read(buffer, sizeof(buffer))) != 0;) bytes.append(buffer, n);
            ZtString name;
            item->getFullName(name, nullptr, true);
            entries.emplace_back(name.toUtf8(), bytes);
        }
        return listing(entries);
    }
    static std::string tryRead(const std::function<std::string()>& f) {
        try {
            return f();
        } catch (const ZtException& e) {
            return "error " + std::to_string(e.code);
        }
    }

    ZtPtr<RecordingSplitListener> split;
    ZtPtr<ZipMultiStream> set;
};

// ---- Split sets: names, markers, peers ----------------------------------------------------------

TEST_F(ZipSetTest, SplitSetIsNamedLikeInfoZipAndPeersReadIt) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    const std::string expected = writeThreeSegments(tmp.file("x.zip"));
    EXPECT_EQ(filesIn(tmp.path()), (Lines{"x.z01", "x.z02", "x.zip"}));
    EXPECT_EQ(head(tmp.file("x.z01"), 4), kSplitMarker);
    EXPECT_EQ(cvtest::readFile(tmp.file("x.z01")).size(), 65536u);
    cvtest::RunResult seven = cvtest::run({"7zz", "t", tmp.file("x.zip")});
    EXPECT_EQ(seven.status, 0) << seven.out;
    cvtest::RunResult joined = cvtest::run(
        {"zip", "-s", "0", tmp.file("x.zip"), "--out", tmp.file("j.zip")}, "", tmp.path());
    ASSERT_EQ(joined.status, 0) << joined.out << joined.err;
    cvtest::RunResult tested = cvtest::run({"unzip", "-t", tmp.file("j.zip")});
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
    EXPECT_EQ(readWithReader(tmp.file("x.zip")), expected);
    EXPECT_EQ(readWithReader(tmp.file("x.z01")), expected);
    EXPECT_TRUE(split->lines.empty());
}

// Each segment is flushed to the disk once finished, before it takes its final name, the last one
// when the set is closed, then the folder, as a save that replaces an archive flushes its
// temporary file and the folder. A flush that fails fails the write, which leaves nothing.
TEST_F(ZipSetTest, EverySegmentIsFlushedBeforeItsRenameAndTheFolderAtTheEnd) {
    const std::string folder = tmp.path();
    const std::string writing = folder + "/x.zip";
    {
        ZtPtr<cvtest::FlushRecorder> recorder(ztNew<cvtest::FlushRecorder>());
        {
            cvtest::ScopedFileSystem scoped(recorder.get());
            writeThreeSegments(writing);
        }
        EXPECT_EQ(recorder->calls,
                  (Lines{"sync " + writing, "move " + writing + " " + folder + "/x.z01",
                         "sync " + writing, "move " + writing + " " + folder + "/x.z02",
                         "sync " + writing, "sync " + folder}));
        EXPECT_EQ(filesIn(folder), (Lines{"x.z01", "x.z02", "x.zip"}));
    }
    for (const char* name : {"x.z01", "x.z02", "x.zip"}) ::unlink(tmp.file(name).c_str());
    // A disk that fails the flush of the first segment.
    ZtPtr<cvtest::FlushRecorder> failing(ztNew<cvtest::FlushRecorder>());
    failing->failFiles = true;
    u32 code = 0;
    {
        cvtest::ScopedFileSystem scoped(failing.get());
        code = cvtest::errorCode([&] { writeThreeSegments(writing); });
    }
    EXPECT_EQ(code, u32(ZT_E_FILE_WRITE));
    EXPECT_EQ(failing->calls, (Lines{"sync " + writing}));
    EXPECT_EQ(filesIn(folder), Lines{});
}

TEST_F(ZipSetTest, AnEntryOverThreeSegmentsReads) {
    // zip -s 0 (3.0) mis-joins an entry that spans three segments, its own sets included; 7zz
    // and our reader are the judges here.
    REQUIRE_PEER("7zz");
    const std::string big = cvtest::randomString(150000, 7);
    openSet(tmp.file("x.zip"), 65536);
    addData(L"big.bin", big);
    save();
    EXPECT_EQ(filesIn(tmp.path()), (Lines{"x.z01", "x.z02", "x.zip"}));
    EXPECT_EQ(cvtest::run({"7zz", "t", tmp.file("x.zip")}).status, 0);
    EXPECT_EQ(readWithReader(tmp.file("x.z01")), listing({{"big.bin", big}}));
}

TEST_F(ZipSetTest, ASetThatFitsOneSegmentIsOneFileWithTheSpanMarker) {
    REQUIRE_PEER("unzip");
    openSet(tmp.file("x.zip"), 65536);
    addData(L"small.txt", "hello");
    save();
    EXPECT_EQ(filesIn(tmp.path()), (Lines{"x.zip"}));
    EXPECT_EQ(head(tmp.file("x.zip"), 4), "PK00");
    cvtest::RunResult tested = cvtest::run({"unzip", "-t", tmp.file("x.zip")});
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
    EXPECT_EQ(readWithReader(tmp.file("x.zip")), listing({{"small.txt", "hello"}}));
}

TEST_F(ZipSetTest, InfoZipSetsReadThroughEitherEnd) {
    REQUIRE_PEER("zip");
    const std::string a = cvtest::randomString(70000, 11), b = cvtest::randomString(60000, 12),
                      c = cvtest::randomString(40000, 13);
    cvtest::writeFile(tmp.file("a.bin"), a);
    cvtest::writeFile(tmp.file("b.bin"), b);
    cvtest::writeFile(tmp.file("c.bin"), c);
    const std::string expected = listing({{"a.bin", a}, {"b.bin", b}, {"c.bin", c}});
    ASSERT_EQ(cvtest::run({"zip", "-q", "-0", "-s", "64k", "p.zip", "a.bin", "b.bin", "c.bin"}, "",
                          tmp.path())
                  .status,
              0);
    ASSERT_TRUE(cvtest::fileExists(tmp.file("p.z02")));
    EXPECT_EQ(readWithReader(tmp.file("p.zip")), expected);
    EXPECT_EQ(readWithReader(tmp.file("p.z01")), expected);
    EXPECT_TRUE(split->lines.empty());

    // A self-extractor split by zip: the program leads segment 0. Read through the last and the
    // first segment, then named as a self-extractor set (segment 0 as ".exe").
    const std::string stub = cvtest::randomString(5000, 13);
    cvtest::writeFile(tmp.file("stub"), stub);
    ASSERT_EQ(
        cvtest::runShell("cd '" + tmp.path() +
                         "' && zip -q -0 s.zip a.bin b.bin c.bin && cat stub s.zip > s.exe && "
                         "zip -q -A s.exe && zip -q -s 64k s.exe --out t.zip")
            .status,
        0);
    ASSERT_EQ(head(tmp.file("t.z01"), 5000), stub);
    u32 sfx = 0;
    EXPECT_EQ(readWithReader(tmp.file("t.zip"), &sfx), expected);
    EXPECT_EQ(sfx, 5004u);  // the program and the split marker behind it
    EXPECT_EQ(readWithReader(tmp.file("t.z01")), expected);
    ASSERT_EQ(::rename(tmp.file("t.z01").c_str(), tmp.file("t.exe").c_str()), 0);
    EXPECT_EQ(readWithReader(tmp.file("t.zip"), &sfx), expected);
    EXPECT_EQ(sfx, 5004u);
    EXPECT_EQ(readWithReader(tmp.file("t.exe")), expected);
    EXPECT_TRUE(split->lines.empty());
}

// A set whose files are named in upper case, as DOS tools and FAT volumes write them ("P.ZIP",
// "P.Z01"; a self-extractor's first segment "T.EXE"), is found in that case through either end,
// without a question to the listener.
TEST_F(ZipSetTest, AnUpperCaseSetIsReadInItsOwnCase) {
    REQUIRE_PEER("zip");
    const std::string a = cvtest::randomString(80000, 31), b = cvtest::randomString(70000, 32);
    cvtest::writeFile(tmp.file("a.bin"), a);
    cvtest::writeFile(tmp.file("b.bin"), b);
    cvtest::writeFile(tmp.file("stub"), cvtest::randomString(3000, 33));
    ASSERT_EQ(cvtest::runShell("cd '" + tmp.path() +
                               "' && zip -q -0 -s 64k p.zip a.bin b.bin && mv p.zip P.ZIP && "
                               "mv p.z01 P.Z01 && mv p.z02 P.Z02 && zip -q -0 s.zip a.bin b.bin && "
                               "cat stub s.zip > s.exe && zip -q -A s.exe && "
                               "zip -q -s 64k s.exe --out t.zip && mv t.zip T.ZIP && "
                               "mv t.z01 T.EXE && mv t.z02 T.Z02 && ls")
                  .out,
              "P.Z01\nP.Z02\nP.ZIP\nT.EXE\nT.Z02\nT.ZIP\na.bin\nb.bin\ns.exe\ns.zip\nstub\n");
    const std::string expected = listing({{"a.bin", a}, {"b.bin", b}});
    EXPECT_EQ(readWithReader(tmp.file("P.ZIP")), expected);
    EXPECT_EQ(readWithReader(tmp.file("P.Z01")), expected);
    EXPECT_EQ(readWithReader(tmp.file("T.ZIP")), expected);
    EXPECT_EQ(readWithReader(tmp.file("T.EXE")), expected);
    EXPECT_TRUE(split->lines.empty());
}

TEST_F(ZipSetTest, SelfExtractorSetsNameTheirFirstSegmentExe) {
    ZtPtr<FakeStub> stub(ztNew<FakeStub>(3000));
    archiveOptions->setSfxEngine(stub.get(), nullptr);
    ZtStat status;
    status.setAttributes(0100755u << 16);
    const std::string a = cvtest::randomString(60000, 21), b = cvtest::randomString(60000, 22),
                      d = cvtest::randomString(20000, 24);

    openSet(tmp.file("x.zip"), 65536, ZipMultiStream::FLAG_SFX | ZipMultiStream::FLAG_STAT,
            &status);
    addData(L"a.bin", a);
    addData(L"b.bin", b);
    addData(L"d.bin", d);
    save();
    EXPECT_EQ(filesIn(tmp.path()), (Lines{"x.exe", "x.z02", "x.zip"}));
    EXPECT_EQ(head(tmp.file("x.exe"), 4),
              "\x7f"
              "ELF");
    // The program keeps its execute permissions; the data segments lose them.
    EXPECT_EQ(modeOf(tmp.file("x.exe")) & 0111, 0111u);
    EXPECT_EQ(modeOf(tmp.file("x.z02")) & 0111, 0u);
    EXPECT_EQ(modeOf(tmp.file("x.zip")) & 0111, 0u);
    u32 sfx = 0;
    const std::string expected = listing({{"a.bin", a}, {"b.bin", b}, {"d.bin", d}});
    EXPECT_EQ(readWithReader(tmp.file("x.zip"), &sfx), expected);
    EXPECT_EQ(sfx, 3000u);
    EXPECT_EQ(readWithReader(tmp.file("x.exe")), expected);

    // Two segments: x.exe and x.zip, which loses them when it is closed.
    cvtest::TempDir two;
    const std::string c = cvtest::randomString(70000, 23);
    openSet(two.file("x.zip"), 65536, ZipMultiStream::FLAG_SFX | ZipMultiStream::FLAG_STAT,
            &status);
    addData(L"c.bin", c);
    save();
    EXPECT_EQ(filesIn(two.path()), (Lines{"x.exe", "x.zip"}));
    EXPECT_EQ(modeOf(two.file("x.exe")) & 0111, 0111u);
    EXPECT_EQ(modeOf(two.file("x.zip")) & 0111, 0u);
    EXPECT_EQ(readWithReader(two.file("x.zip")), listing({{"c.bin", c}}));
}

TEST_F(ZipSetTest, OtherExtensionsStayPartOfTheBaseName) {
    const std::string data = "PK00" + cvtest::randomString(2500, 31);
    writeRaw(tmp.file("x.dat"), 1000, data);
    EXPECT_EQ(filesIn(tmp.path()), (Lines{"x.dat", "x.dat.z01", "x.dat.z02"}));
    EXPECT_EQ(head(tmp.file("x.dat.z01"), 4), kSplitMarker);
    EXPECT_EQ(readRaw(tmp.file("x.dat"), 3), kSplitMarker + data.substr(4));
    // Names that end in ".ZIP", ".Exe" or ".z01" lose the ending in any case.
    for (const char* name : {"y.ZIP", "y.Exe", "y.z01"}) {
        ZtPtr<ZipMultiStream> s = writingStream(tmp.file(name), 1000);
        EXPECT_EQ(s->getBaseName().toUtf8(), "y") << name;
        EXPECT_EQ(s->getFileName().toUtf8(), name);
        EXPECT_EQ(s->getFolder().toUtf8(), tmp.path() + "/");
    }
}

TEST_F(ZipSetTest, NamesFromTheHundredthSegmentOnHaveThreeDigits) {
    const std::string data = "PK00" + cvtest::randomString(10246, 41);
    writeRaw(tmp.file("x.zip"), 100, data);
    EXPECT_EQ(filesIn(tmp.path()).size(), 103u);
    for (const char* name : {"x.z01", "x.z09", "x.z10", "x.z99", "x.z100", "x.z102", "x.zip"})
        EXPECT_TRUE(cvtest::fileExists(tmp.file(name))) << name;
    EXPECT_FALSE(cvtest::fileExists(tmp.file("x.z103")));
    const std::string joined = kSplitMarker + data.substr(4);
    EXPECT_EQ(readRaw(tmp.file("x.zip"), 103), joined);
    // From the 100th segment on, the ".100" form is looked for too, of the base name and of the
    // whole name.
    ASSERT_EQ(::rename(tmp.file("x.z100").c_str(), tmp.file("x.100").c_str()), 0);
    ASSERT_EQ(::rename(tmp.file("x.z101").c_str(), tmp.file("x.zip.101").c_str()), 0);
    ASSERT_EQ(::rename(tmp.file("x.z102").c_str(), tmp.file("x.zip.z102").c_str()), 0);
    EXPECT_EQ(readRaw(tmp.file("x.zip"), 103), joined);
    EXPECT_EQ(ZipMultiStream::splitExtension(1).toUtf8(), ".z01");
    EXPECT_EQ(ZipMultiStream::splitExtension(100).toUtf8(), ".z100");
    EXPECT_EQ(ZipMultiStream::volumeLabel(3).toUtf8(), "PKBACK# 003");
}

TEST_F(ZipSetTest, OpeningTheFirstSegmentFindsTheEndRecordInTheLast) {
    writeThreeSegments(tmp.file("x.zip"));
    ZipCentralDirEnd end(0);
    ZtPtr<ZipMultiStream> in = ZipMultiStream::create(
        context.get(), wideOf(tmp.file("x.z01")).c_str(), nullptr, ~u64(0), 0, nullptr, nullptr);
    ASSERT_TRUE(in->loadCentralDirEnd(end));
    EXPECT_EQ(end.getSegment(), 2u);
    EXPECT_EQ(in->getSegmentCount(), 3u);
    EXPECT_EQ(in->getSegment(), 2u);
    EXPECT_EQ(ZtString(in->getSegmentName(2)).toUtf8(), tmp.file("x.zip"));
    // Segment 0 is then read from x.z01.
    in->seek(0, ZT_SEEK_BEGIN, 0);
    char marker[4];
    ASSERT_EQ(in->read(marker, 4), 4u);
    EXPECT_EQ(std::string(marker, 4), kSplitMarker);
    EXPECT_EQ(ZtString(in->getSegmentName(0)).toUtf8(), tmp.file("x.z01"));
    EXPECT_FALSE(in->getFlags() & ZipMultiStream::FLAG_SPANNED);
}

TEST_F(ZipSetTest, TheSpanMarkerIsRewrittenOnlyWithinTheFirst64Bytes) {
    std::string early = std::string(10, 'a') + "PK00" + std::string(1500, 'b');
    writeRaw(tmp.file("early.zip"), 1000, early);
    EXPECT_EQ(head(tmp.file("early.z01"), 14), std::string(10, 'a') + kSplitMarker);
    std::string late = std::string(61, 'a') + "PK00" + std::string(1500, 'b');
    writeRaw(tmp.file("late.zip"), 1000, late);
    EXPECT_EQ(head(tmp.file("late.z01"), 65), std::string(61, 'a') + "PK00");
}

TEST_F(ZipSetTest, AOneSegmentReadingSetCanBeCloned) {
    writeRaw(tmp.file("one.zip"), 1000, "PK00hello");
    ZtPtr<ZipMultiStream> in = ZipMultiStream::create(
        context.get(), wideOf(tmp.file("one.zip")).c_str(), nullptr, ~u64(0), 0, nullptr, nullptr);
    ZtPtr<ZtStream> copy = in->clone();
    ASSERT_TRUE(copy);
    ASSERT_TRUE(copy->getInterface(ZT_CID_ZIP_MULTI_STREAM));
    char buffer[16];
    copy->seek(0, ZT_SEEK_BEGIN, 0);
    EXPECT_EQ(std::string(buffer, copy->read(buffer, sizeof(buffer))), "PK00hello");
    // Several segments, or a set being written: none.
    in->setSegmentCount(2);
    EXPECT_FALSE(in->clone());
    EXPECT_FALSE(writingStream(tmp.file("w.zip"), 1000)->clone());
}

// A signed directory cannot be placed in a split set here: the writer refuses the set (103) when
// it is set up, rather than write the directory unsigned.
TEST_F(ZipSetTest, ASplitSetWhoseDirectoryIsToBeSignedIsRefusedNotWrittenUnsigned) {
    REQUIRE_PEER("openssl");
    ZtPtr<ZtCertificate> alice = cvtest::testPkiSigner("alice");
    archiveOptions->setAuthMethod(0x04);
    archiveOptions->addSignature(alice.get(), 0x800C, nullptr, 0);
    const std::string path = tmp.file("signed.zip");
    EXPECT_EQ(cvtest::errorCode([&] { openSet(path, 65536); }), u32(ZT_E_NOT_AVAILABLE));
    // Unsigned, the same set is written.
    archiveOptions->setAuthMethod(0);
    openSet(tmp.file("unsigned.zip"), 65536);
    addData(L"a.txt", "unsigned\n");
    save();
    EXPECT_TRUE(cvtest::fileExists(tmp.file("unsigned.zip")));
}

TEST_F(ZipSetTest, BadArguments) {
    EXPECT_EQ(cvtest::errorCode([&] {
                  ZipMultiStream::create(nullptr, L"/tmp/x.zip", nullptr, 1000, 1, nullptr,
                                         nullptr);
              }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] {
                  ZipMultiStream::create(context.get(), nullptr, nullptr, 1000, 1, nullptr,
                                         nullptr);
              }),
              ZT_E_BAD_ARGUMENT);
    ZtPtr<ZipMultiStream> idle = writingStream(tmp.file("idle.zip"), 1000);
    EXPECT_EQ(cvtest::errorCode([&] { idle->adjustSpanSignature(); }), ZT_E_NO_OBJECT);
    // A set that cannot ask anyone for its missing segment.
    context->setSplitListener(nullptr);
    ZtPtr<ZipMultiStream> lonely = ZipMultiStream::create(
        context.get(), wideOf(tmp.file("none.zip")).c_str(), nullptr, ~u64(0), 0, nullptr, nullptr);
    ZipCentralDirEnd end(0);
    EXPECT_EQ(cvtest::errorCode([&] { lonely->loadCentralDirEnd(end); }), ZT_E_NO_OBJECT);
}

// ---- The split listener
// --------------------------------------------------------------------------

TEST_F(ZipSetTest, AnExistingFileAtTheWritingNameAsksForAnotherFolder) {
    const std::string other = tmp.file("other") + "/";
    ASSERT_EQ(cvtest::runShell("mkdir -p '" + other + "'").status, 0);
    cvtest::writeFile(tmp.file("x.zip"), "not ours");
    split->need = [&](u32, u32, ZtString& folder) {
        folder = wideOf(tmp.file("other"));  // without the "/": the stream adds it
        return 0u;
    };
    const std::string data = "PK00" + cvtest::randomString(1500, 51);
    writeRaw(tmp.file("x.zip"), 1000, data);
    const std::string here = tmp.path() + "/";
    EXPECT_EQ(split->lines, (Lines{"need 0 read x.zip " + here, "need 1 read x.zip " + here}));
    // The finished segment took its name in the set's folder; the last one stays where it was
    // made; the file that was there is untouched.
    EXPECT_EQ(filesIn(tmp.path()), (Lines{"x.z01", "x.zip"}));
    EXPECT_EQ(cvtest::readFile(tmp.file("x.zip")), "not ours");
    EXPECT_EQ(filesIn(other), (Lines{"x.zip"}));
    EXPECT_EQ(cvtest::readFile(tmp.file("x.z01")) + cvtest::readFile(other + "x.zip"),
              kSplitMarker + data.substr(4));
}

TEST_F(ZipSetTest, AFolderWithoutRoomForANewSegmentAsksForAnother) {
    FileSizeLimit limit;
    const std::string first = cvtest::randomString(65536, 61);
    ZtPtr<ZipMultiStream> out = writingStream(tmp.file("x.zip"), 65536);
    ztStreamWriteAll(out.get(), first.data(), 65536);
    // The next segment's room cannot be had: the listener is asked, makes room and says go on.
    limit.set(8192);
    split->need = [&](u32, u32, ZtString&) {
        limit.lift();
        return 0u;
    };
    ztStreamWriteAll(out.get(), "more", 4);
    out->close();
    EXPECT_EQ(split->lines, (Lines{"need 1 read x.zip " + tmp.path() + "/"}));
    EXPECT_EQ(filesIn(tmp.path()), (Lines{"x.z01", "x.zip"}));
    EXPECT_EQ(cvtest::readFile(tmp.file("x.zip")), "more");
}

TEST_F(ZipSetTest, CancellingAbandonsEverySegmentThisWriteMade) {
    FileSizeLimit limit;
    cvtest::writeFile(tmp.file("x.z04"), "someone else's");
    cvtest::writeFile(tmp.file("notes.txt"), "keep");
    ZtPtr<ZipMultiStream> out = writingStream(tmp.file("x.zip"), 4096);
    const std::string data = "PK00" + cvtest::randomString(3 * 4096 - 4, 71);
    ztStreamWriteAll(out.get(), data.data(), static_cast<u32>(data.size()));
    limit.set(1024);
    split->need = [](u32, u32, ZtString&) { return 4u; };
    EXPECT_EQ(cvtest::errorCode([&] { ztStreamWriteAll(out.get(), "x", 1); }), ZT_E_CANCEL);
    limit.lift();
    EXPECT_EQ(split->lines, (Lines{"need 3 read x.zip " + tmp.path() + "/"}));
    EXPECT_EQ(filesIn(tmp.path()), (Lines{"notes.txt", "x.z01", "x.z02", "x.z03", "x.z04"}));
    EXPECT_EQ(out->deleteFiles(), 0u);
    EXPECT_EQ(filesIn(tmp.path()), (Lines{"notes.txt", "x.z04"}));
    EXPECT_EQ(out->getSegmentCount(), 1u);
}

TEST_F(ZipSetTest, AFileOfAFinishedSegmentsNameIsReplacedOnlyWithConsent) {
    cvtest::writeFile(tmp.file("x.z01"), "someone else's");
    ZtPtr<ZipMultiStream> out = writingStream(tmp.file("x.zip"), 1000);
    const std::string data = "PK00" + cvtest::randomString(1500, 81);
    EXPECT_EQ(cvtest::errorCode(
                  [&] { ztStreamWriteAll(out.get(), data.data(), static_cast<u32>(data.size())); }),
              ZT_E_FILE_EXISTS);
    EXPECT_EQ(split->lines, (Lines{"remove 1 " + tmp.file("x.z01")}));
    EXPECT_EQ(cvtest::readFile(tmp.file("x.z01")), "someone else's");
    out->deleteFiles();
    EXPECT_EQ(filesIn(tmp.path()), (Lines{"x.z01"}));

    split->lines.clear();
    split->remove = [](u32, const std::string&) { return 0u; };
    writeRaw(tmp.file("x.zip"), 1000, data);
    EXPECT_EQ(split->lines, (Lines{"remove 1 " + tmp.file("x.z01")}));
    EXPECT_EQ(readRaw(tmp.file("x.zip"), 2), kSplitMarker + data.substr(4));
}

TEST_F(ZipSetTest, AnAbandonedSelfExtractorSetLosesEverySegment) {
    cvtest::writeFile(tmp.file("x.z01"), "not part of it");
    ZtPtr<ZipMultiStream> out = writingStream(tmp.file("x.zip"), 1000, ZipMultiStream::FLAG_SFX);
    const std::string data = cvtest::randomString(2500, 91);
    ztStreamWriteAll(out.get(), data.data(), static_cast<u32>(data.size()));
    EXPECT_EQ(filesIn(tmp.path()), (Lines{"x.exe", "x.z01", "x.z02", "x.zip"}));
    EXPECT_EQ(out->deleteFiles(), 0u);
    EXPECT_EQ(filesIn(tmp.path()), (Lines{"x.z01"}));
}

TEST_F(ZipSetTest, ReadingAsksForMissingSegmentsWhereverTheyAre) {
    const std::string expected = writeThreeSegments(tmp.file("x.zip"));
    const std::string away = tmp.file("away");
    ASSERT_EQ(cvtest::runShell("mkdir '" + away + "' && mv '" + tmp.file("x.z02") + "' '" +
                               tmp.file("x.zip") + "' '" + away + "/'")
                  .status,
              0);
    const std::string here = tmp.path() + "/";
    // Given up: no set.
    EXPECT_EQ(tryRead([&] { return readWithReader(tmp.file("x.z01")); }), "no directory");
    EXPECT_EQ(split->lines, (Lines{"need last read x.z01 " + here}));
    // The user points at a file of the folder that holds a segment; the stream takes that folder.
    split->lines.clear();
    split->need = [&](u32 segment, u32, ZtString& folder) {
        folder = wideOf(segment == 0 ? tmp.file("x.z01") : away + "/x.zip");
        return 0u;
    };
    EXPECT_EQ(readWithReader(tmp.file("x.z01")), expected);
    EXPECT_EQ(split->lines,
              (Lines{"need last read x.z01 " + here, "need 0 read x.z01 " + away + "/",
                     "need 1 read x.z01 " + here}));
    // Cancelled.
    split->need = [](u32, u32, ZtString&) { return 4u; };
    EXPECT_EQ(tryRead([&] { return readWithReader(tmp.file("x.z01")); }), "error 4");
}

TEST_F(ZipSetTest, SavingGivesAReaderOverTheSetAndAbortingRemovesWhatTheWriteMade) {
    openSet(tmp.file("x.zip"), 65536);
    const std::string big = cvtest::randomString(150000, 31);
    addData(L"big.bin", big);
    ZtPtr<ZtExtractArchive> result = writer->save(context.get());
    ASSERT_TRUE(result);
    ZtPtr<ZtIterator> it = result->itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NAME, 0);
    ZtArchiveItem* item = it->next();
    ASSERT_NE(item, nullptr);
    ZtPtr<ZtStream> data = result->extractStream(context.get(), item, 0x4);
    std::string bytes;
    char buffer[65536];
    for (u32 n; (n = data->read(buffer, sizeof(buffer))) != 0;) bytes.append(buffer, n);
    EXPECT_TRUE(bytes == big);

    // Given up half-way: every segment this write made goes, a file that was there stays.
    cvtest::TempDir other;
    cvtest::writeFile(other.file("x.z05"), "someone else's");
    openSet(other.file("x.zip"), 65536);
    addData(L"big.bin", big);
    EXPECT_EQ(filesIn(other.path()), (Lines{"x.z01", "x.z02", "x.z05", "x.zip"}));
    writer->abort(context.get());
    EXPECT_EQ(filesIn(other.path()), (Lines{"x.z05"}));
}

TEST_F(ZipSetTest, HostileSetsEndInAnErrorNeverInAWrongListing) {
    // Each case damages a good three-segment set; the reader must refuse it (no directory or an
    // engine error), never list or extract something else. Where the damage lies only in a field
    // the reader need not trust (which segment holds the directory, when the directory stands
    // right before the end record), reading the intact set is also right.
    auto patch16 = [](std::string& bytes, size_t at, u16 value) {
        bytes[at] = static_cast<char>(value & 0xFF);
        bytes[at + 1] = static_cast<char>(value >> 8);
    };
    auto endRecord = [](const std::string& bytes) { return bytes.rfind("PK\x05\x06"); };
    struct Case {
        const char* what;
        std::function<void(const std::string& folder)> damage;
        bool intactMayBeRead = false;
    };
    const Case cases[] = {
        {"the end record claims eight segments",
         [&](const std::string& folder) {
             std::string last = cvtest::readFile(folder + "/x.zip");
             const size_t at = endRecord(last);
             patch16(last, at + 4, 7);
             patch16(last, at + 6, 7);
             cvtest::writeFile(folder + "/x.zip", last);
         }},
        {"the directory lies on a segment that does not exist",
         [&](const std::string& folder) {
             std::string last = cvtest::readFile(folder + "/x.zip");
             patch16(last, endRecord(last) + 6, 9);
             cvtest::writeFile(folder + "/x.zip", last);
         },
         true},
        {"an entry starts on segment 41",
         [&](const std::string& folder) {
             std::string last = cvtest::readFile(folder + "/x.zip");
             patch16(last, last.find("PK\x01\x02") + 34, 40);
             cvtest::writeFile(folder + "/x.zip", last);
         }},
        {"an entry starts past its segment's end",
         [&](const std::string& folder) {
             std::string last = cvtest::readFile(folder + "/x.zip");
             const size_t entry = last.find("PK\x01\x02");
             patch16(last, entry + 42, 0xFFF0);
             patch16(last, entry + 44, 0x0000);
             cvtest::writeFile(folder + "/x.zip", last);
         }},
        {"a middle segment is cut short",
         [&](const std::string& folder) {
             cvtest::writeFile(folder + "/x.z02",
                               cvtest::readFile(folder + "/x.z02").substr(0, 100));
         }},
        {"the first segment is empty",
         [&](const std::string& folder) { cvtest::writeFile(folder + "/x.z01", ""); }},
        {"the last segment is cut inside its directory",
         [&](const std::string& folder) {
             const std::string last = cvtest::readFile(folder + "/x.zip");
             cvtest::writeFile(folder + "/x.zip", last.substr(0, last.size() - 30));
         }},
    };
    for (const Case& c : cases) {
        cvtest::TempDir folder;
        const std::string good = writeThreeSegments(folder.file("x.zip"));
        c.damage(folder.path());
        for (const char* through : {"x.zip", "x.z01"}) {
            split->lines.clear();
            const std::string result =
                tryRead([&] { return readWithReader(folder.file(through)); });
            if (c.intactMayBeRead && result == good) continue;
            EXPECT_TRUE(result == "no directory" || result.rfind("error ", 0) == 0)
                << c.what << " through " << through << ": " << result;
        }
    }
}

// ---- Spanned sets
// ---------------------------------------------------------------------------------

class ZipSpanTest : public ZipSetTest {
protected:
    void SetUp() override {
        ZipSetTest::SetUp();
        volumes = ZtPtr<FakeVolumes>(ztNew<FakeVolumes>(tmp.file("drive"), tmp.file("shelf")));
        scoped = std::make_unique<cvtest::ScopedFileSystem>(volumes.get());
        drive = tmp.file("drive") + "/";
    }
    void TearDown() override {
        scoped.reset();
        ZipSetTest::TearDown();
    }
    // The user puts volume `next` in whenever a new one is asked for.
    void insertOnRequest(int first) {
        next = first;
        split->need = [this](u32, u32, ZtString&) {
            volumes->insert(next++);
            return 0u;
        };
    }
    // Writes a spanned set whose volumes hold `capacity` bytes each.
    std::string writeSpanned(u64 capacity) {
        openSet(drive + "x.zip", capacity, ZipMultiStream::FLAG_SPANNED);
        const std::string a = cvtest::randomString(50000, 101),
                          b = cvtest::randomString(50000, 102);
        addData(L"a.bin", a);
        addData(L"b.bin", b);
        save();
        return listing({{"a.bin", a}, {"b.bin", b}});
    }

    ZtPtr<FakeVolumes> volumes;
    std::unique_ptr<cvtest::ScopedFileSystem> scoped;
    std::string drive;
    int next = 2;
};

TEST_F(ZipSpanTest, EveryVolumeHoldsTheSameNameAndIsLabelled) {
    REQUIRE_PEER("7zz");
    insertOnRequest(2);
    const std::string expected = writeSpanned(40000);
    ASSERT_EQ(volumes->current(), 3);
    // Each new volume was asked for as a fresh one: the first try fails while the previous
    // volume, which holds a file of the same name, is still in the drive.
    EXPECT_EQ(split->lines, (Lines{"need 1 write x.zip " + drive, "need 2 write x.zip " + drive}));
    for (int v = 1; v <= 3; ++v) {
        EXPECT_EQ(volumes->label(v), ZipMultiStream::volumeLabel(v).toUtf8());
        EXPECT_TRUE(cvtest::fileExists(volumes->fileOf(v, "x.zip")));
    }
    EXPECT_EQ(head(volumes->fileOf(1, "x.zip"), 4), kSplitMarker);

    // Copied into one folder under split names, the set is an ordinary split set.
    ASSERT_EQ(cvtest::runShell("mkdir '" + tmp.file("copy") + "' && cp '" +
                               volumes->fileOf(1, "x.zip") + "' '" + tmp.file("copy/x.z01") +
                               "' && cp '" + volumes->fileOf(2, "x.zip") + "' '" +
                               tmp.file("copy/x.z02") + "' && cp '" + volumes->fileOf(3, "x.zip") +
                               "' '" + tmp.file("copy/x.zip") + "'")
                  .status,
              0);
    EXPECT_EQ(cvtest::run({"7zz", "t", tmp.file("copy/x.zip")}).status, 0);

    // Read back from the drive: the last volume's label marks the set as spanned, and each
    // volume is asked for until the one with the right label is in.
    split->lines.clear();
    split->need = [this](u32 segment, u32, ZtString&) {
        volumes->insert(segment == 0xFFFFFFFFu ? 3 : static_cast<int>(segment) + 1);
        return 0u;
    };
    ZtPtr<ZtStream> in = ZipMultiStream::make(context.get(), wideOf(drive + "x.zip").c_str(),
                                              nullptr, ~u64(0), 0, nullptr, nullptr);
    ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
    reader->initializeStream(in.get());
    ASSERT_TRUE(reader->loadDirectoryEx(context.get(), nullptr));
    EXPECT_EQ(reader->getArchiveFlags() & 0x82u, 0x82u);
    EXPECT_EQ(readWithReader(drive + "x.zip"), expected);
}

TEST_F(ZipSpanTest, AVolumeThatWasNotChangedIsRefusedAsThePreviousOne) {
    int asked = 0;
    split->need = [&](u32, u32, ZtString&) {
        // The first time the user does nothing; then puts a fresh volume in.
        if (asked++ > 0) volumes->insert(next++);
        return 0u;
    };
    writeSpanned(80000);
    EXPECT_EQ(split->lines,
              (Lines{"need 1 write x.zip " + drive, "problem 1", "need 1 write x.zip " + drive}));
    EXPECT_EQ(volumes->current(), 2);
}

TEST_F(ZipSpanTest, FilesOnAnotherVolumeGoOnlyWithConsent) {
    // Volume 2 holds someone's x.zip and no set label: asked, refused, and left alone.
    volumes->insert(2);
    cvtest::writeFile(drive + "x.zip", "someone's");
    // Volume 3 belongs to another spanned set: the overwrite question covers its file.
    volumes->insert(3);
    volumes->label(3) = "PKBACK# 007";
    cvtest::writeFile(drive + "x.zip", "old set");
    // Older than anything this write makes: a file dated like the previous segment would be
    // taken for that segment.
    ASSERT_EQ(cvtest::runShell("touch -d 2020-01-01 '" + drive + "x.zip'").status, 0);
    volumes->insert(1);
    insertOnRequest(2);
    split->overwrite = [](const std::string&, bool&) { return 0u; };
    writeSpanned(80000);
    EXPECT_EQ(split->lines, (Lines{"need 1 write x.zip " + drive, "remove 1 " + drive + "x.zip",
                                   "need 1 write x.zip " + drive, "overwrite PKBACK# 007"}));
    EXPECT_EQ(cvtest::readFile(volumes->fileOf(2, "x.zip")), "someone's");
    EXPECT_EQ(volumes->label(3), "PKBACK# 002");
    EXPECT_NE(cvtest::readFile(volumes->fileOf(3, "x.zip")), "old set");
}

TEST_F(ZipSpanTest, OnlyTheExactLabelOfTheLastVolumeMakesASetSpanned) {
    // A split set in the drive's folder; the volume's label decides how it is read.
    const std::string expected = writeThreeSegments(drive + "x.zip");
    auto spanned = [&] {
        ZipCentralDirEnd end(0);
        ZtPtr<ZipMultiStream> in = ZipMultiStream::create(
            context.get(), wideOf(drive + "x.zip").c_str(), nullptr, ~u64(0), 0, nullptr, nullptr);
        EXPECT_TRUE(in->loadCentralDirEnd(end));
        return (in->getFlags() & ZipMultiStream::FLAG_SPANNED) != 0;
    };
    volumes->label(1) = "PKBACK# 003";
    EXPECT_TRUE(spanned());
    volumes->label(1) = "pkback# 003";
    EXPECT_FALSE(spanned());
    volumes->label(1) = "PKBACK# 002";
    EXPECT_FALSE(spanned());
    volumes->label(1).reset();  // unreadable: a split set's folder
    EXPECT_FALSE(spanned());
    EXPECT_EQ(readWithReader(drive + "x.zip"), expected);
    EXPECT_TRUE(split->lines.empty());
}

TEST_F(ZipSpanTest, ASpannedSetNeedsARemovableDriveAndAnyRefusalCancels) {
    volumes->driveType = 0;
    ZtPtr<ZipMultiStream> fixed =
        writingStream(drive + "x.zip", 1000, ZipMultiStream::FLAG_SPANNED);
    EXPECT_EQ(cvtest::errorCode([&] { ztStreamWriteAll(fixed.get(), "PK00", 4); }),
              ZT_E_BAD_ARGUMENT);
    volumes->driveType = ZT_DRIVE_REMOVABLE;
    ZtPtr<ZipMultiStream> out = writingStream(drive + "x.zip", 1000, ZipMultiStream::FLAG_SPANNED);
    const std::string data = "PK00" + cvtest::randomString(1500, 111);
    split->need = [](u32, u32, ZtString&) { return 1u; };
    EXPECT_EQ(cvtest::errorCode(
                  [&] { ztStreamWriteAll(out.get(), data.data(), static_cast<u32>(data.size())); }),
              ZT_E_CANCEL);
    // What was written on the volume in the drive is this write's and goes.
    EXPECT_EQ(out->deleteFiles(), 0u);
    EXPECT_EQ(filesIn(drive), Lines{});
}

TEST_F(ZipSpanTest, WithoutReadableLabelsASetThatFitsOneVolumeIsStillWritten) {
    // What Linux gives: no label can be read or written.
    for (int v = 1; v <= 3; ++v) volumes->label(v).reset();
    split->problem = [](u32) { return 0u; };
    writeSpanned(~u64(0));
    EXPECT_EQ(split->lines, (Lines{"problem 3"}));
    EXPECT_EQ(head(drive + "x.zip", 4), "PK00");
    EXPECT_EQ(volumes->labelWrites, 0);
}

TEST_F(ZipSpanTest, ASetThatNeedsASecondVolumeFailsWhereLabelsCannotBeWritten) {
    // Also Linux: the first volume cannot be labelled once a second one is needed. The write
    // fails, and the unfinished segment it made does not stay behind.
    for (int v = 1; v <= 3; ++v) volumes->label(v).reset();
    volumes->labelsWritable = false;
    split->problem = [](u32) { return 0u; };
    insertOnRequest(2);
    EXPECT_EQ(cvtest::errorCode([&] { writeSpanned(80000); }), ZT_E_NOT_SUPPORTED);
    writer->abort(context.get());
    EXPECT_EQ(volumes->current(), 1);
    EXPECT_FALSE(cvtest::fileExists(volumes->fileOf(1, "x.zip")));
}

}  // namespace
