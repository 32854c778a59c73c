// AuthenticationInformation: the report of who signed an archive or item: the signers in the order
// the creator added them, each with its hash algorithm id and the signature's status flags. Made by
// the ZIP and OpenPGP code, handed to listeners by the archive context; only the creator fills it
// (add is not part of the interface).
#pragma once

#include <vector>

#include "api/zt_security_information.h"

class AuthenticationInformation : public ZtSmartObject<ZtAuthenticationInformation> {
public:
    // A new empty report. Out of memory: 101.
    static ZtPtr<AuthenticationInformation> create();

    // Answers 79 only.
    ZtObject* getInterface(u32 id) override;
    u32 getSignatureCount() override;
    ZtPtr<ZtCertificate> getSignature(u32 index, u16* hashAlgId, u16* flags) override;

    // Appends a signer. A null signer: 102 (nothing added); out of memory: 101.
    void add(ZtCertificate* signer, u16 hashAlgId, u16 flags);

private:
    struct AuthInfo {
        ZtPtr<ZtCertificate> signer;
        u16 hashAlgId;
        u16 flags;
    };
    std::vector<AuthInfo> entries_;
};
