/*
 * Changes the tree of an update archive: it adds entries from disk paths, patterns and data links,
 * and it modifies, flags, renames or converts entries already there. The adding paths prepare a
 * status and a link and meet in newItem, which looks up the name, lets decide choose between
 * skipping, replacing and creating, and passes on to replaceItem or createItem. A replacement runs
 * through modifyItem, as a direct change does; modifyItem in turn uses renameItem for a new name
 * and convertItem when the entry has to become an update entry. The status passed along is working
 * state: names, masks and attributes in it are altered on the way, so callers save what they need
 * again afterwards.
 */
#include "archive/delay_archive_editor.h"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "archive/data_link_archive.h"
#include "archive/data_link_file.h"
#include "archive/data_link_moniker.h"
#include "archive/delay_archive.h"
#include "archive/delay_archive_item.h"
#include "engine/add_from_disk.h"
#include "engine/archive_context.h"
#include "engine/archive_folder_item.h"
#include "engine/create_archive.h"
#include "fs/file_find.h"
#include "fs/file_name.h"
#include "fs/file_search.h"
#include "fs/file_system.h"

namespace {

// The replace listener's answer that asks for the next free numbered name.
constexpr u32 kReplaceIncrement = 17;
// Bounds the search for a free name: after 100000 numbered names that are all taken,
// ztDelayIncrementFileName throws instead of looping on.
constexpr u32 kMaxIncrements = 100000;
constexpr u32 kMaxRenameRounds = 1000;
// Name and attributes only: what is known of a folder the filter refused (it becomes virtual).
constexpr u16 kNameAndAttributes = ZtStat::USE_NAME | ZtStat::USE_ATTRIBUTES;

// The status of `path`; false with errno set when it cannot be read.
bool readStatus(ZtStat& status, const wchar_t* path, bool follow) {
    // With `follow` false a second record is passed for the link itself. If it was filled, it
    // replaces the target's status and counts as found whatever the call returned, so a link can
    // be added even if its target gives no status.
    if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
    ZtStat linkRecord;
    // Cleared first so that a value left by an earlier call is not taken for this one's failure.
    errno = 0;
    bool found = g_pFileSystem->getFileStat(status, path, follow ? nullptr : &linkRecord);
    const int error = errno;
    if (!follow && linkRecord.getUsageMask() != 0) {
        status = linkRecord;
        found = true;
    }
    // Put back after the status copy, because the caller turns errno into the reported code
    // (failureCode).
    errno = error;
    return found;
}

// The engine code of a failure that left errno at `error` (a missing file when it left none).
u32 failureCode(int error) {
    return FileSystem::lookupError(static_cast<u32>(error ? error : ENOENT));
}

// `item` must not be null. The result can be null, and the callers here test for it before they
// touch the parent.
ArchiveFolder* parentFolderOf(ZtArchiveItem* item) {
    return ztArchiveFolderOf(item->getParentFolder());
}

}  // namespace

// A null context is accepted: there is then no filter listener, so a clash that would need a
// question ends in Skip.
DelayArchiveEditor::DelayArchiveEditor(DelayArchive& archive, ArchiveContext* context) noexcept
    : archive_(archive), context_(context) {}

// The state of one addFile call. It is handed by reference down the recursion of newFolder, so
// that all levels share the resolved options and the one list of open folders.
struct DelayArchiveEditor::AddJob {
    ZtItemOptions* options = nullptr;
    ZT_NAME_CONVERT nameConvert = ZT_NAME_KEEP;
    bool follow = false;
    // The folders being listed while links are followed, so that a link back up is not entered.
    std::vector<std::pair<u64, u64>> openFolders;
};

// Gives the caller's options or else the archive's own, and throws when there are neither, so the
// result needs no null check.
ZtItemOptions* DelayArchiveEditor::optionsOr(ZtItemOptions* options) const {
    if (options) return options;
    ZtItemOptions* own = archive_.getItemOptions();
    if (!own) throw ZtException(ZT_E_NOT_AVAILABLE);
    return own;
}

// Copies encryption method, key length and flags from the source's ZIP end record to the entry.
// Without such a record, or when it gives method 0, the entry's encryption stays as it is.
void DelayArchiveEditor::takeDirectoryEncryption(ZtArchiveItemUpdate* item) {
    ZtZipCentralEndCompress* end = archive_.getSourceCentralEnd();
    if (!end || !item) return;
    u32 keyLength = 0, flags = 0;
    u16 method = end->getEncryptMethod(&keyLength, &flags);
    if (method != 0) item->setEncryptMethod(ZT_ENCRYPT_METHOD(method), keyLength, flags);
}

void ztDelayIncrementFileName(ArchiveFolder* folder, ZtStat& stat, ZT_NAME_CONVERT mode) {
    if (!folder) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtString name = stat.getName();
    // A folder's name may carry the slash; left in place, the number would land behind it.
    if (name.endsWith(L'/')) name.truncate(name.getLength() - 1);
    // Room for the added number and the terminator: "report.txt" has 10 characters and gets a
    // buffer of 22. The zero fill terminates the copied name.
    const u32 capacity = name.getLength() + 12;
    std::vector<wchar_t> buffer(capacity, 0);
    std::copy(name.c_str(), name.c_str() + name.getLength(), buffer.begin());
    // The buffer is numbered in place, so a round goes on from the name the previous one tried.
    // The increment comes before the look-up, hence the unnumbered name itself is not tried.
    for (u32 tries = 0;; ++tries) {
        if (tries == kMaxIncrements) throw ZtException(ZT_E_SINGLE_ITEM);
        ztFileNameIncrementName(buffer.data(), capacity, mode);
        if (!folder->findItem(buffer.data(), ZT_QUERY_ALL)) break;
    }
    stat.setName(buffer.data());
}

// ---- What a new entry becomes -------------------------------------------------------------------

ZtArchiveItem* DelayArchiveEditor::newItem(ZtStat& stat, ZtDataLink* link, ZtArchiveFolder* folder,
                                           ZtItemOptions* options, u32 addFlags) {
    // Returns the entry that now stands for `stat`: a folder that was there already, the replaced
    // entry or a new one. Null means it was skipped. `stat` may come back with another name, after
    // a case change, numbering or a listener's answer.
    ZtItemOptions* opts = optionsOr(options);
    const u16 of = opts->getOptionFlags();
    // The case is changed before the look-up, so that a clash is searched under the name that will
    // be stored. With both option bits set, lower case wins.
    if (of & ZT_IOPT_LOWER_CASE) {
        stat.getName().toLower();
    } else if (of & ZT_IOPT_UPPER_CASE) {
        stat.getName().toUpper();
    }
    ArchiveFolder* target = folder ? ztArchiveFolderOf(folder) : nullptr;
    if (!target) target = &archive_.root();

    // Removed entries are found here too, which is why both the folder shortcut below and decide
    // test ZT_ITEM_REMOVED.
    ZtArchiveItem* existing = target->findItem(stat.getName().c_str(), ZT_QUERY_ALL);
    // A folder added over a folder is merged: the existing entry is returned and the new status is
    // not applied to it. With process mode 0 and no ZT_DELAY_ADD_TAKE_FOLDER the overwrite rule
    // decides about folders as well.
    if (existing && (opts->getProcessMode() != 0 || (addFlags & ZT_DELAY_ADD_TAKE_FOLDER)) &&
        (existing->getFlags() & ZT_ITEM_FOLDER) && stat.isFolder()) {
        // A folder that was removed and is added again is there again.
        if (existing->getFlags() & ZT_ITEM_REMOVED) {
            if (ArchiveFolderItem* entry = ztArchiveFolderItemOf(existing)) {
                u32 now = entry->setFlags(0, ZT_ITEM_REMOVED);
                if (!(now & ZT_ITEM_STATE_MASK)) entry->setFlags(ZT_ITEM_UNCHANGED, 0);
            }
        }
        return existing;
    }
    // Runs before decide, so that the listener is asked about the same status that is stored
    // afterwards.
    ztAddApplyAttributeRules(stat, opts);

    // decide takes `existing` and `target` by reference: a listener's new name can move the entry
    // to the root folder, and createItem must use that target, not the folder first asked for.
    switch (decide(stat, existing, target, opts)) {
        case Decision::Skip: return nullptr;
        case Decision::Replace: return replaceItem(existing, stat, folder, link, opts);
        case Decision::Create: break;
    }
    return createItem(stat, link, target, opts);
}

DelayArchiveEditor::Decision DelayArchiveEditor::decide(ZtStat& stat, ZtArchiveItem*& existing,
                                                        ArchiveFolder*& target,
                                                        ZtItemOptions* options) {
    // A process mode other than 0 settles the matter alone; the overwrite option is read only when
    // the mode is 0.
    const u32 pm = options->getProcessMode();
    if (pm != 0) {
        if (pm != ZT_PROCESS_NEWER && pm != ZT_PROCESS_EXISTING) return Decision::Create;
        // With no entry of that name, ZT_PROCESS_NEWER adds the file and ZT_PROCESS_EXISTING
        // leaves it out.
        if (!existing) return pm == ZT_PROCESS_NEWER ? Decision::Create : Decision::Skip;
        u64 old = static_cast<u64>(existing->getDate(ZT_DATE_MODIFY).getStdTime64());
        u64 incoming = static_cast<u64>(stat.getModifyDate().getStdTime64());
        // A tie keeps the old entry: times 100 and 100 give Skip, 100 against an incoming 101
        // gives Replace. This holds for both modes.
        return old >= incoming ? Decision::Skip : Decision::Replace;
    }
    if (!existing) return Decision::Create;
    // Nothing is asked for a removed entry, whatever the overwrite option says. modifyItem clears
    // the removed flag, so the entry comes back with the new data.
    if (existing->getFlags() & ZT_ITEM_REMOVED) return Decision::Replace;
    switch (options->getOverwrite()) {
        case ZT_OVERWRITE_NEVER:
        case ZT_OVERWRITE_NEVER2: return Decision::Skip;
        case ZT_OVERWRITE_ALWAYS2:
        case ZT_OVERWRITE_ALWAYS: return Decision::Replace;
        case ZT_OVERWRITE_NUMBER:
            // The free name is written into `stat`, so the old entry stays untouched and the new
            // one goes in beside it.
            ztDelayIncrementFileName(target, stat, options->getNameConvert());
            return Decision::Create;
        default: return askListener(stat, existing, target, options);
    }
}

DelayArchiveEditor::Decision DelayArchiveEditor::askListener(ZtStat& stat, ZtArchiveItem*& existing,
                                                             ArchiveFolder*& target,
                                                             ZtItemOptions* options) {
    ZtPtr<ZtItemFilterListener> listener = context_ ? context_->getFilterListener() : nullptr;
    // With nobody to ask, the existing entry is kept.
    if (!listener) return Decision::Skip;
    // Ask while the answer renames onto another existing entry; a listener that never settles is
    // taken as skipping the file.
    for (u32 round = 0; round < kMaxRenameRounds; ++round) {
        ZtStat old(nullptr, 0xFFFF);
        existing->getStat(old, 0, nullptr);
        ZtString fullName;
        existing->getFullName(fullName, nullptr, true);
        ZtString answerText;
        u32 answer = listener->onReplaceItem(&archive_, fullName.c_str(), old, stat,
                                             ZtItemFilterListener::FILTER_ADD, answerText);
        // Answer 0 has two meanings, told apart by the text: empty means replace the entry,
        // anything else is a new name for the incoming one.
        if (answer == 0 && answerText.isEmpty()) return Decision::Replace;
        if (answer == 0) {
            while (answerText.endsWith(L'/')) answerText.truncate(answerText.getLength() - 1);
            stat.setName(answerText.c_str());
            // The answered name is a path from the root, not from the folder of the add. Answering
            // "docs/new.txt" while adding into "img" looks for and creates the entry in "docs".
            target = &archive_.root();
            existing = archive_.root().findItem(answerText.c_str(), ZT_QUERY_ALL);
            // The new name is taken as well, so the next round asks about the entry found there.
            if (existing) continue;
            return Decision::Create;
        }
        if (answer == kReplaceIncrement) {
            // Numbers the name within the current target, which is the root folder if an earlier
            // round renamed the entry.
            ztDelayIncrementFileName(target, stat, options->getNameConvert());
            return Decision::Create;
        }
        // A cancel ends the whole operation by exception; any other answer not handled above
        // leaves out just this entry.
        if (answer == ZT_ANSWER_CANCEL) throw ZtException(ZT_E_CANCEL);
        return Decision::Skip;
    }
    return Decision::Skip;
}

// Replaces through modifyItem with the name bit switched off, so that no rename is attempted.
// `folder` therefore has no effect on where the entry stands.
ZtArchiveItem* DelayArchiveEditor::replaceItem(ZtArchiveItem* existing, ZtStat& stat,
                                               ZtArchiveFolder* folder, ZtDataLink* link,
                                               ZtItemOptions* options) {
    // The replaced entry keeps its own name and place.
    stat.setUsageMask(0, ZtStat::USE_NAME);
    ZtArchiveItem* result = nullptr;
    try {
        result = modifyItem(existing, &stat, folder, link, options);
    } catch (...) {
        // The caller's status gets its name bit back on this way out too, since modifyItem may
        // have thrown at any step.
        stat.setUsageMask(ZtStat::USE_NAME, 0);
        throw;
    }
    // Callers go on using the status after the replacement, for instance for setFileOptions, and
    // modifyItem leaves it without the name bit.
    stat.setUsageMask(ZtStat::USE_NAME, 0);
    return result;
}

// Builds an update entry from `stat` and adds it to `target`. The result is the tree's answer, so
// callers must use that pointer rather than the item made here.
ZtArchiveItem* DelayArchiveEditor::createItem(ZtStat& stat, ZtDataLink* link, ArchiveFolder* target,
                                              ZtItemOptions* options) {
    ZtPtr<DelayArchiveItem> item = DelayArchiveItem::create(stat);
    if (link) item->setDataLink(link);
    item->setOptions(options);
    // Comes after setOptions, so that an encryption method given by the source's directory has the
    // last word.
    takeDirectoryEncryption(item.get());
    if (stat.isFolder()) {
        // A folder the filter refused carries only name and attributes. It stays virtual even with
        // ZT_IOPT_REAL_FOLDERS, because it is there just to hold what is found below it.
        const bool real = (options->getOptionFlags() & ZT_IOPT_REAL_FOLDERS) &&
                          stat.getUsageMask() != kNameAndAttributes;
        if (real) {
            item->setFlags(ZT_ITEM_FOLDER, 0);
        } else {
            // A virtual folder is a mere path element: it is marked unchanged and loses the added
            // state, so it does not count as an edit.
            item->setFlags(ZT_ITEM_FOLDER | ZT_ITEM_VIRTUAL | ZT_ITEM_UNCHANGED, ZT_ITEM_ADDED);
        }
    } else {
        item->setFlags(ZT_ITEM_FILE, 0);
    }
    // Taken as a path and trimmed by the tree: no "..", no leading '/'.
    return target->addItem(item.get(), ZT_ADD_AS_IS);
}

ZtArchiveFolderItem* DelayArchiveEditor::addFolder(ZtStat& stat, ZtArchiveFolder* folder,
                                                   ZtItemOptions* options) {
    // Both the name bit and a non-empty name are required, because the look-up and the creation in
    // newItem rest on the name.
    if (!(stat.getUsageMask() & ZtStat::USE_NAME) || stat.getName().isEmpty())
        throw ZtException(ZT_E_CANNOT_EDIT);
    archive_.requireEditable();
    // Such an archive has no place for folders; null tells the caller that none was made.
    if (archive_.getArchiveFlags() & ZT_ARCHIVE_SINGLE_ITEM) return nullptr;
    if (!stat.isFolder()) stat.setFolder(true);
    // ZT_DELAY_ADD_TAKE_FOLDER makes this repeatable: a folder of that name is returned, or
    // revived if it was removed, without consulting the overwrite rule.
    ZtArchiveItem* made =
        newItem(stat, nullptr, folder, options, ZT_DELAY_ADD_RECURSE | ZT_DELAY_ADD_TAKE_FOLDER);
    return made ? ztGetInterface<ZtArchiveFolderItem>(made, ZT_IID_ARCHIVE_FOLDER_ITEM) : nullptr;
}

// ---- Adding from disk ---------------------------------------------------------------------------

ZtArchiveItem* DelayArchiveEditor::addFile(const wchar_t* path, ZtArchiveFolder* folder,
                                           const wchar_t* name, ZtItemOptions* options,
                                           ZtItemFilter* filter, u32 addFlags) {
    // Adds one path and, with ZT_DELAY_ADD_RECURSE, what lies below it. Null means that no entry
    // resulted: a filter or the listener refused it, it is the archive's own file, it could not be
    // read (reported), or a folder turned out empty.
    if (!path) throw ZtException(ZT_E_CANNOT_EDIT);
    archive_.requireEditable();
    AddJob job;
    job.options = optionsOr(options);
    job.nameConvert = job.options->getNameConvert();
    job.follow = (job.options->getOptionFlags() & ZT_IOPT_FOLLOW_LINKS) != 0;

    ZtString working = ztAddPathUnescape(path);
    ZtStat status(nullptr, 0xFFFF);
    if (!readStatus(status, working.c_str(), job.follow)) {
        // Vanished, not permitted, or a name the unescaping changed: never left out quietly.
        reportLeftOut(nullptr, working.c_str(), failureCode(errno));
        return nullptr;
    }

    // Kept as read from disk, because the attribute rules in newItem may change the status; they
    // are put back before setFileOptions.
    const u32 attributes = status.getAttributes();
    bool reduced = false;
    if (filter && !filter->isMatch(status)) {
        // In a recursive add a refused folder is still walked, since files below it may match. Its
        // status is cut down so that createItem makes it virtual. Refused files, and refused
        // folders without recursion, end here.
        if (!((addFlags & ZT_DELAY_ADD_RECURSE) && status.isFolder())) return nullptr;
        status.setUsageMask(kNameAndAttributes);
        reduced = true;
    }

    if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
    ZtString full;
    g_pFileSystem->getFullPathNoResolveLinks(full, working.c_str());
    // An archive never takes in its own file, under any name or link that leads to it.
    if (archive_.isOwnArchiveFile(working.c_str())) return nullptr;
    // The filter's name test sees the full path, unlike isMatch above, which sees the status. A
    // reduced folder skips it, having been refused already and kept only for its contents.
    if (filter && !reduced && !filter->isNameMatch(full.c_str())) return nullptr;

    // The stored name. It is a path that the tree trims when the entry goes in, as every name.
    const ZtString stored = ztAddItemName(
        status.getName(), full, name, archive_.getArchiveFlags() & ZT_ARCHIVE_SINGLE_ITEM,
        addFlags & ZT_DELAY_ADD_STORE_PATHS, job.options, job.nameConvert);
    status.setName(stored.c_str());
    // Asked once the stored name is set, so that the listener judges the name the entry would get.
    // Refusing a folder here also means that it is not listed.
    if (!ztAddFilterListenerTakes(context_, &archive_, full.c_str(), status)) return nullptr;

    ZtArchiveItem* result = nullptr;
    if (status.isFolder()) {
        ArchiveFolderItem* entry =
            newFolder(job, working.c_str(), status, folder, filter, addFlags);
        if (!entry) return nullptr;
        // Must precede the count below: sub-folders that received nothing would otherwise keep
        // this folder from counting as empty.
        if (addFlags & ZT_DELAY_ADD_RECURSE) entry->contents().removeEmptyFolders();
        // Applies without recursion as well: a folder added alone and not as a real folder has no
        // contents and is taken out again.
        if ((entry->getFlags() & ZT_ITEM_VIRTUAL) && entry->itemCount(ZT_QUERY_ALL, false) == 0) {
            // Nothing in it was taken: the folder leaves no trace.
            if (ArchiveFolder* parent = parentFolderOf(entry)) parent->removeFolder(entry);
            return nullptr;
        }
        result = entry->asItem();
    } else {
        ZtPtr<DataLinkFile> link = DataLinkFile::create(working.c_str(), addFlags);
        result = newItem(status, link.get(), folder, job.options, addFlags);
    }
    if (DelayArchiveItem* update = ztDelayArchiveItemOf(result)) {
        // Undoes the effect of the attribute rules, so that the update entry is told the file's
        // attributes as they are on disk.
        status.setAttributes(attributes);
        update->setFileOptions(job.options, status, addFlags);
    }
    return result;
}

// Makes the folder's entry first, so that children have a parent, then lists the folder and calls
// itself for sub-folders. Null means the folder was not taken and nothing below it was read.
ArchiveFolderItem* DelayArchiveEditor::newFolder(AddJob& job, const wchar_t* path, ZtStat& stat,
                                                 ZtArchiveFolder* folder, ZtItemFilter* filter,
                                                 u32 addFlags) {
    ZtPtr<DataLinkFile> link = DataLinkFile::create(path, 0);
    ZtArchiveItem* made = newItem(stat, link.get(), folder, job.options, addFlags);
    ArchiveFolderItem* result = made ? ztArchiveFolderItemOf(made) : nullptr;
    if (!result || !(addFlags & ZT_DELAY_ADD_RECURSE)) return result;

    // Following links, a folder already being listed further up would be entered forever.
    std::pair<u64, u64> identity;
    // Identities are needed only while links are followed; without that, the walk cannot come back
    // to a folder above it through a link.
    const bool tracked = job.follow && ztAddFolderIdentity(path, identity);
    if (tracked) {
        // Only folders open above this one are compared, not all those visited. If "a/loop" links
        // to "a", the pair of "a" is already in the list, so "a/loop" gets an entry but no
        // contents. Two separate links to one folder are both listed.
        for (const auto& open : job.openFolders) {
            if (open == identity) return result;
        }
        job.openFolders.push_back(identity);
    }
    // Takes the identity off again on every way out, exceptions included, so that the list holds
    // just the folders above the current one.
    struct Leave {
        AddJob& job;
        bool tracked;
        ~Leave() {
            if (tracked) job.openFolders.pop_back();
        }
    } leave{job, tracked};

    ZtString pattern;
    ztFileNameMakePath(pattern, path, L"*");
    FileFind find;
    // A folder whose entries cannot be listed keeps its entry, and is reported with it: what lies
    // below it is left out, and said to be.
    auto listingFailed = [&](u32 code) { reportLeftOut(result->asItem(), path, code); };
    bool more = false;
    try {
        errno = 0;
        more = find.find(pattern.c_str());
        // "*" matches "." in every folder that can be read, so this one cannot.
        if (!more) {
            listingFailed(failureCode(errno));
            return result;
        }
    } catch (const ZtException& e) {
        // Errors that must stop the operation pass through; others cost only this folder's
        // contents, and its entry stays.
        if (ztIsStoppingError(e.code)) throw;
        listingFailed(e.code);
        return result;
    }
    // Children get their place from `parent`, so they are added without the flag that stores
    // paths.
    const u32 flags = addFlags & ~ZT_DELAY_ADD_STORE_PATHS;
    // With path storage 0 the tree is flattened: `folder` is passed down unchanged, so "c.txt"
    // found in "a/b" goes in beside "a". The folder entries then stay empty, and addFile removes a
    // virtual one.
    ZtArchiveFolder* parent = job.options->getPathStorage() != 0 ? result->asFolder() : folder;
    while (more) {
        // "." and ".." are passed over; entering them would list this folder or its parent again.
        if (!find.isDots()) {
            ZtStat status(nullptr, 0xFFFF);
            const ZtString childPath =
                ztAddFoundEntry(find, path, job.nameConvert, job.follow, status);
            bool take = true;
            // The same rule as in addFile: a refused folder is walked with a reduced status, a
            // refused file is dropped.
            if (filter && !filter->isMatch(status)) {
                if (status.isFolder()) {
                    status.setUsageMask(kNameAndAttributes);
                } else {
                    take = false;
                }
            }
            u64 device = 0, inode = 0;
            // Comparing device and inode also catches a second name of the archive's file. If the
            // listing gives no identity, the entry is taken.
            if (take && !status.isFolder() && find.getIdentity(device, inode) &&
                archive_.isOwnArchiveIdentity(device, inode)) {
                take = false;  // the archive's own file
            }
            if (take) {
                ZtArchiveItem* child = nullptr;
                if (status.isFolder()) {
                    // A sub-folder that is not taken gives null, and the walk goes on with the
                    // next entry.
                    ArchiveFolderItem* sub =
                        newFolder(job, childPath.c_str(), status, parent, filter, flags);
                    child = sub ? sub->asItem() : nullptr;
                } else {
                    ZtPtr<DataLinkFile> childLink = DataLinkFile::create(childPath.c_str(), flags);
                    child = newItem(status, childLink.get(), parent, job.options, flags);
                }
                if (DelayArchiveItem* update = ztDelayArchiveItemOf(child))
                    update->setFileOptions(job.options, status, flags);
            }
        }
        try {
            more = find.next();
        } catch (const ZtException& e) {
            // A listing that fails part way: what was read is added, the failure reported.
            if (ztIsStoppingError(e.code)) throw;
            listingFailed(e.code);
            return result;
        }
    }
    return result;
}

// `folder` is the entry whose listing failed, or null when the path given to addFile could not be
// read and so has no entry.
void DelayArchiveEditor::reportLeftOut(ZtArchiveItem* folder, const wchar_t* path, u32 code) {
    ztAddReportLeftOut(context_, &archive_, folder, path, code);
}

u32 DelayArchiveEditor::addFilePattern(const wchar_t* pattern, ZtArchiveFolder* folder,
                                       ZtItemOptions* options, ZtItemFilter* filter, u32 addFlags) {
    // Adds whatever a disk search finds for `pattern` and returns how many entries were taken. The
    // search runs to its end before the first entry goes in.
    if (!pattern) throw ZtException(ZT_E_BAD_ARGUMENT);
    archive_.requireEditable();
    ZtItemOptions* opts = optionsOr(options);
    u32 flags = (archive_.getArchiveFlags() & ZT_ARCHIVE_CASE_SENSITIVE) ? 0x02 : 0;
    // Recursion sets 0x01 and 0x04. The path storage cases below take 0x04 back when no paths are
    // stored, so 0x05 becomes 0x01.
    if (addFlags & ZT_DELAY_ADD_RECURSE) flags |= 0x05;
    // These two bits are copied unshifted from the options to the search, so both flag words must
    // keep them in the same positions.
    flags |= opts->getOptionFlags() & 0x30;

    ZtPtr<FileSearch> search = FileSearch::create(nullptr, &archive_);
    search->setNameConvert(opts->getNameConvert());
    // An archive of one item stores no paths, whatever the options and `addFlags` ask for.
    if (archive_.getArchiveFlags() & ZT_ARCHIVE_SINGLE_ITEM) {
        search->setPathStorage(0);
        search->setRelativePath(opts->getRelativePath());
        flags &= ~0x04u;
    } else if (addFlags & ZT_DELAY_ADD_STORE_PATHS) {
        search->setPathStorage(opts->getPathStorage());
        search->setRelativePath(opts->getRelativePath());
        if (opts->getPathStorage() == 0) flags &= ~0x04u;
    } else if (search->getPathStorage() == 0) {
        flags &= ~0x04u;
    }
    ZtPtr<ZtItemFilterListener> listener = context_ ? context_->getFilterListener() : nullptr;
    const u32 found = search->find(pattern, flags, filter, listener.get());

    u32 count = 0;
    for (u32 i = 0; i < found; ++i) {
        ZtString path;
        search->getFileName(i, path);
        if (archive_.isOwnArchiveFile(path.c_str())) continue;
        ZtStat status(nullptr, 0xFFFF);
        search->getItem(i, status);
        ztAddApplyAttributeRules(status, opts);
        ZtPtr<DataLinkFile> link = DataLinkFile::create(path.c_str(), addFlags);
        ZtArchiveItem* made = newItem(status, link.get(), folder, opts, addFlags);
        // Skipped entries are not counted. A folder that was already in the tree is, because
        // newItem returns it.
        if (!made) continue;
        ++count;
        if (DelayArchiveItem* update = ztDelayArchiveItemOf(made)) {
            // The attributes the search recorded replace those changed by the rules above, as in
            // addFile.
            status.setAttributes(search->getFileAttributes(i));
            update->setFileOptions(opts, status, addFlags);
        }
    }
    return count;
}

// ---- Links --------------------------------------------------------------------------------------

ZtArchiveItem* DelayArchiveEditor::addLink(ZtStat& stat, ZtDataLink* link, ZtArchiveFolder* folder,
                                           ZtItemOptions* options, u32 addFlags) {
    if (!(stat.getUsageMask() & ZtStat::USE_NAME) || stat.getName().isEmpty())
        throw ZtException(ZT_E_CANNOT_EDIT);
    if (!link) throw ZtException(ZT_E_BAD_ARGUMENT);
    archive_.requireEditable();
    // Holds a reference, so that a local link put in its place below lives until newItem has taken
    // it.
    ZtPtr<ZtDataLink> use(link);
    auto* moniker = ztGetInterface<DataLinkMoniker>(link, ZT_CID_DATA_LINK_MONIKER);
    if (moniker && !archive_.getArchiveName().isEmpty() &&
        moniker->getArchiveFileName() == archive_.getArchiveName()) {
        // A link into this very archive reads the entry through this archive.
        ZtArchiveItem* found =
            moniker->getEntryName().isEmpty()
                ? archive_.root().getItem(0, ZT_QUERY_FILES)
                : archive_.root().findItem(moniker->getEntryName().c_str(), ZT_QUERY_ALL);
        // When the entry is not in the tree, the link stays as given. A moniker without an entry
        // name stands for the first file.
        if (found) use = createLocalLink(found);
    }
    return newItem(stat, use.get(), folder, options, addFlags);
}

// Gives a link that reads the entry from within this archive: an update entry shares the one it
// has, while a source entry gets a new link onto the source reader.
ZtPtr<ZtDataLink> DelayArchiveEditor::createLocalLink(ZtArchiveItem* item) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (DelayArchiveItem* update = ztDelayArchiveItemOf(item)) return update->getDataLink();
    return ZtPtr<ZtDataLink>(DataLinkArchive::create(archive_.getSource(), item));
}

// Gives a link that works apart from this archive object. File and moniker links are handed out as
// they are; for other entries a moniker is built from the archive's name and the entry's full
// name.
ZtPtr<ZtDataLink> DelayArchiveEditor::createRemoteLink(ZtArchiveItem* item) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (DelayArchiveItem* update = ztDelayArchiveItemOf(item)) {
        ZtDataLink* link = update->getDataLink();
        if (link && (link->getInterface(ZT_CID_DATA_LINK_FILE) ||
                     link->getInterface(ZT_CID_DATA_LINK_MONIKER)))
            return link;
    }
    // Without a name there is nothing a moniker could point to, so the answer is null.
    if (archive_.getArchiveName().isEmpty()) return nullptr;
    ZtString fullName;
    item->getFullName(fullName, nullptr, true);
    return ZtPtr<ZtDataLink>(
        DataLinkMoniker::create(archive_.getArchiveName().c_str(), fullName.c_str()));
}

// ---- Changing entries ---------------------------------------------------------------------------

ZtArchiveItem* DelayArchiveEditor::convertItem(ZtArchiveItem* item,
                                               ZtPtr<DelayArchiveItem>& update) {
    // Returns the entry in the tree and sets `update` to the update entry behind it. They differ
    // for a folder, which keeps its folder item and gets the update entry as its real item.
    // Without a parent the result is null and `update` stays unset, which modifyItem tests.
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (DelayArchiveItem* existing = ztDelayArchiveItemOf(item)) {
        update = existing;
        return item;
    }
    ArchiveFolder* parent = parentFolderOf(item);
    if (!parent) return nullptr;

    // The copied flags are taken exactly (the computed sub-folder bit aside).
    const u32 flags = item->getFlags() & ~ZT_ITEM_HAS_SUBFOLDERS;
    ZtStat status(nullptr, 0xFFFF);
    item->getStat(status, 0, nullptr);

    ZtPtr<DelayArchiveItem> made = DelayArchiveItem::create(status);
    // Clears all bits before setting the copied ones, so that none from DelayArchiveItem::create
    // remains.
    made->setFlags(flags, ~0u);
    ZtArchiveItem* result = nullptr;
    if (ArchiveFolderItem* entry = ztArchiveFolderItemOf(item)) {
        // Held before setRealItem puts the new one in its place, because the data link below still
        // needs the old item. A folder without a real item has no data to link to.
        ZtPtr<ZtArchiveItemUpdate> oldReal(entry->getRealItem());
        entry->setRealItem(made.get());
        if (oldReal && archive_.getSource())
            made->setDataLink(DataLinkArchive::create(archive_.getSource(), oldReal.get()).get());
        result = entry->asItem();
    } else {
        made->setOriginalDataLink(DataLinkArchive::create(archive_.getSource(), item).get());
        // The tree may hold the last reference, and the caller's pointer must outlive the removal.
        ZtPtr<ZtArchiveItem> keep(item);
        parent->removeItem(item);
        parent->insertItem(made.get(), 0);
        result = made.get();
    }
    // Report the methods of the data the entry still carries: the source entry's.
    if (ZtItemOptions* own = archive_.getItemOptions()) made->setOptions(own);
    // Must follow the flag copy above, which may have brought in the removed or unchanged state.
    // The result is an entry in replaced state that is not removed.
    made->setFlags(0, ZT_ITEM_REMOVED);
    made->setFlags(ZT_ITEM_REPLACED, ZT_ITEM_UNCHANGED);
    update = made;
    return result;
}

ZtArchiveItem* DelayArchiveEditor::modifyItem(ZtArchiveItem* item, ZtStat* stat,
                                              ZtArchiveFolder* folder, ZtDataLink* link,
                                              ZtItemOptions* options) {
    // Works in steps: change the kind, or else the name, convert if needed, then apply status and
    // options. The entry returned may be another object than `item`, so callers must go on with
    // the result. A given `stat` comes back without its name bit.
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    archive_.requireEditable();
    ZtArchiveItem* entry = item;
    u16 usage = 0;
    if (stat) {
        usage = stat->getUsageMask();
        const u32 flags = entry->getFlags();
        // The kind is compared only if the mask says the attributes are valid; a status without
        // them cannot turn a file into a folder or back.
        if ((usage & ZtStat::USE_ATTRIBUTES) && (flags & ZT_ITEM_FILE) && stat->isFolder()) {
            // A file becomes a folder.
            ArchiveFolder* parent = parentFolderOf(entry);
            if (!parent) throw ZtException(ZT_E_BAD_ARGUMENT);
            ZtPtr<ArchiveFolderItem> folderEntry =
                ArchiveFolderItem::create(entry->getName(), ZT_ALL);
            // Keeps the file alive outside the tree, so that it can be put back if the folder
            // cannot be inserted.
            ZtPtr<ZtArchiveItem> keep(entry);
            parent->removeItem(entry);
            ArchiveFolderItem* inserted = parent->insertFolder(folderEntry.get(), 0);
            if (!inserted) {
                auto* back =
                    ztGetInterface<ZtArchiveItemUpdate>(keep.get(), ZT_IID_ARCHIVE_ITEM_UPDATE);
                if (back) parent->insertItem(back, 0);
                throw ZtException(ZT_E_SINGLE_ITEM);
            }
            entry = inserted->asItem();
        } else if ((usage & ZtStat::USE_ATTRIBUTES) && !stat->isFolder() &&
                   (flags & ZT_ITEM_FOLDER)) {
            // A folder becomes a file (what was in it goes with the folder).
            ArchiveFolder* parent = parentFolderOf(entry);
            ArchiveFolderItem* folderEntry = ztArchiveFolderItemOf(entry);
            if (!parent || !folderEntry) throw ZtException(ZT_E_BAD_ARGUMENT);
            // The file entry is built from the status alone, so a status without a usable name
            // borrows the folder's.
            if (!(usage & ZtStat::USE_NAME) || stat->getName().isEmpty())
                stat->setName(entry->getName());
            ZtPtr<DelayArchiveItem> file = DelayArchiveItem::create(*stat);
            file->setFlags(ZT_ITEM_FILE, 0);
            parent->removeFolder(folderEntry);
            entry = parent->insertItem(file.get(), 0);
            if (!entry) throw ZtException(ZT_E_SINGLE_ITEM);
        } else if (usage & ZtStat::USE_NAME) {
            if (stat->getName().isEmpty()) throw ZtException(ZT_E_CANNOT_EDIT);
            // The name is a path read from `folder`, or from the root. If it already leads to this
            // entry, nothing is renamed.
            ZtItemCollection* where =
                folder ? static_cast<ZtItemCollection*>(folder) : &archive_.root();
            ZtArchiveItem* found = where->findItem(stat->getName().c_str(), ZT_QUERY_ALL);
            if (found != entry) {
                entry = renameItem(entry, folder, stat->getName().c_str());
                if (!entry) return nullptr;
            }
            ArchiveFolderItem* folderEntry = ztArchiveFolderItemOf(entry);
            if ((entry->getFlags() & ZT_ITEM_VIRTUAL) && folderEntry) {
                // A virtual folder becomes real once a named status is applied to it. The copy
                // carries the entry's own last name, since the status may hold a whole path.
                ZtStat copy = *stat;
                copy.setName(folderEntry->getName());
                ZtPtr<DelayArchiveItem> real = DelayArchiveItem::create(copy);
                real->setFlags(ZT_ITEM_FOLDER, 0);
                folderEntry->convertToReal(real.get());
            }
        }
        // The name is dealt with by now. Dropping its bit keeps a plain rename from forcing a
        // conversion below and setStat from applying the name again.
        usage &= static_cast<u16>(~ZtStat::USE_NAME);
        stat->setUsageMask(0, ZtStat::USE_NAME);
    }

    const u16 of = options ? options->getOptionFlags() : 0;
    // Decides whether the entry must become an update entry. In a ZIP archive a new date alone is
    // set on the existing entry; in other types any remaining status field forces the conversion.
    const bool convert =
        link ||
        (of & (ZT_IOPT_TAKE_ENCRYPTION | ZT_IOPT_TAKE_COMPRESSION | ZT_IOPT_RECONCILE_SIGNERS)) ||
        (archive_.getArchiveType() != ZT_ARCHIVE_ZIP && usage != 0);
    ZtPtr<DelayArchiveItem> update;
    ZtArchiveItemUpdate* face = nullptr;
    if (convert) {
        ZtArchiveItem* converted = convertItem(entry, update);
        // The conversion found no parent to work in, so there is nothing to apply the changes to.
        if (!update) return converted;
        entry = converted;
        if (link) {
            update->setDataLink(link);
        } else if (of & (ZT_IOPT_TAKE_ENCRYPTION | ZT_IOPT_TAKE_COMPRESSION)) {
            // No new link was given, so the data stay the same: for an update entry
            // createLocalLink returns its present link, which is set as its data link.
            update->setDataLink(createLocalLink(update.get()).get());
        }
        face = update.get();
    } else {
        face = ztGetInterface<ZtArchiveItemUpdate>(entry, ZT_IID_ARCHIVE_ITEM_UPDATE);
    }

    if (face) {
        // An entry that was removed comes back; with no other edit state it is unchanged again,
        // so that every save still writes it.
        u32 now = face->setFlags(0, ZT_ITEM_REMOVED);
        if (!(now & ZT_ITEM_STATE_MASK)) face->setFlags(ZT_ITEM_UNCHANGED, 0);
        if (stat) face->setStat(*stat, 0);
        if (options) face->setOptions(options);
    }
    // After setOptions, as in createItem, so that options do not displace the encryption of the
    // source's directory.
    if (update && archive_.isSourceDirectoryEncrypted()) takeDirectoryEncryption(update.get());
    return entry;
}

// Sets and clears flags on one entry and, with `recurse`, on all below it. Returns the number of
// entries reached: a folder with two files gives 3.
u32 DelayArchiveEditor::modifyItemFlags(ZtArchiveItem* item, u32 flags, u32 mask, bool recurse) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    archive_.requireEditable();
    // Bits outside ZT_DELAY_FLAG_MASK are dropped from both words, so callers cannot change an
    // entry's kind here. Marking as removed also clears the unchanged state, which would
    // contradict it.
    const u32 set = flags & ZT_DELAY_FLAG_MASK;
    const u32 clear =
        (mask & ZT_DELAY_FLAG_MASK) | ((flags & ZT_ITEM_REMOVED) ? ZT_ITEM_UNCHANGED : 0);
    u32 count = 0;
    if (auto* update = ztGetInterface<ZtArchiveItemUpdate>(item, ZT_IID_ARCHIVE_ITEM_UPDATE)) {
        u32 now = update->setFlags(set, clear);
        // An entry left with no state bit becomes unchanged, the rule modifyItem keeps as well.
        if (!(now & ZT_ITEM_STATE_MASK)) update->setFlags(ZT_ITEM_UNCHANGED, 0);
        ++count;
    } else if (ArchiveFolderItem* entry = ztArchiveFolderItemOf(item)) {
        u32 now = entry->setFlags(set, clear);
        if (!(now & ZT_ITEM_STATE_MASK)) entry->setFlags(ZT_ITEM_UNCHANGED, 0);
        ++count;
    }
    if (recurse) {
        if (auto* folder = ztGetInterface<ZtArchiveFolderItem>(item, ZT_IID_ARCHIVE_FOLDER_ITEM)) {
            // Lists one level only; deeper ones are reached by the recursive call, so no entry is
            // counted twice.
            ZtPtr<ZtIterator> it = folder->itemIterator(ZT_QUERY_ALL, false, ZT_SORT_NONE, 0);
            if (it) {
                while (ZtArchiveItem* child = it->next())
                    count += modifyItemFlags(child, flags, mask, true);
            }
        }
    }
    return count;
}

ZtArchiveItem* DelayArchiveEditor::renameItem(ZtArchiveItem* item, ZtArchiveFolder* folder,
                                              const wchar_t* name) {
    // Moves as well as renames: `name` is a path, read from `folder` or from the root. The checks
    // come before the entry is touched, so a refused rename leaves it where it was.
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!name) throw ZtException(ZT_E_CANNOT_EDIT);
    ArchiveFolder* parent = parentFolderOf(item);
    if (!parent) throw ZtException(ZT_E_BAD_ARGUMENT);
    ArchiveFolder* start = folder ? ztArchiveFolderOf(folder) : nullptr;
    if (!start) start = &archive_.root();

    ZtString last;
    // Splits the path: for "docs/new.txt" the destination is the folder "docs" and `last` receives
    // "new.txt".
    ArchiveFolder* destination = start->parsePath(last, name, true, nullptr, false);
    if (!destination) return nullptr;
    if (last.isEmpty()) throw ZtException(ZT_E_CANNOT_EDIT);

    // A folder cannot move into itself or below itself.
    ArchiveFolderItem* moved = ztArchiveFolderItemOf(item);
    if (moved) {
        // Climbs from the destination to the root, whose owner is no folder item. Moving "a" into
        // "a/b" meets "b" first, then "a" itself, and throws; allowed, it would cut the folder off
        // from the tree.
        for (ArchiveFolder* at = destination; at;) {
            ArchiveFolderItem* owner =
                ztGetInterface<ZtArchiveFolderItem>(at->getOwner(), ZT_IID_ARCHIVE_FOLDER_ITEM)
                    ? ztArchiveFolderItemOf(at->getOwner())
                    : nullptr;
            if (!owner) break;
            if (owner == moved) throw ZtException(ZT_E_BAD_ARGUMENT);
            at = parentFolderOf(owner->asItem());
        }
    }

    ZtArchiveItem* clash = destination->findItemType(last.c_str(), ZT_QUERY_ALL);
    // Finding the entry itself is no clash, so giving it the name it already has is allowed.
    if (clash && clash != item) throw ZtException(ZT_E_SINGLE_ITEM);

    if (moved) {
        // Removal drops the parent's hold on the folder; this reference carries it, with its
        // contents, to the new place.
        ZtPtr<ArchiveFolderItem> keep(moved);
        moved->setName(last.c_str());
        moved->setFlags(ZT_ITEM_NAME_CHANGED, 0);
        parent->removeFolder(moved);
        ArchiveFolderItem* inserted = destination->insertFolder(moved, 0);
        return inserted ? inserted->asItem() : nullptr;
    }
    // A file is renamed through its update interface and stays the same object; no conversion to
    // an update entry is needed.
    auto* update = ztGetInterface<ZtArchiveItemUpdate>(item, ZT_IID_ARCHIVE_ITEM_UPDATE);
    if (!update) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtArchiveItemUpdate> keep(update);
    update->setName(last.c_str());
    update->setFlags(ZT_ITEM_NAME_CHANGED, 0);
    parent->removeItem(item);
    return destination->insertItem(update, 0);
}
