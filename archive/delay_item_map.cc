/*
 * A mutex-guarded map in which each operation takes the lock, so pairs() returns a copy that later
 * adds do not change.
 */
#include "archive/delay_item_map.h"

void DelayItemMap::add(DelayArchiveItem* item, ZtArchiveItem* written) {
    std::lock_guard<std::mutex> lock(mutex_);
    written_.emplace(item, written);
}

std::vector<std::pair<DelayArchiveItem*, ZtArchiveItem*>> DelayItemMap::pairs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {written_.begin(), written_.end()};
}

size_t DelayItemMap::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_.size();
}
