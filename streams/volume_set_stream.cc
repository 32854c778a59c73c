/*
 * Gives one stream over an archive that is split into numbered files, opening a volume only when a
 * read, skip or clone reaches it. construct works out names and folder without opening anything;
 * openSegment then makes a volume current and gets it from loadSplitSegment, which tries the
 * recorded name, the name built from the number and last the listener. The folder and name that
 * worked are kept, so what one volume teaches helps with the next. A subclass has to call
 * construct before the stream is used.
 */
#include "streams/volume_set_stream.h"

#include "fs/file_name.h"
#include "fs/file_system.h"

namespace {

FileSystem* fileSystem() {
    if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
    return g_pFileSystem;
}

}  // namespace

void VolumeSetStream::construct(ZtSplitArchiveListener* listener, const wchar_t* path,
                                u64 segmentSize, u16 flags) {
    if (!path) throw ZtException(ZT_E_BAD_ARGUMENT);
    segmentSize_ = segmentSize;
    flags_ = flags;
    listener_ = listener;
    path_ = path;
    ZtString full;
    fileSystem()->getFullPath(full, path);
    streamName_ = full;
    // Both pointers point into the text of `full`, so it must stay unchanged to the end of the
    // method. For "/a/x.arj" the folder becomes "/a/" and the file name "x.arj".
    const wchar_t* text = full.c_str();
    const wchar_t* name = ztFileNameFindName(text, full.getLength());
    folder_ = ZtString(text, static_cast<u32>(name - text));
    fileName_ = name;
    baseName_ = fileName_;
    const u32 length = fileName_.getLength();
    for (const wchar_t* const* ext = archiveExtensions(); ext && *ext; ++ext) {
        const u32 n = ZtString::length(*ext);
        // With "x.arj" and ".arj" the lengths are 5 and 4, so the comparison starts at index 1 and
        // the base name is "x". A file named just ".arj" fails length > n and keeps its whole
        // name.
        if (length > n && ZtString::compareIgnoreCase(name + length - n, *ext) == 0) {
            baseName_ = ZtString(name, length - n);
            break;
        }
    }
}

bool VolumeSetStream::openSegment(u32 segment) {
    if (segment == ZT_SEGMENT_CURRENT) segment = currentSegment_;
    // A volume that is already current is not reopened, so its read position survives.
    if (current_ && segment == currentSegment_) return true;
    if ((flags_ & FLAG_WRITING) || segment == ZT_SEGMENT_LAST) return false;
    ZtPtr<ZtStream> stream = loadSplitSegment(segment);
    if (!stream) return false;
    current_ = stream;
    currentSegment_ = segment;
    if (segmentCount_ < segment + 1) segmentCount_ = segment + 1;
    return true;
}

u32 VolumeSetStream::read(void* buffer, u32 length) {
    // Only the run-on part of a read can meet a volume that is not there; the current one is
    // open already.
    struct Quiet {
        bool& flag;
        bool old;
        // Restores the old value on every way out, also when the read throws.
        ~Quiet() { flag = old; }
    } quiet{quiet_, quiet_};
    quiet_ = (flags_ & FLAG_QUIET_VOLUMES) != 0 && current_.get() != nullptr;
    return MultiStream::read(buffer, length);
}

bool VolumeSetStream::skip(u64 count) {
    if (!openSegment(currentSegment_)) return false;
    for (;;) {
        ZtStream* segment = segmentStream();
        const i64 at = segment->tell();
        const i64 end = segment->seek(0, ZT_SEEK_END, ZT_SEGMENT_CURRENT);
        const u64 left = end > at ? static_cast<u64>(end - at) : 0;
        if (count <= left || !(flags_ & FLAG_READ_PAST_COUNT)) {
            // Seeking to the end has moved the position, so the target is counted from the saved
            // `at`. From 90 in a volume of 100 bytes, a count of 25 uses up 10 and lands at 15 in
            // the next volume.
            segment->seek(at + static_cast<i64>(count), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
            return true;
        }
        count -= left;
        if (!openSegment(currentSegment_ + 1)) return false;
        segmentStream()->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    }
}

ZtPtr<ZtStream> VolumeSetStream::loadSplitSegment(u32 index) {
    ZtString extension;
    if (index > 0) extension = volumeExtension(index);
    // Works on a copy, so folder_ changes only once a volume has been found.
    ZtString folder = folder_;
    for (;;) {
        ZtPtr<ZtStream> stream;
        const wchar_t* recorded = getSegmentName(index);
        if (recorded && *recorded) stream = openFile(recorded, nullptr, nullptr);
        if (!stream) {
            stream = index == 0 ? openFile(folder.c_str(), fileName_.c_str(), nullptr)
                                : openFile(folder.c_str(), baseName_.c_str(), extension.c_str());
        }
        if (stream) {
            setSegmentName(index, segmentPath_.c_str());
            if (!folder.isEmpty()) folder_ = folder;
            return stream;
        }
        if (!listener_ || quiet_) return nullptr;
        const u32 answer = listener_->onNeedSegment(index, ZtSplitArchiveListener::MODE_READ,
                                                    fileName_.c_str(), folder);
        if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
        // Only an answer of 0 goes round the loop again, with the folder as it stands after the
        // call.
        if (answer != 0) return nullptr;
        if (!folder.isEmpty() && !folder.endsWith(L'/')) folder.append(L'/');
    }
}

ZtPtr<ZtStream> VolumeSetStream::clone() {
    if (segmentCount_ != 1 || (flags_ & FLAG_WRITING)) return nullptr;
    // The clone made here is dropped; it only tests whether the underlying stream can be cloned at
    // all.
    if (!openSegment(currentSegment_) || !segmentStream()->clone()) return nullptr;
    ZtPtr<VolumeSetStream> copy = newSibling();
    copy->construct(listener_.get(), path_.c_str(), segmentSize_, flags_);
    copy->currentSegment_ = currentSegment_;
    copy->segmentCount_ = segmentCount_;
    // The copy reads the very file this stream reads.
    copy->setSegmentName(currentSegment_, getSegmentName(currentSegment_));
    return copy;
}
