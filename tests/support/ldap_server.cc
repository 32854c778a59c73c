/*
 * Starts a slapd of its own for a test and wraps the LDAP command-line tools around it. The
 * constructor writes a configuration, tries ports until the server answers and then adds the
 * suffix entry. port_ carries the outcome: it stays 0 on every early return, and url(), which add
 * and search use, is built from it, so it has to be set before the first add.
 */
#include "support/ldap_server.h"

#include <sys/stat.h>

#include "support/test_pki.h"

namespace cvtest {

namespace {

const char* const kSlapd = "/usr/sbin/slapd";

}  // namespace

LdapServer::LdapServer(Options options) {
    if (findProgram(kSlapd).empty() || findProgram("ldapadd").empty()) return;
    const std::string pki = testPkiDir();
    std::string config =
        "include /etc/ldap/schema/core.schema\n"
        "include /etc/ldap/schema/cosine.schema\n"
        "include /etc/ldap/schema/inetorgperson.schema\n"
        "modulepath /usr/lib/ldap\n"
        "moduleload back_mdb\n"
        "pidfile " +
        dir_.file("slapd.pid") + "\nargsfile " + dir_.file("slapd.args") + "\n";
    if (options.bindV2) config += "allow bind_v2\n";
    if (options.tls) {
        config += "TLSCACertificateFile " + pki + "/root.pem\nTLSCertificateFile " + pki +
                  "/server-chain.pem\nTLSCertificateKeyFile " + pki + "/server.key\n";
    }
    config += std::string("database mdb\nmaxsize 10485760\nsuffix \"") + kLdapSuffix +
              "\"\nrootdn \"" + kLdapAdmin + "\"\nrootpw " + kLdapAdminPassword + "\ndirectory " +
              dir_.file("db") + "\n";
    // Both the configuration and the database folder have to be there before the start; slapd does
    // not create the folder.
    writeFile(dir_.file("slapd.conf"), config);
    ::mkdir(dir_.file("db").c_str(), 0700);

    // The ports are free a moment before slapd takes them; another process may be quicker.
    for (int attempt = 0; attempt < 5 && port_ == 0; ++attempt) {
        const int plain = freeLoopbackPort();
        const int secure = options.tls ? freeLoopbackPort() : 0;
        std::string urls = "ldap://127.0.0.1:" + std::to_string(plain) + "/";
        if (secure) urls += " ldaps://127.0.0.1:" + std::to_string(secure) + "/";
        // The -d option keeps slapd in the foreground, so process_ holds the server itself and can
        // stop it.
        if (!process_.start({kSlapd, "-f", dir_.file("slapd.conf"), "-h", urls, "-d", "stats"},
                            dir_.file("slapd.log"))) {
            return;
        }
        // An open port alone proves little: if another process took it first, that one answers
        // while slapd has exited, hence the check that the child still runs.
        if (waitForPort(plain, 10) && (!secure || waitForPort(secure, 10)) && process_.running()) {
            port_ = plain;
            securePort_ = secure;
        } else {
            process_.stop();
        }
    }
    if (port_ == 0) return;
    // The new database is empty, and entries below the suffix need their parent, so this one goes
    // in first.
    const RunResult base = add(std::string("dn: ") + kLdapSuffix +
                               "\nobjectClass: dcObject\nobjectClass: organization\no: "
                               "Example\ndc: example\n");
    if (base.status != 0) {
        ADD_FAILURE() << "ldapadd of the suffix failed: " << base.err;
        process_.stop();
        port_ = 0;
    }
}

RunResult LdapServer::add(const std::string& ldif) const {
    return run({"ldapadd", "-x", "-H", url(), "-D", kLdapAdmin, "-w", kLdapAdminPassword}, ldif);
}

RunResult LdapServer::search(const std::string& base, const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"ldapsearch", "-LLL", "-x", "-o", "ldif-wrap=no",
                                     "-H",         url(),  "-b", base};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

std::string LdapServer::log() const {
    return fileExists(dir_.file("slapd.log")) ? readFile(dir_.file("slapd.log")) : "";
}

}  // namespace cvtest
