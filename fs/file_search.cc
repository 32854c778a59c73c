/*
 * Collects the entries of a folder tree that match a wildcard pattern and keeps them as results
 * addressed by index. find() splits the pattern into a fixed folder and a remainder, sorts the
 * patterns into filters, and starts performSearch(). That walks the folders breadth-first, reads
 * each one with FileFind, and stores what passes the filters and the listener. Relative path, path
 * storage and name conversion must be set before find(), because they decide where a relative
 * pattern starts and which names are stored. Indices hold only until the next find(), which clears
 * the results.
 */
#include "fs/file_search.h"

#include <sys/stat.h>

#include <deque>
#include <new>
#include <set>
#include <utility>

#include "core/zt_exception.h"
#include "fs/file_find.h"
#include "fs/file_system.h"

namespace {

// Answers of the progress listeners that the search acts on.
constexpr u32 kEndSearch = 3;

// Takes a count because it is asked about one component in the middle of a longer path. A '*'
// after a '\' counts as a wildcard too.
bool hasWildcard(const wchar_t* text, u32 count) {
    for (u32 i = 0; i < count; ++i) {
        if (text[i] == L'*' || text[i] == L'?') return true;
    }
    return false;
}

void ensureSlash(ZtString& path) {
    if (!path.endsWith(L'/')) path.append(L'/');
}

// Wraps the work on standard containers, so that running out of memory there reaches callers as a
// ZtException. Other exceptions pass through, and the result of `f` is returned.
template <class F>
auto guardMemory(F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

bool isFolderStat(const ZtStat& stat) {
    if (!(stat.getUsageMask() & ZtStat::USE_ATTRIBUTES)) return false;
    u32 attributes = stat.getAttributes();
    // Either convention is enough: the DOS folder bit in the low half, or a Unix mode in the upper
    // 16 bits whose type is a folder.
    return (attributes & 0x10) || ((attributes >> 16) & S_IFMT) == S_IFDIR;
}

}  // namespace

ZtPtr<FileSearch> FileSearch::create(ZtArchiveContext* context, ZtArchiveRootFolder* root) {
    return ZtPtr<FileSearch>(ztNew<FileSearch>(context, root));
}

ZtPtr<ZtFileSearch> ztCreateFileSearch(ZtArchiveContext* context) {
    return FileSearch::create(context, nullptr);
}

// The progress reporter taken from the context may be null, and the walk tests it before
// reporting. `root` may be null as well and is only handed on to progress and listener calls.
FileSearch::FileSearch(ZtArchiveContext* context, ZtArchiveRootFolder* root)
    : root_(root), contextRef_(context), context_(ztProgressReporterOf(context)) {}

ZtObject* FileSearch::getInterface(u32 id) {
    if (id == ZT_IID_FILE_SEARCH) return static_cast<ZtFileSearch*>(this);
    // Asking for the context yields the context's own object, not this one, and null when the
    // search was made without a context.
    if (id == ZT_IID_ARCHIVE_CONTEXT) return contextRef_ ? contextRef_->getInterface(id) : nullptr;
    return nullptr;
}

void FileSearch::setRelativePath(const wchar_t* path) {
    if (!path) {
        relativePath_ = ZtString();
        return;
    }
    ZtString full;
    g_pFileSystem->getFullPathNoResolveLinks(full, path);
    // The closing '/' makes the path usable as a prefix that ztFileNameTrimPath cuts off at a
    // component border.
    ensureSlash(full);
    relativePath_ = std::move(full);
}

const FileSearch::Result& FileSearch::resultAt(u32 index) const {
    if (index >= results_.size()) throw ZtException(ZT_E_BAD_ARGUMENT);
    return results_[index];
}

void FileSearch::getItem(u32 index, ZtStat& stat) const { stat = resultAt(index).stat; }

void FileSearch::getFileName(u32 index, ZtString& path) const {
    const Result& result = resultAt(index);
    // searchRoot_ ends with '/' and the relative path starts without one, so the two join
    // directly.
    ZtString name(searchRoot_);
    name += result.relativePath;
    path = std::move(name);
}

u32 FileSearch::getFileAttributes(u32 index) const { return resultAt(index).attributes; }

u32 FileSearch::find(const wchar_t* pattern, u32 flags, ZtItemFilter* filter,
                     ZtItemFilterListener* listener) {
    if (!pattern) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Everything an earlier search left behind goes first. If the walk below throws, the results
    // found up to then stay in place.
    results_.clear();
    pathFilter_.reset();
    absoluteFilter_.reset();
    folderPatterns_.clear();
    hiddenFoldersAllowed_ = true;

    // "." and ".." resolved, empty components dropped; a ".." above the start is counted.
    ZtString trimmed;
    u32 trim = ztFileNameTrimName(trimmed, pattern, 0, 0);
    // For "../../x" the trimmed text is "x" and this is 2. In an absolute pattern such dropped
    // parents are ignored.
    u32 climbs = trim >> 16;
    bool absolute = trimmed.startsWith(L'/');
    if (climbs && !absolute) {
        ZtString base;
        if (!relativePath_.isEmpty()) {
            base = relativePath_;
        } else {
            g_pFileSystem->getCurrentFolder(base);
        }
        ensureSlash(base);
        // Each ".." takes one trailing component off; the first component always stays.
        for (u32 i = 0; i < climbs; ++i) {
            u32 length = base.getLength();
            // The last character is left out of the search because it is the closing '/'.
            // "/home/u/docs/" becomes "/home/u/" and then "/home/"; a third climb changes nothing.
            u32 slash = ZtString::lastIndexOf(base.c_str(), L'/', 0, length - 1);
            if (slash == ZT_ALL || slash == 0) break;
            if (ZtString::lastIndexOf(base.c_str(), L'/', 0, slash) == ZT_ALL) break;
            base.truncate(slash + 1);
        }
        if (pathStorage_ == 2) {
            pathStorage_ = 1;
            relativePath_ = base;
        }
        base += trimmed;
        trimmed = std::move(base);
        absolute = trimmed.startsWith(L'/');
    }

    // Split at the first component with a wildcard (without one, at the last component).
    const wchar_t* text = trimmed.c_str();
    u32 length = trimmed.getLength();
    u32 split = 0;  // start of the remainder
    bool wildcards = false;
    for (u32 start = 0; start < length;) {
        u32 end = start;
        while (end < length && text[end] != L'/') ++end;
        if (hasWildcard(text + start, end - start)) {
            split = start;
            wildcards = true;
            break;
        }
        if (end >= length) {
            split = start;
            break;
        }
        start = end + 1;
        split = start;
    }
    ZtString fixedPart(text, split);
    ZtString remainder(text + split);
    bool folderWildcards = ZtString::indexOf(remainder.c_str(), L'/') != ZT_ALL;

    // A full path such as "/etc/hosts" names one entry. With recursion the name would also be
    // looked for in every folder below "/etc/".
    if (absolute && length >= 2 && !wildcards && !(flags & ZT_SEARCH_RECURSE_FIXED))
        flags &= ~u32(ZT_SEARCH_RECURSE);

    ZtString base;
    if (absolute) {
        g_pFileSystem->getFullPathNoResolveLinks(base,
                                                 fixedPart.isEmpty() ? L"/" : fixedPart.c_str());
    } else {
        if (!relativePath_.isEmpty()) {
            base = relativePath_;
        } else {
            g_pFileSystem->getCurrentFolder(base);
        }
        ensureSlash(base);
        base += fixedPart;
    }
    ensureSlash(base);
    // The last component is itself the folder to list, so it moves from the remainder to the base,
    // and no name pattern is left to test.
    if ((flags & ZT_SEARCH_PATTERN_IS_FOLDER) && absolute) {
        base += remainder;
        ensureSlash(base);
        remainder = ZtString();
        folderWildcards = false;
        flags &= ~u32(ZT_SEARCH_PATTERN_IS_FOLDER);
    }

    // The search works with its own filter, since patterns are added to it below. The caller's
    // name patterns are kept out of the merge: the search pattern takes the place of the includes,
    // and the excludes are sorted by form first.
    ZtPtr<ZtItemFilter> assembled = ztCreateItemFilter();
    if (filter) {
        assembled->merge(filter,
                         ~u32(ZT_FILTER_USE_INCLUDE_PATTERNS | ZT_FILTER_USE_EXCLUDE_PATTERNS));
        if (filter->getUsageMask() & ZT_FILTER_USE_EXCLUDE_PATTERNS) {
            std::vector<ZtString> excludes;
            guardMemory([&] {
                // The patterns lie one after another, each ending with a 0, and an empty one
                // closes the list.
                for (const wchar_t* p = filter->getExcludePattern(); p && *p;
                     p += ZtString::length(p) + 1)
                    excludes.emplace_back(p);
            });
            for (ZtString& exclude : excludes) {
                if (!absolute && !fixedPart.isEmpty() && exclude.startsWith(fixedPart.c_str())) {
                    exclude = ZtString(exclude.c_str() + fixedPart.getLength());
                }
                if (exclude.isEmpty()) continue;
                // The form decides what an exclude is tested against: without a '/' the entry
                // name, with a leading '/' the full path, otherwise the path below the search
                // root.
                if (ZtString::indexOf(exclude.c_str(), L'/') == ZT_ALL) {
                    assembled->addExcludePattern(exclude.c_str());
                } else if (exclude.startsWith(L'/') && exclude.getLength() > 1) {
                    if (!absoluteFilter_) absoluteFilter_ = ztCreateItemFilter();
                    absoluteFilter_->addExcludePattern(exclude.c_str());
                } else {
                    if (!pathFilter_) pathFilter_ = ztCreateItemFilter();
                    pathFilter_->addExcludePattern(exclude.c_str());
                    ZtString anyFolder(L"*/");
                    anyFolder += exclude;
                    pathFilter_->addExcludePattern(anyFolder.c_str());
                }
            }
        }
        u32 usage = filter->getUsageMask();
        // When the filter rules out hidden entries, by not including them or by excluding them,
        // hidden folders are not entered either.
        if (((usage & ZT_FILTER_USE_INCLUDE_TYPES) &&
             !(filter->getIncludeFileTypes() & ZT_KIND_HIDDEN)) ||
            ((usage & ZT_FILTER_USE_EXCLUDE_TYPES) &&
             (filter->getExcludeFileTypes() & ZT_KIND_HIDDEN))) {
            hiddenFoldersAllowed_ = false;
        }
    }

    // An empty remainder or a plain "*" accepts every name, so no include pattern is needed. A
    // remainder with folders has to be compared with the relative path instead of the name.
    if (!remainder.isEmpty() && !(remainder == L"*")) {
        if (folderWildcards) {
            if (!pathFilter_) pathFilter_ = ztCreateItemFilter();
            pathFilter_->addIncludePattern(remainder.c_str());
        } else {
            assembled->addIncludePattern(remainder.c_str());
        }
    }

    if (!(flags & ZT_SEARCH_RECURSE) && folderWildcards) {
        const wchar_t* r = remainder.c_str();
        guardMemory([&] {
            for (u32 start = 0;;) {
                u32 slash = ZtString::indexOf(r, L'/', start);
                if (slash == ZT_ALL) break;
                folderPatterns_.emplace_back(r + start, slash - start);
                start = slash + 1;
            }
        });
    }

    performSearch(base.c_str(), flags, assembled.get(), listener);
    return getCount();
}

// Reports the end of the folder before throwing, so that its begin report does not stay open when
// the listener cancels in the middle of it.
void FileSearch::cancel(const ZtString& folderPath) {
    if (context_)
        context_->notifyProgressEnd(root_.get(), nullptr, ZT_PROGRESS_SEARCH, folderPath.c_str(),
                                    0);
    throw ZtException(ZT_E_CANCEL);
}

void FileSearch::storedName(ZtString& out, const ZtString& fullPath, const ZtString& entryName,
                            const ZtString& convertedBase) const {
    if (nameConvert_ != ZT_NAME_KEEP) {
        ZtString converted(fullPath);
        ztFileNameConvertPath(converted, nameConvert_);
        // Base and path must be converted alike or the prefix would not match. The short base has
        // lost its trailing '/', so cutting "/DATA" off "/DATA/X.TXT" leaves "/X.TXT", and the
        // trimming then removes the slash.
        ztFileNameTrimPath(out, pathStorage_,
                           convertedBase.isEmpty() ? nullptr : convertedBase.c_str(),
                           converted.c_str());
        return;
    }
    switch (pathStorage_) {
        case 0: out = entryName; break;
        // An empty relativePath_ cuts nothing off, and the full path is stored without its leading
        // '/'.
        case 1: ztFileNameTrimPath(out, 1, relativePath_.c_str(), fullPath.c_str()); break;
        case 2: ztFileNameTrimPath(out, 2, searchRoot_.c_str(), fullPath.c_str()); break;
        default: ztFileNameTrimPath(out, pathStorage_, nullptr, fullPath.c_str()); break;
    }
}

void FileSearch::performSearch(const wchar_t* base, u32 flags, ZtItemFilter* filter,
                               ZtItemFilterListener* listener) {
    if (!base || !filter) throw ZtException(ZT_E_BAD_ARGUMENT);
    searchRoot_ = ZtString(base);
    ensureSlash(searchRoot_);
    // Changes the filter that was passed in, which is why find() hands over one it assembled
    // itself.
    if (flags & ZT_SEARCH_CASE_SENSITIVE)
        filter->setFilterFlags(ZT_FILTER_CASE_SENSITIVE, ZT_FILTER_CASE_SENSITIVE);
    ZtString convertedBase;
    if (nameConvert_ != ZT_NAME_KEEP) {
        // The base is the same for all entries, so it is converted once before the walk.
        const ZtString& from = pathStorage_ == 1 ? relativePath_ : searchRoot_;
        if ((pathStorage_ == 1 || pathStorage_ == 2) && !from.isEmpty()) {
            convertedBase = from;
            ztFileNameConvertPath(convertedBase, nameConvert_);
        }
    }
    bool follow = (flags & ZT_SEARCH_FOLLOW_LINKS) != 0;
    bool recurse = (flags & ZT_SEARCH_RECURSE) != 0;

    struct Pending {
        ZtString relative;  // empty for the root, else without a trailing '/'
        u32 level;
    };
    std::deque<Pending> queue;
    // Folders already queued, by device and inode: with links followed, a folder reached a second
    // time (a link up the tree, or two links to one folder) is not listed again.
    std::set<std::pair<u64, u64>> visited;
    // The root is entered as well, so that a link leading back to it is not walked. Without
    // following links the walk never goes through one, and the set stays unused.
    if (follow) {
        struct stat st;
        if (::stat(searchRoot_.toFileSystem().c_str(), &st) == 0)
            visited.emplace(static_cast<u64>(st.st_dev), static_cast<u64>(st.st_ino));
    }
    guardMemory([&] { queue.push_back(Pending{ZtString(), 0}); });

    while (!queue.empty()) {
        // The entry is moved out first because pop_front destroys it.
        Pending folder = std::move(queue.front());
        queue.pop_front();
        ZtString folderPath(searchRoot_);
        folderPath += folder.relative;
        if (context_) {
            u32 answer = context_->notifyProgressBegin(root_.get(), nullptr, ZT_PROGRESS_SEARCH,
                                                       folderPath.c_str(), 0);
            // Ending the search is a normal return that keeps the results so far, while cancelling
            // throws.
            if (answer == kEndSearch) return;
            if (answer == ZT_ANSWER_CANCEL) throw ZtException(ZT_E_CANCEL);
        }

        ZtString listPattern(folderPath);
        ensureSlash(listPattern);
        // Every entry is listed and tested here rather than by FileFind, because a folder whose
        // name does not match may still hold matches.
        listPattern.append(L'*');
        FileFind finder;
        for (bool more = finder.find(listPattern.c_str()); more; more = finder.next()) {
            if (finder.isDots()) continue;
            ZtStat stat;
            ZtStat linkRecord;
            finder.getStat(stat, ZT_NAME_KEEP, &linkRecord);
            // getStat clears the usage mask of the link record for anything that is not a symbolic
            // link, so a non-zero mask marks a link.
            bool isLink = linkRecord.getUsageMask() != 0;
            if (isLink && (!follow || !(stat.getUsageMask() & ZtStat::USE_ATTRIBUTES))) {
                // Not following (or a link whose target is missing): the link describes itself.
                stat = linkRecord;
            }
            ZtString name;
            finder.getName(name, ZT_NAME_KEEP);
            ZtString relative;
            if (folder.level > 0) {
                relative = folder.relative;
                relative.append(L'/');
            }
            relative += name;
            ZtString fullPath(searchRoot_);
            fullPath += relative;

            if (isFolderStat(stat)) {
                // Skipping the folder here also keeps it out of the queue, so nothing below it is
                // listed.
                if (!hiddenFoldersAllowed_ &&
                    ((stat.getAttributes() & 0x02) || relative.startsWith(L'.')))
                    continue;
                if (!recurse) {
                    // A folder at level n is entered only if its name matches pattern n. Once the
                    // patterns are used up no deeper folder is entered; without any, the walk
                    // stays in the root.
                    if (folder.level >= folderPatterns_.size() ||
                        !ztFileMatchUnix(name.c_str(), folderPatterns_[folder.level].c_str()))
                        continue;
                }
                if (follow) {
                    u64 device = 0;
                    u64 inode = 0;
                    // Answers for the latest getStat, so it must come after that call for the same
                    // entry. If there is no identity, the folder is queued without this test.
                    if (finder.getIdentity(device, inode) &&
                        !guardMemory([&] { return visited.emplace(device, inode).second; }))
                        continue;
                }
                // Queued before the filters run, so a folder that they reject is still searched.
                // `relative` is needed again below and must not be moved here.
                guardMemory([&] { queue.push_back(Pending{relative, folder.level + 1}); });
                if (!(flags & ZT_SEARCH_FOLDERS)) continue;
            } else if (!recurse && folder.level != folderPatterns_.size()) {
                continue;
            }

            // The filter has to see the bare entry name, so it runs before setName puts the stored
            // path into `stat`.
            if (!filter->isMatch(stat)) continue;
            if (pathFilter_ && !pathFilter_->isNameMatch(relative.c_str())) continue;
            if (absoluteFilter_ && !absoluteFilter_->isNameMatch(fullPath.c_str())) continue;

            ZtString stored;
            storedName(stored, fullPath, name, convertedBase);
            stat.setName(stored.c_str());

            if (listener) {
                u32 answer = listener->onFilterItem(root_.get(), fullPath.c_str(), stat,
                                                    ZtItemFilterListener::FILTER_ADD);
                if (answer == ZT_ANSWER_CANCEL) cancel(folderPath);
                // An answer of 0 accepts the entry. Anything else but a cancel leaves out this one
                // entry and the search goes on; a folder skipped this way is already queued.
                if (answer != 0) continue;
            }
            guardMemory([&] {
                Result result;
                // Must be read before the next statement moves `stat` away.
                result.attributes = stat.getAttributes();
                result.stat = std::move(stat);
                result.relativePath = std::move(relative);
                results_.push_back(std::move(result));
            });
        }
        finder.close();

        if (context_) {
            u32 answer = context_->notifyProgressEnd(root_.get(), nullptr, ZT_PROGRESS_SEARCH,
                                                     folderPath.c_str(), 0);
            // Stopping at this point keeps the results of the folder just finished and leaves the
            // queued ones unread.
            if (answer == kEndSearch) return;
            if (answer == ZT_ANSWER_CANCEL) throw ZtException(ZT_E_CANCEL);
        }
    }
}
