// RarEntryData: the data of one extracted RAR entry, held whole before anyone reads it: in memory
// (a small entry, a link's target) or in an unnamed file read from its start. Both the library's
// adapter (in the helper process) and the helper's back end (in the reader's process) hand out
// an entry's data through it.
#pragma once

#include <string>

#include "core/zt_types.h"
#include "fs/unique_fd.h"

class RarEntryData {
public:
    RarEntryData() = default;
    ~RarEntryData() { clear(); }
    RarEntryData(const RarEntryData&) = delete;
    RarEntryData& operator=(const RarEntryData&) = delete;

    // The data is `held` (swapped in), or the file `file` from where it stands, `size` bytes.
    void hold(std::string& held);
    void hold(UniqueFd file, u64 size);
    bool has() const noexcept { return has_; }

    // Up to `size` bytes into `buffer`; `got` 0 at the end, after which the data is gone. False
    // when the file cannot be read (the data is gone then too).
    bool read(void* buffer, u32 size, u32& got);
    // Takes what is left whole: in `held`, or as the file in `file`; its size in `size`.
    void take(std::string& held, UniqueFd& file, u64& size);
    // Forgets the data, overwriting what was held.
    void clear() noexcept;

private:
    std::string held_;
    size_t heldAt_ = 0;
    UniqueFd file_;
    u64 fileSize_ = 0;
    bool has_ = false;
};
