// The extensions and recognisers the format table gives to rows whose own folders do not carry
// them: the cabinet, which has no folder (it is detected only), RAR and OpenPGP.
#pragma once

#include "engine/archive_format.h"

extern const FormatExtension kCabinetExtensions[];
extern const FormatExtension kRarExtensions[];
extern const FormatExtension kOpenPGPExtensions[];

// "MSCF" at the start of data longer than 40 bytes.
u32 recogniseCabinet(FormatProbe& probe);
// "Rar!" and 0x1A at the start.
u32 recogniseRar(FormatProbe& probe);
// A binary packet (a first byte from 0x80 up) or the armour header line; asked only when the
// file's extension names OpenPGP.
u32 recogniseOpenPGP(FormatProbe& probe);
