// The attribute and child-element conventions shared by every record of the option layer: numbers
// read as decimal, octal after a leading 0 or hexadecimal after 0x and written as "0x%x" or "%u",
// enumerations as words of a NAME_CODE table, texts as UTF-8, and values "without value" (an
// attribute whose text is empty). Reads report whether the attribute held a usable value, so that
// a record keeps its reset value for anything absent, unknown or malformed.
#pragma once

#include "core/xml_attribute_text.h"
#include "core/xml_document.h"
#include "core/zt_string.h"
#include "core/zt_types.h"

class OptionXML {
public:
    // Each read changes `value` only when the attribute is present and its text reads as the
    // kind asked for; the result says whether it did.
    static bool readU16(ZtXMLElement* element, const char* name, u16& value);
    static bool readU32(ZtXMLElement* element, const char* name, u32& value);
    static bool readU64(ZtXMLElement* element, const char* name, u64& value);
    // The code of the word (compared without regard to case) in `table`.
    static bool readWord(ZtXMLElement* element, const char* name, const NAME_CODE* table,
                         u32& value);
    // The attribute's text as UTF-8; an attribute without value reads as the empty text.
    static bool readText(ZtXMLElement* element, const char* name, ZtString& value);
    // The text of the child element `name`; false when the child is missing or has no text.
    static bool readChildText(ZtXMLElement* element, const char* name, ZtString& value);

    static void writeHex(ZtXMLElement* element, const char* name, u32 value);  // "0x%x"
    static void writeDecimal(ZtXMLElement* element, const char* name, u64 value);
    // The first word of `code` in `table`; false (and nothing written) when the code has none.
    static bool writeWord(ZtXMLElement* element, const char* name, const NAME_CODE* table,
                          u32 code);
    // UTF-8 of `text`; an empty or null text gives an attribute without value.
    static void writeText(ZtXMLElement* element, const char* name, const wchar_t* text);
    static void writeEmpty(ZtXMLElement* element, const char* name);
    // A text stored scrambled (option_helpers.h): emptied, then read from the attribute when it is
    // there (`flags` as for ztDescrambleString).
    static void readScrambled(ZtXMLElement* element, const char* name, ZtString& text, u32 flags);
    // The scrambled text; the attribute is removed when the text is empty.
    static void writeScrambled(ZtXMLElement* element, const char* name, const wchar_t* text);
    // Finds or adds the child `name` and gives it the UTF-8 of `text` (no text when empty).
    static void writeChildText(ZtXMLElement* element, const char* name, const wchar_t* text);

    // The first child element named exactly `name` (the document's own look-up also takes a child
    // whose name only begins so), or null.
    static ZtPtr<ZtXMLElement> findChild(ZtXMLElement* element, const char* name);
    // That child, or a new one appended. 102 when none can be had.
    static ZtPtr<ZtXMLElement> findOrAddChild(ZtXMLElement* element, const char* name);
    static bool isNamed(ZtXMLElement* element, const char* name);
};
