#include "engine/security_information.h"

#include <atomic>

#include "api/progress_reporter.h"
#include "api/zt_archive_type.h"

namespace {

std::atomic<ZtOuterWriterLookup> g_outerWriterLookup{nullptr};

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

void ztSetOuterWriterLookup(ZtOuterWriterLookup lookup) noexcept {
    g_outerWriterLookup.store(lookup, std::memory_order_release);
}

void ztSetSecurityInformation(ZtArchiveContext* context, ZtArchiveRootFolder* root,
                              ZtArchiveItem* item, ZtEncryptionInformation* encryption,
                              ZtAuthenticationInformation* authentication, bool store) {
    if (!context || !root) throw ZtException(ZT_E_NO_OBJECT);
    if (!wantsReports(context)) return;
    ZtArchiveRootFolder* named = item && item->getArchive() ? item->getArchive() : root;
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
    if (!context || !root || !wantsReports(context)) return;
    if (phase != ZT_PROGRESS_EXTRACT && phase != ZT_PROGRESS_ADD_ITEM &&
        phase != ZT_PROGRESS_LOAD_DIRECTORY) {
        return;
    }
    const u32 type = root->getArchiveType();
    if (!parksEncryption(type)) return;
    if (isTar(type)) {
        if (ZtOuterWriterLookup lookup = g_outerWriterLookup.load(std::memory_order_acquire)) {
            if (ZtArchiveRootFolder* outer = lookup(root)) root = outer;
        }
    }
    // An OpenPGP reader parks the report under its root folder.
    ZtArchiveRootFolder* key = root;
    if (ZtObject* reader = root->getInterface(ZT_IID_PGP_EXTRACT_ARCHIVE)) {
        if (ZtObject* folder = reader->getInterface(ZT_IID_ARCHIVE_ROOT_FOLDER))
            key = static_cast<ZtArchiveRootFolder*>(folder);
    }
    ZtPtr<ZtObject> report = context->getArchiveObject(key, ZT_ENCRYPTION_INFO_OBJECT);
    if (report) lend(context, root, item, ZT_IID_ENCRYPTION_INFORMATION, report.get());
}
