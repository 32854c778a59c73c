// NestedCreateArchive: a compound archive (tar inside GZip, BZip2 or OpenPGP: types 0x304, 0x104,
// 0x1904) presented as one writer. It pairs an outer writer, which writes the container with its
// one item, and an inner (tar) writer, which writes into that item's data stream. Items go to the
// inner writer; save finishes the inner archive, closes the outer item, saves the container and
// reads the finished file back as a reader of the compound type. The factory functions build the
// pair (ztCreateArchiveStreamEx, ztCreateArchiveFileEx) and name the inner item with innerName.
//
// The pair owns both writers; each writer refers back to the pair only weakly (setNest), so a
// writer that outlives the pair finds getNest null. The pair answers no interface id of its own:
// getInterface is the inner writer's, so class id 118 gives the tar writer.
#pragma once

#include "api/zt_archive_type.h"
#include "engine/create_archive.h"

class NestedCreateArchive final : public CreateArchive, public WeakSource<CreateArchive> {
public:
    // Keeps references to both writers (either may be null) and registers the pair with each.
    // Out of memory: 101.
    static ZtPtr<NestedCreateArchive> create(ZT_ARCHIVE_TYPE type, CreateArchive* outer,
                                             CreateArchive* inner);
    // The name of the inner item: the file-name part of `archiveName` without its last extension
    // ("data" when there is none), with ".tar" appended for a tar inner type (4 to 7) unless the
    // name already ends so: "out.tar.gz" gives "out.tar", "x.tgz" gives "x.tar".
    static ZtString innerName(const wchar_t* archiveName, ZT_ARCHIVE_TYPE type);

    NestedCreateArchive(ZT_ARCHIVE_TYPE type, CreateArchive* outer, CreateArchive* inner);
    ~NestedCreateArchive() override;

    ZtObject* getInterface(u32 id) override;

    ZtPtr<ZtIterator> itemIterator(u32 kindMask, bool recurse, ZT_ITEM_SORT sort,
                                   u32 excludeMask) override;
    u32 itemCount(u32 kindMask, bool recurse) override;
    ZtArchiveItem* getItem(u32 index, u32 kindMask) override;
    ZtArchiveItem* findItem(const wchar_t* path, u32 flags) override;
    u32 getArchiveFlags() override;
    void setArchiveFlags(u32 flags) override;
    ZtArchiveOptions* getArchiveOptions() override;
    ZT_ARCHIVE_TYPE getArchiveType() override { return type_; }
    // The container's comment (the outer writer's).
    const wchar_t* getComment() override;
    void setComment(const wchar_t* comment) override;
    u64 getCompressSize() override;
    ZtItemOptions* getItemOptions() override;
    u32 getSegmentCount() override;
    ZtSession* getSession() override;
    u64 getSize() override;
    u32 getStat(ZtStat* stat) override;
    ZtArchiveItem* addItemBegin(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                                ZtPtr<ZtStream>& dataStream, ZtItemOptions* options) override;
    void addItemEnd(ZtArchiveContext* context, bool success) override;
    ZtArchiveItem* addItem(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                           ZtStream* data, ZtItemOptions* options) override;
    ZtArchiveItem* addFolder(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             ZtItemOptions* options) override;
    // Abandons the inner archive only, and takes back the outer item that held it; the outer
    // writer goes with the pair.
    void abort(ZtArchiveContext* context) override;
    // Inner save (its reader dropped), outer item ended, outer save; then the OpenPGP reader as
    // it is, or the written data opened again as the compound type. Null when the outer writer
    // does not reopen (archive flag 0x40), its output only goes forward (0x08) or nothing can be
    // read back.
    ZtPtr<ZtExtractArchive> save(ZtArchiveContext* context) override;
    ZtArchiveItem* addItemBeginEx(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                                  ZtPtr<ZtStream>& dataStream, ZtItemOptions* options,
                                  u32 addFlags) override;
    ZtArchiveItem* addItemEx(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             const wchar_t* sourcePath, ZtStream* data, ZtItemOptions* options,
                             u32 addFlags) override;

    CreateArchive* getOuterWriter() override { return outer_.get(); }
    CreateArchive* getInnerWriter() const noexcept { return inner_.get(); }

protected:
    ZtArchiveItem* copyExistingItem(ZtArchiveContext* context, ZtExtractArchive* source,
                                    ZtArchiveItem* item, ZtArchiveFolder* folder, ZtStat* stat,
                                    ZtItemOptions* options) override;

private:
    CreateArchive* outer() const;
    CreateArchive* inner() const;
    // Opens the finished container `stream` as the compound type (step 7 of save).
    ZtPtr<ZtExtractArchive> openCompound(ZtArchiveContext* context, ZtSession* session,
                                         ZtStream* stream);

    ZT_ARCHIVE_TYPE type_;
    ZtPtr<CreateArchive> outer_;
    ZtPtr<CreateArchive> inner_;
};
