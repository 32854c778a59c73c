/*
 * Turns a recipient search text into certificates by walking the configured stores. initialize
 * makes one entry per store, connect opens an entry on demand, and findPublicCert splits the text
 * with searchKind and stops after the first store whose certificates pass the tests. Directory
 * answers must pass both isValidCert and trustDirectoryCert, local ones isValidCert alone. A
 * nonzero entry status marks a failure and keeps connect from trying again. initialize has to come
 * first, since it supplies the session and the search object.
 */
#include "options/cert_store_mgr.h"

#include <strings.h>

#include <cwchar>

#include "api/zt_certificate_factories.h"
#include "core/zt_exception.h"
#include "core/zt_ids.h"
#include "core/zt_string.h"

namespace {

constexpr u32 kLdapScopeSubtree = 2;
// Key-usage bits of the first byte of the extension: what an encryption or signing search needs.
constexpr u32 kUsageKeyEncipherment = 0x20;
constexpr u32 kUsageDigitalSignature = 0x80;
// A status word that says the certificate cannot be trusted now.
constexpr u32 kUntrustedNow = ZT_CERT_STATUS_TIME | ZT_CERT_STATUS_CHAIN_TIME |
                              ZT_CERT_STATUS_EVALUATION | ZT_CERT_STATUS_UNTRUSTED;
// The code an entry keeps when it names no server: nothing was contacted.
constexpr u32 kNoServer = ZT_E_BAD_ARGUMENT;

struct Prefix {
    const wchar_t* text;
    u32 kind;
};
// The first match wins, so "kid=0x" must stand before "kid=": otherwise "kid=0x1A" would leave
// "0x1A" instead of "1A" as the text to search for.
const Prefix kPrefixes[] = {
    {L"e=", CertStoreMgr::kKindEmail},   {L"cn=", CertStoreMgr::kKindName},
    {L"f=", CertStoreMgr::kKindFilter},  {L"kid=0x", CertStoreMgr::kKindKeyId},
    {L"kid=", CertStoreMgr::kKindKeyId}, {L"0x", CertStoreMgr::kKindKeyId},
};

bool algorithmIs(const ZtString& name, const char* expected) {
    return strcasecmp(name.toUtf8().c_str(), expected) == 0;
}

ZtCertStoreData* dataOf(const CertStoreMgr::CERT_STORE_ENTRY& entry) {
    if (!entry.data) throw ZtException(ZT_E_NO_OBJECT);
    return entry.data.get();
}

}  // namespace

CertStoreMgr::~CertStoreMgr() { close(); }

void CertStoreMgr::initialize(ZtSession* session, ZtCertConfigData* config, Callback callback,
                              void* user) {
    // Tested before close, so a null session leaves the present entries and search object in
    // place.
    if (!session) throw ZtException(ZT_E_BAD_ARGUMENT);
    close();
    session_ = session;
    callback_ = callback;
    user_ = user;
    search_ = ztCreateCertificateSearch(session, 0);
    // Without a configuration the list stays empty until addLdapConnect fills it; findPrivateCert
    // needs only search_ and still works.
    if (!config) return;
    for (u32 i = 0, n = config->getStoreCount(); i < n; ++i) {
        CERT_STORE_ENTRY entry;
        entry.data = config->getStore(i);
        entries_.push_back(std::move(entry));
    }
}

void CertStoreMgr::close() {
    search_ = nullptr;
    entries_.clear();
}

// When the entry lives in entries_, the pointer handed out holds only until that vector grows or
// loses an element, so a callback must not keep it.
void CertStoreMgr::tell(CERT_STORE_ENTRY* entry, u32 status) {
    if (callback_) callback_(entry, status, user_);
}

bool CertStoreMgr::connect(CERT_STORE_ENTRY* entry) {
    if (!entry) throw ZtException(ZT_E_BAD_ARGUMENT);
    // Must come before the client test below: a client whose open failed stays in the entry, and
    // only the nonzero status tells it from a connected one.
    if (entry->status != 0) return false;
    ZtCertStoreData* data = dataOf(*entry);
    switch (data->getType()) {
        case ZT_CERT_STORE_ENTRY_LDAP: {
            auto* ldap =
                static_cast<ZtLdapConnectData*>(data->getInterface(ZT_IID_LDAP_CONNECT_DATA));
            if (!ldap) return false;
            if (entry->client) return true;
            const wchar_t* server = ldap->getServer();
            if (!server || !*server) {
                // An entry without a server is never sent anywhere (the client library would
                // otherwise pick a default host of its own).
                entry->status = kNoServer;
                tell(entry, entry->status);
                return false;
            }
            ZtString user;
            ZtSimpleSecureString password;
            ldap->getLogin(user, password);
            if (!session_) throw ZtException(ZT_E_NO_OBJECT);
            ZtPtr<ZtObject> object = session_->createObject(ZT_IID_CERTIFICATE_LDAP, nullptr);
            auto* client =
                object
                    ? static_cast<ZtCertificateLdap*>(object->getInterface(ZT_IID_CERTIFICATE_LDAP))
                    : nullptr;
            if (!client) {
                tell(entry, 0);
                return false;
            }
            entry->client = client;
            client->setDefaultBase(ldap->getBase());
            // An empty user or password is passed as null, and the configured timeout is
            // multiplied by 1000, so 30 becomes 30000.
            const bool opened =
                client->open(server, ldap->getPort(), user.isEmpty() ? nullptr : user.c_str(),
                             password.isEmpty() ? nullptr : password.c_str(),
                             ldap->getTimeout() * 1000, ldap->getConnectFlags());
            if (!opened) {
                entry->status = client->getError();
                // A failure without a code of its own still stops further attempts.
                if (entry->status == 0) entry->status = ZT_E_NOT_AVAILABLE;
            }
            tell(entry, entry->status);
            return opened;
        }
        case ZT_CERT_STORE_ENTRY_LOCAL: {
            if (entry->store) return true;
            auto* local = static_cast<ZtCertStoreLocalData*>(
                data->getInterface(ZT_IID_CERT_STORE_LOCAL_DATA));
            if (!local) {
                tell(entry, 0);
                return false;
            }
            const wchar_t* location = local->getLocation();
            // The session's own stores need no opening. The answer is true with entry->store still
            // null, and findPublicCert then searches through search_.
            if (local->getOpenFlags() == 0 && (!location || !*location)) return true;
            // The exception ends here as the entry's status, so findPublicCert skips a store that
            // cannot be opened and goes on to the next.
            try {
                entry->store = ztCreateCertificateStore(session_.get(), local->getOpenFlags(),
                                                        location && *location ? location : nullptr);
            } catch (const ZtException& e) {
                entry->status = e.code;
            }
            tell(entry, entry->status);
            return entry->store != nullptr;
        }
        default: return false;
    }
}

// Only the first directory of the same name is dropped, its connection with it. The new entry goes
// to the end, so replacing A in the order A, B gives B, A and B is then searched first. Without
// connectNow the answer is true.
bool CertStoreMgr::addLdapConnect(ZtLdapConnectData* ldapData, bool connectNow) {
    const wchar_t* name = ldapData ? ldapData->getName() : nullptr;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        ZtCertStoreData* data = dataOf(*it);
        if (data->getType() == ZT_CERT_STORE_ENTRY_LDAP && name &&
            std::wcscmp(data->getName(), name) == 0) {
            entries_.erase(it);
            break;
        }
    }
    CERT_STORE_ENTRY entry;
    entry.data = ldapData;
    bool result = true;
    entries_.push_back(std::move(entry));
    if (connectNow) result = connect(&entries_.back());
    return result;
}

bool CertStoreMgr::isValidCert(u32 flags, ZtCertificate* cert) {
    if (!cert) return false;
    const u32 type = cert->getType();
    if (type == 1 && !(flags & 0x4)) return false;
    if (type == 2 && !(flags & 0x8)) return false;
    ZtString algorithm;
    cert->getText(algorithm, ZT_CERT_KEY_ALGORITHM);
    if (flags & 0x1) {
        // With X.509 allowed only RSA passes, for OpenPGP keys too: flags 0xD refuse Elgamal,
        // flags 0x9 accept it.
        if (flags & 0x4) {
            if (!algorithmIs(algorithm, "RSA")) return false;
        } else if (flags & 0x8) {
            if (!algorithmIs(algorithm, "RSA") && !algorithmIs(algorithm, "Elgamal")) return false;
        }
        return type != 2 || cert->isEncryptionKey();
    }
    // A signing search takes every type its flags allow.
    if (!algorithmIs(algorithm, "RSA") && !algorithmIs(algorithm, "DSA")) return false;
    return type != 2 || cert->isSigningKey();
}

// Prefixes are matched case-sensitively. Null text counts as a name, with null as the rest, so
// callers must test the rest before using it.
u32 CertStoreMgr::searchKind(const wchar_t* text, const wchar_t** rest) {
    if (rest) *rest = text;
    if (!text) return kKindName;
    for (const Prefix& p : kPrefixes) {
        const size_t n = std::wcslen(p.text);
        if (std::wcsncmp(text, p.text, n) == 0) {
            if (rest) *rest = text + n;
            return p.kind;
        }
    }
    const wchar_t* at = std::wcschr(text, L'@');
    return at && std::wcschr(at + 1, L'.') ? kKindEmail : kKindName;
}

bool CertStoreMgr::trustDirectoryCert(ZtCertificate* cert, u32 flags, u32 kind,
                                      const wchar_t* text) {
    if (cert->getType() != 1) return false;  // a directory's answers are X.509 certificates
    u32 detail = 0;
    if (cert->check(0, &detail) & kUntrustedNow) return false;
    const u32 usage = (flags & 0x1) ? kUsageKeyEncipherment : kUsageDigitalSignature;
    // The status argument is 0 and only the key-usage bit of the answer counts here; time, chain
    // and trust were judged by check just above.
    if (ztCertificateStrictCheck(session_.get(), cert, 0, usage, ZT_CERT_STRICT_KEY_USAGE) &
        ZT_CERT_STATUS_KEY_USAGE)
        return false;
    if (kind == kKindEmail) {
        auto* base = static_cast<ZtBaseCert*>(cert->getInterface(ZT_IID_BASE_CERT));
        if (!base || !text || !base->hasName(text, ZT_CERT_NAME_EMAIL)) return false;
    }
    return true;
}

u32 CertStoreMgr::findPublicCert(const wchar_t* text, std::vector<ZtPtr<ZtCertificate>>& out,
                                 u32 flags, u32 selectFlags) {
    out.clear();
    // Flags that name no certificate type allow both: 0x1 becomes 0xD.
    const u32 v = (flags & 0xC) ? flags : flags | 0xC;
    const wchar_t* rest = text;
    const u32 kind = searchKind(text, &rest);
    // The directory's select flags: bit 1 of the search flags moves to bit 0, and bits 16 to 23
    // come from selectFlags. Flags 0x3 with selectFlags 0 give 0x107.
    const u32 d = ((v & 0x1) ? 0x106u : 0x206u) | ((v >> 1) & 1) | (selectFlags & 0xFF0000);
    const u32 u = (v & 0x1) ? 0x1000000u : 0x2000000u;
    // The local stores' flags carry the purpose and the kind: an encryption search by e-mail gives
    // 0x1020000, a filter search adds no kind bit.
    u32 s = u;
    if (kind == kKindName) s |= 0x10000;
    if (kind == kKindEmail) s |= 0x20000;
    if (kind == kKindKeyId) s |= 0x40000;

    for (CERT_STORE_ENTRY& entry : entries_) {
        if (!out.empty()) break;
        ZtCertStoreData* data = dataOf(entry);
        // The searched bit is tested first, so an entry switched off is never connected from here.
        if (!(data->getFlags() & ZT_CERT_STORE_ENTRY_SEARCHED) || !connect(&entry)) continue;
        const ZT_CERT_STORE_ENTRY_TYPE type = data->getType();
        if (type == ZT_CERT_STORE_ENTRY_LDAP) {
            if (v & 0x10) continue;
            if (!entry.client) throw ZtException(ZT_E_NO_OBJECT);
            ZtPtr<ZtCertificateIterator> found =
                entry.client->search(nullptr, kLdapScopeSubtree, kind, rest, d);
            if (!found) {
                // A null iterator with error code 0 leaves the status at 0, so this directory is
                // asked again by the next search.
                entry.status = entry.client->getError();
                if (entry.status != 0) tell(&entry, entry.status);
                continue;
            }
            found->reset();
            // A directory may add several certificates, a local store at most one.
            while (ZtPtr<ZtCertificate> cert = found->next())
                if (isValidCert(v, cert.get()) && trustDirectoryCert(cert.get(), v, kind, rest))
                    out.push_back(cert);
        } else if (type == ZT_CERT_STORE_ENTRY_LOCAL) {
            if (kind == kKindFilter || !rest) continue;
            ZtPtr<ZtCertificate> cert;
            if (entry.store)
                cert = entry.store->findBySubject(rest, s);
            else if (search_)
                cert = search_->findBySubject(rest, s | 7);
            if (cert && isValidCert(v, cert.get())) out.push_back(cert);
        }
    }
    return static_cast<u32>(out.size());
}

// Asks only search_, not the configured entries, and does not apply isValidCert. The flags follow
// findPublicCert's layout for a signing search with bit 0 added; a filter text is searched without
// a kind bit.
ZtPtr<ZtCertificate> CertStoreMgr::findPrivateCert(const wchar_t* text) {
    if (!search_ || !text) return nullptr;
    const wchar_t* rest = text;
    u32 flags = 0x2000001;
    switch (searchKind(text, &rest)) {
        case kKindName: flags = 0x2010001; break;
        case kKindEmail: flags = 0x2020001; break;
        case kKindKeyId: flags = 0x2040001; break;
        default: break;
    }
    return search_->findBySubject(rest, flags);
}
