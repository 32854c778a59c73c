#include "openpgp/pgp_armor.h"

#include <cstdio>
#include <cstring>

#include "api/stream_factories.h"
#include "core/text_convert.h"
#include "core/zt_buffer.h"
#include "core/zt_exception.h"
#include "core/zt_stat.h"
#include "streams/line_stream.h"
#include "streams/text_coding.h"

namespace {

constexpr char kVersionFormat[] =
    "-----BEGIN PGP MESSAGE-----\nVersion: Talvex Kestrum %d.%d (Mac)\n";
constexpr char kCommentPrefix[] = "Comment: ";
constexpr u32 kLineBuffer = 1024;

void writeAll(ZtStream* out, const void* data, u32 length) {
    // Short writes of the header lines are the output stream's to report.
    out->write(data, length);
}

// Octets of the UTF-8 character that starts at `p` (its lead octet and the continuation octets
// after it, at most four in all), never past `end`.
size_t characterLength(const u8* p, const u8* end) {
    size_t n = 1;
    while (p + n < end && n < 4 && (p[n] & 0xC0) == 0x80) ++n;
    return n;
}

}  // namespace

std::vector<std::string> ztPGPArmorCommentLines(const std::string& utf8) {
    std::vector<std::string> lines;
    std::string line;
    size_t meaningful = 0;  // the line's text ends here: spaces standing for white space trail
    auto flush = [&]() {
        if (meaningful > 0) lines.push_back(line.substr(0, meaningful));
        // A line that ended on white space carries that space over, as the first octet of the
        // next line.
        const bool carry = line.size() > meaningful || meaningful == 0;
        line.clear();
        meaningful = 0;
        if (carry) line.push_back(' ');
    };
    const u8* p = reinterpret_cast<const u8*>(utf8.data());
    const u8* end = p + utf8.size();
    while (p < end) {
        size_t n = 1;
        bool blank = false;
        if (*p == '\t' || *p == '\n') {
            blank = true;
        } else if (*p == '\r') {
            blank = true;
            if (p + 1 < end && p[1] == '\n') n = 2;
        } else {
            n = characterLength(p, end);
        }
        const size_t octets = blank ? 1 : n;
        if (line.size() + octets > PGP_ARMOR_COMMENT_OCTETS) flush();
        if (blank) {
            line.push_back(' ');
        } else {
            line.append(reinterpret_cast<const char*>(p), n);
            meaningful = line.size();
        }
        p += n;
        if (line.size() == PGP_ARMOR_COMMENT_OCTETS) flush();
    }
    if (meaningful > 0) lines.push_back(line.substr(0, meaningful));
    return lines;
}

void ztWritePGPArmorHeader(ZtStream* out, const wchar_t* comment) {
    if (!out) throw ZtException(ZT_E_NO_OBJECT);
    char head[128];
    const int headLength = std::snprintf(head, sizeof head, kVersionFormat, 11, 0);
    writeAll(out, head, static_cast<u32>(headLength));
    if (comment && *comment) {
        ZtBuffer converted;
        u32 length = 0;
        const char* text = ztUnicode2Code(converted, comment, ZT_ALL, &length, ZT_CP_UTF8);
        for (const std::string& line : ztPGPArmorCommentLines(std::string(text, length))) {
            std::string whole = kCommentPrefix + line + "\n";
            writeAll(out, whole.data(), static_cast<u32>(whole.size()));
        }
    }
    writeAll(out, "\n", 1);
}

ZtPtr<ZtStream> ztCreatePGPArmorEncoder(ZtStream* out) {
    if (!out) throw ZtException(ZT_E_NO_OBJECT);
    return ztCreateEncodeStream(out, ZT_ENCODE_ARMOR, ZT_EOL_LF, 4096);
}

void ztWritePGPArmorFooter(ZtStream* out) {
    if (!out) throw ZtException(ZT_E_NO_OBJECT);
    writeAll(out, PGP_ARMOR_FOOTER, sizeof PGP_ARMOR_FOOTER - 1);
}

ZtPtr<ZtStream> ztDecodePGPArmor(ZtStream* stream, bool firstConsumed, std::wstring* comment) {
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ZtStream> lines = LineStream::create(stream, ZT_LINE_TRIM | ZT_LINE_HEADER, 4096);
    if (!lines) throw ZtException(ZT_E_NO_OBJECT);
    char line[kLineBuffer];
    ZtStat stat{};
    u32 length = 0;
    for (;;) {
        length = lines->read(line, sizeof line);
        if (length > 0) break;
        if (lines->getStat(&stat) & ZT_CAP_AT_END) throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    const u32 skip = firstConsumed ? 1 : 0;
    bool known = false;
    for (const char* header : {PGP_ARMOR_MESSAGE, PGP_ARMOR_PUBLIC_KEY, PGP_ARMOR_PRIVATE_KEY}) {
        const u32 headerLength = static_cast<u32>(std::strlen(header)) - skip;
        if (length == headerLength && std::memcmp(line, header + skip, headerLength) == 0) {
            known = true;
        }
    }
    if (!known) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::string text;
    const u32 prefix = sizeof kCommentPrefix - 1;
    for (;;) {
        length = lines->read(line, sizeof line);
        if (length == 0) break;  // the empty line, or the end of the input
        if (length > prefix && std::memcmp(line, kCommentPrefix, prefix) == 0) {
            text.append(line + prefix, length - prefix);
        }
    }
    if (comment) {
        comment->clear();
        if (!text.empty()) {
            ZtBuffer wide;
            const wchar_t* converted =
                ztCode2Unicode(wide, text.data(), static_cast<u32>(text.size()), ZT_CP_FILESYSTEM);
            if (converted) comment->assign(converted);
        }
    }
    return ztCreateDecodeStream(lines.get(), ZT_ENCODE_ARMOR, 4096);
}
