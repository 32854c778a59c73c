// The record-length text stream (what the ZIP reader puts in front of the target of a
// record-oriented host's text item when line ends are translated) on arbitrary bytes: written in
// pieces of every size into an inner stream that may take less than it is given, in every line-end
// form. The result must not depend on the pieces and must equal a plain reference: each record's
// bytes (a 4-byte little-endian length, then that many bytes or what is left), with the line end
// between records.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/zt_persist.h"
#include "tests/compression/test_streams.h"
#include "zip/zip_record_len_stream.h"

namespace {

std::string reference(const std::string& in, u32 lineEnd) {
    u8 end[2];
    const u32 endLength = ZipRecordLenStream::lineEndBytes(lineEnd, end);
    std::string out;
    size_t at = 0;
    while (at + 4 <= in.size()) {
        const u32 length = ztGetLE32(reinterpret_cast<const u8*>(in.data()) + at);
        at += 4;
        const size_t n = std::min<size_t>(length, in.size() - at);
        out.append(in, at, n);
        at += n;
        if (n == length && at < in.size()) out.append(reinterpret_cast<char*>(end), endLength);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2 || size > (1u << 20)) return 0;
    // The line-end forms: none, the ZT_EOL styles and the EBCDIC ones, and one beyond them.
    const u32 lineEnd = data[0] % 11;
    const u32 piece = 1 + (data[1] & 63);
    const u32 taken = 1 + ((data[1] >> 6) & 3) * 5;  // what the inner stream takes per write
    const std::string text(data + 2, data + size);

    ZtPtr<VecStream> out = VecStream::make();
    out->writeLimit = (data[0] & 0x80) ? taken : ZT_ALL;
    ZtPtr<ZipRecordLenStream> records = ZipRecordLenStream::create(out.get(), lineEnd);
    bool failed = false;
    try {
        for (size_t at = 0; at < text.size(); at += piece) {
            const u32 n = static_cast<u32>(std::min<size_t>(piece, text.size() - at));
            records->write(text.data() + at, n);
        }
        records->flush();
    } catch (const ZtException& e) {
        // Only a short write of the inner stream may stop it.
        if (e.code != ZT_E_SHORT_WRITE) __builtin_trap();
        failed = true;
    }
    const u32 form = lineEnd == ZT_EOL_LF_ALT ? u32(ZT_EOL_LF) : lineEnd;
    if (!failed && std::string(out->data.begin(), out->data.end()) != reference(text, form))
        __builtin_trap();
    return 0;
}
