// ZtSfxEngine and ZtSfxOptions: the self-extractor program put in front of an archive and its
// options block. Archive options carry one of each by reference for the writers; the ZIP writer
// asks the engine to write the program at the start of a new archive before any item.
// CurrentSfxEngine (engine/current_sfx_engine.h) replays the program of an existing archive.
#pragma once

#include "api/zt_stream.h"
#include "core/zt_obj_base.h"

// Interface id 31.
class ZtSfxEngine : public ZtObject {
public:
    // The program's length in bytes.
    virtual u64 getSize() = 0;
    // Writes the whole program at the current position of `target`. Null target: 104.
    virtual void save(ZtStream* target) = 0;
};

// Interface id 47.
class ZtSfxOptions : public ZtObject {};
