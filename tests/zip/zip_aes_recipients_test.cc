// AES entries (method 99) written to recipient certificates as well as a passphrase: the record in
// field 0x0021 of both headers, 7zz still opening the entries with the passphrase, our reader
// opening them with the user's own certificate ("zt_MyStore") without a question, recipients that
// do not fit or refuse the key left out and reported, and the passphrase asked when no
// certificate fits. The independent decoder tests/zip/aes_recipient_tool.py opens what we write,
// makes records (versions 1 and 2) that we open, and hands out a blob openssl deciphers.

#if __has_include("zip/zip_extract_archive.h")

#include <string>
#include <vector>

#include "certificates/key_store_identity.h"
#include "certificates/x509_cert_apple.h"
#include "core/zt_persist.h"
#include "engine/extract_archive_file.h"
#include "engine/session.h"
#include "support/fake_certificate.h"
#include "support/stub_cert_store.h"
#include "support/test_pki.h"
#include "support/zip_entry.h"
#include "zip/zip_extract_archive.h"
#include "zip_writer_fixture.h"

namespace {
namespace zip_aes_recipients_test {
namespace {

using cvtest::run;
using cvtest::RunResult;
using cvtest::ScriptedPasswordListener;
using Step = ScriptedPasswordListener::Step;

constexpr char kPassword[] = "s3cret pass";

using Refusing = cvtest::RefusingCertificate;

// Text that compresses, and random bytes that do not (stored on the second pass).
const std::string kText = [] {
    std::string s;
    for (int i = 0; i < 2000; ++i) s += "line " + std::to_string(i * 7 % 113) + "\n";
    return s;
}();
const std::string kNoise = [] {
    const std::vector<uint8_t> b = cvtest::randomBytes(3000, 17);
    return std::string(b.begin(), b.end());
}();

// The data of field `id` in an extra block, or "" when absent.
std::string fieldOf(const std::string& extra, u16 id) {
    const u8* p = reinterpret_cast<const u8*>(extra.data());
    for (size_t at = 0; at + 4 <= extra.size();) {
        const u16 fid = ztGetLE16(p + at);
        const u16 size = ztGetLE16(p + at + 2);
        if (at + 4 + size > extra.size()) break;
        if (fid == id) return extra.substr(at + 4, size);
        at += 4 + size;
    }
    return "";
}

// The IV length and the enciphered length at the end of a version-2 record.
std::pair<u32, u32> trailerOf(const std::string& record) {
    const u8* p = reinterpret_cast<const u8*>(record.data());
    size_t at = 8;
    for (u32 i = 0; i < p[7] && at + 2 <= record.size(); ++i) at += 2 + ztGetLE16(p + at);
    if (at >= record.size()) return {0, 0};
    const u32 iv = p[at];
    if (at + 1 + iv >= record.size()) return {iv, 0};
    return {iv, p[at + 1 + iv]};
}

// The extra block of the first local header of `zip` (after the "PK00" mark a writer may put in
// front).
std::string firstLocalExtra(const std::string& zip) {
    const size_t at = zip.compare(0, 4, "PK00") == 0 ? 4 : 0;
    const u8* p = reinterpret_cast<const u8*>(zip.data()) + at;
    return zip.substr(at + 30 + ztGetLE16(p + 26), ztGetLE16(p + 28));
}

class ZipAesRecipientsTest : public cvtest::ZipWriterTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("openssl");
        ZipWriterTest::SetUp();
        real = Session::create(nullptr, nullptr);
        context = ArchiveContext::create(real.get());
        context->addProgressListener(listener.get());
        passwords = ZtPtr<ScriptedPasswordListener>(ztNew<ScriptedPasswordListener>());
        passwords->script = {{kPassword, 0}};
        context->setPasswordListener(passwords.get());
    }
    static ZtPtr<X509CertApple>& alice() {
        static ZtPtr<X509CertApple> c = cvtest::testPkiIdentity("alice");
        return c;
    }
    static ZtPtr<X509CertApple>& bob() {
        static ZtPtr<X509CertApple> c = cvtest::testPkiIdentity("bob");
        return c;
    }
    static ZtPtr<cvtest::VectorCertStore> storeOf(std::vector<ZtCertificate*> certificates) {
        ZtPtr<cvtest::VectorCertStore> s = cvtest::VectorCertStore::create();
        for (ZtCertificate* c : certificates) s->push(c);
        return s;
    }
    // Writes `files` into `path` with AES `method` and `bits` to `recipients` (and the
    // passphrase), with recipient `flags`.
    void write(const std::string& path, ZT_ENCRYPT_METHOD method, u32 bits,
               ZtCertificateStore* recipients, u32 flags,
               const std::vector<std::pair<std::wstring, std::string>>& files) {
        ZtPtr<ZtStream> stream =
            FileStream::create(cvtest::wideOf(path).c_str(), ZT_ACCESS_READ_WRITE, 0,
                               ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        writer = ZipCreateArchive::create();
        writer->initialize(real.get(), context.get(), stream.get(), archiveOptions.get(), 0);
        archivePath = path;
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        options->setPathStorage(1);
        options->setCompressMethod(ZT_COMPRESS_DEFLATE, 6, 0);
        options->setEncryptMethod(method, bits, flags);
        options->setRecipientList(recipients);
        // The writer asks for the passphrase once per entry.
        passwords->script = std::vector<Step>(files.size(), {kPassword});
        passwords->next = 0;
        for (const auto& [name, data] : files) addData(name, data, options.get());
        writer->save(context.get());
        writer.reset();
    }
    ZtPtr<ZipExtractArchive> openReader(const std::string& path, ZtArchiveContext* c) {
        ZtPtr<ZtStream> stream = FileStream::create(cvtest::wideOf(path).c_str(), ZT_ACCESS_READ, 1,
                                                    ZT_OPEN_EXISTING, nullptr, nullptr, 0);
        ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
        reader->initialize(real.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        reader->loadDirectory(c);
        return reader;
    }
    // A reading context whose own certificates are `mine`, with a listener answering `script`.
    ZtPtr<ArchiveContext> readingContext(ZtCertificateStore* mine, std::vector<Step> script,
                                         ZtPtr<ScriptedPasswordListener>& asked) {
        ZtPtr<ArchiveContext> c = ArchiveContext::create(real.get());
        c->setObject(L"zt_MyStore", mine);
        asked = ZtPtr<ScriptedPasswordListener>(ztNew<ScriptedPasswordListener>());
        asked->script = std::move(script);
        c->setPasswordListener(asked.get());
        return c;
    }
    // The checked content of `name`, or throws the extraction's code.
    std::string contentOf(ZipExtractArchive* reader, const wchar_t* name, ZtArchiveContext* c) {
        ZtArchiveItem* item = reader->findItem(name, ZT_QUERY_FILES);
        if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
        // Room for the largest entry here (kText, about 18 KB): a megabyte per extraction would
        // spend the sanitizer's time on allocating and recycling memory no entry uses.
        ZtPtr<ZtStream> out = MemoryStream::create(nullptr, 1u << 16);
        const u64 written = reader->extractToStream(c, item, out.get(), 0x0E);
        std::string bytes(written, '\0');
        out->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        if (written) out->read(bytes.data(), static_cast<u32>(written));
        return bytes;
    }
    static std::string tool() { return cvtest::sourceDir() + "/tests/zip/aes_recipient_tool.py"; }

    ZtPtr<Session> real;
    ZtPtr<ScriptedPasswordListener> passwords;
};

// AE-1 and AE-2 in every strength, to one, two and many recipients (many: more than the extra
// block holds with 2048- and 4096-bit keys, so the record is cut to what fits): both headers carry
// the same record, whose count byte counts the written entries; everyone left out is reported
// (phase 33, result 5); 7zz opens the entries with the passphrase; each recipient's own
// certificate opens them without a question, and a stranger's certificate leads to the
// passphrase.
TEST_F(ZipAesRecipientsTest, EveryStrengthToOneTwoAndManyRecipients) {
    REQUIRE_PEER("7zz");
    const struct {
        const char* name;
        u32 count;
    } sizes[] = {{"one", 1}, {"two", 2}, {"many", 300}};
    for (ZT_ENCRYPT_METHOD method : {ZT_ENCRYPT_AE1, ZT_ENCRYPT_AE2}) {
        for (u32 bits : {128u, 192u, 256u}) {
            for (const auto& size : sizes) {
                SCOPED_TRACE(std::to_string(method) + " " + std::to_string(bits) + " " + size.name);
                std::vector<ZtCertificate*> to;
                for (u32 i = 0; i < size.count; ++i)
                    to.push_back(i % 2 ? static_cast<ZtCertificate*>(bob().get())
                                       : static_cast<ZtCertificate*>(alice().get()));
                listener->lines.clear();
                const std::string path = tmp.file("r.zip");
                write(path, method, bits, storeOf(to).get(), 1,
                      {{L"text.txt", kText}, {L"noise.bin", kNoise}});

                const std::string zip = cvtest::readFile(path);
                const std::string record = fieldOf(cvtest::zipEntry(zip, "text.txt").extra, 0x0021);
                ASSERT_GE(record.size(), 9u);
                EXPECT_EQ(fieldOf(firstLocalExtra(zip), 0x0021), record);
                EXPECT_EQ(ztGetLE16(reinterpret_cast<const u8*>(record.data())), 2u);
                EXPECT_EQ(u8(record[2]), bits / 64 - 1);
                const u32 written = u8(record[7]);
                // Options flag 0x0001 alone: an AES wrapping key of the entry's strength.
                EXPECT_EQ(trailerOf(record), std::make_pair(16u, bits / 4 + 16));
                if (size.count <= 2) {
                    EXPECT_EQ(written, size.count);
                } else {
                    // 2 + 290 bytes per 2048-bit entry, 2 + 546 per 4096-bit one, alternating.
                    EXPECT_GT(written, 100u);
                    EXPECT_LT(written, 200u);
                }
                // Each entry of each item is reported once per certificate left out.
                EXPECT_EQ(listener->ends(ZT_PROGRESS_RECIPIENT).size(), 2 * (size.count - written));

                RunResult seven = run({"7zz", "t", std::string("-p") + kPassword, path});
                EXPECT_EQ(seven.status, 0) << seven.out << seven.err;

                for (ZtCertificate* own : {static_cast<ZtCertificate*>(alice().get()),
                                           static_cast<ZtCertificate*>(bob().get())}) {
                    if (own == bob().get() && size.count == 1) continue;
                    ZtPtr<ScriptedPasswordListener> asked;
                    ZtPtr<ArchiveContext> c = readingContext(storeOf({own}).get(), {}, asked);
                    ZtPtr<ZipExtractArchive> reader = openReader(path, c.get());
                    EXPECT_EQ(contentOf(reader.get(), L"text.txt", c.get()), kText);
                    EXPECT_EQ(contentOf(reader.get(), L"noise.bin", c.get()), kNoise);
                    EXPECT_TRUE(asked->requests.empty());
                }
                if (size.count == 1) {
                    ZtPtr<ScriptedPasswordListener> asked;
                    ZtPtr<ArchiveContext> c =
                        readingContext(storeOf({bob().get()}).get(), {{kPassword, 0}}, asked);
                    ZtPtr<ZipExtractArchive> reader = openReader(path, c.get());
                    EXPECT_EQ(contentOf(reader.get(), L"text.txt", c.get()), kText);
                    EXPECT_EQ(asked->requests.size(), 1u);
                }
            }
        }
    }
}

// Recipient flag 0x4000: a 3DES wrapping key whatever the strength (IV 8 bytes; the key material
// of 32, 48 and 64 bytes enciphers to 40, 56 and 72). Item options given flags 0 hold their
// default 0x4101, which has it.
TEST_F(ZipAesRecipientsTest, TripleDesWrappingKey) {
    REQUIRE_PEER("7zz");
    for (u32 flags : {0x4000u, 0u}) {
        for (u32 bits : {128u, 192u, 256u}) {
            SCOPED_TRACE(std::to_string(flags) + " " + std::to_string(bits));
            const std::string path = tmp.file("3des.zip");
            write(path, ZT_ENCRYPT_AE2, bits, storeOf({alice().get()}).get(), flags,
                  {{L"text.txt", kText}});
            const std::string record =
                fieldOf(cvtest::zipEntry(cvtest::readFile(path), "text.txt").extra, 0x0021);
            EXPECT_EQ(trailerOf(record), std::make_pair(8u, bits / 4 + 8));
            EXPECT_EQ(record.size(), 8 + 2 + 20 + 12 + 256 + 1 + 8 + 1 + bits / 4 + 8);
            EXPECT_EQ(run({"7zz", "t", std::string("-p") + kPassword, path}).status, 0);
            ZtPtr<ScriptedPasswordListener> asked;
            ZtPtr<ArchiveContext> c = readingContext(storeOf({alice().get()}).get(), {}, asked);
            ZtPtr<ZipExtractArchive> reader = openReader(path, c.get());
            EXPECT_EQ(contentOf(reader.get(), L"text.txt", c.get()), kText);
        }
    }
}

// A recipient that cannot take the key is left out and reported once per entry (phase 33, result
// 5, its subject); with none left the entry keeps only its passphrase and carries no record.
TEST_F(ZipAesRecipientsTest, RefusingRecipientsAreReportedAndLeftOut) {
    REQUIRE_PEER("7zz");
    ZtPtr<Refusing> refusing(ztNew<Refusing>());
    const struct {
        const char* name;
        std::vector<ZtCertificate*> to;
        u32 written;
    } rows[] = {{"with alice", {refusing.get(), alice().get()}, 1}, {"alone", {refusing.get()}, 0}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        listener->lines.clear();
        const std::string path = tmp.file("refused.zip");
        write(path, ZT_ENCRYPT_AE2, 128, storeOf(row.to).get(), 0, {{L"text.txt", kText}});
        EXPECT_EQ(listener->ends(ZT_PROGRESS_RECIPIENT),
                  std::vector<std::string>{"E33 Refusing 5"});
        const std::string record =
            fieldOf(cvtest::zipEntry(cvtest::readFile(path), "text.txt").extra, 0x0021);
        if (row.written) {
            ASSERT_GE(record.size(), 8u);
            EXPECT_EQ(u8(record[7]), row.written);
        } else {
            EXPECT_EQ(record, "");
        }
        EXPECT_EQ(run({"7zz", "t", std::string("-p") + kPassword, path}).status, 0);
    }
}

// Without a fitting certificate the passphrase is asked; declined, the entry is skipped with the
// decline's code and no file is left behind. A malformed record only leaves the passphrase.
TEST_F(ZipAesRecipientsTest, NoFittingCertificateAsksThePassphrase) {
    const std::string path = tmp.file("one.zip");
    write(path, ZT_ENCRYPT_AE2, 256, storeOf({alice().get()}).get(), 0, {{L"text.txt", kText}});

    ZtPtr<ScriptedPasswordListener> asked;
    ZtPtr<ArchiveContext> c = readingContext(storeOf({bob().get()}).get(), {{"", 1}}, asked);
    ZtPtr<cvtest::RecordingProgressListener> progress(ztNew<cvtest::RecordingProgressListener>());
    c->addProgressListener(progress.get());
    const std::string target = tmp.file("out");
    run({"mkdir", "-p", target});
    ZtPtr<ZipExtractArchive> reader = openReader(path, c.get());
    ZtPtr<ExtractArchiveFile> file = ExtractArchiveFile::create(reader.get());
    EXPECT_EQ(cvtest::errorCode([&] {
                  file->extractFileSet(c.get(), nullptr, cvtest::wideOf(target).c_str(), nullptr,
                                       nullptr, nullptr, ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE,
                                       ZT_QUERY_ALL, ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
              }),
              0u);
    EXPECT_EQ(asked->requests.size(), 1u);
    const std::vector<std::string> items = progress->ends(ZT_PROGRESS_EXTRACT_ITEM);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].substr(items[0].rfind(' ') + 1), std::to_string(ZT_E_PASSWORD_DECLINED));
    EXPECT_EQ(run({"ls", "-A", target}).out, "");

    // The record damaged in both headers (its first entry's size beyond the field): the
    // passphrase still opens the entry.
    std::string zip = cvtest::readFile(path);
    const std::string head = fieldOf(firstLocalExtra(zip), 0x0021).substr(0, 10);
    ASSERT_EQ(head.size(), 10u);
    int damaged = 0;
    for (size_t at = zip.find(head); at != std::string::npos; at = zip.find(head, at + 1)) {
        zip[at + 9] = char(0x7F);
        ++damaged;
    }
    EXPECT_EQ(damaged, 2);
    cvtest::writeFile(path, zip);
    ZtPtr<ArchiveContext> again =
        readingContext(storeOf({alice().get()}).get(), {{kPassword, 0}}, asked);
    ZtPtr<ZipExtractArchive> opened = openReader(path, again.get());
    EXPECT_EQ(contentOf(opened.get(), L"text.txt", again.get()), kText);
    EXPECT_EQ(asked->requests.size(), 1u);
}

// Without a store in the context the reader takes the session's store of the user's keys (and
// keeps it as "zt_MyStore"): an identity in the key store opens the entry once its key is
// unlocked through the key-password listener; a cancel there passes the certificate over and the
// passphrase is asked instead.
TEST_F(ZipAesRecipientsTest, TheUsersKeyStoreOpensTheEntry) {
    const std::string path = tmp.file("keystore.zip");
    write(path, ZT_ENCRYPT_AE1, 192, storeOf({alice().get()}).get(), 0, {{L"text.txt", kText}});
    cvtest::TempDir home;
    cvtest::ScopedEnv xdg("XDG_DATA_HOME", home.path());
    cvtest::testPkiIdentity("alice")->addToKeychain();
    for (bool unlock : {true, false}) {
        SCOPED_TRACE(unlock ? "unlocked" : "cancelled");
        ZtPtr<Session> fresh = Session::create(nullptr, nullptr);
        ZtPtr<ScriptedPasswordListener> keys(ztNew<ScriptedPasswordListener>());
        keys->script = {unlock ? Step{cvtest::kTestPkiPassphrase, 0} : Step{"", 4}};
        fresh->setKeyPasswordListener(keys.get());
        ZtPtr<ArchiveContext> c = ArchiveContext::create(fresh.get());
        ZtPtr<ScriptedPasswordListener> asked(ztNew<ScriptedPasswordListener>());
        asked->script = {{kPassword, 0}};
        c->setPasswordListener(asked.get());
        ZtPtr<ZtStream> stream = FileStream::create(cvtest::wideOf(path).c_str(), ZT_ACCESS_READ, 1,
                                                    ZT_OPEN_EXISTING, nullptr, nullptr, 0);
        ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
        reader->initialize(fresh.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        reader->loadDirectory(c.get());
        EXPECT_EQ(contentOf(reader.get(), L"text.txt", c.get()), kText);
        EXPECT_EQ(keys->requests.size(), 1u);
        EXPECT_EQ(asked->requests.size(), unlock ? 0u : 1u);
        EXPECT_TRUE(c->getObject(L"zt_MyStore"));
    }
}

// Every way the writer reaches its output (headers rewritten in place, through a temporary buffer
// into a pipe, data descriptors, the multi-threaded writer) carries one record in both headers,
// and the entry opens with the recipient's certificate.
TEST_F(ZipAesRecipientsTest, EveryOutputCarriesTheRecordInBothHeaders) {
    using cvtest::ZipOutput;
    const struct {
        ZipOutput output;
        bool threads;
    } rows[] = {{ZipOutput::File, false},
                {ZipOutput::Pipe, false},
                {ZipOutput::Descriptors, false},
                {ZipOutput::PipeDescriptors, false},
                {ZipOutput::File, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(cvtest::outputName(row.output)) + (row.threads ? " MT" : ""));
        multiThreaded = row.threads;
        archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        archiveOptions->setTempPath(cvtest::wideOf(tmp.path()).c_str());
        open(row.output);
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        options->setPathStorage(1);
        options->setEncryptMethod(ZT_ENCRYPT_AE2, 256, 0);
        options->setRecipientList(storeOf({alice().get()}).get());
        passwords->script = {{kPassword}, {kPassword}};
        passwords->next = 0;
        addData(L"text.txt", kText, options.get());
        addData(L"noise.bin", kNoise, options.get());
        save();
        writer.reset();
        const std::string zip = cvtest::readFile(archivePath);
        const std::string record = fieldOf(cvtest::zipEntry(zip, "text.txt").extra, 0x0021);
        ASSERT_GE(record.size(), 9u);
        EXPECT_EQ(fieldOf(firstLocalExtra(zip), 0x0021), record);
        ZtPtr<ScriptedPasswordListener> asked;
        ZtPtr<ArchiveContext> c = readingContext(storeOf({alice().get()}).get(), {}, asked);
        ZtPtr<ZipExtractArchive> reader = openReader(archivePath, c.get());
        EXPECT_EQ(contentOf(reader.get(), L"text.txt", c.get()), kText);
        EXPECT_EQ(contentOf(reader.get(), L"noise.bin", c.get()), kNoise);
        EXPECT_TRUE(asked->requests.empty());
        // The entry names its recipient by the hash of the public-key information.
        ZtZipArchiveItem* item = ztZipArchiveItemOf(reader->findItem(L"text.txt", ZT_QUERY_FILES));
        ASSERT_TRUE(item);
        u16 hashAlg = 0, hashSize = 0;
        ZtBuffer hashes;
        EXPECT_EQ(item->getRecipientHashData(&hashAlg, &hashSize, hashes), 1u);
        EXPECT_EQ(hashAlg, 0x8004u);
        ZtBuffer aliceHash;
        ASSERT_TRUE(alice()->getBlob(aliceHash, ZT_CERT_KEY_SHA1));
        EXPECT_EQ(cvtest::toHex(hashes.getData(), hashes.getLength()),
                  cvtest::toHex(aliceHash.getData(), aliceHash.getLength()));
    }
    multiThreaded = false;
}

// ---- The independent decoder --------------------------------------------------------------------

// What we write, the decoder opens with the recipient's PEM key (also from a record cut to what
// the extra block holds); a key that is no recipient's is told apart (exit 2).
TEST_F(ZipAesRecipientsTest, DecoderOpensWhatWeWrite) {
    REQUIRE_PEER("python3");
    const struct {
        ZT_ENCRYPT_METHOD method;
        u32 bits;
        u32 flags;
        u32 recipients;  // alternating alice and bob; 300 are cut to what the block holds
    } rows[] = {{ZT_ENCRYPT_AE1, 128, 1, 2},
                {ZT_ENCRYPT_AE2, 256, 0x4001, 2},
                {ZT_ENCRYPT_AE2, 192, 1, 300}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.method) + " " + std::to_string(row.flags) + " " +
                     std::to_string(row.recipients));
        std::vector<ZtCertificate*> to;
        for (u32 i = 0; i < row.recipients; ++i)
            to.push_back(i % 2 ? static_cast<ZtCertificate*>(bob().get())
                               : static_cast<ZtCertificate*>(alice().get()));
        const std::string path = tmp.file("ours.zip");
        write(path, row.method, row.bits, storeOf(to).get(), row.flags, {{L"text.txt", kText}});
        for (const char* who : {"alice", "bob"}) {
            const std::string out = tmp.file(std::string("py-") + who);
            RunResult py = run({"python3", tool(), "open", path, "text.txt",
                                cvtest::testPki(std::string(who) + ".key"), out});
            ASSERT_EQ(py.status, 0) << py.out << py.err;
            EXPECT_EQ(cvtest::readFile(out), kText);
        }
        EXPECT_EQ(run({"python3", tool(), "open", path, "text.txt", cvtest::testPki("plain.key"),
                       tmp.file("py-none")})
                      .status,
                  2);
    }
}

// Records the decoder makes (versions 1 and 2, every strength, AE-1 and AE-2, 3DES wrapping keys,
// no passphrase at all) open with our reader through "zt_MyStore"; a stranger's store gets the
// passphrase question, declined.
TEST_F(ZipAesRecipientsTest, WeOpenWhatTheDecoderMakes) {
    REQUIRE_PEER("python3");
    const std::string data = tmp.file("data.txt");
    cvtest::writeFile(data, kText);
    const struct {
        const char* version;
        const char* mode;
        const char* ae;
        bool tripleDES;
    } rows[] = {
        {"2", "1", "1", false}, {"2", "2", "2", false}, {"2", "3", "2", false},
        {"2", "1", "2", true},  {"2", "3", "1", true},  {"1", "1", "1", false},
        {"1", "2", "2", false}, {"1", "3", "2", false},
    };
    ZtPtr<X509CertApple> stranger = cvtest::testPkiIdentity("twinold");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string("v") + row.version + " mode " + row.mode + " AE-" + row.ae +
                     (row.tripleDES ? " 3DES" : ""));
        const std::string path = tmp.file("theirs.zip");
        std::vector<std::string> argv = {"python3",  tool(),   "make",      path,
                                         "data.txt", data,     "--version", row.version,
                                         "--mode",   row.mode, "--ae",      row.ae};
        if (row.tripleDES) argv.push_back("--3des");
        argv.push_back(cvtest::testPki("alice.pem"));
        argv.push_back(cvtest::testPki("bob.pem"));
        RunResult made = run(argv);
        ASSERT_EQ(made.status, 0) << made.out << made.err;
        for (ZtCertificate* own : {static_cast<ZtCertificate*>(alice().get()),
                                   static_cast<ZtCertificate*>(bob().get())}) {
            ZtPtr<ScriptedPasswordListener> asked;
            ZtPtr<ArchiveContext> c = readingContext(storeOf({own}).get(), {}, asked);
            ZtPtr<ZipExtractArchive> reader = openReader(path, c.get());
            EXPECT_EQ(contentOf(reader.get(), L"data.txt", c.get()), kText);
            EXPECT_TRUE(asked->requests.empty());
        }
        ZtPtr<ScriptedPasswordListener> asked;
        ZtPtr<ArchiveContext> c = readingContext(storeOf({stranger.get()}).get(), {{"", 1}}, asked);
        ZtPtr<ZipExtractArchive> reader = openReader(path, c.get());
        EXPECT_EQ(cvtest::errorCode([&] { contentOf(reader.get(), L"data.txt", c.get()); }),
                  u32(ZT_E_PASSWORD_DECLINED));
        EXPECT_EQ(asked->requests.size(), 1u);
    }
}

// A recipient's blob, as the decoder hands it out, deciphers with openssl into a key of the
// wrapping algorithm's length.
TEST_F(ZipAesRecipientsTest, OpensslDeciphersTheBlobTheDecoderHandsOut) {
    REQUIRE_PEER("python3");
    const struct {
        u32 bits;
        u32 flags;
        size_t keyLength;
    } rows[] = {{128, 1, 16}, {256, 1, 32}, {192, 0x4001, 24}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.bits) + " " + std::to_string(row.flags));
        const std::string path = tmp.file("blob.zip");
        write(path, ZT_ENCRYPT_AE2, row.bits, storeOf({alice().get(), bob().get()}).get(),
              row.flags, {{L"text.txt", kText}});
        for (const char* index : {"0", "1"}) {
            const std::string blob = tmp.file("blob");
            RunResult b = run({"python3", tool(), "blob", path, "text.txt", index, blob});
            ASSERT_EQ(b.status, 0) << b.out << b.err;
            const std::string key = std::string(index) == "0" ? "alice.key" : "bob.key";
            RunResult d = run({"openssl", "pkeyutl", "-decrypt", "-inkey", cvtest::testPki(key),
                               "-in", blob, "-out", tmp.file("key")});
            ASSERT_EQ(d.status, 0) << d.err;
            EXPECT_EQ(cvtest::readFile(tmp.file("key")).size(), row.keyLength);
        }
    }
}

}  // namespace

#endif

}  // namespace zip_aes_recipients_test
}  // namespace
