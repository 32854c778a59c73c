/*
 * Puts a disk-extraction interface in front of one archive reader. Calls that browse, query, lock
 * or stream go through reader(), the one place that checks the reference, and return the reader's
 * own result, so items, flags and lock counts stay with the wrapped object. The calls that extract
 * to disk build a local ExtractFile or ExtractFileSet over the same reader and return its result.
 * Nothing is caught here, so an exception from the reader or an extraction reaches the caller.
 */
#include "engine/extract_archive_file.h"

#include "engine/extract_file.h"
#include "engine/extract_file_set.h"

// The null test is made here and not in the public constructor: an object built directly around
// null fails only at its first forwarded call, in reader().
ZtPtr<ExtractArchiveFile> ExtractArchiveFile::create(ZtExtractArchive* archive) {
    if (!archive) throw ZtException(ZT_E_BAD_ARGUMENT);
    return ZtPtr<ExtractArchiveFile>(new ExtractArchiveFile(archive));
}

ZtObject* ExtractArchiveFile::getInterface(u32 id) {
    // Just the two ids of the disk front end stop here. A caller that asks for the plain reader
    // interface leaves the wrapper, and the object it gets has no extractFile.
    if (id == ZT_IID_EXTRACT_ARCHIVE_FILE || id == ZT_CID_EXTRACT_ARCHIVE_FILE)
        return static_cast<ZtExtractArchiveFile*>(this);
    return reader().getInterface(id);
}

ZtExtractArchive& ExtractArchiveFile::reader() {
    if (!archive_) throw ZtException(ZT_E_NO_OBJECT);
    return *archive_;
}

ZtPtr<ZtIterator> ExtractArchiveFile::itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                                   u32 excludeMask) {
    return reader().itemIterator(kindMask, recurse, sort, excludeMask);
}

u32 ExtractArchiveFile::itemCount(u32 kindMask, bool recurse) {
    return reader().itemCount(kindMask, recurse);
}

ZtArchiveItem* ExtractArchiveFile::getItem(u32 index, u32 kindMask) {
    return reader().getItem(index, kindMask);
}

ZtArchiveItem* ExtractArchiveFile::findItem(const wchar_t* path, u32 flags) {
    return reader().findItem(path, flags);
}

u32 ExtractArchiveFile::getArchiveFlags() { return reader().getArchiveFlags(); }

// The flags land in the wrapped reader, so a change made here is seen by whoever else uses that
// reader.
void ExtractArchiveFile::setArchiveFlags(u32 flags) { reader().setArchiveFlags(flags); }

ZtArchiveOptions* ExtractArchiveFile::getArchiveOptions() { return reader().getArchiveOptions(); }

ZT_ARCHIVE_TYPE ExtractArchiveFile::getArchiveType() { return reader().getArchiveType(); }

const wchar_t* ExtractArchiveFile::getComment() { return reader().getComment(); }

u64 ExtractArchiveFile::getCompressSize() { return reader().getCompressSize(); }

ZtItemOptions* ExtractArchiveFile::getItemOptions() { return reader().getItemOptions(); }

u32 ExtractArchiveFile::getSegmentCount() { return reader().getSegmentCount(); }

ZtSession* ExtractArchiveFile::getSession() { return reader().getSession(); }

u64 ExtractArchiveFile::getSize() { return reader().getSize(); }

u32 ExtractArchiveFile::getStat(ZtStat* stat) { return reader().getStat(stat); }

ZtPtr<ZtStream> ExtractArchiveFile::extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                                  u32 extractFlags) {
    return reader().extractStream(context, item, extractFlags);
}

u64 ExtractArchiveFile::extractToStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                        ZtStream* target, u32 extractFlags) {
    return reader().extractToStream(context, item, target, extractFlags);
}

u64 ExtractArchiveFile::extractVerify(ZtArchiveContext* context, ZtArchiveItem* item,
                                      ZtStream* source, ZtStream* target) {
    return reader().extractVerify(context, item, source, target);
}

// The call is virtual in the reader, so a format that replaces the generic walk with a one-pass
// one is reached through the wrapper as well.
u32 ExtractArchiveFile::extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                                       u32 extractFlags) {
    return reader().extractArchive(context, callback, user, extractFlags);
}

ZtPtr<ZtStream> ExtractArchiveFile::getSfxStream() { return reader().getSfxStream(); }

// The wrapper keeps no count of its own: a lock taken here and one taken directly on the reader go
// to the same place, and either can be undone through the other.
bool ExtractArchiveFile::lock(ZtArchiveContext* context, ZT_EXTRACT_LT type) {
    return reader().lock(context, type);
}

bool ExtractArchiveFile::unlock(ZtArchiveContext* context, ZT_EXTRACT_LT type) {
    return reader().unlock(context, type);
}

u32 ExtractArchiveFile::queryLockCount(ZT_EXTRACT_LT type) { return reader().queryLockCount(type); }

u32 ExtractArchiveFile::extractFile(ZtArchiveContext* context, ZtArchiveItem* item,
                                    const wchar_t* target, ZtArchiveFolder* base,
                                    ZtItemOptions* itemOptions, ZtItemFilter* filter, u32 flags) {
    // Tested before reader() is called, so a null item gives ZT_E_BAD_ARGUMENT whether or not
    // there is a reader.
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The extraction gets the wrapped reader, not this wrapper. It is a local object, so its state
    // ends with the call, on a throw too.
    ExtractFile extraction(context, &reader(), itemOptions);
    return extraction.extractItem(item, target, base, filter, flags);
}

u32 ExtractArchiveFile::extractFilePattern(ZtArchiveContext* context, const wchar_t* pattern,
                                           const wchar_t* target, ZtArchiveFolder* base,
                                           ZtItemOptions* itemOptions, ZtItemFilter* filter,
                                           u32 flags) {
    // reader() is evaluated before the extraction object exists, so a missing reader throws before
    // any work on the pattern starts.
    ExtractFileSet extraction(context, &reader(), itemOptions);
    return extraction.extractPattern(pattern, target, base, filter, flags);
}

u32 ExtractArchiveFile::extractFileSet(ZtArchiveContext* context, ZtArchiveItemSet* set,
                                       const wchar_t* target, ZtArchiveFolder* base,
                                       ZtItemOptions* itemOptions, ZtItemFilter* filter, u32 flags,
                                       u32 includeMask, u32 excludeMask, u32 depth) {
    ExtractFileSet extraction(context, &reader(), itemOptions);
    return extraction.extractItemSet(set, target, base, filter, flags, includeMask, excludeMask,
                                     depth);
}
