// CertStoreMgr: the run-time side of the certificate-store configuration. The desktop
// application's recipient search embeds one, initialises it with the session and its option set's
// configuration, and asks it for recipients' certificates by a search text ("e=", "cn=", "f=",
// "kid=0x", "kid=", "0x" prefixes, or a bare name or address). Each configured store is connected
// on first use; the stores are searched in configuration order and the first that yields
// certificates wins. A store whose connection or search failed keeps its status and is skipped
// until the next initialize.
//
// Certificates from a directory are offered only once they check out here: a plain LDAP answer
// can be altered in transit, so they must chain to the trust anchors now, carry the key usage the
// search is for and, for an e-mail search, name the address searched for.
#pragma once

#include <vector>

#include "api/zt_cert_config_data.h"
#include "api/zt_certificate.h"
#include "api/zt_certificate_ldap.h"
#include "api/zt_certificate_search.h"
#include "api/zt_session.h"

class CertStoreMgr {
public:
    // One configured store with its live connection.
    struct CERT_STORE_ENTRY {
        ZtPtr<ZtCertStoreData> data;
        ZtPtr<ZtCertificateLdap> client;  // null until connected
        ZtPtr<ZtCertificateStore> store;  // null until opened
        // 0 until a connection or search fails, then its code; such an entry is not tried again.
        u32 status = 0;
    };
    // Told of each connection attempt and failed search; the answer is not used.
    using Callback = u32 (*)(CERT_STORE_ENTRY* entry, u32 status, void* user);

    // Search kinds of a search text.
    static constexpr u32 kKindFilter = 1;
    static constexpr u32 kKindName = 2;
    static constexpr u32 kKindEmail = 3;
    static constexpr u32 kKindKeyId = 0x80;

    CertStoreMgr() = default;
    ~CertStoreMgr();
    CertStoreMgr(const CertStoreMgr&) = delete;
    CertStoreMgr& operator=(const CertStoreMgr&) = delete;

    // Null session: 104. Drops what was there; one unconnected entry per configured store.
    void initialize(ZtSession* session, ZtCertConfigData* config, Callback callback, void* user);
    // Drops the entries, their connections and the search object; the session stays.
    void close();
    // Replaces the directory entry of the same name (or appends); connects it when asked.
    bool addLdapConnect(ZtLdapConnectData* ldapData, bool connectNow);
    // Null entry: 104; an entry without store data: 102.
    bool connect(CERT_STORE_ENTRY* entry);
    // Type and key-algorithm tests of a found certificate for a search with `flags`
    // (0x1 encryption, 0x4 X.509 allowed, 0x8 OpenPGP allowed).
    static bool isValidCert(u32 flags, ZtCertificate* cert);
    // Fills `out` with the first store's certificates for `text`; answers their number.
    u32 findPublicCert(const wchar_t* text, std::vector<ZtPtr<ZtCertificate>>& out, u32 flags,
                       u32 selectFlags);
    // A certificate with a private key for `text` from the session's stores, or null.
    ZtPtr<ZtCertificate> findPrivateCert(const wchar_t* text);

    // The search kind of `text` and the text after its prefix.
    static u32 searchKind(const wchar_t* text, const wchar_t** rest);

    std::vector<CERT_STORE_ENTRY>& entries() noexcept { return entries_; }

private:
    void tell(CERT_STORE_ENTRY* entry, u32 status);
    // A directory's certificate checked as described at the top.
    bool trustDirectoryCert(ZtCertificate* cert, u32 flags, u32 kind, const wchar_t* text);

    ZtPtr<ZtSession> session_;
    Callback callback_ = nullptr;
    void* user_ = nullptr;
    std::vector<CERT_STORE_ENTRY> entries_;
    ZtPtr<ZtCertificateSearch> search_;
};
