/*
 * Presents the user's key store as a certificate store backed by an in-memory snapshot. Creation
 * picks the form and fills the snapshot from the key-store files; look-ups, iteration and saving
 * are then passed to the snapshot alone. Changes run under one mutex and touch the key store
 * before the snapshot, so an error on the disk side leaves the snapshot unchanged. An add first
 * saves the affected files in memory to be able to put them back.
 */
#include "certificates/cert_store_apple.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "api/zt_certificate_factories.h"
#include "certificates/key_store_identity.h"
#include "certificates/x509_cert_apple.h"
#include "core/zt_exception.h"
#include "platform/key_store.h"

namespace {

// Null for a null certificate or one of another class; callers use that to tell whether the
// certificate can act on the key store itself.
X509CertApple* appleOf(ZtCertificate* cert) {
    ZtObject* answer = cert ? cert->getInterface(ZT_CID_X509_CERT_APPLE) : nullptr;
    return answer ? static_cast<X509CertApple*>(static_cast<ZtBaseCert*>(answer)) : nullptr;
}

// The DER encoding of a certificate (its saved form); empty when it has none.
ZtBuffer derOf(ZtCertificate* cert) {
    ZtBuffer der;
    try {
        const u32 size = cert->sizeMax(0);
        if (size == 0) return der;
        der.allocate(size, false);
        const u32 written = cert->save(der.getData(), size, 0);
        if (written == 0 || written > size) return ZtBuffer();
        // sizeMax is only an upper bound. The buffer is cut to the written length because
        // entryName passes all of it to thumbprintName, and unwritten bytes at the end would
        // become part of that input.
        if (written < size) {
            ZtBuffer exact;
            exact.assign(der.getData(), written);
            return exact;
        }
    } catch (const ZtException&) {
        return ZtBuffer();
    }
    return der;
}

// Throws when the certificate has no encoding, which in add happens before any key-store file is
// touched.
std::string entryName(ZtCertificate* cert) {
    ZtBuffer der = derOf(cert);
    if (der.getLength() == 0) throw ZtException(ZT_E_NOT_AVAILABLE);
    return KeyStore::thumbprintName(der.getData(), der.getLength());
}

// A missing or failing date counts as 0, so of two undated certificates neither is later than the
// other.
i64 notBeforeOf(ZtCertificate* cert) {
    ZtDate date;
    try {
        if (cert->getDate(date, ZT_CERT_NOT_BEFORE)) return date.getStdTime64();
    } catch (const ZtException&) {
    }
    return 0;
}

// The key-store files of one entry as they were before a change, put back when the change fails.
// A file that cannot be read beforehand is left alone.
class KeyStoreUndo {
public:
    // Reads both files at once, so the object must be built before the change it is meant to undo.
    KeyStoreUndo(const KeyStore& store, std::string name) : store_(store), name_(std::move(name)) {
        certificate_.remember(store_, KeyStore::CERTIFICATES, name_);
        identity_.remember(store_, KeyStore::IDENTITIES, name_);
    }
    // Best effort: the first failure is the one reported.
    void restore() noexcept {
        identity_.restore(store_, KeyStore::IDENTITIES, name_);
        certificate_.restore(store_, KeyStore::CERTIFICATES, name_);
    }

private:
    struct File {
        // The state decides the undo: PRESENT writes the old bytes back, ABSENT deletes whatever
        // the change created, UNKNOWN does nothing. Without UNKNOWN, an unreadable file would look
        // absent and be deleted.
        enum { UNKNOWN, ABSENT, PRESENT } state = UNKNOWN;
        ZtBuffer bytes;
        void remember(const KeyStore& store, KeyStore::FOLDER folder, const std::string& name) {
            try {
                state = store.get(folder, name, bytes) ? PRESENT : ABSENT;
            } catch (const ZtException&) {
                state = UNKNOWN;
            }
        }
        void restore(const KeyStore& store, KeyStore::FOLDER folder,
                     const std::string& name) noexcept {
            try {
                if (state == PRESENT && bytes.getLength())
                    store.put(folder, name, bytes.getData(), bytes.getLength());
                else if (state == ABSENT)
                    store.remove(folder, name);
            } catch (...) {
            }
        }
    };

    KeyStore store_;
    std::string name_;
    File certificate_, identity_;
};

}  // namespace

ZtPtr<CertStoreApple> CertStoreApple::create(ZtSession* session, u32 kind, const wchar_t* name) {
    // Only the low 16 bits choose the form: 0xF0001 gives 1, the "MY" form, and 0x30005 gives 5,
    // the "ADDRESSBOOK" form.
    const u32 type = kind & 0xFFFF;
    if (type > 5) throw ZtException(ZT_E_BAD_ARGUMENT);
    bool my;
    if (type == 0) {
        if (name && ZtString::compareIgnoreCase(name, L"MY") == 0)
            my = true;
        else if (name && ZtString::compareIgnoreCase(name, L"ADDRESSBOOK") == 0)
            my = false;
        else
            throw ZtException(ZT_E_BAD_ARGUMENT);
    } else {
        my = type == 1;
    }
    ZtPtr<CertStoreApple> store(ztNew<CertStoreApple>(session, my));
    store->readKeyStore();
    return store;
}

// The snapshot gets the kind that matches the form: a collection of kind 1 takes only certificates
// with a private key, kind 2 only those without.
CertStoreApple::CertStoreApple(ZtSession* session, bool myForm)
    : memory_(ztNew<CertStoreCollection>(session, myForm ? 1u : 2u)), my_(myForm) {
    setSession(session);
}

// The destructor body runs before the members go, so weak references are cut while memory_ still
// exists.
CertStoreApple::~CertStoreApple() { clearWeakReferences(); }

ZtObject* CertStoreApple::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_CERTIFICATE_STORE:
        case ZT_CID_BASE_CERT_STORE:
        case ZT_CID_CERT_STORE_APPLE:
        case ZT_IID_CERTIFICATE_STORE_UPDATE: return static_cast<ZtCertificateStore*>(this);
        default: return nullptr;
    }
}

CertStoreCollection& CertStoreApple::memory() const {
    if (!memory_) throw ZtException(ZT_E_NO_OBJECT);
    return *memory_;
}

void CertStoreApple::readKeyStore() {
    std::vector<std::string> names;
    // Gives the variable a value so that it can be declared outside the try block; user() replaces
    // it before the first read.
    KeyStore keyStore("/");
    try {
        keyStore = KeyStore::user();
        names = keyStore.list(my_ ? KeyStore::IDENTITIES : KeyStore::CERTIFICATES);
    } catch (const ZtException&) {
        return;  // a key store that cannot be read leaves the store empty
    }
    for (const std::string& name : names) {
        ZtPtr<X509CertApple> cert;
        if (my_) {
            ZtPtr<KeyStoreIdentity> identity = KeyStoreIdentity::openStored(keyStore, name);
            if (!identity) continue;
            cert = X509CertApple::create(identity.get());
        } else {
            ZtBuffer der;
            try {
                if (!keyStore.get(KeyStore::CERTIFICATES, name, der) || der.getLength() == 0)
                    continue;
            } catch (const ZtException&) {
                continue;
            }
            cert = X509CertApple::createFromDER(der.bytes(), der.getLength());
        }
        try {
            // Forces the decoding now, while a failure can still skip this one file.
            cert->getX509();
        } catch (const ZtException&) {
            continue;  // a file that holds no certificate is passed over
        }
        cert->setValidationStore(memory_.get());
        // Goes straight to the snapshot; add() would write the certificate back to the key store
        // it was just read from.
        memory().add(cert.get(), 6, nullptr);
    }
}

ZtPtr<ZtCertificate> CertStoreApple::add(ZtCertificate* cert, u32 mode, u32* added) {
    if (added) *added = 0;
    if (!cert) throw ZtException(ZT_E_BAD_ARGUMENT);
    const bool hasPrivateKey = cert->hasPrivateKey();
    // The form and the private key must agree; otherwise nothing is stored and the answer is null
    // with *added still 0.
    if (hasPrivateKey != my_) return nullptr;
    X509CertApple* apple = appleOf(cert);
    if (hasPrivateKey && !apple) return nullptr;

    // Held from the look-up to the snapshot update, so two threads adding the same certificate
    // cannot both find it missing. The mutex is not recursive: nothing called below may take it
    // again.
    std::lock_guard<std::mutex> change(changeMutex_);
    ZtPtr<ZtCertificate> existing;
    // Mode 4 skips the look-up. A certificate without an issuer or serial cannot be looked up
    // either and is treated as new.
    if (mode != 4) {
        ZtBuffer issuer, serial;
        if (cert->getBlob(issuer, ZT_CERT_ISSUER) && cert->getBlob(serial, ZT_CERT_SERIAL) &&
            issuer.getLength() && serial.getLength()) {
            existing =
                findByID(issuer.bytes(), issuer.getLength(), serial.bytes(), serial.getLength());
        }
    }
    bool replace = false;
    if (existing) {
        switch (mode) {
            case 1: return nullptr;
            case 2: return existing;
            case 3: replace = true; break;
            case 6: {
                // Only a trusted certificate that is really another one and starts later takes
                // the place of the held one: a forgery with the issuer and serial of a known
                // certificate must not push it out of the key store.
                bool trusted = false;
                try {
                    // A check that throws leaves trusted false, the same as a non-zero result.
                    trusted = cert->checkEx(0, nullptr, nullptr) == 0;
                } catch (const ZtException&) {
                }
                // A fingerprint missing on either side counts as a difference. The lengths are
                // compared first, so memcmp never reads past the shorter buffer.
                ZtBuffer mine, theirs;
                const bool differs =
                    !cert->getBlob(mine, ZT_CERT_SHA1) ||
                    !existing->getBlob(theirs, ZT_CERT_SHA1) ||
                    mine.getLength() != theirs.getLength() ||
                    std::memcmp(mine.getData(), theirs.getData(), mine.getLength()) != 0;
                // All three conditions are needed: if the held certificate starts on 1 January and
                // an untrusted one on 1 February, the held one is returned.
                if (!(notBeforeOf(cert) > notBeforeOf(existing.get()) && trusted && differs))
                    return existing;
                replace = true;
                break;
            }
            default: break;  // added beside the held one
        }
    }

    ZtPtr<X509CertApple> stored;
    // A certificate of another class is rebuilt from its encoding, because addToKeychain is called
    // on an X509CertApple.
    if (apple) {
        stored = apple;
    } else if (my_) {
        throw ZtException(ZT_E_BAD_ARGUMENT);
    } else {
        ZtBuffer der = derOf(cert);
        stored = X509CertApple::createFromDER(der.bytes(), der.getLength());
    }

    // The key store: the new certificate first, then the old one out; either failing puts both
    // entries back as they were and leaves the snapshot untouched.
    const KeyStore keyStore = KeyStore::user();
    const std::string name = entryName(stored.get());
    X509CertApple* old = replace ? appleOf(existing.get()) : nullptr;
    std::string oldName;
    if (old) oldName = entryName(old);
    const bool removeOld = old && oldName != name;  // the same entry was just rewritten
    // The files are remembered before the first write; taken later, the undo would record the new
    // state.
    KeyStoreUndo undoNew(keyStore, name);
    std::unique_ptr<KeyStoreUndo> undoOld;
    if (removeOld) undoOld = std::make_unique<KeyStoreUndo>(keyStore, oldName);
    try {
        stored->addToKeychain();
        if (removeOld) old->removeFromKeychain();
    } catch (...) {
        if (undoOld) undoOld->restore();
        undoNew.restore();
        throw;
    }

    // The decision has already been made above, so mode 4 adds without asking again. Only this
    // last call can set *added to something other than 0.
    if (replace) memory().removeCertificate(existing.get());
    return memory().add(stored.get(), 4, added);
}

// Takes no lock itself, since add locks for each certificate. An exception midway leaves the
// earlier certificates added.
void CertStoreApple::append(ZtCertificateStore* from) {
    if (!from) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtCertificateIterator> it = from->getIterator(0);
    if (!it) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtPtr<ZtCertificate> cert = it->next()) add(cert.get(), 6, nullptr);
}

bool CertStoreApple::remove(ZtCertificate* cert, u32) {
    if (!cert) throw ZtException(ZT_E_BAD_ARGUMENT);
    X509CertApple* apple = appleOf(cert);
    std::lock_guard<std::mutex> change(changeMutex_);
    // The key store first: when it fails, the snapshot still shows what the key store holds.
    if (apple) apple->removeFromKeychain();
    memory().removeCertificate(cert);
    return apple != nullptr;
}

ZtPtr<ZtCertificateIterator> CertStoreApple::getIterator(u32 filter) {
    return memory().getIterator(filter);
}

// Must not take changeMutex_, because add calls this while holding it. The snapshot has its own
// lock.
ZtPtr<ZtCertificate> CertStoreApple::findByID(const u8* issuer, u32 issuerLen, const u8* serial,
                                              u32 serialLen) {
    return memory().findByID(issuer, issuerLen, serial, serialLen);
}

ZtPtr<ZtCertificate> CertStoreApple::findBySubject(const wchar_t* name, u32 flags) {
    return memory().findBySubject(name, flags);
}

ZtPtr<ZtCertificate> CertStoreApple::findByPublicKeyHash(const u8* hash, u32 len, ZT_HASH_ALG alg) {
    return memory().findByPublicKeyHash(hash, len, alg);
}

u32 CertStoreApple::sizeMax(u32 form) const { return memory().sizeMax(form); }

u32 CertStoreApple::save(void* out, u32 size, u32 form) const {
    return memory().save(out, size, form);
}

u32 CertStoreApple::load(const void* data, u32 size, u32) {
    ZtPtr<ZtSession> session = getSession();
    ZtPtr<ZtCertificateStore> read =
        ztCreateCertificate(session.get(), static_cast<const u8*>(data), size, nullptr, 0);
    // A null store from the parser ends in the bad-argument error of append. Certificates that do
    // not fit this form are passed over by add without an error.
    append(read.get());
    return size;
}
