// The record functions of data links (api/zt_data_link.h).
#include "api/zt_data_link.h"
#include "archive/data_link_file.h"
#include "archive/data_link_moniker.h"

ZtPtr<ZtDataLink> ztCreateDataLinkFile(const wchar_t* path) {
    return ZtPtr<ZtDataLink>(DataLinkFile::create(path, 0));
}

ZtPtr<ZtDataLink> ztCreateDataLinkMoniker(const wchar_t* archiveName, const wchar_t* entryName) {
    return ZtPtr<ZtDataLink>(DataLinkMoniker::create(archiveName, entryName));
}

namespace {
ZtPersistMemory* recordFace(ZtDataLink* link) {
    ZtObject* face = link->getInterface(ZT_IID_PERSIST_MEMORY);
    return face ? dynamic_cast<ZtPersistMemory*>(face) : nullptr;
}
}  // namespace

u32 ztSaveDataLink(ZtDataLink* link, void* out, u32 size) {
    if (!link) throw ZtException(ZT_E_NO_OBJECT);
    ZtPersistMemory* record = recordFace(link);
    if (!record) return 0;
    if (!out) return record->sizeMax(0);
    return record->save(out, size, 0);
}

u32 ztLoadDataLink(ZtPtr<ZtDataLink>& link, const void* record, u32 size) {
    // Whatever the record holds, the caller's old link is gone: a failed load leaves no link.
    link.reset();
    if (!record || size == 0) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ZtDataLink> made;
    ZtPersistMemory* face = nullptr;
    switch (static_cast<const u8*>(record)[0]) {
        case ZT_DATA_LINK_MONIKER: {
            ZtPtr<DataLinkMoniker> moniker = DataLinkMoniker::create(L"", nullptr);
            face = moniker.get();
            made = moniker;
            break;
        }
        case ZT_DATA_LINK_FILE: {
            ZtPtr<DataLinkFile> file = DataLinkFile::create(L"", 0);
            face = file.get();
            made = file;
            break;
        }
        default: throw ZtException(ZT_E_NOT_SUPPORTED);
    }
    // The caller's pointer gets the link only once the whole record has loaded.
    u32 used = face->load(record, size, 0);
    link = std::move(made);
    return used;
}
