/*
 * Checks the session, the stream and the session's services in turn, then has the services fill
 * the list of keys that goes back to the caller.
 */
#include "certificates/key_ring_reader.h"

#include <new>

#include "api/session_services.h"
#include "core/zt_exception.h"

std::vector<ZtPtr<ZtCertificate>> ztReadKeyRing(ZtSession* session, ZtStream* stream) {
    if (!session || !stream) throw ZtException(ZT_E_NO_OBJECT);
    SessionServices* services = ztSessionServicesOf(session);
    if (!services) throw ZtException(ZT_E_NO_OBJECT);
    std::vector<ZtPtr<ZtCertificate>> keys;
    try {
        // Only an allocation failure is translated; other exceptions pass through unchanged.
        services->readKeyRing(session, stream, keys);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    return keys;
}
