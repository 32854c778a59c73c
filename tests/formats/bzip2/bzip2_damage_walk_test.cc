// The damage walk (support/damage_walk.h), from the file and through a pipe, over a file bzip2
// packs.
#include <gtest/gtest.h>

#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(Bzip2DamageWalk, "bzip2", "bzip2 -c data.txt > ARCH", "data.txt.bz2", nullptr,
                      true);

CINDERVOX_ONE_PASS_DAMAGE_WALK(Bzip2DamageWalk, "bzip2", "bzip2 -c data.txt > ARCH", "data.txt.bz2",
                               nullptr, true);
