// ExtractProgress: the progress report of one item's extraction, chosen in one place for every
// reader and front end. A reader's item stream may carry a progress stream of its own (it counts
// the bytes as it reads them, ExtractArchiveItemStream::getProgressStream): that one then reports,
// under the item's text, and the data goes to the target as it stands. Otherwise a new progress
// stream over the target counts the bytes written through it. Every Begin gets its End: close
// after the copy, or closeQuietly on a failure path.
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_archive_item.h"
#include "api/zt_stream.h"
#include "core/zt_string_object.h"
#include "streams/progress_stream.h"

class ExtractProgress {
public:
    // Reports nothing: output() is the target itself.
    ExtractProgress() = default;
    ExtractProgress(const ExtractProgress&) = delete;
    ExtractProgress& operator=(const ExtractProgress&) = delete;

    // Starts the report of `item`'s data read from `source` (the reader's stream for it) into
    // `target` (may be null): `total` bytes to go, `text` the name shown (shared, not copied: an
    // item's path may be as long as a deep tree's); `root` is the archive the reports name.
    void start(ZtArchiveContext* context, ZtArchiveRootFolder* root, ZtArchiveItem* item,
               ZtStream* source, ZtStream* target, u64 total, ZtPtr<ZtStringObject> text);

    // start as extractToStream asks it: only with a context and extract flag ZT_EXTRACT_PROGRESS,
    // under the item's full name, counting the stored bytes of a raw copy and the item's size
    // otherwise.
    void startIfAsked(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* source,
                      ZtStream* target, u32 extractFlags);

    // Where the data is to be written: the new progress stream, else `target`.
    ZtStream* output(ZtStream* target) const noexcept { return own_ ? own_.get() : target; }

    // Ends the report (End with result 0 unless a failure in the copy ended it already).
    void close();
    // The same on a failure path, where the first error is the one that counts.
    void closeQuietly() noexcept;

private:
    ZtPtr<ProgressStream> own_;
    ZtPtr<ProgressStream> reader_;  // the item stream's own
};
