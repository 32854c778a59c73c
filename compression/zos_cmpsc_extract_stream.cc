/*
 * Expands CMPSC symbols into the item's bytes as a pull stream: read asks the decoder for output,
 * and the decoder fetches its input from the wrapped stream through readCallback. The first read
 * runs start, which parses the header, loads the dictionary and sets up the decoder's work area.
 * The two buffers double as state: an empty one means its step is still to be done, and
 * algorithmStart empties both. normalBytes_ counts what has been delivered, which read sets
 * against the item's size.
 */
#include "compression/zos_cmpsc_extract_stream.h"

#include <cstring>

#include "api/stream_factories.h"
#include "compression/codec/zos_cmpsc_decoder.h"
#include "compression/deflate_extract_stream.h"
#include "core/zt_ids.h"
#include "core/zt_persist.h"

namespace {

// No symbol or predecessor index reaches past 8192 entries of 8 bytes.
constexpr u32 kMaxPlainDictionary = 8u << 13;
// Bounds the allocation for a compressed dictionary, which inflates to at most 64 KiB.
constexpr u32 kMaxCompressedDictionary = 1u << 20;

}  // namespace

ZtPtr<ZOS_CMPSCExtractStream> ZOS_CMPSCExtractStream::create(ZtStream* stream,
                                                             u64 uncompressedSize) {
    if (!stream) return nullptr;
    ZtPtr<ZOS_CMPSCExtractStream> result(ztNew<ZOS_CMPSCExtractStream>(uncompressedSize));
    result->reset(stream, 0xFFFF, 0);
    return result;
}

ZtObject* ZOS_CMPSCExtractStream::getInterface(u32 id) {
    if (id == ZT_CID_ZOS_CMPSC_EXTRACT_STREAM) return this;
    return CompressStream::getInterface(id);
}

// Static because the decoder takes a plain function and hands back the `this` that start gave to
// ztzoscmpsc_init. A null user yields 0 bytes.
u32 ZOS_CMPSCExtractStream::readCallback(void* buffer, u32 size, void* user) {
    auto* self = static_cast<ZOS_CMPSCExtractStream*>(user);
    return self ? self->codecRead(self->stream_.get(), buffer, size, self->compressBytes_) : 0;
}

void ZOS_CMPSCExtractStream::start() {
    ZtStream* in = wrapped();
    if (dictionary_.isEmpty()) {
        u8 header[6];
        u32 got = ztStreamReadFully(in, header, 6);
        compressBytes_ += got;
        if (got < 6) throw ZtException(ZT_E_CODEC_START);
        version_ = header[0];
        flags_h_ = header[1] & 0xF0;
        symbolSize_ = header[1] & 0x0F;
        dictionaryLength_ = ztGetLE32(header + 2);
        // The low nibble is the symbol width in bits, 9 to 13. In the high one 0x80 must be set,
        // 0x20 and 0x10 clear, and 0x40 tells whether the dictionary is packed: a second byte of
        // 0xCC means 12-bit symbols and a Deflate-compressed dictionary.
        if (version_ != 1 || symbolSize_ < 9 || symbolSize_ > 13 || (flags_h_ & 0xB0) != 0x80 ||
            dictionaryLength_ == 0)
            throw ZtException(ZT_E_CODEC_START);
        if (flags_h_ & 0x40) {
            if (dictionaryLength_ > kMaxCompressedDictionary) throw ZtException(ZT_E_CODEC_START);
            ZtBuffer packed;
            packed.allocate(dictionaryLength_, false);
            got = ztStreamReadFully(in, packed.bytes(), dictionaryLength_);
            compressBytes_ += got;
            if (got < dictionaryLength_) throw ZtException(ZT_E_CODEC_START);
            // One 8-byte entry for each possible symbol: 9 bits need 8 << 9 = 4096 bytes, 13 bits
            // 65536.
            u32 expected = 8u << symbolSize_;
            dictionary_.allocate(expected, true);
            ZtPtr<ZtStream> source = ztCreateMemoryStream(packed.bytes(), dictionaryLength_);
            if (!source) throw ZtException(ZT_E_OUT_OF_MEMORY);
            ZtPtr<DeflateExtractStream> inflater =
                DeflateExtractStream::create(source.get(), ZT_COMPRESS_DEFLATE, true);
            if (!inflater) throw ZtException(ZT_E_OUT_OF_MEMORY);
            u32 total = 0;
            try {
                for (;;) {
                    u8 probe;
                    // Once the dictionary is full, one more byte is asked for, into probe. Either
                    // the inflater reports its end, or the extra byte takes total past expected
                    // and the dictionary is refused below, without a write past the buffer.
                    u8* at = total < expected ? dictionary_.bytes() + total : &probe;
                    u32 n = inflater->read(at, total < expected ? expected - total : 1);
                    if (n == 0) break;
                    total += n;
                    if (total > expected) break;
                }
            } catch (const ZtException&) {
                throw ZtException(ZT_E_CODEC_START);
            }
            // Exactly the stored bytes must inflate to exactly the dictionary's size.
            if (total != expected || source->tell() != static_cast<i64>(dictionaryLength_))
                throw ZtException(ZT_E_CODEC_START);
        } else {
            if (dictionaryLength_ > kMaxPlainDictionary) throw ZtException(ZT_E_CODEC_START);
            dictionary_.allocate(dictionaryLength_, false);
            got = ztStreamReadFully(in, dictionary_.bytes(), dictionaryLength_);
            compressBytes_ += got;
            if (got < dictionaryLength_) throw ZtException(ZT_E_CODEC_START);
        }
    }
    if (work_.isEmpty()) {
        u32 size = ztGetBufferSize(0x8010) + 32768;
        work_.allocate(size, false);
        callbackError_.clear();
        if (!ztzoscmpsc_init(readCallback, size, work_.getData(), symbolSize_, dictionary_.bytes(),
                             dictionary_.getLength(), this)) {
            // Emptied again so that a later read does not take a failed decoder for a ready one.
            work_.release();
            throw ZtException(ZT_E_CODEC_START);
        }
        callbackError_.throwIfSet();
    }
}

void ZOS_CMPSCExtractStream::algorithmStart() {
    // A reset starts over at the header, so a rewound stream decodes from the beginning again.
    work_.release();
    // Both buffers must go: with the dictionary kept, start would skip the header and feed its
    // bytes to the decoder as symbols.
    dictionary_.release();
    CompressStream::algorithmStart();
}

u32 ZOS_CMPSCExtractStream::read(void* buffer, u32 length) {
    wrapped();
    if (!buffer) throw ZtException(ZT_E_NO_OBJECT);
    if (work_.isEmpty()) start();
    // All ones means the size is unknown, and the decoder alone decides where output ends.
    // Otherwise the request is cut to what the item still lacks: with size_ 100 and 96 bytes
    // delivered, a request for 10 becomes 4, and the next returns 0 without calling the decoder.
    if (size_ != ~u64(0)) {
        u64 left = size_ - normalBytes_;
        if (left < length) length = static_cast<u32>(left);
    }
    if (length == 0) return 0;
    callbackError_.clear();
    u32 produced = 0;
    i32 status = ztzoscmpsc_read(work_.getData(), buffer, length, &produced);
    // A failing wrapped stream is reported with its own code, not as the bad data it caused.
    callbackError_.throwIfSet();
    if (status != 0) throw ZtException(ZT_E_BAD_DATA);
    normalBytes_ += produced;
    // The symbols ended before the item's size was reached.
    if (produced == 0 && size_ != ~u64(0) && normalBytes_ < size_)
        throw ZtException(ZT_E_TRUNCATED);
    return produced;
}
