// SevenZipMultiStream (a MultiStream): a 7z archive split into numbered volumes, "name.001",
// "name.002" ..., read as one stream. The set is taken in whole when the stream is made: the first
// volume's start header tells how long the archive is, and the volumes are opened one after the
// other until their sizes reach it (a volume that is not there is asked for through the split
// listener); without a readable start header the set is the run of volumes that exist. So the
// stream knows its size and every volume's place: seeking works from every origin, the end
// included, and a read runs on from one volume into the next. Only one volume file is open at a
// time.
#pragma once

#include <vector>

#include "core/zt_string.h"
#include "streams/multi_stream.h"

class SevenZipMultiStream final : public MultiStream {
public:
    // The set whose first volume is `path`; `listener` (may be null) is asked for missing
    // volumes. A volume that cannot be had: 203 (4 when the listener cancels); no file system or a
    // set of more than 9999 volumes: 102 and 203.
    static ZtPtr<SevenZipMultiStream> create(ZtSplitArchiveListener* listener, const wchar_t* path,
                                             u16 flags);

    SevenZipMultiStream() = default;

    u32 read(void* buffer, u32 length) override;
    u32 write(const void*, u32) override { throw ZtException(ZT_E_NOT_WRITABLE); }
    // Positions are of the whole set; the segment argument is not used. A negative target: 206.
    i64 seek(i64 offset, ZT_SEEK_DIR origin, u32 segment) override;
    bool setSize(u64) override { return false; }
    // The base's record and word, with the set's size.
    u32 getStat(ZtStat* stat) override;
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;
    // Makes volume `segment` the open one (ZT_SEGMENT_CURRENT: the current one).
    bool openSegment(u32 segment) override;
    // The same set, with no volume open.
    ZtPtr<ZtStream> clone() override;

    u64 getTotalSize() const noexcept { return total_; }

private:
    // Opens volume `v` (0 the first), asking the listener while it is missing; null when it
    // cannot be had. Records the volume's name and size.
    ZtPtr<ZtStream> loadSplitSegment(u32 v);
    // Reads the whole set's layout; see create.
    void scan();
    // The archive's length from the start header of the first volume, or 0 when unknown.
    u64 declaredLength();

    ZtString folder_;    // the volumes' folder, with its final '/'
    ZtString fileName_;  // the first volume's name
    ZtString baseName_;  // the first volume's name without its last extension
    std::vector<u64> sizes_;
    u64 total_ = 0;
    u64 position_ = 0;
};
