/*
 * Decides which of two archive entries comes first in a sorted listing, by name, path, size, date
 * and other keys. The text keys are templates over exact, case-blind and locale comparison; the
 * numeric keys read one value from each entry and hand both to lessThenCollate. Where a key ties,
 * the names decide. The public functions turn these into plain function pointers, and
 * ztArchiveItemLessFor picks one by sort number. Apart from two path buffers per thread, nothing
 * is kept between calls.
 */
#include "engine/archive_item_less.h"

#include <cmath>
#include <cwchar>
#include <limits>

#include "api/zt_item_collection.h"
#include "core/compress_method.h"
#include "core/zt_string.h"

namespace {

// The three ways of comparing text: code points, ignoring case, the locale's collation.
enum class Text { Exact, ICase, Locale };

// Both texts must be non-null, since the C functions read straight through them. The locale
// variant follows the collation locale in force at the call, so changing it during a sort would
// upset the order.
template <Text T>
int compareNames(const wchar_t* a, const wchar_t* b) noexcept {
    if constexpr (T == Text::Exact) return std::wcscmp(a, b);
    if constexpr (T == Text::ICase) return wcscasecmp(a, b);
    return std::wcscoll(a, b);
}

// The same through ZtString, which places a null text before any text.
template <Text T>
int compareText(const wchar_t* a, const wchar_t* b) noexcept {
    if constexpr (T == Text::Exact) return ZtString::compare(a, b);
    if constexpr (T == Text::ICase) return ZtString::compareIgnoreCase(a, b);
    return ZtString::compareCollate(a, b);
}

int collateNames(ZtArchiveItem* a, ZtArchiveItem* b) noexcept {
    return std::wcscoll(a->getName(), b->getName());
}

template <Text T>
bool lessName(ZtArchiveItem* a, ZtArchiveItem* b) {
    // The strict < 0 makes equal names answer false both ways round, which std::sort needs from a
    // comparator.
    return compareNames<T>(a->getName(), b->getName()) < 0;
}

// What follows the last '.', or null without one.
const wchar_t* extensionOf(const wchar_t* name) noexcept {
    const wchar_t* dot = std::wcsrchr(name, L'.');
    return dot ? dot + 1 : nullptr;
}

template <Text T>
bool lessExtension(ZtArchiveItem* a, ZtArchiveItem* b) {
    const wchar_t* nameA = a->getName();
    const wchar_t* nameB = b->getName();
    const wchar_t* extA = extensionOf(nameA);
    const wchar_t* extB = extensionOf(nameB);
    // Names without a dot come before names with one, so "README" precedes "a.txt". A trailing dot
    // gives an empty but non-null extension, which puts "a." in the second group.
    if (extA && !extB) return false;
    if (!extA && extB) return true;
    // The mixed cases have returned by now, so a non-null extA means extB is non-null too.
    if (extA) {
        int c = compareText<T>(extA, extB);
        if (c != 0) return c < 0;
    }
    return compareNames<T>(nameA, nameB) < 0;
}

template <Text T>
bool lessComment(ZtArchiveItem* a, ZtArchiveItem* b) {
    const wchar_t* commentA = a->getComment();
    const wchar_t* commentB = b->getComment();
    // Two null comments go straight to the names; with one null, compareText puts the entry
    // without a comment first.
    if (commentA || commentB) {
        int c = compareText<T>(commentA, commentB);
        if (c != 0) return c < 0;
    }
    return compareNames<T>(a->getName(), b->getName()) < 0;
}

// An entry's part of its full path: the name, and '/' after a folder's.
const wchar_t* pathSegment(ZtArchiveItem* item, ZtString& buffer) {
    const wchar_t* name = item->getName();
    // Without the '/' the folder "a" would sort before "a.txt", while its content "a/x" sorts
    // after it, because '.' is 0x2E and '/' is 0x2F.
    if (!(item->getFlags() & ZT_ITEM_FOLDER)) return name;
    // The buffer outlives the call, so the text of an earlier comparison must go first.
    buffer.truncate(0);
    buffer.append(name);
    buffer.append(L'/');
    return buffer.c_str();
}

// Full paths from the root. Two entries of one folder share everything before their own segment,
// so their segments decide without building the paths; the folder's '/' is part of the segment,
// which keeps the order the one of the full paths ("a.txt" before the folder "a/" and its
// contents), a total order whatever the names.
template <Text T>
bool lessFullName(ZtArchiveItem* a, ZtArchiveItem* b) {
    // Two buffers, because both texts must stay readable until they are compared. Being
    // thread_local, they can be reused between comparisons without two threads writing to one
    // string.
    thread_local ZtString pathA;
    thread_local ZtString pathB;
    if (a->getParentFolder() == b->getParentFolder()) {
        return compareNames<T>(pathSegment(a, pathA), pathSegment(b, pathB)) < 0;
    }
    a->getFullName(pathA, nullptr, true);
    b->getFullName(pathB, nullptr, true);
    return compareNames<T>(pathA.c_str(), pathB.c_str()) < 0;
}

// The type V sets the order: the casts in the callers choose between unsigned and signed
// comparison.
template <class V>
bool lessThenCollate(V va, V vb, ZtArchiveItem* a, ZtArchiveItem* b) {
    if (va != vb) return va < vb;
    return collateNames(a, b) < 0;
}

// The ratio in ten-thousandths of a percent, held to the 32-bit range (a stored compressed size
// far above the size gives a ratio far below any integer).
i32 ratioKey(float ratio) noexcept {
    double scaled = static_cast<double>(ratio) * 10000.0;
    // A NaN has no integer value to convert to, so it gets the key of ratio 0.
    if (std::isnan(scaled)) return 0;
    // Converting a double outside the i32 range is undefined behaviour, so both ends are clamped
    // before the cast. The cast drops the fraction: 12.34561 and 12.34567 both become 123456, tie,
    // and go to the names.
    if (scaled <= static_cast<double>(std::numeric_limits<i32>::min())) {
        return std::numeric_limits<i32>::min();
    }
    if (scaled >= static_cast<double>(std::numeric_limits<i32>::max())) {
        return std::numeric_limits<i32>::max();
    }
    return static_cast<i32>(scaled);
}

}  // namespace

bool ztArchiveItemLessName(ZtArchiveItem* a, ZtArchiveItem* b) {
    return lessName<Text::Exact>(a, b);
}
bool ztArchiveItemLessNameLocale(ZtArchiveItem* a, ZtArchiveItem* b) {
    return lessName<Text::Locale>(a, b);
}
bool ztArchiveItemLessNameICase(ZtArchiveItem* a, ZtArchiveItem* b) {
    return lessName<Text::ICase>(a, b);
}
bool ztArchiveItemLessExtension(ZtArchiveItem* a, ZtArchiveItem* b) {
    return lessExtension<Text::Exact>(a, b);
}
bool ztArchiveItemLessExtensionLocale(ZtArchiveItem* a, ZtArchiveItem* b) {
    return lessExtension<Text::Locale>(a, b);
}
bool ztArchiveItemLessExtensionICase(ZtArchiveItem* a, ZtArchiveItem* b) {
    return lessExtension<Text::ICase>(a, b);
}
bool ztArchiveItemLessFileSize(ZtArchiveItem* a, ZtArchiveItem* b) {
    return lessThenCollate(a->getSize(), b->getSize(), a, b);
}
bool ztArchiveItemLessModifyDate(ZtArchiveItem* a, ZtArchiveItem* b) {
    return lessThenCollate(static_cast<u64>(a->getDate(ZT_DATE_MODIFY).getStdTime64()),
                           static_cast<u64>(b->getDate(ZT_DATE_MODIFY).getStdTime64()), a, b);
}
bool ztArchiveItemLessCompressSize(ZtArchiveItem* a, ZtArchiveItem* b) {
    return lessThenCollate(a->getCompressSize(), b->getCompressSize(), a, b);
}
bool ztArchiveItemLessCompressRatio(ZtArchiveItem* a, ZtArchiveItem* b) {
    return lessThenCollate(ratioKey(a->getCompressRatio()), ratioKey(b->getCompressRatio()), a, b);
}
bool ztArchiveItemLessCompressMethodID(ZtArchiveItem* a, ZtArchiveItem* b) {
    return lessThenCollate(static_cast<i32>(a->getCompressMethodID()),
                           static_cast<i32>(b->getCompressMethodID()), a, b);
}
bool ztArchiveItemLessCheckSum(ZtArchiveItem* a, ZtArchiveItem* b) {
    return lessThenCollate(a->getCheckSum(), b->getCheckSum(), a, b);
}
bool ztArchiveItemLessComment(ZtArchiveItem* a, ZtArchiveItem* b) {
    return lessComment<Text::Exact>(a, b);
}
bool ztArchiveItemLessCommentLocale(ZtArchiveItem* a, ZtArchiveItem* b) {
    return lessComment<Text::Locale>(a, b);
}
bool ztArchiveItemLessCommentICase(ZtArchiveItem* a, ZtArchiveItem* b) {
    return lessComment<Text::ICase>(a, b);
}
bool ztArchiveItemLessPosition(ZtArchiveItem* a, ZtArchiveItem* b) {
    // An offset counts only within its segment, so segments are compared first: segment 1, offset
    // 900 precedes segment 2, offset 10.
    u32 segmentA = a->getStreamSegment(0);
    u32 segmentB = b->getStreamSegment(0);
    if (segmentA != segmentB) return segmentA < segmentB;
    return lessThenCollate(a->getStreamOffset(0), b->getStreamOffset(0), a, b);
}
bool ztArchiveItemLessFullName(ZtArchiveItem* a, ZtArchiveItem* b) {
    return lessFullName<Text::Exact>(a, b);
}
bool ztArchiveItemLessFullNameLocale(ZtArchiveItem* a, ZtArchiveItem* b) {
    return lessFullName<Text::Locale>(a, b);
}
bool ztArchiveItemLessFullNameICase(ZtArchiveItem* a, ZtArchiveItem* b) {
    return lessFullName<Text::ICase>(a, b);
}

// The low digits pick the key and the high digit the variant: 0x1000 full path, 0x2000 locale,
// 0x4000 ignoring case, so 0x5001 is the full path ignoring case. A combination without a case,
// such as 0x2003, gives null, which the caller must check before calling through it.
ZtArchiveItemLess ztArchiveItemLessFor(ZT_ITEM_SORT sort) noexcept {
    switch (static_cast<u32>(sort)) {
        case 1: return ztArchiveItemLessName;
        case 2: return ztArchiveItemLessExtension;
        case 3: return ztArchiveItemLessFileSize;
        case 4: return ztArchiveItemLessModifyDate;
        case 5: return ztArchiveItemLessCompressSize;
        case 6: return ztArchiveItemLessCompressRatio;
        case 7: return ztArchiveItemLessCompressMethodID;
        case 8: return ztArchiveItemLessCheckSum;
        case 9: return ztArchiveItemLessComment;
        case 10: return ztArchiveItemLessPosition;
        case 0x1001: return ztArchiveItemLessFullName;
        case 0x2001: return ztArchiveItemLessNameLocale;
        case 0x2002: return ztArchiveItemLessExtensionLocale;
        case 0x2009: return ztArchiveItemLessCommentLocale;
        case 0x3001: return ztArchiveItemLessFullNameLocale;
        case 0x4001: return ztArchiveItemLessNameICase;
        case 0x4002: return ztArchiveItemLessExtensionICase;
        case 0x4009: return ztArchiveItemLessCommentICase;
        case 0x5001: return ztArchiveItemLessFullNameICase;
        default: return nullptr;
    }
}
