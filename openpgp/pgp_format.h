// The OpenPGP row of the format table: type 25 read (a file that does not start with an OpenPGP
// packet or armour is 1009); the writer comes with the message writer.
#pragma once

#include "engine/archive_format.h"

extern const ArchiveFormat kOpenPGPFormat;
