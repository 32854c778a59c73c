// Conversions between values and the attribute text of the XML documents (xml_document.h): names
// of enumeration codes, unsigned numbers, UTF-8 and dates. The option and policy layer
// stores every setting through these (Base64 values through streams/xml_attribute_base64.h).
#pragma once

#include "core/zt_buffer.h"
#include "core/zt_date.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

// One row of a code table; a table ends with a row whose name is null.
struct NAME_CODE {
    const char* name;
    u32 code;
};

// The code of the first row named `name`, compared without regard to (ASCII) case. False when
// there is none; a null argument throws 104.
bool ztFindCodeByName(const NAME_CODE* table, const char* name, u32* code);
// The name of the first row with `code`. False when there is none; a null table or out pointer
// throws 104.
bool ztFindNameByCode(const NAME_CODE* table, u32 code, const char** name);

// Base 8: "0%o", base 16: "0x%x", any other base: decimal. Returns the characters written; the
// caller provides room (24 bytes hold any value).
i32 ztWriteUINT16(char* out, u16 value, i32 base);
i32 ztWriteUINT32(char* out, u32 value, i32 base);
i32 ztWriteUINT64(char* out, u64 value, i32 base);
// Reads a number after leading white space: a leading '0' selects octal, an 'x' as first or second
// character hexadecimal, otherwise decimal; the scan ends at the first character that is not a
// hexadecimal digit (arithmetic wraps). True when a digit or a prefix was read; `value` is set
// only then. The narrow forms keep the low bits.
bool ztReadUINT64(const char* text, u64& value);
bool ztReadUINT32(const char* text, u32& value);
bool ztReadUINT16(const char* text, u16& value);

// `out` becomes the text read as UTF-8 (empty for null text).
void ztDecodeUTF8(ZtString& out, const char* text);
// `out` becomes the UTF-8 form of `text`, terminated; for null or empty text the bytes `out`
// already holds are zeroed and its length kept.
void ztEncodeUTF8(ZtBuffer& out, const wchar_t* text);

// The UTC fields as "YYYY-MM-DD hh:mm:ss" (always 19 characters and a 0); returns 19. Null `out`,
// or a date outside the years 0 to 9999, throws 104.
i32 ztWriteDate(char* out, const ZtDate& date);
// Reads "%d-%d-%d %d:%d:%d" as UTC fields. False (and `date` unchanged) when six numbers are not
// there or they do not make a date. Null text throws 104.
bool ztReadDate(const char* text, ZtDate& date);
