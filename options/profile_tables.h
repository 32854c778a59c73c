// The keyword tables of the create and extract profiles: each enumeration value of a profile is
// written into the option XML as a word of its table (rows {name, code} ended by a null name;
// the first row with a matching code is written, the first with a matching name, compared without
// regard to case, is read).
#pragma once

#include "core/xml_attribute_text.h"

// "all" 0, "freshen" 1, "update" 4, "archive" 5, "incremental" 2, "-incremental" 3
extern const NAME_CODE tblAddMode[];
// "current" 0, "newest" 1, "oldest" 2, "original" 3
extern const NAME_CODE tblArchiveDate[];
// "none" 0, "format" 1, "quick" 2, "wipe" 3
extern const NAME_CODE tblDiskFormat[];
// The create form: "none" 0, "dos" 1, "mac" 2, "unix" 3, "os" 4
extern const NAME_CODE tblEol[];
// The extract form: the create form's rows, then "EBCDIC_NL" 5, "EBCDIC_LF" 6, "EBCDIC_CRLF" 7,
// "EBCDIC_LFCR" 8, "EBCDIC_CRNL" 9
extern const NAME_CODE tblEolExtract[];
// "none" 0, "dos" 1, "os2" 2
extern const NAME_CODE tblNameConvert[];
// "never" 0, "prompt" 1, "all" 2
extern const NAME_CODE tblOpenWrite[];
// "prompt" 4, "all" 3, "never" 0, "increment" 6
extern const NAME_CODE tblOverwrite[];
// "none" 0, "relative" 1, "specify" 2, "full" 3
extern const NAME_CODE tblPathStorage[];
// "all" 0, "freshen" 1, "update" 2
extern const NAME_CODE tblExtractMode[];
