// The damage walk (support/damage_walk.h) over a tree genisoimage puts in an ISO 9660 image.
#include <gtest/gtest.h>

#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(IsoDamageWalk, "genisoimage", "genisoimage -quiet -R -o ARCH .", "sample.iso",
                      nullptr, false);
