// PathTree (engine/path_tree.h): paths kept as a tree of their components, each node its own name
// and the node above it; nodes numbered in the order they were added; a path joined again on
// demand, as it went in (empty components dropped); a deep chain's nodes hold only their own
// names.
#include "engine/path_tree.h"

#include <gtest/gtest.h>

#include <string>

namespace {
namespace path_tree_test {

TEST(PathTree, PathsShareTheNodesOfTheirFoldersAndComeBackAsTheyWentIn) {
    PathTree tree;
    EXPECT_EQ(tree.add(L""), PathTree::kTop);
    EXPECT_EQ(tree.find(L""), PathTree::kTop);
    const u32 file = tree.add(L"a/b/c.txt");
    EXPECT_EQ(tree.size(), 3u);
    EXPECT_EQ(file, 2u);
    EXPECT_EQ(tree.find(L"a"), 0u);
    EXPECT_EQ(tree.find(L"a/b"), 1u);
    EXPECT_EQ(tree.parent(file), 1u);
    EXPECT_EQ(tree.parent(0), PathTree::kTop);
    EXPECT_EQ(tree.name(file), L"c.txt");
    EXPECT_EQ(std::wstring(tree.path(file).c_str()), L"a/b/c.txt");
    EXPECT_TRUE(tree.path(PathTree::kTop).isEmpty());

    // Below a folder the tree knows, only the new component is a new node.
    const u32 other = tree.add(L"a/b/d");
    EXPECT_EQ(tree.size(), 4u);
    EXPECT_EQ(tree.parent(other), 1u);
    EXPECT_EQ(tree.add(L"a/b/c.txt"), file);
    // Empty components are dropped; names compare by code point.
    EXPECT_EQ(tree.add(L"/a//b/c.txt/"), file);
    EXPECT_EQ(tree.find(L"A/b/c.txt"), PathTree::kNone);
    EXPECT_EQ(tree.find(L"a/b/c"), PathTree::kNone);
    EXPECT_EQ(tree.find(L"a/x/c.txt"), PathTree::kNone);
    // A name that only its text shares with another node is a node of its own.
    const u32 same = tree.add(L"b/c.txt");
    EXPECT_NE(same, file);
    EXPECT_EQ(std::wstring(tree.path(same).c_str()), L"b/c.txt");

    EXPECT_EQ(tree.child(1, L"c.txtXX", 5, false), file);
    EXPECT_EQ(tree.child(1, L"e", 1, false), PathTree::kNone);
    const u32 e = tree.child(1, L"e", 1, true);
    EXPECT_EQ(std::wstring(tree.path(e).c_str()), L"a/b/e");

    tree.clear();
    EXPECT_EQ(tree.size(), 0u);
    EXPECT_EQ(tree.find(L"a"), PathTree::kNone);
}

// A chain of 1 023 folders with names of 200 characters: one node per folder, each holding its
// own name, and the deepest path joined whole.
TEST(PathTree, ADeepChainHoldsItsOwnNames) {
    PathTree tree;
    std::wstring path;
    u32 node = PathTree::kTop;
    for (int level = 1; level <= 1023; ++level) {
        std::wstring own = std::to_wstring(level);
        own.resize(200, L'n');
        node = tree.child(node, own.data(), own.size(), true);
        path += (path.empty() ? L"" : L"/") + own;
    }
    EXPECT_EQ(tree.size(), 1023u);
    size_t names = 0;
    for (u32 at = 0; at < tree.size(); ++at) names += tree.name(at).size();
    EXPECT_EQ(names, 1023u * 200u);
    EXPECT_EQ(std::wstring(tree.path(node).c_str()), path);
    EXPECT_EQ(tree.find(path.c_str()), node);
}

}  // namespace path_tree_test
}  // namespace
