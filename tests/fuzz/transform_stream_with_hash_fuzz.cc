// Reads hostile stored data through the strong-encryption data stream: AES-128 in both modes with
// an HMAC-SHA1 trailer, over a stream with and without a known size. Nothing may crash, hang or
// read out of bounds; errors are exceptions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "api/stream_factories.h"
#include "crypto/crypto_hmac.h"
#include "crypto/crypto_provider.h"
#include "streams/filtered_stream.h"
#include "streams/transform_stream_with_hash.h"

namespace {

// Builds a decrypting stream with an HMAC check over the input after its first byte and reads it
// to the end; NoSizeStream wraps the source when its size is to stay hidden.
class NoSizeStream : public FilteredStream {
public:
    explicit NoSizeStream(ZtStream* inner) : FilteredStream(inner) {}
    u32 read(void* buffer, u32 length) override { return inner()->read(buffer, length); }
    u32 write(const void*, u32) override { return 0; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    // The caller's structure stays unfilled, so the size remains unknown, while the inner stream's
    // flags still pass through.
    u32 getStat(ZtStat*) override { return inner()->getStat(nullptr); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    // A first byte of 3 gives mode 1 over the bare memory stream, 0 gives mode 0 over
    // NoSizeStream.
    const bool cfb = data[0] & 1;
    const bool known = data[0] & 2;
    std::string copy(reinterpret_cast<const char*>(data) + 1, size - 1);
    // A one-byte input leaves no stored data, so one zero byte keeps the memory stream from being
    // empty.
    if (copy.empty()) copy.push_back('\0');
    try {
        CryptoProvider* provider = ztGetDefaultProvider().get();
        const u8 key[16] = {1, 2, 3};
        ZtPtr<ZtCryptoKey> k = provider->createKey(0x660E, key, 16, 0, cfb ? 1 : 0);
        ZtPtr<ZtDataTransform> t = provider->createTransform(false, k.get(), key, 16);
        ZtPtr<ZtCryptoAlg> sha1 = provider->createAlgorithm(0x8004, 0);
        ZtPtr<ZtHash> mac(CryptoHMAC::create(sha1.get(), key, 16));
        ZtPtr<ZtStream> memory =
            ztCreateMemoryStream(reinterpret_cast<u8*>(copy.data()), u32(copy.size()));
        ZtPtr<ZtStream> source =
            known ? memory : ZtPtr<ZtStream>(ztNew<NoSizeStream>(memory.get()));
        ZtPtr<TransformStreamWithHash> s =
            TransformStreamWithHash::create(false, mac.get(), nullptr, t.get(), source.get(), 64);
        u8 buffer[100];
        // Even at one byte a read, the at most 65535 stored bytes run out before the guard does.
        for (int guard = 0; guard < 100000 && s->read(buffer, sizeof(buffer)) != 0; ++guard) {
        }
        (void)s->isValid();
    } catch (const ZtException&) {
    }
    return 0;
}
