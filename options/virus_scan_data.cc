/*
 * Resets the scanner settings and copies them to and from an XML element, with the flags as an
 * attribute and the three texts as child elements.
 */
#include "options/virus_scan_data.h"

#include "api/zt_option_data.h"
#include "core/zt_exception.h"
#include "options/option_xml.h"

ZtObject* VirusScanData::getInterface(u32 id) {
    return id == ZT_CID_VIRUS_SCAN_DATA ? this : nullptr;
}

void VirusScanData::reset() {
    flags = 0;
    program = L"";
    description = L"";
    arguments = L"";
}

bool VirusScanData::loadXML(ZtXMLElement* element, u32 /*flags*/) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Needed because a child without text leaves its field alone; the previous program or
    // arguments would otherwise survive the load.
    reset();
    OptionXML::readU32(element, "flags", flags);
    OptionXML::readChildText(element, "program", program);
    OptionXML::readChildText(element, "program_args", arguments);
    OptionXML::readChildText(element, "description", description);
    return true;
}

void VirusScanData::saveXML(ZtXMLElement* element, u32 /*flags*/) {
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    // These names must stay the same as in loadXML for a saved record to load again.
    OptionXML::writeHex(element, "flags", flags);
    OptionXML::writeChildText(element, "program", program.c_str());
    OptionXML::writeChildText(element, "program_args", arguments.c_str());
    OptionXML::writeChildText(element, "description", description.c_str());
}
