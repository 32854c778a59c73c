/*
 * Answers the format table's questions about three formats from the probe's header bytes alone,
 * with a sure bid or none.
 */
#include "archive/table_recognisers.h"

#include <cstring>

namespace {

// The armour header line of an OpenPGP message.
constexpr char kArmourHeader[] = "-----BEGIN PGP MESSAGE-----";
// sizeof counts the closing null too, which a message does not hold.
constexpr u32 kArmourHeaderLength = sizeof(kArmourHeader) - 1;  // 27

u32 bidOn(bool mark) { return mark ? FormatProbe::kSureBid : FormatProbe::kNoBid; }

}  // namespace

// The empty last entry marks the end, as the header declares these arrays without a size.
constinit const FormatExtension kCabinetExtensions[] = {{L"cab", ZT_ARCHIVE_CABINET}, {}};
constinit const FormatExtension kRarExtensions[] = {{L"rar", ZT_ARCHIVE_RAR}, {}};
constinit const FormatExtension kOpenPGPExtensions[] = {
    {L"asc", ZT_ARCHIVE_OPENPGP}, {L"gpg", ZT_ARCHIVE_OPENPGP}, {L"pgp", ZT_ARCHIVE_OPENPGP}, {}};

u32 recogniseCabinet(FormatProbe& probe) {
    return bidOn(probe.headerLength() > 40 && std::memcmp(probe.header(), "MSCF", 4) == 0);
}

u32 recogniseRar(FormatProbe& probe) {
    return bidOn(probe.headerLength() > 5 && std::memcmp(probe.header(), "Rar!\x1A", 5) == 0);
}

u32 recogniseOpenPGP(FormatProbe& probe) {
    const u8* h = probe.header();
    const u32 n = probe.headerLength();
    // Length is tested before bytes are read: 0x85 needs 8 bytes, while a text start such as '-'
    // (0x2D) needs all 27 for the compare.
    return bidOn(n > 7 && (h[0] >= 0x80 ||
                           (n > 26 && std::memcmp(h, kArmourHeader, kArmourHeaderLength) == 0)));
}
