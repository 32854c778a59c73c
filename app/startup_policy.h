// What the application reads once at start-up besides the preferences: the security policy an
// administrator installed ("policy_cert.dat", the signers allowed to sign a policy, and
// "policy.cvp", the signed policy, in the policy folder /etc/cindervox/) and the user's personal
// certificate stores for encryption and signing, filtered as the desktop option set says.
//
// The policy decides which keys every archive is encrypted to and whether archives must be
// signed, so it is read only from files that root owns in a folder that root owns and nobody else
// can write; anything else is refused (status 10005) and create jobs then write nothing. Nothing
// here stops the start-up: every failure becomes a status or an empty store, and is logged.
#pragma once

#include "api/zt_certificate_store.h"
#include "api/zt_gui_option_data.h"
#include "api/zt_policy_data.h"
#include "api/zt_session.h"
#include "fs/file_system.h"

struct StartupPolicy {
    // 0 with no policy or a loaded one; otherwise the policy status (10000 a signer list without
    // a policy file, 10005 files that are not protected, ...) or the failure's code.
    u32 status = 0;
    ZtPtr<ZtPolicyData3> policyData;  // the loaded policy, or null
    // The policy's desktop option set, or a default one; null only when none could be made.
    ZtPtr<ZtGUIOptionData> optionData;
};

// Looks for the policy files with `fileSystem` and loads them (the application's loadPolicy).
StartupPolicy loadStartupPolicy(ZtSession* session, ZtFileSystem2* fileSystem);

// The user's certificates for encryption (with private keys, encryption keys) or for signing,
// filtered by the set's strict checks and personal match texts; null when they cannot be had.
ZtPtr<ZtCertificateStore> loadPersonalCertificateStore(ZtSession* session,
                                                       ZtGUIOptionData* optionData, bool encrypt);
