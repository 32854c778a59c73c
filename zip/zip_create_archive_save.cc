// ZipCreateArchive: saving. The central directory (plain, or compressed and/or encrypted behind an
// archive extra data record), its signature record, the end records with Zip64 where a count,
// size or offset needs it, and the reopening of the written archive. Any failure on the way
// abandons the archive.
#include <algorithm>
#include <vector>

#include "compression/compress_stream.h"
#include "streams/temp_buffer_stream.h"
#include "zip/zip_central_dir_end.h"
#include "zip/zip_create_archive.h"
#include "zip/zip_extra_layouts.h"
#include "zip/zip_extract_archive.h"
#include "zip/zip_multi_stream.h"

namespace {

constexpr u32 kHeaderBuffer = 0x10000;

}  // namespace

ZtPtr<ZtExtractArchive> ZipCreateArchive::openResult(ZtStream* reopened) {
    if (!reopened) return nullptr;
    ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    reader->initialize(getSession(), getArchiveOptions(), getItemOptions(), reopened, root());
    if (signatureState_) reader->setSignatureState(signatureState_.get());
    return reader;
}

namespace {

// The output as a set's stream, or null.
ZipMultiStream* asSet(ZtStream* output) {
    ZtMultiStream* set = ztGetInterface<ZtMultiStream>(output, ZT_CID_ZIP_MULTI_STREAM);
    return set ? static_cast<ZipMultiStream*>(set) : nullptr;
}

}  // namespace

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
    if (!data || length == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    centralExtraData_.load(data, length, 0);
}

u64 ZipCreateArchive::writeCentralHeaders(ZtArchiveContext* context, ZtStream* stream,
                                          u32 startSegment, u64 startOffset, u64& entryCount,
                                          u64& segmentEntryCount, u32 directoryFlags) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    const bool transformed = directoryFlags & (kDirectoryCompressed | kDirectoryEncrypted);
    const u16 select = extraSelect();
    ProgressReporter* reporter = ztProgressReporterOf(context);
    const u64 total = itemCount_;

    // The directory's signer record (field 0x0016) and the archive's certificate store (0x0014)
    // go into the first entry's block of a plain directory, for the time its header is written.
    // A compressed or encrypted directory carries them in the archive extra data record in front
    // of its headers, an encrypted one also its recipients (0x0019); the record keeps them only
    // while it is written, so that what it carries over from elsewhere stays as it was.
    u64 written = 0;
    if (transformed) {
        struct FieldsAdded {
            ZipCentralExtraData& record;
            ~FieldsAdded() {
                try {
                    record.delExtraField(ZT_ZIP_EXTRA_CENTRAL_SIGNER);
                    record.delExtraField(ZT_ZIP_EXTRA_CERT_STORE);
                    record.delExtraField(ZT_ZIP_EXTRA_RECIPIENTS);
                } catch (...) {
                }
            }
        } added{centralExtraData_};
        ZtBuffer recipients;
        if ((directoryFlags & kDirectoryEncrypted) && signatureState_ &&
            signatureState_->buildStoreField(ZT_ZIP_EXTRA_RECIPIENTS, recipients))
            centralExtraData_.addExtraField(ZT_ZIP_EXTRA_RECIPIENTS, recipients.bytes(),
                                            recipients.getLength());
        if (signerField_.getLength())
            centralExtraData_.addExtraField(ZT_ZIP_EXTRA_CENTRAL_SIGNER, signerField_.bytes(),
                                            signerField_.getLength());
        if (storeField_.getLength())
            centralExtraData_.addExtraField(ZT_ZIP_EXTRA_CERT_STORE, storeField_.bytes(),
                                            storeField_.getLength());
        written += centralExtraData_.write(stream);
    }

    ZtBuffer buffer;
    buffer.allocate(kHeaderBuffer, false);
    u32 used = 0;
    auto flushBuffer = [&]() {
        if (used == 0) return;
        ztStreamWriteAll(stream, buffer.bytes(), used);
        written += used;
        used = 0;
    };
    u64 count = 0;
    auto emit = [&](ZipArchiveItem* item) {
        const bool first = count == 0 && !transformed;
        struct FieldsAdded {
            ZipArchiveItem* item = nullptr;
            ~FieldsAdded() {
                if (!item) return;
                try {
                    item->delExtraField(ZT_ZIP_EXTRA_CENTRAL_SIGNER);
                    item->delExtraField(ZT_ZIP_EXTRA_CERT_STORE);
                } catch (...) {
                }
            }
        } added;
        if (first && (signerField_.getLength() || storeField_.getLength())) {
            item->delExtraField(ZT_ZIP_EXTRA_CENTRAL_SIGNER);
            item->delExtraField(ZT_ZIP_EXTRA_CERT_STORE);
            added.item = item;
            if (signerField_.getLength())
                item->appendExtraField(ZT_ZIP_EXTRA_CENTRAL_SIGNER, signerField_.bytes(),
                                       signerField_.getLength());
            if (storeField_.getLength())
                item->appendExtraField(ZT_ZIP_EXTRA_CERT_STORE, storeField_.bytes(),
                                       storeField_.getLength());
        }
        ZipArchiveItem::HeaderInfo info;
        const u32 size =
            item->getCentralHeaderSize(info, select, headerFlags_ & ~kHeaderMasked, nameCodePage_);
        if (used + static_cast<u64>(size) > kHeaderBuffer) flushBuffer();
        // Where the header lies: in the plain directory its output position, in a transformed
        // one its offset within the directory's plain bytes.
        const u64 at = written + used;
        if (size > kHeaderBuffer) {
            ZtBuffer alone;
            alone.allocate(size, false);
            if (static_cast<u32>(item->writeCentralHeader(alone.bytes(), info) - alone.bytes()) !=
                size) {
                throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
            }
            ztStreamWriteAll(stream, alone.bytes(), size);
            written += size;
        } else {
            u8* p = buffer.bytes() + used;
            if (static_cast<u32>(item->writeCentralHeader(p, info) - p) != size) {
                throw ZtException(ZT_E_ZIP_CENTRAL_HEADER);
            }
            used += size;
        }
        if (transformed) {
            item->setStreamPosition(at, 0, ZipArchiveItem::kSecondaryPosition);
        } else {
            item->setStreamPosition(startOffset + at, startSegment,
                                    ZipArchiveItem::kSecondaryPosition);
        }
        ++count;
        if (reporter && reporter->notifyProgress(asRoot(), item, ZT_PROGRESS_WRITE_CENTRAL, nullptr,
                                                 count, total) == ZT_ANSWER_CANCEL) {
            throw ZtException(ZT_E_CANCEL);
        }
    };

    // The headers in the order the entries were written, each entry's streams after it.
    ZtPtr<ZtIterator> entries = itemIterator(ZT_QUERY_ALL, true, ZT_SORT_POSITION, 0);
    if (entries) {
        while (ZtArchiveItem* entry = entries->next()) {
            ZipArchiveItem* item = ZipArchiveItem::from(entry);
            if (!item) continue;
            emit(item);
            for (ZipArchiveItem* s = item->nextAltStream(); s; s = s->nextAltStream()) emit(s);
        }
    }
    flushBuffer();
    entryCount = count;
    // Headers are placed segment by segment only in a split set; here the directory ends in the
    // segment it began in.
    segmentEntryCount = count;
    return written;
}

ZtPtr<ZtExtractArchive> ZipCreateArchive::save(ZtArchiveContext* context) {
    requireOutput();
    // An entry the caller opened and never ended is finished as addItemEnd(true) finishes it.
    if (pendingItem_ && pendingItem_->item) addItemEnd(context, true);
    requireOutput();
    releaseCachedCompressor();
    try {
        return saveDirectory(context);
    } catch (...) {
        // Never an output without its complete directory.
        try {
            abort(context);
        } catch (...) {
        }
        throw;
    }
}

ZtPtr<ZtExtractArchive> ZipCreateArchive::saveDirectory(ZtArchiveContext* context) {
    ZtStream* out = requireOutput();
    ZtArchiveOptions* options = getArchiveOptions();
    if (!options) throw ZtException(ZT_E_NO_OBJECT);
    const u64 n = itemCount_;
    if ((options->getFlags() & ZT_AOPT_REFUSE_EMPTY) && n == 0) {
        throw ZtException(ZT_E_WRITER_SAVE);
    }

    const u64 startOffset = static_cast<u64>(out->tell());
    const u32 startSegment = out->getSegment();
    ZtPtr<ZipCreateItemData> directory = ZipCreateItemData::create();
    directory->gate = ZipOutputGate::create(out);
    ZtStream* chain = directory->gate.get();
    u32 directoryFlags = 0;

    ZtArchiveOptionsCD* settings =
        ztGetInterface<ZtArchiveOptionsCD>(options, ZT_IID_ARCHIVE_OPTIONS_CD);
    // Strong encryption of the directory (never of an empty one): its decryption header goes to
    // the output, the enciphering stream below the compression.
    ZtPtr<ZtStream> cipher;
    if (settings && n > 0) {
        u32 bits = 0;
        u32 flags = 0;
        const u32 encrypt = settings->getEncryptMethod(&bits, &flags);
        if (encrypt >= 4 &&
            setupStrongEncryption(context, encrypt, bits, flags, nullptr, directory.get())) {
            cipher = getStrongEncryptStream(context, chain, directory.get());
            chain = cipher.get();
            directoryFlags |= kDirectoryEncrypted;
        }
    }
    ZT_COMPRESS_METHOD method = ZT_COMPRESS_STORE;
    ZtPtr<ZtCompressStream> compressor;
    if (settings && n > 0) {
        u16 level = 0;
        u16 methodOptions = 0;
        method = settings->getCompressMethodID(&level, &methodOptions);
        if (method != ZT_COMPRESS_STORE) {
            if (!(ZtCompressMethod::getCapabilities(method) & ZT_COMPRESS_CAP_CENTRAL)) {
                method = ZT_COMPRESS_DEFLATE;
                level = 9;
                methodOptions = 0;
            } else if (method == ZT_COMPRESS_LZMA) {
                methodOptions = 1;
            }
            compressor = CompressStream::create(getSession(), chain, true, method, level,
                                                methodOptions, 0x8000);
            chain = compressor.get();
            directoryFlags = (directoryFlags & ~(kDirectoryBySegment | kDirectoryCompressed)) |
                             kDirectoryCompressed;
        }
    }
    const bool transformed = directoryFlags & (kDirectoryCompressed | kDirectoryEncrypted);
    u16 hashAlgorithm = transformed && settings ? static_cast<u16>(settings->getHashAlg()) : u16(0);
    // Signing: the directory signer's field and digest, and the certificates of every signer.
    signerField_.release();
    storeField_.release();
    u32 signerLength = 0;
    if (n > 0 && signatureState_) {
        signerLength = signatureState_->signCentralInit(context, asRoot(), options, signerField_);
        for (const ZtPtr<ZtCertificateStore>& store : certificateStores_)
            signatureState_->addStore(ZT_ZIP_EXTRA_CERT_STORE, store.get());
        signatureState_->buildStoreField(ZT_ZIP_EXTRA_CERT_STORE, storeField_);
    }
    // The signer's digest is the directory's hash: a reader of a compressed or encrypted
    // directory learns the algorithm from the end record before it meets the signer field.
    if (signerLength) hashAlgorithm = signatureState_->getCentralHashAlgorithm();
    // A signed plain directory is staged first: its signature record goes in front of it, so
    // that the end record follows the directory directly, as every reader expects. A compressed
    // or encrypted one, which only readers of those directories read, is followed by it.
    ZtPtr<ZtStream> staged;
    if (signerLength && !transformed) {
        staged = TempBufferStream::create(options->getTempPath(), kHeaderBuffer * 16);
        chain = staged.get();
    }
    ZtPtr<HashStream> hash = HashStream::create(getSession(), chain, hashAlgorithm);
    hash->setContentType(ZT_CONTENT_BINARY);

    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (reporter && reporter->notifyProgressBegin(asRoot(), nullptr, ZT_PROGRESS_WRITE_CENTRAL,
                                                  nullptr, n) == ZT_ANSWER_CANCEL) {
        throw ZtException(ZT_E_CANCEL);
    }
    auto endPhase = [&](u32 result) {
        if (!reporter) return;
        try {
            reporter->notifyProgressEnd(asRoot(), nullptr, ZT_PROGRESS_WRITE_CENTRAL, nullptr,
                                        result);
        } catch (...) {
        }
    };
    try {
        u64 entries = 0;
        u64 segmentEntries = 0;
        const u64 plainSize = writeCentralHeaders(context, hash.get(), startSegment, startOffset,
                                                  entries, segmentEntries, directoryFlags);
        if (compressor) compressor->close();
        // The cipher's last block (and the MAC trailer) count in the stored size.
        if (cipher) cipher->close();
        // The directory's signature record, in front of the staged directory. The first header
        // promises it (field 0x0016): when it cannot be made the save fails rather than leave an
        // archive that claims a signature it lacks.
        u64 signatureSize = 0;
        u64 directoryOffset = startOffset;
        const u64 transformedSize = directory->gate->getCount();
        if (signerLength) {
            signatureSize = signatureState_->signCentral(context, asRoot(), hash.get(), out);
            if (signatureSize == 0) {
                const u32 failure = signatureState_->getSignFailure();
                throw ZtException(failure ? failure : ZT_E_NO_OBJECT);
            }
        }
        if (signerLength && !transformed) {
            directoryOffset += signatureSize;
            staged->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
            staged->copyTo(directory->gate.get(), plainSize, nullptr, nullptr);
            if (directory->gate->getCount() != plainSize) throw ZtException(ZT_E_SHORT_WRITE);
            // The headers stand behind the record.
            ZtPtr<ZtIterator> entries = itemIterator(ZT_QUERY_ALL, true, ZT_SORT_POSITION, 0);
            while (ZtArchiveItem* entry = entries ? entries->next() : nullptr) {
                for (ZipArchiveItem* item = ZipArchiveItem::from(entry); item;
                     item = item->nextAltStream()) {
                    item->setStreamPosition(
                        item->getStreamOffset(ZipArchiveItem::kSecondaryPosition) + signatureSize,
                        startSegment, ZipArchiveItem::kSecondaryPosition);
                }
            }
        }
        // Stored bytes of the directory (with a decryption header and the cipher's trailer); a
        // transformed directory's size also counts the signature record behind it.
        const u64 storedSize = transformed ? transformedSize : directory->gate->getCount();
        const u64 directorySize = transformed ? storedSize + signatureSize : storedSize;

        ZipCentralDirEnd end(nameCodePage_);
        const wchar_t* comment = getComment();
        if (hasReadComment_ && readComment_ == ZtString(comment ? comment : L""))
            end.keepComment(comment);
        else
            end.setComment(comment);
        end.setItemCount(entries);
        end.setSegmentItemCount(segmentEntries);
        end.setDirectoryOffset(directoryOffset);
        end.setDirectorySegment(startSegment);
        end.setDirectorySize(directorySize);
        if (directoryFlags & kDirectoryEncrypted) {
            ZtPtr<ZtCryptoAlg> algorithm = directory->strongMethod->getAlgorithm();
            end.setEncryption(static_cast<u16>(algorithm->id()),
                              static_cast<u16>(algorithm->length()),
                              static_cast<u16>(directory->strongMethod->getFlags()));
            end.setVersionNeeded(static_cast<u16>(std::max<u32>(
                end.getVersionToExtract(), directory->strongMethod->versionToExtract())));
        }
        if (transformed) {
            end.setCompression(static_cast<u16>(method), storedSize, plainSize);
            if (ZtPtr<ZtHash> value = hash->getHash(hashAlgorithm)) {
                ZtBuffer bytes;
                value->getHashValue(bytes);
                end.setHash(hashAlgorithm, bytes.bytes(), bytes.getLength());
            } else {
                end.setHash(hashAlgorithm, nullptr, 0);
            }
        }
        hash.reset();
        directory->clear();
        end.write(out, headerFlags_ & kHeaderReserve);
        root()->setSegmentCount(end.getSegment() + 1);

        // The finished file is closed (and given its status record) and opened for reading: the
        // result is the ZIP reader over it and over this writer's tree, so that the caller goes
        // on without loading the directory again. (The end record, the archive extra data record
        // and the directory's per-file method join the reader with the encryption and signature
        // services that need them.)
        ZtPtr<ZtStream> reopened = makeExtractStream(context, nullptr);
        finished_ = true;
        ZtPtr<ZtExtractArchive> result = openResult(reopened.get());
        if (signatureSize) {
            reportAuthenticationInformation(context, nullptr, nullptr, signatureState_->getSigner(),
                                            signatureState_->getCentralHashAlgorithm());
        }
        signatureState_->clearSignatureCertCache();
        endPhase(0);
        return result;
    } catch (const ZtException& e) {
        endPhase(e.code);
        throw;
    } catch (...) {
        endPhase(ZT_E_OTHER);
        throw;
    }
}

void ZipCreateArchive::keepReadComment(const wchar_t* comment) {
    setComment(comment);
    readComment_ = comment ? comment : L"";
    hasReadComment_ = true;
}

void ZipCreateArchive::setCertificateStore(u16 kind, ZtCertificateStore* store) {
    if (!store) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!signatureState_) throw ZtException(ZT_E_NO_OBJECT);
    if (kind != ZT_ZIP_EXTRA_CERT_STORE && kind != ZT_ZIP_EXTRA_RECIPIENTS) return;
    signatureState_->addStore(kind, store);
}
