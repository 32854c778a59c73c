// The session-key packets of an encrypted OpenPGP message (RFC 4880, 5.1 and 5.3): a random
// session key, one public-key encrypted session-key packet (tag 1) per recipient key and one
// symmetric-key encrypted session-key packet (tag 3) for a passphrase, as the message writer puts
// them before the encrypted data, and the session key got back out of one such packet, as the
// reader needs it. The public-key mathematics is the recipient key's (PGPCert::Key).
#pragma once

#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_certificate_store.h"
#include "api/zt_crypto_key.h"
#include "api/zt_stream.h"
#include "core/zt_buffer.h"

class PGPSessionKeys {
public:
    // The S2K the writer uses: iterated and salted, coded count 0xA8 (1,572,864 octets).
    static constexpr u8 kWriterCount = 0xA8;

    // A session key of `algId` from random octets of the context's provider, in the OpenPGP
    // cipher-feedback mode. Null context 102; a cipher outside the OpenPGP map 509.
    static ZtPtr<ZtCryptoKey> createKey(ZtArchiveContext* ctx, u32 algId);
    // Writes one public-key encrypted session-key packet for each recipient that is an OpenPGP
    // key able to take it; returns the number written. Recipients left out (not OpenPGP keys, or
    // keys that refuse: no encryption algorithm, Elgamal in FIPS mode) go to `skipped` when given.
    // Null context or stream 102; no recipients or key: 0; a short write 202.
    static u32 wrapKey(ZtArchiveContext* ctx, ZtStream* stream, ZtCertificateStore* recipients,
                       ZtCryptoKey* sessionKey,
                       std::vector<ZtPtr<ZtCertificate>>* skipped = nullptr);
    // The symmetric-key encrypted session-key packet of `sessionKey` under `passphrase` (its
    // octets up to the first zero): C3, K + 14, version 4, the cipher, S2K 3 with SHA-1 (SHA-256
    // for AES), eight random salt octets, 0xA8, and the cipher id and key encrypted with a zero IV.
    // Empty when the passphrase or the key is empty. A key without algorithm 500; a key whose
    // length is not its cipher's 104.
    static void buildSymKeyPacket(ZtArchiveContext* ctx, const ZtBuffer& passphrase,
                                  ZtCryptoKey* sessionKey, ZtBuffer& packet);
    // Writes that packet; returns 1, or 0 when there was nothing to write. A short write 202.
    static u32 wrapSymKey(ZtArchiveContext* ctx, ZtStream* stream, const ZtBuffer& passphrase,
                          ZtCryptoKey* sessionKey);

    // The session key of one public-key encrypted session-key packet body, tried with every
    // OpenPGP certificate of `store` (their private keys, asked through the session's key-password
    // listener); `certificate` receives the one that opened it. Null when none did; `tried`
    // (when given) is then set if a key of the store that the packet names (any key, for a packet
    // that names none) was tried and failed: a wrong or declined passphrase, a damaged packet. Null
    // store or body, or a body below 12 octets 104.
    static ZtPtr<ZtCryptoKey> unwrapKeyPGP(ZtSession* session, ZtCertificateStore* store,
                                           const u8* body, u32 length,
                                           ZtPtr<ZtCertificate>& certificate,
                                           bool* tried = nullptr);
    // The session key of one symmetric-key encrypted session-key packet body under `passphrase`
    // (its octets up to the first zero): the decrypted key when the packet carries one, else the
    // passphrase's key itself. Null for a packet version other than 4, and when the decrypted key
    // does not name a known cipher of its own length (the sign of a wrong passphrase). Null context
    // 102; an empty passphrase or a body cut short 104.
    static ZtPtr<ZtCryptoKey> unwrapSymKeyPGP(ZtArchiveContext* ctx, const ZtBuffer& passphrase,
                                              const ZtBuffer& body);
};
