// The tar rows of the format table: types 4 (old), 5 (ustar), 6 (GNU) and 7 (pax), all read by
// TarExtractArchive whatever form their headers have, and written by TarCreateArchive in their
// form (the old form as pax). Data that has no readable tar header at all is not a tar (1205); an
// archive whose walk stops after some entries opens with them, and its extraction reports the
// walk's code as a warning.
#pragma once

#include "engine/archive_format.h"

extern const ArchiveFormat kTarV7Format;
extern const ArchiveFormat kTarUstarFormat;
extern const ArchiveFormat kTarGnuFormat;
extern const ArchiveFormat kTarPaxFormat;
