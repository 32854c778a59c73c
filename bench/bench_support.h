// Small helpers the benchmark programs share: running a shell line quietly, finding a peer
// program, and the sizes of files and trees.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/zt_string.h"

namespace bench {

// Runs `command` with its output thrown away; true when it exits with 0.
inline bool shell(const std::string& command) {
    return std::system(("(" + command + ") >/dev/null 2>&1").c_str()) == 0;
}

inline bool onPath(const std::string& program) { return shell("command -v '" + program + "'"); }

inline unsigned long long fileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<unsigned long long>(st.st_size) : 0;
}

// The bytes of the files below `path`, as `du` counts them.
inline unsigned long long treeSize(const std::string& path) {
    FILE* p = ::popen(("du -sb --apparent-size '" + path + "' | cut -f1").c_str(), "r");
    unsigned long long size = 0;
    if (p) {
        if (std::fscanf(p, "%llu", &size) != 1) size = 0;
        ::pclose(p);
    }
    return size;
}

inline ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

}  // namespace bench
