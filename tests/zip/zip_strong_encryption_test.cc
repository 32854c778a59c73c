// Strong encryption through the ZIP writer and reader: entries and central directories written
// with a passphrase are read back by our reader, by 7zz (AES) and by the independent decoder
// tests/zip/strong_decoder.py (3DES and the MAC form); the password listener is asked once per
// algorithm when writing and once per passphrase when reading, its declines and wrong passphrases
// end in the documented codes, and damaged data or a damaged directory is refused. Entries for
// recipient certificates open with the user's identities from the key store, unlocked through the
// key-password listener.

#include <sys/stat.h>

#include <map>

#include "api/zt_certificate_factories.h"
#include "api/zt_password_listener.h"
#include "certificates/certificate_factories.h"
#include "certificates/key_store_identity.h"
#include "certificates/x509_cert_apple.h"
#include "core/zt_persist.h"
#include "engine/password_cache.h"
#include "engine/session.h"
#include "platform/key_store.h"
#include "support/fake_certificate.h"
#include "support/stub_cert_store.h"
#include "support/test_pki.h"
#include "zip/zip_extract_archive.h"
#include "zip_writer_fixture.h"

namespace {
namespace zip_strong_encryption_test {
namespace {

using cvtest::run;
using cvtest::RunResult;
using cvtest::ScriptedPasswordListener;
using Step = ScriptedPasswordListener::Step;

constexpr u32 kAes128 = 0x660E;
constexpr u32 kAes192 = 0x660F;
constexpr u32 kAes256 = 0x6610;
constexpr u32 k3des = 0x6603;
constexpr u32 kMac = 0x10000;

// Item options whose encryption flags carry the MAC extension, which the stored options cannot
// express in their 16-bit flags.
class MacItemOptions : public ItemOptions {
public:
    ZT_ENCRYPT_METHOD getEncryptMethod(u32* bits, u32* flags) const override {
        ZT_ENCRYPT_METHOD method = ItemOptions::getEncryptMethod(bits, flags);
        if (flags && method >= 4) *flags |= kMac;
        return method;
    }
};
class MacArchiveOptions : public ArchiveOptions {
public:
    ZT_ENCRYPT_METHOD getEncryptMethod(u32* bits, u32* flags) const override {
        ZT_ENCRYPT_METHOD method = ArchiveOptions::getEncryptMethod(bits, flags);
        if (flags && method >= 4) *flags |= kMac;
        return method;
    }
};

class ZipStrongTest : public cvtest::ZipWriterTest {
protected:
    void SetUp() override {
        ZipWriterTest::SetUp();
        real = Session::create(nullptr, nullptr);
        context = ArchiveContext::create(real.get());
        context->addProgressListener(listener.get());
        passwords = ZtPtr<ScriptedPasswordListener>(ztNew<ScriptedPasswordListener>());
        context->setPasswordListener(passwords.get());
    }

    // A writer on out.zip over the engine's session.
    void openStrong(ZtArchiveOptions* options = nullptr) {
        archivePath = tmp.file("out.zip");
        ZtPtr<ZtStream> stream =
            FileStream::create(cvtest::wideOf(archivePath).c_str(), ZT_ACCESS_READ_WRITE, 0,
                               ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        writer = ZipCreateArchive::create();
        writer->initialize(real.get(), context.get(), stream.get(),
                           options ? options : archiveOptions.get(), 0);
    }
    static ZtPtr<ItemOptions> strongOptions(u32 method, u32 bits, bool mac = false,
                                            ZT_COMPRESS_METHOD compress = ZT_COMPRESS_DEFLATE) {
        ZtPtr<ItemOptions> options = mac ? ZtPtr<ItemOptions>(ztNew<MacItemOptions>())
                                         : ZtPtr<ItemOptions>(ztNew<ItemOptions>());
        options->reset(ZT_ARCHIVE_ZIP);
        options->setPathStorage(1);
        options->setCompressMethod(compress, compress == ZT_COMPRESS_STORE ? 0 : 6, 0);
        options->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(method), bits, 1);
        return options;
    }
    // A fresh context over the engine's session with its own listener script (the reader's side:
    // nothing cached from the writing).
    ZtPtr<ArchiveContext> readContext(ScriptedPasswordListener* script) {
        ZtPtr<ArchiveContext> c = ArchiveContext::create(real.get());
        c->addProgressListener(listener.get());
        if (script) c->setPasswordListener(script);
        return c;
    }
    // A reader on `path` over the engine's session (or `over`).
    ZtPtr<ZipExtractArchive> openReader(ArchiveContext* c, const std::string& path,
                                        Session* over = nullptr) {
        ZtPtr<ZtStream> stream = FileStream::create(cvtest::wideOf(path).c_str(), ZT_ACCESS_READ, 1,
                                                    ZT_OPEN_EXISTING, nullptr, nullptr, 0);
        ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
        reader->initialize(over ? over : real.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        reader->loadDirectory(c);
        return reader;
    }
    // The content of `name` extracted and verified through the reader.
    std::string extract(ZipExtractArchive* reader, ArchiveContext* c, const wchar_t* name) {
        ZtArchiveItem* item = reader->findItem(name, ZT_QUERY_FILES);
        EXPECT_NE(item, nullptr);
        if (!item) return "(missing)";
        const std::string path = tmp.file("extracted");
        {
            ZtPtr<ZtStream> out =
                FileStream::create(cvtest::wideOf(path).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                   ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
            reader->extractToStream(c, item, out.get(), 0x0E);
        }
        return cvtest::readFile(path);
    }
    static ScriptedPasswordListener* script(std::vector<Step> steps) {
        auto* s = ztNew<ScriptedPasswordListener>();
        s->script = std::move(steps);
        return s;
    }

    ZtPtr<Session> real;
    ZtPtr<ScriptedPasswordListener> passwords;
};

std::string readFileBytes(const std::string& path) { return cvtest::readFile(path); }

// The offset of the first local header's data in `zip`.
size_t firstDataOffset(const std::string& zip) {
    const u8* p = reinterpret_cast<const u8*>(zip.data());
    return 30 + ztGetLE16(p + 26) + ztGetLE16(p + 28);
}

using RefusingRecipient = cvtest::RefusingCertificate;

const std::string kText = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "line " + std::to_string(i * 7 % 113) + "\n";
    return s;
}();

TEST_F(ZipStrongTest, AesEntriesOpenIn7zzAndOurReader) {
    REQUIRE_PEER("7zz");
    const struct {
        u32 method;
        u32 bits;
    } rows[] = {{kAes128, 128}, {kAes192, 192}, {kAes256, 256}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bits);
        passwords->script = {{"s3cret pass"}};
        passwords->next = 0;
        passwords->calls.clear();
        context = ArchiveContext::create(real.get());
        context->setPasswordListener(passwords.get());
        openStrong();
        ZtPtr<ItemOptions> deflated = strongOptions(row.method, row.bits);
        ZtPtr<ItemOptions> stored = strongOptions(row.method, row.bits, false, ZT_COMPRESS_STORE);
        const std::string binary = cvtest::randomString(40000, row.bits);
        addData(L"text.txt", kText, deflated.get());
        addData(L"random.bin", binary, stored.get());
        addData(L"empty.txt", "", deflated.get());
        addData(L"one.txt", "x", stored.get());
        save();
        // One request for the whole job.
        ASSERT_EQ(passwords->calls.size(), 1u);
        EXPECT_EQ(passwords->calls[0].request, u32(ZT_PASSWORD_ENCRYPT));
        EXPECT_EQ(passwords->calls[0].method, (row.method << 16) | 1);

        RunResult t = run({"7zz", "t", "-ps3cret pass", archivePath});
        EXPECT_EQ(t.status, 0) << t.out << t.err;
        const std::string out = tmp.file("x" + std::to_string(row.bits));
        RunResult x = run({"7zz", "x", "-ps3cret pass", "-o" + out, archivePath});
        ASSERT_EQ(x.status, 0) << x.out << x.err;
        EXPECT_EQ(cvtest::readFile(out + "/text.txt"), kText);
        EXPECT_EQ(cvtest::readFile(out + "/random.bin"), binary);
        EXPECT_EQ(cvtest::readFile(out + "/empty.txt"), "");
        EXPECT_EQ(cvtest::readFile(out + "/one.txt"), "x");
        // A wrong passphrase is refused by the peer.
        EXPECT_NE(run({"7zz", "t", "-pwrong", archivePath}).status, 0);

        ZtPtr<ScriptedPasswordListener> reading(script({{"s3cret pass"}}));
        ZtPtr<ArchiveContext> c = readContext(reading.get());
        ZtPtr<ZipExtractArchive> reader = openReader(c.get(), archivePath);
        EXPECT_EQ(extract(reader.get(), c.get(), L"text.txt"), kText);
        EXPECT_EQ(extract(reader.get(), c.get(), L"random.bin"), binary);
        EXPECT_EQ(extract(reader.get(), c.get(), L"empty.txt"), "");
        EXPECT_EQ(extract(reader.get(), c.get(), L"one.txt"), "x");
        // The passphrase was asked once and is cached once.
        EXPECT_EQ(reading->calls.size(), 1u);
        ZtPtr<ZtObject> cache = c->getObject(L"zt_PwdCache");
        auto* passwordsCached = ztGetInterface<PasswordCache>(cache.get(), ZT_CID_PASSWORD_CACHE);
        ASSERT_NE(passwordsCached, nullptr);
        EXPECT_EQ(passwordsCached->getCount(), 1u);
    }
}

TEST_F(ZipStrongTest, TripleDesAndTheMacFormOpenInTheIndependentDecoder) {
    const struct {
        u32 method;
        u32 bits;
        bool mac;
        bool descriptors;
    } rows[] = {{k3des, 168, false, false},
                {kAes256, 256, true, false},
                {kAes128, 128, true, true},
                {k3des, 168, false, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.method) + (row.mac ? " mac" : "") +
                     (row.descriptors ? " descriptors" : ""));
        passwords->script = {{"pass phrase"}};
        passwords->next = 0;
        context = ArchiveContext::create(real.get());
        context->setPasswordListener(passwords.get());
        archiveOptions->setFlags(row.descriptors
                                     ? archiveOptions->getFlags() | ZT_AOPT_ZIP_STREAM
                                     : archiveOptions->getFlags() & ~ZT_AOPT_ZIP_STREAM);
        openStrong();
        ZtPtr<ItemOptions> options = strongOptions(row.method, row.bits, row.mac);
        ZtPtr<ItemOptions> stored = strongOptions(row.method, row.bits, row.mac, ZT_COMPRESS_STORE);
        const std::string binary = cvtest::randomString(20000, 9);
        addData(L"dir/text.txt", kText, options.get());
        addData(L"random.bin", binary, stored.get());
        addData(L"empty", "", stored.get());
        // Deflate makes it larger: it is written again, stored, under a fresh IV and key.
        addData(L"incompressible", binary, options.get());
        save();

        const std::string out = tmp.file("py" + std::to_string(row.method) + (row.mac ? "m" : "") +
                                         (row.descriptors ? "d" : ""));
        RunResult py = run({"python3", cvtest::sourceDir() + "/tests/zip/strong_decoder.py",
                            archivePath, "pass phrase", out});
        ASSERT_EQ(py.status, 0) << py.err;
        EXPECT_EQ(cvtest::readFile(out + "/dir/text.txt"), kText);
        EXPECT_EQ(cvtest::readFile(out + "/random.bin"), binary);
        EXPECT_EQ(cvtest::readFile(out + "/empty"), "");
        if (row.mac) {
            RunResult info = run({"python3", cvtest::sourceDir() + "/tests/zip/strong_decoder.py",
                                  "--info", archivePath, "pass phrase"});
            EXPECT_NE(info.out.find("format=4"), std::string::npos) << info.out;
        }
        if (&row == &rows[0]) {
            EXPECT_NE(run({"python3", cvtest::sourceDir() + "/tests/zip/strong_decoder.py",
                           archivePath, "wrong", out + "w"})
                          .status,
                      0);
        }

        ZtPtr<ScriptedPasswordListener> reading(script({{"pass phrase"}}));
        ZtPtr<ArchiveContext> c = readContext(reading.get());
        ZtPtr<ZipExtractArchive> reader = openReader(c.get(), archivePath);
        EXPECT_EQ(extract(reader.get(), c.get(), L"dir/text.txt"), kText);
        EXPECT_EQ(extract(reader.get(), c.get(), L"random.bin"), binary);
        EXPECT_EQ(extract(reader.get(), c.get(), L"empty"), "");
        EXPECT_EQ(extract(reader.get(), c.get(), L"incompressible"), binary);
        EXPECT_EQ(cvtest::readFile(out + "/incompressible"), binary);
        if (row.mac) {
            // Each item's trailer was checked and found good.
            EXPECT_EQ(listener->ends(ZT_PROGRESS_AUTHENTICATION).size(), 4u);
            for (const std::string& line : listener->ends(ZT_PROGRESS_AUTHENTICATION))
                EXPECT_EQ(line.substr(line.size() - 2), " 0") << line;
        }
        listener->lines.clear();
    }
}

TEST_F(ZipStrongTest, DamagedDataIsRefused) {
    for (bool mac : {false, true}) {
        SCOPED_TRACE(mac);
        passwords->script = {{"pw"}};
        passwords->next = 0;
        context = ArchiveContext::create(real.get());
        context->setPasswordListener(passwords.get());
        openStrong();
        ZtPtr<ItemOptions> stored = strongOptions(kAes256, 256, mac, ZT_COMPRESS_STORE);
        addData(L"a.bin", cvtest::randomString(5000, 3), stored.get());
        save();
        std::string zip = readFileBytes(archivePath);
        // A byte in the middle of the enciphered data.
        zip[firstDataOffset(zip) + 2500] ^= 0x20;
        const std::string damaged = tmp.file(mac ? "damaged-mac.zip" : "damaged.zip");
        cvtest::writeFile(damaged, zip);
        ZtPtr<ScriptedPasswordListener> reading(script({{"pw"}}));
        ZtPtr<ArchiveContext> c = readContext(reading.get());
        ZtPtr<ZipExtractArchive> reader = openReader(c.get(), damaged);
        EXPECT_EQ(cvtest::errorCode([&] { extract(reader.get(), c.get(), L"a.bin"); }),
                  u32(ZT_E_DATA_CHECK));
    }
}

TEST_F(ZipStrongTest, CiphertextThatIsNotWholeBlocksIsRefused) {
    passwords->script = {{"pw"}};
    openStrong();
    ZtPtr<ItemOptions> stored = strongOptions(kAes128, 128, false, ZT_COMPRESS_STORE);
    addData(L"a", "", stored.get());
    save();
    // The stored size loses its one padding block (local and central header alike), so the data
    // is the decryption header alone, or that and a piece of a block.
    std::string zip = readFileBytes(archivePath);
    const u8* p = reinterpret_cast<const u8*>(zip.data());
    const u32 compressed = ztGetLE32(p + 18);
    for (u32 cut : {16u, 7u}) {
        SCOPED_TRACE(cut);
        std::string z = zip;
        const size_t central = z.rfind(std::string("PK\x01\x02", 4));
        ASSERT_NE(central, std::string::npos);
        u8* q = reinterpret_cast<u8*>(z.data());
        ztPutLE32(q + 18, compressed - cut);
        ztPutLE32(q + central + 20, compressed - cut);
        const std::string path = tmp.file("cut" + std::to_string(cut) + ".zip");
        cvtest::writeFile(path, z);
        ZtPtr<ScriptedPasswordListener> reading(script({{"pw"}}));
        ZtPtr<ArchiveContext> c = readContext(reading.get());
        ZtPtr<ZipExtractArchive> reader = openReader(c.get(), path);
        const u32 code = cvtest::errorCode([&] { extract(reader.get(), c.get(), L"a"); });
        EXPECT_TRUE(code == ZT_E_TRANSFORM || code == ZT_E_BAD_STRONG_RECORD ||
                    code == ZT_E_DATA_CHECK)
            << code;
        // Never asked again and again for a passphrase that cannot help.
        EXPECT_LE(reading->calls.size(), 1u);
    }
}

TEST_F(ZipStrongTest, OnePromptPerAlgorithmWhenWriting) {
    passwords->script = {{"first"}, {"second"}};
    openStrong();
    ZtPtr<ItemOptions> aes = strongOptions(kAes256, 256);
    ZtPtr<ItemOptions> des = strongOptions(k3des, 168);
    addData(L"a1", "one", aes.get());
    addData(L"d1", "two", des.get());
    addData(L"a2", "three", aes.get());
    addData(L"d2", "four", des.get());
    save();
    ASSERT_EQ(passwords->calls.size(), 2u);
    EXPECT_EQ(passwords->calls[0].method >> 16, kAes256);
    EXPECT_EQ(passwords->calls[1].method >> 16, k3des);
    ZtPtr<ScriptedPasswordListener> reading(script({{"first"}, {"second"}}));
    ZtPtr<ArchiveContext> c = readContext(reading.get());
    ZtPtr<ZipExtractArchive> reader = openReader(c.get(), archivePath);
    EXPECT_EQ(extract(reader.get(), c.get(), L"a1"), "one");
    EXPECT_EQ(extract(reader.get(), c.get(), L"d1"), "two");
    EXPECT_EQ(extract(reader.get(), c.get(), L"a2"), "three");
    EXPECT_EQ(extract(reader.get(), c.get(), L"d2"), "four");
    // "first" does not open d1: the reader tried the cache, then asked once more.
    ASSERT_EQ(reading->calls.size(), 2u);
    EXPECT_EQ(reading->calls[1].attempt, 0u);
}

TEST_F(ZipStrongTest, WritingWithoutAPassphraseIsRefusedUnlessSkipped) {
    ZtPtr<ItemOptions> aes = strongOptions(kAes128, 128);
    // Declined with an empty answer: refused, nothing written unencrypted.
    passwords->script = {{""}};
    openStrong();
    EXPECT_EQ(cvtest::errorCode([&] { addData(L"a", "data", aes.get()); }),
              u32(ZT_E_PASSWORD_DECLINED));
    writer.reset();
    // No listener at all: 8.
    context->setPasswordListener(nullptr);
    openStrong();
    EXPECT_EQ(cvtest::errorCode([&] { addData(L"a", "data", aes.get()); }),
              u32(ZT_E_NO_PASSWORD_LISTENER));
    writer.reset();
    // Cancelled: 4.
    context->setPasswordListener(passwords.get());
    passwords->script = {{"", 4}};
    passwords->next = 0;
    openStrong();
    EXPECT_EQ(cvtest::errorCode([&] { addData(L"a", "data", aes.get()); }), u32(ZT_E_CANCEL));
    writer.reset();
    // Skipped explicitly (the writer asks twice about the entry): written in the clear and
    // reported as phase 4 with the answer.
    passwords->script = {{"", 1}, {"", 1}};
    passwords->next = 0;
    listener->lines.clear();
    openStrong();
    addData(L"a", "data", aes.get());
    save();
    EXPECT_EQ(pythonRead(archivePath, "a"), cvtest::toHex(std::string("data")));
    const auto ends = listener->ends(ZT_PROGRESS_ENCRYPT);
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.back().substr(ends.back().size() - 2), " 1") << ends.back();
}

TEST_F(ZipStrongTest, ReaderRetryCodes) {
    passwords->script = {{"right"}};
    openStrong();
    ZtPtr<ItemOptions> aes = strongOptions(kAes256, 256);
    addData(L"a", "alpha", aes.get());
    addData(L"b", "beta", aes.get());
    save();

    const struct {
        std::vector<Step> steps;
        u32 code;
        size_t calls;
    } rows[] = {
        {{{"", 1}}, ZT_E_PASSWORD_DECLINED, 1},          // declined at once: 11
        {{{""}}, ZT_E_PASSWORD_DECLINED, 1},             // an empty passphrase too
        {{{"wrong"}, {"", 1}}, ZT_E_PASSWORD_WRONG, 2},  // wrong, then declined: 6
        {{{"wrong"}, {"", 4}}, ZT_E_CANCEL, 2},          // wrong, then cancelled
        {{{"wrong"}, {"wrong2"}, {"right"}}, 0, 3},      // third time right
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.steps.size());
        ZtPtr<ScriptedPasswordListener> reading(script(row.steps));
        ZtPtr<ArchiveContext> c = readContext(reading.get());
        ZtPtr<ZipExtractArchive> reader = openReader(c.get(), archivePath);
        const u32 code = cvtest::errorCode([&] { extract(reader.get(), c.get(), L"a"); });
        EXPECT_EQ(code, row.code);
        ASSERT_EQ(reading->calls.size(), row.calls);
        for (size_t i = 0; i < reading->calls.size(); ++i) {
            EXPECT_EQ(reading->calls[i].attempt, i);
            EXPECT_EQ(reading->calls[i].request, u32(ZT_PASSWORD_DECRYPT_ITEM));
            EXPECT_EQ(reading->calls[i].method, (kAes256 << 16) | 1);
        }
        if (code == 0) {
            // The second item opens from the cache without a question.
            EXPECT_EQ(extract(reader.get(), c.get(), L"b"), "beta");
            EXPECT_EQ(reading->calls.size(), row.calls);
        }
    }
    // A record that a passphrase or a recipient key opens: without a key of this user for it,
    // the passphrase is asked; declining after a wrong one is 9.
    {
        std::string zip = readFileBytes(archivePath);
        const size_t flags = firstDataOffset(zip) + 2 + 16 + 4 + 6;
        u8* q = reinterpret_cast<u8*>(zip.data());
        ASSERT_EQ(ztGetLE16(q + flags) & 0xFF, 1u);
        ztPutLE16(q + flags, u16((ztGetLE16(q + flags) & ~0xFFu) | 3));
        const std::string either = tmp.file("either.zip");
        cvtest::writeFile(either, zip);
        const struct {
            std::vector<Step> steps;
            u32 code;
        } eitherRows[] = {
            {{{"", 1}}, ZT_E_PASSWORD_DECLINED},
            {{{"wrong"}, {"", 1}}, ZT_E_PASSWORD_WRONG_EITHER},
            {{{"wrong"}, {"right"}}, 0},
        };
        for (const auto& row : eitherRows) {
            ZtPtr<ScriptedPasswordListener> reading(script(row.steps));
            ZtPtr<ArchiveContext> c = readContext(reading.get());
            ZtPtr<ZipExtractArchive> reader = openReader(c.get(), either);
            EXPECT_EQ(cvtest::errorCode([&] { extract(reader.get(), c.get(), L"a"); }), row.code);
            ASSERT_FALSE(reading->calls.empty());
            EXPECT_EQ(reading->calls[0].method, (kAes256 << 16) | 3);
        }
    }
    // No listener: 8.
    ZtPtr<ArchiveContext> none = readContext(nullptr);
    ZtPtr<ZipExtractArchive> reader = openReader(none.get(), archivePath);
    EXPECT_EQ(cvtest::errorCode([&] { extract(reader.get(), none.get(), L"a"); }),
              u32(ZT_E_NO_PASSWORD_LISTENER));
}

// The directory encrypted (and compressed) round-trips; its local headers are masked, and one
// passphrase opens the directory and every entry.
TEST_F(ZipStrongTest, EncryptedDirectoriesRoundTrip) {
    const struct {
        ZT_COMPRESS_METHOD compress;
        bool mac;
    } rows[] = {{ZT_COMPRESS_STORE, false},
                {ZT_COMPRESS_DEFLATE, false},
                {ZT_COMPRESS_BZIP2, false},
                {ZT_COMPRESS_LZMA, false},
                {ZT_COMPRESS_DEFLATE, true}};
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.compress) + (row.mac ? " mac" : ""));
        ZtPtr<ArchiveOptions> options = row.mac ? ZtPtr<ArchiveOptions>(ztNew<MacArchiveOptions>())
                                                : ZtPtr<ArchiveOptions>(ztNew<ArchiveOptions>());
        options->reset(ZT_ARCHIVE_ZIP);
        options->setTempPath(cvtest::wideOf(tmp.path()).c_str());
        auto* cd = ztGetInterface<ZtArchiveOptionsCD>(options.get(), ZT_IID_ARCHIVE_OPTIONS_CD);
        ASSERT_NE(cd, nullptr);
        cd->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(kAes256), 256, 1);
        cd->setCompressMethodID(row.compress, 6, 0);
        passwords->script = {{"dir pass"}};
        passwords->next = 0;
        passwords->calls.clear();
        context = ArchiveContext::create(real.get());
        context->setPasswordListener(passwords.get());
        openStrong(options.get());
        // The entries need no encryption request of their own: they take the directory's.
        addData(L"secret-name.txt", kText);
        addData(L"b.bin", "bbb");
        save();
        ASSERT_EQ(passwords->calls.size(), 1u);
        EXPECT_EQ(passwords->calls[0].request, u32(ZT_PASSWORD_ENCRYPT | 0x10));
        // The names are nowhere in the clear.
        const std::string zip = readFileBytes(archivePath);
        EXPECT_EQ(zip.find("secret-name"), std::string::npos);

        ZtPtr<ScriptedPasswordListener> reading(script({{"dir pass"}}));
        ZtPtr<ArchiveContext> c = readContext(reading.get());
        ZtPtr<ZipExtractArchive> reader = openReader(c.get(), archivePath);
        EXPECT_NE(reader->getCentralDecryptMethod(), nullptr);
        EXPECT_EQ(extract(reader.get(), c.get(), L"secret-name.txt"), kText);
        EXPECT_EQ(extract(reader.get(), c.get(), L"b.bin"), "bbb");
        ASSERT_EQ(reading->calls.size(), 1u);
        EXPECT_EQ(reading->calls[0].request, u32(ZT_PASSWORD_OPEN_ARCHIVE));

        // A wrong passphrase, then none: the directory stays shut.
        ZtPtr<ScriptedPasswordListener> wrong(script({{"nope"}, {"", 1}}));
        ZtPtr<ArchiveContext> w = readContext(wrong.get());
        EXPECT_EQ(cvtest::errorCode([&] { openReader(w.get(), archivePath); }),
                  u32(ZT_E_PASSWORD_WRONG));
    }
}

// What an update does with an encrypted directory: the method that opened the source's directory
// is handed to the next writer as "zt_CentralMethod", which encrypts its directory and entries
// with it without asking again.
TEST_F(ZipStrongTest, TheDirectoryMethodOfAReaderEncryptsTheNextArchive) {
    auto* cd = ztGetInterface<ZtArchiveOptionsCD>(archiveOptions.get(), ZT_IID_ARCHIVE_OPTIONS_CD);
    cd->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(kAes192), 192, 1);
    passwords->script = {{"kept"}};
    openStrong();
    addData(L"first", "one");
    save();
    const std::string source = archivePath;
    ZtPtr<ScriptedPasswordListener> reading(script({{"kept"}}));
    ZtPtr<ArchiveContext> c = readContext(reading.get());
    ZtPtr<ZipExtractArchive> reader = openReader(c.get(), source);
    ASSERT_NE(reader->getCentralDecryptMethod(), nullptr);

    ZtPtr<ScriptedPasswordListener> nobody(script({}));
    context = readContext(nobody.get());
    context->setObject(L"zt_CentralMethod", reader->getCentralDecryptMethod());
    ZtPtr<ArchiveOptions> plain = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    archivePath = tmp.file("next.zip");
    ZtPtr<ZtStream> stream =
        FileStream::create(cvtest::wideOf(archivePath).c_str(), ZT_ACCESS_READ_WRITE, 0,
                           ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
    writer = ZipCreateArchive::create();
    writer->initialize(real.get(), context.get(), stream.get(), plain.get(), 0);
    addData(L"second", "two");
    addData(L"third", "three");
    writer->save(context.get());
    EXPECT_TRUE(nobody->calls.empty());
    EXPECT_EQ(readFileBytes(archivePath).find("second"), std::string::npos);

    ZtPtr<ScriptedPasswordListener> again(script({{"kept"}}));
    ZtPtr<ArchiveContext> r = readContext(again.get());
    ZtPtr<ZipExtractArchive> next = openReader(r.get(), archivePath);
    EXPECT_EQ(extract(next.get(), r.get(), L"second"), "two");
    EXPECT_EQ(extract(next.get(), r.get(), L"third"), "three");
    EXPECT_EQ(again->calls.size(), 1u);
}

TEST_F(ZipStrongTest, TamperedDirectoryIsRefused) {
    for (bool mac : {false, true}) {
        SCOPED_TRACE(mac);
        ZtPtr<ArchiveOptions> options = mac ? ZtPtr<ArchiveOptions>(ztNew<MacArchiveOptions>())
                                            : ZtPtr<ArchiveOptions>(ztNew<ArchiveOptions>());
        options->reset(ZT_ARCHIVE_ZIP);
        auto* cd = ztGetInterface<ZtArchiveOptionsCD>(options.get(), ZT_IID_ARCHIVE_OPTIONS_CD);
        cd->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(kAes128), 128, 1);
        cd->setCompressMethodID(ZT_COMPRESS_STORE, 0, 0);
        passwords->script = {{"pw"}};
        passwords->next = 0;
        context = ArchiveContext::create(real.get());
        context->setPasswordListener(passwords.get());
        openStrong(options.get());
        for (int i = 0; i < 20; ++i) addData(L"file" + std::to_wstring(i), "content");
        save();
        std::string zip = readFileBytes(archivePath);
        // A byte in the middle of the enciphered directory, which ends at the Zip64 end record.
        const size_t end64 = zip.rfind(std::string("PK\x06\x06", 4));
        ASSERT_NE(end64, std::string::npos);
        const u64 start = ztGetLE64(reinterpret_cast<const u8*>(zip.data()) + end64 + 48);
        ASSERT_LT(start + 400, end64);
        // With the MAC any byte is caught; without it the padding is what shows a change (a
        // changed name in the middle would decipher into another name). Flipping the last byte of
        // the block before the last flips the last padding byte, which never leaves valid padding;
        // garbling the last block itself would leave valid padding about once in 256 runs.
        zip[mac ? (start + end64) / 2 : end64 - 17] ^= 1;
        const std::string path = tmp.file(mac ? "tampered-mac.zip" : "tampered.zip");
        cvtest::writeFile(path, zip);
        ZtPtr<ScriptedPasswordListener> reading(script({{"pw"}}));
        ZtPtr<ArchiveContext> c = readContext(reading.get());
        listener->lines.clear();
        ZtPtr<ZipExtractArchive> reader;
        const u32 code = cvtest::errorCode([&] { reader = openReader(c.get(), path); });
        if (mac) {
            // Refused: nothing of it is loaded, and the load says why.
            EXPECT_EQ(code, 0u);
            ASSERT_TRUE(reader);
            EXPECT_EQ(reader->getLoadResult(), u32(ZT_E_DATA_CHECK));
            EXPECT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 0u);
            const auto ends = listener->ends(ZT_PROGRESS_AUTHENTICATION);
            ASSERT_FALSE(ends.empty());
            EXPECT_EQ(ends.back().substr(ends.back().size() - 5), " 1002");
        } else {
            EXPECT_EQ(code, u32(ZT_E_TRANSFORM));
        }
    }
}

TEST_F(ZipStrongTest, ShortOrEmptyDecryptionHeadersAreRefused) {
    passwords->script = {{"pw"}};
    openStrong();
    ZtPtr<ItemOptions> stored = strongOptions(kAes128, 128, false, ZT_COMPRESS_STORE);
    addData(L"a", "abc", stored.get());
    save();
    const std::string zip = readFileBytes(archivePath);
    const size_t data = firstDataOffset(zip);
    const u8* p = reinterpret_cast<const u8*>(zip.data());
    const u16 ivSize = ztGetLE16(p + data);
    ASSERT_EQ(ivSize, 16u);
    const struct {
        const char* what;
        size_t at;
        u32 value;
        int width;
        u32 code;
    } rows[] = {
        {"record size 0", data + 2 + 16, 0, 4, ZT_E_BAD_STRONG_RECORD},
        {"record size beyond the data", data + 2 + 16, 0x7FFFFFF0, 4, ZT_E_BAD_STRONG_RECORD},
        {"IV size beyond the data", data, 0xFFFF, 2, ZT_E_BAD_STRONG_RECORD},
        {"record of an unknown format", data + 2 + 16 + 4, 9, 2, ZT_E_STRONG_RECORD_FORM},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::string z = zip;
        u8* q = reinterpret_cast<u8*>(z.data());
        if (row.width == 4)
            ztPutLE32(q + row.at, row.value);
        else
            ztPutLE16(q + row.at, u16(row.value));
        const std::string path = tmp.file("h.zip");
        cvtest::writeFile(path, z);
        ZtPtr<ScriptedPasswordListener> reading(script({{"pw"}}));
        ZtPtr<ArchiveContext> c = readContext(reading.get());
        ZtPtr<ZipExtractArchive> reader = openReader(c.get(), path);
        EXPECT_EQ(cvtest::errorCode([&] { extract(reader.get(), c.get(), L"a"); }), row.code);
        EXPECT_TRUE(reading->calls.empty());
    }
}

// Entries encrypted to recipient certificates: the recipient's own certificate opens them without
// a question, with and without the passphrase beside them; a recipient that refuses the key is
// reported (phase 33, result 5).
TEST_F(ZipStrongTest, RecipientEntriesRoundTrip) {
    REQUIRE_PEER("openssl");
    ZtPtr<X509CertApple> alice = cvtest::testPkiIdentity("alice");
    ZtPtr<X509CertApple> bob = cvtest::testPkiIdentity("bob");
    ZtPtr<RefusingRecipient> refusing(ztNew<RefusingRecipient>());
    const struct {
        u32 method;
        u32 bits;
        u32 flags;
        const char* passphrase;
        bool mac;
    } rows[] = {
        {kAes256, 256, 0x0100, "", false},   {kAes128, 128, 0x4100, "", false},
        {k3des, 168, 0x0100, "pass", false}, {kAes256, 256, 0x0100, "pass", true},
        {kAes192, 192, 0x0100, "", false},   {kAes256, 256, 0x4100, "pass", false},
        {kAes256, 256, 0x0100, "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.method) + " " + std::to_string(row.flags) +
                     (row.mac ? " mac" : ""));
        ZtPtr<cvtest::SelectAllCertStore> to = cvtest::SelectAllCertStore::create();
        to->push(alice.get());
        to->push(refusing.get());
        to->push(bob.get());
        passwords->script = {{row.passphrase}};
        passwords->next = 0;
        passwords->recipients = to;
        listener->lines.clear();
        context = ArchiveContext::create(real.get());
        context->addProgressListener(listener.get());
        context->setPasswordListener(passwords.get());
        openStrong();
        ZtPtr<ItemOptions> options = strongOptions(row.method, row.bits, row.mac);
        options->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(row.method), row.bits,
                                  row.flags | 1);
        const std::string binary = cvtest::randomString(5000, 3);
        addData(L"text.txt", kText, options.get());
        addData(L"random.bin", binary, options.get());
        save();
        EXPECT_EQ(listener->ends(ZT_PROGRESS_RECIPIENT).size(), 1u);
        // The independent decoder opens the entries with a recipient's PEM key (both keys, and
        // a key that is no recipient's, on the first row).
        for (const char* who : {"alice", "bob"}) {
            if (&row != &rows[0] && who[0] == 'b') continue;
            const std::string out = tmp.file(std::string("py-") + who);
            RunResult py =
                run({"python3", cvtest::sourceDir() + "/tests/zip/strong_decoder.py", archivePath,
                     "key:" + cvtest::testPki(std::string(who) + ".key"), out});
            ASSERT_EQ(py.status, 0) << py.err;
            EXPECT_EQ(cvtest::readFile(out + "/text.txt"), kText);
            EXPECT_EQ(cvtest::readFile(out + "/random.bin"), binary);
        }
        // The passphrase beside the recipients opens them too (with 0x4000 it gives a 3DES-168
        // master key); the list holds the two recipients that took the key, bob's second.
        if (*row.passphrase) {
            const std::string out = tmp.file("py-pass");
            RunResult py = run({"python3", cvtest::sourceDir() + "/tests/zip/strong_decoder.py",
                                archivePath, row.passphrase, out});
            ASSERT_EQ(py.status, 0) << py.err;
            EXPECT_EQ(cvtest::readFile(out + "/random.bin"), binary);
        }
        if (&row == &rows[0]) {
            RunResult info = run({"python3", cvtest::sourceDir() + "/tests/zip/strong_decoder.py",
                                  "--info", archivePath, "key:" + cvtest::testPki("bob.key")});
            EXPECT_NE(info.out.find("recipients=2 matched=1"), std::string::npos) << info.out;
            EXPECT_NE(run({"python3", cvtest::sourceDir() + "/tests/zip/strong_decoder.py",
                           archivePath, "key:" + cvtest::testPki("plain.key"), tmp.file("py-none")})
                          .status,
                      0);
        }

        for (ZtCertificate* own :
             {static_cast<ZtCertificate*>(alice.get()), static_cast<ZtCertificate*>(bob.get())}) {
            ZtPtr<cvtest::SelectAllCertStore> mine = cvtest::SelectAllCertStore::create();
            mine->push(own);
            ZtPtr<ScriptedPasswordListener> reading(script({}));
            ZtPtr<ArchiveContext> c = readContext(reading.get());
            c->setObject(L"zt_MyStore", mine.get());
            ZtPtr<ZipExtractArchive> reader = openReader(c.get(), archivePath);
            EXPECT_EQ(extract(reader.get(), c.get(), L"text.txt"), kText);
            EXPECT_EQ(extract(reader.get(), c.get(), L"random.bin"), binary);
            EXPECT_TRUE(reading->calls.empty());
        }
        // A reader without a fitting certificate: the passphrase where the entry allows one,
        // else the recipient code.
        ZtPtr<cvtest::SelectAllCertStore> nobody = cvtest::SelectAllCertStore::create();
        ZtPtr<ScriptedPasswordListener> reading(script({{row.passphrase}}));
        ZtPtr<ArchiveContext> c = readContext(reading.get());
        c->setObject(L"zt_MyStore", nobody.get());
        ZtPtr<ZipExtractArchive> reader = openReader(c.get(), archivePath);
        if (*row.passphrase) {
            EXPECT_EQ(extract(reader.get(), c.get(), L"text.txt"), kText);
            EXPECT_EQ(reading->calls.size(), 1u);
        } else {
            EXPECT_EQ(cvtest::errorCode([&] { extract(reader.get(), c.get(), L"text.txt"); }),
                      u32(ZT_E_NO_RECIPIENT_KEY));
        }
    }
    passwords->recipients.reset();
}

// A key-password listener's script from answers by the order of the requests: 0 gives the test
// PKI's passphrase, kWrong a wrong one, any other code is answered as it is.
constexpr u32 kWrong = 0x100;
std::vector<Step> keySteps(const std::vector<u32>& answers) {
    std::vector<Step> steps;
    for (u32 answer : answers) {
        if (answer == 0)
            steps.push_back({cvtest::kTestPkiPassphrase});
        else if (answer == kWrong)
            steps.push_back({"wrong"});
        else
            steps.push_back({"", answer});
    }
    return steps;
}

// The user's identities in the key store of a folder of its own: alice's and bob's PKCS#12
// files imported into the session's store of key-store identities, and their certificates (PEM,
// no keys) as the writer's recipients.
class ZipKeyStoreTest : public ZipStrongTest {
protected:
    void SetUp() override {
        ZipStrongTest::SetUp();
        REQUIRE_PEER("openssl");
        ZtPtr<Session> importing = Session::create(nullptr, nullptr);
        ZtPtr<ScriptedPasswordListener> unlock(ztNew<ScriptedPasswordListener>());
        unlock->script = keySteps({0, 0});
        importing->setKeyPasswordListener(unlock.get());
        // The key store's own identities (the session's store of the user's certificates reads
        // them together with the OpenPGP secret key ring).
        ZtPtr<ZtCertificateStore> own = ztCreateCertificateStore(importing.get(), 1, nullptr);
        ASSERT_TRUE(own);
        for (const char* who : {"alice", "bob"}) {
            const std::string p12 = cvtest::testPkiBytes(std::string(who) + ".p12");
            ZtPtr<ZtCertificateStore> file =
                CreateCertificate(importing.get(), reinterpret_cast<const u8*>(p12.data()),
                                  u32(p12.size()), nullptr, 0, nullptr);
            ASSERT_TRUE(file);
            ZtPtr<ZtCertificateIterator> it = file->getIterator(0);
            while (ZtPtr<ZtCertificate> c = it->next()) {
                if (c->hasPrivateKey()) {
                    ASSERT_TRUE(own->add(c.get(), 3, nullptr)) << who;
                }
            }
        }
        ASSERT_EQ(KeyStore::user().list(KeyStore::IDENTITIES).size(), 2u);
        const std::string pems =
            cvtest::testPkiBytes("alice.pem") + cvtest::testPkiBytes("bob.pem");
        to = CreateCertificate(real.get(), reinterpret_cast<const u8*>(pems.data()),
                               u32(pems.size()), nullptr, 0, nullptr);
    }
    void TearDown() override {
        passwords->recipients.reset();
        ZipStrongTest::TearDown();
    }
    // A reading session of its own (its own snapshot of the key store, no key unlocked yet)
    // whose key-password listener is `keys`.
    static ZtPtr<Session> readingSession(ScriptedPasswordListener* keys) {
        ZtPtr<Session> reading = Session::create(nullptr, nullptr);
        reading->setKeyPasswordListener(keys);
        return reading;
    }

    cvtest::TempDir data;
    cvtest::ScopedEnv xdg{"XDG_DATA_HOME", data.path()};
    ZtPtr<ZtCertificateStore> to;
};

// A reader of another session finds its identities through the store of the user's own
// certificates alone, unlocks a key through the key-password listener, passes over a key whose
// request is cancelled, and asks for the passphrase only when no key was unlocked. An entry that
// nothing opens is skipped with its code and leaves no file; the rest of the archive is
// extracted.
TEST_F(ZipKeyStoreTest, IdentitiesOpenRecipientEntries) {
    // certs.zip: entries only a recipient key opens; either.zip: a key or "pass".
    std::map<std::string, std::string> archives;
    for (const char* passphrase : {"", "pass"}) {
        passwords->script = {{passphrase}};
        passwords->next = 0;
        passwords->recipients = to;
        // A context of its own: a context asks once per algorithm and keeps the answer.
        context = ArchiveContext::create(real.get());
        context->setPasswordListener(passwords.get());
        openStrong();
        ZtPtr<ItemOptions> options = strongOptions(kAes256, 256);
        options->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(kAes256), 256, 0x0100 | 1);
        addData(L"a.txt", kText, options.get());
        addData(L"b.txt", "second entry", options.get());
        addData(L"plain.txt", "not encrypted");
        save();
        const std::string name = tmp.file(*passphrase ? "either.zip" : "certs.zip");
        cvtest::writeFile(name, readFileBytes(archivePath));
        archives[*passphrase ? "either" : "certs"] = name;
    }

    const std::string alice = "J\xC3\xBCrgen M\xC3\xBCller", bob = "Bob Four Thousand";
    const struct {
        const char* what;
        const char* archive;
        std::vector<u32> keyAnswers;
        std::vector<Step> itemAnswers;
        size_t keyRequests;
        size_t itemRequests;
        u32 code;  // of a.txt and b.txt; 0: both extracted
        bool aliceKeyFileGone = false;
    } rows[] = {
        {"first key unlocked", "certs", {0}, {}, 1, 0, 0},
        {"first cancelled, second unlocked", "certs", {4, 0}, {}, 2, 0, 0},
        {"first skipped, second unlocked", "certs", {1, 0}, {}, 2, 0, 0},
        // (Each of the two entries asks for both keys.)
        {"both cancelled, no passphrase allowed",
         "certs",
         {4, 4, 1, 1},
         {},
         4,
         0,
         ZT_E_NO_RECIPIENT_KEY},
        {"both cancelled, passphrase given", "either", {4, 1}, {{"pass"}}, 2, 1, 0},
        {"both cancelled, passphrase declined",
         "either",
         {4, 4, 1, 1},
         {{"", 1}, {"", 1}},
         4,
         2,
         ZT_E_PASSWORD_DECLINED},
        {"wrong key passphrase, then the right one", "certs", {kWrong, 0}, {}, 2, 0, 0},
        {"key passphrase wrong at every attempt, the next key unlocked",
         "certs",
         {kWrong, kWrong, kWrong, 0},
         {},
         4,
         0,
         0},
        // The key store changed under the session: an identity whose key file went is passed
        // over without a question (alice's, asked first in the rows above).
        {"one key file gone", "certs", {0}, {}, 1, 0, 0, true},
    };
    const std::string aliceDer = cvtest::testPkiBytes("alice.der");
    const std::string aliceKeyFile = KeyStore::user().path(
        KeyStore::IDENTITIES, KeyStore::thumbprintName(aliceDer.data(), u32(aliceDer.size())));
    ASSERT_TRUE(cvtest::fileExists(aliceKeyFile));
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ZtPtr<ScriptedPasswordListener> keys(ztNew<ScriptedPasswordListener>());
        keys->script = keySteps(row.keyAnswers);
        ZtPtr<Session> reading = readingSession(keys.get());
        ZtPtr<ScriptedPasswordListener> items(script(row.itemAnswers));
        ZtPtr<ArchiveContext> c = ArchiveContext::create(reading.get());
        c->setPasswordListener(items.get());
        const std::string target = tmp.file(std::string("out-") + row.what);
        ASSERT_EQ(::mkdir(target.c_str(), 0755), 0);
        ZtPtr<cvtest::RecordingProgressListener> progress(
            ztNew<cvtest::RecordingProgressListener>());
        progress->prefix = target + "/";
        c->addProgressListener(progress.get());
        ZtPtr<ZipExtractArchive> reader = openReader(c.get(), archives[row.archive], reading.get());
        if (row.aliceKeyFileGone) {
            ASSERT_TRUE(reading->createStore(0xF0001, nullptr));  // the session's snapshot
            ASSERT_EQ(::rename(aliceKeyFile.c_str(), (aliceKeyFile + ".away").c_str()), 0);
        }

        EXPECT_EQ(
            cvtest::errorCode([&] { cvtest::extractEverything(reader.get(), c.get(), target); }),
            0u);
        EXPECT_EQ(cvtest::readFile(target + "/plain.txt"), "not encrypted");
        std::map<std::string, std::string> results;
        for (const std::string& line : progress->ends(ZT_PROGRESS_EXTRACT_ITEM)) {
            // "E13 a.txt 0"
            const size_t name = line.find(' ') + 1, result = line.rfind(' ');
            results[line.substr(name, result - name)] = line.substr(result + 1);
        }
        for (const char* name : {"a.txt", "b.txt"}) {
            SCOPED_TRACE(name);
            EXPECT_EQ(results[name], std::to_string(row.code));
            struct stat st {};
            if (row.code == 0) {
                EXPECT_EQ(cvtest::readFile(target + "/" + name),
                          name[0] == 'a' ? kText : "second entry");
            } else {
                EXPECT_NE(::lstat((target + "/" + name).c_str(), &st), 0) << "a file was left";
            }
        }
        EXPECT_EQ(cvtest::runShell("ls -A '" + target + "'").out,
                  row.code ? "plain.txt\n" : "a.txt\nb.txt\nplain.txt\n");
        if (row.aliceKeyFileGone) {
            ASSERT_EQ(::rename((aliceKeyFile + ".away").c_str(), aliceKeyFile.c_str()), 0);
        }
        // Each request names one of the two identities; a wrong passphrase asks again for the
        // same one, a cancelled or given-up one is passed over for the other.
        EXPECT_EQ(keys->calls.size(), row.keyRequests);
        for (const auto& call : keys->calls) EXPECT_EQ(call.request, u32(ZT_PASSWORD_PRIVATE_KEY));
        for (size_t i = 0; i < keys->calls.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_TRUE(keys->calls[i].item == (row.aliceKeyFileGone ? bob : alice) ||
                        keys->calls[i].item == bob)
                << keys->calls[i].item;
            if (i > 0) {
                EXPECT_EQ(keys->calls[i].attempt == 0,
                          keys->calls[i].item != keys->calls[i - 1].item);
            }
        }
        EXPECT_EQ(items->calls.size(), row.itemRequests);
    }
}

// An encrypted directory for recipients opens the same way: with a key-store identity and no
// passphrase request, and every entry opens with it; without a key the passphrase is asked where
// the directory allows one, else the archive stays shut with the recipient code.
TEST_F(ZipKeyStoreTest, IdentitiesOpenAnEncryptedDirectory) {
    std::map<std::string, std::string> archives;
    for (const char* passphrase : {"", "dir pass"}) {
        ZtPtr<ArchiveOptions> options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        options->setTempPath(cvtest::wideOf(tmp.path()).c_str());
        auto* cd = ztGetInterface<ZtArchiveOptionsCD>(options.get(), ZT_IID_ARCHIVE_OPTIONS_CD);
        ASSERT_NE(cd, nullptr);
        cd->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(kAes256), 256, 0x0100 | 1);
        passwords->script = {{passphrase}};
        passwords->next = 0;
        passwords->recipients = to;
        context = ArchiveContext::create(real.get());
        context->setPasswordListener(passwords.get());
        openStrong(options.get());
        addData(L"secret-name.txt", kText);
        addData(L"b.bin", "bbb");
        save();
        const std::string name = tmp.file(*passphrase ? "either.zip" : "certs.zip");
        cvtest::writeFile(name, readFileBytes(archivePath));
        archives[*passphrase ? "either" : "certs"] = name;
    }

    const struct {
        const char* what;
        const char* archive;
        std::vector<u32> keyAnswers;
        std::vector<Step> itemAnswers;
        size_t keyRequests;
        u32 code;  // of opening the archive
    } rows[] = {
        {"key unlocked", "certs", {0}, {}, 1, 0},
        {"first cancelled, second unlocked", "certs", {4, 0}, {}, 2, 0},
        {"both cancelled", "certs", {4, 4}, {}, 2, ZT_E_NO_RECIPIENT_KEY},
        {"both cancelled, passphrase given", "either", {4, 4}, {{"dir pass"}}, 2, 0},
        {"both cancelled, passphrase declined",
         "either",
         {4, 4},
         {{"", 1}},
         2,
         ZT_E_PASSWORD_DECLINED},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ZtPtr<ScriptedPasswordListener> keys(ztNew<ScriptedPasswordListener>());
        keys->script = keySteps(row.keyAnswers);
        ZtPtr<Session> reading = readingSession(keys.get());
        ZtPtr<ScriptedPasswordListener> items(script(row.itemAnswers));
        ZtPtr<ArchiveContext> c = ArchiveContext::create(reading.get());
        c->setPasswordListener(items.get());
        ZtPtr<ZipExtractArchive> reader;
        EXPECT_EQ(cvtest::errorCode(
                      [&] { reader = openReader(c.get(), archives[row.archive], reading.get()); }),
                  row.code);
        EXPECT_EQ(keys->calls.size(), row.keyRequests);
        for (const auto& call : keys->calls) EXPECT_EQ(call.request, u32(ZT_PASSWORD_PRIVATE_KEY));
        EXPECT_EQ(items->calls.size(), row.itemAnswers.size());
        for (const auto& call : items->calls)
            EXPECT_EQ(call.request, u32(ZT_PASSWORD_OPEN_ARCHIVE));
        if (row.code != 0) continue;
        ASSERT_TRUE(reader);
        EXPECT_EQ(extract(reader.get(), c.get(), L"secret-name.txt"), kText);
        EXPECT_EQ(extract(reader.get(), c.get(), L"b.bin"), "bbb");
        // The entries took the directory's key: nobody was asked again.
        EXPECT_EQ(keys->calls.size(), row.keyRequests);
        EXPECT_EQ(items->calls.size(), row.itemAnswers.size());
    }
}

}  // namespace

}  // namespace zip_strong_encryption_test
}  // namespace
