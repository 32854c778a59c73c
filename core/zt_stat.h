// ZtStat: the status of one file or archive entry (name, comment, attributes, three dates, size,
// owner, device numbers, link count and link target) with a usage mask that says which fields hold
// real values, so that a record carries only what its source knew and copies merge field by field.
#pragma once

#include <sys/stat.h>

#include "core/zt_date.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

// The values are distinct bits, but setDate and getDate compare them whole: a combination such as
// 6 matches no case and does nothing.
enum ZT_DATE_TYPE : u32 {
    ZT_DATE_ACCESS = 1,
    ZT_DATE_MODIFY = 2,
    ZT_DATE_CREATE = 4,
};

// Fields and mask are both public, so code that writes a field directly must also set its bit, as
// the setters do. The numeric getters return 0 for an unmarked field, which makes "unknown" and
// "zero" look alike unless the caller checks getUsageMask.
struct ZtStat {
    enum : u16 {
        USE_NAME = 0x001,
        USE_ATTRIBUTES = 0x002,
        USE_ACCESS_DATE = 0x004,
        USE_MODIFY_DATE = 0x008,
        USE_CREATE_DATE = 0x010,
        USE_SIZE = 0x020,
        USE_COMMENT = 0x040,
        USE_GROUP = 0x080,
        USE_USER = 0x100,
        USE_DEVICE = 0x200,
        USE_LINK_COUNT = 0x400,
        USE_LINK_NAME = 0x800,
        // The three date bits together: 0x004 + 0x008 + 0x010. It serves as a test for whether at
        // least one date is wanted.
        USE_DATES = 0x01C,
    };

    ZtStat() = default;
    ZtStat(const wchar_t* name, u16 usage) { init(name, usage); }
    // Starts from an empty mask because the assignment adds bits to what is there. The result is
    // 0x5AE, or 0x7AE for a device; starting from the default 0xFFFF would mark name and comment
    // as known.
    explicit ZtStat(const struct stat& st) : usageMask(0) { *this = st; }
    ZtStat& operator=(const struct stat& st);
    void init(const wchar_t* name, u16 usage);
    // Merges the fields that `other` marks valid; never clears a bit.
    void copy(const ZtStat& other);

    u16 getUsageMask() const noexcept { return usageMask; }
    void setUsageMask(u16 mask) noexcept { usageMask = mask; }
    // Clears the bits in mask, then sets bits, which need not lie within mask. With usageMask
    // 0x02F, bits 0x040 and mask 0x020 the result is 0x04F.
    u16 setUsageMask(u16 bits, u16 mask) noexcept {
        usageMask = static_cast<u16>((usageMask & ~mask) | bits);
        return usageMask;
    }

    // Editing through this reference leaves USE_NAME untouched; setName keeps text and bit in
    // step.
    ZtString& getName() noexcept { return name; }
    const ZtString& getName() const noexcept { return name; }
    void setName(const wchar_t* text, u32 count = ZT_ALL);
    ZtString& getComment() noexcept { return comment; }
    const ZtString& getComment() const noexcept { return comment; }
    void setComment(const wchar_t* text, u32 count = ZT_ALL);

    u32 getAttributes() const noexcept { return (usageMask & USE_ATTRIBUTES) ? attributes : 0; }
    void setAttributes(u32 value) noexcept {
        attributes = value;
        usageMask |= USE_ATTRIBUTES;
    }
    bool isFolder() const noexcept;
    void setFolder(bool folder) noexcept;

    // The date references bypass the mask in both directions: reading one does not tell whether
    // the date is known, and writing one does not mark it. getDate and the setters do take care of
    // the bits.
    ZtDate& getAccessDate() noexcept { return accessDate; }
    ZtDate& getModifyDate() noexcept { return modifyDate; }
    ZtDate& getCreateDate() noexcept { return createDate; }
    const ZtDate& getAccessDate() const noexcept { return accessDate; }
    const ZtDate& getModifyDate() const noexcept { return modifyDate; }
    const ZtDate& getCreateDate() const noexcept { return createDate; }
    void setAccessDate(const ZtDate& d) noexcept {
        accessDate = d;
        usageMask |= USE_ACCESS_DATE;
    }
    void setModifyDate(const ZtDate& d) noexcept {
        modifyDate = d;
        usageMask |= USE_MODIFY_DATE;
    }
    void setCreateDate(const ZtDate& d) noexcept {
        createDate = d;
        usageMask |= USE_CREATE_DATE;
    }
    void setDate(const ZtDate& d, ZT_DATE_TYPE type) noexcept;
    void getDate(ZtDate& out, ZT_DATE_TYPE type) const noexcept;

    u64 getSize() const noexcept { return (usageMask & USE_SIZE) ? size : 0; }
    void setSize(u64 value) noexcept {
        size = value;
        usageMask |= USE_SIZE;
    }
    u32 getGroupID() const noexcept { return (usageMask & USE_GROUP) ? groupID : 0; }
    u32 getUserID() const noexcept { return (usageMask & USE_USER) ? userID : 0; }
    void setGroupID(u32 value) noexcept {
        groupID = value;
        usageMask |= USE_GROUP;
    }
    void setUserID(u32 value) noexcept {
        userID = value;
        usageMask |= USE_USER;
    }
    u32 getMajorDevice() const noexcept { return (usageMask & USE_DEVICE) ? majorDevice : 0; }
    u32 getMinorDevice() const noexcept { return (usageMask & USE_DEVICE) ? minorDevice : 0; }
    void setDevice(u32 major, u32 minor) noexcept {
        majorDevice = major;
        minorDevice = minor;
        // Keeps the rule that operator= and copy also follow: a device has size 0. A later setSize
        // would override it.
        size = 0;
        usageMask |= USE_DEVICE;
    }
    u16 getLinkCount() const noexcept { return (usageMask & USE_LINK_COUNT) ? linkCount : 0; }
    void setLinkCount(u16 value) noexcept {
        linkCount = value;
        usageMask |= USE_LINK_COUNT;
    }
    ZtString& getLinkName() noexcept { return linkName; }
    const ZtString& getLinkName() const noexcept { return linkName; }
    void setLinkName(const wchar_t* text, u32 count = ZT_ALL);

    ZtString name;
    ZtString comment;
    // Holds the Unix mode in the upper 16 bits and the folder flag 0x10 in the lower ones;
    // isFolder accepts either sign of a folder.
    u32 attributes = 0;
    ZtDate accessDate;
    ZtDate modifyDate;
    ZtDate createDate;
    u64 size = 0;
    u32 groupID = 0;
    u32 userID = 0;
    u32 majorDevice = 0;
    u32 minorDevice = 0;
    u16 linkCount = 0;
    ZtString linkName;
    // A default-constructed object has every bit set, so copying from it overwrites all fields of
    // the target with its empty values. Use init or setUsageMask to start with fewer.
    u16 usageMask = 0xFFFF;
};
