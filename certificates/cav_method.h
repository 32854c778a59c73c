// CAVMethod: one signature record of the ZIP signature fields: record version, a status byte, the
// hash algorithm id, the signer's CertificateID and the signature value. The ZIP code keeps it in
// extra field 0x0015 (one per item signer), 0x0016 (the central-directory signer, without a
// signature value) and the central signature record after the central directory.
//
// Record (little-endian; the form argument is ignored, the version picks the id's form):
//   u8 version (1 or 2), u8 status, u16 hash algorithm id, u16 K, K bytes CertificateID (long form
//   for version 1, compact for version 2), u16 G, G bytes signature.
// The writers of the system always produce version 1.
#pragma once

#include "api/zt_algorithm_ids.h"
#include "certificates/certificate_id.h"
#include "core/zt_buffer.h"
#include "core/zt_persist.h"
#include "core/zt_types.h"

class CAVMethod : public ZtPersistMemory {
public:
    CAVMethod() = default;
    CAVMethod(const CAVMethod& other) = default;
    CAVMethod& operator=(const CAVMethod& other) = default;
    ~CAVMethod() override = default;

    // K + G + 8.
    u32 sizeMax(u32 form) const override;
    // Null data or size 0: 102. A version other than 1 or 2: 1111. A record cut short, or a
    // length beyond the data: 104. A record that ends right after the certificate id loads with an
    // empty signature. Returns the bytes consumed; a failing load keeps the fields read so far.
    u32 load(const void* record, u32 size, u32 form) override;
    // Null buffer or size 0: 102; smaller than sizeMax: 104. Writes a zero status byte.
    u32 save(void* out, u32 size, u32 form) const override;

    u8 getVersion() const noexcept { return version_; }
    // 1 or 2; anything else: 104.
    void setVersion(u8 version);
    // Written as 0; signature verification rewrites the stored byte of an item's record itself.
    u8 getStatus() const noexcept { return status_; }
    void setStatus(u8 status) noexcept { status_ = status; }
    u16 getHashAlgorithm() const noexcept { return hashAlgorithm_; }
    void setHashAlgorithm(u16 id) noexcept { hashAlgorithm_ = id; }
    CertificateID& getCertificateID() noexcept { return certificateId_; }
    const CertificateID& getCertificateID() const noexcept { return certificateId_; }
    // The signature value as the signer's signHash made it (least significant byte first).
    ZtBuffer& getSignature() noexcept { return signature_; }
    const ZtBuffer& getSignature() const noexcept { return signature_; }

private:
    u32 idForm() const noexcept {
        return version_ == 2 ? CertificateID::FORM_COMPACT : CertificateID::FORM_LONG;
    }

    u8 version_ = 1;
    u8 status_ = 0;
    u16 hashAlgorithm_ = ZT_HASH_SHA1;
    CertificateID certificateId_;
    ZtBuffer signature_;
};
