// ContainedRoot: the file-system operations of extraction, confined to one target folder. Every
// name is taken relative to an open descriptor of the root and resolved without following a
// symbolic link in any component (openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS, or an
// O_NOFOLLOW walk where openat2 is missing), so nothing an archive says can create, write, link or
// change anything outside the root, even when the target folder already holds hostile links.
//
// Names are relative and '/'-separated; an empty name, an absolute one or one with a ".."
// component is refused (104) before anything is touched. Files are created with
// O_CREAT | O_EXCL | O_NOFOLLOW. Symbolic links are made only when their target stays inside the
// root, hard links only to entries inside it; device nodes are never made. Set-user-id,
// set-group-id and sticky bits are cleared unless ZT_CONTAINED_KEEP_SPECIAL_BITS is given.
//
// A link target stays inside when it is relative, its ".." components all come first and they do
// not climb above the root from the link's folder ("../../lib/x"). A ".." after another component
// ("d/up/.." ) is refused: the component before it may itself be a link, and ".." then climbs from
// wherever that link leads, so a chain of links that each look inside could lead outside.
//
// The folders names lead through are known as a tree of their own names (Folder handles), so a
// caller that walks a tree names each entry by the handle of its folder and its own name (the
// `from` arguments), and no call takes a path as long as the tree is deep. A handle names a place
// below the root, not the folder found there once: a folder is used only while it is still the
// folder at its place. A call resolves its folder from the root, beneath the root and through no
// link, in one system call while the path is short enough (in pieces beyond). Once folders more
// than 32 levels deep are needed again and again (the calls have resolved more than 1 MiB of
// paths from the root, and eight times the longest of them), where a path from the root at every
// call would cost the tree's depth times its paths, folders are instead resolved one step at a
// time from the root or from a folder confirmed at its place, and held open a while (a few dozen
// at a time, the most recently used, and the ones every 32 levels down a path apart). The root
// and each of these folders are watched (inotify) for a folder moved into, out of or within them,
// or removed, and any such change makes every held folder be resolved again, so a run of names in
// one folder costs one resolution and a walk down a tree one step per folder. Folders that cannot
// be watched (no inotify, a file system where another machine changes folders, a folder on another
// device, one the process cannot read) are resolved from the nearest confirmed folder at every
// call. Either way a folder another process moved out of the target, renamed aside or replaced
// since an earlier call is never written into: the folder at its place now is used, and where a
// folder this root found or made is no longer at its place (or is a file now), the call fails with
// 304 (the target changed) and the folder is not made again.
//
// A new file can be made without a name (O_TMPFILE in its folder, createUnnamed) and linked under
// its name once complete and checked (linkUnnamed), so unchecked data never appears under an
// item's name; where the file system cannot make unnamed files the caller writes beside the name.
//
// Each operation returns 0 or an engine code (the per-item result of extraction).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "core/zt_obj_base.h"
#include "core/zt_stat.h"
#include "core/zt_string.h"
#include "fs/file_stream.h"
#include "fs/unique_fd.h"

enum ZT_CONTAINED_FLAGS : u32 {
    ZT_CONTAINED_KEEP_SPECIAL_BITS = 0x1,  // keep set-id and sticky bits of the mode
    ZT_CONTAINED_MAKE_PARENTS = 0x2,       // create missing parent folders (0700) on the way
    ZT_CONTAINED_APPLY_UMASK = 0x4,        // setStat: permission bits less the process's umask
    ZT_CONTAINED_OPEN_PARENTS = 0x8,  // with MAKE_PARENTS: make them 0777 less the umask, not 0700
    ZT_CONTAINED_EXCLUSIVE = 0x10,    // makeFolder: an existing folder is taken too (301)
};

class ContainedRoot : public ZtObjectImpl<ZtObject> {
public:
    // Opens the root folder (links in the root's own path are followed: the caller chose it).
    // Throws the mapped file error when it cannot be opened.
    static ZtPtr<ContainedRoot> open(const wchar_t* folder);

    explicit ContainedRoot(int rootFd, ZtString rootPath) noexcept;
    ~ContainedRoot() override;
    ZtObject* getInterface(u32) override { return nullptr; }

    const ZtString& getRootPath() const noexcept { return rootPath_; }

    // A folder below the root by the folder above it and its own name (kRoot: the root itself).
    // A handle names a place, not what is there: nothing is looked up on disk until a call
    // needs the folder, and a handle stays valid until forgetFolders.
    using Folder = u32;
    static constexpr Folder kRoot = 0;
    // The handle of the folder `name` (one component: not empty, no '/', neither "." nor "..")
    // inside `parent`; false for any other name.
    bool childFolder(Folder parent, const wchar_t* name, u32 length, Folder& out);
    // Applies a status to the folder `folder` itself, as setStat does, to the folder at its place
    // now (304 when a folder this root found there, or one above it, is gone).
    u32 setFolderStat(Folder folder, const ZtStat& stat, u32 flags);
    // Closes the held folders and forgets every handle (none may be used after this) and which
    // folders were found.
    void forgetFolders() noexcept;

    // How a folder is confirmed at its place: resolved from the root at every call and watched
    // once folders deep below are needed (Auto), watched from the first (Watched), or resolved
    // from the root at every call (ByPath). Tests choose the others, for one root or (the
    // default) for the roots opened after; extraction keeps Auto.
    enum class FolderChecks { Auto, Watched, ByPath };
    void setFolderChecks(FolderChecks checks) noexcept;
    static void setDefaultFolderChecks(FolderChecks checks) noexcept;

    // How createUnnamed makes files: unnamed where the file system can (linked by the descriptor,
    // or through its /proc name without the privilege that needs), or never. Tests choose the
    // other ways, for one root or (the default) for the roots opened after; extraction keeps Auto.
    enum class UnnamedFiles { Auto, ByProcName, Never };
    void setUnnamedFiles(UnnamedFiles mode) noexcept { unnamed_ = mode; }
    static void setDefaultUnnamedFiles(UnnamedFiles mode) noexcept;

    // A new regular file without a name, in the folder of `name` (which must exist), open for
    // writing with mode 0600; `fd` receives its descriptor, which the caller owns. `fd` is -1 with
    // result 0 when the file system cannot make unnamed files there: use createTempBeside.
    u32 createUnnamed(const wchar_t* name, int& fd);
    // Gives the unnamed file `fd` the name `name`; an entry already there gives 301 and stays.
    u32 linkUnnamed(int fd, const wchar_t* name);
    // Whether `name`, resolved from the root now, still leads to the file open as `fd` (the same
    // device and inode): 0, or 304 when it leads elsewhere or nowhere (the file, or a folder
    // above it, was moved, renamed or removed since the file was made).
    u32 confirmFile(const wchar_t* name, int fd);
    // Links the unnamed file `fd` under a new unique name beside `name` (`tempName`), for
    // replaceWith.
    u32 linkUnnamedBeside(int fd, const wchar_t* name, ZtString& tempName);
    // Applies a status to the regular file open as `fd`, as setStat does, through the descriptor.
    static u32 setStatOf(int fd, const ZtStat& stat, u32 flags);
    // Stores an extended attribute on the file open as `fd`.
    static u32 setExtendedAttributeOf(int fd, const char* attribute, const void* data, u32 size);
    // Makes the folders above `name` that are missing, with ZT_CONTAINED_OPEN_PARENTS's mode when
    // that flag is given (else 0700). `failed` receives the name of the folder that could not be
    // made, on a failure.
    u32 makeParentFolders(const wchar_t* name, u32 flags, ZtString& failed);

    // Opens an existing regular file (a link, FIFO, device or folder there is refused).
    u32 openFile(const wchar_t* name, u32 access, ZtPtr<FileStream>& out);
    // Creates a new empty regular file (0600) open for writing; `fd` receives its descriptor,
    // which the caller owns. An existing entry of that name (a link included) gives 301.
    u32 createEmpty(const wchar_t* name, int& fd);
    // Creates a new file; an existing entry of that name (a link included) gives 301.
    u32 createFile(const wchar_t* name, u32 access, u32 mode, u32 flags, ZtPtr<FileStream>& out);
    // Creates a new uniquely named file (0600) in the folder of `name`, for writing a file that is
    // to replace `name`; `tempName` receives its relative name. Finish with replaceWith.
    u32 createTempBeside(const wchar_t* name, ZtString& tempName, ZtPtr<FileStream>& out,
                         u32 flags);
    // Renames `tempName` over `name` in one step: the old file goes only once the new one is there.
    u32 replaceWith(const wchar_t* tempName, const wchar_t* name);
    // Makes a folder; an existing folder (not a link to one) is success, anything else there 301.
    // With ZT_CONTAINED_EXCLUSIVE only a folder this call made is success: a name another writer
    // holds, a folder included, gives 301.
    u32 makeFolder(const wchar_t* name, u32 flags, Folder from = kRoot);
    // Refuses (312) a target that is absolute or climbs above the root from the link's folder.
    u32 makeSymlink(const wchar_t* name, const wchar_t* target, u32 flags);
    // Whether makeSymlink would take `target` for a link named `name` (see the rule above).
    static bool linkStaysInside(const wchar_t* name, const wchar_t* target);
    // Links `name` to the existing entry `existing` (a name inside the root). A symbolic link
    // there is linked only when its target stays inside from `name`'s folder too (else 312).
    u32 makeHardLink(const wchar_t* name, const wchar_t* existing, u32 flags);
    u32 makeFifo(const wchar_t* name, u32 mode, u32 flags);
    // Opens an existing FIFO, character or block device for `access`, or connects to an existing
    // Unix socket, for writing into it; a regular file, folder or link there is refused (300).
    // `fd` receives the descriptor and `stat` (when given) the entry's status. Opening a FIFO
    // waits for its reader, as writing into a FIFO does.
    u32 openSpecial(const wchar_t* name, u32 access, int& fd, ZtStat* stat);
    // Stores an extended attribute on a file or folder (a link there is refused: 316).
    u32 setExtendedAttribute(const wchar_t* name, const char* attribute, const void* data,
                             u32 size);
    // Removes a file, link or empty folder (a link is removed, never followed).
    u32 remove(const wchar_t* name, Folder from = kRoot);
    // The entry's own status (a link is described, not followed); 302 when missing.
    u32 getStat(const wchar_t* name, ZtStat& stat, Folder from = kRoot);
    // The device and inode of the entry `name` (a link itself, not followed); 302 when missing.
    u32 identify(const wchar_t* name, dev_t& device, ino_t& inode);
    // Gives the entry `from` the name `to` in one step, where nothing holds `to` (else 301).
    u32 renameNew(const wchar_t* from, const wchar_t* to);
    // Whether the entry `name` reaches is held in its folder under another spelling, as on a file
    // system that ignores case ("a.txt" reaching "A.txt"). False when nothing is there, when the
    // folder holds this very spelling, or when the folder cannot be listed.
    bool spelledOtherwise(const wchar_t* name, Folder from = kRoot);
    // Applies owner (as root, first), permission bits and dates the record marks valid. On a
    // symbolic link only the owner and the dates of the link itself change.
    u32 setStat(const wchar_t* name, const ZtStat& stat, u32 flags, Folder from = kRoot);

private:
    // A folder this object knows: its name (as the file system spells it) in the folder above.
    struct Node {
        Folder parent = kRoot;
        u32 depth = 0;  // 1 for a folder in the root
        // The name, held once, by the index (whose entries never move).
        const std::string* name = &kNoName;
        int fd = -1;  // held open while >= 0
        u64 used = 0;
        // Watched since it was found at its place, with every folder above it: while no folder
        // moved or went in a watched one, it is still there.
        bool watched = false;
        // A folder was found or made at this place: one missing there later was taken away.
        bool seen = false;
    };
    static const std::string kNoName;
    struct NodeKey {
        Folder parent;
        std::string name;
        bool operator==(const NodeKey& other) const noexcept {
            return parent == other.parent && name == other.name;
        }
    };
    struct NodeKeyHash {
        size_t operator()(const NodeKey& key) const noexcept {
            return std::hash<std::string>()(key.name) ^ (size_t{key.parent} * 0x9E3779B97F4A7C15u);
        }
    };
    // Held folders: the most recently used ones, and apart from them the ones at every
    // kCheckpointLevels-th level, from which a folder deeper down is reached in a few steps.
    static constexpr size_t kHeldFolders = 32;
    static constexpr size_t kHeldCheckpoints = 64;
    static constexpr u32 kCheckpointLevels = 32;
    // How many levels above a folder it resolves are held with it.
    static constexpr size_t kNearLevels = kCheckpointLevels;
    // The most folders watched at once; past it the watches start anew.
    static constexpr size_t kMaxWatches = 8192;
    // How deep a folder may lie (Auto) before watching starts: above, a path from the root is
    // resolved in one call at little more than the cost of a watch.
    static constexpr u32 kWatchFromDepth = kCheckpointLevels;
    // How much path text (Auto) the calls resolve from the root before watching starts for a
    // deeper folder: at least this, and kByPathWalks times the longest path resolved. Watching
    // has a price of its own beside each watch: when the watches end, the system waits for every
    // reader of them to let go, some milliseconds whatever their number, the price of resolving
    // several MiB of paths. A deep tree walked down a few times (a file's folders made, the file
    // made and confirmed) resolves no more than that and is never watched; a walk that asks
    // something of every folder on the way resolves a path as long as the tree is deep at every
    // level, and is watched after some dozens of levels.
    static constexpr u64 kByPathBudget = 1u << 20;
    static constexpr u64 kByPathWalks = 8;
    // The handle of `name` in `parent`, added when new.
    Folder child(Folder parent, const std::string& name);
    // The handle of the folder `folders` lead to from `from`.
    Folder folderOf(Folder from, const std::vector<std::string>& folders);
    // The descriptor of the folder `folders` lead to from `from` (the root for none), as nodeFd
    // gives it.
    int folderFd(const std::vector<std::string>& folders, bool make, u32 flags, u32& code,
                 Folder from = kRoot);
    // The descriptor of the folder at the place `folder` names now, held by this object until a
    // later call may replace it (two calls in a row are both valid), or -1 with `code`: 304
    // where a folder this root found on the way is missing or no longer a folder. With `make`
    // missing folders this root never found are made (`flags` say how); `failed`, when given,
    // receives the folder the resolution stopped at.
    int nodeFd(Folder folder, bool make, u32 flags, u32& code, Folder* failed = nullptr);
    // nodeFd from the nearest folder held and watched (or the root), one step at a time, each
    // folder found watched.
    int watchedFd(Folder folder, bool make, mode_t mode, u32& code, Folder* failed,
                  bool retried = false);
    // The folder `node` inside the folder open as `parent`, through no link (made with `mode`
    // when missing, `make` given and never found there): a new descriptor, or -1 with `code`.
    int stepInto(int parent, Node& node, bool make, mode_t mode, u32& code,
                 struct stat* status = nullptr);
    // The folder `node` inside the folder open as `parent` in one call, on the same mount (made
    // as stepInto makes it): a new descriptor, or -1 with errno for stepInto to tell why.
    int stepBeneath(int parent, Node& node, bool make, mode_t mode);
    // Watches the folder `folder`, open as `fd` (of status `st` when it was found on another
    // mount) in a watched folder: 1, 0 when it cannot be watched; with `confirm`, -1 when a
    // folder moved meanwhile (every held folder is closed then).
    int watch(Folder folder, int fd, const struct stat* st, bool confirm);
    // Watches the root (watching ends when it cannot).
    void watchRoot() noexcept;
    // Whether watching confirms folders for a call that needs `folder` (starting it the first
    // time it is wanted).
    bool watching(Folder folder);
    // After a folder in or at a watched one was moved or removed: no folder is confirmed any
    // more, every held one is closed, the watches start anew; true then.
    bool noticeMoves();
    void restartWatches() noexcept;
    // After a failure inside the folder open as `fd`: whether the folder was removed since it
    // was resolved (errno is kept).
    bool removedMeanwhile(int fd) noexcept;
    // nodeFd from the root, the whole path at each call.
    int resolvedFd(Folder folder, bool make, mode_t mode, u32& code, Folder* failed);
    // Counts `bytes` of the kept path as resolved from the root (kByPathBudget).
    void resolvedByPath(size_t bytes) noexcept;
    // Sets the kept path (pathText_, pathNodes_, pathEnds_) to the path of `folder`, keeping the
    // part it shares with the path kept before.
    void placePath(Folder folder);
    // The folder of the kept path, beneath the root in as few calls as the system takes: a new
    // descriptor, or -1 with errno.
    int openPath();
    // The folder of the kept path, one O_NOFOLLOW step at a time from the root, each folder
    // marked found; with `make` missing folders never found are made with `mode`. A new
    // descriptor, or -1 with `code` and `failed`.
    int walkPath(bool make, mode_t mode, u32& code, Folder* failed);
    // Keeps `fd` (see nodeFd) and returns it.
    int keepResolved(int fd) noexcept;
    void hold(Folder folder, int fd);
    void closeHeld() noexcept;
    // setStat of the entry `base` in the folder open as `parent`.
    u32 setStatAt(int parent, const std::string& base, const ZtStat& stat, u32 flags);
    // setStat of the entry open (O_PATH) as `entry`; a link's dates go through its name `base` in
    // `parent`.
    static u32 setStatOfEntry(int entry, bool link, int parent, const char* base,
                              const ZtStat& stat, u32 flags);
    // The descriptor named by its /proc link, for the calls that take only names.
    static std::string procName(int fd);

    int rootFd_;
    ZtString rootPath_;
    std::vector<Node> nodes_;
    std::unordered_map<NodeKey, Folder, NodeKeyHash> index_;
    // The path of the folder resolved last, below the root: its text, its folders from the top
    // and where each one's name ends in the text.
    std::string pathText_;
    std::vector<Folder> pathNodes_;
    std::vector<size_t> pathEnds_;
    std::vector<Folder> climb_;  // the folders a resolution goes down through
    // The descriptors of the last two resolutions of folders that are not held.
    UniqueFd resolved_[2];
    u32 nextResolved_ = 0;
    std::vector<Folder> held_;
    u64 clock_ = 0;
    // The watches: the inotify descriptor (-1: none, kNotStarted: not tried yet) and the folders
    // watched.
    static constexpr int kNotStarted = -2;
    int watcher_ = kNotStarted;
    std::vector<Folder> watched_;
    std::unordered_map<int, Folder> watches_;  // by watch descriptor
    dev_t rootDevice_ = 0;
    // The path text resolved from the root so far (the folders found by it), and the longest
    // path resolved, for kByPathBudget.
    u64 byPathBytes_ = 0;
    u64 byPathLongest_ = 0;
    FolderChecks checks_;
    UnnamedFiles unnamed_;
    bool noUnnamed_ = false;  // the file system refused an unnamed file once
    bool procLinks_ = false;  // linking by descriptor needs a privilege this process lacks
};
