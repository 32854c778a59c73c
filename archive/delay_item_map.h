// DelayItemMap: what the workers of the update archive's threaded save wrote, update entry by
// update entry: each worker adds the entry the writer made for the update entry it wrote, and the
// saving thread settles every pair (DelayArchiveSaver::settle) once all workers have ended. Both
// pointers are borrowed: the update archive's tree and the writer's tree keep them alive for the
// save.
#pragma once

#include <map>
#include <mutex>
#include <utility>
#include <vector>

class DelayArchiveItem;
class ZtArchiveItem;

class DelayItemMap {
public:
    // Records the pair unless `item` is a key already (then nothing changes). Any thread.
    void add(DelayArchiveItem* item, ZtArchiveItem* written);
    // The pairs, ordered by item identity (an order without meaning). Call once the workers have
    // ended.
    std::vector<std::pair<DelayArchiveItem*, ZtArchiveItem*>> pairs() const;
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<DelayArchiveItem*, ZtArchiveItem*> written_;
};
