// ExtractTarget: the disk side of extraction (ExtractFile, ExtractFileSet). It holds the target
// folder as a ContainedRoot and does every file-system step of extraction inside it: status of an
// existing target, folders, the entry an item becomes (file, FIFO, symbolic or hard link),
// replacing an existing entry, status and extended attributes, and removal. Nothing here opens a
// target by a plain path, so no name or link an archive holds can reach outside the target folder.
//
// Paths are the ones extraction reports: the target folder joined with the item's name (the name
// alone for an empty target, which stands for the current folder). A path outside the target, or
// with a "." or ".." component, is refused with 104.
//
// A file's data never appears under the item's name before it is complete and checked, so a
// failed item (a bad checksum, an authentication code that does not match) never leaves its data
// under the item's name, and never costs an old file it was to replace. The data is written to a
// file without a name (unnamed in its folder) and linked under its name once checked (a
// replacement is linked beside the old entry and renamed over it). A new small file (its size
// known, at most kPendingLimit) is made empty under its name at once instead, its data held in
// memory (PendingFileStream) until checked and then written in one step; a failure removes the
// empty file. Where the file system cannot make unnamed files, the data is written beside the
// name under a temporary one and renamed into place, a new name held by an empty placeholder
// meanwhile. The file committed last stays open until its status is applied, which goes through
// its descriptor; the umask is read once, when the target folder is opened.
//
// Every step works in the folder at its place under the target now (ContainedRoot confirms a held
// folder before each use), so a folder another process moves out of the target, renames or
// replaces during extraction never receives a later entry: the entries go to the folder at its
// place now, and those whose folder is no longer there fail with 304 (the target changed), as does
// a small file whose folder moved between its creation and its data.
//
// A walk names folder after folder by paths that share all but their last names. A walk down a
// tree knows where each path lies without reading it: it holds its folder's handle (FolderRef) and
// names what lies in it by that handle and where the entry's own name stands in the path's text
// (Known), so that a call reads the own name alone, however deep the tree. A path given without
// that is placed by the folders of the one placed before it (the cursor), so that only its own
// names are looked up. The calls below name a folder by its handle (ContainedRoot::Folder), never
// by its path's text. The folders whose status is applied at the end are kept by their handles.
// Symbolic links are kept back and made at the end of the set (makeKeptLinks), after every file and
// folder, so no later entry is ever created through a link the archive made. Device nodes and
// sockets are never made from archive data. Permission bits lose the process's umask and, always,
// the set-user-id, set-group-id and sticky bits; a status without Unix permission bits (an archive
// made on DOS or Windows) gives 0666 (0777 for folders), without write bits for a DOS read-only
// entry.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "api/zt_stream.h"
#include "core/zt_stat.h"
#include "core/zt_string.h"
#include "core/zt_string_object.h"
#include "engine/path_tree.h"
#include "fs/contained_root.h"
#include "fs/pending_file_stream.h"
#include "fs/unique_fd.h"

class ExtractTarget {
public:
    // The largest new file whose data is held in memory until it is checked.
    static constexpr u32 kPendingLimit = 64 * 1024;

    // What create made for an item.
    enum class Made {
        None,
        File,      // a regular file: the returned stream takes the data, then commit or discard
        Entry,     // a FIFO or hard link, complete as it is
        KeptLink,  // a symbolic link, made by makeKeptLinks
    };

    ExtractTarget() = default;
    // A new small file neither committed nor discarded is removed.
    ~ExtractTarget();
    ExtractTarget(const ExtractTarget&) = delete;
    ExtractTarget& operator=(const ExtractTarget&) = delete;

    // A symbolic link that makeKeptLinks could not make.
    struct FailedLink {
        ZtString path;
        u32 code;
    };

    // The folder the following paths lie in (null or empty: the current folder). In test mode
    // nothing is created; the folder is only looked at.
    void setFolder(const wchar_t* folder, bool testOnly);
    const ZtString& getFolder() const noexcept { return folder_; }
    bool isTestOnly() const noexcept { return testOnly_; }

    // The name of `path` below the target folder (empty for the folder itself); 104 for a path
    // outside it or with a "." or ".." component.
    u32 relativeName(const ZtString& path, ZtString& name) const;

    // A folder below the target folder as a walk holds it: its handle in the open target folder,
    // valid until the target forgets its folders (another target folder, applyKeptFolders). A
    // handle no longer valid is never used: the call places its path by its text instead.
    struct FolderRef {
        const ContainedRoot* root = nullptr;
        u64 era = 0;
        ContainedRoot::Folder folder = ContainedRoot::kRoot;
    };
    // Where a walk's path lies, known without reading it: the folder that holds the entry, and
    // where the entry's own name begins (`start`) and ends (`end`, the path's length) in the
    // path's text, which is `text` (the walk's buffer, extended and cut in place). A walk makes
    // one for a path it made by extending its folder's path with a name, and gives it only with
    // that path as it made it.
    struct Known {
        FolderRef above;
        const wchar_t* text = nullptr;
        u32 start = 0;
        u32 end = 0;
    };
    // The folder at the first `length` characters of `path` (the path's text is read once); an
    // invalid handle where the path is refused or the target folder is missing.
    FolderRef folderRef(const ZtString& path, u32 length);
    // The folder `name` (`length` characters, one component) inside `above`; an invalid handle
    // for an invalid `above` or another name.
    FolderRef childRef(const FolderRef& above, const wchar_t* name, u32 length);

    // The status of what is at `path` (a link is described, not followed); false when nothing is
    // there or it cannot be looked at. (`known`, when given, says where the path lies, see Known;
    // so for the calls below.)
    bool getStat(const ZtString& path, ZtStat& status, const Known* known = nullptr);
    // Whether what is at `path` is held under another spelling of its name (a file system that
    // ignores case); false when nothing is there.
    bool spelledOtherwise(const ZtString& path, const Known* known = nullptr);
    // Makes the folder, and missing folders above it; an existing folder is fine, except with
    // `exclusive`, where only a folder this call made is (another writer's gives 301). Throws the
    // code.
    void makeFolder(const ZtString& path, bool exclusive = false, const Known* known = nullptr);
    // Removes a file, link, FIFO or empty folder; false when it could not.
    bool remove(const ZtString& path, const Known* known = nullptr);
    // What is at a path, told apart from whatever may take its place later: its device and
    // inode.
    struct Identity {
        dev_t device = 0;
        ino_t inode = 0;
    };
    // The identity of what is at `path` (a link itself); false when nothing is there.
    bool identify(const ZtString& path, Identity& identity);
    // Removes what is at `path` (not a folder) when it is still `identity`; false otherwise.
    bool removeSame(const ZtString& path, const Identity& identity);
    // Gives what is at `from` the path `to` when it is still `identity` and nothing is at `to`:
    // 0; else nothing changes and the code says why (304 something else is at `from`, 301 at
    // `to`).
    u32 moveSame(const ZtString& from, const ZtString& to, const Identity& identity);
    // Applies owner (as root, when the status has one), permission bits and dates. Throws the
    // code; the target folder itself is never changed.
    void applyStatus(const ZtString& path, const ZtStat& status, const Known* known = nullptr);

    // Makes the entry an item becomes at `path`, as its status says: a regular file (returned, to
    // take the data), a FIFO, or a symbolic link to `status`'s link name (kept for
    // makeKeptLinks); `hardLinkTo` (a path this run extracted) makes a hard link instead. A device
    // node or socket is refused (311, 319), a link leading outside the target 312. Without
    // `replace` an existing entry gives 301; with it the entry is made beside it and takes its
    // place (commit). Failures throw ZtFileException with the code.
    ZtPtr<ZtStream> create(const ZtString& path, const ZtStat& status, const ZtString* hardLinkTo,
                           bool replace);
    Made lastMade() const noexcept { return made_; }
    // The path of the file made last as create was given it, shared (a deep tree's paths are
    // long): for the reports of the file's data.
    ZtPtr<ZtStringObject> madePathText() const noexcept { return madePath_; }
    // After the data of the file made last is written and its stream closed: puts it in place.
    // A new name that another writer took while the data was written throws 301 and keeps the
    // file, to be committed under another name (renameMade) or in place of that entry
    // (allowReplace).
    void commit();
    // The file made last, still to commit, goes to `path` instead; or takes the place of what is
    // at its name.
    void renameMade(const ZtString& path);
    void allowReplace() noexcept { madeMayReplace_ = true; }
    // After a failure: removes the file made last (or its replacement, leaving the old entry), or
    // with `keepPartial` leaves a new file with what it got. Never throws.
    void discard(bool keepPartial) noexcept;

    // Opens the existing FIFO, device or socket at `path` for writing into it; `existing` receives
    // its status. Throws the code.
    ZtPtr<ZtStream> openSpecial(const ZtString& path, ZtStat& existing);
    // Stores an item's resource fork with the file at `path`. Throws the code.
    void setResourceFork(const ZtString& path, const void* data, u32 size);
    // Stores the 32 bytes of Finder information with the file at `path` (never on a link); false
    // when the file system refuses.
    bool setFinderInfo(const ZtString& path, const u8* data);

    // Keeps a folder's status (all but its name), applied by applyKeptFolders.
    void keepFolderStatus(const ZtString& path, const ZtStat& status, const Known* known = nullptr);
    // Where a kept link may go when another writer took its name after create found it free: true
    // with `path` changed to another name, or with `replace` set to take the place of what is
    // there; false leaves the link unmade.
    using TakenName = std::function<bool(ZtString& path, const ZtStat& status, bool& replace)>;
    // Makes the kept symbolic links, in the order they came; returns those that failed.
    std::vector<FailedLink> makeKeptLinks(const TakenName& taken = nullptr);
    // Applies the kept folder statuses, innermost (last made) first, ignoring every failure.
    void applyKeptFolders() noexcept;
    bool hasKeptLinks() const noexcept { return !links_.empty(); }

private:
    // A name kept to the end of the set: a node of keptNames_, or (for a name the tree would not
    // give back as it is) the text itself.
    struct KeptName {
        u32 node = PathTree::kNone;
        ZtString text;
    };
    // Kept without the status's name (in `statusName`), and with the link's name below its root
    // rather than its path, which is the folder the root stands for joined with that name.
    struct KeptLink {
        ZtPtr<ContainedRoot> root;
        ZtString folder;
        KeptName name;
        KeptName statusName;
        ZtString target;
        ZtStat status;
        bool replace;
    };
    // The status without its name, which the disk never takes.
    struct KeptFolder {
        ZtPtr<ContainedRoot> root;
        ContainedRoot::Folder folder;
        ZtStat status;
    };
    // Where a path lies below the root: the handle of the folder that holds it and its own name,
    // read in place in the path's text (not NUL-terminated); an empty name for the root itself.
    struct Place {
        ContainedRoot::Folder folder = ContainedRoot::kRoot;
        const wchar_t* name = nullptr;
        u32 length = 0;
        ZtString own() const { return ZtString(name, length); }
    };

    KeptName keepName(const ZtString& text);
    ZtString keptText(const KeptName& name) const;
    // The text of `path` below the target folder, in place (`rest`, `length`: without the '/'
    // at its end), as relativeName takes it apart but without looking at its components; 104
    // for a path outside the folder.
    u32 relativeSpan(const ZtString& path, const wchar_t*& rest, u32& length) const;
    // The same for the first `pathLength` characters of `text`.
    u32 relativeSpan(const wchar_t* text, u32 pathLength, const wchar_t*& rest, u32& length) const;
    // Where `path` lies below `root` (see Place), by the cursor; 104 for a path relativeName
    // refuses.
    u32 place(ContainedRoot& root, const ZtString& path, Place& out);
    // The same for the text relativeSpan gave.
    u32 place(ContainedRoot& root, const wchar_t* rest, u32 length, Place& out);
    // `out` from `known`, when it holds for `path` in `root`: false for none, or one that no
    // longer does (the caller places the path by its text then).
    bool placeKnown(const ContainedRoot& root, const ZtString& path, const Known* known,
                    Place& out) const;
    // placeKnown, else place.
    u32 placeAny(ContainedRoot& root, const ZtString& path, const Known* known, Place& out);
    // Forgets the cursor (the handles it holds belong to the root it was made in).
    void resetCursor() noexcept;
    // What relativeName takes apart: `folder` joined with `name`.
    static ZtString joinedPath(const ZtString& folder, const ZtString& name);

    // The open target folder; made (when missing) unless in test mode, where a missing folder is
    // null.
    ContainedRoot* root(bool make);
    // `path` as a name below the root, or throws 104.
    ZtString nameOf(const ZtString& path) const;
    // Makes the folders above `name` that are missing (0777 less the umask).
    void makeParents(ContainedRoot& root, const wchar_t* name);
    // Where `path`'s name below the target folder lies in its text, read in place: its first
    // character (`start`) and its length without the '/' at its end; 104 as relativeName.
    u32 nameSpan(const ZtString& path, u32& start, u32& length) const;
    // A free name beside `name` for an entry that is to replace it.
    ZtString freeNameBeside(ContainedRoot& root, const ZtString& name);
    // Makes one kept link `name` to `target` (beside its name and over it, when it may replace);
    // the code.
    u32 makeLink(ContainedRoot& root, const ZtString& name, const ZtString& target, bool replace);
    static ZtStat diskStatus(const ZtStat& status, bool folder);
    // diskStatus less the umask.
    ZtStat maskedStatus(const ZtStat& status, bool folder) const;
    // Closes the file committed last.
    void releaseHeld() noexcept;

    ZtString folder_;
    bool testOnly_ = false;
    ZtPtr<ContainedRoot> root_;

    // The entry made last by create.
    Made made_ = Made::None;
    ZtPtr<ContainedRoot> madeRoot_;
    // Its path (shared with the stream that holds a small file's data: a deep tree's paths are
    // long), and where its name below the root begins in it.
    ZtPtr<ZtStringObject> madePath_;
    u32 madeNameAt_ = 0;
    const wchar_t* madeName() const noexcept { return madePath_->c_str() + madeNameAt_; }
    ZtString madeTemp_;             // its temporary name while it waits to replace its name
    bool madePlaceholder_ = false;  // its name is held by an empty file meanwhile
    UniqueFd madeFd_;               // the unnamed file, until committed or discarded
    bool madeReplacing_ = false;    // it replaces an entry that exists
    bool madeMayReplace_ = false;   // an entry that appears under its name meanwhile may go
    // A new small file: the empty file under its name and the data held for it.
    UniqueFd madeEmptyFd_;
    ZtPtr<PendingFileStream> madePending_;

    // The file committed last, open until its status is applied.
    UniqueFd heldFd_;
    ZtPtr<ZtStringObject> heldPath_;

    mode_t umask_ = 022;

    // The kept links' and folders' names, as a tree: a chain of folders one inside the other
    // takes the room of their own names, not of their whole paths.
    PathTree keptNames_;
    std::vector<KeptLink> links_;
    std::vector<KeptFolder> folders_;

    // The cursor: the folders of the last path placed, each as the length of its path's text
    // (below the target folder) and its handle in cursorRoot_.
    struct Level {
        u32 end;
        ContainedRoot::Folder folder;
    };
    const ContainedRoot* cursorRoot_ = nullptr;
    std::wstring cursorText_;
    std::vector<Level> cursor_;
    // Counts the times the folders' handles were forgotten (FolderRef::era).
    u64 era_ = 1;
};
