#include "archive/nested_create_archive.h"

#include "api/zt_archive_factory.h"
#include "fs/file_name.h"

namespace {

bool isTarType(u32 type) { return type >= ZT_ARCHIVE_TAR_V7 && type <= ZT_ARCHIVE_TAR_PAX; }

}  // namespace

ZtPtr<NestedCreateArchive> NestedCreateArchive::create(ZT_ARCHIVE_TYPE type, CreateArchive* outer,
                                                       CreateArchive* inner) {
    ZtPtr<NestedCreateArchive> pair(ztNew<NestedCreateArchive>(type, outer, inner));
    // The weak cell needs the pair's first reference, so the writers learn of it only now.
    if (outer) outer->setNest(pair.get());
    if (inner) inner->setNest(pair.get());
    return pair;
}

ZtString NestedCreateArchive::innerName(const wchar_t* archiveName, ZT_ARCHIVE_TYPE type) {
    ZtString name;
    if (archiveName && *archiveName) {
        const wchar_t* own = ztFileNameFindName(archiveName, ZT_ALL);
        if (*own) ztFileNameGetNameWithoutExtension(name, own, ZT_ALL, true);
    }
    if (name.isEmpty()) name = L"data";
    // "out.tar.gz" is already named for its tar: "out.tar", never "out.tar.tar".
    const wchar_t* tar = L".tar";
    u32 length = name.getLength();
    if (isTarType(type & 0xFF) &&
        !(length >= 4 && ZtString::compareIgnoreCase(name.c_str() + length - 4, tar) == 0)) {
        name.append(tar);
    }
    return name;
}

NestedCreateArchive::NestedCreateArchive(ZT_ARCHIVE_TYPE type, CreateArchive* outer,
                                         CreateArchive* inner)
    : type_(type), outer_(outer), inner_(inner) {}

// Members go in reverse order (inner, then outer), then the weak cell is cleared, so a writer
// that someone else still holds answers getNest with null from then on.
NestedCreateArchive::~NestedCreateArchive() = default;

CreateArchive* NestedCreateArchive::outer() const {
    if (!outer_) throw ZtException(ZT_E_NO_OBJECT);
    return outer_.get();
}

CreateArchive* NestedCreateArchive::inner() const {
    if (!inner_) throw ZtException(ZT_E_NO_OBJECT);
    return inner_.get();
}

// Interface queries never throw (ztGetInterface relies on it): without an inner writer, null.
ZtObject* NestedCreateArchive::getInterface(u32 id) {
    return inner_ ? inner_->getInterface(id) : nullptr;
}

ZtPtr<ZtIterator> NestedCreateArchive::itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                                    u32 excludeMask) {
    return inner()->itemIterator(kindMask, recurse, sort, excludeMask);
}
u32 NestedCreateArchive::itemCount(u32 kindMask, bool recurse) {
    return inner()->itemCount(kindMask, recurse);
}
ZtArchiveItem* NestedCreateArchive::getItem(u32 index, u32 kindMask) {
    return inner()->getItem(index, kindMask);
}
ZtArchiveItem* NestedCreateArchive::findItem(const wchar_t* path, u32 flags) {
    return inner()->findItem(path, flags);
}
u32 NestedCreateArchive::getArchiveFlags() { return inner()->getArchiveFlags(); }
void NestedCreateArchive::setArchiveFlags(u32 flags) { inner()->setArchiveFlags(flags); }
ZtArchiveOptions* NestedCreateArchive::getArchiveOptions() { return inner()->getArchiveOptions(); }
const wchar_t* NestedCreateArchive::getComment() { return outer()->getComment(); }
void NestedCreateArchive::setComment(const wchar_t* comment) { outer()->setComment(comment); }
u64 NestedCreateArchive::getCompressSize() { return inner()->getCompressSize(); }
ZtItemOptions* NestedCreateArchive::getItemOptions() { return inner()->getItemOptions(); }
u32 NestedCreateArchive::getSegmentCount() { return inner()->getSegmentCount(); }
ZtSession* NestedCreateArchive::getSession() { return inner()->getSession(); }
u64 NestedCreateArchive::getSize() { return inner()->getSize(); }
u32 NestedCreateArchive::getStat(ZtStat* stat) { return inner()->getStat(stat); }

ZtArchiveItem* NestedCreateArchive::addItemBegin(ZtArchiveContext* context, ZtStat& stat,
                                                 ZtArchiveFolder* folder,
                                                 ZtPtr<ZtStream>& dataStream,
                                                 ZtItemOptions* options) {
    return inner()->addItemBegin(context, stat, folder, dataStream, options);
}
void NestedCreateArchive::addItemEnd(ZtArchiveContext* context, bool success) {
    inner()->addItemEnd(context, success);
}
ZtArchiveItem* NestedCreateArchive::addItem(ZtArchiveContext* context, ZtStat& stat,
                                            ZtArchiveFolder* folder, ZtStream* data,
                                            ZtItemOptions* options) {
    return inner()->addItem(context, stat, folder, data, options);
}
ZtArchiveItem* NestedCreateArchive::addFolder(ZtArchiveContext* context, ZtStat& stat,
                                              ZtArchiveFolder* folder, ZtItemOptions* options) {
    return inner()->addFolder(context, stat, folder, options);
}
ZtArchiveItem* NestedCreateArchive::copyExistingItem(ZtArchiveContext* context,
                                                     ZtExtractArchive* source, ZtArchiveItem* item,
                                                     ZtArchiveFolder* folder, ZtStat* stat,
                                                     ZtItemOptions* options) {
    return inner()->addExistingItem(context, source, item, folder, stat, options);
}
void NestedCreateArchive::abort(ZtArchiveContext* context) {
    inner()->abort(context);
    // The outer item held the inner archive: it is taken back, so that the outer writer, which
    // goes with the pair, keeps nothing of it (the item's streams hold the outer writer, which
    // would otherwise outlive the pair).
    if (!outer_) return;
    try {
        outer_->addItemEnd(context, false);
    } catch (const ZtException&) {
    }
}
ZtArchiveItem* NestedCreateArchive::addItemBeginEx(ZtArchiveContext* context, ZtStat& stat,
                                                   ZtArchiveFolder* folder,
                                                   ZtPtr<ZtStream>& dataStream,
                                                   ZtItemOptions* options, u32 addFlags) {
    return inner()->addItemBeginEx(context, stat, folder, dataStream, options, addFlags);
}
ZtArchiveItem* NestedCreateArchive::addItemEx(ZtArchiveContext* context, ZtStat& stat,
                                              ZtArchiveFolder* folder, const wchar_t* sourcePath,
                                              ZtStream* data, ZtItemOptions* options,
                                              u32 addFlags) {
    return inner()->addItemEx(context, stat, folder, sourcePath, data, options, addFlags);
}

ZtPtr<ZtExtractArchive> NestedCreateArchive::save(ZtArchiveContext* context) {
    CreateArchive* in = inner();
    CreateArchive* out = outer();
    in->save(context);  // the tar reader over the outer item's stream is of no use
    out->addItemEnd(context, true);
    ZtPtr<ZtExtractArchive> reader = out->save(context);
    if (out->getArchiveFlags() & ZT_WRITER_NO_REOPEN) return nullptr;
    if (reader) {
        u32 type = reader->getArchiveType();
        // The OpenPGP reader reads the inner tar itself.
        if (type == ZT_ARCHIVE_OPENPGP || type == ZT_ARCHIVE_TAR_IN_OPENPGP) return reader;
    }
    // An output that only goes forward cannot be read back, whichever outer writer wrote it: its
    // save has closed it already.
    if (out->getArchiveFlags() & ZT_WRITER_STREAM_MODE) return nullptr;
    ZtSession* session = in->getSession();
    ZtPtr<ZtStream> stream = out->makeExtractStream(context, nullptr);
    if (!stream || !session) return nullptr;
    return openCompound(context, session, stream.get());
}

ZtPtr<ZtExtractArchive> NestedCreateArchive::openCompound(ZtArchiveContext* context,
                                                          ZtSession* session, ZtStream* stream) {
    // The factory takes the GZip or BZip2 layer off and loads the tar directory.
    return ztOpenArchiveStream(session, context, stream, type_, nullptr);
}
