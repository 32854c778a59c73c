// The UU and XX writer: the header line it writes (mode and name), the body and end lines, one item
// per archive, an item taken back, and the reader that save hands back.
#include "formats/uu/uu_encode_archive.h"

#include <string>

#include "engine/archive_context.h"
#include "support/fake_session.h"
#include "support/format_fixture.h"
#include "support/format_reader.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {
namespace uu_encode_archive_test {
namespace {

// Feeds small in-memory texts to the UU and XX writer, checks the bytes that land in the output
// file, and decodes them again through the reader that save returns. A stat describes the entry,
// writer binds a new archive to an output file, and add passes it one entry. That order matters:
// an archive without an output refuses entries, and one without an entry refuses to save. The
// header line is also tested alone, with no output at all.
ZtStat fileStat(const wchar_t* name, u32 attributes, u64 size = 0) {
    ZtStat stat;
    stat.setUsageMask(0);
    stat.setName(name);
    stat.setAttributes(attributes);
    stat.setSize(size);
    stat.setModifyDate(ZtDate::fromSeconds(1700000000));
    return stat;
}

class UUEncode : public cvtest::FormatContextTest {
protected:
    ZtPtr<UUEncodeArchive> writer(ZT_ENCODE_TYPE encoding, const std::string& name = "out.uu") {
        return writeInto(UUEncodeArchive::create(encoding), name);
    }

    // The stat's size is taken from the data, so the two agree. The default attributes carry mode
    // 0644 in their upper sixteen bits.
    ZtArchiveItem* add(UUEncodeArchive* w, const wchar_t* name, const std::string& data,
                       u32 attributes = 0x81A40000) {
        ZtStat stat = fileStat(name, attributes, data.size());
        ZtPtr<ZtStream> source = cvtest::bytesStream(data);
        return w->addItem(context.get(), stat, nullptr, source.get(), nullptr);
    }
};

// The mode sits in the upper sixteen bits of the attributes. For 0x89ED0000 that half is 0x89ED;
// its low twelve bits are 0x9ED, octal 4755, so the set-id bit is written too. A value held only
// in the lower half, such as 0x20, counts as no mode and gives 644. A line feed in a name would
// split the header line, so it becomes an underscore, and an empty name becomes "data".
TEST(UUHeader, ModeIsThePermissionBitsAndNameTheLastComponent) {
    struct Case {
        const wchar_t* name;
        u32 attributes;
        const char* line;
    } cases[] = {
        // The file-type bits lie outside the twelve bits taken.
        {L"a.txt", 0x81A40000, "begin 644 a.txt\n"},
        {L"run.sh", 0x81ED0000, "begin 755 run.sh\n"},
        // No permission bits at all: 644.
        {L"none", 0, "begin 644 none\n"},
        {L"dosonly", 0x20, "begin 644 dosonly\n"},
        {L"a/b/c.txt", 0x81A40000, "begin 644 c.txt\n"},
        {L"set\nid", 0x89ED0000, "begin 4755 set_id\n"},
        {L"", 0x81A40000, "begin 644 data\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UUEncodeArchive::headerLine(fileStat(c.name, c.attributes)), c.line);
    }
}

TEST_F(UUEncode, WritesHeaderBodyAndEndLine) {
    ZtPtr<UUEncodeArchive> w = writer(ZT_ENCODE_UU);
    EXPECT_EQ(w->getArchiveType(), ZT_ARCHIVE_UU);
    ZtArchiveItem* item = add(w.get(), L"dir/hello.txt", "hello, uu\n");
    ASSERT_NE(item, nullptr);
    ZtPtr<ZtExtractArchive> reader = w->save(context.get());
    // Header and body lines end with a line feed, the end line with a carriage return too.
    EXPECT_EQ(cvtest::readFile(path), "begin 644 hello.txt\n*:&5L;&\\L('5U\"@``\n`\nend\r\n");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getArchiveType(), ZT_ARCHIVE_UU);
    EXPECT_EQ(cvtest::itemData(reader.get(), context.get()), "hello, uu\n");
    EXPECT_EQ(listener->ends(ZT_PROGRESS_ADD_ITEM), std::vector<std::string>{"E9 - 0"});
}

// An empty file has no data lines, only the line of length zero before the end line. Zero is a
// backquote in UU and '+' in XX.
TEST_F(UUEncode, EmptyFilesAndXXZeroLines) {
    struct Case {
        ZT_ENCODE_TYPE encoding;
        const char* text;
    } cases[] = {
        {ZT_ENCODE_UU, "begin 644 empty\n`\nend\r\n"},
        {ZT_ENCODE_XX, "begin 644 empty\n+\nend\r\n"},
    };
    for (const Case& c : cases) {
        ZtPtr<UUEncodeArchive> w = writer(c.encoding);
        add(w.get(), L"empty", "");
        ZtPtr<ZtExtractArchive> reader = w->save(context.get());
        EXPECT_EQ(cvtest::readFile(path), c.text);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(reader->getArchiveType(),
                  c.encoding == ZT_ENCODE_XX ? ZT_ARCHIVE_XX : ZT_ARCHIVE_UU);
        EXPECT_EQ(cvtest::itemData(reader.get(), context.get()), "");
    }
}

TEST_F(UUEncode, OneItemPerArchive) {
    ZtPtr<UUEncodeArchive> w = writer(ZT_ENCODE_UU);
    add(w.get(), L"first", "first\n");
    // The refusal must leave the first item intact, so the archive is still saved and read back
    // below.
    EXPECT_EQ(cvtest::errorCode([&] { add(w.get(), L"second", "second\n"); }), ZT_E_SINGLE_ITEM);
    ZtPtr<ZtExtractArchive> reader = w->save(context.get());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 1u);
    EXPECT_EQ(cvtest::itemData(reader.get(), context.get()), "first\n");
}

TEST_F(UUEncode, AnItemTakenBackLeavesAnEmptyOutputForTheNext) {
    ZtPtr<UUEncodeArchive> w = writer(ZT_ENCODE_UU);
    ZtStat stat = fileStat(L"dropped", 0x81A40000, 5);
    ZtPtr<ZtStream> data;
    takeBackAnItem(w.get(), stat, data);
    // A fatal assertion inside the helper only returns from the helper, so the test has to stop
    // here itself.
    if (HasFatalFailure()) return;
    // The dropped item's stream is still held in data here and through the save; the next test
    // releases it before adding.
    add(w.get(), L"kept", "kept\n");
    ZtPtr<ZtExtractArchive> reader = w->save(context.get());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(cvtest::itemData(reader.get(), context.get()), "kept\n");
}

// The caller may let go of the item's data stream only after the item was taken back: what the
// encoder still held must not reach the emptied output ahead of the next item.
TEST_F(UUEncode, ADataStreamReleasedAfterTheTakeBackWritesNothing) {
    ZtPtr<UUEncodeArchive> w = writer(ZT_ENCODE_UU);
    ZtStat stat = fileStat(L"dropped", 0x81A40000, 5);
    ZtPtr<ZtStream> data;
    takeBackAnItem(w.get(), stat, data);
    if (HasFatalFailure()) return;
    data.reset();
    EXPECT_EQ(cvtest::readFile(path), "");
    add(w.get(), L"kept", "kept\n");
    ZtPtr<ZtExtractArchive> reader = w->save(context.get());
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(cvtest::itemData(reader.get(), context.get()), "kept\n");
}

TEST_F(UUEncode, SaveWithoutAnItemAndOtherRefusals) {
    ZtPtr<UUEncodeArchive> w = writer(ZT_ENCODE_XX);
    EXPECT_EQ(cvtest::errorCode([&] { w->save(context.get()); }), ZT_E_WRITER_SAVE);
    ZtStat stat = fileStat(L"f", 0);
    // A folder is turned down with a null result, not with an error code like the other refusals
    // here.
    EXPECT_EQ(w->addFolder(context.get(), stat, nullptr, nullptr), nullptr);
    EXPECT_EQ(cvtest::errorCode([&] {
                  w->addExistingItem(context.get(), nullptr, nullptr, nullptr, nullptr, nullptr);
              }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([] { UUEncodeArchive::create(ZT_ENCODE_UU_BASE64); }),
              ZT_E_BAD_ARGUMENT);
    // This archive never went through writer, so it has no output stream to add to. As that also
    // leaves path alone, the last check still looks at the XX writer's file.
    ZtPtr<UUEncodeArchive> unbound = UUEncodeArchive::create(ZT_ENCODE_UU);
    EXPECT_EQ(cvtest::errorCode([&] { add(unbound.get(), L"x", "x"); }), ZT_E_STREAM_CLOSED);
    w->abort(context.get());
    EXPECT_FALSE(cvtest::fileExists(path));
}

// The source is UU and the target XX, so the encoded text can't be carried over as it stands. Name
// and mode come from the source item.
TEST_F(UUEncode, CopiesTheDecodedDataOfAnExistingItem) {
    ZtPtr<UUEncodeArchive> first = writer(ZT_ENCODE_UU, "first.uu");
    add(first.get(), L"data.bin", cvtest::randomString(1000, 3), 0x81ED0000);
    ZtPtr<ZtExtractArchive> source = first->save(context.get());
    ASSERT_NE(source, nullptr);
    ZtPtr<UUEncodeArchive> second = writer(ZT_ENCODE_XX, "second.xx");
    ZtArchiveItem* copied = second->addExistingItem(
        context.get(), source.get(), source->getItem(0, ZT_QUERY_FILES), nullptr, nullptr, nullptr);
    ASSERT_NE(copied, nullptr);
    ZtPtr<ZtExtractArchive> reader = second->save(context.get());
    ASSERT_NE(reader, nullptr);
    // The same arguments must give the same bytes on both calls. Comparing inside EXPECT_TRUE
    // keeps a mismatch from printing the binary data.
    EXPECT_TRUE(cvtest::itemData(reader.get(), context.get()) == cvtest::randomString(1000, 3));
    // The header line takes 19 characters, so the twentieth is the first body line's length: 'h'
    // is 45 in the XX alphabet (38 for 'a', plus 7), a full line.
    EXPECT_EQ(cvtest::readFile(path).substr(0, 20), "begin 755 data.bin\nh");
}

}  // namespace

}  // namespace uu_encode_archive_test
}  // namespace
