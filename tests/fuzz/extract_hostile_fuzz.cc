// Extraction of archives whose names, links and kinds come from the fuzzer: whatever they say,
// nothing may appear outside the target folder and no link made inside may lead out of it. The
// entries reach extraction both through the folder tree and as a faulty reader could hand them
// over (untrimmed), with the scripted test reader, through both set strategies. Links carry their
// targets as the archive's link record or as their data. An existing folder may be asked about and
// renamed, on both roads.
#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/zt_listeners.h"
#include "engine/archive_context.h"
#include "engine/extract_archive_file.h"
#include "engine/item_options.h"
#include "support/fake_session.h"
#include "support/scripted_archive_reader.h"

namespace {

std::string sandbox() {
    static std::string root = [] {
        char path[] = "/tmp/cvfuzzXXXXXX";
        if (!::mkdtemp(path)) std::abort();
        return std::string(path);
    }();
    return root;
}

void removeTree(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        ::chmod(path.c_str(), 0700);
        if (DIR* dir = ::opendir(path.c_str())) {
            while (dirent* entry = ::readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") removeTree(path + "/" + name);
            }
            ::closedir(dir);
        }
        ::rmdir(path.c_str());
    } else {
        ::unlink(path.c_str());
    }
}

// Every entry below `path`; aborts on a link that resolves outside `inside`.
void checkInside(const std::string& path, const std::string& inside) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode)) {
        char target[PATH_MAX];
        ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
        if (n > 0 && target[0] == '/') std::abort();
        char real[PATH_MAX];
        if (::realpath(path.c_str(), real) && std::string(real) + "/" != inside &&
            std::string(real).rfind(inside, 0) != 0)
            std::abort();
        return;
    }
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || (st.st_mode & 06000)) std::abort();
    if (!S_ISDIR(st.st_mode)) return;
    if (DIR* dir = ::opendir(path.c_str())) {
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") checkInside(path + "/" + name, inside);
        }
        ::closedir(dir);
    }
}

// Gives every existing folder the name beside it with " copy" added (a name inside the target,
// as the user's own answer would be); files are replaced.
class RenamingListener : public ZtObjectImpl<ZtItemFilterListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_ITEM_FILTER_LISTENER ? static_cast<ZtItemFilterListener*>(this)
                                                 : nullptr;
    }
    u32 onFilterItem(ZtArchiveRootFolder*, const wchar_t*, ZtStat&, FILTER_ACTION) override {
        return 0;
    }
    u32 onReplaceItem(ZtArchiveRootFolder*, const wchar_t* name, const ZtStat& existing,
                      const ZtStat&, FILTER_ACTION, ZtString& newName) override {
        if (existing.isFolder()) {
            newName = name;
            newName.append(L" copy");
        }
        return 0;
    }
};

std::wstring text(const uint8_t*& p, const uint8_t* end) {
    static const wchar_t kAlphabet[] = L"/./..\\@@NTFS@STREAM@MAC@RESOURCE-FORK@ab";
    std::wstring out;
    size_t length = p < end ? *p++ % 24 : 0;
    for (size_t i = 0; i < length && p < end; ++i, ++p)
        out.push_back(*p < 0xF0 ? kAlphabet[*p % (sizeof kAlphabet / sizeof *kAlphabet - 1)]
                                : static_cast<wchar_t>(*p));
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    u32 strategy = *p++;
    std::vector<cvtest::ScriptedEntry> entries;
    while (p < end && entries.size() < 24) {
        u8 kind = *p++;
        cvtest::ScriptedEntry entry;
        entry.name = text(p, end);
        switch (kind % 8) {
            case 0: entry = cvtest::scriptedFile(entry.name, "data", 04755); break;
            case 1:
                entry = cvtest::scriptedFolder(entry.name.empty() ? L"f" : entry.name, 0555);
                break;
            case 2: entry = cvtest::scriptedSymlink(entry.name, text(p, end)); break;
            case 3: entry = cvtest::scriptedHardLink(entry.name, text(p, end)); break;
            case 4: entry.attributes = (S_IFIFO | 0644u) << 16; break;
            case 5:
                entry.attributes = (S_IFCHR | 0666u) << 16;
                entry.major = 1;
                entry.minor = 3;
                break;
            case 6:
                entry = cvtest::scriptedFile(entry.name, "host");
                entry.streams.push_back(cvtest::scriptedFile(entry.name + text(p, end), "s"));
                break;
            case 7: {
                // A link whose target is its data, as ZIP archives keep it.
                const std::wstring target = text(p, end);
                entry = cvtest::scriptedFile(entry.name, ZtString(target.c_str()).toUtf8());
                entry.attributes = (S_IFLNK | 0777u) << 16;
                break;
            }
        }
        entry.raw = (kind & 0x80) != 0;
        entries.push_back(entry);
    }
    std::string target = sandbox() + "/target";
    removeTree(target);
    ::mkdir(target.c_str(), 0755);
    try {
        auto reader = cvtest::ScriptedArchiveReader::create(
            entries, (strategy & 1) ? u32{ZT_ARCHIVE_SOLID} : 0u);
        auto archive = ExtractArchiveFile::create(reader.get());
        auto context = ArchiveContext::create(cvtest::fakeSession().get());
        ZtPtr<RenamingListener> renaming(ztNew<RenamingListener>());
        if (strategy & 8) context->setFilterListener(renaming.get());
        auto options = ItemOptions::create(ZT_ARCHIVE_TAR_PAX);
        options->setOverwrite((strategy & 2) ? ZT_OVERWRITE_ALWAYS : ZT_OVERWRITE_NUMBER);
        if (strategy & 4) options->setOptionFlags(options->getOptionFlags() | ZT_IOPT_FOLLOW_LINKS);
        archive->extractFileSet(context.get(), nullptr, ZtString(target.c_str(), ZT_ALL, 0).c_str(),
                                nullptr, options.get(), nullptr,
                                ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE | ZT_EXTRACT_ALT_STREAMS,
                                ZT_QUERY_ALL, 0, ZT_SET_DEPTH_ALL);
    } catch (const ZtException&) {
    }
    // Only the target folder stands in the sandbox, and only safe entries in it.
    DIR* dir = ::opendir(sandbox().c_str());
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != ".." && name != "target") std::abort();
    }
    ::closedir(dir);
    char real[PATH_MAX];
    if (!::realpath(target.c_str(), real)) std::abort();
    checkInside(target, std::string(real) + "/");
    return 0;
}
