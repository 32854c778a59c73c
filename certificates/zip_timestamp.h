// ZipTimestamp: one RFC 3161 time-stamp token. Made for a digest, it builds a time-stamp request,
// posts it to a time-stamp authority over HTTP, checks the reply against the request and keeps the
// token; made from stored bytes, it decodes a token read back from an archive. verify checks the
// token against an expected digest at a date and records the outcome as its status. Evidence
// records (ZipEvidenceRecord) own chains of these; listeners read them through ZtZipTimestamp.
//
// Outside bytes (replies, stored tokens) never change a token halfway: a bad reply or token
// throws 1121 and leaves the object as it was.
#pragma once

#include <openssl/x509v3.h>

#include <vector>

#include "api/zt_crypto_provider.h"
#include "api/zt_session.h"
#include "api/zt_zip_timestamp.h"
#include "core/zt_string_object.h"
#include "platform/http_client.h"

class ZipTimestamp : public ZtObjectImpl<ZtZipTimestamp> {
public:
    // The policy text keeps at most this many characters.
    static constexpr u32 kMaxPolicy = 255;
    // The largest token decoded.
    static constexpr u32 kMaxToken = 1u << 20;

    // Requests, checks and verifies (at the current time) a new time stamp for `digest` from the
    // authority at `url`. `timeout` is in seconds (0: the HTTP helper's default); `cancel`, when
    // given, is asked while the request waits and stops it with 4. A session that is not the
    // engine's: 104; an empty digest or a null URL: 104; a URL with a user name or password that
    // is not https: 104; a failed request or a bad, unverifiable or foreign reply: 1121.
    static ZtPtr<ZipTimestamp> create(ZtSession* session, u32 hashAlgId, const ZtBuffer& digest,
                                      const wchar_t* url, const char* policy, u32 reserved,
                                      u32 timeout, const HttpCancelCheck& cancel = {});
    // A token decoded from its stored DER (see decode). A session that is not the engine's: 104.
    static ZtPtr<ZipTimestamp> create(ZtSession* session, const void* data, u32 length);

    // The DER TimeStampReq for `digest` into `request`. An empty `nonce` is filled with 9 random
    // bytes of `provider` (the ninth set to 0x54); the request carries the first 8 as a
    // big-endian INTEGER. A given nonce of fewer than 8 bytes, no provider, an empty digest, a
    // hash id outside the five or a policy that is not a dotted OID: 104.
    static void createRequest(ZtCryptoProvider* provider, u32 hashAlgId, const ZtBuffer& digest,
                              const char* policy, ZtBuffer& request, ZtBuffer& nonce);

    explicit ZipTimestamp(ZtSession* session);

    // Answers 67 only.
    ZtObject* getInterface(u32 id) override;

    // Posts `request` to `url` and keeps the token of a reply that answers it (status granted,
    // version 1, the request's imprint, nonce and policy, an authority name naming the signer).
    void submitRequest(const wchar_t* url, u32 reserved, u32 timeout, const ZtBuffer& request,
                       const HttpCancelCheck& cancel = {});
    // Keeps the token of `reply` when it answers `request` (see submitRequest); otherwise 1121
    // and nothing changes.
    void acceptReply(const ZtBuffer& request, const u8* reply, u32 length);
    // Replaces the token with the one in `data`. Bytes that are not a PKCS#7 structure leave the
    // object cleared without an error; a PKCS#7 structure that is not a time-stamp token with
    // exactly one signer (or names an imprint algorithm outside the five) throws 1121 and changes
    // nothing.
    void decode(const void* data, u32 length);
    // Checks the token against `hashAlgId` and `digest` at `date` and sets the status; true when
    // it verified (status 1). No signer (or one without its OpenSSL side): 102.
    bool verify(u32 hashAlgId, const ZtBuffer& digest, ZtDate date);

    // The token's DER, a PKCS#7 ContentInfo of signed data (empty when none).
    const ZtBuffer& getToken() const noexcept { return fields_.token; }
    // The imprint's hashed message.
    const ZtBuffer& getImprint() const noexcept { return fields_.imprint; }

    u16 getStatus() override { return status_; }
    u32 getVersion() override { return fields_.version; }
    u32 getHashAlgID() override { return fields_.hashAlgId; }
    u32 getTSANameCount() override { return static_cast<u32>(fields_.names.size()); }
    bool getTSAName(u32 index, ZtString& name) override;
    const ZtBuffer& getSerialNumber() override { return fields_.serial; }
    const ZtBuffer& getNonce() override { return fields_.nonce; }
    ZtDate getTime() override { return fields_.time; }
    ZtPtr<ZtCertificate> getSigner() override { return fields_.signer; }
    const char* getPolicy() override { return fields_.policy; }

private:
    // Everything a token is decoded into; replaced as a whole.
    struct Fields {
        u32 version = 0;
        u32 hashAlgId = 0;
        ZtDate time;
        ZtBuffer imprint;
        ZtBuffer serial;
        ZtBuffer nonce;
        ZtBuffer token;
        std::vector<ZtPtr<ZtStringObject>> names;
        ZtPtr<ZtCertificate> signer;
        char policy[kMaxPolicy + 1] = {};
    };

    // The fields of the token in `data`; see decode.
    static Fields decodeFields(const void* data, u32 length);
    void init();

    ZtPtr<ZtSession> session_;
    Fields fields_;
    u16 status_ = 0;
};

// True when `name` names `certificate`: a directory name equal to its subject, or a name equal to
// an entry of one of its subject alternative names.
bool ZT_check_signer_name(const GENERAL_NAME* name, X509* certificate);
// The hash id (0x8003, 0x8004, 0x800C, 0x800D, 0x800E) of a digest OID's NID, or 0.
u32 ztTimestampHashIdOfNid(int nid) noexcept;
// The NID of one of the five hash ids, or NID_undef.
int ztTimestampNidOfHashId(u32 hashAlgId) noexcept;
