// ZtZipTimestamp: one RFC 3161 time-stamp token as the ZIP signature code, the evidence records
// and the listeners see it: its verification status and the fields of its TSTInfo. The token
// class (ZipTimestamp) requests, checks, decodes and verifies tokens; this face only reads.
#pragma once

#include "api/zt_certificate.h"
#include "core/zt_buffer.h"
#include "core/zt_date.h"
#include "core/zt_obj_base.h"
#include "core/zt_string.h"

// Verification status of a token (getStatus).
enum ZT_TIMESTAMP_STATUS : u16 {
    ZT_TIMESTAMP_UNVERIFIED = 0,     // not verified yet (or not a PKCS#7 structure)
    ZT_TIMESTAMP_VERIFIED = 1,       //
    ZT_TIMESTAMP_BAD_VERSION = 2,    // the TSTInfo version is not 1
    ZT_TIMESTAMP_BAD_SIGNATURE = 3,  // no signer, or the signature does not verify
    ZT_TIMESTAMP_BAD_IMPRINT = 4,    // the imprint's algorithm or digest is not the one expected
    ZT_TIMESTAMP_BAD_KEY_USAGE = 6,  // the signer's extended key usage is not exactly time stamping
    ZT_TIMESTAMP_MANY_SIGNERS = 7,   // more than one signer
    ZT_TIMESTAMP_BAD_TIME = 8,       // a date outside the signer certificate's validity
    ZT_TIMESTAMP_MALFORMED = 255,  // not signed data, not one signer info, detached, foreign signer
};

// Interface id 67. Operations in slot order.
class ZtZipTimestamp : public ZtObject {
public:
    virtual u16 getStatus() = 0;
    // The TSTInfo version.
    virtual u32 getVersion() = 0;
    // The message imprint's algorithm (0x8003 MD5, 0x8004 SHA-1, 0x800C/D/E SHA-256/384/512).
    virtual u32 getHashAlgID() = 0;
    // The names of the TSTInfo's tsa field.
    virtual u32 getTSANameCount() = 0;
    // False, with `name` untouched, for an index not below the count or an empty entry.
    virtual bool getTSAName(u32 index, ZtString& name) = 0;
    // Least significant byte first, with a zero byte appended when the top bit of the most
    // significant byte is set.
    virtual const ZtBuffer& getSerialNumber() = 0;
    // As the serial number; empty when the token has none.
    virtual const ZtBuffer& getNonce() = 0;
    // The TSTInfo genTime.
    virtual ZtDate getTime() = 0;
    // The token's signer (a new reference), or null.
    virtual ZtPtr<ZtCertificate> getSigner() = 0;
    // The policy as dotted OID text, at most 255 characters; never null.
    virtual const char* getPolicy() = 0;

protected:
    ~ZtZipTimestamp() override = default;
};
