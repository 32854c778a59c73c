// Hostile recipient records of AES entries (method 99) (field 0x0021, versions 1 and 2) opened with
// the user's certificates. One certificate with an RSA private key is made at start-up, and for
// each strength a real record to it. The first input byte chooses the strength and the shape: the
// rest of the input as the whole record (its head's mode and CRC-32 made to fit, so the entries are
// reached), entries built from the input behind the certificate's real hash (so the key import
// and the deciphering see hostile blobs), or the real record with the input XORed over it. Nothing
// may crash or read out of bounds, and a record that opens gives exactly the strength's key
// material.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/zt_session.h"
#include "certificates/key_store_identity.h"
#include "certificates/x509_cert_apple.h"
#include "core/zt_persist.h"
#include "crypto/talvex_cipher.h"
#include "engine/archive_context.h"
#include "fuzz_identity.h"
#include "support/stub_cert_store.h"
#include "zip/win_zip_aes_stream.h"

namespace {

std::string header(u32 mode) { return std::string(4 * mode + 6, char(0x30 + mode)); }

struct Fixture {
    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ZtArchiveContext> context = ztCreateArchiveContext(session.get());
    ZtPtr<X509CertApple> cert = cvfuzz::makeIdentity();
    ZtPtr<cvtest::VectorCertStore> mine = cvtest::VectorCertStore::create();
    ZtBuffer hash;
    std::string records[4];
    Fixture() {
        mine->push(cert.get());
        if (!cert->getBlob(hash, ZT_CERT_KEY_SHA1) || hash.getLength() != 20) std::abort();
        for (u32 mode = 1; mode <= 3; ++mode) {
            const std::string h = header(mode);
            const std::string material(16 * mode + 16, 'm');
            ZtBuffer out;
            if (!WinZipAesStream::recipientEncryptDecrypt(
                    true, context.get(), mode, reinterpret_cast<const u8*>(h.data()), u32(h.size()),
                    reinterpret_cast<const u8*>(material.data()), u32(material.size()), out,
                    mine.get(), mode == 1 ? 0x4000 : 0))
                std::abort();
            records[mode].assign(static_cast<const char*>(out.getData()), out.getLength());
        }
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void put16(std::string& s, u32 v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char((v >> 8) & 0xFF));
}

// The head of a record for `mode`'s header.
std::string head(u32 version, u32 mode, u32 count) {
    const std::string h = header(mode);
    std::string r;
    put16(r, version);
    r.push_back(char(mode));
    const u32 crc =
        ztcrc32(reinterpret_cast<const u8*>(h.data()), u32(h.size()), 0xFFFFFFFF) ^ 0xFFFFFFFF;
    for (int i = 0; i < 4; ++i) r.push_back(char(crc >> (8 * i)));
    r.push_back(char(count));
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 14) return 0;
    Fixture& f = fixture();
    const u8 control = data[0];
    const u32 mode = 1 + (control & 3) % 3;
    const u32 version = (control & 4) ? 1 : 2;
    const u8* in = data + 1;
    const size_t n = size - 1;
    std::string record;
    switch ((control >> 3) & 3) {
        case 0:
            // The input as the record, its head made to fit this entry.
            record.assign(reinterpret_cast<const char*>(in), n);
            if (record.size() >= 8) record.replace(0, 7, head(version, mode, 0).substr(0, 7));
            break;
        case 1: {
            // Entries behind the real hash: a length byte (the stored size lies with bit 0x40),
            // then that many blob bytes; the rest is the trailer.
            std::string body;
            u32 count = 0;
            size_t i = 0;
            while (i < n && count < 8 && in[i] != 0xFF) {
                const size_t len = std::min<size_t>(in[i], n - i - 1);
                put16(body, (control & 0x40) ? u32(in[i]) * 3 : u32(20 + len));
                body.append(static_cast<const char*>(f.hash.getData()), 20);
                body.append(reinterpret_cast<const char*>(in + i + 1), len);
                i += 1 + len;
                ++count;
            }
            if (i < n) ++i;
            record = head(version, mode, count) + body;
            record.append(reinterpret_cast<const char*>(in + i), n - i);
            break;
        }
        default: {
            // The real record with the input XORed over it from an offset.
            record = f.records[mode];
            const size_t at = n ? in[0] % record.size() : 0;
            for (size_t i = 1; i < n && at + i - 1 < record.size(); ++i)
                record[at + i - 1] ^= in[i];
            break;
        }
    }
    const std::string h = header(mode);
    ZtSimpleSecureBuffer out;
    try {
        const bool opened = WinZipAesStream::recipientEncryptDecrypt(
            false, f.context.get(), mode, reinterpret_cast<const u8*>(h.data()), u32(h.size()),
            reinterpret_cast<const u8*>(record.data()), u32(record.size()), out, f.mine.get(), 0);
        if (opened && out.getLength() != 16 * mode + 16) std::abort();
        if (!opened && !out.isEmpty()) std::abort();
    } catch (const ZtException&) {
    }
    return 0;
}
