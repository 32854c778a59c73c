// TransformStreamWithHash: a transform stream over a hash stream, so that a digest (an HMAC or a
// plain hash) of the transformed data is computed as it is stored. Writing appends the digest as a
// trailer after the data; reading stops at the trailer, reads it and lets isValid compare. The
// ZIP strong encryption and the OpenPGP messages use it.
//
// Trailer, little-endian, right after the data: the signature 50 4B 01 03, a u16 digest length
// n (1..64) and the n digest bytes.
#pragma once

#include "api/zt_data_transform.h"
#include "api/zt_hash.h"
#include "core/zt_buffer.h"
#include "streams/filtered_stream.h"
#include "streams/transform_stream.h"

class ZtSession;

// The trailer size for a hash: 0 for null, 26/38/54/70 for SHA-1/256/384/512 and their HMACs;
// any other algorithm throws 509.
u32 ztGetSizeHMAC(ZtHash* hash);

class TransformStreamWithHash : public FilteredStream {
public:
    // hash, transform, stream and a non-zero buffer size are required (104). Reading from a
    // stream that knows its size takes the data as everything but the trailer at its end; without
    // a size the data ends where the trailer's signature first appears.
    static ZtPtr<TransformStreamWithHash> create(bool writing, ZtHash* hash, ZtSession* session,
                                                 ZtDataTransform* transform, ZtStream* stream,
                                                 u32 bufferSize);

    TransformStreamWithHash(bool writing, ZtHash* hash, ZtStream* raw, TransformStream* data,
                            u64 dataLimit);
    // A writing stream writes its trailer quietly.
    ~TransformStreamWithHash() override;

    u32 read(void* buffer, u32 length) override;
    u32 write(const void* data, u32 length) override;
    // Writing: finishes the data and writes the trailer (once). Reading: 208.
    void flush() override;
    void close() override;
    u32 getStat(ZtStat* stat) override;
    ZtPtr<ZtStream> clone() override { return nullptr; }

    ZtPtr<ZtHash> getHash() { return hash_; }
    // The trailer's digest equals the hash of the data read.
    bool isValid();

private:
    void readTrailer();

    bool writing_;
    bool done_ = false;
    ZtPtr<ZtHash> hash_;
    ZtBuffer trailerDigest_;
    ZtPtr<ZtStream> raw_;
    u64 dataLimit_;
};
