#include "app/split_listener.h"

#include <sys/stat.h>

#include <cstdio>

#include "api/zt_stream.h"
#include "app/string_conversion.h"
#include "core/zt_ids.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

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

}  // namespace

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
