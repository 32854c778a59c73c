// CertSearch (class id 177): the search across stores (api/zt_certificate_search.h). Its list
// holds the stores the caller added, the most recent first, then the session's three standard
// stores, each opened on first need through ztCreateCertificateStore (so shared with the session's
// cache) and kept until the search dies. Used by one thread at a time.
#pragma once

#include <vector>

#include "api/zt_certificate_search.h"

class CertSearch : public ZtObjectImpl<ZtCertificateSearch> {
public:
    // One entry of the list: a standard kind (0 for a store the caller added) and its store.
    struct StoreData {
        u32 kind = 0;
        ZtPtr<ZtCertificateStore> store;
        // Whether the entry takes part under `flags`; a standard entry opens its store now.
        bool open(ZtSession* session, u32 flags);
    };

    // The standard kinds, in search order.
    static constexpr u32 kOwnStores = 0xF0001;
    static constexpr u32 kKnownStores = 0xF0002;
    static constexpr u32 kKeyStore = 0x30005;

    static ZtPtr<CertSearch> create(ZtSession* session);
    explicit CertSearch(ZtSession* session);

    // 43 and 177; nothing else.
    ZtObject* getInterface(u32 id) override;

    ZtPtr<ZtCertificate> findByID(const u8* issuer, u32 issuerLen, const u8* serial, u32 serialLen,
                                  u32 flags) override;
    ZtPtr<ZtCertificate> findBySubject(const wchar_t* name, u32 flags) override;
    ZtPtr<ZtCertificate> findByPublicKeyHash(const u8* hash, u32 len, ZT_HASH_ALG alg,
                                             u32 flags) override;
    void addStore(ZtCertificateStore* store) override;
    void clearStoreList() override;

private:
    // The first non-null answer of `ask` over the entries taking part under `flags`.
    template <class Ask>
    ZtPtr<ZtCertificate> walk(u32 flags, Ask ask);

    ZtPtr<ZtSession> session_;
    std::vector<StoreData> stores_;
};
