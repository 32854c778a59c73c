/*
 * Finds an archive entry by two names, afresh on each use, so no reader or entry pointer is kept
 * between calls. getStream and processLink take the same path: engine context, openArchiveFile,
 * then findEntry. getStream throws when a step fails, while processLink also holds a lock and
 * returns a missing archive or entry as a code.
 */
#include "archive/data_link_moniker.h"

#include "api/zt_create_archive.h"
#include "engine/archive_context.h"
#include "engine/create_archive.h"

namespace {
constexpr u8 kMonikerRecordType = ZT_DATA_LINK_MONIKER;
constexpr u32 kLockRefused = 1;

ArchiveContext* engineContext(ZtArchiveContext* context) {
    ArchiveContext* engine = ztGetInterface<ArchiveContext>(context, ZT_CID_ARCHIVE_CONTEXT);
    if (!engine) throw ZtException(ZT_E_BAD_ARGUMENT);
    return engine;
}
}  // namespace

ZtPtr<DataLinkMoniker> DataLinkMoniker::create(const wchar_t* archiveName,
                                               const wchar_t* entryName) {
    if (!archiveName) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<DataLinkMoniker> link(ztNew<DataLinkMoniker>());
    link->archiveName_ = archiveName;
    // Null and empty become one case, which findEntry tests with isEmpty.
    link->entryName_ = entryName ? entryName : L"";
    return link;
}

ZtObject* DataLinkMoniker::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_DATA_LINK:
        case ZT_IID_DATA_LINK2:
        case ZT_CID_DATA_LINK_MONIKER:
        // The record face is a part of this object: callers dynamic_cast the answer.
        case ZT_IID_PERSIST_MEMORY: return static_cast<ZtDataLink2*>(this);
        default: return nullptr;
    }
}

// With an empty entry name the result ends in the separator, as in "a.zip@".
void DataLinkMoniker::getName(ZtString& out) {
    out = archiveName_;
    out.append(L'@');
    out.append(entryName_.c_str());
}

// The result is a bare pointer into the archive's tree, so the caller must hold the archive while
// using it.
ZtArchiveItem* DataLinkMoniker::findEntry(ZtExtractArchive* archive) {
    if (!entryName_.isEmpty()) return archive->findItem(entryName_.c_str(), ZT_QUERY_ALL);
    return archive->getItem(0, ZT_QUERY_ALL);
}

ZtPtr<ZtStream> DataLinkMoniker::getStream(ZtArchiveContext* context, u32 extractFlags) {
    ArchiveContext* engine = engineContext(context);
    ZtPtr<ZtExtractArchiveFile> archive =
        engine->openArchiveFile(archiveName_.c_str(), ZT_ARCHIVE_DETECT);
    if (!archive) throw ZtFileException(ZT_E_FILE_NOT_FOUND, archiveName_.c_str(), 0);
    ZtArchiveItem* entry = findEntry(archive.get());
    if (!entry) throw ZtException(ZT_E_LINK_NOT_FOUND, entryName_.c_str());
    return archive->extractStream(context, entry, extractFlags);
}

u32 DataLinkMoniker::processLink(ZtArchiveContext* context, ZtCreateArchive* writer, ZtStat& stat,
                                 ZtArchiveFolder* folder, ZtItemOptions* options,
                                 ZtArchiveItem** written) {
    // Unlike the file link, this one needs a place for the result. It is cleared first, so every
    // later failure leaves it null.
    if (!writer || !written) throw ZtException(ZT_E_BAD_ARGUMENT);
    *written = nullptr;
    ArchiveContext* engine = engineContext(context);
    ZtPtr<ZtExtractArchiveFile> archive =
        engine->openArchiveFile(archiveName_.c_str(), ZT_ARCHIVE_DETECT);
    if (!archive) return ZT_E_FILE_NOT_FOUND;
    // A refused lock returns before the guard below exists, so a lock that was not taken is not
    // released.
    if (!archive->lock(context, ZT_EXTRACT_LT_EXTRACT)) return kLockRefused;
    // Releases the lock on every way out, the early return and exceptions included. It is declared
    // after the archive pointer and so runs while that reference is still held. Errors from unlock
    // are swallowed because an exception leaving a destructor would end the process.
    struct Unlock {
        ZtExtractArchiveFile* archive;
        ZtArchiveContext* context;
        ~Unlock() {
            try {
                archive->unlock(context, ZT_EXTRACT_LT_EXTRACT);
            } catch (...) {
            }
        }
    } unlock{archive.get(), context};
    ZtArchiveItem* entry = findEntry(archive.get());
    if (!entry) return ZT_E_LINK_NOT_FOUND;
    // The entry's own status is read first and the caller's copied over it. In the opposite order
    // the stored values would overwrite what the caller asked for.
    ZtStat status(nullptr, 0xFFFF);
    entry->getStat(status, 0, nullptr);
    status.copy(stat);
    // Only the copy's errors become results; an exception from findEntry or getStat leaves as it
    // is, whatever its code.
    try {
        *written = writer->addExistingItem(context, archive.get(), entry, folder, &status, options);
        return 0;
    } catch (const ZtException& e) {
        if (ztIsStoppingError(e.code)) throw;
        return e.code;
    }
}

// For "a.zip" and "x.c" this is 1 + (2 + 10) + (2 + 6) = 21 bytes; an empty entry name still takes
// its 2 length bytes.
u32 DataLinkMoniker::sizeMax(u32) const {
    return 1 + ztPersistStringSize(archiveName_) + ztPersistStringSize(entryName_);
}

u32 DataLinkMoniker::save(void* out, u32 size, u32 form) const {
    ztPersistCheckSave(out, size, sizeMax(form));
    u8* p = static_cast<u8*>(out);
    u32 left = size;
    p = ztSaveBYTE(p, left, kMonikerRecordType);
    // load reads the names in this same order, and nothing in the record tells one from the other.
    p = ztSaveString(p, left, archiveName_);
    p = ztSaveString(p, left, entryName_);
    return size - left;
}

u32 DataLinkMoniker::load(const void* record, u32 size, u32) {
    ztPersistCheckLoad(record, size);
    const u8* p = static_cast<const u8*>(record);
    u32 left = size;
    u8 type = 0;
    p = ztLoadVerifyBYTE(p, left, type);
    if (type != kMonikerRecordType) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Both names are read before either is kept: a record cut after the first name leaves the
    // link as it was.
    ZtString archiveName, entryName;
    p = ztLoadVerifyString(p, left, archiveName);
    ztLoadVerifyString(p, left, entryName);
    archiveName_ = std::move(archiveName);
    entryName_ = std::move(entryName);
    return size - left;
}
