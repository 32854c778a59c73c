/*
 * Pins down how the ZIP extra field types read and write their bytes. Test data is put together
 * from little-endian integers and literal bytes; describe() hands it to the type that belongs to
 * the field id and turns the outcome into one line, so a table of rows can compare accepted and
 * refused layouts alike. Separate tests cover fields written by the build methods, which are
 * compared byte by byte or parsed again, and the copying of recipient hashes, which has to end at
 * the first entry it cannot use.
 */
#include "zip/zip_extra_layouts.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/zt_persist.h"
#include "zip/extra_field.h"

namespace {
namespace zip_extra_layouts_test {
namespace {

using Bytes = std::vector<u8>;

// Least significant byte first, the order ZIP uses for integers: le(24, 2) gives 24, 0, and
// le(1ull << 32, 8) gives four zeros, a 1 and three zeros. Width must not exceed 8, since shifting
// a u64 by 64 bits is undefined.
Bytes le(u64 value, int width) {
    Bytes out;
    for (int i = 0; i < width; ++i) out.push_back(static_cast<u8>(value >> (8 * i)));
    return out;
}

// Joins the parts in order. A braced part such as {1, 4} is a vector of those two bytes, while
// Bytes(20, 1) in parentheses is twenty bytes of value 1, so the kind of bracket decides the
// length of the data.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The entry name that the Unicode path rows are checked against; they store its CRC-32, so it can
// change without touching them.
const std::string kRawName = "raw-name";

u32 crcOf(const std::string& s) {
    return static_cast<u32>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), u32(s.size())));
}

// What a field's layout yields, as one line; "-" when the layout refuses it.
std::string describe(u16 id, const Bytes& d) {
    std::ostringstream o;
    const u32 n = static_cast<u32>(d.size());
    switch (id) {
        case ZT_ZIP_EXTRA_NTFS: {
            ZipNtfsExtra f;
            if (!f.parse(d.data(), n)) return "-";
            o << "m" << f.modify << " a" << f.access << " c" << f.create;
            break;
        }
        case ZT_ZIP_EXTRA_UNIX: {
            ZipUnixExtra f;
            if (!f.parse(d.data(), n)) return "-";
            o << "a" << f.access << " m" << f.modify << " u" << f.user << " g" << f.group << " v"
              << f.variableLength;
            break;
        }
        case ZT_ZIP_EXTRA_EXT_TIME: {
            ZipExtendedTimeExtra f;
            if (!f.parse(d.data(), n)) return "-";
            // The has... members decide what is printed, and the raw flags follow. That shows
            // where the two differ: flags 7 with only two times gives "m100 a200 f7", a creation
            // time announced but not present.
            if (f.hasModify) o << "m" << f.modify << " ";
            if (f.hasAccess) o << "a" << f.access << " ";
            if (f.hasCreate) o << "c" << f.create << " ";
            o << "f" << int(f.flags);
            break;
        }
        case ZT_ZIP_EXTRA_INFOZIP_UNIX1:
        case ZT_ZIP_EXTRA_INFOZIP_UNIX2:
        case ZT_ZIP_EXTRA_INFOZIP_UNIX3: {
            ZipInfoZipOwner f;
            // One type reads three layouts, so the id has to go along with the bytes.
            if (!f.parse(id, d.data(), n)) return "-";
            o << "u" << f.user << " g" << f.group;
            break;
        }
        case ZT_ZIP_EXTRA_UNICODE_PATH: {
            ZipUnicodeExtra f;
            // The raw name is passed in because the field is only accepted when its stored CRC-32
            // matches that name; the row with the CRC's lowest bit flipped gets "-".
            if (!f.parse(d.data(), n, reinterpret_cast<const u8*>(kRawName.data()),
                         u32(kRawName.size())))
                return "-";
            o << std::string(reinterpret_cast<const char*>(f.text), f.textLength);
            break;
        }
        case ZT_ZIP_EXTRA_AES: {
            ZipAesExtra f;
            if (!f.parse(d.data(), n)) return "-";
            o << "v" << f.vendorVersion << (f.isAE2() ? " AE-2" : "") << " bits" << f.bits()
              << " method" << f.method;
            break;
        }
        case ZT_ZIP_EXTRA_STRONG_ENCRYPTION: {
            ZipStrongEncryptionExtra f;
            if (!f.parse(d.data(), n)) return "-";
            // Only the algorithm is printed in hex. Without the switch back to decimal, 256 bits
            // would come out as 100.
            o << "alg" << std::hex << f.algorithm << std::dec << " bits" << f.bits << " flags"
              << f.flags;
            break;
        }
        // Kept apart from "-", so a row with an id that has no case here cannot pass as a refused
        // field.
        default: return "?";
    }
    return o.str();
}

// The field layouts' edge cases, one row each.
TEST(ZipExtraLayouts, ReadEachFieldAsItsLayoutSays) {
    // Three 8-byte times in the order modification, access, creation. The values differ, so a
    // parser that swaps two of them fails.
    const Bytes times24 = cat({le(1, 8), le(2, 8), le(3, 8)});
    // Each row pairs a field's bytes with the line describe() should give. In the first, 4
    // reserved bytes, a 2-byte tag, a 2-byte size and 24 bytes of times make 32 bytes. In the
    // second, a tag 2 holding the single byte 9 comes before tag 1 and has to be stepped over by
    // its size.
    struct Case {
        const char* what;
        u16 id;
        Bytes data;
        std::string expected;
    } cases[] = {
        {"NTFS tag 1 of 24 bytes", ZT_ZIP_EXTRA_NTFS, cat({le(0, 4), le(1, 2), le(24, 2), times24}),
         "m1 a2 c3"},
        {"NTFS tag 1 after another tag", ZT_ZIP_EXTRA_NTFS,
         cat({le(0, 4), le(2, 2), le(1, 2), {9}, le(1, 2), le(24, 2), times24}), "m1 a2 c3"},
        {"NTFS tag 1 of size 20 is ignored", ZT_ZIP_EXTRA_NTFS,
         cat({le(0, 4), le(1, 2), le(20, 2), Bytes(20, 1)}), "-"},
        {"NTFS tag 1 claiming more than there is", ZT_ZIP_EXTRA_NTFS,
         cat({le(0, 4), le(1, 2), le(24, 2), Bytes(20, 1)}), "-"},
        {"NTFS field shorter than its reserved word", ZT_ZIP_EXTRA_NTFS, {0, 0}, "-"},
        {"Unix field of 12 bytes", ZT_ZIP_EXTRA_UNIX,
         cat({le(10, 4), le(20, 4), le(5, 2), le(6, 2)}), "a10 m20 u5 g6 v0"},
        {"Unix field of 20 bytes: an 8-byte variable part", ZT_ZIP_EXTRA_UNIX,
         cat({le(10, 4), le(20, 4), le(5, 2), le(6, 2), text("target/x")}), "a10 m20 u5 g6 v8"},
        {"Unix field of 11 bytes", ZT_ZIP_EXTRA_UNIX, Bytes(11, 0), "-"},
        {"UT flags 3 with 9 bytes: modification and access", ZT_ZIP_EXTRA_EXT_TIME,
         cat({{3}, le(100, 4), le(200, 4)}), "m100 a200 f3"},
        {"UT flags 7 with 9 bytes: no creation", ZT_ZIP_EXTRA_EXT_TIME,
         cat({{7}, le(100, 4), le(200, 4)}), "m100 a200 f7"},
        {"UT central copy: flags 3, modification only", ZT_ZIP_EXTRA_EXT_TIME,
         cat({{3}, le(100, 4)}), "m100 f3"},
        {"UT flags 4 with a creation time", ZT_ZIP_EXTRA_EXT_TIME, cat({{4}, le(300, 4)}),
         "c300 f4"},
        {"UT empty", ZT_ZIP_EXTRA_EXT_TIME, {}, "-"},
        {"UX with ids", ZT_ZIP_EXTRA_INFOZIP_UNIX1,
         cat({le(1, 4), le(2, 4), le(1000, 2), le(20, 2)}), "u1000 g20"},
        {"UX without ids (8 bytes)", ZT_ZIP_EXTRA_INFOZIP_UNIX1, cat({le(1, 4), le(2, 4)}), "-"},
        {"Ux local copy", ZT_ZIP_EXTRA_INFOZIP_UNIX2, cat({le(0, 2), le(20, 2)}), "u0 g20"},
        {"Ux central copy (empty)", ZT_ZIP_EXTRA_INFOZIP_UNIX2, {}, "-"},
        {"ux with 4-byte ids (Debian zip)", ZT_ZIP_EXTRA_INFOZIP_UNIX3,
         cat({{1, 4}, le(1000, 4), {4}, le(1001, 4)}), "u1000 g1001"},
        {"ux with 2- and 1-byte ids", ZT_ZIP_EXTRA_INFOZIP_UNIX3, cat({{1, 2}, le(501, 2), {1, 7}}),
         "u501 g7"},
        {"ux with 8-byte ids that fit 32 bits", ZT_ZIP_EXTRA_INFOZIP_UNIX3,
         cat({{1, 8}, le(65534, 8), {8}, le(65535, 8)}), "u65534 g65535"},
        {"ux with an id above 32 bits", ZT_ZIP_EXTRA_INFOZIP_UNIX3,
         cat({{1, 8}, le(1ull << 32, 8), {1, 0}}), "-"},
        {"ux of version 2", ZT_ZIP_EXTRA_INFOZIP_UNIX3, cat({{2, 4}, le(1, 4), {4}, le(1, 4)}),
         "-"},
        {"ux whose group runs past the field", ZT_ZIP_EXTRA_INFOZIP_UNIX3,
         cat({{1, 4}, le(1, 4), {4}, le(1, 2)}), "-"},
        {"ux with a size byte of 0", ZT_ZIP_EXTRA_INFOZIP_UNIX3, cat({{1, 0, 4}, le(1, 4)}), "-"},
        {"Unicode path with a matching CRC", ZT_ZIP_EXTRA_UNICODE_PATH,
         cat({{1}, le(crcOf(kRawName), 4), text("n\xC3\xA4me")}), "n\xC3\xA4me"},
        {"Unicode path with another CRC", ZT_ZIP_EXTRA_UNICODE_PATH,
         cat({{1}, le(crcOf(kRawName) ^ 1, 4), text("x")}), "-"},
        {"Unicode path of version 2", ZT_ZIP_EXTRA_UNICODE_PATH,
         cat({{2}, le(crcOf(kRawName), 4), text("x")}), "-"},
        {"Unicode path of 5 bytes", ZT_ZIP_EXTRA_UNICODE_PATH, cat({{1}, le(crcOf(kRawName), 4)}),
         "-"},
        {"AES AE-2 256 bits over Deflate", ZT_ZIP_EXTRA_AES,
         cat({le(2, 2), text("AE"), {3}, le(8, 2)}), "v2 AE-2 bits256 method8"},
        {"AES AE-1 128 bits stored", ZT_ZIP_EXTRA_AES, cat({le(1, 2), text("AE"), {1}, le(0, 2)}),
         "v1 bits128 method0"},
        {"AES with an unknown strength", ZT_ZIP_EXTRA_AES,
         cat({le(1, 2), text("AE"), {7}, le(0, 2)}), "v1 bits0 method0"},
        {"AES of 8 bytes", ZT_ZIP_EXTRA_AES, Bytes(8, 0), "-"},
        {"strong encryption AES-256", ZT_ZIP_EXTRA_STRONG_ENCRYPTION,
         cat({le(2, 2), le(0x6610, 2), le(256, 2), le(1, 2)}), "alg6610 bits256 flags1"},
        {"strong encryption of format 3", ZT_ZIP_EXTRA_STRONG_ENCRYPTION,
         cat({le(3, 2), le(0x6610, 2), le(256, 2), le(1, 2)}), "-"},
        {"strong encryption of 7 bytes", ZT_ZIP_EXTRA_STRONG_ENCRYPTION, Bytes(7, 0), "-"},
    };
    // EXPECT lets the remaining rows run after a failure, and the row's text names the one that
    // failed.
    for (const Case& c : cases) EXPECT_EQ(describe(c.id, c.data), c.expected) << c.what;
}

// The old field holds the reserved word, a tag 1 filled with nines and a tag 5 with two bytes.
// Building keeps the word and tag 5, drops the old tag 1 and appends a new one with the times 11,
// 22 and 33: 4 + 6 + 28 = 38 bytes.
TEST(ZipExtraLayouts, NtfsBuildKeepsReservedWordAndOtherTagsAndPutsTagOneLast) {
    const Bytes old =
        cat({le(0xA1B2C3D4, 4), le(1, 2), le(24, 2), Bytes(24, 9), le(5, 2), le(2, 2), {7, 7}});
    ZtBuffer out;
    ZipNtfsExtra::build(out, old.data(), static_cast<u32>(old.size()), 11, 22, 33);
    // Copied out now, because the same buffer receives the second build further down.
    const Bytes got(out.bytes(), out.bytes() + out.getLength());
    const Bytes expected = cat({le(0xA1B2C3D4, 4),
                                le(5, 2),
                                le(2, 2),
                                {7, 7},
                                le(1, 2),
                                le(24, 2),
                                le(11, 8),
                                le(22, 8),
                                le(33, 8)});
    EXPECT_EQ(got, expected);
    ZipNtfsExtra fresh;
    // With no old field there is nothing to carry over, and the earlier 38 bytes must be replaced
    // rather than added to: 4 reserved bytes, 4 for tag and size and 24 for the times leave
    // exactly 32.
    ZipNtfsExtra::build(out, nullptr, 0, 1, 2, 3);
    ASSERT_EQ(out.getLength(), 32u);
    ASSERT_TRUE(fresh.parse(out.bytes(), out.getLength()));
    EXPECT_EQ(fresh.create, 3u);
}

TEST(ZipExtraLayouts, UnixBuildRoundTrips) {
    ZtBuffer out;
    const std::string target = "../t";
    // The last argument is the length of the variable part, the four characters of "../t"; the 4
    // before the pointer is the group.
    ZipUnixExtra::build(out, 1, 2, 3, 4, reinterpret_cast<const u8*>(target.data()), 4);
    ZipUnixExtra f;
    ASSERT_TRUE(f.parse(out.bytes(), out.getLength()));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.variable), f.variableLength), target);
    EXPECT_EQ(f.group, 4);
}

// The field opens with 8 bytes, the last of which is the recipient count; each entry then has a
// 2-byte length and its hash. The count says 3, yet one hash is copied: the 12-byte entry ends the
// copy instead of being skipped, so the intact third entry is not reached.
TEST(ZipExtraLayouts, AesRecipientsCopyStopsAtAShortEntry) {
    // Three recipients listed; the second entry is 12 bytes long.
    const Bytes field = cat({le(1, 2),
                             Bytes(5, 0),
                             {3},
                             le(20, 2),
                             Bytes(20, 0xAA),
                             le(12, 2),
                             Bytes(12, 0xBB),
                             le(20, 2),
                             Bytes(20, 0xCC)});
    ZipAesRecipientsExtra r;
    ASSERT_TRUE(r.parse(field.data(), static_cast<u32>(field.size())));
    EXPECT_EQ(r.count, 3);
    // Room for three hashes of 20 bytes, as many as the count announces, and zeroed so that
    // untouched bytes can be told apart.
    Bytes hashes(60, 0);
    EXPECT_EQ(r.copyHashes(hashes.data()), 1u);
    // Index 19 is the last byte of the first hash and index 20 would be the first of the second,
    // so these two show where the copy ended.
    EXPECT_EQ(hashes[19], 0xAA);
    EXPECT_EQ(hashes[20], 0);
    // An entry whose length runs past the field ends the copy too.
    const Bytes cut =
        cat({le(2, 2), Bytes(5, 0), {2}, le(20, 2), Bytes(20, 1), le(20, 2), Bytes(5, 2)});
    // Parsing still succeeds although the second entry claims 20 bytes and has 5; the entries'
    // lengths come into play in copyHashes().
    ASSERT_TRUE(r.parse(cut.data(), static_cast<u32>(cut.size())));
    EXPECT_EQ(r.copyHashes(hashes.data()), 1u);
    // The 8 bytes are as long as the opening part of the fields above, which began with 1 and 2
    // and were accepted; here the leading 3 is what differs.
    EXPECT_FALSE(r.parse(cat({le(3, 2), Bytes(6, 0)}).data(), 8));
}

}  // namespace

}  // namespace zip_extra_layouts_test
}  // namespace
