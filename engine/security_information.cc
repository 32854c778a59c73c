/*
 * Passes encryption and authentication reports to the job's progress reporter, at once or later.
 * ztSetSecurityInformation lends a report directly, or parks the encryption report on the context
 * when the archive type has no items yet. reportSecurityInformation later fetches the parked
 * report and lends it for the item at hand. Both sides must use the same archive as the key, which
 * is why the second one works out which writer or folder the report was parked under.
 */
#include "engine/security_information.h"

#include "api/progress_reporter.h"
#include "api/zt_archive_type.h"
#include "engine/create_archive.h"

namespace {

bool isTar(u32 type) { return type >= ZT_ARCHIVE_TAR_V7 && type <= ZT_ARCHIVE_TAR_PAX; }

// The archive types whose encryption report is parked until their items exist.
bool parksEncryption(u32 type) {
    return isTar(type) || type == ZT_ARCHIVE_OPENPGP || type == ZT_ARCHIVE_TAR_IN_OPENPGP;
}

bool wantsReports(ZtArchiveContext* context) {
    return (context->getFlags() & ZT_CONTEXT_REPORT_SECURITY) != 0;
}

void lend(ZtArchiveContext* context, ZtArchiveRootFolder* root, ZtArchiveItem* item, u32 id,
          ZtObject* report) {
    if (ProgressReporter* reporter = ztProgressReporterOf(context))
        reporter->notifySetObject(root, item, ZT_PROGRESS_SECURITY_INFORMATION, id, report);
}

}  // namespace

void ztSetSecurityInformation(ZtArchiveContext* context, ZtArchiveRootFolder* root,
                              ZtArchiveItem* item, ZtEncryptionInformation* encryption,
                              ZtAuthenticationInformation* authentication, bool store) {
    if (!context || !root) throw ZtException(ZT_E_NO_OBJECT);
    if (!wantsReports(context)) return;
    ZtArchiveRootFolder* named = item && item->getArchive() ? item->getArchive() : root;
    // With `store` set and no encryption, a parking type gets null written over its earlier
    // report, so later items do not receive a stale one. For other types a null encryption report
    // does nothing.
    if (encryption || store) {
        if (parksEncryption(root->getArchiveType())) {
            context->setArchiveObject(root, ZT_ENCRYPTION_INFO_OBJECT, encryption);
        } else if (encryption) {
            lend(context, named, item, ZT_IID_ENCRYPTION_INFORMATION, encryption);
        }
    }
    if (authentication)
        lend(context, named, item, ZT_IID_AUTHENTICATION_INFORMATION, authentication);
}

void reportSecurityInformation(ZtArchiveContext* context, ZtArchiveRootFolder* root,
                               ZtArchiveItem* item, ZT_PROGRESS phase) {
    // Null arguments end quietly here, whereas ztSetSecurityInformation throws for them.
    if (!context || !root || !wantsReports(context)) return;
    if (phase != ZT_PROGRESS_EXTRACT && phase != ZT_PROGRESS_ADD_ITEM &&
        phase != ZT_PROGRESS_LOAD_DIRECTORY) {
        return;
    }
    // Read before `root` may be replaced by the outer writer, whose own type, GZip for instance,
    // need not be one that parks reports.
    const u32 type = root->getArchiveType();
    if (!parksEncryption(type)) return;
    // A tar writer inside a nested pair (tar in GZip, BZip2 or OpenPGP) reports for the pair's
    // outer writer, which holds the parked report. The pair is held while it is used.
    ZtPtr<CreateArchive> nest;
    if (isTar(type)) {
        if (ZtObject* writer = root->getInterface(ZT_CID_CREATE_ARCHIVE)) {
            nest = static_cast<CreateArchive*>(static_cast<ZtCreateArchive*>(writer))->getNest();
            if (CreateArchive* outer = nest ? nest->getOuterWriter() : nullptr) root = outer;
        }
    }
    // An OpenPGP reader parks the report under its root folder.
    ZtArchiveRootFolder* key = root;
    // Only the lookup key changes to the folder; the listeners are still told `root`.
    if (ZtObject* reader = root->getInterface(ZT_IID_PGP_EXTRACT_ARCHIVE)) {
        if (ZtObject* folder = reader->getInterface(ZT_IID_ARCHIVE_ROOT_FOLDER))
            key = static_cast<ZtArchiveRootFolder*>(folder);
    }
    // The report is not taken out of the context here, so the next item's phase can find it again.
    ZtPtr<ZtObject> report = context->getArchiveObject(key, ZT_ENCRYPTION_INFO_OBJECT);
    if (report) lend(context, root, item, ZT_IID_ENCRYPTION_INFORMATION, report.get());
}
