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
//
// verifyPolicy judges an opened policy file: its central directory must be signed and verified, and
// "policy.xml" and the optional "contingency_keys.p7b" must carry only verified signatures of
// listed signers. The key store is parsed only after its signatures have checked out; both items
// are size-capped before anything is allocated for them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "api/zt_certificate.h"
#include "api/zt_certificate_store.h"
#include "api/zt_extract_archive.h"
#include "api/zt_session.h"
#include "core/zt_obj_base.h"
#include "core/zt_string.h"

// Status codes of PolicyData::load and of the signer and contingency-key checks.
enum ZT_POLICY_STATUS : u32 {
    ZT_POLICY_OK = 0,
    ZT_POLICY_NO_FILE = 10000,
    ZT_POLICY_NOT_ARCHIVE = 10001,
    ZT_POLICY_NOT_SIGNED = 10002,
    ZT_POLICY_NO_XML = 10003,
    ZT_POLICY_BAD_KEYS = 10004,
    ZT_POLICY_BAD_SIGNER_LIST = 10005,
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
    // Larger "policy.xml" or "contingency_keys.p7b" items are refused before being read.
    static constexpr u64 kMaxItemSize = 16u << 20;
    static constexpr const wchar_t* kPolicyItem = L"policy.xml";
    static constexpr const wchar_t* kKeysItem = L"contingency_keys.p7b";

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

    // 0 when `archive` is a policy file signed as it must be. `xml` receives the text of
    // "policy.xml" followed by a zero byte, `comment` its item comment, `keys` the contingency keys
    // (null when the file holds none or an empty store) and `signer` the directory's signer.
    // Otherwise ZT_POLICY_NOT_ARCHIVE (not a ZIP reader), ZT_POLICY_NOT_SIGNED, ZT_POLICY_NO_XML,
    // ZT_POLICY_BAD_KEYS, a ZT_POLICY_SIGNER_* code, or 101 when no memory stream could be made.
    // Reading the items may throw (damaged data).
    u32 verifyPolicy(ZtExtractArchive* archive, std::string& xml, ZtString& comment,
                     ZtPtr<ZtCertificateStore>& keys, ZtPtr<ZtCertificate>& signer);
    // 0 when the extracted ZIP item carries at least one signature and every one of them verified
    // and was made by a listed signer that passes its checks; ZT_POLICY_NOT_SIGNED or the first
    // signer's ZT_POLICY_SIGNER_* code otherwise.
    u32 checkItemPolicyCert(ZtArchiveItem* item);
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
