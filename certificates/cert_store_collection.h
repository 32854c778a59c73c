// CertStoreCollection (class id 230): the engine's memory certificate store. It holds X.509
// certificates and OpenPGP keys side by side (two BaseCertLists), links other stores into itself,
// keeps the newer of two equal certificates, and saves itself as the store file: a PKCS#7
// SignedData (DER) that carries the X.509 certificates as its certificates and the OpenPGP keys,
// as a binary key ring, in its data content; it has no signers and no digest algorithms.
//
// It serves the session's store collections and plain memory stores, the certificate factories,
// the directory look-up and the certificate stores carried in ZIP signature records.
//
// Store kinds (the low 16 bits of the creation flags): 1 only certificates with a private key;
// 2 and 4 only certificates without one; anything else (0 after a load, 5, 32) filters nothing.
//
// Concurrency: one non-recursive mutex over the lists, the kind and the linked stores; no other
// store's operation and no iterator is ever called while it is held. Iterators hold the store and
// read one step at a time under the lock; after removals a live iterator resumes at the first
// certificate that came after the last one it returned. Links that would make a cycle (a store
// reaching itself through linked stores) are refused, so walking linked stores always ends.
#pragma once

#include <mutex>
#include <vector>

#include "api/zt_stream.h"
#include "certificates/base_cert_list.h"
#include "certificates/base_cert_store.h"

class CertStoreCollection : public BaseCertStore, public ZtCertificateStoreUpdate {
public:
    // The smallest OpenPGP payload of a store file that is read as a key ring.
    static constexpr u32 kMinPayload = 76;

    // A new empty store of kind flags & 0xFFFF. A null session: 102.
    static ZtPtr<CertStoreCollection> create(ZtSession* session, u32 flags);
    // The same, filled with the OpenPGP keys of the key ring in `keyRing` (loadPGP).
    static ZtPtr<CertStoreCollection> create(ZtSession* session, ZtStream* keyRing, u32 flags);

    CertStoreCollection(ZtSession* session, u32 kind);
    ~CertStoreCollection() override;

    // 8, 220, 230 and 231 (ztCertificateStoreUpdateOf gives that face) the store; nothing else.
    ZtObject* getInterface(u32 id) override;

    // Mode 6 keeps the newer, 3 replaces, 4 always appends, any other keeps the held one. A null
    // certificate, one without ZtBaseCert or of another type than X.509 or OpenPGP: 104.
    ZtPtr<ZtCertificate> add(ZtCertificate* cert, u32 mode, u32* added) override;
    // Links `from` when both kinds are 1, 2 or 4, else copies its certificates (mode 6) and
    // becomes the validation store of the X.509 ones. A null store, this store itself, or a link
    // that would make a cycle: 104.
    void append(ZtCertificateStore* from) override;
    // The linked stores' certificates, then the store's own (X.509 first) that `flags` lets
    // through; the kind adds 0x10 (kind 1) or 0x20 (kinds 2 and 4).
    ZtPtr<ZtCertificateIterator> getIterator(u32 flags) override;
    u32 getType() override;
    ZtPtr<ZtCertificateIterator> select(u32 count, ZtSelect* criteria, u32 flags) override;

    // The store file. Linked stores present: 1601. A buffer without a size or the other way
    // round, or a buffer too small: 104. Without a buffer: the length save would write.
    u32 sizeMax(u32 form) const override;
    u32 save(void* out, u32 size, u32 form) const override;
    // Replaces the contents with the store file in `data` (DER, or PEM without the key ring); the
    // kind becomes 0. Null data or length 0, data that is not a whole store file, or a failing
    // key ring: 104 (or the key-ring reader's code), and the store stays as it was.
    u32 load(const void* data, u32 size, u32 form) override;

    bool setFriendlyName(ZtCertificate*, const wchar_t*) override { return false; }
    // Removes the first equal certificate; flags are not used.
    bool remove(ZtCertificate* cert, u32) override { return removeCertificate(cert); }

    // A null certificate, one without ZtBaseCert or of another type: 104.
    bool removeCertificate(ZtCertificate* cert);
    // Empties both lists and sets the kind to 0; linked stores stay.
    void close();
    // Adds every certificate of `keys`' key ring (mode 6); the number of OpenPGP keys held.
    u32 loadPGP(ZtSession* session, ZtStream* keyRing);
    // The certificates held (not those of linked stores): X.509 list, then OpenPGP list.
    ZtCertificateList certificates() const;
    u64 count() const;

    // Whether `target` is this store or reachable from it through linked stores.
    bool reaches(const ZtCertificateStore* target) const;

private:
    friend class LiveObjectIterator;
    struct Pos {
        u32 flags = 0;
        u32 list = 0;  // 0 X.509, 1 OpenPGP
        BaseCertList::Pos pos;
    };

    ZtPtr<ZtCertificateIterator> getInternalIterator(u32 flags);
    // The next certificate at `pos` that `pos.flags` lets through, or null.
    ZtPtr<ZtCertificate> getNext(Pos& pos);
    std::vector<ZtPtr<ZtCertificateStore>> linkedStores() const;
    // The length of the store file, and with `out` its bytes (a `size` below the length: 104).
    u32 encode(u8* out, u32 size) const;
    // Reads the OpenPGP payload of a store file into this store (not yet shared).
    void loadPayload(const u8* bytes, u32 length);

    mutable std::mutex mutex_;
    u32 kind_;
    BaseCertList lists_[2];
    std::vector<ZtPtr<ZtCertificateStore>> linked_;
};
