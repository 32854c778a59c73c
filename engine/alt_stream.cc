// The alternate-stream names and the two ways stream items reach a writer (see
// api/zt_alt_stream.h). On this system a file's resource fork lives in the extended attribute the
// platform layer reads.

#include <cwctype>

#include "api/zt_alt_stream.h"
#include "core/zt_buffer.h"
#include "platform/finder_info.h"
#include "streams/memory_stream.h"

namespace {

struct Marker {
    const wchar_t* text;  // after the "@@"
    u32 length;
    u32 kind;
};

// In the order a name is tested against them.
constexpr Marker kMarkers[] = {
    {L"NTFS@STREAM@", 12, ZT_ALT_STREAM_NAMED},
    {L"NTFS@ACL@", 9, ZT_ALT_STREAM_ACL},
    {L"MAC@RESOURCE-FORK@", 18, ZT_ALT_STREAM_RESOURCE_FORK},
};

constexpr const wchar_t* kResourceForkName = L"rsrc";

// The marker `at` starts with (letter case ignored), or null. `at` is NUL-terminated, so the
// comparison stops at its end.
const Marker* markerAt(const wchar_t* at) {
    for (const Marker& marker : kMarkers) {
        if (ZtString::compareIgnoreCase(at, marker.text, marker.length) == 0) return &marker;
    }
    return nullptr;
}

}  // namespace

const wchar_t* ztAltStreamMakeName(ZtString& out, const wchar_t* baseName, u32 kind,
                                   const wchar_t* streamName) {
    out = ZtString();
    if (!baseName || !*baseName) throw ZtException(ZT_E_BAD_ARGUMENT);
    switch (kind) {
        case ZT_ALT_STREAM_RESOURCE_FORK:
            out.append(baseName).append(L"@@MAC@RESOURCE-FORK@").append(kResourceForkName);
            break;
        case ZT_ALT_STREAM_ACL: out.append(baseName).append(L"@@NTFS@ACL@"); break;
        case ZT_ALT_STREAM_NAMED:
            out.append(baseName).append(L"@@NTFS@STREAM@");
            if (!streamName || !*streamName) throw ZtException(ZT_E_BAD_ARGUMENT);
            for (const wchar_t* p = streamName; *p; ++p) {
                out.append(*p);
                if (*p == L'@') out.append(L'@');
            }
            break;
        default: throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    return out.c_str();
}

bool ztAltStreamParseName(const wchar_t* name, ZtString& baseName, u32& kind,
                          ZtString& streamName) {
    if (!name) throw ZtException(ZT_E_BAD_ARGUMENT);
    for (const wchar_t* p = name; *p;) {
        if (p[0] != L'@' || p[1] != L'@') {
            ++p;
            continue;
        }
        const Marker* marker = markerAt(p + 2);
        if (!marker) {
            // Past the pair and one more character, as the name's own "@@" are never markers.
            p += p[2] ? 3 : 2;
            continue;
        }
        ZtString base(name, static_cast<u32>(p - name));
        ZtString stream;
        for (const wchar_t* s = p + 2 + marker->length; *s; ++s) {
            stream.append(*s);
            if (s[0] == L'@' && s[1] == L'@') ++s;
        }
        baseName = std::move(base);
        kind = marker->kind;
        streamName = std::move(stream);
        return true;
    }
    return false;
}

bool ztAltStreamAddFile(ZtArchiveContext* context, ZtCreateArchive* writer, ZtArchiveItem* item,
                        const wchar_t* path, ZtItemOptions* options, ZtArchiveRootFolder*,
                        ZtArchiveItem*) {
    ZtCreateArchiveAltStream* streams =
        ztGetInterface<ZtCreateArchiveAltStream>(writer, ZT_IID_CREATE_ARCHIVE_ALT_STREAM);
    if (!streams || !item || !path) return false;
    try {
        ZtBuffer fork;
        if (!ztReadResourceFork(ZtString(path).toFileSystem(), fork)) return false;
        if (fork.getLength() == 0) return false;
        ZtPtr<ZtStream> data = MemoryStream::create(nullptr, fork.getLength());
        ztStreamWriteAll(data.get(), fork.getData(), fork.getLength());
        data->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        streams->addItemAltStream(context, item, kResourceForkName, ZT_ALT_STREAM_RESOURCE_FORK,
                                  data.get(), options, 0);
        return true;
    } catch (...) {
        // A fork is an extra: whatever goes wrong with it leaves the file's own item as it is.
        return false;
    }
}

u32 ztAltStreamAddExisting(ZtArchiveContext* context, ZtCreateArchive* writer, ZtArchiveItem* item,
                           ZtExtractArchive* source, ZtArchiveItem* sourceItem,
                           ZtItemOptions* options) {
    if (!writer || !item || !source || !sourceItem) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtCreateArchiveAltStream* streams =
        ztGetInterface<ZtCreateArchiveAltStream>(writer, ZT_IID_CREATE_ARCHIVE_ALT_STREAM);
    if (!streams || !(sourceItem->getFlags() & ZT_ITEM_HAS_ALT_STREAMS)) return 0;
    // An entry with streams keeps them as a collection of its own (the ZIP item), in its order.
    ZtItemCollection* list = ztGetInterface<ZtItemCollection>(sourceItem, ZT_IID_ITEM_COLLECTION);
    if (!list) return 0;
    u32 added = 0;
    u32 count = list->itemCount(ZT_QUERY_ALL, false);
    for (u32 i = 0; i < count; ++i) {
        ZtArchiveItem* streamItem = list->getItem(i, ZT_QUERY_ALL);
        if (!streamItem) continue;
        ZtString base;
        ZtString streamName;
        u32 kind = ZT_ALT_STREAM_NAMED;
        if (!ztAltStreamParseName(streamItem->getName(), base, kind, streamName)) {
            streamName = streamItem->getName();
        }
        if (streams->addExistingItemAltStream(context, source, streamItem, item, streamName.c_str(),
                                              kind, options, 0) != 0) {
            ++added;
        }
    }
    return added;
}
