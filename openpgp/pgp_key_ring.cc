/*
 * Reads runs of OpenPGP key packets into one PGPCert per primary key, then turns these into the
 * certificates that callers see. readKeys only gathers packets; the checking waits for
 * certificates, which takes each key through sortPackets, applySignature and addCertificates, with
 * a KeyParts carrying the findings from one step to the next. Signatures are judged by
 * checkSignature, and a signing subkey also needs its embedded back-signature. Reading must be
 * finished before certificates is called, because a filled certs_ is returned as it stands and
 * making it empties keys_.
 */
#include "openpgp/pgp_key_ring.h"

#include <cstring>
#include <string>

#include "api/progress_reporter.h"
#include "api/zt_algorithm_ids.h"
#include "api/zt_hash.h"
#include "core/zt_persist.h"
#include "openpgp/pgp_algorithm_map.h"
#include "openpgp/pgp_framing.h"
#include "openpgp/pgp_signature_check.h"

namespace {

// Trust bits that add up on a certificate. kTrustUnbound is set on each subkey when its
// certificate is made and goes away only with a verified binding.
constexpr u32 kTrustRevoked = 0x04;
constexpr u32 kTrustFailed = 0x08;
constexpr u32 kTrustUnbound = 0x10000;

// The order matters: checkSignature returns these as the integers 0, 1 and 2 that its declaration
// promises to callers.
enum class Check { verified, failed, foreign };

bool isPrimaryTag(u32 tag) { return tag == ZT_PGP_TAG_SECRET_KEY || tag == ZT_PGP_TAG_PUBLIC_KEY; }
bool isSubkeyTag(u32 tag) {
    return tag == ZT_PGP_TAG_SECRET_SUBKEY || tag == ZT_PGP_TAG_PUBLIC_SUBKEY;
}
bool isKeyTag(u32 tag) { return isPrimaryTag(tag) || isSubkeyTag(tag); }
bool isUserTag(u32 tag) { return tag == ZT_PGP_TAG_USER_ID || tag == ZT_PGP_TAG_USER_ATTRIBUTE; }

// Writes the id with its high octet first, the order readKeyId expects: 0x0102030405060708 gives
// out[0] = 1 and out[7] = 8.
void keyIdBytes(u64 id, u8 out[8]) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<u8>(id);
        id >>= 8;
    }
}

u64 readKeyId(const u8* p) { return ztGetBE64(p); }

// The type octet of a signature body; false for a version the key ring does not read.
bool signatureType(const ZtBuffer& body, u8& type, bool& v4) {
    const u8* b = body.bytes();
    const u32 n = body.getLength();
    // Four octets reach as far as the hash octet at offset 3, which callers read after a true
    // result without checking the length again.
    if (n >= 4 && b[0] == 4) {
        v4 = true;
        type = b[1];
        return true;
    }
    // The fixed part of a version 2 or 3 signature is 19 octets: version, the length octet 5,
    // type, four of time, eight of key id, key algorithm, hash algorithm at offset 16 and two
    // check octets. checkSignature relies on this minimum when it reads offset 16.
    if (n >= 19 && (b[0] == 2 || b[0] == 3) && b[1] == 5) {
        v4 = false;
        type = b[2];
        return true;
    }
    return false;
}

// Finds subpacket `wanted` of a version 4 signature, hashed area first.
bool findSubpacket(const ZtBuffer& body, u8 wanted, const u8*& data, u32& length) {
    const u8* b = body.bytes();
    const u32 n = body.getLength();
    if (n < 6 || b[0] != 4) return false;
    // Version, type, key algorithm and hash algorithm take octets 0 to 3, so the length of the
    // hashed area stands at 4. With a hashed area of 6 octets, its data runs from 6 to 11 and the
    // length of the unhashed area is read at 12.
    u32 pos = 4;
    for (int area = 0; area < 2; ++area) {
        if (pos + 2 > n) return false;
        const u32 areaLen = ztGetBE16(b + pos);
        pos += 2;
        // The test before has shown that pos is at most n here, so the unsigned subtraction cannot
        // wrap.
        if (areaLen > n - pos) return false;
        const u8* p = b + pos;
        u32 left = areaLen;
        while (left > 0) {
            u32 len = 0;
            const u8* type = ztParseSubPacket(p, left, len);
            if (!type || len == 0) break;
            // The length field of a subpacket varies in size; head is what it took. The length
            // itself counts the type octet, so with a one-octet field holding 5, head is 1, the
            // data is 4 octets and the step to the next subpacket is 6.
            const u32 head = static_cast<u32>(type - p);
            bool critical = false;
            if (ztGetSubPacketType(type, critical) == wanted) {
                data = type + 1;
                length = len - 1;
                return true;
            }
            if (head + len > left) break;
            p += head + len;
            left -= head + len;
        }
        // Steps by the declared area length, not by where the inner loop stopped, so a malformed
        // subpacket ends the search of its own area and the second area is still searched.
        pos += areaLen;
    }
    return false;
}

// Whether a key packet's algorithm is one the key code reads: RSA (1 to 3), Elgamal (16) and
// DSA (17). The algorithm octet follows the version and the date, and for versions 2 and 3 the
// validity period.
bool readsKeyAlgorithm(const ZtBuffer& body) {
    const u8* b = body.bytes();
    // One version octet and four of date put the algorithm at 5; two more octets of validity
    // period put it at 7. An empty body gets 5 and is turned away by the next test before any
    // octet is read.
    const u32 at = body.getLength() > 0 && b[0] < 4 ? 7 : 5;
    if (body.getLength() <= at) return false;
    const u8 algorithm = b[at];
    return algorithm == 1 || algorithm == 2 || algorithm == 3 || algorithm == 16 || algorithm == 17;
}

// The back-signature (0x19) a signing subkey must carry inside its binding: made by the subkey
// over the primary key and the subkey.
bool backSignatureVerifies(ZtSession* session, PGPCert* primary, PGPCert* subkey,
                           const ZtBuffer& binding) {
    const u8* data = nullptr;
    u32 length = 0;
    if (!findSubpacket(binding, 32, data, length) || length < 20) return false;
    try {
        ZtBuffer embedded;
        embedded.assign(data, length);
        u8 type = 0;
        bool v4 = false;
        // The type must be 0x19 exactly: another kind of signature by the subkey does not show
        // that it agreed to belong to this primary key.
        if (!signatureType(embedded, type, v4) || !v4 || type != 0x19) return false;
        ZtPtr<ZtHash> hash = ztCreateHash(session, ztPGPHash2CALG(embedded.bytes()[3], nullptr));
        // The primary key is hashed before the subkey, the same order as for the binding itself;
        // swapping them changes the digest and no back-signature would verify.
        primary->keyPackets()[0]->calculate(hash.get(), false);
        subkey->keyPackets()[0]->calculate(hash.get(), false);
        const u8* keyId = nullptr;
        const u8* value = nullptr;
        u32 keyAlg = 0, valueLength = 0, hashAlg = 0;
        PGPSignatureCheck::calculateTrailer(hash.get(), nullptr, embedded.bytes(),
                                            embedded.getLength(), keyId, keyAlg, value, valueLength,
                                            hashAlg);
        // The signature must name the subkey as its maker, since the check below is made against
        // the subkey's certificate.
        if (readKeyId(keyId) != subkey->getKeyId()) return false;
        ZtPtr<ZtCertificate> signer;
        bool quick = false;
        return PGPSignatureCheck::verifySignature(signer, quick, nullptr, session, hash.get(),
                                                  keyId, 8, value, valueLength, subkey);
    } catch (const ZtException&) {
        return false;
    }
}

// Whether a binding grants signing (key flags 0x02), or names no flags at all.
bool bindingMaySign(const ZtBuffer& binding) {
    const u8* data = nullptr;
    u32 length = 0;
    if (!findSubpacket(binding, 27, data, length) || length == 0) return false;
    return (data[0] & 0x02) != 0;
}

}  // namespace

// Working state for one primary key while its packets are sorted. Entries are appended in packet
// order, which applySignature depends on: the last user entry is the one a signature after a user
// packet refers to.
struct PGPKeyRing::KeyParts {
    struct User {
        // Null for a user attribute, which keeps its place in the list but never names a
        // certificate.
        ZtPtr<PGPCert::Packet> packet;
        int state = -1;  // -1 no self-certification seen, 1 certified, 0 only failed ones
        bool revoked = false;
    };
    struct Subkey {
        // Position of the subkey in the packet list, by which a signature finds the subkey it
        // follows.
        u32 index;
        // Null when the subkey could not be loaded; signatures on it are then ignored and no
        // certificate is made.
        ZtPtr<PGPCert> cert;
        // Set by a verified binding; addCertificates leaves out subkeys without it.
        bool bound = false;
    };
    std::vector<User> users;
    std::vector<Subkey> subkeys;
    // Kept apart from the primary's trust bits because the revocation must also reach the subkeys,
    // whether bound before or after it was seen.
    bool keyRevoked = false;
    u8 primaryId[8];
};

void PGPKeyRing::add(PGPCert* cert) {
    if (!cert) throw ZtException(ZT_E_NO_OBJECT);
    keys_.emplace_back(cert);
}

std::vector<ZtPtr<PGPCert>> PGPKeyRing::findKeyList(u64 keyId, bool remove) {
    std::vector<ZtPtr<PGPCert>> found;
    // Runs from the end so that erasing is harmless: the elements that move down have already been
    // visited. The reference put into found beforehand keeps the key alive when it leaves the
    // ring.
    for (size_t i = keys_.size(); i-- > 0;) {
        if (keys_[i]->getKeyId() != keyId) continue;
        found.push_back(keys_[i]);
        if (remove) keys_.erase(keys_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return found;
}

void PGPKeyRing::reportSkippedKey(ZtArchiveContext* context, ZtArchiveRootFolder* root,
                                  ZtSession* session, const ZtBuffer& body) {
    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (!reporter || body.isEmpty()) return;
    // Named by its key id: the low 64 bits of a version 4 key's fingerprint (SHA-1 over 0x99,
    // the two-octet length and the body); an older key by its position alone.
    std::wstring name = L"OpenPGP key";
    // The fingerprint prefix has room for a two-octet length only. A longer body, an older version
    // or a hash that does not give 20 octets still gets reported, just without an id.
    if (body.bytes()[0] == 4 && body.getLength() <= 0xFFFF) {
        if (ZtPtr<ZtHash> sha1 = ztCreateHash(session, ZT_HASH_SHA1)) {
            const u8 head[3] = {0x99, static_cast<u8>(body.getLength() >> 8),
                                static_cast<u8>(body.getLength())};
            sha1->calculate(head, 3);
            sha1->calculate(body.bytes(), body.getLength());
            ZtBuffer value;
            sha1->getHashValue(value);
            if (value.getLength() == 20) {
                static const wchar_t digits[] = L"0123456789ABCDEF";
                name += L" ";
                // Octets 12 to 19 are the last eight of the 20, written as sixteen hex digits with
                // the high half of each octet first.
                for (u32 i = 12; i < 20; ++i) {
                    name += digits[value.bytes()[i] >> 4];
                    name += digits[value.bytes()[i] & 15];
                }
            }
        }
    }
    reporter->notifyProgressResult(root, nullptr, ZT_PROGRESS_RECIPIENT, name.c_str(),
                                   ZT_E_ALG_NOT_SUPPORTED);
}

// Handles one primary key per call. The switch decides from the tag and from whether a key is
// loaded if a packet is read, skipped or ends the run; the header of the next packet is fetched at
// the bottom of the loop.
bool PGPKeyRing::readKeys(ZtArchiveContext* context, ZtSession* session, ZtArchiveRootFolder* root,
                          ZtStream* stream, u8& tag, u32& bodyLen, bool& final, u32 maxBody) {
    if (!session) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<PGPCert> current;
    bool started = false;
    bool trustRead = false;
    for (;;) {
        bool read = false;
        switch (tag) {
            case ZT_PGP_TAG_SECRET_KEY:
            case ZT_PGP_TAG_PUBLIC_KEY:
                // A second primary key ends the call with its header consumed and its body still
                // in the stream, so the next call must be given tag, bodyLen and final unchanged.
                if (started) return true;
                started = true;
                read = true;
                break;
            case ZT_PGP_TAG_SIGNATURE:
            case ZT_PGP_TAG_SECRET_SUBKEY:
            case ZT_PGP_TAG_USER_ID:
            case ZT_PGP_TAG_PUBLIC_SUBKEY:
            // Without a loaded primary key these packets have nothing to attach to, and their
            // bodies are skipped to keep the stream in step.
            case ZT_PGP_TAG_USER_ATTRIBUTE: read = current.get() != nullptr; break;
            // Only the first trust packet of a call is looked at; later ones are skipped.
            case ZT_PGP_TAG_TRUST: read = !trustRead; break;
            default: return false;
        }
        if (!read) {
            ztSkipPGPPacketBody(stream, bodyLen, final);
        } else {
            ZtBuffer body;
            // The body must come whole, with a known length from 1 to maxBody. The test stands
            // before the allocation so that a length taken from the stream cannot ask for more
            // memory than the caller allows.
            if (!final || bodyLen == 0xFFFFFFFFu || bodyLen == 0 || bodyLen > maxBody)
                throw ZtException(ZT_E_BAD_ARGUMENT);
            body.allocate(bodyLen, false);
            if (stream->read(body.bytes(), bodyLen) != bodyLen)
                throw ZtException(ZT_E_BAD_ARGUMENT);
            if (tag == ZT_PGP_TAG_TRUST) {
                trustRead = true;
                if (bodyLen == 1 && (body.bytes()[0] & 0x20) && current)
                    current->setFlags(PGPCert::kFlagHidden, 0);
            } else {
                // A key we cannot read (an algorithm the key code does not know) leaves its
                // packets out; the other keys of the ring still load. Each key left out is
                // reported, so that a missing recipient is never a silent one.
                // Told before the body goes into its packet.
                if (isKeyTag(tag) && !readsKeyAlgorithm(body))
                    reportSkippedKey(context, root, session, body);
                try {
                    ZtPtr<PGPCert::Packet> packet = PGPCert::Packet::create(tag, body, false);
                    if (isPrimaryTag(tag)) {
                        ZtPtr<PGPCert> cert = PGPCert::create();
                        cert->addPacket(session, packet.get(), false);
                        // Assigned only after the key packet was accepted. A primary key that
                        // fails leaves current null, so the switch skips the subkeys, user ids and
                        // signatures that follow it instead of giving them to another key.
                        current = cert;
                        add(cert.get());
                    } else {
                        current->addPacket(session, packet.get(), false);
                    }
                } catch (const ZtException& e) {
                    if (isPrimaryTag(tag)) current.reset();
                    // Cancelling ends the whole read; other errors drop just this packet and the
                    // loop goes on to the next header.
                    if (e.code == ZT_E_CANCEL) throw;
                }
            }
        }
        tag = ztReadPGPPacketHeader(stream, false, bodyLen, final);
    }
}

// Rebuilds the digest the signer made: the signed packets chosen by the signature type, then the
// trailer from the signature itself. The result is compared with the signature value using the key
// in cert, so only self-signatures can come out as verified.
int PGPKeyRing::checkSignature(ZtSession* session,
                               const std::vector<ZtPtr<PGPCert::Packet>>& packets, u32 index,
                               PGPCert* cert, u8& type) {
    // A signature refers to a packet before it, so index 0 cannot be checked.
    if (index == 0 || index >= packets.size() || !cert) throw ZtException(ZT_E_BAD_ARGUMENT);
    const ZtBuffer& body = packets[index]->body();
    bool v4 = false;
    if (!signatureType(body, type, v4)) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u8 hashOctet = body.bytes()[v4 ? 3 : 16];
    ZtPtr<ZtHash> hash = ztCreateHash(session, ztPGPHash2CALG(hashOctet, nullptr));
    if (!hash) throw ZtException(ZT_E_NO_OBJECT);
    const PGPCert::Packet* primary =
        cert->keyPackets().empty() ? nullptr : cert->keyPackets()[0].get();
    if (!primary) throw ZtException(ZT_E_NO_OBJECT);
    // Walks back from the signature to the closest packet of the wanted kind, passing over others
    // such as earlier signatures on the same user id.
    auto nearest = [&](bool (*match)(u32)) -> const PGPCert::Packet* {
        for (u32 i = index; i-- > 0;)
            if (match(packets[i]->tag())) return packets[i].get();
        return nullptr;
    };
    switch (type) {
        case 0x10:
        case 0x11:
        case 0x13:
        case 0x30: {
            const PGPCert::Packet* user = nearest(isUserTag);
            if (!user) throw ZtException(ZT_E_BAD_ARGUMENT);
            primary->calculate(hash.get(), false);
            // The version is passed on because the two hash a user id differently: RFC 4880 puts a
            // tag octet and a four-octet length before it for version 4, while version 3 hashes
            // the bare id.
            user->calculate(hash.get(), v4);
            break;
        }
        case 0x18:
        case 0x19:
        case 0x28: {
            // A subkey revocation hashes the primary key and the subkey, as the binding does.
            const PGPCert::Packet* subkey = nearest(isSubkeyTag);
            if (!subkey) throw ZtException(ZT_E_BAD_ARGUMENT);
            primary->calculate(hash.get(), false);
            subkey->calculate(hash.get(), false);
            break;
        }
        // A direct-key signature and a key revocation cover the primary key alone.
        case 0x1F:
        case 0x20: primary->calculate(hash.get(), false); break;
        default: return static_cast<int>(Check::failed);
    }
    const u8* keyId = nullptr;
    const u8* value = nullptr;
    u32 keyAlg = 0, valueLength = 0, hashAlg = 0;
    // Must follow the key and user data, as the trailer is the last thing hashed. It also yields
    // the maker's key id and the signature value used below.
    PGPSignatureCheck::calculateTrailer(hash.get(), nullptr, body.bytes(), body.getLength(), keyId,
                                        keyAlg, value, valueLength, hashAlg);
    // Decided before verifying: a signature by another key would fail against this one and be
    // mistaken for a damaged self-signature.
    if (readKeyId(keyId) != cert->getKeyId()) return static_cast<int>(Check::foreign);
    ZtPtr<ZtCertificate> signer;
    bool quick = false;
    const bool ok = PGPSignatureCheck::verifySignature(signer, quick, nullptr, session, hash.get(),
                                                       keyId, 8, value, valueLength, cert);
    return static_cast<int>(ok ? Check::verified : Check::failed);
}

std::vector<ZtPtr<PGPCert>>& PGPKeyRing::certificates(ZtSession* session) {
    // Also returns at once when nothing was read. Once certs_ holds anything, keys added later are
    // not looked at.
    if (!certs_.empty() || keys_.empty()) return certs_;
    if (!session) throw ZtException(ZT_E_NO_OBJECT);
    for (const ZtPtr<PGPCert>& primary : keys_) {
        if (!primary || primary->keyPackets().empty()) continue;
        KeyParts parts;
        keyIdBytes(primary->getKeyId(), parts.primaryId);
        sortPackets(session, *primary, parts);
        if (parts.keyRevoked) primary->setTrustFlags(kTrustRevoked, 0);
        addCertificates(session, primary, parts);
    }
    // The certificates hold what is needed from here on; keys that produced none, for want of a
    // certified user id, are dropped too.
    keys_.clear();
    return certs_;
}

void PGPKeyRing::sortPackets(ZtSession* session, PGPCert& primary, KeyParts& parts) {
    // A local copy, because applySignature adds packets to primary during the loop; the indexes
    // stored in parts must keep meaning the same packets.
    const std::vector<ZtPtr<PGPCert::Packet>> packets = primary.otherPackets();
    for (u32 i = 0; i < packets.size(); ++i) {
        PGPCert::Packet* packet = packets[i].get();
        const u32 tag = packet->tag();
        if (isSubkeyTag(tag)) {
            try {
                ZtPtr<PGPCert> sub = PGPCert::create();
                // A subkey is hidden exactly when its primary key is.
                sub->setFlags(primary.getFlags() & PGPCert::kFlagHidden, PGPCert::kFlagHidden);
                sub->addPacket(session, packet, true);
                sub->setPrimaryKeyId(parts.primaryId);
                sub->setTrustFlags(kTrustUnbound, 0);
                parts.subkeys.push_back({i, sub, false});
            } catch (const ZtException&) {
                parts.subkeys.push_back({i, nullptr, false});
            }
        } else if (tag == ZT_PGP_TAG_USER_ID) {
            parts.users.push_back({ZtPtr<PGPCert::Packet>(packet), -1, false});
        } else if (tag == ZT_PGP_TAG_USER_ATTRIBUTE) {
            // User attributes (photos) name nobody: they are not certificates' names.
            parts.users.push_back({nullptr, -1, false});
        } else if (tag == ZT_PGP_TAG_SIGNATURE) {
            applySignature(session, primary, packets, i, parts);
        }
    }
}

// Finds what the signature stands behind, checks it and records the outcome. Verified signatures
// other than revocations are kept where they matter; a failed one leaves a 0x08 mark, and one by
// another key changes nothing.
void PGPKeyRing::applySignature(ZtSession* session, PGPCert& primary,
                                const std::vector<ZtPtr<PGPCert::Packet>>& packets, u32 index,
                                KeyParts& parts) {
    PGPCert::Packet* packet = packets[index].get();
    u32 target = ZT_ALL;
    // Signatures are passed over, so several in a row all apply to the same key or user packet.
    for (u32 j = index; j-- > 0;) {
        const u32 t = packets[j]->tag();
        if (isKeyTag(t) || isUserTag(t)) {
            target = j;
            break;
        }
    }
    if (target == ZT_ALL) return;
    u8 type = 0;
    int check = static_cast<int>(Check::failed);
    try {
        check = checkSignature(session, packets, index, &primary, type);
    } catch (const ZtException&) {
        // An error, such as that for a malformed signature body, counts as a failed check and does
        // not stop the rest of the ring.
        check = static_cast<int>(Check::failed);
    }
    if (check == static_cast<int>(Check::foreign)) return;
    const bool verified = check == static_cast<int>(Check::verified);
    const u32 targetTag = packets[target]->tag();
    if (isPrimaryTag(targetTag)) {
        if (!verified) {
            primary.setTrustFlags(kTrustFailed, 0);
            return;
        }
        if (type == 0x20) parts.keyRevoked = true;
        if (parts.keyRevoked) primary.setTrustFlags(kTrustRevoked, 0);
        if (type != 0x20) primary.addPacket(session, packet, true);
    } else if (isSubkeyTag(targetTag)) {
        KeyParts::Subkey* entry = nullptr;
        for (KeyParts::Subkey& s : parts.subkeys)
            if (s.index == target) entry = &s;
        if (!entry || !entry->cert) return;
        PGPCert* sub = entry->cert.get();
        if (!verified) {
            sub->setTrustFlags(kTrustFailed, 0);
            return;
        }
        if (type == 0x28) {
            sub->setTrustFlags(kTrustRevoked, 0);
        } else if (type == 0x18) {
            // A subkey that may sign has to confirm the binding itself; otherwise a primary key
            // could claim somebody else's signing subkey as its own.
            if (bindingMaySign(packet->body()) &&
                !backSignatureVerifies(session, &primary, sub, packet->body())) {
                sub->setTrustFlags(kTrustFailed, 0);
                return;
            }
            entry->bound = true;
            // Only the unbound bit is cleared, so a revocation or failure recorded earlier stays,
            // whichever order the signatures come in.
            sub->setTrustFlags(parts.keyRevoked ? kTrustRevoked : 0, kTrustUnbound);
            sub->addPacket(session, packet, true);
        }
    } else if (!parts.users.empty()) {
        KeyParts::User& user = parts.users.back();
        if (!verified) {
            // A self-certification that fails: the user id is not taken, and the key shows that
            // something about it did not verify.
            if (user.state == -1) user.state = 0;
            primary.setTrustFlags(kTrustFailed, 0);
            return;
        }
        if (type == 0x30) {
            // The user id keeps its state: if it is certified, its certificates are still made,
            // and marked revoked in addCertificates.
            user.revoked = true;
            return;
        }
        // This also lifts a 0 left by an earlier failure, while a later failure does not take the
        // 1 back.
        user.state = 1;
        primary.addPacket(session, packet, true);
    }
}

// Pairs every usable key with every accepted user id. A primary key with one bound subkey and two
// accepted ids gives four certificates: the primary with the first and second id, then the subkey
// with the first and second id.
void PGPKeyRing::addCertificates(ZtSession* session, const ZtPtr<PGPCert>& primary,
                                 KeyParts& parts) {
    std::vector<KeyParts::User*> accepted;
    for (KeyParts::User& user : parts.users)
        if (user.packet && user.state == 1) accepted.push_back(&user);
    // Without a certified user id neither the primary key nor its subkeys yield a certificate.
    if (accepted.empty()) return;
    std::vector<ZtPtr<PGPCert>> keyCerts{primary};
    for (KeyParts::Subkey& s : parts.subkeys) {
        if (!s.cert || !s.bound) continue;
        // Reaches subkeys that were bound before the key revocation was seen.
        if (parts.keyRevoked) s.cert->setTrustFlags(kTrustRevoked, 0);
        keyCerts.push_back(s.cert);
    }
    for (const ZtPtr<PGPCert>& cert : keyCerts) {
        // Trust, flags and model are taken before the first user id goes onto cert. Otherwise the
        // revocation of the first id, set on cert itself below, would spread to the certificates
        // of the other ids.
        const u32 trust = cert->getTrustStatus();
        const u32 flags = cert->getFlags();
        ZtPtr<PGPCert> model = cert->clone(session, PGPCert::kPartKey | PGPCert::kPartSignatures);
        for (size_t u = 0; u < accepted.size(); ++u) {
            // The first user id uses the original object and each further one a fresh copy of the
            // model, so no two entries in certs_ share a certificate.
            ZtPtr<PGPCert> target = cert;
            if (u > 0) {
                target = model->clone(session, PGPCert::kPartKey | PGPCert::kPartSignatures);
                target->setPrimaryKeyId(parts.primaryId);
                target->setTrustFlags(trust, ~0u);
                target->setFlags(flags, ~0u);
            }
            target->addPacket(session, accepted[u]->packet.get(), true);
            if (accepted[u]->revoked) target->setTrustFlags(kTrustRevoked, 0);
            certs_.push_back(target);
        }
    }
}
