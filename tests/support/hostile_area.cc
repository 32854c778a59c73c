/*
 * Builds a small folder tree in a temporary directory, runs a callback on it and puts what went
 * wrong into text. The constructor fixes the three paths that run works with; run compares
 * snapshots of everything but the target from before and after the callback, then appends a
 * separate scan of the target itself. That scan also works alone on a folder, and a last helper
 * makes several trees for one fixture script.
 */
#include "support/hostile_area.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <vector>

#include "support/tree_snapshot.h"

namespace cvtest {

namespace {

void makeFolder(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0) ADD_FAILURE() << "cannot make " << path;
}

std::string realPath(const std::string& path) {
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) ? std::string(real) : std::string();
}

// `path` (absolute) with "." and ".." taken away by their text alone.
std::string lexicallyNormal(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        // A ".." with nothing left to remove is dropped, as at the file system's root:
        // "/a/../../b" gives "/b".
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out;
    for (const std::string& part : parts) out += "/" + part;
    return out.empty() ? "/" : out;
}

bool within(const std::string& path, const std::string& folder) {
    // The added slash keeps a sibling such as "/t/target2" from counting as inside "/t/target".
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

}  // namespace

HostileArea::HostileArea() {
    makeFolder(top_.file("l1"));
    makeFolder(top_.file("l1/l2"));
    root_ = top_.file("l1/l2/area");
    target_ = root_ + "/target";
    outside_ = root_ + "/outside";
    for (const std::string& folder : {root_, target_, outside_, outside_ + "/dir"})
        makeFolder(folder);
    writeFile(outside_ + "/secret", "secret");
    writeFile(outside_ + "/x", "outside x");
}

std::string HostileArea::run(const std::function<void()>& extract) const {
    // Relative to top_ and naming the same folder as target_; the two must change together, or the
    // target's own new files would show up as differences.
    const std::string skip = "l1/l2/area/target";
    const TreeSnapshot before = snapshotTree(top_.path(), skip);
    extract();
    std::string report = diffTrees(before, snapshotTree(top_.path(), skip));
    return report + unsafeEntries(target_);
}

std::string unsafeEntries(const std::string& folder) {
    const std::string inside = realPath(folder);
    if (inside.empty()) return "no folder " + folder + "\n";
    std::string report;
    for (const auto& [path, description] : snapshotTree(folder, std::string(), kTreeMode)) {
        const std::string full = path == "." ? folder : folder + "/" + path;
        struct stat st {};
        if (::lstat(full.c_str(), &st) != 0) continue;
        if (st.st_mode & 07000)
            report += path + " has set-id or sticky bits: " + description + "\n";
        if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISSOCK(st.st_mode))
            report += path + " is a " + description + "\n";
        if (!S_ISLNK(st.st_mode)) continue;
        char text[4096];
        const ssize_t n = ::readlink(full.c_str(), text, sizeof text);
        // readlink adds no terminating zero, so the count it returns sets the length.
        const std::string linkTarget(text, n > 0 ? static_cast<size_t>(n) : 0);
        if (!linkTarget.empty() && linkTarget[0] == '/') {
            report += path + " -> " + linkTarget + " (absolute)\n";
            continue;
        }
        // Following the links matters where the text looks harmless: with d/up -> "..", the link
        // "d/up/d/up/../outside" reads as d/up/d/outside below the folder but really ends beside
        // it.
        std::string resolved = realPath(full);
        if (resolved.empty()) {
            // Dangling (or a loop): where its text leads from the folder that holds it.
            const std::string parent = realPath(full.substr(0, full.rfind('/')));
            // For target/climb -> "../../nowhere" the text removes target and area, leaving
            // l1/l2/nowhere below the top, which is outside.
            resolved = lexicallyNormal(parent + "/" + linkTarget);
        }
        if (!within(resolved, inside))
            report += path + " -> " + linkTarget + " leads to " + resolved + "\n";
    }
    return report;
}

void makeHostileAreas(std::vector<std::unique_ptr<HostileArea>>& areas, size_t count,
                      const std::string& script, const std::string& folder) {
    std::string roots;
    for (size_t i = 0; i < count; ++i) {
        areas.push_back(std::make_unique<HostileArea>());
        roots += " " + areas.back()->root();
    }
    RunResult made = runShell("python3 " + sourceDir() + "/" + script + " " + folder + roots);
    // ASSERT_EQ returns from this function only, so a caller carries on with the areas already
    // added.
    ASSERT_EQ(made.status, 0) << made.err;
}

}  // namespace cvtest
