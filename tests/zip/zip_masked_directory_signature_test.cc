// Signed compressed and encrypted central directories: the signer field 0x0016, the certificate
// store 0x0014 and the recipients 0x0019 travel in the archive extra data record in front of the
// headers, the signature record follows the stored directory, and the reader verifies the digest
// of the plain directory bytes. Compressed directories are also checked by a Python script with
// its own decoders; no peer program reads compressed or encrypted directories. Damaged or lying
// fields of the record become statuses and never cost an entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "certificates/key_store_identity.h"
#include "certificates/x509_cert_apple.h"
#include "core/zt_persist.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/item_options.h"
#include "engine/session.h"
#include "fs/file_stream.h"
#include "support/fake_certificate.h"
#include "support/recording_listener.h"
#include "support/stub_cert_store.h"
#include "support/test_pki.h"
#include "support/test_support.h"
#include "zip/extra_field.h"
#include "zip/zip_create_archive.h"
#include "zip/zip_ds.h"
#include "zip/zip_extract_archive.h"
#include "zip/zip_reader_support.h"
#include "zip/zip_writer_fixture.h"

namespace {
namespace zip_masked_directory_signature_test {
namespace {

using namespace cvtest;

// The two encryption values are cast to ZT_ENCRYPT_METHOD and paired with key sizes of 128 and 256
// bits. The two hash values go to addSignature; in a signer field they are stored low byte first,
// so 0x800C appears as the bytes 0C 80 in the hand-made signer of the parseCentral test.
constexpr u32 kAes128 = 0x660E;
constexpr u32 kAes256 = 0x6610;
constexpr u16 kSha1 = 0x8004;
constexpr u16 kSha256 = 0x800C;

using RefusingRecipient = RefusingCertificate;

// The phase lines that tell about signatures (20 to 22).
std::string signatureReport(const RecordingProgressListener& listener) {
    // A recorded line is one letter, the phase number and the rest, as in "E21 - 5". Dropping the
    // letter leaves "21 - 5", and stoul stops at the blank and gives 21. A line without digits in
    // second place would make stoul throw.
    std::string out;
    for (const std::string& line : listener.lines) {
        const u32 phase = static_cast<u32>(std::stoul(line.substr(1)));
        // Of the begin lines just B20 is kept; B21 and B22 are dropped, while the other lines of
        // phases 20 to 22 pass. An empty result therefore means that no signature work was
        // reported at all, which several tests compare against.
        if (phase >= 20 && phase <= 22 && !(line[0] == 'B' && phase != 20)) out += line + "\n";
    }
    return out;
}

// Gives the subject texts in the order of the store's iterator. A null store or a null iterator
// gives an empty list, so a caller may pass the result of getRecipientList without testing it
// first.
std::vector<std::string> subjectsOf(ZtCertificateStore* store) {
    std::vector<std::string> out;
    ZtPtr<ZtCertificateIterator> it = store ? store->getIterator(0) : nullptr;
    while (ZtPtr<ZtCertificate> certificate = it ? it->next() : nullptr) {
        ZtString name;
        certificate->getText(name, u32{ZT_CERT_SUBJECT} | ZT_CERT_OPT_ATTRIBUTE);
        out.push_back(name.toUtf8());
    }
    return out;
}

// Options are set first, then open() or write() makes the archive at `path`, and read() loads its
// bytes, possibly altered, through a new context. The options are read when the writer is
// initialized, so a test has to finish setting them before it calls open(). The members for the
// listener, the password listener and the stream belong to the latest context or reader and are
// replaced by the next one.
class ZipMaskedSignatureTest : public TempDirTest {
protected:
    void SetUp() override {
        REQUIRE_PEER("openssl");
        session = Session::create(nullptr, nullptr);
        archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        archiveOptions->setTempPath(wideOf(tmp.path()).c_str());
        itemOptions = ItemOptions::create(ZT_ARCHIVE_ZIP);
        itemOptions->setPathStorage(1);
        path = tmp.file("masked.zip");
        alice = testPkiSigner("alice");
        // Lines of 18 characters plus the digits of the number: 10 of 19, 90 of 20 and 200 of 21
        // bytes, 6190 bytes in all. The repetition gives the compressors something to work on, and
        // the archive stays small enough for the 16-bit offsets that one test reads by hand.
        for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + " of the text\n";
    }
    // Looked up anew at each call, because tests replace archiveOptions inside their loops; a
    // pointer kept from before would still refer to the old options.
    ZtArchiveOptionsCD* directory() {
        return ztGetInterface<ZtArchiveOptionsCD>(archiveOptions.get(), ZT_IID_ARCHIVE_OPTIONS_CD);
    }
    void signDirectory(u16 hashAlg) {
        // Bit 0x04 selects the directory and is the bit that the reader's getAuthMethod is tested
        // for. Entries are signed through itemOptions with 0x02 instead, so the two can be
        // switched on separately.
        archiveOptions->setAuthMethod(0x04);
        archiveOptions->addSignature(alice.get(), hashAlg, nullptr, 0);
    }
    // A fresh context whose password listener answers `passphrase` (and hands `recipients`).
    ZtPtr<ArchiveContext> contextWith(const std::string& passphrase,
                                      ZtCertificateStore* recipients = nullptr) {
        // Both listener members are replaced here. A report or a list of password requests must be
        // taken before the next contextWith, read or write call, or it will describe the newer
        // context.
        ZtPtr<ArchiveContext> c = ArchiveContext::create(session.get());
        listener = ZtPtr<RecordingProgressListener>(ztNew<RecordingProgressListener>());
        c->addProgressListener(listener.get());
        passwords = ZtPtr<ScriptedPasswordListener>(ztNew<ScriptedPasswordListener>());
        passwords->script = {{passphrase}};
        passwords->recipients = recipients;
        c->setPasswordListener(passwords.get());
        return c;
    }
    void add(ZtArchiveContext* c, const std::wstring& name, const std::string& data) {
        ZtStat stat;
        stat.setName(name.c_str());
        // The upper 16 bits are a Unix mode: 0x81A4 is octal 100644, a regular file with
        // permissions 0644.
        stat.setAttributes(0x81A40000u);
        stat.setSize(data.size());
        stat.setModifyDate(ZtDate(u64(1700000000)));
        ZtPtr<ZtStream> stream = StringStream::create(data);
        writer->addItem(c, stat, nullptr, stream.get(), itemOptions.get());
    }
    void open(ZtArchiveContext* c) {
        // ZT_CREATE_ALWAYS lets the rows of a loop write over the same path. This local pointer
        // hides the member `stream`, which belongs to the reading side and must not be touched
        // here.
        ZtPtr<ZtStream> stream = FileStream::create(wideOf(path).c_str(), ZT_ACCESS_READ_WRITE, 0,
                                                    ZT_CREATE_ALWAYS, nullptr, nullptr, 0);
        writer = ZipCreateArchive::create();
        writer->initialize(session.get(), c, stream.get(), archiveOptions.get(), 0);
    }
    // text.txt and empty.txt, saved.
    void write(const std::string& passphrase = "dir pass",
               ZtCertificateStore* recipients = nullptr) {
        ZtPtr<ArchiveContext> c = contextWith(passphrase, recipients);
        open(c.get());
        add(c.get(), L"text.txt", text);
        add(c.get(), L"empty.txt", "");
        writer->save(c.get());
        // Callers read `path` as soon as this returns, so the writer is released now and not when
        // the next open() replaces it.
        writer.reset();
    }
    // A reader over `bytes` through a context answering `passphrase`.
    ZtPtr<ZipExtractArchive> read(const std::string& bytes, const std::string& passphrase,
                                  ZtPtr<ArchiveContext>& c) {
        // The context is handed back through `c` because extraction needs it again after loading.
        // The listener that goes with it is in the member `listener`, so the signature lines of
        // the load can be read there.
        c = contextWith(passphrase);
        stream = memoryStreamOf(bytes);
        return openZip(stream.get(), c.get(), session.get());
    }
    std::string checkCompressed() {
        // The script looks at the file at `path`, not at bytes a test holds in memory, so it has
        // to run before that file is written again. Its output is searched as plain text, blanks
        // included, and a failing status is reported without ending the test.
        RunResult r =
            run({"python3", sourceDir() + "/tests/zip/zip_compressed_directory_check.py", path});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    ZtPtr<Session> session;
    ZtPtr<ArchiveOptions> archiveOptions;
    ZtPtr<ItemOptions> itemOptions;
    ZtPtr<RecordingProgressListener> listener;
    ZtPtr<ScriptedPasswordListener> passwords;
    ZtPtr<ZipCreateArchive> writer;
    ZtPtr<ZtStream> stream;
    ZtPtr<ZtCertificate> alice;
    std::string path;
    std::string text;
};

// Every row is written, loaded and extracted. Where the directory is signed, the same bytes are
// then damaged in two ways, to show that the status changes while both entries remain listed.
TEST_F(ZipMaskedSignatureTest, SignedCompressedAndEncryptedDirectoriesRoundTrip) {
    REQUIRE_PEER("python3");
    const struct {
        const char* name;
        ZT_COMPRESS_METHOD compress;
        u32 encrypt;
        u16 hashAlg;
        bool items;      // the entries are signed
        bool directory;  // the directory is signed
    } rows[] = {
        {"deflate sha-256", ZT_COMPRESS_DEFLATE, 0, kSha256, true, true},
        {"bzip2 sha-1", ZT_COMPRESS_BZIP2, 0, kSha1, false, true},
        {"lzma sha-256", ZT_COMPRESS_LZMA, 0, kSha256, false, true},
        {"aes-256 stored sha-256", ZT_COMPRESS_STORE, kAes256, kSha256, true, true},
        {"aes-128 deflate sha-1", ZT_COMPRESS_DEFLATE, kAes128, kSha1, false, true},
        {"deflate, entries alone signed", ZT_COMPRESS_DEFLATE, 0, kSha256, true, false},
        {"aes-256, entries alone signed", ZT_COMPRESS_DEFLATE, kAes256, kSha1, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // New options for each row, since addSignature adds to what is there and a method or key
        // set for the row before would otherwise carry over.
        archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        archiveOptions->setTempPath(wideOf(tmp.path()).c_str());
        itemOptions = ItemOptions::create(ZT_ARCHIVE_ZIP);
        itemOptions->setPathStorage(1);
        directory()->setCompressMethodID(row.compress, 6, 0);
        if (row.encrypt)
            directory()->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(row.encrypt),
                                          row.encrypt == kAes256 ? 256 : 128, 1);
        if (row.directory) signDirectory(row.hashAlg);
        if (row.items) {
            itemOptions->setAuthMethod(0x02);
            itemOptions->addSignature(alice.get(), row.hashAlg, nullptr, 0);
        }
        write();
        const std::string bytes = readFile(path);
        // The Python check decodes a compressed directory itself, finds the signer field and
        // the store in the record in front of the headers and checks the signature and the end
        // record's digest.
        if (!row.encrypt && row.compress != ZT_COMPRESS_LZMA) {
            // Of the seven rows three get here: two with a signed directory, deflate and bzip2,
            // and the deflate row whose entries alone are signed.
            const std::string out = checkCompressed();
            if (row.directory) {
                EXPECT_NE(out.find("\"central\": \"ok\""), std::string::npos) << out;
                EXPECT_NE(out.find("\"hash\": \"ok\""), std::string::npos) << out;
                // Field numbers are printed in decimal: 22 is the signer 0x0016 and 20 the store
                // 0x0014, in that order. The algorithm is decimal too, so 0x800C is searched as
                // 32780 and 0x8004 as 32772.
                EXPECT_NE(out.find("\"fields\": [22, 20]"), std::string::npos) << out;
                EXPECT_NE(out.find("\"alg\": " + std::to_string(row.hashAlg)), std::string::npos)
                    << out;
            } else {
                EXPECT_NE(out.find("\"central\": \"none\""), std::string::npos) << out;
                EXPECT_NE(out.find("\"fields\": [20]"), std::string::npos) << out;
            }
            EXPECT_NE(out.find("CN=J"), std::string::npos) << out;
        }

        ZtPtr<ArchiveContext> c;
        ZtPtr<ZipExtractArchive> reader = read(bytes, "dir pass", c);
        EXPECT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 2u);
        // Taken right after loading, before the lines are cleared for the extraction below. At
        // this point just the directory can have been verified, which is why rows with signed
        // entries alone must give an empty report.
        const std::string report = signatureReport(*listener);
        EXPECT_EQ(reader->getZtDSInfo(nullptr), row.directory);
        EXPECT_EQ(reader->getAuthMethod() & 0x4, row.directory ? 0x4 : 0);
        if (row.directory) {
            EXPECT_NE(report.find("B20 "), std::string::npos) << report;
            EXPECT_NE(report.find("E21 - 0"), std::string::npos) << report;
        } else {
            EXPECT_EQ(report, "");
        }
        // The entries' signers come from the store the record carried.
        EXPECT_TRUE(reader->getCertificateStore());
        // The fields are taken out of the record the reader keeps.
        auto* kept = static_cast<ZtZipCentralExtraData*>(
            reader->getInterface(ZT_IID_ZIP_CENTRAL_EXTRA_DATA));
        ASSERT_NE(kept, nullptr);
        u32 size = 0;
        // A null result means that the signer is gone from the kept record. The width argument
        // matters: fields in this record have a 4-byte size behind the id, while those in an
        // entry's extra data have a 2-byte size.
        EXPECT_EQ(ztGetExtraFieldData(0x0016, size, kept->getExtraData(), kept->getExtraSize(),
                                      ZT_EXTRA_WIDTH_RECORD),
                  nullptr);
        ZtArchiveItem* item = reader->findItem(L"text.txt", ZT_QUERY_ALL);
        ASSERT_NE(item, nullptr);
        // Without clearing, the "E21 - 0" of the directory check would satisfy the test for the
        // entry's own signature.
        listener->lines.clear();
        EXPECT_EQ(contentOf(reader.get(), item, c.get()), text);
        if (row.items) {
            EXPECT_NE(signatureReport(*listener).find("E21 - 0"), std::string::npos)
                << signatureReport(*listener);
        }
        // The rest damages the signature record of the directory, which exists just in the rows
        // that sign it.
        if (!row.directory) continue;

        // A changed signature byte does not verify; a cut record is damage.
        const size_t record = bytes.rfind(std::string("PK\x05\x05", 4));
        ASSERT_NE(record, std::string::npos);
        // The signature value ends the record.
        const size_t recordEnd = record + 6 + (u8(bytes[record + 4]) | u8(bytes[record + 5]) << 8);
        std::string changed = bytes;
        // Flipping one bit guarantees a different byte whatever the value was. The fifth byte from
        // the end lies in the signature value, so the record still parses and it is the
        // verification that ends with status 5.
        changed[recordEnd - 5] ^= 0x40;
        reader = read(changed, "dir pass", c);
        EXPECT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 2u);
        EXPECT_NE(signatureReport(*listener).find("E21 - 5"), std::string::npos)
            << signatureReport(*listener);
        // Start again from the good bytes, so that the second damage is tested alone. With its
        // third byte changed the record reads PK 07 05 and is no longer recognized, which gives
        // the same 1117 as a signer field that has no record at all.
        changed = bytes;
        changed[record + 2] = 0x07;
        reader = read(changed, "dir pass", c);
        EXPECT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 2u);
        EXPECT_NE(signatureReport(*listener).find("E20 - 1117"), std::string::npos)
            << signatureReport(*listener);
    }
}

// The recipients an encrypted directory was made for travel in field 0x0019 and come back
// through getRecipientList; a recipient that could not take the key is not listed.
TEST_F(ZipMaskedSignatureTest, TheDirectoryRecipientsAreReadBack) {
    ZtPtr<ZtCertificate> bob = testPkiSigner("bob");
    // Placed between alice and bob, so the test also shows that a refusal does not stop the
    // recipients behind it from being taken.
    ZtPtr<RefusingRecipient> refusing(ztNew<RefusingRecipient>());
    ZtPtr<SelectAllCertStore> to = SelectAllCertStore::create();
    to->push(alice.get());
    to->push(refusing.get());
    to->push(bob.get());
    // The last argument is 0x0102 here, where certificates open the directory, and 1 in the tests
    // that use a passphrase. The recipients themselves reach the writer through the password
    // listener that contextWith sets up.
    directory()->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(kAes256), 256, 0x0102);
    directory()->setCompressMethodID(ZT_COMPRESS_DEFLATE, 6, 0);
    write("", to.get());

    // alice opens the directory with her own certificate, without a prompt.
    ZtPtr<SelectAllCertStore> mine = SelectAllCertStore::create();
    mine->push(alice.get());
    ZtPtr<ArchiveContext> c = contextWith("");
    // The store has to be in the context before the archive is opened, because the directory is
    // decrypted during the load. That is why this test does the steps of read() itself. The empty
    // request list then shows that the password listener was not asked.
    c->setObject(L"zt_MyStore", mine.get());
    stream = memoryStreamOf(readFile(path));
    ZtPtr<ZipExtractArchive> reader = openZip(stream.get(), c.get(), session.get());
    EXPECT_TRUE(passwords->requests.empty());
    EXPECT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 2u);
    EXPECT_EQ(contentOf(reader.get(), reader->findItem(L"text.txt", ZT_QUERY_ALL), c.get()), text);
    ZtPtr<ZtCertificateStore> listed = reader->getRecipientList();
    ASSERT_TRUE(listed);
    std::vector<std::string> names = subjectsOf(listed.get());
    // The expected subjects are produced by the same function from a store without the refusing
    // certificate. Both lists are sorted because the order in which recipients come back is not
    // part of what is tested.
    ZtPtr<SelectAllCertStore> both = SelectAllCertStore::create();
    both->push(alice.get());
    both->push(bob.get());
    std::vector<std::string> expected = subjectsOf(both.get());
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    EXPECT_EQ(reader->getAuthMethod() & 0x4, 0);  // recipients alone sign nothing
}

// setCertificateStore(25, ...) on a passphrase-only encrypted directory lists that store's
// certificates in 0x0019; a compressed directory that is not encrypted carries no 0x0019.
TEST_F(ZipMaskedSignatureTest, AGivenRecipientListTravelsWithAnEncryptedDirectoryOnly) {
    REQUIRE_PEER("python3");
    ZtPtr<ZtCertificate> bob = testPkiSigner("bob");
    ZtPtr<SelectAllCertStore> given = SelectAllCertStore::create();
    given->push(bob.get());
    for (const bool encrypted : {true, false}) {
        SCOPED_TRACE(encrypted);
        archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        archiveOptions->setTempPath(wideOf(tmp.path()).c_str());
        if (encrypted)
            directory()->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(kAes128), 128, 1);
        directory()->setCompressMethodID(ZT_COMPRESS_DEFLATE, 6, 0);
        ZtPtr<ArchiveContext> w = contextWith("dir pass");
        open(w.get());
        // Set between open() and save(), since it goes to the writer and not into the options. The
        // context was made without recipients, so a certificate listed in the encrypted archive
        // can have come from nowhere but `given`.
        writer->setCertificateStore(0x0019, given.get());
        add(w.get(), L"text.txt", text);
        writer->save(w.get());
        writer.reset();

        ZtPtr<ArchiveContext> c;
        ZtPtr<ZipExtractArchive> reader = read(readFile(path), "dir pass", c);
        EXPECT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 1u);
        ZtPtr<ZtCertificateStore> listed = reader->getRecipientList();
        if (encrypted) {
            ASSERT_TRUE(listed);
            EXPECT_EQ(subjectsOf(listed.get()), subjectsOf(given.get()));
        } else {
            // Both a null list and an empty one are accepted here. The script then confirms from
            // the file itself that the record has no fields: nothing is signed, so there is no
            // signer or store either.
            EXPECT_TRUE(subjectsOf(listed.get()).empty());
            const std::string out = checkCompressed();
            EXPECT_NE(out.find("\"fields\": []"), std::string::npos) << out;
        }
    }
}

// Fields of the archive extra data record from a damaged or foreign archive: each becomes a
// status (or is ignored), and every entry still loads and extracts.
TEST_F(ZipMaskedSignatureTest, DamagedRecordFieldsBecomeStatuses) {
    // A genuine signer field and store, from a signed plain directory.
    signDirectory(kSha256);
    write();
    ZtPtr<ArchiveContext> c;
    ZtPtr<ZipExtractArchive> plain = read(readFile(path), "", c);
    ZipDS* state = plain->getSignatureState();
    ASSERT_NE(state, nullptr);
    std::string store;
    {
        ZtBuffer field;
        ASSERT_TRUE(state->buildStoreField(0x0014, field));
        store.assign(reinterpret_cast<const char*>(field.bytes()), field.getLength());
    }
    const std::string bytes = readFile(path);
    const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    // Offset 16 of the end record holds the directory offset in 32 bits. The low 16 are enough as
    // long as the archive stays below 64 KiB.
    const size_t cd = (bytes[end + 16] & 0xFF) | (bytes[end + 17] & 0xFF) << 8;
    std::string signer;
    // A central header has 46 fixed bytes, then the name, then the extra data; the two lengths are
    // at 28 and 30. With the 8-byte name text.txt the extra data starts at cd + 54. Just the low
    // byte of each length is used, so both must stay below 256.
    for (size_t p = cd + 46 + (bytes[cd + 28] & 0xFF), stop = p + (bytes[cd + 30] & 0xFF);
         p + 4 <= stop;) {
        // Entry extra fields have a 4-byte header, two for the id and two for the size. The signer
        // is kept without it, because field() below puts the 6-byte header of the record form in
        // front.
        const size_t n = (bytes[p + 2] & 0xFF) | (bytes[p + 3] & 0xFF) << 8;
        if ((bytes[p] & 0xFF) == 0x16 && bytes[p + 1] == 0) signer = bytes.substr(p + 4, n);
        p += 4 + n;
    }
    // Stops here if the header layout ever changes, as the rows below would otherwise be built
    // from an empty signer and test something else.
    ASSERT_FALSE(signer.empty());

    // Builds one field in the record form: id in two bytes, size in four, low byte first, then the
    // data. Nine bytes for 0x0014 give 14 00 09 00 00 00 and the data, 15 bytes. Passing `claimed`
    // writes a size that does not match the data; its default means the true size.
    auto field = [](u16 id, const std::string& data, u32 claimed = 0xFFFFFFFF) {
        std::string f(6, '\0');
        const u32 size = claimed == 0xFFFFFFFF ? static_cast<u32>(data.size()) : claimed;
        f[0] = static_cast<char>(id);
        f[1] = static_cast<char>(id >> 8);
        for (int i = 0; i < 4; ++i) f[2 + i] = static_cast<char>(size >> (8 * i));
        return f + data;
    };
    std::string version3 = signer;
    // The signer data starts with its version, low byte first, so this one byte turns a genuine
    // signer into one of a version the reader does not take.
    version3[0] = 3;
    const struct {
        const char* name;
        // The archives made from these blocks are not signed. A whole signer therefore lacks its
        // signature record and gives 1117, while a cut one or one of another version gives 1111. A
        // size of 0x7FFFFFF0 ends the walk over the fields, so the signer behind it is not seen
        // and nothing is reported.
        std::string block;
        const char* report;  // in the signature phases, or "" for none at all
    } rows[] = {
        {"signer without its record", field(0x0016, signer) + field(0x0014, store), "E20 - 1117"},
        {"signer cut short", field(0x0016, signer.substr(0, signer.size() - 7)), "E20 - 1111"},
        {"signer of version 3", field(0x0016, version3), "E20 - 1111"},
        {"a size past the block hides the signer",
         field(0x0099, "xx", 0x7FFFFFF0) + field(0x0016, signer), ""},
        {"a damaged store", field(0x0014, std::string("\x01\x00garbage", 9)), ""},
        {"damaged recipients", field(0x0019, std::string("\x01\x00\x30\x82\xFF\xFF", 6)), ""},
        {"store of version 0", field(0x0014, std::string("\x00\x00junk", 6)), ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        archiveOptions = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        archiveOptions->setTempPath(wideOf(tmp.path()).c_str());
        // Compression gives the archive a record in front of its directory that can carry the
        // block; the plain directory written above kept its signer in a header. The block itself
        // is handed over after open() and before save().
        directory()->setCompressMethodID(ZT_COMPRESS_DEFLATE, 6, 0);
        ZtPtr<ArchiveContext> w = contextWith("");
        open(w.get());
        // A record carried over from elsewhere, as an update carries one.
        writer->setCentralExtraData(reinterpret_cast<const u8*>(row.block.data()),
                                    static_cast<u32>(row.block.size()));
        add(w.get(), L"text.txt", text);
        add(w.get(), L"b.txt", "bbb");
        writer->save(w.get());
        writer.reset();

        ZtPtr<ZipExtractArchive> reader = read(readFile(path), "", c);
        EXPECT_EQ(reader->itemCount(ZT_QUERY_ALL, true), 2u);
        const std::string report = signatureReport(*listener);
        if (*row.report) {
            EXPECT_NE(report.find(row.report), std::string::npos) << report;
        } else {
            EXPECT_EQ(report, "");
        }
        // Holds for every row: damaged or stray fields may leave a status, but they must not make
        // the archive count as one with a signed directory.
        EXPECT_FALSE(reader->getZtDSInfo(nullptr));
        EXPECT_EQ(contentOf(reader.get(), reader->findItem(L"text.txt", ZT_QUERY_ALL), c.get()),
                  text);
        EXPECT_EQ(contentOf(reader.get(), reader->findItem(L"b.txt", ZT_QUERY_ALL), c.get()),
                  "bbb");
    }
}

// parseCentral on its own: which fields it takes, what it leaves in the record and the flags.
TEST(ZipDSParseCentral, FieldsAreTakenOutAndBounded) {
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    // Same layout as in the test above, but the size is always given by the caller, so a row shows
    // at once whether it tells the truth.
    auto field = [](u16 id, const std::string& data, u32 size) {
        std::string f(6, '\0');
        f[0] = static_cast<char>(id);
        f[1] = static_cast<char>(id >> 8);
        for (int i = 0; i < 4; ++i) f[2 + i] = static_cast<char>(size >> (8 * i));
        return f + data;
    };
    const struct {
        const char* name;
        std::string block;
        u32 flags;     // the state flags afterwards, of 0x001, 0x004 and 0x100
        // A taken field leaves with its 6-byte header. In the last row 8 bytes of 0x0017 and 10 of
        // 0x0014 go in and 8 stay. A field whose size runs past the end is not taken: 5 data bytes
        // that claim 6 leave all 11 in place, and a header of 3 bytes stays as well.
        u32 leftSize;  // what stays in the record
    } rows[] = {
        {"empty", "", 0, 0},
        {"foreign field only", field(0x0017, "abcd", 4), 0, 10},
        {"signer cut", field(0x0016, std::string(5, '\x01'), 5), 0x101, 0},
        {"signer version 3", field(0x0016, std::string("\x03\x00\x0C\x80\x00\x00", 6), 6), 0x001,
         0},
        {"size past the end", field(0x0016, std::string(5, '\x01'), 6), 0, 11},
        {"header cut", std::string("\x16\x00\x01", 3), 0, 3},
        {"foreign field kept beside a taken store",
         field(0x0017, "ab", 2) + field(0x0014, std::string("\x01\x00zz", 4), 4), 0, 8},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new state for each row, so that flags set by one block cannot show up in the result of
        // the next.
        ZtPtr<ZipDS> state = ZipDS::create(session.get());
        ZipCentralExtraData record;
        record.load(row.block.data(), static_cast<u32>(row.block.size()), 0);
        const u32 flags = state->parseCentral(&record);
        // The mask 0x105 is 0x001, 0x004 and 0x100 together; other flag bits are ignored. Both
        // signer rows that are taken set 0x001, and the one cut short sets 0x100 in addition.
        EXPECT_EQ(flags & 0x105, row.flags);
        EXPECT_EQ(record.getExtraSize(), row.leftSize);
        // This includes the row whose store field is taken out of the record: its version is
        // accepted in form, but the two bytes behind it are no certificates.
        EXPECT_EQ(state->getCertificateStore(), nullptr);  // nothing loadable in any of them
    }
    ZtPtr<ZipDS> state = ZipDS::create(session.get());
    // A null record is an error of the caller and throws, unlike damaged contents, which come back
    // as flags.
    EXPECT_EQ(errorCode([&] { state->parseCentral(nullptr); }), u32(ZT_E_BAD_ARGUMENT));
}

}  // namespace

}  // namespace zip_masked_directory_signature_test
}  // namespace
