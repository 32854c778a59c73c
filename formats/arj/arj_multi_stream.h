// ArjMultiStream: an ARJ archive and its further volumes ("x.arj", then "x.a01", "x.a02" ...
// "x.a99", "x.a100"; a name without ".arj" keeps its extension: "x.bin.a01") as one stream. Each
// volume is a whole archive of its own that the reader enters by seeking to its start, so reads
// stay within their volume; a volume that is not found is asked of the split listener.
#pragma once

#include "streams/volume_set_stream.h"

class ArjMultiStream : public VolumeSetStream {
public:
    // The stream over the archive at `path` and its volumes; the split listener comes from
    // `context` (may be null); `stat` is not used. No path: 104; no file system: 102.
    static ZtPtr<ArjMultiStream> create(ZtArchiveContext* context, const wchar_t* path,
                                        const ZtStat* stat, u64 segmentSize, u16 flags);

protected:
    ZtString volumeExtension(u32 index) const override;
    ZtPtr<VolumeSetStream> newSibling() const override;
    const wchar_t* const* archiveExtensions() const override;
};
