/*
 * Holds one certificate beside the issuer and serial that identify it, and derives either from the
 * other. An id read by loadID is resolved through a search on a later get, while set takes a
 * certificate and reads the id from it. Both routes end in keep, which fills the store and the
 * certificate together. Loading and setting start from clear, so an old certificate never stays
 * beside a new id.
 */
#include "options/profile_certificate.h"

#include "api/zt_certificate_factories.h"
#include "core/zt_exception.h"
#include "options/option_helpers.h"
#include "options/option_xml.h"

namespace {

// The kind of ztCreateCertificateStore that makes a new memory store.
constexpr u32 kMemoryStore = ZT_CERT_STORE_COLLECTION;
// The add mode that keeps the newer of two equal certificates.
constexpr u32 kAddKeepNewer = 6;

}  // namespace

bool ztIsAnyCertificate(ZtCertificate* certificate) { return certificate != nullptr; }

bool ztIsOpenPGPKey(ZtCertificate* certificate) {
    return certificate && certificate->getType() == ZT_CERT_OPENPGP;
}

bool ztIsNotOpenPGPKey(ZtCertificate* certificate) {
    return certificate && certificate->getType() != ZT_CERT_OPENPGP;
}

void ProfileCertificate::clear() {
    issuer_.release();
    serial_.release();
    certificate_.reset();
    store_.reset();
}

void ProfileCertificate::loadID(ZtXMLElement* element, bool firstOnly) {
    clear();
    const u32 count = element->getElementCount();
    for (u32 i = 0; i < count; ++i) {
        ZtPtr<ZtXMLElement> child = element->getElement(i);
        if (!OptionXML::isNamed(child.get(), "cert_id")) continue;
        ztLoadCertificateID(child.get(), issuer_, serial_);
        if (firstOnly) break;
    }
}

void ProfileCertificate::saveID(ZtXMLElement* element, bool withID) const {
    element->removeElement("cert_id");
    // The old child is already removed here, so saving without a complete id also erases the id
    // the element had before.
    if (!withID || !hasID()) return;
    ZtPtr<ZtXMLElement> child = element->addElement("cert_id", false);
    if (!child) throw ZtException(ZT_E_NO_OBJECT);
    ztSaveCertificateID(child.get(), issuer_, serial_);
}

ZtCertificate* ProfileCertificate::get(ZtSession* session, ZtCertificateSearch* search,
                                       u32 searchFlags, Accept accept) {
    // A kept certificate is returned without asking accept again, so a different rule in a later
    // call has no effect on it.
    if (certificate_) return certificate_.get();
    if (!hasID() || !search) return nullptr;
    ZtPtr<ZtCertificate> found = search->findByID(
        issuer_.bytes(), issuer_.getLength(), serial_.bytes(), serial_.getLength(), searchFlags);
    // The id survives a miss or a refusal, so the next call searches again.
    if (!found || !accept(found.get())) return nullptr;
    keep(session, found.get());
    return certificate_.get();
}

void ProfileCertificate::set(ZtSession* session, ZtCertificate* certificate, Accept accept) {
    if (!certificate || !accept(certificate)) {
        clear();
        return;
    }
    // The new certificate may be the one held: keep a reference across the clear.
    ZtPtr<ZtCertificate> incoming(certificate);
    clear();
    keep(session, incoming.get());
    // Reads the id from the kept copy, so keep has to come first; if keep throws, the object stays
    // empty after the clear above.
    ztGetCertificateID(certificate_.get(), issuer_, serial_);
}

void ProfileCertificate::keep(ZtSession* session, ZtCertificate* certificate) {
    ZtPtr<ZtCertificateStore> store = ztCreateCertificateStore(session, kMemoryStore, nullptr);
    if (!store) throw ZtException(ZT_E_NO_OBJECT);
    store->add(certificate, kAddKeepNewer, nullptr);
    ZtPtr<ZtCertificateIterator> iterator = store->getIterator(0);
    if (!iterator) throw ZtException(ZT_E_NO_OBJECT);
    iterator->reset();
    ZtPtr<ZtCertificate> first = iterator->next();
    if (!first) throw ZtException(ZT_E_NO_OBJECT);
    // Both fields are assigned only after the checks above, so a throw during get leaves the id
    // without a certificate.
    store_ = store;
    certificate_ = first;
}
