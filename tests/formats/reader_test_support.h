// Shared by the ARJ and LHA reader tests: the fixtures a format's script makes (once per test
// binary), a context with a recording progress listener, a reader opened over a format's volumes,
// the tree as a listing, extraction of everything into a folder (also inside a watched area), the
// refusal of a stream that only goes forward, and small file helpers.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "api/stream_factories.h"
#include "engine/archive_context.h"
#include "engine/extract_archive_file.h"
#include "support/fake_session.h"
#include "support/format_reader.h"
#include "support/hostile_area.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace cvtest {

inline ZtString wideOf(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }
inline std::string narrowOf(const wchar_t* text) { return text ? ZtString(text).toUtf8() : ""; }

inline u32 crc32Of(const std::string& bytes) {
    return static_cast<u32>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

inline i64 modifyTime(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<i64>(st.st_mtime) : -1;
}

// A context with a recording progress listener.
struct ReaderContext {
    ReaderContext()
        : context(ArchiveContext::create(fakeSession().get())),
          progress(ztNew<RecordingProgressListener>()) {
        context->addProgressListener(progress.get());
    }
    // "name code" of every item that extraction reported as failed (phase 13).
    std::vector<std::string> failures() const {
        std::vector<std::string> out;
        for (const std::string& line : progress->ends(ZT_PROGRESS_EXTRACT_ITEM)) {
            const size_t space = line.rfind(' ');
            if (line.substr(space + 1) == "0") continue;
            std::string name = line.substr(4, space - 4);
            out.push_back(name + " " + line.substr(space + 1));
        }
        return out;
    }

    // Extracts every item of `archive` into `target`; the count extracted.
    u32 extract(ZtExtractArchive* archive, const std::string& target);

    ZtPtr<ArchiveContext> context;
    ZtPtr<RecordingProgressListener> progress;
};

// Every entry's full name (folders with a trailing '/'), sorted.
inline std::vector<std::string> listNames(ZtItemCollection* collection) {
    std::vector<std::string> names;
    ZtPtr<ZtIterator> it = collection->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    while (ZtArchiveItem* item = it->next()) {
        ZtString name;
        item->getFullName(name, nullptr, true);
        std::string text = narrowOf(name.c_str());
        if ((item->getFlags() & ZT_ITEM_FOLDER) && (text.empty() || text.back() != '/'))
            text += '/';
        names.push_back(text);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Extracts every item (paths, all levels) into `target`, the progress texts shown relative to
// it; the count extracted.
inline u32 extractEverything(ZtExtractArchive* archive, ZtArchiveContext* context,
                             const std::string& target, RecordingProgressListener* progress) {
    if (progress) progress->prefix = target + "/";
    ZtPtr<ExtractArchiveFile> file = ExtractArchiveFile::create(archive);
    return file->extractFileSet(context, nullptr, wideOf(target).c_str(), nullptr, nullptr, nullptr,
                                ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE, ZT_QUERY_ALL,
                                ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
}

inline u32 ReaderContext::extract(ZtExtractArchive* archive, const std::string& target) {
    return extractEverything(archive, context.get(), target, progress.get());
}

// A stream over `bytes` (not empty) that can seek: a memory block of its own.
inline ZtPtr<ZtStream> memoryStreamOf(const std::string& bytes) {
    ZtPtr<ZtStream> stream = ztCreateMemoryStream(nullptr, static_cast<u32>(bytes.size()));
    stream->write(bytes.data(), static_cast<u32>(bytes.size()));
    stream->seek(0, ZT_SEEK_BEGIN, 0);
    return stream;
}

// A write-only stream that keeps what it is given.
class StringSink : public ZtObjectImpl<ZtStream> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_STREAM ? static_cast<ZtStream*>(this) : nullptr;
    }
    u32 read(void*, u32) override { throw ZtException(ZT_E_NOT_READABLE); }
    u32 write(const void* data, u32 length) override {
        bytes.append(static_cast<const char*>(data), length);
        return length;
    }
    void flush() override {}
    i64 seek(i64, ZT_SEEK_DIR, u32) override { return static_cast<i64>(bytes.size()); }
    u32 getSegment() override { return 0; }
    u32 getSegmentCount() override { return 1; }
    bool isOpen() override { return true; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    void close() override {}
    bool setSize(u64) override { return false; }
    u32 getStat(ZtStat* stat) override {
        if (stat) stat->setUsageMask(0);
        return ZT_CAP_WRITE;
    }
    bool reserve(u32, u32) override { return false; }
    void copyTo(ZtStream*, u64, u64*, u64*) override { throw ZtException(ZT_E_NOT_READABLE); }

    std::string bytes;
};

// The item's content through extractToStream with its checks.
inline std::string contentOf(ZtExtractArchive* reader, ZtArchiveItem* item,
                             ZtArchiveContext* context = nullptr) {
    ZtPtr<StringSink> out(ztNew<StringSink>());
    reader->extractToStream(context, item, out.get(), 0x0E);
    return out->bytes;
}

// `archive` opened through the factory as `type` and extracted under `target` ("/f" and "/p"):
// from its file, every one of its `files`; from a stream that only goes forward, which a reader
// that walks its headers by seeking refuses (206) rather than list nothing and pass for empty.
inline void expectForwardOnlyRefused(const std::string& archive, ZT_ARCHIVE_TYPE type, u32 files,
                                     const std::string& target) {
    ZtPtr<FakeSession> session = fakeSession();
    ReaderContext job;
    for (bool pipe : {false, true}) {
        SCOPED_TRACE(pipe ? "from a pipe" : "from the file");
        u32 count = 0;
        EXPECT_EQ(openAndExtract(session.get(), job.context.get(), archive, type, pipe,
                                 target + (pipe ? "/p" : "/f"), &count),
                  pipe ? u32(ZT_E_SEEK) : 0u);
        EXPECT_EQ(count, pipe ? 0u : files);
    }
}

// Every path below `folder` with its kind and mode, one line each, sorted ("f 644 a/b.txt").
inline std::string treeOf(const std::string& folder) {
    return runShell("cd " + shellQuote(folder) +
                    " && find . -mindepth 1 -printf '%y %m %p\\n' | sort")
        .out;
}

// The peak resident memory of this process so far, in KiB.
inline long peakMemoryKiB() {
    struct rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A `Reader` over the volumes of `path`, opened as a `Stream` (the format's multi-volume stream,
// given `streamContext`), its directory loaded in `context`.
template <class Reader, class Stream>
ZtPtr<Reader> openVolumes(const std::string& path, ZtArchiveContext* context,
                          ZtArchiveContext* streamContext) {
    ZtPtr<ZtStream> stream =
        Stream::create(streamContext, wideOf(path).c_str(), nullptr, ~u64(0), 0);
    ZtPtr<Reader> reader = Reader::create();
    reader->initialize(fakeSession().get(), nullptr, nullptr, nullptr, nullptr);
    reader->initializeStream(stream.get());
    reader->loadDirectory(context);
    return reader;
}

// Extracts the archive at `path` (opened as openVolumes does) into the target of a watched area:
// nothing may be done outside it or left unsafe in it. `thrown` is what the extraction ends with
// (a directory that loaded only in part), else `expected` items are extracted; `inspect` sees the
// target before it goes. The tree of the target.
template <class Reader, class Stream>
std::string extractHostile(ReaderContext& ctx, const std::string& path, u32 expected, u32 thrown,
                           const std::function<void(const std::string&)>& inspect) {
    HostileArea area;
    ZtPtr<Reader> reader = openVolumes<Reader, Stream>(path, ctx.context.get(), nullptr);
    u32 count = 0;
    u32 code = 0;
    EXPECT_EQ(area.run([&] {
        code = errorCode([&] { count = ctx.extract(reader.get(), area.target()); });
    }),
              "");
    EXPECT_EQ(code, thrown);
    if (!thrown) {
        EXPECT_EQ(count, expected);
    }
    if (inspect) inspect(area.target());
    return treeOf(area.target());
}

// The fixture of a format's hostile-archive tests: the archives its script makes below
// "hostile/", each extracted as extractHostile does.
template <class Reader, class Stream>
class HostileVolumesTest : public TempDirTest {
protected:
    explicit HostileVolumesTest(std::string format) : format_(std::move(format)) {}

    void SetUp() override {
        REQUIRE_PEER("python3");
        ASSERT_TRUE(formatFixtures(format_).ok());
    }
    // Extracts hostile/`name`; the tree of the target.
    std::string extract(const std::string& name, u32 expected, u32 thrown = 0,
                        const std::function<void(const std::string&)>& inspect = {}) {
        SCOPED_TRACE(name);
        return extractHostile<Reader, Stream>(ctx, formatFixtures(format_).file("hostile/" + name),
                                              expected, thrown, inspect);
    }

    ReaderContext ctx;

private:
    std::string format_;
};

}  // namespace cvtest
