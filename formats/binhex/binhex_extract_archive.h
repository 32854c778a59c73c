// BinHexExtractArchive: reads a BinHex 4.0 text as an archive that holds the data fork of its one
// file. The factory makes it for type 14 and throws 1402 when no BinHex text is found. The
// resource fork is not extracted, but extraction reads it through to its CRC, so that a record
// cut or damaged there is not passed off as whole.
//
// The text: a marker line that holds "(This file must be converted" (BinHex 4.0 writes "... with
// BinHex 4.0)", macutils' binhex "...; you knew that already.)"; also after a mail quote prefix),
// at least 45 characters long; then anything up to the first ':', after which the coded record
// starts. The record, big-endian: name length n (at most 63), the name (n bytes, code page 0),
// version, file type, creator, Finder flags, data fork length, resource fork length, the CRC-16 of
// those n + 20 bytes, the data fork, its CRC-16.
//
// A header CRC that does not match throws 1401. A data fork CRC that does not match is reported,
// not thrown: extraction ends progress phase 18 with 1002 and the data stays; so is a resource
// fork CRC that does not match. A record that ends inside either fork or its CRC is 405.
#pragma once

#include "engine/single_item_extract_archive.h"
#include "formats/binhex/binhex_decode_stream.h"

class BinHexExtractArchive : public SingleItemExtractArchive {
public:
    // The longest name the format allows.
    static constexpr u32 kMaxName = 63;
    // A marker line shorter than this is never looked at.
    static constexpr u32 kMinMarkerLine = 45;

    // Out of memory: 101.
    static ZtPtr<BinHexExtractArchive> create();

    ZT_ARCHIVE_TYPE getArchiveType() override { return ZT_ARCHIVE_BINHEX; }
    // Without an item: the archive stream for mode 1 (else 104). With one: mode 1 gives the coded
    // text from just after the ':', any other mode the data fork.
    ZtPtr<ZtStream> extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                  u32 extractFlags) override;
    // Copies exactly the item's size into `target` and checks the data fork's CRC, then reads the
    // resource fork and checks its CRC (phase 18).
    u64 extractVerify(ZtArchiveContext* context, ZtArchiveItem* item, ZtStream* source,
                      ZtStream* target) override;
    // loadDirectoryEx; no BinHex text throws 1402.
    void loadDirectory(ZtArchiveContext* context) override;
    u32 unrecognisedCode() const noexcept override { return ZT_E_BINHEX_ARCHIVE; }

    // Lists the one item; false (phase 10 ended by 1402) when there is no marker, no ':' after it
    // or the record's header is cut short. A header CRC mismatch throws 1401.
    bool loadDirectoryEx(ZtArchiveContext* context);
    // Finds the marker line and the ':' after it in the archive stream from its position; true
    // with the data offset (just after the ':') recorded.
    bool locateHeader();
    // locateHeader, then reads the record's header into `item`: name, size (the data fork's
    // length), compressed size (the archive's size), attributes and date of the archive file.
    bool readHeader(ZtArchiveContext* context, ZtArchiveItemUpdate* item);

    u64 getDataOffset() const noexcept { return dataOffset_; }
    u32 getHeaderLength() const noexcept { return headerLength_; }

protected:
    ZtPtr<BaseArchiveItem> readSequentialItem(ZtArchiveContext* context, ZtStream* source) override;

private:
    // Finds the marker and the ':' in `lines`, a line stream over the archive; false at its end.
    static bool findStart(ZtStream* lines);
    // Reads the record's header from `decoder` into `item`; false when it is cut short or its
    // name is too long, 1401 when its CRC does not match.
    bool readRecordHeader(BinHexDecodeStream* decoder, ZtArchiveItemUpdate* item);

    u64 dataOffset_ = 0;
    u32 headerLength_ = 0;
    u32 resourceLength_ = 0;
    // A sequential source's decoder, standing at the data fork for extractStream.
    ZtPtr<BinHexDecodeStream> sequentialDecoder_;
};
