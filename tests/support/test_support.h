// Helpers shared by every test binary: a temporary folder, the path of the shared folder beside
// the checkout, peer programs (skipped locally when missing, a failure under CI), and small file
// and process helpers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cvtest {

// The shared folder beside the checkout, where the benchmark corpus script lives;
// CINDERVOX_SHARED_DIR overrides it.
std::string sharedDir();
// The checkout's root folder.
std::string sourceDir();

// True when CI=true is set: missing peers fail instead of skipping.
bool underCi();
// Full path of `program` on PATH, or empty.
std::string findProgram(const std::string& program);

// Result of a child process.
struct RunResult {
    int status = -1;  // exit code, or -1 when it did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};
// Runs `argv` (no shell), feeding `input` to its standard input.
RunResult run(const std::vector<std::string>& argv, const std::string& input = std::string(),
              const std::string& workDir = std::string());
// Runs a shell command line through /bin/sh -c.
RunResult runShell(const std::string& command, const std::string& input = std::string());

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);
bool fileExists(const std::string& path);

// Deterministic pseudo-random bytes.
std::vector<uint8_t> randomBytes(size_t count, uint32_t seed);
std::string randomString(size_t count, uint32_t seed);

// A fresh temporary folder, removed with everything in it when the fixture ends.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // path() + "/" + name
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A test fixture that gives each test its own temporary folder.
class TempDirTest : public ::testing::Test {
protected:
    TempDir tmp;
};

}  // namespace cvtest

// Skips the test when `program` is missing, or fails it under CI=true.
#define REQUIRE_PEER(program)                                                                  \
    do {                                                                                       \
        if (::cvtest::findProgram(program).empty()) {                                          \
            if (::cvtest::underCi()) FAIL() << "peer program missing under CI: " << (program); \
            GTEST_SKIP() << "peer program missing: " << (program);                             \
        }                                                                                      \
    } while (0)
