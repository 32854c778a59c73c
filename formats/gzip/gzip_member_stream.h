// GZipMemberStream: the decoded data of a GZip file whose first member header has just been read
// (the stream stands on its first compressed byte), each member checked against its trailer when
// its data ends: the read that finds the end of the Deflate data reads the 8-byte trailer and
// throws 1002 when its CRC-32 or its length (ISIZE, modulo 2^32) differs from the data or when it
// is cut short. Members that follow are decoded on, as gzip decodes them: one follows only where a
// whole header does; anything else after a trailer ends the data and is left alone, as gzip
// leaves trailing garbage; a whole header that fails its own CRC is damage (1002). The factories
// read the tar inside a .tar.gz through it, so damage that only a trailer can see fails the
// archive. It answers as the Deflate decoder it is (method 8), its position counts the data of
// every member so far, and seeking it to 0 decodes and checks the data again from the first
// member's first byte, as the tar reader's rereading asks.
#pragma once

#include "compression/deflate_extract_stream.h"

class GZipMemberStream final : public DeflateExtractStream {
public:
    // Over a stream that cannot seek, the decoder reads through a window, so that the bytes it
    // read ahead can be stepped back over to the trailer. Null stream: 104.
    static ZtPtr<GZipMemberStream> create(ZtStream* stream);

    GZipMemberStream() noexcept : DeflateExtractStream(ZT_COMPRESS_DEFLATE, true) {}
    ~GZipMemberStream() override = default;

    u32 read(void* buffer, u32 length) override;

protected:
    void algorithmStart() override;

private:
    // After a member's trailer: the next member's header read and its decoding started, keeping
    // the counts and the first member's start; false when no whole header follows.
    bool nextMember();

    u32 crc_ = 0;
    u64 size_ = 0;
    bool checked_ = false;
    u32 failure_ = 0;
};
