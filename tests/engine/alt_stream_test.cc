// Alternate-stream items: the table of making and parsing names, resource forks (extended
// attributes set with setfattr) added from disk, looking stream items up by name in the tree, and
// copying the stream items of an existing entry.

#include "api/zt_alt_stream.h"
#include "engine/archive_context.h"
#include "engine/create_archive_file.h"
#include "engine/item_options.h"
#include "fs/file_stream.h"
#include "support/fake_session.h"
#include "support/recording_archive_writer.h"
#include "support/scripted_archive_reader.h"
#include "support/test_support.h"

namespace {
namespace alt_stream_test {
namespace {

using cvtest::RecordingArchiveWriter;

// The string lives until the end of the full expression, so its c_str() may go straight into a
// call but must not be kept.
ZtString wide(const std::string& path) { return ZtString(path.c_str(), ZT_ALL, 0); }

// A name is the base, a marker for the kind and the stream name, in which an '@' is doubled: x@y
// of a.txt becomes a.txt@@NTFS@STREAM@x@@y. Kind 1 needs a stream name, kind 2 has none, and kind
// 3 puts rsrc whatever is passed. An empty or null base fails, as do kinds 0 and 4.
TEST(AltStreamNames, MakeTable) {
    struct Case {
        const wchar_t* base;
        u32 kind;
        const wchar_t* stream;
        const wchar_t* expected;  // null: 104
    } cases[] = {
        {L"a.txt", 1, L"x@y", L"a.txt@@NTFS@STREAM@x@@y"},
        {L"a.txt", 1, L"plain", L"a.txt@@NTFS@STREAM@plain"},
        {L"f", 3, nullptr, L"f@@MAC@RESOURCE-FORK@rsrc"},
        {L"f", 3, L"ignored", L"f@@MAC@RESOURCE-FORK@rsrc"},
        {L"f", 2, nullptr, L"f@@NTFS@ACL@"},
        {L"a@b", 2, nullptr, L"a@b@@NTFS@ACL@"},  // the file's own '@' stay single
        {L"a.txt", 1, L"", nullptr},
        {L"a.txt", 1, nullptr, nullptr},
        {L"a.txt", 4, nullptr, nullptr},
        {L"a.txt", 0, nullptr, nullptr},
        {L"", 3, nullptr, nullptr},
        {nullptr, 3, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // Old contents must be replaced, not added to.
        ZtString out(L"previous");
        if (c.expected) {
            EXPECT_STREQ(ztAltStreamMakeName(out, c.base, c.kind, c.stream), c.expected);
        } else {
            EXPECT_EQ(
                cvtest::errorCode([&] { ztAltStreamMakeName(out, c.base, c.kind, c.stream); }),
                ZT_E_BAD_ARGUMENT)
                << c.kind;
        }
    }
    // A kind-1 name without a stream name fails with the base and marker already written.
    ZtString out;
    cvtest::errorCode([&] { ztAltStreamMakeName(out, L"a.txt", 1, L""); });
    // The output is therefore not a usable name after a failure; callers have to go by the
    // exception.
    EXPECT_STREQ(out.c_str(), L"a.txt@@NTFS@STREAM@");
}

// The parser looks for the first "@@" that opens a marker, whatever the letter case, and halves
// the doubled '@' in what follows. Trace of a@@x@@NTFS@ACL@: the pair at index 1 is no marker, so
// the search resumes at index 4, right on the next pair. In a@@@NTFS@ACL@ the first pair is also
// at 1, and resuming at 4 skips the marker that starts at 2.
TEST(AltStreamNames, ParseTable) {
    struct Case {
        const wchar_t* name;
        bool parsed;
        const wchar_t* base;
        u32 kind;
        const wchar_t* stream;
    } cases[] = {
        {L"a.txt@@NTFS@STREAM@x@@y", true, L"a.txt", 1, L"x@y"},
        {L"f@@MAC@RESOURCE-FORK@rsrc", true, L"f", 3, L"rsrc"},
        {L"f@@mac@resource-fork@rsrc", true, L"f", 3, L"rsrc"},  // letter case ignored
        {L"a@b@@NTFS@ACL@", true, L"a@b", 2, L""},
        {L"@@NTFS@ACL@", true, L"", 2, L""},
        // The first marker decides; the rest is the stream name.
        {L"a@@NTFS@ACL@b@@MAC@RESOURCE-FORK@rsrc", true, L"a", 2, L"b@MAC@RESOURCE-FORK@rsrc"},
        {L"x@@other", false, nullptr, 0, nullptr},
        {L"x@y@z", false, nullptr, 0, nullptr},
        {L"plain.txt", false, nullptr, 0, nullptr},
        {L"", false, nullptr, 0, nullptr},
        {L"x@@NTFS@STREA", false, nullptr, 0, nullptr},  // a marker cut short
        // After an "@@" that is no marker the search goes on three characters later, so a marker
        // whose pair starts at the pair's second '@' is not seen.
        {L"a@@@NTFS@ACL@", false, nullptr, 0, nullptr},
        {L"a@@x@@NTFS@ACL@", true, L"a@@x", 2, L""},
    };
    for (const Case& c : cases) {
        // The outputs start with recognisable values because a name that does not parse must leave
        // all three as they were. A caller can so set its defaults beforehand.
        ZtString base(L"untouched");
        ZtString stream(L"untouched");
        u32 kind = 99;
        EXPECT_EQ(ztAltStreamParseName(c.name, base, kind, stream), c.parsed)
            << ZtString(c.name).toUtf8();
        if (c.parsed) {
            EXPECT_STREQ(base.c_str(), c.base);
            EXPECT_EQ(kind, c.kind);
            EXPECT_STREQ(stream.c_str(), c.stream);
        } else {
            EXPECT_STREQ(base.c_str(), L"untouched");
            EXPECT_STREQ(stream.c_str(), L"untouched");
            EXPECT_EQ(kind, 99u);
        }
    }
    ZtString a, b;
    u32 k;
    // A null name is a caller's error and throws, unlike the empty name above, which is simply not
    // parsed.
    EXPECT_EQ(cvtest::errorCode([&] { ztAltStreamParseName(nullptr, a, k, b); }),
              ZT_E_BAD_ARGUMENT);
}

TEST(AltStreamNames, MadeNamesParseBack) {
    struct Case {
        u32 kind;
        const wchar_t* stream;
        // What parsing gives back, which differs from the input where the maker needs no stream
        // name: kind 2 yields an empty name, kind 3 yields rsrc.
        const wchar_t* parsedStream;
    } cases[] = {
        {1, L"x@y", L"x@y"}, {1, L"@@@", L"@@@"}, {2, nullptr, L""}, {3, nullptr, L"rsrc"}};
    // The stream @@@ is the hard case: it is written as six '@' straight after the '@' that ends
    // the marker, so seven stand in a row. The parser must take the marker first and halve the
    // rest to get three again.
    for (const Case& c : cases) {
        ZtString name;
        ztAltStreamMakeName(name, L"dir/file.txt", c.kind, c.stream);
        ZtString base, stream;
        u32 kind = 0;
        ASSERT_TRUE(ztAltStreamParseName(name.c_str(), base, kind, stream));
        EXPECT_STREQ(base.c_str(), L"dir/file.txt");
        EXPECT_EQ(kind, c.kind);
        EXPECT_STREQ(stream.c_str(), c.parsedStream);
    }
}

// Gives each test a temporary folder, a context and a writer that records the items and streams it
// is handed, so results can be read back without parsing an archive.
class AltStreamFileTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        out = FileStream::create(wide(tmp.file("out.rec")).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                 ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        writer = RecordingArchiveWriter::create(session.get(), out.get());
    }
    // Sets the resource fork with the peer tool; false when the file system refuses user
    // attributes.
    bool setFork(const std::string& path, const std::string& hexValue) {
        // The 0x prefix makes setfattr read the value as hex digits, so a fork may hold any byte,
        // zero included.
        auto r = cvtest::run(
            {"setfattr", "-n", "user.com.apple.ResourceFork", "-v", "0x" + hexValue, path});
        return r.status == 0;
    }
    // Adds an item that has a name and no data, as a parent for streams. The tests use the
    // returned pointer without releasing it.
    ZtArchiveItem* addPlain(const std::string& name) {
        ZtStat stat(wide(name).c_str(), ZtStat::USE_NAME);
        return writer->addItem(context.get(), stat, nullptr, nullptr, nullptr);
    }

    // The order of these members matters: the context is made from the session while the fixture
    // is constructed. Destruction runs the other way, so the writer goes before the stream and
    // session it was given.
    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<ZtStream> out;
    ZtPtr<RecordingArchiveWriter> writer;
};

TEST_F(AltStreamFileTest, ResourceForksSetWithSetfattrComeBack) {
    REQUIRE_PEER("setfattr");
    std::string fork = cvtest::randomString(3000, 11);
    cvtest::writeFile(tmp.file("f"), "data fork");
    if (!setFork(tmp.file("f"), cvtest::toHex(fork)))
        GTEST_SKIP() << "no user extended attributes on this file system";

    ZtArchiveItem* item = addPlain("f");
    EXPECT_TRUE(ztAltStreamAddFile(context.get(), writer.get(), item, wide(tmp.file("f")).c_str(),
                                   nullptr, nullptr, nullptr));
    ASSERT_EQ(writer->items().size(), 1u);
    ASSERT_EQ(writer->items()[0].streams.size(), 1u);
    EXPECT_EQ(writer->items()[0].streams[0].name, L"rsrc");
    EXPECT_EQ(writer->items()[0].streams[0].kind, 3u);
    EXPECT_EQ(writer->items()[0].streams[0].data, fork);

    // The stream item is found by its in-archive name, only when streams are asked for.
    EXPECT_NE(item->getFlags() & ZT_ITEM_HAS_ALT_STREAMS, 0u);
    ZtArchiveItem* stream =
        writer->findItem(L"f@@MAC@RESOURCE-FORK@rsrc", ZT_QUERY_ALL | ZT_QUERY_ALT_STREAMS);
    ASSERT_NE(stream, nullptr);
    EXPECT_NE(stream->getFlags() & ZT_ITEM_ALT_STREAM, 0u);
    // Without ZT_QUERY_ALT_STREAMS the same name finds nothing, so code that does not know about
    // streams does not come across such an item by this lookup.
    EXPECT_EQ(writer->findItem(L"f@@MAC@RESOURCE-FORK@rsrc", ZT_QUERY_ALL), nullptr);
    EXPECT_EQ(writer->findItem(L"f@@NTFS@STREAM@other", ZT_QUERY_ALL | ZT_QUERY_ALT_STREAMS),
              nullptr);
    EXPECT_EQ(writer->findItem(L"f", ZT_QUERY_ALL | ZT_QUERY_ALT_STREAMS), item);

    // Adding a folder tree with flag 0x20 takes every file's fork along.
    ZtPtr<CreateArchiveFile> front = CreateArchiveFile::create(writer.get());
    cvtest::writeFile(tmp.file("g"), "other");
    ASSERT_TRUE(setFork(tmp.file("g"), "00ff00ff"));
    ASSERT_NE(front->addFile(context.get(), wide(tmp.file("g")).c_str(), nullptr, nullptr, nullptr,
                             nullptr, ZT_ADD_FILE_ALT_STREAMS),
              nullptr);
    ASSERT_EQ(writer->items().back().streams.size(), 1u);
    EXPECT_EQ(cvtest::toHex(writer->items().back().streams[0].data), "00ff00ff");
}

TEST_F(AltStreamFileTest, NothingIsAddedWithoutAForkOrAStreamWriter) {
    REQUIRE_PEER("setfattr");
    cvtest::writeFile(tmp.file("plain"), "no fork");
    cvtest::writeFile(tmp.file("emptyfork"), "empty fork");
    // An attribute with an empty value counts as no fork. Whether it could be set is remembered,
    // so that a file system without user attributes loses just the checks that need them and the
    // others still run.
    bool attributes = setFork(tmp.file("emptyfork"), "");
    ZtArchiveItem* plain = addPlain("plain");
    EXPECT_FALSE(ztAltStreamAddFile(context.get(), writer.get(), plain,
                                    wide(tmp.file("plain")).c_str(), nullptr, nullptr, nullptr));
    if (attributes) {
        ZtArchiveItem* empty = addPlain("emptyfork");
        EXPECT_FALSE(ztAltStreamAddFile(context.get(), writer.get(), empty,
                                        wide(tmp.file("emptyfork")).c_str(), nullptr, nullptr,
                                        nullptr));
    }
    // A path that does not exist gives false and no exception, the same as a file without a fork.
    EXPECT_FALSE(ztAltStreamAddFile(context.get(), writer.get(), plain,
                                    wide(tmp.file("missing")).c_str(), nullptr, nullptr, nullptr));
    // A null writer is accepted here and means that nothing is added, while ztAltStreamAddExisting
    // below throws for one.
    EXPECT_FALSE(ztAltStreamAddFile(context.get(), nullptr, plain, wide(tmp.file("plain")).c_str(),
                                    nullptr, nullptr, nullptr));
    // A writer that stores no streams.
    cvtest::writeFile(tmp.file("f"), "x");
    if (setFork(tmp.file("f"), "0102")) {
        writer->setAltStreams(false);
        EXPECT_FALSE(ztAltStreamAddFile(context.get(), writer.get(), plain,
                                        wide(tmp.file("f")).c_str(), nullptr, nullptr, nullptr));
    }
    // A false result could still hide a stream added halfway, so the recorded items are checked as
    // well.
    for (const auto& item : writer->items()) EXPECT_TRUE(item.streams.empty());
}

TEST_F(AltStreamFileTest, ExistingStreamItemsAreCopiedInOrder) {
    // The source: a reader's entry with two stream items, named as the archive names them.
    cvtest::ScriptedEntry file = cvtest::scriptedFile(L"src.txt", "data");
    file.streams.push_back(cvtest::scriptedFile(L"src.txt@@NTFS@STREAM@one@@x", "1"));
    file.streams.push_back(cvtest::scriptedFile(L"src.txt@@MAC@RESOURCE-FORK@rsrc", "2"));
    ZtPtr<cvtest::ScriptedArchiveReader> reader =
        cvtest::ScriptedArchiveReader::create({file, cvtest::scriptedFile(L"bare.txt", "")});
    ZtArchiveItem* source = reader->item(L"src.txt");
    ASSERT_NE(source, nullptr);
    // The tree finds a stream item by its in-archive name when streams are asked for.
    ZtArchiveItem* found =
        reader->findItem(L"src.txt@@MAC@RESOURCE-FORK@rsrc", ZT_QUERY_ALL | ZT_QUERY_ALT_STREAMS);
    ASSERT_NE(found, nullptr);
    EXPECT_NE(found->getFlags() & ZT_ITEM_ALT_STREAM, 0u);
    EXPECT_EQ(reader->findItem(L"src.txt@@MAC@RESOURCE-FORK@rsrc", ZT_QUERY_ALL), nullptr);

    ZtStat stat(L"copy.txt", ZtStat::USE_NAME);
    ZtArchiveItem* copy = writer->addItem(context.get(), stat, nullptr, nullptr, nullptr);
    // The result is the number of streams copied. Each in-archive name is parsed into kind and
    // stream name, and its base src.txt is dropped: src.txt@@NTFS@STREAM@one@@x reaches copy.txt
    // as kind 1 with the name one@x.
    EXPECT_EQ(
        ztAltStreamAddExisting(context.get(), writer.get(), copy, reader.get(), source, nullptr),
        2u);
    ASSERT_EQ(writer->items()[0].streams.size(), 2u);
    EXPECT_EQ(writer->items()[0].streams[0].name, L"one@x");
    EXPECT_EQ(writer->items()[0].streams[0].kind, 1u);
    EXPECT_EQ(writer->items()[0].streams[1].name, L"rsrc");
    EXPECT_EQ(writer->items()[0].streams[1].kind, 3u);

    // An entry without streams, or a writer without the stream face: nothing.
    EXPECT_EQ(ztAltStreamAddExisting(context.get(), writer.get(), copy, reader.get(),
                                     reader->item(L"bare.txt"), nullptr),
              0u);
    writer->setAltStreams(false);
    EXPECT_EQ(
        ztAltStreamAddExisting(context.get(), writer.get(), copy, reader.get(), source, nullptr),
        0u);
    // One argument is null in each round and the other three are good, so a missing check shows up
    // by its number. The last argument stays null all through the test, which is allowed.
    for (int missing = 0; missing < 4; ++missing) {
        EXPECT_EQ(cvtest::errorCode([&] {
                      ztAltStreamAddExisting(context.get(), missing == 0 ? nullptr : writer.get(),
                                             missing == 1 ? nullptr : copy,
                                             missing == 2 ? nullptr : reader.get(),
                                             missing == 3 ? nullptr : source, nullptr);
                  }),
                  ZT_E_BAD_ARGUMENT)
            << missing;
    }
}

}  // namespace

}  // namespace alt_stream_test
}  // namespace
