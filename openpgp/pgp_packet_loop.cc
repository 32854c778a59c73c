// The OpenPGP reader's packet loop and the packets it opens itself: bodies, compressed data and
// literal data. Decryption is PGPMessageDecryptor, key rings PGPKeyRing.
#include <limits>
#include <memory>

#include "api/progress_reporter.h"
#include "api/zt_hash.h"
#include "compression/bzip2_extract_stream.h"
#include "compression/compress_stream.h"
#include "openpgp/pgp_extract_archive.h"
#include "openpgp/pgp_framing.h"
#include "openpgp/pgp_message_decryptor.h"
#include "openpgp/pgp_message_state.h"
#include "openpgp/pgp_packet.h"
#include "streams/buffer_window_stream.h"
#include "streams/filtered_stream.h"
#include "streams/segmented_stream.h"
#include "streams/stream_with_hash.h"
#include "streams/sub_stream.h"

namespace {

constexpr u64 kAll = std::numeric_limits<u64>::max();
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
    ZtPtr<ZtStream> body =
        final ? SubStream::create(stream, kAll) : SegmentedStream::create(stream, bodyLen, false);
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
    if (stream && stream->isOpen()) stream->copyTo(nullptr, kAll, nullptr, nullptr);
}

// A read-only filter that only goes forward: a seek ahead reads through the octets it passes (so
// that each passes through read), a seek back is refused (203).
class ForwardStream : public FilteredStream {
public:
    explicit ForwardStream(ZtStream* data) : FilteredStream(data) {}

    u32 write(const void*, u32) override { throw ZtException(ZT_E_NOT_AVAILABLE_HERE); }
    ZtPtr<ZtStream> clone() override { return nullptr; }
    bool setSize(u64) override { return false; }
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override {
        const i64 here = inner()->tell();
        if (segment != ZT_SEGMENT_CURRENT || direction == ZT_SEEK_END)
            throw ZtException(ZT_E_NOT_AVAILABLE_HERE);
        const i64 to = direction == ZT_SEEK_CURRENT ? here + offset : offset;
        if (to < here) throw ZtException(ZT_E_NOT_AVAILABLE_HERE);
        u64 skipped = 0;
        if (to > here) copyTo(nullptr, static_cast<u64>(to - here), &skipped, nullptr);
        return here + static_cast<i64>(skipped);
    }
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
        if (left_ == kAll) return n;  // no length to keep to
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

ZtPtr<ZtPGPPacket> PGPExtractArchive::readPacket(ZtPGPPacket* parent, ZtStream* stream, u8 tag,
                                                 u32 bodyLen, bool final) {
    if (tag == 0 || tag == 255 || !stream) return nullptr;
    ZtBuffer body;
    ZtPtr<ZtPGPPacket> packet;
    switch (tag) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 19:
            readWholeBody(stream, bodyLen, final, kMaxPacketBody, body);
            packet = PGPPacket::create(tag, body, false);
            break;
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
        case 12:
        case 13:
        case 14:
        case 17:
        case 18: packet = PGPPartialPacket::create(tag, bodyLen, final, body, false); break;
        case 11: {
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

ZtPtr<ZtStream> PGPExtractArchive::getCompressed(ZtArchiveContext* context, ZtStream* body) {
    if (!body) throw ZtException(ZT_E_NO_OBJECT);
    u8 algorithm = 0;
    if (body->read(&algorithm, 1) != 1) throw ZtException(ZT_E_NOT_AVAILABLE_HERE);
    ZtPtr<ZtSession> session = context ? context->getSession() : nullptr;
    switch (algorithm) {
        case 0: stats_.compressMethod = ZT_COMPRESS_STORE; return ZtPtr<ZtStream>(body);
        case 1:
            if (!session) throw ZtException(ZT_E_NO_OBJECT);
            stats_.compressMethod = ZT_COMPRESS_DEFLATE;
            return ztCreateCompressStreamEx(session.get(), body, false, ZT_COMPRESS_DEFLATE, 0, 2,
                                            0x8000);
        case 3: {
            if (!session) throw ZtException(ZT_E_NO_OBJECT);
            stats_.compressMethod = ZT_COMPRESS_BZIP2;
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
            stats_.compressMethod = ZT_COMPRESS_DEFLATE;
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

ZtPtr<ZtStream> PGPExtractArchive::parsePGPStream(ZtArchiveContext* context, ZtStream* stream,
                                                  u32 flags) {
    if (!context || !stream) throw ZtException(ZT_E_NO_OBJECT);
    ProgressReporter* reporter = ztProgressReporterOf(context);
    const bool sequential = (flags_ & ZT_ARCHIVE_SEQUENTIAL) != 0;
    ZtPtr<PGPMessageState> state = messageState(context, false);
    ZtPtr<ZtStream> current(stream);
    bool outermost = true;
    if (!state) {
        state = messageState(context, true);
        stats_ = PGPMessageStats{};
        state->signatures = std::make_shared<PGPMessageSignatures>(context, this);
        ZtBuffer none;
        // Each pass lists the packets it read anew.
        rootPacket_ = PGPPartialPacket::create(0, 0, true, none, false);
        state->container = rootPacket_;
    } else {
        // A resumed pass: `stream` is the literal data handed out, read to its end now so that
        // the enclosing stream stands after it.
        drain(stream);
        if (state->levels.empty()) throw ZtException(ZT_E_NO_OBJECT);
        // The data is hashed: the signatures that preceded it can be checked.
        state->signatures->verifySignatures();
        stats_.signatureCount = state->signatures->signatureCount();
        PGPMessageState::Level level = std::move(state->levels.back());
        state->levels.pop_back();
        drain(level.body.get());
        current = level.outer;
        state->container = level.container;
        outermost = state->levels.empty();
    }
    bool haveHeader = false;
    u8 tag = 0;
    u32 bodyLen = 0;
    bool final = true;
    for (;;) {
        if (!haveHeader) {
            if (pendingTag_ && outermost && current.get() == stream) {
                tag = pendingTag_;
                bodyLen = pendingLength_;
                final = pendingFinal_;
                pendingTag_ = 0;
            } else {
                // Armour can only stand at the start of the file; later a '-' ends the data.
                tag = ztGetPGPPacketType(current.get(), false, bodyLen, final);
            }
            if (tag != 0 && tag != ZT_PGP_TAG_ARMOUR && reporter) {
                const u32 answer = reporter->notifyProgressBegin(
                    this, nullptr, static_cast<ZT_PROGRESS>(0x100 | tag), nullptr, bodyLen);
                if (answer) throw ZtException(answer);
            }
        }
        haveHeader = false;
        if (tag == ZT_PGP_TAG_ARMOUR) {
            if (!outermost || !state->levels.empty()) return nullptr;
            current = pendingArmour_ ? pendingArmour_ : decodeStream(current.get(), true);
            pendingArmour_.reset();
            state->armour = current;
            continue;
        }
        if (tag == ZT_PGP_TAG_NONE) {
            if (state->levels.empty()) {
                const bool unchecked = state->integrity.get() != nullptr;
                const bool empty = !state->literalSeen && !state->keysSeen;
                // One-pass packets whose signature never came.
                state->signatures->reportMissingSignatures();
                ZtPtr<ZtStream> armour = std::move(state->armour);
                dropMessageState(context);
                // The armour's checksum line: a wrong or missing one throws 1002.
                if (armour) armour->close();
                // Integrity-protected data whose modification-detection packet never came.
                if (unchecked) throw ZtException(ZT_E_PASSWORD_WRONG_EITHER);
                // Neither data nor keys (a detached signature, armour around no packets): there is
                // nothing to extract, and an empty file would pass for what is not there.
                if (empty) throw ZtException(ZT_E_WRONG_STREAM);
                return nullptr;
            }
            PGPMessageState::Level level = std::move(state->levels.back());
            state->levels.pop_back();
            drain(level.body.get());
            current = level.outer;
            state->container = level.container;
            continue;
        }
        ZtPtr<ZtPGPPacket> packet =
            readPacket(state->container.get(), current.get(), tag, bodyLen, final);
        if (packet && reporter)
            reporter->notifySetObject(this, nullptr, static_cast<ZT_PROGRESS>(0x100 + tag), 75,
                                      packet.get());
        // Containers nest at most kMaxDepth deep; the literal data is one level below them.
        auto push = [&](ZtStream* body, ZtStream* inner, bool literalData = false) {
            if (state->levels.size() >= kMaxDepth + (literalData ? 1u : 0u))
                throw ZtException(ZT_E_BAD_DATA);
            state->levels.push_back({current, state->container, ZtPtr<ZtStream>(body)});
            state->container = packet;
            current = ZtPtr<ZtStream>(inner);
        };
        switch (tag) {
            case ZT_PGP_TAG_PKESK:
                ++stats_.pubKeyPacketCount;
                if (state->publicKeyWraps.size() < 256) state->publicKeyWraps.push_back(packet);
                break;
            case ZT_PGP_TAG_SKESK:
                ++stats_.symKeyPacketCount;
                if (state->symmetricKeyWraps.size() < 256)
                    state->symmetricKeyWraps.push_back(packet);
                break;
            case ZT_PGP_TAG_SIGNATURE:
            case ZT_PGP_TAG_ONE_PASS: {
                const ZtBuffer* body = packet ? packet->getData() : nullptr;
                if (!body) throw ZtException(ZT_E_BAD_ARGUMENT);
                if (tag == ZT_PGP_TAG_ONE_PASS)
                    state->signatures->readSignature1(body->bytes(), body->getLength());
                else
                    state->signatures->readSignature(body->bytes(), body->getLength());
                stats_.signatureCount = state->signatures->signatureCount();
                break;
            }
            case ZT_PGP_TAG_SECRET_KEY:
            case ZT_PGP_TAG_PUBLIC_KEY: {
                state->keysSeen = true;
                while (keyRing_.readKeys(context, context->getSession().get(), this, current.get(),
                                         tag, bodyLen, final, kMaxPacketBody)) {
                }
                // The header after the key material is handled at once.
                haveHeader = true;
                continue;
            }
            case ZT_PGP_TAG_COMPRESSED: {
                ZtPtr<ZtStream> body = ztPGPPacketBody(current.get(), bodyLen, final);
                if (state->levels.size() >= kMaxDepth) throw ZtException(ZT_E_BAD_DATA);
                ZtPtr<ZtStream> inner = getCompressed(context, body.get());
                // The data after the compressed data of an indeterminate length belongs to the
                // enclosing stream (gpg puts the integrity packet there): nothing to skip.
                push(body.get() == current.get() ? nullptr : body.get(), inner.get());
                if (item_)
                    item_->setCompressMethodID(
                        static_cast<ZT_COMPRESS_METHOD>(stats_.compressMethod));
                break;
            }
            case ZT_PGP_TAG_ENCRYPTED:
            case ZT_PGP_TAG_ENCRYPTED_MDC: {
                const bool protectedData = tag == ZT_PGP_TAG_ENCRYPTED_MDC;
                // Data without an integrity check can be changed unnoticed: read only when asked.
                if (!protectedData &&
                    !(archiveOptions_ && (archiveOptions_->getFlags() & ZT_AOPT_PGP_NO_INTEGRITY)))
                    throw ZtException(ZT_E_ALG_NOT_SUPPORTED);
                if (state->levels.size() >= kMaxDepth) throw ZtException(ZT_E_BAD_DATA);
                ZtPtr<ZtStream> body = ztPGPPacketBody(current.get(), bodyLen, final);
                ZtPtr<ZtStream> plain = PGPMessageDecryptor(this, stats_, item_.get())
                                            .decrypt(context, *state, body.get(), protectedData);
                push(body.get(), plain.get());
                break;
            }
            case ZT_PGP_TAG_LITERAL: {
                if (stats_.encryptMethod == 0xFFFF) stats_.encryptMethod = 0;
                if (stats_.compressMethod == 0xFF) stats_.compressMethod = 0;
                u32 dataLen = 0;
                loadPGPItem(packet.get(), bodyLen, dataLen);
                PGPMessageSignatures& signatures = *state->signatures;
                signatures.setItem(item_.get());
                state->literalSeen = true;
                ZtPtr<ZtStream> data;
                if (!final)
                    data = SegmentedStream::create(current.get(), dataLen, false);
                else if (dataLen == 0xFFFFFFFFu)
                    data = SubStream::create(current.get(), kAll);
                else
                    data = ZtPtr<ZtStream>(ztNew<ExactLengthStream>(
                        SubStream::create(current.get(), dataLen).get(), dataLen));
                // Whoever reads the data feeds the signatures' hashes.
                ZtPtr<ZtStream> signedData = data;
                if (signatures.hasHashes())
                    signedData =
                        ZtPtr<ZtStream>(ztNew<SignedDataStream>(data.get(), state->signatures));
                if (tarInside_ && !innerTar_) {
                    // Whether the data is the Tar archive its name says is decided by its first
                    // block, read through a window that steps back (one pass cannot read the
                    // data again).
                    ZtPtr<BufferWindowStream> window =
                        BufferWindowStream::create(signedData.get(), 0x10000);
                    u8 block[512];
                    u32 got = 0;
                    while (got < sizeof block) {
                        const u32 n = window->read(block + got, sizeof block - got);
                        if (n == 0) break;
                        got += n;
                    }
                    if (got)
                        window->seek(-static_cast<i64>(got), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
                    tarInside_ = opensTar(block, got);
                    signedData =
                        ZtPtr<ZtStream>(ztNew<ExactLengthStream>(window.get(), kAll, true));
                }
                // Listing stops at the data too, unless it is a Tar archive whose members are the
                // listing: the data is then decrypted once, by the extraction that reads it.
                if ((flags & 0x1F) || sequential || ((flags & kListing) && !tarInside_)) {
                    push(data.get(), signedData.get(), true);
                    return signedData;
                }
                if (tarInside_ && !innerTar_) setUpInnerTar(context, signedData.get());
                signedData->copyTo(nullptr, kAll, nullptr, nullptr);
                // (With a Tar inside, its reader read the data first; its entries have sizes.)
                if (item_ && !innerTar_) item_->setSize(static_cast<u64>(data->tell()));
                signatures.verifySignatures();
                stats_.signatureCount = signatures.signatureCount();
                break;
            }
            case ZT_PGP_TAG_MDC: {
                PGPMessageDecryptor::checkIntegrity(*state, bodyLen, current.get());
                break;
            }
            default: {
                u32 remaining = bodyLen;
                if (packet && packet->getData() && bodyLen != 0xFFFFFFFFu)
                    remaining -= packet->getData()->getLength();
                if (!(final && remaining == 0))
                    ztSkipPGPPacketBody(current.get(), remaining, final);
                break;
            }
        }
        if (reporter)
            reporter->notifyProgressEnd(this, nullptr, static_cast<ZT_PROGRESS>(0x100 | tag),
                                        nullptr, 0);
    }
}
