// ZipLocalExtractArchive (class id 179): reads a ZIP archive by its local headers, the way a
// truncated or damaged archive (or one whose directory is missing) must be read. It walks the
// archive's bytes for local header signatures and builds the item tree from the headers it meets;
// a central header met on the way takes the place of the item its local header made. Everything
// else (item data, checks, extraction) is the ZIP reader's: items are extracted from the positions
// recorded here exactly as from positions a directory gives. The factory makes one for archive
// type 17.
//
// A central header that names its local header's entry differently is reported (phase 28, 1101)
// and the entry keeps its local name. An entry taken from a local header whose sizes are in a data
// descriptor has its data delimited by that descriptor and takes its sizes and CRC-32 from there,
// whatever the local header holds.
//
// Central headers bring their signature fields to the signature handler: with the certificate
// store of the directory's first header, the entries' own signatures verify when they are
// extracted. The directory's signature is not checked here: its digest needs the directory that
// only the end record locates.
//
// Errors in the walk end it without failing the load: the items taken so far stay, and the code
// is reported as the end of phase 10 (and kept as the load result). A walk that reaches the end of
// the stream without having met an end record behind its last local header read an archive cut
// short: 405, with the items taken kept; so did a walk through a split set whose segments do not
// join where the central headers it met say (checkSplitSetJoins), and a walk whose last end record
// is on another disk than the segment it was met in (a set read from its last segment alone).
#pragma once

#include <map>
#include <utility>

#include "zip/zip_extract_archive.h"

class ZipLocalExtractArchive final : public ZipExtractArchive {
public:
    // Create flag: after each local header, step over the item's stored data by its compressed
    // size instead of searching through it for the next header.
    static constexpr u32 kSkipData = 0x1;

    // Out of memory: 101.
    static ZtPtr<ZipLocalExtractArchive> create(u32 flags);

    explicit ZipLocalExtractArchive(u32 flags) noexcept : createFlags_(flags) {}

    // 179 the reader; the rest as the ZIP reader.
    ZtObject* getInterface(u32 id) override;
    // Walks the archive stream; a progress listener's cancel (4) is passed on.
    void loadDirectory(ZtArchiveContext* context) override;
    // loadDirectory, answering whether the tree then holds a file or folder.
    bool loadLocalDirectory(ZtArchiveContext* context);

    // One local or central header whose signature was just read from `stream`. Null stream: 104.
    void loadLocal(ZtArchiveContext* context, ZtStream* stream);
    void loadCentral(ZtArchiveContext* context, ZtStream* stream);

private:
    u32 createFlags_;
    // The entries the walk took, by where their local headers start: a central header met later
    // finds the entry it describes there, whatever names the two headers give it.
    std::map<std::pair<u32, u64>, ZtPtr<ZipArchiveItem>> walked_;
    u64 itemsTaken_ = 0;  // local headers taken, over every walk of this reader
    // Where the central headers the walk met place their entries, and where the first of them
    // (the directory) starts.
    ZipEntrySpans centrals_;
};
