// The damage walk (support/damage_walk.h) over a tree arj packs; through a pipe it is refused.
#include <gtest/gtest.h>

#include "core/zt_error_codes.h"
#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(ArjDamageWalk, "arj", "arj a -r -y ARCH '*' >/dev/null", "sample.arj",
                      nullptr, false);

CINDERVOX_ONE_PASS_REFUSED(ArjDamageWalk, ZT_E_SEEK, "arj", "arj a -r -y ARCH '*' >/dev/null",
                           "sample.arj", nullptr, false);
