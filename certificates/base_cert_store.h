// BaseCertStore (class id 220): the common base of the memory store (CertStoreCollection) and the
// key-store store (CertStoreApple). It implements the searches once, over the store's own
// iterator: by issuer and serial, by subject (common name, e-mail address or OpenPGP key id), by
// public-key hash, by a list of criteria; and the choice of the best certificate among several
// (by validity, key usage, expiry or a trust score). The static parts are also free functions
// for the directory search and for callers that collect candidates themselves.
//
// A store is a weak source: certificates refer to their validation store weakly, so that a store
// and the certificates it holds never keep each other alive.
#pragma once

#include <vector>

#include "api/zt_certificate_store.h"
#include "api/zt_session.h"

// Iterator filter bits (getIterator, select).
enum ZT_CERT_FILTER : u32 {
    ZT_CERT_FILTER_PRIVATE = 0x10,     // only certificates with a private key
    ZT_CERT_FILTER_PUBLIC = 0x20,      // only certificates without one
    ZT_CERT_FILTER_HIDDEN = 0x40,      // also certificates flagged 0x4
    ZT_CERT_FILTER_RSA = 0x100,        // key filter: RSA keys ...
    ZT_CERT_FILTER_PGP_ENC = 0x200,    // ... or OpenPGP encryption keys
    ZT_CERT_FILTER_X509 = 0x400,       // type filter: X.509 certificates ...
    ZT_CERT_FILTER_PGP_SIGN = 0x800,   // ... or OpenPGP signing keys
    ZT_CERT_FILTER_ANY = 0x80000000u,  // select: a certificate meeting any criterion passes
};

// Selection word of selectBestCert (and calcTrustScore).
enum ZT_CERT_SELECT : u32 {
    ZT_CERT_SELECT_FIRST = 1,
    ZT_CERT_SELECT_FIRST_VALID = 2,
    ZT_CERT_SELECT_LAST = 3,
    ZT_CERT_SELECT_LAST_VALID = 4,
    ZT_CERT_SELECT_USAGE_EXPIRY = 5,
    ZT_CERT_SELECT_VALID_USAGE_EXPIRY = 6,
    ZT_CERT_SELECT_MODE_MASK = 0xFF,  // 0 and 7..255: the trust score
    ZT_CERT_SELECT_ENCRYPT = 0x100,
    ZT_CERT_SELECT_SIGN = 0x200,
    ZT_CERT_SELECT_USAGE = 0x10000,
    ZT_CERT_SELECT_SCORE_TIME = 0x20000,
    ZT_CERT_SELECT_SCORE_CHAIN = 0x40000,
};

// Match modes and preferences of findBySubject.
enum ZT_CERT_MATCH_FLAGS : u32 {
    ZT_CERT_MATCH_CN = 0x10000,
    ZT_CERT_MATCH_EMAIL = 0x20000,
    ZT_CERT_MATCH_KEY_ID = 0x40000,
    ZT_CERT_MATCH_PREFER_ENCRYPT = 0x1000000,
    ZT_CERT_MATCH_PREFER_SIGN = 0x2000000,
    ZT_CERT_MATCH_DEFAULT = 0x1010000,  // what flags 0 mean
};

using ZtCertificateList = std::vector<ZtPtr<ZtCertificate>>;

class BaseCertStore : public ZtCertificateStore,
                      public ZtObjBaseMT,
                      public WeakSource<ZtCertificateStore> {
public:
    u32 addRef() override { return doAddRef(); }
    u32 release() override { return doRelease(); }

    // Any null pointer or zero length: 104. The first certificate of getIterator(0) with that
    // issuer and serial, or null.
    ZtPtr<ZtCertificate> findByID(const u8* issuer, u32 issuerLen, const u8* serial,
                                  u32 serialLen) override;
    // See ZT_CERT_MATCH_FLAGS (0: common name, preferring encryption keys). A null name or no
    // match mode: 104. Several matches are ranked by selectBestCert mode 6.
    ZtPtr<ZtCertificate> findBySubject(const wchar_t* name, u32 flags) override;
    // SHA-1 (0x8004) or MD5 (0x8003) of the public-key information, over getIterator(0x40). A null
    // hash, zero length or another algorithm: 104.
    ZtPtr<ZtCertificate> findByPublicKeyHash(const u8* hash, u32 len, ZT_HASH_ALG alg) override;
    // The certificate's issuer; `*status` receives its checkEx(0) at the current time.
    ZtPtr<ZtCertificate> getIssuer(ZtCertificate* cert, u32* status, u32* detail) override;
    // getIterator(flags) narrowed by the criteria (bit 31: any criterion suffices). A non-zero
    // count with null criteria: 102.
    ZtPtr<ZtCertificateIterator> select(u32 count, ZtSelect* criteria, u32 flags) override;

    // The certificates of `it` that meet all criteria (`any`: at least one), in a new iterator, or
    // null when none does. Count 0 gives `it` itself; a null `it` gives null; a non-zero count
    // with null criteria: 102.
    static ZtPtr<ZtCertificateIterator> select(ZtCertificateIterator* it, u32 count,
                                               ZtSelect* criteria, bool any);
    static bool shouldInclude(ZtCertificate* cert, u32 count, const ZtSelect* criteria, bool any);
    static bool compareData(ZtCertificate* cert, const ZtSelect& criterion);
    static bool shouldCompareAsText(const ZtSelect& criterion);
    // The iterator filter (ZT_CERT_FILTER) for one certificate.
    static bool shouldInclude(ZtCertificate* cert, u32 filter);
    // The best of `certs` by the selection word, or null. A null entry: 102.
    static ZtPtr<ZtCertificate> selectBestCert(const ZtCertificateList& certs, u32 sel);
    // The trust score of a status word, lower is better; 1000 and above is never taken.
    static u32 calcTrustScore(u32 status, u32 sel);

protected:
    BaseCertStore() = default;
    ~BaseCertStore() override;

    // The session, or null when none was given or it is gone.
    ZtPtr<ZtSession> getSession() const { return session_.resolve(); }
    void setSession(ZtSession* session) { session_.set(session); }

private:
    ZtWeakPtr<ZtSession> session_;
};

// The static select with the low byte of `any` as the bool.
ZtPtr<ZtCertificateIterator> ztSelectIter(ZtCertificateIterator* it, u32 count,
                                          ZtCertificateStore::ZtSelect* criteria, u32 any);
ZtPtr<ZtCertificate> ztSelectBestCert(const ZtCertificateList& certs, u32 sel);
