// The engine's extraction of a whole archive, as the desktop application asks for it, for the
// benchmarks that time it beside a peer.
#pragma once

#include <cstdio>
#include <string>

#include "api/zt_archive_factory.h"
#include "api/zt_listeners.h"
#include "bench/bench_support.h"
#include "engine/archive_context.h"
#include "engine/extract_archive_file.h"
#include "engine/item_options.h"

namespace bench {

// Opens `in` through the factories as `type` and extracts all of it into `out` with paths, its
// items under the options of `optionsType`. With `listFirst` the archive is listed before (an
// empty listing fails); `watch`, when given, hears the progress, and `filter` is asked about the
// items. False, with the engine's code on standard error, when the extraction fails.
inline bool engineExtract(ZtSession* session, const std::string& in, ZT_ARCHIVE_TYPE type,
                          ZT_ARCHIVE_TYPE optionsType, const std::string& out,
                          bool listFirst = false, ZtProgressListener* watch = nullptr,
                          ZtItemFilterListener* filter = nullptr) {
    try {
        ZtPtr<ArchiveContext> context = ArchiveContext::create(session);
        if (watch) context->addProgressListener(watch);
        if (filter) context->setFilterListener(filter);
        ZtPtr<ZtExtractArchiveFile> archive =
            ztOpenArchiveFile(session, context.get(), wide(in).c_str(), type, nullptr);
        if (!archive) return false;
        if (listFirst && archive->itemCount(ZT_QUERY_ALL, true) == 0) return false;
        ZtPtr<ItemOptions> options = ItemOptions::create(optionsType);
        archive->extractFileSet(context.get(), nullptr, wide(out).c_str(), nullptr, options.get(),
                                nullptr, ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE, ZT_QUERY_ALL,
                                ZT_ITEM_REMOVED, 0xFFFFFFFFu);
        return true;
    } catch (const ZtException& e) {
        std::fprintf(stderr, "cindervox extract %s: %u\n", in.c_str(), e.code);
        return false;
    }
}

}  // namespace bench
