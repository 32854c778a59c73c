// ZipRecordLenStream: a write filter that turns record-oriented text (each logical record led by
// a 4-byte little-endian length, as record-oriented hosts such as z/OS and OS/400 store text) back
// into lines: it drops each length field, passes the record's bytes on and puts the requested line
// end between records. The ZIP reader puts it in front of the extraction target of such items when
// a line-end translation is asked for. Records and length fields may be split across any number of
// writes; the last record gets no line end.
#pragma once

#include "api/stream_factories.h"
#include "streams/filtered_stream.h"

class ZipRecordLenStream final : public FilteredStream {
public:
    // `lineEnd` is a ZT_EOL value, or one of the EBCDIC forms 5 to 9 (see lineEndBytes).
    static ZtPtr<ZipRecordLenStream> create(ZtStream* inner, u32 lineEnd);

    ZipRecordLenStream(ZtStream* inner, u32 lineEnd);

    // Not supported: 207.
    u32 read(void* buffer, u32 length) override;
    // Returns the record bytes and line ends written (the length fields are not counted); an
    // inner stream that takes part of a write is given the rest, one that takes nothing throws
    // 202. No inner stream: 102.
    u32 write(const void* data, u32 length) override;
    ZtPtr<ZtStream> clone() override { return nullptr; }

    // The bytes put between records for `lineEnd` (at most 2), and their count: 1 CR LF, 2 CR,
    // 3 and 4 LF, 5 NL (0x15), 6 LF (0x25), 7 CR 0x25, 8 0x25 CR, 9 CR NL; nothing otherwise.
    static u32 lineEndBytes(u32 lineEnd, u8* out);

private:
    u32 lineEnd_;
    u32 recordLength_ = 0;
    u32 recordWritten_ = 0;
    u8 lengthField_[4] = {0, 0, 0, 0};
    u8 lengthCollected_ = 0;
};
