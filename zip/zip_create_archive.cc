// ZipCreateArchive: set-up, placing entries in the tree, writing new entries, folders and
// caller-written entries, the undo of one entry and abort, saving (the directory part writes the
// directory and the end records), the reopening of the written archive and the end of a split or
// spanned set's stream, and new alternate streams; how one entry's data becomes bytes of the
// output (the chain of progress, end-of-line translation, hash, compression, encryption and gate,
// and the four layouts: rewrite in place, data descriptor, temporary buffer and caller-driven).
// Copies of entries of other archives are the ZipEntryCopier part's.
#include "zip/zip_create_archive.h"

#include <cstring>
#include <vector>

#include "api/stream_factories.h"
#include "api/zt_compress_stream_copy_from.h"
#include "certificates/authentication_information.h"
#include "certificates/zip_evidence_record.h"
#include "compression/compress_stream.h"
#include "compression/parallel_deflate_compress_stream.h"
#include "core/text_convert.h"
#include "core/zt_persist.h"
#include "engine/archive_options.h"
#include "engine/security_information.h"
#include "fs/file_system.h"
#include "streams/memory_stream.h"
#include "streams/temp_buffer_stream.h"
#include "zip/extra_field.h"
#include "zip/zip_data_descriptor.h"
#include "zip/zip_extra_layouts.h"
#include "zip/zip_extract_archive.h"
#include "zip/zip_general_flags.h"
#include "zip/zip_multi_stream.h"
#include "zip/zip_sfx_options.h"

namespace {

// The span marker a ZIP archive written in one pass starts with.
constexpr u8 kCreateSpanMarker[4] = {0x50, 0x4B, 0x30, 0x30};
constexpr u32 kCreateEscape = 0xFFFFFFFFu;
// Item flag of ZipArchiveItem: a copy of another archive's entry.
constexpr u32 kCreateItemCopy = 0x1000;

// The writer whose copy of data stored encrypted this thread is writing (the multi-threaded
// writer's copies run on its output thread, its new entries on the adding threads), or null.
thread_local const ZipCreateArchive* t_storedEncryptionCopy = nullptr;

// Marks this thread's copy for `writer` while it is written, when `stored`.
class StoredEncryptionCopy {
public:
    StoredEncryptionCopy(const ZipCreateArchive* writer, bool stored) noexcept
        : previous_(t_storedEncryptionCopy) {
        t_storedEncryptionCopy = stored ? writer : nullptr;
    }
    ~StoredEncryptionCopy() { t_storedEncryptionCopy = previous_; }
    StoredEncryptionCopy(const StoredEncryptionCopy&) = delete;
    StoredEncryptionCopy& operator=(const StoredEncryptionCopy&) = delete;

private:
    const ZipCreateArchive* previous_;
};

bool isAscii(const wchar_t* text) {
    for (; text && *text; ++text) {
        if (static_cast<u32>(*text) >= 0x80) return false;
    }
    return true;
}

// Whether `text` comes back unchanged from `codePage`.
bool fitsCodePage(const ZtString& text, u32 codePage) {
    if (text.isEmpty() || isAscii(text.c_str())) return true;
    try {
        ZtBuffer bytes;
        u32 length = 0;
        text.convertToMultiByte(bytes, &length, codePage);
        ZtString back(reinterpret_cast<const char*>(bytes.bytes()), length, codePage);
        return ZtString::compare(back.c_str(), text.c_str()) == 0;
    } catch (const ZtException&) {
        return false;
    }
}

// Whether `text` holds bytes of a file name that is no UTF-8 (code page 0 keeps them as
// U+DC80..U+DCFF).
bool hasRawBytes(const wchar_t* text) {
    for (; text && *text; ++text) {
        const u32 c = static_cast<u32>(*text);
        if (c >= 0xDC80 && c <= 0xDCFF) return true;
    }
    return false;
}

// The output as a set's stream, or null.
ZipMultiStream* asSet(ZtStream* output) {
    ZtMultiStream* set = ztGetInterface<ZtMultiStream>(output, ZT_CID_ZIP_MULTI_STREAM);
    return set ? static_cast<ZipMultiStream*>(set) : nullptr;
}

// In-memory room of the temporary buffer of a caller-driven or re-encrypted entry.
constexpr u32 kDynamicBufferMemory = 0x100000;

// In-memory room of an entry's temporary buffer: small entries stay in memory, larger ones go to
// the spill file at once.
u32 tempMemoryFor(u64 size) {
    if (size == 0) return 32768;
    if (size <= 0xFFFFF) return static_cast<u32>(size) + 4096;
    return 0;
}

bool isStored(const ZtCompressMethod& method) { return method.getMethodID() == ZT_COMPRESS_STORE; }

// An entry this small (by its status) is written whole in memory first: its input is read once
// and held for a second, stored pass, and its data is staged, so that the output takes the local
// header and the data in one piece and is neither cut back nor rewritten in place.
constexpr u32 kStagedEntryLimit = 64 * 1024;
// In-memory room of the stage: a held entry's data and whatever its method and cipher add to it
// (more would spill to an unnamed file).
constexpr u32 kStageMemory = 128 * 1024;

}  // namespace

ZtPtr<ZipCreateArchive> ZipCreateArchive::create() {
    return ZtPtr<ZipCreateArchive>(ztNew<ZipCreateArchive>());
}

ZipCreateArchive* ZipCreateArchive::from(ZtObject* object) {
    ZtObject* answer = object ? object->getInterface(ZT_CID_ZIP_CREATE_ARCHIVE) : nullptr;
    return answer ? static_cast<ZipCreateArchive*>(static_cast<ZtCreateArchive*>(answer)) : nullptr;
}

ZipCreateArchive::ZipCreateArchive()
    : encryption_(std::make_unique<ZipEntryEncryption>(*this)),
      copier_(std::make_unique<ZipEntryCopier>(*this)),
      directory_(std::make_unique<ZipDirectoryWriter>(*this)) {}

ZipCreateArchive::~ZipCreateArchive() {
    if (pendingItem_) pendingItem_->clear();
    releaseCachedCompressor();
}

ZtObject* ZipCreateArchive::getInterface(u32 id) {
    switch (id) {
        case ZT_IID_CREATE_ARCHIVE_ALT_STREAM: return static_cast<ZtCreateArchiveAltStream*>(this);
        case ZT_CID_ZIP_CREATE_ARCHIVE: return static_cast<ZtCreateArchive*>(this);
        // The evidence records come with directory signing (the signature state answers 68).
        case ZT_IID_ZIP_EVIDENCE_RECORD:
            return signatureState_ ? signatureState_->getInterface(id) : nullptr;
        case ZT_IID_ZIP_EVIDENCE_RECORD_LIST: return static_cast<ZtCreateArchive*>(this);
        default: return CreateArchive::getInterface(id);
    }
}

u32 ZipCreateArchive::getEvidenceRecordCount() {
    return signatureState_ && signatureState_->getInterface(ZT_IID_ZIP_EVIDENCE_RECORD) ? 1 : 0;
}

ZtPtr<ZtZipEvidenceRecord> ZipCreateArchive::getEvidenceRecord(u32 index) {
    if (index != 0 || !signatureState_) return nullptr;
    return ZtPtr<ZtZipEvidenceRecord>(signatureState_->getEvidenceRecord());
}

// ---- Set-up -------------------------------------------------------------------------------------

void ZipCreateArchive::initialize(ZtSession* session, ZtArchiveContext* context, ZtStream* output,
                                  ZtArchiveOptions* options, u32 createFlags) {
    if (!output) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (options && (options->getFlags() & ZT_AOPT_ZIP_STREAM)) createFlags |= 0x208;
    // Data descriptors mean one pass: headers are never rewritten.
    if (createFlags & kFlagDescriptors) createFlags |= ZT_WRITER_STREAM_MODE;
    // The split-set stream (ZipMultiStream, class id 169) comes with split and spanned sets: it
    // takes its headers' room segment by segment, and it gets the context and this writer as
    // its root folder there.
    const bool multiSegment = output->getInterface(ZT_CID_ZIP_MULTI_STREAM) != nullptr;
    if (multiSegment) createFlags |= ZT_WRITER_STREAM_MODE;
    CreateArchive::initialize(session, context, output, options, createFlags);
    headerFlags_ = 0;
    itemCount_ = 0;
    finished_ = false;
    if (multiSegment) {
        headerFlags_ |= kHeaderReserve;
    } else if (!(getArchiveFlags() & ZT_WRITER_STREAM_MODE)) {
        headerFlags_ |= kHeaderReserve;
    }

    ZtArchiveOptions* archiveOptions = getArchiveOptions();
    if (!archiveOptions) throw ZtException(ZT_E_NO_OBJECT);

    signatureState_ = ZipDS::create(session);
    signatureState_->signInit(context, archiveOptions);
    const bool signDirectory =
        (archiveOptions->getAuthMethod() & 0xC) && archiveOptions->getSignatureCount() != 0;
    // The signature record of a split or spanned set's directory is not placed across segments
    // here: refused rather than written unsigned.
    if (signDirectory && multiSegment) throw ZtException(ZT_E_NOT_AVAILABLE);

    // Self-extractor prefix: the program, then its options block, trimmed to what the program
    // understands when both sides can say so.
    spanMarkerPending_ = false;
    if (ZtPtr<ZtSfxEngine> engine = archiveOptions->getSfxEngine()) {
        engine->save(output);
        ZtPtr<ZtSfxOptions> sfxOptions = archiveOptions->getSfxOptions();
        if (auto* block =
                ztGetInterface<ZtZipSfxOptions>(sfxOptions.get(), ZT_IID_ZIP_SFX_OPTIONS)) {
            auto* program = ztGetInterface<ZtZipSfxEngine>(engine.get(), ZT_IID_ZIP_SFX_ENGINE);
            if (program && sfxOptions->getInterface(ZT_CID_ZIP_SFX_OPTIONS))
                static_cast<ZipSfxOptions*>(block)->validate(program);
            block->save(output);
        }
        root()->setSfxSize(static_cast<u32>(output->tell()));
    } else if ((getArchiveFlags() & ZT_WRITER_STREAM_MODE) && output->tell() == 0) {
        // Written with the first entry: an archive without entries is the end record alone,
        // which every reader takes for an empty archive (behind the marker they refuse it).
        spanMarkerPending_ = true;
    }

    // The central directory's settings: its strong encryption is set up here (the directory's
    // method, masked local headers from the first entry on).
    if (encryption_->setupCentral(context, archiveOptions)) headerFlags_ |= kHeaderMasked;
    if (archiveOptions->getFlags() & ZT_AOPT_UTF8_NAMES) nameCodePage_ = ZT_CP_UTF8;
}

void ZipCreateArchive::beginEntry(ZipCreateItemData* data) {
    ZtStream* out = requireOutput();
    if (spanMarkerPending_) {
        ztStreamWriteAll(out, kCreateSpanMarker, sizeof(kCreateSpanMarker));
        spanMarkerPending_ = false;
    }
    data->markStart(out);
}

u16 ZipCreateArchive::extraSelect() {
    ZtArchiveOptions* options = getArchiveOptions();
    if (!options) throw ZtException(ZT_E_NO_OBJECT);
    return options->getExtraData();
}

u32 ZipCreateArchive::codePageFor(ZipArchiveItem* item) {
    ZtString name;
    item->getFullName(name, nullptr, true);
    const wchar_t* comment = item->getComment();
    const ZtString commentText = comment ? ZtString(comment) : ZtString();
    // A file name that is no UTF-8 (its bytes kept as U+DC80..U+DCFF) is written as the file
    // system's bytes without the UTF-8 flag, as Unix archivers write it, so that it comes back
    // byte for byte.
    if (hasRawBytes(name.c_str()) || hasRawBytes(comment)) {
        item->setGeneralFlags(static_cast<u16>(item->getGeneralFlags() & ~kZipFlagUtf8));
        return ZT_CP_FILESYSTEM;
    }
    // A copy keeps the encoding its source entry had: the bytes of a name read from Unix-made
    // entries as the file system's bytes, or from others in the DOS code page, come out the same.
    if ((item->getFlags() & kCreateItemCopy) && !(item->getGeneralFlags() & kZipFlagUtf8)) {
        const u32 own = (item->getVersionCreatedBy() >> 8) == ZipArchiveItem::kHostUnix
                            ? ZT_CP_FILESYSTEM
                            : ZT_CP_DOS;
        if (fitsCodePage(name, own) && fitsCodePage(commentText, own)) return own;
    }
    if (nameCodePage_ == ZT_CP_UTF8 || (item->getGeneralFlags() & kZipFlagUtf8)) return ZT_CP_UTF8;
    // Entries are made on a Unix host, whose readers take unflagged names as the file system's
    // bytes: only ASCII reads the same in every code page, anything else goes as flagged UTF-8.
    if (isAscii(name.c_str()) && isAscii(comment)) return nameCodePage_;
    item->setGeneralFlags(static_cast<u16>(item->getGeneralFlags() | kZipFlagUtf8));
    return ZT_CP_UTF8;
}

u32 ZipCreateArchive::finalHeaderFlags(ZipArchiveItem* item, u32 extra) {
    u32 flags = headerFlags_ | extra;
    if (item->getSize() >= kCreateEscape || item->getCompressSize() >= kCreateEscape) {
        flags |= ZipArchiveItem::kHeaderForceZip64;
    }
    return flags;
}

ZtStream* ZipCreateArchive::requireOutput() {
    ZtStream* out = output();
    if (finished_ || !out) throw ZtException(ZT_E_WRITER_STATE);
    return out;
}

bool ZipCreateArchive::canCutOutput() {
    ZtStream* out = output();
    if (!out) return false;
    const u32 caps = out->getStat(nullptr);
    return (caps & ZT_CAP_RANDOM) && (caps & ZT_CAP_SET_SIZE);
}

ZtCompressMethod ZipCreateArchive::getCompressMethod(const ZtStat& stat, ZtItemOptions* options) {
    if (!options) options = getItemOptions();
    if (!options) throw ZtException(ZT_E_NO_OBJECT);
    const ZtCompressMethod* chosen = &options->getCompressMethod();
    ZtPtr<ZtCompressProfile> profile = options->getCompressProfile();
    if (profile) chosen = &profile->getCompressMethod(stat);
    ZtCompressMethod method;
    method.setMethod(chosen->getMethodID(), chosen->getLevel(), chosen->getOptions());
    return method;
}

// ---- Progress and the entry error rule ----------------------------------------------------------

void ZipCreateArchive::beginItemProgress(ZtArchiveContext* context, ZtArchiveItem* item) {
    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (!reporter) return;
    if (reporter->notifyProgressBegin(asRoot(), item, ZT_PROGRESS_ADD_ITEM, nullptr,
                                      item ? item->getSize() : 0) == ZT_ANSWER_CANCEL) {
        throw ZtException(ZT_E_CANCEL);
    }
}

void ZipCreateArchive::endItemProgress(ZtArchiveContext* context, ZtArchiveItem* item,
                                       u32 result) noexcept {
    try {
        if (ProgressReporter* reporter = ztProgressReporterOf(context)) {
            reporter->notifyProgressEnd(asRoot(), item, ZT_PROGRESS_ADD_ITEM, nullptr, result);
        }
    } catch (...) {
        // The End report is owed once; a listener that throws changes nothing of the outcome.
    }
}

void ZipCreateArchive::entryFailed(ZtArchiveContext* context, ZipCreateItemData* data,
                                   bool progressBegun, u32 code, bool foreign) noexcept {
    // Nothing the chain still holds may reach the output from here on.
    if (data && data->gate) data->gate->cut();
    ZtPtr<ZipArchiveItem> item(data ? data->item.get() : nullptr);
    if (progressBegun) endItemProgress(context, item.get(), foreign ? ZT_E_OTHER : code);
    bool abandon = foreign || ztIsStoppingError(code);
    if (!abandon) {
        try {
            abandon = !rollbackItem(data);
        } catch (...) {
            abandon = true;
        }
    }
    if (abandon) {
        try {
            abort(context);
        } catch (...) {
        }
    }
    if (data) data->clear();
}

bool ZipCreateArchive::rollbackItem(ZipCreateItemData* data) {
    if (!data || !data->item) return true;
    if (data->gate) data->gate->cut();
    bool undone = true;
    ZtStream* out = output();
    if (data->isStarted() && out && !finished_) {
        const u64 start = data->getStartOffset();
        const u32 segment = data->getStartSegment();
        try {
            const bool wrote =
                static_cast<u64>(out->tell()) != start || out->getSegment() != segment;
            if (wrote) {
                if (canCutOutput()) {
                    out->seek(static_cast<i64>(start), ZT_SEEK_BEGIN, segment);
                    out->setSize(start);
                } else {
                    undone = false;
                }
            }
        } catch (const ZtException&) {
            undone = false;
        }
    }
    ZtPtr<ZipArchiveItem> item = data->item;
    if (ZipArchiveItem* main = item->getMainItem()) {
        main->removeAltStream(item.get());
    } else if (item->getFlags() & ZT_ITEM_FOLDER) {
        // The tree keeps the folder (it may hold entries); only its ZIP entry goes.
        ZtString name;
        item->getFullName(name, nullptr, true);
        if (!name.isEmpty() && name.c_str()[name.getLength() - 1] == L'/') {
            name = ZtString(name.c_str(), name.getLength() - 1);
        }
        ArchiveFolderItem* entry =
            ztArchiveFolderItemOf(root()->findItem(name.c_str(), ZT_QUERY_FOLDERS));
        if (entry && entry->getRealItem() == static_cast<ZtArchiveItemUpdate*>(item.get())) {
            entry->removeRealItem();
        }
    } else if (ZtArchiveFolder* parent = item->getParentFolder()) {
        if (ArchiveFolder* folder = ztArchiveFolderOf(parent)) folder->removeItem(item.get());
    }
    if (itemCount_) --itemCount_;
    data->clear();
    return undone;
}

void ZipCreateArchive::releaseCachedCompressor() noexcept {
    if (!cachedCompressor_) return;
    try {
        // Between entries the cached stream is closed; during one, the entry's gate was cut.
        cachedCompressor_->close();
    } catch (...) {
    }
    cachedCompressor_.reset();
}

void ZipCreateArchive::abort(ZtArchiveContext* context) {
    (void)context;
    releaseCachedCompressor();
    if (pendingItem_) {
        pendingItem_->clear();
        pendingItem_.reset();
    }
    finished_ = true;
    gaveUp_ = true;
    deleteArchive();
    // An output that is not a file of its own (a pipe, a caller's stream) cannot be removed; it
    // is closed, so that whoever reads it sees the archive end without a directory.
    if (ZtStream* out = output()) {
        try {
            out->close();
        } catch (...) {
        }
        releaseOutput();
    }
}

// ---- Placing an entry ---------------------------------------------------------------------------

ZtArchiveItem* ZipCreateArchive::insertItem(ZipArchiveItem* copyOf, ZtStat* stat,
                                            ZtArchiveFolder* folder, ZtItemOptions* options,
                                            u32 insertFlags, ZipCreateItemData* data) {
    if ((!copyOf && !stat) || !data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!options) options = getItemOptions();
    if (!options) throw ZtException(ZT_E_NO_OBJECT);
    data->clear();
    ArchiveFolder* target = folder ? ztArchiveFolderOf(folder) : root();
    if (!target) target = root();

    bool isFolder = false;
    bool implicit = false;
    if (stat) {
        isFolder = stat->isFolder();
        implicit = stat->getUsageMask() == 3;
    } else {
        isFolder = copyOf->getFlags() & ZT_ITEM_FOLDER;
        implicit = copyOf->getFlags() & ZT_ITEM_VIRTUAL;
    }
    if (isFolder && (implicit || !(options->getOptionFlags() & ZT_IOPT_REAL_FOLDERS))) {
        // A folder without an entry of its own exists only in the tree.
        ZtString path;
        if (stat) {
            path = stat->getName();
        } else {
            copyOf->getFullName(path, nullptr, true);
        }
        ZtString leaf;
        ArchiveFolder* parent = target->parsePath(leaf, path.c_str(), true, nullptr, false);
        if (!parent) throw ZtException(ZT_E_NO_OBJECT);
        if (leaf.isEmpty()) {
            // The path names a folder the walk already made.
            return ztArchiveFolderItemOf(target->findItem(path.c_str(), ZT_QUERY_FOLDERS));
        }
        if (ZtArchiveItem* existing = parent->findItemType(leaf.c_str(), ZT_QUERY_FOLDERS)) {
            return existing;
        }
        ZtPtr<ArchiveFolderItem> entry = ArchiveFolderItem::create(leaf.c_str(), ZT_ALL);
        ArchiveFolderItem* placed = parent->insertFolder(entry.get(), 0);
        if (!placed) throw ZtException(ZT_E_SINGLE_ITEM);
        return placed;
    }

    ZtPtr<ZipArchiveItem> item =
        copyOf ? ZipArchiveItem::create(*copyOf) : ZipArchiveItem::create();
    if (copyOf && !stat && !folder) {
        // A copy placed by nobody keeps its path: its tree name alone would land it in the root.
        ZtString path;
        copyOf->getFullName(path, nullptr, true);
        item->setName(path.c_str());
    }
    item->setFlags(insertFlags & 7, ZT_ITEM_STATE_MASK);
    if (stat) {
        // Without bit 0x4 of the extra selection only the DOS attribute bits are kept and no
        // Unix or NTFS field is written.
        const u16 statFlags = copyOf ? 0 : ((extraSelect() & 0x4) ? 0 : 4);
        item->setStat(*stat, statFlags);
    }
    item->setOptions(options);
    item->resetFlags();
    data->item = item;
    ZtArchiveItem* placed = target->addItem(item.get(), insertFlags | getFolderInsertFlags());
    if (!placed) {
        data->clear();
        throw ZtException(ZT_E_SINGLE_ITEM);
    }
    const u64 position = ++itemCount_;
    if (headerFlags_ & kHeaderMasked) {
        item->setStreamPosition(position, 0, ZipArchiveItem::kSecondaryPosition);
    }
    return placed;
}

// ---- New entries --------------------------------------------------------------------------------

ZtArchiveItem* ZipCreateArchive::addItemEx(ZtArchiveContext* context, ZtStat& stat,
                                           ZtArchiveFolder* folder, const wchar_t* sourcePath,
                                           ZtStream* data, ZtItemOptions* options, u32 addFlags) {
    requireOutput();
    if (!options) options = getItemOptions();
    ZtPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    ZtArchiveItem* placed = insertItem(nullptr, &stat, folder, options, addFlags, record.get());
    if (!record->item) return placed;
    ZtCompressMethod method;
    ZtPtr<ZtStream> target = data ? nullptr : linkTargetData(record->item.get(), stat, method);
    if (target) {
        data = target.get();
    } else if (data && (record->item->getFlags() & ZT_ITEM_FILE)) {
        method = getCompressMethod(stat, options);
    }
    if (sourcePath) addFinderInfo(record->item.get(), sourcePath);
    ZipArchiveItem* written = saveItem(context, method, data, options, record.get());
    record->clear();
    return written;
}

ZtPtr<ZtStream> ZipCreateArchive::linkTargetData(ZipArchiveItem* item, const ZtStat& stat,
                                                 ZtCompressMethod& method) {
    if (!item || !(item->getFlags() & ZT_ITEM_FILE) || (item->getAttributes() >> 28) != 0xA)
        return nullptr;
    if (!(stat.getUsageMask() & ZtStat::USE_LINK_NAME) || stat.getLinkName().isEmpty())
        return nullptr;
    ZtBuffer bytes;
    u32 length = 0;
    stat.getLinkName().convertToMultiByte(bytes, &length, ZT_CP_FILESYSTEM);
    if (length == 0) return nullptr;
    ZtPtr<ZtStream> stream = ztCreateMemoryStream(nullptr, length);
    if (!stream) throw ZtException(ZT_E_NO_OBJECT);
    if (stream->write(bytes.bytes(), length) != length) throw ZtException(ZT_E_SHORT_WRITE);
    stream->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    method = ZtCompressMethod(ZT_COMPRESS_STORE);
    method.setMethod(ZT_COMPRESS_STORE, 0, 0);
    return stream;
}

void ZipCreateArchive::addFinderInfo(ZipArchiveItem* item, const wchar_t* sourcePath) {
    if (!g_pFileSystem) throw ZtException(ZT_E_NO_OBJECT);
    u8 finder[32];
    if (!g_pFileSystem->getMacCmnFinderData(sourcePath, finder, sizeof(finder), 1)) return;
    u8 field[34];
    ztPutLE16(field, 1);
    std::memcpy(field + 2, finder, sizeof(finder));
    item->addExtraField(ZT_ZIP_EXTRA_FINDER_INFO, field, sizeof(field));
}

void ZipCreateArchive::storeWithoutData(ZtArchiveContext* context, ZipArchiveItem* item,
                                        ZtItemOptions* options, ZipCreateItemData* data) {
    item->setEncryptMethod(ZT_ENCRYPT_NONE, 0, 0);
    ZtCompressMethod stored(ZT_COMPRESS_STORE);
    stored.setMethod(ZT_COMPRESS_STORE, 0, 0);
    item->setCompressMethod(stored);
    // No data: a size the status record gave (a link's, a device's) is not stored.
    item->setSize(0);
    item->setCompressSize(0);
    item->setVersion(10);
    if (ProgressReporter* reporter = ztProgressReporterOf(context)) {
        reporter->notifyProgressResult(asRoot(), item, ZT_PROGRESS_STORE, nullptr, 0);
    }
    if (!(item->getFlags() & ZT_ITEM_FOLDER)) {
        setupHash(context, nullptr, options, data);
        saveHash(context, data);
    }
}

ZipArchiveItem* ZipCreateArchive::saveItem(ZtArchiveContext* context,
                                           const ZtCompressMethod& method, ZtStream* input,
                                           ZtItemOptions* options, ZipCreateItemData* data) {
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!data->item) throw ZtException(ZT_E_BAD_COMBINATION);
    const bool rewindable = input && (input->getStat(nullptr) & ZT_CAP_REWIND);
    return saveItemBody(context, method, input, rewindable, options, data);
}

ZipArchiveItem* ZipCreateArchive::saveItemBody(ZtArchiveContext* context,
                                               const ZtCompressMethod& method, ZtStream* input,
                                               bool rewindable, ZtItemOptions* options,
                                               ZipCreateItemData* data) {
    ZtStream* out = requireOutput();
    if (!options) options = getItemOptions();
    ZtPtr<ZipArchiveItem> item = data->item;
    data->context = context;
    bool begun = false;
    try {
        // Before anything can fail: an undo cuts the output back to here.
        if (!data->isStarted()) beginEntry(data);
        beginItemProgress(context, item.get());
        begun = true;
        item->setOptions(options);
        if ((item->getFlags() & ZT_ITEM_FOLDER) || !input) {
            storeWithoutData(context, item.get(), options, data);
            item->writeLocalHeader(out, extraSelect(), headerFlags_, codePageFor(item.get()));
        } else if (getArchiveFlags() & kFlagDescriptors) {
            setEncryptMethod(context, options, data);
            data->setSinglePass(true);
            writeStatic(context, input, options, method, data);
        } else {
            setEncryptMethod(context, options, data);
            data->setSinglePass(options->getOptionFlags() & kOptionSinglePass);
            if (rewindable) {
                ZtPtr<ZtStream> held = (getArchiveFlags() & ZT_WRITER_STREAM_MODE) || asSet(out)
                                           ? nullptr
                                           : holdSmallInput(input, item.get());
                if (held) {
                    input = held.get();
                    data->flags |= ZipCreateItemData::kStaged;
                }
                ZtCompressMethod current = method;
                item->setCompressMethod(current);
                for (u32 attempt = 0;; ++attempt) {
                    const u32 zip64Before = data->flags & ZipCreateItemData::kForceZip64;
                    if (writeData(context, input, options, current, data)) break;
                    // A third try would repeat the second.
                    if (attempt >= 2) throw ZtException(ZT_E_BAD_DATA);
                    if (!zip64Before && (data->flags & ZipCreateItemData::kForceZip64)) {
                        // The data outgrew the header's sizing: the same again with a Zip64 field.
                    } else {
                        // The compressed form came out larger: store the entry.
                        current.setMethod(ZT_COMPRESS_STORE, 0, 0);
                        setEncryptMethod(context, options, data);
                        item->setCompressMethod(current);
                    }
                    input->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
                }
            } else {
                data->setSinglePass(true);
                writeData(context, input, options, method, data);
            }
        }
        endItemProgress(context, item.get(), 0);
        return item.get();
    } catch (const ZtException& e) {
        entryFailed(context, data, begun, e.code, false);
        throw;
    } catch (...) {
        entryFailed(context, data, begun, ZT_E_OTHER, true);
        throw;
    }
}

ZtPtr<ZtStream> ZipCreateArchive::holdSmallInput(ZtStream* input, ZipArchiveItem* item) {
    if (item->getSize() > kStagedEntryLimit) return nullptr;
    // One byte more than the limit: a file that grew past it is found so.
    const u32 room = kStagedEntryLimit + 1;
    if (heldInput_.getLength() < room) heldInput_.allocate(room, false);
    ZtPtr<ZtStream> block = ztCreateMemoryStream(heldInput_.bytes(), room);
    u64 read = 0;
    u64 written = 0;
    input->copyTo(block.get(), room, &read, &written);
    if (written != read) throw ZtException(ZT_E_SHORT_WRITE);
    if (read == 0 || read > kStagedEntryLimit) {
        input->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        return nullptr;
    }
    return ztCreateMemoryStream(heldInput_.bytes(), static_cast<u32>(read));
}

bool ZipCreateArchive::writeData(ZtArchiveContext* context, ZtStream* input, ZtItemOptions* options,
                                 const ZtCompressMethod& method, ZipCreateItemData* data) {
    return (getArchiveFlags() & ZT_WRITER_STREAM_MODE)
               ? writeStaticTemp(context, input, options, method, data)
               : writeStatic(context, input, options, method, data);
}

// ---- Folders ------------------------------------------------------------------------------------

ZtArchiveItem* ZipCreateArchive::addFolder(ZtArchiveContext* context, ZtStat& stat,
                                           ZtArchiveFolder* folder, ZtItemOptions* options) {
    requireOutput();
    if (!options) options = getItemOptions();
    stat.setFolder(true);
    ZtPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    ZtArchiveItem* placed = insertItem(nullptr, &stat, folder, options, 2, record.get());
    if (!record->item) return placed;
    ZtPtr<ZipArchiveItem> item = record->item;
    bool begun = false;
    try {
        beginEntry(record.get());
        beginItemProgress(context, item.get());
        begun = true;
        item->setOptions(options);
        ZtCompressMethod stored(ZT_COMPRESS_STORE);
        stored.setMethod(ZT_COMPRESS_STORE, 0, 0);
        item->setCompressMethod(stored);
        item->setVersion(10);
        writeFolder(record.get());
        if (ProgressReporter* reporter = ztProgressReporterOf(context)) {
            reporter->notifyProgressResult(asRoot(), item.get(), ZT_PROGRESS_STORE, nullptr, 0);
        }
        endItemProgress(context, item.get(), 0);
    } catch (const ZtException& e) {
        entryFailed(context, record.get(), begun, e.code, false);
        throw;
    } catch (...) {
        entryFailed(context, record.get(), begun, ZT_E_OTHER, true);
        throw;
    }
    record->clear();
    return placed;
}

void ZipCreateArchive::writeFolder(ZipCreateItemData* data) {
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!data->item) throw ZtException(ZT_E_BAD_COMBINATION);
    ZtStream* out = requireOutput();
    ZipArchiveItem* item = data->item.get();
    item->setSize(0);
    item->setCompressSize(0);
    item->writeLocalHeader(out, extraSelect(), headerFlags_, codePageFor(item));
}

// ---- Entries the caller writes ------------------------------------------------------------------

ZtArchiveItem* ZipCreateArchive::addItemBeginEx(ZtArchiveContext* context, ZtStat& stat,
                                                ZtArchiveFolder* folder,
                                                ZtPtr<ZtStream>& dataStream, ZtItemOptions* options,
                                                u32 addFlags) {
    requireOutput();
    if (!options) options = getItemOptions();
    if (pendingItem_ && pendingItem_->item) {
        addItemEnd(context, true);
        requireOutput();
    } else if (pendingItem_) {
        pendingItem_->clear();
    }
    if (!pendingItem_) pendingItem_ = ZipCreateItemData::create();
    ZtPtr<ZipCreateItemData> record = pendingItem_;
    dataStream.reset();
    ZtArchiveItem* placed = insertItem(nullptr, &stat, folder, options, addFlags, record.get());
    if (!record->item) return placed;
    ZtPtr<ZipArchiveItem> item = record->item;
    bool begun = false;
    try {
        beginEntry(record.get());
        record->context = context;
        beginItemProgress(context, item.get());
        begun = true;
        item->setOptions(options);
        if (item->getFlags() & ZT_ITEM_FOLDER) {
            // A folder entry has no data for the caller to write.
            ZtCompressMethod stored(ZT_COMPRESS_STORE);
            stored.setMethod(ZT_COMPRESS_STORE, 0, 0);
            item->setCompressMethod(stored);
            item->setVersion(10);
            writeFolder(record.get());
            endItemProgress(context, item.get(), 0);
            record->clear();
            return placed;
        }
        const ZtCompressMethod method = getCompressMethod(stat, options);
        item->setCompressMethod(method);
        setEncryptMethod(context, options, record.get());
        dataStream = writeDynamicStart(context, options, method, record.get());
        return placed;
    } catch (const ZtException& e) {
        dataStream.reset();
        entryFailed(context, record.get(), begun, e.code, false);
        throw;
    } catch (...) {
        dataStream.reset();
        entryFailed(context, record.get(), begun, ZT_E_OTHER, true);
        throw;
    }
}

void ZipCreateArchive::addItemEnd(ZtArchiveContext* context, bool keep) {
    if (!pendingItem_ || !pendingItem_->item) return;
    requireOutput();
    ZtPtr<ZipCreateItemData> record = pendingItem_;
    ZtPtr<ZipArchiveItem> item = record->item;
    if (!keep) {
        if (record->progress) record->progress->close();
        endItemProgress(context, item.get(), 3);
        if (!rollbackItem(record.get())) {
            // Its bytes are in an output that cannot be cut back: the archive cannot stay.
            abort(context);
            throw ZtException(ZT_E_CANNOT_SAVE);
        }
        return;
    }
    try {
        writeDynamicEnd(context, record.get());
        endItemProgress(context, item.get(), 0);
    } catch (const ZtException& e) {
        entryFailed(context, record.get(), true, e.code, false);
        throw;
    } catch (...) {
        entryFailed(context, record.get(), true, ZT_E_OTHER, true);
        throw;
    }
    record->clear();
}

// ---- Copies and alternate streams ---------------------------------------------------------------

ZtArchiveItem* ZipCreateArchive::copyExistingItem(ZtArchiveContext* context,
                                                  ZtExtractArchive* source, ZtArchiveItem* item,
                                                  ZtArchiveFolder* folder, ZtStat* stat,
                                                  ZtItemOptions* options) {
    const StoredEncryptionCopy copying(this, holdsStoredEncryption(source, item));
    return copier_->addExistingItem(context, source, item, folder, stat, options);
}

u32 ZipCreateArchive::addExistingItemAltStream(ZtArchiveContext* context, ZtExtractArchive* source,
                                               ZtArchiveItem* sourceStreamItem, ZtArchiveItem* item,
                                               const wchar_t* streamName, u32 kind,
                                               ZtItemOptions* options, u32 flags) {
    const StoredEncryptionCopy copying(this, holdsStoredEncryption(source, sourceStreamItem));
    return copier_->addExistingItemAltStream(context, source, sourceStreamItem, item, streamName,
                                             kind, options, flags);
}

bool ZipCreateArchive::holdsStoredEncryption(ZtExtractArchive* source, ZtArchiveItem* item) {
    if (!source || !item) return false;
    ZtArchiveOptions* options = getArchiveOptions();
    if (options && (options->getFlags() & ZT_AOPT_NO_CD_CRYPT_COPY)) return false;
    if (storedEncryption_) return storedEncryption_(source, item);
    return (item->getFlags() & ZT_ITEM_ENCRYPTED) != 0;
}

bool ZipCreateArchive::isCopyingStoredEncryption() const noexcept {
    return t_storedEncryptionCopy == this;
}

void ZipCreateArchive::writeCopy(ZtArchiveContext* context, ZtExtractArchive* source,
                                 ZipArchiveItem* sourceItem, ZtItemOptions* options,
                                 ZipCreateItemData* data) {
    copier_->writeCopy(context, source, sourceItem, options, data);
}

u32 ZipCreateArchive::addItemAltStream(ZtArchiveContext* context, ZtArchiveItem* item,
                                       const wchar_t* streamName, u32 kind, ZtStream* data,
                                       ZtItemOptions* options, u32 flags) {
    (void)flags;
    requireOutput();
    ZipArchiveItem* main = ZipArchiveItem::from(item);
    if (!main || main->getMainItem() || (main->getFlags() & ZT_ITEM_ALT_STREAM) || !streamName ||
        !data || main->getArchive() != asRoot()) {
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    if (!options) options = getItemOptions();
    ZtPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    ZtPtr<ZipArchiveItem> stream = ZipArchiveItem::create();
    stream->setName(streamName);
    stream->setDate(main->getDate(ZT_DATE_MODIFY), ZT_DATE_MODIFY);
    stream->setFlags(ZT_ITEM_ADDED, 0);
    main->addAltStream(stream.get(), kind);
    record->item = stream;
    ++itemCount_;
    ZtStat size;
    size.setUsageMask(0);
    data->getStat(&size);
    if (size.getUsageMask() & ZtStat::USE_SIZE) stream->setSize(size.getSize());
    saveItem(context, options->getCompressMethod(), data, options, record.get());
    record->clear();
    return 1;
}

// ---- The compressing stream ---------------------------------------------------------------------

ZtPtr<ZtCompressStream> ZipCreateArchive::getCompressStream(ZtArchiveContext* context,
                                                            ZtStream* target,
                                                            const ZtCompressMethod& method) {
    (void)context;
    if (!target) throw ZtException(ZT_E_BAD_ARGUMENT);
    const ZT_COMPRESS_METHOD id = method.getMethodID();
    if (id == ZT_COMPRESS_STORE) return CompressStream::create(target, true);
    if (getArchiveFlags() & kFlagMultiThreaded) {
        return CompressStream::create(getSession(), target, true, id, method.getLevel(),
                                      method.getOptions(), 0x8000);
    }
    if (cachedCompressor_ && cachedCompressor_->getCompressMethodID() == id) {
        cachedCompressor_->reset(target, method.getLevel(), method.getOptions());
        return cachedCompressor_;
    }
    releaseCachedCompressor();
    cachedCompressor_ = CompressStream::create(getSession(), target, true, id, method.getLevel(),
                                               method.getOptions(), 0x8000);
    return cachedCompressor_;
}

// ---- Encryption ---------------------------------------------------------------------------------

void ZipCreateArchive::setEncryptMethod(ZtArchiveContext* context, ZtItemOptions* options,
                                        ZipCreateItemData* data) {
    encryption_->setEncryptMethod(context, options, data);
}

// ---- Hashes -------------------------------------------------------------------------------------

void ZipCreateArchive::setupHash(ZtArchiveContext* context, ZtStream* target,
                                 ZtItemOptions* options, ZipCreateItemData* data) {
    (void)context;
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!data->item) throw ZtException(ZT_E_BAD_COMBINATION);
    if (data->item->getFlags() & ZT_ITEM_FOLDER) return;
    if (!options) options = getItemOptions();
    if (!options) throw ZtException(ZT_E_NO_OBJECT);
    const u16 crc = (data->flags & ZipCreateItemData::kCrcByCompressor) ? 0 : 1;
    data->hashStream = HashStream::create(getSession(), target, crc);
    data->hashStream->setContentType(options->getContentType());
    // The signers: the archive's signer alone when every entry must carry it, else the entry's.
    data->signers.clear();
    ZtArchiveOptions* archiveOptions = getArchiveOptions();
    if (archiveOptions && (archiveOptions->getAuthMethod() & 0x8) &&
        archiveOptions->getSignatureCount() != 0) {
        u16 hashAlg = 0;
        ZtPtr<ZtCertificate> signer = archiveOptions->getSignature(0, &hashAlg, nullptr);
        if (signer) data->signers.emplace_back(signer, hashAlg);
    } else if (options->getAuthMethod() & 0x2) {
        for (u32 i = 0, n = options->getSignatureCount(); i < n; ++i) {
            u16 hashAlg = 0;
            ZtPtr<ZtCertificate> signer = options->getSignature(i, &hashAlg, nullptr);
            if (signer) data->signers.emplace_back(signer, hashAlg);
        }
    }
    for (const auto& signer : data->signers) data->hashStream->createHash(signer.second);
    if (options->getAuthMethod() & 0x80) {
        data->flags |= ZipCreateItemData::kZeroSignatures;
    } else {
        data->flags &= ~ZipCreateItemData::kZeroSignatures;
    }
}

void ZipCreateArchive::saveHash(ZtArchiveContext* context, ZipCreateItemData* data) {
    (void)context;
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!data->item) throw ZtException(ZT_E_BAD_COMBINATION);
    if (data->item->getFlags() & ZT_ITEM_FOLDER) return;
    if (!data->hashStream) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!(data->flags & ZipCreateItemData::kCrcByCompressor))
        data->item->setCheckSum(data->hashStream->getCheckSum(1));
    data->item->setContentType(data->hashStream->getContentType());
    if (!data->signers.empty()) {
        const u32 made = signHash(context, data);
        // An archive whose every entry must carry the archive's signer is not written with an
        // entry that lacks it.
        ZtArchiveOptions* archiveOptions = getArchiveOptions();
        if (made == 0 && archiveOptions && (archiveOptions->getAuthMethod() & 0x8))
            throw ZtException(ZT_E_ZIP_HASH_MISMATCH);
    }
    data->hashStream.reset();
}

u32 ZipCreateArchive::signHash(ZtArchiveContext* context, ZipCreateItemData* data) {
    if (!data || !data->hashStream) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!data->item) throw ZtException(ZT_E_BAD_COMBINATION);
    ProgressReporter* reporter = ztProgressReporterOf(context);
    u32 count = 0;
    std::vector<std::pair<ZtPtr<ZtCertificate>, u16>> made;
    for (const auto& [certificate, hashAlg] : data->signers) {
        try {
            ZtPtr<ZtHash> digest = data->hashStream->getHash(hashAlg);
            ZtBaseCert* base = ztGetInterface<ZtBaseCert>(certificate.get(), ZT_IID_BASE_CERT);
            if (!digest || !base) throw ZtException(ZT_E_NO_OBJECT);
            CertificateID id;
            base->getCertificateID(id);
            signatureState_->addSignatureCert(certificate.get(), id);
            CAVMethod record;
            record.setHashAlgorithm(hashAlg);
            record.getCertificateID() = id;
            if (!base->signHash(getSession(), digest.get(), record.getSignature(), 0) ||
                record.getSignature().getLength() == 0)
                throw ZtException(ZT_E_NO_OBJECT);
            if (data->flags & ZipCreateItemData::kZeroSignatures) {
                ZtBuffer& signature = record.getSignature();
                std::memset(signature.bytes(), 0, signature.getLength());
            }
            ZtBuffer bytes;
            const u32 size = record.sizeMax(0);
            bytes.allocate(size, false);
            const u32 length = record.save(bytes.bytes(), size, 0);
            data->item->appendExtraField(ZT_ZIP_EXTRA_SIGNATURE, bytes.bytes(), length);
            made.emplace_back(certificate, hashAlg);
            ++count;
        } catch (const ZtException& e) {
            if (e.code == ZT_E_CANCEL) throw;
            ZtString name;
            certificate->getText(name, u32{ZT_CERT_SUBJECT} | ZT_CERT_OPT_ATTRIBUTE);
            if (reporter &&
                reporter->notifyProgressResult(asRoot(), data->item.get(), ZT_PROGRESS_SIGN,
                                               name.c_str(), e.code) == ZT_ANSWER_CANCEL)
                throw;
        }
    }
    data->signers = std::move(made);
    reportAuthenticationInformation(context, data->item.get(), data, nullptr, 0);
    data->signers.clear();
    return count;
}

void ZipCreateArchive::reportAuthenticationInformation(ZtArchiveContext* context,
                                                       ZipArchiveItem* item,
                                                       ZipCreateItemData* data,
                                                       ZtCertificate* signer, u16 hashAlg) {
    if (!context || !(context->getFlags() & 0x2)) return;
    ZtPtr<AuthenticationInformation> report = AuthenticationInformation::create();
    if (!report) throw ZtException(ZT_E_NO_OBJECT);
    if (signer && hashAlg) {
        report->add(signer, hashAlg, 0);
    } else if (item && data) {
        // The signatures just made, in field order (a fresh signature has status 0).
        for (const auto& [certificate, alg] : data->signers) report->add(certificate.get(), alg, 0);
        if (report->getSignatureCount() == 0) return;
    } else {
        return;
    }
    ztSetSecurityInformation(context, asRoot(), item, nullptr, report.get(), false);
}

// ---- Pieces every layout uses -------------------------------------------------------------------

void ZipCreateArchive::runChain(ZtArchiveContext* context, ZtStream* input, ZtItemOptions* options,
                                ZipCreateItemData* data, ProgressStream* progress, bool stored) {
    ZipArchiveItem* item = data->item.get();
    const u64 total = item->getSize();
    ZtCompressStreamCopyFrom* pull = ztGetInterface<ZtCompressStreamCopyFrom>(
        data->compressStream.get(), ZT_IID_COMPRESS_STREAM_COPY_FROM);
    if (pull) {
        // A codec that must see its whole input pulls it: through the hash, the translation and
        // the progress stream from the input.
        progress->reset(input, item, ZT_PROGRESS_COMPRESS, total, nullptr);
        ZtPtr<ZtStream> translated = getTranslateStream(context, progress, options);
        setupHash(context, translated.get(), options, data);
        pull->copyFrom(data->hashStream.get(), total, nullptr, nullptr);
        return;
    }
    setupHash(context, data->compressStream.get(), options, data);
    ZtPtr<ZtStream> translated = getTranslateStream(context, data->hashStream.get(), options);
    progress->reset(translated.get(), item, stored ? ZT_PROGRESS_STORE : ZT_PROGRESS_COMPRESS,
                    total, nullptr);
    input->copyTo(progress, ~u64(0), nullptr, nullptr);
}

void ZipCreateArchive::finishSizes(ZtArchiveContext* context, ZipCreateItemData* data) {
    ZipArchiveItem* item = data->item.get();
    item->setSize(data->compressStream->getNormalBytes());
    // Whatever reached the output: the compressed bytes and all encryption added.
    item->setCompressSize(data->gate->getCount());
    item->setVersion(10);
    saveHash(context, data);
}

void ZipCreateArchive::writeLocalHeaderNow(ZipCreateItemData* data, u32 headerFlags) {
    ZtStream* out = requireOutput();
    ZipArchiveItem* item = data->item.get();
    const u32 size = item->getLocalHeaderSize(data->headerInfo, extraSelect(), 0, headerFlags,
                                              codePageFor(item));
    if (headerFlags & kHeaderReserve) {
        if (!out->reserve(size, 1)) throw ZtException(ZT_E_SHORT_WRITE);
        out->seek(-static_cast<i64>(size), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
    }
    data->headerOffset = static_cast<u64>(out->tell());
    data->headerSegment = out->getSegment();
    if (item->writeLocalHeader(out, data->headerInfo) != size) {
        throw ZtException(ZT_E_SHORT_WRITE);
    }
}

void ZipCreateArchive::writeDataDescriptor(ZipArchiveItem* item, bool zip64) {
    ZtStream* out = requireOutput();
    ZipDataDescriptor descriptor;
    u32 bits = 0;
    // AE-2 keeps the CRC-32 out of every header: it would tell about the plaintext.
    const bool ae2 =
        item->isWinZipAES() && item->getEncryptMethod(&bits, nullptr) == ZT_ENCRYPT_AE2;
    descriptor.crc32 = ae2 ? 0 : item->getCheckSum();
    descriptor.compressedSize = item->getCompressSize();
    descriptor.size = item->getSize();
    u8 bytes[24];
    const u32 length = descriptor.assemble(bytes, true, zip64);
    ztStreamWriteAll(out, bytes, length);
}

void ZipCreateArchive::writeTempToOutput(ZtArchiveContext* context, ZipCreateItemData* data) {
    ZtStream* out = requireOutput();
    ZipArchiveItem* item = data->item.get();
    ZtPtr<ZtStream> temp = data->tempStream;
    temp->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    const u32 flags = finalHeaderFlags(item);
    writeLocalHeaderNow(data, flags);
    const u64 stored = item->getCompressSize();
    ZtPtr<ProgressStream> progress = ProgressStream::create(context, asRoot());
    progress->reset(out, item, ZT_PROGRESS_COPY, stored, nullptr);
    u64 read = 0;
    u64 written = 0;
    temp->copyTo(progress.get(), stored, &read, &written);
    if (read != stored) throw ZtException(ZT_E_TRUNCATED);
    if (written != read) throw ZtException(ZT_E_SHORT_WRITE);
    progress->close();
    data->tempStream.reset();
    if (item->getGeneralFlags() & kZipFlagDescriptor) {
        writeDataDescriptor(item, data->headerInfo.zip64Length != 0);
    }
}

// ---- Rewrite in place and the data-descriptor form
// -----------------------------------------------

bool ZipCreateArchive::writeStatic(ZtArchiveContext* context, ZtStream* input,
                                   ZtItemOptions* options, const ZtCompressMethod& method,
                                   ZipCreateItemData* data) {
    if (!input || !options || !data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!data->item) throw ZtException(ZT_E_BAD_COMBINATION);
    ZtStream* out = requireOutput();
    ZipArchiveItem* item = data->item.get();
    if (!data->isStarted()) beginEntry(data);
    ZtPtr<ProgressStream> progress = ProgressStream::create(context, asRoot());
    item->setCompressMethodID(method.getMethodID());
    const bool descriptors = getArchiveFlags() & kFlagDescriptors;
    // Nothing of a staged entry reaches the output before its data is complete.
    const bool staged = !descriptors && (data->flags & ZipCreateItemData::kStaged);

    u32 headerSize = 0;
    if (descriptors) {
        // The header goes first, with zero sizes and CRC-32 and a Zip64 field, so that a reader
        // knows the 24-byte descriptor after the data.
        item->setGeneralFlags(static_cast<u16>(item->getGeneralFlags() | kZipFlagDescriptor));
        const u64 size = item->getSize();
        item->setSize(0);
        item->setCompressSize(0);
        item->setCheckSum(0);
        writeLocalHeaderNow(data, headerFlags_ | ZipArchiveItem::kHeaderForceZip64);
        item->setSize(size);
    } else {
        const bool zip64 = data->isSinglePass() || (data->flags & ZipCreateItemData::kForceZip64);
        const u32 flags = headerFlags_ | (zip64 ? ZipArchiveItem::kHeaderForceZip64 : 0);
        headerSize = item->getLocalHeaderSize(data->headerInfo, extraSelect(), data->overhead,
                                              flags, codePageFor(item));
        if (!staged && !out->reserve(headerSize, 1)) throw ZtException(ZT_E_SHORT_WRITE);
        data->headerOffset = static_cast<u64>(out->tell()) - (staged ? 0 : headerSize);
        data->headerSegment = out->getSegment();
    }
    if (staged) {
        ZtArchiveOptions* archiveOptions = getArchiveOptions();
        if (!archiveOptions) throw ZtException(ZT_E_NO_OBJECT);
        if (!stage_) stage_ = TempBufferStream::create(archiveOptions->getTempPath(), kStageMemory);
        stage_->close();
    }

    data->gate = ZipOutputGate::create(staged ? stage_.get() : out);
    ZtPtr<ZtStream> cipher = encryption_->openCipherStream(context, data->gate.get(), data);
    data->compressStream = getCompressStream(context, cipher.get(), method);
    runChain(context, input, options, data, progress.get(), isStored(method));
    data->compressStream->close();
    ZipEntryEncryption::closeCipherStream(data);
    const u64 normal = data->compressStream->getNormalBytes();
    const u64 compressed = data->compressStream->getCompressBytes();
    const u64 stored = data->gate->getCount();

    auto cutBack = [&]() {
        data->gate->cut();
        progress->close();
        data->hashStream.reset();
        data->compressStream.reset();
        data->gate.reset();
        if (staged) {
            stage_->close();
            return;
        }
        out->seek(static_cast<i64>(data->getStartOffset()), ZT_SEEK_BEGIN, data->getStartSegment());
        out->setSize(data->getStartOffset());
    };
    if (!isStored(method) && !data->isSinglePass() && compressed > normal &&
        (!descriptors || canCutOutput())) {
        cutBack();
        return false;
    }
    if (!descriptors && data->headerInfo.zip64Length == 0 &&
        (normal >= kCreateEscape || stored >= kCreateEscape)) {
        // The data outgrew what its status said: the header needs a Zip64 field it has no room
        // for. Written again with one.
        cutBack();
        data->flags |= ZipCreateItemData::kForceZip64;
        return false;
    }
    finishSizes(context, data);
    progress->close();
    data->compressStream.reset();
    data->gate.reset();

    if (descriptors) {
        writeDataDescriptor(item, true);
        return true;
    }
    const i64 end = out->tell();
    const u32 endSegment = out->getSegment();
    if (!staged)
        out->seek(static_cast<i64>(data->headerOffset), ZT_SEEK_BEGIN, data->headerSegment);
    // The header goes into the room sized for it; fields that changed their length since then
    // would overwrite the data.
    ZipArchiveItem::HeaderInfo check;
    item->getLocalHeaderSize(check, extraSelect(), data->overhead, data->headerInfo.headerFlags,
                             codePageFor(item));
    if (check.extraLength != data->headerInfo.extraLength ||
        check.nameLength != data->headerInfo.nameLength) {
        throw ZtException(ZT_E_ZIP_EXTRA_TOO_LARGE);
    }
    if (staged) {
        // The header is made in memory and the staged data follows it; the entry is on the file
        // (or failed as this entry) before the next one begins, as a header rewritten in place is.
        if (headerBlock_.getLength() < headerSize) headerBlock_.allocate(headerSize, false);
        ZtPtr<ZtStream> header = ztCreateMemoryStream(headerBlock_.bytes(), headerSize);
        if (item->writeLocalHeader(header.get(), data->headerInfo) != headerSize) {
            throw ZtException(ZT_E_SHORT_WRITE);
        }
        // Where the header stands in the output, which its writing took from the memory block.
        item->setStreamPosition(data->headerOffset, data->headerSegment, 0);
        ztStreamWriteAll(out, headerBlock_.bytes(), headerSize);
        stage_->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        u64 read = 0;
        u64 written = 0;
        stage_->copyTo(out, stored, &read, &written);
        if (read != stored) throw ZtException(ZT_E_TRUNCATED);
        if (written != read) throw ZtException(ZT_E_SHORT_WRITE);
        stage_->close();
        out->flush();
    } else {
        if (item->writeLocalHeader(out, data->headerInfo) != headerSize) {
            throw ZtException(ZT_E_SHORT_WRITE);
        }
        out->seek(end, ZT_SEEK_BEGIN, endSegment);
    }
    if (item->getGeneralFlags() & kZipFlagDescriptor) {
        writeDataDescriptor(item, data->headerInfo.zip64Length != 0);
    }
    return true;
}

// ---- Through a temporary buffer -----------------------------------------------------------------

bool ZipCreateArchive::writeStaticTemp(ZtArchiveContext* context, ZtStream* input,
                                       ZtItemOptions* options, const ZtCompressMethod& method,
                                       ZipCreateItemData* data) {
    if (!input || !options || !data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!data->item) throw ZtException(ZT_E_BAD_COMBINATION);
    requireOutput();
    ZipArchiveItem* item = data->item.get();
    if (!data->isStarted()) beginEntry(data);
    ZtArchiveOptions* archiveOptions = getArchiveOptions();
    if (!archiveOptions) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ProgressStream> progress = ProgressStream::create(context, asRoot());
    item->setCompressMethodID(method.getMethodID());

    // Whatever the buffer holds (and spills to its unnamed 0600 file) has passed the cipher.
    data->tempStream =
        TempBufferStream::create(archiveOptions->getTempPath(), tempMemoryFor(item->getSize()));
    data->gate = ZipOutputGate::create(data->tempStream.get());
    ZtPtr<ZtStream> cipher = encryption_->openCipherStream(context, data->gate.get(), data);
    data->compressStream = getCompressStream(context, cipher.get(), method);
    runChain(context, input, options, data, progress.get(), isStored(method));
    // Falling back on stored, nothing has reached the output.
    if (!closeTempChain(context, method, data, progress.get())) return false;
    writeTempToOutput(context, data);
    return true;
}

bool ZipCreateArchive::closeTempChain(ZtArchiveContext* context, const ZtCompressMethod& method,
                                      ZipCreateItemData* data, ProgressStream* progress) {
    data->compressStream->close();
    if (data->flags & ZipCreateItemData::kCrcByCompressor) {
        auto* parted = dynamic_cast<ParallelDeflateCompressStream*>(data->compressStream.get());
        if (!parted) throw ZtException(ZT_E_BAD_COMBINATION);
        data->item->setCheckSum(parted->getCrc32());
    }
    ZipEntryEncryption::closeCipherStream(data);
    const u64 normal = data->compressStream->getNormalBytes();
    const u64 compressed = data->compressStream->getCompressBytes();
    if (!isStored(method) && !data->isSinglePass() && compressed > normal) {
        data->gate->cut();
        progress->close();
        data->hashStream.reset();
        data->compressStream.reset();
        data->gate.reset();
        data->tempStream.reset();
        return false;
    }
    finishSizes(context, data);
    progress->close();
    data->compressStream.reset();
    data->gate.reset();
    return true;
}

// ---- Caller-driven entries ----------------------------------------------------------------------

ZtPtr<ZtStream> ZipCreateArchive::writeDynamicStart(ZtArchiveContext* context,
                                                    ZtItemOptions* options,
                                                    const ZtCompressMethod& method,
                                                    ZipCreateItemData* data) {
    if (!options || !data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!data->item) throw ZtException(ZT_E_BAD_COMBINATION);
    ZtStream* out = requireOutput();
    ZtArchiveOptions* archiveOptions = getArchiveOptions();
    if (!archiveOptions) throw ZtException(ZT_E_NO_OBJECT);
    ZipArchiveItem* item = data->item.get();
    if (!data->isStarted()) beginEntry(data);
    data->progress = ProgressStream::create(context, asRoot());
    data->options = options;
    data->method = method;
    const u64 total = item->getSize();

    if (!isStored(method)) {
        // A codec that pulls its whole input cannot take the caller's writes: the plain data is
        // staged and the entry written as from a stream at the end. (An entry that is to be
        // encrypted may not be staged in the clear; the encryption set-up refuses it first.)
        ZtPtr<ZtStream> sink = MemoryStream::create(nullptr, 256);
        ZtPtr<ZtCompressStream> probe = getCompressStream(context, sink.get(), method);
        const bool pulls = probe->getInterface(ZT_IID_COMPRESS_STREAM_COPY_FROM) != nullptr;
        try {
            // Only the codec's empty ending goes into the sink.
            probe->close();
        } catch (const ZtException&) {
        }
        if (pulls) {
            data->stage =
                TempBufferStream::create(archiveOptions->getTempPath(), kDynamicBufferMemory);
            data->progress->reset(data->stage.get(), item, ZT_PROGRESS_COMPRESS, total, nullptr);
            return ZtPtr<ZtStream>(data->progress.get());
        }
    }

    ZtStream* target = out;
    if (getArchiveFlags() & kFlagDescriptors) {
        item->setGeneralFlags(static_cast<u16>(item->getGeneralFlags() | kZipFlagDescriptor));
        item->setSize(0);
        item->setCompressSize(0);
        item->setCheckSum(0);
        writeLocalHeaderNow(data, headerFlags_ | ZipArchiveItem::kHeaderForceZip64);
    } else if (getArchiveFlags() & ZT_WRITER_STREAM_MODE) {
        data->tempStream =
            TempBufferStream::create(archiveOptions->getTempPath(), kDynamicBufferMemory);
        target = data->tempStream.get();
    } else {
        // The size is not known yet: the header gets a Zip64 field whatever comes.
        item->setSize(kCreateEscape);
        item->setCompressSize(kCreateEscape);
        const u32 headerSize = item->getLocalHeaderSize(
            data->headerInfo, extraSelect(), data->overhead, headerFlags_, codePageFor(item));
        if (!out->reserve(headerSize, 1)) throw ZtException(ZT_E_SHORT_WRITE);
        data->headerOffset = static_cast<u64>(out->tell()) - headerSize;
        data->headerSegment = out->getSegment();
    }
    data->gate = ZipOutputGate::create(target);
    ZtPtr<ZtStream> cipher = encryption_->openCipherStream(context, data->gate.get(), data);
    data->compressStream = getCompressStream(context, cipher.get(), method);
    setupHash(context, data->compressStream.get(), options, data);
    ZtPtr<ZtStream> translated = getTranslateStream(context, data->hashStream.get(), options);
    data->progress->reset(translated.get(), item,
                          isStored(method) ? ZT_PROGRESS_STORE : ZT_PROGRESS_COMPRESS, total,
                          nullptr);
    return ZtPtr<ZtStream>(data->progress.get());
}

void ZipCreateArchive::writeDynamicEnd(ZtArchiveContext* context, ZipCreateItemData* data) {
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!data->item) throw ZtException(ZT_E_BAD_COMBINATION);
    ZtStream* out = requireOutput();
    ZipArchiveItem* item = data->item.get();

    if (data->stage) {
        ZtPtr<ZtStream> stage = std::move(data->stage);
        data->progress->close();
        ZtStat held;
        stage->getStat(&held);
        item->setSize(held.getSize());
        stage->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        ZtPtr<ZtItemOptions> options = data->options;
        ZtCompressMethod current = data->method;
        for (u32 attempt = 0;; ++attempt) {
            const u32 zip64Before = data->flags & ZipCreateItemData::kForceZip64;
            if (writeData(context, stage.get(), options.get(), current, data)) break;
            if (attempt >= 2) throw ZtException(ZT_E_BAD_DATA);
            if (zip64Before || !(data->flags & ZipCreateItemData::kForceZip64)) {
                current.setMethod(ZT_COMPRESS_STORE, 0, 0);
                setEncryptMethod(context, options.get(), data);
                item->setCompressMethod(current);
            }
            stage->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        }
        return;
    }

    // The caller's data is complete: flush what the translation still holds, end the codec.
    data->progress->flush();
    data->progress->close();
    data->compressStream->close();
    ZipEntryEncryption::closeCipherStream(data);
    finishSizes(context, data);
    data->compressStream.reset();
    data->gate.reset();

    if (getArchiveFlags() & kFlagDescriptors) {
        writeDataDescriptor(item, true);
    } else if (getArchiveFlags() & ZT_WRITER_STREAM_MODE) {
        writeTempToOutput(context, data);
    } else {
        const i64 end = out->tell();
        const u32 endSegment = out->getSegment();
        out->seek(static_cast<i64>(data->headerOffset), ZT_SEEK_BEGIN, data->headerSegment);
        if (item->writeLocalHeader(out, data->headerInfo) != data->headerInfo.headerSize) {
            throw ZtException(ZT_E_SHORT_WRITE);
        }
        out->seek(end, ZT_SEEK_BEGIN, endSegment);
        if (item->getGeneralFlags() & kZipFlagDescriptor) {
            writeDataDescriptor(item, data->headerInfo.zip64Length != 0);
        }
    }
}

// ---- Saving ------------------------------------------------------------------------------------

ZtPtr<ZtExtractArchive> ZipCreateArchive::openResult(ZtStream* reopened) {
    if (!reopened) return nullptr;
    ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    reader->initialize(getSession(), getArchiveOptions(), getItemOptions(), reopened, root());
    if (signatureState_) reader->setSignatureState(signatureState_.get());
    return reader;
}

ZtPtr<ZtStream> ZipCreateArchive::makeExtractStream(ZtArchiveContext* context, const ZtStat* stat) {
    ZtPtr<ZipMultiStream> set(asSet(output()));
    if (!set) return CreateArchive::makeExtractStream(context, stat);
    set->flush();
    ZtString path = set->getFolder();
    path.append(set->getFileName().c_str());
    const u32 count = set->getSegmentCount();
    std::vector<ZtString> names;
    for (u32 i = 0; i < count; ++i) {
        const wchar_t* name = set->getSegmentName(i);
        names.emplace_back(name ? name : L"");
    }
    const u16 mode = static_cast<u16>(set->getFlags() &
                                      (ZipMultiStream::FLAG_SFX | ZipMultiStream::FLAG_SPANNED));
    set->close();
    set->setContext(nullptr);
    set->setRootFolder(nullptr);
    releaseOutput();
    if (getArchiveFlags() & ZT_WRITER_NO_REOPEN) return nullptr;

    ZtPtr<ZipMultiStream> reading = ZipMultiStream::create(context, path.c_str(), nullptr, ~u64(0),
                                                           mode, asRoot(), getArchiveOptions());
    reading->setSegmentCount(count);
    for (u32 i = 0; i < count; ++i) {
        if (!names[i].isEmpty()) reading->setSegmentName(i, names[i].c_str());
    }
    // A set that cannot be opened again is still written; there is just no reader over it.
    if (!reading->openSegment(count - 1)) return nullptr;
    return reading;
}

u32 ZipCreateArchive::deleteArchive() {
    ZtPtr<ZipMultiStream> set(asSet(output()));
    if (!set) return CreateArchive::deleteArchive();
    set->setContext(nullptr);
    set->setRootFolder(nullptr);
    releaseOutput();
    try {
        return set->deleteFiles();
    } catch (const ZtException&) {
        return 5;
    }
}

void ZipCreateArchive::setCentralExtraData(const u8* data, u32 length) {
    directory_->setCentralExtraData(data, length);
}

ZtPtr<ZtExtractArchive> ZipCreateArchive::save(ZtArchiveContext* context) {
    requireOutput();
    // An entry the caller opened and never ended is finished as addItemEnd(true) finishes it.
    if (pendingItem_ && pendingItem_->item) addItemEnd(context, true);
    requireOutput();
    releaseCachedCompressor();
    try {
        return directory_->write(context, [&]() {
            // The finished file is closed (and given its status record) and opened for reading:
            // the result is the ZIP reader over it and over this writer's tree, so that the
            // caller goes on without loading the directory again. (The end record, the archive
            // extra data record and the directory's per-file method join the reader with the
            // encryption and signature services that need them.)
            ZtPtr<ZtStream> reopened = makeExtractStream(context, nullptr);
            finished_ = true;
            return openResult(reopened.get());
        });
    } catch (...) {
        // Never an output without its complete directory.
        try {
            abort(context);
        } catch (...) {
        }
        throw;
    }
}

void ZipCreateArchive::keepReadComment(const wchar_t* comment) {
    setComment(comment);
    directory_->keepReadComment(comment);
}

void ZipCreateArchive::setCertificateStore(u16 kind, ZtCertificateStore* store) {
    if (!store) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!signatureState_) throw ZtException(ZT_E_NO_OBJECT);
    if (kind != ZT_ZIP_EXTRA_CERT_STORE && kind != ZT_ZIP_EXTRA_RECIPIENTS) return;
    signatureState_->addStore(kind, store);
}
