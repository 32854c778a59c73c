// The tests' LDAP directory: slapd started on free loopback ports from a temporary configuration
// (schemas core, cosine and inetorgperson; suffix dc=example,dc=com; root DN
// cn=admin,dc=example,dc=com with password kLdapAdminPassword; back_mdb in the temporary folder),
// optionally with TLS (the test PKI's server certificate for 127.0.0.1, ldaps on a second port,
// StartTLS on the first) and version 2 binds. Entries go in with ldapadd; ldapsearch is there as
// the oracle. The server is stopped and its folder removed when the object goes. slapd logs its
// operations ("stats") to log().
#pragma once

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/test_support.h"

namespace cvtest {

inline constexpr const char* kLdapSuffix = "dc=example,dc=com";
inline constexpr const char* kLdapAdmin = "cn=admin,dc=example,dc=com";
inline constexpr const char* kLdapAdminPassword = "secret";

class LdapServer {
public:
    struct Options {
        bool tls = true;
        bool bindV2 = true;
    };
    explicit LdapServer(Options options);
    LdapServer() : LdapServer(Options{}) {}

    // False when slapd, ldapadd or the test PKI are missing or the server did not start.
    bool ok() const { return port_ != 0; }
    int port() const { return port_; }
    // The ldaps port (0 without TLS).
    int securePort() const { return securePort_; }
    std::string url() const { return "ldap://127.0.0.1:" + std::to_string(port_); }

    // ldapadd as the root DN; the run's output on failure.
    RunResult add(const std::string& ldif) const;
    // ldapsearch -LLL -x without line wrapping; `args` follow the base.
    RunResult search(const std::string& base, const std::vector<std::string>& args) const;
    // slapd's log so far.
    std::string log() const;

private:
    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
    int securePort_ = 0;
};

}  // namespace cvtest
