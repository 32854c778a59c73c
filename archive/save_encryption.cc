#include "archive/save_encryption.h"

#include "api/zt_algorithm_ids.h"
#include "api/zt_zip_central_end.h"
#include "archive/data_link_archive.h"
#include "archive/data_link_moniker.h"
#include "archive/delay_archive.h"
#include "archive/delay_archive_item.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "engine/create_archive.h"
#include "engine/extract_archive.h"
#include "openpgp/pgp_algorithm_map.h"
#include "openpgp/pgp_create_archive.h"
#include "openpgp/pgp_extract_archive.h"

namespace {

// An OpenPGP reader's cipher before the data was reached.
constexpr u32 kMethodNotKnown = 0xFFFF;

// Whether a save of `type` writes an OpenPGP message: OpenPGP itself, or a tar inside one.
bool writesMessage(ZT_ARCHIVE_TYPE type) noexcept {
    return (type & 0xFF) == ZT_ARCHIVE_OPENPGP || (type >> 8) == ZT_ARCHIVE_OPENPGP;
}

// Whether `method` is a cipher an OpenPGP message can be encrypted with.
bool isMessageCipher(u32 method) {
    try {
        ztCALG2PGPCrypt(method);
        return true;
    } catch (const ZtException&) {
        return false;
    }
}

// The kind of the session keys of the OpenPGP message `archive` (1 passphrase, 2 recipients, 3
// both), with its cipher and key length; 0 for a message that is not encrypted and for any other
// archive.
u32 messageEncryption(ZtExtractArchive* archive, u32* method, u32* bits) {
    auto* message = ztGetInterface<ZtPGPExtractArchive>(archive, ZT_IID_PGP_EXTRACT_ARCHIVE);
    if (!message) return 0;
    u32 kind = 0;
    const u32 cipher = message->getEncryptMethod(bits, &kind);
    if (method) *method = cipher;
    return kind & 3;
}

// Whether the names of `archive` were stored encrypted: 7z or RAR headers, a ZIP directory.
bool namesEncrypted(ZtExtractArchive* archive) {
    if (auto* reader = ztGetInterface<ExtractArchive>(archive, ZT_CID_EXTRACT_ARCHIVE)) {
        if (reader->areNamesEncrypted()) return true;
    }
    auto* end = ztGetInterface<ZtZipCentralEndCompress>(archive, ZT_IID_ZIP_CENTRAL_END_COMPRESS);
    return end && end->getEncryptMethod(nullptr, nullptr) != 0;
}

// What the tree of a save holds that was stored encrypted.
struct EncryptedData {
    bool found = false;
    // Some of it lies outside a ZIP archive, whose entries alone a ZIP writer copies as stored:
    // it is decrypted to be written.
    bool decoded = false;

    void note(ZtExtractArchive* archive, ZtArchiveItem* entry) {
        if (!ztHoldsStoredEncryption(archive, entry)) return;
        found = true;
        if (archive->getArchiveType() != ZT_ARCHIVE_ZIP) decoded = true;
    }
};

// Notes the entry a remote link names, in its archive opened through `context` (which keeps the
// reader for the job: the save copies from the reader looked at here). A link that cannot be
// followed now fails when the save writes it, and is left out there.
void noteRemote(ArchiveContext* context, DataLinkMoniker& link, EncryptedData& data) {
    ZtPtr<ZtExtractArchiveFile> archive;
    ZtArchiveItem* entry = nullptr;
    try {
        archive = context->openArchiveFile(link.getArchiveFileName().c_str(), ZT_ARCHIVE_DETECT);
        if (archive) entry = link.findEntry(archive.get());
    } catch (const ZtException& e) {
        if (ztIsStoppingError(e.code)) throw;
        return;
    }
    if (entry) data.note(archive.get(), entry);
}

// The encrypted data a save of `archive` writes: the file entries that are not removed, each an
// entry of the source or an update entry whose data (or original data) is an archive's entry,
// whatever link brings it (an archive link, or a remote link followed through `context`).
// An encrypted message, and a source whose names were encrypted (its 7z or RAR headers, its ZIP
// directory), count whatever the tree holds now: the names alone were secret, and an update of
// either stays encrypted.
EncryptedData encryptedDataOf(ArchiveContext* context, DelayArchive& archive) {
    EncryptedData data;
    ZtExtractArchive* source = archive.getSource();
    data.found = archive.isSourceDirectoryEncrypted();
    if (messageEncryption(source, nullptr, nullptr) != 0) data.found = data.decoded = true;
    if (source && namesEncrypted(source)) {
        data.found = true;
        if (source->getArchiveType() != ZT_ARCHIVE_ZIP) data.decoded = true;
    }
    if (data.decoded) return data;
    ZtPtr<ZtIterator> files =
        archive.root().itemIterator(ZT_QUERY_FILES, true, ZT_SORT_NONE, ZT_ITEM_REMOVED);
    if (!files) throw ZtException(ZT_E_NO_OBJECT);
    while (ZtArchiveItem* entry = files->next()) {
        DelayArchiveItem* item = ztDelayArchiveItemOf(entry);
        if (!item) {
            data.note(source, entry);
            continue;
        }
        for (ZtDataLink* link : {item->getDataLink(), item->getOriginalDataLink()}) {
            if (auto* stored = ztGetInterface<DataLinkArchive>(link, ZT_CID_DATA_LINK_ARCHIVE)) {
                data.note(stored->getArchive(), stored->getEntry());
            } else if (auto* remote =
                           ztGetInterface<DataLinkMoniker>(link, ZT_CID_DATA_LINK_MONIKER)) {
                noteRemote(context, *remote, data);
            }
        }
        if (data.decoded) break;
    }
    return data;
}

}  // namespace

bool ztHoldsStoredEncryption(ZtExtractArchive* archive, ZtArchiveItem* entry) {
    if (!archive || !entry) return false;
    return (entry->getFlags() & ZT_ITEM_ENCRYPTED) ||
           messageEncryption(archive, nullptr, nullptr) != 0 || namesEncrypted(archive);
}

bool ztSourceHidesNames(DelayArchive& archive) {
    if (archive.isSourceDirectoryEncrypted()) return true;
    ZtExtractArchive* source = archive.getSource();
    return source && (namesEncrypted(source) || messageEncryption(source, nullptr, nullptr) != 0);
}

EntryEncryption ztEntryEncryptionAsked(ZtArchiveOptionsCD* directory, ZtItemOptions* itemOptions) {
    EntryEncryption asked;
    if (itemOptions && itemOptions->getEncryptMethod(nullptr, nullptr) != ZT_ENCRYPT_NONE) {
        asked.method = itemOptions->getEncryptMethod(&asked.bits, &asked.flags);
        asked.recipients = itemOptions->getRecipientList();
    } else if (directory) {
        u32 flags = 0;
        if (directory->getEncryptMethod(nullptr, &flags) == ZT_ENCRYPT_TRADITIONAL) {
            asked.method = ZT_ENCRYPT_TRADITIONAL;
            asked.flags = flags;
        }
    }
    return asked;
}

ZtPtr<ZtArchiveOptions> ztApplySaveEncryption(ArchiveContext* context, ZtArchiveOptions* options,
                                              ZtItemOptions* itemOptions, DelayArchive& archive,
                                              ZT_ARCHIVE_TYPE type) {
    context->setObject(PGPCreateArchive::kSourceMessage, nullptr);
    ZtPtr<ZtArchiveOptions> result(options);
    if (!options) return result;

    // What the options ask for, and whether the type writes it.
    auto* own = ztGetInterface<ZtArchiveOptionsCD>(options, ZT_IID_ARCHIVE_OPTIONS_CD);
    u32 ownFlags = 0;
    const u32 ownMethod = own ? static_cast<u32>(own->getEncryptMethod(nullptr, &ownFlags)) : 0u;
    const bool directoryAsks = ownMethod != 0 && (ownFlags & 3) != 0;
    const bool entriesAsk =
        itemOptions && itemOptions->getEncryptMethod(nullptr, nullptr) != ZT_ENCRYPT_NONE;
    if (directoryAsks || entriesAsk) {
        const bool written = type == ZT_ARCHIVE_ZIP ||
                             (writesMessage(type) && directoryAsks && isMessageCipher(ownMethod));
        if (!written) throw ZtException(ZT_E_CANNOT_SAVE);
        return result;
    }

    // Nothing asked for: data stored encrypted is refused, unless it keeps its encryption.
    const EncryptedData data = encryptedDataOf(context, archive);
    if (!data.found || (options->getFlags() & ZT_AOPT_NO_CD_CRYPT_COPY)) return result;
    ZtExtractArchive* source = archive.getSource();
    u32 method = 0;
    u32 bits = 0;
    const u32 kind = messageEncryption(source, &method, &bits);
    if (kind != 0 && writesMessage(type)) {
        if (method == 0 || method == kMethodNotKnown) {
            method = ZT_ALG_AES_256;
            bits = 0;
        }
        result = ArchiveOptions::create(options);
        auto* written = ztGetInterface<ZtArchiveOptionsCD>(result.get(), ZT_IID_ARCHIVE_OPTIONS_CD);
        if (!written) throw ZtException(ZT_E_NO_OBJECT);
        written->setEncryptMethod(static_cast<ZT_ENCRYPT_METHOD>(method), bits, kind);
        context->setObject(PGPCreateArchive::kSourceMessage, source);
        return result;
    }
    if (type == ZT_ARCHIVE_ZIP && !data.decoded) return result;
    throw ZtException(ZT_E_CANNOT_SAVE);
}
