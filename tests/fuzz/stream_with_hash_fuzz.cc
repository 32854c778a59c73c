// libFuzzer target: hostile data read through StreamWithHash with its digest as a trailer of the
// same stream (SHA-1 of OpenPGP's modification detection, Adler-32 of zlib, CRC-32) or in a
// separate digest stream, in pieces of every size. Checks: every byte is handed out, the hash
// covers exactly the bytes before the trailer, checkHash agrees with a digest computed apart, and
// a separate Adler-32 digest that differs is refused with 1002.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "api/zt_hash.h"
#include "streams/stream_with_hash.h"
#include "tests/compression/test_streams.h"
#include "tests/support/fake_session.h"

namespace {

std::string digestOf(ZtSession* session, u32 algorithm, const u8* data, size_t size) {
    ZtPtr<ZtHash> hash = ztCreateHash(session, algorithm);
    if (size) hash->calculate(data, static_cast<u32>(size));
    ZtBuffer value;
    hash->getHashValue(value);
    return std::string(static_cast<const char*>(value.getData()), value.getLength());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    const u32 algorithms[] = {ZT_HASH_SHA1, ZT_HASH_ADLER32, ZT_HASH_CRC32};
    const u32 algorithm = algorithms[data[0] % 3];
    const bool separate = data[0] & 4;
    const u32 inChunk = 1 + (data[1] & 31);
    const u32 outChunk = 1 + (data[1] >> 5) * 9;
    data += 2;
    size -= 2;
    const size_t trailer = algorithm == ZT_HASH_SHA1 ? 20 : 4;

    // Separate: the first half is the data, the rest the digest stream.
    const size_t dataSize = separate ? size / 2 : size;
    ZtPtr<VecStream> in = VecStream::make(std::vector<u8>(data, data + dataSize));
    in->readChunk = inChunk;
    ZtPtr<VecStream> digest =
        separate ? VecStream::make(std::vector<u8>(data + dataSize, data + size)) : in;
    ZtPtr<StreamWithHash> s =
        StreamWithHash::create(digest.get(), in.get(), algorithm, session.get(), false);
    std::string out;
    std::vector<u8> buffer(outChunk);
    u32 code = 0;
    try {
        while (u32 got = s->read(buffer.data(), outChunk))
            out.append(buffer.begin(), buffer.begin() + got);
    } catch (const ZtException& e) {
        code = e.code;
    }

    if (!separate) {
        if (code != 0 || out != std::string(data, data + size)) std::abort();
        const size_t body = size >= trailer ? size - trailer : 0;
        ZtBuffer value;
        s->getHash(value);
        const std::string expected = digestOf(session.get(), algorithm, data, body);
        if (std::string(static_cast<const char*>(value.getData()), value.getLength()) != expected)
            std::abort();
        const bool match = size >= trailer && std::string(data + body, data + size) == expected;
        if (s->checkHash() != match) std::abort();
        return 0;
    }
    const std::string expected = digestOf(session.get(), algorithm, data, dataSize);
    const std::string stored(data + dataSize, data + std::min(size, dataSize + trailer));
    const bool match = stored == expected;
    if (code == 0) {
        if (out != std::string(data, data + dataSize)) std::abort();
        if (s->checkHash() != match) std::abort();
        if (algorithm == ZT_HASH_ADLER32 && !match) std::abort();
    } else if (code != ZT_E_DATA_CHECK || match) {
        std::abort();
    }
    return 0;
}
