// SingleItemExtractArchive: the base of the readers whose archive is one encoded or compressed
// file (UU, XX and Base64 text, BinHex, Unix compress, BZip2). It keeps what those readers share:
// the single-file archive flag, the report of a directory load, the one entry placed in the tree
// under the tree's name rules, the source an item's data is read from, and the one-pass walk.
//
// Over a source that can seek, the factory loads the directory (the reader's loadDirectory) and
// extraction walks that one entry. Over a sequential source (archive flag 8) nothing is loaded:
// extractArchive reads the item's header from the source then (readSequentialItem), places the
// entry, hands it to the walk, and reads what is left of the source to its end, so that whoever
// writes into a pipe never finds it closed early.
#pragma once

#include "api/zt_archive_context.h"
#include "engine/base_archive_item.h"
#include "engine/extract_archive.h"

class SingleItemExtractArchive : public ExtractArchive {
public:
    // Sets the single-file flag (0x20): item names carry no folder path of their own.
    SingleItemExtractArchive() noexcept;

    // The walk of the base over the loaded entry; over a sequential source as said above. A
    // sequential source whose start holds no item throws unrecognisedCode().
    u32 extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                       u32 extractFlags) override;

    // What the factory throws when the data is not of the format (1009 unless the format has a
    // code of its own).
    virtual u32 unrecognisedCode() const noexcept { return ZT_E_WRONG_STREAM; }

protected:
    // Reads the item from a sequential source, which stands at the archive's start, and leaves
    // the source (and whatever the reader keeps of it) where the item's data begins. Null when
    // the data holds no item.
    virtual ZtPtr<BaseArchiveItem> readSequentialItem(ZtArchiveContext* context,
                                                      ZtStream* source) = 0;

    // Makes `item` the archive's one entry: an earlier entry goes, the name passes the tree's
    // trimming (no "..", no leading '/', an empty name becomes "no_name"), and the entry stays a
    // file whatever its name ends with. Returns the entry as placed.
    ZtArchiveItem* placeItem(ZtArchiveItemUpdate* item);

    // The stream `item`'s data is read from: the context's stream for this reader, else the
    // reader's own (none: 102), at the item's stream offset unless the source is sequential.
    ZtPtr<ZtStream> itemSource(ZtArchiveContext* context, ZtArchiveItem* item);
    // extractStream without an item: the source itself for mode 1, 104 for any other mode.
    ZtPtr<ZtStream> wholeSource(ZtArchiveContext* context, u32 extractFlags);

    // The report of one directory load (phase 10): Begin with a total of 1 when made, then
    // finish(result) reports 1 of 1 and the End with `result`. A cancel answer to Begin or
    // Progress throws 4. An exception between the two is reported by fail(code), which never
    // throws; a report neither finished nor failed ends with 109 when it goes.
    class LoadReport {
    public:
        LoadReport(ZtArchiveContext* context, ZtArchiveRootFolder* root);
        ~LoadReport();
        LoadReport(const LoadReport&) = delete;
        LoadReport& operator=(const LoadReport&) = delete;

        void finish(u32 result);
        void fail(u32 code) noexcept;

    private:
        ZtArchiveContext* context_;
        ZtArchiveRootFolder* root_;
        bool open_ = false;
    };
};
