// Shared by the ZIP reader tests: opening an archive from a file, from memory or through a real
// pipe (a stream that cannot seek), the tree as a listing, extraction of everything into a folder
// as the desktop application asks for it, and the peer commands that make and read fixtures.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/stream_factories.h"
#include "engine/archive_context.h"
#include "engine/extract_archive_file.h"
#include "engine/item_options.h"
#include "fs/file_stream.h"
#include "streams/sink_stream.h"
#include "support/fake_session.h"
#include "support/pipe_feed.h"
#include "support/recording_listener.h"
#include "support/test_support.h"
#include "zip/zip_archive_item.h"
#include "zip/zip_extract_archive.h"

namespace cvtest {

inline ZtString wideOf(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }
inline std::string narrowOf(const wchar_t* text) {
    if (!text) return std::string();
    ZtBuffer bytes;
    u32 length = 0;
    ZtString(text).convertToMultiByte(bytes, &length, 0);
    return std::string(reinterpret_cast<const char*>(bytes.bytes()), length);
}

// A stream over `bytes` (not empty) that can seek: a memory block of its own.
inline ZtPtr<ZtStream> memoryStreamOf(const std::string& bytes) {
    ZtPtr<ZtStream> stream = ztCreateMemoryStream(nullptr, static_cast<u32>(bytes.size()));
    stream->write(bytes.data(), static_cast<u32>(bytes.size()));
    stream->seek(0, ZT_SEEK_BEGIN, 0);
    return stream;
}

inline ZtPtr<ZtStream> fileStreamOf(const std::string& path) {
    return ztCreateFileStream(wideOf(path).c_str(), 1, 1, 3, nullptr, nullptr, 0);
}

// A ZIP reader over `stream` with its directory loaded (through `context` when given).
inline ZtPtr<ZipExtractArchive> openZip(ZtStream* stream, ZtArchiveContext* context = nullptr,
                                        ZtSession* session = nullptr) {
    ZtPtr<ZtSession> own;
    if (!session) {
        own = fakeSession();
        session = own.get();
    }
    ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
    reader->initializeStream(stream);
    reader->loadDirectory(context);
    return reader;
}

// Every entry's full name (folders with a trailing '/'), in the tree's walk order.
inline std::vector<std::string> listNames(ZtItemCollection* collection) {
    std::vector<std::string> names;
    ZtPtr<ZtIterator> it = collection->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    while (ZtArchiveItem* item = it->next()) {
        ZtString name;
        item->getFullName(name, nullptr, true);
        names.push_back(narrowOf(name.c_str()));
    }
    return names;
}

// Extracts every item of `archive` (paths, all levels) into `target`; the count.
inline u32 extractEverything(ZtExtractArchive* archive, ZtArchiveContext* context,
                             const std::string& target, ZtItemOptions* options = nullptr) {
    ZtPtr<ExtractArchiveFile> file = ExtractArchiveFile::create(archive);
    return file->extractFileSet(context, nullptr, wideOf(target).c_str(), nullptr, options, nullptr,
                                ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE, ZT_QUERY_ALL,
                                ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
}

// A write-only stream that keeps what it is given (up to `limit` bytes; the rest is counted).
class StringSink : public SinkStream {
public:
    explicit StringSink(size_t limit = 64u << 20) : limit_(limit) {}

    std::string bytes;

protected:
    u32 take(const void* data, u32 length) override {
        size_t keep = std::min<size_t>(length, limit_ - std::min(limit_, bytes.size()));
        bytes.append(static_cast<const char*>(data), keep);
        return length;
    }

private:
    size_t limit_;
};

// The item's content through extractToStream with checks, into memory.
inline std::string contentOf(ZtExtractArchive* reader, ZtArchiveItem* item,
                             ZtArchiveContext* context = nullptr) {
    ZtPtr<StringSink> out(ztNew<StringSink>());
    reader->extractToStream(context, item, out.get(), 0x0E);
    return out->bytes;
}

// A shell word.
inline std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// The crafted archive `name` written by tests/zip/zip_fixtures.py (once per test binary); the
// caller checks REQUIRE_PEER("python3") first.
inline std::string craftedZip(const std::string& name) {
    static TempDir folder;
    static const bool made = [] {
        RunResult r = run({"python3", sourceDir() + "/tests/zip/zip_fixtures.py", folder.path()});
        if (r.status != 0) ADD_FAILURE() << "zip_fixtures.py failed: " << r.err;
        return r.status == 0;
    }();
    (void)made;
    return folder.file(name);
}

}  // namespace cvtest
