// The damage walk (support/damage_walk.h), from the file and through a pipe, over a file gzip
// packs.
#include <gtest/gtest.h>

#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(GzipDamageWalk, "gzip", "gzip -n -c data.txt > ARCH", "data.txt.gz", nullptr,
                      true);

CINDERVOX_ONE_PASS_DAMAGE_WALK(GzipDamageWalk, "gzip", "gzip -n -c data.txt > ARCH", "data.txt.gz",
                               nullptr, true);
