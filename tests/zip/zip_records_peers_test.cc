// Interoperability of the ZIP records with real peers. Archives made by zip, Python's zipfile,
// 7zz and bsdtar are read through the record classes (end records, central and local headers,
// extra fields, the Zip64 field) and every field is checked against what zipinfo -v and
// zipdetails -v print for the same file, one table per tool. Archives assembled from our records
// must pass unzip -t and read back the same in both tools and in our own records.
#include <gtest/gtest.h>
#include <zlib.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "api/zt_crypto_provider.h"
#include "core/text_convert.h"
#include "core/zt_persist.h"
#include "support/chunked_stream.h"
#include "support/test_support.h"
#include "zip/extra_field.h"
#include "zip/zip64_extra_field.h"
#include "zip/zip_archive_item.h"
#include "zip/zip_central_dir_end.h"
#include "zip/zip_central_header.h"
#include "zip/zip_extra_layouts.h"
#include "zip/zip_link_target.h"
#include "zip/zip_local_header.h"

namespace {
namespace zip_records_peers_test {
namespace {

// ---- The archive as our records read it --------------------------------------------------------

struct Field {
    u16 id = 0;
    u64 at = 0;  // offset of the field's header in the archive
    // The payload without the four bytes of id and length in front of it, so byte k of the data
    // lies at offset at + 4 + k in the archive.
    std::string data;
};

// One entry as its two headers give it. Members with 32 or 16 in their names keep the stored
// header value, escapes included, for the comparison with zipdetails; size, compressed, offset and
// disk hold the value after the Zip64 field, which zipinfo prints. Mixing the two up would go
// unnoticed until an archive with Zip64 fields comes along.
struct Entry {
    // Where the central header starts; the offsets checked in checkWithZipdetails are counted from
    // here.
    u64 centralAt = 0;
    u16 madeBy = 0, needed = 0, flags = 0, method = 0, dosTime = 0, dosDate = 0;
    u32 crc = 0, compressed32 = 0, size32 = 0, external = 0, offset32 = 0;
    u16 nameLength = 0, extraLength = 0, commentLength = 0, disk16 = 0, internal = 0;
    std::string name, comment;
    std::vector<Field> centralExtra;
    u64 size = 0, compressed = 0, offset = 0;  // after the Zip64 field
    u32 disk = 0;
    u16 localNeeded = 0, localFlags = 0, localMethod = 0, localTime = 0, localDate = 0;
    u32 localCrc = 0, localCompressed32 = 0, localSize32 = 0;
    u16 localNameLength = 0, localExtraLength = 0;
    std::string localName;
    std::vector<Field> localExtra;
    // Resolved from the local header and its own Zip64 field, not copied from the central one. An
    // entry written with a data descriptor may hold zeros here while size and compressed hold the
    // real lengths.
    u64 localSize = 0, localCompressed = 0;
    // First byte of the entry's data. Like the other values taken from the local header it stays 0
    // when readArchive is called without the local pass.
    u64 dataAt = 0;
};

// The end records' values followed by the entries in directory order. The whole file is kept in
// bytes so that tests can look at data and descriptors by offset.
struct Archive {
    std::string bytes;
    u64 endAt = 0;
    bool zip64 = false;
    // Used when zip64 is true; a plain archive has no such record to point at.
    u64 zip64At = 0;
    u64 items = 0, directorySize = 0, directoryOffset = 0;
    std::wstring comment;
    std::vector<Entry> entries;
};

// Splits an extra block into its fields. The parameter at is the archive offset of the block's
// first byte: with a block at 100 whose first field carries 9 data bytes, the first field is
// recorded at 100 and the second at 100 + 4 + 9 = 113.
std::vector<Field> fieldsOf(const u8* block, u32 length, u64 at) {
    std::vector<Field> out;
    u32 remaining = length;
    const u8* p = block;
    u16 id;
    u32 size;
    while (const u8* data = ztParseExtraField(p, id, size, remaining, ZT_EXTRA_WIDTH_HEADER)) {
        // p still points at the field's header here and moves on below, so p - block is the
        // header's place in the block.
        out.push_back({id, at + static_cast<u64>(p - block),
                       std::string(reinterpret_cast<const char*>(data), size)});
        // Just the data size is taken off here. The four header bytes have to come off inside
        // ztParseExtraField, which gets remaining to update; otherwise the check after the loop
        // could not reach 0.
        remaining -= size;
        p = data + size;
    }
    // The loop also ends on a field whose stated size runs past the block. Leftover bytes show
    // that case, and the fields found before it are still returned.
    EXPECT_EQ(remaining, 0u) << "extra block with a truncated field at " << at;
    return out;
}

// With two fields of the same id the first one is returned; null means there is none. The pointer
// goes into the vector, so it must not outlive it or be kept across a change to it.
const Field* findField(const std::vector<Field>& fields, u16 id) {
    for (const Field& f : fields)
        if (f.id == id) return &f;
    return nullptr;
}

// A view of the string's own bytes, valid as long as the string lives and is not changed.
const u8* bytesOf(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }

// Reads in three steps: the end records, then the central headers one after another, then the
// local header each entry points to. Failures are reported with EXPECT because gtest's ASSERT
// macros need a function returning void. With withLocal false the third step is left out, which
// the test with tens of thousands of entries uses.
Archive readArchive(const std::string& path, bool withLocal = true) {
    Archive a;
    a.bytes = cvtest::readFile(path);
    auto stream = cvtest::ChunkedStream::create(a.bytes);
    ZipCentralDirEnd end(ZT_CP_UTF8);
    u64 endAt = 0;
    u32 tail = 0;
    EXPECT_TRUE(ZipCentralDirEnd::find(stream.get(), &endAt, &tail)) << path;
    // load reads from the stream's position, so the stream has to stand on the record that find
    // located.
    stream->seek(static_cast<i64>(endAt), ZT_SEEK_BEGIN, 0);
    end.load(stream.get(), tail);
    a.endAt = endAt;
    a.zip64 = end.hasZip64Record();
    a.zip64At = end.getRecordPosition();
    a.items = end.getItemCount();
    a.directorySize = end.getDirectorySize();
    a.directoryOffset = end.getDirectoryOffset();
    a.comment = end.getComment().toWString();
    // The stored offset is used as a position in the file as it stands, which holds for archives
    // that begin at byte 0.
    stream->seek(static_cast<i64>(a.directoryOffset), ZT_SEEK_BEGIN, 0);
    for (u64 i = 0; i < a.items; ++i) {
        Entry e;
        // Taken before read moves the stream past the header.
        e.centralAt = static_cast<u64>(stream->tell());
        ZipCentralHeader c;
        c.read(stream.get(), false);
        e.madeBy = c.versionMadeBy, e.needed = c.versionNeeded, e.flags = c.generalFlags;
        e.method = c.method, e.dosTime = c.dosTime, e.dosDate = c.dosDate, e.crc = c.crc32;
        e.compressed32 = c.compressedSize, e.size32 = c.size, e.external = c.externalAttributes;
        e.offset32 = c.localHeaderOffset, e.nameLength = c.nameLength;
        e.extraLength = c.extraLength, e.commentLength = c.commentLength, e.disk16 = c.diskStart;
        e.internal = c.internalAttributes;
        // The name and comment are copied because c, which holds the bytes, ends with this round
        // of the loop.
        e.name.assign(reinterpret_cast<const char*>(c.nameBytes), c.nameLength);
        e.comment.assign(reinterpret_cast<const char*>(c.commentBytes), c.commentLength);
        // The extra block follows the fixed part and the name: a header at 1000 with a 5-byte name
        // has its first extra field at 1000 + 46 + 5 = 1051.
        e.centralExtra = fieldsOf(c.extraBytes, c.extraLength,
                                  e.centralAt + ZipCentralHeader::kFixedSize + c.nameLength);
        // Start from the stored values; resolve below replaces those that are escapes. With a
        // stored size of 0xFFFFFFFF and 5000 in the Zip64 field, size becomes 5000 while size32
        // keeps 0xFFFFFFFF.
        e.size = c.size, e.compressed = c.compressedSize, e.offset = c.localHeaderOffset;
        e.disk = c.diskStart;
        u32 zip64Size = 0;
        const u8* zip64 = ztGetExtraFieldData(ZipZip64ExtraField::kId, zip64Size, c.extraBytes,
                                              c.extraLength, ZT_EXTRA_WIDTH_HEADER);
        // Called for entries without a Zip64 field too, and expected to succeed there with the
        // values left as they are.
        EXPECT_TRUE(ZipZip64ExtraField::resolve(zip64, zip64Size, e.size, e.compressed, &e.offset,
                                                &e.disk));
        a.entries.push_back(std::move(e));
    }
    if (!withLocal) return a;
    // A pass of its own, since the central headers above are read back to back from the stream's
    // position and a seek to a local header in between would lose the place.
    for (Entry& e : a.entries) {
        stream->seek(static_cast<i64>(e.offset), ZT_SEEK_BEGIN, 0);
        ZipLocalHeader l;
        const u32 n = l.read(stream.get(), false);
        // The length that read returns takes in the name and the extra block, so the entry's data
        // begins right behind it.
        e.dataAt = e.offset + n;
        e.localNeeded = l.versionNeeded, e.localFlags = l.generalFlags, e.localMethod = l.method;
        e.localTime = l.dosTime, e.localDate = l.dosDate, e.localCrc = l.crc32;
        e.localCompressed32 = l.compressedSize, e.localSize32 = l.size;
        e.localNameLength = l.nameLength, e.localExtraLength = l.extraLength;
        e.localName.assign(reinterpret_cast<const char*>(l.nameBytes), l.nameLength);
        // The fixed part of a local header is 30 bytes: with the header at 0 and a 5-byte name the
        // extra block begins at 35.
        e.localExtra = fieldsOf(l.extraBytes, l.extraLength, e.offset + 30 + l.nameLength);
        e.localSize = l.size, e.localCompressed = l.compressedSize;
        u32 zip64Size = 0;
        const u8* zip64 = ztGetExtraFieldData(ZipZip64ExtraField::kId, zip64Size, l.extraBytes,
                                              l.extraLength, ZT_EXTRA_WIDTH_HEADER);
        // Null for the offset and the disk: a local header has neither value, so its Zip64 field
        // can stand for the two sizes alone.
        ZipZip64ExtraField::resolve(zip64, zip64Size, e.localSize, e.localCompressed, nullptr,
                                    nullptr);
    }
    return a;
}

// ---- zipdetails -v ------------------------------------------------------------------------------

// Each printed field by its offset: the first token of its value column (quotes dropped).
using Details = std::multimap<u64, std::string>;

// Turns the tool's listing into values by offset. It is a multimap because several printed lines
// can start at the same offset, for example a structure and its first field. A line such as "0000
// 0004 50 4B 03 04 LOCAL HEADER #1       04034B50" gives offset 0 and the value 04034B50.
Details zipdetails(const std::string& path) {
    auto r = cvtest::run({"zipdetails", "-v", path});
    EXPECT_EQ(r.status, 0) << r.err;
    Details out;
    // Offset, length, 12 columns of bytes, a label of 22 columns, then the value.
    static const std::regex line(R"(^([0-9A-F]+) ([0-9A-F]+) .{12}(.*)$)");
    std::istringstream in(r.out);
    std::string text;
    std::smatch m;
    while (std::getline(in, text)) {
        // Lines without a value column are passed over. The length test also guards the substr
        // below, which throws when the text is shorter than 22 characters.
        if (!std::regex_match(text, m, line) || m[3].length() <= 22) continue;
        std::string value = m[3].str().substr(22);
        if (!value.empty() && value[0] == '\'') value.erase(0, 1);
        // Cuts at the first blank or closing quote, so "14 '2.0'" becomes 14 and a quoted name
        // loses its second quote. Without either character find_first_of returns npos and the
        // whole text is kept.
        value = value.substr(0, value.find_first_of(" '"));
        // The tool prints offsets in hexadecimal, hence base 16.
        out.emplace(std::stoull(m[1].str(), nullptr, 16), value);
    }
    return out;
}

// zipdetails prints the field at `at` with the value `expected`.
void expectDetail(const Details& d, u64 at, u64 expected, const std::string& what) {
    // One matching value among those printed at the offset is enough, as the lines sharing it
    // describe different things. The others are gathered in seen for the failure message.
    auto [from, to] = d.equal_range(at);
    std::string seen;
    for (auto it = from; it != to; ++it) {
        seen += it->second + " ";
        try {
            // The printed values are read as hexadecimal: an expected 20 is found in the text
            // "14". Text that is no number, or is too large for the type, makes stoull throw and
            // counts as no match.
            if (std::stoull(it->second, nullptr, 16) == expected) return;
        } catch (const std::exception&) {
        }
    }
    // The offset is printed in decimal and the expected value in hexadecimal, because std::hex is
    // set after the offset has gone out.
    ADD_FAILURE() << what << " at " << at << ": zipdetails shows '" << seen << "', we read "
                  << std::hex << expected;
}

void checkExtraFields(const Details& d, const std::vector<Field>& fields, const Entry& e,
                      bool central) {
    // Id and length are checked for any field, the contents for the kinds listed in the switch. A
    // failed ASSERT in a case returns from the function, so the fields after it are not looked at.
    for (const Field& f : fields) {
        const std::string what = "extra " + std::to_string(f.id);
        // A field's header is two little-endian 16-bit numbers, the id at 0 and the data length at
        // 2.
        expectDetail(d, f.at, f.id, what + " id");
        expectDetail(d, f.at + 2, f.data.size(), what + " length");
        const u8* p = bytesOf(f.data);
        const u32 n = static_cast<u32>(f.data.size());
        const u64 at = f.at + 4;
        switch (f.id) {
            case ZT_ZIP_EXTRA_ZIP64: {
                // The values in field order, as the header's escapes say.
                u64 off = at;
                // A value that is not escaped in the header takes no room in the field, so off
                // stays put for it. With the size and the offset escaped and the compressed size
                // not, the size is expected at data byte 0 and the offset at byte 8, not 16.
                auto next = [&](u64 value, u32 width, bool escaped) {
                    if (!escaped) return;
                    expectDetail(d, off, value, what + " value");
                    off += width;
                };
                // Each header is compared with its own sizes: with a data descriptor the local
                // ones may differ from the central ones.
                const u64 size = central ? e.size : e.localSize;
                const u64 compressed = central ? e.compressed : e.localCompressed;
                next(size, 8, (central ? e.size32 : e.localSize32) == 0xFFFFFFFF);
                next(compressed, 8, (central ? e.compressed32 : e.localCompressed32) == 0xFFFFFFFF);
                // The offset and the disk number exist in central headers alone, so they are not
                // looked for in a local field.
                if (central) next(e.offset, 8, e.offset32 == 0xFFFFFFFF);
                if (central) next(e.disk, 4, e.disk16 == 0xFFFF);
                break;
            }
            // One byte of flags, then times of four bytes in the order modify, access, create.
            // With all three present they lie at data bytes 1, 5 and 9. The has members decide,
            // not the bits in flags, because a central field may announce times that stand in the
            // local one alone.
            case ZT_ZIP_EXTRA_EXT_TIME: {
                ZipExtendedTimeExtra t;
                ASSERT_TRUE(t.parse(p, n));
                expectDetail(d, at, t.flags, what + " flags");
                u64 off = at + 1;
                // The comma keeps the step of four under the if: a time that is absent takes no
                // room, and the next one moves up.
                if (t.hasModify) expectDetail(d, off, t.modify, what + " modify"), off += 4;
                if (t.hasAccess) expectDetail(d, off, t.access, what + " access"), off += 4;
                if (t.hasCreate) expectDetail(d, off, t.create, what + " create");
                break;
            }
            // The layout is a version byte, then a size byte and the user id, then a size byte and
            // the group id. The offsets 2 and 7 hold for 4-byte ids, where the field is 1 + 1 + 4
            // + 1 + 4 = 11 bytes long, so that length is required first.
            case ZT_ZIP_EXTRA_INFOZIP_UNIX3: {
                ZipInfoZipOwner o;
                ASSERT_TRUE(o.parse(f.id, p, n));
                ASSERT_EQ(n, 11u) << "4-byte ids expected from this peer";
                expectDetail(d, at, 1, what + " version");
                expectDetail(d, at + 2, o.user, what + " uid");
                expectDetail(d, at + 7, o.group, what + " gid");
                break;
            }
            // Four reserved bytes, then tag 1 with its size of 24, then three times of eight
            // bytes: modify at 8, access at 16, create at 24.
            case ZT_ZIP_EXTRA_NTFS: {
                ZipNtfsExtra t;
                ASSERT_TRUE(t.parse(p, n));
                expectDetail(d, at + 4, 1, what + " tag");
                expectDetail(d, at + 6, 24, what + " tag size");
                expectDetail(d, at + 8, t.modify, what + " mtime");
                // zipdetails prints the access time's value as 0 whatever the bytes say.
                expectDetail(d, at + 24, t.create, what + " ctime");
                break;
            }
            // Seven bytes: vendor version at 0, vendor id at 2, one byte of strength at 4 and,
            // from 5, the compression method that the header's 99 stands in front of.
            case ZT_ZIP_EXTRA_AES: {
                ZipAesExtra x;
                ASSERT_TRUE(x.parse(p, n));
                expectDetail(d, at, x.vendorVersion, what + " vendor version");
                expectDetail(d, at + 2, x.vendorId, what + " vendor id");
                expectDetail(d, at + 4, x.strength, what + " strength");
                expectDetail(d, at + 5, x.method, what + " method");
                break;
            }
            default: break;
        }
    }
}

// Compares the stored values, as this tool prints what the bytes at an offset say. Where a size
// was moved to the Zip64 field the expected value is therefore the escape, and checkExtraFields
// looks at the real one.
void checkWithZipdetails(const std::string& path, const Archive& a) {
    const Details d = zipdetails(path);
    for (const Entry& e : a.entries) {
        const u64 l = e.offset;
        expectDetail(d, l, ZipLocalHeader::kSignature, "local signature");
        // The version is the low byte; the high byte is a field of its own in the tool's listing,
        // so it is masked off.
        expectDetail(d, l + 4, e.localNeeded & 0xFF, "local version needed");
        expectDetail(d, l + 6, e.localFlags, "local flags");
        expectDetail(d, l + 8, e.localMethod, "local method");
        // The tool shows time and date as one 32-bit number. The date comes second in the file and
        // so forms the upper half: time 0x6000 and date 0x5A21 are looked for as 5A216000.
        expectDetail(d, l + 10, (u32(e.localDate) << 16) | e.localTime, "local time");
        expectDetail(d, l + 14, e.localCrc, "local crc");
        expectDetail(d, l + 18, e.localCompressed32, "local compressed size");
        expectDetail(d, l + 22, e.localSize32, "local size");
        expectDetail(d, l + 26, e.localNameLength, "local name length");
        expectDetail(d, l + 28, e.localExtraLength, "local extra length");
        checkExtraFields(d, e.localExtra, e, false);
        const u64 c = e.centralAt;
        expectDetail(d, c, ZipCentralHeader::kSignature, "central signature");
        // Made-by is split into its two bytes: for 0x031E the tool shows 1E at offset 4 and the
        // host 03 at offset 5.
        expectDetail(d, c + 4, e.madeBy & 0xFF, "made by");
        expectDetail(d, c + 5, e.madeBy >> 8, "made by host");
        expectDetail(d, c + 6, e.needed & 0xFF, "version needed");
        expectDetail(d, c + 8, e.flags, "flags");
        expectDetail(d, c + 10, e.method, "method");
        expectDetail(d, c + 12, (u32(e.dosDate) << 16) | e.dosTime, "time");
        expectDetail(d, c + 16, e.crc, "crc");
        expectDetail(d, c + 20, e.compressed32, "compressed size");
        expectDetail(d, c + 24, e.size32, "size");
        expectDetail(d, c + 28, e.nameLength, "name length");
        expectDetail(d, c + 30, e.extraLength, "extra length");
        expectDetail(d, c + 32, e.commentLength, "comment length");
        expectDetail(d, c + 34, e.disk16, "disk");
        expectDetail(d, c + 36, e.internal, "internal attributes");
        expectDetail(d, c + 38, e.external, "external attributes");
        expectDetail(d, c + 42, e.offset32, "local header offset");
        checkExtraFields(d, e.centralExtra, e, true);
    }
    // The plain record as stored (a writer may put escape values there although the values fit).
    ZipCentralDirEnd plain(ZT_CP_UTF8);
    // Parses the record straight from the file's bytes, from its signature to the end of the file,
    // so that a trailing comment is taken along. The values from readArchive will not do here,
    // since a Zip64 record may have replaced them.
    plain.readZip32(bytesOf(a.bytes) + a.endAt, static_cast<u32>(a.bytes.size() - a.endAt), true);
    expectDetail(d, a.endAt, ZipCentralDirEnd::kSignature, "end signature");
    expectDetail(d, a.endAt + 10, plain.getItemCount(), "end entries");
    expectDetail(d, a.endAt + 12, plain.getDirectorySize(), "end size");
    expectDetail(d, a.endAt + 16, plain.getDirectoryOffset(), "end offset");
    // With no Zip64 record the plain record is the one source of these numbers. With one, the
    // plain values may be escapes such as 0xFFFF and need not agree.
    if (!a.zip64) {
        EXPECT_EQ(plain.getItemCount(), a.items);
        EXPECT_EQ(plain.getDirectoryOffset(), a.directoryOffset);
    }
    if (a.zip64) {
        expectDetail(d, a.zip64At, ZipCentralDirEnd::kZip64Signature, "zip64 signature");
        expectDetail(d, a.zip64At + 32, a.items, "zip64 entries");
        expectDetail(d, a.zip64At + 40, a.directorySize, "zip64 size");
        expectDetail(d, a.zip64At + 48, a.directoryOffset, "zip64 offset");
        // The locator is 20 bytes long and stands directly in front of the end record, with the
        // Zip64 record's offset at its byte 8. For an end record at 1000 the locator is at 980 and
        // the value at 988.
        expectDetail(d, a.endAt - 20 + 8, a.zip64At, "locator offset");
    }
}

// ---- zipinfo -v ---------------------------------------------------------------------------------

struct InfoEntry {
    std::map<std::string, std::string> values;   // first value of each key
    // Kept in printed order, duplicates included, because the list is compared as a whole with the
    // fields we read.
    std::vector<std::pair<u16, u32>> subfields;  // central extra fields: id, size
};

struct Info {
    // The text before the first entry, which holds the statements about the directory as a whole.
    std::string header;
    std::vector<InfoEntry> entries;
};

// Splits the report at its entry headings. Lines before the first heading are joined into header;
// after it, each line either describes an extra field, gives a key with a value, or is ignored.
Info zipinfo(const std::string& path) {
    auto r = cvtest::run({"zipinfo", "-v", path});
    EXPECT_EQ(r.status, 0) << r.err;
    Info info;
    // A key starts after exactly two blanks and runs to the first colon. A line "  compressed
    // size:    6 bytes" gives the key "compressed size" and the value "6 bytes", with the padding
    // between them dropped.
    static const std::regex keyValue(R"(^  (\S[^:]*):\s+(\S.*)$)");
    static const std::regex subfield(
        R"(- A subfield with ID 0x([0-9a-f]{4}) \(.*\) and (\d+) data bytes)");
    std::istringstream in(r.out);
    std::string text;
    std::smatch m;
    while (std::getline(in, text)) {
        // Must come before the other tests: it opens the entry that the following lines are added
        // to.
        if (text.rfind("Central directory entry #", 0) == 0) {
            info.entries.emplace_back();
            continue;
        }
        if (info.entries.empty()) {
            info.header += text + "\n";
            continue;
        }
        InfoEntry& e = info.entries.back();
        if (std::regex_search(text, m, subfield)) {
            e.subfields.emplace_back(static_cast<u16>(std::stoul(m[1].str(), nullptr, 16)),
                                     static_cast<u32>(std::stoul(m[2].str())));
        } else if (std::regex_match(text, m, keyValue)) {
            // emplace leaves an existing key alone, so a key repeated further down, for instance
            // in the description of an extra field, does not replace the first value.
            e.values.emplace(m[1].str(), m[2].str());
        }
    }
    return info;
}

// The low byte holds the version times ten: 20 gives 2.0 and 45 gives 4.5. The host in the high
// byte is dropped, so 0x031E, low byte 30, gives 3.0.
std::string version(u16 v) {
    return std::to_string((v & 0xFF) / 10) + "." + std::to_string((v & 0xFF) % 10);
}

// Compares the values after the Zip64 field, as this tool resolves them itself. Keys and wording
// are those of the tool's report, so they have to match letter for letter.
void checkWithZipinfo(const std::string& path, const Archive& a) {
    const Info info = zipinfo(path);
    // The tool uses the singular for exactly one entry.
    const std::string count = std::to_string(a.items) + (a.items == 1 ? " entry." : " entries.");
    EXPECT_NE(info.header.find("central directory contains " + count), std::string::npos)
        << info.header;
    // The " (" after the number closes it off; without it a size of 12 would also be found in a
    // report that says 123.
    EXPECT_NE(
        info.header.find("The central directory is " + std::to_string(a.directorySize) + " ("),
        std::string::npos);
    EXPECT_NE(info.header.find("is " + std::to_string(a.directoryOffset) + " ("),
              std::string::npos);
    // An ASSERT, because the loop indexes both lists with the same i. Entries are paired by
    // position, which works as both sides follow the central directory.
    ASSERT_EQ(info.entries.size(), a.entries.size());
    for (size_t i = 0; i < a.entries.size(); ++i) {
        const Entry& e = a.entries[i];
        const auto& v = info.entries[i].values;
        SCOPED_TRACE(e.name);
        // A key the report lacks gives "(missing)", so the comparison fails with a readable
        // message instead of reading past the map's end.
        auto value = [&](const std::string& key) {
            auto it = v.find(key);
            return it == v.end() ? std::string("(missing)") : it->second;
        };
        EXPECT_EQ(value("offset of local header from start of archive"), std::to_string(e.offset));
        EXPECT_EQ(value("version of encoding software"), version(e.madeBy));
        EXPECT_EQ(value("minimum software version required to extract"), version(e.needed));
        char crc[9];
        // Eight lower-case digits with leading zeros, as the tool prints them; the ninth byte of
        // the buffer is for the terminating null.
        std::snprintf(crc, sizeof(crc), "%08x", e.crc);
        EXPECT_EQ(value("32-bit CRC value (hex)"), crc);
        EXPECT_EQ(value("compressed size"), std::to_string(e.compressed) + " bytes");
        EXPECT_EQ(value("uncompressed size"), std::to_string(e.size) + " bytes");
        EXPECT_EQ(value("length of filename"), std::to_string(e.nameLength) + " characters");
        EXPECT_EQ(value("length of extra field"), std::to_string(e.extraLength) + " bytes");
        EXPECT_EQ(value("length of file comment"), std::to_string(e.commentLength) + " characters");
        // Stored disk numbers start at 0 and the tool counts from 1, so an entry on disk 0 is
        // reported as "disk 1".
        EXPECT_EQ(value("disk number on which file begins"), "disk " + std::to_string(e.disk + 1));
        // Bit 0 of the internal attributes marks an entry as text.
        EXPECT_EQ(value("apparent file type"), (e.internal & 1) ? "text" : "binary");
        // Bit 3 of the flags says that a data descriptor follows the data, which the tool calls an
        // extended local header.
        EXPECT_EQ(value("extended local header"), (e.flags & 0x0008) ? "yes" : "no");
        // Host 3 is Unix, where the upper half of the external attributes is the file mode:
        // 0x81A40020 gives 0x81A4, octal 100644. The number is part of the key in the report, so
        // the key itself is looked up and its value does not matter.
        if ((e.madeBy >> 8) == 3) {
            char key[64];
            std::snprintf(key, sizeof(key), "Unix file attributes (%06o octal)", e.external >> 16);
            EXPECT_NE(v.find(key), v.end()) << key;
        }
        char dos[64];
        // The DOS attributes are the low byte, for instance 10 for a folder. Here too the number
        // is inside the key.
        std::snprintf(dos, sizeof(dos), "MS-DOS file attributes (%02X hex)", e.external & 0xFF);
        EXPECT_NE(v.find(dos), v.end()) << dos;
        std::vector<std::pair<u16, u32>> ours;
        for (const Field& f : e.centralExtra)
            ours.emplace_back(f.id, static_cast<u32>(f.data.size()));
        // Order counts as well as ids and sizes, so fields read in another sequence than the
        // tool's would fail.
        EXPECT_EQ(info.entries[i].subfields, ours);
    }
}

// ---- Peer archives ------------------------------------------------------------------------------

// Files the peers archive: a text file, a compressible binary, an empty file, a folder, a
// symbolic link and a file with a non-ASCII name.
void makeSources(const cvtest::TempDir& tmp) {
    cvtest::writeFile(tmp.file("a.txt"), "hello\n");
    std::string binary;
    // Cycles through the eight characters of the literal; the index stays in 0 to 7 and does not
    // reach the terminating null. The repetition makes the data shrink, which the 7zz test counts
    // on when it expects method 8 for this file.
    for (int i = 0; i < 3000; ++i) binary += static_cast<char>("abcabd\x01\xFF"[i % 8]);
    cvtest::writeFile(tmp.file("b.bin"), binary);
    cvtest::writeFile(tmp.file("empty"), "");
    // The folder path is put in single quotes, so it must not contain one itself. The last name is
    // given as its two UTF-8 bytes for the letter after n.
    auto r = cvtest::runShell("cd '" + tmp.path() +
                              "' && mkdir -p d && echo inner > d/inner.txt && ln -s a.txt link && "
                              "cp a.txt 'n\xC3\xA4me.txt'");
    ASSERT_EQ(r.status, 0) << r.err;
}

struct PeerCase {
    const char* what;
    const char* command;  // run in the source folder; writes out.zip
};

// Makes each case's archive and checks it against both tools.
void checkPeerCases(const std::vector<PeerCase>& cases,
                    void (*extra)(const PeerCase&, const Archive&,
                                  const cvtest::TempDir&) = nullptr) {
    for (const PeerCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, since all of them write out.zip: zip and 7zz add to an
        // archive that exists, and entries of the case before would turn up in the next.
        cvtest::TempDir tmp;
        makeSources(tmp);
        auto r = cvtest::runShell("cd '" + tmp.path() + "' && " + c.command);
        // A command that fails ends the whole run of cases, not just this one, as ASSERT returns
        // from the function.
        ASSERT_EQ(r.status, 0) << c.command << "\n" << r.out << r.err;
        const std::string path = tmp.file("out.zip");
        const Archive a = readArchive(path);
        // Without this an archive read as empty would pass the loops below with nothing compared.
        ASSERT_FALSE(a.entries.empty());
        for (const Entry& e : a.entries) {
            // The name and the method stand in both headers and have to agree; the sizes and the
            // CRC may not, because of data descriptors.
            EXPECT_EQ(e.localName, e.name);
            EXPECT_EQ(e.localMethod, e.method);
        }
        checkWithZipinfo(path, a);
        checkWithZipdetails(path, a);
        // Expectations that hold for one peer alone; without a callback the general checks are all
        // there is.
        if (extra) extra(c, a, tmp);
    }
}

// Names are compared byte for byte, without any conversion. Null when there is no such entry; the
// pointer goes into the archive's vector.
const Entry* entryNamed(const Archive& a, const std::string& name) {
    for (const Entry& e : a.entries)
        if (e.name == name) return &e;
    return nullptr;
}

TEST(ZipRecordsPeers, ReadsWhatZipWritesFieldForField) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("zipinfo");
    REQUIRE_PEER("zipdetails");
    checkPeerCases(
        {
            {"plain", "zip -q -r out.zip a.txt b.bin empty d"},
            {"Zip64 (-fz)", "zip -q -fz -r out.zip a.txt b.bin empty d"},
            {"UTF-8 names", "LC_ALL=C.UTF-8 zip -q out.zip 'n\xC3\xA4me.txt' a.txt"},
            {"symbolic links (-y)", "zip -q -y out.zip a.txt link"},
            {"Zip64 from a pipe", "cat b.bin | zip -q out.zip -"},
        },
        [](const PeerCase& c, const Archive& a, const cvtest::TempDir&) {
            // Debian's zip writes the owner field 0x7875 beside 0x5455 in both headers.
            for (const Entry& e : a.entries) {
                if (e.name == "-") continue;  // data from a pipe has no owner or times
                EXPECT_NE(findField(e.localExtra, ZT_ZIP_EXTRA_INFOZIP_UNIX3), nullptr) << e.name;
                EXPECT_NE(findField(e.centralExtra, ZT_ZIP_EXTRA_EXT_TIME), nullptr) << e.name;
            }
            // A std::string, so that the comparisons below look at the text and not at the
            // addresses of two literals.
            const std::string what = c.what;
            if (what == "Zip64 (-fz)") {
                for (const Entry& e : a.entries) {
                    // The option puts the field into local headers even where the sizes are small,
                    // and the sizes resolved from it must agree with the central header's.
                    EXPECT_NE(findField(e.localExtra, ZT_ZIP_EXTRA_ZIP64), nullptr) << e.name;
                    EXPECT_EQ(e.localSize, e.size);
                }
            }
            if (what == "UTF-8 names") {
                ASSERT_NE(entryNamed(a, "n\xC3\xA4me.txt"), nullptr);
            }
            if (what == "symbolic links (-y)") {
                const Entry* link = entryNamed(a, "link");
                ASSERT_NE(link, nullptr);
                // The mode's type sits in its top four bits, which are the top four of the 32-bit
                // attributes: a link's mode 0120777 is 0xA1FF, and the shift by 28 leaves 0xA.
                EXPECT_EQ(link->external >> 28, 0xAu);  // the Unix type of a symbolic link
                auto s = cvtest::ChunkedStream::create(a.bytes);
                // A link's target is stored as the entry's data, and read starts at the stream's
                // position, so the stream is put on the first data byte.
                s->seek(static_cast<i64>(link->dataAt), ZT_SEEK_BEGIN, 0);
                ZtString target;
                EXPECT_EQ(ZipLinkTarget::read(s.get(), link->method, link->flags, link->compressed,
                                              link->size, target),
                          ZT_ZIP_LINK_OK);
                EXPECT_EQ(target.toWString(), L"a.txt");
            }
        });
}

TEST(ZipRecordsPeers, ReadsWhatPythonZipfileWritesFieldForField) {
    REQUIRE_PEER("python3");
    REQUIRE_PEER("zipinfo");
    REQUIRE_PEER("zipdetails");
    // The scripts stand between double quotes for the shell, so their own strings use single
    // quotes. The C++ newline escapes become real line breaks, while the doubled backslash leaves
    // the letter's escape for Python to read.
    checkPeerCases({
        {"force_zip64 streamed entries",
         "python3 -c \"import zipfile\nwith zipfile.ZipFile('out.zip', 'w', "
         "zipfile.ZIP_DEFLATED) as z:\n  for n in ('a.txt', 'b.bin'):\n    with z.open(n, 'w', "
         "force_zip64=True) as f: f.write(open(n, 'rb').read())\n  z.writestr('n\\u00e4me.txt', "
         "b'x')\""},
        {"stored, with a comment",
         "python3 -c \"import zipfile\nwith zipfile.ZipFile('out.zip', 'w') as z:\n  "
         "z.write('a.txt')\n  z.write('d')\n  z.comment = b'archive comment'\""},
    });
}

TEST(ZipRecordsPeers, ReadsWhat7zzWritesFieldForField) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("zipinfo");
    REQUIRE_PEER("zipdetails");
    checkPeerCases(
        {
            {"NTFS times (-mtc=on)", "7zz a -tzip -mtc=on out.zip a.txt b.bin empty d >/dev/null"},
            {"AES-256 entries", "7zz a -tzip -mem=AES256 -pSecret out.zip a.txt b.bin >/dev/null"},
            {"AES-128 stored", "7zz a -tzip -mem=AES128 -mx0 -pSecret out.zip a.txt >/dev/null"},
        },
        [](const PeerCase& c, const Archive& a, const cvtest::TempDir&) {
            const std::string what = c.what;
            for (const Entry& e : a.entries) {
                if (what == "NTFS times (-mtc=on)") {
                    // The test looks for these times in the central header, with a creation time
                    // that is not zero.
                    const Field* f = findField(e.centralExtra, ZT_ZIP_EXTRA_NTFS);
                    ASSERT_NE(f, nullptr) << e.name;
                    ZipNtfsExtra t;
                    ASSERT_TRUE(t.parse(bytesOf(f->data), static_cast<u32>(f->data.size())));
                    EXPECT_GT(t.create, 0u);
                } else {
                    // AES: method 99 and the 7-byte field in both headers.
                    EXPECT_EQ(e.method, 99);
                    // Bit 0 of the flags marks an encrypted entry.
                    EXPECT_EQ(e.flags & 1, 1);
                    for (const auto* fields : {&e.centralExtra, &e.localExtra}) {
                        const Field* f = findField(*fields, ZT_ZIP_EXTRA_AES);
                        ASSERT_NE(f, nullptr) << e.name;
                        ZipAesExtra x;
                        ASSERT_TRUE(x.parse(bytesOf(f->data), static_cast<u32>(f->data.size())));
                        EXPECT_EQ(x.bits(), what == "AES-256 entries" ? 256u : 128u);
                        // The method used before encryption. The repetitive b.bin is deflated (8),
                        // while the six bytes of a.txt are expected as stored (0); the AES-128
                        // case holds a.txt alone, so one rule serves both.
                        EXPECT_EQ(x.method, e.name == "b.bin" ? 8 : 0);
                        // AE-2 entries store no CRC-32.
                        if (x.isAE2()) {
                            EXPECT_EQ(e.crc, 0u);
                        }
                    }
                    ZtString target;
                    auto s = cvtest::ChunkedStream::create(a.bytes);
                    s->seek(static_cast<i64>(e.dataAt), ZT_SEEK_BEGIN, 0);
                    // These are ordinary files and not links. The point is that read answers with
                    // the encrypted result and does not hand back encrypted bytes as a target.
                    EXPECT_EQ(ZipLinkTarget::read(s.get(), e.method, e.flags, e.compressed, e.size,
                                                  target),
                              ZT_ZIP_LINK_ENCRYPTED);
                }
            }
        });
}

TEST(ZipRecordsPeers, ReadsWhatBsdtarWritesFieldForField) {
    REQUIRE_PEER("bsdtar");
    REQUIRE_PEER("zipinfo");
    REQUIRE_PEER("zipdetails");
    checkPeerCases(
        {
            {"files, folder and link", "bsdtar --format zip -cf out.zip a.txt b.bin empty d link"},
            {"stored",
             "bsdtar --format zip --options zip:compression=store -cf out.zip a.txt b.bin"},
        },
        [](const PeerCase&, const Archive& a, const cvtest::TempDir&) {
            // bsdtar streams: data descriptors, signed, after every deflated entry.
            for (const Entry& e : a.entries) {
                // Bit 3 clear means no descriptor, so there is nothing behind the data to look at.
                if (!(e.flags & 0x0008)) continue;
                // The local header was written before the data was read, so its CRC is still 0 and
                // the real one follows in the descriptor.
                EXPECT_EQ(e.localCrc, 0u);
                // The descriptor starts where the data ends: with data at 40 and 8 compressed
                // bytes, the signature is at 48 and the CRC at 52. Sixteen bytes are the
                // signature, the CRC and two 4-byte sizes, and the ASSERT keeps the reads below
                // inside the string.
                const u64 at = e.dataAt + e.compressed;
                ASSERT_LE(at + 16, a.bytes.size());
                EXPECT_EQ(ztGetLE32(bytesOf(a.bytes) + at), 0x08074B50u) << e.name;
                EXPECT_EQ(ztGetLE32(bytesOf(a.bytes) + at + 4), e.crc) << e.name;
            }
        });
}

// ---- Archives assembled from our records --------------------------------------------------------

struct Source {
    // Written as it stands, in UTF-8, so a folder's name has to bring its trailing slash along.
    std::string name;
    std::string data;
    bool folder = false;
};

// Empty data gives 0, which is the value stored for folders and empty files.
u32 crcOf(const std::string& s) {
    return static_cast<u32>(crc32(0, bytesOf(s), static_cast<uInt>(s.size())));
}

// Writes a stored archive of `sources` with our records: local headers with NTFS and Unix fields,
// central headers (Zip64 fields where `forceZip64`), and the end records with `comment`.
std::string assemble(const std::vector<Source>& sources, const std::wstring& comment,
                     bool forceZip64 = false) {
    // Goes through the archive in file order: local headers with their data, central headers, end
    // records. The offsets noted in the first loop are used in the second, and the directory's
    // bounds in the last step.
    auto out = cvtest::ChunkedStream::create("");
    std::vector<u64> offsets;
    ZtBuffer ntfs, unix;
    ZipNtfsExtra::build(ntfs, nullptr, 0, 134000000000000000ull, 134000000000000000ull,
                        133000000000000000ull);
    ZipUnixExtra::build(unix, 1700000000, 1700000000, 1000, 100, nullptr, 0);
    std::string extra;
    // Appends id, length and data to extra, both numbers little-endian. The length has 16 bits, so
    // the data must stay below 65536 bytes. The order of the calls is the order of the fields in
    // the headers.
    auto addField = [&extra](u16 id, const ZtBuffer& data) {
        char head[4];
        ztPutLE16(reinterpret_cast<u8*>(head), id);
        ztPutLE16(reinterpret_cast<u8*>(head) + 2, static_cast<u16>(data.getLength()));
        extra.append(head, 4).append(reinterpret_cast<const char*>(data.bytes()), data.getLength());
    };
    addField(ZT_ZIP_EXTRA_NTFS, ntfs);
    addField(ZT_ZIP_EXTRA_UNIX, unix);
    for (const Source& s : sources) {
        // Taken before the header is written; this is the position the central header has to name.
        offsets.push_back(static_cast<u64>(out->tell()));
        ZipLocalHeader h;
        h.versionNeeded = s.folder ? 20 : 10;
        // Bit 11 declares the name to be UTF-8, which the non-ASCII source name needs to be shown
        // correctly by the tools.
        h.generalFlags = 0x0800;
        h.dosTime = 0x6000;
        h.dosDate = 0x5A21;
        h.crc32 = crcOf(s.data);
        // Stored entries have the same length compressed and not.
        h.compressedSize = h.size = static_cast<u32>(s.data.size());
        h.setName(bytesOf(s.name), static_cast<u16>(s.name.size()));
        h.setExtra(bytesOf(extra), static_cast<u16>(extra.size()));
        // No Zip64 field goes into the local headers, even with forceZip64; that choice concerns
        // the central headers below.
        EXPECT_EQ(h.write(out.get(), nullptr, 0), h.headerSize(0));
        out->write(s.data.data(), static_cast<u32>(s.data.size()));
    }
    const u64 directoryOffset = static_cast<u64>(out->tell());
    for (size_t i = 0; i < sources.size(); ++i) {
        const Source& s = sources[i];
        ZipCentralHeader c;
        // The host in the high byte is 0 and not 3, so checkWithZipinfo leaves out the Unix mode
        // line for these entries. The low byte, 65, is expected from the tool as version 6.5.
        c.versionMadeBy = 0x0041;
        c.versionNeeded = s.folder ? 20 : 10;
        c.generalFlags = 0x0800;
        c.dosTime = 0x6000;
        c.dosDate = 0x5A21;
        c.crc32 = crcOf(s.data);
        c.internalAttributes = s.folder ? 0 : 1;
        // The upper half is a Unix mode and the low byte holds DOS attributes: 0x41ED is octal
        // 040755 with 0x10 for a folder, 0x81A4 is octal 100644 with 0x20 for the archive bit.
        c.externalAttributes = s.folder ? 0x41ED0010u : 0x81A40020u;
        c.setName(bytesOf(s.name), static_cast<u16>(s.name.size()));
        c.setExtra(bytesOf(extra), static_cast<u16>(extra.size()));
        const u64 size = s.data.size();
        u8 zip64[ZipZip64ExtraField::kMaxFieldLength];
        // The length is worked out first, with the same values and the same force flag that
        // writeCentral then gets, so that the two agree on which values the field holds.
        const u32 dataLength =
            ZipZip64ExtraField::centralDataLength(size, size, offsets[i], 0, forceZip64);
        const u32 zip64Length = ZipZip64ExtraField::writeCentral(zip64, dataLength, size, size,
                                                                 offsets[i], 0, forceZip64);
        // The escapes must match the field. When forced, sizes, offset and disk are all escaped
        // and are read from the field in that order; an escape without its value, or a value
        // without its escape, would shift those behind it.
        c.compressedSize = c.size = forceZip64 ? 0xFFFFFFFF : static_cast<u32>(size);
        c.localHeaderOffset = forceZip64 ? 0xFFFFFFFF : static_cast<u32>(offsets[i]);
        c.diskStart = forceZip64 ? 0xFFFF : 0;
        std::string header(c.headerSize(zip64Length), '\0');
        u8* end = c.assemble(reinterpret_cast<u8*>(header.data()), zip64, zip64Length);
        // assemble returns the position after its last byte. Landing exactly on the string's end
        // shows that headerSize counted the name, the extra block and the Zip64 field right.
        EXPECT_EQ(end - reinterpret_cast<u8*>(header.data()), static_cast<i64>(header.size()));
        out->write(header.data(), static_cast<u32>(header.size()));
    }
    ZipCentralDirEnd end(ZT_CP_UTF8);
    end.setItemCount(sources.size());
    end.setSegmentItemCount(sources.size());
    end.setDirectoryOffset(directoryOffset);
    // The position is still the directory's end here. It has to be read before end.write adds the
    // end records, or they would be counted in.
    end.setDirectorySize(static_cast<u64>(out->tell()) - directoryOffset);
    end.setComment(comment.c_str());
    // The caller does not ask for a Zip64 record; the test on entry counts expects write to add
    // one by itself from 65535 entries on.
    end.write(out.get(), false);
    return out->data();
}

void expectUnzipTestPasses(const std::string& path, size_t entries) {
    auto r = cvtest::run({"unzip", "-tqq", path});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto list = cvtest::run({"zipinfo", "-1", path});
    EXPECT_EQ(list.status, 0) << list.err;
    // The listing has one name per line, so the line breaks count the entries, given names that
    // hold no line break.
    EXPECT_EQ(static_cast<size_t>(std::count(list.out.begin(), list.out.end(), '\n')), entries);
}

TEST(ZipRecordsPeers, ArchivesOfOurRecordsPassTheToolsAndReadBackTheSame) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("zipinfo");
    REQUIRE_PEER("zipdetails");
    const std::vector<Source> sources = {
        {"folder/", "", true},
        {"folder/a.txt", "hello\n"},
        {"n\xC3\xA4me.bin", std::string(5000, 'z')},
        {"empty", ""},
    };
    struct Case {
        const char* what;
        std::wstring comment;
        bool zip64;
    } cases[] = {
        {"plain", L"", false},
        {"with a comment", L"an archive comment", false},
        {"forced Zip64 central headers", L"z64", true},
    };
    cvtest::TempDir tmp;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tmp.file("ours.zip");
        cvtest::writeFile(path, assemble(sources, c.comment, c.zip64));
        expectUnzipTestPasses(path, sources.size());
        const Archive a = readArchive(path);
        ASSERT_EQ(a.entries.size(), sources.size());
        EXPECT_EQ(a.comment, c.comment);
        for (size_t i = 0; i < sources.size(); ++i) {
            EXPECT_EQ(a.entries[i].name, sources[i].name);
            EXPECT_EQ(a.entries[i].size, sources[i].data.size());
            EXPECT_EQ(a.entries[i].crc, crcOf(sources[i].data));
        }
        checkWithZipinfo(path, a);
        checkWithZipdetails(path, a);
        // unzip -z prints the archive comment; the expected text is searched for as UTF-8, since
        // the output has other lines around it.
        if (!c.comment.empty()) {
            auto r = cvtest::run({"unzip", "-z", path});
            EXPECT_NE(r.out.find(ZtString(c.comment.c_str()).toUtf8()), std::string::npos) << r.out;
        }
    }
}

TEST(ZipRecordsPeers, CommentHoldingTheEndSignatureIsReadButNeverWritten) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    // zip stores such a comment as it is; unzip (like Python's zipfile) then takes the signature
    // in the comment for the end record and cannot read the archive. Our search finds the real
    // record, and our writer refuses the comment.
    cvtest::TempDir tmp;
    makeSources(tmp);
    auto r =
        cvtest::runShell("cd '" + tmp.path() +
                         "' && zip -q out.zip a.txt b.bin && printf 'before PK\\005\\006 after, "
                         "and more text\\n' | zip -q -z out.zip");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string path = tmp.file("out.zip");
    EXPECT_NE(cvtest::run({"unzip", "-tqq", path}).status, 0);
    const Archive a = readArchive(path);
    ASSERT_EQ(a.entries.size(), 2u);
    EXPECT_EQ(a.entries[1].name, "b.bin");
    // The text piped to zip ended in a line break, which is not part of the comment expected here.
    EXPECT_EQ(a.comment, L"before PK\x05\x06 after, and more text");
    ZipCentralDirEnd end(ZT_CP_UTF8);
    // The comment just read contains the four signature bytes, so setting it again must throw.
    EXPECT_EQ(cvtest::errorCode([&] { end.setComment(a.comment.c_str()); }), ZT_E_BAD_ARGUMENT);
}

TEST(ZipRecordsPeers, EntryCountsAroundTheZip64BoundaryAndSeventyThousand) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("zipinfo");
    REQUIRE_PEER("python3");
    cvtest::TempDir tmp;
    // 65534 is the largest count the 16-bit field can state. 65535 is 0xFFFF, the escape itself,
    // so from there on the number has to stand in a Zip64 record.
    for (size_t count : {size_t(65534), size_t(65535), size_t(65536), size_t(70000)}) {
        SCOPED_TRACE(count);
        std::vector<Source> sources(count);
        for (size_t i = 0; i < count; ++i) sources[i].name = "f" + std::to_string(i);
        // The last entry alone has data, so reading it back shows that the offsets hold across all
        // the headers before it.
        sources.back().data = "last";
        const std::string path = tmp.file("many.zip");
        cvtest::writeFile(path, assemble(sources, L""));
        // Central headers only. The local values of the entries stay 0, so the two field-by-field
        // checks are not run on this result.
        const Archive a = readArchive(path, false);
        EXPECT_EQ(a.zip64, count >= 65535);
        EXPECT_EQ(a.items, count);
        EXPECT_EQ(a.entries.back().name, sources.back().name);
        expectUnzipTestPasses(path, count);
        auto r = cvtest::run({"python3", "-c",
                              "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\n"
                              "print(len(z.infolist()), z.read(z.infolist()[-1]).decode())",
                              path});
        // Python has to find the full count and, through the last entry's offset, that entry's
        // content.
        EXPECT_EQ(r.out, std::to_string(count) + " last\n") << r.err;
    }
}

}  // namespace

// ---- The ZIP item over peers' archives and its own --------------------------------------------

namespace {

// Every entry of the archive at `path` read as a ZIP item, its Info-ZIP fields resolved.
std::vector<ZtPtr<ZipArchiveItem>> readItems(const std::string& bytes) {
    // The argument is the archive's content itself, not a path.
    std::vector<ZtPtr<ZipArchiveItem>> items;
    auto stream = cvtest::ChunkedStream::create(bytes);
    ZipCentralDirEnd end(ZT_CP_DOS);
    EXPECT_TRUE(end.read(stream.get(), true));
    stream->seek(static_cast<i64>(end.getDirectoryOffset()), ZT_SEEK_BEGIN, 0);
    for (u64 i = 0; i < end.getItemCount(); ++i) {
        ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->readCentralHeader(stream.get(), 0, ZT_CP_DOS);
        items.push_back(item);
    }
    // A loop of its own, after the directory has been read: resolveInfoZIPUnix gets the same
    // stream, and moving it between two central headers would make the next readCentralHeader
    // start in the wrong place.
    for (auto& item : items)
        EXPECT_EQ(item->resolveInfoZIPUnix(stream.get()), 0u) << item->getName();
    return items;
}

TEST(ZipRecordsPeers, ItemsOfZipArchivesKeepOwnersTimesAndLinks) {
    REQUIRE_PEER("zip");
    cvtest::TempDir tmp;
    makeSources(tmp);
    auto r =
        cvtest::runShell("cd '" + tmp.path() + "' && zip -q -y out.zip a.txt link d/inner.txt");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string path = tmp.file("out.zip");
    // A second reading of the same file through the record classes, which the items are compared
    // with one by one.
    const Archive view = readArchive(path);
    auto items = readItems(view.bytes);
    ASSERT_EQ(items.size(), view.entries.size());
    for (size_t i = 0; i < items.size(); ++i) {
        ZipArchiveItem* item = items[i].get();
        const Entry& e = view.entries[i];
        SCOPED_TRACE(e.name);
        // The owner (Debian's 0x7875) and the times (0x5455) now sit in the item's Unix field.
        const Field* ux = findField(e.localExtra, ZT_ZIP_EXTRA_INFOZIP_UNIX3);
        const Field* ut = findField(e.localExtra, ZT_ZIP_EXTRA_EXT_TIME);
        // Both are needed, as the pointers are followed below. They are taken from the local
        // header, the one that carries the owner and the full set of times.
        ASSERT_TRUE(ux && ut);
        ZipInfoZipOwner owner;
        ASSERT_TRUE(owner.parse(ux->id, bytesOf(ux->data), static_cast<u32>(ux->data.size())));
        ZipExtendedTimeExtra times;
        ASSERT_TRUE(times.parse(bytesOf(ut->data), static_cast<u32>(ut->data.size())));
        ZtStat st;
        st.setUsageMask(0xFFFF);
        item->getStat(st, 0, nullptr);
        EXPECT_EQ(st.getUserID(), owner.user);
        EXPECT_EQ(st.getGroupID(), owner.group);
        EXPECT_EQ(st.getModifyDate().getStdTime64(), times.modify);
        EXPECT_EQ(item->getDate(ZT_DATE_MODIFY).getStdTime64(), times.modify);
        EXPECT_EQ(item->getCheckSum(), e.crc);
        EXPECT_EQ(item->getSize(), e.size);
        ZtString target;
        if (e.name == "link") {
            EXPECT_TRUE(item->getFlags() & ZT_ITEM_LINK);
            // The return value tells links from other entries: 1 with the target filled in, and 0
            // for the ordinary files below.
            EXPECT_EQ(item->getLinkInfo(target), 1u);
            EXPECT_EQ(target.toUtf8(), "a.txt");
        } else {
            EXPECT_EQ(item->getLinkInfo(target), 0u);
        }
    }
}

TEST(ZipRecordsPeers, ItemsOf7zzArchivesAnswerAesAndNtfsValues) {
    REQUIRE_PEER("7zz");
    cvtest::TempDir tmp;
    makeSources(tmp);
    auto r =
        cvtest::runShell("cd '" + tmp.path() +
                         "' && 7zz a -tzip -mem=AES256 -pSecret aes.zip a.txt b.bin >/dev/null && "
                         "7zz a -tzip -mtc=on ntfs.zip a.txt >/dev/null");
    ASSERT_EQ(r.status, 0) << r.err;
    for (auto& item : readItems(cvtest::readFile(tmp.file("aes.zip")))) {
        u32 bits = 0;
        EXPECT_EQ(item->getEncryptMethod(&bits, nullptr), ZT_ENCRYPT_AE2);
        EXPECT_EQ(bits, 256u);
        // The header's method stays 99, the mark of AES, while the compression behind it is
        // answered by getCompressMethodID on the next line.
        EXPECT_EQ(item->getMethodID(), 99u);
        EXPECT_EQ(item->getCompressMethodID(), std::wstring(item->getName()) == L"b.bin" ? 8u : 0u);
        // AE-2 entries store 0 in place of a CRC-32, so the item must not offer that value for
        // checking.
        EXPECT_FALSE(item->isCRC32Valid());
        EXPECT_TRUE(item->getFlags() & ZT_ITEM_ENCRYPTED);
    }
    const Archive view = readArchive(tmp.file("ntfs.zip"));
    auto items = readItems(view.bytes);
    ASSERT_EQ(items.size(), 1u);
    const Field* f = findField(view.entries[0].centralExtra, ZT_ZIP_EXTRA_NTFS);
    ASSERT_NE(f, nullptr);
    ZipNtfsExtra ntfs;
    ASSERT_TRUE(ntfs.parse(bytesOf(f->data), static_cast<u32>(f->data.size())));
    FILETIME created;
    // FILETIME holds the 64-bit time in two halves: 0x0000000100000002 splits into low 2 and high
    // 1.
    created.dwLowDateTime = static_cast<u32>(ntfs.create);
    created.dwHighDateTime = static_cast<u32>(ntfs.create >> 32);
    EXPECT_EQ(items[0]->getDate(ZT_DATE_CREATE), ZtDate(created));
    // Without this the comparison above would also pass if both dates were empty.
    EXPECT_NE(items[0]->getDate(ZT_DATE_CREATE).getStdTime64(), 0);
}

TEST(ZipRecordsPeers, ArchiveWrittenByItemsPassesTheToolsAndReadsBack) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("zipinfo");
    REQUIRE_PEER("zipdetails");
    // Hides the outer struct of the same name. The folder is named without a slash here; the item
    // adds it, as the comparison of names further down shows.
    struct Source {
        const wchar_t* name;
        std::string data;
        u32 attributes;
    } sources[] = {
        {L"folder", "", 0x41ED0010u},
        {L"folder/a.txt", "hello\n", 0x81A40000u},
        {L"n\u00e4me.bin", std::string(3000, 'q'), 0x81ED0000u},
    };
    auto out = cvtest::ChunkedStream::create("");
    std::vector<ZtPtr<ZipArchiveItem>> written;
    for (const Source& s : sources) {
        ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        ZtStat st;
        st.setUsageMask(0);
        st.setName(s.name);
        st.setAttributes(s.attributes);
        st.setSize(s.data.size());
        st.setModifyDate(ZtDate(static_cast<u64>(1700000000)));
        // 500 seconds after the modify time, so that a mix-up of the two would show when the
        // access time is read back.
        st.setAccessDate(ZtDate(static_cast<u64>(1700000500)));
        st.setUserID(1000);
        st.setGroupID(100);
        item->setStat(st, 0);
        item->setCompressMethodID(ZT_COMPRESS_METHOD(0));
        // Sizes and CRC are set before the local header is written, because it goes out ahead of
        // the data and is not gone back to.
        item->setCompressSize(s.data.size());
        item->setCheckSum(crcOf(s.data));
        item->setVersion(10);
        item->writeLocalHeader(out.get(),
                               ZipArchiveItem::kExtraSelectAny | ZipArchiveItem::kExtraSelectAll, 0,
                               ZT_CP_UTF8);
        out->write(s.data.data(), static_cast<u32>(s.data.size()));
        // Kept for the directory: the same items write the central headers below, where no offset
        // is passed to them.
        written.push_back(item);
    }
    const u64 directory = static_cast<u64>(out->tell());
    for (auto& item : written) {
        ZipArchiveItem::HeaderInfo info;
        // Must run before writeCentralHeader: it fills info, which that call works from, and its
        // result sizes the buffer that is written to without a length being passed.
        std::string header(item->getCentralHeaderSize(info, 0, 0, ZT_CP_UTF8), '\0');
        item->writeCentralHeader(reinterpret_cast<u8*>(header.data()), info);
        out->write(header.data(), static_cast<u32>(header.size()));
    }
    ZipCentralDirEnd end(ZT_CP_UTF8);
    end.setItemCount(written.size());
    end.setSegmentItemCount(written.size());
    end.setDirectoryOffset(directory);
    // As in assemble, measured before the end records are written.
    end.setDirectorySize(static_cast<u64>(out->tell()) - directory);
    end.write(out.get(), false);
    cvtest::TempDir tmp;
    const std::string path = tmp.file("items.zip");
    cvtest::writeFile(path, out->data());
    expectUnzipTestPasses(path, written.size());
    const Archive view = readArchive(path);
    checkWithZipinfo(path, view);
    checkWithZipdetails(path, view);
    auto items = readItems(view.bytes);
    ASSERT_EQ(items.size(), written.size());
    for (size_t i = 0; i < items.size(); ++i) {
        ZtString name;
        // The last argument asks for a folder's trailing slash, so the first item answers
        // "folder/" where the source says "folder".
        written[i]->getFullName(name, nullptr, true);
        EXPECT_EQ(std::wstring(items[i]->getName()), name.toWString());
        EXPECT_EQ(name.toWString(), std::wstring(sources[i].name) + (i == 0 ? L"/" : L""));
        // All 32 bits have to come back, the Unix mode in the upper half and the DOS byte in the
        // lower.
        EXPECT_EQ(items[i]->getRawAttributes(), sources[i].attributes);
        EXPECT_EQ(items[i]->getCheckSum(), crcOf(sources[i].data));
        EXPECT_EQ(bool(items[i]->getFlags() & ZT_ITEM_FOLDER), i == 0);
        ZtStat st;
        st.setUsageMask(0xFFFF);
        items[i]->getStat(st, 0, nullptr);
        EXPECT_EQ(st.getUserID(), 1000u);
        EXPECT_EQ(st.getAccessDate().getStdTime64(), 1700000500);
    }
}

}  // namespace

}  // namespace zip_records_peers_test
}  // namespace
