#include "platform/helper_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

#ifndef CINDERVOX_HELPER_DIR
// The helpers' folder from the folder of the program that starts them (bin/ to
// libexec/cindervox/); CMake passes the one its install folders make.
#define CINDERVOX_HELPER_DIR "../libexec/cindervox"
#endif

namespace {

void closeQuietly(int& fd) noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Owns what posix_spawn is given, for the length of one start.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool haveActions = false;
    bool haveAttributes = false;
    ~SpawnSetup() {
        if (haveActions) posix_spawn_file_actions_destroy(&actions);
        if (haveAttributes) posix_spawnattr_destroy(&attributes);
    }
};

}  // namespace

HelperProcess::~HelperProcess() { stop(0); }

std::string HelperProcess::pathOf(const char* name) {
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string();
    std::string path(self, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    path.resize(slash + 1);
    return path + CINDERVOX_HELPER_DIR + "/" + name;
}

bool HelperProcess::start(const std::string& path, const std::vector<std::string>& arguments,
                          int& error) {
    stop(0);
    error = 0;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        error = errno;
        return false;
    }
    int mine = ends[0];
    // Above the descriptors the helper gets, so that moving it to kSocket is a real dup2 (which
    // clears close-on-exec), whatever number the pair came with.
    int theirs = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    ::close(ends[1]);
    if (theirs < 0) {
        error = errno;
        closeQuietly(mine);
        return false;
    }
    std::vector<std::string> words;
    words.push_back(path);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    SpawnSetup setup;
    int code = posix_spawn_file_actions_init(&setup.actions);
    setup.haveActions = code == 0;
    if (code == 0) code = posix_spawnattr_init(&setup.attributes);
    setup.haveAttributes = setup.haveActions && code == 0;
    if (code == 0)
        code = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    if (code == 0)
        code = posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    if (code == 0) code = posix_spawn_file_actions_adddup2(&setup.actions, theirs, kSocket);
    if (code == 0) code = posix_spawn_file_actions_addclosefrom_np(&setup.actions, kSocket + 1);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    if (code == 0) code = posix_spawnattr_setsigmask(&setup.attributes, &none);
    if (code == 0) code = posix_spawnattr_setsigdefault(&setup.attributes, &all);
    if (code == 0) code = posix_spawnattr_setpgroup(&setup.attributes, 0);
    if (code == 0) {
        code = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETSIGMASK |
                                                               POSIX_SPAWN_SETSIGDEF |
                                                               POSIX_SPAWN_SETPGROUP);
    }
    pid_t pid = -1;
    if (code == 0)
        code = posix_spawn(&pid, path.c_str(), &setup.actions, &setup.attributes, argv.data(),
                           environ);
    ::close(theirs);
    if (code != 0) {
        error = code;
        closeQuietly(mine);
        return false;
    }
    pid_ = pid;
    socket_ = mine;
    // A descriptor to wait on for the process's end with a time limit (glibc's declaration of
    // pidfd_open lacks C linkage for C++).
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return true;
}

int HelperProcess::stop(int graceMs) noexcept {
    closeQuietly(socket_);
    if (pid_ < 0) return -1;
    bool ended = false;
    if (graceMs > 0 && pidfd_ >= 0) {
        // A helper stopped by a signal would sit out the whole grace: it goes on, to see its
        // socket closed.
        ::kill(pid_, SIGCONT);
        pollfd wait{pidfd_, POLLIN, 0};
        int ready;
        do {
            ready = ::poll(&wait, 1, graceMs);
        } while (ready < 0 && errno == EINTR);
        ended = ready > 0;
    }
    // Unreaped, the process keeps its number: the signal cannot reach another one.
    if (!ended) ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    closeQuietly(pidfd_);
    return status;
}

bool ztRestrictHelper() noexcept {
    const bool noNewPrivileges = ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0;
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    if (::close_range(HelperProcess::kSocket + 1, ~0u, 0) != 0) {
        for (int fd = HelperProcess::kSocket + 1; fd < 1024; ++fd) ::close(fd);
    }
    return noNewPrivileges;
}
