/*
 * Hands out 32-bit ids for contexts and finds the contexts again by a linear search of one vector.
 * A registration adds its context when built and removes it when destroyed; in between, find turns
 * the id back into a counted pointer. One mutex guards both the vector and the next id to try.
 */
#include "formats/rar/rar_context.h"

#include <algorithm>

#include "formats/rar/rar_extract_archive.h"

RarContextMap g_RarContextMap;

ZtPtr<RarContext> RarContext::create(ZtArchiveContext* context, RarExtractArchive* reader,
                                     ZtArchiveItem* item) {
    return ZtPtr<RarContext>(ztNew<RarContext>(context, reader, item));
}

RarContext::RarContext(ZtArchiveContext* context, RarExtractArchive* reader, ZtArchiveItem* item)
    : context(context), reader(reader), item(item) {}

RarContext::~RarContext() = default;

RarContextMap::~RarContextMap() {
    std::lock_guard<std::mutex> guard(mutex_);
    for (ZtPtr<RarContext>& entry : entries_) {
        if (entry && entry->reader) entry->reader->cleanup();
    }
    entries_.clear();
}

u32 RarContextMap::add(RarContext* context) {
    if (!context) throw ZtException(ZT_E_NO_OBJECT);
    std::lock_guard<std::mutex> guard(mutex_);
    auto skipReserved = [](u32 id) { return id == 0xFFFFFFFFu ? 0u : id; };
    u32 id = skipReserved(next_);
    // With n entries, n + 1 different candidates must include a free one, so the search ends with
    // an unused id.
    for (size_t tries = 0; tries <= entries_.size(); ++tries) {
        bool taken = std::any_of(entries_.begin(), entries_.end(),
                                 [id](const ZtPtr<RarContext>& e) { return e->id == id; });
        if (!taken) break;
        id = skipReserved(id + 1);
    }
    try {
        entries_.emplace_back(context);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    // Set only once the entry is stored, so a failed insertion leaves both the context's id and
    // next_ as they were.
    context->id = id;
    next_ = id + 1;
    return id;
}

ZtPtr<RarContext> RarContextMap::find(intptr_t key) {
    // Checked before the cast below, which would otherwise cut 0x100000005 down to 5 and match
    // another context.
    if (key < 0 || static_cast<uintptr_t>(key) > 0xFFFFFFFFu) return nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    for (const ZtPtr<RarContext>& entry : entries_) {
        if (entry->id == static_cast<u32>(key)) return entry;
    }
    return nullptr;
}

void RarContextMap::remove(u32 id) {
    ZtPtr<RarContext> removed;  // released after the mutex
    std::lock_guard<std::mutex> guard(mutex_);
    auto at = std::find_if(entries_.begin(), entries_.end(),
                           [id](const ZtPtr<RarContext>& e) { return e->id == id; });
    if (at == entries_.end()) return;
    // Moved out first, because erase alone would drop the map's reference while the mutex is still
    // held.
    removed = std::move(*at);
    entries_.erase(at);
}

size_t RarContextMap::size() {
    std::lock_guard<std::mutex> guard(mutex_);
    return entries_.size();
}

RarContextRegistration::RarContextRegistration(RarContext* context) : context_(context) {
    g_RarContextMap.add(context);
}

// This body runs before context_ is released, so the id can still be read.
RarContextRegistration::~RarContextRegistration() { g_RarContextMap.remove(context_->id); }
