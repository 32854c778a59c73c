// The security policy's interfaces: the lock words that mark options as locked or partly locked,
// the contingency keys, loading and saving the signed policy file, and applying the locked values
// to a user's option set. The desktop application asks a loaded policy for getLockStatus of single
// options; a desktop option set with a policy attached ORs that answer into its status words.
// One policy object answers all three levels (ids 2022, 2029, 2030) and ZtPersistMemory (35).
#pragma once

#include "api/zt_certificate.h"
#include "api/zt_certificate_store.h"
#include "api/zt_option_data.h"
#include "api/zt_session.h"
#include "core/zt_obj_base.h"
#include "core/zt_stat.h"
#include "core/zt_types.h"

// Interface id 2022.
class ZtPolicyData : public ZtObject {
public:
    virtual u32 getLockFlags() = 0;
    virtual void setLockFlags(u32 set, u32 clear) = 0;
    virtual void setLockFlags(u32 value) = 0;
    virtual u32 getContingencyKeyFlags() = 0;
    virtual void setContingencyKeyFlags(u32 set, u32 clear) = 0;
    virtual void setContingencyKeyFlags(u32 value) = 0;
    // A new reference, or null.
    virtual ZtPtr<ZtCertificateStore> getContingencyKeyStore() = 0;
    virtual void setContingencyKeyStore(ZtCertificateStore* store) = 0;
    virtual void addContingencyKey(ZtCertificate* certificate) = 0;
    virtual u32 load(const wchar_t* path, u32 flags, const wchar_t* certPath) = 0;
    virtual u32 save(const wchar_t* path, ZtCertificate* signer, u32 flags) = 0;
    virtual u32 apply(ZtObject* target, u32 flags) = 0;
    virtual const wchar_t* getComment() = 0;
    virtual void setComment(const wchar_t* comment) = 0;
    virtual bool getStat(ZtStat* stat) = 0;

protected:
    ~ZtPolicyData() override = default;
};

// Interface id 2029.
class ZtPolicyData2 : public ZtPolicyData {
public:
    virtual u32 getSignatureCount() = 0;
    // A new reference, or null.
    virtual ZtPtr<ZtCertificate> getSignature(u32 index) = 0;
    virtual u32 getLockGroupFlags(u32 index) = 0;
    virtual void setLockGroupFlags(u32 index, u32 set, u32 clear) = 0;
    virtual void setLockGroupFlags(u32 index, u32 value) = 0;

protected:
    ~ZtPolicyData2() override = default;
};

// Interface id 2030.
class ZtPolicyData3 : public ZtPolicyData2 {
public:
    virtual u32 getStrictCheckFlags() = 0;
    virtual void setStrictCheckFlags(u32 flags) = 0;
    // ZT_OPTION_LOCKED and ZT_OPTION_PARTLY_LOCKED of option `id`.
    virtual u32 getLockStatus(u32 id) = 0;
    // ZT_OPTION_LOCKED and ZT_OPTION_PARTLY_LOCKED in `set` lock, in `clear` unlock.
    virtual u32 setLockStatus(u32 id, u32 set, u32 clear) = 0;

protected:
    ~ZtPolicyData3() override = default;
};

// A new security policy holding an option set of `type` (the command-line set for 0, the desktop
// set for 1) made with `productId` and `productFlags`. Callers ask it for ZT_IID_POLICY_DATA3.
// Null session: 104.
ZtPtr<ZtPolicyData> ztCreatePolicyData(ZtSession* session, ZT_OPTION_TYPE type, u32 productId,
                                       u64 productFlags);
