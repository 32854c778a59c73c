// Hostile strong-encryption headers: the decryption header framing in front of an item's data
// (over a stream with and without a known size) and the method records in their three forms, then
// what a reader does with a record that loaded: its sizes, saving it back, comparing it, and, for
// a passphrase record of a cheap key derivation, deriving the key and checking the validation
// data. Nothing may crash, hang or read out of bounds; errors are exceptions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "api/stream_factories.h"
#include "crypto/crypto_method.h"
#include "streams/filtered_stream.h"
#include "zip/zip_decryption_header.h"

namespace {

class NoSizeStream : public FilteredStream {
public:
    explicit NoSizeStream(ZtStream* inner) : FilteredStream(inner) {}
    u32 read(void* buffer, u32 length) override { return inner()->read(buffer, length); }
    u32 write(const void*, u32) override { return 0; }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    u32 getStat(ZtStat*) override { return inner()->getStat(nullptr); }
};

void exercise(CryptoMethod* method, const u8* iv, u32 ivLength, const u8* rest, u32 restLength) {
    for (u32 form = 1; form <= 3; ++form) {
        std::vector<u8> out(method->sizeMax(form));
        const u32 n = method->save(out.data(), u32(out.size()), form);
        (void)method->isEqual(out.data(), n, form);
        (void)method->isEqual(rest, restLength, form);
    }
    // The key derivation a record asks for costs real time: only the cheap ones are tried here.
    if (method->getIterationExponent() > 0 || method->status(nullptr) != ZT_METHOD_NEEDS_PASSPHRASE)
        return;
    if (method->deriveKey("pw", 2) != ZT_METHOD_READY) return;
    ZtPtr<ZtCryptoMethod> file = method->adjustKey(iv, ivLength);
    ZtPtr<ZtDataTransform> t = file->createDecryptor(iv, ivLength);
    const u32 block = t->inputBlockSize();
    const u32 ahead =
        (t->capabilities() & ZT_TRANSFORM_HOLDS_LAST_BLOCK) && restLength >= block ? block : 0;
    (void)method->isValid(t.get(), ahead, ahead ? rest : nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 1 << 16) return 0;
    const u8 mode = data[0];
    std::string copy(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (copy.empty()) copy.push_back('\0');
    u8* bytes = reinterpret_cast<u8*>(copy.data());
    const u32 length = u32(copy.size());
    try {
        ZtPtr<CryptoMethod> method = CryptoMethod::create(nullptr);
        if (mode & 1) {
            // A record alone, in the form the mode names (0: any).
            method->load(bytes, length, (mode >> 1) & 3);
            const u8 iv[16] = {7};
            exercise(method.get(), iv, sizeof iv, bytes, length);
            return 0;
        }
        // A decryption header in front of data.
        ZtPtr<ZtStream> memory = ztCreateMemoryStream(bytes, length);
        const bool known = mode & 2;
        ZtPtr<ZtStream> source =
            known ? memory : ZtPtr<ZtStream>(ztNew<NoSizeStream>(memory.get()));
        ZipDecryptionHeader header;
        header.read(source.get(), known ? length : ~u64(0), true, 0x12345678, 42);
        method->load(header.record().getData(), header.record().getLength(), 0);
        const u64 used = header.size();
        exercise(method.get(), header.iv().bytes(), header.iv().getLength(), bytes + used,
                 u32(length - used));
    } catch (const ZtException&) {
    }
    return 0;
}
