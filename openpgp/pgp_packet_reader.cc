#include "openpgp/pgp_packet_reader.h"

#include <limits>
#include <memory>

#include "api/progress_reporter.h"
#include "api/zt_hash.h"
#include "compression/bzip2_extract_stream.h"
#include "compression/compress_stream.h"
#include "core/zt_persist.h"
#include "openpgp/pgp_extract_archive.h"
#include "openpgp/pgp_framing.h"
#include "openpgp/pgp_message_decryptor.h"
#include "openpgp/pgp_packet.h"
#include "streams/buffer_window_stream.h"
#include "streams/filtered_stream.h"
#include "streams/segmented_stream.h"
#include "streams/stream_with_hash.h"
#include "streams/sub_stream.h"

namespace {

constexpr u64 kPacketAll = std::numeric_limits<u64>::max();
// Inner packets a container lists; later ones are read but not kept, so that a message of many
// small packets cannot make the tree grow without bound.
constexpr size_t kMaxListed = 4096;

// Reads a body that is kept whole: the header's length (a partial body through its parts), at
// most `cap` octets. Nothing, a body cut short or one above the cap: 104.
void readWholeBody(ZtStream* stream, u32 bodyLen, bool final, u32 cap, ZtBuffer& out) {
    if (final && bodyLen != 0xFFFFFFFFu) {
        if (bodyLen == 0 || bodyLen > cap) throw ZtException(ZT_E_BAD_ARGUMENT);
        out.allocate(bodyLen, false);
        if (stream->read(out.bytes(), bodyLen) != bodyLen) throw ZtException(ZT_E_BAD_ARGUMENT);
        return;
    }
    ZtPtr<ZtStream> body = final ? SubStream::create(stream, kPacketAll)
                                 : SegmentedStream::create(stream, bodyLen, false);
    ZtBuffer block;
    block.allocate(cap + 1, false);
    u32 got = 0;
    while (got <= cap) {
        const u32 n = body->read(block.bytes() + got, cap + 1 - got);
        if (n == 0) break;
        got += n;
    }
    if (got == 0 || got > cap) throw ZtException(ZT_E_BAD_ARGUMENT);
    out.assign(block.bytes(), got);
}

void append(ZtPGPPacket* parent, ZtPGPPacket* packet) {
    if (!parent || !packet) return;
    std::vector<ZtPtr<ZtPGPPacket>>* list = parent->getList();
    if (list && list->size() < kMaxListed) list->emplace_back(packet);
}

void drain(ZtStream* stream) {
    if (stream && stream->isOpen()) stream->copyTo(nullptr, kPacketAll, nullptr, nullptr);
}

// A read-only filter that only goes forward: a seek ahead reads through the octets it passes (so
// that each passes through read), a seek back is refused, and it never reports that it could go
// back, whatever the file under it can: a reader that wants the data again asks the message for
// it again.
class ForwardStream : public FilteredStream {
public:
    explicit ForwardStream(ZtStream* data) : FilteredStream(data, Travel::kForwardOnly) {}

    u32 write(const void*, u32) override { throw ZtException(ZT_E_NOT_AVAILABLE_HERE); }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    bool setSize(u64) override { return false; }
};

// The literal data as its signatures see it: every octet read passes through their hashes. It
// only goes forward, so that no octet is hashed twice or skipped.
class SignedDataStream final : public ForwardStream {
public:
    // The signatures are shared: the stream may outlive the message state it was handed out of.
    SignedDataStream(ZtStream* data, std::shared_ptr<PGPMessageSignatures> signatures)
        : ForwardStream(data), signatures_(std::move(signatures)) {}

    u32 read(void* buffer, u32 length) override {
        const u32 n = inner()->read(buffer, length);
        signatures_->update(buffer, n);
        return n;
    }

private:
    std::shared_ptr<PGPMessageSignatures> signatures_;
};

// Literal data that only goes forward. With a known length, a file that ends before it is cut
// short (405), never data that merely looks complete. Over the window that stepped back after the
// Tar test, it says it cannot seek, so that a Tar reader reads it front to back.
class ExactLengthStream final : public ForwardStream {
public:
    ExactLengthStream(ZtStream* data, u64 length, bool forwardOnly = false)
        : ForwardStream(data), left_(length), forwardOnly_(forwardOnly) {}

    u32 getStat(ZtStat* stat) override {
        return forwardOnly_ ? u32{ZT_CAP_READ} : FilteredStream::getStat(stat);
    }

    u32 read(void* buffer, u32 length) override {
        const u32 n = inner()->read(buffer, length);
        if (left_ == kPacketAll) return n;  // no length to keep to
        if (n == 0 && length > 0 && left_ > 0) throw ZtException(ZT_E_TRUNCATED);
        left_ -= n < left_ ? n : left_;
        return n;
    }

private:
    u64 left_;
    bool forwardOnly_;
};

// Whether a block opens a Tar archive: a header whose checksum matches, or the zero block that
// ends an empty archive.
bool opensTar(const u8* block, u32 length) {
    constexpr u32 kBlock = 512;
    if (length < kBlock) return false;
    bool zero = true;
    for (u32 i = 0; i < kBlock && zero; ++i) zero = block[i] == 0;
    if (zero) return true;
    u32 stored = 0;
    bool digits = false;
    for (u32 i = 148; i < 156; ++i) {
        const u8 c = block[i];
        if (c >= '0' && c <= '7') {
            stored = stored * 8 + (c - '0');
            digits = true;
        } else if (c == ' ' || c == 0) {
            if (digits) break;
        } else {
            return false;
        }
    }
    if (!digits) return false;
    u32 sum = 0;
    i32 signedSum = 0;
    for (u32 i = 0; i < kBlock; ++i) {
        const u8 c = (i >= 148 && i < 156) ? u8{' '} : block[i];
        sum += c;
        signedSum += static_cast<i8>(c);
    }
    return stored == sum || stored == static_cast<u32>(signedSum);
}

}  // namespace

PGPPacketReader::PGPPacketReader(PGPExtractArchive& archive, ZtArchiveContext* context, u32 flags)
    : archive_(archive),
      context_(context),
      flags_(flags),
      reporter_(context ? ztProgressReporterOf(context) : nullptr) {}

ZtPtr<ZtPGPPacket> PGPPacketReader::readPacket(ZtPGPPacket* parent, ZtStream* stream, u8 tag,
                                               u32 bodyLen, bool final) {
    if (tag == ZT_PGP_TAG_NONE || tag == ZT_PGP_TAG_ARMOUR || !stream) return nullptr;
    ZtBuffer body;
    ZtPtr<ZtPGPPacket> packet;
    switch (tag) {
        case ZT_PGP_TAG_PKESK:
        case ZT_PGP_TAG_SIGNATURE:
        case ZT_PGP_TAG_SKESK:
        case ZT_PGP_TAG_ONE_PASS:
        case ZT_PGP_TAG_MDC:
            readWholeBody(stream, bodyLen, final, PGPExtractArchive::kMaxPacketBody, body);
            packet = PGPPacket::create(tag, body, false);
            break;
        case ZT_PGP_TAG_SECRET_KEY:
        case ZT_PGP_TAG_PUBLIC_KEY:
        case ZT_PGP_TAG_SECRET_SUBKEY:
        case ZT_PGP_TAG_COMPRESSED:
        case ZT_PGP_TAG_ENCRYPTED:
        case ZT_PGP_TAG_TRUST:
        case ZT_PGP_TAG_USER_ID:
        case ZT_PGP_TAG_PUBLIC_SUBKEY:
        case ZT_PGP_TAG_USER_ATTRIBUTE:
        case ZT_PGP_TAG_ENCRYPTED_MDC:
            packet = PGPPartialPacket::create(tag, bodyLen, final, body, false);
            break;
        case ZT_PGP_TAG_LITERAL: {
            if (bodyLen <= 5) throw ZtException(ZT_E_BAD_ARGUMENT);
            u8 head[2 + 255 + 4];
            if (stream->read(head, 2) != 2) throw ZtException(ZT_E_NOT_AVAILABLE_HERE);
            const u32 n = head[1];
            if (bodyLen != 0xFFFFFFFFu && n + 6 > bodyLen) throw ZtException(ZT_E_BAD_ARGUMENT);
            if (stream->read(head + 2, n + 4) != n + 4) throw ZtException(ZT_E_NOT_AVAILABLE_HERE);
            body.assign(head, n + 6);
            packet = PGPPartialPacket::create(tag, bodyLen, final, body, false);
            break;
        }
        default:
            if (bodyLen != 0 && final && bodyLen <= 0xFFFE) {
                readWholeBody(stream, bodyLen, final, 0xFFFE, body);
                packet = PGPPacket::create(tag, body, false);
            } else {
                packet = PGPPartialPacket::create(tag, bodyLen, final, body, false);
            }
            break;
    }
    append(parent, packet.get());
    return packet;
}

ZtPtr<ZtStream> PGPPacketReader::openCompressed(ZtStream* body) {
    if (!body) throw ZtException(ZT_E_NO_OBJECT);
    u8 algorithm = 0;
    if (body->read(&algorithm, 1) != 1) throw ZtException(ZT_E_NOT_AVAILABLE_HERE);
    ZtPtr<ZtSession> session = context_ ? context_->getSession() : nullptr;
    switch (algorithm) {
        case 0: archive_.stats_.compressMethod = ZT_COMPRESS_STORE; return ZtPtr<ZtStream>(body);
        case 1:
            if (!session) throw ZtException(ZT_E_NO_OBJECT);
            archive_.stats_.compressMethod = ZT_COMPRESS_DEFLATE;
            return ztCreateCompressStreamEx(session.get(), body, false, ZT_COMPRESS_DEFLATE, 0, 2,
                                            0x8000);
        case 3: {
            if (!session) throw ZtException(ZT_E_NO_OBJECT);
            archive_.stats_.compressMethod = ZT_COMPRESS_BZIP2;
            // One BZip2 stream: the packets after it (the integrity packet) are not its data.
            ZtPtr<BZip2ExtractStream> bzip2 = BZip2ExtractStream::create(body, 0x8000);
            bzip2->setSingleStream(true);
            return ZtPtr<ZtStream>(bzip2);
        }
        case 2: {
            u8 header[2];
            if (body->read(header, 2) != 2) throw ZtException(ZT_E_BAD_ARGUMENT);
            if ((u32{header[0]} * 256 + header[1]) % 31 != 0) throw ZtException(ZT_E_BAD_ARGUMENT);
            if (header[0] != 0x78 || (header[1] & 0x20)) throw ZtException(ZT_E_ZIP_METHOD);
            if (!session) throw ZtException(ZT_E_NO_OBJECT);
            archive_.stats_.compressMethod = ZT_COMPRESS_DEFLATE;
            // The inflater reads ahead past the Deflate data; the window lets the Adler-32
            // trailer be read again from there.
            // trailer be read again from there. A body that can step back itself (a file, or
            // the window over decrypted data) is used as it is, so that the enclosing stream
            // stands right after the trailer when the data ends.
            ZtPtr<ZtStream> window(body);
            if (!dynamic_cast<BufferWindowStream*>(body) &&
                !(body->getStat(nullptr) & ZT_CAP_RANDOM))
                window = ZtPtr<ZtStream>(BufferWindowStream::create(body, 0x10000));
            ZtPtr<ZtStream> inflate = ztCreateCompressStreamEx(session.get(), window.get(), false,
                                                               ZT_COMPRESS_DEFLATE, 0, 2, 0x8000);
            return ZtPtr<ZtStream>(StreamWithHash::create(window.get(), inflate.get(),
                                                          ZT_HASH_ADLER32, session.get(), false));
        }
        default: throw ZtException(ZT_E_ZIP_METHOD);
    }
}

ZtPtr<ZtStream> PGPPacketReader::run(ZtStream* stream) {
    if (!context_ || !stream) throw ZtException(ZT_E_NO_OBJECT);
    startOrResume(stream);
    for (;;) {
        if (!haveHeader_) nextHeader(stream);
        haveHeader_ = false;
        if (tag_ == ZT_PGP_TAG_ARMOUR) {
            if (!outermost_ || !state_->levels.empty()) return nullptr;
            current_ = archive_.pendingArmour_ ? archive_.pendingArmour_
                                               : archive_.decodeStream(current_.get(), true);
            archive_.pendingArmour_.reset();
            state_->armour = current_;
            continue;
        }
        if (tag_ == ZT_PGP_TAG_NONE) {
            if (endOfStream()) return nullptr;
            continue;
        }
        // Session-key packets lead only to the encrypted data they open: any other packet after
        // them is one whose header was damaged (or the encrypted data's, read as a header).
        if (sessionKeysPending() && !leadsToEncryptedData(tag_)) throw ZtException(ZT_E_BAD_DATA);
        // After the literal data only its signatures and the integrity packet may come: another
        // packet (a second literal packet, one of a tag that would be passed over) is one that
        // damage made of the data's octets, or another message whose data would pass for this
        // one's.
        if (state_->literalSeen && !followsLiteralData(tag_)) throw ZtException(ZT_E_BAD_DATA);
        state_->packetSeen = true;
        packet_ = readPacket(state_->container.get(), current_.get(), tag_, bodyLen_, final_);
        if (packet_ && reporter_)
            reporter_->notifySetObject(&archive_, nullptr, static_cast<ZT_PROGRESS>(0x100 + tag_),
                                       75, packet_.get());
        switch (tag_) {
            case ZT_PGP_TAG_PKESK:
            case ZT_PGP_TAG_SKESK: onSessionKey(); break;
            case ZT_PGP_TAG_SIGNATURE:
            case ZT_PGP_TAG_ONE_PASS: onSignature(); break;
            case ZT_PGP_TAG_SECRET_KEY:
            case ZT_PGP_TAG_PUBLIC_KEY:
                // Keys make a key ring of their own, never part of a message's signatures or
                // data: after those, a key packet is one whose header was damaged.
                if (state_->literalSeen || state_->signaturesSeen) throw ZtException(ZT_E_BAD_DATA);
                onKeys();
                continue;  // the header after the key material is handled at once
            case ZT_PGP_TAG_COMPRESSED: onCompressed(); break;
            case ZT_PGP_TAG_ENCRYPTED:
            case ZT_PGP_TAG_ENCRYPTED_MDC: onEncrypted(); break;
            // Data encrypted with an authenticated mode (OCB, EAX, GCM) is a form we do not read.
            case ZT_PGP_TAG_AEAD_ENCRYPTED: throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
            case ZT_PGP_TAG_LITERAL:
                if (ZtPtr<ZtStream> data = onLiteral()) return data;
                break;
            case ZT_PGP_TAG_MDC: onIntegrity(); break;
            default: onOther(); break;
        }
        if (reporter_)
            reporter_->notifyProgressEnd(&archive_, nullptr, static_cast<ZT_PROGRESS>(0x100 | tag_),
                                         nullptr, 0);
    }
}

void PGPPacketReader::startOrResume(ZtStream* stream) {
    state_ = archive_.messageState(context_, false);
    current_ = ZtPtr<ZtStream>(stream);
    outermost_ = true;
    if (!state_) {
        state_ = archive_.messageState(context_, true);
        archive_.stats_ = PGPMessageStats{};
        state_->signatures = std::make_shared<PGPMessageSignatures>(context_, &archive_);
        ZtBuffer none;
        // Each pass lists the packets it read anew.
        archive_.rootPacket_ = PGPPartialPacket::create(0, 0, true, none, false);
        state_->container = archive_.rootPacket_;
        return;
    }
    // A resumed pass: `stream` is the literal data handed out, read to its end now so that the
    // enclosing stream stands after it.
    drain(stream);
    if (state_->levels.empty()) throw ZtException(ZT_E_NO_OBJECT);
    // The data is hashed: the signatures that preceded it can be checked.
    state_->signatures->verifySignatures();
    archive_.stats_.signatureCount = state_->signatures->signatureCount();
    archive_.stats_.signatureMismatchCount = state_->signatures->mismatchCount();
    popLevel();
    outermost_ = state_->levels.empty();
}

void PGPPacketReader::nextHeader(ZtStream* stream) {
    if (archive_.pendingTag_ && outermost_ && current_.get() == stream) {
        tag_ = archive_.pendingTag_;
        bodyLen_ = archive_.pendingLength_;
        final_ = archive_.pendingFinal_;
        archive_.pendingTag_ = 0;
    } else {
        // Armour can only stand at the start of the file. Later, every octet up to the end of
        // a level belongs to a packet: what begins none is damage (a length damaged inside
        // compressed data leaves the rest of its packet where the next header should stand),
        // never the end of the message.
        try {
            tag_ = ztReadPGPPacketHeader(current_.get(), false, bodyLen_, final_);
        } catch (const ZtException& e) {
            // Armour around data that begins with no packet holds no message (1009), as a file
            // that begins with none is not one.
            if (e.code == ZT_E_BAD_DATA && !state_->packetSeen)
                throw ZtException(ZT_E_WRONG_STREAM);
            throw;
        }
    }
    if (tag_ != ZT_PGP_TAG_NONE && tag_ != ZT_PGP_TAG_ARMOUR && reporter_) {
        const u32 answer = reporter_->notifyProgressBegin(
            &archive_, nullptr, static_cast<ZT_PROGRESS>(0x100 | tag_), nullptr, bodyLen_);
        if (answer) throw ZtException(answer);
    }
}

void PGPPacketReader::popLevel() {
    PGPMessageState::Level level = std::move(state_->levels.back());
    state_->levels.pop_back();
    drain(level.body.get());
    current_ = level.outer;
    state_->container = level.container;
}

bool PGPPacketReader::endOfStream() {
    if (!state_->levels.empty()) {
        popLevel();
        return false;
    }
    const bool unchecked = state_->integrity.get() != nullptr;
    const bool empty = !state_->literalSeen && !state_->keysSeen;
    // One-pass packets whose signature never came.
    state_->signatures->reportMissingSignatures();
    ZtPtr<ZtStream> armour = std::move(state_->armour);
    archive_.dropMessageState(context_);
    // The armour's checksum line: a wrong or missing one throws 1002.
    if (armour) armour->close();
    // Integrity-protected data whose modification-detection packet never came.
    if (unchecked) throw ZtException(ZT_E_PASSWORD_WRONG_EITHER);
    // Neither data nor keys (a detached signature, armour around no packets): there is nothing to
    // extract, and an empty file would pass for what is not there.
    if (empty) throw ZtException(ZT_E_WRONG_STREAM);
    return true;
}

void PGPPacketReader::push(ZtStream* body, ZtStream* inner, bool literalData) {
    // Containers nest at most kMaxDepth deep; the literal data is one level below them.
    if (state_->levels.size() >= PGPExtractArchive::kMaxDepth + (literalData ? 1u : 0u))
        throw ZtException(ZT_E_BAD_DATA);
    state_->levels.push_back({current_, state_->container, ZtPtr<ZtStream>(body)});
    state_->container = packet_;
    current_ = ZtPtr<ZtStream>(inner);
}

bool PGPPacketReader::sessionKeysPending() const {
    return !state_->publicKeyWraps.empty() || !state_->symmetricKeyWraps.empty();
}

bool PGPPacketReader::leadsToEncryptedData(u8 tag) {
    switch (tag) {
        case ZT_PGP_TAG_PKESK:
        case ZT_PGP_TAG_SKESK:
        case ZT_PGP_TAG_ENCRYPTED:
        case ZT_PGP_TAG_MARKER:
        case ZT_PGP_TAG_ENCRYPTED_MDC:
        case ZT_PGP_TAG_AEAD_ENCRYPTED: return true;
        default: return false;
    }
}

bool PGPPacketReader::followsLiteralData(u8 tag) {
    switch (tag) {
        case ZT_PGP_TAG_SIGNATURE:
        case ZT_PGP_TAG_MARKER:
        case ZT_PGP_TAG_MDC:
        case ZT_PGP_TAG_PADDING: return true;
        default: return false;
    }
}

void PGPPacketReader::onSessionKey() {
    if (tag_ == ZT_PGP_TAG_PKESK) {
        ++archive_.stats_.pubKeyPacketCount;
        // Version 3: the recipient's key id follows the version octet.
        const ZtBuffer* body = packet_ ? packet_->getData() : nullptr;
        const bool named = body && body->getLength() >= 9 && body->bytes()[0] == 3;
        if (archive_.stats_.recipientKeyIds.size() < 256)
            archive_.stats_.recipientKeyIds.push_back(named ? ztGetBE64(body->bytes() + 1) : 0);
        if (state_->publicKeyWraps.size() < 256) state_->publicKeyWraps.push_back(packet_);
    } else {
        ++archive_.stats_.symKeyPacketCount;
        if (state_->symmetricKeyWraps.size() < 256) state_->symmetricKeyWraps.push_back(packet_);
    }
}

void PGPPacketReader::onSignature() {
    const ZtBuffer* body = packet_ ? packet_->getData() : nullptr;
    if (!body) throw ZtException(ZT_E_BAD_ARGUMENT);
    state_->signaturesSeen = true;
    if (tag_ == ZT_PGP_TAG_ONE_PASS)
        state_->signatures->readSignature1(body->bytes(), body->getLength());
    else
        state_->signatures->readSignature(body->bytes(), body->getLength());
    archive_.stats_.signatureCount = state_->signatures->signatureCount();
    archive_.stats_.signatureMismatchCount = state_->signatures->mismatchCount();
}

void PGPPacketReader::onKeys() {
    state_->keysSeen = true;
    while (archive_.keyRing_.readKeys(context_, context_->getSession().get(), &archive_,
                                      current_.get(), tag_, bodyLen_, final_,
                                      PGPExtractArchive::kMaxPacketBody)) {
    }
    haveHeader_ = true;
}

void PGPPacketReader::onCompressed() {
    if (state_->levels.size() >= PGPExtractArchive::kMaxDepth) throw ZtException(ZT_E_BAD_DATA);
    if (final_ && bodyLen_ == 0xFFFFFFFFu && !(current_->getStat(nullptr) & ZT_CAP_RANDOM)) {
        // Without a length the packet runs on in the enclosing stream, which the decompressor
        // reads ahead in: a window that steps back keeps what it read past its data (a pipe
        // cannot give it back) for the packets, or the octets of no packet, after it.
        current_ = ZtPtr<ZtStream>(BufferWindowStream::create(current_.get(), 0x10000));
    }
    ZtPtr<ZtStream> body = ztPGPPacketBody(current_.get(), bodyLen_, final_);
    ZtPtr<ZtStream> inner = openCompressed(body.get());
    // The data after the compressed data of an indeterminate length belongs to the enclosing
    // stream (gpg puts the integrity packet there): nothing to skip.
    push(body.get() == current_.get() ? nullptr : body.get(), inner.get());
    if (archive_.item_)
        archive_.item_->setCompressMethodID(
            static_cast<ZT_COMPRESS_METHOD>(archive_.stats_.compressMethod));
}

void PGPPacketReader::onEncrypted() {
    const bool protectedData = tag_ == ZT_PGP_TAG_ENCRYPTED_MDC;
    // Data without an integrity check can be changed unnoticed: read only when asked.
    ZtArchiveOptions* options = archive_.archiveOptions_.get();
    if (!protectedData && !(options && (options->getFlags() & ZT_AOPT_PGP_NO_INTEGRITY)))
        throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
    if (state_->levels.size() >= PGPExtractArchive::kMaxDepth) throw ZtException(ZT_E_BAD_DATA);
    ZtPtr<ZtStream> body = ztPGPPacketBody(current_.get(), bodyLen_, final_);
    ZtPtr<ZtStream> plain = PGPMessageDecryptor(&archive_, archive_.stats_, archive_.item_.get())
                                .decrypt(context_, *state_, body.get(), protectedData);
    push(body.get(), plain.get());
}

ZtPtr<ZtStream> PGPPacketReader::onLiteral() {
    PGPMessageStats& stats = archive_.stats_;
    if (stats.encryptMethod == 0xFFFF) stats.encryptMethod = 0;
    if (stats.compressMethod == 0xFF) stats.compressMethod = 0;
    u32 dataLen = 0;
    archive_.loadPGPItem(packet_.get(), bodyLen_, dataLen);
    PGPMessageSignatures& signatures = *state_->signatures;
    signatures.setItem(archive_.item_.get());
    state_->literalSeen = true;
    ZtPtr<ZtStream> data;
    if (!final_)
        data = SegmentedStream::create(current_.get(), dataLen, false);
    else if (dataLen == 0xFFFFFFFFu)
        data = SubStream::create(current_.get(), kPacketAll);
    else
        data = ZtPtr<ZtStream>(
            ztNew<ExactLengthStream>(SubStream::create(current_.get(), dataLen).get(), dataLen));
    // Whoever reads the data feeds the signatures' hashes.
    ZtPtr<ZtStream> signedData = data;
    if (signatures.hasHashes())
        signedData = ZtPtr<ZtStream>(ztNew<SignedDataStream>(data.get(), state_->signatures));
    if (archive_.tarInside_ && !archive_.innerTar_) signedData = testForTar(signedData.get());
    // Listing stops at the data too, unless it is a Tar archive whose members are the listing:
    // the data is then decrypted once, by the extraction that reads it.
    const bool sequential = (archive_.flags_ & ZT_ARCHIVE_SEQUENTIAL) != 0;
    if ((flags_ & 0x1F) || sequential ||
        ((flags_ & PGPExtractArchive::kListing) && !archive_.tarInside_)) {
        push(data.get(), signedData.get(), true);
        return signedData;
    }
    if (archive_.tarInside_ && !archive_.innerTar_)
        archive_.setUpInnerTar(context_, signedData.get());
    signedData->copyTo(nullptr, kPacketAll, nullptr, nullptr);
    // (With a Tar inside, its reader read the data first; its entries have sizes.)
    if (archive_.item_ && !archive_.innerTar_)
        archive_.item_->setSize(static_cast<u64>(data->tell()));
    signatures.verifySignatures();
    stats.signatureCount = signatures.signatureCount();
    stats.signatureMismatchCount = signatures.mismatchCount();
    return nullptr;
}

ZtPtr<ZtStream> PGPPacketReader::testForTar(ZtStream* data) {
    // Whether the data is the Tar archive its name says is decided by its first block, read
    // through a window that steps back (one pass cannot read the data again).
    ZtPtr<BufferWindowStream> window = BufferWindowStream::create(data, 0x10000);
    u8 block[512];
    u32 got = 0;
    while (got < sizeof block) {
        const u32 n = window->read(block + got, sizeof block - got);
        if (n == 0) break;
        got += n;
    }
    if (got) window->seek(-static_cast<i64>(got), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
    archive_.tarInside_ = opensTar(block, got);
    return ZtPtr<ZtStream>(ztNew<ExactLengthStream>(window.get(), kPacketAll, true));
}

void PGPPacketReader::onIntegrity() {
    PGPMessageDecryptor::checkIntegrity(*state_, bodyLen_, current_.get());
}

void PGPPacketReader::onOther() {
    u32 remaining = bodyLen_;
    if (packet_ && packet_->getData() && bodyLen_ != 0xFFFFFFFFu)
        remaining -= packet_->getData()->getLength();
    if (!(final_ && remaining == 0)) ztSkipPGPPacketBody(current_.get(), remaining, final_);
}
