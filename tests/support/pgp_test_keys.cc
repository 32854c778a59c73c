/*
 * Supplies OpenPGP test material and takes it apart again: a fixtures folder, packets, raw Deflate
 * data, RSA key bodies and runs of gpg. On the reading side loadPgpKey gets the folder from
 * pgpFixtures, which fills it on first use, and readPgpKeys passes the packets cut by
 * splitPgpPackets into certificates. On the writing side the numbers of makeRsaNumbers go through
 * pgpMpi and pgpKeyBody into pgpRsaSecretBody, whose result pgpPacket can wrap. The fixtures
 * folder is the state kept between calls, for the life of the process.
 */
#include "support/pgp_test_keys.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "api/zt_hash.h"
#include "openpgp/pgp_algorithm_map.h"
#include "openpgp/pgp_signature_check.h"

namespace cvtest {

namespace {

// Returns the collected error text, empty when all went well. A failure of the first script does
// not stop the second, and without python3 the second is left out with no error.
std::string makeFixtures(const std::string& dir) {
    const std::string scripts = sourceDir() + "/tests/fixtures/openpgp/";
    std::string errors;
    auto result = runShell("sh '" + scripts + "make_keys.sh' '" + dir + "'");
    if (result.status != 0) errors += "make_keys.sh: " + result.err + "\n";
    if (!findProgram("python3").empty()) {
        result = run({"python3", scripts + "make_legacy.py", dir});
        if (result.status != 0) errors += "make_legacy.py: " + result.err + "\n";
    }
    return errors;
}

}  // namespace

const std::string& pgpFixtures() {
    // The owner of a temporary folder must outlive the initialiser below, which runs once and
    // keeps just the path as text.
    static std::unique_ptr<TempDir> own;
    static const std::string dir = [] {
        // CINDERVOX_PGP_FIXTURES, or the folder of the ctest run while it exists.
        std::string path;
        const char* env = std::getenv("CINDERVOX_PGP_FIXTURES");
        const std::string run = std::string(CINDERVOX_BINARY_DIR) + "/test-pgp-fixtures";
        struct stat st;
        if (env && *env) {
            path = env;
            // The result is not looked at, so a folder that already exists is used as it stands.
            mkdir(path.c_str(), 0700);
        } else if (stat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            path = run;
        } else {
            own = std::make_unique<TempDir>();
            path = own->path();
        }
        // Several test processes of one run may ask at once: the first makes the fixtures.
        const int lock = open((path + "/.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        // This waits until the process holding the lock closes its descriptor, so .done is tested
        // after that process has finished. O_CLOEXEC keeps the descriptor out of the scripts
        // started below; a child that inherited it could hold the lock past the close.
        if (lock >= 0) flock(lock, LOCK_EX);
        if (!fileExists(path + "/.done")) {
            const std::string errors = makeFixtures(path);
            EXPECT_EQ(errors, "");
            // Written last, so its presence means the scripts have run. It is written after a
            // failure too: the process that ran them reports the error, and later ones do not run
            // them again.
            writeFile(path + "/.done", errors);
        }
        if (lock >= 0) close(lock);
        return path;
    }();
    return dir;
}

std::string pgpPassphrase(const std::string& name) {
    if (name == "alice") return "alice-pw";
    if (name == "carol") return "carol-pw";
    return "";
}

// One index walks the bytes, and a packet is kept when its header and its body both fit. Truncated
// input ends the walk without an error, and the packets found so far are returned.
std::vector<PgpPacket> splitPgpPackets(const std::string& bytes) {
    std::vector<PgpPacket> packets;
    size_t at = 0;
    auto octet = [&](size_t i) { return static_cast<u8>(bytes[i]); };
    while (at < bytes.size()) {
        const size_t start = at;
        const u8 head = octet(at++);
        // The top bit is set in every packet header. Armoured text starts with '-' (0x2D), where
        // it is clear, so such input gives an empty list.
        if (!(head & 0x80)) break;
        u8 tag;
        size_t length = 0;
        if (head & 0x40) {
            tag = head & 0x3F;
            if (at >= bytes.size()) break;
            const u8 first = octet(at++);
            if (first < 192) {
                length = first;
            } else if (first < 224) {
                if (at >= bytes.size()) break;
                // The two-octet range starts where the one-octet range ends: 192 and 0 give 192,
                // and 223 and 255 give (31 << 8) + 255 + 192 = 8383.
                length = ((first - 192) << 8) + octet(at++) + 192;
            } else if (first == 255) {
                if (at + 4 > bytes.size()) break;
                length = (size_t(octet(at)) << 24) | (size_t(octet(at + 1)) << 16) |
                         (size_t(octet(at + 2)) << 8) | octet(at + 3);
                at += 4;
            } else {
                break;  // partial lengths are not split here
            }
        } else {
            // In the old format the tag has four bits and the low two choose the length's size:
            // 0x99 is tag 6 with length type 1, so two length octets follow.
            tag = (head >> 2) & 0x0F;
            const int type = head & 3;
            if (type == 3) {
                // Type 3 states no length, so the body takes the rest of the input and this is the
                // last packet.
                length = bytes.size() - at;
            } else {
                const size_t n = type == 0 ? 1 : type == 1 ? 2 : 4;
                if (at + n > bytes.size()) break;
                for (size_t i = 0; i < n; ++i) length = (length << 8) | octet(at++);
            }
        }
        if (at + length > bytes.size()) break;
        packets.push_back(
            {tag, bytes.substr(at, length), bytes.substr(start, at + length - start)});
        at += length;
    }
    return packets;
}

// The inverse of the new-format branch of splitPgpPackets, using the shortest length form that
// fits. The tag must be below 64, as it shares its octet with the two format bits.
std::string pgpPacket(u8 tag, const std::string& body) {
    std::string out(1, static_cast<char>(0xC0 | tag));
    const size_t n = body.size();
    if (n < 192) {
        out += static_cast<char>(n);
    } else if (n < 8384) {
        // For a body of 1000 octets n - 192 is 808, or 0x328, so the octets are 195 and 40;
        // reading gives (3 << 8) + 40 + 192 = 1000 again.
        out += static_cast<char>(((n - 192) >> 8) + 192);
        out += static_cast<char>((n - 192) & 0xFF);
    } else {
        out += static_cast<char>(0xFF);
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(n >> shift);
    }
    return out + body;
}

std::string pgpInflateRaw(const std::string& deflate) {
    z_stream z{};
    // Negative window bits select raw Deflate, without the zlib header and checksum; the 15 is the
    // largest window, so data made with a smaller one decodes too.
    inflateInit2(&z, -15);
    std::string out;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflate.data()));
    z.avail_in = static_cast<uInt>(deflate.size());
    char block[65536];
    int rc = Z_OK;
    // Each round empties the block into the result. Input that stops early makes inflate return
    // Z_BUF_ERROR, which ends the loop; the check below then fails the test, and what was decoded
    // is still returned.
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(block);
        z.avail_out = sizeof block;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(block, sizeof block - z.avail_out);
    }
    inflateEnd(&z);
    EXPECT_EQ(rc, Z_STREAM_END);
    return out;
}

std::string pgpDeflateRaw(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    // deflateBound gives the worst-case size, so a single Z_FINISH call can complete the stream.
    // The unused tail is cut off afterwards.
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
}

namespace {

ZtPtr<PGPCert::Packet> certPacket(const PgpPacket& packet) {
    ZtBuffer body;
    if (!packet.body.empty()) body.assign(packet.body.data(), static_cast<u32>(packet.body.size()));
    return PGPCert::Packet::create(packet.tag, body, false);
}

// Whether a self-signature over `key` (and `target`: a user id or a subkey) verifies with `signer`.
bool selfSignatureVerifies(ZtSession* session, PGPCert* signer, const PGPCert::Packet& key,
                           const PGPCert::Packet* target, const PGPCert::Packet& signature) {
    const ZtBuffer& body = signature.body();
    // The shortest body accepted must cover b[16], which is read below: the hash id stands there
    // in a version 3 signature and at b[3] in version 4.
    if (body.getLength() < 20) return false;
    const u8* b = body.bytes();
    const bool v4 = b[0] == 4;
    const u32 hashOctet = v4 ? b[3] : b[16];
    try {
        ZtPtr<ZtHash> hash = ztCreateHash(session, ztPGPHash2CALG(hashOctet, nullptr));
        // The digest depends on this order: primary key, then target, then the signature's own
        // trailer. The v4 flag matters for user ids, which version 4 hashes with a tag octet and a
        // length in front and version 3 without.
        key.calculate(hash.get(), false);
        if (target) target->calculate(hash.get(), v4);
        const u8* keyId = nullptr;
        const u8* value = nullptr;
        u32 keyAlg = 0, valueLength = 0, hashAlg = 0;
        PGPSignatureCheck::calculateTrailer(hash.get(), nullptr, b, body.getLength(), keyId, keyAlg,
                                            value, valueLength, hashAlg);
        ZtPtr<ZtCertificate> who;
        bool quick = false;
        return PGPSignatureCheck::verifySignature(who, quick, nullptr, session, hash.get(), keyId,
                                                  8, value, valueLength, signer);
    } catch (const ZtException&) {
        // An engine exception, for instance over the hash id, counts as a signature that does not
        // verify, so readPgpKeys drops that signature and goes on.
        return false;
    }
}

}  // namespace

// Works as a small state machine over the packets in file order: a primary key opens an entry, a
// user id or subkey becomes the target, and the signatures that follow are checked against both. A
// subkey enters the result at once, even if none of its signatures verifies, whereas a user id has
// to wait for one that does. User ids, subkeys and signatures before the first primary key are
// dropped.
std::vector<PgpTestKey> readPgpKeys(ZtSession* session, const std::string& bytes) {
    std::vector<PgpTestKey> keys;
    ZtPtr<PGPCert::Packet> primaryPacket;
    ZtPtr<PGPCert::Packet> target;  // the user id or subkey the next signatures are about
    ZtPtr<PGPCert> current;         // the certificate that target belongs to
    bool userIdAdded = false;
    for (const PgpPacket& packet : splitPgpPackets(bytes)) {
        ZtPtr<PGPCert::Packet> made = certPacket(packet);
        switch (packet.tag) {
            case 5:
            case 6:
                keys.push_back({PGPCert::create(), {}});
                keys.back().primary->addPacket(session, made.get(), true);
                primaryPacket = made;
                // Signatures directly after the primary key have no target and are skipped;
                // clearing it also keeps them from being checked against the previous key's last
                // target.
                target = nullptr;
                current = keys.back().primary;
                break;
            case 13:
                if (keys.empty()) break;
                target = made;
                current = keys.back().primary;
                userIdAdded = false;
                break;
            case 7:
            case 14: {
                if (keys.empty()) break;
                // A subkey becomes a certificate of its own, tied to its primary by that key's id.
                ZtPtr<PGPCert> subkey = PGPCert::create();
                subkey->addPacket(session, made.get(), true);
                u8 id[8];
                keys.back().primary->key().getKeyIdBytes(id);
                subkey->setPrimaryKeyId(id);
                keys.back().subkeys.push_back(subkey);
                target = made;
                current = subkey;
                break;
            }
            case 2: {
                if (keys.empty() || !target || !current) break;
                if (!selfSignatureVerifies(session, keys.back().primary.get(), *primaryPacket,
                                           target.get(), *made))
                    break;
                // The user id goes in just ahead of its first verified signature, and once however
                // many follow. A subkey's packet is already in its certificate by now.
                if (target->tag() == 13 && !userIdAdded) {
                    current->addPacket(session, target.get(), true);
                    userIdAdded = true;
                }
                current->addPacket(session, made.get(), true);
                break;
            }
            default: break;
        }
    }
    return keys;
}

PgpTestKey loadPgpKey(ZtSession* session, const std::string& file) {
    std::vector<PgpTestKey> keys = readPgpKeys(session, readFile(pgpFixtures() + "/" + file));
    if (keys.empty()) {
        // ADD_FAILURE does not end the test, so the caller goes on with an entry whose primary is
        // null.
        ADD_FAILURE() << "no key in " << file;
        return {};
    }
    return keys.front();
}

namespace {

// The string has exactly the octets the number needs, without leading zeros; zero gives an empty
// string.
std::string bnOctets(const BIGNUM* number) {
    std::string out(static_cast<size_t>(BN_num_bytes(number)), '\0');
    BN_bn2bin(number, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// Starting from null makes OpenSSL allocate the number, which the caller then owns and must free.
// It stays null if the parameter cannot be read.
BIGNUM* bnParam(EVP_PKEY* key, const char* name) {
    BIGNUM* number = nullptr;
    EVP_PKEY_get_bn_param(key, name, &number);
    return number;
}

}  // namespace

RsaNumbers makeRsaNumbers(int bits) {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
    if (!key) throw std::runtime_error("RSA key generation failed");
    BIGNUM* n = bnParam(key, OSSL_PKEY_PARAM_RSA_N);
    BIGNUM* e = bnParam(key, OSSL_PKEY_PARAM_RSA_E);
    BIGNUM* d = bnParam(key, OSSL_PKEY_PARAM_RSA_D);
    BIGNUM* p = bnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR1);
    BIGNUM* q = bnParam(key, OSSL_PKEY_PARAM_RSA_FACTOR2);
    // The swap has to come before the inverse, since u depends on which prime is called p; n and d
    // are the same either way. With p = 3 and q = 11, u is 4, because 3 * 4 = 12 leaves 1 modulo
    // 11.
    if (BN_cmp(p, q) > 0) std::swap(p, q);
    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* u = BN_mod_inverse(nullptr, p, q, ctx);
    RsaNumbers out{bnOctets(n), bnOctets(e), bnOctets(d), bnOctets(p), bnOctets(q), bnOctets(u)};
    // All six numbers belong to this function, and the strings in the result are copies, so wiping
    // and freeing them here is possible.
    for (BIGNUM* number : {n, e, d, p, q, u}) BN_clear_free(number);
    BN_CTX_free(ctx);
    EVP_PKEY_free(key);
    return out;
}

// The prefix counts bits, not octets. The octets 00 01 FF lose the first, leaving 16 bits, and the
// seven clear bits on top of 01 bring that to 9, so the result is 00 09 01 FF. A zero or empty
// value becomes two zero octets.
std::string pgpMpi(const std::string& value) {
    size_t start = 0;
    while (start < value.size() && value[start] == 0) ++start;
    const std::string v = value.substr(start);
    u32 bits = static_cast<u32>(v.size()) * 8;
    if (!v.empty())
        for (u8 mask = 0x80; !(static_cast<u8>(v[0]) & mask); mask >>= 1) --bits;
    std::string out;
    out += static_cast<char>(bits >> 8);
    out += static_cast<char>(bits);
    return out + v;
}

std::string pgpKeyBody(u8 version, u32 created, u8 algorithm, const std::vector<std::string>& mpis,
                       u16 days) {
    std::string body(1, static_cast<char>(version));
    for (int shift = 24; shift >= 0; shift -= 8) body += static_cast<char>(created >> shift);
    // The validity field exists before version 4 only; for version 4 the days argument is ignored.
    if (version < 4) {
        body += static_cast<char>(days >> 8);
        body += static_cast<char>(days);
    }
    body += static_cast<char>(algorithm);
    for (const std::string& mpi : mpis) body += pgpMpi(mpi);
    return body;
}

std::string pgpRsaSecretBody(u32 created, const RsaNumbers& key) {
    std::string body = pgpKeyBody(4, created, 1, {key.n, key.e});
    const std::string secret = pgpMpi(key.d) + pgpMpi(key.p) + pgpMpi(key.q) + pgpMpi(key.u);
    // The checksum covers the four MPIs with their length prefixes, but not the protection octet,
    // and keeps the low 16 bits: a sum of 0x12345 is stored as 23 45.
    u32 sum = 0;
    for (char c : secret) sum += static_cast<u8>(c);
    body += '\0';
    body += secret;
    body += static_cast<char>((sum >> 8) & 0xFF);
    body += static_cast<char>(sum & 0xFF);
    return body;
}

std::vector<GpgColonKey> parseGpgColons(const std::string& text) {
    std::vector<GpgColonKey> keys;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::string field;
        std::istringstream parts(line);
        while (std::getline(parts, field, ':')) fields.push_back(field);
        // Short lines are filled up with empty fields so that the fixed indexes below, up to 11,
        // exist on every line.
        fields.resize(20);
        if (fields[0] == "pub" || fields[0] == "sub") {
            GpgColonKey key;
            key.type = fields[0];
            // Size, algorithm and creation time must be numbers, as std::stoul and std::stoull
            // throw on an empty field. The expiry may be empty and then reads as 0.
            key.bits = static_cast<u32>(std::stoul(fields[2]));
            key.algorithm = static_cast<u32>(std::stoul(fields[3]));
            key.keyId = fields[4];
            key.created = std::stoull(fields[5]);
            key.expires = fields[6].empty() ? 0 : std::stoull(fields[6]);
            key.capabilities = fields[11];
            keys.push_back(key);
        } else if (fields[0] == "fpr" && !keys.empty() && keys.back().fingerprint.empty()) {
            // Position decides here: the fingerprint goes to the latest pub or sub line, and the
            // first one found is kept.
            keys.back().fingerprint = fields[9];
        } else if (fields[0] == "uid" && !keys.empty()) {
            // Colons in user ids are written as \x3a.
            std::string uid = fields[9];
            // The search restarts from the beginning after each replacement and ends because a
            // colon cannot form a new escape: "a\x3ab" becomes "a:b".
            for (size_t at; (at = uid.find("\\x3a")) != std::string::npos;) uid.replace(at, 4, ":");
            keys.back().userIds.push_back(uid);
        }
    }
    return keys;
}

// gpg warns about a home folder that others can access.
GpgHome::GpgHome() { chmod(dir_.path().c_str(), 0700); }

// This runs before dir_ is destroyed, so the folder is still there when gpgconf looks for the
// agent that belongs to it.
GpgHome::~GpgHome() { run({"gpgconf", "--homedir", dir_.path(), "--kill", "gpg-agent"}); }

RunResult GpgHome::gpg(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = {"gpg",   "--homedir", dir_.path(),       "--batch",
                                     "--yes", "--no-tty",  "--pinentry-mode", "loopback"};
    // The caller's arguments come last because gpg expects options before the command and its
    // files. Loopback mode lets a --passphrase among them be used in place of a prompt.
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, input);
}

bool GpgHome::import(const std::string& file, const std::string& passphrase) {
    return gpg({"--passphrase", passphrase, "--import", file}).status == 0;
}

}  // namespace cvtest
