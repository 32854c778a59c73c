// SignatureList: the signer list that archive options and item options hold as a member and
// forward their ZtSignatureList face to: an ordered list of (hash algorithm, certificate, the
// store it came from) in the order added, without duplicates of the same certificate and hash.
// Not reference-counted: it lives and dies with the options object that holds it.
//
// Its own byte record (the options records never carry their signers), little-endian:
//   u16 N, then N times: u16 hash algorithm, u16 issuer length, the issuer name (DER),
//   u16 serial length, the serial number (least significant byte first, with its sign byte).
// Loading looks each signer up by issuer and serial among the user's own certificates (the
// session's store of kind 0xF0001); a signer that is not found there drops out.
#pragma once

#include <vector>

#include "api/zt_certificate.h"
#include "api/zt_certificate_store.h"
#include "api/zt_session.h"
#include "api/zt_signature_list.h"
#include "core/zt_persist.h"

class SignatureList : public ZtSignatureList, public ZtPersistMemory {
public:
    // The store kind in which a loaded record's signers are looked up.
    static constexpr u32 kLookupStores = 0xF0001;

    SignatureList() = default;
    SignatureList(const SignatureList&) = delete;
    SignatureList& operator=(const SignatureList&) = delete;
    ~SignatureList() override = default;

    u32 addSignature(ZtCertificate* certificate, u16 hashAlg, const u8* data, u32 length) override;
    u32 getSignatureCount() override { return static_cast<u32>(entries_.size()); }
    ZtPtr<ZtCertificate> getSignature(u32 index, u16* hashAlg, u16* flags) override;
    void removeSignature(u32 index) override;
    void clearSignatureList() override { entries_.clear(); }

    // The record (the form is not used). sizeMax is 2 + the sum of 6 + issuer + serial lengths.
    u32 sizeMax(u32 form) const override;
    // A null buffer or size 0: 102; smaller than sizeMax: 104; a signer without its issuer or
    // serial: 102; more signers, or a longer issuer or serial, than 16 bits can count: 104.
    u32 save(void* out, u32 size, u32 form) const override;
    // Replaces the list with the signers of `record` found in the lookup stores of the session
    // given with setSession. Null record or size 0: 102; a record cut short: 104, and the list
    // stays as it was; no session (none given, or it is gone): 102. Returns the bytes consumed.
    u32 load(const void* record, u32 size, u32 form) override;
    // The same with the stores of `session`.
    u32 loadFrom(ZtSession* session, const void* record, u32 size);
    // The session whose stores `load` searches, held weakly.
    void setSession(ZtSession* session) { session_.set(session); }

    // Whether `hashAlg` is one a signer may use (MD5, SHA-1, SHA-256, SHA-384, SHA-512).
    static bool isSignerHash(u32 hashAlg) noexcept;

private:
    struct Entry {
        u16 hashAlg;
        ZtPtr<ZtCertificate> certificate;
        ZtPtr<ZtCertificateStore> store;  // what the certificate answers to id 8, or the lookup
                                          // stores it was found in
    };
    std::vector<Entry> entries_;
    ZtWeakPtr<ZtSession> session_;
};

// Whether the session offers the hash algorithm `hashAlgId` (what its algorithm list leaves out,
// in FIPS mode for example, is not valid). A null session: false.
bool ztIsValidHashAlg(ZtSession* session, u32 hashAlgId);
