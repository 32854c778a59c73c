// Copies of encrypted archives the peers made (7z with -p and -mhe=on, RAR with -p and -hp and the
// shared encrypted RAR, ZIP with traditional and AES entries, an OpenPGP message of gpg -c),
// opened with their passphrase: a copy never writes their data in the clear. Without encryption
// asked, a copy into ZIP (file or stream) or .tar.gz fails with 1008 and leaves an existing target
// byte for byte (a ZIP source into ZIP copies its entries as stored, still encrypted with the
// source's passphrase); asked for ZIP's traditional encryption (the archive options' method) or
// AE-2 (the item options given to the copy), every entry comes out encrypted with it, and the
// peers read the tree with the new passphrase and not without; asked for an encryption .tar.gz
// cannot write, 1008 again. A password listener that skips the encryption of such data fails the
// copy (or the save in place) with 1008 and writes none of it, while a new file added in the clear
// is still written so on a skip. An archive whose headers alone are encrypted (empty files and a
// folder) counts as encrypted. Item options of one ZIP entry that take its encryption away are
// the explicit request that decrypts it. An entry brought into a clear archive from an encrypted
// one counts as that archive's encryption whatever link brought it. A source whose names are
// encrypted puts nothing into a stream whose copy a skip or a cancel fails.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_archive_options.h"
#include "api/zt_data_link.h"
#include "api/zt_delay_archive.h"
#include "api/zt_item_options.h"
#include "api/zt_listeners.h"
#include "api/zt_password_listener.h"
#include "engine/archive_context.h"
#include "streams/memory_stream.h"
#include "support/pgp_test_keys.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace delay_archive_encrypted_copy_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

constexpr const char* kCopyPassphrase = "copy-pw";

// Answers a request to encrypt (an entry's, or the directory's) with the copy's passphrase, or
// with `skip` when it is set (1 skip, 2 skip all; with `skipOnly`, for that entry alone), and
// every other request (an entry of the source, its encrypted headers) with the source's.
class TwoPassphrases : public ZtObjectImpl<ZtPasswordListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? static_cast<ZtPasswordListener*>(this) : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat& item, u32 request, u32, u32 attempt,
                       ZtBuffer& passphrase, ZtPtr<ZtCertificateStore>*) override {
        // A wrong answer would be asked again for ever.
        if (attempt > 2) return 4;
        const bool encrypt = (request & 0x0F) == ZT_PASSWORD_ENCRYPT;
        if (encrypt) ++encryptRequests;
        if (encrypt && skip != 0 && (skipOnly.empty() || item.getName().toUtf8() == skipOnly))
            return skip;
        const std::string& answer = encrypt ? copy : source;
        passphrase.release();
        passphrase.assign(answer.data(), static_cast<u32>(answer.size()));
        return 0;
    }
    std::string source;
    std::string copy = kCopyPassphrase;
    u32 skip = 0;
    std::string skipOnly;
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

    // Whether the source `file` is there: made by the peers' command `make`, or (`make` empty) a
    // shared file.
    static bool sourceReady(const std::string& make, const std::string& file) {
        if (make.empty()) {
            EXPECT_TRUE(cvtest::fileExists(file)) << file;
            return cvtest::fileExists(file);
        }
        const int status = cvtest::runShell(make + " >/dev/null 2>&1").status;
        EXPECT_EQ(status, 0) << make;
        return status == 0;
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

    // The archive options of a save of `type` that asks for `asked`: traditional encryption and a
    // strong algorithm (the directory's, with a passphrase) by the archive options, AE-2 by the
    // item options, which go to `itemOptions`.
    static ZtPtr<ZtArchiveOptions3> askFor(ZT_ARCHIVE_TYPE type, ZT_ENCRYPT_METHOD asked,
                                           ZtPtr<ZtItemOptions>& itemOptions) {
        ZtPtr<ZtArchiveOptions3> options = ztCreateArchiveOptions(type);
        itemOptions.reset();
        if (asked == ZT_ENCRYPT_AE2) {
            itemOptions = ztCreateItemOptions(type);
            itemOptions->setEncryptMethod(ZT_ENCRYPT_AE2, 256, 0);
        } else if (asked != ZT_ENCRYPT_NONE) {
            auto* directory =
                ztGetInterface<ZtArchiveOptionsCD>(options.get(), ZT_IID_ARCHIVE_OPTIONS_CD);
            EXPECT_NE(directory, nullptr);
            if (directory) directory->setEncryptMethod(asked, 0, 1);
        }
        return options;
    }

    // A copy of `archive` of `type` into the file `target`, or with `stream` into `memory`; the
    // code it failed with, 0 when it did not.
    u32 copyOf(ZtDelayArchive* archive, ZT_ARCHIVE_TYPE type, bool stream,
               ZtArchiveOptions* options, ZtItemOptions* itemOptions, const std::string& target,
               ZtStream* memory) {
        return cvtest::errorCode([&] {
            if (stream) {
                archive->saveCopyStream(context.get(), memory, type, options, itemOptions,
                                        ZT_SORT_NONE);
            } else {
                archive->saveCopy(context.get(), wide(target).c_str(), nullptr, type, options,
                                  itemOptions, ZT_SORT_NONE);
            }
        });
    }

    // A copy of the archive `source` of `type` that asks for `asked` (see askFor), into `target`
    // or with `stream` into `memory`; the code it failed with, 0 when it did not.
    u32 copyAsking(const std::string& source, ZT_ARCHIVE_TYPE type, ZT_ENCRYPT_METHOD asked,
                   bool stream, const std::string& target, ZtStream* memory) {
        ZtPtr<ZtItemOptions> itemOptions;
        ZtPtr<ZtArchiveOptions3> options = askFor(type, asked, itemOptions);
        ZtPtr<ZtDelayArchive> archive = open(source);
        EXPECT_NE(archive, nullptr);
        if (!archive) return ~0u;
        return copyOf(archive.get(), type, stream, options.get(), itemOptions.get(), target,
                      memory);
    }

    // What was written into the memory stream `memory`.
    static std::string bytesOf(ZtStream* memory) {
        const i64 size = memory->tell();
        std::string bytes(static_cast<size_t>(size), '\0');
        memory->seek(0, ZT_SEEK_BEGIN, 0);
        EXPECT_EQ(ztStreamReadFully(memory, bytes.data(), static_cast<u32>(size)),
                  static_cast<u32>(size));
        return bytes;
    }

    // The pieces of the source tree's files that `bytes` holds as they are, one line each.
    std::string plainDataIn(const std::string& bytes) const {
        std::string found;
        const std::string b = cvtest::readFile(tmp.file("in/b.bin"));
        for (const auto& [name, piece] : {std::pair<std::string, std::string>{"a.txt", "alpha\n"},
                                          {"b.bin", b.substr(0, 64)},
                                          {"b.bin", b.substr(b.size() - 64)},
                                          {"c.txt", std::string(64, 'c')}}) {
            if (bytes.find(piece) != std::string::npos) found += name + "\n";
        }
        return found;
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
        {"into a ZIP stream, AE-2 asked", ZT_ARCHIVE_ZIP, true, ZT_ENCRYPT_AE2},
        {"into .tar.gz, traditional encryption asked", ZT_ARCHIVE_TAR_IN_GZIP, false,
         ZT_ENCRYPT_TRADITIONAL},
        {"into .tar.gz, AE-2 asked", ZT_ARCHIVE_TAR_IN_GZIP, false, ZT_ENCRYPT_AE2},
    };
    const std::string target = tmp.file("copy.out");
    const std::string existing = "an existing file the copy must leave as it is\n";
    for (const Source& source : sources) {
        SCOPED_TRACE(source.name);
        ASSERT_TRUE(sourceReady(source.make, source.file));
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
            ZtPtr<ZtStream> memory = MemoryStream::create(nullptr, 4 << 20);
            const u32 code =
                copyAsking(source.file, copy.type, copy.asked, copy.stream, target, memory.get());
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
                ASSERT_GT(memory->tell(), 0);
                zip = tmp.file("stream.zip");
                cvtest::writeFile(zip, bytesOf(memory.get()));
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

// An entry brought into a clear ZIP archive from an encrypted source (7z, RAR 5 and RAR 4 with -p,
// ZIP traditional, an OpenPGP message of gpg -c), with the source's passphrase given, counts as
// the source's encryption whatever link brought it: an archive link (another update archive's
// createLocalLink), a remote link naming the source's file and entry (addLink), and a remote link
// to a source the same context has already opened. Saved in place (single and threaded writer) or
// copied into ZIP (file or stream), tar (file or stream) or .tar.gz: with nothing asked the save
// fails with 1008 and writes nothing (the archive or the file that existed stays byte for byte, a
// stream gets no byte), unless a ZIP entry goes into ZIP, copied as it is stored, still encrypted
// with the source's passphrase; with AE-2 asked every entry comes out encrypted with it, and a
// type that cannot write it refuses with 1008; with AE-2 asked and skipped the entry is left out
// (as any entry the user brings in that fails) and nothing of it is written.
TEST_F(EncryptedCopyTest, AnEntryBroughtFromAnEncryptedArchiveIsEncryptedOrRefused) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("rar");
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("gpg");
    cvtest::GpgHome maker;
    const std::string in = "cd " + tmp.file("in") + " && ";
    struct Encrypted {
        const char* name;
        std::string make;  // empty: a shared file
        std::string file;
        std::string passphrase;
        const wchar_t* entry;  // the entry brought
        std::string content;   // its data
        bool zip;
    };
    const std::vector<Encrypted> sources = {
        {"7z -p", in + "7zz a -bd -pSECRET ../s.7z a.txt b.bin sub", tmp.file("s.7z"), "SECRET",
         L"a.txt", "alpha\n", false},
        {"RAR 5 -p", in + "rar a -ma5 -r -idq -pSECRET ../s.rar a.txt b.bin sub", tmp.file("s.rar"),
         "SECRET", L"a.txt", "alpha\n", false},
        {"RAR 4 -p (shared rar_encryption_data.rar)", "",
         cvtest::sharedDir() + "/fixtures/rar/rar_encryption_data.rar", "12345678", L"foo.txt",
         "data of foo.txt\n", false},
        {"zip -P", in + "zip -q -r -P SECRET ../t.zip a.txt b.bin sub", tmp.file("t.zip"), "SECRET",
         L"a.txt", "alpha\n", true},
        {"gpg -c",
         in + "gpg --homedir " + maker.path() +
             " --batch --yes --no-tty --pinentry-mode loopback --passphrase SECRET -o ../m.gpg "
             "-c a.txt",
         tmp.file("m.gpg"), "SECRET", L"a.txt", "alpha\n", false},
    };
    enum Link { kArchiveLink, kRemoteLink, kOpenedByTheContext };
    const std::pair<Link, const char*> links[] = {
        {kArchiveLink, "an archive link"},
        {kRemoteLink, "a remote link"},
        {kOpenedByTheContext, "a remote link to an archive the context opened"}};
    enum Road { kInPlace, kInPlaceThreaded, kFile, kStream };
    struct Target {
        const char* name;
        Road road;
        ZT_ARCHIVE_TYPE type;
    };
    const std::vector<Target> targets = {
        {"saved in place", kInPlace, ZT_ARCHIVE_ZIP},
        {"saved in place by the threaded writer", kInPlaceThreaded, ZT_ARCHIVE_ZIP},
        {"copied into ZIP", kFile, ZT_ARCHIVE_ZIP},
        {"copied into a ZIP stream", kStream, ZT_ARCHIVE_ZIP},
        {"copied into tar", kFile, ZT_ARCHIVE_TAR_PAX},
        {"copied into a tar stream", kStream, ZT_ARCHIVE_TAR_PAX},
        {"copied into .tar.gz", kFile, ZT_ARCHIVE_TAR_IN_GZIP},
    };
    enum Asked { kNothing, kAes, kAesSkipped };
    const std::pair<Asked, const char*> asks[] = {
        {kNothing, "nothing asked"}, {kAes, "AE-2 asked"}, {kAesSkipped, "AE-2 asked, skipped"}};

    cvtest::writeFile(tmp.file("x.txt"), "the clear archive's own entry\n");
    ASSERT_EQ(cvtest::runShell("cd " + tmp.path() + " && zip -q clear.zip x.txt").status, 0);
    const std::string clear = cvtest::readFile(tmp.file("clear.zip"));
    const std::string other = tmp.file("other.zip");
    const std::string target = tmp.file("copy.out");
    const std::string existing = "an existing file the copy must leave as it is\n";
    for (const Encrypted& source : sources) {
        SCOPED_TRACE(source.name);
        ASSERT_TRUE(sourceReady(source.make, source.file));
        passwords->source = source.passphrase;
        for (const auto& [link, linkName] : links) {
            for (const Target& t : targets) {
                for (const auto& [asked, askedName] : asks) {
                    SCOPED_TRACE(std::string(linkName) + ", " + t.name + ", " + askedName);
                    cvtest::writeFile(other, clear);
                    cvtest::writeFile(target, existing);
                    // A context of the row's own: the readers it opens by name are its own.
                    ZtPtr<ArchiveContext> ctx = ArchiveContext::create(session.get());
                    ctx->setPasswordListener(passwords.get());
                    passwords->skip = asked == kAesSkipped ? 1 : 0;
                    passwords->skipOnly = asked == kAesSkipped ? "brought.txt" : "";
                    ZtPtr<ZtDelayArchive> from;
                    ZtPtr<ZtExtractArchiveFile> opened;
                    ZtPtr<ZtDataLink> data;
                    if (link == kArchiveLink) {
                        from = ztOpenDelayFile(session.get(), ctx.get(), wide(source.file).c_str(),
                                               ZT_ARCHIVE_DETECT, nullptr);
                        ASSERT_NE(from, nullptr);
                        ZtArchiveItem* entry = from->findItem(source.entry, ZT_QUERY_FILES);
                        ASSERT_NE(entry, nullptr);
                        data = from->createLocalLink(entry);
                    } else {
                        if (link == kOpenedByTheContext) {
                            opened =
                                ctx->openArchiveFile(wide(source.file).c_str(), ZT_ARCHIVE_DETECT);
                            ASSERT_NE(opened, nullptr);
                        }
                        data = ztCreateDataLinkMoniker(wide(source.file).c_str(), source.entry);
                    }
                    ASSERT_NE(data, nullptr);
                    ZtPtr<ZtDelayArchive> archive = ztOpenDelayFile(
                        session.get(), ctx.get(), wide(other).c_str(), ZT_ARCHIVE_DETECT, nullptr);
                    ASSERT_NE(archive, nullptr);
                    if (t.road == kInPlaceThreaded)
                        archive->setArchiveFlags(archive->getArchiveFlags() |
                                                 ZT_ARCHIVE_MULTI_THREADED);
                    ZtStat stat(L"brought.txt", ZtStat::USE_NAME);
                    stat.setUsageMask(ZtStat::USE_NAME);
                    ASSERT_NE(archive->addLink(ctx.get(), stat, data.get(), nullptr, nullptr, 0),
                              nullptr);
                    ZtPtr<ZtItemOptions> itemOptions;
                    ZtPtr<ZtArchiveOptions3> options = askFor(
                        t.type, asked == kNothing ? ZT_ENCRYPT_NONE : ZT_ENCRYPT_AE2, itemOptions);
                    ZtPtr<ZtStream> memory = MemoryStream::create(nullptr, 4 << 20);
                    const u32 code = cvtest::errorCode([&] {
                        if (t.road == kInPlace || t.road == kInPlaceThreaded) {
                            archive->save(ctx.get(), nullptr, nullptr, options.get(),
                                          itemOptions.get(), ZT_SORT_NONE);
                        } else if (t.road == kStream) {
                            archive->saveCopyStream(ctx.get(), memory.get(), t.type, options.get(),
                                                    itemOptions.get(), ZT_SORT_NONE);
                        } else {
                            archive->saveCopy(ctx.get(), wide(target).c_str(), nullptr, t.type,
                                              options.get(), itemOptions.get(), ZT_SORT_NONE);
                        }
                    });
                    archive.reset();
                    const bool inPlace = t.road == kInPlace || t.road == kInPlaceThreaded;
                    const bool asStored =
                        asked == kNothing && source.zip && t.type == ZT_ARCHIVE_ZIP;
                    const bool written =
                        t.type == ZT_ARCHIVE_ZIP && (asked != kNothing || source.zip);
                    if (!written) {
                        EXPECT_EQ(code, u32(ZT_E_CANNOT_SAVE));
                        EXPECT_TRUE(cvtest::readFile(other) == clear);
                        EXPECT_EQ(cvtest::readFile(target), existing);
                        EXPECT_EQ(memory->tell(), 0);
                        continue;
                    }
                    EXPECT_EQ(code, 0u);
                    if (code != 0) continue;
                    std::string zip = inPlace ? other : target;
                    if (t.road == kStream) {
                        zip = tmp.file("stream.zip");
                        cvtest::writeFile(zip, bytesOf(memory.get()));
                    }
                    const std::string listing = cvtest::runShell("unzip -Z1 " + zip).out;
                    EXPECT_NE(listing.find("x.txt"), std::string::npos) << listing;
                    // Nothing of the brought entry can be read without a passphrase.
                    EXPECT_NE(cvtest::runShell("unzip -p -P not-pw " + zip + " brought.txt").out,
                              source.content);
                    if (asked == kAesSkipped) {
                        // Left out, and the archive written without it.
                        EXPECT_EQ(listing.find("brought.txt"), std::string::npos) << listing;
                        EXPECT_EQ(cvtest::readFile(zip).find(source.content), std::string::npos);
                        continue;
                    }
                    EXPECT_NE(listing.find("brought.txt"), std::string::npos) << listing;
                    if (asStored) {
                        EXPECT_EQ(cvtest::runShell("unzip -p -P " + source.passphrase + " " + zip +
                                                   " brought.txt")
                                      .out,
                                  source.content);
                        EXPECT_EQ(unencryptedEntries(zip, "").find("Path = brought.txt"),
                                  std::string::npos);
                        continue;
                    }
                    // An archive link to a ZIP entry keeps the entry's own method, encrypted
                    // again with the passphrase asked for.
                    EXPECT_EQ(unencryptedEntries(
                                  zip, link == kArchiveLink && source.zip ? "" : "AES-256"),
                              "");
                    EXPECT_EQ(cvtest::runShell("7zz x -so -p" + std::string(kCopyPassphrase) + " " +
                                               zip + " brought.txt 2>/dev/null")
                                  .out,
                              source.content);
                }
            }
        }
    }
    passwords->skip = 0;
    passwords->skipOnly.clear();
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

// A password listener that skips the encryption asked for data stored encrypted (7z, RAR, ZIP
// traditional and AES, an OpenPGP message) writes none of it: the copy into ZIP (file or stream,
// the entry's own request skipped, or skipped for all, or the directory's strong encryption
// skipped) fails with 1008 (into OpenPGP with 505), and a cancel with 4; an existing target file
// stays byte for byte and a stream holds none of the data (a ZIP source's entries, which a ZIP
// target copies as stored, still do so when the directory's encryption was skipped). A source
// whose names are encrypted (7z -mhe=on, RAR 5 and RAR 4 with -hp, those whose names alone are
// secret) writes nothing of its own into the stream, not even a folder's name. An encrypted ZIP
// saved in place with AE-2 asked (single and threaded writer) stays as it was.
TEST_F(EncryptedCopyTest, ASkippedEncryptionOfDataStoredEncryptedFailsTheSave) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("zip");
    REQUIRE_PEER("rar");
    REQUIRE_PEER("gpg");
    cvtest::GpgHome maker;
    ::mkdir(tmp.file("names").c_str(), 0755);
    ::mkdir(tmp.file("names/secret-folder").c_str(), 0755);
    cvtest::writeFile(tmp.file("names/secret-name.txt"), "");
    cvtest::writeFile(tmp.file("names/secret-folder/inner-name"), "");
    const std::string in = "cd " + tmp.file("in") + " && ";
    const std::string names = "cd " + tmp.file("names") + " && ";
    const std::vector<std::string> tree = {"a.txt", "b.bin", "sub", "c.txt"};
    const std::vector<std::string> secretNames = {"secret-name", "secret-folder", "inner-name"};
    struct Encrypted {
        const char* name;
        std::string make;  // empty: a shared file
        std::string file;
        bool zip;
        std::string passphrase = "SECRET";
        // The names its encryption hides, none of which a target may hold.
        std::vector<std::string> hidden = {};
    };
    const std::vector<Encrypted> sources = {
        {"7z -p", in + "7zz a -bd -pSECRET ../s.7z a.txt b.bin sub", tmp.file("s.7z"), false},
        {"rar -p", in + "rar a -r -idq -pSECRET ../s.rar a.txt b.bin sub", tmp.file("s.rar"),
         false},
        {"zip -P", in + "zip -q -r -P SECRET ../t.zip a.txt b.bin sub", tmp.file("t.zip"), true},
        {"7zz -tzip -mem=AES256",
         in + "7zz a -bd -tzip -mem=AES256 -pSECRET ../e.zip a.txt b.bin sub", tmp.file("e.zip"),
         true},
        {"gpg -c",
         in + "gpg --homedir " + maker.path() +
             " --batch --yes --no-tty --pinentry-mode loopback --passphrase SECRET -o ../m.gpg "
             "-c b.bin",
         tmp.file("m.gpg"), false},
        {"7z -p -mhe=on", in + "7zz a -bd -mhe=on -pSECRET ../h.7z a.txt b.bin sub",
         tmp.file("h.7z"), false, "SECRET", tree},
        {"RAR 5 -hp", in + "rar a -r -idq -hpSECRET ../h.rar a.txt b.bin sub", tmp.file("h.rar"),
         false, "SECRET", tree},
        {"RAR 4 -hp (shared rar_encryption_header.rar)",
         "",
         cvtest::sharedDir() + "/fixtures/rar/rar_encryption_header.rar",
         false,
         "12345678",
         {"foo.txt", "bar.txt"}},
        {"7z -mhe=on -p, names alone",
         names + "7zz a -bd -mhe=on -pSECRET ../n.7z secret-name.txt secret-folder",
         tmp.file("n.7z"), false, "SECRET", secretNames},
        {"RAR 5 -hp, names alone",
         names + "rar a -r -idq -hpSECRET ../n.rar secret-name.txt secret-folder",
         tmp.file("n.rar"), false, "SECRET", secretNames},
    };
    constexpr auto kStrongAes256 = static_cast<ZT_ENCRYPT_METHOD>(0x6610);
    struct Skip {
        const char* name;
        ZT_ARCHIVE_TYPE type;
        bool stream;
        ZT_ENCRYPT_METHOD asked;
        u32 answer;  // 1 skip, 2 skip all, 4 cancel
        u32 code;
    };
    const std::vector<Skip> skips = {
        {"into ZIP, traditional asked, skip", ZT_ARCHIVE_ZIP, false, ZT_ENCRYPT_TRADITIONAL, 1,
         ZT_E_CANNOT_SAVE},
        {"into a ZIP stream, traditional asked, skip all", ZT_ARCHIVE_ZIP, true,
         ZT_ENCRYPT_TRADITIONAL, 2, ZT_E_CANNOT_SAVE},
        {"into ZIP, AE-2 asked, skip all", ZT_ARCHIVE_ZIP, false, ZT_ENCRYPT_AE2, 2,
         ZT_E_CANNOT_SAVE},
        {"into a ZIP stream, AE-2 asked, skip", ZT_ARCHIVE_ZIP, true, ZT_ENCRYPT_AE2, 1,
         ZT_E_CANNOT_SAVE},
        {"into ZIP, AE-2 asked, cancel", ZT_ARCHIVE_ZIP, false, ZT_ENCRYPT_AE2, 4, ZT_E_CANCEL},
        {"into a ZIP stream, traditional asked, cancel", ZT_ARCHIVE_ZIP, true,
         ZT_ENCRYPT_TRADITIONAL, 4, ZT_E_CANCEL},
        {"into ZIP, the directory's AES-256 asked, skip", ZT_ARCHIVE_ZIP, false, kStrongAes256, 1,
         ZT_E_CANNOT_SAVE},
        {"into a ZIP stream, the directory's AES-256 asked, skip", ZT_ARCHIVE_ZIP, true,
         kStrongAes256, 1, ZT_E_CANNOT_SAVE},
        // The OpenPGP writer refuses every skip.
        {"into OpenPGP, AES-256 asked, skip", ZT_ARCHIVE_OPENPGP, false, kStrongAes256, 1,
         ZT_E_KEY_EXPORT},
    };
    const std::string target = tmp.file("copy.out");
    const std::string existing = "an existing file the copy must leave as it is\n";
    for (const Encrypted& source : sources) {
        SCOPED_TRACE(source.name);
        ASSERT_TRUE(sourceReady(source.make, source.file));
        passwords->source = source.passphrase;
        for (const Skip& skip : skips) {
            SCOPED_TRACE(skip.name);
            cvtest::writeFile(target, existing);
            passwords->skip = skip.answer;
            passwords->encryptRequests = 0;
            ZtPtr<ZtStream> memory = MemoryStream::create(nullptr, 4 << 20);
            const u32 code =
                copyAsking(source.file, skip.type, skip.asked, skip.stream, target, memory.get());
            EXPECT_GT(passwords->encryptRequests.load(), 0u);
            const std::string piped = bytesOf(memory.get());
            if (source.zip && skip.type == ZT_ARCHIVE_ZIP && skip.asked == kStrongAes256) {
                // Without the directory's encryption a ZIP source's entries are copied as they
                // are stored, still encrypted.
                EXPECT_EQ(code, 0u);
                if (!skip.stream) {
                    EXPECT_EQ(unencryptedEntries(target, ""), "");
                } else {
                    EXPECT_EQ(plainDataIn(piped), "");
                }
                continue;
            }
            EXPECT_EQ(code, skip.code);
            EXPECT_TRUE(cvtest::readFile(target) == existing);
            // A stream keeps what went out before the entry (a folder's header), and nothing of
            // the data; nothing at all of a source whose names were secret.
            EXPECT_EQ(plainDataIn(piped), "");
            for (const std::string& name : source.hidden)
                EXPECT_EQ(piped.find(name), std::string::npos) << name;
        }
        if (!source.zip) continue;

        // Saved in place: the archive stays as it was.
        const std::string before = cvtest::readFile(source.file);
        for (const bool threaded : {false, true}) {
            for (const u32 answer : {1u, 2u}) {
                SCOPED_TRACE(std::string(threaded ? "threaded" : "single") + " writer in place, " +
                             (answer == 1 ? "skip" : "skip all"));
                passwords->skip = answer;
                ZtPtr<ZtItemOptions> itemOptions;
                askFor(ZT_ARCHIVE_ZIP, ZT_ENCRYPT_AE2, itemOptions);
                ZtPtr<ZtDelayArchive> archive = open(source.file);
                ASSERT_NE(archive, nullptr);
                if (threaded)
                    archive->setArchiveFlags(archive->getArchiveFlags() |
                                             ZT_ARCHIVE_MULTI_THREADED);
                EXPECT_EQ(cvtest::errorCode([&] {
                              archive->save(context.get(), nullptr, nullptr, nullptr,
                                            itemOptions.get(), ZT_SORT_NONE);
                          }),
                          u32(ZT_E_CANNOT_SAVE));
                archive.reset();
                EXPECT_TRUE(cvtest::readFile(source.file) == before);
            }
        }
    }
}

// An archive whose headers alone are encrypted (empty files and a folder, which 7zz cannot list
// without the passphrase) counts as encrypted: a copy with nothing asked into ZIP, .tar.gz or a
// tar stream fails with 1008 and writes nothing. The same tree in a 7z whose headers are in the
// clear copies.
TEST_F(EncryptedCopyTest, AnArchiveWhoseHeadersAloneAreEncryptedIsNotCopiedInTheClear) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("rar");
    ::mkdir(tmp.file("names").c_str(), 0755);
    ::mkdir(tmp.file("names/secret-folder").c_str(), 0755);
    cvtest::writeFile(tmp.file("names/secret-name.txt"), "");
    cvtest::writeFile(tmp.file("names/secret-folder/inner-name"), "");
    ::mkdir(tmp.file("names/secret-empty-folder").c_str(), 0755);
    const std::string names = "cd " + tmp.file("names") + " && ";
    struct Case {
        const char* name;
        std::string make;
        std::string file;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"7z -mhe=on -p",
         names + "7zz a -bd -mhe=on -pSECRET ../h.7z secret-name.txt secret-folder",
         tmp.file("h.7z"), true},
        {"rar -hp", names + "rar a -r -idq -hpSECRET ../h.rar secret-name.txt secret-folder",
         tmp.file("h.rar"), true},
        {"rar -hp, an empty folder alone",
         names + "rar a -r -idq -hpSECRET ../e.rar secret-empty-folder", tmp.file("e.rar"), true},
        {"7z -p, headers in the clear",
         names + "7zz a -bd -mhe=off -pSECRET ../c.7z secret-name.txt secret-folder",
         tmp.file("c.7z"), false},
    };
    struct Copy {
        const char* name;
        ZT_ARCHIVE_TYPE type;
        bool stream;
    };
    const std::vector<Copy> copies = {
        {"into ZIP", ZT_ARCHIVE_ZIP, false},
        {"into .tar.gz", ZT_ARCHIVE_TAR_IN_GZIP, false},
        {"into a tar stream", ZT_ARCHIVE_TAR_PAX, true},
    };
    const std::string target = tmp.file("copy.out");
    const std::string existing = "an existing file the copy must leave as it is\n";
    passwords->source = "SECRET";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(cvtest::runShell(c.make + " >/dev/null 2>&1").status, 0) << c.make;
        if (c.refused && c.file.ends_with(".7z")) {
            EXPECT_EQ(cvtest::runShell("7zz l -pnot-pw " + c.file + " 2>&1").out.find("secret"),
                      std::string::npos);
        }
        for (const Copy& copy : copies) {
            SCOPED_TRACE(copy.name);
            cvtest::writeFile(target, existing);
            ZtPtr<ZtDelayArchive> archive = open(c.file);
            ASSERT_NE(archive, nullptr);
            ZtPtr<ZtStream> memory = MemoryStream::create(nullptr, 1 << 20);
            const u32 code = copyOf(archive.get(), copy.type, copy.stream, nullptr, nullptr, target,
                                    memory.get());
            archive.reset();
            if (!c.refused) {
                EXPECT_EQ(code, 0u);
                continue;
            }
            EXPECT_EQ(code, u32(ZT_E_CANNOT_SAVE));
            EXPECT_EQ(cvtest::readFile(target), existing);
            EXPECT_EQ(memory->tell(), 0);
        }
    }
}

// A skip keeps its meaning for a new file added in the clear: it is written in the clear, alone
// in a new archive as beside the entries of an encrypted 7z, which are encrypted as asked.
TEST_F(EncryptedCopyTest, ASkipStillWritesANewFileInTheClear) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("unzip");
    ASSERT_EQ(cvtest::runShell("cd " + tmp.file("in") +
                               " && 7zz a -bd -pSECRET ../s.7z a.txt b.bin sub >/dev/null")
                  .status,
              0);
    cvtest::writeFile(tmp.file("new.txt"), "added in the clear\n");
    passwords->source = "SECRET";
    passwords->skip = 1;
    passwords->skipOnly = "new.txt";
    for (const bool withSource : {false, true}) {
        SCOPED_TRACE(withSource ? "beside an encrypted 7z's entries" : "a new archive");
        ZtPtr<ZtDelayArchive> archive =
            withSource
                ? open(tmp.file("s.7z"))
                : ztOpenDelayFile(session.get(), context.get(), nullptr, ZT_ARCHIVE_ZIP, nullptr);
        ASSERT_NE(archive, nullptr);
        ASSERT_NE(archive->addFile(context.get(), wide(tmp.file("new.txt")).c_str(), nullptr,
                                   nullptr, nullptr, nullptr, 0),
                  nullptr);
        ZtPtr<ZtItemOptions> itemOptions;
        ZtPtr<ZtArchiveOptions3> options = askFor(ZT_ARCHIVE_ZIP, ZT_ENCRYPT_AE2, itemOptions);
        const std::string zip = tmp.file(withSource ? "beside.zip" : "alone.zip");
        ASSERT_EQ(copyOf(archive.get(), ZT_ARCHIVE_ZIP, false, options.get(), itemOptions.get(),
                         zip, nullptr),
                  0u);
        archive.reset();
        EXPECT_EQ(cvtest::runShell("unzip -p -P not-pw " + zip + " new.txt").out,
                  "added in the clear\n");
        const std::string listing = cvtest::runShell("7zz l -slt -pnot-pw " + zip).out;
        const size_t entry = listing.find("\nPath = new.txt\n");
        ASSERT_NE(entry, std::string::npos) << listing;
        EXPECT_EQ(listing.find("\nEncrypted = -", entry), listing.find("\nEncrypted = ", entry));
        if (!withSource) continue;
        // The copied entries are encrypted as asked, and read with the copy's passphrase.
        const std::string out = tmp.file("out");
        cvtest::runShell("rm -rf " + out + " && mkdir " + out);
        EXPECT_EQ(cvtest::runShell("7zz x -bd -y -p" + std::string(kCopyPassphrase) + " -o" + out +
                                   " " + zip + " '-x!new.txt' >/dev/null 2>&1")
                      .status,
                  0);
        EXPECT_EQ(cvtest::compareTrees(tmp.file("in"), out, cvtest::kTreeBytes), "");
        const std::string wrong = unencryptedEntries(zip, "AES-256");
        EXPECT_NE(wrong.find("Path = new.txt"), std::string::npos) << wrong;
        EXPECT_EQ(wrong.find("Path = a.txt"), std::string::npos) << wrong;
        EXPECT_EQ(wrong.find("Path = b.bin"), std::string::npos) << wrong;
        EXPECT_EQ(wrong.find("Path = sub"), std::string::npos) << wrong;
    }
}

// Item options of one entry of a ZIP source that take the encryption and name no method are the
// caller's request to decrypt that entry: a copy into ZIP with nothing asked writes it in the
// clear, and the other entries as they are stored, still encrypted.
TEST_F(EncryptedCopyTest, ItemOptionsThatTakeTheEncryptionAwayDecryptThatEntryAlone) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("unzip");
    REQUIRE_PEER("7zz");
    ASSERT_EQ(cvtest::runShell("cd " + tmp.file("in") +
                               " && zip -q -r -P SECRET ../t.zip a.txt b.bin >/dev/null")
                  .status,
              0);
    passwords->source = "SECRET";
    ZtPtr<ZtDelayArchive> archive = open(tmp.file("t.zip"));
    ASSERT_NE(archive, nullptr);
    ZtArchiveItem* entry = archive->findItem(L"a.txt", ZT_QUERY_FILES);
    ASSERT_NE(entry, nullptr);
    ZtPtr<ZtItemOptions> clear = ztCreateItemOptions(ZT_ARCHIVE_ZIP);
    clear->setOptionFlags(static_cast<u16>(clear->getOptionFlags() | ZT_IOPT_TAKE_ENCRYPTION));
    ASSERT_NE(archive->modifyItem(context.get(), entry, nullptr, nullptr, nullptr, clear.get()),
              nullptr);
    const std::string zip = tmp.file("copy.zip");
    ASSERT_EQ(copyOf(archive.get(), ZT_ARCHIVE_ZIP, false, nullptr, nullptr, zip, nullptr), 0u);
    archive.reset();
    EXPECT_EQ(cvtest::runShell("unzip -p -P not-pw " + zip + " a.txt").out, "alpha\n");
    const std::string wrong = unencryptedEntries(zip, "");
    EXPECT_NE(wrong.find("Path = a.txt"), std::string::npos) << wrong;
    EXPECT_EQ(wrong.find("Path = b.bin"), std::string::npos) << wrong;
    EXPECT_EQ(cvtest::runShell("unzip -p -P SECRET " + zip + " b.bin | cksum").out,
              cvtest::runShell("cksum < " + tmp.file("in/b.bin")).out);
}

}  // namespace
}  // namespace delay_archive_encrypted_copy_test
}  // namespace
