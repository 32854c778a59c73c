#include "engine/extract_target.h"

#include <sys/stat.h>

#include <algorithm>
#include <cwchar>
#include <new>

#include "fs/file_stream.h"
#include "fs/file_system.h"
#include "platform/finder_info.h"

namespace {

constexpr u32 kDeviceRefused = 311;
constexpr u32 kTargetLinkRefused = 312;
constexpr u32 kSocketRefused = 319;
constexpr u32 kIsFolder = 324;
// How many other names a link whose name was taken tries before it counts as failed.
constexpr u32 kMaxLinkNames = 1000;

[[noreturn]] void fail(u32 code, const ZtString& path) {
    throw ZtFileException(code, path.c_str(), 0);
}

u32 fileType(const ZtStat& status) { return (status.getAttributes() >> 16) & S_IFMT; }

// Whether the tree of kept names gives `text` back as it is: components that are none of them
// empty.
bool plainPath(const ZtString& text) {
    const wchar_t* p = text.c_str();
    if (*p == 0 || *p == L'/') return false;
    for (; *p; ++p) {
        if (*p == L'/' && (p[1] == L'/' || p[1] == 0)) return false;
    }
    return true;
}

}  // namespace

ExtractTarget::~ExtractTarget() {
    if (madePending_) discard(false);
}

void ExtractTarget::setFolder(const wchar_t* folder, bool testOnly) {
    ZtString wanted(folder ? folder : L"");
    while (wanted.getLength() > 1 && wanted.endsWith(L'/')) wanted.truncate(wanted.getLength() - 1);
    if (ZtString::compare(wanted.c_str(), folder_.c_str()) != 0) {
        folder_ = std::move(wanted);
        releaseHeld();
        resetCursor();
        root_.reset();
        ++era_;
    }
    testOnly_ = testOnly;
}

ContainedRoot* ExtractTarget::root(bool make) {
    if (root_) return root_.get();
    const wchar_t* folder = folder_.isEmpty() ? L"." : folder_.c_str();
    if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
    if (!g_pFileSystem->isFolder(folder)) {
        // The target folder is the caller's choice, so it is made by its plain path.
        if (!make || testOnly_) return nullptr;
        g_pFileSystem->createFolder(folder, nullptr);
    }
    root_ = ContainedRoot::open(folder);
    // Once per job: the process's umask does not change under an extraction.
    umask_ = ztCurrentUmask();
    return root_.get();
}

u32 ExtractTarget::relativeSpan(const ZtString& path, const wchar_t*& rest, u32& length) const {
    return relativeSpan(path.c_str(), ZtString::length(path.c_str()), rest, length);
}

u32 ExtractTarget::relativeSpan(const wchar_t* text, u32 pathLength, const wchar_t*& rest,
                                u32& length) const {
    rest = text;
    const wchar_t* const end = text + pathLength;
    const u32 folderLength = ZtString::length(folder_.c_str());
    if (folderLength == 0) {
        if (rest < end && *rest == L'/') return ZT_E_BAD_ARGUMENT;
    } else if (folderLength == 1 && folder_.c_str()[0] == L'/') {
        if (rest == end || *rest != L'/') return ZT_E_BAD_ARGUMENT;
        ++rest;
        if (rest < end && *rest == L'/') return ZT_E_BAD_ARGUMENT;
    } else if (pathLength >= folderLength &&
               std::wmemcmp(rest, folder_.c_str(), folderLength) == 0 &&
               (pathLength == folderLength || rest[folderLength] == L'/')) {
        rest += folderLength;
        if (rest < end && *rest == L'/') ++rest;
        // An absolute name joined to the folder.
        if (rest < end && *rest == L'/') return ZT_E_BAD_ARGUMENT;
    } else {
        return ZT_E_BAD_ARGUMENT;
    }
    // The rest less the '/' at its end, read in place: a deep tree's names are long.
    length = pathLength - static_cast<u32>(rest - text);
    while (length > 0 && rest[length - 1] == L'/') --length;
    return 0;
}

namespace {

// Whether the `size` characters at `name` make a "." or ".." component.
bool dotComponent(const wchar_t* name, u32 size) {
    return size > 0 && size <= 2 && name[0] == L'.' && (size == 1 || name[1] == L'.');
}

// How many characters `a` and `b` have in common from their starts, up to `count`; compared a
// block at a time, so a long shared start costs little more than a memcmp.
u32 sharedLength(const wchar_t* a, const wchar_t* b, u32 count) {
    constexpr u32 kBlock = 256;
    u32 at = 0;
    while (count - at >= kBlock && std::wmemcmp(a + at, b + at, kBlock) == 0) at += kBlock;
    while (at < count && a[at] == b[at]) ++at;
    return at;
}

}  // namespace

void ExtractTarget::resetCursor() noexcept {
    cursorRoot_ = nullptr;
    cursorText_.clear();
    cursor_.clear();
}

u32 ExtractTarget::place(ContainedRoot& root, const ZtString& path, Place& out) {
    const wchar_t* rest = nullptr;
    u32 length = 0;
    if (u32 code = relativeSpan(path, rest, length)) return code;
    return place(root, rest, length, out);
}

u32 ExtractTarget::place(ContainedRoot& root, const wchar_t* rest, u32 length, Place& out) {
    out = Place();
    if (length == 0) return 0;
    // The own name: after the last '/'.
    u32 folderEnd = length;
    while (folderEnd > 0 && rest[folderEnd - 1] != L'/') --folderEnd;
    out.name = rest + folderEnd;
    out.length = length - folderEnd;
    if (dotComponent(out.name, out.length)) return ZT_E_BAD_ARGUMENT;
    if (folderEnd == 0) return 0;  // in the target folder itself
    --folderEnd;                   // the '/' before the name
    if (cursorRoot_ != &root) {
        resetCursor();
        cursorRoot_ = &root;
    }
    // The deepest folder of the cursor whose path this one shares, then the names below it.
    const u32 shared = sharedLength(rest, cursorText_.data(),
                                    std::min(folderEnd, static_cast<u32>(cursorText_.size())));
    size_t level = cursor_.size();
    while (level > 0 && (cursor_[level - 1].end > shared || (cursor_[level - 1].end < folderEnd &&
                                                             rest[cursor_[level - 1].end] != L'/')))
        --level;
    u32 start = level > 0 ? cursor_[level - 1].end : 0;
    ContainedRoot::Folder folder = level > 0 ? cursor_[level - 1].folder : ContainedRoot::kRoot;
    cursor_.resize(level);
    try {
        cursorText_.resize(start);
        cursorText_.append(rest + start, folderEnd - start);
        while (start < folderEnd) {
            if (rest[start] == L'/') ++start;
            u32 end = start;
            while (end < folderEnd && rest[end] != L'/') ++end;
            if (end > start) {
                if (!root.childFolder(folder, rest + start, end - start, folder)) {
                    cursorText_.resize(cursor_.empty() ? 0 : cursor_.back().end);
                    return ZT_E_BAD_ARGUMENT;
                }
                cursor_.push_back(Level{end, folder});
            }
            start = end;
        }
    } catch (const std::bad_alloc&) {
        resetCursor();
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    } catch (...) {
        resetCursor();
        throw;
    }
    out.folder = folder;
    return 0;
}

bool ExtractTarget::placeKnown(const ContainedRoot& root, const ZtString& path, const Known* known,
                               Place& out) const {
    // What a walk says of its own path, checked as far as it can be without reading the path: the
    // handle is of this root and still valid, the text is the buffer the walk made it in, and the
    // own name is one component ending where the text does.
    if (!known || known->above.root != &root || known->above.era != era_ ||
        known->text != path.c_str() || known->end <= known->start ||
        u64{known->end} >= path.getCapacity() / sizeof(wchar_t))
        return false;
    const wchar_t* text = known->text;
    if (text[known->end] != 0 || (known->start > 0 && text[known->start - 1] != L'/')) return false;
    const u32 length = known->end - known->start;
    const wchar_t* name = text + known->start;
    if (dotComponent(name, length) || std::wmemchr(name, L'/', length) ||
        std::wmemchr(name, 0, length))
        return false;
    out.folder = known->above.folder;
    out.name = name;
    out.length = length;
    return true;
}

u32 ExtractTarget::placeAny(ContainedRoot& root, const ZtString& path, const Known* known,
                            Place& out) {
    if (placeKnown(root, path, known, out)) return 0;
    return place(root, path, out);
}

ExtractTarget::FolderRef ExtractTarget::folderRef(const ZtString& path, u32 length) {
    FolderRef ref;
    ContainedRoot* r = root(false);
    if (!r) return ref;
    const wchar_t* rest = nullptr;
    u32 restLength = 0;
    Place at;
    if (relativeSpan(path.c_str(), length, rest, restLength) != 0 ||
        place(*r, rest, restLength, at) != 0)
        return ref;
    ContainedRoot::Folder folder = ContainedRoot::kRoot;
    if (at.length > 0 && !r->childFolder(at.folder, at.name, at.length, folder)) return ref;
    ref.root = r;
    ref.era = era_;
    ref.folder = folder;
    return ref;
}

ExtractTarget::FolderRef ExtractTarget::childRef(const FolderRef& above, const wchar_t* name,
                                                 u32 length) {
    FolderRef ref;
    if (!above.root || above.root != root_.get() || above.era != era_ || dotComponent(name, length))
        return ref;
    ContainedRoot::Folder folder = ContainedRoot::kRoot;
    if (!root_->childFolder(above.folder, name, length, folder)) return ref;
    ref.root = above.root;
    ref.era = era_;
    ref.folder = folder;
    return ref;
}

u32 ExtractTarget::nameSpan(const ZtString& path, u32& start, u32& length) const {
    const wchar_t* rest = nullptr;
    if (u32 code = relativeSpan(path, rest, length)) return code;
    for (u32 at = 0; at < length;) {
        u32 end = at;
        while (end < length && rest[end] != L'/') ++end;
        if (dotComponent(rest + at, end - at)) return ZT_E_BAD_ARGUMENT;
        at = end + 1;
    }
    start = static_cast<u32>(rest - path.c_str());
    return 0;
}

u32 ExtractTarget::relativeName(const ZtString& path, ZtString& name) const {
    u32 start = 0;
    u32 length = 0;
    if (u32 code = nameSpan(path, start, length)) return code;
    name = ZtString(path.c_str() + start, length);
    return 0;
}

ZtString ExtractTarget::nameOf(const ZtString& path) const {
    ZtString name;
    if (u32 code = relativeName(path, name)) fail(code, path);
    return name;
}

bool ExtractTarget::getStat(const ZtString& path, ZtStat& status, const Known* known) {
    Place at;
    ContainedRoot* r = root_.get();
    if (!r || !placeKnown(*r, path, known, at)) {
        const wchar_t* rest = nullptr;
        u32 length = 0;
        if (relativeSpan(path, rest, length) != 0) return false;
        if (length == 0) {
            const wchar_t* folder = folder_.isEmpty() ? L"." : folder_.c_str();
            return g_pFileSystem && g_pFileSystem->getFileStat(status, folder, nullptr);
        }
        r = root(false);
        if (!r || place(*r, rest, length, at) != 0) return false;
    }
    return r->getStat(at.own().c_str(), status, at.folder) == 0;
}

bool ExtractTarget::spelledOtherwise(const ZtString& path, const Known* known) {
    ContainedRoot* r = root(false);
    Place at;
    if (!r || placeAny(*r, path, known, at) != 0 || at.length == 0) return false;
    return r->spelledOtherwise(at.own().c_str(), at.folder);
}

void ExtractTarget::makeParents(ContainedRoot& root, const wchar_t* name) {
    ZtString failed;
    u32 code = root.makeParentFolders(name, ZT_CONTAINED_OPEN_PARENTS, failed);
    if (code) fail(code, failed);
}

void ExtractTarget::makeFolder(const ZtString& path, bool exclusive, const Known* known) {
    if (testOnly_) return;
    Place at;
    ContainedRoot* r = root_.get();
    if (!r || !placeKnown(*r, path, known, at)) {
        const wchar_t* rest = nullptr;
        u32 length = 0;
        if (u32 code = relativeSpan(path, rest, length)) fail(code, path);
        r = root(true);
        if (u32 code = place(*r, rest, length, at)) fail(code, path);
    }
    if (at.length == 0) return;
    const ZtString own = at.own();
    const u32 flags = exclusive ? u32(ZT_CONTAINED_EXCLUSIVE) : 0u;
    u32 code = r->makeFolder(own.c_str(), flags, at.folder);
    if (code == ZT_E_FILE_NOT_FOUND) {
        // The folders above are missing: made by the whole name, which names the one that fails.
        const wchar_t* rest = nullptr;
        u32 length = 0;
        if (u32 refused = relativeSpan(path, rest, length)) fail(refused, path);
        makeParents(*r, ZtString(rest, length).c_str());
        code = r->makeFolder(own.c_str(), flags, at.folder);
    }
    if (code) fail(code, path);
}

bool ExtractTarget::remove(const ZtString& path, const Known* known) {
    if (testOnly_) return false;
    if (heldFd_.get() >= 0 && heldPath_ && path == *heldPath_) releaseHeld();
    ContainedRoot* r = root(false);
    Place at;
    if (!r || placeAny(*r, path, known, at) != 0 || at.length == 0) return false;
    return r->remove(at.own().c_str(), at.folder) == 0;
}

bool ExtractTarget::identify(const ZtString& path, Identity& identity) {
    if (testOnly_) return false;
    ContainedRoot* r = root(false);
    ZtString name;
    if (!r || relativeName(path, name) != 0 || name.isEmpty()) return false;
    return r->identify(name.c_str(), identity.device, identity.inode) == 0;
}

bool ExtractTarget::removeSame(const ZtString& path, const Identity& identity) {
    Identity now;
    if (!identify(path, now) || now.device != identity.device || now.inode != identity.inode)
        return false;
    if (heldFd_.get() >= 0 && heldPath_ && path == *heldPath_) releaseHeld();
    ZtString name;
    relativeName(path, name);
    return root(false)->remove(name.c_str()) == 0;
}

u32 ExtractTarget::moveSame(const ZtString& from, const ZtString& to, const Identity& identity) {
    Identity now;
    if (!identify(from, now) || now.device != identity.device || now.inode != identity.inode)
        return ZT_E_TARGET_CHANGED;
    ZtString name;
    ZtString toName;
    if (u32 code = relativeName(to, toName)) return code;
    if (toName.isEmpty()) return ZT_E_BAD_ARGUMENT;
    if (heldFd_.get() >= 0 && heldPath_ && from == *heldPath_) releaseHeld();
    relativeName(from, name);
    return root(false)->renameNew(name.c_str(), toName.c_str());
}

namespace {

// `status` without its texts (its name may be as long as a deep tree's path), which the disk
// never takes from it.
ZtStat withoutTexts(const ZtStat& status) {
    ZtStat bare;
    bare.attributes = status.attributes;
    bare.accessDate = status.accessDate;
    bare.modifyDate = status.modifyDate;
    bare.createDate = status.createDate;
    bare.size = status.size;
    bare.groupID = status.groupID;
    bare.userID = status.userID;
    bare.majorDevice = status.majorDevice;
    bare.minorDevice = status.minorDevice;
    bare.linkCount = status.linkCount;
    bare.usageMask = static_cast<u16>(
        status.usageMask & ~(ZtStat::USE_NAME | ZtStat::USE_COMMENT | ZtStat::USE_LINK_NAME));
    return bare;
}

}  // namespace

ZtStat ExtractTarget::diskStatus(const ZtStat& status, bool folder) {
    ZtStat result = withoutTexts(status);
    u16 usage = status.getUsageMask();
    // Only what ContainedRoot applies; a link name or count never reaches the disk from here.
    result.setUsageMask(
        static_cast<u16>(usage & (ZtStat::USE_ATTRIBUTES | ZtStat::USE_ACCESS_DATE |
                                  ZtStat::USE_MODIFY_DATE | ZtStat::USE_USER | ZtStat::USE_GROUP)));
    if (usage & ZtStat::USE_ATTRIBUTES) {
        u32 attributes = status.getAttributes();
        if ((attributes >> 16) == 0) {
            u32 permissions = folder ? 0777 : 0666;
            if (attributes & 0x01) permissions &= ~0222u;  // DOS read-only
            result.setAttributes((permissions << 16) | (attributes & 0xFFFF));
        }
    }
    return result;
}

ZtStat ExtractTarget::maskedStatus(const ZtStat& status, bool folder) const {
    ZtStat result = diskStatus(status, folder);
    if (result.getUsageMask() & ZtStat::USE_ATTRIBUTES)
        result.setAttributes(result.getAttributes() & ~(static_cast<u32>(umask_ & 0777) << 16));
    return result;
}

void ExtractTarget::releaseHeld() noexcept {
    heldFd_.reset();
    heldPath_.reset();
}

void ExtractTarget::applyStatus(const ZtString& path, const ZtStat& status, const Known* known) {
    if (testOnly_) return;
    if (heldFd_.get() >= 0 && heldPath_ && path == *heldPath_) {
        // The file just committed, through its descriptor: the inode made, whatever its name.
        UniqueFd fd = std::move(heldFd_);
        releaseHeld();
        u32 code = ContainedRoot::setStatOf(fd.get(), maskedStatus(status, false), 0);
        if (code) fail(code, path);
        return;
    }
    Place at;
    ContainedRoot* r = root_.get();
    if (!r || !placeKnown(*r, path, known, at)) {
        const wchar_t* rest = nullptr;
        u32 length = 0;
        if (u32 code = relativeSpan(path, rest, length)) fail(code, path);
        if (length == 0) return;  // the caller's folder keeps its own status
        r = root(true);
        if (u32 code = place(*r, rest, length, at)) fail(code, path);
    }
    u32 code = r->setStat(at.own().c_str(), maskedStatus(status, status.isFolder()), 0, at.folder);
    if (code) fail(code, path);
}

ZtString ExtractTarget::freeNameBeside(ContainedRoot& root, const ZtString& name) {
    ZtString temp;
    ZtPtr<FileStream> stream;
    u32 code = root.createTempBeside(name.c_str(), temp, stream, 0);
    if (code) fail(code, name);
    stream->close();
    (void)root.remove(temp.c_str());
    return temp;
}

ZtPtr<ZtStream> ExtractTarget::create(const ZtString& path, const ZtStat& status,
                                      const ZtString* hardLinkTo, bool replace) {
    // A new small file left neither committed nor discarded goes, as an unnamed one would.
    if (madePending_) discard(false);
    made_ = Made::None;
    madeEmptyFd_.reset();
    madePending_.reset();
    madeRoot_.reset();
    madePath_.reset();
    madeNameAt_ = 0;
    madeTemp_.truncate(0);
    madePlaceholder_ = false;
    madeFd_.reset();
    madeReplacing_ = false;
    madeMayReplace_ = false;
    // The entry's name below the target folder, read in place in its path (a deep tree's paths
    // are long): what follows it is at most a '/', which the root's calls take as nothing.
    u32 nameStart = 0;
    u32 nameLength = 0;
    if (u32 code = nameSpan(path, nameStart, nameLength)) fail(code, path);
    if (nameLength == 0) fail(kIsFolder, path);  // the target folder itself
    const wchar_t* const name = path.c_str() + nameStart;
    ZtString linkName;
    if (hardLinkTo) linkName = nameOf(*hardLinkTo);
    u32 type = hardLinkTo ? 0 : fileType(status);
    if (type == S_IFCHR || type == S_IFBLK) fail(kDeviceRefused, path);
    if (type == S_IFSOCK) fail(kSocketRefused, path);
    ZtString linkTarget;
    if (type == S_IFLNK) {
        if (!(status.getUsageMask() & ZtStat::USE_LINK_NAME)) fail(kTargetLinkRefused, path);
        linkTarget = status.getLinkName();
        if (!ContainedRoot::linkStaysInside(name, linkTarget.c_str()))
            fail(kTargetLinkRefused, path);
    }

    ContainedRoot* r = root(true);
    // With nothing there to replace, the entry is made in place like a new one.
    bool replacing = false;
    if (replace) {
        ZtStat existing;
        replacing = r->getStat(name, existing) == 0;
        if (replacing && ((existing.getAttributes() >> 16) & S_IFMT) == S_IFDIR)
            fail(kIsFolder, path);
    }
    // Runs `op`, making the missing folders above the entry when it says one is missing.
    auto withParents = [&](auto op) {
        u32 code = op();
        if (code == ZT_E_FILE_NOT_FOUND) {
            makeParents(*r, name);
            code = op();
        }
        return code;
    };

    if (type == S_IFLNK) {
        // Made once every file and folder of the set is in place; its folder is made now, so the
        // link never stands where a later entry's folder should go.
        makeParents(*r, name);
        ZtStat existing;
        if (!replace && r->getStat(name, existing) == 0) fail(ZT_E_FILE_EXISTS, path);
        KeptLink link{root_,
                      folder_,
                      keepName(ZtString(name, nameLength)),
                      keepName(status.getName()),
                      linkTarget,
                      status,
                      replace};
        link.status.getName() = ZtString();
        links_.push_back(std::move(link));
        made_ = Made::KeptLink;
        return nullptr;
    }
    if (!hardLinkTo && type != S_IFIFO) {
        releaseHeld();
        if (!replacing && (status.getUsageMask() & ZtStat::USE_SIZE) &&
            status.getSize() <= kPendingLimit) {
            // A new small file: made empty under its name at once (an exclusive creation, which
            // also tells whether the name is free), its data held until it is checked.
            int fd = -1;
            u32 code = withParents([&] { return r->createEmpty(name, fd); });
            if (code == 0) {
                madeEmptyFd_.reset(fd);
                // One copy of the path, which the stream shares.
                madePath_ = ZtStringObject::create(path.c_str());
                madeNameAt_ = nameStart;
                madePending_ =
                    ztNew<PendingFileStream>(root_, madePath_, madeNameAt_, kPendingLimit);
                made_ = Made::File;
                madeRoot_ = root_;
                madeMayReplace_ = replace;
                return ZtPtr<ZtStream>(madePending_.get());
            }
            if (code != ZT_E_FILE_EXISTS || !replace) fail(code, path);
            ZtStat existing;
            if (r->getStat(name, existing) == 0 &&
                ((existing.getAttributes() >> 16) & S_IFMT) == S_IFDIR)
                fail(kIsFolder, path);
            replacing = true;
        }
        if (!replacing) {
            // The name must be free now, as an exclusive creation would find it; an entry that
            // appears there meanwhile makes the link fail (301) and the data goes.
            ZtStat existing;
            if (r->getStat(name, existing) == 0) {
                if (!replace) fail(ZT_E_FILE_EXISTS, path);
                if (((existing.getAttributes() >> 16) & S_IFMT) == S_IFDIR) fail(kIsFolder, path);
                replacing = true;
            }
        }
        int fd = -1;
        u32 code = withParents([&] { return r->createUnnamed(name, fd); });
        if (code) fail(code, path);
        if (fd >= 0) {
            madeFd_.reset(fd);
            ZtPtr<ZtStream> stream;
            try {
                stream = ztCreateDescriptorWriteStream(fd, path.c_str());
            } catch (...) {
                madeFd_.reset();
                throw;
            }
            made_ = Made::File;
            madeRoot_ = root_;
            madePath_ = ZtStringObject::create(path.c_str());
            madeNameAt_ = nameStart;
            madeReplacing_ = replacing;
            madeMayReplace_ = replace;
            return stream;
        }

        // Without unnamed files: a temporary file beside the name, renamed over it.
        ZtPtr<FileStream> stream;
        ZtString temp;
        code = withParents([&] {
            return replacing ? r->createTempBeside(name, temp, stream, 0)
                             : r->createFile(name, ZT_ACCESS_WRITE, 0600, 0, stream);
        });
        if (code == ZT_E_FILE_EXISTS && replace && !replacing) {  // it appeared meanwhile
            code = r->createTempBeside(name, temp, stream, 0);
        } else if (code == 0 && temp.isEmpty()) {
            // The new, empty file holds the name; the data goes beside it.
            stream->close();
            stream.reset();
            code = r->createTempBeside(name, temp, stream, 0);
            if (code) (void)r->remove(name);
            madePlaceholder_ = code == 0;
        }
        if (code) fail(code, path);
        made_ = Made::File;
        madeRoot_ = root_;
        madePath_ = ZtStringObject::create(path.c_str());
        madeNameAt_ = nameStart;
        madeTemp_ = temp;
        return ZtPtr<ZtStream>(stream);
    }
    ZtString at;
    u32 code = withParents([&] {
        try {
            at = ZtString(name, nameLength);
            if (replacing) at = freeNameBeside(*r, at);
        } catch (const ZtException& e) {
            return e.code;
        }
        return hardLinkTo ? r->makeHardLink(at.c_str(), linkName.c_str(), 0)
                          : r->makeFifo(at.c_str(), 0600, 0);
    });
    if (code == 0 && replacing) {
        code = r->replaceWith(at.c_str(), name);
        if (code) (void)r->remove(at.c_str());
    }
    if (code) fail(code, path);
    made_ = Made::Entry;
    return nullptr;
}

void ExtractTarget::commit() {
    if (made_ != Made::File) return;
    made_ = Made::None;
    if (madePending_) {
        ZtPtr<PendingFileStream> pending = std::move(madePending_);
        UniqueFd fd = std::move(madeEmptyFd_);
        if (!pending->spilled()) {
            // The data goes only into the file still at its name under the target: a folder
            // moved away meanwhile took the empty file along, and what it holds stays there.
            if (u32 code = madeRoot_->confirmFile(madeName(), fd.get())) fail(code, *madePath_);
            try {
                pending->writeTo(fd.get());
            } catch (...) {
                (void)madeRoot_->remove(madeName());
                throw;
            }
            heldFd_ = std::move(fd);
            heldPath_ = madePath_;
            return;
        }
        // The data went on beside the name: renamed over the empty file below.
        madeTemp_ = pending->tempName();
        madePlaceholder_ = true;
    }
    if (madeFd_.get() >= 0) {
        UniqueFd fd = std::move(madeFd_);
        u32 code = 0;
        if (madeReplacing_) {
            ZtString temp;
            code = madeRoot_->linkUnnamedBeside(fd.get(), madeName(), temp);
            if (code == 0) {
                code = madeRoot_->replaceWith(temp.c_str(), madeName());
                if (code) (void)madeRoot_->remove(temp.c_str());
            }
        } else {
            code = madeRoot_->linkUnnamed(fd.get(), madeName());
            if (code == ZT_E_FILE_EXISTS && !madeMayReplace_) {
                // Another writer took the name after create found it free: the checked data
                // waits for the caller's choice of a name.
                madeFd_ = std::move(fd);
                made_ = Made::File;
                fail(code, *madePath_);
            }
            if (code == ZT_E_FILE_EXISTS) {
                // The name was taken meanwhile and may be replaced: beside it, then over it.
                ZtString temp;
                code = madeRoot_->linkUnnamedBeside(fd.get(), madeName(), temp);
                if (code == 0) {
                    code = madeRoot_->replaceWith(temp.c_str(), madeName());
                    if (code) (void)madeRoot_->remove(temp.c_str());
                }
            }
        }
        if (code) fail(code, *madePath_);
        heldFd_ = std::move(fd);
        heldPath_ = madePath_;
        return;
    }
    if (madeTemp_.isEmpty()) return;
    u32 code = madeRoot_->replaceWith(madeTemp_.c_str(), madeName());
    if (code) {
        (void)madeRoot_->remove(madeTemp_.c_str());
        if (madePlaceholder_) (void)madeRoot_->remove(madeName());
        fail(code, *madePath_);
    }
}

void ExtractTarget::renameMade(const ZtString& path) {
    u32 start = 0;
    u32 length = 0;
    if (u32 code = nameSpan(path, start, length)) fail(code, path);
    madePath_ = ZtStringObject::create(path.c_str());
    madeNameAt_ = start;
}

void ExtractTarget::discard(bool keepPartial) noexcept {
    if (made_ != Made::File) return;
    made_ = Made::None;
    if (madePending_) {
        ZtPtr<PendingFileStream> pending = std::move(madePending_);
        UniqueFd fd = std::move(madeEmptyFd_);
        try {
            pending->close();
        } catch (...) {
        }
        if (!pending->spilled()) {
            if (keepPartial) {
                // What the new file got takes its name, which it holds already (while it is
                // still at that name under the target).
                try {
                    if (madeRoot_->confirmFile(madeName(), fd.get()) != 0) return;
                    pending->writeTo(fd.get());
                    return;
                } catch (...) {
                }
            }
            (void)madeRoot_->remove(madeName());
            return;
        }
        madeTemp_ = pending->tempName();
        madePlaceholder_ = true;
    }
    if (madeFd_.get() >= 0) {
        // An unnamed file goes by itself; what a new file got takes its name when it is kept.
        UniqueFd fd = std::move(madeFd_);
        if (keepPartial && !madeReplacing_) (void)madeRoot_->linkUnnamed(fd.get(), madeName());
        return;
    }
    if (madePlaceholder_ && keepPartial) {
        // What the new file got takes its name.
        if (madeRoot_->replaceWith(madeTemp_.c_str(), madeName()) != 0) {
            (void)madeRoot_->remove(madeTemp_.c_str());
        }
    } else if (!madeTemp_.isEmpty()) {
        (void)madeRoot_->remove(madeTemp_.c_str());  // an old entry stays as it was
        if (madePlaceholder_) (void)madeRoot_->remove(madeName());
    } else if (!keepPartial) {
        (void)madeRoot_->remove(madeName());
    }
}

ZtPtr<ZtStream> ExtractTarget::openSpecial(const ZtString& path, ZtStat& existing) {
    ZtString name = nameOf(path);
    ContainedRoot* r = root(true);
    int fd = -1;
    u32 code = r->openSpecial(name.c_str(), ZT_ACCESS_WRITE, fd, &existing);
    if (code) fail(code, path);
    u16 kind = ZT_DESCRIPTOR_SELECT;
    switch ((existing.getAttributes() >> 16) & S_IFMT) {
        case S_IFIFO: kind = ZT_DESCRIPTOR_SELECT | ZT_DESCRIPTOR_READ_AHEAD; break;
        case S_IFSOCK: kind = ZT_DESCRIPTOR_SELECT | ZT_DESCRIPTOR_SOCKET; break;
        case S_IFBLK: kind = ZT_DESCRIPTOR_BLOCK; break;
        default: break;
    }
    ZtPtr<ZtStream> stream;
    try {
        stream = ztCreateFileStreamFromDescriptor(fd, kind, 512, 5, nullptr);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (!stream) {
        ::close(fd);
        fail(ZT_E_FILE, path);
    }
    return stream;
}

void ExtractTarget::setResourceFork(const ZtString& path, const void* data, u32 size) {
    if (testOnly_) return;
    ZtString name = nameOf(path);
    if (name.isEmpty()) fail(kIsFolder, path);
    u32 code = root(true)->setExtendedAttribute(name.c_str(), ZT_XATTR_RESOURCE_FORK, data, size);
    if (code) fail(code, path);
}

bool ExtractTarget::setFinderInfo(const ZtString& path, const u8* data) {
    if (testOnly_) return false;
    if (heldFd_.get() >= 0 && heldPath_ && path == *heldPath_)
        return ContainedRoot::setExtendedAttributeOf(heldFd_.get(), ZT_XATTR_FINDER_INFO, data,
                                                     ZT_FINDER_INFO_SIZE) == 0;
    ZtString name;
    if (relativeName(path, name) != 0 || name.isEmpty()) return false;
    ContainedRoot* r = root(false);
    return r && r->setExtendedAttribute(name.c_str(), ZT_XATTR_FINDER_INFO, data,
                                        ZT_FINDER_INFO_SIZE) == 0;
}

void ExtractTarget::keepFolderStatus(const ZtString& path, const ZtStat& status,
                                     const Known* known) {
    if (testOnly_ || !root_) return;
    Place at;
    ContainedRoot::Folder own = ContainedRoot::kRoot;
    if (placeAny(*root_, path, known, at) != 0 || at.length == 0 ||
        !root_->childFolder(at.folder, at.name, at.length, own))
        return;
    // Without its texts (the name may be as long as the path): the folder is kept by its handle.
    KeptFolder folder{root_, own, withoutTexts(status)};
    folders_.push_back(std::move(folder));
}

ExtractTarget::KeptName ExtractTarget::keepName(const ZtString& text) {
    KeptName kept;
    if (plainPath(text)) {
        kept.node = keptNames_.add(text.c_str());
    } else {
        kept.text = text;
    }
    return kept;
}

ZtString ExtractTarget::keptText(const KeptName& name) const {
    return name.node == PathTree::kNone ? name.text : keptNames_.path(name.node);
}

ZtString ExtractTarget::joinedPath(const ZtString& folder, const ZtString& name) {
    if (folder.isEmpty()) return name;
    ZtString path(folder);
    if (!path.endsWith(L'/')) path.append(L'/');
    path.append(name.c_str(), name.getLength());
    return path;
}

std::vector<ExtractTarget::FailedLink> ExtractTarget::makeKeptLinks(const TakenName& taken) {
    releaseHeld();
    std::vector<FailedLink> failed;
    std::vector<KeptLink> links = std::move(links_);
    links_.clear();
    for (KeptLink& link : links) {
        ContainedRoot& r = *link.root;
        ZtString name = keptText(link.name);
        ZtString path = joinedPath(link.folder, name);
        u32 code = makeLink(r, name, link.target, link.replace);
        // A new name taken meanwhile: where the caller says instead.
        if (code == ZT_E_FILE_EXISTS && !link.replace && taken)
            link.status.getName() = keptText(link.statusName);
        for (u32 tries = 0;
             code == ZT_E_FILE_EXISTS && !link.replace && taken && tries < kMaxLinkNames; ++tries) {
            ZtString asked = path;
            bool replace = false;
            if (!taken(asked, link.status, replace)) break;
            if (!replace) {
                ZtString other;
                code = relativeName(asked, other);
                if (code) break;
                name = std::move(other);
                path = asked;
            }
            link.replace = replace;
            code = makeLink(r, name, link.target, link.replace);
        }
        if (code == 0) {
            // The link's own owner and dates; its permission bits mean nothing.
            ZtStat own = diskStatus(link.status, false);
            own.setUsageMask(0, ZtStat::USE_ATTRIBUTES);
            (void)r.setStat(name.c_str(), own, 0);
        } else {
            failed.push_back(FailedLink{path, code});
        }
    }
    if (folders_.empty()) keptNames_.clear();
    return failed;
}

u32 ExtractTarget::makeLink(ContainedRoot& r, const ZtString& name, const ZtString& target,
                            bool replace) {
    if (!replace) return r.makeSymlink(name.c_str(), target.c_str(), 0);
    ZtString at;
    try {
        at = freeNameBeside(r, name);
    } catch (const ZtException& e) {
        return e.code;
    }
    u32 code = r.makeSymlink(at.c_str(), target.c_str(), 0);
    if (code == 0) {
        code = r.replaceWith(at.c_str(), name.c_str());
        if (code) (void)r.remove(at.c_str());
    }
    return code;
}

void ExtractTarget::applyKeptFolders() noexcept {
    // Innermost first, each the folder at its place under the target now (ContainedRoot): one
    // moved away meanwhile keeps the status it has, wherever it went.
    while (!folders_.empty()) {
        KeptFolder& folder = folders_.back();
        try {
            (void)folder.root->setFolderStat(folder.folder, maskedStatus(folder.status, true), 0);
        } catch (...) {
            // A folder that cannot take its status keeps the one it has.
        }
        folders_.pop_back();
    }
    if (links_.empty()) keptNames_.clear();
    // No handle is kept any more: the folders the root knows go, and a later walk starts anew.
    resetCursor();
    ++era_;
    if (root_) root_->forgetFolders();
}
