// The damage walk (support/damage_walk.h) over a tree 7zz packs.
#include <gtest/gtest.h>

#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(SevenZipDamageWalk, "7zz", "7zz a -bd ARCH a.txt dir >/dev/null", "sample.7z",
                      nullptr, false);
