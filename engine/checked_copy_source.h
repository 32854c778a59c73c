// CheckedCopySource: the reader a writer copies existing items from (CreateArchive's
// addExistingItem hands every writer its source through one). It is the source reader in every
// respect but one: an item's decoded data (extract flag 0x4 without ZT_EXTRACT_RAW, what writers
// ask a reader for when they write an item from its content) comes as a CheckedItemStream
// (engine/checked_item_stream.h), read through the reader's extractVerify, so that a copy carries
// exactly what extraction writes, checked as extraction checks it, or fails with the item's code.
// The stored bytes (ZT_EXTRACT_RAW, or a ZIP entry's compressed bytes) come as the reader gives
// them: a writer that copies them as they stand checks them itself or keeps its own format's.
//
// Every other call, and every interface but the reader's own, goes to the source reader: writers
// ask it for their own format's faces (a ZIP or OpenPGP reader's) as before.
#pragma once

#include "api/zt_extract_archive.h"

class CheckedCopySource final : public ZtObjectImpl<ZtExtractArchive> {
public:
    // `source` itself when it is null or one already; a new one over it otherwise.
    static ZtPtr<ZtExtractArchive> wrap(ZtExtractArchive* source);

    explicit CheckedCopySource(ZtExtractArchive* source) noexcept : source_(source) {}

    // 20 and 6 this face; any other id the source's answer.
    ZtObject* getInterface(u32 id) override;

    ZtPtr<ZtIterator> itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                   u32 excludeMask) override {
        return source_->itemIterator(kindMask, recurse, sort, excludeMask);
    }
    u32 itemCount(u32 kindMask, bool recurse) override {
        return source_->itemCount(kindMask, recurse);
    }
    ZtArchiveItem* getItem(u32 index, u32 kindMask) override {
        return source_->getItem(index, kindMask);
    }
    ZtArchiveItem* findItem(const wchar_t* path, u32 flags) override {
        return source_->findItem(path, flags);
    }
    u32 getArchiveFlags() override { return source_->getArchiveFlags(); }
    void setArchiveFlags(u32 flags) override { source_->setArchiveFlags(flags); }
    ZtArchiveOptions* getArchiveOptions() override { return source_->getArchiveOptions(); }
    ZT_ARCHIVE_TYPE getArchiveType() override { return source_->getArchiveType(); }
    const wchar_t* getComment() override { return source_->getComment(); }
    u64 getCompressSize() override { return source_->getCompressSize(); }
    ZtItemOptions* getItemOptions() override { return source_->getItemOptions(); }
    u32 getSegmentCount() override { return source_->getSegmentCount(); }
    ZtSession* getSession() override { return source_->getSession(); }
    u64 getSize() override { return source_->getSize(); }
    u32 getStat(ZtStat* stat) override { return source_->getStat(stat); }

    // The decoded data checked (see above); anything else as the source hands it out.
    ZtPtr<ZtStream> extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                  u32 extractFlags) override;
    u64 extractToStream(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* target,
                        u32 extractFlags) override {
        return source_->extractToStream(context, item, target, extractFlags);
    }
    u64 extractVerify(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* source,
                      ZtStream* target) override {
        return source_->extractVerify(context, item, source, target);
    }
    u32 extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                       u32 extractFlags) override {
        return source_->extractArchive(context, callback, user, extractFlags);
    }
    ZtPtr<ZtStream> getSfxStream() override { return source_->getSfxStream(); }
    bool lock(ZtArchiveContext* context, ZT_EXTRACT_LT type) override {
        return source_->lock(context, type);
    }
    bool unlock(ZtArchiveContext* context, ZT_EXTRACT_LT type) override {
        return source_->unlock(context, type);
    }
    u32 queryLockCount(ZT_EXTRACT_LT type) override { return source_->queryLockCount(type); }

private:
    ZtPtr<ZtExtractArchive> source_;
};
