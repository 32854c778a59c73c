// The checks a reader of compressed data must pass with a bomb: a small archive file whose one item
// expands to far more than any test may write.
//   - cancel: a listener that answers 4 to the first progress report of the item's data ends the
//     extraction with 4 at once, and no file is left behind;
//   - disk full: extracted onto a file system of 1 MiB the extraction ends with 310 and the partial
//     file is removed (skipped where no tmpfs can be mounted, which needs root);
//   - memory: decoding the first `checked` MiB without writing them (a multiple of 1/4 MiB, less
//     than the item holds) raises the peak memory of the process by less than 64 MiB.
// Each check opens the archive anew through the factory, from its file.
#pragma once

#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>

#include "api/zt_archive_factory.h"
#include "engine/archive_context.h"
#include "support/format_reader.h"
#include "support/test_support.h"

namespace cvtest {

// Answers 4 once `limit` progress reports of an item's data (one every 256 KiB) have come.
class CancellingListener : public ZtObjectImpl<ZtProgressListener> {
public:
    explicit CancellingListener(u32 limit) : limit_(limit) {}
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PROGRESS_LISTENER ? static_cast<ZtProgressListener*>(this) : nullptr;
    }
    u32 onProgressBegin(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS, const wchar_t*,
                        u64) override {
        return 0;
    }
    u32 onProgress(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS phase, const wchar_t*,
                   u64 done, u64) override {
        if ((phase & 0xFFFF) != ZT_PROGRESS_EXTRACT) return 0;
        lastDone = done;
        return ++reports >= limit_ ? 4u : 0u;
    }
    u32 onProgressEnd(ZtArchiveRootFolder*, ZtArchiveItem*, ZT_PROGRESS, const wchar_t*,
                      u32) override {
        return 0;
    }

    u32 reports = 0;
    u64 lastDone = 0;

private:
    u32 limit_;
};

inline long peakKilobytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

inline void expectBombHandled(const std::string& archive, ZT_ARCHIVE_TYPE type,
                              const std::string& scratch, u32 checked = 256) {
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    {
        SCOPED_TRACE("cancel");
        ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        ZtPtr<CancellingListener> listener(ztNew<CancellingListener>(1));
        context->addProgressListener(listener.get());
        const std::string target = scratch + "/cancel";
        EXPECT_EQ(openAndExtract(session.get(), context.get(), archive, type, false, target),
                  ZT_E_CANCEL);
        EXPECT_EQ(listener->reports, 1u);
        EXPECT_EQ(runShell("ls -A '" + target + "'").out, "");
    }
    {
        SCOPED_TRACE("memory");
        ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        ZtPtr<CancellingListener> listener(ztNew<CancellingListener>(checked * 4));
        context->addProgressListener(listener.get());
        ZtPtr<ZtExtractArchiveFile> file =
            ztOpenArchiveFile(session.get(), context.get(),
                              ZtString(archive.c_str(), ZT_ALL, 0).c_str(), type, nullptr);
        ASSERT_NE(file, nullptr);
        const long before = peakKilobytes();
        EXPECT_EQ(errorCode([&] {
                      file->extractFileSet(
                          context.get(), nullptr,
                          ZtString((scratch + "/test").c_str(), ZT_ALL, 0).c_str(), nullptr,
                          nullptr, nullptr,
                          ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE | ZT_EXTRACT_TEST, ZT_QUERY_ALL,
                          ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
                  }),
                  ZT_E_CANCEL);
        EXPECT_GE(listener->lastDone, u64{checked} << 20);
        EXPECT_LT(peakKilobytes() - before, 64 * 1024);
    }
    {
        SCOPED_TRACE("disk full");
        const std::string small = scratch + "/small";
        ASSERT_EQ(::mkdir(small.c_str(), 0755), 0);
        if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
            GTEST_SKIP() << "no tmpfs mount here (needs root)";
        }
        struct Unmount {
            std::string path;
            ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
        } unmount{small};
        ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        EXPECT_EQ(openAndExtract(session.get(), context.get(), archive, type, false, small),
                  ZT_E_DISK_FULL);
        EXPECT_EQ(runShell("ls -A '" + small + "'").out, "");
    }
}

}  // namespace cvtest
