// A description of every entry below a folder, for tests that must show that an operation
// created, changed or linked nothing where it should not: type, permission bits, size, link count,
// modification time and the content (a file's bytes, a link's target). Links are described, never
// followed.
#pragma once

#include <map>
#include <string>

namespace cvtest {

// Relative path (from `root`, '/'-separated; "." for the root itself) to its description.
using TreeSnapshot = std::map<std::string, std::string>;

// Entries whose relative path starts with one of `skip` (a folder's name, with everything below
// it) are left out.
TreeSnapshot snapshotTree(const std::string& root, const std::string& skip = std::string());

// The entries that differ between two snapshots, as readable lines ("+ added", "- removed",
// "~ changed"); empty when they are the same.
std::string diffTrees(const TreeSnapshot& before, const TreeSnapshot& after);

}  // namespace cvtest
