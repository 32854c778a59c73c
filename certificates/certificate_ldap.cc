/*
 * Finds certificates in an LDAP directory or on an HTTP key server, with one client object for
 * either kind. A call to open drops whatever was open, then fills connection_ for a directory or
 * url_ for a key server; search picks its path by which of them is set and throws when neither is.
 * A directory search runs down through performSearch, processEntry, processValues and readValue,
 * gathering certificates and the member names still to visit. A key-server search sends one
 * request, cuts the armoured block out of the reply and reads it into keyServerStore_. LDAP result
 * codes are kept in lastError_.
 */
#include "certificates/certificate_ldap.h"

#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

#include "api/stream_factories.h"
#include "certificates/cert_store_collection.h"
#include "certificates/certificate_factories.h"
#include "platform/key_store.h"
#include "platform/network_libraries.h"
#include "platform/trust_bundle.h"

namespace {

[[noreturn]] void fail(u32 code) { throw ZtException(code); }

// A server name that cannot change the structure of the URL it goes into: no blanks or control
// characters (an LDAP URL list), no path, query, fragment or user part.
bool isHostText(const wchar_t* host) {
    if (!host || !*host) return false;
    for (const wchar_t* c = host; *c; ++c) {
        // Everything below 0x21 covers the control characters and the blank. The backslash is
        // refused along with the URL delimiters.
        if (*c < 0x21 || *c == 0x7F || *c == L'/' || *c == L'?' || *c == L'#' || *c == L'@' ||
            *c == L'\\') {
            return false;
        }
    }
    return true;
}

// A null pointer becomes an empty string, so an optional argument such as the user name needs no
// check at the call.
std::string utf8(const wchar_t* text) { return text ? ZtString(text).toUtf8() : std::string(); }

bool hasText(const wchar_t* text) { return text && *text; }

// ASCII letters only, whatever the process locale says.
std::string lowerAscii(std::string text) {
    // Bytes of multi-byte UTF-8 characters lie outside A-Z and pass unchanged. performSearch uses
    // the result as a key: "CN=Sales" and "cn=sales" both become "cn=sales" and count as one DN.
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Takes an unsigned char so that UTF-8 bytes from 0x80 up compare as large values and fall outside
// all the ranges; percentEncode then escapes them.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

u32 ztCreateIterator(ZtPtr<ZtCertificateIterator>& out, const ZtCertificateList& certs) {
    ZtPtr<ObjectIterator<ZtPtr<ZtCertificate>>> it = ObjectIterator<ZtPtr<ZtCertificate>>::create();
    for (const ZtPtr<ZtCertificate>& cert : certs) it->push_back(cert);
    out = ZtPtr<ZtCertificateIterator>(it.get());
    return static_cast<u32>(it->size());
}

// ---- Creation -----------------------------------------------------------------------------------

ZtPtr<CertificateLdap> CertificateLdap::create(ZtSession* session) {
    // Only this factory refuses a null session. The constructor is public and accepts one, which
    // is why searchKeyServer tests session_ again.
    if (!session) fail(ZT_E_BAD_ARGUMENT);
    return ZtPtr<CertificateLdap>(ztNew<CertificateLdap>(session));
}

CertificateLdap::CertificateLdap(ZtSession* session) : session_(session) {}

CertificateLdap::~CertificateLdap() {
    // Unbinds directly instead of calling close, since there is no state left to reset and no one
    // to read the result code.
    if (connection_) ztLdapLibrary().ldap_unbind_ext_s(connection_, nullptr, nullptr);
}

// Both ids give the same interface pointer; no reference is added here.
ZtObject* CertificateLdap::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_CERTIFICATE_LDAP:
        case ZT_CID_CERTIFICATE_LDAP: return static_cast<ZtCertificateLdap*>(this);
        default: return nullptr;
    }
}

// ---- Opening and closing ------------------------------------------------------------------------

bool CertificateLdap::open(const wchar_t* server, u32 port, const wchar_t* user,
                           const wchar_t* password, u32 timeout, u32 flags) {
    // Closing comes before the flags are checked, so even an open that throws or returns false
    // ends the previous connection.
    close();
    if (flags & ~u32(ZT_LDAP_OPEN_MASK)) fail(ZT_E_BAD_ARGUMENT);
    // The flag one bit above ZT_LDAP_VERSION3 implies it: shifting right by one moves that bit
    // onto the version bit, and the mask drops the rest.
    flags |= (flags >> 1) & ZT_LDAP_VERSION3;
    const wchar_t* host = hasText(server) ? server : kLDAP_DEFAULT_SERVER;
    if (!isHostText(host)) {
        lastError_ = LDAP_PARAM_ERROR;
        return false;
    }
    // Must be stored before openLdap runs, which reads the scheme, protocol version and referral
    // choice from flags_. A failed open clears it again through close.
    flags_ = flags;
    if (!(flags & ZT_LDAP_HTTP)) return openLdap(host, port, user, password, timeout);

    // A key server: only the address is kept; nothing goes out before a search.
    url_ = (flags & ZT_LDAP_SECURE) ? L"https://" : L"http://";
    url_ += host;
    user_ = ZtSimpleSecureString(user);
    password_ = ZtSimpleSecureString(password);
    // Zero milliseconds means the default of 120000, not "no limit". The value is used later by
    // searchKeyServer.
    timeout_ = timeout ? timeout : kDefaultTimeoutMs;
    if (flags & ZT_LDAP_HKP) {
        // The look-up path ends in "search=", so the encoded search text can be appended straight
        // to it. It replaces a base set earlier, and setDefaultBase leaves it alone while this
        // server is open.
        defaultBase_ = kHKP_LOOKUP_PATH;
        if (port == 0 || port > 65535) port = 11371;
    } else if (port == 0) {
        // Without HKP and without a port the URL stays bare, and the scheme's own default port
        // applies.
        return true;
    }
    url_ += L":";
    url_ += std::to_wstring(port).c_str();
    return true;
}

std::string CertificateLdap::ldapUrl(const wchar_t* server, u32 port, u32 flags) {
    if (port == 0) port = (flags & ZT_LDAP_SECURE) ? 636 : 389;
    const bool secure = (flags & ZT_LDAP_SECURE) || port == 636;
    return std::string(secure ? "ldaps://" : "ldap://") +
           utf8(hasText(server) ? server : kLDAP_DEFAULT_SERVER) + ":" + std::to_string(port);
}

bool CertificateLdap::openLdap(const wchar_t* host, u32 port, const wchar_t* user,
                               const wchar_t* password, u32 timeout) {
    const std::string url = ldapUrl(host, port, flags_);
    const bool secure = url.compare(0, 8, "ldaps://") == 0;
    // This only prepares the handle; OpenLDAP connects at the first operation. The time-outs and
    // TLS options set below are therefore in place before anything is sent.
    lastError_ = ztLdapLibrary().ldap_initialize(&connection_, url.c_str());
    if (lastError_ != LDAP_SUCCESS) return failOpen(lastError_);
    const int version = (flags_ & ZT_LDAP_VERSION3) ? LDAP_VERSION3 : LDAP_VERSION2;
    lastError_ = ztLdapLibrary().ldap_set_option(connection_, LDAP_OPT_PROTOCOL_VERSION, &version);

    // The password only in wiped buffers, and never over a connection without TLS.
    ZtSimpleSecureString secretText(password);
    ZtSimpleSecureBuffer secret;
    u32 secretLength = 0;
    secretText.convertToMultiByte(secret, &secretLength, 65001);
    if (!setConnectionOptions(timeout ? timeout : kDefaultTimeoutMs, secure || secretLength)) {
        return failOpen(lastError_);
    }
    // Has to stay ahead of the bind: the bind sends the password, and a failed StartTLS must leave
    // through failOpen before that.
    if (secretLength && !secure) {
        const int started = ztLdapLibrary().ldap_start_tls_s(connection_, nullptr, nullptr);
        if (started != LDAP_SUCCESS) return failOpen(started);
    }
    const std::string dn = utf8(user);
    // The berval only points into `secret`, which must live until the bind returns. An empty
    // password gives length 0 and a null pointer.
    berval credentials{secretLength, secretLength ? static_cast<char*>(secret.getData()) : nullptr};
    lastError_ = ztLdapLibrary().ldap_sasl_bind_s(connection_, dn.c_str(), LDAP_SASL_SIMPLE,
                                                  &credentials, nullptr, nullptr, nullptr);
    if (lastError_ != LDAP_SUCCESS) return failOpen(lastError_);
    if (flags_ & ZT_LDAP_NO_REFERRALS) {
        lastError_ = ztLdapLibrary().ldap_set_option(connection_, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    }
    return true;
}

bool CertificateLdap::setConnectionOptions(u32 timeout, bool tls) {
    // Splits milliseconds into seconds and microseconds: 2500 gives tv_sec 2 and tv_usec 500000.
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(timeout / 1000);
    limit.tv_usec = static_cast<suseconds_t>((timeout % 1000) * 1000);
    lastError_ = ztLdapLibrary().ldap_set_option(connection_, LDAP_OPT_NETWORK_TIMEOUT, &limit);
    if (lastError_ == LDAP_SUCCESS) {
        lastError_ = ztLdapLibrary().ldap_set_option(connection_, LDAP_OPT_TIMEOUT, &limit);
    }
    // Two outcomes meet here: a failed time-out returns false, while a connection without TLS is
    // finished and returns true.
    if (lastError_ != LDAP_SUCCESS || !tls) return lastError_ == LDAP_SUCCESS;

    // GnuTLS reads its roots from files of one format only: the system bundle and the anchors go
    // to it as one PEM file, read when the connection's TLS context is made.
    const int demand = LDAP_OPT_X_TLS_DEMAND;
    lastError_ = ztLdapLibrary().ldap_set_option(connection_, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
    if (lastError_ != LDAP_SUCCESS) return false;
    // `roots` must stay in scope until LDAP_OPT_X_TLS_NEWCTX has been set, since that step reads
    // the file at its path. The new context takes up the options set before it, so it comes last;
    // the value 0 asks for a client context. A ZtException from the bundle becomes
    // LDAP_LOCAL_ERROR, so openLdap can close the connection and return false.
    try {
        TrustBundle roots(KeyStore::user());
        lastError_ = ztLdapLibrary().ldap_set_option(connection_, LDAP_OPT_X_TLS_CACERTFILE,
                                                     roots.path().c_str());
        const int server = 0;
        if (lastError_ == LDAP_SUCCESS) {
            lastError_ =
                ztLdapLibrary().ldap_set_option(connection_, LDAP_OPT_X_TLS_NEWCTX, &server);
        }
    } catch (const ZtException&) {
        lastError_ = LDAP_LOCAL_ERROR;
    }
    return lastError_ == LDAP_SUCCESS;
}

// The code is stored after close, because close overwrites lastError_ with the result of the
// unbind. It is passed by value, so handing in lastError_ itself works.
bool CertificateLdap::failOpen(int error) {
    close();
    lastError_ = error;
    return false;
}

// May be called when nothing is open; lastError_ then keeps its value. With connection_ null and
// url_ empty, the next search throws ZT_E_NOT_AVAILABLE. Clearing flags_ also lets setDefaultBase
// work again after an HKP server.
void CertificateLdap::close() {
    if (connection_) {
        lastError_ = ztLdapLibrary().ldap_unbind_ext_s(connection_, nullptr, nullptr);
        connection_ = nullptr;
    }
    url_.truncate(0);
    user_.truncate(0);
    password_.truncate(0);
    keyServerStore_.reset();
    flags_ = 0;
}

void CertificateLdap::setDefaultBase(const wchar_t* base) {
    // While an HKP server is open the base is its look-up path, and another value would break the
    // request URL. Otherwise null sets an empty base.
    if ((flags_ & ZT_LDAP_HTTP) && (flags_ & ZT_LDAP_HKP)) return;
    defaultBase_ = base ? base : L"";
}

// ---- Searching ----------------------------------------------------------------------------------

ZtPtr<ZtCertificateIterator> CertificateLdap::search(const wchar_t* base, u32 scope, u32 kind,
                                                     const wchar_t* text, u32 flags) {
    if (!connection_ && url_.isEmpty()) fail(ZT_E_NOT_AVAILABLE);
    // Only a null base selects the default; an empty string is used as it is, which for a
    // directory means the root of the tree.
    const ZtString searchBase(base ? base : defaultBase_.c_str());
    // open never leaves both connection_ and url_ set, so a URL that is not empty means a key
    // server.
    if (!url_.isEmpty()) return searchKeyServer(searchBase, kind, text);

    std::string filter;
    switch (kind) {
        case ZT_LDAP_SEARCH_ALL: filter = kLDAP_FILTER_ANY; break;
        case ZT_LDAP_SEARCH_FILTER:
            if (!hasText(text)) fail(ZT_E_BAD_ARGUMENT);
            filter = utf8(text);  // the caller's own filter
            break;
        case ZT_LDAP_SEARCH_CN:
        case ZT_LDAP_SEARCH_EMAIL:
            if (!hasText(text)) fail(ZT_E_BAD_ARGUMENT);
            // The text is escaped so that it stays a plain value: a "*" in it is matched literally
            // and a ")" cannot end the filter early.
            filter = std::string(kind == ZT_LDAP_SEARCH_CN ? "(cn=" : "(mail=") +
                     escapeFilterValue(text) + ")";
            break;
        // ZT_LDAP_SEARCH_KEY_ID ends here too, as it is meaningful for key servers only.
        default: fail(ZT_E_BAD_ARGUMENT);
    }
    ZtCertificateList results;
    performSearch(searchBase.toUtf8(), static_cast<int>(scope), filter, flags, results);
    // Null covers both "nothing matched" and a search that the server refused; getError tells them
    // apart through the code performSearch stored.
    if (results.empty()) return nullptr;
    ZtPtr<ZtCertificateIterator> it;
    ztCreateIterator(it, results);
    return it;
}

ZtPtr<ZtCertificateIterator> CertificateLdap::searchKeyServer(const ZtString& base, u32 kind,
                                                              const wchar_t* text) {
    std::string request = url_.toUtf8() + base.toUtf8();
    switch (kind) {
        case ZT_LDAP_SEARCH_ALL: break;
        case ZT_LDAP_SEARCH_FILTER:
        case ZT_LDAP_SEARCH_CN:
        case ZT_LDAP_SEARCH_EMAIL:
            if (!hasText(text)) fail(ZT_E_BAD_ARGUMENT);
            request += percentEncode(text);
            break;
        case ZT_LDAP_SEARCH_KEY_ID:
            if (!hasText(text)) fail(ZT_E_BAD_ARGUMENT);
            // The prefix is added here, so the caller passes the bare hexadecimal digits.
            request += "0x" + percentEncode(text);
            break;
        default: return nullptr;
    }
    if (!session_) fail(ZT_E_NO_OBJECT);

    HttpRequest http;
    http.url = request;
    http.headers = {{"Accept", "application/pgp-keys"}};
    // Capped at the largest signed 32-bit value. The connect limit is then lowered where needed,
    // so that it never exceeds the total.
    http.totalTimeoutMs = std::min<u32>(timeout_, 0x7FFFFFFF);
    http.connectTimeoutMs = std::min(http.totalTimeoutMs, http.connectTimeoutMs);
    // The senses are opposite: cancel_ returns true to stop, the progress callback returns false
    // to stop.
    if (cancel_) http.progress = [this](u64, u64) { return !cancel_(); };
    ZtBuffer reply;
    const HttpResult result = ztHttpSend(http, reply);
    if (result.cancelled) fail(ZT_E_CANCEL);
    if (result.unavailable) fail(ZT_E_NOT_AVAILABLE);
    if (!result.ok || reply.getLength() == 0) return nullptr;
    if (!(flags_ & ZT_LDAP_HKP)) return nullptr;

    u32 start = 0;
    u32 end = 0;
    if (!findArmourBlock(reply.bytes(), reply.getLength(), start, end)) return nullptr;
    ZtBuffer block;
    // Only the armoured part goes to the reader; text around it in the reply is dropped.
    block.assign(reply.bytes() + start, end - start);
    ZtPtr<ZtStream> stream = ztCreateMemoryStream(block.bytes(), block.getLength());
    // The key-ring reader's failures propagate; the store of the last search stays meanwhile.
    ZtPtr<CertStoreCollection> store = CertStoreCollection::create(session_.get(), stream.get(), 0);
    keyServerStore_ = ZtPtr<ZtCertificateStore>(store.get());
    if (!keyServerStore_) fail(ZT_E_NO_OBJECT);
    return keyServerStore_->getIterator(0);
}

// Finds three marks in turn, each search starting behind the previous mark, so an "-----END" ahead
// of the "-----BEGIN" is ignored. For "xx-----BEGIN A-----\nK\n-----END A-----\n" begin is 2, tail
// 22 and close 32, giving start 2 and end 37. Only the first block is reported, and start and end
// are left untouched on false.
bool CertificateLdap::findArmourBlock(const u8* reply, u32 length, u32& start, u32& end) {
    if (!reply || length == 0) return false;
    const char* text = reinterpret_cast<const char*>(reply);
    const std::string_view all(text, length);
    const size_t begin = all.find("-----BEGIN");
    if (begin == std::string_view::npos || begin + 10 > length) return false;
    const size_t tail = all.find("-----END", begin + 10);
    if (tail == std::string_view::npos || tail + 8 > length) return false;
    const size_t close = all.find("-----", tail + 8);
    if (close == std::string_view::npos) return false;
    start = static_cast<u32>(begin);
    end = static_cast<u32>(close + 5);
    return true;
}

std::string CertificateLdap::percentEncode(const wchar_t* text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps c >> 4 between 0 and 15 as an index into kHex; a negative char would
    // index before it. "@" (0x40) becomes "%40", and a two-byte character becomes two escapes.
    for (unsigned char c : utf8(text)) {
        if (isUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

std::string CertificateLdap::escapeFilterValue(const wchar_t* text) {
    const std::string value = utf8(text);
    berval in{static_cast<ber_len_t>(value.size()), const_cast<char*>(value.data())};
    berval out{0, nullptr};
    // The library allocates the output, so it is copied into a string and released with liblber's
    // own ber_memfree.
    if (ztLdapLibrary().ldap_bv2escaped_filter_value(&in, &out) != 0 || !out.bv_val)
        fail(ZT_E_OUT_OF_MEMORY);
    std::string escaped(out.bv_val, out.bv_len);
    ztLberLibrary().ber_memfree(out.bv_val);
    return escaped;
}

// Runs the caller's search first, then one search for each member DN, all with the same scope.
// Only the first pass sets the return value and lastError_; a member that cannot be searched is
// passed over and leaves the earlier results in place.
int CertificateLdap::performSearch(const std::string& base, int scope, const std::string& filter,
                                   u32 flags, ZtCertificateList& results) {
    char* attributes[] = {const_cast<char*>(kLDAP_ATTR_USER_CERTIFICATE),
                          const_cast<char*>(kLDAP_ATTR_USER_CERTIFICATE_BINARY),
                          const_cast<char*>(kLDAP_ATTR_MEMBER), nullptr};
    struct Pending {
        std::string dn;
        u32 depth;
    };
    // Used as a stack. The depth is 0 for the caller's search, 1 for members found by it, and so
    // on.
    std::vector<Pending> pending;
    std::set<std::string> searched;  // member DNs already searched, in lower case
    u32 memberSearches = 0;

    std::string passBase = base;
    std::string passFilter = filter;
    u32 depth = 0;
    int first = LDAP_SUCCESS;
    for (bool firstPass = true;; firstPass = false) {
        LDAPMessage* message = nullptr;
        const int rc = ztLdapLibrary().ldap_search_ext_s(connection_, passBase.c_str(), scope,
                                                         passFilter.c_str(), attributes, 0, nullptr,
                                                         nullptr, nullptr, LDAP_NO_LIMIT, &message);
        if (firstPass) {
            first = rc;
            lastError_ = rc;
        }
        // The two codes besides success can still come with entries, which are used rather than
        // thrown away.
        if (rc == LDAP_SUCCESS || rc == LDAP_SIZELIMIT_EXCEEDED || rc == LDAP_PARTIAL_RESULTS) {
            for (LDAPMessage* entry = ztLdapLibrary().ldap_first_entry(connection_, message); entry;
                 entry = ztLdapLibrary().ldap_next_entry(connection_, entry)) {
                std::vector<std::string> members;
                ZtCertificateList found;
                processEntry(entry, members, found);
                for (std::string& member : members)
                    pending.push_back({std::move(member), depth + 1});
                if (!found.empty()) {
                    // Each entry contributes at most one certificate, chosen by the caller's flags
                    // from all those the entry holds.
                    ZtPtr<ZtCertificate> best = BaseCertStore::selectBestCert(found, flags);
                    if (best) results.push_back(std::move(best));
                }
            }
        }
        // Entries belong to the message, so it is freed only after the loop over them. OpenLDAP
        // may return a message with a failing code as well, hence the test on the pointer alone.
        if (message) ztLdapLibrary().ldap_msgfree(message);

        // Members last-in first-out, each DN once, no deeper than the limit: a group that
        // contains itself, directly or through others, ends.
        bool more = false;
        while (!pending.empty() && memberSearches < kMaxMemberSearches) {
            Pending next = std::move(pending.back());
            pending.pop_back();
            // The depth test comes first, so a DN dropped for its depth is not recorded and can
            // still be searched if it turns up nearer the top. Depth 16 is searched, 17 is not. If
            // A and B contain each other and the caller searches A, B follows at depth 1, then A
            // as a member at depth 2; B at depth 3 is already recorded, and the loop ends.
            if (next.depth > kMaxGroupDepth || !searched.insert(lowerAscii(next.dn)).second) {
                continue;
            }
            passBase = std::move(next.dn);
            passFilter = kLDAP_FILTER_ANY;
            depth = next.depth;
            ++memberSearches;
            more = true;
            break;
        }
        // Reached when the stack is empty or kMaxMemberSearches is used up; DNs still waiting are
        // then dropped.
        if (!more) return first;
    }
}

// Walks the attributes of one entry. The name, the values and the position each have their own
// release call, and the name must stay valid until processValues has compared it.
u32 CertificateLdap::processEntry(LDAPMessage* entry, std::vector<std::string>& members,
                                  ZtCertificateList& found) {
    u32 count = 0;
    BerElement* position = nullptr;
    for (char* attribute = ztLdapLibrary().ldap_first_attribute(connection_, entry, &position);
         attribute; attribute = ztLdapLibrary().ldap_next_attribute(connection_, entry, position)) {
        if (berval** values = ztLdapLibrary().ldap_get_values_len(connection_, entry, attribute)) {
            count += processValues(attribute, values, members, found);
            ztLdapLibrary().ldap_value_free_len(values);
        }
        ztLdapLibrary().ldap_memfree(attribute);
    }
    // The 0 frees only the position element and leaves the buffer it points into, which belongs to
    // the message.
    if (position) ztLberLibrary().ber_free(position, 0);
    return count;
}

u32 CertificateLdap::processValues(const char* attribute, berval** values,
                                   std::vector<std::string>& members, ZtCertificateList& found) {
    if (!attribute || !values) return 0;
    if (std::strcmp(attribute, kLDAP_ATTR_MEMBER) == 0) {
        // OpenLDAP ends the value array with a null pointer. A value that is empty, too large or
        // holds a zero byte is skipped, and the rest are still read.
        for (berval** v = values; *v; ++v) {
            // A DN goes back to the server as text: one with a zero byte in it is no DN.
            if (!(*v)->bv_val || (*v)->bv_len == 0 || (*v)->bv_len > kMaxValueSize ||
                std::memchr((*v)->bv_val, 0, (*v)->bv_len)) {
                continue;
            }
            members.emplace_back((*v)->bv_val, (*v)->bv_len);
        }
        return 0;
    }
    // Counts by growth of `found`, since one value may add several certificates or none and the
    // list may already hold some.
    const size_t before = found.size();
    for (berval** v = values; *v; ++v) readValue(*v, found);
    return static_cast<u32>(found.size() - before);
}

void CertificateLdap::readValue(const berval* value, ZtCertificateList& found) {
    // The size limit also makes the cast to u32 below lossless, as bv_len has a wider type on
    // 64-bit platforms.
    if (!value || !value->bv_val || value->bv_len == 0 || value->bv_len > kMaxValueSize) return;
    const u8* data = reinterpret_cast<const u8*>(value->bv_val);
    const u32 length = static_cast<u32>(value->bv_len);
    ZtPtr<ZtCertificateStore> store;
    try {
        // Outside data never raises a passphrase prompt: no PKCS#12 here.
        store = CreateCertificate(session_.get(), data, length, nullptr, 0, nullptr,
                                  ZT_CREATE_CERT_NO_PKCS12);
    } catch (const ZtException&) {
    }
    // Reached after an exception or a null store alike: data that is no certificate gets a second
    // reading as a key ring.
    if (!store) {
        try {
            ZtBuffer copy;
            copy.assign(data, length);
            ZtPtr<ZtStream> ring = ztCreateMemoryStream(copy.bytes(), copy.getLength());
            store = ZtPtr<ZtCertificateStore>(
                CertStoreCollection::create(session_.get(), ring.get(), 0).get());
        } catch (const ZtException&) {
            return;  // neither certificates nor keys
        }
    }
    ZtPtr<ZtCertificateIterator> it = store ? store->getIterator(0) : nullptr;
    if (!it) return;
    // The first null from next ends the loop. Certificates without the end-entity flag, such as
    // issuers delivered alongside, are left out.
    while (ZtPtr<ZtCertificate> cert = it->next()) {
        if (cert->getFlags() & ZT_CERT_FLAG_END_ENTITY) found.push_back(std::move(cert));
    }
}
