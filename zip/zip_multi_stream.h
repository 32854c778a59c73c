// ZipMultiStream: the stream the ZIP writers and readers see for a split set (segment files of a
// fixed maximum size in one folder) or a spanned set (one file on each removable volume). It adds
// to MultiStream what the ZIP form needs: the naming of segments while and after they are written
// and when they are looked for, the questions to the context's split listener when a segment or
// volume is missing, the volume labels of spanned sets, the span marker at the start of the first
// segment, where the end of central directory record lies, and the removal of an abandoned
// output. The ZIP rows of the format table make it (zip/zip_format.h) for ZIP archives whenever
// the context has a split listener.
//
// Names (F folder, N file name, B base name = N less ".zip", ".exe" or ".z01"):
//   split: segment k is written as F+N and renamed F+B+".z%02u"(k+1) when k+1 begins (".z100"
//   from the 100th segment on); the last keeps F+N. With a self-extractor: F+B+".exe", then
//   F+B+".zip", finished ones F+B+".z02" ...; the ".exe" keeps its name.
//   spanned: F+N on every volume, volume k labelled "PKBACK# %03u"(k+1).
//
// Nothing that this stream did not create is removed without the listener's consent: an existing
// file of a finished segment's name, or of the segment's name on a volume that is not known as
// another spanned set's (onConfirmRemove). deleteFiles removes what this write created, and only
// that.
#pragma once

#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_archive_options.h"
#include "api/zt_item_collection.h"
#include "core/zt_stat.h"
#include "core/zt_string.h"
#include "streams/multi_stream.h"

class ZipCentralDirEnd;

class ZipMultiStream final : public MultiStream {
public:
    // Mode flags besides the base's FLAG_WRITING (0x01), FLAG_READ_PAST_COUNT (0x20) and
    // FLAG_NO_SHARING (0x80).
    enum : u16 {
        FLAG_SFX = 0x02,      // the archive starts with a self-extractor: segment 0 is ".exe"
        FLAG_SPANNED = 0x04,  // one segment per removable volume
        FLAG_STAT = 0x10,     // finished segment files receive the archive status
    };
    // The size of the room a new split segment must have before it is taken.
    static constexpr u32 kSegmentReserve = 0x4000;

    // A new stream over the set whose (last) file is `path`. `stat` (may be null) is the status
    // finished files receive; `root` (not owned) and `options` may be null. Null context or
    // path: 104; no file system: 102.
    static ZtPtr<ZipMultiStream> create(ZtArchiveContext* context, const wchar_t* path,
                                        const ZtStat* stat, u64 segmentSize, u16 flags,
                                        ZtArchiveRootFolder* root, ZtArchiveOptions* options);
    // create, answered as a plain stream.
    static ZtPtr<ZtStream> make(ZtArchiveContext* context, const wchar_t* path, const ZtStat* stat,
                                u64 segmentSize, u16 flags, ZtArchiveRootFolder* root,
                                ZtArchiveOptions* options);

    ZipMultiStream() = default;
    ~ZipMultiStream() override;

    // 169 besides the base's ids.
    ZtObject* getInterface(u32 id) override;
    // A reading copy of a one-segment set; null otherwise.
    ZtPtr<ZtStream> clone() override;
    // Closes the current segment; a written set's last file receives the archive status.
    void close() override;
    bool openSegment(u32 segment) override;

    // Finds and loads the set's end of central directory record, which fixes the segment count
    // and the last segment; false when there is none (the listener gave up).
    bool loadCentralDirEnd(ZipCentralDirEnd& end);
    // Removes the files of an abandoned output that this stream created (every segment of a
    // split set; on a spanned set the current volume's file). 0, or 5 when one could not be
    // removed. No file system: 102.
    u32 deleteFiles();
    // Turns the "PK00" marker within the first 64 bytes of segment 0 into the split-set marker
    // "PK\x07\x08"; true when it was there. No current segment: 102.
    bool adjustSpanSignature();

    // The reader says whether the archive has a self-extractor prefix: while true, segment 0 is
    // also looked for under an ".exe" name.
    void setFirstMayBeSfx(bool value) noexcept { firstMayBeSfx_ = value; }
    bool getFirstMayBeSfx() const noexcept { return firstMayBeSfx_; }
    // The writer hands itself and its context over; the writer base drops both (null) before it
    // reopens or deletes the output.
    void setRootFolder(ZtArchiveRootFolder* root) noexcept { root_ = root; }
    void setContext(ZtArchiveContext* context);
    ZtArchiveContext* getContext() const noexcept { return context_.get(); }
    // Sets mode flags (FLAG_READ_PAST_COUNT for the reader by local headers).
    void setFlags(u16 set, u16 clear) noexcept {
        flags_ = static_cast<u16>((flags_ & ~clear) | set);
    }
    const ZtStat& getArchiveStat() const noexcept { return stat_; }
    const wchar_t* getCurrentFileName() const noexcept { return segmentPath_.c_str(); }
    const ZtString& getFolder() const noexcept { return folder_; }
    const ZtString& getFileName() const noexcept { return fileName_; }
    const ZtString& getBaseName() const noexcept { return baseName_; }

    // What the ZIP readers ask of their archive stream, which may or may not be a set's stream:
    // the end records (loadCentralDirEnd for a set, else a search of the stream's end), whether
    // the archive has a self-extractor prefix, the context's split listener for the extraction,
    // and reading on from segment to segment whatever count is known (the reader by local
    // headers).
    static bool loadEndRecords(ZtStream* stream, ZipCentralDirEnd& end);
    static void noteSfx(ZtStream* stream, bool hasSfx) noexcept;
    static void takeListener(ZtStream* stream, ZtArchiveContext* context);
    static void readPastCount(ZtStream* stream) noexcept;

    // The spanned-set label of volume `number` (1-based): "PKBACK# 001".
    static ZtString volumeLabel(u32 number);
    // ".z01" ... ".z99", ".z100" ... for the 1-based segment number.
    static ZtString splitExtension(u32 number);

private:
    void construct(ZtArchiveContext* context, const wchar_t* path, const ZtStat* stat,
                   u64 segmentSize, u16 flags, ZtArchiveRootFolder* root,
                   ZtArchiveOptions* options);
    ZtPtr<ZtStream> createSplitSegment(u32 index);
    ZtPtr<ZtStream> createSpanSegment(u32 index);
    ZtPtr<ZtStream> loadSplitSegment(u32 index);
    ZtPtr<ZtStream> loadSpanSegment(u32 index);
    void loadCentral(u32 index);
    bool loadSegment(u32 index);

    ZtSplitArchiveListener* listener() const;
    // Asks for the segment at `folder`; 4 throws 4.
    u32 askSegment(u32 segment, u32 kind, ZtString& folder);
    // Closes and drops the current segment stream (errors propagate when `quiet` is false).
    void closeSegment(bool quiet);
    // Makes sure a new split segment has room: writes kSegmentReserve bytes and cuts them again.
    static bool reserveRoom(ZtStream* stream) noexcept;
    // Removes an existing file at `path` before a segment takes its name; a file this stream did
    // not create needs the listener's consent unless `agreed`. False when it stays.
    bool clearPath(const ZtString& path, bool agreed);
    // Moves the finished segment file to `target` (copying across file systems).
    void moveSegment(const ZtString& from, const ZtString& target);
    void applyStatus(const wchar_t* path);
    // Writes the folders of the files this stream created to the disk (each once), quietly.
    void syncFolders() noexcept;
    bool createdHere(const ZtString& path) const;
    void forgetCreated(const ZtString& path);

    ZtString folder_;
    ZtString fileName_;
    ZtString baseName_;
    bool answerForAll_ = false;
    bool firstMayBeSfx_ = true;
    ZtArchiveRootFolder* root_ = nullptr;
    ZtPtr<ZtArchiveContext> context_;
    ZtPtr<ZtArchiveOptions> options_;
    // The files this stream created that still exist, under their current names.
    std::vector<ZtString> created_;
};
