/*
 * Creates, stamps and empties the record that carries one ZIP entry through writing. markStart
 * notes where the entry begins in the output, and clear drops that note along with the entry's
 * streams and keys, which the destructor also relies on.
 */
#include "zip/zip_create_item_data.h"

ZtPtr<ZipCreateItemData> ZipCreateItemData::create() {
    return ZtPtr<ZipCreateItemData>(ztNew<ZipCreateItemData>());
}

ZipCreateItemData::~ZipCreateItemData() {
    // An exception leaving a destructor would end the program, so one thrown by clear is swallowed
    // here.
    try {
        clear();
    } catch (...) {
    }
}

void ZipCreateItemData::clear() {
    if (gate) gate->cut();
    context.reset();
    hashStream.reset();
    if (compressStream) {
        // Closing ends a codec that is still running; its last bytes go into the cut gate.
        try {
            compressStream->close();
        } catch (...) {
        }
        compressStream.reset();
    }
    cipherStream.reset();
    strongMethod.reset();
    cryptoMethod.reset();
    transform.reset();
    decryptionHeader.release();
    gate.reset();
    tempStream.reset();
    item.reset();
    sourceArchive.reset();
    sourceItem.reset();
    sourceOptions.reset();
    passphrase.release();
    passphraseMethod = 0;
    aesStream.reset();
    aesRecipients.reset();
    aesRecipientFlags = 0;
    progress.reset();
    options.reset();
    stage.reset();
    signers.clear();
    method = ZtCompressMethod();
    headerInfo = ZipArchiveItem::HeaderInfo();
    overhead = 0;
    flags = 0;
    headerOffset = 0;
    headerSegment = 0;
    started_ = false;
    startOffset_ = 0;
    startSegment_ = 0;
}

// A null output throws before any field changes, so an earlier mark survives.
void ZipCreateItemData::markStart(ZtStream* output) {
    if (!output) throw ZtException(ZT_E_BAD_ARGUMENT);
    startOffset_ = static_cast<u64>(output->tell());
    startSegment_ = output->getSegment();
    started_ = true;
    // The header's position begins equal to the entry's start but is kept apart, so it can change
    // without moving the undo point.
    headerOffset = startOffset_;
    headerSegment = startSegment_;
}
