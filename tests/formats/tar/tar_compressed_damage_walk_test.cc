// The damage walk (support/damage_walk.h), from the file and through a pipe, over a tree GNU tar
// packs with gzip and bzip2.
#include <gtest/gtest.h>

#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(TarGzipDamageWalk, "tar", "tar -czf ARCH .", "sample.tar.gz", nullptr, false);
CINDERVOX_DAMAGE_WALK(TarBzip2DamageWalk, "tar", "tar -cjf ARCH .", "sample.tar.bz2", nullptr,
                      false);

CINDERVOX_ONE_PASS_DAMAGE_WALK(TarGzipDamageWalk, "tar", "tar -czf ARCH .", "sample.tar.gz",
                               nullptr, false);

CINDERVOX_ONE_PASS_DAMAGE_WALK(TarBzip2DamageWalk, "tar", "tar -cjf ARCH .", "sample.tar.bz2",
                               nullptr, false);
