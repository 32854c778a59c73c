/*
 * Opens or writes a disk file that is known only by its path. Readers go through getStream; both
 * write calls end in processLinkEx, which hands path and flags to the writer's performAddFile.
 * Nothing here touches the disk before one of these calls, so create and load accept a path whose
 * file is missing.
 */
#include "archive/data_link_file.h"

#include "engine/create_archive.h"
#include "fs/file_stream.h"

namespace {
constexpr u8 kRecordType = ZT_DATA_LINK_FILE;
constexpr u32 kShareWrite = 0x40;  // link flag: the file may be open for writing meanwhile
}  // namespace

ZtPtr<DataLinkFile> DataLinkFile::create(const wchar_t* path, u32 flags) {
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<DataLinkFile> link(ztNew<DataLinkFile>());
    link->path_ = path;
    link->flags_ = flags;
    return link;
}

ZtObject* DataLinkFile::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_DATA_LINK:
        case ZT_CID_DATA_LINK_FILE:
        case ZT_CID_DATA_LINK_EX: return static_cast<DataLinkEx*>(this);
        // The record face is a part of this object: callers dynamic_cast the answer.
        case ZT_IID_PERSIST_MEMORY: return static_cast<DataLinkEx*>(this);
        default: return nullptr;
    }
}

ZtPtr<ZtStream> DataLinkFile::getStream(ZtArchiveContext*, u32) {
    // Share 1 lets others read only, 3 lets them write as well: flags 0x40 give 3, flags 0 give 1.
    const u32 share = (flags_ & kShareWrite) ? 3 : 1;
    return FileStream::create(path_.c_str(), ZT_ACCESS_READ, share, ZT_OPEN_EXISTING, nullptr,
                              nullptr, 0);
}

u32 DataLinkFile::processLink(ZtArchiveContext* context, ZtCreateArchive* writer, ZtStat& stat,
                              ZtArchiveFolder* folder, ZtItemOptions* options,
                              ZtArchiveItem** written) {
    if (!writer) throw ZtException(ZT_E_BAD_ARGUMENT);
    // performAddFile belongs to the engine's writer class, so the public writer is asked for that
    // class first.
    auto* base = ztGetInterface<CreateArchive>(writer, ZT_CID_CREATE_ARCHIVE);
    if (!base) throw ZtException(ZT_E_BAD_ARGUMENT);
    return processLinkEx(context, base, stat, folder, options, ZT_ITEM_ADDED, written);
}

u32 DataLinkFile::processLinkEx(ZtArchiveContext* context, CreateArchive* writer, ZtStat& stat,
                                ZtArchiveFolder* folder, ZtItemOptions* options, u32 addFlags,
                                ZtArchiveItem** written) {
    if (!writer) throw ZtException(ZT_E_BAD_ARGUMENT);
    // A stopping error goes on as an exception; any other ZtException becomes this call's result
    // code. The null check stays outside, so a missing writer throws.
    try {
        return writer->performAddFile(context, stat, folder, path_.c_str(), options, addFlags,
                                      flags_, written);
    } catch (const ZtException& e) {
        if (ztIsStoppingError(e.code)) throw;
        return e.code;
    }
}

// The path "a.c" takes 1 + 2 + 3 * 2 = 9 bytes.
u32 DataLinkFile::sizeMax(u32) const { return 1 + ztPersistStringSize(path_); }

u32 DataLinkFile::save(void* out, u32 size, u32 form) const {
    ztPersistCheckSave(out, size, sizeMax(form));
    u8* p = static_cast<u8*>(out);
    u32 left = size;
    p = ztSaveBYTE(p, left, kRecordType);
    p = ztSaveString(p, left, path_);
    return size - left;
}

u32 DataLinkFile::load(const void* record, u32 size, u32) {
    ztPersistCheckLoad(record, size);
    const u8* p = static_cast<const u8*>(record);
    u32 left = size;
    u8 type = 0;
    p = ztLoadVerifyBYTE(p, left, type);
    // A moniker record starts with 2 and is refused here.
    if (type != kRecordType) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Read into a local first: a record that fails half-way changes nothing.
    ZtString path;
    ztLoadVerifyString(p, left, path);
    path_ = std::move(path);
    // The record carries no flags, so a link that had 0x40 opens with share 1 after a load.
    flags_ = 0;
    return size - left;
}
