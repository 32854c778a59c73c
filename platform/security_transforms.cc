/*
 * Runs one public-key operation per call: a fresh context is made for the key, initialised, given
 * its padding and, for signatures, its digest, and then used. Each step is a link in one && chain,
 * so the first failure skips the rest and the call returns false. Operations that produce output
 * go through a shared helper that sizes the buffer and sets the caller's only on success.
 * OpenSSL's error queue for the thread is emptied before returning, so later code does not find
 * stale errors there.
 */
#include "platform/security_transforms.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <memory>

#include "platform/openssl_providers.h"

namespace {

struct ContextFree {
    void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};
using Context = std::unique_ptr<EVP_PKEY_CTX, ContextFree>;

// A null key gives a null context. Callers test the context first, so isRsa is never reached with
// a null key.
Context contextFor(EVP_PKEY* key) {
    ztLoadOpenSslProviders();
    return Context(key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr);
}

bool isRsa(EVP_PKEY* key) { return EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA; }

// The padding and digest of a signature context.
bool setUpSignature(EVP_PKEY_CTX* ctx, EVP_PKEY* key, const EVP_MD* md) {
    // These calls report failure as 0 or a negative number, hence the comparisons with 0 instead
    // of a plain truth test.
    if (isRsa(key) && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) <= 0) return false;
    // Without `md`, RSA pads the given bytes directly, with no DigestInfo around them.
    return !md || EVP_PKEY_CTX_set_signature_md(ctx, md) > 0;
}

// Fills a buffer of the size the operation asks for, then trims it to what it produced.
template <class Buffer, class Op>
bool runSized(Buffer& out, Op op) {
    // `op` runs twice: with a null target it only reports the largest size it may need, then it
    // writes. Decrypting with a 2048-bit RSA key first reports up to 256 bytes; a 32-byte result
    // is then trimmed to 32. An empty result counts as failure.
    size_t size = 0;
    if (op(nullptr, &size) <= 0 || size == 0 || size > 0xFFFFFFFFu) return false;
    Buffer result;
    result.allocate(static_cast<u32>(size), true);
    if (op(result.bytes(), &size) <= 0 || size == 0) return false;
    if (size < result.getLength()) {
        // The trimmed copy has the same buffer type, so a secure result stays in a secure buffer.
        Buffer trimmed;
        trimmed.assign(result.getData(), static_cast<u32>(size));
        result = trimmed;
    }
    out = result;
    return true;
}

}  // namespace

bool ztTransformSign(EVP_PKEY* key, const EVP_MD* md, const u8* digest, u32 digestLen,
                     ZtSimpleSecureBuffer& signature) {
    Context ctx = contextFor(key);
    bool ok = ctx && digest && digestLen && EVP_PKEY_sign_init(ctx.get()) > 0 &&
              setUpSignature(ctx.get(), key, md) &&
              runSized(signature, [&](unsigned char* to, size_t* size) {
                  return EVP_PKEY_sign(ctx.get(), to, size, digest, digestLen);
              });
    ERR_clear_error();
    return ok;
}

bool ztTransformVerify(EVP_PKEY* key, const EVP_MD* md, const u8* digest, u32 digestLen,
                       const u8* signature, u32 signatureLen) {
    Context ctx = contextFor(key);
    // The result must equal 1: 0 means the signature does not match, and a negative value means an
    // error.
    bool ok = ctx && digest && digestLen && signature && signatureLen &&
              EVP_PKEY_verify_init(ctx.get()) > 0 && setUpSignature(ctx.get(), key, md) &&
              EVP_PKEY_verify(ctx.get(), signature, signatureLen, digest, digestLen) == 1;
    ERR_clear_error();
    return ok;
}

bool ztTransformEncrypt(EVP_PKEY* key, const u8* data, u32 length, ZtBuffer& out) {
    Context ctx = contextFor(key);
    bool ok = ctx && data && length && isRsa(key) && EVP_PKEY_encrypt_init(ctx.get()) > 0 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
              runSized(out, [&](unsigned char* to, size_t* size) {
                  return EVP_PKEY_encrypt(ctx.get(), to, size, data, length);
              });
    ERR_clear_error();
    return ok;
}

bool ztTransformDecrypt(EVP_PKEY* key, const u8* data, u32 length, ZtSimpleSecureBuffer& out) {
    Context ctx = contextFor(key);
    bool ok = ctx && data && length && isRsa(key) && EVP_PKEY_decrypt_init(ctx.get()) > 0 &&
              EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
              runSized(out, [&](unsigned char* to, size_t* size) {
                  return EVP_PKEY_decrypt(ctx.get(), to, size, data, length);
              });
    ERR_clear_error();
    return ok;
}
