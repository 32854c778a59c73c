// SortedEntryVector: the storage behind one of a folder's two name-sorted lists (its sub-folders
// and its other entries). It behaves as one vector kept sorted by entry name, but absorbs
// insertions into a small sorted side list that is merged in blocks, so loading a folder of a
// million entries in random order costs about n * sqrt(n) pointer moves instead of n * n. Any
// access by index (and any append or erase) merges first, so positions are always those of the one
// sorted vector.
//
// The vector holds raw pointers; the folder that owns it manages the references. Names are read
// through `getName()` of the stored type. Comparison: code points, or case-insensitively in the
// order of wcscasecmp (towlower per character), chosen per call by the owning folder.
#pragma once

#include <algorithm>
#include <cwctype>
#include <new>
#include <vector>

#include "core/zt_exception.h"
#include "core/zt_types.h"

// Compares the NUL-terminated `name` with the `length` characters at `key` (which hold no NUL):
// negative, 0 or positive as name sorts before, equal to or after the key.
inline int ztCompareEntryName(const wchar_t* name, const wchar_t* key, size_t length,
                              bool caseSensitive) noexcept {
    if (caseSensitive) {
        for (size_t i = 0; i < length; ++i) {
            wchar_t a = name[i];
            wchar_t b = key[i];
            if (a != b) return a < b ? -1 : 1;  // a NUL in name (shorter) sorts first
        }
    } else {
        for (size_t i = 0; i < length; ++i) {
            wint_t a = std::towlower(static_cast<wint_t>(name[i]));
            wint_t b = std::towlower(static_cast<wint_t>(key[i]));
            if (a != b) return a < b ? -1 : 1;
        }
    }
    return name[length] == 0 ? 0 : 1;
}

template <class T>
class SortedEntryVector {
public:
    size_t size() const noexcept { return main_.size() + pending_.size(); }
    bool empty() const noexcept { return main_.empty() && pending_.empty(); }

    // The entry at `index` of the sorted order; the caller checks the range.
    T at(size_t index, bool caseSensitive) {
        flush(caseSensitive);
        return main_[index];
    }

    // The slot holding the entry whose name equals the key, or null.
    T* find(const wchar_t* key, size_t length, bool caseSensitive) {
        if (T* slot = search(main_, key, length, caseSensitive)) return slot;
        return search(pending_, key, length, caseSensitive);
    }

    // Inserts `entry` (named by the key) at its sorted place, unless an entry of that name is
    // present: then nothing changes and its slot is returned (null after an insertion). Out of
    // memory: 101, nothing inserted.
    T* insertUnique(T entry, const wchar_t* key, size_t length, bool caseSensitive) {
        auto at = lowerBound(main_, key, length, caseSensitive);
        if (at != main_.end() &&
            ztCompareEntryName((*at)->getName(), key, length, caseSensitive) == 0) {
            return &*at;
        }
        if (main_.size() < kDirectLimit && pending_.empty()) {
            // Small lists: shifting a few kilobytes is cheaper than any bookkeeping.
            guarded([&] { main_.insert(at, entry); });
            return nullptr;
        }
        auto side = lowerBound(pending_, key, length, caseSensitive);
        if (side != pending_.end() &&
            ztCompareEntryName((*side)->getName(), key, length, caseSensitive) == 0) {
            return &*side;
        }
        guarded([&] { pending_.insert(side, entry); });
        if (pending_.size() >= mergeThreshold()) {
            try {
                flush(caseSensitive);
            } catch (...) {
                // The entry stays in the side list; the merge is tried again later.
            }
        }
        return nullptr;
    }

    // Places `entry` last without looking at names.
    void append(T entry, bool caseSensitive) {
        flush(caseSensitive);
        guarded([&] { main_.push_back(entry); });
    }

    // Removes the first entry for which `match` holds and returns it; null when there is none.
    template <class P>
    T removeIf(P&& match, bool caseSensitive) {
        flush(caseSensitive);
        auto at = std::find_if(main_.begin(), main_.end(), match);
        if (at == main_.end()) return nullptr;
        T entry = *at;
        main_.erase(at);
        return entry;
    }
    void eraseAt(size_t index, bool caseSensitive) {
        flush(caseSensitive);
        main_.erase(main_.begin() + static_cast<std::ptrdiff_t>(index));
    }

    // Empties the vector and hands every entry to `release` (in no particular order).
    template <class F>
    void clear(F&& release) {
        std::vector<T> all;
        all.swap(main_);
        std::vector<T> more;
        more.swap(pending_);
        for (T entry : all) release(entry);
        for (T entry : more) release(entry);
    }

    // Calls `visit` for every entry in sorted order.
    template <class F>
    void forEach(F&& visit, bool caseSensitive) {
        flush(caseSensitive);
        for (T entry : main_) visit(entry);
    }

    void reserve(size_t count) {
        guarded([&] { main_.reserve(count); });
    }

    // Merges the side list into the sorted vector.
    void flush(bool caseSensitive) {
        if (pending_.empty()) return;
        size_t n = main_.size();
        size_t m = pending_.size();
        std::vector<size_t> positions;
        guarded([&] {
            positions.resize(m);
            main_.resize(n + m);
        });
        // Where each side entry goes among the old entries; ascending, as the side list is sorted.
        auto from = main_.begin();
        auto end = main_.begin() + static_cast<std::ptrdiff_t>(n);
        for (size_t k = 0; k < m; ++k) {
            const wchar_t* name = pending_[k]->getName();
            size_t length = std::wcslen(name);
            from = std::lower_bound(from, end, 0, [&](T entry, int) {
                return ztCompareEntryName(entry->getName(), name, length, caseSensitive) < 0;
            });
            positions[k] = static_cast<size_t>(from - main_.begin());
        }
        // Shift the old entries up block by block from the back, dropping each side entry in.
        size_t oldEnd = n;
        size_t write = n + m;
        for (size_t k = m; k-- > 0;) {
            size_t at = positions[k];
            std::move_backward(main_.begin() + static_cast<std::ptrdiff_t>(at),
                               main_.begin() + static_cast<std::ptrdiff_t>(oldEnd),
                               main_.begin() + static_cast<std::ptrdiff_t>(write));
            write -= oldEnd - at;
            oldEnd = at;
            main_[--write] = pending_[k];
        }
        pending_.clear();
    }

private:
    template <class F>
    static void guarded(F&& f) {
        try {
            f();
        } catch (const std::bad_alloc&) {
            throw ZtException(ZT_E_OUT_OF_MEMORY);
        } catch (const std::length_error&) {
            throw ZtException(ZT_E_OUT_OF_MEMORY);
        }
    }

    // Lists shorter than this take insertions directly.
    static constexpr size_t kDirectLimit = 4096;

    // About the square root of the list's size: the side list's shifting and the merges' block
    // moves then cost about the same.
    size_t mergeThreshold() const noexcept {
        size_t n = main_.size();
        size_t root = 64;
        while (root * root < n) root *= 2;
        return root;
    }

    static typename std::vector<T>::iterator lowerBound(std::vector<T>& list, const wchar_t* key,
                                                        size_t length, bool caseSensitive) {
        return std::lower_bound(list.begin(), list.end(), 0, [&](T entry, int) {
            return ztCompareEntryName(entry->getName(), key, length, caseSensitive) < 0;
        });
    }
    static T* search(std::vector<T>& list, const wchar_t* key, size_t length, bool caseSensitive) {
        auto at = lowerBound(list, key, length, caseSensitive);
        if (at == list.end()) return nullptr;
        if (ztCompareEntryName((*at)->getName(), key, length, caseSensitive) != 0) return nullptr;
        return &*at;
    }

    std::vector<T> main_;     // sorted (unless the owner appended out of order)
    std::vector<T> pending_;  // sorted, not yet merged
};
