// The damage walk (support/damage_walk.h), from the file and through a pipe, over a file binhex
// encodes.
#include <gtest/gtest.h>

#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(BinHexDamageWalk, "binhex", "binhex -d data.txt > ARCH", "data.txt.hqx",
                      nullptr, true);

CINDERVOX_ONE_PASS_DAMAGE_WALK(BinHexDamageWalk, "binhex", "binhex -d data.txt > ARCH",
                               "data.txt.hqx", nullptr, true);
