// The damage walk (support/damage_walk.h), from the file and through a pipe, over a tree GNU tar
// packs.
#include <gtest/gtest.h>

#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(TarDamageWalk, "tar", "tar -cf ARCH .", "sample.tar", cvtest::tarDamageLayout,
                      false);

CINDERVOX_ONE_PASS_DAMAGE_WALK(TarDamageWalk, "tar", "tar -cf ARCH .", "sample.tar",
                               cvtest::tarDamageLayout, false);
