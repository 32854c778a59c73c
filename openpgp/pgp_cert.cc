#include "openpgp/pgp_cert.h"

#include <cstring>

#include "openpgp/pgp_algorithm_map.h"
#include "openpgp/pgp_framing.h"

namespace {

// White space around the parts of a user id: a fixed set, whatever the process locale.
bool isSpace(wchar_t c) {
    switch (c) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return c >= 0x2000 && c <= 0x200A;
    }
}

// [begin, end) of `text` without white space at either end.
void trimRange(const wchar_t* text, u32& begin, u32& end) {
    while (begin < end && isSpace(text[begin])) ++begin;
    while (end > begin && isSpace(text[end - 1])) --end;
}

}  // namespace

ZtPrivateData* ztPrivateDataOf(ZtObject* object) noexcept {
    ZtObject* answer = object ? object->getInterface(ZT_IID_PRIVATE_DATA) : nullptr;
    return answer ? dynamic_cast<ZtPrivateData*>(static_cast<ZtBaseCert*>(answer)) : nullptr;
}

ZtPtr<PGPCert> PGPCert::create() { return ZtPtr<PGPCert>(ztNew<PGPCert>()); }

PGPCert* PGPCert::from(ZtObject* object) noexcept {
    ZtObject* answer = object ? object->getInterface(ZT_CID_PGP_CERT) : nullptr;
    return answer ? static_cast<PGPCert*>(static_cast<ZtBaseCert*>(answer)) : nullptr;
}

PGPCert::PGPCert() { initAlgs(nullptr, 0); }

PGPCert::~PGPCert() = default;

ZtObject* PGPCert::getInterface(u32 id) {
    switch (id) {
        case ZT_CID_PGP_CERT:
        case ZT_IID_PRIVATE_DATA: return static_cast<ZtBaseCert*>(this);
        default: return BaseCert::getInterface(id);
    }
}

// ---- Packets ------------------------------------------------------------------------------------

void PGPCert::addPacket(ZtSession* session, Packet* packet, bool verified) {
    if (!session || !packet) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!verified) others_.emplace_back(packet);
    switch (packet->tag()) {
        case ZT_PGP_TAG_SIGNATURE:
            if (verified) {
                signatures_.emplace_back(packet);
                update(session);
            }
            break;
        case ZT_PGP_TAG_SECRET_KEY:
        case ZT_PGP_TAG_PUBLIC_KEY:
        case ZT_PGP_TAG_SECRET_SUBKEY:
        case ZT_PGP_TAG_PUBLIC_SUBKEY:
            if (keys_.empty()) {
                keys_.emplace_back(packet);
                try {
                    init(session);
                } catch (...) {
                    keys_.clear();
                    throw;
                }
            }
            break;
        case ZT_PGP_TAG_USER_ID:
            if (verified) userIds_.emplace_back(packet);
            break;
        default: break;
    }
}

void PGPCert::addPacket(ZtSession* session, u8 tag, ZtBuffer& body, bool copy, bool verified) {
    ZtPtr<Packet> packet = Packet::create(tag, body, copy);
    addPacket(session, packet.get(), verified);
}

ZtPtr<PGPCert> PGPCert::clone(ZtSession* session, u32 parts) {
    ZtPtr<PGPCert> copy = create();
    u8 id[8];
    key_.getKeyIdBytes(id);
    copy->setPrimaryKeyId(id);
    copy->flags_ = (copy->flags_ & ~kFlagHidden) | (flags_ & kFlagHidden);
    if (parts & kPartKey)
        for (const ZtPtr<Packet>& packet : keys_) copy->addPacket(session, packet.get(), true);
    if (parts & kPartUserIds)
        for (const ZtPtr<Packet>& packet : userIds_) copy->addPacket(session, packet.get(), true);
    if (parts & kPartSignatures)
        for (const ZtPtr<Packet>& packet : signatures_)
            copy->addPacket(session, packet.get(), true);
    if (parts & kPartOthers)
        for (const ZtPtr<Packet>& packet : others_) copy->addPacket(session, packet.get(), false);
    return copy;
}

void PGPCert::setPrimaryKeyId(const u8 id[8]) { std::memcpy(primaryKeyId_, id, 8); }

void PGPCert::init(ZtSession* session) {
    if (keys_.size() != 1) return;
    key_.init(session, keys_[0].get());
    created_ = ZtDate(u64{key_.getCreationTime()});
    usage_ = key_.getUsage();
    if (!key_.isVersion4()) {
        const u32 expiry = key_.getExpiryTime();
        if (expiry == 0 || expiry == 0xFFFFFFFFu) {
            flags_ |= kFlagNoExpiry;
            expiry_ = ZtDate(u64{0x7FFFFFFFu});
        } else {
            flags_ &= ~kFlagNoExpiry;
            expiry_ = ZtDate(u64{expiry});
        }
        return;
    }
    update(session);
}

void PGPCert::update(ZtSession*) {
    if (keys_.empty()) return;
    // The newest self-signature decides: a later one may drop an expiry or change the key flags
    // that an earlier one set (RFC 4880, 5.2.3.3). Equal times go to the one added last.
    bool found = false;
    u32 newest = 0;
    u32 expiry = 0;
    u32 usage = 0;
    for (const ZtPtr<Packet>& signature : signatures_) {
        u32 sigExpiry = 0;
        u32 sigUsage = 0;
        u32 created = 0;
        bool read = false;
        try {
            read = signature->getTimeAndFlags(sigExpiry, sigUsage, &created);
        } catch (const ZtException&) {
            read = false;
        }
        if (!read || (found && created < newest)) continue;
        found = true;
        newest = created;
        expiry = sigExpiry;
        usage = sigUsage;
    }
    if (!found) return;
    if (expiry == 0 || expiry == 0xFFFFFFFFu) {
        flags_ |= kFlagNoExpiry;
        expiry_ = ZtDate(u64{0x7FFFFFFFu});
    } else {
        flags_ &= ~kFlagNoExpiry;
        expiry_ = ZtDate(u64{key_.getCreationTime()} + expiry);
    }
    usage_ = usage ? static_cast<u8>(usage) : key_.getUsage();
}

// ---- Names --------------------------------------------------------------------------------------

void PGPCert::parseName() {
    std::lock_guard<std::mutex> lock(namesMutex_);
    if (namesBuilt_ || userIds_.empty()) return;
    const ZtBuffer& body = userIds_[0]->body();
    ZtPtr<ZtStringObject> whole = ZtStringObject::create();
    if (!body.isEmpty())
        static_cast<ZtString&>(*whole) =
            ZtString(reinterpret_cast<const char*>(body.bytes()), body.getLength(), 65001);
    const wchar_t* text = whole->c_str();
    const u32 length = whole->getLength();
    const u32 open = ZtString::indexOf(text, L'<');
    u32 begin = 0;
    u32 end = open == ZT_ALL ? length : open;
    trimRange(text, begin, end);
    ZtPtr<ZtStringObject> name = ZtStringObject::create(begin < end ? nullptr : L"PGP Key");
    if (begin < end) name->append(text + begin, end - begin);
    names_[0] = name;
    if (open != ZT_ALL) {
        u32 from = open + 1;
        const u32 close = ZtString::indexOf(text, L'>', from);
        u32 to = close == ZT_ALL ? length : close;
        trimRange(text, from, to);
        if (to - from >= 2) {
            ZtPtr<ZtStringObject> email = ZtStringObject::create();
            email->append(text + from, to - from);
            names_[ZT_CERT_EMAIL] = email;
        }
    }
    names_[ZT_CERT_SUBJECT] = whole;
    names_[ZT_CERT_ISSUER] = whole;
    namesBuilt_ = true;
}

ZtPtr<ZtStringObject> PGPCert::nameOf(u32 kind) {
    parseName();
    std::lock_guard<std::mutex> lock(namesMutex_);
    auto found = names_.find(kind);
    return found == names_.end() ? nullptr : found->second;
}

ZtString PGPCert::promptName() {
    if (userIds_.empty()) return ZtString();
    ZtPtr<ZtStringObject> whole = nameOf(ZT_CERT_SUBJECT);
    return whole ? ZtString(whole->c_str()) : ZtString();
}

bool PGPCert::hasName(const wchar_t* name, u32 flags) {
    if (!name) throw ZtException(ZT_E_NO_OBJECT);
    if (userIds_.empty()) return false;
    if (flags & ZT_CERT_NAME_CN) {
        ZtPtr<ZtStringObject> part = nameOf(0);
        if (part && ZtString::compare(part->c_str(), name) == 0) return true;
    }
    if (flags & ZT_CERT_NAME_EMAIL) {
        ZtPtr<ZtStringObject> part = nameOf(ZT_CERT_EMAIL);
        if (part && ZtString::compareIgnoreCase(part->c_str(), name) == 0) return true;
    }
    ZtPtr<ZtStringObject> whole = nameOf(ZT_CERT_SUBJECT);
    return whole && ZtString::compareIgnoreCase(whole->c_str(), name) == 0;
}

bool PGPCert::getText(ZtString& out, u32 kind) {
    out = L"";
    if (userIds_.empty()) throw ZtException(ZT_E_NOT_AVAILABLE);
    const u32 part = kind & ZT_CERT_DATA_MASK;
    if (part == 0 || part == ZT_CERT_SUBJECT || part == ZT_CERT_ISSUER || part == ZT_CERT_EMAIL) {
        ZtPtr<ZtStringObject> text = nameOf(part == ZT_CERT_ISSUER ? ZT_CERT_SUBJECT : part);
        if (!text) return false;
        out = text->c_str();
        return true;
    }
    if (part == ZT_CERT_KEY_ALGORITHM) {
        const wchar_t* name = key_.getAlgorithmName();
        out = name ? name : L"Unknown";
        return true;
    }
    return BaseCert::getText(out, kind);
}

// ---- Blobs and dates ----------------------------------------------------------------------------

bool PGPCert::digestOf(ZtBuffer& out, u32 hashId, bool withUserId) {
    ZtPtr<ZtHash> hash = createHash(static_cast<u16>(hashId));
    if (!hash) return false;
    if (withUserId) {
        const ZtBuffer& id = userIds_[0]->body();
        hash->calculate(id.bytes(), id.getLength());
        const ZtBuffer& body = keys_[0]->body();
        hash->calculate(body.bytes(), keys_[0]->getPublicKeyBodyLength());
    } else {
        ZtBuffer der;
        if (!key_.getPublicKeyDER(der)) return false;
        hash->calculate(der.bytes(), der.getLength());
    }
    hash->getHashValue(out);
    return !out.isEmpty();
}

bool PGPCert::getBlob(ZtBuffer& out, u32 kind) {
    if (keys_.empty()) throw ZtException(ZT_E_NOT_AVAILABLE);
    const u32 part = kind & ZT_CERT_DATA_MASK;
    ZtBuffer result;
    u8 word[4];
    switch (part) {
        case ZT_CERT_SUBJECT:
        case ZT_CERT_ISSUER: {
            if (userIds_.empty()) throw ZtException(ZT_E_NOT_AVAILABLE);
            const ZtBuffer& id = userIds_[0]->body();
            if (id.isEmpty()) return false;
            result.assign(id.bytes(), id.getLength());
            break;
        }
        case ZT_CERT_SERIAL:
        case ZT_CERT_PGP_KEY_ID: {
            u8 id[8];
            key_.getKeyIdBytes(id);
            result.assign(id, 8);
            break;
        }
        case ZT_CERT_SHA1:
        case ZT_CERT_MD5:
            if (userIds_.empty()) throw ZtException(ZT_E_NOT_AVAILABLE);
            if (!digestOf(result, part == ZT_CERT_SHA1 ? ZT_HASH_SHA1 : ZT_HASH_MD5, true))
                return false;
            break;
        case ZT_CERT_PUBLIC_KEY:
            if (!key_.getPublicKeyDER(result)) return false;
            break;
        case ZT_CERT_KEY_SHA1: {
            std::lock_guard<std::mutex> lock(keyHashMutex_);
            if (keyHash_.isEmpty() && !digestOf(keyHash_, ZT_HASH_SHA1, false)) return false;
            result = keyHash_;
            break;
        }
        case ZT_CERT_KEY_MD5:
            if (!digestOf(result, ZT_HASH_MD5, false)) return false;
            break;
        case ZT_CERT_KEY_USAGE:
            word[0] = usage_;
            result.assign(word, 1);
            break;
        case ZT_CERT_KEY_ROLE: {
            const u32 role = (isEncryptionKey() ? 1u : 0u) | (isSigningKey() ? 2u : 0u);
            std::memcpy(word, &role, 4);
            result.assign(word, 4);
            break;
        }
        case ZT_CERT_TYPE_BLOB: {
            const u32 type = ZT_CERT_OPENPGP;
            std::memcpy(word, &type, 4);
            result.assign(word, 4);
            break;
        }
        case ZT_CERT_KEY_ALGORITHM: out.release(); return key_.getAlgorithm() != 0;
        case ZT_CERT_PGP_KEY_ID2: result.assign(primaryKeyId_, 8); break;
        case ZT_CERT_KEY_BITS: {
            const u32 bits = key_.getPublicKeyLength();
            std::memcpy(word, &bits, 4);
            result.assign(word, 4);
            break;
        }
        default: return false;
    }
    if ((kind & ZT_CERT_OPT_REVERSE) && !result.isEmpty()) {
        u8* p = result.bytes();
        for (u32 i = 0, j = result.getLength() - 1; i < j; ++i, --j) std::swap(p[i], p[j]);
    }
    out = std::move(result);
    return true;
}

bool PGPCert::getDate(ZtDate& out, u32 kind) {
    if (keys_.empty()) throw ZtException(ZT_E_NOT_AVAILABLE);
    switch (kind & ZT_CERT_DATA_MASK) {
        case ZT_CERT_NOT_BEFORE: out = created_; return true;
        case ZT_CERT_NOT_AFTER: out = expiry_; return !(flags_ & kFlagNoExpiry);
        default: return false;
    }
}

u32 PGPCert::check(u32 flags, u32* detail) { return checkEx(flags, nullptr, detail); }

u32 PGPCert::checkEx(u32, ZtDate* when, u32* detail) {
    u32 status = trustStatus_;
    const ZtDate moment = when ? *when : ZtDate::currentTime();
    if (moment < created_ || (!(flags_ & kFlagNoExpiry) && expiry_ < moment))
        status |= ZT_CERT_STATUS_TIME;
    if (detail) *detail = ZT_CERT_DETAIL_SELF_SIGNED;
    return status;
}

bool PGPCert::isEqual(ZtCertificate* other) {
    if (!other) return false;
    if (other == static_cast<ZtCertificate*>(this)) return true;
    if (other->getType() != ZT_CERT_OPENPGP || userIds_.empty() || keys_.empty()) return false;
    ZtBuffer issuer;
    ZtBuffer serial;
    if (!other->getBlob(issuer, ZT_CERT_ISSUER) || !other->getBlob(serial, ZT_CERT_SERIAL))
        return false;
    const ZtBuffer& id = userIds_[0]->body();
    if (issuer.getLength() != id.getLength() ||
        (id.getLength() && std::memcmp(issuer.bytes(), id.bytes(), id.getLength()) != 0))
        return false;
    u8 keyId[8];
    key_.getKeyIdBytes(keyId);
    return serial.getLength() == 8 && std::memcmp(serial.bytes(), keyId, 8) == 0;
}

void PGPCert::getCertificateID(CertificateID& out) {
    if (userIds_.empty() || keys_.empty() || userIds_[0]->body().isEmpty())
        throw ZtException(ZT_E_NOT_AVAILABLE);
    const ZtBuffer& id = userIds_[0]->body();
    out.setIssuer(id.bytes(), id.getLength());
    u8 keyId[8];
    key_.getKeyIdBytes(keyId);
    out.setSerial(keyId, 8);
}

u32 PGPCert::getHashMapId() {
    u32 id = hashMapId_.load(std::memory_order_acquire);
    if (id != 0) return id;
    id = static_cast<u32>(key_.getKeyId());
    hashMapId_.store(id, std::memory_order_release);
    return id;
}

// ---- The saved form -----------------------------------------------------------------------------

u32 PGPCert::sizeMax(u32) {
    u8 header[6];
    u64 total = 0;
    bool first = true;
    for (const ZtPtr<Packet>& packet : keys_) {
        if (!packet) throw ZtException(ZT_E_NO_OBJECT);
        const u32 length = packet->getPublicKeyBodyLength();
        if (length == 0) continue;
        total += ztMakePGPPacketHeader(header, sizeof(header), length, first ? 6 : 14, false);
        total += length;
        first = false;
    }
    for (const ZtPtr<Packet>& packet : userIds_) {
        if (!packet) throw ZtException(ZT_E_NO_OBJECT);
        const u32 length = packet->body().getLength();
        total += ztMakePGPPacketHeader(header, sizeof(header), length, packet->tag(), false);
        total += length;
    }
    if (total > 0xFFFFFFFFu) throw ZtException(ZT_E_BAD_ARGUMENT);
    return static_cast<u32>(total);
}

u32 PGPCert::save(void* dst, u32 size, u32) {
    if (!dst) throw ZtException(ZT_E_NO_OBJECT);
    u8* out = static_cast<u8*>(dst);
    u32 at = 0;
    auto put = [&](u32 tag, const u8* body, u32 length) {
        at += ztMakePGPPacketHeader(out + at, size - at, length, tag, false);
        if (length > size - at) throw ZtException(ZT_E_BAD_ARGUMENT);
        if (length) std::memcpy(out + at, body, length);
        at += length;
    };
    bool first = true;
    for (const ZtPtr<Packet>& packet : keys_) {
        if (!packet) throw ZtException(ZT_E_NO_OBJECT);
        const u32 length = packet->getPublicKeyBodyLength();
        if (length == 0) continue;
        if (at >= size) throw ZtException(ZT_E_BAD_ARGUMENT);
        // A secret key is saved as its public key, a subkey as a public subkey.
        put(first ? ZT_PGP_TAG_PUBLIC_KEY : ZT_PGP_TAG_PUBLIC_SUBKEY, packet->body().bytes(),
            length);
        first = false;
    }
    for (const ZtPtr<Packet>& packet : userIds_) {
        if (!packet) throw ZtException(ZT_E_NO_OBJECT);
        if (at >= size) throw ZtException(ZT_E_BAD_ARGUMENT);
        put(packet->tag(), packet->body().bytes(), packet->body().getLength());
    }
    return at;
}

// ---- Key operations -----------------------------------------------------------------------------

bool PGPCert::signHash(ZtSession* session, ZtHash* hash, ZtBuffer& signature, u32 flags) {
    const ZtString name = promptName();
    return key_.signHash(session, hash, signature, flags, name.isEmpty() ? nullptr : name.c_str());
}

bool PGPCert::verifyHash(ZtSession* session, ZtHash* hash, const u8* signature, u32 len,
                         u32 flags) {
    if (!hash || !signature) throw ZtException(ZT_E_NO_OBJECT);
    if (len == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    return key_.verifyHash(session, hash, signature, len, flags);
}

void PGPCert::exportKey(ZtSession* session, ZtCryptoKey* key, ZtBuffer& out, u32 flags) {
    key_.exportKey(session, key, out, flags);
}

ZtPtr<ZtCryptoKey> PGPCert::importKey(ZtSession* session, const u8* blob, u32 len, u32 flags) {
    const ZtString name = promptName();
    return key_.importKey(session, blob, len, flags, name.isEmpty() ? nullptr : name.c_str());
}

void* PGPCert::getPrivateData(ZtSession* session, u32 kind) {
    if (kind != 1) return nullptr;
    const u8 algorithm = key_.getAlgorithm();
    if (algorithm < ZT_PGP_RSA || algorithm > ZT_PGP_RSA_SIGN) return nullptr;
    const ZtString name = promptName();
    return key_.getKeyRSA(session, name.isEmpty() ? nullptr : name.c_str());
}
