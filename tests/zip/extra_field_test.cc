/*
 * Exercises the parsing, look-up, editing and copying of ZIP extra fields, which are blocks of an
 * id, a size and that many data bytes. Small builders put blocks together, including ones whose
 * size word claims more than is there. The code under test then walks or edits them, and `ids`
 * reads the result back, so most edits are verified through the parser that the first tests check
 * directly. One rule runs through the tests: a block ends at its first truncated field, and what
 * lies from there on is ignored or dropped.
 */
#include "zip/extra_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/zt_buffer.h"
#include "core/zt_memory.h"
#include "core/zt_persist.h"
#include "support/test_support.h"

namespace {
namespace extra_field_test {
namespace {

using Bytes = std::vector<u8>;

// A field with a 2-byte (or 4-byte) size word.
Bytes field(u16 id, const Bytes& data, u32 width = 2, i64 claimedSize = -1) {
    // The header is 2 id bytes plus the size word. A width other than 2 is written as 4 bytes, so
    // the helper must be called with 2 or 4 only.
    Bytes out(2 + width);
    ztPutLE16(out.data(), id);
    // `claimedSize` changes the size word but not the data. For example, `field(0x0015, {9}, 2,
    // 40)` is 5 bytes long and claims 40 data bytes, which makes a truncated field.
    const u32 size =
        claimedSize < 0 ? static_cast<u32>(data.size()) : static_cast<u32>(claimedSize);
    if (width == 2) {
        ztPutLE16(out.data() + 2, static_cast<u16>(size));
    } else {
        ztPutLE32(out.data() + 2, size);
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Ids of the well-formed fields of a block, in order.
std::vector<u16> ids(const u8* block, u32 length, u32 width = 2) {
    std::vector<u16> out;
    u32 remaining = length;
    const u8* p = block;
    u16 id;
    u32 size;
    // A successful parse returns the start of the data and takes the header off `remaining`; the
    // loop takes off the data. For the 20-byte block of the first test, `remaining` goes 20, 16,
    // 12, 8, 5, and then the last field claims 40 with 1 byte left, so the walk stops.
    while (const u8* data = ztParseExtraField(p, id, size, remaining, width)) {
        out.push_back(id);
        remaining -= size;
        p = data + size;
    }
    return out;
}

// A block from ztAdd/AppendExtraField, freed at scope end.
struct Owned {
    u8* block = nullptr;
    u32 length = 0;
    // Freeing needs the length that the edit stored, so `block` and `length` must stay a pair. A
    // refused edit leaves a null block and nothing to free.
    ~Owned() {
        if (block) ztBlockFree(block, length);
    }
};

TEST(ExtraField, ParsesFieldsAndStopsAtATruncatedOne) {
    // The three fields take 8, 7 and 5 bytes, 20 in all, and the last one claims 40 data bytes but
    // has 1.
    const Bytes block =
        cat({field(0x000A, Bytes(4, 1)), field(0x7075, Bytes(3, 2)), field(0x0015, {9}, 2, 40)});
    u16 id = 0;
    u32 size = 0;
    u32 remaining = static_cast<u32>(block.size());
    const u8* data = ztParseExtraField(block.data(), id, size, remaining, 2);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(id, 0x000A);
    EXPECT_EQ(size, 4u);
    // Only the 4 header bytes have been taken off; the caller still has to subtract the 4 data
    // bytes.
    EXPECT_EQ(remaining, block.size() - 4);
    // The truncated last field is absent to every walk and look-up.
    EXPECT_EQ(ids(block.data(), static_cast<u32>(block.size())),
              (std::vector<u16>{0x000A, 0x7075}));
    EXPECT_EQ(ztGetExtraFieldData(0x0015, size, block.data(), static_cast<u32>(block.size()), 2),
              nullptr);
    EXPECT_NE(ztGetExtraFieldData(0x7075, size, block.data(), static_cast<u32>(block.size()), 2),
              nullptr);
    // The size is an output of the look-up, so this is the value left by the successful search for
    // 0x7075.
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(
        ztGetExtraFieldSize(block.data(), ZT_EXTRA_NO_SKIP, static_cast<u32>(block.size()), 2),
        8u + 7u);
    // Stepping: the next field after the first, then null at the truncated one.
    u32 left = static_cast<u32>(block.size());
    // `left` is updated by each call and has to be passed on together with the returned pointer.
    // The offsets 8 and 15 are the ends of the first two fields.
    const u8* next = ztGetNextExtraField(block.data(), left, 2);
    ASSERT_EQ(next, block.data() + 8);
    next = ztGetNextExtraField(next, left, 2);
    ASSERT_EQ(next, block.data() + 15);
    EXPECT_EQ(ztGetNextExtraField(next, left, 2), nullptr);
}

TEST(ExtraField, RefusesWhatDoesNotFitItsWidth) {
    u16 id;
    u32 size;
    // Three bytes are one short of the smallest header, 2 for the id and 2 for the size. The
    // refusal must leave `remaining` as it was.
    const Bytes tiny = {0x01, 0x00, 0x00};
    u32 remaining = 3;
    EXPECT_EQ(ztParseExtraField(tiny.data(), id, size, remaining, 2), nullptr);
    EXPECT_EQ(remaining, 3u);
    EXPECT_EQ(ztParseExtraField(nullptr, id, size, remaining, 2), nullptr);
    const Bytes f = field(1, {1, 2});
    remaining = static_cast<u32>(f.size());
    // The field itself is well formed, so only the unsupported width 3 can cause the refusal.
    EXPECT_EQ(ztParseExtraField(f.data(), id, size, remaining, 3), nullptr);
    // Width 4: the archive extra data record's fields.
    const Bytes wide = cat({field(0x0014, Bytes(70000, 7), 4), field(0x0016, {1}, 4)});
    EXPECT_EQ(ids(wide.data(), static_cast<u32>(wide.size()), 4),
              (std::vector<u16>{0x0014, 0x0016}));
    EXPECT_NE(ztGetExtraFieldData(0x0016, size, wide.data(), static_cast<u32>(wide.size()), 4),
              nullptr);
}

// The edge cases of the block edits, one row each.
TEST(ExtraField, EditsBlocksAsTheCasesDemand) {
    struct Case {
        const char* what;
        Bytes block;
        // Add replaces the fields that already have the id and puts the new one at the end, Append
        // keeps them, and Delete removes them. With width 2 the resulting block may have at most
        // 65535 bytes: 65531 plus a 4-byte header just fits.
        enum { Add, Append, Delete } op;
        u16 id;
        u32 dataLength;
        bool refused;            // add/append answer null
        std::vector<u16> after;  // ids of the result
        u32 length;              // length of the result (0: not checked)
    } cases[] = {
        {"65531-byte block refuses one more data byte (65536 > 0xFFFF)",
         field(0x0100, Bytes(65527, 0)),
         Case::Add,
         0x0200,
         1,
         true,
         {},
         0},
        {"65531-byte block takes an empty field (65535)",
         field(0x0100, Bytes(65527, 0)),
         Case::Add,
         0x0200,
         0,
         false,
         {0x0100, 0x0200},
         65535},
        {"data longer than 0xFFFF never fits width 2", {}, Case::Append, 1, 0x10000, true, {}, 0},
        {"adding 0x000A to a block with two leaves one, at the end",
         cat({field(0x000A, {1}), field(0x0001, {2}), field(0x000A, {3})}),
         Case::Add,
         0x000A,
         2,
         false,
         {0x0001, 0x000A},
         5 + 6},
        {"appending a second 0x0015 keeps the first",
         field(0x0015, {1, 2}),
         Case::Append,
         0x0015,
         3,
         false,
         {0x0015, 0x0015},
         6 + 7},
        {"adding to a block with a truncated field drops it",
         cat({field(0x5455, {1}), field(0x7875, {1}, 2, 9)}),
         Case::Add,
         0x0001,
         1,
         false,
         {0x5455, 0x0001},
         5 + 5},
        {"deleting an absent id returns the well-formed length",
         cat({field(0x5455, {1}), field(0x7875, {1}, 2, 9)}),
         Case::Delete,
         0x0001,
         0,
         false,
         {0x5455},
         5},
        {"deleting removes every field of the id",
         cat({field(7, {1}), field(8, {}), field(7, {})}),
         Case::Delete,
         7,
         0,
         false,
         {8},
         4},
        {"deleting drops what follows a truncated field",
         cat({field(7, {1}), field(8, {}), field(9, {1}, 2, 5)}),
         Case::Delete,
         7,
         0,
         false,
         {8},
         4},
    };
    // The reference is not const because deleting edits the row's own bytes in place.
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An empty block is passed as a null pointer with length 0.
        const u8* block = c.block.empty() ? nullptr : c.block.data();
        const u32 length = static_cast<u32>(c.block.size());
        if (c.op == Case::Delete) {
            // The buffer keeps its size, and the returned value is the new length, so the bytes
            // from `n` on are leftovers that must not be read.
            const u32 n = ztDelExtraField(c.block.data(), c.id, length, 2);
            EXPECT_EQ(ids(c.block.data(), n), c.after);
            if (c.length) {
                EXPECT_EQ(n, c.length);
            }
            continue;
        }
        Bytes data(c.dataLength + 1, 0x5A);  // never empty: a null data pointer is refused
        // Made anew for each row, so the block is freed at the end of the pass, also when an
        // assertion or `continue` leaves it early.
        Owned out;
        out.block =
            c.op == Case::Add
                ? ztAddExtraField(block, length, c.id, c.dataLength, data.data(), out.length, 2)
                : ztAppendExtraField(block, length, c.id, c.dataLength, data.data(), out.length, 2);
        if (c.refused) {
            EXPECT_EQ(out.block, nullptr);
            continue;
        }
        ASSERT_NE(out.block, nullptr);
        EXPECT_EQ(ids(out.block, out.length), c.after);
        if (c.length) {
            EXPECT_EQ(out.length, c.length);
        }
    }
}

TEST(ExtraField, CopySkipsAnIdAndStopsBeforeAFieldThatDoesNotFit) {
    // The fields take 6, 5 and 7 bytes, 18 in all. Skipping id 2 leaves 13. With room for 12, the
    // first two make 11 and the third would need 18, so the copy stops there without writing part
    // of it.
    Bytes block = cat({field(1, {1, 1}), field(2, {2}), field(3, {3, 3, 3})});
    Bytes out(100, 0);
    EXPECT_EQ(ztCopyExtraField(out.data(), block.data(), 2, 100, static_cast<u32>(block.size()), 2),
              6u + 7u);
    EXPECT_EQ(ids(out.data(), 13), (std::vector<u16>{1, 3}));
    EXPECT_EQ(ztCopyExtraField(out.data(), block.data(), ZT_EXTRA_NO_SKIP, 12,
                               static_cast<u32>(block.size()), 2),
              11u);
    // In place, moving fields down over the skipped one.
    const u32 n = ztCopyExtraField(block.data(), block.data(), 1, static_cast<u32>(block.size()),
                                   static_cast<u32>(block.size()), 2);
    EXPECT_EQ(ids(block.data(), n), (std::vector<u16>{2, 3}));
    // After the move, field 2 starts at 0 with its data at 4, and field 3 starts at 5 with its
    // data at 9. Checking the data bytes shows that the contents moved along with the headers.
    EXPECT_EQ(block[4], 2);
    EXPECT_EQ(block[9], 3);
    // A null data pointer is refused even for an empty field.
    u32 length = 0;
    EXPECT_EQ(ztAddExtraField(nullptr, 0, 1, 0, nullptr, length, 2), nullptr);
}

}  // namespace

}  // namespace extra_field_test
}  // namespace
