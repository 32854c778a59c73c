/*
 * Each start sets one of reader_ and own_ and leaves the other as it was, so one object serves one
 * report; output() and close() go by which is set.
 */
#include "engine/extract_progress.h"

#include "api/zt_extract_archive.h"
#include "core/zt_string.h"
#include "engine/extract_archive_item_stream.h"

void ExtractProgress::start(ZtArchiveContext* context, ZtArchiveRootFolder* root,
                            ZtArchiveItem* item, ZtStream* source, ZtStream* target, u64 total,
                            ZtPtr<ZtStringObject> text) {
    auto* itemStream =
        ztGetInterface<ExtractArchiveItemStream>(source, ZT_CID_EXTRACT_ARCHIVE_ITEM_STREAM);
    if (itemStream && itemStream->getProgressStream()) {
        // own_ stays null on this path, so output() returns the plain target and the bytes are not
        // counted twice.
        reader_ = ZtPtr<ProgressStream>(itemStream->getProgressStream());
        reader_->shareText(std::move(text));
        return;
    }
    own_ = ProgressStream::create(context, root);
    own_->reset(target, item, ZT_PROGRESS_EXTRACT, total, nullptr);
    own_->shareText(std::move(text));
}

void ExtractProgress::startIfAsked(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* source,
                                   ZtStream* target, u32 extractFlags) {
    // Returning here leaves both pointers null, which makes a later close() do nothing.
    if (!context || !item || !(extractFlags & ZT_EXTRACT_PROGRESS)) return;
    ZtPtr<ZtStringObject> fullName = ZtStringObject::create();
    item->getFullName(*fullName, nullptr, true);
    // An item of 1000 bytes stored as 400 reports a total of 400 when raw, else 1000.
    const u64 total = (extractFlags & ZT_EXTRACT_RAW) ? item->getCompressSize() : item->getSize();
    start(context, item->getArchive(), item, source, target, total, std::move(fullName));
}

void ExtractProgress::close() {
    if (reader_) reader_->close();
    if (own_) own_->close();
}

void ExtractProgress::closeQuietly() noexcept {
    // An exception leaving this noexcept method would terminate the process.
    try {
        close();
    } catch (...) {
    }
}
