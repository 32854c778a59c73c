// ZipEntryCopier on its own, over a writer on a file: a ZIP entry's stored bytes copied as they
// are, a ZIP entry compressed again as the copy mode says, an entry of another format added as a
// new entry through the writer, and the arguments it refuses.

#include "zip/zip_entry_copier.h"

#include <functional>

#include "support/scripted_archive_reader.h"
#include "support/zip_entry.h"
#include "zip/zip_extract_archive.h"
#include "zip_writer_fixture.h"

namespace {

using cvtest::ZipOutput;

// Builds a two-entry source archive, copies entries from it into a second archive and compares the
// two on disk. Each test drives a copier that holds a reference to the fixture's `writer`, so that
// writer has to be open on the output before the copier is made. Entries come from `reader`, or
// from a scripted reader of another format. After save() the output file is checked twice over:
// its raw headers and data through cvtest::zipEntry, and its content through a fresh ZIP reader.
class ZipEntryCopierTest : public cvtest::ZipWriterTest {
protected:
    // source.zip written by the writer with `options`: a.txt (compressible text) and b.txt.
    void makeSource(ZtItemOptions* options = nullptr) {
        // The one `writer` member serves first the source and then the output, so the source is
        // saved and released here before a test calls open() again.
        open(ZipOutput::File, tmp.file("source.zip"));
        addData(L"a.txt", text(), options);
        addData(L"b.txt", "second entry", options);
        save();
        writer.reset();
        sourceBytes = cvtest::readFile(tmp.file("source.zip"));
        reader = openReader(tmp.file("source.zip"));
    }
    // The lines repeat after every 37, which gives deflate plenty to shorten. With lines of 14 or
    // 15 characters the whole text comes to 29458 bytes.
    static std::string text() {
        std::string lines;
        for (int i = 0; i < 2000; ++i) lines += "copied line " + std::to_string(i % 37) + "\n";
        return lines;
    }
    // The lookups need the entry tree, so the directory is loaded last, once the session and the
    // stream are set.
    ZtPtr<ZipExtractArchive> openReader(const std::string& path) {
        ZtPtr<ZtStream> stream = FileStream::create(cvtest::wideOf(path).c_str(), ZT_ACCESS_READ, 1,
                                                    ZT_OPEN_EXISTING, nullptr, nullptr, 0);
        ZtPtr<ZipExtractArchive> zip = ZipExtractArchive::create();
        zip->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        zip->initializeStream(stream.get());
        zip->loadDirectory(context.get());
        return zip;
    }
    // The content of `name` in `zip`, read through the ZIP reader.
    std::string readBack(ZipExtractArchive* zip, const wchar_t* name) {
        ZtArchiveItem* item = zip->findItem(name, ZT_QUERY_FILES);
        EXPECT_NE(item, nullptr);
        // EXPECT_NE only records the failure, and ASSERT_NE can't be used in a function that
        // returns a value, so a missing entry has to leave here before it is used.
        if (!item) return std::string();
        ZtPtr<ZtStream> data = zip->extractStream(context.get(), item, 0xC);
        std::string out;
        // Smaller than text(), so reading a.txt back takes at least four reads and covers data
        // that continues across calls.
        char buffer[8192];
        while (u32 n = data->read(buffer, sizeof buffer)) out.append(buffer, n);
        return out;
    }
    // Needs makeSource() first, since `reader` is null until then.
    ZtArchiveItem* sourceItem(const wchar_t* name) {
        return reader->findItem(name, ZT_QUERY_FILES);
    }

    std::string sourceBytes;
    ZtPtr<ZipExtractArchive> reader;
};

TEST_F(ZipEntryCopierTest, StoredBytesOfAZipEntryAreCopiedAsTheyAre) {
    makeSource();
    open(ZipOutput::File);
    ZipEntryCopier copier(*writer);
    // The reverse of the source's order, so that the check on the first entry below can tell
    // copying order from source order.
    for (const wchar_t* name : {L"b.txt", L"a.txt"}) {
        ASSERT_NE(copier.addExistingItem(context.get(), reader.get(), sourceItem(name), nullptr,
                                         nullptr, itemOptions.get()),
                  nullptr);
    }
    EXPECT_EQ(writer->getEntryCount(), 2u);
    save();
    const std::string copy = cvtest::readFile(archivePath);
    for (const char* name : {"a.txt", "b.txt"}) {
        SCOPED_TRACE(name);
        const cvtest::ZipEntry from = cvtest::zipEntry(sourceBytes, name);
        const cvtest::ZipEntry to = cvtest::zipEntry(copy, name);
        // Compared inside EXPECT_TRUE so that a mismatch doesn't print both runs of binary data.
        EXPECT_TRUE(from.data == to.data);
        EXPECT_EQ(from.crc, to.crc);
        EXPECT_EQ(from.method, to.method);
        EXPECT_EQ(from.compressedSize, to.compressedSize);
    }
    // The copies are written in the order they were made.
    EXPECT_EQ(cvtest::zipEntry(copy).name, "b.txt");
    // The temporary reader lives until the end of the full expression, so the raw pointer stays
    // valid throughout readBack().
    EXPECT_EQ(readBack(openReader(archivePath).get(), L"a.txt"), text());
}

TEST_F(ZipEntryCopierTest, RecompressingCopyTakesTheOptionsMethod) {
    // The source is stored and the copy asks for deflate, so a deflated result can't be the
    // source's bytes passed through.
    ZtPtr<ItemOptions> stored = ItemOptions::create(ZT_ARCHIVE_ZIP);
    stored->setPathStorage(1);
    stored->setCompressMethod(ZT_COMPRESS_STORE, 0, 0);
    makeSource(stored.get());
    ASSERT_EQ(cvtest::zipEntry(sourceBytes, "a.txt").method, ZT_COMPRESS_STORE);
    open(ZipOutput::File);
    itemOptions->setCompressMethod(ZT_COMPRESS_DEFLATE, 6, 0);
    // Added to the flags already set rather than replacing them.
    itemOptions->setOptionFlags(itemOptions->getOptionFlags() | ZipCreateArchive::kCopyRecompress);
    ZipEntryCopier copier(*writer);
    copier.addExistingItem(context.get(), reader.get(), sourceItem(L"a.txt"), nullptr, nullptr,
                           itemOptions.get());
    save();
    const cvtest::ZipEntry entry = cvtest::zipEntry(cvtest::readFile(archivePath), "a.txt");
    EXPECT_EQ(entry.method, ZT_COMPRESS_DEFLATE);
    EXPECT_EQ(entry.size, text().size());
    EXPECT_LT(entry.compressedSize, text().size());
    // The CRC covers the uncompressed content, so it stays the same although method and compressed
    // size change.
    EXPECT_EQ(entry.crc, cvtest::zipEntry(sourceBytes, "a.txt").crc);
    EXPECT_EQ(readBack(openReader(archivePath).get(), L"a.txt"), text());
}

TEST_F(ZipEntryCopierTest, EntryOfAnotherFormatIsAddedThroughTheWriter) {
    auto tar = cvtest::ScriptedArchiveReader::create(
        {cvtest::scriptedFile(L"dir/from-tar.txt", text(), 0640, 1600000000)});
    open(ZipOutput::File);
    // Stored data is the content itself, so the entry's bytes can be compared with text()
    // directly.
    itemOptions->setCompressMethod(ZT_COMPRESS_STORE, 0, 0);
    ZipEntryCopier copier(*writer);
    ZtArchiveItem* copy =
        copier.addExistingItem(context.get(), tar.get(), tar->item(L"dir/from-tar.txt"), nullptr,
                               nullptr, itemOptions.get());
    ASSERT_NE(copy, nullptr);
    // The returned item is the very one the writer lists, already before save().
    EXPECT_EQ(writer->findItem(L"dir/from-tar.txt", ZT_QUERY_FILES), copy);
    save();
    const cvtest::ZipEntry entry =
        cvtest::zipEntry(cvtest::readFile(archivePath), "dir/from-tar.txt");
    EXPECT_EQ(entry.method, ZT_COMPRESS_STORE);
    EXPECT_TRUE(entry.data == text());
}

TEST_F(ZipEntryCopierTest, MissingArgumentsAreRefused) {
    makeSource();
    open(ZipOutput::File);
    ZipEntryCopier copier(*writer);
    // Stays without an item, which is what the last row needs: a record is given but unusable, so
    // the code is ZT_E_BAD_COMBINATION instead of ZT_E_BAD_ARGUMENT.
    ZtPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    auto* a = ZipArchiveItem::from(sourceItem(L"a.txt"));
    ASSERT_NE(a, nullptr);
    // The lambdas capture by reference and run only in the loop below, so a row's setup happens
    // when its turn comes.
    const struct {
        const char* what;
        std::function<void()> call;
        u32 code;
    } cases[] = {
        {"no source",
         [&] { copier.addExistingItem(context.get(), nullptr, a, nullptr, nullptr, nullptr); },
         ZT_E_BAD_ARGUMENT},
        {"no item",
         [&] {
             copier.addExistingItem(context.get(), reader.get(), nullptr, nullptr, nullptr,
                                    nullptr);
         },
         ZT_E_BAD_ARGUMENT},
        {"no stream name",
         [&] {
             // A real main entry is supplied so that the refusal can't be blamed on a missing one.
             ZtArchiveItem* main = addData(L"main", "main");
             copier.addExistingItemAltStream(context.get(), reader.get(), a, main, nullptr, 0,
                                             nullptr, 0);
         },
         ZT_E_BAD_ARGUMENT},
        {"writeCopy without source",
         [&] { copier.writeCopy(context.get(), nullptr, a, itemOptions.get(), record.get()); },
         ZT_E_BAD_ARGUMENT},
        {"writeCopy without record",
         [&] { copier.writeCopy(context.get(), reader.get(), a, itemOptions.get(), nullptr); },
         ZT_E_BAD_ARGUMENT},
        {"writeCopy of a record without item",
         [&] { copier.writeCopy(context.get(), reader.get(), a, itemOptions.get(), record.get()); },
         ZT_E_BAD_COMBINATION},
    };
    // The rows share one writer and one copier, so a refused call must leave them usable: the
    // third row still adds an entry after two refusals.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cvtest::errorCode(c.call), c.code);
    }
    writer->abort(context.get());
}

}  // namespace
