// UUEncodeArchive (class id 164): writes one file as uuencoded (type 11) or xxencoded (type 12)
// text: the line "begin MODE NAME", the body from EncodeStream (lines of up to 45 bytes, the last
// one followed by a line with only the zero-length character), and the line "end" with a carriage
// return and a line feed (uudecode and uudeview both take it). The mode is the twelve permission
// and set-id bits of the item's attributes, 644 when they are all clear; the name is the last
// component of the item's name, with line breaks made '_' so that the header stays one line.
//
// One item per archive: a second add throws 1005. save hands back a UUDecodeArchive over what was
// written.
#pragma once

#include "engine/create_archive.h"
#include "streams/progress_stream.h"
#include "streams/text_coding.h"

class UUEncodeArchive : public CreateArchive {
public:
    // The mode written for an item whose attributes hold no permission bits.
    static constexpr u32 kDefaultMode = 0644;

    // Encodings 1 (UU) and 3 (XX); anything else: 104. Out of memory: 101.
    static ZtPtr<UUEncodeArchive> create(ZT_ENCODE_TYPE encoding);

    explicit UUEncodeArchive(ZT_ENCODE_TYPE encoding) noexcept;
    ~UUEncodeArchive() override;

    // 164 with itself, then as the base.
    ZtObject* getInterface(u32 id) override;
    // As the base, and a file added from disk is named by its own name: the format keeps no
    // folder path.
    void initialize(ZtSession* session, ZtArchiveContext* context, ZtStream* output,
                    ZtArchiveOptions* options, u32 flags) override;
    ZT_ARCHIVE_TYPE getArchiveType() override;

    // No output: 201; an item already written or open: 1005. Writes the header line and returns,
    // in `dataStream`, the stream that encodes what the caller writes (progress phase 6).
    ZtArchiveItem* addItemBeginEx(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                                  ZtPtr<ZtStream>& dataStream, ZtItemOptions* options,
                                  u32 addFlags) override;
    ZtArchiveItem* addItemEx(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             const wchar_t* sourcePath, ZtStream* data, ZtItemOptions* options,
                             u32 addFlags) override;
    // Success: the body's last lines and the end line. Failure: the output is emptied (when it can
    // be rewritten) and the item goes, so that another add may start over.
    void addItemEnd(ZtArchiveContext* context, bool success) override;
    // Adds nothing.
    ZtArchiveItem* addFolder(ZtArchiveContext* context, ZtStat& stat, ZtArchiveFolder* folder,
                             ZtItemOptions* options) override;
    void abort(ZtArchiveContext* context) override;
    // Without an item: 1012. Finishes an item still open, then reopens the output as a reader.
    ZtPtr<ZtExtractArchive> save(ZtArchiveContext* context) override;

    // The header line written for `stat`: "begin 644 name\n".
    static std::string headerLine(const ZtStat& stat);

protected:
    // The decoded data of `item`, encoded anew.
    ZtArchiveItem* copyExistingItem(ZtArchiveContext* context, ZtExtractArchive* source,
                                    ZtArchiveItem* item, ZtArchiveFolder* folder, ZtStat* stat,
                                    ZtItemOptions* options) override;

private:
    void endReport(ZtArchiveContext* context, u32 result) noexcept;
    // Closes the item's encoder, so that nothing of it reaches the output later.
    void dropEncoder() noexcept;
    // Takes the open item back: the output emptied where it can be rewritten, the item out of
    // the tree, phase 9 ended with 3.
    void undoItem(ZtArchiveContext* context) noexcept;

    ZT_ENCODE_TYPE encoding_;
    ZtPtr<ZtArchiveItemUpdate> item_;
    ZtPtr<ZtStream> encoder_;         // the open item's encoding stream
    ZtPtr<ProgressStream> progress_;  // over it: the stream the caller writes into
};
