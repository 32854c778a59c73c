// The damage walk (support/damage_walk.h), from the file and through a pipe, over a file uuencode
// and uuenview -x encode.
#include <gtest/gtest.h>

#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(UuDamageWalk, "uuencode", "uuencode data.txt data.txt > ARCH", "data.txt.uu",
                      cvtest::lineDamageLayout, true);
CINDERVOX_DAMAGE_WALK(XxDamageWalk, "uuenview", "uuenview -x data.txt > ARCH", "data.txt.xx",
                      cvtest::lineDamageLayout, true);

CINDERVOX_ONE_PASS_DAMAGE_WALK(UuDamageWalk, "uuencode", "uuencode data.txt data.txt > ARCH",
                               "data.txt.uu", cvtest::lineDamageLayout, true);

CINDERVOX_ONE_PASS_DAMAGE_WALK(XxDamageWalk, "uuenview", "uuenview -x data.txt > ARCH",
                               "data.txt.xx", cvtest::lineDamageLayout, true);
