/*
 * Steps shared by archive readers: a directory load framed by progress events, a copy that closes
 * its output, the report of a check, and an item described from the archive stream's own stat.
 * They keep no state between calls.
 */
#include "engine/extract_archive_steps.h"

#include "api/progress_reporter.h"

// A cancel answer to the begin event throws before load runs, and no end event follows. A load cut
// short without throwing still returns its result, with getLoadResult() as the end code.
bool ztLoadWithProgress(ExtractArchive* archive, ZtArchiveContext* context,
                        const std::function<bool()>& load) {
    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (reporter && reporter->notifyProgressBegin(archive, nullptr, ZT_PROGRESS_LOAD_DIRECTORY,
                                                  nullptr, 0) == ZT_E_CANCEL)
        throw ZtException(ZT_E_CANCEL);
    auto end = [&](u32 code) {
        if (reporter)
            reporter->notifyProgressEnd(archive, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                        code);
    };
    try {
        const bool found = load();
        end(archive->getLoadResult());
        return found;
    } catch (const ZtException& e) {
        end(e.code);
        throw;
    } catch (...) {
        end(ZT_E_OTHER);
        throw;
    }
}

// A failed copy still closes the output, but an error from that close is dropped so the first one
// survives. After a good copy a failing close does reach the caller.
u64 ztCopyAndClose(ZtStream* source, ZtStream* output, u64 count) {
    u64 written = 0;
    try {
        if (source) source->copyTo(output, count, nullptr, &written);
    } catch (...) {
        try {
            if (output) output->close();
        } catch (...) {
        }
        throw;
    }
    if (output) output->close();
    return written;
}

void ztReportCheck(ExtractArchive* archive, ZtArchiveContext* context, ZtArchiveItem* item,
                   u32 result) {
    if (ProgressReporter* reporter = ztProgressReporterOf(context))
        reporter->notifyProgressResult(archive, item, ZT_PROGRESS_VERIFY_CRC, nullptr, result);
    if (result) throw ZtException(result);
}

void ztSetItemFromArchiveFile(ZtStream* source, ZtArchiveItemUpdate* item,
                              ZtString (*itemName)(const wchar_t* archiveName)) {
    if (!source || !item) throw ZtException(ZT_E_NO_OBJECT);
    ZtStat stat;
    // Cleared first, so the bits read back are those getStat() set.
    stat.setUsageMask(0);
    source->getStat(&stat);
    const u16 mask = stat.getUsageMask();
    stat.setName(itemName((mask & ZtStat::USE_NAME) ? stat.getName().c_str() : nullptr).c_str());
    if (mask & ZtStat::USE_SIZE) item->setCompressSize(stat.getSize());
    // Keeps bits 16 to 27, the Unix permission bits: 0x81A40000 (regular file, 0644) becomes
    // 0x01A40000.
    if (mask & ZtStat::USE_ATTRIBUTES) stat.setAttributes(stat.getAttributes() & (07777u << 16));
    // USE_SIZE is left out because the archive file's size is the item's compressed size, not its
    // unpacked one.
    stat.setUsageMask(static_cast<u16>(mask & (ZtStat::USE_ATTRIBUTES | ZtStat::USE_MODIFY_DATE |
                                               ZtStat::USE_COMMENT)) |
                      ZtStat::USE_NAME);
    item->setStat(stat, 0);
}
