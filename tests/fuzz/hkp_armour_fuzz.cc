// A key server's reply scanned for its armoured key block: the block must lie inside the reply
// (from a "-----BEGIN" to the five hyphens closing its "-----END" line), and the scan must never
// read past the reply's end (the input is copied to a buffer of exactly its size).
#include <cstdlib>
#include <cstring>
#include <vector>

#include "certificates/certificate_ldap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    std::vector<u8> reply(data, data + size);
    u32 start = 0;
    u32 end = 0;
    if (!CertificateLdap::findArmourBlock(reply.data(), static_cast<u32>(reply.size()), start,
                                          end)) {
        return 0;
    }
    if (start >= end || end > size || std::memcmp(reply.data() + start, "-----BEGIN", 10) != 0 ||
        std::memcmp(reply.data() + end - 5, "-----", 5) != 0) {
        std::abort();
    }
    return 0;
}
