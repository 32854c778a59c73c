/*
 * Writes one OpenPGP message around a single data item, through a stack of streams built when that
 * item begins. Data passes the progress stream (left out under an outer writer), the signature
 * hash, the literal packet, Deflate, then, if asked for, the integrity hash and cipher, and last
 * the optional armour before it reaches the output. Ending the item closes the literal packet;
 * save then adds the signature and closes the layers from the inside out, because each one may
 * still write into the next. A failure on the way goes through abort, which drops the stack and
 * deletes the archive.
 */
#include "openpgp/pgp_create_archive.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <limits>
#include <string>

#include "api/progress_reporter.h"
#include "api/zt_algorithm_ids.h"
#include "api/zt_certificate_factories.h"
#include "api/zt_password_listener.h"
#include "certificates/authentication_information.h"
#include "certificates/encryption_information.h"
#include "compression/compress_stream.h"
#include "core/text_convert.h"
#include "core/zt_date.h"
#include "core/zt_persist.h"
#include "crypto/base_crypto_key.h"
#include "crypto/crypto_provider.h"
#include "engine/security_information.h"
#include "fs/file_name.h"
#include "openpgp/pgp_algorithm_map.h"
#include "openpgp/pgp_archive_item.h"
#include "openpgp/pgp_armor.h"
#include "openpgp/pgp_cert.h"
#include "openpgp/pgp_extract_archive.h"
#include "openpgp/pgp_lookup.h"
#include "openpgp/pgp_session_key.h"
#include "streams/eol_translation_stream.h"
#include "streams/hash_stream.h"
#include "streams/segmented_stream.h"
#include "streams/transform_stream.h"

namespace {

constexpr u64 kAll = std::numeric_limits<u64>::max();
constexpr u32 kPartLength = 4096;  // partial body parts: 0xEC
constexpr u32 kCipherBuffer = 0x4000;
constexpr u32 kDeflate = 8;
constexpr u32 kDeflateLevel = 9;
constexpr u32 kCompressBuffer = 0x8000;
constexpr u32 kTextDetection = 0x8000;
constexpr u32 kReadAhead = 0x10000;
// The End result of phase 9 for an item taken back.
constexpr u32 kItemTakenBack = 3;
// Password listener answers: 0 go on, 4 cancel; anything else skips.
constexpr u32 kAnswerOk = 0;
// Certificate status bits that keep a key from being a recipient: not valid now, revoked, a
// signature that did not verify.
constexpr u32 kStatusRevoked = 0x04;
constexpr u32 kStatusTampered = 0x08;
constexpr u32 kRecipientRefused = ZT_CERT_STATUS_TIME | kStatusRevoked | kStatusTampered;
constexpr u32 kMemStoreCollection = 0;
// A store iterator's filter that lists every certificate, hidden ones too.
constexpr u32 kAllCertificates = 64;

void writeOctets(ZtStream* stream, const void* data, u32 length) {
    ztStreamWriteAll(stream, data, length);
}

// For paths where an error is already on its way or no error may leave: a failing close is
// swallowed, and the reference is released in either case.
void closeQuietly(ZtPtr<ZtStream>& stream) noexcept {
    if (!stream) return;
    try {
        stream->close();
    } catch (...) {
    }
    stream.reset();
}

// The name is used for progress reports alone, so a certificate whose subject cannot be read
// yields whatever text was set, possibly none, and does not stop the encryption.
ZtString certificateName(ZtCertificate* certificate) {
    ZtString name;
    try {
        certificate->getText(name, ZT_CERT_SUBJECT);
    } catch (const ZtException&) {
    }
    return name;
}

}  // namespace

ZtPtr<CreateArchive> ztMakePGPCreateArchive(ZT_ARCHIVE_TYPE, u32) {
    return ZtPtr<CreateArchive>(PGPCreateArchive::create());
}

ZtPtr<PGPCreateArchive> PGPCreateArchive::create() {
    return ZtPtr<PGPCreateArchive>(ztNew<PGPCreateArchive>());
}

PGPCreateArchive::PGPCreateArchive() noexcept = default;

PGPCreateArchive::~PGPCreateArchive() { dropStack(); }

ZtObject* PGPCreateArchive::getInterface(u32 id) {
    if (id == ZT_CID_PGP_CREATE_ARCHIVE) return static_cast<ZtCreateArchive*>(this);
    return CreateArchive::getInterface(id);
}

// Keeps its own reference to the output besides the one handed to the base class, and writes
// nothing yet. Clearing initialised_ lets the next item build a new stack with initPGP.
void PGPCreateArchive::initialize(ZtSession* session, ZtArchiveContext* context, ZtStream* output,
                                  ZtArchiveOptions* options, u32 flags) {
    dropStack();
    outputStream_ = ZtPtr<ZtStream>(output);
    CreateArchive::initialize(session, context, output, options, flags | ZT_WRITER_OWN_NAMES);
    initialised_ = false;
}

// Releases the layers from the data end towards the output, so a stream goes before the one it
// writes to. The progress stream is the one layer closed here; the others are released without
// finishing their packets. outputStream_ stays, and the callers that are done with it reset it
// themselves.
void PGPCreateArchive::dropStack() noexcept {
    if (progress_) {
        ZtPtr<ZtStream> progress(progress_);
        // The member is cleared before the close, so code reached from the close no longer finds
        // the stream here.
        progress_.reset();
        closeQuietly(progress);
    }
    top_.reset();
    signatureStream_.reset();
    literal_.reset();
    // This pointer was obtained from the compressing stream released on the next line, so it must
    // not outlive it.
    compressFace_ = nullptr;
    compressed_.reset();
    compressedBody_.reset();
    mdcHash_.reset();
    mdcStream_.reset();
    cipherStream_.reset();
    encryptedBody_.reset();
    armourStream_.reset();
    sessionKey_.reset();
    signatureHash_.reset();
    signer_.reset();
}

// ---- names and headers ---------------------------------------------------------------------

ZtString PGPCreateArchive::literalName(const wchar_t* itemName, const wchar_t* archiveName) {
    // The item's own last name component wins. Without one, the archive's name with its extension
    // replaced is used, so backup.pgp gives backup.tar, and without either a fixed name.
    if (itemName && *itemName) {
        const wchar_t* last = ztFileNameFindName(itemName, ZtString::length(itemName));
        if (last && *last) return ZtString(last);
    }
    if (archiveName && *archiveName) {
        const wchar_t* last = ztFileNameFindName(archiveName, ZtString::length(archiveName));
        if (last && *last) {
            std::wstring stem(last);
            const size_t dot = stem.rfind(L'.');
            if (dot != std::wstring::npos) stem.resize(dot);
            // 251 characters and the four of ".tar" make 255, the largest number the one-octet
            // name length can hold. The count here is in wide characters; literalHeader makes the
            // binding check on the UTF-8 octets.
            if (stem.size() > 251) stem.resize(251);
            stem += L".tar";
            return ZtString(stem.c_str());
        }
    }
    return ZtString(L"archive.tar");
}

// Builds what precedes the data in a literal packet: format octet, name length, UTF-8 name and
// big-endian date. The name a.txt takes 2 + 5 + 4 = 11 octets. An empty name is allowed and leaves
// a length of 0.
void PGPCreateArchive::literalHeader(const wchar_t* name, ZT_CONTENT_TYPE contentType, u32 date,
                                     ZtBuffer& body) {
    ZtBuffer utf8;
    u32 length = 0;
    const char* text =
        name && *name ? ztUnicode2Code(utf8, name, ZT_ALL, &length, ZT_CP_UTF8) : nullptr;
    // Has to come before the length is narrowed to one octet below; initPGP also relies on this
    // throw to refuse a name before any output.
    if (length > kMaxLiteralName) throw ZtException(ZT_E_BAD_ARGUMENT);
    body.allocate(2 + length + 4, false);
    u8* p = body.bytes();
    p[0] = contentType == ZT_CONTENT_TEXT ? 't' : 'b';
    p[1] = static_cast<u8>(length);
    if (length) std::memcpy(p + 2, text, length);
    p += 2 + length;
    p[0] = static_cast<u8>(date >> 24);
    p[1] = static_cast<u8>(date >> 16);
    p[2] = static_cast<u8>(date >> 8);
    p[3] = static_cast<u8>(date);
}

// Picks a hash at least as long as the DSA key's q. The search starts at the requested algorithm
// and moves towards longer ones, so the choice is not weakened: SHA-1 with a 256-bit q becomes
// SHA-256, while SHA-256 with a 160-bit q stays. Without a certificate, or when q is reported as
// 0, the request is returned as it is.
u32 PGPCreateArchive::adjustHashAlgForDSA(PGPCert* cert, u32 hashAlg) {
    if (!cert) return hashAlg;
    const u32 qbits = cert->key().getQbitsDSA();
    if (qbits == 0) return hashAlg;
    static constexpr struct {
        u32 id;
        u32 bits;
    } kList[] = {{ZT_HASH_MD5, 128},
                 {ZT_HASH_SHA1, 160},
                 {ZT_HASH_SHA256, 256},
                 {ZT_HASH_SHA384, 384},
                 {ZT_HASH_SHA512, 512}};
    // The table must stay sorted by length. An algorithm missing from it leaves i at the end, so
    // the second loop does not run and the request comes back unchanged; the same happens when no
    // entry is long enough.
    size_t i = 0;
    while (i < std::size(kList) && kList[i].id != hashAlg) ++i;
    for (; i < std::size(kList); ++i) {
        if (kList[i].bits >= qbits) return kList[i].id;
    }
    return hashAlg;
}

// ---- the stack -----------------------------------------------------------------------------

void PGPCreateArchive::initPGP(ZtArchiveContext* context, const wchar_t* name,
                               ZT_CONTENT_TYPE contentType) {
    // The stack is built once per message; a later call changes nothing until initialize or abort
    // has cleared the flag.
    if (initialised_) return;
    ZtArchiveOptions* options = getArchiveOptions();
    if (!options) throw ZtException(ZT_E_NO_OBJECT);
    // The name is checked before anything goes out: a refused name leaves the output empty.
    ZtStat archiveStat;
    archiveStat.setUsageMask(0xFFFF);
    getStat(&archiveStat);
    const ZtString literal = literalName(name, archiveStat.getName().c_str());
    {
        ZtBuffer header;
        // A trial run whose result is thrown away: the date of 0 does not matter, since the aim is
        // the exception for a name that is too long. makeLiteralStream builds the real header.
        literalHeader(literal.c_str(), contentType, 0, header);
    }
    initialised_ = true;
    const wchar_t* comment = getComment();
    if (comment && !*comment) comment = nullptr;
    // A comment can be carried in the armour header alone, so a non-empty one turns armour on even
    // when the option flag is not set.
    armour_ = (options->getFlags() & 0x40) != 0 || comment != nullptr;
    ZtStream* current = outputStream_.get();
    if (armour_) {
        ztWritePGPArmorHeader(current, comment);
        armourStream_ = ztCreatePGPArmorEncoder(current);
        current = armourStream_.get();
    }
    // The session-key packets go to the armour or the output directly, ahead of the encrypted
    // packet. A reader needs them before it can decrypt anything, so this call must precede
    // encryptedStreamBegin.
    setupEncryption(context, current);
    ZtPtr<ZtStream> plain = encryptedStreamBegin(context, current);
    compressed_ = makeCompressedStream(context, plain.get());
    // The one-pass packet must lie in front of the literal packet, inside the compressed data, so
    // that a reader knows which hash to run while the content streams by.
    signedStreamBegin(context, compressed_.get());
    literal_ = makeLiteralStream(compressed_.get(), literal, contentType);
    top_ = literal_;
    // The hash sits above the literal stream, whose header has already been written. The signature
    // therefore covers the content octets, and not the name, the date or the packet lengths.
    if (signatureHash_) {
        ZtPtr<HashStream> hashing = HashStream::create(getSession(), literal_.get(), 0);
        if (!hashing) throw ZtException(ZT_E_NO_OBJECT);
        hashing->addHash(signatureHash_.get());
        signatureStream_ = hashing;
        top_ = signatureStream_;
    }
}

void PGPCreateArchive::setupEncryption(ZtArchiveContext* context, ZtStream* stream) {
    if (!context || !stream) throw ZtException(ZT_E_NO_OBJECT);
    // Options without this interface carry no encryption settings, and the message then goes out
    // unencrypted, as it does when the method or the two low flag bits are 0.
    auto* options =
        ztGetInterface<ZtArchiveOptionsCD>(getArchiveOptions(), ZT_IID_ARCHIVE_OPTIONS_CD);
    if (!options) return;
    u32 bits = 0;
    u32 flags = 0;
    const u32 method = options->getEncryptMethod(&bits, &flags);
    if (method == 0) return;
    try {
        ztCALG2PGPCrypt(method);
    } catch (const ZtException&) {
        return;  // not a cipher OpenPGP has: the message is not encrypted
    }
    flags &= 3;
    if (flags == 0) return;
    // From here on encryption was asked for: the message is encrypted or not written at all.
    ZtPtr<ZtPasswordListener> listener = context->getPasswordListener();
    if (!listener) throw ZtException(ZT_E_NO_PASSWORD_LISTENER);
    ZtStat status;
    status.setUsageMask(0xFFFF);
    getStat(&status);
    ZtSimpleSecureBuffer answered;  // the listener's copy is wiped when it is released
    ZtPtr<ZtCertificateStore> recipients;
    const u32 answer = listener->onNeedPassword(this, status, ZT_PASSWORD_ENCRYPT,
                                                flags | (method << 16), 0, answered, &recipients);
    ZtSimpleSecureBuffer passphrase;
    if (!answered.isEmpty()) {
        // One extra zeroed octet ends the passphrase like a C string, so "abc" takes 4 octets.
        // This is why the tests below treat a length of 1 or less as no passphrase.
        passphrase.allocate(answered.getLength() + 1, true);
        std::memcpy(passphrase.bytes(), answered.bytes(), answered.getLength());
    }
    // Released before the answer is examined, so the listener's buffer does not stay filled while
    // one of the exceptions below unwinds.
    answered.release();
    if (answer == ZT_ANSWER_CANCEL) throw ZtException(ZT_E_CANCEL);
    if (answer != kAnswerOk) throw ZtException(ZT_E_KEY_EXPORT);

    // An update of an encrypted message keeps its session-key packets: the same recipients,
    // and a passphrase packet only where it had one.
    const bool keepsSource = keepSourceRecipients(context, recipients);
    // The source message's flags are not consulted here: bit 1 of the chosen flags decides whether
    // a passphrase packet is written. A passphrase answered without that bit is dropped.
    if (keepsSource) {
        const bool hadPassphrase = (flags & 1) != 0;
        if (!hadPassphrase) {
            passphrase.release();
        } else if (passphrase.getLength() <= 1) {
            // The passphrase packet cannot be kept without a passphrase.
            throw ZtException(ZT_E_KEY_EXPORT);
        }
    }

    ZtPtr<CryptoProvider> provider = ztGetProvider(context);
    // One random session key encrypts the data; each recipient and the passphrase get their own
    // wrapped copy of it, which is why all packets below take the same sessionKey_.
    sessionKey_ = PGPSessionKeys::createKey(context, method);
    u32 written = 0;
    ZtPtr<ZtCertificateStore> wrapped;
    if (recipients) {
        // Only keys that are valid now, not revoked, whose signatures verified and that may
        // encrypt get the session key; every other one is reported.
        std::vector<ZtPtr<ZtCertificate>> refused;
        ZtPtr<ZtCertificateStore> usable =
            ztCreateCertificateMemStore(getSession(), nullptr, kMemStoreCollection);
        ZtPtr<ZtCertificateIterator> iterator = recipients->getIterator(0);
        if (!iterator) throw ZtException(ZT_E_NO_OBJECT);
        while (ZtPtr<ZtCertificate> certificate = iterator->next()) {
            PGPCert* key = PGPCert::from(certificate.get());
            bool ok = key != nullptr && key->isEncryptionKey();
            if (ok) {
                ZtDate now = ZtDate::currentTime();
                u32 detail = 0;
                // The check is made against the present time, and a single bit of the refused mask
                // is enough to leave the key out. Other status bits do not keep it from being a
                // recipient.
                ok = (key->checkEx(0, &now, &detail) & kRecipientRefused) == 0;
            }
            if (ok) {
                usable->add(certificate.get(), 4, nullptr);
            } else {
                refused.push_back(certificate);
            }
        }
        written +=
            PGPSessionKeys::wrapKey(context, stream, usable.get(), sessionKey_.get(), &refused);
        wrapped = usable;
        // Reporting waits until after wrapKey, which was given the address of the refused list, so
        // entries it adds are reported along with those collected above.
        if (ProgressReporter* reporter = ztProgressReporterOf(context)) {
            for (const ZtPtr<ZtCertificate>& certificate : refused) {
                const ZtString name = certificateName(certificate.get());
                reporter->notifyProgressResult(this, item_.get(), ZT_PROGRESS_RECIPIENT,
                                               name.c_str(), 5);
            }
        }
    }
    if (passphrase.getLength() > 1)
        written += PGPSessionKeys::wrapSymKey(context, stream, passphrase, sessionKey_.get());
    // With no session-key packet nobody could open the message. The key is dropped and the job
    // fails here, before the encrypted packet is begun.
    if (written == 0) {
        sessionKey_.reset();
        throw ZtException(ZT_E_KEY_EXPORT);
    }
    // The report waits as the archive object "/EI::" until the item is added; it names the
    // recipients offered the key.
    ZtPtr<EncryptionInformation> report = EncryptionInformation::create(
        method, flags | (method << 16), bits, wrapped.get(), nullptr, 0);
    ztSetSecurityInformation(context, this, item_.get(), report.get(), nullptr, false);
}

// Rebuilds the recipient list of the message being updated. False means the context holds no
// source message and the caller's list stands. True with no key ids means the source had no
// public-key recipients, and the list is again left alone. Otherwise recipients is replaced by the
// source's keys plus those the listener added.
bool PGPCreateArchive::keepSourceRecipients(ZtArchiveContext* context,
                                            ZtPtr<ZtCertificateStore>& recipients) {
    ZtPtr<ZtObject> held = context->getObject(kSourceMessage);
    ZtObject* face = held ? held->getInterface(ZT_CID_PGP_EXTRACT_ARCHIVE) : nullptr;
    if (!face) return false;
    auto* source = static_cast<PGPExtractArchive*>(static_cast<ZtExtractArchive*>(face));
    const std::vector<u64>& keyIds = source->recipientKeyIds();
    if (keyIds.empty()) return true;
    // Where a recipient's key is looked for: the keys the listener offered, the user's own, then
    // the address book.
    std::vector<ZtPtr<ZtCertificateStore>> places;
    if (recipients) places.push_back(recipients);
    if (ZtPtr<BaseCertStore> own = ztGetStore(context, true))
        places.push_back(ZtPtr<ZtCertificateStore>(own.get()));
    if (ZtPtr<BaseCertStore> book = ztGetStore(context, false))
        places.push_back(ZtPtr<ZtCertificateStore>(book.get()));
    ZtPtr<ZtCertificateStore> kept =
        ztCreateCertificateMemStore(getSession(), nullptr, kMemStoreCollection);
    std::vector<u64> keptIds;
    for (const u64 keyId : keyIds) {
        // The source may name a key id more than once; without this test the key would enter the
        // store again.
        if (std::find(keptIds.begin(), keptIds.end(), keyId) != keptIds.end()) continue;
        ZtPtr<ZtCertificate> key;
        // The first store that has the key ends the search. An id of 0 is not looked up at all, so
        // it falls through to the error below.
        for (size_t i = 0; i < places.size() && !key && keyId != 0; ++i)
            key = findKeyById(places[i].get(), keyId);
        // One key that cannot be found fails the whole update: otherwise a recipient of the old
        // message would silently lose access to the new one. recipients is still unchanged at this
        // point.
        if (!key) {
            wchar_t name[40];
            std::swprintf(name, 40, L"%016llX", static_cast<unsigned long long>(keyId));
            if (ProgressReporter* reporter = ztProgressReporterOf(context))
                reporter->notifyProgressResult(this, item_.get(), ZT_PROGRESS_RECIPIENT, name,
                                               ZT_E_KEY_EXPORT);
            std::wstring message =
                L"the key of recipient " + std::wstring(name) + L" was not found";
            // A session-key packet whose key id is zero hides its recipient: whose key it was
            // made for cannot be told, so nothing can be made for that key again.
            if (keyId == 0)
                message =
                    L"the message hides its recipients, so it cannot be encrypted to them again";
            throw ZtException(ZT_E_KEY_EXPORT, message.c_str());
        }
        kept->add(key.get(), 4, nullptr);
        keptIds.push_back(keyId);
    }
    // Keys the listener offered beyond them are recipients as well.
    if (recipients) {
        ZtPtr<ZtCertificateIterator> iterator = recipients->getIterator(0);
        if (!iterator) throw ZtException(ZT_E_NO_OBJECT);
        while (ZtPtr<ZtCertificate> certificate = iterator->next()) {
            // A certificate without an eight-octet key id cannot be matched against the kept ones,
            // so it counts as unknown and is added.
            ZtBuffer id;
            const bool known =
                certificate->getBlob(id, ZT_CERT_PGP_KEY_ID) && id.getLength() == 8 &&
                std::find(keptIds.begin(), keptIds.end(), ztGetBE64(id.bytes())) != keptIds.end();
            if (!known) kept->add(certificate.get(), 4, nullptr);
        }
    }
    recipients = kept;
    return true;
}

// Walks the store, hidden certificates included, and returns the first OpenPGP one whose
// eight-octet id, read big-endian, equals keyId. A missing store or iterator counts as not found,
// so the caller goes on to its next place.
ZtPtr<ZtCertificate> PGPCreateArchive::findKeyById(ZtCertificateStore* store, u64 keyId) {
    if (!store) return nullptr;
    ZtPtr<ZtCertificateIterator> iterator = store->getIterator(kAllCertificates);
    if (!iterator) return nullptr;
    while (ZtPtr<ZtCertificate> certificate = iterator->next()) {
        if (certificate->getType() != ZT_CERT_OPENPGP) continue;
        ZtBuffer id;
        if (certificate->getBlob(id, ZT_CERT_PGP_KEY_ID) && id.getLength() == 8 &&
            ztGetBE64(id.bytes()) == keyId)
            return certificate;
    }
    return nullptr;
}

// Opens the integrity-protected packet (tag 18) and returns the stream for its plaintext. Without
// a session key it hands back the given stream, so initPGP builds the layers above in the same way
// for plain and encrypted messages.
ZtPtr<ZtStream> PGPCreateArchive::encryptedStreamBegin(ZtArchiveContext* context,
                                                       ZtStream* stream) {
    if (!context || !stream) throw ZtException(ZT_E_NO_OBJECT);
    if (!sessionKey_) return ZtPtr<ZtStream>(stream);
    ZtPtr<CryptoProvider> provider = ztGetProvider(context);
    if (!provider) throw ZtException(ZT_E_NO_OBJECT);
    const u32 b = sessionKey_->getIVSize();
    ZtSimpleSecureBuffer prefix;
    // The prefix is one cipher block of random octets followed by a repeat of its last two. With a
    // 16-octet block, octets 14 and 15 are copied to 16 and 17; a reader can compare them to
    // notice a wrong key early.
    prefix.allocate(b + 2, false);
    provider->getRandom(prefix.bytes(), b);
    prefix.bytes()[b] = prefix.bytes()[b - 2];
    prefix.bytes()[b + 1] = prefix.bytes()[b - 1];
    ZtBuffer iv;
    // The format prescribes an IV of zeros; the random prefix at the start of the plaintext is
    // what makes two messages with equal content differ.
    iv.allocate(b, true);

    const u8 tag = 0xC0 | 18;
    if (stream->write(&tag, 1) != 1) throw ZtException(ZT_E_SHORT_WRITE);
    encryptedBody_ = SegmentedStream::create(stream, kPartLength, true);
    if (!encryptedBody_) throw ZtException(ZT_E_NO_OBJECT);
    const u8 version = 1;
    // The version octet belongs to the packet body but is not encrypted, so it must be written
    // before the cipher stream is placed on top.
    if (encryptedBody_->write(&version, 1) != 1) throw ZtException(ZT_E_SHORT_WRITE);
    ZtPtr<ZtDataTransform> transform =
        provider->createTransform(true, sessionKey_.get(), iv.bytes(), b);
    if (!transform) throw ZtException(ZT_E_NO_OBJECT);
    cipherStream_ =
        TransformStream::createWriter(transform.get(), encryptedBody_.get(), kCipherBuffer);
    // From here on only the cipher stream holds the session key.
    sessionKey_.reset();
    // Hashing happens above the cipher and so sees plaintext. The prefix goes through this stream
    // as well because the integrity digest covers it.
    ZtPtr<HashStream> hashing = HashStream::create(getSession(), cipherStream_.get(), 0);
    if (!hashing) throw ZtException(ZT_E_NO_OBJECT);
    mdcHash_ = hashing->createHash(ZT_HASH_SHA1);
    mdcStream_ = hashing;
    writeOctets(mdcStream_.get(), prefix.bytes(), b + 2);
    return mdcStream_;
}

// Appends the modification detection packet: tag 19 (0xD3), length 20 (0x14) and the SHA-1 digest.
// Call it after all plaintext has been written and before the cipher stream is closed. It does
// nothing when the message is not encrypted or the digest has already been taken.
void PGPCreateArchive::encryptedStreamEnd(ZtArchiveContext* context) {
    if (!context) throw ZtException(ZT_E_NO_OBJECT);
    if (!cipherStream_ || !mdcHash_) return;
    static constexpr u8 kMdcHeader[2] = {0xD3, 0x14};
    // The digest also covers the packet's own two header octets, so they are added before the
    // value is read.
    mdcHash_->calculate(kMdcHeader, 2);
    ZtBuffer digest;
    mdcHash_->getHashValue(digest);
    mdcHash_.reset();
    if (digest.getLength() != 20) throw ZtException(ZT_E_CRYPTO);
    // Below the hash stream: encrypted, not hashed again.
    writeOctets(cipherStream_.get(), kMdcHeader, 2);
    writeOctets(cipherStream_.get(), digest.bytes(), 20);
}

// Opens a compressed data packet (tag 8). The algorithm octet goes into the body before the
// compressor is attached, because a reader needs it uncompressed to choose a decompressor.
ZtPtr<ZtStream> PGPCreateArchive::makeCompressedStream(ZtArchiveContext* context,
                                                       ZtStream* stream) {
    if (!context || !stream) throw ZtException(ZT_E_NO_OBJECT);
    const u8 tag = 0xC0 | 8;
    if (stream->write(&tag, 1) != 1) throw ZtException(ZT_E_SHORT_WRITE);
    compressedBody_ = SegmentedStream::create(stream, kPartLength, true);
    if (!compressedBody_) throw ZtException(ZT_E_NO_OBJECT);
    const u8 algorithm = 1;  // ZIP: raw Deflate
    if (compressedBody_->write(&algorithm, 1) != 1) throw ZtException(ZT_E_SHORT_WRITE);
    ZtPtr<ZtStream> compressing = ztCreateCompressStreamEx(
        getSession(), compressedBody_.get(), true, static_cast<ZT_COMPRESS_METHOD>(kDeflate),
        kDeflateLevel, 0, kCompressBuffer);
    if (!compressing) throw ZtException(ZT_E_NO_OBJECT);
    compressFace_ = ztGetInterface<ZtCompressStream>(compressing.get(), ZT_IID_COMPRESS_STREAM);
    return compressing;
}

// Sets up signing and writes the one-pass packet to the given stream. If no signature with an
// OpenPGP certificate is configured, signatureHash_ stays empty, and that is how initPGP and
// signedStreamEnd know there is nothing to sign.
void PGPCreateArchive::signedStreamBegin(ZtArchiveContext* context, ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    u32 hashAlg = 0;
    if (ZtArchiveOptions* options = getArchiveOptions()) {
        const u32 count = options->getSignatureCount();
        for (u32 i = 0; i < count; ++i) {
            u16 alg = 0;
            ZtPtr<ZtCertificate> certificate = options->getSignature(i, &alg, nullptr);
            if (!certificate) throw ZtException(ZT_E_NO_OBJECT);
            // The first OpenPGP certificate becomes the signer and ends the loop; entries of other
            // types are passed over.
            if (certificate->getType() == ZT_CERT_OPENPGP) {
                signer_ = certificate;
                hashAlg = alg;
                break;
            }
        }
    }
    if (!signer_) return;
    // The algorithm must be final here, since the one-pass packet below announces it before the
    // content is hashed.
    hashAlg = adjustHashAlgForDSA(PGPCert::from(signer_.get()), hashAlg);
    signatureHash_ = ztCreateHash(getSession(), hashAlg);
    if (!signatureHash_) throw ZtException(ZT_E_CRYPTO);
    signatureHashAlg_ = hashAlg;
    ZtString algorithm;
    const bool dsa =
        signer_->getText(algorithm, ZT_CERT_KEY_ALGORITHM) && algorithm == ZtString(L"DSA");
    ZtBuffer keyId;
    if (!signer_->getBlob(keyId, ZT_CERT_PGP_KEY_ID) || keyId.getLength() != 8)
        throw ZtException(ZT_E_CRYPTO);
    // The 13 body octets are version, signature type, hash, key algorithm, eight octets of key id
    // and a last octet of 1, meaning no further one-pass packet follows for the same data. With
    // tag and length that makes 15. The packet stays in a member because signedStreamEnd copies
    // its fields, which keeps both packets in agreement.
    u8* p = onePassPacket_;
    p[0] = 0xC0 | 4;
    p[1] = 13;
    p[2] = 3;
    p[3] = 0x00;  // a binary document
    p[4] = ztCALG2PGPHash(hashAlg);
    p[5] = dsa ? ZT_PGP_DSA : ZT_PGP_RSA;
    std::memcpy(p + 6, keyId.bytes(), 8);
    p[14] = 1;
    (void)context;
    writeOctets(stream, onePassPacket_, kOnePassLength);
}

// Finishes the hash, signs it and writes a version 3 signature packet after the literal packet.
// The stream must still be the open compressed one. Without a signature hash nothing is written.
void PGPCreateArchive::signedStreamEnd(ZtArchiveContext* context, ZtStream* stream) {
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    if (!signatureHash_) return;
    const u32 now = ZtDate::currentTime().getStdTime();
    // A version 3 signature hashes its type and four-octet creation time after the content. The
    // same five octets go into the packet below; if the two differed, verification would fail.
    const u8 trailer[5] = {onePassPacket_[3], static_cast<u8>(now >> 24),
                           static_cast<u8>(now >> 16), static_cast<u8>(now >> 8),
                           static_cast<u8>(now)};
    signatureHash_->calculate(trailer, 5);
    ZtBuffer digest;
    signatureHash_->getHashValue(digest);
    // signHash takes a hash object and not bare octets, so the finished digest is placed in a
    // fresh object of the same algorithm.
    ZtPtr<ZtHash> finished = ztCreateHash(getSession(), signatureHashAlg_);
    if (!finished) throw ZtException(ZT_E_CRYPTO);
    finished->setHashValue(digest.bytes(), digest.getLength());
    ZtBuffer value;
    if (!signer_->signHash(getSession(), finished.get(), value, 0) || value.isEmpty())
        throw ZtException(ZT_E_CRYPTO);
    if (context) {
        // The signature report for the job's listeners.
        ZtPtr<AuthenticationInformation> report = AuthenticationInformation::create();
        report->add(signer_.get(), static_cast<u16>(signatureHashAlg_), 0);
        ztSetSecurityInformation(context, this, nullptr, nullptr, report.get(), false);
    }
    // Cleared once the signature exists, so a second call returns early and does not sign again.
    signatureHash_.reset();
    signer_.reset();
    const u32 n = value.getLength();
    // Ahead of the signature value the body has 19 octets: version, hashed length, 5 of trailer, 8
    // of key id, two algorithms and 2 of digest. A value of 258 octets gives 277, written as 0x01
    // 0x15. The limit keeps the sum well within the two-octet length.
    if (n + 19 > 8192) throw ZtException(ZT_E_CRYPTO);
    u8 header[22];
    header[0] = 0x80 | (2 << 2) | 1;  // 0x89: old format, tag 2, two-octet length
    header[1] = static_cast<u8>((n + 19) >> 8);
    header[2] = static_cast<u8>(n + 19);
    header[3] = 3;
    header[4] = 5;
    std::memcpy(header + 5, trailer, 5);
    std::memcpy(header + 10, onePassPacket_ + 6, 8);
    header[18] = onePassPacket_[5];
    header[19] = onePassPacket_[4];
    // The left two octets of the digest let a reader spot a mismatch before it does the public-key
    // operation.
    header[20] = digest.getLength() > 0 ? digest.bytes()[0] : 0;
    header[21] = digest.getLength() > 1 ? digest.bytes()[1] : 0;
    writeOctets(stream, header, 22);
    writeOctets(stream, value.bytes(), n);
}

// Opens the literal packet (tag 11) and writes its header with the current time. The header goes
// through the segmented stream because it counts towards the packet's partial lengths.
ZtPtr<ZtStream> PGPCreateArchive::makeLiteralStream(ZtStream* stream, const ZtString& name,
                                                    ZT_CONTENT_TYPE contentType) {
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    ZtBuffer header;
    literalHeader(name.c_str(), contentType, ZtDate::currentTime().getStdTime(), header);
    const u8 tag = 0xC0 | 11;
    if (stream->write(&tag, 1) != 1) throw ZtException(ZT_E_SHORT_WRITE);
    ZtPtr<ZtStream> body = SegmentedStream::create(stream, kPartLength, true);
    if (!body) throw ZtException(ZT_E_NO_OBJECT);
    writeOctets(body.get(), header.bytes(), header.getLength());
    return body;
}

// ---- items ---------------------------------------------------------------------------------

void PGPCreateArchive::reportEnd(ZtArchiveContext* context, ZtArchiveItem* item,
                                 u32 result) noexcept {
    // Item progress is left out when this object wraps another writer's archive. Exceptions from a
    // listener are swallowed because callers use this function inside their own error handling.
    if (isOuterWriter()) return;
    try {
        if (ProgressReporter* reporter = ztProgressReporterOf(context))
            reporter->notifyProgressEnd(this, item, ZT_PROGRESS_ADD_ITEM, nullptr, result);
    } catch (...) {
    }
}

// Shared start of both ways to add an item: builds the stack, puts the item in the tree and
// returns the stream for its data. After a failure past the first checks the message is aborted,
// so a caller must begin again with initialize. The returned pointer is not an owning one.
ZtArchiveItem* PGPCreateArchive::beginItem(ZtArchiveContext* context, ZtStat& stat,
                                           ZtPtr<ZtStream>& dataStream, ZtItemOptions*,
                                           u32 addFlags, ZT_CONTENT_TYPE contentType) {
    // After an abort (a failed or taken-back item) the message is gone: nothing more is added.
    if (!output() || !outputStream_) throw ZtException(ZT_E_STREAM_CLOSED);
    // A message holds a single item. item_ stays set after a successful end, so this also refuses
    // a second item later on.
    if (item_) throw ZtException(ZT_E_SINGLE_ITEM);
    // A message item has no folder.
    ZtString name;
    if (!stat.getName().isEmpty())
        name = ztFileNameFindName(stat.getName().c_str(), stat.getName().getLength());
    try {
        // Packets may already have gone out when this throws, so the partial message is discarded
        // before the error is passed on.
        initPGP(context, name.c_str(), contentType);
    } catch (...) {
        abort(context);
        throw;
    }
    if (!top_) throw ZtException(ZT_E_STREAM_CLOSED);
    ZtPtr<PGPArchiveItem> item = PGPArchiveItem::create();
    item->setFlags(addFlags & 7, 15);
    item->setStat(stat, 0);
    if (!name.isEmpty()) item->setName(name.c_str());
    ArchiveRootFolder* tree = root();
    if (!tree) throw ZtException(ZT_E_NO_OBJECT);
    tree->insertItem(item.get(), 0);
    item_ = item;
    try {
        if (!isOuterWriter()) {
            if (ProgressReporter* reporter = ztProgressReporterOf(context)) {
                // A cancel is turned into an exception so that it takes the same clean-up path as
                // a failing listener or stream.
                if (reporter->notifyProgressBegin(this, item.get(), ZT_PROGRESS_ADD_ITEM, nullptr,
                                                  stat.getSize()) == ZT_ANSWER_CANCEL)
                    throw ZtException(ZT_E_CANCEL);
            }
            progress_ = ProgressStream::create(context, this);
            if (!progress_) throw ZtException(ZT_E_NO_OBJECT);
            progress_->reset(top_.get(), item.get(), ZT_PROGRESS_COMPRESS, stat.getSize(), nullptr);
            dataStream = progress_;
        } else {
            // Under an outer writer no progress stream counts the octets. dataBytes_ is not set by
            // this item, and the size can come from the compressor's input count instead.
            dataStream = top_;
        }
    } catch (const ZtException& e) {
        // The item is forgotten before the end is reported, so the listener gets null and not an
        // item that abort is about to discard.
        item_.reset();
        reportEnd(context, nullptr, e.code);
        abort(context);
        throw;
    } catch (...) {
        item_.reset();
        reportEnd(context, nullptr, ZT_E_OTHER);
        abort(context);
        throw;
    }
    return item.get();
}

ZtArchiveItem* PGPCreateArchive::addItemBeginEx(ZtArchiveContext* context, ZtStat& stat,
                                                ZtArchiveFolder*, ZtPtr<ZtStream>& dataStream,
                                                ZtItemOptions* options, u32 addFlags) {
    // The data has not been seen at this point, so automatic detection is not possible:
    // literalHeader marks anything other than text as binary.
    const ZT_CONTENT_TYPE type = options ? options->getContentType() : ZT_CONTENT_BINARY;
    return beginItem(context, stat, dataStream, options, addFlags, type);
}

ZtArchiveItem* PGPCreateArchive::addItemEx(ZtArchiveContext* context, ZtStat& stat,
                                           ZtArchiveFolder*, const wchar_t*, ZtStream* data,
                                           ZtItemOptions* options, u32 addFlags) {
    // Tested before any read, so a refused second item does not consume the caller's stream.
    if (item_) throw ZtException(ZT_E_SINGLE_ITEM);
    ZT_CONTENT_TYPE type = options ? options->getContentType() : ZT_CONTENT_BINARY;
    ZtPtr<ZtStream> source(data);
    ZtBuffer ahead;
    u32 aheadLength = 0;
    // The format octet is written when the stack is built, so the content type can be settled and
    // line ends translated just before that. Without options the data is copied as it is.
    if (!initialised_ && data && options) {
        if (type == ZT_CONTENT_TEXT) {
            source = EOLTranslationStream::create(data, ZT_EOL_CRLF, 0);
        } else if (type == ZT_CONTENT_AUTO) {
            // The literal header needs the type before the first data octet, yet detection needs
            // data. Up to 64 KB are therefore read through the translating stream, which by then
            // can tell its style, and are kept for writing after the header.
            source = EOLTranslationStream::create(data, ZT_EOL_CRLF, kTextDetection);
            ahead.allocate(kReadAhead, false);
            // A read may return less than asked for, so the loop goes on until the buffer is full
            // or a read of 0 marks the end.
            while (aheadLength < kReadAhead) {
                const u32 n = source->read(ahead.bytes() + aheadLength, kReadAhead - aheadLength);
                if (n == 0) break;
                aheadLength += n;
            }
            auto* eol = static_cast<EOLTranslationStream*>(source.get());
            type = eol->getStyle() == ZT_EOL_NONE ? ZT_CONTENT_BINARY : ZT_CONTENT_TEXT;
        }
    }
    if (type != ZT_CONTENT_TEXT) type = ZT_CONTENT_BINARY;
    ZtPtr<ZtStream> out;
    // This call stands outside the try block because beginItem reports and aborts by itself;
    // inside it, the end would be reported twice.
    ZtArchiveItem* item = beginItem(context, stat, out, options, addFlags, type);
    try {
        if (!out) throw ZtException(ZT_E_NO_OBJECT);
        // The octets read ahead are gone from the source and must go out first. Of 100000
        // translated octets, 65536 come from the buffer and the copy below moves the other 34464.
        if (aheadLength) writeOctets(out.get(), ahead.bytes(), aheadLength);
        if (source) source->copyTo(out.get(), kAll, nullptr, nullptr);
        addItemEnd(context, true);
    } catch (const ZtException& e) {
        closeQuietly(out);
        reportEnd(context, item_.get(), e.code);
        abort(context);
        throw;
    } catch (...) {
        closeQuietly(out);
        reportEnd(context, item_.get(), ZT_E_OTHER);
        abort(context);
        throw;
    }
    return item;
}

// Ends the current item. On success the item and the stack stay alive, because save still has to
// add the signature and close the layers. Without success the whole message is taken back, as it
// holds nothing else.
void PGPCreateArchive::addItemEnd(ZtArchiveContext* context, bool success) {
    if (!item_) return;
    if (!output() || !top_) throw ZtException(ZT_E_STREAM_CLOSED);
    if (progress_) {
        ZtPtr<ProgressStream> progress(progress_);
        progress_.reset();
        // The count is read before the stream is closed and its last reference here goes away;
        // save needs it again when it sets the final sizes.
        dataBytes_ = progress->getDone();
        progress->close();
    }
    ZtPtr<ZtArchiveItemUpdate> item = item_;
    if (success) {
        // Ends the literal packet with its final length.
        literal_->flush();
        if (compressFace_) {
            // The compressor has not been closed yet, so the compressed size is provisional and
            // save sets it again.
            item->setSize(dataBytes_.value_or(compressFace_->getNormalBytes()));
            item->setCompressSize(compressFace_->getCompressBytes());
        }
        reportEnd(context, item.get(), 0);
        withdrawEncryptionReport(context);
        return;
    }
    // Taken back: nothing of the message may stay.
    try {
        // Emptying the output may not be possible on every stream; that error is ignored because
        // abort still follows.
        output()->setSize(0);
    } catch (const ZtException&) {
    }
    if (ArchiveRootFolder* tree = root()) tree->removeItem(item.get());
    item_.reset();
    reportEnd(context, nullptr, kItemTakenBack);
    withdrawEncryptionReport(context);
    abort(context);
}

// Withdraws the encryption report that setupEncryption left in the context. addItemEnd calls it on
// both outcomes, so the report does not outlast the item.
void PGPCreateArchive::withdrawEncryptionReport(ZtArchiveContext* context) {
    if (!context) throw ZtException(ZT_E_NO_OBJECT);
    ztSetSecurityInformation(context, this, nullptr, nullptr, nullptr, true);
}

// An OpenPGP message cannot hold folders, so the request is answered with null and the message is
// not touched.
ZtArchiveItem* PGPCreateArchive::addFolder(ZtArchiveContext*, ZtStat&, ZtArchiveFolder*,
                                           ZtItemOptions*) {
    return nullptr;
}

// Copies by reading the item's data from the source and writing it as a new item, so signing,
// compression and encryption follow this archive's options. The caller's stat, if given, takes the
// place of the one stored in the item.
ZtArchiveItem* PGPCreateArchive::copyExistingItem(ZtArchiveContext* context,
                                                  ZtExtractArchive* source, ZtArchiveItem* item,
                                                  ZtArchiveFolder* folder, ZtStat* stat,
                                                  ZtItemOptions* options) {
    if (!source || !item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (item_) throw ZtException(ZT_E_SINGLE_ITEM);
    ZtStat record;
    if (stat) {
        record = *stat;
        record.setUsageMask(stat->getUsageMask());
    } else {
        record.setUsageMask(0xFFFF);
        item->getStat(record, 0, nullptr);
    }
    // A hard link is its entry's data; a symbolic link no literal data packet can hold.
    ZtPtr<ZtStream> data = copyData(context, source, item, record, 0);
    return addItemEx(context, record, folder, nullptr, data.get(), options, 2);
}

// The stack is dropped first, since closing the progress stream may still use the layers below it.
// With outputStream_ gone, beginItem refuses further items until initialize supplies a new output.
void PGPCreateArchive::abort(ZtArchiveContext*) {
    dropStack();
    initialised_ = false;
    outputStream_.reset();
    deleteArchive();
}

// Completes the message and returns a reader over it. The layers must be closed in the order
// below, because each close can push remaining octets into the next layer. A null result does not
// by itself mean failure: nothing may have been added, or the message was written but cannot be
// opened for reading. Write errors are thrown.
ZtPtr<ZtExtractArchive> PGPCreateArchive::save(ZtArchiveContext* context) {
    if (!initialised_ || !item_) {
        abort(context);
        return nullptr;
    }
    try {
        if (progress_) {
            ZtPtr<ProgressStream> progress(progress_);
            progress_.reset();
            dataBytes_ = progress->getDone();
            progress->close();
        }
        literal_->flush();  // no-op when addItemEnd ended the packet
        // The signature packet follows the literal packet inside the compressed data, so the
        // literal must be ended before this and the compressor closed after it.
        signedStreamEnd(context, compressed_.get());
        compressed_->close();
        if (compressFace_) {
            // The compressor is closed now, so its output count is final. Its input count includes
            // packet headers and the signature, which is why the counted data octets are preferred
            // when known.
            item_->setSize(dataBytes_.value_or(compressFace_->getNormalBytes()));
            item_->setCompressSize(compressFace_->getCompressBytes());
        }
        compressedBody_->close();
        if (cipherStream_) {
            // The integrity packet is the last plaintext, so it comes after the compressed packet
            // has ended. Closing the cipher then releases its buffered octets, and closing the
            // body writes the final part length.
            encryptedStreamEnd(context);
            cipherStream_->close();
            encryptedBody_->close();
        }
        if (armourStream_) {
            // The encoder has to put out its remaining characters before the footer line, which
            // goes directly to the output and bypasses it.
            armourStream_->close();
            ztWritePGPArmorFooter(outputStream_.get());
        }
        outputStream_->flush();
    } catch (const ZtException& e) {
        // A short write is passed on without a progress result; other errors are reported with the
        // archive's name first. In both cases the unfinished message is discarded.
        if (e.code != ZT_E_SHORT_WRITE) {
            if (ProgressReporter* reporter = ztProgressReporterOf(context)) {
                ZtStat stat;
                stat.setUsageMask(0xFFFF);
                getStat(&stat);
                reporter->notifyProgressResult(this, nullptr, ZT_PROGRESS_SIGN,
                                               stat.getName().c_str(), e.code);
            }
        }
        abort(context);
        throw;
    } catch (...) {
        abort(context);
        throw;
    }
    dropStack();
    initialised_ = false;
    item_->setFlags(ZT_ITEM_UNCHANGED, ZT_ITEM_STATE_MASK);
    // The reading stream is made while outputStream_ still holds its reference; that reference is
    // released right afterwards.
    ZtPtr<ZtStream> stream = makeExtractStream(context, nullptr);
    outputStream_.reset();
    if (!stream) return nullptr;
    ZtPtr<PGPExtractArchive> reader = PGPExtractArchive::create();
    if (isOuterWriter()) {
        // The message holds a Tar archive, whose members the reader learns only by reading the
        // message (an encrypted one asks for its key again). A message that cannot be read back
        // is still written: there is just no reader over it.
        reader->initialize(getSession(), getArchiveOptions(), nullptr, nullptr, nullptr);
        try {
            if (!reader->initializeStream(stream.get()) || !reader->isOpenPGP()) return nullptr;
            reader->loadDirectory(context);
        } catch (const ZtException& e) {
            // A user's cancel while reading back is passed on. Other errors end in null, since the
            // message itself is complete.
            if (e.code == ZT_E_CANCEL) throw;
            return nullptr;
        }
        return ZtPtr<ZtExtractArchive>(reader.get());
    }
    // The one item is the one just written: the reader shares the tree and reads nothing now.
    auto* item = dynamic_cast<PGPArchiveItem*>(item_.get());
    reader->initialize(getSession(), getArchiveOptions(), getItemOptions(), stream.get(), root());
    // The reader takes over the item just written in place of parsing the message. If the item is
    // of another type or the reader declines, there is no reader, but the message stays.
    if (!item || !reader->openWritten(stream.get(), item)) return nullptr;
    return ZtPtr<ZtExtractArchive>(reader.get());
}
