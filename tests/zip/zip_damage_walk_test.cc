// The damage walk (support/damage_walk.h), from the file and through a pipe, over an archive
// Info-ZIP zip makes.
#include <gtest/gtest.h>

#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(ZipDamageWalk, "zip", "zip -qr ARCH .", "sample.zip",
                      cvtest::zipDamageLayout);
CINDERVOX_ONE_PASS_DAMAGE_WALK(ZipDamageWalk, "zip", "zip -qr ARCH .", "sample.zip",
                               cvtest::zipDamageLayout);
