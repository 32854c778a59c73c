// The ZIP rows of the format table: their makers, and when their volume-stream maker answers the
// set's stream (ZipMultiStream) instead of leaving the archive to one plain file.
#include "zip/zip_format.h"

#include <gtest/gtest.h>

#include <string>

#include "api/zt_archive_factory.h"
#include "engine/archive_context.h"
#include "engine/archive_options.h"
#include "support/fake_volumes.h"
#include "support/recording_listener.h"
#include "support/test_support.h"
#include "zip/zip_create_archive_mt.h"
#include "zip/zip_local_extract_archive.h"
#include "zip/zip_multi_stream.h"
#include "zip/zip_reader_support.h"

namespace {

using cvtest::wideOf;

class SfxEngine : public ZtObjectImpl<ZtSfxEngine> {
public:
    ZtObject* getInterface(u32 id) override { return id == ZT_IID_SFX_ENGINE ? this : nullptr; }
    u64 getSize() override { return 0; }
    void save(ZtStream*) override {}
};

class ZipFormatTest : public cvtest::TempDirTest {
protected:
    // "mode M size S" of the set's stream the row's maker answers, or "" for none (one file).
    std::string volumes(const ArchiveFormat& row, bool create, const std::string& path,
                        const ZtStat* stat = nullptr) {
        ZtPtr<ZtStream> stream =
            row.volumes(context.get(), create, wideOf(path).c_str(), stat, options.get());
        if (!stream) return "";
        auto* set = static_cast<ZipMultiStream*>(
            static_cast<ZtMultiStream*>(stream->getInterface(ZT_CID_ZIP_MULTI_STREAM)));
        if (!set) return "not a set";
        return "mode " + std::to_string(set->getFlags()) + " size " +
               std::to_string(set->getSegmentSize());
    }
    void useSplitListener() {
        ZtPtr<cvtest::RecordingSplitListener> listener(ztNew<cvtest::RecordingSplitListener>());
        context->setSplitListener(listener.get());
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    ZtPtr<ZtArchiveOptions3> options = ztCreateArchiveOptions(ZT_ARCHIVE_ZIP);
};

TEST_F(ZipFormatTest, RowsMakeTheReadersAndWriters) {
    EXPECT_EQ(kZipFormat.type, ZT_ARCHIVE_ZIP);
    EXPECT_EQ(kZipLocalFormat.type, ZT_ARCHIVE_ZIP_LOCAL);
    ZtPtr<ExtractArchive> reader = kZipFormat.reader(session.get(), ZT_ARCHIVE_ZIP);
    EXPECT_NE(ztGetInterface<ZtObject>(reader.get(), ZT_CID_ZIP_EXTRACT_ARCHIVE), nullptr);
    ZtPtr<ExtractArchive> local = kZipLocalFormat.reader(session.get(), ZT_ARCHIVE_ZIP_LOCAL);
    EXPECT_NE(ztGetInterface<ZtObject>(local.get(), ZT_CID_ZIP_LOCAL_EXTRACT_ARCHIVE), nullptr);
    ZtPtr<CreateArchive> single = kZipFormat.writer(ZT_ARCHIVE_ZIP, 0);
    EXPECT_EQ(dynamic_cast<ZipCreateArchiveMT*>(single.get()), nullptr);
    ZtPtr<CreateArchive> threaded =
        kZipFormat.writer(ZT_ARCHIVE_ZIP, ZipCreateArchive::kFlagMultiThreaded);
    EXPECT_NE(dynamic_cast<ZipCreateArchiveMT*>(threaded.get()), nullptr);
    EXPECT_EQ(kZipLocalFormat.writer, nullptr);
    EXPECT_EQ(kZipLocalFormat.missingWriter, u32(ZT_E_BAD_ARGUMENT));
}

TEST_F(ZipFormatTest, TheSetStreamOnlyWithASplitListener) {
    const std::string path = tmp.file("set.zip");
    ZtStat stat(L"set.zip", ZtStat::USE_NAME);
    auto create = [&](u64 segmentSize, const ZtStat* withStat = nullptr) {
        options->setSegmentSize(segmentSize);
        return volumes(kZipFormat, true, path, withStat);
    };
    // No split listener: one plain file whatever the segment size.
    EXPECT_EQ(create(65536), "");
    useSplitListener();
    EXPECT_EQ(create(65536), "mode 1 size 65536");
    EXPECT_EQ(create(65536, &stat), "mode 17 size 65536");
    EXPECT_EQ(create(0), "");
    // Spanning (all bits set) only on a removable drive.
    EXPECT_EQ(create(~u64(0)), "");
    {
        cvtest::FakeVolumes drive(tmp.file("drive"), tmp.file("shelf"));
        cvtest::ScopedFileSystem scoped(&drive);
        options->setSegmentSize(~u64(0));
        EXPECT_EQ(volumes(kZipFormat, true, tmp.file("drive") + "/set.zip"),
                  "mode 5 size 18446744073709551615");
    }
    ZtPtr<SfxEngine> sfx(ztNew<SfxEngine>());
    options->setSfxEngine(sfx.get(), nullptr);
    EXPECT_EQ(create(65536), "mode 3 size 65536");
    options->setSfxEngine(nullptr, nullptr);

    // Reading, by either row: the set's stream unless the options ask for stream mode; sharing
    // from option 0x20.
    for (const ArchiveFormat* row : {&kZipFormat, &kZipLocalFormat}) {
        auto read = [&](u32 optionFlags) {
            options->setFlags(optionFlags);
            return volumes(*row, false, path);
        };
        EXPECT_EQ(read(0), "mode 0 size 65536");
        EXPECT_EQ(read(ZT_AOPT_NO_SHARING), "mode 128 size 65536");
        EXPECT_EQ(read(ZT_AOPT_STREAM), "");
    }
    // Without a context or options: no listener, so one plain file; the set is read with the
    // defaults once there is a listener.
    EXPECT_EQ(kZipFormat.volumes(nullptr, false, wideOf(path).c_str(), nullptr, nullptr), nullptr);
    ZtPtr<ZtStream> defaults =
        kZipFormat.volumes(context.get(), false, wideOf(path).c_str(), nullptr, nullptr);
    EXPECT_NE(defaults, nullptr);
}

}  // namespace
