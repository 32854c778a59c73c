// Updates of a .gz file whose member is damaged, as gzip made it and then cut or flipped: the
// writer copies the member's stored bytes without recompressing them, and checks them to the end
// on the way (the Deflate data, then the trailer's CRC-32 and length). A member cut short or that
// fails its check fails the save with the code extracting it gives, saved elsewhere (nothing
// made there) or in place, changed or not (the file byte for byte as it was, nothing beside it);
// a file another process cuts after the load fails every save as changed (1017). Bytes after the
// last member are no damage: every save copies them as they stand.

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "api/zt_archive_factory.h"
#include "api/zt_delay_archive.h"
#include "engine/archive_context.h"
#include "engine/session.h"
#include "support/test_support.h"
#include "support/tree_snapshot.h"

namespace {
namespace gzip_update_damage_test {
namespace {

ZtString wide(const std::string& text) { return ZtString(text.c_str(), ZT_ALL, 0); }

class GzipUpdateDamageTest : public cvtest::TempDirTest {
protected:
    void SetUp() override {
        // Text that compresses, then bytes that do not: gzip writes both kinds of block.
        ASSERT_EQ(
            cvtest::runShell("mkdir -p " + tmp.file("work") + " && cd " + tmp.path() +
                             " && (for i in $(seq 2000); do echo line $i; done; head -c "
                             "30000 /dev/urandom) > data.txt && gzip -n -c data.txt > good.gz")
                .status,
            0);
        good = cvtest::readFile(tmp.file("good.gz"));
        ASSERT_GT(good.size(), 30000u);
    }

    ZtPtr<ZtDelayArchive> open(const std::string& path) {
        return ztOpenDelayFile(session.get(), context.get(), wide(path).c_str(), ZT_ARCHIVE_DETECT,
                               nullptr);
    }
    // What extracting the member of the archive at `path` (its data checked) fails with.
    u32 extractionCode(const std::string& path) {
        return cvtest::errorCode([&] {
            ZtPtr<ZtDelayArchive> archive = open(path);
            if (!archive) throw ZtException(ZT_E_NO_OBJECT);
            ZtArchiveItem* item = archive->getItem(0, ZT_QUERY_FILES);
            if (!item) throw ZtException(ZT_E_NO_OBJECT);
            ZtPtr<ZtStream> data = archive->extractStream(context.get(), item, 4);
            archive->extractVerify(context.get(), item, data.get(), nullptr);
        });
    }

    ZtPtr<ZtSession> session = ztCreateSession(nullptr, nullptr);
    ZtPtr<ArchiveContext> context = ArchiveContext::create(session.get());
    std::string good;
};

TEST_F(GzipUpdateDamageTest, EverySaveCopiesTheMemberAsItStandsOrFailsWithItsDamage) {
    REQUIRE_PEER("gzip");
    std::string cut = good.substr(0, good.size() * 2 / 3);
    std::string crcFlipped = good;
    crcFlipped[crcFlipped.size() - 8] ^= 0x01;  // the trailer's CRC-32: only the check sees it
    std::string sizeFlipped = good;
    sizeFlipped[sizeFlipped.size() - 2] ^= 0x01;  // the trailer's length
    std::string blockFlipped = good;
    blockFlipped[10] |= 0x06;  // the first block's type: reserved, which the decoder refuses
    // Not damage: bytes after the last member that begin no other one, which gzip ignores with a
    // warning. Every copy keeps them as they stand, more of them than a decoder reads ahead.
    const std::string trailing = "not a member\n" + cvtest::randomString(200000, 5);
    const std::string followed = good + trailing;
    struct Case {
        const char* what;
        const std::string& bytes;
    } cases[] = {
        {"cut to two thirds", cut},
        {"a flipped CRC", crcFlipped},
        {"a flipped length", sizeFlipped},
        {"a first block of a reserved type", blockFlipped},
        {"bytes after the last member", followed},
    };
    const std::string path = tmp.file("work/t.gz");
    const std::string elsewhere = tmp.file("elsewhere.gz");
    auto rename = [&](ZtDelayArchive* a) {
        ZtArchiveItem* item = a->getItem(0, ZT_QUERY_FILES);
        ASSERT_NE(item, nullptr);
        ASSERT_NE(a->renameItem(context.get(), item, nullptr, L"renamed.txt"), nullptr);
    };
    auto saveTo = [&](ZtDelayArchive* a, const std::string& to) {
        a->save(context.get(), to.empty() ? nullptr : wide(to).c_str(), nullptr, nullptr, nullptr,
                ZT_SORT_NONE);
    };
    struct Road {
        const char* what;
        std::function<void(ZtDelayArchive*)> run;
        bool inPlace = false;
    };
    const std::vector<Road> roads = {
        {"saved elsewhere as it is", [&](ZtDelayArchive* a) { saveTo(a, elsewhere); }},
        {"renamed, saved elsewhere",
         [&](ZtDelayArchive* a) {
             rename(a);
             saveTo(a, elsewhere);
         }},
        {"copied elsewhere",
         [&](ZtDelayArchive* a) {
             a->saveCopy(context.get(), wide(elsewhere).c_str(), nullptr, a->getArchiveType(),
                         nullptr, nullptr, ZT_SORT_NONE);
         }},
        {"saved in place as it is", [&](ZtDelayArchive* a) { saveTo(a, std::string()); }, true},
        {"renamed, saved in place",
         [&](ZtDelayArchive* a) {
             rename(a);
             saveTo(a, std::string());
         },
         true},
    };
    for (const Case& c : cases) {
        cvtest::writeFile(path, c.bytes);
        const u32 expected = extractionCode(path);
        SCOPED_TRACE(std::string(c.what) + ", extracted: " + std::to_string(expected));
        EXPECT_EQ(expected == 0, &c.bytes == &followed);
        if (&c.bytes == &cut) EXPECT_EQ(expected, u32(ZT_E_TRUNCATED));
        if (&c.bytes == &crcFlipped || &c.bytes == &sizeFlipped)
            EXPECT_EQ(expected, u32(ZT_E_DATA_CHECK));
        for (const Road& road : roads) {
            SCOPED_TRACE(road.what);
            cvtest::writeFile(path, c.bytes);
            ::unlink(elsewhere.c_str());
            const cvtest::TreeSnapshot before =
                cvtest::snapshotTree(tmp.file("work"), std::string(), cvtest::kTreeBytes);
            ZtPtr<ZtDelayArchive> archive = open(path);
            ASSERT_NE(archive, nullptr);
            EXPECT_EQ(cvtest::errorCode([&] { road.run(archive.get()); }), expected);
            archive.reset();
            if (expected == 0) {
                // Behind a header of the writer's: the member's stored bytes as they stood (gzip
                // -n wrote a header of 10 bytes), then the bytes after it.
                const std::string saved = cvtest::readFile(road.inPlace ? path : elsewhere);
                const std::string kept = good.substr(10) + trailing;
                ASSERT_GT(saved.size(), kept.size());
                EXPECT_TRUE(saved.substr(saved.size() - kept.size()) == kept);
                const cvtest::RunResult read = cvtest::runShell(
                    "gzip -dc " + (road.inPlace ? path : elsewhere) + " 2>/dev/null");
                EXPECT_TRUE(read.out == cvtest::readFile(tmp.file("data.txt")));
                continue;
            }
            EXPECT_TRUE(cvtest::readFile(path) == c.bytes);
            EXPECT_EQ(
                cvtest::diffTrees(before, cvtest::snapshotTree(tmp.file("work"), std::string(),
                                                               cvtest::kTreeBytes)),
                "");
            EXPECT_FALSE(cvtest::fileExists(elsewhere));
        }
    }

    // The whole member still saves, and gzip takes the result.
    cvtest::writeFile(path, good);
    ZtPtr<ZtDelayArchive> archive = open(path);
    ASSERT_NE(archive, nullptr);
    saveTo(archive.get(), elsewhere);
    EXPECT_EQ(cvtest::runShell("gzip -t " + elsewhere).status, 0);
    EXPECT_EQ(cvtest::runShell("gzip -dc " + elsewhere + " | cmp - " + tmp.file("data.txt")).status,
              0);
}

// Another process cuts the file after the load: the file is no longer the one loaded, and the
// save fails with 1017 before it copies anything of it, with nothing written elsewhere.
TEST_F(GzipUpdateDamageTest, AMemberCutAfterTheLoadFailsTheSave) {
    REQUIRE_PEER("gzip");
    const std::string path = tmp.file("work/t.gz");
    const std::string elsewhere = tmp.file("elsewhere.gz");
    for (bool copy : {false, true}) {
        SCOPED_TRACE(copy ? "copied" : "saved");
        cvtest::writeFile(path, good);
        ::unlink(elsewhere.c_str());
        ZtPtr<ZtDelayArchive> archive = open(path);
        ASSERT_NE(archive, nullptr);
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(good.size() * 2 / 3)), 0);
        EXPECT_EQ(cvtest::errorCode([&] {
                      if (copy) {
                          archive->saveCopy(context.get(), wide(elsewhere).c_str(), nullptr,
                                            archive->getArchiveType(), nullptr, nullptr,
                                            ZT_SORT_NONE);
                      } else {
                          archive->save(context.get(), wide(elsewhere).c_str(), nullptr, nullptr,
                                        nullptr, ZT_SORT_NONE);
                      }
                  }),
                  u32(ZT_E_ARCHIVE_CHANGED));
        EXPECT_FALSE(cvtest::fileExists(elsewhere));
    }
}

}  // namespace

}  // namespace gzip_update_damage_test
}  // namespace
