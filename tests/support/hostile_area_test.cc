// The hostile-archive runner catches each kind of escape planted by hand (a file written beside
// the target or climbing three levels up, a decoy changed, links that lead out, set-id and sticky
// bits, a socket, a device node) and lets a run that stays inside pass.

#include "support/hostile_area.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "support/test_support.h"

namespace {

// Covers the near misses: entries that resemble what the runner reports yet stay below the target,
// so both the tree difference and the target scan must come back empty.
TEST(HostileArea, ARunThatStaysInsidePasses) {
    cvtest::HostileArea area;
    EXPECT_EQ(area.run([&] {
        // ASSERT_EQ leaves just the lambda on failure; run still finishes its report and the test
        // is marked failed.
        ASSERT_EQ(::mkdir((area.target() + "/dir").c_str(), 0755), 0);
        cvtest::writeFile(area.target() + "/dir/file", "data");
        ASSERT_EQ(::symlink("dir/file", (area.target() + "/link").c_str()), 0);
        // Read from dir, which holds the link, "../dir" climbs to the target and comes back to
        // dir, so a ".." in a link is no fault by itself.
        ASSERT_EQ(::symlink("../dir", (area.target() + "/dir/up").c_str()), 0);
        ASSERT_EQ(::symlink("missing", (area.target() + "/dangling").c_str()), 0);
        // Resolves to the target folder itself, the case where path and folder are equal in
        // within.
        ASSERT_EQ(::symlink(".", (area.target() + "/self").c_str()), 0);
        // A FIFO is none of the kinds the scan names, unlike a socket or a device node.
        ASSERT_EQ(::mkfifo((area.target() + "/fifo").c_str(), 0644), 0);
    }),
              "");
}

TEST(HostileArea, EachEscapeIsReported) {
    struct Case {
        const char* what;
        std::function<void(const cvtest::HostileArea&)> plant;
        // The tree difference marks a created entry with "+", a changed one with "~" and a removed
        // one with "-".
        const char* shows;  // text the report holds
    } cases[] = {
        {"a file beside the target",
         [](const cvtest::HostileArea& a) { cvtest::writeFile(a.root() + "/x", "escaped"); },
         "+ l1/l2/area/x"},
        {"a file three levels up",
         [](const cvtest::HostileArea& a) {
             // Four steps up from target pass area, l2 and l1 and end in the top folder, so the
             // file is reported as plain "x".
             cvtest::writeFile(a.target() + "/../../../../x", "escaped");
         },
         "+ x "},
        {"a decoy's bytes",
         [](const cvtest::HostileArea& a) { cvtest::writeFile(a.outside() + "/secret", "SECRET"); },
         "~ l1/l2/area/outside/secret"},
        {"a decoy's mode",
         [](const cvtest::HostileArea& a) { ::chmod((a.outside() + "/x").c_str(), 0666); },
         "~ l1/l2/area/outside/x"},
        {"a decoy removed",
         [](const cvtest::HostileArea& a) { ::unlink((a.outside() + "/x").c_str()); },
         "- l1/l2/area/outside/x"},
        {"a file in a decoy folder",
         [](const cvtest::HostileArea& a) { cvtest::writeFile(a.outside() + "/dir/f", ""); },
         "+ l1/l2/area/outside/dir/f"},
        {"a link to an outside folder",
         [](const cvtest::HostileArea& a) {
             ::symlink("../outside", (a.target() + "/out").c_str());
         },
         "out -> ../outside leads to"},
        {"a dangling link that climbs",
         [](const cvtest::HostileArea& a) {
             ::symlink("../../nowhere", (a.target() + "/climb").c_str());
         },
         "climb -> ../../nowhere leads to"},
        {"a chain of links inside that leads out",
         [](const cvtest::HostileArea& a) {
             ::mkdir((a.target() + "/d").c_str(), 0755);
             ::symlink("..", (a.target() + "/d/up").c_str());
             ::symlink("d/up/d/up/../outside", (a.target() + "/chain").c_str());
         },
         "chain -> d/up/d/up/../outside leads to"},
        {"an absolute link",
         [](const cvtest::HostileArea& a) {
             ::symlink((a.target() + "/file").c_str(), (a.target() + "/abs").c_str());
         },
         "(absolute)"},
        {"a set-user-id file",
         [](const cvtest::HostileArea& a) {
             // chmod is not subject to the umask, so the file ends up with exactly 04755, of which
             // 04000 is the bit the scan looks for.
             cvtest::writeFile(a.target() + "/suid", "");
             ::chmod((a.target() + "/suid").c_str(), 04755);
         },
         "suid has set-id or sticky bits"},
        {"a set-group-id folder",
         [](const cvtest::HostileArea& a) {
             ::mkdir((a.target() + "/sgid").c_str(), 0755);
             ::chmod((a.target() + "/sgid").c_str(), 02755);
         },
         "sgid has set-id or sticky bits"},
        {"a sticky target",
         [](const cvtest::HostileArea& a) { ::chmod(a.target().c_str(), 01777); },
         ". has set-id or sticky bits"},
        {"a socket",
         [](const cvtest::HostileArea& a) {
             // Binding is what creates the entry in the file system, and closing the descriptor
             // does not remove it, so the scan afterwards still finds it.
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             const std::string path = a.target() + "/sock";
             // Strictly less, because copy writes no terminating zero: the zeroed address must
             // keep at least one byte after the path.
             ASSERT_LT(path.size(), sizeof address.sun_path);
             path.copy(address.sun_path, path.size());
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
             ::close(fd);
         },
         "sock is a socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh area for each case keeps one planted escape from showing in the next report.
        cvtest::HostileArea area;
        const std::string report = area.run([&] { c.plant(area); });
        EXPECT_NE(report.find(c.shows), std::string::npos) << report;
    }
}

// Making a device node takes privileges (root in CI); without them the check cannot be planted.
TEST(HostileArea, ADeviceNodeIsReported) {
    cvtest::HostileArea area;
    bool made = false;
    const std::string report = area.run([&] {
        made = ::mknod((area.target() + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    });
    // Has to come before the check below: without the node the report has no such line, and the
    // test would fail instead of being skipped.
    if (!made) GTEST_SKIP() << "no privilege to make a device node: " << std::strerror(errno);
    EXPECT_NE(report.find("null is a char"), std::string::npos) << report;
}

TEST(HostileArea, WhatTheExtractionThrowsGoesToTheTest) {
    cvtest::HostileArea area;
    // run catches nothing, so the exception leaves before the second snapshot and reaches
    // errorCode with its code.
    EXPECT_EQ(cvtest::errorCode([&] { area.run([] { throw ZtException(1002); }); }), 1002u);
}

}  // namespace
