// Tar header sequences as vectors: checksum layouts, base-256 sizes, the ustar prefix split, pax
// records (the size record of a 10 GiB entry, relative pax header names), GNU long names and
// link targets, type flags and modes, and what each form refuses rather than cut.
#include <cstring>
#include <string>

#include "formats/tar/tar_archive_item.h"
#include "support/chunked_stream.h"
#include "support/test_support.h"

namespace {

using cvtest::ChunkedStream;

// A header block with the given fields; the checksum is filled in unless `checksum` is given.
std::string block(const std::string& name, char type = '0', const std::string& size = "00000000000",
                  const std::string& magic = std::string("ustar\0"
                                                         "00",
                                                         8),
                  const std::string& link = "", const std::string& mode = "0000644",
                  int checksumDelta = 0) {
    std::string b(512, '\0');
    b.replace(0, name.size(), name);
    b.replace(100, mode.size(), mode);
    b.replace(108, 7, "0001750");
    b.replace(116, 7, "0001750");
    b.replace(124, size.size(), size);
    b.replace(136, 11, "13200000000");
    b[156] = type;
    b.replace(157, link.size(), link);
    b.replace(257, magic.size(), magic);
    b.replace(265, 4, "user");
    b.replace(297, 5, "group");
    u32 sum = 8 * ' ';
    for (u32 i = 0; i < 512; ++i) {
        if (i < 148 || i >= 156) sum += static_cast<u8>(b[i]);
    }
    char text[16];
    std::snprintf(text, sizeof text, "%06o", sum + checksumDelta);
    b.replace(148, 8, std::string(text) + std::string(1, '\0') + " ");
    return b;
}

std::string data(const std::string& bytes) {
    std::string padded = bytes;
    padded.resize((bytes.size() + 511) / 512 * 512, '\0');
    return padded;
}

ZtPtr<TarArchiveItem> readOne(const std::string& bytes, u32* code = nullptr,
                              ZtPtr<ChunkedStream>* keep = nullptr) {
    ZtPtr<ChunkedStream> stream = ChunkedStream::create(bytes);
    ZtPtr<TarArchiveItem> item = TarArchiveItem::create();
    bool read = false;
    u32 got = cvtest::errorCode([&] { read = item->readHeader(stream.get()); });
    if (code) *code = got;
    if (keep) *keep = stream;
    return read ? item : nullptr;
}

// The header sequence of an entry written in `form`.
std::string written(TarArchiveItem* item, u32 form, u32* code = nullptr, u32 serial = 0) {
    ZtPtr<ChunkedStream> out = ChunkedStream::create("");
    u32 got = cvtest::errorCode([&] { item->writeHeader(out.get(), form, serial); });
    if (code) *code = got;
    return out->data();
}

ZtPtr<TarArchiveItem> entry(const std::string& name, u64 size = 0, u32 mode = 0100644,
                            const std::string& link = "") {
    ZtPtr<TarArchiveItem> item = TarArchiveItem::create();
    item->setName(ZtString(name.c_str(), ZT_ALL, 0).c_str());
    item->setAttributes(mode << 16);
    item->setSize(size);
    item->setDate(ZtDate::fromSeconds(1600000000), ZT_DATE_MODIFY);
    if (!link.empty()) item->setLinkName(ZtString(link.c_str(), ZT_ALL, 0).c_str());
    return item;
}

std::string nameOf(TarArchiveItem* item) { return ZtString(item->getName()).toUtf8(); }

TEST(TarHeaders, ChecksumsAreCheckedAndLaidOutPerForm) {
    u32 code = 0;
    EXPECT_EQ(readOne(block("a", '0', "00000000000",
                            std::string("ustar\0"
                                        "00",
                                        8),
                            "", "0000644", 1),
                      &code),
              nullptr);
    EXPECT_EQ(code, u32(ZT_E_TAR_CHECKSUM));
    ZtPtr<TarArchiveItem> good = readOne(block("a"), &code);
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(code, 0u);
    // GNU: six digits, a zero byte and a blank; the other forms seven digits and a zero byte.
    ZtPtr<TarArchiveItem> item = entry("file.txt", 5);
    const std::string gnu = written(item.get(), ZT_ARCHIVE_TAR_GNU);
    EXPECT_EQ(gnu[148 + 6], '\0');
    EXPECT_EQ(gnu[148 + 7], ' ');
    EXPECT_EQ(gnu.substr(257, 8), std::string("ustar  \0", 8));
    const std::string ustar = written(item.get(), ZT_ARCHIVE_TAR_USTAR);
    EXPECT_EQ(ustar[148 + 7], '\0');
    EXPECT_NE(ustar[148 + 6], '\0');
    EXPECT_EQ(ustar.substr(257, 8), std::string("ustar\0"
                                                "00",
                                                8));
    for (const std::string& b : {gnu, ustar}) {
        EXPECT_TRUE(TarArchiveItem::verifyCheckSum(reinterpret_cast<const u8*>(b.data()), 512));
    }
    // Mode, ids, size and date in their octal layouts.
    EXPECT_EQ(ustar.substr(100, 8), std::string("0100644\0", 8));
    EXPECT_EQ(ustar.substr(124, 12), std::string("00000000005\0", 12));
    EXPECT_EQ(ustar.substr(136, 12), std::string("13727410000\0", 12));
}

TEST(TarHeaders, ZeroBlocksBetweenEntriesAndTheEnd) {
    const std::string archive = block("a") + std::string(512, '\0') + block("b") +
                                std::string(1024, '\0') + "garbage after the end";
    ZtPtr<ChunkedStream> stream = ChunkedStream::create(archive);
    ZtPtr<TarArchiveItem> a = TarArchiveItem::create();
    ASSERT_TRUE(a->readHeader(stream.get()));
    ZtPtr<TarArchiveItem> b = TarArchiveItem::create();
    ASSERT_TRUE(b->readHeader(stream.get()));
    EXPECT_EQ(nameOf(b.get()), "b");
    EXPECT_EQ(b->getStreamOffset(0), 1536u);
    // Two zero blocks end the archive: what follows is never taken for an entry.
    ZtPtr<TarArchiveItem> none = TarArchiveItem::create();
    EXPECT_FALSE(none->readHeader(stream.get()));
    // No data at a block boundary ends it too; part of a block is an error.
    EXPECT_FALSE(TarArchiveItem::create()->readHeader(ChunkedStream::create("").get()));
    u32 code = 0;
    readOne(block("a").substr(0, 300), &code);
    EXPECT_EQ(code, u32(ZT_E_TAR_HEADER));
}

TEST(TarHeaders, TypeFlagsAndModes) {
    struct Case {
        char type;
        std::string name;
        std::string link;
        u32 attributes;
        u32 flag;
        u32 isLink;
        std::string readName;
    } cases[] = {
        {'0', "f", "", 0x81A40000u, ZT_ITEM_FILE, 0, "f"},
        {'1', "h", "x", 0x81A40000u, ZT_ITEM_FILE, 2, "h"},
        {'2', "s", "x", 0xA1A40000u, ZT_ITEM_FILE, 1, "s"},
        {'5', "dir", "", 0x41A40010u, ZT_ITEM_FOLDER, 0, "dir/"},
        {'6', "fifo", "", 0x11A40000u, ZT_ITEM_FILE, 0, "fifo"},
        {'3', "chr", "", 0x21A40000u, ZT_ITEM_FILE, 0, "chr"},
        {'V', "label", "", 8u, ZT_ITEM_FILE, 0, "label"},
    };
    for (const Case& c : cases) {
        ZtPtr<TarArchiveItem> item = readOne(block(c.name, c.type, "00000000000",
                                                   std::string("ustar\0"
                                                               "00",
                                                               8),
                                                   c.link, "0100644"));
        ASSERT_NE(item, nullptr) << c.type;
        EXPECT_EQ(item->getAttributes(), c.attributes) << c.type;
        EXPECT_NE(item->getFlags() & c.flag, 0u) << c.type;
        EXPECT_EQ(item->isLink(), c.isLink) << c.type;
        EXPECT_EQ((item->getFlags() & ZT_ITEM_LINK) != 0, c.isLink != 0) << c.type;
        EXPECT_EQ(nameOf(item.get()), c.readName) << c.type;
        EXPECT_EQ(item->getUserID(), 01750u);
        EXPECT_EQ(item->getUserName(), "user");
        EXPECT_EQ(item->getGroupName(), "group");
    }
    // A read-only DOS folder becomes mode 040555.
    ZtPtr<TarArchiveItem> folder = TarArchiveItem::create();
    folder->setAttributes(0x11);
    EXPECT_EQ(folder->getAttributes() >> 16, 040555u);
    EXPECT_NE(folder->getFlags() & ZT_ITEM_FOLDER, 0u);
    // Mode and size are required.
    u32 code = 0;
    readOne(block("m", '0', "00000000000",
                  std::string("ustar\0"
                              "00",
                              8),
                  "", "       "),
            &code);
    EXPECT_EQ(code, u32(ZT_E_TAR_MODE));
    readOne(block("s", '0', "0000000x000"), &code);
    EXPECT_EQ(code, u32(ZT_E_TAR_HEADER));
}

TEST(TarHeaders, TheUstarPrefixSplit) {
    const std::string path = std::string(120, 'p') + "/" + std::string(79, 'n');  // 200 bytes
    ZtPtr<TarArchiveItem> item = entry(path, 3);
    const std::string bytes = written(item.get(), ZT_ARCHIVE_TAR_USTAR);
    ASSERT_EQ(bytes.size(), 512u);
    EXPECT_EQ(bytes.substr(345, 121), std::string(120, 'p') + '\0');
    EXPECT_EQ(bytes.substr(0, 80), std::string(79, 'n') + '\0');
    ZtPtr<TarArchiveItem> back = readOne(bytes + data("abc"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(nameOf(back.get()), path);
    // No '/' that leaves a name part of 100 bytes: ustar refuses, nothing is cut.
    u32 code = 0;
    EXPECT_EQ(written(entry(std::string(50, 'a') + "/" + std::string(149, 'b')).get(),
                      ZT_ARCHIVE_TAR_USTAR, &code),
              "");
    EXPECT_EQ(code, u32(ZT_E_TAR_TOO_LARGE));
    written(entry("l", 0, 0120777, std::string(101, 't')).get(), ZT_ARCHIVE_TAR_USTAR, &code);
    EXPECT_EQ(code, u32(ZT_E_TAR_TOO_LARGE));
    written(entry("big", 9ull << 30).get(), ZT_ARCHIVE_TAR_USTAR, &code);
    EXPECT_EQ(code, u32(ZT_E_TAR_TOO_LARGE));
}

TEST(TarHeaders, PaxRecordsAndRelativeHeaderNames) {
    // A 200-byte path whose last '/' lies before byte 100.
    const std::string path = std::string(40, 'p') + "/" + std::string(159, 'n');
    ZtPtr<TarArchiveItem> item = entry(path, 3);
    const std::string bytes = written(item.get(), ZT_ARCHIVE_TAR_PAX);
    ASSERT_EQ(bytes.size(), 512u * 3);
    EXPECT_EQ(bytes[156], 'X');
    EXPECT_EQ(bytes.substr(345, 16), std::string("PaxHeaders.9951") + '\0');
    EXPECT_EQ(bytes.substr(0, 2), std::string("1\0", 2));
    const std::string record = "210 path=" + path + "\n";
    EXPECT_EQ(bytes.substr(512, record.size()), record);
    EXPECT_EQ(bytes.substr(1024, 2), std::string("1\0", 2));
    EXPECT_EQ(bytes[1024 + 156], '0');
    ZtPtr<TarArchiveItem> back = readOne(bytes + data("abc"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(nameOf(back.get()), path);
    EXPECT_EQ(back->getForm(), u32(ZT_ARCHIVE_TAR_PAX));

    // The size record of a 10 GiB entry, and the size field capped without terminator.
    ZtPtr<TarArchiveItem> big = entry("big", 10ull << 30);
    const std::string bigBytes = written(big.get(), ZT_ARCHIVE_TAR_PAX);
    EXPECT_EQ(bigBytes.substr(512, 20), "20 size=10737418240\n");
    EXPECT_EQ(bigBytes.substr(1024 + 124, 12), "120000000000");
    ZtPtr<TarArchiveItem> bigBack = readOne(bigBytes);
    ASSERT_NE(bigBack, nullptr);
    EXPECT_EQ(bigBack->getSize(), 10ull << 30);

    // Long link targets and owner names go into records too; an old-form request writes pax.
    ZtPtr<TarArchiveItem> link = entry("l", 0, 0120777, std::string(150, 't'));
    link->setUserName(std::string(40, 'u'));
    const std::string linkBytes = written(link.get(), ZT_ARCHIVE_TAR_V7, nullptr, 4);
    ZtPtr<TarArchiveItem> linkBack = readOne(linkBytes);
    ASSERT_NE(linkBack, nullptr);
    EXPECT_EQ(linkBack->getLinkName().toUtf8(), std::string(150, 't'));
    EXPECT_EQ(linkBack->getUserName(), std::string(40, 'u'));
    EXPECT_EQ(linkBack->isLink(), 1u);
    EXPECT_EQ(linkBytes.substr(1024 + 157, 2), std::string("5\0", 2));  // serial 4 + 1
}

TEST(TarHeaders, GnuLongNamesAndBase256Sizes) {
    ZtPtr<TarArchiveItem> item = entry(std::string(700, 'n'), 1);
    const std::string bytes = written(item.get(), ZT_ARCHIVE_TAR_GNU);
    // A long-name header of size 701, two blocks of name, then the entry's header.
    ASSERT_EQ(bytes.size(), 512u * 4);
    EXPECT_EQ(bytes.substr(0, 14), std::string("././@LongLink") + '\0');
    EXPECT_EQ(bytes[156], 'L');
    EXPECT_EQ(bytes.substr(124, 12), std::string("00000001275\0", 12));
    EXPECT_EQ(bytes.substr(265, 5), std::string("root\0", 5));
    EXPECT_EQ(bytes.substr(512, 700), std::string(700, 'n'));
    EXPECT_EQ(bytes[512 + 700], '\0');
    EXPECT_EQ(bytes.substr(1536, 100), std::string(100, 'n'));
    ZtPtr<TarArchiveItem> back = readOne(bytes + data("x"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(nameOf(back.get()), std::string(700, 'n'));
    EXPECT_EQ(back->getForm(), u32(ZT_ARCHIVE_TAR_GNU));
    // A name of exactly 512 bytes: size 513, two data blocks.
    EXPECT_EQ(written(entry(std::string(512, 'm')).get(), ZT_ARCHIVE_TAR_GNU).size(), 512u * 4);
    // A long link target gets its 'K' header; both read back.
    ZtPtr<TarArchiveItem> link = entry(std::string(120, 'a'), 0, 0120777, std::string(130, 'b'));
    ZtPtr<TarArchiveItem> linkBack = readOne(written(link.get(), ZT_ARCHIVE_TAR_GNU));
    ASSERT_NE(linkBack, nullptr);
    EXPECT_EQ(nameOf(linkBack.get()), std::string(120, 'a'));
    EXPECT_EQ(linkBack->getLinkName().toUtf8(), std::string(130, 'b'));
    // 9 GiB: base-256, 0x80 then the size big-endian in the last bytes.
    ZtPtr<TarArchiveItem> big = entry("big", 9ull << 30);
    const std::string bigBytes = written(big.get(), ZT_ARCHIVE_TAR_GNU);
    ASSERT_EQ(bigBytes.size(), 512u);
    EXPECT_EQ(cvtest::toHex(bigBytes.substr(124, 12)), "800000000000000240000000");
    ZtPtr<TarArchiveItem> bigBack = readOne(bigBytes);
    ASSERT_NE(bigBack, nullptr);
    EXPECT_EQ(bigBack->getSize(), 9ull << 30);
}

TEST(TarHeaders, ExtensionHeadersInFrontOfAnEntry) {
    auto ext = [](const std::string& name, char type, const std::string& body,
                  const std::string& magic) {
        char size[16];
        std::snprintf(size, sizeof size, "%011o", static_cast<unsigned>(body.size()));
        return block(name, type, size, magic) + data(body);
    };
    const std::string gnuMagic("ustar  \0", 8);
    const std::string posix(
        "ustar\0"
        "00",
        8);
    // Consecutive GNU headers: a long link target ('K'), then a long name ('L').
    const std::string gnu = ext("././@LongLink", 'K', std::string(110, 't') + '\0', gnuMagic) +
                            ext("././@LongLink", 'L', std::string(120, 'n') + '\0', gnuMagic) +
                            block("short", '2', "00000000000", gnuMagic, "cut");
    ZtPtr<TarArchiveItem> item = readOne(gnu);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(nameOf(item.get()), std::string(120, 'n'));
    EXPECT_EQ(item->getLinkName().toUtf8(), std::string(110, 't'));
    // A pax global header is skipped, never an entry; pax values may hold newlines.
    const std::string pax = ext("g", 'g', "19 comment=ignored\n", posix) +
                            ext("x", 'x',
                                "16 path=a\nb.txt\n"
                                "12 uid=4242\n",
                                posix) +
                            block("plain", '0', "00000000003") + data("abc");
    ZtPtr<TarArchiveItem> paxItem = readOne(pax);
    ASSERT_NE(paxItem, nullptr);
    EXPECT_EQ(nameOf(paxItem.get()), "a\nb.txt");
    EXPECT_EQ(paxItem->getUserID(), 4242u);
    EXPECT_TRUE(paxItem->hadGlobalHeader());
    // A GNU sparse entry is marked, whichever way it is told.
    ZtPtr<TarArchiveItem> sparse = readOne(block("sp", 'S', "00000000000", gnuMagic));
    ASSERT_NE(sparse, nullptr);
    EXPECT_TRUE(sparse->isSparse());
    ZtPtr<TarArchiveItem> paxSparse =
        readOne(ext("x", 'x', "22 GNU.sparse.major=1\n", posix) + block("sp2"));
    ASSERT_NE(paxSparse, nullptr);
    EXPECT_TRUE(paxSparse->isSparse());
    // Damaged extension headers.
    u32 code = 0;
    std::string badSum = ext("././@LongLink", 'L', "n", gnuMagic);
    badSum[148] = '7';
    readOne(badSum + block("x"), &code);
    EXPECT_EQ(code, u32(ZT_E_TAR_EXTENSION));
    readOne(block("././@LongLink", 'L', "77777777777", gnuMagic), &code);
    EXPECT_EQ(code, u32(ZT_E_TAR_EXTENSION));  // 8 GiB of name is never held
    readOne(block("././@LongLink", 'L', "00000001000", gnuMagic) + "short", &code);
    EXPECT_EQ(code, u32(ZT_E_TAR_HEADER));
}

TEST(TarHeaders, Base256AndOddNumbersRead) {
    std::string b = block("n", '0');
    // A base-256 size, with the checksum made again.
    std::string big(12, '\0');
    big[0] = static_cast<char>(0x80);
    big[7] = 0x02;  // 2 << 32 = 8 GiB
    b.replace(124, 12, big);
    u32 sum = 8 * ' ';
    for (u32 i = 0; i < 512; ++i) {
        if (i < 148 || i >= 156) sum += static_cast<u8>(b[i]);
    }
    char text[16];
    std::snprintf(text, sizeof text, "%07o", sum);
    b.replace(148, 8, std::string(text) + '\0');
    ZtPtr<TarArchiveItem> item = readOne(b);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->getSize(), 8ull << 30);
    // Fields led by blanks read as numbers.
    ZtPtr<TarArchiveItem> blanks = readOne(block("b", '0', "         12"));
    ASSERT_NE(blanks, nullptr);
    EXPECT_EQ(blanks->getSize(), 10u);
}

}  // namespace
