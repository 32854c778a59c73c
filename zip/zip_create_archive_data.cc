// ZipCreateArchive: how one entry's data becomes bytes of the output. The chain (progress,
// end-of-line translation, hash, compression, encryption, gate) and the four layouts: rewrite in
// place, data descriptor, temporary buffer and caller-driven.
#include <cstring>

#include "api/zt_compress_stream_copy_from.h"
#include "certificates/authentication_information.h"
#include "compression/compress_stream.h"
#include "core/zt_persist.h"
#include "engine/security_information.h"
#include "streams/memory_stream.h"
#include "streams/temp_buffer_stream.h"
#include "zip/zip_create_archive.h"
#include "zip/zip_data_descriptor.h"
#include "zip/zip_extra_layouts.h"
#include "zip/zip_general_flags.h"

namespace {

// In a Zip header a 32-bit size of this value means that the real one is in the Zip64 field, so a
// size equal to it needs that field just as a larger one does.
constexpr u32 kEscape = 0xFFFFFFFFu;
// In-memory room of the temporary buffer of a caller-driven or re-encrypted entry.
constexpr u32 kDynamicBufferMemory = 0x100000;

// In-memory room of an entry's temporary buffer: small entries stay in memory, larger ones go to
// the spill file at once.
u32 tempMemoryFor(u64 size) {
    // Size 0 gets a fixed 32 KiB, since an entry whose size is not known may carry it too.
    if (size == 0) return 32768;
    // The extra 4096 bytes leave room for what codec and cipher add to data that hardly shrinks:
    // an entry of 1000 bytes gets 5096. From 0x100000 bytes on, the result is 0.
    if (size <= 0xFFFFF) return static_cast<u32>(size) + 4096;
    return 0;
}

bool isStored(const ZtCompressMethod& method) { return method.getMethodID() == ZT_COMPRESS_STORE; }

}  // namespace

// ---- The compressing stream ---------------------------------------------------------------------

ZtPtr<ZtCompressStream> ZipCreateArchive::getCompressStream(ZtArchiveContext* context,
                                                            ZtStream* target,
                                                            const ZtCompressMethod& method) {
    (void)context;
    if (!target) throw ZtException(ZT_E_BAD_ARGUMENT);
    const ZT_COMPRESS_METHOD id = method.getMethodID();
    // A stored entry gets a fresh stream and leaves the cached compressor alone.
    if (id == ZT_COMPRESS_STORE) return CompressStream::create(target, true);
    // Several threads may ask for a compressor at once here, so none is kept in the shared
    // cachedCompressor_.
    if (getArchiveFlags() & kFlagMultiThreaded) {
        return CompressStream::create(getSession(), target, true, id, method.getLevel(),
                                      method.getOptions(), 0x8000);
    }
    // The cached stream is handed out again and again, so the previous user must be done with it
    // before the next call: reset points the same object at a new target. Level and options may
    // differ between entries; only the method has to match.
    if (cachedCompressor_ && cachedCompressor_->getCompressMethodID() == id) {
        cachedCompressor_->reset(target, method.getLevel(), method.getOptions());
        return cachedCompressor_;
    }
    // The cache holds one codec, so a change of method gives up the old one.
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
    // A folder has no data to hash: hashStream stays null, and saveHash leaves early on the same
    // test.
    if (data->item->getFlags() & ZT_ITEM_FOLDER) return;
    if (!options) options = getItemOptions();
    if (!options) throw ZtException(ZT_E_NO_OBJECT);
    // The hash stream works in both directions: runChain writes through it to the compressor, or
    // lets a pulling codec read through it.
    data->hashStream = HashStream::create(getSession(), target, 1);
    data->hashStream->setContentType(options->getContentType());
    // The signers: the archive's signer alone when every entry must carry it, else the entry's.
    data->signers.clear();
    ZtArchiveOptions* archiveOptions = getArchiveOptions();
    // Bit 0x8 makes the archive's first signature the only signer, whatever the entry's options
    // list. With no archive signature present, the entry's own signers are used if its bit 0x2 is
    // set.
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
    // The digests must exist before the first byte passes, because signHash later fetches the
    // finished digest of each signer's algorithm from this stream.
    for (const auto& signer : data->signers) data->hashStream->createHash(signer.second);
    if (options->getAuthMethod() & 0x80) {
        data->flags |= ZipCreateItemData::kZeroSignatures;
    } else {
        // Cleared as well as set, because the same record passes through here again when an entry
        // is written a second time.
        data->flags &= ~ZipCreateItemData::kZeroSignatures;
    }
}

void ZipCreateArchive::saveHash(ZtArchiveContext* context, ZipCreateItemData* data) {
    (void)context;
    if (!data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!data->item) throw ZtException(ZT_E_BAD_COMBINATION);
    if (data->item->getFlags() & ZT_ITEM_FOLDER) return;
    // Every layout must have run setupHash for this attempt; a second saveHash on the same attempt
    // ends here too, since the stream is released below.
    if (!data->hashStream) throw ZtException(ZT_E_BAD_ARGUMENT);
    data->item->setCheckSum(data->hashStream->getCheckSum(1));
    // The type is read back from the hash stream, which was given the options' type at the start
    // and has seen the data since.
    data->item->setContentType(data->hashStream->getContentType());
    if (!data->signers.empty()) {
        // Signing appends extra fields to the item, so it has to happen before the final local
        // header is written.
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
    // Each signer is handled on its own: one that fails is reported and skipped, and the return
    // value counts the signatures that really became extra fields. With three signers of which one
    // fails, the result is 2.
    if (!data || !data->hashStream) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!data->item) throw ZtException(ZT_E_BAD_COMBINATION);
    ProgressReporter* reporter = ztProgressReporterOf(context);
    u32 count = 0;
    // Only signers whose field has been appended go in here; the security report is built from
    // this list and not from the wanted signers.
    std::vector<std::pair<ZtPtr<ZtCertificate>, u16>> made;
    for (const auto& [certificate, hashAlg] : data->signers) {
        try {
            ZtPtr<ZtHash> digest = data->hashStream->getHash(hashAlg);
            ZtBaseCert* base = ztGetInterface<ZtBaseCert>(certificate.get(), ZT_IID_BASE_CERT);
            if (!digest || !base) throw ZtException(ZT_E_NO_OBJECT);
            CertificateID id;
            base->getCertificateID(id);
            // The signature record names the certificate by its ID alone, so the certificate
            // itself is handed to the writer's signature state.
            signatureState_->addSignatureCert(certificate.get(), id);
            CAVMethod record;
            record.setHashAlgorithm(hashAlg);
            record.getCertificateID() = id;
            if (!base->signHash(getSession(), digest.get(), record.getSignature(), 0) ||
                record.getSignature().getLength() == 0)
                throw ZtException(ZT_E_NO_OBJECT);
            // The signature is made first and then blanked, so the record keeps the length a real
            // signature has.
            if (data->flags & ZipCreateItemData::kZeroSignatures) {
                ZtBuffer& signature = record.getSignature();
                std::memset(signature.bytes(), 0, signature.getLength());
            }
            ZtBuffer bytes;
            // sizeMax gives an upper bound for the buffer; save returns the length really used,
            // and only that much goes into the extra field.
            const u32 size = record.sizeMax(0);
            bytes.allocate(size, false);
            const u32 length = record.save(bytes.bytes(), size, 0);
            data->item->appendExtraField(ZT_ZIP_EXTRA_SIGNATURE, bytes.bytes(), length);
            made.emplace_back(certificate, hashAlg);
            ++count;
        } catch (const ZtException& e) {
            // A cancel ends the whole entry; other errors concern this one signer.
            if (e.code == ZT_E_CANCEL) throw;
            ZtString name;
            certificate->getText(name, u32{ZT_CERT_SUBJECT} | ZT_CERT_OPT_ATTRIBUTE);
            // Without a reporter the failed signer is simply left out. If the listener answers
            // with cancel, the signer's own error is thrown on, not ZT_E_CANCEL.
            if (reporter &&
                reporter->notifyProgressResult(asRoot(), data->item.get(), ZT_PROGRESS_SIGN,
                                               name.c_str(), e.code) == ZT_ANSWER_CANCEL)
                throw;
        }
    }
    // The report below reads data->signers, so the list is narrowed to the successful ones first
    // and emptied afterwards.
    data->signers = std::move(made);
    reportAuthenticationInformation(context, data->item.get(), data, nullptr, 0);
    data->signers.clear();
    return count;
}

void ZipCreateArchive::reportAuthenticationInformation(ZtArchiveContext* context,
                                                       ZipArchiveItem* item,
                                                       ZipCreateItemData* data,
                                                       ZtCertificate* signer, u16 hashAlg) {
    // Reports go only to a context that asked for them with flag 0x2.
    if (!context || !(context->getFlags() & 0x2)) return;
    ZtPtr<AuthenticationInformation> report = AuthenticationInformation::create();
    if (!report) throw ZtException(ZT_E_NO_OBJECT);
    // Two ways to call this: with one signer and its algorithm, or with a record whose signers
    // list has just been reduced to the signatures made.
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
    // Taken now because it serves as the progress total; finishSizes later replaces it with the
    // count of bytes the compressor took in.
    const u64 total = item->getSize();
    // The codec decides the direction: one with this interface reads its input through the chain,
    // any other has the input written into it. In both directions the progress stream sees the
    // source bytes and the hash sees the translated ones.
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
    // Built from the far end towards the input, since each stage needs its target to exist. The
    // compressor must therefore already be in the record, joined to cipher and gate.
    setupHash(context, data->compressStream.get(), options, data);
    ZtPtr<ZtStream> translated = getTranslateStream(context, data->hashStream.get(), options);
    progress->reset(translated.get(), item, stored ? ZT_PROGRESS_STORE : ZT_PROGRESS_COMPRESS,
                    total, nullptr);
    // Copies until the input ends: the total given to the progress stream is no limit. The
    // compressor is left open, and the caller closes it.
    input->copyTo(progress, ~u64(0), nullptr, nullptr);
}

void ZipCreateArchive::finishSizes(ZtArchiveContext* context, ZipCreateItemData* data) {
    ZipArchiveItem* item = data->item.get();
    // Counts the bytes after the end-of-line translation, so it can differ from the source's size:
    // 100 bytes with 10 lone LFs turned into CRLF give 110. Codec and cipher must be closed by
    // now, and the gate still present, or the two sizes are not final.
    item->setSize(data->compressStream->getNormalBytes());
    // Whatever reached the output: the compressed bytes and all encryption added.
    item->setCompressSize(data->gate->getCount());
    item->setVersion(10);
    // Comes before any final header, which needs the checksum and the signature fields this adds
    // to the item.
    saveHash(context, data);
}

void ZipCreateArchive::writeLocalHeaderNow(ZipCreateItemData* data, u32 headerFlags) {
    ZtStream* out = requireOutput();
    ZipArchiveItem* item = data->item.get();
    // This call also fills headerInfo, which writeLocalHeader below and the later choice of
    // descriptor width rely on.
    const u32 size = item->getLocalHeaderSize(data->headerInfo, extraSelect(), 0, headerFlags,
                                              codePageFor(item));
    // Reserving moves the position past the room, so the seek goes back by the same amount and the
    // header is written into the room it secured.
    if (headerFlags & kHeaderReserve) {
        if (!out->reserve(size, 1)) throw ZtException(ZT_E_SHORT_WRITE);
        out->seek(-static_cast<i64>(size), ZT_SEEK_CURRENT, ZT_SEGMENT_CURRENT);
    }
    // Noted only after the reservation, so that offset and segment name the place where the header
    // really starts.
    data->headerOffset = static_cast<u64>(out->tell());
    data->headerSegment = out->getSegment();
    // The length must agree with the computed one, because the layouts and the recorded lengths
    // build on it.
    if (item->writeLocalHeader(out, data->headerInfo) != size) {
        throw ZtException(ZT_E_SHORT_WRITE);
    }
}

// The zip64 argument must match the local header already written: a reader takes the width of the
// two sizes from the presence of the Zip64 field there.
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
    // Room for the longer form: 4 bytes of signature, 4 of CRC-32 and two sizes of 8. With 4-byte
    // sizes it is 16.
    u8 bytes[24];
    const u32 length = descriptor.assemble(bytes, true, zip64);
    ztStreamWriteAll(out, bytes, length);
}

void ZipCreateArchive::writeTempToOutput(ZtArchiveContext* context, ZipCreateItemData* data) {
    ZtStream* out = requireOutput();
    ZipArchiveItem* item = data->item.get();
    // The record keeps its own reference until the copy is complete. The multi-threaded writer's
    // output thread takes a tempStream that is still set as the sign of a failed entry and puts a
    // fresh buffer into its pool.
    ZtPtr<ZtStream> temp = data->tempStream;
    temp->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
    // finishSizes has run, so the header is written once with its final values and never
    // revisited.
    const u32 flags = finalHeaderFlags(item);
    writeLocalHeaderNow(data, flags);
    const u64 stored = item->getCompressSize();
    ZtPtr<ProgressStream> progress = ProgressStream::create(context, asRoot());
    progress->reset(out, item, ZT_PROGRESS_COPY, stored, nullptr);
    u64 read = 0;
    u64 written = 0;
    temp->copyTo(progress.get(), stored, &read, &written);
    // The two checks tell the sides apart: fewer bytes read means the buffer held less than the
    // gate counted, fewer written means the output took less than it was given.
    if (read != stored) throw ZtException(ZT_E_TRUNCATED);
    if (written != read) throw ZtException(ZT_E_SHORT_WRITE);
    progress->close();
    data->tempStream.reset();
    // Although the header already has the true sizes, the flag in it promises a descriptor, and a
    // reader would look for one.
    if (item->getGeneralFlags() & kZipFlagDescriptor) {
        writeDataDescriptor(item, data->headerInfo.zip64Length != 0);
    }
}

// ---- Rewrite in place and the data-descriptor form
// -----------------------------------------------

bool ZipCreateArchive::writeStatic(ZtArchiveContext* context, ZtStream* input,
                                   ZtItemOptions* options, const ZtCompressMethod& method,
                                   ZipCreateItemData* data) {
    // Returns true when the entry is complete. On false the output has been cut back to the
    // entry's start, and the caller has to rewind the input before it tries again.
    if (!input || !options || !data) throw ZtException(ZT_E_BAD_ARGUMENT);
    if (!data->item) throw ZtException(ZT_E_BAD_COMBINATION);
    ZtStream* out = requireOutput();
    ZipArchiveItem* item = data->item.get();
    // A second attempt finds the record started and keeps the start offset and segment that
    // cutBack returns to.
    if (!data->isStarted()) beginEntry(data);
    ZtPtr<ProgressStream> progress = ProgressStream::create(context, asRoot());
    item->setCompressMethodID(method.getMethodID());
    const bool descriptors = getArchiveFlags() & kFlagDescriptors;

    u32 headerSize = 0;
    if (descriptors) {
        // The header goes first, with zero sizes and CRC-32 and a Zip64 field, so that a reader
        // knows the 24-byte descriptor after the data.
        item->setGeneralFlags(static_cast<u16>(item->getGeneralFlags() | kZipFlagDescriptor));
        // Only the header is to show zero; the size is put back afterwards because runChain takes
        // its progress total from the item.
        const u64 size = item->getSize();
        item->setSize(0);
        item->setCompressSize(0);
        item->setCheckSum(0);
        writeLocalHeaderNow(data, headerFlags_ | ZipArchiveItem::kHeaderForceZip64);
        item->setSize(size);
    } else {
        // A single-pass entry cannot be written again if it outgrows a 32-bit header, so it gets
        // the Zip64 field from the start. Others get it once an earlier attempt has set the flag.
        const bool zip64 = data->isSinglePass() || (data->flags & ZipCreateItemData::kForceZip64);
        const u32 flags = headerFlags_ | (zip64 ? ZipArchiveItem::kHeaderForceZip64 : 0);
        headerSize = item->getLocalHeaderSize(data->headerInfo, extraSelect(), data->overhead,
                                              flags, codePageFor(item));
        if (!out->reserve(headerSize, 1)) throw ZtException(ZT_E_SHORT_WRITE);
        // After the reservation the position is behind the room: with 80 bytes reserved and the
        // position at 1000, the header belongs at 920 and the data starts at 1000.
        data->headerOffset = static_cast<u64>(out->tell()) - headerSize;
        data->headerSegment = out->getSegment();
    }

    data->gate = ZipOutputGate::create(out);
    ZtPtr<ZtStream> cipher = encryption_->openCipherStream(context, data->gate.get(), data);
    data->compressStream = getCompressStream(context, cipher.get(), method);
    runChain(context, input, options, data, progress.get(), isStored(method));
    // The codec goes first, as its last bytes still have to pass the cipher; only then may the
    // cipher end.
    data->compressStream->close();
    ZipEntryEncryption::closeCipherStream(data);
    // Three counts: bytes into the codec, bytes out of it, and bytes that reached the output with
    // all encryption added.
    const u64 normal = data->compressStream->getNormalBytes();
    const u64 compressed = data->compressStream->getCompressBytes();
    const u64 stored = data->gate->getCount();

    auto cutBack = [&]() {
        // The gate is cut before the streams behind it are released, so that nothing they still
        // hold can land on the output that is being shortened.
        data->gate->cut();
        progress->close();
        data->hashStream.reset();
        data->compressStream.reset();
        data->gate.reset();
        out->seek(static_cast<i64>(data->getStartOffset()), ZT_SEEK_BEGIN, data->getStartSegment());
        out->setSize(data->getStartOffset());
    };
    // Encryption is left out of the comparison: 1000 bytes that compress to 990 are kept even if
    // the cipher makes them 1018. An equal size is kept as well. A descriptor-form entry is given
    // up only where the output can be cut.
    if (!isStored(method) && !data->isSinglePass() && compressed > normal &&
        (!descriptors || canCutOutput())) {
        cutBack();
        return false;
    }
    if (!descriptors && data->headerInfo.zip64Length == 0 &&
        (normal >= kEscape || stored >= kEscape)) {
        // The data outgrew what its status said: the header needs a Zip64 field it has no room
        // for. Written again with one.
        cutBack();
        // The next attempt sees this flag and reserves the wider header; writeDynamicEnd also uses
        // it to tell this outcome from data that grew in compression.
        data->flags |= ZipCreateItemData::kForceZip64;
        return false;
    }
    // Must precede the two resets below, since it reads the counts from the compressor and the
    // gate.
    finishSizes(context, data);
    progress->close();
    data->compressStream.reset();
    data->gate.reset();

    if (descriptors) {
        // Always the wide form, because the header before the data was forced to have a Zip64
        // field.
        writeDataDescriptor(item, true);
        return true;
    }
    // The end of the data is remembered, so that after the header is filled in the output stands
    // there again for the descriptor or the next entry.
    const i64 end = out->tell();
    const u32 endSegment = out->getSegment();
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
    if (item->writeLocalHeader(out, data->headerInfo) != headerSize) {
        throw ZtException(ZT_E_SHORT_WRITE);
    }
    out->seek(end, ZT_SEEK_BEGIN, endSegment);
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
    // The gate counts what enters the buffer, and that count becomes the number of bytes
    // writeTempToOutput copies.
    data->gate = ZipOutputGate::create(data->tempStream.get());
    ZtPtr<ZtStream> cipher = encryption_->openCipherStream(context, data->gate.get(), data);
    data->compressStream = getCompressStream(context, cipher.get(), method);
    runChain(context, input, options, data, progress.get(), isStored(method));
    data->compressStream->close();
    ZipEntryEncryption::closeCipherStream(data);
    const u64 normal = data->compressStream->getNormalBytes();
    const u64 compressed = data->compressStream->getCompressBytes();
    // No test for a cuttable output is needed, and none for an outgrown header either: the header
    // is made after the data, when both sizes are known.
    if (!isStored(method) && !data->isSinglePass() && compressed > normal) {
        // Nothing has reached the output.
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
    // The first bytes of the entry reach the output here, header first.
    writeTempToOutput(context, data);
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
    // The head of the chain lives in the record, as the caller writes to it after this method has
    // returned and writeDynamicEnd closes it.
    data->progress = ProgressStream::create(context, asRoot());
    data->options = options;
    data->method = method;
    // Kept aside for the progress stream, since two of the layouts below overwrite the item's
    // size.
    const u64 total = item->getSize();

    if (!isStored(method)) {
        // A codec that pulls its whole input cannot take the caller's writes: the plain data is
        // staged and the entry written as from a stream at the end. (An entry that is to be
        // encrypted may not be staged in the clear; the encryption set-up refuses it first.)
        ZtPtr<ZtStream> sink = MemoryStream::create(nullptr, 256);
        // Made only to ask what the codec can do. It may be the cached compressor, which the real
        // chain below resets onto its own target, so the probe is ended first.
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
            // In this form no header, gate or cipher exists yet: writeDynamicEnd finds data->stage
            // set and does the whole entry then.
            return ZtPtr<ZtStream>(data->progress.get());
        }
    }

    // The layout only chooses where the gate writes: straight to the output behind a finished
    // header, into a temporary buffer, or to the output behind reserved room.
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
        item->setSize(kEscape);
        item->setCompressSize(kEscape);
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
        // Moved out of the record, so the staged data is released when this method ends, by return
        // or by exception.
        ZtPtr<ZtStream> stage = std::move(data->stage);
        // Closed before the stage is measured, so that the size covers all the caller wrote.
        data->progress->close();
        ZtStat held;
        stage->getStat(&held);
        item->setSize(held.getSize());
        stage->seek(0, ZT_SEEK_BEGIN, ZT_SEGMENT_CURRENT);
        ZtPtr<ZtItemOptions> options = data->options;
        ZtCompressMethod current = data->method;
        // At most three attempts, which cover the longest path: the first lacks a Zip64 field, the
        // second has one but comes out larger than the plain data, the third stores it. A third
        // refusal is an error.
        for (u32 attempt = 0;; ++attempt) {
            const u32 zip64Before = data->flags & ZipCreateItemData::kForceZip64;
            if (writeData(context, stage.get(), options.get(), current, data)) break;
            if (attempt >= 2) throw ZtException(ZT_E_BAD_DATA);
            // If this attempt has just turned the flag on, the method was fine and is tried again
            // with a wider header. Otherwise the compressed form was too large, and the entry is
            // stored.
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
    // Same order as in the other layouts: codec, cipher, then the sizes while compressor and gate
    // still exist.
    data->compressStream->close();
    ZipEntryEncryption::closeCipherStream(data);
    finishSizes(context, data);
    data->compressStream.reset();
    data->gate.reset();

    if (getArchiveFlags() & kFlagDescriptors) {
        writeDataDescriptor(item, true);
    } else if (getArchiveFlags() & ZT_WRITER_STREAM_MODE) {
        // The buffer has the complete encrypted data, and header and data go out together now.
        writeTempToOutput(context, data);
    } else {
        const i64 end = out->tell();
        const u32 endSegment = out->getSegment();
        // The room reserved by writeDynamicStart is filled with the real header. Its length was
        // fixed there, with the Zip64 field included, and must come out the same, or the data
        // behind it would no longer follow directly.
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
