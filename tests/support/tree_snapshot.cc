/*
 * Turns a folder tree into a sorted map from relative path to a one-line description, and two such
 * maps into a list of differences. snapshotTree starts walk at the root; walk records an entry
 * through describe and then descends if it is a folder. diffTrees compares the finished
 * descriptions as plain text, so both maps must be taken with the same parts, which compareTrees
 * ensures by passing one mask to both snapshots.
 */
#include "support/tree_snapshot.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace cvtest {

namespace {

const char* kindOf(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFREG: return "file";
        case S_IFDIR: return "folder";
        case S_IFLNK: return "link";
        case S_IFIFO: return "fifo";
        case S_IFSOCK: return "socket";
        case S_IFCHR: return "char";
        case S_IFBLK: return "block";
        default: return "unknown";
    }
}

std::string describe(const std::string& path, const struct stat& st, unsigned parts) {
    const bool link = S_ISLNK(st.st_mode);
    std::ostringstream out;
    out << kindOf(st.st_mode);
    if (parts & kTreeMode) out << " mode=" << std::oct << (st.st_mode & 07777) << std::dec;
    if (parts & kTreeSize) out << " size=" << st.st_size;
    if (parts & kTreeLinkCount) out << " links=" << st.st_nlink;
    if (parts & kTreeTime) out << " mtime=" << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
    if ((parts & kTreeSeconds) && !link) out << " mtime=" << st.st_mtim.tv_sec;
    if (parts & kTreeOwner) out << " uid=" << st.st_uid;
    if (S_ISREG(st.st_mode) && (parts & kTreeBytes)) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream content;
        content << file.rdbuf();
        const std::string bytes = content.str();
        // The content enters as its length and a std::hash value, which keeps the description to
        // one short line however large the file is. The hash is only comparable within one run of
        // the program.
        out << " bytes=" << bytes.size() << ":" << std::hex << std::hash<std::string>{}(bytes)
            << std::dec;
    } else if (link && (parts & kTreeLinkTarget)) {
        char target[4096];
        ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        // readlink writes no terminating zero, so its return value bounds the text; a failure (-1)
        // gives an empty target.
        out << " -> " << std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    return out.str();
}

void walk(const std::string& root, const std::string& relative, const std::string& skip,
          unsigned parts, TreeSnapshot& out) {
    std::string path = relative == "." ? root : root + "/" + relative;
    struct stat st;
    // lstat looks at a link itself, so a link to a parent folder cannot send the recursion round
    // in circles. A root that does not exist leaves the map empty, which compareTrees relies on.
    if (::lstat(path.c_str(), &st) != 0) return;
    out[relative] = describe(path, st, parts);
    if (!S_ISDIR(st.st_mode)) return;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string child = relative == "." ? name : relative + "/" + name;
        // Adding the slash makes the match end at a folder's name: with skip "out", both "out" and
        // "out/a" are left out while "outer" stays.
        if (!skip.empty() && (child == skip || child.rfind(skip + "/", 0) == 0)) continue;
        walk(root, child, skip, parts, out);
    }
    ::closedir(dir);
}

}  // namespace

TreeSnapshot snapshotTree(const std::string& root, const std::string& skip, unsigned parts) {
    TreeSnapshot out;
    walk(root, ".", skip, parts, out);
    return out;
}

std::string diffTrees(const TreeSnapshot& before, const TreeSnapshot& after) {
    std::string lines;
    for (const auto& [path, description] : before) {
        auto it = after.find(path);
        if (it == after.end()) {
            lines += "- " + path + "\n";
        } else if (it->second != description) {
            lines += "~ " + path + ": " + description + " => " + it->second + "\n";
        }
    }
    // Changed entries were reported by the first loop, so this one looks only for new paths and no
    // path gets two lines.
    for (const auto& [path, description] : after) {
        if (!before.count(path)) lines += "+ " + path + " " + description + "\n";
    }
    return lines;
}

std::string compareTrees(const std::string& expected, const std::string& actual, unsigned parts) {
    TreeSnapshot a = snapshotTree(expected, std::string(), parts);
    TreeSnapshot b = snapshotTree(actual, std::string(), parts);
    // A folder that is not there at all is a difference, not an empty tree.
    if (a.empty() || b.empty()) return a.empty() ? "no folder " + expected : "no folder " + actual;
    // The roots go only after the check above: an existing folder with nothing in it still has its
    // "." entry, and that is what tells it from a missing one.
    a.erase(".");
    b.erase(".");
    return diffTrees(a, b);
}

}  // namespace cvtest
