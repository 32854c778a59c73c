// Helpers for the tests of a format's reader on its own: a reader made ready over a stream (as the
// factory does: initialize, initializeStream and, unless the stream is sequential, loadDirectory),
// its whole archive extracted into a folder as the desktop application asks for it, one item's
// data read into a string, and a stream over a file or a string, seekable or forward-only (as a
// pipe is).
#pragma once

#include <limits>
#include <string>

#include "api/stream_factories.h"
#include "api/zt_archive_context.h"
#include "core/zt_string.h"
#include "engine/extract_archive.h"
#include "engine/extract_archive_file.h"
#include "engine/item_options.h"
#include "fs/file_stream.h"
#include "support/chunked_stream.h"
#include "support/test_support.h"

namespace cvtest {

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

}  // namespace cvtest
