// The damage walk (support/damage_walk.h), from the file and through a pipe, over a file gpg -c
// encrypts (with few S2K rounds, so that each copy's key is quick to make), in a gpg home of its
// own that goes with its agent.
#include <gtest/gtest.h>

#include "support/damage_walk.h"

CINDERVOX_DAMAGE_WALK(OpenPgpDamageWalk, "gpg",
                      "h=$(mktemp -d) && GNUPGHOME=$h gpg --batch --s2k-count 65536 "
                      "--passphrase walk --pinentry-mode loopback -c -o ARCH data.txt; s=$?; "
                      "gpgconf --homedir $h --kill gpg-agent; rm -rf $h; exit $s",
                      "data.txt.gpg", nullptr, true, "walk");

CINDERVOX_ONE_PASS_DAMAGE_WALK(
    OpenPgpDamageWalk, "gpg",
    "h=$(mktemp -d) && GNUPGHOME=$h gpg --batch --s2k-count 65536 "
    "--passphrase walk --pinentry-mode loopback -c -o ARCH data.txt; s=$?; "
    "gpgconf --homedir $h --kill gpg-agent; rm -rf $h; exit $s",
    "data.txt.gpg", nullptr, true, "walk");
