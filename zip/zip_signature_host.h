// ZipSignatureHost: the face both ZIP archives, the reader and the writer, show their entries: the
// archive's signature state (ZipDS), which holds the certificate store the entries' signers are
// looked up in. An entry asks its archive for it without knowing whether that archive reads or
// writes.
#pragma once

#include "api/zt_item_collection.h"
#include "core/zt_ids.h"

class ZipDS;

class ZipSignatureHost {
public:
    // The archive's signature state; null before the archive was set up. No reference is added.
    virtual ZipDS* getSignatureState() const noexcept = 0;

protected:
    ~ZipSignatureHost() = default;
};

// The face of the ZIP archive `archive` answers for with its class id (the reader's, else the
// writer's): the archive itself, or the ZIP archive an archive that wraps one passes the question
// on to (the update archive over a ZIP source). Null for a null archive and any other. No
// reference is added.
inline ZipSignatureHost* ztZipSignatureHostOf(ZtArchiveRootFolder* archive) {
    if (!archive) return nullptr;
    for (u32 id : {ZT_CID_ZIP_EXTRACT_ARCHIVE, ZT_CID_ZIP_CREATE_ARCHIVE}) {
        if (auto* host = dynamic_cast<ZipSignatureHost*>(archive->getInterface(id))) return host;
    }
    return nullptr;
}
