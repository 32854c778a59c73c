/*
 * Holds the shared decisions for adding disk files to an archive: reading the caller's path,
 * describing a listed entry, choosing its archived name and attributes, and asking or telling the
 * listeners. The real name, which reaches the file on disk, is kept apart from the converted one,
 * which is meant for the archive. Nothing is kept between calls, and a cancel answer leaves as an
 * exception.
 */
#include "engine/add_from_disk.h"

#include <sys/stat.h>

#include "api/zt_listeners.h"
#include "core/zt_exception.h"
#include "fs/file_find.h"
#include "fs/file_name.h"

ZtString ztAddPathUnescape(const wchar_t* path) {
    ZtString out;
    for (const wchar_t* p = path; *p; ++p) {
        if (*p == L'\\') {
            // A lone backslash at the end escapes nothing and is dropped: "a\*b\" gives "a*b".
            // Stopping here also keeps p from stepping past the terminator.
            if (!p[1]) break;
            ++p;
        }
        out.append(*p);
    }
    return out;
}

void ztAddConvertName(ZtString& name, ZT_NAME_CONVERT mode) {
    if (!name.isEmpty()) ztFileNameConvertPath(name, mode);
}

void ztAddApplyAttributeRules(ZtStat& status, ZtItemOptions* options) {
    // The mask runs first, so an added bit is set even when the mask clears it: 0x21 with mask
    // 0x20 and addition 0x01 gives 0x21.
    status.setAttributes((status.getAttributes() & options->getAttributeMask()) |
                         options->getAttributeAdd());
}

ZtString ztAddFoundEntry(FileFind& find, const wchar_t* folder, ZT_NAME_CONVERT convert,
                         bool follow, ZtStat& status) {
    ZtStat linkRecord;
    find.getStat(status, convert, follow ? nullptr : &linkRecord);
    // An empty usage mask means that no link record was filled in, so the entry's ordinary status
    // stands.
    if (!follow && linkRecord.getUsageMask() != 0) status = linkRecord;
    ZtString realName;
    find.getName(realName, ZT_NAME_KEEP);
    ZtString path;
    ztFileNameMakePath(path, folder, realName.c_str());
    return path;
}

bool ztAddFolderIdentity(const wchar_t* path, std::pair<u64, u64>& identity) {
    struct stat st;
    if (::stat(ZtString(path).toFileSystem().c_str(), &st) != 0) return false;
    identity = {static_cast<u64>(st.st_dev), static_cast<u64>(st.st_ino)};
    return true;
}

ZtString ztAddItemName(const ZtString& own, const ZtString& full, const wchar_t* name, bool ownName,
                       bool storePaths, ZtItemOptions* options, ZT_NAME_CONVERT convert) {
    if (name) return name;
    ZtString result;
    if (storePaths && !ownName) {
        const ZT_PATH_STORE storage = options->getPathStorage();
        if (storage == 0 || storage == 2) {
            result = own;
        } else if (storage == 3) {
            result = full;
        } else {
            ZtString relative = options->getRelativePath();
            ZtString fullPath = full;
            // Both sides are converted alike, so that the relative folder can still match the
            // start of the path.
            if (convert != ZT_NAME_KEEP) {
                ztAddConvertName(relative, convert);
                ztAddConvertName(fullPath, convert);
            }
            ztFileNameTrimPath(result, storage, relative.c_str(), fullPath.c_str());
            return result;
        }
    } else if (!ownName && convert != ZT_NAME_KEEP && own != full &&
               full.getLength() > own.getLength()) {
        // Every component is converted (short names), then the converted name is what follows
        // the converted folder part.
        ZtString folderPart(full.c_str(), full.getLength() - own.getLength());
        ZtString fullPath = full;
        ztAddConvertName(folderPart, convert);
        ztAddConvertName(fullPath, convert);
        // The converted folder's length, not the original's, marks where the name starts. If the
        // folder comes back as "DOCS~1/", skip is 7; as "DOCS~1" it is 6 plus 1 for the separator.
        u32 skip = folderPart.getLength();
        if (!folderPart.endsWith(L'/') && !folderPart.endsWith(L'\\')) ++skip;
        return skip < fullPath.getLength() ? ZtString(fullPath.c_str() + skip) : ZtString();
    } else {
        result = own;
    }
    ztAddConvertName(result, convert);
    return result;
}

bool ztAddFilterListenerTakes(ZtArchiveContext* context, ZtArchiveRootFolder* archive,
                              const wchar_t* full, ZtStat& status) {
    if (!context) return true;
    ZtPtr<ZtItemFilterListener> listener = context->getFilterListener();
    if (!listener) return true;
    const u32 answer =
        listener->onFilterItem(archive, full, status, ZtItemFilterListener::FILTER_ADD);
    // Another non-zero answer only leaves this file out.
    if (answer == ZT_ANSWER_CANCEL) throw ZtException(ZT_E_CANCEL);
    return answer == 0;
}

void ztAddReportLeftOut(ProgressReporter* reporter, ZtArchiveRootFolder* archive,
                        ZtArchiveItem* folder, const wchar_t* path, u32 code) {
    if (!reporter) return;
    const u32 answer =
        reporter->notifyProgressBegin(archive, folder, ZT_PROGRESS_ADD_FILE, path, 0);
    reporter->notifyProgressEnd(archive, folder, ZT_PROGRESS_ADD_FILE, path, code);
    // Thrown only after End, so a cancel does not leave a Begin without its End.
    if (answer == ZT_ANSWER_CANCEL) throw ZtException(ZT_E_CANCEL);
}
