// Steps that writers of one-item formats take alike: the output emptied when an item is taken
// back, and the end of an item's add progress.
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_archive_item.h"
#include "api/zt_stream.h"

// Empties `output` (null: nothing) so that another add may start over; an output that cannot be
// rewritten (ZT_WRITER_STREAM_MODE in `archiveFlags`) keeps what went out. Never throws.
void ztEmptyOutput(ZtStream* output, u32 archiveFlags) noexcept;

// Ends the ZT_PROGRESS_ADD_ITEM progress of `item` with `result`; a listener's failure does not
// hide the item's own result.
void ztEndAddProgress(ZtArchiveRootFolder* root, ZtArchiveContext* context, ZtArchiveItem* item,
                      u32 result) noexcept;
