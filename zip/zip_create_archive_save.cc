// ZipCreateArchive: saving (the directory part writes the directory and the end records), the
// reopening of the written archive, and the end of a split or spanned set's stream. Any failure
// while saving abandons the archive.
#include <vector>

#include "zip/zip_create_archive.h"
#include "zip/zip_extra_layouts.h"
#include "zip/zip_extract_archive.h"
#include "zip/zip_multi_stream.h"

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
