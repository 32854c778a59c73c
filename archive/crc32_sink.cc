// The CRC-32 sink of DelayArchive::extractVerify: data copied into it is checked and dropped.
#include "api/zt_stream.h"
#include "streams/hash_stream.h"

class ZtSession;

ZtPtr<ZtStream> ztDelayCrc32Sink(ZtSession* session) {
    return ZtPtr<ZtStream>(HashStream::create(session, nullptr, 1));
}
