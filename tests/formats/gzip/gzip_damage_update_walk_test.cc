// The damaged-archive update walk (support/damage_update_walk.h) over a file gzip packs.
#include <gtest/gtest.h>

#include "support/damage_update_walk.h"

CINDERVOX_DAMAGE_UPDATE_WALK(GzipDamageUpdateWalk,
                             {"gzip", "gzip -n -c data.txt > ARCH", "data.txt.gz", nullptr, true},
                             cvtest::PeerListing::Gzip);
