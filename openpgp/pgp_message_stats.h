// PGPMessageStats: what the OpenPGP reader learnt about the message it read last, for its face
// (getEncryptMethod, getItemStateFlags, the compression method): the session-key packets and the
// signatures met, the cipher of the data and its compression. Filled by the packet reader and the
// decryptor as they meet each; made anew at the start of every pass.
#pragma once

#include <vector>

#include "core/zt_types.h"

struct PGPMessageStats {
    u32 symKeyPacketCount = 0;
    u32 pubKeyPacketCount = 0;
    // The key id each public-key session-key packet names, in file order (0 for a packet that
    // names none, or of a version whose key id is not read).
    std::vector<u64> recipientKeyIds;
    u32 signatureCount = 0;
    // The signatures whose data did not match them.
    u32 signatureMismatchCount = 0;
    u32 encryptMethod = 0xFFFF;  // 0 not encrypted, 0xFFFF not known yet
    u32 encryptKeyBits = 0;
    u32 compressMethod = 0xFF;  // 0xFF not known yet

    // The data's cipher id; `keyBits` its key length, `kind` 1 passphrase packets, 2 public-key
    // ones, 3 both.
    u32 getEncryptMethod(u32* keyBits, u32* kind) const noexcept {
        if (keyBits) *keyBits = encryptKeyBits;
        if (kind) *kind = (symKeyPacketCount ? 1u : 0u) | (pubKeyPacketCount ? 2u : 0u);
        return encryptMethod;
    }
    // 0x200 with session-key packets, plus 0x400 once a signature was checked.
    u32 getItemStateFlags() const noexcept {
        u32 flags = 0;
        if (symKeyPacketCount || pubKeyPacketCount) flags |= 0x200;
        if (signatureCount) flags |= 0x400;
        return flags;
    }
};
