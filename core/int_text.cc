/*
 * Converts integers to text for both character types through shared templates. The signed entry
 * points pass the value twice, sign-extended and as the unsigned pattern of its own width;
 * writeSigned picks one of them and writeDigits does the output. The unsigned ones call
 * writeDigits directly.
 */
#include "core/int_text.h"

#include <algorithm>

namespace {

// Writes the digits of `magnitude` after an optional minus sign; digits are produced least
// significant first and then reversed in place.
template <typename Char>
Char* writeDigits(u64 magnitude, bool negative, Char* out, int base) {
    if (!out) return nullptr;
    if (base < 2 || base > 36) {
        out[0] = 0;
        return out;
    }
    Char* p = out;
    if (negative) *p++ = Char('-');
    Char* first = p;
    // The body runs once even for zero, which gives "0". For 26 in base 16 it writes a, then 1,
    // and the reversal makes it 1a.
    do {
        u32 digit = static_cast<u32>(magnitude % static_cast<u64>(base));
        magnitude /= static_cast<u64>(base);
        *p++ = static_cast<Char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
    } while (magnitude != 0);
    *p = 0;
    // Starts after the minus sign, which must stay in front.
    std::reverse(first, p);
    return out;
}

template <typename Char>
Char* writeSigned(i64 value, u64 bitPattern, Char* out, int base) {
    if (value < 0 && base == 10) {
        // The magnitude as an unsigned value, so that the most negative value converts too.
        return writeDigits(u64(0) - static_cast<u64>(value), true, out, base);
    }
    // The pattern is a separate parameter because value is already widened to 64 bits: an i32 of
    // -1 in base 16 has to give eight f digits, not sixteen.
    return writeDigits(bitPattern, false, out, base);
}

}  // namespace

char* zt_i32toa(i32 value, char* out, int base) {
    return writeSigned(value, static_cast<u32>(value), out, base);
}
char* zt_i64toa(i64 value, char* out, int base) {
    return writeSigned(value, static_cast<u64>(value), out, base);
}
char* zt_ui32toa(u32 value, char* out, int base) { return writeDigits(value, false, out, base); }
char* zt_ui64toa(u64 value, char* out, int base) { return writeDigits(value, false, out, base); }
wchar_t* zt_i32tow(i32 value, wchar_t* out, int base) {
    return writeSigned(value, static_cast<u32>(value), out, base);
}
wchar_t* zt_i64tow(i64 value, wchar_t* out, int base) {
    return writeSigned(value, static_cast<u64>(value), out, base);
}
wchar_t* zt_ui32tow(u32 value, wchar_t* out, int base) {
    return writeDigits(value, false, out, base);
}
wchar_t* zt_ui64tow(u64 value, wchar_t* out, int base) {
    return writeDigits(value, false, out, base);
}
