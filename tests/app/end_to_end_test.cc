// The real program under an X server of its own (cvtest::XServer: Xvfb on a display number nobody
// holds, with an authority file of its own), with a session bus of its own (dbus-daemon) and a
// fake notification server that records what it is sent (app_test_helper notify-server): zip a
// folder and unzip it elsewhere, Cancel pressed with xdotool, bad and hostile input, the quit rule
// across two launches, SIGTERM in the middle of a job and a launch after SIGKILL, passphrases typed
// into the real dialogs. Screenshots of the progress window and of the passphrase dialogs land in
// the build folder (screenshots/).

#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/display_probe.h"
#include "app_test_support.h"
#include "support/child_process.h"
#include "support/hostile_area.h"
#include "support/scoped_tmpfs.h"
#include "support/test_support.h"
#include "support/x_server.h"

namespace {

using cvtest::run;
using cvtest::runShell;
using cvtest::writeFile;

long long nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A process started in the background (its own children included, as a process group), with its
// standard output and error in a file.
class Background {
public:
    ~Background() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool start(const std::vector<std::string>& argv, const std::string& outPath) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const std::string program = argv[0][0] == '/' ? argv[0] : cvtest::findProgram(argv[0]);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            const int fd = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            ::execv(program.c_str(), args.data());
            ::_exit(127);
        }
        return pid_ > 0;
    }
    // The exit status, or -1 when it is still running after `ms`.
    int wait(int ms) {
        const long long until = nowMs() + ms;
        while (true) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (nowMs() > until) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    pid_t pid_ = -1;
};

struct Note {
    std::string kind;  // Notify or Reply
    long long ms = 0;
    std::string title;
    std::string text;
    std::string icon;          // the app_icon argument
    std::string desktopEntry;  // the desktop-entry hint
};

class EndToEnd : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        for (const char* peer : {"Xvfb", "xauth", "dbus-daemon", "xdotool"}) REQUIRE_PEER(peer);
        work = tmp.file("work");
        record = tmp.file("record");
        ASSERT_EQ(
            runShell("mkdir -p " + quote(work) + " " + quote(tmp.file("config/cindervox")) + " " +
                     quote(tmp.file("bin")) + " && mkdir -m 700 " + quote(tmp.file("runtime")))
                .status,
            0);
        // The first run opens the welcome page through xdg-open: a stand-in records it.
        writeFile(tmp.file("bin/xdg-open"),
                  "#!/bin/sh\necho \"$@\" >> " + quote(tmp.file("xdg-open.log")) + "\n");
        ::chmod(tmp.file("bin/xdg-open").c_str(), 0755);
        configure("encrypt=false\ninstall-thank-you=true\n");
        ASSERT_TRUE(bus.start({"dbus-daemon", "--session", "--nofork", "--print-address=1"}));
        const std::string address = bus.firstLine();
        ASSERT_FALSE(address.empty());
        env.emplace_back(std::make_unique<cvtest::ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", address));
        env.emplace_back(
            std::make_unique<cvtest::ScopedEnv>("XDG_CONFIG_HOME", tmp.file("config")));
        env.emplace_back(
            std::make_unique<cvtest::ScopedEnv>("XDG_RUNTIME_DIR", tmp.file("runtime")));
        const char* path = std::getenv("PATH");
        env.emplace_back(std::make_unique<cvtest::ScopedEnv>(
            "PATH", tmp.file("bin") + ":" + (path ? path : "/usr/bin:/bin")));
        std::filesystem::create_directories(screenshots());
        // One server for the test's launches, without resets: a launch that connects while the
        // server still takes the previous one's leaving would otherwise meet it resetting, as any
        // client would. (FirstClientOfAFreshServer starts servers with resets.)
        ASSERT_TRUE(x.start(tmp.file("xauthority"), tmp.file("xvfb.err"), {"-noreset"}))
            << cvtest::readFile(tmp.file("xvfb.err"));
    }

    static std::string screenshots() { return std::string(CINDERVOX_BINARY_DIR) + "/screenshots"; }

    void configure(const std::string& values) {
        writeFile(tmp.file("config/cindervox/cindervox.conf"), "[General]\n" + values);
    }
    void startServer(int delayMs = 0) {
        server = std::make_unique<cvtest::ChildProcess>();
        ASSERT_TRUE(server->start(
            {CINDERVOX_TEST_HELPER, "notify-server", record, "--delay-ms", std::to_string(delayMs)},
            tmp.file("server.err")));
        ASSERT_EQ(server->firstLine(), "ready");
    }
    // A server that also shows each notification on the test's X server, in a window titled
    // "Notification N" (the Nth), for screenshots.
    void startShowingServer() {
        server = std::make_unique<cvtest::ChildProcess>();
        ASSERT_TRUE(server->start(onX({CINDERVOX_TEST_HELPER, "notify-server", record, "--show"}),
                                  tmp.file("server.err")));
        ASSERT_EQ(server->firstLine(), "ready") << cvtest::readFile(tmp.file("server.err"));
    }
    // `command` on the test's X server.
    std::vector<std::string> onX(const std::vector<std::string>& command) const {
        std::vector<std::string> argv = {"env", "-u", "QT_QPA_PLATFORM"};
        for (const std::string& assignment : x.environment()) argv.push_back(assignment);
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }
    // The program on the test's X server: argv for it, or a shell line ($APP is the program).
    std::vector<std::string> underX(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {CINDERVOX_PROGRAM};
        argv.insert(argv.end(), args.begin(), args.end());
        return onX(argv);
    }
    // `script` run by sh under the fixture's X server, with $APP, $HELPER and the function
    // `window TITLE`: the first visible window whose title matches TITLE, within a minute (nothing
    // and status 1 without one). It searches again and again rather than once with --sync: a
    // search that meets a window as it closes (a prompt just answered) ends with BadWindow.
    std::vector<std::string> shellUnderX(const std::string& script) const {
        static const std::string kWindow =
            "window() {\n"
            "  for i in $(seq 600); do\n"
            "    w=$(xdotool search --onlyvisible --name \"$1\" 2>/dev/null | head -n1)\n"
            "    [ -n \"$w\" ] && { echo \"$w\"; return 0; }\n"
            "    sleep 0.1\n"
            "  done\n"
            "  return 1\n"
            "}\n";
        return onX({"APP=" CINDERVOX_PROGRAM, "HELPER=" CINDERVOX_TEST_HELPER, "sh", "-c",
                    kWindow + script});
    }
    // The start of a shell script: the program run in the work folder with `args` (its standard
    // error into `err`) in the background as $app, and $wid the first visible window titled
    // `title` within a minute (empty without one).
    std::string launchToWindow(const std::string& args, const std::string& err,
                               const std::string& title) const {
        return "cd " + quote(work) + " && \"$APP\"" + (args.empty() ? "" : " " + args) + " 2>" +
               quote(err) + " & app=$!\nwid=$(window '" + title + "')\n";
    }
    cvtest::RunResult app(const std::vector<std::string>& args) {
        return run(underX(args), "", work);
    }
    // As app, with the program's own exit status in `status` as the shell reports it (128 + the
    // signal's number for a signal); -1 when it never ran.
    cvtest::RunResult appStatus(const std::vector<std::string>& args) {
        std::string line = "cd " + quote(work) + " || exit 3\n\"$APP\"";
        for (const std::string& a : args) line += " " + quote(a);
        line += "\necho \"app=$?\"\n";
        cvtest::RunResult r = run(shellUnderX(line));
        const size_t at = r.out.rfind("app=");
        r.status = at == std::string::npos ? -1 : std::atoi(r.out.c_str() + at + 4);
        return r;
    }

    std::vector<Note> notes() const {
        std::vector<Note> out;
        std::ifstream in(record);
        std::string line;
        while (std::getline(in, line)) {
            std::vector<std::string> f;
            std::stringstream fields(line);
            std::string part;
            while (std::getline(fields, part, '\t')) f.push_back(part);
            Note n;
            n.kind = f.size() > 0 ? f[0] : "";
            n.ms = f.size() > 1 ? std::stoll(f[1]) : 0;
            if (n.kind == "Notify") {
                n.title = f.size() > 2 ? f[2] : "";
                n.text = f.size() > 3 ? f[3] : "";
                n.icon = f.size() > 4 ? f[4] : "";
                n.desktopEntry = f.size() > 5 ? f[5] : "";
            }
            out.push_back(n);
        }
        return out;
    }
    std::vector<Note> notified() const {
        std::vector<Note> out;
        for (const Note& n : notes())
            if (n.kind == "Notify") out.push_back(n);
        return out;
    }
    bool waitForNotes(size_t count, const char* kind, int ms) {
        const long long until = nowMs() + ms;
        while (nowMs() < until) {
            size_t seen = 0;
            for (const Note& n : notes()) seen += n.kind == kind;
            if (seen >= count) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Names in the work folder that a save leaves while it writes (its temporary file).
    std::string leftovers() const {
        return runShell("cd " + quote(work) +
                        " && ls -A | grep -v -x -e big -e small -e photos || true")
            .out;
    }
    // A sparse file of `gib` GiB of zeros: made at once, read fast, and long to compress.
    std::string bigFile(int gib) {
        const std::string big = work + "/big";
        EXPECT_EQ(run({"truncate", "-s", std::to_string(gib) + "G", big}).status, 0);
        return big;
    }

    std::string work;
    std::string record;
    cvtest::ChildProcess bus;
    std::unique_ptr<cvtest::ChildProcess> server;
    std::vector<std::unique_ptr<cvtest::ScopedEnv>> env;
    cvtest::XServer x;
};

// The main job: a folder zipped, the archive unzipped into the stored folder, the trees the same,
// the notifications' words exact, with the program's icon and desktop entry; the welcome page opens
// on the first run only.
TEST_F(EndToEnd, ZipAndUnzipElsewhere) {
    startServer();
    const std::string elsewhere = tmp.file("elsewhere");
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    configure("encrypt=false\nextract_folder_tag=3\nextract_folder=" + elsewhere + "\n");
    ASSERT_EQ(runShell("mkdir -p " + quote(work + "/photos/sub")).status, 0);
    writeFile(work + "/photos/a.txt", "alpha\n");
    writeFile(work + "/photos/sub/b.bin", cvtest::randomString(100000, 4));

    cvtest::RunResult r = app({"--compress", "photos"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = app({"--extract", "photos.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run({"diff", "-r", work + "/photos", elsewhere + "/photos"}).status, 0);

    const std::vector<Note> n = notified();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].title, "Cindervox: Success");
    EXPECT_EQ(n[0].text, "2 file(s) and 2 folder(s) were zipped to photos.zip");
    EXPECT_EQ(n[1].title, "Cindervox: Success");
    EXPECT_EQ(n[1].text, "2 file(s) and 2 folder(s) from photos.zip were unzipped to " + elsewhere);
    // The program's icon, and its desktop entry for servers that group messages by it.
    for (const Note& note : n) {
        EXPECT_EQ(note.icon, "cindervox");
        EXPECT_EQ(note.desktopEntry, "cindervox");
    }
    EXPECT_EQ(cvtest::readFile(tmp.file("xdg-open.log")),
              "file://" CINDERVOX_BINARY_DIR "/share/cindervox/pages/welcome.html\n");
    struct stat st;
    ASSERT_EQ(::stat(tmp.file("config/cindervox/cindervox.conf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Cancel pressed in "Creating archive" ends the job cancelled, with neither the archive nor its
// temporary file left; the screenshot is taken first.
TEST_F(EndToEnd, CancelWhileCreating) {
    startServer();
    const std::string big = bigFile(16);
    const std::string shot = screenshots() + "/progress-create.png";
    ::unlink(shot.c_str());
    const std::string script =
        launchToWindow("--compress big", tmp.file("app.err"), "Creating archive") +
        "[ -n \"$wid\" ] || { echo no window; kill $app; exit 3; }\n"
        "sleep 0.3\n"
        "\"$HELPER\" grab \"$wid\" " +
        quote(shot) +
        " || echo no screenshot\n"
        "xdotool windowfocus \"$wid\" key Return\n"
        "sleep 0.5\n"
        "eval $(xdotool getwindowgeometry --shell \"$wid\")\n"
        "kill -0 $app 2>/dev/null && xdotool mousemove --window \"$wid\" "
        "$((WIDTH - 45)) $((HEIGHT - 22)) click 1\n"
        "wait $app; echo \"app=$?\"\n";
    const cvtest::RunResult r = run(shellUnderX(script));
    // A job that did not succeed: the launch's status is 1.
    EXPECT_NE(r.out.find("app=1"), std::string::npos)
        << r.out << r.err << cvtest::readFile(tmp.file("app.err"));
    const std::vector<Note> n = notified();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].title, "Cindervox: Cancel");
    EXPECT_EQ(n[0].text, "Zip big.zip was cancelled");
    EXPECT_EQ(leftovers(), "");
    EXPECT_GT(cvtest::readFile(shot).size(), 1000u);
    EXPECT_EQ(cvtest::readFile(shot).substr(1, 3), "PNG");
}

// "Extracting archive" on screen, saved as a screenshot, then cancelled; the log says which
// unzip the Cancel stopped, and that it was cancelled, in words.
TEST_F(EndToEnd, ExtractingScreenshot) {
    REQUIRE_PEER("python3");
    startServer();
    // Many small entries: quick to make, some seconds to extract.
    const char* script =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    for i in range(40000):\n"
        "        z.writestr('d%03d/f%05d.txt' % (i % 200, i), b'x')\n";
    ASSERT_EQ(run({"python3", "-c", script, work + "/many.zip"}).status, 0);
    const std::string shot = screenshots() + "/progress-extract.png";
    ::unlink(shot.c_str());
    const std::string line =
        launchToWindow("--extract many.zip", tmp.file("app.err"), "Extracting archive") +
        "[ -n \"$wid\" ] && \"$HELPER\" grab \"$wid\" " + quote(shot) +
        "\n"
        "[ -n \"$wid\" ] && xdotool windowfocus \"$wid\" key Escape\n"
        "wait $app; echo \"app=$?\"\n";
    const cvtest::RunResult r = run(shellUnderX(line));
    EXPECT_GT(cvtest::readFile(shot).size(), 1000u);
    const std::vector<Note> n = notified();
    ASSERT_EQ(n.size(), 1u);
    // Cancelled with Escape (status 1), or done before it arrived (0).
    if (n[0].text == "Unzip of many.zip was cancelled") {
        EXPECT_NE(r.out.find("app=1"), std::string::npos) << r.out << r.err;
        const std::string log = cvtest::readFile(tmp.file("app.err"));
        EXPECT_NE(log.find("Cancel pressed: extracting archive " + work + "/many.zip stops\n"),
                  std::string::npos)
            << log;
        EXPECT_NE(log.find("Unzip of " + work + "/many.zip was cancelled\n"), std::string::npos)
            << log;
        EXPECT_EQ(log.find("failed, status 4"), std::string::npos) << log;
    } else {
        EXPECT_EQ(n[0].text, "40000 file(s) and 200 folder(s) from many.zip were unzipped to " +
                                 work + "/many");
        EXPECT_NE(r.out.find("app=0"), std::string::npos) << r.out << r.err;
    }
}

// Started without a request, the program shows the preferences as its main window, titled with the
// program's name once: a screenshot of each tab (reached with the tabs' mnemonics), then Escape
// closes the window, which quits.
TEST_F(EndToEnd, PreferencesWindowTabs) {
    configure("encrypt=false\ninstall-thank-you=true\ninstall-default=true\n");
    const char* tabs[] = {"extraction", "encryption", "formats"};
    std::string line = launchToWindow("", tmp.file("app.err"), "Preferences") +
                       "[ -n \"$wid\" ] || { kill $app; exit 1; }\n"
                       "echo \"title=$(xdotool getwindowname \"$wid\")\"\n"
                       "xdotool windowfocus --sync \"$wid\"; sleep 0.5\n";
    const char* keys[] = {"", "alt+y", "alt+r"};
    for (int i = 0; i < 3; ++i) {
        const std::string shot = screenshots() + "/preferences-" + tabs[i] + ".png";
        ::unlink(shot.c_str());
        if (*keys[i]) line += std::string("xdotool key ") + keys[i] + "; sleep 0.5\n";
        line += "\"$HELPER\" grab \"$wid\" " + quote(shot) + "\n";
    }
    line += "xdotool key Escape\nwait $app; echo \"app=$?\"\n";
    const cvtest::RunResult r = run(shellUnderX(line));
    EXPECT_NE(r.out.find("app=0"), std::string::npos) << r.out << r.err;
    // The desktop adds the program's name once.
    EXPECT_NE(r.out.find("title=Preferences \xE2\x80\x94 Cindervox\n"), std::string::npos) << r.out;
    std::vector<std::string> shots;
    for (const char* tab : tabs) {
        shots.push_back(cvtest::readFile(screenshots() + "/preferences-" + tab + ".png"));
        EXPECT_GT(shots.back().size(), 1000u) << tab;
    }
    // Each tab shows something else.
    EXPECT_NE(shots[0], shots[1]);
    EXPECT_NE(shots[1], shots[2]);
}

// Files that are no archive give the error's words; a hostile archive the warning, with nothing
// written outside its folder; without a notification server the same words go to standard error.
TEST_F(EndToEnd, BadAndHostileInput) {
    REQUIRE_PEER("python3");
    REQUIRE_PEER("zip");
    startServer();
    cvtest::HostileArea area;
    const std::string d = area.target();
    writeFile(d + "/text.txt", "just text\n");
    writeFile(d + "/<b>&amp;.txt", "a name with markup in it\n");
    writeFile(work + "/a.txt", "a\n");
    ASSERT_EQ(run({"zip", "-q", "-j", d + "/good.zip", work + "/a.txt"}).status, 0);
    writeFile(d + "/truncated.zip", cvtest::readFile(d + "/good.zip").substr(0, 40));
    ASSERT_EQ(::mkdir((d + "/folder.zip").c_str(), 0755),
              0);  // a name that cannot be read as a file
    const std::string fixtures = tmp.file("fixtures");
    ASSERT_EQ(run({"python3", cvtest::sourceDir() + "/tests/zip/zip_fixtures.py", fixtures}).status,
              0);
    writeFile(d + "/hostile_links.zip", cvtest::readFile(fixtures + "/hostile_links.zip"));
    cvtest::RunResult r;
    EXPECT_EQ(area.run([&] {
        r = appStatus({"--extract", d + "/truncated.zip", d + "/text.txt", d + "/folder.zip",
                       d + "/hostile_links.zip", d + "/<b>&amp;.txt"});
    }),
              "");
    EXPECT_EQ(r.status, 1) << r.err;
    std::map<std::string, Note> byName;
    for (const Note& n : notified()) {
        for (const char* name : {"truncated.zip", "text.txt", "folder.zip", "hostile_links.zip"})
            if (n.text.find(name) != std::string::npos) byName[name] = n;
    }
    ASSERT_EQ(byName.size(), 4u);
    for (const char* name : {"truncated.zip", "text.txt", "folder.zip"}) {
        EXPECT_EQ(byName[name].title, "Cindervox: Error");
        EXPECT_EQ(byName[name].text.rfind(
                      std::string("Unsupported or invalid archive ") + name + ", status: ", 0),
                  0u)
            << byName[name].text;
    }
    EXPECT_EQ(byName["text.txt"].text, "Unsupported or invalid archive text.txt, status: 1001");
    // The server reads markup: the name is escaped for it.
    const std::vector<Note> all = notified();
    EXPECT_NE(std::find_if(all.begin(), all.end(),
                           [](const Note& n) {
                               return n.text ==
                                      "Unsupported or invalid archive &lt;b&gt;&amp;amp;.txt, "
                                      "status: 1001";
                           }),
              all.end());
    EXPECT_EQ(byName["hostile_links.zip"].title, "Cindervox: Warning");
    EXPECT_EQ(byName["hostile_links.zip"].text.rfind("Only ", 0), 0u)
        << byName["hostile_links.zip"].text;
    EXPECT_EQ(cvtest::readFile(area.outside() + "/secret"), "secret");

    // No server: the words on standard error.
    server.reset();
    r = appStatus({"--extract", d + "/text.txt"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("Cindervox: Error: Unsupported or invalid archive text.txt, status: 1001\n"),
        std::string::npos)
        << r.err;
}

// Where the cause of a failure lies outside the archive, the notification says it in plain words
// and names the file or folder: the archive missing or not the user's to read, a folder that is
// read-only (by its permissions, or on a read-only disk), a disk that is full. The program runs
// without root's right to read and write anything (as any user would), and the two disks are
// small file systems of the test's own.
TEST_F(EndToEnd, MessagesNameTheCauseOutsideTheArchive) {
    REQUIRE_PEER("zip");
    const bool root = ::geteuid() == 0;
    if (root) REQUIRE_PEER("setpriv");
    startServer();
    writeFile(tmp.file("x.txt"), "x\n");
    writeFile(tmp.file("y.txt"), "y\n");
    writeFile(tmp.file("zeros.bin"), std::string(1 << 20, '\0'));
    ASSERT_EQ(run({"zip", "-q", "-j", work + "/one.zip", tmp.file("x.txt")}).status, 0);
    ASSERT_EQ(
        run({"zip", "-q", "-j", work + "/two.zip", tmp.file("x.txt"), tmp.file("y.txt")}).status,
        0);
    ASSERT_EQ(run({"zip", "-q", "-j", work + "/zeros.zip", tmp.file("zeros.bin")}).status, 0);
    ASSERT_EQ(runShell("cp " + quote(work + "/one.zip") + " " + quote(work + "/locked.zip") +
                       " && chmod 000 " + quote(work + "/locked.zip") + " && mkdir " +
                       quote(work + "/ro") + " && cp " + quote(work + "/one.zip") + " " +
                       quote(work + "/two.zip") + " " + quote(work + "/ro") + " && chmod 555 " +
                       quote(work + "/ro"))
                  .status,
              0);
    // A disk with no room for the 1 MiB the archive unpacks to, and a disk mounted read-only.
    cvtest::ScopedTmpfs small(tmp.file("small"), "64k");
    cvtest::ScopedTmpfs frozen(tmp.file("frozen"), "64k");
    const bool disks = small.mounted() && frozen.mounted();
    if (disks) {
        ASSERT_EQ(runShell("cp " + quote(work + "/zeros.zip") + " " + quote(small.path()) +
                           " && cp " + quote(work + "/one.zip") + " " + quote(tmp.file("x.txt")) +
                           " " + quote(frozen.path()))
                      .status,
                  0);
        ASSERT_EQ(::mount(nullptr, frozen.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
                  0);
    }
    // Root reads and writes anything: the program runs without that power, as a user's would.
    const std::string user =
        root ? "setpriv --bounding-set -dac_override,-dac_read_search \"$APP\"" : "\"$APP\"";
    std::string script = "cd " + quote(work) + " || exit 3\n" + user +
                         " --extract nothere.zip; echo \"missing=$?\"\n" + user +
                         " --extract locked.zip; echo \"unreadable=$?\"\n" + user +
                         " --extract-here ro/one.zip ro/two.zip; echo \"read-only=$?\"\n";
    if (disks) {
        script += user + " --extract-here " + quote(small.path() + "/zeros.zip") +
                  "; echo \"full=$?\"\n" + user + " --extract-here " +
                  quote(frozen.path() + "/one.zip") + "; echo \"frozen=$?\"\n" + user +
                  " --compress " + quote(frozen.path() + "/x.txt") + "; echo \"frozen-zip=$?\"\n";
    }
    const cvtest::RunResult r = run(shellUnderX(script));
    for (const char* launch : {"missing=1", "unreadable=1", "read-only=1"})
        EXPECT_NE(r.out.find(launch), std::string::npos) << launch << "\n" << r.out << r.err;
    std::vector<std::string> expected = {
        "Unable to unzip nothere.zip: the file " + work +
            "/nothere.zip does not exist (status 302)",
        "Unable to unzip locked.zip: you have no permission to read " + work +
            "/locked.zip (status 307)",
        "No files were unzipped from one.zip: the folder " + work + "/ro is read-only",
        "Unable to unzip two.zip: the folder " + work + "/ro is read-only (status 307)",
    };
    if (disks) {
        for (const char* launch : {"full=1", "frozen=1", "frozen-zip=1"})
            EXPECT_NE(r.out.find(launch), std::string::npos) << launch << "\n" << r.out << r.err;
        expected.push_back("Unable to unzip zeros.zip: the disk holding the folder " +
                           small.path() + " is full (status 310). Nothing was left on disk");
        expected.push_back("No files were unzipped from one.zip: the folder " + frozen.path() +
                           " is read-only");
        expected.push_back("Zip x.zip failed: the folder " + frozen.path() +
                           " is read-only (status 309)");
    } else {
        std::cout << "[ NOTE     ] no tmpfs mounts here (they need root): the full and read-only "
                     "disks are left out\n";
    }
    std::vector<std::string> texts;
    for (const Note& n : notified()) {
        EXPECT_EQ(n.title, "Cindervox: Error") << n.text;
        texts.push_back(n.text);
    }
    std::sort(texts.begin(), texts.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(texts, expected) << r.out << r.err;
    // Nothing was written beside the archives that could not be unzipped.
    EXPECT_EQ(runShell("ls -A " + quote(work + "/ro")).out, "one.zip\ntwo.zip\n");
}

// Files a zip cannot read are left out, and the notification names them with why, each counted
// as a warning: one unreadable file by name, and of five, the first three and how many more; the
// log names every one. The program runs without root's right to read anything, as a user's would.
TEST_F(EndToEnd, AZipNamesTheFilesItLeftOut) {
    const bool root = ::geteuid() == 0;
    if (root) REQUIRE_PEER("setpriv");
    startServer();
    ASSERT_EQ(runShell("mkdir " + quote(work + "/docs") + " " + quote(work + "/many")).status, 0);
    writeFile(work + "/docs/readme.txt", "read me\n");
    writeFile(work + "/docs/secret.txt", "secret\n");
    writeFile(work + "/many/open.txt", "open\n");
    for (int i = 1; i <= 5; ++i)
        writeFile(work + "/many/locked" + std::to_string(i) + ".txt", "locked\n");
    ASSERT_EQ(runShell("chmod 000 " + quote(work + "/docs/secret.txt") + " " + quote(work) +
                       "/many/locked*")
                  .status,
              0);
    const std::string user =
        root ? "setpriv --bounding-set -dac_override,-dac_read_search \"$APP\"" : "\"$APP\"";
    const cvtest::RunResult r = run(
        shellUnderX("cd " + quote(work) + " || exit 3\n" + user + " --compress docs 2>" +
                    quote(tmp.file("docs.err")) + "; echo \"docs=$?\"\n" + user +
                    " --compress many 2>" + quote(tmp.file("many.err")) + "; echo \"many=$?\"\n"));
    EXPECT_NE(r.out.find("docs=1"), std::string::npos) << r.out << r.err;
    EXPECT_NE(r.out.find("many=1"), std::string::npos) << r.out << r.err;
    const std::vector<Note> n = notified();
    ASSERT_EQ(n.size(), 2u) << r.out << r.err;
    EXPECT_EQ(n[0].title, "Cindervox: Warning");
    EXPECT_EQ(
        n[0].text,
        "Only 1 of 2 file(s) and 1 folder(s) were zipped to docs.zip with 1 warning(s): you have "
        "no permission to read " +
            work + "/docs/secret.txt");
    EXPECT_EQ(n[1].title, "Cindervox: Warning");
    const std::string locked =
        "you have no permission to read " +
        std::regex_replace(work, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)") +
        "/many/locked[1-5]\\.txt";
    EXPECT_TRUE(std::regex_match(
        n[1].text,
        std::regex("Only 1 of 6 file\\(s\\) and 1 folder\\(s\\) were zipped to many\\.zip with "
                   "5 warning\\(s\\): " +
                   locked + "; " + locked + "; " + locked + "; and 2 more file\\(s\\) left out")))
        << n[1].text;
    // The log names each file left out once.
    const std::string log = cvtest::readFile(tmp.file("many.err"));
    for (int i = 1; i <= 5; ++i) {
        const std::string line = "Left out of " + work +
                                 "/many.zip, code 307: you have no "
                                 "permission to read " +
                                 work + "/many/locked" + std::to_string(i) + ".txt\n";
        const size_t at = log.find(line);
        EXPECT_NE(at, std::string::npos) << line << log;
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << line << log;
    }
}

// A folder whose files a zip cannot list (a subfolder the user may not open) is zipped without
// them, and the notification names it with why, counted as a warning, and counts files and
// folders apart, never the folder's files as zipped; the log names it; status 1. The program runs
// without root's right to read anything, as a user's would.
TEST_F(EndToEnd, AZipNamesTheFolderWhoseFilesItCouldNotList) {
    REQUIRE_PEER("unzip");
    const bool root = ::geteuid() == 0;
    if (root) REQUIRE_PEER("setpriv");
    startServer();
    ASSERT_EQ(runShell("mkdir -p " + quote(work + "/docs/locked")).status, 0);
    writeFile(work + "/docs/a.txt", "a\n");
    writeFile(work + "/docs/locked/one.txt", "one\n");
    writeFile(work + "/docs/locked/two.txt", "two\n");
    ASSERT_EQ(::chmod((work + "/docs/locked").c_str(), 0), 0);
    const std::string user =
        root ? "setpriv --bounding-set -dac_override,-dac_read_search \"$APP\"" : "\"$APP\"";
    const cvtest::RunResult r =
        run(shellUnderX("cd " + quote(work) + " || exit 3\n" + user + " --compress docs 2>" +
                        quote(tmp.file("docs.err")) + "; echo \"docs=$?\"\n"));
    ASSERT_EQ(::chmod((work + "/docs/locked").c_str(), 0755), 0);
    EXPECT_NE(r.out.find("docs=1"), std::string::npos) << r.out << r.err;
    const std::vector<Note> n = notified();
    ASSERT_EQ(n.size(), 1u) << r.out << r.err;
    EXPECT_EQ(n[0].title, "Cindervox: Warning");
    EXPECT_EQ(n[0].text,
              "1 file(s) and 2 folder(s) were zipped to docs.zip with 1 warning(s): you "
              "have no permission to read the folder " +
                  work + "/docs/locked, so its files were left out");
    const std::string log = cvtest::readFile(tmp.file("docs.err"));
    EXPECT_NE(log.find("Left out of " + work +
                       "/docs.zip, code 307: you have no permission to "
                       "read the folder " +
                       work + "/docs/locked, so its files were left out\n"),
              std::string::npos)
        << log;
    // The archive holds the folder, without its files.
    const cvtest::RunResult listed = runShell("unzip -Z1 " + quote(work + "/docs.zip") + " | sort");
    EXPECT_EQ(listed.out, "docs/\ndocs/a.txt\ndocs/locked/\n") << listed.err;
}

// A disk that fills in the middle of an extraction ends the job saying so, and the folders it
// made have the modes and times the archive stores, as after an extraction that ends well.
TEST_F(EndToEnd, FoldersKeepTheirStatusWhenTheDiskFills) {
    REQUIRE_PEER("zip");
    startServer();
    cvtest::ScopedTmpfs small(tmp.file("small"), "100k");
    if (!small.mounted()) GTEST_SKIP() << "no tmpfs mounts here (they need root)";
    configure("encrypt=false\nextract_folder_tag=3\nextract_folder=" + small.path() + "\n");
    // The folders first, each with a mode of its own and an old time, then a file the disk
    // cannot hold.
    ASSERT_EQ(runShell("cd " + quote(work) +
                       " && mkdir -p tree/a tree/b && echo small > tree/a/small.txt"
                       " && head -c 400000 /dev/urandom > tree/big.bin"
                       " && chmod 755 tree && chmod 750 tree/a && chmod 711 tree/b"
                       " && touch -d '2001-02-03 04:05:06 UTC' tree tree/a tree/b"
                       " && zip -q tree.zip tree/ tree/a/ tree/a/small.txt tree/b/ tree/big.bin")
                  .status,
              0);
    const cvtest::RunResult r = run(shellUnderX(
        "umask 022; cd " + quote(work) + " && \"$APP\" --extract tree.zip; echo \"app=$?\""));
    EXPECT_NE(r.out.find("app=1"), std::string::npos) << r.out << r.err;
    const std::vector<Note> n = notified();
    ASSERT_EQ(n.size(), 1u) << r.out << r.err;
    // What the job left is said: the small file and the three folders.
    EXPECT_EQ(n[0].text, "Unable to unzip tree.zip: the disk holding the folder " + small.path() +
                             " is full (status 310). 1 file(s) and 3 folder(s) were left in " +
                             small.path());
    const struct {
        const char* folder;
        mode_t mode;
    } folders[] = {{"/tree", 0755}, {"/tree/a", 0750}, {"/tree/b", 0711}};
    for (const auto& folder : folders) {
        struct stat st;
        ASSERT_EQ(::stat((small.path() + folder.folder).c_str(), &st), 0) << folder.folder;
        EXPECT_EQ(st.st_mode & 07777, folder.mode) << folder.folder;
        EXPECT_EQ(st.st_mtime, 981173106) << folder.folder;  // 2001-02-03 04:05:06 UTC
    }
    EXPECT_EQ(cvtest::readFile(small.path() + "/tree/a/small.txt"), "small\n");
}

// Three wrong passphrases for each of two encrypted files: each file is asked for three times
// (the third prompt says "attempt 3 of 3", a screenshot of it lands in the build folder), no
// fourth prompt comes, and the notification says the passphrase was wrong for 2 files, not that
// the archive is at fault.
TEST_F(EndToEnd, ThreeWrongPassphrasesForEachOfTwoFiles) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    startServer();
    writeFile(tmp.file("a.txt"), "a\n");
    writeFile(tmp.file("b.txt"), "b\n");
    ASSERT_EQ(run({"zip", "-q", "-j", "-P", "PW-right", work + "/locked.zip", tmp.file("a.txt"),
                   tmp.file("b.txt")})
                  .status,
              0);
    // Traditional encryption checks a passphrase against one byte of a random header, so one
    // wrong passphrase in 256 gets past the check and fails on the data instead. The six typed
    // are ones the check turns away for both files, as unzip reads them.
    std::string wrong;
    int picked = 0;
    for (int i = 1; picked < 6 && i <= 100; ++i) {
        const std::string candidate = "wrong-" + std::to_string(i);
        std::istringstream lines(run({"unzip", "-t", "-P", candidate, work + "/locked.zip"}).out);
        int refused = 0;
        for (std::string line; std::getline(lines, line);)
            refused += line.find("skipping:") != std::string::npos &&
                       line.find("incorrect password") != std::string::npos;
        if (refused != 2) continue;
        wrong += " " + candidate;
        ++picked;
    }
    ASSERT_EQ(picked, 6);
    const std::string shot = screenshots() + "/decrypt-attempt-3.png";
    ::unlink(shot.c_str());
    // Each prompt is a window of its own: the next is one not seen before.
    const std::string script =
        "cd " + quote(work) + " && \"$APP\" --extract locked.zip 2>" + quote(tmp.file("app.err")) +
        " & app=$!\n"
        "seen=\n"
        "n=0\n"
        "for word in" +
        wrong +
        "; do\n"
        "  n=$((n + 1))\n"
        "  w=\n"
        "  for i in $(seq 600); do\n"
        "    w=$(xdotool search --onlyvisible --name 'Enter Passphrase' 2>/dev/null | "
        "grep -v -x -F \"${seen:-none}\" | head -n1)\n"
        "    [ -n \"$w\" ] && break; sleep 0.1\n"
        "  done\n"
        "  [ -n \"$w\" ] || { echo \"no prompt $n\"; kill $app; exit 3; }\n"
        "  seen=\"$seen\n$w\"\n"
        "  sleep 0.3\n"
        "  [ $n = 3 ] && { \"$HELPER\" grab \"$w\" " +
        quote(shot) +
        " || echo no screenshot; }\n"
        "  echo \"prompt $n\"\n"
        "  xdotool windowfocus \"$w\" type --delay 10 \"$word\"\n"
        "  xdotool key Return\n"
        "done\n"
        "wait $app; echo \"app=$?\"\n"
        "xdotool search --onlyvisible --name 'Enter Passphrase' >/dev/null && echo \"prompt "
        "left\"\n";
    const cvtest::RunResult r = run(shellUnderX(script));
    EXPECT_NE(r.out.find("prompt 6\napp=1\n"), std::string::npos)
        << r.out << r.err << cvtest::readFile(tmp.file("app.err"));
    EXPECT_EQ(r.out.find("prompt left"), std::string::npos) << r.out;
    const std::vector<Note> n = notified();
    ASSERT_EQ(n.size(), 1u) << r.out;
    EXPECT_EQ(n[0].title, "Cindervox: Error");
    EXPECT_EQ(n[0].text,
              "No files were unzipped from locked.zip: the passphrase was wrong for 2 file(s) "
              "(a.txt, b.txt)");
    // The folder made for the archive's two files is not left behind empty.
    EXPECT_FALSE(cvtest::fileExists(work + "/locked"));
    EXPECT_GT(cvtest::readFile(shot).size(), 1000u);
    EXPECT_EQ(cvtest::readFile(shot).substr(1, 3), "PNG");
}

// Two launches: the first zips a and b (one job), the second hands the instance two archives to
// unzip and exits; the instance quits only after the notification server answered the third
// notification.
TEST_F(EndToEnd, QuitAfterTheLastReply) {
    REQUIRE_PEER("zip");
    startServer(3000);
    writeFile(work + "/a", "a\n");
    writeFile(work + "/b", "b\n");
    for (const char* name : {"x", "y"}) {
        writeFile(tmp.file(name), name);
        ASSERT_EQ(run({"zip", "-q", "-j", work + "/" + name + ".zip", tmp.file(name)}).status, 0);
    }
    Background first;
    ASSERT_TRUE(
        first.start(underX({"--compress", work + "/a", work + "/b"}), tmp.file("first.out")));
    ASSERT_TRUE(waitForNotes(1, "Notify", 60000)) << cvtest::readFile(tmp.file("first.out"));
    // The instance waits for the server's reply: the second launch hands over and exits.
    const cvtest::RunResult second =
        run({CINDERVOX_PROGRAM, "--extract", work + "/x.zip", work + "/y.zip"}, "", work);
    EXPECT_EQ(second.status, 0) << second.err;
    EXPECT_EQ(first.wait(60000), 0) << cvtest::readFile(tmp.file("first.out"));
    const long long exited = nowMs();
    const std::vector<Note> all = notes();
    long long lastReply = 0;
    int replies = 0;
    for (const Note& n : all) {
        if (n.kind == "Reply") {
            ++replies;
            lastReply = std::max(lastReply, n.ms);
        }
    }
    EXPECT_EQ(notified().size(), 3u);
    EXPECT_EQ(replies, 3);
    EXPECT_GE(exited, lastReply);
    EXPECT_EQ(cvtest::readFile(work + "/x"), "x");
    EXPECT_EQ(cvtest::readFile(work + "/y"), "y");
}

// SIGTERM in the middle of a save ends the program within 3 seconds with no partial archive; after
// SIGKILL, which leaves a dead instance's socket, the next launch serves its request itself.
TEST_F(EndToEnd, TermAndKill) {
    startServer();
    bigFile(16);
    writeFile(work + "/small", "small\n");
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        const std::string pidFile = tmp.file("pid");
        ::unlink(pidFile.c_str());
        Background launch;
        ASSERT_TRUE(launch.start(shellUnderX("echo $$ > " + quote(pidFile) +
                                             "; exec \"$APP\" --compress " + quote(work + "/big")),
                                 tmp.file("launch.out")));
        // The save has begun once its temporary file is there.
        const long long until = nowMs() + 60000;
        while (nowMs() < until && runShell("ls " + quote(work) + " | grep -q '^Zt'").status != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const pid_t pid = std::stoi(cvtest::readFile(pidFile));
        ASSERT_EQ(::kill(pid, sig), 0);
        const long long sent = nowMs();
        EXPECT_GE(launch.wait(20000), 0);
        bool gone = false;
        while (nowMs() - sent < 5000 && !(gone = ::kill(pid, 0) != 0))
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(gone);
        if (sig == SIGTERM) {
            EXPECT_LT(nowMs() - sent, 3000);
            EXPECT_EQ(leftovers(), "");
        }
        ::unlink((work + "/big.zip").c_str());
        runShell("rm -f " + quote(work) + "/Zt*");
    }
    const cvtest::RunResult next = app({"--compress", "small"});
    EXPECT_EQ(next.status, 0) << next.err;
    const std::vector<Note> n = notified();
    ASSERT_FALSE(n.empty());
    EXPECT_EQ(n.back().text, "1 file(s) were zipped to small.zip");
}

// SIGTERM while a passphrase dialog is open: the dialog answers Cancel, the save ends as a
// cancelled one and takes away the archive's name it reserved and its temporary file, and the
// program ends with 128 + 15 within the grace of a quit.
TEST_F(EndToEnd, TermWhileAPassphraseIsAsked) {
    startServer();
    configure("encrypt=true\nencrypt_type_tag=4\ninstall-thank-you=true\n");
    ASSERT_EQ(runShell("mkdir -p " + quote(work + "/photos")).status, 0);
    writeFile(work + "/photos/a.txt", "alpha\n");
    const std::string script =
        launchToWindow("--compress photos", tmp.file("zip.err"), "Encrypt Archive") +
        "[ -n \"$wid\" ] || { echo no dialog; kill $app; exit 3; }\n"
        "start=$(date +%s%N)\n"
        "kill -TERM $app; wait $app; echo \"app=$?\"\n"
        "echo \"ms=$(( ($(date +%s%N) - start) / 1000000 ))\"\n";
    const cvtest::RunResult r = run(shellUnderX(script));
    EXPECT_NE(r.out.find("app=143"), std::string::npos)
        << r.out << r.err << cvtest::readFile(tmp.file("zip.err"));
    const size_t at = r.out.find("ms=");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_LT(std::atoi(r.out.c_str() + at + 3), 3000);
    EXPECT_EQ(leftovers(), "") << cvtest::readFile(tmp.file("zip.err"));
}

// The exit status of a launch: 0 when every job of its request succeeded, 1 when one did not (a
// job that ended with a warning did not), 128 + the signal's number when SIGTERM or SIGINT ended
// it; a later launch that hands its request to the running instance exits with the status of that
// request's jobs (and of the instance's quit when that comes first).
TEST_F(EndToEnd, ExitStatuses) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("python3");
    startServer();
    writeFile(work + "/a.txt", "a\n");
    writeFile(work + "/text.txt", "no archive\n");
    ASSERT_EQ(run({"zip", "-q", "-j", work + "/good.zip", work + "/a.txt"}).status, 0);
    // An entry that would climb out of the target: refused, the rest extracted, a warning.
    const char* climbing =
        "import sys, zipfile\n"
        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
        "    z.writestr('in.txt', 'in')\n"
        "    z.writestr('../x', 'up')\n";
    ASSERT_EQ(run({"python3", "-c", climbing, work + "/climbing.zip"}).status, 0);
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
    } alone[] = {
        {"a zip that succeeds", {"--compress", "a.txt"}, 0},
        {"an unzip that succeeds", {"--extract-here", "good.zip"}, 0},
        {"an unzip that ends with a warning", {"--extract-here", "climbing.zip"}, 1},
        {"an unzip of no archive", {"--extract", "text.txt"}, 1},
        {"one of two jobs fails", {"--extract", "good.zip", "text.txt"}, 1},
        {"a missing file", {"--extract", "missing.zip"}, 1},
    };
    for (const auto& row : alone) {
        const cvtest::RunResult r = appStatus(row.args);
        EXPECT_EQ(r.status, row.status) << row.what << "\n" << r.err;
    }
    // What a save that was cut short could leave: its temporary file, the archive's name.
    auto partial = [&] {
        return runShell("cd " + quote(work) + " && ls -A | grep -e '^Zt' -e '^big.*zip$' || true")
            .out;
    };

    // A launch whose job is under way, ended by a signal.
    bigFile(16);
    const std::string pidFile = tmp.file("pid");
    auto startBig = [&](Background& launch, const std::string& out) {
        ::unlink(pidFile.c_str());
        EXPECT_TRUE(launch.start(shellUnderX("echo $$ > " + quote(pidFile) + "; exec \"$APP\" " +
                                             "--compress " + quote(work + "/big")),
                                 out));
        // The save has begun once its temporary file is there.
        const long long until = nowMs() + 60000;
        while (nowMs() < until && runShell("ls " + quote(work) + " | grep -q '^Zt'").status != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return static_cast<pid_t>(std::stoi(cvtest::readFile(pidFile)));
    };
    for (int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        Background launch;
        const pid_t pid = startBig(launch, tmp.file("signal.out"));
        ASSERT_EQ(::kill(pid, sig), 0);
        EXPECT_EQ(launch.wait(20000), 128 + sig) << cvtest::readFile(tmp.file("signal.out"));
        EXPECT_EQ(partial(), "");
    }

    // Later launches while the instance works: each exits with its own request's status; one
    // still waiting when the instance is asked to quit exits as the instance does.
    Background instance;
    const pid_t pid = startBig(instance, tmp.file("instance.out"));
    const struct {
        const char* what;
        std::vector<std::string> args;
        int status;
    } forwarded[] = {
        {"a forwarded unzip that succeeds", {"--extract-here", work + "/good.zip"}, 0},
        {"a forwarded unzip of no archive", {"--extract", work + "/text.txt"}, 1},
    };
    for (const auto& row : forwarded) {
        std::vector<std::string> argv = {CINDERVOX_PROGRAM};
        argv.insert(argv.end(), row.args.begin(), row.args.end());
        const cvtest::RunResult r = run(argv, "", work);
        EXPECT_EQ(r.status, row.status) << row.what << "\n" << r.err;
    }
    Background waiting;
    ASSERT_TRUE(
        waiting.start({CINDERVOX_PROGRAM, "--compress", work + "/big"}, tmp.file("waiting.out")));
    // Its job has begun once a second temporary file is there.
    const long long until = nowMs() + 60000;
    while (nowMs() < until &&
           runShell("ls " + quote(work) + " | grep -c '^Zt' | grep -q -x 2").status != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(waiting.wait(0), -1);
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    EXPECT_EQ(instance.wait(20000), 128 + SIGTERM) << cvtest::readFile(tmp.file("instance.out"));
    EXPECT_EQ(waiting.wait(20000), 128 + SIGTERM) << cvtest::readFile(tmp.file("waiting.out"));
    EXPECT_EQ(partial(), "");
}

// Two jobs at once: their progress windows open in a cascade, not on top of each other, and the
// second job's passphrase prompt opens centred on its own window, naming the item and the
// archive. A screenshot of the screen shows the three.
TEST_F(EndToEnd, CascadedWindowsAndThePromptOverItsWindow) {
    REQUIRE_PEER("zip");
    startServer();
    bigFile(16);
    writeFile(tmp.file("secret.txt"), "secret\n");
    ASSERT_EQ(
        run({"zip", "-q", "-j", "-P", "PW-locked", work + "/locked.zip", tmp.file("secret.txt")})
            .status,
        0);
    const std::string shot = screenshots() + "/cascade-and-prompt.png";
    ::unlink(shot.c_str());
    const std::string script =
        "cd " + quote(work) + " || exit 3\n\"$APP\" --compress big 2>" +
        quote(tmp.file("app.err")) +
        " & app=$!\n"
        "w1=$(window 'Creating archive')\n"
        "[ -n \"$w1\" ] || { echo no window; kill $app; exit 3; }\n"
        "\"$APP\" --extract locked.zip 2>" +
        quote(tmp.file("forwarded.err")) +
        " & fwd=$!\n"
        "p=$(window 'Enter Passphrase')\n"
        "w2=$(xdotool search --onlyvisible --name 'Extracting archive' | head -n1)\n"
        "[ -n \"$p\" ] && [ -n \"$w2\" ] || { echo no prompt; kill $app; exit 3; }\n"
        "sleep 0.5\n"
        "\"$HELPER\" grab 0 " +
        quote(shot) +
        " || echo no screenshot\n"
        "for w in $w1 $w2 $p; do\n"
        "  eval $(xdotool getwindowgeometry --shell $w); echo \"geometry $X $Y $WIDTH $HEIGHT\"\n"
        "done\n"
        "xdotool windowfocus \"$p\" key Escape\n"
        "wait $fwd; echo \"fwd=$?\"\n"
        "kill -TERM $app; wait $app; echo \"app=$?\"\n";
    const cvtest::RunResult r = run(shellUnderX(script));
    std::vector<std::vector<int>> boxes;
    std::stringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        std::stringstream fields(line);
        std::string tag;
        std::vector<int> box(4, 0);
        if (fields >> tag >> box[0] >> box[1] >> box[2] >> box[3] && tag == "geometry")
            boxes.push_back(box);
    }
    ASSERT_EQ(boxes.size(), 3u) << r.out << r.err << cvtest::readFile(tmp.file("app.err"));
    // The second window a step down and right of the first.
    EXPECT_GT(boxes[1][0] - boxes[0][0], 10) << r.out;
    EXPECT_GT(boxes[1][1] - boxes[0][1], 10) << r.out;
    // The prompt's centre on its window's.
    const int dx = (boxes[2][0] + boxes[2][2] / 2) - (boxes[1][0] + boxes[1][2] / 2);
    const int dy = (boxes[2][1] + boxes[2][3] / 2) - (boxes[1][1] + boxes[1][3] / 2);
    EXPECT_LE(std::abs(dx) + std::abs(dy), 6) << r.out;
    // Escape cancelled the forwarded unzip; SIGTERM ended the instance.
    EXPECT_NE(r.out.find("fwd=1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("app=143"), std::string::npos) << r.out;
    EXPECT_GT(cvtest::readFile(shot).size(), 1000u);
    EXPECT_EQ(cvtest::readFile(shot).substr(1, 3), "PNG");
}

// Passphrases typed into the real dialogs: a folder zipped under the default encryption (the
// passphrase-only dialog, typed twice), then unzipped after one wrong passphrase (the prompt's
// second attempt); another folder asked for under the full dialog, which lists the key store's
// recipients, and cancelled there. Screenshots of the three dialogs land in the build folder; the
// passphrase reaches neither standard error, nor the settings folder, nor any other file here.
TEST_F(EndToEnd, PassphraseDialogs) {
    REQUIRE_PEER("openssl");
    startServer();
    const std::string marker = "Marker-7Qz-secret-words";
    const std::string elsewhere = tmp.file("elsewhere");
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    configure("encrypt=true\nencrypt_type_tag=4\nextract_folder_tag=3\nextract_folder=" +
              elsewhere + "\n");
    ASSERT_EQ(
        runShell("mkdir -p " + quote(work + "/photos/sub") + " " + quote(work + "/letters")).status,
        0);
    writeFile(work + "/photos/a.txt", "alpha\n");
    writeFile(work + "/photos/sub/b.bin", cvtest::randomString(100000, 4));
    writeFile(work + "/letters/l.txt", "letter\n");
    const std::string passphraseOnly = screenshots() + "/encrypt-passphrase-only.png";
    const std::string attempt2 = screenshots() + "/decrypt-attempt-2.png";
    const std::string full = screenshots() + "/encrypt-recipients.png";
    for (const std::string& shot : {passphraseOnly, attempt2, full}) ::unlink(shot.c_str());
    const cvtest::ScopedEnv secret("MARKER", marker);

    // The dialogs are windows of their own (transient for the progress window): found by title,
    // typed into with the keyboard.
    const std::string zip =
        launchToWindow("--compress photos", tmp.file("zip.err"), "Encrypt Archive") +
        "[ -n \"$wid\" ] || { echo no dialog; kill $app; exit 3; }\n"
        "sleep 0.3\n"
        "\"$HELPER\" grab \"$wid\" " +
        quote(passphraseOnly) +
        " || echo no screenshot\n"
        "xdotool windowfocus \"$wid\" type --delay 10 \"$MARKER\"\n"
        "xdotool key Tab type --delay 10 \"$MARKER\"\n"
        "xdotool key Return\n"
        "wait $app; echo \"app=$?\"\n";
    cvtest::RunResult r = run(shellUnderX(zip));
    EXPECT_NE(r.out.find("app=0"), std::string::npos)
        << r.out << r.err << cvtest::readFile(tmp.file("zip.err"));
    ASSERT_TRUE(cvtest::fileExists(work + "/photos.zip"));

    const std::string unzip =
        "cd " + quote(work) + " && \"$APP\" --extract photos.zip 2>" +
        quote(tmp.file("unzip.err")) +
        " & app=$!\n"
        "first=$(window 'Enter Passphrase')\n"
        "[ -n \"$first\" ] || { echo no prompt; kill $app; exit 3; }\n"
        "sleep 0.3\n"
        "xdotool windowfocus \"$first\" type --delay 10 wrong-guess-1\n"
        "xdotool key Return\n"
        "for i in $(seq 300); do\n"
        "  second=$(xdotool search --onlyvisible --name 'Enter Passphrase' | grep -v -x "
        "\"$first\" | head -n1)\n"
        "  [ -n \"$second\" ] && break; sleep 0.1\n"
        "done\n"
        "[ -n \"$second\" ] || { echo no second prompt; kill $app; exit 3; }\n"
        "sleep 0.3\n"
        "\"$HELPER\" grab \"$second\" " +
        quote(attempt2) +
        " || echo no screenshot\n"
        "xdotool windowfocus \"$second\" type --delay 10 \"$MARKER\"\n"
        "xdotool key Return\n"
        "wait $app; echo \"app=$?\"\n";
    r = run(shellUnderX(unzip));
    EXPECT_NE(r.out.find("app=0"), std::string::npos)
        << r.out << r.err << cvtest::readFile(tmp.file("unzip.err"));
    EXPECT_EQ(run({"diff", "-r", work + "/photos", elsewhere + "/photos"}).status, 0);

    // The full dialog: recipients from the key store, one of them the user's own identity.
    const cvtest::ScopedEnv data("XDG_DATA_HOME", tmp.file("data"));
    ASSERT_EQ(::mkdir(tmp.file("ids").c_str(), 0700), 0);
    apptest::addToKeyStore(apptest::makeIdentity(tmp.file("ids"), "alice", "Alice Able", "unused"),
                           true);
    apptest::addToKeyStore(apptest::makeIdentity(tmp.file("ids"), "bob", "bob Baker", "unused"),
                           false);
    configure("encrypt=true\nencrypt_type_tag=0\n");
    const std::string recipients =
        launchToWindow("--compress letters", tmp.file("recipients.err"), "Encrypt Archive") +
        "[ -n \"$wid\" ] || { echo no dialog; kill $app; exit 3; }\n"
        "sleep 0.3\n"
        "\"$HELPER\" grab \"$wid\" " +
        quote(full) +
        " || echo no screenshot\n"
        "xdotool windowfocus \"$wid\" key Escape\n"
        "wait $app; echo \"app=$?\"\n";
    r = run(shellUnderX(recipients));
    EXPECT_NE(r.out.find("app=1"), std::string::npos)
        << r.out << r.err << cvtest::readFile(tmp.file("recipients.err"));
    EXPECT_FALSE(cvtest::fileExists(work + "/letters.zip"));

    const std::vector<Note> n = notified();
    ASSERT_EQ(n.size(), 3u);
    EXPECT_EQ(n[0].text, "2 file(s) and 2 folder(s) were zipped to photos.zip");
    EXPECT_EQ(n[1].text, "2 file(s) and 2 folder(s) from photos.zip were unzipped to " + elsewhere);
    EXPECT_EQ(n[2].text, "Zip letters.zip was cancelled");
    for (const std::string& shot : {passphraseOnly, attempt2, full}) {
        SCOPED_TRACE(shot);
        EXPECT_GT(cvtest::readFile(shot).size(), 1000u);
        EXPECT_EQ(cvtest::readFile(shot).substr(1, 3), "PNG");
    }
    // Nothing written here holds the passphrase: the programs' standard error, the settings, the
    // key store, the archive (encrypted), the notifications' record.
    const cvtest::RunResult found =
        run({"grep", "-r", "-l", "-D", "skip", "-F", marker, tmp.path()});
    EXPECT_EQ(found.status, 1) << found.out;
    EXPECT_EQ(r.out.find(marker), std::string::npos);
}

// Two archives of the same names unzipped at once, twenty rounds: into the stored folder (the items
// race for their names there) and next to themselves (two archives with several top entries, both
// named "pack": their own folders race too). Every item arrives every round, whole, the later one
// under its " copy" name, and every job succeeds.
TEST_F(EndToEnd, TwoArchivesOfTheSameNamesAtOnceLoseNothing) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("cmp");
    startServer();
    const std::string out = work + "/out";
    configure("encrypt=false\ninstall-thank-you=true\nextract_folder_tag=3\nextract_folder=" + out +
              "\n");
    const std::string src = tmp.file("src");
    ASSERT_EQ(runShell("mkdir -p " + quote(src + "/d")).status, 0);
    writeFile(src + "/n.txt", "n\n");
    // Larger than what extraction holds in memory: written without a name, named at the end.
    writeFile(src + "/r.bin", cvtest::randomString(1500000, 11));
    writeFile(src + "/d/in.txt", "in\n");
    for (const char* zip : {"a.zip", "b archive.zip", "pack.zip", "pack.ZIP"})
        ASSERT_EQ(runShell("cd " + quote(src) + " && zip -q -r " + quote(work + "/" + zip) +
                           " n.txt r.bin d")
                      .status,
                  0);
    constexpr int kRounds = 20;
    const std::string script =
        "cd " + quote(work) + " || exit 3\nfor i in $(seq " + std::to_string(kRounds) +
        "); do\n"
        "  rm -rf out && mkdir out\n"
        "  \"$APP\" --extract a.zip 'b archive.zip' 2>>app.err; echo \"extract $i $?\"\n"
        "  (cd out && find . -type f | LC_ALL=C sort | tr '\\n' ' '); echo\n"
        "  cmp out/r.bin " +
        quote(src + "/r.bin") + " && cmp 'out/r copy.bin' " + quote(src + "/r.bin") +
        " || echo \"bad data $i\"\n"
        "  \"$APP\" --extract-here pack.zip pack.ZIP 2>>app.err; echo \"here $i $?\"\n"
        "  for f in pack 'pack copy'; do (cd \"$f\" && find . -type f | LC_ALL=C sort | "
        "tr '\\n' ' '); echo; done\n"
        "  rm -rf pack 'pack copy'\n"
        "done\n";
    const cvtest::RunResult r = run(shellUnderX(script));
    std::string expected;
    for (int i = 1; i <= kRounds; ++i) {
        const std::string round = std::to_string(i);
        expected += "extract " + round + " 0\n" +
                    "./d copy/in.txt ./d/in.txt ./n copy.txt ./n.txt ./r copy.bin ./r.bin \n" +
                    "here " + round + " 0\n" + "./d/in.txt ./n.txt ./r.bin \n" +
                    "./d/in.txt ./n.txt ./r.bin \n";
    }
    EXPECT_EQ(r.out, expected) << r.err << cvtest::readFile(work + "/app.err");
    const std::vector<Note> n = notified();
    EXPECT_EQ(n.size(), 4u * kRounds);
    for (const Note& note : n) EXPECT_EQ(note.title, "Cindervox: Success") << note.text;
}

// "Ask each time": the chooser opens at the archive's folder and names the archive (a screenshot
// of it lands in the build folder); Cancel there ends the request as cancelled: nothing written,
// the cancel notification, status 1.
TEST_F(EndToEnd, CancelInTheFolderChooserWritesNothing) {
    REQUIRE_PEER("zip");
    startServer();
    configure("encrypt=false\ninstall-thank-you=true\nextract_folder_tag=2\n");
    writeFile(tmp.file("x.txt"), "x\n");
    ASSERT_EQ(run({"zip", "-q", "-j", work + "/a.zip", tmp.file("x.txt")}).status, 0);
    const std::string shot = screenshots() + "/extract-folder-chooser.png";
    ::unlink(shot.c_str());
    const std::string before = runShell("ls -A " + quote(work)).out;
    const std::string script =
        launchToWindow("--extract a.zip", tmp.file("app.err"), "Extract a.zip to") +
        "[ -n \"$wid\" ] || { echo no chooser; kill $app; exit 3; }\n"
        "sleep 0.5\n"
        "echo \"title=$(xdotool getwindowname \"$wid\")\"\n"
        "\"$HELPER\" grab \"$wid\" " +
        quote(shot) +
        " || echo no screenshot\n"
        "xdotool windowfocus --sync \"$wid\" key Escape\n"
        "wait $app; echo \"app=$?\"\n";
    const cvtest::RunResult r = run(shellUnderX(script));
    EXPECT_NE(r.out.find("title=Extract a.zip to \xE2\x80\x94 Cindervox\n"), std::string::npos)
        << r.out << r.err;
    EXPECT_NE(r.out.find("app=1"), std::string::npos)
        << r.out << r.err << cvtest::readFile(tmp.file("app.err"));
    EXPECT_EQ(runShell("ls -A " + quote(work)).out, before);
    const std::vector<Note> n = notified();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].title, "Cindervox: Cancel");
    EXPECT_EQ(n[0].text, "Unzip of a.zip was cancelled");
    EXPECT_GT(cvtest::readFile(shot).size(), 1000u);
    EXPECT_EQ(cvtest::readFile(shot).substr(1, 3), "PNG");
}

// Names that differ only in case are two names: a zip of Info-ZIP holding A.txt beside a.txt, the
// folders Dir and dir, and the file LICENSE beside the folder License unzips with every name as
// stored and each file's bytes, counted in the notification.
TEST_F(EndToEnd, NamesThatDifferOnlyInCaseUnzipAsStored) {
    REQUIRE_PEER("zip");
    startServer();
    const std::string elsewhere = tmp.file("elsewhere");
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    configure("encrypt=false\ninstall-thank-you=true\nextract_folder_tag=3\nextract_folder=" +
              elsewhere + "\n");
    const std::string cases = tmp.file("src/cases");
    ASSERT_EQ(runShell("mkdir -p " + quote(cases + "/Dir") + " " + quote(cases + "/dir") + " " +
                       quote(cases + "/License"))
                  .status,
              0);
    writeFile(cases + "/A.txt", "upper A\n");
    writeFile(cases + "/a.txt", "lower a, longer than the other\n");
    writeFile(cases + "/Dir/x", "x in Dir\n");
    writeFile(cases + "/dir/y", "y in dir\n");
    writeFile(cases + "/LICENSE", "the licence text\n");
    writeFile(cases + "/License/z", "z in License\n");
    ASSERT_EQ(runShell("cd " + quote(tmp.file("src")) + " && zip -q -r " +
                       quote(work + "/cases.zip") + " cases")
                  .status,
              0);

    const cvtest::RunResult r = app({"--extract", "cases.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    const cvtest::RunResult diff = run({"diff", "-r", cases, elsewhere + "/cases"});
    EXPECT_EQ(diff.status, 0) << diff.out << diff.err;
    const std::vector<Note> n = notified();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].title, "Cindervox: Success");
    EXPECT_EQ(n[0].text, "6 file(s) and 4 folder(s) from cases.zip were unzipped to " + elsewhere);
}

// Split sets made by zip -s unzip from the set's own name, from a segment's name, and named in
// upper case as DOS tools and FAT volumes write them; a set whose segment is missing fails, its
// result naming the file and what it left, and so does the launch. One launch, four jobs.
TEST_F(EndToEnd, SplitSetsUnzipFromAnySegment) {
    REQUIRE_PEER("zip");
    startServer();
    const std::string src = tmp.file("src");
    ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
    writeFile(src + "/a.bin", cvtest::randomString(90000, 7));
    writeFile(src + "/b.txt", "beta\n");
    const cvtest::RunResult made =
        runShell("cd " + quote(src) + " && zip -q -0 -s 64k " + quote(work + "/set.zip") +
                 " a.bin b.txt && cd " + quote(work) +
                 " && for x in zip z01; do cp set.$x seg.$x; cp set.$x gap.$x;"
                 " X=$(echo $x | tr a-z A-Z); cp set.$x UP.$X; done && rm gap.z01");
    ASSERT_EQ(made.status, 0) << made.err;
    const cvtest::RunResult r =
        appStatus({"--extract-here", "set.zip", "seg.z01", "UP.Z01", "gap.zip"});
    EXPECT_EQ(r.status, 1) << r.err;
    for (const char* folder : {"set", "seg", "UP"}) {
        const cvtest::RunResult diff = run({"diff", "-r", src, work + "/" + folder});
        EXPECT_EQ(diff.status, 0) << folder << diff.out << diff.err;
    }
    std::vector<std::string> texts;
    for (const Note& note : notified()) texts.push_back(note.title + ": " + note.text);
    std::sort(texts.begin(), texts.end());
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_TRUE(std::regex_match(texts[0], std::regex("Cindervox: Error: Unable to unzip gap.zip: "
                                                      "the file " +
                                                      work +
                                                      "/gap.z01 does not exist "
                                                      "\\(status [1-9][0-9]*\\)\\. 1 file\\(s\\) "
                                                      "were left in " +
                                                      work + "/gap")))
        << texts[0];
    EXPECT_EQ(texts[1],
              "Cindervox: Success: 2 file(s) from UP.Z01 were unzipped to " + work + "/UP");
    EXPECT_EQ(texts[2],
              "Cindervox: Success: 2 file(s) from seg.z01 were unzipped to " + work + "/seg");
    EXPECT_EQ(texts[3],
              "Cindervox: Success: 2 file(s) from set.zip were unzipped to " + work + "/set");
}

// One launch unzips archives whose results say what became of each entry: damaged entries are
// failures named as damaged, not warnings; the names the load changed are named as renamed, with
// why, not as refused; a split set with a middle segment missing says what it left (a file cut
// short kept as far as it got), one of only its first two segments names the first missing and
// leaves nothing; an upper-case set missing its last segment names it in upper case; a segment
// name that is not there does not exist. The server shows each notification, and a screenshot of
// each lands in the build folder (result-*.png). The log says the renames and what was kept.
TEST_F(EndToEnd, ResultsSayWhatBecameOfEachEntry) {
    REQUIRE_PEER("python3");
    REQUIRE_PEER("zip");
    startShowingServer();
    const std::string fixtures = tmp.file("fixtures");
    ASSERT_TRUE(apptest::makeResultFixtures(fixtures));
    const std::string setup =
        "cd " + quote(work) + " && F=" + quote(fixtures) +
        " && cp $F/bad.zip $F/dup.zip . && mkdir mid two up && cp $F/set/p.* mid && rm mid/p.z03"
        " && cp $F/set/p.zip $F/set/p.z01 two"
        " && for x in $F/set/p.z*; do n=${x##*/p.}; cp $x up/UP.$(echo $n | tr a-z A-Z); done"
        " && rm up/UP.ZIP";
    const cvtest::RunResult made = runShell(setup);
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<std::string> archives = {"bad.zip",   "dup.zip",   "mid/p.zip",
                                               "two/p.zip", "up/UP.Z01", "nothere.z01"};
    std::vector<std::string> args = {"--extract-here"};
    args.insert(args.end(), archives.begin(), archives.end());
    const cvtest::RunResult r = appStatus(args);
    EXPECT_EQ(r.status, 1) << r.err;

    const std::map<std::string, std::string> expected = {
        {"bad.zip", "Cindervox: Warning: Only 3 of 5 file(s) from bad.zip were unzipped to " +
                        work + "/bad with 0 warning(s): 2 file(s) were damaged (f2.bin, f4.bin)"},
        {"dup.zip", "Cindervox: Success: 6 file(s) and 1 folder(s) from dup.zip were unzipped to " +
                        work +
                        "/d (4 written under another name, as the archive holds the name more "
                        "than once: d/a.txt as a(1).txt; d/a.txt as a(2).txt; d/b.txt as "
                        "b(1).txt; and 1 more)"},
        {"mid/p.zip", "Cindervox: Error: Unable to unzip p.zip: the file " + work +
                          "/mid/p.z03 does not exist (status 203). 32 file(s) and 2 folder(s) "
                          "were left in " +
                          work + "/mid/tree, 1 of them cut short (big1.bin)"},
        {"two/p.zip", "Cindervox: Error: Unable to unzip p.zip: the file " + work +
                          "/two/p.z02 does not exist (status 203). Nothing was left on disk"},
        {"up/UP.Z01", "Cindervox: Error: Unable to unzip UP.Z01: the file " + work +
                          "/up/UP.ZIP does not exist (status 203)"},
        {"nothere.z01", "Cindervox: Error: Unable to unzip nothere.z01: the file " + work +
                            "/nothere.z01 does not exist (status 302)"},
    };
    // Each notification by the archive it names (the folder tells p.zip's apart), and its place
    // among the notifications (the window that shows it).
    std::map<std::string, std::string> got;
    std::map<std::string, size_t> place;
    const std::vector<Note> n = notified();
    for (size_t i = 0; i < n.size(); ++i) {
        const std::string text = n[i].title + ": " + n[i].text;
        for (const auto& [archive, words] : expected) {
            const std::string name = archive.substr(archive.rfind('/') + 1);
            const std::string folder = archive.find('/') == std::string::npos
                                           ? std::string()
                                           : "/" + archive.substr(0, archive.find('/')) + "/";
            if (text.find(" " + name) != std::string::npos &&
                (folder.empty() || text.find(folder) != std::string::npos)) {
                got[archive] = text;
                place[archive] = i + 1;
            }
        }
    }
    for (const auto& [archive, words] : expected) EXPECT_EQ(got[archive], words) << archive;
    EXPECT_EQ(n.size(), expected.size());

    // On disk: the damaged files are not there; the set cut short keeps what it got, and the one
    // of two segments nothing, not even its folder.
    for (const char* file : {"bad/f1.bin", "bad/f3.bin", "bad/f5.bin", "d/a(2).txt", "d/b(1).txt"})
        EXPECT_TRUE(cvtest::fileExists(work + "/" + file)) << file;
    EXPECT_FALSE(cvtest::fileExists(work + "/bad/f2.bin"));
    const std::string cut = cvtest::readFile(work + "/mid/tree/big1.bin");
    EXPECT_GT(cut.size(), 0u);
    EXPECT_EQ(cut, cvtest::readFile(fixtures + "/src/tree/big1.bin").substr(0, cut.size()));
    EXPECT_FALSE(cvtest::fileExists(work + "/two/tree"));
    EXPECT_EQ(runShell("ls " + quote(work + "/two")).out, "p.z01\np.zip\n");
    EXPECT_EQ(runShell("ls " + quote(work + "/up") + " | grep -v '^UP\\.Z[0-9]*$'").out, "");

    // The log says the renames as renames, what was kept and what was taken away.
    for (const std::string& line :
         {"Renamed entry d/a.txt of " + work +
              "/dup.zip to a(1).txt: the archive holds the name more than once\n",
          "Kept " + work + "/mid/tree/big1.bin cut short: ",
          "Took away " + work + "/two/tree/big1.bin: no byte of it was written\n",
          "Not unzipped: " + work + "/bad/f2.bin, it is damaged (code 1002)\n"})
        EXPECT_NE(r.err.find(line), std::string::npos) << line << "\n" << r.err;
    EXPECT_EQ(r.err.find("Refused entry d/a.txt"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("CRC32 error on file \n"), std::string::npos) << r.err;

    // A screenshot of each notification as the server shows it.
    for (const auto& [archive, at] : place) {
        std::string name = archive;
        std::replace(name.begin(), name.end(), '/', '-');
        const std::string shot = screenshots() + "/result-" + name + ".png";
        ::unlink(shot.c_str());
        const cvtest::RunResult grabbed =
            run(shellUnderX("w=$(window '^Notification " + std::to_string(at) +
                            "$') && \"$HELPER\" grab \"$w\" " + quote(shot)));
        EXPECT_EQ(grabbed.status, 0) << archive << grabbed.out << grabbed.err;
        EXPECT_GT(cvtest::readFile(shot).size(), 1000u) << archive;
        EXPECT_EQ(cvtest::readFile(shot).substr(1, 3), "PNG") << archive;
    }
}

// The command line is the program's alone: files named like Qt's options ("-platform", "-style")
// are files to zip, never options for Qt.
TEST_F(EndToEnd, FilesNamedLikeQtOptionsAreZipped) {
    REQUIRE_PEER("unzip");
    startServer();
    writeFile(work + "/-platform", "named like an option\n");
    writeFile(work + "/-style", "fusion\n");
    const cvtest::RunResult r = appStatus({"--compress", "-platform", "-style"});
    EXPECT_EQ(r.status, 0) << r.err;
    const cvtest::RunResult listed = run({"unzip", "-Z1", work + "/-platform.zip"});
    EXPECT_EQ(listed.out, "-platform\n-style\n") << listed.err;
    const std::vector<Note> n = notified();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].text, "2 file(s) were zipped to -platform.zip");
}

// A display number no server has here: neither a lock file nor a socket for it (the tests' own
// servers take the lowest free numbers).
int freeDisplayNumber(int from = 7000 + ::getpid() % 1000) {
    for (int n = from;; ++n) {
        if (!cvtest::fileExists("/tmp/.X" + std::to_string(n) + "-lock") &&
            !cvtest::fileExists("/tmp/.X11-unix/X" + std::to_string(n)))
            return n;
    }
}

// A local TCP port nothing listens on, from `first` on.
int freeTcpPort(int first) {
    for (int port = first; port < 65535; ++port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        if (free) return port;
    }
    return -1;
}

// A socket file left behind by a listener that is gone, as a server that died leaves its own.
bool staleSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool made = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      ::listen(fd, 1) == 0;
    ::close(fd);
    return made;
}

// A TCP listener on 127.0.0.1 that accepts each connection and closes it at once, as an ssh X11
// forward whose far end is gone does, while the object lives; or such a listener at a local
// socket, as a Wayland compositor that drops its clients.
class AcceptAndClose {
public:
    explicit AcceptAndClose(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_, 16) == 0;
        serve();
    }
    explicit AcceptAndClose(const std::string& socketPath) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_, 16) == 0;
        serve();
    }
    void serve() {
        if (listening_)
            thread_ = std::thread([this] {
                for (;;) {
                    const int client = ::accept(fd_, nullptr, nullptr);
                    if (client < 0) {
                        if (errno == EINTR || errno == ECONNABORTED) continue;
                        return;  // shut down
                    }
                    ::close(client);
                }
            });
    }
    ~AcceptAndClose() {
        ::shutdown(fd_, SHUT_RDWR);  // ends the accept
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
    std::thread thread_;
};

// A Wayland compositor's socket at `path` that takes connections (into its queue) and never
// answers, while the object lives.
class SilentCompositor {
public:
    explicit SilentCompositor(const std::string& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_, 16) == 0;
    }
    ~SilentCompositor() { ::close(fd_); }
    SilentCompositor(const SilentCompositor&) = delete;
    SilentCompositor& operator=(const SilentCompositor&) = delete;
    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

// A Wayland session Qt's Wayland platform cannot serve, whose X server answers: without the
// plugin, or (where the plugin is installed) with a compositor at WAYLAND_DISPLAY that drops its
// clients, which would end Qt's start with status 1 and no word, or with no compositor at the
// socket Qt would try without WAYLAND_DISPLAY. The program asks Qt for X11 itself, so the job runs
// on X and Qt prints nothing about the platform it would have tried first.
TEST_F(EndToEnd, AWaylandSessionQtCannotServeRunsOnXWithoutAWarning) {
    startServer();
    const AcceptAndClose compositor(tmp.file("runtime/wayland-drop"));
    ASSERT_TRUE(compositor.listening());
    const std::vector<std::vector<std::string>> sessions = {
        {"WAYLAND_DISPLAY=wayland-drop"},
        {"WAYLAND_DISPLAY=wayland-drop", "XDG_SESSION_TYPE=wayland"},
        {"XDG_SESSION_TYPE=wayland"},
        {"WAYLAND_DISPLAY="},
    };
    for (size_t i = 0; i < sessions.size(); ++i) {
        SCOPED_TRACE(::testing::PrintToString(sessions[i]));
        const std::string name = "w" + std::to_string(i);
        writeFile(work + "/" + name + ".txt", "on X\n");
        std::vector<std::string> argv = {"env", "-u", "WAYLAND_DISPLAY", "-u", "XDG_SESSION_TYPE"};
        argv.insert(argv.end(), sessions[i].begin(), sessions[i].end());
        argv.push_back(CINDERVOX_PROGRAM);
        argv.push_back("--compress");
        argv.push_back(name + ".txt");
        const cvtest::RunResult r = run(onX(argv), "", work);
        EXPECT_EQ(r.status, 0) << r.err;
        // The program's own log lines, none of Qt's.
        EXPECT_FALSE(
            std::regex_search(r.err, std::regex("plugin|wayland|\\bqt", std::regex::icase)))
            << r.err;
        EXPECT_NE(r.err.find("Saving archive " + work + "/" + name + ".zip\n"), std::string::npos)
            << r.err;
        EXPECT_TRUE(cvtest::fileExists(work + "/" + name + ".zip"));
    }
    const std::vector<Note> n = notified();
    ASSERT_EQ(n.size(), sessions.size());
    for (size_t i = 0; i < n.size(); ++i)
        EXPECT_EQ(n[i].text, "1 file(s) were zipped to w" + std::to_string(i) + ".zip");
}

// Where no display answers the program says in one line that it needs a graphical session and
// ends with 1, writing nothing and never aborting: with no display named (the variables unset, or
// set but empty, which the line tells apart), and with a display named that does not answer or does
// not take the program (no server at that number, a socket left by a server that died, a TCP
// display nobody listens at, as a variable left over from a closed ssh session would name, a TCP
// listener that accepts and closes, as an ssh forward whose far end is gone, an X server that
// refuses the program's missing cookie, as after sudo, a Wayland socket left behind, a Wayland
// compositor that listens while Qt's Wayland plugin is not installed, or that drops its clients
// while the plugin is there to take them), and where Qt's platform does
// not start after all (a platform Qt does not have). --help and --version need no display; an
// unknown option is named after the program, with status 2.
TEST_F(EndToEnd, NoDisplayGivesOneLineAndStatus1) {
    REQUIRE_PEER("zip");
    writeFile(tmp.file("x.txt"), "x\n");
    ASSERT_EQ(run({"zip", "-q", "-j", work + "/a.zip", tmp.file("x.txt")}).status, 0);
    auto bare = [&](const std::vector<std::string>& assignments,
                    const std::vector<std::string>& args) {
        std::vector<std::string> argv = {
            "env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM"};
        argv.insert(argv.end(), assignments.begin(), assignments.end());
        argv.push_back(CINDERVOX_PROGRAM);
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, "", work);
    };
    const std::string none = std::to_string(freeDisplayNumber());
    const std::string dead = std::to_string(freeDisplayNumber(std::stoi(none) + 1));
    ASSERT_EQ(::mkdir("/tmp/.X11-unix", 01777) == 0 || errno == EEXIST, true);
    const struct Removed {
        std::string path;
        ~Removed() { ::unlink(path.c_str()); }
    } deadSocket{"/tmp/.X11-unix/X" + dead};
    ASSERT_TRUE(staleSocket(deadSocket.path));
    const int port = freeTcpPort(6000 + 7000);
    ASSERT_GT(port, 0);
    const std::string tcp = "127.0.0.1:" + std::to_string(port - 6000);
    ASSERT_TRUE(staleSocket(tmp.file("runtime/wayland-dead")));
    const std::string runtime = "XDG_RUNTIME_DIR=" + tmp.file("runtime");
    const int closingPort = freeTcpPort(port + 1);
    ASSERT_GT(closingPort, 0);
    const AcceptAndClose closing(closingPort);
    ASSERT_TRUE(closing.listening());
    const std::string forward = "localhost:" + std::to_string(closingPort - 6000) + ".0";
    const SilentCompositor compositor(tmp.file("runtime/wayland-live"));
    ASSERT_TRUE(compositor.listening());
    // (Qt's Wayland plugin is not among the test peers: where a machine has it, Qt would take the
    // compositor, and that row is left out.)
    const std::string unset =
        "cindervox: needs a graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set)\n";
    const std::string lead = "cindervox: needs a graphical session (";
    struct Row {
        std::vector<std::string> environment;
        std::string line;
    };
    std::vector<Row> rows = {
        {{}, unset},
        {{"DISPLAY=", "WAYLAND_DISPLAY="},
         lead + "DISPLAY is empty and WAYLAND_DISPLAY is empty)\n"},
        {{"DISPLAY="}, lead + "DISPLAY is empty and WAYLAND_DISPLAY is not set)\n"},
        {{"QT_QPA_PLATFORM=xcb", "DISPLAY="}, lead + "DISPLAY is empty)\n"},
        {{"DISPLAY=:" + none},
         "cindervox: needs a graphical session (no display answers at DISPLAY=:" + none + ")\n"},
        {{"DISPLAY=:" + dead + ".0"},
         "cindervox: needs a graphical session (no display answers at "
         "DISPLAY=:" +
             dead + ".0)\n"},
        {{"DISPLAY=" + tcp},
         "cindervox: needs a graphical session (no display answers at DISPLAY=" + tcp + ")\n"},
        {{runtime, "WAYLAND_DISPLAY=wayland-dead", "DISPLAY="},
         "cindervox: needs a graphical session (no display answers at "
         "WAYLAND_DISPLAY=wayland-dead)\n"},
        {{runtime, "WAYLAND_DISPLAY=wayland-dead", "DISPLAY=:" + none},
         "cindervox: needs a graphical session (no display answers at DISPLAY=:" + none +
             " or WAYLAND_DISPLAY=wayland-dead)\n"},
        {{"DISPLAY=" + forward},
         "cindervox: needs a graphical session (no display answers at DISPLAY=" + forward + ")\n"},
        {{"DISPLAY=" + x.display(), "XAUTHORITY=/nonexistent"},
         "cindervox: needs a graphical session (no display answers at DISPLAY=" + x.display() +
             ")\n"},
        {{"DISPLAY=" + x.display(), "XAUTHORITY=" + x.authority(), "QT_QPA_PLATFORM=none-such"},
         "cindervox: needs a graphical session (no display answers at "
         "QT_QPA_PLATFORM=none-such)\n"},
    };
    if (!waylandPluginInstalled()) {
        rows.push_back({{runtime, "WAYLAND_DISPLAY=wayland-live", "DISPLAY="},
                        "cindervox: needs a graphical session (no display answers at "
                        "WAYLAND_DISPLAY=wayland-live)\n"});
    } else {
        // A compositor that takes the connection and drops it, with the plugin there to take it.
        rows.push_back({{runtime, "WAYLAND_DISPLAY=wayland-drop", "DISPLAY="},
                        "cindervox: needs a graphical session (no display answers at "
                        "WAYLAND_DISPLAY=wayland-drop)\n"});
    }
    // (The tests' machines have Qt's Wayland plugin, qt6-wayland, for that row.)
    if (cvtest::underCi()) {
        EXPECT_TRUE(waylandPluginInstalled()) << "qt6-wayland is missing";
    }
    const AcceptAndClose dropping(tmp.file("runtime/wayland-drop"));
    ASSERT_TRUE(dropping.listening());
    // A request, and (for the first rows) a launch without one, which would show the preferences.
    const std::vector<std::string> request = {"--extract-here", "a.zip"};
    for (const auto& row : rows) {
        for (const std::vector<std::string>& args :
             &row < rows.data() + 2 ? std::vector<std::vector<std::string>>{request, {}}
                                    : std::vector<std::vector<std::string>>{request}) {
            SCOPED_TRACE(::testing::PrintToString(row.environment) +
                         ::testing::PrintToString(args));
            const cvtest::RunResult r = bare(row.environment, args);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(r.err, row.line);
            EXPECT_EQ(r.out, "");
        }
    }
    EXPECT_EQ(runShell("ls -A " + quote(work)).out, "a.zip\n");
    for (const char* flag : {"--help", "--version"}) {
        const cvtest::RunResult r = bare({}, {flag});
        EXPECT_EQ(r.status, 0) << flag << r.err;
        EXPECT_FALSE(r.out.empty()) << flag;
    }
    const cvtest::RunResult r = bare({}, {"--bogus"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("cindervox: Unknown option --bogus\nUsage: cindervox ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
}

// The first two CPUs the process may run on (its affinity mask, which is what nproc counts), or
// the only one; empty when the mask cannot be read.
std::vector<int> twoAllowedCpus() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    std::vector<int> cpus;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) cpus.push_back(cpu);
    return cpus;
}

// The calling thread, and so every thread and process it starts, pinned to `cpus` while the
// object lives.
class PinnedToCpus {
public:
    explicit PinnedToCpus(const std::vector<int>& cpus) {
        CPU_ZERO(&before_);
        cpu_set_t pinned;
        CPU_ZERO(&pinned);
        for (int cpu : cpus) CPU_SET(cpu, &pinned);
        pinned_ = ::sched_getaffinity(0, sizeof before_, &before_) == 0 &&
                  ::sched_setaffinity(0, sizeof pinned, &pinned) == 0;
    }
    ~PinnedToCpus() {
        if (pinned_) ::sched_setaffinity(0, sizeof before_, &before_);
    }
    PinnedToCpus(const PinnedToCpus&) = delete;
    PinnedToCpus& operator=(const PinnedToCpus&) = delete;
    explicit operator bool() const { return pinned_; }

private:
    cpu_set_t before_;
    bool pinned_ = false;
};

// Each launch the first client of a fresh X server, which resets when its last client leaves (as
// Xvfb does by default, and xvfb-run's, a kiosk's or a remote session's servers), on two cores
// kept busy, as on a small machine: the servers, the launches and two busy loops a core are
// pinned to two of the CPUs the test may use. The display check holds its connection until Qt has
// made its own, so the server never resets under Qt's connection, and every launch starts. A
// reset lasts a few milliseconds, so only a starved server shows a launch that lets it go
// clientless; every other server ends instead of resetting (-terminate), where any moment without
// a client between the check and Qt's connection ends the server and fails that launch. Each
// launch extracts an archive that is not there: it says so on its standard error, exactly as the
// same launch on the test's own server (which never resets) does, and ends with 1. A launch whose
// start failed ends with 1 too, with the "needs a graphical session" line (or Qt's abort) instead.
// The launches run a few at a time, each lane with a folder of its own for its instance. The
// load is the machine's: ctest runs this entry while no other runs (RUN_SERIAL).
class EndToEndFreshServers : public EndToEnd {};
TEST_F(EndToEndFreshServers, FirstClientOfAFreshServer) {
    constexpr int kLaunches = 60;
    constexpr int kLanes = 4;
    constexpr size_t kLoopsPerCore = 2;
    const std::string missing = tmp.file("missing.zip");
    auto request = [&](const std::vector<std::string>& environment) {
        std::vector<std::string> argv = {"env", "-u", "QT_QPA_PLATFORM", "-u", "WAYLAND_DISPLAY"};
        argv.insert(argv.end(), environment.begin(), environment.end());
        for (const std::string& arg :
             {std::string(CINDERVOX_PROGRAM), std::string("--extract"), missing})
            argv.push_back(arg);
        return run(argv, "", work);
    };
    // What a launch that started says: the same request on the test's own server.
    const cvtest::RunResult expected = request(x.environment());
    ASSERT_EQ(expected.status, 1) << expected.err;
    ASSERT_NE(expected.err.find(missing), std::string::npos) << expected.err;
    ASSERT_EQ(expected.err.find("graphical session"), std::string::npos) << expected.err;

    const std::vector<int> cpus = twoAllowedCpus();
    ASSERT_FALSE(cpus.empty());
    const PinnedToCpus pinned(cpus);
    ASSERT_TRUE(pinned);
    std::vector<std::unique_ptr<cvtest::ChildProcess>> busy;
    for (size_t i = 0; i < kLoopsPerCore * cpus.size(); ++i) {
        busy.push_back(std::make_unique<cvtest::ChildProcess>());
        ASSERT_TRUE(busy.back()->start({"sh", "-c", "while :; do :; done"}));
    }
    for (int lane = 0; lane < kLanes; ++lane) {
        const std::string folder = tmp.file("lane" + std::to_string(lane));
        ASSERT_EQ(runShell("mkdir -p " + quote(folder + "/config/cindervox") + " && mkdir -m 700 " +
                           quote(folder + "/runtime") + " && cp " +
                           quote(tmp.file("config/cindervox/cindervox.conf")) + " " +
                           quote(folder + "/config/cindervox/"))
                      .status,
                  0);
    }
    std::atomic<int> next{0};
    std::mutex mutex;
    int started = 0;
    std::vector<std::string> failures;
    auto lane = [&](int number) {
        const std::string folder = tmp.file("lane" + std::to_string(number));
        for (int launch = next++; launch < kLaunches; launch = next++) {
            cvtest::XServer server;
            const std::string name = std::to_string(launch);
            const std::vector<std::string> ending =
                launch % 2 ? std::vector<std::string>{"-terminate"} : std::vector<std::string>{};
            if (!server.start(folder + "/xauthority-" + name, folder + "/xvfb-" + name + ".err",
                              ending)) {
                const std::lock_guard<std::mutex> lock(mutex);
                failures.push_back("launch " + name + ": no X server: " +
                                   cvtest::readFile(folder + "/xvfb-" + name + ".err"));
                continue;
            }
            std::vector<std::string> environment = server.environment();
            environment.push_back("XDG_CONFIG_HOME=" + folder + "/config");
            environment.push_back("XDG_RUNTIME_DIR=" + folder + "/runtime");
            const cvtest::RunResult r = request(environment);
            server.stop();
            const std::lock_guard<std::mutex> lock(mutex);
            if (r.status == expected.status && r.err == expected.err && r.out == expected.out)
                ++started;
            else
                failures.push_back("launch " + name + ": status " + std::to_string(r.status) +
                                   ": " + r.err);
        }
    };
    std::vector<std::thread> lanes;
    for (int number = 0; number < kLanes; ++number) lanes.emplace_back(lane, number);
    for (std::thread& t : lanes) t.join();
    busy.clear();
    EXPECT_EQ(started, kLaunches) << failures.size() << " of " << kLaunches
                                  << " launches failed, the first: "
                                  << (failures.empty() ? "" : failures.front());
    EXPECT_EQ(runShell("ls -A " + quote(work)).out, "");
}

// The first run's welcome page where no browser takes it (xdg-open fails): a message gives the
// page's path; a screenshot of it lands in the build folder.
TEST_F(EndToEnd, NoBrowserShowsThePagePath) {
    configure("encrypt=false\ninstall-default=true\n");
    writeFile(tmp.file("bin/xdg-open"), "#!/bin/sh\nexit 3\n");
    ::chmod(tmp.file("bin/xdg-open").c_str(), 0755);
    const std::string shot = screenshots() + "/page-path.png";
    ::unlink(shot.c_str());
    const std::string script = launchToWindow("", tmp.file("app.err"), "^Page") +
                               "[ -n \"$wid\" ] || { echo no message; kill $app; exit 3; }\n"
                               "sleep 0.5\n"
                               "\"$HELPER\" grab \"$wid\" " +
                               quote(shot) +
                               " || echo no screenshot\n"
                               "kill -TERM $app; wait $app; echo \"app=$?\"\n";
    const cvtest::RunResult r = run(shellUnderX(script));
    EXPECT_NE(r.out.find("app=143"), std::string::npos)
        << r.out << r.err << cvtest::readFile(tmp.file("app.err"));
    EXPECT_NE(cvtest::readFile(tmp.file("app.err"))
                  .find("No browser opened the page " CINDERVOX_BINARY_DIR
                        "/share/cindervox/pages/welcome.html"),
              std::string::npos)
        << cvtest::readFile(tmp.file("app.err"));
    EXPECT_GT(cvtest::readFile(shot).size(), 1000u);
    EXPECT_EQ(cvtest::readFile(shot).substr(1, 3), "PNG");
}

// On a first run whose welcome page no browser opens, the message that gives the page's path
// waits while the job asks for a passphrase: the prompt is never behind it. Once the job has
// reported, the message comes (a screenshot of it lands in the build folder) and the program
// stays until it is closed.
TEST_F(EndToEnd, ThePagePathWaitsForTheJobsPrompt) {
    REQUIRE_PEER("zip");
    startServer();
    configure("encrypt=false\ninstall-default=true\n");
    writeFile(tmp.file("bin/xdg-open"),
              "#!/bin/sh\ntouch " + quote(tmp.file("opened")) + "\nexit 3\n");
    ::chmod(tmp.file("bin/xdg-open").c_str(), 0755);
    writeFile(tmp.file("a.txt"), "a\n");
    ASSERT_EQ(
        run({"zip", "-q", "-j", "-P", "PW-right", work + "/locked.zip", tmp.file("a.txt")}).status,
        0);
    const std::string shot = screenshots() + "/page-path-after-job.png";
    ::unlink(shot.c_str());
    const std::string script =
        launchToWindow("--extract-here locked.zip", tmp.file("app.err"), "Enter Passphrase") +
        "[ -n \"$wid\" ] || { echo no prompt; kill $app; exit 3; }\n"
        "for i in $(seq 600); do [ -e " +
        quote(tmp.file("opened")) +
        " ] && break; sleep 0.1; done\n"
        "sleep 1\n"
        "echo \"during=$(xdotool search --onlyvisible --name '^Page' | tr '\\n' ' ')\"\n"
        "xdotool windowfocus \"$wid\" type --delay 10 PW-right\n"
        "xdotool key Return\n"
        "note=$(window '^Page')\n"
        "[ -n \"$note\" ] || { echo no message; kill $app; exit 3; }\n"
        "sleep 0.5\n"
        "kill -0 $app && echo \"still running\"\n"
        "\"$HELPER\" grab \"$note\" " +
        quote(shot) +
        " || echo no screenshot\n"
        "xdotool windowfocus \"$note\" key Return\n"
        "wait $app; echo \"app=$?\"\n";
    const cvtest::RunResult r = run(shellUnderX(script));
    const std::string log = cvtest::readFile(tmp.file("app.err"));
    EXPECT_NE(r.out.find("during=\n"), std::string::npos) << r.out << r.err << log;
    EXPECT_NE(r.out.find("still running\napp=0\n"), std::string::npos) << r.out << r.err << log;
    EXPECT_EQ(cvtest::readFile(work + "/a.txt"), "a\n");
    const std::vector<Note> n = notified();
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0].text, "1 file(s) from locked.zip were unzipped to " + work);
    EXPECT_NE(log.find("No browser opened the page " CINDERVOX_BINARY_DIR
                       "/share/cindervox/pages/welcome.html"),
              std::string::npos)
        << log;
    EXPECT_GT(cvtest::readFile(shot).size(), 1000u);
    EXPECT_EQ(cvtest::readFile(shot).substr(1, 3), "PNG");
}

// The installed program: the install rules put into a staging folder (DESTDIR), and the program
// run from there zips a folder and unzips it, and opens its welcome page from the staged pages.
TEST_F(EndToEnd, InstalledProgramZipsAndUnzips) {
    const std::string dest = tmp.file("dest");
    cvtest::RunResult r = run({"env", "DESTDIR=" + dest, CINDERVOX_CMAKE, "--install",
                               CINDERVOX_BINARY_DIR, "--prefix", "/usr"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const std::string program = dest + "/usr/bin/cindervox";
    ASSERT_EQ(::access(program.c_str(), X_OK), 0);
    auto installed = [&](const std::vector<std::string>& args) {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(onX(argv), "", work);
    };

    startServer();
    const std::string elsewhere = tmp.file("elsewhere");
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
    // A first run: the welcome page is opened.
    configure("encrypt=false\nextract_folder_tag=3\nextract_folder=" + elsewhere + "\n");
    ASSERT_EQ(runShell("mkdir -p " + quote(work + "/photos/sub")).status, 0);
    writeFile(work + "/photos/a.txt", "alpha\n");
    writeFile(work + "/photos/sub/b.bin", cvtest::randomString(50000, 7));

    r = installed({"--compress", "photos"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = installed({"--extract", "photos.zip"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(run({"diff", "-r", work + "/photos", elsewhere + "/photos"}).status, 0);
    const std::vector<Note> n = notified();
    ASSERT_EQ(n.size(), 2u);
    EXPECT_EQ(n[0].text, "2 file(s) and 2 folder(s) were zipped to photos.zip");
    EXPECT_EQ(n[1].text, "2 file(s) and 2 folder(s) from photos.zip were unzipped to " + elsewhere);
    EXPECT_EQ(cvtest::readFile(tmp.file("xdg-open.log")),
              "file://" + dest + "/usr/share/cindervox/pages/welcome.html\n");
}

}  // namespace
