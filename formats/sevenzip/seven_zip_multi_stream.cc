/*
 * Presents numbered archive volumes as one seekable run of bytes. Creation splits the path into
 * folder and names, then measures the volumes one by one, and the sizes found drive everything
 * after. A read walks those sizes to turn the overall position into a volume and an offset,
 * switches the open volume if needed and carries on into the next. Seeking only moves the
 * position, so no file is touched until the next read. Names, folder and sizes must therefore be
 * in place before the first read, either from the scan or copied from another stream.
 */
#include "formats/sevenzip/seven_zip_multi_stream.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "core/zt_persist.h"
#include "fs/file_name.h"
#include "fs/file_system.h"

namespace {

constexpr u32 kMaxVolumes = 9999;
// The 7z start header: signature, version, CRC, next header offset and size, next header CRC.
constexpr u32 kStartHeaderSize = 32;
constexpr u8 kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

}  // namespace

// For "/data/a.7z.001" the folder is "/data/", the file name "a.7z.001" and the base name "a.7z",
// from which "a.7z.002" is built later. These fields must be set before scan(), which opens the
// volumes through them.
ZtPtr<SevenZipMultiStream> SevenZipMultiStream::create(ZtSplitArchiveListener* listener,
                                                       const wchar_t* path, u16 flags) {
    if (!path || !*path) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<SevenZipMultiStream> stream(ztNew<SevenZipMultiStream>());
    if (listener) stream->listener_ = listener;
    stream->flags_ = static_cast<u16>(flags | FLAG_READ_PAST_COUNT);
    ZtString full;
    g_pFileSystem->getFullPath(full, path);
    stream->streamName_ = full;
    stream->segmentPath_ = full;
    const wchar_t* name = ztFileNameFindName(full.c_str(), full.getLength());
    u32 folderLength = static_cast<u32>(name - full.c_str());
    stream->folder_ = ZtString(full.c_str(), folderLength);
    stream->fileName_ = name;
    const wchar_t* dot = std::wcsrchr(name, L'.');
    stream->baseName_ = dot ? ZtString(name, static_cast<u32>(dot - name)) : ZtString(name);
    stream->scan();
    return stream;
}

// Tries the recorded name first, then the name built from the folder, and only then asks the
// listener, going round again for as long as it answers 0. The number is v + 1 with at least three
// digits: 1 gives ".002", 999 gives ".1000".
ZtPtr<ZtStream> SevenZipMultiStream::loadSplitSegment(u32 v) {
    wchar_t extension[16];
    std::swprintf(extension, 16, L".%03u", v + 1);
    ZtString folder = folder_;
    ZtPtr<ZtStream> stream;
    for (;;) {
        if (const wchar_t* recorded = getSegmentName(v)) {
            stream = openFile(nullptr, recorded, nullptr);
            if (stream) break;
        }
        stream = v == 0 ? openFile(folder.c_str(), fileName_.c_str(), nullptr)
                        : openFile(folder.c_str(), baseName_.c_str(), extension);
        if (stream) {
            setSegmentName(v, segmentPath_.c_str());
            break;
        }
        if (!listener_) return nullptr;
        u32 answer = listener_->onNeedSegment(v, ZtSplitArchiveListener::MODE_READ,
                                              fileName_.c_str(), folder);
        if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
        if (answer != 0) return nullptr;
        if (!folder.isEmpty() && !folder.endsWith(L'/')) folder.append(L'/');
    }
    // Kept only once a volume has opened, so a folder that came from the listener also serves the
    // volumes after it.
    folder_ = folder;
    ZtStat stat;
    stat.setUsageMask(ZtStat::USE_SIZE);
    stream->getStat(&stat);
    try {
        if (sizes_.size() <= v) sizes_.resize(v + 1, 0);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    // A volume whose size is not reported counts as 0 bytes: it adds nothing to the total, and
    // read() steps over it.
    sizes_[v] = (stat.getUsageMask() & ZtStat::USE_SIZE) ? stat.getSize() : 0;
    return stream;
}

u64 SevenZipMultiStream::declaredLength() {
    u8 header[kStartHeaderSize];
    current_->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    if (ztStreamReadFully(current_.get(), header, kStartHeaderSize) != kStartHeaderSize) return 0;
    if (std::memcmp(header, kSignature, sizeof(kSignature)) != 0) return 0;
    u64 offset = ztGetLE64(header + 12);
    u64 size = ztGetLE64(header + 20);
    // With both values at most 2^62, the sum below stays under 2^64 and cannot wrap round to a
    // small length.
    const u64 limit = u64(1) << 62;
    if (offset > limit || size > limit) return 0;
    return kStartHeaderSize + offset + size;
}

// The first volume stays open as the current one, while later ones are opened only to be measured.
// With a declared length of 250 and volumes of 100 bytes, the sums run 100, 200, 300 and the loop
// stops after the third.
void SevenZipMultiStream::scan() {
    ZtPtr<ZtStream> first = loadSplitSegment(0);
    if (!first) throw ZtException(ZT_E_SEGMENT_OPEN);
    current_ = first;
    currentSegment_ = 0;
    const u64 wanted = declaredLength();
    u64 sum = sizes_[0];
    for (u32 v = 1;; ++v) {
        if (wanted ? sum >= wanted : false) break;
        if (v >= kMaxVolumes) throw ZtException(ZT_E_SEGMENT_OPEN);
        if (!wanted) {
            // Without a start header the set is the run of volumes that are there.
            ZtSplitArchiveListener* keep = listener_.get();
            ZtPtr<ZtSplitArchiveListener> held(keep);
            // With no listener set, a missing volume comes back as null and ends the run instead
            // of raising a question. The listener is put back on the error path too.
            listener_.reset();
            ZtPtr<ZtStream> next;
            try {
                next = loadSplitSegment(v);
            } catch (...) {
                listener_ = held;
                throw;
            }
            listener_ = held;
            if (!next) break;
        } else if (!loadSplitSegment(v)) {
            throw ZtException(ZT_E_SEGMENT_OPEN);
        }
        sum += sizes_[v];
    }
    // The total is the sum of the volume sizes, which may exceed the length the header declares.
    total_ = sum;
    segmentCount_ = static_cast<u32>(sizes_.size());
    current_->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    position_ = 0;
}

bool SevenZipMultiStream::openSegment(u32 segment) {
    if (segment == ZT_SEGMENT_CURRENT) segment = currentSegment_;
    if (segment == ZT_SEGMENT_LAST) segment = segmentCount_ ? segmentCount_ - 1 : 0;
    if (segment >= sizes_.size()) return false;
    if (current_ && segment == currentSegment_) return true;
    // Opened before the current volume is replaced, so a failure leaves the stream on the volume
    // it had.
    ZtPtr<ZtStream> stream = loadSplitSegment(segment);
    if (!stream) return false;
    current_ = stream;
    currentSegment_ = segment;
    return true;
}

// Returns fewer bytes than asked at the end of the set, and 0 when the position is at or past it.
// With sizes 100, 100 and 50, position 150 falls in volume 1 at offset 50.
u32 SevenZipMultiStream::read(void* buffer, u32 length) {
    if (!buffer) throw ZtException(ZT_E_BAD_ARGUMENT);
    u8* out = static_cast<u8*>(buffer);
    u32 total = 0;
    while (total < length && position_ < total_) {
        // The volume that holds the position, and the offset in it.
        u32 v = 0;
        u64 start = 0;
        while (v < sizes_.size() && position_ >= start + sizes_[v]) start += sizes_[v++];
        if (v >= sizes_.size()) break;
        if (!openSegment(v)) throw ZtException(ZT_E_SEGMENT_OPEN);
        const u64 inVolume = position_ - start;
        // The volume's own position is compared each time round, because a seek or a change of
        // volume may have left it elsewhere.
        if (static_cast<u64>(current_->tell()) != inVolume)
            current_->seek(static_cast<i64>(inVolume), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        u64 left = sizes_[v] - inVolume;
        u32 asked = static_cast<u32>(std::min<u64>(length - total, left));
        u32 got = current_->read(out + total, asked);
        total += got;
        position_ += got;
        // A volume shorter than it was when the set was opened ends the data.
        if (got < asked) break;
    }
    return total;
}

// A target past the end is accepted, and reads there give 0 bytes. With a total of 250, an offset
// of -50 from the end gives 200.
i64 SevenZipMultiStream::seek(i64 offset, ZT_SEEK_DIR origin, u32) {
    i64 base = 0;
    switch (origin) {
        case ZT_SEEK_BEGIN: base = 0; break;
        case ZT_SEEK_CURRENT: base = static_cast<i64>(position_); break;
        case ZT_SEEK_END: base = static_cast<i64>(total_); break;
        default: throw ZtException(ZT_E_SEEK);
    }
    // The base is never negative, so only a positive offset can overflow, and that is tested
    // before the addition.
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset))
        throw ZtException(ZT_E_SEEK);
    position_ = static_cast<u64>(base + offset);
    return static_cast<i64>(position_);
}

u32 SevenZipMultiStream::getStat(ZtStat* stat) {
    u32 word = MultiStream::getStat(stat);
    // Set after the base call, so that the size of the whole set is the one that remains in the
    // record.
    if (stat) stat->setSize(total_);
    if (position_ >= total_) word |= ZT_CAP_AT_END;
    return word;
}

void SevenZipMultiStream::copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) {
    ztStreamCopyTo(this, target, count, bytesRead, bytesWritten);
}

// Copies the measured layout instead of scanning again. The copy starts at position 0, and its
// first read opens the volume it needs, trying the recorded names first.
ZtPtr<ZtStream> SevenZipMultiStream::clone() {
    ZtPtr<SevenZipMultiStream> copy(ztNew<SevenZipMultiStream>());
    copy->listener_ = listener_;
    copy->flags_ = flags_;
    copy->streamName_ = streamName_;
    copy->segmentPath_ = streamName_;
    copy->segmentNames_ = segmentNames_;
    copy->folder_ = folder_;
    copy->fileName_ = fileName_;
    copy->baseName_ = baseName_;
    copy->sizes_ = sizes_;
    copy->total_ = total_;
    copy->segmentCount_ = segmentCount_;
    return ZtPtr<ZtStream>(copy.get());
}
