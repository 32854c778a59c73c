// The reader checks the signatures of the messages gpg signs (-s, -se, --textmode, two signers)
// while it reads them, from a seekable file and in one pass from a pipe: good signatures are
// reported verified (20 and 21 with 0), a changed octet of the data or of the signature is reported
// as data that does not match (21 with 1120), a signature that cannot be checked (an unknown
// signer, a hash or key algorithm the engine does not compute) is never reported good (20 with
// 1105, 21 with 5), and in every case the data is extracted whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/zt_certificate_factories.h"
#include "openpgp/pgp_extract_archive.h"
#include "support/chunked_stream.h"
#include "support/pgp_test_keys.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {
namespace pgp_signed_message_test {
namespace {

using cvtest::pgpFixtures;

const char kAlice[] = "Alice Example <alice@example.org>";
const char kBob[] = "Bob Builder <bob@example.org>";

std::vector<std::string> good(std::initializer_list<const char*> names) {
    std::vector<std::string> out;
    for (const char* name : names) {
        out.push_back(std::string("E20 ") + name + " 0");
        out.push_back(std::string("E21 ") + name + " 0");
    }
    std::sort(out.begin(), out.end());
    return out;
}

const std::vector<std::string> kNotVerified = {"E20 - 1105", "E21 - 5"};

u32 endResult = 0;
u32 intoSink(ZtArchiveContext*, ZtArchiveItem*, u32 step, ZtPtr<ZtStream>& target, u32 result,
             void* user) {
    auto* sink = static_cast<ZtPtr<cvtest::StringSink>*>(user);
    if (step == ZT_EXTRACT_STEP_DATA) target = ZtPtr<ZtStream>(sink->get());
    if (step == ZT_EXTRACT_STEP_END) endResult = result;
    return 0;
}

struct Pass {
    u32 code = 0;
    std::string data;
    u32 stateFlags = 0;
    std::vector<std::string> results;  // the ends of phases 20 and 21, sorted
};

class PgpSignedMessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PEER("gpg");
        ASSERT_TRUE(cvtest::fileExists(pgpFixtures() + "/alice.sec"));
        ASSERT_TRUE(home.import(pgpFixtures() + "/alice.sec", "alice-pw"));
        ASSERT_TRUE(home.import(pgpFixtures() + "/bob.sec", ""));
        cvtest::writeFile(dir.file("data"), data);
    }

    // Bob's secret key is the user's own (he decrypts); the signers' public keys stand in the
    // address book.
    void useStores(const std::vector<std::string>& addressBook) {
        ZtPtr<ZtCertificateStore> own = ztCreateCertificateMemStore(session.get(), nullptr, 32);
        ZtPtr<ZtCertificateStore> book = ztCreateCertificateMemStore(session.get(), nullptr, 32);
        add(own.get(), "bob.sec");
        for (const std::string& name : addressBook) add(book.get(), name + ".pub");
        ctx->setObject(L"zt_MyStore", own.get());
        ctx->setObject(L"ZtAddressBook", book.get());
    }
    void add(ZtCertificateStore* store, const std::string& file) {
        cvtest::PgpTestKey key = cvtest::loadPgpKey(session.get(), file);
        ASSERT_TRUE(key.primary) << file;
        store->add(key.primary.get(), 6, nullptr);
        for (auto& sub : key.subkeys) store->add(sub.get(), 6, nullptr);
    }

    // gpg's message of the data file with `args` (alice's passphrase given); with `stdinInput`
    // gpg reads the data from a pipe and writes the literal data in partial lengths.
    std::string gpgMessage(std::vector<std::string> args, bool stdinInput = false) {
        const std::string out = dir.file("m.gpg");
        std::remove(out.c_str());
        std::vector<std::string> all = {"--passphrase", "alice-pw", "--trust-model",
                                        "always",       "--output", out};
        all.insert(all.end(), args.begin(), args.end());
        if (!stdinInput) all.push_back(dir.file("data"));
        cvtest::RunResult r = stdinInput ? home.gpg(all, data) : home.gpg(all);
        EXPECT_EQ(r.status, 0) << r.err;
        return cvtest::readFile(out);
    }

    // One pass of the reader: from a seekable source the directory is loaded first and the
    // results of the extraction that follows are kept; with `pipe` the one pass over a source
    // that cannot seek.
    Pass read(const std::string& message, bool pipe) {
        Pass out;
        ZtPtr<cvtest::RecordingProgressListener> listener(
            ztNew<cvtest::RecordingProgressListener>());
        ctx->addProgressListener(listener.get());
        ZtPtr<PGPExtractArchive> reader = PGPExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        ZtPtr<cvtest::ChunkedStream> stream = cvtest::ChunkedStream::create(message, {}, !pipe);
        ZtPtr<cvtest::StringSink> sink(ztNew<cvtest::StringSink>());
        out.code = cvtest::errorCode([&] {
            if (!reader->initializeStream(stream.get()) || !reader->isOpenPGP())
                throw ZtException(ZT_E_NO_STREAM);
            if (!pipe) {
                reader->loadDirectory(ctx.get());
                loadResults = results(*listener);
                listener->lines.clear();
                ZtArchiveItem* item = reader->messageItem();
                ZtPtr<ZtStream> source = reader->extractStream(ctx.get(), item, 0);
                if (source) reader->extractVerify(ctx.get(), item, source.get(), sink.get());
            } else {
                endResult = 0;
                reader->extractArchive(ctx.get(), &intoSink, &sink, 0);
                if (endResult) throw ZtException(endResult);
            }
        });
        ctx->removeProgressListener(listener.get());
        out.data = sink->bytes;
        out.stateFlags = reader->getItemStateFlags();
        out.results = results(*listener);
        return out;
    }
    static std::vector<std::string> results(const cvtest::RecordingProgressListener& listener) {
        std::vector<std::string> out;
        for (u32 phase : {20u, 21u}) {
            for (const std::string& line : listener.ends(phase)) out.push_back(line);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // Reads `message` both ways and checks the data and the reported results. Text data (gpg
    // --textmode) is stored with CR LF line ends.
    void expectRead(const std::string& message, const std::vector<std::string>& expected,
                    bool text = false) {
        std::string stored;
        for (size_t i = 0; i < data.size(); ++i) {
            if (text && data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) stored += '\r';
            stored += data[i];
        }
        for (bool pipe : {false, true}) {
            SCOPED_TRACE(pipe ? "in one pass from a pipe" : "from a file");
            loadResults.clear();
            Pass p = read(message, pipe);
            EXPECT_EQ(p.code, 0u);
            EXPECT_TRUE(p.data == stored) << p.data.size() << " octets";
            EXPECT_NE(p.stateFlags & 0x400, 0u);
            EXPECT_EQ(p.results, expected);
            // Listing reads no data: each signature is checked and reported once, by the read
            // of the data.
            if (!pipe) {
                EXPECT_TRUE(loadResults.empty()) << loadResults.size();
            }
        }
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
    cvtest::GpgHome home;
    cvtest::TempDir dir;
    std::vector<std::string> loadResults;
    const std::string data =
        "first line\nsecond line  \r\nthird\n" + cvtest::randomString(5000, 3) + "\nlast";
};

TEST_F(PgpSignedMessageTest, SignedMessagesVerify) {
    useStores({"alice", "bob"});
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool stdinInput;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"-s", {"-u", "alice", "-s"}, false, good({kAlice})},
        {"-s from stdin", {"-u", "alice", "-s"}, true, good({kAlice})},
        {"-s uncompressed",
         {"--compress-algo", "none", "-u", "alice", "-s"},
         false,
         good({kAlice})},
        {"-se", {"-u", "alice", "-r", "bob@example.org", "-s", "-e"}, false, good({kAlice})},
        {"-se from stdin",
         {"-u", "alice", "-r", "bob@example.org", "-s", "-e"},
         true,
         good({kAlice})},
        {"--textmode", {"--textmode", "-u", "alice", "-s"}, false, good({kAlice})},
        {"two signers", {"-u", "alice", "-u", "bob", "-s"}, false, good({kAlice, kBob})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectRead(gpgMessage(c.args, c.stdinInput), c.expected,
                   std::string(c.name) == "--textmode");
    }
}

// A changed data octet fails the quick check of the digest's first two octets, with or without
// alice's key; a changed octet of the signature value passes it and is refused by her key: each
// is data that does not match its signature (1120). Without her key the changed signature value
// cannot be checked, which is reported apart (5). The quick check is made whatever the key and
// wherever the digest is computed: a changed data octet under an Ed25519 signature (GnuPG's
// default key, which no key of the engine's checks) or a SHA-224 one (a digest only the quick
// check computes) is 1120 too, and a changed signature value there cannot be checked (5).
TEST_F(PgpSignedMessageTest, ChangedOctetIsReportedAsDataThatDoesNotMatchAndTheDataStillComes) {
    cvtest::RunResult made = home.gpg({"--passphrase", "alice-pw", "--quick-gen-key",
                                       "Ed <ed@example.org>", "ed25519", "sign", "never"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::vector<std::string> rsa = {"--compress-algo", "none", "-u", "alice", "-s"};
    const std::vector<std::string> ed = {"--compress-algo", "none", "-u", "ed@example.org", "-s"};
    const std::vector<std::string> sha224 = {
        "--compress-algo", "none", "--digest-algo", "SHA224", "-u", "alice", "-s"};
    struct Case {
        const char* name;
        const std::vector<std::string>& sign;
        bool dataOctet;
        std::vector<std::string> book;
        std::string expected;  // the end of phase 21
    };
    const std::vector<Case> cases = {
        {"a data octet", rsa, true, {"alice", "bob"}, "E21 - 1120"},
        {"a data octet, no key", rsa, true, {"bob"}, "E21 - 1120"},
        {"the signature's last octet",
         rsa,
         false,
         {"alice", "bob"},
         std::string("E21 ") + kAlice + " 1120"},
        {"the signature's last octet, no key", rsa, false, {"bob"}, "E21 - 5"},
        {"Ed25519, a data octet", ed, true, {"alice", "bob"}, "E21 - 1120"},
        {"Ed25519, the signature's last octet", ed, false, {"alice", "bob"}, "E21 - 5"},
        {"SHA-224, a data octet", sha224, true, {"alice", "bob"}, "E21 - 1120"},
        {"SHA-224, the signature's last octet", sha224, false, {"alice", "bob"}, "E21 - 5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useStores(c.book);
        std::string message = gpgMessage(c.sign);
        if (c.dataOctet) {
            const size_t at = message.find("second line");
            ASSERT_NE(at, std::string::npos);
            message[at] ^= 0x20;
        } else {
            message.back() ^= 0x01;
        }
        for (bool pipe : {false, true}) {
            SCOPED_TRACE(pipe ? "in one pass from a pipe" : "from a file");
            Pass p = read(message, pipe);
            EXPECT_EQ(p.code, 0u);
            EXPECT_EQ(p.data.size(), data.size());
            EXPECT_EQ(p.data.substr(0, 10), "first line");
            EXPECT_EQ(p.data.substr(11, 6), c.dataOctet ? "Second" : "second");
            EXPECT_NE(std::find(p.results.begin(), p.results.end(), c.expected), p.results.end());
            // Never verified (phase 20 ends with 0 around any signer's report).
            for (const std::string& line : p.results) {
                if (line.rfind("E21 ", 0) == 0) {
                    EXPECT_NE(line.substr(line.rfind(' ')), " 0");
                }
            }
        }
    }
}

TEST_F(PgpSignedMessageTest, UnknownSignerIsNeverGood) {
    useStores({"bob"});
    expectRead(gpgMessage({"-u", "alice", "-s"}), kNotVerified);
    expectRead(gpgMessage({"-u", "alice", "-r", "bob@example.org", "-s", "-e"}), kNotVerified);
}

// GnuPG's own default key, Ed25519: its algorithm is outside the maps, so its signature, whose
// quick check passes, is reported as not verified, and the data comes whole, signature after the
// data or before it.
TEST_F(PgpSignedMessageTest, AKeyAlgorithmOutsideTheMapsLeavesTheDataWhole) {
    useStores({"alice", "bob"});
    cvtest::RunResult r = home.gpg({"--passphrase", "alice-pw", "--quick-gen-key",
                                    "Ed <ed@example.org>", "ed25519", "sign", "never"});
    ASSERT_EQ(r.status, 0) << r.err;
    expectRead(gpgMessage({"-u", "ed@example.org", "-s"}), kNotVerified);
    expectRead(gpgMessage({"--compress-algo", "none", "-u", "ed@example.org", "-s"}), kNotVerified);
    const std::string sig = dir.file("ed.sig");
    r = home.gpg({"--passphrase", "alice-pw", "-u", "ed@example.org", "--output", sig,
                  "--detach-sign", dir.file("data")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string literal = std::string("b") + '\x04' + "data" + std::string(4, '\0') + data;
    expectRead(cvtest::readFile(sig) + cvtest::pgpPacket(11, literal), kNotVerified);
}

// A hash no key of the engine's checks with (SHA-224, which only the quick check computes, and
// RIPEMD-160 as gpg makes them, an id outside every map such as 12, SHA3-256) leaves its signature
// not verified and the data whole, signature after the data or before it, as a key algorithm
// outside the maps does.
TEST_F(PgpSignedMessageTest, AHashTheEngineDoesNotComputeLeavesTheDataWhole) {
    useStores({"alice", "bob"});
    for (const char* digest : {"SHA224", "RIPEMD160"}) {
        SCOPED_TRACE(digest);
        expectRead(gpgMessage({"--digest-algo", digest, "-u", "alice", "-s"}), kNotVerified);
        expectRead(gpgMessage({"--digest-algo", digest, "-u", "alice", "-s"}, true), kNotVerified);
        expectRead(gpgMessage({"--digest-algo", digest, "-u", "alice", "-r", "bob@example.org",
                               "-s", "-e"}),
                   kNotVerified);
        const std::string sig = dir.file("data.sig");
        std::remove(sig.c_str());
        cvtest::RunResult r =
            home.gpg({"--passphrase", "alice-pw", "--digest-algo", digest, "-u", "alice",
                      "--output", sig, "--detach-sign", dir.file("data")});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string literal =
            std::string("b") + '\x04' + "data" + std::string(4, '\0') + data;
        expectRead(cvtest::readFile(sig) + cvtest::pgpPacket(11, literal), kNotVerified);
    }
    std::vector<cvtest::PgpPacket> packets = cvtest::splitPgpPackets(
        gpgMessage({"--compress-algo", "none", "--digest-algo", "SHA224", "-u", "alice", "-s"}));
    ASSERT_EQ(packets.size(), 3u);
    ASSERT_EQ(packets[2].body[0], 4);
    std::string onePass = packets[0].body, signature = packets[2].body;
    onePass[2] = signature[3] = 12;
    expectRead(cvtest::pgpPacket(4, onePass) + packets[1].whole + cvtest::pgpPacket(2, signature),
               kNotVerified);
}

// One-pass packets pair with their signatures whatever their hashes: Bob's (a hash the engine
// computes) outside Alice's (RIPEMD-160, which it does not), so that Alice's signature comes first
// after the data.
TEST_F(PgpSignedMessageTest, AnUncomputedHashKeepsThePairingOfTheOthers) {
    useStores({"alice", "bob"});
    std::vector<cvtest::PgpPacket> alice = cvtest::splitPgpPackets(
        gpgMessage({"--compress-algo", "none", "--digest-algo", "RIPEMD160", "-u", "alice", "-s"}));
    std::vector<cvtest::PgpPacket> bob =
        cvtest::splitPgpPackets(gpgMessage({"--compress-algo", "none", "-u", "bob", "-s"}));
    ASSERT_EQ(alice.size(), 3u);
    ASSERT_EQ(bob.size(), 3u);
    std::string outer = bob[0].body;
    outer.back() = 0;  // another one-pass packet follows for the same data
    const std::string message = cvtest::pgpPacket(4, outer) + alice[0].whole + alice[1].whole +
                                alice[2].whole + bob[2].whole;
    std::vector<std::string> expected = good({kBob});
    expected.insert(expected.end(), kNotVerified.begin(), kNotVerified.end());
    std::sort(expected.begin(), expected.end());
    expectRead(message, expected);
}

TEST_F(PgpSignedMessageTest, IgnoredOnePassLeavesItsSignatureUnverifiable) {
    useStores({"alice", "bob"});
    std::vector<cvtest::PgpPacket> packets =
        cvtest::splitPgpPackets(gpgMessage({"--compress-algo", "none", "-u", "alice", "-s"}));
    ASSERT_EQ(packets.size(), 3u);
    ASSERT_EQ(packets[0].tag, 4);
    std::string onePass = packets[0].body;
    onePass[1] = 0x13;  // a certification: not a kind the data is hashed for
    const std::string message = cvtest::pgpPacket(4, onePass) + packets[1].whole + packets[2].whole;
    expectRead(message, kNotVerified);
}

TEST_F(PgpSignedMessageTest, SignatureBeforeItsDataIsCheckedAfterIt) {
    useStores({"alice", "bob"});
    const std::string sig = dir.file("data.sig");
    cvtest::RunResult r = home.gpg({"--passphrase", "alice-pw", "-u", "alice", "--output", sig,
                                    "--detach-sign", dir.file("data")});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string literal = std::string("b") + '\x04' + "data" + std::string(4, '\0') + data;
    expectRead(cvtest::readFile(sig) + cvtest::pgpPacket(11, literal), good({kAlice}));
}

}  // namespace

}  // namespace pgp_signed_message_test
}  // namespace
