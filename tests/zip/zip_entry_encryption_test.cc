// ZipEntryEncryption on its own, over a writer on a file: what it decides for an entry (method,
// overhead, passphrase), when it asks the password listener (once per entry for a passphrase, once
// per job and algorithm for strong encryption, never after "skip all"), the stream it puts into the
// chain, and the directory method that encrypts every entry.

#include "zip/zip_entry_encryption.h"

#include "engine/session.h"
#include "zip_writer_fixture.h"

namespace {
namespace zip_entry_encryption_test {
namespace {

using cvtest::ScriptedPasswordListener;
using Step = ScriptedPasswordListener::Step;

constexpr u32 kAes128 = 0x660E;
constexpr u32 kAes256 = 0x6610;

class ZipEntryEncryptionTest : public cvtest::ZipWriterTest {
protected:
    void SetUp() override {
        ZipWriterTest::SetUp();
        real = Session::create(nullptr, nullptr);
        context = ArchiveContext::create(real.get());
        context->addProgressListener(listener.get());
        passwords = ZtPtr<ScriptedPasswordListener>(ztNew<ScriptedPasswordListener>());
        context->setPasswordListener(passwords.get());
    }
    // A writer on out.zip over the engine's session, with `options` as its archive options.
    void openWriter(ZtArchiveOptions* options = nullptr) {
        archivePath = tmp.file("out.zip");
        ZtPtr<ZtStream> stream =
            FileStream::create(cvtest::wideOf(archivePath).c_str(), ZT_ACCESS_READ_WRITE, 0,
                               ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        writer = ZipCreateArchive::create();
        writer->initialize(real.get(), context.get(), stream.get(),
                           options ? options : archiveOptions.get(), 0);
        encryption = std::make_unique<ZipEntryEncryption>(*writer);
    }
    // A record for a new entry named `name` (not placed in any tree).
    static ZtPtr<ZipCreateItemData> record(const wchar_t* name) {
        ZtPtr<ZipCreateItemData> data = ZipCreateItemData::create();
        data->item = ZipArchiveItem::create();
        data->item->setName(name);
        return data;
    }
    static ZtPtr<ItemOptions> encrypting(u32 method, u32 bits) {
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        options->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(method), bits, 1);
        return options;
    }
    // The bytes the chain writes for `plain` through the record's cipher.
    std::string enciphered(ZipCreateItemData* data, const std::string& plain) {
        ZtPtr<ZtStream> sink = ztCreateMemoryStream(nullptr, 1 << 16);
        ZtPtr<ZtStream> cipher = encryption->openCipherStream(context.get(), sink.get(), data);
        ztStreamWriteAll(cipher.get(), plain.data(), u32(plain.size()));
        ZipEntryEncryption::closeCipherStream(data);
        std::string bytes(static_cast<size_t>(sink->tell()), '\0');
        sink->seek(0, ZT_SEEK_BEGIN, 0);
        ztStreamReadFully(sink.get(), bytes.data(), u32(bytes.size()));
        return bytes;
    }

    ZtPtr<Session> real;
    ZtPtr<ScriptedPasswordListener> passwords;
    std::unique_ptr<ZipEntryEncryption> encryption;
};

TEST_F(ZipEntryEncryptionTest, AnEntryWithoutEncryptionGetsNoCipher) {
    openWriter();
    ZtPtr<ZipCreateItemData> data = record(L"plain");
    encryption->setEncryptMethod(context.get(), itemOptions.get(), data.get());
    EXPECT_FALSE(data->item->isEncrypted());
    EXPECT_EQ(data->overhead, 0u);
    EXPECT_EQ(enciphered(data.get(), "text"), "text");
    EXPECT_TRUE(passwords->calls.empty());
}

TEST_F(ZipEntryEncryptionTest, APassphraseIsAskedOncePerEntry) {
    passwords->script = {{"pass"}};
    openWriter();
    ZtPtr<ZipCreateItemData> data = record(L"secret");
    ZtPtr<ItemOptions> traditional = encrypting(ZT_ENCRYPT_TRADITIONAL, 0);
    encryption->setEncryptMethod(context.get(), traditional.get(), data.get());
    // A second pass over the entry (stored after all) reuses the answer.
    encryption->setEncryptMethod(context.get(), traditional.get(), data.get());
    ASSERT_EQ(passwords->calls.size(), 1u);
    EXPECT_EQ(passwords->calls[0].request, u32(ZT_PASSWORD_ENCRYPT));
    EXPECT_EQ(passwords->calls[0].item, "secret");
    EXPECT_TRUE(data->item->isEncrypted());
    EXPECT_EQ(data->overhead, 12u);
    // The 12-byte header, then the enciphered text; the check byte needs a data descriptor.
    const std::string bytes = enciphered(data.get(), "plain text");
    EXPECT_EQ(bytes.size(), 12u + 10u);
    EXPECT_EQ(bytes.find("plain text"), std::string::npos);
    EXPECT_TRUE(data->item->getGeneralFlags() & kZipFlagDescriptor);
}

TEST_F(ZipEntryEncryptionTest, TheListenersAnswersWhenWriting) {
    const struct {
        Step step;
        u32 code;  // 0: the entry goes out unencrypted
    } rows[] = {
        {{"", 1}, 0},                       // skip this entry
        {{"", 4}, ZT_E_CANCEL},             // cancel
        {{""}, ZT_E_PASSWORD_DECLINED},     // an empty passphrase
        {{"", 3}, ZT_E_PASSWORD_DECLINED},  // declined without choosing to skip
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.step.answer);
        passwords->script = {row.step};
        passwords->next = 0;
        openWriter();
        ZtPtr<ZipCreateItemData> data = record(L"entry");
        ZtPtr<ItemOptions> aes = encrypting(ZT_ENCRYPT_AE2, 256);
        EXPECT_EQ(cvtest::errorCode(
                      [&] { encryption->setEncryptMethod(context.get(), aes.get(), data.get()); }),
                  row.code);
        if (row.code == 0) {
            EXPECT_FALSE(data->item->isEncrypted());
        }
    }
    context->setPasswordListener(nullptr);
    openWriter();
    ZtPtr<ZipCreateItemData> data = record(L"entry");
    ZtPtr<ItemOptions> aes = encrypting(ZT_ENCRYPT_AE2, 256);
    EXPECT_EQ(cvtest::errorCode(
                  [&] { encryption->setEncryptMethod(context.get(), aes.get(), data.get()); }),
              u32(ZT_E_NO_PASSWORD_LISTENER));
}

TEST_F(ZipEntryEncryptionTest, SkipAllLeavesEveryLaterEntryUnasked) {
    passwords->script = {{"", 2}};
    openWriter();
    ZtPtr<ItemOptions> traditional = encrypting(ZT_ENCRYPT_TRADITIONAL, 0);
    for (const wchar_t* name : {L"one", L"two", L"three"}) {
        ZtPtr<ZipCreateItemData> data = record(name);
        encryption->setEncryptMethod(context.get(), traditional.get(), data.get());
        EXPECT_FALSE(data->item->isEncrypted());
    }
    EXPECT_EQ(passwords->calls.size(), 1u);
    // Each skipped entry is reported with the answer.
    EXPECT_EQ(listener->ends(ZT_PROGRESS_ENCRYPT).size(), 3u);
}

TEST_F(ZipEntryEncryptionTest, OneStrongMasterServesTheJobWithAFreshKeyPerPass) {
    passwords->script = {{"strong pass"}};
    openWriter();
    ZtPtr<ItemOptions> aes = encrypting(kAes128, 128);
    ZtPtr<ZipCreateItemData> first = record(L"first");
    ZtPtr<ZipCreateItemData> second = record(L"second");
    encryption->setEncryptMethod(context.get(), aes.get(), first.get());
    encryption->setEncryptMethod(context.get(), aes.get(), second.get());
    EXPECT_EQ(passwords->calls.size(), 1u);
    EXPECT_EQ(first->strongMethod.get(), second->strongMethod.get());
    EXPECT_TRUE(first->item->isStrongEncrypted());
    EXPECT_NE(first->item->getExtraSize(), 0u);  // field 0x0017
    EXPECT_GT(first->overhead, 22u);
    // Two passes over one entry never share an IV: the decryption headers in front differ.
    const std::string once = enciphered(first.get(), "data");
    const std::string again = enciphered(first.get(), "data");
    ASSERT_GT(once.size(), first->decryptionHeader.getLength());
    EXPECT_NE(once.substr(0, 18), again.substr(0, 18));
}

TEST_F(ZipEntryEncryptionTest, AnEncryptedDirectoryEncryptsEveryEntry) {
    passwords->script = {{"directory pass"}};
    ZtPtr<ArchiveOptions> options = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
    options->setTempPath(cvtest::wideOf(tmp.path()).c_str());
    auto* directory = ztGetInterface<ZtArchiveOptionsCD>(options.get(), ZT_IID_ARCHIVE_OPTIONS_CD);
    ASSERT_NE(directory, nullptr);
    directory->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(kAes256), 256, 1);
    openWriter(options.get());
    EXPECT_TRUE(encryption->setupCentral(context.get(), options.get()));
    ASSERT_NE(encryption->getCentralMethod(), nullptr);
    // The writer's own part asked when it was initialised; this part takes the job's method.
    EXPECT_EQ(passwords->calls.size(), 1u);
    ZtPtr<ZipCreateItemData> data = record(L"entry");
    encryption->setEncryptMethod(context.get(), itemOptions.get(), data.get());
    EXPECT_TRUE(data->item->isStrongEncrypted());
    u32 bits = 0;
    EXPECT_EQ(u32(data->item->getEncryptMethod(&bits, nullptr)), kAes256);
    EXPECT_EQ(bits, 256u);
}

TEST_F(ZipEntryEncryptionTest, AnEncryptedFlagWithoutItsCipherIsRefused) {
    openWriter();
    ZtPtr<ZipCreateItemData> data = record(L"entry");
    data->item->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(kAes256), 256, 1);
    ZtPtr<ZtStream> sink = ztCreateMemoryStream(nullptr, 64);
    EXPECT_EQ(cvtest::errorCode(
                  [&] { encryption->openCipherStream(context.get(), sink.get(), data.get()); }),
              u32(ZT_E_NOT_AVAILABLE));
}

}  // namespace

}  // namespace zip_entry_encryption_test
}  // namespace
