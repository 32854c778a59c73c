/*
 * Holds certificates in memory in two lists, X.509 and OpenPGP, and optionally links other stores
 * whose content is asked for live. One mutex guards the kind, the lists and the links;
 * certificates and other stores are questioned outside it, and iterators take it once per step.
 * The kind limits a store to certificates with or without private keys and decides whether append
 * links or copies. The store file is a PKCS#7 signed-data structure with the X.509 certificates in
 * its certificate set and the OpenPGP keys in its data content.
 */
#include "certificates/cert_store_collection.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "api/stream_factories.h"
#include "certificates/base_cert_open_ssl.h"
#include "certificates/iterator_iterator.h"
#include "certificates/key_ring_reader.h"
#include "certificates/x509_cert_apple.h"
#include "core/zt_exception.h"
#include "crypto/crypto_provider.h"

namespace {

struct Pkcs7Free {
    void operator()(PKCS7* p) const noexcept { PKCS7_free(p); }
};
struct BioFree {
    void operator()(BIO* b) const noexcept { BIO_free(b); }
};
using Pkcs7Ptr = std::unique_ptr<PKCS7, Pkcs7Free>;
using BioPtr = std::unique_ptr<BIO, BioFree>;

// PEM input never asks for a passphrase: a file that says it is encrypted simply does not decode.
int noPassphrase(char*, int, int, void*) { return -1; }

// Linking checks and links under one lock, so that two stores linked into each other at the same
// moment cannot both pass the check.
std::mutex& linkMutex() {
    static std::mutex m;
    return m;
}

// The casts retrace the path by which getInterface returned the object, through
// ZtCertificateStore; a direct cast from ZtObject would not follow it.
CertStoreCollection* collectionOf(ZtCertificateStore* store) {
    ZtObject* self = store ? store->getInterface(ZT_CID_CERT_STORE_COLLECTION) : nullptr;
    return self ? static_cast<CertStoreCollection*>(static_cast<ZtCertificateStore*>(self))
                : nullptr;
}

// These are the kinds that add restricts by private key. Two stores of such kinds are linked; in
// every other pairing append copies.
bool linkable(u32 kind) { return kind == 1 || kind == 2 || kind == 4; }

// The index into lists_: 0 for X.509, 1 for OpenPGP. Any other type throws, so the result is
// always a valid index.
u32 listOf(ZtBaseCert* base) {
    switch (base->getType()) {
        case ZT_CERT_X509: return 0;
        case ZT_CERT_OPENPGP: return 1;
        default: throw ZtException(ZT_E_BAD_ARGUMENT);
    }
}

BaseCertOpenSSL* openSslOf(ZtCertificate* cert) {
    ZtObject* answer = cert ? cert->getInterface(ZT_CID_BASE_CERT_OPEN_SSL) : nullptr;
    return answer ? static_cast<BaseCertOpenSSL*>(static_cast<ZtBaseCert*>(answer)) : nullptr;
}

}  // namespace

// The store's own certificates, read live one step at a time under the store's lock.
class LiveObjectIterator : public ZtObjectImpl<ZtCertificateIterator> {
public:
    // The iterator keeps a reference to the store, so the store outlives every iterator made from
    // it. The start position is kept apart from the current one for reset.
    LiveObjectIterator(CertStoreCollection* store, const CertStoreCollection::Pos& start)
        : store_(store), start_(start), current_(start) {}
    ZtObject* getInterface(u32) override { return nullptr; }
    void reset() override {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = start_;
    }
    ZtPtr<ZtCertificate> next() override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Lock order: the iterator's mutex first, then the store's inside getNext.
        return store_->getNext(current_);
    }

private:
    std::mutex mutex_;  // the position, when one iterator is shared between threads
    ZtPtr<CertStoreCollection> store_;
    const CertStoreCollection::Pos start_;
    CertStoreCollection::Pos current_;
};

ZtPtr<CertStoreCollection> CertStoreCollection::create(ZtSession* session, u32 flags) {
    if (!session) throw ZtException(ZT_E_NO_OBJECT);
    // Only the low 16 bits become the kind, so flags of 0x10002 make a store of kind 2.
    return ZtPtr<CertStoreCollection>(ztNew<CertStoreCollection>(session, flags & 0xFFFF));
}

ZtPtr<CertStoreCollection> CertStoreCollection::create(ZtSession* session, ZtStream* keyRing,
                                                       u32 flags) {
    ZtPtr<CertStoreCollection> store = create(session, flags);
    // Keys go through add, so the kind applies to them too: a store of kind 2 made from a ring
    // with private keys keeps only the public ones.
    store->loadPGP(session, keyRing);
    return store;
}

CertStoreCollection::CertStoreCollection(ZtSession* session, u32 kind) : kind_(kind) {
    setSession(session);
}

CertStoreCollection::~CertStoreCollection() {
    // Nobody may resolve the store while its lists go.
    clearWeakReferences();
}

ZtObject* CertStoreCollection::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_CERTIFICATE_STORE:
        case ZT_CID_BASE_CERT_STORE:
        case ZT_CID_CERT_STORE_COLLECTION:
        case ZT_IID_CERTIFICATE_STORE_UPDATE: return static_cast<ZtCertificateStore*>(this);
        default: return nullptr;
    }
}

// Returns null without an error when the certificate does not suit the kind; *added is then 0.
// Otherwise the list decides between the new certificate and a held one, guided by the rule for
// the mode.
ZtPtr<ZtCertificate> CertStoreCollection::add(ZtCertificate* cert, u32 mode, u32* added) {
    if (added) *added = 0;
    if (!cert) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Everything asked of the new certificate is asked before the lock.
    const bool hasPrivateKey = cert->hasPrivateKey();
    auto* base = ztGetInterface<ZtBaseCert>(cert, ZT_IID_BASE_CERT);
    u32 list = 0, group = 0;
    if (base) {
        list = listOf(base);
        group = base->getHashMapId();
    }
    // Modes other than 3 and 6 pass no rule; mode 4 is told to the list by a separate argument
    // below.
    BaseCertList::Rule rule = nullptr;
    if (mode == 6)
        rule = &BaseCertList::ztNewer;
    else if (mode == 3)
        rule = &BaseCertList::ztReplace;

    ZtPtr<ZtCertificate> replaced, result;  // released after the lock
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if ((kind_ == 2 || kind_ == 4) && hasPrivateKey) return nullptr;
        if (kind_ == 1 && !hasPrivateKey) return nullptr;
        // Checked after the kind, so a certificate that the kind refuses gives null even when it
        // lacks the base interface.
        if (!base) throw ZtException(ZT_E_BAD_ARGUMENT);
        u32 stored = 0;
        result = lists_[list].add(cert, group, hasPrivateKey, stored, mode == 4, rule, &replaced);
        if (added) *added = stored;
    }
    return result;
}

// Follows links depth first to see whether target can be reached from this store. The seen list
// stops a store linked along two paths from being walked twice. With A linked to B and B to C,
// A.reaches(C) visits A, then B, and finds C. It locks the visited stores one after another, so
// the caller must not hold the mutex_ of any of them.
bool CertStoreCollection::reaches(const ZtCertificateStore* target) const {
    std::vector<const CertStoreCollection*> todo{this}, seen;
    while (!todo.empty()) {
        const CertStoreCollection* store = todo.back();
        todo.pop_back();
        if (static_cast<const ZtCertificateStore*>(store) == target) return true;
        if (std::find(seen.begin(), seen.end(), store) != seen.end()) continue;
        seen.push_back(store);
        for (const ZtPtr<ZtCertificateStore>& linked : store->linkedStores()) {
            if (linked.get() == target) return true;
            if (CertStoreCollection* c = collectionOf(linked.get())) todo.push_back(c);
        }
    }
    return false;
}

void CertStoreCollection::append(ZtCertificateStore* from) {
    if (!from || from == static_cast<ZtCertificateStore*>(this))
        throw ZtException(ZT_E_BAD_ARGUMENT);
    // getType locks mutex_ of each store briefly, so both questions come before any lock is taken
    // here.
    if (linkable(getType()) && linkable(from->getType())) {
        std::lock_guard<std::mutex> links(linkMutex());
        const CertStoreCollection* other = collectionOf(from);
        // Refuses a link that would close a ring: if A leads to C, then C.append(A) fails. In a
        // ring, getIterator would call itself from store to store without end.
        if (other && other->reaches(this)) throw ZtException(ZT_E_BAD_ARGUMENT);
        // Taken after the walk, which locks other stores. linkMutex is always taken before mutex_.
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            // Only the link is kept, so certificates added to the other store later show up here
            // as well.
            linked_.emplace_back(from);
        } catch (const std::bad_alloc&) {
            throw ZtException(ZT_E_OUT_OF_MEMORY);
        }
        return;
    }
    ZtPtr<ZtCertificateIterator> it = from->getIterator(0);
    if (!it) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtPtr<ZtCertificate> cert = it->next()) {
        add(cert.get(), 6, nullptr);
        if (BaseCertOpenSSL* x509 = openSslOf(cert.get())) x509->setValidationStore(this);
    }
}

// Returns a copy, so that callers can question the linked stores without holding this store's
// lock.
std::vector<ZtPtr<ZtCertificateStore>> CertStoreCollection::linkedStores() const {
    std::lock_guard<std::mutex> lock(mutex_);
    try {
        return linked_;
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
}

ZtPtr<ZtCertificateIterator> CertStoreCollection::getIterator(u32 flags) {
    ZtPtr<IteratorIterator> chain = IteratorIterator::create();
    std::vector<ZtPtr<ZtCertificateStore>> linked;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The kind adds its own restriction to the filter, and the linked stores receive the
        // result as well.
        if (kind_ == 2 || kind_ == 4) flags |= ZT_CERT_FILTER_PUBLIC;
        if (kind_ == 1) flags |= ZT_CERT_FILTER_PRIVATE;
        // No certificate can meet both conditions, for example when a kind 1 store is asked for
        // public ones; the answer is an empty iterator, not null.
        if ((flags & ZT_CERT_FILTER_PRIVATE) && (flags & ZT_CERT_FILTER_PUBLIC))
            return ZtPtr<ZtCertificateIterator>(chain.get());
        try {
            linked = linked_;
        } catch (const std::bad_alloc&) {
            throw ZtException(ZT_E_OUT_OF_MEMORY);
        }
    }
    // The linked stores are asked without this store's lock: no lock is ever held while another
    // store's is taken.
    chain->reserve(linked.size() + 1);
    // Linked stores come before this store's own certificates in the iteration. A store that
    // answers with no iterator is skipped.
    for (const ZtPtr<ZtCertificateStore>& store : linked) {
        if (ZtPtr<ZtCertificateIterator> it = store->getIterator(flags)) chain->push_back(it.get());
    }
    chain->push_back(getInternalIterator(flags).get());
    return ZtPtr<ZtCertificateIterator>(chain.get());
}

ZtPtr<ZtCertificateIterator> CertStoreCollection::getInternalIterator(u32 flags) {
    Pos start;
    // Bit 0x400 asks for X.509 certificates (list 0), bit 0x800 for OpenPGP keys (list 1).
    u32 lists = flags & 3;
    if (flags & ZT_CERT_FILTER_X509) lists |= 1;
    if (flags & ZT_CERT_FILTER_PGP_SIGN) lists |= 2;
    start.flags = flags;
    // Must match the first list worked out in getNext, which ends at once for a position before
    // it.
    start.list = lists == 2 ? 1 : 0;
    return ZtPtr<ZtCertificateIterator>(ztNew<LiveObjectIterator>(this, start));
}

// Finds the next certificate that passes the filter, moving pos forward. The lock is taken anew
// for each candidate, so other threads can change the store between steps.
ZtPtr<ZtCertificate> CertStoreCollection::getNext(Pos& pos) {
    u32 lists = pos.flags & 3;
    if (pos.flags & ZT_CERT_FILTER_X509) lists |= 1;
    if (pos.flags & ZT_CERT_FILTER_PGP_SIGN) lists |= 2;
    // The mask gives the range of lists: 0 or 3 means lists 0 to 1, 1 only list 0, 2 only list 1.
    // No choice at all thus means both.
    const u32 first = lists == 2 ? 1 : 0;
    const u32 last = lists == 1 ? 0 : 1;
    for (;;) {
        ZtPtr<ZtCertificate> cert;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Keeps a position outside the range from being used as an index into lists_.
            if (pos.list < first || pos.list > last) return nullptr;
            while (!(cert = lists_[pos.list].next(pos.pos))) {
                if (pos.list >= last) return nullptr;
                // The list is used up: the next one starts from a fresh position, since the old
                // one belongs to the previous list.
                ++pos.list;
                pos.pos = BaseCertList::Pos();
            }
        }
        // The filter asks the certificate, so it runs without the lock.
        try {
            if (shouldInclude(cert.get(), pos.flags)) return cert;
        } catch (const ZtException&) {
            // A certificate that cannot answer the filter's questions does not pass it.
        }
    }
}

u32 CertStoreCollection::getType() {
    std::lock_guard<std::mutex> lock(mutex_);
    return kind_;
}

ZtPtr<ZtCertificateIterator> CertStoreCollection::select(u32 count, ZtSelect* criteria, u32 flags) {
    // Without criteria this is a plain iteration, and criteria may then be null.
    if (count == 0) return getIterator(flags);
    if (!criteria) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<IteratorIterator> chain = IteratorIterator::create();
    if ((flags & ZT_CERT_FILTER_PRIVATE) && (flags & ZT_CERT_FILTER_PUBLIC))
        return ZtPtr<ZtCertificateIterator>(chain.get());
    // Each linked store applies the criteria itself, including to stores linked to it in turn.
    for (const ZtPtr<ZtCertificateStore>& store : linkedStores()) {
        if (ZtPtr<ZtCertificateIterator> it = store->select(count, criteria, flags))
            chain->push_back(it.get());
    }
    // Uses the internal iterator because getIterator would include the linked stores, whose
    // matches are already in the chain.
    ZtPtr<ZtCertificateIterator> own = getInternalIterator(flags);
    if (ZtPtr<ZtCertificateIterator> it =
            BaseCertStore::select(own.get(), count, criteria, (flags & ZT_CERT_FILTER_ANY) != 0)) {
        chain->push_back(it.get());
    }
    return ZtPtr<ZtCertificateIterator>(chain.get());
}

// Searches only this store's own lists; linked stores are not touched. As in add, the certificate
// is questioned before the lock is taken.
bool CertStoreCollection::removeCertificate(ZtCertificate* cert) {
    if (!cert) throw ZtException(ZT_E_BAD_ARGUMENT);
    auto* base = ztGetInterface<ZtBaseCert>(cert, ZT_IID_BASE_CERT);
    if (!base) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u32 list = listOf(base);
    const u32 group = base->getHashMapId();
    ZtPtr<ZtCertificate> removed;  // released after the lock
    // Declared after removed and so destroyed before it: the mutex is free again by the time the
    // last reference may go.
    std::lock_guard<std::mutex> lock(mutex_);
    return lists_[list].remove(cert, group, &removed);
}

void CertStoreCollection::close() {
    BaseCertList gone[2];  // released after the lock
    std::lock_guard<std::mutex> lock(mutex_);
    // Kind 0 carries no private-key restriction, so a closed store accepts certificates of both
    // sorts afterwards.
    kind_ = 0;
    lists_[0].moveTo(gone[0]);
    lists_[1].moveTo(gone[1]);
}

// The result is a copy with the X.509 certificates first, then the OpenPGP keys, without those of
// linked stores.
ZtCertificateList CertStoreCollection::certificates() const {
    std::lock_guard<std::mutex> lock(mutex_);
    ZtCertificateList all = lists_[0].all();
    ZtCertificateList keys = lists_[1].all();
    try {
        all.insert(all.end(), keys.begin(), keys.end());
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    return all;
}

u64 CertStoreCollection::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lists_[0].count() + lists_[1].count();
}

// Returns the number of OpenPGP keys the store holds afterwards, including earlier ones, not the
// number read. If an add throws, the keys before it stay.
u32 CertStoreCollection::loadPGP(ZtSession* session, ZtStream* keyRing) {
    if (!session || !keyRing) throw ZtException(ZT_E_NO_OBJECT);
    for (const ZtPtr<ZtCertificate>& key : ztReadKeyRing(session, keyRing))
        add(key.get(), 6, nullptr);
    std::lock_guard<std::mutex> lock(mutex_);
    // The 64-bit count is capped, not cut: a larger number gives 0xFFFFFFFF.
    return static_cast<u32>(std::min<u64>(lists_[1].count(), 0xFFFFFFFFu));
}

void CertStoreCollection::loadPayload(const u8* bytes, u32 length) {
    ZtPtr<ZtSession> session = getSession();
    // The cast is needed because the factory takes a writable pointer; the stream is used here
    // only to read the key ring.
    ZtPtr<ZtStream> stream = ztCreateMemoryStream(const_cast<u8*>(bytes), length);
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    loadPGP(session.get(), stream.get());
}

// ---- The store file
// ------------------------------------------------------------------------------

u32 CertStoreCollection::sizeMax(u32) const { return encode(nullptr, 0); }

u32 CertStoreCollection::save(void* out, u32 size, u32) const {
    // A null buffer with size 0 asks for the needed length; a null buffer with a size, or a buffer
    // with size 0, is an error.
    if ((out == nullptr) != (size == 0)) throw ZtException(ZT_E_BAD_ARGUMENT);
    return encode(static_cast<u8*>(out), size);
}

// Serves both sizeMax and save: it builds the whole structure each time and, when out is null,
// returns only its length. The lists are copied under the lock and encoded after it.
u32 CertStoreCollection::encode(u8* out, u32 size) const {
    ZtCertificateList certs, keys;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The file would hold only this store's own certificates, so a store with links is refused
        // instead of being saved in part.
        if (!linked_.empty()) throw ZtException(ZT_E_STORE_SAVE);
        certs = lists_[0].all();
        keys = lists_[1].all();
    }

    // The OpenPGP payload: every key's saved form, in list order.
    u64 total = 0;
    // Summed in 64 bits so that it cannot wrap before the check. The limit is the largest int, the
    // length type of ASN1_OCTET_STRING_set.
    for (const ZtPtr<ZtCertificate>& key : keys) total += key->sizeMax(0);
    if (total > 0x7FFFFFFF) throw ZtException(ZT_E_STORE_SAVE);
    ZtBuffer payload;
    u32 payloadLength = 0;
    if (total) {
        payload.allocate(static_cast<u32>(total), true);
        for (const ZtPtr<ZtCertificate>& key : keys) {
            // A key may write less than it announced, and the next one follows directly. With
            // announced sizes of 100 and 50, a first key that writes 90 bytes leaves 60 for the
            // second.
            const u32 rest = static_cast<u32>(total) - payloadLength;
            if (rest == 0) break;
            const u32 written = key->save(payload.bytes() + payloadLength, rest, 0);
            payloadLength += std::min(written, rest);
        }
    }

    InitOpenSSL::Init();
    Pkcs7Ptr p7(PKCS7_new());
    // Creates the signed structure with an empty data content inside, which the payload is later
    // written into. No signer is added.
    if (!p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signed) ||
        !PKCS7_content_new(p7.get(), NID_pkcs7_data)) {
        ERR_clear_error();
        throw ZtException(ZT_E_STORE_SAVE);
    }
    for (const ZtPtr<ZtCertificate>& cert : certs) {
        BaseCertOpenSSL* x509 = openSslOf(cert.get());
        if (!x509) continue;
        X509* x = nullptr;
        try {
            x = x509->getX509();
        } catch (const ZtException&) {
            continue;  // a certificate without its encoding is left out
        }
        // OpenSSL takes its own reference to the certificate, so freeing p7 does not take it away
        // from its owner.
        if (!PKCS7_add_certificate(p7.get(), x)) {
            ERR_clear_error();
            throw ZtException(ZT_E_STORE_SAVE);
        }
    }
    if (payloadLength && !ASN1_OCTET_STRING_set(p7->d.sign->contents->d.data, payload.bytes(),
                                                static_cast<int>(payloadLength))) {
        ERR_clear_error();
        throw ZtException(ZT_E_STORE_SAVE);
    }
    // The first call only measures; the second one writes.
    const int length = i2d_PKCS7(p7.get(), nullptr);
    if (length <= 0) {
        ERR_clear_error();
        throw ZtException(ZT_E_STORE_SAVE);
    }
    if (!out) return static_cast<u32>(length);
    // Checked before writing, so a buffer that is too small is left untouched.
    if (static_cast<u32>(length) > size) throw ZtException(ZT_E_BAD_ARGUMENT);
    // i2d_PKCS7 moves the pointer it is given past the written bytes, hence the copy.
    unsigned char* p = out;
    if (i2d_PKCS7(p7.get(), &p) != length) {
        ERR_clear_error();
        throw ZtException(ZT_E_STORE_SAVE);
    }
    return static_cast<u32>(length);
}

// Replaces the store's content with that of a store file. DER is tried first, then PEM. The size
// limit keeps the casts to int and long below from overflowing.
u32 CertStoreCollection::load(const void* data, u32 size, u32) {
    if (!data || size == 0 || size > 0x7FFFFFFF) throw ZtException(ZT_E_BAD_ARGUMENT);
    InitOpenSSL::Init();
    const u8* bytes = static_cast<const u8*>(data);
    // d2i_PKCS7 may move its pointer, so the PEM attempt starts from bytes instead.
    const unsigned char* p = bytes;
    Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(size)));
    const bool der = static_cast<bool>(p7);
    if (!der) {
        BioPtr bio(BIO_new_mem_buf(bytes, static_cast<int>(size)));
        if (bio) p7.reset(PEM_read_bio_PKCS7(bio.get(), nullptr, noPassphrase, nullptr));
    }
    // Clears what a failed attempt left in the thread's OpenSSL error queue, so that later calls
    // do not find it there.
    ERR_clear_error();
    // Neither DER nor PEM, or cut short: the store stays as it was.
    if (!p7) throw ZtException(ZT_E_BAD_ARGUMENT);

    // Everything is read into a store of its own first and handed over only when all of it was
    // read, so a bad file never costs the store what it held.
    ZtPtr<ZtSession> session = getSession();
    // Kind 0 lets certificates in with or without a private key.
    ZtPtr<CertStoreCollection> fresh(ztNew<CertStoreCollection>(session.get(), 0));
    STACK_OF(X509)* stack = nullptr;
    if (PKCS7_type_is_signed(p7.get()) && p7->d.sign)
        stack = p7->d.sign->cert;
    else if (PKCS7_type_is_signedAndEnveloped(p7.get()) && p7->d.signed_and_enveloped)
        stack = p7->d.signed_and_enveloped->cert;
    // Remembers the certificates so that they are tied to this store only once the hand-over is
    // done.
    std::vector<ZtPtr<X509CertApple>> made;
    // A PKCS#7 of another type, or one without certificates, leaves stack null and the loop does
    // not run; that is not an error.
    for (int i = 0; stack && i < sk_X509_num(stack); ++i) {
        X509* x = sk_X509_value(stack, i);
        if (!x) continue;
        ZtPtr<X509CertApple> cert = X509CertApple::create(x);
        fresh->add(cert.get(), 6, nullptr);
        try {
            made.push_back(cert);
        } catch (const std::bad_alloc&) {
            throw ZtException(ZT_E_OUT_OF_MEMORY);
        }
    }
    // The key ring travels only in a DER store file's data content.
    if (der && PKCS7_type_is_signed(p7.get()) && p7->d.sign && p7->d.sign->contents &&
        PKCS7_type_is_data(p7->d.sign->contents) && p7->d.sign->contents->d.data) {
        const ASN1_OCTET_STRING* content = p7->d.sign->contents->d.data;
        const int length = ASN1_STRING_length(content);
        // Content below the minimum length counts as no key ring and is ignored, not reported.
        if (length >= static_cast<int>(kMinPayload))
            fresh->loadPayload(ASN1_STRING_get0_data(content), static_cast<u32>(length));
    }

    BaseCertList gone[2];  // the old contents, released after the lock
    {
        // Both lists change under one lock, so no other thread sees old X.509 certificates beside
        // new keys. The fresh store is known only to this call and needs no lock.
        std::lock_guard<std::mutex> lock(mutex_);
        kind_ = 0;
        lists_[0].moveTo(gone[0]);
        lists_[1].moveTo(gone[1]);
        fresh->lists_[0].moveTo(lists_[0]);
        fresh->lists_[1].moveTo(lists_[1]);
    }
    // Done outside the lock, like the other calls into certificates.
    for (const ZtPtr<X509CertApple>& cert : made) cert->setValidationStore(this);
    return size;
}
