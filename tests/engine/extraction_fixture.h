// The setting shared by the extraction tests: a temporary folder with an empty target folder in
// it, a context with a recording listener (texts shown relative to the target), item options, and
// one call that extracts a scripted archive's items as the desktop application does.
#pragma once

#include <sys/stat.h>
#include <utime.h>

#include <string>

#include "engine/archive_context.h"
#include "engine/extract_archive_file.h"
#include "engine/item_options.h"
#include "support/fake_session.h"
#include "support/recording_listener.h"
#include "support/scripted_archive_reader.h"
#include "support/test_support.h"

namespace cvtest {

inline ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

// Writes `data` to `path` with modification time `modified` (seconds).
inline void writeDated(const std::string& path, const std::string& data, i64 modified) {
    writeFile(path, data);
    utimbuf times{static_cast<time_t>(modified), static_cast<time_t>(modified)};
    ::utime(path.c_str(), &times);
}

inline struct stat lstatOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) st.st_mode = 0;
    return st;
}

class ExtractionTest : public TempDirTest {
protected:
    void SetUp() override {
        target = tmp.file("target");
        ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
        context = ArchiveContext::create(fakeSession().get());
        listener = ZtPtr<RecordingProgressListener>(ztNew<RecordingProgressListener>());
        listener->prefix = target + "/";
        context->addProgressListener(listener.get());
        options = ItemOptions::create(ZT_ARCHIVE_TAR_PAX);
    }

    // Extracts every item of `reader` into the target (paths, folders descended, all levels);
    // returns the count.
    u32 extractAll(ScriptedArchiveReader* reader,
                   u32 flags = ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE, bool withContext = true) {
        auto archive = ExtractArchiveFile::create(reader);
        return archive->extractFileSet(withContext ? context.get() : nullptr, nullptr,
                                       wide(target).c_str(), nullptr, options.get(), nullptr, flags,
                                       ZT_QUERY_ALL, ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
    }

    // The result the last End of phase 13 (with or without the test flag) gave for `path`.
    std::string resultOf(const std::string& path) const {
        std::string found = "(none)";
        for (const std::string& line : listener->lines) {
            if (line[0] != 'E' || (std::stoul(line.substr(1)) & 0xFFFF) != 13) continue;
            size_t space = line.find(' ');
            std::string rest = line.substr(space + 1);
            if (rest.rfind(path + " ", 0) == 0 &&
                rest.find(' ', path.size() + 1) == std::string::npos)
                found = rest.substr(path.size() + 1);
        }
        return found;
    }

    std::string in(const std::string& name) const { return target + "/" + name; }

    std::string target;
    ZtPtr<ArchiveContext> context;
    ZtPtr<RecordingProgressListener> listener;
    ZtPtr<ItemOptions> options;
};

}  // namespace cvtest
