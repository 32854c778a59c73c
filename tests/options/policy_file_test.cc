// The signed policy file: a policy saved and loaded again, what the peers make of the saved file
// (unzip, zipinfo, openssl pkcs7 and pkeyutl, xmllint, the independent signature checker), and the
// status of every kind of bad policy file or signer list, each made at test time by our writer, zip
// or the shell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_item_options.h"
#include "certificates/key_store_identity.h"
#include "certificates/x509_cert_apple.h"
#include "options/policy_data.h"
#include "support/policy_signer_list.h"
#include "support/test_pki.h"
#include "support/test_support.h"
#include "zip/zip_writer_fixture.h"

namespace {

using namespace cvtest;

// An item of a hand-made policy archive.
struct Entry {
    std::wstring name;
    // The bytes are written with data.size() as their length, so an item may hold zero bytes, as
    // kPolicyXml does at its end.
    std::string data;
};

class PolicyFileTest : public PolicySignerListTest {
protected:
    // The base class goes first because dir is read here. The folder override must be in place
    // before policyPath() and signerListPath() are asked, since the tests expect both to lie in
    // this test's own folder.
    void SetUp() override {
        PolicySignerListTest::SetUp();
        REQUIRE_PEER("openssl");
        REQUIRE_PEER("xxd");
        // The closing slash is needed: the helpers and tests form file names by appending to
        // folder directly.
        folder = dir.path() + "/";
        PolicyData::setFolderForTesting(wideOf(folder).c_str());
        path = PolicyData::policyPath();
        certs = PolicyData::signerListPath();
        file = folder + "policy.cvp";
        policy = makePolicy();
    }
    void TearDown() override {
        // The override is set through a static call and so outlasts the fixture object. It is
        // taken back here, or a later test in the same process could start out with this test's
        // folder.
        PolicyData::setFolderForTesting(nullptr);
        PolicySignerListTest::TearDown();
    }

    // Product id and flags are the same for each policy made here, so a policy that saves and one
    // that loads differ in nothing but what the test sets.
    ZtPtr<PolicyData> makePolicy() {
        return PolicyData::create(session.get(), ZT_OPTION_TYPE_GUI, 0x62000010, 0x64);
    }
    // Loads the test's policy file against its signer list and returns the status, where 0 is
    // success. Without a target it loads into the fixture's own policy, which keeps its state
    // between calls in one test.
    u32 load(PolicyData* target = nullptr) {
        return (target ? target : policy.get())->load(path.c_str(), 0, certs.c_str());
    }

    // A certificate of the test PKI with its private key; PKCS#12 files the PKI lacks are made
    // from its PEM key and certificate.
    ZtPtr<ZtCertificate> withKey(const std::string& name, const std::string& key = "") {
        // The cache is looked up by name alone, so within one test a name must be asked for with
        // the same key each time. The reference points into the map, so assigning to it stores the
        // certificate for the next call.
        ZtPtr<ZtCertificate>& known = signers[name];
        if (!known) known = importKey(name, key);
        return known;
    }
    // Each identity is imported once per process (an import re-encodes the key under many PBKDF2
    // iterations), as testPkiSigner does; every test gets certificates of its own around them.
    ZtPtr<ZtCertificate> importKey(const std::string& name, const std::string& key) {
        if (key.empty()) return testPkiSigner(name);
        // Held through a pointer that is not deleted, so the identities stay valid across tests
        // and no destructor runs for them at process exit.
        static auto* imported = new std::map<std::string, ZtPtr<KeyStoreIdentity>>;
        // Both names form the cache key: "twinforged" with "twin" is kept as "twinforged twin",
        // apart from the same certificate under some other key name.
        ZtPtr<KeyStoreIdentity>& identity = (*imported)[name + " " + key];
        if (!identity) {
            const std::string p12 = folder + name + ".p12";
            // openssl refuses to export a certificate together with a private key that does not
            // belong to it, so key must name the key file that matches the certificate. A mismatch
            // shows up as a failed status here.
            const RunResult r = run({"openssl", "pkcs12", "-export", "-in", testPki(name + ".pem"),
                                     "-inkey", testPki(key + ".key"), "-passout",
                                     std::string("pass:") + kTestPkiPassphrase, "-out", p12});
            EXPECT_EQ(r.status, 0) << r.err;
            // The file is read whole into memory before the import, so the identity that outlives
            // this test does not depend on a file in the test's folder.
            const std::string bytes = readFile(p12);
            const std::string pass = kTestPkiPassphrase;
            identity = KeyStoreIdentity::importPKCS12(
                reinterpret_cast<const u8*>(bytes.data()), static_cast<u32>(bytes.size()),
                reinterpret_cast<const u8*>(pass.data()), static_cast<u32>(pass.size()));
        }
        EXPECT_TRUE(identity);
        return ZtPtr<ZtCertificate>(X509CertApple::create(identity.get()).get());
    }

    // A ZIP archive of `entries` as the policy file; `signer` signs the items and the directory
    // as asked, with `hashAlg`.
    void writeArchive(const std::vector<Entry>& entries, ZtCertificate* signer, bool signItems,
                      bool signDirectory, u16 hashAlg = 0x800C, bool stored = false) {
        // Item and directory signatures are asked for on two separate option objects. That lets a
        // test make an archive with one kind and not the other, which load() has to refuse.
        ZtPtr<ZtArchiveOptions3> archiveOptions = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
        ZtPtr<ZtItemOptions> itemOptions = ztCreateItemOptions(ZT_ARCHIVE_ZIP);
        if (signDirectory) {
            archiveOptions->setAuthMethod(0x04);
            archiveOptions->addSignature(signer, hashAlg, nullptr, 0);
        }
        if (signItems) {
            itemOptions->setAuthMethod(0x02);
            itemOptions->addSignature(signer, hashAlg, nullptr, 0);
        }
        // Storing keeps the item's bytes readable in the archive, so that a test can find a word
        // of the XML in the file and change it. Deflated data would not contain the word.
        if (stored) itemOptions->setCompressMethod(ZT_COMPRESS_STORE, 0, 0);
        ::unlink(file.c_str());
        // The old file has just been unlinked, so a second call in one test, as in
        // OversizedItemsAreRefusedUnread, starts from nothing instead of from the previous
        // archive.
        ZtPtr<ZtCreateArchiveFile> writer = ztCreateArchiveFile(
            session.get(), nullptr, path.c_str(), ZT_ARCHIVE_ZIP, nullptr, archiveOptions.get());
        // A failed ASSERT leaves this helper but not the calling test, which then goes on with no
        // policy file and reports a further failure at its load.
        ASSERT_TRUE(writer);
        for (const Entry& e : entries) {
            ZtStat stat;
            stat.setName(e.name.c_str());
            stat.setAttributes(0x81A40000u);
            stat.setSize(e.data.size());
            // A fixed time keeps the archives independent of the clock.
            stat.setModifyDate(ZtDate(u64(1700000000)));
            ZtPtr<ZtStream> stream = StringStream::create(e.data);
            // The same itemOptions serve for each entry, so one call signs either all of its items
            // or none of them.
            writer->addItem(nullptr, stat, nullptr, stream.get(), itemOptions.get());
        }
        writer->save(nullptr);
    }
    // The PKI's certificates `names` as a PKCS#7 bundle (DER).
    std::string bundle(const std::vector<std::string>& names) {
        // With -nocrl and only -certfile arguments, openssl writes a PKCS#7 structure that carries
        // certificates and no signers. For an empty names it is still a well-formed structure,
        // just with no certificate in it, which AnEmptyKeyStoreIsAPolicyWithoutKeys relies on.
        std::string command = "openssl crl2pkcs7 -nocrl -outform DER";
        for (const std::string& n : names) command += " -certfile '" + testPki(n + ".pem") + "'";
        const RunResult r = runShell(command);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    std::string folder;
    // The same file as path, in narrow characters for the shell, the peers and the system calls;
    // path is the wide form the policy's own methods take.
    std::string file;
    std::wstring path;
    std::wstring certs;
    ZtPtr<PolicyData> policy;
    // Signing certificates made so far in this test, filled by withKey().
    std::map<std::string, ZtPtr<ZtCertificate>> signers;
};

// The zero byte is added as a separate character because a string built from a plain literal ends
// at the first zero. It belongs to the item: a saved policy.xml ends in one as well, which the
// first test checks with tail and xxd.
const std::string kPolicyXml =
    std::string("<?xml version=\"1.0\"?>\n<policy version=\"2.0\" lock_flags=\"0x1000\"/>\n") +
    '\0';

TEST_F(PolicyFileTest, ASavedPolicyLoadsAgainAndThePeersAgree) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("zipinfo");
    REQUIRE_PEER("xmllint");
    REQUIRE_PEER("python3");
    // The trusted root and the signer list are conditions for load(), not for save(): the last
    // test of this file saves without either.
    trustTestRoot();
    signerList({"alice"}, "1");
    policy->setLockFlags(0x3003);
    policy->setLockGroupFlags(1, 0x80);
    // Id 162 belongs to bit 0x2000 of word 0, which 0x3003 has already set, so the word stays
    // 0x3003. The call makes sure that a lock set by id survives the round trip too.
    policy->setLockStatus(162, ZT_OPTION_LOCKED, 0);
    policy->setComment(L"Policy of the test office");
    // Bob's certificate comes without a private key, which is enough for a contingency key. The
    // signer below does need one, hence withKey() there.
    policy->addContingencyKey(pki("bob").get());
    ASSERT_EQ(policy->save(path.c_str(), withKey("alice").get(), 0), 0u);
    ZtStat written;
    policy->getStat(&written);
    EXPECT_EQ(std::wstring(written.getName().c_str()), path);

    // A second object does the loading, so that the comparisons below can be met only by what was
    // in the file and not by values still held from the save.
    ZtPtr<PolicyData> again = makePolicy();
    ASSERT_EQ(load(again.get()), 0u);
    for (u32 i = 0; i < 2; ++i)
        EXPECT_EQ(again->getLockGroupFlags(i), policy->getLockGroupFlags(i));
    EXPECT_EQ(again->getLockStatus(162), policy->getLockStatus(162));
    // This has to stop the test on null, because the next line builds a string from the pointer.
    ASSERT_NE(again->getComment(), nullptr);
    EXPECT_EQ(std::wstring(again->getComment()), L"Policy of the test office");
    ASSERT_EQ(again->getSignatureCount(), 1u);
    EXPECT_TRUE(again->getSignature(0)->isEqual(pki("alice").get()));
    ZtPtr<ZtCertificateStore> keys = again->getContingencyKeyStore();
    ASSERT_TRUE(keys);
    ZtPtr<ZtCertificateIterator> it = keys->getIterator(0);
    ZtPtr<ZtCertificate> key = it->next();
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->isEqual(pki("bob").get()));
    // The second next() must give nothing: Bob's key came back once and no other key, such as the
    // signer's, was added to the store.
    EXPECT_FALSE(it->next());
    ZtStat stat;
    EXPECT_TRUE(again->getStat(&stat));
    // The local variable stat hides the system's names, so the type needs the word struct and the
    // call below needs the leading colons.
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(stat.getSize(), u64(st.st_size));
    // The mask 07777 takes in the set-id and sticky bits too, so the mode must be exactly 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);  // readable by every user's programs

    // The peers read what was written.
    const RunResult tested = run({"unzip", "-t", file});
    EXPECT_EQ(tested.status, 0) << tested.out;
    const RunResult info = run({"zipinfo", "-v", file});
    EXPECT_EQ(info.status, 0);
    const size_t keysAt = info.out.find("contingency_keys.p7b");
    ASSERT_NE(keysAt, std::string::npos) << info.out;
    // The search starts at the name of the keys item, so a stored item listed before it cannot
    // satisfy the check.
    EXPECT_NE(info.out.find("none (stored)", keysAt), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Policy of the test office"), std::string::npos) << info.out;
    const RunResult listed = runShell("unzip -p '" + file +
                                      "' contingency_keys.p7b | openssl pkcs7 -inform DER "
                                      "-print_certs | grep '^subject'");
    // The expected line is printed by openssl itself, so the comparison does not depend on how its
    // version spaces a subject. Since grep passes on each subject line, equality also means there
    // is exactly one certificate.
    const RunResult bobSubject =
        run({"openssl", "x509", "-in", testPki("bob.pem"), "-noout", "-subject"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out, bobSubject.out);
    // The last byte is cut off before parsing because a zero byte is not a legal XML character and
    // xmllint would reject the document.
    const RunResult xml =
        runShell("unzip -p '" + file + "' policy.xml | head -c -1 | xmllint --noout -");
    EXPECT_EQ(xml.status, 0) << xml.err;
    EXPECT_EQ(runShell("unzip -p '" + file + "' policy.xml | tail -c 1 | xxd -p").out, "00\n");
    const RunResult words = runShell("unzip -p '" + file +
                                     "' policy.xml | head -c -1 | xmllint --xpath "
                                     "'string(/policy/@lock_flags)' -");
    // The attribute must begin with 0x. With base 16, stoul then accepts that prefix and stops at
    // the newline xmllint prints.
    EXPECT_EQ(words.out.find("0x"), 0u) << words.out;
    EXPECT_EQ(std::stoul(words.out, nullptr, 16), policy->getLockFlags());

    // The independent checker finds every signature good, with SHA-256.
    const RunResult checked =
        run({"python3", std::string(CINDERVOX_SOURCE_DIR) + "/tests/zip/zip_signature_verifier.py",
             file});
    ASSERT_EQ(checked.status, 0) << checked.err;
    EXPECT_EQ(checked.out.find("\"bad\""), std::string::npos) << checked.out;
    // Searching from "central" onward asks for the verdict on the directory, not on an item. If
    // that word were missing, the second search would start past the end and fail as well.
    EXPECT_NE(checked.out.find("\"verdict\": \"ok\"", checked.out.find("\"central\"")),
              std::string::npos)
        << checked.out;
    // The checker prints algorithm ids in decimal: 32780 is 0x800C, the default of writeArchive(),
    // and 32772 is 0x8004, used for the SHA-1 test.
    EXPECT_NE(checked.out.find("\"alg\": 32780"), std::string::npos) << checked.out;  // SHA-256
    EXPECT_EQ(checked.out.find("32772"), std::string::npos) << checked.out;           // no SHA-1

    // openssl checks the item signature of policy.xml with alice's public key: the signature is
    // RSA PKCS#1 v1.5 over the SHA-256 digest of the item's data, stored byte-reversed in the
    // item's signature field (0x0015) of its central header.
    const std::string sig = folder + "sig.bin";
    // The script finds the end record from the back, takes the entry count and directory offset
    // from it, and steps over each 46-byte header plus name, extra field and comment. In field
    // 0x15 a length k stands at byte 4, the signature's length at 6+k and the signature at 8+k;
    // with k = 20 that is 26 and 28. The bytes are reversed because openssl expects the most
    // significant first. Exit status 1 means that no such field was found.
    const std::string extract =
        "import struct,sys\n"
        "d=open(sys.argv[1],'rb').read()\n"
        "e=d.rfind(b'PK\\x05\\x06'); n=struct.unpack_from('<H',d,e+10)[0]\n"
        "p=struct.unpack_from('<I',d,e+16)[0]\n"
        "for _ in range(n):\n"
        "  nl,xl,cl=struct.unpack_from('<HHH',d,p+28); name=d[p+46:p+46+nl]\n"
        "  x=d[p+46+nl:p+46+nl+xl]\n"
        "  if name==b'policy.xml':\n"
        "    q=0\n"
        "    while q+4<=len(x):\n"
        "      i,s=struct.unpack_from('<HH',x,q); f=x[q+4:q+4+s]\n"
        "      if i==0x15:\n"
        "        k=struct.unpack_from('<H',f,4)[0]; g=struct.unpack_from('<H',f,6+k)[0]\n"
        "        open(sys.argv[2],'wb').write(f[8+k:8+k+g][::-1]); sys.exit(0)\n"
        "      q+=4+s\n"
        "  p+=46+nl+xl+cl\n"
        "sys.exit(1)\n";
    const RunResult found = run({"python3", "-c", extract, file, sig});
    ASSERT_EQ(found.status, 0) << found.err;
    // The digest is made in a separate step because it is what pkeyutl is given to verify here;
    // digest:sha256 names the hash that the signature must state. unzip -p delivers the expanded
    // data, so this also shows that the signature covers the item before compression.
    const RunResult verified = runShell(
        "unzip -p '" + file + "' policy.xml | openssl dgst -sha256 -binary > '" + folder +
        "digest.bin' && openssl pkeyutl -verify -pubin -inkey '" + testPki("alice.pub.pem") +
        "' -in '" + folder + "digest.bin' -sigfile '" + sig + "' -pkeyopt digest:sha256");
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
}

TEST_F(PolicyFileTest, ASha1PolicyStillLoads) {
    trustTestRoot();
    signerList({"alice"}, "1");
    writeArchive({{L"policy.xml", kPolicyXml}}, withKey("alice").get(), true, true, 0x8004);
    EXPECT_EQ(load(), 0u);
    // A fresh policy has lock word 0, so 0x1000 proves that the XML was applied.
    EXPECT_EQ(policy->getLockFlags(), 0x1000u);
    EXPECT_FALSE(policy->getContingencyKeyStore());
}

// Every status of a bad policy file or signer list; nothing of a refused policy takes effect.
TEST_F(PolicyFileTest, EachFaultGivesItsStatus) {
    REQUIRE_PEER("zip");
    trustTestRoot();
    // Returns an action for the table below instead of acting at once. Name and key are captured
    // by value because the parameters are gone by the time the row runs.
    auto signedBy = [&](const std::string& name, const std::string& key = "") {
        return [this, name, key] {
            writeArchive({{L"policy.xml", kPolicyXml}}, withKey(name, key).get(), true, true);
        };
    };
    // Changes one bit in place at the marker's last occurrence, so lengths and offsets in the
    // archive stay right. For "policy.xml" the last occurrence is in the central directory, which
    // follows the local headers and data; offset 1 turns the name there into "pnlicy.xml".
    auto flipLast = [&](const std::string& marker, size_t offset) {
        std::string bytes = readFile(file);
        const size_t at = bytes.rfind(marker);
        ASSERT_NE(at, std::string::npos);
        bytes[at + offset] ^= 0x01;
        writeFile(file, bytes);
    };
    auto list = [&](const std::vector<std::string>& names, const std::string& flags = "1") {
        return [this, names, flags] { signerList(names, flags); };
    };
    // Puts the given text after "hex:" unchecked, which allows lists that signerList() would not
    // write. The mode is then set to 0644, so that the contents and not the permissions are what
    // load() refuses.
    auto handList = [&](const std::string& bytes) {
        return [this, bytes] {
            writeFile(folder + "policy_cert.dat",
                      kSignerListHeader + "\r\n\"Flags\"=dword:1\r\n\"Certificates\"=hex:" + bytes);
            ::chmod((folder + "policy_cert.dat").c_str(), 0644);
        };
    };
    struct Case {
        const char* name;
        // Runs before makeFile, on a folder from which the previous case's list and policy file
        // have been removed.
        std::function<void()> makeList;
        std::function<void()> makeFile;
        std::vector<u32> statuses;  // the expected status (some depend on the certificate layer)
    };
    const std::vector<Case> cases = {
        {"no file", list({"alice"}), [] {}, {ZT_POLICY_NO_FILE}},
        {"not an archive, no signer list",
         [] {},
         [&] { writeFile(file, "not a policy archive\n"); },
         {ZT_POLICY_NOT_ARCHIVE}},
        {"unsigned zip",
         list({"alice"}),
         [&] {
             writeFile(folder + "policy.xml", "<policy lock_flags=\"0x1000\"/>");
             // The option -j drops the folder from the stored name, so the item is called
             // policy.xml and lacks nothing but signatures.
             ASSERT_EQ(run({"zip", "-qj", file, folder + "policy.xml"}).status, 0);
         },
         {ZT_POLICY_NOT_SIGNED}},
        {"items signed, directory not",
         list({"alice"}),
         [&] {
             writeArchive({{L"policy.xml", kPolicyXml}}, withKey("alice").get(), true, false);
         },
         {ZT_POLICY_NOT_SIGNED}},
        {"directory signed, items not",
         list({"alice"}),
         [&] {
             // Together with the case above this shows that neither signature stands in for the
             // other.
             writeArchive({{L"policy.xml", kPolicyXml}}, withKey("alice").get(), false, true);
         },
         {ZT_POLICY_NOT_SIGNED}},
        {"flipped byte in the directory",
         list({"alice"}),
         [&] {
             signedBy("alice")();
             flipLast("policy.xml", 1);
         },
         {ZT_POLICY_NOT_SIGNED}},
        {"flipped byte in the item data",
         list({"alice"}),
         [&] {
             writeArchive({{L"policy.xml", kPolicyXml}}, withKey("alice").get(), true, true, 0x800C,
                          true);
             // Offset 2 turns "lock_flags" into "lobk_flags", which the search can find because
             // the item is stored. The directory is left intact.
             flipLast("lock_flags", 2);
         },
         {ZT_POLICY_NOT_ARCHIVE}},  // its CRC-32 fails as it is read
        {"unlisted signer", list({"bob"}), signedBy("alice"), {ZT_POLICY_SIGNER_UNLISTED}},
        {"listed signer that fails its check",
         list({"twinold"}),
         signedBy("twinold"),
         {ZT_POLICY_SIGNER_STRICT}},
        {"forged signer (listed issuer and serial)",
         list({"twinold"}),
         signedBy("twinforged", "twin"),
         {ZT_POLICY_SIGNER_UNLISTED}},
        {"expired signer, flags 1",
         list({"expired"}, "1"),
         signedBy("expired", "expired"),
         {ZT_POLICY_SIGNER_STRICT, ZT_POLICY_SIGNER_STRICT_TIME}},
        {"expired signer, flags 3",
         list({"expired"}, "3"),
         signedBy("expired", "expired"),
         {ZT_POLICY_SIGNER_STRICT, ZT_POLICY_SIGNER_STRICT_TIME, ZT_POLICY_SIGNER_INVALID}},
        {"bad p7b",
         list({"alice"}),
         [&] {
             writeArchive(
                 {{L"contingency_keys.p7b", "\x30\x03\x02\x01\x00"}, {L"policy.xml", kPolicyXml}},
                 withKey("alice").get(), true, true);
         },
         {ZT_POLICY_BAD_KEYS}},
        {"empty p7b",
         list({"alice"}),
         [&] {
             // An item of no bytes is not an empty store: it is refused, while a PKCS#7 structure
             // without certificates is accepted in the next test.
             writeArchive({{L"contingency_keys.p7b", ""}, {L"policy.xml", kPolicyXml}},
                          withKey("alice").get(), true, true);
         },
         {ZT_POLICY_BAD_KEYS}},
        {"unsigned p7b",
         list({"alice"}),
         [&] {
             // Signed directory and policy.xml, but the keys item carries no signature: the
             // writer signs every item, so the keys come from an archive written without.
             writeArchive({{L"contingency_keys.p7b", bundle({"bob"})}, {L"policy.xml", kPolicyXml}},
                          withKey("alice").get(), false, true);
         },
         {ZT_POLICY_NOT_SIGNED}},
        {"expired contingency key",
         list({"alice"}),
         [&] {
             // One good key does not save the load: the expired one makes it fail, and the loop
             // below checks that Bob's key is not kept either.
             writeArchive({{L"contingency_keys.p7b", bundle({"bob", "expired"})},
                           {L"policy.xml", kPolicyXml}},
                          withKey("alice").get(), true, true);
         },
         {ZT_POLICY_KEY_STRICT, ZT_POLICY_KEY_STRICT_TIME}},
        {"no policy element",
         list({"alice"}),
         [&] {
             // This is well-formed XML with the zero byte in place, so the missing policy element
             // is the reason for the status.
             writeArchive({{L"policy.xml", std::string("<orbik version=\"7.0\"/>") + '\0'}},
                          withKey("alice").get(), true, true);
         },
         {ZT_POLICY_NO_XML}},
        {"no policy.xml",
         list({"alice"}),
         [&] {
             writeArchive({{L"other.xml", kPolicyXml}}, withKey("alice").get(), true, true);
         },
         {ZT_POLICY_NO_XML}},
        {"policy.xml not XML",
         list({"alice"}),
         [&] {
             writeArchive({{L"policy.xml", std::string("policy \x01 <<") + '\0'}},
                          withKey("alice").get(), true, true);
         },
         {ZT_POLICY_NO_XML}},
        {"no signer list",
         [&] { ::unlink((folder + "policy_cert.dat").c_str()); },
         signedBy("alice"),
         {ZT_POLICY_BAD_SIGNER_LIST}},
        {"one-digit byte in the list",
         handList("30,1,31\r\n"),
         signedBy("alice"),
         {ZT_POLICY_BAD_SIGNER_LIST}},
        {"list bytes that are no store",
         handList("30,03,02,01,00\r\n"),
         signedBy("alice"),
         {ZT_POLICY_BAD_SIGNER_LIST}},
        {"group-writable list",
         [&] {
             // The list itself is a good one that names the signer; only the group's write
             // permission, added after it is written, makes it unacceptable.
             signerList({"alice"}, "1");
             ::chmod((folder + "policy_cert.dat").c_str(), 0664);
         },
         signedBy("alice"),
         {ZT_POLICY_BAD_SIGNER_LIST}},
    };
    // Taken once before the loop and compared after each case, so a refused load that left the
    // session's flags changed is noticed at the case that did it.
    const u32 sessionFlags = session->getFlags();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(file.c_str());
        ::unlink((folder + "policy_cert.dat").c_str());
        c.makeList();
        c.makeFile();
        // A new policy for each case, so that the checks for no signature and no keys cannot be
        // met or spoiled by an earlier load.
        ZtPtr<PolicyData> fresh = makePolicy();
        const u32 status = load(fresh.get());
        EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status), c.statuses.end())
            << status;
        EXPECT_EQ(fresh->getSignatureCount(), 0u);
        EXPECT_FALSE(fresh->getContingencyKeyStore());
        EXPECT_EQ(session->getFlags(), sessionFlags);
    }
}

TEST_F(PolicyFileTest, AnEmptyKeyStoreIsAPolicyWithoutKeys) {
    trustTestRoot();
    signerList({"alice"}, "1");
    writeArchive({{L"contingency_keys.p7b", bundle({})}, {L"policy.xml", kPolicyXml}},
                 withKey("alice").get(), true, true);
    ASSERT_EQ(load(), 0u);
    // The load succeeds, but the store is reported as absent, just as for an archive without the
    // keys item.
    EXPECT_FALSE(policy->getContingencyKeyStore());
    EXPECT_EQ(policy->getLockFlags(), 0x1000u);
}

TEST_F(PolicyFileTest, OversizedItemsAreRefusedUnread) {
    trustTestRoot();
    signerList({"alice"}, "1");
    std::string big = "<policy lock_flags=\"0x1000\"/>";
    // Padded with spaces to one byte over the limit. White space after the root element is allowed
    // in XML, so the size is what makes the item unacceptable.
    big.resize(PolicyCertData::kMaxItemSize + 1, ' ');
    writeArchive({{L"policy.xml", big}}, withKey("alice").get(), true, true);
    EXPECT_EQ(load(), ZT_POLICY_NO_XML);
    writeArchive({{L"contingency_keys.p7b", big}, {L"policy.xml", kPolicyXml}},
                 withKey("alice").get(), true, true);
    EXPECT_EQ(load(), ZT_POLICY_BAD_KEYS);
    // Both refused loads went into the same policy, and its lock word still has the initial 0.
    EXPECT_EQ(policy->getLockFlags(), 0u);
}

TEST_F(PolicyFileTest, ALoadReleasesWhatTheLastOneLeft) {
    trustTestRoot();
    signerList({"alice"}, "1");
    policy->addContingencyKey(pki("bob").get());
    ASSERT_EQ(policy->save(path.c_str(), withKey("alice").get(), 0), 0u);
    ASSERT_EQ(load(), 0u);
    EXPECT_EQ(policy->getSignatureCount(), 1u);
    EXPECT_TRUE(policy->getContingencyKeyStore());
    // The policy file stays as it is and only the list changes, so the same signature is now
    // refused.
    signerList({"bob"}, "1");
    EXPECT_EQ(load(), ZT_POLICY_SIGNER_UNLISTED);
    // The signature and the keys of the earlier successful load must be gone: a caller that misses
    // the status cannot mistake them for those of the refused file.
    EXPECT_EQ(policy->getSignatureCount(), 0u);
    EXPECT_FALSE(policy->getContingencyKeyStore());
}

TEST_F(PolicyFileTest, SaveRefusesWhatItCannotSign) {
    // These lambdas discard the returned status. A null argument is reported as error 104 through
    // errorCode(), unlike a bad file, whose status is returned.
    EXPECT_EQ(errorCode([&] { policy->load(nullptr, 0, nullptr); }), 104u);
    EXPECT_EQ(errorCode([&] { policy->save(path.c_str(), nullptr, 0); }), 104u);
    EXPECT_EQ(errorCode([&] { policy->save(nullptr, pki("alice").get(), 0); }), 104u);
    // A certificate without its private key cannot sign: an error, and no file is left.
    EXPECT_NE(policy->save(path.c_str(), pki("alice").get(), 0), 0u);
    struct stat st {};
    // lstat() does not follow links, so even a dangling link left under this name would be
    // noticed.
    EXPECT_NE(::lstat(file.c_str(), &st), 0);
    // A failed save leaves an installed policy as it was, and nothing beside it.
    ASSERT_EQ(policy->save(path.c_str(), withKey("alice").get(), 0), 0u);
    const std::string installed = readFile(file);
    // The policy is changed first, so that a save which did replace the file would write other
    // contents and fail the comparison.
    policy->setLockFlags(0x2, 0);
    EXPECT_NE(policy->save(path.c_str(), pki("alice").get(), 0), 0u);
    EXPECT_EQ(readFile(file), installed);
    // The option -A also lists names that begin with a dot, so a hidden temporary file would show.
    // No signer list is written in this test, which leaves policy.cvp as the one expected name.
    EXPECT_EQ(runShell("ls -A '" + folder + "'").out, "policy.cvp\n");
    // Into a folder that does not exist.
    EXPECT_NE(policy->save(L"/nonexistent/folder/policy.cvp", withKey("alice").get(), 0), 0u);
}

}  // namespace
