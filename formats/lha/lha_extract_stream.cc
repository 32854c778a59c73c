/*
 * Decodes one LHA entry in a single pass. The create call settles whether the method is known;
 * copyTo then draws packed bytes through Io::read and passes plain bytes through Io::sink, which
 * checksums and counts them on their way to the target. Stored entries and the LZH decoder share
 * these two callbacks. An exception inside a callback is kept in Io::error and rethrown by copyTo,
 * and a checksum or size mismatch ends up in result_ instead of being thrown.
 */
#include "formats/lha/lha_extract_stream.h"

#include <cstring>

#include "compression/codec/lzh_decoder.h"
#include "core/text_convert.h"
#include "core/zt_persist.h"
#include "streams/checksum_hashes.h"

namespace {

// Stored data; "-lhd-" entries (folders, links) have none.
bool isStored(const char* method) {
    return std::strcmp(method, "-lz4-") == 0 || std::strcmp(method, "-lh0-") == 0 ||
           std::strcmp(method, "-lhd-") == 0;
}

// The decoder's callbacks: the compressed bytes in, the target out, the CRC-16 of what passes.
struct Io {
    ZtStream* data;
    ZtStream* target;
    ZtPtr<Crc16Hash> crc = Crc16Hash::create(3);
    u64 packed = 0;
    u64 written = 0;
    CallbackError error;

    Io(ZtStream* d, ZtStream* t) : data(d), target(t) {}

    u16 checkSum() {
        ZtBuffer value;
        crc->getHashValue(value);
        return ztGetLE16(static_cast<const u8*>(value.getData()));
    }

    // Exceptions stop here and are recorded, so none unwinds through the decoder that calls this.
    // After an error it answers 0 bytes, which keeps the first error in place.
    static u32 read(void* buffer, u32 size, void* user) {
        auto* io = static_cast<Io*>(user);
        if (io->error) return 0;
        try {
            u32 got = io->data->read(buffer, size);
            io->packed += got;
            return got;
        } catch (...) {
            io->error.recordCurrent();
        }
        return 0;
    }
    static bool sink(const void* bytes, u32 size, void* user) {
        auto* io = static_cast<Io*>(user);
        if (io->error) return false;
        // Checksum and count come before the target test, so a run without a target still checks
        // the data.
        io->crc->calculate(bytes, size);
        io->written += size;
        if (!io->target) return true;
        try {
            if (io->target->write(bytes, size) != size) throw ZtException(ZT_E_SHORT_WRITE);
            return true;
        } catch (...) {
            io->error.recordCurrent();
        }
        return false;
    }
};

}  // namespace

ZtPtr<LhaExtractStream> LhaExtractStream::create(ZtStream* data, ZtArchiveItem* item,
                                                 const char* method) {
    if (!data || !item || !method) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtLzhParameters parameters{};
    // The length test runs first: it keeps the indexes 3 and 4 inside the text and makes the
    // 6-byte copy below exactly the text and its ending 0. For "-lh5-" the character handed on is
    // '5'.
    const bool known =
        std::strlen(method) == 5 &&
        (isStored(method) || (std::strncmp(method, "-lh", 3) == 0 && method[4] == '-' &&
                              ztLhaLzhParameters(method[3], &parameters)));
    if (!known) {
        ZtString text(method, ZT_ALL, ZT_CP_FILESYSTEM);
        throw ZtException(ZT_E_LHA_METHOD, text.c_str());
    }
    ZtPtr<LhaExtractStream> stream(ztNew<LhaExtractStream>());
    stream->item_ = item;
    std::memcpy(stream->method_, method, 6);
    stream->reset(data, 0xFFFF, 0);
    return stream;
}

u32 LhaExtractStream::read(void*, u32) { throw ZtException(ZT_E_NOT_READABLE); }

void LhaExtractStream::copyTo(ZtStream* target, u64, u64* bytesRead, u64* bytesWritten) {
    ZtStream* data = wrapped();
    if (!item_) throw ZtException(ZT_E_NO_OBJECT);
    const u64 packed = item_->getCompressSize();
    const u64 size = item_->getSize();
    Io io(data, target);
    i32 status = ZT_LZH_OK;
    if (isStored(method_)) {
        u8 buffer[16384];
        u64 left = packed;
        while (left > 0) {
            u32 n = left < sizeof(buffer) ? static_cast<u32>(left) : sizeof(buffer);
            u32 got = Io::read(buffer, n, &io);
            if (got == 0 || !Io::sink(buffer, got, &io)) break;
            left -= got;
        }
        // A recorded read or write error goes first; otherwise it would show up as truncated data.
        // With 20000 packed bytes the rounds ask for 16384 and 3616; if the data ends after 16384,
        // left stays 3616 and the status is truncated.
        io.error.throwIfSet();
        if (left > 0) status = ZT_LZH_TRUNCATED;
    } else {
        ZtLzhParameters parameters{};
        ztLhaLzhParameters(method_[3], &parameters);
        status = ztlzh_decode(Io::read, Io::sink, &io, parameters, packed, size);
        io.error.throwIfSet();
    }
    // The totals grow over repeated calls and are handed out before the status is examined, so a
    // caller sees how far a failed decode came.
    compressBytes_ += io.packed;
    normalBytes_ += io.written;
    if (bytesRead) *bytesRead = compressBytes_;
    if (bytesWritten) *bytesWritten = normalBytes_;
    if (status == ZT_LZH_TRUNCATED) throw ZtException(ZT_E_TRUNCATED);
    if (status == ZT_LZH_NO_MEMORY) throw ZtException(ZT_E_OUT_OF_MEMORY);
    if (status != ZT_LZH_OK) throw ZtException(ZT_E_BAD_DATA);
    result_ =
        (io.checkSum() != item_->getCheckSum() || io.written != size) ? u32(ZT_E_DATA_CHECK) : 0u;
}

u32 LhaExtractStream::getCompressMethodID() {
    return item_ ? static_cast<u32>(item_->getCompressMethodID()) : 255u;
}
