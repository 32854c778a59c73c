/*
 * Tables that pair the text names of archive and extraction settings with numeric codes. Each ends
 * with a null name, and since that row's code 0 also belongs to a real entry, only the name marks
 * the end.
 */
#include "options/profile_tables.h"

// Codes don't follow row order: "update" is the third row but has code 4.
const NAME_CODE tblAddMode[] = {
    {"all", 0},         {"freshen", 1},      {"update", 4}, {"archive", 5},
    {"incremental", 2}, {"-incremental", 3}, {nullptr, 0},
};

const NAME_CODE tblArchiveDate[] = {
    {"current", 0}, {"newest", 1}, {"oldest", 2}, {"original", 3}, {nullptr, 0},
};

const NAME_CODE tblDiskFormat[] = {
    {"none", 0}, {"format", 1}, {"quick", 2}, {"wipe", 3}, {nullptr, 0},
};

const NAME_CODE tblEol[] = {
    {"none", 0}, {"dos", 1}, {"mac", 2}, {"unix", 3}, {"os", 4}, {nullptr, 0},
};

const NAME_CODE tblEolExtract[] = {
    {"none", 0},        {"dos", 1},         {"mac", 2},       {"unix", 3},
    {"os", 4},          {"EBCDIC_NL", 5},   {"EBCDIC_LF", 6}, {"EBCDIC_CRLF", 7},
    {"EBCDIC_LFCR", 8}, {"EBCDIC_CRNL", 9}, {nullptr, 0},
};

const NAME_CODE tblNameConvert[] = {
    {"none", 0},
    {"dos", 1},
    {"os2", 2},
    {nullptr, 0},
};

const NAME_CODE tblOpenWrite[] = {
    {"never", 0},
    {"prompt", 1},
    {"all", 2},
    {nullptr, 0},
};

// Row position is not the code here either: "prompt" comes first with 4, while 0 means "never".
const NAME_CODE tblOverwrite[] = {
    {"prompt", 4}, {"all", 3}, {"never", 0}, {"increment", 6}, {nullptr, 0},
};

const NAME_CODE tblPathStorage[] = {
    {"none", 0}, {"relative", 1}, {"specify", 2}, {"full", 3}, {nullptr, 0},
};

// "update" is 2 here but 4 in tblAddMode, so the two tables can't be interchanged.
const NAME_CODE tblExtractMode[] = {
    {"all", 0},
    {"freshen", 1},
    {"update", 2},
    {nullptr, 0},
};
