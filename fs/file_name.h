// Free functions over wide names and '/'-separated paths, used wherever a name crosses between an
// archive and the disk: wildcard matching (item filters, searches, extraction patterns), trimming
// stored paths (".." and absolute names never survive), unique names ("report(1).txt", "NAME~1"),
// DOS 8.3 and OS/2 short names, attribute words between DOS and Unix conventions, and small path
// helpers. None of them touches the file system. Comparisons are exact (case-sensitive).
//
// Null text, pattern or path arguments throw ZtException 104.
#pragma once

#include "api/zt_name_conventions.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

// Operating-system conventions as a bit set: 0x000F the DOS family (DOS attribute bits, names up
// to 254 characters, some characters invalid), 0x7FF0 the Unix family (Unix modes, 255 characters).
using ZT_OS = u32;
inline constexpr ZT_OS ZT_OS_DOS_FAMILY = 0x000F;
inline constexpr ZT_OS ZT_OS_UNIX_FAMILY = 0x7FF0;

// Flags and result bits of ztFileNameTrimName.
enum ZT_TRIM_FLAGS : u32 {
    ZT_TRIM_LEADING_SLASH = 0x01,
    ZT_TRIM_PARENT_DROPPED = 0x02,  // result only: a ".." could not go up and was dropped
    ZT_TRIM_TRAILING_SLASH = 0x04,
    ZT_TRIM_DRIVE = 0x08,
    ZT_TRIM_INVALID = 0x10,
    ZT_TRIM_CUT_LONG = 0x20,
    ZT_TRIM_TOO_DEEP = 0x40,  // result only: components beyond the 1024th were dropped
};

// Rules 1: DOS rules; anything else: Unix rules.
bool ztFileMatch(const wchar_t* text, const wchar_t* pattern, u32 rules);
// '*' any run (also '/' and a leading '.'), '?' one character, '\' makes the next one literal;
// the same answers as fnmatch(3) with no flags, without bracket expressions.
bool ztFileMatchUnix(const wchar_t* text, const wchar_t* pattern);
// '*' any run, '?' one character other than '.' (nothing at a '.'); pattern dots at the end match
// a name without any dot, so "*.*" and "name.*" match "name"; no escape character.
bool ztFileMatchDos(const wchar_t* text, const wchar_t* pattern);

u32 ztFileNameConvertAttributes(u32 attributes, ZT_OS from, ZT_OS to);
// In place: mode 1 the DOS short form, mode 2 the OS/2 form (a leading "X:\" dropped); then every
// '\' becomes '/'. Empty path 104.
void ztFileNameConvertPath(ZtString& path, ZT_NAME_CONVERT mode);
void ztFileNameMakeShortDOS(ZtString& out, const wchar_t* path);
void ztFileNameMakeShortOS2(ZtString& out, const wchar_t* path);

// 0 for an empty path, else 1 plus the '/' not in the last position ("/a/b" has 3).
u32 ztFileNameGetPathComponentCount(const wchar_t* path);
// Component `index` with its trailing '/'; false when there are fewer.
bool ztFileNameGetPathComponent(ZtString& out, const wchar_t* path, u32 index);
// The first `count` components with their '/'; false when there are fewer.
bool ztFileNameGetPathComponents(ZtString& out, const wchar_t* path, u32 count);
// The name part of the first `length` characters: "a/b" gives "b", "dir/name/" gives "name/".
// Length 0 throws 104.
const wchar_t* ztFileNameFindName(const wchar_t* path, u32 length);
void ztFileNameMakePath(ZtString& out, const wchar_t* folder, const wchar_t* name);
void ztFileNameGetNameWithoutExtension(ZtString& out, const wchar_t* path, u32 length,
                                       bool bareName);
// With a DOS-family `os`, each of " * : < > ? | becomes '_'; returns how many were replaced.
u32 ztFileNameReplaceInvalid(wchar_t* buffer, u32 length, ZT_OS os);

// Makes a name unique in place. Long names: "report.txt" -> "report(1).txt" -> "report(2).txt";
// `capacity` counts characters including the terminating 0 (callers reserve 11 beyond the name).
void ztFileNameIncrementName(wchar_t* buffer, u32 capacity, ZT_NAME_CONVERT mode);
void ztFileNameIncrementLongName(wchar_t* buffer, u32 capacity);
// Short names grow by at most two characters: "NAME" -> "NAME~1", "LONGNA~9.TXT" -> "LONGN~10.TXT".
void ztFileNameIncrementShortName(wchar_t* buffer, ZT_NAME_CONVERT mode);

// Normalises a stored path: empty, "." and ".." components go (".." removes the component before
// it, and one that would go above the start is dropped and counted), so the result never leaves the
// folder it is put under once its leading '/' is dropped (flag 0x01). At most 1024 components are
// kept; a longer path loses the rest and reports ZT_TRIM_TOO_DEEP. Returns the flag bits that
// acted, plus 0x02 and the count of dropped ".." times 0x10000.
u32 ztFileNameTrimName(ZtString& out, const wchar_t* path, ZT_OS os, u32 flags);
// The part of `path` an archive stores, normalised without a leading '/'.
void ztFileNameTrimPath(ZtString& out, ZT_PATH_STORE store, const wchar_t* base,
                        const wchar_t* path);
