// The damage walk (support/damage_walk.h) over an archive Info-ZIP zip makes.
#include <gtest/gtest.h>

#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(ZipDamageWalk, "zip", "zip -qr ARCH .", "sample.zip",
                      cvtest::zipDamageLayout);
