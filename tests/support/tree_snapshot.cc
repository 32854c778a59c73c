#include "support/tree_snapshot.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace cvtest {

namespace {

std::string describe(const std::string& path, const struct stat& st) {
    std::ostringstream out;
    out << std::oct << st.st_mode << std::dec << " size=" << st.st_size << " links=" << st.st_nlink
        << " mtime=" << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " uid=" << st.st_uid;
    if (S_ISREG(st.st_mode)) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream content;
        content << file.rdbuf();
        out << " data=" << std::hash<std::string>{}(content.str());
    } else if (S_ISLNK(st.st_mode)) {
        char target[4096];
        ssize_t n = ::readlink(path.c_str(), target, sizeof target);
        out << " -> " << std::string(target, n > 0 ? static_cast<size_t>(n) : 0);
    }
    return out.str();
}

void walk(const std::string& root, const std::string& relative, const std::string& skip,
          TreeSnapshot& out) {
    std::string path = relative == "." ? root : root + "/" + relative;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    out[relative] = describe(path, st);
    if (!S_ISDIR(st.st_mode)) return;
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string child = relative == "." ? name : relative + "/" + name;
        if (!skip.empty() && (child == skip || child.rfind(skip + "/", 0) == 0)) continue;
        walk(root, child, skip, out);
    }
    ::closedir(dir);
}

}  // namespace

TreeSnapshot snapshotTree(const std::string& root, const std::string& skip) {
    TreeSnapshot out;
    walk(root, ".", skip, out);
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
    for (const auto& [path, description] : after) {
        if (!before.count(path)) lines += "+ " + path + " " + description + "\n";
    }
    return lines;
}

}  // namespace cvtest
