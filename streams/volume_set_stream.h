// VolumeSetStream: a MultiStream over an archive file and the further volumes beside it that are
// named by number, as the ARJ volumes ("x.arj", "x.a01", "x.a02" ...) and the LHA parts ("x.lzh",
// "x.l01" ...) are. Volume 0 is the file itself; volume k is the base name (the file name less
// one of the format's own extensions, compared without regard to case) plus the subclass's
// extension for k. A volume that is not found is asked of the split listener, which may name
// another folder; the folder where a volume was found is where the next is looked for.
//
// Only reading: the set is never written. Reads stop at the end of the current volume unless the
// flags allow going on (FLAG_READ_PAST_COUNT); with FLAG_QUIET_VOLUMES a read that goes on only
// takes a volume that is found without asking anybody, so reading past the end of the last volume
// of a damaged archive never puts a question to the user.
#pragma once

#include "streams/multi_stream.h"

class VolumeSetStream : public MultiStream {
public:
    // Reads that run on into a further volume only take one found without the listener.
    static constexpr u16 FLAG_QUIET_VOLUMES = 0x100;

    // `segment` is ZT_SEGMENT_CURRENT or a volume number; false when it cannot be had (never
    // while FLAG_WRITING is set: the set is only read).
    bool openSegment(u32 segment) override;
    // Only for a set of one volume: a stream of the same kind on the same file; null otherwise.
    ZtPtr<ZtStream> clone() override;
    u32 read(void* buffer, u32 length) override;

    // Moves `count` bytes forward from the current position, on into the following volumes
    // (found as a read finds them) where the current one ends and FLAG_READ_PAST_COUNT allows it.
    // False when a volume needed is not there; the stream then stands at the end of the last one.
    bool skip(u64 count);

    // Opens volume `index`: the name recorded for it, else the one its number gives, else what
    // the split listener points to. Null when there is none; a listener's cancel throws 4.
    ZtPtr<ZtStream> loadSplitSegment(u32 index);

    // Sets or clears FLAG_QUIET_VOLUMES.
    void setQuietVolumes(bool quiet) noexcept {
        flags_ = quiet ? static_cast<u16>(flags_ | FLAG_QUIET_VOLUMES)
                       : static_cast<u16>(flags_ & ~FLAG_QUIET_VOLUMES);
    }

    const ZtString& getFolder() const noexcept { return folder_; }
    const ZtString& getFileName() const noexcept { return fileName_; }
    const ZtString& getBaseName() const noexcept { return baseName_; }

protected:
    // Binds the set to `path` (made absolute; 102 without the file system, 104 without a path).
    void construct(ZtSplitArchiveListener* listener, const wchar_t* path, u64 segmentSize,
                   u16 flags);
    // The format's own extensions (with their dots, ending with null), cut from the file name to
    // make the base name.
    virtual const wchar_t* const* archiveExtensions() const = 0;
    // The file-name extension of volume `index` (at least 1), with its dot.
    virtual ZtString volumeExtension(u32 index) const = 0;
    // A new stream of the same kind, not yet bound (for clone).
    virtual ZtPtr<VolumeSetStream> newSibling() const = 0;

private:
    ZtString folder_;    // with its trailing '/'
    ZtString fileName_;  // of volume 0
    ZtString baseName_;
    ZtString path_;       // as given, for clones
    bool quiet_ = false;  // inside a read that runs on into the next volume
};
