// ZipCreateItemData: the ZIP writer's work record for one entry while it is written: the entry's
// item, the streams of its chain (compression, hash, temporary buffer, encryption), the sizing of
// its local header and where in the output the entry began. ZipCreateArchive fills one per entry
// and clears it when the entry is done; the multi-threaded writer queues them.
//
// Reference-counted (one thread at a time uses a record); it answers no interface id.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "api/zt_archive_context.h"
#include "api/zt_certificate.h"
#include "api/zt_certificate_store.h"
#include "api/zt_compress_stream.h"
#include "api/zt_crypto_method.h"
#include "api/zt_extract_archive.h"
#include "api/zt_item_options.h"
#include "core/compress_method.h"
#include "streams/hash_stream.h"
#include "streams/progress_stream.h"
#include "zip/zip_archive_item.h"
#include "zip/zip_output_gate.h"

class ZipCreateItemData final : public ZtSmartObject<> {
public:
    // Flag bits.
    static constexpr u32 kTraditional = 0x1;     // traditional encryption
    static constexpr u32 kSinglePass = 0x2;      // keep the compressed form even when it grew
    static constexpr u32 kZeroSignatures = 0x4;  // signatures of zero bytes (signing tests)
    static constexpr u32 kForceZip64 = 0x8;      // size the local header with a Zip64 field
    static constexpr u32 kMacPending = 0x10;     // strong encryption with the MAC trailer
    static constexpr u32 kStrongUsed = 0x20;     // the strong transform has enciphered data
    // The compressor computes the CRC-32 of the data (the threaded Deflate's parts, combined):
    // the hash stream makes none, and the writer stores the compressor's value.
    static constexpr u32 kCrcByCompressor = 0x40;
    // The entry's input is held in memory (a small file): its data goes into the writer's stage
    // and reaches the output behind its finished local header, in one piece.
    static constexpr u32 kStaged = 0x80;

    static ZtPtr<ZipCreateItemData> create();

    ZipCreateItemData() = default;
    ~ZipCreateItemData() override;
    ZipCreateItemData(const ZipCreateItemData&) = delete;
    ZipCreateItemData& operator=(const ZipCreateItemData&) = delete;

    // Cuts the gate, so that nothing the chain still holds reaches the output, then releases the
    // streams, the item and the source references, forgets the entry's start and the header
    // sizing, and clears the flags.
    void clear();

    // Records the output's position and segment as where the entry begins: the point an undo
    // cuts the output back to. Called before anything of the entry can fail.
    void markStart(ZtStream* output);
    bool isStarted() const noexcept { return started_; }
    u64 getStartOffset() const noexcept { return startOffset_; }
    u32 getStartSegment() const noexcept { return startSegment_; }

    bool isSinglePass() const noexcept { return (flags & kSinglePass) != 0; }
    void setSinglePass(bool on) noexcept {
        flags = on ? flags | kSinglePass : flags & ~kSinglePass;
    }

    ZtPtr<ZtArchiveContext> context;
    ZtPtr<ZtCompressStream> compressStream;
    ZtPtr<HashStream> hashStream;
    ZtPtr<ZtStream> tempStream;
    // The chain's last link above the output or temporary buffer (see zip_output_gate.h).
    ZtPtr<ZipOutputGate> gate;
    ZtPtr<ZipArchiveItem> item;
    ZipArchiveItem::HeaderInfo headerInfo;
    // The encrypting stream of the entry while its data is written (null when not encrypted),
    // and the bytes encryption adds to the stored size, for sizing the header ahead.
    ZtPtr<ZtStream> cipherStream;
    u32 overhead = 0;
    // Strong encryption of the entry (or of the directory): the master method it was set up
    // with, the per-file method made for its IV and that method's transform, and the decryption
    // header written in front of the data.
    ZtPtr<ZtCryptoMethod> strongMethod;
    ZtPtr<ZtCryptoMethod> cryptoMethod;
    ZtPtr<ZtDataTransform> transform;
    ZtBuffer decryptionHeader;
    u32 flags = 0;
    // Work the multi-threaded writer's output thread does in this record's turn (a copy of an
    // entry of another archive, an alternate stream): everything that writes to the output.
    std::function<void()> outputTask;
    // What the multi-threaded writer keeps of an entry it copies later.
    ZtPtr<ZtExtractArchive> sourceArchive;
    ZtPtr<ZtArchiveItem> sourceItem;
    ZtPtr<ZtItemOptions> sourceOptions;
    // Traditional or AES encryption: the passphrase the listener gave for the entry (a secure
    // buffer, wiped with the record) and the method it was asked for, so that a second pass over
    // the entry (stored after all, or with a Zip64 field) does not ask again.
    ZtSimpleSecureBuffer passphrase;
    u32 passphraseMethod = 0;
    // AES (method 99): the enciphering stream prepared for the next pass over the entry (its
    // recipient record is already the item's field 0x0021, which the local header carries), and the
    // recipients and recipient flags every pass gives it.
    ZtPtr<ZtStream> aesStream;
    ZtPtr<ZtCertificateStore> aesRecipients;
    u32 aesRecipientFlags = 0;

    // A caller-driven entry (addItemBegin): its progress stream (what the caller writes into),
    // options and method, and for a codec that pulls its input the plain data staged until the
    // end.
    ZtPtr<ProgressStream> progress;
    ZtPtr<ZtItemOptions> options;
    ZtCompressMethod method;
    ZtPtr<ZtStream> stage;
    // The entry's signers (certificate and hash algorithm) between setupHash and saveHash.
    std::vector<std::pair<ZtPtr<ZtCertificate>, u16>> signers;
    // Where the entry's local header stands (after any move to a new segment).
    u64 headerOffset = 0;
    u32 headerSegment = 0;

private:
    bool started_ = false;
    u64 startOffset_ = 0;
    u32 startSegment_ = 0;
};
