// The damage walk (support/damage_walk.h) over a tree jlha packs.
#include <gtest/gtest.h>

#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(LhaDamageWalk, "jlha", "jlha a2q ARCH a.txt dir >/dev/null",
                      "sample.lzh", nullptr, false);
