// CertificateID: names one certificate by the DER encoding of its issuer's name and its serial
// number. Certificates produce it (ZtBaseCert::getCertificateID), stores search by it, and the ZIP
// signature records carry it in one of two byte forms:
//   form 1 (compact): u16 issuer length, issuer, u16 serial length, serial;
//   form 0 (long):    u32 total, u32 total again, u32 issuer length, issuer, u32 serial length,
//                     serial, where total = issuer length + serial length + 12.
// The serial is held least significant byte first; when its most significant byte has the top bit
// set, one zero byte follows as the last byte (the sign byte of the positive integer).
#pragma once

#include "core/zt_buffer.h"
#include "core/zt_persist.h"
#include "core/zt_types.h"

class CertificateID : public ZtPersistMemory {
public:
    enum FORM : u32 {
        FORM_LONG = 0,
        FORM_COMPACT = 1,
    };

    CertificateID() = default;
    CertificateID(const CertificateID& other) = default;
    CertificateID& operator=(const CertificateID& other) = default;
    ~CertificateID() override = default;

    // Forms other than 0 and 1: 104.
    u32 sizeMax(u32 form) const override;
    // Null data or size 0: 102. A length field cut short, or a length beyond the data: 104. A
    // zero length leaves that field as it was. Returns the bytes consumed; a failing load keeps
    // the fields read so far.
    u32 load(const void* record, u32 size, u32 form) override;
    // Null buffer or size 0: 102; smaller than sizeMax(form): 104. Returns sizeMax(form).
    u32 save(void* out, u32 size, u32 form) const override;

    const u8* getIssuer() const noexcept { return issuer_.bytes(); }
    u32 getIssuerSize() const noexcept { return issuer_.getLength(); }
    // Copies the bytes (null or 0 empties the field).
    void setIssuer(const void* data, u32 length);
    const u8* getSerial() const noexcept { return serial_.bytes(); }
    u32 getSerialSize() const noexcept { return serial_.getLength(); }
    void setSerial(const void* data, u32 length);

    // True when the issuer equals the held one and the serial equals the held one, or is the held
    // one without its trailing sign byte. An empty issuer or serial matches nothing.
    bool isEqual(const u8* issuer, u32 issuerLength, const u8* serial, u32 serialLength) const;

private:
    ZtBuffer issuer_;
    ZtBuffer serial_;
};
