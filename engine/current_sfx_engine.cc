/*
 * Measures and copies a program prefix held as a stream, seeking to a fixed place before each use,
 * so neither operation depends on where the other left the stream.
 */
#include "engine/current_sfx_engine.h"

#include <limits>

ZtPtr<CurrentSfxEngine> CurrentSfxEngine::create(ZtStream* prefix) {
    return ZtPtr<CurrentSfxEngine>(ztNew<CurrentSfxEngine>(prefix));
}

ZtObject* CurrentSfxEngine::getInterface(u32 id) {
    return id == ZT_IID_SFX_ENGINE ? static_cast<ZtSfxEngine*>(this) : nullptr;
}

u64 CurrentSfxEngine::getSize() {
    if (!prefix_) throw ZtException(ZT_E_NO_OBJECT);
    i64 size = prefix_->seek(0, ZT_SEEK_END, ZT_SEGMENT_CURRENT);
    // The rewind comes before the sign check, so a negative answer, reported as size 0, also
    // leaves the stream at its start.
    prefix_->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    return size < 0 ? 0 : static_cast<u64>(size);
}

void CurrentSfxEngine::save(ZtStream* target) {
    if (!target) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!prefix_) throw ZtException(ZT_E_NO_OBJECT);
    prefix_->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    u64 read = 0;
    u64 written = 0;
    prefix_->copyTo(target, std::numeric_limits<u64>::max(), &read, &written);
    // A target that takes less than it is given has lost part of the program.
    if (written != read) throw ZtException(ZT_E_SHORT_WRITE);
}
