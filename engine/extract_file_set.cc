#include "engine/extract_file_set.h"

#include <algorithm>
#include <cwchar>
#include <string>

#include "api/zt_sh_link.h"
#include "engine/archive_context.h"
#include "engine/archive_folder_item.h"
#include "engine/extract_archive.h"
#include "fs/file_name.h"
#include "streams/eol_translation_stream.h"
#include "streams/progress_stream.h"

namespace {

// The reader flags of the solid walk when the caller gives none: the verifying copy.
constexpr u32 kSolidReadFlags = 14;
// End-of-line detection of a solid item whose data is not marked as text.
constexpr u32 kEolDetection = 0x2000;
// The numbered names a renamed item's file tries before it stays where it is.
constexpr u32 kNumberedTries = 1000;

bool pointerLess(const ZtPtr<ZtArchiveItem>& a, ZtArchiveItem* b) { return a.get() < b; }

// Holds ExtractFile::placeSettled_ for one folder's step, whatever ends it.
struct SettledPlace {
    bool& flag;
    SettledPlace(bool& settled, bool value) : flag(settled) { flag = value; }
    ~SettledPlace() { flag = false; }
    SettledPlace(const SettledPlace&) = delete;
    SettledPlace& operator=(const SettledPlace&) = delete;
};

// Whether `name` is a path as the tree keeps it: components that are neither empty, "." nor "..".
// Anything else (what a faulty reader could hand over) is joined to the target as it stands, for
// the checks before creation to refuse.
bool isTreePath(const wchar_t* name) {
    const wchar_t* start = name;
    for (const wchar_t* p = name;; ++p) {
        if (*p != L'/' && *p != 0) continue;
        const size_t length = static_cast<size_t>(p - start);
        if (length == 0) return false;
        if (start[0] == L'.' && (length == 1 || (length == 2 && start[1] == L'.'))) return false;
        if (*p == 0) return true;
        start = p + 1;
    }
}

}  // namespace

ExtractFileSet::ExtractFileSet(ZtArchiveContext* context, ZtExtractArchive* archive,
                               ZtItemOptions* itemOptions)
    : ExtractFile(context, archive, itemOptions) {}

ExtractFileSet::~ExtractFileSet() {
    clear();
    filter_.reset();
    currentOutput_.reset();
}

void ExtractFileSet::addItem(ZtArchiveItem* item) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    auto at = std::upper_bound(
        pending_.begin(), pending_.end(), item,
        [](ZtArchiveItem* a, const ZtPtr<ZtArchiveItem>& b) { return a < b.get(); });
    pending_.insert(at, ZtPtr<ZtArchiveItem>(item));
}

void ExtractFileSet::clear() { pending_.clear(); }

u32 ExtractFileSet::setPhase() const noexcept {
    return ZT_PROGRESS_EXTRACT_SET |
           ((setFlags_ & ZT_EXTRACT_TEST) ? u32{ZT_PROGRESS_EXTRACT_FLAG} : 0u);
}

u32 ExtractFileSet::reportItem(ZtArchiveItem* item, const wchar_t* path, u32) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!context_) return 0;
    ++done_;
    return progress(item, setPhase(), path, done_, total_);
}

u32 ExtractFileSet::extractItemSet(ZtArchiveItemSet* set, const wchar_t* target,
                                   ZtArchiveFolder* base, ZtItemFilter* filter, u32 flags,
                                   u32 includeMask, u32 excludeMask, u32 depth) {
    clear();
    targetFolder_ = target ? target : L"";
    base_ = base;
    filter_ = filter;
    setFlags_ = flags;
    if (flags & ZT_EXTRACT_TEST) setFlags_ |= ZT_EXTRACT_NO_FOLDER_ASK;
    u32 savedMode = folderAttributeMode_;
    folderAttributeMode_ &= ~0x02u;  // the set applies what it kept once, at its end
    if (!archive_) throw ZtException(ZT_E_NO_OBJECT);
    target_.setFolder(targetFolder_.c_str(), (setFlags_ & ZT_EXTRACT_TEST) != 0);
    targetFolder_ = target_.getFolder();
    // A directory that loaded only in part is the extraction's warning (a verification result
    // without an item) before anything is extracted, and its failure once what the directory
    // held is out: the items it lost were never extracted.
    auto* reader = ztGetInterface<ExtractArchive>(archive_.get(), ZT_CID_EXTRACT_ARCHIVE);
    const u32 loaded = reader ? reader->getLoadResult() : 0;
    if (context_ && loaded &&
        result(nullptr, ZT_PROGRESS_VERIFY_CRC, nullptr, loaded) == ZT_E_CANCEL)
        throw ZtException(ZT_E_CANCEL);
    u32 count = 0;
    try {
        count = (archive_->getArchiveFlags() & (ZT_ARCHIVE_SOLID | ZT_ARCHIVE_SEQUENTIAL))
                    ? extractSolid(set, includeMask, excludeMask, depth)
                    : extractNormal(set, includeMask, excludeMask, depth);
    } catch (...) {
        // A walk that stops (a failure, a cancel, a full disk) still leaves the folders it made
        // with their stored status; what stopped it is what the caller hears.
        folderAttributeMode_ = savedMode;
        target_.applyKeptFolders();
        throw;
    }
    folderAttributeMode_ = savedMode;
    u32 failedLinks = applyFolderStats();
    if (!set && reader && reader->getRootFolder()) reportTooDeep(*reader->getRootFolder());
    if (loaded) throw ZtException(loaded);
    // A walk can meet damage that only the archive's end shows (the check after the last item
    // of compressed data): it is the archive's failure like a directory that loaded in part.
    if (const u32 walked = reader ? reader->getLoadResult() : 0) {
        if (context_ && result(nullptr, ZT_PROGRESS_VERIFY_CRC, nullptr, walked) == ZT_E_CANCEL)
            throw ZtException(ZT_E_CANCEL);
        throw ZtException(walked);
    }
    return failedLinks < count ? count - failedLinks : 0;
}

void ExtractFileSet::reportTooDeep(ArchiveRootFolder& root) {
    if (!context_) return;
    const u32 q = itemPhase(setFlags_);
    const std::vector<ZtPtr<ZtArchiveItemUpdate>>& refused = root.tooDeepItems();
    for (size_t i = 0; i < refused.size(); ++i) {
        ZtString path;
        ztFileNameMakePath(path, targetFolder_.c_str(), refused[i]->getName());
        if (result(refused[i].get(), q, path.c_str(), root.refusedCode(i)) == ZT_E_CANCEL)
            throw ZtException(ZT_E_CANCEL);
    }
}

u32 ExtractFileSet::extractNormal(ZtArchiveItemSet* set, u32 includeMask, u32 excludeMask,
                                  u32 depth) {
    if (depth == 0)
        setFlags_ = (setFlags_ & ~(ZT_EXTRACT_RECURSE | ZT_EXTRACT_NO_FOLDER_ASK)) |
                    ZT_EXTRACT_NO_FOLDER_ASK;
    u32 kinds = includeMask | ZT_QUERY_ALL;
    u32 count = 0;
    u64 bytes = 0;
    if (set) {
        _ZT_ARCHIVE_ITEM_SET_SUM sum;
        set->getSummary(&sum, includeMask, excludeMask, depth);
        count = sum.entryCount + sum.folderCount;
        bytes = sum.totalSize;
    } else {
        count = archive_->itemCount(ZT_QUERY_ALL, depth != 0);
        if (depth == 0) {
            ZtPtr<ZtIterator> top = archive_->itemIterator(kinds, false, ZT_SORT_NONE, excludeMask);
            if (!top) throw ZtException(ZT_E_NO_OBJECT);
            while (ZtArchiveItem* item = top->next()) bytes += item->getSize();
        } else {
            bytes = archive_->getSize();
        }
    }
    if (count == 0) return 0;
    done_ = 0;
    total_ = count;
    u32 p = setPhase();
    const wchar_t* targetText = targetFolder_.c_str();
    u32 extracted = 0;
    bool ended = false;
    try {
        if (context_) {
            if (begin(nullptr, p, targetText, count) == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
            if (begin(nullptr, ZT_PROGRESS_EXTRACT_TOTAL, nullptr, bytes) == ZT_E_CANCEL)
                throw ZtException(ZT_E_CANCEL);
            if (end(nullptr, ZT_PROGRESS_EXTRACT_TOTAL, nullptr, 0) == ZT_E_CANCEL)
                throw ZtException(ZT_E_CANCEL);
        }
        ZtItemCollection* walk = set ? static_cast<ZtItemCollection*>(set)
                                     : static_cast<ZtItemCollection*>(archive_.get());
        ZtPtr<ZtIterator> it;
        const bool inOrder = (archive_->getArchiveFlags() & ZT_ARCHIVE_SEGMENTED) != 0;
        if (inOrder) {
            // A split set is read front to back: every item in stored order, met once.
            setFlags_ &= ~ZT_EXTRACT_RECURSE;
            solidNames_.clear();
            std::vector<SolidPlace>().swap(solidPlaces_);
            it = walk->itemIterator(kinds, depth != 0, ZT_SORT_POSITION, excludeMask);
        } else {
            it = walk->itemIterator(kinds, false, ZT_SORT_NONE, excludeMask);
        }
        if (!it) throw ZtException(ZT_E_NO_OBJECT);
        while (ZtArchiveItem* item = it->next()) {
            extracted += inOrder ? extractInOrder(item)
                                 : extractItem(item, targetText, base_, filter_.get(), setFlags_);
        }
        if (context_) {
            // A ZIP archive reports the status of its digital signatures here, once its reader
            // exists (ZtZipExtractArchive::reportZtDSStatus).
            ended = true;
            if (end(nullptr, p, targetText, 0) == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
        }
    } catch (const ZtException& e) {
        if (context_ && !ended) end(nullptr, p, targetText, e.code);
        throw;
    } catch (...) {
        // Reported like any failure, then passed on as adding and saving do.
        if (context_ && !ended) end(nullptr, p, targetText, ZT_RESULT_FOREIGN_EXCEPTION);
        throw;
    }
    return extracted;
}

void ExtractFileSet::walkName(ZtArchiveItem* item, ZtString& name) {
    if (setFlags_ & ZT_EXTRACT_USE_PATHS) {
        item->getFullName(name, base_, true);
    } else {
        name = item->getName();
    }
    convertCase(name);
    while (name.getLength() > 1 && name.endsWith(L'/')) name.truncate(name.getLength() - 1);
}

u32 ExtractFileSet::extractInOrder(ZtArchiveItem* item) {
    ZtString name;
    if (setFlags_ & ZT_EXTRACT_USE_PATHS) walkName(item, name);
    if (!(setFlags_ & ZT_EXTRACT_USE_PATHS) || !isTreePath(name.c_str()))
        return extractItem(item, targetFolder_.c_str(), base_, filter_.get(), setFlags_);
    const bool folder = (item->getFlags() & ZT_ITEM_FOLDER) != 0;
    ZtString path;
    ZtString parentPath;
    u32 leftOut = 0;
    if (solidTargetPath(item, name, path, folder ? &parentPath : nullptr, leftOut) == ZT_E_CANCEL)
        throw ZtException(ZT_E_CANCEL);
    // A folder that an item stored before it brought in already was asked about then.
    const u32 known = folder ? solidNames_.find(name.c_str()) : PathTree::kNone;
    if (known != PathTree::kNone) {
        path = solidPath(known);
        if (!leftOut) leftOut = solidPlaces_[known].leftOut;
    }
    u32 count = 0;
    u32 folderLeftOut = leftOut;
    if (leftOut) {
        // Its folder was left out, and everything in it with it: named, not extracted.
        if (context_ && !(item->getFlags() & ZT_ITEM_VIRTUAL)) {
            const u32 a = result(item, itemPhase(setFlags_), path.c_str(), leftOut);
            if (reportItem(item, path.c_str(), setFlags_) == ZT_E_CANCEL || a == ZT_E_CANCEL)
                throw ZtException(ZT_E_CANCEL);
        }
    } else if (!folder) {
        return extractItem(item, targetFolder_.c_str(), base_, filter_.get(), setFlags_, &path);
    } else {
        ZtStat status;
        fillStatus(item, status, base_, false);
        bool extracted = false;
        const bool settledBefore = known != PathTree::kNone;
        const u32 flags = settledBefore ? setFlags_ | ZT_EXTRACT_NO_FOLDER_ASK : setFlags_;
        const SettledPlace settled(placeSettled_, settledBefore);
        if (!extractFolderEntry(item, path, status, filter_.get(), flags, extracted, folderLeftOut))
            folderLeftOut = ZT_EXTRACT_FOLDER_BLOCKED;
        count = extracted ? 1 : 0;
    }
    if (folder) {
        // What it holds follows it wherever it went, or is left out with it.
        if (solidPlaces_.size() <= solidNames_.size()) solidPlaces_.resize(solidNames_.size() + 1);
        const u32 node = known != PathTree::kNone ? known : solidNames_.add(name.c_str());
        placeSolidFolder(node, parentPath, path);
        solidPlaces_[node].leftOut = folderLeftOut;
    }
    return count;
}

u32 ExtractFileSet::extractSolid(ZtArchiveItemSet* set, u32 includeMask, u32 excludeMask,
                                 u32 depth) {
    done_ = 0;
    solidNames_.clear();
    std::vector<SolidPlace>().swap(solidPlaces_);
    u32 kinds = includeMask | ZT_QUERY_ALL;
    if (set) {
        allItems_ = false;
        pending_.reserve(set->itemCount(ZT_QUERY_ALL, depth != 0));
        set->forEach(contextRef_.get(), resolveSolidList, this, includeMask, excludeMask, depth);
        total_ = static_cast<u32>(pending_.size());
    } else {
        allItems_ = true;
        if (!archive_) throw ZtException(ZT_E_NO_OBJECT);
    }
    // A reader that put its directory off lists the whole archive on the walk itself: the tree
    // is left alone until then, so that the data is read once.
    auto* reader = ztGetInterface<ExtractArchive>(archive_.get(), ZT_CID_EXTRACT_ARCHIVE);
    const bool listedOnWalk = allItems_ && reader &&
                              static_cast<ZtExtractArchive*>(reader) == archive_.get() &&
                              reader->isDirectoryPutOff();
    if (allItems_) total_ = listedOnWalk ? 0 : archive_->itemCount(ZT_QUERY_ALL, depth != 0);
    // Like the normal strategy: nothing to do, nothing reported. An archive read from a stream
    // that cannot seek knows its items only as the walk meets them.
    if (total_ == 0 && !listedOnWalk &&
        !(allItems_ && (archive_->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL)))
        return 0;
    u32 p = setPhase();
    const wchar_t* targetText = targetFolder_.c_str();
    u32 count = 0;
    u32 endAnswer = 0;
    bool ended = false;
    try {
        if (context_) {
            if (begin(nullptr, p, targetText, total_) == ZT_E_CANCEL)
                throw ZtException(ZT_E_CANCEL);
            ZtItemCollection* walk = set ? static_cast<ZtItemCollection*>(set)
                                         : static_cast<ZtItemCollection*>(archive_.get());
            ZtPtr<ZtIterator> it;
            if (!listedOnWalk)
                it = walk->itemIterator(kinds, depth != 0, ZT_SORT_NONE, excludeMask);
            u64 bytes = 0;
            if (it) {
                while (ZtArchiveItem* item = it->next()) bytes += item->getSize();
            }
            if (begin(nullptr, ZT_PROGRESS_EXTRACT_TOTAL, nullptr, bytes) == ZT_E_CANCEL)
                throw ZtException(ZT_E_CANCEL);
            if (end(nullptr, ZT_PROGRESS_EXTRACT_TOTAL, nullptr, 0) == ZT_E_CANCEL)
                throw ZtException(ZT_E_CANCEL);
        }
        if (!archive_) throw ZtException(ZT_E_NO_OBJECT);
        u32 readerFlags = (setFlags_ >> 16) ? (setFlags_ >> 16) : kSolidReadFlags;
        try {
            count =
                archive_->extractArchive(contextRef_.get(), extractSolidHelper, this, readerFlags);
        } catch (...) {
            provisional_.clear();
            throw;
        }
        provisional_.clear();
        if (context_) {
            // The ZIP signature status report goes here too (see extractNormal).
            ended = true;
            endAnswer = end(nullptr, p, targetText, 0);
        }
    } catch (const ZtException& e) {
        if (context_ && !ended) end(nullptr, p, targetText, e.code);
        throw;
    } catch (...) {
        if (context_ && !ended) end(nullptr, p, targetText, ZT_RESULT_FOREIGN_EXCEPTION);
        throw;
    }
    if (endAnswer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    return count;
}

u32 ExtractFileSet::resolveSolidList(ZtArchiveContext*, ZtArchiveItem* item, void* user) {
    auto* self = static_cast<ExtractFileSet*>(user);
    if (ArchiveFolderItem* folder = ztArchiveFolderItemOf(item)) {
        if (ZtArchiveItemUpdate* real = folder->getRealItem()) item = real;
    }
    self->addItem(item);
    return 0;
}

bool ExtractFileSet::takePending(ZtArchiveItem* item) {
    ZtArchiveItem* keys[2] = {item, nullptr};
    if (ArchiveFolderItem* folder = ztArchiveFolderItemOf(item)) keys[1] = folder->getRealItem();
    for (ZtArchiveItem* key : keys) {
        if (!key) continue;
        auto at = std::lower_bound(pending_.begin(), pending_.end(), key, pointerLess);
        if (at != pending_.end() && at->get() == key) {
            pending_.erase(at);
            return true;
        }
    }
    return false;
}

u32 ExtractFileSet::extractSolidHelper(ZtArchiveContext*, ZtArchiveItem* item, u32 step,
                                       ZtPtr<ZtStream>& target, u32 result, void* user) {
    auto* self = static_cast<ExtractFileSet*>(user);
    try {
        switch (step) {
            case ZT_EXTRACT_STEP_BEGIN:
                self->currentProvisional_ = result == ZT_EXTRACT_PROVISIONAL;
                return self->processExtractBegin(item);
            case ZT_EXTRACT_STEP_DATA: return self->processExtract(item, target);
            case ZT_EXTRACT_STEP_END: return self->processExtractEnd(item, target, result);
            case ZT_EXTRACT_STEP_WITHDRAW: return self->withdrawItem(item);
            case ZT_EXTRACT_STEP_RENAMED: return self->moveRenamedItem(item);
            default: return 0;
        }
    } catch (const ZtException& e) {
        return e.code;
    }
}

u32 ExtractFileSet::processExtractBegin(ZtArchiveItem* item) {
    if (!allItems_) {
        if (pending_.empty()) return ZT_EXTRACT_ANSWER_STOP;  // nothing more is wanted
        if (!takePending(item)) return ZT_EXTRACT_SKIPPED;
    }
    bool folder = (item->getFlags() & ZT_ITEM_FOLDER) != 0;
    if (folder && !(setFlags_ & ZT_EXTRACT_USE_PATHS)) return ZT_EXTRACT_SKIPPED;

    currentPath_.truncate(0);
    currentOutput_.reset();
    currentOpened_ = false;
    currentHardLink_ = false;
    currentRecordKey_ = nullptr;
    begun_ = false;

    // Hard links are rebuilt here too: the walk meets a link's target before the link, so its
    // path is known by then; a link whose target was not extracted cannot get the data any more.
    bool resolved = true;
    u16 options = itemOptions_->getOptionFlags();
    if (!(options & ZT_IOPT_HARD_LINKS) &&
        (item->getFlags() & (ZT_ITEM_LINK | ZT_ITEM_LINK_TARGET))) {
        u32 flags = item->getFlags();
        if (flags & ZT_ITEM_LINK_TARGET) {
            currentRecordKey_ = item;
        }
        if (flags & ZT_ITEM_LINK) {
            auto* link = ztGetInterface<ZtSHLink>(item, ZT_IID_SH_LINK);
            if (link && link->isLink() == ZT_LINK_HARD) {
                ZtArchiveItem* linked = link->getLinkedItem(0);
                resolved = linked && findLinkRecord(linked, currentLink_);
                currentHardLink_ = resolved;
            }
        }
    }
    if (!resolved) {
        u32 a = result(item, ZT_PROGRESS_LINK_TARGET_MISSING, nullptr, ZT_LINK_UNRESOLVED);
        return a == ZT_E_CANCEL ? ZT_E_CANCEL : ZT_EXTRACT_SKIPPED;
    }

    fillStatus(item, currentStatus_, nullptr, false);
    // A file's full name is its status's already (a deep entry's is as long as its path): read
    // there while nothing changes it (no base folder, no case to convert, no '/' at its end),
    // else made again.
    const ZtString& full = currentStatus_.getName();
    const bool fullAsIs =
        !folder && (setFlags_ & ZT_EXTRACT_USE_PATHS) && !base_ &&
        !(itemOptions_->getOptionFlags() & (ZT_IOPT_LOWER_CASE | ZT_IOPT_UPPER_CASE)) &&
        (currentStatus_.getUsageMask() & ZtStat::USE_NAME) && !full.isEmpty() &&
        !full.endsWith(L'/');
    ZtString made;
    if (!fullAsIs) walkName(item, made);
    // (What a listener asks about a file, with its status, comes after the last use of its name.)
    const ZtString& name = fullAsIs ? full : made;
    // Where a folder above the item went already (renamed or not) is known; the ones the walk
    // meets for the first time are asked about here, as the folder walk asks.
    const bool treePath = (setFlags_ & ZT_EXTRACT_USE_PATHS) && isTreePath(name.c_str());
    ZtString parentPath;  // with treePath: where the folder above the item went
    u32 leftOut = 0;      // the code of a folder above the item (or the item) left out with it
    if (treePath) {
        if (solidTargetPath(item, name, currentPath_, folder ? &parentPath : nullptr, leftOut) ==
            ZT_E_CANCEL)
            return ZT_E_CANCEL;
    } else if (targetFolder_.isEmpty()) {
        currentPath_ = name;
    } else {
        ztFileNameMakePath(currentPath_, targetFolder_.c_str(), name.c_str());
    }
    if (currentPath_.getLength() > 1 && currentPath_.endsWith(L'/'))
        currentPath_.truncate(currentPath_.getLength() - 1);
    // A folder that an item below it brought in already was asked about then.
    const u32 known = folder && treePath ? solidNames_.find(name.c_str()) : PathTree::kNone;
    const bool folderKnown = known != PathTree::kNone;
    if (folderKnown) {
        currentPath_ = solidPath(known);
        if (!leftOut) leftOut = solidPlaces_[known].leftOut;
    }

    u32 q = itemPhase(setFlags_);
    u32 answer = 0;
    if (filter_ && !filter_->isMatch(currentStatus_)) {
        answer = ZT_EXTRACT_REFUSED;
    } else if (leftOut) {
        // Its folder was left out, and everything in it with it: named, not extracted.
        answer = leftOut;
    } else {
        try {
            if (folder) {
                FolderName place = FolderName::Taken;
                if (!(item->getFlags() & ZT_ITEM_VIRTUAL)) {
                    // A folder an item stored before it brought in has its place: a merge
                    // the listener allowed then stays one.
                    const SettledPlace settled(placeSettled_, folderKnown);
                    answer = checkTargetFolder(
                        item, currentPath_, currentStatus_,
                        folderKnown ? setFlags_ | ZT_EXTRACT_NO_FOLDER_ASK : setFlags_, &place);
                } else if (!folderKnown && treePath) {
                    // Asked about like any folder; only a cancel is its answer, or the code
                    // that leaves it out with its contents.
                    const u32 asked = askSolidFolder(item, currentPath_, place);
                    if (asked == ZT_E_CANCEL || place == FolderName::LeftOut) answer = asked;
                }
                // Its contents follow it wherever it went; when it is not made, they go into the
                // folder there, each asked about on its own, unless it was left out with them.
                if (treePath) {
                    // The folders above it have their places already (solidTargetPath).
                    if (solidPlaces_.size() <= solidNames_.size())
                        solidPlaces_.resize(solidNames_.size() + 1);
                    const u32 node = folderKnown ? known : solidNames_.add(name.c_str());
                    placeSolidFolder(node, parentPath, currentPath_);
                    if (place == FolderName::LeftOut) solidPlaces_[node].leftOut = answer;
                }
            } else {
                answer = checkTargetFile(item, currentPath_, currentStatus_);
                currentItem_ = item;
            }
        } catch (const ZtException& e) {
            answer = e.code;
        }
    }
    if (answer != 0 && context_) {
        u32 a = result(item, q, currentPath_.c_str(), answer);
        u32 r = reportItem(item, currentPath_.c_str(), setFlags_);
        if (r == ZT_E_CANCEL || a == ZT_E_CANCEL) return ZT_E_CANCEL;
    }
    return answer;
}

u32 ExtractFileSet::solidTargetPath(ZtArchiveItem* item, const ZtString& name, ZtString& path,
                                    ZtString* parentPath, u32& leftOut) {
    leftOut = 0;
    const wchar_t* text = name.c_str();
    std::vector<u32> cuts;  // where each folder's name ends
    u32 end = 0;
    for (; text[end]; ++end)
        if (text[end] == L'/') cuts.push_back(end);
    // The nearest folder above that has its path already; the ones below it get theirs now.
    u32 node = PathTree::kTop;
    size_t known = 0;
    for (; known < cuts.size(); ++known) {
        const u32 start = known ? cuts[known - 1] + 1 : 0;
        const u32 next = solidNames_.child(node, text + start, cuts[known] - start, false);
        if (next == PathTree::kNone) break;
        node = next;
        if (!leftOut) leftOut = solidPlaces_[node].leftOut;
    }
    // The folder entries above the item, outermost first: the name holds one component for each
    // (taken from the tree, never looked up by a path, which a deep chain would have walked from
    // the top for every folder in it).
    std::vector<ZtArchiveItem*> above;
    if (known < cuts.size()) {
        for (ZtArchiveItem* at = item; above.size() < cuts.size();) {
            auto* entry = ztGetInterface<ZtArchiveFolderItem>(at->getParentFolder(),
                                                              ZT_IID_ARCHIVE_FOLDER_ITEM);
            if (!entry) break;
            at = entry->asItem();
            above.push_back(at);
        }
        std::reverse(above.begin(), above.end());
        for (size_t k = 0; k < above.size() && above.size() == cuts.size(); ++k) {
            const u32 start = k ? cuts[k - 1] + 1 : 0;
            if (ZtString::length(above[k]->getName()) != cuts[k] - start) above.clear();
        }
        if (above.size() != cuts.size()) above.clear();
    }
    // One path, extended by each folder's name in turn (and taking the name a listener gives),
    // with room for the names below the known folder from the start.
    ZtString walk = node == PathTree::kTop ? targetFolder_ : solidPath(node);
    u32 parentLength = walk.getLength();
    const u32 rest = end - (known ? cuts[known - 1] + 1 : 0);
    if (u64{parentLength} + rest + 1 >= 0x3FFFFFFFu) throw ZtException(ZT_E_OUT_OF_MEMORY);
    walk.reallocate(parentLength + rest + 1);
    // Each folder is named by the folder above it (see ExtractTarget::Known): the path of the
    // known one is read once, here.
    ExtractTarget::FolderRef folderAbove;
    if (known < cuts.size() && !(setFlags_ & ZT_EXTRACT_NO_FOLDER_ASK))
        folderAbove = target_.folderRef(walk, parentLength);
    for (size_t k = known; k < cuts.size(); ++k) {
        const u32 start = k ? cuts[k - 1] + 1 : 0;
        const u32 ownLength = cuts[k] - start;
        PathStep step{&walk, {}, false, {}};
        u32 length = 0;
        FolderName place = FolderName::Taken;
        u32 asked = 0;
        {
            const StepScope scope(step_, &step);
            length = extendPath(walk, parentLength, text + start, ownLength);
            step.known = knownIn(folderAbove, walk, length, ownLength);
            ZtArchiveItem* folder = nullptr;
            if (!above.empty()) {
                folder = above[k];
            } else {
                const std::wstring folderName(text, cuts[k]);
                folder = base_ ? base_->findItem(folderName.c_str(), ZT_QUERY_FOLDERS)
                               : archive_->findItem(folderName.c_str(), ZT_QUERY_FOLDERS);
            }
            // Nothing inside a folder left out is asked about: it is left out with it.
            asked = folder && !leftOut ? askSolidFolder(folder, walk, place) : 0;
        }
        if (asked == ZT_E_CANCEL) return ZT_E_CANCEL;
        if (place == FolderName::LeftOut) leftOut = asked;
        if (solidPlaces_.size() <= solidNames_.size()) solidPlaces_.resize(solidNames_.size() + 1);
        node = solidNames_.child(node, text + start, ownLength, true);
        if (step.renamed) {
            // Elsewhere, or below its parent under another name: as the two paths say.
            step.before.truncate(parentLength);
            placeSolidFolder(node, step.before, walk);
            length = walk.getLength();
            if (folderAbove.root) folderAbove = target_.folderRef(walk, length);
        } else {
            // Its own name, which the tree of names holds.
            solidPlaces_[node].place = ZtString();
            solidPlaces_[node].below = true;
            if (folderAbove.root)
                folderAbove =
                    target_.childRef(folderAbove, walk.c_str() + length - ownLength, ownLength);
        }
        solidPlaces_[node].leftOut = leftOut;
        parentLength = length;
    }
    const u32 start = cuts.empty() ? 0 : cuts.back() + 1;
    if (parentPath) *parentPath = ZtString(walk.c_str(), parentLength);
    extendPath(walk, parentLength, text + start, end - start);
    path = std::move(walk);
    return 0;
}

ZtString ExtractFileSet::solidPath(u32 node) const {
    // Up to the nearest folder that went elsewhere (or the top), then down joining the names as
    // ztFileNameMakePath joins them, into one allocation.
    std::vector<u32> chain;
    u32 at = node;
    for (; at != PathTree::kTop && solidPlaces_[at].below; at = solidNames_.parent(at))
        chain.push_back(at);
    const ZtString& base = at == PathTree::kTop ? targetFolder_ : solidPlaces_[at].place;
    const u32 baseLength = base.getLength();
    u64 length = baseLength;
    const wchar_t* own = nullptr;
    for (u32 below : chain) length += u64{ownPlace(below, own)} + 1;
    if (length >= 0x3FFFFFFFu) throw ZtException(ZT_E_OUT_OF_MEMORY);
    ZtString path;
    path.reallocate(static_cast<u32>(length));
    wchar_t* out = path.getBuffer();
    std::wmemcpy(out, base.c_str(), baseLength);
    size_t used = baseLength;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        if (used > 0 && out[used - 1] != L'/') out[used++] = L'/';
        const wchar_t* own = nullptr;
        const u32 ownLength = ownPlace(*it, own);
        std::wmemcpy(out + used, own, ownLength);
        used += ownLength;
    }
    out[used] = 0;
    return path;
}

u32 ExtractFileSet::ownPlace(u32 node, const wchar_t*& own) const {
    const ZtString& place = solidPlaces_[node].place;
    if (!place.isEmpty()) {
        own = place.c_str();
        return place.getLength();
    }
    const std::wstring& name = solidNames_.name(node);
    own = name.c_str();
    return static_cast<u32>(name.size());
}

void ExtractFileSet::placeSolidFolder(u32 node, const ZtString& parentPath, const ZtString& path) {
    SolidPlace& at = solidPlaces_[node];
    // As a join of the parent's path and a name makes it: the name after the parent's path and a
    // '/' (none after an empty path or one that ends with '/').
    const u32 length = parentPath.getLength();
    const wchar_t* text = path.c_str();
    const wchar_t* own = nullptr;
    if (length == 0) {
        own = text;
    } else if (std::wcsncmp(text, parentPath.c_str(), length) == 0) {
        own = text + length;
        if (!parentPath.endsWith(L'/')) own = *own == L'/' ? own + 1 : nullptr;
    }
    at.below = own && *own && !std::wcschr(own, L'/');
    if (!at.below) {
        at.place = path;
    } else if (solidNames_.name(node) == own) {
        at.place = ZtString();  // the tree of names holds it
    } else {
        at.place = ZtString(own);
    }
}

u32 ExtractFileSet::askSolidFolder(ZtArchiveItem* folder, ZtString& path, FolderName& name) {
    name = FolderName::Taken;
    ZtStat existing;
    if ((setFlags_ & ZT_EXTRACT_NO_FOLDER_ASK) ||
        !target_.getStat(path, existing, knownPlace(path)))
        return 0;
    ZtStat status;
    fillStatus(folder, status, nullptr, false);
    try {
        return checkTargetFolder(folder, path, status, setFlags_, &name);
    } catch (const ZtException& e) {
        return e.code;
    }
}

u32 ExtractFileSet::processExtract(ZtArchiveItem* item, ZtPtr<ZtStream>& target) {
    bool folder = (item->getFlags() & ZT_ITEM_FOLDER) != 0;
    bool test = (setFlags_ & ZT_EXTRACT_TEST) != 0;
    u32 q = itemPhase(setFlags_);
    if (!folder && !currentPath_.isEmpty() && !test) {
        hardLinkTo_ = currentHardLink_ ? &currentLink_ : nullptr;
        try {
            currentOutput_ = openTargetFile(currentPath_, currentStatus_);
        } catch (...) {
            hardLinkTo_ = nullptr;
            throw;  // reported as the item's result by the end step
        }
        hardLinkTo_ = nullptr;
        currentOpened_ = true;
    }
    u32 answer = 0;
    if (context_) {
        begun_ = true;
        answer = begin(item, q, currentPath_.c_str(), item->getSize());
    }
    if (answer != 0) return answer;
    if (folder) {
        if (!currentPath_.isEmpty() && !test) {
            target_.makeFolder(currentPath_);
            // Kept to the end like in the normal strategy: a read-only folder must not block its
            // own contents.
            target_.keepFolderStatus(currentPath_, currentStatus_);
        }
        return 0;
    }
    if (!itemOptions_) throw ZtException(ZT_E_NO_OBJECT);
    ZT_EOL eol = itemOptions_->getEOLMode();
    ZtPtr<ZtStream> stream = currentOutput_;
    if (stream && eol != ZT_EOL_NONE) {
        u32 detection = (item->getFlags() & ZT_ITEM_TEXT) ? 0 : kEolDetection;
        stream = EOLTranslationStream::create(stream.get(), eol, detection);
    }
    if (context_) {
        ZtPtr<ProgressStream> progressStream =
            ProgressStream::create(contextRef_.get(), archiveRoot());
        progressStream->reset(stream.get(), item, ZT_PROGRESS_EXTRACT, item->getSize(), nullptr);
        // The reports name the file made for the item by its path, shared with the target.
        progressStream->shareText(currentOpened_ && target_.lastMade() == ExtractTarget::Made::File
                                      ? target_.madePathText()
                                      : ZtStringObject::create(currentPath_.c_str()));
        stream = progressStream.get();
    }
    target = stream;
    return 0;
}

u32 ExtractFileSet::processExtractEnd(ZtArchiveItem* item, ZtPtr<ZtStream>& target, u32 code) {
    if (target) {
        try {
            target->close();
        } catch (const ZtException& e) {
            if (code == 0) code = e.code;
        }
        target.reset();
    }
    if (currentOpened_) {
        if (currentOutput_) {
            try {
                currentOutput_->close();
            } catch (const ZtException& e) {
                if (code == 0) code = e.code;
            }
        }
        if (code != 0) {
            auto* reader = ztGetInterface<ExtractArchive>(archive_.get(), ZT_CID_EXTRACT_ARCHIVE);
            target_.discard(code >= 400 && code <= 405 && (!reader || reader->keepsDamagedData()));
        } else {
            try {
                ExtractTarget::Made made = target_.lastMade();
                commitTarget(currentPath_, currentStatus_);
                ExtractTarget::Identity identity;
                if (currentProvisional_ && made != ExtractTarget::Made::KeptLink &&
                    target_.identify(currentPath_, identity))
                    provisional_[item] = ProvisionalMade{currentPath_, identity};
                if (made == ExtractTarget::Made::File) applyFinderInfo(item, currentPath_);
                if (made != ExtractTarget::Made::KeptLink)
                    target_.applyStatus(currentPath_, currentStatus_);
            } catch (const ZtException& e) {
                code = e.code;
            }
        }
        currentOutput_.reset();
        currentOpened_ = false;
    }
    if (code == 0 && currentRecordKey_ && !(setFlags_ & ZT_EXTRACT_TEST))
        recordLink(currentRecordKey_, currentPath_);
    u32 answer = 0;
    if (context_) {
        u32 q = itemPhase(setFlags_);
        u32 a = begun_ ? end(item, q, currentPath_.c_str(), code)
                       : result(item, q, currentPath_.c_str(), code);
        answer = reportItem(item, currentPath_.c_str(), setFlags_);
        if (a == ZT_E_CANCEL) answer = ZT_E_CANCEL;
    }
    currentItem_ = nullptr;
    currentPath_.truncate(0);
    begun_ = false;
    return answer;
}

u32 ExtractFileSet::withdrawItem(ZtArchiveItem* item) {
    auto made = provisional_.find(item);
    if (made == provisional_.end()) return 0;
    target_.removeSame(made->second.path, made->second.identity);
    provisional_.erase(made);
    return 0;
}

u32 ExtractFileSet::moveRenamedItem(ZtArchiveItem* item) {
    auto made = provisional_.find(item);
    if (made == provisional_.end()) return 0;
    // Placed as the walk placed it, below where its folders went.
    ZtString name;
    walkName(item, name);
    ZtString path;
    if ((setFlags_ & ZT_EXTRACT_USE_PATHS) && isTreePath(name.c_str())) {
        u32 leftOut = 0;
        if (solidTargetPath(item, name, path, nullptr, leftOut) == ZT_E_CANCEL) return ZT_E_CANCEL;
        if (leftOut) return 0;
    } else if (targetFolder_.isEmpty()) {
        path = name;
    } else {
        ztFileNameMakePath(path, targetFolder_.c_str(), name.c_str());
    }
    // Where another entry holds the name, the numbered rule takes the first free numbered one,
    // as it would have for the item's data; up to the one it has, which is as good.
    const bool numbered = itemOptions_ && itemOptions_->getOverwrite() == ZT_OVERWRITE_NUMBER;
    for (u32 tries = 0; tries < kNumberedTries && path != made->second.path; ++tries) {
        const u32 code = target_.moveSame(made->second.path, path, made->second.identity);
        if (code == 0) made->second.path = path;
        if (code != ZT_E_FILE_EXISTS || !numbered) break;
        path = incrementedName(path);
    }
    return 0;
}

u32 ExtractFileSet::extractPattern(const wchar_t* pattern, const wchar_t* target,
                                   ZtArchiveFolder* base, ZtItemFilter* filter, u32 flags) {
    if (!archive_) throw ZtException(ZT_E_NO_OBJECT);
    if (!pattern) pattern = L"*";
    u32 archiveFlags = archive_->getArchiveFlags();
    // Patterns go into a private filter: the caller's filter is never changed.
    ZtPtr<ZtItemFilter> own;
    if (filter || (archiveFlags & ZT_ARCHIVE_SEQUENTIAL)) {
        own = ztCreateItemFilter();
        if (filter) own->merge(filter, 0xFFFFFFFFu);
        own->addIncludePattern(pattern);
    }
    if (archiveFlags & ZT_ARCHIVE_SEQUENTIAL)
        return extractItemSet(nullptr, target, base, own.get(), flags, ZT_QUERY_ALL,
                              ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);

    ZtPtr<ZtArchiveItemSet> set = ztCreateArchiveItemSet();
    ZtString lowered(pattern);
    bool caseSensitive = (archiveFlags & ZT_ARCHIVE_CASE_SENSITIVE) != 0;
    if (!own && !caseSensitive) lowered.toLower();
    ZtItemCollection* walk = base ? static_cast<ZtItemCollection*>(base)
                                  : static_cast<ZtItemCollection*>(archive_.get());
    ZtPtr<ZtIterator> it =
        walk->itemIterator(ZT_QUERY_ALL | ZT_ITEM_UNCHANGED | ZT_ITEM_ADDED | ZT_ITEM_REPLACED,
                           (flags & ZT_EXTRACT_RECURSE) != 0, ZT_SORT_NONE, 0);
    if (!it) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* item = it->next()) {
        if (own) {
            ZtStat status;
            status.setUsageMask(0xFFFF);
            item->getStat(status, static_cast<u16>(statusFlags_ | ZT_STAT_FULL_NAME), nullptr);
            if (own->isMatch(status)) set->addItem(item);
        } else {
            ZtString name;
            item->getFullName(name, nullptr, true);
            if (!caseSensitive) name.toLower();
            if (ztFileMatch(name.c_str(), lowered.c_str(), 0)) set->addItem(item);
        }
    }
    if (set->itemCount(ZT_QUERY_ALL, false) == 0) return 0;
    return extractItemSet(set.get(), target, base, nullptr, flags & ~ZT_EXTRACT_RECURSE,
                          ZT_QUERY_ALL, 0, 0);
}
