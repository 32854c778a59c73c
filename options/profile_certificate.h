// ProfileCertificate: the certificate an encrypt or sign profile names (its recipient or signer).
// The option file keeps only the certificate's id (issuer and serial, child element `cert_id`);
// the first look-up with a search finds the certificate and keeps it, in a memory store of its
// own, until the id changes. Encrypt and sign profiles (encrypt_profile_data.h,
// sign_profile_data.h) hold one each.
//
// Not thread-safe: the look-up fills the cache and the search it uses opens stores on demand. The
// common option set makes every look-up under its own lock.
#pragma once

#include "api/zt_certificate.h"
#include "api/zt_certificate_search.h"
#include "api/zt_certificate_store.h"
#include "api/zt_session.h"
#include "core/xml_document.h"
#include "core/zt_buffer.h"

class ProfileCertificate {
public:
    // Which certificates a profile takes (by type: X.509 or OpenPGP key).
    using Accept = bool (*)(ZtCertificate*);

    // Drops the id and the certificate.
    void clear();
    // Reads every `cert_id` child of `element` in turn (the last one wins) and drops the
    // certificate. With `firstOnly`, only the first `cert_id` child is read.
    void loadID(ZtXMLElement* element, bool firstOnly);
    // Removes every `cert_id` child of `element` and, when the id is complete and `withID`, writes
    // one.
    void saveID(ZtXMLElement* element, bool withID) const;

    // The kept certificate; otherwise, with a complete id, the search's findByID under
    // `searchFlags`. A certificate that `accept` refuses, or none, gives null and nothing is
    // kept. Keeping needs a memory store of the session (102 when none can be made).
    ZtCertificate* get(ZtSession* session, ZtCertificateSearch* search, u32 searchFlags,
                       Accept accept);
    // Keeps `certificate` (a copy in a new memory store) and its id; null, or one that `accept`
    // refuses, clears everything.
    void set(ZtSession* session, ZtCertificate* certificate, Accept accept);

    // The certificate kept now, without a look-up.
    ZtCertificate* held() const noexcept { return certificate_.get(); }
    // The memory store holding the kept certificate, or null.
    ZtCertificateStore* store() const noexcept { return store_.get(); }
    const ZtBuffer& issuer() const noexcept { return issuer_; }
    const ZtBuffer& serial() const noexcept { return serial_; }
    bool hasID() const noexcept { return issuer_.getLength() != 0 && serial_.getLength() != 0; }

private:
    // `certificate` copied into a new memory store; the store's copy is kept.
    void keep(ZtSession* session, ZtCertificate* certificate);

    ZtBuffer issuer_;
    ZtBuffer serial_;
    ZtPtr<ZtCertificateStore> store_;
    ZtPtr<ZtCertificate> certificate_;
};

// The acceptance rules of the profiles.
bool ztIsAnyCertificate(ZtCertificate* certificate);
bool ztIsOpenPGPKey(ZtCertificate* certificate);
bool ztIsNotOpenPGPKey(ZtCertificate* certificate);
