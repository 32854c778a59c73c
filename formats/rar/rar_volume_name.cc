/*
 * Splits the name of one RAR volume into fixed text and a number, so that the names of its
 * siblings can be built without looking at the disk. parse() tries the part form first and the
 * three-letter extension second, because a part's name ends in ".rar" as well. parseNumbered() is
 * a separate, looser reading that wants no more than digits before the last dot. nameOf() reverses
 * either reading by putting another number between the stored pieces.
 */
#include "formats/rar/rar_volume_name.h"

namespace {

// Folds A to Z alone, so the outcome does not depend on the thread's locale.
wchar_t lower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c + 32) : c; }
bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Whether `text` at `at` holds `word` (lower-case ASCII) in either case.
bool matchesAt(const std::wstring& text, size_t at, const wchar_t* word) {
    for (size_t i = 0; word[i]; ++i) {
        if (at + i >= text.size() || lower(text[at + i]) != word[i]) return false;
    }
    return true;
}

// The file-name part of a path.
size_t nameStart(const std::wstring& path) {
    size_t slash = path.rfind(L'/');
    return slash == std::wstring::npos ? 0 : slash + 1;
}

// At most this many digits are taken as a part number.
constexpr size_t kMaxPartDigits = 6;

}  // namespace

RarVolumeName RarVolumeName::parse(const std::wstring& path) {
    RarVolumeName result;
    const size_t start = nameStart(path);
    // Ten characters are the shortest match, ".part1.rar"; the test also keeps n - 4 from wrapping
    // on a short path.
    const size_t n = path.size();
    // "<name>.part<digits>.rar": the extension, the digits before it, "part" and a dot before them.
    if (n >= start + 10 && matchesAt(path, n - 4, L".rar")) {
        // For "a.part07.rar" the digits span 6 to 8, which gives prefix "a.part", suffix ".rar",
        // width 2 and index 6.
        size_t digitsEnd = n - 4;
        size_t digits = digitsEnd;
        while (digits > start && isDigit(path[digits - 1])) --digits;
        const size_t count = digitsEnd - digits;
        // The test against start + 5 must come before digits - 5 is used: it stops the subtraction
        // from wrapping and the match from reaching into the folder part.
        if (count > 0 && count <= kMaxPartDigits && digits >= start + 5 &&
            matchesAt(path, digits - 5, L".part")) {
            u32 number = 0;
            for (size_t i = digits; i < digitsEnd; ++i) number = number * 10 + (path[i] - L'0');
            // A number out of range falls through to the older naming: "a.part0.rar" becomes its
            // first volume, with prefix "a.part0.".
            if (number >= 1 && number <= kMaxVolumes) {
                result.scheme_ = Scheme::Part;
                result.prefix_ = path.substr(0, digits);
                result.suffix_ = path.substr(digitsEnd);
                result.width_ = static_cast<u32>(count);
                result.index_ = number - 1;
                return result;
            }
        }
    }
    // "<name>.rar", "<name>.r00" ... "<name>.z99".
    if (n >= start + 5 && path[n - 4] == L'.') {
        const wchar_t letter = lower(path[n - 3]);
        if (matchesAt(path, n - 4, L".rar")) {
            result.scheme_ = Scheme::Old;
            result.index_ = 0;
        } else if (letter >= L'r' && letter <= L'z' && isDigit(path[n - 2]) &&
                   isDigit(path[n - 1])) {
            result.scheme_ = Scheme::Old;
            // ".rar" holds index 0, hence the added one: ".r00" is 1 and ".s05" is 100 + 5 + 1 =
            // 106.
            result.index_ = static_cast<u32>(letter - L'r') * 100 +
                            static_cast<u32>(path[n - 2] - L'0') * 10 +
                            static_cast<u32>(path[n - 1] - L'0') + 1;
        } else {
            return result;
        }
        result.prefix_ = path.substr(0, n - 3);
        // The first letter of the extension decides the case for the whole set.
        result.upper_ = path[n - 3] >= L'A' && path[n - 3] <= L'Z';
    }
    return result;
}

RarVolumeName RarVolumeName::parseNumbered(const std::wstring& path) {
    RarVolumeName result;
    const size_t start = nameStart(path);
    const size_t dot = path.rfind(L'.');
    // A dot before `start` belongs to a folder name, and one at `start` leaves no room for digits.
    if (dot == std::wstring::npos || dot <= start) return result;
    size_t digits = dot;
    while (digits > start && isDigit(path[digits - 1])) --digits;
    const size_t count = dot - digits;
    if (count == 0 || count > kMaxPartDigits) return result;
    u32 number = 0;
    for (size_t i = digits; i < dot; ++i) number = number * 10 + (path[i] - L'0');
    // Zero is accepted and nothing is subtracted, unlike in parse(): "vol09.rar" has index 9, and
    // nameOf(10) gives "vol10.rar".
    if (number >= kMaxVolumes) return result;
    result.scheme_ = Scheme::Number;
    result.prefix_ = path.substr(0, digits);
    result.suffix_ = path.substr(dot);
    result.width_ = static_cast<u32>(count);
    result.index_ = number;
    return result;
}

u32 RarVolumeName::indexOf(const std::wstring& fileName) {
    RarVolumeName name = parse(fileName);
    return name.scheme_ == Scheme::None ? 1 : name.index_;
}

std::wstring RarVolumeName::nameOf(u32 index) const {
    switch (scheme_) {
        case Scheme::Part: {
            if (index >= kMaxVolumes) return std::wstring();
            std::wstring digits = std::to_wstring(index + 1);
            // The width is a minimum: with width 2, index 8 gives "09" and index 99 gives "100".
            if (digits.size() < width_) digits.insert(0, width_ - digits.size(), L'0');
            return prefix_ + digits + suffix_;
        }
        case Scheme::Number: {
            if (index >= kMaxVolumes) return std::wstring();
            std::wstring digits = std::to_wstring(index);
            if (digits.size() < width_) digits.insert(0, width_ - digits.size(), L'0');
            return prefix_ + digits + suffix_;
        }
        case Scheme::Old: {
            if (index == 0) return prefix_ + (upper_ ? L"RAR" : L"rar");
            const u32 place = index - 1;
            // Index 0 has returned above, so index - 1 cannot wrap. The last name is ".z99" at
            // index 900; index 901 has place 900, whose hundreds digit 9 exceeds the 8 steps from
            // r to z.
            if (place / 100 > static_cast<u32>(L'z' - L'r')) return std::wstring();
            std::wstring ext;
            ext += static_cast<wchar_t>((upper_ ? L'R' : L'r') + place / 100);
            ext += static_cast<wchar_t>(L'0' + (place % 100) / 10);
            ext += static_cast<wchar_t>(L'0' + place % 10);
            return prefix_ + ext;
        }
        default: return std::wstring();
    }
}
