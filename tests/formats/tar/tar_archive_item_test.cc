// The tar header check shared by type detection and the tar reader: headers written by GNU tar and
// bsdtar in every format they offer pass; a changed byte, a block of zeros, a short block and
// malformed checksum fields do not.
#include "formats/tar/tar_archive_item.h"

#include <string>

#include "support/test_support.h"

namespace {

// A header block with `name`, its checksum field written as `field` (8 bytes), and the sum filled
// in when `field` is empty.
std::string header(const std::string& name, const std::string& field = std::string()) {
    std::string block(512, '\0');
    block.replace(0, name.size(), name);
    block.replace(100, 7, "0000644");
    block.replace(156, 1, "0");
    block.replace(257, 5, "ustar");
    u32 sum = 8 * ' ';
    for (u32 i = 0; i < 512; ++i) {
        if (i < 148 || i >= 156) sum += static_cast<u8>(block[i]);
    }
    char text[16];
    std::snprintf(text, sizeof text, "%06o", sum);
    std::string stored = field.empty() ? std::string(text) + std::string(1, '\0') + " " : field;
    block.replace(148, 8, stored.substr(0, 8));
    return block;
}

bool check(const std::string& block, u32 length = static_cast<u32>(-1)) {
    return TarArchiveItem::verifyCheckSum(reinterpret_cast<const u8*>(block.data()), length);
}

TEST(TarCheckSum, PeerHeadersPass) {
    cvtest::TempDir tmp;
    cvtest::writeFile(tmp.file("a.txt"), "hello\n");
    struct Peer {
        const char* program;
        const char* command;
    } peers[] = {
        {"tar", "tar --format=gnu -cf gnu.tar a.txt"},
        {"tar", "tar --format=v7 -cf v7.tar a.txt"},
        {"tar", "tar --format=ustar -cf u.tar a.txt"},
        {"tar", "tar --format=pax -cf p.tar a.txt"},
        {"bsdtar", "bsdtar -cf b.tar a.txt"},
        {"bsdtar", "bsdtar --format ustar -cf bu.tar a.txt"},
    };
    for (const Peer& peer : peers) {
        if (!cvtest::havePeer(peer.program)) continue;
        ASSERT_EQ(cvtest::runShell("cd " + tmp.path() + " && " + peer.command).status, 0);
        std::string name(peer.command);
        name = name.substr(0, name.rfind(' '));
        name = name.substr(name.rfind(' ') + 1);
        std::string archive = cvtest::readFile(tmp.file(name));
        ASSERT_GE(archive.size(), 512u) << peer.command;
        EXPECT_TRUE(check(archive.substr(0, 512))) << peer.command;
        // One changed byte anywhere outside the checksum field breaks it.
        std::string changed = archive.substr(0, 512);
        changed[0] ^= 1;
        EXPECT_FALSE(check(changed)) << peer.command;
    }
}

TEST(TarCheckSum, FieldForms) {
    std::string good = header("file.txt");
    ASSERT_TRUE(check(good));
    std::string digits = good.substr(148, 6);
    struct Case {
        std::string field;
        bool valid;
    } cases[] = {
        {digits + std::string(1, '\0') + " ", true},  // GNU: six digits, NUL, blank
        {"0" + digits + std::string(1, '\0'), true},  // seven digits and NUL
        {"  " + digits, true},                        // led by blanks, running to the end
        {digits + "  ", true},                        // ended by blanks
        {std::string(8, ' '), false},                 // no digits at all
        {std::string(8, '\0'), false},
        {digits + "9 ", false},  // not octal
        {digits.substr(0, 5) + "x" + std::string(2, '\0'), false},
    };
    for (const Case& c : cases) {
        std::string block = good;
        block.replace(148, 8, c.field);
        EXPECT_EQ(check(block), c.valid) << cvtest::toHex(c.field);
    }
}

TEST(TarCheckSum, ZerosShortBlocksAndNullAreRefused) {
    EXPECT_FALSE(check(std::string(512, '\0')));
    std::string good = header("x");
    EXPECT_TRUE(check(good, 512));
    EXPECT_FALSE(check(good, 511));
    EXPECT_FALSE(TarArchiveItem::verifyCheckSum(nullptr, static_cast<u32>(-1)));
}

TEST(TarCheckSum, BytesAboveSevenBitsCountUnsigned) {
    // A name in Latin-1: the sum counts the bytes as unsigned, so the signed sum is no match.
    std::string block = header("caf\xE9.txt");
    ASSERT_EQ(block.size(), 512u);
    EXPECT_TRUE(check(block));
    u32 signedSum = 8 * ' ';
    for (u32 i = 0; i < 512; ++i) {
        if (i < 148 || i >= 156) signedSum += static_cast<u32>(static_cast<signed char>(block[i]));
    }
    char text[16];
    std::snprintf(text, sizeof text, "%06o", signedSum & 0777777u);
    block.replace(148, 8, std::string(text) + std::string(1, '\0') + " ");
    EXPECT_FALSE(check(block));
}

}  // namespace
