// The damaged-archive update walk (support/damage_update_walk.h) over a file bzip2 packs.
#include <gtest/gtest.h>

#include "support/damage_update_walk.h"

CINDERVOX_DAMAGE_UPDATE_WALK(Bzip2DamageUpdateWalk,
                             {"bzip2", "bzip2 -c data.txt > ARCH", "data.txt.bz2", nullptr, true},
                             cvtest::PeerListing::Bzip2);
