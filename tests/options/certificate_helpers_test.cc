// The option helpers that look into certificates: certificate ids against openssl's view of the
// same certificate, the personal-certificate filter, and ztFilterCertificateStore over
// certificates made by `openssl req -x509`, with stand-ins for the store layer's factories and its
// strict check (which follows the store layer's rules).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "certificates/key_store_identity.h"
#include "certificates/x509_cert_apple.h"
#include "core/zt_persist.h"
#include "options/certificate_store_filter.h"
#include "options/option_helpers.h"
#include "platform/key_store.h"
#include "support/fake_certificate.h"
#include "support/stub_cert_store.h"
#include "support/test_support.h"
#include "support/xml_text.h"

namespace {
namespace certificate_helpers_test {
namespace {

using cvtest::errorCode;

// ---- Certificates made by openssl, once for the suite -------------------------------------------

struct TestCert {
    // Doubles as the base name of the generated files, the key in certs_ and the word the expected
    // lists of the filter test are written with, so renaming an entry means changing all of these.
    const char* name;
    // In openssl's -subj form. The certificates are self-signed, so this is the issuer name as
    // well, which is what lets the filter test select by an issuer such as "Enc Eng".
    const char* subject;
    const char* keyUsage;  // "" for none
    // When false, the certificate is loaded from its DER bytes and not from a PKCS#12 bundle, so
    // it has no private key to offer and the personal filter must refuse it.
    bool withKey;
    bool trusted;  // added to the key store's anchors
};

// The order matters: the filter test pushes the certificates into the source store in this order
// and expects the surviving names in the same order. The entries differ in key usage, unit, key
// and trust, so a wrong filter step shows up as a name added or missing in some expected list.
const TestCert kTestCerts[] = {
    {"enc_eng", "/CN=Enc Eng/OU=Engineering/O=Example", "keyEncipherment", true, true},
    {"sign_eng", "/CN=Sign Eng/OU=Engineering/O=Example", "digitalSignature", true, true},
    {"both_sales", "/CN=Both/OU=Sales/OU=Engineering Team/O=Example",
     "digitalSignature,keyEncipherment", true, true},
    {"nokey_both", "/CN=No Key/OU=Engineering/O=Example", "digitalSignature,keyEncipherment", false,
     true},
    {"plain", "/CN=Plain/OU=Eng/O=Example", "", true, true},
    {"eng_short", "/CN=Short/OU=Eng/O=Example", "digitalSignature,keyEncipherment", true, true},
    {"untrusted", "/CN=Untrusted/OU=Engineering/O=Example", "digitalSignature,keyEncipherment",
     true, false},
};

// The openssl work is done once for the suite and shared through the static members.
// SetUpTestSuite fills them, tests borrow certificates through cert() and read the generated files
// through file(), and TearDownTestSuite empties them again.
class CertificateHelpers : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without openssl the suite setup ends here with certs_ empty, and cert() would then throw
        // from at(). SetUp names the same program as a requirement for the tests.
        if (cvtest::findProgram("openssl").empty()) return;
        dir_ = new cvtest::TempDir();
        // XDG_DATA_HOME is the base directory for a user's data files. It has to point into the
        // temporary directory before KeyStore::user() and the PKCS#12 import are reached in the
        // loop below.
        xdg_ = new cvtest::ScopedEnv("XDG_DATA_HOME", dir_->path());
        for (const TestCert& made : kTestCerts) {
            const std::string base = dir_->file(made.name);
            // An EC key on P-256 without a passphrase (-nodes), so openssl asks nothing and the
            // run needs no input.
            std::vector<std::string> req = {"openssl",
                                            "req",
                                            "-x509",
                                            "-newkey",
                                            "ec",
                                            "-pkeyopt",
                                            "ec_paramgen_curve:P-256",
                                            "-nodes",
                                            "-keyout",
                                            base + ".key",
                                            "-out",
                                            base + ".pem",
                                            "-subj",
                                            made.subject,
                                            "-days",
                                            "30"};
            // 0x8F is 1000 1111 in binary. DER integers are signed, so the encoder puts a zero
            // byte in front to keep the serial positive: nine content bytes for an eight-byte
            // serial. The certificate id test depends on that extra byte.
            if (std::string(made.name) == "both_sales") {
                req.push_back("-set_serial");
                req.push_back("0x8F1E2D3C4B5A6978");  // the top bit set
            }
            // An entry without key usage gets no extension at all, which is a different case from
            // an extension with no bits: the strict check below clears the usage bit when the blob
            // cannot be read.
            if (*made.keyUsage) {
                req.push_back("-addext");
                req.push_back(std::string("keyUsage=") + made.keyUsage);
            }
            // A failed ASSERT returns from this function, so the certificates after the failing
            // one are not made. The streamed name tells which entry stopped the setup.
            ASSERT_EQ(cvtest::run(req).status, 0) << made.name;
            ASSERT_EQ(cvtest::run({"openssl", "x509", "-in", base + ".pem", "-outform", "DER",
                                   "-out", base + ".der"})
                          .status,
                      0);
            const std::string der = cvtest::readFile(base + ".der");
            // Being self-signed, a certificate has no issuer above it to vouch for it, so it must
            // be an anchor itself to count as trusted. The "untrusted" entry skips this step, and
            // the strict cases expect it to be dropped.
            if (made.trusted) KeyStore::user().addAnchor(der.data(), static_cast<u32>(der.size()));
            if (made.withKey) {
                // PKCS#12 carries the key and the certificate in one file, which is the form the
                // key store import below takes.
                ASSERT_EQ(
                    cvtest::run({"openssl", "pkcs12", "-export", "-inkey", base + ".key", "-in",
                                 base + ".pem", "-passout", "pass:x", "-out", base + ".p12"})
                        .status,
                    0);
                const std::string p12 = cvtest::readFile(base + ".p12");
                // The password is passed as bytes with an explicit length of 1 and must stay equal
                // to the "pass:x" given to openssl above.
                ZtPtr<KeyStoreIdentity> identity = KeyStoreIdentity::importPKCS12(
                    reinterpret_cast<const u8*>(p12.data()), static_cast<u32>(p12.size()),
                    reinterpret_cast<const u8*>("x"), 1);
                ASSERT_TRUE(identity) << made.name;
                (*certs_)[made.name] = X509CertApple::create(identity.get());
            } else {
                (*certs_)[made.name] = X509CertApple::createFromDER(
                    reinterpret_cast<const u8*>(der.data()), static_cast<u32>(der.size()));
            }
        }
    }
    static void TearDownTestSuite() {
        // The certificates are released first, while the environment variable and the directory
        // they were made under still exist. The variable is then restored before the directory
        // goes. Both deletes also work on null, which is the state when openssl was not found.
        certs_->clear();
        delete xdg_;
        delete dir_;
        xdg_ = nullptr;
        dir_ = nullptr;
    }
    void SetUp() override { REQUIRE_PEER("openssl"); }

    // Returns a borrowed pointer that is valid until TearDownTestSuite clears the map. An unknown
    // name throws std::out_of_range instead of adding an empty entry, as operator[] would.
    static ZtCertificate* cert(const std::string& name) { return certs_->at(name).get(); }
    static std::string file(const std::string& name) { return dir_->file(name); }

    static inline cvtest::TempDir* dir_ = nullptr;
    static inline cvtest::ScopedEnv* xdg_ = nullptr;
    // The map is allocated once and then only cleared, so no destructor runs on it at program
    // exit, after the suite's other state is gone.
    static inline auto* certs_ = new std::map<std::string, ZtPtr<ZtCertificate>>();
};

std::string hex(const ZtBuffer& b) { return cvtest::toHex(b.bytes(), b.getLength()); }

// ---- Certificate ids ---------------------------------------------------------------------------

// The issuer and serial of a certificate agree with openssl: the serial (top bit set) least
// significant byte first with the added zero, the issuer the DER bytes of the Name.
TEST_F(CertificateHelpers, CertificateIdAgreesWithOpenssl) {
    // Both buffers are used again at the end of the test, where their old contents matter.
    ZtBuffer issuer, serial;
    ztGetCertificateID(cert("both_sales"), issuer, serial);

    const cvtest::RunResult x509 =
        cvtest::run({"openssl", "x509", "-in", file("both_sales.pem"), "-noout", "-serial"});
    ASSERT_EQ(x509.status, 0);
    // openssl prints the value of the serial without the DER sign byte, so its text has 16 digits
    // while the id holds 18.
    EXPECT_EQ(x509.out, "serial=8F1E2D3C4B5A6978\n");
    // The id starts with the least significant byte: its hex text begins with 78 and ends with
    // 8f00.
    std::string reversed = hex(serial);
    std::string msbFirst;
    // Takes the two-digit pairs from the end: i runs 18, 16, ... 2, so the first pair is "00", the
    // next "8f" and the last "78". Stopping at i >= 2 keeps the unsigned i from going below zero.
    for (size_t i = reversed.size(); i >= 2; i -= 2) msbFirst += reversed.substr(i - 2, 2);
    EXPECT_EQ(msbFirst, "008f1e2d3c4b5a6978");

    // asn1parse: the serial INTEGER and the issuer SEQUENCE of the to-be-signed part (depth 2).
    const cvtest::RunResult parse =
        cvtest::run({"openssl", "asn1parse", "-inform", "DER", "-in", file("both_sales.der")});
    ASSERT_EQ(parse.status, 0);
    const std::string der = cvtest::readFile(file("both_sales.der"));
    // The groups are offset, header length, content length, type and value. Only depth 2 matches,
    // so the INTEGER of the version, one level deeper inside its context tag, is not taken for the
    // serial.
    std::regex line(R"(\s*(\d+):d=2\s+hl=(\d+)\s+l=\s*(\d+)\s+\w+:\s+(\w+)\s*:?(\S*))");
    std::vector<std::string> sequences;
    std::string serialText;
    for (std::sregex_iterator it(parse.out.begin(), parse.out.end(), line), end; it != end; ++it) {
        // Offsets from asn1parse count from the start of the DER file, so they can index the
        // file's bytes directly.
        const size_t offset = std::stoul((*it)[1]), header = std::stoul((*it)[2]),
                     length = std::stoul((*it)[3]);
        if ((*it)[4] == "INTEGER" && serialText.empty()) serialText = (*it)[5];
        // Header plus content gives the complete encoded element, tag and length bytes included,
        // which is the form the issuer id is compared in.
        if ((*it)[4] == "SEQUENCE") sequences.push_back(der.substr(offset, header + length));
    }
    EXPECT_EQ(serialText, "8F1E2D3C4B5A6978");
    ASSERT_GE(sequences.size(), 2u);  // the signature algorithm, then the issuer
    // The fields of the to-be-signed part have a fixed order: serial, signature algorithm, issuer,
    // validity and so on. Index 1 among the sequences is therefore the issuer.
    EXPECT_EQ(hex(issuer), cvtest::toHex(sequences[1]));

    // Through the attributes and back.
    ZtPtr<ZtXMLElement> document = ztCreateXMLDocument(nullptr);
    ZtPtr<ZtXMLElement> id = document->addElement("cert_id", false);
    ztSaveCertificateID(id.get(), issuer, serial);
    ZtBuffer issuerBack, serialBack;
    // Fresh buffers are loaded, so equality below cannot come from bytes left over from the first
    // call.
    EXPECT_TRUE(ztLoadCertificateID(id.get(), issuerBack, serialBack));
    EXPECT_EQ(hex(issuerBack), hex(issuer));
    EXPECT_EQ(hex(serialBack), hex(serial));

    // The buffers still hold the id read earlier, so finding them empty shows that a null
    // certificate clears the outputs and does not just leave them alone.
    ztGetCertificateID(nullptr, issuer, serial);
    EXPECT_TRUE(issuer.isEmpty());
    EXPECT_TRUE(serial.isEmpty());
}

// ---- The personal filter
// -------------------------------------------------------------------------

// A certificate with a given issuer common name, subject text and private key.
class NamedCertificate : public cvtest::CertificateStub {
public:
    // Only the pointers are kept; the texts must outlive the certificate. The tests pass string
    // literals. Null stands for a text the certificate does not have.
    NamedCertificate(const wchar_t* issuer, const wchar_t* subject, bool key)
        : issuer_(issuer), subject_(subject), key_(key) {}
    // Returns false and leaves out as it was when the requested text is null or the kind is one of
    // the others, so the filter can be tested against a certificate without an issuer name or
    // subject.
    bool getText(ZtString& out, u32 kind) override {
        if (kind == ZT_CERT_ISSUER_CN && issuer_)
            out = issuer_;
        else if (kind == ZT_CERT_SUBJECT && subject_)
            out = subject_;
        else
            return false;
        return true;
    }
    bool hasPrivateKey() override { return key_; }

private:
    const wchar_t* issuer_;
    const wchar_t* subject_;
    bool key_;
};

// The subject text has one attribute per line, and a unit matches only when a line starts with
// "OU=" and the rest equals the filter's unit, case included. With "OU=Sales" and "OU=Engineering"
// on two lines the second one is enough, but "Eng" does not match "Engineering" in either
// direction.
TEST(PersonalCertificate, MatchesOnlyEqualUnitsOfItsOwnCertificates) {
    struct Case {
        const wchar_t* certIssuer;
        const wchar_t* subject;
        bool key;
        // What the filter asks for, as against certIssuer and subject above, which describe the
        // certificate. The second row passes null for both filter texts and still expects a match,
        // so null sets no restriction.
        const wchar_t* issuer;
        const wchar_t* unit;
        bool match;
    } cases[] = {
        {L"CA", L"CN=a\nOU=Engineering\nO=x", true, L"", L"Engineering", true},
        {L"CA", L"CN=a\nOU=Engineering\nO=x", true, nullptr, nullptr, true},
        {L"CA", L"CN=a\nOU=Engineering\nO=x", false, L"", L"", false},  // no private key
        {L"CA", L"CN=a\nOU=Engineering\nO=x", true, L"", L"Eng", false},
        {L"CA", L"CN=a\nOU=Engineering\nO=x", true, L"", L"engineering", false},
        // A shorter or empty unit in the certificate does not stand for the filter's.
        {L"CA", L"CN=a\nOU=Eng\nO=x", true, L"", L"Engineering", false},
        {L"CA", L"CN=a\nOU=\nO=x", true, L"", L"Engineering", false},
        {L"CA", L"CN=a\nOU=", true, L"", L"Engineering", false},
        {L"CA", L"CN=a\nOU=Sales\nOU=Engineering", true, L"", L"Engineering", true},
        {L"CA", L"CN=a\r\nOU=Engineering\r\nO=x", true, L"", L"Engineering", true},
        {L"CA", L"OU=Engineering", true, L"", L"Engineering", true},
        // "OU=" inside another attribute's value is no unit.
        {L"CA", L"CN=Mallory OU=Engineering\nO=x", true, L"", L"Engineering", false},
        {L"CA", L"CN=a\nO=x", true, L"", L"Engineering", false},
        {L"CA", L"CN=a\nOU=Engineering", true, L"CA", L"Engineering", true},
        {L"CA", L"CN=a\nOU=Engineering", true, L"Other CA", L"", false},
        {L"CA", L"CN=a\nOU=Engineering", true, L"ca", L"", false},
        {nullptr, L"CN=a\nOU=Engineering", true, L"CA", L"", false},  // no issuer name
        {L"CA", nullptr, true, L"", L"Engineering", false},           // no subject text
    };
    for (const Case& c : cases) {
        ZtPtr<NamedCertificate> certificate(
            ztNew<NamedCertificate>(c.certIssuer, c.subject, c.key));
        // The subject and unit are streamed with a substitute for null, because the table has rows
        // where either one is missing.
        EXPECT_EQ(ztMatchPersonalCertificate(certificate.get(), c.issuer, c.unit), c.match)
            << ZtString(c.subject ? c.subject : L"(none)").toUtf8() << " / "
            << ZtString(c.unit ? c.unit : L"(none)").toUtf8();
    }
    EXPECT_FALSE(ztMatchPersonalCertificate(nullptr, L"", L""));
}

// The same rules with names read from real certificates. both_sales has the units "Sales" and
// "Engineering Team", so "Engineering", a mere prefix of the second, must fail, and its own common
// name serves as the issuer. nokey_both fails for want of a private key.
TEST_F(CertificateHelpers, PersonalFilterReadsRealNames) {
    EXPECT_TRUE(ztMatchPersonalCertificate(cert("both_sales"), L"Both", L"Engineering Team"));
    EXPECT_TRUE(ztMatchPersonalCertificate(cert("both_sales"), L"", L"Sales"));
    EXPECT_FALSE(ztMatchPersonalCertificate(cert("both_sales"), L"", L"Engineering"));
    EXPECT_FALSE(ztMatchPersonalCertificate(cert("nokey_both"), L"", L""));
    EXPECT_FALSE(ztMatchPersonalCertificate(cert("eng_short"), L"", L"Engineering"));
}

// ---- ztFilterCertificateStore ------------------------------------------------------------------

// A certificate whose status carries the revocation bits 0x44, for keepRevocationBits.
class RevokedCertificate : public NamedCertificate {
public:
    // Has a key and the unit "Engineering", so it passes the personal filters that ask for that
    // unit, and its presence in a result depends on how the revocation bits are treated.
    RevokedCertificate() : NamedCertificate(L"Revoked", L"CN=Revoked\nOU=Engineering", true) {}
    // Ignores its arguments and does not write through the pointer; the status is the same however
    // the check is asked for.
    u32 check(u32, u32*) override { return 0x44; }
    // Answers two kinds: the key role as four bytes, lowest first, and the key usage as two. Other
    // kinds return false with out unchanged.
    bool getBlob(ZtBuffer& out, u32 kind) override {
        u8 bytes[4] = {0, 0, 0, 0};
        if (kind == ZT_CERT_KEY_ROLE) {
            bytes[0] = 3;
            out.assign(bytes, 4);
        } else if (kind == ZT_CERT_KEY_USAGE) {
            bytes[0] = 0xA0;  // digitalSignature, keyEncipherment
            out.assign(bytes, 2);
        } else {
            return false;
        }
        return true;
    }
    // The raw-pointer form follows a size protocol: a null dst asks for the length, a buffer that
    // is too small is refused with *len unchanged, and success sets *len to the bytes copied. The
    // strict check below calls this form with two bytes, exactly the size of the usage blob.
    bool getBlob(u8* dst, u32* len, u32 kind) override {
        ZtBuffer blob;
        // The length pointer is tested first, so a null one is refused before any blob is built.
        if (!len || !getBlob(blob, kind)) return false;
        if (!dst) {
            *len = blob.getLength();
            return true;
        }
        if (*len < blob.getLength()) return false;
        std::memcpy(dst, blob.bytes(), blob.getLength());
        *len = blob.getLength();
        return true;
    }
};

// The store layer as the filter sees it: the source store holds the test certificates, the
// result is a recording store, and the strict check follows the store layer's rules (option 0x1
// the key usage, 0x2 the validity period, 0x4 the chain's validity).
class Services : public CertificateStoreServices {
public:
    // Records the requested kind so that the test can compare it with the one it passed in, and
    // hands out the prepared source whatever the kind is.
    ZtPtr<ZtCertificateStore> createStore(ZtSession*, u32 kind) override {
        storeKind = kind;
        return source;
    }
    ZtPtr<ZtCertificateStore> createMemStore(ZtSession*, ZtCertificateStore* from,
                                             u32 kind) override {
        memKind = kind;
        memFrom = from;
        return result;
    }
    // Starts from the status passed in and sets or clears only bits 0x1, 0x2 and 0x10. The
    // revocation bits 0x44 pass through untouched, which leaves the decision about them to the
    // filter's keepRevocation argument.
    u32 strictCheck(ZtSession*, ZtCertificate* certificate, u32 status, u32 usage,
                    u32 options) override {
        if (options & 0x1) {
            u8 bits[2] = {0, 0};
            u32 length = sizeof bits;
            if (certificate->getBlob(bits, &length, ZT_CERT_KEY_USAGE)) {
                // All the wanted bits must be present. The bytes A0 00 read as 0x00A0, so a usage
                // of 0x20 is satisfied, while 0x10 would add 0x10 to the status. A match leaves a
                // 0x10 that was already set in place.
                if ((ztGetLE16(bits) & usage) != usage) status |= 0x10;
            } else {
                // No readable key usage means no restriction, so "plain" stays in the strict lists
                // for both encryption and signing.
                status &= ~0x10u;
            }
        } else {
            status &= ~0x10u;
        }
        // A test that was not asked for has its bit cleared: without option 0x2 status bit 0x1
        // goes, and without option 0x4 status bit 0x2 goes.
        if (!(options & 0x2)) status &= ~0x1u;
        if (!(options & 0x4)) status &= ~0x2u;
        return status;
    }

    // Both stores belong to the Services object, so a new object starts with an empty source and
    // nothing recorded in the result.
    ZtPtr<cvtest::VectorCertStore> source = cvtest::VectorCertStore::create();
    ZtPtr<cvtest::FakeCertificateStore> result = cvtest::fakeCertificateStore();
    u32 storeKind = 0, memKind = 0;
    // Compared by address only; it does not keep the store alive.
    ZtCertificateStore* memFrom = nullptr;
};

TEST_F(CertificateHelpers, FilterCertificateStore) {
    struct Case {
        // As the expected lists show, 0x10 turns on the personal filters, 0x100 selects
        // certificates for encryption and 0x400 those for signing.
        u32 flags;
        u32 strict;
        // When true, revocation bits in the status count against a certificate. The second and
        // third rows differ only here, and only "revoked" drops out.
        bool keepRevocation;
        const wchar_t* issuer;
        const wchar_t* unit;
        const char* expected;  // the names added, in store order
    } cases[] = {
        // Encryption keys of the personal store; without strict flags nothing else is tested.
        {0x110, 0, false, L"", L"", "enc_eng both_sales nokey_both eng_short untrusted revoked"},
        // Strict: the status must clear (trusted, key usage for encryption), then the personal
        // filters (a private key, the issuer, an equal unit) apply.
        {0x110, 0x1, false, L"", L"", "enc_eng both_sales eng_short revoked"},
        {0x110, 0x1, true, L"", L"", "enc_eng both_sales eng_short"},
        {0x110, 0x1, false, L"", L"Engineering", "enc_eng revoked"},
        {0x110, 0x1, false, L"", L"Eng", "eng_short"},
        {0x110, 0x1, false, L"", L"Sales", "both_sales"},
        {0x110, 0x1, false, L"Enc Eng", L"", "enc_eng"},
        {0x110, 0x1, false, L"Enc Eng", L"Sales", ""},
        // Signing: no encryption-key step; key usage for signing, or none at all.
        {0x410, 0, false, L"", L"",
         "enc_eng sign_eng both_sales nokey_both plain eng_short untrusted revoked"},
        {0x410, 0x1, false, L"", L"", "sign_eng both_sales plain eng_short revoked"},
        {0x410, 0x1, false, L"", L"Engineering", "sign_eng revoked"},
        {0x410, 0x1, false, L"", L"Engineering Team", "both_sales"},
        {0x410, 0x1, false, L"Plain", L"Eng", "plain"},
        {0x410, 0x2, true, L"", L"", "enc_eng sign_eng both_sales plain eng_short"},
        // Without the personal bit the filters are not asked: keyless certificates pass.
        {0x100, 0x1, false, L"", L"Sales", "enc_eng both_sales nokey_both plain eng_short revoked"},
        {0x400, 0x1, false, L"", L"", "sign_eng both_sales nokey_both plain eng_short revoked"},
    };
    // Made once outside the loop, so it outlives the stores and the name map of every case.
    ZtPtr<RevokedCertificate> revoked(ztNew<RevokedCertificate>());
    for (const Case& c : cases) {
        Services services;
        // Maps the raw pointers back to names for the comparison. The suite's map and the revoked
        // pointer above keep the certificates alive meanwhile.
        std::map<const ZtCertificate*, std::string> names;
        for (const TestCert& made : kTestCerts) {
            services.source->push(cert(made.name));
            names[cert(made.name)] = made.name;
        }
        services.source->push(revoked.get());
        names[revoked.get()] = "revoked";

        ZtPtr<ZtCertificateStore> store = ztFilterCertificateStore(
            services, nullptr, 0xF0001, c.flags, c.keepRevocation, c.strict, c.issuer, c.unit);
        std::string added;
        for (auto& [certificate, mode] : services.result->added) {
            // Joins the names with single blanks and no leading one, the format of the expected
            // texts.
            added += (added.empty() ? "" : " ") + names[certificate.get()];
            EXPECT_EQ(mode, 4u);
        }
        EXPECT_EQ(added, c.expected)
            << std::hex << "flags 0x" << c.flags << " strict 0x" << c.strict << " keep "
            << c.keepRevocation << " issuer " << ZtString(c.issuer).toUtf8() << " unit "
            << ZtString(c.unit).toUtf8();
        // The filter must return the store it got from createMemStore, not a copy or the source.
        EXPECT_EQ(store.get(), static_cast<ZtCertificateStore*>(services.result.get()));
        EXPECT_EQ(services.storeKind, 0xF0001u);
        EXPECT_EQ(services.memKind, 0xF0001u);
        EXPECT_EQ(services.memFrom, services.source.get());
    }
}

// Stores that cannot be made, or that give no iterator, are refused with 102.
TEST(FilterCertificateStore, MissingStoresAreRefused) {
    // Returns its two members, both null at first. Filling them one after the other moves the
    // failure along: no source store, then no result store, then no iterator.
    class Missing : public Services {
    public:
        ZtPtr<ZtCertificateStore> createStore(ZtSession*, u32) override { return store; }
        ZtPtr<ZtCertificateStore> createMemStore(ZtSession*, ZtCertificateStore*, u32) override {
            return mem;
        }
        ZtPtr<ZtCertificateStore> store, mem;
    } services;
    EXPECT_EQ(
        errorCode([&] { ztFilterCertificateStore(services, nullptr, 1, 0, false, 0, L"", L""); }),
        ZT_E_NO_OBJECT);
    services.store = ZtPtr<cvtest::CertStoreStub>(ztNew<cvtest::CertStoreStub>());
    EXPECT_EQ(
        errorCode([&] { ztFilterCertificateStore(services, nullptr, 1, 0, false, 0, L"", L""); }),
        ZT_E_NO_OBJECT);
    services.mem = cvtest::fakeCertificateStore();
    // The stub's iterator is null.
    EXPECT_EQ(
        errorCode([&] { ztFilterCertificateStore(services, nullptr, 1, 0, false, 0, L"", L""); }),
        ZT_E_NO_OBJECT);
}

}  // namespace

}  // namespace certificate_helpers_test
}  // namespace
