/*
 * Derives the caller-buffer form, the text form and the grouping id of a certificate from one
 * virtual call, getBlob(ZtBuffer&, kind), which the concrete class supplies.
 */
#include "certificates/base_cert.h"

#include <cstring>

BaseCert::~BaseCert() = default;

ZtObject* BaseCert::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_CERTIFICATE:
        case ZT_IID_BASE_CERT:
        case ZT_CID_BASE_CERT_SECOND: return static_cast<ZtBaseCert*>(this);
        case ZT_IID_CRYPTO_PROVIDER:
        case ZT_CID_CRYPTO_PROVIDER:
            return static_cast<ZtCryptoProvider*>(static_cast<CryptoProvider*>(this));
        default: return nullptr;
    }
}

bool BaseCert::getBlob(u8* dst, u32* len, u32 kind) {
    if (!len) return false;
    ZtBuffer blob;
    if (!getBlob(blob, kind)) return false;
    // A null dst is the size query. With a buffer, *len is its capacity on entry: for a 20-byte
    // blob, 16 fails and leaves *len at 16, while 32 succeeds and sets it to 20.
    if (!dst) {
        *len = blob.getLength();
        return true;
    }
    if (*len < blob.getLength()) return false;
    if (blob.getLength()) std::memcpy(dst, blob.getData(), blob.getLength());
    *len = blob.getLength();
    return true;
}

bool BaseCert::getText(ZtString& out, u32 kind) {
    ZtBuffer blob;
    // An empty blob has to stop here, because encodeBase16 throws on length 0.
    if (!getBlob(blob, kind) || blob.getLength() == 0) return false;
    encodeBase16(out, blob.bytes(), blob.getLength(), kind);
    return true;
}

ZtPtr<ZtHash> BaseCert::createHash(u16 hashAlg) { return CryptoProvider::createHash(hashAlg); }

u32 BaseCert::getHashMapId() {
    std::lock_guard<std::mutex> lock(hashMapMutex_);
    // Zero doubles as "not computed yet", so a failed attempt is repeated on the next call.
    if (hashMapId_ != 0) return hashMapId_;
    try {
        ZtBuffer hash;
        if (!getBlob(hash, ZT_CERT_KEY_SHA1) || hash.getLength() < 4) return 0;
        std::memcpy(&hashMapId_, hash.getData(), 4);
    } catch (const ZtException&) {
        return 0;
    }
    return hashMapId_;
}

void BaseCert::encodeBase16(ZtString& out, const u8* data, u32 len, u32 flags) {
    if (!data || len == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    u32 group = 0;  // bytes between blanks; 0 none
    if (flags & ZT_CERT_OPT_HEX_PAIRS)
        group = 1;
    else if (flags & ZT_CERT_OPT_HEX_WORDS)
        group = 2;
    else if (flags & ZT_CERT_OPT_HEX_LONGS)
        group = 4;
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    ZtString text;
    text.reallocate(len * 3);
    for (u32 i = 0; i < len; ++i) {
        // The blank goes before a group, not after it: with group 2 the bytes 0A 1B 2C give "0A1B
        // 2C".
        if (group && i > 0 && i % group == 0) text.append(L' ');
        const wchar_t pair[2] = {kHex[data[i] >> 4], kHex[data[i] & 15]};
        text.append(pair, 2);
    }
    out = text;
}
