// Helpers for the tests of a format's reader: a reader made ready over a stream (as the factory
// does: initialize, initializeStream and, unless the stream is sequential, loadDirectory), its
// whole archive extracted into a folder as the desktop application asks for it, one item's data
// read into a string, a stream over a file or a string, seekable or forward-only (as a pipe is),
// and an archive file opened through the factory from its file or from such a forward-only
// stream and extracted, for the hostile-archive runs.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "api/stream_factories.h"
#include "api/zt_archive_context.h"
#include "api/zt_archive_factory.h"
#include "api/zt_delay_archive.h"
#include "core/zt_string.h"
#include "engine/extract_archive.h"
#include "engine/extract_archive_file.h"
#include "engine/item_options.h"
#include "fs/file_stream.h"
#include "support/chunked_stream.h"
#include "support/test_support.h"

namespace cvtest {

// `text` quoted for sh.
inline std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// tests/fixtures/<format>/make_fixtures.sh (or make_fixtures.py) run once into the build folder and
// kept there for every later test process (ctest runs each test in a process of its own), under a
// tag of the scripts' text (with the helpers they share) and of the peers found, behind a lock so
// that parallel tests make it once. The script passes over the peers that are missing; the tests
// require the ones they compare with.
class FormatFixtures {
public:
    explicit FormatFixtures(const std::string& format) {
        if (findProgram("python3").empty()) return;
        const std::string scripts = sourceDir() + "/tests/fixtures/" + format;
        // With the helpers the scripts share (tests/fixtures/*.py).
        std::string key = runShell("cat " + shellQuote(scripts) + "/* " +
                                   shellQuote(sourceDir() + "/tests/fixtures") + "/*.py")
                              .out;
        for (const char* peer :
             {"arj", "jlha", "lha", "binhex", "hexbin", "uuencode", "uudeview", "compress",
              "ncompress", "bzip2", "7zz", "genisoimage", "xorriso", "hformat", "fakeroot", "rar"})
            key += findProgram(peer);
        u64 h = 1469598103934665603ull;
        for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
        char tag[17];
        std::snprintf(tag, sizeof(tag), "%016llx", static_cast<unsigned long long>(h));
        const std::string base = std::string(CINDERVOX_BINARY_DIR) + "/test-fixtures-" + format;
        folder_ = base + "-" + tag;
        if (fileExists(folder_ + "/done")) {
            ok_ = true;
            return;
        }
        const std::string lockPath = base + ".lock";
        int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
            ADD_FAILURE() << "cannot lock " << lockPath;
            if (lock >= 0) ::close(lock);
            return;
        }
        if (!fileExists(folder_ + "/done")) {
            runShell("rm -rf " + shellQuote(folder_));
            const std::string script = scripts + "/make_fixtures";
            RunResult r = fileExists(script + ".py") ? run({"python3", script + ".py", folder_})
                                                     : run({"sh", script + ".sh", folder_});
            if (r.status == 0) {
                writeFile(folder_ + "/done", "");
            } else {
                ADD_FAILURE() << format << " fixtures failed: " << r.out << r.err;
            }
        }
        ::flock(lock, LOCK_UN);
        ::close(lock);
        ok_ = fileExists(folder_ + "/done");
    }
    bool ok() const { return ok_; }
    const std::string& path() const { return folder_; }
    std::string file(const std::string& name) const { return folder_ + "/" + name; }

private:
    std::string folder_;
    bool ok_ = false;
};

// The fixtures of `format`, looked up once per test process.
inline const FormatFixtures& formatFixtures(const std::string& format) {
    static std::map<std::string, std::unique_ptr<FormatFixtures>> made;
    std::unique_ptr<FormatFixtures>& slot = made[format];
    if (!slot) slot = std::make_unique<FormatFixtures>(format);
    return *slot;
}

// Binds `reader` to `stream` and loads its directory unless the stream cannot seek. What
// loadDirectory throws passes through.
inline void openReader(ExtractArchive* reader, ZtSession* session, ZtStream* stream,
                       ZtArchiveContext* context = nullptr) {
    reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
    reader->initializeStream(stream);
    if (!(reader->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL)) reader->loadDirectory(context);
}

// A stream that reads the file at `path`, named by it, as the factory opens archives.
inline ZtPtr<ZtStream> fileStream(const std::string& path) {
    return FileStream::create(ZtString(path.c_str(), ZT_ALL, 0).c_str(), ZT_ACCESS_READ, 1,
                              ZT_OPEN_EXISTING, nullptr, nullptr, 0);
}

// `bytes` behind a stream without a name: seekable, or forward-only like a pipe.
inline ZtPtr<ZtStream> bytesStream(const std::string& bytes, bool seekable = true) {
    return ZtPtr<ZtStream>(ChunkedStream::create(bytes, {}, seekable));
}

// Extracts every item of `archive` under `target` with their paths, as the desktop application
// does; the number extracted. Items that fail are reported to the context's listeners.
inline u32 extractAll(ZtExtractArchive* archive, ZtArchiveContext* context,
                      const std::string& target, ZtItemOptions* options = nullptr) {
    ZtPtr<ExtractArchiveFile> file = ExtractArchiveFile::create(archive);
    ZtPtr<ItemOptions> own;
    if (!options) {
        own = ItemOptions::create(ZT_ARCHIVE_ZIP);
        own->setOverwrite(ZT_OVERWRITE_ALWAYS);
        options = own.get();
    }
    return file->extractFileSet(
        context, nullptr, ZtString(target.c_str(), ZT_ALL, 0).c_str(), nullptr, options, nullptr,
        ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE, ZT_QUERY_ALL, ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
}

// All of `stream` (copied, so that copy-only streams work too) as a string.
inline std::string readAllOf(ZtStream* stream) {
    ZtPtr<ChunkedStream> sink = ChunkedStream::create(std::string());
    stream->copyTo(sink.get(), std::numeric_limits<u64>::max(), nullptr, nullptr);
    return sink->data();
}

// The decoded data of `item` (the first item when null) through extractToStream.
inline std::string itemData(ZtExtractArchive* archive, ZtArchiveContext* context = nullptr,
                            ZtArchiveItem* item = nullptr) {
    if (!item) item = archive->getItem(0, ZT_QUERY_FILES);
    if (!item) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ChunkedStream> sink = ChunkedStream::create(std::string());
    archive->extractToStream(context, item, sink.get(), 14);
    return sink->data();
}

// Opens the archive file at `path` as `type` through the factory, from the file itself or (with
// `pipe`) from its bytes behind a stream that cannot seek and has no name, with `archiveOptions`
// (null: the type's), and extracts everything under `target` with `options` (null: overwrite).
// Returns the code the open or the extraction throws, 0 when neither does; `extracted` receives
// the count.
inline u32 openAndExtract(ZtSession* session, ZtArchiveContext* context, const std::string& path,
                          ZT_ARCHIVE_TYPE type, bool pipe, const std::string& target,
                          u32* extracted = nullptr, ZtItemOptions* options = nullptr,
                          ZtArchiveOptions* archiveOptions = nullptr) {
    return errorCode([&] {
        ZtPtr<ZtExtractArchive> archive;
        if (pipe) {
            ZtPtr<ZtStream> stream = bytesStream(readFile(path), false);
            archive = ztOpenArchiveStream(session, context, stream.get(), type, archiveOptions);
        } else {
            archive = ztOpenArchiveFile(session, context, ZtString(path.c_str(), ZT_ALL, 0).c_str(),
                                        type, archiveOptions);
        }
        if (!archive) throw ZtException(ZT_E_NO_OBJECT);
        const u32 count = extractAll(archive.get(), context, target, options);
        if (extracted) *extracted = count;
    });
}

// Writes the file at `source` as the one item of a new archive of `type` at `archive`, as the
// desktop application's create job does: an update archive without a file, addFile, save.
inline void saveNewArchive(ZtSession* session, ZtArchiveContext* context, ZT_ARCHIVE_TYPE type,
                           const std::string& source, const std::string& archive) {
    ZtPtr<ZtDelayArchive> fresh = ztOpenDelayFile(session, context, nullptr, type, nullptr);
    if (!fresh) throw ZtException(ZT_E_NO_OBJECT);
    if (!fresh->addFile(context, ZtString(source.c_str(), ZT_ALL, 0).c_str(), nullptr, nullptr,
                        nullptr, nullptr, 0))
        throw ZtException(ZT_E_NO_OBJECT);
    fresh->save(context, ZtString(archive.c_str(), ZT_ALL, 0).c_str(), nullptr, nullptr, nullptr,
                ZT_SORT_NONE);
}

// Opens `archive` with its type detected (255), as the extract job does, and extracts it under
// `target`: the number extracted; `type` receives the type the archive was opened as.
inline u32 extractDetected(ZtSession* session, ZtArchiveContext* context,
                           const std::string& archive, const std::string& target,
                           ZT_ARCHIVE_TYPE* type = nullptr) {
    ZtPtr<ZtDelayArchive> opened = ztOpenDelayFile(
        session, context, ZtString(archive.c_str(), ZT_ALL, 0).c_str(), ZT_ARCHIVE_DETECT, nullptr);
    if (!opened) throw ZtException(ZT_E_NO_OBJECT);
    if (type) *type = opened->getArchiveType();
    return extractAll(opened.get(), context, target);
}

}  // namespace cvtest
