/*
 * Implements a write-only stream on top of the derived class's take: write hands the bytes over
 * and adds the reported count to taken_, which seek returns as the position.
 */
#include "streams/sink_stream.h"

#include "core/zt_exception.h"
#include "core/zt_stat.h"

ZtObject* SinkStream::getInterface(u32 id) {
    return id == ZT_IID_STREAM ? static_cast<ZtStream*>(this) : nullptr;
}

u32 SinkStream::read(void*, u32) { throw ZtException(ZT_E_NOT_READABLE); }

u32 SinkStream::write(const void* data, u32 length) {
    if (length == 0) return 0;
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u32 took = take(data, length);
    // Reached only when take returns, so bytes refused by an exception are not counted.
    taken_ += took;
    return took;
}

i64 SinkStream::seek(i64, ZT_SEEK_DIR, u32) { return static_cast<i64>(taken_); }

u32 SinkStream::getStat(ZtStat* stat) {
    if (stat) stat->setUsageMask(0);
    return ZT_CAP_WRITE;
}

void SinkStream::copyTo(ZtStream*, u64, u64*, u64*) { throw ZtException(ZT_E_NOT_READABLE); }
