// ItemFilterListener: the item-filter listener of an extract job. Every item is taken as it is;
// when the target of an item already exists, the item gets the next " copy" name instead
// (ProcessArchive::incrementFolderName for a folder, incrementFileName otherwise), and the engine
// asks again while that name is taken too. Names stay inside the target: the engine checks every
// name it is given before it creates anything.
//
// It keeps every name it gave: which target path became which, a later question about the name it
// just gave (taken too) continuing the same entry's renaming.
#pragma once

#include <string>
#include <vector>

#include "api/zt_listeners.h"
#include "app/process_archive.h"

class ItemFilterListener : public ZtObjectImpl<ZtItemFilterListener> {
public:
    ItemFilterListener() = default;

    ZtObject* getInterface(u32 id) override;
    u32 onFilterItem(ZtArchiveRootFolder* root, const wchar_t* name, ZtStat& status,
                     FILTER_ACTION action) override;
    // `name` is the target path the engine was about to create.
    u32 onReplaceItem(ZtArchiveRootFolder* root, const wchar_t* name, const ZtStat& existing,
                      const ZtStat& incoming, FILTER_ACTION action, ZtString& newName) override;

    // The names given, in that order; the job's thread only.
    const std::vector<RenamedEntry>& renamed() const { return renamed_; }

private:
    ~ItemFilterListener() override = default;

    std::vector<RenamedEntry> renamed_;
};
