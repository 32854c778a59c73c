// The causes an extraction's entries are counted by (EntryCause, process_archive.h): which cause a
// failed item's code stands for, which one a load's report on an entry stands for, and the groups
// a job's result counts and names them in.
#pragma once

#include <string>
#include <vector>

#include "app/process_archive.h"

// How many entries of each group a result names; the others are counted.
inline constexpr size_t kEntriesNamed = 3;

enum class EntryKind { Failure, Warning, Rename };
EntryKind kindOf(EntryCause cause);

// The cause of an item that failed with `code`.
EntryCause failureCause(u32 code);

// The cause of a load's report on an entry (ZT_PROGRESS_ENTRY_REFUSED) with `code`: 1010 is a
// changed name, whose cause the stored name `stored` tells (a name that climbs out of the folder,
// none at all, or one the archive holds already); any other code is an entry refused.
EntryCause loadReportCause(u32 code, const std::wstring& stored);

// Adds an entry to the group of its cause (and code, for the causes that keep one), naming it
// among the group's first few.
void addToGroup(std::vector<EntryGroup>& groups, EntryCause cause, i64 code, bool folder,
                const std::string& from, const std::string& to = std::string());

// How many entries the groups of `kind` count.
i64 countOf(const std::vector<EntryGroup>& groups, EntryKind kind);
