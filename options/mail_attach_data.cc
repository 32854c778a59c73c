/*
 * Holds the mail-attachment settings, maps them to XML attributes and tracks changes with one
 * dirty flag. Lists set by callers pass through normalizeList(), while loading fills the fields
 * directly. An accepted change raises the flag; a finished load or save lowers it. The default
 * flags depend on the product flags given at construction.
 */
#include "options/mail_attach_data.h"

#include "api/zt_option_data.h"
#include "core/zt_exception.h"
#include "options/option_xml.h"

ZtPtr<MailAttachData> MailAttachData::create(u32 productId, u64 productFlags) {
    return ZtPtr<MailAttachData>(ztNew<MailAttachData>(productId, productFlags));
}

MailAttachData::MailAttachData(u32 productId, u64 productFlags)
    : productId_(productId), productFlags_(productFlags) {
    // The product flags must be in place before this call, since reset() picks the default flags
    // by them.
    reset();
    dirty_ = false;
}

ZtObject* MailAttachData::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_MAIL_ATTACH_DATA:
        case ZT_IID_MAIL_ATTACH_DATA2:
        case ZT_CID_MAIL_ATTACH_DATA: return this;
        default: return nullptr;
    }
}

// A separator is held back until another character follows, so leading, repeated and trailing ones
// vanish: ";;a;;b;" becomes "a;b". Blanks count as ordinary characters, and a doubled ';' is no
// escape here.
ZtString MailAttachData::normalizeList(const wchar_t* text) {
    ZtString out;
    if (!text) return out;
    bool separatorDue = false;
    bool copied = false;  // a character was copied since the last separator
    for (const wchar_t* p = text; *p; ++p) {
        if (*p == L';') {
            if (copied) separatorDue = true;
            copied = false;
            continue;
        }
        if (separatorDue && out.getLength() > 0) out.append(L';');
        separatorDue = false;
        out.append(*p);
        copied = true;
    }
    return out;
}

void MailAttachData::setFlags(u32 set, u32 clear) {
    // Clearing comes first, so a bit named in both arguments ends up set. With flags 0xE084F, set
    // 0x10 and clear 0x0F, the mask leaves 0xE0840 and the result is 0xE0850.
    flags_ = (flags_ & ~clear) | set;
    dirty_ = true;
}

void MailAttachData::setFlags(u32 value) {
    flags_ = value;
    dirty_ = true;
}

void MailAttachData::setMinSize(u64 size) {
    minSize_ = size;
    dirty_ = true;
}

void MailAttachData::setSkipPattern(const wchar_t* pattern) {
    skipPattern_ = normalizeList(pattern);
    dirty_ = true;
}

void MailAttachData::setCompressPattern(const wchar_t* pattern) {
    compressPattern_ = normalizeList(pattern);
    dirty_ = true;
}

void MailAttachData::setName(const wchar_t* name) {
    name_ = name ? name : L"";
    dirty_ = true;
}

void MailAttachData::setExtension(const wchar_t* extension) {
    extension_ = extension ? extension : L"";
    dirty_ = true;
}

// Null stands for an empty list as well as for an unknown kind.
const wchar_t* MailAttachData::getFilter(ZT_MAIL_FILTER kind) {
    switch (kind) {
        case ZT_MAIL_FILTER_SKIP_PATTERN: return getSkipPattern();
        case ZT_MAIL_FILTER_COMPRESS_PATTERN: return getCompressPattern();
        case ZT_MAIL_FILTER_SKIP_DOMAINS: return orNull(skipDomains_);
        case ZT_MAIL_FILTER_COMPRESS_DOMAINS: return orNull(compressDomains_);
        default: return nullptr;
    }
}

void MailAttachData::setFilter(ZT_MAIL_FILTER kind, const wchar_t* list) {
    switch (kind) {
        case ZT_MAIL_FILTER_SKIP_PATTERN: skipPattern_ = normalizeList(list); break;
        case ZT_MAIL_FILTER_COMPRESS_PATTERN: compressPattern_ = normalizeList(list); break;
        case ZT_MAIL_FILTER_SKIP_DOMAINS: skipDomains_ = normalizeList(list); break;
        case ZT_MAIL_FILTER_COMPRESS_DOMAINS: compressDomains_ = normalizeList(list); break;
        // An unknown kind changes nothing, so the dirty flag stays as it was.
        default: return;
    }
    dirty_ = true;
}

void MailAttachData::reset() {
    // Product flags 0x05 contain bit 0x04 and give 0xE08DF; 0x03 gives 0xE084F. The strong set
    // adds bits 0x10 and 0x80.
    flags_ = (productFlags_ & kProductStrongEncryption) ? kStrongFlags : kDefaultFlags;
    minSize_ = 0;
    skipPattern_ = kDefaultSkipPattern;
    compressPattern_ = L"";
    name_ = kDefaultName;
    extension_ = kDefaultExtension;
}

bool MailAttachData::loadXML(ZtXMLElement* element, u32 /*flags*/) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    reset();
    OptionXML::readU32(element, "flags", flags_);
    OptionXML::readU64(element, "min_size", minSize_);
    OptionXML::readText(element, "skip", skipPattern_);
    OptionXML::readText(element, "compress", compressPattern_);
    OptionXML::readText(element, "skip_domain", skipDomains_);
    OptionXML::readText(element, "compress_domain", compressDomains_);
    OptionXML::readText(element, "name", name_);
    OptionXML::readText(element, "extension", extension_);
    dirty_ = false;
    return true;
}

void MailAttachData::saveXML(ZtXMLElement* element, u32 /*flags*/) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    OptionXML::writeHex(element, "flags", flags_);
    OptionXML::writeDecimal(element, "min_size", minSize_);
    // Taken from the string itself, because getSkipPattern() gives null for an empty list. The
    // attribute is written even then, so a skip list the user emptied loads as empty and does not
    // fall back to the default patterns.
    OptionXML::writeText(element, "skip", skipPattern_.c_str());
    OptionXML::writeText(element, "compress", compressPattern_.c_str());
    OptionXML::writeText(element, "skip_domain", skipDomains_.c_str());
    OptionXML::writeText(element, "compress_domain", compressDomains_.c_str());
    OptionXML::writeText(element, "name", name_.c_str());
    OptionXML::writeText(element, "extension", extension_.c_str());
    // Lowered last, so a write that throws leaves the flag as it was.
    dirty_ = false;
}
