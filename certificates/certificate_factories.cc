/*
 * Turns certificate bytes or files into certificate stores, and offers lookup, issuer and status
 * helpers beside that. CreateCertificate tries PKCS#12, then a saved store file, then PEM, then
 * DER, and puts the results in a new CertStoreCollection. The two public creators catch its
 * ZtException and hand a null or empty result to orKeyRing, which reads the same source as an
 * OpenPGP key ring. Argument checks that must reach the caller therefore stand before those try
 * blocks. The search, issuer, strict-check and export functions keep no state and work only on
 * what they are given.
 */
#include "certificates/certificate_factories.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include "api/certificate_store_factory.h"
#include "api/stream_factories.h"
#include "api/zt_password_listener.h"
#include "certificates/base_cert_store.h"
#include "certificates/cert_store_collection.h"
#include "certificates/certificate_id.h"
#include "certificates/key_store_identity.h"
#include "certificates/x509_cert_apple.h"
#include "core/zt_exception.h"
#include "core/zt_persist.h"
#include "core/zt_stat.h"
#include "crypto/crypto_provider.h"
#include "fs/file_stream.h"
#include "fs/file_system.h"

namespace {

// The kind of the memory stores the factories fill: no store type, so nothing is filtered.
constexpr u32 kFactoryStoreKind = 0xF0000;
// The largest file the file factory reads whole.
constexpr u64 kMaxFileSize = 0x7FFFFFFF;

// Lets readCertificates drop its BIO on every path, including the reset between the PEM and the
// DER pass.
struct FactoryBioFree {
    void operator()(BIO* b) const noexcept { BIO_free(b); }
};
using FactoryBioPtr = std::unique_ptr<BIO, FactoryBioFree>;
// Frees the parsed certificates with the vector that holds them, also when building or adding a
// later one throws.
struct X509Free {
    void operator()(X509* x) const noexcept { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// PEM input never asks for a passphrase.
int refusePassphrase(char*, int, int, void*) { return -1; }

// The session is recognised by answering for ZT_CID_SESSION, so a foreign implementation is turned
// away; null gives false rather than an exception.
bool isEngineSession(ZtSession* session) {
    return session && session->getInterface(ZT_CID_SESSION) != nullptr;
}

// A session without a store factory ends in ZT_E_BAD_ARGUMENT here, so callers can use the
// reference without a test.
CertificateStoreFactory& factoryOf(ZtSession* session) {
    CertificateStoreFactory* factory = ztCertificateStoreFactoryOf(session);
    if (!factory) throw ZtException(ZT_E_BAD_ARGUMENT);
    return *factory;
}

// The validation store is set whatever the add decided, so a certificate that lost to an equal one
// already held still gets it.
void addCertificate(CertStoreCollection* store, X509CertApple* cert, u32 mode) {
    store->add(cert, mode, nullptr);
    cert->setValidationStore(store);
}

// PKCS#12: null when there is no listener, the request is cancelled or answered with nothing, or
// the passphrase is wrong.
ZtPtr<ZtCertificateStore> readPkcs12(ZtSession* session, const u8* data, u32 len,
                                     const wchar_t* name) {
    // Null, not an exception, marks a PKCS#12 file that stayed closed; orKeyRing treats null
    // differently from an empty store.
    ZtPasswordListener* listener = session->getKeyPasswordListener();
    if (!listener) return nullptr;
    ZtStat item;
    if (name) item.setName(name);
    ZtSimpleSecureBuffer passphrase;  // wiped whatever happens
    const u32 answer =
        listener->onNeedPassword(nullptr, item, ZT_PASSWORD_PRIVATE_KEY, 1, 0, passphrase, nullptr);
    // The length is tested before the first byte is read. A buffer that starts with a zero byte
    // counts as no passphrase, whatever its length.
    if (answer != 0 || passphrase.getLength() == 0 || passphrase.bytes()[0] == 0) return nullptr;

    std::vector<ZtBuffer> chain;
    ZtPtr<KeyStoreIdentity> identity;
    // A failed import, such as one with a wrong passphrase, becomes the same null as a cancelled
    // request. The store is created only after this point, so no half-filled one is left.
    try {
        identity = KeyStoreIdentity::importPKCS12(data, len, passphrase.bytes(),
                                                  passphrase.getLength(), &chain);
    } catch (const ZtException&) {
        return nullptr;
    }
    if (!identity) return nullptr;

    ZtPtr<CertStoreCollection> store = CertStoreCollection::create(session, kFactoryStoreKind);
    // The identity goes in before the rest of the file. The store is still empty, so mode 3 has
    // nothing to replace here; the chain then follows with mode 6, which settles duplicates by
    // keeping the newer.
    addCertificate(store.get(), X509CertApple::create(identity.get()).get(), 3);
    for (const ZtBuffer& der : chain) {
        ZtPtr<X509CertApple> cert = X509CertApple::createFromDER(der.bytes(), der.getLength());
        addCertificate(store.get(), cert.get(), 6);
    }
    return ZtPtr<ZtCertificateStore>(store.get());
}

// PEM certificates, else DER certificates one after another.
std::vector<X509Ptr> readCertificates(const u8* data, u32 len) {
    std::vector<X509Ptr> certs;
    FactoryBioPtr bio(BIO_new_mem_buf(data, static_cast<int>(len)));
    if (!bio) throw ZtException(ZT_E_OUT_OF_MEMORY);
    // The loop ends at the first failed read, be it the end of the data or a damaged block, and
    // keeps what came before: two good certificates followed by a broken one give two. The cast of
    // len to int above relies on CreateCertificate's limit of 0x7FFFFFFF.
    while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, refusePassphrase, nullptr))
        certs.emplace_back(x);
    if (certs.empty()) {
        // The PEM pass has consumed the first BIO, so DER reading needs a new one that starts at
        // the first byte again. DER is tried only when PEM gave nothing, so the two forms are
        // never mixed in one result.
        bio.reset(BIO_new_mem_buf(data, static_cast<int>(len)));
        if (!bio) throw ZtException(ZT_E_OUT_OF_MEMORY);
        while (X509* x = d2i_X509_bio(bio.get(), nullptr)) certs.emplace_back(x);
    }
    // Both loops stop on a failed read, which leaves entries in OpenSSL's per-thread error queue;
    // without this, a later OpenSSL caller could take them for its own.
    ERR_clear_error();
    return certs;
}

// A store that gives no iterator counts as empty, the same as one whose iterator returns nothing
// at once.
bool isEmpty(ZtCertificateStore* store) {
    ZtPtr<ZtCertificateIterator> it = store->getIterator(ZT_CERT_FILTER_HIDDEN);
    return !it || !it->next();
}

// What the factories answer for bytes that `store` (null or not) came from: a store with
// certificates stands; with none, the bytes are read as an OpenPGP key ring. A ring that cannot be
// read leaves an empty store empty (unreadable data is no error), while after a null store (PKCS#12
// that was not opened) its failure is the answer.
template <class OpenRing>
ZtPtr<ZtCertificateStore> orKeyRing(ZtSession* session, ZtPtr<ZtCertificateStore> store,
                                    OpenRing openRing) {
    // The source is passed as a callable so that the key-ring stream is opened only when it is
    // needed; a store with certificates returns here without touching it.
    if (store && !isEmpty(store.get())) return store;
    if (!store) {
        ZtPtr<ZtStream> ring = openRing();
        return ZtPtr<ZtCertificateStore>(CertStoreCollection::create(session, ring.get(), 0).get());
    }
    try {
        ZtPtr<ZtStream> ring = openRing();
        return ZtPtr<ZtCertificateStore>(CertStoreCollection::create(session, ring.get(), 0).get());
    } catch (const ZtException&) {
        return store;
    }
}

// The whole file; file errors propagate.
ZtBuffer readFile(const wchar_t* path) {
    ZtPtr<ZtStream> stream =
        ztCreateFileStream(path, ZT_ACCESS_READ, 1, ZT_OPEN_EXISTING, nullptr, nullptr, 0);
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    ZtBuffer data;
    u8 chunk[65536];
    // A read of 0 bytes ends the loop, so an empty file gives an empty buffer and not an error.
    while (u32 n = ztStreamReadFully(stream.get(), chunk, sizeof(chunk))) {
        // The sum is taken in 64 bits so it cannot wrap, and is tested before the append. With
        // 0x7FFF0000 bytes held, a full chunk of 0x10000 would make 0x80000000, one over the
        // limit, and is refused.
        if (u64(data.getLength()) + n > kMaxFileSize) throw ZtException(ZT_E_BAD_ARGUMENT);
        data.appendData(chunk, n);
    }
    return data;
}

}  // namespace

ZtPtr<ZtCertificateStore> CreateCertificate(ZtSession* session, const u8* data, u32 len,
                                            const u8* data2, u32 len2, const wchar_t* name,
                                            u32 options) {
    // The upper limit on len matters later: readCertificates passes the length to OpenSSL as an
    // int, and a larger value would turn negative.
    if (!data || len == 0 || len > kMaxFileSize || (data2 && len2 == 0) ||
        !isEngineSession(session))
        throw ZtException(ZT_E_BAD_ARGUMENT);
    InitOpenSSL::Init();  // old PKCS#12 files need the legacy algorithms

    // Data recognised as PKCS#12 is settled here, even when the answer is null; the other formats
    // are not tried on it.
    if (!(options & ZT_CREATE_CERT_NO_PKCS12) && KeyStoreIdentity::isPKCS12(data, len))
        return readPkcs12(session, data, len, name);

    // The low 16 bits of 0xF0000 are 0, so this store lets through certificates with and without a
    // private key.
    ZtPtr<CertStoreCollection> store = CertStoreCollection::create(session, kFactoryStoreKind);
    // The same store serves both attempts. A successful load fills it and returns it; a failed one
    // leaves it as created, ready for the single certificates below.
    try {
        store->load(data, len, 0);
        return ZtPtr<ZtCertificateStore>(store.get());
    } catch (const ZtException&) {
        // Not a store file (the load left the store empty): certificates, then.
    }
    for (X509Ptr& x : readCertificates(data, len)) {
        ZtPtr<X509CertApple> cert = X509CertApple::create(x.get());
        // OpenSSL reads some certificates whose own encoding it then cannot read back whole:
        // such bytes are no certificate, as bytes it cannot read at all are none.
        if (!cert->hasPlatformCertificate()) continue;
        // Mode 4 appends without comparing, so two equal end-entity certificates in the data both
        // stay. With mode 6, repeated issuer certificates shrink to the newer one.
        const u32 mode = (cert->getFlags() & ZT_CERT_FLAG_END_ENTITY) ? 4 : 6;
        addCertificate(store.get(), cert.get(), mode);
    }
    return ZtPtr<ZtCertificateStore>(store.get());
}

ZtPtr<ZtCertificateStore> ztCreateCertificate(ZtSession* session, const u8* data, u32 len,
                                              const u8* data2, u32 len2) {
    // These checks stand outside the try: inside it, a bad argument would be swallowed and the
    // call would go on to the key ring.
    if (!data || len == 0 || !isEngineSession(session)) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtCertificateStore> store;
    // An exception leaves store null, so orKeyRing reads the bytes as a key ring and lets that
    // reader's failure reach the caller.
    try {
        store = CreateCertificate(session, data, len, data2, len2, nullptr);
    } catch (const ZtException&) {
    }
    return orKeyRing(session, std::move(store),
                     [&] { return ztCreateMemoryStream(const_cast<u8*>(data), len); });
}

ZtPtr<ZtCertificateStore> ztCreateCertificateFromFile(ZtSession* session, const wchar_t* path,
                                                      const wchar_t* second) {
    if (!session || !path) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Both files are read before the try, so a missing or unreadable file, the second one
    // included, is reported and not taken for unknown data.
    ZtBuffer data = readFile(path);
    ZtBuffer data2;
    if (second) data2 = readFile(second);
    ZtPtr<ZtCertificateStore> store;
    // The path of the second file, when given, is the name shown with a passphrase request. An
    // empty first file fails the length check inside and goes on to the key ring with a null
    // store.
    try {
        store = CreateCertificate(session, data.bytes(), data.getLength(),
                                  second ? data2.bytes() : nullptr, data2.getLength(),
                                  second ? second : path);
    } catch (const ZtException&) {
    }
    // The key ring is read through a new stream on the first path, not from the buffer, so the
    // file is opened a second time in this case.
    return orKeyRing(session, std::move(store), [&] {
        ZtPtr<ZtStream> ring =
            ztCreateFileStream(path, ZT_ACCESS_READ, 1, ZT_OPEN_EXISTING, nullptr, nullptr, 0);
        if (!ring) throw ZtException(ZT_E_NO_OBJECT);
        return ring;
    });
}

ZtPtr<ZtCertificateStore> ztCreateCertificateStore(ZtSession* session, u32 kind,
                                                   const wchar_t* name) {
    if (!isEngineSession(session)) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Only the low 16 bits choose the file case, where name is the path and must not be null.
    // Other kinds go to the session's factory with their high bits intact.
    if ((kind & 0xFFFF) == ZT_CERT_STORE_FILE)
        return ztCreateCertificateFromFile(session, name, nullptr);
    return factoryOf(session).createStore(kind, name);
}

ZtPtr<ZtCertificateStore> ztCreateCertificateMemStore(ZtSession* session, ZtCertificateStore* from,
                                                      u32 kind) {
    if (!isEngineSession(session)) throw ZtException(ZT_E_BAD_ARGUMENT);
    return factoryOf(session).createMemStore(from, kind);
}

// Searches by issuer and serial number, not by comparing whole certificates. Null means not found;
// an object without ZtBaseCert, either the one sought or one met on the way, ends the search with
// ZT_E_NO_OBJECT.
ZtCertificate* ztFindCertificate(ZtCertificateStore* store, ZtCertificate* cert, u32 flags) {
    if (!store || !cert || flags != 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    auto* base = ztGetInterface<ZtBaseCert>(cert, ZT_IID_BASE_CERT);
    if (!base) throw ZtException(ZT_E_NO_OBJECT);
    CertificateID wanted;
    base->getCertificateID(wanted);
    ZtPtr<ZtCertificateIterator> it = store->getIterator(0);
    if (!it) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtPtr<ZtCertificate> candidate = it->next()) {
        // The pointer test comes first because isEqual refuses an empty issuer or serial; a
        // certificate lacking either can be found only as the same object.
        if (candidate.get() == cert) return candidate.get();
        auto* other = ztGetInterface<ZtBaseCert>(candidate.get(), ZT_IID_BASE_CERT);
        if (!other) throw ZtException(ZT_E_NO_OBJECT);
        CertificateID id;
        other->getCertificateID(id);
        // The sides are not interchangeable: the candidate's serial is the held one, and only the
        // wanted serial may lack the trailing sign byte.
        if (id.isEqual(wanted.getIssuer(), wanted.getIssuerSize(), wanted.getSerial(),
                       wanted.getSerialSize())) {
            return candidate.get();  // the store keeps it
        }
    }
    return nullptr;
}

ZtPtr<ZtCertificate> ztCertificateGetIssuer(ZtCertificate* cert, u32 flags, ZtDate* when,
                                            u32* status, u32* detail) {
    if (!cert || !cert->getInterface(ZT_IID_BASE_CERT)) throw ZtException(ZT_E_BAD_ARGUMENT);
    // The issuer is returned whatever the check says, so a caller that cares about the result must
    // pass status.
    const u32 result = cert->checkEx(flags, when, detail);
    if (status) *status = result;
    return cert->getIssuer();
}

// Adjusts a status from an earlier check to the strictness in options. With options 0, the
// key-usage, time and chain-time bits are all cleared and the other bits pass through unchanged.
u32 ztCertificateStrictCheck(ZtSession* session, ZtCertificate* cert, u32 status, u32 requiredUsage,
                             u32 options) {
    if (!session || !cert) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (options & ZT_CERT_STRICT_KEY_USAGE) {
        u8 bytes[2] = {};
        u32 length = sizeof(bytes);
        bool present = false;
        // A blob that cannot be read is treated as a certificate without key usage, which then
        // restricts nothing.
        try {
            present = cert->getBlob(bytes, &length, ZT_CERT_KEY_USAGE);
        } catch (const ZtException&) {
        }
        if (present) {
            // Two bytes are read low byte first, so 80 01 gives 0x0180; a single byte stands
            // alone, and a present but empty value allows no usage.
            const u32 usage = length >= 2 ? u32{ztGetLE16(bytes)} : (length == 1 ? bytes[0] : 0u);
            // Every required bit must be there: usage 0x80 against a required 0xC0 sets the status
            // bit, while 0xE0 passes. A bit already set in status is not cleared by a pass.
            if ((usage & requiredUsage) != requiredUsage) status |= ZT_CERT_STATUS_KEY_USAGE;
        } else {
            status &= ~u32(ZT_CERT_STATUS_KEY_USAGE);
        }
    } else {
        status &= ~u32(ZT_CERT_STATUS_KEY_USAGE);
    }
    if (!(options & ZT_CERT_STRICT_VALIDITY)) status &= ~u32(ZT_CERT_STATUS_TIME);
    if (!(options & ZT_CERT_STRICT_CHAIN)) status &= ~u32(ZT_CERT_STATUS_CHAIN_TIME);
    return status;
}

u32 ztExportCertificatePKCS12(ZtSession*, ZtCertificate*, const wchar_t*, const wchar_t*, u32) {
    // Exporting private keys is not offered; nothing is created, opened or removed at the path.
    return ZT_E_BAD_ARGUMENT;
}

// Like the path variant, it reports through the return value and does not throw; the stream is
// left untouched.
u32 ztExportCertificatePKCS12Stream(ZtSession*, ZtCertificate*, ZtStream*, const wchar_t*, u32) {
    return ZT_E_BAD_ARGUMENT;
}
