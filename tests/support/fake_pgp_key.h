// A stand-in for the OpenPGP key class and its key-ring reader, until the OpenPGP code exists:
// FakePgpKey is a certificate of type 2 whose saved form is one packet (0x99, a big-endian u16
// length, then the body: the serial and filler up to the size asked for), and the reader that
// ScopedFakeKeyRingReader installs in a session reads such packets back into keys (anything else:
// 200 for a stream that does not start with 0x99, 1009 for one cut short).
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "api/zt_stream.h"
#include "certificates/key_ring_reader.h"
#include "support/configurable_certificate.h"
#include "support/session_services_stand_in.h"

namespace cvtest {

class FakePgpKey : public ConfigurableCertificate {
public:
    // A key whose saved form takes `savedSize` bytes (at least 3 + the serial).
    static ZtPtr<FakePgpKey> make(const std::string& serial, u32 savedSize = 0) {
        ZtPtr<FakePgpKey> key(ztNew<FakePgpKey>());
        key->serial = serial;
        key->issuer = "PGP";
        key->type = ZT_CERT_OPENPGP;
        key->savedSize = savedSize ? savedSize : static_cast<u32>(3 + serial.size() + 1);
        return key;
    }
    u32 savedSize = 0;

    u32 sizeMax(u32) override { return savedSize; }
    u32 save(void* dst, u32 len, u32) override {
        if (!dst || len < savedSize) throw ZtException(ZT_E_BAD_ARGUMENT);
        u8* p = static_cast<u8*>(dst);
        const u32 body = savedSize - 3;
        p[0] = 0x99;
        p[1] = static_cast<u8>(body >> 8);
        p[2] = static_cast<u8>(body);
        std::memset(p + 3, 0, body);
        std::memcpy(p + 3, serial.data(), serial.size());  // the serial ends at the first 0
        return savedSize;
    }
};

// Reads FakePgpKey packets until the stream ends.
inline void readFakeKeyRing(ZtSession*, ZtStream* stream, std::vector<ZtPtr<ZtCertificate>>& keys) {
    std::string bytes;
    char chunk[4096];
    while (u32 n = ztStreamReadFully(stream, chunk, sizeof(chunk))) bytes.append(chunk, n);
    if (bytes.empty() || static_cast<u8>(bytes[0]) != 0x99) throw ZtException(ZT_E_NO_STREAM);
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 3 || static_cast<u8>(bytes[at]) != 0x99)
            throw ZtException(ZT_E_WRONG_STREAM);
        const u32 body = (static_cast<u8>(bytes[at + 1]) << 8) | static_cast<u8>(bytes[at + 2]);
        if (bytes.size() - at - 3 < body) throw ZtException(ZT_E_WRONG_STREAM);
        std::string serial = bytes.substr(at + 3, body);
        serial.resize(std::strlen(serial.c_str()));
        keys.emplace_back(FakePgpKey::make(serial, 3 + body).get());
        at += 3 + body;
    }
}

// Services whose key-ring reader is the fake one (the others do what no services do).
class FakeKeyRingServices : public StandInServices {
public:
    void readKeyRing(ZtSession* session, ZtStream* stream,
                     std::vector<ZtPtr<ZtCertificate>>& keys) override {
        readFakeKeyRing(session, stream, keys);
    }
};

// Makes the fake reader the key-ring reader of `session` for its lifetime.
class ScopedFakeKeyRingReader {
public:
    explicit ScopedFakeKeyRingReader(ZtSession* session) : installed_(session, &services_) {}

private:
    FakeKeyRingServices services_;
    ScopedSessionServices installed_;
};

}  // namespace cvtest
