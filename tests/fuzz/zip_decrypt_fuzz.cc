// The traditional and AES (method 99) decryption streams on hostile stored data: encryption headers
// (short, or passing the check by chance), stored sizes that lie (below salt, verifier and code,
// or unknown and running to the end), damaged authentication codes, and every read size. Only
// ZtException may leave them, and none may read outside its input (ASan watches).
//
// Input: byte 0 the kind (bits 0-1: 0 traditional, 1-3 the AES strength; bit 2 AE-1; bit 3 the
// stored size unknown, with flag 0x0008), byte 1 a signed change of the stored size, byte 2 the
// read size, then the stored bytes. The passphrase is "fuzz".
#include <cstring>
#include <vector>

#include "api/stream_factories.h"
#include "core/compress_method.h"
#include "core/zt_buffer.h"
#include "core/zt_exception.h"
#include "crypto/talvex_cipher.h"
#include "crypto/talvex_decrypt_stream.h"
#include "zip/win_zip_aes_stream.h"
#include "zip/zip_archive_item.h"

namespace {

constexpr char kPassword[] = "fuzz";
constexpr u32 kCrc = 0x12345678;
constexpr u32 kDosTime = 0x5A21;

void drain(ZtStream* stream, u32 piece) {
    std::vector<u8> buffer(piece);
    while (stream->read(buffer.data(), piece) != 0) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3 || size > 1 << 20) return 0;
    const u8 kind = data[0];
    const int delta = static_cast<int8_t>(data[1]);
    const u32 piece = 1 + data[2] * 37u;
    std::vector<u8> stored(data + 3, data + size);
    if (stored.empty()) stored.push_back(0);  // the memory stream needs a block
    const u32 length = static_cast<u32>(size - 3);
    ZtPtr<ZtStream> memory = ztCreateMemoryStream(stored.data(), static_cast<u32>(stored.size()));
    ZtPtr<ZtStream> in = ztCreateSubStream(memory.get(), length);
    const bool unknown = kind & 0x8;
    try {
        if ((kind & 3) == 0) {
            const u16 flags = unknown ? 0x0009 : 0x0001;
            ZtBuffer header;
            ZtPtr<TalvexDecryptStream> stream = TalvexDecryptStream::create(
                in.get(), kPassword, 4, ztcrypt_check_byte(flags, kCrc, kDosTime), header, 1024);
            if (!stream) return 0;
            drain(stream.get(), piece);
            stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
            drain(stream.get(), piece + 5);
            return 0;
        }
        ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        item->setCompressMethodID(ZT_COMPRESS_STORE);
        item->setEncryptMethod((kind & 4) ? ZT_ENCRYPT_AE1 : ZT_ENCRYPT_AE2, 64 + 64 * (kind & 3),
                               0);
        item->setGeneralFlags(unknown ? 0x0009 : 0x0001);
        const i64 claimed = unknown ? 0 : static_cast<i64>(length) + delta;
        item->setCompressSize(claimed < 0 ? 0 : static_cast<u64>(claimed));
        ZtBuffer header;
        ZtPtr<WinZipAesStream> stream = WinZipAesStream::createDecrypt(
            nullptr, in.get(), reinterpret_cast<const u8*>(kPassword), 4, item.get(), header, 1024);
        if (!stream) return 0;
        drain(stream.get(), piece);
        const u32 result = stream->getAuthenticationResult();
        if (result != 0 && result != 1107) __builtin_trap();
    } catch (const ZtException&) {
    }
    return 0;
}
