/*
 * Runs the closing steps of an add behind catch-all handlers, so an exception from the output or a
 * progress listener stops here and the caller goes on with its own result.
 */
#include "engine/create_archive_steps.h"

#include "api/progress_reporter.h"
#include "api/zt_create_archive.h"

void ztEmptyOutput(ZtStream* output, u32 archiveFlags) noexcept {
    try {
        if (!(archiveFlags & ZT_WRITER_STREAM_MODE) && output) {
            // Truncating alone would leave the position past the new end.
            output->setSize(0);
            output->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        }
    } catch (...) {
    }
}

void ztEndAddProgress(ZtArchiveRootFolder* root, ZtArchiveContext* context, ZtArchiveItem* item,
                      u32 result) noexcept {
    try {
        if (ProgressReporter* reporter = ztProgressReporterOf(context))
            reporter->notifyProgressEnd(root, item, ZT_PROGRESS_ADD_ITEM, nullptr, result);
    } catch (...) {
    }
}
