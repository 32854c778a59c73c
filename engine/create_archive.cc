/*
 * Carries an archive being written from its set-up to its finished file: it ties an output stream
 * to a tree of entries and to option objects, and feeds files from disk or items of other archives
 * into that tree. initialize comes first, because the tree, the options and the output are set
 * there and the methods that use the tree throw without it. A file on disk is opened by
 * performAddFile and goes to addItemEx as a stream; an item of another archive is read through a
 * checking wrapper, with links settled by copyData. At the end makeExtractStream closes the output
 * and opens it again for reading, or deleteArchive closes and removes it.
 */
#include "engine/create_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "api/zt_alt_stream.h"
#include "engine/archive_options.h"
#include "engine/checked_copy_source.h"
#include "engine/copy_link.h"
#include "engine/item_options.h"
#include "fs/file_stream.h"
#include "streams/eol_translation_stream.h"

namespace {

// What performAddFile reads of a file whose status says it is empty, to tell an empty file from
// one that only claims to be (files of /proc and /sys).
constexpr u32 kEmptyProbe = 128;
// How many leading bytes end-of-line translation inspects when the content type is "decide".
constexpr u32 kTextDetectionLimit = 0x8000;

// The Unix mode is the upper half of the attributes: 0x81A40000 gives 0x81A4, and its type bits
// 0x8000 are S_IFREG. Attributes without a Unix mode give 0, which matches no kind, so
// performAddFile opens such a file plainly, without the hard link lookup or the probe for empty
// files.
u32 kindOf(const ZtStat& stat) { return (stat.getAttributes() >> 16) & S_IFMT; }

// The descriptor-stream flags for reading a special file: FIFOs with read-ahead, sockets shut down
// on close, block devices in whole blocks, character devices plainly.
u16 descriptorKind(u32 kind) {
    switch (kind) {
        case S_IFIFO: return ZT_DESCRIPTOR_SELECT | ZT_DESCRIPTOR_READ_AHEAD;
        case S_IFSOCK: return ZT_DESCRIPTOR_SELECT | ZT_DESCRIPTOR_SOCKET;
        case S_IFBLK: return ZT_DESCRIPTOR_BLOCK;
        default: return ZT_DESCRIPTOR_SELECT;
    }
}

bool isSpecialKind(u32 kind) {
    return kind == S_IFIFO || kind == S_IFCHR || kind == S_IFBLK || kind == S_IFSOCK;
}

// The kind of file at `path` (links followed), 0 when it cannot be read.
u32 fileKind(const wchar_t* path) {
    if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
    ZtStat stat;
    // No file type has the value 0, so callers can tell an unreadable path from every real kind:
    // deleteArchive reports it as 5, makeExtractStream takes it as not regular.
    if (!g_pFileSystem->getFileStat(stat, path, nullptr)) return 0;
    return kindOf(stat);
}

// The FileStream behind a stream answer, or null.
FileStream* asFileStream(ZtStream* stream) {
    ZtObject* answer = stream ? stream->getInterface(ZT_CID_FILE_STREAM) : nullptr;
    // Neither cast is checked at run time; this relies on ZT_CID_FILE_STREAM being answered only
    // by a FileStream.
    return answer ? static_cast<FileStream*>(static_cast<ZtStream*>(answer)) : nullptr;
}

}  // namespace

// Any code not listed gives false, so a new code that should stop the work has to be added here.
bool ztIsStoppingError(u32 code) noexcept {
    switch (code) {
        case ZT_E_CANCEL:
        case ZT_E_SHORT_WRITE:
        case ZT_E_DISK_FULL:
        case ZT_E_QUOTA:
        case 318:  // file too large for the file system
        case ZT_E_DESCRIPTOR_TIMEOUT:
        case ZT_E_ZIP_HASH_MISMATCH: return true;
        default: return false;
    }
}

// A usage mask of 0 marks the archive's status as not given, which makeExtractStream tests. The
// link maps live as long as the writer, so a hard link is recognised across separate
// performAddFile calls.
CreateArchive::CreateArchive() : linkMaps_(LinkMapMap::create()) { archiveStat_.setUsageMask(0); }

CreateArchive::~CreateArchive() = default;

// What the writer does not answer itself is passed to its option objects, the session, the tree
// and at last the output stream, so an unknown id can return an interface of the output. Before
// initialize, and for the output after deleteArchive, these answers are null.
ZtObject* CreateArchive::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_ARCHIVE_FOLDER:
        case ZT_IID_ARCHIVE_ROOT_FOLDER:
        case ZT_IID_CREATE_ARCHIVE:
        case ZT_CID_CREATE_ARCHIVE: return static_cast<ZtCreateArchive*>(this);
        case ZT_IID_ARCHIVE_OPTIONS: return archiveOptions_.get();
        case ZT_IID_ITEM_OPTIONS: return itemOptions_.get();
        case ZT_IID_SESSION: return session_.get();
        case ZT_CID_ARCHIVE_FOLDER:
        case ZT_CID_ARCHIVE_ROOT_FOLDER: return root_ ? root_->getInterface(id) : nullptr;
        default: return output_ ? output_->getInterface(id) : nullptr;
    }
}

ArchiveRootFolder* CreateArchive::root() const {
    // Throwing here lets the methods that forward to the tree go without a null check of their
    // own.
    if (!root_) throw ZtException(ZT_E_NO_OBJECT);
    return root_.get();
}

ZtPtr<ZtIterator> CreateArchive::itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                              u32 excludeMask) {
    return root()->itemIterator(kindMask, recurse, sort, excludeMask);
}

u32 CreateArchive::itemCount(u32 kindMask, bool recurse) {
    return root()->itemCount(kindMask, recurse);
}

ZtArchiveItem* CreateArchive::getItem(u32 index, u32 kindMask) {
    return root()->getItem(index, kindMask);
}

ZtArchiveItem* CreateArchive::findItem(const wchar_t* path, u32 flags) {
    return root()->findItem(path, flags);
}

const wchar_t* CreateArchive::getComment() { return root()->getComment(); }

void CreateArchive::setComment(const wchar_t* comment) { root()->setComment(comment); }

u32 CreateArchive::getSegmentCount() { return root()->getSegmentCount(); }

// Takes over two bits of `flags` and ignores the rest. The no-reopen bit can change at any time,
// the case bit 0x01 only while the tree is empty: with one entry present, a call with flags 0
// clears no-reopen and leaves the case rule as it was.
void CreateArchive::setArchiveFlags(u32 flags) {
    archiveFlags_ = (archiveFlags_ & ~ZT_WRITER_NO_REOPEN) | (flags & ZT_WRITER_NO_REOPEN);
    ArchiveRootFolder* tree = root();
    // The case rule decides where names go in the tree; it cannot change under entries already
    // placed by the old rule.
    if (tree->itemCount(ZT_QUERY_ALL, false) != 0) return;
    // The case rule is held twice, in the writer's flags and in the root folder's, and both have
    // to change together.
    archiveFlags_ = (archiveFlags_ & ~0x01u) | (flags & 0x01u);
    u8 folderFlags = tree->getFolderFlags() & ~ZT_FOLDER_CASE_SENSITIVE;
    if (flags & 0x01) folderFlags |= ZT_FOLDER_CASE_SENSITIVE;
    tree->setFolderFlags(folderFlags);
}

ZtArchiveOptions* CreateArchive::getArchiveOptions() { return archiveOptions_.get(); }

ZtItemOptions* CreateArchive::getItemOptions() { return itemOptions_.get(); }

u64 CreateArchive::getCompressSize() {
    u64 sum = 0;
    if (ZtPtr<ZtIterator> it = root()->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0)) {
        while (ZtArchiveItem* item = it->next()) sum += item->getCompressSize();
    }
    // Entries of 100, 0 and 50 bytes give 150 and the output is not asked. Only a sum of 0, which
    // an empty tree gives too, falls back to the size of the whole output stream, and only where
    // the flag allows it.
    if (sum == 0 && (archiveFlags_ & ZT_WRITER_SIZE_FROM_STREAM) && output_) {
        ZtStat stat;
        output_->getStat(&stat);
        sum = stat.getSize();
    }
    return sum;
}

u64 CreateArchive::getSize() {
    u64 sum = 0;
    if (ZtPtr<ZtIterator> it = root()->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0)) {
        while (ZtArchiveItem* item = it->next()) sum += item->getSize();
    }
    return sum;
}

u32 CreateArchive::getStat(ZtStat* stat) {
    if (output_) return output_->getStat(stat);
    // Without an output no field is valid, which the mask of 0 tells the caller, and no capability
    // is reported.
    if (stat) stat->setUsageMask(0);
    return 0;
}

ZtArchiveItem* CreateArchive::addItemBegin(ZtArchiveContext* context, ZtStat& stat,
                                           ZtArchiveFolder* folder, ZtPtr<ZtStream>& dataStream,
                                           ZtItemOptions* options) {
    return addItemBeginEx(context, stat, folder, dataStream, options, ZT_ADD_RENAME);
}

ZtArchiveItem* CreateArchive::addItem(ZtArchiveContext* context, ZtStat& stat,
                                      ZtArchiveFolder* folder, ZtStream* data,
                                      ZtItemOptions* options) {
    return addItemEx(context, stat, folder, nullptr, data, options, ZT_ADD_RENAME);
}

ZtArchiveItem* CreateArchive::addExistingItem(ZtArchiveContext* context, ZtExtractArchive* source,
                                              ZtArchiveItem* item, ZtArchiveFolder* folder,
                                              ZtStat* stat, ZtItemOptions* options) {
    // From here on the copy must use `checked` and not `source`, or the item's data would skip the
    // checks made at its end. The local pointer keeps the wrapper alive until the copy returns.
    ZtPtr<ZtExtractArchive> checked = CheckedCopySource::wrap(source);
    return copyExistingItem(context, checked.get(), item, folder, stat, options);
}

void CreateArchive::copyStatus(ZtArchiveItem* item, ZtArchiveFolder* folder, const ZtStat* given,
                               ZtStat& out) {
    // A given status replaces the item's own entirely, and the item may then be null.
    if (given) {
        out = *given;
        return;
    }
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The mask is set before the call as the request for all fields. Without a target folder the
    // full name is asked for, since no folder says where the entry belongs.
    out.setUsageMask(0xFFFF);
    item->getStat(out, folder ? 0 : ZT_STAT_FULL_NAME, nullptr);
}

// Settles what is written for a copied item: a link the writer keeps gets its status changed and a
// null stream, anything else its decoded data. With only symbolic links kept, a hard link to a
// file returns that file's data and one to a symbolic link becomes that symbolic link; with
// keptLinks 0 the first still returns data and the second throws ZT_E_CANNOT_SAVE.
ZtPtr<ZtStream> CreateArchive::copyData(ZtArchiveContext* context, ZtExtractArchive* source,
                                        ZtArchiveItem* item, ZtStat& status, u32 keptLinks) {
    if (!source || !item) throw ZtException(ZT_E_BAD_ARGUMENT);
    CopyLink link;
    link.read(context, source, item);
    switch (link.kind()) {
        case ZT_LINK_SYMBOLIC:
            if (!(keptLinks & kKeepsSymbolicLinks)) throw ZtException(ZT_E_CANNOT_SAVE);
            link.describe(status);
            return nullptr;
        case ZT_LINK_HARD:
            if (keptLinks & kKeepsHardLinks) {
                link.describe(status);
                return nullptr;
            }
            // This test has to come first: linkedData throws for a hard link that ends at a
            // symbolic link, and describeLinked throws for one that does not.
            if (link.linkedTarget().isEmpty()) return link.linkedData(context, source, status);
            if (!(keptLinks & kKeepsSymbolicLinks)) throw ZtException(ZT_E_CANNOT_SAVE);
            link.describeLinked(status);
            return nullptr;
        // 0x4 is the same request for decoded data that CopyLink makes.
        default: return source->extractStream(context, item, 0x4);
    }
}

// Does the full link reading of copyData, so it can open and read the item's data where a symbolic
// link keeps its target there, and throws whatever that reading throws.
bool CreateArchive::isCopiedLink(ZtArchiveContext* context, ZtExtractArchive* source,
                                 ZtArchiveItem* item) {
    if (!source || !item) throw ZtException(ZT_E_BAD_ARGUMENT);
    CopyLink link;
    link.read(context, source, item);
    return link.kind() != ZT_LINK_NONE;
}

void CreateArchive::initialize(ZtSession* session, ZtArchiveContext* context, ZtStream* output,
                               ZtArchiveOptions* options, u32 flags) {
    (void)context;
    if (!session || !output) throw ZtException(ZT_E_BAD_ARGUMENT);
    session_ = session;
    output_ = output;
    // Names compare by code point whatever the caller's flags say, as in every reader: files whose
    // names differ only in case are two entries. setArchiveFlags may change the rule before the
    // first entry.
    archiveFlags_ = flags | ZT_ARCHIVE_CASE_SENSITIVE;
    if (options) {
        // Only options that are an ArchiveOptions object are accepted; another implementation of
        // the interface is refused as a bad argument.
        ArchiveOptions* own = ztGetInterface<ArchiveOptions>(options, ZT_CID_ARCHIVE_OPTIONS);
        if (!own) throw ZtException(ZT_E_BAD_ARGUMENT);
        archiveOptions_ = options;
    } else {
        archiveOptions_ = ArchiveOptions::create(getArchiveType());
    }
    itemOptions_ = ItemOptions::create(getArchiveType());
    root_ = ArchiveRootFolder::create();
    root_->assign(this);
    // Stream mode is set when the options ask for it or when the output has no random access, as
    // with a pipe. It reads archiveOptions_, so it has to follow the choice of options above.
    if ((archiveOptions_->getFlags() & ZT_AOPT_STREAM) ||
        !(output_->getStat(nullptr) & ZT_CAP_RANDOM)) {
        archiveFlags_ |= ZT_WRITER_STREAM_MODE;
    }
}

// The status is only kept here; makeExtractStream applies it to the finished file. One with a
// usage mask of 0 counts as none.
void CreateArchive::setStat(const ZtStat& stat) {
    archiveStat_ = stat;
    archiveStat_.setUsageMask(stat.getUsageMask());
}

// ---- Adding one file from disk ------------------------------------------------------------------

u32 CreateArchive::performAddFile(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                                  const wchar_t* path, ZtItemOptions* options, u32 addFlags,
                                  u32 fileFlags, ZtArchiveItem** item) {
    // A file that cannot be opened is reported by the returned code with `*item` null, so nothing
    // was added; errors while adding it are thrown.
    ZtArchiveItem* made = nullptr;
    if (item) *item = nullptr;
    const u16 optionFlags = options ? options->getOptionFlags() : 0;
    const u32 kind = kindOf(stat);

    // Links that are not followed and special files without their data are stored by status.
    if ((kind == S_IFLNK && !(optionFlags & ZT_IOPT_FOLLOW_LINKS)) ||
        (isSpecialKind(kind) && !(optionFlags & ZT_IOPT_SPECIAL_DATA))) {
        made = addItemEx(context, stat, folder, path, nullptr, options, addFlags);
        if (item) *item = made;
        return 0;
    }

    ZtPtr<ZtStream> stream;
    bool remember = false;
    u64 device = 0;
    u64 serial = 0;
    if (isSpecialKind(kind)) {
        if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
        FILE* handle = nullptr;
        u32 code =
            g_pFileSystem->openFile(&handle, path, ZT_ACCESS_READ, 1, ZT_OPEN_EXISTING, 0, &stat);
        if (code != 0) return code;
        // The descriptor stream owns a descriptor of its own; the handle goes at once.
        int fd = ::dup(::fileno(handle));
        std::fclose(handle);
        if (fd < 0) return FileSystem::lookupError(static_cast<u32>(errno));
        stream = ztCreateFileStreamFromDescriptor(fd, descriptorKind(kind), 512, 5, "r");
        // The data is stored as a regular file, readable and writable by everyone.
        u32 mask = options ? options->getAttributeMask() : 0xFFFFFFFFu;
        u32 add = options ? options->getAttributeAdd() : 0;
        // The lower 16 bits stay and the Unix mode is replaced by 0100666: a FIFO's 0x11A40020
        // becomes 0x81B60020. The options' mask then removes bits and their additions come last,
        // so an added bit survives the mask.
        stat.setAttributes(add | (mask & ((stat.getAttributes() & 0xFFFF) | 0x81B60000u)));
    } else {
        u32 code = 0;
        stream = FileStream::create(path, ZT_ACCESS_READ, 1, ZT_OPEN_EXISTING, &code, nullptr, 0);
        if (!stream) return code;
        // The lookup needs the opened file, as link count, device and serial come from its stream.
        // When it succeeds the entry is complete: no data is stored and no alternate streams are
        // added.
        if (kind == S_IFREG && (optionFlags & ZT_IOPT_HARD_LINKS) &&
            addKnownHardLink(context, stat, folder, stream.get(), options, &made, remember, device,
                             serial)) {
            if (item) *item = made;
            return 0;
        }
        // If the probe reads nothing, the entry is added without a stream. If it reads, say, 40
        // bytes, the stream goes back to its start so those bytes are not lost, while `stat` still
        // says size 0.
        if (kind == S_IFREG && stat.getSize() == 0) {
            u8 probe[kEmptyProbe];
            if (ztStreamReadFully(stream.get(), probe, sizeof probe) == 0) {
                stream.reset();
            } else {
                stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
            }
        }
    }

    made = addItemEx(context, stat, folder, path, stream.get(), options, addFlags);
    if (item) *item = made;
    stream.reset();
    // Remembered only after the entry exists, because adding may have given it another name than
    // the one asked for, and later links must name the entry as it is.
    if (remember && made) rememberHardLink(made, device, serial);
    if ((fileFlags & ZT_ADD_FILE_ALT_STREAMS) && made) {
        ztAltStreamAddFile(context, this, made, path, options, nullptr, nullptr);
    }
    return 0;
}

// Returns true when the file was stored as a link to an entry added before. Take `a` and `b`, two
// names of one file with link count 2: for `a` nothing is found, `remember` is set and the caller
// stores its data and name; for `b` the name `a` is found and an entry of size 0 linking to it is
// made.
bool CreateArchive::addKnownHardLink(ZtArchiveContext* context, ZtStat& stat,
                                     ZtArchiveFolder* folder, ZtStream* stream,
                                     ZtItemOptions* options, ZtArchiveItem** item, bool& remember,
                                     u64& device, u64& serial) {
    ZtExtraStat* extra = ztGetInterface<ZtExtraStat>(stream, ZT_IID_EXTRA_STAT);
    if (!extra) return false;
    ZtExtraStat::Info info;
    extra->getExtraStat(nullptr, &info);
    // A file with a single name can have no second one to link, so it is never looked up or
    // remembered.
    if (info.linkCount < 2) return false;
    if (!linkMaps_) throw ZtException(ZT_E_NO_OBJECT);
    device = static_cast<u64>(info.device);
    serial = info.serial;
    // Serials are unique only within one device, hence a map per device.
    LinkNodeMap* nodes = linkMaps_->find(device);
    ZtStringObject* first = nodes ? nodes->find(serial) : nullptr;
    if (!first) {
        remember = true;
        return false;
    }
    if (first->isEmpty()) throw ZtException(ZT_E_NO_OBJECT);
    // The caller's `stat` itself is changed. The size is 0 because the data is stored with the
    // first entry.
    stat.setLinkName(first->c_str());
    stat.setSize(0);
    *item = addItemEx(context, stat, folder, nullptr, nullptr, options, ZT_ADD_RENAME);
    return true;
}

void CreateArchive::rememberHardLink(ZtArchiveItem* item, u64 device, u64 serial) {
    if (!linkMaps_) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ZtStringObject> name = ZtStringObject::create();
    item->getFullName(*name, nullptr, true);
    LinkNodeMap* nodes = linkMaps_->find(device);
    if (!nodes) {
        ZtPtr<LinkNodeMap> fresh = LinkNodeMap::create();
        linkMaps_->insert(device, fresh.get());
        // `nodes` is used after `fresh` is gone and relies on the reference linkMaps_ holds.
        nodes = fresh.get();
    }
    nodes->insert(serial, name.get());
}

// ---- Finishing
// ------------------------------------------------------------------------------------

ZtPtr<ZtStream> CreateArchive::makeExtractStream(ZtArchiveContext* context, const ZtStat* stat) {
    (void)context;
    if (!output_) return nullptr;
    output_->flush();
    FileStream* file = asFileStream(output_.get());
    if (!file) {
        output_->close();
        return nullptr;
    }
    // The path is taken while the output is still open, for use once it is closed.
    ZtString path = file->getPath();
    // The output stays (closed): a nested writer asks again for the stream of its container.
    output_->close();
    // A FIFO, device or socket cannot be read back.
    if (path.isEmpty() || fileKind(path.c_str()) != S_IFREG) return nullptr;
    // A status passed in with any field set wins over the one from setStat; with neither, the
    // file's status is left alone. It is applied after closing, since later writes would change
    // the file's times again, and also when the file is not to be reopened.
    const ZtStat* record = nullptr;
    if (stat && stat->getUsageMask() != 0) {
        record = stat;
    } else if (archiveStat_.getUsageMask() != 0) {
        record = &archiveStat_;
    }
    if (record) {
        if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
        g_pFileSystem->setFileStat(path.c_str(), *record, 1);
    }
    if (archiveFlags_ & ZT_WRITER_NO_REOPEN) return nullptr;
    u32 share = (archiveOptions_ && (archiveOptions_->getFlags() & ZT_AOPT_NO_SHARING)) ? 0 : 1;
    return FileStream::create(path.c_str(), ZT_ACCESS_READ, share, ZT_OPEN_EXISTING, nullptr,
                              nullptr, 0);
}

// Returns 0 when the file was removed or there was none to remove, and 5 when it could not be read
// or deleted.
u32 CreateArchive::deleteArchive() {
    if (!output_) return 0;
    FileStream* file = asFileStream(output_.get());
    if (!file) return 0;
    ZtString path = file->getPath();
    try {
        // Data still buffered for a full disk cannot be written; the handle closes anyway.
        output_->close();
    } catch (const ZtException&) {
    }
    // Dropping the output makes a second call return 0 and makeExtractStream return null.
    output_.reset();
    if (path.isEmpty()) return 0;
    u32 kind = fileKind(path.c_str());
    if (kind == 0) return 5;
    // An archive written into a FIFO, a device or a socket leaves nothing to remove; the entry
    // itself belongs to someone else.
    if (kind != S_IFREG) return 0;
    try {
        // fileKind has already thrown if there is no file system object, so it is used here
        // without a test.
        return g_pFileSystem->deleteFile(path.c_str()) ? 0 : 5;
    } catch (const ZtException&) {
        return 5;
    }
}

ZT_EOL CreateArchive::getTranslateMode(ZtItemOptions* options) {
    // Options passed in replace the writer's own as a whole; the two are not merged.
    ZtItemOptions* chosen = options ? options : itemOptions_.get();
    if (!chosen || chosen->getContentType() == ZT_CONTENT_BINARY) return ZT_EOL_NONE;
    return chosen->getEOLMode();
}

ZtPtr<ZtStream> CreateArchive::getTranslateStream(ZtArchiveContext* context, ZtStream* stream,
                                                  ZtItemOptions* options) {
    (void)context;
    ZtItemOptions* chosen = options ? options : itemOptions_.get();
    // Follows the same rule as getTranslateMode: binary content is never translated, whatever the
    // end-of-line mode says. Only undecided content gets the 32768-byte detection limit; a
    // declared type passes 0.
    if (chosen && chosen->getEOLMode() != ZT_EOL_NONE &&
        chosen->getContentType() != ZT_CONTENT_BINARY) {
        u32 limit = chosen->getContentType() == ZT_CONTENT_AUTO ? kTextDetectionLimit : 0;
        return EOLTranslationStream::create(stream, chosen->getEOLMode(), limit);
    }
    // With nothing to translate the caller gets its own stream back, so it can read from the
    // result either way.
    return ZtPtr<ZtStream>(stream);
}
