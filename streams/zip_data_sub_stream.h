// ZipDataSubStream: a read-only window over data of unknown length that ends where its terminator
// begins, leaving the inner stream positioned at the terminator. Two forms:
//
// - Pattern form: the data ends right before the first occurrence of a byte pattern (1 to 24
//   bytes). The strong-encryption data stream uses it to find its trailer.
// - Data-descriptor form: the data of a ZIP entry written with a data descriptor (general flag
//   0x0008) ends where a descriptor that records the number of bytes delivered so far begins: a
//   12-byte descriptor without signature (its u32 compressed size at offset 4), the 16-byte form
//   with "PK\x07\x08" (the size at offset 8), in the Zip64 form the same with u64 sizes, and an
//   all-zero Zip64 descriptor followed by the next local or central header. The sequential ZIP
//   reader delimits entries read from a pipe with it.
//
// The data is examined block-wise, with the results of examining it a byte at a time through a
// 24-byte look-ahead window: a terminator is looked for at each position in turn, with the 24
// bytes from there on (fewer only where the inner stream ends sooner: a stream cut right after
// its last descriptor still ends there). Data that ends without a terminator is delivered whole
// (in both forms); a damaged entry then fails its checks.
//
// A stored entry's data is its own bytes, and a run of them can look like a descriptor for the
// count delivered so far (eight zero bytes at the start already do). With `checkStored` a
// candidate is taken only when its CRC-32 also matches the bytes delivered and the next record's
// "PK" follows it, as for every descriptor of stored, unencrypted data; the reader asks for it
// for exactly those entries.
#pragma once

#include "core/zt_buffer.h"
#include "streams/filtered_stream.h"

class ZipDataSubStream : public FilteredStream {
public:
    // Data-descriptor form; `zip64` the descriptor has 8-byte sizes. Null inner: 104.
    static ZtPtr<ZipDataSubStream> create(ZtStream* inner, bool zip64, bool checkStored = false);
    // Pattern form. A null inner stream or pattern, or a length outside 1..24, throws 104.
    static ZtPtr<ZipDataSubStream> create(ZtStream* inner, const unsigned char* pattern,
                                          u32 length);

    ZipDataSubStream(ZtStream* inner, const unsigned char* pattern, u32 length);
    ZipDataSubStream(ZtStream* inner, bool zip64, bool checkStored);

    // Delivers the data up to the terminator. When the terminator is found the inner stream is
    // moved back to its first byte (a relative seek over the bytes read ahead, at most 4096), and
    // every later read returns 0. No inner stream: 102.
    u32 read(void* buffer, u32 length) override;
    u32 write(const void*, u32) override { return 0; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    // The inner stream's word, but the end bit is this window's own: the inner stream is read
    // ahead and may be at its end long before the reader is. No size is known. Forward-only: the
    // search for the terminator goes on from where it stands, so it never rewinds.
    u32 getStat(ZtStat* stat) override;

    bool isEnded() const noexcept { return ended_; }
    // True when the data ended at a terminator (the inner stream stands at it), false while
    // reading and when the inner stream ran out first.
    bool foundTerminator() const noexcept { return found_; }
    u64 getDelivered() const noexcept { return delivered_; }
    // Reads and drops the rest of the data; returns the bytes dropped.
    u64 drain();

private:
    static constexpr u32 kLookAhead = 4096;
    static constexpr u32 kDescriptorWindow = 24;

    u32 readPattern(u8* out, u32 length);
    u32 readDescriptor(u8* out, u32 length);
    // Fills the window from the inner stream; false when the inner stream has ended.
    bool fill();
    // A descriptor form that matches at a position: its length and the CRC-32 it records.
    struct Candidate {
        u32 length;
        u32 crc;
    };
    // The data descriptors for `count` delivered bytes that may start at `at` (`available` bytes
    // there, 24 at most looked at), at most 3, into `found`; returns how many.
    u32 descriptorAt(const u8* at, u32 available, u64 count, Candidate* found) const noexcept;
    // The stored-data checks of a candidate of `length` bytes: its CRC-32 is that of the bytes
    // delivered, and the next record's "PK" or the end of the data follows it.
    bool storedDescriptorAt(const u8* at, u32 available, u32 length, u32 crc,
                            u32 deliveredCrc) const noexcept;
    // Looks for a descriptor at the first `positions` held bytes, delivering at most `room` of
    // them into `out`; returns the bytes delivered, `found` when the data ended at a descriptor.
    u32 scanDescriptor(u8* out, u32 room, u32 positions, bool* found);
    // Ends the data at held byte `index`: the inner stream goes back to it.
    void endAt(u32 index);
    void deliver(u8* out, u32 count);

    u8 window_[kLookAhead];
    u32 start_ = 0;  // first held byte in window_
    u32 count_ = 0;  // held bytes from start_
    u64 delivered_ = 0;
    bool ended_ = false;
    bool found_ = false;
    bool innerDone_ = false;
    bool descriptorMode_ = false;
    bool zip64_ = false;
    bool checkStored_ = false;
    u32 crc_ = 0;  // CRC-32 of the bytes delivered (with checkStored)
    ZtBuffer terminator_;
};
