#include "openpgp/pgp_message_decryptor.h"

#include <cstring>

#include "api/zt_algorithm_ids.h"
#include "api/zt_certificate_factories.h"
#include "api/zt_password_listener.h"
#include "certificates/encryption_information.h"
#include "core/zt_stat.h"
#include "engine/passphrase_prompt.h"
#include "engine/security_information.h"
#include "openpgp/pgp_lookup.h"
#include "openpgp/pgp_message_state.h"
#include "openpgp/pgp_session_key.h"
#include "streams/buffer_window_stream.h"
#include "streams/stream_with_hash.h"
#include "streams/transform_stream.h"

namespace {

constexpr const wchar_t* kKeptKey = L"ZtCryptoKey";

// The quick check of the prefix: its last two random octets are repeated.
bool prefixChecks(const u8* plain, u32 ivLen) {
    return plain[ivLen - 2] == plain[ivLen] && plain[ivLen - 1] == plain[ivLen + 1];
}

}  // namespace

ZtPtr<ZtCryptoKey> PGPMessageDecryptor::findSessionKey(ZtArchiveContext* context,
                                                       PGPMessageState& state,
                                                       ZtPtr<ZtCertificate>& opener) {
    ZtPtr<ZtSession> session = context->getSession();
    ZtPtr<ZtCryptoKey> key;
    const bool hadPublic = !state.publicKeyWraps.empty();
    // Why no key was found, the most telling cause first: a session-key packet that one of our
    // keys or the passphrase could have opened but did not (a wrong passphrase) is 9; else a
    // packet of an algorithm we do not read is the answer (509), whatever other keys the message
    // was also for; a message only for keys we do not hold is 9 again.
    bool readable = false;
    u32 failure = 0;
    ZtPtr<BaseCertStore> store = hadPublic ? ztGetStore(context, true) : nullptr;
    for (const ZtPtr<ZtPGPPacket>& packet : state.publicKeyWraps) {
        if (key) break;
        const ZtBuffer* body = packet ? packet->getData() : nullptr;
        if (!body || body->isEmpty()) continue;
        // Version 3: version, key id, algorithm. Keys we read: RSA (1 to 3), Elgamal (16).
        const u8 algorithm = body->getLength() >= 10 ? body->bytes()[9] : 0;
        if (algorithm != 1 && algorithm != 2 && algorithm != 3 && algorithm != 16) {
            if (!failure) failure = ZT_E_ALG_NOT_SUPPORTED;
            continue;
        }
        if (!store) continue;
        bool tried = false;
        try {
            key = PGPSessionKeys::unwrapKeyPGP(session.get(), store.get(), body->bytes(),
                                               body->getLength(), opener, &tried);
        } catch (const ZtException& e) {
            // A recipient packet we cannot read (another algorithm) leaves the others.
            if (e.code == ZT_E_CANCEL) throw;
        }
        if (tried) readable = true;
    }
    state.publicKeyWraps.clear();
    if (!key && (!state.symmetricKeyWraps.empty() || !hadPublic)) {
        PassphrasePrompt prompt(context->getPasswordListener().get(), root_,
                                ZT_PASSWORD_DECRYPT_ITEM, 0);
        ZtSimpleSecureBuffer passphrase;
        bool asked = false;
        if (prompt.canAsk()) {
            ZtStat stat;
            stat.setUsageMask(0);
            if (item_) item_->getStat(stat, 0, nullptr);
            ZtSimpleSecureBuffer answer;
            const ZtPasswordAnswer said = prompt.ask(stat, answer);
            if (said == ZtPasswordAnswer::CANCEL) throw ZtException(ZT_E_CANCEL);
            // Skip means skip: no passphrase, not even an empty one, is tried.
            if (said == ZtPasswordAnswer::SKIP || said == ZtPasswordAnswer::SKIP_ALL)
                throw ZtException(ZT_E_PASSWORD_DECLINED);
            if (said == ZtPasswordAnswer::OK) {
                u32 length = 0;
                while (length < answer.getLength() && answer.bytes()[length] != 0) ++length;
                passphrase.allocate(length + 1, false);
                if (length) std::memcpy(passphrase.bytes(), answer.bytes(), length);
                passphrase.bytes()[length] = 0;
                asked = true;
            }
        }
        if (asked) {
            for (const ZtPtr<ZtPGPPacket>& packet : state.symmetricKeyWraps) {
                if (key) break;
                const ZtBuffer* body = packet ? packet->getData() : nullptr;
                if (!body || body->isEmpty()) continue;
                try {
                    key = PGPSessionKeys::unwrapSymKeyPGP(context, passphrase, *body);
                    readable = true;
                } catch (const ZtException& e) {
                    if (e.code == ZT_E_CANCEL) throw;
                    if (!failure) failure = e.code;
                }
            }
            if (!key && state.symmetricKeyWraps.empty()) {
                // No session-key packet: the passphrase's MD5 is an IDEA key (RFC 4880, 5.7).
                ++stats_.symKeyPacketCount;
                const u8 made[4] = {4, 1, 0, 1};
                ZtBuffer body;
                body.assign(made, 4);
                try {
                    key = PGPSessionKeys::unwrapSymKeyPGP(context, passphrase, body);
                    readable = true;
                } catch (const ZtException& e) {
                    if (e.code == ZT_E_CANCEL) throw;
                    if (!failure) failure = e.code;
                }
            }
        } else if (!state.symmetricKeyWraps.empty()) {
            readable = true;  // nobody could be asked: the passphrase is what is missing
        }
        passphrase.release();
    }
    state.symmetricKeyWraps.clear();
    if (!key && !readable && failure) throw ZtException(failure);
    return key;
}

void PGPMessageDecryptor::reportEncryption(ZtArchiveContext* context, ZtCertificate* opener) {
    if (!(context->getFlags() & ZT_CONTEXT_REPORT_SECURITY)) return;
    u32 keyBits = 0;
    u32 kind = 0;
    const u32 method = stats_.getEncryptMethod(&keyBits, &kind);
    if (method == 0 || method == 0xFFFF) return;
    ZtPtr<ZtCertificateStore> store;
    if (opener) {
        store = ztCreateCertificateMemStore(context->getSession().get(), nullptr, 1);
        if (!store) throw ZtException(ZT_E_NO_OBJECT);
        store->add(opener, 6, nullptr);
    }
    ZtPtr<EncryptionInformation> information =
        EncryptionInformation::create(method, kind, keyBits, store.get(), nullptr, 0);
    ztSetSecurityInformation(context, root_, nullptr, information.get(), nullptr, false);
}

ZtPtr<ZtStream> PGPMessageDecryptor::decrypt(ZtArchiveContext* context, PGPMessageState& state,
                                             ZtStream* body, bool integrityProtected) {
    if (!context || !body) throw ZtException(ZT_E_NO_OBJECT);
    if (integrityProtected) {
        u8 version = 0;
        if (body->read(&version, 1) != 1) throw ZtException(ZT_E_BAD_ARGUMENT);
        // Version 2 is the data of an authenticated mode (OCB, EAX, GCM), a form we do not read;
        // any other than 1 would not be read as it means.
        if (version == 2) throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
        if (version != 1) throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    ZtPtr<ZtCertificate> opener;
    if (!state.sessionKey) {
        // The key found while the directory was loaded serves the extraction that follows, so
        // that the passphrase is asked once per job; it goes (wiped) with the context.
        ZtPtr<ZtObject> kept = context->getArchiveObject(root_, kKeptKey);
        state.sessionKey = ZtPtr<ZtCryptoKey>(dynamic_cast<ZtCryptoKey*>(kept.get()));
    }
    if (!state.sessionKey) {
        state.sessionKey = findSessionKey(context, state, opener);
        if (state.sessionKey) context->setArchiveObject(root_, kKeptKey, state.sessionKey.get());
    } else {
        state.publicKeyWraps.clear();
        state.symmetricKeyWraps.clear();
    }
    if (!state.sessionKey) throw ZtException(ZT_E_PASSWORD_WRONG_EITHER);
    ZtCryptoKey* key = state.sessionKey.get();
    ZtPtr<ZtCryptoAlg> algorithm = key->getAlgorithm();
    if (!algorithm) throw ZtException(ZT_E_NO_OBJECT);
    stats_.encryptMethod = algorithm->id();
    stats_.encryptKeyBits = algorithm->length();
    const u32 ivLen = key->getIVSize();
    if (ivLen <= 1 || ivLen > 32) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<CryptoProvider> provider = ztGetProvider(context);
    if (!provider) throw ZtException(ZT_E_NO_OBJECT);
    reportEncryption(context, opener.get());
    u8 iv[32] = {};
    ZtPtr<ZtCryptoKey> working = key->clone();
    if (!integrityProtected) {
        // Tag 9: the prefix is decrypted alone, then the cipher starts again from the
        // ciphertext's octets 2 to b + 1 (OpenPGP's resynchronisation).
        u8 cipher[34];
        u8 plain[34];
        if (body->read(cipher, ivLen + 2) != ivLen + 2) throw ZtException(ZT_E_BAD_ARGUMENT);
        ZtPtr<ZtDataTransform> prefix =
            provider->createTransform(false, key->clone().get(), iv, ivLen, nullptr, 0);
        if (!prefix) throw ZtException(ZT_E_NO_OBJECT);
        if (prefix->transform(cipher, ivLen + 2, plain, sizeof plain, true) != ivLen + 2)
            throw ZtException(ZT_E_CRYPTO);
        const bool ok = prefixChecks(plain, ivLen);
        std::memset(plain, 0, sizeof plain);
        if (!ok) throw ZtException(ZT_E_PASSWORD_WRONG_EITHER);
        std::memcpy(iv, cipher + 2, ivLen);
    }
    ZtPtr<ZtDataTransform> transform =
        provider->createTransform(false, working.get(), iv, ivLen, nullptr, 0);
    if (!transform) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ZtStream> plain(TransformStream::create(transform.get(), body, 0x4000));
    if (!integrityProtected) return plain;
    ZtPtr<ZtSession> session = context->getSession();
    ZtPtr<StreamWithHash> hashed =
        StreamWithHash::create(plain.get(), plain.get(), ZT_HASH_SHA1, session.get(), false);
    ZtPtr<BufferWindowStream> window = BufferWindowStream::create(hashed.get(), 0x10000);
    u8 prefix[34];
    if (window->read(prefix, ivLen + 2) != ivLen + 2) throw ZtException(ZT_E_BAD_ARGUMENT);
    const bool ok = prefixChecks(prefix, ivLen);
    std::memset(prefix, 0, sizeof prefix);
    if (!ok) throw ZtException(ZT_E_PASSWORD_WRONG_EITHER);
    state.integrity = hashed;
    return ZtPtr<ZtStream>(window);
}

void PGPMessageDecryptor::checkIntegrity(PGPMessageState& state, u32 bodyLen, ZtStream* rest) {
    ZtPtr<StreamWithHash> integrity = std::move(state.integrity);
    state.integrity.reset();
    if (bodyLen != 20 || !integrity) throw ZtException(ZT_E_PASSWORD_WRONG_EITHER);
    // Nothing may follow the code inside the encrypted data.
    if (rest && rest->isOpen()) rest->copyTo(nullptr, ~u64{0}, nullptr, nullptr);
    if (!integrity->checkHash()) throw ZtException(ZT_E_PASSWORD_WRONG_EITHER);
}
