/*
 * Tests what an archive reader offers once its items are known: interface lookup, initialising,
 * size totals, extracting one item, walking all of them with a callback, and locks between several
 * extractors. A scripted reader supplies the items from memory, sinks collect what is written, and
 * Walk logs each callback and lets a test answer it. Readers from create come with their items in
 * place, while those made with ztNew must be initialised first and have their directory loaded
 * before an item is looked up. Contexts carry the progress listeners and, under a lock, the stream
 * clone that belongs to one extractor.
 */
#include "engine/extract_archive.h"

#include <gtest/gtest.h>

#include "engine/archive_context.h"
#include "engine/extract_archive_item_stream.h"
#include "streams/memory_stream.h"
#include "support/fake_session.h"
#include "support/recording_listener.h"
#include "support/scripted_archive_reader.h"
#include "support/stub_streams.h"
#include "support/test_support.h"

namespace {

using cvtest::ScriptedArchiveReader;

// Collects what is written.
class SinkStream : public cvtest::StreamStub {
public:
    u32 write(const void* data, u32 length) override {
        bytes.append(static_cast<const char*>(data), length);
        return length;
    }
    // Counted because the tests must tell a target closed by the reader from one left open for its
    // caller.
    void close() override { ++closes; }
    std::string bytes;
    int closes = 0;
};

// A stream whose clone is another stream (or none), for the lock protocol.
class CloneableStream : public cvtest::StreamStub {
public:
    explicit CloneableStream(bool cloneable) : cloneable_(cloneable) {}
    ZtPtr<ZtStream> clone() override {
        // A clone is a new object that can be cloned in turn; without the permission the answer is
        // null, which the locks have to take as a refusal.
        return cloneable_ ? ZtPtr<ZtStream>(ztNew<CloneableStream>(true)) : nullptr;
    }

private:
    bool cloneable_;
};

// A reader whose extractStream may hand out nothing.
class NoDataReader : public ScriptedArchiveReader {
public:
    using ScriptedArchiveReader::ScriptedArchiveReader;
    // Null is a permitted answer here and means that the item has no data, not that the call
    // failed.
    ZtPtr<ZtStream> extractStream(ZtArchiveContext*, ZtArchiveItem*, u32) override {
        return nullptr;
    }
};

// Each call gives a separate context, so two of them can play two extractors in the lock test.
ZtPtr<ArchiveContext> makeContext() { return ArchiveContext::create(cvtest::fakeSession().get()); }

TEST(ExtractArchive, InterfacesOfTheReader) {
    auto reader = ScriptedArchiveReader::create({cvtest::scriptedFile(L"a", "x")});
    ZtExtractArchive* self = reader.get();
    // All of these ids stand for the reader itself and must lead to the same object.
    for (u32 id : {1u, 6u, 20u, 137u}) EXPECT_EQ(reader->getInterface(id), self) << id;
    // From here on the ids lead to objects the reader holds, and the pointer must be the one its
    // getter returns.
    EXPECT_EQ(reader->getInterface(5), reader->getArchiveOptions());
    EXPECT_EQ(reader->getInterface(25), reader->getItemOptions());
    EXPECT_EQ(reader->getInterface(30), static_cast<ZtObject*>(reader->getSession()));
    // Checked for null first, because the comparison after it would also pass if both sides were
    // null.
    EXPECT_NE(reader->getInterface(106), nullptr);
    EXPECT_EQ(reader->getInterface(106), reader->getRootFolder()->getInterface(106));
    EXPECT_EQ(reader->getInterface(32), nullptr);  // no archive stream
    EXPECT_EQ(reader->getStat(nullptr), 0u);
}

TEST(ExtractArchive, InitializeRules) {
    // Made with ztNew and not with create, so that the test can make the first initialize call
    // itself.
    ZtPtr<ScriptedArchiveReader> reader(
        ztNew<ScriptedArchiveReader>(std::vector<cvtest::ScriptedEntry>{}, ZT_ARCHIVE_TAR_PAX));
    auto session = cvtest::fakeSession();
    EXPECT_EQ(
        cvtest::errorCode([&] { reader->initialize(nullptr, nullptr, nullptr, nullptr, nullptr); }),
        104u);
    ZtPtr<ZtStream> stream(ztNew<CloneableStream>(false));
    // A session alone does not make the call valid: this stream as the fourth argument is refused
    // with the same 104 as the missing session. The refusals leave the reader usable, since it is
    // initialised properly further down.
    EXPECT_EQ(cvtest::errorCode([&] {
                  reader->initialize(session.get(), nullptr, nullptr, stream.get(), nullptr);
              }),
              104u);
    // Stream mode in the archive options makes the archive sequential.
    auto options = ztCreateArchiveOptions(ZT_ARCHIVE_TAR_PAX);
    options->setFlags(ZT_AOPT_STREAM);
    reader->initialize(session.get(), options.get(), nullptr, nullptr, nullptr);
    // The options passed in are kept as the same object. For the item options null was passed, and
    // the reader supplies some of its own.
    EXPECT_EQ(reader->getArchiveOptions(), options.get());
    EXPECT_NE(reader->getItemOptions(), nullptr);
    EXPECT_TRUE(reader->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL);
    // A stream that cannot seek does too.
    ZtPtr<ScriptedArchiveReader> other(
        ztNew<ScriptedArchiveReader>(std::vector<cvtest::ScriptedEntry>{}, ZT_ARCHIVE_TAR_PAX));
    other->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
    // Checked before the stream is set, so that the flag seen afterwards can only come from the
    // stream.
    EXPECT_FALSE(other->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL);
    EXPECT_TRUE(other->initializeStream(stream.get()));
    EXPECT_TRUE(other->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL);
    EXPECT_EQ(cvtest::errorCode([&] { other->initializeStream(nullptr); }), 104u);
}

TEST(ExtractArchive, SelfExtractorFlagFollowsTheRootOnly) {
    auto reader = ScriptedArchiveReader::create({cvtest::scriptedFile(L"a", "x")});
    // Tries to set the flag by hand while the root has no prefix; the reader ignores that bit.
    reader->setArchiveFlags(reader->getArchiveFlags() | ZT_ARCHIVE_HAS_SFX);
    EXPECT_FALSE(reader->getArchiveFlags() & ZT_ARCHIVE_HAS_SFX);
    EXPECT_EQ(reader->getSfxStream(), nullptr);  // no prefix: the stream is not touched
    reader->getRootFolder()->setSfxSize(16);
    // The opposite attempt: the root now has a prefix of 16 bytes, so clearing the bit has no
    // effect either. The flag is worked out from the root and not stored.
    reader->setArchiveFlags(reader->getArchiveFlags() & ~ZT_ARCHIVE_HAS_SFX);
    EXPECT_TRUE(reader->getArchiveFlags() & ZT_ARCHIVE_HAS_SFX);
    EXPECT_EQ(cvtest::errorCode([&] { reader->getSfxStream(); }), 102u);  // no archive stream
}

TEST(ExtractArchive, SizesAddUpTheItems) {
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedFile(L"a", "12345"), cvtest::scriptedFile(L"d/b", "123")});
    // 5 + 3 bytes, with the file inside the folder counted as well. The compressed total is also
    // 8, as both totals are the same for these scripted files.
    EXPECT_EQ(reader->getSize(), 8u);
    EXPECT_EQ(reader->getCompressSize(), 8u);
}

TEST(ExtractArchive, ExtractToStreamWithoutDataWritesNothing) {
    ZtPtr<NoDataReader> reader(ztNew<NoDataReader>(
        std::vector<cvtest::ScriptedEntry>{cvtest::scriptedFile(L"a", "x")}, ZT_ARCHIVE_TAR_PAX));
    reader->initialize(cvtest::fakeSession().get(), nullptr, nullptr, nullptr, nullptr);
    // The reader was made by hand, so the directory must be loaded before the item can be found by
    // name.
    reader->loadDirectory(nullptr);
    ZtPtr<SinkStream> sink(ztNew<SinkStream>());
    EXPECT_EQ(reader->extractToStream(nullptr, reader->item(L"a"), sink.get(), 0), 0u);
    EXPECT_EQ(sink->bytes, "");
    // A missing item is an error with code 104, whereas an item without data, as above, is a plain
    // 0.
    EXPECT_EQ(cvtest::errorCode([&] { reader->extractToStream(nullptr, nullptr, sink.get(), 0); }),
              104u);
}

TEST(ExtractArchive, ExtractToStreamReportsUnderTheFullName) {
    auto reader = ScriptedArchiveReader::create({cvtest::scriptedFile(L"d/a.txt", "hello")});
    auto context = makeContext();
    ZtPtr<cvtest::RecordingProgressListener> listener(ztNew<cvtest::RecordingProgressListener>());
    context->addProgressListener(listener.get());
    ZtPtr<SinkStream> sink(ztNew<SinkStream>());
    // The progress flag asks for the report and the verify flag for the check of the data; the
    // return value is the number of bytes, 5 for "hello".
    EXPECT_EQ(reader->extractToStream(context.get(), reader->item(L"d/a.txt"), sink.get(),
                                      ZT_EXTRACT_PROGRESS | ZT_EXTRACT_VERIFY),
              5u);
    EXPECT_EQ(sink->bytes, "hello");
    // The begin line carries the size, 5, and the end line the result, 0. The name includes the
    // folder, so equal file names in different folders can be told apart.
    EXPECT_EQ(listener->lines, (std::vector<std::string>{"B5 d/a.txt 5", "E5 d/a.txt 0"}));
}

TEST(ExtractArchive, ExtractVerifyTranslatesLineEndsAndLearnsTheSize) {
    auto reader = ScriptedArchiveReader::create({cvtest::scriptedFile(L"t", "a\nb\n")});
    ZtArchiveItem* item = reader->item(L"t");
    ZtPtr<SinkStream> sink(ztNew<SinkStream>());
    // The line end choice travels inside the extract flags, shifted to its own bits, so the stream
    // has to remember the flags for extractVerify to act on them.
    ZtPtr<ZtStream> source =
        reader->extractStream(nullptr, item, ZT_EOL_CRLF << ZT_EXTRACT_EOL_SHIFT);
    // The count is that of the source: "a\nb\n" has 4 bytes, although 6 are written once each line
    // end has become two characters.
    EXPECT_EQ(reader->extractVerify(nullptr, item, source.get(), sink.get()), 4u);
    EXPECT_EQ(sink->bytes, "a\r\nb\r\n");
    EXPECT_EQ(sink->closes, 0);  // the translation is closed, the caller's target is not

    // A null source writes nothing, closes the target and teaches an item of unknown size 0.
    cvtest::ScriptedEntry unknown = cvtest::scriptedFile(L"u", "");
    auto other = ScriptedArchiveReader::create({unknown});
    ZtPtr<SinkStream> empty(ztNew<SinkStream>());
    EXPECT_EQ(other->extractVerify(nullptr, other->item(L"u"), nullptr, empty.get()), 0u);
    EXPECT_EQ(empty->closes, 1);
    EXPECT_EQ(other->item(L"u")->getSize(), 0u);
}

TEST(ExtractArchive, ItemStreamForwardsAndCannotBeCloned) {
    auto reader = ScriptedArchiveReader::create({cvtest::scriptedFile(L"a", "xyz")});
    ZtPtr<ZtStream> stream = reader->extractStream(nullptr, reader->item(L"a"), 0x30000);
    // Asks the stream for its concrete class by id, which gives null instead of a wrong pointer if
    // it is something else.
    auto* itemStream =
        ztGetInterface<ExtractArchiveItemStream>(stream.get(), ZT_CID_EXTRACT_ARCHIVE_ITEM_STREAM);
    ASSERT_NE(itemStream, nullptr);
    // The flags come back unchanged, which is how later steps can learn what the stream was opened
    // for.
    EXPECT_EQ(itemStream->getExtractFlags(), 0x30000u);
    // Reading moves through the one data stream behind it, so a caller must be ready for null
    // here.
    EXPECT_EQ(stream->clone(), nullptr);
    EXPECT_EQ(stream->getInterface(ZT_CID_PROGRESS_STREAM), nullptr);
    EXPECT_EQ(stream->getInterface(ZT_IID_STREAM), static_cast<ZtObject*>(stream.get()));
    // One byte more than is read, and zeroed, so the three bytes end in a terminator for the
    // string comparison.
    char buffer[4] = {};
    EXPECT_EQ(stream->read(buffer, 3), 3u);
    EXPECT_STREQ(buffer, "xyz");
    // Created around nothing at all, which is allowed: the stream reports that it is not open, and
    // reading from it throws 102.
    auto empty = ExtractArchiveItemStream::create(nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    EXPECT_FALSE(empty->isOpen());
    EXPECT_EQ(cvtest::errorCode([&] { empty->read(buffer, 1); }), 102u);
    empty->close();  // never throws
}

// The walk of extractArchive as a callback sees it.
struct Walk {
    // One line per call, as step, full name and result, in the order the walk made them.
    std::vector<std::string> log;
    std::function<u32(const std::string& name, u32 step, ZtPtr<ZtStream>& target, u32 result)>
        answer;
    // Static because the walk takes a plain function and a user pointer; the pointer brings back
    // the Walk, which must outlive the call.
    static u32 callback(ZtArchiveContext*, ZtArchiveItem* item, u32 step, ZtPtr<ZtStream>& target,
                        u32 result, void* user) {
        auto* self = static_cast<Walk*>(user);
        ZtString name;
        item->getFullName(name, nullptr, true);
        std::string text = name.toUtf8();
        // Logged before the answer is worked out, so the call that stops a walk is still on
        // record.
        self->log.push_back(std::to_string(step) + " " + text + " " + std::to_string(result));
        // Without an answer function the result is 0, which lets the walk go on.
        return self->answer ? self->answer(text, step, target, result) : 0;
    }
};

TEST(ExtractArchive, WalkGivesEveryItemThreeSteps) {
    cvtest::ScriptedEntry broken = cvtest::scriptedFile(L"c", "broken");
    // Opening or reading this item's data fails with 404, to show that one bad item does not end
    // the walk.
    broken.dataFailure = 404;
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedFolder(L"d"), cvtest::scriptedFile(L"d/a", "aa"),
         cvtest::scriptedFile(L"b", "bb"), broken, cvtest::scriptedFile(L"e", "ee")});
    ZtPtr<SinkStream> sink(ztNew<SinkStream>());
    Walk walk;
    // Acts at the data step alone and answers 0 elsewhere, because a nonzero answer at the first
    // step would end the walk.
    walk.answer = [&](const std::string& name, u32 step, ZtPtr<ZtStream>& target, u32) -> u32 {
        if (step != ZT_EXTRACT_STEP_DATA) return 0;
        if (name == "b") return 7;  // declined: no copy, 7 is the end step's result
        // "e" (and the folder) accept with an empty slot
        if (name != "e" && name.back() != '/') target = sink.get();
        return 0;
    };
    // Declined "b" and broken "c" are not counted. "e" is, although its empty slot means that
    // nothing was written for it.
    EXPECT_EQ(reader->extractArchive(nullptr, Walk::callback, &walk, 0), 3u);  // d/, d/a, e
    // The last number is the result handed to the callback. At step 2 it tells how the data step
    // ended: 7 for the declined item, 404 for the broken one, 0 for the others. In both bad cases
    // the walk moves on to the next item.
    EXPECT_EQ(walk.log,
              (std::vector<std::string>{"0 d/ 0", "1 d/ 0", "2 d/ 0", "0 d/a 0", "1 d/a 0",
                                        "2 d/a 0", "0 b 0", "1 b 0", "2 b 7", "0 c 0", "1 c 0",
                                        "2 c 404", "0 e 0", "1 e 0", "2 e 0"}));
    // Just "aa", so the declined, the broken and the empty-slot item left nothing in the shared
    // sink.
    EXPECT_EQ(sink->bytes, "aa");
    // Folders get no data stream.
    EXPECT_EQ(reader->reads(), (std::vector<std::wstring>{L"d/a", L"b", L"c", L"e"}));
}

TEST(ExtractArchive, WalkStopsAndCancels) {
    auto reader = ScriptedArchiveReader::create(
        {cvtest::scriptedFile(L"a", "1"), cvtest::scriptedFile(L"b", "2")});
    Walk stop;
    // Nonzero at the first step is a quiet stop: no exception, a count of 0, and neither a data
    // nor an end step for the item.
    stop.answer = [](const std::string&, u32, ZtPtr<ZtStream>&, u32) -> u32 { return 3; };
    EXPECT_EQ(reader->extractArchive(nullptr, Walk::callback, &stop, 0), 0u);
    EXPECT_EQ(stop.log, (std::vector<std::string>{"0 a 0"}));

    Walk cancel;
    // Answers 4 at the data step of "a". Unlike the 7 in the test above, this code cancels the
    // whole walk.
    cancel.answer = [](const std::string& name, u32 step, ZtPtr<ZtStream>&, u32) -> u32 {
        return name == "a" && step == ZT_EXTRACT_STEP_DATA ? 4 : 0;
    };
    EXPECT_EQ(
        cvtest::errorCode([&] { reader->extractArchive(nullptr, Walk::callback, &cancel, 0); }),
        4u);
    // The end step still comes, with result 4, before the code is thrown, so a callback can tidy
    // up the item it began. "b" is not reached.
    EXPECT_EQ(cancel.log, (std::vector<std::string>{"0 a 0", "1 a 0", "2 a 4"}));
    EXPECT_EQ(cvtest::errorCode([&] { reader->extractArchive(nullptr, nullptr, nullptr, 0); }),
              104u);
    auto empty = ScriptedArchiveReader::create({});
    Walk none;
    // A loaded archive without items is a valid walk of 0 items, in contrast to the forward-only
    // case in the next test.
    EXPECT_EQ(empty->extractArchive(nullptr, Walk::callback, &none, 0), 0u);
}

// The generic walk reads the loaded tree: over a stream that only goes forward the factory loads
// none, and an empty tree there is refused rather than extracted as an empty archive. A tree
// that was loaded walks whatever the stream.
TEST(ExtractArchive, TheWalkRefusesATreeAForwardOnlyStreamLeftEmpty) {
    auto session = cvtest::fakeSession();
    ZtPtr<ZtStream> pipe(ztNew<CloneableStream>(false));
    ZtPtr<ScriptedArchiveReader> unread(
        ztNew<ScriptedArchiveReader>(std::vector<cvtest::ScriptedEntry>{}, ZT_ARCHIVE_TAR_PAX));
    // Initialised without loading a directory, which leaves the tree empty.
    unread->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(unread->initializeStream(pipe.get()));
    Walk none;
    EXPECT_EQ(cvtest::errorCode([&] { unread->extractArchive(nullptr, Walk::callback, &none, 0); }),
              u32{ZT_E_SEEK});
    // The refusal comes before the first callback, so the caller has not begun any item.
    EXPECT_TRUE(none.log.empty());

    // Also marked sequential, but its tree holds an item, so the flag by itself is no ground to
    // refuse.
    auto loaded =
        ScriptedArchiveReader::create({cvtest::scriptedFile(L"a", "1")}, ZT_ARCHIVE_SEQUENTIAL);
    Walk one;
    EXPECT_EQ(loaded->extractArchive(nullptr, Walk::callback, &one, 0), 1u);
    EXPECT_EQ(one.log, (std::vector<std::string>{"0 a 0", "1 a 0", "2 a 0"}));
}

TEST(ExtractArchive, LocksLetASecondExtractorReadItsOwnClone) {
    auto reader = ScriptedArchiveReader::create({cvtest::scriptedFile(L"a", "x")});
    ZtPtr<ZtStream> stream(ztNew<CloneableStream>(true));
    reader->initializeStream(stream.get());
    auto first = makeContext();
    auto second = makeContext();
    // The first extract lock uses the archive's own stream, so no clone is made for it.
    EXPECT_TRUE(reader->lock(first.get(), ZT_EXTRACT_LT_EXTRACT));
    EXPECT_EQ(first->getArchiveStream(reader.get()), nullptr);  // the first reads the own stream
    EXPECT_TRUE(reader->lock(second.get(), ZT_EXTRACT_LT_EXTRACT));
    ZtPtr<ZtStream> clone = second->getArchiveStream(reader.get());
    ASSERT_NE(clone, nullptr);
    // A different object from the stream given to the reader, so the two extractors do not move
    // each other's position.
    EXPECT_NE(clone.get(), stream.get());
    EXPECT_EQ(reader->queryLockCount(ZT_EXTRACT_LT_EXTRACT), 2u);
    // Unlocking takes the clone back out of the context and lowers the count from 2 to 1, leaving
    // the first lock in place.
    EXPECT_TRUE(reader->unlock(second.get(), ZT_EXTRACT_LT_EXTRACT));
    EXPECT_EQ(second->getArchiveStream(reader.get()), nullptr);
    EXPECT_EQ(reader->queryLockCount(ZT_EXTRACT_LT_EXTRACT), 1u);

    // Refused while the first context still holds its extract lock, even though it is the same
    // context that asks.
    EXPECT_FALSE(reader->lock(first.get(), ZT_EXTRACT_LT_UPDATE));
    // Giving back a lock that was not taken answers false, and the count stays at 0 instead of
    // wrapping below it.
    EXPECT_FALSE(reader->unlock(first.get(), ZT_EXTRACT_LT_READ));
    EXPECT_EQ(reader->queryLockCount(ZT_EXTRACT_LT_READ), 0u);
    // A read lock is granted beside the extract lock still held, and the kinds are counted apart.
    EXPECT_TRUE(reader->lock(first.get(), ZT_EXTRACT_LT_READ));
    EXPECT_EQ(reader->queryLockCount(ZT_EXTRACT_LT_READ), 1u);
    EXPECT_EQ(cvtest::errorCode([&] { reader->lock(nullptr, ZT_EXTRACT_LT_READ); }), 104u);

    // Without a clone a second extractor is refused.
    auto plain = ScriptedArchiveReader::create({cvtest::scriptedFile(L"a", "x")});
    ZtPtr<ZtStream> single(ztNew<CloneableStream>(false));
    plain->initializeStream(single.get());
    EXPECT_TRUE(plain->lock(first.get(), ZT_EXTRACT_LT_EXTRACT));
    // The first lock needed no clone and was granted; the second needs one, gets null and is
    // refused rather than sharing the stream's position.
    EXPECT_FALSE(plain->lock(second.get(), ZT_EXTRACT_LT_EXTRACT));
}

TEST(ExtractArchive, LinkTargetsAreMarked) {
    // The link comes after its target in the list, so the mark has to reach back to an item that
    // was listed earlier.
    auto reader = ScriptedArchiveReader::create({cvtest::scriptedFile(L"data", "x"),
                                                 cvtest::scriptedHardLink(L"copy", L"data"),
                                                 cvtest::scriptedFile(L"other", "y")});
    EXPECT_TRUE(reader->item(L"data")->getFlags() & ZT_ITEM_LINK_TARGET);
    // An item that no link names stays unmarked, which shows that the mark follows the link's
    // target and is not set on all files.
    EXPECT_FALSE(reader->item(L"other")->getFlags() & ZT_ITEM_LINK_TARGET);
    EXPECT_TRUE(reader->item(L"copy")->getFlags() & ZT_ITEM_LINK);
}

}  // namespace
