/*
 * Fills, merges and queries a file status whose usageMask tells which fields count. Data enters
 * from a system stat structure or through init and the setters, which record in the mask what they
 * stored. copy then takes over the marked fields of another object, while isFolder and getDate
 * consult the mask before they read. A value stored without its bit is therefore ignored by these
 * readers.
 */
#include "core/zt_stat.h"

#include <sys/sysmacros.h>

ZtStat& ZtStat::operator=(const struct stat& st) {
    u32 mode = st.st_mode;
    // The Unix mode fills the upper 16 bits: a folder with mode 0755 gives 0x41ED0000, then
    // 0x41ED0010 with the folder flag.
    attributes = mode << 16;
    bool folder = S_ISDIR(mode);
    if (folder) attributes |= 0x10;
    size = (folder || S_ISLNK(mode)) ? 0 : static_cast<u64>(st.st_size);
    accessDate = ZtDate::fromSeconds(st.st_atime);
    modifyDate = ZtDate::fromSeconds(st.st_mtime);
    groupID = st.st_gid;
    userID = st.st_uid;
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        majorDevice = major(st.st_rdev);
        minorDevice = minor(st.st_rdev);
        usageMask |= USE_DEVICE;
        size = 0;
    } else {
        majorDevice = 0;
        minorDevice = 0;
        // Cleared explicitly because the final step only adds bits; a reused object would
        // otherwise still claim to be a device.
        usageMask &= static_cast<u16>(~USE_DEVICE);
    }
    // Saturates: 70000 links are stored as 65535, where a bare cast would give 4464.
    linkCount = static_cast<u16>(st.st_nlink > 0xFFFF ? 0xFFFF : st.st_nlink);
    linkName = ZtString();
    // Marks attributes, access and modify dates, size, group, user and link count; the bits of
    // name, comment and creation date stay as they were.
    usageMask |= 0x5AE;
    return *this;
}

void ZtStat::init(const wchar_t* text, u16 usage) {
    usageMask = usage;
    attributes = 0;
    size = 0;
    groupID = userID = 0;
    majorDevice = minorDevice = 0;
    linkCount = 0;
    if (text) setName(text);
    if (usage & USE_DATES) {
        // One clock reading serves all requested dates, so they come out equal.
        ZtDate now = ZtDate::currentTime();
        if (usage & USE_ACCESS_DATE) accessDate = now;
        if (usage & USE_MODIFY_DATE) modifyDate = now;
        if (usage & USE_CREATE_DATE) createDate = now;
    }
}

void ZtStat::copy(const ZtStat& other) {
    u16 m = other.usageMask;
    if (m & USE_NAME) name = other.name;
    if (m & USE_ATTRIBUTES) attributes = other.attributes;
    if (m & USE_SIZE) size = other.size;
    if (m & USE_COMMENT) comment = other.comment;
    if (m & USE_ACCESS_DATE) accessDate = other.accessDate;
    if (m & USE_MODIFY_DATE) modifyDate = other.modifyDate;
    if (m & USE_CREATE_DATE) createDate = other.createDate;
    if (m & USE_GROUP) groupID = other.groupID;
    if (m & USE_USER) userID = other.userID;
    if (m & USE_DEVICE) {
        majorDevice = other.majorDevice;
        minorDevice = other.minorDevice;
        // Has to follow the size copy above, so that a device ends with size 0 even if USE_SIZE is
        // set too.
        size = 0;
    }
    if (m & USE_LINK_COUNT) linkCount = other.linkCount;
    if (m & USE_LINK_NAME) linkName = other.linkName;
    usageMask |= m;
}

void ZtStat::setName(const wchar_t* text, u32 count) {
    if (!text || count == 0 || (count == ZT_ALL && *text == 0)) {
        name = ZtString();
        usageMask &= static_cast<u16>(~USE_NAME);
        return;
    }
    name = ZtString(text, count);
    usageMask |= USE_NAME;
}

void ZtStat::setComment(const wchar_t* text, u32 count) {
    // Unlike an empty name, an empty comment counts as a known value, so copy can blank the
    // target's comment.
    comment = (text && count) ? ZtString(text, count) : ZtString();
    usageMask |= USE_COMMENT;
}

void ZtStat::setLinkName(const wchar_t* text, u32 count) {
    if (!text || count == 0 || (count == ZT_ALL && *text == 0)) {
        linkName = ZtString();
        usageMask &= static_cast<u16>(~USE_LINK_NAME);
        return;
    }
    linkName = ZtString(text, count);
    usageMask |= USE_LINK_NAME;
}

bool ZtStat::isFolder() const noexcept {
    if (!(usageMask & USE_ATTRIBUTES)) return false;
    // A range test, because the mode bit 0x4000 is also set for block devices (0x6000) and sockets
    // (0xC000).
    return (attributes & 0x10) || (attributes >= 0x40000000u && attributes <= 0x4FFFFFFFu);
}

void ZtStat::setFolder(bool folder) noexcept {
    if (folder) {
        if (attributes & ~0x10u)
            attributes |= 0x40000010u;
        else
            attributes = 0x41FF0000u;
    } else {
        // Clearing the mode bit only within the folder range keeps a block device's type intact;
        // 0x41ED0010 becomes 0x01ED0000.
        bool modeFolder = attributes >= 0x40000000u && attributes <= 0x4FFFFFFFu;
        attributes &= ~0x10u;
        if (modeFolder) attributes &= ~0x40000000u;
    }
    usageMask |= USE_ATTRIBUTES;
}

void ZtStat::setDate(const ZtDate& d, ZT_DATE_TYPE type) noexcept {
    switch (type) {
        case ZT_DATE_ACCESS: setAccessDate(d); break;
        case ZT_DATE_MODIFY: setModifyDate(d); break;
        case ZT_DATE_CREATE: setCreateDate(d); break;
        default: break;
    }
}

void ZtStat::getDate(ZtDate& out, ZT_DATE_TYPE type) const noexcept {
    switch (type) {
        case ZT_DATE_ACCESS:
            if (usageMask & USE_ACCESS_DATE) out = accessDate;
            break;
        case ZT_DATE_MODIFY:
            if (usageMask & USE_MODIFY_DATE) out = modifyDate;
            break;
        case ZT_DATE_CREATE:
            if (usageMask & USE_CREATE_DATE) out = createDate;
            break;
        default: break;
    }
}
