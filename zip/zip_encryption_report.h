// How the ZIP writer and reader tell the listeners how an item (or the archive's directory) is
// encrypted: an EncryptionInformation lent to them under phase 51, only when the context's flags
// ask for security reports (0x2).
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_certificate_store.h"
#include "api/zt_item_collection.h"

class ZipArchiveItem;

// With an item and method 0 the method, key bits and flags are read from the item; nothing is
// reported while the method is 0. `root` names the archive (the writer or the reader).
void reportEncryptionInformation(ZtArchiveContext* context, ZtArchiveRootFolder* root,
                                 ZipArchiveItem* item, ZtCertificateStore* recipients, u32 method,
                                 u32 flags, u32 bits);
