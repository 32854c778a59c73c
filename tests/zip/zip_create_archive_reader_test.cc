// The ZIP writer together with the ZIP reader: entries of ZIP archives (made by zip, streamed with
// data descriptors, traditionally encrypted, and by the writer itself) copied byte for byte,
// re-compressed or undone when their source fails, and archives with plain and compressed
// directories read back item for item.

#include <unistd.h>

#include "core/zt_persist.h"
#include "support/zip_entry.h"
#include "zip/zip_extract_archive.h"
#include "zip_writer_fixture.h"

namespace {

using cvtest::run;
using cvtest::RunResult;
using cvtest::ZipOutput;

// The local header of `zip` at `at`: its fixed part, name, extra block, and where its data starts.
struct LocalRecord {
    u16 flags = 0;
    u32 compressed = 0;
    std::string name;
    std::string extra;
    size_t dataStart = 0;
};
LocalRecord localRecord(const std::string& zip, size_t at) {
    const u8* p = reinterpret_cast<const u8*>(zip.data()) + at;
    LocalRecord r;
    EXPECT_EQ(ztGetLE32(p), 0x04034B50u);
    r.flags = ztGetLE16(p + 6);
    r.compressed = ztGetLE32(p + 18);
    const u16 nameLength = ztGetLE16(p + 26);
    const u16 extraLength = ztGetLE16(p + 28);
    r.name = zip.substr(at + 30, nameLength);
    r.extra = zip.substr(at + 30 + nameLength, extraLength);
    r.dataStart = at + 30 + nameLength + extraLength;
    return r;
}

class ZipWriterReaderTest : public cvtest::ZipWriterTest {
protected:
    // A loaded reader over the archive at `path`.
    ZtPtr<ZipExtractArchive> openReader(const std::string& path) {
        ZtPtr<ZtStream> stream = FileStream::create(cvtest::wideOf(path).c_str(), ZT_ACCESS_READ, 1,
                                                    ZT_OPEN_EXISTING, nullptr, nullptr, 0);
        ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        reader->loadDirectory(context.get());
        return reader;
    }
    // Copies every file and folder of `reader` into the writer with `options`.
    void copyAll(ZipExtractArchive* reader, ZtItemOptions* options) {
        ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_POSITION, 0);
        while (ZtArchiveItem* item = it->next()) {
            writer->addExistingItem(context.get(), reader, item, nullptr, nullptr, options);
        }
    }
    // The content of `name` in `reader`, read through the reader.
    std::string readBack(ZipExtractArchive* reader, const wchar_t* name) {
        ZtArchiveItem* item = reader->findItem(name, ZT_QUERY_FILES);
        EXPECT_NE(item, nullptr);
        if (!item) return std::string();
        ZtPtr<ZtStream> data = reader->extractStream(context.get(), item, 0xC);
        std::string out;
        char buffer[8192];
        while (u32 n = data->read(buffer, sizeof buffer)) out.append(buffer, n);
        return out;
    }
    // Makes the source archives with zip in src/: plain, streamed (descriptors) and encrypted.
    void makeSources() {
        src = tmp.file("src");
        ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
        cvtest::writeFile(src + "/a.txt", "hello hello hello hello\n");
        cvtest::writeFile(src + "/b.bin", cvtest::randomString(50000, 5));
        std::string lines;
        for (int i = 0; i < 4000; ++i) lines += std::to_string(i * 31 % 977) + "\n";
        cvtest::writeFile(src + "/c.txt", lines);
        ASSERT_EQ(
            run({"zip", "-q", tmp.file("plain.zip"), "a.txt", "b.bin", "c.txt"}, "", src).status,
            0);
        ASSERT_EQ(cvtest::runShell("cd '" + src + "' && zip -q - a.txt b.bin c.txt | cat > '" +
                                   tmp.file("streamed.zip") + "'")
                      .status,
                  0);
        ASSERT_EQ(
            run({"zip", "-q", "-e", "-P", "secret", tmp.file("enc.zip"), "a.txt", "c.txt"}, "", src)
                .status,
            0);
    }
    // Every entry of `source` and `copy` has the same data, CRC-32, method, sizes and local extra
    // fields.
    static void expectEntriesIdentical(const std::string& source, const std::string& copy,
                                       const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            const cvtest::ZipEntry from = cvtest::zipEntry(source, name);
            const cvtest::ZipEntry to = cvtest::zipEntry(copy, name);
            EXPECT_TRUE(from.data == to.data) << name;
            EXPECT_EQ(from.crc, to.crc) << name;
            EXPECT_EQ(from.method, to.method) << name;
            EXPECT_EQ(from.size, to.size) << name;
            EXPECT_EQ(from.compressedSize, to.compressedSize) << name;
        }
    }
    std::string src;
};

TEST_F(ZipWriterReaderTest, CopiesOfZipEntriesAreByteIdentical) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    makeSources();
    for (const char* name : {"plain.zip", "streamed.zip"}) {
        SCOPED_TRACE(name);
        const std::string source = cvtest::readFile(tmp.file(name));
        ZtPtr<ZipExtractArchive> reader = openReader(tmp.file(name));
        open(ZipOutput::File, tmp.file(std::string("copy-") + name));
        copyAll(reader.get(), itemOptions.get());
        save();
        const std::string copy = cvtest::readFile(archivePath);
        expectEntriesIdentical(source, copy, {"a.txt", "b.bin", "c.txt"});
        // The local extra fields (Info-ZIP's 0x5455 and 0x7875) come along unchanged.
        const LocalRecord first = localRecord(copy, 0);
        EXPECT_EQ(first.extra, localRecord(source, 0).extra);
        EXPECT_NE(first.extra.find("UT"), std::string::npos);
        EXPECT_EQ(peerVerdict(archivePath), "");
    }
}

// Without the source's local extra fields the copy's local header carries only what the item
// itself holds; the data stays as it was.
TEST_F(ZipWriterReaderTest, CopyWithoutSourceLocalFieldsDropsThem) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    makeSources();
    const std::string source = cvtest::readFile(tmp.file("plain.zip"));
    itemOptions->setOptionFlags(itemOptions->getOptionFlags() |
                                ZipCreateArchive::kCopyNoLocalFields);
    ZtPtr<ZipExtractArchive> reader = openReader(tmp.file("plain.zip"));
    open(ZipOutput::File);
    copyAll(reader.get(), itemOptions.get());
    save();
    const std::string copy = cvtest::readFile(archivePath);
    expectEntriesIdentical(source, copy, {"a.txt", "b.bin", "c.txt"});
    const LocalRecord first = localRecord(copy, 0);
    ASSERT_NE(localRecord(source, 0).extra.find("UT"), std::string::npos);
    EXPECT_EQ(first.extra.find("UT"), std::string::npos) << cvtest::toHex(first.extra);
    EXPECT_EQ(first.extra.find("ux"), std::string::npos) << cvtest::toHex(first.extra);
    EXPECT_EQ(peerVerdict(archivePath), "");
}

// An empty AES entry (method 99) needs no passphrase to be decrypted: copied to be re-encrypted or
// re-compressed (here without encryption) it becomes an empty stored entry with nothing of AES
// left.
TEST_F(ZipWriterReaderTest, EmptyAesEntryBecomesAnEmptyStoredEntry) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("unzip");
    const std::string folder = tmp.file("aes");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    cvtest::writeFile(folder + "/empty", "");
    ASSERT_EQ(
        run({"7zz", "a", "-tzip", "-pabc", "-mem=AES256", tmp.file("aes.zip"), "empty"}, "", folder)
            .status,
        0);
    for (u16 mode : {ZipCreateArchive::kCopyReencrypt, ZipCreateArchive::kCopyRecompress}) {
        SCOPED_TRACE(mode);
        itemOptions->setOptionFlags(
            static_cast<u16>((itemOptions->getOptionFlags() & ~0xF800u) | mode));
        ZtPtr<ZipExtractArchive> reader = openReader(tmp.file("aes.zip"));
        open(ZipOutput::File, tmp.file("copy-" + std::to_string(mode) + ".zip"));
        copyAll(reader.get(), itemOptions.get());
        save();
        const std::string copy = cvtest::readFile(archivePath);
        const cvtest::ZipEntry entry = cvtest::zipEntry(copy, "empty");
        EXPECT_EQ(entry.method, 0);
        EXPECT_EQ(entry.compressedSize, 0u);
        EXPECT_EQ(entry.flags & 0x0041, 0);
        const LocalRecord local = localRecord(copy, 0);
        EXPECT_EQ(local.flags & 0x0041, 0);
        EXPECT_EQ(ztGetLE16(reinterpret_cast<const u8*>(copy.data()) + 4), 10);
        EXPECT_EQ(local.extra.find(std::string("\x01\x99", 2)), std::string::npos);
        // The directory follows the header directly.
        EXPECT_EQ(ztGetLE32(reinterpret_cast<const u8*>(copy.data()) + local.dataStart),
                  0x02014B50u);
        EXPECT_EQ(peerVerdict(archivePath), "");
    }
}

// zip -e takes the check byte from the time and writes a descriptor: the raw copy keeps both.
TEST_F(ZipWriterReaderTest, EncryptedEntryWithDescriptorKeepsItsDescriptor) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    makeSources();
    const std::string source = cvtest::readFile(tmp.file("enc.zip"));
    ZtPtr<ZipExtractArchive> reader = openReader(tmp.file("enc.zip"));
    open(ZipOutput::Pipe);
    copyAll(reader.get(), itemOptions.get());
    save();
    const std::string copy = cvtest::readFile(archivePath);
    expectEntriesIdentical(source, copy, {"a.txt", "c.txt"});
    const LocalRecord first = localRecord(copy, 4);
    EXPECT_EQ(first.flags & 0x0009, 0x0009);
    const size_t descriptor = first.dataStart + cvtest::zipEntry(copy, "a.txt").compressedSize;
    EXPECT_EQ(ztGetLE32(reinterpret_cast<const u8*>(copy.data()) + descriptor), 0x08074B50u);
    RunResult tested = run({"unzip", "-t", "-qq", "-P", "secret", archivePath});
    EXPECT_EQ(tested.status, 0) << tested.out << tested.err;
    RunResult content = run({"unzip", "-p", "-P", "secret", archivePath, "c.txt"});
    EXPECT_TRUE(content.out == cvtest::readFile(src + "/c.txt"));
}

TEST_F(ZipWriterReaderTest, RecompressedCopyGetsTheNewMethod) {
    REQUIRE_PEER("zip");
    makeSources();
    ZtPtr<ZipExtractArchive> reader = openReader(tmp.file("plain.zip"));
    open(ZipOutput::File);
    itemOptions->setCompressMethod(ZT_COMPRESS_BZIP2, 9, 0);
    itemOptions->setOptionFlags(itemOptions->getOptionFlags() | ZipCreateArchive::kCopyRecompress);
    copyAll(reader.get(), itemOptions.get());
    save();
    const std::string copy = cvtest::readFile(archivePath);
    EXPECT_EQ(cvtest::zipEntry(copy, "c.txt").method, ZT_COMPRESS_BZIP2);
    // Random data grows: stored.
    EXPECT_EQ(cvtest::zipEntry(copy, "b.bin").method, ZT_COMPRESS_STORE);
    EXPECT_EQ(peerVerdict(archivePath), "");
    ZtPtr<ZipExtractArchive> back = openReader(archivePath);
    EXPECT_TRUE(readBack(back.get(), L"c.txt") == cvtest::readFile(src + "/c.txt"));
    EXPECT_TRUE(readBack(back.get(), L"b.bin") == cvtest::readFile(src + "/b.bin"));
}

// An empty entry is never compressed again: its copy keeps the method of the bytes it copies,
// whatever method the options name.
TEST_F(ZipWriterReaderTest, EmptyEntryCopiedForRecompressionKeepsItsStoredForm) {
    REQUIRE_PEER("zip");
    makeSources();
    cvtest::writeFile(src + "/e.txt", "");
    ASSERT_EQ(run({"zip", "-q", tmp.file("empty.zip"), "e.txt", "a.txt"}, "", src).status, 0);
    for (u16 mode : {ZipCreateArchive::kCopyRecompress, ZipCreateArchive::kCopyReencrypt}) {
        SCOPED_TRACE(mode);
        ZtPtr<ZipExtractArchive> reader = openReader(tmp.file("empty.zip"));
        open(ZipOutput::File, tmp.file("copy-" + std::to_string(mode) + ".zip"));
        itemOptions->setCompressMethod(ZT_COMPRESS_BZIP2, 9, 0);
        itemOptions->setOptionFlags(mode);
        copyAll(reader.get(), itemOptions.get());
        save();
        const std::string copy = cvtest::readFile(archivePath);
        EXPECT_EQ(cvtest::zipEntry(copy, "e.txt").method, ZT_COMPRESS_STORE);
        EXPECT_EQ(cvtest::zipEntry(copy, "e.txt").compressedSize, 0u);
        EXPECT_EQ(peerVerdict(archivePath), "");
    }
}

// Mode 0x1000 passes the decrypted stored bytes through the (new) encryption: without encryption
// they stay as they were, in a rewritable output and through a temporary buffer alike. Folders
// come along as headers only.
TEST_F(ZipWriterReaderTest, ReencryptedCopyWithoutEncryptionKeepsTheStoredBytes) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    makeSources();
    ASSERT_EQ(::mkdir((src + "/sub").c_str(), 0755), 0);
    cvtest::writeFile(src + "/sub/d.txt", "in a folder\n");
    ASSERT_EQ(
        run({"zip", "-q", "-r", tmp.file("tree.zip"), "a.txt", "c.txt", "sub"}, "", src).status, 0);
    const std::string source = cvtest::readFile(tmp.file("tree.zip"));
    itemOptions->setOptionFlags(itemOptions->getOptionFlags() | ZipCreateArchive::kCopyReencrypt);
    for (ZipOutput output : {ZipOutput::File, ZipOutput::Pipe}) {
        SCOPED_TRACE(cvtest::outputName(output));
        ZtPtr<ZipExtractArchive> reader = openReader(tmp.file("tree.zip"));
        open(output, tmp.file(std::string("copy-") + cvtest::outputName(output) + ".zip"));
        copyAll(reader.get(), itemOptions.get());
        save();
        const std::string copy = cvtest::readFile(archivePath);
        expectEntriesIdentical(source, copy, {"a.txt", "c.txt", "sub/d.txt"});
        EXPECT_NE(pythonNames(archivePath).find("sub/\n"), std::string::npos);
        EXPECT_EQ(peerVerdict(archivePath), "");
    }
}

// The copy's item carries its source's offset until its header is written: an undo must cut the
// output back to where the copy began, not there.
TEST_F(ZipWriterReaderTest, FailedCopyIsCutAtItsOwnStart) {
    REQUIRE_PEER("zip");
    makeSources();
    open(ZipOutput::File, tmp.file("reference.zip"));
    addData(L"first", "first");
    addData(L"last", "last");
    save();
    const std::string expected = cvtest::readFile(tmp.file("reference.zip"));

    // A source whose large entry loses the end of its data after the directory was read.
    cvtest::writeFile(src + "/big.bin", cvtest::randomString(3 << 20, 9));
    ASSERT_EQ(
        run({"zip", "-q", "-0", tmp.file("big.zip"), "a.txt", "big.bin", "c.txt"}, "", src).status,
        0);
    ZtPtr<ZipExtractArchive> reader = openReader(tmp.file("big.zip"));
    ZtArchiveItem* c = reader->findItem(L"big.bin", ZT_QUERY_FILES);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(
        ::truncate(tmp.file("big.zip").c_str(), static_cast<off_t>(c->getStreamOffset(0) + 100)),
        0);
    open(ZipOutput::File);
    addData(L"first", "first");
    EXPECT_NE(cvtest::errorCode([&] {
                  writer->addExistingItem(context.get(), reader.get(), c, nullptr, nullptr,
                                          itemOptions.get());
              }),
              0u);
    addData(L"last", "last");
    save();
    EXPECT_TRUE(cvtest::readFile(archivePath) == expected);
}

class ZipRoundTripTest : public ZipWriterReaderTest,
                         public ::testing::WithParamInterface<ZT_COMPRESS_METHOD> {};

// What the writer writes, the reader reads back, with a plain directory (method 0) or one
// compressed with the method given.
TEST_P(ZipRoundTripTest, DirectoryAndEntriesReadBack) {
    if (GetParam() != ZT_COMPRESS_STORE) {
        ztGetInterface<ZtArchiveOptionsCD>(archiveOptions.get(), ZT_IID_ARCHIVE_OPTIONS_CD)
            ->setCompressMethodID(GetParam(), 9, 0);
    }
    open(ZipOutput::File);
    std::vector<std::pair<std::wstring, std::string>> entries;
    for (int i = 0; i < 40; ++i) {
        std::string data = cvtest::randomString(static_cast<size_t>(i * 97), i) +
                           std::string(static_cast<size_t>(i * 300), 'z');
        entries.emplace_back(L"dir" + std::to_wstring(i % 4) + L"/entry" + std::to_wstring(i),
                             data);
        addData(entries.back().first, data);
    }
    save();
    ZtPtr<ZipExtractArchive> reader = openReader(archivePath);
    EXPECT_EQ(reader->getCentralDirEnd().getCompressMethodID(), GetParam());
    EXPECT_EQ(reader->itemCount(ZT_QUERY_FILES, true), entries.size());
    for (const auto& [name, data] : entries) {
        EXPECT_TRUE(readBack(reader.get(), name.c_str()) == data);
    }
}

INSTANTIATE_TEST_SUITE_P(Directories, ZipRoundTripTest,
                         ::testing::Values(ZT_COMPRESS_STORE, ZT_COMPRESS_DEFLATE,
                                           ZT_COMPRESS_BZIP2),
                         [](const auto& info) { return std::to_string(info.param); });

// A copy of an entry with an alternate stream whose data is cut off: the stream is undone, its
// entry stays, and the archive goes on.
TEST_F(ZipWriterReaderTest, FailedAlternateStreamCopyIsUndone) {
    open(ZipOutput::File, tmp.file("streams.zip"));
    ZtArchiveItem* main = addData(L"main", "main data");
    ZtPtr<ZtStream> fork = cvtest::StringStream::create(std::string(40000, 'r'));
    writer->addItemAltStream(context.get(), main, L"rsrc", ZT_ALT_STREAM_RESOURCE_FORK, fork.get(),
                             itemOptions.get(), 0);
    save();
    ZtPtr<ZipExtractArchive> reader = openReader(tmp.file("streams.zip"));
    ZtArchiveItem* source = reader->findItem(L"main", ZT_QUERY_FILES);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(source->getFlags() & ZT_ITEM_HAS_ALT_STREAMS, 0u);
    ZipArchiveItem* stream = ZipArchiveItem::from(source)->nextAltStream();
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(::truncate(tmp.file("streams.zip").c_str(),
                         static_cast<off_t>(stream->getStreamOffset(0) + 50)),
              0);

    open(ZipOutput::File);
    EXPECT_NE(cvtest::errorCode([&] {
                  writer->addExistingItem(context.get(), reader.get(), source, nullptr, nullptr,
                                          itemOptions.get());
              }),
              0u);
    ZtArchiveItem* copied = writer->findItem(L"main", ZT_QUERY_FILES);
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->getFlags() & ZT_ITEM_HAS_ALT_STREAMS, 0u);
    addData(L"after", "after");
    save();
    ZtPtr<ZipExtractArchive> back = openReader(archivePath);
    EXPECT_TRUE(readBack(back.get(), L"main") == "main data");
    EXPECT_TRUE(readBack(back.get(), L"after") == "after");
}

TEST_F(ZipWriterReaderTest, SaveHandsBackAReaderOverTheWrittenTree) {
    open(ZipOutput::File);
    addData(L"one", "first entry");
    addData(L"dir/two", std::string(70000, 't'));
    ZtPtr<ZtExtractArchive> reader = writer->save(context.get());
    ASSERT_TRUE(reader);
    ZtArchiveItem* two = reader->findItem(L"dir/two", ZT_QUERY_FILES);
    ASSERT_NE(two, nullptr);
    ZtPtr<ZtStream> data = reader->extractStream(context.get(), two, 0xC);
    std::string out;
    char buffer[8192];
    while (u32 n = data->read(buffer, sizeof buffer)) out.append(buffer, n);
    EXPECT_TRUE(out == std::string(70000, 't'));
}

}  // namespace
