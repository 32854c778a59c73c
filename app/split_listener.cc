#include "app/split_listener.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "api/zt_stream.h"
#include "app/string_conversion.h"
#include "core/zt_ids.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// How many numbered segments the search for the first missing one looks at, at most (a ZIP end
// record numbers its disks with 16 bits, and in Zip64 form with 32).
constexpr unsigned kMaxSegmentSearch = 65536;

// The extension of a ZIP set's file name: ".zip", ".exe" or ".zNN" (any case, two digits or
// more); empty when the name has none of these.
std::string setExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    const std::string extension = name.substr(dot);
    std::string lower;
    for (char c : extension) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower == ".zip" || lower == ".exe") return extension;
    if (lower.size() < 4 || lower[1] != 'z') return std::string();
    for (size_t i = 2; i < lower.size(); ++i)
        if (!isDigit(lower[i])) return std::string();
    return extension;
}

// Whether an extension is written in upper case ("S.Z01", "S.ZIP").
bool upperCase(const std::string& extension) {
    for (char c : extension)
        if (c >= 'a' && c <= 'z') return false;
    return true;
}

std::string cased(const char* lower, bool upper) {
    std::string out = lower;
    if (upper)
        for (char& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool regularFile(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A set's numbered segment name: "base.z07" (two digits or more), in upper case when asked.
std::string numberedSegment(const std::string& base, unsigned number, bool upper) {
    char extension[16];
    std::snprintf(extension, sizeof extension, ".z%02u", number);
    return base + cased(extension, upper);
}

// Whether the set has its numbered segment `number` where the engine looks for it: in lower
// case, and for an upper-case set in upper case too.
bool hasSegment(const std::string& base, unsigned number, bool upper) {
    return regularFile(numberedSegment(base, number, false)) ||
           (upper && regularFile(numberedSegment(base, number, true)));
}

// The highest number of the set's numbered segments in its folder (0 without any).
unsigned lastNumberedSegment(const std::string& base) {
    const size_t slash = base.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : base.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? base : base.substr(slash + 1);
    unsigned last = 0;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string found = entry->d_name;
        if (found.size() < name.size() + 4 || found.compare(0, name.size(), name) != 0) continue;
        const std::string extension = found.substr(name.size());
        if (extension[0] != '.' || (extension[1] != 'z' && extension[1] != 'Z')) continue;
        bool digits = true;
        for (size_t i = 2; i < extension.size(); ++i) digits = digits && isDigit(extension[i]);
        if (!digits || extension.size() > 9) continue;
        const unsigned number =
            static_cast<unsigned>(std::strtoul(extension.c_str() + 2, nullptr, 10));
        if (number > last) last = number;
    }
    ::closedir(dir);
    return last;
}

}  // namespace

std::string missingLastSegment(const std::string& path) {
    const std::string extension = setExtension(lastPathComponent(path));
    if (extension.size() < 4 || (extension[1] != 'z' && extension[1] != 'Z') ||
        !isDigit(extension[2]) || !regularFile(path) || splitSetArchive(path) != path)
        return std::string();
    return path.substr(0, path.size() - extension.size()) + cased(".zip", upperCase(extension));
}

std::string firstMissingSegment(const std::string& missing) {
    const std::string extension = setExtension(lastPathComponent(missing));
    if (extension.empty()) return missing;
    const std::string base = missing.substr(0, missing.size() - extension.size());
    const bool upper = upperCase(extension);
    const bool numbered = extension.size() > 2 && isDigit(extension[2]);
    // The numbers before the one missing, or, for the last segment, up to the highest one there;
    // a set's numbers are bounded by what its end record can hold, and so is the search.
    const unsigned long before =
        numbered ? std::strtoul(extension.c_str() + 2, nullptr, 10) : lastNumberedSegment(base) + 1;
    for (unsigned number = 1; number < before && number <= kMaxSegmentSearch; ++number)
        if (!hasSegment(base, number, upper)) return numberedSegment(base, number, upper);
    return missing;
}

std::string splitSetArchive(const std::string& path) {
    const std::string extension = setExtension(lastPathComponent(path));
    if (extension.size() < 4 || (extension[1] != 'z' && extension[1] != 'Z') ||
        !isDigit(extension[2]))
        return path;
    const std::string base = path.substr(0, path.size() - extension.size());
    const bool upper = upperCase(extension);
    for (const bool inUpper : {upper, !upper}) {
        const std::string last = base + cased(".zip", inUpper);
        if (regularFile(last)) return last;
    }
    return path;
}

ZtObject* SplitListener::getInterface(u32 id) {
    return id == ZT_IID_SPLIT_ARCHIVE_LISTENER ? static_cast<ZtSplitArchiveListener*>(this)
                                               : nullptr;
}

u32 SplitListener::onNeedSegment(u32 segment, u32 mode, const wchar_t* fileName, ZtString& folder) {
    if (!missing_.empty() || mode != MODE_READ || !fileName) return 1;
    const std::string name = pathBytes(fileName);
    const std::string extension = setExtension(name);
    if (extension.empty()) return 1;
    const bool upper = upperCase(extension);
    std::string segmentName = name.substr(0, name.size() - extension.size());
    if (segment == ZT_SEGMENT_LAST) {
        segmentName += cased(".zip", upper);
    } else {
        char number[16];
        std::snprintf(number, sizeof number, ".z%02u", segment + 1);
        segmentName += cased(number, upper);
    }
    std::string where = pathBytes(folder.c_str());
    if (!where.empty() && where.back() != '/') where += '/';
    missing_ = where + segmentName;
    return 1;
}
