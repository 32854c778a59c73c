// The ZIP readers on arbitrary bytes in memory: the input is opened through its directory and
// every item extracted with checks, walked front to back as a stream that cannot seek (every
// entry extracted), and walked by its local headers; each way must end in a result or an engine
// exception, never a crash, a leak or undefined behaviour. The archive streams at every item's
// local and central header, the end records and the signature record are asked for and read
// from. Outputs go to a sink that counts them,
// so a small input that decodes to much data costs time but no memory. Encrypted entries are
// decrypted: the context's password cache holds "fuzz" (the passphrase of the seeds), and its
// password listener declines every further request.
#include <cstdint>
#include <cstring>

#include "api/stream_factories.h"
#include "api/zt_password_listener.h"
#include "core/zt_stat.h"
#include "engine/archive_context.h"
#include "engine/password_cache.h"
#include "engine/session.h"
#include "fuzz_pipe.h"
#include "tests/support/stub_streams.h"
#include "zip/zip_extract_archive.h"
#include "zip/zip_local_extract_archive.h"

namespace {

using Sink = cvtest::CountingSink;

class Declining final : public ZtObjectImpl<ZtPasswordListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? static_cast<ZtPasswordListener*>(this) : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32, u32, u32, ZtBuffer&,
                       ZtPtr<ZtCertificateStore>*) override {
        return 1;
    }
};

u32 extractEach(ZtArchiveContext*, ZtArchiveItem* item, u32 step, ZtPtr<ZtStream>& target, u32,
                void*) {
    if (step == ZT_EXTRACT_STEP_DATA) target = ZtPtr<ZtStream>(ztNew<Sink>());
    // Every item's full name and status can be had.
    ZtString name;
    item->getFullName(name, nullptr, true);
    return 0;
}

// Reads a few bytes where the reader says each of its records stands.
void readRecords(ZipExtractArchive* reader, ZtArchiveContext* context) {
    auto peek = [&](ZtArchiveItem* item, u32 kind) {
        try {
            ZtPtr<ZtStream> at = reader->getArchiveStream(context, item, kind);
            u8 head[46];
            if (at) ztStreamReadFully(at.get(), head, sizeof head);
        } catch (const ZtException&) {
        }
    };
    for (u32 kind : {0x0u, 0x1000u, 0x2000u, 0x3000u}) peek(nullptr, kind);
    ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    while (ZtArchiveItem* item = it->next()) {
        peek(item, 0x0);
        peek(item, 0x1000);
    }
}

void extractAll(ZipExtractArchive* reader, ZtArchiveContext* context) {
    readRecords(reader, context);
    ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
    while (ZtArchiveItem* item = it->next()) {
        ZtStat st;
        st.setUsageMask(0xFFFF);
        item->getStat(st, 0, nullptr);
        try {
            ZtPtr<Sink> sink(ztNew<Sink>());
            reader->extractToStream(context, item, sink.get(), 0x0E);
        } catch (const ZtException&) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    static ZtPtr<Session> session = Session::create(nullptr, L"");
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<PasswordCache> cache = PasswordCache::create();
    cache->addItem(ZtSimpleSecureBuffer("fuzz", 4));
    context->setObject(L"zt_PwdCache", cache.get());
    ZtPtr<Declining> declining(ztNew<Declining>());
    context->setPasswordListener(declining.get());
    ZtPtr<ZtStream> memory = ztCreateMemoryStream(nullptr, static_cast<u32>(size));
    memory->write(data, static_cast<u32>(size));

    // Through the directory.
    try {
        memory->seek(0, ZT_SEEK_BEGIN, 0);
        ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(memory.get());
        reader->loadDirectory(context.get());
        extractAll(reader.get(), context.get());
        reader->extractArchive(context.get(), extractEach, nullptr, 0x0E);
    } catch (const ZtException&) {
    }

    // Front to back, as from a pipe.
    try {
        ZtPtr<PipeLike> pipe(ztNew<PipeLike>(data, size));
        ZtPtr<ZipExtractArchive> reader = ZipExtractArchive::create();
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(pipe.get());
        reader->loadDirectory(context.get());
        reader->extractArchive(context.get(), extractEach, nullptr, 0x0E);
    } catch (const ZtException&) {
    }

    // By local headers.
    try {
        memory->seek(0, ZT_SEEK_BEGIN, 0);
        ZtPtr<ZipLocalExtractArchive> reader = ZipLocalExtractArchive::create(0);
        reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
        reader->initializeStream(memory.get());
        reader->loadDirectory(context.get());
        extractAll(reader.get(), context.get());
    } catch (const ZtException&) {
    }
    return 0;
}
