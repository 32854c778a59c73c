// The listeners the desktop application sets for an extraction (app/item_filter_listener.h and
// app/progress_listener.h), as they meet the engine, without the application's toolkit and
// windows: the item-filter listener is asked about every item and takes each (a name taken on disk
// gets the next numbered one); the progress listener keeps each item's path from its begin to its
// end, as the application's keeps it to name a failure in the item, and counts the ends, the
// failed ones apart. The extraction probe (probe/extract_probe.cc) and the deep-tree benchmark set
// them, so that what an extraction costs on the desktop's road is measured in a process that holds
// the engine alone.
#pragma once

#include "api/zt_extract_archive.h"
#include "api/zt_listeners.h"
#include "core/zt_string.h"

namespace cvtest {

class DesktopFilterListener : public ZtObjectImpl<ZtItemFilterListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_ITEM_FILTER_LISTENER ? static_cast<ZtItemFilterListener*>(this)
                                                 : nullptr;
    }
    u32 onFilterItem(ZtArchiveRootFolder*, const wchar_t*, ZtStat&, FILTER_ACTION) override {
        return ZT_ANSWER_CONTINUE;
    }
    u32 onReplaceItem(ZtArchiveRootFolder*, const wchar_t*, const ZtStat&, const ZtStat&,
                      FILTER_ACTION, ZtString&) override {
        return ZT_REPLACE_INCREMENT;
    }
};

class DesktopProgressListener : public ZtObjectImpl<ZtProgressListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PROGRESS_LISTENER ? static_cast<ZtProgressListener*>(this) : nullptr;
    }
    u32 onProgressBegin(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase,
                        const wchar_t* text, u64) override {
        if (isItem(phase)) itemName = text ? text : L"";
        return ZT_ANSWER_CONTINUE;
    }
    u32 onProgress(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS, const wchar_t*, u64,
                   u64) override {
        return ZT_ANSWER_CONTINUE;
    }
    u32 onProgressEnd(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase, const wchar_t*,
                      u32 result) override {
        if (isItem(phase)) {
            itemName = L"";
            ++items;
            if (result != 0) ++failed;
        }
        return ZT_ANSWER_CONTINUE;
    }

    ZtString itemName;  // the path of the item under way
    u64 items = 0;      // the items whose end was reported
    u64 failed = 0;     // of those, the ones with a result other than 0

private:
    static bool isItem(ZT_PROGRESS phase) {
        return (static_cast<u32>(phase) & ~u32{ZT_PROGRESS_EXTRACT_FLAG}) ==
               ZT_PROGRESS_EXTRACT_ITEM;
    }
};

}  // namespace cvtest
