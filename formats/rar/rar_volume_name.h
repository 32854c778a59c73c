// RarVolumeName: the names of the volumes of a RAR set, worked out from the name of one of them.
// Two namings exist: "name.partN.rar" (N from 1, with as many digits as the set uses:
// name.part01.rar, name.part02.rar ...) and the older "name.rar", "name.r00" ... "name.r99",
// "name.s00" .... Only a suffix of that exact form counts: "department.rar" is the first volume
// of the older naming, not a part. The reader's callback takes the volume number of a name it is
// asked for from it.
#pragma once

#include <string>

#include "core/zt_types.h"

class RarVolumeName {
public:
    // Number: "<name><digits>.rar", the digits counting the volumes (vol1.rar, vol2.rar ...; a
    // part's name is one too), which the library follows by adding one to the number.
    enum class Scheme { None, Part, Old, Number };

    // The highest volume number either naming reaches here.
    static constexpr u32 kMaxVolumes = 100000;

    // The naming `path` (a full path or a file name) belongs to.
    static RarVolumeName parse(const std::wstring& path);
    // The naming of `path` as a Number one, whose index() is the number itself; Scheme::None when
    // no digits stand before its extension.
    static RarVolumeName parseNumbered(const std::wstring& path);
    // The volume number a file name stands for in a request for a missing volume: a part's
    // number less one, a ".rNN" volume's place after the ".rar" one, 0 for a ".rar" name; 1 for a
    // name of neither form (the second volume).
    static u32 indexOf(const std::wstring& fileName);

    Scheme scheme() const noexcept { return scheme_; }
    // The volume number of the parsed name (0 the first volume; 0 for Scheme::None).
    u32 index() const noexcept { return index_; }
    // The name of volume `index` in the same folder and letter case; empty when the naming has
    // none of that number, or for Scheme::None. A Number naming's index is the number.
    std::wstring nameOf(u32 index) const;

private:
    Scheme scheme_ = Scheme::None;
    std::wstring prefix_;  // Part: up to the digits ("dir/a.part"); Old: up to and with the dot
    std::wstring suffix_;  // Part: after the digits (".rar")
    u32 width_ = 0;        // Part: the digits of the parsed name
    u32 index_ = 0;
    bool upper_ = false;  // Old: the extension's letters are capitals
};
