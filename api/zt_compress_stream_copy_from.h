// ZtCompressStreamCopyFrom (interface id 62): compressing streams whose codec must see the whole
// input at once pull it from a source stream instead of taking it by write.
#pragma once

#include "api/zt_stream.h"

class ZtCompressStreamCopyFrom : public ZtObject {
public:
    // Compresses `source` to its end into the wrapped stream. `bytesRead` gets the plain bytes
    // taken and `bytesWritten` the compressed bytes written (each only when given).
    virtual void copyFrom(ZtStream* source, u64 size, u64* bytesRead, u64* bytesWritten) = 0;
};
