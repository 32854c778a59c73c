// CertificateLdap (class id 187): the directory and key-server client behind ZtCertificateLdap.
//
// LDAP: OpenLDAP's synchronous calls. The connection uses the time-out for connecting
// (LDAP_OPT_NETWORK_TIMEOUT) and for every operation (LDAP_OPT_TIMEOUT). TLS ("ldaps://" or
// StartTLS) demands a server certificate that chains to the system's CA bundle or the key store's
// anchors/. A password never goes out in the clear: a bind with a password over "ldap://" first
// runs StartTLS, and when that fails the client does not bind. Search text is escaped for the
// filter (RFC 4515); a raw filter (kind 1) is the caller's. Groups are expanded through their
// "member" values, each DN searched once and no deeper than kMaxGroupDepth.
//
// Key servers: one HTTP GET per search through the HTTP client (time-out, cancel), the search text
// percent-encoded. An HKP reply's armoured key block goes to the key-ring reader of the stores
// (CertStoreCollection over ztReadKeyRing); a reply without a whole armour block gives null.
//
// Values read from a directory are decoded without the PKCS#12 step (no passphrase prompt for
// outside data), and only end-entity certificates are returned. Nothing found is trusted for being
// found: the certificates carry no trust of their own.
//
// A client has no lock: one thread uses it at a time.
#pragma once

#include <string>
#include <vector>

#include "api/zt_certificate_ldap.h"
#include "api/zt_session.h"
#include "certificates/base_cert_store.h"
#include "core/zt_string.h"
#include "platform/http_client.h"

// OpenLDAP's types, declared as <ldap.h> does (only the client's source includes it).
typedef struct ldap LDAP;
typedef struct ldapmsg LDAPMessage;
struct berval;

// The server used when none is given: the local machine.
inline constexpr const wchar_t* kLDAP_DEFAULT_SERVER = L"127.0.0.1";
inline constexpr const char* kLDAP_FILTER_ANY = "(objectclass=*)";
inline constexpr const char* kLDAP_ATTR_USER_CERTIFICATE = "userCertificate";
inline constexpr const char* kLDAP_ATTR_USER_CERTIFICATE_BINARY = "userCertificate;binary";
inline constexpr const char* kLDAP_ATTR_MEMBER = "member";
// The look-up path of an HKP key server.
inline constexpr const wchar_t* kHKP_LOOKUP_PATH =
    L"/pks/lookup?op=get&exact=off&options=mr&search=";

class CertificateLdap : public ZtObjectImpl<ZtCertificateLdap> {
public:
    // Groups nested deeper than this are not expanded further.
    static constexpr u32 kMaxGroupDepth = 16;
    // At most this many member DNs are searched in one search.
    static constexpr u32 kMaxMemberSearches = 4096;
    // Directory values larger than this are passed over.
    static constexpr u32 kMaxValueSize = 1u << 20;
    static constexpr u32 kDefaultTimeoutMs = 120000;

    // A null session: 104.
    static ZtPtr<CertificateLdap> create(ZtSession* session);
    explicit CertificateLdap(ZtSession* session);
    ~CertificateLdap() override;

    // 50 and 187.
    ZtObject* getInterface(u32 id) override;

    bool open(const wchar_t* server, u32 port, const wchar_t* user, const wchar_t* password,
              u32 timeout, u32 flags) override;
    void close() override;
    const wchar_t* getDefaultBase() override { return defaultBase_.c_str(); }
    void setDefaultBase(const wchar_t* base) override;
    ZtPtr<ZtCertificateIterator> search(const wchar_t* base, u32 scope, u32 kind,
                                        const wchar_t* text, u32 flags) override;
    u32 getError() override { return static_cast<u32>(lastError_); }

    // Asked while a key-server request waits: true stops it, and the search throws 4. The LDAP
    // calls end at their time-out.
    void setCancelCheck(HttpCancelCheck cancel) { cancel_ = std::move(cancel); }

    // The URL a key-server client requests (scheme, host and port), empty for LDAP.
    const ZtString& getUrl() const noexcept { return url_; }

    // One attribute of a directory entry: "member" values are appended to `members`, the values
    // of any other attribute are read as certificates, whose end-entity ones are appended to
    // `found`. Returns the number of certificates appended; values that are no certificates
    // give none.
    u32 processValues(const char* attribute, berval** values, std::vector<std::string>& members,
                      ZtCertificateList& found);
    // The armoured key block in `reply`: true with [start, end) from the first "-----BEGIN" to
    // the five hyphens that close its "-----END" line; false when there is no such whole block.
    // Nothing past `length` is read.
    static bool findArmourBlock(const u8* reply, u32 length, u32& start, u32& end);
    // The URL an LDAP open connects to: "ldaps://" with ZT_LDAP_SECURE or port 636, else
    // "ldap://"; the server (the local machine when none); the port (0: 636 with ZT_LDAP_SECURE,
    // else 389).
    static std::string ldapUrl(const wchar_t* server, u32 port, u32 flags);
    // The UTF-8 of `text` with every byte other than A-Z a-z 0-9 - . _ ~ as %XX.
    static std::string percentEncode(const wchar_t* text);
    // `text` escaped as an LDAP filter value (RFC 4515).
    static std::string escapeFilterValue(const wchar_t* text);

private:
    bool openLdap(const wchar_t* server, u32 port, const wchar_t* user, const wchar_t* password,
                  u32 timeout);
    // Sets the time-outs (milliseconds) of a new connection and, with `tls`, its TLS options;
    // false on a failure (the result code is the last error).
    bool setConnectionOptions(u32 timeout, bool tls);
    ZtPtr<ZtCertificateIterator> searchKeyServer(const ZtString& base, u32 kind,
                                                 const wchar_t* text);
    // The search passes; the result code of the first.
    int performSearch(const std::string& base, int scope, const std::string& filter, u32 flags,
                      ZtCertificateList& results);
    u32 processEntry(LDAPMessage* entry, std::vector<std::string>& members,
                     ZtCertificateList& found);
    // The certificates of one directory value, or none.
    void readValue(const berval* value, ZtCertificateList& found);
    // Closes a connection that failed to open and remembers `error`.
    bool failOpen(int error);

    ZtPtr<ZtSession> session_;
    LDAP* connection_ = nullptr;
    int lastError_ = 0;
    ZtString defaultBase_;
    u32 flags_ = 0;
    ZtString url_;
    ZtSimpleSecureString user_;
    ZtSimpleSecureString password_;
    u32 timeout_ = 0;
    ZtPtr<ZtCertificateStore> keyServerStore_;
    HttpCancelCheck cancel_;
};

// Makes a vector-backed certificate iterator over counted copies of `certs` (null entries
// included, in order) into `out`, and returns their number. Out of memory: 101.
u32 ztCreateIterator(ZtPtr<ZtCertificateIterator>& out, const ZtCertificateList& certs);
