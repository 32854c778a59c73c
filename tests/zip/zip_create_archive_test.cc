// The ZIP writer end to end: trees from disk written to a file, to a pipe and in data-descriptor
// mode to either, judged by the peers (unzip, 7zz, bsdtar, Python's zipfile); the layouts of an
// entry's data byte by byte; every method we write; entry counts at the Zip64 boundaries; a sparse
// file over 4 GiB; incompressible data stored; a self-extractor prefix; names outside the archive's
// code page; folders.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>

#include "core/text_convert.h"
#include "core/zt_persist.h"
#include "options/sfx_option_data.h"
#include "support/storm_implode.h"
#include "support/zip_entry.h"
#include "zip/zip_central_dir_end.h"
#include "zip/zip_extract_archive.h"
#include "zip_writer_fixture.h"

namespace {
namespace zip_create_archive_test {
namespace {

using cvtest::run;
using cvtest::RunResult;
using cvtest::ZipOutput;

// Nothing here checks the bounds: `at + 4` has to lie within `bytes`, so callers test the size or
// a signature before they read on.
u32 le32(const std::string& bytes, size_t at) {
    return ztGetLE32(reinterpret_cast<const u8*>(bytes.data()) + at);
}
u16 le16(const std::string& bytes, size_t at) {
    return ztGetLE16(reinterpret_cast<const u8*>(bytes.data()) + at);
}

// The fields of the local header at `at`.
struct Local {
    // Bit 3 (0x0008) says that CRC-32 and sizes follow the data in a descriptor; bit 11 (0x0800)
    // says that the name is UTF-8.
    u16 flags;
    u16 method;
    u32 crc;
    // Kept as the raw 32-bit field, as is the size below: 0xFFFFFFFF means that the real value
    // stands in the Zip64 extra field.
    u32 compressed;
    u32 size;
    u16 nameLength;
    u16 extraLength;
    std::string extra;
    // Counted from the start of the archive, not of the header, so `dataStart + compressed` is
    // directly the offset of whatever follows the data.
    size_t dataStart;
};
// A wrong signature is only recorded as a failure and parsing goes on, so the values returned
// after it mean nothing. For a header at 0 with the name "a.txt" and no extra block, dataStart is
// 30 + 5 + 0 = 35.
Local localAt(const std::string& zip, size_t at) {
    Local h{};
    EXPECT_EQ(le32(zip, at), 0x04034B50u) << "no local header at " << at;
    h.flags = le16(zip, at + 6);
    h.method = le16(zip, at + 8);
    h.crc = le32(zip, at + 14);
    h.compressed = le32(zip, at + 18);
    h.size = le32(zip, at + 22);
    h.nameLength = le16(zip, at + 26);
    h.extraLength = le16(zip, at + 28);
    h.extra = zip.substr(at + 30 + h.nameLength, h.extraLength);
    h.dataStart = at + 30 + h.nameLength + h.extraLength;
    return h;
}

// Settled by the preprocessor. GCC defines the macro and Clang answers `__has_feature`; that check
// needs its own nested `#if`, because a compiler without it could not parse the call in a combined
// condition. Sanitizers other than the address sanitizer count as none.
bool underSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

class ZipCreateArchiveTest : public cvtest::ZipWriterTest {};

// ---- Trees from disk to every kind of output ----------------------------------------------------

class ZipTreeTest : public cvtest::ZipWriterTest, public ::testing::WithParamInterface<ZipOutput> {
protected:
    // src/ holds text, random and empty files, a large compressible file, a sub-folder with a
    // file, an empty folder and a symbolic link.
    void makeTree() {
        // The ASSERT macros return from this helper only, not from the test that called it: after
        // a failed mkdir the test goes on with a partial tree. `src` is set first, so it names the
        // folder even then.
        src = tmp.file("src");
        ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((src + "/sub").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((src + "/empty_folder").c_str(), 0755), 0);
        cvtest::writeFile(src + "/readme.txt", "line one\nline two\n");
        cvtest::writeFile(src + "/random.bin", cvtest::randomString(70000, 7));
        cvtest::writeFile(src + "/empty", "");
        std::string big;
        // The number repeats every 97 rows, which makes the text highly compressible: 20000 rows
        // of 14 or 15 bytes, 297930 bytes in all.
        for (int i = 0; i < 20000; ++i) big += "row " + std::to_string(i % 97) + " of text\n";
        cvtest::writeFile(src + "/sub/big.txt", big);
        // The target is relative, so it resolves inside src/ wherever the temporary folder lies.
        ASSERT_EQ(::symlink("readme.txt", (src + "/link").c_str()), 0);
    }
    // Empty until makeTree() has run; afterwards the absolute base for reading the expected
    // contents back.
    std::string src;
};

// Runs once per kind of output on the same tree. The peers judge the structure, then single
// entries are compared with the files on disk, so that an archive which is well formed but holds
// wrong bytes fails as well.
TEST_P(ZipTreeTest, TreePassesEveryPeer) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    REQUIRE_PEER("python3");
    makeTree();
    open(GetParam());
    ZtPtr<CreateArchiveFile> adder = front();
    // No archive name is given, so the entries are named from the folder itself: everything below
    // is looked up under "src/". The recurse flag is what brings in the sub-folders and the files
    // in them.
    adder->addFile(context.get(), cvtest::wideOf(src).c_str(), nullptr, nullptr, itemOptions.get(),
                   nullptr, ZT_ADD_FILE_RECURSE);
    save();
    EXPECT_EQ(peerVerdict(archivePath), "");
    // pythonRead() hands the content back as hex, so the expected bytes go through toHex() too;
    // zeros and line ends in binary data then compare exactly.
    EXPECT_EQ(pythonRead(archivePath, "src/sub/big.txt"),
              cvtest::toHex(cvtest::readFile(src + "/sub/big.txt")));
    EXPECT_EQ(pythonRead(archivePath, "src/random.bin"),
              cvtest::toHex(cvtest::readFile(src + "/random.bin")));
    EXPECT_EQ(pythonRead(archivePath, "src/empty"), "");
    const std::string names = pythonNames(archivePath);
    // The slash at the end is part of the name in the archive: it marks a folder entry, and an
    // empty folder would be lost without an entry of its own.
    EXPECT_NE(names.find("src/empty_folder/"), std::string::npos) << names;
    EXPECT_NE(names.find("src/link"), std::string::npos) << names;
}

INSTANTIATE_TEST_SUITE_P(Outputs, ZipTreeTest,
                         ::testing::Values(ZipOutput::File, ZipOutput::Pipe, ZipOutput::Descriptors,
                                           ZipOutput::PipeDescriptors),
                         [](const auto& info) { return cvtest::outputName(info.param); });

// ---- The layouts of an entry's data -------------------------------------------------------------

TEST_F(ZipCreateArchiveTest, RewriteInPlaceHeaderCarriesFinalValues) {
    // A file can be written again at an earlier position, so the header in front of the data can
    // still receive the CRC-32 and sizes that are known only after compressing.
    open(ZipOutput::File);
    const std::string data(5000, 'a');
    addData(L"a.txt", data);
    save();
    const std::string zip = cvtest::readFile(archivePath);
    const Local h = localAt(zip, 0);
    // With bit 3 clear a reader relies on the header's own CRC-32 and sizes, which is why they are
    // compared with the entry's values next.
    EXPECT_EQ(h.flags & 0x0008, 0);
    EXPECT_EQ(h.method, 8);
    EXPECT_EQ(h.size, 5000u);
    EXPECT_EQ(h.crc, cvtest::zipEntry(zip).crc);
    EXPECT_EQ(h.compressed, cvtest::zipEntry(zip).compressedSize);
    // The data follows the header directly, and the next record follows the data.
    EXPECT_EQ(le32(zip, h.dataStart + h.compressed), 0x02014B50u);
}

TEST_F(ZipCreateArchiveTest, DescriptorFormHasZeroedHeaderAndDescriptor) {
    open(ZipOutput::Descriptors);
    const std::string data(5000, 'b');
    addData(L"b.txt", data);
    save();
    const std::string zip = cvtest::readFile(archivePath);
    // A one-pass archive begins with the span marker.
    ASSERT_EQ(zip.substr(0, 4), "PK00");
    // The header starts at 4, behind the four bytes of the marker.
    const Local h = localAt(zip, 4);
    EXPECT_EQ(h.flags & 0x0008, 0x0008);
    EXPECT_EQ(h.crc, 0u);
    // Zip64 field of zeros; the header's sizes point to it.
    ASSERT_GE(h.extra.size(), 20u);
    // An extra field is a 2-byte id, a 2-byte length and its payload. The Zip64 payload here is
    // two 8-byte sizes, hence at least 4 + 16 = 20 bytes, with the zeros starting at 4.
    EXPECT_EQ(le16(h.extra, 0), 0x0001);
    EXPECT_EQ(h.extra.substr(4, 16), std::string(16, '\0'));
    const cvtest::ZipEntry entry = cvtest::zipEntry(zip);
    // The header's size field is no help here, so the end of the data is found with the compressed
    // size that zipEntry() reports.
    const size_t descriptor = h.dataStart + entry.compressedSize;
    EXPECT_EQ(le32(zip, descriptor), 0x08074B50u);
    EXPECT_EQ(le32(zip, descriptor + 4), entry.crc);
    // With a Zip64 field in the local header the descriptor's sizes are 8 bytes wide instead of 4:
    // signature at 0, CRC-32 at 4, compressed size at 8, size at 16, and the next record at 24.
    EXPECT_EQ(ztGetLE64(reinterpret_cast<const u8*>(zip.data()) + descriptor + 8),
              entry.compressedSize);
    EXPECT_EQ(ztGetLE64(reinterpret_cast<const u8*>(zip.data()) + descriptor + 16), 5000u);
    EXPECT_EQ(le32(zip, descriptor + 24), 0x02014B50u);
}

// Every local and central header of `zip`: (version needed, whether it has a Zip64 field), in
// the order they stand.
struct HeaderVersion {
    bool central;
    // The version times ten: 45 stands for 4.5, the first one that knows Zip64.
    u16 needed;
    bool zip64;
};
// Looks for signatures byte by byte and jumps over each header it recognizes. Entry data is
// scanned as well, so the entries must not contain the two signatures by chance.
std::vector<HeaderVersion> headerVersions(const std::string& zip) {
    std::vector<HeaderVersion> out;
    auto hasZip64 = [](const std::string& extra) {
        // Steps from field to field by 4 bytes of id and length plus the payload; a field with a
        // 9-byte payload at 0 leads to 13. The condition keeps the id and length of the last field
        // inside the block.
        for (size_t p = 0; p + 4 <= extra.size(); p += 4 + le16(extra, p + 2)) {
            if (le16(extra, p) == 0x0001) return true;
        }
        return false;
    };
    // 46 is the fixed part of a central header, the larger of the two kinds, so every fixed field
    // read below lies inside `zip`. The shorter end record at the tail is never taken apart.
    for (size_t at = 0; at + 46 <= zip.size(); ++at) {
        const u32 signature = le32(zip, at);
        if (signature == 0x04034B50u) {
            const Local h = localAt(zip, at);
            out.push_back({false, le16(zip, at + 4), hasZip64(h.extra)});
            // One less than the start of the data, because the loop adds one before it looks
            // again.
            at = h.dataStart - 1;
        } else if (signature == 0x02014B50u) {
            const u16 name = le16(zip, at + 28);
            const u16 extra = le16(zip, at + 30);
            out.push_back({true, le16(zip, at + 6), hasZip64(zip.substr(at + 46 + name, extra))});
            // 45 instead of 46 for the same reason; the last term is the entry's comment. With the
            // 9-byte name "small.txt" and nothing else this adds 54, and the loop's own step makes
            // it 55 = 46 + 9.
            at += 45 + name + extra + le16(zip, at + 32);
        }
    }
    return out;
}

TEST_F(ZipCreateArchiveTest, HeadersWithAZip64FieldNeedVersion45) {
    REQUIRE_PEER("zipinfo");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    for (ZipOutput output :
         {ZipOutput::Descriptors, ZipOutput::PipeDescriptors, ZipOutput::File, ZipOutput::Pipe}) {
        SCOPED_TRACE(cvtest::outputName(output));
        open(output);
        addData(L"small.txt", "small\n");
        addData(L"stored.bin", cvtest::randomString(3000, 5));
        save();
        const std::string zip = cvtest::readFile(archivePath);
        const std::vector<HeaderVersion> headers = headerVersions(zip);
        // Two entries give two local and two central headers. The loop below reads up to index 3,
        // so another count has to end the test here.
        ASSERT_EQ(headers.size(), 4u);
        // The local headers first, then the central ones in the same order. A one-pass
        // archive's local headers carry the field (their sizes are not known yet). An entry whose
        // local header has the field asks for 4.5 in both headers; one without asks for less.
        std::vector<bool> zip64;
        for (size_t i = 0; i < 2; ++i) {
            ASSERT_FALSE(headers[i].central);
            ASSERT_TRUE(headers[i + 2].central);
            zip64.push_back(headers[i].zip64);
            // Compares two truths, so it fails both ways: for a Zip64 field without version 4.5
            // and for version 4.5 without the field.
            EXPECT_EQ(headers[i].needed == 45, headers[i].zip64) << i << " " << headers[i].needed;
            EXPECT_EQ(headers[i + 2].needed, headers[i].needed) << i;
        }
        if (output == ZipOutput::Descriptors || output == ZipOutput::PipeDescriptors) {
            EXPECT_TRUE(zip64[0] && zip64[1]);
        }
        const RunResult info = run({"zipinfo", "-v", archivePath});
        EXPECT_EQ(info.status, 0) << info.err;
        size_t shown = 0;
        // The search position moves to each match in the condition, and the step by one afterwards
        // keeps the same match from being found again.
        for (size_t at = 0; (at = info.out.find("minimum software version required to extract:",
                                                at)) != std::string::npos;
             ++at) {
            const std::string line = info.out.substr(at, info.out.find('\n', at) - at);
            // Checked before `zip64[shown]` is read: more lines than entries would otherwise index
            // past the end.
            ASSERT_LT(shown, zip64.size());
            EXPECT_EQ(line.find("4.5") != std::string::npos, zip64[shown]) << line;
            ++shown;
        }
        EXPECT_EQ(shown, 2u);
        EXPECT_EQ(run({"unzip", "-t", "-qq", archivePath}).status, 0);
        EXPECT_EQ(run({"7zz", "t", archivePath}).status, 0);
        writer.reset();
    }
}

TEST_F(ZipCreateArchiveTest, TemporaryBufferWritesHeaderWithFinalValuesOnce) {
    // A pipe cannot be rewound to complete a header. Here the compressed data waits in a temporary
    // buffer until its size and CRC-32 are known; then the finished header goes out, followed by
    // the data.
    open(ZipOutput::Pipe);
    const std::string data(300000, 'c');
    addData(L"c.txt", data);
    save();
    const std::string zip = cvtest::readFile(archivePath);
    // The marker belongs to every output that cannot be rewound, even when the entries need no
    // descriptor.
    ASSERT_EQ(zip.substr(0, 4), "PK00");
    const Local h = localAt(zip, 4);
    EXPECT_EQ(h.flags & 0x0008, 0);
    EXPECT_EQ(h.size, 300000u);
    EXPECT_EQ(h.crc, cvtest::zipEntry(zip).crc);
    // The directory right behind the data shows that no descriptor was written after it.
    EXPECT_EQ(le32(zip, h.dataStart + h.compressed), 0x02014B50u);
}

// A large entry through a pipe spills its temporary buffer to a file: nobody can open it (it has
// no name, or loses it at once) and it is 0600.
TEST_F(ZipCreateArchiveTest, SpilledBufferIsNamelessAndPrivate) {
    open(ZipOutput::Pipe);
    int spills = 0;
    std::vector<std::string> visible;
    // The folder and the open files are inspected from inside the progress callback, while the
    // entry is being copied: afterwards the temporary file is gone. The counters are captured by
    // reference, so this must not be called once the test has returned. Each path returns 0.
    listener->answerWith = [&](const std::string& kind, u32 phase, const std::string&) {
        if (kind != "B" || phase != ZT_PROGRESS_COPY) return 0u;
        for (const auto& entry : std::filesystem::directory_iterator(tmp.path())) {
            // The archive itself is the one file expected in the folder; any other name seen
            // during the copy could be opened by someone else.
            if (entry.path().filename() != "out.zip") visible.push_back(entry.path().string());
        }
        // Linux lists a process's open files here as links, which is how a file without a name can
        // still be found.
        for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
            // rfind() limited to position 0 tests for a prefix. A link that cannot be read sets
            // `error` instead of throwing, since a descriptor may be closed while the list is
            // walked.
            if (error || target.rfind(tmp.path(), 0) != 0) continue;
            // The kernel appends this text to the link of an open file whose name has been removed
            // or that never had one.
            if (target.find("(deleted)") == std::string::npos) continue;
            struct stat st {};
            // stat() follows the link to the open file itself, so it works without a name. The
            // mask drops the file type and leaves the permissions.
            if (::stat(fd.path().c_str(), &st) == 0 && (st.st_mode & 0777) == 0600) ++spills;
        }
        return 0u;
    };
    // 3145728 random bytes: they do not shrink when compressed, so the buffer really has to take
    // the full 3 MiB.
    addData(L"large.bin", cvtest::randomString(3 << 20, 21));
    save();
    // The callback may run several times and count the same file each time, so only the lower
    // bound means something.
    EXPECT_GE(spills, 1);
    // front() is evaluated only when the check fails, and then the list has at least one element.
    EXPECT_TRUE(visible.empty()) << visible.front();
    EXPECT_EQ(cvtest::zipEntry(cvtest::readFile(archivePath)).size, 3u << 20);
}

class ZipDynamicTest : public cvtest::ZipWriterTest,
                       public ::testing::WithParamInterface<ZipOutput> {};

// The caller pushes the data here instead of handing over a source. For each entry addItemBegin()
// yields a stream, the caller fills it and lets go of it, and addItemEnd() completes the entry;
// the next one may begin only after that.
TEST_P(ZipDynamicTest, CallerWrittenEntriesPassEveryPeer) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    REQUIRE_PEER("python3");
    open(GetParam());
    // Bytes that do not compress followed by a long run that does: 100000 bytes that still shrink
    // as a whole.
    const std::string text = cvtest::randomString(40000, 3) + std::string(60000, 'x');
    // LZMA pulls its input: the caller's data is staged and compressed at the end.
    for (ZT_COMPRESS_METHOD method :
         {ZT_COMPRESS_DEFLATE, ZT_COMPRESS_STORE, ZT_COMPRESS_BZIP2, ZT_COMPRESS_LZMA}) {
        itemOptions->setCompressMethod(method, 5, 0);
        // No size is set: the writer learns the length only from what is written.
        ZtStat stat;
        const std::wstring name = L"dyn" + std::to_wstring(method) + L".bin";
        stat.setName(name.c_str());
        // The upper 16 bits are the Unix mode: 0x81A4 is octal 100644, a regular file.
        stat.setAttributes(0x81A40000u);
        ZtPtr<ZtStream> data;
        writer->addItemBegin(context.get(), stat, nullptr, data, itemOptions.get());
        ASSERT_TRUE(data);
        // 7000 does not divide 100000, so 14 full pieces are followed by one of 2000 bytes;
        // substr() cuts the last one short by itself.
        for (size_t at = 0; at < text.size(); at += 7000) {
            const std::string piece = text.substr(at, 7000);
            ztStreamWriteAll(data.get(), piece.data(), static_cast<u32>(piece.size()));
        }
        // The test gives up its stream before the entry is ended, so that nothing can be written
        // to it any more.
        data.reset();
        writer->addItemEnd(context.get(), true);
    }
    save();
    // The second argument leaves unzip out of the verdict, because the archive holds an LZMA
    // entry.
    EXPECT_EQ(peerVerdict(archivePath, false), "");
    // The names carry the method's number, which the enumeration shares with the ZIP format: 8 is
    // Deflate, 0 stored, 12 bzip2 and 14 LZMA.
    for (const char* name : {"dyn8.bin", "dyn0.bin", "dyn12.bin", "dyn14.bin"}) {
        // Compared inside EXPECT_TRUE so that a failure prints the entry's name and not two
        // strings of 200000 hex digits.
        EXPECT_TRUE(pythonRead(archivePath, name) == cvtest::toHex(text)) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Outputs, ZipDynamicTest,
                         ::testing::Values(ZipOutput::File, ZipOutput::Pipe, ZipOutput::Descriptors,
                                           ZipOutput::PipeDescriptors),
                         [](const auto& info) { return cvtest::outputName(info.param); });

// ---- Sizes and counts ---------------------------------------------------------------------------

TEST_F(ZipCreateArchiveTest, EmptyArchiveIsTheEndRecordAlone) {
    open(ZipOutput::File);
    save();
    const std::string zip = cvtest::readFile(archivePath);
    // 22 bytes is an end record without a comment, the smallest archive there is.
    ASSERT_EQ(zip.size(), 22u);
    EXPECT_EQ(le32(zip, 0), 0x06054B50u);
    // Behind the signature come the disk numbers, both counts, the directory's size and offset and
    // the comment length, all zero for an empty archive.
    EXPECT_EQ(zip.substr(4), std::string(18, '\0'));
}

// The marker a one-pass archive begins with comes with its first entry: readers refuse an empty
// archive behind it.
TEST_F(ZipCreateArchiveTest, EmptyArchiveThroughAPipeIsTheEndRecordAlone) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("python3");
    open(ZipOutput::Pipe);
    save();
    const std::string zip = cvtest::readFile(archivePath);
    // With the four marker bytes in front it would be 26.
    ASSERT_EQ(zip.size(), 22u);
    EXPECT_EQ(le32(zip, 0), 0x06054B50u);
    EXPECT_EQ(run({"7zz", "t", archivePath}).status, 0);
    EXPECT_EQ(run({"python3", "-m", "zipfile", "-t", archivePath}).out, "Done testing\n");
}

// Entries beyond 4 GiB into the output: their offsets and the directory's go into Zip64 fields and
// the Zip64 end record. The 4 GiB in front are a hole in a sparse file (7zz gives up looking for an
// archive behind that much data; unzip and Python's zipfile judge it).
TEST_F(ZipCreateArchiveTest, OffsetsBeyondFourGiBUseZip64) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("python3");
    // The archive is set up by hand instead of through open(), because the output has to be moved
    // forward before the writer sees it.
    archivePath = tmp.file("far.zip");
    ZtPtr<ZtStream> out =
        FileStream::create(cvtest::wideOf(archivePath).c_str(), ZT_ACCESS_READ_WRITE, 0,
                           ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
    // 4 GiB + 16: nothing is written before this position, and every offset from here on needs
    // more than 32 bits.
    out->seek(0x100000010LL, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    writer = ZipCreateArchive::create();
    writer->initialize(session.get(), context.get(), out.get(), archiveOptions.get(), 0);
    // The writer holds its own reference and goes on writing after the test has dropped this one.
    out.reset();
    addData(L"far.txt", "far away");
    addData(L"farther.txt", std::string(3000, 'f'));
    save();
    ZipCentralDirEnd end(ZT_CP_DOS);
    ZtPtr<ZtStream> in = FileStream::create(cvtest::wideOf(archivePath).c_str(), ZT_ACCESS_READ, 1,
                                            ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    ASSERT_TRUE(end.read(in.get(), true));
    EXPECT_TRUE(end.hasZip64Record());
    // Strictly greater, since both entries lie between the start position and the directory. A
    // value cut to 32 bits would be small and fail.
    EXPECT_GT(end.getDirectoryOffset(), 0x100000010ull);
    in.reset();
    RunResult unzipped = run({"unzip", "-t", "-qq", archivePath});
    // unzip warns about the 4 GiB of zeros in front of the archive (exit 1) but tests every entry.
    EXPECT_LE(unzipped.status, 1) << unzipped.out << unzipped.err;
    EXPECT_EQ(unzipped.out.find("error"), std::string::npos) << unzipped.out;
    EXPECT_EQ(pythonRead(archivePath, "far.txt"), cvtest::toHex("far away"));
    EXPECT_EQ(run({"python3", "-m", "zipfile", "-t", archivePath}).out, "Done testing\n");
}

TEST_F(ZipCreateArchiveTest, EmptyArchiveRefusedWhenTheOptionsSaySo) {
    archiveOptions->setFlags(archiveOptions->getFlags() | ZT_AOPT_REFUSE_EMPTY);
    open(ZipOutput::File);
    // save() is called on the writer directly, so that its exception reaches errorCode(), which
    // turns it into the code compared here.
    EXPECT_EQ(cvtest::errorCode([&] { writer->save(context.get()); }), ZT_E_WRITER_SAVE);
    // The refusal must not leave an empty file behind either.
    EXPECT_FALSE(cvtest::fileExists(archivePath));
}

class ZipCountTest : public cvtest::ZipWriterTest, public ::testing::WithParamInterface<u32> {};

TEST_P(ZipCountTest, EntryCountsAroundTheZip64Boundary) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    REQUIRE_PEER("python3");
    const u32 count = GetParam();
    context = ArchiveContext::create(session.get());  // no listener: 65536 entries stay quick
    open(ZipOutput::File);
    for (u32 i = 0; i < count; ++i) {
        // At most 1000 entries share a folder: number 65535 becomes "d65/e65535". The last
        // argument adds the entry without a data stream, so only headers are written.
        addData(L"d" + std::to_wstring(i / 1000) + L"/e" + std::to_wstring(i), std::string(),
                nullptr, false);
    }
    save();
    ZipCentralDirEnd end(ZT_CP_DOS);
    ZtPtr<ZtStream> in = FileStream::create(cvtest::wideOf(archivePath).c_str(), ZT_ACCESS_READ, 1,
                                            ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    ASSERT_TRUE(end.read(in.get(), true));
    EXPECT_EQ(end.getItemCount(), count);
    // 0xFFFF in the 16-bit count is the sign to look in the Zip64 record, so 65535 entries need
    // that record already, although the number itself would fit.
    EXPECT_EQ(end.hasZip64Record(), count >= 0xFFFF);
    in.reset();
    // unzip -t warns about an archive without entries (exit 1) and tests nothing; the others
    // accept it.
    EXPECT_EQ(peerVerdict(archivePath, count != 0), "");
    if (count == 0) {
        EXPECT_EQ(cvtest::readFile(archivePath).size(), 22u);
        RunResult unzipped = run({"unzip", "-t", "-qq", archivePath});
        EXPECT_EQ(unzipped.status, 1);
        // The message is accepted from either output stream.
        EXPECT_NE((unzipped.out + unzipped.err).find("zipfile is empty"), std::string::npos)
            << unzipped.out << unzipped.err;
    }
    RunResult listed = run(
        {"python3", "-c", "import sys,zipfile\nprint(len(zipfile.ZipFile(sys.argv[1]).infolist()))",
         archivePath});
    // A count taken by walking the directory, independent of the number in the end record.
    EXPECT_EQ(listed.out, std::to_string(count) + "\n");
}

// No entry, one, the count that equals the 16-bit marker, and the first one that no longer fits
// into 16 bits.
INSTANTIATE_TEST_SUITE_P(Counts, ZipCountTest, ::testing::Values(0u, 1u, 65535u, 65536u));

TEST_F(ZipCreateArchiveTest, IncompressibleDataEndsUpStored) {
    open(ZipOutput::File);
    const std::string data = cvtest::randomString(100000, 11);
    addData(L"noise.bin", data);
    save();
    const std::string zip = cvtest::readFile(archivePath);
    const cvtest::ZipEntry entry = cvtest::zipEntry(zip);
    EXPECT_EQ(entry.method, 0);
    // Stored means that both sizes are equal; Deflate would have made random data a little larger.
    EXPECT_EQ(entry.compressedSize, data.size());
    EXPECT_EQ(entry.data, data);
    // One header and the bytes: the compressed attempt left nothing behind.
    const Local h = localAt(zip, 0);
    EXPECT_EQ(le32(zip, h.dataStart + data.size()), 0x02014B50u);
}

// What an entry's status says of its size only chooses how its data is written (a small entry is
// read once into memory and goes out behind its finished header), never what is written: data
// larger than the status said, even past what is held in memory, data smaller than it said,
// incompressible data that ends up stored and an empty entry all come out whole, each one local
// header right behind the previous entry's data.
TEST_F(ZipCreateArchiveTest, EntriesComeOutWholeWhateverTheirStatusSaidOfTheirSize) {
    // The growing number makes each line different, yet the text stays compressible. It ends just
    // past 100000 bytes, so the shorter pieces cut from it below are full length.
    std::string text;
    while (text.size() < 100000)
        text += "a line of text that compresses well " + std::to_string(text.size()) + "\n";
    struct Case {
        const wchar_t* name;
        // The size the status claims, deliberately independent of the length of `data`.
        u64 statSize;
        std::string data;
        // The method expected in the header: 8 where compressing pays, 0 for random, one-byte and
        // empty data.
        u16 method;
    } cases[] = {{L"one", 1, "a", 0},
                 {L"empty", 0, "", 0},
                 {L"text", 100, text, 8},
                 {L"noise", 1000, cvtest::randomString(1000, 21), 0},
                 {L"grown", 10, cvtest::randomString(100000, 22), 0},
                 {L"grown-text", 10, text.substr(0, 70000), 8},
                 {L"limit", 65536, cvtest::randomString(65536, 23), 0},
                 {L"past-limit", 65536, cvtest::randomString(65537, 24), 0},
                 {L"shrunk", 60000, text.substr(0, 500), 8},
                 {L"last", 1, "z", 0}};
    open(ZipOutput::File);
    for (const Case& c : cases) {
        ZtStat stat;
        stat.setName(c.name);
        stat.setAttributes(0x81A40000u);
        stat.setSize(c.statSize);
        stat.setModifyDate(ZtDate(u64(1700000000)));
        ZtPtr<ZtStream> stream = cvtest::StringStream::create(c.data);
        writer->addItem(context.get(), stat, nullptr, stream.get(), itemOptions.get());
    }
    save();
    EXPECT_EQ(peerVerdict(archivePath), "");
    const std::string zip = cvtest::readFile(archivePath);
    // Follows the archive from record to record; each header is expected exactly where the data
    // before it ended.
    size_t at = 0;
    for (const Case& c : cases) {
        // Narrows character by character, which is right only because these names are plain ASCII.
        const std::string name(c.name, c.name + std::wcslen(c.name));
        EXPECT_EQ(pythonRead(archivePath, name), cvtest::toHex(c.data)) << name;
        const Local h = localAt(zip, at);
        EXPECT_EQ(h.method, c.method) << name;
        // The real length counts: "grown" claims 10 bytes and must show 100000, "shrunk" claims
        // 60000 and must show 500.
        EXPECT_EQ(h.size, c.data.size()) << name;
        EXPECT_EQ(h.crc, crc32(0, reinterpret_cast<const Bytef*>(c.data.data()),
                               static_cast<uInt>(c.data.size())))
            << name;
        // A leftover of an abandoned attempt or a gap between entries would put this next position
        // off a header, and the signature check in localAt() would fail.
        at = h.dataStart + h.compressed;
    }
    // After the last entry the position must be that of the first central header.
    EXPECT_EQ(le32(zip, at), 0x02014B50u);
}

TEST_F(ZipCreateArchiveTest, SinglePassKeepsTheLargerFormWithZip64Field) {
    open(ZipOutput::File);
    // Added to the options already set. In a single pass the output is not taken back, so the
    // entry cannot be written again as stored.
    itemOptions->setOptionFlags(itemOptions->getOptionFlags() |
                                ZipCreateArchive::kOptionSinglePass);
    const std::string data = cvtest::randomString(100000, 12);
    addData(L"noise.bin", data);
    save();
    const std::string zip = cvtest::readFile(archivePath);
    const cvtest::ZipEntry entry = cvtest::zipEntry(zip);
    EXPECT_EQ(entry.method, 8);
    // The same kind of data that ends up stored in the test above stays Deflate here and is larger
    // than its source.
    EXPECT_GT(entry.compressedSize, data.size());
    const Local h = localAt(zip, 0);
    ASSERT_GE(h.extra.size(), 4u);
    EXPECT_EQ(le16(h.extra, 0), 0x0001);
    // The marker that sends a reader to the Zip64 field for the real size.
    EXPECT_EQ(h.compressed, 0xFFFFFFFFu);
}

// A 4 GiB + 1 file of zeros (sparse: the test needs no disk for it). Deflating 4 GiB takes a
// while without optimisation, so only the optimized build runs it.
TEST_F(ZipCreateArchiveTest, SparseFileOverFourGiBGetsZip64) {
    if (underSanitizer()) GTEST_SKIP() << "runs in the optimized build only";
    REQUIRE_PEER("python3");
    const std::string big = tmp.file("big");
    {
        // The descriptor lives in a scope of its own and is closed before the writer opens the
        // file.
        int fd = ::open(big.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // Sets the length without writing: the hole reads as zeros. 0x100000001 cut to 32 bits
        // would be 1, so a lost upper half cannot go unnoticed.
        ASSERT_EQ(::ftruncate(fd, 0x100000001LL), 0);
        ::close(fd);
    }
    // This context has no listener, so no progress is reported for the 4 GiB.
    context = ArchiveContext::create(session.get());
    itemOptions->setCompressMethod(ZT_COMPRESS_DEFLATE, 1, 0);
    open(ZipOutput::File);
    front()->addFile(context.get(), cvtest::wideOf(big).c_str(), nullptr, L"big", itemOptions.get(),
                     nullptr, 0);
    save();
    const std::string zip = cvtest::readFile(archivePath);
    const Local h = localAt(zip, 0);
    EXPECT_EQ(h.size, 0xFFFFFFFFu);
    EXPECT_EQ(le16(h.extra, 0), 0x0001);
    // The uncompressed size is the first value in the Zip64 field, right behind its 4 bytes of id
    // and length.
    EXPECT_EQ(ztGetLE64(reinterpret_cast<const u8*>(h.extra.data()) + 4), 0x100000001ull);
    // Python's zipfile inflates the 4 GiB and checks the CRC-32 fastest of the peers.
    RunResult tested = run({"python3", "-m", "zipfile", "-t", archivePath});
    EXPECT_EQ(tested.status, 0) << tested.err;
    EXPECT_EQ(tested.out, "Done testing\n");
}

// ---- Self-extractor prefix ----------------------------------------------------------------------

const std::string kStub = "MZ" + std::string(998, 's');
// 13 + 19 = 32 bytes; together with the 1000 bytes of the program the prefix is 1032 bytes long.
const std::string kBlock = "options block" + std::string(19, 'o');

class StubEngine : public ZtObjectImpl<ZtSfxEngine> {
public:
    // Answers for the engine interface alone; any other id gets a null pointer.
    ZtObject* getInterface(u32 id) override { return id == ZT_IID_SFX_ENGINE ? this : nullptr; }
    u64 getSize() override { return kStub.size(); }
    void save(ZtStream* target) override {
        ztStreamWriteAll(target, kStub.data(), static_cast<u32>(kStub.size()));
    }
};

// The option layer's settings, writing a block of their own.
class BlockOptions : public SfxOptionData {
public:
    BlockOptions() : SfxOptionData(SfxOptionData::kEngineIdBase, ZT_OPTION_TYPE_CLI) {}
    // Replaces the base class's output completely, so the archive contains exactly the bytes of
    // kBlock.
    void save(ZtStream* target) override {
        ztStreamWriteAll(target, kBlock.data(), static_cast<u32>(kBlock.size()));
    }
};

// The program and its options block come first; the entries' offsets count from the file's start,
// so every peer and our reader take both for a prefix of the recorded length.
TEST_F(ZipCreateArchiveTest, SelfExtractorProgramAndItsBlockComeFirst) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    REQUIRE_PEER("python3");
    ZtPtr<StubEngine> engine(ztNew<StubEngine>());
    ZtPtr<BlockOptions> block(ztNew<BlockOptions>());
    archiveOptions->setSfxEngine(engine.get(), block.get());
    open(ZipOutput::File);
    addData(L"a.txt", "first entry");
    addData(L"b.txt", std::string(5000, 'b'));
    save();
    const std::string zip = cvtest::readFile(archivePath);
    const size_t prefix = kStub.size() + kBlock.size();
    EXPECT_TRUE(zip.substr(0, prefix) == kStub + kBlock);
    // The first local header must stand at 1032; a name length of 5 confirms that it is the one of
    // "a.txt".
    EXPECT_EQ(localAt(zip, prefix).nameLength, 5);
    EXPECT_EQ(peerVerdict(archivePath), "");
    EXPECT_EQ(pythonRead(archivePath, "a.txt"), cvtest::toHex("first entry"));
    ZtPtr<ZtStream> in = FileStream::create(cvtest::wideOf(archivePath).c_str(), ZT_ACCESS_READ, 1,
                                            ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
    reader->initializeStream(in.get());
    reader->loadDirectory(context.get());
    // The reader is told nothing about a prefix and has to arrive at the same 1032 bytes from the
    // archive alone.
    EXPECT_EQ(reader->getRootFolder()->getSfxSize(), prefix);
    EXPECT_NE(reader->findItem(L"b.txt", ZT_QUERY_FILES), nullptr);
}

// ---- Methods ------------------------------------------------------------------------------------

class ZipMethodTest : public cvtest::ZipWriterTest,
                      public ::testing::WithParamInterface<ZT_COMPRESS_METHOD> {};

TEST_P(ZipMethodTest, EveryMethodWeWriteExtracts) {
    REQUIRE_PEER("7zz");
    const ZT_COMPRESS_METHOD method = GetParam();
    open(ZipOutput::File);
    // Works on a copy of the current setting and replaces the method and level in it, so that
    // whatever else it holds is kept.
    ZtCompressMethod chosen = itemOptions->getCompressMethod();
    // A temporary built from the method alone supplies that method's own level.
    chosen.setMethod(method, ZtCompressMethod(method).getLevel(), 0);
    itemOptions->setCompressMethod(chosen);
    std::string text;
    // The numbers repeat after 113 lines. The text has to compress well: data that grows would be
    // stored, and the method check below would fail.
    for (int i = 0; i < 3000; ++i) text += "entry line " + std::to_string(i * 7 % 113) + "\n";
    addData(L"text.txt", text);
    // An entry without content beside each method; 7zz tests it together with the other.
    addData(L"empty.txt", "");
    save();
    const std::string zip = cvtest::readFile(archivePath);
    const cvtest::ZipEntry entry = cvtest::zipEntry(zip, "text.txt");
    EXPECT_EQ(entry.method, static_cast<u16>(method));
    if (method == ZT_COMPRESS_NORL_IMPLODE) {
        // No peer program reads method 10: libstorm's decoder and the CRC-32 judge it.
        const std::string plain = cvtest::stormExplode(entry.data, text.size());
        EXPECT_TRUE(plain == text);
        // The CRC-32 covers the plain text, not the imploded bytes.
        EXPECT_EQ(entry.crc, ::crc32(0, reinterpret_cast<const Bytef*>(text.data()),
                                     static_cast<uInt>(text.size())));
        return;
    }
    RunResult tested = run({"7zz", "t", archivePath});
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
    // `-so` sends the entry to standard output, so no extracted file has to be read back.
    RunResult content = run({"7zz", "e", "-so", archivePath, "text.txt"});
    EXPECT_TRUE(content.out == text) << content.out.size() << " bytes extracted";
    // unzip knows the classic methods.
    if (method == ZT_COMPRESS_STORE || method == ZT_COMPRESS_DEFLATE ||
        method == ZT_COMPRESS_DEFLATE64 || method == ZT_COMPRESS_BZIP2) {
        // Asked for in this branch only: the other methods do not depend on unzip being there.
        REQUIRE_PEER("unzip");
        RunResult unzipped = run({"unzip", "-t", "-qq", archivePath});
        EXPECT_EQ(unzipped.status, 0) << unzipped.out << unzipped.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Methods, ZipMethodTest,
                         ::testing::Values(ZT_COMPRESS_STORE, ZT_COMPRESS_DEFLATE,
                                           ZT_COMPRESS_DEFLATE64, ZT_COMPRESS_NORL_IMPLODE,
                                           ZT_COMPRESS_BZIP2, ZT_COMPRESS_LZMA, ZT_COMPRESS_PPMD),
                         [](const auto& info) { return std::to_string(info.param); });

// ---- Names and folders --------------------------------------------------------------------------

TEST_F(ZipCreateArchiveTest, NamesOutsideTheCodePageAreWrittenInUtf8) {
    REQUIRE_PEER("python3");
    open(ZipOutput::File);
    addData(L"plain.txt", "a");
    addData(L"caf\u00e9.txt", "b");           // in CP437
    addData(L"\u65e5\u672c\u8a9e.txt", "c");  // not in CP437
    save();
    const std::string zip = cvtest::readFile(archivePath);
    // Bit 11 stays clear for a name the code page can express.
    EXPECT_EQ(cvtest::zipEntry(zip, "plain.txt").flags & 0x0800, 0);
    EXPECT_EQ(cvtest::zipEntry(zip, "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt").flags & 0x0800,
              0x0800);
    const std::string names = pythonNames(archivePath);
    EXPECT_NE(names.find("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e.txt"), std::string::npos) << names;
    // Python reads a name as CP437 when bit 11 is clear and as UTF-8 when it is set, so this holds
    // in either form as long as the bytes and the flag agree.
    EXPECT_NE(names.find("caf\xc3\xa9.txt"), std::string::npos) << names;
}

TEST_F(ZipCreateArchiveTest, FoldersWithoutOwnEntriesStayInTheTree) {
    // Clears one bit and keeps the others: folders then get no entries of their own.
    itemOptions->setOptionFlags(itemOptions->getOptionFlags() & ~ZT_IOPT_REAL_FOLDERS);
    open(ZipOutput::File);
    ZtStat stat;
    stat.setName(L"only/in/tree");
    stat.setAttributes(0x41ED0010u);
    ZtArchiveItem* folder = writer->addFolder(context.get(), stat, nullptr, itemOptions.get());
    ASSERT_NE(folder, nullptr);
    // The call above returned an item, yet nothing counts as an entry: the folder exists in the
    // writer's tree only.
    EXPECT_EQ(writer->getEntryCount(), 0u);
    ZtPtr<ZtStream> data;
    writer->addItemBegin(context.get(), stat, nullptr, data, itemOptions.get());
    // The status describes a folder, so there is no data to write and no stream comes back.
    EXPECT_FALSE(data);
    save();
    // The size of the end record alone: neither call left a header in the output.
    EXPECT_EQ(cvtest::readFile(archivePath).size(), 22u);
}

TEST_F(ZipCreateArchiveTest, FolderEntryIsStoredWithoutData) {
    open(ZipOutput::File);
    ZtStat stat;
    stat.setName(L"folder");
    // Mode 040755 (0x41ED), a directory, in the upper half and the DOS directory bit 0x10 in the
    // lower one.
    stat.setAttributes(0x41ED0010u);
    writer->addFolder(context.get(), stat, nullptr, itemOptions.get());
    addData(L"folder/file", "data");
    save();
    const std::string zip = cvtest::readFile(archivePath);
    const Local h = localAt(zip, 0);
    EXPECT_EQ(h.method, 0);
    EXPECT_EQ(h.compressed, 0u);
    EXPECT_EQ(le16(zip, 4), 20);  // version needed of a folder
    // The name was given without a slash; the writer appends it, so nameLength is 7 here.
    EXPECT_EQ(zip.substr(30, h.nameLength), "folder/");
}

TEST_F(ZipCreateArchiveTest, EntryWithoutDataIsStoredWithoutDescriptor) {
    open(ZipOutput::File);
    // The last argument leaves out the data stream, which is not the same as a stream that turns
    // out empty.
    addData(L"nothing", "", nullptr, false);
    save();
    const std::string zip = cvtest::readFile(archivePath);
    const Local h = localAt(zip, 0);
    EXPECT_EQ(h.method, 0);
    EXPECT_EQ(h.crc, 0u);
    EXPECT_EQ(h.flags & 0x0008, 0);
    // Version 1.0 is enough for a plain stored entry, against 2.0 for a folder.
    EXPECT_EQ(le16(zip, 4), 10);
    // No data and no descriptor: the directory begins where the data would.
    EXPECT_EQ(le32(zip, h.dataStart), 0x02014B50u);
}

TEST_F(ZipCreateArchiveTest, ASymbolicLinkIsStoredWithItsTargetAsDataAndInItsUnixField) {
    REQUIRE_PEER("python3");
    for (bool threads : {false, true}) {
        SCOPED_TRACE(threads ? "multi-threaded" : "single-threaded");
        multiThreaded = threads;
        open(ZipOutput::File);
        ZtStat stat;
        stat.setName(L"link");
        // 0xA1FF is octal 120777, a symbolic link with full permissions, the mode Python prints
        // below.
        stat.setAttributes(0xA1FF0000u);
        // The length of the target in UTF-8: ten characters, of which the umlaut takes two bytes.
        stat.setSize(11);
        stat.setModifyDate(ZtDate(u64(1700000000)));
        stat.setLinkName(L"sub/t\u00e4rget");
        // Deflate at level 9 is requested on purpose, because the link has to come out stored all
        // the same.
        itemOptions->setCompressMethod(ZT_COMPRESS_DEFLATE, 9, 0);
        // No source stream is passed: the data can come only from the link name in the status.
        ASSERT_NE(writer->addItem(context.get(), stat, nullptr, nullptr, itemOptions.get()),
                  nullptr);
        save();
        // The data is the target's bytes, stored; the mode says link, for every reader.
        const RunResult r = run({"python3", "-c",
                                 "import sys, zipfile\n"
                                 "i = zipfile.ZipFile(sys.argv[1]).infolist()[0]\n"
                                 "z = zipfile.ZipFile(sys.argv[1])\n"
                                 "print(oct(i.external_attr >> 16), i.compress_type, "
                                 "z.read(i).decode())",
                                 archivePath});
        EXPECT_EQ(r.out, "0o120777 0 sub/t\u00e4rget\n") << r.err;
        // The 0x000D field carries it too.
        const cvtest::ZipEntry entry = cvtest::zipEntry(cvtest::readFile(archivePath));
        // The length is given because the id's second byte is zero, which would end a plain C
        // string.
        const size_t field = entry.extra.find(std::string("\x0d\x00", 2));
        ASSERT_NE(field, std::string::npos);
        // The target follows 4 bytes of id and length and 12 bytes of times and owner ids, so it
        // starts at 16 and is the field's length less 12: 23 - 12 = 11 bytes here.
        EXPECT_EQ(entry.extra.substr(field + 16, le16(entry.extra, field + 2) - 12),
                  "sub/t\u00e4rget");
        writer.reset();
    }
}

// The writer is created but never given a session or an output; adding must be refused with the
// state error.
TEST_F(ZipCreateArchiveTest, AddingBeforeInitializeThrows1003) {
    writer = ZipCreateArchive::create();
    ZtStat stat;
    stat.setName(L"x");
    EXPECT_EQ(cvtest::errorCode([&] {
                  writer->addItem(context.get(), stat, nullptr, nullptr, itemOptions.get());
              }),
              ZT_E_WRITER_STATE);
}

}  // namespace

namespace {

// ---- The compressed directory -------------------------------------------------------------------

// No peer reads a compressed directory; zlib inflates it and the end records are read back.
TEST_F(ZipCreateArchiveTest, CompressedDirectoryInflatesToTheCentralHeaders) {
    // The directory's settings sit behind an interface of their own, which has to be asked for by
    // id.
    auto* settings =
        ztGetInterface<ZtArchiveOptionsCD>(archiveOptions.get(), ZT_IID_ARCHIVE_OPTIONS_CD);
    ASSERT_NE(settings, nullptr);
    // PPMd may not compress a directory: it becomes Deflate at level 9.
    settings->setCompressMethodID(ZT_COMPRESS_PPMD, 6, 0);
    // Algorithm 1 is the CRC-32, as the comparison with zlib's value at the end shows.
    settings->setHashAlg(ZT_HASH_ALG(1));
    open(ZipOutput::File);
    for (int i = 0; i < 50; ++i) addData(L"folder/entry" + std::to_wstring(i), "data");
    save();
    const std::string zip = cvtest::readFile(archivePath);
    ZipCentralDirEnd end(ZT_CP_DOS);
    ZtPtr<ZtStream> in = FileStream::create(cvtest::wideOf(archivePath).c_str(), ZT_ACCESS_READ, 1,
                                            ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    ASSERT_TRUE(end.read(in.get(), true));
    // Fifty entries would not need this record, but the method, both sizes and the hash of a
    // compressed directory have their place only there.
    EXPECT_TRUE(end.hasZip64Record());
    EXPECT_EQ(end.getCompressMethodID(), ZT_COMPRESS_DEFLATE);
    EXPECT_EQ(end.getItemCount(), 50u);
    // The end record's directory size is the size as stored in the file, so it equals the
    // compressed one.
    EXPECT_EQ(end.getDirectorySize(), end.getCompressSize());
    const std::string stored = zip.substr(end.getDirectoryOffset(), end.getCompressSize());
    // Exactly as large as the recorded plain size, which makes the inflate call below a test of
    // that number too.
    std::string plain(end.getNormalSize(), '\0');
    z_stream z{};
    // Negative window bits mean raw Deflate data, without zlib's header and checksum.
    ASSERT_EQ(inflateInit2(&z, -15), Z_OK);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
    z.avail_in = static_cast<uInt>(stored.size());
    z.next_out = reinterpret_cast<Bytef*>(plain.data());
    z.avail_out = static_cast<uInt>(plain.size());
    // One call with Z_FINISH reaches the stream's end only if all input is there and all output
    // fits.
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    // No room left over: the recorded size is not too large either.
    EXPECT_EQ(z.avail_out, 0u);
    inflateEnd(&z);
    size_t headers = 0;
    // Goes from header to header by the fixed 46 bytes plus name, extra block and comment. The
    // signature check stops the walk as soon as one length is wrong.
    for (size_t at = 0; at + 46 <= plain.size(); ++headers) {
        ASSERT_EQ(le32(plain, at), 0x02014B50u) << "at " << at;
        at += 46 + le16(plain, at + 28) + le16(plain, at + 30) + le16(plain, at + 32);
    }
    EXPECT_EQ(headers, 50u);
    // Computed over the inflated directory, not over the bytes in the file.
    const u32 crc =
        ::crc32(0, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size()));
    // The length is checked first, because the next line reads four bytes.
    ASSERT_EQ(end.getHashValue().getLength(), 4u);
    EXPECT_EQ(ztGetLE32(end.getHashValue().bytes()), crc);
    // Each entry knows where its header lies in the plain directory.
    ZtArchiveItem* tenth = writer->findItem(L"folder/entry10", ZT_QUERY_FILES);
    ASSERT_NE(tenth, nullptr);
    // This position counts from the start of the plain directory, since a header has no offset of
    // its own inside compressed data.
    const u64 at = tenth->getStreamOffset(ZipArchiveItem::kSecondaryPosition);
    EXPECT_EQ(plain.substr(at + 46, le16(plain, at + 28)), "folder/entry10");
}

}  // namespace

}  // namespace zip_create_archive_test
}  // namespace
