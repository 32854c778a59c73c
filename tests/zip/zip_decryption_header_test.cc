// The decryption header in front of strongly encrypted data, read from hostile bytes: lengths the
// data cannot back are refused (507) without memory in proportion to them, whatever size the
// stream claims to hold.
#include "zip/zip_decryption_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/zt_persist.h"
#include "support/chunked_stream.h"
#include "support/test_support.h"

namespace {
namespace zip_decryption_header_test {
namespace {

std::string le16(u16 v) {
    u8 b[2];
    ztPutLE16(b, v);
    return std::string(reinterpret_cast<char*>(b), 2);
}
std::string le32(u32 v) {
    u8 b[4];
    ztPutLE32(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
}

// The reader fuzz target's case: an entry whose compressed size claims almost 4 GiB, so the
// stream seems to back a record length of that order, while a few dozen bytes follow. The record
// is gathered in pieces as bytes arrive, never read (or allocated) at its claimed length.
TEST(ZipDecryptionHeader, ALengthThatAnInflatedSizeSeemsToBackIsReadInPieces) {
    const struct {
        const char* what;
        std::string bytes;
    } rows[] = {
        {"record", le16(16) + std::string(16, 'i') + le32(0xFFFFFF00u) + std::string(40, 'r')},
        {"IV", le16(0xFFFF) + std::string(40, 'i')},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ZtPtr<cvtest::ChunkedStream> in = cvtest::ChunkedStream::create(row.bytes);
        ZipDecryptionHeader header;
        EXPECT_EQ(cvtest::errorCode([&] { header.read(in.get(), 0xFFFFFFF0u, true, 0, 0); }),
                  u32(ZT_E_BAD_STRONG_RECORD));
        const u32 largest = *std::max_element(in->readRequests.begin(), in->readRequests.end());
        EXPECT_LE(largest, 1u << 20);
    }
    // A length beyond what the stream is known to hold fails before anything is read for it.
    ZtPtr<cvtest::ChunkedStream> in = cvtest::ChunkedStream::create(
        le16(16) + std::string(16, 'i') + le32(1000) + std::string(40, 'r'));
    ZipDecryptionHeader header;
    EXPECT_EQ(cvtest::errorCode([&] { header.read(in.get(), 62, true, 0, 0); }),
              u32(ZT_E_BAD_STRONG_RECORD));
    EXPECT_EQ(in->position(), 22);
}

}  // namespace

}  // namespace zip_decryption_header_test
}  // namespace
