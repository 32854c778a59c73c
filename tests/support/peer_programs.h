// The peer programs the tests run, each with the Debian package that installs it: the one list of
// them. REQUIRE_PEER and havePeer take only programs listed here, so a test that starts using a
// new peer fails on every machine until it is listed, and scripts_tests checks every package of
// the list against scripts/install-deps, so that a fresh machine gets them all.
#pragma once

#include <string>
#include <vector>

namespace cvtest {

struct PeerProgram {
    const char* program;  // the name the tests run (a path's last component counts as its name)
    const char* package;  // the Debian package that installs it
};

const std::vector<PeerProgram>& peerPrograms();

// The package of `program` (a name, or a path whose last component is listed), or null when the
// program is not listed.
const char* peerPackage(const std::string& program);

// Whether `program` can run here. A program that is not listed fails the calling test on every
// machine; a listed one that is missing fails it under CI=true. Either way the answer is false
// and the caller leaves its check out.
bool havePeer(const std::string& program);

}  // namespace cvtest
