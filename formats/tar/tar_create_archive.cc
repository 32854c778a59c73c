/*
 * Writes a tar archive one entry at a time. insertItem places an entry in the tree and, where it
 * can, sends its header out; the caller then feeds the stream that addItemBeginEx hands back, and
 * addItemEnd settles the size, pads to a whole block and closes the entry. position_,
 * headerOffset_ and dataOffset_ carry the output offsets between these steps, so one entry is open
 * at a time. Data of unknown length on a sequential output is buffered before its header, and hard
 * links whose targets are not written yet wait for save. save writes those links and the closing
 * zero blocks, then hands the folder tree to a reader.
 */
#include "formats/tar/tar_create_archive.h"

#include <sys/stat.h>

#include <cstring>
#include <exception>
#include <limits>

#include "api/progress_reporter.h"
#include "api/zt_extract_archive.h"
#include "engine/archive_folder_item.h"
#include "engine/copy_link.h"
#include "formats/tar/tar_extract_archive.h"
#include "streams/filtered_stream.h"
#include "streams/progress_stream.h"
#include "streams/temp_buffer_stream.h"

namespace {

// A length limit that no source reaches: addItemEx copies until the source itself ends.
constexpr u64 kTarCreateAll = std::numeric_limits<u64>::max();
constexpr u32 kBlock = TarArchiveItem::kBlockSize;
// A deferred entry's data stays in memory up to this size, then spills to a temporary file.
constexpr u32 kBufferLimit = 0x100000;
constexpr u8 kZeros[kBlock] = {};

// Writes `count` zero bytes.
void writeZeros(ZtStream* out, u64 count) {
    while (count > 0) {
        // A step is at most one block, the length of kZeros: a count of 1024 takes two writes, a
        // padding of 212 takes one.
        const u32 step = count < kBlock ? static_cast<u32>(count) : kBlock;
        ztStreamWriteAll(out, kZeros, step);
        count -= step;
    }
}

TarArchiveItem* tarCreateEntry(ZtArchiveItem* item) {
    // Null both for a null item and for one that does not answer the tar entry's class id. The
    // downward cast must take the same base path as the pointer getInterface returned, hence the
    // stop at ZtArchiveItemUpdate.
    ZtObject* answer = item ? item->getInterface(ZT_CID_TAR_ARCHIVE_ITEM) : nullptr;
    return answer ? static_cast<TarArchiveItem*>(static_cast<ZtArchiveItemUpdate*>(answer))
                  : nullptr;
}

// Takes `item` out of the folder that holds it.
void removeFromTree(ZtArchiveItem* item) noexcept {
    // This runs while another error is being handled and the function is noexcept, so an exception
    // from the tree is dropped here instead of ending the process.
    try {
        ArchiveFolder* parent = item ? ztArchiveFolderOf(item->getParentFolder()) : nullptr;
        if (!parent) return;
        if (ArchiveFolderItem* folder = ztArchiveFolderItemOf(item)) {
            parent->removeFolder(folder);
        } else {
            parent->removeItem(item);
        }
    } catch (...) {
    }
}

}  // namespace

// The data stream of an entry whose header is already on a sequential output: it passes exactly
// the entry's size and counts what it takes beyond, so that the archive stays whole whatever the
// source does.
class TarCreateArchive::EntryWindow final : public FilteredStream {
public:
    // `size` is the size already written in the entry's header, which a sequential output can no
    // longer change.
    EntryWindow(ZtStream* inner, u64 size)
        : FilteredStream(inner, Travel::kForwardOnly), size_(size) {}

    u32 read(void*, u32) override { throw ZtException(ZT_E_NOT_READABLE); }
    u32 write(const void* data, u32 length) override {
        if (length == 0) return 0;
        if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
        // written_ never passes size_, so the subtraction cannot wrap. With a size of 10, 8 bytes
        // written and a write of 5, room is 2: 2 bytes go out and 3 are added to beyond_.
        const u64 room = size_ - written_;
        const u32 pass = room < length ? static_cast<u32>(room) : length;
        if (pass > 0) ztStreamWriteAll(inner(), data, pass);
        written_ += pass;
        beyond_ += length - pass;
        // The full length is reported even when part of it was dropped, so the source's copy runs
        // on without an error and addItemEnd learns from beyond_ that the file grew.
        return length;
    }
    i64 tell() override { return static_cast<i64>(written_ + beyond_); }
    // Only the question for the current position is answered; the answer includes dropped bytes,
    // so it matches what the caller has written.
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32) override {
        if (offset == 0 && direction == ZT_SEEK_CURRENT) return tell();
        throw ZtException(ZT_E_SEEK);
    }
    ZtPtr<ZtStream> clone() override { return nullptr; }

    u64 written() const noexcept { return written_; }
    u64 beyond() const noexcept { return beyond_; }

private:
    u64 size_;
    u64 written_ = 0;
    u64 beyond_ = 0;
};

ZtPtr<TarCreateArchive> TarCreateArchive::create(u32 form) {
    return ZtPtr<TarCreateArchive>(ztNew<TarCreateArchive>(form));
}

// Any form other than ustar and GNU becomes pax, the old version 7 form included, so form_ holds
// one of three values from here on.
TarCreateArchive::TarCreateArchive(u32 form)
    : form_(form == ZT_ARCHIVE_TAR_USTAR || form == ZT_ARCHIVE_TAR_GNU ? form
                                                                       : ZT_ARCHIVE_TAR_PAX) {}

// Defaulted here because EntryWindow is a complete type only in this file, and releasing window_
// needs the complete type.
TarCreateArchive::~TarCreateArchive() = default;

ZtObject* TarCreateArchive::getInterface(u32 id) {
    if (id == ZT_CID_TAR_CREATE_ARCHIVE) return static_cast<ZtCreateArchive*>(this);
    return CreateArchive::getInterface(id);
}

// Every step that writes gets its stream here, so after abort each of them fails with the state
// error instead of adding to a deleted archive.
ZtStream* TarCreateArchive::requireOutput() const {
    if (abandoned_) throw ZtException(ZT_E_WRITER_STATE);
    ZtStream* out = output();
    if (!out) throw ZtException(ZT_E_STREAM_CLOSED);
    return out;
}

// The entry's outcome is decided before this is called, so whatever the reporter throws is
// dropped. A result of 0 reports success.
void TarCreateArchive::endProgress(ZtArchiveContext* context, ZtArchiveItem* item,
                                   u32 result) noexcept {
    try {
        if (ProgressReporter* reporter = ztProgressReporterOf(context)) {
            reporter->notifyProgressEnd(asRoot(), item, ZT_PROGRESS_ADD_ITEM, nullptr, result);
        }
    } catch (...) {
    }
}

// headerOffset_ must already hold the place where the header starts. With a header at 1024 that
// takes one block, the data starts at 1536; long names or pax records in front make the header
// longer, which is why the returned count is used and not 512.
void TarCreateArchive::writeEntryHeader(TarArchiveItem* entry) {
    const u32 written = entry->writeHeader(requireOutput(), form_, serial_);
    position_ = headerOffset_ + written;
    dataOffset_ = position_;
    entry->setStreamPosition(dataOffset_, 0, 0);
}

// Takes its description from `stat`, or from `copyOf` when there is no stat; one of them must be
// given. On return current_ tells the callers what happened: it is set for an entry of the archive
// and stays null for a folder that has none. An entry still open must be ended before the call.
ZtArchiveItem* TarCreateArchive::insertItem(TarArchiveItem* copyOf, ZtStat* stat,
                                            ZtArchiveFolder* folder, ZtItemOptions* options,
                                            u32 addFlags) {
    if (!copyOf && !stat) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!options) options = getItemOptions();
    if (!options) throw ZtException(ZT_E_NO_OBJECT);
    ArchiveFolder* target = folder ? ztArchiveFolderOf(folder) : nullptr;
    if (!target) target = root();

    bool isFolder = false;
    bool implicit = false;
    if (stat) {
        isFolder = stat->isFolder();
        // An exact comparison: a stat that carries anything beyond name and attributes, such as a
        // date, no longer counts as an implied folder.
        implicit = stat->getUsageMask() == (ZtStat::USE_NAME | ZtStat::USE_ATTRIBUTES);
    } else {
        isFolder = (copyOf->getFlags() & ZT_ITEM_FOLDER) != 0;
        implicit = (copyOf->getFlags() & ZT_ITEM_VIRTUAL) != 0;
    }
    if (isFolder && (implicit || !(options->getOptionFlags() & ZT_IOPT_REAL_FOLDERS))) {
        // A folder without an entry of its own: its files carry its path.
        ZtString path;
        if (stat) {
            path = stat->getName();
        } else if (folder) {
            path = copyOf->getName();
        } else {
            copyOf->getFullName(path, nullptr, true);
        }
        ZtString leaf;
        ArchiveFolder* parent = target->parsePath(leaf, path.c_str(), true, nullptr, false);
        if (!parent) throw ZtException(ZT_E_NO_OBJECT);
        if (leaf.isEmpty()) return target->findItem(path.c_str(), ZT_QUERY_FOLDERS);
        // A folder already in the tree is answered as it is, so naming the same path twice gives
        // one folder.
        if (ZtArchiveItem* existing = parent->findItemType(leaf.c_str(), ZT_QUERY_FOLDERS)) {
            return existing;
        }
        ZtPtr<ArchiveFolderItem> entry = ArchiveFolderItem::create(leaf.c_str(), ZT_ALL);
        ArchiveFolderItem* placed = parent->insertFolder(entry.get(), 0);
        if (!placed) throw ZtException(ZT_E_SINGLE_ITEM);
        return placed;
    }

    ZtPtr<TarArchiveItem> entry =
        copyOf ? TarArchiveItem::create(*copyOf) : TarArchiveItem::create();
    if (copyOf && !stat && !folder) {
        // A copy placed by nobody keeps its path; one given a folder goes there by its own name.
        ZtString path;
        copyOf->getFullName(path, nullptr, true);
        entry->setName(path.c_str());
    }
    entry->setFlags(addFlags & 0x7, ZT_ITEM_STATE_MASK);
    if (stat) entry->setStat(*stat, 0);
    // Checked before the tree or the output is touched, so a refused entry leaves no trace. A size
    // of exactly 8 GiB is refused, one byte less passes.
    if (form_ == ZT_ARCHIVE_TAR_USTAR && entry->getSize() >= TarArchiveItem::kUstarSizeLimit) {
        throw ZtException(ZT_E_TAR_TOO_LARGE);
    }
    ZtArchiveItem* placed = target->addItem(entry.get(), getFolderInsertFlags());
    if (!placed) throw ZtException(ZT_E_SINGLE_ITEM);
    // Both offsets start at the header's place: writeEntryHeader counts from headerOffset_, and
    // entryFailed cuts the output back to it.
    headerOffset_ = position_;
    dataOffset_ = position_;
    // A hard link names an entry that readers must have met before it: one whose target is not
    // written yet waits for the end of the archive (it has no data of its own). A copied one
    // names what the entry it stands for was written as, found by that entry, never by name.
    linkWaits_ = false;
    if (entry->isLink() == ZT_LINK_HARD) {
        if (!copyLinked_) {
            linkWaits_ =
                !root()->findItem(entry->getLinkName().c_str(), ZT_QUERY_FILES | ZT_QUERY_NO_LINKS);
        } else if (TarArchiveItem* written = writtenFor(copyLinked_.get())) {
            linkTo(entry.get(), written);
        } else {
            linkWaits_ = true;
        }
    }
    // A sequential output cannot return to correct a header, so the size must be certain first. A
    // size of 0 may mean that it is not known, and line-end translation can change the length;
    // both wait until addItemEnd. On a seekable output the header goes out now and is corrected
    // later if needed.
    deferred_ = !linkWaits_ && sequential() &&
                (entry->getSize() == 0 || getTranslateMode(options) != ZT_EOL_NONE);
    if (!deferred_ && !linkWaits_) {
        try {
            writeEntryHeader(entry.get());
        } catch (...) {
            // current_ is not set yet, so entryFailed would not know this entry; it is taken out
            // of the tree here.
            removeFromTree(placed);
            throw;
        }
    }
    current_ = entry;
    currentPlaced_ = placed;
    return placed;
}

// Ends the open entry after an error in one of two ways: the entry alone is withdrawn and the
// writer can go on, or the archive is aborted. Nothing may escape, since callers rethrow their own
// error afterwards.
void TarCreateArchive::entryFailed(ZtArchiveContext* context, u32 code, bool fatal) noexcept {
    endProgress(context, currentPlaced_.get(), code);
    progress_.reset();
    window_.reset();
    buffer_.reset();
    // A sequential output holds the header of an entry with data: it cannot be taken back, and
    // any bytes put after it would stand for data the entry never had.
    const bool headerOut = current_ && !deferred_ && !linkWaits_ && current_->getSize() > 0 &&
                           !(current_->getFlags() & ZT_ITEM_FOLDER);
    if (fatal || (sequential() && headerOut)) {
        try {
            abort(context);
        } catch (...) {
        }
        return;
    }
    try {
        ZtStream* out = output();
        // Only a seekable output can be cut back. With a header at 2048 and 300 bytes of data
        // after one block, the output shrinks from 2860 to 2048, and the next header goes there.
        if (out && !sequential() && current_) {
            out->setSize(headerOffset_);
            out->seek(static_cast<i64>(headerOffset_), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
            position_ = headerOffset_;
        }
    } catch (...) {
    }
    removeFromTree(currentPlaced_.get());
    current_.reset();
    currentPlaced_.reset();
    deferred_ = false;
    linkWaits_ = false;
    headerOffset_ = dataOffset_ = 0;
}

// Opens an entry and sets dataStream to the head of a chain of streams that depends on the output
// and the entry. For a folder dataStream is left as it was. The caller finishes with addItemEnd.
ZtArchiveItem* TarCreateArchive::addItemBeginEx(ZtArchiveContext* context, ZtStat& stat,
                                                ZtArchiveFolder* folder,
                                                ZtPtr<ZtStream>& dataStream, ZtItemOptions* options,
                                                u32 addFlags) {
    ZtStream* out = requireOutput();
    if (!options) options = getItemOptions();
    // An entry that the caller left open is committed first, because the next header's offset
    // depends on where its padded data ends.
    if (current_) addItemEnd(context, true);
    ZtArchiveItem* placed = insertItem(nullptr, &stat, folder, options, addFlags);
    try {
        ProgressReporter* reporter = ztProgressReporterOf(context);
        if (reporter &&
            reporter->notifyProgressBegin(asRoot(), placed, ZT_PROGRESS_ADD_ITEM, nullptr,
                                          stat.getSize()) == ZT_ANSWER_CANCEL) {
            throw ZtException(ZT_E_CANCEL);
        }
        if (!current_) {
            // A folder with no entry of its own is done at once.
            endProgress(context, placed, 0);
            return placed;
        }
        if (current_->getFlags() & ZT_ITEM_FOLDER) return placed;
        progress_ = ProgressStream::create(context, asRoot());
        if (linkWaits_) {
            // A hard link has no data: whatever comes is counted and dropped.
            progress_->reset(nullptr, placed, ZT_PROGRESS_STORE, 0, nullptr);
            dataStream = progress_.get();
        } else if (deferred_) {
            const wchar_t* temp =
                getArchiveOptions() ? getArchiveOptions()->getTempPath() : nullptr;
            buffer_ = TempBufferStream::create(temp ? temp : L"", kBufferLimit);
            // Translation sits in front of the buffer, so the buffer's length is the translated
            // one: 100 bytes in which 5 line feeds become CR LF give an entry of 105.
            ZtPtr<ZtStream> translated = getTranslateStream(context, buffer_.get(), options);
            progress_->reset(translated.get(), placed, ZT_PROGRESS_STORE, 0, nullptr);
            dataStream = progress_.get();
        } else if (sequential()) {
            // The chain is window, progress, output: progress counts only bytes that fit the
            // announced size. No translation is needed here, since an entry with translation would
            // have been deferred.
            progress_->reset(out, placed, ZT_PROGRESS_STORE, current_->getSize(), nullptr);
            window_ = ZtPtr<EntryWindow>(ztNew<EntryWindow>(progress_.get(), current_->getSize()));
            dataStream = window_.get();
        } else {
            // Translated data may differ in length from the size in the header already written;
            // addItemEnd measures the output and rewrites the header.
            ZtPtr<ZtStream> translated = getTranslateStream(context, out, options);
            progress_->reset(translated.get(), placed, ZT_PROGRESS_STORE, current_->getSize(),
                             nullptr);
            dataStream = progress_.get();
        }
    } catch (const ZtException& e) {
        // The error's code decides whether later entries can still be added; an exception of any
        // other type, below, always ends the archive.
        entryFailed(context, e.code, ztIsStoppingError(e.code));
        throw;
    } catch (...) {
        entryFailed(context, ZT_RESULT_FOREIGN_EXCEPTION, true);
        throw;
    }
    return placed;
}

// Closes the open entry: with `commit` it becomes part of the archive, without it entryFailed
// withdraws it. With no entry open, as after a folder that has no entry of its own, only leftover
// streams and offsets are cleared, so callers need not test first.
void TarCreateArchive::addItemEnd(ZtArchiveContext* context, bool commit) {
    sizeChanged_ = false;
    // Without a window the whole size went out (a copy of an existing entry).
    u64 taken = current_ ? current_->getSize() : 0;
    u64 beyond = 0;
    // The counts are read before the window is released, and the window goes before the progress
    // stream it writes to.
    if (window_) {
        taken = window_->written();
        beyond = window_->beyond();
        window_.reset();
    }
    if (progress_) {
        progress_->close();
        progress_.reset();
    }
    if (!current_) {
        headerOffset_ = dataOffset_ = 0;
        return;
    }
    ZtStream* out = requireOutput();
    ZtPtr<TarArchiveItem> entry = current_;
    ZtPtr<ZtArchiveItem> placed = currentPlaced_;
    if (!commit) {
        entryFailed(context, ZT_EXTRACT_ANSWER_STOP, false);
        return;
    }
    if (linkWaits_) {
        // The copy source and target are stored with the link because copyExistingItem clears the
        // members on return, long before save needs them. serial_ does not advance here; save
        // counts the link when its header is written.
        waitingLinks_.push_back(WaitingLink{entry, copySource_, copyLinked_, copyLinkedTarget_});
        linkWaits_ = false;
        endProgress(context, placed.get(), 0);
        current_.reset();
        currentPlaced_.reset();
        headerOffset_ = dataOffset_ = 0;
        return;
    }
    try {
        if (deferred_) {
            // After the last write the buffer stands at its end, so its position is the entry's
            // size. A folder has no buffer and gets 0. Only now can the header go out, followed by
            // the buffered bytes.
            const u64 size = buffer_ ? static_cast<u64>(buffer_->tell()) : 0;
            entry->setSize(size);
            writeEntryHeader(entry.get());
            if (buffer_) {
                buffer_->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
                u64 read = 0;
                u64 written = 0;
                buffer_->copyTo(out, size, &read, &written);
                if (read != size) throw ZtException(ZT_E_TAR_SHORT_DATA);
                buffer_.reset();
            }
            deferred_ = false;
            position_ = dataOffset_ + size;
        } else if (sequential()) {
            const u64 size = entry->getSize();
            if (!(entry->getFlags() & ZT_ITEM_FOLDER)) {
                // A file that shrank while it was read falls short of the size its header gave:
                // the archive is given up (entryFailed), never made whole with data the file did
                // not hold. One that grew was cut there: reported, the archive stays whole.
                if (taken < size) throw ZtException(ZT_E_TAR_SHORT_DATA);
                sizeChanged_ = beyond != 0;
            }
            position_ = dataOffset_ + size;
        } else {
            // The output's own position gives the length really written: with data starting at 512
            // and the output at 812 the entry has 300 bytes, whatever its stat announced.
            position_ = static_cast<u64>(out->tell());
            const u64 actual = position_ - dataOffset_;
            if (actual != entry->getSize()) {
                entry->setSize(actual);
                // The header is rewritten in place only when it keeps its length; one that grows
                // (a pax size record, a size ustar cannot hold) would overwrite the data.
                ZtPtr<ProgressStream> measure = ProgressStream::create(nullptr, nullptr);
                measure->reset(nullptr, nullptr, ZT_PROGRESS_STORE, 0, nullptr);
                // A trial run into a stream without a target, which only counts. serial_ has not
                // advanced since the first header, so pax header names come out the same and the
                // two lengths can be compared.
                entry->writeHeader(measure.get(), form_, serial_);
                if (measure->getDone() != dataOffset_ - headerOffset_) {
                    throw ZtException(ZT_E_TAR_TOO_LARGE);
                }
                out->seek(static_cast<i64>(headerOffset_), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
                entry->writeHeader(out, form_, serial_);
                // Back to the end of the data; otherwise the padding and the next entry would
                // overwrite this one's data.
                out->seek(static_cast<i64>(position_), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
            }
        }
        // Data ends on a block boundary before the next header. At position 1324 the remainder is
        // 300, so 212 zeros bring it to 1536; a position already on a boundary gets none.
        if (position_ % kBlock) {
            const u64 pad = kBlock - position_ % kBlock;
            writeZeros(out, pad);
            position_ += pad;
        }
    } catch (const ZtException& e) {
        entryFailed(context, e.code, ztIsStoppingError(e.code));
        throw;
    }
    // Counted only once the entry is complete, so the number of a withdrawn entry goes to the next
    // one.
    ++serial_;
    // A file that grew is reported with the error code although its entry, cut to the announced
    // size, stays in the archive.
    endProgress(context, placed.get(), sizeChanged_ ? u32(ZT_E_TAR_SHORT_DATA) : 0u);
    current_.reset();
    currentPlaced_.reset();
    headerOffset_ = dataOffset_ = 0;
}

ZtArchiveItem* TarCreateArchive::addItemEx(ZtArchiveContext* context, ZtStat& stat,
                                           ZtArchiveFolder* folder, const wchar_t*, ZtStream* data,
                                           ZtItemOptions* options, u32 addFlags) {
    ZtPtr<ZtStream> stream;
    ZtArchiveItem* placed = addItemBeginEx(context, stat, folder, stream, options, addFlags);
    // Holds the item through the failure path, where entryFailed takes it out of the tree.
    ZtPtr<ZtArchiveItem> keep(placed);
    if (placed && data && stream) {
        std::exception_ptr failure;
        try {
            u64 read = 0;
            u64 written = 0;
            data->copyTo(stream.get(), kTarCreateAll, &read, &written);
            // Closed inside the try block, so an error raised while the stream finishes counts as
            // a failure of the entry.
            stream->close();
        } catch (...) {
            failure = std::current_exception();
        }
        // The stream is closed and released before entryFailed cuts the output back, so that
        // nothing it writes while closing lands after the cut.
        if (failure) {
            try {
                stream->close();
            } catch (...) {
            }
            stream.reset();
            if (current_) {
                try {
                    // Thrown again only to sort it: a ZtException passes on its code, anything
                    // else is fatal. The caller then gets the original exception.
                    std::rethrow_exception(failure);
                } catch (const ZtException& e) {
                    entryFailed(context, e.code, ztIsStoppingError(e.code));
                } catch (...) {
                    entryFailed(context, ZT_RESULT_FOREIGN_EXCEPTION, true);
                }
            }
            std::rethrow_exception(failure);
        }
    }
    stream.reset();
    addItemEnd(context, true);
    // Only an entry that went through the window can set this. The entry is already complete and
    // stays; the exception tells the caller that the file was longer than its announced size.
    if (sizeChanged_) {
        sizeChanged_ = false;
        throw ZtException(ZT_E_TAR_SHORT_DATA);
    }
    return placed;
}

ZtArchiveItem* TarCreateArchive::addFolder(ZtArchiveContext* context, ZtStat& stat,
                                           ZtArchiveFolder* folder, ZtItemOptions* options) {
    // Changes the caller's own stat, so the entry is placed as a folder whatever the stat
    // described before.
    if (!stat.isFolder()) stat.setFolder(true);
    ZtPtr<ZtStream> stream;
    ZtArchiveItem* placed = addItemBegin(context, stat, folder, stream, options);
    ZtPtr<ZtArchiveItem> keep(placed);
    addItemEnd(context, true);
    return placed;
}

// Copies an entry from another archive by one of two ways. A tar entry from a tar source is cloned
// with all its fields and its data goes over untranslated; anything else is described anew in a
// stat and added like a file, with its extracted data as the source.
ZtArchiveItem* TarCreateArchive::copyExistingItem(ZtArchiveContext* context,
                                                  ZtExtractArchive* source, ZtArchiveItem* item,
                                                  ZtArchiveFolder* folder, ZtStat* stat,
                                                  ZtItemOptions* options) {
    requireOutput();
    if (!source || !item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!options) options = getItemOptions();
    if (current_) addItemEnd(context, true);
    // A link's target is known before its header goes out; a link has no data of its own.
    CopyLink link;
    link.read(context, source, item);
    ZtPtr<ZtStream> data;
    if (link.kind() == ZT_LINK_NONE) data = source->extractStream(context, item, 4);
    // The three members speak for this call alone; insertItem and addItemEnd read them. Left set,
    // they would make the next ordinary hard link point to this copy's target, so they are cleared
    // on every way out, exceptions included.
    struct LinkedScope {
        TarCreateArchive& writer;
        ~LinkedScope() {
            writer.copySource_.reset();
            writer.copyLinked_.reset();
            writer.copyLinkedTarget_ = ZtString();
        }
    } linkedScope{*this};
    if (link.kind() == ZT_LINK_HARD && link.linked()) {
        copySource_ = source;
        copyLinked_ = link.linked();
        copyLinkedTarget_ = link.linkedTarget();
    }
    // An entry of its own, which a later copied hard link may stand for.
    const bool own = link.kind() != ZT_LINK_HARD;
    TarArchiveItem* copyOf = tarCreateEntry(item);
    if ((source->getArchiveType() & 0xFF) == ZT_ARCHIVE_TAR_V7 && copyOf) {
        ZtArchiveItem* placed = insertItem(copyOf, stat, folder, options, ZT_ADD_APPEND);
        ZtPtr<ZtArchiveItem> keep(placed);
        try {
            ProgressReporter* reporter = ztProgressReporterOf(context);
            if (reporter &&
                reporter->notifyProgressBegin(asRoot(), placed, ZT_PROGRESS_ADD_ITEM, nullptr,
                                              placed->getSize()) == ZT_ANSWER_CANCEL) {
                throw ZtException(ZT_E_CANCEL);
            }
            if (data && current_) {
                ZtPtr<ZtStream> target = requireOutput();
                // The header of a deferred entry is not out yet, so its data goes to the buffer
                // and addItemEnd writes both in order.
                if (deferred_) {
                    const wchar_t* temp =
                        getArchiveOptions() ? getArchiveOptions()->getTempPath() : nullptr;
                    buffer_ = TempBufferStream::create(temp ? temp : L"", kBufferLimit);
                    target = buffer_;
                }
                ZtPtr<ProgressStream> progress = ProgressStream::create(context, asRoot());
                progress->reset(target.get(), placed, ZT_PROGRESS_COPY_STORED,
                                current_->getCompressSize(), nullptr);
                u64 read = 0;
                u64 written = 0;
                data->copyTo(progress.get(), current_->getSize(), &read, &written);
                progress->close();
                // No window counts on this path. Without the test, addItemEnd would take the full
                // size as written on a sequential output, and on a seekable one would quietly
                // shrink the entry to what arrived.
                if (read != current_->getSize()) throw ZtException(ZT_E_TAR_SHORT_DATA);
            }
        } catch (const ZtException& e) {
            entryFailed(context, e.code, ztIsStoppingError(e.code));
            throw;
        } catch (...) {
            entryFailed(context, ZT_RESULT_FOREIGN_EXCEPTION, true);
            throw;
        }
        addItemEnd(context, true);
        if (own) noteCopy(item, tarCreateEntry(placed));
        return placed;
    }
    ZtStat made;
    copyStatus(item, folder, stat, made);
    link.describe(made);
    ZtArchiveItem* placed =
        addItemEx(context, made, folder, nullptr, data.get(), options, ZT_ADD_APPEND);
    if (own) noteCopy(item, tarCreateEntry(placed));
    return placed;
}

void TarCreateArchive::noteCopy(ZtArchiveItem* source, TarArchiveItem* written) {
    if (!source || !written || (written->getFlags() & ZT_ITEM_FOLDER)) return;
    // The key is a bare address; the reference stored beside it keeps the source item alive, so
    // the address cannot come to mean another item while the map holds it.
    copied_[source] = CopiedEntry{ZtPtr<ZtArchiveItem>(source), ZtPtr<TarArchiveItem>(written)};
}

TarArchiveItem* TarCreateArchive::writtenFor(ZtArchiveItem* source) const {
    auto found = copied_.find(source);
    return found != copied_.end() ? found->second.written.get() : nullptr;
}

// Uses the path under which the target now stands in this archive, which may differ from its path
// in the source.
void TarCreateArchive::linkTo(TarArchiveItem* link, TarArchiveItem* written) {
    ZtString path;
    written->getFullName(path, nullptr, true);
    link->setLinkName(path.c_str());
}

void TarCreateArchive::abort(ZtArchiveContext*) {
    // Set first, so that the writer refuses further work even if deleting the archive throws.
    abandoned_ = true;
    progress_.reset();
    window_.reset();
    buffer_.reset();
    current_.reset();
    currentPlaced_.reset();
    deleteArchive();
}

// Turns a waiting hard link into the entry it stood for, because that entry was not copied. The
// header carries the link's own name and the target's content: a symbolic link or a file with
// data.
void TarCreateArchive::writeLinkedData(ZtArchiveContext* context, WaitingLink& link) {
    ZtStream* out = requireOutput();
    TarArchiveItem* entry = link.entry.get();
    if (!link.linkedTarget.isEmpty()) {
        // The symbolic link the hard link stands for: its own type and target, no data.
        const u32 attributes = entry->getAttributes();
        // Keeps the permission bits and replaces the file type: attributes 0x81A40020 (a regular
        // file, 0644) become 0xA1A40020. Without any permission bits 0777 is used.
        u32 mode = (attributes >> 16) & 07777u;
        if (mode == 0) mode = 0777u;
        entry->setAttributes(((S_IFLNK | mode) << 16) | (attributes & 0xFFFFu));
        entry->setLinkName(link.linkedTarget.c_str());
        entry->setSize(0);
        writeEntryHeader(entry);
        return;
    }
    const u64 size = link.linked->getSize();
    // insertItem tested only the link's own size, so the size of the data it now takes over is
    // tested here.
    if (form_ == ZT_ARCHIVE_TAR_USTAR && size >= TarArchiveItem::kUstarSizeLimit)
        throw ZtException(ZT_E_TAR_TOO_LARGE);
    ZtPtr<ZtStream> data = link.source->extractStream(context, link.linked.get(), 4);
    if (!data) throw ZtException(ZT_E_LINK_NOT_FOUND);
    // The link name is cleared and the size set before the header is written, so that the header
    // announces data and no longer a link.
    entry->setLinkName(nullptr);
    entry->setSize(size);
    writeEntryHeader(entry);
    u64 read = 0;
    u64 written = 0;
    data->copyTo(out, size, &read, &written);
    if (read != size) throw ZtException(ZT_E_TAR_SHORT_DATA);
    // The read past the size ends the data and runs the checks extraction makes at its end.
    u8 more = 0;
    if (data->read(&more, 1) != 0) throw ZtException(ZT_E_DATA_CHECK);
    position_ = dataOffset_ + size;
    if (position_ % kBlock) {
        const u64 pad = kBlock - position_ % kBlock;
        writeZeros(out, pad);
        position_ += pad;
    }
}

// Finishes the archive. Returns null when no stream for reading it back can be made, although the
// archive itself is then fully written.
ZtPtr<ZtExtractArchive> TarCreateArchive::save(ZtArchiveContext* context) {
    ZtStream* out = requireOutput();
    ZtArchiveOptions* options = getArchiveOptions();
    if (options && (options->getFlags() & ZT_AOPT_REFUSE_EMPTY) &&
        itemCount(ZT_QUERY_FOLDERS | ZT_QUERY_FILES, false) == 0) {
        abort(context);
        throw ZtException(ZT_E_WRITER_SAVE);
    }
    if (current_) addItemEnd(context, true);
    // The hard links whose targets came after them, now that every target is written.
    // A copied one whose entry never came is written as that entry, the first in its place; the
    // later ones link to it.
    for (WaitingLink& link : waitingLinks_) {
        // addItemEnd cleared the offsets when the link was queued; writeEntryHeader counts from
        // this one.
        headerOffset_ = position_;
        TarArchiveItem* written = link.linked ? writtenFor(link.linked.get()) : nullptr;
        if (link.linked && !written) {
            try {
                writeLinkedData(context, link);
            } catch (...) {
                // Its header may be out already: the archive cannot be finished.
                try {
                    abort(context);
                } catch (...) {
                }
                throw;
            }
            // Recorded as the written copy, so later waiting links to the same source entry find
            // it through writtenFor and become plain links.
            noteCopy(link.linked.get(), link.entry.get());
        } else {
            if (written) linkTo(link.entry.get(), written);
            // A link's header must announce no data, since none follows and a reader would take
            // the next header for it. A link added by name keeps the target name it came with.
            link.entry->setSize(0);
            writeEntryHeader(link.entry.get());
        }
        ++serial_;
    }
    waitingLinks_.clear();
    headerOffset_ = dataOffset_ = 0;
    if (sequential()) setArchiveFlags(getArchiveFlags() | ZT_WRITER_NO_REOPEN);
    writeZeros(out, 2 * kBlock);
    position_ += 2 * kBlock;
    ZtPtr<ZtStream> stream = makeExtractStream(context, nullptr);
    if (!stream) return nullptr;
    if (ZtPtr<ZtIterator> it =
            itemIterator(ZT_QUERY_FOLDERS | ZT_QUERY_FILES, true, ZT_SORT_NONE, 0)) {
        while (ZtArchiveItem* item = it->next()) {
            if (auto* update =
                    ztGetInterface<ZtArchiveItemUpdate>(item, ZT_IID_ARCHIVE_ITEM_UPDATE)) {
                // The tree passes to the reader, so its items lose the states they had as
                // additions.
                update->setFlags(ZT_ITEM_UNCHANGED, ZT_ITEM_STATE_MASK);
            }
        }
    }
    ZtPtr<TarExtractArchive> reader = TarExtractArchive::create();
    reader->initialize(getSession(), getArchiveOptions(), getItemOptions(), stream.get(), root());
    return ZtPtr<ZtExtractArchive>(reader.get());
}
