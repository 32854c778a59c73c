/*
 * Obtains a signed time stamp for a digest, or decodes a stored one, and checks it against an
 * expected digest and date. A new stamp passes from createRequest to submitRequest and
 * acceptReply, and is then run through verify; stored bytes go straight to decode. Both routes
 * meet in decodeFields, which builds a separate Fields value that is moved into fields_ once
 * decoding has succeeded, so a throw leaves the held token intact. verify works from those decoded
 * fields and parses the kept token bytes again for the signature, so a token must be in place
 * before it is called.
 */
#include "certificates/zip_timestamp.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "certificates/base_cert_open_ssl.h"
#include "certificates/x509_cert_apple.h"
#include "core/zt_memory.h"
#include "crypto/cipher_table.h"
#include "crypto/crypto_provider.h"

namespace {

// The free function is a template argument, so the deleter has no state and a null pointer never
// reaches it through unique_ptr.
template <class T, void (*Free)(T*)>
struct OpenSslFree {
    void operator()(T* p) const noexcept { Free(p); }
};
template <class T, void (*Free)(T*)>
using OsslPtr = std::unique_ptr<T, OpenSslFree<T, Free>>;

using TimestampPkcs7Ptr = OsslPtr<PKCS7, PKCS7_free>;
using TstInfoPtr = OsslPtr<TS_TST_INFO, TS_TST_INFO_free>;
using TsReqPtr = OsslPtr<TS_REQ, TS_REQ_free>;
using TsRespPtr = OsslPtr<TS_RESP, TS_RESP_free>;
using ImprintPtr = OsslPtr<TS_MSG_IMPRINT, TS_MSG_IMPRINT_free>;
using TimestampAlgorPtr = OsslPtr<X509_ALGOR, X509_ALGOR_free>;
using ObjectPtr = OsslPtr<ASN1_OBJECT, ASN1_OBJECT_free>;
using IntegerPtr = OsslPtr<ASN1_INTEGER, ASN1_INTEGER_free>;
using BignumPtr = OsslPtr<BIGNUM, BN_free>;
using VerifyCtxPtr = OsslPtr<TS_VERIFY_CTX, TS_VERIFY_CTX_free>;
using TimestampBioPtr = OsslPtr<BIO, BIO_free_all>;

// Frees the stack but not the certificates in it: PKCS7_get0_signers lends pointers that still
// belong to the PKCS7. Using a pop_free here would release them twice.
struct X509StackFree {
    void operator()(STACK_OF(X509) * s) const noexcept { sk_X509_free(s); }
};
struct ExtKeyUsageFree {
    void operator()(EXTENDED_KEY_USAGE* e) const noexcept { EXTENDED_KEY_USAGE_free(e); }
};
struct TimestampGeneralNamesFree {
    void operator()(GENERAL_NAMES* g) const noexcept { GENERAL_NAMES_free(g); }
};
// Unlike the signer stack, this one owns its entries, because i2v_GENERAL_NAME allocates the pairs
// for the caller, so they are freed along with it.
struct ConfValuesFree {
    void operator()(STACK_OF(CONF_VALUE) * s) const noexcept {
        sk_CONF_VALUE_pop_free(s, X509V3_conf_free);
    }
};

// OpenSSL's error queue is emptied on every failure, so no later call on the thread reads it.
[[noreturn]] void failTimestamp(u32 code) {
    ERR_clear_error();
    throw ZtException(code);
}

// An ASN.1 INTEGER's magnitude least significant byte first, with a zero byte after a most
// significant byte whose top bit is set.
void integerBytes(const ASN1_INTEGER* value, ZtBuffer& out) {
    out.release();
    if (!value) return;
    const int length = ASN1_STRING_length(value);
    const unsigned char* data = ASN1_STRING_get0_data(value);
    if (length <= 0 || !data) return;
    // The reversed form needs a clear top bit in its last byte to read as positive. The magnitude
    // 80 01 has its top bit set, so three bytes are allocated and the result is 01 80 00; 12 34
    // needs no pad and becomes 34 12. The loop doesn't write the pad byte.
    const bool pad = (data[0] & 0x80) != 0;
    u8* b = static_cast<u8*>(out.allocate(static_cast<u32>(length) + (pad ? 1 : 0), true));
    for (int i = 0; i < length; ++i) b[i] = data[length - 1 - i];
}

// The OpenSSL side of a certificate (interface 219), or null.
BaseCertOpenSSL* openSslSide(ZtCertificate* cert) {
    return cert ? dynamic_cast<BaseCertOpenSSL*>(cert->getInterface(ZT_CID_BASE_CERT_OPEN_SSL))
                : nullptr;
}

// The session's own crypto provider (the engine's session answers 156 and 123).
ZtCryptoProvider* providerOf(ZtSession* session) {
    // A null session and one that does not answer as the engine's session fail alike. The provider
    // returned below can still be null; createRequest rejects that, while decoding a stored token
    // does not need one.
    if (!session || !session->getInterface(ZT_CID_SESSION)) failTimestamp(ZT_E_BAD_ARGUMENT);
    return ztGetInterface<ZtCryptoProvider>(session, ZT_IID_CRYPTO_PROVIDER);
}

// Two empty buffers count as equal, and memcmp is skipped for them so that it is not handed null
// pointers.
bool sameBytes(const ZtBuffer& a, const ZtBuffer& b) {
    return a.getLength() == b.getLength() &&
           (a.getLength() == 0 || std::memcmp(a.getData(), b.getData(), a.getLength()) == 0);
}

}  // namespace

// Zero means the digest is not in the table. decodeFields depends on that to refuse tokens whose
// imprint uses an unknown algorithm.
u32 ztTimestampHashIdOfNid(int nid) noexcept {
    const DigestEntry* entry = ztFindDigestByNid(nid);
    return entry ? entry->id : 0;
}

// The reverse lookup takes the NID from the table entry's own EVP_MD, so both directions rest on
// the same table. createRequest treats NID_undef as a bad argument.
int ztTimestampNidOfHashId(u32 hashAlgId) noexcept {
    const DigestEntry* entry = ztFindDigest(hashAlgId);
    return entry ? EVP_MD_get_type(entry->digest()) : NID_undef;
}

// A directory name is first compared with the subject; if that fails it can still match a
// directory name among the alternative names, so a mismatch here does not end the search.
bool ZT_check_signer_name(const GENERAL_NAME* name, X509* certificate) {
    if (!name || !certificate) return false;
    if (name->type == GEN_DIRNAME &&
        X509_NAME_cmp(name->d.directoryName, X509_get_subject_name(certificate)) == 0) {
        return true;
    }
    // Every subjectAltName extension, not only the first.
    int index = -1;
    // Each X509_get_ext_d2i call resumes after the position in index and stores the next one
    // there, so starting at -1 visits the extensions in order. A null result, from no further
    // extension or one that cannot be decoded, ends the loop with false. Passing null in place of
    // index would make OpenSSL refuse a certificate that repeats the extension.
    for (;;) {
        int critical = 0;
        std::unique_ptr<GENERAL_NAMES, TimestampGeneralNamesFree> names(static_cast<GENERAL_NAMES*>(
            X509_get_ext_d2i(certificate, NID_subject_alt_name, &critical, &index)));
        if (!names) return false;
        for (int i = 0; i < sk_GENERAL_NAME_num(names.get()); ++i) {
            if (GENERAL_NAME_cmp(sk_GENERAL_NAME_value(names.get(), i),
                                 const_cast<GENERAL_NAME*>(name)) == 0) {
                return true;
            }
        }
    }
}

// ---- Creation -----------------------------------------------------------------------------------

ZipTimestamp::ZipTimestamp(ZtSession* session) : session_(session) { init(); }

ZtObject* ZipTimestamp::getInterface(u32 id) {
    return id == ZT_IID_ZIP_TIMESTAMP ? static_cast<ZtZipTimestamp*>(this) : nullptr;
}

// Runs from the constructor, so OpenSSL is initialised before create goes on to createRequest or
// decode.
void ZipTimestamp::init() {
    InitOpenSSL::Init();
    fields_ = Fields();
    status_ = ZT_TIMESTAMP_UNVERIFIED;
}

ZtPtr<ZipTimestamp> ZipTimestamp::create(ZtSession* session, u32 hashAlgId, const ZtBuffer& digest,
                                         const wchar_t* url, const char* policy, u32 reserved,
                                         u32 timeout, const HttpCancelCheck& cancel) {
    // The session is checked before the object is made. The constructor then sets up OpenSSL,
    // which createRequest needs although it is static.
    ZtCryptoProvider* provider = providerOf(session);
    ZtPtr<ZipTimestamp> stamp(ztNew<ZipTimestamp>(session));
    if (digest.getLength() == 0 || !url) failTimestamp(ZT_E_BAD_ARGUMENT);
    ZtBuffer request;
    ZtBuffer nonce;
    // The nonce buffer is not needed after this call: acceptReply reads the nonce back out of the
    // encoded request, so the request bytes alone tie the reply to this exchange.
    createRequest(provider, hashAlgId, digest, policy, request, nonce);
    stamp->submitRequest(url, reserved, timeout, request, cancel);
    stamp->verify(hashAlgId, digest, ZtDate::currentTime());
    return stamp;
}

ZtPtr<ZipTimestamp> ZipTimestamp::create(ZtSession* session, const void* data, u32 length) {
    // Called for its session check; the provider it returns is not used, since decoding needs no
    // random bytes.
    providerOf(session);
    ZtPtr<ZipTimestamp> stamp(ztNew<ZipTimestamp>(session));
    stamp->decode(data, length);
    return stamp;
}

void ZipTimestamp::createRequest(ZtCryptoProvider* provider, u32 hashAlgId, const ZtBuffer& digest,
                                 const char* policy, ZtBuffer& request, ZtBuffer& nonce) {
    if (!provider || digest.getLength() == 0) failTimestamp(ZT_E_BAD_ARGUMENT);
    const int nid = ztTimestampNidOfHashId(hashAlgId);
    if (nid == NID_undef) failTimestamp(ZT_E_BAD_ARGUMENT);
    // An empty nonce is an output as well: the caller gets the generated bytes back. A supplied
    // nonce longer than 8 bytes is accepted, but only its first 8 go into the request.
    if (nonce.getLength() == 0) {
        u8* n = static_cast<u8*>(nonce.allocate(9, true));
        provider->getRandom(n, 9);
        n[8] = 0x54;  // the ninth byte is never sent
    } else if (nonce.getLength() < 8) {
        failTimestamp(ZT_E_BAD_ARGUMENT);
    }

    TsReqPtr req(TS_REQ_new());
    ImprintPtr imprint(TS_MSG_IMPRINT_new());
    TimestampAlgorPtr algorithm(X509_ALGOR_new());
    if (!req || !imprint || !algorithm) failTimestamp(ZT_E_OUT_OF_MEMORY);
    if (!TS_REQ_set_version(req.get(), 1)) failTimestamp(ZT_E_OUT_OF_MEMORY);
    // The TS setters store copies of what they are given, so algorithm, imprint, the policy object
    // and the nonce integer stay owned by their smart pointers and are freed here.
    if (!X509_ALGOR_set0(algorithm.get(), OBJ_nid2obj(nid), V_ASN1_NULL, nullptr) ||
        !TS_MSG_IMPRINT_set_algo(imprint.get(), algorithm.get()) ||
        !TS_MSG_IMPRINT_set_msg(imprint.get(), const_cast<u8*>(digest.bytes()),
                                static_cast<int>(digest.getLength())) ||
        !TS_REQ_set_msg_imprint(req.get(), imprint.get())) {
        failTimestamp(ZT_E_OUT_OF_MEMORY);
    }
    if (policy) {
        // The 1 restricts the text to dotted numbers: "1.2.3" is accepted, while an algorithm or
        // policy name gives null and is reported as a bad argument.
        ObjectPtr oid(OBJ_txt2obj(policy, 1));
        if (!oid) failTimestamp(ZT_E_BAD_ARGUMENT);
        if (!TS_REQ_set_policy_id(req.get(), oid.get())) failTimestamp(ZT_E_OUT_OF_MEMORY);
    }
    // Read most significant byte first, so leading zero bytes vanish from the value: 00 00 00 00
    // 00 00 01 02 is sent as the integer 258.
    BignumPtr number(BN_bin2bn(nonce.bytes(), 8, nullptr));
    if (!number) failTimestamp(ZT_E_OUT_OF_MEMORY);
    IntegerPtr integer(BN_to_ASN1_INTEGER(number.get(), nullptr));
    // Asking for the certificate matters later: decodeFields and verify look for the signer among
    // the certificates inside the token, so a reply without it would be refused.
    if (!integer || !TS_REQ_set_nonce(req.get(), integer.get()) ||
        !TS_REQ_set_cert_req(req.get(), 1)) {
        failTimestamp(ZT_E_OUT_OF_MEMORY);
    }
    // The first call with a null output just measures. The second writes and moves its pointer
    // past the data, which is why it gets the separate variable out.
    const int size = i2d_TS_REQ(req.get(), nullptr);
    if (size <= 0) failTimestamp(ZT_E_OUT_OF_MEMORY);
    unsigned char* out =
        static_cast<unsigned char*>(request.allocate(static_cast<u32>(size), false));
    i2d_TS_REQ(req.get(), &out);
}

// ---- Request ------------------------------------------------------------------------------------

void ZipTimestamp::submitRequest(const wchar_t* url, u32, u32 timeout, const ZtBuffer& request,
                                 const HttpCancelCheck& cancel) {
    if (request.getLength() == 0 || !url) failTimestamp(ZT_E_BAD_ARGUMENT);
    if (!session_) failTimestamp(ZT_E_NO_OBJECT);

    // The URL's credentials never travel in the clear: refused over anything but https, and over
    // https handed to libcurl apart from the URL. Every copy of them is wiped.
    if (!ztHttpAvailable()) failTimestamp(ZT_E_NOT_AVAILABLE);
    ZtSimpleSecureBuffer urlText;
    ZtString(url).convertToMultiByte(urlText, nullptr, 65001);
    std::string bare;
    std::string scheme;
    ZtSimpleSecureBuffer user;
    ZtSimpleSecureBuffer password;
    if (urlText.isEmpty() || !ztHttpSplitUrl(static_cast<const char*>(urlText.getData()), bare,
                                             scheme, user, password)) {
        failTimestamp(ZT_E_ZIP_TIMESTAMP);
    }
    // A user name alone or a password alone is enough for the refusal, which comes before anything
    // is sent.
    if ((!user.isEmpty() || !password.isEmpty()) && scheme != "https")
        failTimestamp(ZT_E_BAD_ARGUMENT);

    // The credentials and the body are passed as pointers into user, password and request, so
    // those buffers must stay alive and unchanged until ztHttpSend returns.
    HttpRequest http;
    http.url = bare;
    http.user = user.isEmpty() ? nullptr : static_cast<const char*>(user.getData());
    http.password = password.isEmpty() ? nullptr : static_cast<const char*>(password.getData());
    http.headers = {{"Content-Type", "application/timestamp-query"},
                    {"Accepts", "application/timestamp-reply"}};
    http.body = request.bytes();
    http.bodySize = request.getLength();
    if (timeout) {
        // The product is formed in 64 bits and then capped at 2147483647. In 32 bits a timeout of
        // 4294968 seconds would wrap round to 704 milliseconds; here it becomes the cap.
        http.totalTimeoutMs = static_cast<u32>(std::min<u64>(u64(timeout) * 1000, 0x7FFFFFFF));
        // The connect limit is lowered when the total is shorter, and otherwise keeps its default.
        // A timeout of 0 skips this block and leaves both defaults.
        http.connectTimeoutMs = std::min(http.totalTimeoutMs, http.connectTimeoutMs);
    }
    // The sense is inverted: progress returns true to go on, cancel returns true to stop. The
    // lambda holds cancel by reference, which is valid because the request ends within this
    // method.
    if (cancel) http.progress = [&cancel](u64, u64) { return !cancel(); };

    ZtBuffer reply;
    HttpResult result = ztHttpSend(http, reply);
    // Tested before the general failure so that a cancelled request is reported as such and not as
    // a time-stamp error.
    if (result.cancelled) failTimestamp(ZT_E_CANCEL);
    if (!result.ok || reply.getLength() == 0) failTimestamp(ZT_E_ZIP_TIMESTAMP);

    acceptReply(request, reply.bytes(), reply.getLength());
}

// Nothing is written to the object until the last two statements, so each failure on the way
// leaves the earlier token and status in place.
void ZipTimestamp::acceptReply(const ZtBuffer& request, const u8* reply, u32 length) {
    if (!reply || length == 0) failTimestamp(ZT_E_ZIP_TIMESTAMP);
    // The reply must be a TimeStampResp that answers this request.
    const unsigned char* p = reply;
    TsRespPtr response(d2i_TS_RESP(nullptr, &p, static_cast<long>(length)));
    if (!response) failTimestamp(ZT_E_ZIP_TIMESTAMP);
    // Parsing moved p through the reply, so it is pointed at the request for the second decode.
    // The expected imprint, nonce and policy are taken from these bytes, which must be the ones
    // that were sent.
    p = request.bytes();
    TsReqPtr req(d2i_TS_REQ(nullptr, &p, static_cast<long>(request.getLength())));
    if (!req) failTimestamp(ZT_E_BAD_ARGUMENT);
    VerifyCtxPtr context(TS_REQ_to_TS_VERIFY_CTX(req.get(), nullptr));
    if (!context) failTimestamp(ZT_E_OUT_OF_MEMORY);
    // The token is borrowed from response, as is the info read further down, so response has to
    // outlive both. It is null when the authority declined and sent a status alone.
    PKCS7* token = TS_RESP_get_token(response.get());
    if (!token || !(PKCS7_type_is_signed(token) || PKCS7_type_is_signedAndEnveloped(token))) {
        failTimestamp(ZT_E_ZIP_TIMESTAMP);
    }
    // The signature and the signer are verify's business; the context checks the status, the
    // version, the policy asked for, the imprint and the nonce.
    int flags = TS_VFY_VERSION | TS_VFY_IMPRINT;
    // Policy and nonce are checked only when the request carries them, since otherwise the context
    // has no value to compare with. The flags set below replace whatever the context held before.
    if (TS_REQ_get_policy_id(req.get())) flags |= TS_VFY_POLICY;
    if (TS_REQ_get_nonce(req.get())) flags |= TS_VFY_NONCE;
    TS_VERIFY_CTX_set_flags(context.get(), flags);
    if (TS_RESP_verify_response(context.get(), response.get()) != 1)
        failTimestamp(ZT_E_ZIP_TIMESTAMP);

    const int size = i2d_PKCS7(token, nullptr);
    if (size <= 0 || static_cast<u32>(size) > kMaxToken) failTimestamp(ZT_E_ZIP_TIMESTAMP);
    ZtBuffer der;
    unsigned char* out = static_cast<unsigned char*>(der.allocate(static_cast<u32>(size), false));
    i2d_PKCS7(token, &out);

    // The token is encoded again on its own and decoded by the same code as a stored one.
    // decodeFields reports bytes that are not PKCS#7 by an empty token, which has to be turned
    // into an error here.
    Fields fields = decodeFields(der.bytes(), der.getLength());
    if (fields.token.isEmpty()) failTimestamp(ZT_E_ZIP_TIMESTAMP);
    TS_TST_INFO* info = TS_RESP_get_tst_info(response.get());
    const GENERAL_NAME* tsa = info ? TS_TST_INFO_get_tsa(info) : nullptr;
    // The authority name is optional in a token. When present, it must match the signer's subject
    // or one of its alternative names; when absent, the comparison is skipped.
    if (tsa && fields.signer) {
        BaseCertOpenSSL* side = openSslSide(fields.signer.get());
        if (!side || !ZT_check_signer_name(tsa, side->getX509())) failTimestamp(ZT_E_ZIP_TIMESTAMP);
    }
    fields_ = std::move(fields);
    status_ = ZT_TIMESTAMP_UNVERIFIED;
}

// ---- Decoding -----------------------------------------------------------------------------------

ZipTimestamp::Fields ZipTimestamp::decodeFields(const void* data, u32 length) {
    Fields fields;
    // Null, empty and oversized input (above 1048576 bytes) give empty Fields without an
    // exception, as do bytes that do not parse as PKCS#7. decode then clears the object, whereas
    // structures that parse but are unsuitable throw.
    if (!data || length == 0 || length > kMaxToken) return fields;
    const unsigned char* p = static_cast<const unsigned char*>(data);
    TimestampPkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(length)));
    if (!p7) {
        // This path returns without going through failTimestamp, so it must empty the error queue
        // itself.
        ERR_clear_error();
        return fields;
    }

    // Signed data whose content is a TSTInfo (OpenSSL refuses detached content here).
    TstInfoPtr info(PKCS7_to_TS_TST_INFO(p7.get()));
    if (!info) failTimestamp(ZT_E_ZIP_TIMESTAMP);

    fields.version = static_cast<u32>(TS_TST_INFO_get_version(info.get()));
    if (const ASN1_OBJECT* policy = TS_TST_INFO_get_policy_id(info.get())) {
        // OBJ_obj2txt cuts the text to the buffer and ends it with a zero.
        if (OBJ_obj2txt(fields.policy, sizeof fields.policy, policy, 1) < 0) fields.policy[0] = 0;
    }
    TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(info.get());
    X509_ALGOR* algorithm = imprint ? TS_MSG_IMPRINT_get_algo(imprint) : nullptr;
    const ASN1_OBJECT* oid = nullptr;
    if (algorithm) X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
    fields.hashAlgId = oid ? ztTimestampHashIdOfNid(OBJ_obj2nid(oid)) : 0;
    // Also catches a missing imprint or algorithm, because oid is then still null and the id 0.
    // That is what lets the next line use imprint without a check.
    if (fields.hashAlgId == 0) failTimestamp(ZT_E_ZIP_TIMESTAMP);
    const ASN1_OCTET_STRING* message = TS_MSG_IMPRINT_get_msg(imprint);
    const int messageLength = message ? ASN1_STRING_length(message) : 0;
    if (messageLength > 0) {
        fields.imprint.assign(ASN1_STRING_get0_data(message), static_cast<u32>(messageLength));
    }
    integerBytes(TS_TST_INFO_get_serial(info.get()), fields.serial);
    // A date that cannot be converted raises its own error code; it is replaced here so that
    // callers see the same code as for other bad tokens.
    try {
        fields.time = ZtDate::convertASN1ToZtDate(TS_TST_INFO_get_time(info.get()));
    } catch (const ZtException&) {
        failTimestamp(ZT_E_ZIP_TIMESTAMP);
    }
    // The nonce is optional; without one integerBytes leaves the buffer empty.
    integerBytes(TS_TST_INFO_get_nonce(info.get()), fields.nonce);

    if (const GENERAL_NAME* tsa = TS_TST_INFO_get_tsa(info.get())) {
        std::unique_ptr<STACK_OF(CONF_VALUE), ConfValuesFree> pairs(
            i2v_GENERAL_NAME(nullptr, const_cast<GENERAL_NAME*>(tsa), nullptr));
        for (int i = 0; pairs && i < sk_CONF_VALUE_num(pairs.get()); ++i) {
            const CONF_VALUE* pair = sk_CONF_VALUE_value(pairs.get(), i);
            // The value is preferred and the label is the fallback: a DNS name comes as the label
            // "DNS" with the host as its value, and the host is kept. A pair with neither still
            // adds an empty entry, so positions match the pairs.
            const char* text = pair->value ? pair->value : pair->name;
            ZtPtr<ZtStringObject> name = ZtStringObject::create();
            if (text) name->append(text, ZT_ALL, 65001);
            fields.names.push_back(std::move(name));
        }
    }

    std::unique_ptr<STACK_OF(X509), X509StackFree> signers(
        PKCS7_get0_signers(p7.get(), nullptr, 0));
    // No extra certificates are supplied to the lookup, so a token that does not embed its
    // signer's certificate fails here, as does one with several signers.
    if (!signers || sk_X509_num(signers.get()) != 1) failTimestamp(ZT_E_ZIP_TIMESTAMP);
    ZtPtr<X509CertApple> signer = X509CertApple::create(sk_X509_value(signers.get(), 0));
    fields.signer = ZtPtr<ZtCertificate>(signer.get());
    // Assigned last, so a non-empty token marks Fields that were decoded completely; acceptReply
    // tests for this.
    fields.token.assign(data, length);
    return fields;
}

void ZipTimestamp::decode(const void* data, u32 length) {
    // decodeFields may throw, and fields_ is untouched until it has returned. The status is reset
    // as well, since an earlier verification says nothing about the new token.
    Fields fields = decodeFields(data, length);
    fields_ = std::move(fields);
    status_ = ZT_TIMESTAMP_UNVERIFIED;
}

bool ZipTimestamp::getTSAName(u32 index, ZtString& name) {
    if (index >= fields_.names.size()) return false;
    const ZtStringObject* entry = fields_.names[index].get();
    // An empty entry is counted by getTSANameCount but gives false here, so a caller walking the
    // names should skip it and not stop. On false, name is left unchanged.
    if (!entry || entry->isEmpty()) return false;
    name = entry->c_str();
    return true;
}

// ---- Verification -------------------------------------------------------------------------------

bool ZipTimestamp::verify(u32 hashAlgId, const ZtBuffer& digest, ZtDate date) {
    BaseCertOpenSSL* side = openSslSide(fields_.signer.get());
    // Throws instead of setting a status, so the previous status remains. This is the outcome for
    // an object whose decode left it cleared.
    if (!side) failTimestamp(ZT_E_NO_OBJECT);
    X509* held = side->getX509();

    // The checks below leave through this helper, so the stored status and the returned value
    // cannot disagree.
    auto result = [this](u16 status) {
        status_ = status;
        return status == ZT_TIMESTAMP_VERIFIED;
    };
    if (fields_.version != 1) return result(ZT_TIMESTAMP_BAD_VERSION);
    if (hashAlgId != fields_.hashAlgId || !sameBytes(digest, fields_.imprint)) {
        return result(ZT_TIMESTAMP_BAD_IMPRINT);
    }
    ZtDate notBefore;
    ZtDate notAfter;
    // Both the date asked about and the token's own time must fall within the signer's validity,
    // with the two limits included. A token stamped in time still gets this status when date lies
    // after notAfter.
    if (!fields_.signer->getDate(notBefore, ZT_CERT_NOT_BEFORE) ||
        !fields_.signer->getDate(notAfter, ZT_CERT_NOT_AFTER) || date < notBefore ||
        date > notAfter || fields_.time < notBefore || fields_.time > notAfter) {
        return result(ZT_TIMESTAMP_BAD_TIME);
    }

    const unsigned char* p = fields_.token.bytes();
    // Fields keeps the token's bytes and not the parsed structure, so it is parsed again for the
    // signature check.
    TimestampPkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(fields_.token.getLength())));
    if (!p7 || !PKCS7_type_is_signed(p7.get())) return result(ZT_TIMESTAMP_MALFORMED);
    STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
    // Detached content is refused because the signature check below reads the signed content out
    // of the token itself.
    if (!infos || sk_PKCS7_SIGNER_INFO_num(infos) != 1 ||
        PKCS7_ctrl(p7.get(), PKCS7_OP_GET_DETACHED_SIGNATURE, 0, nullptr)) {
        return result(ZT_TIMESTAMP_MALFORMED);
    }
    std::unique_ptr<STACK_OF(X509), X509StackFree> signers(
        PKCS7_get0_signers(p7.get(), nullptr, 0));
    const int count = signers ? sk_X509_num(signers.get()) : 0;
    if (count == 0) return result(ZT_TIMESTAMP_BAD_SIGNATURE);
    if (count > 1) return result(ZT_TIMESTAMP_MANY_SIGNERS);
    X509* x = sk_X509_value(signers.get(), 0);
    // The signer found in the bytes must be the certificate decoded earlier, since the validity
    // dates above and the key usage and signature checks below use the held one.
    if (X509_cmp(x, held) != 0) return result(ZT_TIMESTAMP_MALFORMED);

    // The one purpose must be time stamping.
    int critical = 0;
    std::unique_ptr<EXTENDED_KEY_USAGE, ExtKeyUsageFree> usage(static_cast<EXTENDED_KEY_USAGE*>(
        X509_get_ext_d2i(held, NID_ext_key_usage, &critical, nullptr)));
    // With a null index, X509_get_ext_d2i also returns null when the extension occurs more than
    // once, so a repeated extension ends here too. A certificate that lists time stamping beside
    // another purpose is rejected.
    if (!usage || sk_ASN1_OBJECT_num(usage.get()) != 1 ||
        OBJ_obj2nid(sk_ASN1_OBJECT_value(usage.get(), 0)) != NID_time_stamp) {
        return result(ZT_TIMESTAMP_BAD_KEY_USAGE);
    }

    TimestampBioPtr content(PKCS7_dataInit(p7.get(), nullptr));
    if (!content) return result(ZT_TIMESTAMP_BAD_SIGNATURE);
    unsigned char piece[4096];
    // The bytes read are discarded; reading is what drives the content through the digest filter
    // in the BIO chain. PKCS7_signatureVerify takes the finished digest from that chain, so
    // without this loop it would compare the digest of no data.
    for (;;) {
        const int n = BIO_read(content.get(), piece, sizeof piece);
        if (n <= 0) break;
    }
    // Zero means a signature that does not match and a negative value an error; both become the
    // same status, and the queue is emptied because no exception is thrown.
    if (PKCS7_signatureVerify(content.get(), p7.get(), sk_PKCS7_SIGNER_INFO_value(infos, 0),
                              held) <= 0) {
        ERR_clear_error();
        return result(ZT_TIMESTAMP_BAD_SIGNATURE);
    }
    return result(ZT_TIMESTAMP_VERIFIED);
}
