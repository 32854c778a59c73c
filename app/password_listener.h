// PasswordListener: the password listener of one job, registered on its archive context. The
// engine asks it for a passphrase (or recipients) when it decrypts or encrypts.
//
// The dialogs that ask the user (the decryption prompt, the encryption dialog) are not part of the
// application yet: until they are, every request is answered 4 (cancel). A job asked to encrypt
// therefore ends cancelled and never writes its archive in plaintext, and an encrypted item ends
// its extraction cancelled. The constructor already takes what the dialogs will need.
#pragma once

#include "api/zt_certificate.h"
#include "api/zt_gui_option_data.h"
#include "api/zt_password_listener.h"
#include "api/zt_policy_data.h"
#include "api/zt_session.h"

class ProgressWindowController;

class PasswordListener : public ZtObjectImpl<ZtPasswordListener> {
public:
    // `optionData`, `policy` and `encryptCert` may be null (extract jobs pass none).
    PasswordListener(ZtSession* session, ProgressWindowController* progressController,
                     ZtGUIOptionData* optionData, ZtPolicyData3* policy,
                     ZtCertificate* encryptCert);

    ZtObject* getInterface(u32 id) override;
    u32 onNeedPassword(ZtArchiveRootFolder* root, const ZtStat& item, u32 request, u32 method,
                       u32 attempt, ZtBuffer& passphrase,
                       ZtPtr<ZtCertificateStore>* recipients) override;

private:
    ~PasswordListener() override = default;

    ZtPtr<ZtSession> session_;
    ProgressWindowController* progressController_;
    ZtPtr<ZtGUIOptionData> optionData_;
    ZtPtr<ZtPolicyData3> policy_;
    ZtPtr<ZtCertificate> encryptCert_;
};
