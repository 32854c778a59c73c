// KeyPassPrompt: how OpenPGP key material asks for the passphrase of a secret key. It goes to the
// key-password listener of the engine's session, naming the key by its user id; without the
// engine's session or without a listener nobody can be asked.
#pragma once

#include "api/zt_session.h"
#include "core/zt_buffer.h"
#include "core/zt_string.h"

class KeyPassPrompt {
public:
    // The request word of a secret key's passphrase (with the decrypt bit 1 added: 0x601).
    static constexpr u32 kKeyPassphrase = 0x600;

    // Keeps the session only when it is the engine's own session.
    KeyPassPrompt(ZtSession* session, const ZtString& name, u32 flags);

    u32 getFlags() const noexcept { return flags_; }
    void setFlags(u32 flags) noexcept { flags_ = flags; }

    // Asks the listener (request flags | 1, or flags | 2 when `encrypt` is not 0). On answer 0
    // `out` receives the passphrase, with a terminating zero octet when `terminate` is set. Other
    // answers pass through (1 skip, 2 skip all, 4 cancel); 3 when nobody can be asked. `out` is
    // only changed on answer 0.
    u32 getPW(ZtSimpleSecureBuffer& out, int encrypt, bool terminate);

private:
    ZtPtr<ZtSession> session_;
    ZtString name_;
    u32 flags_;
};
