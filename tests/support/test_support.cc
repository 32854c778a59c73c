/*
 * Runs child programs, reads and writes files, makes hex and random data, and changes process-wide
 * state for the length of a scope. The shell helper goes through run(), which returns the child's
 * output, error text and status in one result and reports a failed start there too instead of
 * throwing. The scoped types save the old state in their constructor and put it back in their
 * destructor, so nested ones must end in reverse order. The environment, locale and time zone
 * belong to the whole process, so other threads see those changes as well.
 */
#include "support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace cvtest {

std::string sharedDir() {
    // An empty variable counts as unset, so the built-in path is used for it too.
    if (const char* env = std::getenv("CINDERVOX_SHARED_DIR"); env && *env) return env;
    return CINDERVOX_SHARED_DIR;
}

std::string sourceDir() { return CINDERVOX_SOURCE_DIR; }

bool underCi() {
    const char* ci = std::getenv("CI");
    return ci && std::string(ci) == "true";
}

std::string findProgram(const std::string& program) {
    // A name with a slash is a path already and skips the PATH search, as in a shell.
    if (program.find('/') != std::string::npos) {
        return access(program.c_str(), X_OK) == 0 ? program : std::string();
    }
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry means the current folder: "/bin::/usr/bin" tries /bin, then ".",
        // then /usr/bin.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::string();
}

RunResult run(const std::vector<std::string>& argv, const std::string& input,
              const std::string& workDir) {
    RunResult result;
    int inPipe[2], outPipe[2], errPipe[2];
    // Close-on-exec keeps the child from inheriting the pipes' original descriptors. A leftover
    // write end of its own stdin would keep it from ever seeing end of input. The copies that dup2
    // puts on 0, 1 and 2 do not carry the flag and stay open.
    if (pipe2(inPipe, O_CLOEXEC) || pipe2(outPipe, O_CLOEXEC) || pipe2(errPipe, O_CLOEXEC)) {
        throw std::runtime_error("pipe failed");
    }
    // posix_spawn, not fork: a fork copies the page tables of the whole test process (large under
    // the sanitizers) for every program a test runs, and the parent then pays a fault for each
    // page it writes.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        // As a shell reports it: 126 for a folder or program it cannot enter or run, 127 for a
        // program it cannot find.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
            close(fd);
        result.status = spawned == ENOENT ? 127 : 126;
        result.err = std::string(argv.empty() ? "" : argv[0]) + ": " + std::strerror(spawned);
        return result;
    }
    // The parent must drop the child's ends. While it held a write end of the output pipes, their
    // reads would never reach end of file and the loop below would not finish.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    size_t written = 0;
    if (input.empty()) {
        // Closing at once gives a child that reads stdin end of file instead of a wait.
        close(inPipe[1]);
        inPipe[1] = -1;
    } else {
        // A blocking write of input larger than the pipe's free space could stall here while the
        // child stalls on its own full output pipe, and neither would move again. Non-blocking
        // writes let the loop go on draining output.
        fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
    }
    bool outOpen = true, errOpen = true;
    char buf[65536];
    // Runs until both outputs reach end of file and the input is closed, not until the child
    // exits: a background process that inherited stdout keeps it going.
    while (outOpen || errOpen || inPipe[1] >= 0) {
        pollfd fds[3];
        int n = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (outOpen) {
            fds[n] = {outPipe[0], POLLIN, 0};
            outIdx = n++;
        }
        if (errOpen) {
            fds[n] = {errPipe[0], POLLIN, 0};
            errIdx = n++;
        }
        if (inPipe[1] >= 0) {
            fds[n] = {inPipe[1], POLLOUT, 0};
            inIdx = n++;
        }
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // Any event counts, not just POLLIN: a hang-up without data must lead to the read that
        // returns 0 and ends the stream, or poll would report it again and again.
        if (outIdx >= 0 && fds[outIdx].revents) {
            ssize_t r = read(outPipe[0], buf, sizeof buf);
            if (r > 0)
                result.out.append(buf, r);
            else
                outOpen = false;
        }
        if (errIdx >= 0 && fds[errIdx].revents) {
            ssize_t r = read(errPipe[0], buf, sizeof buf);
            if (r > 0)
                result.err.append(buf, r);
            else
                errOpen = false;
        }
        if (inIdx >= 0 && fds[inIdx].revents) {
            ssize_t w = write(inPipe[1], input.data() + written, input.size() - written);
            if (w > 0) written += w;
            // An error other than a full pipe drops the rest of the input: marking all of it as
            // written makes the next test close the pipe, and the child's output is still
            // collected.
            if (w < 0 && errno != EAGAIN) written = input.size();
            if (written >= input.size()) {
                close(inPipe[1]);
                inPipe[1] = -1;
            }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal has no exit code and gives -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

RunResult runShell(const std::string& command, const std::string& input) {
    return run({"/bin/sh", "-c", command}, input);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Opens the path one component at a time, each relative to the folder before it and with
// O_NOFOLLOW, so a symbolic link anywhere below `folder` gives "(missing)" instead of its target's
// data. For "a/b", the first round opens "a" as a folder and sets start to 2; the second finds no
// slash and opens "b" as the file.
std::string readFileBelow(const std::string& folder, const std::string& relative) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (size_t start = 0; fd >= 0;) {
        const size_t slash = relative.find('/', start);
        const std::string name = relative.substr(start, slash - start);
        const int flags = slash == std::string::npos ? O_RDONLY : O_RDONLY | O_DIRECTORY;
        const int next = ::openat(fd, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (fd < 0) return "(missing)";
    std::string data;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return data;
}

bool fileExists(const std::string& path) {
    struct stat st;
    // lstat looks at the link itself, so a dangling symbolic link exists.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        out.push_back(entry.path().filename().string());
    // Directory order is unspecified; sorting lets tests compare the list directly.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint8_t> randomBytes(size_t count, uint32_t seed) {
    // The standard fixes this generator's output, so a seed gives the same bytes everywhere; each
    // byte is the low eight bits of one draw.
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(count);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

std::string randomString(size_t count, uint32_t seed) {
    auto bytes = randomBytes(count, seed);
    return std::string(bytes.begin(), bytes.end());
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/cvtest-XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable buffer with a closing zero.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
    owner_ = getpid();
}

TempDir::~TempDir() {
    // A forked child that runs this destructor must not delete the folder its parent still uses.
    if (getpid() != owner_) return;
    std::error_code ec;
    // Make everything removable first (tests may leave 0000 files and folders).
    for (auto it = std::filesystem::recursive_directory_iterator(
             path_, std::filesystem::directory_options::skip_permission_denied, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // chmod follows links, so links are skipped to leave their targets' modes alone. A folder
        // is changed before the iterator advances into it, which makes its contents reachable.
        if (!it->is_symlink()) chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string toHex(const void* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Characters that are not hex digits are skipped, even between the two halves of a byte: "4 a:6F"
// gives 0x4A and 0x6F. A last digit without a partner is dropped.
std::vector<uint8_t> fromHex(const std::string& text) {
    std::vector<uint8_t> out;
    int high = -1;
    for (char c : text) {
        int value;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else
            continue;
        if (high < 0) {
            high = value;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | value));
            high = -1;
        }
    }
    return out;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // Copied before the change, since setenv may invalidate the pointer. old_ stays empty for an
    // unset variable, so restoring removes it rather than leaving it set to "".
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value)
        setenv(name_.c_str(), value->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

void ScopedEnv::restore() {
    // Makes a second call harmless: it cannot overwrite a value set after the first.
    if (restored_) return;
    restored_ = true;
    if (old_)
        setenv(name_.c_str(), old_->c_str(), 1);
    else
        unsetenv(name_.c_str());
}

ScopedTimeZone::ScopedTimeZone(const char* zone) : tz_("TZ", std::string(zone)) { tzset(); }

ScopedTimeZone::~ScopedTimeZone() {
    // Restored by hand because members are destroyed only after this body, and tzset must read the
    // old TZ.
    tz_.restore();
    tzset();
}

// setlocale with a null name only reports the current locale. The name is kept as a string because
// a later setlocale may overwrite the returned buffer.
ScopedLocale::ScopedLocale(int category, const char* name)
    : category_(category), saved_(std::setlocale(category, nullptr)) {
    if (name) std::setlocale(category, name);
}

ScopedLocale::~ScopedLocale() { std::setlocale(category_, saved_.c_str()); }

// Only the file system user id changes, and on Linux only for the calling thread. Leaving 0 also
// drops root's override of file permissions, so modes such as 0000 take effect; the effective id
// stays 0, which allows the way back. Without root this does nothing.
AsNobody::AsNobody() : root_(::geteuid() == 0) {
    // The user nobody of Debian's base passwd.
    if (root_) ::setfsuid(65534);
}

AsNobody::~AsNobody() {
    if (root_) ::setfsuid(0);
}

}  // namespace cvtest
