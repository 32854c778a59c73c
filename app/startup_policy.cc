#include "app/startup_policy.h"

#include <string>

#include "api/zt_listeners.h"
#include "api/zt_option_data.h"
#include "app/app_log.h"
#include "core/zt_exception.h"
#include "core/zt_stat.h"
#include "core/zt_string.h"
#include "options/certificate_store_filter.h"
#include "options/policy_cert_data.h"
#include "options/policy_data.h"

namespace {

// The policy object the desktop product makes: the desktop option set, its product id and flags.
constexpr u32 kProductId = 0x62000010;
constexpr u64 kProductFlags = 100;
// The store of the user's own certificates.
constexpr u32 kPersonalStore = 1;

bool exists(ZtFileSystem2* fileSystem, const std::wstring& path) {
    ZtStat stat;
    return fileSystem->getFileStat(stat, path.c_str(), nullptr);
}

u32 loadPolicyFiles(ZtSession* session, ZtFileSystem2* fileSystem, StartupPolicy& out) {
    const std::wstring signers = PolicyData::signerListPath();
    if (!exists(fileSystem, signers)) return 0;
    const std::wstring policyFile = PolicyData::policyPath();
    if (!exists(fileSystem, policyFile)) return ZT_POLICY_NO_FILE;
    // Whoever can replace the policy file, or write the folder, could put back an older policy
    // or take it away: both files must be root's in root's folder, closed to everyone else (the
    // signer list's own reading checks it too).
    if (!PolicyCertData::isProtected(ZtString(policyFile.c_str()).toUtf8().c_str()) ||
        !PolicyCertData::isProtected(ZtString(signers.c_str()).toUtf8().c_str()))
        return ZT_POLICY_BAD_SIGNER_LIST;
    ZtPtr<ZtPolicyData> policy =
        ztCreatePolicyData(session, ZT_OPTION_TYPE_GUI, kProductId, kProductFlags);
    if (!policy) throw ZtException(ZT_E_NO_OBJECT);
    const u32 status = policy->load(policyFile.c_str(), 0, signers.c_str());
    if (status != 0) return status;
    out.policyData = ztQueryInterface<ZtPolicyData3>(policy.get(), ZT_IID_POLICY_DATA3);
    out.optionData = ztQueryInterface<ZtGUIOptionData>(policy.get(), ZT_IID_GUI_OPTION_DATA);
    if (!out.policyData) throw ZtException(ZT_E_NO_OBJECT);
    return 0;
}

// An option's value read with the set's 32-bit getter; 0 when the set has none.
u32 int32Option(ZtGUIOptionData* set, u32 id) {
    u32 value = 0;
    set->getInt32(id, &value);
    return value;
}

const wchar_t* stringOption(ZtGUIOptionData* set, u32 id) {
    const wchar_t* value = nullptr;
    set->getString(id, &value);
    return value;
}

}  // namespace

StartupPolicy loadStartupPolicy(ZtSession* session, ZtFileSystem2* fileSystem) {
    StartupPolicy out;
    try {
        out.status = loadPolicyFiles(session, fileSystem, out);
    } catch (const ZtException& e) {
        out.status = e.code;
    } catch (...) {
        // A failure of another kind is a failed load: never "no policy", which would let every
        // archive go out without what the policy asks for.
        out.status = ZT_RESULT_FOREIGN_EXCEPTION;
    }
    if (out.status != 0) {
        out.policyData = nullptr;
        out.optionData = nullptr;
    }
    if (!out.optionData) {
        try {
            out.optionData = ztCreateGUIOptionData(session, 0, 0);
        } catch (...) {
            appLog(QStringLiteral("Cannot make the desktop option set"));
        }
    }
    if (out.status != 0)
        appLog(QStringLiteral("The security policy could not be loaded, status %1: no archive can "
                              "be made")
                   .arg(out.status));
    return out;
}

ZtPtr<ZtCertificateStore> loadPersonalCertificateStore(ZtSession* session,
                                                       ZtGUIOptionData* optionData, bool encrypt) {
    // Encryption: the user's encryption keys with their private keys; signing: signing keys.
    const u32 purpose = encrypt ? ZT_FILTER_CERT_PERSONAL | ZT_FILTER_CERT_ENCRYPT
                                : ZT_FILTER_CERT_PERSONAL | ZT_FILTER_CERT_SIGN;
    bool keepRevocation = false;
    u32 strictFlags = 0;
    const wchar_t* issuer = nullptr;
    const wchar_t* subject = nullptr;
    try {
        if (optionData) {
            keepRevocation = int32Option(optionData, encrypt ? ZT_OPT_ENCRYPT_REVOCATION
                                                             : ZT_OPT_SIGN_REVOCATION) != 0;
            if (int32Option(optionData, encrypt ? ZT_OPT_ENCRYPT_STRICT : ZT_OPT_SIGN_STRICT))
                strictFlags = int32Option(
                    optionData, encrypt ? ZT_OPT_ENCRYPT_STRICT_FLAGS : ZT_OPT_SIGN_STRICT_FLAGS);
            issuer = stringOption(
                optionData, encrypt ? ZT_OPT_ENCRYPT_PERSONAL_ISSUER : ZT_OPT_SIGN_PERSONAL_ISSUER);
            subject = stringOption(optionData, encrypt ? ZT_OPT_ENCRYPT_PERSONAL_SUBJECT
                                                       : ZT_OPT_SIGN_PERSONAL_SUBJECT);
        }
        return ztFilterCertificateStore(session, kPersonalStore, purpose, keepRevocation,
                                        strictFlags, issuer, subject);
    } catch (const ZtException& e) {
        appLog(QStringLiteral("Your certificates could not be read, status %1").arg(e.code));
    } catch (...) {
        appLog(QStringLiteral("Your certificates could not be read, status %1")
                   .arg(ZT_RESULT_FOREIGN_EXCEPTION));
    }
    // The preferences then list no certificate; the application goes on.
    return nullptr;
}
