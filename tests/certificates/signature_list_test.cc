/*
 * Checks the list of signers, pairs of a certificate and a hash algorithm, from adding entries to
 * writing them out and reading them back. The early tests use fake certificates and need no key
 * store. A saved record names a signer just by hash id, issuer and serial number, so loading has
 * to find the certificate again through a session. The round trip shows this with real identities
 * in a temporary key store. Errors are compared as numbers: 104 for refused arguments or records,
 * 102 for a missing pointer, session or serial number.
 */
#include "certificates/signature_list.h"

#include <gtest/gtest.h>

#include <string>

#include "api/zt_password_listener.h"
#include "certificates/cert_store_apple.h"
#include "certificates/certificate_factories.h"
#include "core/zt_stat.h"
#include "support/configurable_certificate.h"
#include "support/fake_certificate.h"
#include "support/test_pki.h"
#include "support/test_support.h"

namespace {
namespace signature_list_test {
namespace {

using cvtest::errorCode;
using cvtest::fakeCertificate;

// addSignature returns the number of entries after the call, so a duplicate shows as an unchanged
// count. Entries are the same when the certificates are equal and the hash ids match; the object's
// address does not matter.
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
    // The order of adding is kept, so the entries are a/0x8004, a/0x800C, b/0x8004. Removing entry
    // 0 moves b from index 2 to index 1. The null pointers below show that a caller may leave out
    // the hash and the flags.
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
    // 0x8204 differs from the accepted 0x8004 by the single bit 0x200, so the id has to be
    // compared whole and not by its low byte.
    for (u16 hash : {0, 1, 0x8005, 0x800B, 0x800F, 0x8204})
        EXPECT_EQ(errorCode([&] { list.addSignature(a.get(), hash, nullptr, 0); }), 104u) << hash;
    // These five calls succeed, errorCode giving 0, and leave entries 0 to 4 in the list. Index 5
    // in the checks below is thus the first one past the end.
    for (u16 hash : {0x8003, 0x8004, 0x800C, 0x800D, 0x800E})
        EXPECT_EQ(errorCode([&] { list.addSignature(a.get(), hash, nullptr, 0); }), 0u) << hash;
    // This pair is already in the list, yet the extra data is still refused: the argument check
    // must not be skipped for a duplicate.
    EXPECT_EQ(errorCode([&] { list.addSignature(a.get(), 0x8004, data, 1); }), 104u);
    EXPECT_EQ(errorCode([&] { list.getSignature(5, nullptr, nullptr); }), 104u);
    EXPECT_EQ(errorCode([&] { list.removeSignature(5); }), 104u);
}

TEST(SignatureList, RecordLayout) {
    SignatureList list;
    auto a = cvtest::ConfigurableCertificate::make("\x01\x02");
    a->issuer = "ISS";
    list.addSignature(a.get(), 0x800C, nullptr, 0);
    // Two bytes of count, then per signer three two-byte fields (hash id, issuer length, serial
    // length) and the issuer and serial bytes: 2 + 6 + 3 + 2 = 13. The numbers are little-endian.
    EXPECT_EQ(list.sizeMax(0), 2u + 6 + 3 + 2);
    std::string record(list.sizeMax(0), '\0');
    EXPECT_EQ(list.save(record.data(), static_cast<u32>(record.size()), 7), record.size());
    EXPECT_EQ(cvtest::toHex(record),
              "0100"
              "0c80"
              "0300"
              "495353"
              "0200"
              "0102");
    EXPECT_EQ(errorCode([&] { list.save(record.data(), 10, 0); }), 104u);
    // 11 bytes would be too few as well, but the null pointer is reported first.
    EXPECT_EQ(errorCode([&] { list.save(nullptr, 11, 0); }), 102u);
    // A certificate without a serial number can be added but not written. The ten spare bytes rule
    // out a short buffer as the cause of the 102.
    auto noSerial = cvtest::ConfigurableCertificate::make("");
    list.addSignature(noSerial.get(), 0x8004, nullptr, 0);
    std::string bigger(list.sizeMax(0) + 10, '\0');
    EXPECT_EQ(errorCode([&] { list.save(bigger.data(), static_cast<u32>(bigger.size()), 0); }),
              102u);

    // No signers: two bytes; loading them empties the list without asking any store.
    SignatureList empty;
    const u8 none[2] = {0, 0};
    EXPECT_EQ(list.loadFrom(nullptr, none, 2), 2u);
    EXPECT_EQ(list.getSignatureCount(), 0u);
    EXPECT_EQ(errorCode([&] { empty.loadFrom(nullptr, nullptr, 0); }), 102u);
}

TEST(SignatureList, CutRecordsChangeNothing) {
    SignatureList list;
    auto a = fakeCertificate("01");
    list.addSignature(a.get(), 0x8004, nullptr, 0);
    const std::string record = std::string("\x02\x00", 2) +
                               "\x04\x80\x03\x00"
                               "ISS"
                               "\x02\x00"
                               "\x01\x02" +
                               std::string("\x0c\x80\x03\x00", 4) + "ISS" +
                               std::string("\x05\x00", 2) + "1";
    // Each shorter piece has to fail with 104 despite the null session, which shows that the bytes
    // are checked before a session is needed. A failed load must not replace the entry that was
    // there.
    for (u32 cut = 1; cut < record.size(); ++cut) {
        EXPECT_EQ(errorCode([&] { list.loadFrom(nullptr, record.data(), cut); }), 104u) << cut;
        EXPECT_EQ(list.getSignatureCount(), 1u);
    }
    EXPECT_EQ(
        errorCode([&] { list.loadFrom(nullptr, record.data(), static_cast<u32>(record.size())); }),
        104u);
    // A whole record without a session to look the signers up in: 102, nothing lost.
    const std::string whole =
        std::string("\x01\x00\x04\x80\x01\x00", 6) + "I" + std::string("\x01\x00", 2) + "S";
    EXPECT_EQ(
        errorCode([&] { list.loadFrom(nullptr, whole.data(), static_cast<u32>(whole.size())); }),
        102u);
    EXPECT_EQ(errorCode([&] { list.load(whole.data(), static_cast<u32>(whole.size()), 0); }), 102u);
    EXPECT_EQ(list.getSignatureCount(), 1u);
}

// Answers the session's request for a passphrase while the .p12 files are opened. The same
// passphrase goes out whatever the arguments say, and no certificate store is handed back.
class PassphraseListener : public ZtSmartObject<ZtPasswordListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? this : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32, u32, u32, ZtBuffer& out,
                       ZtPtr<ZtCertificateStore>*) override {
        const std::string pass = cvtest::kTestPkiPassphrase;
        out.assign(pass.data(), static_cast<u32>(pass.size()));
        return 0;
    }
};

// Only alice and dave are in the key store when the record is read, so bob's entry cannot be
// resolved. It stands between two of alice's to show that reading goes on after it.
TEST(SignatureList, RoundTripsThroughTheUsersOwnCertificates) {
    REQUIRE_PEER("openssl");
    cvtest::TempDir data;
    cvtest::ScopedEnv xdg("XDG_DATA_HOME", data.path());
    cvtest::ScopedEnv home("HOME", data.path());
    cvtest::ScopedEnv sec("ZT_OPENPGP_SECRET_RING", std::nullopt);
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<PassphraseListener> listener(ztNew<PassphraseListener>());
    session->setKeyPasswordListener(listener.get());
    // The listener must be set before the first call, because opening a file asks it for the
    // passphrase.
    auto identityOf = [&](const std::string& file) {
        const std::string p12 = cvtest::testPkiBytes(file);
        ZtPtr<ZtCertificateStore> store =
            CreateCertificate(session.get(), reinterpret_cast<const u8*>(p12.data()),
                              static_cast<u32>(p12.size()), nullptr, 0, nullptr);
        return store->getIterator(0x10)->next();
    };
    ZtPtr<ZtCertificate> alice = identityOf("alice.p12"), dave = identityOf("dave.p12"),
                         bob = identityOf("bob.p12");
    ZtPtr<CertStoreApple> my = CertStoreApple::create(session.get(), 1, nullptr);
    my->add(alice.get(), 6, nullptr);
    my->add(dave.get(), 6, nullptr);  // bob stays out of the key store

    SignatureList list;
    list.addSignature(alice.get(), 0x8004, nullptr, 0);
    list.addSignature(bob.get(), 0x8004, nullptr, 0);
    list.addSignature(alice.get(), 0x800C, nullptr, 0);
    list.addSignature(dave.get(), 0x800E, nullptr, 0);
    std::string record(list.sizeMax(0), '\0');
    list.save(record.data(), static_cast<u32>(record.size()), 0);

    SignatureList back;
    back.setSession(session.get());
    // load returns the bytes it read. The full size proves that the dropped entry was consumed
    // too.
    EXPECT_EQ(back.load(record.data(), static_cast<u32>(record.size()), 0), record.size());
    ASSERT_EQ(back.getSignatureCount(), 3u);  // bob dropped out without an error
    const ZtPtr<ZtCertificate> expected[] = {alice, alice, dave};
    const u16 hashes[] = {0x8004, 0x800C, 0x800E};
    for (u32 i = 0; i < 3; ++i) {
        u16 hash = 0, flags = 0;
        ZtPtr<ZtCertificate> signer = back.getSignature(i, &hash, &flags);
        EXPECT_TRUE(signer->isEqual(expected[i].get()));
        EXPECT_TRUE(signer->hasPrivateKey());  // found among the user's own certificates
        EXPECT_EQ(hash, hashes[i]);
        EXPECT_EQ(flags, 4);
    }
    std::string again(back.sizeMax(0), '\0');
    back.save(again.data(), static_cast<u32>(again.size()), 0);
    // Saving the loaded list must give the same bytes as a list built without bob, which checks
    // count, order and lengths at once.
    SignatureList expectedList;
    expectedList.addSignature(alice.get(), 0x8004, nullptr, 0);
    expectedList.addSignature(alice.get(), 0x800C, nullptr, 0);
    expectedList.addSignature(dave.get(), 0x800E, nullptr, 0);
    std::string wanted(expectedList.sizeMax(0), '\0');
    expectedList.save(wanted.data(), static_cast<u32>(wanted.size()), 0);
    EXPECT_EQ(again, wanted);
}

// The ids accepted here are the five that addSignature takes. Without a session not even 0x8004 is
// valid.
TEST(SignatureList, ValidHashAlgorithmsAreTheSessions) {
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    EXPECT_FALSE(ztIsValidHashAlg(nullptr, 0x8004));
    for (u32 id : {0x8003u, 0x8004u, 0x800Cu, 0x800Du, 0x800Eu})
        EXPECT_TRUE(ztIsValidHashAlg(session.get(), id)) << id;
    for (u32 id : {0u, 0x8005u, 0x6610u}) EXPECT_FALSE(ztIsValidHashAlg(session.get(), id)) << id;
}

}  // namespace

}  // namespace signature_list_test
}  // namespace
