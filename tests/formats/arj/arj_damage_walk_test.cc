// The damage walk (support/damage_walk.h) over a tree arj packs.
#include <gtest/gtest.h>

#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(ArjDamageWalk, "arj", "arj a -r -y ARCH '*' >/dev/null", "sample.arj",
                      nullptr, false);
