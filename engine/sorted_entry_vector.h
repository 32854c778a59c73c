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
    T at(size_t index) {
        flush();
        return main_[index];
    }

    // The slot holding the entry whose name equals the key, or null.
    T* find(const wchar_t* key, size_t length, bool caseSensitive) {
        auto at = lowerBound(main_, key, length, caseSensitive);
        if (at != main_.end() && nameOf(*at, key, length, caseSensitive) == 0) return &*at;
        auto side = lowerBound(pending_, key, length, caseSensitive);
        if (side != pending_.end() && nameOf(*side, key, length, caseSensitive) == 0) {
            return &side->entry;
        }
        return nullptr;
    }

    // Inserts `entry` (named by the key) at its sorted place, unless an entry of that name is
    // present: then nothing changes and its slot is returned (null after an insertion). Out of
    // memory: 101, nothing inserted.
    T* insertUnique(T entry, const wchar_t* key, size_t length, bool caseSensitive) {
        auto at = lowerBound(main_, key, length, caseSensitive);
        if (at != main_.end() && nameOf(*at, key, length, caseSensitive) == 0) return &*at;
        if (main_.size() < kDirectLimit && pending_.empty()) {
            // Small lists: shifting a few kilobytes is cheaper than any bookkeeping.
            guarded([&] { main_.insert(at, entry); });
            return nullptr;
        }
        auto side = lowerBound(pending_, key, length, caseSensitive);
        if (side != pending_.end() && nameOf(*side, key, length, caseSensitive) == 0) {
            return &side->entry;
        }
        // The place among the sorted entries is known now and stays right until the merge: every
        // other change of them merges first.
        size_t position = static_cast<size_t>(at - main_.begin());
        guarded([&] { pending_.insert(side, Pending{entry, position}); });
        if (pending_.size() >= mergeThreshold()) {
            try {
                flush();
            } catch (...) {
                // The entry stays in the side list; the merge is tried again later.
            }
        }
        return nullptr;
    }

    // Places `entry` last without looking at names.
    void append(T entry) {
        flush();
        guarded([&] { main_.push_back(entry); });
    }

    // Removes the first entry for which `match` holds and returns it; null when there is none.
    template <class P>
    T removeIf(P&& match) {
        flush();
        auto at = std::find_if(main_.begin(), main_.end(), match);
        if (at == main_.end()) return nullptr;
        T entry = *at;
        main_.erase(at);
        return entry;
    }
    void eraseAt(size_t index) {
        flush();
        main_.erase(main_.begin() + static_cast<std::ptrdiff_t>(index));
    }

    // Empties the vector and hands every entry to `release` (in no particular order).
    template <class F>
    void clear(F&& release) {
        std::vector<T> all;
        all.swap(main_);
        std::vector<Pending> more;
        more.swap(pending_);
        for (T entry : all) release(entry);
        for (const Pending& side : more) release(side.entry);
    }

    // Calls `visit` for every entry in sorted order.
    template <class F>
    void forEach(F&& visit) {
        flush();
        for (T entry : main_) visit(entry);
    }

    void reserve(size_t count) {
        guarded([&] { main_.reserve(count); });
    }

    // Merges the side list into the sorted vector: block moves only, as every side entry knows
    // its place.
    void flush() {
        if (pending_.empty()) return;
        size_t n = main_.size();
        size_t m = pending_.size();
        guarded([&] { main_.resize(n + m); });
        size_t oldEnd = n;
        size_t write = n + m;
        for (size_t k = m; k-- > 0;) {
            size_t at = pending_[k].position;
            std::move_backward(main_.begin() + static_cast<std::ptrdiff_t>(at),
                               main_.begin() + static_cast<std::ptrdiff_t>(oldEnd),
                               main_.begin() + static_cast<std::ptrdiff_t>(write));
            write -= oldEnd - at;
            oldEnd = at;
            main_[--write] = pending_[k].entry;
        }
        pending_.clear();
    }

private:
    struct Pending {
        T entry;
        size_t position;  // where it goes among the sorted entries
    };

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

    static int nameOf(T entry, const wchar_t* key, size_t length, bool caseSensitive) noexcept {
        return ztCompareEntryName(entry->getName(), key, length, caseSensitive);
    }
    static int nameOf(const Pending& side, const wchar_t* key, size_t length,
                      bool caseSensitive) noexcept {
        return nameOf(side.entry, key, length, caseSensitive);
    }
    template <class E>
    static typename std::vector<E>::iterator lowerBound(std::vector<E>& list, const wchar_t* key,
                                                        size_t length, bool caseSensitive) {
        return std::lower_bound(list.begin(), list.end(), 0, [&](const E& element, int) {
            return nameOf(element, key, length, caseSensitive) < 0;
        });
    }

    std::vector<T> main_;           // sorted (unless the owner appended out of order)
    std::vector<Pending> pending_;  // sorted, not yet merged
};
