/*
 * Matches names against wildcard patterns, converts attribute words and rewrites path text: short
 * forms, numbered names and normalised stored paths. The functions keep no state between calls, so
 * they can be called in any order. Most of them build the new text in local strings and hand it to
 * the caller's string at the end, while the increment functions and ztFileNameReplaceInvalid write
 * straight into the caller's buffer. ztFileNameTrimPath cuts a base off a path and passes the rest
 * to ztFileNameTrimName, which works component by component. ztFileNameConvertPath rests on
 * makeShort in the same way.
 */
#include "fs/file_name.h"

#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

#include "core/zt_exception.h"
#include "core/zt_memory.h"

namespace {

// Only null is refused. An empty string passes, so a function that needs at least one character
// has to test for that itself.
void requireText(const wchar_t* text) {
    if (!text) throw ZtException(ZT_E_BAD_ARGUMENT);
}

// ZT_ALL asks for the length up to the terminating 0. Any other value is taken as given, so the
// caller must not pass more than the text holds.
u32 textLength(const wchar_t* text, u32 length) {
    return length == ZT_ALL ? static_cast<u32>(std::wcslen(text)) : length;
}

// Neither '/' nor '\' is in this set, so replacing inside a whole path leaves its separators
// alone.
bool isDosInvalid(wchar_t c) {
    return c == L'"' || c == L'*' || c == L':' || c == L'<' || c == L'>' || c == L'?' || c == L'|';
}

// A different set from isDosInvalid: '*' or '?' pass through the shortening unchanged, while '['
// or '=' are replaced.
bool isShortReplaced(wchar_t c) {
    return c == L'[' || c == L']' || c == L':' || c == L';' || c == L'=' || c == L',';
}

// towupper takes one character at a time under the current C locale, so the length never changes,
// but which letters change depends on that locale.
std::wstring upper(const wchar_t* text) {
    std::wstring result(text);
    for (wchar_t& c : result) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return result;
}

// Splits at '/', dropping empty pieces (a trailing '/' makes no extra component).
std::vector<std::wstring> splitComponents(const std::wstring& path) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    // After a trailing '/' start equals the size. That round finds an empty piece, and start =
    // size + 1 then ends the loop.
    while (start <= path.size()) {
        size_t slash = path.find(L'/', start);
        if (slash == std::wstring::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// One component of a short name: the DOS 8.3 form, or the OS/2 form.
std::wstring shortComponent(std::wstring name, bool os2) {
    // Decides whether the DOS form must carry a "~1" tail even though the rest would fit in 8.3.
    // Stripping trailing dots does not set it, so "NAME." becomes plain "NAME".
    bool changed = false;
    std::wstring cleaned;
    for (wchar_t c : name) {
        if (isShortReplaced(c)) {
            cleaned += os2 ? L'!' : L'_';
            changed = true;
        } else if (c == L' ') {
            // The OS/2 form keeps the place of a space, the DOS form closes the gap: "MY FILE.TXT"
            // becomes "MY_FILE.TXT" or "MYFILE~1.TXT".
            if (os2) {
                cleaned += L'_';
            } else {
                changed = true;
            }
        } else {
            cleaned += c;
        }
    }
    while (!cleaned.empty() && cleaned.back() == L'.') cleaned.pop_back();
    std::wstring base = cleaned;
    std::wstring extension;
    bool hasExtension = false;
    // The last dot splits off the extension, so earlier dots stay in the base and are dealt with
    // separately by each form.
    size_t dot = cleaned.rfind(L'.');
    if (dot != std::wstring::npos) {
        base = cleaned.substr(0, dot);
        extension = cleaned.substr(dot + 1);
        hasExtension = true;
    }
    // The OS/2 form only cuts and never adds a "~1" tail: "A.B.TXT" becomes "A.TXT" and
    // "LONGFILENAME.HTML" becomes "LONGFILE.HTM". Different long names can therefore give the same
    // short one.
    if (os2) {
        size_t first = base.find(L'.');
        if (first != std::wstring::npos) base.resize(first);
        std::wstring result = base.substr(0, 8);
        if (hasExtension) result += L"." + extension.substr(0, 3);
        return result;
    }
    // The base is empty for a name whose only dot comes first. ".RC" then takes its base from the
    // extension and becomes "RC~1.RC".
    if (base.empty()) changed = true;
    std::wstring plainBase;
    for (wchar_t c : base) {
        if (c == L'.') {
            changed = true;
        } else {
            plainBase += c;
        }
    }
    // A name that already fits 8.3 and lost nothing on the way is returned without a tail.
    if (!changed && plainBase.size() <= 8 && extension.size() <= 3) {
        return hasExtension ? plainBase + L"." + extension : plainBase;
    }
    std::wstring result;
    if (extension.size() > 3) {
        result = plainBase.substr(0, 6);
        // A base of one or two characters is filled up to six from the extension: "AB.HTML"
        // becomes "ABHTML~1.HTM", while "INDEX.HTML" becomes "INDEX~1.HTM".
        if (plainBase.size() <= 2) result += extension.substr(0, 6 - plainBase.size());
        result += L"~1." + extension.substr(0, 3);
    } else {
        result = plainBase.empty() ? extension.substr(0, 6) : plainBase.substr(0, 6);
        result += L"~1";
        if (hasExtension) result += L"." + extension;
    }
    return result;
}

// Leading separators are copied one for one, then the upper-cased rest is shortened by component
// and joined with '/'. For DOS, "/docs/readme.markdown" becomes "/DOCS/README~1.MAR". A '/' after
// the last component is lost.
void makeShort(ZtString& out, const wchar_t* path, bool os2) {
    if (!path || out.aliases(path)) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::wstring result;
    const wchar_t* rest = path;
    while (*rest == L'/' || *rest == L'\\') {
        result += os2 ? L'\\' : L'/';
        ++rest;
    }
    // Each component is shortened on its own; the separators between them do not count in the
    // 8 and 3 character limits.
    for (const std::wstring& component : splitComponents(upper(rest))) {
        // The leading run already ends with a separator, so one is added only between components.
        if (!result.empty() && result.back() != L'/' && result.back() != L'\\') result += L'/';
        result += shortComponent(component, os2);
    }
    out = ZtString(result.c_str());
}

// Exactly an ASCII letter and a colon. "C:x" is an ordinary component.
bool isDriveComponent(const std::wstring& component) {
    return component.size() == 2 && component[1] == L':' &&
           ((component[0] >= L'A' && component[0] <= L'Z') ||
            (component[0] >= L'a' && component[0] <= L'z'));
}

}  // namespace

// ---- Matching -----------------------------------------------------------------------------------

bool ztFileMatch(const wchar_t* text, const wchar_t* pattern, u32 rules) {
    return rules == 1 ? ztFileMatchDos(text, pattern) : ztFileMatchUnix(text, pattern);
}

// The classic single-backtrack matcher: on a mismatch the pattern returns to just after the latest
// '*' and that star takes one more character of the text. Every other pattern element matches a
// fixed, text-determined amount, so retrying only the latest star finds every match.
bool ztFileMatchUnix(const wchar_t* text, const wchar_t* pattern) {
    requireText(text);
    requireText(pattern);
    const wchar_t* t = text;
    const wchar_t* p = pattern;
    const wchar_t* starPattern = nullptr;
    const wchar_t* starText = nullptr;
    while (*t) {
        // The star first takes no text at all, and the current text position is remembered so that
        // it can be extended later. With "aab" and "*ab" the first try fails at the second 'a';
        // the star then takes one 'a' and the rest matches.
        if (*p == L'*') {
            starPattern = ++p;
            starText = t;
            continue;
        }
        bool matched = false;
        // The pattern moves only once the element has matched, by two characters for an escaped
        // one and by one otherwise.
        const wchar_t* next = p;
        if (*p == L'?') {
            matched = true;
            next = p + 1;
        } else if (*p == L'\\') {
            // A lone '\' at the end of the pattern matches nothing, as with fnmatch(3).
            if (p[1]) {
                matched = p[1] == *t;
                next = p + 2;
            }
        } else if (*p) {
            matched = *p == *t;
            next = p + 1;
        }
        if (matched) {
            ++t;
            p = next;
            continue;
        }
        // A used-up pattern with text left over also lands here: "ab" fails against "abc", while
        // "*c" lets its star grow until the 'c' lines up.
        if (!starPattern) return false;
        p = starPattern;
        t = ++starText;
    }
    while (*p == L'*') ++p;
    // With the text used up, only stars may remain, since they alone can match nothing.
    return *p == 0;
}

bool ztFileMatchDos(const wchar_t* text, const wchar_t* pattern) {
    requireText(text);
    requireText(pattern);
    // Taken over the whole text, because the rule for leftover pattern dots depends on the name
    // having no dot anywhere.
    bool textHasDot = std::wcschr(text, L'.') != nullptr;
    const wchar_t* t = text;
    const wchar_t* p = pattern;
    const wchar_t* starPattern = nullptr;
    const wchar_t* starText = nullptr;
    while (*t) {
        if (*p == L'*') {
            starPattern = ++p;
            starText = t;
            continue;
        }
        if (*p == L'?') {
            // At a '.' the '?' matches nothing and the dot stays for the pattern's own '.'.
            if (*t != L'.') ++t;
            ++p;
            continue;
        }
        if (*p && *p == *t) {
            ++t;
            ++p;
            continue;
        }
        if (!starPattern) return false;
        p = starPattern;
        t = ++starText;
    }
    if (!textHasDot) {
        while (*p == L'.') ++p;
    }
    while (*p == L'*' || *p == L'?') ++p;
    return *p == 0;
}

// ---- Attributes and conversions -----------------------------------------------------------------

u32 ztFileNameConvertAttributes(u32 attributes, ZT_OS from, ZT_OS to) {
    // The DOS family wins when a set holds bits of both. If the two sides are of the same family,
    // or one is of neither, the word is returned unchanged.
    bool fromDos = (from & ZT_OS_DOS_FAMILY) != 0;
    bool fromUnix = !fromDos && (from & ZT_OS_UNIX_FAMILY) != 0;
    bool toDos = (to & ZT_OS_DOS_FAMILY) != 0;
    bool toUnix = !toDos && (to & ZT_OS_UNIX_FAMILY) != 0;
    if (fromDos && toUnix) {
        bool readOnly = attributes & 0x01;
        u32 mode;
        if (attributes & 0x10) {
            // In octal these are 040555 and 040777 for a folder, and below 0444 and 0666 for a
            // file. A file gets no type bits here.
            mode = readOnly ? 0x416D : 0x41FF;
        } else {
            mode = readOnly ? 0x124 : 0x1B6;
        }
        // Bit 0x80 travels as 0x8000, the type bit of a regular file, and the opposite direction
        // maps it back.
        if (attributes & 0x80) mode |= 0x8000;
        return mode;
    }
    if (fromUnix && toDos) {
        u32 mode = attributes & 0xFFFF;
        u32 result = 0;
        // Read-only means that nobody may write: 0100644 gives 0x80, while 0100444 gives 0x81.
        if (!(mode & 0222)) result |= 0x01;
        // The whole type field is compared, because the 0x4000 bit is also set in the types of
        // block devices and sockets.
        if ((mode & 0xF000) == 0x4000) result |= 0x10;
        if (mode & 0x8000) result |= 0x80;
        return result;
    }
    return attributes;
}

void ztFileNameConvertPath(ZtString& path, ZT_NAME_CONVERT mode) {
    if (path.isEmpty()) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (mode == ZT_NAME_OS2) {
        const wchar_t* text = path.c_str();
        // Only the OS/2 form drops a drive prefix. The tests run left to right, so a path shorter
        // than three characters is not read past its end.
        if (text[0] && text[1] == L':' && text[2] == L'\\') text += 3;
        // The short form goes into a separate string because makeShort refuses an output that
        // aliases its input.
        ZtString converted;
        ztFileNameMakeShortOS2(converted, ZtString(text).c_str());
        path = std::move(converted);
    } else if (mode == ZT_NAME_DOS) {
        ZtString converted;
        ztFileNameMakeShortDOS(converted, path.c_str());
        path = std::move(converted);
    }
    // This also turns the leading '\' of the OS/2 form back, so "/a" comes out as "/A". With
    // ZT_NAME_KEEP it is the only change made.
    path.findAndReplace(L'\\', L'/');
}

void ztFileNameMakeShortDOS(ZtString& out, const wchar_t* path) { makeShort(out, path, false); }
void ztFileNameMakeShortOS2(ZtString& out, const wchar_t* path) { makeShort(out, path, true); }

// ---- Components ---------------------------------------------------------------------------------

u32 ztFileNameGetPathComponentCount(const wchar_t* path) {
    requireText(path);
    u32 length = static_cast<u32>(std::wcslen(path));
    if (length == 0) return 0;
    u32 count = 1;
    // The last character is left out so that a trailing '/' starts no new component. Empty pieces
    // do count here, unlike in splitComponents: "a//b" has three components and "/" has one.
    for (u32 i = 0; i + 1 < length; ++i) {
        if (path[i] == L'/') ++count;
    }
    return count;
}

bool ztFileNameGetPathComponent(ZtString& out, const wchar_t* path, u32 index) {
    requireText(path);
    if (index >= ztFileNameGetPathComponentCount(path)) return false;
    const wchar_t* start = path;
    // The index check above guarantees a '/' for each step, so wcschr cannot return null. For
    // index 1 in "a/b/c" this stops at "b/c", and the result is "b/".
    for (u32 i = 0; i < index; ++i) start = std::wcschr(start, L'/') + 1;
    const wchar_t* slash = std::wcschr(start, L'/');
    u32 count = slash ? static_cast<u32>(slash - start + 1) : static_cast<u32>(std::wcslen(start));
    out = ZtString(start, count);
    return true;
}

bool ztFileNameGetPathComponents(ZtString& out, const wchar_t* path, u32 count) {
    requireText(path);
    u32 total = ztFileNameGetPathComponentCount(path);
    if (count > total) return false;
    // The last component may have no '/' to stop at, so the full count takes the path as it is.
    // Smaller counts end after a '/': two components of "a/b/c" are "a/b/", and zero give an empty
    // string.
    if (count == total) {
        out = ZtString(path);
        return true;
    }
    const wchar_t* end = path;
    for (u32 i = 0; i < count; ++i) end = std::wcschr(end, L'/') + 1;
    out = ZtString(path, static_cast<u32>(end - path));
    return true;
}

// The result points into `path` and runs to its terminating 0, not to `length`. It is valid only
// as long as that text is.
const wchar_t* ztFileNameFindName(const wchar_t* path, u32 length) {
    requireText(path);
    length = textLength(path, length);
    if (length == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The last character is skipped whatever it is, so "dir/name/" gives "name/".
    for (u32 i = length - 1; i > 0; --i) {
        if (path[i - 1] == L'/') return path + i;
    }
    // Matters for a single character: "/" gives an empty name and "a" gives itself.
    return path[0] == L'/' ? path + 1 : path;
}

void ztFileNameMakePath(ZtString& out, const wchar_t* folder, const wchar_t* name) {
    requireText(folder);
    requireText(name);
    // One allocation for the path, which may be long (a deep tree's).
    const size_t folderLength = std::wcslen(folder);
    const size_t nameLength = std::wcslen(name);
    // An empty folder gets no '/', since that would turn a bare name into an absolute path.
    const bool slash = folderLength > 0 && folder[folderLength - 1] != L'/';
    const size_t length = folderLength + (slash ? 1 : 0) + nameLength;
    // With four-byte characters the largest length let through needs 0xFFFFFFFC bytes, so the size
    // still fits the u32 passed to attach.
    if (length >= 0x3FFFFFFFu) throw ZtException(ZT_E_OUT_OF_MEMORY);
    // Every character of the block is written, so it is not cleared first.
    const size_t bytes = (length + 1) * sizeof(wchar_t);
    auto* block = static_cast<wchar_t*>(ztBlockAlloc(bytes, false));
    if (!block) throw ZtException(ZT_E_OUT_OF_MEMORY);
    wchar_t* at = block;
    std::wmemcpy(at, folder, folderLength);
    at += folderLength;
    if (slash) *at++ = L'/';
    std::wmemcpy(at, name, nameLength);
    at[nameLength] = 0;
    ZtString result;
    result.attach(block, static_cast<u32>(bytes));
    // The output is assigned last, after both inputs were copied into the new block, so it may be
    // the string that `folder` or `name` points into.
    out = std::move(result);
}

void ztFileNameGetNameWithoutExtension(ZtString& out, const wchar_t* path, u32 length,
                                       bool bareName) {
    requireText(path);
    length = textLength(path, length);
    std::wstring text(path, length);
    size_t slash = text.rfind(L'/');
    size_t dot = text.rfind(L'.');
    // The dot must belong to the last component: "a/b.txt" becomes "a/b", but "a.b/c" stays.
    // Without any '/' the extension goes only when `bareName` is set. The folder part is kept in
    // the result.
    bool cut = dot != std::wstring::npos && (slash == std::wstring::npos ? bareName : dot > slash);
    if (cut) text.resize(dot);
    out = ZtString(text.c_str());
}

u32 ztFileNameReplaceInvalid(wchar_t* buffer, u32 length, ZT_OS os) {
    // Tested before the arguments, so without a DOS-family bit even a null or empty buffer returns
    // 0 instead of throwing.
    if (!(os & ZT_OS_DOS_FAMILY)) return 0;
    if (!buffer || !*buffer || length == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    length = textLength(buffer, length);
    u32 replaced = 0;
    for (u32 i = 0; i < length && buffer[i]; ++i) {
        if (isDosInvalid(buffer[i])) {
            buffer[i] = L'_';
            ++replaced;
        }
    }
    return replaced;
}

// ---- Unique names -------------------------------------------------------------------------------

void ztFileNameIncrementName(wchar_t* buffer, u32 capacity, ZT_NAME_CONVERT mode) {
    // The capacity reaches only the long form. For a short form the caller must leave room for two
    // more characters in the buffer.
    if (mode == ZT_NAME_KEEP) {
        ztFileNameIncrementLongName(buffer, capacity);
    } else {
        ztFileNameIncrementShortName(buffer, mode);
    }
}

void ztFileNameIncrementLongName(wchar_t* buffer, u32 capacity) {
    requireText(buffer);
    std::wstring name(buffer);
    size_t lastSlash = name.rfind(L'/');
    size_t componentStart = lastSlash == std::wstring::npos ? 0 : lastSlash + 1;
    size_t dot = name.rfind(L'.');
    std::wstring extension;
    size_t baseEnd = name.size();
    // A dot in a folder name is no extension, nor is one at the very start of the text: "a.b/c"
    // becomes "a.b/c(1)" and ".profile" becomes ".profile(1)".
    if (dot != std::wstring::npos && dot != 0 && dot >= componentStart) {
        extension = name.substr(dot);
        baseEnd = dot;
    }
    u64 number = 0;
    size_t writeAt = baseEnd;
    if (baseEnd >= 2 && name[baseEnd - 1] == L')') {
        size_t open = name.rfind(L'(', baseEnd - 1);
        if (open != std::wstring::npos && open >= componentStart) {
            // Up to 18 digits fit a u64 with room for the increment. A longer run counts as part
            // of the name and gets a new "(1)" after it. Empty brackets count as number 0, so
            // "x()" becomes "x(1)".
            bool digits = baseEnd - open - 2 <= 18;
            for (size_t i = open + 1; digits && i + 1 < baseEnd; ++i) {
                if (name[i] < L'0' || name[i] > L'9') digits = false;
            }
            if (digits) {
                for (size_t i = open + 1; i + 1 < baseEnd; ++i)
                    number = number * 10 + static_cast<u64>(name[i] - L'0');
                // Writing from the '(' on replaces the old number. For "x(a)" this line is not
                // reached and the result is "x(a)(1)".
                writeAt = open;
            }
        }
    }
    std::wstring result = name.substr(0, writeAt) + L"(" + std::to_wstring(number + 1) + L")";
    // Base and number must fit whole, and this is checked before the buffer is touched. Only the
    // extension is cut: with capacity 12, "report.txt" becomes "report(1).t".
    if (result.size() + 1 > capacity) throw ZtException(ZT_E_BAD_ARGUMENT);
    size_t room = capacity - 1 - result.size();
    result += extension.substr(0, room);
    std::wmemcpy(buffer, result.c_str(), result.size() + 1);
}

void ztFileNameIncrementShortName(wchar_t* buffer, ZT_NAME_CONVERT mode) {
    requireText(buffer);
    std::wstring name(buffer);
    // A trailing '/' is set aside so that the component before it gets numbered, and is put back
    // at the end.
    bool trailingSlash = !name.empty() && name.back() == L'/';
    if (trailingSlash) name.pop_back();
    size_t componentStart = name.rfind(L'/');
    componentStart = componentStart == std::wstring::npos ? 0 : componentStart + 1;
    size_t baseEnd = name.size();
    // Looks for a dot among the last four characters of the last component, so an extension has at
    // most three. In "NAME.HTML" no dot is found and the whole name counts as base.
    for (size_t i = 0; i < 4 && i < name.size() - componentStart; ++i) {
        size_t at = name.size() - 1 - i;
        if (name[at] == L'.') {
            baseEnd = at;
            break;
        }
    }
    std::wstring extension = name.substr(baseEnd);
    std::wstring base = name.substr(componentStart, baseEnd - componentStart);
    std::wstring prefix = name.substr(0, componentStart);
    bool hasExtension = !extension.empty();

    size_t digitStart = base.size();
    // At most five digits are taken, so the number stays far below the u32 limit.
    while (digitStart > 0 && base.size() - digitStart < 5 && base[digitStart - 1] >= L'0' &&
           base[digitStart - 1] <= L'9') {
        --digitStart;
    }
    bool numbered = digitStart < base.size();
    // In the DOS form digits are a counter only after a '~'. "FILE12" is therefore unnumbered and
    // becomes "FILE12~1".
    if (mode == ZT_NAME_DOS && numbered && (digitStart == 0 || base[digitStart - 1] != L'~'))
        numbered = false;

    if (numbered) {
        u32 number = 0;
        for (size_t i = digitStart; i < base.size(); ++i)
            number = number * 10 + static_cast<u32>(base[i] - L'0');
        std::wstring text = std::to_wstring(number + 1);
        size_t oldWidth = base.size() - digitStart;
        // The '~' is rewritten together with the number, so it counts in both widths.
        if (mode == ZT_NAME_DOS) {
            text = L"~" + text;
            ++oldWidth;
        }
        // The new number ends where the old one did, growing to the left over the base.
        size_t keep = base.size() >= text.size() ? base.size() - text.size() : 0;
        // Leading zeros can make the new number narrower than the old. "A~009" must be cut back to
        // "A" to give "A~10"; otherwise the old '~' would stay in front of the new one.
        if (text.size() < oldWidth) keep = base.size() - oldWidth;
        base = base.substr(0, keep) + text;
    } else if (mode == ZT_NAME_DOS) {
        // The tail has to fit into eight characters: "LONGNAME" becomes "LONGNA~1" and "ARCHIVE"
        // becomes "ARCHIV~1". Shorter bases are simply extended.
        if (base.size() >= 8) {
            base = base.substr(0, base.size() - 2) + L"~1";
        } else if (base.size() == 7) {
            base = base.substr(0, 6) + L"~1";
        } else {
            base += L"~1";
        }
    } else {
        // The OS/2 form numbers without a '~': "README" becomes "README1", and the next call finds
        // the digit and gives "README2". With eight characters the last one is replaced.
        if (base.size() == 8) {
            base.back() = L'1';
        } else {
            base += L'1';
        }
    }
    std::wstring result = prefix + base + extension;
    (void)hasExtension;
    if (trailingSlash) result += L'/';
    std::wmemcpy(buffer, result.c_str(), result.size() + 1);
}

// ---- Trimming -----------------------------------------------------------------------------------

u32 ztFileNameTrimName(ZtString& out, const wchar_t* path, ZT_OS os, u32 flags) {
    // `out` is cleared before `path` is read, so the two must not share storage.
    if (!path || out.aliases(path)) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 limit = 65535;
    // The DOS family switches on character replacement even when the caller did not ask for it.
    // The limits act only together with ZT_TRIM_CUT_LONG.
    if (os & ZT_OS_DOS_FAMILY) {
        limit = 254;
        flags |= ZT_TRIM_INVALID;
    } else if (os & ZT_OS_UNIX_FAMILY) {
        limit = 255;
    }
    out = ZtString();
    if (!*path) return 0;

    std::wstring text(path);
    std::vector<std::wstring> components;
    u32 droppedParents = 0;
    bool tooDeep = false;
    bool lastWasKept = false;  // whether the text after the last '/' stayed as a component
    size_t start = 0;
    for (;;) {
        size_t slash = text.find(L'/', start);
        bool final = slash == std::wstring::npos;
        std::wstring piece = text.substr(start, final ? std::wstring::npos : slash - start);
        bool kept = false;
        if (piece.empty() || piece == L".") {
        } else if (piece == L"..") {
            // "a/../../b" drops "a" at the first "..", counts the second as a parent above the
            // start and ends as "b" with result 0x10002.
            if (!components.empty()) {
                components.pop_back();
            } else {
                ++droppedParents;
            }
        } else if (components.size() < 1024) {
            components.push_back(piece);
            kept = true;
        } else {
            tooDeep = true;
        }
        if (final) {
            lastWasKept = kept;
            break;
        }
        start = slash + 1;
    }

    u32 result = 0;
    std::wstring written;
    if (text[0] == L'/') {
        if (flags & ZT_TRIM_LEADING_SLASH) {
            result |= ZT_TRIM_LEADING_SLASH;
        } else {
            written += L'/';
        }
    }
    for (size_t i = 0; i < components.size(); ++i) {
        std::wstring component = components[i];
        // Only the first component can be a drive. This comes before the replacement of invalid
        // characters, which would turn the ':' into '_' and hide it.
        if (i == 0 && (flags & ZT_TRIM_DRIVE) && isDriveComponent(component)) {
            result |= ZT_TRIM_DRIVE;
            continue;
        }
        if ((flags & ZT_TRIM_CUT_LONG) && component.size() > limit) {
            // A cut component ends three characters below the limit: 300 characters become 252
            // with the Unix family and 251 with the DOS family.
            component.resize(limit - 3);
            result |= ZT_TRIM_CUT_LONG;
        }
        if (flags & ZT_TRIM_INVALID) {
            // Empty pieces were never stored, so the argument check in the called function cannot
            // throw here.
            if (ztFileNameReplaceInvalid(component.data(), static_cast<u32>(component.size()), os))
                result |= ZT_TRIM_INVALID;
        }
        written += component;
        bool isLast = i + 1 == components.size();
        // The last component gets a '/' when the text went on after it: "a/b/" keeps its slash and
        // "a/b/.." becomes "a/", while "a/b" ends bare.
        if (!isLast || !lastWasKept) written += L'/';
    }
    // The bit reports a final '/' even when its removal was not requested; the flag decides only
    // whether it is taken off. A result of just "/" counts as well.
    if (!written.empty() && written.back() == L'/') {
        result |= ZT_TRIM_TRAILING_SLASH;
        if (flags & ZT_TRIM_TRAILING_SLASH) written.pop_back();
    }
    out = ZtString(written.c_str());
    if (tooDeep) result |= ZT_TRIM_TOO_DEEP;
    if (droppedParents) result |= ZT_TRIM_PARENT_DROPPED;
    // The count of dropped parents sits above the flag bits, where FileSearch::find reads it with
    // a shift by 16.
    return result + droppedParents * 0x10000;
}

void ztFileNameTrimPath(ZtString& out, ZT_PATH_STORE store, const wchar_t* base,
                        const wchar_t* path) {
    requireText(path);
    ZtString part;
    if (store == 0) {
        // ztFileNameFindName throws on an empty text, so an empty path is handled before the call.
        part = *path ? ZtString(ztFileNameFindName(path, ZT_ALL)) : ZtString();
    } else if ((store == 1 || store == 2) && base) {
        size_t baseLength = std::wcslen(base);
        size_t pathLength = std::wcslen(path);
        // The base is compared as plain text, so it has to end where a component ends. Base
        // "/data/" and path "/data/x/y" leave "x/y"; a path that does not start with the base is
        // kept whole.
        if (pathLength > baseLength && std::wcsncmp(path, base, baseLength) == 0) {
            part = ZtString(path + baseLength);
        } else if (pathLength == baseLength && std::wcscmp(path, base) == 0) {
            part = ZtString();
        } else {
            part = ZtString(path);
        }
    } else {
        part = ZtString(path);
    }
    if (part.isEmpty()) {
        out = ZtString();
        return;
    }
    ztFileNameTrimName(out, part.c_str(), 0, ZT_TRIM_LEADING_SLASH | ZT_TRIM_INVALID);
}
