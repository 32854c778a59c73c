#include "formats/gzip/gzip_extract_archive.h"

#include <limits>

#include "api/progress_reporter.h"
#include "compression/norl_extract_stream.h"
#include "core/zt_persist.h"
#include "engine/extract_archive_item_stream.h"
#include "streams/buffer_window_stream.h"
#include "streams/hash_stream.h"
#include "streams/progress_stream.h"

namespace {

constexpr u64 kGzipExtractAll = std::numeric_limits<u64>::max();
constexpr u16 kCrc32 = 1;
constexpr u32 kSingleItem = 0x20;
constexpr u32 kWindow = 0x10000;
constexpr u32 kDecoderInput = 0x8000;
constexpr u32 kMaxName = 1024;

// Reads a member's trailer from `stream` and compares it with the member's data: 0, or 1002 when
// its CRC-32 differs from `crc`, its ISIZE from `size` modulo 2^32, or fewer than its 8 bytes
// arrive. `whole` tells whether all 8 bytes arrived.
u32 checkTrailer(ZtStream* stream, u32 crc, u64 size, bool& whole) {
    u8 trailer[GZipArchiveItem::kTrailerSize];
    const u32 got = ztStreamReadFully(stream, trailer, sizeof trailer);
    whole = got == sizeof trailer;
    if (!whole || ztGetLE32(trailer) != crc || ztGetLE32(trailer + 4) != static_cast<u32>(size))
        return ZT_E_DATA_CHECK;
    return 0;
}

}  // namespace

ZtPtr<GZipExtractArchive> GZipExtractArchive::create() {
    return ZtPtr<GZipExtractArchive>(ztNew<GZipExtractArchive>());
}

GZipExtractArchive::GZipExtractArchive() noexcept { flags_ |= kSingleItem; }

ZtObject* GZipExtractArchive::getInterface(u32 id) {
    if (id == ZT_CID_G_ZIP_EXTRACT_ARCHIVE) return static_cast<ZtExtractArchive*>(this);
    return ExtractArchive::getInterface(id);
}

bool GZipExtractArchive::load(ZtArchiveContext* context) {
    ZtPtr<GZipArchiveItem> item = GZipArchiveItem::create();
    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (reporter && reporter->notifyProgressBegin(asRoot(), nullptr, ZT_PROGRESS_LOAD_DIRECTORY,
                                                  nullptr, 1) == ZT_ANSWER_CANCEL) {
        throw ZtException(ZT_E_CANCEL);
    }
    ZtPtr<ZtStream> stream = archiveStreamFor(context);
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    const u32 code = item->readHeader(stream.get(), 0, true);
    headerCode_ = code;
    // A name the tree has to change ("..", an empty one) is reported, as the one-pass walk does.
    if (code == 0) addLoadedItem(context, item.get(), ZT_ADD_RENAME);
    if (reporter) {
        if (reporter->notifyProgress(asRoot(), item.get(), ZT_PROGRESS_LOAD_DIRECTORY, nullptr, 1,
                                     1) == ZT_ANSWER_CANCEL) {
            throw ZtException(ZT_E_CANCEL);
        }
        reporter->notifyProgressEnd(asRoot(), item.get(), ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                    code);
    }
    return code == 0;
}

void GZipExtractArchive::loadDirectory(ZtArchiveContext* context) {
    if (!load(context)) throw ZtException(headerCode_);
}

ZtPtr<ZtStream> GZipExtractArchive::extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                                  u32 extractFlags) {
    ZtPtr<ZtStream> stream = archiveStreamFor(context);
    if (!item) {
        if (extractFlags & ZT_EXTRACT_RAW) return stream;
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    if (!(flags_ & ZT_ARCHIVE_SEQUENTIAL)) {
        stream->seek(static_cast<i64>(item->getStreamOffset(0)), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    }
    if (extractFlags & ZT_EXTRACT_RAW) {
        return ExtractArchiveItemStream::create(stream.get(), item, extractFlags, stream.get(),
                                                nullptr, nullptr);
    }
    ZtPtr<ProgressStream> progress;
    ZtStream* source = stream.get();
    if (context && item->getCompressSize() != 0) {
        progress = ProgressStream::create(context, asRoot());
        if (!progress) throw ZtException(ZT_E_NO_OBJECT);
        progress->reset(stream.get(), item, ZT_PROGRESS_EXTRACT, item->getCompressSize(), nullptr);
        source = progress.get();
    }
    ZtPtr<BufferWindowStream> window = BufferWindowStream::create(source, kWindow);
    ZtPtr<NorlExtractStream> decoder =
        NorlExtractStream::create(window.get(), ZT_COMPRESS_DEFLATE, kDecoderInput);
    return ExtractArchiveItemStream::create(decoder.get(), item, extractFlags, window.get(),
                                            nullptr, progress.get());
}

u64 GZipExtractArchive::extractVerify(ZtArchiveContext* context, ZtArchiveItem* item,
                                      ZtStream* source, ZtStream* target) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 flags = 0;
    ZtStream* under = nullptr;
    if (auto* itemStream =
            ztGetInterface<ExtractArchiveItemStream>(source, ZT_CID_EXTRACT_ARCHIVE_ITEM_STREAM)) {
        flags = itemStream->getExtractFlags();
        under = itemStream->getKeptStream1();
    }
    // Raw bytes are what is stored: there is no member to check in them.
    if (flags & ZT_EXTRACT_RAW) under = nullptr;
    ZtPtr<ZtStream> output = prepareExtractTarget(target, flags);
    u64 total = 0;
    u32 result = 0;
    {
        ZtPtr<HashStream> hash = HashStream::create(nullptr, output.get(), kCrc32);
        u64 read = 0;
        u64 written = 0;
        if (source) source->copyTo(hash.get(), kGzipExtractAll, &read, &written);
        total += written;
        bool whole = false;
        if (under) result = checkTrailer(under, hash->getCheckSum(kCrc32), read, whole);
        while (under && result == 0 && whole) {
            // A further member follows only when a whole header does; anything else after the
            // last trailer is left alone, as gzip leaves trailing garbage. A header that is
            // whole but fails its own CRC is damage, not garbage.
            ZtPtr<GZipArchiveItem> next = GZipArchiveItem::create();
            const u32 header = next->readHeader(under, 0, false);
            if (header == ZT_E_DATA_CHECK) result = header;
            if (header != 0) break;
            ZtPtr<HashStream> memberHash = HashStream::create(nullptr, output.get(), kCrc32);
            ZtPtr<NorlExtractStream> decoder =
                NorlExtractStream::create(under, ZT_COMPRESS_DEFLATE, kDecoderInput);
            read = written = 0;
            decoder->copyTo(memberHash.get(), kGzipExtractAll, &read, &written);
            total += written;
            result = checkTrailer(under, memberHash->getCheckSum(kCrc32), read, whole);
        }
    }
    if (output) output->close();
    if (ProgressReporter* reporter = ztProgressReporterOf(context)) {
        if (!(flags & ZT_EXTRACT_RAW)) {
            reporter->notifyProgressResult(asRoot(), item, ZT_PROGRESS_VERIFY_CRC, nullptr, result);
        }
    }
    // Data that fails its check is never passed off as good.
    if (result) throw ZtException(result);
    return total;
}

u32 GZipExtractArchive::extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                                       u32 extractFlags) {
    if (!callback) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtStream> stream = archiveStreamFor(context);
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    const bool sequential = (flags_ & ZT_ARCHIVE_SEQUENTIAL) != 0;
    if (!sequential) stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    ZtPtr<GZipArchiveItem> read = GZipArchiveItem::create();
    const u32 code = read->readHeader(stream.get(), 0, true);
    if (code != 0) throw ZtException(code);
    ZtString name(read->getName());
    name.truncate(kMaxName);
    read->setName(name.c_str());

    // The tree's own item where the directory was loaded (an extraction set names it), else the
    // one just read, which joins the tree so that it has a place and a full name.
    ZtPtr<ZtArchiveItem> item(root().getItem(0, ZT_QUERY_FILES));
    if (!item) {
        ZtArchiveItem* added = addLoadedItem(context, read.get(), ZT_ADD_RENAME);
        item = added ? ZtPtr<ZtArchiveItem>(added) : ZtPtr<ZtArchiveItem>(read.get());
    }
    ZtPtr<ZtStream> target;
    u32 answer = callback(context, item.get(), ZT_EXTRACT_STEP_BEGIN, target, 0, user);
    if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    if (answer != 0) return 0;
    u32 result = callback(context, item.get(), ZT_EXTRACT_STEP_DATA, target, 0, user);
    if (result == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    bool extracted = false;
    if (result == 0) {
        try {
            // The header was just read: the stream stands on the data already.
            ZtPtr<ZtStream> data = extractStream(context, item.get(), extractFlags | 0x10);
            extractVerify(context, item.get(), data.get(), target.get());
            extracted = true;
        } catch (const ZtException& e) {
            if (e.code == ZT_E_CANCEL) throw;
            result = e.code;
        }
    }
    if (callback(context, item.get(), ZT_EXTRACT_STEP_END, target, result, user) == ZT_E_CANCEL) {
        throw ZtException(ZT_E_CANCEL);
    }
    if (sequential) {
        u64 in = 0;
        u64 out = 0;
        stream->copyTo(nullptr, kGzipExtractAll, &in, &out);
    }
    return extracted ? 1 : 0;
}
