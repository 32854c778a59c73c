// A time-stamp authority's reply checked against a request: input = u16 request length (little
// endian), the request, then the reply. A reply that answers the request is kept and verified;
// everything else must fail with an error code, never crash or read outside the input.
#include <cstdlib>

#include "api/zt_session.h"
#include "certificates/zip_timestamp.h"

namespace {
ZtSession* g_session = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    g_session = session.get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 65536) return 0;
    const u32 requestLength = data[0] | (u32(data[1]) << 8);
    if (requestLength == 0 || requestLength > size - 2) return 0;
    ZtBuffer request;
    request.assign(data + 2, requestLength);
    ZtPtr<ZipTimestamp> stamp(ztNew<ZipTimestamp>(g_session));
    try {
        stamp->acceptReply(request, data + 2 + requestLength,
                           static_cast<u32>(size - 2 - requestLength));
    } catch (const ZtException& e) {
        if (e.code != ZT_E_ZIP_TIMESTAMP && e.code != ZT_E_BAD_ARGUMENT &&
            e.code != ZT_E_OUT_OF_MEMORY) {
            std::abort();
        }
        // Nothing of a refused reply is kept.
        if (!stamp->getToken().isEmpty()) std::abort();
        return 0;
    }
    if (stamp->getToken().isEmpty()) std::abort();
    stamp->verify(stamp->getHashAlgID(), stamp->getImprint(), stamp->getTime());
    return 0;
}
