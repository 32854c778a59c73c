#include "openpgp/pgp_extract_archive.h"

#include <limits>

#include "api/progress_reporter.h"
#include "api/session_services.h"
#include "core/compress_method.h"
#include "core/text_convert.h"
#include "core/zt_stat.h"
#include "engine/extract_archive_item_stream.h"
#include "fs/file_name.h"
#include "openpgp/pgp_armor.h"
#include "openpgp/pgp_framing.h"
#include "openpgp/pgp_message_state.h"
#include "openpgp/pgp_packet_reader.h"
#include "streams/temp_buffer_stream.h"

namespace {

constexpr u64 kExtractAll = std::numeric_limits<u64>::max();
constexpr ZT_PROGRESS kLoadPhase = static_cast<ZT_PROGRESS>(10);

// A literal packet's name that cannot name a file in the target: empty, "." or "..", or holding
// a NUL or another control character.
bool unusableName(const u8* name, u32 length) {
    if (length == 0) return true;
    if (length == 1 && name[0] == '.') return true;
    if (length == 2 && name[0] == '.' && name[1] == '.') return true;
    for (u32 i = 0; i < length; ++i)
        if (name[i] < 0x20 || name[i] == 0x7F) return true;
    return false;
}

bool endsWithTar(const ZtString& name) {
    const u32 dot = ZtString::lastIndexOf(name.c_str(), L'.', 0, ZT_ALL);
    if (dot == ZT_ALL) return false;
    return ZtString::compareIgnoreCase(name.c_str() + dot + 1, L"tar", ZT_ALL) == 0;
}

void throwOnCancel(u32 answer) {
    if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
}

}  // namespace

ZtPtr<PGPExtractArchive> PGPExtractArchive::create() {
    return ZtPtr<PGPExtractArchive>(ztNew<PGPExtractArchive>());
}

PGPExtractArchive::PGPExtractArchive() {
    // The engine extracts an OpenPGP archive in one sequential pass (extractArchive).
    flags_ |= ZT_ARCHIVE_SOLID;
}

PGPExtractArchive::~PGPExtractArchive() {
    rootPacket_.reset();
    pendingArmour_.reset();
    keyRing_.clear();
    innerTar_.reset();
    item_.reset();
}

ZtObject* PGPExtractArchive::getInterface(u32 id) {
    if (id == ZT_IID_PGP_EXTRACT_ARCHIVE) return static_cast<ZtPGPExtractArchive*>(this);
    if (id == ZT_CID_PGP_EXTRACT_ARCHIVE) return static_cast<ZtExtractArchive*>(this);
    return ExtractArchive::getInterface(id);
}

bool PGPExtractArchive::initializeStream(ZtStream* stream) {
    if (!ExtractArchive::initializeStream(stream)) return false;
    // Data that is not OpenPGP is the format's to refuse (1009) when it is loaded or read, as
    // every reader of the factory does; the key-ring loader asks isOpenPGP itself.
    recognised_ = initializeStreamFor(stream);
    return true;
}

bool PGPExtractArchive::openWritten(ZtStream* stream, PGPArchiveItem* item) {
    if (!stream || !item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!initializeStream(stream) || !recognised_) return false;
    item_ = ZtPtr<PGPArchiveItem>(item);
    return true;
}

ZtPtr<PGPMessageState> PGPExtractArchive::messageState(ZtArchiveContext* context, bool create) {
    ZtPtr<ZtObject> held = context->getArchiveObject(this, PGPMessageState::kName);
    ZtPtr<PGPMessageState> state(dynamic_cast<PGPMessageState*>(held.get()));
    if (!state && create) {
        state = ZtPtr<PGPMessageState>(ztNew<PGPMessageState>());
        context->setArchiveObject(this, PGPMessageState::kName, state.get());
    }
    return state;
}

void PGPExtractArchive::dropMessageState(ZtArchiveContext* context) {
    if (context) context->setArchiveObject(this, PGPMessageState::kName, nullptr);
}

ZtStream* PGPExtractArchive::sourceFor(ZtArchiveContext* context, ZtPtr<ZtStream>& holder) {
    holder = archiveStreamFor(context);
    return holder.get();
}

void PGPExtractArchive::loadDirectory(ZtArchiveContext* context) {
    item_ = PGPArchiveItem::create();
    if (!stream_) throw ZtException(ZT_E_NO_OBJECT);
    if (!recognised_) throw ZtException(ZT_E_WRONG_STREAM);
    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (reporter)
        throwOnCancel(reporter->notifyProgressBegin(this, nullptr, kLoadPhase, nullptr, 1));
    try {
        SetPGPItemData(stream_.get(), item_.get());
        ZtPtr<ZtArchiveContext> own;
        if (!context) {
            own = ztCreateArchiveContext(session_.get());
            context = own.get();
        }
        // Up to the data: whoever extracts it decrypts it (once) and checks it to its end.
        if (parsePGPStream(context, stream_.get(), kListing)) dropMessageState(context);
        loadFoundMismatch_ = innerTar_ && stats_.signatureMismatchCount != 0;
        if (innerTar_) {
            // The archive's tree is the Tar archive's.
            ArchiveRootFolder* inner = innerTar_->getRootFolder();
            if (!inner) throw ZtException(ZT_E_NO_OBJECT);
            if (const wchar_t* comment = root().getComment()) inner->setComment(comment);
            ExtractArchive::initialize(session_.get(), archiveOptions_.get(), itemOptions_.get(),
                                       stream_.get(), inner);
        } else {
            root().removeAll();
            // As is: the one item stays a file whatever its name; the tree trims the name.
            if (!root().addItem(item_.get(), ZT_ADD_AS_IS)) throw ZtException(ZT_E_NO_OBJECT);
        }
        if (reporter) {
            throwOnCancel(reporter->notifyProgress(this, item_.get(), kLoadPhase, nullptr, 1, 1));
            reporter->notifyProgressEnd(this, item_.get(), kLoadPhase, nullptr, 0);
        }
    } catch (const ZtException& e) {
        if (reporter) reporter->notifyProgressEnd(this, nullptr, kLoadPhase, nullptr, e.code);
        throw;
    } catch (...) {
        if (reporter) reporter->notifyProgressEnd(this, nullptr, kLoadPhase, nullptr, ZT_E_OTHER);
        throw;
    }
}

bool PGPExtractArchive::loadPGPItem(ZtPGPPacket* packet, u32 bodyLen, u32& dataLen) {
    if (!packet || !packet->getData()) throw ZtException(ZT_E_NO_OBJECT);
    const ZtBuffer& header = *packet->getData();
    if (header.getLength() < 6) throw ZtException(ZT_E_BAD_ARGUMENT);
    const u8* h = header.bytes();
    const u32 n = h[1];
    if (!item_) item_ = PGPArchiveItem::create();
    const bool keepOwnNames =
        archiveOptions_ && (archiveOptions_->getFlags() & ZT_AOPT_EXTRACT_PROFILE);
    if (h[0] != 'b') item_->setFlags(ZT_ITEM_TEXT, 0);
    if (!unusableName(h + 2, n)) {
        ZtBuffer wide;
        ztCode2Unicode(wide, reinterpret_cast<const char*>(h + 2), n, 0);
        const wchar_t* text = reinterpret_cast<const wchar_t*>(wide.bytes());
        // C1 control characters too (U+0080 to U+009F), which UTF-8 spells in two octets.
        for (const wchar_t* c = text; c && *c; ++c)
            if (*c >= 0x80 && *c <= 0x9F) text = nullptr;
        ZtString trimmed;
        if (text) ztFileNameTrimPath(trimmed, static_cast<ZT_PATH_STORE>(0), nullptr, text);
        // Only the last component names the data: a message holds one file.
        ZtString last;
        if (!trimmed.isEmpty()) last = ztFileNameFindName(trimmed.c_str(), ZT_ALL);
        if (!last.isEmpty() && last != L"." && last != L"..") {
            tarInside_ = endsWithTar(last);
            if (!keepOwnNames) item_->setName(last.c_str());
        }
    } else {
        tarInside_ = endsWithTar(ZtString(item_->getName()));
    }
    const u32 date =
        (u32{h[n + 2]} << 24) | (u32{h[n + 3]} << 16) | (u32{h[n + 4]} << 8) | h[n + 5];
    if (!keepOwnNames && date != 0) item_->setDate(ZtDate(u64{date}), ZT_DATE_MODIFY);
    if (bodyLen == 0xFFFFFFFFu) {
        dataLen = 0xFFFFFFFFu;
    } else {
        dataLen = bodyLen - n - 6;
        if (packet->isFinal()) item_->setSize(dataLen);
    }
    return true;
}

ZtPtr<ZtStream> PGPExtractArchive::extractStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                                 u32 extractFlags) {
    ZtPtr<ZtStream> holder;
    ZtStream* source = sourceFor(context, holder);
    if (!item) {
        if (extractFlags != ZT_EXTRACT_RAW) throw ZtException(ZT_E_BAD_ARGUMENT);
        return holder;
    }
    if (!source) throw ZtException(ZT_E_NO_OBJECT);
    if (!(flags_ & ZT_ARCHIVE_SEQUENTIAL)) {
        // A new pass: whatever an earlier pass on this context left is dropped.
        dropMessageState(context);
        source->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        if (!initializeStreamFor(source)) throw ZtException(ZT_E_WRONG_STREAM);
    }
    if (extractFlags & ZT_EXTRACT_RAW) return holder;
    ZtPtr<ZtStream> data = parsePGPStream(context, source, extractFlags | 0x10);
    if (!data) return nullptr;
    if (innerTar_ && item != item_.get()) {
        // A member of the Tar inside: its data is the inner reader's, over this pass's data. It
        // is read without the rest of the message: the directory pass that found the members
        // read the whole message and its checks.
        attachInnerTar(data.get());
        return innerTar_->extractStream(context, item, extractFlags);
    }
    return ZtPtr<ZtStream>(ExtractArchiveItemStream::create(data.get(), item, extractFlags, nullptr,
                                                            nullptr, nullptr));
}

bool PGPExtractArchive::initializeStreamFor(ZtStream* source) {
    pendingArmour_.reset();
    pendingTag_ = ztGetPGPPacketType(source, true, pendingLength_, pendingFinal_);
    if (pendingTag_ == ZT_PGP_TAG_NONE) return false;
    if (pendingTag_ == ZT_PGP_TAG_ARMOUR) pendingArmour_ = decodeStream(source, true);
    return true;
}

void PGPExtractArchive::finishMessage(ZtArchiveContext* context, ZtStream* data, u32 flags) {
    try {
        parsePGPStream(context, data, flags | 0x10);
    } catch (...) {
        dropMessageState(context);
        throw;
    }
}

u64 PGPExtractArchive::extractVerify(ZtArchiveContext* context, ZtArchiveItem* item,
                                     ZtStream* source, ZtStream* target) {
    if (!item) throw ZtException(ZT_E_BAD_ARGUMENT);
    // A member of the Tar inside is the inner reader's (see extractStream): its stream ends with
    // the member, not with the message.
    if (innerTar_ && item != item_.get())
        return innerTar_->extractVerify(context, item, source, target);
    if (!source || !source->isOpen()) return 0;
    u32 flags = 0;
    if (auto* itemStream = dynamic_cast<ExtractArchiveItemStream*>(source))
        flags = itemStream->getExtractFlags();
    u64 read = 0;
    u64 written = 0;
    if (target) {
        ZtPtr<ZtStream> out = prepareExtractTarget(target, flags);
        source->copyTo(out.get(), kExtractAll, &read, &written);
        out->flush();
    } else {
        source->copyTo(nullptr, kExtractAll, &read, &written);
    }
    if (item_ && (item == item_.get())) item_->setSize(read);
    // The rest of the message: its integrity check and checksums decide whether what was
    // written may stand, so a failure here throws after the copy.
    finishMessage(context, source, flags);
    // A copy would carry the changed data on without the signature that shows the change.
    if ((flags & ZT_EXTRACT_COPY) && signatureMismatchCount() != 0)
        throw ZtException(ZT_E_ZIP_HASH_MISMATCH);
    return target ? written : 0;
}

u32 PGPExtractArchive::extractArchive(ZtArchiveContext* context, ItemCallback callback, void* user,
                                      u32 extractFlags) {
    if (!callback) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<ZtStream> holder;
    ZtStream* source = sourceFor(context, holder);
    if (!source) throw ZtException(ZT_E_NO_OBJECT);
    if (!recognised_) throw ZtException(ZT_E_WRONG_STREAM);
    ZtPtr<ZtStream> data;
    if (!item_) {
        // Nothing was loaded (a sequential source): the item is learnt from the data.
        item_ = PGPArchiveItem::create();
        SetPGPItemData(source, item_.get());
        data = extractStream(context, item_.get(), extractFlags);
        if (!data) {
            item_.reset();
            return 0;
        }
        root().removeAll();
        root().addItem(item_.get(), ZT_ADD_AS_IS);
    }
    if (innerTar_ || (tarInside_ && (flags_ & ZT_ARCHIVE_SEQUENTIAL))) {
        if (!data) data = extractStream(context, item_.get(), extractFlags);
        if (!data) return 0;
        u32 count = 0;
        try {
            if (!innerTar_) {
                if (!setUpInnerTar(context, data.get())) innerTar_.reset();
                if (innerTar_ && (flags_ & ZT_ARCHIVE_SEQUENTIAL)) {
                    // In one pass the members would be out before the message's end is
                    // checked: the data is held until the whole message read well, and only
                    // then unpacked.
                    ZtPtr<ZtStream> held = holdTarData(context, data.get());
                    data.reset();
                    attachInnerTar(held.get());
                    return innerTar_->extractArchive(context, callback, user, extractFlags);
                }
            } else {
                attachInnerTar(data.get());
            }
            if (innerTar_) {
                count = innerTar_->extractArchive(context, callback, user, extractFlags);
                // The rest of the data and of the message: its integrity decides.
                extractVerify(context, item_.get(), data.get(), nullptr);
                return count;
            }
        } catch (...) {
            dropMessageState(context);
            throw;
        }
    }
    ZtPtr<ZtObject> keep(static_cast<ZtArchiveItemUpdate*>(item_.get()));
    ZtArchiveItem* item = root().getItem(0, ZT_QUERY_ALL);
    if (!item) item = item_.get();
    ZtPtr<ZtStream> target;
    u32 answer = callback(context, item, ZT_EXTRACT_STEP_BEGIN, target, 0, user);
    if (answer == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    if (answer != 0) {
        if (data) finishMessage(context, data.get(), extractFlags);
        return 0;
    }
    u32 count = 0;
    u32 end = 0;
    bool ended = false;
    try {
        u32 step = callback(context, item, ZT_EXTRACT_STEP_DATA, target, 0, user);
        if (step == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
        if (step == 0) {
            if (!data) data = extractStream(context, item, extractFlags);
            if (data) extractVerify(context, item, data.get(), target.get());
            ++count;
        } else if (data) {
            finishMessage(context, data.get(), extractFlags);
        }
        data.reset();
        ended = true;
        end = callback(context, item, ZT_EXTRACT_STEP_END, target, step, user);
    } catch (const ZtException& e) {
        dropMessageState(context);
        end = ended ? e.code : callback(context, item, ZT_EXTRACT_STEP_END, target, e.code, user);
        if (e.code == ZT_E_CANCEL) throw;
    }
    if (end == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
    if ((flags_ & ZT_ARCHIVE_SEQUENTIAL) && source->isOpen()) {
        // Whoever writes into a pipe must not find it closed early.
        try {
            source->copyTo(nullptr, kExtractAll, nullptr, nullptr);
        } catch (const ZtException&) {
        }
    }
    return count;
}

ZtPtr<ZtStream> PGPExtractArchive::holdTarData(ZtArchiveContext* context, ZtStream* data) {
    const wchar_t* folder = archiveOptions_ ? archiveOptions_->getTempPath() : nullptr;
    ZtPtr<ZtStream> held = TempBufferStream::create(folder ? folder : L"", kHeldInMemory);
    u64 read = 0;
    data->copyTo(held.get(), kExtractAll, &read, nullptr);
    // The rest of the message: a failed integrity check or checksum throws here, before any
    // member has a name.
    extractVerify(context, item_.get(), data, nullptr);
    if (item_) item_->setSize(read);
    held->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    return held;
}

bool PGPExtractArchive::setUpInnerTar(ZtArchiveContext* context, ZtStream* data) {
    // The Tar reader comes from the session's services (OpenPGP stands below the other formats).
    SessionServices* services = ztSessionServicesOf(session_.get());
    if (!services || !data) return false;
    ZtPtr<ExtractArchive> inner = services->makeReader(session_.get(), ZT_ARCHIVE_TAR_USTAR);
    if (!inner) return false;
    inner->initialize(session_.get(), archiveOptions_.get(), nullptr, nullptr, nullptr);
    innerTar_ = inner;
    attachInnerTar(data);
    // The Tar directory is read from the data as it passes; in one pass the walk makes it.
    if (flags_ & ZT_ARCHIVE_SEQUENTIAL) return true;
    innerTar_->loadDirectory(context);
    if (innerTar_->getLoadResult() != 0 && innerTar_->itemCount(ZT_QUERY_ALL, false) == 0) {
        // Not the Tar archive its name says: the data is the file it is.
        innerTar_.reset();
        tarInside_ = false;
        return false;
    }
    // Own names kept: a lone member takes the message's name.
    if (item_ && archiveOptions_ && (archiveOptions_->getFlags() & ZT_AOPT_EXTRACT_PROFILE) &&
        innerTar_->itemCount(ZT_QUERY_ALL, false) == 1) {
        ZtArchiveItem* only = innerTar_->getItem(0, ZT_QUERY_ALL);
        if (ArchiveFolderItem* folder = ztArchiveFolderItemOf(only))
            folder->setName(item_->getName());
        else if (auto* file = ztGetInterface<ZtArchiveItemUpdate>(only, ZT_IID_ARCHIVE_ITEM_UPDATE))
            file->setName(item_->getName());
    }
    return true;
}

u32 PGPExtractArchive::getLoadResult() const noexcept {
    return innerTar_ ? innerTar_->getLoadResult() : 0;
}

void PGPExtractArchive::attachInnerTar(ZtStream* data) {
    if (!innerTar_) throw ZtException(ZT_E_NO_OBJECT);
    innerTar_->initializeStream(data);
    // The data goes forward only and is read in one walk; it is sequential only when the
    // message itself is.
    u32 flags = innerTar_->getArchiveFlags();
    // In one pass there is no directory to look entries up in, whatever the data stream says
    // it can do (a window over decrypted data steps back): the walk reads header after header.
    if (flags_ & ZT_ARCHIVE_SEQUENTIAL)
        flags |= ZT_ARCHIVE_SEQUENTIAL;
    else
        flags &= ~(ZT_ARCHIVE_SOLID | ZT_ARCHIVE_SEQUENTIAL);
    innerTar_->setArchiveFlags(flags | ZT_ARCHIVE_SOLID);
}

std::vector<ZtPtr<PGPCert>>& PGPExtractArchive::getKeyRing() {
    return keyRing_.certificates(session_.get());
}

ZtPtr<ZtStream> PGPExtractArchive::parsePGPStream(ZtArchiveContext* context, ZtStream* stream,
                                                  u32 flags) {
    try {
        return PGPPacketReader(*this, context, flags).run(stream);
    } catch (const ZtException& e) {
        // Whatever the packets refused inside integrity-protected data (a malformed packet, an
        // unknown method) may be damage to that data: a failed check over the rest of it is then
        // the answer. A cancel and a lack of memory are not the data's doing.
        if (e.code != ZT_E_CANCEL && e.code != ZT_E_OUT_OF_MEMORY &&
            e.code != ZT_E_PASSWORD_WRONG_EITHER && failsIntegrity(context))
            throw ZtException(ZT_E_PASSWORD_WRONG_EITHER);
        throw;
    }
}

bool PGPExtractArchive::failsIntegrity(ZtArchiveContext* context) noexcept {
    try {
        ZtPtr<PGPMessageState> state = context ? messageState(context, false) : nullptr;
        if (!state || !state->integrity) return false;
        // Everything read of the data so far went through the hash; the rest follows it there.
        ZtPtr<StreamWithHash> integrity = state->integrity;
        integrity->copyTo(nullptr, ~u64{0}, nullptr, nullptr);
        return !integrity->checkHash();
    } catch (const ZtException&) {
        return false;
    }
}

ZtPtr<ZtPGPPacketIterator> PGPExtractArchive::getPackets() {
    if (!rootPacket_) return nullptr;
    return rootPacket_->getIterator();
}

const wchar_t* PGPExtractArchive::getCompressMethodName(ZtString& out, u32) const {
    out = ZtCompressMethod::getName(static_cast<ZT_COMPRESS_METHOD>(stats_.compressMethod));
    return out.c_str();
}

u32 PGPExtractArchive::getEncryptMethod(u32* keyBits, u32* kind) const {
    return stats_.getEncryptMethod(keyBits, kind);
}

u32 PGPExtractArchive::getItemStateFlags() const { return stats_.getItemStateFlags(); }

ZtPtr<ZtStream> PGPExtractArchive::decodeStream(ZtStream* stream, bool firstConsumed) {
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    std::wstring comment;
    ZtPtr<ZtStream> decoded = ztDecodePGPArmor(stream, firstConsumed, &comment);
    if (!comment.empty()) root().setComment(comment.c_str());
    return decoded;
}
