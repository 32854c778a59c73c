// The tar walk on hostile bytes: the directory loaded from a stream that seeks, every file's data
// extracted from it, and the one-pass walk over a stream that only goes forward. Only ZtException
// may leave the reader, nothing may be read outside the input, the walk must end, and every entry
// read must write a header in the pax and GNU forms that reads back to the same name, size and
// link target.
#include <cstdlib>
#include <string>
#include <vector>

#include "api/stream_factories.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "formats/tar/tar_extract_archive.h"
#include "support/fake_session.h"
#include "support/stub_streams.h"

namespace {

class Forward : public cvtest::PassThroughStream {
public:
    using PassThroughStream::PassThroughStream;
    i64 seek(i64 offset, ZT_SEEK_DIR direction, u32 segment) override {
        if (offset == 0 && direction == ZT_SEEK_CURRENT)
            return inner()->seek(0, direction, segment);
        throw ZtException(ZT_E_SEEK);
    }
    u32 getStat(ZtStat* stat) override {
        return inner()->getStat(stat) & ~u32(ZT_CAP_RANDOM | ZT_CAP_REWIND);
    }
};

// Keeps every byte written.
class StringSink : public cvtest::StreamStub {
public:
    u32 write(const void* data, u32 length) override {
        bytes.append(static_cast<const char*>(data), length);
        return length;
    }
    std::string bytes;
};

ZtPtr<TarExtractArchive> open(ZtSession* session, ZtStream* stream) {
    ZtPtr<TarExtractArchive> tar = TarExtractArchive::create();
    tar->initialize(session, nullptr, nullptr, nullptr, nullptr);
    tar->initializeStream(stream);
    return tar;
}

u32 walkStep(ZtArchiveContext*, ZtArchiveItem*, u32 step, ZtPtr<ZtStream>& target, u32, void*) {
    if (step == ZT_EXTRACT_STEP_DATA) target = ZtPtr<ZtStream>(ztNew<cvtest::CountingSink>());
    return 0;
}

// The header of `entry` written in `form` reads back to the same entry.
void checkRoundTrip(TarArchiveItem* entry, u32 form) {
    ZtPtr<StringSink> out(ztNew<StringSink>());
    try {
        entry->writeHeader(out.get(), form, 0);
    } catch (const ZtException&) {
        std::abort();  // the pax and GNU forms hold every entry
    }
    if (out->bytes.empty()) std::abort();
    ZtPtr<ZtStream> in = ztCreateMemoryStream(reinterpret_cast<u8*>(out->bytes.data()),
                                              static_cast<u32>(out->bytes.size()));
    ZtPtr<TarArchiveItem> back = TarArchiveItem::create();
    if (!back->readHeader(in.get())) std::abort();
    ZtString full;
    entry->getFullName(full, nullptr, true);
    ZtString name(back->getName());
    while (name.endsWith(L'/')) name.truncate(name.getLength() - 1);
    while (full.endsWith(L'/')) full.truncate(full.getLength() - 1);
    if (!(name == full)) std::abort();
    if (back->getSize() != entry->getSize()) std::abort();
    if (entry->isLink() && !(back->getLinkName() == entry->getLinkName())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    ZtPtr<cvtest::FakeSession> session = cvtest::fakeSession();
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    std::vector<u8> copy(data, data + size);
    {
        ZtPtr<ZtStream> memory = ztCreateMemoryStream(copy.data(), static_cast<u32>(copy.size()));
        ZtPtr<TarExtractArchive> tar = open(session.get(), memory.get());
        tar->loadDirectory(context.get());  // a damaged header only ends the walk
        ZtPtr<ZtIterator> it = tar->itemIterator(ZT_QUERY_ALL, true, ZT_SORT_NONE, 0);
        while (ZtArchiveItem* item = it->next()) {
            ZtObject* answer = item->getInterface(ZT_CID_TAR_ARCHIVE_ITEM);
            auto* entry =
                answer ? static_cast<TarArchiveItem*>(static_cast<ZtArchiveItemUpdate*>(answer))
                       : nullptr;
            if (entry && !(item->getFlags() & ZT_ITEM_FOLDER)) {
                checkRoundTrip(entry, ZT_ARCHIVE_TAR_PAX);
                checkRoundTrip(entry, ZT_ARCHIVE_TAR_GNU);
            }
            if (item->getFlags() & ZT_ITEM_FOLDER) continue;
            ZtPtr<ZtStream> sink(ztNew<cvtest::CountingSink>());
            try {
                tar->extractToStream(context.get(), item, sink.get(), 14);
            } catch (const ZtException&) {
            }
        }
    }
    {
        ZtPtr<ZtStream> memory = ztCreateMemoryStream(copy.data(), static_cast<u32>(copy.size()));
        ZtPtr<ZtStream> forward(ztNew<Forward>(memory.get()));
        ZtPtr<TarExtractArchive> tar = open(session.get(), forward.get());
        try {
            tar->extractArchive(context.get(), walkStep, nullptr, 14);
        } catch (const ZtException&) {
        }
    }
    return 0;
}
