// The ASCII armour of OpenPGP messages (RFC 4880, section 6), both directions. The writer puts the
// header lines (with the archive comment as "Comment: " lines) in front of the armour encode
// stream and the footer after it; the reader's packet loop hands a stream that starts with an
// armour header line to ztDecodePGPArmor and reads the binary message from what it returns. The
// Base64 body and its CRC-24 line are the encode and decode streams' coding 9.
#pragma once

#include <string>
#include <vector>

#include "api/zt_stream.h"
#include "core/zt_types.h"

// The header line of a message, and the two header lines of key blocks the reader accepts.
inline constexpr char PGP_ARMOR_MESSAGE[] = "-----BEGIN PGP MESSAGE-----";
inline constexpr char PGP_ARMOR_PUBLIC_KEY[] = "-----BEGIN PGP PUBLIC KEY BLOCK-----";
inline constexpr char PGP_ARMOR_PRIVATE_KEY[] = "-----BEGIN PGP PRIVATE KEY BLOCK-----";
inline constexpr char PGP_ARMOR_FOOTER[] = "-----END PGP MESSAGE-----\n";
// The most octets of comment text on one "Comment: " line.
inline constexpr u32 PGP_ARMOR_COMMENT_OCTETS = 65;

// The texts of the "Comment: " lines for a UTF-8 comment. Tabs, CRs, LFs and CR LF pairs count as
// one space each but never end a line's text; a line holds at most 65 octets and breaks only
// between characters, so every line is valid UTF-8 on its own. A comment of nothing but tabs and
// line ends gives no line.
std::vector<std::string> ztPGPArmorCommentLines(const std::string& utf8);

// Writes the header lines: BEGIN, Version, the comment's lines (null or empty: none) and the empty
// line. Null stream 102.
void ztWritePGPArmorHeader(ZtStream* out, const wchar_t* comment);
// The Base64 body encoder over `out` (LF line ends, 76 characters a line, the CRC-24 line when it
// is closed).
ZtPtr<ZtStream> ztCreatePGPArmorEncoder(ZtStream* out);
// Writes the END line; the encoder over the same stream must have been closed. Null stream 102.
void ztWritePGPArmorFooter(ZtStream* out);

// Reads the armour header section of `stream` and returns the binary data that follows: a decode
// stream that throws 1002 when it is closed after the data and the checksum line is missing or
// wrong. With `firstConsumed` the caller has read the header line's first '-'. The "Comment: "
// lines, joined, go to `comment` when it is not null. Null stream 102; no header line before the
// end, or a first line that is not a message, public-key or private-key header (a cleartext
// signature among them) 104.
ZtPtr<ZtStream> ztDecodePGPArmor(ZtStream* stream, bool firstConsumed, std::wstring* comment);
