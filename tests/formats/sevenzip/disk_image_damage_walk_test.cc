// The damage walk (support/damage_walk.h) over a tree genisoimage puts in an ISO 9660 image; its
// one-pass road refuses it, and a UDF image of the same tree.
#include <gtest/gtest.h>

#include "core/zt_error_codes.h"
#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(IsoDamageWalk, "genisoimage", "genisoimage -quiet -R -o ARCH .", "sample.iso",
                      nullptr, false);

CINDERVOX_ONE_PASS_REFUSED(IsoDamageWalk, ZT_E_SEEK, "genisoimage",
                           "genisoimage -quiet -R -o ARCH .", "sample.iso", nullptr, false);

CINDERVOX_ONE_PASS_REFUSED(UdfDamageWalk, ZT_E_SEEK, "genisoimage",
                           "genisoimage -quiet -udf -o ARCH . 2>/dev/null", "sample.udf", nullptr,
                           false);
