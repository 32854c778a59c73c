// Traditional ZIP encryption and AES (method 99) through the ZIP writer and reader: what we
// encrypt, unzip, 7zz, bsdtar and Python's zipfile decrypt; what zip and 7zz encrypt, we extract
// byte for byte; the password listener's answers on both sides (skips, refusals, the retry loop and
// its codes) and the context's password cache that lets one answer open every entry.

#include <string>
#include <vector>

#include "api/zt_security_information.h"
#include "crypto/crypto_provider.h"
#include "engine/extract_archive_file.h"
#include "zip/zip_extract_archive.h"
#include "zip_writer_fixture.h"

namespace {
namespace zip_passphrase_test {
namespace {

using cvtest::run;
using cvtest::RunResult;
using cvtest::ScriptedPasswordListener;
using cvtest::ZipOutput;
using Step = ScriptedPasswordListener::Step;

// The space is deliberate material for the tests: wherever this goes into a shell command line it
// has to pass through shellQuote, while the argument lists given to run() carry it as it is.
constexpr char kPassword[] = "s3cret pass";

// Makes one shell word of any text by putting it in single quotes. A single quote inside closes
// the quoted part, adds an escaped quote and opens a new part, so it's becomes 'it'\''s'. The
// empty string becomes '', which still counts as an argument.
std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// `count` passphrases other than the right one that the check in front of `entry`'s data refuses:
// the traditional header's check byte passes a wrong passphrase once in 256 tries, and the AES
// verifier once in 65536 (the entry then fails later, and a test counting the listener's requests
// would fail by chance). Python judges: zipfile for the check byte, PBKDF2 for the verifier.
std::vector<std::string> refusedPassphrases(const std::string& archive, const std::string& entry,
                                            int count) {
    // For AES the script redoes the reader's check by hand. The strength is at index 8 of the
    // 0x9901 extra field: 4 bytes of kind and size, then 2 of version and 2 of vendor. The data
    // starts after the 30 fixed bytes of the local header plus the name and extra lengths stored
    // there at 26 and 28. With strength 3 the key is 32 bytes, the salt 16, and PBKDF2 yields 66
    // bytes whose last 2 must differ from the stored verifier. Candidates are wrong0, wrong1 and
    // so on.
    const char* pick = R"(
import hashlib, struct, sys, zipfile
path, name, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
z = zipfile.ZipFile(path)
info = z.getinfo(name)
data = open(path, 'rb').read()
def refused(p):
    if info.compress_type != 99:
        try:
            z.open(info, pwd=p).close()
        except RuntimeError:
            return True
        return False
    extra, strength = info.extra, None
    while len(extra) >= 4:
        kind, size = struct.unpack('<HH', extra[:4])
        if kind == 0x9901:
            strength = extra[8]
        extra = extra[4 + size:]
    key = {1: 16, 2: 24, 3: 32}[strength]
    at = info.header_offset
    n, m = struct.unpack('<HH', data[at + 26:at + 30])
    start = at + 30 + n + m
    salt, verifier = data[start:start + key // 2], data[start + key // 2:start + key // 2 + 2]
    return hashlib.pbkdf2_hmac('sha1', p, salt, 1000, 2 * key + 2)[-2:] != verifier
found = [p for p in (b'wrong%d' % i for i in range(1000)) if refused(p)][:count]
print('\n'.join(q.decode() for q in found))
)";
    // With -c, Python puts "-c" itself in sys.argv[0], so the archive, the entry and the count
    // arrive as argv[1] to argv[3], as the script reads them.
    RunResult picked = run({"python3", "-c", pick, archive, entry, std::to_string(count)});
    EXPECT_EQ(picked.status, 0) << picked.err;
    std::vector<std::string> out;
    size_t start = 0;
    // Splits the output at newlines. Empty lines are passed over, so the lone newline that print
    // writes for an empty result does not count as a passphrase.
    while (start < picked.out.size()) {
        size_t end = picked.out.find('\n', start);
        if (end == std::string::npos) end = picked.out.size();
        if (end > start) out.push_back(picked.out.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(out.size(), size_t(count));
    // The expectation above does not stop the function. Padding with empty strings keeps the size
    // at `count`, so a caller may index the result even after that failure.
    out.resize(count);
    return out;
}

// Readable text that compresses, one AES block, nothing, and random bytes that do not compress.
std::vector<std::pair<std::string, std::string>> sampleFiles() {
    // The tests look for pieces of this text in finished archives, so its wording is tied to them.
    // It comes to 7990 bytes: 10 lines of 25, 90 of 26 and 200 of 27.
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i) + " of the plain text\n";
    // The tests call this function anew to write the files and again to compare what came back, so
    // the noise must be the same on each call.
    const std::vector<uint8_t> noise = cvtest::randomBytes(3000, 29);
    // The order matters: text.txt comes first because the tests expect the first request to name
    // it, and one of them takes its content with front().
    return {{"text.txt", text},
            {"block.bin", "sixteen bytes!!!"},
            {"empty", ""},
            {"noise.bin", std::string(noise.begin(), noise.end())}};
}

// Fixture with two sides. The writing side is the inherited context, with `passwords` as its
// listener; the reading side is built by openReader and readingContext, usually on a context of
// its own, so that no passphrase cached while writing can answer for the reader.
class ZipPassphraseTest : public cvtest::ZipWriterTest {
protected:
    // The base class has to run first, since it provides the context that the listener is attached
    // to. The default script holds a single answer; a test that expects more requests replaces it.
    void SetUp() override {
        ZipWriterTest::SetUp();
        passwords = ZtPtr<ScriptedPasswordListener>(ztNew<ScriptedPasswordListener>());
        passwords->script = {{kPassword, 0}};
        context->setPasswordListener(passwords.get());
    }

    // A loaded reader over the archive at `path`, extracting with `readContext`.
    ZtPtr<ZipExtractArchive> openReader(const std::string& path, ZtArchiveContext* readContext) {
        // The steps depend on one another: the reader is initialized with the session, then given
        // the stream, and then loads the directory, after which its items can be listed. An
        // archive that cannot be opened or parsed shows up here and not in the later extraction.
        ZtPtr<ZtStream> stream = FileStream::create(cvtest::wideOf(path).c_str(), ZT_ACCESS_READ, 1,
                                                    ZT_OPEN_EXISTING, nullptr, nullptr, 0);
        ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(stream.get());
        reader->loadDirectory(readContext);
        return reader;
    }
    // Walks the items and compares full names in UTF-8, returning the first match or null. The
    // pointer is a plain one taken from the reader's collection, so use it while the reader is
    // alive.
    static ZtArchiveItem* itemNamed(ZtItemCollection* reader, const std::string& name) {
        ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
        while (ZtArchiveItem* item = it->next()) {
            ZtString full;
            item->getFullName(full, nullptr, true);
            if (full.toUtf8() == name) return item;
        }
        return nullptr;
    }
    // The checked content of `name`, or throws the extraction's code.
    static std::string contentOf(ZipExtractArchive* reader, const std::string& name,
                                 ZtArchiveContext* readContext) {
        // An absent name becomes an exception, so a test that compares error codes sees a mismatch
        // instead of a null item being passed to the extraction.
        ZtArchiveItem* item = itemNamed(reader, name);
        if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
        // The largest sample is the text with its 7990 bytes, far below this limit of 1048576;
        // raise it if a bigger sample is added.
        ZtPtr<ZtStream> out = MemoryStream::create(nullptr, 1u << 20);  // room for every sample
        const u64 written = reader->extractToStream(readContext, item, out.get(), 0x0E);
        std::string bytes(written, '\0');
        // The extraction leaves the position behind the data it wrote, so the stream goes back to
        // its start before the bytes are read out. For an empty entry `written` is 0 and the read
        // is left out.
        out->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        if (written) out->read(bytes.data(), static_cast<u32>(written));
        return bytes;
    }
    // Extracts everything of the archive at `path` into `target` as the desktop does.
    u32 extractAll(const std::string& path, const std::string& target, ZtArchiveContext* ctx) {
        // Opens a reader of its own, so a test may call this after using another reader on the
        // same file. Passing the same context again carries its cached passphrases over.
        ZtPtr<ZipExtractArchive> reader = openReader(path, ctx);
        ZtPtr<ExtractArchiveFile> file = ExtractArchiveFile::create(reader.get());
        return file->extractFileSet(ctx, nullptr, cvtest::wideOf(target).c_str(), nullptr, nullptr,
                                    nullptr, ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE,
                                    ZT_QUERY_ALL, ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
    }
    // A fresh context with its own scripted password listener.
    ZtPtr<ArchiveContext> readingContext(ZtPtr<ScriptedPasswordListener>& listenerOut,
                                         std::vector<Step> script) {
        // An empty script means no listener at all: `listenerOut` then stays as the caller passed
        // it, which lets a test tell the two situations apart by a null pointer. Otherwise the
        // caller holds the listener and can inspect its requests after the extraction.
        ZtPtr<ArchiveContext> ctx = ArchiveContext::create(session.get());
        if (!script.empty()) {
            listenerOut = ZtPtr<ScriptedPasswordListener>(ztNew<ScriptedPasswordListener>());
            listenerOut->script = std::move(script);
            ctx->setPasswordListener(listenerOut.get());
        }
        return ctx;
    }
    // Writes the sample files into `folder` (made here).
    void writeSamples(const std::string& folder) {
        run({"mkdir", "-p", folder});
        for (const auto& [name, data] : sampleFiles()) cvtest::writeFile(folder + "/" + name, data);
    }

    // Answers for the inherited `context`. A test that loads a new script after some answers were
    // used must also set `next` back to 0, or the script would not start at its first step.
    ZtPtr<ScriptedPasswordListener> passwords;
};

// ---- Writing ------------------------------------------------------------------------------------

struct WriteCase {
    // `bits` is the AES key length and is 0 in the traditional cases, where neither the test name
    // nor the reader's check uses it.
    ZT_ENCRYPT_METHOD method;
    u32 bits;
    ZipOutput output;
};

// Builds the suffix of the test's name, such as AE1_128_ followed by the output's name. Google
// Test needs these to be unique and made of letters, digits and underscores, so the key length is
// part of it: two cases that differ in nothing else would otherwise collide.
std::string writeCaseName(const ::testing::TestParamInfo<WriteCase>& info) {
    const char* method = info.param.method == ZT_ENCRYPT_TRADITIONAL ? "Traditional"
                         : info.param.method == ZT_ENCRYPT_AE1       ? "AE1_"
                                                                     : "AE2_";
    std::string name = method;
    if (info.param.method != ZT_ENCRYPT_TRADITIONAL) name += std::to_string(info.param.bits);
    return name + "_" + cvtest::outputName(info.param.output);
}

class ZipPassphraseWrite : public ZipPassphraseTest,
                           public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ZipPassphraseWrite, PeersAndOurReaderDecryptWhatWeWrite) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("bsdtar");
    const WriteCase& c = GetParam();
    open(c.output);
    itemOptions->setEncryptMethod(c.method, c.bits, 0);
    // Four files, four answers. The noise is the interesting one: it is first compressed and then
    // stored, and if that second attempt asked again the script would be one answer short and the
    // count below would be 5.
    passwords->script = std::vector<Step>(sampleFiles().size(), {kPassword});
    for (const auto& [name, data] : sampleFiles()) addData(cvtest::wideOf(name).c_str(), data);
    save();
    // One request per entry, even for the noise that was compressed, then stored.
    EXPECT_EQ(passwords->requests.size(), sampleFiles().size());
    // The count above is checked without stopping the test, so the first element is read only if
    // there is one.
    if (!passwords->requests.empty()) {
        char expected[64];
        // A request is recorded as the direction (2 for writing, 1 for reading), the method in the
        // upper 16 bits with 1 below, the number of earlier tries for the entry, and the entry's
        // name.
        std::snprintf(expected, sizeof(expected), "2 %#x 0 text.txt", (c.method << 16) | 1);
        EXPECT_EQ(passwords->requests[0], expected);
    }
    const std::string zip = cvtest::readFile(archivePath);
    EXPECT_EQ(zip.find("of the plain text"), std::string::npos);

    const std::string pw = kPassword;
    RunResult seven = run({"7zz", "t", "-p" + pw, archivePath});
    EXPECT_EQ(seven.status, 0) << seven.out << seven.err;
    const std::string bsd = tmp.file("bsdtar");
    run({"mkdir", "-p", bsd});
    // bsdtar unpacks into the current folder, hence the cd, and with it a shell and quoting. The
    // archive's path must be absolute, as it is resolved after the change of folder.
    RunResult tar = cvtest::runShell("cd " + shellQuote(bsd) + " && bsdtar --passphrase " +
                                     shellQuote(pw) + " -xf " + shellQuote(archivePath));
    EXPECT_EQ(tar.status, 0) << tar.err;
    for (const auto& [name, data] : sampleFiles()) {
        EXPECT_EQ(cvtest::readFile(bsd + "/" + name), data) << "bsdtar " << name;
    }
    // unzip and Python's zipfile decrypt the traditional method but not AES, so they judge these
    // cases alone.
    if (c.method == ZT_ENCRYPT_TRADITIONAL) {
        REQUIRE_PEER("unzip");
        RunResult unzip = run({"unzip", "-t", "-P", pw, archivePath});
        EXPECT_EQ(unzip.status, 0) << unzip.out << unzip.err;
        RunResult python =
            run({"python3", "-c",
                 "import sys,zipfile\n"
                 "z=zipfile.ZipFile(sys.argv[1])\n"
                 "for n in z.namelist(): sys.stdout.write(n+' '+z.read(n,pwd=sys.argv[2].encode())"
                 ".hex()[:16]+'\\n')",
                 archivePath, pw});
        EXPECT_EQ(python.status, 0) << python.err;
        // The script prints the first 16 hex digits of an entry, that is 8 bytes: 7369787465656e20
        // is "sixteen " from the start of block.bin.
        EXPECT_NE(python.out.find("block.bin 7369787465656e20"), std::string::npos) << python.out;
    }

    // Our reader: one request opens every entry through the context's password cache. A wrong
    // passphrase passes the traditional one-byte check once in 256 tries (the entry then fails
    // its CRC instead of asking again), so take one that the check refuses on every entry.
    std::string wrong = "wrong";
    // The search also relies on the empty file being encrypted: zipfile ignores a passphrase for a
    // plain entry, so refused() would be false there for every candidate and nothing would be
    // printed.
    if (c.method == ZT_ENCRYPT_TRADITIONAL) {
        RunResult pick = run({"python3", "-c",
                              "import sys,zipfile\n"
                              "z=zipfile.ZipFile(sys.argv[1])\n"
                              "def refused(p,n):\n"
                              "  try: z.open(n,pwd=p).close()\n"
                              "  except RuntimeError: return True\n"
                              "  return False\n"
                              "for i in range(1000):\n"
                              "  p=b'wrong%d'%i\n"
                              "  if all(refused(p,n) for n in z.namelist()):\n"
                              "    print(p.decode()); break\n",
                              archivePath});
        ASSERT_EQ(pick.status, 0) << pick.err;
        // If no candidate was found the output is empty, find returns npos and `wrong` becomes the
        // empty string; Python still ends with status 0, so the assertion on the string is what
        // catches this.
        wrong = pick.out.substr(0, pick.out.find('\n'));
        ASSERT_FALSE(wrong.empty());
    }
    ZtPtr<ScriptedPasswordListener> asked;
    // text.txt uses up both steps, the wrong answer and then the right one. The three files after
    // it have no answers left in the script and must be opened from the cache of this context.
    ZtPtr<ArchiveContext> readContext = readingContext(asked, {{wrong, 0}, {kPassword, 0}});
    ZtPtr<ZipExtractArchive> reader = openReader(archivePath, readContext.get());
    for (const auto& [name, data] : sampleFiles()) {
        ZtArchiveItem* item = itemNamed(reader.get(), name);
        ASSERT_NE(item, nullptr) << name;
        u32 bits = 0;
        // The method and the key length are read before the entry is decrypted; they come from the
        // loaded directory and need no passphrase.
        EXPECT_EQ(item->getEncryptMethod(&bits, nullptr), c.method) << name;
        if (c.method != ZT_ENCRYPT_TRADITIONAL) {
            EXPECT_EQ(bits, c.bits);
        }
        EXPECT_EQ(contentOf(reader.get(), name, readContext.get()), data) << name;
    }
    ASSERT_EQ(asked->requests.size(), 2u);
    EXPECT_EQ(asked->requests[0].substr(0, 2), "1 ");
    // The last 11 characters are " 1 text.txt", 3 for the number with its spaces and 8 for the
    // name. The 1 says that this was the second try for the same entry.
    EXPECT_EQ(asked->requests[1].substr(asked->requests[1].size() - 11), " 1 text.txt");
}

// The traditional method runs on all three outputs. The six AES cases pair both versions with the
// three key lengths and place them so that each version meets each output once and each key length
// meets two outputs, instead of running all 18 combinations.
INSTANTIATE_TEST_SUITE_P(Methods, ZipPassphraseWrite,
                         ::testing::Values(WriteCase{ZT_ENCRYPT_TRADITIONAL, 0, ZipOutput::File},
                                           WriteCase{ZT_ENCRYPT_TRADITIONAL, 0, ZipOutput::Pipe},
                                           WriteCase{ZT_ENCRYPT_TRADITIONAL, 0,
                                                     ZipOutput::Descriptors},
                                           WriteCase{ZT_ENCRYPT_AE1, 128, ZipOutput::File},
                                           WriteCase{ZT_ENCRYPT_AE1, 192, ZipOutput::Pipe},
                                           WriteCase{ZT_ENCRYPT_AE1, 256, ZipOutput::Descriptors},
                                           WriteCase{ZT_ENCRYPT_AE2, 128, ZipOutput::Descriptors},
                                           WriteCase{ZT_ENCRYPT_AE2, 192, ZipOutput::File},
                                           WriteCase{ZT_ENCRYPT_AE2, 256, ZipOutput::Pipe}),
                         writeCaseName);

// When no usable passphrase is given, the entry that asked for encryption must fail with its own
// code and leave neither its data nor its name behind. The archive itself stays usable, except
// after a cancel.
TEST_F(ZipPassphraseTest, RequestedEncryptionIsNeverDroppedSilently) {
    struct Case {
        const char* what;
        // A step is a passphrase and an answer code. 0 offers the passphrase, 1 skips this entry
        // and 2 skips all later ones too; 3 is none of these, so it counts as a refusal and not as
        // leave to write in the clear.
        std::vector<Step> script;  // empty: no listener
        u32 code;
    } cases[] = {
        {"no listener", {}, ZT_E_NO_PASSWORD_LISTENER},
        {"empty passphrase", {{"", 0}}, ZT_E_PASSWORD_DECLINED},
        {"an answer that is no skip", {{"", 3}}, ZT_E_PASSWORD_DECLINED},
        {"cancel", {{"", ZT_ANSWER_CANCEL}}, ZT_E_CANCEL},
    };
    for (const Case& c : cases) {
        for (ZT_ENCRYPT_METHOD method : {ZT_ENCRYPT_TRADITIONAL, ZT_ENCRYPT_AE2}) {
            SCOPED_TRACE(std::string(c.what) + " method " + std::to_string(method));
            // Takes away the fixture's listener, or the one left from the previous round, so that
            // the case without a script really runs without any.
            context->setPasswordListener(nullptr);
            ZtPtr<ScriptedPasswordListener> scripted;
            if (!c.script.empty()) {
                scripted = ZtPtr<ScriptedPasswordListener>(ztNew<ScriptedPasswordListener>());
                scripted->script = c.script;
                context->setPasswordListener(scripted.get());
            }
            open(ZipOutput::File);
            // This entry goes in without encryption and therefore without a request. It shows
            // afterwards that the archive outlived the failure of the next one.
            itemOptions->setEncryptMethod(ZT_ENCRYPT_NONE, 0, 0);
            addData(L"open", "open data");
            itemOptions->setEncryptMethod(method, 256, 0);
            EXPECT_EQ(cvtest::errorCode([&] { addData(L"secret", "plain secret"); }), c.code);
            // After the cancel there is nothing to save: destroying the writer must leave no file
            // at the archive's path, and the round ends here.
            if (c.code == ZT_E_CANCEL) {
                // A cancel abandons the archive.
                writer.reset();
                EXPECT_FALSE(cvtest::fileExists(archivePath));
                continue;
            }
            itemOptions->setEncryptMethod(ZT_ENCRYPT_NONE, 0, 0);
            save();
            const std::string zip = cvtest::readFile(archivePath);
            EXPECT_EQ(zip.find("plain secret"), std::string::npos);
            // Looks for the entry's name as well, in the local header or the directory. The word
            // is also part of the data, so this search covers both; the passphrase, spelled with a
            // 3, would not match.
            EXPECT_EQ(zip.find("secret"), std::string::npos);
            EXPECT_EQ(pythonNames(archivePath), "open\n");
        }
    }
}

// Four entries and three answers. The third answer, 2, settles the fourth entry as well, so the
// listener is asked three times.
TEST_F(ZipPassphraseTest, AnExplicitSkipWritesInTheClearAndSaysWhich) {
    open(ZipOutput::File);
    itemOptions->setEncryptMethod(ZT_ENCRYPT_AE1, 128, 0);
    // Skip the first, encrypt the second, then skip this one and all later ones.
    passwords->script = {{"", 1}, {kPassword, 0}, {"", 2}};
    addData(L"skipped", "first");
    addData(L"encrypted", "second");
    addData(L"skipped-all", "third");
    addData(L"also-skipped", "fourth");
    save();
    EXPECT_EQ(passwords->requests.size(), 3u);
    // The job hears of every entry that went out unencrypted, with the listener's answer.
    const std::vector<std::string> skips = listener->ends(ZT_PROGRESS_ENCRYPT);
    // The last number is the listener's answer: 1 for `skipped`, then 2 for `skipped-all` and
    // again 2 for `also-skipped`, although nobody was asked about that one. `encrypted` adds no
    // line.
    EXPECT_EQ(skips, (std::vector<std::string>{"E4 - 1", "E4 - 2", "E4 - 2"}));
    // pythonRead returns the content as hex, here "first" and then "fourth". It is given no
    // passphrase, so reading them at all shows that they are stored in the clear.
    EXPECT_EQ(pythonRead(archivePath, "skipped"), "6669727374");
    EXPECT_EQ(pythonRead(archivePath, "also-skipped"), "666f75727468");
    const std::string zip = cvtest::readFile(archivePath);
    EXPECT_EQ(zip.find("second"), std::string::npos);
    ZtPtr<ZipExtractArchive> reader = openReader(archivePath, context.get());
    EXPECT_EQ(itemNamed(reader.get(), "skipped")->getEncryptMethod(nullptr, nullptr),
              ZT_ENCRYPT_NONE);
    EXPECT_EQ(itemNamed(reader.get(), "encrypted")->getEncryptMethod(nullptr, nullptr),
              ZT_ENCRYPT_AE1);
    ZtPtr<ScriptedPasswordListener> asked;
    // The three steps of the first listener are used up, so the extraction gets a context with a
    // listener of its own. Loading the directory above with the old one asks for nothing.
    ZtPtr<ArchiveContext> readContext = readingContext(asked, {{kPassword, 0}});
    EXPECT_EQ(contentOf(reader.get(), "encrypted", readContext.get()), "second");
}

// A copy of an entry that was stored encrypted is never written in the clear for a skip: the copy
// fails with 1008 before any of its data is written and the archive goes on without it, while a new
// entry skipped after it (skip all) is written in the clear. Archive-options flag 0x08 (the
// source's encryption is not carried over) lets the copy go in the clear.
TEST_F(ZipPassphraseTest, ASkipNeverWritesACopyOfAnEncryptedEntryInTheClear) {
    REQUIRE_PEER("zip");
    const std::string source = tmp.file("source");
    writeSamples(source);
    const std::string old = tmp.file("old.zip");
    RunResult made = cvtest::runShell("cd " + shellQuote(source) + " && zip -q -P " +
                                      shellQuote(kPassword) + " " + shellQuote(old) + " text.txt");
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string text = sampleFiles().front().second;
    for (const bool allowed : {false, true}) {
        SCOPED_TRACE(allowed ? "flag 0x08" : "no flag");
        // Each round writes to a file of its own, while old.zip is only read and serves both.
        open(ZipOutput::File, tmp.file(allowed ? "allowed.zip" : "refused.zip"));
        // The flag is added to the others that are set. This loop does not take it off again, so
        // keep the round without it first.
        if (allowed)
            archiveOptions->setFlags(archiveOptions->getFlags() | ZT_AOPT_NO_CD_CRYPT_COPY);
        // The copy's request is skipped for all; its source's passphrase is asked for after.
        passwords->script = {{"", 2}, {kPassword, 0}};
        passwords->next = 0;
        ZtPtr<ZipExtractArchive> reader = openReader(old, context.get());
        itemOptions->setEncryptMethod(ZT_ENCRYPT_AE2, 256, 0);
        itemOptions->setOptionFlags(
            static_cast<u16>(itemOptions->getOptionFlags() | ZT_IOPT_TAKE_ENCRYPTION));
        ZtArchiveItem* entry = itemNamed(reader.get(), "text.txt");
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(cvtest::errorCode([&] {
                      writer->addExistingItem(context.get(), reader.get(), entry, nullptr, nullptr,
                                              itemOptions.get());
                  }),
                  allowed ? 0u : u32(ZT_E_CANNOT_SAVE));
        // This entry must profit from the skip for all given to the copy. If the listener were
        // asked again and handed out the passphrase, pythonRead, which has none, could not return
        // the content below.
        addData(L"new", "fresh");
        save();
        EXPECT_EQ(pythonNames(archivePath), allowed ? "text.txt\nnew\n" : "new\n");
        EXPECT_EQ(pythonRead(archivePath, "new"), "6672657368");
        if (allowed) {
            EXPECT_EQ(pythonRead(archivePath, "text.txt"), cvtest::toHex(text));
        } else {
            // The first 40 characters of the text are enough: they would be visible if the copy
            // had been stored in the clear and uncompressed.
            EXPECT_EQ(cvtest::readFile(archivePath).find(text.substr(0, 40)), std::string::npos);
        }
    }
}

TEST_F(ZipPassphraseTest, EachEncryptedEntryIsReportedOnceWhenReportsAreAsked) {
    // Each security report lent to the listeners: "phase interface-id item method/key-bits".
    ZtPtr<cvtest::RecordingProgressListener> recorder(ztNew<cvtest::RecordingProgressListener>());
    recorder->extended = true;
    std::vector<std::string> lent;
    // Turns what was lent into a string during the call and keeps no pointer to it. An object that
    // does not offer the encryption interface is recorded as 0/0, so an unexpected kind of report
    // would break the comparison below and not go unnoticed.
    recorder->onLend = [&](const cvtest::RecordingProgressListener::Lent& l) {
        auto* info =
            ztGetInterface<ZtEncryptionInformation>(l.object, ZT_IID_ENCRYPTION_INFORMATION);
        u32 bits = 0;
        const u32 method = info ? info->getEncryptMethod(&bits, nullptr) : 0;
        lent.push_back(std::to_string(l.phase) + " " + std::to_string(l.id) + " " +
                       (l.item ? ZtString(l.item->getName()).toUtf8() : std::string("-")) + " " +
                       std::to_string(method) + "/" + std::to_string(bits));
    };
    context->addProgressListener(recorder.get());
    open(ZipOutput::File);
    // Two answers, for `aes` and `traditional`, the entries added while an encryption method is
    // set.
    passwords->script = {{kPassword, 0}, {kPassword, 0}};
    addData(L"unreported", "no reports asked yet");
    // Reports are switched on after the first entry was added, so that entry must not show up. The
    // flag is added to those already set in the context.
    context->setFlags(context->getFlags() | ZT_CONTEXT_REPORT_SECURITY);
    itemOptions->setEncryptMethod(ZT_ENCRYPT_AE2, 256, 0);
    addData(L"aes", "secret one");
    itemOptions->setEncryptMethod(ZT_ENCRYPT_TRADITIONAL, 0, 0);
    addData(L"traditional", "secret two");
    itemOptions->setEncryptMethod(ZT_ENCRYPT_NONE, 0, 0);
    addData(L"plain", "open");
    save();
    const std::string aes = "51 " + std::to_string(ZT_IID_ENCRYPTION_INFORMATION) + " aes " +
                            std::to_string(ZT_ENCRYPT_AE2) + "/256";
    // Ends at the slash: the key length reported for the traditional method is left open, which is
    // why the check below compares the beginning of the string and not all of it.
    const std::string traditional = "51 " + std::to_string(ZT_IID_ENCRYPTION_INFORMATION) +
                                    " traditional " + std::to_string(ZT_ENCRYPT_TRADITIONAL) + "/";
    // Two reports from four entries: `unreported` came before the flag was set, and `plain` has no
    // encryption to report.
    ASSERT_EQ(lent.size(), 2u) << ::testing::PrintToString(lent);
    EXPECT_EQ(lent[0], aes);
    EXPECT_EQ(lent[1].rfind(traditional, 0), 0u) << lent[1];
}

// ---- Reading what peers write -------------------------------------------------------------------

TEST_F(ZipPassphraseTest, ExtractsWhatZipAnd7zzEncryptByteForByte) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("7zz");
    const std::string source = tmp.file("source");
    writeSamples(source);
    const std::string pw = kPassword;
    struct Maker {
        // Also the name of the archive and of the output folder, so it must match the file that
        // the command writes.
        const char* name;
        // Runs inside the source folder and writes to its parent, which is where tmp.file looks
        // for the archive. Writing into the source folder itself would make the archive one of its
        // own inputs and spoil the later diff.
        std::string command;
        bool single;  // one entry, "-", from a pipe
    } makers[] = {
        {"zip", "zip -q -r -P " + shellQuote(pw) + " ../zip.zip .", false},
        {"zip-pipe", "cat text.txt | zip -q -P " + shellQuote(pw) + " - - > ../zip-pipe.zip", true},
        {"zipcrypto", "7zz a -bd -tzip -p" + shellQuote(pw) + " -mem=ZipCrypto ../zipcrypto.zip .",
         false},
        {"aes128", "7zz a -bd -tzip -p" + shellQuote(pw) + " -mem=AES128 ../aes128.zip .", false},
        {"aes256", "7zz a -bd -tzip -p" + shellQuote(pw) + " -mem=AES256 -mx0 ../aes256.zip .",
         false},
    };
    for (const Maker& m : makers) {
        SCOPED_TRACE(m.name);
        RunResult made = cvtest::runShell("cd " + shellQuote(source) + " && " + m.command);
        ASSERT_EQ(made.status, 0) << made.err;
        const std::string path = tmp.file(std::string(m.name) + ".zip");
        ZtPtr<ScriptedPasswordListener> asked;
        // A new context for each archive starts with an empty cache, so an answer given for the
        // previous archive cannot hide a missing request.
        ZtPtr<ArchiveContext> ctx = readingContext(asked, {{kPassword, 0}});
        if (m.single) {
            ZtPtr<ZipExtractArchive> reader = openReader(path, ctx.get());
            EXPECT_EQ(contentOf(reader.get(), "-", ctx.get()),
                      cvtest::readFile(source + "/text.txt"));
        } else {
            const std::string target = tmp.file(std::string("out-") + m.name);
            run({"mkdir", "-p", target});
            extractAll(path, target, ctx.get());
            // diff -r compares in both directions: a missing file, an additional one or a
            // differing byte gives a status other than 0. That includes the empty file, which must
            // exist.
            RunResult diff = run({"diff", "-r", source, target});
            EXPECT_EQ(diff.status, 0) << diff.out;
        }
        // One answer served every entry.
        EXPECT_EQ(asked->requests.size(), 1u);
    }
}

// The code depends on what happened before the listener gave up. A skip as the first answer is a
// declined passphrase, a skip after a wrong one reports the wrong passphrase, and a cancel wins
// over earlier wrong tries.
TEST_F(ZipPassphraseTest, ThePromptLoopEndsWithTheCodeOfHowItEnded) {
    REQUIRE_PEER("7zz");
    REQUIRE_PEER("python3");
    const std::string source = tmp.file("source");
    writeSamples(source);
    const std::string pw = kPassword;
    for (const char* em : {"ZipCrypto", "AES256"}) {
        SCOPED_TRACE(em);
        const std::string path = tmp.file(std::string(em) + ".zip");
        RunResult made = cvtest::runShell("cd " + shellQuote(source) + " && 7zz a -bd -tzip -p" +
                                          shellQuote(pw) + " -mem=" + em + " " + shellQuote(path) +
                                          " text.txt block.bin");
        ASSERT_EQ(made.status, 0) << made.err;
        // Picked for text.txt, the entry that the cases below open with them. A passphrase that
        // slipped through the check would end the loop early and shift the expected counts.
        const std::vector<std::string> wrong = refusedPassphrases(path, "text.txt", 2);
        struct Case {
            std::vector<Step> script;  // empty: no listener
            u32 code;
            // How often the listener must have been asked. An empty passphrase with answer 0
            // counts as a failed try when reading and leads to another request, so the last case
            // needs 3; when writing, the same answer refuses at once.
            u32 requests;
        } cases[] = {
            {{}, ZT_E_NO_PASSWORD_LISTENER, 0},
            {{{"", 1}}, ZT_E_PASSWORD_DECLINED, 1},
            {{{wrong[0], 0}, {"", 1}}, ZT_E_PASSWORD_WRONG, 2},
            {{{wrong[0], 0}, {wrong[1], 0}, {"", ZT_ANSWER_CANCEL}}, ZT_E_CANCEL, 3},
            {{{"", 0}, {wrong[1], 0}, {kPassword, 0}}, 0, 3},
        };
        for (const Case& c : cases) {
            ZtPtr<ScriptedPasswordListener> asked;
            ZtPtr<ArchiveContext> ctx = readingContext(asked, c.script);
            ZtPtr<ZipExtractArchive> reader = openReader(path, ctx.get());
            std::string content;
            EXPECT_EQ(cvtest::errorCode(
                          [&] { content = contentOf(reader.get(), "text.txt", ctx.get()); }),
                      c.code);
            // Without a listener there is no record of requests to look at, and the code checked
            // above is the whole result.
            if (!asked) continue;
            ASSERT_EQ(asked->requests.size(), c.requests);
            for (u32 i = 0; i < c.requests; ++i) {
                const u32 method = std::string(em) == "ZipCrypto" ? 1 : 3;
                char head[32];
                // The counter grows with each failed try for the entry. For AES256 the third
                // request reads "1 0x30001 2 text.txt", as 3 shifted by 16 bits plus 1 is 0x30001;
                // for ZipCrypto it would be 0x10001.
                std::snprintf(head, sizeof(head), "1 %#x %u ", (method << 16) | 1, i);
                EXPECT_EQ(asked->requests[i], std::string(head) + "text.txt");
            }
            if (c.code != 0) continue;
            EXPECT_TRUE(content == cvtest::readFile(source + "/text.txt"));
            // The passphrase that fitted is in the cache: the next entry asks nobody.
            EXPECT_EQ(contentOf(reader.get(), "block.bin", ctx.get()), "sixteen bytes!!!");
            EXPECT_EQ(asked->requests.size(), c.requests);
        }
    }
}

// The passphrase is right and its verifier intact, so the entry opens normally and the damage is
// found through the authentication code. Extraction to memory throws, while extraction of a file
// set records the code for the item and returns.
TEST_F(ZipPassphraseTest, DamagedAesDataFailsAuthenticationAndLeavesNoFile) {
    REQUIRE_PEER("7zz");
    const std::string source = tmp.file("source");
    writeSamples(source);
    for (const char* em : {"AES128", "AES256"}) {
        SCOPED_TRACE(em);
        const std::string path = tmp.file(std::string(em) + ".zip");
        // Stored, so the damage reaches the authentication code and not the decoder first.
        RunResult made = cvtest::runShell("cd " + shellQuote(source) +
                                          " && 7zz a -bd -tzip -mx0 -p" + shellQuote(kPassword) +
                                          " -mem=" + em + " " + shellQuote(path) + " text.txt");
        ASSERT_EQ(made.status, 0) << made.err;
        std::string zip = cvtest::readFile(path);
        // A byte in the middle of the data (past the local header, salt and verifier).
        zip[zip.size() / 3] ^= 0x20;
        cvtest::writeFile(path, zip);

        ZtPtr<ScriptedPasswordListener> asked;
        ZtPtr<ArchiveContext> ctx = readingContext(asked, {{kPassword, 0}});
        ZtPtr<cvtest::RecordingProgressListener> progress(
            ztNew<cvtest::RecordingProgressListener>());
        ctx->addProgressListener(progress.get());
        ZtPtr<ZipExtractArchive> reader = openReader(path, ctx.get());
        EXPECT_EQ(cvtest::errorCode([&] { contentOf(reader.get(), "text.txt", ctx.get()); }),
                  ZT_E_ZIP_AES_AUTH);
        const std::vector<std::string> verdicts = progress->ends(ZT_PROGRESS_VERIFY_CRC);
        ASSERT_FALSE(verdicts.empty());
        // The lines end with the result in decimal, so the part after the last space is the code,
        // here that of ZT_E_ZIP_AES_AUTH.
        EXPECT_EQ(verdicts.back().substr(verdicts.back().rfind(' ') + 1), "1107");

        const std::string target = tmp.file(std::string("out-") + em);
        run({"mkdir", "-p", target});
        // Extracting to disk reports the entry's failure and goes on.
        progress->lines.clear();
        // The script's only answer went to the extraction above, so this run on the same context
        // depends on the cached passphrase. No exception is expected; the failure is found in the
        // item's progress line.
        EXPECT_EQ(cvtest::errorCode([&] { extractAll(path, target, ctx.get()); }), 0u);
        const std::vector<std::string> items = progress->ends(ZT_PROGRESS_EXTRACT_ITEM);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].substr(items[0].rfind(' ') + 1), "1107") << items[0];
        // The -A makes ls list names that begin with a dot too, so a hidden temporary file would
        // also be seen.
        RunResult left = run({"ls", "-A", target});
        EXPECT_EQ(left.out, "") << "nothing under the entry's name, no temporary file";
    }
}

// A size that cannot hold the salt, the verifier and the code must be refused from the headers
// alone. Nobody should be asked for a passphrase to an entry that cannot be opened with it.
TEST_F(ZipPassphraseTest, AesEntryTooSmallForItsOverheadIs1107BeforeAnyRequest) {
    REQUIRE_PEER("7zz");
    const std::string source = tmp.file("source");
    writeSamples(source);
    const std::string path = tmp.file("small.zip");
    RunResult made =
        cvtest::runShell("cd " + shellQuote(source) + " && 7zz a -bd -tzip -mx0 -p" +
                         shellQuote(kPassword) + " -mem=AES256 " + shellQuote(path) + " block.bin");
    ASSERT_EQ(made.status, 0) << made.err;
    std::string zip = cvtest::readFile(path);
    // 16 data bytes + 18 of salt and verifier + 10 of code: the stored size claims 27 instead,
    // in the local and the central header.
    ASSERT_EQ(ztGetLE32(reinterpret_cast<const u8*>(zip.data()) + 18), 44u);
    const size_t central = zip.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    // The overhead is 18 + 10 = 28 bytes, so 27 is the largest size that is too small even for an
    // empty content. In a central header the same field is at offset 20. Both are changed so that
    // the two headers still agree.
    for (size_t at : {size_t(18), central + 20})
        ztPutLE32(reinterpret_cast<u8*>(zip.data()) + at, 27);
    cvtest::writeFile(path, zip);
    ZtPtr<ScriptedPasswordListener> asked;
    ZtPtr<ArchiveContext> ctx = readingContext(asked, {{kPassword, 0}});
    ZtPtr<ZipExtractArchive> reader = openReader(path, ctx.get());
    EXPECT_EQ(cvtest::errorCode([&] { contentOf(reader.get(), "block.bin", ctx.get()); }),
              ZT_E_ZIP_AES_AUTH);
    EXPECT_TRUE(asked->requests.empty());
}

// Copies from an archive with traditional encryption into a new one, once changing to AES and once
// keeping the kind of encryption. The result is judged by 7zz and by our own reader.
TEST_F(ZipPassphraseTest, CopiesAreReencryptedWithTheNewMethod) {
    REQUIRE_PEER("zip");
    REQUIRE_PEER("7zz");
    const std::string source = tmp.file("source");
    writeSamples(source);
    const std::string old = tmp.file("old.zip");
    RunResult made = cvtest::runShell("cd " + shellQuote(source) + " && zip -q -P " +
                                      shellQuote(kPassword) + " " + shellQuote(old) + " *");
    ASSERT_EQ(made.status, 0) << made.err;
    for (ZT_ENCRYPT_METHOD method : {ZT_ENCRYPT_AE2, ZT_ENCRYPT_TRADITIONAL}) {
        SCOPED_TRACE(method);
        // The writer's listener answers both: the old entries' passphrase and the new one's (for
        // each entry).
        passwords->script = std::vector<Step>(sampleFiles().size() + 1, {kPassword});
        // The previous round moved the listener on through its script, so the position has to go
        // back along with the new answers.
        passwords->next = 0;
        passwords->requests.clear();
        open(ZipOutput::File, tmp.file("new" + std::to_string(method) + ".zip"));
        ZtPtr<ZipExtractArchive> reader = openReader(old, context.get());
        itemOptions->setEncryptMethod(method, 256, 0);
        // Adds the flag to the options already set. The cast is needed because the OR of 16-bit
        // values is computed as int.
        itemOptions->setOptionFlags(
            static_cast<u16>(itemOptions->getOptionFlags() | ZT_IOPT_TAKE_ENCRYPTION));
        // Walks the old archive by position, so the entries are copied in the order in which they
        // are stored there.
        ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_POSITION, 0);
        while (ZtArchiveItem* item = it->next())
            writer->addExistingItem(context.get(), reader.get(), item, nullptr, nullptr,
                                    itemOptions.get());
        save();
        RunResult seven = run({"7zz", "t", std::string("-p") + kPassword, archivePath});
        EXPECT_EQ(seven.status, 0) << seven.out << seven.err;
        ZtPtr<ScriptedPasswordListener> asked;
        // The writing context already knows the passphrase from the copying, so the check uses a
        // new one with a single answer, which must do for all the copied entries.
        ZtPtr<ArchiveContext> readContext = readingContext(asked, {{kPassword, 0}});
        ZtPtr<ZipExtractArchive> copied = openReader(archivePath, readContext.get());
        for (const auto& [name, data] : sampleFiles()) {
            ZtArchiveItem* item = itemNamed(copied.get(), name);
            ASSERT_NE(item, nullptr) << name;
            // (An empty entry is copied as it is stored: there is nothing to encrypt again.)
            if (!data.empty()) {
                EXPECT_EQ(item->getEncryptMethod(nullptr, nullptr), method) << name;
            }
            EXPECT_TRUE(contentOf(copied.get(), name, readContext.get()) == data) << name;
        }
    }
}

TEST_F(ZipPassphraseTest, FipsModeRefusesBothWaysBeforeAnyRequest) {
    REQUIRE_PEER("7zz");
    const std::string source = tmp.file("source");
    writeSamples(source);
    const std::string path = tmp.file("fips.zip");
    // The archive is made by 7zz before the child starts, so it exists whatever FIPS mode refuses,
    // and the child has a valid encrypted entry to be turned away from.
    RunResult made =
        cvtest::runShell("cd " + shellQuote(source) + " && 7zz a -bd -tzip -p" +
                         shellQuote(kPassword) + " -mem=AES128 " + shellQuote(path) + " text.txt");
    ASSERT_EQ(made.status, 0) << made.err;
    // FIPS mode stays on for the rest of a process: the check runs in a child.
    EXPECT_EXIT(
        {
            ztSetFIPS();
            ZtPtr<ScriptedPasswordListener> asked;
            ZtPtr<ArchiveContext> ctx = readingContext(asked, {{kPassword, 0}});
            ZtPtr<ZipExtractArchive> reader = openReader(path, ctx.get());
            const u32 code =
                cvtest::errorCode([&] { contentOf(reader.get(), "text.txt", ctx.get()); });
            // Writing too, for both methods.
            open(ZipOutput::File);
            u32 refused = 0;
            for (ZT_ENCRYPT_METHOD method : {ZT_ENCRYPT_TRADITIONAL, ZT_ENCRYPT_AE1}) {
                itemOptions->setEncryptMethod(method, 128, 0);
                // Counts the refusals because this runs in the child: a failed expectation there
                // would not reach the parent's results. Everything is folded into the exit code,
                // which is 0 if reading and both writing methods were refused and neither listener
                // was asked.
                if (cvtest::errorCode([&] { addData(L"secret", "plain"); }) == ZT_E_FIPS_REFUSED)
                    ++refused;
            }
            // Without running the process's exit handlers: they would remove folders (the
            // crafted fixtures) that the parent's later tests still use.
            std::_Exit(code == ZT_E_FIPS_REFUSED && asked->requests.empty() && refused == 2 &&
                               passwords->requests.empty()
                           ? 0
                           : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace

}  // namespace zip_passphrase_test
}  // namespace
