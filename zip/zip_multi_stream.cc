#include "zip/zip_multi_stream.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>

#include "core/zt_exception.h"
#include "core/zt_ids.h"
#include "fs/file_name.h"
#include "fs/file_stream.h"
#include "fs/file_system.h"
#include "zip/check_format.h"
#include "zip/zip_central_dir_end.h"

namespace {

ZipMultiStream* zipSet(ZtStream* stream) noexcept {
    return ztGetInterface<ZipMultiStream>(stream, ZT_CID_ZIP_MULTI_STREAM);
}

constexpr u8 kSpanMarker[4] = {'P', 'K', '0', '0'};
constexpr u8 kSplitMarker[4] = {'P', 'K', 0x07, 0x08};
// Where the span marker may stand at the start of segment 0.
constexpr u32 kMarkerWindow = 64;
// deleteFiles' answer when a file could not be removed.
constexpr u32 kNotRemoved = 5;
// Clears the execute permissions (0o111) in the Unix half of an attribute word.
constexpr u32 kNoExecuteMask = 0xFFB6FFFFu;

FileSystem* fileSystem() {
    if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
    return g_pFileSystem;
}

ZtString concat(const ZtString& a, const ZtString& b, const wchar_t* c = nullptr) {
    ZtString out = a;
    out.append(b.c_str());
    if (c) out.append(c);
    return out;
}

bool endsWithIgnoreCase(const ZtString& text, const wchar_t* suffix) {
    const u32 length = text.getLength();
    const u32 n = ZtString::length(suffix);
    return length >= n && ZtString::compareIgnoreCase(text.c_str() + length - n, suffix) == 0;
}

void appendSlash(ZtString& folder) {
    if (!folder.endsWith(L'/')) folder.append(L'/');
}

// What a path the listener gave names: 0 nothing, 1 a folder, 2 something else.
int entryKind(FileSystem* fs, const ZtString& path) {
    if (path.isEmpty()) return 0;
    u32 attributes = 0;
    if (!fs->getFileAttributes(attributes, path.c_str())) return 0;
    return fs->isFolder(path.c_str()) ? 1 : 2;
}

// Whether the set's own file is named in upper case ("S.ZIP", "S.Z01", "S.EXE"), as DOS tools and
// FAT volumes write names: its other segments are then looked for in that case too.
bool upperCaseSet(const ZtString& fileName) {
    const u32 length = fileName.getLength();
    if (length < 4) return false;
    const wchar_t* extension = fileName.c_str() + length - 4;
    if (ZtString::compareIgnoreCase(extension, L".zip") != 0 &&
        ZtString::compareIgnoreCase(extension, L".exe") != 0 &&
        !(extension[0] == L'.' && (extension[1] == L'z' || extension[1] == L'Z') &&
          std::iswdigit(extension[2]) && std::iswdigit(extension[3])))
        return false;
    for (u32 i = 1; i < 4; ++i)
        if (std::iswlower(extension[i])) return false;
    return true;
}

// `extension` in upper case (".Z01", ".ZIP").
ZtString upperExtension(const ZtString& extension) {
    ZtString out;
    for (u32 i = 0; i < extension.getLength(); ++i)
        out.append(static_cast<wchar_t>(std::towupper(extension.c_str()[i])));
    return out;
}

// The folder part of `path`, with its trailing "/".
ZtString parentOf(const ZtString& path) {
    const wchar_t* text = path.c_str();
    const wchar_t* name = ztFileNameFindName(text, path.getLength());
    return ZtString(text, static_cast<u32>(name - text));
}

}  // namespace

// ---- Making -------------------------------------------------------------------------------------

ZtPtr<ZipMultiStream> ZipMultiStream::create(ZtArchiveContext* context, const wchar_t* path,
                                             const ZtStat* stat, u64 segmentSize, u16 flags,
                                             ZtArchiveRootFolder* root, ZtArchiveOptions* options) {
    if (!context || !path) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZipMultiStream> stream(ztNew<ZipMultiStream>());
    stream->construct(context, path, stat, segmentSize, flags, root, options);
    return stream;
}

ZtPtr<ZtStream> ZipMultiStream::make(ZtArchiveContext* context, const wchar_t* path,
                                     const ZtStat* stat, u64 segmentSize, u16 flags,
                                     ZtArchiveRootFolder* root, ZtArchiveOptions* options) {
    return create(context, path, stat, segmentSize, flags, root, options);
}

ZipMultiStream::~ZipMultiStream() {
    // A segment still open closes quietly with the base; the archive status is close()'s work.
    root_ = nullptr;
}

void ZipMultiStream::construct(ZtArchiveContext* context, const wchar_t* path, const ZtStat* stat,
                               u64 segmentSize, u16 flags, ZtArchiveRootFolder* root,
                               ZtArchiveOptions* options) {
    listener_ = context->getSplitListener();
    ZtString full;
    fileSystem()->getFullPath(full, path);
    streamName_ = full;
    segmentPath_ = full;
    folder_ = parentOf(full);
    fileName_ = ZtString(full.c_str() + folder_.getLength());
    baseName_ = fileName_;
    for (const wchar_t* extension : {L".zip", L".exe", L".z01"}) {
        if (endsWithIgnoreCase(fileName_, extension)) {
            baseName_.truncate(fileName_.getLength() - 4);
            break;
        }
    }
    flags_ = flags;
    if (stat) {
        stat_ = *stat;
        flags_ |= FLAG_STAT;
    }
    segmentSize_ = segmentSize;
    root_ = root;
    context_ = context;
    options_ = options;
}

ZtObject* ZipMultiStream::getInterface(u32 id) {
    if (id == ZT_CID_ZIP_MULTI_STREAM) return static_cast<ZtMultiStream*>(this);
    return MultiStream::getInterface(id);
}

void ZipMultiStream::setContext(ZtArchiveContext* context) {
    context_ = context;
    if (context && !listener_) listener_ = context->getSplitListener();
}

ZtSplitArchiveListener* ZipMultiStream::listener() const {
    if (!listener_) throw ZtException(ZT_E_NO_OBJECT);
    return listener_.get();
}

u32 ZipMultiStream::askSegment(u32 segment, u32 kind, ZtString& folder) {
    const u32 answer = listener()->onNeedSegment(segment, kind, fileName_.c_str(), folder);
    if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    return answer;
}

ZtString ZipMultiStream::volumeLabel(u32 number) {
    wchar_t text[32];
    std::swprintf(text, 32, L"PKBACK# %03u", number);
    return ZtString(text);
}

ZtString ZipMultiStream::splitExtension(u32 number) {
    wchar_t text[32];
    std::swprintf(text, 32, L".z%02u", number);
    return ZtString(text);
}

// ---- What the readers ask -----------------------------------------------------------------------

bool ZipMultiStream::loadEndRecords(ZtStream* stream, ZipCentralDirEnd& end) {
    if (ZipMultiStream* set = zipSet(stream)) return set->loadCentralDirEnd(end);
    return end.read(stream, true);
}

void ZipMultiStream::noteSfx(ZtStream* stream, bool hasSfx) noexcept {
    if (ZipMultiStream* set = zipSet(stream)) set->setFirstMayBeSfx(hasSfx);
}

void ZipMultiStream::takeListener(ZtStream* stream, ZtArchiveContext* context) {
    ZipMultiStream* set = zipSet(stream);
    if (!set || !context) return;
    if (ZtPtr<ZtSplitArchiveListener> listener = context->getSplitListener())
        set->setListener(listener.get());
}

void ZipMultiStream::readPastCount(ZtStream* stream) noexcept {
    if (ZipMultiStream* set = zipSet(stream)) set->setFlags(FLAG_READ_PAST_COUNT, 0);
}

// ---- Segments -----------------------------------------------------------------------------------

bool ZipMultiStream::openSegment(u32 segment) {
    if (segment == ZT_SEGMENT_CURRENT) segment = currentSegment_;
    if (current_ && currentSegment_ == segment) return true;
    const bool writing = (flags_ & FLAG_WRITING) != 0;
    const bool spanned = (flags_ & FLAG_SPANNED) != 0;
    // A finished segment of a set being written has its final name and is not written again.
    if (writing && current_ && (segment < currentSegment_ || segment == ZT_SEGMENT_LAST))
        return false;
    ZtPtr<ZtStream> stream;
    if (writing) {
        stream = spanned ? createSpanSegment(segment) : createSplitSegment(segment);
    } else {
        stream = spanned ? loadSpanSegment(segment) : loadSplitSegment(segment);
    }
    if (!stream) return false;
    current_ = stream;
    currentSegment_ = segment;
    if (segment != ZT_SEGMENT_LAST && segmentCount_ < segment + 1) segmentCount_ = segment + 1;
    return true;
}

void ZipMultiStream::closeSegment(bool quiet) {
    if (!current_) return;
    ZtPtr<ZtStream> segment = std::move(current_);
    if (!quiet) {
        segment->close();
        return;
    }
    try {
        segment->close();
    } catch (...) {
    }
}

bool ZipMultiStream::reserveRoom(ZtStream* stream) noexcept {
    // Writing the room for real finds a full volume now; a sparse extension would not.
    try {
        static const u8 zeros[4096] = {};
        for (u32 done = 0; done < kSegmentReserve; done += sizeof(zeros)) {
            if (stream->write(zeros, sizeof(zeros)) != sizeof(zeros)) return false;
        }
        stream->flush();
        return stream->setSize(0);
    } catch (...) {
        return false;
    }
}

bool ZipMultiStream::createdHere(const ZtString& path) const {
    return std::find(created_.begin(), created_.end(), path) != created_.end();
}

void ZipMultiStream::forgetCreated(const ZtString& path) {
    created_.erase(std::remove(created_.begin(), created_.end(), path), created_.end());
}

bool ZipMultiStream::clearPath(const ZtString& path, bool agreed) {
    FileSystem* fs = fileSystem();
    u32 attributes = 0;
    if (!fs->getFileAttributes(attributes, path.c_str())) return true;
    // On a spanned set the same name recurs on every volume: a file found there is never known
    // to be ours.
    const bool ours = !(flags_ & FLAG_SPANNED) && createdHere(path);
    if (!agreed && !ours &&
        listener()->onConfirmRemove(ZtSplitArchiveListener::REMOVE_FILE, path.c_str()) != 0) {
        return false;
    }
    fs->deleteFile(path.c_str());
    forgetCreated(path);
    return !fs->getFileAttributes(attributes, path.c_str());
}

void ZipMultiStream::applyStatus(const wchar_t* path) { fileSystem()->setFileStat(path, stat_, 0); }

void ZipMultiStream::moveSegment(const ZtString& from, const ZtString& target) {
    FileSystem* fs = fileSystem();
    if (!fs->moveFile(from.c_str(), target.c_str())) {
        // The listener put the segment on another file system: copy it over, then remove it.
        ZtPtr<FileStream> source = FileStream::create(from.c_str(), ZT_ACCESS_READ, 1,
                                                      ZT_OPEN_EXISTING, nullptr, nullptr, 0);
        ZtPtr<FileStream> copy = FileStream::create(target.c_str(), ZT_ACCESS_READ_WRITE, 0,
                                                    ZT_CREATE_NEW, nullptr, nullptr, 0);
        created_.push_back(target);
        u64 read = 0;
        u64 written = 0;
        source->copyTo(copy.get(), ~u64(0), &read, &written);
        if (read != written) throw ZtFileException(ZT_E_SHORT_WRITE, target.c_str(), 0);
        copy->close();
        source->close();
        fs->syncToDisk(target.c_str());
        fs->deleteFile(from.c_str());
        forgetCreated(from);
        return;
    }
    forgetCreated(from);
    created_.push_back(target);
}

ZtPtr<ZtStream> ZipMultiStream::createSplitSegment(u32 index) {
    if (index == ZT_SEGMENT_LAST) return nullptr;
    const bool sfx = (flags_ & FLAG_SFX) != 0;
    // Behind a self-extractor the first bytes are the program's, never a marker.
    if (index == 1 && current_ && !sfx) adjustSpanSignature();
    const bool finished = index > 0 && current_;
    closeSegment(false);
    // The finished segment is on the disk before it takes its final name.
    if (finished) fileSystem()->syncToDisk(segmentPath_.c_str());
    if (sfx && index == 1) {
        if (flags_ & FLAG_STAT) applyStatus(segmentPath_.c_str());
        setSegmentName(0, segmentPath_.c_str());
    } else if (index > 0) {
        const ZtString finished = concat(folder_, baseName_, splitExtension(index).c_str());
        // A file of that name that another set or program left is replaced only with the
        // listener's consent.
        if (!clearPath(finished, false))
            throw ZtFileException(ZT_E_FILE_EXISTS, finished.c_str(), 0);
        moveSegment(segmentPath_, finished);
        if (flags_ & FLAG_STAT) {
            if (sfx && (stat_.getUsageMask() & ZtStat::USE_ATTRIBUTES))
                stat_.setAttributes(stat_.getAttributes() & kNoExecuteMask);
            applyStatus(finished.c_str());
        }
        setSegmentName(index - 1, finished.c_str());
        segmentPath_ = finished;
    }

    ZtString folder = folder_;
    for (;;) {
        ZtString name = folder;
        if (sfx) {
            name.append(baseName_.c_str());
            name.append(index == 0 ? L".exe" : L".zip");
        } else {
            name.append(fileName_.c_str());
        }
        segmentPath_ = name;
        u32 error = 0;
        ZtPtr<FileStream> stream =
            FileStream::create(name.c_str(), ZT_ACCESS_READ_WRITE, 0,
                               ZT_CREATE_NEW | ZT_CREATE_FOLDERS, &error, nullptr, 0);
        if (stream) {
            created_.push_back(name);
            if (reserveRoom(stream.get())) {
                setSegmentName(index, name.c_str());
                return stream;
            }
            try {
                stream->close();
            } catch (...) {
            }
            stream.reset();
            fileSystem()->deleteFile(name.c_str());
            forgetCreated(name);
        }
        if (askSegment(index, ZtSplitArchiveListener::MODE_READ, folder) != 0) return nullptr;
        appendSlash(folder);
    }
}

ZtPtr<ZtStream> ZipMultiStream::createSpanSegment(u32 index) {
    if (index == ZT_SEGMENT_LAST) return nullptr;
    FileSystem* fs = fileSystem();
    if (fs->getDriveType(folder_.c_str()) != ZT_DRIVE_REMOVABLE)
        throw ZtException(ZT_E_BAD_ARGUMENT);
    if (index == 1 && current_ && !(flags_ & FLAG_SFX)) adjustSpanSignature();
    if (current_) {
        // The first volume is labelled only once the set needs a second one.
        if (index == 1) fs->setVolumeLabel(folder_.c_str(), volumeLabel(1).c_str());
        closeSegment(false);
        if (flags_ & FLAG_STAT) applyStatus(segmentPath_.c_str());
    }

    ZtString folder = folder_;
    ZtDate previous;
    bool retry = false;
    CheckFormat check(context_.get(), listener_.get(), root_,
                      options_ ? static_cast<u32>(options_->getFormatOption()) : 0);
    for (;;) {
        u32 result = CheckFormat::ACCEPTED;
        if (!retry && index > 0) {
            // The previous volume, if it is still in the drive, holds a file of this name.
            try {
                ZtStat status;
                if (fs->getFileStat(status, segmentPath_.c_str(), nullptr) &&
                    (status.getUsageMask() & ZtStat::USE_MODIFY_DATE)) {
                    previous = status.getModifyDate();
                }
            } catch (...) {
                previous = ZtDate();
            }
        } else {
            result = check.doCheck(segmentPath_.c_str(), answerForAll_, previous);
        }
        if (result == CheckFormat::ACCEPTED &&
            (!(index == 0 || retry) || clearPath(segmentPath_, check.overwriteAgreed()))) {
            u32 error = 0;
            ZtPtr<FileStream> stream =
                FileStream::create(segmentPath_.c_str(), ZT_ACCESS_READ_WRITE, 0,
                                   ZT_CREATE_NEW | ZT_CREATE_FOLDERS, &error, nullptr, 0);
            if (stream) {
                created_.push_back(segmentPath_);
                if (index > 0) fs->setVolumeLabel(folder_.c_str(), volumeLabel(index + 1).c_str());
                return stream;
            }
        }
        // Writing a spanned set, any answer but "go on" ends it.
        if (askSegment(index, ZtSplitArchiveListener::MODE_WRITE, folder) != 0)
            throw ZtException(ZT_E_CANCEL);
        appendSlash(folder);
        folder_ = folder;
        segmentPath_ = concat(folder_, fileName_);
        retry = true;
    }
}

ZtPtr<ZtStream> ZipMultiStream::loadSplitSegment(u32 index) {
    const bool countKnown = !(flags_ & FLAG_READ_PAST_COUNT);
    if (countKnown && index != ZT_SEGMENT_LAST && index >= segmentCount_) return nullptr;
    ZtString z;
    ZtString s;
    if (index != ZT_SEGMENT_LAST) {
        z = splitExtension(index + 1);
        wchar_t text[32];
        std::swprintf(text, 32, L".%03u", index + 1);
        s = ZtString(text);
    }
    const bool upper = upperCaseSet(fileName_);
    const u32 asked = (countKnown && index + 1 == segmentCount_) ? ZT_SEGMENT_LAST : index;
    ZtString folder = folder_;
    FileSystem* fs = fileSystem();
    for (;;) {
        ZtPtr<ZtStream> stream;
        if (index != ZT_SEGMENT_LAST) {
            const wchar_t* recorded = getSegmentName(index);
            if (recorded && *recorded) stream = openFile(recorded, nullptr, nullptr);
        }
        if (!stream) {
            const wchar_t* b = baseName_.c_str();
            const wchar_t* n = fileName_.c_str();
            const wchar_t* f = folder.c_str();
            // The base name with `extension`, and in the set's own case where that is upper.
            auto base = [&](const wchar_t* extension) {
                ZtPtr<ZtStream> found = openFile(f, b, extension);
                if (!found && upper) found = openFile(f, b, upperExtension(extension).c_str());
                return found;
            };
            if (asked == ZT_SEGMENT_LAST) {
                if (!(stream = base(L".zip")) && !(stream = openFile(f, n, L".zip")))
                    stream = openFile(f, n, nullptr);
            } else {
                if (!(stream = base(z.c_str()))) stream = openFile(f, n, z.c_str());
                if (!stream && index >= 99 && !(stream = openFile(f, b, s.c_str())))
                    stream = openFile(f, n, s.c_str());
                if (!stream && firstMayBeSfx_ && index == 0 && !(stream = base(L".exe")))
                    stream = openFile(f, n, L".exe");
                if (!stream && !countKnown) {
                    // The last segment carries the archive's own name.
                    if (!(stream = base(L".zip")) && !(stream = openFile(f, n, L".zip")) &&
                        !(stream = openFile(f, n, nullptr)) && !(stream = base(L".exe")))
                        stream = openFile(f, n, L".exe");
                    if (stream) {
                        segmentCount_ = index + 1;
                        flags_ &= ~FLAG_READ_PAST_COUNT;
                    }
                }
            }
        }
        if (stream) {
            setSegmentName(index, segmentPath_.c_str());
            if (!folder.isEmpty()) folder_ = folder;
            return stream;
        }
        for (;;) {
            if (askSegment(asked, ZtSplitArchiveListener::MODE_READ, folder) != 0) {
                flags_ &= ~FLAG_READ_PAST_COUNT;
                return nullptr;
            }
            const int kind = entryKind(fs, folder);
            if (kind == 0) continue;
            if (kind == 2) folder = parentOf(folder);
            appendSlash(folder);
            break;
        }
    }
}

ZtPtr<ZtStream> ZipMultiStream::loadSpanSegment(u32 index) {
    const ZtString expected = volumeLabel(index + 1);
    const u32 asked =
        (!(flags_ & FLAG_READ_PAST_COUNT) && index + 1 == segmentCount_) ? ZT_SEGMENT_LAST : index;
    ZtString folder = folder_;
    FileSystem* fs = fileSystem();
    for (;;) {
        // A one-segment set needs no label; otherwise a label that cannot be read counts as a
        // different volume, and the listener is asked.
        bool right = index <= segmentCount_ && segmentCount_ < 2;
        if (!right) {
            ZtString label;
            try {
                fs->getVolumeLabel(label, folder_.c_str());
                right = ZtString::compareIgnoreCase(label.c_str(), expected.c_str()) == 0;
            } catch (const ZtException&) {
                right = false;
            }
        }
        if (right) {
            ZtPtr<ZtStream> stream = openFile(folder_.c_str(), fileName_.c_str(), nullptr);
            if (stream) return stream;
        }
        if (askSegment(asked, ZtSplitArchiveListener::MODE_READ, folder) != 0) return nullptr;
        appendSlash(folder);
        folder_ = folder;
        segmentPath_ = concat(folder_, fileName_);
    }
}

// ---- The end record -----------------------------------------------------------------------------

bool ZipMultiStream::loadCentralDirEnd(ZipCentralDirEnd& end) {
    closeSegment(true);
    // The file as it was opened: usually the last segment, or a one-file archive.
    if (ZtPtr<ZtStream> first = openFile(streamName_.c_str(), nullptr, nullptr)) {
        current_ = first;
        u64 offset = 0;
        u32 tail = 0;
        if (ZipCentralDirEnd::find(first.get(), &offset, &tail)) {
            first->seek(static_cast<i64>(offset), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
            end.load(first.get(), tail);
            loadCentral(end.getSegment());
            return true;
        }
        closeSegment(true);
    }
    // Another file, e.g. x.zip when x.z01 was opened: through the naming rules, with the
    // current segment counting as the last.
    currentSegment_ = 0;
    for (;;) {
        bool found = false;
        try {
            found = end.read(this, true);
        } catch (const ZtException& e) {
            // No segment could be opened: the listener gave up.
            if (e.code != ZT_E_SEGMENT_OPEN) throw;
            return false;
        }
        if (found) {
            loadCentral(end.getSegment());
            return true;
        }
        closeSegment(true);
        if (!loadSegment(ZT_SEGMENT_LAST)) return false;
    }
}

void ZipMultiStream::loadCentral(u32 index) {
    // A segment number the count cannot hold is no end record of a set.
    if (index >= ZT_SEGMENT_CURRENT) throw ZtException(ZT_E_ZIP_END_RECORD);
    currentSegment_ = index;
    segmentCount_ = index + 1;
    // The file found is the last segment; segment 0 (when it is another one) goes by the rules.
    setSegmentName(index, segmentPath_.c_str());
    if (index != 0) setSegmentName(0, L"");
    flags_ &= ~FLAG_SPANNED;
    FileSystem* fs = g_pFileSystem;
    if (!folder_.isEmpty() && index != 0 && fs &&
        fs->getDriveType(folder_.c_str()) == ZT_DRIVE_REMOVABLE) {
        // A volume whose label cannot be read is taken for a split set's folder.
        try {
            ZtString label;
            fs->getVolumeLabel(label, folder_.c_str());
            if (ZtString::compare(label.c_str(), volumeLabel(index + 1).c_str()) == 0)
                flags_ |= FLAG_SPANNED;
        } catch (const ZtException&) {
        }
    }
}

bool ZipMultiStream::loadSegment(u32 index) {
    FileSystem* fs = fileSystem();
    for (;;) {
        ZtString folder = folder_;
        if (askSegment(index, (flags_ & FLAG_WRITING) ? 1 : 0, folder) != 0) return false;
        const int kind = entryKind(fs, folder);
        if (kind == 0) continue;
        folder_ = kind == 1 ? folder : parentOf(folder);
        appendSlash(folder_);
        segmentPath_ = concat(folder_, fileName_);
        return true;
    }
}

bool ZipMultiStream::adjustSpanSignature() {
    ZtStream* segment = segmentStream();
    segment->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    u8 head[kMarkerWindow];
    if (ztStreamReadFully(segment, head, kMarkerWindow) != kMarkerWindow) return false;
    for (u32 i = 0; i + 4 <= kMarkerWindow; ++i) {
        if (std::memcmp(head + i, kSpanMarker, 4) == 0) {
            segment->seek(i, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
            ztStreamWriteAll(segment, kSplitMarker, 4);
            return true;
        }
    }
    return false;
}

// ---- Closing, copying, removing -----------------------------------------------------------------

void ZipMultiStream::close() {
    if (!current_) return;
    closeSegment(false);
    if ((flags_ & FLAG_WRITING) && (flags_ & FLAG_STAT)) {
        if ((flags_ & FLAG_SFX) && currentSegment_ != 0 &&
            (stat_.getUsageMask() & ZtStat::USE_ATTRIBUTES)) {
            stat_.setAttributes(stat_.getAttributes() & kNoExecuteMask);
        }
        applyStatus(segmentPath_.c_str());
    }
    if ((flags_ & FLAG_WRITING) && !(flags_ & FLAG_SPANNED)) {
        // The last segment is on the disk, and so are the folders that hold the set, with the
        // names its segments took.
        fileSystem()->syncToDisk(segmentPath_.c_str());
        syncFolders();
    }
}

void ZipMultiStream::syncFolders() noexcept {
    std::vector<ZtString> folders;
    for (const ZtString& path : created_) {
        ZtString folder = parentOf(path);
        if (folder.getLength() > 1 && folder.endsWith(L'/'))
            folder.truncate(folder.getLength() - 1);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    // Quiet: the set is whole by now, and a folder that cannot be synced does not undo that.
    for (const ZtString& folder : folders) {
        try {
            fileSystem()->syncToDisk(folder.c_str());
        } catch (...) {
        }
    }
}

ZtPtr<ZtStream> ZipMultiStream::clone() {
    if (segmentCount_ != 1 || (flags_ & FLAG_WRITING) || !context_) return nullptr;
    if (!openSegment(currentSegment_)) return nullptr;
    if (!segmentStream()->clone()) return nullptr;
    ZtPtr<ZipMultiStream> copy =
        create(context_.get(), segmentPath_.c_str(), (flags_ & FLAG_STAT) ? &stat_ : nullptr,
               segmentSize_, flags_, root_, options_.get());
    copy->currentSegment_ = currentSegment_;
    copy->segmentCount_ = segmentCount_;
    copy->firstMayBeSfx_ = firstMayBeSfx_;
    // The copy opens the very file this stream reads, whatever else lies beside it.
    copy->setSegmentName(currentSegment_, copy->segmentPath_.c_str());
    return copy;
}

u32 ZipMultiStream::deleteFiles() {
    closeSegment(true);
    FileSystem* fs = fileSystem();
    u32 result = 0;
    // Only what this write created: finished segments under their final names, the current one,
    // never a file that was there before.
    for (const ZtString& path : created_) {
        u32 attributes = 0;
        if (!fs->getFileAttributes(attributes, path.c_str())) continue;
        if (!fs->deleteFile(path.c_str())) result = kNotRemoved;
    }
    created_.clear();
    segmentCount_ = 1;
    clearSegmentNames();
    return result;
}
