/*
 * Settles the encryption values from the arguments or the item, then passes them on in a report
 * object that this code holds only for the call.
 */
#include "zip/zip_encryption_report.h"

#include "certificates/encryption_information.h"
#include "engine/security_information.h"
#include "zip/zip_archive_item.h"

void reportEncryptionInformation(ZtArchiveContext* context, ZtArchiveRootFolder* root,
                                 ZipArchiveItem* item, ZtCertificateStore* recipients, u32 method,
                                 u32 flags, u32 bits) {
    if (!context || !(context->getFlags() & 0x2)) return;
    // A nonzero method keeps the caller's key bits and flags even when an item is given.
    if (item && method == 0) method = item->getEncryptMethod(&bits, &flags);
    if (method == 0) return;
    ZtPtr<EncryptionInformation> report =
        EncryptionInformation::create(method, flags, bits, recipients, nullptr, 0);
    ztSetSecurityInformation(context, root, item, report.get(), nullptr, false);
}
