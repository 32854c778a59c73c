/*
 * Carries names between file-system bytes, the engine's wide strings and QString. Display goes
 * from bytes through the wide form to a QString, while the path helpers cut plain bytes at '/' and
 * '.' and never touch the disk.
 */
#include "app/string_conversion.h"

#include "core/text_convert.h"
#include "core/zt_exception.h"

// ZtCSTR2NSString casts wchar_t text to char32_t, which works only while both have the same size;
// a 2-byte wchar_t stops the build here.
static_assert(sizeof(wchar_t) == sizeof(char32_t), "engine strings are 4-byte characters");

QString ZtCSTR2NSString(const wchar_t* text, u32 length) {
    if (!text) return QString();
    const u32 count = length == ZT_ALL ? ZtString::length(text) : length;
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(text),
                             static_cast<qsizetype>(count));
}

ZtString widePath(const std::string& path) {
    return ZtString(path.c_str(), static_cast<u32>(path.size()), ZT_CP_FILESYSTEM);
}

std::string pathBytes(const wchar_t* path) {
    if (!path) return std::string();
    ZtBuffer out;
    u32 count = 0;
    // Code page 0 refuses characters no name can hold; the UTF-8 form keeps the rest readable.
    try {
        const char* bytes = ztUnicode2Code(out, path, ZT_ALL, &count, ZT_CP_FILESYSTEM);
        return bytes ? std::string(bytes, count) : std::string();
    } catch (const ZtException&) {
        const char* bytes = ztUnicode2Code(out, path, ZT_ALL, &count, ZT_CP_UTF8);
        return bytes ? std::string(bytes, count) : std::string();
    }
}

QString displayPath(const std::string& path) {
    const ZtString wide = widePath(path);
    return ZtCSTR2NSString(wide.c_str(), wide.getLength());
}

std::string lastPathComponent(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    // "a/b//" has become "a/b" and gives "b"; "/" keeps its one slash and gives an empty name.
    const size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string parentPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::string();
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string deletePathExtension(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t start = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    // This also covers a '.' in a folder's name: in "a.b/c" the dot is at 1 and the component
    // starts at 4, so the path stays whole.
    if (dot == std::string::npos || dot <= start) return path;
    return path.substr(0, dot);
}
