#include "certificates/signature_list.h"

#include <gtest/gtest.h>

#include "support/fake_certificate.h"
#include "support/test_support.h"

namespace {

using cvtest::errorCode;
using cvtest::fakeCertificate;

TEST(SignatureList, KeepsOneEntryPerCertificateAndHash) {
    SignatureList list;
    auto a = fakeCertificate("01");
    auto sameAsA = fakeCertificate("01");
    auto b = fakeCertificate("02");
    EXPECT_EQ(list.addSignature(a.get(), 0x8004, nullptr, 0), 1u);
    EXPECT_EQ(list.addSignature(a.get(), 0x8004, nullptr, 0), 1u);        // same object
    EXPECT_EQ(list.addSignature(sameAsA.get(), 0x8004, nullptr, 0), 1u);  // equal certificate
    EXPECT_EQ(list.addSignature(a.get(), 0x800C, nullptr, 0), 2u);        // another hash
    EXPECT_EQ(list.addSignature(b.get(), 0x8004, nullptr, 0), 3u);

    u16 hash = 0, flags = 0;
    EXPECT_EQ(list.getSignature(1, &hash, &flags).get(), a.get());
    EXPECT_EQ(hash, 0x800C);
    EXPECT_EQ(flags, 4);
    list.removeSignature(0);
    EXPECT_EQ(list.getSignatureCount(), 2u);
    EXPECT_EQ(list.getSignature(1, nullptr, nullptr).get(), b.get());
    list.clearSignatureList();
    EXPECT_EQ(list.getSignatureCount(), 0u);
    EXPECT_EQ(a->getRefCount(), 1);  // the list let go of its references
}

TEST(SignatureList, RefusesWhatNoSignerCanBe) {
    SignatureList list;
    auto a = fakeCertificate("01");
    const u8 data[1] = {0};
    EXPECT_EQ(errorCode([&] { list.addSignature(nullptr, 0x8004, nullptr, 0); }), 104u);
    for (u16 hash : {0, 1, 0x8005, 0x800B, 0x800F, 0x8204})
        EXPECT_EQ(errorCode([&] { list.addSignature(a.get(), hash, nullptr, 0); }), 104u) << hash;
    for (u16 hash : {0x8003, 0x8004, 0x800C, 0x800D, 0x800E})
        EXPECT_EQ(errorCode([&] { list.addSignature(a.get(), hash, nullptr, 0); }), 0u) << hash;
    EXPECT_EQ(errorCode([&] { list.addSignature(a.get(), 0x8004, data, 1); }), 104u);
    EXPECT_EQ(errorCode([&] { list.getSignature(5, nullptr, nullptr); }), 104u);
    EXPECT_EQ(errorCode([&] { list.removeSignature(5); }), 104u);
}

}  // namespace
