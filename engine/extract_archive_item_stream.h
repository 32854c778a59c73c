// ExtractArchiveItemStream (class id 202): the stream a reader hands out for one item's data. It
// forwards every stream operation to the top of the reader's decoding chain and keeps the lower
// links of that chain, and the item's progress stream, alive for as long as the caller holds it.
// Extraction asks it for the extract flags it was made with (the end-of-line mode of
// extractVerify) and for its progress stream (class id 152), which then reports the item.
#pragma once

#include "api/zt_archive_item.h"
#include "api/zt_stream.h"
#include "streams/progress_stream.h"

class ExtractArchiveItemStream final : public ZtObjectImpl<ZtStream> {
public:
    // Keeps references to inner, keep1, keep2 and progress (any but inner may be null); the item
    // is not counted: the caller keeps it alive. Out of memory: 101.
    static ZtPtr<ExtractArchiveItemStream> create(ZtStream* inner, ZtArchiveItem* item,
                                                  u32 extractFlags, ZtStream* keep1,
                                                  ZtStream* keep2, ProgressStream* progress);

    ExtractArchiveItemStream(ZtStream* inner, ZtArchiveItem* item, u32 extractFlags,
                             ZtStream* keep1, ZtStream* keep2, ProgressStream* progress) noexcept;
    ~ExtractArchiveItemStream() override;

    // 32 and 202 the stream itself, 152 the progress stream (may be null); any other id the inner
    // stream's answer, else the item's.
    ZtObject* getInterface(u32 id) override;

    // Forwarded to the inner stream; without one: 102.
    u32 read(void* buffer, u32 length) override;
    u32 write(const void* data, u32 length) override;
    void flush() override;
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    i64 tell() override;
    u32 getSegment() override;
    u32 getSegmentCount() override;
    bool isOpen() override { return inner_ && inner_->isOpen(); }
    // An item stream cannot be cloned.
    ZtPtr<ZtStream> clone() override { return nullptr; }
    // Closes the inner stream; never throws.
    void close() override;
    bool setSize(u64 size) override;
    u32 getStat(ZtStat* stat) override;
    bool reserve(u32 count, u32 flags) override;
    void copyTo(ZtStream* target, u64 count, u64* bytesRead, u64* bytesWritten) override;

    ZtArchiveItem* getItem() const noexcept { return item_; }
    u32 getExtractFlags() const noexcept { return extractFlags_; }
    ProgressStream* getProgressStream() const noexcept { return progress_.get(); }
    // The second stream kept alive: the ZIP reader's decrypting stream, whose trailer results
    // (the AES authentication code) extractVerify reads once the data is through.
    ZtStream* getKeep2() const noexcept { return keep2_.get(); }

private:
    ZtStream& inner();

    ZtPtr<ZtStream> inner_;
    ZtArchiveItem* item_;
    u32 extractFlags_;
    ZtPtr<ZtStream> keep1_;
    ZtPtr<ZtStream> keep2_;
    ZtPtr<ProgressStream> progress_;
};
