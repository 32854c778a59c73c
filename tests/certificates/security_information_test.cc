// The encryption and authentication reports.
#include <gtest/gtest.h>

#include "certificates/authentication_information.h"
#include "certificates/encryption_information.h"
#include "certificates/x509_cert_apple.h"
#include "support/stub_cert_store.h"
#include "support/test_support.h"

namespace {

using cvtest::errorCode;

// A certificate object is all a report holds; its contents do not matter here.
ZtPtr<ZtCertificate> someCertificate() {
    // Null and length 0 still yield an object. Each call makes a new one, so tests can tell
    // certificates apart by pointer.
    return ZtPtr<ZtCertificate>(X509CertApple::createFromDER(nullptr, 0));
}

TEST(EncryptionInformationTest, CarriesWhatItWasGiven) {
    ZtPtr<cvtest::VectorCertStore> store = cvtest::VectorCertStore::create();
    // create takes the flags before the key length, while getEncryptMethod returns the length
    // first: 0x4101 comes back in `flags` and 256 in `bits`.
    ZtPtr<EncryptionInformation> info =
        EncryptionInformation::create(0x6610, 0x4101, 256, store.get(), nullptr, 0);
    u32 bits = 0, flags = 0;
    EXPECT_EQ(info->getEncryptMethod(&bits, &flags), 0x6610u);
    EXPECT_EQ(bits, 256u);
    EXPECT_EQ(flags, 0x4101u);
    EXPECT_EQ(info->getEncryptMethod(nullptr, nullptr), 0x6610u);
    ZtBuffer asset;
    // Filled beforehand to show that a report without asset data empties the buffer and does not
    // leave old bytes in it.
    asset.assign("old", 3);
    EXPECT_EQ(info->getAssetInfo(asset, 0), 0u);
    EXPECT_EQ(asset.getLength(), 0u);
    EXPECT_EQ(info->getRecipientList(0).get(), static_cast<ZtCertificateStore*>(store.get()));
    // addRef returns the new count. The pointer returned by getRecipientList was a temporary and
    // is already gone, so the sum is 1 + 1 + 1.
    EXPECT_EQ(store->addRef(), 3u);  // ours, the report's and this call's
    store->release();

    ZtPtr<EncryptionInformation> bare = EncryptionInformation::create(1, 0, 0, nullptr, "asset", 5);
    EXPECT_FALSE(bare->getRecipientList(0));
    EXPECT_EQ(bare->getAssetInfo(asset, 0), 5u);
    EXPECT_EQ(std::string(static_cast<const char*>(asset.getData()), 5), "asset");
    // The length decides: with 0 a non-null pointer still means no asset data.
    EXPECT_EQ(EncryptionInformation::create(1, 0, 0, nullptr, "asset", 0)->getAssetInfo(asset, 0),
              0u);

    // The casts pick the interface base explicitly, because the address of a base can differ from
    // that of the whole object.
    EXPECT_EQ(bare->getInterface(ZT_IID_ENCRYPTION_INFORMATION),
              static_cast<ZtObject*>(static_cast<ZtEncryptionInformation*>(bare.get())));
    EXPECT_EQ(bare->getInterface(ZT_IID_AUTHENTICATION_INFORMATION), nullptr);
}

TEST(AuthenticationInformationTest, SignersInTheOrderAdded) {
    ZtPtr<AuthenticationInformation> info = AuthenticationInformation::create();
    EXPECT_EQ(info->getSignatureCount(), 0u);
    ZtPtr<ZtCertificate> first = someCertificate(), second = someCertificate();
    info->add(first.get(), 0x8004, 0x01);
    info->add(second.get(), 0x800C, 0x05);
    ASSERT_EQ(info->getSignatureCount(), 2u);
    u16 hash = 0, flags = 0;
    EXPECT_EQ(info->getSignature(0, &hash, &flags), first);
    EXPECT_EQ(hash, 0x8004);
    EXPECT_EQ(flags, 0x01);
    // Either output may be null if the caller does not want it.
    EXPECT_EQ(info->getSignature(1, nullptr, &flags), second);
    EXPECT_EQ(flags, 0x05);
    EXPECT_EQ(info->getSignature(1, &hash, nullptr), second);
    EXPECT_EQ(hash, 0x800C);
    // Valid indexes are 0 and 1, so an index equal to the count is already an error.
    EXPECT_EQ(errorCode([&] { info->getSignature(2, &hash, &flags); }), 104u);

    EXPECT_EQ(errorCode([&] { info->add(nullptr, 0x8004, 0); }), 102u);
    // The refused null signer left no entry behind.
    EXPECT_EQ(info->getSignatureCount(), 2u);
    EXPECT_EQ(info->getInterface(ZT_IID_AUTHENTICATION_INFORMATION),
              static_cast<ZtObject*>(static_cast<ZtAuthenticationInformation*>(info.get())));
    EXPECT_EQ(info->getInterface(ZT_IID_ENCRYPTION_INFORMATION), nullptr);
}

TEST(AuthenticationInformationTest, ReleasesItsSignersWhenItGoes) {
    ZtPtr<ZtCertificate> signer = someCertificate();
    {
        ZtPtr<AuthenticationInformation> info = AuthenticationInformation::create();
        info->add(signer.get(), 0x8004, 0);
        // One reference is ours, one the report's and one this call's.
        EXPECT_EQ(signer->addRef(), 3u);
        signer->release();
    }
    // The report's reference is gone, leaving ours and this call's.
    EXPECT_EQ(signer->addRef(), 2u);
    signer->release();
}

}  // namespace
