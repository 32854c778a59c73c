/*
 * Converts certificate ids and lightly hidden texts to and from Base64 attribute text, and decides
 * whether a certificate passes the personal filter. A text is hidden by laying its characters out
 * as bytes, XORing them with a mask that depends on position and total length, and encoding the
 * result; reading decodes and applies the same mask again. The blocks that hold clear characters
 * on either way are ZtSimpleSecureBuffer objects, not plain ones. An issuer and a serial number
 * are saved as a pair or not at all.
 */
#include "options/option_helpers.h"

#include "core/zt_exception.h"
#include "core/zt_persist.h"
#include "streams/xml_attribute_base64.h"

namespace {

// The bytes of a Base64 value into `out`; false (and `out` empty) when the text does not decode.
bool decodeBase64(ZtBuffer& out, const char* text) {
    out.release();
    if (!text || !*text) return false;
    try {
        return ztDecodeBase64(out, text, ZT_ALL) != 0;
    } catch (const ZtException& e) {
        // Running out of memory says nothing about the text, so it goes on to the caller; other
        // failures count as text that does not decode.
        if (e.code == ZT_E_OUT_OF_MEMORY) throw;
        out.release();
        return false;
    }
}

void saveBase64(ZtXMLElement* element, const char* name, const ZtBuffer& bytes) {
    ZtBuffer text;
    ztEncodeBase64(text, bytes.bytes(), bytes.getLength());
    element->addAttribute(name, reinterpret_cast<const char*>(text.bytes()), 0);
}

bool isHighSurrogate(u32 unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(u32 unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

void ztGetCertificateID(ZtCertificate* certificate, ZtBuffer& issuer, ZtBuffer& serial) {
    issuer.release();
    serial.release();
    if (!certificate) return;
    // Each piece is fetched by itself, so one buffer may be filled while the other is empty;
    // ztSaveCertificateID treats such a pair as no id.
    if (!certificate->getBlob(issuer, ZT_CERT_ISSUER)) issuer.release();
    if (!certificate->getBlob(serial, ZT_CERT_SERIAL)) serial.release();
}

namespace {

bool isLineEnd(wchar_t c) { return c == L'\r' || c == L'\n'; }

// Whether the multi-line name `subject` ("OU=value" lines) has an organisational unit equal to
// `unit`. Only "OU=" at the start of a line begins a unit: the same letters inside another
// attribute's value are no unit.
bool hasUnit(const wchar_t* subject, const wchar_t* unit) {
    static constexpr wchar_t kPrefix[] = L"OU=";
    const u32 unitLength = ZtString::length(unit);
    // For "CN=A\r\nOU=Sales" and the unit "Sales", the first line lacks the prefix, the two
    // line-end characters are skipped together, and the second line leaves a value of length 5
    // that matches. A null subject ends the loop at once.
    for (const wchar_t* line = subject; line && *line;) {
        const wchar_t* end = line;
        while (*end && !isLineEnd(*end)) ++end;
        if (ZtString::compare(line, kPrefix, 3) == 0) {
            // The three matched characters are neither line ends nor the final zero, so `value` is
            // at most `end` and the length cannot wrap.
            const wchar_t* value = line + 3;
            u32 length = static_cast<u32>(end - value);
            if (length != 0 && length == unitLength && ZtString::compare(value, unit, length) == 0)
                return true;
        }
        line = end;
        while (isLineEnd(*line)) ++line;
    }
    return false;
}

}  // namespace

bool ztMatchPersonalCertificate(ZtCertificate* certificate, const wchar_t* issuer,
                                const wchar_t* unit) {
    if (!certificate || !certificate->hasPrivateKey()) return false;
    // Null or empty filters are skipped; with both empty, having a private key is enough.
    if (issuer && *issuer) {
        ZtString name;
        if (!certificate->getText(name, ZT_CERT_ISSUER_CN)) return false;
        if (ZtString::compare(name.c_str(), issuer) != 0) return false;
    }
    if (unit && *unit) {
        ZtString subject;
        if (!certificate->getText(subject, ZT_CERT_SUBJECT)) return false;
        if (!hasUnit(subject.c_str(), unit)) return false;
    }
    return true;
}

bool ztLoadCertificateID(ZtXMLElement* element, ZtBuffer& issuer, ZtBuffer& serial) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtXMLAttribute> issuerAttribute = element->findAttribute("issuer");
    ZtPtr<ZtXMLAttribute> serialAttribute = element->findAttribute("serial");
    // The result of decoding is ignored on purpose of the answer below: an attribute that is
    // present but does not decode still counts as present, so a caller that needs bytes must look
    // at the buffer lengths.
    decodeBase64(issuer, issuerAttribute ? issuerAttribute->getValue() : nullptr);
    decodeBase64(serial, serialAttribute ? serialAttribute->getValue() : nullptr);
    return issuerAttribute && serialAttribute;
}

void ztSaveCertificateID(ZtXMLElement* element, const ZtBuffer& issuer, const ZtBuffer& serial) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Half an id is not stored, and removing both attributes also clears what an earlier save left
    // on the element.
    if (issuer.getLength() == 0 || serial.getLength() == 0) {
        element->removeAttribute("issuer");
        element->removeAttribute("serial");
        return;
    }
    saveBase64(element, "issuer", issuer);
    saveBase64(element, "serial", serial);
}

// For a block of 4 bytes the mask is 4, 3, 2, 1. Undoing it needs the same length as applying it,
// so a block must be processed whole. Working in place is possible because each output byte
// depends only on the input byte at the same index.
void xor_buff(const unsigned char* in, unsigned char* out, unsigned int length) {
    for (unsigned int i = 0; i < length; ++i)
        out[i] = static_cast<unsigned char>(in[i] ^ static_cast<unsigned char>(length - i));
}

void ztScrambleString(ZtBuffer& out, const wchar_t* text) {
    u32 count = ZtString::length(text);
    if (count == 0) {
        out.release();
        return;
    }
    // Keeps count * 4 within 32 bits: 0x3FFFFFFF gives 0xFFFFFFFC, while one character more would
    // wrap to 0.
    if (count > 0x3FFFFFFF) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 size = count * 4;
    ZtSimpleSecureBuffer scratch;
    u8* bytes = static_cast<u8*>(scratch.allocate(size, false));
    // The byte order is fixed here so that the stored text does not depend on the machine. "A"
    // becomes 41 00 00 00, and after the mask 45 03 02 01.
    for (u32 i = 0; i < count; ++i) ztPutLE32(bytes + 4 * i, static_cast<u32>(text[i]));
    xor_buff(bytes, bytes, size);
    ztEncodeBase64(out, bytes, size);
}

void ztDescrambleString(ZtString& out, const char* base64, u32 flags) {
    ZtSimpleSecureBuffer decoded;
    if (!decodeBase64(decoded, base64)) return;
    u8* bytes = decoded.bytes();
    u32 size = decoded.getLength();
    // The mask counts from the full decoded size, so it is removed before the division below drops
    // an incomplete last character; 10 bytes of the 4-byte form give 2 characters.
    xor_buff(bytes, bytes, size);

    // At most one character per 2 bytes (UTF-16) or per 4 bytes.
    u32 room = (flags & ZT_SCRAMBLE_UTF16) ? size / 2 : size / 4;
    if (room == 0) return;
    ZtSimpleSecureBuffer wide;
    auto* chars = static_cast<wchar_t*>(wide.allocate(room * sizeof(wchar_t), false));
    u32 count = 0;
    if (flags & ZT_SCRAMBLE_UTF16) {
        for (u32 i = 0; i < room; ++i) {
            u32 unit = ztGetLE16(bytes + 2 * i);
            // The test of i + 1 keeps the look at the second half inside the decoded bytes; a
            // first half in last place falls through to "?".
            if (isHighSurrogate(unit) && i + 1 < room &&
                isLowSurrogate(ztGetLE16(bytes + 2 * i + 2))) {
                u32 low = ztGetLE16(bytes + 2 * i + 2);
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, stored as a single
                // character.
                chars[count++] =
                    static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                // Steps over the second half, which would otherwise be seen again as a lone
                // surrogate.
                ++i;
            } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
                chars[count++] = L'?';
            } else {
                chars[count++] = static_cast<wchar_t>(unit);
            }
        }
    } else {
        for (u32 i = 0; i < room; ++i)
            chars[count++] = static_cast<wchar_t>(ztGetLE32(bytes + 4 * i));
    }
    out.append(chars, count);
}

bool ztGetDefaultFIPS() { return false; }

bool ztIsEnabledAV() { return false; }
