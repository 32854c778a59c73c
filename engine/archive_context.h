// ArchiveContext: the concrete archive context (see zt_archive_context.h). Besides the interface it
// offers the notification functions through which every reader, writer, front end and utility
// stream reports progress: they call every registered progress listener, in registration order,
// under the context's lock, and combine the answers (the last non-zero answer wins). They never
// throw because of an answer; the reporter compares the answer with ZT_ANSWER_CANCEL itself.
//
// Locking: one recursive mutex guards every member. It is held for the whole pass over the
// listeners, and the thread holding it comes back to the context while holding it (a listener
// calling the context, an archive opened through the context reporting through it), which the
// recursive mutex lets through. Listener calls therefore stay one at a time per context.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "api/progress_reporter.h"
#include "api/zt_archive_context.h"
#include "api/zt_archive_type.h"
#include "api/zt_extract_archive.h"
#include "api/zt_item_collection.h"
#include "api/zt_stream.h"
#include "core/zt_string.h"

class ArchiveContext final : public ZtObjectImpl<ZtArchiveContext2>, public ProgressReporter {
public:
    // Null session 104; allocation failure 101. No check of the session's class.
    static ZtPtr<ArchiveContext> create(ZtSession* session);

    explicit ArchiveContext(ZtSession* session);
    ~ArchiveContext() override;

    ZtObject* getInterface(u32 id) override;

    ZtPtr<ZtSession> getSession() override;
    void addProgressListener(ZtProgressListener* listener) override;
    void removeProgressListener(ZtProgressListener* listener) override;
    void removeProgressListeners() override;
    u32 getProgressListenerCount() override;
    ZtPtr<ZtProgressListener> getProgressListener(u32 index) override;
    ZtPtr<ZtItemFilterListener> getFilterListener() override;
    void setFilterListener(ZtItemFilterListener* listener) override;
    ZtPtr<ZtPasswordListener> getPasswordListener() override;
    void setPasswordListener(ZtPasswordListener* listener) override;
    ZtPtr<ZtSplitArchiveListener> getSplitListener() override;
    void setSplitListener(ZtSplitArchiveListener* listener) override;
    ZtPtr<ZtObject> getObject(const wchar_t* name) override;
    ZtPtr<ZtObject> setObject(const wchar_t* name, ZtObject* object) override;
    ZtPtr<ZtObject> getArchiveObject(ZtArchiveRootFolder* root, const wchar_t* name) override;
    ZtPtr<ZtObject> setArchiveObject(ZtArchiveRootFolder* root, const wchar_t* name,
                                     ZtObject* object) override;
    ZtPtr<ZtArchiveLocator> getArchiveLocator() override;
    void setArchiveLocator(ZtArchiveLocator* locator) override;
    u32 getFlags() override { return flags_.load(std::memory_order_relaxed); }
    void setFlags(u32 flags) override { flags_.store(flags, std::memory_order_relaxed); }

    // Notifications (ProgressReporter); each returns the combined answer (0 without listeners).
    u32 notifyProgressBegin(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase,
                            const wchar_t* text, u64 total) override;
    u32 notifyProgress(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase,
                       const wchar_t* text, u64 done, u64 total) override;
    u32 notifyProgressEnd(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase,
                          const wchar_t* text, u32 result) override;
    u32 notifyProgressResult(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase,
                             const wchar_t* text, u32 result) override;
    void notifySetObject(ZtArchiveRootFolder* root, ZtArchiveItem* item, ZT_PROGRESS phase,
                         u32 interfaceId, ZtObject* object) override;

    // The stream registered for an archive (used by concurrent extractors), or null.
    ZtPtr<ZtStream> getArchiveStream(ZtArchiveRootFolder* root);
    // Removes the root's entry and returns its stream, then registers `stream` when not null. The
    // entry holds references to both root and stream.
    ZtPtr<ZtStream> setArchiveStream(ZtArchiveRootFolder* root, ZtStream* stream);

    // An archive opened by file name for this job (remote data links read items from it). A set
    // locator is asked first and its answer is taken as it is, without caching; otherwise an
    // archive already opened under exactly this name (case-sensitive) is reused, or the file is
    // opened through the session's services (api/session_services.h: 103 when the session
    // carries none) and kept until the context goes. The lock is held throughout, so the archive
    // loading its directory reports through this context on the same thread. Null name: 104.
    ZtPtr<ZtExtractArchiveFile> openArchiveFile(const wchar_t* name, ZT_ARCHIVE_TYPE type);

private:
    struct NameLess {
        bool operator()(const ZtString& a, const ZtString& b) const noexcept {
            return ZtString::compare(a.c_str(), b.c_str()) < 0;
        }
    };
    using NamedObjects = std::map<ZtString, ZtPtr<ZtObject>, NameLess>;
    struct StreamEntry {
        ZtPtr<ZtArchiveRootFolder> root;  // keeps the key's address from being reused
        ZtPtr<ZtStream> stream;
    };

    template <class F>
    u32 forEachListener(F&& call);

    ZtPtr<ZtObject> session_;
    std::map<ZtArchiveRootFolder*, StreamEntry> archiveStreams_;
    std::map<ZtString, ZtPtr<ZtExtractArchiveFile>, NameLess> openedArchives_;
    NamedObjects objects_;
    // Each root's dictionary holds the root too: an object stored for an archive (a hard-link
    // map keyed by item addresses) must never be found again by a later archive that happens to
    // reuse the address of one that is gone.
    struct ArchiveObjects {
        ZtPtr<ZtArchiveRootFolder> root;
        NamedObjects objects;
    };
    std::map<ZtArchiveRootFolder*, ArchiveObjects> archiveObjects_;
    std::vector<ZtPtr<ZtProgressListener>> progressListeners_;
    ZtPtr<ZtItemFilterListener> filterListener_;
    ZtPtr<ZtSplitArchiveListener> splitListener_;
    ZtPtr<ZtPasswordListener> passwordListener_;
    ZtPtr<ZtArchiveLocator> locator_;
    std::recursive_mutex mutex_;
    std::atomic<u32> flags_{0};
};
