// PolicyCertData: the signer list of the security policy ("policy_cert.dat"), a text file in the
// form of a registry export naming the certificates allowed to sign policy files and two flag
// words that set how strictly they are checked, and the checks of signers and contingency keys
// against it. The policy's load makes one for a single load.
//
// The signer list decides who may set the policy, so it is read only when it and its folder
// belong to root (a test-only setter names another owner) and nobody else may write either; it is
// read only up to kMaxFileSize. A signer passes only when its certificate is byte-for-byte one of
// the list (issuer and serial alone can be copied into a forged certificate), and the checks run
// on the certificate that signed. Session flags a full check changes are restored afterwards.
#pragma once

#include <sys/types.h>

#include <vector>

#include "api/zt_certificate.h"
#include "api/zt_certificate_store.h"
#include "api/zt_session.h"
#include "core/zt_obj_base.h"

// Status codes of the signer and contingency-key checks.
enum ZT_POLICY_CERT_STATUS : u32 {
    ZT_POLICY_SIGNER_UNLISTED = 10010,
    ZT_POLICY_SIGNER_STRICT = 10011,
    ZT_POLICY_SIGNER_STRICT_TIME = 10012,
    ZT_POLICY_SIGNER_INVALID = 10013,
    ZT_POLICY_KEY_STRICT = 10020,
    ZT_POLICY_KEY_STRICT_TIME = 10021,
    ZT_POLICY_KEY_INVALID = 10022,
};

class PolicyCertData : public ZtObjectImpl<ZtObject> {
public:
    static constexpr u32 kDefaultFlags = 1;  // 0x01 strict check, 0x02 full certificate check
    static constexpr u32 kDefaultStrictFlags = 0xFF;
    static constexpr u32 kDefaultCrlFlags = 2;
    // Signer lists hold a few certificates; larger files are refused unread.
    static constexpr u32 kMaxFileSize = 1u << 20;

    // Null session: 104.
    static ZtPtr<PolicyCertData> create(ZtSession* session);
    explicit PolicyCertData(ZtSession* session);

    ZtObject* getInterface(u32) override { return nullptr; }

    // Flags 1, strict-check flags 0xFF, CRL flags 2 and a new empty signer store.
    void reset();
    // 0 when the list was read into the signer store, 5 when the file is missing, unprotected or
    // malformed. A list whose certificate bytes are no store throws.
    u32 load(const wchar_t* certPath);
    // The protected file's flag words and decoded certificate bytes; false on any problem.
    static bool loadFromFile(const wchar_t* path, u32& flags, u32& strictFlags,
                             std::vector<u8>& storeBytes);
    // The parse of a signer list's bytes (`size` of them, zero bytes end the text).
    static bool parse(const u8* data, size_t size, u32& flags, u32& strictFlags,
                      std::vector<u8>& storeBytes);
    // True when `path` is a regular file (not a link) and it and its folder belong to the
    // expected owner and are writable by nobody else. The application tests its policy files so.
    static bool isProtected(const char* path);
    // Test-only: the owner isProtected expects (root unless a test names another).
    static void setExpectedOwnerForTesting(uid_t owner);
    static void resetExpectedOwnerForTesting();

    // 0, or ZT_POLICY_SIGNER_* for a certificate that is not in the list or fails its checks.
    // Null: 104.
    u32 checkPolicyCert(ZtCertificate* certificate);
    // 0, or ZT_POLICY_KEY_* for the first key that fails. Null store: 104.
    u32 checkContingencyKeys(ZtCertificateStore* store, u32 contingencyFlags);

    u32 getFlags() const noexcept { return flags_; }
    u32 getStrictFlags() const noexcept { return strictFlags_; }
    u32 getCrlFlags() const noexcept { return crlFlags_; }
    void setCrlFlags(u32 flags) noexcept { crlFlags_ = flags; }
    ZtCertificateStore* getSignerStore() const noexcept { return signers_.get(); }

private:
    // Checks one certificate with `checkFlags` and key usage `usage`; answers 0, 1 (invalid),
    // 2 (strict check with its first bit) or 3 (other strict failure).
    u32 checkOne(ZtCertificate* certificate, u32 checkFlags, u32 usage);

    u32 flags_ = kDefaultFlags;
    u32 strictFlags_ = kDefaultStrictFlags;
    u32 crlFlags_ = kDefaultCrlFlags;
    ZtPtr<ZtSession> session_;
    ZtPtr<ZtCertificateStore> signers_;
};
