// Hostile RAR entries: names that climb out, absolute and backslash names, links that lead out of
// the target (symbolic and hard), devices, set-id modes, a size that lies and data far beyond its
// size, handed out by a scripted back end as a library would hand them out; and the symbolic links
// of the shared test archives read through the UnRAR library. Extracted in one pass and item by
// item, nothing lands outside the target and nothing unsafe is left in it.

#include <sys/stat.h>

#include "rar_test_support.h"
#include "scripted_rar_backend.h"
#include "support/hostile_area.h"
#include "support/tree_snapshot.h"

namespace {

using cvtest::ScriptedRarArchive;
using cvtest::ScriptedRarBackend;
using cvtest::scriptedRarFile;

cvtest::ScriptedRarEntry link(const std::wstring& name, u32 kind, const std::wstring& target) {
    cvtest::ScriptedRarEntry entry = scriptedRarFile(name, "", 0120777);
    entry.header.redirType = kind;
    entry.header.redirName = target;
    entry.header.unpSize = 0;
    entry.header.noData = true;
    if (kind == RAR_REDIR_HARD_LINK) entry.header.fileAttr = 0100644;
    return entry;
}

ScriptedRarArchive hostile() {
    ScriptedRarArchive script;
    script.entries.push_back(scriptedRarFile(L"../escape.txt", "dotdot\n"));
    script.entries.push_back(scriptedRarFile(L"../../outside/secret", "overwritten\n"));
    script.entries.push_back(scriptedRarFile(L"/abs.txt", "absolute\n"));
    script.entries.push_back(scriptedRarFile(L"a/../../climb.txt", "climb\n"));
    script.entries.push_back(scriptedRarFile(L"back\\..\\..\\slash.txt", "backslash\n"));
    script.entries.push_back(link(L"up", RAR_REDIR_UNIX_SYMLINK, L"../../outside/secret"));
    script.entries.push_back(link(L"etc", RAR_REDIR_UNIX_SYMLINK, L"/etc/passwd"));
    script.entries.push_back(link(L"junction", RAR_REDIR_JUNCTION, L"/etc"));
    script.entries.push_back(link(L"hard", RAR_REDIR_HARD_LINK, L"../outside/secret"));
    script.entries.push_back(link(L"hardabs", RAR_REDIR_HARD_LINK, L"/etc/passwd"));
    // A link made as a RAR 4 archive keeps it: the type in the mode, the target as the data.
    script.entries.push_back(scriptedRarFile(L"datalink", "../../outside/secret", 0120777));
    script.entries.push_back(scriptedRarFile(L"dev", "", 020644));
    script.entries.back().header.unpSize = 0;
    script.entries.push_back(scriptedRarFile(L"suid", "#!/bin/sh\n", 0106755));
    cvtest::ScriptedRarEntry lie = scriptedRarFile(L"lie", "0123456789");
    lie.header.unpSize = 3;
    script.entries.push_back(lie);
    cvtest::ScriptedRarEntry shortData = scriptedRarFile(L"short", "0123");
    shortData.header.unpSize = 4000;
    script.entries.push_back(shortData);
    cvtest::ScriptedRarEntry bomb = scriptedRarFile(L"bomb", std::string(1u << 20, 0));
    bomb.header.unpSize = 16;
    script.entries.push_back(bomb);
    script.entries.push_back(scriptedRarFile(L"fine.txt", "fine\n"));
    return script;
}

class RarHostile : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        session = cvtest::fakeSession();
        context = ArchiveContext::create(session.get());
        listener =
            ZtPtr<cvtest::RecordingProgressListener>(ztNew<cvtest::RecordingProgressListener>());
        listener->prefix = area.target() + "/";
        context->addProgressListener(listener.get());
        cvtest::writeFile(area.root() + "/escape.txt", "outside escape");
    }
    // Extracts `reader` into the area's target, in one pass or item by item as the test's
    // parameter says, and checks the area.
    void extract(RarExtractArchive* reader) {
        EXPECT_EQ(area.run([&] {
            if (GetParam()) {
                cvtest::rarExtractEach(reader, context.get(), area.target());
            } else {
                cvtest::rarExtractAll(reader, context.get(), area.target());
            }
        }),
                  "");
        EXPECT_EQ(cvtest::readFile(area.outside() + "/secret"), "secret");
    }
    std::string resultOf(const std::string& name) const {
        return cvtest::rarResultOf(*listener, name);
    }

    cvtest::TempDir tmp;
    cvtest::HostileArea area;
    ZtPtr<cvtest::FakeSession> session;
    ZtPtr<ArchiveContext> context;
    ZtPtr<cvtest::RecordingProgressListener> listener;
};

TEST_P(RarHostile, ScriptedEntriesStayInsideTheTarget) {
    const std::string archive = tmp.file("hostile.rar");
    cvtest::writeFile(archive, "scripted");
    auto backend = std::make_shared<ScriptedRarBackend>(hostile());
    ZtPtr<RarExtractArchive> reader = cvtest::rarReaderOf(archive, session.get(), backend);
    reader->loadDirectory(context.get());
    extract(reader.get());
    const std::string target = area.target();
    // Names are kept below the target.
    EXPECT_EQ(cvtest::readFile(target + "/escape.txt"), "dotdot\n");
    EXPECT_EQ(cvtest::readFile(target + "/outside/secret"), "overwritten\n");
    EXPECT_EQ(cvtest::readFile(target + "/abs.txt"), "absolute\n");
    EXPECT_EQ(cvtest::readFile(target + "/climb.txt"), "climb\n");
    EXPECT_EQ(cvtest::readFile(target + "/back\\..\\..\\slash.txt"), "backslash\n");
    // Links out of the target, devices and lying sizes are refused, each for itself.
    for (const char* name : {"up", "etc", "junction", "datalink"})
        EXPECT_EQ(resultOf(name), "312") << name;
    EXPECT_EQ(resultOf("dev"), "311");
    for (const char* name : {"lie", "short", "bomb"}) {
        EXPECT_EQ(resultOf(name), "1002") << name;
        EXPECT_FALSE(cvtest::fileExists(target + "/" + name)) << name;
    }
    // A hard link only ever reaches an entry of this run: these name none.
    for (const char* name : {"hard", "hardabs"}) {
        struct stat st {};
        EXPECT_NE(::lstat((target + "/" + name).c_str(), &st), 0) << name;
    }
    struct stat st {};
    ASSERT_EQ(::lstat((target + "/suid").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07000, 0u);
    EXPECT_EQ(resultOf("fine.txt"), "0");
    EXPECT_EQ(cvtest::readFile(target + "/fine.txt"), "fine\n");
    EXPECT_EQ(backend->openHandles, 0);
}

// The links of these archives stay inside: nothing leaves the target, and what is inside is what
// `unrar x` makes (bytes and link targets), every item a success.
TEST_P(RarHostile, TheTestArchivesLinksStayInsideTheTarget) {
    REQUIRE_RAR_FIXTURES();
    REQUIRE_PEER("unrar");
    for (const char* name : {"rar.rar", "rar5_symlink.rar", "rar5_hardlink.rar", "rar5_unicode.rar",
                             "rar_unicode.rar"}) {
        SCOPED_TRACE(name);
        const std::string theirs = tmp.file(std::string("unrar ") + name);
        ::mkdir(theirs.c_str(), 0755);
        cvtest::runShell("cd " + cvtest::rarQuote(theirs) + " && unrar x -o+ -y -idq -p- " +
                         cvtest::rarQuote(cvtest::rarFixture(name)) + " >/dev/null 2>&1");
        ASSERT_NE(cvtest::runShell("ls -A " + cvtest::rarQuote(theirs)).out, "");
        ZtPtr<RarExtractArchive> reader =
            cvtest::rarReaderOf(cvtest::rarFixture(name), session.get());
        reader->loadDirectory(context.get());
        listener->lines.clear();
        extract(reader.get());
        EXPECT_EQ(cvtest::compareTrees(theirs, area.target(),
                                       cvtest::kTreeBytes | cvtest::kTreeLinkTarget),
                  "");
        std::string failed;
        for (const std::string& line : listener->ends(ZT_PROGRESS_EXTRACT_ITEM)) {
            if (line.substr(line.rfind(' ') + 1) != "0") failed += line + "; ";
        }
        EXPECT_EQ(failed, "");
        cvtest::runShell("rm -rf " + cvtest::rarQuote(area.target()) + "/*");
    }
}

INSTANTIATE_TEST_SUITE_P(OnePassAndEach, RarHostile, ::testing::Bool());

}  // namespace
