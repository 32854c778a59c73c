// LhaMultiStream: an LHA archive split into parts ("x.lzh", then "x.l01", "x.l02" ... "x.l99",
// "x.l100"; a name without ".lzh" or ".lha" keeps its extension: "x.bin.l01") as one stream.
// The parts are pieces of one archive, so reads run on from one part into the next; a part that
// is not found is asked of the split listener, except when the reader only looks whether
// another header follows (it sets FLAG_QUIET_VOLUMES then), so that the end of an archive never
// asks for a part that was never made.
#pragma once

#include "streams/volume_set_stream.h"

class LhaMultiStream : public VolumeSetStream {
public:
    // The stream over the archive at `path` and its parts; the split listener comes from
    // `context` (may be null); `stat` is not used. No path: 104; no file system: 102.
    static ZtPtr<LhaMultiStream> create(ZtArchiveContext* context, const wchar_t* path,
                                        const ZtStat* stat, u64 segmentSize, u16 flags);

protected:
    ZtString volumeExtension(u32 index) const override;
    ZtPtr<VolumeSetStream> newSibling() const override;
    const wchar_t* const* archiveExtensions() const override;
};
