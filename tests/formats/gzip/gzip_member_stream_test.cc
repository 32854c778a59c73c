// The checked data of one GZip member, as the factories read the tar inside a .tar.gz: gzip's own
// member read to its end from a stream that seeks and from one that only goes forward, in pieces
// of any size; a trailer that lies or is cut short fails the read that finds the end, and every
// read after it; seeking to 0 decodes and checks the member again.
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

TEST(GZipMemberStream, TheTrailerIsCheckedWhenTheDataEnds) {
    REQUIRE_PEER("gzip");
    const std::string data = cvtest::randomString(100000, 9) + std::string(100000, 'r');
    const cvtest::RunResult made = cvtest::runShell("gzip -c -n", data);
    ASSERT_EQ(made.status, 0);
    const std::string gz = made.out;
    auto flip = [&](size_t fromEnd) {
        std::string bytes = gz;
        bytes[bytes.size() - fromEnd] = static_cast<char>(bytes[bytes.size() - fromEnd] ^ 0x01);
        return bytes;
    };
    const struct {
        const char* what;
        std::string bytes;
        u32 code;
    } rows[] = {
        {"as gzip wrote it", gz, 0},
        {"with garbage behind it", gz + "garbage", 0},
        {"CRC flipped", flip(8), ZT_E_DATA_CHECK},
        {"ISIZE flipped", flip(1), ZT_E_DATA_CHECK},
        {"trailer cut to 7 bytes", gz.substr(0, gz.size() - 1), ZT_E_DATA_CHECK},
        {"no trailer", gz.substr(0, gz.size() - 8), ZT_E_DATA_CHECK},
    };
    for (const auto& row : rows) {
        for (bool seekable : {true, false}) {
            for (u32 piece : {1u, 4096u, 70000u}) {
                SCOPED_TRACE(std::string(row.what) + (seekable ? "" : " forward only") + " " +
                             std::to_string(piece));
                u32 code = 0;
                const std::string out = readMember(row.bytes, seekable, piece, &code);
                EXPECT_EQ(code, row.code);
                EXPECT_EQ(out, data);  // every byte is handed out before the check
            }
        }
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
