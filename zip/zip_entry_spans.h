// ZipEntrySpans: where each entry of a loaded ZIP directory starts, for the reader's check that an
// entry's data stays its own. An entry's data must end before the next entry's local header (or
// the directory, in the segment the directory starts in), and two entries of the directory must
// not share one local header: a reader that let either happen would hand out one entry's bytes
// under another's name, or read a header as data.
//
// The directory loader adds every entry and the directory's start, then seals the table; the
// reader asks it for each entry it extracts. One thread at a time.
//
// The same table tells whether the segments of a split set, or the volumes of a spanned one,
// join: by the sizes of the segments, every entry must end exactly where the next entry or the
// directory starts. A segment cut short moves that end behind the next start, and the entry would
// read the next segment's bytes as its own; a segment that grew, or bytes put inside an entry,
// leave bytes that no entry holds, which an entry crossing into the next segment would read in
// place of its own last ones. A data descriptor counts as long as its entry makes it, never as
// long as the room left would have it: a gap four octets longer or shorter than the real one
// would otherwise pass as a descriptor of another form.
#pragma once

#include <vector>

#include "core/zt_types.h"

class ZtStream;

class ZipEntrySpans {
public:
    // No bound: the entry may run to the end of its segment.
    static constexpr u64 kNoLimit = ~u64(0);

    // Forgets every entry and the directory's start.
    void clear() noexcept;
    // Room for `count` entries, as a directory announces them (a hint: at most 1 Mi entries are
    // set aside, and a failure to do so is ignored).
    void reserve(u64 count) noexcept;
    // The entry whose local header is at (segment, offset), known by its central header's
    // position `central` (its identity, and its place in the directory's order); `stored` bytes
    // of data follow its local header, and a data descriptor follows them when `descriptor` is
    // set, which must repeat the directory's CRC-32 `crc32`, `stored` and the decoded `size`.
    void add(u32 segment, u64 offset, u64 central, u64 stored = 0, bool descriptor = false,
             u32 crc32 = 0, u64 size = 0);
    // The directory starts at (segment, offset): no entry starts at or behind it there.
    void setDirectoryStart(u32 segment, u64 offset) noexcept;
    // Sorts the entries by where they start; called once every entry was added.
    void seal();
    // The entries added, and whether there are none.
    size_t size() const noexcept { return spans_.size(); }
    bool isEmpty() const noexcept { return spans_.empty(); }

    // The offset the entry (segment, offset, central) must end before (kNoLimit: no bound).
    // False when an entry earlier in the directory starts at the same place, or the entry starts
    // at or behind the directory's start.
    bool limit(u32 segment, u64 offset, u64 central, u64* end) const;
    // Whether the segments of the split or spanned set `stream` (a sealed table's, with the
    // directory's start known) join as the entries say: each entry's local header lies where the
    // directory puts it, its fixed part whole in its segment, and the entry (local header, stored
    // data and the data descriptor its flag announces) ends exactly where the next entry or the
    // directory starts, counted through the sizes of the segments between. A descriptor is 12
    // octets, 20 where the entry is Zip64 (its local header has a Zip64 field, or a size of the
    // directory's needs one), and 4 more when it starts with its signature; its CRC-32 and sizes
    // are the directory's (zeros behind a masked local header). 0 when they join; 405 when an
    // entry runs past the next start (a segment shorter than what it holds, or a descriptor that
    // starts inside what the sizes give the entry's data); 1101 when no local header is where the
    // directory puts one, or bytes that no entry holds lie between an entry and the next start (a
    // segment longer than its entries, bytes put inside an entry), or a descriptor is not its
    // entry's. A segment that cannot be had throws its code (203 when the split listener has
    // none). The segments are met front to back, each once, as the volumes of a spanned set are
    // put in: its size is read when the walk reaches it, with each entry's local header and the
    // octets around its data descriptor.
    // Every entry is counted: the first code is the answer, and each entry that does not join is
    // added to `breaks` (when given) with its own code, so that a reader can refuse that entry's
    // data wherever it is asked for; so is the entry in front of a local header that is not where
    // the directory puts it, whose counted bytes hold what moved it.
    struct Break {
        u32 segment;
        u64 offset;
        u32 code;
    };
    u32 checkJoins(ZtStream* stream, std::vector<Break>* breaks = nullptr) const;

private:
    struct Span {
        u32 segment;
        u32 crc32;
        u64 offset;
        u64 central;
        u64 stored;
        u64 size;
        bool descriptor;
    };
    static bool before(const Span& a, const Span& b) noexcept;
    class SetWalk;
    // checkJoins for the entry at `index`: 0, or its code; `moved` is set when no local header
    // is where the directory puts the entry's.
    u32 checkJoin(size_t index, SetWalk& walk, bool* moved) const;

    std::vector<Span> spans_;
    bool directoryKnown_ = false;
    u32 directorySegment_ = 0;
    u64 directoryOffset_ = 0;
};
