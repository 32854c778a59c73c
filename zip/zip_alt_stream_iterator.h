// ZipAltStreamIterator: walks the alternate streams of a ZIP entry (its chain of stream items, in
// name order) for the engine's item-collection interface. It holds the owning entry and the next
// stream with references; the streams it hands out stay owned by the chain.
#pragma once

#include "api/zt_iterator.h"

class ZipArchiveItem;

class ZipAltStreamIterator final : public ZtObjectImpl<ZtIterator> {
public:
    static ZtPtr<ZipAltStreamIterator> create(ZipArchiveItem* owner);

    explicit ZipAltStreamIterator(ZipArchiveItem* owner);
    ZtObject* getInterface(u32 id) override;
    // The next stream becomes the owner's first; no owner: 102.
    void reset() override;
    bool hasNext() override { return static_cast<bool>(next_); }
    // Borrowed; null at the end.
    ZtArchiveItem* next() override;

private:
    ZtPtr<ZipArchiveItem> owner_;
    ZtPtr<ZipArchiveItem> next_;
};
