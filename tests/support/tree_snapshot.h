// A description of every entry below a folder, for tests that must show that an operation
// created, changed or linked nothing where it should not (every part of each entry: kind,
// permission bits, size, link count, modification time, owner and content), and for tests that
// compare the tree an operation made with the one it should have made (names, kinds, bytes, link
// targets and modes, by default). A file's content is its bytes, a link's its target text; links
// are described, never followed.
#pragma once

#include <map>
#include <string>

namespace cvtest {

// The parts of an entry a description holds; its relative path and its kind (file, folder, link,
// fifo, socket, char or block device) are always part of it.
enum TreePart : unsigned {
    kTreeMode = 1u << 0,        // permission bits with the set-id and sticky bits (07777)
    kTreeBytes = 1u << 1,       // a file's size and bytes
    kTreeLinkTarget = 1u << 2,  // a symbolic link's target text
    kTreeSize = 1u << 3,        // st_size of every entry, folders included
    kTreeLinkCount = 1u << 4,   // the hard link count
    kTreeTime = 1u << 5,        // modification time to the nanosecond
    kTreeSeconds = 1u << 6,     // modification time in whole seconds, what archives keep (not
                                // of links: no archive restores a link's own time)
    kTreeOwner = 1u << 7,       // owning user id
    // What a watched area is snapshot with: anything an operation could change.
    kTreeEverything = kTreeMode | kTreeBytes | kTreeLinkTarget | kTreeSize | kTreeLinkCount |
                      kTreeTime | kTreeOwner,
    // What compareTrees looks at by default: what an archive restores of a tree.
    kTreeContent = kTreeMode | kTreeBytes | kTreeLinkTarget,
};

// Relative path (from `root`, '/'-separated; "." for the root itself) to its description.
using TreeSnapshot = std::map<std::string, std::string>;

// Entries whose relative path starts with `skip` (a folder's name, with everything below it) are
// left out.
TreeSnapshot snapshotTree(const std::string& root, const std::string& skip = std::string(),
                          unsigned parts = kTreeEverything);

// The entries that differ between two snapshots, as readable lines ("+ added", "- removed",
// "~ changed"); empty when they are the same.
std::string diffTrees(const TreeSnapshot& before, const TreeSnapshot& after);

// The difference between the trees below `expected` and `actual` in `parts` (the folders
// themselves are not compared), as diffTrees gives it: "- name" is missing from `actual`,
// "+ name" is there and not expected. Empty when the trees are the same.
std::string compareTrees(const std::string& expected, const std::string& actual,
                         unsigned parts = kTreeContent);

}  // namespace cvtest
