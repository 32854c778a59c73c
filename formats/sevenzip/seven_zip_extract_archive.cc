#include "formats/sevenzip/seven_zip_extract_archive.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>

#include "api/progress_reporter.h"
#include "api/zt_archive_type.h"
#include "api/zt_password_listener.h"
#include "core/text_convert.h"
#include "core/zt_memory.h"
#include "crypto/crypto_provider.h"
#include "engine/extract_archive_item_stream.h"
#include "engine/passphrase_prompt.h"
#include "engine/password_cache.h"
#include "formats/sevenzip/rock_ridge_directory.h"
#include "formats/sevenzip/seven_zip_bridge.h"
#include "streams/temp_buffer_stream.h"

namespace {

// An item's data is kept in memory up to this size, then in an unnamed temporary file.
constexpr u32 kItemMemory = 1u << 20;
// The module's extraction modes: 0 extract, 1 test (it does so when it cannot decode an item, to
// report the item's result), 2 skip.
constexpr int kSkipMode = 2;
// The longest link target taken from a link's data: a path the system can hold.
constexpr u32 kSevenZipLinkTargetLimit = PATH_MAX - 1;

bool isDiskImage(ZT_ARCHIVE_TYPE type) {
    return type == ZT_ARCHIVE_HFS || type == ZT_ARCHIVE_ISO9660 || type == ZT_ARCHIVE_UDF;
}

// The module lists an El Torito boot image as "[BOOT]" plus its separator and name.
bool isBootEntry(const wchar_t* path) {
    return std::wcsncmp(path, L"[BOOT]", 6) == 0 && (path[6] == L'/' || path[6] == L'\\');
}

// ---- Passwords ----------------------------------------------------------------------------------

// Answers the module's password requests of one bridge call: the archive's cached passphrase
// first, then the listener. A passphrase that fails is not offered again; one that works is
// cached for the archive.
class PasswordSource {
public:
    PasswordSource(SevenZipExtractArchive& reader, ZtArchiveContext* context, u32 request)
        : reader_(reader),
          context_(context),
          prompt_(context ? context->getPasswordListener().get() : nullptr, archive(), request, 0) {
    }

    SevenZipResult answer(wchar_t* buffer, unsigned long size) {
        if (!buffer || size == 0) return SZ_E_INVALIDARG;
        buffer[0] = 0;
        if (ztIsFIPS()) return SZ_E_FIPS;
        asked_ = true;
        given_ = false;
        if (prompt_.skippedAll()) return SZ_FALSE;
        if (!have_ && !triedCache_) {
            triedCache_ = true;
            if (context_) {
                prompt_.remember(PasswordCache::find(context_, archive()).get(),
                                 PassphrasePrompt::Remembered::NEWEST);
            }
            if (prompt_.nextRemembered(current_)) {
                have_ = current_.getLength() > 0;
                fromListener_ = false;
            }
        }
        if (!have_ && !ask()) return SZ_FALSE;
        copyOut(buffer, size);
        given_ = true;
        return SZ_OK;
    }

    // The passphrase last given opened an item (or the headers): it is kept for the archive.
    void confirm() {
        if (!have_ || !fromListener_) return;
        if (ZtPtr<PasswordCache> cache =
                context_ ? PasswordCache::of(context_, archive()) : nullptr) {
            ZtSimpleSecureBuffer kept;
            for (u32 i = 0; i < cache->getCount(); ++i) {
                cache->getItem(i, kept);
                if (kept.getLength() == current_.getLength() &&
                    std::memcmp(kept.getData(), current_.getData(), kept.getLength()) == 0)
                    return;
            }
            cache->addItem(current_);
        }
        fromListener_ = false;
    }

    // The passphrase last given was wrong: the next request asks the listener again.
    void rejected() {
        if (!have_) return;
        have_ = false;
        if (fromListener_) prompt_.rejected();
        current_.release();
    }

    bool asked() const noexcept { return asked_; }
    // The last request was answered with a passphrase.
    bool given() const noexcept { return given_; }

private:
    ZtArchiveRootFolder* archive() { return static_cast<ZtExtractArchive*>(&reader_); }

    // Asks the listener; false when there is none or it gives no passphrase.
    bool ask() {
        if (!prompt_.canAsk()) return false;
        ZtStat stat;
        stat.setUsageMask(0xFFFF);
        reader_.getStat(&stat);
        const ZtPasswordAnswer answer = prompt_.ask(stat, current_);
        if (answer == ZtPasswordAnswer::CANCEL) throw ZtException(ZT_E_CANCEL);
        if (answer != ZtPasswordAnswer::OK || current_.getLength() == 0) {
            current_.release();
            return false;
        }
        have_ = true;
        fromListener_ = true;
        return true;
    }

    // The passphrase (file-system bytes) as wide text in `buffer`, cut to fit.
    void copyOut(wchar_t* buffer, unsigned long size) {
        ZtString wide(reinterpret_cast<const char*>(current_.getData()), current_.getLength(),
                      ZT_CP_FILESYSTEM);
        u32 n = wide.getLength();
        if (n > size - 1) n = static_cast<u32>(size - 1);
        std::memcpy(buffer, wide.c_str(), n * sizeof(wchar_t));
        buffer[n] = 0;
        ztCleanseMemory(const_cast<wchar_t*>(wide.c_str()), wide.getLength() * sizeof(wchar_t));
    }

    SevenZipExtractArchive& reader_;
    ZtArchiveContext* context_;
    PassphrasePrompt prompt_;
    ZtSimpleSecureBuffer current_;
    bool have_ = false;
    bool fromListener_ = false;
    bool triedCache_ = false;
    bool asked_ = false;
    bool given_ = false;
};

// ---- The archive stream -------------------------------------------------------------------------

u32 readZtStream(void* data, u32 size, void* user) {
    if (!data || !user) return 0;
    return static_cast<ZtStream*>(user)->read(data, size);
}

void seekZtStream(i64 offset, u32 origin, u64* position, void* user) {
    if (!user) throw ZtException(ZT_E_NO_OBJECT);
    if (origin > ZT_SEEK_END) throw ZtException(ZT_E_SEEK);
    i64 at = static_cast<ZtStream*>(user)->seek(offset, static_cast<ZT_SEEK_DIR>(origin),
                                                ZT_SEGMENT_CURRENT);
    if (position) *position = static_cast<u64>(at);
}

// What every callback of the reader shares: the archive's reads and the password requests.
class CallbackBase : public ztSevenZipCallbacks {
public:
    CallbackBase(SevenZipExtractArchive& reader, PasswordSource& passwords)
        : reader_(reader), passwords_(passwords) {}

    SevenZipResult getPassword(wchar_t* buffer, unsigned long size) override {
        return passwords_.answer(buffer, size);
    }
    ReadFunction getReadBuf(void** user) override {
        *user = reader_.moduleStream();
        return &readZtStream;
    }
    SeekFunction getSeekBuf(void** user) override {
        *user = reader_.moduleStream();
        return &seekZtStream;
    }

protected:
    // Books an item result against the passphrase that was given for it.
    void notePassword(bool encrypted, u32 code) {
        if (!encrypted) return;
        if (code == 0) {
            passwords_.confirm();
        } else if (code == ZT_E_PASSWORD_WRONG) {
            passwords_.rejected();
        }
    }

    SevenZipExtractArchive& reader_;
    PasswordSource& passwords_;
};

// Opening and listing.
class OpenCallback final : public CallbackBase {
public:
    using CallbackBase::CallbackBase;
    SevenZipResult setOperationResult(int) override { return SZ_OK; }
    SevenZipResult setStream(unsigned, int) override { return SZ_OK; }
    unsigned getCount() override { return 0; }
    WriteFunction getWriteBuf(void** user) override {
        *user = nullptr;
        return nullptr;
    }
};

// One pass over the listed items with the engine's per-item callback.
class ExtractCallback final : public CallbackBase {
public:
    ExtractCallback(SevenZipExtractArchive& reader, PasswordSource& passwords,
                    ZtArchiveContext* context, ZtExtractArchive::ItemCallback callback, void* user)
        : CallbackBase(reader, passwords), context_(context), callback_(callback), user_(user) {}

    bool stopped() const noexcept { return stopped_; }
    // Listed items the module came to (asked for their stream).
    u32 visited() const noexcept { return visited_; }
    unsigned getCount() override { return count_; }

    SevenZipResult setStream(unsigned index, int mode) override {
        slot_.reset();
        streamGiven_ = false;
        capturing_ = false;
        failure_ = 0;
        entry_ = reader_.getItemByIndex(index);
        own_ = reader_.getOwnItem(index);
        // An item that was not listed (never asked for) or one the module skips: no stream. An
        // item it can only test (its passphrase failed) still comes to its result.
        if (!entry_ || !own_ || mode == kSkipMode) return 1;
        ++visited_;
        if (own_->isSymbolicLink() && !own_->hasLinkTarget()) {
            // The target is the link's data: it is read first, and the engine meets the link
            // with its target known (setOperationResult).
            capturing_ = true;
            overflow_ = false;
            captured_.clear();
            return SZ_OK;
        }
        if (begin()) return SZ_OK;
        return stopped_ ? SZ_E_ABORT : 1;
    }

    WriteFunction getWriteBuf(void** user) override {
        *user = (streamGiven_ || capturing_) ? this : nullptr;
        return &writeData;
    }

    SevenZipResult setOperationResult(int result) override {
        if (!own_) return SZ_OK;
        const bool encrypted = (own_->getFlags() & ZT_ITEM_ENCRYPTED) != 0;
        u32 code = SevenZipExtractArchive::mapItemResult(result, encrypted);
        notePassword(encrypted, code);
        if (capturing_) {
            // The link's target is known now (or its data failed): the engine meets the link.
            capturing_ = false;
            if (code == 0) takeLinkTarget();
            if (!beginStep()) return stopped_ ? SZ_E_ABORT : SZ_OK;
            if (code != 0) {
                u32 end = callback_(context_, entry_, ZT_EXTRACT_STEP_END, slot_, code, user_);
                slot_.reset();
                return answerEnd(end);
            }
            // The link is made from its target; no data goes to the engine's stream.
            if (!dataStep()) return stopped_ ? SZ_E_ABORT : SZ_OK;
        }
        if (!streamGiven_) return SZ_OK;
        streamGiven_ = false;
        if (code == 0) code = failure_;
        u32 end = callback_(context_, entry_, ZT_EXTRACT_STEP_END, slot_, code, user_);
        slot_.reset();
        ++count_;
        return answerEnd(end);
    }

private:
    // The engine's begin and data steps for the current item; true when it takes the data.
    bool begin() { return beginStep() && dataStep(); }

    // The begin step: true when the engine wants the item.
    bool beginStep() {
        u32 a = callback_(context_, entry_, ZT_EXTRACT_STEP_BEGIN, slot_, 0, user_);
        if (a == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
        if (a == ZT_EXTRACT_ANSWER_STOP) stopped_ = true;
        return a == 0;
    }

    // The data step: true when the engine takes the data (its stream, if any, in the slot).
    bool dataStep() {
        u32 e = callback_(context_, entry_, ZT_EXTRACT_STEP_DATA, slot_, 0, user_);
        if (e == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
        if (e != 0) {
            u32 end = callback_(context_, entry_, ZT_EXTRACT_STEP_END, slot_, e, user_);
            slot_.reset();
            answerEnd(end);
            return false;
        }
        streamGiven_ = true;
        return true;
    }

    SevenZipResult answerEnd(u32 end) {
        if (end == ZT_E_CANCEL) throw ZtException(ZT_E_CANCEL);
        if (end == ZT_EXTRACT_ANSWER_STOP) stopped_ = true;
        return stopped_ ? SZ_E_ABORT : SZ_OK;
    }

    void takeLinkTarget() {
        if (overflow_ || captured_.empty() ||
            std::memchr(captured_.data(), 0, captured_.size()) != nullptr)
            return;
        ZtString target(captured_.data(), static_cast<u32>(captured_.size()), ZT_CP_FILESYSTEM);
        own_->setLinkTarget(target.c_str());
    }

    // The module's data for the current item: into the engine's stream, or into the link
    // target. A failed write fails this item (reported at its end, the rest of its data dropped)
    // and the pass goes on; a cancel ends the pass.
    static u32 writeData(const void* data, u32 size, void* user) {
        auto* self = static_cast<ExtractCallback*>(user);
        const char* bytes = static_cast<const char*>(data);
        if (self->capturing_) {
            if (self->captured_.size() + size > kSevenZipLinkTargetLimit) {
                self->overflow_ = true;
            } else {
                self->captured_.insert(self->captured_.end(), bytes, bytes + size);
            }
            return size;
        }
        if (self->failure_ != 0 || !self->slot_) return size;
        try {
            u32 done = 0;
            while (done < size) {
                u32 n = self->slot_->write(bytes + done, size - done);
                if (n == 0) throw ZtException(ZT_E_SHORT_WRITE);
                done += n;
            }
        } catch (const ZtException& e) {
            if (e.code == ZT_E_CANCEL) throw;
            self->failure_ = e.code ? e.code : static_cast<u32>(ZT_E_OTHER);
        } catch (const std::bad_alloc&) {
            self->failure_ = ZT_E_OUT_OF_MEMORY;
        }
        return size;
    }

    ZtArchiveContext* context_;
    ZtExtractArchive::ItemCallback callback_;
    void* user_;
    ZtArchiveItem* entry_ = nullptr;
    SevenZipArchiveItem* own_ = nullptr;
    ZtPtr<ZtStream> slot_;
    bool streamGiven_ = false;
    bool capturing_ = false;
    bool overflow_ = false;
    bool stopped_ = false;
    u32 failure_ = 0;
    u32 count_ = 0;
    u32 visited_ = 0;
    std::vector<char> captured_;
};

// One item into a temporary stream.
class SingleCallback final : public CallbackBase {
public:
    SingleCallback(SevenZipExtractArchive& reader, PasswordSource& passwords,
                   SevenZipArchiveItem* item, ZtStream* target)
        : CallbackBase(reader, passwords), item_(item), target_(target) {}

    bool delivered() const noexcept { return delivered_; }
    u32 code() const noexcept { return code_; }
    unsigned getCount() override { return 0; }

    SevenZipResult setStream(unsigned index, int mode) override {
        current_ = index == item_->getIndex() && mode != kSkipMode;
        return current_ ? SZ_OK : 1;
    }
    WriteFunction getWriteBuf(void** user) override {
        *user = current_ ? this : nullptr;
        return &writeData;
    }
    SevenZipResult setOperationResult(int result) override {
        if (!current_) return SZ_OK;
        current_ = false;
        delivered_ = true;
        const bool encrypted = (item_->getFlags() & ZT_ITEM_ENCRYPTED) != 0;
        code_ = SevenZipExtractArchive::mapItemResult(result, encrypted);
        notePassword(encrypted, code_);
        return SZ_OK;
    }

private:
    static u32 writeData(const void* data, u32 size, void* user) {
        auto* self = static_cast<SingleCallback*>(user);
        ztStreamWriteAll(self->target_, data, size);
        return size;
    }

    SevenZipArchiveItem* item_;
    ZtStream* target_;
    bool current_ = false;
    bool delivered_ = false;
    u32 code_ = 0;
};

}  // namespace

ZtPtr<SevenZipExtractArchive> SevenZipExtractArchive::create(ZtSession*, ZT_ARCHIVE_TYPE type) {
    if (type != ZT_ARCHIVE_7Z && !isDiskImage(type)) throw ZtException(ZT_E_BAD_ARGUMENT);
    ZtPtr<SevenZipExtractArchive> reader(ztNew<SevenZipExtractArchive>(type));
    if (ztSevenZipInit(&reader->handle_) != SZ_OK) throw ZtException(ZT_E_NOT_AVAILABLE);
    return reader;
}

SevenZipExtractArchive::~SevenZipExtractArchive() {
    // The module's archive object goes first: it holds the stream it reads.
    ztSevenZipRelease(&handle_);
}

ZtObject* SevenZipExtractArchive::getInterface(u32 id) {
    if (id == ZT_CID_SEVEN_ZIP_EXTRACT_ARCHIVE) return static_cast<ZtExtractArchive*>(this);
    return ExtractArchive::getInterface(id);
}

u32 SevenZipExtractArchive::getArchiveFlags() {
    u32 flags = ExtractArchive::getArchiveFlags();
    if (stream_ && stream_->getSegmentCount() > 1) flags |= ZT_ARCHIVE_SEGMENTED;
    return flags;
}

bool SevenZipExtractArchive::initializeStream(ZtStream* stream) {
    if (!ExtractArchive::initializeStream(stream)) return false;
    if (flags_ & ZT_ARCHIVE_SEQUENTIAL) throw ZtException(ZT_E_SEEK);
    return true;
}

u32 SevenZipExtractArchive::getSegmentCount() {
    u32 count = ExtractArchive::getSegmentCount();
    if (count < 2 && stream_) count = stream_->getSegmentCount();
    return count;
}

u32 SevenZipExtractArchive::mapItemResult(int result, bool encrypted) noexcept {
    switch (result) {
        case SZ_RESULT_OK: return 0;
        case SZ_RESULT_UNSUPPORTED_METHOD: return ZT_E_SEVEN_ZIP_METHOD;
        case SZ_RESULT_DATA_ERROR: return encrypted ? ZT_E_PASSWORD_WRONG : ZT_E_SEVEN_ZIP_DATA;
        // 7z encryption has no passphrase check: a wrong one may decode to data of the right
        // length that only the CRC refuses.
        case SZ_RESULT_CRC_ERROR: return encrypted ? ZT_E_PASSWORD_WRONG : ZT_E_DATA_CHECK;
        case SZ_RESULT_WRONG_PASSWORD: return ZT_E_PASSWORD_WRONG;
        default: return ZT_E_SEVEN_ZIP;
    }
}

void SevenZipExtractArchive::failWith(SevenZipResult result) {
    if (result == SZ_E_ABORT) throw ZtException(ZT_E_CANCEL);
    if (result == SZ_E_FIPS || ztIsFIPS()) throw ZtException(ZT_E_FIPS_REFUSED);
    if (result == SZ_E_OUTOFMEMORY) throw ZtException(ZT_E_OUT_OF_MEMORY);
    throw ZtException(ZT_E_SEVEN_ZIP);
}

ZtArchiveItem* SevenZipExtractArchive::getItemByIndex(u32 index) const noexcept {
    return index < byIndex_.size() ? byIndex_[index].entry.get() : nullptr;
}

SevenZipArchiveItem* SevenZipExtractArchive::getOwnItem(u32 index) const noexcept {
    return index < byIndex_.size() ? byIndex_[index].item.get() : nullptr;
}

void SevenZipExtractArchive::loadDirectory(ZtArchiveContext* context) {
    if (!handle_) throw ZtException(ZT_E_NOT_AVAILABLE);
    if (!stream_) throw ZtException(ZT_E_NO_OBJECT);
    flags_ |= ZT_ARCHIVE_SOLID;
    moduleStream_ = stream_;
    byIndex_.clear();
    listed_.clear();

    PasswordSource passwords(*this, context, ZT_PASSWORD_OPEN_ARCHIVE);
    unsigned count = 0;
    SevenZipResult r = SZ_OK;
    for (;;) {
        OpenCallback callback(*this, passwords);
        moduleStream_->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        r = ztSevenZipLoadDirectory(handle_, &count, type_, &callback);
        // Encrypted headers that a given passphrase did not open: asked again.
        if (r == SZ_FALSE && passwords.given()) {
            passwords.rejected();
            continue;
        }
        break;
    }
    u32 code = 0;
    // The module asks for a passphrase while it opens an archive only for encrypted headers.
    namesEncrypted_ = r == SZ_OK && passwords.given();
    if (r == SZ_OK) {
        passwords.confirm();
    } else if (r == SZ_FALSE) {
        code = passwords.asked() ? ZT_E_PASSWORD_WRONG : ZT_E_UNKNOWN_ARCHIVE;
    } else {
        try {
            failWith(r);
        } catch (const ZtException& e) {
            code = e.code;
        }
    }
    // A UDF image whose UDF tree the module cannot read is read by the ISO 9660 tree beside it,
    // when it has one; the UDF tree's damage is then the load's result.
    ZT_ARCHIVE_TYPE listedAs = type_;
    u32 damage = 0;
    if (type_ == ZT_ARCHIVE_UDF && (code == ZT_E_UNKNOWN_ARCHIVE || code == ZT_E_SEVEN_ZIP) &&
        hasIso9660Descriptor()) {
        OpenCallback callback(*this, passwords);
        moduleStream_->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        unsigned isoCount = 0;
        if (ztSevenZipLoadDirectory(handle_, &isoCount, ZT_ARCHIVE_ISO9660, &callback) == SZ_OK) {
            count = isoCount;
            code = 0;
            listedAs = ZT_ARCHIVE_ISO9660;
            damage = ZT_E_SEVEN_ZIP_DATA;
        }
    }
    rockRidge_.reset();
    loadResult_ = 0;
    ProgressReporter* reporter = ztProgressReporterOf(context);
    ZtArchiveRootFolder* root = static_cast<ZtExtractArchive*>(this);
    if (reporter && reporter->notifyProgressBegin(root, nullptr, ZT_PROGRESS_LOAD_DIRECTORY,
                                                  nullptr, count) == ZT_E_CANCEL) {
        throw ZtException(ZT_E_CANCEL);
    }
    try {
        if (code != 0) throw ZtException(code);
        // An ISO 9660 image with Rock Ridge is listed from its own directories: the module lists
        // it by its Joliet names when it has them, and without relocation undone. Its walk asks
        // the job's listeners whether to go on, as the listing of items does.
        if (listedAs == ZT_ARCHIVE_ISO9660) {
            auto tree = std::make_unique<RockRidgeDirectory>(moduleStream_.get(), [&] {
                return reporter &&
                       reporter->notifyProgress(root, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                                0, count) == ZT_E_CANCEL;
            });
            if (tree->present()) rockRidge_ = std::move(tree);
        }
        if (rockRidge_) {
            loadRockRidgeItems(context);
        } else {
            loadItems(context, count);
        }
        if (loadResult_ == 0) loadResult_ = damage;
    } catch (const ZtException& e) {
        if (reporter)
            reporter->notifyProgressEnd(root, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr, e.code);
        throw;
    } catch (...) {
        if (reporter)
            reporter->notifyProgressEnd(root, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                        ZT_RESULT_FOREIGN_EXCEPTION);
        throw;
    }
    if (reporter && reporter->notifyProgressEnd(root, nullptr, ZT_PROGRESS_LOAD_DIRECTORY, nullptr,
                                                0) == ZT_E_CANCEL)
        throw ZtException(ZT_E_CANCEL);
}

bool SevenZipExtractArchive::hasIso9660Descriptor() {
    // The primary volume descriptor: type 1, "CD001", version 1, in the descriptors from sector
    // 16 on.
    constexpr u32 kSector = 2048;
    constexpr u32 kFirst = 16;
    constexpr u32 kMaxDescriptors = 32;
    u8 descriptor[8];
    try {
        for (u32 s = kFirst; s < kFirst + kMaxDescriptors; ++s) {
            const i64 at = i64{s} * kSector;
            if (moduleStream_->seek(at, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT) != at ||
                ztStreamReadFully(moduleStream_.get(), descriptor, sizeof descriptor) !=
                    sizeof descriptor)
                return false;
            if (std::memcmp(descriptor + 1, "CD001", 5) != 0 || descriptor[0] == 255) return false;
            if (descriptor[0] == 1 && descriptor[6] == 1) return true;
        }
    } catch (const ZtException& e) {
        // A stream that fails here has no tree to fall back on; a cancel passes on.
        if (e.code == ZT_E_CANCEL) throw;
    }
    return false;
}

void SevenZipExtractArchive::loadItems(ZtArchiveContext* context, u32 count) {
    ProgressReporter* reporter = ztProgressReporterOf(context);
    ZtArchiveRootFolder* root = static_cast<ZtExtractArchive*>(this);
    try {
        byIndex_.resize(count);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    std::unique_ptr<_ztSevenZipFileProperties> record(new (std::nothrow)
                                                          _ztSevenZipFileProperties());
    if (!record) throw ZtException(ZT_E_OUT_OF_MEMORY);
    for (u32 i = 0; i < count; ++i) {
        if (ztSevenZipGetFileProperties(handle_, i, record.get()) != SZ_OK) {
            // No path the module gives whole: refused as too long, named by as much of it as was
            // read, so that extraction reports it rather than losing it without a word.
            if (!root_) throw ZtException(ZT_E_NO_OBJECT);
            ZtPtr<SevenZipArchiveItem> refused = SevenZipArchiveItem::create(i);
            refused->setName(record->path.empty() ? L"no_name" : record->path.c_str());
            root_->keepRefused(refused.get(), ZT_E_PATH_TOO_LONG);
            continue;
        }
        if (isDiskImage(type_) && isBootEntry(record->path.c_str())) continue;
        ZtPtr<SevenZipArchiveItem> item = SevenZipArchiveItem::create(i);
        u32 mask = record->validMask;
        const bool folder = (record->itemFlags & SZ_ITEM_FOLDER) != 0;
        u32 attributes = record->attributes;
        // The kind the module says wins over the mode's type bits.
        u32 type = (attributes >> 16) & S_IFMT;
        if (folder) {
            attributes = (attributes & 0xFFFF0000u) | 0x10;
            if (type != S_IFDIR) attributes = (attributes & ~(u32{S_IFMT} << 16)) | (S_IFDIR << 16);
        } else {
            attributes &= ~u32{0x10};
            if (type == S_IFDIR) attributes &= ~(u32{S_IFMT} << 16);
        }
        if (mask & SZ_PROP_ATTRIBUTES) item->setAttributes(attributes);
        if (mask & SZ_PROP_SIZE) item->setSize(record->size);
        if (mask & SZ_PROP_PACKED_SIZE) item->setCompressSize(record->packedSize);
        item->setName(record->path.c_str());
        if (mask & SZ_PROP_TIME3) item->setDate(ZtDate(record->time3), ZT_DATE_MODIFY);
        if (mask & SZ_PROP_CRC) item->setCheckSum(record->crc);
        if (folder) {
            item->setFlags(ZT_ITEM_FOLDER, ZT_ITEM_FOLDER | ZT_ITEM_FILE);
        } else {
            item->setFlags(
                ZT_ITEM_FILE | ((record->itemFlags & SZ_ITEM_ENCRYPTED) ? ZT_ITEM_ENCRYPTED : 0u),
                ZT_ITEM_FOLDER | ZT_ITEM_FILE | ZT_ITEM_ENCRYPTED);
        }
        if (mask & SZ_PROP_METHOD) item->setMethodText(record->method);
        if (mask & SZ_PROP_LINK) item->setLinkTarget(record->link);
        addListed(context, i, item.get());
        if (reporter && reporter->notifyProgress(root, item.get(), ZT_PROGRESS_LOAD_DIRECTORY,
                                                 nullptr, i, count) == ZT_E_CANCEL)
            throw ZtException(ZT_E_CANCEL);
    }
}

ZtArchiveItem* SevenZipExtractArchive::addListed(ZtArchiveContext* context, u32 index,
                                                 SevenZipArchiveItem* item, ArchiveFolder* folder) {
    if (!root_) throw ZtException(ZT_E_NO_OBJECT);
    ZtArchiveItem* entry = addLoadedItem(context, item, ZT_ADD_RENAME, folder);
    if (!entry) return nullptr;
    byIndex_[index].item = ZtPtr<SevenZipArchiveItem>(item);
    byIndex_[index].entry = entry;
    listed_.push_back(index);
    return entry;
}

void SevenZipExtractArchive::loadRockRidgeItems(ZtArchiveContext* context) {
    ProgressReporter* reporter = ztProgressReporterOf(context);
    ZtArchiveRootFolder* root = static_cast<ZtExtractArchive*>(this);
    const std::vector<RockRidgeDirectory::Entry>& entries = rockRidge_->entries();
    const u32 count = static_cast<u32>(entries.size());
    try {
        byIndex_.resize(count);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    loadResult_ = rockRidge_->damage();
    if (!root_) throw ZtException(ZT_E_NO_OBJECT);
    // Each entry goes into the tree by its own name, into the tree folder that its folder's
    // contents went into (the walk lists each folder before what it holds): each name is read
    // once, never a path from the top. That tree folder is the folder's own; for a folder the
    // tree renamed (or could not take) it is the one its stored name leads to, as a path walked
    // from the top would reach it. So the tree is the one the entries' whole paths make, and each
    // folder's path in it is its stored path, which reports and refusals name. Null: not a
    // folder, or one whose contents would lie deeper than the tree takes.
    std::vector<ArchiveFolder*> contentsOf;
    try {
        contentsOf.resize(count);
    } catch (const std::bad_alloc&) {
        throw ZtException(ZT_E_OUT_OF_MEMORY);
    }
    for (u32 i = 0; i < count; ++i) {
        const RockRidgeDirectory::Entry& e = entries[i];
        ZtPtr<SevenZipArchiveItem> item = SevenZipArchiveItem::create(i);
        ArchiveFolder* folder = root_.get();
        if (e.parent != RockRidgeDirectory::kNoParent) {
            if (e.parent >= i) throw ZtException(ZT_E_SEVEN_ZIP);
            folder = contentsOf[e.parent];
        }
        if (e.tooDeep || !folder) {
            // Not read, or deeper than the tree takes: refused under its path, and reported so.
            const std::string bytes = rockRidge_->path(i);
            const ZtString path(bytes.data(), static_cast<u32>(bytes.size()), ZT_CP_FILESYSTEM);
            item->setName(path.c_str());
            root_->keepRefused(item.get());
            continue;
        }
        const ZtString own(e.name.data(), static_cast<u32>(e.name.size()), ZT_CP_FILESYSTEM);
        item->setName(own.c_str());
        // The kind the directory record says wins over the mode's type bits; without a mode, the
        // permissions the module gives an entry without one (a link's are all).
        u32 type = e.hasMode ? e.mode & S_IFMT : 0;
        if (e.folder) {
            type = S_IFDIR;
        } else if (e.isLink) {
            type = S_IFLNK;
        } else if (type == 0 || type == S_IFDIR || type == S_IFLNK) {
            type = S_IFREG;
        }
        const u32 permissions = e.hasMode ? e.mode & 07777 : (e.folder || e.isLink ? 0777u : 0666u);
        item->setAttributes(((type | permissions) << 16) | (e.folder ? 0x10u : 0u));
        if (e.folder) {
            item->setFlags(ZT_ITEM_FOLDER, ZT_ITEM_FOLDER | ZT_ITEM_FILE);
        } else {
            item->setSize(e.size);
            item->setCompressSize(e.size);
            item->setFlags(ZT_ITEM_FILE, ZT_ITEM_FOLDER | ZT_ITEM_FILE | ZT_ITEM_ENCRYPTED);
        }
        item->setDate(e.modified, ZT_DATE_MODIFY);
        if (e.hasAccessed) item->setDate(e.accessed, ZT_DATE_ACCESS);
        if (e.hasCreated) item->setDate(e.created, ZT_DATE_CREATE);
        // A target that holds a NUL cannot be made: the link then fails as one without a target.
        if (e.isLink && e.link.find('\0') == std::string::npos) {
            const ZtString target(e.link.data(), static_cast<u32>(e.link.size()), ZT_CP_FILESYSTEM);
            item->setLinkTarget(target.c_str());
        }
        ZtArchiveItem* entry = addListed(context, i, item.get(), folder);
        if (e.folder) {
            ArchiveFolderItem* taken =
                (item->getFlags() & ZT_ITEM_NAME_CHANGED) ? nullptr : ztArchiveFolderItemOf(entry);
            contentsOf[i] =
                taken ? &taken->contents() : folder->childFolder(own.c_str(), own.getLength());
        }
        if (reporter && reporter->notifyProgress(root, item.get(), ZT_PROGRESS_LOAD_DIRECTORY,
                                                 nullptr, i, count) == ZT_E_CANCEL)
            throw ZtException(ZT_E_CANCEL);
    }
}

u32 SevenZipExtractArchive::extractArchive(ZtArchiveContext* context, ItemCallback callback,
                                           void* user, u32) {
    if (!callback) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!handle_) throw ZtException(ZT_E_NOT_AVAILABLE);
    if (listed_.empty()) return 0;
    PasswordSource passwords(*this, context, ZT_PASSWORD_DECRYPT_ITEM);
    ExtractCallback pass(*this, passwords, context, callback, user);
    const u32 count = static_cast<u32>(listed_.size());
    SevenZipResult r = rockRidge_ ? rockRidge_->extract(listed_.data(), count, pass)
                                  : ztSevenZipExtract(handle_, listed_.data(), count, &pass);
    if (pass.stopped()) return pass.getCount();
    if (r != SZ_OK) failWith(r);
    // A pass that left items out without saying why did not extract the archive.
    if (pass.visited() < listed_.size()) throw ZtException(ZT_E_SEVEN_ZIP);
    return pass.getCount();
}

ZtPtr<ZtStream> SevenZipExtractArchive::extractStream(ZtArchiveContext* context,
                                                      ZtArchiveItem* item, u32 extractFlags) {
    if (!item) {
        if (extractFlags & ZT_EXTRACT_RAW) return archiveStreamFor(context);
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    if (item->getFlags() & ZT_ITEM_FOLDER) return nullptr;
    auto* own = ztGetInterface<SevenZipArchiveItem>(item, ZT_CID_SEVEN_ZIP_ARCHIVE_ITEM);
    if (!own || getOwnItem(own->getIndex()) != own) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!handle_) throw ZtException(ZT_E_NOT_AVAILABLE);

    const wchar_t* folder = archiveOptions_ ? archiveOptions_->getTempPath() : nullptr;
    ZtPtr<ZtStream> data = TempBufferStream::create(folder ? folder : L"", kItemMemory);
    PasswordSource passwords(*this, context, ZT_PASSWORD_DECRYPT_ITEM);
    SingleCallback single(*this, passwords, own, data.get());
    const u32 index = own->getIndex();
    SevenZipResult r = rockRidge_ ? rockRidge_->extract(&index, 1, single)
                                  : ztSevenZipExtractStream(handle_, index, &single);
    if (r != SZ_OK) failWith(r);
    if (single.code() != 0) throw ZtException(single.code());
    if (!single.delivered()) throw ZtException(ZT_E_SEVEN_ZIP);
    data->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    return ExtractArchiveItemStream::create(data.get(), item, extractFlags, nullptr, nullptr,
                                            nullptr);
}
