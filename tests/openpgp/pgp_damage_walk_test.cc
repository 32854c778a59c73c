// The damage walk (support/damage_walk.h) over a file gpg -c encrypts (with few S2K rounds, so that
// each copy's key is quick to make).
#include <gtest/gtest.h>

#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(DISABLED_OpenPgpDamageWalk, "gpg",
                      "GNUPGHOME=$(mktemp -d) gpg --batch --s2k-count 65536 --passphrase walk "
                      "--pinentry-mode loopback -c -o ARCH data.txt",
                      "data.txt.gpg", nullptr, true, "walk");
