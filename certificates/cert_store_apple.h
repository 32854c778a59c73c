// CertStoreApple (class id 223): the user's key store (platform/key_store.h) as a certificate
// store. The "MY" form holds the user's identities (certificates with private keys, to sign and to
// decrypt), the "ADDRESSBOOK" form every certificate of the key store (to find recipients and
// signers). At creation the store reads the key store once into a memory store that answers every
// look-up, iteration and save; the session makes these stores for the store kinds 1 to 5 and
// caches them.
//
// Changes made through the store go to both the snapshot and the key store, in an order that
// loses nothing: a replacing add writes the new certificate first, then removes the old one, and a
// failure of either step puts the key store back and leaves the snapshot as it was (the failure is
// reported). Mode 6 replaces a held certificate with the same issuer and serial only with a
// trusted certificate (checkEx 0) that differs from it and starts its validity later.
#pragma once

#include <mutex>

#include "certificates/base_cert_store.h"
#include "certificates/cert_store_collection.h"

class X509CertApple;

class CertStoreApple : public BaseCertStore, public ZtCertificateStoreUpdate {
public:
    // Kind 1 the "MY" form, kinds 2 to 5 the "ADDRESSBOOK" form; kind 0 takes the form from the
    // name ("MY" or "ADDRESSBOOK", letter case ignored). Kind above 5, or 0 with another or no
    // name: 104.
    static ZtPtr<CertStoreApple> create(ZtSession* session, u32 kind, const wchar_t* name);

    CertStoreApple(ZtSession* session, bool myForm);
    ~CertStoreApple() override;

    // 8, 220, 223 and 231 the store; nothing else.
    ZtObject* getInterface(u32 id) override;

    // Modes: 1 add only a new certificate, 2 answer the held one, 3 replace it, 4 always add,
    // 6 keep the held one unless the new one is trusted, differs and starts later; others add
    // beside it. The "MY" form takes only key-store certificates with a private key, the
    // "ADDRESSBOOK" form only certificates without one (others: null); a certificate of another
    // class is converted from its DER encoding ("MY" form: 104).
    ZtPtr<ZtCertificate> add(ZtCertificate* cert, u32 mode, u32* added) override;
    // Adds every certificate of `from` with mode 6. A null store: 104; no iterator: 102.
    void append(ZtCertificateStore* from) override;
    ZtPtr<ZtCertificateIterator> getIterator(u32 filter) override;
    ZtPtr<ZtCertificate> findByID(const u8* issuer, u32 issuerLen, const u8* serial,
                                  u32 serialLen) override;
    ZtPtr<ZtCertificate> findBySubject(const wchar_t* name, u32 flags) override;
    ZtPtr<ZtCertificate> findByPublicKeyHash(const u8* hash, u32 len, ZT_HASH_ALG alg) override;
    // 1 the "MY" form, 2 the "ADDRESSBOOK" form.
    u32 getType() override { return my_ ? 1 : 2; }

    // The snapshot's store file.
    u32 sizeMax(u32 form) const override;
    u32 save(void* out, u32 size, u32 form) const override;
    // Adds the certificates of `data` (read as by ztCreateCertificate) with mode 6; returns size.
    u32 load(const void* data, u32 size, u32 form) override;

    bool setFriendlyName(ZtCertificate*, const wchar_t*) override { return false; }
    // Removes a key-store certificate from the key store, then from the snapshot (true); any other
    // certificate only from the snapshot (false). A failed removal throws and changes nothing.
    bool remove(ZtCertificate* cert, u32 flags) override;

private:
    // Reads the key store into the snapshot.
    void readKeyStore();
    CertStoreCollection& memory() const;

    ZtPtr<CertStoreCollection> memory_;
    bool my_;
    std::mutex changeMutex_;  // one change of the key store at a time
};
