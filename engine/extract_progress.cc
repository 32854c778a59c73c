#include "engine/extract_progress.h"

#include "api/zt_extract_archive.h"
#include "core/zt_string.h"
#include "engine/extract_archive_item_stream.h"

void ExtractProgress::start(ZtArchiveContext* context, ZtArchiveRootFolder* root,
                            ZtArchiveItem* item, ZtStream* source, ZtStream* target, u64 total,
                            const wchar_t* text) {
    auto* itemStream =
        ztGetInterface<ExtractArchiveItemStream>(source, ZT_CID_EXTRACT_ARCHIVE_ITEM_STREAM);
    if (itemStream && itemStream->getProgressStream()) {
        reader_ = ZtPtr<ProgressStream>(itemStream->getProgressStream());
        reader_->setText(text);
        return;
    }
    own_ = ProgressStream::create(context, root);
    own_->reset(target, item, ZT_PROGRESS_EXTRACT, total, text);
}

void ExtractProgress::startIfAsked(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* source,
                                   ZtStream* target, u32 extractFlags) {
    if (!context || !item || !(extractFlags & ZT_EXTRACT_PROGRESS)) return;
    ZtString fullName;
    item->getFullName(fullName, nullptr, true);
    const u64 total = (extractFlags & ZT_EXTRACT_RAW) ? item->getCompressSize() : item->getSize();
    start(context, item->getArchive(), item, source, target, total, fullName.c_str());
}

void ExtractProgress::close() {
    if (reader_) reader_->close();
    if (own_) own_->close();
}

void ExtractProgress::closeQuietly() noexcept {
    try {
        close();
    } catch (...) {
    }
}
