// TarExtractArchive (class id 161): reads a tar archive of any form (old, ustar, GNU, pax) into
// the engine's tree and hands out each entry's data. Its stream may be the archive file, or a
// decompression stream that the factory stacked on a .tar.gz or .tar.bz2 file; such a stream only
// goes forward (archive flag 4): an entry is then reached by decoding again from the start while
// the archive has fewer than 6 files, and from an unnamed temporary copy of the whole tar data
// otherwise (one per context, kept as its archive object "tar-temp-extract-stream", or one of the
// reader's own). From a pipe (archive flag 8) no directory is loaded: the one-pass walk
// (extractArchive) makes the entries as it meets them.
//
// Two entries of the same path are both kept, the later one renamed ("x(1)"), so that extraction
// from the tree and the one-pass walk give the same files. A walk that stops early (a damaged
// header, data or padding cut short, data that ends without the end blocks, as a cut at a
// member's end leaves it) keeps what it read and says so through getLoadResult, which extraction
// reports as a warning. Over a decompression stream, the compressed data is read to its end after
// the tar's end blocks, so its own check (a GZip trailer, the BZip2 stream CRC) is made: its
// failure is the load result too, found by the directory walk or the one-pass walk. GNU sparse
// entries are listed under their real names but never extracted in their packed form: their data
// fails with 1106.
#pragma once

#include <map>

#include "engine/extract_archive.h"
#include "formats/tar/tar_archive_item.h"

class TarExtractArchive final : public ExtractArchive {
public:
    // The forward-only stream's data is copied to a temporary file from this many files on.
    static constexpr u64 kCopyFromFiles = 6;
    static constexpr const wchar_t* kTempObjectName = L"tar-temp-extract-stream";

    // Out of memory: 101.
    static ZtPtr<TarExtractArchive> create();

    // 161 with the reader, then the base's answers.
    ZtObject* getInterface(u32 id) override;
    // 0x304 over a Deflate decompression stream, 0x104 over a BZip2 one, 4 otherwise.
    ZT_ARCHIVE_TYPE getArchiveType() override;

    // The factories' loader. Over a decompression stream of a file (a .tar.gz, a .tar.bz2) the
    // directory is put off once the first header has been read (it tells a tar from other data):
    // the first use of the tree loads it, and extracting the whole archive (extractArchive) lists
    // the entries on its own pass instead, so that the data is decoded once. Anything else, and
    // data without a first entry, loads at once (loadDirectory).
    void loadOrPutOff(ZtArchiveContext* context);
    // Walks every header into the tree. Over a decompression stream of a file its progress is the
    // bytes of the file read so far of the file's size. A header error or data cut short ends the
    // walk with the entries read so far (getLoadResult tells the code); cancel (4) passes on.
    void loadDirectory(ZtArchiveContext* context) override;
    u32 getLoadResult() const noexcept override { return loadResult_; }
    // A window of exactly the entry's size at its data; null for a folder. No item: the archive
    // stream for flags 1, else 104. A sparse entry: 1106.
    ZtPtr<ZtStream> extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                  u32 extractFlags) override;
    // Copies the entry's size into the target; 1207 when the data ends first. No item: 104.
    u64 extractVerify(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* source,
                      ZtStream* target) override;
    // The one-pass walk in archive order (the base's random-access walk when the stream seeks).
    // Over a directory put off it lists the entries as it meets them, reporting the load phase
    // (10) by the compressed bytes read of the file's size, and leaves the tree that
    // loadDirectory makes; a walk that does not reach the tar's end (cancel, a failing callback)
    // leaves the directory put off again.
    u32 extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                       u32 extractFlags) override;

    u64 getFileCount() const noexcept { return fileCount_; }

protected:
    void loadPutOffDirectory(ZtArchiveContext* context) override;

private:
    u32 walk(ZtArchiveContext* context, ItemCallback callback, void* user, u32 extractFlags,
             bool listing);
    // skip; a walk that meets the end of the data takes 1207 as its load result.
    bool stepOver(ZtStream* stream, u64 count);
    void forgetPartialListing() noexcept;
    ZtArchiveRootFolder* asRoot() { return static_cast<ZtExtractArchive*>(this); }
    // The whole tar data in a temporary file, made on first need (see the class comment).
    ZtPtr<ZtStream> temporaryCopy(ZtArchiveContext* context, ZtStream* archive);
    // Reads and drops `count` bytes; false when the data ends first.
    static bool skip(ZtStream* stream, u64 count, bool canSeek);

    u64 fileCount_ = 0;
    u32 loadResult_ = 0;
    ZtPtr<ZtStream> ownCopy_;
    // The loaded entries by the offset of their data, so that the one-pass walk meets the tree's
    // own entry for each header, renamed duplicates included.
    std::map<u64, ZtPtr<ZtArchiveItem>> byOffset_;
    // The first header loadOrPutOff read, the stream it read it from and where that stood after
    // it: the listing walk starts with it.
    ZtPtr<TarArchiveItem> firstHeader_;
    const ZtStream* firstHeaderStream_ = nullptr;
    i64 afterFirstHeader_ = 0;
};
