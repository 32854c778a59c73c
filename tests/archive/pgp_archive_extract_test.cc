// OpenPGP messages through the engine's factory and extraction to disk: a message of gpg is
// detected and extracted under its literal name; one whose data fails its integrity check leaves
// nothing in the target; a hostile literal name stays inside the target.
#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_archive_factory.h"
#include "api/zt_certificate_factories.h"
#include "api/zt_session.h"
#include "engine/extract_archive_file.h"
#include "support/chunked_stream.h"
#include "support/pgp_test_keys.h"
#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {
namespace pgp_archive_extract_test {
namespace {

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(d);
    }
    return names;
}

class PgpArchiveExtract : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        listener = ztNew<cvtest::ScriptedPasswordListener>();
        listener->script = {{"sk-pw", 0}};
        context->setPasswordListener(listener.get());
    }

    // Extracts the archive file into `target`; the count, or the code thrown.
    u32 extract(const std::string& archive, const std::string& target, u32& code) {
        code = 0;
        try {
            ZtPtr<ZtExtractArchiveFile> file = ztOpenArchiveFile(
                session.get(), context.get(), wide(archive).c_str(), ZT_ARCHIVE_DETECT, nullptr);
            if (!file) return 0;
            return file->extractFilePattern(context.get(), nullptr, wide(target).c_str(), nullptr,
                                            nullptr, nullptr,
                                            ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE);
        } catch (const ZtException& e) {
            code = e.code;
            return 0;
        }
    }

    std::string message(const std::string& data, const std::vector<std::string>& extra) {
        std::vector<std::string> args{"--s2k-count", "65536", "--passphrase", "sk-pw"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("-c");
        cvtest::RunResult made = home.gpg(args, data);
        EXPECT_EQ(made.status, 0) << made.err;
        return made.out;
    }

    cvtest::GpgHome home;
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> context = ztCreateArchiveContext(session.get());
    ZtPtr<cvtest::ScriptedPasswordListener> listener;
};

TEST_F(PgpArchiveExtract, GpgMessageExtractsUnderItsLiteralName) {
    REQUIRE_PEER("gpg");
    const std::string data = cvtest::randomString(30000, 11);
    const std::string archive = tmp.file("m.gpg");
    cvtest::writeFile(archive, message(data, {"--set-filename", "notes.bin"}));
    const std::string target = tmp.file("out");
    u32 code = 0;
    EXPECT_EQ(extract(archive, target, code), 1u);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(cvtest::readFile(target + "/notes.bin") == data);
    // Asked once for the whole job: loading and extracting share the key.
    EXPECT_EQ(listener->calls.size(), 1u);
}

TEST_F(PgpArchiveExtract, FailedIntegrityLeavesNoOutput) {
    REQUIRE_PEER("gpg");
    const std::string data = cvtest::randomString(30000, 12);
    std::string bytes = message(data, {"--set-filename", "notes.bin", "--compress-algo", "none"});
    bytes[bytes.size() - 100] ^= 0x04;  // inside the data, well past the prefix
    const std::string archive = tmp.file("bad.gpg");
    cvtest::writeFile(archive, bytes);
    const std::string target = tmp.file("out");
    u32 code = 0;
    extract(archive, target, code);
    EXPECT_TRUE(entries(target).empty()) << entries(target).size();
}

TEST_F(PgpArchiveExtract, HostileLiteralNameStaysInside) {
    REQUIRE_PEER("gpg");
    const std::string archive = tmp.file("evil.gpg");
    cvtest::writeFile(archive, message("evil data", {"--set-filename", "../../escaped"}));
    const std::string target = tmp.file("inner/out");
    u32 code = 0;
    extract(archive, target, code);
    EXPECT_FALSE(cvtest::fileExists(tmp.file("escaped")));
    EXPECT_FALSE(cvtest::fileExists(tmp.file("inner/escaped")));
    EXPECT_EQ(cvtest::readFile(target + "/escaped"), "evil data");
}

// A tar archive made by the test: the entries as (name, data) pairs, written by Python's tarfile
// (hostile names included, as a hostile archive would hold them).
std::string makeTar(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string script =
        "import io, sys, tarfile\n"
        "out = io.BytesIO()\n"
        "t = tarfile.open(fileobj=out, mode='w', format=tarfile.USTAR_FORMAT)\n"
        "args = sys.argv[1:]\n"
        "for i in range(0, len(args), 2):\n"
        "    info = tarfile.TarInfo(args[i])\n"
        "    data = args[i + 1].encode()\n"
        "    info.size = len(data)\n"
        "    info.mode = 0o644\n"
        "    t.addfile(info, io.BytesIO(data))\n"
        "t.close()\n"
        "sys.stdout.buffer.write(out.getvalue())\n";
    std::vector<std::string> argv{"python3", "-c", script};
    for (const auto& e : entries) {
        argv.push_back(e.first);
        argv.push_back(e.second);
    }
    cvtest::RunResult made = cvtest::run(argv);
    EXPECT_EQ(made.status, 0) << made.err;
    return made.out;
}

TEST_F(PgpArchiveExtract, TarInsideListsAndExtractsItsMembers) {
    REQUIRE_PEER("gpg");
    REQUIRE_PEER("tar");
    cvtest::TempDir source;
    ASSERT_EQ(cvtest::runShell("mkdir -p '" + source.path() + "/d/sub' && printf one > '" +
                               source.path() + "/d/a.txt' && printf two > '" + source.path() +
                               "/d/sub/b.txt'")
                  .status,
              0);
    const std::string tar = cvtest::runShell("cd '" + source.path() + "' && tar cf - d").out;
    ASSERT_FALSE(tar.empty());
    const std::string archive = tmp.file("d.tar.gpg");
    cvtest::writeFile(archive, message(tar, {"--set-filename", "d.tar"}));
    u32 code = 0;
    ZtPtr<ZtExtractArchiveFile> file = ztOpenArchiveFile(
        session.get(), context.get(), wide(archive).c_str(), ZT_ARCHIVE_DETECT, nullptr);
    ASSERT_TRUE(file);
    std::vector<std::string> listed;
    ZtPtr<ZtIterator> items = file->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    ASSERT_TRUE(items);
    while (ZtArchiveItem* item = items->next()) {
        ZtString name;
        item->getFullName(name, nullptr, true);
        listed.push_back(name.toUtf8());
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"d/", "d/a.txt", "d/sub/", "d/sub/b.txt"}));
    file.reset();
    // A new job asks again.
    listener->script = {{"sk-pw", 0}};
    listener->next = 0;
    const std::string target = tmp.file("out");
    extract(archive, target, code);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(cvtest::readFile(target + "/d/a.txt"), "one");
    EXPECT_EQ(cvtest::readFile(target + "/d/sub/b.txt"), "two");
}

TEST_F(PgpArchiveExtract, HostileTarInsideStaysInside) {
    REQUIRE_PEER("gpg");
    REQUIRE_PEER("python3");
    const std::string tar = makeTar({{"../escaped1", "a"},
                                     {"/tmp/escaped2", "b"},
                                     {"ok/../../escaped3", "c"},
                                     {"fine.txt", "d"}});
    ASSERT_FALSE(tar.empty());
    const std::string archive = tmp.file("h.gpg");
    cvtest::writeFile(archive, message(tar, {"--set-filename", "h.tar"}));
    const std::string target = tmp.file("in/out");
    u32 code = 0;
    extract(archive, target, code);
    EXPECT_FALSE(cvtest::fileExists(tmp.file("in/escaped1")));
    EXPECT_FALSE(cvtest::fileExists(tmp.file("escaped1")));
    EXPECT_FALSE(cvtest::fileExists(tmp.file("in/escaped3")));
    EXPECT_FALSE(cvtest::fileExists("/tmp/escaped2") && cvtest::readFile("/tmp/escaped2") == "b");
    EXPECT_EQ(cvtest::readFile(target + "/fine.txt"), "d");
}

struct Walked {
    std::vector<std::string> names;
    std::vector<ZtPtr<cvtest::StringSink>> data;
};

u32 walk(ZtArchiveContext*, ZtArchiveItem* item, u32 step, ZtPtr<ZtStream>& target, u32,
         void* user) {
    auto* walked = static_cast<Walked*>(user);
    if (step == ZT_EXTRACT_STEP_BEGIN) {
        ZtString name;
        item->getFullName(name, nullptr, true);
        walked->names.push_back(name.toUtf8());
    }
    if (step == ZT_EXTRACT_STEP_DATA) {
        walked->data.emplace_back(ztNew<cvtest::StringSink>());
        target = ZtPtr<ZtStream>(walked->data.back().get());
    }
    return 0;
}

TEST_F(PgpArchiveExtract, TarInsideFromAPipeInOnePass) {
    REQUIRE_PEER("gpg");
    REQUIRE_PEER("python3");
    const std::string tar = makeTar({{"x/first.txt", "1st"}, {"x/second.txt", "2nd"}});
    const std::string bytes = message(tar, {"--set-filename", "x.tar"});
    ZtPtr<cvtest::ChunkedStream> pipe = cvtest::ChunkedStream::create(bytes, {}, false);
    ZtPtr<ZtExtractArchive> reader =
        ztOpenArchiveStream(session.get(), context.get(), pipe.get(), ZT_ARCHIVE_OPENPGP, nullptr);
    ASSERT_TRUE(reader);
    Walked walked;
    reader->extractArchive(context.get(), &walk, &walked, 0);
    ASSERT_EQ(walked.names.size(), 2u);
    EXPECT_EQ(walked.names[0], "x/first.txt");
    EXPECT_EQ(walked.names[1], "x/second.txt");
    ASSERT_EQ(walked.data.size(), 2u);
    EXPECT_EQ(walked.data[0]->bytes, "1st");
    EXPECT_EQ(walked.data[1]->bytes, "2nd");
}

}  // namespace

// What gpg writes and we must not misread, each made by its gpg command, then read through the
// engine to disk from a file and, in one pass, from a pipe: the codes the extraction reported
// (thrown or as item results) and what was left in the target.
struct FaultRow {
    const char* name;
    std::vector<std::string> gpgArgs;  // besides --batch and the passphrase
    std::string input;                 // gpg's input
    bool inputFile;                    // given as a file (a literal of known length), not piped
    // Damage done to the message after gpg made it (null: none).
    void (*damage)(std::string& message);
    u32 code;  // the one failure expected, 0 for success
    std::vector<std::pair<std::string, std::string>> files;  // what the target holds afterwards
};

struct Outcome {
    std::vector<u32> codes;  // every non-zero result, the thrown code last
    std::vector<std::string> left;
};

class PgpReadFaults : public PgpArchiveExtract {
protected:
    // Extracts through the engine; `pipe` reads in one pass from a stream that cannot seek.
    Outcome run(const std::string& message, bool pipe, const std::string& target,
                u32 optionFlags = 0) {
        Outcome out;
        ZtPtr<cvtest::RecordingProgressListener> progress(
            ztNew<cvtest::RecordingProgressListener>());
        ZtPtr<ZtArchiveContext> ctx = ztCreateArchiveContext(session.get());
        ZtPtr<cvtest::ScriptedPasswordListener> password(ztNew<cvtest::ScriptedPasswordListener>());
        password->script = {{"sk-pw", 0}, {"sk-pw", 0}};
        ctx->setPasswordListener(password.get());
        ctx->addProgressListener(progress.get());
        ctx->setObject(L"zt_MyStore", ownKeys.get());
        ZtPtr<ZtArchiveOptions3> options = ztCreateArchiveOptions(ZT_ARCHIVE_OPENPGP);
        options->setFlags(options->getFlags() | optionFlags);
        u32 thrown = 0;
        try {
            ZtPtr<ZtExtractArchiveFile> file;
            if (pipe) {
                ZtPtr<cvtest::ChunkedStream> stream =
                    cvtest::ChunkedStream::create(message, {}, false);
                ZtPtr<ZtExtractArchive> reader = ztOpenArchiveStream(
                    session.get(), ctx.get(), stream.get(), ZT_ARCHIVE_OPENPGP, options.get());
                if (reader) file = ExtractArchiveFile::create(reader.get());
            } else {
                const std::string archive = tmp.file("message.gpg");
                cvtest::writeFile(archive, message);
                file = ztOpenArchiveFile(session.get(), ctx.get(), wide(archive).c_str(),
                                         ZT_ARCHIVE_OPENPGP, options.get());
            }
            if (!file) throw ZtException(ZT_E_UNKNOWN_ARCHIVE);
            file->extractFilePattern(ctx.get(), nullptr, wide(target).c_str(), nullptr, nullptr,
                                     nullptr, ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE);
        } catch (const ZtException& e) {
            thrown = e.code;
        }
        for (const std::string& line : progress->lines) {
            if (line[0] != 'E') continue;
            const u32 code = static_cast<u32>(std::stoul(line.substr(line.rfind(' ') + 1)));
            if (code != 0) out.codes.push_back(code);
        }
        if (thrown) out.codes.push_back(thrown);
        cvtest::RunResult found =
            cvtest::runShell("cd '" + target + "' 2>/dev/null && find . -type f | sort");
        std::string line;
        for (char c : found.out) {
            if (c != '\n') {
                line += c;
                continue;
            }
            out.left.push_back(line.substr(2));
            line.clear();
        }
        return out;
    }

    ZtPtr<ZtCertificateStore> ownKeys = ztCreateCertificateMemStore(session.get(), nullptr, 32);
};

void flipMiddle(std::string& message) { message[message.size() / 2] ^= 0x20; }
void cutEnd(std::string& message) { message.resize(message.size() - 100); }
// The message's last octet: the last of the modification-detection code (tag 18), or of the zlib
// stream's Adler-32 in a signed message; damage that only that check can see.
void flipLast(std::string& message) { message.back() ^= 0x01; }
// gpg's armour of any file, labelled as a message: armour around bytes that are not packets.
void labelAsMessage(std::string& message) {
    for (size_t at; (at = message.find("ARMORED FILE")) != std::string::npos;)
        message.replace(at, 12, "MESSAGE");
}

TEST_F(PgpReadFaults, EachFaultReadsAsWhatItIs) {
    REQUIRE_PEER("gpg");
    REQUIRE_PEER("python3");
    ASSERT_TRUE(home.import(cvtest::pgpFixtures() + "/bob.sec"));
    ASSERT_EQ(home.gpg({"--passphrase", "", "--quick-gen-key", "ecc@example.org", "future-default",
                        "default", "never"})
                  .status,
              0);
    const std::string tar = makeTar({{"x/a.txt", "member data"}});
    const std::string lone = makeTar({{"only.txt", "lone member"}});
    std::string text;
    for (int i = 0; i < 20000; ++i)
        text += "line " + std::to_string(i * 7919 % 10007) + " of text\n";
    const std::string big = cvtest::randomString(200000, 5);
    const std::vector<std::string> c{"--s2k-count", "65536", "--passphrase", "sk-pw"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = c;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    const std::vector<FaultRow> rows = {
        {"tar_uncompressed_one_pass",
         with({"--compress-algo", "none", "--set-filename", "t.tar", "-c"}),
         tar,
         false,
         nullptr,
         0,
         {{"x/a.txt", "member data"}}},
        {"tar_tag18_last_octet_flipped",
         with({"--compress-algo", "none", "--set-filename", "t.tar", "-c"}),
         tar,
         false,
         &flipLast,
         ZT_E_PASSWORD_WRONG_EITHER,
         {}},
        {"tar_compressed_tag18_last_octet_flipped",
         with({"--compress-algo", "zip", "--set-filename", "t.tar", "-c"}),
         tar,
         false,
         &flipLast,
         ZT_E_PASSWORD_WRONG_EITHER,
         {}},
        {"tar_adler32_last_octet_flipped",
         {"--passphrase", "", "--compress-algo", "zlib", "-u", "bob@example.org", "--set-filename",
          "t.tar", "-s"},
         tar,
         false,
         &flipLast,
         ZT_E_DATA_CHECK,
         {}},
        {"tar_named_data_that_is_not_a_tar",
         with({"--set-filename", "n.tar", "-c"}),
         "plain words, no tar here",
         false,
         nullptr,
         0,
         {{"n.tar", "plain words, no tar here"}}},
        {"deflate_damage_in_encrypted_data",
         with({"--compress-algo", "zip", "--set-filename", "d.txt", "-c"}),
         text,
         false,
         &flipMiddle,
         ZT_E_BAD_DATA,
         {}},
        {"literal_longer_than_the_file",
         {"--store", "--set-filename", "s.bin"},
         big,
         true,
         &cutEnd,
         ZT_E_TRUNCATED,
         {}},
        {"armour_around_no_packets",
         {"--enarmor"},
         "hello, not packets\n",
         false,
         &labelAsMessage,
         ZT_E_WRONG_STREAM,
         {}},
        {"detached_signature_alone",
         {"--passphrase", "", "-u", "bob@example.org", "--detach-sign"},
         "signed elsewhere",
         false,
         nullptr,
         ZT_E_WRONG_STREAM,
         {}},
        {"cipher_blowfish",
         with({"--cipher-algo", "BLOWFISH", "-c"}),
         "x",
         false,
         nullptr,
         ZT_E_ALG_NOT_SUPPORTED,
         {}},
        {"cipher_twofish",
         with({"--cipher-algo", "TWOFISH", "-c"}),
         "x",
         false,
         nullptr,
         ZT_E_ALG_NOT_SUPPORTED,
         {}},
        {"cipher_camellia",
         with({"--cipher-algo", "CAMELLIA128", "-c"}),
         "x",
         false,
         nullptr,
         ZT_E_ALG_NOT_SUPPORTED,
         {}},
        {"s2k_digest_sha224",
         with({"--s2k-digest-algo", "SHA224", "-c"}),
         "x",
         false,
         nullptr,
         ZT_E_ALG_NOT_SUPPORTED,
         {}},
        {"s2k_digest_ripemd160",
         with({"--s2k-digest-algo", "RIPEMD160", "-c"}),
         "x",
         false,
         nullptr,
         ZT_E_ALG_NOT_SUPPORTED,
         {}},
        {"recipient_cv25519",
         {"--trust-model", "always", "-r", "ecc@example.org", "-e"},
         "x",
         false,
         nullptr,
         ZT_E_ALG_NOT_SUPPORTED,
         {}},
        {"no_integrity_packet",
         with({"--rfc2440", "--cipher-algo", "3DES", "-c"}),
         "x",
         false,
         nullptr,
         ZT_E_ALG_NOT_SUPPORTED,
         {}},
        {"own_names_lone_member",
         with({"--set-filename", "o.tar", "-c"}),
         lone,
         false,
         nullptr,
         0,
         {{"message", "lone member"}}},
    };
    for (const FaultRow& row : rows) {
        std::vector<std::string> args = row.gpgArgs;
        if (row.inputFile) {
            args.insert(args.end(), {"-o", "-", tmp.file("input.bin")});
            cvtest::writeFile(args.back(), row.input);
        }
        cvtest::RunResult made = home.gpg(args, row.inputFile ? std::string() : row.input);
        ASSERT_EQ(made.status, 0) << row.name << ": " << made.err;
        std::string message = made.out;
        ASSERT_GT(message.size(), 20u) << row.name;
        if (row.damage) row.damage(message);
        const bool ownNames = std::string(row.name) == "own_names_lone_member";
        for (bool pipe : {false, true}) {
            // In one pass the message has no file name of its own to give.
            if (ownNames && pipe) continue;
            SCOPED_TRACE(std::string(row.name) + (pipe ? " from a pipe" : " from a file"));
            const std::string target = tmp.file(std::string(row.name) + (pipe ? "-pipe" : "-file"));
            Outcome out = run(message, pipe, target, ownNames ? ZT_AOPT_EXTRACT_PROFILE : 0);
            auto has = [&](u32 code) {
                return std::find(out.codes.begin(), out.codes.end(), code) != out.codes.end();
            };
            if (row.code == 0) {
                EXPECT_TRUE(out.codes.empty()) << ::testing::PrintToString(out.codes);
            } else if (row.code == ZT_E_BAD_DATA) {
                // Damaged compressed data may first show as a bad block, as data cut short or
                // as a failed integrity check.
                EXPECT_TRUE(has(ZT_E_BAD_DATA) || has(ZT_E_TRUNCATED) ||
                            has(ZT_E_PASSWORD_WRONG_EITHER))
                    << ::testing::PrintToString(out.codes);
            } else {
                // The cause itself, never a wrong passphrase in its place.
                EXPECT_TRUE(has(row.code)) << ::testing::PrintToString(out.codes);
                if (row.code != ZT_E_PASSWORD_WRONG_EITHER) {
                    EXPECT_FALSE(has(ZT_E_PASSWORD_WRONG_EITHER))
                        << ::testing::PrintToString(out.codes);
                }
            }
            std::vector<std::string> expected;
            for (const auto& f : row.files) expected.push_back(f.first);
            EXPECT_EQ(out.left, expected);
            // A failure leaves nothing at all: no member's folder either.
            if (row.files.empty()) {
                EXPECT_TRUE(entries(target).empty()) << entries(target)[0];
            }
            for (const auto& f : row.files)
                EXPECT_EQ(cvtest::readFile(target + "/" + f.first), f.second) << f.first;
        }
    }
}

// Damage that makes a packet of the data inside integrity-protected data refused is answered by
// the failed integrity check, not by the packet. CFB flips the same bit of the plaintext as of the
// ciphertext, so each row flips a bit of the first packet's second octet (plaintext octet 19,
// after the 18-octet prefix):
//   - the literal's one length octet, 161 becomes 129: the literal ends early, and its data then
//     reads as a public-key packet with an empty body, which a key reader refuses (104);
//   - the compressed packet's algorithm, 1 (ZIP) becomes 5: an unknown method (1106).
TEST_F(PgpReadFaults, DamageThatMakesAPacketOfTheDataIsAnIntegrityFailure) {
    REQUIRE_PEER("gpg");
    std::string literalData(150, 'x');
    // Where the shortened literal ends: the 18-octet prefix, the literal's two header octets and
    // its six octets of format, name length and date, and the name, are before the data.
    const size_t shortEnd = 18 + 2 + 129 - (18 + 2 + 6 + 5);
    literalData[shortEnd] = '\x98';  // old format, tag 6, a one-octet length
    literalData[shortEnd + 1] = '\x00';
    struct DamageRow {
        const char* name;
        const char* compressAlgo;
        std::string data;
        char flip;
    };
    const DamageRow rows[] = {
        {"literal_length", "none", literalData, 0x20},
        {"compression_algorithm", "zip", std::string(150, 'y'), 0x04},
    };
    for (const DamageRow& row : rows) {
        const std::string input = tmp.file(std::string(row.name) + "-d.txt");
        cvtest::writeFile(input, row.data);
        cvtest::RunResult made =
            home.gpg({"--s2k-count", "65536", "--passphrase", "sk-pw", "--compress-algo",
                      row.compressAlgo, "-c", "-o", "-", input});
        ASSERT_EQ(made.status, 0) << row.name << ": " << made.err;
        const std::vector<cvtest::PgpPacket> packets = cvtest::splitPgpPackets(made.out);
        ASSERT_EQ(packets.size(), 2u) << row.name;
        ASSERT_EQ(packets[1].tag, 18) << row.name;  // integrity-protected data
        const size_t body = made.out.find(packets[1].body);
        ASSERT_NE(body, std::string::npos) << row.name;
        for (bool damaged : {false, true}) {
            std::string message = made.out;
            // The body's version octet, then the ciphertext.
            if (damaged) message[body + 1 + 19] ^= row.flip;
            for (bool pipe : {false, true}) {
                const std::string how = std::string(row.name) + (damaged ? " damaged" : " whole") +
                                        (pipe ? " from a pipe" : " from a file");
                SCOPED_TRACE(how);
                const std::string target = tmp.file(how);
                Outcome out = run(message, pipe, target);
                if (!damaged) {
                    EXPECT_TRUE(out.codes.empty()) << ::testing::PrintToString(out.codes);
                    ASSERT_EQ(out.left.size(), 1u);
                    EXPECT_EQ(cvtest::readFile(target + "/" + out.left[0]), row.data);
                } else {
                    // The failed check, and nothing else (a failure while the message opens is
                    // both reported and thrown).
                    EXPECT_FALSE(out.codes.empty());
                    EXPECT_EQ(std::count(out.codes.begin(), out.codes.end(),
                                         u32{ZT_E_PASSWORD_WRONG_EITHER}),
                              static_cast<std::ptrdiff_t>(out.codes.size()))
                        << ::testing::PrintToString(out.codes);
                    EXPECT_TRUE(out.left.empty()) << out.left[0];
                }
            }
        }
    }
}

}  // namespace pgp_archive_extract_test
}  // namespace
