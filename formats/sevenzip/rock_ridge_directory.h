// RockRidgeDirectory: the tree an ISO 9660 image holds by its Unix extensions (Rock Ridge), read
// from the image's own primary directories, and the data of its files, read by their extents.
// The 7-Zip module lists an image by its Joliet names when it has them, without the entries only
// the Rock Ridge tree holds (symbolic links, paths too long for Joliet), and it never undoes the
// relocation of deep folders; so an image with Rock Ridge is listed and read from here, and the
// module lists and reads only images without it (seven_zip_extract_archive.h).
//
// The tree is the primary one under the Rock Ridge names ("NM"), modes ("PX"), times ("TF") and
// link targets ("SL"), with ISO 9660's relocation undone: a "CL" record stands for the folder it
// points at, a relocated folder ("RE") is not listed where it lies, and a folder that holds
// nothing but relocated ones (genisoimage's "rr_moved") goes with them. A record's place in the
// tree is its folder's: records are tied to each other by extent, never by name.
//
// Data is read straight from the extents: ISO 9660 keeps a file's bytes plain in one or more
// sections, the module lists no extents to match its items by, and what only Rock Ridge lists
// has no item of the module at all. Data in a form not read here (interleaved, or compressed
// with "ZF") fails its item as an unsupported method rather than passing as the file's bytes.
//
// Bounded: each folder's extent is read at most once and the folders read add up to no more than
// the image; at most kMaxEntries entries; what lies more than kMaxDepth levels down (the depth
// the archive tree takes) is listed as too deep, its folders not read; a record's continuation
// areas are read one after the other, each at most once and at most eight of them, and all the
// records' areas add up to no more than the image; names and link targets are capped. The walk
// asks `cancelled` between folders and continuation areas.
//
// Damage leaves out what it touches and the walk goes on: a folder that cannot be read, a "CL"
// record that points at a folder on its own path or at one read already (a loop), a relocated
// folder whose content no "CL" record places (unless folders past the depth were left unread:
// the records placing it may lie below them); damage() tells the first such code. Rock Ridge
// fields of one record that cannot be used (a name that cannot stand as a path component, a
// field whose length does not fit, a continuation area that cannot be read, is named twice or
// goes past the bound, a name or link past the cap) leave the entry listed under its ISO 9660
// name, marked damaged: its extraction fails with "data error".
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "api/zt_stream.h"
#include "core/zt_date.h"
#include "core/zt_types.h"
#include "engine/archive_folder.h"
#include "formats/sevenzip/seven_zip_bridge.h"

class RockRidgeDirectory {
public:
    static constexpr u32 kMaxEntries = 1000000;
    static constexpr u32 kMaxDepth = ZT_TREE_MAX_DEPTH;
    // A continuation area, a name or a link target longer than this is not taken.
    static constexpr u32 kMaxField = 4096;

    // One section of a file's data: where it starts in the image and its bytes.
    struct Section {
        u64 offset = 0;
        u32 size = 0;
    };

    static constexpr u32 kNoParent = 0xFFFFFFFFu;

    // An entry names the folder it lies in rather than holding its whole path, so a chain of
    // folders one inside the other takes the room of their own names (path builds one).
    struct Entry {
        u32 parent = kNoParent;  // the index of its folder's entry; kNoParent in the root
        std::string name;        // its own name, by the Rock Ridge fields
        bool folder = false;
        bool tooDeep = false;  // more than kMaxDepth levels down: a folder's content not read
        bool damaged = false;  // Rock Ridge fields that could not be used
        bool hasMode = false;
        u32 mode = 0;  // st_mode: the kind and the permission bits
        bool isLink = false;
        std::string link;  // the target's bytes
        u64 size = 0;
        std::vector<Section> sections;
        bool plain = true;  // false: the data is kept in a form not read here
        ZtDate modified;    // "TF", else the record's own date
        bool hasAccessed = false;
        ZtDate accessed;
        bool hasCreated = false;
        ZtDate created;
    };

    // Reads the image's directories from `image` (its position is left anywhere), asking
    // `cancelled` (when given) now and then. Throws only a cancel (4, also when `cancelled` says
    // so); a read that fails is the image's damage.
    explicit RockRidgeDirectory(ZtStream* image, std::function<bool()> cancelled = {});

    // Whether the image has Rock Ridge fields: then entries() is its tree.
    bool present() const noexcept { return present_; }
    // In the order of the walk: each folder before what it holds.
    const std::vector<Entry>& entries() const noexcept { return entries_; }
    // The path of entry `index` from the image's root, '/'-separated.
    std::string path(u32 index) const;
    // 0, or the code of the first damage the walk met (what it touched is not listed): 405 the
    // image ends inside its directories, 1426 a broken relocation, 1011 more than kMaxEntries.
    u32 damage() const noexcept { return damage_; }

    // Extracts the entries `indices` (ascending) through `callbacks` as the module extracts its
    // items: setStream, then the data to the write function when one is given, then
    // setOperationResult (a folder's result comes whether or not it got a stream). An answer of
    // setStream or setOperationResult other than 0 (and 1, skip, of setStream) ends the call with
    // that answer. A file whose data the image does not hold whole gets the result "data error".
    // One call at a time; what the callbacks or the image's stream throw passes on.
    SevenZipResult extract(const u32* indices, u32 count, ztSevenZipCallbacks& callbacks);

private:
    struct Record {
        std::string isoName;  // the ISO 9660 name less its version
        std::string name;     // the "NM" fields' text
        bool named = false;
        u32 extent = 0;
        u32 size = 0;
        bool folder = false;
        bool moreSections = false;  // the file's data goes on in the next record
        std::vector<Section> sections;
        u64 total = 0;
        bool plain = true;
        u8 date[7] = {};
        bool rockRidge = false;  // the record has Rock Ridge fields
        bool hasMode = false;
        u32 mode = 0;
        bool isLink = false;
        std::string link;
        bool partGoesOn = false;  // the last link component goes on in the next one
        bool relocated = false;   // "RE"
        bool hasChildLink = false;
        u32 childLink = 0;  // "CL": the extent of the folder the record stands for
        bool hasModified = false;
        ZtDate modified;
        bool hasAccessed = false;
        ZtDate accessed;
        bool hasCreated = false;
        ZtDate created;
        bool damaged = false;  // fields that could not be used (see the class comment)
    };

    // A "CE" field: where the record's fields go on.
    struct Continuation {
        u32 block = 0;
        u32 offset = 0;
        u32 size = 0;
    };

    bool readAt(u64 offset, u8* out, u32 length);
    bool readSector(u32 sector, u8* out);
    // The records of the folder at `extent` (`size` bytes), "." and ".." left out; false when
    // the folder could not be read whole (what was read is in `records`).
    bool readFolder(u32 extent, u32 size, std::vector<Record>& records);
    // The system-use area of one record and the continuation areas it leads to: their Rock Ridge
    // fields into `record`.
    void readSystemUse(const u8* area, u32 length, Record& record);
    // The fields of one area into `record`; the continuation areas it names are added to
    // `continuations`.
    void readFields(const u8* area, u32 length, Record& record,
                    std::vector<Continuation>& continuations);
    // Throws a cancel when `cancelled_` says so.
    void poll();
    // The size of the folder at `extent`, from its own "." record; false when no folder starts
    // there.
    bool folderSize(u32 extent, u32& size);
    // Lists what the folder at `extent` holds below the entry `parent` (kNoParent: the root);
    // true when it held relocated folders and nothing else.
    bool walk(u32 extent, u32 size, u32 parent, u32 depth);
    // The relocated folders no "CL" record placed: damage when they hold more than relocated
    // folders (the relocation folder some makers mark as relocated itself holds only those).
    void checkUnplaced();
    void fail(u32 code) noexcept {
        if (damage_ == 0) damage_ = code;
    }
    // Marks the folder at `extent` read; false when it was read before.
    bool firstVisit(u32 extent);

    ZtPtr<ZtStream> image_;
    u64 imageSize_ = 0;
    std::function<bool()> cancelled_;
    u64 folderBytes_ = 0;        // the folders' bytes read so far
    u64 continuationBytes_ = 0;  // the continuation areas' bytes read so far
    u32 areas_ = 0;              // the continuation areas read so far
    bool cut_ = false;           // folders past kMaxDepth were left unread
    u32 skip_ = 0;               // bytes before the fields in each system-use area ("SP")
    u32 records_ = 0;
    bool present_ = false;
    u32 damage_ = 0;
    std::set<u32> visited_;                   // folders' extents read
    std::set<u32> placed_;                    // folders' extents a "CL" record points at
    std::vector<std::pair<u32, u32>> moved_;  // relocated folders met: extent and size
    std::vector<Entry> entries_;
    std::mutex calls_;
};
