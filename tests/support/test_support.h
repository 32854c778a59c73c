// Helpers shared by every test binary: a temporary folder, the path of the shared folder beside
// the checkout, peer programs (skipped locally when missing, a failure under CI; their list is
// support/peer_programs.h), small file and process helpers, hex text, the error code a call
// throws, and scoped changes of the environment, time zone and locale.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "support/peer_programs.h"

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
// The bytes of the file `relative` below `folder`, reached folder by folder without following a
// link (a path longer than the system takes in one call is fine); "(missing)" when it is not
// there.
std::string readFileBelow(const std::string& folder, const std::string& relative);
// The names in a folder (not "." and ".."), sorted; none when it cannot be read.
std::vector<std::string> namesIn(const std::string& folder);

// Lower-case hex of `size` bytes at `data`, as peers (openssl, Python's .hex()) print them.
std::string toHex(const void* data, size_t size);
inline std::string toHex(const std::string& bytes) { return toHex(bytes.data(), bytes.size()); }
inline std::string toHex(const std::vector<uint8_t>& bytes) {
    return toHex(bytes.data(), bytes.size());
}
// The bytes written as hex digits in `text` (either case); anything else (spaces, line breaks) is
// skipped, and an odd last digit is dropped.
std::vector<uint8_t> fromHex(const std::string& text);

// Deterministic pseudo-random bytes.
std::vector<uint8_t> randomBytes(size_t count, uint32_t seed);
std::string randomString(size_t count, uint32_t seed);

// The code of the ZtException `f` throws, or 0 when it throws none.
template <class F>
u32 errorCode(F&& f) {
    try {
        f();
    } catch (const ZtException& e) {
        return e.code;
    }
    return 0;
}

// Sets (or, given no value, removes) an environment variable for the life of the object and then
// puts back what was there before; child processes started meanwhile inherit the change.
class ScopedEnv {
public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv() { restore(); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    // Puts the old value back now; the destructor then does nothing more.
    void restore();

private:
    std::string name_;
    std::optional<std::string> old_;
    bool restored_ = false;
};

// Sets TZ (and tzset) for the life of the object, then restores the old zone.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    ScopedEnv tz_;
};

// Switches one locale category (setlocale) for the life of the object, then restores it; with no
// name it only saves the category, for code under test that sets the locale itself.
class ScopedLocale {
public:
    explicit ScopedLocale(int category, const char* name = nullptr);
    ~ScopedLocale();
    ScopedLocale(const ScopedLocale&) = delete;
    ScopedLocale& operator=(const ScopedLocale&) = delete;

private:
    int category_;
    std::string saved_;
};

// For the life of the object the calling thread reaches files as the user nobody (its file-system
// user id) where the test runs as root: without root's right to read and write anything, as a
// user's program does. Other threads keep theirs; elsewhere it changes nothing.
class AsNobody {
public:
    AsNobody();
    ~AsNobody();
    AsNobody(const AsNobody&) = delete;
    AsNobody& operator=(const AsNobody&) = delete;

private:
    bool root_;
};

// A fresh temporary folder, removed with everything in it when the fixture ends. Only the process
// that made it removes it: a forked child (a death test, a FIPS check) that leaves through exit()
// runs the destructors of static folders too, and must not take a folder the parent still reads.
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
    pid_t owner_;
};

// A test fixture that gives each test its own temporary folder.
class TempDirTest : public ::testing::Test {
protected:
    TempDir tmp;
};

}  // namespace cvtest

// Skips the test when `program` is missing; fails it under CI=true, and on every machine when the
// program is not in the peer list (support/peer_programs.h).
#define REQUIRE_PEER(program)                                      \
    do {                                                           \
        if (!::cvtest::havePeer(program)) {                        \
            if (::testing::Test::HasFailure()) return;             \
            GTEST_SKIP() << "peer program missing: " << (program); \
        }                                                          \
    } while (0)
