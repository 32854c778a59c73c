/*
 * Answers questions about one X.509 certificate by reading the OpenSSL object that getX509
 * supplies. A request code is split into a data kind and option bits; getBlob returns bytes for
 * it, while getText renders names and the key algorithm itself and leaves other kinds to the base
 * class. Names are sought in the distinguished name first and then in the alternative-name
 * extensions. Comparison, hashing and signer checks build on the same accessors. OpenSSL's error
 * queue belongs to the thread, so helpers whose failures are expected clear it rather than leave
 * stale entries for later calls.
 */
#include "certificates/base_cert_open_ssl.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <vector>

#include "certificates/certificate_id.h"
#include "certificates/signature_format.h"
#include "core/text_convert.h"

namespace {

// Name printing: one relative name per line (most specific first), short attribute names, values
// as UTF-8, unknown attributes dumped in hex; 0x80 puts the whole name on one line.
constexpr unsigned long kNameMultiline = 0x1140010;  // DUMP_UNKNOWN|DN_REV|SEP_MULTILINE|UTF8
constexpr unsigned long kNameOneLine = 0x1130010;    // DUMP_UNKNOWN|DN_REV|SEP_SPLUS_SPC|UTF8

struct GeneralNamesFree {
    void operator()(GENERAL_NAMES* n) const noexcept { GENERAL_NAMES_free(n); }
};
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, GeneralNamesFree>;

std::string printName(const X509_NAME* name, unsigned long flags) {
    std::string text;
    BIO* bio = BIO_new(BIO_s_mem());
    if (!bio) throw ZtException(ZT_E_OUT_OF_MEMORY);
    if (X509_NAME_print_ex(bio, name, 0, flags) >= 0) {
        char* data = nullptr;
        // The pointer leads into the BIO's own buffer, which carries no terminating NUL, so the
        // text is copied by length before BIO_free.
        long length = BIO_get_mem_data(bio, &data);
        if (data && length > 0) text.assign(data, static_cast<size_t>(length));
    }
    BIO_free(bio);
    ERR_clear_error();
    return text;
}

std::string toUtf8(const ASN1_STRING* value) {
    std::string text;
    unsigned char* utf8 = nullptr;
    // Converts from whichever ASN.1 string type the value has. The result is allocated by OpenSSL
    // and must be freed here; a negative length means failure and yields an empty string, just as
    // an empty value does.
    const int length = ASN1_STRING_to_UTF8(&utf8, value);
    if (length > 0 && utf8) text.assign(reinterpret_cast<char*>(utf8), static_cast<size_t>(length));
    OPENSSL_free(utf8);
    ERR_clear_error();
    return text;
}

// The attributes tried in turn for a single-attribute name, and the e-mail attribute. "E=" of
// other systems' printouts has no attribute of its own here: OpenSSL names it emailAddress.
const int kAttributeOrder[] = {NID_commonName, NID_organizationalUnitName, NID_organizationName,
                               NID_pkcs9_emailAddress, NID_pkcs9_emailAddress};
// Index of the first e-mail entry in kAttributeOrder, where getName starts an e-mail search.
constexpr int kEmailStep = 3;

// The value of the most specific attribute `nid` of a name (the first one the reversed printout
// shows). Read from the attribute itself, so a value that contains "CN=" or a line feed can never
// pose as another attribute.
std::string attributeValue(const X509_NAME* name, int nid) {
    if (!name) return std::string();
    // Encoded names normally run from general to specific, so the search goes backwards: for CN=A,
    // OU=X, CN=B it returns B.
    for (int i = X509_NAME_entry_count(name) - 1; i >= 0; --i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        if (OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)) == nid)
            return toUtf8(X509_NAME_ENTRY_get_data(entry));
    }
    return std::string();
}

u32 kindOf(u32 kind) { return kind & ZT_CERT_DATA_MASK; }
bool isEmailKind(u32 kind) { return kindOf(kind) == ZT_CERT_EMAIL; }

// One name rendered for `kind` at attribute step `step`.
std::string renderName(const X509_NAME* name, u32 kind, int step) {
    if (!name) return std::string();
    if (isEmailKind(kind)) return attributeValue(name, NID_pkcs9_emailAddress);
    if (!(kind & ZT_CERT_OPT_ATTRIBUTE))
        return printName(name, (kind & ZT_CERT_OPT_ONE_LINE) ? kNameOneLine : kNameMultiline);
    // `step` indexes kAttributeOrder and must stay below 5; the e-mail and whole-name forms above
    // ignore it.
    return attributeValue(name, kAttributeOrder[step]);
}

std::string ia5Text(const ASN1_IA5STRING* value) {
    if (!value || !value->data || value->length <= 0) return std::string();
    return std::string(reinterpret_cast<const char*>(value->data),
                       static_cast<size_t>(value->length));
}

ZtString wide(const std::string& utf8) {
    if (utf8.empty()) return ZtString();
    return ZtString(utf8.data(), static_cast<u32>(utf8.size()), ZT_CP_UTF8);
}

bool equalsIgnoreCase(const std::string& utf8, const wchar_t* wanted) {
    // An empty value means the attribute or entry is missing, so it must not match even an empty
    // `wanted`.
    if (utf8.empty()) return false;
    return ZtString::compareIgnoreCase(wide(utf8).c_str(), wanted) == 0;
}

// Calls `visit` for every entry of every alternative-name extension `nid` until it answers true.
template <class F>
bool forEachAltName(X509* x, int nid, F&& visit) {
    // OpenSSL resumes the search after the index stored here: extensions at 2 and 5 move it from
    // -1 to 2, to 5 and back to -1. Passing a null pointer instead would make a repeated extension
    // an error.
    int position = -1;
    for (;;) {
        GeneralNamesPtr names(
            static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, nid, nullptr, &position)));
        if (!names) {
            ERR_clear_error();
            if (position < 0) return false;  // no further extension of this kind
            continue;                        // one that does not decode: skip it
        }
        for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
            // The entry belongs to `names`, which is freed at the end of this pass, so a visitor
            // must copy what it wants to keep.
            if (visit(sk_GENERAL_NAME_value(names.get(), i))) return true;
        }
    }
}

// The DER content bytes of the serial number (most significant first, sign byte included).
bool serialContent(X509* x, std::vector<u8>& out) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(x);
    if (!serial) return false;
    unsigned char* der = nullptr;
    // With a null output pointer OpenSSL allocates the encoding, which is tag, length and content.
    // Serial 128 comes out as 02 02 00 80, of which 00 80 is returned.
    const int length = i2d_ASN1_INTEGER(serial, &der);
    bool ok = false;
    if (length > 2 && der) {
        size_t at = 1;
        size_t contentLength = der[at++];
        // A set high bit marks the long form, whose low seven bits count the length bytes that
        // follow: 81 80 means 128 content bytes.
        if (contentLength & 0x80) {
            const size_t bytes = contentLength & 0x7F;
            contentLength = 0;
            for (size_t i = 0; i < bytes && at < static_cast<size_t>(length); ++i)
                contentLength = (contentLength << 8) | der[at++];
        }
        // The content has to end exactly where the encoding ends, otherwise the length was
        // misread.
        if (contentLength > 0 && at + contentLength == static_cast<size_t>(length)) {
            out.assign(der + at, der + length);
            ok = true;
        }
    }
    OPENSSL_free(der);
    return ok;
}

// Key-usage bits, 0xFFFF when the certificate has no key-usage extension.
u32 keyUsage(X509* x) {
    if (!(X509_get_extension_flags(x) & EXFLAG_KUSAGE)) return 0xFFFF;
    return X509_get_key_usage(x) & 0xFFFF;
}
// Zero counts as no information too, so a missing extension and one without any bits set are
// treated alike by getBlob, isEncryptionKey and isSigningKey.
bool hasKeyUsage(u32 usage) { return usage != 0 && usage != 0xFFFF; }

int keyAlgorithmNid(X509* x) {
    ASN1_OBJECT* algorithm = nullptr;
    // An unreadable key and an algorithm OpenSSL has no number for both end as NID_undef, which
    // getText shows as "Unknown".
    if (!X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(x)))
        return NID_undef;
    return OBJ_obj2nid(algorithm);
}

void putU32(ZtBuffer& out, u32 value) {
    u8 bytes[4];
    // Least significant byte first on every host: 2048 is stored as 00 08 00 00.
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<u8>(value >> (8 * i));
    out.assign(bytes, 4);
}

bool blobEquals(const ZtBuffer& a, const ZtBuffer& b) {
    return a.getLength() == b.getLength() &&
           (a.getLength() == 0 || std::memcmp(a.getData(), b.getData(), a.getLength()) == 0);
}

}  // namespace

ZtObject* BaseCertOpenSSL::getInterface(u32 id) {
    if (id == ZT_CID_BASE_CERT_OPEN_SSL) return static_cast<ZtBaseCert*>(this);
    return BaseCert::getInterface(id);
}

bool BaseCertOpenSSL::getBlob(ZtBuffer& out, u32 kind) {
    X509* x = getX509();
    const u32 piece = kindOf(kind);
    // Results are built here and moved to `out` at the end, so a call that returns false leaves
    // the caller's buffer untouched.
    ZtBuffer blob;
    switch (piece) {
        case ZT_CERT_SUBJECT:
        case ZT_CERT_ISSUER: {
            const X509_NAME* name =
                piece == ZT_CERT_SUBJECT ? X509_get_subject_name(x) : X509_get_issuer_name(x);
            const unsigned char* der = nullptr;
            size_t length = 0;
            // The encoding stays owned by the name, so it is copied and not freed. The upper bound
            // protects the cast to the 32-bit length that ZtBuffer takes.
            if (!name || !X509_NAME_get0_der(name, &der, &length) || length == 0 ||
                length > 0xFFFFFFFFu) {
                ERR_clear_error();
                return false;
            }
            blob.assign(der, static_cast<u32>(length));
            break;
        }
        case ZT_CERT_SERIAL: {
            std::vector<u8> content;
            if (!serialContent(x, content)) return false;
            blob.assign(content.data(), static_cast<u32>(content.size()));
            // Stored least significant byte first; the option asks for the certificate's order.
            if (!(kind & ZT_CERT_OPT_REVERSE)) ztInPlaceReverse(blob.bytes(), blob.getLength());
            // Returns early because the common ending would reverse once more and cancel the
            // option. Serial bytes 01 02 come out as 02 01 by default and as 01 02 with
            // ZT_CERT_OPT_REVERSE.
            out = std::move(blob);
            return true;
        }
        case ZT_CERT_SHA1:
        case ZT_CERT_MD5:
        case ZT_CERT_KEY_SHA1:
        case ZT_CERT_KEY_MD5:
            try {
                // The bare kind is passed, without option bits; a requested reversal is applied to
                // the blob further down.
                if (!getCachedHash(blob, piece)) return false;
            } catch (const ZtException& e) {
                // ZT_E_NOT_AVAILABLE reaches the caller, while other ZtExceptions become a plain
                // false.
                if (e.code == ZT_E_NOT_AVAILABLE) throw;
                return false;  // a digest this process may not use (FIPS) is not available
            }
            break;
        case ZT_CERT_PUBLIC_KEY: {
            // These are the key bits alone, without the algorithm identifier that calculateHash
            // includes for the key hashes.
            const ASN1_BIT_STRING* key = X509_get0_pubkey_bitstr(x);
            if (!key || !key->data || key->length <= 0) return false;
            blob.assign(key->data, static_cast<u32>(key->length));
            break;
        }
        case ZT_CERT_KEY_USAGE: {
            const u32 usage = keyUsage(x);
            if (!hasKeyUsage(usage)) return false;
            // Keeps the nine usage bits X.509 defines, where OpenSSL places the ninth at 0x8000.
            // Digital signature (0x80) with key encipherment (0x20) gives the bytes A0 00.
            const u32 masked = usage & 0x80FF;
            const u8 bytes[2] = {static_cast<u8>(masked), static_cast<u8>(masked >> 8)};
            blob.assign(bytes, 2);
            break;
        }
        case ZT_CERT_KEY_ROLE:
            // 1 stands for encryption and 2 for signing, so a key for both gives 3. A key for
            // neither still yields four zero bytes and true, not a missing blob.
            putU32(blob, (isEncryptionKey() ? 1u : 0u) | (isSigningKey() ? 2u : 0u));
            break;
        case ZT_CERT_TYPE_BLOB: putU32(blob, ZT_CERT_X509); break;
        case ZT_CERT_KEY_ALGORITHM: {
            ASN1_OBJECT* algorithm = nullptr;
            if (!X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr,
                                        X509_get_X509_PUBKEY(x)) ||
                !algorithm) {
                ERR_clear_error();
                return false;
            }
            char text[128];
            // The last argument asks for dotted digits instead of a name; an RSA key gives
            // "1.2.840.113549.1.1.1", stored as 21 bytes with the NUL. The returned length is what
            // the full text needs, so a value of 128 or more means it was cut off.
            const int length = OBJ_obj2txt(text, sizeof(text), algorithm, 1);
            if (length <= 0 || length >= static_cast<int>(sizeof(text))) return false;
            blob.assign(text, static_cast<u32>(length) + 1);  // with its terminating NUL
            break;
        }
        case ZT_CERT_KEY_BITS: {
            EVP_PKEY* key = X509_get0_pubkey(x);
            // A key OpenSSL cannot decode gives a null pointer, which ends as "no such blob"
            // rather than as size 0.
            const int bits = key ? EVP_PKEY_get_bits(key) : 0;
            ERR_clear_error();
            if (bits <= 0) return false;
            putU32(blob, static_cast<u32>(bits));
            break;
        }
        default: return false;
    }
    if (blob.getLength() == 0) return false;
    if (kind & ZT_CERT_OPT_REVERSE) ztInPlaceReverse(blob.bytes(), blob.getLength());
    out = std::move(blob);
    return true;
}

bool BaseCertOpenSSL::getDate(ZtDate& out, u32 kind) {
    X509* x = getX509();
    const ASN1_TIME* time = nullptr;
    if (kindOf(kind) == ZT_CERT_NOT_BEFORE)
        time = X509_get0_notBefore(x);
    else if (kindOf(kind) == ZT_CERT_NOT_AFTER)
        time = X509_get0_notAfter(x);
    // Any kind other than the two validity dates leaves `time` null and ends here.
    if (!time) return false;
    try {
        out = ZtDate::convertASN1ToZtDate(time);
    } catch (const ZtException&) {
        return false;
    }
    return true;
}

bool BaseCertOpenSSL::getText(ZtString& out, u32 kind) {
    if (kind == 0) kind = ZT_CERT_SUBJECT_CN;
    const u32 piece = kindOf(kind);
    // Has to come before the general name branch, which would otherwise take this request past the
    // cache.
    if (piece == ZT_CERT_SUBJECT && (kind & ZT_CERT_OPT_ATTRIBUTE)) {
        out = getCachedSubjectCN(kind);
        return true;
    }
    if (piece == ZT_CERT_SUBJECT || piece == ZT_CERT_ISSUER || piece == ZT_CERT_EMAIL) {
        getName(out, kind);
        return true;
    }
    if (piece == ZT_CERT_KEY_ALGORITHM) {
        const int nid = keyAlgorithmNid(getX509());
        // A label for people, whereas getBlob gives the dotted identifier for the same kind.
        // Elliptic-curve keys also fall under "Unknown".
        out = nid == NID_rsaEncryption ? L"RSA" : nid == NID_dsa ? L"DSA" : L"Unknown";
        return true;
    }
    return BaseCert::getText(out, kind);
}

void BaseCertOpenSSL::getName(ZtString& out, u32 kind) {
    out.truncate(0);
    X509* x = getX509();
    const bool issuer = kindOf(kind) == ZT_CERT_ISSUER;
    const X509_NAME* name = issuer ? X509_get_issuer_name(x) : X509_get_subject_name(x);
    const int altNid = issuer ? NID_issuer_alt_name : NID_subject_alt_name;
    const bool email = isEmailKind(kind);
    std::string text;
    // One attribute is tried in the name and in all alternative names before the next attribute
    // gets its turn, so a common name in an alternative directory name beats an organizational
    // unit in the subject itself. Without the attribute option the step makes no difference to
    // what is rendered.
    for (int step = email ? kEmailStep : 0; step < 5 && text.empty(); ++step) {
        text = renderName(name, kind, step);
        if (!text.empty()) break;
        forEachAltName(x, altNid, [&](const GENERAL_NAME* entry) {
            // An e-mail request accepts both a mail entry and the e-mail attribute inside a
            // directory name; other requests look at directory names alone.
            if (email && entry->type == GEN_EMAIL)
                text = ia5Text(entry->d.rfc822Name);
            else if (entry->type == GEN_DIRNAME)
                text = renderName(entry->d.directoryName, kind, step);
            // The first text found ends the walk, so the order of the extension entries decides
            // between several candidates.
            return !text.empty();
        });
    }
    out = wide(text);
}

u32 BaseCertOpenSSL::check(u32 flags, u32* detail) { return checkEx(flags, nullptr, detail); }

bool BaseCertOpenSSL::isEqual(ZtCertificate* other) {
    if (!other) return false;
    // The same object is equal without reading anything, even if its issuer or serial could not be
    // encoded.
    if (other == static_cast<ZtCertificate*>(this)) return true;
    ZtBuffer mine, theirs;
    if (!getBlob(mine, ZT_CERT_ISSUER) || !other->getBlob(theirs, ZT_CERT_ISSUER) ||
        !blobEquals(mine, theirs)) {
        return false;
    }
    // Issuer and serial number together identify an X.509 certificate, so the remaining content is
    // not compared. If either serial cannot be read, the answer is false.
    return getBlob(mine, ZT_CERT_SERIAL) && other->getBlob(theirs, ZT_CERT_SERIAL) &&
           blobEquals(mine, theirs);
}

bool BaseCertOpenSSL::isEncryptionKey() {
    const u32 usage = keyUsage(getX509());
    // Key encipherment is the one bit that counts; a key marked for key agreement or data
    // encipherment alone answers false.
    return hasKeyUsage(usage) && (usage & KU_KEY_ENCIPHERMENT);
}

bool BaseCertOpenSSL::isSigningKey() {
    const u32 usage = keyUsage(getX509());
    // Non-repudiation without the digital-signature bit is not enough.
    return hasKeyUsage(usage) && (usage & KU_DIGITAL_SIGNATURE);
}

u32 BaseCertOpenSSL::getFlags() {
    u32 flags = isSelfSigned() ? u32(ZT_CERT_FLAG_SELF_SIGNED) : 0u;
    X509* x = getX509();
    X509_check_ca(x);  // fills OpenSSL's extension cache
    const u32 ext = X509_get_extension_flags(x);
    bool endEntity;
    // Basic constraints, when present, settle the question, and the weaker hints below are not
    // consulted.
    if (ext & EXFLAG_BCONS) {
        endEntity = !(ext & EXFLAG_CA);
    } else {
        bool caTypes = false;
        if (ext & EXFLAG_NSCERT) {
            auto* type = static_cast<ASN1_BIT_STRING*>(
                X509_get_ext_d2i(x, NID_netscape_cert_type, nullptr, nullptr));
            // The low three bits of the Netscape type are its CA roles: SSL, S/MIME and object
            // signing.
            caTypes = type && type->length > 0 && (type->data[0] & 0x07);
            ASN1_BIT_STRING_free(type);
        }
        // Version 1 certificates cannot carry extensions that would name them a CA, so one that
        // OpenSSL flags EXFLAG_SS is taken for a CA.
        const bool selfIssuedV1 = (ext & EXFLAG_V1) && (ext & EXFLAG_SS);
        // Without basic constraints, a version 3 certificate with neither key usage nor a Netscape
        // type is an end entity; adding a key-usage extension is enough to lose that flag.
        endEntity = !selfIssuedV1 && !(ext & EXFLAG_KUSAGE) && !caTypes;
    }
    ERR_clear_error();
    return endEntity ? flags | ZT_CERT_FLAG_END_ENTITY : flags;
}

bool BaseCertOpenSSL::hasName(const wchar_t* wanted, u32 flags) {
    if (!wanted) return false;
    X509* x = getX509();
    const bool issuer = (flags & ZT_CERT_NAME_ISSUER) != 0;
    auto findNameInDN = [&](const X509_NAME* name) {
        // The common-name bit is tested first and its result is final: when both bits are set, the
        // e-mail attribute of a distinguished name is not looked at.
        if (flags & ZT_CERT_NAME_CN)
            return equalsIgnoreCase(attributeValue(name, NID_commonName), wanted);
        if (flags & ZT_CERT_NAME_EMAIL)
            return equalsIgnoreCase(attributeValue(name, NID_pkcs9_emailAddress), wanted);
        return false;
    };
    const X509_NAME* name = issuer ? X509_get_issuer_name(x) : X509_get_subject_name(x);
    if (name && findNameInDN(name)) return true;
    return forEachAltName(x, issuer ? NID_issuer_alt_name : NID_subject_alt_name,
                          [&](const GENERAL_NAME* entry) {
                              switch (entry->type) {
                                  case GEN_EMAIL:
                                      return (flags & ZT_CERT_NAME_EMAIL) &&
                                             equalsIgnoreCase(ia5Text(entry->d.rfc822Name), wanted);
                                  case GEN_DIRNAME: return findNameInDN(entry->d.directoryName);
                                  case GEN_DNS:
                                      // DNS names are compared in the alternative names alone, not
                                      // against the common name, and no wildcard is expanded here.
                                      return (flags & ZT_CERT_NAME_DNS) &&
                                             equalsIgnoreCase(ia5Text(entry->d.dNSName), wanted);
                                  default: return false;
                              }
                          });
}

void BaseCertOpenSSL::getCertificateID(CertificateID& out) {
    ZtBuffer issuer, serial;
    // The serial is requested without the reverse option, so the id holds it least significant
    // byte first.
    getBlob(issuer, ZT_CERT_ISSUER);
    getBlob(serial, ZT_CERT_SERIAL);
    out.setIssuer(issuer.getData(), issuer.getLength());
    out.setSerial(serial.getData(), serial.getLength());
}

void BaseCertOpenSSL::formatSignatureData(ZtBuffer& out, ZtBuffer& in, i32 keyType) {
    // Empty input leaves `out` as it was instead of clearing it.
    if (in.getLength() == 0) return;
    if (ztIsRsaKeyType(keyType)) {
        ZtBuffer reversed;
        reversed.allocate(in.getLength(), false);
        // RSA signatures are stored in the opposite byte order, so 01 02 03 becomes 03 02 01.
        // Writing to a fresh buffer lets `out` and `in` be the same object in this branch.
        ztReverse(reversed.bytes(), in.bytes(), in.getLength());
        out = std::move(reversed);
    } else if (ztIsDsaKeyType(keyType)) {
        if (!ztOpenSSL2CAPI_DSA(in, out)) throw ZtException(ZT_E_CRYPTO);
    } else {
        out = in;
    }
}

void BaseCertOpenSSL::unformatSignatureData(ZtBuffer& out, const u8* data, u32 size, i32 keyType) {
    if (size == 0 || !data) return;
    if (ztIsRsaKeyType(keyType)) {
        ZtBuffer reversed;
        reversed.allocate(size, false);
        // Reversing is its own inverse, so this restores what formatSignatureData did to an RSA
        // signature.
        ztReverse(reversed.bytes(), data, size);
        out = std::move(reversed);
    } else if (ztIsDsaKeyType(keyType)) {
        ztCAPI2OpenSSL_DSA(data, size, out);
    } else {
        out.assign(data, size);
    }
}

bool BaseCertOpenSSL::calculateHash(ZtBuffer& out, u32 kind) {
    u16 algorithm;
    // Expects the bare kind: a value that still carries option bits matches no case and throws.
    switch (kind) {
        case ZT_CERT_SHA1:
        case ZT_CERT_KEY_SHA1: algorithm = ZT_HASH_SHA1; break;
        case ZT_CERT_MD5:
        case ZT_CERT_KEY_MD5: algorithm = ZT_HASH_MD5; break;
        default: throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    ZtBuffer data;
    if (kind == ZT_CERT_SHA1 || kind == ZT_CERT_MD5) {
        const u32 size = sizeMax(0);
        if (size == 0) return false;
        data.allocate(size, false);
        // A save that writes a different number of bytes than announced is refused, since the
        // digest would cover the wrong data.
        if (save(data.getData(), size, 0) != size) return false;
    } else {
        EVP_PKEY* key = X509_get0_pubkey(getX509());
        unsigned char* der = nullptr;
        // Encodes the complete public-key information, algorithm identifier included, so equal key
        // bits under different algorithms hash differently.
        const int length = key ? i2d_PUBKEY(key, &der) : 0;
        ERR_clear_error();
        if (length <= 0) {
            OPENSSL_free(der);
            return false;
        }
        data.assign(der, static_cast<u32>(length));
        OPENSSL_free(der);
    }
    ZtPtr<ZtHash> hash = createHash(algorithm);
    if (!hash) throw ZtException(ZT_E_NO_OBJECT);
    hash->calculate(data.getData(), data.getLength());
    hash->getHashValue(out);
    return true;
}

u32 BaseCertOpenSSL::verifySigner(BaseCertOpenSSL* signer) {
    X509* x = getX509();
    if (!signer) return 0;
    X509* signerX509 = nullptr;
    try {
        signerX509 = signer->getX509();
    } catch (const ZtException&) {
        // A signer that cannot supply its certificate counts as no match, whereas a failure to get
        // this certificate's own goes to the caller.
        return 0;
    }
    if (!signerX509) return 0;

    u32 bits = 0;
    bool notCheckable = false;
    // ERR_peek_error below reads the oldest entry, so leftovers from earlier work must be gone
    // before the key is fetched and the signature verified.
    ERR_clear_error();
    EVP_PKEY* key = X509_get0_pubkey(signerX509);
    const int verified = key ? X509_verify(x, key) : -1;
    if (verified > 0) {
        bits |= 0x2;
    } else if (verified < 0 || verified == 0) {
        const unsigned long error = ERR_peek_error();
        // Separates a signature whose algorithm OpenSSL does not know from one that was checked
        // and is wrong.
        notCheckable = ERR_GET_LIB(error) == ERR_LIB_ASN1 &&
                       (ERR_GET_REASON(error) == ASN1_R_UNKNOWN_MESSAGE_DIGEST_ALGORITHM ||
                        ERR_GET_REASON(error) == ASN1_R_UNKNOWN_SIGNATURE_ALGORITHM);
    }
    ERR_clear_error();
    if (X509_NAME_cmp(X509_get_issuer_name(x), X509_get_subject_name(signerX509)) == 0) bits |= 0x4;
    // 0x2 is a verified signature, 0x4 a matching issuer name and 0x1 both together, so a
    // certificate issued by another signer gives 7.
    if ((bits & 0x6) == 0x6) bits |= 0x1;
    // 0x8 marks a certificate that is its own signer: 15 when the signature verifies, 12 when its
    // algorithm is unknown. The bit alone therefore does not say that the signature was verified.
    if ((bits & 0x4) && ((bits & 0x2) || notCheckable) && isEqual(signer)) bits |= 0x8;
    return bits;
}

i32 BaseCertOpenSSL::checkOCSP(ZtSession*, ZtCertificate*) {
    i32 unchecked = -2;
    // Turns -2 into 2 in one atomic step and leaves any other value alone, so a status stored
    // meanwhile by another thread is kept and returned.
    revocationStatus_.compare_exchange_strong(unchecked, 2);
    return revocationStatus_.load();
}
