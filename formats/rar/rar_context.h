// RarContext and RarContextMap: how the back end's callback, a plain function that receives only a
// number, finds the state of the call it is made from. Each open back-end handle has one
// RarContext (the operation's archive context, the reader, the item being extracted, and what the
// callback leaves for the reader: an error code and the volume being asked for); the process-wide
// g_RarContextMap turns the number given to setCallback into it. A context is in the map exactly
// as long as its handle is open, so the callback finds it whenever the back end calls.
#pragma once

#include <mutex>
#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_archive_item.h"
#include "core/zt_obj_base.h"
#include "core/zt_string.h"

class RarExtractArchive;

class RarContext final : public ZtSmartObject<ZtObject> {
public:
    // Out of memory: 101.
    static ZtPtr<RarContext> create(ZtArchiveContext* context, RarExtractArchive* reader,
                                    ZtArchiveItem* item);

    RarContext(ZtArchiveContext* context, RarExtractArchive* reader, ZtArchiveItem* item);
    ~RarContext() override;

    // No interface.
    ZtObject* getInterface(u32) override { return nullptr; }

    u32 id = 0;  // assigned by RarContextMap::add
    // Counted: a handle that outlives the call that opened it (an item's data stream) keeps the
    // operation's context alive for its callbacks.
    ZtPtr<ZtArchiveContext> context;
    ZtPtr<RarExtractArchive> reader;
    ZtPtr<ZtArchiveItem> item;          // null while the directory is read
    u32 error = 0;                      // an engine code the callback set
    u32 volumeIndex = 0;                // the volume asked for last
    u32 askedCount = 0;                 // how often the split listener was asked for it
    ZtString missingVolume;             // the name of the volume asked for last
    ZtString openedVolume;              // the volume the back end went on to last (none: the first)
    std::vector<ZtString> volumesRead;  // every volume it went on to, in order
    u32 passwordAsks = 0;      // password questions of this handle for `item` (or the headers)
    u32 passwordRejected = 0;  // passphrases given for `item` on earlier handles, all wrong
    bool passwordRequested = false;  // the back end asked for a password on this handle
    bool libraryFailed = false;      // the library's process ended while data was read
};

class RarContextMap {
public:
    RarContextMap() = default;
    // Wipes what the readers of contexts still registered remember, and releases them.
    ~RarContextMap();
    RarContextMap(const RarContextMap&) = delete;
    RarContextMap& operator=(const RarContextMap&) = delete;

    // Registers `context` under a new id (never 0xFFFFFFFF nor one in use) and returns it. Null:
    // 102; out of memory: 101.
    u32 add(RarContext* context);
    // The context registered under `key`, counted, or null.
    ZtPtr<RarContext> find(intptr_t key);
    // Takes the context of `id` out of the map; an id not there is ignored.
    void remove(u32 id);
    // How many contexts are registered (for tests).
    size_t size();

private:
    std::mutex mutex_;
    u32 next_ = 0;
    std::vector<ZtPtr<RarContext>> entries_;
};

extern RarContextMap g_RarContextMap;

// Registers a context for as long as it lives.
class RarContextRegistration {
public:
    explicit RarContextRegistration(RarContext* context);
    ~RarContextRegistration();
    RarContextRegistration(const RarContextRegistration&) = delete;
    RarContextRegistration& operator=(const RarContextRegistration&) = delete;

    RarContext& context() const noexcept { return *context_; }
    u32 id() const noexcept { return context_->id; }

private:
    ZtPtr<RarContext> context_;
};
