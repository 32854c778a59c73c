// PGPMessageDecryptor: the decryption of an OpenPGP message's encrypted data for the reader, done
// once per message: the session key from the user's own keys or from one passphrase (asked once
// per job: the key found is kept on the archive context under the reader), the cipher stream with
// OpenPGP's random prefix and its quick check, and, for integrity-protected data (tag 18), the
// SHA-1 over the plaintext that the modification-detection packet closes (checkIntegrity).
//
// Errors name their cause: a session-key packet that one of the user's keys or the passphrase could
// have opened but did not (a wrong passphrase) and a failed quick check or integrity check are 9;
// else a session-key packet of an algorithm we do not read is the answer (509), whatever other keys
// the message is also for; a message only for keys the user does not hold is 9. Data of an
// authenticated mode (version 2 of tag 18) is 509 before any passphrase is asked.
#pragma once

#include "api/zt_archive_context.h"
#include "api/zt_certificate.h"
#include "api/zt_crypto_key.h"
#include "api/zt_stream.h"
#include "openpgp/pgp_message_state.h"
#include "openpgp/pgp_message_stats.h"

class PGPMessageDecryptor {
public:
    // `root` is the reader: the kept session key, the passphrase request and the security report
    // go under it; `stats` receives the cipher and the session-key packets made up; `item` (may be
    // null) is the data the passphrase is asked for.
    PGPMessageDecryptor(ZtArchiveRootFolder* root, PGPMessageStats& stats, ZtArchiveItem* item)
        : root_(root), stats_(stats), item_(item) {}

    // The plaintext of an encrypted packet's body (tag 18 with `integrityProtected`, else tag 9),
    // after the prefix; the session-key packets of `state` are used up. For tag 18 the integrity
    // check to come is left in `state`.
    ZtPtr<ZtStream> decrypt(ZtArchiveContext* context, PGPMessageState& state, ZtStream* body,
                            bool integrityProtected);
    // The modification-detection packet (`bodyLen` octets) met in `rest`, the plaintext, which
    // must end after it: 9 unless the code is the one of the data read.
    static void checkIntegrity(PGPMessageState& state, u32 bodyLen, ZtStream* rest);

private:
    ZtPtr<ZtCryptoKey> findSessionKey(ZtArchiveContext* context, PGPMessageState& state,
                                      ZtPtr<ZtCertificate>& opener);
    void reportEncryption(ZtArchiveContext* context, ZtCertificate* opener);

    ZtArchiveRootFolder* root_;
    PGPMessageStats& stats_;
    ZtArchiveItem* item_;
};
