#include "formats/sevenzip/seven_zip_format.h"

#include <cstring>
#include <cwchar>

#include "core/zt_persist.h"
#include "formats/sevenzip/seven_zip_extract_archive.h"
#include "formats/sevenzip/seven_zip_multi_stream.h"

namespace {

ZtPtr<ExtractArchive> sevenZipReader(ZtSession* session, ZT_ARCHIVE_TYPE type) {
    return SevenZipExtractArchive::create(session, type);
}

bool sevenZipLoad(ExtractArchive* reader, ZtArchiveContext* context) {
    reader->loadDirectory(context);
    return true;
}

// A file named "*.001" is the first volume of a set: read through the volume stream, with the
// context's split listener asked for missing volumes. Any other name is one plain file.
ZtPtr<ZtStream> sevenZipVolumes(ZtArchiveContext* context, bool create, const wchar_t* name,
                                const ZtStat*, ZtArchiveOptions*) {
    if (create || !name) return nullptr;
    const size_t length = std::wcslen(name);
    if (length < 5 || std::wcscmp(name + length - 4, L".001") != 0) return nullptr;
    ZtPtr<ZtSplitArchiveListener> listener = context ? context->getSplitListener() : nullptr;
    return ZtPtr<ZtStream>(SevenZipMultiStream::create(listener.get(), name, 0).get());
}

const FormatExtension kSevenZipExtensions[] = {{L"7z", ZT_ARCHIVE_7Z}, {}};
const FormatExtension kIso9660Extensions[] = {
    {L"cdr", ZT_ARCHIVE_ISO9660}, {L"img", ZT_ARCHIVE_ISO9660}, {L"iso", ZT_ARCHIVE_ISO9660}, {}};

// The bytes of the start of a disk image the volume marks need.
constexpr u32 kDiskImageProbeSize = 0x9900;

u32 recogniseSevenZip(FormatProbe& probe) {
    const bool mark =
        probe.headerLength() > 6 && std::memcmp(probe.header(), "7z\xBC\xAF\x27\x1C", 6) == 0;
    return mark ? FormatProbe::kSureBid : FormatProbe::kNoBid;
}

// The disk images' marks lie in the volume descriptors from 32 KiB on.
const u8* diskImage(FormatProbe& probe) { return probe.prefix(kDiskImageProbeSize); }

// Where an HFS+ or HFSX volume keeps its volume header.
constexpr u32 kHfsPlusHeaderAt = 1024;

// The volume header's signature and version: "H+" and 4 (HFS+), "HX" and 5 (HFSX); else "CDROM"
// in the first volume descriptor.
u32 recogniseHfs(FormatProbe& probe) {
    const u8* h = probe.header();
    if (probe.headerLength() >= kHfsPlusHeaderAt + 4 &&
        (std::memcmp(h + kHfsPlusHeaderAt, "H+\0\x04", 4) == 0 ||
         std::memcmp(h + kHfsPlusHeaderAt, "HX\0\x05", 4) == 0)) {
        return FormatProbe::kSureBid;
    }
    const u8* p = diskImage(probe);
    const bool mark = p && std::memcmp(p + 32776, "CDROM", 5) == 0;
    return mark ? FormatProbe::kSureBid : FormatProbe::kNoBid;
}

// "CD001" in the first volume descriptor, and for UDF "NSR0" or "BEA0" in the third.
bool isUdf(const u8* p) {
    return std::memcmp(p + 38913, "NSR0", 4) == 0 || std::memcmp(p + 38913, "BEA0", 4) == 0;
}

u32 recogniseIso9660(FormatProbe& probe) {
    const u8* p = diskImage(probe);
    const bool mark = p && std::memcmp(p + 32769, "CD001", 5) == 0 && !isUdf(p);
    return mark ? FormatProbe::kSureBid : FormatProbe::kNoBid;
}

// A UDF volume without ISO 9660 descriptors: its volume recognition sequence opens with "BEA01"
// at 32 KiB and goes on with "NSR02" or "NSR03" in the next descriptor (2048 bytes on, or a
// block of 4096 on), and an anchor volume descriptor pointer (a descriptor tag of type 2 whose
// checksum holds and that names its own place) lies at sector 256 of one of the block sizes a
// volume has.
bool isPureUdf(FormatProbe& probe, const u8* p) {
    if (std::memcmp(p + 32769, "BEA01", 5) != 0) return false;
    const auto nsr = [p](u32 at) {
        return std::memcmp(p + at, "NSR02", 5) == 0 || std::memcmp(p + at, "NSR03", 5) == 0;
    };
    if (!nsr(32768 + 2048 + 1) && !nsr(32768 + 4096 + 1)) return false;
    ZtStream* stream = probe.stream();
    if (!stream) return false;
    const u64 size = static_cast<u64>(stream->seek(0, ZT_SEEK_END, 0));
    for (const u32 block : {512u, 1024u, 2048u, 4096u}) {
        const u64 at = u64{256} * block;
        u8 tag[16];
        if (at + sizeof tag > size ||
            stream->seek(static_cast<i64>(at), ZT_SEEK_BEGIN, 0) != static_cast<i64>(at) ||
            ztStreamReadFully(stream, tag, sizeof tag) != sizeof tag)
            continue;
        u8 sum = 0;
        for (u32 i = 0; i < sizeof tag; ++i) {
            if (i != 4) sum = static_cast<u8>(sum + tag[i]);
        }
        if (tag[0] == 2 && tag[1] == 0 && sum == tag[4] && ztGetLE32(tag + 12) == 256) return true;
    }
    return false;
}

u32 recogniseUdf(FormatProbe& probe) {
    const u8* p = diskImage(probe);
    const bool mark =
        p && (std::memcmp(p + 32769, "CD001", 5) == 0 ? isUdf(p) : isPureUdf(probe, p));
    return mark ? FormatProbe::kSureBid : FormatProbe::kNoBid;
}

}  // namespace

constinit const ArchiveFormat kSevenZipFormat = {
    .type = ZT_ARCHIVE_7Z,
    .reader = sevenZipReader,
    .unrecognised = ZT_E_UNKNOWN_ARCHIVE,
    .missingReader = ZT_E_NOT_AVAILABLE,
    .missingWriter = ZT_E_BAD_ARGUMENT,
    .load = sevenZipLoad,
    .volumes = sevenZipVolumes,
    .extensions = kSevenZipExtensions,
    .recognise = recogniseSevenZip,
    .evidence = FormatEvidence::kSignature,
};
constinit const ArchiveFormat kHfsFormat = {
    .type = ZT_ARCHIVE_HFS,
    .reader = sevenZipReader,
    .unrecognised = ZT_E_UNKNOWN_ARCHIVE,
    .missingReader = ZT_E_NOT_AVAILABLE,
    .missingWriter = ZT_E_BAD_ARGUMENT,
    .load = sevenZipLoad,
    .recognise = recogniseHfs,
    .evidence = FormatEvidence::kSignature,
};
constinit const ArchiveFormat kIso9660Format = {
    .type = ZT_ARCHIVE_ISO9660,
    .reader = sevenZipReader,
    .unrecognised = ZT_E_UNKNOWN_ARCHIVE,
    .missingReader = ZT_E_NOT_AVAILABLE,
    .missingWriter = ZT_E_BAD_ARGUMENT,
    .load = sevenZipLoad,
    .extensions = kIso9660Extensions,
    .recognise = recogniseIso9660,
    .evidence = FormatEvidence::kSignature,
};
constinit const ArchiveFormat kUdfFormat = {
    .type = ZT_ARCHIVE_UDF,
    .reader = sevenZipReader,
    .unrecognised = ZT_E_UNKNOWN_ARCHIVE,
    .missingReader = ZT_E_NOT_AVAILABLE,
    .missingWriter = ZT_E_BAD_ARGUMENT,
    .load = sevenZipLoad,
    .recognise = recogniseUdf,
    .evidence = FormatEvidence::kSignature,
};
