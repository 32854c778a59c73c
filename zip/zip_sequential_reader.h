// ZipSequentialReader: the ZIP reader's way through an archive that arrives front to back (a pipe,
// standard input). It walks the stream for local headers, extracting each entry as its header
// comes (through the reader's extractStream and extractVerify), takes in the central headers when
// it reaches them and stops at the end record. There it holds the directory against the entries it
// walked: a central header replaces the entry its local header made (unless the two name it
// differently: the entry is on disk under its local name already), and a central entry that no
// local header brought was never extracted: it is a failed item, and the archive's damage. Every
// entry is handed to the callback provisionally: in a sound directory that lists every other
// entry as walked, a file it does not list (an older copy of a name written again, an entry left
// out to delete it) is no entry of the archive. It leaves the tree, is reported (phase 28, 1101)
// and the callback withdraws what it made for it; the name it held goes to the next entry of its
// stored name in its folder that the directory lists (which the walk had given a numbered name),
// as the directory's load names them, and the callback hears of that rename. (A folder entry it
// does not list stays, for what the folder holds.)
//
// What it cannot see it reports as the walk's damage (damage(), the reader's load result after the
// walk): data that ends before the end record, a record missing where the previous one ended (the
// walk steps over the bytes there to the next record it finds), a directory that disagrees with
// the entries walked.
//
// It also keeps the data-descriptor window of the entry being read: an entry whose sizes follow
// its data in a data descriptor (read from a pipe, or from a local header alone) is delimited by
// that descriptor, and its CRC-32 and sizes are taken from it once its data has been read. A
// folder given data and a descriptor (writers that stream every entry write each folder so) is
// read as a file: its data decoded and checked against its descriptor.
//
// The reader owns its sequential reader; one extraction at a time uses it (such archives are read
// in order).
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_extract_archive.h"
#include "api/zt_stream.h"

class ZipArchiveItem;
class ZipDataSubStream;
class ZipDirectoryLoader;
class ZipExtractArchive;

class ZipSequentialReader {
public:
    // `reader` is the reader whose tree takes the entries and which extracts them; `directory`
    // takes the end record the walk meets. Both own the sequential reader or outlive it.
    ZipSequentialReader(ZipExtractArchive& reader, ZipDirectoryLoader& directory) noexcept;
    ZipSequentialReader(const ZipSequentialReader&) = delete;
    ZipSequentialReader& operator=(const ZipSequentialReader&) = delete;
    ~ZipSequentialReader();

    // Walks `stream` from its position to the end record, calling `callback` for each entry as
    // ZtExtractArchive::extractArchive does; the entries extracted. Bytes before the first record
    // (a stub) and bytes between records are stepped over, the latter as damage. Each central
    // entry read that no local header brought is reported through the callback as failed
    // (begin, then end with 1101) when the walk is over. Null callback 104; the callback's or a
    // listener's cancel 4; a masked local header 1113; an entry with a data descriptor that
    // cannot be read through to its descriptor 1118.
    u32 walk(ZtArchiveContext* context, ZtStream* stream, ZtExtractArchive::ItemCallback callback,
             void* user, u32 extractFlags);
    // What the last walk found wrong with the archive as a whole, 0 for nothing: 405 the stream
    // ended before the end record (the callback did not stop the walk); 1102 the directory
    // disagrees with the entries walked (a central entry without its local header, placing it
    // elsewhere or describing other data than it; an end record whose count the central headers
    // read do not agree with, as the directory's reader holds them against it, or that places the
    // directory elsewhere); 1101 bytes stood where a record should have begun. The first of these
    // that applies.
    u32 damage() const noexcept { return damage_; }
    // One entry of the walk, `stream` standing right after its local header's signature.
    // Outcome: 0 extracted, 1 skipped or failed, 3 the callback stopped the walk, 1112 the rest
    // of the entry could not be read (its data ends with the stream). Null stream or callback
    // 104; a local header cut short 1101; the codes of walk.
    u32 extractLocalItem(ZtArchiveContext* context, ZtExtractArchive::ItemCallback callback,
                         void* user, ZtStream* stream, u32 extractFlags);

    // ---- The data-descriptor window.
    // The window of `item`'s data over `stream` (standing at the data), delimited by the
    // descriptor (8-byte sizes in it when `zip64`); it becomes the current one.
    ZtPtr<ZipDataSubStream> window(ZtStream* stream, ZipArchiveItem* item, bool zip64);
    // Whether `item`'s data is read through the current window.
    bool isDelimited(ZipArchiveItem* item) const noexcept;
    // The descriptor form of `item`: the one its local header gave when it is the entry the walk
    // is in, else `otherwise`.
    bool zip64For(ZipArchiveItem* item, bool otherwise) const noexcept;
    // Reads the rest of `item`'s data up to its descriptor, and the descriptor (the item takes
    // its CRC-32 and sizes); false when it cannot be found. A cancel (4) is passed on.
    bool finish(ZtStream* stream, ZipArchiveItem* item);
    // Forgets the current window (the archive stream is going).
    void reset() noexcept;

private:
    // Steps over what is left of an entry's data: outcome 1, or 1112 when it ends early (also
    // before the descriptor of an entry that has one); an entry whose descriptor does not fit
    // its data throws 1118.
    u32 skipRest(ZtStream* stream, ZipArchiveItem* item, u64 dataStart);
    // The entry the local header at the stream's position (in `segment`, its signature consumed)
    // describes: the entry the walk is in from now on.
    ZtPtr<ZipArchiveItem> readLocalEntry(ZtStream* stream, u32 segment);
    // The callback's data and end steps for an entry the callback began, its data extracted into
    // `target` between them: the entry's result. The callback's cancel throws 4.
    u32 extractEntry(ZtArchiveContext* context, ZtExtractArchive::ItemCallback callback, void* user,
                     ZipArchiveItem* item, ZtPtr<ZtStream>& target, u32 extractFlags);
    // A central header met by the walk (its signature consumed): kept for settle.
    void takeCentralHeader(ZtStream* stream);
    // Holds the central headers read against the entries walked and puts them into the tree;
    // with `report`, the central entries no local header brought are reported as failed items.
    // True when every central entry found its local header where the directory places it (once
    // the end record is read: `ended`) and describes the same data. With `report`, and `whole`
    // (the end record was read, agrees with the central headers, and no record was stepped
    // over), a directory that holds every entry as walked has the entries it does not list
    // withdrawn (withdrawUnlisted) before the central headers take their entries' places.
    bool settle(ZtArchiveContext* context, ZtExtractArchive::ItemCallback callback, void* user,
                bool ended, bool report, bool whole);

    // An entry the walk took, whether a central header has claimed it, and whether the walk
    // handed it to the callback and counted it extracted.
    struct Walked {
        ZtPtr<ZipArchiveItem> item;
        bool claimed = false;
        bool handed = false;
        bool counted = false;
    };
    // Takes the entries (not folders) that no central header claimed out of the tree, reporting
    // each (phase 28, 1101) and withdrawing what the callback made for it; a name one of them
    // held goes to the next claimed entry of the same stored name in the same folder, whose own
    // goes on to the next (as a directory's load would name them), and the callback hears of
    // each such rename. The number of withdrawn entries the walk had counted extracted.
    u32 withdrawUnlisted(ZtArchiveContext* context, ZtExtractArchive::ItemCallback callback,
                         void* user);

    ZipExtractArchive& reader_;
    ZipDirectoryLoader& directory_;
    // The entries the walk took, by where their local headers start (refused names too): a
    // central header met later finds the entry it describes there (moved by the bytes in front
    // of the archive), or by its stored name.
    std::map<std::pair<u32, u64>, Walked> walked_;
    // The central headers read, in directory order.
    std::vector<ZtPtr<ZipArchiveItem>> central_;
    u32 damage_ = 0;
    u32 withdrawn_ = 0;  // entries counted extracted that settle withdrew
    // The entry whose data ends at its data descriptor, its window and descriptor form, and
    // whether its descriptor has been read.
    ZtPtr<ZipDataSubStream> data_;
    ZipArchiveItem* item_ = nullptr;
    bool zip64_ = false;
    bool read_ = false;
};
