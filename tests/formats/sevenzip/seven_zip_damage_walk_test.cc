// The damage walk (support/damage_walk.h) over a tree 7zz packs; through a pipe it is refused.
#include <gtest/gtest.h>

#include "core/zt_error_codes.h"
#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(SevenZipDamageWalk, "7zz", "7zz a -bd ARCH a.txt dir >/dev/null", "sample.7z",
                      nullptr, false);

CINDERVOX_ONE_PASS_REFUSED(SevenZipDamageWalk, ZT_E_SEEK, "7zz",
                           "7zz a -bd ARCH a.txt dir >/dev/null", "sample.7z", nullptr, false);
