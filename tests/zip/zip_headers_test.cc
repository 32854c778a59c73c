// The header records: local and central headers, the data descriptor and the Zip64 field, read
// from memory and streams (whole, truncated at every byte, lying lengths) and assembled.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zt_persist.h"
#include "support/chunked_stream.h"
#include "support/test_support.h"
#include "zip/zip64_extra_field.h"
#include "zip/zip_central_header.h"
#include "zip/zip_data_descriptor.h"
#include "zip/zip_local_header.h"

namespace {
namespace zip_headers_test {
namespace {

// The explicit length keeps zero bytes inside the data, which building a string from the pointer
// alone would cut at the first one.
std::string asString(const u8* p, u32 n) {
    return std::string(reinterpret_cast<const char*>(p), n);
}
// The pointer is good only while the string lives and is not resized, so callers keep the string
// in a variable or use the bytes within the same expression.
const u8* bytesOf(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }
// Takes literals as they are. The length is not carried along, so a literal with zero bytes
// inside, such as the five-byte extra field below, needs its count given by hand.
const u8* bytesOf(const char* s) { return reinterpret_cast<const u8*>(s); }

// Builds the bytes of a local header whose two sizes are the 32-bit escape 0xFFFFFFFF, so that a
// reader has to look for the real ones in a Zip64 field. The optional zip64 argument is a finished
// field, id and length included, and is handed to the assembly apart from the ordinary extra data.
std::string localHeaderBytes(const std::string& name, const std::string& extra,
                             const std::string& zip64 = std::string()) {
    ZipLocalHeader h;
    h.versionNeeded = 20;
    h.generalFlags = 0x0808;
    h.method = 8;
    h.dosTime = 0x1234;
    h.dosDate = 0x5A21;
    h.crc32 = 0xDEADBEEF;
    h.compressedSize = 0xFFFFFFFF;
    h.size = 0xFFFFFFFF;
    h.setName(bytesOf(name), static_cast<u16>(name.size()));
    h.setExtra(bytesOf(extra), static_cast<u16>(extra.size()));
    // The buffer has to be sized with the Zip64 field counted in, because setExtra was not told of
    // it. For the round trip below that is 30 fixed bytes, 12 of name, 20 of Zip64 and 9 of other
    // extra data: 71.
    std::string out(h.headerSize(static_cast<u32>(zip64.size())), '\0');
    const u32 n = h.assemble(reinterpret_cast<u8*>(out.data()), bytesOf(zip64),
                             static_cast<u32>(zip64.size()));
    EXPECT_EQ(n, out.size());
    return out;
}

TEST(ZipHeaders, LocalHeaderRoundTripsThroughMemoryAndStreams) {
    u8 zip64[20];
    // A field of 20 bytes: 2 of id, 2 of length and two 8-byte sizes. The first size needs 33
    // bits, so a reader that dropped the upper half would get 0.
    ZipZip64ExtraField::writeLocal(zip64, 0x100000000ull, 5, false);
    const std::string bytes = localHeaderBytes(
        "dir/file.txt", std::string("UT\x05\x00\x03\x01\x02\x03\x04", 9), asString(zip64, 20));
    // Both ways of reading have to give the same header, so the checks after the branch are
    // shared.
    for (bool fromStream : {false, true}) {
        ZipLocalHeader h;
        u32 n;
        if (fromStream) {
            // The bytes behind the header show that the read stops at its end: the position must
            // equal the returned length, with DATA still unread.
            auto s = cvtest::ChunkedStream::create(bytes + "DATA", {7});
            n = h.read(s.get(), false);
            EXPECT_EQ(s->position(), static_cast<i64>(n));
        } else {
            n = h.parse(bytesOf(bytes), static_cast<u32>(bytes.size()), false);
        }
        EXPECT_EQ(n, bytes.size());
        EXPECT_EQ(h.generalFlags, 0x0808);
        EXPECT_EQ(h.method, 8);
        EXPECT_EQ(h.crc32, 0xDEADBEEFu);
        EXPECT_EQ(asString(h.nameBytes, h.nameLength), "dir/file.txt");
        // 20 bytes of Zip64 field plus the 9 bytes passed as extra. This is an assertion because
        // the lines below read from extraBytes at fixed offsets.
        ASSERT_EQ(h.extraLength, 29);
        // The Zip64 field comes first, and resolves both escaped sizes.
        EXPECT_EQ(ztGetLE16(h.extraBytes), 0x0001);
        // The sizes go in as the escapes from the header and come out replaced. The call gets the
        // field's data without its 4-byte id and length, and null for the offset and disk, which a
        // local header does not have.
        u64 size = h.size, compressed = h.compressedSize;
        EXPECT_TRUE(
            ZipZip64ExtraField::resolve(h.extraBytes + 4, 16, size, compressed, nullptr, nullptr));
        EXPECT_EQ(size, 0x100000000ull);
        EXPECT_EQ(compressed, 5u);
    }
    // Without the signature, as the sequential reader hands it over.
    ZipLocalHeader h;
    // With true as the last argument the data begins right after the signature, and the returned
    // length leaves those 4 bytes out as well.
    EXPECT_EQ(h.parse(bytesOf(bytes) + 4, static_cast<u32>(bytes.size() - 4), true),
              bytes.size() - 4);
}

TEST(ZipHeaders, TruncatedOrWrongHeadersThrowTheirHeaderCode) {
    const std::string local = localHeaderBytes("name", "\x01\x02\x03\x04\x05");
    // The header is 30 + 4 + 5 = 39 bytes, so the cuts from 0 to 38 fall in the signature, the
    // fixed part, the name and the extra data. Memory and stream must fail with the same code
    // wherever the cut is.
    for (size_t cut = 0; cut < local.size(); ++cut) {
        ZipLocalHeader h;
        EXPECT_EQ(cvtest::errorCode([&] { h.parse(bytesOf(local), static_cast<u32>(cut), false); }),
                  ZT_E_ZIP_LOCAL_HEADER)
            << cut;
        auto s = cvtest::ChunkedStream::create(local.substr(0, cut), {3});
        EXPECT_EQ(cvtest::errorCode([&] { h.read(s.get(), false); }), ZT_E_ZIP_LOCAL_HEADER) << cut;
    }
    std::string wrong = local;
    // Changes the third signature byte from 3 to 1. The length is untouched, so the signature
    // alone is what gets refused.
    wrong[2] = 1;
    ZipLocalHeader h;
    EXPECT_EQ(
        cvtest::errorCode([&] { h.parse(bytesOf(wrong), static_cast<u32>(wrong.size()), false); }),
        ZT_E_ZIP_LOCAL_HEADER);
    // A missing stream is a caller's mistake and has a code of its own, distinct from that of a
    // damaged header.
    EXPECT_EQ(cvtest::errorCode([&] { h.read(nullptr, false); }), ZT_E_BAD_ARGUMENT);

    ZipCentralHeader c;
    c.versionMadeBy = 0x0317;
    c.setName(bytesOf("n"), 1);
    // A complete small field: id 0x5455, length 1 and one zero byte.
    c.setExtra(bytesOf("\x55\x54\x01\x00\x00"), 5);
    c.setComment(bytesOf("comment"), 7);
    std::string central(c.headerSize(0), '\0');
    c.assemble(reinterpret_cast<u8*>(central.data()), nullptr, 0);
    // The same cuts for the central record, which is 46 + 1 + 5 + 7 = 59 bytes. Here the code must
    // be the central header's own, so a caller can tell which record was damaged.
    for (size_t cut = 0; cut < central.size(); ++cut) {
        ZipCentralHeader r;
        EXPECT_EQ(
            cvtest::errorCode([&] { r.parse(bytesOf(central), static_cast<u32>(cut), false); }),
            ZT_E_ZIP_CENTRAL_HEADER)
            << cut;
        auto s = cvtest::ChunkedStream::create(central.substr(0, cut));
        EXPECT_EQ(cvtest::errorCode([&] { r.read(s.get(), false); }), ZT_E_ZIP_CENTRAL_HEADER)
            << cut;
    }
    ZipCentralHeader r;
    EXPECT_EQ(r.parse(bytesOf(central), static_cast<u32>(central.size()), false), central.size());
    EXPECT_EQ(asString(r.commentBytes, r.commentLength), "comment");
    EXPECT_EQ(r.versionMadeBy, 0x0317);
    // An empty name is read as it stands: the folder tree names the entry.
    ZipCentralHeader u;
    u.versionMadeBy = 0x0317;
    u.setComment(bytesOf("comment"), 7);
    std::string unnamed(u.headerSize(0), '\0');
    u.assemble(reinterpret_cast<u8*>(unnamed.data()), nullptr, 0);
    // The same object is parsed into again. It still holds the name and extra data of the record
    // before, so the zero name length also shows that old values do not linger.
    EXPECT_EQ(r.parse(bytesOf(unnamed), static_cast<u32>(unnamed.size()), false), unnamed.size());
    EXPECT_EQ(r.nameLength, 0);
    EXPECT_EQ(asString(r.commentBytes, r.commentLength), "comment");
    auto stream = cvtest::ChunkedStream::create(unnamed);
    EXPECT_EQ(r.read(stream.get(), false), unnamed.size());
    EXPECT_EQ(r.nameLength, 0);
    // Nothing at all after the fixed part.
    ZipCentralHeader bare;
    std::string empty(bare.headerSize(0), '\0');
    bare.assemble(reinterpret_cast<u8*>(empty.data()), nullptr, 0);
    EXPECT_EQ(r.parse(bytesOf(empty), static_cast<u32>(empty.size()), false), empty.size());
    stream = cvtest::ChunkedStream::create(empty);
    EXPECT_EQ(r.read(stream.get(), false), empty.size());
    // One sum covers the three lengths: it is zero only if each of them is.
    EXPECT_EQ(r.nameLength + r.extraLength + r.commentLength, 0);
}

TEST(ZipHeaders, ExtraLengthThatOverrunsTheHeaderIsAShortRead) {
    // The extra length claims 0xFFFF bytes: the header ends long before; nothing is read past it.
    std::string local = localHeaderBytes("a", "");
    // Bytes 28 and 29 are the little-endian extra length, the last two of the 30 fixed bytes.
    local[28] = '\xFF';
    local[29] = '\xFF';
    ZipLocalHeader h;
    EXPECT_EQ(
        cvtest::errorCode([&] { h.parse(bytesOf(local), static_cast<u32>(local.size()), false); }),
        ZT_E_ZIP_LOCAL_HEADER);
}

// Each value too large for its header field adds to the Zip64 data: 8 bytes for each size and the
// offset, 4 for the disk. Values that fit are left out, so a reader can only tell what the bytes
// mean by looking at which header fields hold the escape.
TEST(ZipHeaders, CentralZip64FieldCarriesOnlyTheEscapedValuesInOrder) {
    struct Case {
        u64 size, compressed, offset;
        u32 disk;
        bool forced;
        u32 dataLength;
    } cases[] = {
        {0xFFFFFFFEull, 1, 2, 0xFFFE, false, 0},
        {0xFFFFFFFFull, 1, 2, 3, false, 8},  // the escape value itself needs the field
        {1, 0xFFFFFFFFull, 0x100000000ull, 3, false, 16},
        {1, 2, 3, 0xFFFF, false, 4},
        {1, 2, 3, 4, true, 28},
        {0x1FFFFFFFFull, 0x2FFFFFFFFull, 0x3FFFFFFFFull, 0x10000, false, 28},
    };
    // The first row holds the largest values that still fit, 0xFFFFFFFE and 0xFFFE, and needs no
    // field. The third has an escaped compressed size and offset, 8 + 8 = 16. Forcing writes the
    // four values even when small: 3 * 8 + 4 = 28.
    for (const Case& c : cases) {
        const u32 n =
            ZipZip64ExtraField::centralDataLength(c.size, c.compressed, c.offset, c.disk, c.forced);
        EXPECT_EQ(n, c.dataLength);
        u8 field[ZipZip64ExtraField::kMaxFieldLength];
        const u32 written = ZipZip64ExtraField::writeCentral(field, n, c.size, c.compressed,
                                                             c.offset, c.disk, c.forced);
        // The written length includes the 4 bytes of id and length, but with no data there is no
        // field at all, not an empty one.
        EXPECT_EQ(written, n ? n + 4 : 0);
        if (!n) continue;
        // Read back as a reader would, from the header's clamped values.
        u64 size = std::min<u64>(c.size, 0xFFFFFFFF),
            compressed = std::min<u64>(c.compressed, 0xFFFFFFFF),
            offset = std::min<u64>(c.offset, 0xFFFFFFFF);
        u32 disk = std::min<u32>(c.disk, 0xFFFF);
        // A forced field goes with a header whose four values are escaped, however small they are.
        // Without this the small values would look final and the field's data would not be matched
        // to them.
        if (c.forced) size = compressed = offset = 0xFFFFFFFF, disk = 0xFFFF;
        EXPECT_TRUE(ZipZip64ExtraField::resolve(field + 4, n, size, compressed, &offset, &disk));
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(compressed, c.compressed);
        EXPECT_EQ(offset, c.offset);
        EXPECT_EQ(disk, c.disk);
    }
    // A field too short for an escaped value leaves it and says so.
    u64 size = 0xFFFFFFFF, compressed = 0xFFFFFFFF;
    // Room for one value only. The size comes first and takes it, becoming 1, while the compressed
    // size keeps its escape.
    const u8 eight[8] = {1, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_FALSE(ZipZip64ExtraField::resolve(eight, 8, size, compressed, nullptr, nullptr));
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(compressed, 0xFFFFFFFFu);
}

TEST(ZipHeaders, DataDescriptorWithAndWithoutSignature) {
    // The length is 4 bytes of CRC-32 and two sizes of 4 or 8 bytes, plus 4 for a signature: 4 + 8
    // = 12 at the least, 4 + 4 + 16 = 24 at the most.
    struct Case {
        bool signature, zip64;
        u32 length;
    } cases[] = {{false, false, 12}, {true, false, 16}, {false, true, 20}, {true, true, 24}};
    for (const Case& c : cases) {
        ZipDataDescriptor d;
        d.crc32 = 0x11223344;
        // The Zip64 sizes do not fit in 32 bits, so a reader using the narrow layout could not
        // return them.
        d.compressedSize = c.zip64 ? 0x123456789ull : 77;
        d.size = c.zip64 ? 0x987654321ull : 88;
        u8 raw[24];
        ASSERT_EQ(d.assemble(raw, c.signature, c.zip64), c.length);
        const std::string bytes = asString(raw, c.length);
        ZipDataDescriptor r;
        u8 copy[24] = {};
        // The next entry's signature follows directly, as in an archive. The returned length must
        // still be the descriptor's own, also when that has no signature.
        auto s = cvtest::ChunkedStream::create(bytes + "PK\x03\x04", {5});
        // The third argument receives the raw bytes as they were read, with the signature if there
        // was one.
        EXPECT_EQ(r.read(s.get(), c.zip64, copy), c.length);
        EXPECT_EQ(asString(copy, c.length), bytes);
        EXPECT_EQ(r.crc32, d.crc32);
        EXPECT_EQ(r.compressedSize, d.compressedSize);
        EXPECT_EQ(r.size, d.size);
        ZipDataDescriptor m;
        EXPECT_EQ(m.parse(raw, c.length, c.zip64), c.length);
        EXPECT_EQ(m.size, d.size);
        // One byte short: nothing read, nothing changed.
        ZipDataDescriptor t;
        // A 16-byte descriptor cut to 15 still has room for the 12-byte form, yet must not be
        // taken for one: its signature says that 16 are needed.
        auto shortStream = cvtest::ChunkedStream::create(bytes.substr(0, c.length - 1));
        EXPECT_EQ(t.read(shortStream.get(), c.zip64), 0u);
        EXPECT_EQ(t.crc32, 0u);
        EXPECT_EQ(t.parse(raw, c.length - 1, c.zip64), 0u);
    }
}

}  // namespace

}  // namespace zip_headers_test
}  // namespace
