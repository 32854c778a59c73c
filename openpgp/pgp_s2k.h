// String-to-key (RFC 4880, section 3.7): how OpenPGP turns a passphrase into a symmetric key, for
// passphrase-protected secret keys and for symmetric-key encrypted session-key packets. Specifier
// types 0 (simple), 1 (salted) and 3 (iterated and salted) are read; type 2 and every type above 3
// are refused. Every copy of a passphrase or key is wiped before it is freed.
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_crypto_key.h"
#include "api/zt_session.h"
#include "core/zt_types.h"

// The octets of the passphrase hashed by an iterated specifier's coded count.
inline constexpr u32 ztPGPS2KCount(u8 coded) {
    return (16u + (coded & 15u)) << ((coded >> 4) + 6u);
}

// Derives `keyLen` octets into `key` from the specifier at `s2k` (at most `s2kAvail` octets) and
// sets `s2kLen` to the specifier's length (2, 10 or 11). Without a passphrase one is asked through
// the session's key-password listener under `promptName`; false when that is not answered with 0.
// Null session, key or specifier 102; a specifier shorter than its type needs, type 2 or above 3,
// or a key needing no or more than eight digests 104; an unknown hash 509.
bool ztDecodeS2K(ZtSession* session, u8* key, u32& s2kLen, u32 keyLen, const u8* s2k, u32 s2kAvail,
                 const char* promptName, const char* passphrase);

// The key of the cipher that `spec` names, derived from `passphrase` (NUL-terminated) in the
// OpenPGP cipher-feedback mode; `consumed` receives the octets of `spec` used. With
// `secretKeyForm` the protection octets of a secret-key packet are read (254 or 255, the cipher and
// the specifier; or the legacy form: a lone cipher id, keyed by MD5 of the passphrase); without,
// the body of a symmetric-key encrypted session-key packet (version, cipher, specifier). Null
// arguments 102; `spec` cut short 104; an unknown cipher 509; a failed derivation 500.
ZtPtr<ZtCryptoKey> ztGetPGPPassKey(ZtArchiveContext* ctx, const u8* spec, u32 specLen,
                                   const char* passphrase, u32& consumed, bool secretKeyForm);
