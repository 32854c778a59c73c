// The damage walk (support/damage_walk.h) over a tree rar packs; through a pipe it is refused.
#include <gtest/gtest.h>

#include "formats/rar/rar_extract_archive.h"
#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(RarDamageWalk, "rar", "rar a -r -idq ARCH a.txt dir", "sample.rar", nullptr,
                      false);

CINDERVOX_ONE_PASS_REFUSED(RarDamageWalk, ZT_E_RAR_NO_FILE_NAME, "rar",
                           "rar a -r -idq ARCH a.txt dir", "sample.rar", nullptr, false);
