// The comparators of the sorted walks (ArchiveSortIterator) and of any caller that sorts entries
// the way listings do. Each returns true when `a` sorts strictly before `b`; every value is read
// through the item interface, so each format's own values are used. Ties on the key fall back to
// the names (collated for the numeric keys).
//
// The full-path comparators order entries by their full paths from the root ('/' after every
// folder); entries of one folder are compared by name plus that '/', without building paths.
#pragma once

#include "api/zt_archive_item.h"
#include "api/zt_iterator.h"

bool ztArchiveItemLessName(ZtArchiveItem* a, ZtArchiveItem* b);
bool ztArchiveItemLessNameLocale(ZtArchiveItem* a, ZtArchiveItem* b);
bool ztArchiveItemLessNameICase(ZtArchiveItem* a, ZtArchiveItem* b);
bool ztArchiveItemLessExtension(ZtArchiveItem* a, ZtArchiveItem* b);
bool ztArchiveItemLessExtensionLocale(ZtArchiveItem* a, ZtArchiveItem* b);
bool ztArchiveItemLessExtensionICase(ZtArchiveItem* a, ZtArchiveItem* b);
bool ztArchiveItemLessFileSize(ZtArchiveItem* a, ZtArchiveItem* b);
bool ztArchiveItemLessModifyDate(ZtArchiveItem* a, ZtArchiveItem* b);
bool ztArchiveItemLessCompressSize(ZtArchiveItem* a, ZtArchiveItem* b);
bool ztArchiveItemLessCompressRatio(ZtArchiveItem* a, ZtArchiveItem* b);
bool ztArchiveItemLessCompressMethodID(ZtArchiveItem* a, ZtArchiveItem* b);
bool ztArchiveItemLessCheckSum(ZtArchiveItem* a, ZtArchiveItem* b);
bool ztArchiveItemLessComment(ZtArchiveItem* a, ZtArchiveItem* b);
bool ztArchiveItemLessCommentLocale(ZtArchiveItem* a, ZtArchiveItem* b);
bool ztArchiveItemLessCommentICase(ZtArchiveItem* a, ZtArchiveItem* b);
bool ztArchiveItemLessPosition(ZtArchiveItem* a, ZtArchiveItem* b);
bool ztArchiveItemLessFullName(ZtArchiveItem* a, ZtArchiveItem* b);
bool ztArchiveItemLessFullNameLocale(ZtArchiveItem* a, ZtArchiveItem* b);
bool ztArchiveItemLessFullNameICase(ZtArchiveItem* a, ZtArchiveItem* b);

using ZtArchiveItemLess = bool (*)(ZtArchiveItem* a, ZtArchiveItem* b);
// The comparator of a sort key (the descending bit ignored), or null for a key outside the table.
ZtArchiveItemLess ztArchiveItemLessFor(ZT_ITEM_SORT sort) noexcept;
