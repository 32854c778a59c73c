// The damaged-archive update walk (support/damage_update_walk.h) over the tar forms GNU tar
// makes: plain, in gzip and in bzip2.
#include <gtest/gtest.h>

#include "support/damage_update_walk.h"

CINDERVOX_DAMAGE_UPDATE_WALK(TarDamageUpdateWalk,
                             {"tar", "tar -cf ARCH .", "sample.tar", cvtest::tarDamageLayout},
                             cvtest::PeerListing::Python);
CINDERVOX_DAMAGE_UPDATE_WALK(TarGzipDamageUpdateWalk, {"tar", "tar -czf ARCH .", "sample.tar.gz"},
                             cvtest::PeerListing::Python);
CINDERVOX_DAMAGE_UPDATE_WALK(TarBzip2DamageUpdateWalk, {"tar", "tar -cjf ARCH .", "sample.tar.bz2"},
                             cvtest::PeerListing::Python);
