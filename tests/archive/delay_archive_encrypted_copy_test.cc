// Copies of encrypted archives the peers made (7z with -p and -mhe=on, RAR with -p and -hp and the
// shared encrypted RAR, ZIP with traditional and AES entries), opened with their passphrase: a
// copy never writes their data in the clear. Without encryption asked, a copy into ZIP (file or
// stream) or .tar.gz fails with 1008 and leaves an existing target byte for byte (a ZIP source
// into ZIP copies its entries as stored, still encrypted with the source's passphrase); asked for
// ZIP's traditional encryption (the archive options' method) or AE-2 (the item options given to
// the copy), every entry comes out encrypted with it, and the peers read the tree with the new
// passphrase and not without; asked for an encryption .tar.gz cannot write, 1008 again.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_archive_options.h"
#include "api/zt_delay_archive.h"
#include "api/zt_item_options.h"
#include "api/zt_listeners.h"
#include "api/zt_password_listener.h"
#include "engine/archive_context.h"
#include "streams/memory_stream.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace delay_archive_encrypted_copy_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

constexpr const char* kCopyPassphrase = "copy-pw";

// Answers a request to encrypt with the copy's passphrase and every other request (an entry of
// the source, its encrypted headers) with the source's.
class TwoPassphrases : public ZtObjectImpl<ZtPasswordListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? static_cast<ZtPasswordListener*>(this) : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32 request, u32, u32 attempt,
                       ZtBuffer& passphrase, ZtPtr<ZtCertificateStore>*) override {
        // A wrong answer would be asked again for ever.
        if (attempt > 2) return 4;
        const std::string& answer = request == ZT_PASSWORD_ENCRYPT ? copy : source;
        if (request == ZT_PASSWORD_ENCRYPT) ++encryptRequests;
        passphrase.release();
        passphrase.assign(answer.data(), static_cast<u32>(answer.size()));
        return 0;
    }
    std::string source;
    std::string copy = kCopyPassphrase;
    std::atomic<u32> encryptRequests{0};
};

// How the copy must come out.
enum Outcome {
    REFUSED,      // 1008, nothing written
    AS_STORED,    // the source's encrypted entries as they were, read with the source's passphrase
    TRADITIONAL,  // every entry traditionally encrypted with the copy's passphrase
    AES,          // every entry AES-256 (method 99) with the copy's passphrase
};

struct Source {
    const char* name;
    std::string make;        // run in the test's folder: makes the source (empty: shared file)
    std::string file;        // the source archive
    std::string passphrase;  // the source's
    std::string extract;     // the peer that unpacks the source into {out}
    bool zip;                // a ZIP archive
    bool aes;                // its entries are AES entries
};

struct Copy {
    const char* name;
    ZT_ARCHIVE_TYPE type;
    bool stream;              // saveCopyStream into memory, not saveCopy into a file
    ZT_ENCRYPT_METHOD asked;  // traditional by the archive options, AE-2 by the item options
};

class EncryptedCopyTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        ::mkdir(tmp.file("in").c_str(), 0755);
        ::mkdir(tmp.file("in/sub").c_str(), 0755);
        cvtest::writeFile(tmp.file("in/a.txt"), "alpha\n");
        cvtest::writeFile(tmp.file("in/b.bin"), cvtest::randomString(70000, 5));
        cvtest::writeFile(tmp.file("in/sub/c.txt"), std::string(3000, 'c'));
        context->setPasswordListener(passwords.get());
    }

    // `command` with {out} and {file} put in.
    static std::string fill(std::string command, const std::string& out, const std::string& file) {
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"{out}", out},
                                         std::pair<std::string, std::string>{"{file}", file}}) {
            for (size_t at = command.find(key); at != std::string::npos;
                 at = command.find(key, at + value.size()))
                command.replace(at, key.size(), value);
        }
        return command;
    }

    // The tree the peer unpacks from the source, in a folder of its own.
    std::string unpackSource(const Source& source) const {
        const std::string out = tmp.file("expected");
        cvtest::runShell("rm -rf " + out + " && mkdir " + out);
        const cvtest::RunResult result =
            cvtest::runShell(fill(source.extract, out, source.file) + " >/dev/null 2>&1");
        EXPECT_EQ(result.status, 0) << source.extract;
        return out;
    }

    // The file entries of the ZIP archive `zip` that 7zz lists as not encrypted, or not with
    // `method` (empty: any method), one block of the listing each; empty when there are none.
    static std::string unencryptedEntries(const std::string& zip, const std::string& method) {
        const std::string listing =
            cvtest::runShell("7zz l -slt -p" + std::string(kCopyPassphrase) + " " + zip +
                             " 2>/dev/null")
                .out;
        std::string wrong;
        size_t entries = 0;
        // The archive's own block comes first; its entries follow the dashed line.
        const size_t first = listing.find("\n----------\n");
        if (first == std::string::npos) return "no listing:\n" + listing;
        for (size_t at = listing.find("\nPath = ", first); at != std::string::npos;) {
            const size_t next = listing.find("\nPath = ", at + 1);
            const std::string block =
                listing.substr(at, next == std::string::npos ? next : next - at);
            at = next;
            if (block.find("\nFolder = +") != std::string::npos) continue;
            ++entries;
            if (block.find("\nEncrypted = +") == std::string::npos ||
                (!method.empty() && block.find("\nMethod = " + method) == std::string::npos))
                wrong += block;
        }
        return entries != 0 ? wrong : "no entries listed:\n" + listing;
    }

    ZtPtr<ZtDelayArchive> open(const std::string& path) {
        return ztOpenDelayFile(session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_DETECT,
                               nullptr);
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<TwoPassphrases> passwords{ztNew<TwoPassphrases>()};
};

TEST_F(EncryptedCopyTest, ACopyOfAnEncryptedArchiveIsEncryptedWithWhatWasAskedOrRefused) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("zip");
    REQUIRE_PEER("rar");
    REQUIRE_PEER("unrar");
    const std::string in = "cd " + tmp.file("in") + " && ";
    const std::string shared = cvtest::sharedDir() + "/fixtures/rar/rar_encryption_data.rar";
    const std::vector<Source> sources = {
        {"7z -p", in + "7zz a -bd -pSECRET ../s.7z a.txt b.bin sub", tmp.file("s.7z"), "SECRET",
         "7zz x -bd -y -pSECRET -o{out} {file}", false, false},
        {"7z -p -mhe=on", in + "7zz a -bd -mhe=on -pSECRET ../h.7z a.txt b.bin sub",
         tmp.file("h.7z"), "SECRET", "7zz x -bd -y -pSECRET -o{out} {file}", false, false},
        {"rar -p", in + "rar a -r -idq -pSECRET ../s.rar a.txt b.bin sub", tmp.file("s.rar"),
         "SECRET", "unrar x -idq -y -pSECRET {file} {out}/", false, false},
        {"rar -hp", in + "rar a -r -idq -hpSECRET ../h.rar a.txt b.bin sub", tmp.file("h.rar"),
         "SECRET", "unrar x -idq -y -pSECRET {file} {out}/", false, false},
        {"shared rar_encryption_data.rar", "", shared, "12345678",
         "unrar x -idq -y -p12345678 {file} {out}/", false, false},
        {"zip -P", in + "zip -q -r -P SECRET ../t.zip a.txt b.bin sub", tmp.file("t.zip"), "SECRET",
         "unzip -q -P SECRET {file} -d {out}", true, false},
        {"7zz -tzip -mem=AES256",
         in + "7zz a -bd -tzip -mem=AES256 -pSECRET ../e.zip a.txt b.bin sub", tmp.file("e.zip"),
         "SECRET", "7zz x -bd -y -pSECRET -o{out} {file}", true, true},
    };
    const std::vector<Copy> copies = {
        {"into ZIP, nothing asked", ZT_ARCHIVE_ZIP, false, ZT_ENCRYPT_NONE},
        {"into a ZIP stream, nothing asked", ZT_ARCHIVE_ZIP, true, ZT_ENCRYPT_NONE},
        {"into .tar.gz, nothing asked", ZT_ARCHIVE_TAR_IN_GZIP, false, ZT_ENCRYPT_NONE},
        {"into a .tar.gz stream, nothing asked", ZT_ARCHIVE_TAR_IN_GZIP, true, ZT_ENCRYPT_NONE},
        {"into ZIP, traditional encryption asked", ZT_ARCHIVE_ZIP, false, ZT_ENCRYPT_TRADITIONAL},
        {"into ZIP, AE-2 asked", ZT_ARCHIVE_ZIP, false, ZT_ENCRYPT_AE2},
        {"into .tar.gz, traditional encryption asked", ZT_ARCHIVE_TAR_IN_GZIP, false,
         ZT_ENCRYPT_TRADITIONAL},
        {"into .tar.gz, AE-2 asked", ZT_ARCHIVE_TAR_IN_GZIP, false, ZT_ENCRYPT_AE2},
    };
    const std::string target = tmp.file("copy.out");
    const std::string existing = "an existing file the copy must leave as it is\n";
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        if (source.make.empty()) {
            ASSERT_TRUE(cvtest::fileExists(source.file)) << source.file;
        } else {
            ASSERT_EQ(cvtest::runShell(source.make + " >/dev/null").status, 0) << source.make;
        }
        const std::string expected = unpackSource(source);
        passwords->source = source.passphrase;
        for (const Copy& copy : copies) {
            SCOPED_TRACE(copy.name);
            Outcome outcome = REFUSED;
            if (copy.type == ZT_ARCHIVE_ZIP) {
                if (copy.asked == ZT_ENCRYPT_TRADITIONAL) outcome = TRADITIONAL;
                if (copy.asked == ZT_ENCRYPT_AE2) outcome = AES;
                if (copy.asked == ZT_ENCRYPT_NONE && source.zip) outcome = AS_STORED;
            }
            cvtest::writeFile(target, existing);
            passwords->encryptRequests = 0;
            ZtPtr<ZtArchiveOptions3> options = ztCreateArchiveOptions(copy.type);
            ZtPtr<ZtItemOptions> itemOptions;
            if (copy.asked == ZT_ENCRYPT_TRADITIONAL) {
                auto* directory =
                    ztGetInterface<ZtArchiveOptionsCD>(options.get(), ZT_IID_ARCHIVE_OPTIONS_CD);
                ASSERT_NE(directory, nullptr);
                directory->setEncryptMethod(ZT_ENCRYPT_TRADITIONAL, 0, 1);
            } else if (copy.asked == ZT_ENCRYPT_AE2) {
                itemOptions = ztCreateItemOptions(copy.type);
                itemOptions->setEncryptMethod(ZT_ENCRYPT_AE2, 256, 0);
            }
            ZtPtr<ZtDelayArchive> archive = open(source.file);
            ASSERT_NE(archive, nullptr);
            ZtPtr<ZtStream> memory = MemoryStream::create(nullptr, 4 << 20);
            const u32 code = cvtest::errorCode([&] {
                if (copy.stream) {
                    archive->saveCopyStream(context.get(), memory.get(), copy.type, options.get(),
                                            itemOptions.get(), ZT_SORT_NONE);
                } else {
                    archive->saveCopy(context.get(), wide(target).c_str(), nullptr, copy.type,
                                      options.get(), itemOptions.get(), ZT_SORT_NONE);
                }
            });
            archive.reset();
            if (outcome == REFUSED) {
                EXPECT_EQ(code, u32(ZT_E_CANNOT_SAVE));
                EXPECT_EQ(cvtest::readFile(target), existing);
                EXPECT_EQ(memory->tell(), 0);
                EXPECT_EQ(passwords->encryptRequests.load(), 0u);
                continue;
            }
            EXPECT_EQ(code, 0u);
            if (code != 0) continue;
            std::string zip = target;
            if (copy.stream) {
                // The stream's bytes as a file, for the peers.
                const i64 size = memory->tell();
                ASSERT_GT(size, 0);
                std::string bytes(static_cast<size_t>(size), '\0');
                memory->seek(0, ZT_SEEK_BEGIN, 0);
                ASSERT_EQ(ztStreamReadFully(memory.get(), bytes.data(), static_cast<u32>(size)),
                          static_cast<u32>(size));
                zip = tmp.file("stream.zip");
                cvtest::writeFile(zip, bytes);
            }
            // Every entry encrypted; read with the passphrase it was encrypted with, not without.
            const bool aes = outcome == AES || (outcome == AS_STORED && source.aes);
            const std::string secret = outcome == AS_STORED ? source.passphrase : kCopyPassphrase;
            EXPECT_EQ(unencryptedEntries(zip, outcome == AES           ? "AES-256"
                                              : outcome == TRADITIONAL ? "ZipCrypto"
                                                                       : ""),
                      "");
            if (aes) {
                EXPECT_EQ(
                    cvtest::runShell("7zz t -p" + secret + " " + zip + " >/dev/null 2>&1").status,
                    0);
                EXPECT_NE(cvtest::runShell("7zz t -pnot-pw " + zip + " >/dev/null 2>&1").status, 0);
            } else {
                EXPECT_EQ(cvtest::runShell("unzip -t -P " + secret + " " + zip + " >/dev/null 2>&1")
                              .status,
                          0);
                EXPECT_NE(cvtest::runShell("unzip -t -P not-pw " + zip + " >/dev/null 2>&1").status,
                          0);
            }
            const std::string out = tmp.file("out");
            cvtest::runShell("rm -rf " + out + " && mkdir " + out);
            EXPECT_EQ(cvtest::runShell("7zz x -bd -y -p" + secret + " -o" + out + " " + zip +
                                       " >/dev/null 2>&1")
                          .status,
                      0);
            EXPECT_EQ(cvtest::compareTrees(expected, out, cvtest::kTreeBytes), "");
        }
    }
}

// A copy leaves the archive's own entries as they were: the encryption one copy asked for is not
// left in the options of an added entry, so the next copy encrypts it as that copy asks.
TEST_F(EncryptedCopyTest, ACopyLeavesTheOptionsOfTheArchivesEntriesAsTheyWere) {
    REQUIRE_PEER("7zz");
    ASSERT_EQ(cvtest::runShell("cd " + tmp.file("in") +
                               " && 7zz a -bd -pSECRET ../s.7z a.txt b.bin >/dev/null")
                  .status,
              0);
    passwords->source = "SECRET";
    ZtPtr<ZtDelayArchive> archive = open(tmp.file("s.7z"));
    ASSERT_NE(archive, nullptr);
    cvtest::writeFile(tmp.file("new.txt"), "added\n");
    ZtArchiveItem* added = archive->addFile(context.get(), wide(tmp.file("new.txt")).c_str(),
                                            nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(added, nullptr);
    auto* own = ztGetInterface<ZtItemOptions>(added, ZT_IID_ITEM_OPTIONS);
    ASSERT_NE(own, nullptr);
    const u16 flags = own->getOptionFlags();

    ZtPtr<ZtArchiveOptions3> traditional = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
    ztGetInterface<ZtArchiveOptionsCD>(traditional.get(), ZT_IID_ARCHIVE_OPTIONS_CD)
        ->setEncryptMethod(ZT_ENCRYPT_TRADITIONAL, 0, 1);
    ASSERT_EQ(cvtest::errorCode([&] {
                  archive->saveCopy(context.get(), wide(tmp.file("first.zip")).c_str(), nullptr,
                                    ZT_ARCHIVE_ZIP, traditional.get(), nullptr, ZT_SORT_NONE);
              }),
              0u);
    EXPECT_EQ(unencryptedEntries(tmp.file("first.zip"), "ZipCrypto"), "");
    EXPECT_EQ(own->getEncryptMethod(nullptr, nullptr), ZT_ENCRYPT_NONE);
    EXPECT_EQ(own->getOptionFlags(), flags);

    ZtPtr<ZtItemOptions> aes = ztCreateItemOptions(ZT_ARCHIVE_ZIP);
    aes->setEncryptMethod(ZT_ENCRYPT_AE2, 256, 0);
    ASSERT_EQ(cvtest::errorCode([&] {
                  archive->saveCopy(context.get(), wide(tmp.file("second.zip")).c_str(), nullptr,
                                    ZT_ARCHIVE_ZIP, nullptr, aes.get(), ZT_SORT_NONE);
              }),
              0u);
    EXPECT_EQ(unencryptedEntries(tmp.file("second.zip"), "AES-256"), "");
}

}  // namespace
}  // namespace delay_archive_encrypted_copy_test
}  // namespace
