/*
 * Counts the bytes passing to or from an inner stream and reports them to a progress listener, one
 * item at a time. reset ends the previous item and arms the stream; the first transfer sends
 * Begin, later ones send Progress as done_ grows, and close, another reset, a failed transfer or
 * destruction brings End. beginPending_ and ended_ record how far that sequence has come. Ending
 * an item drops the inner stream, so reading again needs a reset.
 */
#include "streams/progress_stream.h"

ZtPtr<ProgressStream> ProgressStream::create(ZtArchiveContext* context, ZtArchiveRootFolder* root) {
    return ZtPtr<ProgressStream>(ztNew<ProgressStream>(context, root));
}

// contextRef_ is chosen by testing context_, so context_ must stay declared ahead of it: members
// are initialised in declaration order.
ProgressStream::ProgressStream(ZtArchiveContext* context, ZtArchiveRootFolder* root)
    : FilteredStream(nullptr),
      context_(ztProgressReporterOf(context)),
      contextRef_(context_ ? context : nullptr),
      root_(root) {}

ProgressStream::~ProgressStream() {
    try {
        endItem(0);
    } catch (...) {
        // Destructors never throw; the End report was the last thing owed.
    }
}

ZtObject* ProgressStream::getInterface(u32 id) {
    if (id == ZT_CID_PROGRESS_STREAM) return static_cast<ZtStream*>(this);
    return FilteredStream::getInterface(id);
}

void ProgressStream::beginIfPending() {
    if (!context_ || !beginPending_) return;
    // Cleared before the call, so that a cancel or an exception from the listener does not make
    // endItem send a second Begin.
    beginPending_ = false;
    if (context_->notifyProgressBegin(root_.get(), item_.get(), phase_, text(), total_) ==
        ZT_ANSWER_CANCEL) {
        throw ZtException(ZT_E_CANCEL);
    }
}

void ProgressStream::progressIfDue() {
    // The step counts from the last report, not from fixed multiples. With transfers of 100000
    // bytes the first report comes at 300000 and the next at 600000, the first total to reach
    // 562144.
    if (!context_ || done_ < lastReported_ + kReportStep) return;
    lastReported_ = done_;
    if (context_->notifyProgress(root_.get(), item_.get(), phase_, text(), done_, total_) ==
        ZT_ANSWER_CANCEL) {
        throw ZtException(ZT_E_CANCEL);
    }
}

void ProgressStream::endItem(u32 result) {
    // The guard clears the item on every way out, also when a listener throws, and only after the
    // reports below, which still need item_, text_ and total_.
    struct Disarm {
        ProgressStream* s;
        ~Disarm() {
            s->ended_ = true;
            s->inner_.reset();
            s->item_.reset();
            s->beginPending_ = true;
            s->text_.reset();
            s->done_ = s->total_ = s->lastReported_ = 0;
        }
    } disarm{this};
    if (context_ && !ended_) {
        ended_ = true;  // an exception from a listener must not bring a second End
        if (beginPending_) {
            beginPending_ = false;
            // The answer is not looked at: the item is already ending, so there is nothing left to
            // cancel.
            context_->notifyProgressBegin(root_.get(), item_.get(), phase_, text(), total_);
        }
        context_->notifyProgressEnd(root_.get(), item_.get(), phase_, text(), result);
    }
}

void ProgressStream::endAfterFailure(u32 result) noexcept {
    try {
        endItem(result);
    } catch (...) {
        // The failure that ended the transfer is the one the caller must see.
    }
}

u32 ProgressStream::read(void* buffer, u32 length) {
    if (!inner_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (!buffer || length == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    try {
        beginIfPending();
        // The listener called for Begin may have closed this stream, so inner_ is tested again
        // before use.
        if (!inner_) throw ZtException(ZT_E_NO_OBJECT);
        u32 got = inner_->read(buffer, length);
        done_ += got;
        progressIfDue();
        return got;
    } catch (const ZtException& e) {
        endAfterFailure(e.code);
        throw;
    } catch (...) {
        endAfterFailure(ZT_RESULT_FOREIGN_EXCEPTION);
        throw;
    }
}

u32 ProgressStream::write(const void* data, u32 length) {
    if (length == 0) return 0;
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    try {
        beginIfPending();
        u32 took = inner_ ? inner_->write(data, length) : length;
        done_ += took;
        progressIfDue();
        return took;
    } catch (const ZtException& e) {
        endAfterFailure(e.code);
        throw;
    } catch (...) {
        endAfterFailure(ZT_RESULT_FOREIGN_EXCEPTION);
        throw;
    }
}

i64 ProgressStream::seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) {
    if (inner_) return inner_->seek(offset, direction, segment);
    if (offset == 0 && direction == ZT_SEEK_CURRENT) return 0;
    throw ZtException(ZT_E_STREAM_CLOSED);
}

void ProgressStream::close() { endItem(0); }

void ProgressStream::setText(const wchar_t* text) {
    text_ = text && *text ? ZtStringObject::create(text) : ZtPtr<ZtStringObject>();
}

void ProgressStream::reset(ZtStream* inner, ZtArchiveItem* item, ZT_PROGRESS phase, u64 total,
                           const wchar_t* text) {
    // Must come first: it reports End with the old item's values and then clears the fields, so
    // anything set earlier would be lost.
    close();
    inner_ = inner;
    item_ = item;
    phase_ = phase;
    setText(text);
    total_ = total;
    done_ = lastReported_ = 0;
    ended_ = false;
    beginPending_ = true;
}
