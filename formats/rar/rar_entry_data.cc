/*
 * Keeps one entry's data in a string or a descriptor, with has_ marking it present and file_
 * telling which; each hold() drops the earlier data first, and reading to the end or take()
 * empties the object.
 */
#include "formats/rar/rar_entry_data.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/zt_memory.h"

void RarEntryData::hold(std::string& held) {
    clear();
    held_.swap(held);
    has_ = true;
}

void RarEntryData::hold(UniqueFd file, u64 size) {
    clear();
    file_ = std::move(file);
    fileSize_ = size;
    has_ = true;
}

bool RarEntryData::read(void* buffer, u32 size, u32& got) {
    got = 0;
    // A request for 0 bytes stops here, since its empty result would otherwise pass for the end
    // and clear unread data.
    if (!has_ || size == 0) return true;
    if (file_.get() < 0) {
        const size_t n = std::min<size_t>(size, held_.size() - heldAt_);
        if (n) std::memcpy(buffer, held_.data() + heldAt_, n);
        heldAt_ += n;
        got = static_cast<u32>(n);
        if (n == 0) clear();
        return true;
    }
    for (;;) {
        const ssize_t n = ::read(file_.get(), buffer, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            clear();
            return false;
        }
        got = static_cast<u32>(n);
        if (n == 0) clear();
        return true;
    }
}

void RarEntryData::take(std::string& held, UniqueFd& file, u64& size) {
    held.clear();
    file.reset();
    size = 0;
    if (!has_) return;
    if (file_.get() >= 0) {
        size = fileSize_;
        file = std::move(file_);
    } else {
        // Only the unread rest is copied: with 10 bytes held and 4 read, 6 are handed over.
        held.assign(held_, heldAt_, std::string::npos);
        size = held.size();
    }
    clear();
}

void RarEntryData::clear() noexcept {
    file_.reset();
    fileSize_ = 0;
    // Overwritten before held_.clear(), which sets the size to 0 and would leave nothing to cover.
    ztCleanseMemory(held_.data(), held_.size());
    held_.clear();
    heldAt_ = 0;
    has_ = false;
}
