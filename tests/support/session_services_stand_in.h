// Stand-ins for the services a session carries (api/session_services.h). StandInServices does
// what a session without services does (opening by name: 103, no reader, reading a key ring: 102,
// workers through pthread_create); a test derives from it, or from the archive layer's
// ArchiveSessionServices, and replaces the service it watches. ScopedSessionServices installs
// services in a session for its lifetime and puts the previous ones back.
#pragma once

#include <pthread.h>

#include "api/session_services.h"
#include "core/zt_exception.h"
#include "engine/extract_archive.h"

namespace cvtest {

class StandInServices : public SessionServices {
public:
    virtual ~StandInServices() = default;
    ZtPtr<ZtExtractArchiveFile> openArchiveFile(ZtSession*, ZtArchiveContext*, const wchar_t*,
                                                ZT_ARCHIVE_TYPE, ZtArchiveOptions*) override {
        throw ZtException(ZT_E_NOT_AVAILABLE);
    }
    ZtPtr<ExtractArchive> makeReader(ZtSession*, ZT_ARCHIVE_TYPE) override { return nullptr; }
    void readKeyRing(ZtSession*, ZtStream*, std::vector<ZtPtr<ZtCertificate>>&) override {
        throw ZtException(ZT_E_NO_OBJECT);
    }
    int startSaveThread(pthread_t* thread, void* (*entry)(void*), void* argument) override {
        return pthread_create(thread, nullptr, entry, argument);
    }
};

// Services that open archives by name through `open` (a test's opener).
class OpenerServices : public StandInServices {
public:
    using Open = ZtPtr<ZtExtractArchiveFile> (*)(ZtSession* session, ZtArchiveContext* context,
                                                 const wchar_t* name, ZT_ARCHIVE_TYPE type,
                                                 ZtArchiveOptions* options);
    explicit OpenerServices(Open open) : open_(open) {}
    ZtPtr<ZtExtractArchiveFile> openArchiveFile(ZtSession* session, ZtArchiveContext* context,
                                                const wchar_t* name, ZT_ARCHIVE_TYPE type,
                                                ZtArchiveOptions* options) override {
        return open_(session, context, name, type, options);
    }

private:
    Open open_;
};

class ScopedSessionServices {
public:
    ScopedSessionServices(ZtSession* session, SessionServices* services)
        : session_(session), previous_(ztSetSessionServices(session, services)) {}
    ~ScopedSessionServices() { ztSetSessionServices(session_, previous_); }
    ScopedSessionServices(const ScopedSessionServices&) = delete;
    ScopedSessionServices& operator=(const ScopedSessionServices&) = delete;

private:
    ZtSession* session_;
    SessionServices* previous_;
};

}  // namespace cvtest
