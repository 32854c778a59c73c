// The OpenPGP reader over what gpg writes: stored, compressed, passphrase- and key-encrypted and
// signed messages from a file and from a pipe, each read from a seekable source and in one pass;
// integrity failures, refused legacy encryption, hostile literal names and nesting, octets that
// begin no packet, and recipients and encryption of algorithms we do not read.
#include "openpgp/pgp_extract_archive.h"

#include <string>
#include <vector>

#include "api/zt_algorithm_ids.h"
#include "api/zt_archive_context.h"
#include "api/zt_certificate_factories.h"
#include "openpgp/pgp_framing.h"
#include "support/chunked_stream.h"
#include "support/format_reader.h"
#include "support/pgp_test_keys.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {
namespace pgp_extract_archive_test {
namespace {

using cvtest::pgpFixtures;

struct Read {
    u32 code = 0;
    std::string data;
    std::string name;
    i64 date = 0;
    u32 compress = 0;
    u32 encrypt = 0;
    u32 stateFlags = 0;
    bool wrote = false;  // the target was given data (a failed item's data is then discarded)
};

// One pass reports a failure through the walk's end step; the tests read it from there.
u32 endResult = 0;
u32 recordEnd(ZtArchiveContext*, ZtArchiveItem*, u32 step, ZtPtr<ZtStream>& target, u32 result,
              void* user) {
    auto* sink = static_cast<ZtPtr<cvtest::StringSink>*>(user);
    if (step == ZT_EXTRACT_STEP_DATA) target = ZtPtr<ZtStream>(sink->get());
    if (step == ZT_EXTRACT_STEP_END) endResult = result;
    return 0;
}

class PgpReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        listener = ztNew<cvtest::ScriptedPasswordListener>();
        ctx->setPasswordListener(listener.get());
    }

    void usePassphrase(const std::string& passphrase) {
        listener->script = {{passphrase, 0}};
        listener->next = 0;
    }

    // Bob's secret key (no passphrase) as the user's own key.
    void ownBob() {
        ZtPtr<ZtCertificateStore> store = ztCreateCertificateMemStore(session.get(), nullptr, 32);
        cvtest::PgpTestKey key = cvtest::loadPgpKey(session.get(), "bob.sec");
        ASSERT_TRUE(key.primary);
        store->add(key.primary.get(), 6, nullptr);
        for (auto& sub : key.subkeys) store->add(sub.get(), 6, nullptr);
        ctx->setObject(L"zt_MyStore", store.get());
    }

    // Reads the message from a seekable source (directory, then the item's data) or, with
    // `pipe`, in one pass from a source that cannot seek.
    Read read(const std::string& message, bool pipe, u32 optionFlags = 0) {
        Read out;
        ZtPtr<PGPExtractArchive> reader = PGPExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->getArchiveOptions()->setFlags(optionFlags);
        ZtPtr<cvtest::ChunkedStream> stream = cvtest::ChunkedStream::create(message, {}, !pipe);
        ZtPtr<cvtest::StringSink> sink(ztNew<cvtest::StringSink>());
        try {
            if (!reader->initializeStream(stream.get()) || !reader->isOpenPGP()) {
                out.code = ZT_E_NO_STREAM;
                return out;
            }
            if (!pipe) {
                reader->loadDirectory(ctx.get());
                ZtArchiveItem* item = reader->messageItem();
                ZtPtr<ZtStream> data = reader->extractStream(ctx.get(), item, 0);
                if (data) reader->extractVerify(ctx.get(), item, data.get(), sink.get());
            } else {
                endResult = 0;
                reader->extractArchive(ctx.get(), &recordEnd, &sink, 0);
                out.code = endResult;
            }
        } catch (const ZtException& e) {
            out.code = e.code;
        }
        out.data = sink->bytes;
        out.wrote = !sink->bytes.empty();
        if (ZtArchiveItem* item = reader->messageItem()) {
            out.name = ZtString(item->getName()).toUtf8();
            out.date = item->getDate(ZT_DATE_MODIFY).getStdTime64();
            out.compress = item->getCompressMethodID();
        }
        out.encrypt = reader->getEncryptMethod(nullptr, nullptr);
        out.stateFlags = reader->getItemStateFlags();
        return out;
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
    ZtPtr<cvtest::ScriptedPasswordListener> listener;
};

struct GpgCase {
    std::string mode;      // store, c, e, s, se
    std::string compress;  // zip, zlib, bzip2, none
    bool fromPipe;         // gpg read its input from a pipe (partial body lengths)
    bool setName;
};

std::string caseName(const GpgCase& c) {
    return c.mode + "_" + c.compress + (c.fromPipe ? "_pipe" : "_file") +
           (c.setName ? "_named" : "");
}

class PgpGpgTable : public PgpReaderTest {};

TEST_F(PgpGpgTable, EveryModeAndCompressionExtractsByteForByte) {
    REQUIRE_PEER("gpg");
    ASSERT_TRUE(cvtest::fileExists(pgpFixtures() + "/bob.sec"));
    ownBob();
    cvtest::GpgHome home;
    ASSERT_TRUE(home.import(pgpFixtures() + "/bob.sec"));
    cvtest::TempDir dir;
    const std::string payload = cvtest::randomString(20000, 7);
    const std::string input = dir.path() + "/payload.bin";
    cvtest::writeFile(input, payload);
    for (const char* mode : {"store", "c", "e", "s", "se"}) {
        for (const char* compress : {"zip", "zlib", "bzip2", "none"}) {
            for (bool fromPipe : {false, true}) {
                for (bool setName : {false, true}) {
                    GpgCase c{mode, compress, fromPipe, setName};
                    const std::string out = dir.path() + "/" + caseName(c) + ".gpg";
                    std::vector<std::string> args{
                        "--compress-algo", c.compress,      "--s2k-count", "65536", "--passphrase",
                        "sk-pw",           "--trust-model", "always",      "-o",    out};
                    if (setName) {
                        args.push_back("--set-filename");
                        args.push_back("given name.dat");
                    }
                    if (c.mode == "store") args.push_back("--store");
                    if (c.mode == "c") args.push_back("-c");
                    if (c.mode == "e" || c.mode == "se") {
                        args.push_back("-r");
                        args.push_back("bob@example.org");
                        args.push_back("-e");
                    }
                    if (c.mode == "s" || c.mode == "se") {
                        args.push_back("-u");
                        args.push_back("bob@example.org");
                        args.push_back("-s");
                    }
                    cvtest::RunResult made = fromPipe ? home.gpg(args, payload) : home.gpg([&] {
                        std::vector<std::string> a = args;
                        a.push_back(input);
                        return a;
                    }());
                    ASSERT_EQ(made.status, 0) << caseName(c) << ": " << made.err;
                    const std::string message = cvtest::readFile(out);
                    for (bool pipe : {false, true}) {
                        usePassphrase("sk-pw");
                        Read r = read(message, pipe);
                        SCOPED_TRACE(caseName(c) + (pipe ? " read in one pass" : " read seekable"));
                        EXPECT_EQ(r.code, 0u);
                        EXPECT_TRUE(r.data == payload) << r.data.size() << " octets";
                        const std::string name =
                            setName ? "given name.dat" : (fromPipe ? "data" : "payload.bin");
                        EXPECT_EQ(r.name, name);
                        EXPECT_GT(r.date, 1600000000);
                        const bool encrypted = c.mode == "e" || c.mode == "se" || c.mode == "c";
                        const bool signed_ = c.mode == "s" || c.mode == "se";
                        EXPECT_EQ((r.stateFlags & 0x200) != 0, encrypted);
                        EXPECT_EQ((r.stateFlags & 0x400) != 0, signed_);
                    }
                }
            }
        }
    }
}

TEST_F(PgpReaderTest, EveryCipherOfGpgDecrypts) {
    REQUIRE_PEER("gpg");
    const std::string text = cvtest::readFile(pgpFixtures() + "/data.txt");
    ASSERT_FALSE(text.empty());
    for (const char* name : {"0-SHA1-IDEA", "0-SHA256-3DES", "0-SHA512-CAST5", "0-SHA1-AES",
                             "0-SHA256-AES192", "0-SHA512-AES256", "3-SHA256-CAST5"}) {
        usePassphrase("sk-pw");
        Read r = read(cvtest::readFile(pgpFixtures() + "/skesk/" + name + ".gpg"), false);
        EXPECT_EQ(r.code, 0u) << name;
        EXPECT_TRUE(r.data == text) << name;
        EXPECT_NE(r.encrypt, 0u) << name;
    }
}

TEST_F(PgpReaderTest, RsaAndElgamalRecipientsFromTheirKeys) {
    REQUIRE_PEER("gpg");
    const std::string text = cvtest::readFile(pgpFixtures() + "/data.txt");
    session->setKeyPasswordListener(listener.get());
    for (const char* key : {"alice", "bob", "carol"}) {
        ZtPtr<ZtCertificateStore> store = ztCreateCertificateMemStore(session.get(), nullptr, 32);
        cvtest::PgpTestKey k = cvtest::loadPgpKey(session.get(), std::string(key) + ".sec");
        ASSERT_TRUE(k.primary) << key;
        store->add(k.primary.get(), 6, nullptr);
        for (auto& sub : k.subkeys) store->add(sub.get(), 6, nullptr);
        ctx->setObject(L"zt_MyStore", store.get());
        for (const char* cipher : {"AES256", "CAST5"}) {
            // The key's own passphrase, asked through the session's key listener.
            usePassphrase(cvtest::pgpPassphrase(key));
            Read r = read(cvtest::readFile(pgpFixtures() + "/pkesk/" + key + "-" + cipher + ".gpg"),
                          false);
            EXPECT_EQ(r.code, 0u) << key << " " << cipher;
            EXPECT_TRUE(r.data == text) << key << " " << cipher;
        }
    }
    session->setKeyPasswordListener(nullptr);
}

TEST_F(PgpReaderTest, WrongPassphraseOrFlippedOctetGivesNineAndNoData) {
    REQUIRE_PEER("gpg");
    const std::string message = cvtest::readFile(pgpFixtures() + "/skesk/3-SHA256-AES256.gpg");
    ASSERT_FALSE(message.empty());
    usePassphrase("not-it");
    for (bool pipe : {false, true}) {
        Read r = read(message, pipe);
        EXPECT_EQ(r.code, static_cast<u32>(ZT_E_PASSWORD_WRONG_EITHER));
        EXPECT_TRUE(r.data.empty());
        usePassphrase("not-it");
    }
    // An octet flipped in the encrypted data, past the prefix. The message is gpg's, made anew
    // each run, so the flip lands in different compressed data each time: the inflater may see it
    // first (bad or cut data), otherwise the integrity check does. Either way the item fails (the
    // engine then discards the file).
    std::vector<cvtest::PgpPacket> packets = cvtest::splitPgpPackets(message);
    ASSERT_EQ(packets.size(), 2u);
    std::string flipped = message;
    flipped[flipped.size() - 40] ^= 0x10;
    usePassphrase("sk-pw");
    Read r = read(flipped, false);
    EXPECT_TRUE(r.code == ZT_E_PASSWORD_WRONG_EITHER || r.code == ZT_E_DATA_CHECK ||
                r.code == ZT_E_BAD_DATA || r.code == ZT_E_TRUNCATED)
        << r.code;
}

TEST_F(PgpReaderTest, SkipAnswerTriesNoPassphrase) {
    REQUIRE_PEER("gpg");
    const std::string message = cvtest::readFile(pgpFixtures() + "/skesk/3-SHA256-AES256.gpg");
    listener->script = {{"", 1}};
    listener->next = 0;
    Read r = read(message, false);
    EXPECT_EQ(r.code, static_cast<u32>(ZT_E_PASSWORD_DECLINED));
    EXPECT_EQ(listener->calls.size(), 1u);
}

TEST_F(PgpReaderTest, LegacyEncryptionWithoutIntegrityIsRefusedUnlessAsked) {
    REQUIRE_PEER("gpg");
    cvtest::GpgHome home;
    cvtest::TempDir dir;
    const std::string out = dir.path() + "/legacy.gpg";
    cvtest::RunResult made =
        home.gpg({"--rfc2440", "--cipher-algo", "3DES", "--passphrase", "sk-pw", "-o", out, "-c"},
                 "legacy data\n");
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string message = cvtest::readFile(out);
    usePassphrase("sk-pw");
    Read refused = read(message, false);
    // Not a wrong passphrase: a form we do not read unless asked to.
    EXPECT_EQ(refused.code, static_cast<u32>(ZT_E_ALG_NOT_SUPPORTED));
    EXPECT_TRUE(refused.data.empty());
    usePassphrase("sk-pw");
    Read allowed = read(message, false, ZT_AOPT_PGP_NO_INTEGRITY);
    EXPECT_EQ(allowed.code, 0u);
    EXPECT_EQ(allowed.data, "legacy data\n");
}

TEST_F(PgpReaderTest, ArmouredMessagesAndTheirChecksum) {
    REQUIRE_PEER("gpg");
    cvtest::GpgHome home;
    const std::string payload = cvtest::randomString(5000, 3);
    cvtest::RunResult made = home.gpg(
        {"-a", "--s2k-count", "65536", "--passphrase", "sk-pw", "--set-filename", "a.bin", "-c"},
        payload);
    ASSERT_EQ(made.status, 0) << made.err;
    for (bool pipe : {false, true}) {
        usePassphrase("sk-pw");
        Read r = read(made.out, pipe);
        EXPECT_EQ(r.code, 0u);
        EXPECT_TRUE(r.data == payload);
        EXPECT_EQ(r.name, "a.bin");
    }
    // A checksum line that does not match the data.
    const size_t crc = made.out.rfind("\n=");
    ASSERT_NE(crc, std::string::npos);
    std::string bad = made.out;
    bad[crc + 2] = bad[crc + 2] == 'A' ? 'B' : 'A';
    usePassphrase("sk-pw");
    EXPECT_EQ(read(bad, false).code, static_cast<u32>(ZT_E_DATA_CHECK));
    // Cleartext-signed text is no message.
    ASSERT_TRUE(home.import(pgpFixtures() + "/bob.sec"));
    cvtest::RunResult signed_ =
        home.gpg({"--passphrase", "", "-u", "bob@example.org", "--clearsign"}, "some text\n");
    ASSERT_EQ(signed_.status, 0) << signed_.err;
    EXPECT_EQ(read(signed_.out, false).code, static_cast<u32>(ZT_E_BAD_ARGUMENT));
}

TEST_F(PgpReaderTest, TheOpenPgpFaceTellsMethodsAndPackets) {
    REQUIRE_PEER("gpg");
    const std::string message = cvtest::readFile(pgpFixtures() + "/skesk/3-SHA256-AES256.gpg");
    ZtPtr<PGPExtractArchive> reader = PGPExtractArchive::create();
    reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
    ZtPtr<cvtest::ChunkedStream> stream = cvtest::ChunkedStream::create(message);
    ASSERT_TRUE(reader->initializeStream(stream.get()));
    auto* face =
        dynamic_cast<ZtPGPExtractArchive*>(reader->getInterface(ZT_IID_PGP_EXTRACT_ARCHIVE));
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->getEncryptMethod(nullptr, nullptr), 0xFFFFu);
    EXPECT_EQ(face->getCompressMethodID(), 0xFFu);
    usePassphrase("sk-pw");
    reader->loadDirectory(ctx.get());
    u32 bits = 0, kind = 0;
    EXPECT_EQ(face->getEncryptMethod(&bits, &kind), static_cast<u32>(ZT_ALG_AES_256));
    EXPECT_EQ(bits, 256u);
    EXPECT_EQ(kind, 1u);
    EXPECT_EQ(face->getItemStateFlags(), 0x200u);
    ZtString name;
    EXPECT_NE(face->getCompressMethodID(), 0xFFu);
    face->getCompressMethodName(name, 0);
    EXPECT_FALSE(name.isEmpty());
    ZtPtr<ZtPGPPacketIterator> packets = face->getPackets();
    ASSERT_TRUE(packets);
    std::vector<u32> tags;
    while (ZtPtr<ZtPGPPacket> p = packets->next()) tags.push_back(p->getType());
    EXPECT_EQ(tags, (std::vector<u32>{3, 18}));
    EXPECT_EQ(reader->getInterface(ZT_CID_PGP_EXTRACT_ARCHIVE),
              static_cast<ZtExtractArchive*>(reader.get()));
}

std::string literal(const std::string& name, const std::string& data, char format = 'b',
                    u32 date = 1700000000) {
    std::string body;
    body += format;
    body += static_cast<char>(name.size());
    body += name;
    for (int shift = 24; shift >= 0; shift -= 8) body += static_cast<char>(date >> shift);
    return cvtest::pgpPacket(11, body + data);
}

TEST_F(PgpReaderTest, HostileLiteralNamesStayInside) {
    struct Case {
        std::string stored;
        std::string shown;
    } cases[] = {
        {"../x", "x"},
        {"/etc/x", "x"},
        {".", "data"},
        {"..", "data"},
        {"", "data"},
        {std::string("a\nb"), "data"},
        {std::string("a\0b", 3), "data"},
        {"c1\xC2\x85x", "data"},
        {"dir/../../y", "y"},
        {"ok.txt", "ok.txt"},
    };
    for (const Case& c : cases) {
        Read r = read(literal(c.stored, "payload"), false);
        EXPECT_EQ(r.code, 0u) << c.stored;
        EXPECT_EQ(r.name, c.shown) << c.stored;
        EXPECT_EQ(r.data, "payload");
        EXPECT_EQ(r.date, 1700000000);
    }
}

TEST_F(PgpReaderTest, OldFormatIndeterminateLiteralRunsToTheEnd) {
    std::string body = "b";
    body += '\4';
    body += "name";
    body += std::string("\0\0\0\1", 4);
    body += "all of the rest";
    Read r = read(std::string(1, '\xAF') + body, false);  // old format, tag 11, length type 3
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.data, "all of the rest");
    EXPECT_EQ(r.name, "name");
}

TEST_F(PgpReaderTest, OldFormatHeadersOfEveryLengthType) {
    // An old-format literal packet with a two-octet length inside an old-format compressed packet
    // of indeterminate length (stored), after an old-format marker packet with a one-octet length.
    std::string body = "t";
    body += '\3';
    body += "old";
    body += std::string("\0\0\0\2", 4);
    body += std::string(300, 'o');
    std::string literal = std::string(1, '\xAD') + static_cast<char>(body.size() >> 8) +
                          static_cast<char>(body.size() & 0xFF) + body;
    std::string marker = std::string(1, '\xA8') + '\3' + "PGP";
    std::string message = marker + std::string(1, '\xA3') + '\0' + literal;
    Read r = read(message, false);
    EXPECT_EQ(r.code, 0u);
    EXPECT_EQ(r.data, std::string(300, 'o'));
    EXPECT_EQ(r.name, "old");
    EXPECT_EQ(r.date, 2);
}

TEST_F(PgpReaderTest, NestingStopsAtItsLimitAndBombsStayBounded) {
    // 40 stored compressed packets around a literal packet.
    std::string message = literal("deep", "x");
    for (int i = 0; i < 40; ++i) message = cvtest::pgpPacket(8, std::string(1, '\0') + message);
    Read deep = read(message, false);
    EXPECT_EQ(deep.code, static_cast<u32>(ZT_E_BAD_DATA));
    // 20 levels are fine.
    std::string shallow = literal("ok", "y");
    for (int i = 0; i < 20; ++i) shallow = cvtest::pgpPacket(8, std::string(1, '\0') + shallow);
    Read ok = read(shallow, false);
    EXPECT_EQ(ok.code, 0u);
    EXPECT_EQ(ok.data, "y");
    // The bound from both sides: 32 containers are read, 33 refused, seekable or in one pass.
    for (int levels : {32, 33}) {
        std::string nested = literal("n", "z");
        for (int i = 0; i < levels; ++i)
            nested = cvtest::pgpPacket(8, std::string(1, '\0') + nested);
        for (bool pipe : {false, true}) {
            Read r = read(nested, pipe);
            SCOPED_TRACE(std::to_string(levels) + (pipe ? " in one pass" : " seekable"));
            EXPECT_EQ(r.code, levels == 32 ? 0u : static_cast<u32>(ZT_E_BAD_DATA));
            EXPECT_EQ(r.data, levels == 32 ? "z" : "");
        }
    }
}

TEST_F(PgpReaderTest, LiteralNameLengthIsBoundByThePacket) {
    // The longest name (255 octets) in a packet that holds it, and the same name length in a
    // packet one octet too short for it.
    const std::string name(255, 'n');
    for (bool pipe : {false, true}) {
        Read fits = read(literal(name, "data"), pipe);
        EXPECT_EQ(fits.code, 0u);
        EXPECT_EQ(fits.name, name);
        EXPECT_EQ(fits.data, "data");
        std::string body = "b";
        body += static_cast<char>(255);
        body += std::string(254, 'n');
        body += std::string("\0\0\0\1", 4);
        Read over = read(cvtest::pgpPacket(11, body), pipe);
        EXPECT_EQ(over.code, static_cast<u32>(ZT_E_BAD_ARGUMENT));
        EXPECT_TRUE(over.data.empty());
    }
}

// Damage that only the integrity check can see: the message's last octet, which is the last
// octet of the modification-detection code (tag 18) or of the zlib stream's Adler-32 (the
// compressed packet of a signed message). Each as gpg writes it from a file and from a pipe.
TEST_F(PgpReaderTest, DamageOnlyTheIntegrityCheckSeesIsCaught) {
    REQUIRE_PEER("gpg");
    ownBob();
    cvtest::GpgHome home;
    ASSERT_TRUE(home.import(pgpFixtures() + "/bob.sec"));
    cvtest::TempDir dir;
    const std::string payload = cvtest::randomString(70000, 9);
    const std::string input = dir.path() + "/in.bin";
    cvtest::writeFile(input, payload);
    struct Case {
        std::vector<std::string> args;
        u32 code;
    } cases[] = {
        {{"--compress-algo", "none", "-c"}, ZT_E_PASSWORD_WRONG_EITHER},
        {{"--compress-algo", "zip", "-c"}, ZT_E_PASSWORD_WRONG_EITHER},
        {{"--compress-algo", "zlib", "-c"}, ZT_E_PASSWORD_WRONG_EITHER},
        {{"--compress-algo", "zlib", "-u", "bob@example.org", "-s"}, ZT_E_DATA_CHECK},
    };
    for (const Case& c : cases) {
        for (bool fromFile : {true, false}) {
            std::vector<std::string> args{"--s2k-count", "65536", "--passphrase", "sk-pw"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (fromFile) args.insert(args.end(), {"-o", "-", input});
            cvtest::RunResult made = home.gpg(args, fromFile ? std::string() : payload);
            ASSERT_EQ(made.status, 0) << made.err;
            std::string message = made.out;
            ASSERT_FALSE(message.empty());
            message.back() ^= 0x01;
            for (bool pipe : {false, true}) {
                SCOPED_TRACE(::testing::PrintToString(c.args) + (fromFile ? " file" : " piped") +
                             (pipe ? ", read in one pass" : ", read seekable"));
                usePassphrase("sk-pw");
                EXPECT_EQ(read(message, pipe).code, c.code);
            }
        }
    }
}

TEST_F(PgpReaderTest, IntegrityPacketOutsideEncryptedDataFails) {
    const std::string message = literal("a", "b") + cvtest::pgpPacket(19, std::string(20, 'z'));
    Read r = read(message, false);
    EXPECT_EQ(r.code, static_cast<u32>(ZT_E_PASSWORD_WRONG_EITHER));
}

TEST_F(PgpReaderTest, ZlibHeadersAreChecked) {
    struct Case {
        std::string header;
        u32 code;
    } cases[] = {{"\x78\x9D", ZT_E_BAD_ARGUMENT},
                 {"\x78\xBB", ZT_E_ZIP_METHOD},
                 {"\x58\x85", ZT_E_ZIP_METHOD},
                 {"\x78", ZT_E_BAD_ARGUMENT}};
    for (const Case& c : cases) {
        Read r = read(cvtest::pgpPacket(8, "\x02" + c.header), false);
        EXPECT_EQ(r.code, c.code) << cvtest::toHex(c.header);
    }
    Read unknown = read(cvtest::pgpPacket(8, "\x07xyz"), false);
    EXPECT_EQ(unknown.code, static_cast<u32>(ZT_E_ZIP_METHOD));
}

TEST_F(PgpReaderTest, NotOpenPgpIsRefused) {
    EXPECT_EQ(read("plain text", false).code, static_cast<u32>(ZT_E_NO_STREAM));
    EXPECT_EQ(read("", false).code, static_cast<u32>(ZT_E_NO_STREAM));
}

TEST_F(PgpReaderTest, TruncatedMessagesFailCleanly) {
    // A literal packet of 307 octets after a three-octet header: cut in its header, in the
    // literal header, and in the data (which then never reads as complete).
    const std::string message = literal("t", std::string(300, 'q'));
    ASSERT_EQ(message.size(), 310u);
    struct Cut {
        size_t at;
        u32 code;
    } cuts[] = {{1, ZT_E_NO_STREAM},  {2, ZT_E_NO_STREAM},   {5, ZT_E_NOT_AVAILABLE_HERE},
                {10, ZT_E_TRUNCATED}, {100, ZT_E_TRUNCATED}, {309, ZT_E_TRUNCATED}};
    for (const Cut& cut : cuts) {
        for (bool pipe : {false, true}) {
            Read r = read(message.substr(0, cut.at), pipe);
            EXPECT_EQ(r.code, cut.code) << cut.at << (pipe ? " in one pass" : " seekable");
        }
    }
}

// Every octet of a message belongs to a packet. What follows the last packet of a level (the file,
// a compressed packet's data, the armour's data) and begins none is damage, as gpg says ("invalid
// packet"), and so is a packet that the file ends inside: the item fails and leaves no file. A
// literal length damaged inside compressed data leaves the rest of the data where the next header
// should stand. What gpg accepts stays good: text after the armour's end line, octets after the
// Deflate stream inside a compressed packet's body, the integrity packet inside encrypted data.
TEST_F(PgpReaderTest, OctetsThatBeginNoPacketAreDamage) {
    REQUIRE_PEER("gpg");
    ownBob();
    cvtest::GpgHome home;
    ASSERT_TRUE(home.import(pgpFixtures() + "/bob.sec"));
    cvtest::TempDir dir;
    // Text: the octets of a literal packet read as headers have bit 7 clear, so no row depends on
    // the random octets of a run.
    std::string payload;
    for (int i = 0; i < 150; ++i) payload += "line " + std::to_string(i) + " of the text\n";
    const std::string input = dir.path() + "/in.txt";
    cvtest::writeFile(input, payload);
    auto make = [&](std::vector<std::string> args) {
        args.insert(args.end(), {"-o", "-", input});
        cvtest::RunResult made = home.gpg(args);
        EXPECT_EQ(made.status, 0) << made.err;
        return made.out;
    };
    const std::string plain = make({"--compress-algo", "none", "--store"});
    const std::string compressed = make({"--compress-algo", "zip", "--store"});
    const std::string signed_ = make({"--compress-algo", "zip", "-u", "bob@example.org", "-s"});
    const std::string symmetric = make({"--s2k-count", "65536", "--passphrase", "sk-pw", "-c"});
    const std::string toBob = make({"--trust-model", "always", "-r", "bob@example.org", "-e"});
    // The packets in the Deflate data of gpg's compressed packet (old format, no length), changed
    // and compressed again.
    auto inside = [](const std::string& message, auto change) {
        EXPECT_EQ(message.substr(0, 2), "\xA3\x01");
        return "\xA3\x01" + cvtest::pgpDeflateRaw(change(cvtest::pgpInflateRaw(message.substr(2))));
    };
    // The first literal packet's length made `by` octets shorter: the rest of its data follows it.
    auto shortened = [](const std::string& packets, size_t by) {
        std::string out;
        for (const cvtest::PgpPacket& p : cvtest::splitPgpPackets(packets)) {
            if (p.tag != ZT_PGP_TAG_LITERAL || by == 0) {
                out += p.whole;
                continue;
            }
            out += cvtest::pgpPacket(p.tag, p.body.substr(0, p.body.size() - by)) +
                   p.body.substr(p.body.size() - by);
            by = 0;
        }
        return out;
    };
    auto armoured = [&](const std::string& binary) {
        cvtest::RunResult made = home.gpg({"--enarmor"}, binary);
        EXPECT_EQ(made.status, 0) << made.err;
        std::string text = made.out;
        for (size_t at; (at = text.find("ARMORED FILE")) != std::string::npos;)
            text.replace(at, 12, "MESSAGE");
        return text;
    };
    const std::vector<cvtest::PgpPacket> recipients = cvtest::splitPgpPackets(toBob);
    ASSERT_GE(recipients.size(), 2u);
    const std::string storedLiteral = cvtest::splitPgpPackets(plain).at(0).whole;
    const std::string appendText = "text after it";
    const std::string bobKey =
        cvtest::splitPgpPackets(cvtest::readFile(pgpFixtures() + "/bob.pub")).at(0).whole;
    // gpg is laxer than we are about some of them (`laxPeer`): it reads a compressed packet without
    // a length to the end of the file whatever follows its Deflate data, passes over a packet of
    // the reserved tag 0 and one of a tag it does not know, reads a stored compressed packet the
    // file ends inside as far as it goes, and writes a literal packet that stands where encrypted
    // data should.
    const struct {
        const char* what;
        std::string bytes;
        u32 code;  // 0: the message is good
        bool laxPeer = false;
    } rows[] = {
        {"compressed, undamaged", compressed, 0},
        {"compressed, literal length damaged inside",
         inside(compressed, [&](const std::string& in) { return shortened(in, 100); }),
         ZT_E_BAD_DATA},
        {"compressed, text after the literal packet inside",
         inside(compressed, [&](const std::string& in) { return in + appendText; }), ZT_E_BAD_DATA},
        {"compressed, text after the message", compressed + appendText, ZT_E_BAD_DATA, true},
        {"compressed, octets after the Deflate data inside a packet of a length",
         cvtest::pgpPacket(ZT_PGP_TAG_COMPRESSED, compressed.substr(1) + appendText), 0},
        {"stored, text after the message", plain + appendText, ZT_E_BAD_DATA},
        {"stored, literal length damaged", shortened(plain, 100), ZT_E_BAD_DATA},
        {"stored, a packet of the reserved tag 0 after the message",
         plain + cvtest::pgpPacket(0, "x"), ZT_E_BAD_DATA, true},
        {"stored, a header cut short after the message", plain + "\xCB", ZT_E_TRUNCATED},
        {"stored, a packet of an unknown tag after the message", plain + cvtest::pgpPacket(60, "x"),
         ZT_E_BAD_DATA, true},
        {"stored, a marker packet after the message", plain + cvtest::pgpPacket(10, "PGP"), 0},
        {"stored, a compressed packet the file ends inside",
         cvtest::pgpPacket(ZT_PGP_TAG_COMPRESSED,
                           std::string(1, '\0') + storedLiteral + cvtest::pgpPacket(10, "PGP"))
             .substr(0, 4 + storedLiteral.size()),
         ZT_E_TRUNCATED, true},
        {"signed, undamaged", signed_, 0},
        {"signed, text after the signature inside",
         inside(signed_, [&](const std::string& in) { return in + appendText; }), ZT_E_BAD_DATA},
        {"signed, literal length damaged inside",
         inside(signed_, [&](const std::string& in) { return shortened(in, 100); }), ZT_E_BAD_DATA},
        {"signed, a key packet after the one-pass packet inside",
         inside(signed_,
                [&](const std::string& in) {
                    const std::string onePass = cvtest::splitPgpPackets(in).at(0).whole;
                    return onePass + bobKey + in.substr(onePass.size());
                }),
         ZT_E_BAD_DATA},
        {"gpg -c, undamaged", symmetric, 0},
        {"gpg -c, a literal packet after the message", symmetric + storedLiteral, ZT_E_BAD_DATA},
        {"to a key, the session-key header damaged into a key's",
         std::string(1, static_cast<char>(recipients[0].whole[0] ^ 0x40)) + toBob.substr(1),
         ZT_E_BAD_DATA},
        {"to a key, the session-key packet before a literal packet",
         recipients[0].whole + storedLiteral, ZT_E_BAD_DATA, true},
        {"armoured, undamaged, with text after the end line", armoured(plain) + "\nsigned: me\n",
         0},
        {"armoured, text after the message inside", armoured(plain + appendText), ZT_E_BAD_DATA},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::string path = dir.path() + "/case" + std::to_string(n++) + ".gpg";
        cvtest::writeFile(path, row.bytes);
        // The peer: gpg refuses what we refuse.
        cvtest::RunResult peer = home.gpg({"--passphrase", "sk-pw", "-o", "-", "-d", path});
        if (!row.laxPeer) {
            EXPECT_EQ(peer.status == 0, row.code == 0) << peer.err;
        }
        for (bool pipe : {false, true}) {
            SCOPED_TRACE(pipe ? "read in one pass" : "read seekable");
            usePassphrase("sk-pw");
            Read r = read(row.bytes, pipe);
            EXPECT_EQ(r.code, row.code);
            if (!row.code) {
                EXPECT_TRUE(r.data == payload) << r.data.size();
            }
            // As the desktop extracts it: the file, or nothing at all.
            usePassphrase("sk-pw");
            const std::string target = path + (pipe ? ".pipe" : ".file");
            cvtest::openAndExtract(session.get(), ctx.get(), path, ZT_ARCHIVE_OPENPGP, pipe,
                                   target);
            const std::string files = cvtest::runShell("find '" + target + "' -type f").out;
            if (row.code) {
                EXPECT_EQ(files, "");
            } else {
                EXPECT_EQ(files, target + "/in.txt\n");
                EXPECT_TRUE(cvtest::readFile(target + "/in.txt") == payload);
            }
        }
    }
}

// A message for several keys fails with the most telling cause among them: a key of ours that did
// not open its packet (a wrong passphrase) is 9; else a recipient of an algorithm we do not read
// (a cv25519 key) is 509, whatever other keys the message is also for; a message only
// for keys we do not hold is 9.
TEST_F(PgpReaderTest, ARecipientOfAnAlgorithmWeDoNotReadIsTheCause) {
    REQUIRE_PEER("gpg");
    cvtest::GpgHome home;
    // gpg 2.2's future default: an ed25519 primary key with a cv25519 (ECDH) subkey.
    cvtest::RunResult made =
        home.gpg({"--passphrase", "", "--quick-gen-key", "Dave <dave@example.org>",
                  "future-default", "default", "never"});
    ASSERT_EQ(made.status, 0) << made.err;
    for (const char* key : {"alice", "bob"})
        ASSERT_TRUE(home.import(pgpFixtures() + "/" + key + ".pub")) << key;
    cvtest::RunResult listed = home.gpg({"--with-colons", "--list-keys", "dave@example.org"});
    ASSERT_NE(listed.out.find(":cv25519:"), std::string::npos) << listed.out;
    session->setKeyPasswordListener(listener.get());
    const struct {
        std::vector<std::string> recipients;
        const char* held;  // the secret key in the user's own store
        u32 code;
    } rows[] = {
        {{"dave"}, "bob", ZT_E_ALG_NOT_SUPPORTED},
        {{"dave", "alice"}, "bob", ZT_E_ALG_NOT_SUPPORTED},
        {{"alice", "dave"}, "bob", ZT_E_ALG_NOT_SUPPORTED},
        {{"alice"}, "bob", ZT_E_PASSWORD_WRONG_EITHER},
        {{"dave", "alice"}, "alice", ZT_E_PASSWORD_WRONG_EITHER},
        {{"dave", "bob"}, "bob", 0},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args{"--trust-model", "always", "-o", "-"};
        std::string trace = std::string("held ") + row.held + ", to";
        for (const std::string& to : row.recipients) {
            args.insert(args.end(), {"-r", to + "@example.org"});
            trace += " " + to;
        }
        SCOPED_TRACE(trace);
        args.push_back("-e");
        cvtest::RunResult message = home.gpg(args, "for some of you\n");
        ASSERT_EQ(message.status, 0) << message.err;
        ZtPtr<ZtCertificateStore> store = ztCreateCertificateMemStore(session.get(), nullptr, 32);
        cvtest::PgpTestKey key = cvtest::loadPgpKey(session.get(), std::string(row.held) + ".sec");
        ASSERT_TRUE(key.primary);
        store->add(key.primary.get(), 6, nullptr);
        for (auto& sub : key.subkeys) store->add(sub.get(), 6, nullptr);
        ctx->setObject(L"zt_MyStore", store.get());
        for (bool pipe : {false, true}) {
            // Alice's key is asked for with a wrong passphrase until it is skipped.
            listener->script = {{"not-it", 0}, {"not-it", 0}, {"not-it", 0}, {"", 1}, {"", 1}};
            listener->next = 0;
            Read r = read(message.out, pipe);
            EXPECT_EQ(r.code, row.code) << (pipe ? "in one pass" : "seekable");
            if (row.code == 0) {
                EXPECT_EQ(r.data, "for some of you\n");
            }
        }
    }
    session->setKeyPasswordListener(nullptr);
}

// Data encrypted in an authenticated mode (tag 20, and version 2 of tag 18) is a form we do not
// read: 509, as for other algorithms we do not read, before any passphrase is asked. gpg 2.2 writes
// no such data: the packets are built here (a nonce, chunks and tags of random octets), after gpg's
// own passphrase packet or one of the version that goes with them. Versions 1 (gpg's) and 3 of tag
// 18 stand on either side.
TEST_F(PgpReaderTest, AuthenticatedEncryptionIsNotSupported) {
    REQUIRE_PEER("gpg");
    const std::string message = cvtest::readFile(pgpFixtures() + "/skesk/3-SHA256-AES256.gpg");
    std::vector<cvtest::PgpPacket> packets = cvtest::splitPgpPackets(message);
    ASSERT_EQ(packets.size(), 2u);
    ASSERT_EQ(packets[1].tag, ZT_PGP_TAG_ENCRYPTED_MDC);
    const std::string& gpgSessionKey = packets[0].whole;
    auto random = [](size_t n, u32 seed) { return cvtest::randomString(n, seed); };
    // AES-256 (9), OCB (2), chunks of 2^(10 + 6) octets.
    const std::string aeadData =
        std::string("\x01\x09\x02\x0A", 4) + random(15, 1) + random(60, 2) + random(16, 3);
    const std::string aeadSessionKey = std::string("\x05\x09\x02\x03\x08", 5) + random(8, 4) +
                                       "\x60" + random(15, 5) + random(32, 6) + random(16, 7);
    const std::string seipd2 =
        std::string("\x02\x09\x02\x0A", 4) + random(32, 8) + random(60, 9) + random(16, 10);
    const std::string seipd2SessionKey = std::string("\x06\x1B\x09\x02\x0B\x03\x08", 7) +
                                         random(8, 11) + "\x60" + random(15, 12) + random(32, 13) +
                                         random(16, 14);
    const struct {
        const char* what;
        std::string bytes;
        u32 code;
    } rows[] = {
        {"tag 20 after gpg's passphrase packet",
         gpgSessionKey + cvtest::pgpPacket(ZT_PGP_TAG_AEAD_ENCRYPTED, aeadData),
         ZT_E_ALG_NOT_SUPPORTED},
        {"tag 20 after a version 5 passphrase packet",
         cvtest::pgpPacket(ZT_PGP_TAG_SKESK, aeadSessionKey) +
             cvtest::pgpPacket(ZT_PGP_TAG_AEAD_ENCRYPTED, aeadData),
         ZT_E_ALG_NOT_SUPPORTED},
        {"tag 18 version 2 after gpg's passphrase packet",
         gpgSessionKey + cvtest::pgpPacket(ZT_PGP_TAG_ENCRYPTED_MDC, seipd2),
         ZT_E_ALG_NOT_SUPPORTED},
        {"tag 18 version 2 after a version 6 passphrase packet",
         cvtest::pgpPacket(ZT_PGP_TAG_SKESK, seipd2SessionKey) +
             cvtest::pgpPacket(ZT_PGP_TAG_ENCRYPTED_MDC, seipd2),
         ZT_E_ALG_NOT_SUPPORTED},
        {"tag 18 version 1 (gpg's)", message, 0},
        {"tag 18 version 3",
         gpgSessionKey +
             cvtest::pgpPacket(ZT_PGP_TAG_ENCRYPTED_MDC, "\x03" + packets[1].body.substr(1)),
         ZT_E_BAD_ARGUMENT},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        for (bool pipe : {false, true}) {
            listener->calls.clear();
            usePassphrase("sk-pw");
            Read r = read(row.bytes, pipe);
            EXPECT_EQ(r.code, row.code) << (pipe ? "in one pass" : "seekable");
            if (row.code == ZT_E_ALG_NOT_SUPPORTED) {
                EXPECT_TRUE(listener->calls.empty());
                EXPECT_TRUE(r.data.empty());
            }
        }
    }
}
}  // namespace

}  // namespace pgp_extract_archive_test
}  // namespace
