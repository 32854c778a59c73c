// The damage walk (support/damage_walk.h) over a file compress packs.
#include <gtest/gtest.h>

#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(CompressDamageWalk, "compress", "compress -c data.txt > ARCH", "data.txt.Z",
                      cvtest::compressDamageLayout, true);
