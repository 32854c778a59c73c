// Data links: the byte records of file and named-archive links (golden bytes, sizes, every way a
// record can be cut or lie), what each link answers, and how processLink turns a failing copy into
// a result or lets a failure that ends the save through.

#include "api/zt_data_link.h"
#include "archive/data_link_archive.h"
#include "archive/data_link_file.h"
#include "archive/data_link_moniker.h"
#include "engine/archive_context.h"
#include "engine/extract_archive_file.h"
#include "fs/file_stream.h"
#include "streams/memory_stream.h"
#include "support/fake_session.h"
#include "support/recording_archive_writer.h"
#include "support/scripted_archive_reader.h"
#include "support/session_services_stand_in.h"
#include "support/test_support.h"

namespace {

using cvtest::errorCode;
using cvtest::toHex;

// Calls ztSaveDataLink twice: with no buffer and size 0 it returns the bytes needed, then it fills
// a string of that size. A link without a record reports 0, which skips the second call and gives
// an empty string.
std::string saved(ZtDataLink* link) {
    u32 size = ztSaveDataLink(link, nullptr, 0);
    std::string bytes(size, '\0');
    if (size) {
        EXPECT_EQ(ztSaveDataLink(link, bytes.data(), size), size);
    }
    return bytes;
}

// The record string of `text` (ASCII): u16 byte length, then UTF-16LE units.
std::string recordString(const std::string& text) {
    std::string out;
    out.push_back(static_cast<char>((text.size() * 2) & 0xFF));
    out.push_back(static_cast<char>((text.size() * 2) >> 8));
    for (char c : text) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// The path has 8 characters, so its length field is 16 (10 00) and the record takes 1 + 2 + 16 =
// 19 bytes.
TEST(DataLinkRecordTest, FileLinkRecordIsTypeLengthAndText) {
    ZtPtr<ZtDataLink> link = ztCreateDataLinkFile(L"/a/b.txt");
    std::string bytes = saved(link.get());
    EXPECT_EQ(bytes.size(), 19u);
    EXPECT_EQ(toHex(bytes), toHex(std::string("\x01", 1) + recordString("/a/b.txt")));
    EXPECT_EQ(toHex(bytes.substr(0, 3)), "011000");
    EXPECT_EQ(link->getType(), ZT_DATA_LINK_FILE);
    ZtString name;
    link->getName(name);
    EXPECT_EQ(name, L"/a/b.txt");
}

TEST(DataLinkRecordTest, EmptyFileLinkIsThreeBytes) {
    // An empty path still writes its length field, so the record is the type byte 01 followed by a
    // zero length.
    EXPECT_EQ(toHex(saved(ztCreateDataLinkFile(L"").get())), "010000");
}

// A null entry name is stored as an empty second string, two zero bytes, which gives 1 + 12 + 2 =
// 15 bytes. The display name keeps the "@" even when nothing follows it.
TEST(DataLinkRecordTest, MonikerRecordIsTypeAndTwoStrings) {
    ZtPtr<ZtDataLink> link = ztCreateDataLinkMoniker(L"x.zip", nullptr);
    std::string bytes = saved(link.get());
    EXPECT_EQ(bytes.size(), 15u);
    EXPECT_EQ(toHex(bytes),
              toHex(std::string("\x02", 1) + recordString("x.zip") + std::string("\x00\x00", 2)));
    EXPECT_EQ(toHex(bytes.substr(0, 3)), "020a00");
    ZtString name;
    link->getName(name);
    EXPECT_EQ(name, L"x.zip@");

    ZtPtr<ZtDataLink> both = ztCreateDataLinkMoniker(L"a.zip", L"d/e.txt");
    EXPECT_EQ(toHex(saved(both.get())),
              toHex(std::string("\x02", 1) + recordString("a.zip") + recordString("d/e.txt")));
    both->getName(name);
    EXPECT_EQ(name, L"a.zip@d/e.txt");
}

TEST(DataLinkRecordTest, RecordsLoadBackIntoEqualLinks) {
    // The names cover a character that needs two UTF-16 units (U+1F600), a space, non-Latin text
    // and two empty strings. A length counted in characters instead of units would break the first
    // one.
    for (ZtPtr<ZtDataLink> link : {ztCreateDataLinkFile(L"/tmp/\u00e9t\u00e9 \U0001F600.txt"),
                                   ztCreateDataLinkMoniker(L"/srv/a b.zip", L"dir/\u4e2d.txt"),
                                   ztCreateDataLinkMoniker(L"", L"")}) {
        std::string bytes = saved(link.get());
        ZtPtr<ZtDataLink> back;
        // The load returns the number of bytes it consumed, which here must be the whole record.
        // Saving the loaded link again must then give identical bytes, a stricter check than
        // comparing names.
        EXPECT_EQ(ztLoadDataLink(back, bytes.data(), static_cast<u32>(bytes.size())), bytes.size());
        ASSERT_TRUE(back);
        EXPECT_EQ(back->getType(), link->getType());
        ZtString a, b;
        link->getName(a);
        back->getName(b);
        EXPECT_EQ(a, b);
        EXPECT_EQ(toHex(saved(back.get())), toHex(bytes));
    }
}

TEST(DataLinkRecordTest, LoadedFileLinkHasFlagsZero) {
    // The flags have no place in the record, which holds just the type and the path. A link made
    // with 0x45 therefore comes back with 0, and code that needs the flags must set them again
    // after loading.
    ZtPtr<DataLinkFile> link = DataLinkFile::create(L"/x", 0x45);
    std::string bytes = saved(link.get());
    ZtPtr<ZtDataLink> back;
    ztLoadDataLink(back, bytes.data(), static_cast<u32>(bytes.size()));
    auto* file = ztGetInterface<DataLinkFile>(back.get(), ZT_CID_DATA_LINK_FILE);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->getFlags(), 0u);
}

TEST(DataLinkRecordTest, BadRecordsFailWithTheirCodesAndLeaveNoLink) {
    const std::string file = std::string("\x01", 1) + recordString("/a/b.txt");
    const std::string moniker = std::string("\x02", 1) + recordString("x.zip") + recordString("e");
    struct Case {
        std::string name;
        std::string record;
        u32 code;
    };
    // The strings are given explicit lengths because a zero byte would otherwise end the literal.
    // Apart from their type byte, the two records with code 100 are valid empty file records, so
    // the type alone must refuse them. The moniker record is 1 + 12 + 4 = 17 bytes: cutting at 13
    // drops the second length, at 14 splits it, and at 16 splits the last character.
    std::vector<Case> cases = {
        {"unknown type 3", std::string("\x03\x00\x00", 3), 100},
        {"unknown type 0 (archive links have no record)", std::string("\x00\x00\x00", 3), 100},
        {"file length beyond the record", std::string("\x01\x20\x00", 3) + "ab", 104},
        {"file length field cut", std::string("\x01\x02", 2), 104},
        {"file type byte alone", std::string("\x01", 1), 104},
        {"moniker cut after the archive name", moniker.substr(0, 1 + 12), 104},
        {"moniker second length cut", moniker.substr(0, 1 + 12 + 1), 104},
        {"moniker entry name cut", moniker.substr(0, moniker.size() - 1), 104},
    };
    // Adds the cuts at 3, 5, 7 and so on up to 17 of the 19 bytes. These leave the length field
    // intact and end between two characters, so the promised 16 bytes are missing without any half
    // character to give it away. Cuts at 1 and 2 are in the table above; for them cut - 3 wraps
    // around, and the cut >= 3 test leaves them out.
    for (size_t cut = 1; cut < file.size(); ++cut) {
        if ((cut - 3) % 2 == 0 && cut >= 3 && cut < file.size()) {
            cases.push_back({"file cut at " + std::to_string(cut), file.substr(0, cut), 104});
        }
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The link starts out set so that the check after the load means something: a failed load
        // must clear the caller's pointer, not leave the previous link in it.
        ZtPtr<ZtDataLink> link = ztCreateDataLinkFile(L"previous");
        EXPECT_EQ(errorCode([&] {
                      ztLoadDataLink(link, c.record.data(), static_cast<u32>(c.record.size()));
                  }),
                  c.code);
        EXPECT_FALSE(link);
    }
    ZtPtr<ZtDataLink> link;
    // Missing input, whether a null pointer or a size of 0, has its own code 102, apart from the
    // 104 of a record that is present but cut.
    EXPECT_EQ(errorCode([&] { ztLoadDataLink(link, nullptr, 3); }), 102u);
    EXPECT_EQ(errorCode([&] { ztLoadDataLink(link, file.data(), 0); }), 102u);
}

TEST(DataLinkRecordTest, RecordOfTheOtherKindIsRefusedAndChangesNothing) {
    // Calls load on an existing link directly. ztLoadDataLink picks the kind from the type byte,
    // while a link's own load must refuse a type byte that is not its kind.
    ZtPtr<DataLinkMoniker> moniker = DataLinkMoniker::create(L"kept.zip", L"kept");
    const std::string file = std::string("\x01", 1) + recordString("/a");
    EXPECT_EQ(errorCode([&] { moniker->load(file.data(), static_cast<u32>(file.size()), 0); }),
              104u);
    // A record that fails half-way through the second name leaves both names as they were.
    const std::string cut = std::string("\x02", 1) + recordString("new.zip") + "\x08";
    // The record ends after one byte of the second length, when "new.zip" has already been
    // readable in full. Both names must be parsed before either is stored, or the link would end
    // up with the new archive name and the old entry name.
    EXPECT_EQ(errorCode([&] { moniker->load(cut.data(), static_cast<u32>(cut.size()), 0); }), 104u);
    EXPECT_EQ(moniker->getArchiveFileName(), L"kept.zip");
    EXPECT_EQ(moniker->getEntryName(), L"kept");

    ZtPtr<DataLinkFile> link = DataLinkFile::create(L"kept", 0);
    const std::string record = std::string("\x02", 1) + recordString("x") + recordString("y");
    EXPECT_EQ(errorCode([&] { link->load(record.data(), static_cast<u32>(record.size()), 0); }),
              104u);
    EXPECT_EQ(link->getPath(), L"kept");
}

// The record of "abc" takes 1 + 2 + 6 = 9 bytes. A buffer of 8 is one byte short and gives 104,
// while a buffer with size 0 is a bad argument and gives 102. The size query needs both a null
// buffer and size 0. With room to spare, the return value is the bytes written, not the buffer
// size.
TEST(DataLinkRecordTest, SaveChecksItsBuffer) {
    ZtPtr<ZtDataLink> link = ztCreateDataLinkFile(L"abc");
    u8 buffer[16];
    EXPECT_EQ(errorCode([&] { ztSaveDataLink(link.get(), buffer, 8); }), 104u);
    EXPECT_EQ(errorCode([&] { ztSaveDataLink(link.get(), buffer, 0); }), 102u);
    EXPECT_EQ(errorCode([&] { ztSaveDataLink(nullptr, buffer, 16); }), 102u);
    EXPECT_EQ(ztSaveDataLink(link.get(), buffer, 16), 9u);
}

// The archive name is required, but the entry name of a moniker may be null, as the moniker record
// test shows.
TEST(DataLinkRecordTest, FactoriesRefuseNullNames) {
    EXPECT_EQ(errorCode([] { ztCreateDataLinkFile(nullptr); }), 104u);
    EXPECT_EQ(errorCode([] { ztCreateDataLinkMoniker(nullptr, L"x"); }), 104u);
}

// ---- Archive links
// --------------------------------------------------------------------------------

class DataLinkArchiveTest : public ::testing::Test {
protected:
    ZtPtr<cvtest::ScriptedArchiveReader> reader = cvtest::ScriptedArchiveReader::create(
        {cvtest::scriptedFolder(L"d/"), cvtest::scriptedFile(L"d/a.txt", "alpha"),
         cvtest::scriptedFile(L"b.txt", "bravo")});
    ZtPtr<ArchiveContext> context = ArchiveContext::create(cvtest::fakeSession().get());
};

TEST_F(DataLinkArchiveTest, HandsOutTheEntryAndItsData) {
    ZtPtr<DataLinkArchive> link = DataLinkArchive::create(reader.get(), reader->item(L"d/a.txt"));
    EXPECT_EQ(link->getType(), ZT_DATA_LINK_ARCHIVE);
    ZtString name;
    link->getName(name);
    EXPECT_EQ(name, L"d/a.txt");
    // The link hands out the reader's own item through getInterface, so the pointer must be the
    // same one, not a copy.
    EXPECT_EQ(link->getInterface(ZT_IID_ARCHIVE_ITEM), reader->item(L"d/a.txt"));
    // Archive links have no saved form: the size query answers 0 instead of failing, which matches
    // the load refusing type 0 with code 100.
    EXPECT_EQ(ztSaveDataLink(link.get(), nullptr, 0), 0u);
    ZtPtr<ZtStream> data = link->getStream(context.get(), 0);
    ASSERT_TRUE(data);
    char buffer[16] = {};
    EXPECT_EQ(data->read(buffer, sizeof buffer), 5u);
    EXPECT_EQ(std::string(buffer, 5), "alpha");
}

// The folder is scripted as "d/" but looked up as "d", and the link must hold a different item
// from the one passed in. Callers therefore can't compare getEntry() with the pointer they gave to
// create.
TEST_F(DataLinkArchiveTest, FolderEntriesStandForTheirRealItem) {
    ZtArchiveItem* folder = reader->item(L"d");
    ASSERT_NE(folder, nullptr);
    ZtPtr<DataLinkArchive> link = DataLinkArchive::create(reader.get(), folder);
    EXPECT_NE(link->getEntry(), nullptr);
    EXPECT_NE(link->getEntry(), folder);
    EXPECT_EQ(errorCode([&] { DataLinkArchive::create(nullptr, folder); }), 104u);
    EXPECT_EQ(errorCode([&] { DataLinkArchive::create(reader.get(), nullptr); }), 104u);
}

TEST_F(DataLinkArchiveTest, ProcessLinkCopiesAndTurnsFailuresIntoResults) {
    ZtPtr<ZtStream> output = MemoryStream::create(nullptr, 1 << 20);
    ZtPtr<cvtest::RecordingArchiveWriter> writer =
        cvtest::RecordingArchiveWriter::create(cvtest::fakeSession().get(), output.get());
    ZtPtr<DataLinkArchive> link = DataLinkArchive::create(reader.get(), reader->item(L"b.txt"));
    ZtStat stat(L"b.txt", ZtStat::USE_NAME);
    ZtArchiveItem* written = reinterpret_cast<ZtArchiveItem*>(1);
    EXPECT_EQ(link->processLink(context.get(), writer.get(), stat, nullptr, nullptr, &written), 0u);
    EXPECT_NE(written, nullptr);
    EXPECT_NE(writer->find(L"b.txt"), nullptr);

    // A copy failing with an ordinary code is that entry's result; the save goes on.
    writer->failOn(L"b.txt", 1103);
    // The value 1 is just a non-null marker and is not dereferenced. It makes the null check below
    // count, since a failing copy must clear the output pointer itself.
    written = reinterpret_cast<ZtArchiveItem*>(1);
    EXPECT_EQ(link->processLink(context.get(), writer.get(), stat, nullptr, nullptr, &written),
              1103u);
    EXPECT_EQ(written, nullptr);
    // Codes that end a whole save pass through.
    for (u32 code : {4u, 202u, 310u, 315u, 318u, 323u, 1120u}) {
        writer->failOn(L"b.txt", code);
        // The lambda drops the return value, so the code can reach errorCode only as an exception.
        // A processLink that returned one of these codes, as it does with 1103, would fail here.
        EXPECT_EQ(errorCode([&] {
                      link->processLink(context.get(), writer.get(), stat, nullptr, nullptr,
                                        &written);
                  }),
                  code);
    }
}

// ---- Named-archive links ----------------------------------------------------------------------

ZtPtr<cvtest::ScriptedArchiveReader> g_named;

// Answers for a single archive name and returns null for others, which a moniker link reports as
// code 302. Each open wraps the same shared reader in a new ExtractArchiveFile, so what the link
// does stays visible after that wrapper is gone.
ZtPtr<ZtExtractArchiveFile> openNamed(ZtSession*, ZtArchiveContext*, const wchar_t* name,
                                      ZT_ARCHIVE_TYPE, ZtArchiveOptions*) {
    if (ZtString(name) != L"/data/named.tar" || !g_named) return nullptr;
    return ZtPtr<ZtExtractArchiveFile>(ExtractArchiveFile::create(g_named.get()));
}

class DataLinkMonikerTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_named = cvtest::ScriptedArchiveReader::create({cvtest::scriptedFolder(L"a/"),
                                                         cvtest::scriptedFile(L"a/x.txt", "xray"),
                                                         cvtest::scriptedFile(L"z.txt", "zulu")});
    }
    void TearDown() override { g_named.reset(); }
    // The order of these members matters: installed keeps the session using the opener's address,
    // so both must be built before it and destroyed after it. They are set up before SetUp runs,
    // which is fine because the opener reads g_named only when an archive is opened.
    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    cvtest::OpenerServices opener{openNamed};
    cvtest::ScopedSessionServices installed{session.get(), &opener};
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());

    // Reads once, up to 64 bytes, and trims the string to what arrived, which is enough for the
    // short scripted entries. Passing a temporary stream's pointer works because the temporary
    // lives until the end of the full expression.
    static std::string read(ZtStream* stream) {
        std::string out(64, '\0');
        out.resize(stream->read(out.data(), 64));
        return out;
    }
};

TEST_F(DataLinkMonikerTest, ReadsTheNamedEntryOrTheFirstOne) {
    ZtPtr<ZtDataLink> named = ztCreateDataLinkMoniker(L"/data/named.tar", L"a/x.txt");
    EXPECT_EQ(read(named->getStream(context.get(), 0).get()), "xray");
    // No entry name: the archive's first entry, folders first (the folder has no data).
    ZtPtr<ZtDataLink> first = ztCreateDataLinkMoniker(L"/data/named.tar", nullptr);
    // The returned stream is ignored because a folder has no data. The proof is in the reader's
    // log, whose last read must be "a/", and the assertion before it keeps back() from being
    // called on an empty list.
    first->getStream(context.get(), 0);
    ASSERT_FALSE(g_named->reads().empty());
    EXPECT_EQ(ZtString(g_named->reads().back().c_str()), L"a/");
}

TEST_F(DataLinkMonikerTest, MissingArchiveOrEntryAreReported) {
    ZtPtr<ZtDataLink> noArchive = ztCreateDataLinkMoniker(L"/data/gone.tar", L"a/x.txt");
    // Caught by hand instead of through errorCode because the details matter too: a missing
    // archive carries its file name, and a missing entry carries the entry name as its message.
    try {
        noArchive->getStream(context.get(), 0);
        ADD_FAILURE() << "no exception";
    } catch (const ZtFileException& e) {
        EXPECT_EQ(e.code, 302u);
        EXPECT_EQ(e.getFileName(), L"/data/gone.tar");
    }
    ZtPtr<ZtDataLink> noEntry = ztCreateDataLinkMoniker(L"/data/named.tar", L"nope");
    try {
        noEntry->getStream(context.get(), 0);
        ADD_FAILURE() << "no exception";
    } catch (const ZtException& e) {
        EXPECT_EQ(e.code, 1007u);
        EXPECT_EQ(e.message, L"nope");
    }
    // A null context is refused with 104 before the missing entry could give 1007. File links
    // differ: their test passes a null context and still gets a stream.
    EXPECT_EQ(errorCode([&] { noEntry->getStream(nullptr, 0); }), 104u);

    ZtPtr<ZtStream> output = MemoryStream::create(nullptr, 1 << 20);
    auto writer = cvtest::RecordingArchiveWriter::create(cvtest::fakeSession().get(), output.get());
    ZtStat stat(L"n", ZtStat::USE_NAME);
    ZtArchiveItem* written = nullptr;
    // The same two failures that getStream throws come back here as return values, since neither
    // 302 nor 1007 is among the codes that end a save.
    EXPECT_EQ(noArchive->processLink(context.get(), writer.get(), stat, nullptr, nullptr, &written),
              302u);
    EXPECT_EQ(noEntry->processLink(context.get(), writer.get(), stat, nullptr, nullptr, &written),
              1007u);
    // The lock taken for the copy was given back.
    EXPECT_EQ(g_named->queryLockCount(ZT_EXTRACT_LT_EXTRACT), 0u);
}

// The status decides the name in the output: the data comes from "z.txt", but the writer must
// record it as "renamed.txt".
TEST_F(DataLinkMonikerTest, ProcessLinkCopiesUnderTheGivenStatus) {
    ZtPtr<ZtDataLink> link = ztCreateDataLinkMoniker(L"/data/named.tar", L"z.txt");
    ZtPtr<ZtStream> output = MemoryStream::create(nullptr, 1 << 20);
    auto writer = cvtest::RecordingArchiveWriter::create(cvtest::fakeSession().get(), output.get());
    ZtStat stat(L"renamed.txt", ZtStat::USE_NAME);
    ZtArchiveItem* written = nullptr;
    EXPECT_EQ(link->processLink(context.get(), writer.get(), stat, nullptr, nullptr, &written), 0u);
    EXPECT_NE(written, nullptr);
    EXPECT_NE(writer->find(L"renamed.txt"), nullptr);
    EXPECT_EQ(g_named->queryLockCount(ZT_EXTRACT_LT_EXTRACT), 0u);
    // A null output pointer is a caller's mistake, so 104 is thrown and not returned as the
    // entry's result.
    EXPECT_EQ(errorCode([&] {
                  link->processLink(context.get(), writer.get(), stat, nullptr, nullptr, nullptr);
              }),
              104u);
}

// ---- File links
// ------------------------------------------------------------------------------------

class DataLinkFileTest : public cvtest::TempDirTest {};

TEST_F(DataLinkFileTest, StreamsTheFileAndWritesItThroughTheWriterBase) {
    cvtest::writeFile(tmp.file("f.txt"), "file data");
    ZtString path(tmp.file("f.txt").c_str(), ZT_ALL, 0);
    ZtPtr<DataLinkFile> link = DataLinkFile::create(path.c_str(), 0);
    ZtPtr<ZtStream> data = link->getStream(nullptr, 0);
    char buffer[32] = {};
    EXPECT_EQ(data->read(buffer, sizeof buffer), 9u);

    ZtPtr<ZtStream> output = MemoryStream::create(nullptr, 1 << 20);
    auto writer = cvtest::RecordingArchiveWriter::create(cvtest::fakeSession().get(), output.get());
    ZtStat stat(nullptr, 0xFFFF);
    ASSERT_TRUE(g_pFileSystem->getFileStat(stat, path.c_str(), nullptr));
    // Set after the file's status is read, so the item is filed under "in/f.txt" and not under its
    // path on disk. The data still comes from the path held by the link.
    stat.setName(L"in/f.txt");
    ZtArchiveItem* written = nullptr;
    EXPECT_EQ(link->processLink(nullptr, writer.get(), stat, nullptr, nullptr, &written), 0u);
    const cvtest::RecordedItem* item = writer->find(L"in/f.txt");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->data, "file data");

    // A file that vanished is that entry's result, not the end of the save.
    ZtPtr<DataLinkFile> gone = DataLinkFile::create(L"/nonexistent/cindervox/x", 0);
    stat.setName(L"gone");
    // Only a non-zero result is required here, while the direct getStream call below pins the code
    // to 302. The status still describes f.txt apart from its name, so the failure has to come
    // from opening the missing path.
    EXPECT_NE(gone->processLink(nullptr, writer.get(), stat, nullptr, nullptr, &written), 0u);
    EXPECT_EQ(errorCode([&] { gone->getStream(nullptr, 0); }), 302u);
}

}  // namespace
