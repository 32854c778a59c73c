/*
 * Round-trips ZIP end-of-central-directory records: one object writes them to an in-memory stream,
 * the raw bytes are checked at fixed offsets, and a second object reads them back. Two reading
 * paths are covered: `read`, which locates the records in a whole stream, and `readStream`, which
 * starts just after a signature the caller has already consumed. Several tests patch bytes between
 * writing and reading to get records the writer itself does not produce. The last test covers the
 * separate extra data record, whose fields carry wide sizes.
 */
#include "zip/zip_central_dir_end.h"

#include <gtest/gtest.h>

#include <string>

#include "core/text_convert.h"
#include "core/zt_persist.h"
#include "support/chunked_stream.h"
#include "support/test_support.h"
#include "zip/zip_central_extra_data.h"

namespace {

using cvtest::ChunkedStream;

// The records `end` writes at position `at` of a stream that already holds `before`.
std::string written(ZipCentralDirEnd& end, const std::string& before = std::string()) {
    auto s = ChunkedStream::create(before);
    // Writing has to start behind `before`, because the Zip64 locator stores the absolute position
    // of the Zip64 record. The returned string drops `before` again, so index 0 is the first byte
    // of the first record.
    s->seek(0, ZT_SEEK_END, 0);
    end.write(s.get(), false);
    return s->data().substr(before.size());
}

TEST(ZipCentralDirEnd, FindsTheRecordOnlyInStreamsOfAtLeast22Bytes) {
    ZipCentralDirEnd empty(ZT_CP_UTF8);
    const std::string record = written(empty);
    // The fixed part is a 4-byte signature, four 2-byte disk and count fields, two 4-byte
    // directory fields and a 2-byte comment length: 4 + 8 + 8 + 2 = 22.
    ASSERT_EQ(record.size(), 22u);
    ZipCentralDirEnd r(ZT_CP_UTF8);
    auto whole = ChunkedStream::create(record);
    EXPECT_TRUE(r.read(whole.get(), true));
    EXPECT_EQ(r.getItemCount(), 0u);
    EXPECT_EQ(r.getRecordPosition(), 0u);
    auto shorter = ChunkedStream::create(record.substr(0, 21));
    // A stream without a record is an ordinary result, reported as false; only the null stream
    // below raises an error.
    EXPECT_FALSE(r.read(shorter.get(), true));
    auto none = ChunkedStream::create(std::string(100, 'x'));
    EXPECT_FALSE(r.read(none.get(), true));
    EXPECT_EQ(cvtest::errorCode([&] { ZipCentralDirEnd::find(nullptr, nullptr, nullptr); }),
              ZT_E_BAD_ARGUMENT);
}

// The decoy signature lies nearer to the end than the real one. Read as a record, its comment
// length would be the letters "es", 0x7365, while only 19 bytes follow its 22. The real record's
// length of 47 reaches exactly to the end of the stream.
TEST(ZipCentralDirEnd, CommentHoldingTheSignatureDoesNotHideTheRealRecord) {
    ZipCentralDirEnd end(ZT_CP_UTF8);
    end.setItemCount(3);
    end.setSegmentItemCount(3);
    end.setDirectorySize(150);
    end.setDirectoryOffset(1000);
    // Such a comment is never written (readers that take the last signature would lose the
    // archive), but other writers store it: put it in by hand.
    const std::string comment = "look: PK\x05\x06 and 18 more bytes....... and the end";
    EXPECT_EQ(cvtest::errorCode(
                  [&] { end.setComment(ZtString(comment.c_str(), ZT_ALL, ZT_CP_UTF8).c_str()); }),
              ZT_E_BAD_ARGUMENT);
    // The 1150 bytes in front match the directory set above, 1000 + 150, so the record starts
    // where the directory ends.
    std::string records = written(end, std::string(1150, 'd'));
    // The record was written without a comment, so its length field at offset 20 is 0 and must be
    // set to match the bytes appended below.
    ztPutLE16(reinterpret_cast<u8*>(records.data()) + 20, static_cast<u16>(comment.size()));
    const std::string archive = std::string(1150, 'd') + records + comment;
    ZipCentralDirEnd r(ZT_CP_UTF8);
    auto s = ChunkedStream::create(archive);
    ASSERT_TRUE(r.read(s.get(), true));
    EXPECT_EQ(r.getItemCount(), 3u);
    EXPECT_EQ(r.getDirectoryOffset(), 1000u);
    EXPECT_EQ(r.getComment().toUtf8(), comment);
    // Had the decoy been taken, the position would be 1150 + 22 + 6 = 1178.
    EXPECT_EQ(r.getRecordPosition(), 1150u);
}

// A value equal to the escape value needs Zip64 as much as a larger one, since a reader could not
// tell it from an escape. The rows sit on both sides of each limit: 65534 items fit the plain
// record, 65535 do not.
TEST(ZipCentralDirEnd, WritesZip64RecordsFromTheEscapeValuesOn) {
    struct Case {
        u64 items;
        u64 offset;
        u64 size;
        // Only the field that overflows is escaped: the row with a directory size of 0xFFFFFFFF
        // keeps its plain count of 1 and offset of 10.
        bool zip64;
        u16 countField;
        u32 offsetField;
    } cases[] = {
        {65534, 10, 10, false, 65534, 10},
        {65535, 10, 10, true, 0xFFFF, 10},  // 0xFFFF is the escape value: readers look further
        {65536, 10, 10, true, 0xFFFF, 10},
        {70000, 10, 10, true, 0xFFFF, 10},
        {1, 0xFFFFFFFEull, 10, false, 1, 0xFFFFFFFE},
        {1, 0xFFFFFFFFull, 10, true, 1, 0xFFFFFFFF},
        {1, 0x100000000ull, 10, true, 1, 0xFFFFFFFF},
        {1, 10, 0xFFFFFFFFull, true, 1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.items);
        ZipCentralDirEnd end(ZT_CP_UTF8);
        end.setItemCount(c.items);
        end.setSegmentItemCount(c.items);
        end.setDirectoryOffset(c.offset);
        end.setDirectorySize(c.size);
        const std::string prefix(64, 'p');
        const std::string records = written(end, prefix);
        // The long form is a 56-byte Zip64 record, a 20-byte locator and the 22-byte plain record,
        // 98 in all.
        ASSERT_EQ(records.size(), c.zip64 ? 98u : 22u);
        // No comment is set, so the plain record is the last 22 bytes in both forms.
        const u8* eocd = reinterpret_cast<const u8*>(records.data()) + records.size() - 22;
        EXPECT_EQ(ztGetLE16(eocd + 10), c.countField);
        EXPECT_EQ(ztGetLE32(eocd + 16), c.offsetField);
        if (c.zip64) {
            const u8* z = reinterpret_cast<const u8*>(records.data());
            EXPECT_EQ(ztGetLE32(z), ZipCentralDirEnd::kZip64Signature);
            // The size field leaves out the signature and itself: 56 - 4 - 8 = 44.
            EXPECT_EQ(ztGetLE64(z + 4), 44u);
            EXPECT_EQ(ztGetLE16(z + 14), 45);
            // The locator directly follows the 56-byte record. Its offset field is 8 bytes in, at
            // 64, and its count of segments 16 bytes in, at 72.
            EXPECT_EQ(ztGetLE32(z + 56), ZipCentralDirEnd::kLocatorSignature);
            EXPECT_EQ(ztGetLE64(z + 64), prefix.size());  // the Zip64 record's own offset
            EXPECT_EQ(ztGetLE32(z + 72), 1u);
        }
        ZipCentralDirEnd r(ZT_CP_UTF8);
        auto s = ChunkedStream::create(prefix + records);
        // The directory offsets and sizes in some rows lie far beyond this short stream, yet
        // `read` succeeds: it does not hold them against the stream's length.
        ASSERT_TRUE(r.read(s.get(), true));
        EXPECT_EQ(r.hasZip64Record(), c.zip64);
        EXPECT_EQ(r.getItemCount(), c.items);
        EXPECT_EQ(r.getDirectoryOffset(), c.offset);
        EXPECT_EQ(r.getDirectorySize(), c.size);
        // The position is that of the first end record. With Zip64 that is the Zip64 record at 64,
        // not the plain one at 64 + 76 = 140.
        EXPECT_EQ(r.getRecordPosition(), c.zip64 ? prefix.size() : prefix.size());
    }
}

TEST(ZipCentralDirEnd, AFirstFormZip64RecordOfVersion63IsRead) {
    // Version 6.3 needed (LZMA or PPMd items) in a record without the central directory's fields.
    ZipCentralDirEnd end(ZT_CP_UTF8);
    // More than 65534 items force the Zip64 record, which is what this test needs to look at.
    end.setItemCount(70000);
    end.setVersionNeeded(63);
    const std::string prefix(64, 'p');
    const std::string records = written(end, prefix);
    // A size of 44 shows that a needed version of 63 does not by itself add the directory
    // encryption fields. The reader therefore cannot infer them from the version alone.
    ASSERT_EQ(ztGetLE64(reinterpret_cast<const u8*>(records.data()) + 4), 44u);
    ZipCentralDirEnd r(ZT_CP_UTF8);
    auto s = ChunkedStream::create(prefix + records);
    ASSERT_TRUE(r.read(s.get(), true));
    EXPECT_EQ(r.getVersionToExtract(), 63);
    EXPECT_EQ(r.getItemCount(), 70000u);
    // A method of 0 means the directory is not encrypted. Both output pointers may be null when
    // the caller wants only the method.
    EXPECT_EQ(r.getEncryptMethod(nullptr, nullptr), 0);
}

// Three items would fit the plain record, but the encryption, compression and hash details have a
// place only in the longer Zip64 record, so it is written regardless of the counts.
TEST(ZipCentralDirEnd, EncryptedDirectoryHidesItsCountsAndWritesVersion2) {
    ZipCentralDirEnd end(ZT_CP_UTF8);
    end.setItemCount(3);
    end.setSegmentItemCount(3);
    end.setDirectorySize(300);
    end.setDirectoryOffset(500);
    end.setEncryption(0x6610, 256, 1);
    end.setCompression(8, 280, 300);
    const u8 crc[4] = {0x78, 0x56, 0x34, 0x12};
    end.setHash(1, crc, 4);
    const std::string records = written(end, std::string(500 + 300, 'x'));
    // The second form adds 28 bytes of fixed fields and the 4 hash bytes to the 56 of the first:
    // 88. Its size field again leaves out 12 bytes, giving 76.
    ASSERT_EQ(records.size(), 88u + 20 + 22);
    const u8* z = reinterpret_cast<const u8*>(records.data());
    EXPECT_EQ(ztGetLE64(z + 4), 76u);
    EXPECT_GE(ztGetLE16(z + 14), 62);
    const u8* eocd = z + 88 + 20;
    // The plain record gives away no count: 0 for this disk and the escape value for the total.
    // The real 3 is read back from the Zip64 record.
    EXPECT_EQ(ztGetLE16(eocd + 8), 0);
    EXPECT_EQ(ztGetLE16(eocd + 10), 0xFFFF);

    ZipCentralDirEnd r(ZT_CP_UTF8);
    auto s = ChunkedStream::create(std::string(800, 'x') + records);
    ASSERT_TRUE(r.read(s.get(), true));
    EXPECT_EQ(r.getItemCount(), 3u);
    u32 bits = 0, flags = 0;
    EXPECT_EQ(r.getEncryptMethod(&bits, &flags), 0x6610);
    EXPECT_EQ(bits, 256u);
    EXPECT_EQ(flags, 1u);
    EXPECT_EQ(r.getCompressMethodID(), 8);
    EXPECT_EQ(r.getCompressSize(), 280u);
    EXPECT_EQ(r.getNormalSize(), 300u);
    EXPECT_EQ(r.getHashAlgID(), 1);
    ASSERT_EQ(r.getHashValue().getLength(), 4u);
    EXPECT_EQ(ztGetLE32(r.getHashValue().bytes()), 0x12345678u);

    // The same records read in stream order, after the Zip64 signature.
    ZipCentralDirEnd q(ZT_CP_UTF8);
    auto seq = ChunkedStream::create(records.substr(4), {3}, false);
    // The flag tells which signature the caller has consumed: true for the Zip64 one, as here,
    // false for the plain one. The locator and the plain record behind it are read in the same
    // call.
    q.readStream(seq.get(), true);
    EXPECT_EQ(q.getItemCount(), 3u);
    EXPECT_EQ(q.getEncryptMethod(nullptr, nullptr), 0x6610);
}

TEST(ZipCentralDirEnd, RecordAtPosition20OrLowerIsReadWithoutALocator) {
    // A would-be locator in the 20 bytes in front is not looked at.
    ZipCentralDirEnd end(ZT_CP_UTF8);
    end.setItemCount(2);
    end.setSegmentItemCount(2);
    std::string front(20, '\0');
    // The locator's other bytes are zero, and it ends exactly where the plain record begins, at
    // 20. A genuine locator could not be there, as its 56-byte Zip64 record would have no room in
    // front.
    ztPutLE32(reinterpret_cast<u8*>(front.data()), ZipCentralDirEnd::kLocatorSignature);
    ZipCentralDirEnd r(ZT_CP_UTF8);
    auto s = ChunkedStream::create(front + written(end));
    ASSERT_TRUE(r.read(s.get(), true));
    EXPECT_EQ(r.getItemCount(), 2u);
    EXPECT_FALSE(r.hasZip64Record());
}

// Offsets and sizes inside the archive are checked against the stream before they are used, so a
// wrong one ends in an error code instead of a huge buffer or a wrapped position.
TEST(ZipCentralDirEnd, LyingLocatorAndZip64RecordAreShortReadsNotAllocations) {
    ZipCentralDirEnd end(ZT_CP_UTF8);
    end.setItemCount(70000);
    end.setSegmentItemCount(70000);
    const std::string prefix(100, 'p');
    const std::string good = prefix + written(end, prefix);
    const size_t zip64At = prefix.size();
    // With a prefix of 100, the Zip64 record is at 100 with its size field at 104, and the locator
    // is at 156 with its offset field at 164.
    const size_t locatorAt = zip64At + 56;
    // Works on a copy of the good archive, so each case differs from it in one field, stored low
    // byte first.
    auto patched = [&](size_t at, u64 value, int width) {
        std::string s = good;
        for (int i = 0; i < width; ++i) s[at + i] = static_cast<char>(value >> (8 * i));
        return s;
    };
    // The offset of `good.size() - 4` leaves room for a signature but not for a record. The size
    // of 2^32 + 44 would look like a correct 44 if cut to 32 bits. A size of 20 fits the stream
    // but not the 44 bytes of fields, hence the different code.
    struct Case {
        const char* what;
        std::string archive;
        u32 code;
    } cases[] = {
        {"record offset past the end", patched(locatorAt + 8, 1ull << 40, 8), ZT_E_ZIP_END_RECORD},
        {"record offset at the very end", patched(locatorAt + 8, good.size() - 4, 8),
         ZT_E_ZIP_END_RECORD},
        {"record offset of 2^63 and more", patched(locatorAt + 8, ~0ull, 8), ZT_E_ZIP_END_RECORD},
        {"record size of 4 GiB", patched(zip64At + 4, 0xFFFFFFF0ull, 8), ZT_E_ZIP_END_RECORD},
        {"record size above 32 bits", patched(zip64At + 4, (1ull << 32) + 44, 8),
         ZT_E_ZIP_END_RECORD},
        {"record too short for its fields", patched(zip64At + 4, 20, 8), ZT_E_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        ZipCentralDirEnd r(ZT_CP_UTF8);
        auto s = ChunkedStream::create(c.archive);
        EXPECT_EQ(cvtest::errorCode([&] { r.read(s.get(), true); }), c.code) << c.what;
    }
    // A locator that points at something else leaves the plain record's values.
    ZipCentralDirEnd r(ZT_CP_UTF8);
    // Offset 0 holds prefix bytes and no Zip64 signature. That is not an error: the locator is
    // ignored, and the count stays at the unresolved escape value 0xFFFF.
    auto s = ChunkedStream::create(patched(locatorAt + 8, 0, 8));
    ASSERT_TRUE(r.read(s.get(), true));
    EXPECT_FALSE(r.hasZip64Record());
    EXPECT_EQ(r.getItemCount(), 0xFFFFu);
}

TEST(ZipCentralDirEnd, StreamOrderReadingChecksEveryLength) {
    ZipCentralDirEnd end(ZT_CP_UTF8);
    end.setItemCount(5);
    end.setSegmentItemCount(5);
    end.setComment(L"a comment");
    const std::string records = written(end);
    ZipCentralDirEnd r(ZT_CP_UTF8);
    auto s = ChunkedStream::create(records.substr(4), {1}, false);
    r.readStream(s.get(), false);
    EXPECT_EQ(r.getItemCount(), 5u);
    EXPECT_EQ(r.getComment().toWString(), L"a comment");
    // The whole input is 22 + 9 = 31 bytes, so the cuts run from nothing after the signature to
    // one byte short of the comment's end. Unlike `read`, which shortens a comment that runs past
    // the end, `readStream` fails on it.
    for (size_t cut = 4; cut < records.size(); ++cut) {
        ZipCentralDirEnd t(ZT_CP_UTF8);
        auto c = ChunkedStream::create(records.substr(4, cut - 4), {}, false);
        EXPECT_EQ(cvtest::errorCode([&] { t.readStream(c.get(), false); }), ZT_E_ZIP_END_RECORD)
            << cut;
    }
    // A Zip64 size of 2^62 is read and dropped as far as the stream goes, never allocated.
    std::string huge(8, '\0');
    ztPutLE64(reinterpret_cast<u8*>(huge.data()), 1ull << 62);
    ZipCentralDirEnd t(ZT_CP_UTF8);
    auto h = ChunkedStream::create(huge + std::string(200000, 'z'), {}, false);
    EXPECT_EQ(cvtest::errorCode([&] { t.readStream(h.get(), true); }), ZT_E_ZIP_END_RECORD);
}

// Contradictory numbers are brought into range instead of being refused: 9 items on this disk of 5
// in total become 5, and directory disk 4, which lies after this disk 1, becomes 1.
TEST(ZipCentralDirEnd, ClampsCountsAndSegmentsAsRead) {
    std::string record(22, '\0');
    // `p` stays valid for the later patch because `record` is never resized; `record + "abc"`
    // builds a new string.
    u8* p = reinterpret_cast<u8*>(record.data());
    ztPutLE32(p, ZipCentralDirEnd::kSignature);
    ztPutLE16(p + 4, 1);   // this disk
    ztPutLE16(p + 6, 4);   // directory disk after it
    ztPutLE16(p + 8, 9);   // more on this disk than in all
    ztPutLE16(p + 10, 5);  // total
    ZipCentralDirEnd r(ZT_CP_UTF8);
    auto s = ChunkedStream::create(record);
    ASSERT_TRUE(r.read(s.get(), true));
    EXPECT_EQ(r.getSegmentItemCount(), 5u);
    EXPECT_EQ(r.getDirectorySegment(), 1u);
    // A comment length past the end is cut to what is there.
    ztPutLE16(p + 20, 50);
    auto t = ChunkedStream::create(record + "abc");
    ASSERT_TRUE(r.read(t.get(), true));
    EXPECT_EQ(r.getComment().toWString(), L"abc");
}

// The headers read agree with the count when they are as many, or when the count kept only the
// low 16 bits of theirs (a writer that knew no Zip64); a count of 0xFFFF or more is whole.
TEST(ZipCentralDirEnd, TheHeadersReadAgreeWithTheCountOrItsLow16Bits) {
    // 70070 - 65536 and 135606 - 2 * 65536 both give 4534, so those rows agree, while one header
    // more or less does not. The rule works one way only: a stored 70070 is not reduced to match
    // 4534 headers read.
    const struct {
        u64 count;
        u64 read;
        bool agrees;
    } rows[] = {
        {4534, 4534, true},        {4534, 70070, true},        {4534, 135606, true},
        {4534, 70069, false},      {4534, 70071, false},       {4534, 4533, false},
        {4534, 4535, false},       {70070, 4534, false},       {0, 0x10000, true},
        {0xFFFE, 0x1FFFE, true},   {0xFFFF, 0x1FFFF, false},   {0xFFFF, 0xFFFF, true},
        {0x10000, 0x20000, false}, {0x100000, 0x100000, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.count) + " " + std::to_string(row.read));
        ZipCentralDirEnd end(ZT_CP_UTF8);
        end.setItemCount(row.count);
        EXPECT_EQ(end.countAgrees(row.read), row.agrees);
    }
}

TEST(ZipCentralDirEnd, RefusesACommentLongerThanTheRecordCanHold) {
    ZipCentralDirEnd end(ZT_CP_UTF8);
    // The comment length field has 16 bits, so 0xFFFF bytes is the most it can state. Each `c` is
    // one byte in UTF-8, so here characters and bytes count the same.
    std::wstring longComment(0x10000, L'c');
    EXPECT_EQ(cvtest::errorCode([&] { end.setComment(longComment.c_str()); }), ZT_E_BAD_ARGUMENT);
    longComment.pop_back();
    end.setComment(longComment.c_str());
    EXPECT_EQ(written(end).size(), 22u + 0xFFFF);
}

TEST(ZipCentralDirEnd, ReservesItsRoomInOneSegmentOrFails) {
    ZipCentralDirEnd end(ZT_CP_UTF8);
    end.setItemCount(1);
    auto s = ChunkedStream::create("0123456789");
    s->seek(0, ZT_SEEK_END, 0);
    end.write(s.get(), true);
    // The 10 bytes already there plus the 22 of the record. `write` also notes where it began, so
    // the position 10 is known without a `read`.
    EXPECT_EQ(s->data().size(), 32u);
    EXPECT_EQ(end.getRecordPosition(), 10u);
    EXPECT_EQ(cvtest::errorCode([&] { end.write(nullptr, false); }), ZT_E_BAD_ARGUMENT);
}

TEST(ZipCentralExtraData, KeepsWideFieldsAndIsWrittenOnlyWhenItHoldsAny) {
    ZipCentralExtraData record;
    auto out = ChunkedStream::create("");
    EXPECT_EQ(record.write(out.get()), 0u);
    EXPECT_TRUE(out->data().empty());
    const std::string big(70000, 's');
    record.addExtraField(0x0014, reinterpret_cast<const u8*>(big.data()), 70000);
    record.appendExtraField(0x0016, reinterpret_cast<const u8*>("x"), 1);
    // Adding an id that is already present replaces the old field and puts the new one last, which
    // is why 0x0016 is parsed first further down. `appendExtraField` puts its field behind those
    // already held.
    record.addExtraField(0x0014, reinterpret_cast<const u8*>("yy"), 2);
    // Each field has a 6-byte header, a 2-byte id and a 4-byte size, so the data of 1 and 2 bytes
    // take 7 and 8.
    EXPECT_EQ(record.getExtraSize(), 7u + 8u);
    // The refused field leaves the record as it was: the `write` below still puts out 15 bytes of
    // fields behind its 8-byte header of signature and length.
    EXPECT_EQ(cvtest::errorCode([&] { record.addExtraField(1, nullptr, 0); }),
              ZT_E_ZIP_EXTRA_TOO_LARGE);
    EXPECT_EQ(record.write(out.get()), 8u + 15u);
    EXPECT_EQ(ztGetLE32(reinterpret_cast<const u8*>(out->data().data())),
              ZipCentralExtraData::kSignature);
    ZipCentralExtraData back;
    // `read` expects the signature and length to be consumed already and takes the length as its
    // argument.
    auto in = ChunkedStream::create(out->data().substr(8), {4});
    EXPECT_EQ(back.read(in.get(), 15), 15u);
    u16 id;
    u32 size, remaining = back.getExtraSize();
    const u8* data = back.parseExtraField(back.getExtraData(), id, size, remaining);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(id, 0x0016);
    back.delExtraField(0x0016);
    EXPECT_EQ(back.getExtraSize(), 8u);
    // A record claiming 4 GiB gets what the stream has.
    auto shortIn = ChunkedStream::create(std::string(100, 'q'));
    // The new bytes replace the 8 still held, and they are kept even though they do not form
    // proper fields.
    EXPECT_EQ(back.read(shortIn.get(), 0xFFFFFFFFu), 100u);
    EXPECT_EQ(back.getExtraSize(), 100u);
    EXPECT_EQ(cvtest::errorCode([&] { back.read(shortIn.get(), 0); }), ZT_E_BAD_ARGUMENT);
    u8 saved[8];
    // `load` and `save` carry the raw bytes unchanged, again without requiring valid fields.
    back.load("12345678", 8, 0);
    EXPECT_EQ(back.sizeMax(0), 8u);
    EXPECT_EQ(back.save(saved, 8, 0), 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(saved), 8), "12345678");
    EXPECT_NE(back.getInterface(ZT_IID_PERSIST_MEMORY), nullptr);
}

}  // namespace
