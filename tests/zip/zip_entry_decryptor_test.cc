// ZipEntryDecryptor on entries our writer encrypted: what it opens without asking (an entry that is
// not encrypted, a passphrase the job already has), the order of its key search, the password
// listener's retry loop and its codes, and the header check that refuses a key before any data is
// deciphered.

#include "zip/zip_entry_decryptor.h"

#include "engine/password_cache.h"
#include "engine/session.h"
#include "zip/zip_extract_archive.h"
#include "zip_writer_fixture.h"

namespace {
namespace zip_entry_decryptor_test {
namespace {

using cvtest::ScriptedPasswordListener;
using Step = ScriptedPasswordListener::Step;

constexpr u32 kAes256 = 0x6610;
constexpr char kPassword[] = "right one";
const std::string kSecret = "the secret text, stored so that its bytes are the data itself";

class ZipEntryDecryptorTest : public cvtest::ZipWriterTest {
protected:
    void SetUp() override {
        ZipWriterTest::SetUp();
        real = Session::create(nullptr, nullptr);
        context = ArchiveContext::create(real.get());
        writing = ZtPtr<ScriptedPasswordListener>(ztNew<ScriptedPasswordListener>());
        context->setPasswordListener(writing.get());
    }

    // out.zip with the entries "plain" (not encrypted) and "secret" (encrypted with `method`,
    // `bits`), both stored.
    void writeArchive(u32 method, u32 bits) {
        writing->script = {{kPassword}};
        archivePath = tmp.file("out.zip");
        ZtPtr<ZtStream> stream =
            FileStream::create(cvtest::wideOf(archivePath).c_str(), ZT_ACCESS_READ_WRITE, 0,
                               ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        writer = ZipCreateArchive::create();
        writer->initialize(real.get(), context.get(), stream.get(), archiveOptions.get(), 0);
        itemOptions->setCompressMethod(ZT_COMPRESS_STORE, 0, 0);
        addData(L"plain", "plain text");
        ZtPtr<ItemOptions> encrypted = ItemOptions::create(ZT_ARCHIVE_ZIP);
        encrypted->setPathStorage(1);
        encrypted->setCompressMethod(ZT_COMPRESS_STORE, 0, 0);
        encrypted->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(method), bits, 1);
        addData(L"secret", kSecret, encrypted.get());
        save();
    }

    // A reading context of its own (nothing cached from the writing) with `steps` scripted, or
    // without a password listener.
    ZtPtr<ArchiveContext> readContext(const std::vector<Step>* steps) {
        ZtPtr<ArchiveContext> c = ArchiveContext::create(real.get());
        if (steps) {
            reading = ZtPtr<ScriptedPasswordListener>(ztNew<ScriptedPasswordListener>());
            reading->script = *steps;
            c->setPasswordListener(reading.get());
        }
        return c;
    }
    void openReader(ArchiveContext* c) {
        ZtPtr<ZtStream> stream = cvtest::fileStreamOf(archivePath);
        reader = cvtest::openZip(stream.get(), c, real.get());
    }
    // The decrypted bytes of `name` as the reader's decryptor opens them in `c`, or throws.
    std::string open(ArchiveContext* c, const wchar_t* name) {
        ZtArchiveItem* item = reader->findItem(name, ZT_QUERY_FILES);
        if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
        ZtPtr<ZtStream> stored = reader->extractStream(c, item, ZT_EXTRACT_RAW);
        ZipEntryDecryptor decryptor(*reader);
        ZtPtr<ZtStream> plain = decryptor.open(c, stored.get(), item);
        std::string bytes(item->getSize(), '\0');
        if (!bytes.empty())
            bytes.resize(ztStreamReadFully(plain.get(), bytes.data(), u32(bytes.size())));
        return bytes;
    }

    // `count` passphrases the check in front of "secret" refuses. A wrong passphrase passes the
    // traditional header's check byte once in 256 tries (and the AES verifier once in 65536),
    // and a test that counts the listener's requests would then fail by chance.
    std::vector<std::string> refusedPassphrases(size_t count) {
        std::vector<std::string> found;
        for (int i = 0; i < 1000 && found.size() < count; ++i) {
            const std::string candidate = "wrong" + std::to_string(i);
            ZtPtr<ArchiveContext> c = readContext(nullptr);
            openReader(c.get());
            ZtSimpleSecureBuffer passphrase;
            passphrase.assign(candidate.data(), u32(candidate.size()));
            PasswordCache::of(c.get())->addItem(passphrase);
            if (cvtest::errorCode([&] { open(c.get(), L"secret"); }) == ZT_E_NO_PASSWORD_LISTENER)
                found.push_back(candidate);
        }
        EXPECT_EQ(found.size(), count);
        found.resize(count);
        return found;
    }

    ZtPtr<Session> real;
    ZtPtr<ScriptedPasswordListener> writing;
    ZtPtr<ScriptedPasswordListener> reading;
    ZtPtr<ZipExtractArchive> reader;
};

struct Method {
    const char* name;
    u32 method;
    u32 bits;
};
const Method kMethods[] = {
    {"Traditional", ZT_ENCRYPT_TRADITIONAL, 0},
    {"AE2_256", ZT_ENCRYPT_AE2, 256},
    {"Strong_AES256", kAes256, 256},
};

class ZipEntryDecryptorMethods : public ZipEntryDecryptorTest,
                                 public ::testing::WithParamInterface<Method> {};

TEST_P(ZipEntryDecryptorMethods, AnEntryThatIsNotEncryptedIsItsOwnData) {
    writeArchive(GetParam().method, GetParam().bits);
    ZtPtr<ArchiveContext> c = readContext(nullptr);
    openReader(c.get());
    ZtArchiveItem* item = reader->findItem(L"plain", ZT_QUERY_FILES);
    ASSERT_NE(item, nullptr);
    ZtPtr<ZtStream> stored = reader->extractStream(c.get(), item, ZT_EXTRACT_RAW);
    ZipEntryDecryptor decryptor(*reader);
    EXPECT_EQ(decryptor.open(c.get(), stored.get(), item).get(), stored.get());
    EXPECT_EQ(open(c.get(), L"plain"), "plain text");
}

TEST_P(ZipEntryDecryptorMethods, ACachedPassphraseOpensWithoutAQuestion) {
    writeArchive(GetParam().method, GetParam().bits);
    const std::string refused = refusedPassphrases(1)[0];
    const std::vector<Step> none;
    ZtPtr<ArchiveContext> c = readContext(&none);
    openReader(c.get());
    ZtSimpleSecureBuffer wrong;
    wrong.assign(refused.data(), u32(refused.size()));
    ZtSimpleSecureBuffer right;
    right.assign(kPassword, sizeof(kPassword) - 1);
    // A wrong one first: the search goes on through the cache.
    PasswordCache::of(c.get())->addItem(wrong);
    PasswordCache::of(c.get())->addItem(right);
    EXPECT_EQ(open(c.get(), L"secret"), kSecret);
    EXPECT_TRUE(reading->calls.empty());
}

TEST_P(ZipEntryDecryptorMethods, TheListenersAnswersAndTheirCodes) {
    writeArchive(GetParam().method, GetParam().bits);
    const std::vector<std::string> wrong = refusedPassphrases(2);
    const struct {
        std::vector<Step> steps;
        u32 code;
        size_t calls;
    } rows[] = {
        {{{"", 1}}, ZT_E_PASSWORD_DECLINED, 1},
        {{{wrong[0]}, {"", 1}}, ZT_E_PASSWORD_WRONG, 2},
        {{{wrong[0]}, {"", 4}}, ZT_E_CANCEL, 2},
        {{{wrong[0]}, {wrong[1]}, {kPassword}}, 0, 3},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.calls);
        ZtPtr<ArchiveContext> c = readContext(&row.steps);
        openReader(c.get());
        std::string got;
        EXPECT_EQ(cvtest::errorCode([&] { got = open(c.get(), L"secret"); }), row.code);
        ASSERT_EQ(reading->calls.size(), row.calls);
        for (size_t i = 0; i < row.calls; ++i) EXPECT_EQ(reading->calls[i].attempt, i);
        if (row.code != 0) continue;
        EXPECT_EQ(got, kSecret);
        // The passphrase that opened it joined the job's cache: no second question.
        EXPECT_EQ(PasswordCache::of(c.get())->getCount(), 1u);
        EXPECT_EQ(open(c.get(), L"secret"), kSecret);
        EXPECT_EQ(reading->calls.size(), row.calls);
    }
    ZtPtr<ArchiveContext> none = readContext(nullptr);
    openReader(none.get());
    EXPECT_EQ(cvtest::errorCode([&] { open(none.get(), L"secret"); }),
              u32(ZT_E_NO_PASSWORD_LISTENER));
}

INSTANTIATE_TEST_SUITE_P(Methods, ZipEntryDecryptorMethods, ::testing::ValuesIn(kMethods),
                         [](const ::testing::TestParamInfo<Method>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ZipEntryDecryptorTest, NullArgumentsAreRefused) {
    writeArchive(ZT_ENCRYPT_TRADITIONAL, 0);
    ZtPtr<ArchiveContext> c = readContext(nullptr);
    openReader(c.get());
    ZtArchiveItem* item = reader->findItem(L"secret", ZT_QUERY_FILES);
    ASSERT_NE(item, nullptr);
    ZtPtr<ZtStream> stored = reader->extractStream(c.get(), item, ZT_EXTRACT_RAW);
    ZipEntryDecryptor decryptor(*reader);
    EXPECT_EQ(cvtest::errorCode([&] { decryptor.open(nullptr, stored.get(), item); }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(cvtest::errorCode([&] { decryptor.open(c.get(), nullptr, item); }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(cvtest::errorCode([&] { decryptor.open(c.get(), stored.get(), nullptr); }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(cvtest::errorCode([&] { decryptor.openStrong(nullptr, stored.get(), nullptr); }),
              u32(ZT_E_BAD_ARGUMENT));
}

// The header check refuses a passphrase of the cache before any data is deciphered; the listener
// is asked then, and its passphrase joins the cache.
TEST_F(ZipEntryDecryptorTest, StrongDataRefusesAWrongKeyByItsHeader) {
    writeArchive(kAes256, 256);
    const std::vector<Step> steps = {{kPassword}};
    ZtPtr<ArchiveContext> c = readContext(&steps);
    openReader(c.get());
    ZtSimpleSecureBuffer wrong;
    wrong.assign("not it", 6);
    PasswordCache::of(c.get())->addItem(wrong);
    EXPECT_EQ(open(c.get(), L"secret"), kSecret);
    ASSERT_EQ(reading->calls.size(), 1u);
    EXPECT_EQ(reading->calls[0].request, u32(ZT_PASSWORD_DECRYPT_ITEM));
    EXPECT_EQ(reading->calls[0].method, (kAes256 << 16) | 1);
    EXPECT_EQ(PasswordCache::of(c.get())->getCount(), 2u);
}

TEST_F(ZipEntryDecryptorTest, StreamsWithoutTrailerOrAuthenticationCodeHaveNoResult) {
    ZtPtr<ZtStream> plain = cvtest::StringStream::create("data");
    ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
    EXPECT_EQ(ZipEntryDecryptor::trailerResult(plain.get()), ZipEntryDecryptor::kNoTrailer);
    EXPECT_EQ(ZipEntryDecryptor::authenticationResult(plain.get(), item.get()), 0u);
}

}  // namespace

}  // namespace zip_entry_decryptor_test
}  // namespace
