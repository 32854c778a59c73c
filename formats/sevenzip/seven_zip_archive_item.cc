/*
 * Adds to the base item the creation and access dates, method text and link target of a 7z item.
 * setDate marks in extraUsage_ which of the two dates are known, and getStat relies on those
 * marks. The method text is kept whole and split at its first blank on request.
 */
#include "formats/sevenzip/seven_zip_archive_item.h"

#include <sys/stat.h>

#include "core/compress_method.h"

ZtPtr<SevenZipArchiveItem> SevenZipArchiveItem::create(u32 index) {
    return ZtPtr<SevenZipArchiveItem>(ztNew<SevenZipArchiveItem>(index));
}

ZtObject* SevenZipArchiveItem::getInterface(u32 id) {
    if (id == ZT_CID_SEVEN_ZIP_ARCHIVE_ITEM) return static_cast<ZtArchiveItemUpdate*>(this);
    return BaseArchiveItem::getInterface(id);
}

const wchar_t* SevenZipArchiveItem::getCompressMethodName(ZtString& out, u32 reserved) {
    if (method_.isEmpty()) return BaseArchiveItem::getCompressMethodName(out, reserved);
    const wchar_t* text = method_.c_str();
    // Without a blank the whole text is taken; "LZMA2:24 7zAES:19" stops at 8 and gives
    // "LZMA2:24".
    u32 blank = 0;
    while (text[blank] && text[blank] != L' ') ++blank;
    out = ZtString(text, blank);
    return out.c_str();
}

const wchar_t* SevenZipArchiveItem::getEncryptMethodName(ZtString& out, u32) {
    if (!(getFlags() & ZT_ITEM_ENCRYPTED)) return out.c_str();
    const wchar_t* text = method_.c_str();
    while (*text && *text != L' ') ++text;
    // Appended, so text already in out stays; without a blank nothing is added.
    if (*text == L' ') out.append(text + 1);
    return out.c_str();
}

ZtDate SevenZipArchiveItem::getDate(ZT_DATE_TYPE type) {
    if (type == ZT_DATE_CREATE) return createDate_;
    if (type == ZT_DATE_ACCESS) return accessDate_;
    return BaseArchiveItem::getDate(type);
}

void SevenZipArchiveItem::setDate(const ZtDate& date, ZT_DATE_TYPE type) {
    if (type == ZT_DATE_CREATE) {
        createDate_ = date;
        extraUsage_ |= ZtStat::USE_CREATE_DATE;
    } else if (type == ZT_DATE_ACCESS) {
        accessDate_ = date;
        extraUsage_ |= ZtStat::USE_ACCESS_DATE;
    } else {
        BaseArchiveItem::setDate(date, type);
    }
}

void SevenZipArchiveItem::getStat(ZtStat& st, u16 flags, ZtArchiveFolder* relativeTo) {
    // Read before the base call, so that nothing the base does to the mask alters what was asked
    // for.
    u16 wanted = st.getUsageMask();
    BaseArchiveItem::getStat(st, flags, relativeTo);
    if ((wanted & ZtStat::USE_ACCESS_DATE) && (extraUsage_ & ZtStat::USE_ACCESS_DATE))
        st.setAccessDate(accessDate_);
    if ((wanted & ZtStat::USE_CREATE_DATE) && (extraUsage_ & ZtStat::USE_CREATE_DATE))
        st.setCreateDate(createDate_);
    if ((wanted & ZtStat::USE_LINK_NAME) && hasLink_ && isSymbolicLink())
        st.setLinkName(link_.c_str());
}

bool SevenZipArchiveItem::isSymbolicLink() {
    // Attributes 0xA1FF0000 give mode 0xA1FF, whose type bits 0xA000 equal S_IFLNK.
    return !(getFlags() & ZT_ITEM_FOLDER) && ((getAttributes() >> 16) & S_IFMT) == S_IFLNK;
}

void SevenZipArchiveItem::setLinkTarget(const wchar_t* target) {
    link_ = target ? target : L"";
    // A null or empty target clears the flag, so getStat sets no link name.
    hasLink_ = !link_.isEmpty();
}
