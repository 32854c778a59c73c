// The damage walk (support/damage_walk.h) over a tree rar packs.
#include <gtest/gtest.h>

#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(RarDamageWalk, "rar", "rar a -r -idq ARCH a.txt dir", "sample.rar", nullptr,
                      false);
