// ProgressReporter: the reporting face of the engine's archive context. The progress stream, the
// file search, file wiping and the formats report through it without knowing the context's class;
// the engine's ArchiveContext implements it (see archive_context.h for how the listeners' answers
// are combined). Reporting never throws because of an answer: the caller compares the answer with
// ZT_ANSWER_CANCEL itself.
#pragma once

#include "api/zt_archive_context.h"
#include "core/zt_ids.h"

class ProgressReporter {
public:
    // Each returns the combined answer of the progress listeners (0 without listeners).
    virtual u32 notifyProgressBegin(ZtArchiveRootFolder* root, ZtArchiveItem* item,
                                    ZT_PROGRESS phase, const wchar_t* text, u64 total) = 0;
    virtual u32 notifyProgress(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase,
                               const wchar_t* text, u64 done, u64 total) = 0;
    virtual u32 notifyProgressEnd(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase,
                                  const wchar_t* text, u32 result) = 0;
    // A Begin and an End for each listener; the End answer counts when non-zero, else the Begin's.
    virtual u32 notifyProgressResult(ZtArchiveRootFolder* root, ZtArchiveItem* item,
                                     ZT_PROGRESS phase, const wchar_t* text, u32 result) = 0;
    // Lends `object` to every progress listener that has the extended face.
    virtual void notifySetObject(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase,
                                 u32 interfaceId, ZtObject* object) = 0;

protected:
    ~ProgressReporter() = default;
};

// The engine's own context behind `context` (it answers its class id), or null for a null
// context or one made outside the engine. No reference is added: the caller keeps `context` alive.
inline ZtArchiveContext* ztEngineContextOf(ZtArchiveContext* context) noexcept {
    return context ? static_cast<ZtArchiveContext2*>(context->getInterface(ZT_CID_ARCHIVE_CONTEXT))
                   : nullptr;
}

// The reporting face of `context`: the engine's own context has it; null for a null context or
// one made outside the engine, whose callers then only count. No reference is added.
inline ProgressReporter* ztProgressReporterOf(ZtArchiveContext* context) noexcept {
    return dynamic_cast<ProgressReporter*>(ztEngineContextOf(context));
}
