// ZtZipEvidenceRecord: the chain of time-stamp tokens kept beside a ZIP central-directory
// signature, oldest first, each later token stamping the one before it. The record class
// (ZipEvidenceRecord) creates, extends, encodes, decodes and verifies it; this face only reads.
#pragma once

#include "api/zt_zip_timestamp.h"

// Interface id 68. Operations in slot order.
class ZtZipEvidenceRecord : public ZtObject {
public:
    // Set by the record's owner after verification; after a new record is made, the first
    // token's status.
    virtual u32 getStatus() = 0;
    virtual u32 getVersion() = 0;
    virtual u32 getTimestampCount() = 0;
    // A new reference to the token at `index`, null when the index is not below the count.
    virtual ZtPtr<ZtZipTimestamp> getTimestamp(u32 index) = 0;

protected:
    ~ZtZipEvidenceRecord() override = default;
};
