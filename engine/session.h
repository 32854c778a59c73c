// Session: the implementation of ZtSession. It is also the engine's crypto provider (it derives
// from CryptoProvider and shares its reference count) and a weak source, so that certificate
// stores can refer back to it without keeping it alive.
//
// One mutex guards the paths, flags, listener, store cache and algorithm table; createStore holds
// it while it builds member stores, so getStore and getKeyRingPGP run under it.
#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "api/certificate_store_factory.h"
#include "api/session_services.h"
#include "api/zt_certificate_store.h"
#include "api/zt_session.h"
#include "api/zt_stream.h"
#include "core/zt_string.h"
#include "crypto/crypto_method.h"
#include "crypto/crypto_provider.h"

// The system's memory page size.
extern const u32 g_PageSize;

// How the session makes certificate stores. The certificate code's memory and key-store stores
// serve createCollection, appendStore and systemStore; the directory client and the key-ring
// stores are installed by the code that makes them. An installed entry takes the place of the
// built-in one (tests install stand-ins); while an entry is missing altogether, the operations
// that need it throw 103.
struct ZtSessionStoreServices {
    // A new, empty store collection of `kind` for `session`.
    ZtPtr<ZtCertificateStore> (*createCollection)(ZtSession* session, u32 kind) = nullptr;
    // Appends `member` to a collection made by createCollection (a null member is left out).
    void (*appendStore)(ZtCertificateStore* collection, ZtCertificateStore* member) = nullptr;
    // The system store of a type 1..5, or null.
    ZtPtr<ZtCertificateStore> (*systemStore)(ZtSession* session, u32 type) = nullptr;
    // A collection of `kind` loaded from the OpenPGP key ring read from `ring`.
    ZtPtr<ZtCertificateStore> (*loadKeyRing)(ZtSession* session, u32 kind,
                                             ZtStream* ring) = nullptr;
    // A new directory and key-server client (interface 50) for `session`.
    ZtPtr<ZtObject> (*createDirectoryClient)(ZtSession* session) = nullptr;
};
// Installs `services` (its non-null entries replace the built-in ones); null goes back to the
// built-in services alone. The table must outlive its use.
void ztSetSessionStoreServices(const ZtSessionStoreServices* services) noexcept;

class Session : public ZtSession,
                public CryptoProvider,
                public WeakSource<ZtSession>,
                public CertificateStoreFactory,
                public SessionServicesCarrier {
public:
    // A session for `locale`, flags 0x2001, its algorithm table loaded.
    static ZtPtr<Session> create(const wchar_t* unused, const wchar_t* locale);
    explicit Session(const wchar_t* locale);
    ~Session() override;

    // One count for the session and its provider part.
    u32 addRef() override { return doAddRef(); }
    u32 release() override { return doRelease(); }
    // 30 and 156 the session, 15 and 123 its provider part; nothing else.
    ZtObject* getInterface(u32 id) override;

    const wchar_t* getLocale() const override { return locale_.c_str(); }
    ZtPtr<ZtObjectIterator<const ZtCompressMethod*>> getCompressMethodIterator(
        u32 capabilities) override;
    ZtPtr<ZtCryptoAlgIterator> getCryptoAlgIterator(u32 flags) override;
    const wchar_t* getPath(u32 index) const override;
    void setPath(const wchar_t* path, u32 index) override;
    // The flags without bit 0x80.
    u32 getFlags() const override;
    // Bits 0x8000, 0x200, 0x100 and 0x80 are never cleared; 0x8000 is never set; a request for
    // 0x80 is stored as 0x200. Other bits of `mask` are cleared, then every bit of `value` set.
    void setFlags(u32 value, u32 mask) override;
    void setKeyPasswordListener(ZtPasswordListener* listener) override;
    ZtPtr<ZtObject> createObject(u32 interfaceId, void* parameter) override;

    // No reference is added.
    ZtPasswordListener* getKeyPasswordListener() const override;
    // The upper layers' services (api/session_services.h): none until installed.
    SessionServices* getServices() const noexcept override { return services_.load(); }
    void setServices(SessionServices* services) noexcept override { services_.store(services); }
    // The store of a kind and name; see the store-kind bits in zt_certificate_store.h. Unknown
    // type or name, and authority or root stores from key rings only: 104.
    ZtPtr<ZtCertificateStore> createStore(u32 kind, const wchar_t* name) override;
    // A new store collection of `kind`; with bit 31 the store createStore(kind, null) is appended.
    ZtPtr<ZtCertificateStore> createMemStore(ZtCertificateStore* unused, u32 kind) override;
    // The opened key-ring file of type 1 (secret) or 2 (public), or null.
    ZtPtr<ZtStream> getKeyRingPGP(u32 kind);
    // A new strong-encryption method bound to this session (out of memory: 101).
    ZtPtr<CryptoMethod> createMethod() { return CryptoMethod::create(this); }
    void setKey(const wchar_t*) {}

    // There is no FIPS module here: not capable, never in FIPS mode, and a request for it (1)
    // answers 3 and changes nothing.
    static bool isFIPS140Capable() { return false; }
    static u32 checkFIPS140Mode() { return 0; }
    static u32 setFIPS140Mode(u16 mode) { return mode == 1 ? 3 : 0; }

private:
    ZtPtr<ZtCertificateStore> getStore(u32 key, const wchar_t* name);

    mutable std::recursive_mutex mutex_;
    u32 flags_ = 1;
    ZtString locale_;
    ZtString paths_[5];
    ZtPtr<ZtPasswordListener> keyPasswordListener_;
    std::map<u32, ZtPtr<ZtCertificateStore>> storeCache_;
    std::atomic<SessionServices*> services_{nullptr};
};

// The engine's Session behind `session`, or null for a null session or any other implementation.
inline Session* ztSessionOf(ZtSession* session) {
    ZtObject* answer = session ? session->getInterface(ZT_CID_SESSION) : nullptr;
    // Checked: a stand-in that answers the class id is not taken for the engine's session.
    return answer ? dynamic_cast<Session*>(static_cast<ZtSession*>(answer)) : nullptr;
}
