// The provider and store look-ups of the OpenPGP code.
#include "openpgp/pgp_lookup.h"

#include "api/zt_certificate_factories.h"
#include "engine/archive_context.h"
#include "openpgp/pgp_cert.h"
#include "support/fake_certificate.h"
#include "support/fake_session.h"
#include "support/test_support.h"

namespace {

// The type is a number: 0 for no certificate, 2 for an OpenPGP one, 1 for the stub that stands in
// for X.509.
TEST(PgpLookup, CertificateType) {
    EXPECT_EQ(ztGetCertificateType(nullptr), 0u);
    ZtPtr<PGPCert> pgp = PGPCert::create();
    // Passed as a base pointer, so the 2 has to come from the object and not from the pointer's
    // static type.
    EXPECT_EQ(ztGetCertificateType(static_cast<ZtBaseCert*>(pgp.get())), 2u);
    ZtPtr<ZtBaseCert> x509(ztNew<cvtest::CertificateStub>());
    EXPECT_EQ(ztGetCertificateType(x509.get()), 1u);
}

TEST(PgpLookup, ProviderOfTheEngineSession) {
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
    ZtPtr<CryptoProvider> provider = ztGetProvider(ctx.get());
    // Both sides are compared as ZtCryptoProvider pointers, since another base of the same object
    // may have a different address.
    EXPECT_EQ(static_cast<ZtCryptoProvider*>(provider.get()),
              ztGetInterface<ZtCryptoProvider>(session.get(), ZT_IID_CRYPTO_PROVIDER));
    EXPECT_EQ(cvtest::errorCode([] { ztGetProvider(nullptr); }), 102u);
    ZtPtr<ZtSession> fake(ztNew<cvtest::FakeSession>());
    // The context is real and only its session is a fake, so the 500 comes from the provider
    // look-up and not from the null check that gives 102.
    ZtPtr<ZtArchiveContext> other = ArchiveContext::create(fake.get());
    EXPECT_EQ(cvtest::errorCode([&] { ztGetProvider(other.get()); }), 500u);
}

TEST(PgpLookup, StoresAreKeptOnTheContext) {
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
    ZtPtr<ZtCertificateStore> mine = ztCreateCertificateMemStore(session.get(), nullptr, 32);
    ZtPtr<ZtCertificateStore> others = ztCreateCertificateMemStore(session.get(), nullptr, 32);
    // Two distinct stores, so mixing up the names behind true (own) and false (others) would fail
    // below.
    ctx->setObject(L"zt_MyStore", mine.get());
    ctx->setObject(L"ZtAddressBook", others.get());
    EXPECT_EQ(static_cast<ZtCertificateStore*>(ztGetStore(ctx.get(), true).get()), mine.get());
    // Asked again to show that the first look-up left the context's store in place.
    EXPECT_EQ(static_cast<ZtCertificateStore*>(ztGetStore(ctx.get(), true).get()), mine.get());
    EXPECT_EQ(static_cast<ZtCertificateStore*>(ztGetStore(ctx.get(), false).get()), others.get());
    EXPECT_EQ(cvtest::errorCode([] { ztGetStore(nullptr, true); }), 102u);
}

TEST(PgpLookup, StoresAreMadeFromTheSessionOnce) {
    // The guards come before the session, so they are in force when it is made and are undone only
    // after it is gone.
    cvtest::TempDir home;
    cvtest::ScopedEnv data("XDG_DATA_HOME", home.path());
    cvtest::ScopedEnv rings("ZT_OPENPGP_PUBLIC_RING", std::nullopt);
    cvtest::ScopedEnv secret("ZT_OPENPGP_SECRET_RING", std::nullopt);
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
    for (bool own : {true, false}) {
        // Holding the first store keeps its address from being reused, so an equal pointer really
        // means the same store.
        ZtPtr<BaseCertStore> first = ztGetStore(ctx.get(), own);
        ASSERT_TRUE(first);
        EXPECT_EQ(ztGetStore(ctx.get(), own).get(), first.get());
        ZtPtr<ZtObject> held = ctx->getObject(own ? L"zt_MyStore" : L"ZtAddressBook");
        EXPECT_EQ(held.get(),
                  static_cast<ZtObject*>(static_cast<ZtCertificateStore*>(first.get())));
    }
    EXPECT_NE(ztGetStore(ctx.get(), true).get(), ztGetStore(ctx.get(), false).get());
}

}  // namespace
