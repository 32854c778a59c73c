// Signed ZIP archives: entries signed (field 0x0015) and the central directory signed (0x0016 in
// the first header, the signature record behind the directory), judged by the peers and by an
// independent Python checker; signers that cannot sign; verification when the archive is read.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "certificates/key_store_identity.h"
#include "certificates/x509_cert_apple.h"
#include "crypto/crypto_provider.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/item_options.h"
#include "fs/file_stream.h"
#include "platform/key_store.h"
#include "support/recording_listener.h"
#include "support/test_pki.h"
#include "support/test_support.h"
#include "support/tsa_server.h"
#include "zip/zip_create_archive.h"
#include "zip/zip_extract_archive.h"
#include "zip/zip_item_signatures.h"
#include "zip/zip_reader_support.h"
#include "zip/zip_writer_fixture.h"

namespace {
namespace zip_signature_test {
namespace {

using namespace cvtest;

// Signers that have to work come from the first name. Certificates from the second cannot sign, so
// the tests take them where signing must fail or where a certificate is just compared or stored.
auto& withKey = testPkiSigner;
auto& withoutKey = testPkiCertificate;

// The writer tests' verdict of the four peers.
struct Peers : ZipWriterTest {
    using ZipWriterTest::peerVerdict;
};

// Built from the source folder that the build passes in, so the checker is found whatever folder
// the tests are started from.
std::string verifierPath() {
    return std::string(CINDERVOX_SOURCE_DIR) + "/tests/zip/zip_signature_verifier.py";
}

// Shared ground of the tests. A test changes archiveOptions and itemOptions first, then calls
// writeArchive(), or open(), addData() and save() by hand, and then judges the file at path with
// the peers, the checker or the reader. The options are handed to the writer in open() and
// addData(), so an options object that replaces the old one has to be in place before those calls.
class ZipSignatureTest : public TempDirTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("openssl");
        session = ztCreateSession(nullptr, nullptr);
        context = ArchiveContext::create(session.get());
        listener = ZtPtr<RecordingProgressListener>(ztNew<RecordingProgressListener>());
        context->addProgressListener(listener.get());
        archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        archiveOptions->setTempPath(wideOf(tmp.path()).c_str());
        itemOptions = ItemOptions::create(ZT_ARCHIVE_ZIP);
        itemOptions->setPathStorage(1);
        path = tmp.file("signed.zip");
    }

    // Starts a new archive at path, replacing a file that is already there, with the
    // archiveOptions of this moment. Assigning writer drops the one from an earlier call.
    void open() {
        ZtPtr<ZtStream> stream = FileStream::create(wideOf(path).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                                    ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        writer = ZipCreateArchive::create();
        writer->initialize(session.get(), context.get(), stream.get(), archiveOptions.get(), 0);
    }
    // Adds data as an entry with fixed attributes and a fixed date, so the entry's metadata is the
    // same in every run. The upper half of the attributes, 0x81A4, is octal 100644: a regular file
    // with mode rw-r--r--. The entry comes back as a plain pointer that the caller does not
    // release, and an error of addItem passes through to the caller.
    ZtArchiveItem* addData(const std::wstring& name, const std::string& data) {
        ZtStat stat;
        stat.setName(name.c_str());
        stat.setAttributes(0x81A40000u);
        stat.setSize(data.size());
        stat.setModifyDate(ZtDate(u64(1700000000)));
        ZtPtr<ZtStream> stream = StringStream::create(data);
        return writer->addItem(context.get(), stat, nullptr, stream.get(), itemOptions.get());
    }
    // Writes two entries (one compressible, one empty) and saves.
    void writeArchive() {
        open();
        std::string text;
        // The lines differ in their number alone, which gives deflate plenty to shorten.
        for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + " of the signed text\n";
        addData(L"text.txt", text);
        addData(L"empty.txt", "");
        writer->save(context.get());
        // The tests read the file at path right after this call, so the writer is let go first.
        writer.reset();
    }
    // Runs the checker on the file at path and returns its report. A bad signature does not show
    // in the exit status: the tampering test gets verdicts such as "bad" through this method too,
    // so status 0 means just that the checker came to a result. Callers have to look for the
    // verdict in the text.
    std::string verify() {
        RunResult r = run({"python3", verifierPath(), path});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // Members are destroyed in the reverse of this order, so the writer goes before the options,
    // the context and the session it was initialized with.
    ZtPtr<ZtSession> session;
    ZtPtr<ArchiveContext> context;
    ZtPtr<RecordingProgressListener> listener;
    ZtPtr<ArchiveOptions> archiveOptions;
    ZtPtr<ItemOptions> itemOptions;
    ZtPtr<ZipCreateArchive> writer;
    std::string path;
};

// Little-endian reads. The u8 casts matter where char is signed: a byte 0xFF would otherwise
// become -1 and flood the upper bits. The caller makes sure that at + 1 lies inside b.
u32 le16(const std::string& b, size_t at) { return u8(b[at]) | (u8(b[at + 1]) << 8); }
// The bytes 50 4B 05 06 give 0x4B50 and 0x0605, together 0x06054B50.
u32 le32(const std::string& b, size_t at) { return le16(b, at) | (le16(b, at + 2) << 16); }

// Where field `id`'s data starts in the first central header's extra block, or npos.
size_t firstHeaderField(const std::string& zip, u16 id) {
    // Searched from the back because the same four bytes could also occur in an entry's data. The
    // end record holds the directory's offset at 16.
    const size_t end = zip.rfind(std::string("PK\x05\x06", 4));
    const size_t cd = le32(zip, end + 16);
    // A central header has 46 fixed bytes, with the name's length at 28 and the extra block's at
    // 30. The name comes before the extra block: for text.txt, 8 characters, the block starts at
    // cd + 54.
    size_t p = cd + 46 + le16(zip, cd + 28);
    const size_t stop = p + le16(zip, cd + 30);
    // A field is a two-byte id, a two-byte length and the data, and the length leaves out those
    // first four bytes. A field with 10 bytes of data therefore moves p on by 14. The step is at
    // least 4, so the loop ends for damaged lengths as well. A caller finds the length of the
    // returned field two bytes before its data.
    while (p + 4 <= stop) {
        if (le16(zip, p) == id) return p + 4;
        p += 4 + le16(zip, p + 2);
    }
    return std::string::npos;
}

// One row of the signing test. An authentication method of 0 leaves those options without a
// signer, and a null itemVerdict means that the entries' verdict is not looked at. The verdicts
// carry their JSON quotes, as they are searched in the checker's output as they stand.
struct SigningCase {
    const char* name;
    u16 hashAlg;
    u16 itemAuth;     // item options' authentication method
    u16 archiveAuth;  // archive options'
    const char* itemVerdict;
    const char* centralVerdict;
};

// 0x8004 is the SHA-1 algorithm here and 0x800C the SHA-256 one. 0x82 and 0x84 are the methods
// 0x02 and 0x04 with bit 0x80 added: the archive is still written and must still pass the peers,
// but the checker has to call both kinds of signature bad.
const SigningCase kSigningCases[] = {
    {"items_sha1", 0x8004, 0x02, 0x00, "\"ok\"", "\"none\""},
    {"items_sha256", 0x800C, 0x02, 0x00, "\"ok\"", "\"none\""},
    {"central_sha1", 0x8004, 0x00, 0x04, nullptr, "\"ok\""},
    {"central_sha256", 0x800C, 0x00, 0x04, nullptr, "\"ok\""},
    {"both_sha256", 0x800C, 0x02, 0x04, "\"ok\"", "\"ok\""},
    {"zero_signatures", 0x800C, 0x82, 0x84, "\"bad\"", "\"bad\""},
};

TEST_F(ZipSignatureTest, SignedArchivesPassPeersAndTheIndependentChecker) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    REQUIRE_PEER("python3");
    ZtPtr<ZtCertificate> alice = withKey("alice");
    // Fresh options for each row, since signers added for one row would otherwise still be there
    // for the next.
    for (const SigningCase& c : kSigningCases) {
        SCOPED_TRACE(c.name);
        archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        itemOptions = ItemOptions::create(ZT_ARCHIVE_ZIP);
        itemOptions->setPathStorage(1);
        if (c.itemAuth) {
            itemOptions->setAuthMethod(c.itemAuth);
            itemOptions->addSignature(alice.get(), c.hashAlg, nullptr, 0);
        }
        if (c.archiveAuth) {
            archiveOptions->setAuthMethod(c.archiveAuth);
            archiveOptions->addSignature(alice.get(), c.hashAlg, nullptr, 0);
        }
        writeArchive();
        // Expected of the zero_signatures row too: its signatures are bad, the archive around them
        // is not.
        EXPECT_EQ(Peers::peerVerdict(path), "");
        // The verbose listing goes through the central headers in detail. Its text is searched as
        // well as its status, so that a mere warning about the extra fields also fails the test.
        const RunResult info = run({"zipinfo", "-v", path});
        EXPECT_EQ(info.status, 0) << info.out << info.err;
        EXPECT_EQ(info.out.find("warning"), std::string::npos) << info.out;
        const std::string out = verify();
        if (c.itemVerdict) {
            EXPECT_NE(out.find(std::string("\"verdict\": ") + c.itemVerdict), std::string::npos)
                << out;
        }
        EXPECT_NE(out.find(std::string("\"central\": {\"alg\"")), std::string::npos) << out;
        // Entries report their verdict under the same key, so the search starts at the directory's
        // part. In the both_sha256 row an entry's "ok" could otherwise stand in for the
        // directory's. Should that part be missing, central is npos, the search finds nothing and
        // the test fails.
        const size_t central = out.find("\"central\"");
        EXPECT_NE(out.find(std::string("\"verdict\": ") + c.centralVerdict, central),
                  std::string::npos)
            << out;
        // The certificate store lists the signer, for the checker and for openssl.
        EXPECT_NE(out.find("CN=J"), std::string::npos) << out;
        const std::string zip = readFile(path);
        // Field 0x0014 holds a two-byte version and then the certificates as a PKCS #7 bundle. The
        // length in front of the data counts the version, hence the 2 taken off: a field of 1002
        // bytes holds a bundle of 1000, starting at store + 2.
        const size_t store = firstHeaderField(zip, 0x0014);
        ASSERT_NE(store, std::string::npos);
        const std::string bundle = zip.substr(store + 2, le16(zip, store - 2) - 2);
        writeFile(tmp.file("store.p7"), bundle);
        RunResult listed = run(
            {"openssl", "pkcs7", "-inform", "DER", "-print_certs", "-in", tmp.file("store.p7")});
        EXPECT_EQ(listed.status, 0) << listed.err;
        // A well-formed bundle without certificates would also give status 0. A subject line shows
        // that at least one is inside.
        EXPECT_NE(listed.out.find("subject="), std::string::npos) << listed.out;
    }
}

// With method 0x04 the directory is what gets signed, and that happens in save(). The missing key
// therefore does no harm in addData() and shows up at the very end, when the entry is already
// written.
TEST_F(ZipSignatureTest, ADirectorySignerThatCannotSignFailsTheSave) {
    archiveOptions->setAuthMethod(0x04);
    archiveOptions->addSignature(withoutKey("alice").get(), 0x8004, nullptr, 0);
    open();
    addData(L"a.txt", "some data");
    EXPECT_NE(errorCode([&] { writer->save(context.get()); }), 0u);
    // Phase 29 reported the failure, and no half-signed archive is left behind.
    EXPECT_FALSE(fileExists(path));
}

// Method 0x08 also makes the archive's signer sign every entry, so here the missing key is noticed
// as soon as the first entry is added, with its own error code.
TEST_F(ZipSignatureTest, AnEntryWhoseArchiveSignerCannotSignAbandonsTheArchive) {
    archiveOptions->setAuthMethod(0x08);
    archiveOptions->addSignature(withoutKey("alice").get(), 0x8004, nullptr, 0);
    open();
    EXPECT_EQ(errorCode([&] { addData(L"a.txt", "some data"); }), u32(ZT_E_ZIP_HASH_MISMATCH));
}

// The phase lines of `listener` that tell about signatures (20 to 22 and 44 to 48).
std::string signatureReport(const RecordingProgressListener& listener) {
    // Keeps the listener's order, one line per event, which lets callers look for an entry's
    // result behind the directory's.
    std::string out;
    for (const std::string& line : listener.lines) {
        // A recorded line is a kind letter, the phase number and the rest. For "E21 - 0" the text
        // from index 1 is "21 - 0", and stoul stops at the space with 21.
        const u32 phase = static_cast<u32>(std::stoul(line.substr(1)));
        if ((phase >= 20 && phase <= 22) || (phase >= 44 && phase <= 48)) {
            // Of the lines with kind B just those of phases 20, 45 and 46 are kept. A search for a
            // result such as "E21 - 0" is not affected, as E lines all pass.
            if (line[0] == 'B' && phase != 20 && phase != 45 && phase != 46) continue;
            out += line + "\n";
        }
    }
    return out;
}

class ZipSignatureReadTest : public ZipSignatureTest {
protected:
    // Writes an archive whose entries and directory alice signs with SHA-256.
    void writeSigned() {
        // Uses the options as they are and adds to them: signers from an earlier call in the same
        // test stay in the lists.
        ZtPtr<ZtCertificate> alice = withKey("alice");
        itemOptions->setAuthMethod(0x02);
        itemOptions->addSignature(alice.get(), 0x800C, nullptr, 0);
        archiveOptions->setAuthMethod(0x04);
        archiveOptions->addSignature(alice.get(), 0x800C, nullptr, 0);
        writeArchive();
    }
    // Opens `bytes` and extracts text.txt; the signature phases seen.
    std::string readReport(const std::string& bytes) {
        // A context of its own keeps the events of this reading apart from those the fixture's
        // listener gathered while writing.
        ZtPtr<ArchiveContext> reading = ArchiveContext::create(session.get());
        ZtPtr<RecordingProgressListener> seen(ztNew<RecordingProgressListener>());
        reading->addProgressListener(seen.get());
        ZtPtr<ZtStream> stream = memoryStreamOf(bytes);
        ZtPtr<ZipExtractArchive> reader = openZip(stream.get(), reading.get(), session.get());
        // Taken before an entry is read: opening the archive has already judged the directory's
        // signature, while an entry's signature is checked when its content is read.
        verdict = reader->getSignatureState()->getVerdict();
        centralFlags = reader->getSignatureState()->getFlags();
        ZtArchiveItem* text = reader->findItem(L"text.txt", ZT_QUERY_ALL);
        EXPECT_NE(text, nullptr);
        if (text) {
            // Content that fails its check may throw, and for tampered archives that is expected.
            // The signature phases recorded up to then are what the callers want, so the error is
            // dropped and the report returned anyway.
            try {
                contentOf(reader.get(), text, reading.get());
            } catch (const ZtException&) {
            }
        }
        return signatureReport(*seen);
    }
    // Both are set by readReport() and hold the state of the archive it read last. The starting
    // value Unsigned differs from what the tests on signed archives expect, so a reading that
    // never took place would be noticed.
    ZipDS::Verdict verdict = ZipDS::Verdict::Unsigned;
    u32 centralFlags = 0;
};

// Each row changes a good archive in one spot, then the reader's phases and the checker's verdict
// have to name the same fault. The changes overwrite bytes and insert none, so all offsets in the
// archive stay right and the signature data is the one thing that differs. The cut record gets
// another marker, PK 05 07, while field 0x0016 still announces a signature; that is why the
// checker says missing and not none.
TEST_F(ZipSignatureReadTest, TheReaderVerifiesWhatTheWriterSigned) {
    writeSigned();
    const std::string good = readFile(path);
    struct Tamper {
        const char* name;
        std::function<void(std::string&)> change;
        const char* central;  // the phase-21 result of the directory, or the phase-20 result
        const char* item;     // the phase-21 result of text.txt
        const char* checker;  // the independent checker's verdict on the directory
    };
    const Tamper cases[] = {
        {"untouched", [](std::string&) {}, "E21 - 0", "E21 - 0", "ok"},
        {"central header byte",
         [](std::string& b) {
             const size_t end = b.rfind(std::string("PK\x05\x06", 4));
             const size_t cd = le32(b, end + 16);
             // Steps over the first header with its name and extra block, then over the 46 fixed
             // bytes of the second. In empty.txt this turns the m (0x6D) into an l (0x6C): lengths
             // stay valid and text.txt can still be found, but the signed directory bytes have
             // changed.
             b[cd + 46 + le16(b, cd + 28) + le16(b, cd + 30) + 46 + 1] ^= 0x01;  // 2nd name
         },
         "E21 - 5", nullptr, "bad"},
        {"record cut", [](std::string& b) { b[b.find(std::string("PK\x05\x05", 4)) + 3] = 0x07; },
         "E20 - 1117", "E21 - 0", "missing"},
        {"record version 3", [](std::string& b) { b[firstHeaderField(b, 0x0016)] = 3; },
         "E20 - 1111", "E21 - 0", "version"},
        {"signer missing from the store",
         [](std::string& b) {
             // Both signatures of this archive look up their signer in this store, so the
             // directory and the entry each fail in phase 20, with results of their own.
             const size_t store = firstHeaderField(b, 0x0014);
             b[store] = 0;  // version 0: no store
         },
         "E20 - 5", "E20 - 1105", "nosigner"},
    };
    for (const Tamper& c : cases) {
        SCOPED_TRACE(c.name);
        // A new copy per row, so the changes do not add up.
        std::string bytes = good;
        c.change(bytes);
        const std::string report = readReport(bytes);
        EXPECT_NE(report.find(c.central), std::string::npos) << report;
        if (c.item) {
            // In the untouched row both results read "E21 - 0". Searching from one past the
            // directory's line keeps that single line from counting for both. If the directory's
            // line is missing, npos + 1 wraps to 0 and the search simply starts at the front; the
            // check above has failed by then.
            const size_t item = report.find(c.item, report.find(c.central) + 1);
            EXPECT_NE(item, std::string::npos) << report;
        }
        // The independent checker agrees.
        writeFile(path, bytes);
        // The checker reads the file at path, so the changed bytes had to be written there first.
        const std::string checked = verify();
        const size_t central = checked.find("\"central\"");
        EXPECT_NE(checked.find(std::string("\"verdict\": \"") + c.checker + "\"", central),
                  std::string::npos)
            << checked;
    }
}

// The archive is written while MD5 (0x8003) is still allowed; just reading it back happens in FIPS
// mode. Result 510 has to come twice, once for the directory and once for text.txt, so the second
// search starts behind the first hit. The block runs in a child process, and what readReport()
// sets in the fixture there does not come back to the parent.
TEST_F(ZipSignatureReadTest, AnMd5SignatureIsRefusedInFipsMode) {
    ZtPtr<ZtCertificate> alice = withKey("alice");
    itemOptions->setAuthMethod(0x02);
    itemOptions->addSignature(alice.get(), 0x8003, nullptr, 0);
    archiveOptions->setAuthMethod(0x04);
    archiveOptions->addSignature(alice.get(), 0x8003, nullptr, 0);
    writeArchive();
    // FIPS mode stays on for the rest of a process (later tests would be refused): the check
    // runs in a child.
    EXPECT_EXIT(
        {
            ztSetFIPS();
            const std::string report = readReport(readFile(path));
            const size_t first = report.find("E21 - 510");
            const bool both = first != std::string::npos &&
                              report.find("E21 - 510", first + 1) != std::string::npos;
            if (!both) std::fputs(report.c_str(), stderr);
            // Without running the process's exit handlers: they would remove folders (the
            // crafted fixtures) that the parent's later tests still use.
            std::fflush(stderr);
            std::_Exit(both ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ZipSignatureReadTest, AnEntryNamesItsSignerAndTheCheckedStatus) {
    writeSigned();
    ZtPtr<ZtStream> stream = memoryStreamOf(readFile(path));
    ZtPtr<ZipExtractArchive> reader = openZip(stream.get(), context.get(), session.get());
    ZtArchiveItem* text = reader->findItem(L"text.txt", ZT_QUERY_ALL);
    ASSERT_NE(text, nullptr);
    ZipArchiveItem* zip = ZipArchiveItem::from(text);
    ASSERT_NE(zip, nullptr);
    u16 alg = 0;
    // Preset to a value that is not expected, so the 0 checked below must have been written by the
    // call.
    u16 status = 0xFFFF;
    ZtPtr<ZtCertificate> signer = zip->getSignature(0, &alg, &status);
    ASSERT_TRUE(signer);
    // Equality is about the certificate: one side came from the archive's store, the other from
    // the test files without its key.
    EXPECT_TRUE(signer->isEqual(withoutKey("alice").get()));
    EXPECT_EQ(alg, 0x800C);
    EXPECT_EQ(status, 0);  // not verified yet
    // Reading the content is what verifies the entry's signature. The text itself is not needed
    // here, only the status it leaves behind, which the next call fetches.
    contentOf(reader.get(), text, context.get());
    zip->getSignature(0, &alg, &status);
    EXPECT_EQ(status, 0x09);  // verified, with a digest of its algorithm
}

TEST_F(ZipSignatureReadTest, TheDesktopVerdictTrustsOnlyACheckedSigner) {
    writeSigned();
    const std::string report = readReport(readFile(path));
    // alice's chain ends in the test root, which the system does not trust: the signature
    // verifies, the signer does not pass its check.
    EXPECT_NE(report.find("E21 - 0"), std::string::npos) << report;
    EXPECT_EQ(report.find("E22 - 0"), std::string::npos) << report;
    // The verdict differs from Unsigned, so the signature was found and judged; what is lacking is
    // trust in the signer.
    EXPECT_EQ(verdict, ZipDS::Verdict::Untrusted);
}

// Time-stamped directory signatures, against the tests' loopback authority.
class ZipTimestampTest : public ZipSignatureReadTest {
protected:
    void SetUp() override {
        ZipSignatureReadTest::SetUp();
        // Skipping in the base class returns from that function alone. Without this line the rest
        // of the setup would run for a test that is already skipped.
        if (IsSkipped()) return;
        REQUIRE_PEER("python3");
        const std::string root = testPkiBytes("root.der");
        // Makes the test root a trust anchor, so that certificates issued under it can pass their
        // check in these tests.
        KeyStore::user().addAnchor(root.data(), static_cast<u32>(root.size()));
    }
    // The directory's signature is sent to the authority at url while the archive is saved. A
    // request that fails does not fail the save, so callers have to look at phase 44 to learn
    // whether there is a stamp.
    void writeStamped(const std::wstring& url) {
        ZtPtr<ZtCertificate> alice = withKey("alice");
        archiveOptions->setAuthMethod(0x08);
        archiveOptions->addSignature(alice.get(), 0x800C, nullptr, 0);
        archiveOptions->setTimestampURL(url.c_str());
        writeArchive();
    }
    // The order matters: xdg takes its value from data.path(), so data must be constructed first.
    // Both exist before SetUp() adds the anchor, and on the way out the variable is restored
    // before the folder is removed.
    TempDir data;
    ScopedEnv xdg{"XDG_DATA_HOME", data.path()};
};

TEST_F(ZipTimestampTest, TheSignatureIsStampedAndTheStampReported) {
    TsaServer tsa;
    // Without a port there is no authority to ask, and everything after this would fail for the
    // wrong reason.
    ASSERT_NE(tsa.port(), 0);
    writeStamped(tsa.url("/ts"));
    ASSERT_EQ(listener->ends(44).size(), 1u);
    EXPECT_TRUE(listener->ends(44)[0].ends_with(" 0")) << listener->ends(44)[0];
    EXPECT_EQ(Peers::peerVerdict(path), "");
    // Called directly and not through verify(), because the checker needs the root certificate to
    // judge the stamp.
    const RunResult checked = run({"python3", verifierPath(), path, "--ca", testPki("root.pem")});
    EXPECT_NE(checked.out.find("\"evidence\": {\"tokens\": 1, \"verdict\": \"ok\"}"),
              std::string::npos)
        << checked.out << checked.err;

    const std::string report = readReport(readFile(path));
    // Phase 45 brackets the stamp: 46 around it, 47 its time in UTC, 48 its authority.
    EXPECT_NE(report.find("B45 - 0"), std::string::npos) << report;
    const size_t stamp = report.find("E47 ");
    ASSERT_NE(stamp, std::string::npos) << report;
    // "E47 " takes four characters, and a time such as 2014-06-01 12:00:00 takes 19. The pattern
    // checks the shape alone, as the moment of stamping is not known beforehand.
    const std::string time = report.substr(stamp + 4, 19);
    EXPECT_TRUE(std::regex_match(time, std::regex("20[0-9]{2}-[01][0-9]-[0-3][0-9] "
                                                  "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
        << time;
    EXPECT_NE(report.find("E48 "), std::string::npos) << report;
    // The signature's own result does not depend on the stamp: it stays 0 although phase 45 ends
    // with 5 below.
    EXPECT_NE(report.find("E21 - 0"), std::string::npos) << report;
    // The token verifies, but its authority's certificate does not pass its check against the
    // trust anchors here (its issuer is not at hand): such a stamp backs no signer's check.
    EXPECT_NE(report.find("E46 Test Time Stamps 0"), std::string::npos) << report;
    EXPECT_NE(report.find("E45 - 5"), std::string::npos) << report;

    // The reader lists the directory's evidence record.
    ZtPtr<ZtStream> stream = memoryStreamOf(readFile(path));
    ZtPtr<ZipExtractArchive> reader = openZip(stream.get(), context.get(), session.get());
    ZtZipEvidenceRecordList* evidence =
        ztZipEvidenceRecordListOf(static_cast<ZtExtractArchive*>(reader.get()));
    ASSERT_NE(evidence, nullptr);
    ASSERT_EQ(evidence->getEvidenceRecordCount(), 1u);
    ZtPtr<ZtZipEvidenceRecord> record = evidence->getEvidenceRecord(0);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->getTimestampCount(), 1u);
    // An index past the end gives null and does not throw.
    EXPECT_FALSE(evidence->getEvidenceRecord(1));
}

TEST_F(ZipTimestampTest, TheAuthorityPasswordIsNeverShown) {
    TsaServer tsa;
    ASSERT_NE(tsa.port(), 0);
    // Credentials are refused over plain http: the request fails, the save does not.
    writeStamped(tsa.url("/ts", "user:secret@"));
    // One line for the beginning and one for the end of the request. Both carry the address, so
    // both must show the stars in place of the user and password.
    const std::vector<std::string> request = listener->phase(44);
    ASSERT_EQ(request.size(), 2u);
    for (const std::string& line : request) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_NE(line.find("***@127.0.0.1"), std::string::npos) << line;
    }
    // The second line is the end of the phase, and 5 is its result when no stamp was obtained.
    EXPECT_TRUE(request[1].ends_with(" 5")) << request[1];
    EXPECT_EQ(Peers::peerVerdict(path), "");
}

TEST_F(ZipTimestampTest, AnUnreachableAuthorityLeavesARecordWithoutEvidence) {
    // Nothing is expected to listen on port 1 of the loopback address, so the connection fails
    // without a server and without waiting for one.
    writeStamped(L"http://127.0.0.1:1/ts");
    ASSERT_EQ(listener->ends(44).size(), 1u);
    EXPECT_TRUE(listener->ends(44)[0].ends_with(" 5")) << listener->ends(44)[0];
    EXPECT_EQ(Peers::peerVerdict(path), "");
    const std::string out = verify();
    EXPECT_NE(out.find("\"evidence\": null"), std::string::npos) << out;
    const std::string report = readReport(readFile(path));
    EXPECT_NE(report.find("E21 - 0"), std::string::npos) << report;
    // Searched without the kind letter, which covers B45 and E45 alike: an archive without
    // evidence must not mention the phase at all.
    EXPECT_EQ(report.find("45 "), std::string::npos) << report;
}

// The evidence block starts with PK 05 04 and a four-byte length. Length 0 counts as no evidence
// and leaves the signature good, even though the old evidence bytes still follow. A length that is
// too short or reaches far past the data must end with 1117, the result a missing record gets as
// well.
TEST_F(ZipTimestampTest, EvidenceLengthsAreBounded) {
    TsaServer tsa;
    ASSERT_NE(tsa.port(), 0);
    writeStamped(tsa.url("/ts"));
    const std::string good = readFile(path);
    const size_t block = good.find(std::string("PK\x05\x04", 4));
    ASSERT_NE(block, std::string::npos);
    struct Row {
        u32 length;
        const char* expected;  // in the report
        bool evidence;         // phase 45 reported
    };
    const Row rows[] = {
        {0, "E21 - 0", false}, {1, "E20 - 1117", false}, {0x7FFFFFF0, "E20 - 1117", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.length);
        std::string bytes = good;
        // Writes the length with its lowest byte first: 0x7FFFFFF0 becomes F0 FF FF 7F.
        for (int i = 0; i < 4; ++i) bytes[block + 4 + i] = static_cast<char>(row.length >> (8 * i));
        const std::string report = readReport(bytes);
        EXPECT_NE(report.find(row.expected), std::string::npos) << report;
        // Compares two booleans, so a phase 45 that appears unexpectedly fails the row just like
        // one that is absent.
        EXPECT_EQ(report.find("45 ") != std::string::npos, row.evidence) << report;
    }
}

TEST_F(ZipTimestampTest, CancellingTheEvidenceReportStopsTheLoad) {
    TsaServer tsa;
    ASSERT_NE(tsa.port(), 0);
    writeStamped(tsa.url("/ts"));
    ZtPtr<ArchiveContext> reading = ArchiveContext::create(session.get());
    ZtPtr<RecordingProgressListener> seen(ztNew<RecordingProgressListener>());
    // Answers the beginning of phase 45 with the cancel code and everything else with 0, which
    // lets the work go on. The evidence is reported while the archive is being opened, so it is
    // openZip() that has to fail with this code.
    seen->answerWith = [](const std::string& kind, u32 phase, const std::string&) {
        return kind == "B" && phase == 45 ? u32(ZT_E_CANCEL) : 0u;
    };
    reading->addProgressListener(seen.get());
    ZtPtr<ZtStream> stream = memoryStreamOf(readFile(path));
    EXPECT_EQ(errorCode([&] { openZip(stream.get(), reading.get(), session.get()); }),
              u32(ZT_E_CANCEL));
}

}  // namespace

// ---- Signing entries of a loaded archive, and the reader's directory-signature faces

class ZipItemSigningTest : public ZipSignatureReadTest {
protected:
    // Opens the archive at `path` and finds text.txt.
    ZipArchiveItem* loadText() {
        // Stream and reader are kept in the fixture because the returned item is a plain pointer
        // into the reader. Another call replaces the reader, so items from an earlier call must
        // not be used after it.
        stream = memoryStreamOf(readFile(path));
        reader = openZip(stream.get(), context.get(), session.get());
        ZtArchiveItem* text = reader->findItem(L"text.txt", ZT_QUERY_ALL);
        EXPECT_NE(text, nullptr);
        return text ? ZipArchiveItem::from(text) : nullptr;
    }
    ZtPtr<ZtStream> stream;
    ZtPtr<ZipExtractArchive> reader;
    // A made-up digest is enough, since addSignature() signs the hash it is given and the tests
    // ask who signed, not whether the content matches. It is const, so the pointer from hash()
    // stays valid as long as the fixture.
    const std::string digest = std::string(32, '\x5A');
    const u8* hash() const { return reinterpret_cast<const u8*>(digest.data()); }
};

TEST_F(ZipItemSigningTest, AnEntrySignsOncePerSignerAndAlgorithm) {
    writeArchive();
    ZipArchiveItem* item = loadText();
    ASSERT_NE(item, nullptr);
    ZtPtr<ZtCertificate> alice = withKey("alice");
    ZtPtr<ZtCertificate> bob = withKey("bob");
    EXPECT_EQ(item->getAuthMethod(), 0u);

    // The return value is the number of signatures the entry has now. Adding the same signer and
    // algorithm again returns 1 once more and leaves the extra data at its size, while another
    // algorithm of the same signer counts as a new signature.
    EXPECT_EQ(item->addSignature(alice.get(), 0x800C, hash(), 32), 1u);
    const u32 once = item->getExtraSize();
    EXPECT_EQ(item->addSignature(alice.get(), 0x800C, hash(), 32), 1u);  // already signed
    EXPECT_EQ(item->getExtraSize(), once);
    // The length has to suit the algorithm: 20 bytes for SHA-1, 32 for SHA-256. Here the first 20
    // bytes of the same digest are used.
    EXPECT_EQ(item->addSignature(alice.get(), 0x8004, hash(), 20), 2u);
    // The method follows the signatures: 0 before the first one, 2 while there are some, and 0
    // again after the list is cleared below.
    EXPECT_EQ(item->getAuthMethod(), 2u);
    EXPECT_TRUE(item->getFlags() & ZT_ITEM_NAME_CHANGED);

    struct Case {
        ZtCertificate* signer;
        u16 alg;
        bool signedBy;
    };
    // A null signer asks whether anybody signed with that algorithm: true for 0x8004, which alice
    // used, and false for 0x800D, which nobody did. With a signer given, both the signer and the
    // algorithm have to match, so bob is not found under 0x800C.
    const Case cases[] = {{alice.get(), 0x800C, true}, {alice.get(), 0x8004, true},
                          {bob.get(), 0x800C, false},  {nullptr, 0x8004, true},
                          {nullptr, 0x800D, false},    {alice.get(), 0x800E, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alg);
        EXPECT_EQ(item->isSignedBy(c.signer, c.alg), c.signedBy);
    }

    // The signer went into the archive's store, so the entry names it.
    u16 alg = 0;
    u16 status = 0xFFFF;
    // Index 1 is the signature added second, so the list keeps the order of adding.
    ZtPtr<ZtCertificate> signer = item->getSignature(1, &alg, &status);
    ASSERT_TRUE(signer);
    EXPECT_TRUE(signer->isEqual(alice.get()));
    EXPECT_EQ(alg, 0x8004);
    ZtPtr<ZtObjectIterator<ZtPtr<ZtCertificate>>> signers = item->certificateIterator();
    ASSERT_TRUE(signers);
    int listed = 0;
    while (ZtPtr<ZtCertificate> c = signers->next()) {
        EXPECT_TRUE(c->isEqual(alice.get()));
        ++listed;
    }
    // One certificate per signature and not per signer: alice signed twice and is listed twice.
    EXPECT_EQ(listed, 2);

    // Removing the first leaves exactly the second; an index past the end changes nothing.
    u32 firstSize = 0;
    // Gets the data size of the first signature's field before it is removed. The extra data must
    // then shrink by that size and by the four bytes of id and length in front of it.
    ZipItemSignatures::field(item->getExtraData(), item->getExtraSize(), 0, &firstSize);
    const u32 both = item->getExtraSize();
    item->removeSignature(5);
    EXPECT_EQ(item->getExtraSize(), both);
    item->removeSignature(0);
    EXPECT_EQ(item->getExtraSize(), both - firstSize - 4);
    EXPECT_EQ(item->getSignatureCount(), 1u);
    EXPECT_FALSE(item->isSignedBy(alice.get(), 0x800C));
    EXPECT_TRUE(item->isSignedBy(alice.get(), 0x8004));
    item->clearSignatureList();
    EXPECT_EQ(item->getSignatureCount(), 0u);
    EXPECT_EQ(item->getAuthMethod(), 0u);
}

// Refusals have to leave the entry as it was. The table covers arguments that are rejected with a
// code of their own; the signer without a key passes those checks and fails at the signing itself.
TEST_F(ZipItemSigningTest, SigningRefusesWhatItCannotDo) {
    writeArchive();
    ZipArchiveItem* item = loadText();
    ASSERT_NE(item, nullptr);
    ZtPtr<ZtCertificate> alice = withKey("alice");
    ZtPtr<ZtCertificate> keyless = withoutKey("bob");
    struct Case {
        const char* name;
        ZtCertificate* signer;
        const u8* hash;
        u32 length;
        u32 code;
    };
    const Case cases[] = {
        {"no signer", nullptr, hash(), 32, ZT_E_BAD_ARGUMENT},
        {"no digest", alice.get(), nullptr, 32, ZT_E_BAD_ARGUMENT},
        {"empty digest", alice.get(), hash(), 0, ZT_E_BAD_ARGUMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            item->addSignature(c.signer, 0x800C, c.hash, c.length);
            // Reached when nothing was thrown, which the catch block alone would not notice.
            ADD_FAILURE() << "accepted";
        } catch (const ZtException& e) {
            EXPECT_EQ(e.code, c.code);
        }
    }
    // A signer without its private key makes no signature and leaves the entry unsigned.
    EXPECT_THROW(item->addSignature(keyless.get(), 0x800C, hash(), 32), ZtException);
    EXPECT_EQ(item->getSignatureCount(), 0u);
    EXPECT_THROW(item->isSignedBy(reinterpret_cast<ZtCertificate*>(context.get()), 0x800C),
                 ZtException);
}

// The entry still belongs to a writer, so it has no loaded archive whose certificate store it
// could use. Both calls must report that they are not available, and the save at the end shows
// that the refusals did not disturb the writer.
TEST_F(ZipItemSigningTest, AnEntryBeingWrittenIsSignedByTheWriterNotByAddSignature) {
    open();
    ZtArchiveItem* added = addData(L"a.txt", "a");
    ZipArchiveItem* item = ZipArchiveItem::from(added);
    ASSERT_NE(item, nullptr);
    ZtPtr<ZtCertificate> alice = withKey("alice");
    try {
        item->addSignature(alice.get(), 0x800C, hash(), 32);
        ADD_FAILURE() << "accepted";
    } catch (const ZtException& e) {
        EXPECT_EQ(e.code, ZT_E_NOT_AVAILABLE);
    }
    try {
        item->certificateIterator();
        ADD_FAILURE() << "accepted";
    } catch (const ZtException& e) {
        EXPECT_EQ(e.code, ZT_E_NOT_AVAILABLE);
    }
    writer->save(context.get());
}

TEST_F(ZipItemSigningTest, TheReaderAnswersForTheDirectorySignature) {
    struct Case {
        bool sign;
        u16 auth;
        u32 count;
        u16 status;
        bool verified;
    };
    // The unsigned case has to come first: writeSigned() leaves its signers in the fixture's
    // options, and a writeArchive() after it would sign as well.
    for (const Case& c : {Case{false, 0, 0, 0x42, false}, Case{true, 4, 1, 0x09, true}}) {
        SCOPED_TRACE(c.sign);
        if (c.sign) {
            writeSigned();
        } else {
            writeArchive();
        }
        ASSERT_NE(loadText(), nullptr);
        ZtZipExtractArchive* face =
            ztZipExtractArchiveOf(static_cast<ZtExtractArchive*>(reader.get()));
        ASSERT_NE(face, nullptr);
        auto* list = dynamic_cast<ZtSignatureList*>(reader->getInterface(ZT_IID_SIGNATURE_LIST));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(face->getAuthMethod(), c.auth);
        EXPECT_EQ(list->getSignatureCount(), c.count);
        // Both start with values that no case expects, so the 0 for the unsigned archive proves
        // that the call filled them in even without a signature.
        u16 alg = 1;
        u16 status = 0xFFFF;
        ZtPtr<ZtCertificate> signer = list->getSignature(0, &alg, &status);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(alg, c.sign ? 0x800C : 0);
        EXPECT_EQ(static_cast<bool>(signer), c.sign);
        ZtCertificate* info = nullptr;
        // The result says whether the signature was verified, and the certificate comes back
        // through the pointer. It carries a reference for the caller, which is why it is released
        // by hand below and not held in a ZtPtr.
        EXPECT_EQ(face->getZtDSInfo(&info), c.verified);
        EXPECT_EQ(info != nullptr, c.sign);
        if (info) info->release();
        // The list is read-only.
        EXPECT_EQ(list->addSignature(withKey("bob").get(), 0x800C, nullptr, 0),
                  u32(ZT_E_NOT_AVAILABLE));
        list->clearSignatureList();
        EXPECT_EQ(list->getSignatureCount(), c.count);
        ZtZipEvidenceRecordList* evidence =
            ztZipEvidenceRecordListOf(static_cast<ZtExtractArchive*>(reader.get()));
        // The list itself exists for every loaded archive, signed or not; without a stamp it is
        // just empty.
        ASSERT_NE(evidence, nullptr);
        EXPECT_EQ(evidence->getEvidenceRecordCount(), 0u);
        EXPECT_FALSE(evidence->getEvidenceRecord(0));
    }
}

TEST_F(ZipItemSigningTest, AddingACertificateAddsItsChainOnce) {
    writeArchive();
    ASSERT_NE(loadText(), nullptr);
    ZtZipExtractArchive* face = ztZipExtractArchiveOf(static_cast<ZtExtractArchive*>(reader.get()));
    ASSERT_NE(face, nullptr);
    EXPECT_FALSE(face->getCertificateStore());
    // Counts the certificates in the archive's store, with 0 for an archive that has no store yet.
    auto stored = [&] {
        int n = 0;
        ZtPtr<ZtCertificateStore> store = face->getCertificateStore();
        if (!store) return n;
        ZtPtr<ZtCertificateIterator> all = store->getIterator(0);
        while (all && all->next()) ++n;
        return n;
    };
    ZtPtr<ZtCertificate> alice = withoutKey("alice");
    face->addCertificate(alice.get());
    const int first = stored();
    // How many certificates the chain brings along is left open. The test keeps this first count
    // and asks that adding the same certificate again does not change it.
    EXPECT_GE(first, 1);
    face->addCertificate(alice.get());
    EXPECT_EQ(stored(), first);
    try {
        face->addCertificate(nullptr);
        ADD_FAILURE() << "accepted";
    } catch (const ZtException& e) {
        EXPECT_EQ(e.code, ZT_E_BAD_ARGUMENT);
    }
}

// save() returns a reader for the archive it has just written. That reader must know the
// directory's signer and have the store at hand without the file being opened again.
TEST_F(ZipItemSigningTest, TheReaderASaveReturnsKnowsTheSigner) {
    ZtPtr<ZtCertificate> alice = withKey("alice");
    archiveOptions->setAuthMethod(0x04);
    archiveOptions->addSignature(alice.get(), 0x800C, nullptr, 0);
    open();
    addData(L"text.txt", "signed text");
    ZtPtr<ZtExtractArchive> result = writer->save(context.get());
    ASSERT_TRUE(result);
    ZtZipExtractArchive* face = ztZipExtractArchiveOf(result.get());
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->getAuthMethod(), 4u);
    ZtCertificate* signer = nullptr;
    EXPECT_TRUE(face->getZtDSInfo(&signer));
    ASSERT_NE(signer, nullptr);
    EXPECT_TRUE(signer->isEqual(alice.get()));
    // The reference handed out by getZtDSInfo() is given back here, after the last use of signer.
    signer->release();
    ZtPtr<ZtCertificateStore> store = face->getCertificateStore();
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->findBySubject(L"alice", 0) || store->getIterator(0)->next());
    // No time stamp was asked for: no evidence on either side.
    ZtZipEvidenceRecordList* evidence =
        ztZipEvidenceRecordListOf(static_cast<ZtCreateArchive*>(writer.get()));
    ASSERT_NE(evidence, nullptr);
    EXPECT_EQ(evidence->getEvidenceRecordCount(), 0u);
    EXPECT_EQ(ztZipEvidenceRecordListOf(result.get())->getEvidenceRecordCount(), 0u);
}

// ---- Signed entries copied into another archive (the update engine's way of keeping entries)

namespace {

// Copies signed entries from one archive to another. A test calls writeSource(), then sets the
// signers for the target, then calls copySource(). The order is needed because writeSource() signs
// with the current options and afterwards replaces both options objects and moves path to the
// copy, so that verify() and readReport() look at the target.
class ZipSignedCopyTest : public ZipSignatureReadTest {
protected:
    // The source: text.txt and empty.txt, both signed by `signer` with `hashAlg`, its directory
    // signed too.
    void writeSource(ZtCertificate* signer, u16 hashAlg) {
        itemOptions->setAuthMethod(0x02);
        itemOptions->addSignature(signer, hashAlg, nullptr, 0);
        archiveOptions->setAuthMethod(0x04);
        archiveOptions->addSignature(signer, hashAlg, nullptr, 0);
        writeArchive();
        source = readFile(path);
        // The target's options start out empty.
        archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        archiveOptions->setTempPath(wideOf(tmp.path()).c_str());
        itemOptions = ItemOptions::create(ZT_ARCHIVE_ZIP);
        itemOptions->setPathStorage(1);
        path = tmp.file("copy.zip");
    }
    // Copies every entry of the source into a new archive at `path` with copy mode `mode`.
    void copySource(u16 mode) {
        ZtPtr<ZtStream> stream = memoryStreamOf(source);
        ZtPtr<ZipExtractArchive> reader = openZip(stream.get(), context.get(), session.get());
        // The mode decides whether entries are copied as they are or processed again, and it must
        // be set before addExistingItem() receives the options.
        itemOptions->setOptionFlags(mode);
        open();
        // By position, so the copy keeps the entries in the order of the source.
        ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_POSITION, 0);
        while (ZtArchiveItem* item = it->next()) {
            writer->addExistingItem(context.get(), reader.get(), item, nullptr, nullptr,
                                    itemOptions.get());
        }
        // Reader and stream are still alive here, so whatever the writer takes from the source is
        // available until the save is done.
        writer->save(context.get());
        writer.reset();
    }
    // The checker's signature list of `name`: the algorithms and verdicts in field order.
    static std::string signaturesOf(const std::string& checked, const std::string& name) {
        // An entry that is not in the output gives "?", one without signatures gives an empty
        // string. The tests expect the empty string for signatures that were dropped, so the two
        // must not look alike.
        const size_t at = checked.find("{\"name\": \"" + name + "\", \"signatures\": [");
        if (at == std::string::npos) return "?";
        const size_t end = checked.find(']', at);
        std::string out;
        static const std::regex one("\\{\"alg\": (\\d+), \"verdict\": \"(\\w+)\"\\}");
        const std::string list = checked.substr(at, end - at);
        for (std::sregex_iterator m(list.begin(), list.end(), one), e; m != e; ++m) {
            char text[32];
            // The checker prints the algorithm in decimal, and the tables use hex: 32780 with
            // verdict ok becomes "800C:ok". A second signature follows after a space, as in
            // "800C:ok 8004:ok".
            std::snprintf(text, sizeof text, "%s%04X:%s", out.empty() ? "" : " ",
                          static_cast<unsigned>(std::stoul((*m)[1])), (*m)[2].str().c_str());
            out += text;
        }
        return out;
    }
    std::string source;
};

TEST_F(ZipSignedCopyTest, CopiesKeepOrRenewTheirSignaturesAndGetAFreshDirectory) {
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    REQUIRE_PEER("python3");
    ZtPtr<ZtCertificate> alice = withKey("alice");
    ZtPtr<ZtCertificate> dave = withKey("dave");
    struct Case {
        const char* name;
        ZtCertificate* sourceSigner;
        u16 mode;
        u16 itemAuth;     // the target's item signing with alice, SHA-1
        u16 archiveAuth;  // the target's archive signing with alice
        u16 archiveAlg;
        const char* text;  // the checker's signatures of text.txt in the copy
        const char* central;
    };
    // The modes are sums of bits: every renewing row has 0x4000, and 0x0800 keeps the old
    // signatures. Recompressing adds 0x2000, so 0x6000 is 0x4000 + 0x2000; re-encrypting adds
    // 0x1000, so 0x5800 is 0x4000 + 0x1000 + 0x0800.
    const Case cases[] = {
        // Copied as they are: the signatures stay good, the signer comes along in the store, and
        // the source's directory signature is not carried over.
        {"raw", alice.get(), 0x0000, 0, 0, 0, "800C:ok", "none"},
        {"raw into a signed directory", alice.get(), 0x0000, 0, 0x04, 0x8004, "800C:ok", "ok"},
        // Signed again from the data read back: without 0x0800 the old signatures go.
        {"renewed", alice.get(), 0x4000, 0x02, 0, 0, "8004:ok", "none"},
        {"renewed, kept", alice.get(), 0x4800, 0x02, 0, 0, "800C:ok 8004:ok", "none"},
        {"recompressed, renewed", alice.get(), 0x6000, 0x02, 0, 0, "8004:ok", "none"},
        {"re-encrypted, renewed, kept", alice.get(), 0x5800, 0x02, 0, 0, "800C:ok 8004:ok", "none"},
        // 0x4000 without any signer of the options: the old signatures go, nothing is added.
        {"renewed without signers", alice.get(), 0x4000, 0, 0, 0, "", "none"},
        // Every entry must carry the archive signer: one that does is copied as it is, one
        // signed with another algorithm or by someone else is signed again, keeping the rest.
        {"archive signer already there", alice.get(), 0x0000, 0, 0x08, 0x800C, "800C:ok", "ok"},
        {"archive signer, other algorithm", alice.get(), 0x0000, 0, 0x08, 0x8004, "800C:ok 8004:ok",
         "ok"},
        {"archive signer, other signer", dave.get(), 0x0000, 0, 0x08, 0x800C, "800C:ok 800C:ok",
         "ok"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous row left its target signers in the options and path on the copy. Both are
        // set back, or the next source would be signed by the wrong signers and written over the
        // copy.
        archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        archiveOptions->setTempPath(wideOf(tmp.path()).c_str());
        itemOptions = ItemOptions::create(ZT_ARCHIVE_ZIP);
        itemOptions->setPathStorage(1);
        path = tmp.file("signed.zip");
        // The source is signed with SHA-256 and the item signer below uses SHA-1, so in the
        // expected text 800C marks an old signature and 8004 a renewed one.
        writeSource(c.sourceSigner, 0x800C);
        if (c.itemAuth) {
            itemOptions->setAuthMethod(c.itemAuth);
            itemOptions->addSignature(alice.get(), 0x8004, nullptr, 0);
        }
        if (c.archiveAuth) {
            archiveOptions->setAuthMethod(c.archiveAuth);
            archiveOptions->addSignature(alice.get(), c.archiveAlg, nullptr, 0);
        }
        copySource(c.mode);
        EXPECT_EQ(Peers::peerVerdict(path), "");
        const std::string checked = verify();
        EXPECT_EQ(signaturesOf(checked, "text.txt"), c.text) << checked;
        const size_t central = checked.find("\"central\"");
        EXPECT_NE(checked.find(std::string("\"verdict\": \"") + c.central + "\"", central),
                  std::string::npos)
            << checked;
        // Our reader agrees: every signature it meets verifies and names a signer it has.
        const std::string report = readReport(readFile(path));
        EXPECT_EQ(report.find("E20 - "), std::string::npos) << report;
        // As a prefix this also catches longer results that begin with 5, such as the 510 of a
        // refused algorithm.
        EXPECT_EQ(report.find("E21 - 5"), std::string::npos) << report;
    }
}

// The copy carries a good signature, but dave's, and method 0x08 asks for alice's. It would have
// to be added and alice has no key here, so the copy is refused with the same code as a new entry.
TEST_F(ZipSignedCopyTest, ACopyThatCannotBeSignedIsRefusedInAnArchiveThatMustBeSigned) {
    writeSource(withKey("dave").get(), 0x800C);
    archiveOptions->setAuthMethod(0x08);
    archiveOptions->addSignature(withoutKey("alice").get(), 0x800C, nullptr, 0);
    EXPECT_EQ(errorCode([&] { copySource(0); }), u32(ZT_E_ZIP_HASH_MISMATCH));
}

}  // namespace

// ---- Renewing a directory signature's evidence, and what a stamp proves about an expired signer

namespace {

class ZipRenewTest : public ZipTimestampTest {
protected:
    // Opens `bytes` into `reader`; the directory's signature state.
    ZipDS* load(const std::string& bytes) {
        // Held by the fixture because the returned state belongs to the reader. Each call replaces
        // the reader, so a state from an earlier call must not be used afterwards.
        stream = memoryStreamOf(bytes);
        reader = openZip(stream.get(), context.get(), session.get());
        return reader->getSignatureState();
    }
    // `bytes` with the signature record (and evidence) at `at` replaced by `record`.
    static std::string withRecord(std::string bytes, u64 at, const std::string& record) {
        // The record lies between at and the start of the directory, and the end record follows
        // the directory. Swapping the record shifts both by the difference in size, and the stored
        // directory offset must follow. With at 1000, the directory at 1500, the end record at
        // 1700 and a new record of 900 bytes, the directory moves to 1900 and the end record to
        // 2100. The entries in front of at do not move, so their offsets stay right.
        const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
        const size_t directory = le32(bytes, end + 16);
        const size_t moved = at + record.size();
        bytes.replace(at, directory - at, record);
        const size_t newEnd = end + moved - directory;
        for (int i = 0; i < 4; ++i) bytes[newEnd + 16 + i] = static_cast<char>(moved >> (8 * i));
        return bytes;
    }
    // Carries just the authority's address: a renewal stamps what is already there and needs no
    // signer.
    ZtPtr<ArchiveOptions> optionsFor(const std::wstring& url) {
        ZtPtr<ArchiveOptions> options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        options->setTimestampURL(url.c_str());
        return options;
    }
    ZtPtr<ZtStream> stream;
    ZtPtr<ZipExtractArchive> reader;
};

TEST_F(ZipRenewTest, RenewingStampsTheLastStampAgain) {
    TsaServer tsa;
    ASSERT_NE(tsa.port(), 0);
    writeStamped(tsa.url("/ts/now/tsaroot"));
    const std::string bytes = readFile(path);
    ZipDS* ds = load(bytes);
    ASSERT_NE(ds, nullptr);
    ASSERT_NE(ds->getEvidenceRecord(), nullptr);
    EXPECT_EQ(ds->getEvidenceStatus(), 0u);  // an authority under the root backs it
    EXPECT_EQ(ds->getEvidenceRecord()->getTimestampCount(), 1u);
    // The position refers to the bytes as loaded and is where withRecord() puts the new record in.
    const u64 at = ds->getRecordPosition();

    // The fixture's listener still holds the request made while writing. Cleared, it shows the
    // renewal's request alone.
    listener->lines.clear();
    EXPECT_EQ(ds->renewTimestamp(context.get(), reader.get(),
                                 optionsFor(tsa.url("/ts/now/tsaroot")).get()),
              0u);
    ASSERT_EQ(listener->ends(44).size(), 1u);
    EXPECT_TRUE(listener->ends(44)[0].ends_with(" 0")) << listener->ends(44)[0];
    // The renewal changes the loaded state in memory. The file still has one stamp until the new
    // record is saved and put in its place.
    EXPECT_EQ(ds->getEvidenceRecord()->getTimestampCount(), 2u);

    // The renewed record in place of the old one: the checker follows the chain of stamps, and
    // our reader reports both.
    StringSink record;
    ds->saveCentralDS(nullptr, &record);
    writeFile(path, withRecord(bytes, at, record.bytes));
    EXPECT_EQ(Peers::peerVerdict(path), "");
    const RunResult checked = run({"python3", verifierPath(), path, "--ca", testPki("root.pem")});
    EXPECT_NE(checked.out.find("\"evidence\": {\"tokens\": 2, \"verdict\": \"ok\"}"),
              std::string::npos)
        << checked.out << checked.err;
    const std::string report = readReport(readFile(path));
    EXPECT_NE(report.find("E21 - 0"), std::string::npos) << report;
    EXPECT_NE(report.find("E45 - 0"), std::string::npos) << report;
    size_t stamps = 0;
    // Counts the reported stamps, moving on by one character after each hit so that the same line
    // is not found again.
    for (size_t p = report.find("E46 Root Time Stamps 0"); p != std::string::npos;
         p = report.find("E46 Root Time Stamps 0", p + 1))
        ++stamps;
    EXPECT_EQ(stamps, 2u) << report;
}

TEST_F(ZipRenewTest, ARenewalThatCannotBeMadeChangesNothing) {
    TsaServer tsa;
    ASSERT_NE(tsa.port(), 0);
    writeStamped(tsa.url("/ts/now/tsaroot"));
    ZipDS* ds = load(readFile(path));
    ASSERT_NE(ds->getEvidenceRecord(), nullptr);
    // A copy of the evidence bytes: comparing the number of stamps alone would miss a record that
    // was altered but still holds one stamp.
    const std::string before(reinterpret_cast<const char*>(ds->getEvidenceBytes().bytes()),
                             ds->getEvidenceBytes().getLength());
    struct Case {
        const char* name;
        ZtPtr<ArchiveOptions> options;
    };
    const Case cases[] = {
        {"no options", nullptr},
        {"no time-stamp URL", ArchiveOptions::create(ZT_ARCHIVE_ZIP)},
        {"unreachable authority", optionsFor(L"http://127.0.0.1:1/ts")},
        {"authority refuses", optionsFor(tsa.url("/status/500"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // These failures are returned as result 5 and not thrown, in contrast to the archive
        // without evidence at the end.
        EXPECT_EQ(ds->renewTimestamp(context.get(), reader.get(), c.options.get()), 5u);
        EXPECT_EQ(ds->getEvidenceRecord()->getTimestampCount(), 1u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ds->getEvidenceBytes().bytes()),
                              ds->getEvidenceBytes().getLength()),
                  before);
    }
    // A directory signature without evidence has nothing to renew.
    writeSigned();
    ZipDS* plain = load(readFile(path));
    EXPECT_EQ(errorCode([&] {
                  plain->renewTimestamp(context.get(), reader.get(),
                                        optionsFor(tsa.url("/ts/now/tsaroot")).get());
              }),
              u32(ZT_E_BAD_COMBINATION));
}

// Whether the signer is trusted depends on the time at which its certificate is checked. A stamp
// from a trusted authority moves that check back to the stamp's time; without one the time of
// reading counts. Signing with a lapsed certificate is itself possible, and the signature verifies
// in every row.
TEST_F(ZipRenewTest, OnlyATrustedAuthorityVouchesForALapsedSigner) {
    REQUIRE_PEER("faketime");
    TsaServer tsa;
    ASSERT_NE(tsa.port(), 0);
    struct Case {
        const char* name;
        const char* signer;    // lapsed: valid 2012 .. 2015
        const char* url;       // the authority's path; null: no stamp
        const char* evidence;  // phase 45's result
        bool trusted;          // the signer passes its check (phase 22) at the stamp's time
        const char* checker;   // the checker's verdict on the stamps
    };
    const Case cases[] = {
        // Stamped in 2014 by an authority under the trust anchor: the signer was valid then.
        {"authority under the anchor", "lapsed", "/ts/past/tsaroot", "E45 - 0", true, "ok"},
        // The same time from a self-made authority proves nothing.
        {"self-made authority", "lapsed", "/ts/past/tsaself", "E45 - 5", false, "bad"},
        // A stamp from now does not help a signer that has lapsed.
        {"stamped now", "lapsed", "/ts/now/tsaroot", "E45 - 0", false, "ok"},
        {"no stamp", "lapsed", nullptr, nullptr, false, nullptr},
        // A stamp that backs nothing leaves a valid signer checked at the time of reading.
        {"valid signer, self-made authority", "rooted", "/ts/past/tsaself", "E45 - 5", true, "bad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        archiveOptions->setTempPath(wideOf(tmp.path()).c_str());
        archiveOptions->setAuthMethod(c.url ? 0x08 : 0x04);
        archiveOptions->addSignature(withKey(c.signer).get(), 0x800C, nullptr, 0);
        if (c.url) archiveOptions->setTimestampURL(tsa.url(c.url).c_str());
        writeArchive();
        const std::string report = readReport(readFile(path));
        EXPECT_NE(report.find("E21 - 0"), std::string::npos) << report;
        // The phase 22 line, the verdict and the flag are three views of the same check and have
        // to agree.
        EXPECT_EQ(report.find("E22 - 0") != std::string::npos, c.trusted) << report;
        EXPECT_EQ(verdict, c.trusted ? ZipDS::Verdict::Trusted : ZipDS::Verdict::Untrusted);
        EXPECT_EQ((centralFlags & ZipDS::kSignerChecked) != 0, c.trusted);
        // Rows without an authority have null for the evidence and the checker's verdict, which
        // must not reach the string operations below.
        if (!c.url) continue;
        EXPECT_NE(report.find(c.evidence), std::string::npos) << report;
        if (std::string(c.url).starts_with("/ts/past/")) {
            // The past authority stamps shortly after 12:00 on that day. The last digit of the
            // minute and the seconds are left open, so a slow run still matches up to 12:09.
            EXPECT_NE(report.find("E47 2014-06-01 12:0"), std::string::npos) << report;
        }
        const RunResult checked =
            run({"python3", verifierPath(), path, "--ca", testPki("root.pem")});
        EXPECT_NE(checked.out.find(std::string("\"evidence\": {\"tokens\": 1, \"verdict\": \"") +
                                   c.checker + "\"}"),
                  std::string::npos)
            << checked.out << checked.err;
    }
}

}  // namespace

}  // namespace zip_signature_test
}  // namespace
