#include "zip/zip_sequential_reader.h"

#include <cstring>

#include "api/progress_reporter.h"
#include "api/stream_factories.h"
#include "core/text_convert.h"
#include "core/zt_persist.h"
#include "streams/zip_data_sub_stream.h"
#include "zip/zip_archive_item.h"
#include "zip/zip_directory_loader.h"
#include "zip/zip_extract_archive.h"
#include "zip/zip_general_flags.h"
#include "zip/zip_local_header.h"

namespace {

constexpr u32 kLocalSignature = 0x04034B50;               // "PK\x03\x04"
constexpr u32 kSequentialCentralSignature = 0x02014B50;   // "PK\x01\x02"
constexpr u32 kSequentialEndSignature = 0x06054B50;       // "PK\x05\x06"
constexpr u32 kSequentialZip64EndSignature = 0x06064B50;  // "PK\x06\x06"

// Reads and drops `count` bytes; returns the bytes that could be read.
u64 skipStreamBytes(ZtStream* stream, u64 count) {
    u64 read = 0;
    if (count) ztStreamCopyTo(stream, nullptr, count, &read, nullptr);
    return read;
}

// Whether the four bytes are the signature of a record the walk passes over: a descriptor, a
// split marker, a signature record.
bool otherRecord(const u8 window[4]) {
    return window[0] == 'P' && window[1] == 'K' &&
           ((window[2] >= 1 && window[2] <= 8 && window[3] >= 1 && window[3] <= 8) ||
            (window[2] == '0' && window[3] == '0'));
}

}  // namespace

ZipSequentialReader::ZipSequentialReader(ZipExtractArchive& reader,
                                         ZipDirectoryLoader& directory) noexcept
    : reader_(reader), directory_(directory) {}

ZipSequentialReader::~ZipSequentialReader() = default;

// ---- The walk -----------------------------------------------------------------------------------

u32 ZipSequentialReader::walk(ZtArchiveContext* context, ZtStream* stream,
                              ZtExtractArchive::ItemCallback callback, void* user,
                              u32 extractFlags) {
    if (!stream || !callback) throw ZtException(ZT_E_BAD_ARGUMENT);
    ArchiveRootFolder* root = reader_.getRootFolder();
    if (!root) throw ZtException(ZT_E_NO_OBJECT);
    walked_.clear();
    u32 count = 0;
    u8 window[4];
    u32 held = 0;
    for (;;) {
        if (ztStreamReadFully(stream, window + held, 4 - held) != 4 - held) break;
        held = 0;
        const u32 signature = ztGetLE32(window);
        if (signature == kLocalSignature) {
            const u32 outcome = extractLocalItem(context, callback, user, stream, extractFlags);
            if (outcome == 0) {
                ++count;
            } else if (outcome != ZT_EXTRACT_SKIPPED) {
                break;  // stopped by the callback, or the entry could not be stepped over
            }
        } else if (signature == kSequentialCentralSignature) {
            takeCentralHeader(context, stream);
        } else if (signature == kSequentialEndSignature ||
                   signature == kSequentialZip64EndSignature) {
            ZipCentralDirEnd& end = directory_.end();
            end.readStream(stream, signature == kSequentialZip64EndSignature);
            root->setComment(end.getComment().c_str());
            root->setSegmentCount(end.getSegment() + 1);
            break;
        } else if (!otherRecord(window)) {
            // Resynchronise without losing a partial signature at the window's end.
            if (window[1] == 'P' && window[2] == 'K') {
                held = 3;
            } else if (window[2] == 'P' && window[3] == 'K') {
                held = 2;
            } else if (window[3] == 'P') {
                held = 1;
            }
            std::memmove(window, window + 4 - held, held);
        }
    }
    reset();
    walked_.clear();
    return count;
}

void ZipSequentialReader::takeCentralHeader(ZtArchiveContext* context, ZtStream* stream) {
    ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->readCentralHeader(stream, ZipArchiveItem::kReadSignatureConsumed, ZT_CP_DOS);
    auto local = walked_.find({item->getStreamSegment(0), item->getStreamOffset(0)});
    if (local != walked_.end() && local->second->storedNameDiffers(*item)) {
        // The entry is on disk under its local name already: that name stays.
        reader_.reportNameMismatch(context, local->second.get(), ZtString(item->getName()));
        return;
    }
    // Takes the place of the entry its local header made; the name was reported then.
    reader_.addToTree(nullptr, item.get(), ZT_ADD_REPLACE, nullptr);
}

// ---- One entry ----------------------------------------------------------------------------------

u32 ZipSequentialReader::extractLocalItem(ZtArchiveContext* context,
                                          ZtExtractArchive::ItemCallback callback, void* user,
                                          ZtStream* stream, u32 extractFlags) {
    if (!stream || !callback) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u32 segment = stream->getSegment();
    ZtPtr<ZipArchiveItem> item = readLocalEntry(stream, segment);
    const u64 dataStart = static_cast<u64>(stream->tell());

    u32 added = 0;
    if (!reader_.addToTree(ztEngineContextOf(context), item.get(), ZT_ADD_REPLACE, &added))
        return skipRest(stream, item.get(), dataStart);
    walked_[{segment, item->getStreamOffset(0)}] = item;

    ZtPtr<ZtStream> target;
    const u32 answer = callback(context, item.get(), ZT_EXTRACT_STEP_BEGIN, target, 0, user);
    if (answer == ZT_EXTRACT_ANSWER_STOP) return ZT_EXTRACT_ANSWER_STOP;
    if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    if (answer != 0) return skipRest(stream, item.get(), dataStart);
    const u32 result = extractEntry(context, callback, user, item.get(), target, extractFlags);
    // Whatever became of the data, the walk goes on behind it: an entry with a descriptor is
    // read through to its descriptor, any other stepped over by its size.
    const u32 skip = skipRest(stream, item.get(), dataStart);
    if (skip != ZT_EXTRACT_SKIPPED) return skip;
    return result ? ZT_EXTRACT_SKIPPED : 0;
}

ZtPtr<ZipArchiveItem> ZipSequentialReader::readLocalEntry(ZtStream* stream, u32 segment) {
    const i64 headerStart = stream->tell() - 4;
    ZipLocalHeader header;
    header.read(stream, true);
    if (header.generalFlags & kZipFlagMasked) throw ZtException(ZT_E_ZIP_MASKED_LOCAL);
    // The item reads the header as it stands (the same bytes, once more from memory).
    ZtBuffer bytes;
    bytes.allocate(header.headerSize(0), false);
    const u32 length = header.assemble(bytes.bytes(), nullptr, 0);
    ZtPtr<ZtStream> memory = ztCreateMemoryStream(bytes.bytes(), length);
    ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    item->readLocalHeader(memory.get(), 0, ZT_CP_DOS);
    item->setStreamPosition(headerStart > 0 ? static_cast<u64>(headerStart) : 0, segment, 0);
    data_.reset();
    item_ = item.get();
    zip64_ = header.hasZip64Field();
    read_ = false;
    return item;
}

u32 ZipSequentialReader::extractEntry(ZtArchiveContext* context,
                                      ZtExtractArchive::ItemCallback callback, void* user,
                                      ZipArchiveItem* item, ZtPtr<ZtStream>& target,
                                      u32 extractFlags) {
    const u32 answer = callback(context, item, ZT_EXTRACT_STEP_DATA, target, 0, user);
    if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    // A target that could not be made is the entry's result; its data is then stepped over.
    u32 result = answer;
    if (result == 0) {
        try {
            ZtPtr<ZtStream> data = reader_.extractStream(context, item, extractFlags);
            if (data) {
                reader_.extractVerify(context, item, data.get(), target.get());
            } else if (!(item->getFlags() & ZT_ITEM_FOLDER)) {
                result = ZT_EXTRACT_SKIPPED;
            }
        } catch (const ZtException& e) {
            result = e.code;
        }
    }
    const u32 end = callback(context, item, ZT_EXTRACT_STEP_END, target, result, user);
    if (end == ZT_E_CANCEL || result == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    return result;
}

u32 ZipSequentialReader::skipRest(ZtStream* stream, ZipArchiveItem* item, u64 dataStart) {
    if (item->getGeneralFlags() & kZipFlagDescriptor) {
        if (!finish(stream, item)) throw ZtException(ZT_E_ZIP_NEXT_HEADER);
        return ZT_EXTRACT_SKIPPED;
    }
    const u64 compressed = item->getCompressSize();
    const i64 position = stream->tell();
    const u64 consumed =
        position > static_cast<i64>(dataStart) ? static_cast<u64>(position) - dataStart : 0;
    if (consumed >= compressed) return ZT_EXTRACT_SKIPPED;
    const u64 rest = compressed - consumed;
    return skipStreamBytes(stream, rest) < rest ? ZT_E_ZIP_ENTRY_SKIP : ZT_EXTRACT_SKIPPED;
}

// ---- The data-descriptor window -----------------------------------------------------------------

ZtPtr<ZipDataSubStream> ZipSequentialReader::window(ZtStream* stream, ZipArchiveItem* item,
                                                    bool zip64) {
    const bool stored = item->getMethodID() == 0 && !(item->getGeneralFlags() & kZipFlagEncrypted);
    ZtPtr<ZipDataSubStream> window = ZipDataSubStream::create(stream, zip64, stored);
    data_ = window;
    item_ = item;
    zip64_ = zip64;
    read_ = false;
    return window;
}

bool ZipSequentialReader::isDelimited(ZipArchiveItem* item) const noexcept {
    return item_ == item && data_;
}

bool ZipSequentialReader::zip64For(ZipArchiveItem* item, bool otherwise) const noexcept {
    return item_ == item ? zip64_ : otherwise;
}

bool ZipSequentialReader::finish(ZtStream* stream, ZipArchiveItem* item) {
    if (item_ == item && read_) return true;
    if (!stream) return false;
    try {
        ZtPtr<ZipDataSubStream> current = data_;
        if (!current || item_ != item) current = window(stream, item, item_ == item && zip64_);
        current->drain();
        if (!current->foundTerminator()) return false;
        if (item->readDataDescriptor(stream, zip64_, nullptr) == 0) return false;
        read_ = true;
        return true;
    } catch (const ZtException& e) {
        if (e.code == ZT_E_CANCEL) throw;
        return false;
    }
}

void ZipSequentialReader::reset() noexcept {
    data_.reset();
    item_ = nullptr;
}
