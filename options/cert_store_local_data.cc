/*
 * Moves the local-store entry between memory and its XML element. Loading goes through clear, so
 * what the element leaves out keeps its default; saving works through the entry interface alone,
 * so it needs no object of this class.
 */
#include "options/cert_store_local_data.h"

#include "core/zt_exception.h"
#include "options/option_xml.h"

ZtPtr<CertStoreLocalData> CertStoreLocalData::create() {
    return ZtPtr<CertStoreLocalData>(ztNew<CertStoreLocalData>());
}

ZtObject* CertStoreLocalData::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_CERT_STORE_DATA:
        case ZT_IID_CERT_STORE_LOCAL_DATA:
        case ZT_CID_CERT_STORE_LOCAL_DATA: return this;
        default: return nullptr;
    }
}

void CertStoreLocalData::clear() {
    name_.truncate(0);
    description_.truncate(0);
    // The searched bit is set here because loadXML starts from these values: an element without
    // `flags` still gives an entry that is searched.
    flags_ = ZT_CERT_STORE_ENTRY_SEARCHED;
    openFlags_ = 0;
    location_.truncate(0);
}

void CertStoreLocalData::loadXML(ZtXMLElement* element, u32 /*form*/) {
    // Tested before clear, so a null element leaves the entry as it was.
    if (!element) throw ZtException(ZT_E_BAD_ARGUMENT);
    clear();
    OptionXML::readText(element, "name", name_);
    OptionXML::readText(element, "description", description_);
    OptionXML::readU32(element, "flags", flags_);
    OptionXML::readU32(element, "open_flags", openFlags_);
    OptionXML::readText(element, "location", location_);
}

void CertStoreLocalData::saveXML(ZtXMLElement* element, ZtCertStoreLocalData* entry) {
    if (!element || !entry) throw ZtException(ZT_E_BAD_ARGUMENT);
    OptionXML::writeText(element, "name", entry->getName());
    OptionXML::writeText(element, "description", entry->getDescription());
    OptionXML::writeHex(element, "flags", entry->getFlags());
    OptionXML::writeHex(element, "open_flags", entry->getOpenFlags());
    OptionXML::writeText(element, "location", entry->getLocation());
}
