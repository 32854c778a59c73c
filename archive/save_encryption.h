// The encryption rule of every save of an update archive (save, saveCopy, saveCopyStream): data
// that was stored encrypted is never written again in the clear unless the caller asked for
// exactly that, and options that ask for an encryption never get an archive written without it.
// DelayArchive decides it before anything is written (ztApplySaveEncryption); DelayArchiveSaver
// hands the entry encryption the options ask for to the entries of a ZIP writer
// (ztEntryEncryptionAsked), and tells the ZIP writer which copies hold data stored encrypted
// (ztHoldsStoredEncryption), whose encryption a skip of the password listener may not take away.
//
// Data stored encrypted: an entry flagged encrypted of a ZIP, 7z, RAR or any other archive, and
// every entry of an encrypted OpenPGP message or of an archive whose names were stored encrypted
// (encrypted 7z or RAR headers, an encrypted ZIP directory: the names alone were secret). An entry
// brought in from another archive is that archive's data, whatever link brings it: an archive
// link, or a remote link, whose archive is opened through the save's context (which keeps the
// reader the save then copies from). What
// asks for it in the clear, and nothing else: flag 0x08 of the save's archive options (the
// source's encryption is not carried over), for the whole save; and, for one entry of a ZIP
// source saved as ZIP, item options of that entry that take the encryption
// (ZT_IOPT_TAKE_ENCRYPTION) and name no method, an explicit request that decrypts it alone (unless
// the save's options ask for an encryption, which every entry then takes).
//
// What the options ask for: the archive options' method with a passphrase or recipients (flags
// 1, 2 or 3), or the method of the item options given to the save. A ZIP archive writes either: a
// strong directory method encrypts the directory and every entry, the traditional one (which no
// directory carries) and the item options' method (traditional, AE-1, AE-2 or strong) go to every
// entry. An OpenPGP message (a tar inside one too) writes the archive options' OpenPGP cipher; no
// other type encrypts.
#pragma once

#include "api/zt_archive_options.h"
#include "api/zt_archive_type.h"
#include "api/zt_certificate_store.h"
#include "api/zt_extract_archive.h"
#include "api/zt_item_options.h"

class ArchiveContext;
class DelayArchive;

// The encryption the entries of a ZIP archive take from a save's options: the item options'
// method with its key length, flags and recipients, else the directory's traditional method;
// method 0 when they ask for none.
struct EntryEncryption {
    ZT_ENCRYPT_METHOD method = ZT_ENCRYPT_NONE;
    u32 bits = 0;
    u32 flags = 0;
    ZtPtr<ZtCertificateStore> recipients;
};
EntryEncryption ztEntryEncryptionAsked(ZtArchiveOptionsCD* directory, ZtItemOptions* itemOptions);

// Whether `entry` of `archive` holds data stored encrypted (see above): what a ZIP writer of a
// save may not write in the clear for a skip (ZipCreateArchive::setStoredEncryption).
bool ztHoldsStoredEncryption(ZtExtractArchive* archive, ZtArchiveItem* entry);

// Whether the source of `archive` kept its names secret: encrypted 7z or RAR headers, an
// encrypted ZIP directory, an encrypted OpenPGP message. Nothing of such a source may reach a
// stream before its copy has written every entry (a later entry's encryption can still be refused
// or cancelled): saveCopyStream holds the archive back until then.
bool ztSourceHidesNames(DelayArchive& archive);

// Decides the encryption of a save of `archive` into `type` with `options` (the options the save
// writes with) and `itemOptions` (those given to the save, may be null), before anything is
// written:
// - options that ask for an encryption `type` cannot write: 1008;
// - options that ask for one the type writes: every entry is written with it. A password listener
//   that skips the request (answers 1 or 2) for an entry of data stored encrypted fails that
//   entry with 1008 before any of its data is written (the ZIP writer refuses the skip, and a
//   skipped directory encryption that would have covered the entry; the OpenPGP writer refuses
//   every skip with 505), and so the save, before the target is replaced (an entry brought in
//   from another archive is left out and reported instead, as any entry the user brings in that
//   fails); a skip for a new file brought in from disk writes that file in the clear, as the
//   listener chose;
// - options that ask for none while the save holds data stored encrypted (its source is an
//   encrypted OpenPGP message or an archive whose names were stored encrypted, whatever its
//   entries are, or the tree holds an entry of data stored encrypted): an encrypted OpenPGP source
//   saved as a message takes its message's cipher and the kind of its session keys (1 passphrase,
//   2 recipients, 3 both; AES-256 when the cipher is not known yet), so that the writer asks the
//   password listener for them again, and the source itself goes to the writer on the context
//   (PGPCreateArchive::kSourceMessage), whose message then keeps the source's recipients; a ZIP
//   target whose encrypted entries are all ZIP entries copies them as they are stored, still
//   encrypted; every other save fails with 1008. Flag 0x08 (the source's encryption is not carried
//   over) lets such data go without.
// Returns the options to write with: a copy when they change, so that the caller's (or the
// archive's own) stay as they were. Whatever an earlier save left on the context is cleared first.
ZtPtr<ZtArchiveOptions> ztApplySaveEncryption(ArchiveContext* context, ZtArchiveOptions* options,
                                              ZtItemOptions* itemOptions, DelayArchive& archive,
                                              ZT_ARCHIVE_TYPE type);
