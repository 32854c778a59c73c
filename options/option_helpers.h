// Free helpers of the option layer: a certificate id (issuer and serial number) as XML
// attributes and taken from a certificate, the light scrambling of stored strings and of
// passphrases held in memory, the personal-certificate filter, and the two constant answers of
// the layer. ztFilterCertificateStore is in certificate_store_filter.h.
//
// The scrambling hides a text from a glance at an option file; it is not encryption. The option
// layer writes no secret with it: stored passwords are only read, for older files, and go into
// wiped memory.
#pragma once

#include "api/zt_certificate.h"
#include "core/xml_document.h"
#include "core/zt_buffer.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

// The flag of ztDescrambleString for texts scrambled from UTF-16LE characters.
inline constexpr u32 ZT_SCRAMBLE_UTF16 = 0x10;

// Reads the attributes `issuer` and `serial` (Base64) of `element` into the buffers; a missing
// attribute, or one that does not decode, empties its buffer. True only when both attributes are
// present. Null element: 104.
bool ztLoadCertificateID(ZtXMLElement* element, ZtBuffer& issuer, ZtBuffer& serial);
// Sets both attributes to the Base64 of the buffers when both hold bytes, otherwise removes both.
// Null element: 104.
void ztSaveCertificateID(ZtXMLElement* element, const ZtBuffer& issuer, const ZtBuffer& serial);

// The issuer name (DER) and serial-number blob (least significant byte first, a zero byte added
// when the top bit is set) of `certificate`; both emptied for a null certificate or a piece it
// does not have.
void ztGetCertificateID(ZtCertificate* certificate, ZtBuffer& issuer, ZtBuffer& serial);

// Whether `certificate` is one of the user's own that the personal filters let through: it has a
// private key; when `issuer` is not empty, the issuer's common name equals it; when `unit` is
// not empty, one organisational unit of the subject equals it exactly (a shorter or empty unit
// does not stand for a longer one, and an empty unit in the certificate matches nothing).
bool ztMatchPersonalCertificate(ZtCertificate* certificate, const wchar_t* issuer,
                                const wchar_t* unit);

// Byte i of a block of n bytes XOR the low 8 bits of (n - i): its own inverse. `in` and `out`
// may be the same block.
void xor_buff(const unsigned char* in, unsigned char* out, unsigned int length);
// `out` receives the Base64 text (zero-terminated) of the scrambled UTF-32LE bytes of `text`
// (4 bytes a character, no terminator); an empty or null text empties `out`.
void ztScrambleString(ZtBuffer& out, const wchar_t* text);
// Appends the clear text of a scrambled Base64 value to `out`: 4-byte little-endian characters,
// or with ZT_SCRAMBLE_UTF16 UTF-16LE characters (pairs of surrogates joined, a lone surrogate
// "?"). Text that does not decode, or decodes to nothing, leaves `out` as it was; a value of the
// wrong form gives an unreadable text, never a failure. Every scratch block is wiped.
void ztDescrambleString(ZtString& out, const char* base64, u32 flags);

// The default FIPS mode: off (the options switch it on).
bool ztGetDefaultFIPS();
// The virus-scan feature: counts as disabled.
bool ztIsEnabledAV();
