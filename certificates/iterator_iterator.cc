/*
 * Keeps one position over the member list and leaves each member to remember its own place.
 * reset() rewinds the members at once but only flags the position, which the following next() sets
 * back to zero. Each method that touches the list or the position holds the same mutex.
 */
#include "certificates/iterator_iterator.h"

#include <new>

ZtPtr<IteratorIterator> IteratorIterator::create() {
    return ZtPtr<IteratorIterator>(ztNew<IteratorIterator>());
}

void IteratorIterator::reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const ZtPtr<ZtCertificateIterator>& it : members_) {
        if (!it) throw ZtException(ZT_E_NO_OBJECT);
        it->reset();
    }
    restart_ = true;
}

ZtPtr<ZtCertificate> IteratorIterator::next() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (restart_) {
        current_ = 0;
        restart_ = false;
    }
    // The position stays on a member that returned a certificate, so the following call asks it
    // again and moves on only after a null.
    for (; current_ < members_.size(); ++current_) {
        ZtCertificateIterator* it = members_[current_].get();
        if (!it) throw ZtException(ZT_E_NO_OBJECT);
        if (ZtPtr<ZtCertificate> cert = it->next()) return cert;
    }
    return nullptr;
}

void IteratorIterator::reserve(size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        members_.reserve(count);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

void IteratorIterator::push_back(ZtCertificateIterator* it) {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        members_.emplace_back(it);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

size_t IteratorIterator::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return members_.size();
}
