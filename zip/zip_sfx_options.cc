/*
 * Writes the options of a self-extracting ZIP into a scrambled, tagged block in a stream, finds
 * and reads such a block back, and names the executable format of a stub. Saving measures the
 * block first, then lays out header, format, flags, records and a zero terminator; loading
 * searches for the header, unscrambles the data by its stream position, parses the records and
 * accepts them only if their recorded lengths pass a check. The flags steer both directions: they
 * pick the code page of the texts and decide which records are written. The remaining methods fit
 * the options to an engine's abilities and turn the packed group and extension texts into display
 * text.
 */
#include "zip/zip_sfx_options.h"

#include <algorithm>
#include <new>
#include <vector>

#include "core/text_convert.h"
#include "core/zt_exception.h"
#include "core/zt_ids.h"
#include "core/zt_persist.h"

namespace {

// The block's data is read in pieces of this size, so that a length field larger than what the
// stream holds costs no more memory than the stream's own bytes.
constexpr u32 kReadPiece = 0x10000;

// Versions below the first limit are class 0, those from there up to the second are class 1, and
// higher ones are not accepted. The class decides what the length field counts, whether a byte
// follows a record's text, and how test judges the lengths.
constexpr u32 kClass0Limit = 0x150000;
constexpr u32 kClass1Limit = 0x160000;

// `text` without one double quote at its start and one at its end.
ZtString unquote(const wchar_t* text, u32 length) {
    // Each quote is dropped on its own, so an unpaired one goes too. The length is checked again
    // for the closing quote because a lone quote has already left nothing to look at.
    if (length && text[0] == L'"') {
        ++text;
        --length;
    }
    if (length && text[length - 1] == L'"') --length;
    return ZtString(text, length);
}

// The first of `characters` at or after `from`, or `end`.
u32 findAny(const wchar_t* text, u32 from, u32 end, const wchar_t* characters) {
    // Returning `end` for "not found" lets callers use the result directly as the end of a slice,
    // and test for a hit with `< end`.
    for (u32 i = from; i < end; ++i) {
        for (const wchar_t* c = characters; *c; ++c) {
            if (text[i] == *c) return i;
        }
    }
    return end;
}

}  // namespace

ZtPtr<ZipSfxOptions> ZipSfxOptions::create() {
    return ZtPtr<ZipSfxOptions>(ztNew<ZipSfxOptions>());
}

ZtPtr<ZtZipSfxOptions> ztCreateZipSfxOptions() { return ZipSfxOptions::create(); }

ZtObject* ZipSfxOptions::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_SFX_OPTIONS:
        case ZT_IID_ZIP_SFX_OPTIONS:
        case ZT_CID_ZIP_SFX_OPTIONS: return static_cast<ZtZipSfxOptions*>(this);
        default: return nullptr;
    }
}

void ZipSfxOptions::clear() {
    flags_ = 0x0200;
    // Format 2 is the only one readRecords, load and test accept.
    format_ = 2;
    for (Text* t : {&destination_, &groups_, &extensions_, &title_, &runAfter_}) {
        t->text = L"";
        t->recorded = 0;
    }
    uiType_ = L"";
    uiTypeRecorded_ = 0;
    terminator_ = 0;
}

u32 ZipSfxOptions::codePage() const noexcept {
    // Depends on the flags at the moment of the call, so the flags must not change between
    // measuring and writing, and must be read before any text is decoded.
    return (flags_ & ZT_SFX_UTF8) ? ZT_CP_UTF8 : ZT_CP_FILESYSTEM;
}

// XOR with a key byte that depends only on the stream position, so the same call scrambles and
// unscrambles. `position` must be the absolute position of data[0]: a block copied to a place that
// is not a multiple of 256 bytes away no longer decodes.
void ZipSfxOptions::scramble(u8* data, u32 length, u64 position) noexcept {
    for (u32 i = 0; i < length; ++i) {
        data[i] ^= static_cast<u8>(static_cast<u8>(position + i) + kScrambleOffset);
    }
}

// The one place that decides which records exist and in which order. getSize and save both go
// through it, so the measured size and the written layout agree. Empty texts are left out, and
// three of the texts also need their flag.
template <class F>
void ZipSfxOptions::forEachRecord(F&& f) {
    if (!destination_.text.isEmpty()) f(TAG_DESTINATION, destination_.text);
    if (!groups_.text.isEmpty() && (flags_ & ZT_SFX_PROGRAM_GROUPS))
        f(TAG_PROGRAM_GROUPS, groups_.text);
    if (!extensions_.text.isEmpty() && (flags_ & ZT_SFX_REGISTER_EXTENSIONS))
        f(TAG_REGISTER_EXTENSIONS, extensions_.text);
    if (!title_.text.isEmpty()) f(TAG_TITLE, title_.text);
    if (!runAfter_.text.isEmpty() && (flags_ & ZT_SFX_RUN_AFTER)) f(TAG_RUN_AFTER, runAfter_.text);
    if (!uiType_.isEmpty()) f(TAG_UI_TYPE, uiType_);
}

u32 ZipSfxOptions::getSize() {
    // 16 bytes for signature, version, length, format and flags, and 4 for the zero terminator.
    // Each record adds 4 for its length, 2 for its tag and its encoded text: a lone title of 5
    // ASCII characters gives 20 + 6 + 5 = 31. The sum is 64 bits wide so that an oversized total
    // is refused instead of wrapping.
    u64 size = 16 + 4;
    const u32 page = codePage();
    forEachRecord([&](u16, const ZtString& text) {
        ZtBuffer bytes;
        u32 count = 0;
        text.convertToMultiByte(bytes, &count, page);
        size += 6 + u64(count);
    });
    if (size > 0xFFFFFFFFu) throw ZtException(ZT_E_BAD_ARGUMENT);
    return static_cast<u32>(size);
}

void ZipSfxOptions::save(ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    const i64 at = stream->tell();
    const u64 position = at < 0 ? 0 : static_cast<u64>(at);
    // The block starts at a multiple of 12, because findSignVer compares whole header groups and
    // would miss a signature lying across two. At position 30 the padding is 6 and the block
    // starts at 36; at 24 there is none.
    const u32 padding = position % 12 ? static_cast<u32>(12 - position % 12) : 0;
    const u32 length = getSize();
    if (length > 0xFFFFFFFFu - padding) throw ZtException(ZT_E_BAD_ARGUMENT);
    std::vector<u8> out;
    try {
        out.assign(padding + length, 0);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    u8* block = out.data() + padding;
    ztPutLE32(block, kSignature);
    ztPutLE32(block + 4, kVersion);
    ztPutLE32(block + 8, length);
    ztPutLE16(block + 12, format_);
    ztPutLE16(block + 14, flags_);
    u32 at16 = 16;
    const u32 page = codePage();
    forEachRecord([&](u16 tag, const ZtString& text) {
        ZtBuffer bytes;
        u32 count = 0;
        const char* data = text.convertToMultiByte(bytes, &count, page);
        // The recorded length covers the tag and the text but not itself: 5 text bytes record 7,
        // and the next record starts 11 bytes on.
        ztPutLE32(block + at16, count + 2);
        ztPutLE16(block + at16 + 4, tag);
        if (count) std::copy(data, data + count, block + at16 + 6);
        at16 += 6 + count;
    });
    ztPutLE32(block + at16, 0);
    // Signature and version stay in plain form so that the search can match them; everything from
    // the length field on is scrambled. The padding is counted in the position because the reader
    // works from where the block really lies.
    if (length > 8) scramble(block + 8, length - 8, position + padding + 8);
    ztStreamWriteAll(stream, out.data(), static_cast<u32>(out.size()));
}

// Looks at consecutive header-sized groups from the stream's position, so that position must line
// up with the block's alignment. On a match the stream is left right after the header, where the
// data starts, and the unscrambled length is returned. 0 means no block, an ended stream or the
// search limit reached, as well as a recorded length of 0.
u32 ZipSfxOptions::findSignVer(ZtStream* stream, u32 signature, u32& versionClass) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    versionClass = 0;
    u8 group[kHeaderSize];
    for (u32 reads = 0; reads < kMaxSearchGroups; ++reads) {
        const i64 at = stream->tell();
        if (ztStreamReadFully(stream, group, kHeaderSize) != kHeaderSize) return 0;
        if (ztGetLE32(group) != signature) continue;
        const u32 version = ztGetLE32(group + 4);
        // A matching signature with a version too high does not end the search; a later group may
        // still hold a usable header.
        if (version >= kClass1Limit) continue;
        versionClass = version < kClass0Limit ? 0 : 1;
        const u64 position = at < 0 ? 0 : static_cast<u64>(at);
        scramble(group + 8, 4, position + 8);
        return ztGetLE32(group + 8);
    }
    return 0;
}

bool ZipSfxOptions::load(ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Cleared before the search, so a load that finds no block or runs out of data leaves the
    // defaults and not the previous options.
    clear();
    u32 versionClass = 0;
    const u32 length = findSignVer(stream, kSignature, versionClass);
    // A header with a length field of 0 is no block (class 0 blocks still need format and flags).
    if (length == 0) return false;
    u32 dataLength = length;
    // In class 1 the length counts the header as well, in class 0 only the data after it. A class
    // 1 length of 31 leaves 19 bytes: format and flags 4, one 11-byte record, terminator 4. The
    // check before the subtraction keeps it from wrapping.
    if (versionClass == 1) {
        if (length < kHeaderSize) return false;
        dataLength = length - kHeaderSize;
    }
    const i64 at = stream->tell();
    const u64 position = at < 0 ? 0 : static_cast<u64>(at);
    std::vector<u8> data;
    try {
        // Grown piece by piece: a length the stream cannot back ends at the stream's end.
        while (data.size() < dataLength) {
            const u32 want =
                static_cast<u32>(std::min<u64>(kReadPiece, u64(dataLength) - data.size()));
            const size_t old = data.size();
            data.resize(old + want);
            const u32 got = ztStreamReadFully(stream, data.data() + old, want);
            // Data that ends early throws, unlike a missing or unacceptable block, which returns
            // false.
            if (got != want) throw ZtException(ZT_E_BAD_ARGUMENT);
        }
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    scramble(data.data(), dataLength, position);
    readRecords(data.data(), dataLength, versionClass);
    if (format_ != 2) {
        clear();
        return false;
    }
    if (terminator_ == 0xFFFFFFFFu) {
        // A record's text ran past the block.
        clear();
        return false;
    }
    if (test(versionClass)) return true;
    clear();
    return false;
}

// Fills the fields from unscrambled data and leaves its verdict in terminator_: 0 for a proper
// end, 0xFFFFFFFF for a record that does not fit, otherwise the length of the last text, or of the
// whole data if there was no record. load and test turn any value but 0 into a refusal.
void ZipSfxOptions::readRecords(const u8* data, u32 length, u32 versionClass) {
    u32 left = length;
    const u8* p = data;
    p = ztLoadVerifyUINT16(p, left, format_, true);
    p = ztLoadVerifyUINT16(p, left, flags_, true);
    if (format_ != 2) return;
    // Taken only now, since the flags just read say how the texts are encoded.
    const u32 page = codePage();
    bool proper = false;
    bool anyRecord = false;
    u32 lastText = 0;
    while (left > 0) {
        // Exactly two bytes left count as a proper end, as does a zero record length.
        if (left == 2) {
            proper = true;
            break;
        }
        if (left < 4) break;
        u32 recordLength = 0;
        p = ztLoadVerifyUINT32(p, left, recordLength, true);
        if (recordLength == 0) {
            proper = true;
            break;
        }
        u16 tag = 0;
        p = ztLoadVerifyUINT16(p, left, tag, true);
        // The lower bound comes first: a length of 1 would wrap in the subtraction and look huge.
        if (recordLength < 2 || recordLength - 2 > left) {
            terminator_ = 0xFFFFFFFFu;
            return;
        }
        const u32 textLength = recordLength - 2;
        anyRecord = true;
        lastText = textLength;
        ZtString text;
        // Unknown tags are not decoded, but their bytes are still stepped over below, so the
        // records after them stay readable.
        if (tag >= TAG_DESTINATION && tag <= TAG_UI_TYPE && textLength) {
            text = ZtString(reinterpret_cast<const char*>(p), textLength, page);
        }
        p += textLength;
        left -= textLength;
        switch (tag) {
            case TAG_DESTINATION: destination_ = {text, recordLength}; break;
            case TAG_RUN_AFTER: runAfter_ = {text, recordLength}; break;
            case TAG_PROGRAM_GROUPS: groups_ = {text, recordLength}; break;
            case TAG_REGISTER_EXTENSIONS: extensions_ = {text, recordLength}; break;
            case TAG_TITLE: title_ = {text, recordLength}; break;
            case TAG_UI_TYPE:
                uiType_ = text;
                uiTypeRecorded_ = recordLength;
                break;
            default: break;
        }
        if (tag == TAG_END) break;
        // Class 0 data has one extra byte after each record's text, except after the UI type;
        // without this step the next length would be read one byte early.
        if (versionClass == 0 && tag != TAG_UI_TYPE) {
            if (left == 0) break;
            ++p;
            --left;
        }
    }
    terminator_ = proper ? 0 : (anyRecord ? lastText : length);
}

bool ZipSfxOptions::test(u32 versionClass) const {
    if (format_ != 2 || terminator_ != 0) return false;
    const Text* checked[] = {&groups_, &extensions_, &title_, &runAfter_};
    if (versionClass == 0) {
        // Class 0 records have fixed lengths, tag included: 4099 is 2 + 4097 text bytes and 1027
        // is 2 + 1025. All four must be present, since an absent record leaves 0.
        return groups_.recorded == 4099 && extensions_.recorded == 1027 &&
               title_.recorded == 1027 && runAfter_.recorded == 1027;
    }
    for (const Text* t : checked) {
        // The expected length is counted in characters plus 2 for the tag. UTF-8 may need more
        // bytes than characters, so there a larger record passes: a single é takes 2 bytes and
        // records 4 against an expected 3.
        const u32 expected = t->text.isEmpty() ? 0 : t->text.getLength() + 2;
        if (t->recorded == expected) continue;
        if ((flags_ & ZT_SFX_UTF8) && t->recorded >= expected) continue;
        return false;
    }
    return true;
}

// Removes what the engine cannot do, each text together with its recorded length and any flag that
// announces it, so that flags and records stay in step. It can change the code page, so call it
// before getSize or save.
void ZipSfxOptions::validate(ZtZipSfxEngine* engine) {
    if (!engine) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u32 abilities = engine->getSupportedOptions();
    auto drop = [](Text& t) {
        t.text = L"";
        t.recorded = 0;
    };
    if (!(abilities & ZT_SFX_SUPPORTS_UI_TYPE)) {
        uiType_ = L"";
        uiTypeRecorded_ = 0;
    }
    if (!(abilities & ZT_SFX_SUPPORTS_TITLE)) drop(title_);
    if (!(abilities & ZT_SFX_SUPPORTS_DESTINATION)) drop(destination_);
    if (!(abilities & ZT_SFX_SUPPORTS_RUN_AFTER)) {
        drop(runAfter_);
        flags_ &= ~ZT_SFX_RUN_AFTER;
    }
    if (!(abilities & ZT_SFX_SUPPORTS_BEHAVIOUR))
        flags_ &= ~u16(0x0002 | 0x0004 | 0x0008 | 0x1000 | 0x2000);
    if (!(abilities & ZT_SFX_SUPPORTS_FLAG_10)) flags_ &= ~u16(0x0010);
    if (!(abilities & ZT_SFX_SUPPORTS_FLAG_20)) flags_ &= ~u16(0x0020);
    if (!(abilities & ZT_SFX_SUPPORTS_FLAG_01)) flags_ &= ~u16(0x0001);
    if (!(abilities & ZT_SFX_SUPPORTS_PROGRAM_GROUPS)) {
        drop(groups_);
        flags_ &= ~ZT_SFX_PROGRAM_GROUPS;
    }
    if (!(abilities & ZT_SFX_SUPPORTS_REGISTER_EXTENSIONS)) {
        drop(extensions_);
        flags_ &= ~ZT_SFX_REGISTER_EXTENSIONS;
    }
    // UTF-8 is switched on whenever the engine supports it, whatever the flag was before.
    if (abilities & ZT_SFX_SUPPORTS_UTF8) {
        flags_ |= ZT_SFX_UTF8;
    } else {
        flags_ &= ~u16(ZT_SFX_UTF8 | 0x0080);
    }
}

// A known signature decides alone and the stream is not touched. Otherwise the first 40 bytes of
// the current segment are examined; a shorter stream or a failed read gives the unknown platform,
// not an exception. The stream's position is not restored.
u32 ZipSfxOptions::getPlatform(ZtStream* stream, u32 signature) {
    switch (signature) {
        case 0x454E: return ZT_SFX_PLATFORM_NE;
        case 0x5A4D: return ZT_SFX_PLATFORM_MZ;
        case 0x4550: return ZT_SFX_PLATFORM_PE;
        default: break;
    }
    if (!stream) return ZT_SFX_PLATFORM_UNKNOWN;
    u8 b[40];
    try {
        stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        if (ztStreamReadFully(stream, b, sizeof(b)) != sizeof(b)) return ZT_SFX_PLATFORM_UNKNOWN;
    } catch (...) {
        return ZT_SFX_PLATFORM_UNKNOWN;
    }
    if (b[0] == 0x01 && b[1] == 0xDF) return ZT_SFX_PLATFORM_XCOFF;
    if (b[0] == 0x83 && b[1] == 0x01) return ZT_SFX_PLATFORM_OTHER;  // Alpha ECOFF
    // Read in big-endian order, so the Mach-O value matches only files stored in that order.
    switch (ztGetBE32(b)) {
        case 0x020B0107:
        case 0x020B0108:
        case 0x02100107:
        case 0x02100108:
        case 0x02110107:
        case 0x02110108:
        case 0x02140107:
        case 0x02140108: return ZT_SFX_PLATFORM_SOM;
        case 0xFEEDFACE: return ZT_SFX_PLATFORM_MACH_O;
        default: break;
    }
    if (b[0] == 0x7F && b[1] == 'E' && b[2] == 'L' && b[3] == 'F') {
        u16 machine = 0;
        // Byte 5 of an ELF header gives the byte order, which must be known before the machine
        // number at offset 18 is read: the bytes 00 02 are 2 (SPARC) in big-endian order but 512
        // in little-endian.
        if (b[5] == 1) {
            machine = ztGetLE16(b + 18);
        } else if (b[5] == 2) {
            machine = ztGetBE16(b + 18);
        } else {
            return ZT_SFX_PLATFORM_OTHER;
        }
        switch (machine) {
            case 2:
            case 18:
            case 43: return ZT_SFX_PLATFORM_ELF_SPARC;
            case 3:
            case 6:
                // Byte 7 is the ELF OS/ABI field; it separates Solaris and FreeBSD from other x86
                // systems.
                if (b[7] == 6) return ZT_SFX_PLATFORM_ELF_X86_SOLARIS;
                if (b[7] == 9) return ZT_SFX_PLATFORM_ELF_X86_FREEBSD;
                return ZT_SFX_PLATFORM_ELF_X86;
            case 20: return ZT_SFX_PLATFORM_ELF_POWERPC;
            case 22: return ZT_SFX_PLATFORM_ELF_S390;
            case 41: return ZT_SFX_PLATFORM_ELF_ALPHA;
            case 50: return ZT_SFX_PLATFORM_ELF_IA64;
            default: return ZT_SFX_PLATFORM_OTHER;
        }
    }
    // Only the leading MZ is looked at, so a PE file examined through its stream alone is also
    // reported as MZ.
    if (b[0] == 'M' && b[1] == 'Z') return ZT_SFX_PLATFORM_MZ;
    return ZT_SFX_PLATFORM_UNKNOWN;
}

const wchar_t* ZipSfxOptions::getProgramGroupName() {
    const wchar_t* text = groups_.text.c_str();
    const u32 length = groups_.text.getLength();
    // Without a bar the whole text is the name. The result is held in a member, so the next call
    // replaces it.
    groupName_ = ZtString(text, findAny(text, 0, length, L"|"));
    return groupName_.c_str();
}

// Skips the group name and the field after it, then makes one line per item. For
// Tools|x|("a.exe","Run")| the items start at offset 8, and the line is a.exe, Run followed by a
// line break.
const wchar_t* ZipSfxOptions::getProgramGroupItems() {
    groupItems_ = L"";
    const wchar_t* text = groups_.text.c_str();
    const u32 length = groups_.text.getLength();
    const u32 first = findAny(text, 0, length, L"|");
    const u32 second = first < length ? findAny(text, first + 1, length, L"|") : length;
    if (second >= length) return groupItems_.c_str();
    u32 start = second + 1;
    for (;;) {
        const u32 bar = findAny(text, start, length, L"|");
        // An item counts only if a bar closes it, and an empty item ends the list.
        if (bar >= length || bar == start) break;
        // "(" first "," second ")"; a part that is missing leaves its text empty.
        const u32 open = findAny(text, start, bar, L"(");
        const u32 from = open < bar ? open + 1 : start;
        // The first comma splits the item, even one inside quotes. With no comma the search
        // returns `bar`, so the first part runs up to the bar and the second stays empty.
        const u32 comma = findAny(text, from, bar, L",");
        const u32 close = comma < bar ? findAny(text, comma + 1, bar, L")") : bar;
        groupItems_ += unquote(text + from, comma - from);
        groupItems_ += L", ";
        if (comma < bar) groupItems_ += unquote(text + comma + 1, close - comma - 1);
        groupItems_ += L"\r\n";
        start = bar + 1;
    }
    return groupItems_.c_str();
}

const wchar_t* ZipSfxOptions::getRegisterExtensionsDisplay() {
    extensionsDisplay_ = L"";
    const wchar_t* text = extensions_.text.c_str();
    const u32 length = extensions_.text.getLength();
    // The search takes either character as a marker, not the pair. In ^zip|$zipx| the markers are
    // at 0 and 5 and the bars at 4 and 10, which gives zip, zipx.
    u32 marker = findAny(text, 0, length, L"^$");
    bool firstOne = true;
    while (marker < length) {
        const u32 bar = findAny(text, marker + 1, length, L"|");
        // A name with no closing bar is left out. Text between a bar and the next marker is
        // skipped too.
        if (bar >= length) break;
        if (!firstOne) extensionsDisplay_ += L", ";
        extensionsDisplay_ += ZtString(text + marker + 1, bar - marker - 1);
        firstOne = false;
        marker = findAny(text, bar, length, L"^$");
    }
    return extensionsDisplay_.c_str();
}
