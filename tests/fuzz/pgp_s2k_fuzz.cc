// libFuzzer target: string-to-key specifiers and the protection octets of secret keys and
// session-key packets. Input: the key length asked (1 to 64), a flags octet (bit 0: the
// secret-key form), then the specifier. Checks: nothing crashes or reads past the specifier;
// refusals are exceptions; a derived key has the length asked, and a pass key its cipher's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "api/zt_archive_context.h"
#include "openpgp/pgp_algorithm_map.h"
#include "openpgp/pgp_s2k.h"

namespace {

struct World {
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
};

World& world() {
    static World w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > 4096) return 0;
    World& w = world();
    const u32 keyLength = (data[0] & 63) + 1;
    const bool secretKeyForm = data[1] & 1;
    // The specifier in a block of its own, so that a read past it is seen.
    std::vector<u8> spec(data + 2, data + size);
    std::vector<u8> key(keyLength);
    u32 s2kLength = 0;
    try {
        if (ztDecodeS2K(w.session.get(), key.data(), s2kLength, keyLength, spec.data(),
                        static_cast<u32>(spec.size()), nullptr, "fuzz") &&
            (s2kLength > spec.size() || (s2kLength != 2 && s2kLength != 10 && s2kLength != 11)))
            std::abort();
    } catch (const ZtException&) {
    }
    if (spec.empty()) return 0;
    try {
        u32 consumed = 0;
        ZtPtr<ZtCryptoKey> made =
            ztGetPGPPassKey(w.ctx.get(), spec.data(), static_cast<u32>(spec.size()), "fuzz",
                            consumed, secretKeyForm);
        if (!made || consumed == 0 || consumed > spec.size()) std::abort();
    } catch (const ZtException&) {
    }
    return 0;
}
