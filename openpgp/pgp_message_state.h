// PGPMessageState: what the OpenPGP reader's packet loop carries from one call to the next while
// it walks one message: the streams and container packets it descended into, the session-key
// packets met before the encrypted data, the session key found, and the integrity check of the
// encrypted data that is still to be read, and the checks of the message's signatures. It lives on
// the archive context, under the reader, from the start of a message to its end; the session key is
// wiped with it.
#pragma once

#include <memory>
#include <vector>

#include "api/zt_crypto_key.h"
#include "api/zt_pgp_packet.h"
#include "api/zt_stream.h"
#include "openpgp/pgp_message_signatures.h"
#include "streams/stream_with_hash.h"

class PGPMessageState : public ZtObjectImpl<ZtObject> {
public:
    // The name under which the state is kept on the context.
    static constexpr const wchar_t* kName = L"ZtPGPMessage";

    ZtObject* getInterface(u32) override { return nullptr; }

    // One level the loop descended into: the stream it returns to, the container packet current
    // there, and the body to read to its end when the level is left.
    struct Level {
        ZtPtr<ZtStream> outer;
        ZtPtr<ZtPGPPacket> container;
        ZtPtr<ZtStream> body;
    };

    std::vector<Level> levels;
    ZtPtr<ZtPGPPacket> container;
    std::vector<ZtPtr<ZtPGPPacket>> publicKeyWraps;
    std::vector<ZtPtr<ZtPGPPacket>> symmetricKeyWraps;
    ZtPtr<ZtCryptoKey> sessionKey;
    // The plaintext of integrity-protected data whose modification-detection packet is still to
    // come.
    ZtPtr<StreamWithHash> integrity;
    // The armour decoder of an armoured message: closed at the end, which checks its CRC-24.
    ZtPtr<ZtStream> armour;
    // The one-pass and signature packets met so far, with the hashes the literal data is read
    // through.
    std::shared_ptr<PGPMessageSignatures> signatures;
    // A literal packet or key material was met: a message with neither holds nothing to extract.
    bool literalSeen = false;
    bool keysSeen = false;
    // A one-pass or signature packet of the message was met.
    bool signaturesSeen = false;
    // A packet header was read: octets that begin none are damage from then on.
    bool packetSeen = false;
};
