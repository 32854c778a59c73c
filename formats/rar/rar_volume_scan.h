// rarScanVolume: a walk over the block headers of one RAR file (format 4, the one of RAR 1.5 to
// 4.x, and format 5), stepping over all data, for what the libarchive back end needs and
// libarchive does not tell: whether the file is a volume of a set and whether another volume
// follows, whether its headers are encrypted, and per file header the host system, attributes,
// checksum, method and whether the entry is encrypted (libarchive reads RAR 5 encryption records as
// garbage). It decodes nothing and trusts nothing: every length is checked against the header that
// holds it and the file, headers are capped in size and the entries in number; a damaged or cut
// header ends the walk with `complete` false.
#pragma once

#include <vector>

#include "api/zt_stream.h"
#include "core/zt_types.h"

struct RarScannedEntry {
    u32 hostOS = 0;      // RAR_HOST_... (format 5's Windows and Unix mapped to 2 and 3)
    u32 attributes = 0;  // a Unix mode or DOS attributes, as hostOS says
    u32 crc = 0;
    bool crcKnown = false;
    u32 method = 0;  // '0' (stored) to '5'
    u64 packSize = 0;
    u64 size = 0;
    bool sizeKnown = true;
    bool directory = false;
    bool encrypted = false;
    bool continued = false;   // the data continues from the previous volume
    bool splitAfter = false;  // the data continues in the next volume
};

struct RarVolumeScan {
    // The most file headers recorded; further ones only set `overflow`.
    static constexpr size_t kMaxEntries = 1u << 20;
    // The largest header read.
    static constexpr u32 kMaxHeaderSize = 2u << 20;
    // How far into a file the signature is looked for (a self-extracting archive's code first).
    static constexpr u32 kSignatureSearch = 1u << 20;

    u32 format = 0;  // 0 no RAR signature found, else 4 or 5
    bool headersEncrypted = false;
    bool isVolume = false;
    i64 volumeNumber = -1;  // as the file says, 0 the first; -1 unknown
    bool endFound = false;  // the end-of-archive header was met
    bool nextVolume = false;
    bool complete = false;  // the walk reached the end header or the end of the file cleanly
    bool overflow = false;
    std::vector<RarScannedEntry> entries;  // file headers in order, continuation headers included

    // Whether the set goes on after this volume: the end header says so, or, without one, the last
    // file's data continues.
    bool needsNextVolume() const noexcept {
        if (endFound) return nextVolume;
        return !entries.empty() && entries.back().splitAfter;
    }
};

// Walks `stream` (which must seek) from its start; read errors end the walk like a cut header.
RarVolumeScan rarScanVolume(ZtStream* stream);

// Appends the entries of a further volume (or the first) to `all`, joining each continuation
// header to the entry it continues: the joined entry takes the last part's checksum and split
// flag and adds up the packed sizes.
void rarJoinEntries(std::vector<RarScannedEntry>& all, const std::vector<RarScannedEntry>& more);
