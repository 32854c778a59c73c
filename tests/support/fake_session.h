// A stand-in session for tests of engine parts that only pass a session through (the archive
// context, the streams that report through it) or need its crypto provider for digests. It carries
// no services until a test installs some (support/session_services_stand_in.h).
#pragma once

#include "api/session_services.h"
#include "api/zt_session.h"
#include "crypto/crypto_provider.h"

namespace cvtest {

class FakeSession : public ZtObjectImpl<ZtSession>, public SessionServicesCarrier {
public:
    ZtObject* getInterface(u32 id) override {
        // The class id too, as the context's factory asks it of a session (ztSessionOf still
        // tells it from the engine's own Session).
        if (id == ZT_IID_SESSION || id == ZT_CID_SESSION) return static_cast<ZtSession*>(this);
        if (id == ZT_CID_CRYPTO_PROVIDER || id == ZT_IID_CRYPTO_PROVIDER) {
            if (!provider_) provider_ = ztGetDefaultProvider();
            return static_cast<ZtCryptoProvider*>(provider_.get());
        }
        return nullptr;
    }
    const wchar_t* getLocale() const override { return L""; }
    ZtPtr<ZtObjectIterator<const ZtCompressMethod*>> getCompressMethodIterator(u32) override {
        return nullptr;
    }
    ZtPtr<ZtCryptoAlgIterator> getCryptoAlgIterator(u32) override { return nullptr; }
    const wchar_t* getPath(u32) const override { return nullptr; }
    void setPath(const wchar_t*, u32) override {}
    u32 getFlags() const override { return 1; }
    void setFlags(u32, u32) override {}
    void setKeyPasswordListener(ZtPasswordListener*) override {}
    ZtPtr<ZtObject> createObject(u32, void*) override { return nullptr; }
    ZtPasswordListener* getKeyPasswordListener() const override { return keyListener; }
    SessionServices* getServices() const noexcept override { return services_; }
    void setServices(SessionServices* services) noexcept override { services_ = services; }

    // The key-password listener the tests hand to code under test (not owned).
    ZtPasswordListener* keyListener = nullptr;

private:
    ZtPtr<CryptoProvider> provider_;
    SessionServices* services_ = nullptr;
};

inline ZtPtr<FakeSession> fakeSession() { return ZtPtr<FakeSession>(ztNew<FakeSession>()); }

}  // namespace cvtest
