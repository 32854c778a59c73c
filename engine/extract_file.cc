#include "engine/extract_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <vector>

#include "api/finder_info_item.h"
#include "api/zt_alt_stream.h"
#include "api/zt_archive_options.h"
#include "api/zt_sh_link.h"
#include "api/zt_zip_archive_item.h"
#include "core/text_convert.h"
#include "core/zt_string_object.h"
#include "engine/archive_context.h"
#include "engine/archive_folder_item.h"
#include "engine/extract_progress.h"
#include "engine/link_node_map.h"
#include "fs/file_name.h"

namespace {

constexpr const wchar_t* kLinkExtractMap = L"LinkExtractMap";
// Extract flags every item's data is read with: the verifying copy and its check.
constexpr u32 kReadFlags = 14;
// Usage bits a special file written into keeps from being changed: attributes, the three dates,
// owner, group and device.
constexpr u16 kSpecialKeeps = 0x39E;
// The largest resource fork the file systems take as an extended attribute.
constexpr u32 kResourceForkLimit = 65536;
constexpr const wchar_t* kResourceForkPath = L"/..namedfork/rsrc";
// A symbolic link the archive refuses to make, as the disk side says it.
constexpr u32 kLinkRefused = 312;
// The longest link target taken from an entry's data: a path the system can hold.
constexpr u32 kLinkTargetLimit = PATH_MAX - 1;
constexpr const wchar_t* kNamedStreamMarker = L"@@NTFS@STREAM@";
// How many names an item tries before its target counts as taken.
constexpr u32 kMaxNameQuestions = 1000;

bool isSpecialType(u32 attributes) {
    switch ((attributes >> 16) & S_IFMT) {
        case S_IFIFO:
        case S_IFCHR:
        case S_IFBLK:
        case S_IFSOCK: return true;
        default: return false;
    }
}

bool isFolderType(const ZtStat& status) {
    return ((status.getAttributes() >> 16) & S_IFMT) == S_IFDIR;
}

void stripTrailingSlash(ZtString& path) {
    if (path.getLength() > 1 && path.endsWith(L'/')) path.truncate(path.getLength() - 1);
}

// A stream that keeps what is written in memory, up to a limit; more is a failure of that one item.
class LimitedBufferStream final : public ZtObjectImpl<ZtStream> {
public:
    explicit LimitedBufferStream(u32 limit) : limit_(limit) {}
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_STREAM ? static_cast<ZtStream*>(this) : nullptr;
    }
    u32 read(void*, u32) override { throw ZtException(ZT_E_NOT_READABLE); }
    u32 write(const void* data, u32 length) override {
        if (length > limit_ - data_.size()) {
            overflowed_ = true;
            throw ZtException(ZT_E_FILE);
        }
        const u8* bytes = static_cast<const u8*>(data);
        data_.insert(data_.end(), bytes, bytes + length);
        return length;
    }
    void flush() override {}
    i64 seek(i64, ZT_SEEK_DIR, u32) override { return static_cast<i64>(data_.size()); }
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override {}
    bool setSize(u64) override { throw ZtException(ZT_E_SIZE_NOT_SUPPORTED); }
    u32 getStat(ZtStat* stat) override {
        if (stat) stat->setUsageMask(0);
        return ZT_CAP_WRITE;
    }
    bool reserve(u32, u32) override { return false; }
    void copyTo(ZtStream*, u64, u64*, u64*) override { throw ZtException(ZT_E_NOT_READABLE); }

    const std::vector<u8>& data() const noexcept { return data_; }
    bool overflowed() const noexcept { return overflowed_; }

private:
    u32 limit_;
    std::vector<u8> data_;
    bool overflowed_ = false;
};

// Closes a stream on a failure path, where the first error is the one that counts.
void closeQuietly(ZtStream* stream) noexcept {
    if (!stream) return;
    try {
        stream->close();
    } catch (...) {
    }
}

// The kind (1 named stream, 3 resource fork) and stream name of an alternate-stream item; false
// for a kind extraction does not write.
//
// The stream items' in-archive names carry the kind ("f@@MAC@RESOURCE-FORK@rsrc"). A ZIP stream
// item keeps only the stream's own name once attached to its entry, and answers the kind itself.
bool altStreamOf(ZtArchiveItem* streamItem, u32& kind, ZtString& streamName) {
    if (ZtZipArchiveItem* zip = ztZipArchiveItemOf(streamItem)) {
        if (u32 own = zip->getAltStreamKind()) {
            kind = own;
            streamName = streamItem->getName();
            return kind == ZT_ALT_STREAM_NAMED || kind == ZT_ALT_STREAM_RESOURCE_FORK;
        }
    }
    ZtString base;
    return ztAltStreamParseName(streamItem->getName(), base, kind, streamName) &&
           (kind == ZT_ALT_STREAM_NAMED || kind == ZT_ALT_STREAM_RESOURCE_FORK);
}

// A stream name that may become part of a file name: not empty, no '/', and not "." or "..".
bool safeStreamName(const ZtString& name) {
    if (name.isEmpty() || ZtString::indexOf(name.c_str(), L'/') != ZT_ALL) return false;
    return !(name == L"." || name == L"..");
}

}  // namespace

ExtractFile::ExtractFile(ZtArchiveContext* context, ZtExtractArchive* archive,
                         ZtItemOptions* itemOptions) {
    if (!archive) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (context) {
        contextRef_ = context;
        context_ = static_cast<ArchiveContext*>(
            static_cast<ZtArchiveContext2*>(context->getInterface(ZT_CID_ARCHIVE_CONTEXT)));
        filterListener_ = context->getFilterListener();
        if (filterListener_) {
            filterListenerExRef_ = filterListener_->getInterface(ZT_IID_ITEM_FILTER_LISTENER_EX);
            filterListenerEx_ = static_cast<ZtItemFilterListenerEx*>(filterListenerExRef_.get());
        }
    }
    archive_ = archive;
    if (itemOptions) {
        itemOptions_ = itemOptions;
    } else {
        try {
            itemOptions_ = ztCreateItemOptions(archive->getArchiveType());
        } catch (const ZtException&) {
            throw ZtException(ZT_E_NO_OBJECT);
        }
        if (!itemOptions_) throw ZtException(ZT_E_NO_OBJECT);
    }
    if (!(itemOptions_->getOptionFlags() & ZT_IOPT_FULL_STATUS)) statusFlags_ |= 0x02;
    ZtArchiveOptions* archiveOptions = archive->getArchiveOptions();
    if (!archiveOptions || !(archiveOptions->getExtraData() & 0x04)) statusFlags_ |= 0x04;
    folderAttributeMode_ = 3;
}

ExtractFile::~ExtractFile() = default;

// ---- Reports ------------------------------------------------------------------------------------

u32 ExtractFile::begin(ZtArchiveItem* item, u32 phase, const wchar_t* text, u64 total) {
    return context_ ? context_->notifyProgressBegin(archiveRoot(), item,
                                                    static_cast<ZT_PROGRESS>(phase), text, total)
                    : 0;
}

u32 ExtractFile::end(ZtArchiveItem* item, u32 phase, const wchar_t* text, u32 code) {
    return context_ ? context_->notifyProgressEnd(archiveRoot(), item,
                                                  static_cast<ZT_PROGRESS>(phase), text, code)
                    : 0;
}

u32 ExtractFile::result(ZtArchiveItem* item, u32 phase, const wchar_t* text, u32 code) {
    return context_ ? context_->notifyProgressResult(archiveRoot(), item,
                                                     static_cast<ZT_PROGRESS>(phase), text, code)
                    : 0;
}

u32 ExtractFile::progress(ZtArchiveItem* item, u32 phase, const wchar_t* text, u64 done,
                          u64 total) {
    return context_ ? context_->notifyProgress(archiveRoot(), item, static_cast<ZT_PROGRESS>(phase),
                                               text, done, total)
                    : 0;
}

u32 ExtractFile::reportItem(ZtArchiveItem*, const wchar_t*, u32) { return 0; }

bool ExtractFile::isEndingCode(u32 code) const noexcept {
    switch (code) {
        case ZT_E_CANCEL:
        case ZT_E_SHORT_WRITE:
        case ZT_E_DISK_FULL:
        case ZT_E_QUOTA:
        case 318:  // file too large
        case ZT_E_DESCRIPTOR_TIMEOUT: return true;
        default: return false;
    }
}

u32 ExtractFile::itemPhase(u32 flags) const noexcept {
    return ZT_PROGRESS_EXTRACT_ITEM |
           ((flags & ZT_EXTRACT_TEST) ? u32{ZT_PROGRESS_EXTRACT_FLAG} : 0u);
}

void ExtractFile::convertCase(ZtString& name) const {
    u16 options = itemOptions_->getOptionFlags();
    if (options & ZT_IOPT_LOWER_CASE) {
        name.toLower();
    } else if (options & ZT_IOPT_UPPER_CASE) {
        name.toUpper();
    }
}

// ---- Links --------------------------------------------------------------------------------------

bool ExtractFile::findLinkRecord(ZtArchiveItem* key, ZtString& path) {
    ZtString found;
    if (context_) {
        ZtPtr<ZtObject> object = context_->getArchiveObject(archiveRoot(), kLinkExtractMap);
        auto* map = ztGetInterface<LinkNodeMap>(object.get(), ZT_CID_LINK_NODE_MAP);
        ZtStringObject* entry = map ? map->find(reinterpret_cast<u64>(key)) : nullptr;
        if (!entry) return false;
        found = *entry;
    } else {
        auto it = localLinks_.find(key);
        if (it == localLinks_.end()) return false;
        found = it->second;
    }
    // Only an entry of this target folder: a link never leads to where another call extracted.
    ZtString name;
    if (target_.relativeName(found, name) != 0 || name.isEmpty()) return false;
    path = std::move(found);
    return true;
}

void ExtractFile::recordLink(ZtArchiveItem* key, const ZtString& path) {
    if (!context_) {
        localLinks_.emplace(key, path);  // the first path stays
        return;
    }
    ZtPtr<ZtObject> object = context_->getArchiveObject(archiveRoot(), kLinkExtractMap);
    ZtPtr<LinkNodeMap> map(ztGetInterface<LinkNodeMap>(object.get(), ZT_CID_LINK_NODE_MAP));
    bool stored = map != nullptr;
    if (!map) map = LinkNodeMap::create();
    ZtPtr<ZtStringObject> text = ZtStringObject::create(path.c_str());
    if (!text) throw ZtException(ZT_E_NO_OBJECT);
    map->insert(reinterpret_cast<u64>(key), text.get());
    if (!stored) context_->setArchiveObject(archiveRoot(), kLinkExtractMap, map.get());
}

bool ExtractFile::planLinks(ZtArchiveItem* item, LinkPlan& plan) {
    plan = LinkPlan();
    plan.source = item;
    u16 options = itemOptions_->getOptionFlags();
    if ((item->getFlags() & ZT_ITEM_LINK) &&
        (options & (ZT_IOPT_FOLLOW_LINKS | ZT_IOPT_HARD_LINKS))) {
        if (auto* link = ztGetInterface<ZtSHLink>(item, ZT_IID_SH_LINK)) {
            u32 kind = link->isLink();
            if (((options & ZT_IOPT_FOLLOW_LINKS) && kind == ZT_LINK_SYMBOLIC) ||
                ((options & ZT_IOPT_HARD_LINKS) && kind == ZT_LINK_HARD)) {
                ZtArchiveItem* target = link->getLinkedItem(0);
                if (!target) return false;
                plan.source = target;
            }
        }
    }
    // A folder met again through a link would be extracted inside itself without end.
    if (plan.source != item && (plan.source->getFlags() & ZT_ITEM_FOLDER)) {
        for (ZtArchiveItem* open : openFolders_) {
            if (open == plan.source) return false;
        }
        if (openFolders_.size() >= ZT_TREE_MAX_DEPTH) return false;
    }
    if (options & ZT_IOPT_HARD_LINKS) return true;  // every link followed, none rebuilt
    u32 sourceFlags = plan.source->getFlags();
    if (sourceFlags & ZT_ITEM_LINK_TARGET) {
        if (findLinkRecord(plan.source, plan.linkPath)) {
            plan.hardLink = true;
        } else {
            plan.recordKey = plan.source;
        }
    } else if (sourceFlags & ZT_ITEM_LINK) {
        auto* link = ztGetInterface<ZtSHLink>(plan.source, ZT_IID_SH_LINK);
        if (link && link->isLink() == ZT_LINK_HARD) {
            ZtArchiveItem* target = link->getLinkedItem(0);
            if (!target) return false;
            if (findLinkRecord(target, plan.linkPath)) {
                plan.hardLink = true;
            } else {
                plan.source = target;
                plan.recordKey = target;
            }
        }
    }
    return true;
}

void ExtractFile::fillStatus(ZtArchiveItem* item, ZtStat& status, ZtArchiveFolder* base,
                             bool followed) {
    status.setUsageMask(0xFFFF);
    if (base) {
        item->getStat(status, static_cast<u16>(statusFlags_ | ZT_STAT_FULL_NAME), nullptr);
    } else {
        item->getStat(status, statusFlags_, nullptr);
        ZtString fullName;
        item->getFullName(fullName, nullptr, true);
        // Moved in, not copied: a deep entry's full name is as long as its path.
        if (fullName.isEmpty()) {
            status.setName(nullptr);
        } else {
            status.getName() = std::move(fullName);
            status.setUsageMask(ZtStat::USE_NAME, ZtStat::USE_NAME);
        }
    }
    // What a reader says about links reaches the disk only as a checked symbolic link: hard links
    // are made from the paths of this run alone.
    status.setUsageMask(0, ZtStat::USE_LINK_COUNT);
    bool symlinkMode = ((status.getAttributes() >> 16) & S_IFMT) == S_IFLNK;
    auto* link = followed ? nullptr : ztGetInterface<ZtSHLink>(item, ZT_IID_SH_LINK);
    if (link && link->isLink() == ZT_LINK_SYMBOLIC) {
        ZtString target;
        link->getLinkInfo(target);
        status.setLinkName(target.c_str());
        u32 attributes = status.getAttributes();
        if (!symlinkMode) status.setAttributes((attributes & 0x0FFFFFFFu) | (S_IFLNK << 16));
    } else if (!symlinkMode) {
        status.setUsageMask(0, ZtStat::USE_LINK_NAME);
    }
}

// ---- One item -----------------------------------------------------------------------------------

u32 ExtractFile::extractItem(ZtArchiveItem* item, const wchar_t* target, ZtArchiveFolder* base,
                             ZtItemFilter* filter, u32 flags, const ZtString* placed) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!itemOptions_) throw ZtException(ZT_E_NO_OBJECT);
    // The outermost call chooses the target folder; calls for a folder's contents lie inside it.
    if (nesting_ == 0) target_.setFolder(target, (flags & ZT_EXTRACT_TEST) != 0);
    struct Nesting {
        u32& depth;
        ~Nesting() { --depth; }
    } nesting{++nesting_};
    // Inside a folder's walk the target is the walk's path, which stays as it is meanwhile.
    const wchar_t* const targetText = nesting_ == 1 ? target_.getFolder().c_str()
                                      : target      ? target
                                                    : L"";

    LinkPlan plan;
    if (!planLinks(item, plan)) {
        if (result(item, ZT_PROGRESS_LINK_TARGET_MISSING, nullptr, ZT_LINK_UNRESOLVED) ==
            ZT_E_CANCEL)
            throw ZtException(ZT_E_CANCEL);
        return 0;
    }
    ZtArchiveItem* source = plan.source;

    ZtString name;
    item->getFullName(name, base, true);
    ZtStat status;
    fillStatus(source, status, base, source != item);

    ZtString path;
    if (placed) {
        path = *placed;
    } else if (flags & ZT_EXTRACT_USE_PATHS) {
        convertCase(name);
        if (*targetText == 0) {
            path = name;
        } else {
            ztFileNameMakePath(path, targetText, name.c_str());
        }
    } else {
        ZtString own(item->getName());
        convertCase(own);
        if (source->getFlags() & ZT_ITEM_FOLDER) {
            path = targetText;
        } else if (*targetText == 0) {
            path = own;
        } else {
            ztFileNameMakePath(path, targetText, own.c_str());
        }
    }

    u32 count = 0;
    if (source->getFlags() & ZT_ITEM_FOLDER) {
        try {
            count = extractFolder(source, path, status, base, filter, flags);
        } catch (...) {
            // The outermost folder that stops still leaves the folders it made with their stored
            // status; what stopped it is what the caller hears.
            if (nesting_ == 1 && (folderAttributeMode_ & 0x02)) target_.applyKeptFolders();
            throw;
        }
    } else {
        hardLinkTo_ = plan.hardLink ? &plan.linkPath : nullptr;
        try {
            count = extractFile(source, path, status, filter, flags) ? 1 : 0;
        } catch (...) {
            hardLinkTo_ = nullptr;
            throw;
        }
        hardLinkTo_ = nullptr;
    }
    if (count > 0 && plan.recordKey && !(flags & ZT_EXTRACT_TEST)) recordLink(plan.recordKey, path);
    if (nesting_ == 1 && (folderAttributeMode_ & 0x02)) {
        u32 failed = applyFolderStats();
        count = failed < count ? count - failed : 0;
    }
    return count;
}

u32 ExtractFile::extractFolder(ZtArchiveItem* item, ZtString& path, ZtStat& status,
                               ZtArchiveFolder* base, ZtItemFilter* filter, u32 flags) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!itemOptions_) throw ZtException(ZT_E_NO_OBJECT);
    stripTrailingSlash(path);
    bool extracted = false;
    u32 leftOut = 0;
    if (!extractFolderEntry(item, path, status, filter, flags, extracted, leftOut)) return 0;
    if (!(flags & ZT_EXTRACT_RECURSE)) return extracted ? 1 : 0;
    const u32 length = path.getLength();
    if (leftOut) {
        reportLeftOut(item, path, length, leftOut, flags);
        return 0;
    }
    // Where a filter or the listener reads the sub-folders' statuses, their full names in the
    // archive are held as the path is, from this folder's on.
    WalkName name;
    if ((filter || filterListener_) && (flags & ZT_EXTRACT_USE_PATHS)) {
        item->getFullName(name.text, nullptr, true);
        name.length = name.text.getLength();
        name.held = true;
    }
    // The walk names each folder by the folder above it (see ExtractTarget::Known): this one's
    // path is read once, here.
    const ExtractTarget::FolderRef here = (flags & ZT_EXTRACT_USE_PATHS)
                                              ? target_.folderRef(path, length)
                                              : ExtractTarget::FolderRef();
    return (extracted ? 1 : 0) +
           extractContents(item, path, length, name, here, base, filter, flags);
}

bool ExtractFile::extractFolderEntry(ZtArchiveItem* item, ZtString& path, ZtStat& status,
                                     ZtItemFilter* filter, u32 flags, bool& extracted,
                                     u32& leftOut) {
    extracted = false;
    leftOut = 0;
    if (flags & ZT_EXTRACT_USE_PATHS) {
        u32 q = itemPhase(flags);
        bool isVirtual = (item->getFlags() & ZT_ITEM_VIRTUAL) != 0;
        bool reports = context_ && !isVirtual;
        u32 code = 0;
        u32 answer = 0;
        bool ended = false;
        try {
            if (reports && begin(item, q, path.c_str(), 0) == ZT_E_CANCEL)
                throw ZtException(ZT_E_CANCEL);
            FolderName name = FolderName::Taken;
            code = performFolderExtract(item, path, status, filter, flags, &name);
            extracted = code == 0;
            if (name == FolderName::LeftOut) leftOut = code;
            if (reports) {
                ended = true;
                u32 a = end(item, q, path.c_str(), code);
                answer = reportItem(item, path.c_str(), flags);
                if (a == ZT_E_CANCEL) answer = ZT_E_CANCEL;
            } else if (isVirtual && code == ZT_EXTRACT_FOLDER_BLOCKED) {
                u32 a = result(item, q, path.c_str(), code);
                answer = reportItem(item, path.c_str(), flags);
                if (a == ZT_E_CANCEL || answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
                return false;
            }
        } catch (const ZtException& e) {
            if (e.code == ZT_E_CANCEL && ended) throw;
            code = e.code;
            extracted = false;
            if (reports && !ended) {
                end(item, q, path.c_str(), code);
                answer = reportItem(item, path.c_str(), flags);
            }
            if (code == ZT_E_CANCEL) throw ZtException(e);
        } catch (...) {
            code = ZT_RESULT_FOREIGN_EXCEPTION;
            extracted = false;
            if (reports && !ended) {
                end(item, q, path.c_str(), code);
                answer = reportItem(item, path.c_str(), flags);
            }
        }
        if (code == ZT_E_CANCEL || answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    }
    return true;
}

u32 ExtractFile::extractContents(ZtArchiveItem* item, ZtString& path, u32 length, WalkName& name,
                                 const ExtractTarget::FolderRef& here, ZtArchiveFolder* base,
                                 ZtItemFilter* filter, u32 flags) {
    auto* folder = ztGetInterface<ZtArchiveFolderItem>(item, ZT_IID_ARCHIVE_FOLDER_ITEM);
    if (!folder) return 0;
    openFolders_.push_back(item);
    struct Pop {
        std::vector<ZtArchiveItem*>& open;
        ~Pop() { open.pop_back(); }
    } pop{openFolders_};
    const u32 nameLength = name.length;
    u32 count = 0;
    ZtPtr<ZtIterator> folders =
        folder->asFolder()->itemIterator(ZT_QUERY_FOLDERS, false, ZT_SORT_NONE, 0);
    if (!folders) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* sub = folders->next()) {
        if (!(flags & ZT_EXTRACT_USE_PATHS)) {
            // Without paths a folder's own step does nothing; what it holds goes here too.
            count += extractContents(sub, path, length, name, here, base, filter, flags);
            continue;
        }
        // The sub-folder's path extends this folder's in place, and is cut back to this folder's
        // once the sub-folder is done. Its own step may give it another name (a numbered one, or
        // the listener's, anywhere): that text takes the path's place and the old one is kept in
        // `step`, so this folder's path is never copied, whatever the listener does.
        PathStep step{&path, {}, false, {}};
        struct Restore {
            ZtString& path;
            PathStep& step;
            u32 length;
            ~Restore() {
                if (step.renamed) path = std::move(step.before);
                path.truncate(length);
            }
        } restore{path, step, length};
        bool extracted = false;
        bool entered = false;
        u32 leftOut = 0;
        u32 subLength = 0;
        u32 ownLength = 0;
        {
            // The sub-folder's own status, gone before what lies below it is extracted.
            ZtStat subStatus;
            subStatus.setUsageMask(0xFFFF);
            sub->getStat(subStatus, statusFlags_, nullptr);
            ZtString own(sub->getName());
            convertCase(own);
            ownLength = own.getLength();
            subLength = extendPath(path, length, own.c_str(), ownLength);
            step.known = knownIn(here, path, subLength, ownLength);
            // The full name the status carries is the walk's own text, lent for the step.
            const LentName lent(name.held ? &name : nullptr, sub, subStatus);
            const StepScope scope(step_, &step);
            entered = extractFolderEntry(sub, path, subStatus, filter, flags, extracted, leftOut);
        }
        if (step.renamed) subLength = path.getLength();
        if (entered) {
            if (extracted) ++count;
            if (leftOut) {
                reportLeftOut(sub, path, subLength, leftOut, flags);
            } else {
                // The sub-folder by its own name in this one, or where the step renamed it to.
                const ExtractTarget::FolderRef there =
                    step.renamed
                        ? target_.folderRef(path, subLength)
                        : target_.childRef(here, path.c_str() + subLength - ownLength, ownLength);
                count += extractContents(sub, path, subLength, name, there, base, filter, flags);
            }
        }
        name.length = nameLength;
    }
    ZtPtr<ZtIterator> files =
        folder->asFolder()->itemIterator(ZT_QUERY_FILES, false, ZT_SORT_NONE, 0);
    if (!files) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* file = files->next())
        count += extractItem(file, path.c_str(), folder->asFolder(), filter, flags);
    return count;
}

ExtractFile::LentName::LentName(WalkName* name, ZtArchiveItem* sub, ZtStat& status)
    : name_(name), sub_(sub), status_(status) {
    if (!name_) return;
    // The sub-folder's full name: this folder's, its own name and '/', as the tree writes it.
    const wchar_t* own = sub->getName();
    const u32 length = extendText(name_->text, name_->length, own, ZtString::length(own));
    name_->length = extendText(name_->text, length, L"/", 1);
    std::swap(status_.getName(), name_->text);
    status_.setUsageMask(ZtStat::USE_NAME, ZtStat::USE_NAME);
    lent_ = status_.getName().getBuffer();
}

ExtractFile::LentName::~LentName() {
    if (!name_) return;
    ZtString& back = status_.getName();
    if (back.getBuffer() == lent_) {
        std::swap(back, name_->text);
        name_->text.getBuffer()[name_->length] = 0;  // what a listener added in place goes
        return;
    }
    // The listener gave the status another name: the walk's text is made again from the tree.
    try {
        sub_->getFullName(name_->text, nullptr, true);
        name_->length = name_->text.getLength();
    } catch (...) {
        // Out of memory: what lies below is walked with the names its statuses come with.
        name_->text = ZtString();
        name_->length = 0;
        name_->held = false;
    }
}

void ExtractFile::reportLeftOut(ZtArchiveItem* item, ZtString& path, u32 length, u32 code,
                                u32 flags) {
    auto* folder = ztGetInterface<ZtArchiveFolderItem>(item, ZT_IID_ARCHIVE_FOLDER_ITEM);
    if (!folder) return;
    const u32 q = itemPhase(flags);
    struct Restore {
        ZtString& path;
        u32 length;
        ~Restore() { path.truncate(length); }
    } restore{path, length};
    // Each entry is named below the folder's path, as extractContents would have named it; the
    // length of that name.
    auto report = [&](ZtArchiveItem* entry) {
        ZtString own(entry->getName());
        convertCase(own);
        stripTrailingSlash(own);
        const u32 entryLength = extendPath(path, length, own.c_str(), own.getLength());
        if (entry->getFlags() & ZT_ITEM_VIRTUAL) return entryLength;  // no entry of its own
        const u32 a = result(entry, q, path.c_str(), code);
        if (reportItem(entry, path.c_str(), flags) == ZT_E_CANCEL || a == ZT_E_CANCEL)
            throw ZtException(ZT_E_CANCEL);
        return entryLength;
    };
    ZtPtr<ZtIterator> folders =
        folder->asFolder()->itemIterator(ZT_QUERY_FOLDERS, false, ZT_SORT_NONE, 0);
    if (!folders) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* sub = folders->next()) reportLeftOut(sub, path, report(sub), code, flags);
    ZtPtr<ZtIterator> files =
        folder->asFolder()->itemIterator(ZT_QUERY_FILES, false, ZT_SORT_NONE, 0);
    if (!files) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* file = files->next()) report(file);
}

u32 ExtractFile::performFolderExtract(ZtArchiveItem* item, ZtString& path, ZtStat& status,
                                      ZtItemFilter* filter, u32 flags, FolderName* name) {
    if (name) *name = FolderName::Taken;
    if (filter && !filter->isMatch(status)) return ZT_EXTRACT_REFUSED;
    FolderName found = FolderName::Taken;
    u32 code = checkTargetFolder(item, path, status, flags, &found);
    if (name) *name = found;
    if (code != 0) return code;
    if (!(flags & ZT_EXTRACT_TEST)) {
        // A name found free is made exclusively: when another writer made it first, the new
        // folder is asked about again, as one found there would have been.
        for (u32 tries = 0;; ++tries) {
            const bool freeName = found == FolderName::Free;
            try {
                target_.makeFolder(path, freeName, knownPlace(path));
                break;
            } catch (const ZtException& e) {
                if (!freeName || e.code != ZT_E_FILE_EXISTS || tries >= kMaxNameQuestions) throw;
            }
            code = settleFolderName(path, status, flags, found);
            if (name) *name = found;
            if (code != 0) return code;
        }
        if (folderAttributeMode_ & 0x01) {
            target_.keepFolderStatus(path, status, knownPlace(path));
        } else {
            target_.applyStatus(path, status, knownPlace(path));
        }
    }
    if (archive_->getArchiveType() == ZT_ARCHIVE_ZIP && !(item->getFlags() & ZT_ITEM_VIRTUAL))
        archive_->extractVerify(contextRef_.get(), item, nullptr, nullptr);
    return 0;
}

u32 ExtractFile::checkTargetFolder(ZtArchiveItem* item, ZtString& path, ZtStat& status, u32 flags,
                                   FolderName* name) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (name) *name = FolderName::Taken;
    if (!(flags & ZT_EXTRACT_TEST)) {
        if (u32 code = avoidOtherSpelling(path, flags)) return code;
    }
    u32 code = checkTargetFile(item, path, status);
    if (code == ZT_EXTRACT_TARGET_EXISTS && keepsExistingFolder(path)) {
        // A folder there (made for entries stored before it, or there before) is what "never"
        // keeps: the folder's contents go into it, and nothing was refused.
        return 0;
    }
    if (code != 0) return code;
    FolderName found = FolderName::Taken;
    code = settleFolderName(path, status, flags, found);
    if (name) *name = found;
    return code;
}

bool ExtractFile::keepsExistingFolder(const ZtString& path) {
    const ZT_OVERWRITE overwrite = itemOptions_->getOverwrite();
    if (itemOptions_->getProcessMode() != ZT_PROCESS_ALL ||
        (overwrite != ZT_OVERWRITE_NEVER && overwrite != ZT_OVERWRITE_NEVER2))
        return false;
    ZtStat existing;
    return target_.getStat(path, existing, knownPlace(path)) && isFolderType(existing);
}

u32 ExtractFile::avoidOtherSpelling(ZtString& path, u32 flags) {
    if (placeSettled_ || itemOptions_->getProcessMode() != ZT_PROCESS_ALL) return 0;
    const ZT_OVERWRITE overwrite = itemOptions_->getOverwrite();
    // Where an existing folder is asked about (settleFolderName), the listener decides.
    const bool asks = filterListener_ && !(flags & ZT_EXTRACT_NO_FOLDER_ASK) &&
                      overwrite != ZT_OVERWRITE_ALWAYS && overwrite != ZT_OVERWRITE_ALWAYS2 &&
                      overwrite != ZT_OVERWRITE_NEVER && overwrite != ZT_OVERWRITE_NEVER2;
    if (asks || !target_.spelledOtherwise(path, knownPlace(path))) return 0;
    return takeNumberedName(path);
}

u32 ExtractFile::extendText(ZtString& text, u32 length, const wchar_t* piece, u32 count) {
    const u64 needed = u64{length} + count;
    if (needed >= 0x3FFFFFFFu) throw ZtException(ZT_E_OUT_OF_MEMORY);
    // A quarter ahead: a deep path grows in a few dozen steps, and its room stays near its length.
    if (text.getCapacity() / sizeof(wchar_t) < needed + 1)
        text.reallocate(static_cast<u32>(std::min<u64>(0x3FFFFFFEu, needed + needed / 4 + 64)));
    wchar_t* at = text.getBuffer() + length;
    std::wmemcpy(at, piece, count);
    at[count] = 0;
    return static_cast<u32>(needed);
}

u32 ExtractFile::extendPath(ZtString& path, u32 length, const wchar_t* name, u32 nameLength) {
    if (length > 0 && path.c_str()[length - 1] != L'/') length = extendText(path, length, L"/", 1);
    return extendText(path, length, name, nameLength);
}

void ExtractFile::renamePath(ZtString& path, ZtString&& to) {
    if (step_ && step_->path == &path && !step_->renamed) {
        step_->before = std::move(path);
        step_->renamed = true;
    }
    path = std::move(to);
}

u32 ExtractFile::takeNumberedName(ZtString& path) {
    ZtStat existing;
    for (u32 tries = 0; tries < kMaxNameQuestions; ++tries) {
        renamePath(path, incrementedName(path));
        if (!target_.getStat(path, existing)) return 0;
    }
    return ZT_EXTRACT_TARGET_EXISTS;
}

u32 ExtractFile::settleFolderName(ZtString& path, const ZtStat& status, u32 flags,
                                  FolderName& name) {
    name = FolderName::Taken;
    ZT_OVERWRITE overwrite = itemOptions_->getOverwrite();
    ZT_PROCESS_MODE mode = itemOptions_->getProcessMode();
    if (!filterListener_ || overwrite == ZT_OVERWRITE_ALWAYS2 || overwrite == ZT_OVERWRITE_ALWAYS ||
        mode != ZT_PROCESS_ALL || (flags & ZT_EXTRACT_NO_FOLDER_ASK) || path.isEmpty())
        return 0;
    ZtStat existing;
    for (u32 asked = 0; target_.getStat(path, existing, knownPlace(path)); ++asked) {
        if (asked >= kMaxNameQuestions) return ZT_EXTRACT_TARGET_EXISTS;
        // What a name of another spelling reaches is another entry (on a file system that
        // ignores case): a folder there is merged with this one on the listener's word alone.
        const bool otherSpelling = target_.spelledOtherwise(path, knownPlace(path));
        ZtString newName;
        u32 answer = askReplace(path, existing, status, newName);
        if (answer == ZT_REPLACE_INCREMENT) {
            // As for a file: the next free numbered name, which the folder's contents follow.
            if (u32 code = takeNumberedName(path)) return code;
            name = FolderName::Free;
            return 0;
        }
        if (answer != 0) {
            if (otherSpelling && answer != ZT_E_CANCEL) name = FolderName::LeftOut;
            return answer;
        }
        if (!newName.isEmpty() && !(newName == path)) {
            renamePath(path, std::move(newName));
            continue;
        }
        if (isFolderType(existing)) return 0;  // merged with the folder there
        return target_.remove(path, knownPlace(path)) ? 0 : ZT_EXTRACT_FOLDER_BLOCKED;
    }
    name = FolderName::Free;
    return 0;
}

u32 ExtractFile::askReplace(const ZtString& path, const ZtStat& existing, const ZtStat& status,
                            ZtString& newName) {
    u32 answer = filterListener_->onReplaceItem(archiveRoot(), path.c_str(), existing, status,
                                                ZtItemFilterListener::FILTER_EXTRACT, newName);
    if (answer == 0) stripTrailingSlash(newName);
    return answer;
}

void ExtractFile::commitTarget(ZtString& path, const ZtStat& status) {
    try {
        commitUnderFreeName(path, status);
    } catch (...) {
        target_.discard(false);  // a file kept for another name goes with the item
        throw;
    }
}

bool ExtractFile::nameForTaken(ZtString& path, const ZtStat& status, bool& replace) {
    replace = false;
    const bool numbered = itemOptions_->getOverwrite() == ZT_OVERWRITE_NUMBER;
    if (!filterListener_ && !numbered) return false;
    u32 answer = ZT_REPLACE_INCREMENT;  // nobody to ask: the numbered overwrite
    ZtString newName;
    if (filterListener_) {
        ZtStat existing;
        target_.getStat(path, existing);
        answer = askReplace(path, existing, status, newName);
    }
    if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    if (answer == ZT_REPLACE_INCREMENT) {
        path = incrementedName(path);
        return true;
    }
    if (answer != 0) return false;
    if (newName.isEmpty()) {
        replace = true;
    } else {
        path = newName;
    }
    return true;
}

void ExtractFile::commitUnderFreeName(ZtString& path, const ZtStat& status) {
    for (u32 asked = 0;; ++asked) {
        try {
            target_.commit();
            return;
        } catch (const ZtException& e) {
            if (e.code != ZT_E_FILE_EXISTS || target_.lastMade() != ExtractTarget::Made::File)
                throw;
        }
        // Another writer took the name while the data was written: the item goes under the
        // name it would have got had that entry been there before.
        bool replace = false;
        if (asked >= kMaxNameQuestions || !nameForTaken(path, status, replace))
            throw ZtException(ZT_EXTRACT_TARGET_EXISTS);
        if (replace) {
            target_.allowReplace();
        } else {
            target_.renameMade(path);
        }
    }
}

bool ExtractFile::extractFile(ZtArchiveItem* item, ZtString& path, ZtStat& status,
                              ZtItemFilter* filter, u32 flags) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 q = itemPhase(flags);
    u32 code = 0;
    u32 answer = 0;
    bool ended = false;
    try {
        if (context_ && begin(item, q, path.c_str(), item->getSize()) == ZT_E_CANCEL)
            throw ZtException(ZT_E_CANCEL);
        code = performFileExtract(item, path, status, filter, flags);
        if (context_) {
            ended = true;
            u32 a = end(item, q, path.c_str(), code);
            answer = reportItem(item, path.c_str(), flags);
            if (a == ZT_E_CANCEL) answer = ZT_E_CANCEL;
        }
    } catch (const ZtException& e) {
        if (ended) throw;
        code = e.code;
        if (context_) {
            end(item, q, path.c_str(), code);
            answer = reportItem(item, path.c_str(), flags);
        }
        if (isEndingCode(code)) throw ZtException(e);
    } catch (...) {
        if (ended) throw;
        code = ZT_RESULT_FOREIGN_EXCEPTION;
        if (context_) {
            end(item, q, path.c_str(), code);
            answer = reportItem(item, path.c_str(), flags);
        }
    }
    if (code == ZT_E_CANCEL || answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    if (code == 0 && (item->getFlags() & ZT_ITEM_HAS_ALT_STREAMS) &&
        (flags & (ZT_EXTRACT_RESOURCE_FORK | ZT_EXTRACT_ALT_STREAMS)) &&
        !(flags & ZT_EXTRACT_TEST)) {
        extractAltStreams(item, path, flags);
        try {
            target_.applyStatus(path, status);  // writing the streams changed the dates
        } catch (const ZtException&) {
        }
    }
    return code == 0;
}

u32 ExtractFile::performFileExtract(ZtArchiveItem* item, ZtString& path, ZtStat& status,
                                    ZtItemFilter* filter, u32 flags) {
    if (!item || !(item->getFlags() & ZT_ITEM_FILE)) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (filter && !filter->isMatch(status)) return ZT_EXTRACT_REFUSED;
    u32 code = checkTargetFile(item, path, status);
    if (code != 0) return code;
    if (!itemOptions_ || !archive_) throw ZtException(ZT_E_NO_OBJECT);
    u32 eol = itemOptions_->getEOLMode();
    ZtPtr<ZtStream> source = archive_->extractStream(
        contextRef_.get(), item, (flags >> 16) + (eol << ZT_EXTRACT_EOL_SHIFT) + kReadFlags);
    if (!source) return ZT_E_NO_OBJECT;

    ZtPtr<ZtStream> output;
    ExtractProgress progress;
    bool opened = false;
    // Decodes and checks the item's data into `into` (null: checked only).
    auto copyData = [&](ZtStream* into) {
        if (context_) {
            // The reports name the file made for the item by its path, shared with the target.
            ZtPtr<ZtStringObject> text = opened && target_.lastMade() == ExtractTarget::Made::File
                                             ? target_.madePathText()
                                             : ZtStringObject::create(path.c_str());
            progress.start(contextRef_.get(), archiveRoot(), item, source.get(), into,
                           item->getSize(), std::move(text));
            archive_->extractVerify(contextRef_.get(), item, source.get(), progress.output(into));
            progress.close();
        } else {
            archive_->extractVerify(nullptr, item, source.get(), into);
        }
    };
    try {
        const bool writes = !(flags & ZT_EXTRACT_TEST) && !path.isEmpty();
        // A symbolic link whose archive keeps the target as the entry's data (the Unix link
        // convention, the type in the mode bits): the data, decoded and checked like any entry's,
        // becomes the target before the link is made, under the same rules as any other target.
        const bool targetInData = writes && !hardLinkTo_ &&
                                  ((status.getAttributes() >> 16) & S_IFMT) == S_IFLNK &&
                                  !(status.getUsageMask() & ZtStat::USE_LINK_NAME);
        if (targetInData) {
            ZtPtr<LimitedBufferStream> target(ztNew<LimitedBufferStream>(kLinkTargetLimit));
            try {
                copyData(target.get());
            } catch (const ZtException&) {
                if (target->overflowed()) throw ZtFileException(kLinkRefused, path.c_str(), 0);
                throw;
            }
            const std::vector<u8>& bytes = target->data();
            // No path is empty or holds a 0 byte.
            if (bytes.empty() || std::memchr(bytes.data(), 0, bytes.size()))
                throw ZtFileException(kLinkRefused, path.c_str(), 0);
            ZtString text(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<u32>(bytes.size()), ZT_CP_FILESYSTEM);
            status.setLinkName(text.c_str());
        }
        if (writes) {
            output = openTargetFile(path, status);
            opened = true;
        }
        if (!targetInData) copyData(output.get());
        if (opened) {
            if (output) output->close();
            ExtractTarget::Made made = target_.lastMade();
            commitTarget(path, status);
            // Before the status, which may make the file read-only.
            if (made == ExtractTarget::Made::File) applyFinderInfo(item, path);
            // The first status of the file is not guarded: a failure is the item's result, and
            // the written file stays.
            if (made != ExtractTarget::Made::KeptLink &&
                !(item->getFlags() & (ZT_ITEM_ALT_STREAM | ZT_ITEM_HAS_ALT_STREAMS)))
                target_.applyStatus(path, status);
        }
        return 0;
    } catch (const ZtException& e) {
        progress.closeQuietly();
        closeQuietly(output.get());
        target_.discard(e.code >= 400 && e.code <= 405);
        if (isEndingCode(e.code)) throw;
        return e.code;
    } catch (...) {
        progress.closeQuietly();
        closeQuietly(output.get());
        target_.discard(false);
        return ZT_RESULT_FOREIGN_EXCEPTION;
    }
}

u32 ExtractFile::checkTargetFile(ZtArchiveItem* item, ZtString& path, ZtStat& status) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if ((status.getUsageMask() & ZtStat::USE_ATTRIBUTES) && (status.getAttributes() & 0x08))
        return ZT_EXTRACT_SKIPPED;  // a volume label
    ZT_PROCESS_MODE mode = itemOptions_->getProcessMode();
    ZT_OVERWRITE overwrite = itemOptions_->getOverwrite();
    bool matters = false;
    ZtDate itemDate;
    if (mode == ZT_PROCESS_EXISTING || mode == ZT_PROCESS_NEWER) {
        matters = true;
        itemDate = item->getDate(ZT_DATE_MODIFY);
    } else if (mode == ZT_PROCESS_ALL) {
        matters = overwrite == ZT_OVERWRITE_NEVER || overwrite == ZT_OVERWRITE_NEVER2;
    }

    u16 usage = status.getUsageMask();
    u32 mask = itemOptions_->getAttributeMask();
    u32 add = itemOptions_->getAttributeAdd();
    if ((usage & ZtStat::USE_ATTRIBUTES) || add != 0)
        status.setAttributes((status.getAttributes() & mask) | add);
    u16 times = itemOptions_->getTimeMask();
    u16 drop = 0;
    if (!(times & 0x01)) drop |= ZtStat::USE_ACCESS_DATE;
    if (!(times & 0x02)) drop |= ZtStat::USE_MODIFY_DATE;
    if (!(times & 0x04)) drop |= ZtStat::USE_CREATE_DATE;
    u16 options = itemOptions_->getOptionFlags();
    if (!(options & ZT_IOPT_RESTORE_OWNER)) drop |= ZtStat::USE_USER;
    if (!(options & ZT_IOPT_RESTORE_GROUP)) drop |= ZtStat::USE_GROUP;
    status.setUsageMask(0, drop);

    u32 answer = 0;
    if (filterListenerEx_) {
        // The listener may give the item another path: it is asked with a copy, as the path may
        // be a walk's, which holds the folders above it.
        ZtString asked(path);
        answer = filterListenerEx_->onFilterItemEx(archiveRoot(), asked, status,
                                                   ZtItemFilterListener::FILTER_EXTRACT);
        if (!(asked == path)) renamePath(path, std::move(asked));
    } else if (filterListener_) {
        answer = filterListener_->onFilterItem(archiveRoot(), path.c_str(), status,
                                               ZtItemFilterListener::FILTER_EXTRACT);
    }
    if (answer != 0) return answer == ZT_E_CANCEL ? ZT_E_CANCEL : ZT_EXTRACT_REFUSED;
    if (!matters) return 0;

    ZtStat existing;
    bool exists = target_.getStat(path, existing, knownPlace(path));
    if (exists && (options & ZT_IOPT_SPECIAL_DATA) && !isSpecialType(status.getAttributes()) &&
        isSpecialType(existing.getAttributes()))
        return 0;  // written into, whatever the modes say
    if (mode == ZT_PROCESS_ALL) return exists ? ZT_EXTRACT_TARGET_EXISTS : 0;
    if (!exists) return mode == ZT_PROCESS_NEWER ? 0 : ZT_EXTRACT_NOTHING_TO_FRESHEN;
    i64 theirs = existing.getModifyDate().getStdTime64();
    i64 ours = itemDate.getStdTime64();
    if (theirs > ours) return ZT_EXTRACT_TARGET_NEWER;
    if (theirs == ours) return ZT_EXTRACT_TARGET_SAME_DATE;
    return 0;
}

// ---- Opening the target -------------------------------------------------------------------------

ZtPtr<ZtStream> ExtractFile::createTarget(const ZtString& path, const ZtStat& status,
                                          bool replace) {
    return target_.create(path, status, hardLinkTo_, replace);
}

ZtString ExtractFile::incrementedName(const ZtString& name) {
    u32 capacity = name.getLength() + 12;
    std::vector<wchar_t> buffer(capacity, 0);
    std::copy(name.c_str(), name.c_str() + name.getLength(), buffer.begin());
    ztFileNameIncrementName(buffer.data(), capacity, ZT_NAME_KEEP);
    return ZtString(buffer.data());
}

ZtPtr<ZtStream> ExtractFile::createIncremented(ZtString& path, const ZtStat& status) {
    ZtString name(path);
    for (u32 tries = 0; tries < kMaxNameQuestions; ++tries) {
        name = incrementedName(name);
        path = name;
        try {
            return createTarget(path, status, false);
        } catch (const ZtException& e) {
            if (e.code != ZT_E_FILE_EXISTS) throw;
        }
    }
    throw ZtException(ZT_REPLACE_INCREMENT);
}

ZtPtr<ZtStream> ExtractFile::openSpecialTarget(const ZtString& path, ZtStat& status) {
    ZtStat existing;
    ZtPtr<ZtStream> stream = target_.openSpecial(path, existing);
    status.setAttributes((existing.getAttributes() & 0xFFFF0000u) |
                         (status.getAttributes() & 0xFF));
    if (existing.getUsageMask() & ZtStat::USE_DEVICE)
        status.setDevice(existing.getMajorDevice(), existing.getMinorDevice());
    status.setUsageMask(0, kSpecialKeeps);  // nothing is applied to the special file afterwards
    return stream;
}

ZtPtr<ZtStream> ExtractFile::openTargetFile(ZtString& path, ZtStat& status) {
    if (!itemOptions_) throw ZtException(ZT_E_NO_OBJECT);
    ZT_OVERWRITE overwrite = itemOptions_->getOverwrite();
    ZT_PROCESS_MODE mode = itemOptions_->getProcessMode();
    bool replaceAll = overwrite == ZT_OVERWRITE_ALWAYS2 || overwrite == ZT_OVERWRITE_ALWAYS;

    if (itemOptions_->getOptionFlags() & ZT_IOPT_SPECIAL_DATA) {
        ZtStat existing;
        if (target_.getStat(path, existing) && isSpecialType(existing.getAttributes()) &&
            !isSpecialType(status.getAttributes()) && !hardLinkTo_)
            return openSpecialTarget(path, status);
    }
    if (mode == ZT_PROCESS_EXISTING || mode == ZT_PROCESS_NEWER)
        return createTarget(path, status, true);

    for (u32 asked = 0;; ++asked) {
        try {
            return createTarget(path, status, replaceAll);
        } catch (const ZtException& e) {
            if (e.code != ZT_E_FILE_EXISTS) throw;
        }
        if (!filterListener_) {
            // Nobody to ask: "increment" takes the next free numbered name; "never" and an
            // unanswerable "prompt" leave the existing target alone and say so.
            if (overwrite == ZT_OVERWRITE_NUMBER) return createIncremented(path, status);
            throw ZtException(ZT_EXTRACT_TARGET_EXISTS);
        }
        if (asked >= kMaxNameQuestions) throw ZtException(ZT_EXTRACT_TARGET_EXISTS);
        ZtStat existing;
        target_.getStat(path, existing);
        ZtString newName;
        u32 answer = askReplace(path, existing, status, newName);
        if (answer == 0) {
            if (newName.isEmpty()) return createTarget(path, status, true);
            path = newName;  // tried as a new file; an existing one is asked about again
            continue;
        }
        if (answer == ZT_REPLACE_INCREMENT) return createIncremented(path, status);
        if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
        throw ZtException(ZT_EXTRACT_TARGET_EXISTS);
    }
}

u32 ExtractFile::applyFolderStats() {
    u32 failedCount = 0;
    if (target_.hasKeptLinks()) {
        // A link's name taken by another writer since it was found free goes where a file's
        // would.
        auto taken = [this](ZtString& path, const ZtStat& status, bool& replace) {
            return nameForTaken(path, status, replace);
        };
        for (const ExtractTarget::FailedLink& failed : target_.makeKeptLinks(taken)) {
            ++failedCount;
            if (result(nullptr, ZT_PROGRESS_EXTRACT_ITEM, failed.path.c_str(), failed.code) ==
                ZT_E_CANCEL)
                throw ZtException(ZT_E_CANCEL);
        }
    }
    target_.applyKeptFolders();
    return failedCount;
}

void ExtractFile::applyFinderInfo(ZtArchiveItem* item, const ZtString& path) {
    FinderInfoItem* face = ztFinderInfoItemOf(item);
    if (const u8* info = face ? face->getFinderInfo() : nullptr)
        (void)target_.setFinderInfo(path, info);
}

// ---- Alternate streams --------------------------------------------------------------------------

void ExtractFile::extractAltStreams(ZtArchiveItem* item, const ZtString& path, u32 flags) {
    auto* streams = ztGetInterface<ZtItemCollection>(item, ZT_IID_ITEM_COLLECTION);
    if (!streams) return;
    ZtPtr<ZtIterator> it = streams->itemIterator(ZT_QUERY_ALL, false, ZT_SORT_NONE, 0);
    if (!it) throw ZtException(ZT_E_NO_OBJECT);
    ZtStat status;
    u32 streamFlags = flags & ~(ZT_EXTRACT_RESOURCE_FORK | ZT_EXTRACT_ALT_STREAMS);
    while (ZtArchiveItem* streamItem = it->next()) {
        u32 kind = 0;
        ZtString streamName;
        if (!altStreamOf(streamItem, kind, streamName)) continue;
        if (kind == ZT_ALT_STREAM_RESOURCE_FORK) {
            extractResourceFork(streamItem, path, flags);
            continue;
        }
        if (!(flags & ZT_EXTRACT_ALT_STREAMS)) continue;
        ZtString streamPath(path);
        streamPath.append(kNamedStreamMarker);
        streamPath.append(streamName.c_str());
        status.setUsageMask(0);
        status.setName(streamName.c_str());
        status.setModifyDate(streamItem->getDate(ZT_DATE_MODIFY));
        if (!safeStreamName(streamName)) {
            // A stream name must not lead anywhere but beside its file.
            u32 q = itemPhase(flags);
            u32 a = result(streamItem, q, streamPath.c_str(), ZT_E_BAD_ARGUMENT);
            if (reportItem(streamItem, streamPath.c_str(), flags) == ZT_E_CANCEL ||
                a == ZT_E_CANCEL)
                throw ZtException(ZT_E_CANCEL);
            continue;
        }
        extractFile(streamItem, streamPath, status, nullptr, streamFlags);
    }
}

bool ExtractFile::extractResourceFork(ZtArchiveItem* streamItem, const ZtString& path, u32 flags) {
    // The fork lives with the file as an extended attribute; reports name it as a Mac would.
    ZtString forkPath(path);
    forkPath.append(kResourceForkPath);
    u32 q = itemPhase(flags);
    u32 code = 0;
    u32 answer = 0;
    bool ended = false;
    try {
        if (context_ &&
            begin(streamItem, q, forkPath.c_str(), streamItem->getSize()) == ZT_E_CANCEL)
            throw ZtException(ZT_E_CANCEL);
        ZtPtr<ZtStream> source =
            archive_->extractStream(contextRef_.get(), streamItem, (flags >> 16) + kReadFlags);
        if (!source) throw ZtException(ZT_E_NO_OBJECT);
        ZtPtr<LimitedBufferStream> fork(ztNew<LimitedBufferStream>(kResourceForkLimit));
        archive_->extractVerify(contextRef_.get(), streamItem, source.get(), fork.get());
        const std::vector<u8>& data = fork->data();
        target_.setResourceFork(path, data.data(), static_cast<u32>(data.size()));
        if (context_) {
            ended = true;
            u32 a = end(streamItem, q, forkPath.c_str(), 0);
            answer = reportItem(streamItem, forkPath.c_str(), flags);
            if (a == ZT_E_CANCEL) answer = ZT_E_CANCEL;
        }
    } catch (const ZtException& e) {
        if (ended) throw;
        code = e.code;
        if (context_) {
            end(streamItem, q, forkPath.c_str(), code);
            answer = reportItem(streamItem, forkPath.c_str(), flags);
        }
        if (isEndingCode(code)) throw ZtException(e);
    }
    if (code == ZT_E_CANCEL || answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    return code == 0;
}
