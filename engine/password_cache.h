// PasswordCache: the passphrases that opened items during one job, kept as the context object
// "zt_PwdCache" so that the next item tries them before the user is asked again. Entries live in
// secure buffers, masked so that no passphrase sits in memory in the clear between uses; they are
// wiped when the cache (with its context) goes away. Used by one extraction at a time; no lock.
// Every reader that asks for passphrases finds the job's cache through PasswordCache::of.
#pragma once

#include <vector>

#include "api/zt_archive_context.h"
#include "core/zt_buffer.h"
#include "core/zt_obj_base.h"

class PasswordCache final : public ZtSmartObject<ZtObject> {
public:
    // Out of memory: 101.
    static ZtPtr<PasswordCache> create();
    // The job's cache: the context's object "zt_PwdCache", made and stored there when the context
    // has none yet. Null context: 104; a context that does not keep it: 102.
    static ZtPtr<PasswordCache> of(ZtArchiveContext* context);
    // One archive's own cache, for readers whose passphrases hold for one archive only: the
    // context's archive object "zt_PwdCache" of `archive`. `of` makes and stores it there when it
    // has none yet; `find` answers null then. Null context or archive: 104; a context that does
    // not keep it: 102.
    static ZtPtr<PasswordCache> of(ZtArchiveContext* context, ZtArchiveRootFolder* archive);
    static ZtPtr<PasswordCache> find(ZtArchiveContext* context, ZtArchiveRootFolder* archive);

    ~PasswordCache() override;

    // Answers its class id only.
    ZtObject* getInterface(u32 id) override;

    // Appends a masked copy (no check for duplicates); out of memory 101.
    void addItem(const ZtSimpleSecureBuffer& password);
    u32 getCount() const noexcept { return static_cast<u32>(items_.size()); }
    // The i-th passphrase, unmasked into `out` (wipe it after use); index not below the count 104.
    void getItem(u32 index, ZtSimpleSecureBuffer& out) const;

private:
    // XOR mask of a byte, depending only on its position and the passphrase length; applying it
    // twice gives the byte back.
    static void mask(u8* bytes, u32 length) noexcept;

    std::vector<ZtSimpleSecureBuffer> items_;
};
