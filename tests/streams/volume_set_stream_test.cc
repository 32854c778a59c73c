// VolumeSetStream: numbered volumes beside an archive read as one stream, the split listener asked
// for a volume that is not found (and not asked by a quiet read), skipping across volumes, and
// clones only of one-volume sets.
#include "streams/volume_set_stream.h"

#include <gtest/gtest.h>

#include <cwchar>

#include "support/recording_listener.h"
#include "support/test_support.h"

namespace {
namespace volume_set_stream_test {
namespace {

// Volumes "x.dat", "x.v01", "x.v02" ...
class TestVolumes : public VolumeSetStream {
public:
    static ZtPtr<TestVolumes> create(const std::string& path, ZtSplitArchiveListener* listener,
                                     u16 flags) {
        ZtPtr<TestVolumes> stream(ztNew<TestVolumes>());
        stream->construct(listener, ZtString(path.c_str(), ZT_ALL, 0).c_str(), ~u64(0), flags);
        return stream;
    }

protected:
    ZtString volumeExtension(u32 index) const override {
        wchar_t text[16];
        std::swprintf(text, 16, L".v%02u", index);
        return ZtString(text);
    }
    ZtPtr<VolumeSetStream> newSibling() const override {
        return ZtPtr<VolumeSetStream>(ztNew<TestVolumes>());
    }
    const wchar_t* const* archiveExtensions() const override {
        static const wchar_t* const kExtensions[] = {L".dat", nullptr};
        return kExtensions;
    }
};

std::string readAll(ZtStream* stream) {
    std::string out;
    char buffer[7];
    while (u32 got = stream->read(buffer, sizeof buffer)) out.append(buffer, got);
    return out;
}

class VolumeSet : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        cvtest::writeFile(tmp.file("x.dat"), "volume zero|");
        cvtest::writeFile(tmp.file("x.v01"), "volume one|");
        cvtest::writeFile(tmp.file("x.v02"), "volume two");
    }
    ZtPtr<cvtest::RecordingSplitListener> listener{ztNew<cvtest::RecordingSplitListener>()};
};

TEST_F(VolumeSet, ReadsRunOnOnlyWhenAllowed) {
    ZtPtr<TestVolumes> on =
        TestVolumes::create(tmp.file("x.dat"), listener.get(), MultiStream::FLAG_READ_PAST_COUNT);
    EXPECT_EQ(readAll(on.get()), "volume zero|volume one|volume two");
    EXPECT_EQ(on->getSegmentCount(), 3u);
    EXPECT_EQ(on->getBaseName().toUtf8(), "x");
    // The end of the last volume asks for the next one (at each read); a quiet read does not.
    ASSERT_FALSE(listener->lines.empty());
    EXPECT_EQ(listener->lines[0], "need 3 read x.dat " + tmp.path() + "/");
    ZtPtr<TestVolumes> quiet = TestVolumes::create(
        tmp.file("x.dat"), listener.get(),
        MultiStream::FLAG_READ_PAST_COUNT | VolumeSetStream::FLAG_QUIET_VOLUMES);
    listener->lines.clear();
    EXPECT_EQ(readAll(quiet.get()), "volume zero|volume one|volume two");
    EXPECT_EQ(listener->lines, std::vector<std::string>{});
    // Without run-on, each volume is entered by seeking to it.
    ZtPtr<TestVolumes> off = TestVolumes::create(tmp.file("x.dat"), listener.get(), 0);
    EXPECT_EQ(readAll(off.get()), "volume zero|");
    off->seek(0, ZT_SEEK_BEGIN, 2);
    EXPECT_EQ(readAll(off.get()), "volume two");
}

TEST_F(VolumeSet, ListenerNamesTheFolderOfAMissingVolume) {
    cvtest::runShell("mkdir " + tmp.file("elsewhere") + " && mv " + tmp.file("x.v01") + " " +
                     tmp.file("elsewhere/"));
    listener->need = [&](u32, u32, ZtString& folder) {
        folder = ZtString(tmp.file("elsewhere").c_str(), ZT_ALL, 0);  // no trailing '/'
        return 0u;
    };
    ZtPtr<TestVolumes> set = TestVolumes::create(tmp.file("x.dat"), listener.get(), 0);
    set->seek(0, ZT_SEEK_BEGIN, 1);
    EXPECT_EQ(readAll(set.get()), "volume one|");
    EXPECT_EQ(listener->lines.size(), 1u);
    // The next volume is looked for where the last one was found first.
    cvtest::runShell("mv " + tmp.file("x.v02") + " " + tmp.file("elsewhere/"));
    set->seek(0, ZT_SEEK_BEGIN, 2);
    EXPECT_EQ(readAll(set.get()), "volume two");
    EXPECT_EQ(listener->lines.size(), 1u);
    // A listener that gives up: the volume cannot be had (203); a cancel throws 4.
    listener->need = [](u32, u32, ZtString&) { return 1u; };
    EXPECT_EQ(cvtest::errorCode([&] { set->seek(0, ZT_SEEK_BEGIN, 5); }), ZT_E_SEGMENT_OPEN);
    listener->need = [](u32, u32, ZtString&) { return u32(ZT_E_CANCEL); };
    EXPECT_EQ(cvtest::errorCode([&] { set->seek(0, ZT_SEEK_BEGIN, 6); }), ZT_E_CANCEL);
}

TEST_F(VolumeSet, SkipCrossesVolumes) {
    ZtPtr<TestVolumes> set =
        TestVolumes::create(tmp.file("x.dat"), listener.get(), MultiStream::FLAG_READ_PAST_COUNT);
    EXPECT_TRUE(set->skip(5));
    EXPECT_TRUE(set->skip(7 + 7));  // to "one|" in volume 1
    EXPECT_EQ(set->getSegment(), 1u);
    char four[4];
    EXPECT_EQ(set->read(four, 4), 4u);
    EXPECT_EQ(std::string(four, 4), "one|");
    EXPECT_FALSE(set->skip(1000));  // past the last volume, which asks and is refused
    ZtPtr<TestVolumes> within = TestVolumes::create(tmp.file("x.dat"), listener.get(), 0);
    EXPECT_TRUE(within->skip(1000));  // without run-on only the current volume counts
    EXPECT_EQ(within->getSegment(), 0u);
}

TEST_F(VolumeSet, ClonesOnlyOneVolumeSets) {
    ZtPtr<TestVolumes> set = TestVolumes::create(tmp.file("x.dat"), listener.get(), 0);
    ZtPtr<ZtStream> copy = set->clone();
    ASSERT_NE(copy.get(), nullptr);
    EXPECT_EQ(readAll(copy.get()), "volume zero|");
    set->seek(0, ZT_SEEK_BEGIN, 1);
    EXPECT_EQ(set->clone().get(), nullptr);
}

}  // namespace

}  // namespace volume_set_stream_test
}  // namespace
