// The damaged-archive update walk: the damage walk's copies (damage_walk.h) of a small archive a
// format's peer makes, each opened as a program updates an archive (ztOpenDelayFile, the type
// detected), changed without touching what it holds (a file added at its top; the one file of a
// single-file format is left as it is) and saved over itself. Each copy must either update with
// every entry the peer finds in the undamaged archive intact, or fail and leave its file byte for
// byte as it was, with nothing left beside it. An entry is intact when the peer reads it from the
// updated archive as it reads it from the undamaged one, or as it reads it from the damaged copy
// (damage inside an entry's stored bytes comes through as it was: the save copies stored bytes,
// it does not mend them). A save never writes an archive short.
//
// A writable format joins with one line in its test folder (the archive as a damage walk names
// it, then how the peer reads it):
//
//     CINDERVOX_DAMAGE_UPDATE_WALK(ZipDamageUpdateWalk,
//                                  {"zip", "zip -qr ARCH .", "sample.zip",
//                                  cvtest::zipDamageLayout}, cvtest::PeerListing::Python);
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/damage_walk.h"

namespace cvtest {

// How the peer reads an archive: every entry with a digest of its data.
enum class PeerListing {
    Python,   // python3's zipfile, or its tarfile (with any compression it reads)
    Gzip,     // gzip -dc: the one file
    Bzip2,    // bzip2 -dc: the one file
    OpenPgp,  // gpg -d, in a home of its own: the one file
};

struct DamageUpdateWalk {
    // The peer, its command, the archive's name, its layout and whether the sample is one file,
    // as in the damage walk (no passphrase: the walk's archives are not encrypted).
    DamageWalk archive;
    PeerListing listing = PeerListing::Python;
};

// The copies one update walk saves: fewer than the extraction walk's, since each copy is also
// read by the peer.
constexpr size_t kDamageUpdateCopies = 100;

// What the peer finds in the archive at `path`: full names (folders ending in '/') to the
// sha-256 of their data ("folder" for a folder, "unreadable" for data the peer fails on). Empty
// when the peer cannot open the archive at all.
std::map<std::string, std::string> peerListing(PeerListing listing, const std::string& path);
// The same of several archives at once (one peer process where the peer reads several).
std::vector<std::map<std::string, std::string>> peerListings(PeerListing listing,
                                                             const std::vector<std::string>& paths);

// Runs the walk for the test that calls it; its findings are the test's failures.
void runDamageUpdateWalk(const DamageUpdateWalk& walk);

}  // namespace cvtest

#define CINDERVOX_DAMAGE_UPDATE_WALK(suite, ...)                                \
    TEST(suite, DamagedCopiesUpdateWithEveryEntryIntactOrStayAsTheyWere) {      \
        ::cvtest::runDamageUpdateWalk(::cvtest::DamageUpdateWalk{__VA_ARGS__}); \
    }
