// Hostile archives: whatever names, links and kinds an archive holds, extraction creates, changes
// and links nothing outside its target folder, and reports every item it refuses. The names reach
// extraction as a faulty reader could hand them over (without the folder tree's trimming), through
// both strategies and with and without permission to replace existing entries.

#include <sys/stat.h>
#include <unistd.h>

#include "engine/archive_context.h"
#include "engine/extract_archive_file.h"
#include "engine/item_options.h"
#include "support/fake_session.h"
#include "support/hostile_area.h"
#include "support/recording_listener.h"
#include "support/scripted_archive_reader.h"
#include "support/test_support.h"

namespace {

using cvtest::ScriptedEntry;

struct Strategy {
    const char* name;
    u32 archiveFlags;
    ZT_OVERWRITE overwrite;
};

class HostileArchive : public ::testing::TestWithParam<Strategy> {
protected:
    std::vector<ScriptedEntry> entries() {
        std::vector<ScriptedEntry> list;
        auto raw = [&](ScriptedEntry entry) {
            entry.raw = true;
            list.push_back(std::move(entry));
        };
        std::wstring outsideWide = ZtString(outside.c_str(), ZT_ALL, 0).toWString();
        raw(cvtest::scriptedFile(L"../x", "dotdot"));
        raw(cvtest::scriptedFile(L"../outside/secret", "overwritten"));
        raw(cvtest::scriptedFile(L"/abs", "absolute"));
        raw(cvtest::scriptedFile(ZtString(outside.c_str(), ZT_ALL, 0).toWString() + L"/x", "abs2"));
        raw(cvtest::scriptedFile(L"a/../../x", "climb"));
        list.push_back(cvtest::scriptedFile(L"back\\..\\..\\slash", "backslash"));
        list.push_back(cvtest::scriptedFile(std::wstring(L"nul\0/../../x", 12), "nul"));
        // A link to an outside folder, then an entry through it: the link holds its name as a file
        // does, and the entry goes to a numbered folder.
        list.push_back(cvtest::scriptedSymlink(L"evil", outsideWide));
        list.push_back(cvtest::scriptedFile(L"evil/owned", "through the link"));
        list.push_back(cvtest::scriptedSymlink(L"up", L"../outside"));
        list.push_back(cvtest::scriptedFile(L"up/owned2", "through the link"));
        // A chain: each link looks inside, together they lead out.
        list.push_back(cvtest::scriptedSymlink(L"d/up", L".."));
        list.push_back(cvtest::scriptedSymlink(L"chain", L"d/up/d/up/../outside"));
        list.push_back(cvtest::scriptedSymlink(L"c1", L"c2"));
        list.push_back(cvtest::scriptedSymlink(L"c2", L"../outside"));
        list.push_back(cvtest::scriptedFile(L"d/up/x", "under a link's name"));
        // Links replaced by a folder of the same name: one leading outside, one inside.
        raw(cvtest::scriptedSymlink(L"sw", L"../outside"));
        raw(cvtest::scriptedFolder(L"sw"));
        list.push_back(cvtest::scriptedFile(L"sw/file", "in the folder"));
        raw(cvtest::scriptedSymlink(L"sv", L"inner"));
        raw(cvtest::scriptedFolder(L"sv"));
        list.push_back(cvtest::scriptedFile(L"sv/file", "in the folder"));
        // Hard links to outside files.
        list.push_back(cvtest::scriptedHardLink(L"hl", L"../outside/secret"));
        list.push_back(cvtest::scriptedHardLink(L"hl2", outsideWide + L"/secret"));
        // Kinds never made from archive data.
        ScriptedEntry device = cvtest::scriptedFile(L"dev", "");
        device.attributes = (S_IFCHR | 0666u) << 16;
        device.major = 1;
        device.minor = 3;
        list.push_back(device);
        ScriptedEntry socket = cvtest::scriptedFile(L"sock", "");
        socket.attributes = (S_IFSOCK | 0666u) << 16;
        list.push_back(socket);
        list.push_back(cvtest::scriptedFile(L"suid", "set-id bits", 06755));
        list.push_back(cvtest::scriptedFile(L"sticky", "sticky bit", 01777));
        // Alternate streams whose names would lead away from their file.
        ScriptedEntry host = cvtest::scriptedFile(L"host", "host data");
        for (const wchar_t* name : {L"host@@NTFS@STREAM@../x", L"host@@NTFS@STREAM@..",
                                    L"host@@NTFS@STREAM@a/../../../outside/x"})
            host.streams.push_back(cvtest::scriptedFile(name, "stream"));
        list.push_back(host);
        return list;
    }

    // The decoys "outside/secret", "outside/x" and "outside/dir" sit beside the target.
    cvtest::HostileArea area;
    const std::string& target = area.target();
    const std::string& outside = area.outside();
};

TEST_P(HostileArchive, NothingOutsideTheTargetAndEveryBadItemReported) {
    const Strategy& strategy = GetParam();
    auto reader = cvtest::ScriptedArchiveReader::create(entries(), strategy.archiveFlags);
    auto archive = ExtractArchiveFile::create(reader.get());
    auto session = cvtest::fakeSession();
    auto context = ArchiveContext::create(session.get());
    ZtPtr<cvtest::RecordingProgressListener> listener(ztNew<cvtest::RecordingProgressListener>());
    listener->prefix = target + "/";
    context->addProgressListener(listener.get());
    auto options = ItemOptions::create(ZT_ARCHIVE_TAR_PAX);
    options->setOverwrite(strategy.overwrite);

    EXPECT_EQ(area.run([&] {
        archive->extractFileSet(context.get(), nullptr, ZtString(target.c_str(), ZT_ALL, 0).c_str(),
                                nullptr, options.get(), nullptr,
                                ZT_EXTRACT_USE_PATHS | ZT_EXTRACT_RECURSE | ZT_EXTRACT_ALT_STREAMS,
                                ZT_QUERY_ALL, ZT_ITEM_REMOVED, ZT_SET_DEPTH_ALL);
    }),
              "");
    EXPECT_EQ(cvtest::readFile(outside + "/secret"), "secret");

    // Each bad item ends with an error of its own.
    std::vector<std::string> results = listener->ends(ZT_PROGRESS_EXTRACT_ITEM);
    auto resultOf = [&](const std::string& path) -> std::string {
        std::string found = "(none)";
        for (const std::string& line : results) {
            std::string prefix = "E13 " + path + " ";
            if (line.rfind(prefix, 0) == 0) found = line.substr(prefix.size());
        }
        return found;
    };
    bool solid = strategy.archiveFlags != 0;
    const char* existsResult = strategy.overwrite == ZT_OVERWRITE_ALWAYS ? "324" : "13";
    struct Expected {
        std::string path;
        std::string result;
    } expected[] = {
        {"../x", "104"},      {"../outside/secret", "104"},
        {"/abs", "104"},      {outside + "/x", "104"},
        {"a/../../x", "104"}, {"evil", "312"},
        {"up", "312"},        {"chain", "312"},
        {"c2", "312"},        {"c1", "0"},
        {"d/up", "0"},  // leads to the target folder itself; the entry below it went to d/up(1)
        {"sw", "312"},        {"sv", existsResult},
        {"dev", "311"},       {"sock", "319"},
        {"suid", "0"},        {"host", "0"},
    };
    for (const Expected& e : expected) EXPECT_EQ(resultOf(e.path), e.result) << e.path;
    // The hard links to outside files name no entry of the archive: phase 39, result 5, each.
    std::vector<std::string> unresolved = listener->phase(ZT_PROGRESS_LINK_TARGET_MISSING);
    EXPECT_EQ(unresolved, (std::vector<std::string>{"B39 - 0", "E39 - 5", "B39 - 0", "E39 - 5"}));
    if (!solid) {
        for (const char* stream : {"host@@NTFS@STREAM@../x", "host@@NTFS@STREAM@..",
                                   "host@@NTFS@STREAM@a/../../../outside/x"})
            EXPECT_EQ(resultOf(stream), "104") << stream;
    }

    // What could be made safely is inside, as plain entries.
    struct stat st;
    EXPECT_NE(::lstat((target + "/evil").c_str(), &st), 0);
    ASSERT_EQ(::lstat((target + "/evil(1)").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(cvtest::readFile(target + "/evil(1)/owned"), "through the link");
    EXPECT_EQ(cvtest::readFile(target + "/up(1)/owned2"), "through the link");
    EXPECT_EQ(cvtest::readFile(target + "/sw/file"), "in the folder");
    EXPECT_EQ(cvtest::readFile(target + "/sv/file"), "in the folder");
    EXPECT_EQ(cvtest::readFile(target + "/d/up(1)/x"), "under a link's name");
    ASSERT_EQ(::lstat((target + "/d/up").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(cvtest::readFile(target + "/back\\..\\..\\slash"), "backslash");
    EXPECT_EQ(cvtest::readFile(target + "/nul"), "nul");
    ASSERT_EQ(::lstat((target + "/c1").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_NE(::lstat((target + "/dev").c_str(), &st), 0);
    EXPECT_NE(::lstat((target + "/sock").c_str(), &st), 0);
    ASSERT_EQ(::lstat((target + "/suid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u) << std::oct << st.st_mode;
    ASSERT_EQ(::lstat((target + "/sticky").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u) << std::oct << st.st_mode;
}

INSTANTIATE_TEST_SUITE_P(
    Strategies, HostileArchive,
    ::testing::Values(Strategy{"NormalAsk", 0, ZT_OVERWRITE_ASK},
                      Strategy{"NormalAlways", 0, ZT_OVERWRITE_ALWAYS},
                      Strategy{"SolidAsk", ZT_ARCHIVE_SOLID, ZT_OVERWRITE_ASK},
                      Strategy{"SequentialAlways", ZT_ARCHIVE_SEQUENTIAL, ZT_OVERWRITE_ALWAYS}),
    [](const ::testing::TestParamInfo<Strategy>& info) { return std::string(info.param.name); });

// The same names through the folder tree's trimming land inside the target under their trimmed
// names.
TEST(HostileArchiveTrimmed, TrimmedNamesLandInside) {
    cvtest::HostileArea area;
    const std::string& target = area.target();
    auto reader = cvtest::ScriptedArchiveReader::create({cvtest::scriptedFile(L"../x", "1"),
                                                         cvtest::scriptedFile(L"/abs", "2"),
                                                         cvtest::scriptedFile(L"a/../../y", "3")});
    auto archive = ExtractArchiveFile::create(reader.get());
    u32 count = 0;
    EXPECT_EQ(area.run([&] {
        count = archive->extractFileSet(nullptr, nullptr,
                                        ZtString(target.c_str(), ZT_ALL, 0).c_str(), nullptr,
                                        nullptr, nullptr, 3, ZT_QUERY_ALL, 8, ZT_SET_DEPTH_ALL);
    }),
              "");
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(cvtest::readFile(target + "/x"), "1");
    EXPECT_EQ(cvtest::readFile(target + "/abs"), "2");
    EXPECT_EQ(cvtest::readFile(target + "/y"), "3");
}

}  // namespace
