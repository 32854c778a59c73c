// libFuzzer target: the names and link targets an archive hands to extraction, through
// ContainedRoot on a real folder that already holds a hostile link to a folder outside it. An
// input is a short script of operations (create, folder, symbolic link, hard link, FIFO, remove,
// replace), each with a name and a second name. Checks after every script:
// - nothing appears in the folder outside the root;
// - a name that is empty, absolute or holds a ".." component is refused with 104;
// - every symbolic link in the root points, read from its own folder, to a place inside the root.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fs/contained_root.h"

namespace {

struct Folders {
    std::string base, root, outside;
};

const Folders& folders() {
    static const Folders f = [] {
        // libFuzzer ends without running exit handlers, so the folder stays: scripts/fuzz points
        // TMPDIR at a folder it removes afterwards.
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/contained_root.XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        Folders made{pattern, pattern + "/root", pattern + "/outside"};
        if (::mkdir(made.root.c_str(), 0755) != 0 || ::mkdir(made.outside.c_str(), 0755) != 0)
            std::abort();
        return made;
    }();
    return f;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// The inodes of the links planted by resetRoot (a hard link to one is the same link).
std::vector<ino_t> planted;

// The root as every run starts: empty but for two links to the outside folder.
void resetRoot() {
    const Folders& f = folders();
    ::nftw(f.root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    if (::mkdir(f.root.c_str(), 0755) != 0) std::abort();
    if (::symlink(f.outside.c_str(), (f.root + "/out").c_str()) != 0) std::abort();
    if (::symlink("../outside", (f.root + "/up").c_str()) != 0) std::abort();
    planted.clear();
    for (const char* name : {"/out", "/up"}) {
        struct stat st;
        if (::lstat((f.root + name).c_str(), &st) != 0) std::abort();
        planted.push_back(st.st_ino);
    }
}

bool outsideUntouched() {
    DIR* dir = ::opendir(folders().outside.c_str());
    if (!dir) return false;
    bool empty = true;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") empty = false;
    }
    ::closedir(dir);
    return empty;
}

// Whether `target`, read from the folder `depth` levels below the root, stays inside the root.
bool staysInside(const std::string& target, size_t depth) {
    if (target.empty() || target[0] == '/') return false;
    size_t level = depth;
    size_t start = 0;
    while (start <= target.size()) {
        size_t slash = target.find('/', start);
        if (slash == std::string::npos) slash = target.size();
        std::string part = target.substr(start, slash - start);
        if (part == "..") {
            if (level == 0) return false;
            --level;
        } else if (!part.empty() && part != ".") {
            ++level;
        }
        start = slash + 1;
    }
    return true;
}

// Checks every link below `path` (a folder `depth` levels below the root), links never followed.
bool linksStayInside(const std::string& path, size_t depth) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return true;
    bool good = true;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string full = path + "/" + name;
        struct stat st;
        if (::lstat(full.c_str(), &st) != 0) continue;
        if (S_ISLNK(st.st_mode)) {
            if (std::find(planted.begin(), planted.end(), st.st_ino) != planted.end()) continue;
            char buffer[4096];
            ssize_t n = ::readlink(full.c_str(), buffer, sizeof buffer);
            if (n < 0 || !staysInside(std::string(buffer, n), depth)) good = false;
        } else if (S_ISDIR(st.st_mode)) {
            good = linksStayInside(full, depth + 1) && good;
        }
    }
    ::closedir(dir);
    return good;
}

bool plainlyRefused(const std::wstring& name) {
    if (name.empty() || name[0] == L'/') return true;
    size_t start = 0;
    bool any = false;
    while (start <= name.size()) {
        size_t slash = name.find(L'/', start);
        if (slash == std::wstring::npos) slash = name.size();
        std::wstring part = name.substr(start, slash - start);
        if (part == L"..") return true;
        if (!part.empty() && part != L".") any = true;
        start = slash + 1;
    }
    return !any;
}

// The next text of the script, up to a 0 byte; bytes become the characters U+0000 to U+00FF.
std::wstring nextName(const uint8_t*& data, const uint8_t* end) {
    std::wstring name;
    while (data < end && *data != 0 && name.size() < 200) name += static_cast<wchar_t>(*data++);
    while (data < end && *data != 0) ++data;
    if (data < end) ++data;
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    resetRoot();
    ZtPtr<ContainedRoot> root =
        ContainedRoot::open(ZtString(folders().root.c_str(), ZT_ALL, 0).c_str());
    const uint8_t* end = data + size;
    for (int step = 0; step < 8 && end - data >= 2; ++step) {
        const u8 op = data[0];
        const u32 flags = data[1] & 3;
        data += 2;
        const std::wstring name = nextName(data, end);
        const std::wstring other = nextName(data, end);
        ZtPtr<FileStream> stream;
        u32 code = 0;
        switch (op % 8) {
            case 0:
                code = root->createFile(name.c_str(), ZT_ACCESS_WRITE, 0644, flags, stream);
                break;
            case 1: code = root->makeFolder(name.c_str(), flags); break;
            case 2: code = root->makeSymlink(name.c_str(), other.c_str(), flags); break;
            case 3: code = root->makeHardLink(name.c_str(), other.c_str(), flags); break;
            case 4: code = root->makeFifo(name.c_str(), 0644, flags); break;
            case 5: code = root->remove(name.c_str()); break;
            case 6: code = root->openFile(name.c_str(), ZT_ACCESS_WRITE, stream); break;
            default: {
                ZtString temp;
                code = root->createTempBeside(name.c_str(), temp, stream, flags);
                if (code == 0) {
                    stream->close();
                    stream.reset();
                    code = root->replaceWith(temp.c_str(), other.c_str());
                }
                break;
            }
        }
        if (stream) {
            ztStreamWriteAll(stream.get(), "x", 1);
            stream->close();
        }
        if (plainlyRefused(name) && code != ZT_E_BAD_ARGUMENT) std::abort();
        if (!outsideUntouched()) std::abort();
    }
    if (!linksStayInside(folders().root, 0)) std::abort();
    return 0;
}
