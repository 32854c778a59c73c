// FileFormat: decides the archive type (ZT_ARCHIVE_TYPE) of a file or stream, first from the file
// name's extension, then from the content, which can confirm, override or replace what the
// extension said. For ZIP archives it also reports the version needed to extract and how the
// central directory is encrypted. The factory functions use it when a caller asks them to detect
// the type (255), and the ztDetectArchiveFile family exposes it.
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
#include "core/zt_buffer.h"

class FileFormat {
public:
    // The bytes of the header buffer.
    static constexpr u32 kHeaderSize = 2048;
    // The bytes the disk-image marks need from the start of the data.
    static constexpr u32 kDiskImageProbeSize = 0x9900;
    // Where a cabinet behind an executable is looked for, and how far.
    static constexpr u32 kCabSearchStart = 20480;
    static constexpr u32 kCabSearchLength = 65536;
    // Text lines the encoding check looks at, and the longest line it takes in one piece.
    static constexpr u32 kMaxTextLines = 50;
    static constexpr u32 kLineSize = 1024;

    // Bits of getFormatFlags (ZIP archives, filled when details are asked for and the end record
    // is found); the low 16 bits are the end record's version needed to extract.
    static constexpr u32 kVersionAbove64 = 0x10000;
    static constexpr u32 kSegmented = 0x20000;
    static constexpr u32 kDirectoryEncrypted = 0x40000;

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

    u32 getFormatFlags() const noexcept { return formatFlags_; }
    u32 getEncryptMethod() const noexcept { return encryptMethod_; }
    u32 getKeyBits() const noexcept { return keyBits_; }
    u32 getEncryptFlags() const noexcept { return encryptFlags_; }

private:
    // The extension's type with 254 kept, or 255.
    static ZT_ARCHIVE_TYPE extensionType(const wchar_t* name, u32 length) noexcept;
    // Step 4 of getFormat: the content checks in the order the extension chooses.
    ZT_ARCHIVE_TYPE checkContent(ZT_ARCHIVE_TYPE extensionType, bool details);
    // Reads the first 2048 bytes once per detection (no stream: 102).
    void readHeader();
    // The magic numbers at the start of the data, then the disk-image marks.
    ZT_ARCHIVE_TYPE checkHeader();
    ZT_ARCHIVE_TYPE checkDiskImage();
    // The ZIP end record (0), else a split set's first segment (0) or local headers (17).
    ZT_ARCHIVE_TYPE checkZip(bool details);
    // UU, XX and BinHex text.
    ZT_ARCHIVE_TYPE checkEncoding(ZT_ARCHIVE_TYPE extensionType);
    // The lines after an encoded file's "begin" line: UU (11) or XX (12) by their characters.
    static ZT_ARCHIVE_TYPE checkEncodedLines(ZtStream* lines, ZT_ARCHIVE_TYPE extensionType);
    // A cabinet at the start, or behind an "MZ" executable; `offset` gets where it starts.
    static ZT_ARCHIVE_TYPE checkCab(ZtStream* stream, u32* offset);
    // 25 when the header is an OpenPGP packet or armour, else 255; other types unchanged.
    ZT_ARCHIVE_TYPE checkPGP(ZT_ARCHIVE_TYPE type);

    ZtBuffer header_;
    u32 length_ = 0;
    ZtPtr<ZtStream> stream_;
    u32 formatFlags_ = 0;
    u32 encryptMethod_ = 0;
    u32 keyBits_ = 0;
    u32 encryptFlags_ = 0;
};
