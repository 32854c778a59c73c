/*
 * Answers a job's passphrase questions by showing dialogs on the GUI thread while the worker waits
 * in askUser. onNeedPassword clears the buffer, honours an earlier Skip All, and then sends the
 * request to decrypt or encrypt by its lowest bit. Decryption prompts per item and attempt and
 * keeps no passphrase; encryption keeps its first OK answer in cachedPassphrase_ and
 * recipientStore_, and handOut gives it out for later items. recipientStore_ may already hold the
 * policy's contingency keys from the constructor.
 */
#include "app/password_listener.h"

#include "api/zt_certificate_factories.h"
#include "api/zt_listeners.h"
#include "api/zt_option_data.h"
#include "app/app_log.h"
#include "app/certificate.h"
#include "app/decrypt_password_window_controller.h"
#include "app/encrypt_window_controller.h"
#include "app/modal_sheet.h"
#include "app/passphrase_field.h"
#include "app/progress_listener.h"
#include "app/progress_window_controller.h"
#include "app/string_conversion.h"
#include "core/zt_ids.h"

namespace {

// Request bits: 0x01 decryption (clear: encryption), 0x10 the request cannot be skipped.
constexpr u32 kRequestDecrypt = 0x01;
constexpr u32 kRequestNoSkip = 0x10;
// Names in the prompt keep their last 100 characters.
constexpr int kNameLength = 100;
// The answers.
constexpr u32 kSkip = 1;
constexpr u32 kSkipAll = 2;

}  // namespace

PasswordListener::PasswordListener(ZtSession* session, ProgressWindowController* progressController,
                                   ZtGUIOptionData* optionData, ZtPolicyData3* policy,
                                   ZtCertificate* encryptCert)
    : session_(session),
      progressController_(progressController),
      optionData_(optionData),
      policy_(policy) {
    if (encryptCert) encryptCert_ = Certificate::create(encryptCert);
    // The policy's contingency keys join every encryption answer.
    if (policy_) {
        // Created here only when the policy has such keys; encrypt adds the chosen recipients to
        // this same store, or creates one when it is still null.
        if (ZtPtr<ZtCertificateStore> contingency = policy_->getContingencyKeyStore()) {
            recipientStore_ = ztCreateCertificateStore(session, ZT_CERT_STORE_COLLECTION, nullptr);
            recipientStore_->append(contingency.get());
        }
    }
}

PasswordListener::~PasswordListener() = default;

ZtObject* PasswordListener::getInterface(u32 id) {
    return id == ZT_IID_PASSWORD_LISTENER ? static_cast<ZtPasswordListener*>(this) : nullptr;
}

// attempt counts from 0, so the suffix shows one more: attempt 1 gives "(attempt 2 of 3)".
QString PasswordListener::describeAttempt(const QString& name, u32 attempt) {
    if (attempt == 0) return name;
    return QStringLiteral("%1 (attempt %2 of %3)").arg(name).arg(attempt + 1).arg(kMaxAttempts);
}

u32 PasswordListener::onNeedPassword(ZtArchiveRootFolder*, const ZtStat& item, u32 request,
                                     u32 kind, u32 attempt, ZtBuffer& passphrase,
                                     ZtPtr<ZtCertificateStore>* recipients) {
    // Emptied before anything else, so a skip returns no leftover passphrase.
    passphrase.release();
    const ZtString& itemName = item.getName();
    const QString name = ZtCSTR2NSString(itemName.c_str(), itemName.getLength());
    // Checked before the branch, so Skip All covers decryption and encryption alike.
    if (skipAll_) return kSkip;
    const QString shown = CollapseFrontofStringToLength(name, kNameLength);
    if (request & kRequestDecrypt) return decrypt(shown, request, kind, attempt, passphrase);
    return encrypt(kind, passphrase, recipients);
}

u32 PasswordListener::decrypt(const QString& name, u32 request, u32 kind, u32 attempt,
                              ZtBuffer& passphrase) {
    // Attempts 0, 1 and 2 prompt; attempt 3 is answered with a skip and no dialog.
    if (attempt >= kMaxAttempts) {
        appLog(QStringLiteral("Skip after %1 passphrase attempts for %2").arg(attempt).arg(name));
        return kSkip;
    }
    const QString description = describeAttempt(name, attempt);
    // Archives of these kinds were made with the passphrase cut to this many bytes.
    const u32 maxBytes = limitsPassphrase(kind) ? kMaxAesPassphraseBytes : ZT_ALL;
    // The lambda runs on the GUI thread, but its references stay valid because askUser returns
    // only when it has ended. The passphrase is taken inside it, while the dialog still exists.
    const int answer = askUser([&] {
        DecryptPasswordWindowController dialog(progressController_);
        dialog.setDescription(description);
        if (!archivePath_.empty())
            dialog.setArchiveName(displayPath(lastPathComponent(archivePath_)));
        if (request & kRequestNoSkip) dialog.setSkipEnabled(false);
        const int code = runSheet(dialog);
        if (code == DecryptPasswordWindowController::kOK)
            dialog.takePassphrase(passphrase, maxBytes);
        return code;
    });
    // This request still returns 2; later ones return 1 from onNeedPassword.
    if (answer == int(kSkipAll)) skipAll_ = true;
    return static_cast<u32>(answer);
}

bool PasswordListener::requireEncrypt() const {
    // Only a locked setting counts, and then bit 0 of its value decides: 1 requires encryption, 0
    // does not.
    if (!policy_ || !(policy_->getLockStatus(ZT_OPT_ENCRYPT) & ZT_OPTION_LOCKED)) return false;
    auto* set = ztGetInterface<ZtGUIOptionData>(policy_.get(), ZT_IID_GUI_OPTION_DATA);
    if (!set) return false;
    u32 value = 0;
    set->getInt32(ZT_OPT_ENCRYPT, &value);
    return value & 0x01;
}

// recipients gets a pointer to the listener's own store. It is set after a passphrase-only answer
// too, when the policy brought contingency keys.
void PasswordListener::handOut(ZtBuffer& passphrase, ZtPtr<ZtCertificateStore>* recipients) const {
    if (!cachedPassphrase_.isEmpty())
        passphrase.assign(cachedPassphrase_.getData(), cachedPassphrase_.getLength());
    if (recipients && recipientStore_) *recipients = recipientStore_;
}

u32 PasswordListener::encrypt(u32 kind, ZtBuffer& passphrase,
                              ZtPtr<ZtCertificateStore>* recipients) {
    // One dialog per job: its answer, with or without a passphrase, serves every later item.
    if (encryptAnswered_) {
        handOut(passphrase, recipients);
        return 0;
    }
    const bool required = requireEncrypt();
    const int answer = askUser([&] {
        EncryptWindowController dialog(session_.get(), encryptCert_, optionData_.get(), kind,
                                       required, progressController_);
        const int code = runSheet(dialog);
        if (code != EncryptWindowController::kOK) return code;
        if (dialog.usesPassword()) dialog.takePassphrase(cachedPassphrase_);
        if (dialog.usesRecipients()) {
            if (!recipientStore_)
                recipientStore_ =
                    ztCreateCertificateStore(session_.get(), ZT_CERT_STORE_COLLECTION, nullptr);
            for (const auto& entry : dialog.recipients())
                if (entry->enable()) recipientStore_->add(entry->certificate(), 6, nullptr);
        }
        return code;
    });
    if (answer == EncryptWindowController::kOK) {
        // Set only on OK, so after a plain skip or a cancel a further request shows the dialog
        // again.
        encryptAnswered_ = true;
        handOut(passphrase, recipients);
    }
    if (answer == int(kSkipAll)) skipAll_ = true;
    return static_cast<u32>(answer);
}
