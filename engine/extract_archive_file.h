// ExtractArchiveFile (class id 138): the disk front end over any format's reader. It forwards every
// reader operation to the wrapped ZtExtractArchive unchanged and adds the three extractions to
// disk, each made by a short-lived ExtractFile or ExtractFileSet over the reader. The factory
// functions wrap every reader they open in one; it holds no state of its own, so any number of
// extractions may run on it in turn, or at once from different contexts under the reader's locks.
#pragma once

#include "api/zt_extract_archive.h"

class ExtractArchiveFile final : public ZtObjectImpl<ZtExtractArchiveFile> {
public:
    // Keeps a reference to `archive`; null: 104.
    static ZtPtr<ExtractArchiveFile> create(ZtExtractArchive* archive);

    explicit ExtractArchiveFile(ZtExtractArchive* archive) : archive_(archive) {}

    // 21 and 138 the wrapper; every other id the reader's answer (so 20 and 137 give the reader).
    ZtObject* getInterface(u32 id) override;

    ZtPtr<ZtIterator> itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                   u32 excludeMask) override;
    u32 itemCount(u32 kindMask, bool recurse) override;
    ZtArchiveItem* getItem(u32 index, u32 kindMask) override;
    ZtArchiveItem* findItem(const wchar_t* path, u32 flags) override;
    u32 getArchiveFlags() override;
    void setArchiveFlags(u32 flags) override;
    ZtArchiveOptions* getArchiveOptions() override;
    ZT_ARCHIVE_TYPE getArchiveType() override;
    const wchar_t* getComment() override;
    u64 getCompressSize() override;
    ZtItemOptions* getItemOptions() override;
    u32 getSegmentCount() override;
    ZtSession* getSession() override;
    u64 getSize() override;
    u32 getStat(ZtStat* stat) override;
    ZtPtr<ZtStream> extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                  u32 extractFlags) override;
    u64 extractToStream(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* target,
                        u32 extractFlags) override;
    u64 extractVerify(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* source,
                      ZtStream* target) override;
    u32 extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                       u32 extractFlags) override;
    ZtPtr<ZtStream> getSfxStream() override;
    bool lock(ZtArchiveContext* context, ZT_EXTRACT_LT type) override;
    bool unlock(ZtArchiveContext* context, ZT_EXTRACT_LT type) override;
    u32 queryLockCount(ZT_EXTRACT_LT type) override;

    u32 extractFile(ZtArchiveContext* context, ZtArchiveItem* item, const wchar_t* target,
                    ZtArchiveFolder* base, ZtItemOptions* itemOptions, ZtItemFilter* filter,
                    u32 flags) override;
    u32 extractFilePattern(ZtArchiveContext* context, const wchar_t* pattern, const wchar_t* target,
                           ZtArchiveFolder* base, ZtItemOptions* itemOptions, ZtItemFilter* filter,
                           u32 flags) override;
    u32 extractFileSet(ZtArchiveContext* context, ZtArchiveItemSet* set, const wchar_t* target,
                       ZtArchiveFolder* base, ZtItemOptions* itemOptions, ZtItemFilter* filter,
                       u32 flags, u32 includeMask, u32 excludeMask, u32 depth) override;

    ZtExtractArchive* getReader() const noexcept { return archive_.get(); }

private:
    // The wrapped reader; 102 without one.
    ZtExtractArchive& reader();

    ZtPtr<ZtExtractArchive> archive_;
};
