// The ZIP record parsers on hostile bytes: local and central headers (from memory and from a
// stream, with and without their signature), every extra-field layout on every field of their
// blocks, the block edits, the signature and recipient readers, data descriptors, the end-record
// search and load (Zip64 record and locator), stream-order reading of the end records, and the
// archive extra data record. Only ZtException may leave a parser, and none may read outside its
// input (ASan watches).
#include <cstring>
#include <vector>

#include "api/stream_factories.h"
#include "core/zt_buffer.h"
#include "core/zt_exception.h"
#include "core/zt_memory.h"
#include "zip/extra_field.h"
#include "zip/zip64_extra_field.h"
#include "zip/zip_archive_item.h"
#include "zip/zip_central_dir_end.h"
#include "zip/zip_central_extra_data.h"
#include "zip/zip_central_header.h"
#include "zip/zip_data_descriptor.h"
#include "zip/zip_extra_layouts.h"
#include "zip/zip_item_signatures.h"
#include "zip/zip_link_target.h"
#include "zip/zip_local_header.h"

namespace {

template <class F>
void guarded(F&& f) {
    try {
        f();
    } catch (const ZtException&) {
    }
}

// A stream over a copy of the bytes (the memory stream writes through its block).
ZtPtr<ZtStream> streamOver(std::vector<u8>& copy) {
    if (copy.empty()) copy.push_back(0);
    return ztCreateMemoryStream(copy.data(), static_cast<u32>(copy.size()));
}

void everyLayout(u16 id, const u8* data, u32 size, const u8* name, u32 nameLength) {
    ZipNtfsExtra ntfs;
    ntfs.parse(data, size);
    ZtBuffer rebuilt;
    guarded([&] { ZipNtfsExtra::build(rebuilt, data, size, 1, 2, 3); });
    ZipUnixExtra unix;
    if (unix.parse(data, size) && unix.variableLength) {
        volatile u8 last = unix.variable[unix.variableLength - 1];
        (void)last;
    }
    ZipExtendedTimeExtra time;
    time.parse(data, size);
    ZipInfoZipOwner owner;
    owner.parse(id, data, size);
    owner.parse(ZT_ZIP_EXTRA_INFOZIP_UNIX3, data, size);
    ZipUnicodeExtra unicode;
    if (unicode.parse(data, size, name, nameLength) && unicode.textLength) {
        volatile u8 last = unicode.text[unicode.textLength - 1];
        (void)last;
    }
    ZipAesExtra aes;
    aes.parse(data, size);
    ZipStrongEncryptionExtra strong;
    strong.parse(data, size);
    strong.parseRecipients(data, size);
    if (strong.hashes && strong.recipientCount && strong.hashSize) {
        volatile u8 last = strong.hashes[u64(strong.recipientCount) * strong.hashSize - 1];
        (void)last;
    }
    ZipAesRecipientsExtra recipients;
    if (recipients.parse(data, size)) {
        std::vector<u8> hashes(u32(recipients.count) * 20 + 1);
        recipients.copyHashes(hashes.data());
    }
    ZipSignatureRecord signature;
    signature.parse(data, size);
    u64 a = 0xFFFFFFFF, b = 0xFFFFFFFF, c = 0xFFFFFFFF;
    u32 disk = 0xFFFF;
    ZipZip64ExtraField::resolve(data, size, a, b, &c, &disk);
}

// Walks an extra block and hands every field to every layout, then edits a copy of the block.
void everyField(const u8* block, u32 length, const u8* name, u32 nameLength) {
    u32 remaining = length;
    const u8* p = block;
    u16 id;
    u32 size;
    while (const u8* data = ztParseExtraField(p, id, size, remaining, ZT_EXTRA_WIDTH_HEADER)) {
        everyLayout(id, data, size, name, nameLength);
        remaining -= size;
        p = data + size;
    }
    ZtBuffer hashes;
    u16 alg, hashSize;
    for (u16 flags : {u16(0x0041), u16(0x0001)}) {
        guarded([&] {
            ZipItemSignatures::recipientHashData(block, length, flags, 99, &alg, &hashSize, hashes);
        });
    }
    ZipItemSignatures::count(block, length);
    ZipSignatureRecord record;
    ZipItemSignatures::record(block, length, 0, record);
    ZipItemSignatures::isSignedBy(block, length, 0x8004, nullptr, 0);
    if (length == 0) return;
    std::vector<u8> copy(block, block + length);
    ZipItemSignatures::clearStatus(copy.data(), length);
    const u32 cut = ZipItemSignatures::remove(copy.data(), length, 1);
    const u8 one = 1;
    u32 newLength = 0;
    if (u8* added =
            ztAddExtraField(copy.data(), cut, 0x0015, 1, &one, newLength, ZT_EXTRA_WIDTH_HEADER)) {
        ztBlockFree(added, newLength);
    }
    if (u8* appended = ztAppendExtraField(copy.data(), cut, 0x000A, 1, &one, newLength,
                                          ZT_EXTRA_WIDTH_HEADER)) {
        ztBlockFree(appended, newLength);
    }
    ztDelExtraField(copy.data(), 0x0001, cut, ZT_EXTRA_WIDTH_HEADER);
    ztGetExtraFieldSize(block, 0x5455, length, ZT_EXTRA_WIDTH_RECORD);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size > 1 << 20) return 0;
    const u32 n = static_cast<u32>(size);
    for (bool consumed : {false, true}) {
        guarded([&] {
            ZipLocalHeader local;
            local.parse(data, n, consumed);
            everyField(local.extraBytes, local.extraLength, local.nameBytes, local.nameLength);
        });
        guarded([&] {
            ZipCentralHeader central;
            central.parse(data, n, consumed);
            everyField(central.extraBytes, central.extraLength, central.nameBytes,
                       central.nameLength);
        });
        guarded([&] {
            std::vector<u8> copy(data, data + size);
            auto s = streamOver(copy);
            ZipCentralHeader central;
            central.read(s.get(), consumed);
            ZipLocalHeader local;
            local.read(s.get(), consumed);
        });
    }
    // The input as a bare extra block, in both widths.
    everyField(data, n, data, n < 16 ? n : 16);
    guarded([&] {
        ZipCentralExtraData record;
        record.load(data, n, 0);
        u32 remaining = record.getExtraSize();
        u16 id;
        u32 fieldSize;
        const u8* p = record.getExtraData();
        while (const u8* d = record.parseExtraField(p, id, fieldSize, remaining)) {
            remaining -= fieldSize;
            p = d + fieldSize;
        }
        record.delExtraField(0x0017);
    });
    for (bool zip64 : {false, true}) {
        ZipDataDescriptor descriptor;
        descriptor.parse(data, n, zip64);
    }
    // End records: the search and load over the whole input, and stream-order reading.
    guarded([&] {
        std::vector<u8> copy(data, data + size);
        auto s = streamOver(copy);
        ZipCentralDirEnd end(1);
        end.read(s.get(), true);
    });
    for (bool zip64 : {false, true}) {
        guarded([&] {
            std::vector<u8> copy(data, data + size);
            auto s = streamOver(copy);
            ZipCentralDirEnd end(65001);
            end.readStream(s.get(), zip64);
        });
    }
    guarded([&] {
        ZipCentralDirEnd end(65001);
        end.readZip64(data, n);
    });
    guarded([&] {
        std::vector<u8> copy(data, data + size);
        auto s = streamOver(copy);
        ZipCentralExtraData record;
        if (n >= 4) record.read(s.get(), n * 3);
    });
    guarded([&] {
        std::vector<u8> copy(data, data + size);
        auto s = streamOver(copy);
        ZtString target;
        ZipLinkTarget::read(s.get(), 0, 0, n, n, target);
    });
    // The ZIP item over the same bytes: a central header and what the item derives from it,
    // the Info-ZIP conversion reading the local header it points to, and the record entry point.
    for (u32 codePage : {1u, 65001u}) {
        guarded([&] {
            std::vector<u8> copy(data, data + size);
            auto s = streamOver(copy);
            ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
            item->readCentralHeader(s.get(), 0, codePage);
            ZtStat st;
            st.setUsageMask(0xFFFF);
            item->getStat(st, 0x3, nullptr);
            ZtString text;
            item->getLinkInfo(text);
            item->getCompressMethodName(text, 0);
            guarded([&] { item->getEncryptMethod(nullptr, nullptr); });
            u16 alg, hashSize;
            ZtBuffer hashes;
            guarded([&] { item->getRecipientHashData(&alg, &hashSize, hashes); });
            item->getSignature(0u, &alg, &hashSize);
            item->getDate(ZT_DATE_CREATE);
            item->setStreamPosition(0, 0, 0);
            guarded([&] { item->resolveInfoZIPUnix(s.get()); });
            ZipArchiveItem::HeaderInfo info;
            guarded([&] {
                std::vector<u8> out(item->getCentralHeaderSize(info, 0, 0, codePage));
                item->writeCentralHeader(out.data(), info);
            });
        });
    }
    guarded([&] {
        ZtPtr<ZipArchiveItem> item = ZipArchiveItem::create();
        std::vector<u8> copy(data, data + size);
        auto s = streamOver(copy);
        item->readLocalHeader(s.get(), 0, 1);
    });
    {
        ZtBuffer record;
        if (n) record.assign(data, n);
        ZtArchiveItem* item = nullptr;
        ztCreateZipArchiveItem(&record, &item);
        if (item) item->release();
    }
    return 0;
}
