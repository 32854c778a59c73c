// The text codings shared by EncodeStream and DecodeStream: the coding numbers and their six-bit
// alphabets. UU, XX and BinHex readers and writers, the OpenPGP armour and the Base64 helpers pick
// a coding by number; the alphabets are the character at index v for the six-bit value v.
#pragma once

#include "core/zt_types.h"

enum ZT_ENCODE_TYPE : u32 {
    ZT_ENCODE_UU_BLANK = 0,   // UU with a blank for zero
    ZT_ENCODE_UU = 1,         // UU with a backquote for zero
    ZT_ENCODE_UU_BASE64 = 2,  // the body of "begin-base64" sections: Base64 lines, "====" ends
    ZT_ENCODE_XX = 3,         // XX
    ZT_ENCODE_BASE64 = 4,     // continuous Base64
    ZT_ENCODE_BINHEX = 5,     // the six-bit layer of BinHex 4.0 (decoding only)
    ZT_ENCODE_QP = 6,         // quoted-printable
    ZT_ENCODE_QP_HEADER = 7,  // quoted-printable, header-word variant
    ZT_ENCODE_TEXT = 8,       // plain text wrapped at 76
    ZT_ENCODE_ARMOR = 9,      // Base64 with the CRC-24 checksum line of OpenPGP armour
};

inline constexpr u32 ZT_ENCODE_TYPE_LAST = ZT_ENCODE_ARMOR;

// Value v is the character 0x20 + v.
inline constexpr char ENCODE_UU_TABLE_ORGINAL[65] =
    " !\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
// As above with the backquote for 0, so that no line carries significant trailing blanks.
inline constexpr char ENCODE_UU_TABLE_STD[65] =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
inline constexpr char ENCODE_XX_TABLE[65] =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr char ENCODE_BASE64_TABLE[65] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr char ENCODE_BIN_HEX_TABLE[65] =
    "!\"#$%&'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr";
inline constexpr char ENCODE_HEX_DIGITS[17] = "0123456789ABCDEF";

// The alphabet of a six-bit coding (types 0 to 5 and 9), or null.
inline const char* ztEncodeAlphabet(u32 type) noexcept {
    switch (type) {
        case ZT_ENCODE_UU_BLANK: return ENCODE_UU_TABLE_ORGINAL;
        case ZT_ENCODE_UU: return ENCODE_UU_TABLE_STD;
        case ZT_ENCODE_XX: return ENCODE_XX_TABLE;
        case ZT_ENCODE_UU_BASE64:
        case ZT_ENCODE_BASE64:
        case ZT_ENCODE_ARMOR: return ENCODE_BASE64_TABLE;
        case ZT_ENCODE_BINHEX: return ENCODE_BIN_HEX_TABLE;
        default: return nullptr;
    }
}
