/*
 * Checks how a ZIP entry is written to and read from local and central headers, and how an item
 * manages its extra fields, dates, flags, links, alternate streams and signatures. Many header
 * tests go in a circle: fileItem builds an item, centralHeader or localHeader turns it into bytes,
 * at() picks fixed offsets out of them, and readCentral or readLocal parses the bytes into a fresh
 * item. Headers and fields that need exact or malformed bytes are put together by hand from le,
 * cat, text and field. Writing takes two calls in order, because the size call fills the
 * HeaderInfo that the write call then uses. The helpers keep no state between tests.
 */
#include "zip/zip_archive_item.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "api/zt_crypto_provider.h"
#include "api/zt_item_options.h"
#include "core/compress_method.h"
#include "core/text_convert.h"
#include "core/zt_persist.h"
#include "engine/base_archive_item.h"
#include "support/chunked_stream.h"
#include "support/stub_streams.h"
#include "support/test_support.h"
#include "zip/extra_field.h"
#include "zip/zip_extra_layouts.h"
#include "zip/zip_link_target.h"

namespace {
namespace zip_archive_item_test {
namespace {

using Bytes = std::vector<u8>;
using Info = ZipArchiveItem::HeaderInfo;

// Gives the low `width` bytes of the value, lowest first, as ZIP stores its numbers: le(0x8004, 2)
// is 04 80. Higher bits are dropped silently, and a width above 8 would shift a u64 by its full
// size, which C++ leaves undefined.
Bytes le(u64 value, int width) {
    Bytes out;
    for (int i = 0; i < width; ++i) out.push_back(static_cast<u8>(value >> (8 * i)));
    return out;
}

// Joins the parts in order with no padding, so the offsets in the tests can be worked out by
// adding the widths of the parts.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Takes the bytes as they stand, without a terminator, so UTF-8 and CP437 escapes reach the
// headers unchanged.
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Puts the four-byte header of an extra field before the data: two bytes of id, two of length.
// Calls such as addExtraField take the bare data, so a block built here has to lose its first four
// bytes before it goes there. Data longer than 65535 bytes would get a wrapped length.
Bytes field(u16 id, const Bytes& data) { return cat({le(id, 2), le(data.size(), 2), data}); }

// The ordinary ZIP CRC-32, started from 0. It serves both as the entry checksum and as the name
// checksum inside the Unicode path field.
u32 crcOf(const std::string& s) {
    return static_cast<u32>(crc32(0, reinterpret_cast<const Bytef*>(s.data()), u32(s.size())));
}

// The common starting point: both sizes are equal, so a size at the 32-bit limit escapes both size
// fields unless the test sets the compressed size afterwards. The date is fixed and its seconds
// are even, so it survives the two-second steps of a DOS time.
ZtPtr<ZipArchiveItem> fileItem(const wchar_t* name, u64 size = 10) {
    ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->setName(name);
    item->setSize(size);
    item->setCompressSize(size);
    item->setDate(ZtDate(static_cast<u64>(1700000000)), ZT_DATE_MODIFY);
    return item;
}

// The central header `item` writes.
std::string centralHeader(ZipArchiveItem* item, u32 flags = 0, u32 codePage = ZT_CP_UTF8) {
    // The buffer has exactly the announced size, so the returned end pointer must land on its last
    // byte plus one. A writer that puts down more or fewer bytes than it announced fails here, in
    // each test that uses this helper.
    Info info;
    const u32 size = item->getCentralHeaderSize(info, 0, flags, codePage);
    std::string out(size, '\0');
    u8* end = item->writeCentralHeader(reinterpret_cast<u8*>(out.data()), info);
    EXPECT_EQ(end - reinterpret_cast<u8*>(out.data()), static_cast<i64>(size));
    return out;
}

// The local header `item` writes.
std::string localHeader(ZipArchiveItem* item, u16 select, u32 flags, u32 codePage = ZT_CP_UTF8,
                        u32 margin = 0) {
    Info info;
    // Fills info, including headerSize, which the write below must return. Mind the order: the
    // item takes the margin before the flags, while this helper takes it last so that it can have
    // a default.
    item->getLocalHeaderSize(info, select, margin, flags, codePage);
    auto s = cvtest::ChunkedStream::create("");
    EXPECT_EQ(item->writeLocalHeader(s.get(), info), info.headerSize);
    return s->data();
}

// The default code page is the DOS one, so a name without the UTF-8 flag is read as CP437 unless
// the header points to a Unix host. Names written with ZT_CP_UTF8 do not depend on it, because
// their header carries the flag.
ZtPtr<ZipArchiveItem> readCentral(const std::string& bytes, u32 codePage = ZT_CP_DOS) {
    ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    auto s = cvtest::ChunkedStream::create(bytes);
    item->readCentralHeader(s.get(), 0, codePage);
    return item;
}

// Counterpart of readCentral for local headers. The item starts out empty, so what a test finds in
// it afterwards was taken from the bytes or derived from them.
ZtPtr<ZipArchiveItem> readLocal(const std::string& bytes, u32 codePage = ZT_CP_DOS) {
    ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    auto s = cvtest::ChunkedStream::create(bytes);
    item->readLocalHeader(s.get(), 0, codePage);
    return item;
}

// Does no bounds check, and the pointer lives only as long as the string. With a temporary string
// it may be used within the same full expression and no longer.
const u8* at(const std::string& s, size_t offset) {
    return reinterpret_cast<const u8*>(s.data()) + offset;
}

// ---- Headers ------------------------------------------------------------------------------------

TEST(ZipArchiveItemHeaders, CentralZip64FieldStartsAtTheEscapeValues) {
    // 0xFFFFFFFF in a size field and 0xFFFF in the disk field are escapes meaning "look in the
    // Zip64 field", so these values themselves no longer fit although their bits would. 0xFFFFFFFE
    // and 0xFFFE are the last ones stored directly. The field's length is its 4-byte header plus 8
    // bytes for each escaped size, or 4 for the disk number.
    struct Case {
        u64 size;
        u32 segment;
        u32 zip64Length;  // 0: none
        u32 sizeField;
        u16 diskField;
    } cases[] = {
        {0xFFFFFFFEull, 0, 0, 0xFFFFFFFE, 0},
        {0xFFFFFFFFull, 0, 4 + 16, 0xFFFFFFFF, 0},  // both sizes are escaped
        {10, 0xFFFE, 0, 10, 0xFFFE},
        {10, 0xFFFF, 4 + 4, 10, 0xFFFF},
    };
    for (const Case& c : cases) {
        auto item = fileItem(L"f", c.size);
        // Offset 100 stays far below its own escape value, so the expected lengths count only
        // sizes and disk number.
        item->setStreamPosition(100, c.segment, 0);
        const std::string h = centralHeader(item.get());
        // Offsets in the 46-byte fixed central header: 24 is the uncompressed size, 34 the
        // starting disk, 30 the length of the extra block.
        EXPECT_EQ(ztGetLE32(at(h, 24)), c.sizeField);
        EXPECT_EQ(ztGetLE16(at(h, 34)), c.diskField);
        EXPECT_EQ(ztGetLE16(at(h, 30)), c.zip64Length);
        // Read back, the values come out of the Zip64 field and the field is gone.
        auto back = readCentral(h);
        EXPECT_EQ(back->getSize(), c.size);
        EXPECT_EQ(back->getStreamSegment(0), c.segment);
        EXPECT_EQ(back->getExtraSize(), 0u);
        EXPECT_EQ(back->getStreamOffset(ZipArchiveItem::kSecondaryPosition), 0u);
    }
}

TEST(ZipArchiveItemHeaders, LocalHeaderWithTheMarginReachingTheEscapeCarriesBothSizes) {
    // The size alone still fits in 32 bits; only with the margin does it reach the escape:
    // 0xFFFFFF00 + 0x100 = 0x100000000. The margin thus makes room for an entry that may turn out
    // larger than expected when its header is already written.
    auto item = fileItem(L"big", 0xFFFFFF00ull);
    item->setCompressSize(1000);
    const std::string h = localHeader(item.get(), 0, 0, ZT_CP_UTF8, 0x100);
    // Offset 18 is the compressed size, 22 the uncompressed one. The compressed size of 1000 is
    // escaped as well, since a Zip64 field in a local header has to hold both sizes.
    EXPECT_EQ(ztGetLE32(at(h, 18)), 0xFFFFFFFFu);
    EXPECT_EQ(ztGetLE32(at(h, 22)), 0xFFFFFFFFu);
    // 20 is the 4-byte field header plus two 8-byte sizes. The name "big" takes 3 bytes after the
    // 30 fixed ones, so the field starts at 33, with the uncompressed size at +4 and the
    // compressed one at +12.
    EXPECT_EQ(ztGetLE16(at(h, 28)), 20);
    EXPECT_EQ(ztGetLE16(at(h, 30 + 3)), 1);  // the field id after the name
    EXPECT_EQ(ztGetLE64(at(h, 30 + 3 + 4)), 0xFFFFFF00ull);
    EXPECT_EQ(ztGetLE64(at(h, 30 + 3 + 12)), 1000u);
    auto back = readLocal(h);
    EXPECT_EQ(back->getSize(), 0xFFFFFF00ull);
    EXPECT_EQ(back->getCompressSize(), 1000u);
}

TEST(ZipArchiveItemHeaders, MaskedLocalHeaderHidesNameDateChecksumAndSize) {
    // Both sizes are beyond 32 bits, so a writer that did not mask would have to put both of them
    // in the Zip64 field.
    auto item = fileItem(L"secret.txt", 0x1FFFFFFFFull);
    item->setCompressSize(0x100000010ull);
    item->setCheckSum(0x12345678);
    item->setStreamPosition(3, 0, ZipArchiveItem::kSecondaryPosition);  // the ordinal
    // Asking for Zip64 as well must make no difference to a masked header, which is why both
    // rounds share the same expectations.
    for (u32 flags : {ZipArchiveItem::kHeaderMasked,
                      ZipArchiveItem::kHeaderMasked | ZipArchiveItem::kHeaderForceZip64}) {
        const std::string h = localHeader(item.get(), 0, flags);
        // Offset 6 holds the general flags. Below, 10 covers time and date in one read, 14 is the
        // checksum, and 22 the uncompressed size, which is plain 0 rather than escaped.
        EXPECT_EQ(ztGetLE16(at(h, 6)) & 0x2000, 0x2000);
        EXPECT_EQ(ztGetLE32(at(h, 10)), 0u);
        EXPECT_EQ(ztGetLE32(at(h, 14)), 0u);
        EXPECT_EQ(ztGetLE32(at(h, 22)), 0u);
        EXPECT_EQ(ztGetLE32(at(h, 18)), 0xFFFFFFFFu);
        // The name is replaced by the ordinal set above as the secondary position: one character,
        // '3', instead of the ten of "secret.txt".
        EXPECT_EQ(ztGetLE16(at(h, 26)), 1);
        EXPECT_EQ(h[30], '3');
        // The Zip64 field carries only the compressed size, which a reader then finds.
        EXPECT_EQ(ztGetLE16(at(h, 28)), 12);
        auto back = readLocal(h);
        EXPECT_EQ(back->getCompressSize(), 0x100000010ull);
        EXPECT_EQ(back->getSize(), 0u);
    }
    // The mask bit belongs to the written header only. If it stuck to the item, a later header of
    // the same item would carry it too.
    EXPECT_EQ(item->getGeneralFlags() & 0x2000, 0);
}

TEST(ZipArchiveItemHeaders, CentralCopyClearsSignatureStatusBytesOnly) {
    auto item = fileItem(L"s");
    // Ten bytes: a leading 1, the status byte 0x07, the hash algorithm 0x8004, then two
    // length-prefixed parts of one byte each. The status is the second byte of the data.
    const Bytes record = cat({{1, 0x07}, le(0x8004, 2), le(1, 2), {9}, le(1, 2), {8}});
    item->appendExtraField(0x0015, record.data(), u32(record.size()));
    item->appendExtraField(0x0015, record.data(), u32(record.size()));
    const std::string h = centralHeader(item.get());
    // The extra block begins after the 46 fixed bytes and the one-byte name. A status byte sits 5
    // bytes into its field, 4 of header and 1 of data; the second field begins 4 + 10 = 14 bytes
    // later, so its status is at 19.
    const size_t extra = 46 + 1;
    EXPECT_EQ(h[extra + 5], 0);
    EXPECT_EQ(h[extra + 4 + record.size() + 5], 0);
    // The clearing is done on the written copy. The item keeps 0x07, so its own status can still
    // be asked for after the header is written.
    EXPECT_EQ(item->getExtraData()[5], 0x07);
    EXPECT_EQ(item->getSignatureCount(), 2u);
}

TEST(ZipArchiveItemHeaders, FolderNamesInLocalAndCentralHeaders) {
    // Local: '/' with size and CRC 0 is a folder; with a size it is a file named so.
    auto folder = fileItem(L"dir/", 0);
    std::string h = localHeader(folder.get(), 0, 0);
    EXPECT_TRUE(readLocal(h)->getFlags() & ZT_ITEM_FOLDER);
    auto odd = fileItem(L"odd/", 5);
    h = localHeader(odd.get(), 0, 0);
    auto back = readLocal(h);
    EXPECT_TRUE(back->getFlags() & ZT_ITEM_FILE);
    EXPECT_EQ(back->getName(), std::wstring(L"odd/"));
    // Central: a name ending in '/' without data is a folder whatever its attributes say, as in
    // the local header: attributes 0, or a file's mode, which becomes a folder's (a search bit
    // beside each read bit); with data, a file's attributes decide.
    auto bare = fileItem(L"bare/", 0);
    h = centralHeader(bare.get());
    // Guards the case itself: were a mode written here, the reader would no longer have to work
    // the folder out from the name and the missing data.
    ASSERT_EQ(ztGetLE32(at(h, 38)), 0u);
    back = readCentral(h);
    EXPECT_TRUE(back->getFlags() & ZT_ITEM_FOLDER);
    // The top four bits of a Unix mode give the file type, and 4 is a directory.
    EXPECT_EQ(back->getAttributes() >> 28, 4u);
    for (const u32 mode : {0100644u, 0600u}) {
        SCOPED_TRACE(mode);
        auto file = fileItem(L"file/", 0);
        file->setAttributes(mode << 16);
        back = readCentral(centralHeader(file.get()));
        EXPECT_TRUE(back->getFlags() & ZT_ITEM_FOLDER);
        // 0644 has the read bits 0444; moved right by two they are the search bits 0111, and
        // together that makes 0755. 0600 has only the owner's read bit and so becomes 0700. The
        // type changes from 010 to 004 in both.
        EXPECT_EQ(back->getAttributes() >> 16, mode == 0600u ? 040700u : 040755u);
        EXPECT_TRUE(back->getAttributes() & 0x10);
    }
    auto data = fileItem(L"data/", 5);
    // 0x81A4 is 0100644, a regular file. With 5 bytes of data the trailing slash no longer counts.
    data->setAttributes(0x81A40000u);
    EXPECT_TRUE(readCentral(centralHeader(data.get()))->getFlags() & ZT_ITEM_FILE);
}

// A local header as a streaming writer makes it: sizes 0xFFFFFFFF, the real ones in the Zip64
// field that follows the name.
std::string streamedLocalHeader(const std::string& name, u64 size) {
    // Bytes not set below stay zero: flags, method, date and checksum. A zero checksum matters
    // here, since a folder is told by its slash along with empty data.
    std::string h(30, '\0');
    u8* p = reinterpret_cast<u8*>(h.data());
    ztPutLE32(p, 0x04034B50);
    // Version 4.5, the one that introduced Zip64.
    ztPutLE16(p + 4, 45);
    ztPutLE32(p + 18, 0xFFFFFFFFu);
    ztPutLE32(p + 22, 0xFFFFFFFFu);
    ztPutLE16(p + 26, static_cast<u16>(name.size()));
    ztPutLE16(p + 28, 20);
    std::string field(20, '\0');
    u8* f = reinterpret_cast<u8*>(field.data());
    ztPutLE16(f, 0x0001);
    ztPutLE16(f + 2, 16);
    // The same value goes in for the uncompressed and then the compressed size, 8 bytes each after
    // the 4-byte field header.
    ztPutLE64(f + 4, size);
    ztPutLE64(f + 12, size);
    return h + name + field;
}

TEST(ZipArchiveItemHeaders, FolderWhoseSizesStandInTheZip64FieldIsAFolderWithTheFolderMode) {
    // The folder decision has to wait until the Zip64 field is applied. Judged by the fixed header
    // alone, the size would be 0xFFFFFFFF, and "d/" would come out as a file with data.
    auto folder = readLocal(streamedLocalHeader("d/", 0));
    EXPECT_TRUE(folder->getFlags() & ZT_ITEM_FOLDER);
    EXPECT_EQ(folder->getSize(), 0u);
    // A local header has no attributes, so the mode is made up by the reader: type directory, with
    // all nine permission bits.
    EXPECT_EQ((folder->getAttributes() >> 16) & 0170000u, 0040000u);
    EXPECT_EQ((folder->getAttributes() >> 16) & 0777u, 0777u);
    auto file = readLocal(streamedLocalHeader("odd/", 5));
    EXPECT_TRUE(file->getFlags() & ZT_ITEM_FILE);
    EXPECT_EQ(file->getSize(), 5u);
}

TEST(ZipArchiveItemHeaders, UnicodePathFieldAppliesOnlyWithAMatchingChecksum) {
    auto item = fileItem(L"raw");
    // Version 1, the CRC-32 of the name in the header, then the UTF-8 name. The checksum ties the
    // field to that name: if another program renames the entry without knowing the field, the two
    // no longer match and the old Unicode name must be ignored.
    const Bytes good = cat({{1}, le(crcOf("raw"), 4), text("n\xC3\xA4me")});
    const Bytes bad = cat({{1}, le(crcOf("raw") ^ 1, 4), text("other")});
    struct Case {
        const Bytes& field;
        const wchar_t* name;
        u16 utf8Flag;
    } cases[] = {{good, L"n\u00e4me", 0x0800}, {bad, L"raw", 0}};
    for (const Case& c : cases) {
        // The loop keeps one item, so the second case relies on addExtraField replacing the field
        // of the same id. With two fields left in the block, the good one could still win.
        item->addExtraField(0x7075, c.field.data(), u32(c.field.size()));
        auto back = readCentral(centralHeader(item.get(), 0, ZT_CP_DOS));
        EXPECT_EQ(back->getName(), std::wstring(c.name));
        // The field is dropped after reading whether or not it matched. When it did match, the
        // item takes over the UTF-8 flag, although the header, written in the DOS code page, did
        // not have it.
        EXPECT_EQ(back->getExtraSize(), 0u);
        EXPECT_EQ(back->getGeneralFlags() & 0x0800, c.utf8Flag);
    }
}

// A central header of a stored file with the given host, flags, name and comment bytes.
std::string rawCentral(u16 madeBy, u16 flags, const std::string& name,
                       const std::string& comment = std::string()) {
    // The 46 fixed bytes in header order; sizes, checksum, date and offset are 0. The high byte of
    // madeBy is the host, 0 for DOS and 3 for Unix, and the low byte a version: 0x031E is Unix
    // with version 30.
    const Bytes fixed =
        cat({le(0x02014B50, 4), le(madeBy, 2), le(20, 2), le(flags, 2), le(0, 2), le(0, 4),
             le(0, 4), le(0, 4), le(0, 4), le(name.size(), 2), le(0, 2), le(comment.size(), 2),
             le(0, 2), le(0, 2), le(0x81A40000u, 4), le(0, 4)});
    return std::string(fixed.begin(), fixed.end()) + name + comment;
}

TEST(ZipArchiveItemHeaders, NamesAndCommentsDecodeByHostAndFlagToTheSameWideText) {
    std::string longUtf8;
    std::wstring longWide;
    // Alternates three-byte and two-byte sequences, 7500 bytes in all, so the byte and character
    // counts differ and a decoder working in blocks would meet characters split at its borders.
    for (int i = 0; i < 3000; ++i) {
        longUtf8 += i % 2 ? "\xC3\xA4" : "\xE4\xB8\xAD";  // a-umlaut, a CJK sign
        longWide += i % 2 ? L'\u00e4' : L'\u4e2d';
    }
    longUtf8 += "\xF0\x9F\x98\x80";  // beyond the basic plane: one character
    longWide += L'\U0001F600';
    const struct Case {
        const char* label;
        u16 madeBy;
        u16 flags;
        std::string name;
        std::wstring wide;
    } cases[] = {
        {"CP437 bytes from a DOS host", 0x0014, 0, "\x84\x94\x81\xE1.txt",
         L"\u00e4\u00f6\u00fc\u00df.txt"},
        {"CP437 box and Greek signs", 0x0014, 0, "\xC9\xCD\xBB\xE0\xE3",
         L"\u2554\u2550\u2557\u03b1\u03c0"},
        {"UTF-8 under the flag", 0x0014, 0x0800, "n\xC3\xA4me\xE4\xB8\xAD", L"n\u00e4me\u4e2d"},
        {"Unix host: the file system's UTF-8", 0x031E, 0, "caf\xC3\xA9", L"caf\u00e9"},
        {"Unix host: bytes that are no UTF-8", 0x031E, 0, "caf\xE9-\xFF\x80",
         L"caf\xDCE9-\xDCFF\xDC80"},
        {"a long name of 6001 characters", 0x031E, 0x0800, longUtf8, longWide},
        {"plain ASCII", 0x0014, 0, "dir/sub/file.txt", L"dir/sub/file.txt"},
    };
    // Without the flag, a DOS host means CP437 and a Unix host UTF-8. A byte that is not valid
    // UTF-8 becomes 0xDC00 plus its value, 0xE9 giving U+DCE9, so the original byte can still be
    // recovered from the wide name.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto item = readCentral(rawCentral(c.madeBy, c.flags, c.name));
        EXPECT_EQ(std::wstring(item->getName()), c.wide);
        // A copy and a rename to a part of the name itself keep the characters exactly.
        auto copy = ZipArchiveItem::create(*item);
        EXPECT_EQ(std::wstring(copy->getName()), c.wide);
        // The argument points into the buffer that setName is about to replace. The new text has
        // to be taken over before the old buffer is released or overwritten.
        copy->setName(copy->getName() + 2);
        EXPECT_EQ(std::wstring(copy->getName()), c.wide.substr(2));
        EXPECT_EQ(std::wstring(item->getName()), c.wide);
    }
}

// A local header records no host: its extra fields may tell a Unix writer (an owner or mode field),
// whose names without the UTF-8 flag are the file system's bytes, as its central header's host
// says. The extended timestamp alone does not tell (writers on other systems store it too), and
// the flag always wins.
TEST(ZipArchiveItemHeaders, LocalNamesFromAUnixWriterAreTheFileSystemsBytes) {
    // Eleven bytes of data: version 1, then a size byte and a 4-byte number for the user, and the
    // same again for the group, 1 + 5 + 5.
    const Bytes owner = cat({le(0x7875, 2), le(11, 2), {1, 4}, le(1000, 4), {4}, le(1000, 4)});
    const Bytes oldOwner = cat({le(0x7855, 2), le(4, 2), le(1000, 2), le(1000, 2)});
    const Bytes unixField = cat({le(0x000D, 2), le(12, 2), le(0, 4), le(0, 4), le(0, 2), le(0, 2)});
    // The first Unix form: access and modification times, then the owner (local header only).
    const Bytes firstUnix =
        cat({le(0x5855, 2), le(12, 2), le(0, 4), le(0, 4), le(1000, 2), le(1000, 2)});
    // The first byte tells which times follow; 1 means the modification time alone, hence 5 bytes
    // of data.
    const Bytes stamp = cat({le(0x5455, 2), le(5, 2), {1}, le(0x5F000000, 4)});
    const struct {
        const char* label;
        u16 flags;
        Bytes extra;
        std::wstring name;
    } cases[] = {
        {"owner field 0x7875", 0, cat({stamp, owner}), L"caf\u00e9 cr\u00e8me"},
        {"owner field 0x7855", 0, oldOwner, L"caf\u00e9 cr\u00e8me"},
        {"Unix field 0x000D", 0, unixField, L"caf\u00e9 cr\u00e8me"},
        {"Unix field 0x5855", 0, firstUnix, L"caf\u00e9 cr\u00e8me"},
        {"the timestamp alone", 0, stamp, L"caf\u251c\u2310 cr\u251c\u00bfme"},
        {"no extra field", 0, {}, L"caf\u251c\u2310 cr\u251c\u00bfme"},
        {"the UTF-8 flag", 0x0800, stamp, L"caf\u00e9 cr\u00e8me"},
    };
    // The same bytes serve all cases. Read as UTF-8, C3 A9 is one letter; read as CP437 it is two
    // signs, U+251C and U+2310, so the expected name shows which decoding was chosen.
    const std::string name = "caf\xC3\xA9 cr\xC3\xA8me";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The 30 fixed bytes of a local header. The lengths of name and extra block come last, and
        // the extra block must be read before the name can be decoded, although it stands behind
        // it.
        const Bytes fixed =
            cat({le(0x04034B50, 4), le(10, 2), le(c.flags, 2), le(0, 2), le(0, 4), le(0, 4),
                 le(0, 4), le(0, 4), le(name.size(), 2), le(c.extra.size(), 2)});
        const std::string header = std::string(fixed.begin(), fixed.end()) + name +
                                   std::string(c.extra.begin(), c.extra.end());
        EXPECT_EQ(std::wstring(readLocal(header)->getName()), c.name);
    }
}

TEST(ZipArchiveItem, CommentIsKeptOnlyWhenThereIsOne) {
    // 0x82 is the e with acute accent in CP437, the code page for a DOS host without the UTF-8
    // flag.
    auto item = readCentral(rawCentral(0x0014, 0, "a.txt", "r\x82sum\x82"));
    ASSERT_NE(item->getComment(), nullptr);
    EXPECT_EQ(std::wstring(item->getComment()), L"r\u00e9sum\u00e9");
    auto copy = ZipArchiveItem::create(*item);
    ASSERT_NE(copy->getComment(), nullptr);
    EXPECT_EQ(std::wstring(copy->getComment()), L"r\u00e9sum\u00e9");
    // The central header written again carries it in the same code page.
    auto back = readCentral(centralHeader(copy.get(), 0, ZT_CP_DOS));
    ASSERT_NE(back->getComment(), nullptr);
    EXPECT_EQ(std::wstring(back->getComment()), L"r\u00e9sum\u00e9");
    for (const wchar_t* none : {static_cast<const wchar_t*>(nullptr), L""}) {
        // Puts a comment back before each round, so that the null pointer and the empty text both
        // have something to remove. Either way getComment answers null, not an empty text.
        copy->setComment(L"again");
        EXPECT_EQ(std::wstring(copy->getComment()), L"again");
        copy->setComment(none);
        EXPECT_EQ(copy->getComment(), nullptr);
    }
    EXPECT_EQ(readCentral(rawCentral(0x0014, 0, "a.txt"))->getComment(), nullptr);
}

TEST(ZipArchiveItemHeaders, CodePageDecidesTheUtf8FlagOfLocalHeaders) {
    // One letter that CP437 has and one sign that it lacks, so the two code pages give visibly
    // different names.
    auto item = fileItem(L"\u00e4\u4e2d.txt");
    std::string h = localHeader(item.get(), 0, 0, ZT_CP_UTF8);
    EXPECT_EQ(ztGetLE16(at(h, 6)) & 0x0800, 0x0800);
    EXPECT_EQ(readLocal(h)->getName(), std::wstring(L"\u00e4\u4e2d.txt"));
    auto dos = fileItem(L"\u00e4\u4e2d.txt");
    h = localHeader(dos.get(), 0, 0, ZT_CP_DOS);
    EXPECT_EQ(ztGetLE16(at(h, 6)) & 0x0800, 0);
    EXPECT_EQ(h.substr(30, 6), "\x84?.txt");  // CP437 has the a-umlaut, not the CJK sign
}

TEST(ZipArchiveItemHeaders, LocalExtraSelectionCarriesTheFourLocalFields) {
    auto item = fileItem(L"x");
    // Each field takes 4 + 3 = 7 bytes, so dividing the block length by 7 gives the number of
    // fields written: none for selection 0, four of seven for 1, and all seven for 3. Only the
    // total length is checked, not which four were picked.
    const Bytes one = {1, 2, 3};
    for (u16 id : {0x000A, 0x0010, 0x0015, 0x9901, 0x0020, 0x0021, 0x5455}) {
        item->appendExtraField(id, one.data(), 3);
    }
    struct Case {
        u16 select;
        u16 extraLength;
    } cases[] = {{0, 0}, {1, 4 * 7}, {3, 7 * 7}};
    for (const Case& c : cases) {
        const std::string h = localHeader(item.get(), c.select, 0);
        EXPECT_EQ(ztGetLE16(at(h, 28)), c.extraLength) << c.select;
    }
}

TEST(ZipArchiveItemHeaders, Ae2EntriesHideTheirChecksumInBothHeaders) {
    for (ZT_ENCRYPT_METHOD method : {ZT_ENCRYPT_AE1, ZT_ENCRYPT_AE2}) {
        auto item = fileItem(L"a");
        item->setCheckSum(0xCAFEBABE);
        item->setEncryptMethod(method, 256, 0);
        // AE-2 leaves the checksum out because it would reveal something about the plain data; the
        // authentication code stored with the data takes its place. AE-1 still records it. The
        // checksum is at offset 14 in the local header and 16 in the central one.
        const u32 expected = method == ZT_ENCRYPT_AE2 ? 0 : 0xCAFEBABE;
        EXPECT_EQ(ztGetLE32(at(localHeader(item.get(), 1, 0), 14)), expected);
        EXPECT_EQ(ztGetLE32(at(centralHeader(item.get()), 16)), expected);
    }
}

TEST(ZipArchiveItemHeaders, DataDescriptorAndSkippingTheLocalHeader) {
    auto item = fileItem(L"name");
    const std::string local = localHeader(item.get(), 0, 0);
    // The optional descriptor signature; checksum, compressed size 5 and uncompressed size 7
    // follow. Four numbers of 4 bytes make the 16 expected below.
    std::string descriptor = "PK\x07\x08";
    for (u32 v : {0x11111111u, 5u, 7u})
        descriptor += std::string(reinterpret_cast<char*>(le(v, 4).data()), 4);
    auto s = cvtest::ChunkedStream::create(local + "DATA" + descriptor);
    auto reader = ZipArchiveItem::create();
    // Tells the reader where its local header begins. skipLocalHeader goes there by itself, which
    // the later calls rely on, as the stream then stands behind the descriptor.
    reader->setStreamPosition(0, 0, 0);
    EXPECT_EQ(reader->skipLocalHeader(s.get(), true), local.size());
    // The stream now stands at the first data byte; moving over "DATA" brings it to the
    // descriptor, which is read from the current position.
    s->seek(4, ZT_SEEK_CURRENT, 0);
    ZtBuffer raw;
    EXPECT_EQ(reader->readDataDescriptor(s.get(), false, &raw), 16u);
    EXPECT_EQ(reader->getCheckSum(), 0x11111111u);
    EXPECT_EQ(reader->getSize(), 7u);
    EXPECT_EQ(raw.getLength(), 16u);
    // The local flags must agree in bits 0x0001, 0x0020 and 0x0040.
    reader->setGeneralFlags(0x0001);
    // The local header was written without encryption, so bit 0x0001 disagrees. The second
    // argument decides whether the flags are compared: with false the same header is skipped
    // without an error.
    EXPECT_EQ(cvtest::errorCode([&] { reader->skipLocalHeader(s.get(), true); }),
              ZT_E_ZIP_LOCAL_HEADER);
    EXPECT_EQ(reader->skipLocalHeader(s.get(), false), local.size());
}

TEST(ZipArchiveItemHeaders, RecordEntryPointsRoundTrip) {
    // Size and offset both need more than 32 bits and must pass through the Zip64 field, while the
    // compressed size and the disk number still fit in their own places. The round trip therefore
    // covers a header of mixed kind.
    auto item = fileItem(L"dir/file.bin", 0x123456789ull);
    item->setCompressSize(0x23456789ull);
    item->setStreamPosition(0x10000000Aull, 2, 0);
    item->setAttributes(0x81A40020u);
    item->setCheckSum(77);
    ZtBuffer record;
    ASSERT_EQ(ztSaveZipArchiveItemCD(item.get(), record), 0u);
    // The record starts with four zero bytes, so it is not a bare central header, whose signature
    // would stand there.
    EXPECT_EQ(ztGetLE32(record.bytes()), 0u);
    ZtArchiveItem* back = nullptr;
    ASSERT_EQ(ztCreateZipArchiveItem(&record, &back), 0u);
    ZtPtr<ZtArchiveItem> held;
    // Gives the created reference to a smart pointer, so the item is released when the test ends,
    // even if an assertion returns early.
    held.attach(back);
    EXPECT_EQ(std::wstring(back->getName()), L"dir/file.bin");
    EXPECT_EQ(back->getSize(), 0x123456789ull);
    EXPECT_EQ(back->getCompressSize(), 0x23456789ull);
    EXPECT_EQ(back->getStreamOffset(0), 0x10000000Aull);
    EXPECT_EQ(back->getStreamSegment(0), 2u);
    EXPECT_EQ(back->getAttributes(), 0x81A40020u);
    EXPECT_EQ(back->getCheckSum(), 77u);
    EXPECT_EQ(ztSaveZipArchiveItemCD(nullptr, record), ZT_E_NO_OBJECT);
    ZtBuffer tiny;
    // Three bytes do not even fill the leading 4-byte number, which counts as a bad argument
    // rather than a damaged header.
    tiny.assign("abc", 3);
    EXPECT_EQ(ztCreateZipArchiveItem(&tiny, &back), ZT_E_BAD_ARGUMENT);
    // A record whose header is cut short answers its code; nothing is thrown.
    ZtBuffer cut;
    // 40 bytes are fewer than the 46 fixed bytes of a central header, so the reading itself fails.
    // These entry points report through their return value, and the error raised inside has to be
    // turned into one.
    cut.assign(record.bytes(), 40);
    EXPECT_EQ(ztCreateZipArchiveItem(&cut, &back), ZT_E_ZIP_CENTRAL_HEADER);
}

TEST(ZipArchiveItemHeaders, VersionsFollowMethodEncryptionSizeAndKind) {
    struct Case {
        u32 method;
        u16 flags;
        u64 size;
        bool folder;
        u16 expected;
    } cases[] = {
        {0, 0, 1, false, 10},      {8, 0, 1, false, 20},      {9, 0, 1, false, 21},
        {12, 0, 1, false, 46},     {14, 0, 1, false, 63},     {8, 0x0001, 1, false, 20},
        {0, 0x0041, 1, false, 50}, {0, 0x0020, 1, false, 27}, {0, 0, 0xFFFFFFFFull, false, 45},
        {8, 0, 0, true, 20},
    };
    // The highest demand wins. Version 10 is the floor set on each item; Deflate asks for 20,
    // Deflate64 for 21, BZIP2 for 46 and LZMA for 63, strong encryption for 50, patched data for
    // 27, and a size at the escape value for 45.
    for (const Case& c : cases) {
        auto item = fileItem(L"v", c.size);
        item->setCompressMethodID(static_cast<ZT_COMPRESS_METHOD>(c.method));
        item->setGeneralFlags(c.flags);
        // Comes after the method on purpose: turning an item into a folder stores it, so the 8 of
        // that case is gone and its 20 is due to the folder alone.
        if (c.folder) item->setFlags(ZT_ITEM_FOLDER, ZT_ITEM_FILE);
        item->setVersion(10);
        EXPECT_EQ(item->getVersionToExtract(), c.expected) << c.method << " " << c.flags;
        // High byte 3 is the Unix host, which tells readers that the upper half of the attributes
        // is a mode. It stays the same for each method.
        EXPECT_EQ(item->getVersionCreatedBy(), 0x0341);
    }
}

// ---- The item -----------------------------------------------------------------------------------

TEST(ZipArchiveItem, DerivesAUnixModeFromDosAttributesOnce) {
    auto item = fileItem(L"ro");
    // 0x21 is the DOS archive bit 0x20 plus the read-only bit 0x01. There is no mode in the upper
    // half, so getAttributes derives one; read-only takes away the write bits and leaves 0444.
    item->setAttributes(0x21);
    const u32 first = item->getAttributes();
    EXPECT_NE(first >> 16, 0u);
    EXPECT_EQ(first & 0xFFFF, 0x21u);
    EXPECT_EQ((first >> 16) & 0777, 0444u);
    // The derived mode is kept in the item, so a second call gives the same value and the raw
    // attributes now include it. Reading the attributes therefore changes what is stored.
    EXPECT_EQ(item->getAttributes(), first);
    EXPECT_EQ(item->getRawAttributes(), first);
}

TEST(ZipArchiveItem, CopyKeepsTheDescriptorFlagOnlyForTraditionalEncryption) {
    // Bit 0x0001 is encryption, 0x0008 the data descriptor and 0x0040 strong encryption. The first
    // value is kept whole, 0x0008 becomes 0, and 0x0049 becomes 0x0041. In traditional encryption
    // the descriptor bit also affects which value the password check byte is compared with, so it
    // cannot simply be dropped there.
    for (u16 flags : {u16(0x0009), u16(0x0008), u16(0x0049)}) {
        auto item = fileItem(L"c");
        item->setGeneralFlags(flags);
        auto extra = Bytes{1, 2};
        item->addExtraField(0x000D, extra.data(), 2);
        auto stream = fileItem(L"s");
        item->addAltStream(stream.get(), 1);
        auto copy = ZipArchiveItem::create(*item);
        EXPECT_EQ(copy->getGeneralFlags(), flags == 0x0009 ? 0x0009 : (flags & ~0x0008));
        // 0x1000 marks the item as a copy. Extra fields come along, but the alternate streams stay
        // with the source.
        EXPECT_TRUE(copy->getFlags() & 0x1000);
        EXPECT_EQ(copy->getExtraSize(), item->getExtraSize());
        EXPECT_EQ(copy->nextAltStream(), nullptr);
    }
}

TEST(ZipArchiveItem, CompressionLevelSetsTheDeflateFlagBits) {
    struct Case {
        ZT_COMPRESS_METHOD method;
        u16 level;
        u16 bits;
        const wchar_t* suffix;
    } cases[] = {{ZT_COMPRESS_METHOD(8), 1, 0x6, L"S"},
                 {ZT_COMPRESS_METHOD(8), 5, 0, L"N"},
                 {ZT_COMPRESS_METHOD(8), 9, 0x2, L"X"},
                 {ZT_COMPRESS_METHOD(8), 2, 0x4, L"F"},
                 {ZT_COMPRESS_METHOD(0), 1, 0, L""},
                 // LZMA data ends with its end-of-stream marker: bit 1.
                 {ZT_COMPRESS_METHOD(14), 5, 0x2, L""}};
    for (const Case& c : cases) {
        auto item = fileItem(L"m");
        // Starts with both level bits set, so a case that expects 0 proves that old bits are
        // cleared and not merely left alone.
        item->setGeneralFlags(0x0006);
        ZtCompressMethod method;
        method.setMethod(c.method, c.level, 0);
        item->setCompressMethod(method);
        EXPECT_EQ(item->getGeneralFlags() & 0x0006, c.bits);
        EXPECT_EQ(bool(item->getFlags() & ZT_ITEM_COMPRESSED), c.method != 0);
        ZtString name;
        item->getCompressMethodName(name, 0);
        // The suffix is the level letter of Deflate. For the other methods the expected suffix is
        // empty, which any name ends with, so nothing is checked about their names.
        EXPECT_TRUE(name.endsWith(c.suffix)) << name.toUtf8();
    }
}

TEST(ZipArchiveItem, AesEncryptionMovesTheMethodIntoItsField) {
    auto item = fileItem(L"aes");
    item->setCompressMethodID(ZT_COMPRESS_METHOD(8));
    item->setEncryptMethod(ZT_ENCRYPT_AE2, 256, 0);
    // 99 in the method field means "AES, see field 0x9901", and the real method 8 lives in that
    // field. getMethodID answers the former, getCompressMethodID the latter.
    EXPECT_EQ(item->getMethodID(), 99u);
    EXPECT_EQ(item->getCompressMethodID(), 8u);
    u32 bits = 0, flags = 0;
    EXPECT_EQ(item->getEncryptMethod(&bits, &flags), ZT_ENCRYPT_AE2);
    EXPECT_EQ(bits, 256u);
    EXPECT_EQ(flags, 1u);
    // AES sets the encryption bit but not 0x0040, which stands for the strong encryption of field
    // 0x0017.
    EXPECT_EQ(item->getGeneralFlags() & 0x0041, 0x0001);
    // On an AES item the new method goes into the field and the 99 stays, otherwise a reader would
    // no longer look for the AES data.
    item->setCompressMethodID(ZT_COMPRESS_METHOD(0));
    EXPECT_EQ(item->getMethodID(), 99u);
    EXPECT_EQ(item->getCompressMethodID(), 0u);
    EXPECT_FALSE(item->isCRC32Valid());
    item->setEncryptMethod(ZT_ENCRYPT_NONE, 0, 0);
    // Removing the encryption clears the flag, but the method number remains 99, so it cannot
    // serve as a test for whether an item is encrypted.
    EXPECT_FALSE(item->getFlags() & ZT_ITEM_ENCRYPTED);
    EXPECT_EQ(item->getMethodID(), 99u);
    // An unknown vendor version answers 0xFFFF.
    const Bytes unknown = cat({le(7, 2), text("AE"), {3}, le(8, 2)});
    item->addExtraField(0x9901, unknown.data(), 7);
    EXPECT_EQ(item->getEncryptMethod(nullptr, nullptr), 0xFFFFu);
    // A strongly encrypted item with a short 0x0017 field is a bad central header.
    auto strong = fileItem(L"strong");
    strong->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(0x6610), 256, 0);
    // Without any 0x0017 field the method is merely unknown and answers 0xFFFF. Once a field is
    // there but too short, the header counts as damaged and the call throws.
    EXPECT_EQ(strong->getEncryptMethod(nullptr, nullptr), 0xFFFFu);
    const Bytes shortField = {2, 0, 0x10, 0x66};
    strong->addExtraField(0x0017, shortField.data(), 4);
    EXPECT_EQ(cvtest::errorCode([&] { strong->getEncryptMethod(nullptr, nullptr); }),
              ZT_E_ZIP_CENTRAL_HEADER);
}

TEST(ZipArchiveItem, FinderInformationComesFromField0x0010) {
    // Exactly 32 bytes, the alphabet plus six letters, so one byte fewer or more tests the border.
    // The field holds a two-byte version in front of them.
    const Bytes info = text("ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEF");
    const Bytes version1 = le(1, 2);
    struct Case {
        const char* what;
        std::vector<std::pair<u16, Bytes>> fields;
        bool found;
    } cases[] = {
        {"version 1, 32 bytes, behind another field",
         {{0x4242, text("abcd")}, {0x0010, cat({version1, info})}},
         true},
        {"more than 32 bytes", {{0x0010, cat({version1, info, text("xy")})}}, true},
        {"31 bytes", {{0x0010, cat({version1, Bytes(info.begin(), info.end() - 1)})}}, false},
        {"version 2", {{0x0010, cat({le(2, 2), info})}}, false},
        {"another field only", {{0x4242, text("abcd")}}, false},
        {"no extra field", {}, false},
    };
    for (const Case& c : cases) {
        auto item = fileItem(L"f");
        for (const auto& [id, data] : c.fields)
            item->appendExtraField(id, data.data(), data.size());
        // As the writer made it and as a reader reads it back from the central header.
        for (ZtPtr<ZipArchiveItem> one : {item, readCentral(centralHeader(item.get()))}) {
            FinderInfoItem* face = ztFinderInfoItemOf(one.get());
            // The interface is there even without the field; absence shows only as a null pointer
            // from getFinderInfo.
            ASSERT_NE(face, nullptr);
            const u8* got = face->getFinderInfo();
            EXPECT_EQ(got != nullptr, c.found) << c.what;
            if (got && c.found) {
                EXPECT_EQ(Bytes(got, got + 32), info) << c.what;
            }
        }
    }
}

TEST(ZipArchiveItem, FolderFlagSetsAttributesAndStoresIt) {
    auto item = fileItem(L"f");
    item->setCompressMethodID(ZT_COMPRESS_METHOD(8));
    item->setFlags(ZT_ITEM_FOLDER, ZT_ITEM_FILE);
    // The upper half 0x41FF is 040777, a directory open to all, and 0x10 is the DOS directory bit.
    // The item had no attributes before, so both halves come from the flag.
    EXPECT_EQ(item->getRawAttributes(), 0x41FF0010u);
    EXPECT_EQ(item->getMethodID(), 0u);
    item->setFlags(ZT_ITEM_TEXT, 0);
    // Bit 0 of the internal attributes marks text. The flag and setContentType both act on it, and
    // the later call wins.
    EXPECT_EQ(item->getInternalAttributes() & 1, 1);
    item->setContentType(1);
    EXPECT_EQ(item->getInternalAttributes() & 1, 0);
}

TEST(ZipArchiveItem, AlternateStreamsKeepNameOrderAndRefuseDuplicates) {
    auto item = fileItem(L"main");
    auto b = fileItem(L"b");
    auto a = fileItem(L"a");
    // Added as b and then a, so the order seen below comes from sorting by name and not from
    // insertion. Index 1 is therefore b.
    item->addAltStream(b.get(), 1);
    item->addAltStream(a.get(), 3);
    EXPECT_TRUE(item->getFlags() & ZT_ITEM_HAS_ALT_STREAMS);
    EXPECT_TRUE(a->getFlags() & ZT_ITEM_ALT_STREAM);
    EXPECT_NE(item->getInterface(ZT_IID_ITEM_COLLECTION), nullptr);
    auto iterator = item->itemIterator(ZT_QUERY_FILES, false, ZT_SORT_NONE, 0);
    ASSERT_TRUE(iterator);
    EXPECT_EQ(std::wstring(iterator->next()->getName()), L"a");
    EXPECT_EQ(std::wstring(iterator->next()->getName()), L"b");
    EXPECT_EQ(iterator->next(), nullptr);
    EXPECT_EQ(item->itemCount(ZT_QUERY_FILES, false), 2u);
    EXPECT_EQ(item->getItem(1, ZT_QUERY_FILES), b.get());
    EXPECT_EQ(item->findItem(L"a", ZT_QUERY_FILES), a.get());
    EXPECT_EQ(item->itemCount(ZT_QUERY_FOLDERS, false), 0u);
    auto again = fileItem(L"a");
    EXPECT_EQ(cvtest::errorCode([&] { item->addAltStream(again.get(), 1); }), ZT_E_BAD_ARGUMENT);
    // Three refusals: a second stream of the same name, a stream added to an item that is a stream
    // itself, and a null pointer.
    EXPECT_EQ(cvtest::errorCode([&] { a->addAltStream(again.get(), 1); }), ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] { item->addAltStream(nullptr, 1); }), ZT_E_BAD_ARGUMENT);
}

TEST(ZipArchiveItem, StatMovesExtraDatesOntoTheDosDateByWholeHours) {
    const ZtDate dos(static_cast<u64>(1700000000));
    struct Case {
        i64 shift;
        bool moved;
    } cases[] = {{7200, true}, {-3600, true}, {59 * 60, false}};
    // A DOS date has no time zone, so a difference of whole hours from the exact date is taken as
    // a zone shift. With 7200 the field says 1700007200 and the DOS date 1700000000; the two hours
    // are then taken off all three dates, so access goes from 1700007300 to 1700000100. 59 minutes
    // is no whole hour and counts as a real difference.
    for (const Case& c : cases) {
        auto item = fileItem(L"t");
        item->setDate(dos, ZT_DATE_MODIFY);
        ZtStat st;
        // An empty mask before the setters, so that only the dates set here count as present when
        // the field is written.
        st.setUsageMask(0);
        st.setModifyDate(ZtDate::fromSeconds(1700000000 + c.shift));
        st.setAccessDate(ZtDate::fromSeconds(1700000100 + c.shift));
        st.setCreateDate(ZtDate::fromSeconds(1600000000 + c.shift));
        item->setExtraNTFS(st);
        ZtStat out;
        // The mask goes in as the list of wanted values and comes out as the list of those found,
        // which is why it has to be filled again before each call.
        out.setUsageMask(0xFFFF);
        item->getStat(out, 0x2, nullptr);
        EXPECT_EQ(out.getModifyDate().getStdTime64(), c.moved ? 1700000000 : 1700000000 + c.shift);
        EXPECT_EQ(out.getAccessDate().getStdTime64(), c.moved ? 1700000100 : 1700000100 + c.shift);
        EXPECT_EQ(out.getCreateDate().getStdTime64(), c.moved ? 1600000000 : 1600000000 + c.shift);
        // Without flag 0x2 nothing moves; with 0x4 no field is read.
        out.setUsageMask(0xFFFF);
        item->getStat(out, 0, nullptr);
        EXPECT_EQ(out.getModifyDate().getStdTime64(), 1700000000 + c.shift);
        out.setUsageMask(0xFFFF);
        item->getStat(out, 0x4, nullptr);
        EXPECT_EQ(out.getModifyDate(), dos);
        // With the fields left out only the DOS date remains; it has no creation time, so that bit
        // disappears from the mask.
        EXPECT_FALSE(out.getUsageMask() & ZtStat::USE_CREATE_DATE);
    }
}

TEST(ZipArchiveItem, DatesComeFromNtfsThenUnixThenTheDosDate) {
    auto item = fileItem(L"d");
    // With no extra field only the modification date is known, and the others answer 0.
    EXPECT_EQ(item->getDate(ZT_DATE_MODIFY).getStdTime64(), 1700000000);
    EXPECT_EQ(item->getDate(ZT_DATE_ACCESS).getStdTime64(), 0);
    // The Unix field stores the access time first and the modification time second, then two
    // 2-byte ids. It has no place for a creation time, so that remains 0.
    const Bytes unix = cat({le(111, 4), le(222, 4), le(0, 4)});
    item->addExtraField(0x000D, unix.data(), 12);
    EXPECT_EQ(item->getDate(ZT_DATE_MODIFY).getStdTime64(), 222);
    EXPECT_EQ(item->getDate(ZT_DATE_ACCESS).getStdTime64(), 111);
    EXPECT_EQ(item->getDate(ZT_DATE_CREATE).getStdTime64(), 0);
    // An NTFS field whose tag 1 has 20 bytes is ignored: the Unix field still answers.
    const Bytes ntfs20 = cat({le(0, 4), le(1, 2), le(20, 2), Bytes(20, 1)});
    item->addExtraField(0x000A, ntfs20.data(), u32(ntfs20.size()));
    EXPECT_EQ(item->getDate(ZT_DATE_MODIFY).getStdTime64(), 222);
    ZtStat st;
    st.setUsageMask(0);
    st.setModifyDate(ZtDate(static_cast<u64>(333)));
    // Writes a proper NTFS field in place of the short one. From now on it is asked before the
    // Unix field, so 333 wins over 222.
    item->setExtraNTFS(st);
    EXPECT_EQ(item->getDate(ZT_DATE_MODIFY).getStdTime64(), 333);
}

TEST(ZipArchiveItem, UnixFieldGivesLinkNamesDevicesAndLinkTypes) {
    // A 20-byte Unix field on a regular file: an 8-byte link name.
    auto item = fileItem(L"l");
    item->setAttributes(0x81A40000u);
    // 4 + 4 + 2 + 2 = 12 fixed bytes for times and ids, then 8 more whose meaning depends on the
    // file type in the attributes.
    const Bytes withName = cat({le(1, 4), le(2, 4), le(3, 2), le(4, 2), text("target/x")});
    item->addExtraField(0x000D, withName.data(), u32(withName.size()));
    ZtStat st;
    st.setUsageMask(0);
    ASSERT_TRUE(item->getExtraUnix(0xFFFF, st));
    EXPECT_EQ(st.getLinkName().toUtf8(), "target/x");
    EXPECT_EQ(st.getUserID(), 3u);
    EXPECT_EQ(st.getLinkCount(), 1);
    // The same bytes on a character device: major and minor.
    item->setAttributes(0x21B60000u);
    st.setUsageMask(0);
    ASSERT_TRUE(item->getExtraUnix(0xFFFF, st));
    EXPECT_TRUE(st.getUsageMask() & ZtStat::USE_DEVICE);
    EXPECT_FALSE(st.getUsageMask() & ZtStat::USE_LINK_NAME);
    // A symbolic link is one only with a target: 12 bytes are not enough, 20 are.
    auto link = fileItem(L"sym");
    // 0xA1FF is 0120777, the mode of a symbolic link.
    link->setAttributes(0xA1FF0000u);
    const Bytes noTarget = cat({le(1, 4), le(2, 4), le(3, 2), le(4, 2)});
    link->addExtraField(0x000D, noTarget.data(), 12);
    EXPECT_EQ(link->isLink(), 0u);
    link->addExtraField(0x000D, withName.data(), u32(withName.size()));
    EXPECT_EQ(link->isLink(), 1u);
    ZtString target;
    EXPECT_EQ(link->getLinkInfo(target), 1u);
    EXPECT_EQ(target.toUtf8(), "target/x");
    // setStat of a link writes the Unix field and the link attribute.
    auto made = fileItem(L"made");
    ZtStat linkStat;
    linkStat.setUsageMask(0);
    // Attributes and link name have to be given together: the mode makes the item a link, and the
    // name becomes the tail of its Unix field.
    linkStat.setAttributes(0xA1FF0000u);
    linkStat.setLinkName(L"../up");
    linkStat.setUserID(1000);
    made->setStat(linkStat, 0);
    // 0x400 is the Windows reparse-point attribute, so the item is recognisable as a link by its
    // DOS half too.
    EXPECT_EQ(made->getRawAttributes() & 0x400, 0x400u);
    EXPECT_TRUE(made->getFlags() & ZT_ITEM_NAME_CHANGED);
    EXPECT_EQ(made->getLinkInfo(target), 1u);
    EXPECT_EQ(target.toUtf8(), "../up");
}

// The Info-ZIP fields of a local header, as `zip` writes them, turned into the item's own field.
std::string infoZipEntry(const Bytes& localExtra, u32 attributes, const std::string& data) {
    std::string out;
    // Appends a number in `w` bytes. The calls below follow the fixed order of a local header, 30
    // bytes in all, for a stored entry with the one-byte name "n". A local header has no place for
    // attributes; the test sets them on the item.
    auto put = [&out](u64 v, int w) {
        const Bytes b = le(v, w);
        out.append(b.begin(), b.end());
    };
    put(0x04034B50, 4);
    put(10, 2);
    put(0, 2);
    put(0, 2);
    put(0, 4);
    put(crcOf(data), 4);
    put(data.size(), 4);
    put(data.size(), 4);
    put(1, 2);
    put(localExtra.size(), 2);
    out += "n";
    out.append(localExtra.begin(), localExtra.end());
    out += data;
    (void)attributes;
    return out;
}

TEST(ZipArchiveItem, InfoZipFieldsBecomeTheItemsOwnFields) {
    // The field chosen depends on what has to be kept. An owner other than 0/0 needs the Unix
    // field 0x000D, even at the price of the creation time, as the group 20 case shows. With 0/0
    // there is no owner to lose, so the creation time decides for the NTFS field 0x000A. A link
    // needs 0x000D for its target whatever the ids are.
    struct Case {
        const char* what;
        Bytes local;
        u32 attributes;
        std::string data;
        u16 field;           // the field the item ends up with (0: none)
        u32 user, group;     // from it
        const char* target;  // link target read from the data
    } cases[] = {
        {"UT and Debian's ux",
         cat({field(0x5455, cat({{3}, le(1000, 4), le(2000, 4)})),
              field(0x7875, cat({{1, 4}, le(1001, 4), {4}, le(1002, 4)}))}),
         0x81A40000u, "data", 0x000D, 1001, 1002, nullptr},
        {"Ux 0/0 and a creation time",
         cat({field(0x5455, cat({{7}, le(1, 4), le(2, 4), le(3, 4)})),
              field(0x7855, cat({le(0, 2), le(0, 2)}))}),
         0x81A40000u, "data", 0x000A, 0, 0, nullptr},
        {"Ux group 20 and a creation time",
         cat({field(0x5455, cat({{7}, le(1, 4), le(2, 4), le(3, 4)})),
              field(0x7855, cat({le(0, 2), le(20, 2)}))}),
         0x81A40000u, "data", 0x000D, 0, 20, nullptr},
        {"stored symbolic link",
         cat({field(0x5455, cat({{1}, le(5, 4)})),
              field(0x7875, cat({{1, 4}, le(0, 4), {4}, le(0, 4)}))}),
         0xA1FF0000u, "a.txt", 0x000D, 0, 0, "a.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto item = fileItem(L"n", c.data.size());
        item->setAttributes(c.attributes);
        item->setCompressMethodID(ZT_COMPRESS_METHOD(0));
        // Position 0 is where the local header begins in the stream made below; the conversion has
        // to find the fuller local fields and the link data from there.
        item->setStreamPosition(0, 0, 0);
        // The central header carries only a short form of the timestamp, with the owner left to
        // the local one. The + 4 below strips the field header, because addExtraField writes its
        // own.
        const Bytes central = field(0x5455, cat({{1}, le(5, 4)}));
        item->addExtraField(0x5455, central.data() + 4, u32(central.size() - 4));
        item->resetFlags();
        // Taken after resetFlags, so the comparison shows that turning the fields over does not
        // mark the item as changed by the user.
        const u32 before = item->getFlags();
        auto s = cvtest::ChunkedStream::create(infoZipEntry(c.local, c.attributes, c.data));
        EXPECT_EQ(item->resolveInfoZIPUnix(s.get()), ZT_ZIP_LINK_OK);
        EXPECT_EQ(item->getFlags(), before);
        u32 size = 0;
        // The timestamp field must be gone afterwards, or the same time would be stored twice and
        // could later disagree.
        EXPECT_EQ(ztGetExtraFieldData(0x5455, size, item->getExtraData(), item->getExtraSize(), 2),
                  nullptr);
        ASSERT_NE(ztGetExtraFieldData(c.field, size, item->getExtraData(), item->getExtraSize(), 2),
                  nullptr);
        ZtStat st;
        st.setUsageMask(0);
        if (c.field == 0x000D) {
            ASSERT_TRUE(item->getExtraUnix(0xFFFF, st));
            EXPECT_EQ(st.getUserID(), c.user);
            EXPECT_EQ(st.getGroupID(), c.group);
        } else {
            ASSERT_TRUE(item->getExtraNTFS(0xFFFF, st));
            EXPECT_EQ(st.getCreateDate().getStdTime64(), 3);
        }
        if (c.target) {
            ZtString target;
            // The target is the entry's own data, "a.txt", read once during the conversion and
            // answered from the extra field from then on.
            EXPECT_EQ(item->getLinkInfo(target), 1u);
            EXPECT_EQ(target.toUtf8(), c.target);
        }
    }
}

TEST(ZipArchiveItem, InfoZipLinkTargetsAreReadOnlyFromStoredPlainEntries) {
    // The target is taken straight from the data, so it must be neither compressed nor encrypted.
    // A stored entry whose two sizes differ, 6 against 5, is refused like a compressed one.
    // Lengths from 1 to 4095 are accepted; 0 gives the same result as 4096. Nine bytes announced
    // with five present is truncated, and an embedded zero byte is invalid.
    struct Case {
        u32 method;
        u16 flags;
        u64 compressed, size;
        std::string data;
        ZT_ZIP_LINK_TARGET result;
    } cases[] = {
        {0, 0, 5, 5, "a.txt", ZT_ZIP_LINK_OK},
        {8, 0, 5, 5, "a.txt", ZT_ZIP_LINK_NOT_STORED},
        {0, 0, 6, 5, "a.txt", ZT_ZIP_LINK_NOT_STORED},
        {0, 1, 5, 5, "a.txt", ZT_ZIP_LINK_ENCRYPTED},
        {0, 0, 4096, 4096, std::string(4096, 'x'), ZT_ZIP_LINK_TOO_LONG},
        {0, 0, 4095, 4095, std::string(4095, 'x'), ZT_ZIP_LINK_OK},
        {0, 0, 0, 0, "", ZT_ZIP_LINK_TOO_LONG},
        {0, 0, 9, 9, "short", ZT_ZIP_LINK_TRUNCATED},
        {0, 0, 3, 3, std::string("a\0b", 3), ZT_ZIP_LINK_INVALID},
    };
    for (const Case& c : cases) {
        auto s = cvtest::ChunkedStream::create(c.data);
        // A value the caller already had, to show that a failed read leaves the target as it was.
        ZtString target(L"unchanged");
        EXPECT_EQ(ZipLinkTarget::read(s.get(), c.method, c.flags, c.compressed, c.size, target),
                  c.result)
            << c.data.size();
        if (c.result != ZT_ZIP_LINK_OK) {
            EXPECT_EQ(target.toUtf8(), "unchanged");
        }
    }
}

TEST(ZipArchiveItem, ExtraEditsRefuseAFullBlockAndMarkTheItemChanged) {
    auto item = fileItem(L"e");
    // With its header the field takes 65531 bytes. The smallest further field has 4 + 1 = 5 bytes
    // and would make 65536, one more than the 16-bit length in a header can hold.
    const Bytes big(65527, 0);
    item->addExtraField(0x0100, big.data(), u32(big.size()));
    // The first addExtraField is an edit too, so the flags are cleared here and the checks below
    // see only the later calls.
    item->resetFlags();
    const u8 one = 1;
    EXPECT_EQ(cvtest::errorCode([&] { item->addExtraField(0x0200, &one, 1); }),
              ZT_E_ZIP_EXTRA_TOO_LARGE);
    // A refused edit leaves the block as it was, and as line after line below shows, it does not
    // mark the item as changed either.
    EXPECT_EQ(item->getExtraSize(), 65531u);
    EXPECT_EQ(cvtest::errorCode([&] { item->addExtraField(0x0200, nullptr, 1); }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_EQ(cvtest::errorCode([&] { item->appendExtraField(0x0200, &one, 0); }),
              ZT_E_BAD_ARGUMENT);
    EXPECT_FALSE(item->getFlags() & ZT_ITEM_NAME_CHANGED);
    item->delExtraField(0x0014);  // the certificate-store field does not count as a change
    EXPECT_FALSE(item->getFlags() & ZT_ITEM_NAME_CHANGED);
    item->delExtraField(0x0100);
    EXPECT_TRUE(item->getFlags() & ZT_ITEM_NAME_CHANGED);
    EXPECT_EQ(item->getExtraSize(), 0u);
}

TEST(ZipArchiveItem, ExtraBlocksKeepTheirFieldsThroughEditsCopiesAndSizes) {
    auto item = fileItem(L"e");
    const Bytes small(12, 0x11);
    const Bytes large(3000, 0x22);
    item->addExtraField(0x0100, small.data(), u32(small.size()));
    item->addExtraField(0x0200, large.data(), u32(large.size()));
    item->addExtraField(0x0300, small.data(), 3);
    // Each field costs 4 bytes more than its data: 12, 3000 and 3 bytes become 16, 3004 and 7,
    // together 3027.
    EXPECT_EQ(item->getExtraSize(), 16u + 3004u + 7u);
    auto copy = ZipArchiveItem::create(*item);
    // Shrinking back below the arena's largest piece, and to nothing.
    item->delExtraField(0x0200);
    // 3027 less the 3004 of the large field. The copy made before must not notice this, which the
    // end of the test checks.
    EXPECT_EQ(item->getExtraSize(), 23u);
    const u8 more[2] = {7, 8};
    // Unlike addExtraField this leaves the existing 0x0300 field alone, so there are now two with
    // that id and the block grows by 4 + 2 to 29.
    item->appendExtraField(0x0300, more, 2);
    EXPECT_EQ(item->getExtraSize(), 29u);
    u32 size = 0;
    const u8* data = ztGetExtraFieldData(0x0100, size, item->getExtraData(), item->getExtraSize(),
                                         ZT_EXTRA_WIDTH_HEADER);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Bytes(data, data + size), small);
    const u8* last = item->getExtraData() + item->getExtraSize() - 6;
    EXPECT_EQ(Bytes(last, last + 6), Bytes({0x00, 0x03, 2, 0, 7, 8}));
    item->delExtraField(0x0100);
    // Removes both fields of this id, as the size of 0 proves. An empty block answers a null
    // pointer, not one to zero bytes.
    item->delExtraField(0x0300);
    EXPECT_EQ(item->getExtraSize(), 0u);
    EXPECT_EQ(item->getExtraData(), nullptr);
    // The copy kept the large block whole.
    data = ztGetExtraFieldData(0x0200, size, copy->getExtraData(), copy->getExtraSize(),
                               ZT_EXTRA_WIDTH_HEADER);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(Bytes(data, data + size), large);
}

TEST(ZipArchiveItem, SignatureListReadsRemovesAndReportsStatus) {
    auto item = fileItem(L"signed");
    // Eleven bytes, with status 0x05 as second byte; the second record has 8 and status 0. In the
    // extra block they take 15 and 12 bytes.
    const Bytes first = cat({{1, 0x05}, le(0x8004, 2), le(2, 2), {7, 7}, le(1, 2), {9}});
    const Bytes second = cat({{2, 0x00}, le(0x800C, 2), le(0, 2), le(0, 2)});
    item->appendExtraField(0x0015, first.data(), u32(first.size()));
    item->appendExtraField(0x0015, second.data(), u32(second.size()));
    // Adding the fields marked the item as changed, and a changed item reports no signature method
    // although both records are there. After resetFlags the same fields give 2.
    EXPECT_EQ(item->getAuthMethod(), 0u);
    item->resetFlags();
    EXPECT_EQ(item->getAuthMethod(), 2u);
    EXPECT_EQ(item->getSignatureCount(), 2u);
    u16 hashAlg = 0, status = 0;
    EXPECT_FALSE(item->getSignature(0u, &hashAlg, &status));  // no certificate store yet
    EXPECT_EQ(hashAlg, 0x8004);
    EXPECT_EQ(status, 0x01);  // 0x04 only while the item is marked changed
    item->setFlags(ZT_ITEM_NAME_CHANGED, 0);
    item->getSignature(0u, &hashAlg, &status);
    EXPECT_EQ(status, 0x05);
    // A marker value: for an index beyond the list the outputs must stay untouched, so the 1 has
    // to survive the call.
    hashAlg = 1;
    item->getSignature(7u, &hashAlg, &status);
    EXPECT_EQ(hashAlg, 1);
    const u32 size = item->getExtraSize();
    // An index beyond the list removes nothing and raises no error.
    item->removeSignature(5);
    EXPECT_EQ(item->getExtraSize(), size);
    item->resetFlags();
    item->removeSignature(0);
    // The first record goes with its 4-byte header, 15 bytes, and the second one moves up to index
    // 0.
    EXPECT_EQ(item->getExtraSize(), size - first.size() - 4);
    EXPECT_TRUE(item->getFlags() & ZT_ITEM_NAME_CHANGED);
    item->getSignature(0u, &hashAlg, nullptr);
    EXPECT_EQ(hashAlg, 0x800C);
    item->clearSignatureList();
    EXPECT_EQ(item->getSignatureCount(), 0u);
    EXPECT_EQ(item->getAuthMethod(), 0u);
    // Recipients of an AES item come from 0x0021.
    item->setEncryptMethod(ZT_ENCRYPT_AE1, 128, 0);
    // One recipient with a hash of 20 bytes; the count, the size and the first hash byte are all
    // read back from this field.
    const Bytes recipients = cat({le(1, 2), Bytes(5, 0), {1}, le(20, 2), Bytes(20, 0xAB)});
    item->addExtraField(0x0021, recipients.data(), u32(recipients.size()));
    ZtBuffer hashes;
    u16 hashSize = 0;
    EXPECT_EQ(item->getRecipientHashData(&hashAlg, &hashSize, hashes), 1u);
    EXPECT_EQ(hashSize, 20);
    EXPECT_EQ(hashes.bytes()[0], 0xAB);
}

TEST(ZipArchiveItem, AnswersItsInterfaces) {
    auto item = fileItem(L"i");
    for (u32 id : {3u, 4u, 108u, 168u, 33u, 44u, 51u})
        EXPECT_NE(item->getInterface(id), nullptr) << id;
    EXPECT_EQ(item->getInterface(64), nullptr);
    EXPECT_EQ(item->getInterface(999), nullptr);
    // Going through an interface pointer and back must arrive at the same object. Where a class
    // has several bases, such pointers can hold different addresses, so they have to be converted
    // and not merely compared.
    EXPECT_EQ(ZipArchiveItem::from(item->getInterface(3)), item.get());
    EXPECT_EQ(ztZipArchiveItemOf(item->getInterface(3)),
              static_cast<ZtZipArchiveItem*>(item.get()));
    EXPECT_EQ(item->getUsageMask(), 0x3F007Fu);
    // The descriptor bit together with sizes at the escape value says that the figures are not
    // known yet. Three bits leave the mask for it: 0x3F007F less 0x3A005F is 0x050020.
    item->setGeneralFlags(0x0008);
    item->setSize(0xFFFFFFFF);
    item->setCompressSize(0xFFFFFFFF);
    EXPECT_EQ(item->getUsageMask(), 0x3A005Fu);
    EXPECT_EQ(cvtest::errorCode([&] { item->setOptions(nullptr); }), ZT_E_BAD_ARGUMENT);
}

}  // namespace

namespace {

TEST(ZipArchiveItemHeaders, CopiedLocalExtraLosesItsZip64FieldAndGetsAFreshOne) {
    auto item = fileItem(L"copied", 0x100000000ull);
    item->setCompressSize(50);
    // Two stale Zip64 fields around one to keep, 20 + 38 + 12 bytes. The block is not const
    // because the call removes fields from it in place. The 0xEE filling would show up as a wrong
    // size if an old field got through.
    Bytes extra = cat({field(0x0001, Bytes(16, 0xEE)), field(0x0010, Bytes(34, 1)),
                       field(0x0001, Bytes(8, 0xEE))});
    auto s = cvtest::ChunkedStream::create("");
    const u32 n =
        item->writeLocalHeaderExtra(s.get(), extra.data(), u32(extra.size()), 0, ZT_CP_UTF8);
    EXPECT_EQ(n, s->data().size());
    const std::string h = s->data();
    // 20 bytes for the fresh Zip64 field and 38 for the kept one. The name "copied" has 6 bytes,
    // so the block starts at 36, with the new field in front.
    EXPECT_EQ(ztGetLE16(at(h, 28)), 20 + 38);
    EXPECT_EQ(ztGetLE16(at(h, 30 + 6)), 0x0001);
    EXPECT_EQ(ztGetLE64(at(h, 30 + 6 + 4)), 0x100000000ull);
    EXPECT_EQ(ztGetLE16(at(h, 30 + 6 + 20)), 0x0010);
    EXPECT_EQ(ztGetLE16(extra.data()), 0x0010);  // the caller's block was compacted in place
    EXPECT_EQ(cvtest::errorCode([&] { item->writeLocalHeaderExtra(s.get(), nullptr, 4, 0, 0); }),
              ZT_E_BAD_ARGUMENT);
}

// A stream that refuses every reservation.
class NoRoomStream : public cvtest::StreamStub {
public:
    // Only the reservation is replaced; the rest comes from StreamStub. The write without
    // kHeaderReserve succeeds on the same stream, which shows that room is asked for only with
    // that flag.
    bool reserve(u32, u32) override { return false; }
};

TEST(ZipArchiveItemHeaders, RefusedReservationIsAShortWrite) {
    auto item = fileItem(L"r");
    ZtPtr<ZtStream> s(ztNew<NoRoomStream>());
    EXPECT_EQ(cvtest::errorCode(
                  [&] { item->writeLocalHeader(s.get(), 0, ZipArchiveItem::kHeaderReserve, 0); }),
              ZT_E_SHORT_WRITE);
    // 30 fixed bytes and the one-byte name. The failed call before must not have left the item or
    // the stream unable to go on.
    EXPECT_EQ(item->writeLocalHeader(s.get(), 0, 0, 0), 30u + 1u);
    EXPECT_EQ(cvtest::errorCode([&] { item->writeLocalHeader(nullptr, 0, 0, 0); }),
              ZT_E_BAD_ARGUMENT);
}

TEST(ZipArchiveItemHeaders, RecordOfAnItemOfAnotherFormatIsBuiltFromItsStatus) {
    // This item has no ZIP headers to draw on, so name, sizes, date, position and attributes have
    // to be collected through the general item interface before a central record can be formed.
    ZtPtr<BaseArchiveItem> other(ztNew<BaseArchiveItem>());
    other->setName(L"plain.txt");
    other->setAttributes(0x81A40000u);
    other->setSize(1234);
    other->setDate(ZtDate(static_cast<u64>(1700000000)), ZT_DATE_MODIFY);
    other->setStreamPosition(99, 0, 0);
    ZtBuffer record;
    ASSERT_EQ(ztSaveZipArchiveItemCD(other.get(), record), 0u);
    ZtArchiveItem* back = nullptr;
    ASSERT_EQ(ztCreateZipArchiveItem(&record, &back), 0u);
    ZtPtr<ZtArchiveItem> held;
    held.attach(back);
    EXPECT_EQ(std::wstring(back->getName()), L"plain.txt");
    EXPECT_EQ(back->getSize(), 1234u);
    EXPECT_EQ(back->getStreamOffset(0), 99u);
    EXPECT_EQ(back->getAttributes(), 0x81A40000u);
    // The even number of seconds matters: an odd one could come back one second off if the date
    // passes through a DOS time.
    EXPECT_EQ(back->getDate(ZT_DATE_MODIFY).getStdTime64(), 1700000000);
}

}  // namespace

namespace {

TEST(ZipArchiveItem, ItemOptionsSetMethodAndEncryptionExceptOnCopies) {
    ZtPtr<ZtItemOptions> options = ztCreateItemOptions(ZT_ARCHIVE_ZIP);
    // Level 9 accounts for bit 0x0002 and the encryption for bit 0x0001 in the flags checked
    // below.
    options->setCompressMethod(ZT_COMPRESS_METHOD(8), 9, 0);
    options->setEncryptMethod(ZT_ENCRYPT_AE2, 256, 0);
    auto item = fileItem(L"o");
    item->setCompressMethodID(ZT_COMPRESS_METHOD(0));
    item->setOptions(options.get());
    // The method is 8 and not 99: taking over the options sets the encryption bit, but unlike
    // setEncryptMethod it does not move the method into an AES field.
    EXPECT_EQ(item->getMethodID(), 8u);
    EXPECT_EQ(item->getGeneralFlags() & 0x0047, 0x0003);
    // A copy keeps its own unless the options take over compression (0x2000) or encryption
    // (0x1000).
    auto source = fileItem(L"s");
    source->setCompressMethodID(ZT_COMPRESS_METHOD(0));
    // Creating an item from another marks it as a copy, and that mark makes setOptions hold back.
    // Its data already exists in a given form, which a new method number alone would not change.
    auto copy = ZipArchiveItem::create(*source);
    copy->setOptions(options.get());
    EXPECT_EQ(copy->getMethodID(), 0u);
    EXPECT_EQ(copy->getGeneralFlags() & 0x0001, 0);
    options->setOptionFlags(ZT_IOPT_TAKE_COMPRESSION | ZT_IOPT_TAKE_ENCRYPTION);
    // The same options object with the two flags added now overrides the copy as well, so both
    // method and encryption bit change on the second call.
    copy->setOptions(options.get());
    EXPECT_EQ(copy->getMethodID(), 8u);
    EXPECT_EQ(copy->getGeneralFlags() & 0x0001, 0x0001);
    // A folder is stored, plain and binary whatever the options say.
    auto folder = fileItem(L"d");
    folder->setFlags(ZT_ITEM_FOLDER | ZT_ITEM_TEXT, ZT_ITEM_FILE);
    // Sets the encryption bits beforehand, so the check proves that a folder has them removed and
    // does not merely escape new ones. The text flag above serves the same end for the internal
    // attributes.
    folder->setGeneralFlags(0x0041);
    folder->setOptions(options.get());
    EXPECT_EQ(folder->getMethodID(), 0u);
    EXPECT_EQ(folder->getGeneralFlags() & 0x0041, 0);
    EXPECT_EQ(folder->getInternalAttributes() & 1, 0);
}

}  // namespace

}  // namespace zip_archive_item_test
}  // namespace
