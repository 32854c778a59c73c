// TarCreateArchive (class id 160): writes a tar archive entry by entry in the ustar (5), GNU (6)
// or pax (7) form; a request for the old form (4) writes pax. The factories build it for types 4
// to 7 and as the inner writer of tar in GZip, BZip2 or OpenPGP, whose outer writer receives the
// tar bytes as its one item's data.
//
// On an output that can seek, an entry's header is written first and rewritten with the real size
// once its data is in (a rewrite that would change the header's length fails the entry instead of
// overwriting data). On a sequential output the header must hold the final size before the data:
// an entry whose size is not known (size 0 from its status, or end-of-line translation) is staged
// in a temporary buffer and written at its end; any other is written through a window of exactly
// its size, so that a file that grew while it was read is cut to its size (reported, 1207, with
// the archive left whole). An entry whose data falls short after its header went out (a file that
// shrank, a source whose data ends early, any failure of its data) cannot be taken back: the
// writer gives the archive up (abort), every later add and the save fail, and the entry's add
// fails with its code. A hard link whose target is not in the archive yet is written at the end,
// so that tar readers meet the target first.
//
// A copy of an existing item keeps a link as a link: its target is read from the source (link
// face, status or data, engine/copy_link.h) before its header is written, and it has no data. A
// copied hard link stands for the entry of its source it was read from (the end of its chain of
// hard links), never for a name: it names what that entry was copied in as, whatever its name
// there, and never a file of the same name that took the entry's place (an added or replacing
// file). When that entry never came (left out, removed or replaced), the first link standing for
// it is written at the end as the entry itself (a file with its data, or the symbolic link a hard
// link to a symbolic link stands for), and every later one as a hard link to that first one, so
// that each is written after the name holding the data, never as a link to nothing.
#pragma once

#include <map>
#include <vector>

#include "engine/create_archive.h"
#include "formats/tar/tar_archive_item.h"

class ProgressStream;

class TarCreateArchive final : public CreateArchive {
public:
    // Form 4 becomes 7. Out of memory: 101.
    static ZtPtr<TarCreateArchive> create(u32 form);

    explicit TarCreateArchive(u32 form);
    ~TarCreateArchive() override;

    // 160 with the writer, then the base's answers.
    ZtObject* getInterface(u32 id) override;
    ZT_ARCHIVE_TYPE getArchiveType() override { return static_cast<ZT_ARCHIVE_TYPE>(form_); }

    void addItemEnd(ZtArchiveContext* context, bool commit) override;
    ZtArchiveItem* addFolder(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             ZtItemOptions* options) override;
    // Gives the archive up: every later add and save fails with 1003.
    void abort(ZtArchiveContext* context) override;
    bool isAbandoned() const noexcept override { return abandoned_; }
    ZtPtr<ZtExtractArchive> save(ZtArchiveContext* context) override;
    ZtArchiveItem* addItemBeginEx(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                                  ZtPtr<ZtStream>& dataStream, ZtItemOptions* options,
                                  u32 addFlags) override;
    ZtArchiveItem* addItemEx(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             const wchar_t* sourcePath, ZtStream* data, ZtItemOptions* options,
                             u32 addFlags) override;

    // Puts an entry into the tree (a copy of `copyOf`, or a new one from `stat`) and writes or
    // defers its header; a folder without an entry of its own only joins the tree. Returns the
    // tree's entry. Neither given: 104; the path taken: 1005; too large for ustar: 1203.
    ZtArchiveItem* insertItem(TarArchiveItem* copyOf, ZtStat* stat, ZtArchiveFolder* folder,
                              ZtItemOptions* options, u32 addFlags);

protected:
    ZtArchiveItem* copyExistingItem(ZtArchiveContext* context, ZtExtractArchive* source,
                                    ZtArchiveItem* item, ZtArchiveFolder* folder, ZtStat* stat,
                                    ZtItemOptions* options) override;

private:
    class EntryWindow;

    ZtArchiveRootFolder* asRoot() { return static_cast<ZtCreateArchive*>(this); }
    ZtStream* requireOutput() const;
    bool sequential() { return (getArchiveFlags() & ZT_WRITER_STREAM_MODE) != 0; }
    void writeEntryHeader(TarArchiveItem* entry);
    // After a failed add: the report, then the output cut back; the archive is given up for the
    // codes that end the whole operation and for an entry whose header a sequential output holds.
    void entryFailed(ZtArchiveContext* context, u32 code, bool fatal) noexcept;
    void endProgress(ZtArchiveContext* context, ZtArchiveItem* item, u32 result) noexcept;

    u32 form_;
    ZtPtr<TarArchiveItem> current_;
    ZtPtr<ZtArchiveItem> currentPlaced_;
    u64 position_ = 0;
    u64 headerOffset_ = 0;
    u64 dataOffset_ = 0;
    u32 serial_ = 0;
    ZtPtr<ProgressStream> progress_;
    ZtPtr<EntryWindow> window_;
    bool deferred_ = false;
    ZtPtr<ZtStream> buffer_;
    // The last committed entry's data differed from its size on a sequential output.
    bool sizeChanged_ = false;
    // A hard link waiting for save, and what a copied one stands for in its source (both null
    // for a link added from disk), with that entry's target when it is a symbolic link.
    struct WaitingLink {
        ZtPtr<TarArchiveItem> entry;
        ZtPtr<ZtExtractArchive> source;
        ZtPtr<ZtArchiveItem> linked;
        ZtString linkedTarget;
    };
    // Writes a waiting link whose entry was not copied in as that entry: a file with `linked`'s
    // data, or the symbolic link `linkedTarget` names.
    void writeLinkedData(ZtArchiveContext* context, WaitingLink& link);

    // The entries of other archives copied in as entries of their own (files, symbolic links),
    // by the source entry, with what they were written as; and a waiting link written in place
    // of an entry that never came.
    struct CopiedEntry {
        ZtPtr<ZtArchiveItem> source;
        ZtPtr<TarArchiveItem> written;
    };
    std::map<ZtArchiveItem*, CopiedEntry> copied_;
    void noteCopy(ZtArchiveItem* source, TarArchiveItem* written);
    // What `source` was written as, or null.
    TarArchiveItem* writtenFor(ZtArchiveItem* source) const;
    // Makes the hard link `link` name `written` by its path in this archive.
    static void linkTo(TarArchiveItem* link, TarArchiveItem* written);

    // The current entry is a hard link whose target is not written yet; such links are written
    // by save, after every target.
    bool linkWaits_ = false;
    std::vector<WaitingLink> waitingLinks_;
    // While a copy of a hard link is added: the source and the entry it stands for there, with
    // that entry's target when it is a symbolic link.
    ZtPtr<ZtExtractArchive> copySource_;
    ZtPtr<ZtArchiveItem> copyLinked_;
    ZtString copyLinkedTarget_;
    bool abandoned_ = false;
};
