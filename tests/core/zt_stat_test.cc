/*
 * Checks ZtStat, a record of file properties in which a usage mask tells which fields are valid.
 * Records are filled from struct stat, through the constructor or through setters, and the tests
 * compare both the values and the mask bits that come with them. The two can differ: a cleared bit
 * may leave its value in place, and a set bit may go with a value of 0. Attributes carry the Unix
 * mode in the high half and a folder bit, 0x10, in the low half.
 */
#include "core/zt_stat.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <string>

#include "support/test_support.h"

namespace {

class StatFromSystem : public cvtest::TempDirTest {};

TEST_F(StatFromSystem, RealObjectsGiveTypeSizeAndUsage) {
    std::string folder = tmp.file("folder");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::string file = tmp.file("file");
    cvtest::writeFile(file, std::string(1234, 'x'));
    // Sets the mode outright so that the umask of the process has no say. The exact attributes are
    // checked at the end: 0100640 is 0x81A0 in the high half.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    std::string link = tmp.file("link");
    // The target is relative, so it resolves in the folder of the link, where "file" lies.
    ASSERT_EQ(::symlink("file", link.c_str()), 0);
    std::string fifo = tmp.file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    struct Case {
        std::string path;
        bool follow;
        u32 typeBits;  // the mode's type in the high half of the attributes
        u64 size;
        u16 usage;
        bool folder;
    };
    // The link appears twice: by itself it has type 0xA000 and size 0, followed it has the type
    // and the 1234 bytes of its target. The usage of /dev/null has one more bit, 0x200, for the
    // device numbers.
    const Case cases[] = {
        {folder, true, 0x4000, 0, 0x5AE, true}, {file, true, 0x8000, 1234, 0x5AE, false},
        {link, false, 0xA000, 0, 0x5AE, false}, {link, true, 0x8000, 1234, 0x5AE, false},
        {fifo, true, 0x1000, 0, 0x5AE, false},  {"/dev/null", true, 0x2000, 0, 0x7AE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + (c.follow ? "" : " (lstat)"));
        struct stat st;
        ASSERT_EQ(c.follow ? ::stat(c.path.c_str(), &st) : ::lstat(c.path.c_str(), &st), 0);
        ZtStat s(st);
        EXPECT_EQ(s.getUsageMask(), c.usage);
        EXPECT_EQ(s.getAttributes() >> 16 & 0xF000, c.typeBits);
        EXPECT_EQ(s.getAttributes() >> 16, st.st_mode);
        EXPECT_EQ(s.getAttributes() & 0xFFFF, c.folder ? 0x10u : 0u);
        EXPECT_EQ(s.isFolder(), c.folder);
        // Only the regular file reports a size; a folder gives 0 whatever st_size says.
        EXPECT_EQ(s.getSize(), c.size);
        EXPECT_EQ(s.getModifyDate().getStdTime64(), static_cast<i64>(st.st_mtime));
        EXPECT_EQ(s.getAccessDate().getStdTime64(), static_cast<i64>(st.st_atime));
        // No creation time is taken from struct stat, so the date stays 0 and its usage bit stays
        // clear.
        EXPECT_EQ(s.getCreateDate().getStdTime64(), 0);
        EXPECT_EQ(s.getUserID(), st.st_uid);
        EXPECT_EQ(s.getGroupID(), st.st_gid);
        EXPECT_EQ(s.getLinkCount(), st.st_nlink);
        EXPECT_TRUE(s.getName().isEmpty());
        EXPECT_TRUE(s.getLinkName().isEmpty());
    }
    struct stat st;
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    ZtStat null(st);
    // Linux gives /dev/null the device numbers 1 and 3.
    EXPECT_EQ(null.getMajorDevice(), 1u);
    EXPECT_EQ(null.getMinorDevice(), 3u);
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(ZtStat(st).getAttributes(), 0x81A00000u);
}

TEST(Stat, AssignmentFromSystemRecord) {
    struct stat st {};
    st.st_mode = S_IFDIR | 0755;
    st.st_size = 4096;
    st.st_nlink = 3;
    st.st_mtime = 1000;
    st.st_atime = 2000;
    ZtStat s(st);
    // 040755 is 0x41ED in the high half, and the folder bit adds 0x10.
    EXPECT_EQ(s.getAttributes(), 0x41ED0010u);
    EXPECT_EQ(s.getSize(), 0u);
    EXPECT_EQ(s.getUsageMask(), 0x5AE);
    EXPECT_TRUE(s.isFolder());

    struct stat dev {};
    dev.st_mode = S_IFCHR | 0620;
    dev.st_rdev = makedev(14, 3);
    // Set so that the size check below proves that a device record ignores it.
    dev.st_size = 77;
    ZtStat d(dev);
    EXPECT_EQ(d.getMajorDevice(), 14u);
    EXPECT_EQ(d.getMinorDevice(), 3u);
    EXPECT_EQ(d.getUsageMask(), 0x7AE);
    EXPECT_EQ(d.getSize(), 0u);
    dev.st_mode = S_IFBLK | 0660;
    dev.st_rdev = makedev(259, 70000);  // beyond the old 8-bit and 16-bit encodings
    EXPECT_EQ(ZtStat(dev).getMajorDevice(), 259u);
    EXPECT_EQ(ZtStat(dev).getMinorDevice(), 70000u);

    // Assignment keeps the bits already set (name, comment, create date) but clears the device.
    ZtStat named(L"entry", ZtStat::USE_NAME | ZtStat::USE_COMMENT);
    named = dev;
    // 0x041 is the name bit 0x001 plus the comment bit 0x040, which a system record does not
    // supply and so leaves alone.
    EXPECT_EQ(named.getUsageMask(), 0x7AE | 0x041);
    struct stat plain {};
    plain.st_mode = S_IFREG | 0644;
    plain.st_size = 5;
    named = plain;
    EXPECT_EQ(named.getUsageMask(), 0x5AE | 0x041);
    EXPECT_EQ(named.getMajorDevice(), 0u);
    EXPECT_EQ(named.getSize(), 5u);
    EXPECT_EQ(named.getName(), L"entry");
}

TEST(Stat, ConstructionAndUsageMask) {
    ZtStat def;
    EXPECT_EQ(def.getUsageMask(), 0xFFFF);
    EXPECT_EQ(def.getSize(), 0u);
    EXPECT_FALSE(def.isFolder());

    i64 before = ZtDate::currentTime().getStdTime64();
    ZtStat s(L"a/b.txt", ZtStat::USE_MODIFY_DATE | ZtStat::USE_CREATE_DATE);
    // 0x018 stands for the two dates asked for. The name bit 0x001 was not asked for but comes
    // with the name that was passed.
    EXPECT_EQ(s.getUsageMask(), 0x019);
    EXPECT_EQ(s.getName(), L"a/b.txt");
    EXPECT_GE(s.getModifyDate().getStdTime64(), before);
    // Both dates hold the same instant, while the access date, which was not requested, stays 0.
    EXPECT_EQ(s.getCreateDate(), s.getModifyDate());
    EXPECT_EQ(s.getAccessDate().getStdTime64(), 0);
    ZtStat noName(nullptr, 0x020);
    EXPECT_EQ(noName.getUsageMask(), 0x020);

    ZtStat m(nullptr, 0x007);
    // The second argument selects the bits that may change: 0x007 without 0x00C leaves 0x003, and
    // adding 0x008 gives 0x00B. Called with one argument, as below, it replaces the whole mask.
    EXPECT_EQ(m.setUsageMask(0x008, 0x00C), 0x00B);
    m.setUsageMask(0x100);
    EXPECT_EQ(m.getUsageMask(), 0x100);
    // Setting a usage bit by hand does not touch the value, which is still 0.
    EXPECT_EQ(m.getUserID(), 0u);
    m.setUserID(501);
    m.setGroupID(20);
    EXPECT_EQ(m.getUserID(), 501u);
    EXPECT_EQ(m.getGroupID(), 20u);
    EXPECT_EQ(m.getUsageMask(), 0x180);
}

TEST(Stat, NamesAndComments) {
    ZtStat s(nullptr, 0);
    s.setName(L"name.txt");
    EXPECT_EQ(s.getUsageMask(), ZtStat::USE_NAME);
    s.setName(L"name.txt", 4);
    EXPECT_EQ(s.getName(), L"name");
    // A null name or a length of 0 removes the name and its bit. An empty comment differs: it is
    // stored as valid and sets its bit.
    s.setName(nullptr);
    EXPECT_TRUE(s.getName().isEmpty());
    EXPECT_EQ(s.getUsageMask(), 0);
    s.setName(L"x", 0);
    EXPECT_EQ(s.getUsageMask(), 0);
    s.setComment(L"");
    EXPECT_EQ(s.getUsageMask(), ZtStat::USE_COMMENT);
    s.setComment(L"about it", 5);
    EXPECT_EQ(s.getComment(), L"about");
    s.setLinkName(L"../target");
    EXPECT_EQ(s.getLinkName(), L"../target");
    EXPECT_EQ(s.getUsageMask(), ZtStat::USE_COMMENT | ZtStat::USE_LINK_NAME);
    s.setLinkName(nullptr);
    EXPECT_EQ(s.getUsageMask(), ZtStat::USE_COMMENT);
}

TEST(Stat, FolderFlag) {
    struct Case {
        u32 before;
        bool folder;
        u32 after;
        bool isFolder;
    };
    // With no mode in the high half, setting the flag gives 0x41FF0000, a folder mode with 0777
    // and no 0x10. Clearing takes away 0x10 and the folder type but keeps the permissions:
    // 0x41ED0010 becomes 0x01ED0000. The type 0x8000 and other low bits such as 0x01 stay.
    const Case cases[] = {
        {0x00000000, true, 0x41FF0000, true},   {0x00000010, true, 0x41FF0000, true},
        {0x81A40000, true, 0xC1A40010, true},   {0x41ED0000, true, 0x41ED0010, true},
        {0x41ED0010, false, 0x01ED0000, false}, {0x81A40010, false, 0x81A40000, false},
        {0x00000011, false, 0x00000001, false}, {0x00000010, false, 0x00000000, false},
    };
    for (const Case& c : cases) {
        ZtStat s(nullptr, 0);
        // Written straight to the field, which leaves the usage mask at 0, so the mask check below
        // sees just what setFolder adds.
        s.attributes = c.before;
        s.setFolder(c.folder);
        EXPECT_EQ(s.getAttributes(), c.after) << std::hex << c.before;
        EXPECT_EQ(s.isFolder(), c.isFolder) << std::hex << c.before;
        EXPECT_EQ(s.getUsageMask(), ZtStat::USE_ATTRIBUTES);
    }
    ZtStat s(nullptr, 0);
    s.attributes = 0x10;
    EXPECT_FALSE(s.isFolder());  // not valid without the attributes bit
    s.setAttributes(0x10);
    EXPECT_TRUE(s.isFolder());
}

TEST(Stat, DatesBySelector) {
    ZtStat s(nullptr, 0);
    ZtDate one(u64(1)), two(u64(2)), four(u64(4));
    s.setDate(one, ZT_DATE_ACCESS);
    s.setDate(two, ZT_DATE_MODIFY);
    s.setDate(four, ZT_DATE_CREATE);
    // A selector that names no date is ignored: the mask gains no further bit and the modify date
    // still reads 2. Likewise getDate leaves `out` alone for selector 8.
    s.setDate(four, static_cast<ZT_DATE_TYPE>(3));
    EXPECT_EQ(s.getUsageMask(), ZtStat::USE_DATES);
    ZtDate out(u64(99));
    s.getDate(out, ZT_DATE_MODIFY);
    EXPECT_EQ(out.getStdTime64(), 2);
    s.getDate(out, static_cast<ZT_DATE_TYPE>(8));
    EXPECT_EQ(out.getStdTime64(), 2);
    // Clears the one bit and keeps the stored date. getDate then respects the bit, while
    // getCreateDate returns the value regardless.
    s.setUsageMask(0, ZtStat::USE_CREATE_DATE);
    out = u64(99);
    s.getDate(out, ZT_DATE_CREATE);
    EXPECT_EQ(out.getStdTime64(), 99);  // bit clear: unchanged
    EXPECT_EQ(s.getCreateDate().getStdTime64(), 4);
}

TEST(Stat, CopyMergesValidFieldsOnly) {
    ZtStat target(L"keep", ZtStat::USE_NAME);
    target.setSize(500);
    target.setComment(L"old comment");
    target.setUserID(7);

    ZtStat sizeAndDevice(nullptr, 0);
    sizeAndDevice.setSize(42);
    sizeAndDevice.setDevice(8, 1);
    // The size bit 0x020 stays set next to the device bit 0x200.
    EXPECT_EQ(sizeAndDevice.getUsageMask(), 0x220);
    target.copy(sizeAndDevice);
    EXPECT_EQ(target.getSize(), 0u);  // the device copy comes after the size and zeroes it
    EXPECT_EQ(target.getMajorDevice(), 8u);
    EXPECT_EQ(target.getName(), L"keep");
    EXPECT_EQ(target.getComment(), L"old comment");
    EXPECT_EQ(target.getUserID(), 7u);
    // The result is the union of both masks: name, size, comment and user ID from the target, and
    // the device from the source.
    EXPECT_EQ(target.getUsageMask(), 0x001 | 0x020 | 0x040 | 0x100 | 0x200);

    ZtStat other(L"new", ZtStat::USE_NAME);
    other.setLinkName(L"dest");
    other.setLinkCount(2);
    other.setModifyDate(ZtDate(u64(77)));
    // This source has neither size nor device bit, so the device numbers from the first copy
    // survive.
    target.copy(other);
    EXPECT_EQ(target.getName(), L"new");
    EXPECT_EQ(target.getLinkName(), L"dest");
    EXPECT_EQ(target.getLinkCount(), 2u);
    EXPECT_EQ(target.getModifyDate().getStdTime64(), 77);
    EXPECT_EQ(target.getMajorDevice(), 8u);  // never cleared

    ZtStat self(L"me", ZtStat::USE_NAME);
    // Copying a record onto itself must not lose the name while replacing it.
    self.copy(self);
    EXPECT_EQ(self.getName(), L"me");
}

}  // namespace
