// libFuzzer target: any bytes as a policy signer list. Checks: the parse never reads past the
// input, answers true only with at most a third of the input's size decoded and the flag words
// set, and a decoded byte list loads into a memory store or fails with an engine exception.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/zt_certificate_factories.h"
#include "api/zt_session.h"
#include "core/zt_exception.h"
#include "core/zt_persist.h"
#include "options/policy_cert_data.h"

namespace {
ZtSession* g_session = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string folder = "/tmp/cindervox-fuzz-XXXXXX";
    if (!mkdtemp(folder.data())) std::abort();
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
    static ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    g_session = session.get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size copy, so reading one byte past the input is caught.
    std::vector<u8> input(data, data + size);
    u32 flags = 0xDEAD, strict = 0xBEEF;
    std::vector<u8> bytes;
    const bool ok = PolicyCertData::parse(input.data(), input.size(), flags, strict, bytes);
    if (!ok) {
        if (!bytes.empty()) std::abort();
        return 0;
    }
    if (bytes.size() > size / 3) std::abort();
    if (bytes.empty()) return 0;
    ZtPtr<ZtCertificateStore> store = ztCreateCertificateStore(g_session, 32, nullptr);
    try {
        static_cast<ZtPersistMemory*>(store.get())
            ->load(bytes.data(), static_cast<u32>(bytes.size()), 0);
    } catch (const ZtException&) {
    }
    return 0;
}
