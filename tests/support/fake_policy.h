// A stand-in security policy for the option sets' tests: it answers lock bits per option id from
// a table the test fills, remembers every setLockStatus call, and has a lock-flag word; it can hand
// out a contingency-key store and a desktop option set the test gives it. Nothing else of a policy
// is implemented (those operations throw 102).
#pragma once

#include <map>
#include <tuple>
#include <vector>

#include "api/zt_option_data.h"
#include "api/zt_policy_data.h"
#include "core/zt_exception.h"

namespace cvtest {

class FakePolicy : public ZtObjectImpl<ZtPolicyData3> {
public:
    static ZtPtr<FakePolicy> create() { return ZtPtr<FakePolicy>(new FakePolicy()); }

    std::map<u32, u32> locks;  // option id -> ZT_OPTION_LOCKED / ZT_OPTION_PARTLY_LOCKED
    std::vector<std::tuple<u32, u32, u32>> lockCalls;  // (id, set, clear) of setLockStatus
    u32 lockFlags = 0;
    ZtPtr<ZtCertificateStore> contingencyKeys;  // getContingencyKeyStore
    ZtPtr<ZtObject> optionSet;                  // interface 2026, the desktop option set

    ZtObject* getInterface(u32 id) override {
        if (id == ZT_IID_GUI_OPTION_DATA) return optionSet ? optionSet->getInterface(id) : nullptr;
        return id == ZT_IID_POLICY_DATA || id == ZT_IID_POLICY_DATA2 || id == ZT_IID_POLICY_DATA3
                   ? this
                   : nullptr;
    }
    u32 getLockStatus(u32 id) override {
        auto it = locks.find(id);
        return it == locks.end() ? 0 : it->second;
    }
    u32 setLockStatus(u32 id, u32 set, u32 clear) override {
        lockCalls.emplace_back(id, set, clear);
        const u32 bits = ZT_OPTION_LOCKED | ZT_OPTION_PARTLY_LOCKED;
        locks[id] = (getLockStatus(id) & ~(clear & bits)) | (set & bits);
        return 0;
    }
    u32 getLockFlags() override { return lockFlags; }
    void setLockFlags(u32 set, u32 clear) override { lockFlags = (lockFlags & ~clear) | set; }
    void setLockFlags(u32 value) override { lockFlags = value; }

    u32 getContingencyKeyFlags() override { return 0; }
    void setContingencyKeyFlags(u32, u32) override { unused(); }
    void setContingencyKeyFlags(u32) override { unused(); }
    ZtPtr<ZtCertificateStore> getContingencyKeyStore() override { return contingencyKeys; }
    void setContingencyKeyStore(ZtCertificateStore*) override { unused(); }
    void addContingencyKey(ZtCertificate*) override { unused(); }
    u32 load(const wchar_t*, u32, const wchar_t*) override { return unused(); }
    u32 save(const wchar_t*, ZtCertificate*, u32) override { return unused(); }
    u32 apply(ZtObject*, u32) override { return unused(); }
    const wchar_t* getComment() override { return nullptr; }
    void setComment(const wchar_t*) override { unused(); }
    bool getStat(ZtStat*) override { return false; }
    u32 getSignatureCount() override { return 0; }
    ZtPtr<ZtCertificate> getSignature(u32) override { return nullptr; }
    u32 getLockGroupFlags(u32) override { return 0; }
    void setLockGroupFlags(u32, u32, u32) override { unused(); }
    void setLockGroupFlags(u32, u32) override { unused(); }
    u32 getStrictCheckFlags() override { return 0; }
    void setStrictCheckFlags(u32) override { unused(); }

private:
    FakePolicy() = default;
    [[noreturn]] static u32 unused() { throw ZtException(ZT_E_NO_OBJECT); }
};

}  // namespace cvtest
