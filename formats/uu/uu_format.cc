#include "formats/uu/uu_format.h"

#include <cstring>

#include "engine/text_line_scan.h"
#include "formats/uu/uu_decode_archive.h"
#include "formats/uu/uu_encode_archive.h"

namespace {

ZT_ENCODE_TYPE encodingOf(ZT_ARCHIVE_TYPE type) {
    return type == ZT_ARCHIVE_XX ? ZT_ENCODE_XX : ZT_ENCODE_UU;
}

ZtPtr<ExtractArchive> uuReader(ZtSession*, ZT_ARCHIVE_TYPE type) {
    return UUDecodeArchive::create(encodingOf(type));
}

bool uuLoad(ExtractArchive* reader, ZtArchiveContext* context) {
    return static_cast<UUDecodeArchive*>(reader)->loadDirectoryEx(context);
}

ZtPtr<CreateArchive> uuWriter(ZT_ARCHIVE_TYPE type, u32) {
    return UUEncodeArchive::create(encodingOf(type));
}

const FormatExtension kUuExtensions[] = {{L"uue", ZT_ARCHIVE_UU}, {}};
const FormatExtension kXxExtensions[] = {{L"xxe", ZT_ARCHIVE_XX}, {}};

bool startsWith(const u8* bytes, u32 length, const char* text, u32 textLength) {
    return length >= textLength && std::memcmp(bytes, text, textLength) == 0;
}

// Characters of the UU alphabet that XX does not use.
bool isUUOnly(u8 c) {
    static constexpr char kUUOnly[] = "!\"#$%&'()*,./:;<=>?@[\\]^_`";
    return c != 0 && std::strchr(kUUOnly, c) != nullptr;
}

// The "end" line that closes an encoded file (blanks after it allowed).
bool isEndLine(const u8* line, u32 length) {
    if (!startsWith(line, length, "end", 3)) return false;
    for (u32 i = 3; i < length; ++i) {
        if (line[i] != ' ' && line[i] != '\t') return false;
    }
    return true;
}

// The lines after an encoded file's "begin" line: UU (11) or XX (12) by their characters; at the
// "end" line or the end of the data, the type the extension names if it is one of the two.
ZT_ARCHIVE_TYPE encodedLinesType(ZtStream* lines, ZT_ARCHIVE_TYPE named) {
    const ZT_ARCHIVE_TYPE atEnd =
        (named == ZT_ARCHIVE_UU || named == ZT_ARCHIVE_XX) ? named : ZT_ARCHIVE_DETECT;
    u8 line[TextLineScan::kLineSize];
    for (;;) {
        const u32 n = lines->read(line, TextLineScan::kLineSize);
        if (n == 0 && (lines->getStat(nullptr) & ZT_CAP_AT_END)) return atEnd;
        // The "end" line closes the encoded data; its letters are no data.
        if (isEndLine(line, n)) return atEnd;
        for (u32 i = 0; i < n; ++i) {
            if (isUUOnly(line[i])) return ZT_ARCHIVE_UU;
            if (line[i] >= 'a' && line[i] <= 'z') return ZT_ARCHIVE_XX;
        }
    }
}

// The first "begin" line on the first text lines ("begin-base64 " too, which the UU reader reads).
// The lines after it tell UU from XX; a "begin" line of no encoded file makes the text no encoded
// file at all (the bid then answers 255).
u32 recogniseUu(FormatProbe& probe) {
    TextLineScan scan(probe.stream());
    while (scan.next()) {
        const u8* line = scan.line();
        const u32 n = scan.length();
        if (!startsWith(line, n, "begin", 5)) continue;
        u32 at = 5;
        const bool base64 = startsWith(line + at, n - at, "-base64", 7);
        if (base64) at += 7;
        if (at >= n || line[at] != ' ') {
            probe.answer(ZT_ARCHIVE_DETECT);
            return scan.bid();
        }
        if (at + 1 >= n) continue;  // a bare "begin " is ordinary text
        // Base64 lines use letters of both alphabets; the UU reader reads them.
        probe.answer(base64 ? ZT_ARCHIVE_UU : encodedLinesType(scan.lines(), probe.named()));
        return scan.bid();
    }
    return FormatProbe::kNoBid;
}

// The two rows share their makers; the UU row's recogniser tells UU from XX.
constexpr ArchiveFormat uuRow(ZT_ARCHIVE_TYPE type, const FormatExtension* extensions,
                              ArchiveRecogniser recognise) {
    return {
        .type = type,
        .reader = uuReader,
        .unrecognised = ZT_E_WRONG_STREAM,
        .missingReader = ZT_E_WRONG_STREAM,
        .writer = uuWriter,
        .missingWriter = ZT_E_NOT_AVAILABLE,
        .load = uuLoad,
        .extensions = extensions,
        .recognise = recognise,
        .evidence = FormatEvidence::kText,
    };
}

}  // namespace

constinit const ArchiveFormat kUuFormat = uuRow(ZT_ARCHIVE_UU, kUuExtensions, recogniseUu);
constinit const ArchiveFormat kXxFormat = uuRow(ZT_ARCHIVE_XX, kXxExtensions, nullptr);
