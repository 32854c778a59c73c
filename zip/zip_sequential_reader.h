// ZipSequentialReader: the ZIP reader's way through an archive that arrives front to back (a pipe,
// standard input). It walks the stream for local headers, extracting each entry as its header
// comes (through the reader's extractStream and extractVerify), takes in the central headers when
// it reaches them (a central header replaces the entry its local header made, unless the two name
// it differently: the entry is on disk under its local name already) and stops at the end record.
//
// It also keeps the data-descriptor window of the entry being read: an entry whose sizes follow
// its data in a data descriptor (read from a pipe, or from a local header alone) is delimited by
// that descriptor, and its CRC-32 and sizes are taken from it once its data has been read.
//
// The reader owns its sequential reader; one extraction at a time uses it (such archives are read
// in order).
#pragma once

#include <map>
#include <utility>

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
    // ZtExtractArchive::extractArchive does; the entries extracted. Garbage between records is
    // stepped over. Null callback 104; the callback's or a listener's cancel 4; a masked local
    // header 1113; an entry with a data descriptor that cannot be read through to its descriptor
    // 1118.
    u32 walk(ZtArchiveContext* context, ZtStream* stream, ZtExtractArchive::ItemCallback callback,
             void* user, u32 extractFlags);
    // One entry of the walk, `stream` standing right after its local header's signature.
    // Outcome: 0 extracted, 1 skipped or failed, 3 the callback stopped the walk, 1112 the rest
    // of the entry could not be read. Null stream or callback 104; the codes of walk.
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
    // Steps over what is left of an entry's data: outcome 1, or 1112 when it ends early; an
    // entry with a data descriptor that cannot be read through throws 1118.
    u32 skipRest(ZtStream* stream, ZipArchiveItem* item, u64 dataStart);
    // The entry the local header at the stream's position (in `segment`, its signature consumed)
    // describes: the entry the walk is in from now on.
    ZtPtr<ZipArchiveItem> readLocalEntry(ZtStream* stream, u32 segment);
    // The callback's data and end steps for an entry the callback began, its data extracted into
    // `target` between them: the entry's result. The callback's cancel throws 4.
    u32 extractEntry(ZtArchiveContext* context, ZtExtractArchive::ItemCallback callback, void* user,
                     ZipArchiveItem* item, ZtPtr<ZtStream>& target, u32 extractFlags);
    // A central header met by the walk (its signature consumed).
    void takeCentralHeader(ZtArchiveContext* context, ZtStream* stream);

    ZipExtractArchive& reader_;
    ZipDirectoryLoader& directory_;
    // The entries the walk took, by where their local headers start: a central header met later
    // finds the entry it describes there, whatever names the two headers give it.
    std::map<std::pair<u32, u64>, ZtPtr<ZipArchiveItem>> walked_;
    // The entry whose data ends at its data descriptor, its window and descriptor form, and
    // whether its descriptor has been read.
    ZtPtr<ZipDataSubStream> data_;
    ZipArchiveItem* item_ = nullptr;
    bool zip64_ = false;
    bool read_ = false;
};
