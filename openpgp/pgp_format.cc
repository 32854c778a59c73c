#include "openpgp/pgp_format.h"

#include <cstring>

#include "openpgp/pgp_create_archive.h"
#include "openpgp/pgp_extract_archive.h"

namespace {

ZtPtr<ExtractArchive> pgpReader(ZtSession*, ZT_ARCHIVE_TYPE) {
    return ZtPtr<ExtractArchive>(PGPExtractArchive::create());
}

const FormatExtension kOpenPGPExtensions[] = {
    {L"asc", ZT_ARCHIVE_OPENPGP}, {L"gpg", ZT_ARCHIVE_OPENPGP}, {L"pgp", ZT_ARCHIVE_OPENPGP}, {}};

// The armour header line of an OpenPGP message.
constexpr char kArmourHeader[] = "-----BEGIN PGP MESSAGE-----";
constexpr u32 kArmourHeaderLength = sizeof(kArmourHeader) - 1;  // 27

// A binary packet (a first byte from 0x80 up) or the armour header line; asked only when the
// file's extension names OpenPGP.
u32 recogniseOpenPGP(FormatProbe& probe) {
    const u8* h = probe.header();
    const u32 n = probe.headerLength();
    const bool mark =
        n > 7 &&
        (h[0] >= 0x80 || (n > 26 && std::memcmp(h, kArmourHeader, kArmourHeaderLength) == 0));
    return mark ? FormatProbe::kSureBid : FormatProbe::kNoBid;
}

}  // namespace

constinit const ArchiveFormat kOpenPGPFormat = {
    .type = ZT_ARCHIVE_OPENPGP,
    .reader = pgpReader,
    .unrecognised = ZT_E_WRONG_STREAM,
    .missingReader = ZT_E_WRONG_STREAM,
    .writer = ztMakePGPCreateArchive,
    .missingWriter = ZT_E_NOT_AVAILABLE,
    .extensions = kOpenPGPExtensions,
    .recognise = recogniseOpenPGP,
    .evidence = FormatEvidence::kNamedOnly,
};
