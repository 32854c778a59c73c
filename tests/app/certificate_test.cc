// The certificate wrapper over a certificate `openssl req -x509` made: its texts are the
// certificate's own, its dates are UTC to the second as openssl prints them, two wrappers of one
// certificate are equal in text and distinct as objects, and a certificate that renders nothing
// gives empty fields.

#include "app/certificate.h"

#include <QTimeZone>
#include <algorithm>

#include "api/zt_certificate_factories.h"
#include "app/string_conversion.h"
#include "app_test_support.h"
#include "support/fake_certificate.h"
#include "support/test_support.h"

namespace {

// Takes just the first certificate the store enumerates. It returns null when the store hands out
// no iterator, so a caller has to check the result before using it.
ZtPtr<ZtCertificate> firstOf(ZtCertificateStore* store) {
    ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
    return it ? it->next() : nullptr;
}

// Reads one text straight from the certificate, giving the test a reference for the wrapper's
// getters. EXPECT_TRUE is used because ASSERT_TRUE cannot return from a function with a result, so
// after a failed read the conversion still runs.
QString textOf(ZtCertificate* c, u32 kind) {
    ZtString text;
    EXPECT_TRUE(c->getText(text, kind));
    return ZtCSTR2NSString(text.c_str(), text.getLength());
}

// "notAfter=2036-01-02 03:04:05Z" -> that moment.
QDateTime opensslDate(const std::string& out, const std::string& key) {
    // A missing key yields an invalid QDateTime, which the caller's isValid() assertion turns into
    // a failure showing the whole output.
    const size_t at = out.find(key + "=");
    if (at == std::string::npos) return QDateTime();
    // The date has a fixed width of 20 characters: 10 for the day, a space, 8 for the time and the
    // Z.
    const std::string value = out.substr(at + key.size() + 1, 20);
    return QDateTime::fromString(QString::fromStdString(value), "yyyy-MM-dd HH:mm:ssZ");
}

class CertificateWrapper : public cvtest::TempDirTest {};

TEST_F(CertificateWrapper, ReadsTheCertificateOnce) {
    REQUIRE_PEER("openssl");
    const apptest::TestIdentity id =
        apptest::makeIdentity(tmp.path(), "zoe", "Zo\xC3\xAB Wrapper", "unused", 30);
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtCertificateStore> store =
        ztCreateCertificateFromFile(session.get(), widePath(id.der).c_str(), nullptr);
    ZtPtr<ZtCertificate> cert = firstOf(store.get());
    ASSERT_TRUE(cert);

    const auto a = Certificate::create(cert.get());
    const auto b = Certificate::create(cert.get());
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->certificate(), cert.get());
    EXPECT_EQ(a->subjectName(), QString::fromUtf8("Zo\xC3\xAB Wrapper"));
    EXPECT_EQ(a->issuerName(), a->subjectName());  // self-signed
    EXPECT_EQ(a->subject(), textOf(cert.get(), ZT_CERT_SUBJECT));
    EXPECT_EQ(a->issuer(), textOf(cert.get(), ZT_CERT_ISSUER));
    EXPECT_EQ(a->serial(), textOf(cert.get(), ZT_CERT_SERIAL));
    EXPECT_FALSE(a->serial().isEmpty());
    // This also pins the starting state: both wrappers must be disabled before one of them is
    // enabled below.
    for (const auto& w : {a, b}) {
        EXPECT_EQ(w->thumbprint(), a->thumbprint());
        EXPECT_EQ(w->issuer(), a->issuer());
        EXPECT_EQ(w->serial(), a->serial());
        EXPECT_FALSE(w->enable());
    }
    // The flag belongs to the wrapper and not to the shared certificate, so b must stay disabled.
    a->setEnable(true);
    EXPECT_TRUE(a->enable());
    EXPECT_FALSE(b->enable());

    // The thumbprint and dates as openssl prints them.
    const cvtest::RunResult shown =
        cvtest::run({"openssl", "x509", "-inform", "DER", "-in", id.der, "-noout", "-fingerprint",
                     "-sha1", "-dates", "-dateopt", "iso_8601"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    // A SHA-1 fingerprint is 20 bytes, printed as 40 hex digits with 19 colons between them, hence
    // 59 characters. The first '=' must be the fingerprint's, as the date lines contain one too.
    std::string fingerprint = shown.out.substr(shown.out.find('=') + 1, 59);
    // The wrapper's thumbprint has no separators, so "AB:CD" has to become "ABCD". The comparison
    // is case-sensitive.
    fingerprint.erase(std::remove(fingerprint.begin(), fingerprint.end(), ':'), fingerprint.end());
    EXPECT_EQ(a->thumbprint().toStdString(), fingerprint);
    const QDateTime notBefore = opensslDate(shown.out, "notBefore");
    const QDateTime notAfter = opensslDate(shown.out, "notAfter");
    ASSERT_TRUE(notBefore.isValid() && notAfter.isValid()) << shown.out;
    EXPECT_EQ(a->notBefore().toSecsSinceEpoch(), notBefore.toSecsSinceEpoch());
    EXPECT_EQ(a->notAfter().toSecsSinceEpoch(), notAfter.toSecsSinceEpoch());
    // Seconds since the epoch are the same in every time zone, so the UTC offset needs its own
    // check.
    EXPECT_EQ(a->notAfter().offsetFromUtc(), 0);
    // The identity was made for 30 days, so the two dates lie 2592000 seconds apart.
    EXPECT_EQ(a->notAfter().toSecsSinceEpoch() - a->notBefore().toSecsSinceEpoch(), 30 * 86400);
}

TEST(CertificateWrapperFields, EmptyWhereTheCertificateRendersNothing) {
    ZtPtr<cvtest::CertificateStub> stub(ztNew<cvtest::CertificateStub>());
    const auto w = Certificate::create(stub.get());
    EXPECT_TRUE(w->subject().isEmpty());
    EXPECT_TRUE(w->subjectName().isEmpty());
    EXPECT_TRUE(w->thumbprint().isEmpty());
    EXPECT_FALSE(w->notAfter().isValid());
    EXPECT_FALSE(w->notBefore().isValid());
    // A null certificate is an error, unlike one that renders nothing, which still gets a wrapper.
    EXPECT_EQ(cvtest::errorCode([] { Certificate wrapper(nullptr); }), u32(ZT_E_BAD_ARGUMENT));
}

}  // namespace
