// The ZIP writer taking over entries of other archives: an entry of another format becomes an
// ordinary new entry compressed as the item options say. (Copies of ZIP entries, byte for byte
// or re-compressed, are checked through the ZIP reader.)

#include "support/scripted_archive_reader.h"
#include "support/zip_entry.h"
#include "zip_writer_fixture.h"

namespace {

using cvtest::ZipOutput;

// Adds nothing to the base fixture, which supplies the writer, context, item options and archive
// path used below.
class ZipCopyTest : public cvtest::ZipWriterTest {};

TEST_F(ZipCopyTest, EntryOfAnotherFormatBecomesANewEntry) {
    REQUIRE_PEER("python3");
    std::string text;
    for (int i = 0; i < 500; ++i) text += "tar line " + std::to_string(i) + "\n";
    auto tar = cvtest::ScriptedArchiveReader::create(
        {cvtest::scriptedFile(L"dir/from-tar.txt", text, 0640, 1600000000)});
    open(ZipOutput::File);
    // The scripted source has no ZIP method of its own to carry over, so finding this method in
    // the saved entry shows that the options were applied.
    itemOptions->setCompressMethod(ZT_COMPRESS_BZIP2, 9, 0);
    ZtArchiveItem* source = tar->item(L"dir/from-tar.txt");
    ASSERT_NE(source, nullptr);
    ZtArchiveItem* copy = writer->addExistingItem(context.get(), tar.get(), source, nullptr,
                                                  nullptr, itemOptions.get());
    ASSERT_NE(copy, nullptr);
    // The item already counts as unchanged before `save`, like one whose data needs no further
    // work.
    EXPECT_EQ(copy->getFlags() & ZT_ITEM_STATE_MASK, ZT_ITEM_UNCHANGED);
    save();
    const std::string zip = cvtest::readFile(archivePath);
    const cvtest::ZipEntry entry = cvtest::zipEntry(zip, "dir/from-tar.txt");
    EXPECT_EQ(entry.method, ZT_COMPRESS_BZIP2);
    EXPECT_EQ(entry.size, text.size());
    EXPECT_EQ(peerVerdict(archivePath), "");
    // Compared inside EXPECT_TRUE, so a mismatch does not print the hex of the whole text.
    EXPECT_TRUE(pythonRead(archivePath, "dir/from-tar.txt") == cvtest::toHex(text));
}

// The source breaks off after 1000 of 50000 bytes, when the entry has already been started. Its
// error code must reach the caller, and the writer must remain usable for `save`.
TEST_F(ZipCopyTest, FailingSourceIsUndoneLikeAnyEntry) {
    cvtest::ScriptedEntry broken = cvtest::scriptedFile(L"broken", std::string(50000, 'x'));
    broken.dataFailure = ZT_E_BAD_DATA;
    broken.failAfter = 1000;
    auto tar = cvtest::ScriptedArchiveReader::create({broken});
    open(ZipOutput::File);
    addData(L"kept", "kept");
    EXPECT_EQ(cvtest::errorCode([&] {
                  writer->addExistingItem(context.get(), tar.get(), tar->item(L"broken"), nullptr,
                                          nullptr, itemOptions.get());
              }),
              ZT_E_BAD_DATA);
    save();
    // The entry added before the failure survives in the file, and the lookup below shows that the
    // broken one has also left the writer's own list.
    EXPECT_EQ(cvtest::zipEntry(cvtest::readFile(archivePath)).name, "kept");
    EXPECT_EQ(writer->findItem(L"broken", ZT_QUERY_ALL), nullptr);
}

// Source and item are both required, and leaving out either gives the same error code.
TEST_F(ZipCopyTest, NullSourceOrItemIsRefused) {
    open(ZipOutput::File);
    auto tar = cvtest::ScriptedArchiveReader::create({cvtest::scriptedFile(L"a", "a")});
    EXPECT_EQ(cvtest::errorCode([&] {
                  writer->addExistingItem(context.get(), nullptr, tar->item(L"a"), nullptr, nullptr,
                                          nullptr);
              }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] {
                  writer->addExistingItem(context.get(), tar.get(), nullptr, nullptr, nullptr,
                                          nullptr);
              }),
              ZT_E_BAD_ARGUMENT);
    // A source that says it is ZIP but is not the ZIP reader.
    auto fake =
        cvtest::ScriptedArchiveReader::create({cvtest::scriptedFile(L"a", "a")}, 0, ZT_ARCHIVE_ZIP);
    // The first test accepts the same kind of scripted reader when it does not claim to be ZIP.
    // Here the claim alone leads to the refusal, so the reported type is not enough for a ZIP
    // copy: the reader object itself has to be the ZIP one.
    EXPECT_EQ(cvtest::errorCode([&] {
                  writer->addExistingItem(context.get(), fake.get(), fake->item(L"a"), nullptr,
                                          nullptr, nullptr);
              }),
              ZT_E_BAD_ARGUMENT);
}

}  // namespace
