/*
 * Decides whether a volume may receive the next segment of a spanned set. doCheck resolves the
 * mount point behind the segment's folder and lets drives that are not removable through at once.
 * Other volumes pass through label, free space, previous-segment match, write probe and optional
 * wipe in that order, and the first refusal ends the check. Questions and refusals go through the
 * listener, while overwriteAgreed_ keeps the outcome of the overwrite question for the caller
 * after doCheck returns.
 */
#include "zip/check_format.h"

#include "core/zt_exception.h"
#include "core/zt_stat.h"
#include "fs/file_find.h"
#include "fs/file_name.h"
#include "fs/file_stream.h"
#include "fs/file_system.h"
#include "fs/file_wipe.h"

namespace {

// The folder part of `path`, with its trailing "/" ("" for a bare name).
ZtString folderOf(const wchar_t* path) {
    const u32 length = ZtString::length(path);
    const wchar_t* name = ztFileNameFindName(path, length);
    // The name pointer lies inside `path`, so the difference is the folder's length: 9 for
    // "/media/a/set.z01", giving "/media/a/".
    return ZtString(path, static_cast<u32>(name - path));
}

}  // namespace

ZtSplitArchiveListener* CheckFormat::listener() const {
    // Thrown only when a listener is really needed, so a check that asks and reports nothing runs
    // without one.
    if (!listener_) throw ZtException(ZT_E_NO_OBJECT);
    return listener_;
}

u32 CheckFormat::report(u32 reason) { return listener()->onVolumeProblem(reason); }

bool CheckFormat::getVolumeName(ZtString& label, const wchar_t* path) {
    try {
        if (!g_pFileSystem) return false;
        g_pFileSystem->getVolumeLabel(label, path);
        return true;
    } catch (...) {
        return false;
    }
}

bool CheckFormat::doFormat(const wchar_t* path, bool quick) {
    (void)path;
    (void)quick;
    return false;
}

u32 CheckFormat::doCheck(const wchar_t* path, bool& answerForAll, const ZtDate& previous) {
    // Cleared before the argument checks, so an agreement from an earlier call cannot outlive an
    // early return or throw.
    overwriteAgreed_ = false;
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    FileSystem* fs = g_pFileSystem;
    if (!fs) throw ZtException(ZT_E_NO_OBJECT);
    // The volume is known by its mount point; a drive root taken from the path's first
    // characters would name an unrelated folder here.
    const ZtString folder = folderOf(path);
    ZtString volume;
    const bool mounted = fs->getMountPoint(volume, folder.isEmpty() ? L"." : folder.c_str());
    // The folder stands in for the queries below, but `mounted` stays false and later rules out a
    // wipe.
    if (!mounted) volume = folder.isEmpty() ? ZtString(L".") : folder;

    if (fs->getDriveType(volume.c_str()) != ZT_DRIVE_REMOVABLE) return ACCEPTED;

    ZtString label;
    if (!getVolumeName(label, volume.c_str())) {
        if (formatOption_ == 1 || formatOption_ == 2) return ACCEPTED;
        // Here the listener's answer decides, and zero accepts; the later reports reject whatever
        // it answers.
        return report(ZtSplitArchiveListener::VOLUME_LABEL_UNREADABLE) != 0 ? REJECTED : ACCEPTED;
    }

    bool full = false;
    if (!noSpaceTest()) {
        u64 bytes = 0;
        // A failed query counts as full. 65535 free bytes are too few, 65536 are enough.
        full = !fs->getFreeSpace(volume.c_str(), bytes) || bytes < kMinFreeSpace;
    }

    bool exists = false;
    if (label.getLength() >= 6 && ZtString::compareIgnoreCase(label.c_str(), L"PKBACK", 6) == 0) {
        // A volume of a spanned set: still the previous one, or another set's.
        ZtStat status;
        if (fs->getFileStat(status, path, nullptr)) {
            exists = true;
            // A zero `previous` marks the first segment, which has no predecessor to match.
            if ((status.getUsageMask() & ZtStat::USE_MODIFY_DATE) && previous.getStdTime64() != 0 &&
                status.getModifyDate().getStdTime64() == previous.getStdTime64()) {
                report(ZtSplitArchiveListener::VOLUME_HOLDS_PREVIOUS);
                return REJECTED;
            }
        }
        // No question is asked when the volume is full and lacks the file, because the space test
        // below rejects it anyway.
        if (!answerForAll && !(!exists && full)) {
            if (listener()->onOverwriteVolume(label.c_str(), answerForAll) != 0) return REJECTED;
        }
        overwriteAgreed_ = true;
    }

    // An existing segment file lets a full volume pass. `exists` is set only under a PKBACK label,
    // so with other labels a full volume is always refused.
    if (!noSpaceTest() && full && !exists) {
        report(ZtSplitArchiveListener::VOLUME_FULL);
        overwriteAgreed_ = false;
        return REJECTED;
    }

    // The probe goes where the segment goes, and never stays.
    ZtString probe = folder;
    probe.append(kProbeName);
    bool writable = false;
    {
        u32 error = 0;
        ZtPtr<FileStream> stream;
        try {
            stream = FileStream::create(probe.c_str(), ZT_ACCESS_READ_WRITE, 0, ZT_CREATE_NEW,
                                        &error, nullptr, 0);
        } catch (...) {
            // A failed create becomes an unwritable volume, reported below, instead of an
            // exception to the caller.
            stream.reset();
        }
        if (stream) {
            writable = stream->isOpen();
            try {
                stream->close();
            } catch (...) {
            }
            // The stream is released before its file is deleted.
            stream.reset();
            fs->deleteFile(probe.c_str());
        }
    }
    if (!writable) {
        report(ZtSplitArchiveListener::VOLUME_NOT_WRITABLE);
        overwriteAgreed_ = false;
        return REJECTED;
    }

    // The wipe comes after the probe, so an unwritable volume is refused before the listener is
    // asked to confirm.
    if (formatOption_ == ZT_DISK_FMT_WIPE_VOLUME) {
        overwriteAgreed_ = false;
        // Only a volume whose mount point is known is wiped, and only with the listener's
        // confirmation for that mount point.
        if (!mounted) {
            report(ZtSplitArchiveListener::VOLUME_WIPE_FAILED);
            return REJECTED;
        }
        if (listener()->onConfirmRemove(ZtSplitArchiveListener::WIPE_VOLUME, volume.c_str()) != 0)
            return REJECTED;
        if (!wipeVolume(volume)) {
            report(ZtSplitArchiveListener::VOLUME_WIPE_FAILED);
            return REJECTED;
        }
    }
    return ACCEPTED;
}

bool CheckFormat::wipeVolume(const ZtString& mountPoint) {
    if (!g_pFileSystem || !g_pFileSystem->isFolder(mountPoint.c_str())) return false;
    ZtString prefix = mountPoint;
    if (!prefix.endsWith(L'/')) prefix.append(L'/');
    ZtString pattern = prefix;
    pattern.append(L"*");
    bool clean = true;
    try {
        FileFind find;
        for (bool more = find.find(pattern.c_str()); more; more = find.next()) {
            // Skipping "." and ".." keeps the wipe from reaching the mount point itself or its
            // parent.
            if (find.isDots()) continue;
            ZtString name;
            find.getName(name, ZT_NAME_KEEP);
            ZtString entry = prefix;
            entry.append(name.c_str());
            // One failed entry does not stop the loop; the rest are still removed and the result
            // is false.
            if (!ztFileWipe(context_, root_, nullptr, entry.c_str(), ZT_FILE_WIPE_DELETE))
                clean = false;
        }
    } catch (const ZtException& e) {
        // Cancellation must reach the caller and not pass for an ordinary wipe failure.
        if (e.code == ZT_E_CANCEL) throw;
        return false;
    }
    return clean;
}
