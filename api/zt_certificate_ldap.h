// ZtCertificateLdap: the look-up of other people's certificates outside the machine, in an LDAP
// directory (simple bind; search by common name, e-mail address or a raw filter; groups expanded
// through their members) or on an HTTP key server answering OpenPGP key requests in the HKP form.
// The session makes one for createObject(50); the certificate store manager opens one client per
// configured directory and searches it for recipients. Certificates found are not trusted for
// being found: whoever uses them checks them like any other.
#pragma once

#include "api/zt_certificate_store.h"
#include "core/zt_obj_base.h"

// Open flags.
enum ZT_LDAP_OPEN_FLAGS : u32 {
    ZT_LDAP_VERSION3 = 0x0001,      // LDAP protocol version 3 (without it: version 2)
    ZT_LDAP_VERSION3_TOO = 0x0002,  // also sets 0x0001
    ZT_LDAP_SECURE = 0x0004,        // "ldaps://" (default port 636) or "https://"
    ZT_LDAP_HTTP = 0x0008,          // an HTTP key server instead of LDAP
    ZT_LDAP_NO_REFERRALS = 0x0010,  // LDAP: referrals off after the bind
    ZT_LDAP_HKP = 0x8000,           // with 0x0008: an HKP key server (port 11371, armoured keys)
    ZT_LDAP_OPEN_MASK = 0x801F,
};

// Search kinds.
enum ZT_LDAP_SEARCH_KIND : u32 {
    ZT_LDAP_SEARCH_ALL = 0,
    ZT_LDAP_SEARCH_FILTER = 1,     // the text is the filter, as it stands
    ZT_LDAP_SEARCH_CN = 2,         // common name
    ZT_LDAP_SEARCH_EMAIL = 3,      // e-mail address
    ZT_LDAP_SEARCH_KEY_ID = 0x80,  // key servers only: an OpenPGP key id
};

// Interface id 50. Operations in slot order.
class ZtCertificateLdap : public ZtObject {
public:
    // Connects and binds (LDAP) or records the server (key servers; nothing is sent). `timeout`
    // is in milliseconds (0: 120000). Flags outside ZT_LDAP_OPEN_MASK: 104. False when the
    // connection or the bind failed (getError tells the LDAP result code).
    virtual bool open(const wchar_t* server, u32 port, const wchar_t* user, const wchar_t* password,
                      u32 timeout, u32 flags) = 0;
    virtual void close() = 0;
    // The search base used when a search passes none; for an HKP server the look-up path.
    virtual const wchar_t* getDefaultBase() = 0;
    // Ignored for an HKP server.
    virtual void setDefaultBase(const wchar_t* base) = 0;
    // The certificates found (an LDAP entry gives its best end-entity certificate, selected by
    // `flags` as the stores' selectBestCert does), or null when none. `scope` is the LDAP scope.
    // Before a successful open: 103; an unknown kind or missing text: 104.
    virtual ZtPtr<ZtCertificateIterator> search(const wchar_t* base, u32 scope, u32 kind,
                                                const wchar_t* text, u32 flags) = 0;
    // The last OpenLDAP result code (of the connection, the bind or the first search pass).
    virtual u32 getError() = 0;

protected:
    ~ZtCertificateLdap() override = default;
};
