// The passphrase fields of the dialogs: text shown as bullets, nothing offered to input methods or
// the clipboard, and a passphrase that leaves the field once: read straight into a buffer that is
// wiped when freed, the field emptied (its undo history with it) and the intermediate copies wiped.
// Passphrases never reach the log, the settings or a notification.
#pragma once

#include <QString>

#include "core/zt_buffer.h"
#include "core/zt_types.h"

class QLineEdit;

// The longest passphrase of the kinds 0x20000 to 0x3FFFF (the AES forms of extra field 0x9901), in
// bytes: a longer one is cut to this length when such archives are made, so decryption cuts it the
// same way.
inline constexpr u32 kMaxAesPassphraseBytes = 99;
inline bool limitsPassphrase(u32 kind) { return (kind & 0xFFFE0000u) == 0x20000u; }

// Sets `field` up as a passphrase field. Pasting (Ctrl+V) still works.
void makePassphraseField(QLineEdit* field);

// The field's text as UTF-8 into `out` (emptied first; nothing is written for an empty field),
// cut to at most `maxBytes` bytes; the field is emptied.
void takePassphrase(QLineEdit* field, ZtBuffer& out, u32 maxBytes = ZT_ALL);

// The characters (code points) and the UTF-8 bytes of a text, counted without copying it.
int passphraseCharacters(const QString& text);
u32 passphraseBytes(const QString& text);
