// StreamWithHash: a filter that hashes the data read or written through it and handles the digest
// that belongs to that data. Reading with the digest trailing the data in the same stream (the
// inline case), it holds back the last T bytes read, so that after the whole data has been read
// the hash covers everything but the trailer and checkHash compares the two: the OpenPGP reader's
// modification detection code (SHA-1, 20 bytes) and the Adler-32 trailer of zlib data (4 bytes).
// With a separate digest stream, reading hashes everything and, at the end of the data, reads the
// expected digest from there; writing puts the computed digest there when flushed. It only goes
// forward (FilteredStream's kForwardOnly): a byte hashed cannot be taken out of the hash again.
#pragma once

#include "api/zt_hash.h"
#include "core/zt_buffer.h"
#include "streams/filtered_stream.h"

class ZtSession;

class StreamWithHash final : public FilteredStream {
public:
    // Both streams must be given and open, and ztCreateHash must make the algorithm, else 104.
    // Passing the same stream twice selects the inline case.
    static ZtPtr<StreamWithHash> create(ZtStream* digestStream, ZtStream* dataStream, u32 algorithm,
                                        ZtSession* session, bool writeMode);

    StreamWithHash(ZtStream* digestStream, ZtStream* dataStream, ZtHash* hash, u32 algorithm,
                   ZtSession* session, bool writeMode);
    ~StreamWithHash() override;

    ZtObject* getInterface(u32 id) override;
    // Hands out every byte, trailer included. Separate digest stream: at the end of the data the
    // expected digest is read (1002 when it is missing; for Adler-32 also when it differs).
    u32 read(void* buffer, u32 length) override;
    // After the digest was written: 202.
    u32 write(const void* data, u32 length) override;
    // Writing: writes the digest to the digest stream, once. The data stream is not flushed.
    void flush() override;
    void close() override;
    ZtPtr<ZtStream> clone() override;

    // True when the hash's value equals the held trailer (or the digest read from the digest
    // stream), byte for byte.
    virtual bool checkHash();
    void getHash(ZtBuffer& out);

private:
    void hashBytes(const u8* data, u32 length);
    void holdTrailer(const u8* data, u32 length);
    void readDigest();

    ZtPtr<ZtStream> digest_;
    ZtPtr<ZtHash> hash_;
    ZtPtr<ZtObject> sessionRef_;
    ZtSession* session_;
    u32 algorithm_;
    bool writeMode_;
    bool finished_ = false;
    bool closed_ = false;
    bool digestRead_ = false;
    u32 trailerSize_;
    ZtBuffer trailer_;
    u32 held_ = 0;
};
