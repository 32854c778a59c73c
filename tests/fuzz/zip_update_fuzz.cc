// Updating a hostile ZIP archive: the update archive over the reader of the input saves a copy
// into memory as a salvage (every entry it keeps copied as stored through the ZIP writer's
// addExistingItem, one entry left out), and the entries are copied once more straight into a ZIP
// writer in the copy mode the input's size picks (as stored, decrypted and encrypted again,
// decompressed and compressed again, without local fields). The passphrase "fuzz" (the seeds')
// opens encrypted entries and encrypts again. Each copy must end in a result or an engine
// exception, never a crash, a leak or undefined behaviour, and a saved copy must load again.
#include <algorithm>
#include <cstdint>

#include "api/stream_factories.h"
#include "api/zt_password_listener.h"
#include "archive/delay_archive.h"
#include "core/zt_stat.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/item_options.h"
#include "engine/password_cache.h"
#include "engine/session.h"
#include "zip/zip_create_archive.h"
#include "zip/zip_extract_archive.h"

namespace {

// Gives "fuzz" to the writer's encryption requests and declines every other one.
class EncryptOnly final : public ZtObjectImpl<ZtPasswordListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? static_cast<ZtPasswordListener*>(this) : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32 request, u32, u32,
                       ZtBuffer& passphrase, ZtPtr<ZtCertificateStore>*) override {
        if ((request & 0xFF) != ZT_PASSWORD_ENCRYPT) return 1;
        passphrase.assign("fuzz", 4);
        return 0;
    }
};

// Room for what the copies write: the input's entries again, with new headers.
u32 outputRoom(size_t size) {
    return static_cast<u32>(std::min<size_t>(4 * size + 0x10000, 1u << 24));
}

ZtPtr<ZipExtractArchive> openZip(ZtSession* session, ArchiveContext* context, ZtStream* stream) {
    ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
    reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
    stream->seek(0, ZT_SEEK_BEGIN, 0);
    reader->initializeStream(stream);
    reader->loadDirectory(context);
    return reader;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    static ZtPtr<Session> session = Session::create(nullptr, L"");
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<PasswordCache> cache = PasswordCache::create();
    cache->addItem(ZtSimpleSecureBuffer("fuzz", 4));
    context->setObject(L"zt_PwdCache", cache.get());
    ZtPtr<EncryptOnly> listener(ztNew<EncryptOnly>());
    context->setPasswordListener(listener.get());
    ZtPtr<ZtStream> input = ztCreateMemoryStream(nullptr, static_cast<u32>(size));
    input->write(data, static_cast<u32>(size));

    ZtPtr<ZipExtractArchive> reader;
    try {
        reader = openZip(session.get(), context.get(), input.get());
    } catch (const ZtException&) {
        return 0;
    }

    // Through the update archive: a copy without the first file entry.
    try {
        ZtPtr<DelayArchive> update =
            DelayArchive::create(session.get(), ZT_ARCHIVE_ZIP, reader.get(), nullptr);
        ZtPtr<ZtIterator> files = update->itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NONE, 0);
        if (ZtArchiveItem* first = files ? files->next() : nullptr)
            update->modifyItemFlags(context.get(), first, ZT_ITEM_REMOVED, 0, false);
        ZtPtr<ZtStream> out = ztCreateMemoryStream(nullptr, outputRoom(size));
        // A salvage: a directory that loaded only in part is copied too.
        ZtPtr<ArchiveOptions> salvage = ArchiveOptions::create(ZT_ARCHIVE_ZIP);
        salvage->setFlags(salvage->getFlags() | ZT_AOPT_SALVAGE);
        ZtPtr<ZtDelayArchive> copy = update->saveCopyStream(
            context.get(), out.get(), ZT_ARCHIVE_ZIP, salvage.get(), nullptr, ZT_SORT_NONE);
        if (copy) copy->itemCount(ZT_QUERY_ALL, true);
    } catch (const ZtException&) {
    }

    // Straight into a writer, in one copy mode.
    static const u16 kModes[] = {0, ZipCreateArchive::kCopyReencrypt,
                                 ZipCreateArchive::kCopyRecompress,
                                 ZipCreateArchive::kCopyNoLocalFields};
    const u16 mode = kModes[size % 4];
    try {
        ZtPtr<ZtStream> out = ztCreateMemoryStream(nullptr, outputRoom(size));
        ZtPtr<ZipCreateArchive> writer = ZipCreateArchive::create();
        writer->initialize(session.get(), context.get(), out.get(), nullptr, 0);
        ZtPtr<ItemOptions> options = ItemOptions::create(ZT_ARCHIVE_ZIP);
        options->setOptionFlags(options->getOptionFlags() | mode);
        options->setCompressMethod(ZT_COMPRESS_DEFLATE, 1, 0);
        if (mode == ZipCreateArchive::kCopyReencrypt)
            options->setEncryptMethod(ZT_ENCRYPT_AE2, 128, 0);
        ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
        while (ZtArchiveItem* item = it ? it->next() : nullptr) {
            try {
                writer->addExistingItem(context.get(), reader.get(), item, nullptr, nullptr,
                                        options.get());
            } catch (const ZtException& e) {
                if (e.code == ZT_E_WRITER_STATE || e.code == ZT_E_CANNOT_SAVE) throw;
            }
        }
        ZtPtr<ZtExtractArchive> written = writer->save(context.get());
        if (written) written->itemCount(ZT_QUERY_ALL, true);
    } catch (const ZtException&) {
    }
    return 0;
}
