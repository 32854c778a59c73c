// The recipient record of WinZip AES entries (field 0x0021): written for RSA certificates with an
// AES or 3DES wrapping key and opened again with the recipient's own certificate; the limits of
// the record (255 entries, the room it is given), recipients that refuse or are no certificate,
// and hostile records (another header, short or lying entries, keys of the wrong length).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/zt_listeners.h"
#include "api/zt_session.h"
#include "certificates/key_store_identity.h"
#include "certificates/x509_cert_apple.h"
#include "core/zt_persist.h"
#include "crypto/base_crypto_key.h"
#include "crypto/crypto_provider.h"
#include "crypto/talvex_cipher.h"
#include "engine/archive_context.h"
#include "support/fake_certificate.h"
#include "support/recording_listener.h"
#include "support/stub_cert_store.h"
#include "support/test_pki.h"
#include "support/test_support.h"
#include "zip/win_zip_aes_stream.h"

namespace {
namespace win_zip_aes_recipients_test {
namespace {

using cvtest::errorCode;
using Outcome = WinZipAesStream::RecipientOutcome;

using Refusing = cvtest::RefusingCertificate;

// A certificate object without the base-certificate face.
class NoBase : public cvtest::CertificateStub {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_CERTIFICATE ? static_cast<ZtCertificate*>(this) : nullptr;
    }
};

// A recipient with a small blob (what the record stores is the blob's bytes, whatever they are):
// many of them stay cheap.
class Small : public cvtest::CertificateStub {
public:
    explicit Small(u8 tag) : tag_(tag) {}
    void exportKey(ZtSession*, ZtCryptoKey*, ZtBuffer& out, u32) override {
        out.allocate(16, false);
        std::memset(out.getData(), tag_, 16);
    }
    bool getBlob(ZtBuffer& out, u32 kind) override {
        if (kind != ZT_CERT_KEY_SHA1) return false;
        out.allocate(20, false);
        std::memset(out.getData(), tag_, 20);
        return true;
    }
    bool getText(ZtString& out, u32) override {
        out = L"Small";
        return true;
    }

private:
    u8 tag_;
};

// A list store that counts the iterators it hands out.
class CountingStore : public cvtest::VectorCertStore {
public:
    ZtPtr<ZtCertificateIterator> getIterator(u32 filter) override {
        ++iterators;
        return VectorCertStore::getIterator(filter);
    }
    u32 iterators = 0;
};

ZtPtr<CountingStore> storeOf(std::initializer_list<ZtCertificate*> certificates) {
    ZtPtr<CountingStore> s(ztNew<CountingStore>());
    for (ZtCertificate* c : certificates) s->push(c);
    return s;
}

class AesRecipients : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PEER("openssl");
        session = ztCreateSession(nullptr, nullptr);
        context = ArchiveContext::create(session.get());
        context->addProgressListener(listener.get());
        provider = dynamic_cast<CryptoProvider*>(session->getInterface(ZT_CID_CRYPTO_PROVIDER));
        ASSERT_TRUE(provider);
    }
    static ZtPtr<X509CertApple>& alice() {
        static ZtPtr<X509CertApple> c = cvtest::testPkiIdentity("alice");
        return c;
    }
    static ZtPtr<X509CertApple>& bob() {
        static ZtPtr<X509CertApple> c = cvtest::testPkiIdentity("bob");
        return c;
    }
    std::string header(u32 mode) const { return std::string(4 * mode + 6, char(0x40 + mode)); }
    std::string material(u32 mode) const {
        std::string m(16 * mode + 16, '\0');
        for (size_t i = 0; i < m.size(); ++i) m[i] = char(i * 7 + mode);
        return m;
    }
    static const u8* bytes(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }
    // The record written for `store`; false when none was written.
    bool write(u32 mode, ZtCertificateStore* store, std::string& record, u32 flags = 0,
               u32 room = 0xFFFF, Outcome* outcome = nullptr) {
        const std::string h = header(mode);
        const std::string m = material(mode);
        ZtBuffer out;
        const bool ok = WinZipAesStream::recipientEncryptDecrypt(
            true, context.get(), mode, bytes(h), u32(h.size()), bytes(m), u32(m.size()), out, store,
            flags, room, outcome);
        record =
            out.isEmpty() ? "" : std::string(static_cast<char*>(out.getData()), out.getLength());
        return ok;
    }
    // Opens `record` with `store`: the key material, or "" when it does not open.
    std::string read(u32 mode, const std::string& record, ZtCertificateStore* store,
                     const std::string& head = "") {
        const std::string h = head.empty() ? header(mode) : head;
        ZtSimpleSecureBuffer out;
        if (!WinZipAesStream::recipientEncryptDecrypt(false, context.get(), mode, bytes(h),
                                                      u32(h.size()), bytes(record),
                                                      u32(record.size()), out, store, 0))
            return "";
        return std::string(static_cast<const char*>(out.getData()), out.getLength());
    }
    ZtPtr<ZtCryptoKey> keyOf(u32 id, u32 bits, const std::string& key) {
        return provider->createKey(id, bytes(key), u32(key.size()), bits, 0);
    }
    std::string exported(X509CertApple* to, ZtCryptoKey* key) {
        ZtBuffer blob;
        to->exportKey(session.get(), key, blob, 0x10000);
        return std::string(static_cast<char*>(blob.getData()), blob.getLength());
    }
    std::string hashOf(X509CertApple* c) {
        ZtBuffer hash;
        EXPECT_TRUE(c->getBlob(hash, ZT_CERT_KEY_SHA1));
        return std::string(static_cast<char*>(hash.getData()), hash.getLength());
    }
    // The head of a record: version, mode, the CRC-32 of `mode`'s header, count.
    std::string head(u32 version, u32 mode, u32 count) {
        const std::string h = header(mode);
        std::string r(8, '\0');
        ztPutLE16(reinterpret_cast<u8*>(r.data()), u16(version));
        r[2] = char(mode);
        ztPutLE32(reinterpret_cast<u8*>(r.data() + 3),
                  ztcrc32(bytes(h), u32(h.size()), 0xFFFFFFFF) ^ 0xFFFFFFFF);
        r[7] = char(count);
        return r;
    }
    static std::string le16(u32 v) { return std::string{char(v & 0xFF), char(v >> 8)}; }

    ZtPtr<ZtSession> session;
    ZtPtr<ArchiveContext> context;
    CryptoProvider* provider = nullptr;
    ZtPtr<cvtest::RecordingProgressListener> listener{ztNew<cvtest::RecordingProgressListener>()};
};

// Every strength with an AES or a 3DES wrapping key, to one and two recipients: the record's
// layout, and each recipient's own certificate opens it.
TEST_F(AesRecipients, RecordRoundTripsForEveryStrengthAndWrappingKey) {
    const struct {
        u32 mode;
        u32 flags;
        u32 iv;
        u32 enciphered;
    } rows[] = {
        {1, 0, 16, 48},     {2, 0, 16, 64},     {3, 0, 16, 80},
        {1, 0x4000, 8, 40}, {2, 0x4000, 8, 56}, {3, 0x4000, 8, 72},
    };
    for (const auto& row : rows) {
        for (bool two : {false, true}) {
            SCOPED_TRACE(std::to_string(row.mode) + " " + std::to_string(row.flags) +
                         (two ? " two" : " one"));
            ZtPtr<CountingStore> to =
                two ? storeOf({alice().get(), bob().get()}) : storeOf({alice().get()});
            std::string r;
            Outcome outcome;
            ASSERT_TRUE(write(row.mode, to.get(), r, row.flags, 0xFFFF, &outcome));
            EXPECT_EQ(outcome.written.size(), two ? 2u : 1u);
            EXPECT_TRUE(outcome.refused.empty());
            const u8* p = bytes(r);
            EXPECT_EQ(r.substr(0, 8), head(2, row.mode, two ? 2 : 1));
            size_t at = 8;
            for (u32 size : {20u + 12u + 256u, 20u + 12u + 512u}) {
                if (size > 300 && !two) break;
                EXPECT_EQ(ztGetLE16(p + at), size);
                at += 2 + size;
            }
            ASSERT_LT(at, r.size());
            EXPECT_EQ(p[at], row.iv);
            at += 1 + row.iv;
            EXPECT_EQ(p[at], row.enciphered);
            EXPECT_EQ(r.size(), at + 1 + row.enciphered);

            for (ZtCertificate* own : {static_cast<ZtCertificate*>(alice().get()),
                                       static_cast<ZtCertificate*>(bob().get())}) {
                const bool recipient = own == alice().get() || two;
                EXPECT_EQ(read(row.mode, r, storeOf({own}).get()),
                          recipient ? material(row.mode) : "");
            }
        }
    }
}

// openssl deciphers a recipient's blob (reversed to big-endian) into a key of the wrapping
// algorithm's length.
TEST_F(AesRecipients, OpensslDeciphersTheWrappingKey) {
    for (u32 flags : {0u, 0x4000u}) {
        std::string r;
        ASSERT_TRUE(write(2, storeOf({alice().get()}).get(), r, flags));
        std::string block = r.substr(8 + 2 + 20 + 12, 256);
        block.assign(block.rbegin(), block.rend());
        cvtest::TempDir tmp;
        cvtest::writeFile(tmp.file("block"), block);
        cvtest::RunResult d =
            cvtest::run({"openssl", "pkeyutl", "-decrypt", "-inkey", cvtest::testPki("alice.key"),
                         "-in", tmp.file("block"), "-out", tmp.file("key")});
        ASSERT_EQ(d.status, 0) << d.err;
        EXPECT_EQ(cvtest::readFile(tmp.file("key")).size(), 24u);  // AES-192, 3DES-168
    }
}

// The record's limits: at most 255 entries, and never more than the room the extra block leaves
// (2048- and 4096-bit keys fill it long before 255). Each certificate left out is reported once
// (phase 33, result 5) and the count byte counts the written entries only.
TEST_F(AesRecipients, LimitsLeaveRecipientsOutAndReportThem) {
    std::vector<ZtPtr<ZtCertificate>> small;
    for (u32 i = 0; i < 300; ++i) small.emplace_back(ztNew<Small>(u8(i)));
    const struct {
        const char* name;
        u32 room;
        u32 entrySize;  // with its size word
    } rows[] = {
        {"small", 0xFFFF, 2 + 20 + 16},
        {"alice", 0xFFFF, 2 + 20 + 12 + 256},
        {"bob", 0xFFFF, 2 + 20 + 12 + 512},
        {"alice in little room", 2000, 2 + 20 + 12 + 256},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ZtPtr<CountingStore> to(ztNew<CountingStore>());
        for (u32 i = 0; i < 300; ++i) {
            const std::string n = row.name;
            to->push(n == "small" ? small[i].get()
                     : n == "bob" ? static_cast<ZtCertificate*>(bob().get())
                                  : static_cast<ZtCertificate*>(alice().get()));
        }
        listener->lines.clear();
        std::string r;
        ASSERT_TRUE(write(3, to.get(), r, 0, row.room));
        const u32 trailer = 1 + 16 + 1 + 80;
        const u32 expected = std::min<u32>(255, (row.room - 8 - trailer) / row.entrySize);
        EXPECT_EQ(u8(r[7]), expected);
        EXPECT_EQ(r.size(), 8 + expected * row.entrySize + trailer);
        EXPECT_LE(r.size(), row.room);
        const std::vector<std::string> reported = listener->ends(ZT_PROGRESS_RECIPIENT);
        EXPECT_EQ(reported.size(), 300 - expected);
        if (!reported.empty()) {
            EXPECT_NE(reported[0].find(" 5"), std::string::npos);
        }
    }
}

// The writing edge list: a recipient whose export fails is reported and not counted, an object
// without the base-certificate face is passed over, no store or no usable recipient writes
// nothing, and bad arguments are refused.
TEST_F(AesRecipients, WritingEdgeCases) {
    ZtPtr<Refusing> refusing(ztNew<Refusing>());
    ZtPtr<NoBase> nobase(ztNew<NoBase>());
    std::string r;
    Outcome outcome;
    ASSERT_TRUE(write(1, storeOf({refusing.get(), nobase.get(), alice().get()}).get(), r, 0, 0xFFFF,
                      &outcome));
    EXPECT_EQ(r[7], 1);
    ASSERT_EQ(outcome.refused.size(), 1u);
    EXPECT_EQ(outcome.refused[0].get(), static_cast<ZtCertificate*>(refusing.get()));
    EXPECT_EQ(outcome.written.size(), 1u);
    EXPECT_TRUE(listener->ends(ZT_PROGRESS_RECIPIENT).empty());  // the caller reports them

    listener->lines.clear();
    EXPECT_FALSE(write(1, storeOf({refusing.get(), nobase.get()}).get(), r));
    EXPECT_EQ(listener->ends(ZT_PROGRESS_RECIPIENT), std::vector<std::string>{"E33 Refusing 5"});
    EXPECT_FALSE(write(1, storeOf({}).get(), r));
    EXPECT_FALSE(write(1, nullptr, r));

    const std::string h = header(1);
    const std::string m = material(1);
    ZtBuffer out;
    ZtPtr<CountingStore> to = storeOf({alice().get()});
    auto call = [&](ZtArchiveContext* c, u32 mode, u32 headerLength, u32 dataLength) {
        return errorCode([&] {
            WinZipAesStream::recipientEncryptDecrypt(true, c, mode, bytes(h), headerLength,
                                                     bytes(m), dataLength, out, to.get(), 0);
        });
    };
    EXPECT_EQ(call(nullptr, 1, 10, 32), 104u);
    EXPECT_EQ(call(context.get(), 0, 10, 32), 104u);
    EXPECT_EQ(call(context.get(), 4, 10, 32), 104u);
    EXPECT_EQ(call(context.get(), 1, 14, 32), 104u);
    EXPECT_EQ(call(context.get(), 1, 10, 31), 104u);
}

// The reading edge list as a table of records: records for another header, strength or version
// are not this entry's (false, no certificate touched); short or lying entries and trailers are
// malformed (1115, whatever the store holds).
TEST_F(AesRecipients, HostileRecords) {
    std::string good;
    ASSERT_TRUE(write(1, storeOf({alice().get()}).get(), good));
    const std::string entry = good.substr(8, 2 + 20 + 12 + 256);
    const std::string trailer = good.substr(8 + entry.size());
    std::string otherCrc = good;
    otherCrc[3] ^= 1;
    const struct {
        const char* name;
        std::string record;
        u32 expected;  // 0: false, else the code
        bool touches;  // whether the store is asked
    } rows[] = {
        {"crc mismatch", otherCrc, 0, false},
        {"other strength", head(2, 2, 1) + entry + trailer, 0, false},
        {"version 3", head(3, 1, 1) + entry + trailer, 0, false},
        {"count 0", head(2, 1, 0) + trailer, 0, false},
        {"8 bytes", head(2, 1, 1), 0, false},
        {"v1 entry of 21", head(1, 1, 1) + le16(21) + std::string(21, 'h'), 1115, false},
        {"v2 entry of 20", head(2, 1, 1) + le16(20) + std::string(20, 'h') + trailer, 1115, false},
        {"entry past the field", head(2, 1, 1) + le16(400) + entry.substr(2), 1115, false},
        {"count past the field", head(2, 1, 200) + entry + trailer, 1115, false},
        {"no trailer", head(2, 1, 1) + entry, 1115, false},
        {"IV past the field", head(2, 1, 1) + entry + std::string(1, char(16)) + "short", 1115,
         false},
        {"no enciphered length", head(2, 1, 1) + entry + trailer.substr(0, 17), 1115, false},
        {"enciphered past the field",
         head(2, 1, 1) + entry + trailer.substr(0, 18) + trailer.substr(19, 10), 1115, false},
        {"good", good, 0, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ZtPtr<CountingStore> mine = storeOf({alice().get()});
        std::string got;
        const u32 code = errorCode([&] { got = read(1, row.record, mine.get()); });
        EXPECT_EQ(code, row.expected);
        if (code == 0 && std::string(row.name) != "good") {
            EXPECT_EQ(got, "");
        }
        if (std::string(row.name) == "good") {
            EXPECT_EQ(got, material(1));
        }
        EXPECT_EQ(mine->iterators != 0, row.touches);
    }
}

// A key that is not a wrapping key of the record's kind, or key material that deciphers to the
// wrong length, is refused: nothing comes out of a wrong key.
TEST_F(AesRecipients, WrongKeysAreRefused) {
    const std::string iv(16, 'i');
    auto record = [&](u32 mode, u32 keyId, u32 bits, const std::string& key,
                      const std::string& plain) {
        ZtPtr<ZtCryptoKey> wrapping = keyOf(keyId, bits, key);
        const std::string blob = exported(alice().get(), wrapping.get());
        ZtPtr<ZtCryptoKey> cipherKey = keyOf(keyId, bits, key);
        ZtPtr<ZtDataTransform> t = provider->createTransform(true, cipherKey.get(), bytes(iv), 16);
        std::string enc(plain.size() + 32, '\0');
        enc.resize(
            t->transform(plain.data(), u32(plain.size()), enc.data(), u32(enc.size()), true));
        return head(2, mode, 1) + le16(20 + u32(blob.size())) + hashOf(alice().get()) + blob +
               std::string(1, char(16)) + iv + std::string(1, char(enc.size())) + enc;
    };
    const std::string k16(16, 'k');
    const std::string k32(32, 'k');
    // The control: a record made this way opens.
    EXPECT_EQ(read(3, record(3, 0x6610, 256, k32, material(3)), storeOf({alice().get()}).get()),
              material(3));
    // An AES-128 wrapping key for a 256-bit entry.
    EXPECT_EQ(read(3, record(3, 0x660E, 128, k16, material(3)), storeOf({alice().get()}).get()),
              "");
    // Key material 16 bytes short, and 16 bytes long.
    EXPECT_EQ(read(3, record(3, 0x6610, 256, k32, material(3).substr(16)),
                   storeOf({alice().get()}).get()),
              "");
    EXPECT_EQ(read(3, record(3, 0x6610, 256, k32, material(3) + std::string(16, 'x')),
                   storeOf({alice().get()}).get()),
              "");
}

// Version 1 (read only): the AES key and the authentication key, each exported to the
// certificate on its own; both must be of the entry's key length.
TEST_F(AesRecipients, VersionOneRecordsOpen) {
    const std::string m = material(2);
    const std::string aesKey = m.substr(0, 24);
    const std::string authKey = m.substr(24);
    auto record = [&](const std::string& first, const std::string& second) {
        const std::string a = exported(alice().get(), keyOf(0x660F, 192, first).get());
        const std::string b = exported(alice().get(), keyOf(0x660F, 192, second).get());
        return head(1, 2, 1) + le16(20 + u32(a.size() + b.size())) + hashOf(alice().get()) + a + b;
    };
    EXPECT_EQ(read(2, record(aesKey, authKey), storeOf({alice().get()}).get()), m);
    EXPECT_EQ(read(2, record(aesKey, authKey), storeOf({bob().get()}).get()), "");
    // An authentication key of another length.
    const std::string shortAuth =
        head(1, 2, 1) + le16(20 + 2 * 268) + hashOf(alice().get()) +
        exported(alice().get(), keyOf(0x660F, 192, aesKey).get()) +
        exported(alice().get(), keyOf(0x660E, 128, authKey.substr(0, 16)).get());
    EXPECT_EQ(read(2, shortAuth, storeOf({alice().get()}).get()), "");
}

}  // namespace

}  // namespace win_zip_aes_recipients_test
}  // namespace
