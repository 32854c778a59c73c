// The damage walk (support/damage_walk.h), from the file and through a pipe, over a file compress
// packs.
#include <gtest/gtest.h>

#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(CompressDamageWalk, "compress", "compress -c data.txt > ARCH", "data.txt.Z",
                      cvtest::compressDamageLayout, true);

CINDERVOX_ONE_PASS_DAMAGE_WALK(CompressDamageWalk, "compress", "compress -c data.txt > ARCH",
                               "data.txt.Z", cvtest::compressDamageLayout, true);
