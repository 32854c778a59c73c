// What an update carries from a ZIP source into the ZIP writer of its save: the method that opened
// an encrypted central directory (the directory and the new entries are encrypted with it without
// a new question, the MAC form included), the recipients that directory was made for (field
// 0x0019), and the archive comment as it was read, even one that a new comment could not be.
#include <algorithm>
#include <string>
#include <vector>

#include "api/zt_delay_archive.h"
#include "api/zt_zip_extract_archive.h"
#include "archive/delay_archive.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/item_options.h"
#include "engine/session.h"
#include "fs/file_stream.h"
#include "streams/memory_stream.h"
#include "support/recording_listener.h"
#include "support/stub_cert_store.h"
#include "support/test_pki.h"
#include "support/test_support.h"
#include "zip/zip_archive_item.h"
#include "zip/zip_create_archive.h"

namespace {
namespace delay_archive_write_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

constexpr u32 kAes256 = 0x6610;
constexpr u32 kMacExtension = 0x10000;

// Archive options whose directory encryption carries the MAC extension, which the stored options
// cannot express in their 16-bit flags.
class MacArchiveOptions : public ArchiveOptions {
public:
    ZT_ENCRYPT_METHOD getEncryptMethod(u32* bits, u32* flags) const override {
        ZT_ENCRYPT_METHOD method = ArchiveOptions::getEncryptMethod(bits, flags);
        if (flags && method >= 4) *flags |= kMacExtension;
        return method;
    }
};

std::vector<std::string> subjectsOf(ZtCertificateStore* store) {
    std::vector<std::string> out;
    ZtPtr<ZtCertificateIterator> it = store ? store->getIterator(0) : nullptr;
    while (ZtPtr<ZtCertificate> certificate = it ? it->next() : nullptr) {
        ZtString name;
        certificate->getText(name, u32{ZT_CERT_SUBJECT} | ZT_CERT_OPT_ATTRIBUTE);
        out.push_back(name.toUtf8());
    }
    std::sort(out.begin(), out.end());
    return out;
}

class DelayArchiveWriteTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        path = tmp.file("archive.zip");
        cvtest::writeFile(tmp.file("added.txt"), "added by the update\n");
    }

    // A fresh context whose password listener answers `passphrases` in turn and whose own
    // certificates ("zt_MyStore") are `mine` when given.
    ZtPtr<ArchiveContext> contextWith(std::vector<std::string> passphrases,
                                      ZtCertificateStore* mine = nullptr) {
        ZtPtr<ArchiveContext> c = ArchiveContext::create(session.get());
        c->addProgressListener(listener.get());
        passwords =
            ZtPtr<cvtest::ScriptedPasswordListener>(ztNew<cvtest::ScriptedPasswordListener>());
        for (std::string& p : passphrases) passwords->script.push_back({std::move(p)});
        c->setPasswordListener(passwords.get());
        if (mine) c->setObject(L"zt_MyStore", mine);
        return c;
    }

    // first.txt and second.txt written by the ZIP writer with `options` (the directory's
    // encryption) and, for a certificate directory, `recipients`.
    void writeSource(ArchiveOptions* options, const std::string& passphrase,
                     ZtCertificateStore* recipients = nullptr) {
        ZtPtr<ArchiveContext> c = contextWith({passphrase});
        passwords->recipients = recipients;
        ZtPtr<ZtStream> stream = FileStream::create(wide(path).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                                    ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        ZtPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
        writer->initialize(session.get(), c.get(), stream.get(), options, 0);
        ZtPtr<ItemOptions> items = ItemOptions::create(ZT_ARCHIVE_ZIP);
        for (const auto& [name, text] : kSourceEntries) {
            ZtStat stat;
            stat.setName(name);
            stat.setAttributes(0x81A40000u);
            stat.setSize(text.size());
            stat.setModifyDate(ZtDate(u64(1700000000)));
            std::string copy = text;
            ZtPtr<ZtStream> data =
                MemoryStream::create(reinterpret_cast<u8*>(copy.data()), u32(copy.size()));
            writer->addItem(c.get(), stat, nullptr, data.get(), items.get());
        }
        writer->save(c.get());
        EXPECT_EQ(passwords->requests.size(), 1u);  // the directory's, answered for every entry
    }

    // Opens the archive through `c`, adds added.txt and saves it over itself.
    void update(ArchiveContext* c) {
        ZtPtr<ZtDelayArchive> archive =
            ztOpenDelayFile(session.get(), c, wide(path).c_str(), ZT_ARCHIVE_DETECT, nullptr);
        ASSERT_NE(archive, nullptr);
        ASSERT_EQ(archive->itemCount(ZT_QUERY_FILES, true), 2u);
        ASSERT_NE(archive->addFile(c, wide(tmp.file("added.txt")).c_str(), nullptr, L"added.txt",
                                   nullptr, nullptr, 0),
                  nullptr);
        EXPECT_EQ(cvtest::errorCode(
                      [&] { archive->save(c, nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE); }),
                  0u);
    }

    std::string read(ZtDelayArchive* archive, ZtArchiveContext* c, const wchar_t* name) {
        ZtArchiveItem* item = archive->findItem(name, ZT_QUERY_FILES);
        EXPECT_NE(item, nullptr);
        if (!item) return "(missing)";
        std::vector<u8> block(1 << 12);
        ZtPtr<ZtStream> out = MemoryStream::create(block.data(), u32(block.size()));
        const u64 n = archive->extractToStream(c, item, out.get(), 0x0E);
        return std::string(reinterpret_cast<char*>(block.data()), n);
    }

    // Every entry of the updated archive, read back through `c`.
    void expectEveryEntry(ZtDelayArchive* archive, ZtArchiveContext* c) {
        ASSERT_NE(archive, nullptr);
        EXPECT_EQ(archive->itemCount(ZT_QUERY_FILES, true), 3u);
        for (const auto& [name, text] : kSourceEntries) EXPECT_EQ(read(archive, c, name), text);
        EXPECT_EQ(read(archive, c, L"added.txt"), "added by the update\n");
    }

    static ZtPtr<ArchiveOptions> encryptedDirectory(bool mac) {
        ZtPtr<ArchiveOptions> options = mac ? ZtPtr<ArchiveOptions>(ztNew<MacArchiveOptions>())
                                            : ZtPtr<ArchiveOptions>(ztNew<ArchiveOptions>());
        options->reset(ZT_ARCHIVE_ZIP);
        auto* directory =
            ztGetInterface<ZtArchiveOptionsCD>(options.get(), ZT_IID_ARCHIVE_OPTIONS_CD);
        directory->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(kAes256), 256, 0x0102);
        directory->setCompressMethodID(ZT_COMPRESS_DEFLATE, 6, 0);
        return options;
    }

    inline static const std::vector<std::pair<const wchar_t*, std::string>> kSourceEntries = {
        {L"first.txt", "the first entry\n"}, {L"second.txt", std::string(3000, 's') + "\n"}};

    ZtPtr<ZtSession> session = Session::create(nullptr, nullptr);
    ZtPtr<cvtest::RecordingProgressListener> listener =
        ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
    ZtPtr<cvtest::ScriptedPasswordListener> passwords;
    std::string path;
};

// A passphrase directory, plain and in the MAC form: the update asks nothing beyond the
// passphrase that opens the source, keeps the directory encrypted (no name in the clear) with
// the source's method, and every entry, old and new, opens with the same passphrase.
TEST_F(DelayArchiveWriteTest, AnUpdatedEncryptedDirectoryKeepsItsMethodInEitherForm) {
    for (const bool mac : {false, true}) {
        SCOPED_TRACE(mac ? "MAC form" : "plain form");
        writeSource(encryptedDirectory(mac).get(), "dir pass");

        ZtPtr<ArchiveContext> updating = contextWith({"dir pass"});
        update(updating.get());
        EXPECT_EQ(passwords->requests.size(), 1u);  // opening the source, nothing more
        const std::string bytes = cvtest::readFile(path);
        for (const char* name : {"first.txt", "second.txt", "added.txt"})
            EXPECT_EQ(bytes.find(name), std::string::npos) << name;

        ZtPtr<ArchiveContext> c = contextWith({"dir pass"});
        ZtPtr<ZtDelayArchive> archive =
            ztOpenDelayFile(session.get(), c.get(), wide(path).c_str(), ZT_ARCHIVE_DETECT, nullptr);
        expectEveryEntry(archive.get(), c.get());
        EXPECT_EQ(passwords->requests.size(), 1u);
        // The MAC form needs version 6.5 to extract, the added entry as much as the copied ones.
        for (const wchar_t* name : {L"first.txt", L"added.txt"}) {
            ZipArchiveItem* entry = ZipArchiveItem::from(archive->findItem(name, ZT_QUERY_FILES));
            ASSERT_NE(entry, nullptr);
            EXPECT_EQ(entry->getVersionToExtract() >= 65, mac);
        }
    }
}

// A directory encrypted for certificates: the update opens it with alice's identity, and the
// saved archive keeps both the key entries and the recipient list (field 0x0019), so that alice
// opens it again with her identity alone and bob with his.
TEST_F(DelayArchiveWriteTest, AnUpdatedCertificateDirectoryOpensWithTheSameIdentity) {
    REQUIRE_PEER("openssl");
    ZtPtr<ZtCertificate> alice = cvtest::testPkiSigner("alice");
    ZtPtr<ZtCertificate> bob = cvtest::testPkiSigner("bob");
    ZtPtr<cvtest::SelectAllCertStore> recipients = cvtest::SelectAllCertStore::create();
    recipients->push(alice.get());
    recipients->push(bob.get());
    writeSource(encryptedDirectory(false).get(), "", recipients.get());

    ZtPtr<cvtest::SelectAllCertStore> alices = cvtest::SelectAllCertStore::create();
    alices->push(alice.get());
    ZtPtr<ArchiveContext> updating = contextWith({}, alices.get());
    update(updating.get());
    EXPECT_TRUE(passwords->requests.empty());

    for (ZtCertificate* identity : {alice.get(), bob.get()}) {
        ZtPtr<cvtest::SelectAllCertStore> mine = cvtest::SelectAllCertStore::create();
        mine->push(identity);
        ZtPtr<ArchiveContext> c = contextWith({}, mine.get());
        ZtPtr<ZtDelayArchive> archive =
            ztOpenDelayFile(session.get(), c.get(), wide(path).c_str(), ZT_ARCHIVE_DETECT, nullptr);
        expectEveryEntry(archive.get(), c.get());
        EXPECT_TRUE(passwords->requests.empty());
        // The update archive answers for its ZIP source.
        ZtZipExtractArchive* zip = ztZipExtractArchiveOf(archive.get());
        ASSERT_NE(zip, nullptr);
        ZtPtr<ZtCertificateStore> listed = zip->getRecipientList();
        EXPECT_EQ(subjectsOf(listed.get()), subjectsOf(recipients.get()));
    }
}

// A comment holding the end record's signature, as Python's zipfile writes it: an update that
// leaves the comment alone saves it as it was read, and the peers that read the source (unzip,
// 7zz and bsdtar judge a signature by what follows it) read the result. A comment set anew with
// the signature is still refused, and the archive stays as it was.
TEST_F(DelayArchiveWriteTest, AReadCommentHoldingTheEndSignatureIsKeptAsItWas) {
    REQUIRE_PEER("python3");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    const std::string comment = "note: PK\x05\x06 inside";
    const char* make = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('first.txt', 'the first entry\n')
    z.comment = sys.argv[2].encode('latin-1')
)";
    auto made = cvtest::run({"python3", "-c", make, path, comment});
    ASSERT_EQ(made.status, 0) << made.err;
    auto peersList = [&](size_t entries) {
        auto unzip = cvtest::run({"unzip", "-Z1", path});
        EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
        EXPECT_EQ(size_t(std::count(unzip.out.begin(), unzip.out.end(), '\n')), entries);
        auto sevenZip = cvtest::run({"7zz", "t", path});
        EXPECT_EQ(sevenZip.status, 0) << sevenZip.out << sevenZip.err;
        auto bsdtar = cvtest::run({"bsdtar", "-tf", path});
        EXPECT_EQ(bsdtar.status, 0) << bsdtar.err;
        EXPECT_EQ(size_t(std::count(bsdtar.out.begin(), bsdtar.out.end(), '\n')), entries);
    };
    peersList(1);

    ZtPtr<ArchiveContext> c = contextWith({});
    ZtPtr<ZtDelayArchive> archive =
        ztOpenDelayFile(session.get(), c.get(), wide(path).c_str(), ZT_ARCHIVE_DETECT, nullptr);
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(ZtString(archive->getComment()).toUtf8(), comment);
    ASSERT_NE(archive->addFile(c.get(), wide(tmp.file("added.txt")).c_str(), nullptr, L"added.txt",
                               nullptr, nullptr, 0),
              nullptr);
    EXPECT_EQ(cvtest::errorCode([&] {
                  archive->save(c.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE);
              }),
              0u);
    const std::string saved = cvtest::readFile(path);
    EXPECT_EQ(saved.substr(saved.size() - comment.size()), comment);
    peersList(2);

    // Reloaded from the saved file: the same comment, and both entries.
    ZtPtr<ZtDelayArchive> again =
        ztOpenDelayFile(session.get(), c.get(), wide(path).c_str(), ZT_ARCHIVE_DETECT, nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(ZtString(again->getComment()).toUtf8(), comment);
    EXPECT_EQ(read(again.get(), c.get(), L"first.txt"), "the first entry\n");
    EXPECT_EQ(read(again.get(), c.get(), L"added.txt"), "added by the update\n");

    // A new comment with the signature cannot be stored: 104, the file as it was.
    again->setComment(L"new PK\x05\x06 comment");
    EXPECT_EQ(cvtest::errorCode(
                  [&] { again->save(c.get(), nullptr, nullptr, nullptr, nullptr, ZT_SORT_NONE); }),
              u32(ZT_E_BAD_ARGUMENT));
    EXPECT_EQ(cvtest::readFile(path), saved);
    EXPECT_TRUE(passwords->requests.empty());
}

}  // namespace

}  // namespace delay_archive_write_test
}  // namespace
