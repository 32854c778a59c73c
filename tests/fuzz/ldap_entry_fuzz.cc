// The values of one directory entry as a server may send them: the input is split into values at
// every "\n--\n", and the values go through the entry reader twice, once as certificate values
// ("userCertificate;binary": DER, PEM, saved stores, key rings; never PKCS#12) and once as
// "member" DNs. Nothing may crash; certificates that come out are end-entity ones.
#include <ldap.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "api/zt_session.h"
#include "certificates/certificate_ldap.h"

namespace {
ZtPtr<CertificateLdap> g_client;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    g_client = CertificateLdap::create(session.get());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> pieces;
    for (size_t at = 0;;) {
        const size_t next = input.find("\n--\n", at);
        pieces.push_back(
            input.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) break;
        at = next + 4;
    }
    std::vector<berval> values;
    for (std::string& p : pieces) {
        values.push_back(berval{static_cast<ber_len_t>(p.size()), p.data()});
    }
    std::vector<berval*> list;
    for (berval& v : values) list.push_back(&v);
    list.push_back(nullptr);

    for (const char* attribute : {"userCertificate;binary", "member"}) {
        std::vector<std::string> members;
        ZtCertificateList found;
        try {
            g_client->processValues(attribute, list.data(), members, found);
        } catch (const ZtException&) {
            std::abort();  // a bad value gives nothing; it never throws
        }
        for (const ZtPtr<ZtCertificate>& cert : found) {
            if (!(cert->getFlags() & ZT_CERT_FLAG_END_ENTITY)) std::abort();
        }
        for (const std::string& dn : members) {
            if (dn.empty() || dn.find('\0') != std::string::npos) std::abort();
        }
    }
    return 0;
}
