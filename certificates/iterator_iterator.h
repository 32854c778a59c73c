// IteratorIterator: a chain of certificate iterators walked one after another, as the memory
// store hands out its linked stores' iterators followed by its own. A null member is a broken
// chain (102). Safe to call from several threads (one lock around the position).
#pragma once

#include <mutex>
#include <vector>

#include "api/zt_certificate_store.h"

class IteratorIterator : public ZtObjectImpl<ZtCertificateIterator> {
public:
    static ZtPtr<IteratorIterator> create();

    ZtObject* getInterface(u32) override { return nullptr; }
    // Resets every member and starts again at the first.
    void reset() override;
    // The next certificate of the current member, moving on when one is exhausted; null at the
    // end.
    ZtPtr<ZtCertificate> next() override;

    // Out of memory: 101.
    void reserve(size_t count);
    void push_back(ZtCertificateIterator* it);
    size_t size() const;

private:
    mutable std::mutex mutex_;
    std::vector<ZtPtr<ZtCertificateIterator>> members_;
    bool restart_ = true;
    size_t current_ = 0;
};
