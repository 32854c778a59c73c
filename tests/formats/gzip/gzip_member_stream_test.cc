// The checked data of a GZip file, as the factories read the tar inside a .tar.gz: gzip's own
// members read to their end from a stream that seeks and from one that only goes forward, in
// pieces of any size; a trailer that lies or is cut short fails the read that finds the end, and
// every read after it; members that follow are decoded on, garbage behind the last is left alone;
// seeking to 0 decodes and checks the data again from the first member.
#include "formats/gzip/gzip_member_stream.h"

#include <string>

#include "formats/gzip/gzip_archive_item.h"
#include "support/chunked_stream.h"
#include "support/test_support.h"

namespace {

// The decoded data of the member in `bytes`, read in pieces of `piece` bytes, and the code the
// reading ended with.
std::string readMember(const std::string& bytes, bool seekable, u32 piece, u32* code) {
    ZtPtr<cvtest::ChunkedStream> source = cvtest::ChunkedStream::create(bytes, {977}, seekable);
    ZtPtr<GZipArchiveItem> header = GZipArchiveItem::create();
    EXPECT_EQ(header->readHeader(source.get(), 0, false), 0u);
    ZtPtr<GZipMemberStream> member = GZipMemberStream::create(source.get());
    std::string out;
    *code = cvtest::errorCode([&] {
        std::string buffer(piece, '\0');
        while (u32 got = member->read(buffer.data(), piece)) out.append(buffer.data(), got);
    });
    return out;
}

std::string gzip(const std::string& data) {
    const cvtest::RunResult made = cvtest::runShell("gzip -c -n", data);
    EXPECT_EQ(made.status, 0);
    return made.out;
}

TEST(GZipMemberStream, TheTrailersAreCheckedWhenTheDataEnds) {
    REQUIRE_PEER("gzip");
    const std::string data = cvtest::randomString(100000, 9) + std::string(100000, 'r');
    const std::string gz = gzip(data);
    auto flip = [](std::string bytes, size_t fromEnd) {
        bytes[bytes.size() - fromEnd] = static_cast<char>(bytes[bytes.size() - fromEnd] ^ 0x01);
        return bytes;
    };
    // The same data as two members, the first ending inside the random part.
    const std::string first = data.substr(0, 70000);
    const std::string gz1 = gzip(first);
    const std::string gz2 = gzip(data.substr(first.size()));
    // The second member under a header that says it carries a CRC-16 (FHCRC), a wrong one.
    const std::string badHeader =
        gz1 + std::string("\x1f\x8b\x08\x02\0\0\0\0\0\x03\xAA\xAA", 12) + gz2.substr(10);
    const struct {
        const char* what;
        std::string bytes;
        u32 code;
        std::string out;  // what is handed out before the end
    } rows[] = {
        {"as gzip wrote it", gz, 0, data},
        {"with garbage behind it", gz + "garbage", 0, data},
        {"CRC flipped", flip(gz, 8), ZT_E_DATA_CHECK, data},
        {"ISIZE flipped", flip(gz, 1), ZT_E_DATA_CHECK, data},
        {"trailer cut to 7 bytes", gz.substr(0, gz.size() - 1), ZT_E_DATA_CHECK, data},
        {"no trailer", gz.substr(0, gz.size() - 8), ZT_E_DATA_CHECK, data},
        {"two members", gz1 + gz2, 0, data},
        {"two members and an empty one", gz1 + gz2 + gzip(""), 0, data},
        {"two members and garbage", gz1 + gz2 + std::string(1000, '\0'), 0, data},
        {"the second member's CRC flipped", flip(gz1 + gz2, 8), ZT_E_DATA_CHECK, data},
        {"the first member's ISIZE flipped", flip(gz1, 1) + gz2, ZT_E_DATA_CHECK, first},
        {"a second header that fails its CRC", badHeader, ZT_E_DATA_CHECK, first},
        {"a second member cut short", gz1 + gz2.substr(0, 5000), ZT_E_TRUNCATED, std::string()},
    };
    for (const auto& row : rows) {
        for (bool seekable : {true, false}) {
            for (u32 piece : {1u, 4096u, 70000u}) {
                SCOPED_TRACE(std::string(row.what) + (seekable ? "" : " forward only") + " " +
                             std::to_string(piece));
                u32 code = 0;
                const std::string out = readMember(row.bytes, seekable, piece, &code);
                EXPECT_EQ(code, row.code);
                // Every byte is handed out before the check that fails.
                if (!row.out.empty()) {
                    EXPECT_EQ(out, row.out);
                }
            }
        }
    }
}

TEST(GZipMemberStream, PositionsCountEveryMemberAndSeekingTo0StartsAtTheFirst) {
    REQUIRE_PEER("gzip");
    const std::string a = "the first member's data\n";
    const std::string b = "and the second's\n";
    ZtPtr<cvtest::ChunkedStream> source = cvtest::ChunkedStream::create(gzip(a) + gzip(b));
    ZtPtr<GZipArchiveItem> header = GZipArchiveItem::create();
    ASSERT_EQ(header->readHeader(source.get(), 0, false), 0u);
    ZtPtr<GZipMemberStream> member = GZipMemberStream::create(source.get());
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        std::string out;
        char buffer[7];
        while (u32 got = member->read(buffer, sizeof buffer)) {
            out.append(buffer, got);
            EXPECT_EQ(member->tell(), static_cast<i64>(out.size()));
        }
        EXPECT_EQ(out, a + b);
        EXPECT_EQ(member->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT), 0);
    }
}

TEST(GZipMemberStream, AFailedCheckStaysAndSeekingTo0ChecksAgain) {
    REQUIRE_PEER("gzip");
    const std::string data = "the tar data\n";
    const cvtest::RunResult made = cvtest::runShell("gzip -c -n", data);
    ASSERT_EQ(made.status, 0);
    std::string bad = made.out;
    bad[bad.size() - 5] = static_cast<char>(bad[bad.size() - 5] ^ 0x80);  // the CRC's last byte
    ZtPtr<cvtest::ChunkedStream> source = cvtest::ChunkedStream::create(bad);
    ZtPtr<GZipArchiveItem> header = GZipArchiveItem::create();
    ASSERT_EQ(header->readHeader(source.get(), 0, true), 0u);
    ZtPtr<GZipMemberStream> member = GZipMemberStream::create(source.get());
    EXPECT_EQ(member->getCompressMethodID(), u32(ZT_COMPRESS_DEFLATE));
    char buffer[64];
    EXPECT_EQ(member->read(buffer, sizeof buffer), data.size());
    EXPECT_EQ(cvtest::errorCode([&] { member->read(buffer, sizeof buffer); }),
              u32(ZT_E_DATA_CHECK));
    EXPECT_EQ(cvtest::errorCode([&] { member->read(buffer, sizeof buffer); }),
              u32(ZT_E_DATA_CHECK));
    EXPECT_EQ(member->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT), 0);
    EXPECT_EQ(member->read(buffer, sizeof buffer), data.size());
    EXPECT_EQ(std::string(buffer, data.size()), data);
    EXPECT_EQ(cvtest::errorCode([&] { member->read(buffer, sizeof buffer); }),
              u32(ZT_E_DATA_CHECK));
}

}  // namespace
