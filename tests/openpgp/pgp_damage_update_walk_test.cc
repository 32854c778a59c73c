// The damaged-archive update walk (support/damage_update_walk.h) over messages gpg makes without
// encryption: a literal data packet as it is, and one inside a compressed packet; each in a gpg
// home of its own that goes with its agent.
#include <gtest/gtest.h>

#include "support/damage_update_walk.h"

CINDERVOX_DAMAGE_UPDATE_WALK(OpenPgpLiteralDamageUpdateWalk,
                             {"gpg",
                              "h=$(mktemp -d) && GNUPGHOME=$h gpg --batch -z 0 --store -o ARCH "
                              "data.txt; s=$?; gpgconf --homedir $h --kill all; rm -rf $h; exit $s",
                              "data.txt.gpg", nullptr, true},
                             cvtest::PeerListing::OpenPgp);
CINDERVOX_DAMAGE_UPDATE_WALK(OpenPgpCompressedDamageUpdateWalk,
                             {"gpg",
                              "h=$(mktemp -d) && GNUPGHOME=$h gpg --batch --compress-algo zlib "
                              "--store -o ARCH data.txt; s=$?; gpgconf --homedir $h --kill all; "
                              "rm -rf $h; exit $s",
                              "data.txt.gpg", nullptr, true},
                             cvtest::PeerListing::OpenPgp);
