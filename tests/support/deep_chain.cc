/*
 * Has a fixture script build an archive of nested folders, extracts it in a probe process and
 * compares the tree on disk with the chain. The check recomputes each folder's name from its
 * level, so the script and deepChainName must keep to one formula. It goes down through open
 * descriptors and gives the first difference as text, which extractDeepChain turns into a test
 * failure.
 */
#include "support/deep_chain.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "support/child_process.h"
#include "support/test_support.h"

namespace cvtest {

namespace {

// 2021-03-04 05:06:07 UTC, the chain's times.
constexpr time_t kStamp = 1614834367;

// O_NOFOLLOW makes a symbolic link in the file's place read as "(missing)", which matches neither
// expected text.
std::string readAt(int folder, const char* name) {
    const int fd = ::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return "(missing)";
    std::string data;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return data;
}

// Sorted, since readdir promises no order. A folder that cannot be read gives an empty list, which
// never equals the caller's, as that holds at least one name.
std::vector<std::string> namesAt(int folder) {
    std::vector<std::string> names;
    // Opening "." gives the listing its own descriptor: closedir closes the one fdopendir took,
    // and the caller still needs `folder`.
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return names;
    }
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::string deepChainName(int level, const DeepChain& chain) {
    // With the default 100 to 200 the span is 101: level 1 gets 137 bytes, level 2 174, level 3
    // 110 (111 % 101 = 10). `longest` must not be below `shortest`, and `shortest` must cover the
    // number's digits, which resize would cut.
    const int length = chain.shortest + (37 * level) % (chain.longest - chain.shortest + 1);
    std::string name = std::to_string(level);
    name.resize(static_cast<size_t>(length), 'n');
    return name;
}

std::string deepChainProblems(const std::string& target, const DeepChain& chain) {
    // The mask can only be read by setting it, so it is put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    int folder = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return "no target folder";
    std::string problem;
    for (int level = 0; level <= chain.depth && problem.empty(); ++level) {
        const std::string at = "level " + std::to_string(level) + ": ";
        const std::string below =
            level < chain.depth ? deepChainName(level + 1, chain) : "bottom.txt";
        std::vector<std::string> expected = {below};
        if (level == 0 && !chain.fileOnly) expected.push_back("top.txt");
        std::sort(expected.begin(), expected.end());
        if (namesAt(folder) != expected) {
            problem = at + "other names than the chain's";
        } else if (level == 0 && !chain.fileOnly && readAt(folder, "top.txt") != "top\n") {
            problem = at + "top.txt differs";
        } else if (level == chain.depth && readAt(folder, "bottom.txt") != "bottom\n") {
            problem = at + "bottom.txt differs";
        } else if (level < chain.depth) {
            const int next =
                ::openat(folder, below.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            struct stat st {};
            if (next < 0 || ::fstat(next, &st) != 0) {
                problem = at + "the folder below cannot be opened";
            } else if (chain.fileOnly) {
                // A folder without an entry has the mode and time it was made with.
            } else if ((st.st_mode & 07777) != (0755 & ~mask)) {
                // Printed in decimal: 0755 shows as 493.
                problem = at + "the folder below has mode " + std::to_string(st.st_mode & 07777);
            } else if (st.st_mtime != kStamp) {
                problem = at + "the folder below has the time " + std::to_string(st.st_mtime);
            }
            ::close(folder);
            // A failed open leaves -1 here; `problem` then ends the loop and the close after it is
            // skipped.
            folder = next;
        }
    }
    if (folder >= 0) ::close(folder);
    return problem;
}

ProbePeak extractDeepChain(const std::string& script, const std::string& archive,
                           const std::string& target, const DeepChain& chain,
                           ProbeListeners listeners) {
    std::vector<std::string> make = {
        "python3", sourceDir() + "/tests/fixtures/" + script, archive, std::to_string(chain.depth),
        std::to_string(chain.shortest) + "-" + std::to_string(chain.longest)};
    if (chain.fileOnly) make.push_back("--file-only");
    const RunResult made = run(make);
    EXPECT_EQ(made.status, 0) << made.err;
    if (made.status != 0) return {};
    const ProbePeak peak = extractInProbe(archive, target, listeners);
    EXPECT_TRUE(peak.ran);
    EXPECT_EQ(peak.answer, 0u);
    // An EXPECT, so that the tree is removed and the peak returned even when it differs.
    EXPECT_EQ(deepChainProblems(target, chain), "");
    // Paths longer than the system takes: rm walks the tree folder by folder.
    run({"rm", "-rf", target});
    return peak;
}

void expectDeepChainExtracts(const std::string& script, const std::string& archive,
                             const std::string& target, const DeepChain& chain) {
    const ProbePeak peak = extractDeepChain(script, archive, target, chain);
    ASSERT_TRUE(peak.ran);
    EXPECT_LT(peak.peakKiB, kDeepChainPeakKiB);
}

}  // namespace cvtest
