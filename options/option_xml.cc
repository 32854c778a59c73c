/*
 * Carries single values between option records and XML attributes or child elements. Reads fetch
 * the text and pass it to a parser, and report by their result whether the caller's variable was
 * set; writes format the value and set the attribute, or remove it or leave it without value when
 * there is nothing to store. Child look-ups go through findChild and its exact name test. No state
 * is held, and apart from isNamed the methods expect a non-null element.
 */
#include "options/option_xml.h"

#include <cstring>

#include "core/zt_exception.h"
#include "options/option_helpers.h"

bool OptionXML::readU16(ZtXMLElement* element, const char* name, u16& value) {
    return ztReadUINT16(element->getAttributeValue(name), value);
}

bool OptionXML::readU32(ZtXMLElement* element, const char* name, u32& value) {
    return ztReadUINT32(element->getAttributeValue(name), value);
}

bool OptionXML::readU64(ZtXMLElement* element, const char* name, u64& value) {
    return ztReadUINT64(element->getAttributeValue(name), value);
}

bool OptionXML::readWord(ZtXMLElement* element, const char* name, const NAME_CODE* table,
                         u32& value) {
    const char* text = element->getAttributeValue(name);
    return text && ztFindCodeByName(table, text, &value);
}

bool OptionXML::readText(ZtXMLElement* element, const char* name, ZtString& value) {
    // Looks for the attribute object rather than its value, so that a missing attribute (false)
    // differs from one without value (true, empty text).
    ZtPtr<ZtXMLAttribute> attribute = element->findAttribute(name);
    if (!attribute) return false;
    ztDecodeUTF8(value, attribute->getValue());
    return true;
}

bool OptionXML::readChildText(ZtXMLElement* element, const char* name, ZtString& value) {
    ZtPtr<ZtXMLElement> child = findChild(element, name);
    if (!child) return false;
    const char* text = child->getText();
    // Unlike readText, an empty text counts as absent here and leaves `value` alone.
    if (!text || !*text) return false;
    ztDecodeUTF8(value, text);
    return true;
}

void OptionXML::writeHex(ZtXMLElement* element, const char* name, u32 value) {
    element->addAttributeUINT32(name, value, 16, 0);
}

void OptionXML::writeDecimal(ZtXMLElement* element, const char* name, u64 value) {
    // The largest 64-bit number has 20 decimal digits, so 24 bytes hold it with its terminating
    // zero.
    char text[24];
    ztWriteUINT64(text, value, 10);
    element->addAttribute(name, text, 0);
}

bool OptionXML::writeWord(ZtXMLElement* element, const char* name, const NAME_CODE* table,
                          u32 code) {
    const char* word = nullptr;
    // The word is looked up before the element is touched, so an unknown code leaves an existing
    // attribute in place.
    if (!ztFindNameByCode(table, code, &word)) return false;
    element->addAttribute(name, word, 0);
    return true;
}

void OptionXML::writeText(ZtXMLElement* element, const char* name, const wchar_t* text) {
    if (!text || !*text) {
        writeEmpty(element, name);
        return;
    }
    element->addAttribute(name, ZtString(text).toUtf8().c_str(), 0);
}

void OptionXML::writeEmpty(ZtXMLElement* element, const char* name) {
    element->addAttribute(name, nullptr, 0);
}

void OptionXML::readScrambled(ZtXMLElement* element, const char* name, ZtString& text, u32 flags) {
    // Must come first: ztDescrambleString appends, and leaves its target alone when the value does
    // not decode, so an old text would otherwise survive.
    text = ZtString();
    if (const char* value = element->getAttributeValue(name))
        ztDescrambleString(text, value, flags);
}

void OptionXML::writeScrambled(ZtXMLElement* element, const char* name, const wchar_t* text) {
    // A missing attribute reads back through readScrambled as the empty text, so removal loses
    // nothing.
    if (!text || !*text) {
        element->removeAttribute(name);
        return;
    }
    ZtBuffer scrambled;
    ztScrambleString(scrambled, text);
    element->addAttribute(name, reinterpret_cast<const char*>(scrambled.bytes()), 0);
}

void OptionXML::writeChildText(ZtXMLElement* element, const char* name, const wchar_t* text) {
    // An empty text still leaves the child element in the document; readChildText then reports it
    // as absent. The temporary UTF-8 string lives until setText has returned.
    findOrAddChild(element, name)
        ->setText(text && *text ? ZtString(text).toUtf8().c_str() : nullptr);
}

bool OptionXML::isNamed(ZtXMLElement* element, const char* name) {
    // A null element or one without a name matches nothing, which lets findChild pass on what
    // getElement gives without a test of its own.
    const char* own = element ? element->getName() : nullptr;
    return own && std::strcmp(own, name) == 0;
}

ZtPtr<ZtXMLElement> OptionXML::findChild(ZtXMLElement* element, const char* name) {
    u32 count = element->getElementCount();
    for (u32 i = 0; i < count; ++i) {
        ZtPtr<ZtXMLElement> child = element->getElement(i);
        if (isNamed(child.get(), name)) return child;
    }
    return nullptr;
}

ZtPtr<ZtXMLElement> OptionXML::findOrAddChild(ZtXMLElement* element, const char* name) {
    ZtPtr<ZtXMLElement> child = findChild(element, name);
    if (!child) child = element->addElement(name, false);
    // Callers may use the result unchecked, as writeChildText does.
    if (!child) throw ZtException(ZT_E_NO_OBJECT);
    return child;
}
