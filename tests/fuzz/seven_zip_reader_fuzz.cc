// The 7z and disk-image reader on arbitrary bytes in memory, opened as each of its four types (7z,
// HFS, ISO 9660, UDF) through the 7-Zip module (an ISO image with Rock Ridge through its own
// directories, relocation records and all): the directory is loaded, every item extracted in
// one pass and each file item alone; each way must end in a result or an engine exception, never
// a crash, a leak or undefined behaviour on our side of the module. Outputs go to a sink that
// counts them and stops after 256 KiB, so that an item that decodes to much costs little. Encrypted
// items and headers are offered "secret" (the passphrase of the encrypted seeds)
// once per request kind; the password listener declines every further one.
#include <cstdint>

#include "api/stream_factories.h"
#include "api/zt_password_listener.h"
#include "core/zt_stat.h"
#include "engine/archive_context.h"
#include "engine/session.h"
#include "formats/sevenzip/seven_zip_extract_archive.h"
#include "tests/support/stub_streams.h"

namespace {

constexpr u64 kOutputLimit = u64{256} << 10;

class Sink final : public cvtest::CountingSink {
public:
    Sink() : CountingSink(kOutputLimit) {}
};

// Gives "secret" once per request kind, then declines.
class FuzzPasswords final : public ZtObjectImpl<ZtPasswordListener> {
public:
    ZtObject* getInterface(u32 id) override {
        return id == ZT_IID_PASSWORD_LISTENER ? static_cast<ZtPasswordListener*>(this) : nullptr;
    }
    u32 onNeedPassword(ZtArchiveRootFolder*, const ZtStat&, u32, u32, u32 attempt,
                       ZtBuffer& passphrase, ZtPtr<ZtCertificateStore>*) override {
        if (attempt > 0) return 1;
        passphrase.assign("secret", 6);
        return 0;
    }
};

u32 extractEach(ZtArchiveContext*, ZtArchiveItem* item, u32 step, ZtPtr<ZtStream>& target, u32,
                void*) {
    if (step == ZT_EXTRACT_STEP_DATA) target = ZtPtr<ZtStream>(ztNew<Sink>());
    ZtString name;
    item->getFullName(name, nullptr, true);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > (1u << 20)) return 0;
    static ZtPtr<Session> session = Session::create(nullptr, L"");
    ZtPtr<FuzzPasswords> passwords(ztNew<FuzzPasswords>());
    for (ZT_ARCHIVE_TYPE type :
         {ZT_ARCHIVE_7Z, ZT_ARCHIVE_HFS, ZT_ARCHIVE_ISO9660, ZT_ARCHIVE_UDF}) {
        ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
        context->setPasswordListener(passwords.get());
        ZtPtr<ZtStream> memory = ztCreateMemoryStream(nullptr, static_cast<u32>(size));
        memory->write(data, static_cast<u32>(size));
        memory->seek(0, ZT_SEEK_BEGIN, 0);
        try {
            ZtPtr<SevenZipExtractArchive> reader =
                SevenZipExtractArchive::create(session.get(), type);
            reader->initialize(session.get(), nullptr, nullptr, nullptr, nullptr);
            reader->initializeStream(memory.get());
            reader->loadDirectory(context.get());
            try {
                reader->extractArchive(context.get(), extractEach, nullptr, 0x0E);
            } catch (const ZtException&) {
            }
            ZtPtr<ZtIterator> it = reader->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
            u32 files = 0;
            while (ZtArchiveItem* item = it->next()) {
                ZtStat st;
                st.setUsageMask(0xFFFF);
                item->getStat(st, 0, nullptr);
                ZtString text;
                item->getCompressMethodName(text, 0);
                item->getEncryptMethodName(text, 0);
                if (item->getFlags() & ZT_ITEM_FOLDER || ++files > 8) continue;
                try {
                    ZtPtr<Sink> sink(ztNew<Sink>());
                    reader->extractToStream(context.get(), item, sink.get(), 0x0E);
                } catch (const ZtException&) {
                }
            }
        } catch (const ZtException&) {
        }
    }
    return 0;
}
