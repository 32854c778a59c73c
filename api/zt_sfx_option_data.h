// ZtSfxOptionData: the self-extractor settings as the option layer keeps them (engine id, flags,
// destination, program groups, registrations, title, run-after program, UI type) with a dirty
// flag. It is a ZtZipSfxOptions, so archive options can take it as their self-extractor options;
// the option layer's object does not read or write the block inside archives itself. The common
// option set hands it out for ids 47, 48 and 2010.
#pragma once

#include "api/zt_sfx_engine.h"
#include "core/zt_types.h"

// Interface id 2010.
class ZtSfxOptionData : public ZtZipSfxOptions {
public:
    virtual u32 getEngineID() = 0;
    virtual void setEngineID(u32 id) = 0;
    virtual u32 getDefaultEngineID() = 0;
    // Every setting back to its default; the dirty flag stays as it is.
    virtual void reset() = 0;
    virtual bool isDirty() = 0;
    virtual void setDirty(bool dirty) = 0;

protected:
    ~ZtSfxOptionData() override = default;
};
