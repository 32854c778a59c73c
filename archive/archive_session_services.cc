/*
 * Lets the layers below reach the archive layer through an interface: one shared object forwards
 * their requests to the public functions, the format table and the thread library. ztCreateSession
 * attaches that object to the new session before returning it, so its callers get a session with
 * the services in place.
 */
#include "archive/archive_session_services.h"

#include "api/zt_archive_factory.h"
#include "archive/archive_format_table.h"
#include "engine/session.h"
#include "openpgp/pgp_key_ring_load.h"

ArchiveSessionServices& ArchiveSessionServices::instance() noexcept {
    static ArchiveSessionServices services;
    return services;
}

ZtPtr<ZtExtractArchiveFile> ArchiveSessionServices::openArchiveFile(ZtSession* session,
                                                                    ZtArchiveContext* context,
                                                                    const wchar_t* name,
                                                                    ZT_ARCHIVE_TYPE type,
                                                                    ZtArchiveOptions* options) {
    return ztOpenArchiveFile(session, context, name, type, options);
}

ZtPtr<ExtractArchive> ArchiveSessionServices::makeReader(ZtSession* session, ZT_ARCHIVE_TYPE type) {
    const ArchiveFormat* row = ArchiveFormatTable::find(type);
    // The cabinet has a row but no reader, so it gives null here just as an unknown type does; the
    // row's missingReader code is not thrown.
    if (!row || !row->reader) return nullptr;
    return row->reader(session, type);
}

void ArchiveSessionServices::readKeyRing(ZtSession* session, ZtStream* stream,
                                         std::vector<ZtPtr<ZtCertificate>>& keys) {
    ztReadPGPKeyRing(session, stream, keys);
}

int ArchiveSessionServices::startSaveThread(pthread_t* thread, void* (*entry)(void*),
                                            void* argument) {
    // Null attributes make the thread joinable, so it must be joined or detached; a failure comes
    // back as the error number, not through errno.
    return pthread_create(thread, nullptr, entry, argument);
}

ZtPtr<ZtSession> ztCreateSession(const wchar_t* unused, const wchar_t* locale) {
    static const char* const banner = ztGetBuildStringKestrum();  // one-time, thread-safe
    (void)banner;
    ZtPtr<Session> session = Session::create(unused, locale);
    session->setServices(&ArchiveSessionServices::instance());
    return ZtPtr<ZtSession>(session);
}
