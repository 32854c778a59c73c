// SessionServices: what the layers above the formats lend the engine and the layers below it,
// carried by the session: opening an archive by name (links to other archives, the sources of
// data links), making the reader of a type (the Tar reader inside an OpenPGP message), reading an
// OpenPGP key ring (the certificate stores) and starting a worker thread of the threaded save.
// The archive layer makes every session of ztCreateSession with its services installed; a session
// made otherwise carries none, and each caller then does what it does without the service: opening
// by name fails with 103, no Tar reader is made inside a message, reading a key ring fails with
// 102, and a worker thread is started with pthread_create. Tests install stand-ins.
#pragma once

#include <pthread.h>

#include <vector>

#include "api/zt_archive_type.h"
#include "api/zt_certificate.h"
#include "api/zt_extract_archive.h"
#include "api/zt_session.h"
#include "api/zt_stream.h"

class ExtractArchive;  // the engine's reader base
class ZtArchiveContext;
class ZtArchiveOptions;

class SessionServices {
public:
    // A reader over the archive file `name`, wrapped for extraction to disk, or null when no
    // stream or reader could be made; failures may also be thrown.
    virtual ZtPtr<ZtExtractArchiveFile> openArchiveFile(ZtSession* session,
                                                        ZtArchiveContext* context,
                                                        const wchar_t* name, ZT_ARCHIVE_TYPE type,
                                                        ZtArchiveOptions* options) = 0;
    // A new reader of `type` (not yet initialised), or null when the type has none.
    virtual ZtPtr<ExtractArchive> makeReader(ZtSession* session, ZT_ARCHIVE_TYPE type) = 0;
    // Appends the keys of the OpenPGP key ring read from `stream` to `keys`, in stream order;
    // failures throw.
    virtual void readKeyRing(ZtSession* session, ZtStream* stream,
                             std::vector<ZtPtr<ZtCertificate>>& keys) = 0;
    // Starts one worker thread of the threaded save, as pthread_create does (0 when started).
    virtual int startSaveThread(pthread_t* thread, void* (*entry)(void*), void* argument) = 0;

protected:
    ~SessionServices() = default;
};

// The face of the engine's session that carries the services; no reference is taken: the
// services outlive every session that carries them.
class SessionServicesCarrier {
public:
    virtual SessionServices* getServices() const noexcept = 0;
    virtual void setServices(SessionServices* services) noexcept = 0;

protected:
    ~SessionServicesCarrier() = default;
};

// The services `session` carries, or null for a null session, one that carries none, or one
// made outside the engine.
inline SessionServices* ztSessionServicesOf(ZtSession* session) noexcept {
    auto* carrier = dynamic_cast<SessionServicesCarrier*>(session);
    return carrier ? carrier->getServices() : nullptr;
}

// Installs `services` (null: none) in the engine's session `session` and returns the ones it
// carried before; a session made outside the engine is left alone (null).
inline SessionServices* ztSetSessionServices(ZtSession* session,
                                             SessionServices* services) noexcept {
    auto* carrier = dynamic_cast<SessionServicesCarrier*>(session);
    if (!carrier) return nullptr;
    SessionServices* previous = carrier->getServices();
    carrier->setServices(services);
    return previous;
}
