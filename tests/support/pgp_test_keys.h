// What the OpenPGP tests share: the fixtures that gpg and tests/fixtures/openpgp/make_legacy.py
// make (once per test run: ctest makes one empty folder for the tests of a run, which the first
// test to ask fills under a lock; a test binary run alone fills a temporary folder of its own,
// and CINDERVOX_PGP_FIXTURES names one to keep), keys read from key files into certificates with
// their self-signatures checked, a gpg home of a test's own, gpg's --with-colons listing, and a
// stream that collects what is written.
#pragma once

#include <string>
#include <vector>

#include "api/zt_session.h"
#include "openpgp/pgp_cert.h"
#include "support/stub_streams.h"
#include "support/test_support.h"

namespace cvtest {

// The fixtures folder (see tests/fixtures/openpgp/make_keys.sh for what is in it). The gpg part
// is missing when gpg is, the legacy part when python3 is.
const std::string& pgpFixtures();
// The passphrase of a fixture key ("" for bob's unprotected key).
std::string pgpPassphrase(const std::string& name);

struct PgpPacket {
    u8 tag;
    std::string body;
    std::string whole;  // header and body as they stood
};
// The packets of `bytes` (old and new format, no partial lengths); stops at anything else.
std::vector<PgpPacket> splitPgpPackets(const std::string& bytes);
// The whole packet of `tag` and `body` in the new format.
std::string pgpPacket(u8 tag, const std::string& body);
// Raw Deflate data (as a compressed packet of algorithm 1 holds it) decoded to its end, and made.
std::string pgpInflateRaw(const std::string& deflate);
std::string pgpDeflateRaw(const std::string& data);

// One transferable key read from a key file: the primary key with the user ids whose
// self-signatures verified, and each subkey with its verified binding signatures.
struct PgpTestKey {
    ZtPtr<PGPCert> primary;
    std::vector<ZtPtr<PGPCert>> subkeys;
};
std::vector<PgpTestKey> readPgpKeys(ZtSession* session, const std::string& bytes);
// The first key of a fixture key file (NAME.pub or NAME.sec, or legacy/NAME).
PgpTestKey loadPgpKey(ZtSession* session, const std::string& file);

// Synthetic keys for tests that need no peer: an RSA key from OpenSSL with its numbers as
// big-endian octets (p < q, u = p^-1 mod q as OpenPGP keeps them).
struct RsaNumbers {
    std::string n, e, d, p, q, u;
};
RsaNumbers makeRsaNumbers(int bits);
// An MPI of big-endian octets (leading zero octets dropped).
std::string pgpMpi(const std::string& value);
// A public-key packet body: version 4 (or 2 and 3 with a validity in days), creation time,
// algorithm, then the MPIs.
std::string pgpKeyBody(u8 version, u32 created, u8 algorithm, const std::vector<std::string>& mpis,
                       u16 days = 0);
// The body of an RSA key with an unprotected secret part (protection octet 0, checksum).
std::string pgpRsaSecretBody(u32 created, const RsaNumbers& key);

// A key as gpg --with-colons lists it (pub or sub line with its fpr line; uids of a pub line).
struct GpgColonKey {
    std::string type;  // "pub" or "sub"
    u32 bits = 0;
    u32 algorithm = 0;
    std::string keyId;  // 16 hex digits
    u64 created = 0;
    u64 expires = 0;  // 0 when none
    std::string capabilities;
    std::string fingerprint;
    std::vector<std::string> userIds;
};
std::vector<GpgColonKey> parseGpgColons(const std::string& text);

// A gpg home folder of its own; its agent is stopped when the object goes.
class GpgHome {
public:
    GpgHome();
    ~GpgHome();
    GpgHome(const GpgHome&) = delete;
    GpgHome& operator=(const GpgHome&) = delete;
    const std::string& path() const { return dir_.path(); }
    // gpg --homedir HOME --batch --yes --no-tty --pinentry-mode loopback ARGS...
    RunResult gpg(const std::vector<std::string>& args, const std::string& input = std::string());
    // Imports a key file (secret keys with their passphrase).
    bool import(const std::string& file, const std::string& passphrase = std::string());

private:
    TempDir dir_;
};

// Collects everything written to it.
class StringSink : public StreamStub {
public:
    u32 write(const void* data, u32 length) override {
        bytes.append(static_cast<const char*>(data), length);
        return length;
    }
    std::string bytes;
};

}  // namespace cvtest
