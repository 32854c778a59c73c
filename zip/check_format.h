// CheckFormat: whether the removable volume now in the drive may take the next segment of a
// spanned ZIP set. ZipMultiStream builds one on the stack for each segment it begins; every
// rejection is reported to the split listener with a reason, and the stream then asks for another
// volume.
//
// The volume is the file system mounted where the segment's folder lies (its mount point, from the
// file system's mount table); its drive type, label and free space are asked of g_pFileSystem.
// The write probe goes into the segment's own folder and is always removed. With the wipe option
// every file of the volume is removed only after the listener confirmed it for that mount point;
// without a confirmation, or without a mount point, nothing is wiped and the volume is refused.
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_archive_options.h"
#include "api/zt_item_collection.h"
#include "api/zt_listeners.h"
#include "core/zt_date.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

class CheckFormat {
public:
    enum : u32 { ACCEPTED = 0, REJECTED = 3 };
    // The write probe's file name.
    static constexpr const wchar_t* kProbeName = L"albiuxwb.u1q";
    // Free space below this counts as a full volume (without option 1, 2 or 3).
    static constexpr u64 kMinFreeSpace = 0x10000;

    // `formatOption` is the archive options' ZT_DISK_FMT value (0 without options). None of the
    // objects is owned; they outlive the check.
    CheckFormat(ZtArchiveContext* context, ZtSplitArchiveListener* listener,
                ZtArchiveRootFolder* root, u32 formatOption) noexcept
        : context_(context), listener_(listener), root_(root), formatOption_(formatOption) {}

    // Whether the volume that holds `path` (the segment file to create) may be used: ACCEPTED or
    // REJECTED. `answerForAll` belongs to the stream and carries the listener's "for all" answer
    // from volume to volume; `previous` is the modify date of the previous segment's file (0 for
    // the first segment). No file system: 102; no listener where one must be asked: 102; a failing
    // free-space or status query propagates.
    u32 doCheck(const wchar_t* path, bool& answerForAll, const ZtDate& previous);
    // The volume label of `path`; false when the file system cannot tell (it throws, or there is
    // none).
    bool getVolumeName(ZtString& label, const wchar_t* path);
    // Formatting a volume is not provided: always false.
    bool doFormat(const wchar_t* path, bool quick);

    // Whether the last doCheck found a volume of another spanned set that the listener agreed to
    // overwrite (or that its "for all" answer covered): a file of the segment's name on it may
    // then be removed without asking again.
    bool overwriteAgreed() const noexcept { return overwriteAgreed_; }

private:
    bool noSpaceTest() const noexcept { return formatOption_ >= 1 && formatOption_ <= 3; }
    // Reports `reason` and answers the listener's answer.
    u32 report(u32 reason);
    ZtSplitArchiveListener* listener() const;
    // Removes every entry of the volume mounted at `mountPoint` (not the mount point itself);
    // false when something is left or the folder cannot be listed.
    bool wipeVolume(const ZtString& mountPoint);

    ZtArchiveContext* context_;
    ZtSplitArchiveListener* listener_;
    ZtArchiveRootFolder* root_;
    u32 formatOption_;
    bool overwriteAgreed_ = false;
};
