// The GZip member header: what gzip writes with and without its stored name, headers with every
// optional field (checked by gzip itself), the trailer read through a seekable stream, and the
// refusals of short, foreign and runaway headers. findStoredName, which type detection uses on the
// first bytes of a file, never looks outside the bytes it is given.
#include "formats/gzip/gzip_archive_item.h"

#include <zlib.h>

#include <string>

#include "api/zt_stream.h"
#include "compression/compress_stream.h"
#include "fs/file_stream.h"
#include "support/chunked_stream.h"
#include "support/fake_session.h"
#include "support/test_support.h"

namespace {
namespace gzip_archive_item_test {
namespace {

using cvtest::ChunkedStream;

// A windowBits of -15 makes zlib write a bare deflate stream without its own header and trailer,
// which is what stands between a GZip header and trailer. All the input goes through one deflate
// call, so the buffer has to hold the complete result.
std::string rawDeflate(const std::string& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // Data that does not compress comes out slightly longer than it went in; the 64 spare bytes
    // cover that for the short inputs used here. Without enough room deflate would not return
    // Z_STREAM_END.
    std::string out(data.size() + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Low byte first, as GZip stores its numbers: 0x01020304 becomes the bytes 04 03 02 01.
std::string le32(u32 v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}

// A member with every optional header field, made by hand: extra field, name, comment and header
// CRC (the low 16 bits of the CRC-32 of the header bytes before it).
std::string fullMember(const std::string& data) {
    std::string header("\x1F\x8B\x08\x1E", 4);  // FHCRC | FEXTRA | FNAME | FCOMMENT
    // The time stamp, then extra flags 0 and system 3 (Unix). The explicit length 2 is needed
    // because the literal begins with a zero byte.
    header += le32(1700000000) + std::string("\x00\x03", 2);
    header += std::string(
        "\x06\x00"
        "AB\x02\x00"
        "xy",
        8);  // one subfield of 2 bytes
    header += std::string("file.tar") + '\0';
    header += std::string("a comment") + '\0';
    // Taken before the next line appends it: the header CRC covers the bytes in front of it, not
    // itself.
    u32 crc = crc32(0, reinterpret_cast<const Bytef*>(header.data()), header.size());
    header += std::string(1, static_cast<char>(crc)) + std::string(1, static_cast<char>(crc >> 8));
    u32 dataCrc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size());
    return header + rawDeflate(data) + le32(dataCrc) + le32(static_cast<u32>(data.size()));
}

// Only a read of zero bytes ends the loop. A short read is not taken for the end, as a stream may
// hand out its data in small pieces.
std::string readAll(ZtStream* stream) {
    std::string out;
    char buffer[4096];
    for (u32 n; (n = stream->read(buffer, sizeof buffer)) != 0;) out.append(buffer, n);
    return out;
}

ZtString wide(const std::string& path) { return ZtString(path.c_str(), ZT_ALL, 0); }

TEST(GZipHeader, EveryOptionalFieldIsTakenAndTheDataFollows) {
    const std::string data = "hello, hello, hello: the data of the member\n";
    const std::string member = fullMember(data);
    cvtest::TempDir tmp;
    cvtest::writeFile(tmp.file("full.gz"), member);
    if (cvtest::havePeer("gzip")) {
        // gzip itself accepts the member, header CRC and all.
        auto result = cvtest::runShell("gzip -dc " + tmp.file("full.gz"));
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, data);
    }
    ZtPtr<ChunkedStream> stream = ChunkedStream::create(member, {3});
    ZtPtr<GZipArchiveItem> item = GZipArchiveItem::create();
    // With true the trailer is read as well, so the stream has to visit its end and come back
    // before the data can be decoded.
    ASSERT_EQ(item->readHeader(stream.get(), 0, true), 0u);
    EXPECT_STREQ(item->getName(), L"file.tar");
    // The comment is stepped over: a GZip item has none.
    EXPECT_EQ(item->getComment(), nullptr);
    EXPECT_EQ(item->getModificationTime(), 1700000000u);
    EXPECT_EQ(item->getDate(ZT_DATE_MODIFY).seconds, 1700000000);
    EXPECT_EQ(item->getOperatingSystem(), 3u);
    EXPECT_EQ(item->getHeaderFlags(), 0x1Eu);
    // The trailer, and the stream back where the data starts.
    ASSERT_TRUE(item->hasTrailer());
    EXPECT_EQ(item->getCheckSum(),
              crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
    EXPECT_EQ(item->getSize(), data.size());
    // The fixed part 10, the extra field 2 + 6, "file.tar" and its zero 9, "a comment" and its
    // zero 10, the header CRC 2: the data starts at 39.
    const u64 headerLength = 10 + 8 + 9 + 10 + 2;
    EXPECT_EQ(item->getDataOffset(), headerLength);
    EXPECT_EQ(item->getStreamOffset(0), headerLength);
    EXPECT_EQ(item->getCompressSize(), member.size() - headerLength - 8);
    EXPECT_NE(item->getUsageMask() & ZT_ITEM_USE_CHECKSUM, 0u);
    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    // There is no seek before the decoder is put on the stream, so getting the right text also
    // shows that readHeader left it at the first data byte.
    ZtPtr<ZtStream> inflate = ztCreateCompressStreamEx(session.get(), stream.get(), false,
                                                       ZT_COMPRESS_DEFLATE, 0, 2, 0x8000);
    EXPECT_EQ(readAll(inflate.get()), data);
    // The cast goes through ZtArchiveItemUpdate to name the exact ZtObject base whose address
    // getInterface has to return.
    EXPECT_EQ(item->getInterface(ZT_CID_G_ZIP_ARCHIVE_ITEM),
              static_cast<ZtObject*>(static_cast<ZtArchiveItemUpdate*>(item.get())));
}

TEST(GZipHeader, PeerMembersWithAndWithoutTheirName) {
    REQUIRE_PEER("gzip");
    cvtest::TempDir tmp;
    const std::string data(5000, 'x');
    cvtest::writeFile(tmp.file("x.tar"), data);
    // The order matters. The anonymous member is made first, because gzip -N replaces x.tar by
    // x.tar.gz. Its date is set last, since writing the file would otherwise leave the current
    // time on it.
    ASSERT_EQ(cvtest::runShell("cd " + tmp.path() + " && touch -d @1600000000 x.tar && " +
                               "gzip -n -c x.tar > anonymous.gz && gzip -N x.tar && " +
                               "touch -d @1500000000 anonymous.gz")
                  .status,
              0);
    // time is the raw header field and date is what the item reports; they differ when the header
    // holds 0.
    struct Case {
        const char* file;
        const wchar_t* name;
        u32 time;
        i64 date;
    } cases[] = {
        {"x.tar.gz", L"x.tar", 1600000000u, 1600000000},
        // No name and no time stamp: the date comes from the file the member is read from.
        {"anonymous.gz", L"anonymous", 0u, 1500000000},
    };
    for (const Case& c : cases) {
        ZtPtr<ZtStream> file = FileStream::create(wide(tmp.file(c.file)).c_str(), ZT_ACCESS_READ, 1,
                                                  ZT_OPEN_EXISTING, nullptr, nullptr, 0);
        ZtPtr<GZipArchiveItem> item = GZipArchiveItem::create();
        ASSERT_EQ(item->readHeader(file.get(), 0, true), 0u) << c.file;
        EXPECT_STREQ(item->getName(), c.name) << c.file;
        EXPECT_EQ(item->getModificationTime(), c.time) << c.file;
        EXPECT_EQ(item->getDate(ZT_DATE_MODIFY).seconds, c.date) << c.file;
        EXPECT_EQ(item->getOperatingSystem(), 3u) << c.file;
        EXPECT_EQ(item->getSize(), data.size()) << c.file;
        EXPECT_EQ(item->getCheckSum(),
                  crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()))
            << c.file;
        // The trailer lies at the end of the file, yet the stream stands at the data again.
        EXPECT_EQ(file->tell(), static_cast<i64>(item->getDataOffset())) << c.file;
        ZtPtr<GZipArchiveItem> plain = GZipArchiveItem::create();
        // The second item reads the same header from the start, this time without the trailer, and
        // must leave the stream at the same place.
        file->seek(0, ZT_SEEK_BEGIN, 0);
        ASSERT_EQ(plain->readHeader(file.get(), 0, false), 0u);
        EXPECT_FALSE(plain->hasTrailer());
        EXPECT_EQ(file->tell(), static_cast<i64>(item->getDataOffset()));
    }
}

// The trailer is asked for but cannot be reached without a seek. That is no error: the header is
// still taken, hasTrailer says no, and the stream stays at the first data byte, from where a
// decoder can go on.
TEST(GZipHeader, AStreamThatCannotSeekKeepsItsPlace) {
    const std::string member = fullMember("data");
    ZtPtr<ChunkedStream> stream = ChunkedStream::create(member, {1}, false);
    ZtPtr<GZipArchiveItem> item = GZipArchiveItem::create();
    ASSERT_EQ(item->readHeader(stream.get(), 0, true), 0u);
    EXPECT_FALSE(item->hasTrailer());
    EXPECT_EQ(stream->position(), static_cast<i64>(item->getDataOffset()));
}

TEST(GZipHeader, BadHeadersAreRefused) {
    // A bare header with no flags set. It holds zero bytes, so its length has to be given; the
    // cases below replace its flag byte at index 3 and append what they need.
    const std::string fixed("\x1F\x8B\x08\x00\0\0\0\0\0\x03", 10);
    std::string longName = fixed;
    longName[3] = 0x08;
    longName += std::string(70000, 'n') + '\0';
    // The extra field claims 0x00FF = 255 bytes and only 3 follow.
    std::string extraOverrun = fixed;
    extraOverrun[3] = 0x04;
    extraOverrun += std::string("\xFF\x00", 2) + "abc";
    // Each row breaks one thing. A wrong method has its own code, while a header that ends too
    // early or has foreign magic gives the general one. In the last row one of the two header CRC
    // bytes is there.
    struct Case {
        const char* what;
        std::string bytes;
        u32 code;
    } cases[] = {
        {"empty", "", ZT_E_GZIP_HEADER},
        {"short", fixed.substr(0, 9), ZT_E_GZIP_HEADER},
        {"foreign magic", "PK\x03\x04" + fixed.substr(4), ZT_E_GZIP_HEADER},
        {"method 7", std::string("\x1F\x8B\x07", 3) + fixed.substr(3), ZT_E_GZIP_METHOD},
        {"name without end", fixed.substr(0, 3) + "\x08" + fixed.substr(4) + "name",
         ZT_E_GZIP_HEADER},
        {"extra beyond the data", extraOverrun, ZT_E_GZIP_HEADER},
        {"header CRC cut off", fixed.substr(0, 3) + "\x02" + fixed.substr(4) + "\x01",
         ZT_E_GZIP_HEADER},
    };
    for (const Case& c : cases) {
        ZtPtr<ChunkedStream> stream = ChunkedStream::create(c.bytes);
        ZtPtr<GZipArchiveItem> item = GZipArchiveItem::create();
        EXPECT_EQ(item->readHeader(stream.get(), 0, true), c.code) << c.what;
    }
    ZtPtr<GZipArchiveItem> item = GZipArchiveItem::create();
    // A null stream is a caller's mistake and is raised, whereas the bad headers above come back
    // as return values.
    EXPECT_EQ(cvtest::errorCode([&] { item->readHeader(nullptr, 0, true); }), ZT_E_BAD_ARGUMENT);
    // A name that runs on is cut at 1024 bytes and the data taken to start after them: the
    // member then fails in its decoder, and the read never runs away.
    ZtPtr<ChunkedStream> runaway = ChunkedStream::create(longName);
    ZtPtr<GZipArchiveItem> cut = GZipArchiveItem::create();
    EXPECT_EQ(cut->readHeader(runaway.get(), 0, false), 0u);
    EXPECT_EQ(ZtString(cut->getName()).getLength(), GZipArchiveItem::kMaxNameLength);
    // 10 + 1024 = 1034; the rest of the 70000 name bytes counts as data.
    EXPECT_EQ(cut->getDataOffset(), 10u + GZipArchiveItem::kMaxNameLength);
}

TEST(GZipStoredName, FoundOnlyInsideTheBytesGiven) {
    const std::string fixed("\x1F\x8B\x08\x00\0\0\0\0\0\x03", 10);
    auto with = [&](u8 flags, const std::string& rest) {
        std::string h = fixed;
        h[3] = static_cast<char>(flags);
        return h + rest;
    };
    // Flags 0x0C mean an extra field and a name: with 2 bytes of extra data the name starts at 10
    // + 2 + 2 = 14. An extra length of 0x40 = 64 points past the 5 bytes present, so nothing is
    // found. A name without its zero is accepted here, up to the last byte given, although
    // readHeader refuses such a member.
    struct Case {
        const char* what;
        std::string header;
        bool found;
        std::string name;
    } cases[] = {
        {"name", with(0x08, std::string("x.tar") + '\0' + "data"), true, "x.tar"},
        {"name after the extra field",
         with(0x0C, std::string("\x02\x00", 2) + "zz" + "y.tar" + '\0'), true, "y.tar"},
        {"name running to the end", with(0x08, "abc"), true, "abc"},
        {"no name flag", with(0x00, std::string("x.tar") + '\0'), false, ""},
        {"extra field beyond the bytes", with(0x0C, std::string("\x40\x00", 2) + "x.tar"), false,
         ""},
        {"extra length cut off", with(0x0C, "\x02"), false, ""},
        {"name starts at the end", with(0x08, ""), false, ""},
        {"not a GZip header", "BZh91AY&SY", false, ""},
        {"too short", fixed.substr(0, 9), false, ""},
    };
    for (const Case& c : cases) {
        const u8* name = nullptr;
        u32 length = 0;
        bool found =
            GZipArchiveItem::findStoredName(reinterpret_cast<const u8*>(c.header.data()),
                                            static_cast<u32>(c.header.size()), &name, &length);
        EXPECT_EQ(found, c.found) << c.what;
        if (found) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(name), length), c.name) << c.what;
        }
    }
}

}  // namespace

}  // namespace gzip_archive_item_test
}  // namespace
