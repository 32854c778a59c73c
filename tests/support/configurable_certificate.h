// A certificate whose every answer the test sets: issuer and serial (equality and the certificate
// id), type, private key, key roles, dates, status word, flag word, hash-map id, texts and blobs by
// data kind. For the tests of the stores, searches and best-certificate choice, which only ask
// certificates these questions.
#pragma once

#include <cstring>
#include <map>
#include <string>

#include "certificates/certificate_id.h"
#include "support/fake_certificate.h"

namespace cvtest {

// Answers certificate queries from public fields, so a test builds an object with `make`, changes
// what it needs and hands it to the code under test. Issuer and serial serve twice, as the blobs
// `isEqual` compares and as the parts of the certificate id, so changing either field changes both
// answers. Dates, texts and blobs report failure while unset, which lets a test present a
// certificate with a piece missing. Nothing is cached: a field changed later shows in the next
// answer.
class ConfigurableCertificate : public CertificateStub {
public:
    // The issuer keeps its default, so two certificates made with the same non-empty serial are
    // equal and different serials set them apart.
    static ZtPtr<ConfigurableCertificate> make(const std::string& serial) {
        ZtPtr<ConfigurableCertificate> cert(ztNew<ConfigurableCertificate>());
        cert->serial = serial;
        return cert;
    }

    std::string issuer = "CN=Issuer";
    std::string serial;
    u32 type = ZT_CERT_X509;
    bool privateKey = false;
    bool encryption = false;
    bool signing = false;
    i64 notBefore = 0;  // 0: no date
    i64 notAfter = 0;
    u32 status = 0;  // check and checkEx
    u32 flags = 0;
    u32 hashMapId = 0;
    std::map<u32, std::wstring> texts;
    std::map<u32, std::string> blobs;

    bool getBlob(u8* dst, u32* len, u32 kind) override {
        ZtBuffer blob;
        if (!len || !getBlob(blob, kind)) return false;
        // `*len` is the capacity on the way in and the length on the way out; a null `dst` asks
        // for the length alone. A 5-byte blob with `*len` at 3 returns false and leaves the 3 in
        // place.
        if (!dst) {
            *len = blob.getLength();
            return true;
        }
        if (*len < blob.getLength()) return false;
        if (blob.getLength()) std::memcpy(dst, blob.getData(), blob.getLength());
        *len = blob.getLength();
        return true;
    }
    bool getBlob(ZtBuffer& out, u32 kind) override {
        std::string bytes;
        // These two kinds are taken from their own fields first, so an entry for them in `blobs`
        // is never read.
        if (kind == ZT_CERT_ISSUER)
            bytes = issuer;
        else if (kind == ZT_CERT_SERIAL)
            bytes = serial;
        else if (auto it = blobs.find(kind); it != blobs.end())
            bytes = it->second;
        else
            return false;
        if (bytes.empty()) return false;  // an empty issuer or serial: the piece is missing
        out.assign(bytes.data(), static_cast<u32>(bytes.size()));
        return true;
    }
    bool getText(ZtString& out, u32 kind) override {
        auto it = texts.find(kind);
        if (it == texts.end()) return false;
        out = it->second.c_str();
        return true;
    }
    bool getDate(ZtDate& out, u32 kind) override {
        const i64 value = kind == ZT_CERT_NOT_BEFORE  ? notBefore
                          : kind == ZT_CERT_NOT_AFTER ? notAfter
                                                      : 0;
        if (value == 0) return false;
        out = ZtDate::fromSeconds(value);
        return true;
    }
    u32 check(u32, u32*) override { return status; }
    u32 checkEx(u32, ZtDate*, u32*) override { return status; }
    // The other side is asked through `getBlob`, so it need not be of this class. A certificate
    // with an empty issuer or serial fails there and is not equal even to itself.
    bool isEqual(ZtCertificate* other) override {
        if (!other) return false;
        ZtBuffer a, b;
        return other->getBlob(a, ZT_CERT_ISSUER) && other->getBlob(b, ZT_CERT_SERIAL) &&
               std::string(static_cast<const char*>(a.getData()), a.getLength()) == issuer &&
               std::string(static_cast<const char*>(b.getData()), b.getLength()) == serial;
    }
    bool isEncryptionKey() override { return encryption; }
    bool isSigningKey() override { return signing; }
    bool hasPrivateKey() override { return privateKey; }
    u32 getFlags() override { return flags; }
    u32 getType() override { return type; }
    u32 getHashMapId() override { return hashMapId; }
    bool hasName(const wchar_t* name, u32 how) override {
        // A stored common name settles the answer when its bit is set: a mismatch returns false
        // without trying the e-mail. `count` has to come first, because `texts[...]` would insert
        // an empty text that `getText` would then report as present.
        if ((how & ZT_CERT_NAME_CN) && texts.count(ZT_CERT_SUBJECT_CN))
            return texts[ZT_CERT_SUBJECT_CN] == name;
        if ((how & ZT_CERT_NAME_EMAIL) && texts.count(ZT_CERT_EMAIL))
            return ZtString::compareIgnoreCase(texts[ZT_CERT_EMAIL].c_str(), name) == 0;
        return false;
    }
    void getCertificateID(CertificateID& out) override {
        out.setIssuer(issuer.data(), static_cast<u32>(issuer.size()));
        out.setSerial(serial.data(), static_cast<u32>(serial.size()));
    }
};

}  // namespace cvtest
