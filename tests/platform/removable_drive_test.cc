#include "platform/removable_drive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <sstream>
#include <string>

#include "support/test_support.h"

namespace {

class MountPointTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        ASSERT_EQ(cvtest::runShell("mkdir -p '" + tmp.file("volume/sub") + "' '" +
                                   tmp.file("with space") + "'")
                      .status,
                  0);
        struct stat st;
        ASSERT_EQ(::stat(tmp.path().c_str(), &st), 0);
        device = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    }
    // A mountinfo table with the given lines (mount id, parent, device, root, mount point, ...).
    std::string table(const std::string& lines) {
        const std::string path = tmp.file("mountinfo");
        cvtest::writeFile(path, lines);
        return path;
    }
    static std::string line(const std::string& device, const std::string& point) {
        return "36 25 " + device + " / " + point + " rw,relatime shared:1 - ext4 /dev/x rw\n";
    }

    std::string device;
};

TEST_F(MountPointTest, TheLongestMountOfTheDeviceAboveThePathWins) {
    const std::string info =
        table(line(device, "/") + line(device, tmp.file("volume")) +
              line("250:7", tmp.file("volume/sub")) + line(device, tmp.file("volumes")));
    std::string point;
    ASSERT_TRUE(ztFindMountPoint(tmp.file("volume/sub/x.zip"), point, info));
    // The deeper entry belongs to another device; "volumes" is no folder above the path.
    EXPECT_EQ(point, tmp.file("volume"));
    ASSERT_TRUE(ztFindMountPoint(tmp.file("volume"), point, info));
    EXPECT_EQ(point, tmp.file("volume"));
    ASSERT_TRUE(ztFindMountPoint(tmp.file("elsewhere/a/b"), point, info));
    EXPECT_EQ(point, "/");
}

TEST_F(MountPointTest, EscapedMountPointsAreDecoded) {
    std::string escaped = tmp.file("with\\040space");
    std::string point;
    ASSERT_TRUE(
        ztFindMountPoint(tmp.file("with space/x.zip"), point, table(line(device, escaped))));
    EXPECT_EQ(point, tmp.file("with space"));
}

TEST_F(MountPointTest, NoFittingEntryOrNoTableIsNoMountPoint) {
    std::string point = "stale";
    EXPECT_FALSE(ztFindMountPoint(tmp.file("volume"), point, table(line("250:7", "/"))));
    EXPECT_TRUE(point.empty());
    EXPECT_FALSE(ztFindMountPoint(tmp.file("volume"), point, tmp.file("no-table")));
    EXPECT_FALSE(ztFindMountPoint(tmp.file("volume"), point, table("garbage\n\n1 2\n")));
}

// What the process table says about "/" when the root is not found in it: inside a chroot
// /proc/self/mountinfo lists the mounts with their places outside it, none of them at "/".
std::string rootMountNote() {
    std::istringstream lines(cvtest::readFile("/proc/self/mountinfo"));
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (fields >> id >> parent >> device >> root >> point && point == "/")
            return "/proc/self/mountinfo has a mount at \"/\": " + line;
    }
    return "/proc/self/mountinfo has no mount at \"/\" (a chroot?): the root cannot be found";
}

TEST_F(MountPointTest, TheProcessTableKnowsTheRoot) {
    std::string point;
    ASSERT_TRUE(ztFindMountPoint("/", point)) << rootMountNote();
    EXPECT_EQ(point, "/");
    // A path that does not exist yet is judged by its nearest folder.
    EXPECT_TRUE(ztFindMountPoint(tmp.file("not/yet/there.zip"), point));
    EXPECT_EQ(ztIsOnRemovableDrive(tmp.file("not/yet/there.zip")),
              ztIsOnRemovableDrive(tmp.path()));
}

}  // namespace
