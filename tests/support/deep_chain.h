// A chain of folders one inside the other, 1 023 deep (the depth the archive tree takes) with
// names of 100 to 200 bytes, as the fixture scripts tests/fixtures/sevenzip/make_deep_iso.py and
// tests/fixtures/tar/make_deep_tar.py write it into an archive: "top.txt" beside the top folder,
// "bottom.txt" in the deepest, each folder 0755 with the time 2021-03-04 05:06:07 UTC. Its paths
// are far longer than the system takes in one call, and its depth times the length of its paths
// runs to hundreds of MB: extraction must keep what it needs per folder by the folder's own name,
// not by its path. expectDeepChainExtracts checks that it does.
#pragma once

#include <string>

#include "support/child_process.h"

namespace cvtest {

struct DeepChain {
    int depth = 1023;
    int shortest = 100;
    int longest = 200;
    // One file below the chain ("bottom.txt"), its folders implied by its path: no entries of
    // their own, no "top.txt" (the scripts' --file-only).
    bool fileOnly = false;
};

// The most memory an extraction of the chain may take (the peak of extractInProbe's process). The
// engine needs some 25 MiB for it (about 100 MiB with AddressSanitizer, whose shadow and
// bookkeeping grow what a process holds); a whole path kept per folder in any one place (the
// Rock Ridge walk's entries alone) takes 180 MiB more, in every place 1.8 GiB.
constexpr long kDeepChainPeakKiB = 160 * 1024;

// The name the scripts give the folder at `level` (1 for the top one).
std::string deepChainName(int level, const DeepChain& chain);

// "" when the tree below `target` is the chain's: each folder alone in the one above with its name,
// mode (less the umask) and time (those of a folder with an entry of its own), "top.txt" (unless
// fileOnly) and "bottom.txt" with their bytes, nothing else; else what is wrong. The walk goes
// folder by folder from open descriptors.
std::string deepChainProblems(const std::string& target, const DeepChain& chain);

// Makes the chain's archive at `archive` with `script` (below tests/fixtures; the archive's type
// from its name's ending, as the script takes it), extracts it into `target` in extractInProbe's
// process with `listeners`, and checks the answer and the tree, which is removed afterwards; what
// the probe said (its peak and the bytes its engine's blocks held), for the caller's bounds.
ProbePeak extractDeepChain(const std::string& script, const std::string& archive,
                           const std::string& target, const DeepChain& chain = {},
                           ProbeListeners listeners = ProbeListeners::None);

// extractDeepChain, and the peak against kDeepChainPeakKiB.
void expectDeepChainExtracts(const std::string& script, const std::string& archive,
                             const std::string& target, const DeepChain& chain = {});

}  // namespace cvtest
