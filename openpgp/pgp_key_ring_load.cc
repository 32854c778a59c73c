/*
 * Runs an OpenPGP key ring through the archive reader and copies the reader's key list into the
 * caller's vector. The memory and path overloads just wrap their input in a stream and end in the
 * stream overload, so its checks cover them too. Saving takes two passes: one sums the sizes, the
 * next lets each certificate write into a single shared buffer.
 */
#include "openpgp/pgp_key_ring_load.h"

#include <cstring>

#include "api/stream_factories.h"
#include "fs/file_stream.h"
#include "openpgp/pgp_extract_archive.h"

u32 ztLoadKeyRing(std::vector<ZtPtr<BaseCert>>& certs, ZtSession* session, ZtStream* stream, u32) {
    if (!session || !stream) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<PGPExtractArchive> reader = PGPExtractArchive::create();
    reader->initialize(session, nullptr, nullptr, nullptr, nullptr);
    if (!reader->initializeStream(stream) || !reader->isOpenPGP())
        throw ZtException(ZT_E_NO_STREAM);
    if (!(reader->getArchiveFlags() & ZT_ARCHIVE_SEQUENTIAL)) {
        ZtPtr<ZtArchiveContext> context = ztCreateArchiveContext(session);
        try {
            reader->loadDirectory(context.get());
        } catch (const ZtException& e) {
            // A ring cut short or broken is a ring that cannot be loaded; a cancel stays one.
            if (e.code == ZT_E_CANCEL || e.code == ZT_E_OUT_OF_MEMORY) throw;
            throw ZtException(ZT_E_WRONG_STREAM);
        }
    }
    if (!reader->getInterface(ZT_CID_PGP_EXTRACT_ARCHIVE))
        throw ZtException(ZT_E_NOT_AVAILABLE_HERE);
    std::vector<ZtPtr<PGPCert>>& ring = reader->getKeyRing();
    // The ring is a reference into the reader, so it is copied and counted before closeStream.
    // Entries already in certs stay and are not counted.
    for (const ZtPtr<PGPCert>& cert : ring) certs.emplace_back(cert.get());
    const u32 count = static_cast<u32>(ring.size());
    reader->closeStream();
    return count;
}

u32 ztLoadKeyRing(std::vector<ZtPtr<BaseCert>>& certs, ZtSession* session, const u8* data,
                  u32 length, u32 flags) {
    if (!data || length == 0) throw ZtException(ZT_E_NO_OBJECT);
    ZtPtr<ZtStream> stream = ztCreateMemoryStream(nullptr, length);
    if (stream->write(data, length) != length) throw ZtException(ZT_E_SHORT_WRITE);
    // Writing left the position at the end, and the reader must start at the first octet.
    stream->seek(0, ZT_SEEK_BEGIN, 0);
    return ztLoadKeyRing(certs, session, stream.get(), flags);
}

u32 ztLoadKeyRing(std::vector<ZtPtr<BaseCert>>& certs, ZtSession* session, const wchar_t* path,
                  u32 flags) {
    ZtPtr<ZtStream> stream(
        FileStream::create(path, ZT_ACCESS_READ, 1, ZT_OPEN_EXISTING, nullptr, nullptr, 0));
    return ztLoadKeyRing(certs, session, stream.get(), flags);
}

u32 ztSavePayload(const std::vector<ZtPtr<BaseCert>>& certs, ZtBuffer& out) {
    // Summed in 64 bits so that an oversized total is refused below instead of wrapping: two sizes
    // of 0x80000000 make 0x100000000, which would be 0 in a u32.
    u64 total = 0;
    for (const ZtPtr<BaseCert>& cert : certs) {
        if (!cert) throw ZtException(ZT_E_NO_OBJECT);
        total += cert->sizeMax(0);
    }
    if (total == 0 || total > 0xFFFFFFFFu) throw ZtException(ZT_E_BAD_ARGUMENT);
    out.allocate(static_cast<u32>(total), false);
    std::memset(out.bytes(), 0, static_cast<size_t>(total));
    u32 position = 0;
    // A save may use less than its sizeMax. With sizes 100 and 50 and a first save of 90, the
    // second starts at 90 with 60 left.
    for (const ZtPtr<BaseCert>& cert : certs)
        position += cert->save(out.bytes() + position, static_cast<u32>(total) - position, 0);
    return position;
}

void ztReadPGPKeyRing(ZtSession* session, ZtStream* stream,
                      std::vector<ZtPtr<ZtCertificate>>& keys) {
    std::vector<ZtPtr<BaseCert>> certs;
    ztLoadKeyRing(certs, session, stream, 0);
    for (const ZtPtr<BaseCert>& cert : certs) keys.emplace_back(cert.get());
}
