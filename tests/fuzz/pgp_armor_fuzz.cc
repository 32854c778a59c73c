// libFuzzer target: OpenPGP armour. The input is read as armoured text (header lines, comments,
// Base64 and the CRC-24 line) to its end and closed, and broken into comment lines as the writer
// breaks a comment. Checks: nothing crashes or reads outside the input; failures are exceptions;
// every comment line holds at most 65 octets, and for well-formed UTF-8 starts no character in
// its middle.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/stream_factories.h"
#include "core/text_convert.h"
#include "core/zt_exception.h"
#include "openpgp/pgp_armor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x40000) return 0;
    std::string text(reinterpret_cast<const char*>(data), size);
    if (size > 0) {
        try {
            ZtPtr<ZtStream> in =
                ztCreateMemoryStream(reinterpret_cast<u8*>(text.data()), static_cast<u32>(size));
            std::wstring comment;
            ZtPtr<ZtStream> decoded = ztDecodePGPArmor(in.get(), (data[0] & 1) != 0, &comment);
            char block[4096];
            while (decoded->read(block, sizeof block) > 0) {
            }
            decoded->close();
        } catch (const ZtException&) {
        }
    }
    std::string copy = text;
    const bool wellFormed =
        ztValidateUTF8(reinterpret_cast<unsigned char*>(copy.data()), copy.size()) == 0;
    for (const std::string& line : ztPGPArmorCommentLines(text)) {
        if (line.empty() || line.size() > PGP_ARMOR_COMMENT_OCTETS) std::abort();
        if (wellFormed && (static_cast<u8>(line[0]) & 0xC0) == 0x80) std::abort();
    }
    return 0;
}
