// The in-memory archive directory under load: inserts N entries in random order into nested
// folders (about 100 entries per folder, as a reader loading a large archive does: BaseArchiveItem
// entries named by their whole path, ArchiveFolder::addItem with the renaming flag), then walks
// the tree unsorted, sorted by name and sorted by full path. A second run puts every entry into one
// folder, the case that would make sorted vectors quadratic. Each run is a child process, so the
// peak memory is its own. Prints entries per second for every phase and the memory per entry:
// heap in use after loading beside the names, and the peak resident size over the whole run.
//
// Usage: archive_tree_bench [COUNT...]   (default: 100000 1000000)
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "engine/archive_root_folder.h"
#include "engine/base_archive_item.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

size_t heapInUse() { return mallinfo2().uordblks; }

// Peak and current resident size in bytes (VmHWM, VmRSS).
size_t statusValue(const char* key) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return 0;
    char line[256];
    size_t kib = 0;
    size_t length = std::strlen(key);
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, key, length) == 0) kib = std::strtoull(line + length, nullptr, 10);
    }
    std::fclose(f);
    return kib * 1024;
}

// The path of entry `index`: folders of about 100 entries, two levels deep.
void pathOf(wchar_t* out, size_t room, u32 index, u32 count, bool flat) {
    if (flat) {
        std::swprintf(out, room, L"file%08u.dat", index);
        return;
    }
    u32 folders = std::max(1u, count / 100);
    u32 top = 1;
    while (top * top < folders) ++top;
    u32 folder = index % folders;
    std::swprintf(out, room, L"dir%04u/sub%04u/file%08u.dat", folder % top, folder / top, index);
}

void walk(ArchiveRootFolder* root, ZT_ITEM_SORT sort, u32 expected, const char* label) {
    auto start = Clock::now();
    ZtPtr<ZtIterator> iterator = root->itemIterator(ZT_QUERY_ALL, true, sort, 0);
    u32 files = 0;
    while (ZtArchiveItem* item = iterator->next()) files += (item->getFlags() & ZT_ITEM_FILE) != 0;
    double took = seconds(start);
    if (files != expected) {
        std::fprintf(stderr, "%s: %u files walked, %u expected\n", label, files, expected);
        std::exit(1);
    }
    std::printf("  %-22s %8.3f s %12.0f entries/s\n", label, took, expected / took);
}

int run(u32 count, bool flat) {
    std::vector<u32> order(count);
    std::iota(order.begin(), order.end(), 0u);
    std::shuffle(order.begin(), order.end(), std::mt19937(12345));
    ZtPtr<ArchiveRootFolder> root = ArchiveRootFolder::create();
    size_t heapBefore = heapInUse();
    size_t residentBefore = statusValue("VmRSS:");

    wchar_t path[64];
    auto start = Clock::now();
    for (u32 index : order) {
        pathOf(path, 64, index, count, flat);
        ZtPtr<BaseArchiveItem> item(ztNew<BaseArchiveItem>());
        item->setName(path);
        item->setAttributes(0x81A40000u);
        item->setSize(index);
        if (!root->addItem(item.get(), ZT_ADD_RENAME)) {
            std::fprintf(stderr, "entry %u refused\n", index);
            return 1;
        }
    }
    double insert = seconds(start);
    size_t heap = heapInUse() - heapBefore;

    // The names' own blocks, to report the tree's cost beside them.
    size_t names = 0;
    ZtPtr<ZtIterator> all = root->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    while (ZtArchiveItem* item = all->next()) {
        names += malloc_usable_size(const_cast<wchar_t*>(item->getName())) + sizeof(size_t);
    }
    all.reset();

    u32 folders = root->itemCount(ZT_QUERY_FOLDERS, true);
    std::printf("%s, %u entries (%u folders):\n", flat ? "one folder" : "nested folders", count,
                folders);
    std::printf("  %-22s %8.3f s %12.0f entries/s\n", "insert (random order)", insert,
                count / insert);
    walk(root.get(), ZT_SORT_NONE, count, "walk");
    walk(root.get(), ZT_SORT_NAME, count, "sorted walk, name");
    walk(root.get(), ZT_SORT_FULL_PATH | ZT_SORT_NAME, count, "sorted walk, full path");
    size_t peak = statusValue("VmHWM:") - std::min(residentBefore, statusValue("VmHWM:"));
    std::printf("  heap per entry: %.1f bytes beside the names (names %.1f bytes)\n",
                double(heap - std::min(heap, names)) / count, double(names) / count);
    std::printf("  peak resident per entry: %.1f bytes (names included)\n", double(peak) / count);
    auto destroy = Clock::now();
    root.reset();
    std::printf("  %-22s %8.3f s\n", "destroy", seconds(destroy));
    return 0;
}

// Runs `run` in a child so that each run's peak resident size is its own.
int inChild(u32 count, bool flat) {
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) return run(count, flat);
    if (child == 0) {
        int code = run(count, flat);
        std::fflush(stdout);
        _exit(code);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<u32> counts;
    for (int i = 1; i < argc; ++i)
        counts.push_back(static_cast<u32>(std::strtoul(argv[i], nullptr, 10)));
    if (counts.empty()) counts = {100000, 1000000};
    int failures = 0;
    for (u32 count : counts) {
        failures += inChild(count, false) != 0;
        failures += inChild(count, true) != 0;
    }
    return failures ? 1 : 0;
}
