// Archive type detection on made-up data: the extension table and its look-up rules, every content
// mark and the length each needs, the disk-image marks, the ZIP end record with its format flags,
// the text checks for UU, XX and BinHex, cabinets behind executables, the name adjustments for
// tar inside GZip and BZip2, and the safe forms: detection never throws, never blocks on a FIFO and
// reads the same bounded amount from 1 MiB and from 1 GiB of zeros. Peer-made files are in
// file_format_peers_test.cc.
#include "archive/file_format.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "api/zt_archive_factory.h"
#include "fs/file_stream.h"
#include "support/chunked_stream.h"
#include "support/stub_streams.h"
#include "support/test_support.h"
#include "zip/zip_central_dir_end.h"

namespace {
namespace file_format_test {
namespace {

using cvtest::ChunkedStream;

// Feeds hand-built bytes to the detector and checks the numeric type it answers, where 255 means
// that nothing was recognised. Most cases go through detect(), which wraps the bytes in a
// ChunkedStream and calls FileFormat::getFormat directly; tests on real paths use the
// ztDetectArchiveFile functions. The small builders below make data with just the marks a case
// needs. Tests are mostly tables run in a loop, with the case's label or name printed on a
// mismatch.
constexpr u32 kUnknown = 255;

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

// The type of `bytes` under `name` (extension and adjustments only; the content comes from the
// bytes, nothing is opened).
u32 detect(const std::string& bytes, const char* name = nullptr, bool details = false,
           FileFormat* format = nullptr) {
    ZtPtr<ChunkedStream> stream = ChunkedStream::create(bytes);
    FileFormat own;
    // A caller that wants the flags or encryption values afterwards passes its own object;
    // otherwise a local one is used and dropped.
    FileFormat& f = format ? *format : own;
    // Kept in a local variable because getFormat receives a raw pointer into this text, which must
    // live until the call returns.
    ZtString text = name ? wide(name) : ZtString();
    return f.getFormat(details, name ? text.c_str() : nullptr, name ? ZT_ALL : 0, stream.get());
}

std::string zeros(size_t n) { return std::string(n, '\0'); }

// Overwrites zeros in place, so the size stays exact as long as offset plus mark fits: at(0x9900,
// 32769, "CD001") fills bytes 32769 to 32773 and remains 0x9900 long.
std::string at(size_t size, size_t offset, const std::string& mark) {
    std::string data(size, '\0');
    data.replace(offset, mark.size(), mark);
    return data;
}

// Builds a 512-byte header with a name, a mode, a type and a correct checksum. The name must stay
// within the first 100 bytes, or the mode field overwrites its end.
std::string tarBlock(const std::string& name) {
    std::string block(512, '\0');
    block.replace(0, name.size(), name);
    block.replace(100, 7, "0000644");
    block.replace(156, 1, "0");
    // A tar checksum counts its own eight bytes, 148 to 155, as spaces, so the sum starts at 8 *
    // 32 = 256 and the loop adds 0 for them. For "a.txt" it is 256 + 495 (name) + 350 (mode) + 48
    // (type) = 1149, stored as octal 002175.
    u32 sum = 8 * ' ';
    for (u32 i = 0; i < 512; ++i) sum += (i < 148 || i >= 156) ? static_cast<u8>(block[i]) : 0;
    char field[8];
    std::snprintf(field, sizeof field, "%06o", sum);
    // Six digits, a NUL and a space make exactly eight bytes, so the block keeps its 512-byte
    // length.
    block.replace(148, 8, std::string(field, 6) + std::string(1, '\0') + " ");
    return block;
}

// Makes the ten fixed GZip header bytes, with the flags in byte 3, followed by the optional fields
// in rest and 40 filler bytes in place of compressed data. The filler is not valid Deflate, so
// this only suits checks that stop at the header.
std::string gzipHeader(u8 flags, const std::string& rest) {
    // The length 10 is needed because the literal contains zero bytes, at which a plain C string
    // would end.
    std::string h("\x1F\x8B\x08\x00\0\0\0\0\0\x03", 10);
    h[3] = static_cast<char>(flags);
    return h + rest + std::string(40, '\x55');
}

// ---- Extensions
// -----------------------------------------------------------------------------------

TEST(FileFormatExtension, EveryRowOfTheTable) {
    // The combined types hold the outer format in the high byte and tar, 4, in the low one: 0x304
    // is GZip (3) around tar, 0x104 is BZip2 (1) around tar.
    struct Row {
        const wchar_t* extension;
        u32 type;
    } rows[] = {
        {L"7z", 21},        {L"arj", 10},        {L"asc", 25},    {L"bz", 1},      {L"bz2", 1},
        {L"cab", 2},        {L"cdr", 23},        {L"ear", 0},     {L"exe", 254},   {L"gpg", 25},
        {L"gz", 3},         {L"hqx", 14},        {L"img", 23},    {L"iso", 23},    {L"jar", 0},
        {L"lha", 9},        {L"lzh", 9},         {L"pgp", 25},    {L"rar", 8},     {L"tar", 4},
        {L"tar.bz", 0x104}, {L"tar.bz2", 0x104}, {L"tbz", 0x104}, {L"tgz", 0x304}, {L"uue", 11},
        {L"war", 0},        {L"xxe", 12},        {L"z", 19},      {L"zip", 0},     {L"zipx", 0},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(FileFormat::getFormatByExtend(row.extension), row.type)
            << ZtString(row.extension).toUtf8();
        // The same row in upper case must give the same type, so the look-up has to ignore case.
        ZtString upper(row.extension);
        upper.toUpper();
        EXPECT_EQ(FileFormat::getFormatByExtend(upper.c_str()), row.type) << upper.toUtf8();
    }
    // Leading dots are skipped, even more than one.
    EXPECT_EQ(FileFormat::getFormatByExtend(L"..zip"), 0u);
    // This spelling has no row in the table, yet x.TBZ2 over BZip2 data gives 0x104 in the names
    // test below: the name adjustment does not rely on this look-up.
    EXPECT_EQ(FileFormat::getFormatByExtend(L"tbz2"), kUnknown);
    EXPECT_EQ(FileFormat::getFormatByExtend(L"doc"), kUnknown);
    EXPECT_EQ(FileFormat::getFormatByExtend(L"zipzipzip"), kUnknown);   // 9: looked up
    EXPECT_EQ(FileFormat::getFormatByExtend(L"zipzipzipz"), kUnknown);  // 10: too long
    EXPECT_EQ(FileFormat::getFormatByExtend(L""), kUnknown);
    EXPECT_EQ(FileFormat::getFormatByExtend(nullptr), kUnknown);
}

TEST(FileFormatExtension, TheTextAfterTheLastDotOfTheLastComponent) {
    struct Case {
        const wchar_t* name;
        u32 type;
    } cases[] = {
        {L"a/b/archive.zip", 0},      {L"ARCHIVE.TAR.GZ", 3},  // only "GZ" is looked up
        {L"backup.tgz", 0x304},       {L"x.tar.bz2", 1},       // "bz2"
        {L"setup.exe", kUnknown},                              // 254 is never reported by name
        {L"dir.zip/file", kUnknown},                           // a '/' before any '.'
        {L"dir.zip\\file", kUnknown}, {L"noext", kUnknown},   {L"x.", kUnknown}, {L".zip", 0},
        {L"x.abcdefghij", kUnknown},  {L"", kUnknown},
    };
    for (const Case& c : cases) {
        // The two entry points, one taking a terminated string and one a string with a length,
        // must agree on each name.
        EXPECT_EQ(ztDetectArchiveFileExt(c.name), c.type) << ZtString(c.name).toUtf8();
        EXPECT_EQ(FileFormat::getFormatByExtension(c.name, ZT_ALL), c.type);
    }
    EXPECT_EQ(ztDetectArchiveFileExt(nullptr), kUnknown);
    // The length cuts the name before the look-up, so ".gz" is never seen and the answer is ZIP,
    // not GZip.
    EXPECT_EQ(FileFormat::getFormatByExtension(L"x.zip.gz", 5), 0u);  // "x.zip"
    EXPECT_EQ(FileFormat::getFormatByExtension(L"x.zip", 0), kUnknown);
}

// ---- Content marks
// --------------------------------------------------------------------------------

TEST(FileFormatContent, MagicNumbersAndTheLengthsTheyNeed) {
    // Several rows come in pairs around a limit. "MSCF" with 60 more bytes is a cabinet and with
    // 36 it is not; 1024 zeros are an empty tar, while 1023 or 1025 are nothing. In the wrong-sum
    // row the name's first byte changes from a to b, which raises the real sum by one while the
    // stored sum stays.
    struct Case {
        const char* what;
        // Rows with zero bytes inside the mark give an explicit length, since a string built from
        // the bare literal would stop at the first zero. In the extra-field row, 0x0C sets the
        // extra and name flags, and the length 3 makes the reader step over "abc" to reach
        // "y.tar".
        std::string bytes;
        u32 type;
    } cases[] = {
        {"empty", "", kUnknown},
        {"ARJ", std::string("\x60\xEA\x29\x00", 4), 10},
        {"ARJ too short", std::string("\x60\xEA", 2), kUnknown},
        {"GZip", gzipHeader(0, ""), 3},
        {"GZip holding x.tar", gzipHeader(0x08, std::string("x.tar") + '\0'), 0x304},
        {"GZip holding X.TAR", gzipHeader(0x08, std::string("X.TAR") + '\0'), 0x304},
        {"GZip holding .tar", gzipHeader(0x08, std::string(".tar") + '\0'), 3},
        {"GZip holding x.tar.gz", gzipHeader(0x08, std::string("x.tar.gz") + '\0'), 3},
        {"GZip: name after the extra field",
         gzipHeader(0x0C, std::string("\x03\x00", 2) + "abc" + "y.tar" + '\0'), 0x304},
        // Without the name flag the bytes after the header are Deflate data, never a name.
        {"GZip without a name", gzipHeader(0, std::string("x.tar") + '\0'), 3},
        {"compress", std::string("\x1F\x9D\x90", 3), 19},
        {"BZip2", "BZh91AY&SY", 1},
        {"BZip2, any third byte", "BZ?5....", 1},
        {"BZ without a level", "BZh0....", kUnknown},
        {"BZip2 too short", "BZh9", kUnknown},
        {"RAR", std::string("Rar!\x1A\x07\x00", 7), 8},
        {"RAR too short", std::string("Rar!\x1A", 5), kUnknown},
        {"7z", std::string("7z\xBC\xAF\x27\x1C\x00\x04", 8), 21},
        {"LHA -lh5-", "\x20\x01-lh5-rest", 9},
        {"LHA -lh0-", "\x20\x01-lh0-rest", 9},
        {"LHA -lhd-", "\x20\x01-lhd-rest", 9},
        {"LHA -lzs-", "\x20\x01-lzs-rest", 9},
        {"LHA -lz4-", "\x20\x01-lz4-rest", 9},
        {"LHA too short", "\x20\x01-lh5-", kUnknown},
        {"not LHA -lh9-", "\x20\x01-lh9-rest", kUnknown},
        {"not LHA -lz5-", "\x20\x01-lz5-rest", kUnknown},
        {"cabinet", "MSCF" + zeros(60), 2},
        {"cabinet too short", "MSCF" + zeros(36), kUnknown},
        {"tar header", tarBlock("a.txt") + zeros(1024), 4},
        {"tar header with a wrong sum", tarBlock("a.txt").replace(0, 1, "b") + zeros(1024),
         kUnknown},
        {"empty tar", zeros(1024), 4},
        {"1023 zeros", zeros(1023), kUnknown},
        {"1025 zeros", zeros(1025), kUnknown},
    };
    for (const Case& c : cases) EXPECT_EQ(detect(c.bytes), c.type) << c.what;
}

TEST(FileFormatContent, DiskImageMarks) {
    // 0x9900 is 39168 bytes, the least size at which the disk marks are looked at: a file of 39167
    // bytes is unknown although its CD001 is in place. The offsets follow 2048-byte sectors: 32769
    // is 16 * 2048 + 1 and 38913 is 19 * 2048 + 1, so a UDF mark lies three sectors after CD001
    // and turns type 23 into 24.
    constexpr size_t kProbe = 0x9900;
    struct Case {
        const char* what;
        std::string bytes;
        u32 type;
    } cases[] = {
        {"CDROM", at(kProbe, 32776, "CDROM"), 22},
        {"ISO 9660", at(kProbe, 32769, "CD001"), 23},
        {"UDF NSR0", at(kProbe, 32769, "CD001").replace(38913, 4, "NSR0"), 24},
        {"UDF BEA0", at(kProbe, 32769, "CD001").replace(38913, 4, "BEA0"), 24},
        {"ISO with other bytes at 38913", at(kProbe, 32769, "CD001").replace(38913, 4, "TEA0"), 23},
        {"one byte short of the probe", at(kProbe - 1, 32769, "CD001"), kUnknown},
        {"CD001 elsewhere", at(kProbe, 32768, "CD001"), kUnknown},
    };
    for (const Case& c : cases) EXPECT_EQ(detect(c.bytes), c.type) << c.what;
}

// ---- ZIP
// -----------------------------------------------------------------------------------------

// End records written by our own ZipCentralDirEnd, led by some bytes.
std::string endRecords(u16 versionNeeded, u16 algorithm = 0) {
    ZtPtr<ChunkedStream> out = ChunkedStream::create(std::string(100, 'x'));
    // Moves to the end so that the records follow the 100 filler bytes and do not overwrite them;
    // detection then has to search for the record.
    out->seek(0, ZT_SEEK_END, 0);
    ZipCentralDirEnd end(1);
    // A count of 0xFFFF asks for the Zip64 record, which carries the version needed.
    if (versionNeeded) end.setItemCount(0xFFFF);
    end.setVersionNeeded(versionNeeded);
    // The 256 and 0x0101 given here are the key bits and encryption flags the test expects back
    // from the encrypted row.
    if (algorithm) end.setEncryption(algorithm, 256, 0x0101);
    end.write(out.get(), false);
    return out->data();
}

TEST(FileFormatZip, TheEndRecordGivesTheFormatFlags) {
    // The end record of the third segment of a set whose directory starts in the first.
    const std::string splitEnd =
        std::string(100, 'x') + "PK\x05\x06" + std::string("\x02", 1) + std::string(17, '\0');
    struct Case {
        const char* what;
        std::string bytes;
        // The low part is the version needed as stored, and higher bits mark special cases:
        // version 0x42 gives 0x10042, and the encrypted directory gives 0x4003F.
        u32 flags;
        u32 method;
        u32 bits;
    } cases[] = {
        {"version 6.3", endRecords(0x3F), 0x3F, 0, 0},
        {"version 6.6", endRecords(0x42), 0x42 | 0x10000, 0, 0},
        {"version 6.5 (bit 0 does not count)", endRecords(0x41), 0x41, 0, 0},
        {"a split set's last segment", splitEnd, 0x20000, 0, 0},
        {"an encrypted central directory", endRecords(0x3F, 0x6610), 0x3F | 0x40000, 0x6610, 256},
    };
    for (const Case& c : cases) {
        FileFormat format;
        EXPECT_EQ(detect(c.bytes, "x.zip", true, &format), 0u) << c.what;
        EXPECT_EQ(format.getFormatFlags(), c.flags) << c.what;
        EXPECT_EQ(format.getEncryptMethod(), c.method) << c.what;
        EXPECT_EQ(format.getKeyBits(), c.bits) << c.what;
        // An archive without an encrypted directory has method 0, and then the encryption flags
        // must be zero too.
        EXPECT_EQ(format.getEncryptFlags(), c.method ? 0x0101u : 0u) << c.what;
        // Without details the record is only found.
        FileFormat quick;
        // The bytes alone, with no name, must still be recognised as ZIP.
        EXPECT_EQ(detect(c.bytes, nullptr, false, &quick), 0u) << c.what;
        EXPECT_EQ(quick.getFormatFlags(), 0u) << c.what;
    }
    // The outputs of a detection start from zero again.
    FileFormat reused;
    detect(endRecords(0x42), "a.zip", true, &reused);
    // Shows that the first detection did set flags; without this, the zero check after the second
    // one would prove nothing.
    EXPECT_NE(reused.getFormatFlags(), 0u);
    // The second detection uses the same object on BZip2 data, which has no ZIP flags, so a value
    // left from the first would show.
    EXPECT_EQ(detect("BZh91AY&SY", nullptr, true, &reused), 1u);
    EXPECT_EQ(reused.getFormatFlags(), 0u);
}

TEST(FileFormatZip, WithoutAnEndRecordTheHeaderDecides) {
    EXPECT_EQ(detect("PK\x07\x08" + zeros(100)), 0u);          // first segment of a split set
    EXPECT_EQ(detect("junk PK\x03\x04" + zeros(100)), 17u);    // local headers anywhere in 2 KiB
    // The local header comes earlier in the data, yet the answer is 0 and not 17: the spanning
    // mark wins wherever the two stand.
    EXPECT_EQ(detect("PK\x03\x04 and PK\x07\x08 later"), 0u);  // the spanning mark first
    // The header mark starts at offset 2048, the first byte after the 2 KiB that are searched.
    EXPECT_EQ(detect(zeros(2048) + "PK\x03\x04"), kUnknown);   // beyond the header
    // Three bytes cannot hold the four-byte mark.
    EXPECT_EQ(detect("PK\x03"), kUnknown);
}

// ---- Text
// ----------------------------------------------------------------------------------------

TEST(FileFormatText, EncodedFiles) {
    const std::string uu = "begin 644 a.txt\n&:&5L;&\\*\n`\nend\n";
    const std::string xx = "begin 644 a.txt\n4O4JgP4w8\n+\nend\n";
    // UU data lines that use only characters XX has too (and an old-style blank zero line).
    const std::string plainUU =
        "begin 644 a.txt\nMABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-ABCDEF\n \nend\n";
    std::string preamble;
    for (int i = 0; i < 49; ++i) preamble += "some text line " + std::to_string(i) + "\n";
    struct Case {
        const char* what;
        std::string text;
        // The name settles only what the text leaves open. The plainUU rows hold the same bytes
        // and give 11 under .uue, 12 under .xxe and 255 under .txt, whereas clear UU or XX data
        // needs no name, and Base64 in UU framing stays 11 even under .xxe.
        const char* name;
        u32 type;
    } cases[] = {
        {"UU", uu, nullptr, 11},
        {"XX", xx, nullptr, 12},
        {"Base64 in UU framing", "begin-base64 644 a.txt\naGVsbG8K\n====\n", nullptr, 11},
        {"Base64 whose first letters are lower case",
         "begin-base64 644 a.txt\nbGluZSAwOiB0aGUgcXVp\n====\n", "x.xxe", 11},
        {"UU with XX characters only, .uue", plainUU, "x.uue", 11},
        {"UU with XX characters only, .xxe", plainUU, "x.xxe", 12},
        {"UU with XX characters only, .txt", plainUU, "x.txt", kUnknown},
        {"a header after 49 lines", preamble + uu, nullptr, 11},
        {"a header after 50 lines", "one more\n" + preamble + uu, nullptr, kUnknown},
        {"begin followed by a letter stops the check", "beginning of the story\n" + uu, nullptr,
         kUnknown},
        {"a bare begin is text", "begin \n" + uu, nullptr, 11},
        {"binary before the header", "\x01\x02 binary\n" + uu, nullptr, kUnknown},
        {"high bytes before the header", "caf\xC3\xA9\n" + uu, nullptr, kUnknown},
        {"BinHex", "(This file must be converted with BinHex 4.0)\n:abc\n", nullptr, 14},
        {"BinHex ending a line", "Mail text (This file must be converted with BinHex 4.0)\n",
         nullptr, 14},
        {"BinHex with its own words",
         "(This file must be converted; you knew that already.)\n\n:abc\n", nullptr, 14},
        {"plain text", "hello\nworld\n", nullptr, kUnknown},
    };
    // The two rows about "begin" differ in effect: a word such as "beginning" ends the search, so
    // the real header after it is not reached, while a bare "begin " is passed over like other
    // text.
    for (const Case& c : cases) EXPECT_EQ(detect(c.text, c.name), c.type) << c.what;
}

// ---- Cabinets behind executables
// ---------------------------------------------------------------------

TEST(FileFormatCab, BehindAnExecutableOnlyUnderItsName) {
    // Two bytes of mark and 20478 zeros make 20480, so whatever is appended starts exactly at that
    // offset.
    const std::string prefix = "MZ" + zeros(20478);
    // The four zero bytes after the mark matter: the false-hit row has 01 02 03 04 there, and the
    // search must go on to the real cabinet behind it.
    const std::string cab = "MSCF" + zeros(4) + std::string(60, 'c');
    struct Case {
        const char* what;
        std::string bytes;
        const char* name;
        u32 type;
    } cases[] = {
        {"cabinet at 20480", prefix + cab, "setup.exe", 2},
        {"a false hit is skipped", prefix + "MSCF\x01\x02\x03\x04" + "..." + cab, "setup.exe", 2},
        {"no cabinet", prefix + zeros(5000), "setup.exe", kUnknown},
        {"nothing after the prefix", prefix, "setup.exe", kUnknown},
        {"cabinet beyond the 64 KiB window", prefix + zeros(65536) + cab, "setup.exe", kUnknown},
        {"not an executable", "ZM" + zeros(20478) + cab, "setup.exe", kUnknown},
        {"a cabinet of its own", cab, "setup.exe", 2},
        {"not under an .exe name", prefix + cab, "setup.bin", kUnknown},
    };
    // In the window row, 65536 zeros push the cabinet to offset 86016, too far to be found. The
    // row with only the cabinet gives 2 through the ordinary content check and needs no executable
    // in front.
    for (const Case& c : cases) EXPECT_EQ(detect(c.bytes, c.name), c.type) << c.what;
}

// ---- Names
// -------------------------------------------------------------------------------------------

TEST(FileFormatNames, TheContentDecidesAndTheNameAdjusts) {
    // This data stores no name, so a tar answer for it can only come from the file's name; gzipTar
    // below carries x.tar inside and gives 0x304 even as data.gz.
    const std::string gzip = gzipHeader(0, "");
    const std::string gzipTar = gzipHeader(0x08, std::string("x.tar") + '\0');
    const std::string bzip2 = "BZh91AY&SY";
    // A name adjustment applies only when it fits the content: a .tgz name turns GZip into 0x304
    // but leaves BZip2 at 1. OpenPGP data is recognised only under one of its own extensions, as
    // the last row, the same bytes without a name, shows.
    struct Case {
        const char* name;
        std::string bytes;
        u32 type;
    } cases[] = {
        {"archive.zip", gzip, 3},  // the extension only orders the checks
        {"data.TGZ", gzip, 0x304},
        {"data.tar.gz", gzip, 0x304},
        {"data.gz", gzipTar, 0x304},
        {"data.gz", gzip, 3},
        {"dir.tgz/data.gz", gzip, 3},  // only the file's own name counts
        {"x.tbz", bzip2, 0x104},
        {"x.TBZ2", bzip2, 0x104},
        {"x.tar.bz", bzip2, 0x104},
        {"x.tar.bz2", bzip2, 0x104},
        {"x.bz2", bzip2, 1},
        {"x.tgz", bzip2, 1},  // a tgz name on BZip2 data
        {"x.gpg", "\x85\x01\x0c\x03" + zeros(20), 25},
        {"x.asc", "-----BEGIN PGP MESSAGE-----\n\nhQEMA\n", 25},
        {"x.pgp", "-----BEGIN PGP SIGNATURE-----\n", kUnknown},
        {"x.pgp", "\x85\x01\x0c", kUnknown},  // too short for a packet
        {"x.gpg", endRecords(0), 0},          // an archive under an OpenPGP name
        {nullptr, "\x85\x01\x0c\x03" + zeros(20), kUnknown},
    };
    for (const Case& c : cases) {
        // A null name gets a replacement text because a null char pointer must not be sent to an
        // output stream.
        EXPECT_EQ(detect(c.bytes, c.name), c.type) << (c.name ? c.name : "(no name)");
    }
}

// With nothing to read, the extension table is the only source, so .tgz gives 0x304 directly. An
// .exe name gives 255 since its table value 254 is not passed on, and a null or empty name has no
// extension to look up.
TEST(FileFormatNames, ANameThatCannotBeOpenedAnswersByExtension) {
    EXPECT_EQ(ztDetectArchiveFile(nullptr, L"/missing/file.rar", nullptr), 8u);
    EXPECT_EQ(ztDetectArchiveFile(nullptr, L"/missing/setup.exe", nullptr), kUnknown);
    EXPECT_EQ(ztDetectArchiveFile(nullptr, L"/missing/backup.tgz", nullptr), 0x304u);
    EXPECT_EQ(ztDetectArchiveFile(nullptr, L"/missing/noext", nullptr), kUnknown);
    EXPECT_EQ(ztDetectArchiveFile(nullptr, nullptr, nullptr), kUnknown);
    EXPECT_EQ(ztDetectArchiveFile(nullptr, L"", nullptr), kUnknown);
}

TEST(FileFormatNames, NamedFilesAreOpenedAndLookedAt) {
    cvtest::TempDir tmp;
    // The content wins over the extension: BZip2 data named .rar is 1, not 8.
    cvtest::writeFile(tmp.file("misnamed.rar"), "BZh91AY&SY" + zeros(30));
    cvtest::writeFile(tmp.file("empty.zip"), "");
    EXPECT_EQ(ztDetectArchiveFile(nullptr, wide(tmp.file("misnamed.rar")).c_str(), nullptr), 1u);
    // The empty file can be opened, so its content decides and the .zip extension is no fallback,
    // unlike for a path that cannot be opened.
    EXPECT_EQ(ztDetectArchiveFile(nullptr, wide(tmp.file("empty.zip")).c_str(), nullptr), kUnknown);
    // A FIFO is never opened (that would wait for a writer): its extension answers.
    ASSERT_EQ(::mkfifo(tmp.file("pipe.zip").c_str(), 0600), 0);
    EXPECT_EQ(ztDetectArchiveFile(nullptr, wide(tmp.file("pipe.zip")).c_str(), nullptr), 0u);
    ASSERT_EQ(::mkfifo(tmp.file("pipe").c_str(), 0600), 0);
    // Without an extension there is nothing left to answer from, since the FIFO is not read.
    EXPECT_EQ(ztDetectArchiveFile(nullptr, wide(tmp.file("pipe")).c_str(), nullptr), kUnknown);
}

// ---- Safe forms
// --------------------------------------------------------------------------------------

class ThrowingStream : public cvtest::StreamStub {
public:
    // Both read and seek throw the given code, so whichever the detector calls first fails.
    explicit ThrowingStream(u32 code) : code_(code) {}
    u32 read(void*, u32) override { throw ZtException(code_); }
    i64 seek(i64, ZT_SEEK_DIR, u32) override { throw ZtException(code_); }

private:
    u32 code_;
};

TEST(FileFormatSafety, FailuresOfTheStreamGive255) {
    // Each error code is tried under each name, because the extension changes the order of the
    // checks and so the place where the first failure strikes.
    for (u32 code : {ZT_E_SEEK, ZT_E_FILE, ZT_E_TRUNCATED}) {
        ZtPtr<ThrowingStream> stream(ztNew<ThrowingStream>(code));
        for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L"x.zip", L"x.uue",
                                    L"x.gpg", L"x.exe", L"x.gz"}) {
            FileFormat format;
            // The exception has to be caught inside getFormat; one that escaped would fail the
            // test. Even x.zip gives 255 here, so a failing stream does not fall back to the
            // extension.
            EXPECT_EQ(format.getFormat(true, name, ZT_ALL, stream.get()), kUnknown) << code;
        }
    }
    // A stream that cannot seek is looked at nowhere but its start: it cannot be detected.
    ZtPtr<ChunkedStream> pipe = ChunkedStream::create("BZh91AY&SY", {}, false);
    // The same bytes give 1 from a seekable stream, so 255 here comes from the missing seek alone.
    EXPECT_EQ(ztDetectArchiveFile(nullptr, nullptr, pipe.get()), kUnknown);
}

// Counts the bytes read through it.
class CountingStream : public cvtest::PassThroughStream {
public:
    using PassThroughStream::PassThroughStream;
    u32 read(void* buffer, u32 length) override {
        u32 n = PassThroughStream::read(buffer, length);
        // Adds the count that was returned, not the length asked for, so short reads near the end
        // of a file are not overcounted.
        bytes += n;
        return n;
    }
    u64 bytes = 0;
};

u64 bytesReadToDetect(const std::string& path, u32* type) {
    ZtPtr<ZtStream> file = FileStream::create(wide(path).c_str(), ZT_ACCESS_READ, 1,
                                              ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    // Wraps the open file so that reads made through this stream are counted. The path is passed
    // to detection as well, for its extension, but a read through a second opening of it would
    // escape the count.
    ZtPtr<CountingStream> counting(ztNew<CountingStream>(file.get()));
    u32 formatFlags = 0;
    *type = ztDetectArchiveFileEx(nullptr, wide(path).c_str(), counting.get(), &formatFlags);
    return counting->bytes;
}

TEST(FileFormatSafety, ReadsTheSameFromAGibibyteAsFromAMebibyte) {
    cvtest::TempDir tmp;
    // Sparse files of zeros: a mebibyte and a gibibyte, under names that try every order.
    for (const char* name : {"zeros.bin", "zeros.zip", "zeros.uue", "zeros.gpg", "zeros.exe"}) {
        const std::string small = tmp.file(std::string("small-") + name);
        const std::string large = tmp.file(std::string("large-") + name);
        // Creates an empty file that truncate then extends; the added range reads as zeros, and on
        // file systems with sparse files it takes almost no disk space.
        cvtest::writeFile(small, "");
        cvtest::writeFile(large, "");
        ASSERT_EQ(::truncate(small.c_str(), 1 << 20), 0);
        ASSERT_EQ(::truncate(large.c_str(), 1LL << 30), 0);
        u32 smallType = 0;
        u32 largeType = 0;
        const u64 fromSmall = bytesReadToDetect(small, &smallType);
        const u64 fromLarge = bytesReadToDetect(large, &largeType);
        EXPECT_EQ(smallType, kUnknown) << name;
        EXPECT_EQ(largeType, kUnknown) << name;
        // Equal counts show that the work does not grow with the file's size. The limit checked
        // next adds up to 176409 bytes; its 65557 is a 22-byte ZIP end record plus the longest
        // comment, 65535 bytes.
        EXPECT_EQ(fromSmall, fromLarge) << name;
        // The header, the disk-image probe, the end-record search, the executable's mark and
        // cabinet window, and one buffer of text lines at most.
        EXPECT_LE(fromLarge, 2048u + 0x9900u + 65557u + 4u + 65536u + 4096u) << name;
    }
}

}  // namespace

}  // namespace file_format_test
}  // namespace
