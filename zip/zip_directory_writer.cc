#include "zip/zip_directory_writer.h"

#include <algorithm>

#include "api/progress_reporter.h"
#include "compression/compress_stream.h"
#include "streams/temp_buffer_stream.h"
#include "zip/zip_central_dir_end.h"
#include "zip/zip_create_archive.h"
#include "zip/zip_extra_layouts.h"

namespace {

constexpr u32 kHeaderBuffer = 0x10000;

// Removes the signer, store and recipients fields a transformed directory's record carries only
// while it is written.
struct RecordFieldsAdded {
    ZipCentralExtraData& record;
    ~RecordFieldsAdded() {
        try {
            record.delExtraField(ZT_ZIP_EXTRA_CENTRAL_SIGNER);
            record.delExtraField(ZT_ZIP_EXTRA_CERT_STORE);
            record.delExtraField(ZT_ZIP_EXTRA_RECIPIENTS);
        } catch (...) {
        }
    }
};

// Removes the signer and store fields the first header of a plain directory carries only while it
// is written.
struct ItemFieldsAdded {
    ZipArchiveItem* item = nullptr;
    ~ItemFieldsAdded() {
        if (!item) return;
        try {
            item->delExtraField(ZT_ZIP_EXTRA_CENTRAL_SIGNER);
            item->delExtraField(ZT_ZIP_EXTRA_CERT_STORE);
        } catch (...) {
        }
    }
};

}  // namespace

struct ZipDirectoryWriter::Chain {
    // The directory's record: its output gate counts the stored bytes, its strong method
    // enciphers them.
    ZtPtr<ZipCreateItemData> directory;
    ZtStream* top = nullptr;
    ZtPtr<ZtStream> cipher;
    ZtPtr<ZtCompressStream> compressor;
    ZT_COMPRESS_METHOD method = ZT_COMPRESS_STORE;
    u32 flags = 0;
    u16 hashAlgorithm = 0;
    // The staging buffer of a signed plain directory.
    ZtPtr<ZtStream> staged;
    ZtPtr<HashStream> hash;

    bool transformed() const noexcept { return flags & (kCompressed | kEncrypted); }
};

ZipDirectoryWriter::ZipDirectoryWriter(ZipCreateArchive& writer) noexcept : writer_(writer) {}

ZipDirectoryWriter::~ZipDirectoryWriter() = default;

void ZipDirectoryWriter::setCentralExtraData(const u8* data, u32 length) {
    if (!data || length == 0) throw ZtException(ZT_E_BAD_ARGUMENT);
    centralExtraData_.load(data, length, 0);
}

void ZipDirectoryWriter::keepReadComment(const wchar_t* comment) {
    readComment_ = comment ? comment : L"";
    hasReadComment_ = true;
}

void ZipDirectoryWriter::keepCertificateStore(ZtCertificateStore* store) {
    if (!store) return;
    for (const ZtPtr<ZtCertificateStore>& held : certificateStores_) {
        if (held.get() == store) return;
    }
    certificateStores_.emplace_back(store);
}

// ---- The headers --------------------------------------------------------------------------------

u64 ZipDirectoryWriter::writeCentralHeaders(ZtArchiveContext* context, ZtStream* stream,
                                            u32 startSegment, u64 startOffset, u64& entryCount,
                                            u64& segmentEntryCount, u32 directoryFlags) {
    if (!stream) throw ZtException(ZT_E_BAD_ARGUMENT);
    const bool transformed = directoryFlags & (kCompressed | kEncrypted);
    const u16 select = writer_.extraSelect();
    ProgressReporter* reporter = ztProgressReporterOf(context);
    const u64 total = writer_.itemCount_;
    ZipDS* signatureState = writer_.signatureState_.get();

    // The directory's signer record (field 0x0016) and the archive's certificate store (0x0014)
    // go into the first entry's block of a plain directory, for the time its header is written.
    // A compressed or encrypted directory carries them in the archive extra data record in front
    // of its headers, an encrypted one also its recipients (0x0019); the record keeps them only
    // while it is written, so that what it carries over from elsewhere stays as it was.
    u64 written = 0;
    if (transformed) {
        RecordFieldsAdded added{centralExtraData_};
        ZtBuffer recipients;
        if ((directoryFlags & kEncrypted) && signatureState &&
            signatureState->buildStoreField(ZT_ZIP_EXTRA_RECIPIENTS, recipients))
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
        ItemFieldsAdded added;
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
        const u32 size = item->getCentralHeaderSize(
            info, select, writer_.headerFlags_ & ~ZipCreateArchive::kHeaderMasked,
            writer_.nameCodePage_);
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
        if (reporter && reporter->notifyProgress(writer_.asRoot(), item, ZT_PROGRESS_WRITE_CENTRAL,
                                                 nullptr, count, total) == ZT_ANSWER_CANCEL) {
            throw ZtException(ZT_E_CANCEL);
        }
    };

    // The headers in the order the entries were written, each entry's streams after it.
    ZtPtr<ZtIterator> entries = writer_.itemIterator(ZT_QUERY_ALL, true, ZT_SORT_POSITION, 0);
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

// ---- The directory ------------------------------------------------------------------------------

void ZipDirectoryWriter::setUpTransform(ZtArchiveContext* context, u64 entries, Chain& chain) {
    ZtArchiveOptionsCD* settings =
        ztGetInterface<ZtArchiveOptionsCD>(writer_.getArchiveOptions(), ZT_IID_ARCHIVE_OPTIONS_CD);
    if (!settings || entries == 0) return;
    // Strong encryption of the directory: its decryption header goes to the output, the
    // enciphering stream below the compression.
    u32 bits = 0;
    u32 flags = 0;
    const u32 encrypt = settings->getEncryptMethod(&bits, &flags);
    ZipEntryEncryption& encryption = writer_.encryption();
    if (encrypt >= 4 &&
        encryption.setupStrong(context, encrypt, bits, flags, nullptr, chain.directory.get())) {
        chain.cipher = encryption.strongStream(context, chain.top, chain.directory.get());
        chain.top = chain.cipher.get();
        chain.flags |= kEncrypted;
    }
    u16 level = 0;
    u16 methodOptions = 0;
    chain.method = settings->getCompressMethodID(&level, &methodOptions);
    if (chain.method != ZT_COMPRESS_STORE) {
        if (!(ZtCompressMethod::getCapabilities(chain.method) & ZT_COMPRESS_CAP_CENTRAL)) {
            chain.method = ZT_COMPRESS_DEFLATE;
            level = 9;
            methodOptions = 0;
        } else if (chain.method == ZT_COMPRESS_LZMA) {
            methodOptions = 1;
        }
        chain.compressor = CompressStream::create(writer_.getSession(), chain.top, true,
                                                  chain.method, level, methodOptions, 0x8000);
        chain.top = chain.compressor.get();
        chain.flags = (chain.flags & ~(kBySegment | kCompressed)) | kCompressed;
    }
    if (chain.transformed()) chain.hashAlgorithm = static_cast<u16>(settings->getHashAlg());
}

u32 ZipDirectoryWriter::setUpSigning(ZtArchiveContext* context, u64 entries) {
    signerField_.release();
    storeField_.release();
    ZipDS* state = writer_.signatureState_.get();
    if (entries == 0 || !state) return 0;
    const u32 signerLength = state->signCentralInit(context, writer_.asRoot(),
                                                    writer_.getArchiveOptions(), signerField_);
    for (const ZtPtr<ZtCertificateStore>& store : certificateStores_)
        state->addStore(ZT_ZIP_EXTRA_CERT_STORE, store.get());
    state->buildStoreField(ZT_ZIP_EXTRA_CERT_STORE, storeField_);
    return signerLength;
}

void ZipDirectoryWriter::shiftHeaders(u32 startSegment, u64 signatureSize) {
    ZtPtr<ZtIterator> entries = writer_.itemIterator(ZT_QUERY_ALL, true, ZT_SORT_POSITION, 0);
    while (ZtArchiveItem* entry = entries ? entries->next() : nullptr) {
        for (ZipArchiveItem* item = ZipArchiveItem::from(entry); item;
             item = item->nextAltStream()) {
            item->setStreamPosition(
                item->getStreamOffset(ZipArchiveItem::kSecondaryPosition) + signatureSize,
                startSegment, ZipArchiveItem::kSecondaryPosition);
        }
    }
}

void ZipDirectoryWriter::describe(ZipCentralDirEnd& end, const Chain& chain, u64 entries,
                                  u64 segmentEntries, u64 plainSize, u64 storedSize) {
    const wchar_t* comment = writer_.getComment();
    if (hasReadComment_ && readComment_ == ZtString(comment ? comment : L""))
        end.keepComment(comment);
    else
        end.setComment(comment);
    end.setItemCount(entries);
    end.setSegmentItemCount(segmentEntries);
    if (chain.flags & kEncrypted) {
        ZtCryptoMethod* strong = chain.directory->strongMethod.get();
        ZtPtr<ZtCryptoAlg> algorithm = strong->getAlgorithm();
        end.setEncryption(static_cast<u16>(algorithm->id()), static_cast<u16>(algorithm->length()),
                          static_cast<u16>(strong->getFlags()));
        end.setVersionNeeded(
            static_cast<u16>(std::max<u32>(end.getVersionToExtract(), strong->versionToExtract())));
    }
    if (chain.transformed()) {
        end.setCompression(static_cast<u16>(chain.method), storedSize, plainSize);
        if (ZtPtr<ZtHash> value = chain.hash->getHash(chain.hashAlgorithm)) {
            ZtBuffer bytes;
            value->getHashValue(bytes);
            end.setHash(chain.hashAlgorithm, bytes.bytes(), bytes.getLength());
        } else {
            end.setHash(chain.hashAlgorithm, nullptr, 0);
        }
    }
}

ZtPtr<ZtExtractArchive> ZipDirectoryWriter::write(
    ZtArchiveContext* context, const std::function<ZtPtr<ZtExtractArchive>()>& reopen) {
    ZtStream* out = writer_.requireOutput();
    ZtArchiveOptions* options = writer_.getArchiveOptions();
    if (!options) throw ZtException(ZT_E_NO_OBJECT);
    const u64 n = writer_.itemCount_;
    if ((options->getFlags() & ZT_AOPT_REFUSE_EMPTY) && n == 0) {
        throw ZtException(ZT_E_WRITER_SAVE);
    }

    const u64 startOffset = static_cast<u64>(out->tell());
    const u32 startSegment = out->getSegment();
    Chain chain;
    chain.directory = ZipCreateItemData::create();
    chain.directory->gate = ZipOutputGate::create(out);
    chain.top = chain.directory->gate.get();
    setUpTransform(context, n, chain);
    const bool transformed = chain.transformed();
    // Signing: the directory signer's field and digest, and the certificates of every signer.
    const u32 signerLength = setUpSigning(context, n);
    ZipDS* state = writer_.signatureState_.get();
    // The signer's digest is the directory's hash: a reader of a compressed or encrypted
    // directory learns the algorithm from the end record before it meets the signer field.
    if (signerLength) chain.hashAlgorithm = state->getCentralHashAlgorithm();
    if (signerLength && !transformed) {
        chain.staged = TempBufferStream::create(options->getTempPath(), kHeaderBuffer * 16);
        chain.top = chain.staged.get();
    }
    chain.hash = HashStream::create(writer_.getSession(), chain.top, chain.hashAlgorithm);
    chain.hash->setContentType(ZT_CONTENT_BINARY);

    ZtArchiveRootFolder* root = writer_.asRoot();
    ProgressReporter* reporter = ztProgressReporterOf(context);
    if (reporter && reporter->notifyProgressBegin(root, nullptr, ZT_PROGRESS_WRITE_CENTRAL, nullptr,
                                                  n) == ZT_ANSWER_CANCEL) {
        throw ZtException(ZT_E_CANCEL);
    }
    auto endPhase = [&](u32 result) {
        if (!reporter) return;
        try {
            reporter->notifyProgressEnd(root, nullptr, ZT_PROGRESS_WRITE_CENTRAL, nullptr, result);
        } catch (...) {
        }
    };
    try {
        u64 entries = 0;
        u64 segmentEntries = 0;
        const u64 plainSize =
            writeCentralHeaders(context, chain.hash.get(), startSegment, startOffset, entries,
                                segmentEntries, chain.flags);
        if (chain.compressor) chain.compressor->close();
        // The cipher's last block (and the MAC trailer) count in the stored size.
        if (chain.cipher) chain.cipher->close();
        // The directory's signature record, in front of the staged directory. The first header
        // promises it (field 0x0016): when it cannot be made the save fails rather than leave an
        // archive that claims a signature it lacks.
        u64 signatureSize = 0;
        u64 directoryOffset = startOffset;
        ZipOutputGate* gate = chain.directory->gate.get();
        const u64 transformedSize = gate->getCount();
        if (signerLength) {
            signatureSize = state->signCentral(context, root, chain.hash.get(), out);
            if (signatureSize == 0) {
                const u32 failure = state->getSignFailure();
                throw ZtException(failure ? failure : ZT_E_NO_OBJECT);
            }
        }
        if (signerLength && !transformed) {
            directoryOffset += signatureSize;
            chain.staged->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
            chain.staged->copyTo(gate, plainSize, nullptr, nullptr);
            if (gate->getCount() != plainSize) throw ZtException(ZT_E_SHORT_WRITE);
            // The headers stand behind the record.
            shiftHeaders(startSegment, signatureSize);
        }
        // Stored bytes of the directory (with a decryption header and the cipher's trailer); a
        // transformed directory's size also counts the signature record behind it.
        const u64 storedSize = transformed ? transformedSize : gate->getCount();
        const u64 directorySize = transformed ? storedSize + signatureSize : storedSize;

        ZipCentralDirEnd end(writer_.nameCodePage_);
        describe(end, chain, entries, segmentEntries, plainSize, storedSize);
        end.setDirectoryOffset(directoryOffset);
        end.setDirectorySegment(startSegment);
        end.setDirectorySize(directorySize);
        chain.hash.reset();
        chain.directory->clear();
        end.write(out, writer_.headerFlags_ & ZipCreateArchive::kHeaderReserve);
        writer_.root()->setSegmentCount(end.getSegment() + 1);

        ZtPtr<ZtExtractArchive> result = reopen();
        if (signatureSize) {
            writer_.reportAuthenticationInformation(context, nullptr, nullptr, state->getSigner(),
                                                    state->getCentralHashAlgorithm());
        }
        state->clearSignatureCertCache();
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
