// ZipEntryCopier: copies of entries of other archives and of their alternate streams, written into
// the ZIP writer through its entry operations.
#include "zip/zip_entry_copier.h"

#include <cstring>

#include "streams/temp_buffer_stream.h"
#include "zip/extra_field.h"
#include "zip/zip_create_archive.h"
#include "zip/zip_extra_layouts.h"
#include "zip/zip_extract_archive.h"
#include "zip/zip_general_flags.h"

namespace {

constexpr u32 kCopierEscape = 0xFFFFFFFFu;
constexpr u32 kCopierWidth = ZT_EXTRA_WIDTH_HEADER;
// Extract flags of a ZIP source: the stored bytes; the content.
constexpr u32 kExtractStored = 0x1;
constexpr u32 kExtractContent = 0x6;
// Extract flags of another format's reader: an alternate stream's data.
constexpr u32 kExtractOtherStream = 0xE;
// Room of the temporary buffer of a re-encrypted copy.
constexpr u32 kReencryptMemory = 0x100000;

// Whether `source` is the engine's ZIP reader: its ZIP face (interface 34), or its class (167).
bool isZipReader(ZtExtractArchive* source) {
    return source->getInterface(ZT_IID_ZIP_EXTRACT_ARCHIVE) ||
           source->getInterface(ZT_CID_ZIP_EXTRACT_ARCHIVE);
}

// The ZIP reader behind `source` (which isZipReader found to be one).
ZipExtractArchive& zipReaderOf(ZtExtractArchive* source) {
    ZtObject* face = source->getInterface(ZT_CID_ZIP_EXTRACT_ARCHIVE);
    if (!face) throw ZtException(ZT_E_BAD_ARGUMENT);
    return *static_cast<ZipExtractArchive*>(static_cast<ZtExtractArchive*>(face));
}

// Removes field `id` from a block held in `buffer` (length in `length`).
void dropField(ZtBuffer& buffer, u32& length, u16 id) {
    if (length) length = ztDelExtraField(buffer.bytes(), id, length, kCopierWidth);
}

}  // namespace

ZipEntryCopier::ZipEntryCopier(ZipCreateArchive& writer) noexcept : writer_(writer) {}

ZipEntryCopier::~ZipEntryCopier() = default;

// ---- Entries of other archives ------------------------------------------------------------------

ZtArchiveItem* ZipEntryCopier::addExistingItem(ZtArchiveContext* context, ZtExtractArchive* source,
                                               ZtArchiveItem* item, ZtArchiveFolder* folder,
                                               ZtStat* stat, ZtItemOptions* options) {
    writer_.requireOutput();
    if (!source || !item) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!options) options = writer_.getItemOptions();
    if (source->getArchiveType() != ZT_ARCHIVE_ZIP) {
        // A symbolic link goes in as the writer adds one from disk: its Unix type, its target as
        // its data; a hard link (ZIP keeps none) as the data of the entry it stands for.
        ZtStat status;
        CreateArchive::copyStatus(item, folder, stat, status);
        ZtPtr<ZtStream> data = CreateArchive::copyData(context, source, item, status,
                                                       CreateArchive::kKeepsSymbolicLinks);
        return writer_.addItemEx(context, status, folder, nullptr, data.get(), options,
                                 ZT_ADD_APPEND);
    }
    ZipArchiveItem* sourceItem = ZipArchiveItem::from(item);
    if (!isZipReader(source) || !sourceItem) throw ZtException(ZT_E_BAD_ARGUMENT);
    return copyZipItem(context, source, sourceItem, folder, stat, options);
}

ZtArchiveItem* ZipEntryCopier::copyZipItem(ZtArchiveContext* context, ZtExtractArchive* source,
                                           ZipArchiveItem* sourceItem, ZtArchiveFolder* folder,
                                           ZtStat* stat, ZtItemOptions* options) {
    writer_.requireOutput();
    ZtPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    ZtArchiveItem* placed =
        writer_.insertItem(sourceItem, stat, folder, options, ZT_ADD_APPEND, record.get());
    if (!record->item) return placed;
    ZtPtr<ZipArchiveItem> copy = record->item;
    bool begun = false;
    try {
        // Before anything can fail: the copy carries its source's offset until its header is
        // written, and an undo must cut here, not there.
        writer_.beginEntry(record.get());
        record->context = context;
        writer_.beginItemProgress(context, copy.get());
        begun = true;
        copy->setOptions(options);
        writer_.writeCopy(context, source, sourceItem, options, record.get());
        writer_.endItemProgress(context, copy.get(), 0);
    } catch (const ZtException& e) {
        ZtArchiveOptions* archiveOptions = writer_.getArchiveOptions();
        if (!ztIsStoppingError(e.code) && archiveOptions &&
            (archiveOptions->getAuthMethod() & 0x8)) {
            // A copy that cannot be signed may not enter an archive that must be signed.
            writer_.entryFailed(context, record.get(), begun, ZT_E_ZIP_HASH_MISMATCH, false);
            throw ZtException(ZT_E_ZIP_HASH_MISMATCH);
        }
        writer_.entryFailed(context, record.get(), begun, e.code, false);
        throw;
    } catch (...) {
        writer_.entryFailed(context, record.get(), begun, ZT_E_OTHER, true);
        throw;
    }
    record->clear();
    copyAltStreams(context, source, sourceItem, copy.get(), options);
    // The signatures a copy carries need their signers in the new archive's store.
    bool signedCopy = sourceItem->getFlags() & ZT_ITEM_SIGNED;
    for (ZipArchiveItem* stream = sourceItem->nextAltStream(); stream && !signedCopy;
         stream = stream->nextAltStream()) {
        signedCopy =
            !(stream->getFlags() & ZT_ITEM_REMOVED) && (stream->getFlags() & ZT_ITEM_SIGNED);
    }
    if (signedCopy) keepCertificateStore(source);
    return placed;
}

void ZipEntryCopier::keepCertificateStore(ZtExtractArchive* source) {
    ZtZipExtractArchive* zip = ztZipExtractArchiveOf(source);
    ZtPtr<ZtCertificateStore> store = zip ? zip->getCertificateStore() : nullptr;
    writer_.directory_->keepCertificateStore(store.get());
}

bool ZipEntryCopier::signingApplies(ZtItemOptions* options) {
    ZtArchiveOptions* archiveOptions = writer_.getArchiveOptions();
    if (archiveOptions && (archiveOptions->getAuthMethod() & 0x8) &&
        archiveOptions->getSignatureCount() != 0)
        return true;
    return options && (options->getAuthMethod() & 0x2) && options->getSignatureCount() != 0;
}

bool ZipEntryCopier::carriesArchiveSigner(ZipArchiveItem* sourceItem) {
    // The archive signer's own signature, not merely one made with its hash algorithm: any other
    // signer's would let an entry into the archive without the signature the archive promises.
    ZtArchiveOptions* archiveOptions = writer_.getArchiveOptions();
    if (!archiveOptions || archiveOptions->getSignatureCount() == 0) return false;
    u16 hashAlg = 0;
    ZtPtr<ZtCertificate> signer = archiveOptions->getSignature(0, &hashAlg, nullptr);
    if (!signer || !signer->getInterface(ZT_IID_BASE_CERT)) return false;
    return sourceItem->isSignedBy(signer.get(), hashAlg);
}

void ZipEntryCopier::hashCopy(ZtArchiveContext* context, ZtExtractArchive* source,
                              ZipArchiveItem* sourceItem, ZtItemOptions* options,
                              ZipCreateItemData* data, bool sign) {
    ZipArchiveItem* copy = data->item.get();
    ZtPtr<ZtStream> content = source->extractStream(context, sourceItem, kExtractContent);
    if (!content) throw ZtException(ZT_E_NO_OBJECT);
    writer_.setupHash(context, nullptr, options, data);
    if (!sign) data->signers.clear();
    ZtPtr<ProgressStream> progress = ProgressStream::create(context, writer_.asRoot());
    progress->reset(data->hashStream.get(), copy, ZT_PROGRESS_READ_SOURCE, copy->getSize(),
                    nullptr);
    content->copyTo(progress.get(), ~u64(0), nullptr, nullptr);
    progress->close();
    // The copy keeps its text mark: only its data's checksum and signatures come from here.
    const u16 internal = copy->getInternalAttributes();
    writer_.saveHash(context, data);
    copy->setFlags((internal & 0x0001) ? ZT_ITEM_TEXT : 0, ZT_ITEM_TEXT);
    copy->setInternalAttributes(internal);
}

void ZipEntryCopier::copyAltStreams(ZtArchiveContext* context, ZtExtractArchive* source,
                                    ZipArchiveItem* sourceItem, ZipArchiveItem* mainCopy,
                                    ZtItemOptions* options) {
    for (ZipArchiveItem* stream = sourceItem->nextAltStream(); stream;
         stream = stream->nextAltStream()) {
        if (stream->getFlags() & ZT_ITEM_REMOVED) continue;
        copyAltStream(context, source, stream, mainCopy, stream->getName(),
                      stream->getAltStreamKind(), options, true);
    }
}

ZipArchiveItem* ZipEntryCopier::copyAltStream(ZtArchiveContext* context, ZtExtractArchive* source,
                                              ZipArchiveItem* sourceStream,
                                              ZipArchiveItem* mainItem, const wchar_t* name,
                                              u32 kind, ZtItemOptions* options,
                                              bool reportProgress) {
    writer_.requireOutput();
    ZtPtr<ZipCreateItemData> record = ZipCreateItemData::create();
    ZtPtr<ZipArchiveItem> copy = ZipArchiveItem::create(*sourceStream);
    copy->setName(name);
    copy->setDate(mainItem->getDate(ZT_DATE_MODIFY), ZT_DATE_MODIFY);
    copy->setFlags(reportProgress ? ZT_ITEM_UNCHANGED : ZT_ITEM_ADDED,
                   reportProgress ? ZT_ITEM_STATE_MASK : 0);
    mainItem->addAltStream(copy.get(), kind);
    record->item = copy;
    ++writer_.itemCount_;
    bool begun = false;
    try {
        writer_.beginEntry(record.get());
        record->context = context;
        if (reportProgress) {
            writer_.beginItemProgress(context, copy.get());
            begun = true;
        }
        writer_.writeCopy(context, source, sourceStream, options, record.get());
        if (begun) writer_.endItemProgress(context, copy.get(), 0);
    } catch (const ZtException& e) {
        // The stream is one entry like any other: undone alone, or the archive abandoned.
        writer_.entryFailed(context, record.get(), begun, e.code, false);
        throw;
    } catch (...) {
        writer_.entryFailed(context, record.get(), begun, ZT_E_OTHER, true);
        throw;
    }
    if (reportProgress) copy->setFlags(ZT_ITEM_UNCHANGED, ZT_ITEM_STATE_MASK);
    record->clear();
    return copy.get();
}

// ---- Alternate streams --------------------------------------------------------------------------

u32 ZipEntryCopier::addExistingItemAltStream(ZtArchiveContext* context, ZtExtractArchive* source,
                                             ZtArchiveItem* sourceStreamItem, ZtArchiveItem* item,
                                             const wchar_t* streamName, u32 kind,
                                             ZtItemOptions* options, u32 flags) {
    writer_.requireOutput();
    ZipArchiveItem* main = ZipArchiveItem::from(item);
    if (!main || main->getMainItem() || (main->getFlags() & ZT_ITEM_ALT_STREAM) ||
        main->getArchive() != writer_.asRoot() || !source || !sourceStreamItem || !streamName) {
        throw ZtException(ZT_E_BAD_ARGUMENT);
    }
    if (!options) options = writer_.getItemOptions();
    if (ZipArchiveItem* sourceStream = ZipArchiveItem::from(sourceStreamItem)) {
        if (source->getArchiveType() == ZT_ARCHIVE_ZIP && isZipReader(source)) {
            copyAltStream(context, source, sourceStream, main, streamName, kind, options, false);
            if (sourceStream->getFlags() & ZT_ITEM_SIGNED) keepCertificateStore(source);
            return 1;
        }
    }
    ZtPtr<ZtStream> data = source->extractStream(context, sourceStreamItem, kExtractOtherStream);
    if (!data) return 0;
    return writer_.addItemAltStream(context, item, streamName, kind, data.get(), options, flags);
}

// ---- One copy -----------------------------------------------------------------------------------

void ZipEntryCopier::writeCopy(ZtArchiveContext* context, ZtExtractArchive* source,
                               ZipArchiveItem* sourceItem, ZtItemOptions* options,
                               ZipCreateItemData* data) {
    if (!source || !sourceItem || !options || !data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!data->item) throw ZtException(ZT_E_BAD_COMBINATION);
    ZtStream* out = writer_.requireOutput();
    if (!data->isStarted()) writer_.beginEntry(data);
    ZipArchiveItem* copy = data->item.get();
    u16 mode = options->getOptionFlags() & 0xF800;

    // An archive whose every entry must carry the archive signer's signature: an entry that
    // already carries it is copied as it is; any other is read back and signed, keeping the
    // signatures it has.
    ZtArchiveOptions* archiveOptions = writer_.getArchiveOptions();
    if (archiveOptions && (archiveOptions->getAuthMethod() & 0x8)) {
        if (carriesArchiveSigner(sourceItem)) {
            mode &= static_cast<u16>(~ZipCreateArchive::kCopySign);
        } else {
            mode |= ZipCreateArchive::kCopySign | ZipCreateArchive::kCopyKeepSignatures;
        }
    }
    // The directory's own fields belong to the archive they were read from: the new directory
    // gets its own signer and certificate store when it is saved.
    for (u16 id : {ZT_ZIP_EXTRA_CERT_STORE, ZT_ZIP_EXTRA_CENTRAL_SIGNER, ZT_ZIP_EXTRA_RECIPIENTS})
        copy->delExtraField(id);

    ZtBuffer local;
    u32 localLength = 0;
    if (!(mode & ZipCreateArchive::kCopyNoLocalFields)) {
        ZtPtr<ZtStream> raw = source->extractStream(context, nullptr, kExtractStored);
        if (!raw) throw ZtException(ZT_E_NO_OBJECT);
        localLength = sourceItem->readLocalExtraData(raw.get(), local);
    }
    if ((mode & ZipCreateArchive::kCopySign) && !(mode & ZipCreateArchive::kCopyKeepSignatures)) {
        copy->delExtraField(ZT_ZIP_EXTRA_SIGNATURE);
        dropField(local, localLength, ZT_ZIP_EXTRA_SIGNATURE);
    }

    // A copy that is not compressed again (an empty one never is) is signed from its data read
    // back; re-encrypting an AE-2 entry first gives it the CRC-32 it does not store. One pass
    // does both.
    const bool recompress = (mode & ZipCreateArchive::kCopyRecompress) && copy->getSize() != 0;
    const bool sign = (mode & ZipCreateArchive::kCopySign) && !recompress &&
                      !(copy->getFlags() & ZT_ITEM_FOLDER) && signingApplies(options);
    const bool aesReencrypt = copy->isWinZipAES() && !(mode & ZipCreateArchive::kCopyRecompress) &&
                              (mode & ZipCreateArchive::kCopyReencrypt) && copy->getSize() != 0;
    if (sign || aesReencrypt) hashCopy(context, source, sourceItem, options, data, sign);
    // An AES source (method 99) that is decrypted loses its AES fields and gets its real method
    // back.
    if (copy->isWinZipAES() &&
        (mode & (ZipCreateArchive::kCopyRecompress | ZipCreateArchive::kCopyReencrypt))) {
        const ZT_COMPRESS_METHOD real = copy->getCompressMethodID();
        for (u16 id : {ZT_ZIP_EXTRA_AES, ZT_ZIP_EXTRA_AES_RECIPIENTS}) {
            copy->delExtraField(id);
            dropField(local, localLength, id);
        }
        copy->setCompressMethodID(real);
        if (copy->getSize() == 0) {
            copy->setCompressMethodID(ZT_COMPRESS_STORE);
            copy->setCompressSize(0);
            copy->setGeneralFlags(
                static_cast<u16>(copy->getGeneralFlags() & ~kZipFlagStrongEncrypted));
            copy->resetFlags();
            copy->setVersion(10);
        }
    }
    if (copy->getSize() == 0) {
        if ((mode & (ZipCreateArchive::kCopyRecompress | ZipCreateArchive::kCopyReencrypt)) &&
            !sourceItem->isWinZipAES()) {
            // Nothing to compress or encrypt again: the stored bytes are copied as they are, so
            // the copy describes them as its source does, whatever method the options gave it.
            copy->setCompressMethodID(sourceItem->getCompressMethodID());
            constexpr u16 kDescribed = kZipFlagStrongEncrypted | kZipFlagMethodOptions;
            copy->setGeneralFlags(static_cast<u16>((copy->getGeneralFlags() & ~kDescribed) |
                                                   (sourceItem->getGeneralFlags() & kDescribed)));
            copy->resetFlags();
        }
        mode &= static_cast<u16>(
            ~(ZipCreateArchive::kCopyRecompress | ZipCreateArchive::kCopyReencrypt));
        if (copy->getCompressSize() == 0) {
            copy->setGeneralFlags(
                static_cast<u16>(copy->getGeneralFlags() & ~kZipFlagStrongEncrypted));
            copy->resetFlags();
        }
    }

    if (copy->getFlags() & ZT_ITEM_FOLDER) {
        copy->setSize(0);
        copy->setCompressSize(0);
        copy->writeLocalHeaderExtra(out, localLength ? local.bytes() : nullptr, localLength,
                                    writer_.finalHeaderFlags(copy), writer_.codePageFor(copy));
        return;
    }
    if (mode & ZipCreateArchive::kCopyRecompress) {
        writeRecompressed(context, source, sourceItem, options, data);
    } else if (mode & ZipCreateArchive::kCopyReencrypt) {
        writeReencrypted(context, source, sourceItem, options, data);
    } else {
        writeRaw(context, source, sourceItem, local, localLength,
                 !(mode & ZipCreateArchive::kCopyNoLocalFields), data);
    }
}

void ZipEntryCopier::writeRaw(ZtArchiveContext* context, ZtExtractArchive* source,
                              ZipArchiveItem* sourceItem, ZtBuffer& localFields, u32 localLength,
                              bool keepLocalFields, ZipCreateItemData* data) {
    ZtStream* out = writer_.requireOutput();
    ZipArchiveItem* copy = data->item.get();
    const u32 flags = writer_.finalHeaderFlags(copy);
    const bool zip64 =
        (flags & ZipArchiveItem::kHeaderForceZip64) || copy->getSize() >= kCopierEscape;
    if (keepLocalFields) {
        copy->writeLocalHeaderExtra(out, localLength ? localFields.bytes() : nullptr, localLength,
                                    flags, writer_.codePageFor(copy));
    } else {
        copy->writeLocalHeader(out, writer_.extraSelect(), flags, writer_.codePageFor(copy));
    }
    const u64 stored = copy->getCompressSize();
    ZtPtr<ProgressStream> progress = ProgressStream::create(context, writer_.asRoot());
    progress->reset(out, copy, ZT_PROGRESS_COPY_STORED, stored, nullptr);
    ZtPtr<ZtStream> bytes = source->extractStream(context, sourceItem, kExtractStored);
    if (!bytes) throw ZtException(ZT_E_NO_OBJECT);
    u64 read = 0;
    u64 written = 0;
    bytes->copyTo(progress.get(), stored, &read, &written);
    if (read != stored) throw ZtException(ZT_E_TRUNCATED);
    if (written != read) throw ZtException(ZT_E_SHORT_WRITE);
    progress->close();
    // An entry whose header promises a descriptor (traditional encryption takes its check byte
    // from the DOS time then) keeps one.
    if (copy->getGeneralFlags() & kZipFlagDescriptor) writer_.writeDataDescriptor(copy, zip64);
}

void ZipEntryCopier::writeRecompressed(ZtArchiveContext* context, ZtExtractArchive* source,
                                       ZipArchiveItem* sourceItem, ZtItemOptions* options,
                                       ZipCreateItemData* data) {
    ZipArchiveItem* copy = data->item.get();
    copy->delExtraField(ZT_ZIP_EXTRA_STRONG_ENCRYPTION);
    ZtStat stat;
    stat.setUsageMask(0xFFFF);
    copy->getStat(stat, ZT_STAT_FULL_NAME, nullptr);
    ZtCompressMethod method = writer_.getCompressMethod(stat, options);
    writer_.setEncryptMethod(context, options, data);
    // The copy is written from its content now: no descriptor of its source's.
    copy->setGeneralFlags(static_cast<u16>(copy->getGeneralFlags() & ~kZipFlagDescriptor));
    ZtPtr<ZtStream> input = source->extractStream(context, sourceItem, kExtractContent);
    if (!input) throw ZtException(ZT_E_NO_OBJECT);
    data->setSinglePass(options->getOptionFlags() & ZipCreateArchive::kOptionSinglePass);
    copy->setCompressMethod(method);
    const bool viaTemp =
        writer_.getArchiveFlags() & (ZT_WRITER_STREAM_MODE | ZipCreateArchive::kFlagMultiThreaded);
    for (u32 attempt = 0;; ++attempt) {
        const u32 zip64Before = data->flags & ZipCreateItemData::kForceZip64;
        const bool done = viaTemp
                              ? writer_.writeStaticTemp(context, input.get(), options, method, data)
                              : writer_.writeStatic(context, input.get(), options, method, data);
        if (done) break;
        if (attempt >= 2) throw ZtException(ZT_E_BAD_DATA);
        if (zip64Before || !(data->flags & ZipCreateItemData::kForceZip64)) {
            writer_.setEncryptMethod(context, options, data);
            method.setMethod(ZT_COMPRESS_STORE, 0, 0);
            copy->setCompressMethod(method);
        }
        if (input->getStat(nullptr) & ZT_CAP_REWIND) {
            input->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        } else {
            input = source->extractStream(context, sourceItem, kExtractContent);
            if (!input) throw ZtException(ZT_E_NO_OBJECT);
        }
    }
}

void ZipEntryCopier::writeReencrypted(ZtArchiveContext* context, ZtExtractArchive* source,
                                      ZipArchiveItem* sourceItem, ZtItemOptions* options,
                                      ZipCreateItemData* data) {
    ZtStream* out = writer_.requireOutput();
    ZtArchiveOptions* archiveOptions = writer_.getArchiveOptions();
    if (!archiveOptions) throw ZtException(ZT_E_NO_OBJECT);
    ZipArchiveItem* copy = data->item.get();
    copy->delExtraField(ZT_ZIP_EXTRA_STRONG_ENCRYPTION);
    writer_.setEncryptMethod(context, options, data);
    copy->setGeneralFlags(static_cast<u16>(copy->getGeneralFlags() & ~kZipFlagDescriptor));

    const bool viaTemp = writer_.getArchiveFlags() & ZT_WRITER_STREAM_MODE;
    ZtStream* target = out;
    u32 headerSize = 0;
    if (viaTemp) {
        // The buffer only ever holds what passed the cipher.
        data->tempStream =
            TempBufferStream::create(archiveOptions->getTempPath(), kReencryptMemory);
        target = data->tempStream.get();
    } else {
        // The stored size is known ahead but for what the new encryption adds: a Zip64 field is
        // sized in when it could come near the limit.
        const bool zip64 = copy->getSize() >= kCopierEscape ||
                           copy->getCompressSize() + data->overhead + 0x10000 >= kCopierEscape;
        const u32 flags = writer_.headerFlags_ | (zip64 ? ZipArchiveItem::kHeaderForceZip64 : 0);
        headerSize = copy->getLocalHeaderSize(data->headerInfo, writer_.extraSelect(),
                                              data->overhead, flags, writer_.codePageFor(copy));
        if (!out->reserve(headerSize, 1)) throw ZtException(ZT_E_SHORT_WRITE);
        data->headerOffset = static_cast<u64>(out->tell()) - headerSize;
        data->headerSegment = out->getSegment();
    }
    data->gate = ZipOutputGate::create(target);
    ZtPtr<ZtStream> cipher = writer_.encryption().openCipherStream(context, data->gate.get(), data);
    ZtPtr<ProgressStream> progress = ProgressStream::create(context, writer_.asRoot());
    progress->reset(cipher.get(), copy, ZT_PROGRESS_ENCRYPT, copy->getCompressSize(), nullptr);
    // The bytes are decoded on their way and checked as extraction checks them: the new
    // encryption (AE-2 keeps no CRC-32) would otherwise pass on a changed byte as good.
    zipReaderOf(source).copyDecryptedChecked(context, sourceItem, progress.get());
    progress->close();
    ZipEntryEncryption::closeCipherStream(data);
    copy->setCompressSize(data->gate->getCount());
    copy->setVersion(10);
    data->gate.reset();
    if (viaTemp) {
        writer_.writeTempToOutput(context, data);
        return;
    }
    const i64 end = out->tell();
    const u32 endSegment = out->getSegment();
    if (data->headerInfo.zip64Length == 0 && copy->getCompressSize() >= kCopierEscape) {
        throw ZtException(ZT_E_ZIP_EXTRA_TOO_LARGE);
    }
    out->seek(static_cast<i64>(data->headerOffset), ZT_SEEK_BEGIN, data->headerSegment);
    if (copy->writeLocalHeader(out, data->headerInfo) != headerSize) {
        throw ZtException(ZT_E_SHORT_WRITE);
    }
    out->seek(end, ZT_SEEK_BEGIN, endSegment);
    if (copy->getGeneralFlags() & kZipFlagDescriptor) {
        writer_.writeDataDescriptor(copy, data->headerInfo.zip64Length != 0);
    }
}
