// Option settings probed on real objects and written out as one table, so that a test compares
// the whole setter behaviour of an options class with one expected text: for each setting its
// default, the values it accepts with what then reads back, and the values it refuses with the
// error code and whether the setting kept its old value ("kept") as it must.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/zt_obj_base.h"
#include "support/test_support.h"

namespace cvtest {

inline std::string hexText(u64 value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// Three 16-bit values packed as (a << 32) | (b << 16) | c: method, level or key length, options
// or flags.
inline u64 pack3(u64 a, u64 b, u64 c) { return (a << 32) | (b << 16) | c; }
inline std::string showPacked3(u64 v) {
    return hexText(v >> 32) + "/" + std::to_string((v >> 16) & 0xFFFF) + "/" + hexText(v & 0xFFFF);
}

template <class T>
struct OptionRow {
    const char* name;
    std::function<u64(T&)> get;
    std::function<void(T&, u64)> set;
    std::vector<u64> accepted;
    std::vector<u64> refused;
    std::string (*show)(u64) = nullptr;  // hexText when null
};

// One line per row: "name default | value->read back ... | value:code kept ...". Every probe
// starts from a fresh object made by `make`.
template <class T, class Make>
std::string renderOptionTable(const std::vector<OptionRow<T>>& rows, Make make) {
    std::string table;
    for (OptionRow<T> row : rows) {
        if (!row.show) row.show = &hexText;
        auto fresh = make();
        std::string line = std::string(row.name) + " " + row.show(row.get(*fresh)) + " |";
        for (u64 value : row.accepted) {
            auto object = make();
            u32 code = errorCode([&] { row.set(*object, value); });
            line += " " + row.show(value) + "->";
            line += code ? "error " + std::to_string(code) : row.show(row.get(*object));
        }
        line += " |";
        for (u64 value : row.refused) {
            auto object = make();
            u64 before = row.get(*object);
            u32 code = errorCode([&] { row.set(*object, value); });
            line += " " + row.show(value) + ":" + std::to_string(code);
            line += row.get(*object) == before ? " kept" : " changed";
        }
        table += line + "\n";
    }
    return table;
}

}  // namespace cvtest
