/*
 * Runs archives that hold one entry. With a seekable source the base class walks the entry already
 * loaded, and itemSource seeks to its data; with a sequential one, extractArchive must read the
 * header, place the entry, walk it and drain the source in that order, as nothing can be read
 * twice. LoadReport brackets a directory load with progress calls, and its open_ flag keeps the
 * End from being sent twice.
 */
#include "engine/single_item_extract_archive.h"

#include <limits>

#include "api/progress_reporter.h"
#include "api/zt_delay_archive.h"

SingleItemExtractArchive::SingleItemExtractArchive() noexcept { flags_ |= ZT_ARCHIVE_SINGLE_ITEM; }

u32 SingleItemExtractArchive::extractArchive(ZtArchiveContext* context, ItemCallback callback,
                                             void* user, u32 extractFlags) {
    if (!(flags_ & ZT_ARCHIVE_SEQUENTIAL))
        return ExtractArchive::extractArchive(context, callback, user, extractFlags);
    // Tested before the header is read, since bytes taken from a sequential source cannot be put
    // back.
    if (!callback) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtStream> source = archiveStreamFor(context);
    if (!source) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<BaseArchiveItem> item = readSequentialItem(context, source.get());
    if (!item) throw ZtException(unrecognisedCode());
    placeItem(item.get());
    u32 count = ExtractArchive::extractArchive(context, callback, user, extractFlags);
    source->copyTo(nullptr, std::numeric_limits<u64>::max(), nullptr, nullptr);
    return count;
}

ZtArchiveItem* SingleItemExtractArchive::placeItem(ZtArchiveItemUpdate* item) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The old entry goes first, so a failed add leaves no entry of an earlier load behind.
    root().removeAll();
    // As is: a name that ends with '/' does not make the one file of the archive a folder.
    ZtArchiveItem* placed = root().addItem(item, ZT_ADD_AS_IS);
    if (!placed) throw ZtException(ZT_E_NO_OBJECT);
    return placed;
}

ZtPtr<ZtStream> SingleItemExtractArchive::itemSource(ZtArchiveContext* context,
                                                     ZtArchiveItem* item) {
    ZtPtr<ZtStream> source = archiveStreamFor(context);
    if (!source) throw ZtException(ZT_E_NO_OBJECT);
    // A sequential source already stands at the item's data after readSequentialItem, so it is
    // handed out as it is.
    if (item && !(flags_ & ZT_ARCHIVE_SEQUENTIAL)) {
        const u64 offset = item->getStreamOffset(0);
        // seek takes a signed offset: 0x8000000000000000 would turn negative in the cast below.
        if (offset > static_cast<u64>(std::numeric_limits<i64>::max()))
            throw ZtException(ZT_E_SEEK);
        source->seek(static_cast<i64>(offset), ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    }
    return source;
}

ZtPtr<ZtStream> SingleItemExtractArchive::wholeSource(ZtArchiveContext* context, u32 extractFlags) {
    if (extractFlags != ZT_EXTRACT_RAW) throw ZtException(ZT_E_BAD_ARGUMENT);
    return archiveStreamFor(context);
}

// ---- LoadReport ---------------------------------------------------------------------------------

SingleItemExtractArchive::LoadReport::LoadReport(ZtArchiveContext* context,
                                                 ZtArchiveRootFolder* root)
    : context_(context), root_(root) {
    ProgressReporter* reporter = ztProgressReporterOf(context_);
    if (!reporter) return;
    open_ = true;
    if (reporter->notifyProgressBegin(root_, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr, 1) ==
        ZT_ANSWER_CANCEL) {
        // A constructor that throws gets no destructor call, so the End must be sent here.
        fail(ZT_E_CANCEL);
        throw ZtException(ZT_E_CANCEL);
    }
}

// Does nothing after finish or fail, as both clear open_; otherwise an exception is leaving the
// load and the End is still owed.
SingleItemExtractArchive::LoadReport::~LoadReport() { fail(ZT_RESULT_FOREIGN_EXCEPTION); }

void SingleItemExtractArchive::LoadReport::finish(u32 result) {
    ProgressReporter* reporter = ztProgressReporterOf(context_);
    if (!open_ || !reporter) return;
    if (reporter->notifyProgress(root_, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr, 1, 1) ==
        ZT_ANSWER_CANCEL) {
        fail(ZT_E_CANCEL);
        throw ZtException(ZT_E_CANCEL);
    }
    // Cleared before the call, so that if the End notification throws, the destructor does not
    // send a second one.
    open_ = false;
    reporter->notifyProgressEnd(root_, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr, result);
}

void SingleItemExtractArchive::LoadReport::fail(u32 code) noexcept {
    if (!open_) return;
    open_ = false;
    try {
        if (ProgressReporter* reporter = ztProgressReporterOf(context_))
            reporter->notifyProgressEnd(root_, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr, code);
    } catch (...) {
        // The failure that ended the load is the one the caller must see.
    }
}
