/*
 * Answers the engine's questions about items during extraction: it lets each item through and
 * proposes a new name when a target is already taken. Each proposal is also recorded in renamed_.
 * That list doubles as the memory that links a repeated question to the entry it belongs to.
 */
#include "app/item_filter_listener.h"

#include <string>

#include "app/process_archive.h"
#include "app/string_conversion.h"
#include "core/zt_ids.h"
#include "core/zt_stat.h"

ZtObject* ItemFilterListener::getInterface(u32 id) {
    return id == ZT_IID_ITEM_FILTER_LISTENER ? static_cast<ZtItemFilterListener*>(this) : nullptr;
}

u32 ItemFilterListener::onFilterItem(ZtArchiveRootFolder*, const wchar_t*, ZtStat&, FILTER_ACTION) {
    return ZT_ANSWER_CONTINUE;
}

u32 ItemFilterListener::onReplaceItem(ZtArchiveRootFolder*, const wchar_t* name, const ZtStat&,
                                      const ZtStat& incoming, FILTER_ACTION action,
                                      ZtString& newName) {
    if (action != FILTER_EXTRACT || !name) return ZT_ANSWER_CONTINUE;
    const std::wstring current(name);
    const std::wstring renamed = incoming.isFolder() ? ProcessArchive::incrementFolderName(current)
                                                     : ProcessArchive::incrementFileName(current);
    newName = L"";
    newName.append(renamed.c_str(), static_cast<u32>(renamed.size()));
    const std::string asked = pathBytes(name);
    const std::string given = pathBytes(newName.c_str());
    // Asked about A it gives B; asked next about B it gives C, and the record becomes A to C
    // instead of gaining a second one. Only the latest record is compared.
    if (!renamed_.empty() && renamed_.back().to == asked) {
        renamed_.back().to = given;
    } else {
        renamed_.push_back({asked, given, incoming.isFolder()});
    }
    return ZT_ANSWER_CONTINUE;
}
