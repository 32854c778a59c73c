// ProgressStream: a pass-through filter that turns the bytes flowing through it into progress
// reports on an archive context: Begin before the first byte, Progress every 256 KiB, and one End
// with the outcome. Writers and readers keep one per operation and re-arm it with reset for each
// item's data. A listener cancels by answering 4 to Begin or Progress; the running read or write
// then throws ZtException 4 (after the End report with result 4).
//
// Every Begin is paired with exactly one End: 0 when the item is ended by close, reset or
// destruction; the code of a ZtException that broke a transfer; 109 for any other exception.
#pragma once

#include "api/progress_reporter.h"
#include "api/zt_item_collection.h"
#include "api/zt_listeners.h"
#include "core/zt_string.h"
#include "core/zt_string_object.h"
#include "streams/filtered_stream.h"

class ProgressStream final : public FilteredStream {
public:
    static constexpr u64 kReportStep = 0x40000;

    // Either may be null. The context reports through its ProgressReporter face
    // (ztProgressReporterOf); without one the stream only counts.
    static ZtPtr<ProgressStream> create(ZtArchiveContext* context, ZtArchiveRootFolder* root);

    ProgressStream(ZtArchiveContext* context, ZtArchiveRootFolder* root);
    ~ProgressStream() override;

    ZtObject* getInterface(u32 id) override;
    // Null buffer or length 0: 104. No inner stream: 201.
    u32 read(void* buffer, u32 length) override;
    // Length 0 returns 0; null data 104. Without an inner stream the bytes are only counted.
    u32 write(const void* data, u32 length) override;
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override;
    // Ends the item (End with result 0 unless already ended) and drops the inner stream.
    void close() override;
    ZtPtr<ZtStream> clone() override { return nullptr; }

    // Ends the previous item, then arms the stream for the next one.
    void reset(ZtStream* inner, ZtArchiveItem* item, ZT_PROGRESS phase, u64 total,
               const wchar_t* text);
    // The text shown with later reports (the owner may replace it while the stream is armed).
    void setText(const wchar_t* text);
    // The same, the owner's text shared rather than copied (an item's path may be as long as a
    // deep tree's).
    void shareText(ZtPtr<ZtStringObject> text) noexcept { text_ = std::move(text); }
    u64 getDone() const noexcept { return done_; }

private:
    void beginIfPending();
    void progressIfDue();
    // Reports End (with a Begin first if none was sent) once per armed item, then disarms.
    void endItem(u32 result);
    void endAfterFailure(u32 result) noexcept;
    const wchar_t* text() const noexcept {
        return text_ && !text_->isEmpty() ? text_->c_str() : nullptr;
    }

    ProgressReporter* context_ = nullptr;  // holds a reference through contextRef_
    ZtPtr<ZtObject> contextRef_;
    ZtPtr<ZtArchiveRootFolder> root_;
    ZtPtr<ZtArchiveItem> item_;
    ZT_PROGRESS phase_ = ZT_PROGRESS_COMPRESS;
    ZtPtr<ZtStringObject> text_;
    u64 done_ = 0;
    u64 total_ = 0;
    u64 lastReported_ = 0;
    bool beginPending_ = true;
    bool ended_ = true;
};
