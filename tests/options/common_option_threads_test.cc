// Jobs on several threads read one common set at once: every getter, the lazy look-up of the
// recipient and signer, the passphrase handed out through the scratch of ids 46 and 47, the
// filters the profiles derive, initOptions and the default certificates. Each thread must see
// consistent answers; the ThreadSanitizer build (-DCINDERVOX_TSAN=ON) checks for races.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "api/zt_certificate_factories.h"
#include "options/option_helpers.h"
#include "support/common_option_set.h"
#include "support/fake_pgp_key.h"

namespace {

class CommonOptionThreadsTest : public cvtest::CommonOptionSetTest {};

TEST_F(CommonOptionThreadsTest, ConcurrentGettersAgree) {
    // A recipient and a signer known to the set's search only by their ids, so that the first
    // getters look them up.
    ZtPtr<cvtest::FakePgpKey> key = cvtest::FakePgpKey::make("K1");
    key->privateKey = true;
    ZtPtr<cvtest::ConfigurableCertificate> x509 = cvtest::ConfigurableCertificate::make("S1");
    x509->privateKey = true;
    ZtPtr<ZtCertificateStore> store = ztCreateCertificateStore(session.get(), 32, nullptr);
    store->add(x509.get(), 4, nullptr);
    store->add(key.get(), 4, nullptr);
    ZtPtr<ZtCertificateSearch> search = ztCreateCertificateSearch(session.get(), 0);
    search->addStore(store.get());
    ZtPtr<CommonOptionData> set =
        CommonOptionData::create(ZT_OPTION_TYPE_GUI, session.get(), search.get(), 0, 0x46);
    set->setPersonalStore(store.get());

    ZtBuffer issuer, serial;
    ztGetCertificateID(x509.get(), issuer, serial);
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> common = document->addElement("common", false);
    set->saveXML(common.get(), 0, document.get());
    for (const char* profile : {"encrypt_profile", "sign_profile"}) {
        ZtPtr<ZtXMLElement> element =
            common->findElement((std::string(profile) + "_list/" + profile).c_str());
        ztSaveCertificateID(element->addElement("cert_id", false).get(), issuer, serial);
    }

    const std::string secret = "correct horse";
    constexpr int kThreads = 8;
    constexpr int kRounds = 6;
    std::atomic<int> failures{0};
    for (int round = 0; round < kRounds; ++round) {
        // Loading drops what the look-ups kept; the threads then race to look up again.
        set->loadXML(common.get(), 0, document.get());
        ZtSimpleSecureBuffer buffer(secret.data(), static_cast<u32>(secret.size()));
        set->setObject(46, &buffer);
        set->setStatus(161, ZT_OPTION_ON, 0);
        set->setStatus(162, ZT_OPTION_ON, 0);

        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                auto check = [&](bool ok) {
                    if (!ok) failures.fetch_add(1);
                };
                for (int i = 0; i < 20; ++i) {
                    void* object = nullptr;
                    check(set->getObject(46, &object) == ZT_OPTION_ON);
                    auto* out = static_cast<ZtBuffer*>(object);
                    check(out && std::string(reinterpret_cast<const char*>(out->bytes()),
                                             out->getLength()) == secret);
                    check(set->getObject(45, &object) == ZT_OPTION_ON && object &&
                          static_cast<ZtCertificate*>(object)->isEqual(x509.get()));
                    check(set->getObject(50, &object) == ZT_OPTION_ON);
                    check(set->getObject(24, &object) == ZT_OPTION_ON && object);
                    check(set->getObject(66, &object) == 0);
                    check(set->getObject(20, &object) == ZT_OPTION_DEFAULT);
                    for (u32 id = 0; id < 210; ++id) {
                        u32 value = 0;
                        set->getInt32(id, &value);
                        u64 wide = 0;
                        set->getInt64(id, &wide);
                        const wchar_t* text = nullptr;
                        set->getString(id, &text);
                    }
                    check(set->isCreateOptionEnabled(1));
                    ZtPtr<ZtArchiveOptions3> archive = ztCreateArchiveOptions(ZT_ARCHIVE_TYPE(0));
                    ZtPtr<ZtItemOptions> item = ztCreateItemOptions(ZT_ARCHIVE_TYPE(0));
                    set->initOptions(archive.get(), item.get(), (t & 1) ? 0x01 : 0x400);
                    check(set->getDefaultCertificate(true, 0) != nullptr);
                    check(set->getDefaultCertificatePGP(false).get() == key.get());
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
    }
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
