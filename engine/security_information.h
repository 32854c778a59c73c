// Delivering the security reports (how an archive or item is encrypted, who signed it) to the
// listeners of a job. The ZIP and OpenPGP readers and writers call ztSetSecurityInformation when
// they learn it; the archive context calls reportSecurityInformation at the start of every
// progress End. Nothing is delivered unless the context's flags ask for security reports (0x2).
//
// Tar and OpenPGP streams learn their encryption before their items exist, so for those archive
// types (4 to 7, 25 and 0x1904) the encryption report is parked as the archive object "/EI::" and
// handed over later, with the End of each item's extract (5), add (9) or directory load (10) phase.
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_archive_item.h"
#include "api/zt_item_collection.h"
#include "api/zt_security_information.h"

// The archive object under which the encryption report of a Tar or OpenPGP archive waits.
inline constexpr const wchar_t* ZT_ENCRYPTION_INFO_OBJECT = L"/EI::";

// A null context or root: 102. With the context asking for reports: the encryption report (or,
// with `store`, its absence) is parked for Tar and OpenPGP archives and otherwise lent to the
// listeners as interface 78 under phase 51; the authentication report is lent as interface 79.
// The archive named to the listeners is the item's when an item is given, else `root`.
void ztSetSecurityInformation(ZtArchiveContext* context, ZtArchiveRootFolder* root,
                              ZtArchiveItem* item, ZtEncryptionInformation* encryption,
                              ZtAuthenticationInformation* authentication, bool store);

// Hands a parked encryption report to the listeners (interface 78, phase 51) when `phase` is 5, 9
// or 10 and `root` is a Tar or OpenPGP archive; a Tar writer that is the inner writer of a nested
// pair reports for the pair's outer writer. Runs without the context's lock held by the caller.
void reportSecurityInformation(ZtArchiveContext* context, ZtArchiveRootFolder* root,
                               ZtArchiveItem* item, ZT_PROGRESS phase);
