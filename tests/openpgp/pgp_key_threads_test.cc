// Keys shared between threads: eight threads sign, verify, wrap and unwrap session keys with the
// same certificates while one of them has a key's passphrase asked; the listener uses other keys,
// and the key being unlocked itself, while it answers. Run under ThreadSanitizer by hand
// (-DCINDERVOX_TSAN=ON); in the other builds it shows that nothing deadlocks.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_certificate_factories.h"
#include "api/zt_password_listener.h"
#include "core/zt_stat.h"
#include "openpgp/pgp_cert.h"
#include "openpgp/pgp_session_key.h"
#include "support/pgp_test_keys.h"
#include "support/test_support.h"

#if defined(__SANITIZE_THREAD__)
// OpenSSL is not built for ThreadSanitizer: the reference counts of its keys are atomics the
// sanitizer cannot see, so the last free of a key that threads share looks like a race with the
// uses before it. What libcrypto itself reads and writes is left out of the checks.
extern "C" const char* __tsan_default_suppressions() { return "called_from_lib:libcrypto.so\n"; }
#endif

namespace {

struct Keys {
    cvtest::PgpTestKey alice, bob, carol;
};

bool signAndVerify(ZtSession* session, PGPCert* signer, u32 hashId, const std::string& data) {
    ZtPtr<ZtHash> hash = ztCreateHash(session, hashId);
    hash->calculate(data.data(), static_cast<u32>(data.size()));
    ZtBuffer signature;
    if (!signer->signHash(session, hash.get(), signature, 0)) return false;
    return signer->verifyHash(session, hash.get(), signature.bytes(), signature.getLength(), 0);
}

// Answers alice's passphrase after using bob's secret key and alice's own public key.
class BusyListener : public ZtObjectImpl<ZtPasswordListener> {
public:
    explicit BusyListener(ZtSession* session, Keys* keys) : session_(session), keys_(keys) {}
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? static_cast<ZtPasswordListener*>(this) : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat& item, u32, u32, u32,
                       ZtBuffer& passphrase, ZtPtr<ZtCertificateStore>*) override {
        ++asked;
        if (!signAndVerify(session_, keys_->bob.primary.get(), 0x800C, "inside the prompt"))
            ++failures;
        // The key being unlocked: its stripe must not be held now.
        ZtBuffer der;
        if (!keys_->alice.primary->getBlob(der, ZT_CERT_PUBLIC_KEY)) ++failures;
        std::string pw =
            item.getName().toUtf8().find("Alice") != std::string::npos ? "alice-pw" : "carol-pw";
        passphrase.assign(pw.data(), static_cast<u32>(pw.size()));
        return 0;
    }
    std::atomic<int> asked{0};
    std::atomic<int> failures{0};

private:
    ZtSession* session_;
    Keys* keys_;
};

TEST(PgpKeyThreads, SharedKeysUnderEightThreads) {
    REQUIRE_PEER("gpg");
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    Keys keys;
    keys.alice = cvtest::loadPgpKey(session.get(), "alice.sec");
    keys.bob = cvtest::loadPgpKey(session.get(), "bob.sec");
    keys.carol = cvtest::loadPgpKey(session.get(), "carol.sec");
    ASSERT_TRUE(keys.alice.primary && keys.bob.primary && keys.carol.primary);
    ASSERT_EQ(keys.carol.subkeys.size(), 1u);
    ZtPtr<BusyListener> listener(ztNew<BusyListener>(session.get(), &keys));
    session->setKeyPasswordListener(listener.get());

    // Packets for bob and for carol's Elgamal subkey, made before the threads start.
    ZtPtr<ZtArchiveContext> setup = ztCreateArchiveContext(session.get());
    ZtPtr<ZtCryptoKey> sessionKey = PGPSessionKeys::createKey(setup.get(), 0x6610);
    ZtPtr<ZtCertificateStore> recipients = ztCreateCertificateMemStore(session.get(), nullptr, 32);
    recipients->add(keys.bob.primary.get(), 6, nullptr);
    recipients->add(keys.carol.subkeys[0].get(), 6, nullptr);
    cvtest::StringSink wrapped;
    ASSERT_EQ(PGPSessionKeys::wrapKey(setup.get(), &wrapped, recipients.get(), sessionKey.get()),
              2u);
    const auto packets = cvtest::splitPgpPackets(wrapped.bytes);
    ASSERT_EQ(packets.size(), 2u);

    std::atomic<int> failures{0};
    const int rounds = 6;
    auto worker = [&](int index) {
        try {
            ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
            for (int round = 0; round < rounds; ++round) {
                const std::string data =
                    "thread " + std::to_string(index) + " round " + std::to_string(round);
                switch (index) {
                    case 0:  // asks for alice's passphrase (once), then signs with her key
                        if (!signAndVerify(session.get(), keys.alice.primary.get(), 0x800E, data))
                            ++failures;
                        break;
                    case 1:
                    case 2:
                        if (!signAndVerify(session.get(), keys.bob.primary.get(), 0x8004, data))
                            ++failures;
                        break;
                    case 3:  // unwraps with bob's key and with carol's Elgamal subkey (asked)
                    case 4: {
                        PGPCert* key =
                            index == 3 ? keys.bob.primary.get() : keys.carol.subkeys[0].get();
                        // The store wrote the packets in its own order: find this key's.
                        u8 id[8];
                        key->key().getKeyIdBytes(id);
                        const std::string keyId(reinterpret_cast<char*>(id), 8);
                        const std::string& body = packets[0].body.substr(1, 8) == keyId
                                                      ? packets[0].body
                                                      : packets[1].body;
                        ZtPtr<ZtCryptoKey> back =
                            key->importKey(session.get(), reinterpret_cast<const u8*>(body.data()),
                                           static_cast<u32>(body.size()), PGPKeyMaterial::kOpenPgp);
                        if (!back) ++failures;
                        break;
                    }
                    case 5: {
                        cvtest::StringSink out;
                        if (PGPSessionKeys::wrapKey(ctx.get(), &out, recipients.get(),
                                                    sessionKey.get()) != 2)
                            ++failures;
                        break;
                    }
                    case 6: {
                        ZtBuffer id, der;
                        if (!keys.alice.subkeys.at(0)->getBlob(id, ZT_CERT_PGP_KEY_ID) ||
                            !keys.carol.primary->getBlob(der, ZT_CERT_KEY_SHA1))
                            ++failures;
                        keys.bob.primary->clearPrivateKey();  // others reload it
                        break;
                    }
                    default:
                        if (!signAndVerify(session.get(), keys.carol.primary.get(), 0x800C, data))
                            ++failures;
                        break;
                }
            }
        } catch (const ZtException& e) {
            ADD_FAILURE() << "thread " << index << ": exception " << e.code;
        }
    };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) threads.emplace_back(worker, i);
    for (std::thread& t : threads) t.join();
    session->setKeyPasswordListener(nullptr);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(listener->failures.load(), 0);
    // Alice once, carol's primary and subkey at least once each (threads that raced to unlock the
    // same key may both have asked).
    EXPECT_GE(listener->asked.load(), 3);
}

}  // namespace
