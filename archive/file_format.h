// FileFormat: decides the archive type (ZT_ARCHIVE_TYPE) of a file or stream, first from the file
// name's extension, then from the content, which can confirm, override or replace what the
// extension said. The extensions and the content checks are the format rows' own
// (engine/archive_format.h): it walks the rows of archive/archive_format_table in their order,
// one kind of evidence at a time, the kind of the row the extension names first. What belongs to
// no format stays here: the parsing of the extension, an executable that may hold a cabinet, and
// the names that say a GZip or BZip2 file holds a tar archive. For ZIP archives it also reports the
// version needed to extract and how the central directory is encrypted. The factory functions use
// it when a caller asks them to detect the type (255), and the ztDetectArchiveFile family exposes
// it.
//
// Detection never throws and never blocks: any failure inside the content checks gives 255, and a
// name that is a FIFO, socket or character device is judged by its extension alone. What it reads
// is bounded whatever the size of the data: the first 2048 bytes once, the last 65557 bytes for the
// ZIP end record, 0x9900 bytes for the disk-image marks, 65536 bytes after 20480 for a cabinet
// behind an executable, and at most 50 text lines (unless a "begin" line of an encoded file makes
// it read the encoded lines that follow, up to their "end" line).
//
// One object serves one detection at a time; make it on the stack.
#pragma once

#include "api/zt_archive_type.h"
#include "api/zt_stream.h"
#include "engine/archive_format.h"
#include "engine/text_line_scan.h"

class FileFormat {
public:
    // The bytes of the header buffer.
    static constexpr u32 kHeaderSize = FormatProbe::kHeaderSize;
    // Where a cabinet behind an executable is looked for, and how far.
    static constexpr u32 kCabSearchStart = 20480;
    static constexpr u32 kCabSearchLength = 65536;
    // Text lines the encoding check looks at, and the longest line it takes in one piece.
    static constexpr u32 kMaxTextLines = TextLineScan::kMaxLines;
    static constexpr u32 kLineSize = TextLineScan::kLineSize;

    // Bits of getFormatFlags (ZIP archives, filled when details are asked for and the end record
    // is found); the low 16 bits are the end record's version needed to extract.
    static constexpr u32 kVersionAbove64 = FormatProbe::kVersionAbove64;
    static constexpr u32 kSegmented = FormatProbe::kSegmented;
    static constexpr u32 kDirectoryEncrypted = FormatProbe::kDirectoryEncrypted;

    FileFormat() = default;
    virtual ~FileFormat() = default;
    FileFormat(const FileFormat&) = delete;
    FileFormat& operator=(const FileFormat&) = delete;

    // The type of the data named `name` (its first `length` characters; (u32)-1 up to the
    // terminator) and/or given as `stream`; 255 when neither is given or nothing fits. Without a
    // stream the named file is opened for reading; when it cannot be, the extension alone answers.
    // With `details` a ZIP archive's end record is loaded for the format flags and the central
    // directory's encryption (read them with the getters afterwards). The stream's position is
    // left anywhere.
    ZT_ARCHIVE_TYPE getFormat(bool details, const wchar_t* name, u32 length,
                              ZtStream* stream) noexcept;
    // The type by the extension of `name` alone ((u32)-1: the whole string): the text after the
    // last '.' of the last path component, looked up in the extension table; 255 when there is
    // none or it is unknown. Never touches the file.
    static ZT_ARCHIVE_TYPE getFormatByExtension(const wchar_t* name, u32 length) noexcept;
    // The table look-up of one extension (leading dots skipped, letter case ignored); 255 for
    // null, an extension longer than 9 characters or one the table does not hold. May give 254
    // (an executable that may hold a cabinet).
    static ZT_ARCHIVE_TYPE getFormatByExtend(const wchar_t* extension) noexcept;
    // The cabinet's row, which belongs to no format folder (it is detected only), takes its
    // extensions and recogniser from here: "MSCF" at the start of data longer than 40 bytes.
    static const FormatExtension kCabinetExtensions[];
    static u32 recogniseCabinet(FormatProbe& probe);

    u32 getFormatFlags() const noexcept { return formatFlags_; }
    u32 getEncryptMethod() const noexcept { return encryptMethod_; }
    u32 getKeyBits() const noexcept { return keyBits_; }
    u32 getEncryptFlags() const noexcept { return encryptFlags_; }

private:
    // The extension's type with 254 kept, or 255; `row` (may be null) gets the row that owns the
    // extension (null for none and for an executable).
    static ZT_ARCHIVE_TYPE extensionType(const wchar_t* name, u32 length,
                                         const ArchiveFormat** row = nullptr) noexcept;
    static ZT_ARCHIVE_TYPE lookUpExtension(const wchar_t* extension,
                                           const ArchiveFormat** row) noexcept;
    // The content checks: the rows' recognisers, the kind of `named` (the row the extension
    // names) first.
    ZT_ARCHIVE_TYPE checkContent(ZT_ARCHIVE_TYPE extensionType, const ArchiveFormat* named,
                                 bool details);
    // The answer of the highest bid among the rows of one kind of evidence (only `named` for the
    // kind asked only by name), or 255.
    static ZT_ARCHIVE_TYPE walk(FormatEvidence evidence, const ArchiveFormat* named,
                                FormatProbe& probe);
    // A cabinet at the start, or behind an "MZ" executable; `offset` gets where it starts.
    static ZT_ARCHIVE_TYPE checkCab(ZtStream* stream, u32* offset);

    ZtPtr<ZtStream> stream_;
    u32 formatFlags_ = 0;
    u32 encryptMethod_ = 0;
    u32 keyBits_ = 0;
    u32 encryptFlags_ = 0;
};
