// The damage walk (support/damage_walk.h) over a tree GNU tar packs.
#include <gtest/gtest.h>

#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(TarDamageWalk, "tar", "tar -cf ARCH .", "sample.tar", cvtest::tarDamageLayout,
                      false);
