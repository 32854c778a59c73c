// The GZip writer and reader: the header vectors, naming after the archive file, trailer trust,
// what gzip says of what we write (gzip -t, -dc, -lv), what we make of what gzip writes (-N and
// -n, concatenated members), members copied without recompression, and the damaged members (a
// flipped CRC, a trailer cut short, garbage behind the last member).
#include <zlib.h>

#include <string>

#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/item_options.h"
#include "formats/gzip/gzip_archive_item.h"
#include "formats/gzip/gzip_create_archive.h"
#include "formats/gzip/gzip_extract_archive.h"
#include "fs/file_stream.h"
#include "support/chunked_stream.h"
#include "support/fake_session.h"
#include "support/format_reader.h"
#include "support/recording_listener.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace gzip_format_test {
namespace {

ZtString wide(const std::string& path) { return ZtString(path.c_str(), ZT_ALL, 0); }

// Low byte first, the order of the numbers in a GZip header and trailer: 1600000000 is 0x5F5E1000
// and becomes 00 10 5E 5F.
std::string le32(u32 v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

u32 crcOf(const std::string& data) {
    return crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
}

// The negative windowBits leave out zlib's own header and trailer, so member() can put the GZip
// ones around the result. One call with Z_FINISH does all the work, which needs an output buffer
// large enough for everything; the 64 extra bytes are for short data that grows.
std::string rawDeflate(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(data.size() + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A member made by hand: `flags` and the optional fields, then the data and the trailer.
std::string member(const std::string& data, const std::string& name = "", u8 flags = 0) {
    std::string header("\x1F\x8B\x08", 3);
    // Giving a name is enough to set its flag, so callers pass in flags only the other optional
    // fields.
    if (!name.empty()) flags |= 0x08;
    header += static_cast<char>(flags);
    header += le32(1600000000) + std::string("\x00\x03", 2);
    // The extra field is 6 bytes: its length 4, then one subfield "AB" with no data of its own.
    // The format fixes the order extra field, name, comment, header CRC, so the steps here cannot
    // be swapped.
    if (flags & 0x04)
        header += std::string(
            "\x04\x00"
            "AB\x00\x00",
            6);
    if (!name.empty()) header += name + '\0';
    if (flags & 0x10) header += std::string("comment") + '\0';
    // This has to stay the last header step, because the CRC covers everything put into the header
    // so far. Its low 16 bits are stored, low byte first.
    if (flags & 0x02) {
        const u32 crc = crcOf(header);
        header +=
            std::string(1, static_cast<char>(crc)) + std::string(1, static_cast<char>(crc >> 8));
    }
    return header + rawDeflate(data) + le32(crcOf(data)) + le32(static_cast<u32>(data.size()));
}

ZtPtr<ZtStream> openFile(const std::string& path) {
    return FileStream::create(wide(path).c_str(), ZT_ACCESS_READ, 1, ZT_OPEN_EXISTING, nullptr,
                              nullptr, 0);
}

// Each test gets its own directory, session and context. The writer and reader helpers give
// archives over files in that directory, and the listener on the context records how each
// operation ended, so a test can check both the code an action gives and the code its progress
// reports.
class GZipFormatTest : public cvtest::TempDirTest {
protected:
    // The session is made by its member initializer, so it exists by the time the context is
    // created from it.
    void SetUp() override {
        context = ArchiveContext::create(session.get());
        listener =
            ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
        context->addProgressListener(listener.get());
    }

    // ZT_CREATE_ALWAYS empties a file that is already there, so a test starts with no old bytes
    // behind its output.
    ZtPtr<GZipCreateArchive> writer(const std::string& path) {
        ZtPtr<ZtStream> file = FileStream::create(wide(path).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                                  ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        ZtPtr<GZipCreateArchive> gz = GZipCreateArchive::create();
        gz->initialize(session.get(), context.get(), file.get(), nullptr, 0);
        return gz;
    }

    // The local stream pointer is gone once this returns, while the tests go on reading from the
    // archive; the archive has to hold on to the stream itself. Pass false for load when the load
    // is expected to fail or must not happen.
    ZtPtr<GZipExtractArchive> reader(const std::string& path, bool load = true) {
        ZtPtr<ZtStream> file = openFile(path);
        return readerOver(file.get(), load);
    }

    ZtPtr<GZipExtractArchive> readerOver(ZtStream* stream, bool load = true) {
        ZtPtr<GZipExtractArchive> gz = GZipExtractArchive::create();
        gz->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        // The stream is attached after initialize and before load, which reads the header from it.
        gz->initializeStream(stream);
        if (load) {
            EXPECT_TRUE(gz->load(context.get()));
        }
        return gz;
    }

    // What extraction writes for the one item (extractVerify over the decoded stream).
    std::string extractAll(GZipExtractArchive* gz, u32* code = nullptr) {
        ZtArchiveItem* item = gz->getItem(0, ZT_QUERY_FILES);
        // EXPECT and a return by hand, because the ASSERT macros return void and cannot be used in
        // a function that gives back a string.
        EXPECT_NE(item, nullptr);
        if (!item) return "";
        ZtPtr<ZtStream> source = gz->extractStream(context.get(), item, 4);
        ZtPtr<cvtest::ChunkedStream> target = cvtest::ChunkedStream::create("");
        // errorCode catches the failure, so the bytes written before it still reach the caller.
        // The tests of damaged members depend on getting both the data and the code.
        u32 got = cvtest::errorCode(
            [&] { gz->extractVerify(context.get(), item, source.get(), target.get()); });
        if (code) *code = got;
        return target->data();
    }

    // Runs one item through the whole writer and returns the path once save has finished the file.
    // The default date is 0x5F000000, which makes the four time bytes in the header easy to tell:
    // 00 00 00 5F.
    std::string writeGz(const std::string& name, const std::string& data,
                        const wchar_t* itemName = L"a.txt", i64 date = 1593835520) {
        const std::string path = tmp.file(name);
        ZtPtr<GZipCreateArchive> gz = writer(path);
        ZtStat stat(itemName, ZtStat::USE_NAME);
        stat.setModifyDate(ZtDate::fromSeconds(date));
        stat.setSize(data.size());
        // The Unix mode, a regular file with 0644, sits in the upper 16 bits of the attributes.
        stat.setAttributes(0100644u << 16);
        ZtPtr<ZtStream> source = cvtest::ChunkedStream::create(data);
        gz->addItem(context.get(), stat, nullptr, source.get(), nullptr);
        gz->save(context.get());
        return path;
    }

    // Declared before the context so that it is destroyed after it.
    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context;
    ZtPtr<cvtest::RecordingProgressListener> listener;
};

TEST(GZipHeaderVectors, TheSixteenByteHeaderAndTheTextFlag) {
    ZtPtr<cvtest::ChunkedStream> out = cvtest::ChunkedStream::create("");
    ZtPtr<GZipArchiveItem> item = GZipArchiveItem::create();
    item->setName(L"a.txt");
    item->setDate(ZtDate::fromSeconds(1593835520), ZT_DATE_MODIFY);
    item->writeHeader(out.get(), 0);
    // Magic 1f8b, method 08, flags 08 for a name, time 0000005f, extra flags 00, system 00, then
    // "a.txt" and its zero: 10 + 6 = 16 bytes, which is also where the data starts.
    EXPECT_EQ(cvtest::toHex(out->data()), "1f8b08080000005f0000612e74787400");
    EXPECT_EQ(item->getStreamOffset(0), 16u);
    // The first argument holds the flags to set, the second those to clear. The text flag is bit
    // 0x01 of the header, so 0x08 becomes 0x09 and the name flag stays.
    item->setFlags(ZT_ITEM_TEXT, 0);
    ZtPtr<cvtest::ChunkedStream> text = cvtest::ChunkedStream::create("");
    item->writeHeader(text.get(), 0);
    EXPECT_EQ(text->data()[3], '\x09');
    EXPECT_NE(item->getFlags() & ZT_ITEM_TEXT, 0u);
    // Header bit 0x20 is item flag 0x200; clearing it leaves FTEXT alone.
    item->setHeaderFlags(0x29);
    EXPECT_NE(item->getFlags() & ZT_ITEM_ENCRYPTED, 0u);
    item->setFlags(0, ZT_ITEM_ENCRYPTED);
    EXPECT_EQ(item->getHeaderFlags(), 0x09);
    // Content type text marks the item, any other clears the mark.
    ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_GZIP);
    // The item still carries the text mark at this point, left over from header flags 0x09, so the
    // check below sees it being cleared and not merely absent.
    options->setContentType(ZT_CONTENT_BINARY);
    item->setOptions(options.get());
    EXPECT_EQ(item->getFlags() & ZT_ITEM_TEXT, 0u);
    EXPECT_EQ(cvtest::errorCode([&] { item->setOptions(nullptr); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(item->getCompressMethodID(), ZT_COMPRESS_DEFLATE);
}

// The trailer's size is believed when size x 102 reaches compressed x 100, since deflate makes
// data only slightly larger than it was. A size far below the compressed length means that the
// 32-bit field has wrapped or that the last bytes are no trailer. For the 5 GiB row the product no
// longer fits 32 bits, so the comparison has to be made in 64.
TEST(GZipHeaderVectors, TrailerTrust) {
    struct Case {
        u64 compressed;
        u32 size;
        bool trusted;
    } cases[] = {
        {972, 953, true},                              // 953 x 102 = 97206 >= 97200
        {972, 952, false},                             // 97104 < 97200
        {972, 973, true},                              // larger than the data
        {10, 0, true},                                 // under 11 bytes: any size
        {10, 1, true},     {5ull << 30, 1000, false},  // a 5 GiB member whose ISIZE wrapped
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GZipArchiveItem::trustTrailer(c.compressed, c.size), c.trusted)
            << c.compressed << " " << c.size;
    }
}

// A known GZip ending is taken off whatever its case, and .tgz turns into .tar. Any other name
// gets ".out" added, so the item is never called the same as the archive it comes from. A lone dot
// at the end counts as part of the name: "data." gives "data..out".
TEST_F(GZipFormatTest, AMemberWithoutANameIsNamedAfterItsFile) {
    struct Case {
        const char* file;
        const wchar_t* name;
    } cases[] = {
        {"notes.txt.gz", L"notes.txt"},
        {"a.TGZ", L"a.tar"},
        {"x.GZIP", L"x"},
        {"x.zip", L"x.zip.out"},
        {"report", L"report.out"},
        {"data.", L"data..out"},
        {".gz", L"data"},  // nothing left of the name: the item is still named
    };
    const std::string bytes = member("hello");
    for (const Case& c : cases) {
        cvtest::writeFile(tmp.file(c.file), bytes);
        ZtPtr<GZipExtractArchive> gz = reader(tmp.file(c.file));
        ZtArchiveItem* item = gz->getItem(0, ZT_QUERY_FILES);
        ASSERT_NE(item, nullptr) << c.file;
        EXPECT_STREQ(item->getName(), c.name) << c.file;
    }
    // A stream without a name gives "data"; a stored name wins over the file's.
    ZtPtr<GZipArchiveItem> item = GZipArchiveItem::create();
    // This stream holds the same bytes but has no file name to derive one from.
    ZtPtr<ZtStream> anonymous = cvtest::ChunkedStream::create(bytes);
    ASSERT_EQ(item->readHeader(anonymous.get(), 0, true), 0u);
    EXPECT_STREQ(item->getName(), L"data");
    cvtest::writeFile(tmp.file("other.gz"), member("x", "foo"));
    EXPECT_STREQ(reader(tmp.file("other.gz"))->getItem(0, ZT_QUERY_FILES)->getName(), L"foo");
    // A stored path keeps its last component only.
    cvtest::writeFile(tmp.file("evil.gz"), member("x", "../../etc/passwd"));
    EXPECT_STREQ(reader(tmp.file("evil.gz"))->getItem(0, ZT_QUERY_FILES)->getName(), L"passwd");
}

TEST_F(GZipFormatTest, BadHeadersAndTheirCodes) {
    struct Case {
        const char* what;
        std::string bytes;
        u32 code;
    } cases[] = {
        {"empty", "", ZT_E_GZIP_HEADER},
        {"nine bytes", member("x").substr(0, 9), ZT_E_GZIP_HEADER},
        {"a ZIP local header", std::string("PK\x03\x04\x14\0\0\0\x08\0", 10) + "rest",
         ZT_E_GZIP_HEADER},
        {"CM 9", std::string("\x1F\x8B\x09", 3) + member("x").substr(3), ZT_E_GZIP_METHOD},
    };
    // The listener is not cleared between the rows, so its record grows and back() picks the entry
    // of the current one.
    for (const Case& c : cases) {
        cvtest::writeFile(tmp.file("bad.gz"), c.bytes);
        ZtPtr<GZipExtractArchive> gz = reader(tmp.file("bad.gz"), false);
        // load reports a bad header by returning false and leaves the code to the progress
        // listener, with no item listed.
        EXPECT_FALSE(gz->load(context.get())) << c.what;
        EXPECT_EQ(gz->itemCount(ZT_QUERY_ALL, true), 0u) << c.what;
        EXPECT_EQ(listener->ends(ZT_PROGRESS_LOAD_DIRECTORY).back(),
                  "E10 - " + std::to_string(c.code))
            << c.what;
        // loadDirectory raises the same code instead of reporting it. It gets a fresh reader,
        // because the first one has already tried this file.
        ZtPtr<GZipExtractArchive> fresh = reader(tmp.file("bad.gz"), false);
        EXPECT_EQ(cvtest::errorCode([&] { fresh->loadDirectory(context.get()); }), c.code)
            << c.what;
    }
}

TEST_F(GZipFormatTest, OptionalHeaderFieldsAreSteppedOver) {
    // Each optional field alone and then all together: 0x16 is 0x04 + 0x10 + 0x02, and the name
    // that member() is given adds 0x08.
    for (u8 flags : {u8(0x04), u8(0x10), u8(0x02), u8(0x16)}) {
        const std::string path = tmp.file("opt.gz");
        cvtest::writeFile(path, member("optional fields", "o.txt", flags));
        // Under CI the check runs even when gzip is not found, so a missing gzip fails there; on
        // other machines it is left out.
        if (cvtest::underCi() || !cvtest::findProgram("gzip").empty()) {
            EXPECT_EQ(cvtest::runShell("gzip -t " + path).status, 0) << int(flags);
        }
        ZtPtr<GZipExtractArchive> gz = reader(path);
        EXPECT_EQ(extractAll(gz.get()), "optional fields") << int(flags);
        EXPECT_EQ(gz->getItem(0, ZT_QUERY_FILES)->getDate(ZT_DATE_MODIFY).getStdTime64(),
                  1600000000);
    }
}

TEST_F(GZipFormatTest, WhatWeWriteGzipAccepts) {
    REQUIRE_PEER("gzip");
    // 70000 bytes that hardly compress and a run of 50000 that compresses very well, so the writer
    // meets both kinds of data in one member.
    const std::string data = cvtest::randomString(70000, 1) + std::string(50000, 'z');
    const std::string path = writeGz("w.gz", data);
    const std::string bytes = cvtest::readFile(path);
    EXPECT_EQ(bytes.substr(0, 16),
              std::string("\x1F\x8B\x08\x08\x00\x00\x00\x5F\x00\x00", 10) + "a.txt" + '\0');
    EXPECT_EQ(cvtest::runShell("gzip -t " + path).status, 0);
    EXPECT_EQ(cvtest::runShell("gzip -dc " + path).out, data);
    cvtest::RunResult list = cvtest::runShell("gzip -lv " + path);
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_NE(list.out.find(std::to_string(data.size())), std::string::npos) << list.out;
    char crc[16];
    // gzip -lv prints the CRC as eight lower-case hex digits, so leading zeros have to be kept for
    // the search to match.
    std::snprintf(crc, sizeof crc, "%08x", crcOf(data));
    EXPECT_NE(list.out.find(crc), std::string::npos) << list.out;
    // gzip -N takes the stored name and date back.
    EXPECT_EQ(cvtest::runShell("cd " + tmp.path() +
                               " && mkdir n && cd n && gzip -dN < ../w.gz > /dev/null && cp "
                               "../w.gz . && gzip -dN w.gz && ls && stat -c %Y a.txt")
                  .out,
              "a.txt\n1593835520\n");

    // The reader over the finished file, and an empty member.
    ZtPtr<GZipExtractArchive> gz = reader(path);
    ZtArchiveItem* item = gz->getItem(0, ZT_QUERY_FILES);
    EXPECT_EQ(item->getSize(), data.size());
    EXPECT_EQ(item->getCheckSum(), crcOf(data));
    EXPECT_EQ(extractAll(gz.get()), data);
    const std::string empty = writeGz("empty.gz", "");
    // The CRC-32 of no data is 0 and so is the length, so all eight trailer bytes are zero.
    EXPECT_EQ(cvtest::readFile(empty).substr(cvtest::readFile(empty).size() - 8),
              std::string(8, '\0'));
    EXPECT_EQ(cvtest::runShell("gzip -t " + empty).status, 0);
}

TEST_F(GZipFormatTest, GzipNamedAndAnonymousMembersList) {
    REQUIRE_PEER("gzip");
    cvtest::writeFile(tmp.file("x.txt"), std::string(3000, 'q'));
    // The anonymous member has to be made before gzip -N takes x.txt away, and its date set after
    // it is written. With no name or time in its header, the item gets both from the file anon.gz.
    ASSERT_EQ(cvtest::runShell("cd " + tmp.path() +
                               " && touch -d @1600000000 x.txt && gzip -n -c x.txt > anon.gz &&"
                               " touch -d @1500000000 anon.gz && gzip -N x.txt")
                  .status,
              0);
    ZtPtr<GZipExtractArchive> named = reader(tmp.file("x.txt.gz"));
    ZtArchiveItem* a = named->getItem(0, ZT_QUERY_FILES);
    EXPECT_STREQ(a->getName(), L"x.txt");
    EXPECT_EQ(a->getDate(ZT_DATE_MODIFY).getStdTime64(), 1600000000);
    EXPECT_EQ(a->getSize(), 3000u);
    ZtPtr<GZipExtractArchive> anon = reader(tmp.file("anon.gz"));
    ZtArchiveItem* b = anon->getItem(0, ZT_QUERY_FILES);
    EXPECT_STREQ(b->getName(), L"anon");
    EXPECT_EQ(b->getDate(ZT_DATE_MODIFY).getStdTime64(), 1500000000);
}

// The archive lists one item, named after the first member, but extraction runs on through the
// members behind it and joins their data. Bytes after the last member that start no new one end
// the walk without an error.
TEST_F(GZipFormatTest, ConcatenatedMembersExtractLikeGzip) {
    const std::string two = member("ab", "first") + member("cd", "second");
    cvtest::writeFile(tmp.file("two.gz"), two + "trailing garbage");
    ZtPtr<GZipExtractArchive> gz = reader(tmp.file("two.gz"));
    ASSERT_EQ(gz->itemCount(ZT_QUERY_ALL, true), 1u);
    EXPECT_STREQ(gz->getItem(0, ZT_QUERY_FILES)->getName(), L"first");
    u32 code = 0;
    EXPECT_EQ(extractAll(gz.get(), &code), "abcd");
    EXPECT_EQ(code, 0u);
    // A plain read of the item's data gives the first member only.
    ZtPtr<ZtStream> plain = gz->extractStream(context.get(), gz->getItem(0, ZT_QUERY_FILES), 4);
    // The buffer has room for more than both members hold, so data of the second would show up if
    // the stream went on into it.
    std::string first(16, '\0');
    first.resize(ztStreamReadFully(plain.get(), first.data(), 16));
    EXPECT_EQ(first, "ab");
    if (cvtest::underCi() || !cvtest::findProgram("gzip").empty()) {
        // Written without the garbage, so gzip is compared on the two members alone.
        cvtest::writeFile(tmp.file("cat.gz"), two);
        EXPECT_EQ(cvtest::runShell("gzip -dc " + tmp.file("cat.gz")).out, "abcd");
    }
}

TEST_F(GZipFormatTest, DamagedMembersFailWith1002) {
    const std::string good = member("the data of the member");
    std::string flipped = good;
    // The trailer is the last 8 bytes with the CRC in front, so this changes the lowest CRC byte
    // and leaves the size alone.
    flipped[flipped.size() - 8] ^= 0x01;
    // The compressed data is whole in every row and only the trailer is damaged. Cutting 4 bytes
    // leaves a full CRC with no size, and cutting 5 leaves not even the CRC.
    struct Case {
        const char* what;
        std::string bytes;
        u32 code;
    } cases[] = {
        {"flipped CRC", flipped, ZT_E_DATA_CHECK},
        {"trailer cut to 7 bytes", good.substr(0, good.size() - 1), ZT_E_DATA_CHECK},
        {"trailer cut to 4 bytes", good.substr(0, good.size() - 4), ZT_E_DATA_CHECK},
        {"trailer cut to 3 bytes", good.substr(0, good.size() - 5), ZT_E_DATA_CHECK},
        {"no trailer", good.substr(0, good.size() - 8), ZT_E_DATA_CHECK},
    };
    for (const Case& c : cases) {
        cvtest::writeFile(tmp.file("d.gz"), c.bytes);
        // Cleared for each row, because the check below expects exactly one verify entry.
        listener->lines.clear();
        ZtPtr<GZipExtractArchive> gz = reader(tmp.file("d.gz"));
        u32 code = 0;
        // All the data is written out before the trailer is checked, so a failed extraction still
        // leaves the complete text in the target.
        EXPECT_EQ(extractAll(gz.get(), &code), "the data of the member") << c.what;
        EXPECT_EQ(code, c.code) << c.what;
        EXPECT_EQ(listener->ends(ZT_PROGRESS_VERIFY_CRC),
                  std::vector<std::string>{"E18 - " + std::to_string(c.code)})
            << c.what;
    }
}

// What gzip -t refuses, we refuse: a member of gzip's own whose ISIZE lies (by one, or says
// 4 GiB - 1) or is cut short, and a header whose header CRC does not match it, in the first member
// or in a later one. The members that gzip takes we take, the ISIZE bound from both sides.
TEST_F(GZipFormatTest, WhatGzipRefusesWeRefuse) {
    REQUIRE_PEER("gzip");
    const std::string data = cvtest::randomString(5000, 3) + std::string(20000, 'q');
    // gzip packs its standard input here with no name or time, so this is a plain member whose
    // last 4 bytes are the size field.
    const cvtest::RunResult made = cvtest::runShell("gzip -c -n", data);
    ASSERT_EQ(made.status, 0);
    const std::string gz = made.out;
    auto withIsize = [&](u32 size) { return gz.substr(0, gz.size() - 4) + le32(size); };
    std::string badHeader = member(data, "h.txt", 0x02);
    badHeader[10 + 6] ^= 0x01;  // the header CRC's first byte, after "h.txt" and its zero
    // Guards the offset used above: the name fills bytes 10 to 15, which puts the header CRC at 16
    // and 17.
    ASSERT_EQ(badHeader.substr(10, 6), std::string("h.txt") + '\0');
    // The first row and the one with a matching header CRC are the controls. They show that the
    // refusals come from the changed bytes and not from the way the members are built.
    const struct {
        const char* what;
        std::string bytes;
        u32 code;  // 0: taken whole
    } rows[] = {
        {"as gzip wrote it", gz, 0},
        {"ISIZE one more", withIsize(static_cast<u32>(data.size() + 1)), ZT_E_DATA_CHECK},
        {"ISIZE one less", withIsize(static_cast<u32>(data.size() - 1)), ZT_E_DATA_CHECK},
        {"ISIZE 4 GiB - 1", withIsize(0xFFFFFFFFu), ZT_E_DATA_CHECK},
        {"ISIZE cut to 3 bytes", gz.substr(0, gz.size() - 1), ZT_E_DATA_CHECK},
        {"ISIZE missing", gz.substr(0, gz.size() - 4), ZT_E_DATA_CHECK},
        {"a header CRC that matches", member(data, "h.txt", 0x02), 0},
        {"a header CRC that does not", badHeader, ZT_E_DATA_CHECK},
        {"a second member whose header CRC does not", gz + badHeader, ZT_E_DATA_CHECK},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = tmp.file("case.gz");
        cvtest::writeFile(path, row.bytes);
        // gzip has to agree with the table first: it must accept exactly the rows whose code is 0.
        EXPECT_EQ(cvtest::runShell("gzip -t '" + path + "'").status == 0, row.code == 0);
        // Inside the loop gz is the reader and hides the string of that name.
        ZtPtr<GZipExtractArchive> gz = reader(path, false);
        if (!gz->load(context.get())) {
            // A header that fails its CRC is refused before any data.
            EXPECT_EQ(listener->ends(ZT_PROGRESS_LOAD_DIRECTORY).back(),
                      "E10 - " + std::to_string(row.code));
            // A row that should be taken whole must not end up in this branch. A damaged trailer,
            // or a bad header in the second member, gets past load and fails in the extraction
            // below.
            EXPECT_NE(row.code, 0u);
            continue;
        }
        u32 code = 0;
        const std::string out = extractAll(gz.get(), &code);
        EXPECT_EQ(code, row.code);
        if (row.code == 0) {
            EXPECT_EQ(out, data);
        }
    }
}

// What gzip -dN makes of a file gzip wrote, we make of it too: the stored name and time, the
// archive file's mode, the bytes; through the factory, from the file.
TEST_F(GZipFormatTest, ExtractsWhatGzipDMakes) {
    REQUIRE_PEER("gzip");
    const std::string src = tmp.file("src");
    ASSERT_EQ(cvtest::runShell("mkdir -p '" + src + "'").status, 0);
    cvtest::writeFile(src + "/report.txt", cvtest::randomString(30000, 2) + "report\n");
    // The archive is renamed after packing so that its own name and the stored one differ. Only a
    // reader that takes the name from the header makes report.txt.
    ASSERT_EQ(cvtest::runShell("cd '" + src + "' && chmod 640 report.txt && " +
                               "touch -d @1600000000 report.txt && gzip report.txt && " +
                               "mv report.txt.gz stored-name.gz")
                  .status,
              0);
    const std::string archive = src + "/stored-name.gz";
    const std::string peer = tmp.file("peer");
    // cp -p keeps the mode and time of the archive. gzip works on the copy and removes it, so the
    // peer tree holds just the unpacked file, and the original remains for our side.
    ASSERT_EQ(cvtest::runShell("mkdir -p '" + peer + "' && cp -p '" + archive + "' '" + peer +
                               "/' && cd '" + peer + "' && gzip -dN stored-name.gz")
                  .status,
              0);
    ASSERT_TRUE(cvtest::fileExists(peer + "/report.txt"));
    const std::string ours = tmp.file("ours");
    EXPECT_EQ(
        cvtest::openAndExtract(session.get(), context.get(), archive, ZT_ARCHIVE_GZIP, false, ours),
        0u);
    // Times are compared in whole seconds, which is all that the header stores.
    EXPECT_EQ(cvtest::compareTrees(peer, ours, cvtest::kTreeContent | cvtest::kTreeSeconds), "");
}

TEST_F(GZipFormatTest, RawReadGivesTheStoredBytes) {
    const std::string bytes = member("raw data", "r");
    cvtest::writeFile(tmp.file("r.gz"), bytes);
    ZtPtr<GZipExtractArchive> gz = reader(tmp.file("r.gz"));
    ZtArchiveItem* item = gz->getItem(0, ZT_QUERY_FILES);
    ZtPtr<ZtStream> raw = gz->extractStream(context.get(), item, ZT_EXTRACT_RAW);
    std::string out(bytes.size(), '\0');
    out.resize(ztStreamReadFully(raw.get(), out.data(), static_cast<u32>(out.size())));
    // The raw stream runs from the first compressed byte to the end of the file, trailer included.
    // The compressed size counts the deflate data alone, so it is 8 bytes less.
    EXPECT_EQ(out, bytes.substr(item->getStreamOffset(0)));
    EXPECT_EQ(item->getCompressSize(), bytes.size() - item->getStreamOffset(0) - 8);
}

TEST_F(GZipFormatTest, ASequentialSourceIsWalkedOnceAndDrained) {
    const std::string bytes = member("streamed", "s.txt") + "tail";
    // The last argument makes the stream unable to seek, like a pipe, so the archive marks itself
    // sequential and is walked without a load.
    ZtPtr<cvtest::ChunkedStream> pipe = cvtest::ChunkedStream::create(bytes, {5}, false);
    ZtPtr<GZipExtractArchive> gz = readerOver(pipe.get(), false);
    ASSERT_NE(gz->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL, 0u);
    struct Walk {
        ZtPtr<cvtest::ChunkedStream> sink = cvtest::ChunkedStream::create("");
        std::vector<std::string> steps;
    } walk;
    // The callback captures nothing and reaches the test's state through the user pointer. It
    // gives the sink as target in the data step, and returning 0 lets the walk go on.
    auto callback = [](ZtArchiveContext*, ZtArchiveItem* item, u32 step, ZtPtr<ZtStream>& target,
                       u32 result, void* user) -> u32 {
        auto* w = static_cast<Walk*>(user);
        w->steps.push_back(std::to_string(step) + " " + ZtString(item->getName()).toUtf8() + " " +
                           std::to_string(result));
        if (step == ZT_EXTRACT_STEP_DATA) target = w->sink.get();
        return 0;
    };
    // The return value is the number of items, here the one member.
    EXPECT_EQ(gz->extractArchive(context.get(), callback, &walk, 14), 1u);
    EXPECT_EQ(walk.sink->data(), "streamed");
    EXPECT_EQ(walk.steps, (std::vector<std::string>{"0 s.txt 0", "1 s.txt 0", "2 s.txt 0"}));
    // The source is read to its very end, with the trailer and the "tail" behind it, even though
    // nothing more is extracted from it.
    EXPECT_EQ(pipe->position(), static_cast<i64>(bytes.size()));
}

TEST_F(GZipFormatTest, OneItemOnlyAndDrops) {
    const std::string path = tmp.file("one.gz");
    ZtPtr<GZipCreateArchive> gz = writer(path);
    EXPECT_EQ(gz->getArchiveType(), ZT_ARCHIVE_GZIP);
    ZtStat folder(L"docs", ZtStat::USE_NAME);
    folder.setFolder(true);
    // A GZip file has no way to hold a folder, so the call gives null without raising anything,
    // and the save after it fails because there is still no item. The writer can be used on after
    // that.
    EXPECT_EQ(gz->addFolder(context.get(), folder, nullptr, nullptr), nullptr);
    EXPECT_EQ(cvtest::errorCode([&] { gz->save(context.get()); }), ZT_E_WRITER_SAVE);

    // A drop leaves an empty output; a later add is taken.
    ZtStat stat(L"docs/a.txt", ZtStat::USE_NAME);
    ZtPtr<ZtStream> data;
    // addItemBegin does two things to its arguments: it cuts the stat's name to the last
    // component, and it sets data to the stream that takes the item's bytes.
    gz->addItemBegin(context.get(), stat, nullptr, data, nullptr);
    EXPECT_STREQ(stat.getName().c_str(), L"a.txt");
    ztStreamWriteAll(data.get(), "dropped", 7);
    // false drops the item. What was already written is taken back, down to an empty file, and the
    // single place is free again.
    gz->addItemEnd(context.get(), false);
    EXPECT_EQ(gz->itemCount(ZT_QUERY_ALL, true), 0u);
    EXPECT_EQ(cvtest::readFile(path).size(), 0u);
    ZtStat again(L"b.txt", ZtStat::USE_NAME);
    gz->addItemBegin(context.get(), again, nullptr, data, nullptr);
    ztStreamWriteAll(data.get(), "kept", 4);
    // This time the stream is let go before the item ends, while the dropped item was ended with
    // it still held, so both orders are run.
    data.reset();
    gz->addItemEnd(context.get(), true);
    ZtStat second(L"c.txt", ZtStat::USE_NAME);
    // The place is taken once an item has been kept; the refusal must not harm that item, which is
    // saved and read back below.
    EXPECT_EQ(
        cvtest::errorCode([&] { gz->addItem(context.get(), second, nullptr, nullptr, nullptr); }),
        ZT_E_SINGLE_ITEM);
    ZtPtr<ZtExtractArchive> back = gz->save(context.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->getArchiveType(), ZT_ARCHIVE_GZIP);
    EXPECT_STREQ(back->getItem(0, ZT_QUERY_FILES)->getName(), L"b.txt");
    // save already returns a reader, but this one opens the finished file anew and so checks what
    // is really on disk.
    ZtPtr<GZipExtractArchive> check = reader(path);
    EXPECT_EQ(extractAll(check.get()), "kept");
}

TEST_F(GZipFormatTest, AMemberIsCopiedWithoutRecompression) {
    const std::string data = cvtest::randomString(5000, 3) + std::string(4000, 'r');
    cvtest::writeFile(tmp.file("src.gz"), member(data, "src.bin"));
    ZtPtr<GZipExtractArchive> source = reader(tmp.file("src.gz"));
    ZtArchiveItem* item = source->getItem(0, ZT_QUERY_FILES);
    const std::string path = tmp.file("copy.gz");
    ZtPtr<GZipCreateArchive> gz = writer(path);
    ZtStat stat(L"renamed.bin", ZtStat::USE_NAME);
    // The item is taken from the other archive, and the stat gives only the new name for its
    // header.
    gz->addExistingItem(context.get(), source.get(), item, nullptr, &stat, nullptr);
    gz->save(context.get());
    const std::string copied = cvtest::readFile(path);
    const std::string original = cvtest::readFile(tmp.file("src.gz"));
    // A fresh header, then the source bytes from its first compressed byte unchanged.
    EXPECT_EQ(copied.substr(10, 12), std::string("renamed.bin") + '\0');
    // The new header is 10 + 12 = 22 bytes and the source's is 10 + 8 = 18, so the data moves by 4
    // bytes. The comparison runs to the end of both files and so takes in the trailer.
    EXPECT_EQ(copied.substr(22), original.substr(item->getStreamOffset(0)));
    if (cvtest::underCi() || !cvtest::findProgram("gzip").empty()) {
        EXPECT_EQ(cvtest::runShell("gzip -t " + path).status, 0);
        EXPECT_EQ(cvtest::runShell("gzip -dc " + path).out, data);
    }
}

}  // namespace

}  // namespace gzip_format_test
}  // namespace
