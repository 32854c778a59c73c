// CurrentSfxEngine: the self-extractor engine that replays the program in front of an existing
// archive. When an update archive is saved from a source with such a prefix and the options name no
// engine of their own, the save puts one over the source's prefix stream into the options, and the
// ZIP writer writes the same prefix at the start of the new archive.
#pragma once

#include "api/zt_sfx_engine.h"

class CurrentSfxEngine final : public ZtObjectImpl<ZtSfxEngine> {
public:
    // An engine over `prefix` (a reference is kept; may be null, then every operation gives 102).
    // Out of memory: 101.
    static ZtPtr<CurrentSfxEngine> create(ZtStream* prefix);

    explicit CurrentSfxEngine(ZtStream* prefix) noexcept : prefix_(prefix) {}

    // Answers 31 only: it is no ZIP self-extractor (49), so its prefix is never checked as one.
    ZtObject* getInterface(u32 id) override;
    // The prefix's length; leaves the prefix stream at its start.
    u64 getSize() override;
    // Writes the whole prefix, from its first byte, at the target's position; leaves the prefix
    // stream at its end.
    void save(ZtStream* target) override;

private:
    ZtPtr<ZtStream> prefix_;
};
