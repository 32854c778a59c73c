#include "app/password_listener.h"

#include "api/zt_listeners.h"
#include "core/zt_ids.h"

PasswordListener::PasswordListener(ZtSession* session, ProgressWindowController* progressController,
                                   ZtGUIOptionData* optionData, ZtPolicyData3* policy,
                                   ZtCertificate* encryptCert)
    : session_(session),
      progressController_(progressController),
      optionData_(optionData),
      policy_(policy),
      encryptCert_(encryptCert) {}

ZtObject* PasswordListener::getInterface(u32 id) {
    return id == ZT_IID_PASSWORD_LISTENER ? static_cast<ZtPasswordListener*>(this) : nullptr;
}

u32 PasswordListener::onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32, u32, u32,
                                     ZtBuffer& passphrase, ZtPtr<ZtCertificateStore>*) {
    // Nothing can be asked yet: the job is cancelled rather than given an empty secret.
    passphrase.release();
    return ZT_ANSWER_CANCEL;
}
