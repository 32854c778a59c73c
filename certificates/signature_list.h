// SignatureList: the signer list that archive options and item options hold as a member and
// forward their ZtSignatureList face to: an ordered list of (hash algorithm, certificate, the
// certificate's store face) in the order added, without duplicates of the same certificate and
// hash. Not reference-counted: it lives and dies with the options object that holds it.
//
// The list's own byte record, and the look-up of signers when it is loaded, belong to the
// certificate stores; the options records never carry their signers.
#pragma once

#include <vector>

#include "api/zt_certificate.h"
#include "api/zt_certificate_store.h"
#include "api/zt_signature_list.h"

class SignatureList : public ZtSignatureList {
public:
    SignatureList() = default;
    SignatureList(const SignatureList&) = delete;
    SignatureList& operator=(const SignatureList&) = delete;
    ~SignatureList() override = default;

    u32 addSignature(ZtCertificate* certificate, u16 hashAlg, const u8* data, u32 length) override;
    u32 getSignatureCount() override { return static_cast<u32>(entries_.size()); }
    ZtPtr<ZtCertificate> getSignature(u32 index, u16* hashAlg, u16* flags) override;
    void removeSignature(u32 index) override;
    void clearSignatureList() override { entries_.clear(); }

    // Whether `hashAlg` is one a signer may use (MD5, SHA-1, SHA-256, SHA-384, SHA-512).
    static bool isSignerHash(u32 hashAlg) noexcept;

private:
    struct Entry {
        u16 hashAlg;
        ZtPtr<ZtCertificate> certificate;
        ZtPtr<ZtCertificateStore> store;  // what the certificate answers to id 8, or null
    };
    std::vector<Entry> entries_;
};
