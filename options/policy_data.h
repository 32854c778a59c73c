// PolicyData: the security policy an administrator installs to lock or force a user's settings.
// It holds an option set of its own (the command-line or the desktop set) with the
// administrator's values, two lock words and two partial-lock words that mark options as locked,
// the contingency-key, strict-check and CRL flag words, the contingency keys and a comment.
// The desktop application asks it for getLockStatus of single options and takes its desktop set;
// apply forces the locked values onto a user's option set. Its own document is `policy` with the
// held set's elements below it.
//
// The policy folder is one constant; only tests move it (setFolderForTesting), so that neither
// the environment nor a user's file can point the application at a policy of their choosing.
#pragma once

#include <string>

#include "api/zt_policy_data.h"
#include "core/xml_document.h"
#include "core/zt_persist.h"
#include "core/zt_string.h"
#include "options/cli_option_data.h"
#include "options/gui_option_data.h"
#include "options/policy_cert_data.h"

// Where one option id is locked: its lock word, its bit, and whether the same bit of the
// partial-lock word of that number marks it partly locked.
struct PolicyLockBit {
    ZT_OPTION_ID id;
    u8 word;
    u32 bit;
    bool partial;
};

// Every option id a policy can lock (ids sharing a bit lock together).
extern const PolicyLockBit kPolicyLockBits[];
extern const size_t kPolicyLockBitCount;

class PolicyData : public ZtObjectImpl<ZtPolicyData3, ZtPersistMemory> {
public:
    static constexpr u32 kDefaultContingencyFlags = 1;
    static constexpr u32 kDefaultStrictFlags = 0xFF;
    static constexpr u32 kDefaultCrlFlags = 2;
    // The folder of "policy.cvp" and "policy_cert.dat".
    static constexpr const wchar_t* kFolder = L"/etc/cindervox/";

    // Null session: 104.
    static ZtPtr<PolicyData> create(ZtSession* session, ZT_OPTION_TYPE type, u32 productId,
                                    u64 productFlags);
    PolicyData(ZtSession* session, ZT_OPTION_TYPE type, u32 productId, u64 productFlags);
    ~PolicyData() override;

    // The policy folder (kFolder unless a test moved it) and the two files in it.
    static std::wstring folder();
    static std::wstring policyPath();
    static std::wstring signerListPath();
    // Test-only: moves the policy folder (null restores kFolder).
    static void setFolderForTesting(const wchar_t* folder);

    ZtObject* getInterface(u32 id) override;

    u32 getLockFlags() override { return lockFlags_[0]; }
    void setLockFlags(u32 set, u32 clear) override { setLockGroupFlags(0, set, clear); }
    void setLockFlags(u32 value) override { setLockGroupFlags(0, value); }
    u32 getContingencyKeyFlags() override { return contingencyFlags_; }
    void setContingencyKeyFlags(u32 set, u32 clear) override {
        contingencyFlags_ = (contingencyFlags_ & ~clear) | set;
    }
    void setContingencyKeyFlags(u32 value) override { contingencyFlags_ = value; }
    ZtPtr<ZtCertificateStore> getContingencyKeyStore() override { return keys_; }
    // Drops the held keys; a non-null store's certificates are copied into a new memory store.
    void setContingencyKeyStore(ZtCertificateStore* store) override;
    // Null: 104.
    void addContingencyKey(ZtCertificate* certificate) override;
    // Null path: 104. Otherwise the ZT_POLICY_STATUS of the file: a missing file answers
    // ZT_POLICY_NO_FILE, a file that is no ZIP archive (or whose reading throws)
    // ZT_POLICY_NOT_ARCHIVE, a signer list that is missing, unprotected or malformed
    // ZT_POLICY_BAD_SIGNER_LIST, then the answers of the signature checks and of the XML. Only a
    // load answering 0 leaves a signer, keys and values in place.
    u32 load(const wchar_t* path, u32 flags, const wchar_t* certPath) override;
    // Writes the policy as a ZIP archive whose directory and items `signer` signs with SHA-256:
    // "policy.xml" (the text and a zero byte; the policy comment as its comment) and, when the
    // policy holds keys, "contingency_keys.p7b" stored. 0 or an error code; a failed save leaves
    // no new file. Null path or signer: 104.
    u32 save(const wchar_t* path, ZtCertificate* signer, u32 flags) override;
    u32 apply(ZtObject* target, u32 flags) override;
    const wchar_t* getComment() override { return comment_.isEmpty() ? nullptr : comment_.c_str(); }
    void setComment(const wchar_t* comment) override { comment_ = comment ? comment : L""; }
    bool getStat(ZtStat* stat) override;

    u32 getSignatureCount() override { return signer_ ? 1 : 0; }
    ZtPtr<ZtCertificate> getSignature(u32 index) override;
    u32 getLockGroupFlags(u32 index) override { return index < 2 ? lockFlags_[index] : 0; }
    void setLockGroupFlags(u32 index, u32 set, u32 clear) override;
    void setLockGroupFlags(u32 index, u32 value) override;

    u32 getStrictCheckFlags() override { return strictFlags_; }
    void setStrictCheckFlags(u32 flags) override { strictFlags_ = flags; }
    u32 getLockStatus(u32 id) override;
    u32 setLockStatus(u32 id, u32 set, u32 clear) override;

    u32 getCrlFlags() const noexcept { return crlFlags_; }
    void setCrlFlags(u32 flags) noexcept { crlFlags_ = flags; }
    // The words to their defaults and the held set reset.
    void reset();
    // Reads `policy` below `document` after resetting; false without one. Null: 104.
    bool loadXML(ZtXMLElement* document, u32 flags);
    // Writes `policy` (found or added) below `document` with the held set below it. Null: 104.
    void saveXML(ZtXMLElement* document, u32 flags);

    // The policy's document text (top four bits of `flags` 0), or an option file of the held set
    // without the policy words (top bits 1 or 2); 0 without a document or for other top bits.
    u32 sizeMax(u32 flags) const override;
    u32 save(void* buffer, u32 size, u32 flags) const override;
    // A policy takes effect only through load; its memory form is never read back.
    u32 load(const void*, u32, u32) override { return 0; }

    ZtCommonOptionData* getOptionSet() const noexcept;
    ZtXMLElement* getDocument() const noexcept { return document_.get(); }

private:
    u32 loadFile(const wchar_t* path, u32 flags, const wchar_t* certPath);
    void saveFile(ZtStream* target, ZtCertificate* signer, u32 flags);
    u32 writeMemory(void* buffer, u32 size, u32 flags);

    u32 lockFlags_[2] = {0, 0};
    u32 partialFlags_[2] = {0, 0};
    u32 contingencyFlags_ = kDefaultContingencyFlags;
    u32 strictFlags_ = kDefaultStrictFlags;
    u32 crlFlags_ = kDefaultCrlFlags;
    ZtPtr<ZtCertificateStore> keys_;
    ZtString comment_;
    ZtPtr<ZtCertificate> signer_;
    ZtStat stat_;
    ZtPtr<CLIOptionData> cli_;
    ZtPtr<GUIOptionData> gui_;
    ZtPtr<ZtSession> session_;
    ZtPtr<ZtXMLElement> document_;
    ZT_OPTION_TYPE type_;
    u32 productId_;
    u64 productFlags_;
};

// Forces certificate-capable strong encryption on `set` (the OpenPGP ids with `openpgp`): a
// password method (1, 2 or 3) becomes AES of its key length (256 unless 128 or 192) and the
// options word requires a certificate. Null set: nothing.
void ztRequirePersonal(ZtCommonOptionData* set, bool openpgp);
