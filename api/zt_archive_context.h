// ZtArchiveContext: the per-job object that every engine operation takes. It carries the session,
// the caller's listeners, the named objects through which engine parts share state during the job
// (password cache "zt_PwdCache", certificate stores, hard-link maps ...) and the flags word.
// Engine code takes ZtArchiveContext; ZtArchiveContext2 is the same object under its newer id.
// Progress reporting goes through the engine context's ProgressReporter face
// (progress_reporter.h).
#pragma once

#include "api/zt_listeners.h"
#include "core/zt_obj_base.h"
#include "core/zt_types.h"

class ZtSession;

// Flags word bit read by the engine: the listeners want security information.
inline constexpr u32 ZT_CONTEXT_REPORT_SECURITY = 0x2;

class ZtArchiveContext : public ZtObject {
public:
    virtual ZtPtr<ZtSession> getSession() = 0;

    // Null 104. The same listener may be added more than once; it is then called once per entry.
    virtual void addProgressListener(ZtProgressListener* listener) = 0;
    // Removes the first entry equal to `listener`; an unknown pointer changes nothing.
    virtual void removeProgressListener(ZtProgressListener* listener) = 0;
    virtual void removeProgressListeners() = 0;
    virtual u32 getProgressListenerCount() = 0;
    // Index not below the count: 104.
    virtual ZtPtr<ZtProgressListener> getProgressListener(u32 index) = 0;

    // Each set keeps a reference to the new listener (null allowed) and releases the old one.
    virtual ZtPtr<ZtItemFilterListener> getFilterListener() = 0;
    virtual void setFilterListener(ZtItemFilterListener* listener) = 0;
    virtual ZtPtr<ZtPasswordListener> getPasswordListener() = 0;
    virtual void setPasswordListener(ZtPasswordListener* listener) = 0;
    virtual ZtPtr<ZtSplitArchiveListener> getSplitListener() = 0;
    virtual void setSplitListener(ZtSplitArchiveListener* listener) = 0;

    // Named objects of the job. setObject removes the entry of that name and returns its object,
    // then stores `object` when it is not null.
    virtual ZtPtr<ZtObject> getObject(const wchar_t* name) = 0;
    virtual ZtPtr<ZtObject> setObject(const wchar_t* name, ZtObject* object) = 0;
    // Named objects per archive (keyed by the archive's root, compared by address).
    virtual ZtPtr<ZtObject> getArchiveObject(ZtArchiveRootFolder* root, const wchar_t* name) = 0;
    virtual ZtPtr<ZtObject> setArchiveObject(ZtArchiveRootFolder* root, const wchar_t* name,
                                             ZtObject* object) = 0;

    virtual ZtPtr<ZtArchiveLocator> getArchiveLocator() = 0;
    virtual void setArchiveLocator(ZtArchiveLocator* locator) = 0;

    // Read and written without the lock; the engine reads ZT_CONTEXT_REPORT_SECURITY only.
    virtual u32 getFlags() = 0;
    virtual void setFlags(u32 flags) = 0;
};

class ZtArchiveContext2 : public ZtArchiveContext {};

// A new context of the engine for `session`. Null session, or one that is not the engine's
// Session: 104.
ZtPtr<ZtArchiveContext> ztCreateArchiveContext(ZtSession* session);
