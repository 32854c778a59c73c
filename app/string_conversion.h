// Conversions between the engine's strings and the application's: ZtCSTR2NSString turns an engine
// wide string (4-byte characters) into a QString for display, and the path helpers carry file
// names between the command line, the engine and the windows. Paths stay file-system bytes
// (std::string) everywhere in the application and reach the engine through code page 0, which
// keeps names that are not UTF-8 byte for byte; only what is shown becomes a QString.
#pragma once

#include <QString>
#include <string>

#include "core/zt_string.h"
#include "core/zt_types.h"

// `text` as a QString: `length` characters (zero characters inside the range included), or up to
// the terminating zero when `length` is all ones. A null text gives an empty string.
QString ZtCSTR2NSString(const wchar_t* text, u32 length = ZT_ALL);

// A path's bytes as the engine's wide string (code page 0, reversible for any byte).
ZtString widePath(const std::string& path);
// The engine's wide path back to its bytes; characters no file name can hold become '?'.
std::string pathBytes(const wchar_t* path);
// A path for display (texts, window titles, notifications, the log).
QString displayPath(const std::string& path);

// The last path component (after the last '/'; a trailing '/' does not count).
std::string lastPathComponent(const std::string& path);
// The path without its last component, joined with '/': "/d/x.zip" -> "/d", "/x.zip" -> "/".
std::string parentPath(const std::string& path);
// The path without its last extension: the part of the last component from its last '.' on,
// unless that '.' begins the component (".profile" has none). "a/archive.tar.gz" ->
// "a/archive.tar".
std::string deletePathExtension(const std::string& path);
