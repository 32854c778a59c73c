// extract_probe ARCHIVE TARGET [listeners]: extracts ARCHIVE whole into TARGET as the
// extract job does (opened through the factories with its type detected, every item with its path,
// under the item options of its type) and prints the code the open or the extraction threw (0 when
// neither did), the peak of its resident memory in KiB, as the kernel counts it for this program
// (VmHWM: the count starts anew at exec, where getrusage's would keep the pages of the process that
// started it), and the bytes of the engine's own blocks (its strings and buffers) freed meanwhile,
// which is what they held in all (a text built again and again shows there, however briefly each
// copy lived). With "listeners" the extraction runs with the listeners the desktop application
// sets (support/desktop_listeners.h). It does nothing else, so that peak is what the one extraction
// took: extractInProbe (support/child_process.h) runs it.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/zt_archive_context.h"
#include "api/zt_archive_factory.h"
#include "api/zt_item_options.h"
#include "api/zt_session.h"
#include "core/zt_memory.h"
#include "tests/support/desktop_listeners.h"

namespace {

std::atomic<unsigned long long> g_freed{0};

void countFreed(const void*, size_t size) { g_freed.fetch_add(size, std::memory_order_relaxed); }

}  // namespace

int main(int argc, char** argv) {
    if ((argc != 3 && argc != 4) || (argc == 4 && std::strcmp(argv[3], "listeners") != 0)) {
        std::fprintf(stderr, "usage: extract_probe ARCHIVE TARGET [listeners]\n");
        return 2;
    }
    u32 code = 0;
    try {
        ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
        ZtPtr<ZtArchiveContext> context = ztCreateArchiveContext(session.get());
        ZtPtr<cvtest::DesktopFilterListener> listener(ztNew<cvtest::DesktopFilterListener>());
        ZtPtr<cvtest::DesktopProgressListener> progress(ztNew<cvtest::DesktopProgressListener>());
        if (argc == 4) {
            context->setFilterListener(listener.get());
            context->addProgressListener(progress.get());
        }
        ztSetFreeObserver(countFreed);
        ZtPtr<ZtExtractArchiveFile> archive =
            ztOpenArchiveFile(session.get(), context.get(), ZtString(argv[1], ZT_ALL, 0).c_str(),
                              ZT_ARCHIVE_DETECT, nullptr);
        if (!archive) throw ZtException(ZT_E_NO_OBJECT);
        ZtPtr<ZtItemOptions> options = ztCreateItemOptions(archive->getArchiveType());
        archive->extractFileSet(context.get(), nullptr, ZtString(argv[2], ZT_ALL, 0).c_str(),
                                nullptr, options.get(), nullptr,
                                ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE, ZT_QUERY_ALL,
                                ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
        if (progress->failed != 0) code = 1;  // a failed item, which the listener alone hears of
    } catch (const ZtException& e) {
        code = e.code;
    }
    ztSetFreeObserver(nullptr);
    long peak = -1;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, "VmHWM:", 6) == 0) peak = std::strtol(line + 6, nullptr, 10);
        }
        std::fclose(status);
    }
    std::printf("%u %ld %llu\n", code, peak, g_freed.load());
    return 0;
}
