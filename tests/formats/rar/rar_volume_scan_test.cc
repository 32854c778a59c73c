// The header walk the libarchive back end relies on for what libarchive does not tell: volume
// flags and order of the shared test archives (RAR 4 and 5), encrypted entries and headers, host
// systems and modes; cut and lying headers end the walk without reading outside the file.

#include "formats/rar/rar_volume_scan.h"

#include "api/stream_factories.h"
#include "rar_test_support.h"

namespace {

RarVolumeScan scanBytes(std::string bytes) {
    ZtPtr<ZtStream> stream =
        ztCreateMemoryStream(nullptr, std::max<u32>(1, static_cast<u32>(bytes.size())));
    if (!bytes.empty()) stream->write(bytes.data(), static_cast<u32>(bytes.size()));
    return rarScanVolume(stream.get());
}

RarVolumeScan scanFixture(const std::string& name) {
    return scanBytes(cvtest::readFile(cvtest::rarFixture(name)));
}

TEST(RarVolumeScan, VolumesOfBothFormats) {
    REQUIRE_RAR_FIXTURES();
    struct Case {
        const char* name;
        u32 format;
        bool volume;
        i64 number;
        bool next;
        size_t entries;
    };
    const Case cases[] = {
        {"rar.rar", 4, false, -1, false, 5},
        {"rar5_stored.rar", 5, false, -1, false, 1},
        {"rar5_multiarchive.part01.rar", 5, true, 0, true, 1},
        {"rar5_multiarchive.part03.rar", 5, true, 2, true, 2},
        {"rar5_multiarchive.part08.rar", 5, true, 7, false, 1},
        {"rar_multivolume.part0001.rar", 4, true, 0, true, 1},
        {"rar_multivolume.part0004.rar", 4, true, 3, false, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RarVolumeScan scan = scanFixture(c.name);
        EXPECT_EQ(scan.format, c.format);
        EXPECT_EQ(scan.isVolume, c.volume);
        EXPECT_EQ(scan.volumeNumber, c.number);
        EXPECT_EQ(scan.needsNextVolume(), c.next);
        EXPECT_TRUE(scan.complete);
        EXPECT_EQ(scan.entries.size(), c.entries);
    }
    // A set's parts join into its files.
    std::vector<RarScannedEntry> all;
    for (int i = 1; i <= 8; ++i)
        rarJoinEntries(all,
                       scanFixture("rar5_multiarchive.part0" + std::to_string(i) + ".rar").entries);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].size, 144608u);
    EXPECT_EQ(all[1].size, 365672u);
    EXPECT_FALSE(all[1].splitAfter);
    // A part that continues nothing makes no entry.
    std::vector<RarScannedEntry> later;
    rarJoinEntries(later, scanFixture("rar5_multiarchive.part02.rar").entries);
    EXPECT_TRUE(later.empty());
}

TEST(RarVolumeScan, EncryptionHostsAndModes) {
    REQUIRE_RAR_FIXTURES();
    RarVolumeScan five = scanFixture("rar5_encrypted.rar");
    ASSERT_EQ(five.entries.size(), 4u);
    std::vector<bool> encrypted;
    for (const RarScannedEntry& e : five.entries) encrypted.push_back(e.encrypted);
    EXPECT_EQ(encrypted, (std::vector<bool>{false, true, false, true}));
    EXPECT_EQ(five.entries[0].hostOS, u32{RAR_HOST_WIN32});
    EXPECT_EQ(five.entries[0].attributes, 0x20u);
    RarVolumeScan four = scanFixture("rar_encryption_data.rar");
    ASSERT_EQ(four.entries.size(), 2u);
    EXPECT_TRUE(four.entries[0].encrypted);
    EXPECT_EQ(four.entries[0].hostOS, u32{RAR_HOST_UNIX});
    EXPECT_EQ(four.entries[0].attributes, 0100664u);
    EXPECT_TRUE(scanFixture("rar_encryption_header.rar").headersEncrypted);
    RarVolumeScan links = scanFixture("rar5_symlink.rar");
    ASSERT_EQ(links.entries.size(), 4u);
    EXPECT_EQ(links.entries[1].attributes, 0120755u);
    EXPECT_TRUE(links.entries[3].directory);
    EXPECT_TRUE(links.entries[0].crcKnown);
}

TEST(RarVolumeScan, CutAndLyingHeadersEndTheWalk) {
    REQUIRE_RAR_FIXTURES();
    const std::string whole = cvtest::readFile(cvtest::rarFixture("rar5_multiple_files.rar"));
    for (size_t cut = 0; cut < whole.size(); cut += 7) {
        RarVolumeScan scan = scanBytes(whole.substr(0, cut));
        EXPECT_LE(scan.entries.size(), 4u);
    }
    const std::string five = "Rar!\x1a\x07\x01\x00";
    // A header size of 2^63, a variable number of eleven bytes, a data size past the file.
    for (const std::string& tail :
         {std::string("\0\0\0\0\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x01", 15),
          std::string("\0\0\0\0\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff", 15),
          std::string("\0\0\0\0\x0c\x02\x02\xff\xff\xff\xff\xff\xff\xff\xff\x7f\x00\x00", 18)}) {
        RarVolumeScan scan = scanBytes(five + tail);
        EXPECT_EQ(scan.format, 5u);
        EXPECT_FALSE(scan.complete);
    }
    const std::string four("Rar!\x1a\x07\x00", 7);
    // A header shorter than its base, a file header shorter than its fields.
    for (const std::string& tail : {std::string("\0\0\x73\0\0\x03\0", 7),
                                    std::string("\0\0\x74\0\x80\x0b\0\xff\xff\xff\xff", 11)}) {
        RarVolumeScan scan = scanBytes(four + tail);
        EXPECT_EQ(scan.format, 4u);
        EXPECT_FALSE(scan.complete);
        EXPECT_TRUE(scan.entries.empty());
    }
    // A self-extracting archive's code first.
    RarVolumeScan sfx = scanBytes(std::string(3000, 'M') + whole);
    EXPECT_EQ(sfx.format, 5u);
    EXPECT_EQ(sfx.entries.size(), 4u);
    EXPECT_EQ(scanBytes("not an archive at all").format, 0u);
    EXPECT_EQ(rarScanVolume(nullptr).format, 0u);
}

}  // namespace
