// The damaged-archive update walk (support/damage_update_walk.h) over an archive Info-ZIP zip
// makes.
#include <gtest/gtest.h>

#include "support/damage_update_walk.h"

CINDERVOX_DAMAGE_UPDATE_WALK(ZipDamageUpdateWalk,
                             {"zip", "zip -qr ARCH .", "sample.zip", cvtest::zipDamageLayout},
                             cvtest::PeerListing::Python);
